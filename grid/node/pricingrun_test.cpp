/*
** PRICE runs in one process that price positions with the user's methods:
** the program built on the Captain in step 5, two instrument types, the
** client's market states on two pricing threads, and the prices of the
** node price file equal to the methods' formulas; the failing phases of
** step 5 end both nodes with 8807.
*/
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/node/keptcheck.h"
#include "grid/cube/cbfread_test.h"
#include "grid/node/pricingrun.h"
#include "grid/node/qovtwvdebugscentrans.h"
#include "qov/hostapi.h"

namespace {

/* A directory of its own for the run's work files, removed with what the run left. */
struct WorkDir {
    std::string path;
    WorkDir() {
        char tmpl[] = "/tmp/ostrel_pricing_XXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d != nullptr ? d : "";
    }
    ~WorkDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

/* A run of the store's image, its work files in dir. */
ostrelt::PricingRun runOf(QOVHandle* h, const qovt::StoreNode& store, const WorkDir& dir) {
    const std::vector<uint8_t> image = qovt::storeImage(h, store);
    ostrelt::PricingRun r;
    r.image.assign(image.begin(), image.end());
    r.workPath = dir.path + "/";
    return r;
}

/* The run r in one process; the client's transcript, the two mains' results and the step-13 records. */
std::string runSolo(qovt::Kernel& k, const ostrelt::PricingRun& r, int32_t* g, int32_t* c,
                    std::vector<ostrelt::NodeFiles>* files, std::string* listing = nullptr) {
    ostrelt::SoloRun run(k);
    EXPECT_EQ(run.start(), QOV_OK);
    run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 20000);
    ostrelt::ScriptedClient client(run.ch);
    ostrelt::runPricing(client, 1, false, r, files, listing);
    EXPECT_TRUE(client.ok()) << client.transcript();
    run.finish(g, c);
    return client.transcript();
}

TEST(PricingRun, TwentyPositionsOfTwoTypesArePricedByTheirMethodsOnTwoThreads) {
    qovt::Kernel k(ostrelt::extConfig());
    WorkDir dir;
    ASSERT_FALSE(dir.path.empty());
    ostrelt::PricingRun r = runOf(k.h, ostrelt::pricingStore(k.h), dir);
    int32_t g = -1, c = -1;
    std::vector<ostrelt::NodeFiles> files;
    const std::string told = runSolo(k, r, &g, &c, &files);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
    EXPECT_EQ(told.find("WARNING"), std::string::npos) << told;
    EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "") << told;
}

/*
** A counterparty-keyed value-data object and a position-keyed scenario
** cash-flow object: their descriptions at step 10 reach the Captain and the
** method runtime, the first one's rows come in step 5 with batch
** acknowledgements, each position's blocks come with its row, and the run
** keeps step and prices as without them.
*/
TEST(PricingRun, ScenarioCashFlowObjectsReachTheCaptainsByKeyAndWithThePositionsAndTheRunPrices) {
    qovt::Kernel k(ostrelt::extConfig());
    WorkDir dir;
    ASSERT_FALSE(dir.path.empty());
    ostrelt::PricingRun r = runOf(k.h, ostrelt::pricingStore(k.h), dir);
    r.scenCf = true;
    int32_t g = -1, c = -1;
    std::vector<ostrelt::NodeFiles> files;
    const std::string told = runSolo(k, r, &g, &c, &files);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
    EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "") << told;
}

/*
** The same objects in a run whose positions are kept with the cube: the
** positions slice's SCEN_CF block holds both objects, loaded again as a
** Captain loads a cube: the counterparty-keyed object with the blocks of
** its ten keys from step 5, the position-keyed one with the block of every
** position as it came with its row, keys as trailing data.
*/
TEST(PricingRun, ACubeKeptByPositionRecordsTheScenarioCashFlowObjectsWithTheirBlocks) {
    qovt::Kernel k(ostrelt::extConfig());
    WorkDir dir;
    ASSERT_FALSE(dir.path.empty());
    ostrelt::PricingRun r = runOf(k.h, ostrelt::pricingStore(k.h), dir);
    r.scenCf = true;
    r.extraRunFlags = OSTREL_RUN_DISTRIBUTE_POS;
    int32_t g = -1, c = -1;
    std::vector<ostrelt::NodeFiles> files;
    const std::string told = runSolo(k, r, &g, &c, &files);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
    EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "") << told;
    ASSERT_FALSE(files.empty());
    ASSERT_FALSE(files[0].names[5].empty()) << "the Captain's pos file";
    std::ifstream in(files[0].names[5], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    QOVJournal* jnl = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"cube", &jnl), QOV_OK);
    CubeFileContext* cube = nullptr;
    ASSERT_EQ(qovrcbfInitCubeFiles(k.h, jnl, 3, r.threads, 0, -1, CBF_FORMAT_VERSION, 0, 0, 0, 0, &cube), QOV_OK);
    const CbfImage image{bytes.data(), bytes.size()};
    NodeState ns{};
    QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
    ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
    ScenCfSet* set = nullptr;
    QovStatus st = qovrcbfInitSlice(cube, CBF_SLICE_POSITIONS, 1, &image);
    if (st == QOV_OK) st = qovrcbfLoadPositionsDBlk(cube);
    if (st == QOV_OK) st = qovrcbfLoadScenCFDBlk(cube);
    const CbfScenCfRec* rec = st == QOV_OK ? qovrcbfGetScenCFObjects(cube, &st) : nullptr;
    if (rec != nullptr) st = ScenCfSetFromCube(&ns, rec, &set);
    EXPECT_EQ(st, QOV_OK);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->count, 2);
    const ScenCfObject& pd = set->objects[0];
    EXPECT_STREQ(pd.name, "CPTYPD");
    EXPECT_EQ(pd.kind, SCENCF_KIND_VALUEDATA);
    EXPECT_EQ(pd.keyKind, SCENCF_KEYS_CPTY);
    ASSERT_EQ(pd.keptKeys, 10);
    EXPECT_EQ(std::string(pd.keptKeyStore, 8), "C000C001");
    EXPECT_EQ(pd.keyBlocks[9].count, 10) << "ten observations of the last key";
    const ScenCfObject& cf = set->objects[1];
    EXPECT_STREQ(cf.name, "POSCF");
    EXPECT_EQ(cf.kind, SCENCF_KIND_CASHFLOW);
    EXPECT_EQ(cf.keyKind, SCENCF_KEYS_POSITION);
    ASSERT_EQ(cf.stateCount, r.states + 1);
    ASSERT_EQ(cf.valueTypeCount, 1);
    EXPECT_STREQ(cf.valueTypes[0], "LEG1");
    ASSERT_EQ(cf.keptKeys, r.positions) << "every position's block";
    for (int32_t p = 0; p < r.positions; ++p) {
        SCOPED_TRACE("position " + std::to_string(p));
        char key[16];
        snprintf(key, sizeof key, "P%07d", p);
        EXPECT_EQ(std::string(cf.keptKeyStore + 8 * p, 8), key);
        const ScenCfPosData& b = cf.keyBlocks[p];
        ASSERT_EQ(b.count, 2);
        EXPECT_EQ(std::vector<int32_t>(b.firstObs, b.firstObs + 4), (std::vector<int32_t>{0, 1, 2, 2}));
        EXPECT_EQ(std::vector<int32_t>(b.stateObs, b.stateObs + 4), (std::vector<int32_t>{1, 1, 0, 0}));
        EXPECT_EQ(std::vector<int32_t>(b.valueTypes, b.valueTypes + 2), (std::vector<int32_t>{0, -1}));
        EXPECT_EQ(std::vector<double>(b.values, b.values + 4), (std::vector<double>{45000.0 + p, 10.0 * p, 45365.0 + p, 20.0 * p}));
    }
    qovrdbReleaseCubeFiles(&cube);
    ns.base.pool->destroy(ns.base.pool);
    jnl->destroy(jnl);
}

