/*
** Golden transcripts of the query step: every node's transfers in each
** case, density sessions and a values query whose client rows are not the
** Captains'.
*/
#include "grid/merge/ostrelcq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/scenario/qovportf.h"
#include "client/scenario/qovportpert.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcache.h"
#include "grid/distribution/qovbench.h"
#include "grid/pricing/qovrsk.h"
#include "grid/node/runharness.h"
#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "grid/stats/qovstnorm.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qov/hostapi.h"
#include "testkit.h"

#include "grid/merge/cqfixture_test.h"
#include "grid/merge/cqgolden_test.h"
#include "grid/merge/cqrecord_test.h"
#include "grid/merge/cqloop_test.h"
#include "grid/query/netmit_test.h"
#include "grid/query/qovrqbatch.h"
#include "grid/query/ostrelgq.h"
#include "grid/merge/cqsession_test.h"

using namespace cqfix;
using namespace cqloop;
using namespace cqsess;

/* ------------------------------------------------------------ golden transcripts */

namespace {

/* A case of the golden transcripts: its file, grid and the General's script (which checks what it reads). */
struct GoldenCase {
    const char* file;
    int32_t captains;
    bool byPosition;
    std::function<QovStatus(QueryGrid&)> general;
    QovStatus expected = QOV_OK;   /* every node's status */
    std::function<void(QueryGrid&)> arm = nullptr;   /* the Captains' settings before the nodes run */
    int32_t states2 = 0;           /* above 0: a second cube of this many states (gStates2) */
};

/* The by-position session of the mpiexec runs too (ostrelcq_mpi_test.cpp), whose transcripts equal these files. */
QovStatus mergeCase(QueryGrid& qg) {
    MergeSession m;
    const QovStatus st = mergeSession(*qg.gen, &m);
    EXPECT_EQ(checkValueRows(m.values), "");
    EXPECT_EQ(m.top.rows.size(), static_cast<size_t>(kV));
    return st;
}

const GoldenCase kGoldenCases[] = {
    /* option words, a request answered from kept results (the tags only), a follow-up -666 and word 0 */
    {"cq_kept_results", 3, false, [](QueryGrid& qg) { return keptResultsSession(*qg.gen); }},
    /* option tags with their payloads, then -13 without output variables: every node stops after the journals */
    {"cq_options", 2, false, [](QueryGrid& qg) { return optionsSession(*qg.gen); }, kStop},
    /* a level filter of every level of B, an output data set of type 2, a word below -42, then a values query */
    {"cq_options_levels", 2, false, [](QueryGrid& qg) { return optionsLevelsSession(*qg.gen, qg.states); }},
    /* an identity filter of a level beyond the mask of its variable's counted levels: message 965 on each Captain */
    {"cq_options_beyond_mask", 2, false, [](QueryGrid& qg) { return beyondMaskSession(*qg.gen); }, QOV_OK,
     [](QueryGrid& qg) {
         for (auto& c : qg.cpns) armShortLevelCount(*c);
     }},
    /* -18 with count 0, -17 with the portfolio columns and a column list, -19 after them, -40 with two entries, word 0
       (optionsColumnsSession; the mpiexec runs meet the same files) */
    {"cq_options_columns_2", 2, false, [](QueryGrid& qg) { return optionsColumnsSession(*qg.gen); }},
    {"cq_options_columns_3", 3, false, [](QueryGrid& qg) { return optionsColumnsSession(*qg.gen); }},
    /* by state over three Captains sharing the states (and two): a statistics query by A, then a key value no Captain holds */
    {"cq_by_state_3", 3, false, [](QueryGrid& qg) { return byStateSession(*qg.gen, qg.states); }},
    {"cq_by_state_2", 2, false, [](QueryGrid& qg) { return byStateSession(*qg.gen, qg.states); }},
    /* the same statistics query with the piece limit 0: every row in one piece (piecesSession) */
    {"cq_by_state_pieces_3", 3, false, [](QueryGrid& qg) { return piecesSession(*qg.gen, qg.states); }, QOV_OK,
     [](QueryGrid& qg) {
         for (auto& c : qg.cpns) c->ns.options.queryBlockSize = 0;
     }},
    {"cq_by_state_pieces_2", 2, false, [](QueryGrid& qg) { return piecesSession(*qg.gen, qg.states); }, QOV_OK,
     [](QueryGrid& qg) {
         for (auto& c : qg.cpns) c->ns.options.queryBlockSize = 0;
     }},
    /* by position: values, statistics and the top level merged over three Captains (rounds of i = 3, then K = 0), and two */
    {"cq_by_position_3", 3, true, mergeCase},
    {"cq_by_position_2", 2, true, mergeCase},
    /* a batch values query by A over two Captains sharing the states, one sub-portfolio a Captain a batch */
    {"cq_batch_by_state_2", 2, false, [](QueryGrid& qg) { return batchByStateSession(*qg.gen, qg.states); }},
    /* two cubes of 10 and 7 states on three Captains: a values query by state, and by position values and statistics */
    {"cq_by_state_cubes_3", 3, false, [](QueryGrid& qg) { return cubeStatesByStateSession(*qg.gen, qg.states); }, QOV_OK, nullptr, 7},
    {"cq_by_position_cubes_3", 3, true, [](QueryGrid& qg) { return cubeStatesByPositionSession(*qg.gen); }, QOV_OK, nullptr, 7},
    /* by position, a key value no Captain holds: the all-reduce, the total 0 and nothing else */
    {"cq_by_position_no_rows", 3, true, [](QueryGrid& qg) { return byPositionNoRowsSession(*qg.gen); }},
    /* by position, a sensitivity query whose key no Captain holds: no run, the base values, a count of 0 from each */
    {"cq_sens_unknown_key_3", 3, true, [](QueryGrid& qg) { return sensUnknownKeySession(*qg.gen); }, QOV_OK,
     [](QueryGrid& qg) {
         static double state[3];
         for (auto& c : qg.cpns) armSensitivityBase(*c, state);
     }},
};

/*
** Every node's transfers in each case, byte-pinned, equal the case's golden
** file; the transcripts pair (each send met by its receive with the same
** bytes, each collective met alike by every member), and the General's
** script checked the rows it read against the fixture's own sums.
*/
TEST(CaptainQueryTranscripts, EveryNodesTransfersEqualTheGoldenFileOfItsCase) {
    for (const GoldenCase& c : kGoldenCases) {
        SCOPED_TRACE(c.file);
        gStates2 = c.states2;
        QueryGrid qg(c.captains, 2, c.byPosition, c.states2 > 0);
        if (c.arm) c.arm(qg);
        cqrec::Recorder rec;
        gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank);
        const auto st = qg.run([&] { return c.general(qg); });
        for (QovStatus s : st) EXPECT_EQ(s, c.expected);
        std::vector<std::string> nodes;
        std::vector<std::vector<std::string>> lines;
        for (int32_t r = 0; r <= c.captains; ++r) {
            nodes.push_back(rec.text(r));
            lines.push_back(rec.lines[r]);
        }
        cqrec::rec = nullptr;
        gStates2 = 0;
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + c.file + ".txt", cqrec::goldenText(nodes)), "");
    }
}

