/*
** The exposure profile of the bond portfolio example through quvirel: the
** example with its mitigation table priced into a cube of three horizons
** (5, 10 and 20 working days), then a QUERY step asking SIMSTAT, SUMMARY
** and EXPMEAS for the portfolio and by instrument type. EXPMEAS has a row
** per crossing and horizon whose measures are those the test computes from
** the exported prices: CE the base value, PFE the 95 % quantile and EE the
** mean of the exposure over the states, EEE their running maximum, EPE and
** EEPE the time averages over the horizons; SIMSTAT and SUMMARY agree with
** it. On three ranks on three hosts the tables are the one-process tables
** byte for byte. In a STRESS step EXPMEAS is closed with its message and
** the step's other tables and exit status stay as without it.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondmitfix_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

constexpr int32_t kStates = 40;
constexpr int32_t kHorizons = 3;
/* The horizons' dates, a week, two and four after the base date 2025-01-01: 5, 10 and 20 working days. */
constexpr int32_t kDaysAfter[kHorizons] = {7, 14, 28};
constexpr double kHorizonTimes[kHorizons] = {5, 10, 20};
constexpr int32_t kBaseDate = 23742;

const char* const kQuery =
    "TAVREL TASK=QUERY CUBE='cube/bonds';\n"
    "  OUTPUT SIMSTAT=mkt.stat SUMMARY=mkt.sum EXPMEAS=mkt.em;\n"
    "  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\nQUIT;\n"
    "EXPORT TABLE mkt.stat TO 'cube/stat.csv';\nEXPORT TABLE mkt.sum TO 'cube/sum.csv';\n"
    "EXPORT TABLE mkt.em TO 'cube/em.csv';\n";

/*
** A copy of the example at work with the mitigation variables and table,
** the example's bonds under kStates generated states of three horizons
** dated kDaysAfter, priced into its cube with pricing options extra, and
** then the steps next in place of its queries.
*/
bool writeExposureCopy(const fs::path& work, const std::string& extra, const std::string& next) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    bondmit::writeMitigationFiles(work);
    const fs::path states = work / "data" / "states.csv";
    bondex::writeStates(Example{}.dir.string(), states.string(), kStates, kHorizons);
    std::vector<std::vector<std::string>> rows = bondex::rows(states.string());
    const auto at = [&](const char* name) {
        return static_cast<size_t>(std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin());
    };
    const size_t date = at("_DATE_"), time = at("SIMULATIONTIME");
    if (date >= rows[0].size() || time >= rows[0].size() || rows[1][date] != std::to_string(kBaseDate)) return false;
    std::string text;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r >= 2) rows[r][date] = std::to_string(kBaseDate + kDaysAfter[std::stoi(rows[r][time]) - 1]);
        for (size_t c = 0; c < rows[r].size(); ++c) text += (c > 0 ? "," : "") + rows[r][c];
        text += "\n";
    }
    std::ofstream(states, std::ios::binary | std::ios::trunc) << text;
    const fs::path program = work / "bond-portfolio.qv";
    if (!bondmit::importMitigationTable(program) ||
        !edit(program,
              "CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n       OUTINSTVALS=mkt.values FILESPREFIX='cube/files';",
              "MITDATA=mkt.mits CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n       OUTINSTVALS=mkt.values "
              "FILESPREFIX='cube/files'" +
                  extra + ";"))
        return false;
    std::string body = slurp(program);
    const size_t query = body.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << body.substr(0, query) << next;
    return true;
}

/* The exposure of every group ("+" the portfolio, else the instrument type): its base value and, per horizon, a value per state. */
struct Exposure {
    double base = 0;
    std::vector<double> states[kHorizons];
};
std::map<std::string, Exposure> exposuresByGroup(const fs::path& prices) {
    std::map<std::string, std::map<int, double>> totals;
    std::map<int, int> timeOf;
    for (const auto& r : csvRows(prices)) {
        const int state = std::stoi(r.at("StateNumber"));
        if (state > 0) timeOf[state] = std::stoi(r.at("SimulationTime"));
        for (const std::string& group : {std::string("+"), r.at("InstType")})
            totals[group][state] += std::stod(r.at("VALUE"));
    }
    std::map<std::string, Exposure> out;
    for (const auto& [group, t] : totals) {
        Exposure& e = out[group];
        e.base = t.at(0);
        for (const auto& [state, value] : t)
            if (state > 0) e.states[timeOf[state] - 1].push_back(value);
    }
    return out;
}

