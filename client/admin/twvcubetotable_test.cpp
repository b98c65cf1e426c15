/*
** Tests of cube to table: the record layouts by cube kind and record kind
** as the registered table lists them, the output-variable selection of old
** and new cubes, the generated code, a column table name taken, the table
** names refused at the statement and the runs refused at the end.
*/
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/admin/twvadmin.h"
#include "client/admin/twvcubetotable.h"
#include "client/front/morvane.h"
#include "client/front/twvrecords.h"
#include "client/tables/tabletest.h"
#include "testlib/frontfixture.h"

namespace {

/* A variable of the test cube: name, numeric, length, output type word. */
struct Var {
    // Class, output and position variables are all described with this one record, but each setter
    // uses a part of it: setOutVars takes only name and type, while setClassVars and
    // setPositionVars take name, numeric and length.
    std::string name;
    bool numeric;
    int32_t length;
    uint32_t type;
};

// Fixture that fills the run's state by hand, with no stored cube behind it. The state borrows
// pointers into the vectors below, so each setter rebuilds its vectors and then stores the new
// pointers and counts together. A test calls take() to queue a request on the state's list and
// runRequests() to work the list off, then reads the result back through layout(), registered() or
// workHas().
class CubeTableTest : public FrontTest {
  protected:
    std::string cubePath = "store/bonds";
    std::string hdfs;
    // Only its address is used: a non-null store stands for an open descriptor, and a null one for
    // a closed one.
    int sentinel = 0;
    std::vector<TwvCubeMachine> nodes;
    std::vector<TwvCrossClassVar> classRecords;
    std::vector<TwvCrossClassVar*> classVars;
    // A deque, because adding at its end leaves the earlier strings where they are. In a vector,
    // growth would move them, and the pointers already held by class and output records would
    // dangle.
    std::deque<std::string> outNames; /* stable texts the records point at */
    std::vector<char*> outStrings;
    std::vector<int32_t> outLengths;
    std::vector<uint32_t> outTypes;
    std::vector<NameInfo> posInfo;
    // Linked into the state only by the portfolio case; reset() takes it out again.
    TwvResultSet resultSet{};

