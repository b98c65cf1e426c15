/*
** Benchmarks of the grid node: the one-process hand-over round trip of the
** node's message layer beside the launcher table's own (8 bytes and 1 MiB),
** one empty PRICE run end to end in one process and under mpiexec with
** 2 and 4 ranks, and a stream of position rows in one process and on 4
** ranks: rows per second, and the messages the grid's layer sends per row
** (counted from the nodes' protocol trace of one more run, outside the
** timed runs, so that counting costs the stream nothing).
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "grid/node/emptyprice.h"
#include "grid/node/ostrel.h"
#include "gridhost.h"
#include "testgrid/mpi_run.h"
#include "qov/hostapi.h"
#include "qovext.h"

extern "C" void** gridsetup(void* table);

namespace {

int32_t gBytes = 0;       /* message size */
int32_t gOps = 0;         /* round trips per run */
bool gThroughLayer = true;
double gSeconds = 0;      /* the General's time for gOps round trips */

int32_t benchGeneral(void*, int32_t) {
    GridFunctionSlots* t = ostrelTable();
    std::vector<char> buf(static_cast<size_t>(gBytes), 1);
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < gOps; ++i) {
        if (gThroughLayer) {
            ostrel_MPI_Send(buf.data(), gBytes, t->typeByte, 0, 0, t->commWorld);
            ostrel_MPI_Recv(buf.data(), gBytes, t->typeByte, 0, 0, t->commWorld, nullptr);
        } else {
            t->send(buf.data(), gBytes, t->typeByte, 0, 0, t->commWorld);
            t->recv(buf.data(), gBytes, t->typeByte, 0, 0, t->commWorld, nullptr);
        }
    }
    gSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 0;
}

int32_t benchCaptain(void*, int32_t) {
    GridFunctionSlots* t = ostrelTable();
    std::vector<char> buf(static_cast<size_t>(gBytes), 2);
    for (int32_t i = 0; i < gOps; ++i) {
        if (gThroughLayer) {
            ostrel_MPI_Recv(buf.data(), gBytes, t->typeByte, 1, 0, t->commWorld, nullptr);
            ostrel_MPI_Send(buf.data(), gBytes, t->typeByte, 1, 0, t->commWorld);
        } else {
            t->recv(buf.data(), gBytes, t->typeByte, 1, 0, t->commWorld, nullptr);
            t->send(buf.data(), gBytes, t->typeByte, 1, 0, t->commWorld);
        }
    }
    return 0;
}

/* A fresh directory for the nodes' protocol traces, removed with its files. */
struct TraceDir {
    std::string path;
    TraceDir() {
        char tmpl[] = "/tmp/ostrel-bench-trace-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path = tmpl;
    }
    ~TraceDir() {
        if (path.empty()) return;
        for (int r = 0; r < 8; ++r) unlink((path + "/trace_" + std::to_string(r) + ".txt").c_str());
        rmdir(path.c_str());
    }
};

/* The messages of the position step in the traces of `nodes` ranks: sends of every rank, broadcasts once (at their root). */
struct StreamMessages {
    double sends = 0, bcasts = 0;
};
StreamMessages streamMessages(const std::string& dir, int32_t nodes) {
    StreamMessages m;
    for (int32_t r = 0; r < nodes; ++r)
        for (const ostrelt::TraceItem& i : ostrelt::readTrace(dir + "/trace_" + std::to_string(r) + ".txt")) {
            if (i.step != 12) continue;
            if (i.op == "send") m.sends += 1;
            else if (i.op == "bcast" && i.peer == r) m.bcasts += 1;
        }
    return m;
}

/* Messages per row of the stream, as benchmark counters. */
void messageCounters(benchmark::State& state, const StreamMessages& m, int32_t rows) {
    state.counters["msgs_per_row"] = (m.sends + m.bcasts) / rows;
    state.counters["sends_per_row"] = m.sends / rows;
    state.counters["bcasts_per_row"] = m.bcasts / rows;
}

