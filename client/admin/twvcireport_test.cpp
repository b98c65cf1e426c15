/*
** Tests of the cube information report: the size texts and display names,
** the rows of a plain price cube (table and log), the short and masked
** forms, largest nodes and their ties, list properties that run over one
** row, the blocks of a joined cube, and the manifest the report writes
** read back into the same node records.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/admin/twvadmin.h"
#include "client/admin/twvcireport.h"
#include "client/front/morvane.h"
#include "client/grid/twvgrid.h"
#include "client/query/twvccfilt.h"
#include "client/scenario/versionlabels.h"
#include "client/tables/tabletest.h"
#include "testlib/frontfixture.h"

namespace {

// Text columns come back padded to their full width. Trailing blanks and NULs go, leading ones
// stay, and a value of nothing but blanks becomes the empty string.
std::string trimmedText(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

/* One row of the information table, its texts without trailing blanks. */
struct InfoRow {
    std::string name;
    double number;
    std::string version, property, value;
};

// Prepares a price cube of two workers and a root node in the fixture's state. Tests alter that
// state, call report(), and read the result through rows(), properties() or the logged notes. The
// state only borrows records and cubePath, which belong to this class.
class CubeInfoTest : public FrontTest {
  protected:
    std::vector<TwvCubeMachine> records;
    QovpTableRef info{};
    QovpTableRef manifest{};
    // A writable string because cubeName takes a non-const pointer. The report is expected to name
    // the cube by the last part of the path, "bonds".
    std::string cubePath = "store/bonds";

    void SetUp() override {
        // Runs first because the lines below fill the state that the base fixture provides.
        FrontTest::SetUp();
        state->taskKind = TWV_TASK_CUBEINFO;
        state->stmtTexts.cubeName = cubePath.data();
        state->cubeDesc.version = 175;
        state->cubeDesc.nodeCount = 2;
        state->cubeKind = 1;
        state->options.threadsPerNode = 4;
        std::memcpy(state->currency, "EUR", 3);
        std::strcpy(state->cubeHeader.label, "Bonds");
        xfrname("NLDATES", 7, 'F', &state->dateFormat);
        TwvCubeRecord& c = state->gridClient.items.cube;
        c.formatNumber = 113;
        c.positionCount = 12;
        c.replications = 100;
        // NaN stands for a time that was not given. The report still prints the three time stamp
        // rows, with empty values.
        c.cubeDateTime = c.alertDateTime = c.expireDateTime = std::nan("");
        c.asOfDate = 24000; /* 2025-09-16 */
        state->queryResults.horizons.count = 3;
        setNodes(2, 1);
        std::strcpy(info.libref, "WORK");
        std::strcpy(info.member, "INFO");
        std::strcpy(manifest.libref, "WORK");
        std::strcpy(manifest.member, "MAN");
    }
    void TearDown() override {
        // Drops the pointers into records, and into the parents and leaves that a test may have
        // kept on its stack, before the base fixture takes the state down.
        state->gridClient.cubeMachines = nullptr;
        state->gridClient.cubeMachineCount = 0;
        state->gridClient.items = TwvRunItems{};
        state->outputRequests = RgrdOutputRequests{};
        FrontTest::TearDown();
    }
    /* w workers and a root node, each with L records: node j's prices of (j + 1) KB, positions of 100 bytes. */
    void setNodes(int32_t w, int32_t L) {
        // Records lie node by node, with node j's sub-cube l at j * L + l. With w = 2 and L = 4
        // there are 12: node1's sub-cube 2 is at 6 and the root's four are at 8 to 11. The assign
        // also clears what an earlier call or test step left.
        records.assign(static_cast<size_t>((w + 1) * L), TwvCubeMachine{});
        for (int32_t j = 0; j <= w; ++j)
            for (int32_t l = 0; l < L; ++l) {
                TwvCubeMachine& m = records[static_cast<size_t>(j * L + l)];
                m.sequence = j;
                m.cubeIndex = l;
                std::snprintf(m.machine, sizeof m.machine, j == w ? "head" : "node%d", j);
                // The root node gets its name, sequence and cube index but no files, sizes or kept
                // count.
                if (j == w) continue;
                // The directory carries the sub-cube and the file name carries the node, so a path
                // shows which record it came from: node0's sub-cube 1 has /d/c1/x_C0_77_price.
                std::snprintf(m.files[1], sizeof m.files[1], "/d/c%d/x_C%d_77_price", l, j);
                std::snprintf(m.files[5], sizeof m.files[5], "/d/c%d/x_C%d_77_pos", l, j);
                // With two workers the prices are 1024 and 2048 bytes: a total of 3072, shown as
                // "3.00 KB", and a largest file of "2.00 KB" on node1. The positions are equal,
                // which makes node0 the expected largest by the tie rule.
                m.sizes[1] = 1024 * (j + 1);
                m.sizes[5] = 100;
                m.kept = 5 + j;
            }
        // Has to follow every assign, since that may move the storage and leave the state with an
        // old pointer.
        state->gridClient.cubeMachines = records.data();
        state->gridClient.cubeMachineCount = static_cast<int32_t>(records.size());
        state->gridClient.subCubeCount = L;
        // The node count leaves out the root, while cubeMachineCount above includes the root's
        // records.
        state->cubeDesc.nodeCount = w;
    }
    /* Print the report as a step: its exit code, -1 when it returned. */
    int32_t report(bool table, int32_t log, int32_t mode) {
        // Set anew on each call, because a finished report leaves this reference null.
        state->outputRequests.cubePrint.ref = table ? &info : nullptr;
        state->outputRequests.cubePrintSwitch = log;
        state->outputRequests.cubePrintDetail = mode;
        return step([&] { TwvPrintCubeInfo(state.get(), 1); });
    }
    std::vector<InfoRow> rows() {
        // Reads WORK.INFO afresh on each call, so the rows are those of the latest report that
        // wrote the table.
        const TableDump d = dumpWork("INFO");
        std::vector<InfoRow> out;
        for (size_t r = 0; r < d.rows.size(); ++r)
            out.push_back({trimmedText(d.text(r, "Name")), d.number(r, "CubeNumber"), trimmedText(d.text(r, "Version")),
                           trimmedText(d.text(r, "PropertyName")), trimmedText(d.text(r, "PropertyValue"))});
        return out;
    }
    // Cube numbers start at 1, which leaves 0 free to mean the rows of all blocks. A list that
    // runs over several rows gives several pairs of the same name, in table order.
    std::vector<std::pair<std::string, std::string>> properties(int32_t cube = 0) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const InfoRow& r : rows())
            if (cube == 0 || r.number == cube) out.emplace_back(r.property, r.value);
        return out;
    }
    static std::string valueOf(const std::vector<std::pair<std::string, std::string>>& p, const std::string& name) {
        for (const auto& [k, v] : p)
            if (k == name) return v;
        return "<none>";
    }
};

