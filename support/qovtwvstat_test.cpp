// Status reporting, probes, file tests, utility directory and disk cache,
// on a temporary utility directory and a catalogue of the test's own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qovext.h"
#include "qovtwvstat.h"
#include "testkit.h"

namespace {

/* ------------------------------------------------ A catalogue for the tests */

/* Texts of the catalogue messages the probe writes, with their argument letters. */
struct CatMessage {
    // A "%.*S" or "%.*hs" in a text takes two arguments, a count and then a pointer, so the
    // argument letters must follow the order in which the texts use them. Message 637 prints the
    // code ahead of the path and so has one letter more in front.
    const QOVChar* text;
    const char* types;
};
// Built on the first call and then handed out by reference. The texts are string literals, so
// pointers taken from an entry stay valid for the whole run.
std::map<int32_t, CatMessage>& catalogueTexts() {
    static std::map<int32_t, CatMessage> m = [] {
        std::map<int32_t, CatMessage> t;
        const char* path = "fS*fh*";
        t[621] = {L"The file '%.*S' could not be located on the machine '%.*hs'.", path};
        t[623] = {L"The directory '%.*S' could not be located on the machine '%.*hs'.", path};
        t[625] = {L"The user has insufficient permissions to access the file name '%.*S' on the machine '%.*hs'.", path};
        t[627] = {L"The user has insufficient permissions to access the directory '%.*S' on the machine '%.*hs'.", path};
        t[629] = {L"The length of the pathname '%.*S' on the machine '%.*hs' is too long.", path};
        t[631] = {L"There was a host-specific error checking the path '%.*S' on the machine '%.*hs'.", path};
        t[633] = {L"The file '%.*S' is locked on the machine '%.*hs'.", path};
        t[635] = {L"There was a generic error checking the path '%.*S' on the machine '%.*hs'.", path};
        t[637] = {L"There was an unrecognized event code 0x%08X raised while attempting to check the path '%.*S' on the machine '%.*hs'.", "ifS*fh*"};
        return t;
    }();
    return m;
}

/* Every other message n of 897..955 reads "catalogue text n". */
std::wstring numberedText(int32_t n) { return L"catalogue text " + std::to_wstring(n); }

// Looks in the probe texts first and then among the numbered ones. The returned text is not a
// copy: it points into static maps that are not changed once filled, so it stays valid after the
// return. A number found in neither map gives QOV_S_NOMSG, and a caller that does not want the
// argument letters may pass null for types.
QovStatus getMessage(ExtensionRec*, int32_t n, const QOVChar** text, const char** types) {
    static std::map<int32_t, std::wstring> numbered = [] {
        std::map<int32_t, std::wstring> t;
        // One run covers both families: 897..941 for host file statuses and 942..955 for the item
        // store. The text carries its own number, so a test that compares texts also proves which
        // message was chosen.
        for (int32_t i = 897; i <= 955; ++i) t[i] = numberedText(i);
        return t;
    }();
    auto it = catalogueTexts().find(n);
    if (it != catalogueTexts().end()) {
        *text = it->second.text;
        if (types != nullptr) *types = it->second.types;
        return QOV_OK;
    }
    auto nt = numbered.find(n);
    if (nt == numbered.end()) return QOV_S_NOMSG;
    *text = nt->second.c_str();
    if (types != nullptr) *types = "";
    return QOV_OK;
}

// Only the address of rec is registered, so the kernel reaches getMessage through the words that
// lie directly behind it. Keep rec first and words right after it; a field put between them would
// move the function pointer out of its place.
struct TestCatalogue {
    ExtensionRec rec;
    void* words[2];
};

// Gives the byte form of names that the tests hand to the host or compare with the disk cache's
// path. It uses the same conversion as the header offers, so a text that cannot be converted shows
// up as a test failure here.
std::string utf8(const std::wstring& w) {
    char buf[4096];
    EXPECT_GE(qovtwvWideToFsName(w.data(), static_cast<int64_t>(w.size()), buf, sizeof buf), 0);
    return buf;
}
// Turns each byte into one character, which is right for ASCII only. The temporary directory and
// the names the tests add to it are ASCII; the non-ASCII tests append wide literals instead.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

/* Names in a directory. */
std::vector<std::string> entries(const std::string& dir) {
    // A directory that cannot be opened gives the same empty list as an empty one. readdir
    // promises no order, so compare a whole list only when at most one name is expected.
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
    return out;
}

// Works depth first, because rmdir refuses a directory that still has entries. The names are
// collected before anything is deleted, and lstat makes a symbolic link to a directory be unlinked
// instead of followed out of the tree.
void removeTree(const std::string& dir) {
    for (const std::string& e : entries(dir)) {
        std::string p = dir + "/" + e;
        struct stat sb {};
        if (lstat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) removeTree(p);
        else unlink(p.c_str());
    }
    rmdir(dir.c_str());
}

/* ------------------------------------------------ Fixture */

class TwvStat : public ::testing::Test {
protected:
    // Runs as the initializer of k while the fixture is still being built, so it must not read the
    // members declared after k.
    QovhKernelConfig cfg() {
        QovhKernelConfig c{};
        c.noEnvironment = 1;
        return c;
    }
    // Declared before the other members so that it is destroyed after them. The journal,
    // transcoder, extension and pool used by the tests belong to this kernel, and TearDown gives
    // them back while it still lives.
    qovt::Kernel k{cfg()};
    std::string dir;
    QOVJournal* j = nullptr;
    QOVTranscoder* t = nullptr;
    QovIoeExt* ioe = nullptr;
    TestCatalogue cat{};

