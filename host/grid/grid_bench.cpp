/*
** Benchmarks of the one-process grid back end: round-trip latency of a
** send and its answer, and broadcast bandwidth from the General, for
** 8-byte and 1-MiB messages. Each iteration is one run of many operations
** timed on the General's thread.
*/
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "gridhost.h"
#include "qov/hostapi.h"

namespace {

GridFunctionSlots* gTable = nullptr;
int32_t gBytes = 0;         /* message size */
int32_t gOps = 0;           /* operations per run */
bool    gRoundTrip = true;  /* round trips, else broadcasts */
double  gSeconds = 0;       /* the General's time for gOps operations */

void** benchSetup(void* t) {
    gTable = static_cast<GridFunctionSlots*>(t);
    return reinterpret_cast<void**>(&gTable);
}

int32_t benchGeneral(void*, int32_t) {
    GridFunctionSlots* t = gTable;
    std::vector<char> buf(static_cast<size_t>(gBytes), 1);
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < gOps; ++i) {
        if (gRoundTrip) {
            t->send(buf.data(), gBytes, t->typeByte, 0, 0, t->commWorld);
            t->recv(buf.data(), gBytes, t->typeByte, 0, 0, t->commWorld, nullptr);
        } else {
            t->bcast(buf.data(), gBytes, t->typeByte, 1, t->commWorld);
        }
    }
    /* the last broadcast has been taken once its hand-over returned */
    gSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 0;
}

int32_t benchCaptain(void*, int32_t) {
    GridFunctionSlots* t = gTable;
    std::vector<char> buf(static_cast<size_t>(gBytes), 0);
    for (int32_t i = 0; i < gOps; ++i) {
        if (gRoundTrip) {
            t->recv(buf.data(), gBytes, t->typeByte, 1, 0, t->commWorld, nullptr);
            t->send(buf.data(), gBytes, t->typeByte, 1, 0, t->commWorld);
        } else {
            t->bcast(buf.data(), gBytes, t->typeByte, 1, t->commWorld);
        }
    }
    return 0;
}

QOVHandle* kernel() {
    static QOVHandle* h = [] {
        QovhKernelConfig c{};
        c.noCatalogue = 1;
        return qovh_kernel_create(&c);
    }();
    return h;
}

void runGrid(benchmark::State& state, bool roundTrip) {
    gBytes = static_cast<int32_t>(state.range(0));
    gOps = gBytes <= 4096 ? 2000 : 50;
    gRoundTrip = roundTrip;
    QovgGridEntries e{benchSetup, benchGeneral, benchCaptain};
    double total = 0;
    int64_t ops = 0;
    for (auto _ : state) {
        QovgLocalRun* run = nullptr;
        if (qovg_local_start(kernel(), &e, nullptr, nullptr, nullptr, nullptr, nullptr, &run) != QOV_OK) {
            state.SkipWithError("the one-process grid did not start");
            return;
        }
        int32_t g = 1, c = 1;
        if (qovg_local_wait(run, 60000, &g, &c) != QOV_OK || g != 0 || c != 0) {
            state.SkipWithError("the one-process grid did not finish");
            return;
        }
        qovg_local_destroy(run);
        state.SetIterationTime(gSeconds);
        total += gSeconds;
        ops += gOps;
    }
    state.SetBytesProcessed(ops * gBytes * (roundTrip ? 2 : 1));
    state.counters[roundTrip ? "round_trip_us" : "bcast_us"] = ops > 0 ? total / static_cast<double>(ops) * 1e6 : 0;
}

void BM_LocalRoundTrip(benchmark::State& state) { runGrid(state, true); }
void BM_LocalBroadcast(benchmark::State& state) { runGrid(state, false); }

}  // namespace

BENCHMARK(BM_LocalRoundTrip)->Arg(8)->Arg(1 << 20)->UseManualTime();
BENCHMARK(BM_LocalBroadcast)->Arg(8)->Arg(1 << 20)->UseManualTime();

BENCHMARK_MAIN();
