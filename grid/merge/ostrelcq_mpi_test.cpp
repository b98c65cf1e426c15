/*
** The Captain query step under mpiexec (3 or 4 ranks, the last the
** scripted General), with buffered and with synchronous sends: a
** by-state session over Captains sharing the states (also with the
** derived piece size), the column and scenario options, a details query,
** column information, a details resend and an inactive Captain's details,
** kept results, option payloads, a level filter, added scenarios, a batch
** by state, by-position and sensitivity queries without rows, the filter
** overlap check and a hierarchical query
** by position through the General's loop, a post-variable
** statistics query by state, a values query by state that ends with the
** benchmark step, density sessions with the General's own query loop (and
** every allocation failure of that General), and a by-position session of values,
** statistics and the top level whose sub-portfolios lie on every Captain. Every rank's byte-pinned transfers equal the
** golden file the grid of threads gives for its Captain count, and they
** pair across the ranks. By position the rows and state vectors are byte
** for byte those of one Captain holding every position (run in the
** General's process on a grid of threads), and each statistics row's VaR
** and ES are those the test reads from its merged state vector. Step 37
** brings the delta-normal parameters from their holders.
*/
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grid/merge/cqfixture_test.h"
#include "grid/merge/cqgolden_test.h"
#include "grid/merge/cqloop_test.h"
#include "grid/merge/cqrecord_test.h"
#include "grid/merge/cqsens_test.h"
#include "grid/merge/ostrelcqparm.h"
#include "grid/query/ostrelgqparm.h"
#include "mpigrid.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace {

using namespace cqfix;

int gRank = 0;
int gSize = 0;

int32_t mpiRank() { return gRank; }
QovStatus noClientWrite(QovGridChannel*, const void*, int64_t) { return QOV_OK; }
QovStatus noClientEnd(QovGridChannel*) { return QOV_OK; }

/* Every rank's text, in rank order, at the General (empty elsewhere). */
std::vector<std::string> gatherTexts(const std::string& mine) {
    int len = static_cast<int>(mine.size());
    std::vector<int> lens(static_cast<size_t>(gSize)), at(static_cast<size_t>(gSize));
    MPI_Gather(&len, 1, MPI_INT, lens.data(), 1, MPI_INT, gSize - 1, MPI_COMM_WORLD);
    int total = 0;
    for (int r = 0; r < gSize; ++r) {
        at[static_cast<size_t>(r)] = total;
        total += lens[static_cast<size_t>(r)];
    }
    std::vector<char> all(static_cast<size_t>(total) + 1);
    MPI_Gatherv(mine.data(), len, MPI_CHAR, all.data(), lens.data(), at.data(), MPI_CHAR, gSize - 1, MPI_COMM_WORLD);
    std::vector<std::string> out;
    if (gRank == gSize - 1)
        for (int r = 0; r < gSize; ++r)
            out.emplace_back(all.data() + at[static_cast<size_t>(r)], static_cast<size_t>(lens[static_cast<size_t>(r)]));
    return out;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) out.push_back(text.substr(from, nl - from));
    return out;
}

/*
** Every rank's transfers gathered (every rank takes part); on the last
** rank they must pair and, unless golden files are being written, equal
** the golden file.
*/
void expectGoldenTranscripts(const std::string& mine, const std::string& golden) {
    const std::vector<std::string> texts = gatherTexts(mine);
    if (gRank != gSize - 1) return;
    std::vector<std::vector<std::string>> lines;
    for (const std::string& x : texts) lines.push_back(linesOf(x));
    EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    if (getenv("TAVREL_WRITE_GOLDEN") == nullptr) {
        EXPECT_EQ(cqrec::compareGolden(golden, cqrec::goldenText(texts)), "");
    }
}

/*
** One run of a session on the MPI grid, by position (the General's answers
** into m) or by state (Captains sharing the states): this rank's status and
** transcript. captainBody, when given, runs on each Captain in place of
** its query step.
*/
QovStatus runSession(bool byPosition, bool sync, MergeSession* m, std::string* transcript, bool postvar = false,
                     bool benchmarks = false,
                     const std::function<QovStatus(GenFixture&, const std::vector<int32_t>&)>& script = nullptr,
                     const std::function<void(CpnFixture&)>& armCaptain = nullptr,
                     const std::function<QovStatus(CpnFixture&)>& captainBody = nullptr, bool extensions = false) {
    /* a Captain that builds a pricing program finds the node's extensions through the kernel */
    qovt::Kernel k{extensions ? ostrelt::extConfig() : QovhKernelConfig{}};
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    qovh_set_text(k.h, "OSENV.QOVMPI_SYNC_SEND", sync ? "1" : "0");
    GridFunctionSlots t{};
    if (qovh_grid_mpi_setup(k.h, &t) != QOV_OK) return kStop;
    t.clientWrite = noClientWrite;
    t.clientWrite2 = noClientWrite;
    t.clientEndSet = noClientEnd;
    cqrec::Recorder rec;
    gridstuff = cqrec::wrap(rec, t, mpiRank);
    const int32_t N = gSize - 1;
    const QovGridHandle workers = createWorkerComm();
    QovStatus st = QOV_OK;
    /* by state Captain r holds every position and its share of the states, as on the grid of threads */
    std::vector<int32_t> states;
    int32_t first = 0;
    for (int32_t r = 0, at = 0; r < N; ++r) {
        const int32_t n = byPosition ? kStates : kStates / N + (r < kStates % N ? 1 : 0);
        if (r == gRank) first = byPosition ? 0 : at;
        at += n;
        /* with a second cube of its own states (gStates2) a Captain's rows are as wide as its widest share */
        states.push_back(gStates2 > 0 ? std::max(n, shareOf(gStates2, N, r, byPosition)) : n);
    }
    if (gRank < N) {
        /* by position Captain r holds the pairs of positions 2j, 2j + 1 with j mod N = r, every state */
        std::vector<int32_t> held;
        for (int32_t p = 0; p < kPositions; ++p)
            if (!byPosition || (p / 2) % N == gRank) held.push_back(p);
        const int32_t own = byPosition ? kStates : kStates / N + (gRank < kStates % N ? 1 : 0);
        CpnFixture f(k.h, gRank, N, 2, first, own, byPosition, held, gStates2 > 0);
        f.ns.workers = workers;
        QueryStageProgram program{};
        MethodSpec* methods[1] = {nullptr};
        if (postvar) armPostvar(f, &program, methods);
        if (armCaptain) armCaptain(f);
        f.ns.benchmarks = benchmarks ? 1 : 0;
        st = captainBody ? captainBody(f) : CaptainQueries(&f.c);
        f.ns.queryProgram = nullptr;
    } else {
        GenFixture g(k.h, N);
        PostvarAnswer pv;
        PosAnswer pre;
        st = script                  ? script(g, states)
             : benchmarks            ? benchmarkStepSession(g, states)
             : postvar && byPosition ? postvarByPosSession(g, &pre, &m->values)
             : postvar               ? postvarSession(g, states, &pv)
             : byPosition            ? mergeSession(g, m)
                                     : byStateSession(g, states);
        if (postvar && !byPosition) {
            EXPECT_EQ(pv.second.rows, 3 * kV) << "the second pass's rows";
        }
        if (postvar && byPosition) {
            EXPECT_EQ(pre.status, QOV_OK);
            EXPECT_GT(pre.total, 0);
            EXPECT_TRUE(pre.rows.empty()) << "the pre-pass's rows stay with their owners";
        }
    }
    *transcript = rec.text(gRank);
    cqrec::rec = nullptr;
    gridstuff = nullptr;
    MPI_Barrier(MPI_COMM_WORLD);
    qovh_grid_mpi_teardown(&t);
    Exported_QOVHandle = previous;
    return st;
}

