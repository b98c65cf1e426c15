/*
** A STRESS step that keeps its results as a cube of their own, through
** quvirel: the bond portfolio kept by a DISTRIBUTE step, then a STRESS
** step under two curve shifts with a CUBE statement and a query by bond.
** The grid writes the results cube under FILESPREFIX= (each Captain its
** positions, levelizations and results) and the client its descriptor
** under DESCRIPTOR=, which lists the result set. The kept positions, their
** level keys and the class variables' values are the stored cube's, byte
** for byte, and every bond's kept price under each shift is the value the
** step's SCEN table answered for it. A path longer
** than the grid's room and a path the nodes cannot write to end the step
** with 1012 and a message, leaving no descriptor behind. Each case runs in
** one process and, where three test hosts can be had, on three ranks.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondcptyfix_test.h"
#include "client/front/bondmitfix_test.h"
#include "descitems.h"
#include "grid/cube/cbfread_test.h"
#include "cubedesc_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/* Where a case runs: one process, then the three test hosts of net when they can be had (runCopy's settings). */
struct Runner {
    const char* where;
    std::string env;   /* empty for one process */
};

std::vector<Runner> runners(qovgt::TestHosts* net) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    std::vector<Runner> out{{"one process", ""}};
    if (threeHostsMissing(net, mpiexec).empty()) out.push_back({"three hosts", threeHostEnv(*net, mpiexec, TAVREL_NETNS_AGENT)});
    return out;
}

const char kPriceStep[] =
    "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.positions DATA=mkt.states\n"
    "       CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n"
    "       OUTINSTVALS=mkt.values FILESPREFIX='cube/files';";

/* The copy at work: DISTRIBUTE with the base case, then the STRESS step keeping its results under prefix. */
bool writeCopy(const fs::path& work, const std::string& prefix,
               const std::string& shifts = "UP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\n") {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    fs::create_directories(work / "res");
    const fs::path program = work / "bond-portfolio.qv";
    std::string text = slurp(program);
    const size_t step = text.find(kPriceStep), tail = text.find("EXPORT TABLE mkt.prices");
    if (step == std::string::npos || tail == std::string::npos) return false;
    text.erase(tail);
    text.replace(step, sizeof kPriceStep - 1,
                 "TAVREL TASK=DISTRIBUTE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.positions CURRENTDATA=mkt.basecase\n"
                 "       CUBE='cube/bonds' FILESPREFIX='cube/files';");
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary)
        << "scenario_name,_name_,_value_\n" << shifts;
    text += "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
            "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;\n"
            "  CUBE DESCRIPTOR='res/rbonds' FILESPREFIX='" + prefix + "' RESULTSET=shifted;\n"
            "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
            "EXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';\n";
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    return true;
}

/* A RESULTS slice of one result read back: the name, and per scenario its name and each thread's values. */
struct KeptResult {
    bool ok = false;              /* the fields add up to the slice's length */
    std::string name;
    std::vector<std::string> scenarios;
    std::vector<std::vector<std::vector<double>>> values;   /* [scenario][thread] */
};

std::vector<KeptResult> resultsOf(const std::string& s, const std::vector<int32_t>& counts, int32_t N) {
    std::vector<KeptResult> out;
    size_t at = 0;
    auto i32 = [&](bool align) {
        if (align) at = (at + 3) / 4 * 4;
        const int32_t v = cbftest::intAt(s, at);
        at += 4;
        return v;
    };
    auto pad8 = [&] { at = (at + 7) / 8 * 8; };
    auto u64 = [&] {
        uint64_t v = 0;
        if (at + 8 <= s.size()) memcpy(&v, s.data() + at, 8);
        at += 8;
        return v;
    };
    const int32_t NR = i32(false);
    const int32_t V = i32(false);
    for (int32_t k = 0; k < NR && at + 32 <= s.size(); ++k) {
    KeptResult& r = out.emplace_back();
    r.name = s.substr(at, 32).c_str();
    at += 32;
    const int32_t H = i32(true);
    const int32_t flag = i32(true);
    at += static_cast<size_t>(N);
    for (int32_t P : counts) {
        if (P <= 0) continue;
        pad8();
        at += 8 * u64() + 18 * static_cast<size_t>(P);
    }
    for (int32_t h = 0; h < H && at < s.size(); ++h) {
        r.scenarios.push_back(s.substr(at, 32).c_str());
        at += 64;
        i32(true);
        const int32_t G = i32(true);
        at += 4 * static_cast<size_t>(G);
        pad8();
        at += 8 * static_cast<size_t>(G) * static_cast<size_t>(V);
        r.values.emplace_back();
        for (int32_t P : counts) {
            if (P <= 0) continue;
            pad8();
            const uint64_t X = u64();
            std::vector<double> v(X);
            if (at + 8 * X > s.size()) return out;
            if (X > 0) memcpy(v.data(), s.data() + at, 8 * X);
            at += 8 * X;
            r.values.back().push_back(v);
            if (flag != 0) at += 4 + static_cast<size_t>(P);
        }
    }
    }
    if (!out.empty()) out.back().ok = at == s.size();
    return out;
}

/* A RESULTS slice of one result read back. */
KeptResult resultOf(const std::string& s, const std::vector<int32_t>& counts, int32_t N) {
    const std::vector<KeptResult> all = resultsOf(s, counts, N);
    return all.size() == 1 ? all[0] : KeptResult{};
}

/* The InstID among ids that the position row holds, or "". */
std::string bondOf(const std::string& row, const std::vector<std::string>& ids) {
    for (const std::string& b : ids) {
        std::string id = b;
        id.resize(8, ' ');
        if (row.find(id) != std::string::npos) return b;
    }
    return "";
}

/* The step kept its results: the checks of the cube a run at work with `captains` Captains wrote. */
void expectKeptResults(const fs::path& work, int32_t captains) {
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("The results cube is written (descriptor): res/rbonds.rskcdesc"), std::string::npos) << log;
    const std::string descriptor = slurp(work / "res" / "rbonds.rskcdesc");
    EXPECT_NE(descriptor.find("shifted"), std::string::npos) << "the descriptor lists the result set";
    /* SCEN: per bond and shift the value the step answered */
    const std::vector<std::vector<std::string>> scen = bondex::rows((work / "cube" / "stressscen.csv").string());
    ASSERT_FALSE(scen.empty());
    const auto col = [&](const char* n) { return static_cast<size_t>(std::find(scen[0].begin(), scen[0].end(), n) - scen[0].begin()); };
    const size_t inst = col("InstID"), number = col("AnalysisNumber"), value = col("Value");
    std::map<std::pair<std::string, int32_t>, double> answered;
    for (size_t r = 1; r < scen.size(); ++r) answered[{scen[r][inst], std::stoi(scen[r][number]) - 1}] = csvNumber(scen[r][value]);
    const Example ex;
    ASSERT_EQ(answered.size(), 2 * ex.bonds.size());
    std::vector<std::string> ids;
    for (const std::vector<std::string>& row : bondex::rows((ex.dir / "data" / "positions.csv").string()))
        if (!row.empty() && row[0] != "INSTID") ids.push_back(row[0]);
    std::map<std::pair<std::string, int32_t>, double> kept;
    for (int32_t c = 0; c < captains; ++c) {
        SCOPED_TRACE(c);
        const std::string node = "_C00000" + std::to_string(c) + "_";
        const fs::path pos = fileEndingWith(work / "res", "_pos", "rfiles" + node);
        const fs::path result = fileEndingWith(work / "res", "_result", "rfiles" + node);
        ASSERT_FALSE(pos.empty());
        ASSERT_FALSE(result.empty());
        /* the positions as the stored cube keeps them */
        EXPECT_TRUE(slurp(pos) == slurp(fileEndingWith(work / "cube", "_pos", "files" + node))) << "positions differ";
        const cbftest::PositionsSlice p = cbftest::positionsOf(slurp(pos), kThreads);
        ASSERT_TRUE(p.ok);
        /* the positions' level keys, and every block after them, as the stored cube keeps them (its keys twice) */
        const std::string levels = slurp(fileEndingWith(work / "res", "_levmap", "rfiles" + node));
        const std::string stored = slurp(fileEndingWith(work / "cube", "_levmap", "files" + node));
        EXPECT_EQ(cbftest::intAt(levels, 0), 0);
        EXPECT_EQ(cbftest::intAt(levels, 4), p.R);
        ASSERT_EQ(cbftest::intAt(stored, 0), p.R);
        ASSERT_EQ(cbftest::intAt(stored, 4), p.R);
        const auto keysEnd = [](int32_t K, int32_t rows) { return (8 + 4 * static_cast<size_t>(K) * static_cast<size_t>(rows) + 7) / 8 * 8; };
        int32_t K = 1;
        while (K < 64 && (keysEnd(K, p.R) > levels.size() || keysEnd(K, 2 * p.R) > stored.size() ||
                          levels.substr(keysEnd(K, p.R)) != stored.substr(keysEnd(K, 2 * p.R))))
            ++K;
        ASSERT_LT(K, 64) << "the class variables' values differ";
        const std::string keys = levels.substr(8, 4 * static_cast<size_t>(K) * static_cast<size_t>(p.R));
        EXPECT_TRUE(keys == stored.substr(8, keys.size())) << "the level keys differ";
        const KeptResult r = resultOf(slurp(result), p.counts, p.R);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.name, "shifted");
        ASSERT_EQ(r.scenarios, (std::vector<std::string>{"UP", "DOWN"}));
        for (size_t s = 0; s < 2; ++s) {
            int32_t row = 0;
            size_t part = 0;
            for (int32_t t = 0; t < kThreads; ++t) {
                const int32_t P = p.counts[static_cast<size_t>(t)];
                if (P <= 0) continue;
                const std::vector<double>& v = r.values[s][part++];
                ASSERT_EQ(v.size() % static_cast<size_t>(P), 0u);
                const size_t w = v.size() / static_cast<size_t>(P);
                for (int32_t q = 0; q < P; ++q, ++row) {
                    const std::string id = bondOf(p.rows.substr(static_cast<size_t>(row) * p.Z, static_cast<size_t>(p.Z)), ids);
                    ASSERT_FALSE(id.empty()) << "row " << row;
                    kept[{id, static_cast<int32_t>(s)}] = v[static_cast<size_t>(q) * w];
                }
            }
        }
    }
    EXPECT_TRUE(kept == answered) << "the kept prices are the values the step answered";
}