TEST(CubeInfoTexts, SizesAndDisplayNamesFollowTheirUnitsAndMasks) {
    struct Size {
        uint64_t n;
        const char* text;
    };
    // A unit changes only above its limit: 1024 is still in bytes, while 1025 / 1024 rounds to
    // "1.00 KB". GB is the largest unit tried, so 5,000,000,000,000 / 2^30 gives 4656.61 GB rather
    // than a larger unit.
    for (const Size& c :
         {Size{0, "0 Bytes"}, Size{1024, "1024 Bytes"}, Size{1025, "1.00 KB"}, Size{1048576, "1024.00 KB"},
          Size{1048577, "1.00 MB"}, Size{1073741825, "1.00 GB"}, Size{5000000000000ull, "4656.61 GB"}}) {
        char out[64];
        const int32_t n = twvCiSizeText(c.n, out, sizeof out);
        // Building the string from the returned length checks that length together with the text.
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.text) << c.n;
    }
    struct Path {
        const char* path;
        bool stored, masked;
        const char* shown;
    };
    // In a file name the two numbers between underscores become <pid> and <timestamp>; in a stored
    // path the one closing number becomes <uid>. Masking replaces the directory but keeps its last
    // separator, whether slash or backslash. A name without numbers, such as "plain", stays as it
    // is.
    const Path paths[] = {
        {"/d/c/x_123_456_prices", false, false, "/d/c/x_<pid>_<timestamp>_prices"},
        {"/d/c/x_123_456_prices", false, true, "<system_pathname>/x_<pid>_<timestamp>_prices"},
        {"C:\\d\\x_1_2_pos", false, true, "<system_pathname>\\x_<pid>_<timestamp>_pos"},
        {"/d/c/plain", false, true, "<system_pathname>/plain"},
        {"/hdfs/cubes/bonds_4711", true, false, "/hdfs/cubes/bonds_<uid>"},
        {"/hdfs/cubes/bonds_4711", true, true, "<system_pathname>/bonds_<uid>"},
    };
    for (const Path& p : paths) {
        char out[1024];
        const int32_t n = p.stored ? twvCiStoredDisplay(p.path, p.masked, out, sizeof out)
                                   : twvCiFileDisplay(p.path, p.masked, out, sizeof out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), p.shown) << p.path << (p.masked ? " masked" : "");
    }
}

