/*
** A cube whose descriptor is of an older release through quvirel: the
** bond portfolio example priced and queried once, then its descriptor
** written again in the layout of version 60 (the test kit's old-layout
** writers for every item whose layout that version stores otherwise), and
** the example's QUERY step run on that copy alone: it ends well and its
** statistics tables hold the rows the current descriptor gave, but for
** the analysis name that version does not keep.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondjoincopy_test.h"
#include "client/cube/cubetest.h"
#include "oldlayout.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

constexpr int32_t kOld = 60;
/* The example's base date as its tables show it. */
constexpr const char* kBaseDate = "2025-01-01";

/* A reader of a current item's fields, in order. */
struct Reader {
    const std::string& b;
    size_t at = 0;
    int32_t i32() {
        int32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        at += 4;
        return v;
    }
    int64_t i64() {
        int64_t v = 0;
        std::memcpy(&v, b.data() + at, 8);
        at += 8;
        return v;
    }
    std::string bytes(size_t n) {
        std::string s = b.substr(at, n);
        at += n;
        return s;
    }
    std::string text() {
        const int32_t n = i32();
        return n > 0 ? bytes(static_cast<size_t>(n)) : std::string();
    }
    std::vector<std::string> names() {
        std::vector<std::string> out(static_cast<size_t>(i32()));
        for (std::string& n : out) n = text();
        return out;
    }
    std::string rest() { return b.substr(at); }
};

/* The current "Options" at version 60: no HDFS copies, no filter, and the (empty) pairs of each cube's method. */
std::string optionsAt60(const std::string& item) {
    Reader r{item};
    std::string out = r.bytes(672);
    int32_t prefix = 0;
    std::memcpy(&prefix, out.data() + 52, 4);
    if (prefix != 0) {
        const std::string t = r.text();
        out += cubetest::i32(static_cast<int32_t>(t.size())) + t;
    }
    out += r.bytes(4 + 4 + 32 + 32 + 3 + 4 + 4 + 4); /* settings 1 and 2, both names, the code, settings 3 to 5 */
    r.i32();                                         /* the HDFS copies, from 134 */
    out += r.bytes(4);                               /* setting 6 */
    const std::string text = r.text();
    out += cubetest::i32(static_cast<int32_t>(text.size())) + text;
    out += r.bytes(4);                                        /* setting 7 */
    out += cubetest::i32(0);                                  /* no pairs */
    out += r.bytes(4);                                        /* setting 8 */
    const int32_t filterText = r.i32(), filterRows = r.i32(); /* the filter, from 67 */
    EXPECT_EQ(filterText + filterRows, 0) << "the example has no cross-class filter";
    return out + r.rest();
}

/* The current "CubeInfo" at version 60: the block up to its base date, then its cube name, references and sub-cubes. */
std::string cubeInfoAt60(const std::string& item) {
    Reader r{item};
    std::string out = r.bytes(3 * (33 + 8) + 257 + 3 * 4 + 8);
    r.i32(); /* horizons, from 131 */
    r.i32(); /* method and risk-factor names, from 61 */
    r.i32();
    r.bytes(54 * static_cast<size_t>(r.i32()));
    EXPECT_EQ(r.i32(), 0) << "the example keeps no parameter matrices";
    r.text(); /* the analysis, its settings and both doubles, from 71 */
    r.bytes(48 + 16);
    r.i32(); /* the grid file version, from 136 */
    return out + r.rest();
}

/* A current node item in the fixed-text layout of version 60. */
std::string machineAt60(const std::string& item) {
    Reader r{item};
    qovt::OldMachine m;
    m.name = r.text();
    for (std::string& f : m.files) f = r.text();
    for (int64_t& s : m.sizes) s = r.i64();
    m.baseCells = r.i32();
    m.hdfsInitial = r.text();
    m.hdfsSecondary = r.text();
    m.copies = r.i32();
    m.hdfsStates = r.text();
    return qovt::oldMachineItem(kOld, m);
}

/* The current "UIDefaults" without the columns and the number of version 132. */
std::string uiDefaultsAt60(const std::string& item) {
    Reader r{item};
    qovt::OldUiDefaults u;
    u.horizons.resize(static_cast<size_t>(r.i32()));
    for (int32_t& h : u.horizons) h = r.i32();
    u.outVars = r.names();
    u.classVars = r.names();
    u.stats = r.names();
    u.flag = r.i32();
    return qovt::oldUiDefaultsItem(kOld, u);
}