    void SetUp() override {
        // Functions such as GetUtilityPathForGrid take no kernel handle and find the kernel
        // through this global. It must be set before the first call and is cleared in TearDown, so
        // that it does not point to a kernel that is gone.
        Exported_QOVHandle = k.h;
        char tmpl[] = "/tmp/twvstatXXXXXX";
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array, and dir can be set only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        j = k.h->defaultJournal;
        cat.rec.tag = QOV_TAG_NEVO;
        cat.words[0] = reinterpret_cast<void*>(&getMessage);
        ASSERT_EQ(qovh_register_catalogue(k.h, QOV_CATALOGUE_GROUP, &cat.rec), QOV_OK);
        QOVLangService* ls = k.h->languageService;
        ASSERT_NE(ls, nullptr);
        t = ls->toKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
        ASSERT_NE(t, nullptr);
        // This reference is held for the whole test. Tests that pass a null extension instead make
        // the function under test load and release its own.
        ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
        ASSERT_NE(ioe, nullptr);
    }
    void TearDown() override {
        // gtest calls TearDown even when an assertion in SetUp ended it early, hence the null
        // tests. The catalogue is taken out of the kernel here because cat, being declared later,
        // is destroyed before k.
        if (ioe != nullptr) k.h->qovExtensionRelease(k.h, &ioe->base);
        if (t != nullptr) t->destroy(t);
        qovh_register_catalogue(k.h, QOV_CATALOGUE_GROUP, nullptr);
        removeTree(dir);
        Exported_QOVHandle = nullptr;
    }

    // The name's length is given in characters but the value's in bytes, so 128 characters go in
    // as 128 * sizeof(QOVChar). A failed assertion ends only this helper; the calling test runs
    // on.
    void setUtilDir(const std::wstring& value) {
        static const QOVChar kName[] = L"OSENV.QOVOPT_ENV_UTILLOC";
        ASSERT_EQ(k.h->qovNameValueSet(k.h, kName, static_cast<int64_t>(wcslen(kName)), QOV_NV_SET,
                                       QOV_NV_TEXT, value.data(),
                                       static_cast<int64_t>(value.size() * sizeof(QOVChar)),
                                       nullptr, nullptr),
                  QOV_OK);
    }

    /* Journal lines written since the last call. */
    std::vector<qovt::Line> lines() {
        // The flush has to come first, since lines still held by the journal would otherwise turn
        // up in a later call. Clearing the captured list lets a test check one step at a time.
        j->flush(j);
        std::vector<qovt::Line> out = k.captured.lines;
        k.captured.lines.clear();
        return out;
    }

    // The stream is a temporary, so it is closed at the end of the statement and the content can
    // be read by stat or a probe as soon as the helper returns.
    void writeFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
};

/* ------------------------------------------------ Statuses */

TEST_F(TwvStat, FileStatusesRenderTheirCatalogueMessages) {
    // The message is 897 plus the distance from 0x80BFE801: 0x80BFE80A is 9 further and gives 906,
    // 0x80BFE815 is 20 further and gives 917. The rows also take the neighbours just outside the
    // run, 0x80BFE800 and 0x80BFE82C, which fall back to 904.
    struct Row { QovStatus st; int32_t msg; };
    const Row rows[] = {
        {0x80BFE801u, 897}, {0x80BFE802u, 898}, {0x80BFE80Au, 906}, {0x80BFE815u, 917},
        {0x80BFE82Bu, 939},                      /* k = 42, the last of the run */
        {0x80BFE82Cu, 904}, {0x80BFE82Du, 904},  /* k = 43 and 44 have no message */
        {0x80BFE82Eu, 940}, {0x80BFE82Fu, 941},
        {0x80BFE830u, 904}, {0x803FC002u, 904}, {0x80BFE800u, 904},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.st);
        EXPECT_EQ(qovtwvQovIoeMessage(r.st), r.msg);
        QOVChar buf[128] = {};
        int64_t len = -1;
        ASSERT_EQ(qovtwvGetQovIoeErrorString(j, r.st, buf, 128, &len), QOV_OK);
        EXPECT_EQ(std::wstring(buf), numberedText(r.msg));
        EXPECT_EQ(len, static_cast<int64_t>(numberedText(r.msg).size()));
    }

    /* Status 0 renders nothing and leaves the result alone. */
    QOVChar buf[16] = {L'x', 0};
    // No call could store -7 as a length, so finding it again proves that the result was not
    // written. The 16 characters of buf are also too few on purpose: "catalogue text 897" has 18.
    int64_t len = -7;
    EXPECT_EQ(qovtwvGetQovIoeErrorString(j, 0, buf, 16, &len), QOV_S_BADARG);
    EXPECT_EQ(len, -7);
    EXPECT_EQ(std::wstring(buf), L"x");
    EXPECT_EQ(qovtwvGetQovIoeErrorString(nullptr, 0x80BFE801u, buf, 16, &len), QOV_S_BADARG);
    /* A text that does not fit is the journal's failure; the length is then not stored. */
    EXPECT_EQ(qovtwvGetQovIoeErrorString(j, 0x80BFE801u, buf, 16, &len), QOV_S_TOOSMALL);
    EXPECT_EQ(len, -7);
    /* The result pointer may be null. */
    QOVChar room[64];
    EXPECT_EQ(qovtwvGetQovIoeErrorString(j, 0x80BFE801u, room, 64, nullptr), QOV_OK);
}

