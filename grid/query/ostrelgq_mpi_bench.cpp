/*
** Benchmark of the General's query service under mpiexec: the kind-1
** query of 1,000 sets over 10,000 market states of ostrelgq_bench, on a cube
** by state and on one by position, with the General on the last rank running its query loop over the MPI grid table
** and three Captain ranks (0 to 2) sending the same bytes as the scripted
** Captains there, both beside a plain exchange in which the same Captains send
** the same chunk blocks and the General copies them into rows and the rows
** out once each. Run with four ranks, for example
**   mpiexec -n 4 ostrelgq_mpi_bench
** Each Captain rank replays the General's transfers of a first run of the
** session against the scripted grid: it joins every broadcast and vote,
** takes every send addressed to it and answers every receive from it. Before
** timing, the General's answer to the client over MPI is checked to equal
** that of the scripted run byte for byte. Iteration counts are fixed so that
** every rank runs the same loops; the General reports.
*/
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "benchpair.h"
#include "grid/query/ostrelgq_bench.h"
#include "mpigrid.h"

namespace {

using namespace gqbench;

int gRank = 0;
GridFunctionSlots gMpi{};  /* the MPI back end's table */

/* ------------------------------------------------------------ Recording */

/* One layout of the cube: the session's script and whether the General's cube is by position. */
struct Layout {
    void (*script)(gqt::ScriptedGrid&);
    bool positions;
};
constexpr Layout kByState{script, false};
constexpr Layout kByPosition{scriptByPosition, true};

/* One transfer of the General in the scripted run, as a Captain takes part in it. */
struct Step {
    enum Kind : int32_t { kSend, kRecv, kBcast, kVote } kind;
    int32_t peer;         /* send: destination; receive: source; broadcast: root */
    int32_t count;
    int32_t tag;
    QovGridHandle type;
    QovGridHandle op;     /* votes: the reduction */
    QovGridHandle comm;
};

/* Markers of the reductions in the scripted table, turned back into the back end's on replay. */
constexpr QovGridHandle kOpSum = 0x31, kOpMax = 0x32, kOpMin = 0x33;

std::vector<Step> gSteps;
GridFunctionSlots gScripted{};  /* the scripted grid's own functions */

QovStatus recSend(const void* buf, int32_t n, QovGridHandle type, int32_t dest, int32_t tag, QovGridHandle comm) {
    gSteps.push_back({Step::kSend, dest, n, tag, type, 0, comm});
    return gScripted.send(buf, n, type, dest, tag, comm);
}
QovStatus recRecv(void* buf, int32_t n, QovGridHandle type, int32_t source, int32_t tag, QovGridHandle comm,
                  QovGridRecvStatus* status) {
    gSteps.push_back({Step::kRecv, source, n, tag, type, 0, comm});
    return gScripted.recv(buf, n, type, source, tag, comm, status);
}
QovStatus recBcast(void* buf, int32_t n, QovGridHandle type, int32_t root, QovGridHandle comm) {
    gSteps.push_back({Step::kBcast, root, n, 0, type, 0, comm});
    return gScripted.bcast(buf, n, type, root, comm);
}
QovStatus recAllreduce(const void* s, void* r, int32_t n, QovGridHandle type, QovGridHandle op, QovGridHandle comm) {
    gSteps.push_back({Step::kVote, -1, n, 0, type, op, comm});
    return gScripted.allreduce(s, r, n, type, op, comm);
}

/*
** One scripted run of the session in layout l: the General's transfers into gSteps,
** what Captain rank `mine` sends into *sends (when not null), and the
** client's answer into *answer. False when the run failed.
*/
bool recordSession(const Layout& l, int32_t mine, std::deque<std::string>* sends, std::string* answer) {
    BenchGeneral gen;
    if (l.positions) byPosition(&gen);
    gqt::ScriptedGrid s(kCaptains);
    s.logBytes = false;
    l.script(s);
    if (sends != nullptr) *sends = s.fromCaptain[static_cast<size_t>(mine)];
    s.t.opSum = kOpSum;
    s.t.opMax = kOpMax;
    s.t.opMin = kOpMin;
    gScripted = s.t;
    s.t.send = recSend;
    s.t.recv = recRecv;
    s.t.bcast = recBcast;
    s.t.allreduce = recAllreduce;
    gSteps.clear();
    const bool ok = GeneralQueries(&gen.g) == QOV_OK && s.scriptUsed() && s.failures == 0;
    if (answer != nullptr) *answer = std::move(s.clientOut);
    return ok;
}

/* ------------------------------------------------------------ Replay */

QovGridHandle realType(QovGridHandle h) {
    switch (h) {
    case gridtest::kByte: return gMpi.typeByte;
    case gridtest::kInt32: return gMpi.typeInt32;
    case gridtest::kInt64: return gMpi.typeInt64;
    case gridtest::kChar: return gMpi.typeChar;
    case gridtest::kDouble: return gMpi.typeDouble;
    default: return gMpi.typeUint64;
    }
}
int64_t sizeOf(QovGridHandle h) {
    return h == gridtest::kByte || h == gridtest::kChar ? 1 : h == gridtest::kInt32 ? 4 : 8;
}
QovGridHandle realOp(QovGridHandle h) { return h == kOpMax ? gMpi.opMax : h == kOpMin ? gMpi.opMin : gMpi.opSum; }

/* A Captain's part of a vote: the value that leaves the General's own unchanged. */
void neutral(const Step& s, std::vector<char>* buf) {
    buf->assign(static_cast<size_t>(s.count * sizeOf(s.type)), 0);
    for (int32_t i = 0; i < s.count; ++i) {
        if (s.type == gridtest::kInt32) {
            const int32_t v = s.op == kOpMax ? std::numeric_limits<int32_t>::min()
                              : s.op == kOpMin ? std::numeric_limits<int32_t>::max() : 0;
            memcpy(buf->data() + 4 * i, &v, 4);
        } else if (s.type == gridtest::kDouble) {
            const double v = s.op == kOpMax ? -HUGE_VAL : s.op == kOpMin ? HUGE_VAL : 0.0;
            memcpy(buf->data() + 8 * i, &v, 8);
        }
    }
}

/* This Captain rank's side of the recorded session over MPI; false on a failed transfer or a script out of step. */
bool replayCaptain(const std::vector<Step>& steps, const std::deque<std::string>& sends) {
    const GridFunctionSlots& t = gMpi;
    const int32_t G = t.generalRank;
    std::vector<char> scratch, vote;
    size_t next = 0;
    QovStatus st = QOV_OK;
    for (const Step& s : steps) {
        if (st != QOV_OK) return false;
        const size_t bytes = static_cast<size_t>(s.count * sizeOf(s.type));
        if (scratch.size() < bytes) scratch.resize(bytes);
        switch (s.kind) {
        case Step::kBcast: st = t.bcast(scratch.data(), s.count, realType(s.type), s.peer, t.commWorld); break;
        case Step::kVote:
            neutral(s, &vote);
            st = t.allreduce(vote.data(), scratch.data(), s.count, realType(s.type), realOp(s.op), t.commWorld);
            break;
        case Step::kSend:
            if (s.peer == gRank) st = t.recv(scratch.data(), s.count, realType(s.type), G, s.tag, t.commWorld, nullptr);
            break;
        case Step::kRecv:
            if (s.peer != gRank) break;
            if (next >= sends.size() || sends[next].size() != bytes) return false;
            st = t.send(sends[next].data(), s.count, realType(s.type), G, s.tag, t.commWorld);
            ++next;
            break;
        }
    }
    return st == QOV_OK && next == sends.size();
}

/* ------------------------------------------------------------ The General's client */

struct Client {
    std::string in;
    size_t at = 0;
    std::string out;
};
Client* gClient = nullptr;

QovStatus clientRead(QovGridChannel*, void* buf, int64_t bytes, const uint32_t*, GridFunctionSlots*) {
    if (gClient->at + static_cast<size_t>(bytes) > gClient->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gClient->in.data() + gClient->at, static_cast<size_t>(bytes));
    gClient->at += static_cast<size_t>(bytes);
    return QOV_OK;
}
QovStatus clientWrite(QovGridChannel*, const void* buf, int64_t bytes) {
    gClient->out.append(static_cast<const char*>(buf), static_cast<size_t>(bytes));
    return QOV_OK;
}
QovStatus clientEndSet(QovGridChannel*) { return QOV_OK; }

/* The client's side of the session: the script's client bytes. */
std::string clientScript(const Layout& l) {
    gqt::ScriptedGrid s(kCaptains);
    l.script(s);
    return s.clientIn;
}

/* The General's query loop over MPI with the scripted client; its status, the answer in c->out. */
QovStatus runGeneral(BenchGeneral* gen, Client* c) {
    GridFunctionSlots t = gMpi;
    t.clientRead = clientRead;
    t.clientWrite = clientWrite;
    t.clientWrite2 = clientWrite;
    t.clientEndSet = clientEndSet;
    gClient = c;
    gridstuff = &t;
    const QovStatus st = GeneralQueries(&gen->g);
    gridstuff = nullptr;
    gClient = nullptr;
    return st;
}

/* What each rank holds for the timed runs. */
struct Prepared {
    bool ready = false;
    std::vector<Step> steps;        /* the General's transfers in the scripted run */
    std::deque<std::string> sends;  /* a Captain's sends in order */
    std::string answer;             /* the General: the scripted run's answer */
};
Prepared gPrep[2];  /* by state, by position */

/* True on every rank when every rank's flag is true. */
bool allTrue(bool mine) {
    int v = mine ? 1 : 0, all = 0;
    MPI_Allreduce(&v, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return all == 1;
}

/* The recorded session of layout l on every rank, and one untimed MPI run whose answer must equal the scripted one. */
bool prepare(const Layout& l, Prepared* p) {
    if (p->ready) return true;
    const bool general = gRank == gMpi.generalRank;
    bool ok = recordSession(l, gRank, general ? nullptr : &p->sends, general ? &p->answer : nullptr);
    p->steps = std::move(gSteps);
    gSteps.clear();
    if (!allTrue(ok)) return false;
    if (general) {
        BenchGeneral gen;
        if (l.positions) byPosition(&gen);
        Client c;
        c.in = clientScript(l);
        ok = runGeneral(&gen, &c) == QOV_OK && c.out == p->answer;
    } else {
        ok = replayCaptain(p->steps, p->sends);
    }
    p->ready = allTrue(ok);
    return p->ready;
}

/* The timed sessions of layout l: the General's loop over MPI on the General's rank, the replayed Captains on the others. */
void timeQuery(benchmark::State& state, const Layout& l, Prepared* p) {
    const bool general = gRank == gMpi.generalRank;
    if (!prepare(l, p)) {
        state.SkipWithError("the MPI run did not give the scripted run's answer");
        return;
    }
    const std::string in = general ? clientScript(l) : std::string();
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<BenchGeneral> gen;
        auto c = std::make_unique<Client>();
        if (general) {
            gen = std::make_unique<BenchGeneral>();
            if (l.positions) byPosition(gen.get());
            c->in = in;
            c->out.reserve(static_cast<size_t>(kBytes) + (1u << 20));
        }
        MPI_Barrier(MPI_COMM_WORLD);
        state.ResumeTiming();
        ok = ok && (general ? runGeneral(gen.get(), c.get()) == QOV_OK : replayCaptain(p->steps, p->sends));
        state.PauseTiming();
        gen.reset();
        c.reset();
        state.ResumeTiming();
    }
    if (!allTrue(ok)) state.SkipWithError("a run failed");
    state.SetBytesProcessed(state.iterations() * kBytes);
    state.SetItemsProcessed(state.iterations() * kBytes);
}

void BM_MpiValueQueryReceiveAndDistribute(benchmark::State& state) { timeQuery(state, kByState, &gPrep[0]); }
BENCHMARK(BM_MpiValueQueryReceiveAndDistribute)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same sets on a cube by position: every Captain's merged rows of all the states in its turn. */
void BM_MpiByPositionValueQueryReceiveAndDistribute(benchmark::State& state) { timeQuery(state, kByPosition, &gPrep[1]); }
BENCHMARK(BM_MpiByPositionValueQueryReceiveAndDistribute)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

/*
** The same chunk blocks sent by the same Captains over MPI; the General
** receives each into a block, copies every set's part into its row and the
** rows out once.
*/
void BM_MpiPlainReceiveAndCopyOut(benchmark::State& state) {
    const GridFunctionSlots& t = gMpi;
    const int32_t G = t.generalRank;
    const bool general = gRank == G;
    const int32_t base = kCaptains - 1;
    const size_t row = static_cast<size_t>(kStates) + 1;
    std::vector<double> block(static_cast<size_t>(kChunk) * (kStatesPer[0] + 1), 1.25);
    std::vector<double> rows, out;
    if (general) {
        rows.resize(static_cast<size_t>(kSets) * row);
        out.resize(rows.size());
    }
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        MPI_Barrier(MPI_COMM_WORLD);
        state.ResumeTiming();
        for (int32_t at = 0; at < kSets; at += kChunk) {
            for (int32_t c = 0, first = 0; c < kCaptains; first += kStatesPer[c], ++c) {
                const int32_t stride = kStatesPer[c] + (c == base ? 1 : 0);
                const int32_t n = kChunk * stride;
                if (gRank == c) {
                    ok = ok && t.send(block.data(), n, t.typeDouble, G, 0, t.commWorld) == QOV_OK;
                } else if (general) {
                    ok = ok && t.recv(block.data(), n, t.typeDouble, c, 0, t.commWorld, nullptr) == QOV_OK;
                    for (int32_t i = 0; i < kChunk; ++i)
                        memcpy(rows.data() + static_cast<size_t>(at + i) * row + static_cast<size_t>(first),
                               block.data() + static_cast<size_t>(i) * stride, static_cast<size_t>(stride) * 8);
                }
            }
        }
        if (general) memcpy(out.data(), rows.data(), rows.size() * 8);
        benchmark::DoNotOptimize(out.data());
    }
    if (!allTrue(ok)) state.SkipWithError("a transfer failed");
    state.SetBytesProcessed(state.iterations() * kBytes);
    state.SetItemsProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_MpiPlainReceiveAndCopyOut)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Discards the results of the ranks that do not report. */