/*
** A plain price cube by states on two workers: the table's five columns
** and every row in order, the largest prices file on node1, the cube
** number 1 and the version text on each row; nothing in the log.
*/
TEST_F(CubeInfoTest, APlainPriceCubePrintsItsPropertiesNodesAndFilesInOrder) {
    // The -1 is step()'s sign that the report returned normally, and not an exit code of the
    // report.
    ASSERT_EQ(report(true, 0, 0), -1);
    const TableDump d = dumpWork("INFO");
    ASSERT_TRUE(d.exists);
    EXPECT_EQ(describe(d),
              "Name|Cube Name|2|128||-1|-1|0\nCubeNumber|Cube Number|1|8||-1|-1|0\n"
              "Version|Cube Version|2|16||-1|-1|0\nPropertyName|Property Name|2|64||-1|-1|0\n"
              "PropertyValue|Property Value|2|512||-1|-1|0\n")
        << "no formats";
    std::vector<int32_t> offsets;
    for (const ColumnDump& c : d.columns) offsets.push_back(c.offset);
    // Each offset is the sum of the widths before it: 128 for Name, 8 for CubeNumber, 16 for
    // Version and 64 for PropertyName put PropertyValue at 216.
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 128, 136, 152, 216}));
    // Compared as a whole, so the order of the rows counts as much as their values. Empty lists
    // and missing times still have their rows. "Number of Basecells" is node0's kept count, 5, and
    // "Number of Nodes" leaves out the root.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Cube Type", "PRICE_BYSTATE"},
        {"Join Type", "NONE"},
        {"Portfolio Is Distributed", "No"},
        {"Stressable", "Yes"},
        {"Label", "Bonds"},
        {"Creation Time Stamp", ""},
        {"Staleness Level2 Time Stamp", ""},
        {"Staleness Level1 Time Stamp", ""},
        {"As of Date", "2025-09-16"},
        {"Number of Horizons", "3"},
        {"Number of Output Variables", "0"},
        {"Output Variables", ""},
        {"Number of Cross Classification Variables", "0"},
        {"Cross Classification Variables", ""},
        {"Number of Schemas", "0"},
        {"Schemas", ""},
        {"Number of Hierarchies", "0"},
        {"Hierarchies", ""},
        {"Number of Result Sets", "0"},
        {"Result Sets", ""},
        {"Number of Replications", "100"},
        {"Number of Positions", "12"},
        {"Currency", "EUR"},
        {"Number of Nodes", "2"},
        {"Number of Threads", "4"},
        {"Cube Data File Version", std::string(GetGridFileVersionName(113)) + " (GF:113)"},
        {"Root Node", "head"},
        {"Worker Nodes", "node0 node1"},
        {"Prices File", "/d/c0/x_<pid>_<timestamp>_price"},
        {"Prices Size", "1024 Bytes"},
        {"Positions File", "/d/c0/x_<pid>_<timestamp>_pos"},
        {"Positions Size", "100 Bytes"},
        {"Number of Basecells", "5"},
        {"Prices File Total Size", "3.00 KB"},
        {"Prices File Max Size", "2.00 KB"},
        {"Prices File Max Worker", "node1"},
        {"Positions File Total Size", "200 Bytes"},
        {"Positions File Max Size", "100 Bytes"},
        {"Positions File Max Worker", "node0"},
        {"Number of User Files", "0"},
    };
    EXPECT_EQ(properties(), want);
    for (const InfoRow& r : rows()) {
        EXPECT_EQ(r.name, "bonds");
        EXPECT_EQ(r.number, 1);
        EXPECT_EQ(r.version, std::string(GetCubeDescVersionName(175)) + " (CD:175)");
    }
    // The bounds take in the report's property and release messages, such as 767 and 3919, and let
    // other notes of the step pass.
    for (int32_t n : notes()) EXPECT_TRUE(n < 700 || n > 5100) << "logged without the log switch: " << n;
    EXPECT_EQ(state->outputRequests.cubePrint.ref, nullptr) << "the request is done";
}

/*
** A portfolio cube (store type 2) whose workers keep positions and no
** prices: the type row says PORTFOLIO, the portfolio counts as
** distributed, its stressable switch decides Stressable, and the node-0
** record never shows a prices file or size.
*/
TEST_F(CubeInfoTest, APortfolioCubePrintsItsTypeAndSwitchAndNoPricesFile) {
    state->cubeKind = 2;
    // Clears name and size together in every record, so neither a prices row nor a prices total
    // has anything to show.
    for (TwvCubeMachine& m : records) {
        m.files[1][0] = '\0';
        m.sizes[1] = 0;
    }
    for (const int32_t stressable : {0, 1}) {
        SCOPED_TRACE(stressable);
        state->cubeDesc.stored56 = stressable;
        state->outputRequests = RgrdOutputRequests{};
        ASSERT_EQ(report(true, 0, 0), -1);
        const std::vector<std::pair<std::string, std::string>> p = properties();
        // The min keeps the range inside the vector, so a table with fewer than four rows fails
        // the comparison below instead of reading past its end.
        const std::vector<std::pair<std::string, std::string>> head(p.begin(),
                                                                    p.begin() + std::min<size_t>(4, p.size()));
        EXPECT_EQ(head, (std::vector<std::pair<std::string, std::string>>{{"Cube Type", "PORTFOLIO"},
                                                                          {"Join Type", "NONE"},
                                                                          {"Portfolio Is Distributed", "Yes"},
                                                                          {"Stressable", stressable ? "Yes" : "No"}}));
        EXPECT_EQ(valueOf(p, "Prices File"), "<none>");
        EXPECT_EQ(valueOf(p, "Prices Size"), "<none>");
        EXPECT_EQ(valueOf(p, "Positions File"), "/d/c0/x_<pid>_<timestamp>_pos");
        EXPECT_EQ(valueOf(p, "Positions File Total Size"), "200 Bytes");
        EXPECT_EQ(valueOf(p, "Number of Positions"), "12");
    }
}