TEST_F(TwvStat, ItemStoreStatusesRenderTheirCatalogueMessages) {
    struct Row { int32_t st; int32_t msg; };
    // Both ends and the middle of the range: 941 - (-1) = 942, 941 - (-7) = 948 and 941 - (-14) =
    // 955.
    const Row ok[] = {{-1, 942}, {-7, 948}, {-14, 955}};
    for (const Row& r : ok) {
        QOVChar buf[64] = {};
        int64_t len = 0;
        ASSERT_EQ(qovtwvGetItemStoreErrorString(j, r.st, buf, 64, &len), QOV_OK) << r.st;
        EXPECT_EQ(std::wstring(buf), numberedText(r.msg));
        EXPECT_EQ(len, static_cast<int64_t>(numberedText(r.msg).size()));
    }
    // 0 and -15 lie next to the two ends of the valid range. INT_MIN matters for the order of
    // steps: 941 - INT_MIN does not fit an int32_t, so the range must be tested before the
    // subtraction.
    for (int32_t bad : {0, -15, 1, INT_MIN}) {
        QOVChar buf[8] = {L'x', 0};
        int64_t len = -7;
        EXPECT_EQ(qovtwvGetItemStoreErrorString(j, bad, buf, 8, &len), QOV_S_BADARG) << bad;
        EXPECT_EQ(len, -7);
        EXPECT_EQ(buf[0], L'x');
    }
}

TEST_F(TwvStat, StatusToJournalPassesLevelStatusAndArguments) {
    doStatusToJournal(nullptr, QOV_LVL_ERROR, qovtwvMessageStatus(623));  /* no journal: nothing */
    // The counts 3 and 2 cut "/abXYZ" to "/ab" and "n1zz" to "n1", so neither text needs a NUL at
    // its end. The casts are needed because variadic arguments are not converted to the type the
    // callee reads; a plain 3 would be passed as an int.
    doStatusToJournal(j, QOV_LVL_WARN, qovtwvMessageStatus(623), static_cast<int64_t>(3), L"/abXYZ",
                      static_cast<int64_t>(2), "n1zz");
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, QOV_LVL_WARN);
    // The catalogue text has no "WARNING: " in it; the journal puts that in front according to the
    // level.
    EXPECT_EQ(got[0].text,
              L"WARNING: The directory '/ab' could not be located on the machine 'n1'.");
    EXPECT_EQ(j->lastStatus(j), qovtwvMessageStatus(623));
}

/* ------------------------------------------------ Reasons of failed probes */

TEST_F(TwvStat, ProbeReasonsFollowStatusAndForm) {
    // Not found and no permission have one message for a directory and another for a file. The
    // remaining reasons have a single text, which is why 0x80BFE807 with isDir 1 still speaks of a
    // file. A status from outside the file family, such as 0x803FC002, ends in the generic
    // message.
    struct Row { QovStatus st; uint8_t isDir; const wchar_t* text; };
    const std::wstring p = L"/data/x";
    const Row rows[] = {
        {0x80BFE801u, 1, L"The directory '/data/x' could not be located on the machine 'node1'."},
        {0x80BFE802u, 1, L"The directory '/data/x' could not be located on the machine 'node1'."},
        {0x80BFE801u, 0, L"The file '/data/x' could not be located on the machine 'node1'."},
        {0x80BFE802u, 0, L"The file '/data/x' could not be located on the machine 'node1'."},
        {0x80BFE803u, 1, L"The user has insufficient permissions to access the directory '/data/x' on the machine 'node1'."},
        {0x80BFE803u, 0, L"The user has insufficient permissions to access the file name '/data/x' on the machine 'node1'."},
        {0x80BFE807u, 1, L"The file '/data/x' is locked on the machine 'node1'."},
        {0x80BFE812u, 0, L"The length of the pathname '/data/x' on the machine 'node1' is too long."},
        {0x80BFE815u, 1, L"There was a host-specific error checking the path '/data/x' on the machine 'node1'."},
        {0x80BFE808u, 0, L"There was a generic error checking the path '/data/x' on the machine 'node1'."},
        {0x803FC002u, 1, L"There was a generic error checking the path '/data/x' on the machine 'node1'."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.st << " dir " << int(r.isDir));
        /* The path is counted: the characters beyond its length never show. */
        logCheckIOErr("node1", nullptr, j, QOV_LVL_NOTE, r.st, 7, L"/data/xTAIL", r.isDir);
        auto got = lines();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].level, QOV_LVL_NOTE);
        EXPECT_EQ(got[0].text, std::wstring(L"NOTE: ") + r.text);
    }
}

TEST_F(TwvStat, ProbeReasonsWriteNothingWithoutCause) {
    // Each call leaves out one condition and would write a line if that one were met. The last
    // call has no journal to inspect, so for it the test shows only that a null journal is not
    // used.
    logCheckIOErr("node1", nullptr, j, QOV_LVL_ERROR, QOVIOE_S_EOF, 2, L"/a", 0);
    logCheckIOErr("node1", nullptr, j, QOV_LVL_ERROR, 0, 2, L"/a", 0);
    logCheckIOErr(nullptr, nullptr, j, QOV_LVL_ERROR, QOVIOE_S_FILE_NOT_FOUND, 2, L"/a", 0);
    logCheckIOErr("node1", nullptr, nullptr, QOV_LVL_ERROR, QOVIOE_S_FILE_NOT_FOUND, 2, L"/a", 0);
    EXPECT_TRUE(lines().empty());
}