/* Round trips of one message size; state.range(1): 1 through the node's layer, 0 the bare table. */
void BM_HandOverRoundTrip(benchmark::State& state) {
    QovhKernelConfig cfg{};
    QOVHandle* h = qovh_kernel_create(&cfg);
    Exported_QOVHandle = h;
    gBytes = static_cast<int32_t>(state.range(0));
    gThroughLayer = state.range(1) != 0;
    gOps = gBytes > 4096 ? 200 : 2000;
    QovgGridEntries e{gridsetup, benchGeneral, benchCaptain};
    for (auto _ : state) {
        QovgLocalRun* run = nullptr;
        if (qovg_local_start(h, &e, nullptr, nullptr, nullptr, nullptr, nullptr, &run) != QOV_OK) {
            state.SkipWithError("the one-process run cannot start");
            break;
        }
        int32_t g = -1, c = -1;
        qovg_local_wait(run, 60000, &g, &c);
        qovg_local_destroy(run);
        state.SetIterationTime(gSeconds);
    }
    state.SetItemsProcessed(state.iterations() * gOps);
    state.SetBytesProcessed(state.iterations() * gOps * 2LL * gBytes);
    state.counters["us_per_round_trip"] =
        benchmark::Counter(static_cast<double>(state.iterations() * gOps),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
    gridstuff = nullptr;
    Exported_QOVHandle = nullptr;
    qovh_kernel_destroy(h);
}
BENCHMARK(BM_HandOverRoundTrip)->Args({8, 1})->Args({8, 0})->Args({1 << 20, 1})->Args({1 << 20, 0})->UseManualTime()->Unit(benchmark::kMicrosecond);

/*
** One run of variant v in one process, from the channel's start to both
** mains' end: "" when the client's script went through, else what failed.
** ended gets whether both mains ended well.
*/
const char* soloRun(QOVHandle* h, const ostrelt::EmptyPriceVariant& v, bool* ended) {
    *ended = false;
    ExtensionRec* rec = h->qovExtensionLoad(h, L"qovempiclient", 13, nullptr, nullptr);
    QovEmpiClientExt* ext = reinterpret_cast<QovEmpiClientExt*>(rec);
    QovGridChannel* ch = ext != nullptr ? ext->create(ext) : nullptr;
    if (ch == nullptr || ch->startExtension(ch, L"ostrel", 6, 1) != QOV_OK) return "ostrel cannot be started";
    ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, 60000);
    ostrelt::ScriptedClient client(ch);
    ostrelt::runEmptyPrice(client, 1, false, v);
    ch->shutdown(ch);
    int32_t g = -1, c = -1;
    qovg_channel_results(ch, &g, &c);
    *ended = g == 0 && c == 0;
    ch->destroy(ch);
    h->qovExtensionRelease(h, rec);
    return client.ok() ? "" : "the client's script did not go through";
}

/* One empty PRICE run in one process, from the channel's start to both mains' end. */
void BM_EmptyPriceOneProcess(benchmark::State& state) {
    QovhKernelConfig cfg{};
    cfg.extensionPath = OSTREL_BENCH_EXTDIR;
    QOVHandle* h = qovh_kernel_create(&cfg);
    for (auto _ : state) {
        bool ended = false;
        const char* failed = soloRun(h, ostrelt::EmptyPriceVariant{}, &ended);
        if (*failed != 0 || !ended) {
            state.SkipWithError(*failed != 0 ? failed : "the run failed");
            break;
        }
    }
    qovh_kernel_destroy(h);
}
BENCHMARK(BM_EmptyPriceOneProcess)->Unit(benchmark::kMillisecond);