/*
** A session between the General's own query loop (the last rank, with the
** scripted client's requests) and the Captains: this rank's status and
** transcript, and on the General its answer to the client. arm prepares
** the General's node before the session (a failing allocation); options,
** when given, writes the client's options before the requests.
*/
QovStatus runLoopSession(bool byPosition, bool sync, const std::vector<cqloop::PosRequest>& requests,
                         const std::function<void(QOVHandle*, GenFixture&)>& arm, std::string* transcript, std::string* answer,
                         const std::function<void(cqloop::LoopClient&)>& options = nullptr, NameInfo* captainVars = nullptr,
                         int32_t captainVarCount = 0, const std::function<int32_t(int32_t)>& holder = nullptr,
                         const std::function<void(CpnFixture&)>& armCaptain = nullptr) {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    qovh_set_text(k.h, "OSENV.QOVMPI_SYNC_SEND", sync ? "1" : "0");
    GridFunctionSlots t{};
    if (qovh_grid_mpi_setup(k.h, &t) != QOV_OK) return kStop;
    t.clientWrite = noClientWrite;
    t.clientWrite2 = noClientWrite;
    t.clientEndSet = noClientEnd;
    const int32_t N = gSize - 1;
    std::vector<int32_t> states;
    int32_t first = 0;
    for (int32_t r = 0, at = 0; r < N; ++r) {
        states.push_back(byPosition ? kStates : kStates / N + (r < kStates % N ? 1 : 0));
        if (r == gRank) first = byPosition ? 0 : at;
        at += states.back();
    }
    /* the General's records and its client's requests before the table is wrapped */
    cqloop::LoopClient client;
    cqloop::ActiveCaptains captains;
    std::unique_ptr<GenFixture> gen;
    if (gRank == N) {
        gen = std::make_unique<GenFixture>(k.h, N);
        cqloop::describeGeneralOn(t, *gen, N, states.data(), client, captains);
        if (byPosition) cqloop::generalByPosition(*gen);
        if (options) options(client);
        cqloop::writePosRequests(client, requests);
    }
    cqrec::Recorder rec;
    gridstuff = cqrec::wrap(rec, t, mpiRank);
    const QovGridHandle workers = createWorkerComm();
    QovStatus st = QOV_OK;
    if (gRank < N) {
        std::vector<int32_t> held;
        for (int32_t p = 0; p < kPositions; ++p)
            if (!byPosition || (holder ? holder(p) : p / 2) % N == gRank) held.push_back(p);
        CpnFixture f(k.h, gRank, N, 2, first, states[static_cast<size_t>(gRank)], byPosition, held);
        f.ns.workers = workers;
        f.ns.outVars = captainVars != nullptr ? captainVars : cqloop::generalOutVars();
        f.ns.outVarCount = captainVars != nullptr ? captainVarCount : 2;
        if (armCaptain) armCaptain(f);
        st = CaptainQueries(&f.c);
    } else {
        if (arm) arm(k.h, *gen);
        st = GeneralQueries(&gen->g);
        if (answer != nullptr) *answer = client.out;
        cqloop::gLoopClient = nullptr;
        gen.reset();
    }
    if (transcript != nullptr) *transcript = rec.text(gRank);
    cqrec::rec = nullptr;
    gridstuff = nullptr;
    MPI_Barrier(MPI_COMM_WORLD);
    qovh_grid_mpi_teardown(&t);
    Exported_QOVHandle = previous;
    return st;
}

/*
** A session between the General's own loop (the last rank) and Captains
** holding the details tests' cubes: requests writes the client's requests
** (the General's position variables are the details session's), armCaptain
** prepares each Captain's node before its loop. This rank's status and
** transcript, and on the General whether the client's stream was read
** whole.
*/
QovStatus runDetCubeSession(bool sync, const std::function<void(cqloop::LoopClient&)>& requests,
                            const std::function<void(CpnFixture&, dettest::DetCube&)>& armCaptain, std::string* transcript,
                            bool* readWhole) {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    qovh_set_text(k.h, "OSENV.QOVMPI_SYNC_SEND", sync ? "1" : "0");
    GridFunctionSlots t{};
    if (qovh_grid_mpi_setup(k.h, &t) != QOV_OK) return kStop;
    t.clientWrite = noClientWrite;
    t.clientWrite2 = noClientWrite;
    t.clientEndSet = noClientEnd;
    const int32_t N = gSize - 1;
    std::vector<int32_t> states;
    int32_t first = 0;
    for (int32_t r = 0, at = 0; r < N; ++r) {
        states.push_back(kStates / N + (r < kStates % N ? 1 : 0));
        if (r == gRank) first = at;
        at += states.back();
    }
    cqloop::LoopClient client;
    cqloop::ActiveCaptains captains;
    std::unique_ptr<GenFixture> gen;
    std::unique_ptr<dettest::DetCube> cube;
    NameInfo genClass[2];
    if (gRank == N) {
        gen = std::make_unique<GenFixture>(k.h, N);
        cqloop::describeGeneralOn(t, *gen, N, states.data(), client, captains);
        cube = cqloop::detailsCube(0);
        cqloop::detailsGeneralClasses(genClass);
        gen->ns.posVars = genClass;
        gen->ns.nameInfo = cube->vars;
        gen->ns.nameInfoCount = 4;
        requests(client);
    } else {
        cube = cqloop::detailsCube(gRank);
    }
    Exported_QOVHandle = k.h;
    cqrec::Recorder rec;
    gridstuff = cqrec::wrap(rec, t, mpiRank);
    const QovGridHandle workers = createWorkerComm();
    QovStatus st = QOV_OK;
    if (gRank < N) {
        std::vector<int32_t> held;
        for (int32_t p = 0; p < kPositions; ++p) held.push_back(p);
        CpnFixture f(k.h, gRank, N, 2, first, states[static_cast<size_t>(gRank)], false, held);
        f.ns.workers = workers;
        f.c.queryCubes = &cube->q;
        f.ns.nameInfo = cube->vars;
        if (armCaptain) armCaptain(f, *cube);
        st = CaptainQueries(&f.c);
        f.c.queryCubes = nullptr;
        portfClean(f.c.portFilter);
    } else {
        st = GeneralQueries(&gen->g);
        *readWhole = client.at == client.in.size();
        cqloop::gLoopClient = nullptr;
        gen.reset();
    }
    *transcript = rec.text(gRank);
    cqrec::rec = nullptr;
    gridstuff = nullptr;
    MPI_Barrier(MPI_COMM_WORLD);
    qovh_grid_mpi_teardown(&t);
    Exported_QOVHandle = previous;
    return st;
}

