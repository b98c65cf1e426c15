/*
** Tests of library references across sessions: library keys, the libref
** table saved and loaded (password texts only scrambled), stored references
** rewritten through their keys, the directory search list, concatenations
** and child-row lists.
*/
#include "rskeds.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qovimage.h"
#include "riskkit.h"
#include "shash.h"
#include "support/skmem.h"
#include "risktest.h"
#include "zoutfil.h"
#include "zscode.h"

namespace {

double frozenClock() { return 4242.9; }

class LibKeys : public RiskSessionTest {
protected:
    EnvironmentRecord env{}, other{};
    void SetUp() override {
        RiskSessionTest::SetUp();
        rskEnvRecordInit(&env, "ENVLIB", "Credit", 6, nullptr, 0);
        rskEnvRecordInit(&other, "ENVLIB", "market", 6, nullptr, 0);
    }
    void assign(const char* libref, const std::string& path) {
        char lr[9];
        std::snprintf(lr, sizeof lr, "%-8s", libref);
        ASSERT_GE(xhlasn2(lr, nullptr, path.c_str(), static_cast<int32_t>(path.size()), 0, nullptr), 0);   /* also a reassignment */
    }
    void setKeys() {
        const wchar_t* v = L"4292870399:65537:1475213633";
        ASSERT_EQ(k.h->qovNameValueSet(k.h, ZSCODE_LIBKEYS_SETTING, static_cast<int64_t>(std::wcslen(ZSCODE_LIBKEYS_SETTING)),
                                       QOV_NV_SET, QOV_NV_TEXT, v, static_cast<int64_t>(std::wcslen(v) * sizeof(wchar_t)),
                                       nullptr, nullptr),
                  0u);
    }
    /* Open an environment of ENVLIB as the session's current one. */
    void openEnv(const std::string& lib) {
        ::mkdir(lib.c_str(), 0700);
        if (XoLibInfo i{}; (std::memcpy(i.libref, "ENVLIB  ", 8), xhlinf2(&i)) != XO_OK) assign("ENVLIB", lib);
        rskEnvRecordInit(&env, "ENVLIB", "Credit", 6, nullptr, 0);
        env.store = rskedsOpen(rs, "ENVLIB  ", &env, nullptr, 0, 1);
        ASSERT_NE(env.store, nullptr);
        rs->working = &env;
    }
    void closeEnv() {
        rskedsClose(env.store);
        env.store = nullptr;
        rs->working = nullptr;
    }
    /* The rows of the environment's libref table as (libref, text bytes, key). */
    struct Row {
        std::string libref;
        std::string text;
        double key;
        double order;
        char source;
    };
    std::vector<Row> rows() {
        std::vector<Row> out;
        KindTable* t = rskedsOpenDS(env.store, 1, KT_READONLY);
        while (t != nullptr && rskedsReadDS(t) == 0) {
            std::string l(reinterpret_cast<const char*>(t->row), 8);
            while (!l.empty() && l.back() == ' ') l.pop_back();
            out.push_back({l, std::string(reinterpret_cast<const char*>(t->row + 16), 1024), rskRowNum(t->row, 1096),
                           rskRowNum(t->row, 1088), static_cast<char>(t->row[1040])});
        }
        rskedsCloseDS(t);
        return out;
    }
    /* Assign lib to path, name it for the environment and save the libref table; the key it got. */
    double storeLibrary(const char* lib, const std::string& path) {
        assign(lib, path);
        EXPECT_EQ(rskpths2(rs, &env, lib, LIB_NAMED), 0);
        EXPECT_EQ(rskpthSaveEnvLibs(rs, nullptr), 0);
        char lr[9];
        std::snprintf(lr, sizeof lr, "%-8s", lib);
        return rskpthFindLibrefKey(rs, &env, lr);
    }
    std::string hostPath(const char* lib) {
        XoLibInfo info{};
        char lr[9];
        std::snprintf(lr, sizeof lr, "%-8s", lib);
        std::memcpy(info.libref, lr, 8);
        if (xhlinf2(&info) != XO_OK || info.path == nullptr) return "(none)";
        return std::string(info.path, static_cast<size_t>(info.pathLen));
    }
};

TEST_F(LibKeys, StoredKeysAreValidatedAndKeysStayApartByEnvironment) {
    EXPECT_EQ(rskedsValidateKey(skmissv_struct[SKMISS_STANDARD]), 0);
    EXPECT_EQ(rskedsValidateKey(9007199254740992.0), 0);
    EXPECT_EQ(rskedsValidateKey(12.7), 12);
    EXPECT_EQ(rskedsValidateKey(0.0), 0);
    rs->keyClock = frozenClock;
    LibrefKeyEntry* a = rskpthFindOrCreateKeyLib(rs, &env, "LIBA    ");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->key, 4242);   /* the clock's value */
    EXPECT_EQ(rskpthFindOrCreateKeyLib(rs, &env, "liba    "), a);   /* an entry exists: no new key */
    /* Another environment may hold the same key for another libref. */
    LibrefKeyEntry* b = rskpthFindOrCreateKeyLib(rs, &other, "LIBB    ");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->key, 4242);
    EXPECT_EQ(rskpthFindKey2Lib(rs, "CREDIT", 6, 4242), a);   /* names compare without regard to case */
    EXPECT_EQ(rskpthFindKey2Lib(rs, "market", 6, 4242), b);
    EXPECT_EQ(rskpthFindKey2Lib(rs, "credit", 6, 4243), nullptr);
    EXPECT_EQ(rskpthFindLibrefKey(rs, &env, "LIBA    "), 4242.0);
    EXPECT_TRUE(std::isnan(rskedsFindLibrefKey(rs, &env, "LIBB    ")));
    EXPECT_EQ(rskpthFindLib2Key(rs, &other, "LIBA    "), nullptr);
    rs->permanent = &env;
    rs->working = &other;
    std::memcpy(env.libref, "LIBA    ", 8);
    EXPECT_EQ(rskpthFindLibKey(rs, &other), a);   /* the permanent record stands for the working one */
    EXPECT_EQ(shash_get_num_buckets(static_cast<shash_table*>(rs->keyToLib)), 29);
    rs->permanent = nullptr;
    rs->working = nullptr;
}

