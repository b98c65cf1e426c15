/*
** The PRICE run with the user's methods under mpiexec -n 3: two Captains
** build the pricing program in step 5 and price every position on their
** own states; every price of their node price files is the methods'.
*/
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "grid/control/ostrelrows.h"
#include "grid/node/gridrun.h"
#include "grid/node/keptcheck.h"
#include "grid/node/pricingrun.h"
#include "grid/node/runharness.h"
#include "qov/hdfs.h"

namespace {

/*
** A store directory with the local data-node service running over it for
** the given seconds, and a work directory beside it; the service is
** stopped and both directories are removed at the end.
*/
struct LocalStore {
    std::string dir, root, work;
    QovHdfsStore* s = nullptr;
    pid_t service = -1;
    LocalStore(const char* prefix, const char* seconds) {
        std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) return;
        dir = tmpl;
        root = dir + "/store";
        work = dir + "/work";
        if (mkdir(work.c_str(), 0700) != 0 || qovhHdfsLocalOpen(root.c_str(), &s) != QOV_OK) return;
        const std::string program = QOVH_HDFS_MPIDIR "/../bin/quvirel-hdfs";
        service = fork();
        if (service == 0) {
            execl(program.c_str(), program.c_str(), "datanode", root.c_str(), seconds, static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400 && access((root + "/datanode.port").c_str(), R_OK) != 0; ++i) usleep(5000);
    }
    bool ready() const { return s != nullptr && service > 0; }
    void stop() {
        if (service > 0) {
            kill(service, SIGTERM);
            waitpid(service, nullptr, 0);
        }
        service = -1;
    }
    ~LocalStore() {
        stop();
        if (s != nullptr) qovhHdfsLocalClose(s);
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
};

/*
** The pricing store's run p on two Captains under mpiexec, its work files in
** a fresh directory of the given prefix: the client reads no error, every
** rank exits 0 and every price of the node price files is the methods'.
** Gives the run's trace directory in traces, when asked, before it goes.
*/
void priceOnTwoCaptains(ostrelt::PricingRun p, const std::function<void(const std::string& traces)>& after = nullptr) {
    std::string tmpl = "/tmp/ostrel_pricing_mpi_XXXXXX";
    const char* dir = mkdtemp(tmpl.data());
    ASSERT_NE(dir, nullptr);
    ostrelt::GridRun r;
    const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
    p.image.assign(image.begin(), image.end());
    p.workPath = std::string(dir) + "/";
    ASSERT_EQ(r.start(2, false), QOV_OK);
    ostrelt::ScriptedClient client(r.ch);
    std::vector<ostrelt::NodeFiles> files;
    ostrelt::runPricing(client, 2, true, p, &files);
    const int32_t code = r.finish();
    EXPECT_TRUE(client.ok()) << client.transcript();
    EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
    EXPECT_EQ(client.transcript().find("ERROR"), std::string::npos) << client.transcript();
    EXPECT_EQ(ostrelt::checkPriceFiles(files, 2, p), "") << client.transcript();
    if (after) after(r.traces);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

TEST(PricingRunMpi, TwoCaptainsPriceTwentyPositionsOfTwoTypesWithTheirMethods) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    priceOnTwoCaptains(ostrelt::PricingRun{});
}

/* The same run with scenario cash-flow objects: both Captains file the counterparties' rows, the first passes each position's blocks on. */
TEST(PricingRunMpi, TwoCaptainsPassAPositionsScenarioCashFlowBlocksDownTheChainAndPrice) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    ostrelt::PricingRun p;
    p.scenCf = true;
    priceOnTwoCaptains(p);
}

/*
** 200 counterparties and 1,000 positions under mpiexec -n 2 and -n 4: the
** rows go down the chain to every Captain, which scores each position's
** counterparty on its own states; in each scoring mode every bond price
** is its formula plus its counterparty's score in that state.
*/
TEST(PricingRunMpi, CounterpartiesGoDownTheChainAndEveryCaptainScoresThemOnItsStates) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    const struct {
        int32_t captains;
        const char* mode;
        uint32_t flags;
    } cases[] = {{1, "previous", OSTREL_MODE_SCORE_PREVIOUS}, {3, "memory", OSTREL_MODE_SCORE_MEMORY},
                 {3, "file", OSTREL_MODE_SCORE_FILE}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(std::to_string(cs.captains) + " Captains, scores " + cs.mode);
        char tmpl[] = "/tmp/ostrel_scoring_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::GridRun r;
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::scoringStore(r.k.h));
        ostrelt::PricingRun p;
        p.image.assign(image.begin(), image.end());
        p.workPath = std::string(dir) + "/";
        p.counterparties = 200;
        p.positions = 1000;
        p.states = 6;
        p.modeFlags = cs.flags;
        ASSERT_EQ(r.start(cs.captains, false), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runPricing(client, cs.captains, true, p, &files);
        const int32_t code = r.finish();
        EXPECT_TRUE(client.ok()) << client.transcript();
        EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
        EXPECT_EQ(client.transcript().find("ERROR"), std::string::npos) << client.transcript();
        const auto value = [&](int32_t k, const std::vector<double>& state) { return ostrelt::scoredValue(p, k, state); };
        EXPECT_EQ(ostrelt::checkPriceFiles(files, cs.captains, p, value), "");
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

/*
** A PRICE run of 1000 positions with 50 mitigation rows under mpiexec -n 2
** and -n 4, down the chain and by position (rows one by one and in blocks
** of 3): every row reaches a Captain that priced its exposure and its
** collateral, which looks its mitigation method up (the pricing store has
** none: the row is named), on every Captain down the chain and on one
** Captain by position; no id goes missing, every rank ends well and, down
** the chain, every price is the methods'.
*/
TEST(PricingRunMpi, MitigationRowsReachTheCaptainsThatHoldTheirExposuresDownTheChainAndByPosition) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    const struct {
        int32_t captains;
        uint32_t modeFlags;
        int32_t group;
        const char* groupBy = "";
    } cases[] = {{1, 0, 0}, {3, 0, 0}, {1, OSTREL_MODE_BY_POSITIONS, 0}, {3, OSTREL_MODE_BY_POSITIONS, 0},
                 {3, OSTREL_MODE_BY_POSITIONS, 3}, {3, 0, 0, "INSTTYPE"}, {3, OSTREL_MODE_BY_POSITIONS, 0, "INSTID"}};
    for (const auto& cs : cases) {
        const bool byPosition = cs.modeFlags != 0;
        SCOPED_TRACE(std::to_string(cs.captains) + " Captains" + (byPosition ? ", by position, S " + std::to_string(cs.group) : "") +
                     " " + cs.groupBy);
        char tmpl[] = "/tmp/ostrel_mitigation_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::GridRun r;
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
        ostrelt::PricingRun p;
        p.image.assign(image.begin(), image.end());
        p.workPath = std::string(dir) + "/";
        p.positions = 1000;
        p.mitigation = true;
        p.mitRows = 50;
        p.modeFlags = cs.modeFlags;
        p.positionGroup = cs.group;
        p.groupBy = cs.groupBy;
        if (cs.groupBy[0] != 0) p.slotFirst = p.slotLast = -1;   /* a group-by key over every Captain */
        ASSERT_EQ(r.start(cs.captains, false), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runPricing(client, cs.captains, true, p, &files);
        const int32_t code = r.finish();
        EXPECT_TRUE(client.ok()) << client.transcript();
        EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
        const std::string told = client.transcript();
        auto count = [&](const std::string& what) {
            int32_t n = 0;
            for (size_t at = told.find(what); at != std::string::npos; at = told.find(what, at + 1)) ++n;
            return n;
        };
        const int32_t named = count("No mitigation method was found for the exposure 'E");
        /* positions dealt by a group-by variable by position may leave a collateral apart from its exposure */
        const int32_t apart = count("not kept with its exposure");
        EXPECT_EQ(named + apart, byPosition ? 50 : 50 * cs.captains) << told;
        if (cs.groupBy[0] == 0 || !byPosition) {
            EXPECT_EQ(apart, 0) << told;
        }
        EXPECT_EQ(count("ERROR"), named) << "no other error\n" << told;
        EXPECT_EQ(count("not in the portfolio"), 0) << told;
        if (!byPosition) {
            EXPECT_EQ(ostrelt::checkPriceFiles(files, cs.captains, p), "");
        }
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

/*
** 1,000 kept positions with 50 mitigation rows under mpiexec -n 2 and -n 4,
** by state with a group-by variable and by position in blocks of 1 and 3:
** every position is kept on exactly one Captain, its POSITIONS row the
** client's with its row number; it is priced in each of its states (by
** state each Captain its share, by position its Captain all of them) and
** mitigated by its rows; every Captain's LEVELS slice has a key per priced
** row naming its INSTTYPE and the mitigation rows it kept; the step-13
** records name files that exist; the prices are the same in every mode
** and on any number of Captains.
*/
TEST(PricingRunMpi, AThousandKeptPositionsWithMitigationRowsGiveTheSamePricesOnAnyNumberOfCaptains) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    const struct {
        int32_t captains;
        uint32_t modeFlags;
        int32_t group;
        const char* groupBy;
    } cases[] = {{1, 0, 0, "INSTTYPE"}, {3, 0, 0, "INSTTYPE"}, {1, OSTREL_MODE_BY_POSITIONS, 0, ""},
                 {3, OSTREL_MODE_BY_POSITIONS, 0, ""}, {3, OSTREL_MODE_BY_POSITIONS, 3, ""}};
    std::vector<double> first;
    for (const auto& cs : cases) {
        const bool byPosition = cs.modeFlags != 0;
        SCOPED_TRACE(std::to_string(cs.captains) + " Captains" + (byPosition ? ", by position, S " + std::to_string(cs.group) : ", by state"));
        char tmpl[] = "/tmp/ostrel_kept_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::GridRun r;
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::mitigationStore(r.k.h));
        ostrelt::PricingRun p;
        p.image.assign(image.begin(), image.end());
        p.workPath = std::string(dir) + "/";
        ostrelt::keptMitigationRun(&p, cs.modeFlags, cs.group, cs.groupBy);
        if (cs.groupBy[0] != 0) p.slotFirst = p.slotLast = -1;   /* a group-by key over every Captain */
        ASSERT_EQ(r.start(cs.captains, false), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runPricing(client, cs.captains, true, p, &files);
        const int32_t code = r.finish();
        const std::string told = client.transcript();
        EXPECT_TRUE(client.ok()) << told;
        EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
        EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
        ostrelt::KeptRun kept;
        EXPECT_EQ(ostrelt::checkKeptRun(r.k.h, files, cs.captains, p, &kept, ostrelt::mitigatedValue(p)), "") << told;
        /* by state every Captain down the chain keeps every row, by position each the rows of its exposures */
        int32_t rows = 0;
        for (int32_t m : kept.mitRows) {
            if (!byPosition) {
                EXPECT_EQ(m, 50);
            }
            rows += m;
        }
        EXPECT_EQ(rows, byPosition ? 50 : 50 * cs.captains);
        if (first.empty()) {
            first = kept.prices;
        } else {
            EXPECT_TRUE(kept.prices == first) << "the prices differ from those of one Captain by state";
        }
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

/*
** A cube stored by positions whose Captains price by state, under mpiexec
** -n 3 and -n 4 (30 kept positions, 7 states, 2 threads; the threads' rows
** in memory, and in price files on two Captains): each Captain's
** PRICES slice holds every state of the positions it owns (those of its
** POSITIONS slice, each position on exactly one Captain), byte for byte
** the rows one Captain pricing every state writes for them, flags and
** all; its LEVELS slice keys those rows and no others.
*/
TEST(PricingRunMpi, StoredByPositionsEachCaptainHoldsItsPositionsRowsAsOneCaptainPricingEveryStateWritesThem) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    ostrelt::PricingRun p;
    p.positions = 30;
    p.announced = 30;
    p.states = 7;
    p.classByType = true;
    p.extraRunFlags = OSTREL_RUN_DISTRIBUTE_POS;
    p.slotFirst = p.slotLast = -1;   /* the rows' owners dealt over every Captain */
    /* the rows one Captain pricing every state writes: the states in two thread parts, the base case and a closing value */
    const std::vector<int64_t> L = {4 + 1, 3 + 2};
    cbftest::PricesSlice one;
    const struct {
        int32_t captains;
        uint32_t runFlags;      /* besides DISTRIBUTE_POS: the threads' rows in price files */
    } cases[] = {{1, 0}, {2, 0}, {3, 0}, {2, OSTREL_RUN_PRICE_FILES}};
    for (const auto& cs : cases) {
        const int32_t captains = cs.captains;
        SCOPED_TRACE(std::to_string(captains) + " Captains" + (cs.runFlags != 0 ? ", rows in price files" : ""));
        p.extraRunFlags = OSTREL_RUN_DISTRIBUTE_POS | cs.runFlags;
        char tmpl[] = "/tmp/ostrel_bypos_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::GridRun r;
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
        p.image.assign(image.begin(), image.end());
        p.workPath = std::string(dir) + "/";
        p.modeFlags = captains > 1 ? OSTREL_MODE_STORE_BY_POS : 0;
        ASSERT_EQ(r.start(captains, false), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runPricing(client, captains, true, p, &files);
        const int32_t code = r.finish();
        const std::string told = client.transcript();
        EXPECT_TRUE(client.ok()) << told;
        EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
        EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
        ASSERT_EQ(files.size(), static_cast<size_t>(captains + 1)) << told;
        std::vector<int32_t> kept(static_cast<size_t>(p.positions), 0);
        for (int32_t cap = 0; cap < captains; ++cap) {
            const ostrelt::NodeFiles& f = files[static_cast<size_t>(cap)];
            const cbftest::PricesSlice got = cbftest::pricesOf(ostrelt::readFile(f.names[1]), L);
            ASSERT_TRUE(got.ok) << "Captain " << cap << "'s PRICES slice does not add up\n" << told;
            if (captains == 1) {
                ASSERT_EQ(got.N, p.positions);
                one = got;
                continue;
            }
            const cbftest::PositionsSlice pos = cbftest::positionsOf(ostrelt::readFile(f.names[5]), p.threads);
            ASSERT_TRUE(pos.ok) << "Captain " << cap;
            ASSERT_EQ(got.N, pos.R) << "Captain " << cap << " prices other rows than it keeps";
            for (int32_t i = 0; i < pos.R; ++i) {
                int32_t number = 0;
                memcpy(&number, pos.rows.data() + static_cast<size_t>(i) * static_cast<size_t>(pos.Z) + pos.Z - 8, 4);
                ASSERT_TRUE(number >= 1 && number <= p.positions) << number;
                const size_t k = static_cast<size_t>(number - 1);
                ++kept[k];
                EXPECT_EQ(got.map[static_cast<size_t>(i)], one.map[k]) << "position " << k;
                EXPECT_EQ(got.second[static_cast<size_t>(i)], one.second[k]) << "position " << k;
                for (size_t t = 0; t < L.size(); ++t) {
                    const size_t l = static_cast<size_t>(L[t]);
                    EXPECT_EQ(memcmp(got.threads[t].data() + static_cast<size_t>(i) * l, one.threads[t].data() + k * l, 8 * l), 0)
                        << "Captain " << cap << " position " << k << " thread part " << t << ": "
                        << got.threads[t][static_cast<size_t>(i) * l] << " against " << one.threads[t][k * l];
                }
            }
            std::vector<int32_t> keys;
            std::vector<std::string> types;
            int32_t keptRows = -1, mits = -1;
            std::string mitBytes;
            EXPECT_EQ(ostrelt::readLevels(r.k.h, f.names[0], p.threads, &keys, &types, &keptRows, &mits, &mitBytes), "");
            EXPECT_EQ(static_cast<int32_t>(keys.size()), pos.R) << "Captain " << cap << "'s LEVELS keys other rows";
        }
        for (int32_t k = 0; k < p.positions && captains > 1; ++k) {
            EXPECT_EQ(kept[static_cast<size_t>(k)], 1) << "position " << k;
        }
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

/*
** The cells of a base-cell PRICES slice of T thread sections, each as its
** bytes (values, key, base-value record, positions, flagged positions) by
** its key; ok when the layout adds up to the slice and it holds no
** position entries.
*/
struct CellsSlice {
    bool ok = false;
    std::map<std::string, std::string> cells;
};
CellsSlice cellsOf(const std::string& b, int32_t T) {
    CellsSlice out;
    if (b.size() < 8) return out;
    const auto i32 = [&](size_t at) { return cbftest::intAt(b, at); };
    const int32_t N = i32(0);
    const size_t maps = (static_cast<size_t>(N > 0 ? N : 0) + 7) / 8 * 8;
    if (N < 0 || i32(4) != N || b.size() < 16 + maps + 16 * static_cast<size_t>(T)) return out;
    const size_t K = static_cast<size_t>(i32(8 + maps));
    if (i32(12 + maps) != N) return out;
    size_t V = 0;
    for (int32_t t = 0; t < T; ++t) V += static_cast<size_t>(i32(16 + maps + 16 * static_cast<size_t>(t) + 8));
    const size_t n = static_cast<size_t>(N), values = 16 + maps + 16 * static_cast<size_t>(T), keys = values + 8 * n * V,
                 records = keys + 4 * n * K, counts = records + 24 * n, flagged = counts + 4 * n, marker = flagged + 4 * n;
    if (b.size() != marker + 4 || i32(marker) != -1) return out;
    for (size_t i = 0; i < n; ++i)
        out.cells[b.substr(keys + 4 * K * i, 4 * K)] = b.substr(values + 8 * V * i, 8 * V) + b.substr(records + 24 * i, 24) +
                                                       b.substr(counts + 4 * i, 4) + b.substr(flagged + 4 * i, 4);
    out.ok = true;
    return out;
}

/*
** A base-cell cube stored by positions whose Captains price by state,
** under mpiexec -n 2 and -n 3 (30 positions of two types, 7 states, 2
** threads): each Captain's PRICES slice holds the base cells it owns, each
** byte for byte the cell one Captain pricing every state writes (values,
** key, base-value statistics, counts), every cell on exactly one Captain,
** the cells dealt over the Captains in turn (with three Captains the last
** owns none and writes a slice of no cells).
*/
TEST(PricingRunMpi, StoredByPositionsBaseCellsEachCaptainHoldsItsCellsAsOneCaptainPricingEveryStateWritesThem) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    ostrelt::PricingRun p;
    p.positions = 30;
    p.announced = 30;
    p.states = 7;
    p.classByType = true;
    p.baseCell = 1;
    p.slotFirst = p.slotLast = -1;   /* the cells dealt over every Captain in turn */
    CellsSlice one;
    for (const int32_t captains : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(captains) + " Captains");
        char tmpl[] = "/tmp/ostrel_bycell_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::GridRun r;
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
        p.image.assign(image.begin(), image.end());
        p.workPath = std::string(dir) + "/";
        p.modeFlags = captains > 1 ? OSTREL_MODE_STORE_BY_POS : 0;
        ASSERT_EQ(r.start(captains, false), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runPricing(client, captains, true, p, &files);
        const int32_t code = r.finish();
        const std::string told = client.transcript();
        EXPECT_TRUE(client.ok()) << told;
        EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
        EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
        ASSERT_EQ(files.size(), static_cast<size_t>(captains + 1)) << told;
        std::map<std::string, int32_t> seen;
        for (int32_t cap = 0; cap < captains; ++cap) {
            const CellsSlice got = cellsOf(ostrelt::readFile(files[static_cast<size_t>(cap)].names[1]), p.threads);
            ASSERT_TRUE(got.ok) << "Captain " << cap << "'s base-cell slice does not add up\n" << told;
            if (captains == 1) {
                ASSERT_EQ(got.cells.size(), 2u) << "one cell per type";
                one = got;
                continue;
            }
            /* two cells dealt in turn: one each on the first two Captains */
            EXPECT_EQ(got.cells.size(), cap < 2 ? 1u : 0u) << "Captain " << cap;
            for (const auto& [key, cell] : got.cells) {
                ++seen[key];
                const auto want = one.cells.find(key);
                ASSERT_NE(want, one.cells.end()) << "Captain " << cap << " holds a cell one Captain has not";
                EXPECT_TRUE(cell == want->second) << "Captain " << cap << "'s cell differs from one Captain's";
            }
        }
        for (const auto& [key, cell] : one.cells) {
            if (captains > 1) {
                EXPECT_EQ(seen[key], 1) << "a cell is not on exactly one Captain";
            }
        }
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

/*
** A DISTRIBUTE run of 1,000 positions with 50 mitigation rows under mpiexec
** -n 2 and -n 4, rows one by one and in blocks of 3: every position is
** kept on exactly one Captain with its row number and its level key, every
** mitigation row on the Captain that keeps its exposure, each once; the
** step-13 records name files that exist.
*/
TEST(PricingRunMpi, ADistributeRunKeepsEveryMitigationRowWithItsExposureOnAnyNumberOfCaptains) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    const struct {
        int32_t captains;
        int32_t group;
    } cases[] = {{1, 0}, {3, 0}, {3, 3}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(std::to_string(cs.captains) + " Captains, S " + std::to_string(cs.group));
        char tmpl[] = "/tmp/ostrel_distmit_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::GridRun r;
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::mitigationStore(r.k.h));
        ostrelt::PricingRun p;
        p.image.assign(image.begin(), image.end());
        p.workPath = std::string(dir) + "/";
        ostrelt::keptMitigationRun(&p, 0, cs.group, "");
        p.extraRunFlags = 0;
        ASSERT_EQ(r.start(cs.captains, false), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runDistribute(client, cs.captains, true, p, &files);
        const int32_t code = r.finish();
        const std::string told = client.transcript();
        EXPECT_TRUE(client.ok()) << told;
        EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
        EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
        ostrelt::KeptRun kept;
        EXPECT_EQ(ostrelt::checkKeptPortfolio(r.k.h, files, cs.captains, p, &kept), "") << told;
        /* every row once over the Captains */
        std::vector<int32_t> seen(static_cast<size_t>(p.mitRows), 0);
        for (const std::string& bytes : kept.mitBytes)
            for (size_t at = 0; at + sizeof(ostrelt::MitRowOf) <= bytes.size(); at += sizeof(ostrelt::MitRowOf)) {
                ostrelt::MitRowOf row{};
                memcpy(&row, bytes.data() + at, sizeof row);
                const int32_t m = static_cast<int32_t>(row.value);
                ASSERT_TRUE(m >= 0 && m < p.mitRows);
                const ostrelt::MitRowOf want = ostrelt::mitigationRow(m, p.mitType);
                EXPECT_EQ(memcmp(&row, &want, sizeof row), 0) << "row " << m;
                ++seen[static_cast<size_t>(m)];
            }
        EXPECT_EQ(seen, std::vector<int32_t>(static_cast<size_t>(p.mitRows), 1));
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

/*
** A LOAD_VALUES run by state on two and three Captains (mpiexec -n 3 and
** -n 4): the value rows go down the chain of Captains, each keeps every row
** over its share of the states, and every state of every row is held once
** with the row's values; every rank ends well.
*/
TEST(PricingRunMpi, ALoadValuesRunByStateSendsTheValueRowsDownTheChainOfCaptains) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    for (const int32_t captains : {2, 3}) {
        SCOPED_TRACE(std::to_string(captains) + " Captains");
        char tmpl[] = "/tmp/ostrel_loadv_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::GridRun r;
        ASSERT_EQ(r.start(captains, false), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runLoadValues(client, captains, true, 6, 100, std::string(dir) + "/", ostrelt::emptyRunImage(), &files);
        const int32_t code = r.finish();
        EXPECT_TRUE(client.ok()) << client.transcript();
        EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
        EXPECT_EQ(client.transcript().find("ERROR"), std::string::npos) << client.transcript();
        EXPECT_EQ(ostrelt::checkLoadedValues(files, captains, 6, 100), "");
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

/*
** A LOAD_VALUES run that keeps its 20 positions with 6 mitigation rows on
** two Captains (mpiexec -n 3), by state and by position: the value rows
** come in another order than the positions and positions 2 and 9 come
** without values. Each Captain's loaded rows keep their values less the
** amounts of the mitigation rows whose exposure and collateral came with
** values; by state both Captains keep all six mitigation rows, by
** position the rows go with their exposures, six in all.
*/
TEST(PricingRunMpi, ALoadValuesRunOnTwoCaptainsMitigatesTheLoadedRowsOfItsKeptPositions) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    for (const uint32_t modeFlags : {0u, static_cast<uint32_t>(OSTREL_MODE_BY_POSITIONS)}) {
        SCOPED_TRACE(modeFlags != 0 ? "by position" : "by state");
        char tmpl[] = "/tmp/ostrel_loadmit_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::GridRun g;
        const std::vector<uint8_t> image = qovt::storeImage(g.k.h, ostrelt::loadedMitigationStore(g.k.h));
        ostrelt::LoadRun r;
        r.states = 3;
        r.positions = 20;
        r.mitRows = 6;
        r.modeFlags = modeFlags;
        for (int32_t p = r.positions - 1; p >= 0; --p)
            if (p != 2 && p != 9) r.order.push_back(p);
        ASSERT_EQ(g.start(2, false), QOV_OK);
        ostrelt::ScriptedClient client(g.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runLoadValues(client, 2, true, r, std::string(dir) + "/", std::string(image.begin(), image.end()), &files);
        const int32_t code = g.finish();
        const std::string told = client.transcript();
        EXPECT_TRUE(client.ok()) << told;
        EXPECT_EQ(code, 0) << ostrelt::readFile(g.output);
        EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
        const std::vector<int32_t> mitKept = modeFlags != 0 ? std::vector<int32_t>{} : std::vector<int32_t>{6, 6};
        EXPECT_EQ(ostrelt::checkLoadedKept(g.k.h, files, 2, r, mitKept), "") << told;
        if (modeFlags != 0) {
            /* every mitigation row stays on one Captain */
            int32_t rows = 0;
            for (int32_t cap = 0; cap < 2 && cap < static_cast<int32_t>(files.size()); ++cap) {
                std::vector<int32_t> keys;
                std::vector<std::string> types;
                int32_t keptRows = -1, mits = 0;
                std::string mitBytes;
                EXPECT_EQ(ostrelt::readLevels(g.k.h, files[static_cast<size_t>(cap)].names[0], 2, &keys, &types, &keptRows,
                                              &mits, &mitBytes), "");
                rows += mits;
            }
            EXPECT_EQ(rows, 6);
        }
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

/*
** A failure on a Captain under mpiexec -n 3: a mitigation method that
** fails on one row (down the chain both Captains fail on it, by position
** only the Captain of its exposure) and a pricing method that fails on one
** position mid-stream, by position (only its Captain). The rows still
** move, every rank leaves at the pass's closing sync, the client reads
** 8807 with the failing Captains' message, and no work file is left.
*/
TEST(PricingRunMpi, AFailureOnACaptainMidStreamStopsEveryRankAndLeavesNoWorkFile) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    const struct {
        const char* what;
        bool mitigation;
        uint32_t modeFlags;
        const char* message;
        size_t captains;              /* that write it */
    } cases[] = {{"a mitigation task down the chain", true, 0, "The mitigation of positions failed.", 2},
                 {"a mitigation task by position", true, OSTREL_MODE_BY_POSITIONS, "The mitigation of positions failed.", 1},
                 {"a position's pricing by position", false, OSTREL_MODE_BY_POSITIONS, "A method set _PROJECT_ABORT_ to 4.", 1}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        char tmpl[] = "/tmp/ostrel_capfail_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::GridRun r;
        /* the bond of notional 110 (position 10) aborts its pricing */
        const qovt::StoreNode store =
            cs.mitigation ? ostrelt::failingMitigationStore(r.k.h)
                          : ostrelt::environmentStore(
                                r.k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
                                {{"PRICE_BOND", {"method PRICE_BOND kind=pricing;", "  if NOTIONAL = 110 then _project_abort_ = 4;",
                                                 "  _value_ = NOTIONAL * (1 + RATE) + 0.5 * SPOT;", "endmethod;"}},
                                 {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod),
                                                                         std::end(ostrelt::kSwapMethod))}});
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, store);
        ostrelt::PricingRun p;
        p.image.assign(image.begin(), image.end());
        p.workPath = std::string(dir) + "/";
        p.modeFlags = cs.modeFlags;
        if (cs.mitigation) {
            p.mitigation = true;
            p.mitRows = 6;
            p.mitNames = {"EXPOSUREID", "MITIGANTID", "AMOUNT", "MITIGATIONTYPE"};
            p.mitRowLength = p.mitRowBytes = 32;
            p.mitType = "COLL";
        }
        ASSERT_EQ(r.start(2, false), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        ostrelt::runPricing(client, 2, true, p, nullptr);
        const int32_t code = r.finish();
        const std::string told = client.transcript();
        EXPECT_TRUE(client.ok()) << told;
        EXPECT_NE(code, 0) << ostrelt::readFile(r.output);
        EXPECT_NE(code, -1) << "mpiexec ended within its bound\n" << ostrelt::readFile(r.output);
        size_t failed = 0;
        for (size_t at = told.find(cs.message); at != std::string::npos; at = told.find(cs.message, at + 1)) ++failed;
        EXPECT_EQ(failed, cs.captains) << told;
        EXPECT_NE(told.find("word 8807"), std::string::npos) << told;
        EXPECT_EQ(told.find("step 13"), std::string::npos) << told;
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no work file is left";
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

/*
** Mitigation by method under mpiexec -n 4, down the chain and by position:
** the exposures of the rows lose the rows' amounts in the base case and in
** every state of every Captain (down the chain each Captain its own
** states); every rank ends well. The ALLMITIGATION table the client asks
** for holds each row once in the base case and once in each state, from
** whichever Captains hold them.
*/
TEST(PricingRunMpi, AMitigationMethodChangesItsExposuresPricesOnEveryCaptain) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    for (const uint32_t modeFlags : {0u, static_cast<uint32_t>(OSTREL_MODE_BY_POSITIONS)}) {
        SCOPED_TRACE(modeFlags != 0 ? "by position" : "down the chain");
        char tmpl[] = "/tmp/ostrel_mitmethod_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::GridRun r;
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::mitigationStore(r.k.h));
        ostrelt::PricingRun p;
        p.image.assign(image.begin(), image.end());
        p.workPath = std::string(dir) + "/";
        p.mitigation = true;
        p.mitRows = 6;
        p.mitNames = {"EXPOSUREID", "MITIGANTID", "AMOUNT", "MITIGATIONTYPE"};
        p.mitRowLength = p.mitRowBytes = 32;
        p.mitType = "COLL";
        p.modeFlags = modeFlags;
        ostrelt::DSTable table;
        p.allMit = &table;
        ASSERT_EQ(r.start(3, false), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runPricing(client, 3, true, p, &files);
        const int32_t code = r.finish();
        EXPECT_TRUE(client.ok()) << client.transcript();
        EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
        EXPECT_EQ(client.transcript().find("ERROR"), std::string::npos) << client.transcript();
        EXPECT_EQ(table.outcome, OSTREL_DS_WORD_TABLE);
        ASSERT_EQ(table.columns.size(), 9u);
        ASSERT_GT(table.lineLength, 0);
        std::set<std::pair<std::string, int32_t>> lines;   /* (mitigant id, state number) */
        for (size_t at = 0; at + static_cast<size_t>(table.lineLength) <= table.lines.size(); at += static_cast<size_t>(table.lineLength)) {
            const OSTREL_DS_COLUMN& id = table.columns[1];
            double state = 0;
            memcpy(&state, table.lines.data() + at + table.columns[2].offset, 8);
            EXPECT_TRUE(lines.insert({table.lines.substr(at + static_cast<size_t>(id.offset), 4), static_cast<int32_t>(state)}).second)
                << "a line twice";
        }
        EXPECT_EQ(lines.size(), static_cast<size_t>(p.mitRows * (1 + p.states)));
        EXPECT_EQ(table.lines.size(), lines.size() * static_cast<size_t>(table.lineLength));
        if (modeFlags == 0) {
            /* row m (amount m) has exposure E<m / 2>, position 2 (m / 2) */
            const auto value = [&](int32_t pos, const std::vector<double>& state) {
                double v = ostrelt::pricedValue(pos, state);
                for (int32_t m = 0; m < p.mitRows; ++m)
                    if (2 * (m / 2) == pos) v -= m * (1 + state[2]);
                return v;
            };
            EXPECT_EQ(ostrelt::checkPriceFiles(files, 3, p, value), "");
        }
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

/* The debug-thread logs of the two-Captain run p in its trace directory; they are removed after the checks. */
void expectCaptainLogs(const std::string& traces, const ostrelt::PricingRun& p) {
    /* the logs in the grid utility directory (the run's trace directory) */
    std::vector<std::string> logs;
    for (const auto& e : std::filesystem::directory_iterator(traces))
        if (e.path().filename().string().rfind("qovtwv_debugthread_", 0) == 0) logs.push_back(e.path().filename().string());
    std::sort(logs.begin(), logs.end());
    auto text = [&](const std::string& name) {
        std::ifstream in(traces + "/" + name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    auto count = [](const std::string& t, const std::string& what) {
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    };
    std::string names;
    for (const std::string& name : logs) names += name + "\n";
    SCOPED_TRACE(names);
    /* per Captain its node log and the current and previous file of each thread; one job text for all */
    ASSERT_EQ(logs.size(), 2u * (1 + 2 * static_cast<size_t>(p.threads)));
    const std::string job = logs[0].substr(19, logs[0].find("_W") - 19);
    EXPECT_FALSE(job.empty());
    /* the Captains are ranks 0 and 1, the General rank 2 */
    for (int32_t rank : {0, 1}) {
        SCOPED_TRACE("rank " + std::to_string(rank));
        const std::string stem = "qovtwv_debugthread_" + job + "_W" + std::to_string(rank) + "_";
        const std::string node = text(stem + "current");
        EXPECT_EQ(count(node, "Info: Started\n"), static_cast<size_t>(p.positions * p.threads)) << node;
        EXPECT_EQ(count(node, "Info: Finished\n"), static_cast<size_t>(p.positions * p.threads));
        for (int32_t t = 0; t < p.threads; ++t) {
            const std::string current = text(stem + "T" + std::to_string(t) + "_current");
            const std::string previous = text(stem + "T" + std::to_string(t) + "_previous");
            /* 20 positions: rotated before positions 4, 7, ..., 19 */
            EXPECT_EQ(count(current, "Info: Started\n"), 2u) << current;
            EXPECT_EQ(count(previous, "Info: Started\n"), 3u) << previous;
            EXPECT_EQ(count(current, "ThreadId: " + std::to_string(t) + "\n"), 4u);
        }
    }
    for (const std::string& name : logs) unlink((traces + "/" + name).c_str());
}

/*
** The debug-thread switch under mpiexec -n 3: on each of the two Captains
** every pricing thread logs a Started and a Finished record of each
** position it prices (a by-state run prices every position on every
** Captain) in files named after the grid's job and the Captain's rank,
** rotating at the threshold of 3 positions, and each Captain's node log
** holds its threads' records. The General keeps no log (the count of
** files has none for it).
*/
TEST(PricingRunMpi, WithTheDebugThreadSwitchEachCaptainsThreadsLogTheirPositionsUnderTheJob) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    ostrelt::PricingRun p;
    p.switches = {0, 1, 3, 0, 1};
    priceOnTwoCaptains(p, [&](const std::string& traces) { expectCaptainLogs(traces, p); });
}

/*
** The same run keeping its cube in the distributed store (the stand-in
** with its data-node service): both Captains' parts form one table in
** rank order, and no Captain keeps a local slice file.
*/
TEST(PricingRunMpi, TwoCaptainsKeepTheirCubeInTheStoreAsOneTableInRankOrder) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    LocalStore store("ostrel_hdfs_mpi", "60");
    ASSERT_TRUE(store.ready());
    const std::string& root = store.root;
    const std::string& work = store.work;
    QovHdfsStore* s = store.s;
    ostrelt::GridRun r;
    const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
    ostrelt::PricingRun p;
    p.image.assign(image.begin(), image.end());
    p.workPath = work + "/";
    p.hdfsCube = 1;
    ASSERT_EQ(r.start(2, false, "", "", {"QOVMPI_DIR=" QOVH_HDFS_MPIDIR, "HADOOP_HOME=" + root}), QOV_OK);
    ostrelt::ScriptedClient client(r.ch);
    std::vector<ostrelt::NodeFiles> files;
    ostrelt::runPricing(client, 2, true, p, &files);
    const int32_t code = r.finish();
    store.stop();
    EXPECT_TRUE(client.ok()) << client.transcript();
    EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
    EXPECT_EQ(client.transcript().find("ERROR"), std::string::npos) << client.transcript();
    ASSERT_EQ(files.size(), 3u);
    for (int32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(files[static_cast<size_t>(c)].storedParts, 1);
        EXPECT_EQ(files[static_cast<size_t>(c)].names[1], "") << "the price file went into the store";
        EXPECT_GT(files[static_cast<size_t>(c)].sizes[1], 0u) << "its size stays in the record";
        EXPECT_EQ(files[static_cast<size_t>(c)].cubeName, files[2].cubeName);
    }
    ASSERT_FALSE(files[2].cubeName.empty());
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, (files[2].cubeName + ".yxurdat").c_str(), &blocks), QOV_OK);
    ASSERT_EQ(blocks.size(), 2u);
    for (int32_t c = 0; c < 2; ++c) {
        int64_t size = 0;
        const int fd = s->ops->openBlock(s, blocks[static_cast<size_t>(c)].file.c_str(), &size);
        ASSERT_GE(fd, 0);
        int32_t offset = 0, part = -1;
        EXPECT_EQ(pread(fd, &offset, 4, 12), 4);
        EXPECT_EQ(pread(fd, &part, 4, offset + 16), 4);
        close(fd);
        EXPECT_EQ(part, c) << "the parts are joined in rank order";
    }
    int32_t localSlices = 0;
    for (const auto& e : std::filesystem::directory_iterator(work)) {
        const std::string n = e.path().filename().string();
        for (const char* stem : {"_levmap", "_price", "_mktsts", "_pos", "_result", "_params"})
            if (n.find("_C") != std::string::npos && n.size() > strlen(stem) &&
                n.compare(n.size() - strlen(stem), strlen(stem), stem) == 0)
                ++localSlices;
    }
    EXPECT_EQ(localSlices, 0) << "no Captain keeps a local slice file";
}

/*
** A PRICE run of one Captain keeps its cube in the store; separate QUERY
** runs then load the stored cube at their start, on the grid and in one
** process, and the Captain's loaders read its positions and prices from
** the mapped part at step 40. A cube whose block file is gone fails the
** start (message 576, 8807), and a stored part whose prices are damaged
** fails step 40 on every node: the query's cube is the stored one.
*/
TEST(PricingRunMpi, QueryRunsLoadTheCubeAPriceRunKeptInTheStoreOnTheGridAndInOneProcess) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    LocalStore store("ostrel_hdfsq_mpi", "120");
    ASSERT_TRUE(store.ready());
    const std::string& root = store.root;
    const std::string& work = store.work;
    QovHdfsStore* s = store.s;
    const std::vector<std::string> env = {"QOVMPI_DIR=" QOVH_HDFS_MPIDIR, "HADOOP_HOME=" + root};
    ostrelt::PricingRun p;
    std::string cube;
    {
        ostrelt::GridRun r;
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
        p.image.assign(image.begin(), image.end());
        p.workPath = work + "/";
        p.hdfsCube = 1;
        ASSERT_EQ(r.start(1, false, "", "", env), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runPricing(client, 1, true, p, &files);
        EXPECT_EQ(r.finish(), 0) << ostrelt::readFile(r.output);
        ASSERT_TRUE(client.ok()) << client.transcript();
        ASSERT_EQ(files.size(), 2u);
        cube = files[1].cubeName;
        EXPECT_EQ(files[1].storedParts, 1) << "the General's record counts the cube's parts";
    }
    ASSERT_FALSE(cube.empty());
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, (cube + ".yxurdat").c_str(), &blocks), QOV_OK);
    ASSERT_EQ(blocks.size(), 1u);
    const std::string block = root + "/nodes/" + blocks[0].host + "/" + blocks[0].file;
    const std::string kept = ostrelt::readFile(block);
    ASSERT_FALSE(kept.empty());
    /* the stored part's PRICES slice: its entry in the part header gives its offset */
    int32_t dataOffset = 0, entries = 0;
    memcpy(&dataOffset, kept.data() + 12, 4);
    memcpy(&entries, kept.data() + dataOffset + 20, 4);
    int64_t pricesAt = -1;
    for (int32_t e = 0; e < entries; ++e) {
        int32_t slice = -1;
        int64_t offset = 0;
        memcpy(&slice, kept.data() + dataOffset + 24 + 24 * e, 4);
        memcpy(&offset, kept.data() + dataOffset + 24 + 24 * e + 16, 8);
        if (slice == 1) pricesAt = dataOffset + offset;
    }
    ASSERT_GT(pricesAt, 0) << "the part holds the prices";
    auto rewrite = [&](const std::string& bytes) {
        chmod(block.c_str(), 0600);
        FILE* f = fopen(block.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    const struct {
        const char* what;
        bool grid;
        int damage;          /* 0 none, 1 the block file gone, 2 the prices' position count */
        const char* last;    /* the last step the client reaches, null: the whole run */
        const char* next;    /* the step it never reaches */
    } cases[] = {
        {"on the grid", true, 0, nullptr, nullptr},
        {"in one process", false, 0, nullptr, nullptr},
        {"without its block file", true, 1, "step 0", "agreements"},
        {"with damaged prices", true, 2, "step 40", "step 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.damage == 1) unlink(block.c_str());
        if (c.damage == 2) {
            std::string bad = kept;
            const int32_t huge = 0x7FFFFFF0;
            memcpy(bad.data() + pricesAt, &huge, 4);
            rewrite(bad);
        }
        std::string transcript;
        int32_t code = -1;
        if (c.grid) {
            ostrelt::GridRun r;
            ASSERT_EQ(r.start(1, false, "", "", env), QOV_OK);
            ostrelt::ScriptedClient client(r.ch);
            ostrelt::runStoredQuery(client, 1, true, p, cube);
            code = r.finish();
            transcript = client.transcript();
            EXPECT_TRUE(client.ok()) << transcript;
        } else {
            qovt::Kernel k(ostrelt::extConfig());
            qovh_set_text(k.h, "OSENV.QOVMPI_DIR", QOVH_HDFS_MPIDIR);
            qovh_set_text(k.h, "OSENV.HADOOP_HOME", root.c_str());
            ostrelt::SoloRun run(k);
            ASSERT_EQ(run.start(), QOV_OK);
            ostrelt::ScriptedClient client(run.ch);
            ostrelt::runStoredQuery(client, 1, false, p, cube);
            int32_t g = -1, cp = -1;
            run.finish(&g, &cp);
            code = g == 0 && cp == 0 ? 0 : 1;
            transcript = client.transcript();
            EXPECT_TRUE(client.ok()) << transcript;
        }
        if (c.last == nullptr) {
            EXPECT_EQ(code, 0) << transcript;
            EXPECT_EQ(transcript.find("word 8807"), std::string::npos) << transcript;
            EXPECT_NE(transcript.find("end of the run"), std::string::npos) << transcript;
        } else {
            EXPECT_NE(transcript.find(std::string(c.last) + "\n"), std::string::npos) << transcript;
            EXPECT_NE(transcript.find("word 8807"), std::string::npos) << transcript;
            EXPECT_EQ(transcript.find(std::string(c.next) + "\n"), std::string::npos) << transcript;
        }
        if (c.damage == 1) {
            EXPECT_NE(transcript.find("Failure loading HDFS cube."), std::string::npos) << transcript;
        }
        if (c.damage != 0) rewrite(kept);
    }
}

/*
** A value query (kind 1) of the portfolio over a stored cube: the client
** reads one row whose values are the portfolio's value in each market
** state, the sum of the methods' prices of every position, on the grid
** (two ranks) and in one process. When none of the run's
** output variables is the mark-to-market value the query is refused with
** a message and every node ends the session in step.
*/
TEST(PricingRunMpi, AValueQueryOfAStoredCubeGivesThePortfoliosValueInEveryState) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    LocalStore store("ostrel_hdfsv_mpi", "180");
    ASSERT_TRUE(store.ready());
    const std::string& root = store.root;
    const std::vector<std::string> env = {"QOVMPI_DIR=" QOVH_HDFS_MPIDIR, "HADOOP_HOME=" + root};
    std::vector<double> want;
    const ostrelt::PricingRun p0;
    for (int32_t s = 0; s < p0.states; ++s) {
        double sum = 0;
        for (int32_t k = 0; k < p0.positions; ++k) sum += ostrelt::pricedValue(k, ostrelt::pricingState(s));
        want.push_back(sum);
    }
    std::vector<std::vector<double>> got;
    auto valueQuery = [&got](ostrelt::ScriptedClient& c) { ostrelt::runValueQuery(c, &got); };
    {
        const int32_t captains = 1;
        ostrelt::PricingRun p = p0;
        std::string cube;
        {
            ostrelt::GridRun r;
            const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
            p.image.assign(image.begin(), image.end());
            p.workPath = store.work + "/";
            p.hdfsCube = 1;
            ASSERT_EQ(r.start(captains, false, "", "", env), QOV_OK);
            ostrelt::ScriptedClient client(r.ch);
            std::vector<ostrelt::NodeFiles> files;
            ostrelt::runPricing(client, captains, true, p, &files);
            EXPECT_EQ(r.finish(), 0) << ostrelt::readFile(r.output);
            ASSERT_TRUE(client.ok()) << client.transcript();
            ASSERT_EQ(files.size(), static_cast<size_t>(captains + 1));
            cube = files.back().cubeName;
        }
        const struct {
            const char* what;
            bool grid;
            int32_t valueKind;
        } cases[] = {
            {"on the grid", true, 3},
            {"in one process", false, 3},
            {"without a mark-to-market variable", true, 1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ostrelt::PricingRun q = p;
            q.queryValueKind = c.valueKind;
            q.queryStates = p.states;
            got.clear();
            std::string transcript;
            int32_t code = -1;
            if (c.grid) {
                ostrelt::GridRun r;
                ASSERT_EQ(r.start(captains, false, "", "", env), QOV_OK);
                ostrelt::ScriptedClient client(r.ch);
                ostrelt::runStoredQuery(client, captains, true, q, cube, valueQuery);
                code = r.finish();
                transcript = client.transcript() + ostrelt::readFile(r.output);
            } else {
                qovt::Kernel k(ostrelt::extConfig());
                qovh_set_text(k.h, "OSENV.QOVMPI_DIR", QOVH_HDFS_MPIDIR);
                qovh_set_text(k.h, "OSENV.HADOOP_HOME", root.c_str());
                ostrelt::SoloRun run(k);
                ASSERT_EQ(run.start(), QOV_OK);
                ostrelt::ScriptedClient client(run.ch);
                ostrelt::runStoredQuery(client, 1, false, q, cube, valueQuery);
                int32_t g = -1, cp = -1;
                run.finish(&g, &cp);
                code = g == 0 && cp == 0 ? 0 : 1;
                transcript = client.transcript();
            }
            EXPECT_NE(code, 12) << "no node aborts the job\n" << transcript;
            if (c.valueKind != 3) {
                EXPECT_TRUE(got.empty()) << transcript;
                EXPECT_NE(transcript.find("value query\nword 8807\n"), std::string::npos) << transcript;
                EXPECT_NE(transcript.find("none of the run's output variables is its mark-to-market value"), std::string::npos)
                    << transcript;
                continue;
            }
            EXPECT_EQ(code, 0) << transcript;
            EXPECT_EQ(transcript.find("STOP"), std::string::npos) << transcript;
            EXPECT_NE(transcript.find("end of the run"), std::string::npos) << transcript;
            ASSERT_EQ(got.size(), 1u) << transcript;
            ASSERT_EQ(got[0].size(), want.size()) << transcript;
            for (size_t s = 0; s < want.size(); ++s)
                EXPECT_NEAR(got[0][s], want[s], 1e-9 * (1 + std::fabs(want[s]))) << "state " << s << "\n" << transcript;
        }
    }
}

/*
** A cube priced by position keeps its market states in its states table:
** a risk-factor values query (kind 10) of the stored cube, on the grid and
** in one process, answers every state's market values from that table, as
** the PRICE run had them. With the table gone from the store the load
** passes it over and the query fails, naming the table.
*/
TEST(PricingRunMpi, ByPositionTheRiskFactorValuesOfAStoredCubeComeFromItsStatesTable) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    LocalStore store("ostrel_hdfsrf_mpi", "180");
    ASSERT_TRUE(store.ready());
    const std::string& root = store.root;
    const std::vector<std::string> env = {"QOVMPI_DIR=" QOVH_HDFS_MPIDIR, "HADOOP_HOME=" + root};
    ostrelt::PricingRun p;
    std::string cube;
    {
        ostrelt::GridRun r;
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
        p.image.assign(image.begin(), image.end());
        p.workPath = store.work + "/";
        p.hdfsCube = 1;
        p.modeFlags = OSTREL_MODE_BY_POSITIONS;
        ASSERT_EQ(r.start(1, false, "", "", env), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runPricing(client, 1, true, p, &files);
        EXPECT_EQ(r.finish(), 0) << ostrelt::readFile(r.output);
        ASSERT_TRUE(client.ok()) << client.transcript();
        ASSERT_EQ(files.size(), 2u);
        cube = files.back().cubeName;
    }
    ASSERT_FALSE(cube.empty());
    /* the query and its answer: 8809, the journals, the row count, the client's window, 0 and the rows */
    std::vector<std::vector<double>> got;
    auto valuesQuery = [&got, &p](ostrelt::ScriptedClient& c) {
        c.writeInt(120);                             /* a query record follows */
        OSTREL_CROSINFO rec{};
        rec.queryKind = 10;
        c.writeBytes(&rec, sizeof rec);
        c.writeInt(0);                               /* no class variables */
        c.note("risk-factor values query");
        const int32_t word = c.expectInt("word");
        if (word != OSTREL_W_ROWS) {
            if (word == OSTREL_W_NOMEM) c.expectInt("rows");   /* the query failed; the session goes on */
            c.expectJournal();
            return;
        }
        c.expectJournal();
        const int32_t rows = c.expectInt("rows");
        for (int32_t v : {0, 0, 0}) c.writeInt(v);   /* horizon 0, every state */
        if (c.expectInt("outcome") != 0) return;
        for (int32_t i = 0; i < rows && i < p.states && c.ok(); ++i) {
            std::vector<double> v(4);
            memcpy(v.data(), c.expectBytes(32, "state").data(), 32);
            got.push_back(v);
        }
        c.expectJournal();
    };
    const struct {
        const char* what;
        bool grid;
        bool dropTable;
    } cases[] = {
        {"on the grid", true, false},
        {"in one process", false, false},
        {"without its states table", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.dropTable) {
            ASSERT_EQ(store.s->ops->remove(store.s, (cube + "st").c_str()), QOV_OK);
        }
        ostrelt::PricingRun q = p;
        q.queryValueKind = 3;
        q.queryStates = p.states;
        q.queryMarketVars = 4;
        got.clear();
        std::string transcript;
        int32_t code = -1;
        if (c.grid) {
            ostrelt::GridRun r;
            ASSERT_EQ(r.start(1, false, "", "", env), QOV_OK);
            ostrelt::ScriptedClient client(r.ch);
            ostrelt::runStoredQuery(client, 1, true, q, cube, valuesQuery);
            code = r.finish();
            transcript = client.transcript() + ostrelt::readFile(r.output);
        } else {
            qovt::Kernel k(ostrelt::extConfig());
            qovh_set_text(k.h, "OSENV.QOVMPI_DIR", QOVH_HDFS_MPIDIR);
            qovh_set_text(k.h, "OSENV.HADOOP_HOME", root.c_str());
            ostrelt::SoloRun run(k);
            ASSERT_EQ(run.start(), QOV_OK);
            ostrelt::ScriptedClient client(run.ch);
            ostrelt::runStoredQuery(client, 1, false, q, cube, valuesQuery);
            int32_t g = -1, cp = -1;
            run.finish(&g, &cp);
            code = g == 0 && cp == 0 ? 0 : 1;
            transcript = client.transcript();
        }
        EXPECT_NE(code, 12) << "no node aborts the job\n" << transcript;
        if (c.dropTable) {
            EXPECT_TRUE(got.empty()) << transcript;
            EXPECT_NE(transcript.find("Unable to open '" + cube + "st' for input."), std::string::npos) << transcript;
            EXPECT_NE(transcript.find("Unable to open '" + cube + "st' for input of market states."), std::string::npos)
                << transcript;
            EXPECT_NE(transcript.find("end of the run"), std::string::npos) << "the session goes on\n" << transcript;
            continue;
        }
        EXPECT_EQ(code, 0) << transcript;
        EXPECT_EQ(transcript.find("STOP"), std::string::npos) << transcript;
        ASSERT_EQ(got.size(), static_cast<size_t>(p.states)) << transcript;
        for (int32_t s = 0; s < p.states; ++s) EXPECT_EQ(got[static_cast<size_t>(s)], ostrelt::pricingState(s)) << "state " << s;
    }
}

/*
** Two Captains priced by position, each a part of the positions, kept in
** the store: a query run on three ranks loads both parts on one Captain
** (one machine holds both), the other taking part without data. A value
** query gives the portfolio's value in every state, the sum over both
** parts; a risk-factor values query gives every state from the states
** table, which the holder shares while the other Captain takes part.
*/
TEST(PricingRunMpi, ByPositionTwoStoredPartsOnOneCaptainGiveThePortfoliosValuesAndStates) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    LocalStore store("ostrel_hdfs2p_mpi", "180");
    ASSERT_TRUE(store.ready());
    const std::vector<std::string> env = {"QOVMPI_DIR=" QOVH_HDFS_MPIDIR, "HADOOP_HOME=" + store.root};
    ostrelt::PricingRun p;
    std::string cube;
    {
        ostrelt::GridRun r;
        const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
        p.image.assign(image.begin(), image.end());
        p.workPath = store.work + "/";
        p.hdfsCube = 1;
        p.modeFlags = OSTREL_MODE_BY_POSITIONS;
        ASSERT_EQ(r.start(2, false, "", "", env), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runPricing(client, 2, true, p, &files);
        EXPECT_EQ(r.finish(), 0) << ostrelt::readFile(r.output);
        ASSERT_TRUE(client.ok()) << client.transcript();
        ASSERT_EQ(files.size(), 3u);
        cube = files.back().cubeName;
        EXPECT_EQ(files.back().storedParts, 2);
    }
    ASSERT_FALSE(cube.empty());
    std::vector<double> want;
    for (int32_t s = 0; s < p.states; ++s) {
        double sum = 0;
        for (int32_t k = 0; k < p.positions; ++k) sum += ostrelt::pricedValue(k, ostrelt::pricingState(s));
        want.push_back(sum);
    }
    std::vector<double> values;
    std::vector<std::vector<double>> states;
    auto queries = [&](ostrelt::ScriptedClient& c) {
        /* the value query of the portfolio */
        c.writeInt(120);
        OSTREL_CROSINFO rec{};
        rec.queryKind = 1;
        rec.words32[OSTREL_CQ_FIRST_SET] = 1;
        rec.words32[OSTREL_CQ_NUM_SETS] = -1;
        c.writeBytes(&rec, sizeof rec);
        c.writeInt(0);
        c.note("value query");
        if (c.expectInt("word") != OSTREL_W_ROWS) {
            c.expectJournal();
            return;
        }
        c.expectJournal();
        if (c.expectInt("rows") != 1) return;
        c.expectBytes(static_cast<int64_t>(sizeof(OSTREL_VALUEROW)), "value row");
        c.expectInt("key bytes");
        const int32_t n = c.expectInt("values");
        if (n != p.states) return;
        values.resize(static_cast<size_t>(n));
        memcpy(values.data(), c.expectBytes(8 * n, "state values").data(), 8 * static_cast<size_t>(n));
        c.expectJournal();
        /* the risk-factor values query */
        c.writeInt(120);
        OSTREL_CROSINFO rf{};
        rf.queryKind = 10;
        c.writeBytes(&rf, sizeof rf);
        c.writeInt(0);
        c.note("risk-factor values query");
        const int32_t word = c.expectInt("word");
        if (word != OSTREL_W_ROWS) {
            if (word == OSTREL_W_NOMEM) c.expectInt("rows");
            c.expectJournal();
            return;
        }
        c.expectJournal();
        const int32_t rows = c.expectInt("rows");
        for (int32_t v : {0, 0, 0}) c.writeInt(v);
        if (c.expectInt("outcome") != 0) return;
        for (int32_t i = 0; i < rows && i < p.states && c.ok(); ++i) {
            std::vector<double> v(4);
            memcpy(v.data(), c.expectBytes(32, "state").data(), 32);
            states.push_back(v);
        }
        c.expectJournal();
    };
    ostrelt::PricingRun q = p;
    q.extraRunFlags |= OSTREL_RUN_POSITION_CACHE;
    q.queryValueKind = 3;
    q.queryStates = p.states;
    q.queryMarketVars = 4;
    ostrelt::GridRun r;
    ASSERT_EQ(r.start(2, false, "", "", env), QOV_OK);
    ostrelt::ScriptedClient client(r.ch);
    ostrelt::runStoredQuery(client, 2, true, q, cube, queries);
    const int32_t code = r.finish();
    const std::string t = client.transcript() + ostrelt::readFile(r.output);
    EXPECT_EQ(code, 0) << t;
    EXPECT_TRUE(client.ok()) << t;
    EXPECT_NE(t.find("Changing the number of active workers from 2 to 1 nodes for HDFS cube file."), std::string::npos) << t;
    ASSERT_EQ(values.size(), want.size()) << t;
    for (size_t s = 0; s < want.size(); ++s) EXPECT_NEAR(values[s], want[s], 1e-9 * (1 + std::fabs(want[s]))) << "state " << s;
    ASSERT_EQ(states.size(), static_cast<size_t>(p.states)) << t;
    for (int32_t s = 0; s < p.states; ++s) EXPECT_EQ(states[static_cast<size_t>(s)], ostrelt::pricingState(s)) << "state " << s;
}

/*
** Priced by position, every Captain holds every market state: the store
** keeps them once, as the cube's states table written by the market-state
** holder (the base state, then every state, one row of the run's market
** columns each), and no stored part carries them.
*/
TEST(PricingRunMpi, ByPositionTheMarketStatesAreStoredOnceAsTheStatesTable) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    LocalStore store("ostrel_hdfsst_mpi", "60");
    ASSERT_TRUE(store.ready());
    const std::string& root = store.root;
    const std::string& work = store.work;
    QovHdfsStore* s = store.s;
    ostrelt::GridRun r;
    const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
    ostrelt::PricingRun p;
    p.image.assign(image.begin(), image.end());
    p.workPath = work + "/";
    p.hdfsCube = 1;
    p.modeFlags = OSTREL_MODE_BY_POSITIONS;
    ASSERT_EQ(r.start(2, false, "", "", {"QOVMPI_DIR=" QOVH_HDFS_MPIDIR, "HADOOP_HOME=" + root}), QOV_OK);
    ostrelt::ScriptedClient client(r.ch);
    std::vector<ostrelt::NodeFiles> files;
    ostrelt::runPricing(client, 2, true, p, &files);
    const int32_t code = r.finish();
    store.stop();
    EXPECT_TRUE(client.ok()) << client.transcript();
    EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_FALSE(files[2].cubeName.empty());
    /* the states table: whole rows of the four market columns after each block's header */
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, (files[2].cubeName + "st").c_str(), &blocks), QOV_OK);
    ASSERT_FALSE(blocks.empty()) << "the states table is written";
    std::vector<double> rows;
    for (const QovHdfsBlock& b : blocks) {
        const std::string bytes = ostrelt::readFile(root + "/nodes/" + b.host + "/" + b.file);
        ASSERT_GE(bytes.size(), 20u);
        int32_t offset = 0, width = 0;
        memcpy(&offset, bytes.data() + 12, 4);
        memcpy(&width, bytes.data() + 16, 4);
        EXPECT_EQ(width, 32) << "a row is a market state";
        ASSERT_LE(static_cast<size_t>(offset), bytes.size());
        const size_t n = (bytes.size() - static_cast<size_t>(offset)) / 8;
        const size_t at = rows.size();
        rows.resize(at + n);
        memcpy(rows.data() + at, bytes.data() + offset, n * 8);
    }
    std::vector<double> want = ostrelt::pricingBase();
    for (int32_t k = 0; k < p.states; ++k) {
        const std::vector<double> st = ostrelt::pricingState(k);
        want.insert(want.end(), st.begin(), st.end());
    }
    rows.resize(std::min(rows.size(), want.size()));
    EXPECT_EQ(rows, want) << "the base state, then every state";
    /* no stored part carries the market states */
    ASSERT_EQ(s->ops->listBlocks(s, (files[2].cubeName + ".yxurdat").c_str(), &blocks), QOV_OK);
    ASSERT_EQ(blocks.size(), 2u);
    for (const QovHdfsBlock& b : blocks) {
        const std::string bytes = ostrelt::readFile(root + "/nodes/" + b.host + "/" + b.file);
        int32_t offset = 0, entries = 0;
        ASSERT_GE(bytes.size(), 64u);
        memcpy(&offset, bytes.data() + 12, 4);
        memcpy(&entries, bytes.data() + offset + 20, 4);
        for (int32_t e = 0; e < entries; ++e) {
            int32_t slice = -1;
            memcpy(&slice, bytes.data() + offset + 24 + 24 * e, 4);
            EXPECT_NE(slice, 2) << "the part of " << b.host << " holds the market states";
        }
    }
}

/*
** Two Captains on one machine stored a part each, so one machine holds
** both: a query that loads wide (price caching on) maps both parts on one
** Captain, tells the client the active Captains went from 2 to 1 and that
** a node loads several parts, and loads its cube with the cube's real
** state count: a value query gives the portfolio's value in every state,
** each part's states read with that part's own thread shares; with
** INSTTYPE the run's class variable, the General returns its two levels
** for the cube, and a query over any level of it gives the same row. A query that
** must give every part a Captain of its own (the default) cannot, and
** fails at its start with message 575.
*/
TEST(PricingRunMpi, TwoStoredPartsOnOneMachineLoadOnOneCaptainOnlyWhenTheQueryLoadsWide) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    /* the cube without a class variable, and with INSTTYPE its class variable, queried over any level of it */
    const struct {
        const char* what;
        bool classByType;
    } cases[] = {{"no class variable", false}, {"INSTTYPE a class variable", true}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        LocalStore store("ostrel_hdfsw_mpi", "120");
        ASSERT_TRUE(store.ready());
        const std::string& root = store.root;
        const std::string& work = store.work;
        const std::vector<std::string> env = {"QOVMPI_DIR=" QOVH_HDFS_MPIDIR, "HADOOP_HOME=" + root};
        ostrelt::PricingRun p;
        p.states = 5;                                /* parts of 3 and 2 states, read as one of 5 */
        p.classByType = cs.classByType;
        std::string cube;
        {
            ostrelt::GridRun r;
            const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
            p.image.assign(image.begin(), image.end());
            p.workPath = work + "/";
            p.hdfsCube = 1;
            ASSERT_EQ(r.start(2, false, "", "", env), QOV_OK);
            ostrelt::ScriptedClient client(r.ch);
            std::vector<ostrelt::NodeFiles> files;
            ostrelt::runPricing(client, 2, true, p, &files);
            EXPECT_EQ(r.finish(), 0) << ostrelt::readFile(r.output);
            ASSERT_TRUE(client.ok()) << client.transcript();
            if (cs.classByType) {
                EXPECT_NE(client.transcript().find("INSTTYPE levels 2\n"), std::string::npos) << client.transcript();
            }
            ASSERT_EQ(files.size(), 3u);
            cube = files[2].cubeName;
            EXPECT_EQ(files[2].storedParts, 2);
        }
        ASSERT_FALSE(cube.empty());
        std::vector<double> want;
        for (int32_t s = 0; s < p.states; ++s) {
            double sum = 0;
            for (int32_t k = 0; k < p.positions; ++k) sum += ostrelt::pricedValue(k, ostrelt::pricingState(s));
            want.push_back(sum);
        }
        for (const bool wide : {true, false}) {
            SCOPED_TRACE(wide ? "loading wide" : "a Captain per part");
            ostrelt::PricingRun q = p;
            if (wide) q.extraRunFlags |= OSTREL_RUN_POSITION_CACHE;
            q.queryValueKind = 3;
            q.queryStates = p.states;
            std::vector<std::vector<double>> got;
            ostrelt::GridRun r;
            ASSERT_EQ(r.start(2, false, "", "", env), QOV_OK);
            ostrelt::ScriptedClient client(r.ch);
            const std::vector<std::string> levels = cs.classByType ? std::vector<std::string>{""} : std::vector<std::string>{};
            ostrelt::runStoredQuery(client, 2, true, q, cube,
                                    [&got, &levels](ostrelt::ScriptedClient& c) { ostrelt::runValueQuery(c, &got, levels); });
            const int32_t code = r.finish();
            const std::string t = client.transcript();
            EXPECT_TRUE(client.ok()) << t;
            if (wide) {
                EXPECT_EQ(code, 0) << ostrelt::readFile(r.output);
                EXPECT_NE(t.find("Changing the number of active workers from 2 to 1 nodes for HDFS cube file."), std::string::npos) << t;
                EXPECT_NE(t.find("One or more nodes will be loading multiple parts of the cube file."), std::string::npos) << t;
                EXPECT_EQ(t.find("word 8807"), std::string::npos) << t;
                EXPECT_NE(t.find("end of the run"), std::string::npos) << t;
                ASSERT_EQ(got.size(), 1u) << t;
                ASSERT_EQ(got[0].size(), want.size()) << t;
                for (size_t s = 0; s < want.size(); ++s)
                    EXPECT_NEAR(got[0][s], want[s], 1e-9 * (1 + std::fabs(want[s]))) << "state " << s << "\n" << t;
            } else {
                EXPECT_NE(t.find("HDFS cube partitions are either not available"), std::string::npos) << t;
                EXPECT_NE(t.find("word 8807"), std::string::npos) << t;
                EXPECT_EQ(t.find("agreements\n"), std::string::npos) << t;
            }
        }
    }
}

/* A method that does not parse fails step 5 on both Captains: every rank ends, the client reads 8807. */
TEST(PricingRunMpi, AMethodThatDoesNotParseEndsEveryRankAndTheClientReads8807) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    ostrelt::GridRun r;
    qovt::InstTypeDesc bond;
    bond.name = "BOND";
    bond.pricing = "PRICE_BOND";
    const std::vector<uint8_t> image = qovt::storeImage(
        r.k.h, ostrelt::environmentStore(r.k.h, {bond}, {{"PRICE_BOND", {"method PRICE_BOND kind=pricing;", "  _value_ = (1 +;",
                                                                         "endmethod;"}}}));
    ostrelt::PricingRun p;
    p.image.assign(image.begin(), image.end());
    p.types = {"BOND"};
    ASSERT_EQ(r.start(2, false), QOV_OK);
    ostrelt::ScriptedClient client(r.ch);
    ostrelt::runPricing(client, 2, true, p, nullptr);
    const int32_t code = r.finish();
    EXPECT_TRUE(client.ok()) << client.transcript();
    EXPECT_NE(client.transcript().find("The parsing of the pricing program failed."), std::string::npos)
        << client.transcript();
    EXPECT_NE(client.transcript().find("word 8807"), std::string::npos) << client.transcript();
    EXPECT_EQ(client.transcript().find("step 11"), std::string::npos) << client.transcript();
    EXPECT_NE(code, -1) << "mpiexec ended within its bound\n" << ostrelt::readFile(r.output);
}

/*
** A PRICE run keeps its cube in its nodes' work files; a QUERY run then
** maps every Captain's own files: on the grid with two Captains (three
** ranks), each loading the part of the states it priced, and in one
** process over a one-Captain cube. The value query's one row holds, in
** every state, the sum of the methods' prices of all twenty positions.
*/
TEST(PricingRunMpi, EveryCaptainLoadsItsOwnCubeFilesAndTheValueQuerySumsAllPositions) {
    if (!ostrelt::haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    const struct {
        const char* what;
        int32_t captains;
        bool grid;
    } cases[] = {{"two Captains on the grid", 2, true}, {"one process", 1, false}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        char tmpl[] = "/tmp/ostrel_localq_mpi_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        ostrelt::PricingRun p;
        p.states = 5;
        std::vector<ostrelt::NodeFiles> files;
        {
            ostrelt::GridRun r;
            const std::vector<uint8_t> image = qovt::storeImage(r.k.h, ostrelt::pricingStore(r.k.h));
            p.image.assign(image.begin(), image.end());
            p.workPath = std::string(dir) + "/";
            ASSERT_EQ(r.start(cs.captains, false), QOV_OK);
            ostrelt::ScriptedClient client(r.ch);
            ostrelt::runPricing(client, cs.captains, true, p, &files);
            EXPECT_EQ(r.finish(), 0) << ostrelt::readFile(r.output);
            ASSERT_TRUE(client.ok()) << client.transcript();
            ASSERT_EQ(files.size(), static_cast<size_t>(cs.captains + 1));
            ASSERT_EQ(ostrelt::checkPriceFiles(files, cs.captains, p), "") << client.transcript();
        }
        std::vector<double> want;
        for (int32_t s = 0; s < p.states; ++s) {
            double sum = 0;
            for (int32_t k = 0; k < p.positions; ++k) sum += ostrelt::pricedValue(k, ostrelt::pricingState(s));
            want.push_back(sum);
        }
        ostrelt::PricingRun q = p;
        q.queryValueKind = 3;
        q.queryStates = p.states;
        std::vector<std::vector<double>> got;
        const auto valueQuery = [&got](ostrelt::ScriptedClient& c) { ostrelt::runValueQuery(c, &got); };
        std::string transcript;
        int32_t code = -1;
        if (cs.grid) {
            ostrelt::GridRun r;
            ASSERT_EQ(r.start(cs.captains, false), QOV_OK);
            ostrelt::ScriptedClient client(r.ch);
            ostrelt::runStoredQuery(client, cs.captains, true, q, "", valueQuery, &files);
            code = r.finish();
            transcript = client.transcript() + ostrelt::readFile(r.output);
        } else {
            qovt::Kernel k(ostrelt::extConfig());
            ostrelt::SoloRun run(k);
            ASSERT_EQ(run.start(), QOV_OK);
            ostrelt::ScriptedClient client(run.ch);
            ostrelt::runStoredQuery(client, 1, false, q, "", valueQuery, &files);
            int32_t g = -1, cp = -1;
            run.finish(&g, &cp);
            code = g == 0 && cp == 0 ? 0 : 1;
            transcript = client.transcript();
        }
        EXPECT_EQ(code, 0) << transcript;
        EXPECT_EQ(transcript.find("word 8807"), std::string::npos) << transcript;
        EXPECT_NE(transcript.find("end of the run"), std::string::npos) << transcript;
        ASSERT_EQ(got.size(), 1u) << transcript;
        ASSERT_EQ(got[0].size(), want.size()) << transcript;
        for (size_t s = 0; s < want.size(); ++s)
            EXPECT_NEAR(got[0][s], want[s], 1e-9 * (1 + std::fabs(want[s]))) << "state " << s;
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    }
}

}  // namespace
