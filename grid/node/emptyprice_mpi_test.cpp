/*
** The empty PRICE run under mpiexec: quvirel-node runs ostrel on 2 and 4
** ranks, with buffered and with synchronous sends; the client's transcript
** equals the golden file of its node count, mpiexec ends with 0 once the
** client has closed, and every transfer of the protocol trace pairs.
** Every wait is bounded.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gridhost.h"
#include "grid/cube/cbfread_test.h"
#include "grid/node/emptyprice.h"
#include "grid/node/scripted_store.h"
#include "grid/node/gridrun.h"
#include "testgrid/mpi_run.h"
#include "testgrid/netns.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace {

using ostrelt::GridRun;
using ostrelt::haveMpiexec;
using ostrelt::readFile;

TEST(EmptyPriceMpi, TwoAndFourRanksMatchTheirTranscriptsWithBufferedAndSynchronousSends) {
    if (!haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    for (int32_t ranks : {2, 4}) {
        const std::string golden = readFile(OSTREL_TEST_DATA "/emptyprice_grid" + std::to_string(ranks) + ".txt");
        for (bool sync : {false, true}) {
            GridRun r;
            const std::string what = std::to_string(ranks) + " ranks" + (sync ? ", synchronous sends" : "");
            ASSERT_EQ(r.start(ranks - 1, sync), QOV_OK) << what;
            ostrelt::ScriptedClient client(r.ch);
            ostrelt::runEmptyPrice(client, ranks - 1, true);
            const int32_t code = r.finish();
            EXPECT_EQ(client.transcript(), golden) << what;
            EXPECT_EQ(code, 0) << what << "\n" << readFile(r.output);
            EXPECT_EQ(ostrelt::checkTracePairs(r.traces, ranks), "") << what;
        }
    }
}

/*
** A QUERY run that needs the query-stage program on three ranks: both
** Captains build it and step 34 passes with 8806 (every transfer pairs);
** asked for post-valuation methods the project lacks, every rank stops at
** the step's sync point with 8807 and the job ends in bounded time.
*/
TEST(EmptyPriceMpi, AQueryRunPassesStepThirtyFourOnThreeRanksOrStopsEveryRankAtIt) {
    if (!haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    for (const bool fails : {false, true}) {
        GridRun r;
        ASSERT_EQ(r.start(2, false), QOV_OK);
        ostrelt::ScriptedClient client(r.ch);
        ostrelt::EmptyPriceVariant v;
        v.runType = OSTREL_TASK_QUERY;
        v.postPricing = fails ? 0 : 1;
        v.extraRunFlags = fails ? OSTREL_RUN_POSTVARS : 0;
        v.queryStageFails = fails;
        ostrelt::runEmptyPrice(client, 2, true, v);
        const int32_t code = r.finish();
        EXPECT_TRUE(client.ok()) << client.transcript();
        EXPECT_NE(client.transcript().find("step 34"), std::string::npos);
        if (fails) {
            EXPECT_NE(code, 0) << readFile(r.output);
        } else {
            EXPECT_EQ(code, 0) << readFile(r.output);
            EXPECT_EQ(ostrelt::checkTracePairs(r.traces, 3), "");
        }
    }
}

/*
** The same run with its four ranks on three test hosts (network
** namespaces), the General alone on the last and the client outside them,
** as on a cluster: the transcript is the one-machine one.
*/
TEST(EmptyPriceMpi, FourRanksOnThreeHostsMatchTheOneMachineTranscript) {
    if (!haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    qovgt::TestHosts net;
    std::string why;
    if (!net.up(3, &why)) GTEST_SKIP() << "no test hosts: " << why;
    const std::string golden = readFile(OSTREL_TEST_DATA "/emptyprice_grid4.txt");
    const std::string hosts = net.address(0) + "," + net.address(1) + "," + net.address(0) + "," + net.address(2);
    GridRun r;
    ASSERT_EQ(r.start(3, false, std::string(), hosts, net.env(OSTREL_TEST_NETNS_AGENT)), QOV_OK)
        << readFile(r.output);
    ostrelt::ScriptedClient client(r.ch);
    ostrelt::runEmptyPrice(client, 3, true);
    const int32_t code = r.finish();
    EXPECT_EQ(client.transcript(), golden);
    EXPECT_EQ(code, 0) << readFile(r.output);
    EXPECT_EQ(ostrelt::checkTracePairs(r.traces, 4), "");
}

/*
** The last Captain of four ranks fails its n-th allocation, for every n:
** the job ends (with a failure) within the bounds, the client is never
** told success, and a failure that reaches it at a closing comes with the
** node's message (before the word, or in the journal relay after it).
*/
TEST(EmptyPriceMpi, EveryAllocationFailureOfTheLastCaptainEndsTheJob) {
    if (!haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    int32_t n = 1, closings = 0;
    for (; n < 200; ++n) {
        GridRun r;
        const std::string what = "allocation " + std::to_string(n);
        /* a failure before the General connects back ends the job before the start returns */
        if (r.start(3, false, "2,CaptainPool," + std::to_string(n)) != QOV_OK) continue;
        ostrelt::ScriptedClient client(r.ch);
        ostrelt::runEmptyPrice(client, 3, true);
        const int32_t code = r.finish();
        if (client.ok() && code == 0) break;   /* the Captain makes fewer allocations */
        EXPECT_NE(code, 0) << what << ": the job ended well after a failure\n" << client.transcript();
        EXPECT_NE(code, 110) << what << ": ended by mpiexec's time-out";
        const std::string& t = client.transcript();
        const size_t failed = t.find("word 8807");
        if (failed != std::string::npos) {
            ++closings;
            /* the message comes before the word, or in the step's journal that follows it */
            const size_t journal = t.find("journal ", failed);
            const std::string upTo = t.substr(0, journal == std::string::npos ? failed : journal);
            /* out of memory, or the class-variable levels that could not be set up for the want of it */
            EXPECT_TRUE(upTo.find("emory") != std::string::npos ||
                        upTo.find("Unable to initialize Cross Classification") != std::string::npos)
                << what << "\n" << t;
        }
    }
    EXPECT_GT(n, 5);
    EXPECT_LT(n, 200);
    EXPECT_GT(closings, 0);
}

/*
** Step 12 on four ranks, by state (down the chain of three Captains, each
** row and journal point acknowledged) and by position: journal points and
** rows end well with every transfer paired; a row whose pricing fails
** stops no row from moving on to the end word, fails the step on every
** node, and the client reads 8807 with the failing Captain's message.
*/
TEST(PositionStreamMpi, JournalPointsAndRowsDownTheChainAndStraightToTheCaptains) {
    if (!haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    for (uint32_t mode : {0u, OSTREL_MODE_BY_POSITIONS}) {
        for (int32_t variant : {0, 1, 2}) {   /* journal points only, rows, rows with a failure at the third */
            const std::string what = std::string(mode != 0 ? "by position" : "by state") + " variant " +
                                     std::to_string(variant);
            GridRun r;
            ASSERT_EQ(r.start(3, true), QOV_OK) << what;
            ostrelt::ScriptedClient client(r.ch);
            ostrelt::EmptyPriceVariant v;
            v.modeFlags = mode;
            v.largestRow = 24;
            v.positionWords = variant > 0 ? std::vector<int32_t>{16, -1, 24, 16, 16, 0, 8, -1, 0}
                                          : std::vector<int32_t>{-1, 0, -1, -1, 0};
            v.positionsFail = variant == 2;
            /* variant 2: the third row's type has a method that aborts */
            ostrelt::runEmptyPrice(client, 3, true, ostrelt::abortingVariant(v, r.k.h, variant == 2 ? 3 : 0));
            const int32_t code = r.finish();
            EXPECT_TRUE(client.ok()) << what << "\n" << client.transcript();
            if (variant == 2) {
                EXPECT_NE(code, 0) << what;
                EXPECT_NE(client.transcript().find("prevented position pricing to continue on worker"), std::string::npos)
                    << what;
            } else {
                EXPECT_EQ(code, 0) << what << "\n" << readFile(r.output);
                EXPECT_EQ(ostrelt::checkTracePairs(r.traces, 4), "") << what;
            }
        }
    }
}

/*
** A thousand positions on two and four ranks, written to the cube's work
** files: by position in blocks of 3 and by a group-by variable, and down
** the chain of every Captain; the rows and their owner words pair on
** every node, the run ends well, and the POSITIONS rows of all Captains
** are the client's rows, each kept on exactly one Captain with its row
** number and section.
*/
TEST(PositionStreamMpi, AThousandPositionsByPositionByGroupAndDownTheChainEachKeptOnce) {
    if (!haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    struct Case {
        int32_t captains;
        uint32_t mode;
        int32_t S;
        const char* groupBy;
    } cases[] = {
        {1, OSTREL_MODE_BY_POSITIONS, 3, ""},
        {1, 0, 0, ""},
        {3, OSTREL_MODE_BY_POSITIONS, 3, ""},
        {3, OSTREL_MODE_BY_POSITIONS, 0, "INSTID"},
        {3, 0, 3, ""},
    };
    std::vector<int32_t> words(600, 16);
    words.push_back(-1);
    words.push_back(0);
    words.insert(words.end(), 400, 24);
    words.push_back(0);
    for (const Case& x : cases) {
        const std::string what = std::to_string(x.captains + 1) + " ranks, mode " + std::to_string(x.mode) + " S " +
                                 std::to_string(x.S) + " " + x.groupBy;
        char tmpl[] = "/tmp/ostrel-cube-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string dir = tmpl;
        GridRun r;
        ASSERT_EQ(r.start(x.captains, false), QOV_OK) << what;
        ostrelt::ScriptedClient client(r.ch);
        ostrelt::EmptyPriceVariant v;
        v.modeFlags = x.mode;
        v.largestRow = 24;
        v.positionGroup = x.S;
        v.announced = 1000;
        v.groupBy = x.groupBy;
        v.positionWords = words;
        v.filesPrefix = dir + "/";
        v.extraRunFlags = OSTREL_RUN_DISTRIBUTE_POS;
        std::vector<ostrelt::NodeFiles> files;
        ostrelt::runEmptyPrice(client, x.captains, true, v, &files);
        const int32_t code = r.finish();
        EXPECT_TRUE(client.ok()) << what << "\n" << client.transcript();
        EXPECT_EQ(code, 0) << what << "\n" << readFile(r.output);
        EXPECT_EQ(ostrelt::checkTracePairs(r.traces, x.captains + 1), "") << what;
        ASSERT_EQ(files.size(), static_cast<size_t>(x.captains + 1)) << what;
        std::vector<int32_t> kept(1001, 0);
        for (int32_t c = 0; c < x.captains; ++c) {
            const cbftest::PositionsSlice slice = cbftest::positionsOf(readFile(files[static_cast<size_t>(c)].names[5]), 1);
            ASSERT_TRUE(slice.ok) << what;
            ASSERT_EQ(slice.Z, 32) << what;
            const std::string& pos = slice.rows;
            for (size_t at = 0; at < pos.size(); at += 32) {
                int32_t k = 0;
                int64_t first = 0;
                memcpy(&k, pos.data() + at + 24, 4);
                memcpy(&first, pos.data() + at, 8);
                ASSERT_TRUE(k >= 1 && k <= 1000) << what;
                ++kept[static_cast<size_t>(k)];
                /* the script numbers every 8 bytes it writes: 2 per row of the first section, 3 of the second */
                const int64_t piece = k <= 600 ? 2 * (k - 1) + 1 : 1200 + 3 * (k - 601) + 1;
                EXPECT_EQ(first, piece * 1000) << what << " row " << k;
                EXPECT_EQ(pos[at + 28], k <= 600 ? 0 : 1) << what << " row " << k;
            }
        }
        for (int32_t k = 1; k <= 1000; ++k) EXPECT_EQ(kept[static_cast<size_t>(k)], 1) << what << " row " << k;
        for (const ostrelt::NodeFiles& f : files)
            for (const std::string& name : f.names)
                if (!name.empty()) unlink(name.c_str());
        rmdir(dir.c_str());
    }
}

}  // namespace