TEST_F(LibKeys, AThousandKeysUnderAFrozenClockComeAtOnceAllDistinct) {
    rs->keyClock = frozenClock;
    std::set<int64_t> keys;
    for (int i = 0; i < 1000; ++i) {
        char lib[9];
        std::snprintf(lib, sizeof lib, "L%07d", i);
        LibrefKeyEntry* e = rskpthFindOrCreateKeyLib(rs, &env, lib);
        ASSERT_NE(e, nullptr);
        keys.insert(e->key);
    }
    EXPECT_EQ(keys.size(), 1000u);
    EXPECT_EQ(*keys.begin(), 4242);
    EXPECT_EQ(*keys.rbegin(), 5241);
}

TEST_F(LibKeys, TheLibrefTableIsWrittenAndLoadedWithItsKeys) {
    std::string base = dir("envs");
    openEnv(base);
    rs->keyClock = frozenClock;
    std::string a = dir("alpha"), b = dir("beta");
    assign("ALPHA", a);
    assign("BETA", b);
    ASSERT_EQ(rskpths2(rs, &env, "ALPHA", LIB_NAMED), 0);
    ASSERT_EQ(rskpths2(rs, &env, "BETA", LIB_NAMED), 0);
    ASSERT_EQ(rskpths2(rs, nullptr, "WORK", LIB_NAMED), 0);   /* WORK is never written, nor the host's own */
    assign("HOSTHELP", dir("help"));
    ASSERT_EQ(rskpths2(rs, &env, "HOSTHELP", LIB_NAMED), 0);
    EnvironmentRecord owner{};
    rskEnvRecordInit(&owner, "OWNLIB", "owner", 5, nullptr, 0);
    std::string inh = dir("inherited");
    assign("INHER", inh);
    ASSERT_EQ(rskpths2(rs, nullptr, "INHER", LIB_STORED), 0);
    rskpthGetLib2(rs, nullptr, "INHER   ", LIB_EXISTING)->owner = &owner;
    ASSERT_EQ(rskpthd(rs, b.c_str(), -1, 1, nullptr), 0);   /* BETA is first on the search list */
    ASSERT_EQ(rskpthSaveEnvLibs(rs, nullptr), 0);
    std::vector<Row> saved = rows();
    ASSERT_EQ(saved.size(), 3u);
    std::set<double> keys;
    for (const Row& r : saved) {
        EXPECT_NE(r.libref, "WORK");
        if (r.libref == "BETA") EXPECT_EQ(r.order, 1.0);
        else EXPECT_TRUE(std::isnan(r.order));
        EXPECT_EQ(r.source, r.libref == "INHER" ? 'I' : ' ');
        keys.insert(r.key);
    }
    EXPECT_EQ(keys.size(), 3u);
    const double alphaKey = rskpthFindLibrefKey(rs, &env, "ALPHA   ");
    closeEnv();
    /* A fresh risk session with the librefs gone: loading assigns them again and knows the keys. */
    ASSERT_EQ(xhldas2("ALPHA   "), XO_OK);
    ASSERT_EQ(xhldas2("INHER   "), XO_OK);
    newSession();
    openEnv(base);
    ASSERT_EQ(rskpthLoadEnvLibs(rs, &env), 0);
    EXPECT_EQ(hostPath("ALPHA"), a);
    EXPECT_EQ(hostPath("INHER"), "(none)");   /* inherited rows are the owner's to assign */
    EXPECT_EQ(rskpthFindLibrefKey(rs, &env, "ALPHA   "), alphaKey);
    LibrefKeyEntry* e = rskpthFindKey2Lib(rs, env.name, env.nameLen, static_cast<int64_t>(alphaKey));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->libref, 8), "ALPHA   ");
    /* Deleting the environment's librefs deassigns those still assigned as stored. */
    ASSERT_EQ(rskpthDeleteEnvLibs(rs, &env), 0);
    EXPECT_EQ(hostPath("ALPHA"), "(none)");
    EXPECT_EQ(hostPath("WORK").empty(), false);
    closeEnv();
}