/*
** The density session (a P&L vector, then a 16-point estimate) between the
** General's own loop and the Captains, on three and on two Captains, by
** state and by position: every node's transfers and the General's answer
** equal the case's golden file, which the mpiexec runs meet too, and the
** transcripts pair.
*/
TEST(CaptainQueryTranscripts, DensitySessionsEqualTheirGoldenFiles) {
    for (const bool byPosition : {false, true})
        for (const int32_t N : {3, 2}) {
            const std::string file = densityGoldenName(N, byPosition);
            SCOPED_TRACE(file);
            QueryGrid qg(N, 2, byPosition);
            LoopClient client;
            ActiveCaptains captains;
            describeGeneral(qg, N, client, captains);
            if (byPosition) generalByPosition(*qg.gen);
            for (auto& c : qg.cpns) {
                c->ns.outVars = qg.gen->ns.outVars;
                c->ns.outVarCount = qg.gen->ns.outVarCount;
            }
            writePosRequests(client, densityRequests());
            cqrec::Recorder rec;
            gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank);
            const auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
            gLoopClient = nullptr;
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
            std::vector<std::string> nodes;
            std::vector<std::vector<std::string>> lines;
            for (int32_t r = 0; r <= N; ++r) {
                nodes.push_back(rec.text(r));
                lines.push_back(rec.lines[r]);
            }
            cqrec::rec = nullptr;
            EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
            EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + file + ".txt", cqrec::goldenText(nodes)), "");
        }
}

/*
** A values query grouping by A on three Captains of a cube by position
** whose client rows are not the Captains' own (a third variable derived
** on the General): every Captain lays its merged rows out for the client
** before its turn, and every node's transfers equal the golden file,
** which the mpiexec runs meet too, and pair.
*/
TEST(CaptainQueryTranscripts, AValuesQueryWhoseClientRowsAreNotTheCaptainsEqualsItsGoldenFile) {
    constexpr int32_t N = 3;
    QueryGrid qg(N, 2, true);
    LoopClient client;
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    generalByPosition(*qg.gen);
    qg.gen->ns.outVars = derivedOutVars();
    qg.gen->ns.outVarCount = 3;
    for (auto& c : qg.cpns) {
        c->ns.outVars = derivedOutVars();
        c->ns.outVarCount = 3;
    }
    writePosRequests(client, {{1, 0}});
    cqrec::Recorder rec;
    gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank);
    const auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
    gLoopClient = nullptr;
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
    std::vector<std::string> nodes;
    std::vector<std::vector<std::string>> lines;
    for (int32_t r = 0; r <= N; ++r) {
        nodes.push_back(rec.text(r));
        lines.push_back(rec.lines[r]);
    }
    cqrec::rec = nullptr;
    EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + clientLayoutGoldenName(N) + ".txt", cqrec::goldenText(nodes)), "");
}

}  // namespace