/*
** Step 12 streaming 100,000 position rows of 256 bytes in one process, by
** state (range 0 = 0) and by position (1): the whole run, the General reading
** every row from the client and the Captain receiving it and handing it to
** its pricing thread, which prices it by the program of the run's
** environment (its instrument type has no method: the values are 0).
*/
void BM_PositionStreamOneProcess(benchmark::State& state) {
    constexpr int32_t kRows = 100000;
    QovhKernelConfig cfg{};
    cfg.extensionPath = OSTREL_BENCH_EXTDIR;
    QOVHandle* h = qovh_kernel_create(&cfg);
    ostrelt::EmptyPriceVariant v;
    v.modeFlags = state.range(0) != 0 ? OSTREL_MODE_BY_POSITIONS : 0;
    v.largestRow = 256;
    v.positionWords.assign(kRows, 256);
    v.positionWords.push_back(0);
    v.positionWords.push_back(0);
    /* one traced run first (the Captain is rank 0, the General rank 1), then the timed runs untraced */
    StreamMessages counted;
    {
        TraceDir trace;
        bool ended = false;
        qovh_set_text(h, "OSENV.OSTREL_PROTOCOL_TRACE", trace.path.c_str());
        const char* failed = soloRun(h, v, &ended);
        qovh_set_text(h, "OSENV.OSTREL_PROTOCOL_TRACE", "");
        if (*failed != 0 || !ended) {
            state.SkipWithError(*failed != 0 ? failed : "the traced run failed");
            qovh_kernel_destroy(h);
            return;
        }
        counted = streamMessages(trace.path, 2);
    }
    for (auto _ : state) {
        bool ended = false;
        const char* failed = soloRun(h, v, &ended);
        if (*failed != 0) {
            state.SkipWithError(failed);
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetBytesProcessed(state.iterations() * kRows * 256LL);
    messageCounters(state, counted, kRows);
    qovh_kernel_destroy(h);
}
BENCHMARK(BM_PositionStreamOneProcess)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

/*
** Step 12 streaming 100,000 position rows of 256 bytes on 4 ranks (three
** Captains), by state (range 0 = 0, down the chain) and by position (1):
** the whole job from the launch to mpiexec's end, each row priced by the
** environment's program on its Captains (no method for its type: 0).
*/
void BM_PositionStreamMpi(benchmark::State& state) {
    constexpr int32_t kRows = 100000;
    if (access(OSTREL_BENCH_MPIEXEC, X_OK) != 0) {
        state.SkipWithError("no mpiexec");
        return;
    }
    QovhKernelConfig cfg{};
    cfg.extensionPath = OSTREL_BENCH_EXTDIR;
    QOVHandle* h = qovh_kernel_create(&cfg);
    ostrelt::EmptyPriceVariant v;
    v.modeFlags = state.range(0) != 0 ? OSTREL_MODE_BY_POSITIONS : 0;
    v.largestRow = 256;
    v.positionWords.assign(kRows, 256);
    v.positionWords.push_back(0);
    v.positionWords.push_back(0);
    /* one job of the stream; with a trace directory every rank traces its transfers there */
    auto job = [&](const std::string& traceDir) -> bool {
        qovgt::MpiRunSpec spec;
        spec.extension = "ostrel";
        spec.launcher = OSTREL_BENCH_NODE;
        spec.mpiexec = OSTREL_BENCH_MPIEXEC;
        spec.jobId = "bench";
        spec.captains = 3;
        spec.env = {"QUVIREL_EXTPATH=" OSTREL_BENCH_EXTDIR};
        if (!traceDir.empty()) spec.env.push_back("OSTREL_PROTOCOL_TRACE=" + traceDir);
        qovgt::MpiRun run;
        if (run.start(h, spec) != QOV_OK) return false;
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::runEmptyPrice(client, 3, true, v);
        int32_t code = -1;
        run.finish(120000, &code);
        return client.ok() && code == 0;
    };
    StreamMessages counted;
    {
        TraceDir trace;
        if (!job(trace.path)) {
            state.SkipWithError("the traced job failed");
            qovh_kernel_destroy(h);
            return;
        }
        counted = streamMessages(trace.path, 4);
    }
    for (auto _ : state) {
        if (!job("")) {
            state.SkipWithError("the run failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetBytesProcessed(state.iterations() * kRows * 256LL);
    messageCounters(state, counted, kRows);
    qovh_kernel_destroy(h);
}
BENCHMARK(BM_PositionStreamMpi)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

/* One empty PRICE run under mpiexec, from the launch to mpiexec's end. */
void BM_EmptyPriceMpi(benchmark::State& state) {
    const int32_t ranks = static_cast<int32_t>(state.range(0));
    if (access(OSTREL_BENCH_MPIEXEC, X_OK) != 0) {
        state.SkipWithError("no mpiexec");
        return;
    }
    QovhKernelConfig cfg{};
    cfg.extensionPath = OSTREL_BENCH_EXTDIR;
    QOVHandle* h = qovh_kernel_create(&cfg);
    for (auto _ : state) {
        qovgt::MpiRunSpec spec;
        spec.extension = "ostrel";
        spec.launcher = OSTREL_BENCH_NODE;
        spec.mpiexec = OSTREL_BENCH_MPIEXEC;
        spec.jobId = "bench";
        spec.captains = ranks - 1;
        spec.env = {"QUVIREL_EXTPATH=" OSTREL_BENCH_EXTDIR};
        qovgt::MpiRun run;
        if (run.start(h, spec) != QOV_OK) {
            state.SkipWithError("the job cannot start");
            break;
        }
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::runEmptyPrice(client, ranks - 1, true);
        int32_t code = -1;
        run.finish(60000, &code);
        if (!client.ok() || code != 0) state.SkipWithError("the run failed");
    }
    qovh_kernel_destroy(h);
}
BENCHMARK(BM_EmptyPriceMpi)->Arg(2)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