/*
** A PRICE run with counterparties: their descriptions at step 5 and their
** rows at step 12 reach the Captain, each position's counterparty is
** scored on the pricing threads by its type's scoring method, and the bond
** method reads the score of the state it prices; so in every scoring
** mode (previous only, in memory, in score files) each bond price is its
** formula plus its counterparty's score in that state, and a swap's
** price is its formula.
*/
TEST(PricingRun, CounterpartiesAreScoredPerStateAndEveryBondReadsItsScore) {
    const struct {
        const char* mode;
        uint32_t flags;
        int32_t mcType;         /* the counterparty type averages over samples: the scores cache falls back to previous */
    } modes[] = {{"previous", OSTREL_MODE_SCORE_PREVIOUS, 0}, {"memory", OSTREL_MODE_SCORE_MEMORY, 0},
                 {"file", OSTREL_MODE_SCORE_FILE, 0}, {"memory, averaging type", OSTREL_MODE_SCORE_MEMORY, 1}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ASSERT_FALSE(dir.path.empty());
        ostrelt::PricingRun r = runOf(k.h, ostrelt::scoringStore(k.h, m.mcType), dir);
        r.counterparties = 3;
        r.modeFlags = m.flags;
        int32_t g = -1, c = -1;
        std::vector<ostrelt::NodeFiles> files;
        const std::string told = runSolo(k, r, &g, &c, &files);
        EXPECT_EQ(g, 0);
        EXPECT_EQ(c, 0);
        EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
        const bool fallsBack = told.find("The SCORE_CACHE option will be set to PREVIOUS to support mctype=AVERAGE.") != std::string::npos;
        EXPECT_EQ(fallsBack, m.mcType != 0) << told;
        if (m.mcType == 0) {
            EXPECT_EQ(told.find("WARNING"), std::string::npos) << told;
        }
        const auto value = [&](int32_t p, const std::vector<double>& state) { return ostrelt::scoredValue(r, p, state); };
        EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r, value), "") << told;
    }
}

/*
** A PRICE run that keeps base cells: the Captain's price file holds one
** cell per instrument type (BOND and SWAP, ten positions each), each with
** its key and its position count, in the base-cell layout whose sizes add
** up to the file; the levels slice keeps no position keys of its own.
*/
TEST(PricingRun, ABaseCellCubeWritesOneCellPerTypeToItsPriceFile) {
    qovt::Kernel k(ostrelt::extConfig());
    WorkDir dir;
    ASSERT_FALSE(dir.path.empty());
    ostrelt::PricingRun r = runOf(k.h, ostrelt::scoringStore(k.h, 0), dir);
    r.classByType = true;
    r.baseCell = 1;
    r.counterparties = 3;                /* the bonds' scores: every position has its base value */
    r.modeFlags = OSTREL_MODE_SCORE_MEMORY;
    int32_t g = -1, c = -1;
    std::vector<ostrelt::NodeFiles> files;
    const std::string told = runSolo(k, r, &g, &c, &files);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
    ASSERT_FALSE(files.empty());
    ASSERT_FALSE(files[0].names[1].empty()) << "the Captain's price file";
    std::ifstream in(files[0].names[1], std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), {});
    auto i32 = [&](size_t at) { return cbftest::intAt(b, at); };
    const int32_t N = i32(0), T = r.threads;
    ASSERT_EQ(N, 2) << "one cell per type";
    EXPECT_EQ(i32(4), N);
    const size_t maps = (static_cast<size_t>(N) + 7) / 8 * 8;
    const int32_t K = i32(8 + maps);
    EXPECT_EQ(K, 1);
    EXPECT_EQ(i32(12 + maps), N);
    /* the threads' sections of a cell row follow each other and end with the row */
    int64_t V = 0;
    for (int32_t t = 0; t < T; ++t) {
        int64_t offset = 0;
        memcpy(&offset, b.data() + 16 + maps + 16 * static_cast<size_t>(t), 8);
        EXPECT_EQ(offset, V) << "thread " << t;
        V += i32(16 + maps + 16 * static_cast<size_t>(t) + 8);
    }
    ASSERT_GT(V, 0);
    const size_t values = 16 + maps + 16 * static_cast<size_t>(T), keys = values + 8 * static_cast<size_t>(N * V),
                 records = keys + 4 * static_cast<size_t>(N * K), counts = records + 24 * static_cast<size_t>(N),
                 flagged = counts + 4 * static_cast<size_t>(N), marker = flagged + 4 * static_cast<size_t>(N);
    ASSERT_EQ(b.size(), marker + 4) << "the layout adds up to the file";
    EXPECT_EQ(i32(marker), -1) << "no sub-entries";
    EXPECT_NE(i32(keys), i32(keys + 4)) << "two keys";
    EXPECT_EQ(i32(counts), 10);
    EXPECT_EQ(i32(counts + 4), 10);
    EXPECT_EQ(i32(flagged) + i32(flagged + 4), 0);
    /* the levels slice: no first key table */
    ASSERT_FALSE(files[0].names[0].empty());
    std::ifstream lin(files[0].names[0], std::ios::binary);
    const std::string levels((std::istreambuf_iterator<char>(lin)), {});
    EXPECT_EQ(cbftest::intAt(levels, 0), 0);
}

/*
** A PRICE run with counterparties whose positions are kept with the cube:
** the levels slice of the Captain's cube holds the counterparty rows as the
** client sent them, loaded again in the order a stress run loads them and
** read through a rows container.
*/
TEST(PricingRun, ACubeKeptByPositionStoresTheCounterpartyRows) {
    qovt::Kernel k(ostrelt::extConfig());
    WorkDir dir;
    ASSERT_FALSE(dir.path.empty());
    ostrelt::PricingRun r = runOf(k.h, ostrelt::scoringStore(k.h, 0), dir);
    r.counterparties = 3;
    r.modeFlags = OSTREL_MODE_SCORE_MEMORY;
    r.extraRunFlags = OSTREL_RUN_DISTRIBUTE_POS;
    r.classByType = true;
    int32_t g = -1, c = -1;
    std::vector<ostrelt::NodeFiles> files;
    const std::string told = runSolo(k, r, &g, &c, &files);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
    ASSERT_FALSE(files.empty());
    ASSERT_FALSE(files[0].names[0].empty()) << "the Captain's levmap file";
    std::ifstream in(files[0].names[0], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    QOVJournal* jnl = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"cube", &jnl), QOV_OK);
    CubeFileContext* cube = nullptr;
    ASSERT_EQ(qovrcbfInitCubeFiles(k.h, jnl, 3, r.threads, 0, -1, CBF_FORMAT_VERSION, 0, 0, 0, 0, &cube), QOV_OK);
    const CbfImage image{bytes.data(), bytes.size()};
    ASSERT_EQ(qovrcbfInitSlice(cube, CBF_SLICE_LEVELS, 1, &image), QOV_OK) << bytes.size();
    const int32_t widths[1] = {5};   /* INSTTYPE, the cube's class variable */
    ASSERT_EQ(qovrcbfLoadLevKeyDBlk(cube, 1), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCCRezuDBlk(cube, 1, widths), QOV_OK);
    ASSERT_EQ(qovrcbfLoadMitigationsDBlk(cube), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCptysDBlk(cube, 24), QOV_OK);
    QovStatus st = QOV_OK;
    const CbfCptysRec* x = qovrcbfGetCounterparties(cube, 0, &st);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->J, 3);
    ASSERT_EQ(x->Z, static_cast<int32_t>(sizeof(ostrelt::CptyRowOf)));
    RowsContainer* rc = nullptr;
    ASSERT_EQ(qovrrcInitRowsContainer(k.h, jnl, 2, 1, 0, &rc), QOV_OK);
    ASSERT_EQ(qovrrcLoadFromCubeFile(rc, cube), QOV_OK);
    EXPECT_EQ(qovrrcGetNumRows(rc), 3);
    QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"rows", nullptr);
    RowIter* it = nullptr;
    int32_t end = 0;
    ASSERT_EQ(qovrrcInitRowIter(rc, pool, 0, &end, &it), QOV_OK);
    for (int32_t i = 0; i < 3; ++i) {
        const ostrelt::CptyRowOf want = ostrelt::counterpartyRow(i);
        const uint8_t* row = qovrriGetCptyBufferByIndex(it, i);
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(std::memcmp(row, &want, sizeof want), 0) << "row " << i;
    }
    qovrrcReleaseRowIter(&it);
    qovrrcReleaseRowsContainer(&rc);
    pool->destroy(pool);
    qovrdbReleaseCubeFiles(&cube);
    jnl->destroy(jnl);
}

