/*
** Tests of the run's schemas: the SCHEMA statement's entries and its
** refusals, the description stream of a schema the nodes read (direct or
** in HDFS) with the grid's foreign keys read back, the key row of the
** cross-class variables and the foreign keys, and the foreign keys
** SCHEMAVARS= selects.
*/
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "client/front/morvane.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvschema.h"
#include "testlib/frontfixture.h"
#include "worktable.h"

namespace {

using Ints = std::vector<int32_t>;

class SchemaTest : public FrontTest {
protected:
    TwvCrossClassVar instId{6, 0, 8, "InstID", nullptr, 2, {}};
    TwvCrossClassVar book{4, 0, 5, "Book", nullptr, 2, {}};
    TwvCrossClassVar rank{4, 0, 8, "Rank", nullptr, 1, {}};
    TwvCrossClassVar* cross[3] = {&instId, &book, &rank};
    std::vector<TwvForeignKey> keys;

    void SetUp() override {
        FrontTest::SetUp();
        state->classVars.crossVars = cross;
        state->classVars.crossCount = 3;
        state->crossClassDefined = 1;
        writeWorkTable("iss", {{"InstID", 8}, {"Issuer", 10}}, {{"A", "Acme"}, {"B", "Bolt"}});
    }
    void TearDown() override {
        forget();
        FrontTest::TearDown();
    }
    /* No schema recorded: the entries' tables closed and the list emptied. */
    void forget() {
        for (auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next)
            TwvCloseInputDataset(&e->table);
        state->schemaInfo = RgrdSchemaInfo{};
    }
    /* The statements of program, each handed to the SCHEMA handler in one step: its exit code, -1 when it returned. */
    int32_t statements(const std::string& program) {
        std::vector<QovpStmtNode*> nodes = parse("TASK=PRICE; " + program);
        return step([&] {
            for (size_t i = 1; i < nodes.size(); ++i) TwvSchemaStmt(state.get(), nodes[i]);
        });
    }
    std::vector<TwvSchemaEntry*> entries() const {
        std::vector<TwvSchemaEntry*> out;
        for (auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next) out.push_back(e);
        return out;
    }
    /* The grid's foreign keys: Issuer (character, 10) numbered 7, then Rating (numeric) numbered 9. */
    void foreignKeys() {
        keys.assign(2, TwvForeignKey{});
        std::strcpy(keys[0].info.name, "Issuer");
        keys[0].info.attr[0] = 10;
        keys[0].number = 7;
        keys[0].next = &keys[1];
        std::strcpy(keys[1].info.name, "Rating");
        keys[1].info.kind = 1;
        keys[1].info.attr[0] = 8;
        keys[1].number = 9;
        state->schemaInfo.foreignKeys = keys.data();
        state->schemaInfo.foreignKeyCount = 2;
    }
};

TEST_F(SchemaTest, TheStatementKeepsEachNamedTableOnceAndRefusesWhatItLacks) {
    struct Case {
        const char* program;
        int32_t code;
        Ints notes;
        int32_t schemas;
    } cases[] = {
        {"SCHEMA issuers DATA=work.iss CROSSCLASSVAR InstID;", -1, {}, 1},
        {"SCHEMA issuers DATA=work.iss CROSSCLASSVAR InstID; SCHEMA ISSUERS DATA=work.iss CROSSCLASSVAR Book;", -1,
         {816}, 1},
        {"SCHEMA issuers DATA=work.iss CROSSCLASSVAR InstID STATIC;", -1, {904}, 1},
        {"SCHEMA _manifest_ DATA=work.iss CROSSCLASSVAR InstID;", -1, {902}, 0},
        {"SCHEMA issuers DATA=work.iss CROSSCLASSVAR Desk;", TWV_RC_INVALID, {819}, 0},
    };
    for (const Case& c : cases) {
        forget();
        EXPECT_EQ(statements(c.program), c.code) << c.program;
        EXPECT_EQ(notes(), c.notes) << c.program;
        EXPECT_EQ(static_cast<int32_t>(entries().size()), c.schemas) << c.program;
        EXPECT_EQ(state->schemaInfo.count, c.schemas) << c.program;
    }
    forget();
    ASSERT_EQ(statements("SCHEMA issuers DATA=work.iss CROSSCLASSVAR Book; SCHEMA others DATA=work.iss CROSSCLASSVAR rank;"),
              -1);
    const std::vector<TwvSchemaEntry*> e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_STREQ(e[0]->name, "issuers");
    EXPECT_EQ(e[0]->classIndex, 1);
    EXPECT_EQ(e[1]->classIndex, 2) << "the class variable is found whatever its case";
    EXPECT_EQ(e[0]->table.index, 0);
    EXPECT_EQ(e[1]->table.index, 1);
    EXPECT_EQ(e[1]->mode, 0);
    EXPECT_EQ(e[0]->cube, 0);
    EXPECT_EQ(argsOf(819), "<none>");

    /* a run without cross-class variables takes no schema */
    forget();
    state->classVars.crossCount = 0;
    EXPECT_EQ(statements("SCHEMA issuers DATA=work.iss CROSSCLASSVAR InstID;"), TWV_RC_INVALID);
    EXPECT_EQ(notes(), Ints{818});
}

/*
** A schema the nodes read themselves sends its description without
** columns: a direct table no location, an HDFS table its path with the
** NUL; the grid's foreign keys come back in order, each linked to the next.
*/
TEST_F(SchemaTest, ASchemaTheNodesReadSendsItsDescriptionAloneAndTheForeignKeysComeBack) {
    std::string options = "hdfs_path='/data/risk'";
    struct Case {
        const char* what;
        uint8_t hdfs;
        std::string location;   /* the bytes after the int32 length */
    } cases[] = {
        {"a direct table", 0, ""},
        {"an HDFS table", 1, std::string("/data/risk/issuers_t\0", 21)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwvSchemaEntry e{};
        std::strcpy(e.name, "issuers");
        e.classIndex = 1;
        e.table.present = 1;
        e.table.direct = 1;
        e.table.hdfs = c.hdfs;
        e.table.options = options.data();
        std::strcpy(e.table.member, "Issuers_T");
        state->schemaInfo = RgrdSchemaInfo{};
        state->schemaInfo.head = state->schemaInfo.tail = &e;
        state->schemaInfo.count = 1;
        std::string name(32, '\0');
        std::memcpy(name.data(), "issuers", 7);
        Bytes sent;
        sent.i32(1).i32(0).text(name).i32(1).i32(0).i32(0).i32(0).i32(0);
        sent.i32(static_cast<int32_t>(c.location.size())).text(c.location);
        std::string script = "read bytes " + std::to_string(sent.s.size()) + " " + hexOf(sent.s) + "\nwrite i32 2\n";
        for (const auto& [key, kind, width, number] :
             {std::tuple<const char*, int, int, int>{"Issuer", 0, 10, 7}, {"Rating", 1, 8, 9}}) {
            std::string n(32, '\0');
            std::memcpy(n.data(), key, std::strlen(key));
            script += "write i32 1\nwrite i32 " + std::to_string(number) + "\nwrite bytes 32 " + hexOf(n) +
                      "\nwrite bytes 1 0" + std::to_string(kind) + "\nwrite i32 " + std::to_string(width) +
                      "\nwrite i32 0\nwrite i32 0\nwrite i32 0\nwrite i32 0\nwrite i32 0\n";
        }
        start(script);
        int32_t rc = -7;
        EXPECT_EQ(step([&] { rc = TwvSchemaSendInfo(state.get()); }), -1);
        EXPECT_EQ(rc, 0);
        expectPlayed(finish());
        ASSERT_EQ(state->schemaInfo.foreignKeyCount, 2);
        const auto* k = static_cast<const TwvForeignKey*>(state->schemaInfo.foreignKeys);
        EXPECT_STREQ(k[0].info.name, "Issuer");
        EXPECT_EQ(k[0].number, 7);
        EXPECT_EQ(k[0].first, 1);
        EXPECT_EQ(k[0].next, &k[1]);
        EXPECT_EQ(k[1].info.kind, 1);
        EXPECT_EQ(k[1].next, nullptr);
        EXPECT_EQ(TwvFindForeignKey(state.get(), "RATING", 6), &k[1].info);
        EXPECT_EQ(TwvFindForeignKey(state.get(), "Ratin", 5), nullptr);
        state->schemaInfo = RgrdSchemaInfo{};
    }
}

/* The key row: the cross-class variables, then the foreign keys; characters take their width rounded up to 8. */
TEST_F(SchemaTest, TheKeyRowHoldsTheCrossClassVariablesThenTheForeignKeys) {
    foreignKeys();
    ASSERT_EQ(TwvSchemaFinalizeKeys(state.get()), QOV_OK);
    const RgrdClassVars& cv = state->classVars;
    ASSERT_EQ(cv.keyCount, 5);
    struct Want {
        const char* name;
        int32_t offset;
    } want[] = {{"InstID", 0}, {"Book", 8}, {"Rank", 16}, {"Issuer", 24}, {"Rating", 40}};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(cv.keyNameInfo[i].name, want[i].name);
        EXPECT_EQ(cv.keyNameInfo[i].attr[1], want[i].offset) << want[i].name;
    }
    EXPECT_EQ(state->schemaInfo.keyRowSize, 48) << "a character key of width 10 takes 16 bytes";
    ASSERT_NE(state->schemaInfo.keyRow, nullptr);
}

TEST_F(SchemaTest, SchemaVarsSelectTheForeignKeysByNameOrAllOrNone) {
    struct Case {
        std::vector<const char*> names;
        Ints sent;
        Ints notes;
    } cases[] = {
        {{"_ALL_"}, {-1}, {}},
        {{"_all_", "Issuer"}, {-1}, {}},
        {{"Issuer", "_NONE_"}, {-2}, {}},
        {{"nosuch", "Rating", "issuer", "ISSUER"}, {2, 7, 9}, {3006}},
        {{}, {0}, {}},
    };
    for (const Case& c : cases) {
        foreignKeys();
        state->schemaInfo.schemaVars = const_cast<char**>(c.names.data());
        state->schemaInfo.schemaVarCount = static_cast<int32_t>(c.names.size());
        WriteRecorder rec;
        state->gridChannel = &rec.rec;
        EXPECT_EQ(step([&] { EXPECT_EQ(TwvSchemaSendProcVars(state.get()), 0); }), -1);
        state->gridChannel = nullptr;
        Bytes want;
        for (int32_t v : c.sent) want.i32(v);
        EXPECT_EQ(hexOf(rec.bytes()), hexOf(want.s)) << c.sent[0];
        EXPECT_EQ(notes(), c.notes) << c.sent[0];
        if (!c.notes.empty()) {
            EXPECT_EQ(argsOf(3006), "6 nosuch");
        }
    }
    state->schemaInfo.schemaVars = nullptr;
    state->schemaInfo.schemaVarCount = 0;
}

}  // namespace