TEST_F(LibKeys, PasswordTextsAreStoredOnlyScrambledAndReloadWhole) {
    setKeys();
    std::string base = dir("envs");
    openEnv(base);
    std::string secret = dir("vault PASSWORD=s3cret");
    char lib[8];
    std::memcpy(lib, "VAULT   ", 8);
    ASSERT_EQ(rskpthPath2Lib2(rs, &env, nullptr, secret.c_str(), -1, LIB_NAMED, lib), 0);
    ASSERT_EQ(rskpthSaveEnvLibs(rs, nullptr), 0);
    std::vector<Row> saved = rows();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].text[0], '\0');   /* the scrambled form */
    EXPECT_EQ(saved[0].text.find("s3cret"), std::string::npos);
    EXPECT_EQ(saved[0].text.find("PASSWORD"), std::string::npos);
    closeEnv();
    ASSERT_EQ(xhldas2("VAULT   "), XO_OK);
    newSession();
    openEnv(base);
    ASSERT_EQ(rskpthLoadEnvLibs(rs, &env), 0);
    EXPECT_EQ(hostPath("VAULT"), secret);   /* assigned with the full text */
    closeEnv();
    for (const qovt::Line& l : k.captured.lines) EXPECT_EQ(l.text.find(L"s3cret"), std::wstring::npos);
    for (const qovs::LogLine& l : s()->lines) EXPECT_EQ(l.text.find("s3cret"), std::string::npos) << l.text;
}