/* The details session of the golden case of the Captain count. */
QovStatus runDetailsSession(bool sync, std::string* transcript, bool* readWhole) {
    const cqloop::DetailsCase dc = cqloop::goldenDetailsCase(gSize - 1);
    return runDetCubeSession(
        sync,
        [&](cqloop::LoopClient& client) {
            cqloop::detailsRequest(client, dc);
            for (int32_t i = 0; i < 6; ++i) client.i32(1);
            client.i32(0);
        },
        nullptr, transcript, readWhole);
}

/*
** The filter overlap check (-30) with two filters, each Captain's third
** position variable named InstID.
*/
QovStatus runOverlapSession(bool sync, std::string* transcript, bool* readWhole) {
    std::array<NameInfo, 4> vars{};
    return runDetCubeSession(
        sync,
        [](cqloop::LoopClient& client) {
            client.i32(-30);
            client.i32(2);
            for (const std::string text : {"AMT >= 102", "RATE > 2"}) {
                client.i32(static_cast<int32_t>(text.size()));
                client.raw(text.data(), text.size());
            }
            client.i32(0);
        },
        [&](CpnFixture& f, dettest::DetCube& cube) {
            std::copy(cube.vars, cube.vars + 4, vars.begin());
            memcpy(vars[2].name, "InstID", 6);
            f.ns.posVars = vars.data();
            f.ns.posVarCount = 4;
        },
        transcript, readWhole);
}

/*
** A column-information session of two Captains (three ranks) between the
** General's own loop and Captains holding the column tests' cubes, the
** first with position 3 removed by the filters and position 2 by the
** portfolio details filter: this rank's status and transcript, and on the
** General whether the client's stream was read whole.
*/
QovStatus runColInfoSession(bool sync, std::string* transcript, bool* readWhole) {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    qovh_set_text(k.h, "OSENV.QOVMPI_SYNC_SEND", sync ? "1" : "0");
    GridFunctionSlots t{};
    if (qovh_grid_mpi_setup(k.h, &t) != QOV_OK) return kStop;
    t.clientWrite = noClientWrite;
    t.clientWrite2 = noClientWrite;
    t.clientEndSet = noClientEnd;
    const int32_t N = gSize - 1;
    std::vector<int32_t> states;
    int32_t first = 0;
    for (int32_t r = 0, at = 0; r < N; ++r) {
        states.push_back(kStates / N + (r < kStates % N ? 1 : 0));
        if (r == gRank) first = at;
        at += states.back();
    }
    coltest::ColCube cube;
    if (gRank == 0) {
        cube.filterMarks[3] = 1;
        cube.detailFilter[2] = 1;
    }
    cqloop::LoopClient client;
    cqloop::ActiveCaptains captains;
    std::unique_ptr<GenFixture> gen;
    if (gRank == N) {
        gen = std::make_unique<GenFixture>(k.h, N);
        cqloop::describeGeneralOn(t, *gen, N, states.data(), client, captains);
        gen->ns.nameInfo = cube.vars;
        gen->ns.nameInfoCount = 3;
        for (int32_t w : {-17, 0, 0, 0, 0, -1, 0}) client.i32(w);
        OSTREL_CROSINFO r{};
        r.queryKind = QK_COLINFO;
        client.i32(120);
        client.raw(&r, sizeof r);
        for (int32_t w : {2, -2, -2, 0, 0, 0}) client.i32(w);
    }
    Exported_QOVHandle = k.h;
    cqrec::Recorder rec;
    gridstuff = cqrec::wrap(rec, t, mpiRank);
    const QovGridHandle workers = createWorkerComm();
    QovStatus st = QOV_OK;
    if (gRank < N) {
        std::vector<int32_t> held;
        for (int32_t p = 0; p < kPositions; ++p) held.push_back(p);
        CpnFixture f(k.h, gRank, N, 2, first, states[static_cast<size_t>(gRank)], false, held);
        f.ns.workers = workers;
        f.c.queryCubes = &cube.q;
        st = CaptainQueries(&f.c);
        f.c.queryCubes = nullptr;
    } else {
        st = GeneralQueries(&gen->g);
        *readWhole = client.at == client.in.size();
        cqloop::gLoopClient = nullptr;
        gen.reset();
    }
    *transcript = rec.text(gRank);
    cqrec::rec = nullptr;
    gridstuff = nullptr;
    MPI_Barrier(MPI_COMM_WORLD);
    qovh_grid_mpi_teardown(&t);
    Exported_QOVHandle = previous;
    return st;
}

/* The row of answer a for key and variable (the sub-portfolio number, the owner's own, zeroed). */
std::vector<uint8_t> rowOf(const PosAnswer& a, const std::pair<std::vector<uint8_t>, int32_t>& key) {
    const auto map = byKey(a);
    const auto it = map.find(key);
    if (it == map.end()) return {};
    std::vector<uint8_t> row = a.rows[it->second];
    memset(row.data() + 12, 0, 4);
    return row;
}