/* The current "Options" at version 130: no HDFS copies (stored from 134). */
std::string optionsAt130(const std::string& item) {
    Reader r{item};
    std::string out = r.bytes(672);
    int32_t prefix = 0;
    std::memcpy(&prefix, out.data() + 52, 4);
    if (prefix != 0) {
        const std::string t = r.text();
        out += cubetest::i32(static_cast<int32_t>(t.size())) + t;
    }
    out += r.bytes(4 + 4 + 32 + 32 + 3 + 4 + 4 + 4); /* settings 1 and 2, both names, the code, settings 3 to 5 */
    r.i32();                                         /* the HDFS copies */
    return out + r.rest();
}

/*
** A current cube information block (the cube's own or a sub-cube's) at
** version 130, which keeps neither its horizon count (from 131) nor its grid
** file version (from 136); the count it held goes to horizons.
*/
std::string blockAt130(Reader& r, int32_t* horizons) {
    std::string out = r.bytes(3 * (33 + 8) + 257 + 3 * 4 + 8);
    *horizons = r.i32();
    out += r.bytes(4 + 4); /* the method and the risk-factor name count */
    const int32_t entries = r.i32();
    out += cubetest::i32(entries) + r.bytes(54 * static_cast<size_t>(entries));
    EXPECT_EQ(r.i32(), 0) << "the example keeps no parameter matrices";
    out += cubetest::i32(0);
    const std::string analysis = r.text();
    out += cubetest::i32(static_cast<int32_t>(analysis.size())) + analysis + r.bytes(48 + 16);
    r.i32(); /* the grid file version */
    const std::string name = r.text();
    return out + cubetest::i32(static_cast<int32_t>(name.size())) + name;
}

/* The current "CubeInfo" at version 130; named gets the horizon count of each named sub-cube of a joined cube. */
std::string cubeInfoAt130(const std::string& item, std::vector<int32_t>* named) {
    Reader r{item};
    int32_t horizons = 0;
    std::string out = blockAt130(r, &horizons);
    int32_t join = 0;
    std::memcpy(&join, item.data() + 3 * (33 + 8) + 257 + 8, 4);
    for (int list = 0; list < 2; ++list) {
        const int32_t refs = r.i32();
        out += cubetest::i32(refs);
        for (int32_t k = 0; k < refs; ++k) {
            out += r.bytes(8);
            for (int t = 0; t < 2; ++t) {
                const std::string s = r.text();
                out += cubetest::i32(static_cast<int32_t>(s.size())) + s + (t == 0 ? r.bytes(8) : "");
            }
            const std::string options = r.text();
            out += cubetest::i32(static_cast<int32_t>(options.size())) + options + r.bytes(4);
        }
    }
    const int32_t n = r.i32();
    out += cubetest::i32(n);
    if (n == 0) return out + r.rest();
    const int32_t m = join == 2 ? r.i32() : n;
    if (join == 2) out += cubetest::i32(m);
    const size_t extras = 4 + 8 + 4 + 4 + (join == 2 ? 4 : 0);
    for (int32_t i = 0; i < n; ++i) {
        out += blockAt130(r, &horizons);
        out += r.bytes(extras);
        named->push_back(horizons);
    }
    out += r.bytes(4); /* the join's check value */
    for (int32_t i = 0; m != n && i < m; ++i) {
        out += blockAt130(r, &horizons);
        out += r.bytes(extras);
    }
    EXPECT_TRUE(r.rest().empty());
    return out;
}

/* A current "Horizons" item without its first skip horizons (their values, numbers and labels). */
std::string horizonsWithout(const std::string& item, int32_t skip) {
    Reader r{item};
    const int32_t n = r.i32(), intervals = r.i32();
    const std::string records = r.bytes(71 * static_cast<size_t>(intervals));
    const int32_t kept = n - skip;
    EXPECT_GE(kept, 0);
    const auto cut = [&](size_t width) {
        r.bytes(width * static_cast<size_t>(skip));
        return r.bytes(width * static_cast<size_t>(kept));
    };
    std::string out = cubetest::i32(kept) + cubetest::i32(intervals) + records;
    out += cut(8); /* the values, then the numbers */
    out += cut(4);
    for (int32_t i = 0; i < n; ++i) {
        const std::string label = r.text();
        if (i >= skip) out += cubetest::i32(static_cast<int32_t>(label.size())) + label;
    }
    return out + r.rest();
}

