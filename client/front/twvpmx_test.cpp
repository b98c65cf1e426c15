/*
** Tests of the PARAMETER statement and the parameter-matrix tables: the
** statement's two forms and their refusals, the merge with the
** environment's definitions (one table for two matrices, a clash of name
** lists), finalisation, and the exchange with the grid as golden bytes.
*/
#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "client/front/morvane.h"
#include "client/front/twvpmx.h"
#include "client/grid/twvinputds.h"
#include "methods/qovrskinst.h"
#include "testlib/frontfixture.h"

namespace {

/* The method runtime's definition list the test hands out, and the runtime instance around it. */
PmxMatrix* gDefinitions = nullptr;
void* gRuntime[ANDRITH_WORDS] = {};

int32_t definitionList(void**, void** out) {
    *out = gDefinitions;
    return 0;
}
void** runtimeInstance(void**) { return gRuntime; }

/* A channel that keeps every write and answers every read with status. */
struct AnsweringChannel {
    QovGridChannel ch{};
    std::vector<std::string> writes;
    int32_t status = 8806;
    int32_t reads = 0;
    AnsweringChannel() {
        ch.tag = QOVG_CHANNEL_TAG;
        ch.host = this;
        ch.write = [](QovGridChannel* c, const void* buf, int64_t n) -> QovStatus {
            static_cast<AnsweringChannel*>(c->host)->writes.emplace_back(static_cast<const char*>(buf),
                                                                         static_cast<size_t>(n));
            return QOV_OK;
        };
        ch.read = [](QovGridChannel* c, void* buf, int64_t n, const uint32_t*) -> QovStatus {
            auto* self = static_cast<AnsweringChannel*>(c->host);
            ++self->reads;
            if (n != 4) return QOVG_S_CLOSED;
            std::memcpy(buf, &self->status, 4);
            return QOV_OK;
        };
    }
    std::string bytes() const {
        std::string all;
        for (const std::string& w : writes) all += w;
        return all;
    }
};

class PmxTest : public FrontTest {
protected:
    AnsweringChannel channel;
    std::string dir;
    std::vector<char*> rowNames{const_cast<char*>("R1"), const_cast<char*>("R2")};
    std::vector<int32_t> rowLengths{2, 2};
    std::vector<char*> colNames{const_cast<char*>("C1")};
    std::vector<int32_t> colLengths{2};
    std::vector<PmxMatrix> definitions;

