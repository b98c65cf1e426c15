/*
** The two-pass programs on a test store and session: the computed-variable,
** pre-query, roll-up and input methods of the projects' lists written once and
** listed again with their list codes, the function list holding what they
** call, the method list items built from the re-listing pass, a named
** project without methods of the kind writing nothing, a failing generator
** leaving an empty function list, no block of entries, an unknown project.
*/
#include <deque>

#include "expstore.h"
#include "expstore_test.h"

namespace {

class TwoPassProgramTest : public ExportStoreTest {
protected:
    std::deque<std::vector<std::string>> texts;
    std::deque<std::vector<RiskMethodLine>> lines;

    void SetUp() override {
        ExportStoreTest::SetUp();
        ctx.pool = rs->pool;
    }
    static NameValue nv(const char* t) { return NameValue{32, static_cast<int64_t>(std::strlen(t)), const_cast<char*>(t)}; }
    RiskMethod* methodNamed(const char* name) {
        NameValue n = nv(name);
        return static_cast<RiskMethod*>(rsktrn(rs, &n)->payload);
    }
    /* A loaded method of kind letter kind whose body calls fn (none: no call). */
    void method(const char* name, char kind, const char* fn = nullptr) {
        NameValue n = nv(name);
        RiskObjectHeader* o = rsktrn(rs, &n);
        texts.push_back({std::string("method ") + name + ";", "* a comment", fn != nullptr ? std::string("  x = ") + fn + "(1);" : "  x = 1;",
                         "endmethod;"});
        lines.emplace_back();
        for (const std::string& t : texts.back()) lines.back().push_back({static_cast<int32_t>(t.size()), t.data()});
        auto* m = static_cast<RiskMethod*>(o->payload);
        *m = RiskMethod{};
        m->lines = lines.back().data();
        m->lineCount = static_cast<int32_t>(lines.back().size());
        m->kind = kind;
        o->loadState = RSK_LOAD_COMPLETE;
    }
    void function(const char* name) {
        const std::string l[] = {std::string("function ") + name + "(a);", "  return (a);", "endfunc;"};
        const char* p[] = {l[0].data(), l[1].data(), l[2].data()};
        const int32_t n[] = {static_cast<int32_t>(l[0].size()), static_cast<int32_t>(l[1].size()),
                             static_cast<int32_t>(l[2].size())};
        ASSERT_EQ(rskfund(rs, "FUNCS", 5, name, static_cast<int32_t>(std::strlen(name)), p, n, 3), 0);
    }
    /* A project listing methods by list kind (RSK_PRJ_METHOD_...). */
    void project(const char* name, const std::vector<std::pair<int32_t, const char*>>& methods) {
        RiskObjectHeader* o = kit->object(30, name);
        ASSERT_EQ(rskprjd(rs, nullptr, nullptr, 0, 0, o), 0);
        for (const auto& [kind, m] : methods) {
            NameValue n = nv(m);
            ASSERT_EQ(rskprja(rs, static_cast<RiskProject*>(o->payload), kind, &n, nullptr, 0), 0);
        }
        o->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 30, 0), &o->name, o), 0);
    }
    /* The session's program list as "NAME:code". */
    std::vector<std::string> programList() {
        std::vector<std::string> out;
        for (const RiskProgEntry* e = rs->gen != nullptr ? rs->gen->entries : nullptr; e != nullptr; e = e->next)
            out.push_back(std::string(e->method->name.text, static_cast<size_t>(e->method->name.length)) + ":" +
                          std::to_string(e->list));
        return out;
    }
    /* The names of a pair's method item (count, then each description opening with its counted name). */
    std::vector<std::string> pairNames(ExpStoreRow row) {
        std::vector<std::string> out;
        const std::string bytes = item(kExpStoreItems[row].name);
        if (bytes.size() < 4) return {"<short>"};
        int32_t n = 0;
        std::memcpy(&n, bytes.data(), 4);
        out.push_back(std::to_string(n));
        return out;
    }
    int32_t member(int32_t (*fn)(ExportContext*, RiskSession*, QoveitemExt*, QoveitemStore*, const char*, int32_t,
                                 int32_t),
                   const char* project = "") {
        return fn(&ctx, rs, x, store, project, static_cast<int32_t>(std::strlen(project)), 0);
    }
};