class BondOldCube : public cubetest::CubeStoreTest {
  protected:
    /* The descriptor at path written again at version 60 (a failure names an item this test cannot write so). */
    void rewriteAt60(const std::string& path) {
        std::vector<std::pair<std::string, std::string>> items;
        for (const std::string& key : members(path)) {
            const std::string bytes = item(path, key);
            std::string old = bytes;
            if (key == "Version") {
                int32_t type = 0;
                std::memcpy(&type, bytes.data() + 12, 4);
                old = qovt::oldVersionItem(kOld, type);
            } else if (key == "Options") {
                old = optionsAt60(bytes);
            } else if (key == "CubeInfo") {
                old = cubeInfoAt60(bytes);
            } else if (key.rfind("Machine", 0) == 0) {
                old = machineAt60(bytes);
            } else if (key == "UIDefaults") {
                old = uiDefaultsAt60(bytes);
            } else {
                /* the other items of this cube are laid out at 60 as they are now */
                static const char* const kSame[] = {
                    "NNodes",        "OutData",      "MktVarDescs",      "Horizons",         "FxSpots",
                    "BaseCase",      "ClassVars",    "InstTypeWithPos",  "OutVars",          "Statistics",
                    "Compvars",      "PositionInfo", "ClassVarNameInfo", "QuadPositionInfo", "BenchmarkDescs",
                    "RiskMetastore", "RiskDatastore"};
                bool same = false;
                for (const char* s : kSame) same |= key == s;
                EXPECT_TRUE(same) << "an item this test does not write at version 60: " << key;
            }
            items.emplace_back(key, old);
        }
        fs::remove(path);
        writeStore(path, items);
    }

    /*
    ** The descriptor at path written again at version 130: a comparison's
    ** horizons then name the sub-cube (from 0) of each horizon, as the
    ** sub-cube blocks keep no horizon counts. With withoutFirst the first
    ** sub-cube's horizons are left out, so that it has none.
    */
    void rewriteAt130(const std::string& path, bool withoutFirst = false) {
        std::vector<std::pair<std::string, std::string>> items;
        std::vector<int32_t> named;
        const std::vector<std::string> keys = members(path);
        for (const std::string& key : keys)
            if (key == "CubeInfo") items.emplace_back(key, cubeInfoAt130(item(path, key), &named));
        for (const std::string& key : keys) {
            std::string old = item(path, key);
            if (key == "CubeInfo") continue;
            if (key == "Version") {
                std::memcpy(old.data(), &kComparisonOld, 4);
            } else if (key == "Options") {
                old = optionsAt130(old);
            } else if (key == "Horizons") {
                if (withoutFirst && !named.empty()) {
                    old = horizonsWithout(old, named.front());
                    named.front() = 0;
                }
                for (size_t k = 0; k < named.size(); ++k)
                    for (int32_t h = 0; h < named[k]; ++h) old += cubetest::i32(static_cast<int32_t>(k));
            } else if (key == "UIDefaults") {
                Reader r{old};
                qovt::OldUiDefaults u;
                u.horizons.resize(static_cast<size_t>(r.i32()));
                for (int32_t& h : u.horizons) h = r.i32();
                u.outVars = r.names();
                u.classVars = r.names();
                u.stats = r.names();
                u.flag = r.i32();
                old = qovt::oldUiDefaultsItem(kComparisonOld, u);
            } else {
                static const char* const kSame[] = {
                    "NNodes",        "OutData",          "MktVarDescs",      "FxSpots",        "BaseCase",
                    "ClassVars",     "InstTypeWithPos",  "OutVars",          "Statistics",     "Compvars",
                    "PositionInfo",  "ClassVarNameInfo", "QuadPositionInfo", "BenchmarkDescs", "RiskMetastore",
                    "RiskDatastore", "CUBEOUTVAR"};
                bool same = key.rfind("Machine", 0) == 0;
                for (const char* s : kSame) same |= key == s;
                EXPECT_TRUE(same) << "an item this test does not write at version 130: " << key;
            }
            items.emplace_back(key, old);
        }
        fs::remove(path);
        writeStore(path, items);
    }
    static constexpr int32_t kComparisonOld = 130;
};