TEST(ResultsCube, AStressStepKeepsItsPricesAndPositionsAsACubeOfTheirOwn) {
    const std::string id = std::to_string(getpid());
    const fs::path one = fs::temp_directory_path() / ("rescube-" + id);
    ASSERT_TRUE(writeCopy(one, "res/rfiles"));
    ASSERT_EQ(runCopy(one, ""), 0) << slurp(one / "run.log");
    expectKeptResults(one, 1);
    fs::remove_all(one);
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    if (threeHostsMissing(&net, mpiexec).empty()) {
        SCOPED_TRACE("three hosts");
        const fs::path grid = fs::temp_directory_path() / ("rescube-grid-" + id);
        ASSERT_TRUE(writeCopy(grid, "res/rfiles"));
        ASSERT_EQ(runCopy(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0) << slurp(grid / "run.log") << slurp(grid / "run.out");
        expectKeptResults(grid, 2);
        fs::remove_all(grid);
    }
}

/*
** The positions that the end-of-statement note of the query labelled
** label gives in log (notes 646 and 647: the label's length, the label,
** for 647 the rows, then the positions), or -1 without that note.
*/
int64_t notedPositions(const std::string& log, const std::string& label) {
    for (const char* note : {"[975-646] ", "[975-647] "}) {
        const size_t at = log.find(note);
        if (at == std::string::npos) continue;
        const size_t args = log.find(": ", at);
        const std::string head = std::to_string(label.size()) + " " + label + " ";
        if (args == std::string::npos || log.compare(args + 2, head.size(), head) != 0) continue;
        std::istringstream rest(log.substr(args + 2 + head.size()));
        int64_t rows = 0, positions = -1;
        if (note[7] == '7') rest >> rows;
        rest >> positions;
        return positions;
    }
    return -1;
}

/*
** Later runs on a kept results cube, whose descriptor lists its result
** set: a PORTQUERY step answers the details and column information of
** its positions as it does on the cube the STRESS step read, and its
** note counts the positions of the portfolio they were priced from; an update
** that makes a schema static cannot have its files written (the results
** cube keeps no work path for them), so it ends with 1012 after the
** Captain's reason and leaves the descriptor as it was, rather than
** listing a schema no node holds.
*/
TEST(ResultsCube, ALaterRunQueriesTheKeptPortfolioAndAnUpdateItCannotWriteFailsLeavingTheDescriptor) {
    const fs::path work = fs::temp_directory_path() / ("rescube-later-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCopy(work, "res/rfiles"));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string kept = slurp(work / "res" / "rbonds.rskcdesc");
    ASSERT_NE(kept.find("shifted"), std::string::npos) << "the descriptor lists the result set";
    const std::string libraries = "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n";
    auto tables = [&](const char* cube, const char* tag) {
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
            << libraries << "TAVREL TASK=PORTQUERY CUBE='" << cube << "';\n  OUTPUT OUTCOLINFO=mkt.ci OUTDETAILS=mkt.det;\n"
            << "  CROSSCLASSVARS Currency;\n  QUERY 'By currency' Currency;\nRUN;\nQUIT;\n"
            << "EXPORT TABLE mkt.ci TO 'res/ci_" << tag << ".csv';\nEXPORT TABLE mkt.det TO 'res/det_" << tag << ".csv';\n";
        const int status = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        EXPECT_EQ(notedPositions(log, "By currency"), static_cast<int64_t>(Example{}.bonds.size())) << tag << "\n" << log;
        return std::make_pair(slurp(work / "res" / (std::string("ci_") + tag + ".csv")),
                              slurp(work / "res" / (std::string("det_") + tag + ".csv")));
    };
    const auto results = tables("res/rbonds", "results"), source = tables("cube/bonds", "source");
    EXPECT_FALSE(results.second.empty());
    EXPECT_TRUE(results == source) << "the results cube's positions answer as the cube they came from";
    std::ofstream(work / "data" / "issuers.csv", std::ios::binary | std::ios::trunc) << "INSTID,ISSUER\nB01,ACME\nB02,BETA\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << libraries << "IMPORT TABLE mkt.issuers FROM 'data/issuers.csv' COLUMNS=(INSTID $ 8, ISSUER $ 8);\n"
        << "TAVREL TASK=UPDATECUBE CUBE='res/rbonds';\n  SCHEMA issuers DATA=mkt.issuers CROSSCLASSVAR InstID STATIC;\n"
        << "RUN;\nQUIT;\n";
    EXPECT_NE(runCopy(work, ""), 0);
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("Failed to open the file"), std::string::npos) << "the Captain's reason\n" << log;
    EXPECT_NE(log.find("Step ended: TAVREL return code 1012"), std::string::npos) << log;
    EXPECT_TRUE(slurp(work / "res" / "rbonds.rskcdesc") == kept) << "the descriptor is left as it was";
    for (const auto& f : fs::directory_iterator(work / "res"))
        EXPECT_EQ(f.path().filename().string().find("_schema"), std::string::npos) << f.path();
    if (!HasFailure()) fs::remove_all(work);
}

/*
** A step without scenarios keeps its positions and an empty result set:
** the base case is priced first, which deals the positions to the threads.
*/
TEST(ResultsCube, AStepWithoutScenariosKeepsItsPositionsAndAnEmptyResultSet) {
    const fs::path work = fs::temp_directory_path() / ("rescube-base-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCopy(work, "res/rfiles"));
    ASSERT_TRUE(edit(work / "bond-portfolio.qv", "OUTPUT SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;",
                     "OUTPUT SUMMARY=mkt.stresssum;"));
    ASSERT_TRUE(edit(work / "bond-portfolio.qv", "EXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';", ""));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(work / "res" / "rbonds.rskcdesc"));
    const fs::path pos = fileEndingWith(work / "res", "_pos");
    ASSERT_FALSE(pos.empty());
    EXPECT_TRUE(slurp(pos) == slurp(fileEndingWith(work / "cube", "_pos"))) << "positions differ";
    const cbftest::PositionsSlice p = cbftest::positionsOf(slurp(pos), kThreads);
    ASSERT_TRUE(p.ok);
    const KeptResult r = resultOf(slurp(fileEndingWith(work / "res", "_result")), p.counts, p.R);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.name, "shifted");
    EXPECT_TRUE(r.scenarios.empty());
    fs::remove_all(work);
}

/*
** The rows of a SCEN table by bond and scenario name (the result name's
** text between its number and its variable): value, base-case value and
** P/L as the table gave them.
*/
std::map<std::pair<std::string, std::string>, std::string> scenValues(const fs::path& csv, bool numbers = false,
                                                                      const char* by = "InstID") {
    std::map<std::pair<std::string, std::string>, std::string> out;
    const std::vector<std::vector<std::string>> rows = bondex::rows(csv.string());
    if (rows.empty()) return out;
    const auto col = [&](const char* n) { return static_cast<size_t>(std::find(rows[0].begin(), rows[0].end(), n) - rows[0].begin()); };
    const size_t inst = col(by), name = col("ResultName"), value = col("Value"), base = col("BaseCaseValue"),
                 pl = col("PL");
    const size_t result = col("ResultNumber"), analysis = col("AnalysisNumber");
    for (size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        if (std::max({inst, name, value, base, pl, result, analysis}) >= row.size()) continue;
        const size_t dot = row[name].find(". "), colon = row[name].rfind(':');
        const std::string scenario = dot != std::string::npos && colon != std::string::npos && colon > dot
                                         ? row[name].substr(dot + 2, colon - dot - 2)
                                         : row[name];
        out[{row[inst], scenario}] = numbers ? row[result] + " " + row[analysis] : row[value] + " " + row[base] + " " + row[pl];
    }
    return out;
}