    // Both test libraries point at a new directory inside WORK, so what a run registers lands on
    // the local disk. The directory must not be there yet, since mkdir fails on an existing one.
    // The request list is made here as well, because a statement without a list is ignored.
    void SetUp() override {
        FrontTest::SetUp();
        XoLibInfo work{};
        std::memcpy(work.libref, "WORK    ", 8);
        ASSERT_EQ(xhlinf2(&work), XO_OK);
        hdfs = std::string(work.path, static_cast<size_t>(work.pathLen)) + "/hdfs";
        ASSERT_EQ(mkdir(hdfs.c_str(), 0700), 0);
        // Librefs are passed blank-padded to eight characters. HDLIB678 fills all eight and serves
        // as the longest library name a statement accepts.
        for (const char* lib : {"HDLIB   ", "HDLIB678"})
            ASSERT_EQ(xhlasn2(lib, "HADOOP  ", hdfs.data(), static_cast<int32_t>(hdfs.size()), 0, nullptr), XO_OK);
        state->runOptions.cubeTables = TwvNewCubeTableList(state.get());
        state->taskKind = TWV_TASK_QUERY;
        state->stmtTexts.cubeName = cubePath.data();
        state->cubeDescStore.store = &sentinel; /* the run's descriptor is open; nothing reads it here */
        state->cubeKind = 1;
        // Format of a new cube. reset() does not restore it, so a test that changes it has to set
        // it for each of its own cases.
        state->gridClient.items.cube.formatNumber = 113;
        reset();
    }
    void TearDown() override {
        // The state does not own what these members point at, so the pointers go before the base
        // class takes the state down.
        state->cubeDescStore.store = nullptr;
        state->gridClient.cubeMachines = nullptr;
        state->gridClient.cubeMachineCount = 0;
        state->classVars = RgrdClassVars{};
        state->outVars = TwvOutVarSet{};
        state->gridClient.positions.pos = TwvPosVarSet{};
        state->resultsCube.resultSet = nullptr;
        FrontTest::TearDown();
    }
    /* The plain price cube of a QUERY run that SetUp makes. */
    void reset() {
        // Undoes what the arrange steps of the table-driven tests change, so that no case depends
        // on the one before. The request list, cube name, format number, debug flag and encoding
        // are left as they are.
        state->taskKind = TWV_TASK_QUERY;
        state->cubeDescStore.store = &sentinel;
        state->cubeKind = 1;
        state->options.baseCell = 0;
        state->options.runFlags = 0;
        state->gridClient.items.joinKind = 0;
        state->resultsCube.resultSet = nullptr;
        state->gridClient.positions.pos = TwvPosVarSet{};
        setRoot("/hdfs/cubes/bonds_4711");
        // The three-byte Ccy after an eight-byte Rating ends at 11, off an eight-byte boundary,
        // which makes any padding before the next double visible in the layout.
        setClassVars({{"Rating", true, 8, 0}, {"Ccy", false, 3, 0}});
        setOutVars({{"Value", true, 8, 0x8000}, {"PL", true, 8, 0x8000000}});
    }
    /* Two workers and a root node whose stored path is path. */
    void setRoot(const char* path) {
        // Records run from node 0 to nodeCount, one per sub-cube: with nodeCount 2 and one
        // sub-cube that makes 3 records, and the root is the last, index 2. The three counts below
        // have to agree with this.
        nodes.assign(3, TwvCubeMachine{});
        std::snprintf(nodes[2].hdfsInitial, sizeof nodes[2].hdfsInitial, "%s", path);
        state->gridClient.cubeMachines = nodes.data();
        state->gridClient.cubeMachineCount = 3;
        state->gridClient.subCubeCount = 1;
        state->cubeDesc.nodeCount = 2;
    }
    // Expects name, kind and length of each class variable; the kind is 1 for numeric and 2 for
    // character.
    void setClassVars(const std::vector<Var>& vars) {
        classRecords.clear();
        classVars.clear();
        for (const Var& v : vars) {
            outNames.push_back(v.name);
            TwvCrossClassVar c{};
            c.name = outNames.back().c_str();
            c.nameLength = static_cast<int16_t>(v.name.size());
            c.length = v.length;
            c.kind = v.numeric ? 1 : 2;
            classRecords.push_back(c);
        }
        // The addresses are taken in a second pass, once classRecords has stopped growing. Taken
        // inside the first loop, they would go stale when push_back reallocates.
        for (TwvCrossClassVar& c : classRecords) classVars.push_back(&c);
        state->classVars.crossVars = classVars.data();
        state->classVars.crossCount = static_cast<int32_t>(classVars.size());
    }
    // Fills three parallel arrays, where entry i of each belongs to the same variable. An empty
    // list gives a count of 0, which is how the case without output variables is made.
    void setOutVars(const std::vector<Var>& vars) {
        outStrings.clear();
        outLengths.clear();
        outTypes.clear();
        for (const Var& v : vars) {
            outNames.push_back(v.name);
            outStrings.push_back(outNames.back().data());
            outLengths.push_back(static_cast<int32_t>(v.name.size()));
            outTypes.push_back(v.type);
        }
        state->outVars.outVarCount = static_cast<int32_t>(vars.size());
        state->outVars.outVarStrings = outStrings.data();
        state->outVars.outVarLengths = outLengths.data();
        state->outVars.outVarTypes = outTypes.data();
    }
    void setPositionVars(const std::vector<Var>& vars) {
        // assign() clears every record, so only name, kind and length are given here. The offsets
        // 0 and 16 expected of the position layout therefore have to be worked out by the run
        // itself.
        posInfo.assign(vars.size(), NameInfo{});
        for (size_t i = 0; i < vars.size(); ++i) {
            std::snprintf(posInfo[i].name, sizeof posInfo[i].name, "%s", vars[i].name.c_str());
            posInfo[i].kind = vars[i].numeric ? 1 : 2;
            posInfo[i].attr[0] = vars[i].length;
        }
        state->gridClient.positions.pos.info = posInfo.data();
        state->gridClient.positions.pos.count = static_cast<int32_t>(vars.size());
    }
    /* Take "CUBETOTABLE <options>;" as a step: its exit code, -1 when it returned. */
    int32_t take(const std::string& options) {
        // The TASK statement comes first only to make the text a whole step; the handler is given
        // the last node, which is the CUBETOTABLE statement.
        const std::vector<QovpStmtNode*> n = parse("TASK=QUERY; CUBETOTABLE " + options + ";");
        // -2 marks a text that did not parse into both statements, so it cannot be mistaken for
        // -1, the value for a handler that returned.
        if (n.size() < 2) return -2;
        return step([&] { TwvHandleCubeToTableStmt(state.get(), n.back()); });
    }
    int32_t runRequests() {
        return step([&] { TwvRunCubeToTable(state.get()); });
    }
    /* The KEY/VALUE rows of the registered member, trimmed. */
    std::vector<std::pair<std::string, std::string>> registered(const char* member) {
        // Reads the member through the library, as a user of it would. A member that cannot be
        // opened gives an empty list, which the refusal tests take as proof that nothing was
        // registered.
        XoOpenBlock b = xoDataOpenBlock("HDLIB   ", 8, member, std::strlen(member), XO_MODE_READ);
        XoTable* t = nullptr;
        std::vector<std::pair<std::string, std::string>> out;
        if (xoopen(&t, &b) != XO_OK || t == nullptr) return out;
        const uint8_t* first = nullptr;
        int64_t n = 0, stride = 0;
        auto trim = [](const uint8_t* p, size_t len) {
            std::string s(reinterpret_cast<const char*>(p), len);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
        // Each call hands over a run of n rows that lie stride bytes apart. A row holds the key in
        // bytes 0 to 15 and the value in the 512 bytes from 16 on, both blank-padded. Rows are
        // addressed by the stride and not by 528, the sum of the two widths.
        while (xybyrun(t, 100, &first, &n, &stride) == XO_OK)
            for (int64_t i = 0; i < n; ++i)
                out.emplace_back(trim(first + i * stride, 16), trim(first + i * stride + 16, 512));
        xoclose(t, 0);
        return out;
    }
    /* The FIELD rows and the record length of a registered member. */
    std::pair<std::vector<std::string>, std::string> layout(const char* member) {
        std::pair<std::vector<std::string>, std::string> out{{}, "<none>"};
        for (const auto& [k, v] : registered(member)) {
            if (k == "FIELD") out.first.push_back(v);
            if (k == "RECORD_LENGTH") out.second = v;
        }
        return out;
    }
    // An open is the test for existence; the table is closed again at once so that it does not
    // stay in use for later steps.
    bool workHas(const char* member) {
        XoOpenBlock b = xoDataOpenBlock("WORK", 4, member, std::strlen(member), XO_MODE_READ);
        XoTable* t = nullptr;
        if (xoopen(&t, &b) != XO_OK || t == nullptr) return false;
        xoclose(t, 0);
        return true;
    }
};

// Each case registers one member and compares the whole field list and record length, so a field
// that is missing, added, moved or shifted fails it.
TEST_F(CubeTableTest, EachCubeAndRecordKindRegistersItsRecordLayout) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* content;
        std::vector<std::string> fields;
        const char* length;
    };
    // Offsets of values and positions are rounded up to eight for a double: Rating 0 to 7, Ccy 8
    // to 10, then StateNumber at 16, and Value and PL at 40 and 48 give a length of 56. Base cells
    // put five doubles between, so Value moves to 80 and the length to 96. Without output
    // variables the state fields go as well, and the record ends unpadded at 11.
    const std::vector<Case> cases = {
        {"price values",
         [] {},
         "",
         {"Rating double 0 8", "Ccy char(3) 8 3", "StateNumber double 16 8", "SimulationTime double 24 8",
          "SimulationReplication double 32 8", "Value double 40 8", "PL double 48 8"},
         "56"},
        {"price values of base cells",
         [this] { state->options.baseCell = 1; },
         "",
         {"Rating double 0 8", "Ccy char(3) 8 3", "StateNumber double 16 8", "SimulationTime double 24 8",
          "SimulationReplication double 32 8", "Minimum double 40 8", "Maximum double 48 8", "SumOfSquares double 56 8",
          "NumberOfInstruments double 64 8", "NumberOfMtmMissing double 72 8", "Value double 80 8", "PL double 88 8"},
         "96"},
        {"price values without output variables",
         [this] { setOutVars({}); },
         "",
         {"Rating double 0 8", "Ccy char(3) 8 3"},
         "11"},
        {"portfolio scenario results",
         [this] {
             // Portfolio values need all three: cube kind 2, a STRESS task and a result set. The
             // last test shows the request dropped when the task or the result set is lacking.
             state->cubeKind = 2;
             state->taskKind = TWV_TASK_STRESS;
             std::strcpy(resultSet.name, "DAILY");
             state->resultsCube.resultSet = &resultSet;
             // Scenario records are packed without padding: three names of 32 take 96 bytes, a Ccy
             // of 5 ends at 101, and HorizonNumber starts right there. Five doubles from 101 give
             // the length 141.
             setClassVars({{"Ccy", false, 5, 0}});
         },
         "",
         {"ResultSetName char(32) 0 32", "ScenarioName char(32) 32 32", "ScenarioVersion char(32) 64 32",
          "Ccy char(5) 96 5", "HorizonNumber double 101 8", "SimulationTime double 109 8", "StateNumber double 117 8",
          "Value double 125 8", "PL double 133 8"},
         "141"},
        {"price positions",
         [this] {
             // Positions need this flag as well as position variables; either one alone drops the
             // request with note 3012.
             state->options.runFlags |= 0x8000u;
             // InstID ends at 12, so Quantity is moved up to 16 and the record is 24 long.
             setPositionVars({{"InstID", false, 12, 0}, {"Quantity", true, 8, 0}});
         },
         "CONTENT=POSITIONS",
         {"InstID char(12) 0 12", "Quantity double 16 8"},
         "24"},
    };
    // Numbers the members cube0, cube1 and so on, since a name already registered is refused
    // without REPLACE.
    int32_t k = 0;
    for (const Case& c : cases) {
        reset();
        c.arrange();
        const std::string member = "cube" + std::to_string(k++);
        ASSERT_EQ(take("TABLE=HDLIB." + member + " " + c.content), -1) << c.what;
        ASSERT_EQ(runRequests(), -1) << c.what;
        const auto got = layout(member.c_str());
        EXPECT_EQ(got.first, c.fields) << c.what;
        EXPECT_EQ(got.second, c.length) << c.what;
    }
}

