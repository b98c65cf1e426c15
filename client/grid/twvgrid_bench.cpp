/*
** Benchmark of the client's channel writes into the scripted General in one
** process: a million int32 values, one per write, and 1 GiB as memory
** blocks in their 1 MiB pieces. Each pass ends when the General has read
** everything and answered, so the figures include the General's reads.
*/
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "client/grid/twvgridcli.h"
#include "scriptgeneral.h"
#include "testkit.h"

extern "C" QovStatus qovg_install(QOVHandle* h);

namespace {

constexpr int32_t kInts = 1000000;
constexpr int64_t kBlock = 64LL << 20;       /* bytes per TwvSendMemPtr call */
constexpr int32_t kBlocks = 16;              /* 16 x 64 MiB = 1 GiB per pass */
constexpr int32_t kPasses = 3;

/* The scripted General on a one-process channel of a zero-filled state record. */
struct Bench {
    qovt::Kernel k{qovt::scriptedKernelConfig()};
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    std::unique_ptr<qovt::ScriptedGeneral> general;
    ExtensionRec* empi = nullptr;

    bool start(const std::string& script) {
        if (qovg_install(k.h) != QOV_OK) return false;
        general = std::make_unique<qovt::ScriptedGeneral>(script);
        general->install(k.h, 60000);
        empi = k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, k.h->defaultJournal, nullptr);
        if (empi == nullptr) return false;
        QovEmpiClientExt* ext = reinterpret_cast<QovEmpiClientExt*>(empi);
        QovGridChannel* ch = ext->create(ext);
        if (ch == nullptr) return false;
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, 60000);
        state->gridChannel = ch;
        return ch->startExtension(ch, L"ostrel", 6, 1) == QOV_OK;
    }
    bool answered() {
        int32_t w = 0;
        return state->gridChannel->read(state->gridChannel, &w, 4, intmap) == QOV_OK && w == 8806;
    }
    ~Bench() {
        if (state->gridChannel != nullptr) {
            const int32_t end = 0;
            state->gridChannel->write(state->gridChannel, &end, 4);
            state->gridChannel->shutdown(state->gridChannel);
            state->gridChannel->destroy(state->gridChannel);
        }
        if (empi != nullptr) k.h->qovExtensionRelease(k.h, empi);
    }
};

void BM_Int32OnePerWrite(benchmark::State& st) {
    Bench b;
    if (!b.start("repeat " + std::to_string(kPasses) + "\nskip " + std::to_string(4LL * kInts) +
                 "\nwrite i32 8806\nend\nread i32 0\n")) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    for (auto _ : st) {
        for (int32_t i = 0; i < kInts; ++i) TwvSafeGridWrite(b.state->gridChannel, &i, 4);
        if (!b.answered()) st.SkipWithError("the General did not answer");
    }
    st.counters["writes_per_s"] = benchmark::Counter(static_cast<double>(kInts), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Int32OnePerWrite)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneGiBAsMemoryBlocks(benchmark::State& st) {
    Bench b;
    std::string script = "repeat " + std::to_string(kPasses) + "\nrepeat " + std::to_string(kBlocks) +
                         "\nread i32 " + std::to_string(kBlock) + "\nskip " + std::to_string(kBlock) +
                         "\nend\nwrite i32 8806\nend\nread i32 0\n";
    if (!b.start(script)) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    std::vector<uint8_t> block(static_cast<size_t>(kBlock), 0x5A);
    for (auto _ : st) {
        for (int32_t i = 0; i < kBlocks; ++i) TwvSendMemPtr(b.state.get(), block.data(), kBlock, "bench");
        if (!b.answered()) st.SkipWithError("the General did not answer");
    }
    st.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kBlock) * kBlocks / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OneGiBAsMemoryBlocks)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