/*
** A later STRESS step on a results cube whose kept result set holds no
** scenario: its own scenario answers as the same step on the source cube,
** and keeping its results as a cube again writes the kept set back with
** the new one after it (in the descriptor and in every Captain's results).
*/
TEST(ResultsCube, AStressStepOnAResultsCubeWithoutKeptScenariosAnswersAndKeepsTheKeptSetAhead) {
    const std::string id = std::to_string(getpid());
    qovgt::TestHosts net;
    const std::vector<Runner> runs = runners(&net);
    for (const Runner& run : runs) {
        SCOPED_TRACE(run.where);
        const std::string& env = run.env;
        const fs::path work = fs::temp_directory_path() / ("rescube-again-" + id);
        ASSERT_TRUE(writeCopy(work, "res/rfiles"));
        ASSERT_TRUE(edit(work / "bond-portfolio.qv", "OUTPUT SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;",
                         "OUTPUT SUMMARY=mkt.stresssum;"));
        ASSERT_TRUE(edit(work / "bond-portfolio.qv", "EXPORT TABLE mkt.stressscen TO 'cube/stressscen.csv';", ""));
        ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log");
        const std::string libraries = "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n";
        std::ofstream(work / "data" / "flat.csv", std::ios::binary | std::ios::trunc)
            << "scenario_name,_name_,_value_\nFLAT,EUR_Z1Y,0.01\n";
        auto stress = [&](const char* cube, const char* tag, const std::string& keep) {
            std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
                << libraries << "IMPORT TABLE mkt.flat FROM 'data/flat.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
                << "TAVREL TASK=STRESS CUBE='" << cube << "';\n  OUTPUT SCEN=mkt.scen SCENARIOANALYSISDATA=mkt.flat;\n" << keep
                << "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
                << "EXPORT TABLE mkt.scen TO 'res/scen_" << tag << ".csv';\n";
            const int status = runCopy(work, env);
            const std::string log = slurp(work / "run.log");
            EXPECT_EQ(status, 0) << log;
            EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
            return scenValues(work / "res" / (std::string("scen_") + tag + ".csv"));
        };
        const auto again = stress("res/rbonds", "again", "  CUBE DESCRIPTOR='res/again' FILESPREFIX='res/afiles' RESULTSET=flat;\n");
        const auto fresh = stress("cube/bonds", "fresh", "");
        ASSERT_EQ(fresh.size(), Example{}.bonds.size());
        EXPECT_TRUE(again == fresh) << slurp(work / "res" / "scen_again.csv");
        /* the cube's result sets give the table its ResultSetName column: the step's own set for its scenario */
        const std::vector<std::vector<std::string>> rows = bondex::rows((work / "res" / "scen_again.csv").string());
        ASSERT_FALSE(rows.empty());
        const size_t set = static_cast<size_t>(std::find(rows[0].begin(), rows[0].end(), "ResultSetName") - rows[0].begin());
        ASSERT_LT(set, rows[0].size());
        for (size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(rows[r][set], "flat") << "row " << r;
        /* a step on a cube without result sets that names a set of its own shows it too */
        EXPECT_TRUE(stress("cube/bonds", "own", "  CUBE DESCRIPTOR='res/own' FILESPREFIX='res/ofiles' RESULTSET=mine;\n") == fresh);
        const std::vector<std::vector<std::string>> own = bondex::rows((work / "res" / "scen_own.csv").string());
        ASSERT_FALSE(own.empty());
        const size_t ownSet = static_cast<size_t>(std::find(own[0].begin(), own[0].end(), "ResultSetName") - own[0].begin());
        ASSERT_LT(ownSet, own[0].size()) << "the run's own result set gives the column";
        for (size_t r = 1; r < own.size(); ++r) EXPECT_EQ(own[r][ownSet], "mine") << "row " << r;
        const std::string descriptor = slurp(work / "res" / "again.rskcdesc");
        const size_t shifted = descriptor.find("shifted"), flat = descriptor.find("flat");
        EXPECT_NE(shifted, std::string::npos) << "the kept set is listed";
        EXPECT_NE(flat, std::string::npos) << "and the new one";
        EXPECT_LT(shifted, flat) << "after it";
        for (int32_t c = 0; c < (run.env.empty() ? 1 : 2); ++c) {
            SCOPED_TRACE(c);
            const std::string node = "_C00000" + std::to_string(c) + "_";
            const fs::path pos = fileEndingWith(work / "res", "_pos", "afiles" + node);
            ASSERT_FALSE(pos.empty());
            const cbftest::PositionsSlice p = cbftest::positionsOf(slurp(pos), kThreads);
            ASSERT_TRUE(p.ok);
            const std::vector<KeptResult> kept = resultsOf(slurp(fileEndingWith(work / "res", "_result", "afiles" + node)), p.counts, p.R);
            ASSERT_EQ(kept.size(), 2u);
            EXPECT_TRUE(kept[1].ok);
            EXPECT_EQ(kept[0].name, "shifted");
            EXPECT_TRUE(kept[0].scenarios.empty());
            EXPECT_EQ(kept[1].name, "flat");
            EXPECT_EQ(kept[1].scenarios, (std::vector<std::string>{"FLAT"}));
        }
        if (!HasFailure()) fs::remove_all(work);
    }
}

/* The scenario names of a SCENTRANS line of csv ("name:horizon" in its Scenario column). */
std::string transScenario(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return "";
    const size_t comma = line.rfind(',', colon);
    return comma == std::string::npos ? "" : line.substr(comma + 1, colon - comma - 1);
}

/*
** A later STRESS step on the results cube of a step that kept UP and DOWN,
** adding scenarios of its own, all of them active or only some: UP and
** DOWN answer as the step that kept them did (their SCEN values, numbers
** and base case, their SCENTRANS lines), each active added scenario as the
** same step on the source cube, numbered after them by its place in the
** step's list, an inactive one not at all; SUMMARY is the one the first
** step gave, and SIMSTAT is refused by both steps alike. Keeping the
** results again writes the kept set back, its prices as they were, with
** a set of the active added scenarios after it, in the node files and in
** the descriptor alike, so that a step on that cube reads it back. Before,
** a query over some of the added scenarios of a cube with kept ones was
** refused, and the descriptor of a step that kept its results listed its
** inactive scenarios, which its node files do not hold. One process and,
** where they can be had, three hosts.
*/
TEST(ResultsCube, ALaterStressStepAnswersTheKeptScenariosAsTheyWereAndAddsItsOwnAfterThem) {
    const struct Case {
        const char* what;
        const char* scenarios;              /* the step's SCENARIOANALYSISDATA rows */
        const char* option;                 /* its ACTIVESCENS=, or empty */
        std::vector<std::string> active;    /* the added scenarios that answer */
        std::vector<std::string> numbers;   /* their ResultNumber and AnalysisNumber */
    } kCases[] = {
        {"every added scenario active", "FLAT,EUR_Z1Y,0.01\n", "", {"FLAT"}, {"3 3"}},
        {"some of the added scenarios active", "FLAT,EUR_Z1Y,0.01\nSTEEP,EUR_Z2Y,0.002\nTWIST,USD_Z1Y,0.003\n",
         " ACTIVESCENS=(STEEP)", {"STEEP"}, {"4 4"}},
    };
    const std::string id = std::to_string(getpid());
    qovgt::TestHosts net;
    const std::vector<Runner> runs = runners(&net);
    for (const Runner& run : runs) {
        for (const Case& tc : kCases) {
        SCOPED_TRACE(std::string(tc.what) + ", " + run.where);
        const std::string& env = run.env;
        const fs::path work = fs::temp_directory_path() / ("rescube-kept-" + id);
        ASSERT_TRUE(writeCopy(work, "res/rfiles"));
        ASSERT_TRUE(edit(work / "bond-portfolio.qv", "OUTPUT SCEN=mkt.stressscen",
                         "OUTPUT SCEN=mkt.stressscen SCENTRANS=mkt.tr SUMMARY=mkt.sum SIMSTAT=mkt.st"));
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::app)
            << "EXPORT TABLE mkt.tr TO 'cube/tr.csv';\nEXPORT TABLE mkt.sum TO 'cube/sum.csv';\n";
        ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log");
        const std::string simstatRefused = "[975-448] The table cannot be written by this kind of run (table): SIMSTAT";
        EXPECT_NE(slurp(work / "run.log").find(simstatRefused), std::string::npos) << slurp(work / "run.log");
        const auto first = scenValues(work / "cube" / "stressscen.csv"), firstNumbers = scenValues(work / "cube" / "stressscen.csv", true);
        ASSERT_EQ(first.size(), 2 * Example{}.bonds.size());
        const std::string libraries = "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n";
        std::ofstream(work / "data" / "flat.csv", std::ios::binary | std::ios::trunc)
            << "scenario_name,_name_,_value_\n" << tc.scenarios;
        auto stress = [&](const char* cube, const char* tag, const std::string& keep, const char* option) {
            std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
                << libraries << "IMPORT TABLE mkt.flat FROM 'data/flat.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
                << "TAVREL TASK=STRESS CUBE='" << cube << "';\n  OUTPUT SCEN=mkt.scen SCENTRANS=mkt.tr SUMMARY=mkt.sum SIMSTAT=mkt.st"
                << " SCENARIOANALYSISDATA=mkt.flat" << option << ";\n"
                << keep << "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
                << "EXPORT TABLE mkt.scen TO 'res/scen_" << tag << ".csv';\nEXPORT TABLE mkt.tr TO 'res/tr_" << tag << ".csv';\n"
                << "EXPORT TABLE mkt.sum TO 'res/sum_" << tag << ".csv';\n";
            const int status = runCopy(work, env);
            const std::string log = slurp(work / "run.log");
            EXPECT_EQ(status, 0) << log;
            EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
            EXPECT_NE(log.find(simstatRefused), std::string::npos) << log;
        };
        /* a SCENTRANS table's lines, sorted, of the kept scenarios (and the base case) or of the added ones */
        auto lines = [&](const fs::path& csv, bool added) {
            std::vector<std::string> out;
            std::istringstream in(slurp(csv));
            for (std::string l; std::getline(in, l);) {
                const std::string name = transScenario(l);
                if ((name != "" && name != "UP" && name != "DOWN") == added) out.push_back(l);
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        stress("res/rbonds", "again", "  CUBE DESCRIPTOR='res/again' FILESPREFIX='res/afiles' RESULTSET=flat;\n", tc.option);
        stress("cube/bonds", "fresh", "", tc.option);
        const auto again = scenValues(work / "res" / "scen_again.csv"), fresh = scenValues(work / "res" / "scen_fresh.csv");
        const auto numbers = scenValues(work / "res" / "scen_again.csv", true);
        ASSERT_EQ(fresh.size(), tc.active.size() * Example{}.bonds.size());
        std::map<std::pair<std::string, std::string>, std::string> want = first, wantNumbers = firstNumbers;
        for (const auto& [key, values] : fresh) {
            want[key] = values;
            const size_t at = static_cast<size_t>(std::find(tc.active.begin(), tc.active.end(), key.second) - tc.active.begin());
            ASSERT_LT(at, tc.active.size()) << key.second << " answers on the source cube";
            wantNumbers[key] = tc.numbers[at];
        }
        EXPECT_TRUE(again == want) << slurp(work / "res" / "scen_again.csv");
        EXPECT_TRUE(numbers == wantNumbers) << "the kept scenarios keep their numbers, the added ones follow them by their places";
        /* SCENTRANS: the kept scenarios' lines and the base case's as the first step wrote them, the added ones' as the fresh step */
        const std::vector<std::string> kept = lines(work / "cube" / "tr.csv", false);
        EXPECT_GT(kept.size(), 2 * Example{}.bonds.size());
        EXPECT_EQ(lines(work / "res" / "tr_again.csv", false), kept);
        EXPECT_EQ(lines(work / "res" / "tr_again.csv", true), lines(work / "res" / "tr_fresh.csv", true));
        EXPECT_EQ(lines(work / "res" / "tr_fresh.csv", true).size(), tc.active.size() * Example{}.bonds.size());
        /* SUMMARY: the base case of every bond, as the first step and a step on the source cube give it */
        const std::string summary = slurp(work / "cube" / "sum.csv");
        EXPECT_EQ(bondex::rows((work / "cube" / "sum.csv").string()).size(), Example{}.bonds.size() + 1) << summary;
        EXPECT_EQ(slurp(work / "res" / "sum_again.csv"), summary);
        EXPECT_EQ(slurp(work / "res" / "sum_fresh.csv"), summary);
        /* every Captain's results: the kept set with UP's and DOWN's prices as the first step kept them, then the active added ones */
        for (int32_t c = 0; c < (run.env.empty() ? 1 : 2); ++c) {
            SCOPED_TRACE(c);
            const std::string node = "_C00000" + std::to_string(c) + "_";
            const fs::path pos = fileEndingWith(work / "res", "_pos", "afiles" + node);
            ASSERT_FALSE(pos.empty());
            const cbftest::PositionsSlice p = cbftest::positionsOf(slurp(pos), kThreads);
            ASSERT_TRUE(p.ok);
            const std::vector<KeptResult> sets = resultsOf(slurp(fileEndingWith(work / "res", "_result", "afiles" + node)), p.counts, p.R);
            const KeptResult before = resultOf(slurp(fileEndingWith(work / "res", "_result", "rfiles" + node)), p.counts, p.R);
            ASSERT_EQ(sets.size(), 2u);
            EXPECT_TRUE(sets[1].ok);
            EXPECT_EQ(sets[0].name, "shifted");
            EXPECT_EQ(sets[0].scenarios, before.scenarios);
            EXPECT_TRUE(sets[0].values == before.values) << "the kept prices are written back as they were";
            EXPECT_EQ(sets[1].name, "flat");
            EXPECT_EQ(sets[1].scenarios, tc.active);
        }
        /* the descriptor lists the scenarios the node files keep, and a step on it reads them back as they answered */
        const std::string results = descitems::item(work / "res" / "again.rskcdesc", L"Results");
        for (const std::string& name : {std::string("FLAT"), std::string("STEEP"), std::string("TWIST")}) {
            const bool listed = std::find(tc.active.begin(), tc.active.end(), name) != tc.active.end();
            EXPECT_EQ(results.find(name) != std::string::npos, listed) << name;
        }
        std::ofstream(work / "data" / "flat.csv", std::ios::binary | std::ios::trunc) << "scenario_name,_name_,_value_\nEXTRA,EUR_Z1Y,0.02\n";
        stress("res/again", "third", "", "");
        const auto third = scenValues(work / "res" / "scen_third.csv"), thirdNumbers = scenValues(work / "res" / "scen_third.csv", true);
        EXPECT_EQ(third.size(), (3 + tc.active.size()) * Example{}.bonds.size()) << slurp(work / "res" / "scen_third.csv");
        for (const auto& [key, values] : third) {
            if (key.second == "EXTRA") {
                EXPECT_EQ(thirdNumbers.at(key), std::to_string(3 + tc.active.size()) + " " + std::to_string(3 + tc.active.size()));
            } else {
                ASSERT_EQ(again.count(key), 1u) << key.first << " " << key.second;
                EXPECT_EQ(values, again.at(key)) << key.first << " " << key.second << " answers as the step that kept it";
            }
        }
        if (!HasFailure()) fs::remove_all(work);
        }
    }
}

/*
** A results cube whose descriptor lists a kept scenario that its node
** files do not hold (its "Results" item damaged: DOWN's record copied as
** SIDE). A later step that adds FLAT would have FLAT's states numbered one
** place off the client's; a step that only reads the kept scenarios would
** write its rows under the descriptor's scenarios, one state more than the
** rows hold. Either step fails with both counts named and writes no SCEN
** row; so does a step on a descriptor that leaves DOWN out, its rows one
** state longer than the descriptor's scenarios.
*/
TEST(ResultsCube, AStepOnAResultsCubeWhoseDescriptorListsAScenarioItsFilesLackFailsNamingBothCounts) {
    const struct Case {
        const char* what;
        const char* step;   /* the later step's TAVREL statement and its OUTPUT */
        bool adds;          /* it adds a scenario: the option that adds it is refused */
        const char* ended;  /* the step's return code line */
        int32_t listed;     /* the kept scenarios the damaged descriptor lists: 3 with SIDE, 1 without DOWN */
    } kCases[] = {
        {"a step that adds a scenario",
         "IMPORT TABLE mkt.flat FROM 'data/flat.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
         "TAVREL TASK=STRESS CUBE='res/rbonds';\n  OUTPUT SCEN=mkt.scen SCENARIOANALYSISDATA=mkt.flat;\n",
         true, "Step ended: TAVREL return code 1016", 3},
        {"a step that adds none", "TAVREL TASK=STRESS CUBE='res/rbonds';\n  OUTPUT SCEN=mkt.scen;\n", false,
         "Step ended: TAVREL return code 1012", 3},
        {"a step that adds none on a descriptor without DOWN", "TAVREL TASK=STRESS CUBE='res/rbonds';\n  OUTPUT SCEN=mkt.scen;\n",
         false, "Step ended: TAVREL return code 1012", 1},
    };
    const std::string refused = "The scenarios cannot be added: the results cube is damaged.";
    qovgt::TestHosts net;
    const std::vector<Runner> runs = runners(&net);
    for (const Case& tc : kCases) {
        for (const Runner& run : runs) {
            SCOPED_TRACE(std::string(tc.what) + ", " + run.where);
            const std::string& env = run.env;
            const fs::path work = fs::temp_directory_path() / ("rescube-damaged-" + std::to_string(getpid()));
            ASSERT_TRUE(writeCopy(work, "res/rfiles"));
            ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log");
            /* one result set, its scenarios last: its count at byte 31 (after the count of sets, the name and two dates) */
            std::string results = descitems::item(work / "res" / "rbonds.rskcdesc", L"Results");
            const size_t down = results.find(std::string("\4\0\0\0DOWN", 8));
            ASSERT_EQ(cbftest::intAt(results, 0), 1) << "one result set";
            ASSERT_EQ(results.substr(8, 7), "shifted");
            ASSERT_EQ(cbftest::intAt(results, 31), 2);
            ASSERT_NE(down, std::string::npos);
            if (tc.listed == 3) {
                std::string side = results.substr(down);
                side.replace(4, 4, "SIDE");
                results += side;
            } else {
                results.erase(down);
            }
            results.replace(31, 4, std::string(reinterpret_cast<const char*>(&tc.listed), 4));
            ASSERT_TRUE(descitems::replaceItem(work / "res" / "rbonds.rskcdesc", L"Results", results));
            std::ofstream(work / "data" / "flat.csv", std::ios::binary | std::ios::trunc)
                << "scenario_name,_name_,_value_\nFLAT,EUR_Z1Y,0.01\n";
            std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
                << "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n" << tc.step
                << "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\nEXPORT TABLE mkt.scen TO 'res/scen.csv';\n";
            const int status = runCopy(work, env);
            /* the Captains' journal lines reach the client's log, adding or not */
            const std::string log = slurp(work / "run.log");
            const std::string damaged = "The cube's descriptor lists " + std::to_string(tc.listed) +
                                        " states of kept scenarios; its node files keep 2. The results cube is damaged.";
            EXPECT_NE(status, 0) << log;
            EXPECT_NE(log.find(damaged), std::string::npos) << log;
            EXPECT_EQ(log.find("Grid hand-over"), std::string::npos) << log;
            /*
            ** The damage is the only reason logged: the General names it
            ** where it refuses the scenarios (no lack of memory), and
            ** after a refused answer the client reads what the grid sends
            ** in its order (no journal block read out of row bytes).
            */
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("ERROR: ", 0) != 0) continue;
                EXPECT_TRUE(line.substr(7) == damaged || (tc.adds && line.substr(7) == refused)) << line << "\n" << log;
            }
            EXPECT_EQ(log.find("[975-152]"), std::string::npos) << log;
            EXPECT_EQ(log.find("[975-103]"), std::string::npos) << log;
            EXPECT_EQ(log.find(refused) != std::string::npos, tc.adds) << log;
            EXPECT_NE(log.find(tc.ended), std::string::npos) << log;
            EXPECT_TRUE(scenValues(work / "res" / "scen.csv").empty()) << slurp(work / "res" / "scen.csv");
            if (!HasFailure()) fs::remove_all(work);
        }
    }
}