TEST(PricingRun, WithTheTimingFlagEveryPhaseOfStepFiveHasItsTimingLine) {
    qovt::Kernel k(ostrelt::extConfig());
    WorkDir dir;
    ostrelt::PricingRun r = runOf(k.h, ostrelt::pricingStore(k.h), dir);
    r.extraRunFlags = OSTREL_RUN_TIMING;
    int32_t g = -1, c = -1;
    std::vector<ostrelt::NodeFiles> files;
    const std::string told = runSolo(k, r, &g, &c, &files);
    for (const char* phase : {"Receiving variable descriptions from server", "Processing classification variables",
                              "Processing instrument descriptions for PDV", "Processing instrument types",
                              "Processing quadratic position descriptions", "Processing market data descriptions",
                              "Parsing method program", "Generating executable code", "Initializing PDVs",
                              "Initializing outvar processing", "Running project INIT block", "Running project MAIN block"})
        EXPECT_NE(told.find(std::string("RSKTIMER-Captain 0: PricingVarDescriptions: ") + phase + " took "), std::string::npos)
            << phase << "\n" << told;
    EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "");
}

TEST(PricingRun, WithCodeGenFileNameTheClientGetsTheListingAndNothingOfItStaysBehind) {
    /* with a pricing method stored protected there is no listing at all, and the run prices as before */
    for (const uint8_t hidden : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(hidden));
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        WorkDir util;
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", util.path.c_str()), QOV_OK);
        const qovt::StoreNode store = ostrelt::environmentStore(
            k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))},
             {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod)), {}, 3,
              hidden}});
        ostrelt::PricingRun r = runOf(k.h, store, dir);
        r.extraRunFlags = OSTREL_RUN_CODEGEN_FILE;
        int32_t g = -1, c = -1;
        std::vector<ostrelt::NodeFiles> files;
        std::string listing;
        const std::string told = runSolo(k, r, &g, &c, &files, &listing);
        EXPECT_EQ(g, 0);
        EXPECT_EQ(c, 0);
        EXPECT_EQ(listing.find("PRICE_BOND") != std::string::npos, hidden == 0) << listing.substr(0, 400);
        EXPECT_EQ(listing.find("PRICE_SWAP") != std::string::npos, hidden == 0);
        EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "") << told;
        /* the listing was written in the process's private directory and removed once sent */
        for (const auto& e : std::filesystem::recursive_directory_iterator(util.path))
            EXPECT_FALSE(e.is_regular_file()) << e.path();
    }
}

/*
** What the pricing threads journal reaches the client: positions of a
** type without a pricing method are noted from the threads' own journals
** in the step's relay, and the run still ends well.
*/
TEST(PricingRun, ThePricingThreadsJournalsReachTheClient) {
    qovt::Kernel k(ostrelt::extConfig());
    WorkDir dir;
    const qovt::StoreNode store = ostrelt::environmentStore(
        k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))}});
    ostrelt::PricingRun r = runOf(k.h, store, dir);
    int32_t g = -1, c = -1;
    std::vector<ostrelt::NodeFiles> files;
    const std::string told = runSolo(k, r, &g, &c, &files);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(c, 0);
    /* one line for each of the ten SWAP positions, all from thread 0's journal */
    size_t lines = 0;
    for (size_t at = told.find("No pricing method was found for position"); at != std::string::npos;
         at = told.find("No pricing method was found for position", at + 1))
        ++lines;
    EXPECT_EQ(lines, 10u) << told;
}

/*
** What a method's functions note at run time reaches the client through
** the thread's journal, and the run's VARIANCE_REDUCTION setting reaches
** those functions: a bond method drawing from a distribution antithetic
** variates cannot mirror is warned about it when the setting is on and
** not when it is off; the prices are the formulas' either way.
*/
TEST(PricingRun, TheRunsAntitheticSettingReachesTheMethodsAndTheirWarningReachesTheClient) {
    for (const int32_t antithetic : {0, 1}) {
        SCOPED_TRACE(antithetic);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        const std::vector<std::string> bond = {"method PRICE_BOND kind=pricing;", "  draw = rskrand('EXPONENTIAL');",
                                               "  _value_ = NOTIONAL * (1 + RATE) + 0.5 * SPOT;", "endmethod;"};
        const std::vector<std::string> swap(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod));
        const qovt::StoreNode store = ostrelt::environmentStore(
            k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", bond}, {"PRICE_SWAP", swap}});
        ostrelt::PricingRun r = runOf(k.h, store, dir);
        r.antithetic = antithetic;
        int32_t g = -1, c = -1;
        std::vector<ostrelt::NodeFiles> files;
        const std::string told = runSolo(k, r, &g, &c, &files);
        EXPECT_EQ(g, 0);
        EXPECT_EQ(c, 0);
        EXPECT_EQ(told.find("antithetic variance reduction only with the NORMAL") != std::string::npos, antithetic != 0)
            << told;
        EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "") << told;
    }
}

/*
** A bond type that averages over replications (two of its own) is priced
** in every replication and the average kept; the run's MCSIMULATIONS=
** (stream item 20) replaces its count. The bond method adds 1000 per
** replication of its position, so each price shows the count that ran.
*/
TEST(PricingRun, AnAveragingTypeIsPricedOverItsReplicationsOrTheRunsOverride) {
    for (const int32_t override : {0, 5}) {
        SCOPED_TRACE(override);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        qovt::InstTypeDesc bond = ostrelt::instType("BOND", "PRICE_BOND");
        bond.mcType = 1;
        bond.mcReps = 2;
        const std::vector<std::string> method = {"method PRICE_BOND kind=pricing;",
                                                 "  _value_ = NOTIONAL * (1 + RATE) + 0.5 * SPOT + 1000 * _MaxMCSimRep_;",
                                                 "endmethod;"};
        const qovt::StoreNode store = ostrelt::environmentStore(
            k.h, {bond, ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", method},
             {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}});
        ostrelt::PricingRun r = runOf(k.h, store, dir);
        r.replicationOverride = override;
        int32_t g = -1, c = -1;
        std::vector<ostrelt::NodeFiles> files;
        const std::string told = runSolo(k, r, &g, &c, &files);
        EXPECT_EQ(g, 0) << told;
        EXPECT_EQ(c, 0);
        const double replications = override > 0 ? override : 2;
        EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r,
                                           [&](int32_t i, const std::vector<double>& state) {
                                               return ostrelt::pricedValue(i, state) + (i % 2 == 0 ? 1000 * replications : 0);
                                           }),
                  "")
            << told;
    }
}

/* A store whose method PRICE_BOND is the one statement given. */
qovt::StoreNode bondStore(QOVHandle* h, const char* statement) {
    qovt::InstTypeDesc bond;
    bond.name = "BOND";
    bond.pricing = "PRICE_BOND";
    return ostrelt::environmentStore(h, {bond}, {{"PRICE_BOND", {"method PRICE_BOND kind=pricing;", statement, "endmethod;"}}});
}

TEST(PricingRun, MethodsReadingTheirRateThroughTheHorizonFunctionGetTheRateOfEveryState) {
    /* relative horizon 0 is the priced state itself, the base case in the base case: the same
    ** prices as the direct reads, by the variable, by its name and through WATERFALL */
    qovt::Kernel k(ostrelt::extConfig());
    WorkDir dir;
    const char* const bond[] = {"method PRICE_BOND kind=pricing;",
                                "  _value_ = NOTIONAL * (1 + GET_RF_BY_HORIZON(RATE, 0)) + 0.5 * SPOT;", "endmethod;"};
    const char* const swap[] = {"method PRICE_SWAP kind=pricing;",
                                "  _value_ = NOTIONAL * GET_RF_BY_HORIZON('RATE', 0) - FIXED * WATERFALL(0, SPOT);",
                                "endmethod;"};
    const qovt::StoreNode store = ostrelt::environmentStore(
        k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(bond), std::end(bond))},
         {"PRICE_SWAP", std::vector<std::string>(std::begin(swap), std::end(swap))}});
    ostrelt::PricingRun r = runOf(k.h, store, dir);
    int32_t g = -1, c = -1;
    std::vector<ostrelt::NodeFiles> files;
    const std::string told = runSolo(k, r, &g, &c, &files);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(told.find("WARNING"), std::string::npos) << told;
    EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "") << told;
}