// The same five output variables are run through cubes of different formats. The expected lists
// hold two of them, so the test covers which are left out as well as the name and place of the
// returned value.
TEST_F(CubeTableTest, OldCubesPutTheReturnedValueLastAndNewOnesLeaveOutBaseCaseVariables) {
    struct Case {
        int32_t version;
        uint32_t valueType;
        std::vector<std::string> fields;
    };
    // With format 50, a _VALUE_ that has bit 0x4000000 becomes ReturnedValue and moves behind PL,
    // to offset 48; without the bit it keeps its name and place. Format 113 renames it but leaves
    // it first, at 40. Format 0, which a join gives a cube whose node files differ in version,
    // behaves like a new one, even without the bit.
    const Case cases[] = {
        {50, 0x8000 | 0x4000000, {"PL double 40 8", "ReturnedValue double 48 8"}},
        {50, 0x8000, {"_VALUE_ double 40 8", "PL double 48 8"}},
        {113, 0x8000 | 0x4000000, {"ReturnedValue double 40 8", "PL double 48 8"}},
        {0, 0x8000, {"ReturnedValue double 40 8", "PL double 48 8"}},
    };
    for (const Case& c : cases) {
        state->gridClient.items.cube.formatNumber = c.version;
        // Base, Hidden and Missing must not reach the layout. Missing is left out for its bit
        // 0x1000 in format 113, and in formats 50 and 0 for having no bits set at all.
        setOutVars({{"_VALUE_", true, 8, c.valueType},
                    {"PL", true, 8, 0x8000},
                    {"Base", true, 8, 0x8000 | 0x20000},
                    {"Hidden", true, 8, 0x8000 | 0x10000000},
                    {"Missing", true, 8, c.version >= 69 ? 0x8000u | 0x1000u : 0u}});
        // Format 50 occurs twice and so writes member v50 twice; REPLACE lets the second run
        // through.
        ASSERT_EQ(take("TABLE=HDLIB.v" + std::to_string(c.version) + " REPLACE"), -1);
        ASSERT_EQ(runRequests(), -1);
        std::vector<std::string> fields = layout(("v" + std::to_string(c.version)).c_str()).first;
        // Guards the erase below, which would run past the end of a shorter list.
        ASSERT_GE(fields.size(), 5u) << c.version;
        // Drops Rating, Ccy and the three state fields, which the layout test covers; the output
        // variables that remain start at offset 40.
        fields.erase(fields.begin(), fields.begin() + 5);
        EXPECT_EQ(fields, c.fields) << c.version << " " << c.valueType;
    }
}