/*
** Two results cubes of one step each, a half of the bonds each, joined
** into one cube of both (a cube group of two cubes). The two steps kept
** their sets at one date (the second's descriptor takes the first's, as
** one storing run would give them), so the join holds one set for both.
** A later STRESS step on the join answers UP and DOWN for every bond as
** the step that kept it did, and FLAT as the same step on the joined
** source cubes; one process and, where they can be had, three hosts.
*/
const char kHalves[] =
    "IMPORT TABLE mkt.posa FROM 'data/posa.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
    "IMPORT TABLE mkt.posb FROM 'data/posb.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
    "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
    "IMPORT TABLE mkt.shiftsb FROM 'data/shiftsb.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n";

/*
** The example's copy at work with its positions in two halves, each kept by
** a DISTRIBUTE step, each stressed into a results cube: a under UP and DOWN,
** b under the same or, when given, under shiftsB (a SCENARIOANALYSISDATA
** table's rows).
*/
bool writeHalves(const fs::path& work, const std::string& shiftsB = "") {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    fs::create_directories(work / "res");
    std::istringstream in(slurp(work / "data" / "positions.csv"));
    std::string header;
    std::vector<std::string> rows;
    if (!std::getline(in, header)) return false;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) rows.push_back(line);
    std::ofstream a(work / "data" / "posa.csv", std::ios::binary), b(work / "data" / "posb.csv", std::ios::binary);
    a << header << "\n";
    b << header << "\n";
    for (size_t i = 0; i < rows.size(); ++i) (i < rows.size() / 2 ? a : b) << rows[i] << "\n";
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary) << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\n";
    std::ofstream(work / "data" / "shiftsb.csv", std::ios::binary)
        << "scenario_name,_name_,_value_\n" << (shiftsB.empty() ? "UP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\n" : shiftsB);
    std::string text = slurp(work / "bond-portfolio.qv");
    const size_t step = text.find("TAVREL TASK=PRICE");
    if (step == std::string::npos) return false;
    text.erase(step);
    text += kHalves;
    for (const std::string h : {"a", "b"})
        text += "TAVREL TASK=DISTRIBUTE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.pos" + h + " CURRENTDATA=mkt.basecase\n"
                "       CUBE='cube/" + h + "' FILESPREFIX='cube/" + h + "files';\n"
                "  CROSSCLASSVARS InstType InstID Currency;\n  PERFORMANCE NTHREADS=4;\nRUN;\nQUIT;\n";
    for (const std::string h : {"a", "b"})
        text += "TAVREL TASK=STRESS CUBE='cube/" + h + "';\n  OUTPUT SCEN=mkt.scen" + h + " SCENARIOANALYSISDATA=mkt.shifts" +
                (h == "b" ? "b" : "") + ";\n"
                "  CUBE DESCRIPTOR='res/r" + h + "' FILESPREFIX='res/r" + h + "files' RESULTSET=shifted;\n"
                "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
                "EXPORT TABLE mkt.scen" + h + " TO 'res/scen_" + h + ".csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << text;
    return true;
}

/* The kept set's second date (the storing run's cube date) of the descriptor at to made that of from's. */
bool sameKeptDate(const fs::path& from, const fs::path& to) {
    const std::string a = cubedesc::memberBytes(from, "Results");
    std::string b = cubedesc::memberBytes(to, "Results");
    /* the set count, the set's counted name, its first date, then the second */
    const size_t at = 4 + 4 + static_cast<size_t>(cbftest::intAt(a, 4)) + 8;
    if (a.size() < at + 8 || b.size() < at + 8 || a.compare(0, at, b, 0, at) != 0) return false;
    b.replace(at, 8, a, at, 8);
    return cubedesc::replaceMember(to, "Results", b);
}

