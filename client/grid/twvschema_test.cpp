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
** NUL, one whose files the nodes keep each node's file name; the grid's
** foreign keys come back in order, each linked to the next.
*/
TEST_F(SchemaTest, ASchemaTheNodesReadSendsItsDescriptionAloneAndTheForeignKeysComeBack) {
    std::string options = "hdfs_path='/data/risk'";
    struct Case {
        const char* what;
        uint8_t hdfs;
        std::string location;   /* the bytes after the int32 length */
        int32_t mode = 0;       /* 1: the nodes keep its files, which go before the location */
    } cases[] = {
        {"a direct table", 0, ""},
        {"an HDFS table", 1, std::string("/data/risk/issuers_t\0", 21)},
        {"a table the nodes keep in files", 0, "", 1},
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
        e.mode = c.mode;
        /* a kept schema's table is not direct: its files stand for its columns and rows */
        if (c.mode == 1) {
            e.table.direct = 0;
            ASSERT_EQ(TwvAllocSchemaFileInfo(state->procPool, 1, &e), 0);
            std::strcpy(e.nodeFiles, "/grid/c0_issuers_schema");
        }
        state->nodesInUse = 1;
        state->schemaInfo = RgrdSchemaInfo{};
        state->schemaInfo.head = state->schemaInfo.tail = &e;
        state->schemaInfo.count = 1;
        std::string name(32, '\0');
        std::memcpy(name.data(), "issuers", 7);
        Bytes sent;
        sent.i32(1).i32(0).text(name).i32(1).i32(0).i32(0).i32(c.mode).i32(0);
        if (c.mode == 1) {
            std::string file(512, '\0');
            std::memcpy(file.data(), "/grid/c0_issuers_schema", 23);
            sent.text(file);
        }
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

/*
** The SCHEMA statement of an UPDATECUBE run: STATIC makes a schema's files
** (mode 2) unless a MANIFEST= table gives them; the same name again takes
** the recorded entry with the new table, dropping any further one of that
** name; a stored schema named STATIC again is marked so; the reserved
** name "_MANIFEST_" needs the MANIFEST= table and adds no schema.
*/
TEST_F(SchemaTest, AnUpdateMakesStaticSchemasAndTakesARecordedNameAgain) {
    struct Case {
        const char* what;
        const char* program;
        bool manifestTable;
        int32_t storedBefore;     /* entries "issuers" of mode 1 recorded before (as a cube's) */
        Ints notes;
        Ints modes;               /* the entries' modes afterwards */
        Ints already;             /* their already-static marks */
        bool manifest;
    } cases[] = {
        {"STATIC", "SCHEMA issuers DATA=work.iss CROSSCLASSVAR InstID STATIC;", false, 0, {}, {2}, {0}, false},
        {"STATIC with a MANIFEST= table", "SCHEMA issuers DATA=work.iss CROSSCLASSVAR InstID STATIC;", true, 0, {}, {0}, {0},
         false},
        {"the same name twice", "SCHEMA issuers DATA=work.iss CROSSCLASSVAR InstID; SCHEMA ISSUERS DATA=work.iss CROSSCLASSVAR Book STATIC;",
         false, 0, {}, {2}, {0}, false},
        {"a stored schema named STATIC again", "SCHEMA issuers DATA=work.iss CROSSCLASSVAR InstID STATIC;", false, 1, {}, {2},
         {1}, false},
        {"two stored entries of the name", "SCHEMA Issuers DATA=work.iss CROSSCLASSVAR InstID STATIC;", false, 2, {903}, {2},
         {1}, false},
        {"the manifest without its table", "SCHEMA _MANIFEST_ DATA=work.iss CROSSCLASSVAR InstID;", false, 0, {899}, {}, {},
         false},
        {"the manifest twice, a stored schema recorded", "SCHEMA _manifest_ DATA=work.iss CROSSCLASSVAR InstID; SCHEMA _MANIFEST_ DATA=work.iss CROSSCLASSVAR InstID;",
         true, 1, {900, 901, 901}, {1}, {0}, true},
    };
    int32_t marker = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        state->taskKind = TWV_TASK_UPDATECUBE;
        state->outputRequests.manifest.ref = c.manifestTable ? reinterpret_cast<QovpTableRef*>(&marker) : nullptr;
        std::vector<TwvSchemaEntry> stored(static_cast<size_t>(c.storedBefore));
        for (TwvSchemaEntry& e : stored) {
            std::strcpy(e.name, "issuers");
            e.mode = 1;
            RgrdSchemaInfo& si = state->schemaInfo;
            (si.tail != nullptr ? static_cast<TwvSchemaEntry*>(si.tail)->next : *reinterpret_cast<TwvSchemaEntry**>(&si.head)) = &e;
            si.tail = &e;
        }
        qovt::clearHostRecords();
        EXPECT_EQ(statements(c.program), -1);
        EXPECT_EQ(notes(), c.notes);
        Ints modes, already;
        for (const TwvSchemaEntry* e : entries()) {
            modes.push_back(e->mode);
            already.push_back(e->alreadyStatic);
        }
        EXPECT_EQ(modes, c.modes);
        EXPECT_EQ(already, c.already);
        EXPECT_EQ(state->schemaInfo.manifest, c.manifest ? 1 : 0);
        if (std::strstr(c.what, "twice") != nullptr && !c.manifest) {
            ASSERT_EQ(entries().size(), 1u);
            EXPECT_EQ(entries()[0]->classIndex, 1) << "the later statement's definition";
        }
        if (c.storedBefore > 0 && !c.manifest) {
            EXPECT_EQ(entries()[0], &stored[0]) << "the first recorded entry is taken again";
        }
        forget();
    }
    state->outputRequests.manifest.ref = nullptr;
    state->taskKind = 0;
}

/*
** The cube update to the point where the descriptor is written again: the
** options, the cross-class variables, the schemas made static (one named
** STATIC again, which sends the file it had), each one's file and size per
** Captain read back into it; a schema of mode 0 or 1 stays out. With
** nothing to update the run ends there with 975/2172; otherwise the
** descriptor is written again, and where that fails the run ends with
** 1012 after 975/2170, 975/433 and 975/43.
*/
/*
** Before an update connects, the schemas it makes static are numbered in
** their order and the in-memory ones handed to the bridge under those
** numbers; a streamed one is numbered but not handed, the others are not
** sent. Another task kind changes nothing.
*/
TEST_F(SchemaTest, AnUpdateNumbersItsStaticSchemasAndHandsTheInMemoryOnesUnderThoseNumbers) {
    TwvSchemaEntry e[5] = {};
    const int32_t modes[5] = {0, 2, 1, 2, 2};
    const uint8_t direct[5] = {1, 1, 1, 0, 1};
    int32_t tables[5] = {};
    for (int32_t i = 0; i < 5; ++i) {
        e[i].mode = modes[i];
        e[i].table.present = 1;
        e[i].table.direct = direct[i];
        e[i].table.table = reinterpret_cast<XoTable*>(&tables[i]); /* never opened: only handed on */
        e[i].table.index = 10 + i;
        std::memcpy(e[i].table.libref, "MEM     ", 8);
        std::strcpy(e[i].table.member, "T");
        if (i + 1 < 5) e[i].next = &e[i + 1];
    }
    state->schemaInfo.head = &e[0];
    state->schemaInfo.tail = &e[4];
    state->taskKind = TWV_TASK_PRICE;
    TwvNumberUpdateSchemas(state.get());
    EXPECT_EQ(e[1].table.index, 11) << "not an update";
    EXPECT_EQ(state->gridClient.inputs[0], nullptr);
    state->taskKind = TWV_TASK_UPDATECUBE;
    TwvNumberUpdateSchemas(state.get());
    const Ints present = {e[0].table.present, e[1].table.present, e[2].table.present, e[3].table.present,
                          e[4].table.present};
    EXPECT_EQ(present, (Ints{0, 1, 0, 1, 1}));
    EXPECT_EQ((Ints{e[1].table.index, e[3].table.index, e[4].table.index}), (Ints{0, 1, 2}));
    std::vector<const void*> handed;
    Ints numbers;
    for (TwvBridgeInputRef* r = state->gridClient.inputs[0]; r != nullptr; r = r->next) {
        handed.push_back(r->table);
        numbers.push_back(*r->number);
    }
    EXPECT_EQ(handed, (std::vector<const void*>{&tables[1], &tables[4]}));
    EXPECT_EQ(numbers, (Ints{0, 2})) << "handed under the numbers the update sends";
    state->gridClient.inputs[0] = nullptr;
    state->schemaInfo = RgrdSchemaInfo{};
}

/*
** Without room for a Captain's file name, a static schema the nodes read
** through the bridge ends the update (the later schemas' numbers would
** move under the members handed over); nothing goes to the grid.
*/
TEST_F(SchemaTest, AnUpdateWithoutRoomForAnInMemorySchemasFilesEndsBeforeTheGridIsAsked) {
    TwvSchemaEntry e{};
    std::strcpy(e.name, "issuers");
    e.mode = 2;
    e.table.present = 1;
    e.table.direct = 1;
    state->schemaInfo.head = state->schemaInfo.tail = &e;
    state->schemaInfo.count = 1;
    QOVPool* pool = state->procPool;
    auto* const real = pool->alloc;
    pool->alloc = [](QOVPool*, uint64_t, uint32_t) -> void* { return nullptr; };
    start("");
    qovt::clearHostRecords();
    const int32_t code = step([&] { TwvUpdateCube(state.get()); });
    pool->alloc = real;
    EXPECT_EQ(code, TWV_RC_RESOURCE);
    EXPECT_EQ(notes(), (Ints{2107, 443}));
    expectPlayed(finish());
    state->schemaInfo = RgrdSchemaInfo{};
}

TEST_F(SchemaTest, AnUpdateSendsTheStaticSchemasAndKeepsEachCaptainsFileOfThem) {
    state->taskKind = TWV_TASK_UPDATECUBE;
    state->options.runType = OSTREL_TASK_UPDATECUBE;
    state->cubeKind = 1;
    char path[] = "/cubes/c1";
    state->cubeDesc.path = path;
    state->cubeDesc.pathLength = 9;
    NameInfo cross[3] = {};
    std::strcpy(cross[0].name, "InstID");
    cross[0].attr[0] = 8;
    std::strcpy(cross[1].name, "Book");
    cross[1].attr[0] = 5;
    std::strcpy(cross[2].name, "Rank");
    cross[2].kind = 1;
    cross[2].attr[0] = 8;
    state->classVars.crossNameInfo = cross;
    const std::string options = optionsScript();   /* one Captain */
    WriteRecorder rec;
    state->gridChannel = &rec.rec;
    Bytes crossBytes;
    crossBytes.i32(3);
    TwvGridWriteNameInfo(state.get(), cross, 3);
    state->gridChannel = nullptr;
    crossBytes.text(rec.bytes());

    struct Case {
        const char* what;
        bool data;                /* the schemas made static have their tables */
        int32_t code;
        Ints notes;
    } cases[] = {
        /* no descriptor is open: its environment cannot be read (279, 432), so nothing is written again */
        {"two schemas to update, the descriptor not written", true, TWV_RC_IO, {279, 432, 2170, 433, 43}},
        {"nothing to update", false, -1, {2172}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwvSchemaEntry e[4] = {};
        const char* names[4] = {"issuers", "plain", "sectors", "kept"};
        const int32_t modes[4] = {2, 0, 2, 1};
        for (int32_t i = 0; i < 4; ++i) {
            std::strcpy(e[i].name, names[i]);
            e[i].classIndex = i % 3;
            e[i].mode = modes[i];
            e[i].table.present = c.data || modes[i] != 2 ? 1 : 0;
            e[i].table.direct = 1;
            e[i].table.index = i;
            if (i + 1 < 4) e[i].next = &e[i + 1];
        }
        /* "sectors" was stored before: its file stays named as it was */
        e[2].alreadyStatic = 1;
        ASSERT_EQ(TwvAllocSchemaFileInfo(state->procPool, 1, &e[2]), 0);
        std::strcpy(e[2].nodeFiles, "/grid/old_sectors");
        state->schemaInfo = RgrdSchemaInfo{};
        state->schemaInfo.head = &e[0];
        state->schemaInfo.tail = &e[3];
        state->schemaInfo.count = 4;

        std::string script = options + "read bytes " + std::to_string(crossBytes.s.size()) + " " + hexOf(crossBytes.s) + "\n";
        auto name32 = [](const char* n) {
            std::string t(32, '\0');
            std::memcpy(t.data(), n, std::strlen(n));
            return t;
        };
        Bytes info;
        if (c.data) {
            info.i32(2).i32(0);
            info.text(name32("issuers")).i32(0).i32(0).i32(0).i32(2).i32(0).i32(0);
            std::string old(512, '\0');
            std::memcpy(old.data(), "/grid/old_sectors", 17);
            info.text(name32("sectors")).i32(2).i32(0).i32(1).i32(2).i32(1).text(old).i32(0);
        } else {
            info.i32(0);
        }
        script += "read bytes " + std::to_string(info.s.size()) + " " + hexOf(info.s) + "\n";
        if (c.data) {
            script += "write i32 0\n";
            for (const char* f : {"/grid/c1_C000000_issuers_schema", "/grid/old_sectors"})
                script += std::string("write text \"") + f + "\" \"\\0\"*" + std::to_string(512 - std::strlen(f)) +
                          "\nwrite i64 " + std::to_string(std::strlen(f) * 10) + "\n";
        }
        start(script);
        qovt::clearHostRecords();
        int32_t index[2] = {1, 0};   /* the one Captain and the General, as the connection maps them */
        state->gridClient.machineIndex = index;
        EXPECT_EQ(step([&] { TwvUpdateCube(state.get()); }), c.code);
        state->gridClient.machineIndex = nullptr;
        expectPlayed(finish());
        EXPECT_EQ(notes(), c.notes);
        if (c.data) {
            EXPECT_EQ(argsOf(2170), "/cubes/c1");
            EXPECT_EQ(e[0].mode, 1) << "stored on the nodes now";
            ASSERT_EQ(e[0].nodeFileCount, 1);
            EXPECT_STREQ(e[0].nodeFiles, "/grid/c1_C000000_issuers_schema");
            EXPECT_EQ(e[0].nodeValues[0], 310);
            EXPECT_EQ(e[2].mode, 1);
            EXPECT_STREQ(e[2].nodeFiles, "/grid/old_sectors");
            EXPECT_EQ(e[2].nodeValues[0], 170);
        } else {
            EXPECT_EQ(argsOf(2172), "/cubes/c1");
            EXPECT_EQ(e[0].mode, 0) << "a schema without its table is not made static";
        }
        EXPECT_EQ(e[1].mode, 0);
        EXPECT_EQ(e[3].mode, 1);
        state->schemaInfo = RgrdSchemaInfo{};
    }
    state->classVars.crossNameInfo = nullptr;
    state->cubeDesc.path = nullptr;
    state->taskKind = 0;
}

}  // namespace