constexpr int32_t kComputed = RSK_PRJ_METHOD_COMPUTED;
constexpr int32_t kPreQuery = RSK_PRJ_METHOD_PREQUERY;
constexpr int32_t kRollup = RSK_PRJ_METHOD_ROLLUP;

/* The two user functions the two-pass projects' function lists hold, each as written. */
const std::vector<std::string> kFunctionF = {"function f(a);", "  return (a);", "endfunc;"};
const std::vector<std::string> kFunctionG = {"function g(a);", "  return (a);", "endfunc;"};

std::vector<std::string> bothFunctions() {
    std::vector<std::string> both = kFunctionF;
    both.insert(both.end(), kFunctionG.begin(), kFunctionG.end());
    return both;
}

/*
** Computed methods of every project (a name two projects list in two
** spellings once, a missing one passed over) or of the named project: one
** item each, the entries of both passes with 15 for 'C' and 20 for 'K',
** the chosen and listed flags set, the functions they call, and COMP_METHODS
** counting the re-listed entries.
*/
TEST_F(TwoPassProgramTest, ComputedMethodsAreWrittenOnceAndListedAgainWithTheirCodes) {
    struct Case {
        const char* project;
        std::vector<std::string> list;
        std::vector<std::wstring> written;
        std::vector<std::wstring> absent;
        std::vector<std::string> functions;
    };
    const std::vector<std::string> both = bothFunctions();
    const Case cases[] = {
        {"", {"CA:15", "CK:20", "CB:15"}, {L"METHOD_CA", L"METHOD_CK", L"METHOD_CB"}, {L"METHOD_GONE"}, both},
        {"p2", {"CA:15", "CB:15"}, {L"METHOD_CA", L"METHOD_CB"}, {L"METHOD_CK"}, kFunctionF},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        method("CA", 'C', "f");
        method("CK", 'K', "g");
        method("CB", 'C');
        function("f");
        function("g");
        function("unused");
        project("P1", {{kComputed, "CA"}, {kComputed, "GONE"}, {kComputed, "CK"}, {kRollup, "CB"}});
        project("P2", {{kComputed, "ca"}, {kComputed, "CB"}});
        qovt::clearHostRecords();
        ASSERT_EQ(member(exportComputedVarsProgram, c.project), 0) << c.project;
        EXPECT_TRUE(qovt::hostMessageNumbers(976).empty()) << c.project;
        EXPECT_EQ(programList(), c.list) << c.project;
        EXPECT_EQ(methodNamed("CA")->chosen, 1);
        EXPECT_EQ(methodNamed("CA")->listed, 1);
        ASSERT_EQ(exportProgramMethods(rs, x, store, EXP_MK_COMPUTED), 0);
        for (const std::wstring& w : c.written) EXPECT_EQ(deciphered(item(w)).size(), 3u) << c.project;
        for (const std::wstring& w : c.absent) EXPECT_EQ(item(w), "<none>") << c.project;
        EXPECT_EQ(records(item(L"COMPUTED_FUNCTIONS")), c.functions) << c.project;
        EXPECT_EQ(pairNames(EXP_I_COMP_METHODS), std::vector<std::string>{std::to_string(c.list.size())}) << c.project;
    }
}