TEST(ResultsCube, ALaterStressStepOnAJoinOfTwoResultsCubesAnswersEachCubesKeptScenariosAsItsStepDid) {
    const std::string id = std::to_string(getpid());
    qovgt::TestHosts net;
    const std::vector<Runner> runs = runners(&net);
    for (const Runner& run : runs) {
        SCOPED_TRACE(run.where);
        const std::string& env = run.env;
        const fs::path work = fs::temp_directory_path() / ("rescube-join-" + id);
        ASSERT_TRUE(writeHalves(work));
        ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log");
        ASSERT_TRUE(sameKeptDate(work / "res" / "ra.rskcdesc", work / "res" / "rb.rskcdesc"));
        std::ofstream(work / "data" / "flat.csv", std::ios::binary | std::ios::trunc)
            << "scenario_name,_name_,_value_\nFLAT,EUR_Z1Y,0.01\n";
        auto stress = [&](const char* cube, const char* tag) {
            return "TAVREL TASK=STRESS CUBE='" + std::string(cube) + "';\n  OUTPUT SCEN=mkt.scen SCENARIOANALYSISDATA=mkt.flat;\n"
                   "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
                   "EXPORT TABLE mkt.scen TO 'res/scen_" + std::string(tag) + ".csv';\n";
        };
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
            << "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
            << "IMPORT TABLE mkt.flat FROM 'data/flat.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
            << "TAVREL TASK=JOINCUBES CUBE='res/rab' SUBCUBES=('res/ra' 'res/rb');\nRUN;\nQUIT;\n"
            << "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b');\nRUN;\nQUIT;\n"
            << stress("res/rab", "again") << stress("cube/ab", "fresh");
        const int status = runCopy(work, env);
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        const auto a = scenValues(work / "res" / "scen_a.csv"), b = scenValues(work / "res" / "scen_b.csv");
        const auto fresh = scenValues(work / "res" / "scen_fresh.csv");
        ASSERT_EQ(a.size() + b.size(), 2 * Example{}.bonds.size());
        ASSERT_EQ(fresh.size(), Example{}.bonds.size());
        std::map<std::pair<std::string, std::string>, std::string> want = a;
        want.insert(b.begin(), b.end());
        want.insert(fresh.begin(), fresh.end());
        EXPECT_TRUE(scenValues(work / "res" / "scen_again.csv") == want) << slurp(work / "res" / "scen_again.csv");
        if (!HasFailure()) fs::remove_all(work);
    }
}

/*
** The two halves' results cubes set side by side by a COMPARISON join, b's
** kept under scenarios of its own: as many as a's, each of as many
** horizons, more of them or fewer. A STRESS step on the comparison answers each
** sub-cube's SCEN and SUMMARY rows as a step on that results cube alone
** gives them (its kept scenarios as they were, names, numbers and values),
** a bond of the other half without instruments. A comparison adds no
** scenarios. One process and, where they can be had, three hosts.
*/
TEST(ResultsCube, AStressStepOnAComparisonOfResultsCubesAnswersEachSubCubesKeptScenariosAsItAlone) {
    const struct Case {
        const char* what;
        const char* shiftsB;    /* b's kept scenarios */
        size_t bKeeps;          /* how many */
    } kCases[] = {
        {"kept sets alike", "RISE,EUR_Z2Y,0.02\nFALL,USD_Z1Y,-0.001\n", 2},
        {"b keeping more scenarios", "RISE,EUR_Z2Y,0.02\nFALL,USD_Z1Y,-0.001\nTWIST,USD_Z2Y,0.003\n", 3},
        {"b keeping fewer scenarios", "RISE,EUR_Z2Y,0.02\n", 1},
    };
    const std::string id = std::to_string(getpid());
    qovgt::TestHosts net;
    const std::vector<Runner> runs = runners(&net);
    for (const Case& tc : kCases) {
    for (const Runner& run : runs) {
        SCOPED_TRACE(std::string(tc.what) + ", " + run.where);
        const std::string& env = run.env;
        const fs::path work = fs::temp_directory_path() / ("rescube-cmp-" + id);
        ASSERT_TRUE(writeHalves(work, tc.shiftsB));
        ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log");
        const auto a = scenValues(work / "res" / "scen_a.csv"), b = scenValues(work / "res" / "scen_b.csv");
        auto alone = [&](const char* cube, const char* tag) {
            return "TAVREL TASK=STRESS CUBE='" + std::string(cube) + "';\n  OUTPUT SCEN=mkt.s" + tag + " SUMMARY=mkt.m" + tag +
                   ";\n  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
                   "EXPORT TABLE mkt.s" + tag + " TO 'res/s" + tag + ".csv';\nEXPORT TABLE mkt.m" + tag + " TO 'res/m" + tag + ".csv';\n";
        };
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
            << "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
            << "TAVREL TASK=JOINCUBES CUBE='res/rcmp' SUBCUBES=('res/ra' 'res/rb') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n"
            << alone("res/rcmp", "cmp") << alone("res/ra", "a") << alone("res/rb", "b");
        const int status = runCopy(work, env);
        const std::string log = slurp(work / "run.log");
        EXPECT_NE(log.find("Cubes joined into (cube): res/rcmp.rskcdesc"), std::string::npos) << log;
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        /* each half alone answers its kept scenarios as the step that kept them did */
        ASSERT_EQ(a.size() % 2 + b.size() % tc.bKeeps, 0u);
        ASSERT_EQ(a.size() / 2 + b.size() / tc.bKeeps, Example{}.bonds.size());
        EXPECT_TRUE(scenValues(work / "res" / "sa.csv") == a) << slurp(work / "res" / "sa.csv");
        EXPECT_TRUE(scenValues(work / "res" / "sb.csv") == b) << slurp(work / "res" / "sb.csv");
        for (const char* table : {"s", "m"}) {
            SCOPED_TRACE(std::string("table ") + (*table == 's' ? "SCEN" : "SUMMARY"));
            const auto rowsOf = [&](const std::string& tag) { return bondex::rows((work / "res" / (table + tag + ".csv")).string()); };
            const std::vector<std::vector<std::string>> cmp = rowsOf("cmp");
            const std::vector<std::vector<std::string>> halves[2] = {rowsOf("a"), rowsOf("b")};
            ASSERT_FALSE(cmp.empty()) << log;
            ASSERT_FALSE(halves[0].empty());
            ASSERT_FALSE(halves[1].empty());
            const auto col = [](const std::vector<std::string>& header, const char* n) {
                return static_cast<size_t>(std::find(header.begin(), header.end(), n) - header.begin());
            };
            const size_t number = col(cmp[0], "CubeNumber"), name = col(cmp[0], "CubeName"), ninst = col(cmp[0], "NInst");
            const size_t inst = col(cmp[0], "InstID");
            ASSERT_LT(std::max({number, name, ninst, inst}), cmp[0].size());
            /* a row as its columns gave it, but for the comparison's two cube columns */
            const auto rowText = [&](const std::vector<std::string>& header, const std::vector<std::string>& row) {
                std::map<std::string, std::string> m;
                for (size_t i = 0; i < header.size() && i < row.size(); ++i)
                    if (header[i] != "CubeNumber" && header[i] != "CubeName") m[header[i]] = row[i];
                return m;
            };
            std::vector<std::map<std::string, std::string>> alones[2], got[2];
            for (size_t k = 0; k < 2; ++k) {
                ASSERT_EQ(col(halves[k][0], "CubeNumber"), halves[k][0].size()) << "a cube alone has no cube columns";
                for (size_t r = 1; r < halves[k].size(); ++r) alones[k].push_back(rowText(halves[k][0], halves[k][r]));
            }
            for (size_t r = 1; r < cmp.size(); ++r) {
                ASSERT_LT(std::max({number, name, ninst, inst}), cmp[r].size());
                const int cube = std::atoi(cmp[r][number].c_str());
                ASSERT_TRUE(cube == 1 || cube == 2) << cmp[r][number];
                EXPECT_EQ(cmp[r][name], cube == 1 ? "ra" : "rb");
                if (std::atoi(cmp[r][ninst].c_str()) == 0) {
                    /* a bond of the other half */
                    const std::vector<std::vector<std::string>>& other = halves[2 - cube];
                    const size_t otherInst = col(other[0], "InstID");
                    EXPECT_TRUE(std::any_of(other.begin() + 1, other.end(),
                                            [&](const std::vector<std::string>& o) { return o.at(otherInst) == cmp[r][inst]; }))
                        << cmp[r][inst];
                    continue;
                }
                got[cube - 1].push_back(rowText(cmp[0], cmp[r]));
            }
            for (size_t k = 0; k < 2; ++k) {
                SCOPED_TRACE(k == 0 ? "ra" : "rb");
                EXPECT_TRUE(got[k] == alones[k]) << slurp(work / "res" / (table + std::string("cmp.csv")));
            }
        }
        if (!HasFailure()) fs::remove_all(work);
    }
    }
}