TEST(CaptainQueryMpi, ByPositionRanksGiveTheGoldenTranscriptsAndTheRowsOfOneCaptain) {
    ASSERT_GE(gSize, 3);
    const bool general = gRank == gSize - 1;
    /* the reference: one Captain holding every position, on a grid of threads in the General's process */
    MergeSession one;
    if (general) {
        QueryGrid qg(1, 2, true);
        const auto st = qg.run([&] { return mergeSession(*qg.gen, &one); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(checkValueRows(one.values), "");
    }
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        MergeSession m;
        std::string mine;
        const QovStatus st = runSession(true, sync, &m, &mine);
        EXPECT_EQ(st, QOV_OK) << "rank " << gRank;
        const std::vector<std::string> texts = gatherTexts(mine);
        if (!general) continue;
        /* the checks of the General's process (an assertion leaves them, not the runs every rank takes part in) */
        [&] {
        std::vector<std::vector<std::string>> lines;
        for (const std::string& x : texts) lines.push_back(linesOf(x));
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        const std::string golden = std::string(OSTREL_TEST_DATA "/cq_by_position_") + std::to_string(gSize - 1) + ".txt";
        if (getenv("TAVREL_WRITE_GOLDEN") == nullptr) {
            EXPECT_EQ(cqrec::compareGolden(golden, cqrec::goldenText(texts)), "");
        }

        /* the state vectors: the per-state sums of their positions, and those of one Captain */
        ASSERT_EQ(checkValueRows(m.values), "");
        const auto oneValues = byKey(one.values);
        for (const auto& [key, r] : byKey(m.values)) {
            ASSERT_EQ(oneValues.count(key), 1u);
            EXPECT_EQ(m.values.vectors[r], one.values.vectors[oneValues.at(key)]);
            EXPECT_EQ(rowOf(m.values, key), rowOf(one.values, key)) << "value row byte for byte";
        }
        /* the statistics rows byte for byte, and their VaR and ES from the merged vectors */
        ASSERT_EQ(m.stats.rows.size(), one.stats.rows.size());
        for (const auto& [key, r] : byKey(m.stats)) {
            const std::vector<uint8_t> row = rowOf(m.stats, key);
            EXPECT_EQ(row, rowOf(one.stats, key)) << "statistics row byte for byte";
            const auto vi = byKey(m.values).at(key);
            std::vector<double> x(m.values.vectors[vi].begin(), m.values.vectors[vi].begin() + kStates);
            std::sort(x.begin(), x.end());
            double var = 0, es = 0;
            memcpy(&var, row.data() + 80 + 8 * ST_VAR, 8);
            memcpy(&es, row.data() + 80 + 8 * ST_ES, 8);
            EXPECT_EQ(var, tailOf(x, key.second == 1).first) << "variable " << key.second;
            EXPECT_EQ(es, tailOf(x, key.second == 1).second) << "variable " << key.second;
        }
        ASSERT_EQ(m.top.rows.size(), static_cast<size_t>(kV));
        EXPECT_EQ(m.top.rows, one.top.rows) << "the top level byte for byte";
        }();
    }
}

/*
** By state over Captains sharing the states, with buffered and synchronous
** sends: every rank's transfers equal the golden file of its Captain
** count and pair across the ranks; the General's script checked every row
** against the fixture's sums.
*/
/*
** Densities between the General's own loop and the Captains, by state and
** by position, with buffered and with synchronous sends: a P&L vector and
** a 16-point estimate; every rank's transfers and the General's answer
** equal the golden file the grid of threads gives for its Captain count,
** and the transcripts pair.
*/
TEST(CaptainQueryMpi, DensitySessionsGiveTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    for (const bool byPosition : {false, true})
        for (const bool sync : {false, true}) {
            SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + (sync ? ", synchronous sends" : ", buffered sends"));
            std::string mine;
            EXPECT_EQ(runLoopSession(byPosition, sync, cqloop::densityRequests(), nullptr, &mine, nullptr), QOV_OK) << "rank " << gRank;
            const std::vector<std::string> texts = gatherTexts(mine);
            if (gRank != gSize - 1) continue;
            std::vector<std::vector<std::string>> lines;
            for (const std::string& x : texts) lines.push_back(linesOf(x));
            EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
            const std::string golden = std::string(OSTREL_TEST_DATA "/") + cqloop::densityGoldenName(gSize - 1, byPosition) + ".txt";
            if (getenv("TAVREL_WRITE_GOLDEN") == nullptr) {
                EXPECT_EQ(cqrec::compareGolden(golden, cqrec::goldenText(texts)), "");
            }
        }
}

/*
** The client-layout case on three Captains of a cube by position, with
** buffered and synchronous sends: a values query whose client rows carry
** a variable derived on the General; every rank's transfers equal the
** golden file of the grid of threads and pair across the ranks.
*/
TEST(CaptainQueryMpi, AValuesQueryWhoseClientRowsAreNotTheCaptainsGivesTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    if (gSize - 1 != 3) GTEST_SKIP() << "the golden file is of three Captains";
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        std::string mine;
        const auto derived = [](QOVHandle*, GenFixture& g) {
            g.ns.outVars = cqloop::derivedOutVars();
            g.ns.outVarCount = 3;
        };
        EXPECT_EQ(runLoopSession(true, sync, {{1, 0}}, derived, &mine, nullptr, nullptr, cqloop::derivedOutVars(), 3), QOV_OK)
            << "rank " << gRank;
        const std::vector<std::string> texts = gatherTexts(mine);
        if (gRank != gSize - 1) continue;
        std::vector<std::vector<std::string>> lines;
        for (const std::string& x : texts) lines.push_back(linesOf(x));
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + cqloop::clientLayoutGoldenName(3) + ".txt", cqrec::goldenText(texts)),
                  "");
    }
}

/*
** The delta-normal case on three Captains of a cube by position, with
** buffered and synchronous sends: a statistics query with -37, each
** Captain's rows followed by their vectors; every rank's transfers equal
** the golden file of the grid of threads and pair across the ranks.
*/
TEST(CaptainQueryMpi, ADeltaNormalStatisticsQueryWithItsVectorsGivesTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    if (gSize - 1 != 3) GTEST_SKIP() << "the golden file is of three Captains";
    static CubeRecord cube;   /* this rank's record of the cube, as step 37 leaves it */
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        std::string mine;
        const auto general = [](QOVHandle*, GenFixture& g) { cqloop::armDeltaNormalNode(g.ns, cube); };
        const auto captain = [](CpnFixture& f) { cqloop::armDeltaNormalNode(f.ns, cube); };
        EXPECT_EQ(runLoopSession(true, sync, cqloop::deltaNormalVectorsRequest(), general, &mine, nullptr, nullptr, nullptr, 0, nullptr,
                                 captain),
                  QOV_OK)
            << "rank " << gRank;
        const std::vector<std::string> texts = gatherTexts(mine);
        if (gRank != gSize - 1) continue;
        std::vector<std::vector<std::string>> lines;
        for (const std::string& x : texts) lines.push_back(linesOf(x));
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + cqloop::deltaNormalGoldenName(3) + ".txt", cqrec::goldenText(texts)),
                  "");
    }
}

/*
** The netting case on three Captains of a cube by position, every netting
** set on two Captains, with buffered and synchronous sends: every rank's
** transfers equal the golden file of the grid of threads and pair across
** the ranks.
*/
TEST(CaptainQueryMpi, ANettedValuesQueryByPositionGivesTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    if (gSize - 1 != 3) GTEST_SKIP() << "the golden file is of three Captains";
    gTiedPrices = true;
    struct Reset {
        ~Reset() { gTiedPrices = false; }
    } reset;
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        std::string mine;
        EXPECT_EQ(runLoopSession(true, sync, {{1, 0}}, nullptr, &mine, nullptr, nullptr, nullptr, 0, cqloop::nettingHolder,
                                 cqloop::armNettingCaptain),
                  QOV_OK)
            << "rank " << gRank;
        const std::vector<std::string> texts = gatherTexts(mine);
        if (gRank != gSize - 1) continue;
        std::vector<std::vector<std::string>> lines;
        for (const std::string& x : texts) lines.push_back(linesOf(x));
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + cqloop::nettingGoldenName(3) + ".txt", cqrec::goldenText(texts)),
                  "");
    }
}

/*
** An importance query by position on three Captains with a top count of
** 0, with buffered and synchronous sends: the all-reduced count of factors
** is 0, no turn carries importance arrays, and every rank's transfers
** equal the golden file of the grid of threads and pair across the ranks.
*/
TEST(CaptainQueryMpi, AnImportanceQueryByPositionKeepingNoFactorGivesTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    if (gSize - 1 != 3) GTEST_SKIP() << "the golden file is of three Captains";
    static std::vector<std::vector<double>> blocks;   /* the states the Captain's threads read */
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        std::string mine;
        const auto noFactor = [](cqloop::LoopClient& client) {
            client.i32(-12);
            client.i32(0);
        };
        const auto arm = [](CpnFixture& f) { cqloop::armRfimCaptainByPosition(f, kStates, blocks); };
        EXPECT_EQ(runLoopSession(true, sync, {{4, 0}}, nullptr, &mine, nullptr, noFactor, nullptr, 0, nullptr, arm), QOV_OK)
            << "rank " << gRank;
        const std::vector<std::string> texts = gatherTexts(mine);
        if (gRank != gSize - 1) continue;
        std::vector<std::vector<std::string>> lines;
        for (const std::string& x : texts) lines.push_back(linesOf(x));
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/cq_rfim_none_by_position_3.txt"), cqrec::goldenText(texts)), "");
    }
}