TEST(PricingRun, EachFailingPhaseOfStepFiveEndsBothNodesAndTheClientReads8807) {
    struct Case {
        const char* what;
        const char* bond;             /* PRICE_BOND's statement, null: the pricing store */
        std::vector<std::string> types;
        int32_t marketCount;
        bool mitigation;
        const char* message;          /* a text the client's journals carry */
    } cases[] = {
        {"no instrument types", nullptr, {}, 4, false, "names no instrument type"},
        {"no market-data descriptions", nullptr, {"BOND", "SWAP"}, 0, false, "without their market-data descriptions"},
        {"a method that does not parse", "  _value_ = (1 +;", {"BOND"}, 4, false, "The parsing of the pricing program failed."},
        {"a call its function refuses", "  _value_ = GET_RF_BY_HORIZON(RATE);", {"BOND"}, 4, false,
         "The parsing of the pricing program failed."},
    };
    for (const Case& x : cases) {
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        const std::vector<uint8_t> image =
            qovt::storeImage(k.h, x.bond != nullptr ? bondStore(k.h, x.bond) : ostrelt::pricingStore(k.h));
        ostrelt::PricingRun r;
        r.image.assign(image.begin(), image.end());
        r.workPath = dir.path + "/";
        r.types = x.types;
        r.marketCount = x.marketCount;
        r.mitigation = x.mitigation;
        int32_t g = -1, c = -1;
        const std::string told = runSolo(k, r, &g, &c, nullptr);
        EXPECT_NE(told.find("step 5\n"), std::string::npos) << x.what << "\n" << told;
        EXPECT_NE(told.find("word 8807"), std::string::npos) << x.what << "\n" << told;
        EXPECT_EQ(told.find("step 11"), std::string::npos) << x.what << ": nothing runs after step 5\n" << told;
        EXPECT_NE(told.find(x.message), std::string::npos) << x.what << "\n" << told;
        EXPECT_NE(g, 0) << x.what;
        EXPECT_NE(c, 0) << x.what;
    }
}

/*
** Step 5 of a run with mitigation rows: the descriptions pass their own
** vote, the rows are read after them (bucketed with distributed
** positions), and the run goes on to price. A row length of 0, a row
** longer than it, a row beyond the count announced, or a row without a
** mitigant to bucket by fails the step with its message, the rows after
** it read and dropped.
*/
TEST(PricingRun, StepFiveTakesTheMitigationDescriptionsAndRowsAndRefusesWhatDoesNotFit) {
    struct Case {
        const char* what;
        int32_t rows, count, rowLength, rowBytes;
        uint32_t runFlags;
        std::vector<std::string> names;
        const char* message;          /* the error the client's journals carry */
        bool descriptionsPass;        /* the descriptions' vote gives 8806 */
        bool diskCache = false;       /* switch 8 of stream item 40: the rows' block is a mapped utility file */
    } cases[] = {
        {"50 rows", 50, 50, 24, 24, 0, {"EXPOSUREID", "MITIGANTID", "VALUE"}, nullptr, true},
        {"50 rows bucketed", 50, 50, 24, 24, OSTREL_RUN_DISTRIBUTE_POS, {"EXPOSUREID", "MITIGANTID", "VALUE"}, nullptr, true},
        {"50 rows in the disk cache", 50, 50, 24, 24, 0, {"EXPOSUREID", "MITIGANTID", "VALUE"}, nullptr, true, true},
        {"fewer rows than announced", 3, 50, 24, 24, 0, {"EXPOSUREID", "MITIGANTID", "VALUE"}, nullptr, true},
        {"a row beyond the count", 51, 50, 24, 24, 0, {"EXPOSUREID", "MITIGANTID", "VALUE"},
         "Mitigation row 51 of 24 bytes does not fit the 50 rows of 24 bytes announced.", true},
        {"a row longer than the row length", 2, 2, 24, 32, 0, {"EXPOSUREID", "MITIGANTID", "VALUE"},
         "Mitigation row 1 of 32 bytes does not fit the 2 rows of 24 bytes announced.", true},
        {"a row length of 0", 1, 1, 0, 24, 0, {"EXPOSUREID", "MITIGANTID", "VALUE"},
         "A mitigation row of 0 bytes cannot be taken.", false},
        {"no mitigant to bucket by", 4, 4, 24, 24, OSTREL_RUN_DISTRIBUTE_POS, {"EXPOSUREID", "MITIGANT_ID", "VALUE"},
         "Mitigation row 1 names no exposure and mitigant within its 24 bytes.", true},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ostrelt::PricingRun r = runOf(k.h, ostrelt::pricingStore(k.h), dir);
        r.mitigation = true;
        r.mitRows = x.rows;
        r.mitCount = x.count;
        r.mitRowLength = x.rowLength;
        r.mitRowBytes = x.rowBytes;
        r.mitNames = x.names;
        r.extraRunFlags = x.runFlags;
        if (x.diskCache) r.switches = {0, 0, 0, 0, 0, 0, 0, 1};
        int32_t g = -1, c = -1;
        const std::string told = runSolo(k, r, &g, &c, nullptr);
        const size_t step5 = told.find("step 5\n");
        ASSERT_NE(step5, std::string::npos) << told;
        /* the first word of step 5 is the descriptions' vote */
        const size_t vote = told.find("word ", step5);
        ASSERT_NE(vote, std::string::npos) << told;
        EXPECT_EQ(told.substr(vote, 9), x.descriptionsPass ? "word 8806" : "word 8807") << told;
        if (x.message == nullptr) {
            /* the rows taken, the run prices to its end */
            const size_t step11 = told.find("step 11");
            EXPECT_NE(step11, std::string::npos) << told;
            EXPECT_EQ(told.substr(step5, step11 - step5).find("word 8807"), std::string::npos) << told;
            EXPECT_EQ(g, 0) << told;
            EXPECT_EQ(c, 0) << told;
            continue;
        }
        EXPECT_NE(told.find("word 8807", step5), std::string::npos) << told;
        EXPECT_EQ(told.find("step 11"), std::string::npos) << "nothing runs after step 5\n" << told;
        /* its one error, the refusal; the rest of the step is read in step */
        EXPECT_NE(told.find(x.message), std::string::npos) << told;
        int32_t errors = 0;
        for (size_t at = told.find("ERROR", step5); at != std::string::npos; at = told.find("ERROR", at + 1)) ++errors;
        EXPECT_EQ(errors, 1) << told;
        EXPECT_NE(g, 0);
        EXPECT_NE(c, 0);
    }
}

/* Times text occurs in told. */
int32_t countOf(const std::string& told, const std::string& text) {
    int32_t n = 0;
    for (size_t at = told.find(text); at != std::string::npos; at = told.find(text, at + 1)) ++n;
    return n;
}

/*
** The mitigation rows of a PRICE run follow its positions from the General
** to the Captain: each row whose exposure and collateral were dealt is
** looked at for its mitigation method (none in the pricing store: the row
** is named and skipped), and one whose ids were not dealt is named on the
** General, five exposures and nineteen collaterals at most, then counted.
** Every row is taken, the run ends well and the prices stay the methods'.
*/
TEST(PricingRun, MitigationRowsFollowThePositionsAndThoseWhoseIdsWereNotDealtAreNamedAndCounted) {
    struct Case {
        const char* what;
        int32_t positions, rows;
        uint32_t modeFlags;
        int32_t group;                /* block size S */
        int32_t withIds;              /* rows whose exposure and collateral were dealt */
        int32_t noExposure, noCollateral;
        const char* groupBy = "";
    } cases[] = {
        {"by state", 1000, 50, 0, 0, 50, 0, 0},
        {"by position", 1000, 50, OSTREL_MODE_BY_POSITIONS, 0, 50, 0, 0},
        {"by position in blocks of 3", 1000, 50, OSTREL_MODE_BY_POSITIONS, 3, 50, 0, 0},
        {"by position by a group-by variable", 1000, 50, OSTREL_MODE_BY_POSITIONS, 0, 50, 0, 0, "INSTTYPE"},
        {"by state with a group-by variable", 1000, 50, 0, 0, 50, 0, 0, "INSTID"},
        /* 20 positions: E000..E009 and M000..M009, so rows 0-9 find both, 20-49 no exposure, 10-49 no collateral */
        {"by state, ids not dealt", 20, 50, 0, 0, 10, 30, 40},
        {"by position, ids not dealt", 20, 50, OSTREL_MODE_BY_POSITIONS, 0, 10, 30, 40},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ostrelt::PricingRun r = runOf(k.h, ostrelt::pricingStore(k.h), dir);
        r.mitigation = true;
        r.positions = x.positions;
        r.mitRows = x.rows;
        r.modeFlags = x.modeFlags;
        r.positionGroup = x.group;
        r.groupBy = x.groupBy;
        int32_t g = -1, c = -1;
        std::vector<ostrelt::NodeFiles> files;
        const std::string told = runSolo(k, r, &g, &c, &files);
        EXPECT_EQ(g, 0) << told;
        EXPECT_EQ(c, 0) << told;
        EXPECT_EQ(countOf(told, "No mitigation method was found for the exposure 'E"), x.withIds) << told;
        EXPECT_EQ(countOf(told, "as the exposure 'E"), std::min(x.noExposure, 5)) << told;
        EXPECT_EQ(countOf(told, "as the collateral 'M"), std::min(x.noCollateral, 19)) << told;
        const std::string exposures = "The mitigation of " + std::to_string(x.noExposure) +
                                      " instruments was not done because the exposure instrument is not in the portfolio.";
        const std::string collaterals = "The mitigation of " + std::to_string(x.noCollateral) +
                                        " instruments was not done because the collateral instrument is not in the portfolio.";
        EXPECT_EQ(countOf(told, exposures), x.noExposure > 0 ? 1 : 0) << told;
        EXPECT_EQ(countOf(told, collaterals), x.noCollateral > 0 ? 1 : 0) << told;
        EXPECT_EQ(countOf(told, "not kept with its exposure"), 0) << told;
        EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "") << told;
    }
}