class Silent : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    int provided = 0, size = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    qovt::Kernel k;
    if (size != kCaptains + 1 || qovh_grid_mpi_setup(k.h, &gMpi) != QOV_OK) {
        if (gRank == 0) fprintf(stderr, "ostrelgq_mpi_bench runs on %d ranks (mpiexec -n %d)\n", kCaptains + 1, kCaptains + 1);
        MPI_Finalize();
        return 1;
    }
    int rc = 0;
    if (gRank == gMpi.generalRank) {
        rc = qovt::benchPairsMain(argc, argv, {{"BM_MpiValueQueryReceiveAndDistribute/iterations:5/real_time",
                                                "BM_MpiPlainReceiveAndCopyOut/iterations:5/real_time"},
                                               {"BM_MpiByPositionValueQueryReceiveAndDistribute/iterations:5/real_time",
                                                "BM_MpiPlainReceiveAndCopyOut/iterations:5/real_time"}});
    } else {
        benchmark::Initialize(&argc, argv);
        Silent quiet;
        benchmark::RunSpecifiedBenchmarks(&quiet);
        benchmark::Shutdown();
    }
    for (Prepared& p : gPrep) p = Prepared{};
    qovh_grid_mpi_teardown(&gMpi);
    MPI_Finalize();
    return rc;
}