/* The words of a client's stream, each journal frame as 0. */
std::vector<int32_t> answerWords(const std::string& out) {
    std::vector<int32_t> words;
    size_t at = 0;
    const auto next = [&] {
        int32_t v = 0;
        if (at + 4 <= out.size()) memcpy(&v, out.data() + at, 4);
        at += 4;
        return v;
    };
    while (at + 4 <= out.size()) {
        const int32_t w = next();
        if (w != OSTREL_W_JOURNAL) {
            words.push_back(w);
            continue;
        }
        words.push_back(0);
        for (int32_t n = next(); n > 0 && at < out.size(); n = next()) at += static_cast<size_t>(n);
    }
    return words;
}

/*
** A request of the statistics pre-pass's own kind over ranks, the Captains
** sharing the states or holding a share of the positions each, with
** buffered and synchronous sends. With post-valuation methods it runs as
** their pre-pass and its pass again: every rank ends with 0, the transfers
** pair across the ranks, and the client gets the portfolio-level pass
** (8813) and 8809 with the row count and no rows (the General's rows of
** the three sets by state, none by position). Without them every rank
** leaves the request together with the controlled stop and the client
** gets 8807.
*/
TEST(CaptainQueryMpi, APrePassRequestRunsWithPostValuationMethodsAndIsRefusedTogetherWithout) {
    ASSERT_GE(gSize, 3);
    static QueryStageProgram program{};
    static MethodSpec* methods[1] = {nullptr};
    for (const bool postvars : {true, false})
        for (const bool byPosition : {false, true})
            for (const bool sync : {false, true}) {
                SCOPED_TRACE(std::string(postvars ? "post-valuation methods, " : "no methods, ") +
                             (byPosition ? "by position" : "by state") + (sync ? ", synchronous sends" : ", buffered sends"));
                const auto general = [&](QOVHandle*, GenFixture& g) {
                    if (postvars) g.ns.options.runFlags |= OSTREL_RUN_POSTVARS;
                };
                const auto captain = [&](CpnFixture& f) {
                    armPostvar(f, &program, methods);
                    if (postvars) f.ns.options.runFlags |= OSTREL_RUN_POSTVARS;
                };
                std::string mine, answer;
                EXPECT_EQ(runLoopSession(byPosition, sync, {{OSTREL_QK_STATS_PREPASS, 0.2}}, general, &mine, &answer, nullptr,
                                         nullptr, 0, nullptr, captain),
                          postvars ? QOV_OK : kStop)
                    << "rank " << gRank;
                const std::vector<std::string> texts = gatherTexts(mine);
                if (gRank != gSize - 1) continue;
                std::vector<std::vector<std::string>> lines;
                for (const std::string& x : texts) lines.push_back(linesOf(x));
                EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
                const int32_t ok = OSTREL_W_OK;
                const std::vector<int32_t> want =
                    postvars ? std::vector<int32_t>{0, ok, 0, ok, OSTREL_W_ROWS_JOURNAL, 0, 0, OSTREL_W_ROWS, 0, byPosition ? 0 : 3 * kV, 0}
                             : std::vector<int32_t>{0, ok, 0, ok, OSTREL_W_FAILED, 0};
                EXPECT_EQ(answerWords(answer), want);
            }
}

/*
** A statistics query grouping by A answered in batches of one
** sub-portfolio a Captain, by state and by position, with buffered and
** synchronous sends: the client gets the answer of the same query in one
** pass, but for the set and level numbers of its rows, which each batch
** makes afresh.
*/
TEST(CaptainQueryMpi, AStatisticsQueryInBatchesAnswersAsInOnePass) {
    ASSERT_GE(gSize, 3);
    for (const bool byPosition : {false, true})
        for (const bool sync : {false, true}) {
            SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + (sync ? ", synchronous sends" : ", buffered sends"));
            std::string plain, batched;
            const std::vector<cqloop::PosRequest> requests{{0, 0}};
            EXPECT_EQ(runLoopSession(byPosition, sync, requests, nullptr, nullptr, &plain), QOV_OK) << "rank " << gRank;
            EXPECT_EQ(runLoopSession(byPosition, sync, requests, [](QOVHandle*, GenFixture& g) { g.g.queryBatchSetting = -1; },
                                     nullptr, &batched),
                      QOV_OK)
                << "rank " << gRank;
            if (gRank != gSize - 1) continue;
            ASSERT_EQ(batched.size(), plain.size());
            ASSERT_FALSE(plain.empty());
            int32_t renumbered = 0;
            for (size_t at = 0; at + 4 <= plain.size(); at += 4) {
                int32_t a = 0, b = 0;
                memcpy(&a, plain.data() + at, 4);
                memcpy(&b, batched.data() + at, 4);
                if (a == b) continue;
                ++renumbered;
                EXPECT_TRUE(a >= 0 && a < 3 && b >= 0 && b < 3) << "word at byte " << at << ": " << a << " became " << b;
            }
            EXPECT_LE(renumbered, 12) << "no more than the set and level numbers of the six rows";
        }
}

/*
** The General's n-th allocation fails, for every n, in its query pool and
** in its node pool, in a by-position session of a values query and a
** density estimate: the client gets 8810 or 8807 where the failure hit,
** every rank ends every session (none waits for a transfer that never
** comes), and the first answer equal to the clean one ends the sweep.
*/
TEST(CaptainQueryMpi, EveryAllocationFailureOfTheGeneralEndsTheSessionInStep) {
    ASSERT_GE(gSize, 3);
    const bool general = gRank == gSize - 1;
    std::vector<cqloop::PosRequest> requests{{1, 0}, cqloop::densityRequests()[1]};
    std::string clean;
    ASSERT_EQ(runLoopSession(true, false, requests, nullptr, nullptr, &clean), QOV_OK);
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    for (const bool queryPool : {true, false}) {
        int32_t n = 1, done = 0, changed = 0;
        for (; n < 400 && done == 0; ++n) {
            SCOPED_TRACE(std::string(queryPool ? "query pool " : "node pool ") + std::to_string(n));
            std::string answer;
            const QovStatus st = runLoopSession(true, false, requests, [&](QOVHandle* h, GenFixture& g) {
                if (queryPool) qovh_pool_fail_named(h, L"GenQueryPool", n);
                else qovh_pool_fail_after(g.pool, n);
            }, nullptr, &answer);
            EXPECT_TRUE(st == QOV_OK || st == kStop || st == QOV_S_NOMEM) << "rank " << gRank << " " << std::hex << st;
            if (general) {
                done = answer == clean ? 1 : 0;
                if (done == 0) {
                    ++changed;
                    EXPECT_TRUE(answer.find(nomemWord, 24) != std::string::npos || answer.find(failedWord, 24) != std::string::npos ||
                                answer.size() < 28);
                }
            }
            MPI_Bcast(&done, 1, MPI_INT, gSize - 1, MPI_COMM_WORLD);
        }
        EXPECT_EQ(done, 1) << "the last allocation was reached";
        if (general) {
            EXPECT_GT(changed, 5) << "failures the client was told of";
        }
    }
}