/*
** The log alone: the four release lines, the name, version and number,
** then one message per property with its value; no table is made.
*/
TEST_F(CubeInfoTest, TheLogAloneGetsEveryPropertyAsItsMessage) {
    ASSERT_EQ(report(false, 1, 0), -1);
    EXPECT_FALSE(dumpWork("INFO").exists);
    const std::vector<int32_t> n = notes();
    // Must stop the test here if it fails, because the next check takes a range of eight notes
    // from the start.
    ASSERT_GE(n.size(), 8u);
    EXPECT_EQ(std::vector<int32_t>(n.begin(), n.begin() + 8),
              (std::vector<int32_t>{3916, 3917, 3918, 3919, 767, 768, 2234, 769}));
    EXPECT_EQ(argsOf(3916), std::string(GetCubeDescVersionName(175)) + " 175");
    EXPECT_EQ(argsOf(767), "bonds");
    EXPECT_EQ(argsOf(2234), "1");
    EXPECT_EQ(argsOf(769), "PRICE_BYSTATE");
    EXPECT_EQ(argsOf(784), "head");
    // The log keeps the blank that follows each list item. The same list in the table is compared
    // after trimming, so it ends at "node1" there.
    EXPECT_EQ(argsOf(783), "node0 node1 ");
    EXPECT_EQ(argsOf(786), "1024 Bytes") << "up to 1024 a size is counted in bytes";
    EXPECT_EQ(argsOf(781), "2");
    EXPECT_EQ(argsOf(1140), "0");
    /* the report takes its message numbers from its tables, where the source walk cannot follow them */
    for (int32_t number : n) {
        char text[1024];
        int64_t len = 0;
        // A number passes only when its text is found and is not empty.
        EXPECT_TRUE(xpmstr(kGroup, number, text, sizeof text, &len) == QOV_OK && len > 0) << number << " has no text";
    }
}

/*
** Report mode 2 ends every block after Stressable; mode 4 adds each
** node's sizes; masked names hide paths, stamps, dates and sizes while
** the totals and largest nodes stay; equal largest sizes name the first.
*/
TEST_F(CubeInfoTest, ShortPerNodeAndMaskedFormsKeepTheRowsTheyPromise) {
    // Checks the complete list of names, so any row printed after Stressable would fail here.
    ASSERT_EQ(report(true, 0, TWV_CI_SHORT), -1);
    std::vector<std::string> names;
    for (const auto& [k, v] : properties()) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"Cube Type", "Join Type", "Portfolio Is Distributed", "Stressable"}));

    // Raises node0's prices from 1024 to 2048 bytes, level with node1. The change lasts for the
    // rest of the test, so the total checked at the end is 4096 bytes, "4.00 KB".
    records[0].sizes[1] = records[1].sizes[1];
    ASSERT_EQ(report(true, 0, TWV_CI_PER_NODE), -1);
    auto p = properties();
    EXPECT_EQ(valueOf(p, "Prices File Max Worker"), "node0") << "a tie keeps the first node";
    EXPECT_EQ(valueOf(p, "Prices Size (node0)"), "2.00 KB");
    EXPECT_EQ(valueOf(p, "Positions Size (node1)"), "100 Bytes");

    // Bit 0x8 of the run flags turns the masked names on. It affects this last report only, as the
    // two before it have already run.
    state->options.runFlags |= 0x8u;
    ASSERT_EQ(report(true, 0, TWV_CI_PER_NODE), -1);
    p = properties();
    EXPECT_EQ(valueOf(p, "Creation Time Stamp"), "<timestamp>");
    EXPECT_EQ(valueOf(p, "As of Date"), "<date>");
    EXPECT_EQ(valueOf(p, "Prices File"), "<system_pathname>/x_<pid>_<timestamp>_price");
    // Masked sizes lose their rows altogether, unlike dates and paths, whose rows stay and show a
    // placeholder.
    EXPECT_EQ(valueOf(p, "Prices Size"), "<none>");
    EXPECT_EQ(valueOf(p, "Prices Size (node0)"), "<none>");
    EXPECT_EQ(valueOf(p, "Prices File Total Size"), "4.00 KB");
}

