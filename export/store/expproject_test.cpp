/*
** The project-store driver: VERSION_INFO byte for byte (the environment
** information, the encoding from the language service or its setting),
** the items in the store's order with the conditional ones absent, the
** stops with their messages, a failed write on VERSION_INFO, and the
** format file's reader.
*/
#include <map>

#include "expstoredrv_test.h"
#include "itemfaults.h"
#include "qov/ext/qovioe.h"
#include "qovext.h"

namespace {

/* Closes of the items opened through the counting record. */
std::map<QoveitemItem*, int32_t (*)(QoveitemItem*)> gRealClose;
int32_t gCloses = 0;

int32_t countingClose(QoveitemItem* it) {
    ++gCloses;
    auto f = gRealClose[it];
    gRealClose.erase(it);
    return f(it);
}

QoveitemItem* (*gRealOpen)(QoveitemExt*, QoveitemStore*, const QOVChar*, int32_t, int32_t, int32_t*) = nullptr;

QoveitemItem* countingOpen(QoveitemExt* x, QoveitemStore* s, const QOVChar* name, int32_t len, int32_t mode,
                           int32_t* status) {
    QoveitemItem* it = gRealOpen(x, s, name, len, mode, status);
    if (it != nullptr) {
        gRealClose[it] = it->close;
        it->close = countingClose;
    }
    return it;
}

int32_t noEncoding(QOVLangService*) { return static_cast<int32_t>(0x803FE830u); }

class ProjectStoreTest : public StoreTest {
protected:
    EnvironmentRecord env{};
    void SetUp() override {
        StoreTest::SetUp();
        rskEnvRecordInit(&env, "ENVLIB", "Risk", 4, "Bond book", 9);
        const char dirText[] = "/data/envlib";
        std::memcpy(env.memberPath.buf, dirText, sizeof dirText - 1);
        env.memberPath.length = sizeof dirText - 1;
        rs->working = &env;
    }
    void TearDown() override {
        rs->working = nullptr;
        StoreTest::TearDown();
    }
    int32_t run(const char* project = "") {
        open();
        qovt::clearHostRecords();
        return exportRiskMetadata(&ctx, project, static_cast<int32_t>(std::strlen(project)), 0);
    }
    std::string versionInfo(int32_t encoding) {
        qovt::VersionDesc d;
        d.encoding = encoding;
        d.library = "ENVLIB  ";
        d.text1 = "/data/envlib";
        d.text2 = "Risk";
        d.text3 = "Bond book";
        return bytes(qovt::writeVersionInfo(d));
    }
};

std::string zero() { return std::string(4, '\0'); }

/* 131, the session's encoding, the library, its directory, the name and the label; REFMAPS right after. */
TEST_F(ProjectStoreTest, VersionInfoAndTheFirstItems) {
    const int32_t rc = run();
    EXPECT_EQ(item(L"VERSION_INFO"), versionInfo(expSessionEncoding(k.h)));
    const std::vector<std::string> first = {"VERSION_INFO", "REFMAPS", "REFTYPES", "TMXDESC"};
    const std::vector<std::string> got = members();
    ASSERT_GE(got.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), first);
    for (const wchar_t* n : {L"REFMAPS", L"REFTYPES", L"TMXDESC"}) EXPECT_EQ(item(n), zero());
    if (rc != 0) {
        EXPECT_NE(numbers(), std::vector<int32_t>{}) << "a stop says why";
    }
}

/* The environment information is the user's environment's, not its working copy's. */
TEST_F(ProjectStoreTest, VersionInfoNamesTheEnvironmentNotItsWorkingCopy) {
    EnvironmentRecord copy{};
    rskEnvRecordInit(&copy, "_RISKCUR", "Risk", 4, "Bond book", 9);
    rs->permanent = &env;
    rs->working = &copy;
    run();
    rs->permanent = nullptr;
    rs->working = &env;
    EXPECT_EQ(item(L"VERSION_INFO"), versionInfo(expSessionEncoding(k.h)));
}

/* Without an encoding in the language service, the setting's. */
TEST_F(ProjectStoreTest, EncodingFromTheSettingWhenTheSessionHasNone) {
    QOVLangService* ls = k.h->languageService;
    auto saved = ls->sessionEncoding;
    ls->sessionEncoding = noEncoding;
    const int64_t cei = 28;
    ASSERT_EQ(k.h->qovNameValueSet(k.h, L"QOVNLS.QEL_SESSION_CEI", 0, QOV_NV_SESSION, QOV_NV_INT64, &cei, 8, nullptr,
                                   nullptr),
              0u);
    run();
    ls->sessionEncoding = saved;
    EXPECT_EQ(item(L"VERSION_INFO"), versionInfo(28));
}