TEST(CaptainQueryMpi, ByStateRanksGiveTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        MergeSession unused;
        std::string mine;
        EXPECT_EQ(runSession(false, sync, &unused, &mine), QOV_OK) << "rank " << gRank;
        expectGoldenTranscripts(mine, std::string(OSTREL_TEST_DATA "/cq_by_state_") + std::to_string(gSize - 1) + ".txt");
    }
}

/* A golden case of the grid of threads that the mpiexec runs meet too (ostrelcq_test.cpp's table). */
struct MpiGoldenCase {
    const char* file;
    int32_t captains;   /* the Captain count of the file: the run of the other rank count skips it */
    bool byPosition;
    std::function<QovStatus(GenFixture&, const std::vector<int32_t>&)> general;
    QovStatus expected = QOV_OK;                         /* every rank's status */
    std::function<void(CpnFixture&)> arm = nullptr;      /* each Captain before its step */
    std::function<QovStatus(CpnFixture&)> captain = nullptr;   /* null: the whole query step */
    bool extensions = false;                             /* the kernel finds the node's extensions */
    int32_t states2 = 0;                                 /* above 0: a second cube of this many states (gStates2) */
};

/* A sensitivity case's Captain: the node's pricing program for its positions (dated: with the date factor), then the whole query step. */
QovStatus sensCaptain(CpnFixture& f, bool dated) {
    SensPricing pricing(f, Exported_QOVHandle, f.ns.options.threadsPerNode, dated);
    EXPECT_EQ(pricing.status, QOV_OK) << "rank " << gRank;
    return CaptainQueries(&f.c);
}

/* A sensitivity case's General: its script, and the sets' sums against the test's own repricing. */
QovStatus sensGeneral(GenFixture& g, bool dated) {
    SensAnswer a;
    const QovStatus st = sensRunSession(g, &a, dated);
    EXPECT_EQ(checkSensAnswer(a, dated, kSensDate), "");
    return st;
}

/* The added-scenarios case: the Captain's option loop alone, as its unit test runs it. */
QovStatus scenarioOptionLoop(CpnFixture& f) {
    CpnQueryStep step{};
    step.c = &f.c;
    int32_t word = 99;
    return CpnCheckQueryOpts(&step, &word);
}

/*
** Kept results, option payloads, a level filter, the added scenarios of a
** STRESS query step, a batch by state, a by-position query without rows
** and a sensitivity query whose key no Captain holds, and one that runs on
** the node's own pricing program, with buffered and
** synchronous sends: on the rank count of each case's file, every rank's
** transfers equal the golden file the grid of threads gives and pair
** across the ranks, and every rank ends as the case expects.
*/
TEST(CaptainQueryMpi, TheOptionBatchAndNoRowsCasesGiveTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    static double sensState[3];
    std::vector<std::vector<int32_t>> progress;
    const MpiGoldenCase cases[] = {
        {"cq_kept_results", 3, false, [](GenFixture& g, const std::vector<int32_t>&) { return keptResultsSession(g); }},
        {"cq_options", 2, false, [](GenFixture& g, const std::vector<int32_t>&) { return optionsSession(g); }, kStop},
        {"cq_options_levels", 2, false, optionsLevelsSession},
        {"cq_options_beyond_mask", 2, false, [](GenFixture& g, const std::vector<int32_t>&) { return beyondMaskSession(g); }, QOV_OK,
         armShortLevelCount},
        {"cq_options_scenarios", 2, false,
         [&](GenFixture& g, const std::vector<int32_t>&) {
             progress.clear();
             const QovStatus st = scenariosSession(g, &progress, nullptr);
             EXPECT_EQ(progress, scenarioProgress());
             return st == QOV_OK ? kStop : st;
         },
         kStop, armScenarioCaptain, scenarioOptionLoop},
        {"cq_batch_by_state_2", 2, false, batchByStateSession},
        {"cq_by_position_no_rows", 3, true, [](GenFixture& g, const std::vector<int32_t>&) { return byPositionNoRowsSession(g); }},
        {"cq_sens_unknown_key_3", 3, true, [](GenFixture& g, const std::vector<int32_t>&) { return sensUnknownKeySession(g); },
         QOV_OK, [](CpnFixture& f) { armSensitivityBase(f, sensState); }},
        /* sensitivity queries that run, without and with the time slot, each Captain on two pricing threads (the grid of
           threads deals three) */
        {"cq_sens_3", 3, true, [](GenFixture& g, const std::vector<int32_t>&) { return sensGeneral(g, false); }, QOV_OK, nullptr,
         [](CpnFixture& f) { return sensCaptain(f, false); }, true},
        {"cq_sens_time_3", 3, true, [](GenFixture& g, const std::vector<int32_t>&) { return sensGeneral(g, true); }, QOV_OK,
         nullptr, [](CpnFixture& f) { return sensCaptain(f, true); }, true},
        /* two cubes of 10 and 7 states: by state a values query, by position values and statistics */
        {"cq_by_state_cubes_3", 3, false, cubeStatesByStateSession, QOV_OK, nullptr, nullptr, false, 7},
        {"cq_by_position_cubes_3", 3, true, [](GenFixture& g, const std::vector<int32_t>&) { return cubeStatesByPositionSession(g); },
         QOV_OK, nullptr, nullptr, false, 7},
    };
    for (const MpiGoldenCase& c : cases) {
        if (c.captains != gSize - 1) continue;
        for (const bool sync : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (sync ? ", synchronous sends" : ", buffered sends"));
            MergeSession unused;
            std::string mine;
            gStates2 = c.states2;
            EXPECT_EQ(runSession(c.byPosition, sync, &unused, &mine, false, false, c.general, c.arm, c.captain, c.extensions),
                      c.expected)
                << "rank " << gRank;
            gStates2 = 0;
            expectGoldenTranscripts(mine, std::string(OSTREL_TEST_DATA "/") + c.file + ".txt");
        }
    }
}

/*
** The column and scenario options (-18 with count 0, -17, -19 after it,
** -40 with two entries), with buffered and synchronous sends: every rank's
** transfers equal the golden file of its Captain count and pair across the
** ranks.
*/
TEST(CaptainQueryMpi, TheColumnAndScenarioOptionsGiveTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        MergeSession unused;
        std::string mine;
        EXPECT_EQ(runSession(false, sync, &unused, &mine, false, false,
                             [](GenFixture& g, const std::vector<int32_t>&) { return optionsColumnsSession(g); }),
                  QOV_OK)
            << "rank " << gRank;
        expectGoldenTranscripts(mine, std::string(OSTREL_TEST_DATA "/cq_options_columns_") + std::to_string(gSize - 1) + ".txt");
    }
}