// Calls the code generator directly with a request filled by hand. No statement is parsed and no
// table opened, so the text depends only on the request, the debug flag, the name encoding and the
// reader setting.
TEST_F(CubeTableTest, TheGeneratedCodeRegistersTheDataFileAndDropsTheColumnTable) {
    TwvCubeTableReq req{};
    std::strcpy(req.library, "HDLIB");
    std::strcpy(req.table, "prices");
    std::strcpy(req.columnsName, "WORK.TWVCR1");
    std::strcpy(req.dataFile, "bonds_4711");
    // The running offset after the last field is the record length, and comes out as
    // record_length=56.
    req.offset = 56;
    char code[4096];
    QOVLangService* ls = Exported_QOVHandle->languageService;
    ASSERT_NE(ls, nullptr);
    const int32_t utf8 = ls->encodingByName(ls, "UTF-8");
    ASSERT_GE(utf8, 0);
    struct Case {
        int32_t flags, kind, debug, encoding;
        const char* drop;
        const char* reader;
        const char* debugArg;
        const char* encodingName;
    };
    // Flag 1 adds the drop of the target ahead of the registration. The reader follows the record
    // kind, except that flag 2 picks the base-cell reader for values. The encoding -7 has no name
    // to give, so the code falls back to utf8 and note 962 is logged.
    const Case cases[] = {
        {1, 0, 1, utf8, "drop table HDLIB.prices; \n", "tavrel.hdmd.PriceRecordReader", ", debug=1 ", "UTF-"},
        {0, 1, 0, utf8, "", "tavrel.hdmd.PositionRecordReader", "", "UTF-"},
        {2, 0, 0, utf8, "", "tavrel.hdmd.BaseCellRecordReader", "", "UTF-"},
        {0, 2, 0, -7, "", "tavrel.hdmd.ScenarioResultReader", "", "utf8"},
    };
    for (const Case& c : cases) {
        req.flags = c.flags;
        req.recordKind = c.kind;
        state->debugFlag = c.debug;
        state->options.nameEncoding = c.encoding;
        // Clears the notes of the case before, so that the check at the end of the loop sees this
        // case's alone.
        qovt::clearHostRecords();
        const int32_t n = twvCubeTableCode(state.get(), &req, code, sizeof code);
        ASSERT_GT(n, 0);
        // The order matters as much as the words: the old target goes before the registration that
        // reuses its name, and the column table only after the registration that reads it.
        const std::string want = std::string("%tavrel; %set twv_rc=0; \n") + c.drop +
                                 "%twv_hdmd_register(byte_order=LITTLEENDIAN, column_data=WORK.TWVCR1, "
                                 "data_file=bonds_4711.yxurdat, encoding=" +
                                 c.encodingName + ", file_format=BINARY, file_type=CUSTOM, input_class=" + c.reader +
                                 ", name=HDLIB.prices, rcvarname=twv_rc, record_length=56 " + c.debugArg +
                                 ");\ndrop table WORK.TWVCR1; \n";
        EXPECT_EQ(std::string(code, static_cast<size_t>(n)), want);
        EXPECT_EQ(notes(), c.encoding == utf8 ? std::vector<int32_t>{} : std::vector<int32_t>{962});
    }
    /* the installation names its own reader class; a setting that is not a class name is not taken */
    for (const char* setting : {"org.example.Prices", "a;b"}) {
        QOVHandle* h = Exported_QOVHandle;
        std::wstring w(setting, setting + std::strlen(setting));
        // The two lengths count differently: the name's 26 is in characters, the value's is in
        // bytes, hence the factor sizeof(QOVChar).
        ASSERT_EQ(h->qovNameValueSet(h, L"OSENV.TAVREL_READER_PRICES", 26, QOV_NV_SET, QOV_NV_TEXT, w.c_str(),
                                     static_cast<int64_t>(w.size() * sizeof(QOVChar)), nullptr, nullptr),
                  QOV_OK);
        // Plain values, record kind 0 without flags, are what the PRICES setting applies to; the
        // built-in class for them is PriceRecordReader.
        req.flags = 0;
        req.recordKind = 0;
        const int32_t n = twvCubeTableCode(state.get(), &req, code, sizeof code);
        // The closing comma is part of the searched text, so a class name that merely begins with
        // the expected one does not pass.
        const std::string reader = std::string("input_class=") +
                                   (std::strcmp(setting, "a;b") == 0 ? "tavrel.hdmd.PriceRecordReader" : setting) + ",";
        EXPECT_NE(std::string(code, static_cast<size_t>(n)).find(reader), std::string::npos) << setting;
    }
    /* a code that does not fit its buffer is not cut */
    EXPECT_EQ(twvCubeTableCode(state.get(), &req, code, 64), -1);
}