/*
** 1,000 positions with 50 mitigation rows and a group-by variable, kept in
** the work files (positions distributed), by state and by position in
** blocks of 1 and 3: every position is kept once, its POSITIONS row the
** client's with its row number, priced in every state by its method and
** mitigated by its rows, and given its INSTTYPE level; the Captain keeps
** every mitigation row with the cube; every file named in the step-13
** records exists, and the prices agree to the bit across the modes. With
** no count announced, or one not known, the level keys are made as the
** rows come.
*/
TEST(PricingRun, AThousandKeptPositionsWithMitigationRowsGiveTheSamePricesInEveryMode) {
    const struct {
        const char* what;
        uint32_t modeFlags;
        int32_t group;
        const char* groupBy;
        int32_t announced = 1000;
    } cases[] = {{"by state", 0, 0, "INSTTYPE"},
                 {"by position", OSTREL_MODE_BY_POSITIONS, 0, "INSTID"},
                 {"by position in blocks of 3", OSTREL_MODE_BY_POSITIONS, 3, "INSTID"},
                 {"by position in blocks of 3, no group-by variable", OSTREL_MODE_BY_POSITIONS, 3, ""},
                 {"by state, no count announced", 0, 0, "INSTTYPE", 0},
                 {"by position, the count not known", OSTREL_MODE_BY_POSITIONS, 0, "INSTID", -1}};
    std::vector<double> first;
    for (const auto& x : cases) {
        SCOPED_TRACE(x.what);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ostrelt::PricingRun r = runOf(k.h, ostrelt::mitigationStore(k.h), dir);
        ostrelt::keptMitigationRun(&r, x.modeFlags, x.group, x.groupBy);
        r.announced = x.announced;
        int32_t g = -1, c = -1;
        std::vector<ostrelt::NodeFiles> files;
        const std::string told = runSolo(k, r, &g, &c, &files);
        EXPECT_EQ(g, 0) << told;
        EXPECT_EQ(c, 0) << told;
        EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
        EXPECT_EQ(countOf(told, "not in the portfolio"), 0) << told;
        EXPECT_NE(told.find("INSTTYPE levels 2\n"), std::string::npos) << told;
        ostrelt::KeptRun kept;
        EXPECT_EQ(ostrelt::checkKeptRun(k.h, files, 1, r, &kept, ostrelt::mitigatedValue(r)), "") << told;
        EXPECT_EQ(kept.mitRows, std::vector<int32_t>{50}) << "the Captain keeps every row";
        if (first.empty()) {
            first = kept.prices;
        } else {
            EXPECT_TRUE(kept.prices == first) << "the prices differ from those by state";
        }
    }
}

/*
** A DISTRIBUTE run keeps 1,000 positions with their 50 mitigation rows:
** every row is kept once in the POSITIONS slice with its row number, its
** level key names its INSTTYPE, every mitigation row is kept in the LEVELS
** slice, in blocks of 1 and 3 and by a group-by variable; the files of the
** step-13 records exist. A run without the rows keeps an empty mitigation
** block.
*/
TEST(PricingRun, ADistributeRunKeepsItsMitigationRowsWithItsPortfolio) {
    const struct {
        const char* what;
        int32_t group;
        const char* groupBy;
        bool mitigation = true;
    } cases[] = {{"rows one by one", 0, ""}, {"in blocks of 3", 3, ""}, {"by a group-by variable", 0, "INSTID"},
                 {"without mitigation rows", 0, "", false}};
    for (const auto& x : cases) {
        SCOPED_TRACE(x.what);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ostrelt::PricingRun r = runOf(k.h, ostrelt::mitigationStore(k.h), dir);
        ostrelt::keptMitigationRun(&r, 0, x.group, x.groupBy);
        r.mitigation = x.mitigation;
        r.extraRunFlags = 0;
        ostrelt::SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 20000);
        ostrelt::ScriptedClient client(run.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runDistribute(client, 1, false, r, &files);
        EXPECT_TRUE(client.ok()) << client.transcript();
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        const std::string told = client.transcript();
        EXPECT_EQ(g, 0) << told;
        EXPECT_EQ(c, 0) << told;
        EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
        ostrelt::KeptRun kept;
        EXPECT_EQ(ostrelt::checkKeptPortfolio(k.h, files, 1, r, &kept), "") << told;
        EXPECT_EQ(kept.mitRows, std::vector<int32_t>{x.mitigation ? 50 : 0});
        std::string rows;
        for (int32_t m = 0; x.mitigation && m < r.mitRows; ++m) {
            const ostrelt::MitRowOf row = ostrelt::mitigationRow(m, r.mitType);
            rows.append(reinterpret_cast<const char*>(&row), sizeof row);
        }
        EXPECT_TRUE(kept.mitBytes.size() == 1 && kept.mitBytes[0] == rows) << "the client's rows, in their order";
    }
}

/*
** A mitigation row whose mitigant type has a mitigation method is
** mitigated on the pricing threads: the method lowers its exposure's value
** by the row's amount in the base case and in every state, row after row,
** by state and by position, kept in memory or in price utility files; the
** run ends well and the price files hold the mitigated values. Rows without a method (another type) leave their
** exposure as it was. The rows of type COLL are those of a row fixture, the others made by the script.
*/
TEST(PricingRun, AMitigationMethodChangesItsExposuresPricesInTheBaseCaseAndEveryState) {
    const struct {
        const char* what;
        uint32_t modeFlags;
        const char* type;             /* of every row */
        uint32_t runFlags = 0;
        const char* csv = "mitigation_rows.csv";   /* the six rows of type COLL; "": made by the script */
    } cases[] = {{"by state", 0, "COLL"},
                 {"by position", OSTREL_MODE_BY_POSITIONS, "COLL"},
                 {"no method", 0, "NONE", 0, ""},
                 {"with price files", 0, "COLL", OSTREL_RUN_PRICE_FILES}};
    for (const auto& x : cases) {
        SCOPED_TRACE(x.what);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ostrelt::PricingRun r = runOf(k.h, ostrelt::mitigationStore(k.h), dir);
        r.mitigation = true;
        r.mitRows = 6;
        r.mitNames = {"EXPOSUREID", "MITIGANTID", "AMOUNT", "MITIGATIONTYPE"};
        r.mitRowLength = r.mitRowBytes = 32;
        r.mitType = x.type;
        r.mitCsv = x.csv;
        r.modeFlags = x.modeFlags;
        r.extraRunFlags = x.runFlags;
        int32_t g = -1, c = -1;
        std::vector<ostrelt::NodeFiles> files;
        const std::string told = runSolo(k, r, &g, &c, &files);
        EXPECT_EQ(g, 0) << told;
        EXPECT_EQ(c, 0) << told;
        const bool method = std::string(x.type) == "COLL";
        EXPECT_EQ(countOf(told, "No mitigation method was found"), method ? 0 : 6) << told;
        /* row m (amount m) has exposure E<m / 2>, position 2 (m / 2): positions 0, 2 and 4 lose 0 + 1, 2 + 3, 4 + 5
        ** times one plus the state's rate */
        const auto value = [&](int32_t pos, const std::vector<double>& state) {
            double v = ostrelt::pricedValue(pos, state);
            for (int32_t m = 0; method && m < r.mitRows; ++m)
                if (2 * (m / 2) == pos) v -= m * (1 + state[2]);
            return v;
        };
        EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r, value), "") << told;
    }
}