/* The measures of one horizon as the test computes them. */
struct Measures {
    double ce, pfe, ee, eee, epe, eepe;
};
/*
** The profile of an exposure over the horizons: CE its base value, PFE the
** 95 % quantile (first rule), EE the mean; EEE the running maximum of EE
** starting from the larger of EE and CE; EPE and EEPE the time averages of
** EE and EEE, each interval weighted by its right-end value, the first from
** time 0.
*/
std::vector<Measures> profileOf(const Exposure& e) {
    std::vector<Measures> out;
    double eee = 0, ee = 0, eeIntegral = 0, eeeIntegral = 0, before = 0;
    for (int32_t h = 0; h < kHorizons; ++h) {
        std::vector<double> x = e.states[h];
        std::sort(x.begin(), x.end());
        double sum = 0;
        for (const double v : x) sum += v;
        ee = sum / static_cast<double>(x.size());
        const double t = kHorizonTimes[h];
        eee = h == 0 ? std::max(ee, e.base) : std::max(ee, eee);
        eeIntegral += (t - before) * ee;
        eeeIntegral += (t - before) * eee;
        before = t;
        out.push_back({e.base, stattest::ruleQuantile(x, 1, 1.0 - 0.05), ee, eee, eeIntegral / t, eeeIntegral / t});
    }
    return out;
}

void expectNear(const std::string& got, double want, const char* what) {
    EXPECT_TRUE(near(std::stod(got), want, 1e-12)) << what << ": " << got << " against " << want;
}

/*
** The QUERY step of the copy at work ended with 0 and wrote the three
** tables: EXPMEAS a row per crossing and horizon with the test's
** measures, SIMSTAT's exposure rows with the same ones, SUMMARY's
** Exposure the exposure's base value.
*/
void expectExposureTables(const fs::path& work) {
    const std::string log = slurp(work / "run.log");
    const auto em = csvRows(work / "cube" / "em.csv"), stat = csvRows(work / "cube" / "stat.csv"),
               sum = csvRows(work / "cube" / "sum.csv");
    const std::map<std::string, Exposure> exposures = exposuresByGroup(work / "cube" / "prices.csv");
    ASSERT_EQ(exposures.size(), 3u) << log;
    ASSERT_EQ(em.size(), 3u * kHorizons) << log;
    ASSERT_EQ(sum.size(), 3u) << log;
    std::map<std::string, std::vector<std::map<std::string, std::string>>> rowsOf;
    for (const auto& r : em) rowsOf[r.at("InstType")].push_back(r);
    for (const auto& [group, e] : exposures) {
        SCOPED_TRACE(group);
        const std::vector<Measures> want = profileOf(e);
        const auto& got = rowsOf[group];
        ASSERT_EQ(got.size(), static_cast<size_t>(kHorizons));
        for (int32_t h = 0; h < kHorizons; ++h) {
            SCOPED_TRACE(h + 1);
            const auto& r = got[static_cast<size_t>(h)];
            EXPECT_EQ(std::stoi(r.at("SimulationTime")), h + 1);
            EXPECT_EQ(std::stod(r.at("SimulationHorizon")), kHorizonTimes[h]);
            EXPECT_EQ(csvDays(r.at("_date_")), kBaseDate + kDaysAfter[h]);
            EXPECT_EQ(r.at("AnalysisName"), "BondRun");
            const Measures& m = want[static_cast<size_t>(h)];
            expectNear(r.at("CE"), m.ce, "CE");
            expectNear(r.at("PFE"), m.pfe, "PFE");
            EXPECT_EQ(r.at("PE"), r.at("PFE"));
            expectNear(r.at("EE"), m.ee, "EE");
            expectNear(r.at("EEE"), m.eee, "EEE");
            expectNear(r.at("EPE"), m.epe, "EPE");
            expectNear(r.at("EEPE"), m.eepe, "EEPE");
            /* SIMSTAT's row of the exposure at this horizon shows the same measures */
            size_t matched = 0;
            for (const auto& s : stat)
                if (s.at("InstType") == group && s.at("SimulationPart") == "Exposure" &&
                    s.at("SimulationTime") == r.at("SimulationTime")) {
                    ++matched;
                    for (const char* c : {"CE", "PFE", "EE", "EEE", "EPE", "EEPE"}) EXPECT_EQ(s.at(c), r.at(c)) << c;
                    EXPECT_EQ(s.at("VaR"), r.at("PFE"));
                }
            EXPECT_EQ(matched, 1u);
        }
        for (const auto& s : sum)
            if (s.at("InstType") == group) {
                EXPECT_EQ(s.at("Exposure"), got[0].at("CE"));
            }
    }
}