TEST_F(BondOldCube, ADescriptorOfVersionSixtyIsQueriedWithTheRowsOfTheCurrentOne) {
    const fs::path priced = fs::temp_directory_path() / ("bondoldcube-" + std::to_string(getpid()));
    ASSERT_EQ(runExample(priced, ""), 0) << slurp(priced / "run.log");
    const std::string stat95 = slurp(priced / "cube" / "stat95.csv");
    const std::string stat99 = slurp(priced / "cube" / "stat99.csv");
    ASSERT_FALSE(stat95.empty());
    const fs::path work = priced.string() + "-60";
    fs::remove_all(work);
    fs::copy(priced, work, fs::copy_options::recursive);
    for (const char* table : {"stat95.csv", "stat99.csv", "run.log"}) fs::remove(work / "cube" / table);
    fs::remove(work / "run.log");
    /* the program without its PRICE step: the cube is queried as the older release left it */
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t price = program.find("TAVREL TASK=PRICE");
    const size_t query = program.find("/* the queries of the cube");
    ASSERT_TRUE(price != std::string::npos && query != std::string::npos && price < query);
    program.erase(price, query - price);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    rewriteAt60((work / "cube" / "bonds.rskcdesc").string());
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("[975-13]"), std::string::npos) << "the older release is noted\n" << log;
    /*
    ** Every figure is the current descriptor's; the result names lack the
    ** analysis name, which descriptors keep from version 71 on (a QUERY
    ** step alone has no analysis of its own to show instead).
    */
    for (const auto& [table, current] : {std::pair{"stat95.csv", stat95}, std::pair{"stat99.csv", stat99}}) {
        std::string expected = current;
        size_t named = 0;
        for (size_t at = expected.find("BondRun:"); at != std::string::npos; at = expected.find("BondRun:", at)) {
            expected.erase(at, 7);
            ++named;
        }
        EXPECT_EQ(named, 3u) << "a row per portfolio and instrument type names the analysis\n" << current;
        EXPECT_EQ(slurp(work / "cube" / table), expected) << table << "\n" << log;
    }
    fs::remove_all(work);
    fs::remove_all(priced);
}

/* The tables of the comparison's query: statistics, base cells and values by state. */
constexpr const char* kComparisonTables[] = {"qab", "qabbc", "qabsv"};

/* The program at work without its steps from the first PRICE to the step at keep; false when they are not there. */
bool keepFrom(const fs::path& work, const std::string& keep) {
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t price = program.find("TAVREL TASK=PRICE"), at = program.find(keep);
    if (price == std::string::npos || at == std::string::npos || at < price) return false;
    program.erase(price, at - price);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return true;
}