/* A column's value in an ALLMIT line: a double, or the text without its trailing blanks (as a string of its bytes). */
double lineNumber(const std::string& line, const OSTREL_DS_COLUMN& c) {
    double v = 0;
    if (c.length == 8 && c.offset >= 0 && static_cast<size_t>(c.offset) + 8 <= line.size()) memcpy(&v, line.data() + c.offset, 8);
    return v;
}
std::string lineText(const std::string& line, const OSTREL_DS_COLUMN& c) {
    if (c.offset < 0 || c.length <= 0 || static_cast<size_t>(c.offset + c.length) > line.size()) return "?";
    std::string t = line.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

/*
** The ALLMITIGATION table of a PRICE run with six mitigation rows: the
** client asks for it at step 28 and reads it after the closing sync. Each
** mitigated row gives one line for the base case and one per state, with
** its exposure and mitigant ids, the state's number, replication and
** time (the base case: state 0, neither), and the exposure's value after
** the row's method ran (rows with the same exposure mitigate it one after
** another); the output variable is the one the methods write, the values
** of the four mitigation variables the run has not are missing. By state
** and by position, kept in memory or in price files. Rows without a
** method write no lines, and the table still comes whole. A method that
** sets the value through SET_MIT_VAL gives the variable a MIT_ column
** after its own: its own holds the exposure's value the method set, the
** MIT_ column the mitigant's value in the same state.
*/
TEST(PricingRun, TheAllMitigationTableHasALineForEveryMitigatedRowInTheBaseCaseAndEveryState) {
    const struct {
        const char* what;
        uint32_t modeFlags;
        const char* type;
        uint32_t runFlags = 0;
        bool setMit = false;
    } cases[] = {{"by state", 0, "COLL"},
                 {"by position", OSTREL_MODE_BY_POSITIONS, "COLL"},
                 {"with price files", 0, "COLL", OSTREL_RUN_PRICE_FILES},
                 {"no method", 0, "NONE"},
                 {"set through SET_MIT_VAL", 0, "COLL", 0, true},
                 {"set through SET_MIT_VAL, by position", OSTREL_MODE_BY_POSITIONS, "COLL", 0, true}};
    for (const auto& x : cases) {
        SCOPED_TRACE(x.what);
        std::vector<std::string> names = {"ExposureId",   "MitigantId",      "StateNumber",           "Exposure",       "AdjExposure",
                                          "Mitigant_Val", "Mitigant_AdjVal", "SimulationReplication", "SimulationTime", "ReturnedValue"};
        if (x.setMit) names.push_back("MIT__VALUE_");   /* the variable's own name after MIT_ */
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        /* the mitigation store whose method says that it writes "_VALUE_" */
        const std::string body = x.setMit ? "  if mitigationtype = 'COLL' then call set_mit_val('_VALUE_', "
                                            "get_mit_val('_VALUE_') - amount * (1 + rate));"
                                          : "  if mitigationtype = 'COLL' then _value_ = _value_ - amount * (1 + rate);";
        const qovt::StoreNode store = ostrelt::environmentStore(
            k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))},
             {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}},
            {}, {}, {}, {}, {}, {}, {}, {}, {}, {{"COLL", "MIT_COLL"}},
            {{"MIT_COLL", {"method mit_coll kind=mitigate;", body, "endmethod;"}, {}, 3, 0, {"_VALUE_"}}});
        ostrelt::PricingRun r = runOf(k.h, store, dir);
        r.mitigation = true;
        r.mitRows = 6;
        r.mitNames = {"EXPOSUREID", "MITIGANTID", "AMOUNT", "MITIGATIONTYPE"};
        r.mitRowLength = r.mitRowBytes = 32;
        r.mitType = x.type;
        r.modeFlags = x.modeFlags;
        r.extraRunFlags = x.runFlags;
        r.valueFlags = 0x8001;                       /* "_VALUE_" priced and kept for the mitigation columns */
        ostrelt::DSTable table;
        r.allMit = &table;
        int32_t g = -1, c = -1;
        std::vector<ostrelt::NodeFiles> files;
        const std::string told = runSolo(k, r, &g, &c, &files);
        EXPECT_EQ(g, 0) << told;
        EXPECT_EQ(c, 0) << told;
        EXPECT_EQ(table.outcome, OSTREL_DS_WORD_TABLE) << told;
        ASSERT_EQ(table.columns.size(), names.size()) << told;
        for (size_t j = 0; j < names.size(); ++j) EXPECT_STREQ(table.columns[j].name, names[j].c_str());
        EXPECT_EQ(table.columns[0].length, 8);
        EXPECT_EQ(table.columns[1].length, 8);
        ASSERT_GT(table.lineLength, 0);
        const bool method = std::string(x.type) == "COLL";
        const size_t lines = table.lines.size() / static_cast<size_t>(table.lineLength);
        ASSERT_EQ(table.lines.size() % static_cast<size_t>(table.lineLength), 0u);
        EXPECT_EQ(lines, method ? static_cast<size_t>(r.mitRows * (1 + r.states)) : 0u) << told;
        std::set<std::pair<int32_t, int32_t>> seen;   /* (row, state number) */
        for (size_t i = 0; i < lines; ++i) {
            const std::string line = table.lines.substr(i * static_cast<size_t>(table.lineLength), static_cast<size_t>(table.lineLength));
            const auto& col = table.columns;
            const std::string mitigant = lineText(line, col[1]);
            ASSERT_EQ(mitigant.size(), 4u) << mitigant;
            const int32_t m = std::stoi(mitigant.substr(1));
            char exposure[12];
            snprintf(exposure, sizeof exposure, "E%03d", (m / 2) % 1000);
            EXPECT_EQ(lineText(line, col[0]), exposure) << "row " << m;
            const int32_t state = static_cast<int32_t>(lineNumber(line, col[2]));
            EXPECT_TRUE(seen.insert({m, state}).second) << "row " << m << " state " << state << " twice";
            const bool base = state == 0;
            if (base) {
                EXPECT_TRUE(std::isnan(lineNumber(line, col[7])) && std::isnan(lineNumber(line, col[8]))) << "row " << m;
            } else {
                EXPECT_EQ(lineNumber(line, col[7]), state) << "row " << m;
                EXPECT_EQ(lineNumber(line, col[8]), 1.0) << "row " << m;
            }
            for (size_t j = 3; j < 7; ++j) EXPECT_TRUE(std::isnan(lineNumber(line, col[j]))) << names[j];
            /* the exposure's value after this row: the rows of its exposure up to this one taken off */
            const std::vector<double> st = base ? ostrelt::pricingBase() : ostrelt::pricingState(state - 1);
            double want = ostrelt::pricedValue(2 * (m / 2), st);
            for (int32_t n = 2 * (m / 2); n <= m; ++n) want -= n * (1 + st[2]);
            EXPECT_NEAR(lineNumber(line, col[9]), want, 1e-9 * (1 + std::fabs(want))) << "row " << m << " state " << state;
            /* the mitigant of row m is position 2m + 1, which no row mitigates */
            const double held = ostrelt::pricedValue(2 * m + 1, st);
            if (x.setMit) {
                EXPECT_NEAR(lineNumber(line, col[10]), held, 1e-9 * (1 + std::fabs(held))) << "row " << m << " state " << state;
            }
        }
        EXPECT_EQ(seen.size(), lines) << "every row in the base case and each of its states once";
    }
}

