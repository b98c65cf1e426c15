/*
** STATICPMXDATA of the data store: the element of a matrix whose table the
** session resolves and of one that names none, the row names a matrix
** without them gets, no group for an environment without matrices, and
** the method loader's data import reading the elements back.
*/
#include <filesystem>
#include <string>
#include <vector>

#include "expstore_test.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qov/tables.h"
#include "riskstore.h"
#include "worktable.h"
#include "zlibpath.h"

namespace {

class PmxDataTest : public ExportContextTest {
protected:
    std::vector<RiskMarketData> marketData = std::vector<RiskMarketData>(2);
    std::vector<RiskParamMatrix> matrices = std::vector<RiskParamMatrix>(3);
    std::vector<std::vector<RiskNameEntry>> lists;
    size_t usedMd = 0, usedPmx = 0;

    PmxDataTest() {
        poolName = L"pmx test";
        storeFile = "_tavrel_data.qoveitem";
    }
    void open() {
        int32_t st = 0;
        const std::wstring w = wide();
        ctx.dataStore = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_CREATE, &st);
        ASSERT_NE(ctx.dataStore, nullptr);
    }
    RiskObjectHeader* registered(int32_t type, const char* name, void* payload) {
        RiskObjectHeader* o = kit->object(type, name);
        o->payload = payload;
        o->loadState = RSK_LOAD_COMPLETE;
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
        return o;
    }
    void market(const char* name, const char* table) {
        RiskMarketData& d = marketData[usedMd++];
        d.table = const_cast<char*>(table);
        d.tableLen = static_cast<int32_t>(std::strlen(table));
        registered(40, name, &d);
    }
    /* A name list of the texts (null: a name never given). */
    RiskNameList names(const std::vector<const char*>& texts) {
        lists.emplace_back();
        for (const char* t : texts)
            lists.back().push_back(RiskNameEntry{const_cast<char*>(t), static_cast<int16_t>(t != nullptr ? std::strlen(t) : 0)});
        const auto n = static_cast<int32_t>(texts.size());
        return RiskNameList{lists.back().data(), 1, n, n, nullptr, nullptr, 0};
    }
    void matrix(const char* name, const char* md, double width, const RiskNameList& rows, const RiskNameList& cols) {
        RiskParamMatrix& m = matrices[usedPmx++];
        const size_t n = md != nullptr ? std::strlen(md) : 0;
        std::memcpy(m.marketDataBuf, md != nullptr ? md : "", n);
        m.marketData = NameValue{RSK_NAME_MAX, static_cast<int64_t>(n), m.marketDataBuf};
        m.maxNameLen = width;
        m.hasRows = m.hasColumns = 1;
        m.rows = rows;
        m.columns = cols;
        registered(21, name, &m);
    }
    /* The element of a matrix in the closed store's group, "<no group>" or "<none>". */
    std::string element(const std::wstring& name) {
        if (ctx.dataStore != nullptr) x->closeStore(x, ctx.dataStore);
        ctx.dataStore = nullptr;
        int32_t st = 0;
        const std::wstring w = wide();
        QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
        if (s == nullptr) return "<no store>";
        QoveitemStore* g = x->openStore(x, s, L"STATICPMXDATA", 13, QOVEITEM_READ, &st);
        std::string out = g == nullptr ? "<no group>" : "<none>";
        QoveitemItem* it = g != nullptr ? x->openItem(x, g, name.c_str(), static_cast<int32_t>(name.size()), QOVEITEM_READ, &st)
                                        : nullptr;
        if (it != nullptr) {
            out.assign(static_cast<size_t>(it->size), '\0');
            if (!out.empty()) it->read(it, out.data(), static_cast<int32_t>(out.size()), nullptr, &st);
            it->close(it);
        }
        if (g != nullptr) x->closeStore(x, g);
        x->closeStore(x, s);
        return out;
    }
};

std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string counted(const std::string& s) { return i32(static_cast<int32_t>(s.size())) + s; }
std::string fixed(const std::string& s, size_t width) {
    std::string out = s.substr(0, width);
    out.resize(width, '\0');
    return out;
}

/* The WORK library's engine (8 bytes) and path as the library information gives them. */
std::pair<std::string, std::string> workLibrary() {
    XoLibInfo info{};
    std::memcpy(info.libref, "WORK    ", 8);
    if (zpthlinfo(&info) != XO_OK || info.path == nullptr) return {};
    return {std::string(info.engine, 8), std::string(info.path, static_cast<size_t>(info.pathLen))};
}