/* Sixteen output variables of 40 characters: the first row holds twelve names (492 bytes), the second four. */
TEST_F(CubeInfoTest, AListThatRunsOverOneRowContinuesOnTheNext) {
    std::vector<std::string> names;
    std::vector<char*> refs;
    std::vector<int32_t> lengths;
    std::vector<uint32_t> types(16, 0);
    // Thirty-eight equal letters and a two-digit number make 40 characters, and the letter and
    // number differ from name to name.
    for (int32_t i = 0; i < 16; ++i) names.push_back(std::string(38, 'A' + i) + std::to_string(10 + i));
    for (auto& n : names) {
        // The pointers are taken in a second loop, once names has stopped growing, because growth
        // may move the strings.
        refs.push_back(n.data());
        lengths.push_back(40);
    }
    TwvOutVarSet& o = state->outVars;
    o.outVarCount = 16;
    o.outVarStrings = refs.data();
    o.outVarLengths = lengths.data();
    o.outVarTypes = types.data();
    ASSERT_EQ(report(true, 1, 0), -1);
    std::vector<std::string> parts;
    for (const auto& [k, v] : properties())
        if (k == "Output Variables") parts.push_back(v);
    // With its blank a name takes 41 bytes: twelve make 492, and a thirteenth would make 533, more
    // than the 512 bytes of the value column.
    ASSERT_EQ(parts.size(), 2u);
    const TableDump d = dumpWork("INFO");
    // Finds the first row of the list. The raw column text is needed here because properties() has
    // already trimmed its values.
    size_t row = 0;
    while (trimmedText(d.text(row, "PropertyName")) != "Output Variables") ++row;
    // Twelve names and the eleven blanks between them are 491 characters, so the last one that is
    // not blank has index 490. The twelfth blank follows it.
    EXPECT_EQ(d.text(row, "PropertyValue").find_last_not_of(' '), 490u) << "twelve names and their blanks: 492 bytes";
    EXPECT_EQ(parts[0].substr(0, 41), names[0] + " ");
    EXPECT_EQ(parts[1], names[12] + " " + names[13] + " " + names[14] + " " + names[15]);
    // The logged part still has its closing blank, hence 492 and not 491.
    EXPECT_EQ(argsOf(798).size(), 492u) << "the first part logged with its message";
    // The set points into this test's vectors, and TearDown() does not clear it, so it is emptied
    // before they go.
    o = TwvOutVarSet{};
}

/*
** A list item starts where the list stood, or at the start when the item
** would bring the list to 512 and the list was flushed first; an item
** length of 0 measures the item.
*/
TEST_F(CubeInfoTest, AListItemStartsWhereTheListStoodOrAtTheStartAfterAFlush) {
    // Drives the list functions directly, with a report record that has nothing but its state set,
    // to see positions that the finished table does not show.
    TwvCiReport r{};
    r.state = state.get();
    TwvCiList l = twvCiListBegin(r, "Output Variables", 798, false);
    ASSERT_NE(l.buffer, nullptr);
    const std::string big(505, 'x');
    struct Case {
        const char* item;
        int32_t length;
        int32_t starts;
        int32_t after;
    };
    // An item takes its length and one blank: "ABC" runs from 0 to 4 and "DE" from 4 to 7. The 505
    // characters would bring 7 to 512, so the list is flushed and the item starts at 0, ending at
    // 506. "F" still fits and ends at 508. The 0 given for "ABC" makes the function measure it.
    const Case cases[] = {{"ABC", 0, 0, 4}, {"DE", 2, 4, 7}, {big.c_str(), 505, 0, 506}, {"F", 1, 506, 508}};
    for (const Case& c : cases) {
        EXPECT_EQ(bufferedSetCProperty(r, l, c.item, c.length), c.starts) << c.item;
        EXPECT_EQ(l.length, c.after) << c.item;
    }
    // After the flush the buffer is reused from its start, so the long item has overwritten "ABC".
    EXPECT_EQ(std::string(l.buffer, 2), "xx");
    twvCiListEnd(r, l);
}

