/*
** The Monte Carlo store through quvirel: the bond example's environment
** with a Monte Carlo project whose model is a parameter table of the
** environment's library. VEOEXPORT ONLY=MONTE writes the store and ends 0,
** the store holds the model's variables and seeds, and qovmonte reads them
** back, also in a folder named in letters outside ASCII; a store that
** cannot be written whole (a full folder) fails the step with its messages
** and leaves nothing behind.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "hostsession.h"
#include "qov/ext/qoveitem.h"
#include "qov/ext/qovmonte.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "montestore.h"
#include "qovimage.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using bondrun::slurp;

const char* const kFiles[][2] = {
    {"environment/JQX_PROJECT.csv",
     "PROJECT_NM,LABEL_TXT,CURRENCY_CD\nBondRun,Bond portfolio priced under the states,EUR\n"
     "McRun,The rates simulated,EUR\n"},
    {"environment/JQX_PROJECT_ITEM_ANALYSIS.csv", "PARENT_NM,ANALYSIS_NM,INDEX\nMcRun,MC,0\n"},
    {"environment/JQX_PROJECT_ITEM_MODEL.csv",
     "PARENT_NM,PROJECT_ITEM_MODEL_NM,DATA_SET_NM,MODEL_NM\nMcRun,MODELS.RATES,MODELS,RATES\n"},
    {"environment/JQX_ANALYSIS.csv", "ANALYSIS_NM,LABEL_TXT,ANALYSIS_TYPE_CD\nMC,Monte Carlo of the rates,T7\n"},
    {"environment/JQX_ANALYSIS_ITEM_SIMULATION.csv",
     "PARENT_NM,ANALYSIS_ITEM_SIM_NM,SEED_VALUE,INTERVAL\nMC,SIM,12345,MONTH\n"},
};

constexpr const char* kModel = "VAR EUR_Z1Y 0 0.0008\nVAR EUR_Z5Y 0 0.0007\nCORR EUR_Z1Y EUR_Z5Y 0.9\n";

/* The work copy: the example's environment and method with the Monte Carlo files and the model's table. */
void writeWork(const fs::path& work) {
    const bondrun::Example ex;
    fs::remove_all(work);
    fs::create_directories(work / "store");
    fs::create_directories(work / "riskcur");
    fs::copy(ex.dir / "environment", work / "environment");
    fs::copy(ex.dir / "bond.mth", work / "bond.mth");
    for (const auto& f : kFiles) std::ofstream(work / f[0], std::ios::binary | std::ios::trunc) << f[1];
    qovt::Kernel k;
    QovsSessionConfig cfg{};
    cfg.quiet = 1;
    QovsSession* session = qovs_session_create(k.h, &cfg);
    ASSERT_NE(session, nullptr);
    qovt::runAsStep([&] {
        qovBindAnchors(qovt::globalAnchor(), nullptr);
        const std::string dir = work.string();
        ASSERT_GE(xhlasn2("RISK    ", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), 0);
        XoCatalog* c = nullptr;
        ASSERT_EQ(xlopen("RISK    ", "MODELS", 6, 2, &c), XO_OK);
        XoCatEntry* e = nullptr;
        ASSERT_EQ(xlmopen(c, "RATES", 5, "MODPARMS", 2, &e), XO_OK);
        ASSERT_EQ(xlmwrite(e, kModel, static_cast<int64_t>(std::strlen(kModel))), XO_OK);
        XoMemberAttr attr{};
        ASSERT_EQ(xlmclose(e, 1, &attr), XO_OK);
        ASSERT_EQ(xlclose(c), XO_OK);
    });
    qovs_session_destroy(session);
}