/*
** A by-state statistics query with the piece limit 0, with buffered and
** synchronous sends: every row in one piece, and every rank's transfers
** equal the golden file of its Captain count and pair across the ranks.
*/
TEST(CaptainQueryMpi, TheDerivedPieceSizeGivesTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        MergeSession unused;
        std::string mine;
        EXPECT_EQ(runSession(false, sync, &unused, &mine, false, false, piecesSession,
                             [](CpnFixture& f) { f.ns.options.queryBlockSize = 0; }),
                  QOV_OK)
            << "rank " << gRank;
        expectGoldenTranscripts(mine, std::string(OSTREL_TEST_DATA "/cq_by_state_pieces_") + std::to_string(gSize - 1) + ".txt");
    }
}

/*
** A details query through the General's loop, with buffered and
** synchronous sends: every rank's transfers equal the golden file of its
** Captain count and pair across the ranks.
*/
TEST(CaptainQueryMpi, ADetailsQueryGivesTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        std::string mine;
        bool whole = true;
        EXPECT_EQ(runDetailsSession(sync, &mine, &whole), QOV_OK) << "rank " << gRank;
        EXPECT_TRUE(whole) << "the client's stream read whole";
        expectGoldenTranscripts(mine, std::string(OSTREL_TEST_DATA "/cq_details_") + std::to_string(gSize - 1) + ".txt");
    }
}

/*
** Three details sessions of three Captains (four ranks only: their golden
** files are of three), with buffered and synchronous sends: a window,
** then a request with CUR fixed and byte 20 set that the Captains answer
** with their last rows; a window with Captain 1 inactive; and CUR fixed to
** a value no Captain holds. Every rank's transfers equal the golden file
** of the grid of threads and pair.
*/
TEST(CaptainQueryMpi, ADetailsResendAnInactiveCaptainsDetailsAndAnUnknownKeyGiveTheGoldenTranscripts) {
    if (gSize != 4) GTEST_SKIP() << "three Captains only";
    const cqloop::DetailsCase first = cqloop::goldenDetailsCase(3);
    cqloop::DetailsCase resend{"CUR fixed, byte 20 set", 3, true, -1, false, 3, 5};
    resend.resend = true;
    cqloop::DetailsCase jpy{"CUR fixed to a value no Captain holds", 3, true, -1, false, 1, 5};
    jpy.fixed = "JPY";
    const struct {
        const char* file;
        std::vector<cqloop::DetailsCase> requests;
        int32_t inactive;   /* the Captain made inactive, -1 none */
        int32_t replies;    /* the client's ready replies after each request (none without rows) */
    } cases[] = {
        {"cq_details_resend_3", {first, resend}, -1, 6},
        {"cq_details_inactive_3", {first}, 1, 6},
        {"cq_details_unknown_key_3", {jpy}, -1, 0},
    };
    for (const auto& c : cases)
        for (const bool sync : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (sync ? ", synchronous sends" : ", buffered sends"));
            std::string mine;
            bool whole = true;
            const QovStatus st = runDetCubeSession(
                sync,
                [&](cqloop::LoopClient& client) {
                    for (const cqloop::DetailsCase& t : c.requests) {
                        cqloop::detailsRequest(client, t);
                        for (int32_t i = 0; i < c.replies; ++i) client.i32(1);
                    }
                    client.i32(0);
                },
                [&](CpnFixture& f, dettest::DetCube&) {
                    if (gRank == c.inactive) f.c.isActive = 0;
                },
                &mine, &whole);
            EXPECT_EQ(st, QOV_OK) << "rank " << gRank;
            EXPECT_TRUE(whole) << "the client's stream read whole";
            expectGoldenTranscripts(mine, std::string(OSTREL_TEST_DATA "/") + c.file + ".txt");
        }
}

/*
** The filter overlap check of three Captains (four ranks only: its golden
** file is of three), with buffered and synchronous sends: every rank's
** transfers equal the golden file of the grid of threads and pair.
*/
TEST(CaptainQueryMpi, TheFilterOverlapCheckOfThreeCaptainsGivesTheGoldenTranscripts) {
    if (gSize != 4) GTEST_SKIP() << "three Captains only";
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        std::string mine;
        bool whole = true;
        EXPECT_EQ(runOverlapSession(sync, &mine, &whole), QOV_OK) << "rank " << gRank;
        EXPECT_TRUE(whole) << "the client's stream read whole";
        expectGoldenTranscripts(mine, OSTREL_TEST_DATA "/cq_overlap_3.txt");
    }
}

/*
** A values query under a hierarchy of plain sums by position on three
** Captains (four ranks only: its golden file is of three), with buffered
** and synchronous sends: every rank's transfers equal the golden file of
** the grid of threads and pair.
*/
TEST(CaptainQueryMpi, AHierarchicalQueryByPositionOfThreeCaptainsGivesTheGoldenTranscripts) {
    if (gSize != 4) GTEST_SKIP() << "three Captains only";
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        std::string mine;
        EXPECT_EQ(runLoopSession(true, sync, {{1, 0}}, nullptr, &mine, nullptr,
                                 [](cqloop::LoopClient& client) { cqloop::clientHierarchy(client, {{1, {"_sum_", ""}}}); }),
                  QOV_OK)
            << "rank " << gRank;
        expectGoldenTranscripts(mine, OSTREL_TEST_DATA "/cq_hierarchy_pos_3.txt");
    }
}

/*
** The column information of two Captains (three ranks only: the column
** tests hold two cubes), with buffered and synchronous sends: every
** rank's transfers equal the golden file of the grid of threads and pair.
*/
TEST(CaptainQueryMpi, ColumnInformationOfTwoCaptainsGivesTheGoldenTranscripts) {
    if (gSize != 3) GTEST_SKIP() << "two Captains only";
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        std::string mine;
        bool whole = true;
        EXPECT_EQ(runColInfoSession(sync, &mine, &whole), QOV_OK) << "rank " << gRank;
        EXPECT_TRUE(whole) << "the client's stream read whole";
        expectGoldenTranscripts(mine, OSTREL_TEST_DATA "/cq_colinfo_2.txt");
    }
}

/*
** A post-variable statistics query by state, with buffered and synchronous
** sends: every rank's transfers equal the golden file of its Captain count
** (the grid of threads gives it) and pair across the ranks.
*/
TEST(CaptainQueryMpi, APostVariableQueryByStateGivesTheGoldenTranscripts) {
    ASSERT_GE(gSize, 3);
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        MergeSession unused;
        std::string mine;
        EXPECT_EQ(runSession(false, sync, &unused, &mine, true), QOV_OK) << "rank " << gRank;
        expectGoldenTranscripts(mine, std::string(OSTREL_TEST_DATA "/cq_postvar_") + std::to_string(gSize - 1) + ".txt");
    }
}

