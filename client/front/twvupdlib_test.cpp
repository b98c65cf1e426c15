/*
** Tests of UPDATELIB= and the load checks: references moved when a copy
** passes the checks at the new path, the notes of options, equal paths,
** missing tables and empty tables, the REPAIR run passing what fails, the
** economic-data reference moved unchecked, and the notes on a library the
** host has assigned already.
*/
#include "client/front/twvupdlib.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "client/front/twvpmx.h"
#include "testlib/frontfixture.h"
#include "worktable.h"

namespace {

class UpdateLibTest : public FrontTest {
protected:
    std::string root = "/tmp/twvupdlib_test_" + std::to_string(::getpid());
    std::string full = root + "/full", empty = root + "/empty", bare = root + "/bare", old = root + "/old";
    QovpTableRef dates{}, econ{};

    void SetUp() override {
        FrontTest::SetUp();
        for (const std::string& d : {root, full, empty, bare, old}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
        writeTable("full", {1.0});
        writeTable("empty", {});
        std::memcpy(dates.libref, "SIMLIB", 6);
        std::memcpy(dates.member, "DATES", 5);
        dates.path = old.c_str();
        state->cubeHeader.histDatesTable.ref = &dates;
        std::memcpy(econ.libref, "SIMLIB", 6);
        std::memcpy(econ.member, "ECON", 4);
        econ.path = old.c_str();
        state->taskKind = TWV_TASK_REPAIR;
    }
    void TearDown() override {
        xhldas2("SIMLIB  ");
        xhldas2("TMP     ");
        std::string rm = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
        FrontTest::TearDown();
    }
    /* DATES in directory dir of root, with the rows given. */
    void writeTable(const std::string& dir, const std::vector<double>& rows) {
        const std::string path = root + "/" + dir;
        ASSERT_EQ(xhlasn2("TMP     ", nullptr, path.c_str(), static_cast<int32_t>(path.size()), 0, nullptr), XO_OK);
        std::vector<std::vector<TableCell>> cells;
        for (double r : rows) cells.push_back({r});
        writeLibTable("TMP", "DATES", {{"date", 0}}, cells);
        ASSERT_EQ(xhldas2("TMP     "), XO_OK);
    }
    /* Apply "UPDATELIB=(...)" as the procedure statement gives it: the run's exit code, -1 when it returned. */
    int32_t update(const std::string& pairs) {
        std::vector<QovpStmtNode*> nodes = parse("TASK=REPAIR UPDATELIB=(" + pairs + ");");
        state->procStmt = nodes[0];
        return step([&] { TwvParseUpdateLibArg(state.get()); });
    }
    std::string path(const QovpTableRef& r) const { return r.path != nullptr ? r.path : "<none>"; }
};

TEST_F(UpdateLibTest, AReferenceMovesWhenItsTableIsFoundAtTheNewPath) {
    struct Case {
        const char* what;
        int32_t taskKind;
        std::string to;              /* new path */
        bool datesMoved;
        std::vector<int32_t> notes;
    } cases[] = {
        {"table found", TWV_TASK_QUERY, full, true, {2143}},
        {"table without rows", TWV_TASK_QUERY, empty, true, {2143, 2145}},
        {"no table there", TWV_TASK_QUERY, bare, false, {2143, 2144}},
        {"no table there, REPAIR", TWV_TASK_REPAIR, bare, true, {2143, 2137}},
        {"no directory", TWV_TASK_QUERY, root + "/none", false, {2141}},
        {"no directory, REPAIR", TWV_TASK_REPAIR, root + "/none", true, {2135, 2137}},
        {"the same path in other case", TWV_TASK_QUERY, root + "/OLD", false, {2147}},
    };
    for (const Case& c : cases) {
        dates.path = old.c_str();
        state->taskKind = c.taskKind;
        state->inputTable.updateLibArg = nullptr;
        state->priceSetup.histEconRef = nullptr;
        xhldas2("SIMLIB  ");
        EXPECT_EQ(update("LIB=simlib PATH='" + c.to + "'"), -1) << c.what;
        std::vector<int32_t> got;
        for (int32_t n : notes())
            if (n != 585) got.push_back(n);
        /* the host's own text of a failure is not of this group */
        EXPECT_EQ(got, c.notes) << c.what;
        EXPECT_EQ(path(dates) == c.to, c.datesMoved) << c.what;
        const TwvLibUpdateList* list = state->inputTable.updateLibArg;
        ASSERT_EQ(list != nullptr, c.datesMoved) << c.what;
        if (list != nullptr) {
            EXPECT_EQ(list->count, 1);
            EXPECT_STREQ(list->first->libref, "SIMLIB  ");
            EXPECT_EQ(std::string(list->first->path), c.to);
        }
    }
}

TEST_F(UpdateLibTest, OptionsAndUnknownLibrefsAndTheEconomicDataReference) {
    /* a libref nothing uses: no list, 585 only with the debug switch */
    EXPECT_EQ(update("LIB=other PATH='" + full + "'"), -1);
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(state->inputTable.updateLibArg, nullptr);
    state->debugFlag = 1;
    EXPECT_EQ(update("LIB=other PATH='" + full + "'"), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{585});
    EXPECT_EQ(argsOf(585), "5 other");
    state->debugFlag = 0;

    /* dates recorded with library options never move; the economic data of that libref still does, unchecked */
    dates.options = "(server=x)";
    state->priceSetup.histEconRef = &econ;
    EXPECT_EQ(update("LIB=simlib PATH='" + bare + "'"), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{607});
    EXPECT_EQ(path(dates), old);
    EXPECT_EQ(path(econ), bare);
    ASSERT_NE(state->inputTable.updateLibArg, nullptr);
    EXPECT_EQ(state->inputTable.updateLibArg->count, 1);
    /* the list exists: a second application does nothing */
    EXPECT_EQ(update("LIB=simlib PATH='" + full + "'"), -1);
    EXPECT_EQ(path(econ), bare);
    EXPECT_TRUE(notes().empty());

    /* the economic data already at the path: 2138; two pairs, the second moving the dates */
    dates.options = nullptr;
    state->inputTable.updateLibArg = nullptr;
    EXPECT_EQ(update("LIB=simlib PATH='" + bare + "', LIB=simlib PATH='" + full + "'"), -1);
    /* REPAIR: the first pair's failing open passes; the second finds SIMLIB assigned at the first's path */
    EXPECT_EQ(notes(), (std::vector<int32_t>{2138, 2143, 2137, 2252, 2137}));
    EXPECT_EQ(path(econ), full);
    EXPECT_EQ(path(dates), full);
    EXPECT_EQ(state->inputTable.updateLibArg->count, 2);
}

TEST_F(UpdateLibTest, HorizonLabelsMoveBesideTheDatesAndTheSecondCheckFindsTheLibraryAssigned) {
    QovpTableRef labels = dates;
    state->cubeHeader.horizonLabelsTable.ref = &labels;
    state->taskKind = TWV_TASK_QUERY;
    EXPECT_EQ(update("LIB=SimLib PATH='" + full + "'"), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{2143});   /* the second library is the first's: equal, no note */
    EXPECT_EQ(path(dates), full);
    EXPECT_EQ(path(labels), full);
    EXPECT_EQ(state->inputTable.updateLibArg->count, 1);
}

TEST_F(UpdateLibTest, ParameterMatrixTablesMoveWhenTheFirstOneNotThereAlreadyPasses) {
    /* entry 0 of another libref; entry 1 already at the target is noted and passed over, entry 2 decides */
    PmxEntry e[4]{};
    const char* libs[] = {"OTHER   ", "SIMLIB  ", "SIMLIB  ", "SIMLIB  "};
    for (int32_t i = 0; i < 4; ++i) {
        std::memcpy(e[i].table.libref, libs[i], 8);
        std::memcpy(e[i].table.member, "DATES", 5);
        e[i].table.path = const_cast<char*>(old.c_str());
    }
    state->cubeHeader.histDatesTable.ref = nullptr;
    state->cubeHeader.pmxEntries = e;
    state->cubeHeader.pmxCount = 4;
    state->taskKind = TWV_TASK_QUERY;
    struct Case {
        const char* what;
        std::string at1, to;
        const char* options2;
        bool moved;
        std::vector<int32_t> notes;
    } cases[] = {
        {"an entry already there is passed over", full, full, nullptr, true, {2146, 2143}},
        {"a table without rows", full, empty, nullptr, true, {2143, 2145}},
        {"no table there", full, bare, nullptr, false, {2143, 2144}},
        {"recorded with library options", full, full, "(srv=x)", false, {2146, 607}},
    };
    for (const Case& c : cases) {
        e[1].table.path = const_cast<char*>(c.at1.c_str());
        for (int32_t i : {0, 2, 3}) e[i].table.path = const_cast<char*>(old.c_str());
        e[2].table.options = const_cast<char*>(c.options2);
        state->inputTable.updateLibArg = nullptr;
        xhldas2("SIMLIB  ");
        EXPECT_EQ(update("LIB=simlib PATH='" + c.to + "'"), -1) << c.what;
        std::vector<int32_t> got;
        for (int32_t n : notes())
            if (n != 585) got.push_back(n);
        EXPECT_EQ(got, c.notes) << c.what;
        EXPECT_EQ(path(dates), old) << c.what;
        EXPECT_EQ(std::string(e[0].table.path), old) << c.what; /* another libref never moves */
        for (int32_t i : {2, 3}) EXPECT_EQ(std::string(e[i].table.path) == c.to, c.moved) << c.what << " " << i;
        EXPECT_EQ(state->inputTable.updateLibArg != nullptr, c.moved) << c.what;
    }
    state->cubeHeader.pmxEntries = nullptr; /* the entries live in this frame */
    state->cubeHeader.pmxCount = 0;
}

TEST_F(UpdateLibTest, ALibraryTheHostHasIsNotedAndNotReassigned) {
    ASSERT_EQ(xhlasn2("SIMLIB  ", nullptr, full.c_str(), static_cast<int32_t>(full.size()), 0, nullptr), XO_OK);
    state->taskKind = TWV_TASK_QUERY;
    dates.path = empty.c_str();   /* recorded elsewhere: the check goes on through the current library */
    EXPECT_EQ(TwvCheckDataSetForLoadPart1(state.get(), &dates, "        ", "simdate"), 0);
    EXPECT_EQ(TwvCheckDataSetForLoadPart2(state.get(), &dates, "        ", "simdate"), 0);
    EXPECT_EQ(notes(), std::vector<int32_t>{2252});
    XoLibInfo info{};
    std::memcpy(info.libref, "SIMLIB  ", 8);
    ASSERT_EQ(xhlinf2(&info), XO_OK);
    EXPECT_EQ(std::string(info.path, static_cast<size_t>(info.pathLen)), full);
}

TEST_F(UpdateLibTest, ThePreAssignedNoteFollowsHowBothSidesWereAssigned) {
    struct Case {
        bool libOptions, refOptions, refEngine, equal;
        int32_t note;   /* without GENERIC; 0 none */
        bool masked;    /* under GENERIC with the debug switch, the library's path masked */
    } cases[] = {
        {true, true, true, true, 2253, false},   {true, true, true, false, 2249, false},
        {true, true, false, true, 2255, false},  {true, true, false, false, 2251, false},
        {true, false, true, false, 2249, false}, {true, false, false, false, 2251, false},
        {false, true, true, false, 2250, true},  {false, true, false, false, 2252, true},
        {false, false, true, true, 2254, false}, {false, false, true, false, 2250, true},
        {false, false, false, true, 2256, false}, {false, false, false, false, 2252, true},
    };
    for (const Case& c : cases) {
        const std::string tag = std::to_string(c.note);
        XoLibInfo lib{};
        std::memcpy(lib.libref, "SIMLIB  ", 8);
        std::memcpy(lib.engine, "BASE    ", 8);
        lib.path = "/data/x";
        lib.pathLen = 7;
        lib.options = c.libOptions ? "(srv=a)" : nullptr;
        lib.optionsLen = c.libOptions ? 7 : 0;
        QovpTableRef ref = dates;
        ref.options = c.refOptions ? (c.equal ? "(SRV=A)" : "(srv=b)") : nullptr;
        ref.path = c.equal ? "/DATA/X" : "/data/y";
        const char* engine = c.refEngine ? "BASE    " : "        ";
        for (int32_t debug : {0, 1}) {
            for (uint32_t gen : {0u, OSTREL_RUN_GENERIC}) {
                state->debugFlag = debug;
                state->options.runFlags = gen;
                qovt::clearHostRecords();
                TwvReportPreAssignedLib(state.get(), &ref, engine, &lib);
                const bool quiet = (gen != 0 && debug == 0) || (c.equal && debug == 0);
                EXPECT_EQ(notes(), quiet ? std::vector<int32_t>{} : std::vector<int32_t>{c.note})
                    << tag << " debug " << debug << " generic " << gen;
                if (quiet) continue;
                const std::string args = argsOf(c.note);
                const bool hidden = gen != 0 && c.masked;
                EXPECT_EQ(args.find("<System-specific pathname>") != std::string::npos, hidden) << tag << " " << args;
                EXPECT_EQ(args.find("/data/x") != std::string::npos, !hidden && !c.libOptions) << tag << " " << args;
            }
        }
    }
    /* a library of another libref is not this reference's */
    XoLibInfo other{};
    std::memcpy(other.libref, "OTHER   ", 8);
    qovt::clearHostRecords();
    TwvReportPreAssignedLib(state.get(), &dates, "        ", &other);
    EXPECT_TRUE(notes().empty());
}

}  // namespace