TEST(BondPortfolioExposure, AQueryOfAMitigationCubeWritesItsExposureProfile) {
    const fs::path work = fs::temp_directory_path() / ("bondexp-" + std::to_string(getpid()));
    ASSERT_TRUE(writeExposureCopy(work, "", kQuery)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    expectExposureTables(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work); /* a failed run's files stay to be read */
}

/* The same on three ranks on three hosts: the tables of one process, byte for byte. */
TEST(BondPortfolioExposure, OnThreeHostsTheExposureTablesAreThoseOfOneProcess) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const auto run = [](const fs::path& work, const std::string& env) {
        return writeExposureCopy(work, "", kQuery) ? runCopy(work, env) : -1;
    };
    expectGridTablesOfOneProcess(net, mpiexec, TAVREL_NETNS_AGENT, "bondexp", run, {"em", "stat", "sum"});
}

/*
** A STRESS step asking for EXPMEAS beside SUMMARY and OUTDETAILS: the
** table is closed with 448 naming it, and the step ends as the same step
** without it, with the same tables.
*/
TEST(BondPortfolioExposure, AStressStepClosesExpmeasAndWritesItsOtherTables) {
    const auto stress = [](bool expmeas) {
        return std::string("TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SUMMARY=mkt.sum OUTDETAILS=mkt.details") +
               (expmeas ? " EXPMEAS=mkt.em" : "") +
               ";\n  CROSSCLASSVARS InstType;\n  QUERY 'By instrument type' InstType;\nRUN;\nQUIT;\n"
               "EXPORT TABLE mkt.sum TO 'cube/sum.csv';\nEXPORT TABLE mkt.details TO 'cube/details.csv';\n";
    };
    const std::string pid = std::to_string(getpid());
    const fs::path with = fs::temp_directory_path() / ("bondexp-stress-" + pid);
    const fs::path without = fs::temp_directory_path() / ("bondexp-stress-plain-" + pid);
    ASSERT_TRUE(writeExposureCopy(with, " DISTRIBUTE_POSITIONS=YES", stress(true)));
    ASSERT_TRUE(writeExposureCopy(without, " DISTRIBUTE_POSITIONS=YES", stress(false)));
    const int status = runCopy(with, ""), plain = runCopy(without, "");
    const std::string log = slurp(with / "run.log");
    EXPECT_EQ(status, plain) << log;
    const std::string closed = "[975-448] The table cannot be written by this kind of run (table): EXPMEAS";
    EXPECT_NE(log.find(closed), std::string::npos) << log;
    EXPECT_EQ(log.find(closed), log.rfind(closed)) << "once";
    for (const char* t : {"sum.csv", "details.csv"}) {
        const std::string table = slurp(with / "cube" / t);
        EXPECT_FALSE(table.empty()) << t << "\n" << log;
        EXPECT_EQ(table, slurp(without / "cube" / t)) << t;
    }
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(with);
        fs::remove_all(without);
    }
}

}  // namespace