TEST_F(CubeTableTest, ATakenColumnTableNameMovesOnToTheNext) {
    // Takes TWVCR0, the first name a run tries for its column table, with a one-variable table of
    // the test's own. The run then has to go on to TWVCR1 without writing over this one.
    XoOpenBlock b = xoDataOpenBlock("WORK", 4, "TWVCR0", 6, XO_MODE_OUTPUT);
    XoTable* t = nullptr;
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    XoVarList* l = nullptr;
    ASSERT_EQ(xvputi(t, 1, 32, &l), XO_OK);
    XoVarDesc d;
    xvnamei(&d);
    d.name = "mine";
    d.nameLen = 4;
    d.type = XO_NUMERIC;
    d.length = 8;
    ASSERT_EQ(xvputd(l, &d, 0, nullptr, 0, 0, 0), XO_OK);
    ASSERT_EQ(xvpute(l), XO_OK);
    xvputt(l);
    ASSERT_EQ(xoclose(t, 0), XO_OK);

    ASSERT_EQ(take("TABLE=HDLIB.cube"), -1);
    ASSERT_EQ(runRequests(), -1);
    // Shows that the run did register its layout. Without it, the absence of TWVCR1 below would
    // also hold for a run that never made a column table.
    EXPECT_EQ(layout("cube").second, "56");
    EXPECT_TRUE(workHas("TWVCR0")) << "the table of that name is left alone";
    EXPECT_FALSE(workHas("TWVCR1")) << "the column table is dropped by the code";
    /* a second request of the same name is refused by the host as taken; REPLACE drops it first */
    ASSERT_EQ(take("TABLE=HDLIB.cube"), -1);
    // The statement itself is accepted, as the taken name only comes out when the generated code
    // runs; the run then ends with the resource code and note 957.
    EXPECT_EQ(runRequests(), TWV_RC_RESOURCE);
    EXPECT_EQ(notes(), std::vector<int32_t>{957});
    ASSERT_EQ(take("TABLE=HDLIB.cube REPLACE"), -1);
    EXPECT_EQ(runRequests(), -1);
    EXPECT_FALSE(workHas("TWVCR1"));
}