/*
** Pre-query and roll-up entries carry 19 and 21 whatever the kind letter; a
** named project with pre-query methods and no roll-up methods gets no
** ROLLUP_FUNCTIONS and no roll-up item, and the roll-up pair is empty.
*/
TEST_F(TwoPassProgramTest, PreQueryAndRollupEntriesCarryTheirKindsCode) {
    method("PQ", 'C', "f");
    method("RU", 'K', "f");
    function("f");
    project("P1", {{kPreQuery, "PQ"}, {kRollup, "RU"}});
    project("P2", {{kPreQuery, "PQ"}});
    ASSERT_EQ(member(exportPreQueryProgram), 0);
    EXPECT_EQ(programList(), std::vector<std::string>{"PQ:19"});
    ASSERT_EQ(exportProgramMethods(rs, x, store, EXP_MK_PREQUERY), 0);
    ASSERT_EQ(member(exportRollupProgram), 0);
    EXPECT_EQ(programList(), std::vector<std::string>{"RU:21"});
    ASSERT_EQ(exportProgramMethods(rs, x, store, EXP_MK_ROLLUP), 0);
    EXPECT_EQ(records(item(L"ROLLUP_FUNCTIONS")), (std::vector<std::string>{"function f(a);", "  return (a);", "endfunc;"}));
    EXPECT_EQ(deciphered(item(L"METHOD_RU")).size(), 3u);
    EXPECT_EQ(pairNames(EXP_I_PQRY_METHODS), std::vector<std::string>{"1"});
    EXPECT_EQ(pairNames(EXP_I_ROLLUP_METHODS), std::vector<std::string>{"1"});

    TearDown();
    SetUp();
    method("PQ", 'C', "f");
    method("RU", 'K', "f");
    function("f");
    project("P2", {{kPreQuery, "PQ"}});
    ASSERT_EQ(member(exportPreQueryProgram, "P2"), 0);
    ASSERT_EQ(member(exportRollupProgram, "P2"), 0);
    EXPECT_EQ(programList(), std::vector<std::string>{"PQ:19"}) << "the roll-up member opened no pass";
    ASSERT_EQ(exportProgramMethods(rs, x, store, EXP_MK_ROLLUP), 0);
    EXPECT_EQ(item(L"ROLLUP_FUNCTIONS"), "<none>");
    EXPECT_EQ(item(L"METHOD_RU"), "<none>");
    EXPECT_EQ(records(item(L"PREQUERY_FUNCTIONS")).size(), 3u);
    EXPECT_EQ(pairNames(EXP_I_ROLLUP_METHODS), std::vector<std::string>{"0"});
}

/*
** Input methods, then counterparty input methods, of each project: a name
** in both lists or in an earlier project taken once, every entry with
** code 2, both passes in the same order; a named project with counterparty
** input methods only is exported, one with neither writes nothing.
*/
TEST_F(TwoPassProgramTest, InputMethodsComeBeforeCounterpartyInputMethodsOnceEach) {
    struct Case {
        const char* project;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {"", {"IA:2", "IB:2", "CI:2", "IC:2"}},
        {"P1", {"IA:2", "IB:2", "CI:2"}},
        {"P3", {"CI:2"}},
        {"P4", {}},
    };
    constexpr int32_t kInput = RSK_PRJ_METHOD_INPUT, kCpty = RSK_PRJ_METHOD_CPTY_INPUT;
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        for (const char* m : {"IA", "IB", "IC", "CI"}) method(m, 'I', "f");
        function("f");
        project("P1", {{kInput, "IA"}, {kCpty, "CI"}, {kCpty, "ia"}, {kInput, "IB"}});
        project("P2", {{kCpty, "IC"}, {kInput, "CI"}});
        project("P3", {{kCpty, "CI"}});
        project("P4", {{kRollup, "IA"}});
        ASSERT_EQ(member(exportInputProgram, c.project), 0) << c.project;
        EXPECT_EQ(programList(), c.list) << c.project;
        ASSERT_EQ(exportProgramMethods(rs, x, store, EXP_MK_INPUT), 0);
        const bool none = c.list.empty();
        EXPECT_EQ(item(L"INPUT_FUNCTIONS") == "<none>", none) << c.project;
        EXPECT_EQ(item(L"METHOD_CI") == "<none>", none) << c.project;
        EXPECT_EQ(pairNames(EXP_I_INPUT_METHODS), std::vector<std::string>{std::to_string(c.list.size())}) << c.project;
    }
}