/*
** The environment rows follow the loaded environment: its library (blanks
** dropped), name and both locations, each only when given, the locations
** masked with the system-specific names.
*/
TEST_F(CubeInfoTest, TheEnvironmentRowsShowTheLoadedEnvironment) {
    // Static because the function installed below captures nothing, as its conversion to a plain
    // function pointer requires, and so can reach only objects of static storage.
    static twvrec::EnvInfo given{};
    // A static keeps its contents when the test is repeated in one process, so it is cleared
    // explicitly.
    given = twvrec::EnvInfo{};
    std::memcpy(given.libraryName, "RISKLIB ", 8);
    char libraryPath[] = "/srv/env", name[] = "Markets", path[] = "/srv/env/markets";
    env.inst[TWV_SLOT_RSK_ENV_INFO] = reinterpret_cast<void*>(+[](void**, twvrec::EnvInfo** out) -> int32_t {
        *out = &given;
        return 0;
    });
    using Rows = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        bool full, masked;
        Rows rows;
    };
    const Case cases[] = {
        {"every text",
         true,
         false,
         {{"Risk Environment Library", "RISKLIB"},
          {"Risk Environment", "Markets"},
          {"Risk Environment Library Location", "/srv/env"},
          {"Risk Environment Location", "/srv/env/markets"}}},
        {"masked",
         true,
         true,
         {{"Risk Environment Library", "RISKLIB"},
          {"Risk Environment", "Markets"},
          {"Risk Environment Library Location", "<system_pathname>"},
          {"Risk Environment Location", "<system_pathname>"}}},
        {"the name alone", false, false, {{"Risk Environment", "Markets"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The library name is a field of eight bytes padded with blanks and has no terminator. All
        // blanks mean that no library is given, and its row is left out.
        std::memcpy(given.libraryName, c.full ? "RISKLIB " : "        ", 8);
        given.text1 = c.full ? libraryPath : nullptr;
        // The lengths are set by hand to match the arrays: 8 for "/srv/env", 7 for "Markets" and
        // 16 for "/srv/env/markets". Changing a text means changing its length too.
        given.text1Len = c.full ? 8 : 0;
        given.text2 = name;
        given.text2Len = 7;
        given.text3 = c.full ? path : nullptr;
        given.text3Len = c.full ? 16 : 0;
        // Assigned rather than OR-ed in, so the mask of the second case does not reach the third.
        state->options.runFlags = c.masked ? 0x8u : 0u;
        ASSERT_EQ(report(true, 1, 0), -1);
        Rows got;
        // An rfind() from position 0 matches only at the start of the name, so this picks the rows
        // that begin with "Risk Environment".
        for (const auto& [k, v] : properties())
            if (k.rfind("Risk Environment", 0) == 0) got.emplace_back(k, v);
        EXPECT_EQ(got, c.rows);
        EXPECT_EQ(argsOf(1129), "Markets");
    }
    // The function hands out pointers to arrays local to this test, so it is taken out of the slot
    // before they go.
    env.inst[TWV_SLOT_RSK_ENV_INFO] = nullptr;
    state->options.runFlags = 0;
}

/*
** The filter rows: the cube's stored filter, or outside a STRESS run a
** CCFILTER statement for all cubes in its place (one for a single cube
** does not count); each variable's values quoted between its mode and
** brackets, and the lists logged with their messages.
*/
TEST_F(CubeInfoTest, TheFilterRowsShowTheFilterTheRunApplies) {
    char where[] = "Rating > 2";
    char region[] = "Region", desk[] = "Desk", eu[] = "EU", us[] = "US", fx[] = "FX";
    char* storedNames[] = {region, desk};
    int32_t storedModes[] = {TWV_CCF_IN, TWV_CCF_NOTIN};
    char* storedValues[] = {eu, us, fx};
    // For each variable, storedPer has its number of values and storedFirst the index of the first
    // in storedValues. Region takes two from index 0, "EU" and "US"; Desk takes one from index 2,
    // "FX".
    int32_t storedPer[] = {2, 1}, storedFirst[] = {0, 2};
    // The 10 is the length of "Rating > 2", so the two must change together.
    CCFilterData stored{2, storedNames, storedModes, 3, storedValues, storedPer, storedFirst, 10, where, -1, nullptr};
    char* stmtNames[] = {desk};
    int32_t stmtModes[] = {TWV_CCF_IN};
    char* stmtValues[] = {fx};
    int32_t stmtPer[] = {1}, stmtFirst[] = {0};
    // Differs from the next filter only in the cube it is for: 0 here names one cube, and -1 below
    // means all cubes.
    CCFilterData single{1, stmtNames, stmtModes, 1, stmtValues, stmtPer, stmtFirst, 0, nullptr, 0, nullptr};
    CCFilterData all{1, stmtNames, stmtModes, 1, stmtValues, stmtPer, stmtFirst, 0, nullptr, -1, nullptr};
    TwvFilterState* f = twvFilterState(state.get());
    ASSERT_NE(f, nullptr);
    struct Case {
        const char* what;
        int32_t task;
        CCFilterData* pending;
        std::vector<std::pair<std::string, std::string>> rows;
    };
    const std::vector<std::pair<std::string, std::string>> fromStored = {
        {"Cross Classification Filter Where Clause", "Rating > 2"},
        {"Number of Filtered Class Vars", "2"},
        {"Filtered Class Vars", "Region Desk"},
        {"Filtered Class Values", "Region IN ( \"EU\" \"US\" )"},
        {"Filtered Class Values", "Desk NOTIN ( \"FX\" )"},
    };
    // The statement's filter replaces the stored one as a whole: neither the stored where clause
    // nor the Region variable may appear.
    const std::vector<std::pair<std::string, std::string>> fromStmt = {
        {"Number of Filtered Class Vars", "1"},
        {"Filtered Class Vars", "Desk"},
        {"Filtered Class Values", "Desk IN ( \"FX\" )"},
    };
    const Case cases[] = {
        {"the stored filter", TWV_TASK_CUBEINFO, nullptr, fromStored},
        {"a statement for one cube", TWV_TASK_CUBEINFO, &single, fromStored},
        {"a statement for all cubes", TWV_TASK_QUERY, &all, fromStmt},
        {"a STRESS run keeps the stored filter", TWV_TASK_STRESS, &all, fromStored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f->stored = &stored;
        // Head and tail are the same entry, which makes a list of one. In the first case both are
        // null and the list is empty.
        f->pendingHead = f->pendingTail = c.pending;
        state->taskKind = c.task;
        ASSERT_EQ(report(true, 1, 0), -1);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& [k, v] : properties())
            if (k.find("Filter") != std::string::npos) got.emplace_back(k, v);
        EXPECT_EQ(got, c.rows);
        // Finds the first values row, the one that the logged message is compared with. Both
        // expected lists contain such a row, so the result can be dereferenced without a check.
        const auto values = std::find_if(c.rows.begin(), c.rows.end(),
                                         [](const auto& p) { return p.first == "Filtered Class Values"; });
        EXPECT_EQ(argsOf(1134), values->second + " ") << "each variable's list logged with its message";
        const auto vars =
            std::find_if(c.rows.begin(), c.rows.end(), [](const auto& p) { return p.first == "Filtered Class Vars"; });
        EXPECT_EQ(argsOf(1133), vars->second + " ");
    }
    // The filter state lives on in the fixture's state, while these filters are local to the test,
    // so the pointers are cleared.
    f->stored = nullptr;
    f->pendingHead = f->pendingTail = nullptr;
}

/*
** A COMPARISON join of two named sub-cubes, the first an AGGREGATE of
** three leaves: the joined cube's block, two named blocks, four leaf
** blocks, numbered on, each named block's leaves its parent's.
*/
TEST_F(CubeInfoTest, AJoinedCubePrintsItsNamedAndLeafBlocks) {
    state->options.runFlags |= 0x80u;
    // Four sub-cubes on two workers and a root make twelve node records, four to a node. This also
    // sets the sub-cube count that goes with the leaves array below.
    setNodes(2, 4);
    TwvRunItems& it = state->gridClient.items;
    it.joinKind = 2;
    TwvCubeRecord parents[2] = {};
    TwvCubeRecord leaves[4] = {};
    const char* names[4] = {"east", "west", "north", "solo"};
    for (int32_t i = 0; i < 4; ++i) {
        leaves[i].cubeName = names[i];
        // Parent indexes count from 1: the first three leaves belong to parents[0] and the last to
        // parents[1]. As the joined cube is block 1, a parent's block number is its index plus 1.
        leaves[i].parentIndex = i < 3 ? 1 : 2;
        // Differs from the 3 horizons that SetUp() put in the query results, so the check below
        // shows that a leaf block prints the leaf's own count.
        leaves[i].horizonCount = 2;
    }
    parents[0].cubeName = "regions";
    // This flag gives the block its AGGREGATE join type. The second parent leaves it at 0 and
    // prints NONE, though it too is a named block.
    parents[0].aggregate = 1;
    parents[1].cubeName = "solo";
    it.parents = parents;
    it.parentCount = 2;
    it.subCubes = leaves;
    ASSERT_EQ(report(true, 0, 0), -1);
    struct Want {
        int32_t number;
        const char* name;
        const char* parent;
        const char* join;
        const char* type;
    };
    // The joined cube is 1, the two parents are 2 and 3, and leaf i is i + 4. "solo" names both
    // block 3 and its only leaf, block 7, so the blocks are told apart by number and not by name.
    const Want want[] = {
        {1, "bonds", "<none>", "COMPARISON", "PRICE"},
        {2, "regions", "1", "AGGREGATE", "PRICE"},
        {3, "solo", "1", "NONE", "PRICE"},
        {4, "east", "2", "NONE", "PRICE_BYSTATE"},
        {5, "west", "2", "NONE", "PRICE_BYSTATE"},
        {6, "north", "2", "NONE", "PRICE_BYSTATE"},
        {7, "solo", "3", "NONE", "PRICE_BYSTATE"},
    };
    const std::vector<InfoRow> all = rows();
    for (const Want& w : want) {
        SCOPED_TRACE(w.number);
        const auto p = properties(w.number);
        ASSERT_FALSE(p.empty());
        for (const InfoRow& r : all)
            if (r.number == w.number) {
                EXPECT_EQ(r.name, w.name);
            }
        EXPECT_EQ(valueOf(p, "Parent Cube"), w.parent);
        EXPECT_EQ(valueOf(p, "Join Type"), w.join);
        EXPECT_EQ(valueOf(p, "Cube Type"), w.type);
        EXPECT_EQ(valueOf(p, "Root Node"), w.number >= 4 ? "head" : "<none>") << "node rows for leaves only";
        if (w.number >= 4) {
            EXPECT_EQ(valueOf(p, "Number of Horizons"), "2");
        }
    }
    // Block 5 is leaf 1, "west", so its files lie in /d/c1. Leaf 0's record would have given
    // /d/c0.
    EXPECT_EQ(valueOf(properties(5), "Prices File"), "/d/c1/x_<pid>_<timestamp>_price") << "the leaf's own files";
    EXPECT_EQ(valueOf(properties(1), "Stressable"), "No") << "a comparison is not stressed";
}

/*
** The manifest the report writes, plain and joined, read back by the cube
** update into fresh records: every node name and path as the report had
** it; the closing row names the head node.
*/
TEST_F(CubeInfoTest, TheManifestWrittenReadsBackIntoTheSameNodeRecords) {
    // One sub-cube gives a plain cube and three give a joined one, for which the flags below also
    // carry 0x80.
    for (int32_t L : {1, 3}) {
        SCOPED_TRACE(L);
        setNodes(2, L);
        state->options.runFlags = L > 1 ? 0x80u : 0u;
        // Set in each pass, since setNodes() has just cleared the records. Only the first record
        // has a stored location; the others must come back with an empty one.
        records[0].hdfsMark = 1;
        std::strcpy(records[0].hdfsInitial, "/hdfs/cube/part_1");
        // Index 2 * L is the root's first record: 2 in the first pass and 6 in the second. It is
        // the only file the root has, so the manifest must carry files for that node as well.
        std::strcpy(records[static_cast<size_t>(2 * L)].files[2], "/root/x_C2_77_mstore");
        state->outputRequests.manifest.ref = &manifest;
        // Asks for neither the information table nor the log, so the manifest is the only output
        // requested.
        ASSERT_EQ(report(false, 0, 0), -1);
        const std::vector<int32_t> n = notes();
        EXPECT_NE(std::find(n.begin(), n.end(), 446), n.end()) << "written";
        const TableDump d = dumpWork("MAN");
        ASSERT_EQ(d.names(),
                  (std::vector<std::string>{"CUBEIDX", "RANKIDX", "FILEIDX", "NODE", "PATHNAME", "FILENAME"}));
        ASSERT_FALSE(d.rows.empty());
        const size_t last = d.rows.size() - 1;
        // The closing row has the file index 0 and gives the root's name.
        EXPECT_EQ(d.number(last, "FILEIDX"), 0);
        EXPECT_EQ(trimmedText(d.text(last, "NODE")), "head");

        std::vector<TwvCubeMachine> back(records.size());
        // Only the sequence is filled in beforehand. The names and paths compared below can
        // therefore come from nowhere but the table.
        for (size_t i = 0; i < back.size(); ++i) back[i].sequence = records[i].sequence;
        // Switches the state to the cube update, the run that reads a manifest. The same table
        // reference now names its input.
        state->taskKind = TWV_TASK_UPDATECUBE;
        state->outputRequests.manifest.ref = &manifest;
        // A start value other than 0 makes the check below fail if the call never sets rc.
        int32_t rc = -7;
        ASSERT_EQ(step([&] { rc = TwvReadManifest(state.get(), back.data(), 0); }), -1);
        EXPECT_EQ(rc, 0);
        for (size_t i = 0; i < back.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(back[i].machine, records[i].machine);
            // Compares all file slots, the empty ones too, so a path read into the wrong slot or
            // record is noticed.
            for (int32_t k = 0; k < TWV_NODE_FILES; ++k) EXPECT_STREQ(back[i].files[k], records[i].files[k]);
            EXPECT_STREQ(back[i].hdfsInitial, records[i].hdfsInitial);
        }
        // Back to the report's own task for the next pass, which writes its manifest before it
        // reads it.
        state->taskKind = TWV_TASK_CUBEINFO;
        state->outputRequests.manifest.ref = nullptr;
    }
}

}  // namespace