    void SetUp() override {
        /* a case may start the fixture again: nothing of the last pool may stay behind */
        *state = RGRDStr{};
        FrontTest::SetUp();
        gDefinitions = nullptr;
        gRuntime[QRI_GETPMXLIST] = reinterpret_cast<void*>(&definitionList);
        env.inst[169] = reinterpret_cast<void*>(&runtimeInstance);
        XoLibInfo work{};
        std::memcpy(work.libref, "WORK    ", 8);
        ASSERT_EQ(xhlinf2(&work), XO_OK);
        dir = std::string(work.path, static_cast<size_t>(work.pathLen)) + "/pm";
        mkdir(dir.c_str(), 0700);
        ASSERT_GE(xhlasn2("PM", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), 0);
        writeLibTable("PM", "rates", {{"R", 2}, {"C1", 0}}, {{std::string("R1"), 1.5}, {std::string("R2"), 2.5}});
        writeLibTable("PM", "curve", {{"R", 2}, {"C1", 0}}, {{std::string("R1"), 7.0}});
        state->gridChannel = &channel.ch;
    }
    void TearDown() override {
        for (auto* t = static_cast<PmxTableRef*>(state->pmxTables.head); t != nullptr; t = t->next)
            TwvCloseInputDataset(&t->table);
        state->gridChannel = nullptr;
        gDefinitions = nullptr;
        env.inst[169] = nullptr;
        xhldas2("PM");
        FrontTest::TearDown();
    }
    /* A definition of the environment: name, member of library PM, usage code; the test's name lists. */
    void define(const char* name, const char* member, int32_t usage, bool otherLists = false) {
        PmxMatrix d{};
        d.name = name;
        d.rowNames = rowNames.data();
        d.rowNameLens = rowLengths.data();
        d.rows = otherLists ? 1 : 2;
        d.colNames = colNames.data();
        d.colNameLens = colLengths.data();
        d.columns = 1;
        d.nameLen = 2;
        std::memcpy(d.library, "PM      ", 8);
        std::memset(d.engine, ' ', 8);
        std::strcpy(d.member, member);
        d.location2 = const_cast<char*>(dir.c_str());
        d.sourceKind = usage;
        definitions.push_back(d);
    }
    /* Chain the definitions in the order given. */
    void chain() {
        for (size_t i = 0; i + 1 < definitions.size(); ++i) definitions[i].next = &definitions[i + 1];
        gDefinitions = definitions.empty() ? nullptr : definitions.data();
    }
    /* Interpret every PARAMETER statement of program. */
    int32_t statements(const std::string& program) {
        std::vector<QovpStmtNode*> nodes = parse("TASK=PRICE; " + program);
        return step([&] {
            for (QovpStmtNode* n : nodes)
                if (std::strncmp(n->keyword, "PARAMETER", 9) == 0) TwvParametersStmt(state.get(), n);
        });
    }
    int32_t tables() const { return state->pmxTables.count; }
    PmxTableRef* first() const { return static_cast<PmxTableRef*>(state->pmxTables.head); }
    int32_t count(int32_t number) {
        int32_t n = 0;
        for (int32_t m : notes()) n += m == number ? 1 : 0;
        return n;
    }
};

TEST_F(PmxTest, TheStatementBindsNamesOnceAndItsListTableSkipsRowsItCannotTake) {
    writeLibTable("PM", "list", {{"NAME", 40}, {"TABLE", 48}},
                  {{std::string("  curve"), std::string(" pm.curve")},
                   {std::string("NODOT"), std::string("pmcurve")},
                   {std::string("LONGLIB"), std::string("abcdefghi.curve")},
                   {std::string("LONGMEM"), std::string("pm." + std::string(33, 'm'))},
                   {std::string("TOOLONG"), std::string("pm." + std::string(39, 'x'))},
                   {std::string(""), std::string("pm.curve")},
                   {std::string("NOTABLE"), std::string("")},
                   {std::string("UNASSIGNED"), std::string("nolib.curve")},
                   {std::string("RATES"), std::string("pm.curve")}});
    EXPECT_EQ(statements("PARAMETER rates DATA=pm.rates; PARAMETER rates DATA=pm.curve; PARAMETER LIST_TABLE=pm.list;"),
              -1);
    EXPECT_EQ(count(2119), 2);   /* the second DATA= and the list's RATES row */
    EXPECT_EQ(count(2120), 2);   /* no "." and a libref of nine characters */
    EXPECT_EQ(count(756), 1);    /* a member of 33 characters */
    EXPECT_EQ(count(757), 1);    /* a value of 42 characters */
    ASSERT_EQ(tables(), 2);
    /* newest first: CURVE from the list, then RATES of the first statement */
    EXPECT_STRCASEEQ(first()->table.member, "curve");
    ASSERT_NE(first()->next, nullptr);
    EXPECT_STRCASEEQ(first()->next->table.member, "rates");
    EXPECT_EQ(std::string(first()->names->name), "CURVE");
    EXPECT_EQ(first()->used, -1);
    EXPECT_EQ(first()->names->referenced, 0);
    EXPECT_EQ(state->pmxTables.listTable, nullptr);
}

/* The procedure pool's allocations fail while this is set. */
bool gFailAllocs = false;
void* (*gRealAlloc)(QOVPool*, uint64_t, uint32_t) = nullptr;
void* failingAlloc(QOVPool* pool, uint64_t size, uint32_t flags) {
    return gFailAllocs ? nullptr : gRealAlloc(pool, size, flags);
}

TEST_F(PmxTest, NoMemoryForATableOrNameRecordEndsTheRunWith1016) {
    EXPECT_EQ(statements("PARAMETER rates DATA=pm.rates;"), -1);
    gRealAlloc = pool->alloc;
    pool->alloc = failingAlloc;
    gFailAllocs = true;
    /* a new table, then a new name of a known table */
    const int32_t table = statements("PARAMETER curve DATA=pm.curve;");
    const std::vector<int32_t> tableNotes = notes();
    const int32_t name = statements("PARAMETER other DATA=pm.rates;");
    const std::vector<int32_t> nameNotes = notes();
    gFailAllocs = false;
    pool->alloc = gRealAlloc;
    EXPECT_EQ(table, TWV_RC_RESOURCE);
    EXPECT_EQ(tableNotes, std::vector<int32_t>{25});
    EXPECT_EQ(name, TWV_RC_RESOURCE);
    EXPECT_EQ(nameNotes, std::vector<int32_t>{25});
    EXPECT_EQ(tables(), 1);
}

TEST_F(PmxTest, AStatementsBindingSurvivesOnlyWhereTheEnvironmentDefinesItsName) {
    define("RATES", "rates", 1);
    chain();
    EXPECT_EQ(statements("PARAMETER rates DATA=pm.curve; PARAMETER other DATA=pm.curve;"), -1);
    ASSERT_EQ(tables(), 1);
    EXPECT_EQ(step([&] {
                  EXPECT_EQ(LoadPmxTableRefsFromExp(state.get()), QOV_OK);
                  FinalizePmxTableRefs(state.get());
              }),
              -1);
    /* RATES keeps the statement's table (the environment's own is not added); OTHER is dropped */
    ASSERT_EQ(tables(), 1);
    EXPECT_STRCASEEQ(first()->table.member, "curve");
    EXPECT_EQ(first()->nameCount, 1);
    EXPECT_EQ(std::string(first()->names->name), "RATES");
    EXPECT_EQ(first()->used, 1);
    EXPECT_EQ(first()->count1, 2);
    EXPECT_EQ(count(2115), 1);
    EXPECT_EQ(argsOf(2115).substr(0, 5), "OTHER");
    EXPECT_EQ(count(2121), 0);
    EXPECT_NE(state->options.runFlags & OSTREL_RUN_NODE_TABLES, 0u);

    /* a binding nobody defines leaves its table without names: both go */
    PmxTest::TearDown();
    PmxTest::SetUp();
    EXPECT_EQ(statements("PARAMETER lonely DATA=pm.rates;"), -1);
    EXPECT_EQ(step([&] { FinalizePmxTableRefs(state.get()); }), -1);
    EXPECT_EQ(tables(), 0);
    EXPECT_EQ(count(2115), 1);
    EXPECT_EQ(count(2121), 1);
}

TEST_F(PmxTest, TwoMatricesOfOneTableShareItAndDifferentNameListsEndTheRun) {
    struct Case {
        const char* what;
        bool        otherLists;
        int32_t     step;
        int32_t     tables;
        int32_t     names;
    } cases[] = {
        {"the same lists: one table, two names", false, -1, 1, 2},
        {"different lists: 975/2122 and 1012", true, TWV_RC_IO, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PmxTest::TearDown();
        PmxTest::SetUp();
        definitions.clear();
        define("ZERO", "rates", 1);
        define("SKIPPED", "curve", 0);
        define("SPREAD", "rates", 2, c.otherLists);
        chain();
        EXPECT_EQ(step([&] { EXPECT_EQ(LoadPmxTableRefsFromExp(state.get()), QOV_OK); }), c.step);
        EXPECT_EQ(tables(), c.tables);
        ASSERT_NE(first(), nullptr);
        EXPECT_EQ(first()->nameCount, c.names);
        EXPECT_EQ(count(2122), c.step == -1 ? 0 : 1);
        EXPECT_EQ(first()->names->referenced, 1);
    }
}

/* The bytes of one table's description with the name's cube marks. */
Bytes description(const std::string& name, const std::string& marks, int32_t used, const std::string& member) {
    Bytes b;
    std::string n = name;
    n.resize(33, '\0');
    b.i32(1).text(n).text(marks).i32(used).i32(0).i32(0).i32(static_cast<int32_t>(member.size())).text(member);
    b.i32(2).i32(2).i32(2).text("R1").i32(2).text("R2").i32(1).i32(2).text("C1");
    return b;
}

TEST_F(PmxTest, TheTablesGoToTheGridWithTheirNamesCubeMarksListsAndRows) {
    state->gridClient.subCubeCount = 3;
    define("RATES", "rates", 1);
    chain();
    /* a cube record's binding of the name for sub-cube 1 only */
    EXPECT_EQ(step([&] {
                  EXPECT_EQ(LoadPmxTableRefsFromExp(state.get()), QOV_OK);
                  FinalizePmxTableRefs(state.get());
              }),
              -1);
    ASSERT_EQ(tables(), 1);
    std::memset(first()->names->cubeMarks, 0, 3);
    first()->names->cubeMarks[1] = 1;
    struct Case {
        const char* what;
        int32_t     kind;
        int32_t     status;       /* the General's answers */
        int32_t     rc;
        bool        full;         /* descriptions and rows, not just the count */
    } cases[] = {
        {"refused: no descriptions and no rows", TWV_TASK_PRICE, 8807, static_cast<int32_t>(0x803FC009u), false},
        {"QUERY without a use for them: the count 0 alone", TWV_TASK_QUERY, 8806, 0, false},
        {"PORTQUERY: the count 0 alone", TWV_TASK_PORTQUERY, 8806, 0, false},
        {"PRICE: the whole exchange", TWV_TASK_PRICE, 8806, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        channel.writes.clear();
        channel.reads = 0;
        channel.status = c.status;
        state->taskKind = c.kind;
        int32_t rc = -5;
        EXPECT_EQ(step([&] { rc = TwvSendPMX(state.get()); }), -1);
        EXPECT_EQ(rc, c.rc);
        Bytes want;
        if (c.kind != TWV_TASK_PRICE) {
            want.i32(0);
            EXPECT_EQ(channel.reads, 0);
        } else {
            want.i32(1).i32(3).i32(1);
            EXPECT_EQ(channel.reads, 2);
        }
        if (c.full) {
            want.s += description("RATES", std::string("\0\1\0", 3), 1, "rates").s;
            /* the column block: R ($2 in 8 bytes), C1 */
            want.i32(2);
            std::string r = "R";
            r.resize(32, '\0');
            std::string c1 = "C1";
            c1.resize(32, '\0');
            const uint8_t charKind = 0, numKind = 1;
            want.text(r).raw(&charKind, 1).i32(2).i32(0).i32(0).i32(0).i32(0).i32(0);
            want.text(c1).raw(&numKind, 1).i32(8).i32(8).i32(0).i32(0).i32(0).i32(0);
            /* the rows with their count, which the grid needs to deal them */
            want.i32(2).i32(0x06000008).i32(0x05000000).i32(0).i32(2);
            for (const auto& [name, value] : {std::pair<std::string, double>{"R1", 1.5}, {"R2", 2.5}}) {
                std::string cell = name;
                cell.resize(8, '\0');
                want.i32(16).text(cell).f64(value);
            }
            want.i32(0);
            /* the rows went once: the table is closed */
            EXPECT_EQ(first()->table.table, nullptr);
        } else if (c.kind == TWV_TASK_PRICE) {
            EXPECT_NE(first()->table.table, nullptr);
        }
        EXPECT_EQ(hexOf(channel.bytes()), hexOf(want.s));
    }
}

}  // namespace