TEST_F(CubeTableTest, TableNamesOtherThanALibraryAndAMemberAreRefused) {
    struct Case {
        const char* table;
        int32_t code;
        int32_t note; /* 0 or less: none of the group (0: the host's status text) */
    };
    // Eight characters are the most a library name may have, so HDLIB678 passes and the nine of
    // HDLIB6789 do not. WORK exists but was not assigned with the HADOOP engine, and NOLIB is not
    // assigned at all, which the host reports in its own words.
    const Case cases[] = {
        {"HDLIB678.cube", -1, -1},
        {"HDLIB6789.cube", TWV_RC_INVALID, 958},
        {"WORK.cube", TWV_RC_INVALID, 961},
        {"NOLIB.cube", TWV_RC_INVALID, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(take(std::string("TABLE=") + c.table), c.code) << c.table;
        const std::vector<int32_t> want = c.note > 0 ? std::vector<int32_t>{c.note} : std::vector<int32_t>{};
        EXPECT_EQ(notes(), want) << c.table;
    }
    // The accepted request came first, so a refused one that was queued after all would show up as
    // its next.
    ASSERT_NE(state->runOptions.cubeTables->first, nullptr);
    EXPECT_STREQ(state->runOptions.cubeTables->first->library, "HDLIB678");
    EXPECT_EQ(state->runOptions.cubeTables->first->next, nullptr) << "only the accepted request is kept";
    /* without a list the statement is ignored */
    state->runOptions.cubeTables = nullptr;
    EXPECT_EQ(take("TABLE=HDLIB.cube"), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{110});
}

// Two outcomes are told apart. A cube that cannot be registered at all ends the run with
// TWV_RC_INVALID, while a request that does not suit the run is only dropped with a note and the
// run returns. Either way nothing is registered, no column table stays behind and the list is
// emptied.
TEST_F(CubeTableTest, RunsThatCannotRegisterEndOrDropTheirRequests) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* content;
        int32_t code;
        int32_t note;
    };
    // A cube counts as joined by its join kind or by run flag 0x80, each enough for note 3010. The
    // stored path supplies the data file name, which goes into generated code, so a blank, comma
    // or equals sign in it is refused with 958.
    const std::vector<Case> cases = {
        {"joined cube", [this] { state->gridClient.items.joinKind = 2; }, "", TWV_RC_INVALID, 3010},
        {"joined by the options", [this] { state->options.runFlags |= 0x80u; }, "", TWV_RC_INVALID, 3010},
        {"no stored path", [this] { setRoot(""); }, "", TWV_RC_INVALID, 3022},
        {"a data file that is not a file name", [this] { setRoot("/hdfs/cubes/bonds 4711"); }, "", TWV_RC_INVALID, 958},
        {"a data file with code in it", [this] { setRoot("/hdfs/x,input_class=evil"); }, "", TWV_RC_INVALID, 958},
        {"positions without position variables", [this] { state->options.runFlags |= 0x8000u; }, "CONTENT=POSITIONS",
         -1, 3012},
        {"positions not kept",
         [this] {
             // The variables are there but run flag 0x8000 is not, so the missing flag alone
             // causes the note.
             setPositionVars({{"Quantity", true, 8, 0}});
         },
         "CONTENT=POSITIONS", -1, 3012},
        {"positions of a stress run",
         [this] {
             // Flag and variables are both given, which leaves the STRESS task as the one reason
             // for note 3011.
             state->options.runFlags |= 0x8000u;
             setPositionVars({{"Quantity", true, 8, 0}});
             state->taskKind = TWV_TASK_STRESS;
         },
         "CONTENT=POSITIONS", -1, 3011},
        {"portfolio values outside STRESS", [this] { state->cubeKind = 2; }, "", -1, 3011},
        {"a PRICE run whose descriptor is no longer open",
         [this] {
             state->taskKind = TWV_TASK_PRICE;
             state->cubeDescStore.store = nullptr;
         },
         "", -1, 3011},
        {"portfolio values without result sets",
         [this] {
             // reset() has just cleared the result set, so kind and task fit and only the result
             // set is lacking.
             state->cubeKind = 2;
             state->taskKind = TWV_TASK_STRESS;
         },
         "", -1, 3011},
    };
    for (const Case& c : cases) {
        reset();
        // The statement is taken while the state is still in order and the obstacle is arranged
        // afterwards, so it has to be found by the run and not by the statement.
        ASSERT_EQ(take(std::string("TABLE=HDLIB.cube ") + c.content), -1) << c.what;
        c.arrange();
        EXPECT_EQ(runRequests(), c.code) << c.what;
        EXPECT_EQ(notes(), std::vector<int32_t>{c.note}) << c.what;
        // Also what lets all cases share the name "cube": had one registered it, a later case
        // could meet a taken name.
        EXPECT_TRUE(registered("cube").empty()) << c.what;
        EXPECT_FALSE(workHas("TWVCR0")) << c.what << ": the column table is discarded";
        // The list must be empty even after a run that ended early, or the next case would work
        // off this request again.
        EXPECT_EQ(state->runOptions.cubeTables->first, nullptr) << c.what;
    }
    reset();
    ASSERT_EQ(take("TABLE=HDLIB.cube"), -1);
    // Kept out of the table above because reset() does not restore the cube name, so a case after
    // this one would fail for want of it.
    state->stmtTexts.cubeName = nullptr;
    EXPECT_EQ(runRequests(), TWV_RC_INVALID);
    EXPECT_EQ(notes(), std::vector<int32_t>{422});
}

}  // namespace