/*
** The program's exit status, run in work: setup before and after behind it,
** all in a mount namespace of their own when setup is given.
*/
int run(const fs::path& work, const std::string& exportOptions, const std::string& setup = "",
        const std::string& after = "", const std::string& store = "store") {
    std::ofstream(work / "mc.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY risk '.';\nIMPORT ENVIRONMENT risk.bonds FROM 'environment' METHODS='bond.mth';\n"
           "LIBRARY out '"
        << store
        << "';\nLIBRARY _riskcur 'riskcur';\nVEOEXPORT ENV=risk.bonds PROJECT=McRun "
           "ITEMSTORELOCATION=out ONLY=MONTE "
        << exportOptions << ";\nQUIT;\n";
    const std::string inner = (setup.empty() ? "" : setup + "; ") + "timeout 300 \"" + QUVIREL_PROGRAM +
                              "\" --log run.log mc.qv > run.out 2>&1; echo $? > run.status" +
                              (after.empty() ? "" : "; " + after);
    const std::string command =
        "cd '" + work.string() + "' && " + (setup.empty() ? "sh -c '" : "unshare -m sh -c '") + inner + "'";
    std::system(command.c_str());
    std::ifstream in(work / "run.status");
    int status = -1;
    return in >> status ? status : -1;
}

TEST(VeoexportMonte, WritesTheStoreThatQovmonteReads) {
    const fs::path work = fs::temp_directory_path() / ("veomonte-" + std::to_string(getpid()));
    writeWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(run(work, "NSEEDS=3"), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("[976-138]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[976-900]"), std::string::npos) << log;

    qovt::Kernel k;
    const std::string path = (work / "store" / "_tavrel_monte.qoveitem").string();
    const std::wstring w(path.begin(), path.end());
    auto* m = reinterpret_cast<QovmonteExt*>(k.h->qovExtensionLoad(k.h, L"qovmonte", 8, nullptr, nullptr));
    ASSERT_NE(m, nullptr);
    int32_t info = 0;
    QovmonteVar* vars = nullptr;
    ASSERT_EQ(m->read(m, w.c_str(), static_cast<int32_t>(w.size()), nullptr, &info, &vars), 0);
    EXPECT_EQ(info, 2);
    std::vector<std::string> names;
    for (QovmonteVar* v = vars; v != nullptr; v = v->next) names.emplace_back(v->name, static_cast<size_t>(v->nameLen));
    EXPECT_EQ(names, (std::vector<std::string>{"EUR_Z1Y", "EUR_Z5Y"}));
    m->freeVars(m, vars);
    m->base.release(&m->base);

    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    int32_t st = 0;
    QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    QoveitemItem* it = x->openItem(x, s, L"SEED", 4, QOVEITEM_READ, &st);
    ASSERT_NE(it, nullptr);
    int64_t seeds[3] = {};
    ASSERT_EQ(it->size, 24);
    it->read(it, seeds, 24, nullptr, &st);
    EXPECT_EQ(std::vector<int64_t>(seeds, seeds + 3), (std::vector<int64_t>{12345, 779374329, 1600293460}));
    it->close(it);
    x->closeStore(x, s);
    x->unload(x);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* A store location named in letters outside ASCII holds the store under its own name. */
TEST(VeoexportMonte, AStoreLocationNamedInLettersOutsideAsciiHoldsTheStore) {
    const fs::path work = fs::temp_directory_path() / ("veomonte-name-" + std::to_string(getpid()));
    writeWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::string folder = "magasin-\xc3\xa9t\xc3\xa9";
    fs::create_directories(work / folder);
    EXPECT_EQ(run(work, "NSEEDS=3", "", "", folder), 0) << slurp(work / "run.log");
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(work / folder)) names.push_back(f.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"_tavrel_monte.qoveitem"})) << slurp(work / "run.log");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(VeoexportMonte, AStoreThatCannotBeWrittenWholeFailsTheStepAndLeavesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "a full folder is a small tmpfs, which only root can mount";
    const fs::path work = fs::temp_directory_path() / ("veomontefull-" + std::to_string(getpid()));
    writeWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    /* 200,000 seeds are 1.6 MB: more than the 64 KiB folder holds */
    const int status = run(work, "NSEEDS=200000", "mount -t tmpfs -o size=64k tmpfs store", "ls -A store > after.list");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(status, 0) << log;
    EXPECT_NE(log.find("[936-4]"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-170]"), std::string::npos) << log;
    EXPECT_NE(log.find("[976-139]"), std::string::npos) << log;
    EXPECT_NE(log.find("highest return code 1012"), std::string::npos) << log;
    /* nothing of the store in the full folder, as the run saw it */
    EXPECT_EQ(slurp(work / "after.list"), "") << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The work copy for a PRICE by the project's Monte Carlo analysis: the
** positions and base case of the example, 12 replications of two monthly
** horizons, the shocks' flags off.
*/
void writePriceWork(const fs::path& work) {
    writeWork(work);
    if (::testing::Test::HasFatalFailure()) return;
    const bondrun::Example ex;
    fs::create_directories(work / "data");
    fs::copy(ex.dir / "data" / "positions.csv", work / "data" / "positions.csv");
    fs::copy(ex.dir / "data" / "basecase.csv", work / "data" / "basecase.csv");
    const char* const files[][2] = {
        {"environment/JQX_PROJECT.csv",
         "PROJECT_NM,LABEL_TXT,CURRENCY_CD\nMcRun,The bonds under simulated rates,EUR\n"},
        {"environment/JQX_PROJECT_ITEM_INPUTDS.csv",
         "PARENT_NM,INPUTDS_NM,INDEX\nMcRun,PORTFOLIO,0\nMcRun,BASECASE,1\n"},
        {"environment/JQX_DS_MARKET.csv",
         "MARKETDATA_NM,LABEL_TXT,DATA_SET_TYPE,DATA_SET_NM,LIBREF_NM\nBASECASE,Zero curves of the base "
         "case,T3,BASECASE,MKT\n"},
        {"environment/JQX_ANALYSIS_ITEM_SIMULATION.csv",
         "PARENT_NM,ANALYSIS_ITEM_SIM_NM,SEED_VALUE,INTERVAL,NUMBER_OF_DRAWS_CNT,NUMBER_OF_HORIZONS_CNT,"
         "SHOCK_COV_MAT_FLG,SHOCK_PARAMETERS_FLG\nMC,SIM,12345,MONTH,12,2,0,0\n"},
        {"environment/JQX_ANALYSIS_ITEM_HORIZON.csv",
         "PARENT_NM,ANALYSIS_ITEM_HORIZON_NM,INDEX_NO,HORIZON_VALUE\nMC,H1,0,1\nMC,H2,1,2\n"},
    };
    for (const auto& f : files) std::ofstream(work / f[0], std::ios::binary | std::ios::trunc) << f[1];
}

/* The price work with the simulation row's shock flags blank: both shocks on. */
void writeShockedWork(const fs::path& work) {
    writePriceWork(work);
    std::ofstream(work / "environment/JQX_ANALYSIS_ITEM_SIMULATION.csv", std::ios::binary | std::ios::trunc)
        << "PARENT_NM,ANALYSIS_ITEM_SIM_NM,SEED_VALUE,INTERVAL,NUMBER_OF_DRAWS_CNT,NUMBER_OF_HORIZONS_CNT,"
           "SHOCK_COV_MAT_FLG,SHOCK_PARAMETERS_FLG\nMC,SIM,12345,MONTH,12,2,,\n";
}

/*
** The project's run after its full export (unless exportFirst is false:
** the stores as they are), on threads threads a node, with
** the environment settings env (empty: one process); the exit status. The
** prices go to cube/prices.csv, the cube to cube/mc with its files, the
** states to cube/states.csv. With simulate the run is a SIMULATE of the
** project: its states only, no prices and no cube.
*/
int runPrice(const fs::path& work, int32_t threads, const std::string& env = "", bool exportFirst = true,
             bool simulate = false) {
    fs::remove_all(work / "cube");
    if (simulate) fs::create_directories(work / "cube");
    std::ofstream(work / "mc.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
           "IMPORT ENVIRONMENT risk.bonds FROM 'environment' METHODS='bond.mth';\n"
           "IMPORT TABLE mkt.positions FROM 'data/positions.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
           "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
           "LIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
        << (exportFirst ? "VEOEXPORT ENV=risk.bonds PROJECT=McRun ITEMSTORELOCATION=out;\nQUIT;\n" : "")
        << (simulate ? "TAVREL TASK=SIMULATE EXPPROJLIB=out PROJECT=MCRUN INSTDATA=mkt.positions "
                       "HISTORICALDATA=mkt.basecase OUTSTATES=mkt.states RUNDATE='31DEC2026'd;\n"
                     : "TAVREL TASK=RUNPROJECT EXPPROJLIB=out PROJECT=MCRUN INSTDATA=mkt.positions "
                       "HISTORICALDATA=mkt.basecase CUBE='cube/mc' OUTALLPRICE=mkt.prices OUTSTATES=mkt.states "
                       "FILESPREFIX='cube/files' RUNDATE='31DEC2026'd;\n  CROSSCLASSVARS InstType InstID Currency;\n")
        << "  PERFORMANCE NTHREADS=" << threads << ";\nRUN;\nQUIT;\n"
        << (simulate ? "" : "EXPORT TABLE mkt.prices TO 'cube/prices.csv';\n")
        << "EXPORT TABLE mkt.states TO 'cube/states.csv';\n";
    const std::string command = "cd '" + work.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log run.log mc.qv > run.out 2>&1";
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

/*
** What a run leaves to compare: its prices' lines in order, and the market
** states of the Captains' slices keyed by their replication and date (a
** slice keeps each writing thread's share horizon by horizon, so its order
** follows the threads), with the slices' base cases; and the states the
** client wrote to its STATES table, keyed the same way, with the base case.
*/
struct PriceRun {
    std::vector<std::string> prices;
    std::map<std::pair<double, double>, std::vector<double>> states;
    std::vector<std::vector<double>> bases;
    std::map<std::pair<double, double>, std::vector<double>> client;
    std::vector<double> clientBase;
};

/*
** The client's STATES table (cube/states.csv) into r: the base case (state
** 0, analysis BASECASE) and every state by replication and date, each
** state's number (replication - 1) x 2 + its time at the two horizons and
** its analysis the project's.
*/
void readClientStates(const fs::path& csv, PriceRun* r) {
    const bondrun::PriceTable t(slurp(csv));
    const std::vector<std::string> head = {"StateNumber",    "AnalysisNumber",        "AnalysisName",
                                           "SimulationTime", "SimulationReplication", "_date_"};
    ASSERT_GT(t.header.size(), head.size()) << csv;
    EXPECT_EQ(std::vector<std::string>(t.header.begin(), t.header.begin() + 6), head);
    for (const std::vector<std::string>& f : t.rows) {
        ASSERT_EQ(f.size(), t.header.size());
        std::vector<double> values;
        for (size_t c = 6; c < f.size(); ++c) values.push_back(bondrun::csvNumber(f[c]));
        const double number = bondrun::csvNumber(f[0]);
        if (number == 0) {
            EXPECT_EQ(f[2], "BASECASE");
            EXPECT_TRUE(r->clientBase.empty()) << "a second base case";
            r->clientBase = values;
            continue;
        }
        const double time = bondrun::csvNumber(f[3]), replication = bondrun::csvNumber(f[4]);
        EXPECT_EQ(f[2], "McRun");
        EXPECT_TRUE(time == 1 || time == 2) << time;
        EXPECT_EQ(number, (replication - 1) * 2 + time);
        values.insert(values.begin(), {replication, bondrun::csvDays(f[5])});
        EXPECT_TRUE(r->client.emplace(std::make_pair(replication, values[1]), values).second)
            << "replication " << replication << " twice";
    }
}

PriceRun leftBy(const fs::path& work) {
    PriceRun r;
    r.prices = bondrun::sortedLines(work / "cube" / "prices.csv");
    std::vector<fs::path> slices;
    for (const auto& e : fs::directory_iterator(work / "cube")) {
        const std::string n = e.path().filename().string();
        if (n.size() > 7 && n.compare(n.size() - 7, 7, "_mktsts") == 0) slices.push_back(e.path());
    }
    std::sort(slices.begin(), slices.end());
    for (const fs::path& p : slices) {
        const std::string b = slurp(p);
        int32_t head[2] = {0, 0};
        if (b.size() < 16) {
            ADD_FAILURE() << p << " is cut short";
            continue;
        }
        std::memcpy(head, b.data(), 8);
        const size_t W = static_cast<size_t>(head[0]), U = static_cast<size_t>(head[1]);
        EXPECT_EQ(b.size(), 16 + 8 * W * U) << p;
        if (W < 2 || b.size() != 16 + 8 * W * U) continue;
        std::vector<double> v(W * U);
        std::memcpy(v.data(), b.data() + 16, 8 * v.size());
        r.bases.emplace_back(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(W));
        for (size_t k = 1; k < U; ++k) {
            const auto at = v.begin() + static_cast<std::ptrdiff_t>(k * W);
            EXPECT_TRUE(
                r.states
                    .emplace(std::make_pair(at[0], at[1]), std::vector<double>(at, at + static_cast<std::ptrdiff_t>(W)))
                    .second)
                << "replication " << at[0] << " date " << at[1] << " twice";
        }
    }
    readClientStates(work / "cube" / "states.csv", &r);
    /* the client's table holds every state of the slices bit for bit, and their base case */
    EXPECT_EQ(r.client.size(), r.states.size());
    for (const auto& [key, state] : r.states) {
        const auto c = r.client.find(key);
        if (c == r.client.end()) {
            ADD_FAILURE() << "the client has no state of replication " << key.first << " date " << key.second;
            continue;
        }
        EXPECT_TRUE(c->second.size() == state.size() &&
                    std::memcmp(c->second.data(), state.data(), 8 * state.size()) == 0)
            << "replication " << key.first << " date " << key.second;
    }
    if (!r.bases.empty() && r.bases[0].size() >= 2) {
        EXPECT_TRUE(r.clientBase.size() == r.bases[0].size() - 2 &&
                    std::memcmp(r.clientBase.data(), r.bases[0].data() + 2, 8 * r.clientBase.size()) == 0)
            << "the client's base case";
    }
    return r;
}

/* Two runs' states the same bits: each state of one holds the other's bytes. */
void expectSameStates(const PriceRun& a, const PriceRun& b) {
    EXPECT_EQ(a.prices, b.prices);
    ASSERT_EQ(a.states.size(), b.states.size());
    for (const auto& [key, state] : a.states) {
        const auto other = b.states.find(key);
        ASSERT_NE(other, b.states.end()) << "replication " << key.first << " date " << key.second;
        EXPECT_EQ(std::memcmp(state.data(), other->second.data(), 8 * state.size()), 0)
            << "replication " << key.first << " date " << key.second;
    }
    /* every Captain's slice begins with the same base case */
    ASSERT_FALSE(a.bases.empty());
    for (const std::vector<double>& base : b.bases) {
        ASSERT_EQ(base.size(), a.bases[0].size());
        EXPECT_EQ(std::memcmp(base.data(), a.bases[0].data(), 8 * base.size()), 0);
    }
}

/*
** The project's Monte Carlo analysis priced from the exported store: 12
** replications at 2 monthly horizons, each state its own draws (no two
** alike, none the base case), dated a month and two months on, and the
** prices and market states the same bits on one and on four threads.
*/
TEST(VeoexportMonte, ThePriceOfTheModelsStatesIsTheSameOnOneAndFourThreads) {
    const fs::path work = fs::temp_directory_path() / ("veomonteprice-" + std::to_string(getpid()));
    writePriceWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(runPrice(work, 1), 0) << slurp(work / "run.log");
    const PriceRun one = leftBy(work);
    ASSERT_EQ(one.bases.size(), 1u);
    ASSERT_EQ(one.states.size(), 24u);
    const std::vector<double>& base = one.bases[0];
    const double date = base[1];
    std::set<std::vector<double>> distinct;
    for (const auto& [key, state] : one.states) {
        EXPECT_GE(key.first, 1);
        EXPECT_LE(key.first, 12);
        /* the run's date 2026-12-31 (day 24471): the months begin on 2027-01-01 and 2027-02-01 */
        EXPECT_TRUE(key.second == date + 1 || key.second == date + 32) << key.second;
        std::vector<double> rates(state.begin() + 2, state.end());
        EXPECT_NE(rates, std::vector<double>(base.begin() + 2, base.end()));
        distinct.insert(rates);
    }
    EXPECT_EQ(distinct.size(), one.states.size());
    /* 36 positions priced under the base case and the 24 states, and the header */
    EXPECT_EQ(one.prices.size(), 36u * 25u + 1u);
    /* the exported prices date each horizon as the states do: the base date 2026-12-31 stepped one and two
       months, each step aligned to the beginning of its month */
    std::map<std::string, std::set<std::string>> datesOf;
    for (const std::string& row : one.prices) {
        if (row.rfind("InstNumber,", 0) == 0) continue; /* the header, wherever the sort put it */
        std::vector<std::string> f;
        std::stringstream line(row);
        for (std::string cell; std::getline(line, cell, ',');) f.push_back(cell);
        if (f.size() > 5) datesOf[f[4]].insert(f[5]);
    }
    const std::map<std::string, std::set<std::string>> dated = {
        {".", {"2026-12-31"}}, {"1", {"2027-01-01"}}, {"2", {"2027-02-01"}}};
    EXPECT_EQ(datesOf, dated);
    ASSERT_EQ(runPrice(work, 4), 0) << slurp(work / "run.log");
    expectSameStates(one, leftBy(work));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** TASK=MTM without a cube prices as RUNPROJECT does, on the base case
** alone: every position once, dated at the run date, and no cube; the
** base-case prices are those of the full run.
*/
TEST(VeoexportMonte, AMarkToMarketRunWithoutACubePricesTheBaseCaseOnly) {
    const fs::path work = fs::temp_directory_path() / ("veomontemtm-" + std::to_string(getpid()));
    writePriceWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(runPrice(work, 1), 0) << slurp(work / "run.log");
    std::set<std::string> fullBase;
    for (const std::string& row : leftBy(work).prices)
        if (row.find(",.,2026-12-31") != std::string::npos) fullBase.insert(row);
    fs::remove_all(work / "cube");
    fs::create_directories(work / "cube");
    std::ofstream(work / "mtm.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
           "IMPORT TABLE mkt.positions FROM 'data/positions.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
           "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
           "LIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
           "TAVREL TASK=MTM EXPPROJLIB=out PROJECT=MCRUN INSTDATA=mkt.positions HISTORICALDATA=mkt.basecase "
           "OUTALLPRICE=mkt.prices RUNDATE='31DEC2026'd;\n  CROSSCLASSVARS InstType InstID Currency;\n"
           "  PERFORMANCE NTHREADS=1;\nRUN;\nQUIT;\n"
           "EXPORT TABLE mkt.prices TO 'cube/prices.csv';\n";
    const std::string command =
        "cd '" + work.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log run.log mtm.qv > run.out 2>&1";
    const int rc = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << slurp(work / "run.log");
    std::vector<std::string> rows;
    std::istringstream in(slurp(work / "cube/prices.csv"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("InstNumber,", 0) != 0) rows.push_back(line);
    EXPECT_EQ(rows.size(), 36u) << "every position once";
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), fullBase) << "the full run's base-case prices";
    EXPECT_FALSE(fs::exists(work / "cube" / "mc")) << "no cube";
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A Wishart parameter (the covariance shock on) refuses the analysis: the
** export stops at the project naming it instead of writing a project that
** no run could load, and the run after it prices nothing.
*/
TEST(VeoexportMonte, AProjectWhoseAnalysisTheExportRefusesStopsTheExport) {
    const fs::path work = fs::temp_directory_path() / ("veomonteshock-" + std::to_string(getpid()));
    writeShockedWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_NE(runPrice(work, 1), 0);
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("[976-189]"), std::string::npos) << log;
    const size_t stop = log.find("[976-1108]");
    ASSERT_NE(stop, std::string::npos) << log;
    const std::string line = log.substr(stop, log.find('\n', stop) - stop);
    EXPECT_NE(line.find("McRun MC"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(work / "cube" / "mc.rskcdesc"));
    EXPECT_FALSE(fs::exists(work / "cube" / "prices.csv"));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The same project on the three test hosts under mpiexec (the General and
** two Captains, each simulating its share of the replications): the same
** prices and the same bits of every state as in one process.
*/
TEST(VeoexportMonte, OnThreeHostsThePriceOfTheModelsStatesIsTheSameAsInOneProcess) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("veomontegrid-" + std::to_string(getpid()));
    writePriceWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(runPrice(work, 4), 0) << slurp(work / "run.log");
    const PriceRun one = leftBy(work);
    ASSERT_EQ(runPrice(work, 4, bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    const PriceRun grid = leftBy(work);
    EXPECT_EQ(grid.bases.size(), 2u) << "the General and two Captains";
    expectSameStates(one, grid);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A model store the Captains cannot take, or one the client cannot read,
** given to the project's run: the step ends with 1012 and the reason in
** the log, and leaves no cube.
*/
TEST(VeoexportMonte, ADamagedOrIndefiniteModelStoreEndsTheRunWith1012AndNoCube) {
    const fs::path work = fs::temp_directory_path() / ("veomontebad-" + std::to_string(getpid()));
    writePriceWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(runPrice(work, 2), 0) << slurp(work / "run.log");
    const fs::path store = work / "store" / "_tavrel_monte.qoveitem";
    const std::string good = slurp(store);
    ASSERT_GT(good.size(), 100u);
    qovt::Kernel k;
    qovt::MonteModelSpec indefinite;
    indefinite.names = {"EUR_Z1Y", "EUR_Z5Y"};
    indefinite.means = {0, 0};
    indefinite.cov = {1, 3, 1};
    const std::string bad = (work / "indefinite.qoveitem").string();
    ASSERT_EQ(qovt::writeMonteModel(k.h, bad, indefinite), 0);
    struct Case {
        const char* what;
        std::string image;
        const char* reason;
    } const cases[] = {
        {"a store cut short", good.substr(0, good.size() - 40), "The Monte Carlo store cannot be opened."},
        {"a covariance that is not positive semi-definite", slurp(bad),
         "The covariance of the Monte Carlo model is not positive semi-definite."},
        /* the client cannot read an empty store's variables: the run stops before the grid */
        {"an empty store", "", "ERROR: [975-346] The Monte Carlo store cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(store, std::ios::binary | std::ios::trunc) << c.image;
        EXPECT_EQ(runPrice(work, 2, "", false), 112) << slurp(work / "run.log");
        const std::string log = slurp(work / "run.log");
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("Step ended: TAVREL return code 1012"), std::string::npos) << log;
        EXPECT_NE(log.find("highest return code 1012"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(work / "cube" / "mc.rskcdesc"));
        EXPECT_FALSE(fs::exists(work / "cube" / "prices.csv"));
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The project's transformation set FLOORS in the work copy: its method
** makes EUR_Z3Y the simulated 1-year rate floored at 0, so that
** about half the simulated states are floored.
*/
void addTransformation(const fs::path& work) {
    std::ofstream(work / "environment" / "JQX_RFTRANS_SET.csv", std::ios::binary) << "RFT_SET_NM\nFLOORS\n";
    std::ofstream(work / "environment" / "JQX_RFTRANS_SET_ITEM.csv", std::ios::binary)
        << "PARENT_NM,RFT_SET_ITEM_NM,ITEM_TYPE_CD\nFLOORS,FLOORRATE,IT3\n";
    std::ofstream(work / "environment" / "JQX_PROJECT_ITEM_RFT_SET.csv", std::ios::binary)
        << "PARENT_NM,RFT_SET_NM\nMcRun,FLOORS\n";
    std::ofstream(work / "bond.mth", std::ios::app)
        << "METHOD FloorRate KIND=TRANS;\n  BEGINBLOCK MAIN;\n    EUR_Z3Y = max(EUR_Z1Y, 0);\n"
           "  ENDBLOCK;\nENDMETHOD;\n";
}

/* Two runs' client states (and base cases) the same bits, state by state. */
void expectSameClientStates(const PriceRun& a, const PriceRun& b) {
    ASSERT_EQ(a.client.size(), b.client.size());
    for (const auto& [key, state] : a.client) {
        const auto other = b.client.find(key);
        ASSERT_NE(other, b.client.end()) << "replication " << key.first << " date " << key.second;
        EXPECT_TRUE(other->second.size() == state.size() &&
                    std::memcmp(state.data(), other->second.data(), 8 * state.size()) == 0)
            << "replication " << key.first << " date " << key.second;
    }
    EXPECT_TRUE(a.clientBase.size() == b.clientBase.size() &&
                std::memcmp(a.clientBase.data(), b.clientBase.data(), 8 * a.clientBase.size()) == 0)
        << "the base case";
}

/*
** The PRICE run of the project with its transformation method, whose
** client states (in its states table) are the method applied to the
** simulated 1-year rate, some floored and some not.
*/
PriceRun pricedWithTransformation(const fs::path& work) {
    writePriceWork(work);
    if (::testing::Test::HasFatalFailure()) return {};
    addTransformation(work);
    if (runPrice(work, 1) != 0) {
        ADD_FAILURE() << slurp(work / "run.log");
        return {};
    }
    PriceRun r = leftBy(work);
    const bondrun::PriceTable t(slurp(work / "cube" / "states.csv"));
    /* the client's values follow the replication and the date, from the table's seventh column */
    const int z1 = t.column("EUR_Z1Y") - 6 + 2, z3 = t.column("EUR_Z3Y") - 6 + 2;
    EXPECT_GE(z1, 2);
    EXPECT_GE(z3, 2);
    EXPECT_EQ(r.client.size(), 24u);
    int32_t floored = 0;
    for (const auto& [key, state] : r.client) {
        if (z1 < 2 || z3 < 2 || state.size() <= static_cast<size_t>(std::max(z1, z3))) break;
        EXPECT_EQ(state[static_cast<size_t>(z3)], std::max(state[static_cast<size_t>(z1)], 0.0))
            << "replication " << key.first << " date " << key.second;
        floored += state[static_cast<size_t>(z3)] == 0;
    }
    EXPECT_GT(floored, 0) << "no state is floored";
    EXPECT_LT(floored, static_cast<int32_t>(r.client.size())) << "every state is floored";
    return r;
}

/* The client states of a SIMULATE run of the work copy as it stands, with env; no prices and no cube. */
PriceRun simulated(const fs::path& work, int32_t threads, const std::string& env = "") {
    PriceRun r;
    const int rc = runPrice(work, threads, env, false, true);
    EXPECT_EQ(rc, 0) << slurp(work / "run.log") << slurp(work / "run.out");
    if (rc != 0) return r;
    EXPECT_NE(slurp(work / "run.log").find("Step ended: TAVREL return code 0"), std::string::npos);
    EXPECT_FALSE(fs::exists(work / "cube" / "mc.rskcdesc"));
    EXPECT_FALSE(fs::exists(work / "cube" / "prices.csv"));
    readClientStates(work / "cube" / "states.csv", &r);
    return r;
}

/*
** A SIMULATE run (states only) of the project with a transformation
** method ends 0 and sends the client the PRICE run's transformed states,
** bit for bit, on one and on four threads.
*/
TEST(VeoexportMonte, ASimulateRunSendsThePriceRunsTransformedStates) {
    const fs::path work = fs::temp_directory_path() / ("veomontesim-" + std::to_string(getpid()));
    const PriceRun priced = pricedWithTransformation(work);
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        expectSameClientStates(priced, simulated(work, threads));
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The same SIMULATE run on the three test hosts: the transformed states of the PRICE run in one process. */
TEST(VeoexportMonte, OnThreeHostsASimulateRunSendsThePriceRunsTransformedStates) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("veomontesimgrid-" + std::to_string(getpid()));
    const PriceRun priced = pricedWithTransformation(work);
    ASSERT_FALSE(::testing::Test::HasFailure());
    expectSameClientStates(priced, simulated(work, 4, bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A cube of one share worth its spot S, simulated as a geometric Brownian
** motion (drift 5 %, volatility 20 % a year) for 12 monthly steps over
** 20,000 replications: the value at risk of its P/L at 5 % is S0 less the
** lognormal quantile S0·exp((μ − σ²/2)T + σ√T·z), within four standard
** errors of the sample quantile.
*/
TEST(VeoexportMonte, TheValueAtRiskOfASimulatedShareIsItsLognormalQuantile) {
    const fs::path work = fs::temp_directory_path() / ("veomontegbm-" + std::to_string(getpid()));
    writePriceWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const char* const files[][2] = {
        {"environment/JQX_INSTRUMENT.csv", "INSTRUMENT_NM,LABEL_TXT\nSTOCK,A share at its spot\n"},
        {"environment/JQX_INSTRUMENT_ITEM_METHOD.csv",
         "PARENT_NM,INST_ITEM_METHOD_NM,INST_ITEM_METHOD_ACTION_CD\nSTOCK,SpotPrice,A01\n"},
        {"environment/JQX_INSTRUMENT_ITEM_VARIABLE.csv", "PARENT_NM,INST_ITEM_VARIABLE_NM\nSTOCK,Currency\n"},
        {"environment/JQX_ANALYSIS_ITEM_SIMULATION.csv",
         "PARENT_NM,ANALYSIS_ITEM_SIM_NM,SEED_VALUE,INTERVAL,NUMBER_OF_DRAWS_CNT,NUMBER_OF_HORIZONS_CNT,"
         "SHOCK_COV_MAT_FLG,SHOCK_PARAMETERS_FLG\nMC,SIM,12345,MONTH,20000,1,0,0\n"},
        {"environment/JQX_ANALYSIS_ITEM_HORIZON.csv",
         "PARENT_NM,ANALYSIS_ITEM_HORIZON_NM,INDEX_NO,HORIZON_VALUE\nMC,H1,0,12\n"},
        {"data/positions.csv",
         "INSTID,INSTTYPE,CURRENCY,NOTIONAL,COUPON_RATE,MATURITY,FREQUENCY\nS01,STOCK,EUR,0,0,0,0\n"},
        {"bond.mth",
         "METHOD SpotPrice KIND=PRICE DESC='A share worth its spot';\n  BEGINBLOCK MAIN;\n"
         "    _value_ = EUR_Z3M;\n  ENDBLOCK;\nENDMETHOD;\n"},
    };
    for (const auto& f : files) std::ofstream(work / f[0], std::ios::binary | std::ios::trunc) << f[1];
    /* the export writes the stores; the share's model then takes the Monte Carlo store's place */
    ASSERT_EQ(runPrice(work, 4), 0) << slurp(work / "run.log");
    const double mu = 0.05, sigma = 0.2, T = 1, alpha = 0.05, z = -1.6448536269514722;
    qovt::Kernel k;
    qovt::MonteModelSpec gbm;
    gbm.names = {"EUR_Z3M"};
    gbm.means = {0};
    gbm.cov = {1};
    gbm.texts = {
        "method STEP;\n  EUR_Z3M = EUR_Z3M * exp((0.05 - 0.5 * 0.2 ** 2) * _DT_ + 0.2 * sqrt(_DT_) * "
        "_E_[1]);\nendmethod;\n"};
    ASSERT_EQ(qovt::writeMonteModel(k.h, (work / "store" / "_tavrel_monte.qoveitem").string(), gbm), 0);
    std::ofstream(work / "gbm.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
           "IMPORT TABLE mkt.positions FROM 'data/positions.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
           "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
           "TAVREL TASK=RUNPROJECT EXPPROJLIB=out PROJECT=MCRUN INSTDATA=mkt.positions HISTORICALDATA=mkt.basecase "
           "CUBE='cube/mc' FILESPREFIX='cube/files';\n  CROSSCLASSVARS InstType;\n  PERFORMANCE "
           "NTHREADS=4;\nRUN;\nQUIT;\n"
           "TAVREL TASK=QUERY CUBE='cube/mc';\n  OUTPUT SIMSTAT=mkt.stat ALPHA=0.05;\n  QUERY "
           "'Portfolio';\nRUN;\nQUIT;\n"
           "EXPORT TABLE mkt.stat TO 'cube/stat.csv';\n";
    fs::remove_all(work / "cube");
    fs::create_directories(work / "cube");
    const std::string command =
        "cd '" + work.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log run.log gbm.qv > run.out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp(work / "run.log");
    const bondrun::PriceTable stat(slurp(work / "cube" / "stat.csv"));
    ASSERT_GE(stat.rows.size(), 1u);
    /* the first row is the P/L's */
    auto field = [&](const char* name) {
        const int c = stat.column(name);
        return c >= 0 && static_cast<size_t>(c) < stat.rows[0].size()
                   ? bondrun::csvNumber(stat.rows[0][static_cast<size_t>(c)])
                   : std::nan("");
    };
    const double s0 = 0.019;
    EXPECT_EQ(field("BaseCaseValue"), s0);
    EXPECT_EQ(field("NRep"), 20000);
    const double want = s0 * std::exp((mu - 0.5 * sigma * sigma) * T + sigma * std::sqrt(T) * z);
    /* the sample quantile's standard error: sqrt(α(1 − α)/n) over the lognormal density there */
    const double density = std::exp(-0.5 * z * z) / (std::sqrt(2 * M_PI) * sigma * std::sqrt(T) * want);
    const double se = std::sqrt(alpha * (1 - alpha) / 20000) / density;
    const double got = s0 - field("VaR");
    EXPECT_NEAR(got, want, 4 * se) << "VaR " << field("VaR");
    EXPECT_GT(se, 0);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace
