/*
** STRESS runs through quvirel of a copy of the bond example whose project
** has one transformation method: the USD 3-year rate becomes the 2-year
** rate floored at 0. The copy is priced into a cube kept by position and
** stressed under UP (EUR_Z1Y + 5 %) and DOWN (USD_Z2Y - 5 %, so that the
** floor bites). Each scenario's prices are those of its shifted curve with
** the method applied by hand, the base case's those of the transformed
** base case; a PRICE run of the hand-made states gives the same prices,
** bit for bit. On one process with one and four pricing threads and on
** three ranks on three test hosts, the same bytes. A method that aborts
** ends the step with its message and 1012 on one process and on the hosts.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondtail;

constexpr int kUsd2Y = 13, kUsd3Y = 14, kEur1Y = 2; /* places in the 30 zero rates (EUR, USD, GBP) */
constexpr double kUp = 0.05, kDown = -0.05;

const char* const kFloor = "    USD_Z3Y = max(USD_Z2Y, 0);\n";
const char* const kAbort = "    USD_Z3Y = max(USD_Z2Y, 0);\n    if USD_Z2Y < 0 then _PROJECT_ABORT_ = 7;\n";

/* The project BondRun's transformation set FLOORS with the method FloorRate of body into the copy at work. */
void addTransformation(const fs::path& work, const std::string& body) {
    std::ofstream(work / "environment" / "JQX_RFTRANS_SET.csv", std::ios::binary) << "RFT_SET_NM\nFLOORS\n";
    std::ofstream(work / "environment" / "JQX_RFTRANS_SET_ITEM.csv", std::ios::binary)
        << "PARENT_NM,RFT_SET_ITEM_NM,ITEM_TYPE_CD\nFLOORS,FLOORRATE,IT3\n";
    std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_RFT_SET.csv", std::ios::binary)
        << "PARENT_NM,RFT_SET_NM\nBondRun,FLOORS\n";
    std::ofstream(work / "bond.mth", std::ios::app) << "METHOD FloorRate KIND=TRANS;\n  BEGINBLOCK MAIN;\n"
                                                    << body << "  ENDBLOCK;\nENDMETHOD;\n";
}

/*
** The copy at work with the method of body, its PRICE step keeping the cube
** by position on threads pricing threads (the STRESS step prices on the
** cube's), without its QUERY step, then a STRESS step under UP and DOWN whose
** scenario results go to cube/sscen.csv.
** False when the program no longer reads as expected.
*/
bool stressCopy(const fs::path& work, const std::string& body, int threads) {
    fs::remove_all(work);
    fs::create_directories(work.parent_path());
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    addTransformation(work, body);
    char shifts[128];
    std::snprintf(shifts, sizeof shifts, "scenario_name,_name_,_value_\nUP,EUR_Z1Y,%.17g\nDOWN,USD_Z2Y,%.17g\n", kUp,
                  kDown);
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary) << shifts;
    const fs::path program = work / "bond-portfolio.qv";
    if (!edit(program, "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;") ||
        !edit(program, "PERFORMANCE NTHREADS=4;", "PERFORMANCE NTHREADS=" + std::to_string(threads) + ";"))
        return false;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    text.erase(query);
    text +=
        "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
        "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
        "  OUTPUT SCEN=mkt.sscen SCENARIOANALYSISDATA=mkt.shifts;\n"
        "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\n"
        "RUN;\nQUIT;\nEXPORT TABLE mkt.sscen TO 'cube/sscen.csv';\n";
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
    return true;
}

/* The 30 zero rates of the base case, UP and DOWN with the floor applied by hand, in that order. */
std::vector<std::vector<double>> handStates() {
    const Example ex;
    std::vector<double> base(30);
    for (size_t k = 0; k < 30; ++k) base[k] = std::stod(ex.states[1][ex.first + k]);
    std::vector<std::vector<double>> out{base, base, base};
    out[1][kEur1Y] += kUp;
    out[2][kUsd2Y] += kDown;
    for (auto& z : out) z[kUsd3Y] = std::max(z[kUsd2Y], 0.0);
    return out;
}

double priceOn(const bondex::Bond& b, const std::vector<double>& z) {
    return bondex::valueInEuro(b, z.data() + 10 * bondex::currencyIndex(b.currency));
}

/* The scenario results of the copy at work by bond (0-based) and scenario number (1 UP, 2 DOWN): value and base value. */
std::map<std::pair<size_t, int>, std::pair<double, double>> stressValues(const fs::path& work) {
    std::map<std::pair<size_t, int>, std::pair<double, double>> out;
    for (const auto& r : csvRows(work / "cube" / "sscen.csv"))
        out[{std::stoul(r.at("InstID").substr(1)) - 1, std::stoi(r.at("ResultNumber"))}] = {
            csvNumber(r.at("Value")), csvNumber(r.at("BaseCaseValue"))};
    return out;
}

/*
** Every bond's STRESS values in the copy at work are those of the hand-made
** transformed states, and the floor changes the DOWN value of some bond
** (else the copy would not show the method at all).
*/
void expectTransformedValues(const fs::path& work) {
    const Example ex;
    const auto hand = handStates();
    std::vector<double> unfloored = handStates()[0];
    unfloored[kUsd2Y] += kDown;
    const auto got = stressValues(work);
    ASSERT_EQ(got.size(), 2 * ex.bonds.size()) << slurp(work / "run.log");
    bool floorMatters = false;
    for (const auto& [key, values] : got) {
        const bondex::Bond& b = ex.bonds.at(key.first);
        const double want = priceOn(b, hand.at(static_cast<size_t>(key.second)));
        const double base = priceOn(b, hand[0]);
        EXPECT_NEAR(values.first, want, 1e-9 * want) << "bond " << key.first + 1 << " scenario " << key.second;
        EXPECT_NEAR(values.second, base, 1e-9 * base) << "bond " << key.first + 1;
        if (key.second == 2 && std::fabs(priceOn(b, unfloored) - want) > 1e-6 * want) floorMatters = true;
    }
    EXPECT_TRUE(floorMatters) << "no bond's DOWN value depends on the floor";
}