/*
** A QUERY step (SIMSTAT with its VaR and ES columns, SUMMARY) on results
** cubes: the two halves' cubes that keep UP and DOWN and two that keep an
** empty set, each alone and in comparisons of two of them. A results cube
** holds positions and stress results, no prices a QUERY step can read, so
** every such step, of a sub-cube alone or of the comparison, is refused by
** name with 3000 before anything reaches the grid, and the procedure goes
** on: a price cube queried after them answers. A results cube compared
** with a price cube (in either order) or with the portfolio it came from
** is not joined at all. One process and, where they can be had, three hosts.
*/
TEST(ResultsCube, AQueryOfResultsCubesAloneOrComparedIsRefusedByNameBeforeTheGrid) {
    enum Outcome { kRefused, kNotJoined, kAnswers };
    const struct Case {
        const char* what;
        const char* join;        /* the sub-cubes of a COMPARISON into res/cmp<n>, or none */
        const char* cube;        /* the cube queried, or none */
        Outcome outcome;
        const char* named;       /* the sub-cube the join's refusal names */
        const char* reason;      /* and a line it holds besides, or none */
    } kCases[] = {
        {"a results cube keeping scenarios", nullptr, "res/ra", kRefused, nullptr, nullptr},
        {"the other half's results cube keeping scenarios", nullptr, "res/rb", kRefused, nullptr, nullptr},
        {"a results cube keeping none", nullptr, "res/ea", kRefused, nullptr, nullptr},
        {"the other half's results cube keeping none", nullptr, "res/eb", kRefused, nullptr, nullptr},
        {"a comparison of results cubes keeping scenarios", "'res/ra' 'res/rb'", "", kRefused, nullptr, nullptr},
        {"a comparison of results cubes keeping none", "'res/ea' 'res/eb'", "", kRefused, nullptr, nullptr},
        {"a comparison of a results cube keeping scenarios and one keeping none", "'res/ra' 'res/eb'", "", kRefused, nullptr, nullptr},
        {"a results cube compared with a price cube", "'res/ra' 'cube/pb'", nullptr, kNotJoined, "cube/pb.rskcdesc", nullptr},
        {"a price cube compared with a results cube", "'cube/pb' 'res/ra'", nullptr, kNotJoined, "res/ra.rskcdesc",
         "The sub-cube's prices are not split as the first sub-cube's are (split): states"},
        {"a results cube compared with a portfolio", "'res/ra' 'cube/b'", nullptr, kNotJoined, "cube/b.rskcdesc",
         "A sub-cube of a comparison holds more than one result set, or a portfolio none (cube): cube/b.rskcdesc"},
        {"a price cube", nullptr, "cube/pb", kAnswers, nullptr, nullptr},
    };
    const std::string id = std::to_string(getpid());
    qovgt::TestHosts net;
    const std::vector<Runner> runs = runners(&net);
    for (const Runner& run : runs) {
        SCOPED_TRACE(run.where);
        const std::string& env = run.env;
        const fs::path work = fs::temp_directory_path() / ("rescube-query-" + id);
        ASSERT_TRUE(writeHalves(work));
        /* beside the results cubes res/ra and res/rb: res/ea and res/eb keeping an empty set, and the price cube cube/pb */
        fs::create_directories(work / "cube" / "pbfiles");
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::app)
            << "TAVREL TASK=STRESS CUBE='cube/a';\n  OUTPUT SUMMARY=mkt.suma;\n"
               "  CUBE DESCRIPTOR='res/ea' FILESPREFIX='res/eafiles' RESULTSET=empty;\n  CROSSCLASSVARS InstID;\n"
               "  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
               "TAVREL TASK=STRESS CUBE='cube/b';\n  OUTPUT SUMMARY=mkt.sumb;\n"
               "  CUBE DESCRIPTOR='res/eb' FILESPREFIX='res/ebfiles' RESULTSET=empty;\n  CROSSCLASSVARS InstID;\n"
               "  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n"
               "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.posb DATA=mkt.states\n"
               "       CUBE='cube/pb' FILESPREFIX='cube/pbfiles';\n  CROSSCLASSVARS InstType InstID Currency;\n"
               "  OUTVARS ADD=(PL);\n  PERFORMANCE NTHREADS=4;\nRUN;\nQUIT;\n";
        ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
        for (const char* cube : {"ra", "rb", "ea", "eb"}) ASSERT_TRUE(fs::exists(work / "res" / (std::string(cube) + ".rskcdesc"))) << cube;
        /* every case's steps in one procedure: its join, then its query; the steps' log parts in their order
           (the program goes on after each refused step) */
        std::string program =
            "OPTIONS NOERRORSTOP;\nLIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\n"
            "LIBRARY _riskcur 'riskcur';\n";
        std::vector<std::string> joined(std::size(kCases)), queried(std::size(kCases));
        for (size_t k = 0; k < std::size(kCases); ++k) {
            const Case& tc = kCases[k];
            if (tc.join != nullptr) {
                joined[k] = "res/cmp" + std::to_string(k);
                program += "TAVREL TASK=JOINCUBES CUBE='" + joined[k] + "' SUBCUBES=(" + tc.join + ") JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n";
            }
            if (tc.cube == nullptr) continue;
            queried[k] = *tc.cube != 0 ? tc.cube : joined[k];
            program += "TAVREL TASK=QUERY CUBE='" + queried[k] + "';\n  OUTPUT SIMSTAT=mkt.st SUMMARY=mkt.sum ALPHA=0.05;\n"
                       "  CROSSCLASSVARS InstID;\n  QUERY 'Portfolio';\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n";
            if (tc.outcome == kAnswers)
                program += "EXPORT TABLE mkt.st TO 'res/st" + std::to_string(k) + ".csv';\nEXPORT TABLE mkt.sum TO 'res/sum" +
                           std::to_string(k) + ".csv';\n";
        }
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
        EXPECT_NE(runCopy(work, env), 0);
        const std::string log = slurp(work / "run.log");
        std::vector<std::string> steps;
        for (size_t from = 0, at; (at = log.find("Step ended: TAVREL return code ", from)) != std::string::npos;) {
            const size_t line = std::min(log.find('\n', at), log.size());
            steps.push_back(log.substr(from, line - from));
            from = line + 1;
        }
        size_t step = 0;
        for (size_t k = 0; k < std::size(kCases); ++k) {
            const Case& tc = kCases[k];
            SCOPED_TRACE(tc.what);
            const auto ended = [](const std::string& s, const char* code) {
                return s.size() >= std::strlen(code) && s.compare(s.size() - std::strlen(code), std::string::npos, code) == 0;
            };
            if (tc.join != nullptr) {
                ASSERT_LT(step, steps.size()) << log;
                const std::string& s = steps[step++];
                if (tc.outcome == kNotJoined) {
                    EXPECT_TRUE(ended(s, "return code 3000")) << s;
                    EXPECT_NE(s.find(std::string("[975-172] The sub-cube cannot be joined (cube): ") + tc.named), std::string::npos) << s;
                    EXPECT_NE(s.find("[975-173] The cubes were not joined"), std::string::npos) << s;
                    if (tc.reason != nullptr) {
                        EXPECT_NE(s.find(tc.reason), std::string::npos) << s;
                    }
                    EXPECT_FALSE(fs::exists(work / (joined[k] + ".rskcdesc"))) << "no joined descriptor is left";
                } else {
                    EXPECT_TRUE(ended(s, "return code 0")) << s;
                    EXPECT_NE(s.find("Cubes joined into (cube): " + joined[k] + ".rskcdesc"), std::string::npos) << s;
                }
            }
            if (tc.cube == nullptr) continue;
            ASSERT_LT(step, steps.size()) << log;
            const std::string& s = steps[step++];
            const bool started = s.find("[975-89] Running the grid") != std::string::npos ||
                                 s.find("[975-854] Nodes of the grid run") != std::string::npos;
            if (tc.outcome == kAnswers) {
                EXPECT_TRUE(ended(s, "return code 0")) << s;
                EXPECT_TRUE(started) << "the grid is started\n" << s;
                EXPECT_NE(s.find("The query is complete"), std::string::npos) << s;
                const auto st = bondex::rows((work / "res" / ("st" + std::to_string(k) + ".csv")).string());
                ASSERT_FALSE(st.empty()) << s;
                for (const char* column : {"VaR", "ES"}) EXPECT_NE(std::find(st[0].begin(), st[0].end(), column), st[0].end()) << column;
                EXPECT_EQ(st.size(), 2 + Example{}.bonds.size() / 2) << "the header, the portfolio's row and one a bond";
                EXPECT_FALSE(bondex::rows((work / "res" / ("sum" + std::to_string(k) + ".csv")).string()).empty());
                continue;
            }
            EXPECT_TRUE(ended(s, "return code 3000")) << s;
            EXPECT_NE(s.find("ERROR: [975-339] A QUERY run reads price cubes only: this cube keeps positions or stress results, "
                             "for STRESS and PORTQUERY runs (cube): " + queried[k] + ".rskcdesc"),
                      std::string::npos) << s;
            EXPECT_FALSE(started) << "nothing reaches the grid\n" << s;
            EXPECT_EQ(s.find("The query is complete"), std::string::npos) << s;
        }
        EXPECT_EQ(step, steps.size()) << log;
        if (!HasFailure()) fs::remove_all(work);
    }
}

/*
** A later STRESS step on a results cube that adds no scenario of its own:
** its SCEN table is kept (the cube keeps scenarios) and answers UP and
** DOWN as the step that kept them did, values and numbers; one process
** and, where they can be had, three hosts.
*/
TEST(ResultsCube, AStressStepAddingNoScenarioAnswersTheKeptOnesAsTheyWere) {
    const std::string id = std::to_string(getpid());
    qovgt::TestHosts net;
    const std::vector<Runner> runs = runners(&net);
    for (const Runner& run : runs) {
        SCOPED_TRACE(run.where);
        const std::string& env = run.env;
        const fs::path work = fs::temp_directory_path() / ("rescube-alone-" + id);
        ASSERT_TRUE(writeCopy(work, "res/rfiles"));
        ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log");
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
            << "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
            << "TAVREL TASK=STRESS CUBE='res/rbonds';\n  OUTPUT SCEN=mkt.scen;\n  CROSSCLASSVARS InstID;\n"
               "  QUERY 'By bond' InstID;\nRUN;\nQUIT;\nEXPORT TABLE mkt.scen TO 'res/scen_kept.csv';\n";
        const int status = runCopy(work, env);
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        const auto first = scenValues(work / "cube" / "stressscen.csv");
        ASSERT_EQ(first.size(), 2 * Example{}.bonds.size());
        EXPECT_TRUE(scenValues(work / "res" / "scen_kept.csv") == first) << slurp(work / "res" / "scen_kept.csv");
        EXPECT_TRUE(scenValues(work / "res" / "scen_kept.csv", true) == scenValues(work / "cube" / "stressscen.csv", true));
        if (!HasFailure()) fs::remove_all(work);
    }
}

