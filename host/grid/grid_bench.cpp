/*
** Benchmarks of the one-process grid back end: round-trip latency of a
** send and its answer, and broadcast bandwidth from the General, for
** 8-byte and 1-MiB messages. Each iteration is one run of many operations
** timed on the General's thread. The round trip runs beside a futex
** ping-pong of the same shape between two threads of this process.
*/
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <thread>
#include <vector>

#include "benchpair.h"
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
    state.SetItemsProcessed(ops);
    state.counters[roundTrip ? "round_trip_us" : "bcast_us"] = ops > 0 ? total / static_cast<double>(ops) * 1e6 : 0;
}

void BM_LocalRoundTrip(benchmark::State& state) { runGrid(state, true); }
void BM_LocalBroadcast(benchmark::State& state) { runGrid(state, false); }

/* ------------------------------------------------ Futex ping-pong baseline */

/* One direction of the ping-pong: a turn word to sleep on and the data. */
struct FutexSlot {
    std::atomic<uint32_t> turn{0};  /* bumped by the writer for each message */
    char data[1 << 20];
};

void futexWait(std::atomic<uint32_t>* w, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void futexWake(std::atomic<uint32_t>* w) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

/* Write n bytes into the slot and wake its reader. */
void futexSend(FutexSlot* s, const char* buf, size_t n) {
    std::memcpy(s->data, buf, n);
    s->turn.fetch_add(1, std::memory_order_release);
    futexWake(&s->turn);
}
/* Sleep until the slot's turn passes seen, then copy n bytes out. */
void futexRecv(FutexSlot* s, uint32_t* seen, char* buf, size_t n) {
    while (s->turn.load(std::memory_order_acquire) == *seen) futexWait(&s->turn, *seen);
    *seen += 1;
    std::memcpy(buf, s->data, n);
}

/* Baseline: 2000 round trips of n bytes between two threads that sleep on futexes. */
void BM_FutexPingPong(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const int32_t ops = n <= 4096 ? 2000 : 50;
    auto down = std::make_unique<FutexSlot>(), up = std::make_unique<FutexSlot>();
    int64_t total = 0;
    for (auto _ : state) {
        /* Both turns are read before either thread can move them. */
        const uint32_t downSeen = down->turn.load(), upSeen = up->turn.load();
        std::thread peer([&, downSeen] {
            std::vector<char> buf(n);
            uint32_t seen = downSeen;
            for (int32_t i = 0; i < ops; ++i) {
                futexRecv(down.get(), &seen, buf.data(), n);
                futexSend(up.get(), buf.data(), n);
            }
        });
        std::vector<char> buf(n, 1);
        uint32_t seen = upSeen;
        const auto start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < ops; ++i) {
            futexSend(down.get(), buf.data(), n);
            futexRecv(up.get(), &seen, buf.data(), n);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peer.join();
        total += ops;
    }
    state.SetItemsProcessed(total);
}

}  // namespace

BENCHMARK(BM_LocalRoundTrip)->Arg(8)->Arg(1 << 20)->UseManualTime();
BENCHMARK(BM_FutexPingPong)->Arg(8)->Arg(1 << 20)->UseManualTime();
BENCHMARK(BM_LocalBroadcast)->Arg(8)->Arg(1 << 20)->UseManualTime();

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv, {{"BM_LocalRoundTrip/8/manual_time", "BM_FutexPingPong/8/manual_time"},
                                             {"BM_LocalRoundTrip/1048576/manual_time",
                                              "BM_FutexPingPong/1048576/manual_time"}});
}