TEST_F(TwvStat, ProbeReasonsHidePathsAndAddTheCodeWhenAsked) {
    // The hidden-path text must go out with its own length of 26. Printed with the count 9 of the
    // real path it would read "<System-s".
    OSTREL_OPTIONS o{};
    o.runFlags = OSTREL_FLAG_GENERIC;
    logCheckIOErr("node1", &o, j, QOV_LVL_ERROR, QOVIOE_S_FILE_NOT_FOUND, 9, L"/secret/x", 0);
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, L"ERROR: The file '<System-specific pathname>' could not be located on "
                           L"the machine 'node1'.");

    /* Detail for a status without its own message only. */
    o.runFlags = 0;
    o.modeFlags = OSTREL_MODE_PROBE_DETAIL;
    logCheckIOErr("node1", &o, j, QOV_LVL_ERROR, QOVIOE_S_GENERIC, 2, L"/a", 1);
    got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, L"ERROR: There was a generic error checking the path '/a' on the machine 'node1'.");
    EXPECT_EQ(got[1].text, L"ERROR: There was an unrecognized event code 0x80BFE808 raised while "
                           L"attempting to check the path '/a' on the machine 'node1'.");
    // A locked file has a message of its own, so the detail bit, which is still set, adds no
    // second line.
    logCheckIOErr("node1", &o, j, QOV_LVL_ERROR, QOVIOE_S_FILE_LOCKED, 2, L"/a", 1);
    EXPECT_EQ(lines().size(), 1u);

    /* Both together: the detail hides the path too. */
    o.runFlags = OSTREL_FLAG_GENERIC;
    logCheckIOErr("node1", &o, j, QOV_LVL_ERROR, 0x80BFE82Cu, 2, L"/a", 0);
    got = lines();
    // 0x80BFE82C has no reason text of its own, so both the generic line and the line with the
    // code are written, and each of them carries a path that has to be hidden.
    ASSERT_EQ(got.size(), 2u);
    for (const auto& l : got) {
        EXPECT_NE(l.text.find(L"'<System-specific pathname>'"), std::wstring::npos) << l.text;
        EXPECT_EQ(l.text.find(L"'/a'"), std::wstring::npos) << l.text;
    }
}

/* ------------------------------------------------ Probes */

TEST_F(TwvStat, ProbeOfAWritableDirectoryLeavesNothingBehind) {
    const std::wstring wdir = wide(dir);
    // Run type 3 is not among the reading types 1, 2 and 4, so this probe creates and deletes a
    // file in the directory. The options decide alone here, which is why readOnly may be null.
    OSTREL_OPTIONS price{};
    price.runType = 3;
    EXPECT_EQ(checkIOErr("node1", 1700000000123LL, ioe, j, t, wdir.data(), wdir.size(), 1, &price,
                         nullptr),
              QOV_OK);
    /* A QUERY run only opens it; without a transcoder it still can. */
    OSTREL_OPTIONS query{};
    // A reading run builds no probe file name and so needs neither transcoder nor clock. The null
    // extension also covers loading it for the call.
    query.runType = 1;
    EXPECT_EQ(checkIOErr("node1", 0, nullptr, j, nullptr, wdir.data(), wdir.size(), 1, &query,
                         nullptr),
              QOV_OK);
    EXPECT_TRUE(entries(dir).empty());
    EXPECT_TRUE(lines().empty());
}

TEST_F(TwvStat, WriteProbeNamesItsFileByClockSecondsAndProcess) {
    /* A file already under the probe's name is not ours: the probe fails and keeps it. */
    const std::string taken = "twv_checkIO_1700000000_" + std::to_string(getpid());
    writeFile(dir + "/" + taken, "someone's");
    const std::wstring wdir = wide(dir);
    // Zero stands for a run that writes. It is read because no options are given.
    const uint8_t writes = 0;
    EXPECT_EQ(checkIOErr("node1", 1700000000999LL, ioe, j, t, wdir.data(), wdir.size(), 1, nullptr,
                         &writes),
              QOV_S_BADARG);
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, QOV_LVL_ERROR);
    // The line names the probe file and not the directory, because opening the directory worked
    // and creating the file failed. The caller gets the fixed status of a failed directory probe;
    // the cause is found only in the journal.
    EXPECT_EQ(got[0].text, L"ERROR: There was a generic error checking the path '" + wdir + L"/" +
                               wide(taken) + L"' on the machine 'node1'.");
    std::ifstream in(dir + "/" + taken);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "someone's");
    /* The next second's name is free. */
    EXPECT_EQ(checkIOErr("node1", 1700000001000LL, ioe, j, t, wdir.data(), wdir.size(), 1, nullptr,
                         &writes),
              QOV_OK);
    // The one name left is the file that was there before; the probe file of the next second has
    // been deleted again.
    EXPECT_EQ(entries(dir).size(), 1u);
}