/*
** The project's own blocks run around pricing: init and, per pricing
** thread, thread_init before the positions, main after them. A block that
** sets the abort code ends step 5 on both nodes with the code in the
** client's journals; blocks without one leave the prices as they were.
*/
TEST(PricingRun, TheProjectsBlocksRunAroundPricingAndAnAbortCodeEndsTheStepNamingIt) {
    struct Case {
        const char* what;
        std::vector<std::string> body;   /* the project method's statements */
        const char* message;             /* the client's journals carry it; null: the run prices */
    } cases[] = {
        {"an init block that aborts", {"  beginblock init; _Project_Abort_ = 3; endblock;"}, "A method set _PROJECT_ABORT_ to 3."},
        {"a thread_init block that aborts", {"  beginblock thread_init; _Project_Abort_ = 5; endblock;"},
         "A method set _PROJECT_ABORT_ to 5."},
        {"a main block that aborts", {"  _Project_Abort_ = 2.7;"}, "A method set _PROJECT_ABORT_ to 2."},
        {"a term block that would abort", {"  beginblock term; _Project_Abort_ = 4; endblock;"}, nullptr},
        {"blocks that do not abort",
         {"  beginblock init; a = 1; endblock;", "  beginblock thread_init; b = 2; endblock;", "  c = 3;"}, nullptr},
    };
    for (const Case& x : cases) {
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        std::vector<std::string> lines = {"method PROJ_BLOCKS kind=project;"};
        lines.insert(lines.end(), x.body.begin(), x.body.end());
        lines.push_back("endmethod;");
        const qovt::StoreNode store = ostrelt::environmentStore(
            k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))},
             {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}},
            {}, {}, {}, {}, {}, {}, {{"PROJ_BLOCKS", lines}});
        ostrelt::PricingRun r = runOf(k.h, store, dir);
        int32_t g = -1, c = -1;
        std::vector<ostrelt::NodeFiles> files;
        const std::string told = runSolo(k, r, &g, &c, x.message == nullptr ? &files : nullptr);
        if (x.message == nullptr) {
            EXPECT_EQ(g, 0) << x.what << "\n" << told;
            EXPECT_EQ(c, 0) << x.what;
            EXPECT_EQ(told.find("ERROR"), std::string::npos) << x.what << "\n" << told;
            EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "") << x.what;
            continue;
        }
        EXPECT_NE(told.find("step 5\n"), std::string::npos) << x.what << "\n" << told;
        EXPECT_NE(told.find("word 8807"), std::string::npos) << x.what << "\n" << told;
        EXPECT_EQ(told.find("step 11"), std::string::npos) << x.what << ": nothing runs after step 5\n" << told;
        EXPECT_NE(told.find(x.message), std::string::npos) << x.what << "\n" << told;
        EXPECT_NE(g, 0) << x.what;
        EXPECT_NE(c, 0) << x.what;
    }
}

}  // namespace

namespace {

/* the per-thread diagnostic files under dir, by their name's end after the job and instance texts */
std::vector<std::string> debugThreadFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string().rfind("qovtwv_debugthread_", 0) == 0)
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

/*
** The scenario-transfer trace is not kept in one-process mode: the switch
** is answered with its note, on both roles, and no trace file is made.
*/
TEST(PricingRun, OneProcessAnswersTheScenarioTransferSwitchWithItsNoteAndKeepsNoTrace) {
    qovt::Kernel k(ostrelt::extConfig());
    WorkDir dir;
    WorkDir util;
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", util.path.c_str()), QOV_OK);
    ostrelt::PricingRun r = runOf(k.h, ostrelt::pricingStore(k.h), dir);
    r.switches = {0, 0, 0, 0, 0, 1};
    r.notes = true;
    int32_t g = -1, c = -1;
    std::vector<ostrelt::NodeFiles> files;
    const std::string told = runSolo(k, r, &g, &c, &files);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "") << told;
    EXPECT_EQ(count(told, "The debug scentrans capability is not supported for non-distributed mode in this release."), 2u) << told;
    EXPECT_EQ(qovTwvDebugScenTrans, nullptr);
    for (const auto& e : std::filesystem::recursive_directory_iterator(util.path))
        EXPECT_EQ(e.path().filename().string().rfind("qovtwv_debugscentrans_", 0), std::string::npos) << e.path();
}

/*
** The client's debug-thread switch reaches the Captain through the General,
** and each pricing thread then leaves a Started and a Finished record of
** every position it prices in its own file, the files rotating at the
** threshold of 3 positions; the node log holds all of them. Without the
** switch no file is made.
*/
TEST(PricingRun, WithTheDebugThreadSwitchEachPricingThreadLogsItsPositionsAndRotatesItsFile) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        WorkDir util;
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", util.path.c_str()), QOV_OK);
        ostrelt::PricingRun r = runOf(k.h, ostrelt::pricingStore(k.h), dir);
        if (on) r.switches = {0, 1, 3, 0, 1};
        int32_t g = -1, c = -1;
        std::vector<ostrelt::NodeFiles> files;
        const std::string told = runSolo(k, r, &g, &c, &files);
        EXPECT_EQ(g, 0);
        EXPECT_EQ(c, 0);
        EXPECT_EQ(ostrelt::checkPriceFiles(files, 1, r), "") << told;
        const std::vector<std::string> logs = debugThreadFiles(util.path);
        if (!on) {
            EXPECT_TRUE(logs.empty()) << logs.front();
            continue;
        }
        EXPECT_NE(told.find("The debug thread capability is enabled on"), std::string::npos) << told;
        /* the node log and, per thread, the current and previous files */
        ASSERT_EQ(logs.size(), 5u) << told;
        std::string node;
        for (const std::string& f : logs)
            if (f.find("_W0_current") != std::string::npos) node = fileText(f);
        EXPECT_EQ(count(node, "Info: Started\n"), static_cast<size_t>(r.positions * r.threads));
        EXPECT_EQ(count(node, "Info: Finished\n"), static_cast<size_t>(r.positions * r.threads));
        EXPECT_EQ(count(node, "InstType: BOND\n"), static_cast<size_t>(r.positions / 2 * 2 * r.threads));  /* every other position */
        for (int32_t t = 0; t < r.threads; ++t) {
            const std::string stem = "_W0_T" + std::to_string(t) + "_";
            std::string current, previous;
            for (const std::string& f : logs) {
                if (f.find(stem + "current") != std::string::npos) current = fileText(f);
                if (f.find(stem + "previous") != std::string::npos) previous = fileText(f);
            }
            /* 20 positions: rotated before positions 4, 7, ..., 19 */
            EXPECT_EQ(count(current, "Info: Started\n"), 2u) << current;
            EXPECT_EQ(count(current, "Info: Finished\n"), 2u);
            EXPECT_EQ(count(previous, "Info: Started\n"), 3u) << previous;
            EXPECT_EQ(count(current, "ThreadId: " + std::to_string(t) + "\n"), 4u);
        }
    }
}

/*
** A LOAD_VALUES run by state keeps the client's value rows: every row's
** VALUE and DELTA in the base case and each state reach the Captain's
** price file (two pricing threads, a state each), whether the rows are
** made by the script or read from a row fixture.
*/
TEST(PricingRun, ALoadValuesRunByStateKeepsEveryValueRowInItsPriceFile) {
    const struct {
        const char* what;
        const char* csv;
        int32_t rows;
    } cases[] = {{"100 rows made by the script", "", 100}, {"the rows of a fixture", "value_rows.csv", 5}};
    for (const auto& x : cases) {
        SCOPED_TRACE(x.what);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ostrelt::SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 20000);
        ostrelt::ScriptedClient client(run.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::LoadRun r;
        r.states = 2;
        r.rows = x.rows;
        r.valuesCsv = x.csv;
        ostrelt::runLoadValues(client, 1, false, r, dir.path + "/", ostrelt::emptyRunImage(), &files);
        EXPECT_TRUE(client.ok()) << client.transcript();
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        EXPECT_EQ(g, 0) << client.transcript();
        EXPECT_EQ(c, 0) << client.transcript();
        EXPECT_EQ(ostrelt::checkLoadedValues(files, 1, 2, x.rows), "");
    }
}