TEST_F(LibKeys, BadScrambledFormsAreRefused) {
    setKeys();
    auto rowWith = [](const std::string& plain, int32_t head) {
        std::vector<uint8_t> row(1112, ' ');
        ZscodeKeySet ks{};
        zscodeKeysFromSetting(ZSCODE_LIBKEYS_SETTING, &ks);
        int32_t n = 0;
        zscode(&ks.modulus, &ks.encode, reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int32_t>(plain.size()),
               ZSCODE_SCRAMBLE, row.data() + 16 + 8, &n);
        std::memcpy(row.data() + 16, &head, 4);
        std::memcpy(row.data() + 20, &n, 4);
        std::memcpy(row.data(), "BADLIB  ", 8);
        return row;
    };
    struct Case {
        std::string plain;
        int32_t head;
        int32_t expect;
    } cases[] = {{"/data user=x pwd=abc", 0, 0}, {"/data no option word", 0, 1}, {"/data pass=abc", 7, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> row = rowWith(c.plain, c.head);
        NameValue stored{1024, 1024, reinterpret_cast<char*>(row.data() + 16)};
        NameValue out{};
        EXPECT_EQ(rskpthDecryptLib(rs, row.data(), &stored, &out), c.expect) << c.plain;
        if (c.expect == 0) {
            EXPECT_EQ(std::string(out.text, static_cast<size_t>(out.length)), c.plain);
        }
        rskpthFreeText(rs, c.expect == 0 ? out.text : nullptr);
    }
    std::vector<uint8_t> row = rowWith("/x", 0);
    int32_t huge = 2000;
    std::memcpy(row.data() + 20, &huge, 4);
    NameValue stored{1024, 1024, reinterpret_cast<char*>(row.data() + 16)};
    NameValue out{};
    EXPECT_EQ(rskpthDecryptLib(rs, row.data(), &stored, &out), 1);
    EXPECT_EQ(messages(667, 4016).size() + lines(1).size() > 0, true);
}

TEST_F(LibKeys, AStoredLibrefNowNamingAnotherLibraryIsSkippedUnderTheCheckSwitch) {
    std::string base = dir("envs");
    openEnv(base);
    std::string a = dir("first"), b = dir("second");
    const double key = storeLibrary("SHARED", a);
    closeEnv();
    assign("SHARED", b);   /* the libref now names another directory */
    for (int32_t check : {1, 0}) {
        newSession();
        EXPECT_EQ(rs->checkLibrefs, 1);   /* sessions start with the switch set */
        rs->checkLibrefs = check;
        openEnv(base);
        ASSERT_EQ(rskpthLoadEnvLibs(rs, &env), 0);
        EXPECT_EQ(hostPath("SHARED"), b);
        EXPECT_EQ(rskpthFindLibrefKey(rs, &env, "SHARED  ") == key, check == 0) << check;
        closeEnv();
    }
    bool noted = false;
    for (const qovs::LogLine& l : s()->lines) noted = noted || l.text.find("is stored for") != std::string::npos;
    EXPECT_TRUE(noted);
}

TEST_F(LibKeys, AMovedLibraryIsNamedThroughItsKey) {
    std::string base = dir("envs");
    openEnv(base);
    std::string data = dir("marketdata");
    assign("A", data);
    ASSERT_EQ(rskpths2(rs, &env, "A", LIB_NAMED), 0);
    ASSERT_EQ(rskpthSaveEnvLibs(rs, nullptr), 0);
    const double key = rskpthFindLibrefKey(rs, &env, "A       ");
    ASSERT_FALSE(std::isnan(key));
    closeEnv();
    ASSERT_EQ(xhldas2("A       "), XO_OK);
    /* A second session assigned the same directory as B before opening the environment. */
    newSession();
    assign("B", data);
    openEnv(base);
    ASSERT_EQ(rskpthLoadEnvLibs(rs, &env), 0);
    EXPECT_EQ(hostPath("A"), "(none)");
    RiskObjectHeader* o = kit->object(7, "MD1");
    o->env = &env;
    char buf[64] = "A.PRICES";
    NameValue ref{64, 8, buf};
    ASSERT_EQ(rskpthUpdatePathUsingLibrefKey(rs, o, &ref, key), 0);
    EXPECT_EQ(std::string(ref.text, static_cast<size_t>(ref.length)), "B.PRICES");
    /* Without a known key the stored libref stays; an empty or bad reference is refused. */
    std::strcpy(buf, "C.PRICES");
    ref.length = 8;
    ASSERT_EQ(rskpthUpdatePathUsingLibrefKey(rs, o, &ref, 99999999.0), 0);
    EXPECT_EQ(std::string(ref.text, static_cast<size_t>(ref.length)), "C.PRICES");
    for (const char* bad : {"", "TOOLONGLIB.X", "A.bad-member"}) {
        std::strcpy(buf, bad);
        ref.length = static_cast<int64_t>(std::strlen(bad));
        EXPECT_EQ(rskpthUpdatePathUsingLibrefKey(rs, o, &ref, key), 1) << bad;
    }
    /* A path with a directory part gets that directory's libref, then the key's. */
    char out[1100];
    int32_t n = 0;
    std::string p = data + "/prices.yxu7bdat";
    ASSERT_EQ(rskpthfixPath(rs, nullptr, p.c_str(), -1, 0, out, &n, &env, static_cast<int64_t>(key)), 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "B.prices");
    closeEnv();
}

TEST_F(LibKeys, ALibrefsLocationFollowsTheListTheHostAndTheStoredKey) {
    std::string base = dir("envs");
    openEnv(base);
    std::string data = dir("curves"), loose = dir("loose");
    const auto key = static_cast<int64_t>(storeLibrary("A", data));
    auto at = [](const NameValue& v) { return std::string(v.text, static_cast<size_t>(v.length)); };
    NameValue where{};
    ASSERT_EQ(rskpthGetLibPath(rs, "a", "ENVLIB", "Credit", 6, 0, &where, 0), 0);   /* from the session's list */
    EXPECT_EQ(at(where), data);
    assign("LOOSE", loose);   /* assigned by the host only: registered, without owner */
    ASSERT_EQ(rskpthGetLibPath(rs, "LOOSE", nullptr, nullptr, 0, 0, &where, 0), 0);
    EXPECT_EQ(at(where), loose);
    EXPECT_EQ(where.capacity, 0);
    ASSERT_NE(rskpthGetLib2(rs, nullptr, "LOOSE   ", LIB_EXISTING), nullptr);
    EXPECT_EQ(rskpthGetLib2(rs, nullptr, "LOOSE   ", LIB_EXISTING)->owner, nullptr);
    char first[1100];
    NameValue single{sizeof first, 0, first};
    ASSERT_EQ(rskpthSinglePathFromLibname(rs, "LOOSE", "Credit", 6, &single), 0);
    EXPECT_EQ(at(single), loose);
    closeEnv();
    /* A fresh session that knows no key and no A: a stale name with A's key is read from the table and assigned. */
    ASSERT_EQ(xhldas2("A       "), XO_OK);
    newSession();
    ASSERT_EQ(rskpthGetLibPath(rs, "OLDNAME", "ENVLIB", "Credit", 6, 0, &where, key), 0);
    EXPECT_EQ(at(where), data);
    EXPECT_EQ(hostPath("A"), data);
    ASSERT_EQ(xhldas2("A       "), XO_OK);
    newSession();
    ASSERT_EQ(rskpthGetLibPath(rs, "A", "ENVLIB", "Credit", 6, 0, &where, 0), 0);   /* by name from the table */
    EXPECT_EQ(hostPath("A"), data);
    /* Nothing names it, or the environment is not there. */
    EXPECT_EQ(rskpthGetLibPath(rs, "NOSUCH", "ENVLIB", "Credit", 6, 0, &where, 0), 1);
    EXPECT_TRUE(anyLineHas("The library reference NOSUCH   named by the environment ENVLIB  .Credit cannot be found."));
    EXPECT_EQ(rskpthGetLibPath(rs, "NOSUCH", nullptr, nullptr, 0, 0, &where, 0), 1);
    EXPECT_EQ(rskpthGetLibPath(rs, "A", "ENVLIB", "absent", 6, 0, &where, key + 1), 1);
    EXPECT_EQ(rskpthSinglePathFromLibname(rs, "NOSUCH", nullptr, 0, &single), 1);
}

TEST_F(LibKeys, OutputReferencesRegisterTheLibrefsTheyAssignAndReportTheSampleLibrary) {
    std::string out = dir("outputs"), fresh = dir("freshdir"), samp = dir("samples"), other = dir("elsewhere");
    assign("OUTLIB", out);
    assign("RISKSAMP", samp);
    assign("_RISKCWD", samp);
    assign("_RISKCUR", other);
    struct Case {
        std::string ref;
        const char* libref;
        const char* member;
        std::string path;
    } cases[] = {
        {"outlib.Results", "OUTLIB  ", "Results", out + "/results.yxu7bdat"},
        {"_riskcwd.t", "RISKSAMP", "t", samp + "/t.yxu7bdat"},      /* same place as the sample library */
        {"_RISKCUR.t", "_RISKCUR", "t", other + "/t.yxu7bdat"},     /* another place: kept */
    };
    for (const Case& c : cases) {
        NameValue ref{static_cast<int64_t>(c.ref.size()), static_cast<int64_t>(c.ref.size()), const_cast<char*>(c.ref.data())};
        char lib[9] = {0};
        NameRecord m{};
        char path[ZOUTFIL_PATH_MAX];
        ASSERT_EQ(rskpthw(rs, &ref, "DATA    ", lib, &m, path, 1), 0) << c.ref;
        EXPECT_EQ(std::string(lib), c.libref) << c.ref;
        EXPECT_EQ(std::string(m.text, static_cast<size_t>(m.length)), c.member) << c.ref;
        EXPECT_EQ(std::string(path), c.path) << c.ref;
    }
    EXPECT_EQ(rskpthGetLib2(rs, nullptr, "OUTLIB  ", LIB_EXISTING), nullptr);   /* nothing assigned: nothing registered */
    /* A directory no libref names: the libref assigned for it becomes the session's own. */
    std::string p = fresh + "/Table9";
    NameValue ref{static_cast<int64_t>(p.size()), static_cast<int64_t>(p.size()), p.data()};
    char lib[9] = {0};
    char path[ZOUTFIL_PATH_MAX];
    ASSERT_EQ(rskpthw(rs, &ref, "DATA    ", lib, nullptr, path, 1), 0);
    EXPECT_EQ(std::string(path), fresh + "/table9.yxu7bdat");
    const LibraryNode* n = rskpthGetLib2(rs, nullptr, lib, LIB_EXISTING);
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n->flags & LIB_OWNED, 0u);
    EXPECT_EQ(hostPath(std::string(lib, 8).c_str()).rfind(fresh, 0), 0u);   /* assigned to that directory */
    std::string bad = "nolib.t";
    NameValue badRef{7, 7, bad.data()};
    EXPECT_EQ(rskpthw(rs, &badRef, "DATA    ", lib, nullptr, path, 1), 1);
}