TEST_F(TwvStat, ProbeOfAMissingDirectoryOrFileIsJournaled) {
    const std::wstring missing = wide(dir + "/nowhere");
    OSTREL_OPTIONS query{};
    // Run type 4 only reads, so the probe already fails at opening the directory and the journal
    // names the directory itself.
    query.runType = 4;
    EXPECT_EQ(checkIOErr("node1", 0, ioe, j, t, missing.data(), missing.size(), 1, &query, nullptr),
              QOV_S_BADARG);
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, L"ERROR: The directory '" + missing +
                               L"' could not be located on the machine 'node1'.");

    /* A file probe gives the open's own status. */
    const uint8_t readOnly = 1;
    EXPECT_EQ(checkIOErr("node1", 0, ioe, j, t, missing.data(), missing.size(), 0, nullptr, &readOnly),
              QOVIOE_S_FILE_NOT_FOUND);
    got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, L"ERROR: The file '" + missing + L"' could not be located on the machine 'node1'.");

    /* A file given as a directory. */
    writeFile(dir + "/plain", "x");
    const std::wstring plain = wide(dir + "/plain");
    EXPECT_EQ(checkIOErr("node1", 0, ioe, j, t, plain.data(), plain.size(), 1, nullptr, &readOnly),
              QOV_S_BADARG);
    // Only the number of lines is checked, since the wording depends on the status the host gives
    // for opening a plain file as a directory.
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(TwvStat, FileProbeOfAWritingRunKeepsTheFileAndItsContent) {
    // The content is 14 bytes long, 10 for the first line and 4 for the second. A probe that
    // truncated the file when opening it for writing would leave size 0.
    writeFile(dir + "/positions.csv", "id,amount\n1,2\n");
    const std::wstring file = wide(dir + "/positions.csv");
    const std::wstring fresh = wide(dir + "/fresh.csv");
    OSTREL_OPTIONS price{};
    price.runType = 3;
    EXPECT_EQ(checkIOErr("node1", 0, ioe, j, t, file.data(), file.size(), 0, &price, nullptr), QOV_OK);
    EXPECT_EQ(checkIOErr("node1", 0, ioe, j, t, fresh.data(), fresh.size(), 0, &price, nullptr), QOV_OK);
    struct stat sb {};
    ASSERT_EQ(stat((dir + "/positions.csv").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 14);
    // fresh.csv did not exist and its probe succeeded, yet it is not listed: a file that the probe
    // had to create does not stay.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"positions.csv"});
}

TEST_F(TwvStat, ProbeChecksItsArgumentsFirst) {
    /* A record whose operations are all null: any use of it would crash. */
    QovIoeExt untouchable{};
    const std::wstring wdir = wide(dir);
    OSTREL_OPTIONS price{};
    price.runType = 3;
    // These calls fix the order of the tests. Length 0 succeeds before the extension is used, but
    // with neither options nor readOnly the call fails even at length 0, so the run type is
    // settled first. A writing directory probe without a transcoder is refused before the
    // directory is opened. Such argument errors are not journaled.
    EXPECT_EQ(checkIOErr("node1", 0, &untouchable, j, t, L"", 0, 1, &price, nullptr), QOV_OK);
    EXPECT_EQ(checkIOErr("node1", 0, &untouchable, j, t, L"", 0, 0, nullptr, nullptr), QOV_S_BADARG);
    EXPECT_EQ(checkIOErr("node1", 0, &untouchable, j, nullptr, wdir.data(), wdir.size(), 1, &price,
                         nullptr),
              QOV_S_BADARG);
    EXPECT_TRUE(lines().empty());
}

/* ------------------------------------------------ File tests */

TEST_F(TwvStat, FileTestsFindFilesDirectoriesAndSizes) {
    writeFile(dir + "/a.txt", std::string(1234, 'z'));
    const std::string file = dir + "/a.txt";
    EXPECT_EQ(qovtwvDirectoryExistsForFile(ioe, t, file.c_str(), -1), QOV_OK);
    // Only the directory part counts, so a file that does not exist yet passes.
    EXPECT_EQ(qovtwvDirectoryExistsForFile(nullptr, t, (dir + "/not-yet.txt").c_str(), -1), QOV_OK);
    EXPECT_NE(qovtwvDirectoryExistsForFile(ioe, t, (dir + "/no/such.txt").c_str(), -1), QOV_OK);
    // Here the directory part is a plain file. It exists but cannot be opened as a directory, so
    // the test must fail.
    EXPECT_NE(qovtwvDirectoryExistsForFile(ioe, t, (file + "/x").c_str(), -1), QOV_OK);
    EXPECT_EQ(qovtwvDirectoryExistsForFile(ioe, nullptr, file.c_str(), -1), QOV_S_FAILED);
    EXPECT_EQ(qovtwvDirectoryExistsForFile(ioe, t, nullptr, 3), QOV_S_FAILED);
    EXPECT_EQ(qovtwvDirectoryExistsForFile(ioe, t, "", 0), QOV_S_FAILED);

    EXPECT_EQ(fileExists(ioe, dir.c_str(), "a.txt", t), QOV_OK);
    // A directory that already ends in a slash can be joined with a name as well.
    EXPECT_EQ(fileExists(nullptr, (dir + "/").c_str(), "a.txt", t), QOV_OK);
    EXPECT_EQ(fileExists(ioe, file.c_str(), nullptr, t), QOV_OK);
    EXPECT_EQ(fileExists(ioe, dir.c_str(), "b.txt", t), QOVIOE_S_FILE_NOT_FOUND);

    int64_t size = -1;
    EXPECT_EQ(getFileSize(ioe, dir.c_str(), "a.txt", &size, t), QOV_OK);
    EXPECT_EQ(size, 1234);
    // Reset so that the check below can tell an untouched result from the 1234 stored before.
    size = -1;
    EXPECT_EQ(getFileSize(ioe, dir.c_str(), "b.txt", &size, t), QOVIOE_S_FILE_NOT_FOUND);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(getFileSize(ioe, dir.c_str(), "a.txt", nullptr, t), QOV_S_BADARG);
}

TEST_F(TwvStat, FileTestsRefuseAJoinedPathBeyondTheirBuffer) {
    const std::string longName(512 - dir.size() - 1, 'n');   /* joined: 512 bytes, no room for the NUL */
    // Directory, slash and this name make 511 bytes, and the NUL fills the buffer of 512. The path
    // then reaches the host, which refuses it because one name of several hundred bytes exceeds
    // the usual limit of 255. The different status shows that the buffer test let it through.
    const std::string fits(longName.size() - 1, 'n');
    EXPECT_EQ(fileExists(ioe, dir.c_str(), longName.c_str(), t), QOV_S_BADARG);
    int64_t size = 0;
    EXPECT_EQ(getFileSize(ioe, dir.c_str(), longName.c_str(), &size, t), QOV_S_BADARG);
    EXPECT_EQ(fileExists(ioe, dir.c_str(), fits.c_str(), t), QOVIOE_S_PATH_TOO_LONG);
    EXPECT_EQ(fileExists(ioe, nullptr, "a", t), QOV_S_BADARG);
    EXPECT_EQ(fileExists(ioe, dir.c_str(), "a", nullptr), QOV_S_BADARG);
}

/* ------------------------------------------------ Utility directory */

TEST_F(TwvStat, GridUtilityDirectoryComesFromTheSettingElseTmp) {
    QOVChar buf[512] = {};
    int64_t len = 0;
    // Nothing has set the directory yet, so the read fails. The status is non-zero although buf
    // and len are usable; a caller that stops at the status loses the fallback.
    EXPECT_NE(GetUtilityPathForGrid(buf, &len), QOV_OK);
    EXPECT_EQ(std::wstring(buf), L"/tmp");
    EXPECT_EQ(len, 4);

    const std::wstring accented = L"/srv/donn\u00e9es/\u30c7\u30fc\u30bf";
    setUtilDir(accented);
    EXPECT_EQ(GetUtilityPathForGrid(buf, &len), QOV_OK);
    EXPECT_EQ(std::wstring(buf, len), accented);

    setUtilDir(std::wstring(128, L'd'));
    EXPECT_EQ(GetUtilityPathForGrid(buf, &len), QOV_OK);
    EXPECT_EQ(len, 128);
    // One character over the limit gives "/tmp" and not the first 128 characters; a shortened path
    // could name a different directory.
    setUtilDir(std::wstring(129, L'd'));
    EXPECT_NE(GetUtilityPathForGrid(buf, &len), QOV_OK);
    EXPECT_EQ(std::wstring(buf), L"/tmp");
    setUtilDir(L"");
    EXPECT_NE(GetUtilityPathForGrid(buf, &len), QOV_OK);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(GetUtilityPathForGrid(nullptr, &len), QOV_S_BADARG);
}

/* A utility extension of the test's own that hands out one fixed name. */
struct FixedNameUtil {
    // Must stay the first member: the function under test passes back only the address of x, and
    // fixedName casts it to the whole struct to find the name.
    QoveutilExt x;
    const QOVChar* name;
};
// Creates no file for the name it returns. The rows that expect success therefore also show that
// failing to remove the probe file does not fail the call.
QovStatus fixedName(QoveutilExt* x, const QOVChar*, int64_t, int64_t, QOVChar* buf, int64_t* len) {
    const QOVChar* n = reinterpret_cast<FixedNameUtil*>(x)->name;
    wcscpy(buf, n);
    *len = static_cast<int64_t>(wcslen(n));
    return QOV_OK;
}

TEST_F(TwvStat, SoloUtilityDirectoryAndTag) {
    setUtilDir(wide(dir));
    QOVChar d[256] = {};
    QOVChar tag[8] = {};
    // Both values go in as capacities and come back as lengths, so they must be set again before
    // another call.
    int64_t dl = 256, tl = 8;
    ASSERT_EQ(GetUtilityPathForSolo(nullptr, nullptr, d, &dl, tag, &tl), QOV_OK);
    EXPECT_EQ(std::wstring(d, dl), wide(dir));
    EXPECT_EQ(tl, 6);
    EXPECT_TRUE(entries(dir).empty());   /* the name's file does not stay */

    FixedNameUtil shortName{{}, L"/x/abc"};
    shortName.x.utilityFileName = fixedName;
    FixedNameUtil longName{{}, L"/var/cache/qovutl_abcdefXYZ123"};
    longName.x.utilityFileName = fixedName;
    // "/var/cache/qovutl_abcdefXYZ123" splits at its last slash into a directory of 10 characters
    // and a name whose last 6 are "XYZ123". "/x/abc" has a name of 3, too short for a tag. In the
    // row with tag capacity 5 the directory is still expected, because it is written before the
    // tag is refused.
    struct Row {
        FixedNameUtil* util; int64_t dirCap; int64_t tagCap;
        QovStatus st; const wchar_t* dir; int64_t tagLen; const wchar_t* tag;
    };
    const Row rows[] = {
        {&longName, 64, 6, QOV_OK, L"/var/cache", 6, L"XYZ123"},
        {&shortName, 64, 6, QOV_OK, L"/x", 6, L"......"},       /* tag left untouched */
        {&longName, 10, 6, QOV_S_BADARG, nullptr, 6, L"......"}, /* "/var/cache" needs 11 with its NUL */
        {&longName, 11, 6, QOV_OK, L"/var/cache", 6, L"XYZ123"},
        {&longName, 64, 5, QOV_S_BADARG, L"/var/cache", 5, L"......"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dirCap * 100 + r.tagCap);
        QOVChar dd[64] = {};
        QOVChar tt[7] = L"......";
        int64_t dcap = r.dirCap, tcap = r.tagCap;
        EXPECT_EQ(GetUtilityPathForSolo(&r.util->x, ioe, dd, &dcap, tt, &tcap), r.st);
        // A null dir marks the row where the directory does not fit; what the buffer holds then is
        // not checked.
        if (r.dir != nullptr) {
            EXPECT_EQ(std::wstring(dd), r.dir);
        }
        EXPECT_EQ(tcap, r.tagLen);
        EXPECT_EQ(std::wstring(tt, 6), r.tag);
    }
    EXPECT_EQ(GetUtilityPathForSolo(nullptr, ioe, d, nullptr, tag, &tl), QOV_S_BADARG);
    EXPECT_EQ(GetUtilityPathForSolo(nullptr, ioe, d, &dl, nullptr, &tl), QOV_S_BADARG);
}

/* ------------------------------------------------ Disk cache */

class DiskCache : public TwvStat {
protected:
    // Zeroed, so the disk cache, keep-files and the root flag are off until a test turns them on.
    OstrelNodeState node{};
    QOVPool* pool = nullptr;
    char path[QOVTWV_CACHE_PATH_MAX] = {};

    void SetUp() override {
        TwvStat::SetUp();
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SHARED;
        pool = k.h->qovPoolCreate(k.h, &pp, L"node pool", nullptr);
        ASSERT_NE(pool, nullptr);
        node.pool = pool;
        // These two numbers set the valid ranges used below: threads 0 and 1, slots 0 to 2.
        node.threadsPerNode = 2;
        node.cubeCount = 3;
        setUtilDir(wide(dir));
    }
    void TearDown() override {
        // The node loads the utility extension at the first mapped allocation and keeps it, so the
        // fixture has to release it. The pool goes next and takes the kept-names table with it,
        // both while the kernel still exists.
        if (node.utilExtension != nullptr) k.h->qovExtensionRelease(k.h, node.utilExtension);
        if (pool != nullptr) pool->destroy(pool);
        TwvStat::TearDown();
    }
    void* alloc(uint64_t size, int32_t* code, int32_t thread, int32_t slot, int32_t kind) {
        // Cleared before each call, so a name found afterwards was written by that call and is not
        // left from an earlier one.
        memset(path, 0, sizeof path);
        return qovtwvAllocWithDiskCache(&node, pool, size, code, path, thread, slot, kind);
    }
};

TEST_F(DiskCache, WithTheSwitchOffBuffersComeFromThePool) {
    // 1 is not one of the result codes, so a call that forgot to store its code would be noticed.
    int32_t code = 1;
    EXPECT_EQ(alloc(0, &code, 0, 0, 0), nullptr);
    EXPECT_EQ(code, QOVTWV_CACHE_FAILED);
    const uint64_t before = pool->size(pool);
    void* p = alloc(4096, &code, 0, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(code, QOVTWV_CACHE_OK);
    EXPECT_GE(pool->size(pool), before + 4096);
    qovtwvDeallocWithDiskCache(&node, pool, p, 4096, 0, 0, 0);
    EXPECT_EQ(pool->size(pool), before);
    // Makes the next allocation from the pool fail; a larger number picks a later one, and 0
    // switches this off again.
    qovh_pool_fail_after(pool, 1);
    EXPECT_EQ(alloc(4096, &code, 0, 0, 0), nullptr);
    EXPECT_EQ(code, QOVTWV_CACHE_FAILED);
    EXPECT_TRUE(entries(dir).empty());
}

TEST_F(DiskCache, MappedBufferIsZeroFilledAndItsFileUnlinkedAtOnce) {
    node.diskCache = 1;
    int32_t code = 1;
    const uint64_t size = 1 << 20;
    auto* p = static_cast<unsigned char*>(alloc(size, &code, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(code, QOVTWV_CACHE_OK);
    // rfind with position 0 can match only at the start, so the result 0 means that the path
    // begins with the directory.
    EXPECT_EQ(std::string(path).rfind(dir + "/", 0), 0u) << path;
    // The name is already gone while the buffer is in use. On POSIX systems the mapping keeps the
    // file's storage alive until it is unmapped, so nothing remains on disk even if the process
    // dies.
    EXPECT_TRUE(entries(dir).empty());
    EXPECT_EQ(p[0], 0);
    // Reading the last byte also checks that the file was extended to the full size; touching a
    // mapped page beyond the end of the file would raise SIGBUS.
    EXPECT_EQ(p[size - 1], 0);
    memset(p, 0x5A, size);
    EXPECT_EQ(p[size / 2], 0x5A);
    qovtwvDeallocWithDiskCache(&node, pool, p, size, 0, 0, 0);
    ASSERT_NE(node.utilExtension, nullptr);
}

TEST_F(DiskCache, KeptFilesAreOwnerOnlyAndReplacedPerSlot) {
    node.diskCache = 1;
    node.keepFiles = 1;
    // With keep-files on the table must exist before the first allocation, because the file's name
    // is stored in it.
    ASSERT_EQ(qovtwvAllocDiskCacheFilesInit(&node), QOV_OK);
    ASSERT_NE(node.keptNames, nullptr);
    EXPECT_EQ(node.keptNames->kindCount, 3);
    EXPECT_EQ(node.keptNames->threadCount, 2);

    int32_t code = 1;
    // Thread 1, slot 2 and kind 2 are the last valid numbers of each range.
    void* a = alloc(8192, &code, 1, 2, QOVTWV_CACHE_SCENARIO2);
    ASSERT_NE(a, nullptr);
    const std::string first = path;
    struct stat sb {};
    ASSERT_EQ(lstat(first.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.st_size, 8192);
    qovtwvDeallocWithDiskCache(&node, pool, a, 8192, 1, 2, QOVTWV_CACHE_SCENARIO2);
    EXPECT_NE(lstat(first.c_str(), &sb), 0);

    /* Two allocations into one slot: making the second deletes the first. */
    void* b = alloc(4096, &code, 0, 0, QOVTWV_CACHE_MITIGATION);
    ASSERT_NE(b, nullptr);
    const std::string second = path;
    // Uses the same numbers as b, so the slot now names this file. Only the file of b is deleted;
    // its mapping stays and still has to be given back.
    void* c = alloc(4096, &code, 0, 0, QOVTWV_CACHE_MITIGATION);
    ASSERT_NE(c, nullptr);
    const std::string third = path;
    EXPECT_NE(second, third);
    EXPECT_NE(lstat(second.c_str(), &sb), 0);
    EXPECT_EQ(lstat(third.c_str(), &sb), 0);
    /* Another slot keeps its own file. */
    void* d = alloc(4096, &code, 1, 0, QOVTWV_CACHE_MITIGATION);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(entries(dir).size(), 2u);
    // Files are deleted by slot and not by address. Giving back b therefore deletes the file the
    // slot names now, which is the one made for c, and the call for c finds it already gone. Both
    // mappings still need their own call with their own address and size.
    qovtwvDeallocWithDiskCache(&node, pool, b, 4096, 0, 0, QOVTWV_CACHE_MITIGATION);
    qovtwvDeallocWithDiskCache(&node, pool, c, 4096, 0, 0, QOVTWV_CACHE_MITIGATION);
    qovtwvDeallocWithDiskCache(&node, pool, d, 4096, 1, 0, QOVTWV_CACHE_MITIGATION);
    EXPECT_TRUE(entries(dir).empty());
}

TEST_F(DiskCache, FailedAllocationsLeaveNoFile) {
    node.diskCache = 1;
    node.keepFiles = 1;
    ASSERT_EQ(qovtwvAllocDiskCacheFilesInit(&node), QOV_OK);
    struct Row { int32_t thread, slot, kind; };
    // Each row puts one number just outside its range, 0..1 for threads, 0..2 for slots and 0..2
    // for kinds, and keeps the other two valid.
    const Row outOfRange[] = {{2, 0, 0}, {-1, 0, 0}, {0, 3, 0}, {0, -1, 0}, {0, 0, 3}, {0, 0, -1}};
    for (const Row& r : outOfRange) {
        int32_t code = 1;
        EXPECT_EQ(alloc(4096, &code, r.thread, r.slot, r.kind), nullptr);
        EXPECT_EQ(code, QOVTWV_CACHE_FAILED);
    }
    EXPECT_TRUE(entries(dir).empty());

    /* The slot array cannot be had after the map was made: unmapped and deleted. */
    int32_t code = 1;
    // No allocation has succeeded for kind 1 and thread 0 so far, so its slot array is still to be
    // made. That is the next block taken from the pool, and it is asked for after the file has
    // been created and mapped.
    qovh_pool_fail_after(pool, 1);
    EXPECT_EQ(alloc(4096, &code, 0, 1, 1), nullptr);
    EXPECT_EQ(code, QOVTWV_CACHE_FAILED);
    EXPECT_NE(path[0], 0);   /* the name is there for the caller's message */
    EXPECT_TRUE(entries(dir).empty());

    /* A utility directory that does not exist: the file cannot be created. */
    setUtilDir(wide(dir + "/gone"));
    EXPECT_EQ(alloc(4096, &code, 0, 1, 1), nullptr);
    EXPECT_EQ(code, QOVTWV_CACHE_NOFILE);
    node.diskCache = 1;
    // The directory is still one that does not exist, yet the code is the general failure and not
    // QOVTWV_CACHE_NOFILE: size 0 is refused before a file is tried.
    EXPECT_EQ(alloc(0, &code, 0, 1, 1), nullptr);
    EXPECT_EQ(code, QOVTWV_CACHE_FAILED);
}

TEST_F(DiskCache, NonAsciiUtilityDirectoryIsUsedAsItIs) {
    const std::wstring sub = wide(dir) + L"/donn\u00e9es";
    // The directory is made under its UTF-8 name, in which the accented letter takes two bytes.
    // The cache must come to the same bytes from the wide setting, or creating its file would
    // fail.
    ASSERT_EQ(mkdir(utf8(sub).c_str(), 0700), 0);
    setUtilDir(sub);
    node.diskCache = 1;
    node.keepFiles = 1;
    ASSERT_EQ(qovtwvAllocDiskCacheFilesInit(&node), QOV_OK);
    int32_t code = 1;
    void* p = alloc(4096, &code, 0, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(path).rfind(utf8(sub) + "/", 0), 0u) << path;
    EXPECT_EQ(entries(utf8(sub)).size(), 1u);
    qovtwvDeallocWithDiskCache(&node, pool, p, 4096, 0, 0, 0);
    EXPECT_TRUE(entries(utf8(sub)).empty());
}

TEST_F(DiskCache, KeptNamesTableShapeAndItsFailure) {
    EXPECT_EQ(qovtwvAllocDiskCacheFilesInit(&node), QOV_OK);   /* keep-files off: nothing */
    EXPECT_EQ(node.keptNames, nullptr);

    node.keepFiles = 1;
    const uint64_t before = pool->size(pool);
    for (int64_t failAt = 1; failAt <= 5; ++failAt) {   /* header, kinds, three thread arrays */
        qovh_pool_fail_after(pool, failAt);
        EXPECT_EQ(qovtwvAllocDiskCacheFilesInit(&node), QOV_S_NOMEM) << failAt;
        EXPECT_EQ(node.keptNames, nullptr);
        // The pool must be back at its old size whichever of the five blocks failed, so the blocks
        // made before the failing one have to be freed.
        EXPECT_EQ(pool->size(pool), before) << failAt;
    }
    qovh_pool_fail_after(pool, 0);

    // On the root node the table is 1 by 1, although threadsPerNode is still 2 here.
    node.isRoot = 1;
    ASSERT_EQ(qovtwvAllocDiskCacheFilesInit(&node), QOV_OK);
    EXPECT_EQ(node.keptNames->kindCount, 1);
    EXPECT_EQ(node.keptNames->threadCount, 1);
    EXPECT_EQ(node.keptNames->kinds[0][0], nullptr);   /* slot arrays come with the first allocation */
}

TEST(TraceLogBufSize, FollowsTheSettingRule) {
    struct Row { int32_t setting; int64_t size; };
    // Negative settings count in units 1048576 times larger, so -2 gives 2097152. The magnitude of
    // INT_MIN, 2147483648, does not fit an int32_t, so the value must be widened before its sign
    // is changed; the product, 2 to the power 51, fits an int64_t.
    const Row rows[] = {{0, 64}, {5, 5}, {1, 1}, {-2, 2 * 1048576LL}, {-1, 1048576},
                        {INT_MAX, INT_MAX}, {INT_MIN, 2147483648LL * 1048576LL}};
    for (const Row& r : rows) EXPECT_EQ(qovtwvGetTraceLogBufSize(r.setting), r.size) << r.setting;
}

}  // namespace