/*
** A matrix on a WORK table and one naming no market data: the location of
** the first (its path as the first location of a base-engine library), the
** empty location of the second, names upper-cased into the width (cut and
** zero-padded), and numbered rows where no row name is given.
*/
TEST_F(PmxDataTest, EachMatrixGetsItsLocationAndItsNamesInTheWidth) {
    writeWorkTable("RATES", {{"R", 8}, {"C1", 0}}, {{std::string("r1"), 1.5}});
    market("MKTRATES", "WORK.RATES");
    matrix("RATES", "MKTRATES", 4, names({"r1", "longrow"}), names({"c1"}));
    matrix("LOOSE", nullptr, 0, names({nullptr, nullptr}), names({"x"}));
    open();
    ASSERT_EQ(exportPMXData(&ctx, nullptr, 0), 0) << ::testing::PrintToString(qovt::hostMessageNumbers(976));
    const auto [engine, dir] = workLibrary();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(engine.size(), 8u);
    const std::string blanks(8, ' ');
    EXPECT_EQ(element(L"RATES"), i32(1) + "WORK    " + counted("RATES") + engine + counted(dir) + counted("") + i32(1) + i32(2) +
                                     i32(1) + i32(4) + fixed("R1", 4) + fixed("LONG", 4) + fixed("C1", 4));
    EXPECT_EQ(element(L"LOOSE"), i32(1) + blanks + i32(0) + blanks + i32(0) + i32(0) + i32(1) + i32(2) + i32(1) +
                                     i32(32) + fixed("0", 32) + fixed("1", 32) + fixed("X", 32))
        << "no width given: 32";
}

TEST_F(PmxDataTest, AnEnvironmentWithoutMatricesHasNoGroup) {
    open();
    ASSERT_EQ(exportPMXData(&ctx, nullptr, 0), 0);
    EXPECT_EQ(element(L"RATES"), "<no group>");
}

/* The method loader's data import (its slot 3) lists the matrix with its table and names, values to come from rows. */
TEST_F(PmxDataTest, TheLoaderImportsTheWrittenMatrix) {
    writeWorkTable("RATES", {{"R", 8}, {"C1", 0}, {"C2", 0}}, {{std::string("R1"), 1.5, 2.5}});
    market("MKTRATES", "WORK.RATES");
    matrix("RATES", "MKTRATES", 8, names({"r1", "r2"}), names({"c1", "c2"}));
    open();
    /* the store's version, as the procedure writes it before the matrices */
    int32_t st = 0;
    QoveitemStore* v = x->openStore(x, ctx.dataStore, L"VERSION_STORE", 13, QOVEITEM_WRITE, &st);
    ASSERT_NE(v, nullptr);
    QoveitemItem* info = x->openItem(x, v, L"VERSION_INFO", 12, QOVEITEM_WRITE, &st);
    ASSERT_NE(info, nullptr);
    const int32_t version = 131;
    info->write(info, &version, 4, &st);
    info->close(info);
    x->closeStore(x, v);
    ASSERT_EQ(exportPMXData(&ctx, nullptr, 0), 0);
    ASSERT_NE(element(L"RATES"), "<none>");
    ExtensionRec* rec = k.h->qovExtensionLoad(k.h, L"sefrane", 7, nullptr, nullptr);
    ASSERT_NE(rec, nullptr);
    QOVJournal* j = nullptr;
    ASSERT_EQ(k.h->qovJnlCreate(k.h, nullptr, L"PmxJnl", &j), QOV_OK);
    void** inst = reinterpret_cast<void** (*)(ExtensionRec*, void*)>(qovExtWords(rec)[1])(rec, j);
    ASSERT_NE(inst, nullptr);
    const std::wstring w = wide();
    auto import = reinterpret_cast<int32_t (*)(void**, const QOVChar*, int32_t, int32_t, int32_t)>(inst[SEFRANE_IMPORT_DATA]);
    EXPECT_EQ(import(inst, w.c_str(), static_cast<int32_t>(w.size()), 1, 0), 0);
    void** rt = rskPrivate(inst)->andrith;
    void* out = nullptr;
    reinterpret_cast<int32_t (*)(void**, void**)>(rt[QRI_GETPMXLIST])(rt, &out);
    const auto* mx = static_cast<const PmxMatrix*>(out);
    ASSERT_NE(mx, nullptr);
    EXPECT_STREQ(mx->name, "RATES");
    EXPECT_EQ(mx->sourceKind, 1);
    EXPECT_EQ(std::string(mx->library, 8), "WORK    ");
    EXPECT_EQ(std::string(mx->member, strnlen(mx->member, sizeof mx->member)), "RATES");
    ASSERT_EQ(mx->rows, 2);
    ASSERT_EQ(mx->columns, 2);
    EXPECT_EQ(mx->nameLen, 8);
    EXPECT_EQ(std::string(mx->rowNames[1], static_cast<size_t>(mx->rowNameLens[1])), "R2");
    EXPECT_EQ(std::string(mx->colNames[0], static_cast<size_t>(mx->colNameLens[0])), "C1");
    EXPECT_EQ(mx->next, nullptr);
    EXPECT_EQ(reinterpret_cast<QovStatus (*)(ExtensionRec*, void*)>(qovExtWords(rec)[2])(rec, inst), QOV_OK);
    rec->release(rec);
    j->destroy(j);
}

}  // namespace