/*
** A post-variable values query by position over ranks that each hold a
** share of the positions, with buffered and synchronous sends: the
** pre-pass rows stay with their owners, the methods run over the merged
** sums, and the second pass's rows are the per-state sums of each level's
** positions, V1 2 x V0's + 1 in every state and its own base value; the
** transfers pair across the ranks and equal the golden file of the
** Captain count (the grid of threads gives it).
*/
TEST(CaptainQueryMpi, APostVariableQueryByPositionAnswersTheMergedSumsTheMethodsLeft) {
    ASSERT_GE(gSize, 3);
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        MergeSession m;
        std::string mine;
        EXPECT_EQ(runSession(true, sync, &m, &mine, true), QOV_OK) << "rank " << gRank;
        const std::vector<std::string> texts = gatherTexts(mine);
        if (gRank != gSize - 1) continue;
        ASSERT_EQ(m.values.rows.size(), 3u * kV);
        ASSERT_EQ(m.values.vectors.size(), 3u * kV);
        for (size_t r = 0; r < m.values.rows.size(); ++r) {
            SCOPED_TRACE(r);
            QueryHeader h{};
            memcpy(&h, m.values.rows[r].data(), sizeof h);
            double key = 0;
            memcpy(&key, m.values.keys[r].data(), 8);
            int32_t frequency = 0;
            std::vector<double> want = sumsOfA(key, 0, &frequency);
            const double base = sumsOfA(key, h.var, &frequency)[kStates];
            if (h.var == 1)
                for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] = 2 * want[static_cast<size_t>(s)] + 1;
            want[kStates] = base;
            EXPECT_EQ(m.values.vectors[r], want);
            EXPECT_EQ(h.frequency, frequency);
        }
        std::vector<std::vector<std::string>> lines;
        for (const std::string& x : texts) lines.push_back(linesOf(x));
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        const std::string golden = std::string(OSTREL_TEST_DATA "/cq_postvar_pos_") + std::to_string(gSize - 1) + ".txt";
        if (getenv("TAVREL_WRITE_GOLDEN") == nullptr) {
            EXPECT_EQ(cqrec::compareGolden(golden, cqrec::goldenText(texts)), "");
        }
    }
}

/*
** A values query by state on Captains with benchmarks, with buffered and
** synchronous sends: the Captains meet the General's benchmark step (its
** sums, the sets' keys and every Captain's turn) on every rank, and the
** transfers pair across the ranks.
*/
TEST(CaptainQueryMpi, AValuesQueryByStateEndsWithTheBenchmarkStepOnEveryRank) {
    ASSERT_GE(gSize, 3);
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous sends" : "buffered sends");
        MergeSession unused;
        std::string mine;
        EXPECT_EQ(runSession(false, sync, &unused, &mine, false, true), QOV_OK) << "rank " << gRank;
        const std::vector<std::string> texts = gatherTexts(mine);
        if (gRank != gSize - 1) continue;
        std::vector<std::vector<std::string>> lines;
        for (const std::string& x : texts) lines.push_back(linesOf(x));
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    }
}

/*
** Step 37 on the MPI grid: two delta-normal cubes whose parameters some
** Captains hold (each Captain its own values). To the General come the
** values of each cube's highest-ranked holder; by position every Captain
** ends with them and the General receives nothing.
*/
TEST(CaptainQueryMpi, DeltaNormalParametersComeFromTheHighestHolderOnEveryRank) {
    ASSERT_GE(gSize, 3);
    const int32_t N = gSize - 1;
    /* cube 0 (3 factors) held by Captain 0 and the last Captain, cube 1 (2 factors) by Captain 0 alone */
    const int32_t factors[2] = {3, 2};
    auto holds = [&](int32_t r, int32_t cube) { return cube == 0 ? r == 0 || r == N - 1 : r == 0; };
    auto value = [](int32_t r, int32_t cube, int32_t e) { return 1000.0 * r + 100.0 * cube + e; };
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition ? "by position" : "by state");
        qovt::Kernel k;
        QOVHandle* previous = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        GridFunctionSlots t{};
        ASSERT_EQ(qovh_grid_mpi_setup(k.h, &t), QOV_OK);
        gridstuff = &t;
        QOVPoolParams pp{};
        NodeState ns{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"Step37Mpi", nullptr);
        ns.ownRank = gRank;
        ns.generalRank = N;
        ns.captains = N;
        ns.isGeneral = gRank == N ? 1 : 0;
        ns.baseCaptain = N - 1;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.modeFlags = byPosition ? OSTREL_MODE_BY_POSITIONS : 0;
        ns.workers = createWorkerComm();
        ns.base.cubeCount = 2;
        ns.cubes = static_cast<CubeRecord*>(ostrelAlloc(&ns, 2 * sizeof(CubeRecord)));
        ASSERT_NE(ns.cubes, nullptr);
        for (int32_t i = 0; i < 2; ++i) {
            CubeRecord& cr = ns.cubes[i];
            cr.StateGenMethod = 10;
            cr.riskFactors = factors[i];
            if (gRank == N || !holds(gRank, i)) continue;
            const int32_t n = factors[i];
            DnParameters& p = cr.dn;
            p.factors = n;
            p.packed = n * (n + 1) / 2;
            p.matrix = static_cast<double*>(ostrelAlloc(&ns, static_cast<uint64_t>(p.packed) * 8));
            p.steps = static_cast<double*>(ostrelAlloc(&ns, static_cast<uint64_t>(n) * 8));
            p.multipliers = static_cast<double*>(ostrelAlloc(&ns, static_cast<uint64_t>(n) * 8));
            for (int64_t e = 0; e < p.packed; ++e) p.matrix[e] = value(gRank, i, static_cast<int32_t>(e));
            for (int32_t j = 0; j < n; ++j) {
                p.steps[j] = value(gRank, i, 50 + j);
                p.multipliers[j] = value(gRank, i, 70 + j);
            }
            p.timeScale = value(gRank, i, 99);
            p.held = 1;
        }
        QovStatus st = QOV_OK;
        if (gRank == N) {
            GeneralNode g{};
            g.node = &ns;
            st = GeneralReceiveParameters(&g);
        } else {
            CaptainNode c{};
            c.node = &ns;
            c.isActive = 1;
            st = CpnShareParameters(&c);
        }
        EXPECT_EQ(st, QOV_OK) << "rank " << gRank;
        /* who should hold what: the General the highest holder's values by state, every Captain by position */
        for (int32_t i = 0; i < 2; ++i) {
            const DnParameters& p = ns.cubes[i].dn;
            const int32_t from = i == 0 ? N - 1 : 0;
            const bool expectHeld = gRank == N ? !byPosition : byPosition || holds(gRank, i);
            ASSERT_EQ(p.held != 0, expectHeld) << "rank " << gRank << ", cube " << i;
            if (!expectHeld) continue;
            const int32_t source = gRank != N && holds(gRank, i) ? gRank : from;
            for (int64_t e = 0; e < p.packed; ++e) EXPECT_EQ(p.matrix[e], value(source, i, static_cast<int32_t>(e)));
            for (int32_t j = 0; j < factors[i]; ++j) {
                EXPECT_EQ(p.steps[j], value(source, i, 50 + j));
                EXPECT_EQ(p.multipliers[j], value(source, i, 70 + j));
            }
            EXPECT_EQ(p.timeScale, value(source, i, 99));
        }
        gridstuff = nullptr;
        MPI_Barrier(MPI_COMM_WORLD);
        ns.base.pool->destroy(ns.base.pool);
        qovh_grid_mpi_teardown(&t);
        Exported_QOVHandle = previous;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    MPI_Comm_size(MPI_COMM_WORLD, &gSize);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = gSize >= 3 ? RUN_ALL_TESTS() : 1;
    int worst = 0;
    MPI_Allreduce(&rc, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return worst;
}