/*
** The halves of the example priced and set side by side, the comparison
** queried. Then, on copies: the comparison's descriptor written again at
** version 130 and queried alone; and both halves written again at 130,
** joined again and the new comparison queried. Each query's tables are
** those of the current descriptors byte for byte: the horizons an older
** comparison names per sub-cube, and the counts an older sub-cube keeps with
** its horizons only, share the horizons as the current counts do.
*/
TEST_F(BondOldCube, AComparisonOfVersionOneThirtyAndOneOfSubCubesOfOneThirtyAreQueriedWithTheCurrentRows) {
    const fs::path priced = fs::temp_directory_path() / ("bondoldcmp-" + std::to_string(getpid()));
    const std::string join =
        "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n";
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/ab';\n  OUTPUT SIMSTAT=mkt.qab BASECELLS=mkt.qabbc SIMVAL=mkt.qabsv ALPHA=0.05;\n"
        "  CROSSCLASSVARS InstType Currency;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\nRUN;\nQUIT;\n"
        "EXPORT TABLE mkt.qab TO 'cube/qab.csv';\nEXPORT TABLE mkt.qabbc TO 'cube/qabbc.csv';\n"
        "EXPORT TABLE mkt.qabsv TO 'cube/qabsv.csv';\n";
    ASSERT_TRUE(bondjoincopy::writeJoinCopy(priced, join, query));
    /* three horizons per sub-cube, so that each sub-cube's first horizon is another than its number */
    bondex::writeStates(Example{}.dir.string(), (priced / "data" / "states.csv").string(), 20, 3);
    ASSERT_EQ(runCopy(priced, ""), 0) << slurp(priced / "run.log");
    struct Case {
        const char* name;
        const char* keep;                   /* the first step the copy runs */
        std::vector<const char*> rewritten; /* the descriptors written at 130 */
    } cases[] = {{"the comparison at 130", "TAVREL TASK=QUERY", {"ab"}},
                 {"the halves at 130, joined again", "TAVREL TASK=JOINCUBES", {"a", "b"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = priced.string() + "-130";
        fs::remove_all(work);
        fs::copy(priced, work, fs::copy_options::recursive);
        for (const char* table : kComparisonTables) fs::remove(work / "cube" / (std::string(table) + ".csv"));
        fs::remove(work / "run.log");
        if (std::string(c.keep) == "TAVREL TASK=JOINCUBES") fs::remove(work / "cube" / "ab.rskcdesc");
        ASSERT_TRUE(keepFrom(work, c.keep));
        for (const char* cube : c.rewritten) rewriteAt130((work / "cube" / (std::string(cube) + ".rskcdesc")).string());
        ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
        const std::string log = slurp(work / "run.log");
        EXPECT_NE(log.find("[975-13]"), std::string::npos) << "the older release is noted\n" << log;
        for (const char* table : kComparisonTables) {
            const std::string current = slurp(priced / "cube" / (std::string(table) + ".csv"));
            ASSERT_FALSE(current.empty()) << table;
            EXPECT_EQ(slurp(work / "cube" / (std::string(table) + ".csv")), current) << table << "\n" << log;
        }
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(priced);
}

/* The rows of a table exported as CSV, each split at its commas; the header first. */
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::stringstream fields(line);
        std::string f;
        while (std::getline(fields, f, ',')) row.push_back(f);
        rows.push_back(row);
    }
    return rows;
}

/* The column named name of header, or -1. */
int columnOf(const std::vector<std::string>& header, const std::string& name) {
    for (size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return static_cast<int>(i);
    return -1;
}

/*
** A comparison at version 130 whose horizons all name the second sub-cube:
** the first has none, its first horizon index is -1 and its rows the one
** the grid gives a cube without horizons (simulation time 1, the base
** date); the second's rows follow it and take their dates and simulation
** times from its own horizons, as the comparison of current descriptors
** gave them.
*/
TEST_F(BondOldCube, AComparisonWhoseFirstSubCubeHasNoHorizonsDatesTheSecondsRowsByItsOwnHorizons) {
    const fs::path priced = fs::temp_directory_path() / ("bondoldnohor-" + std::to_string(getpid()));
    const std::string join =
        "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n";
    const std::string query =
        "TAVREL TASK=QUERY CUBE='cube/ab';\n  OUTPUT SIMVAL=mkt.qabsv;\n  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Portfolio';\nRUN;\nQUIT;\nEXPORT TABLE mkt.qabsv TO 'cube/qabsv.csv';\n";
    ASSERT_TRUE(bondjoincopy::writeJoinCopy(priced, join, query));
    bondex::writeStates(Example{}.dir.string(), (priced / "data" / "states.csv").string(), 4, 3);
    ASSERT_EQ(runCopy(priced, ""), 0) << slurp(priced / "run.log");
    const fs::path work = priced.string() + "-130";
    fs::remove_all(work);
    fs::copy(priced, work, fs::copy_options::recursive);
    fs::remove(work / "cube" / "qabsv.csv");
    fs::remove(work / "run.log");
    ASSERT_TRUE(keepFrom(work, "TAVREL TASK=QUERY"));
    rewriteAt130((work / "cube" / "ab.rskcdesc").string(), true);
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");

    const auto current = csvRows(slurp(priced / "cube" / "qabsv.csv")),
               old = csvRows(slurp(work / "cube" / "qabsv.csv"));
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(old.empty()) << log;
    ASSERT_EQ(old.front(), current.front()) << log;
    const int cube = columnOf(current.front(), "CubeNumber"), time = columnOf(current.front(), "SimulationTime"),
              date = columnOf(current.front(), "_date_");
    ASSERT_TRUE(cube >= 0 && time >= 0 && date >= 0) << slurp(priced / "cube" / "qabsv.csv");
    auto rowsOf = [cube](const std::vector<std::vector<std::string>>& rows, const std::string& number) {
        std::vector<std::vector<std::string>> out;
        for (size_t i = 1; i < rows.size(); ++i)
            if (rows[i].size() > static_cast<size_t>(cube) && rows[i][static_cast<size_t>(cube)] == number)
                out.push_back(rows[i]);
        return out;
    };
    const auto second = rowsOf(old, "2");
    EXPECT_EQ(second, rowsOf(current, "2")) << log;
    std::set<std::string> times;
    for (const auto& row : second) times.insert(row[static_cast<size_t>(time)]);
    EXPECT_EQ(times, (std::set<std::string>{"1", "2", "3"}));
    /* the first sub-cube's rows: one simulation time, dated at the base date */
    const auto first = rowsOf(old, "1");
    ASSERT_FALSE(first.empty()) << log;
    for (const auto& row : first) {
        EXPECT_EQ(row[static_cast<size_t>(time)], "1");
        EXPECT_EQ(row[static_cast<size_t>(date)], kBaseDate);
    }
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(work);
        fs::remove_all(priced);
    }
}

}  // namespace