/*
** A LOAD_VALUES run of a project with position-level methods whose rows
** name their instrument type BOND, each state's method reading its row:
** RECOVERY, a value column that feeds no output variable, by name among
** the loaded values, and INSTTYPE and INSTID among the position data, which
** are the value rows' typed leading fields and not the position
** descriptions the client sent (INSTID alone). DELTA is the method's, in
** the base case and every state; VALUE stays as loaded.
*/
TEST(PricingRun, APositionLevelMethodReadsItsRowsLoadedValuesAndLeadingFieldsByNameInEveryState) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        double (*delta)(int32_t row, double recovery);
    };
    const Case cases[] = {
        {"a loaded value",
         {"method PL_BOND kind=postload;", "  DELTA = RECOVERY * 2;", "endmethod;"},
         [](int32_t, double recovery) { return 2 * recovery; }},
        {"the leading fields",
         {"method PL_BOND kind=postload;", "  DELTA = RECOVERY * 2;", "  if INSTTYPE = 'BOND' then DELTA = DELTA + 1;",
          "  if INSTID = 'P0000003' then DELTA = -1;", "endmethod;"},
         [](int32_t row, double recovery) { return row == 3 ? -1.0 : 2 * recovery + 1; }},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ostrelt::SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 20000);
        ostrelt::ScriptedClient client(run.ch);
        qovt::InstTypeDesc bond = ostrelt::instType("BOND", "");
        bond.postLoad = "PL_BOND";
        qovt::StoreNode store = ostrelt::environmentStore(k.h, {bond}, {});
        ostrelt::setStoreMethods(k.h, store, qovt::MethodMember::POSTLOAD, 16, {{"PL_BOND", t.lines}});
        const std::vector<uint8_t> image = qovt::storeImage(k.h, store);
        ostrelt::LoadRun r;
        r.states = 2;
        r.rows = 6;
        r.typed = true;
        r.modeFlags = 0x100; /* the project has position-level methods */
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runLoadValues(client, 1, false, r, dir.path + "/", std::string(image.begin(), image.end()), &files);
        EXPECT_TRUE(client.ok()) << client.transcript();
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        EXPECT_EQ(g, 0) << client.transcript();
        EXPECT_EQ(c, 0) << client.transcript();
        std::vector<int32_t> all;
        for (int32_t row = 0; row < r.rows; ++row) all.push_back(row);
        /* the row's RECOVERY is a quarter of its VALUE */
        const auto want = [&t](int32_t row, int32_t s, int32_t x) {
            const double value = ostrelt::loadedValue(row, s, 0);
            return x == 0 ? value : t.delta(row, value / 4);
        };
        EXPECT_EQ(ostrelt::checkValueFiles(
                      files, 1, r.states, false, [&](int32_t) { return all; }, want, all),
                  "");
    }
}

/*
** Value rows whose leading bytes, as the client gives their length, are
** shorter than the position variables the program reads there (INSTID and
** INSTTYPE, 16 bytes, in 8) are refused before any row is loaded.
*/
TEST(PricingRun, ValueRowsWhoseLeadingBytesCannotHoldThePositionVariablesAreRefused) {
    qovt::Kernel k(ostrelt::extConfig());
    WorkDir dir;
    ostrelt::SoloRun run(k);
    ASSERT_EQ(run.start(), QOV_OK);
    run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 20000);
    ostrelt::ScriptedClient client(run.ch);
    ostrelt::LoadRun r;
    r.states = 2;
    r.rows = 3;
    r.typed = true;
    r.leadingBytes = 8;
    std::vector<ostrelt::NodeFiles> files;
    ostrelt::runLoadValues(client, 1, false, r, dir.path + "/", ostrelt::emptyRunImage(), &files);
    client.expectJournal(); /* the failed pass's journal follows its closing vote */
    int32_t g = -1, c = -1;
    run.finish(&g, &c);
    const std::string told = client.transcript();
    EXPECT_NE(told.find("The value rows' 8 leading bytes do not hold the 16 bytes of their position variables."),
              std::string::npos)
        << told;
    EXPECT_TRUE(files.empty()) << "no price file is announced";
}

/*
** A LOAD_VALUES run that keeps its 20 positions, with 6 mitigation rows,
** by state and by position: the value rows come in another order than the
** positions, and positions 2 and 9 come without values. Every loaded row
** keeps its values, less the amounts of the mitigation rows whose exposure
** and collateral both came with values (rows 0, 1 and 5); the rows of
** exposure 2 and of collateral 9 are kept with the cube and change nothing.
** The POSITIONS rows are the client's, the LEVELS slice has a key per
** loaded row and keeps the six mitigation rows.
*/
TEST(PricingRun, ALoadValuesRunMitigatesTheLoadedRowsOfItsKeptPositionsWhateverOrderTheyCome) {
    for (const uint32_t modeFlags : {0u, static_cast<uint32_t>(OSTREL_MODE_BY_POSITIONS)}) {
        SCOPED_TRACE(modeFlags != 0 ? "by position" : "by state");
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ostrelt::SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 20000);
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::LoadRun r;
        r.states = 3;
        r.positions = 20;
        r.mitRows = 6;
        r.modeFlags = modeFlags;
        for (int32_t p = r.positions - 1; p >= 0; --p)
            if (p != 2 && p != 9) r.order.push_back(p);
        const std::vector<uint8_t> image = qovt::storeImage(k.h, ostrelt::loadedMitigationStore(k.h));
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runLoadValues(client, 1, false, r, dir.path + "/", std::string(image.begin(), image.end()), &files);
        EXPECT_TRUE(client.ok()) << client.transcript();
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        const std::string told = client.transcript();
        EXPECT_EQ(g, 0) << told;
        EXPECT_EQ(c, 0) << told;
        EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
        EXPECT_NE(told.find("Only 18 of 20 positions had prices"), std::string::npos) << told;
        EXPECT_EQ(ostrelt::checkLoadedKept(k.h, files, 1, r, {6}), "") << told;
    }
}

/*
** A mitigation method that fails on one row, by state and by position:
** the Captain names the failure, still takes every row and the
** terminator, and the run stops at the pass's closing sync on both nodes;
** the client reads 8807 with the Captain's message, and no work file of
** the run is left.
*/
TEST(PricingRun, AFailedMitigationTaskStopsTheRunAtItsClosingSyncAndLeavesNoWorkFile) {
    for (const uint32_t modeFlags : {0u, static_cast<uint32_t>(OSTREL_MODE_BY_POSITIONS)}) {
        SCOPED_TRACE(modeFlags != 0 ? "by position" : "by state");
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ostrelt::PricingRun r = runOf(k.h, ostrelt::failingMitigationStore(k.h), dir);
        r.mitigation = true;
        r.mitRows = 6;
        r.mitNames = {"EXPOSUREID", "MITIGANTID", "AMOUNT", "MITIGATIONTYPE"};
        r.mitRowLength = r.mitRowBytes = 32;
        r.mitType = "COLL";
        r.modeFlags = modeFlags;
        ostrelt::SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 20000);
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::runPricing(client, 1, false, r, nullptr);
        EXPECT_TRUE(client.ok()) << client.transcript();
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        const std::string told = client.transcript();
        EXPECT_NE(g, 0) << told;
        EXPECT_NE(c, 0) << told;
        EXPECT_EQ(countOf(told, "The mitigation of positions failed."), 1) << told;
        EXPECT_NE(told.find("word 8807"), std::string::npos) << told;
        EXPECT_EQ(told.find("step 13"), std::string::npos) << "the run stops before its file records\n" << told;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "no work file is left";
    }
}

/*
** The rows container of the Captain's prices cannot be made: the Captain
** says why and fails the pass's last sync, so both nodes leave the step
** there (the General after relaying the step's journals, which carry the
** message), the client reads nothing after them, and the run's work files
** are gone. By state and by position.
*/
TEST(PricingRun, ARowsContainerThatCannotBeMadeStopsBothNodesAtThePassesLastSync) {
    for (const uint32_t modeFlags : {0u, static_cast<uint32_t>(OSTREL_MODE_BY_POSITIONS)}) {
        SCOPED_TRACE(modeFlags != 0 ? "by position" : "by state");
        qovt::Kernel k(ostrelt::extConfig());
        WorkDir dir;
        ostrelt::PricingRun r = runOf(k.h, ostrelt::pricingStore(k.h), dir);
        r.modeFlags = modeFlags;
        qovh_pool_fail_named(k.h, L"RowsContainerPool", 1);
        ostrelt::SoloRun run(k);
        ASSERT_EQ(run.start(), QOV_OK);
        run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 20000);
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::runPricing(client, 1, false, r, nullptr);
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        qovh_pool_fail_named(k.h, L"RowsContainerPool", 0);
        const std::string told = client.transcript();
        EXPECT_NE(g, 0) << told;
        EXPECT_NE(c, 0) << told;
        EXPECT_EQ(countOf(told, "Worker 0 cannot make the rows container of its prices"), 1) << told;
        /* after the step's journals the client reads nothing more: no word, no file record */
        const size_t at = told.find("cannot make the rows container");
        const size_t frame = at != std::string::npos ? told.find("\njournal ", at) : std::string::npos;
        ASSERT_NE(frame, std::string::npos) << told;
        const std::string after = told.substr(frame + 1);
        EXPECT_EQ(after.find("word "), std::string::npos) << told;
        EXPECT_NE(after.find("STOP: read failed"), std::string::npos) << told;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "no work file is left";
    }
}