TEST_F(LibKeys, ConcatenationsAreWalkedInOrderAndBadOnesRefused) {
    std::vector<std::string> seen;
    auto collect = [](RiskSession*, const char* p, int32_t n, void* arg) -> int32_t {
        static_cast<std::vector<std::string>*>(arg)->emplace_back(p, static_cast<size_t>(n));
        return 0;
    };
    EXPECT_EQ(rskpthProcessConcatPaths(rs, "( '/a/one' \"/b/two\" )", -1, collect, &seen), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"/a/one", "/b/two"}));
    for (const char* bad : {"( '/a' '/b )", "( '/a' '' )"}) {
        seen.clear();
        EXPECT_EQ(rskpthProcessConcatPaths(rs, bad, -1, collect, &seen), 1) << bad;
    }
    char buf[64];
    NameValue in{0, 0, const_cast<char*>("('/first' '/second')")}, out{64, 0, buf};
    in.length = static_cast<int64_t>(std::strlen(in.text));
    EXPECT_EQ(rskpthSinglePathFromPath(rs, &in, &out), 0);
    EXPECT_EQ(std::string(out.text, static_cast<size_t>(out.length)), "/first");
}

TEST_F(LibKeys, TheSearchListFindsMembersAndKeepsAppendedDirectoriesOnce) {
    std::string d1 = dir("s1"), d2 = dir("s2");
    std::FILE* f = std::fopen((d2 + "/quotes.yxu7bvew").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(rskpthd(rs, d1.c_str(), -1, 1, nullptr), 0);
    ASSERT_EQ(rskpthd(rs, d2.c_str(), -1, 1, nullptr), 0);
    ASSERT_EQ(rskpthd(rs, d1.c_str(), -1, 1, nullptr), 0);   /* appended again: kept once */
    int count = 0;
    for (auto* n = static_cast<SearchDirNode*>(rs->searchHead); n != nullptr; n = n->next) ++count;
    EXPECT_EQ(count, 2);
    ASSERT_EQ(rskpthd(rs, d1.c_str(), -1, 0, nullptr), 0);   /* inserted: again, at the head */
    EXPECT_EQ(std::string(static_cast<SearchDirNode*>(rs->searchHead)->path.text, d1.size()), d1);
    char type[8];
    std::memcpy(type, "DATA    ", 8);
    RskPathText found{};
    SearchDirNode* hit = rskpth(rs, "QUOTES", 6, type, &found);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(std::string(type, 8), "DATAVIEW");   /* found only as a view */
    EXPECT_EQ(std::string(found.buf), d2 + "/quotes.yxu7bvew");
    EXPECT_EQ(rskpthd(rs, (work() + "/absent").c_str(), -1, 1, nullptr), 0);   /* 667/158, not added */
    EXPECT_EQ(rskpthr(rs, d2.c_str(), -1), 0);
    EXPECT_EQ(rskpthr(rs, d2.c_str(), -1), 1);
    std::memcpy(type, "DATA    ", 8);
    EXPECT_EQ(rskpth(rs, "QUOTES", 6, type, &found), nullptr);
    rskpthf(rs);
    EXPECT_EQ(rs->searchHead, nullptr);
    /* A concatenation is added under one libref for all its directories. */
    std::string cat = "('" + d1 + "' '" + d2 + "')";
    ASSERT_EQ(rskpthd(rs, cat.c_str(), -1, 1, nullptr), 0);
    auto* first = static_cast<SearchDirNode*>(rs->searchHead);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(std::string(first->libref, 8), std::string(first->next->libref, 8));
}

/* Child rows collected and handed on in INDEX order. */
struct Collected {
    std::vector<std::string> names;
};
int32_t takeName(RiskSession*, void* arg, void* item) {
    auto* nv = static_cast<NameValue*>(item);
    static_cast<Collected*>(arg)->names.emplace_back(nv->text, static_cast<size_t>(nv->length));
    return 0;
}

TEST_F(LibKeys, ChildRowsReachTheirParentInIndexOrder) {
    struct Case {
        std::vector<std::pair<std::string, double>> rows;
        int32_t rc;
        std::vector<std::string> order;
    } cases[] = {
        {{{"c", 2}, {"a", 0}, {"b", 1}}, 0, {"a", "b", "c"}},
        {{{"x", 0}, {"y", 0}}, 0, {"y"}},                     /* the later row of one INDEX wins */
        {{{"p", 0}, {"q", 2}}, 8, {}},                         /* a gap puts 2 out of range */
        {{{"p", 0}, {"q", 0.5}}, 8, {}},                       /* not a whole number */
        {{{"p", -1}, {"q", 0}}, 8, {}},                        /* negative */
        {{{"p", skmissv_struct[SKMISS_STANDARD]}, {"q", 0}}, 8, {}},
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        RskCollector col{};
        for (const auto& r : c.rows) {
            auto* nv = static_cast<NameValue*>(rs->pool->alloc(rs->pool, sizeof(NameValue), QOV_ALLOC_ZERO));
            nv->text = static_cast<char*>(rs->pool->alloc(rs->pool, 32, QOV_ALLOC_ZERO));
            std::memcpy(nv->text, r.first.data(), r.first.size());
            nv->length = static_cast<int64_t>(r.first.size());
            ASSERT_EQ(rskedsCollect(rs, &col, nv, r.second), 0);
        }
        Collected got;
        EXPECT_EQ(rskedsOrderCollected(rs, &col, "JQX_SOURCE_ITEM", takeName, &got, rskedsFreeCollectedName), c.rc);
        EXPECT_EQ(got.names, c.order);
        EXPECT_EQ(col.count, 0);
        EXPECT_EQ(col.head, nullptr);
    }
    bool noted = false;
    for (const qovs::LogLine& l : s()->lines) noted = noted || l.text.find("JQX_SOURCE_ITEM holds a row") != std::string::npos;
    EXPECT_TRUE(noted);
    /* Nodes go back to the free list whole and are reused. */
    RskCollector col{};
    ASSERT_EQ(rskedsCollect(rs, &col, nullptr, 0), 0);
    void* first = col.head;
    rskedsReleaseCollector(rs, &col);
    ASSERT_EQ(rskedsCollect(rs, &col, nullptr, 0), 0);
    EXPECT_EQ(col.head, first);
    rskedsReleaseCollector(rs, &col);
}

}  // namespace