/* Without a valid scenario the step says so, keeps no results and goes on (its unknown rate ends it with a warning). */
TEST(ResultsCube, WithoutAValidScenarioNoResultsCubeIsWritten) {
    const fs::path work = fs::temp_directory_path() / ("rescube-none-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCopy(work, "res/rfiles", "NONE,NO_SUCH_RATE,1\n"));
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(status, 4 << 8) << log;
    EXPECT_NE(log.find("No scenario is valid: the results cube is not written"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(work / "res")) << "neither a descriptor nor files";
    fs::remove_all(work);
}

TEST(ResultsCube, APathTheGridCannotTakeOrWriteEndsTheStepWithItsMessageOnEveryNode) {
    const struct {
        const char* what;
        std::string prefix;
        const char* line;   /* the node's reason in the log */
    } kCases[] = {
        {"a path of 512 characters", "res/" + std::string(508, 'p'), "path of the results cube has 512 characters; at most 511 fit"},
        {"a directory that does not exist", "nowhere/rfiles", "Failed to open the file"},
    };
    qovgt::TestHosts net;
    const std::vector<Runner> runs = runners(&net);
    for (const auto& tc : kCases) {
        for (const Runner& run : runs) {
            SCOPED_TRACE(std::string(tc.what) + ", " + run.where);
            const fs::path work = fs::temp_directory_path() / ("rescube-bad-" + std::to_string(getpid()));
            ASSERT_TRUE(writeCopy(work, tc.prefix));
            const int status = runCopy(work, run.env);
            const std::string log = slurp(work / "run.log");
            EXPECT_NE(status, 0) << log;
            EXPECT_NE(log.find("Step ended: TAVREL return code 1012"), std::string::npos) << log;
            EXPECT_NE(log.find("The grid could not write the results cube"), std::string::npos) << log;
            EXPECT_NE(log.find(tc.line), std::string::npos) << log;
            EXPECT_TRUE(fs::is_empty(work / "res")) << "neither a descriptor nor files of a cube not written";
            fs::remove_all(work);
        }
    }
}

/*
** The LEVELS slice of every Captain of the results cube at work: the keys
** of its positions, then every block of the stored cube's slice as that
** keeps it (the class variables' values, the mitigation rows and the
** counterparty rows); each text of once is found once over all Captains.
*/
void expectKeptLevelBlocks(const fs::path& work, int32_t captains, const std::vector<std::string>& once) {
    std::string all;
    for (int32_t c = 0; c < captains; ++c) {
        SCOPED_TRACE(c);
        const std::string node = "_C00000" + std::to_string(c) + "_";
        const cbftest::PositionsSlice p =
            cbftest::positionsOf(slurp(fileEndingWith(work / "res", "_pos", "rfiles" + node)), kThreads);
        ASSERT_TRUE(p.ok);
        const std::string levels = slurp(fileEndingWith(work / "res", "_levmap", "rfiles" + node));
        const std::string stored = slurp(fileEndingWith(work / "cube", "_levmap", "files" + node));
        ASSERT_EQ(cbftest::intAt(levels, 4), p.R);
        ASSERT_EQ(cbftest::intAt(stored, 4), p.R);
        const auto keysEnd = [](int32_t K, int32_t rows) {
            return (8 + 4 * static_cast<size_t>(K) * static_cast<size_t>(rows) + 7) / 8 * 8;
        };
        int32_t K = 1;
        while (K < 64 && (keysEnd(K, p.R) > levels.size() || keysEnd(K, 2 * p.R) > stored.size() ||
                          levels.substr(keysEnd(K, p.R)) != stored.substr(keysEnd(K, 2 * p.R))))
            ++K;
        ASSERT_LT(K, 64) << "the blocks after the keys differ from the stored cube's";
        all += levels.substr(keysEnd(K, p.R));
    }
    for (const std::string& text : once) {
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        EXPECT_EQ(n, 1u) << text;
    }
}

/*
** Later STRESS steps adding the scenario SIDE, on the results cube at work
** and on the cube it came from, by the class variable by of groups
** levels: on the results cube the kept scenarios (with kept, the first
** step's) answer as the step that kept them did, SIDE as on the source cube.
*/
void expectLaterStepsAnswer(const fs::path& work, const std::string& env, const std::string& by = "InstID",
                            size_t groups = Example{}.bonds.size(), bool kept = true) {
    std::ofstream(work / "data" / "side.csv", std::ios::binary | std::ios::trunc)
        << "scenario_name,_name_,_value_\nSIDE,EUR_Z1Y,0.02\n";
    auto stress = [&](const char* cube, const char* tag) {
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
            << "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
            << "IMPORT TABLE mkt.side FROM 'data/side.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
            << "TAVREL TASK=STRESS CUBE='" << cube << "';\n  OUTPUT SCEN=mkt.scen SCENARIOANALYSISDATA=mkt.side;\n"
            << "  CROSSCLASSVARS " << by << ";\n  QUERY 'By group' " << by << ";\nRUN;\nQUIT;\n"
            << "EXPORT TABLE mkt.scen TO 'res/scen_" << tag << ".csv';\n";
        const int status = runCopy(work, env);
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        return scenValues(work / "res" / (std::string("scen_") + tag + ".csv"), false, by.c_str());
    };
    const auto first = scenValues(work / "cube" / "stressscen.csv", false, by.c_str());
    ASSERT_EQ(first.size(), 2 * groups);
    const auto later = stress("res/rbonds", "kept"), source = stress("cube/bonds", "source");
    ASSERT_EQ(source.size(), groups);
    auto want = kept ? first : decltype(first){};
    want.insert(source.begin(), source.end());
    EXPECT_TRUE(later == want) << slurp(work / "res" / "scen_kept.csv") << slurp(work / "res" / "scen_source.csv");
}

/*
** A portfolio kept with its mitigation rows: the STRESS step keeping its
** results as a cube keeps the rows with it, and later steps on the results
** cube answer as on the cube it came from.
*/
TEST(ResultsCube, AKeptPortfolioWithMitigationRowsKeepsThemInItsResultsCube) {
    const fs::path work = fs::temp_directory_path() / ("rescube-mit-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCopy(work, "res/rfiles"));
    bondmit::writeMitigationFiles(work);
    const fs::path program = work / "bond-portfolio.qv";
    ASSERT_TRUE(bondmit::importMitigationTable(program));
    ASSERT_TRUE(edit(program, "CURRENTDATA=mkt.basecase\n       CUBE='cube/bonds'",
                     "CURRENTDATA=mkt.basecase MITDATA=mkt.mits\n       CUBE='cube/bonds'"));
    ASSERT_TRUE(
        edit(program, "TAVREL TASK=STRESS CUBE='cube/bonds';", "TAVREL TASK=STRESS CUBE='cube/bonds' DEBUG_MEMUSAGE;"));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("The results cube is written (descriptor): res/rbonds.rskcdesc"), std::string::npos) << log;
    /* the four rows of 16 bytes, each with its bucket number */
    EXPECT_NE(
        log.find(
            "MEM-Captain: setting up mitigation details in CloneLevelizationsSlice for Worker 0, numMitigations:4, "
            "nMitsThisNode:4, mitBufferRecLength:16, mitOnNetsets:0, mitRowNum:4"),
        std::string::npos)
        << log;
    expectKeptLevelBlocks(work, 1,
                          {std::string("B01     B02     "), std::string("B03     B04     "),
                           std::string("B05     B99     "), std::string("X01     B06     ")});
    expectLaterStepsAnswer(work, "");
    if (!HasFailure()) fs::remove_all(work);
}

/*
** A portfolio kept with its counterparty rows: the results cube keeps the
** rows, so that a later step scores each bond's counterparty under its own
** scenario as a step on the source cube does; in one process and on three
** ranks.
*/
TEST(ResultsCube, AKeptPortfolioWithCounterpartyRowsKeepsThemInItsResultsCubeInOneProcessAndOnThreeHosts) {
    const std::string id = std::to_string(getpid());
    qovgt::TestHosts net;
    for (const Runner& run : runners(&net)) {
        SCOPED_TRACE(run.where);
        const fs::path work = fs::temp_directory_path() / ("rescube-cpty-" + id);
        ASSERT_TRUE(bondcpty::writeCptyDistributeCopy(work));
        fs::create_directories(work / "res");
        ASSERT_TRUE(edit(work / "bond-portfolio.qv", "OUTPUT SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;\n",
                         "OUTPUT SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;\n"
                         "  CUBE DESCRIPTOR='res/rbonds' FILESPREFIX='res/rfiles' RESULTSET=shifted;\n"));
        if (run.env.empty()) {
            ASSERT_TRUE(edit(work / "bond-portfolio.qv", "TAVREL TASK=STRESS CUBE='cube/bonds';",
                             "TAVREL TASK=STRESS CUBE='cube/bonds' DEBUG_MEMUSAGE;"));
        }
        ASSERT_EQ(runCopy(work, run.env), 0) << slurp(work / "run.log");
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        EXPECT_NE(log.find("The results cube is written (descriptor): res/rbonds.rskcdesc"), std::string::npos) << log;
        /* one process keeps the three counterparties */
        const char* const line =
            "MEM-Captain: setting up counterparties details in CloneLevelizationsSlice for Worker 0, ";
        if (run.env.empty()) {
            const size_t at = log.find(line);
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_NE(log.find(", numCptys:3, ", at), std::string::npos) << log.substr(at, 200);
        }
        expectKeptLevelBlocks(work, run.env.empty() ? 1 : 2, {});
        expectLaterStepsAnswer(work, run.env);
        if (!HasFailure()) fs::remove_all(work);
    }
}

/*
** A portfolio kept in base-cell mode: the results cube keeps the base
** cells' keys ahead of the positions' in its LEVELS slice, which is then
** the stored cube's byte for byte, and later steps on it answer as on the
** cube it came from.
*/
TEST(ResultsCube, APortfolioKeptInBaseCellsKeepsItsCellsKeysInItsResultsCube) {
    const fs::path work = fs::temp_directory_path() / ("rescube-cells-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCopy(work, "res/rfiles"));
    const fs::path program = work / "bond-portfolio.qv";
    ASSERT_TRUE(edit(program, "FILESPREFIX='cube/files';",
                     "FILESPREFIX='cube/files' BASECELL;\n  CROSSCLASSVARS InstType Currency;"));
    ASSERT_TRUE(edit(program, "CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;",
                     "CROSSCLASSVARS InstType;\n  QUERY 'By type' InstType;"));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("The results cube is written (descriptor): res/rbonds.rskcdesc"), std::string::npos) << log;
    const std::string levels = slurp(fileEndingWith(work / "res", "_levmap", "rfiles_C000000_"));
    const std::string stored = slurp(fileEndingWith(work / "cube", "_levmap", "files_C000000_"));
    const cbftest::PositionsSlice p =
        cbftest::positionsOf(slurp(fileEndingWith(work / "res", "_pos", "rfiles_C000000_")), kThreads);
    ASSERT_TRUE(p.ok);
    ASSERT_GT(cbftest::intAt(stored, 0), 0) << "the stored cube keeps base cells";
    ASSERT_LT(cbftest::intAt(stored, 0), p.R);
    EXPECT_EQ(cbftest::intAt(levels, 0), cbftest::intAt(stored, 0)) << "the base cells";
    EXPECT_EQ(cbftest::intAt(levels, 4), p.R) << "the positions";
    EXPECT_TRUE(levels == stored) << "the LEVELS slice differs from the stored cube's";
    /* the example's instrument types, the groups of the steps */
    std::set<std::string> types;
    const std::vector<std::vector<std::string>> positions =
        bondex::rows((Example{}.dir / "data" / "positions.csv").string());
    const size_t type =
        static_cast<size_t>(std::find(positions[0].begin(), positions[0].end(), "INSTTYPE") - positions[0].begin());
    ASSERT_LT(type, positions[0].size());
    for (size_t r = 1; r < positions.size(); ++r) types.insert(positions[r][type]);
    expectLaterStepsAnswer(work, "", "InstType", types.size());
    if (!HasFailure()) fs::remove_all(work);
}

/*
** A HORIZON statement naming a horizon the step's scenarios do not have:
** the kept result set holds none of them, in the node files as in the
** descriptor, and a later step on the results cube answers only its own
** scenario, as on the cube it came from.
*/
TEST(ResultsCube, AHorizonStatementKeepsOnlyItsHorizonsOfTheStepsScenarios) {
    const fs::path work = fs::temp_directory_path() / ("rescube-horizon-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCopy(work, "res/rfiles"));
    ASSERT_TRUE(edit(work / "bond-portfolio.qv", "  CUBE DESCRIPTOR='res/rbonds'",
                     "  HORIZON RESULTSET=(7);\n  CUBE DESCRIPTOR='res/rbonds'"));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    const cbftest::PositionsSlice p =
        cbftest::positionsOf(slurp(fileEndingWith(work / "res", "_pos", "rfiles_C000000_")), kThreads);
    ASSERT_TRUE(p.ok);
    const KeptResult r = resultOf(slurp(fileEndingWith(work / "res", "_result", "rfiles_C000000_")), p.counts, p.R);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.name, "shifted");
    EXPECT_TRUE(r.scenarios.empty()) << "no scenario keeps horizon 7";
    expectLaterStepsAnswer(work, "", "InstID", Example{}.bonds.size(), false);
    if (!HasFailure()) fs::remove_all(work);
}

/*
** A portfolio of one bond kept on two Captains (three hosts): the second
** Captain holds no position of the stored cube. The STRESS step keeping
** its results loads that empty share beside the other and answers the
** bond as one process does; each Captain writes its results cube, the
** empty one with no rows in its slices and no values under either
** scenario, the other the bond with the prices the step answered. Later
** steps on the results cube, and a step without a CUBE statement on the
** stored cube, answer as the source. Before, every step on such a cube
** ended with the cube's files not loaded.
*/
TEST(ResultsCube, AOneBondPortfolioKeptOnTwoCaptainsKeepsAnEmptyShareOnTheOtherOnThreeHosts) {
    qovgt::TestHosts net;
    const std::vector<Runner> where = runners(&net);
    if (where.size() < 2) GTEST_SKIP() << "no three test hosts: " << threeHostsMissing(&net, TWV_TEST_MPIEXEC);
    const std::string id = std::to_string(getpid());
    std::map<std::pair<std::string, std::string>, std::string> alone;
    for (const Runner& run : where) {
        SCOPED_TRACE(run.where);
        const fs::path work = fs::temp_directory_path() / ("rescube-onebond-" + id);
        ASSERT_TRUE(writeCopy(work, "res/rfiles"));
        /* the example's first bond alone */
        const fs::path positions = work / "data" / "positions.csv";
        std::string header, bond;
        {
            std::ifstream in(positions, std::ios::binary);
            std::getline(in, header);
            std::getline(in, bond);
        }
        ASSERT_FALSE(bond.empty());
        const std::string instId = bond.substr(0, bond.find(','));
        std::ofstream(positions, std::ios::binary | std::ios::trunc) << header << "\n" << bond << "\n";
        ASSERT_EQ(runCopy(work, run.env), 0) << slurp(work / "run.log");
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        EXPECT_NE(log.find("The results cube is written (descriptor): res/rbonds.rskcdesc"), std::string::npos) << log;
        const auto scen = scenValues(work / "cube" / "stressscen.csv");
        ASSERT_EQ(scen.size(), 2u) << slurp(work / "cube" / "stressscen.csv");
        if (run.env.empty()) {
            alone = scen;
            fs::remove_all(work);
            continue;
        }
        EXPECT_TRUE(scen == alone) << "the empty share changes the answers\n"
                                   << slurp(work / "cube" / "stressscen.csv");
        int32_t holding = 0;
        for (int32_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            const std::string node = "_C00000" + std::to_string(c) + "_";
            const cbftest::PositionsSlice p =
                cbftest::positionsOf(slurp(fileEndingWith(work / "res", "_pos", "rfiles" + node)), kThreads);
            const cbftest::PositionsSlice stored =
                cbftest::positionsOf(slurp(fileEndingWith(work / "cube", "_pos", "files" + node)), kThreads);
            ASSERT_TRUE(p.ok);
            EXPECT_EQ(p.R, stored.R);
            EXPECT_TRUE(p.rows == stored.rows) << "the kept positions differ from the stored cube's";
            const KeptResult r =
                resultOf(slurp(fileEndingWith(work / "res", "_result", "rfiles" + node)), p.counts, p.R);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.name, "shifted");
            ASSERT_EQ(r.scenarios, (std::vector<std::string>{"UP", "DOWN"}));
            for (size_t s = 0; s < 2; ++s) {
                SCOPED_TRACE(r.scenarios[s]);
                if (p.R == 0) {
                    EXPECT_TRUE(r.values[s].empty()) << "the empty share keeps no values";
                    continue;
                }
                ASSERT_EQ(p.R, 1);
                ASSERT_EQ(r.values[s].size(), 1u) << "one thread holds the bond";
                ASSERT_FALSE(r.values[s][0].empty());
                const std::string& answered = scen.at({instId, r.scenarios[s]});
                EXPECT_EQ(r.values[s][0][0], csvNumber(answered.substr(0, answered.find(' '))));
            }
            if (p.R > 0) ++holding;
        }
        EXPECT_EQ(holding, 1) << "one Captain holds the bond";
        expectKeptLevelBlocks(work, 2, {});
        expectLaterStepsAnswer(work, run.env, "InstID", 1);
        if (!HasFailure()) fs::remove_all(work);
    }
}

}  // namespace