/* A failed write on VERSION_INFO: 115 once, 117, the item closed once, nothing after it. */
TEST_F(ProjectStoreTest, FailedVersionWrite) {
    qovt::ItemStoreFaults faults;
    faults.failWriteAt = 2;
    qovt::installItemStoreFaults(k.h, &faults);
    QoveitemExt* fx = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    ASSERT_NE(fx, nullptr);
    QoveitemExt counting = *fx;
    gRealOpen = fx->openItem;
    counting.openItem = countingOpen;
    gCloses = 0;
    int32_t st = 0;
    const std::wstring w = wide();
    QoveitemStore* s = fx->openStore(fx, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr);
    ExportContext c = ctx;
    c.items = &counting;
    c.projectStore = s;
    qovt::clearHostRecords();
    EXPECT_EQ(exportRiskMetadata(&c, "", 0, 0), 1);
    EXPECT_EQ(numbers(), (std::vector<int32_t>{115, 117}));
    EXPECT_EQ(gCloses, 1);
    EXPECT_EQ(faults.writes, 2) << "nothing is written after the failure";
    fx->discardStore(fx, s);
    fx->unload(fx);
    qovt::removeItemStoreFaults(k.h);
}

/*
** An array variable of a dimension above 0 puts ARRAY right after
** VERSION_INFO; one of dimension 0 is no array and writes none. The run
** then stops where any environment without a project does (245).
*/
TEST_F(ProjectStoreTest, ArrayItemFollowsTheVersion) {
    RiskVariable* v = variable("Curve");
    v->dataType = 60;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(numbers(), (std::vector<int32_t>{245, 125}));
    ASSERT_GE(members().size(), 2u);
    EXPECT_EQ(members()[1], "REFMAPS");
    v->valueLength = 2;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(numbers(), (std::vector<int32_t>{245, 125}));
    ASSERT_GE(members().size(), 3u);
    EXPECT_EQ(members()[1], "ARRAY");
    EXPECT_EQ(members()[2], "REFMAPS");
}

/* The format file's reader: 513 bytes refused without a message, a missing file with 224. */
TEST_F(ProjectStoreTest, FormatFileReader) {
    auto* ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(ioe, nullptr);
    const std::string file = dir("fmt") + "/formats.xml";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<formats/>", f);
    std::fclose(f);
    qovt::clearHostRecords();
    QovIoeFile* in = openfileInput(ioe, ctx.pool, file.c_str(), static_cast<int32_t>(file.size()));
    ASSERT_NE(in, nullptr);
    in->close(in);
    const std::string longPath = "/" + std::string(512, 'a');
    EXPECT_EQ(openfileInput(ioe, ctx.pool, longPath.c_str(), 513), nullptr);
    EXPECT_EQ(numbers(), std::vector<int32_t>{});
    const std::string missing = dir("fmt") + "/none.xml";
    EXPECT_EQ(openfileInput(ioe, ctx.pool, missing.c_str(), static_cast<int32_t>(missing.size())), nullptr);
    EXPECT_EQ(numbers(), std::vector<int32_t>{224});
    ioe->base.release(&ioe->base);
}

/* FORMATXML: the file's bytes behind their count (0 for an empty file); a 513-byte path or a blank reference fails. */
TEST_F(ProjectStoreTest, FormatXmlItem) {
    auto file = [&](const std::string& path, const std::string& content) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    };
    const std::string base = dir("fmtxml");
    std::string deep = base;
    while (deep.size() + 1 + 200 + 11 < 513) {
        deep += "/" + std::string(200, 'd');
        ::mkdir(deep.c_str(), 0700);
    }
    std::string longPath = deep + "/" + std::string(513 - deep.size() - 1, 'f');
    ASSERT_EQ(longPath.size(), 513u);
    file(base + "/empty.xml", "");
    file(base + "/formats.xml", "<formats/>");
    file(longPath, "<formats/>");
    struct Case {
        std::string path;
        const char* ref;
        std::string item;
        std::vector<int32_t> messages;
    } cases[] = {
        {base + "/empty.xml", "FMTXML  ", std::string(4, '\0'), {}},
        {base + "/formats.xml", "FMTXML", std::string("\x0a\0\0\0", 4) + "<formats/>", {}},
        {longPath, "FMTXML  ", "<none>", {220}},
        {"", "        ", "<none>", {221, 220}},
    };
    for (const Case& c : cases) {
        char ref[9] = "FMTXML  ";
        if (!c.path.empty()) {
            ASSERT_EQ(xxrasgn(ref, nullptr, c.path.c_str(), static_cast<int64_t>(c.path.size())), 0u);
        }
        ctx.formatFileref = c.ref;
        open();
        qovt::clearHostRecords();
        EXPECT_EQ(exportFormatXml(&ctx, rs, x, ctx.projectStore), c.messages.empty() ? 0 : 1) << c.path.size();
        EXPECT_EQ(numbers(), c.messages) << c.path.size();
        EXPECT_EQ(item(L"FORMATXML"), c.item) << c.path.size();
    }
    ctx.formatFileref = nullptr;
}

}  // namespace