/*
** A copy at work whose PRICE step prices the hand-made states (the base
** case, UP, DOWN) as its user states, without its QUERY step; it is run.
** Its prices of each state (the base case too) equal the STRESS values of
** stressed, bit for bit.
*/
void expectPriceOfHandStatesEquals(const fs::path& work, const fs::path& stressed) {
    fs::remove_all(work);
    fs::create_directories(work.parent_path());
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    addTransformation(work, kFloor);
    const Example ex;
    std::string states;
    {
        std::ifstream in(ex.dir / "data" / "states.csv");
        std::getline(in, states);
        states += "\n";
    }
    const auto hand = handStates();
    for (size_t s = 0; s < hand.size(); ++s) {
        states += (s == 0 ? "BASECASE," : "HAND,") + std::to_string(s + 1) + ",1,23742";
        for (const double z : hand[s]) {
            char f[32];
            std::snprintf(f, sizeof f, ",%.17g", z);
            states += f;
        }
        /* the example's FX spots, USDEUR and GBPEUR, end the row */
        char fx[64];
        std::snprintf(fx, sizeof fx, ",%.17g,%.17g", bondex::kFxSpot[1], bondex::kFxSpot[2]);
        states += fx;
        states += "\n";
    }
    std::ofstream(work / "data" / "states.csv", std::ios::binary | std::ios::trunc) << states;
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t query = program.find("/* the queries of the cube");
    ASSERT_NE(query, std::string::npos);
    program.erase(query);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const auto want = stressValues(stressed);
    int compared = 0;
    for (const auto& r : csvRows(work / "cube" / "prices.csv")) {
        /* state 0 is the base case */
        const size_t bond = std::stoul(r.at("InstID").substr(1)) - 1;
        const int state = std::stoi(r.at("StateNumber"));
        const auto at = want.find({bond, std::max(state, 1)});
        ASSERT_NE(at, want.end()) << r.at("InstID") << " state " << state;
        EXPECT_EQ(csvNumber(r.at("VALUE")), state == 0 ? at->second.second : at->second.first)
            << r.at("InstID") << " state " << state;
        ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(want.size() / 2 * 3));
}

TEST(BondStressTransformations, EachScenarioIsTheMethodAppliedToItsShiftedCurve) {
    const fs::path dir = fs::temp_directory_path() / ("bondstressrft-" + std::to_string(getpid()));
    std::string first;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const fs::path work = dir / ("t" + std::to_string(threads));
        ASSERT_TRUE(stressCopy(work, kFloor, threads)) << "the example no longer reads as expected";
        ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
        expectTransformedValues(work);
        const std::string table = slurp(work / "cube" / "sscen.csv");
        if (first.empty()) first = table;
        EXPECT_EQ(table, first);
    }
    expectPriceOfHandStatesEquals(dir / "price", dir / "t1");
    if (!HasFailure()) fs::remove_all(dir);
}

/* The step's end of a copy whose method aborts under DOWN: its message and 1012, before any scenario row. */
void expectAbortEnds(const fs::path& work, const std::string& env) {
    ASSERT_TRUE(stressCopy(work, kAbort, 4)) << "the example no longer reads as expected";
    EXPECT_NE(runCopy(work, env), 0);
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("A method set _PROJECT_ABORT_ to 7."), std::string::npos) << log << slurp(work / "run.out");
    EXPECT_NE(log.find("Step ended: TAVREL return code 1012"), std::string::npos) << log << slurp(work / "run.out");
    EXPECT_FALSE(fs::exists(work / "cube" / "sscen.csv"));
}

TEST(BondStressTransformations, AMethodThatAbortsEndsTheStepWith1012) {
    const fs::path work = fs::temp_directory_path() / ("bondstressrftabort-" + std::to_string(getpid()));
    expectAbortEnds(work, "");
    if (!HasFailure()) fs::remove_all(work);
}

TEST(BondStressTransformations, OnThreeHostsTheTransformedScenariosAreThoseOfOneProcess) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path dir = fs::temp_directory_path() / ("bondstressrfthosts-" + std::to_string(getpid()));
    ASSERT_TRUE(stressCopy(dir / "one", kFloor, 4));
    ASSERT_TRUE(stressCopy(dir / "grid", kFloor, 4));
    ASSERT_EQ(runCopy(dir / "one", ""), 0) << slurp(dir / "one" / "run.log");
    ASSERT_EQ(runCopy(dir / "grid", env), 0) << slurp(dir / "grid" / "run.log") << slurp(dir / "grid" / "run.out");
    expectTransformedValues(dir / "grid");
    /* the ranks write their bonds' rows in their own order: the same lines, bit for bit */
    EXPECT_EQ(sortedLines(dir / "grid" / "cube" / "sscen.csv"), sortedLines(dir / "one" / "cube" / "sscen.csv"));
    /* the aborting method: the same end on every rank, no hang (runCopy stops a run after 300 s) */
    expectAbortEnds(dir / "abort", env);
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