namespace {

/* The scenarios of result set `set` in a descriptor's "Results" item, each with its horizon numbers in order. */
std::vector<std::pair<std::string, std::vector<int32_t>>> setHorizons(const std::string& item, const std::string& set) {
    std::vector<std::pair<std::string, std::vector<int32_t>>> out;
    size_t at = 0;
    auto i32 = [&] {
        const int32_t v = at + 4 <= item.size() ? cbftest::intAt(item, at) : 0;
        at += 4;
        return v;
    };
    auto text = [&] {
        const int32_t n = i32();
        const std::string s =
            n > 0 && at + static_cast<size_t>(n) <= item.size() ? item.substr(at, static_cast<size_t>(n)) : "";
        at += n > 0 ? static_cast<size_t>(n) : 0;
        return s;
    };
    const int32_t sets = i32();
    for (int32_t k = 0; k < sets && at < item.size(); ++k) {
        const std::string name = text();
        at += 16;
        const int32_t scenarios = i32();
        at += 2 + 4;
        for (int32_t s = 0; s < scenarios && at < item.size(); ++s) {
            const std::string scen = text();
            text();
            const int32_t H = i32();
            i32();
            at += 8 * static_cast<size_t>(H > 0 ? H : 0);
            std::vector<int32_t> numbers;
            for (int32_t h = 0; h < H; ++h) numbers.push_back(i32());
            at += 64;
            if (name == set) out.emplace_back(scen, numbers);
        }
    }
    return out;
}

/*
** A STRESS step whose scenarios carry several horizons (UP at horizons 1
** to 3, DOWN at 2 alone) keeping its results as a result set under a
** HORIZON statement of horizons 1 and 3: the descriptor's set keeps UP at
** those two and leaves DOWN out; the SCEN table still answers every
** scenario at each of its horizons.
*/
TEST(ResultsCube, TheHorizonStatementRestrictsTheResultSetTheStepKeeps) {
    const fs::path work = fs::temp_directory_path() / ("rescube-hor-" + std::to_string(getpid()));
    ASSERT_TRUE(writeCopy(work, "res/rfiles",
                          "UP,EUR_Z1Y,0.05,1,WEEKDAY\nUP,EUR_Z1Y,0.06,2,WEEKDAY\nUP,EUR_Z1Y,0.07,3,WEEKDAY\n"
                          "DOWN,USD_Z2Y,0.001,2,WEEKDAY\n"));
    const fs::path program = work / "bond-portfolio.qv";
    std::string text = slurp(program);
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"COLUMNS=(scenario_name $ 12, _name_ $ 32);",
              "COLUMNS=(scenario_name $ 12, _name_ $ 32, interval $ 16);"},
             {"RESULTSET=shifted;\n", "RESULTSET=shifted;\n  HORIZON RESULTSET=(3 1);\n"}}) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    std::string shifts = slurp(work / "data" / "shifts.csv");
    shifts.replace(0, shifts.find('\n'), "scenario_name,_name_,_value_,horizon,interval");
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary | std::ios::trunc) << shifts;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    const auto kept = setHorizons(descitems::item(work / "res" / "rbonds.rskcdesc", L"Results"), "shifted");
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::vector<int32_t>>>{{"UP", {1, 3}}}));
    /* SCEN: every bond at UP's three horizons and DOWN's one */
    const std::vector<std::vector<std::string>> scen = bondex::rows((work / "cube" / "stressscen.csv").string());
    ASSERT_FALSE(scen.empty());
    const size_t horizon = static_cast<size_t>(std::find(scen[0].begin(), scen[0].end(), "Horizon") - scen[0].begin());
    ASSERT_LT(horizon, scen[0].size());
    std::map<std::string, int32_t> perHorizon;
    for (size_t r = 1; r < scen.size(); ++r) ++perHorizon[scen[r][horizon]];
    const int32_t bonds = static_cast<int32_t>(Example{}.bonds.size());
    EXPECT_EQ(perHorizon, (std::map<std::string, int32_t>{{"1", bonds}, {"2", 2 * bonds}, {"3", bonds}}));
    if (!HasFailure()) fs::remove_all(work);
}

}  // namespace