/*
** Post-valuation methods of every project (a name two projects list in
** two spellings taken once, a missing one passed over) or of a named
** project: one item each, one pass whose entries carry 9 (chosen, never
** listed again), the functions they call in POSTVAR_FUNCTIONS, PV_METHODS
** counting the entries; a named project without any writes nothing, not
** even the function list.
*/
TEST_F(TwoPassProgramTest, PostValuationMethodsAreWrittenAndListedInOnePass) {
    struct Case {
        const char* project;
        std::vector<std::string> list;
        std::vector<std::string> functions;
    };
    const std::vector<std::string> both = bothFunctions();
    const Case cases[] = {
        {"", {"PA:9", "PB:9"}, both},
        {"P2", {"PA:9", "PB:9"}, both},
        {"P3", {}, {}},
    };
    constexpr int32_t kPostVar = RSK_PRJ_METHOD_POSTVAR;
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        method("PA", 'V', "f");
        method("PB", 'V', "g");
        function("f");
        function("g");
        project("P1", {{kPostVar, "PA"}, {kPostVar, "GONE"}, {kComputed, "PB"}});
        project("P2", {{kPostVar, "pa"}, {kPostVar, "PB"}});
        project("P3", {{kComputed, "PA"}});
        qovt::clearHostRecords();
        ASSERT_EQ(member(exportPostVarProgram, c.project), 0) << c.project;
        EXPECT_TRUE(qovt::hostMessageNumbers(976).empty()) << c.project;
        EXPECT_EQ(programList(), c.list) << c.project;
        EXPECT_EQ(methodNamed("PB")->listed, 0) << "no second pass";
        ASSERT_EQ(exportProgramMethods(rs, x, store, EXP_MK_POSTVAR), 0);
        const bool none = c.list.empty();
        EXPECT_EQ(item(L"POSTVAR_FUNCTIONS") == "<none>", none) << c.project;
        if (!none) {
            EXPECT_EQ(records(item(L"POSTVAR_FUNCTIONS")), c.functions) << c.project;
        }
        EXPECT_EQ(item(L"METHOD_PA") == "<none>", none) << c.project;
        EXPECT_EQ(item(L"METHOD_GONE"), "<none>");
        EXPECT_EQ(pairNames(EXP_I_PV_METHODS), std::vector<std::string>{std::to_string(c.list.size())}) << c.project;
    }
}

int32_t failingGenerator(RiskSession*) { return 1; }

/* A failing generator: 976/201, an empty function list, the methods still listed again, result 0. */
TEST_F(TwoPassProgramTest, AFailingGeneratorLeavesAnEmptyFunctionList) {
    method("RU", 'K', "f");
    function("f");
    project("P1", {{kRollup, "RU"}});
    const ExpTwoPassKind failing{&RiskProject::rollupMethods, nullptr, failingGenerator, "rollup", L"ROLLUP_FUNCTIONS",
                                 "ROLLUP_FUNCTIONS", RSK_LIST_ROLLUP, 0};
    qovt::clearHostRecords();
    ASSERT_EQ(exportTwoPassProgram(&ctx, rs, x, store, "P1", 2, &failing), 0);
    EXPECT_EQ(qovt::hostMessageNumbers(976), std::vector<int32_t>{201});
    EXPECT_EQ(programList(), std::vector<std::string>{"RU:21"});
    EXPECT_EQ(item(L"ROLLUP_FUNCTIONS"), "");
}

/* The session pool with every block of program entries refused. */
QOVPool* gRealPool = nullptr;
void* refuseEntryBlocks(QOVPool*, uint64_t size, uint32_t flags) {
    return size == static_cast<uint64_t>(RSK_PROG_BLOCK_BYTES) ? nullptr : gRealPool->alloc(gRealPool, size, flags);
}
QovStatus freeToRealPool(QOVPool*, void* block) { return gRealPool->free(gRealPool, block); }

/* Without a block of entries the methods are written, left out of both lists, with 598/2797 once; an unknown project stops silently. */
TEST_F(TwoPassProgramTest, NoBlockOfEntriesAndAnUnknownProject) {
    method("CA", 'C');
    method("CB", 'C');
    project("P1", {{kComputed, "CA"}, {kComputed, "CB"}});
    gRealPool = rs->pool;
    QOVPool refusing = *rs->pool;
    refusing.alloc = refuseEntryBlocks;
    refusing.free = freeToRealPool;
    rs->pool = &refusing;
    qovt::clearHostRecords();
    const int32_t rc = member(exportComputedVarsProgram);
    rs->pool = gRealPool;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(qovt::hostMessageNumbers(598), std::vector<int32_t>{2797});
    EXPECT_TRUE(programList().empty());
    EXPECT_EQ(deciphered(item(L"METHOD_CB")).size(), 3u);

    qovt::clearHostRecords();
    EXPECT_EQ(member(exportRollupProgram, "NOPROJECT"), 1);
    EXPECT_TRUE(qovt::hostMessageNumbers(976).empty());
}

}  // namespace
