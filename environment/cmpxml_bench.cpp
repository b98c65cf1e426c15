/*
** Benchmark of the compiled-model store: records of 1 KiB and 64 KiB
** written (one model per iteration, replacing its rows) and read back,
** plain and scrambled. Counters: records and MB per second. Number
** elements of doubles in the host's best notation, beside the shortest
** round-trip text written as the same element.
*/
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmpxml.h"
#include "qov/hostapi.h"
#include "qov/sup.h"
#include "qovext.h"

namespace {

// Times the store through one kernel and session, which world() builds on first use and each
// benchmark asks for before it opens a table. writeModel fills one model with kRecords copies of a
// text; the write benchmark times that call, while the read benchmark makes it once, untimed, then
// times opening, draining and closing the table. The number benchmark stores no rows and only
// rebuilds the XML text of one open handle.
constexpr int kRecords = 64;

// Set-up runs in order: kernel, exported handle, session on that kernel, then the key setting that
// scrambled records need. There is no destructor, so kernel and session last until the process
// ends.
struct World {
    QOVHandle* h = nullptr;
    QovsSession* session = nullptr;
    World() {
        QovhKernelConfig cfg{};
        cfg.noCatalogue = 1;
        h = qovh_kernel_create(&cfg);
        Exported_QOVHandle = h;
        QovsSessionConfig sc{};
        sc.quiet = 1;
        session = qovs_session_create(h, &sc);
        const wchar_t* keys = L"4292870399:65537:1475213633";
        // The name's length is passed in characters but the value's in bytes, hence the factor
        // sizeof(wchar_t).
        h->qovNameValueSet(h, CMPXML_KEYS_SETTING, static_cast<int64_t>(wcslen(CMPXML_KEYS_SETTING)), QOV_NV_SET,
                           QOV_NV_TEXT, keys, static_cast<int64_t>(wcslen(keys) * sizeof(wchar_t)), nullptr, nullptr);
    }
};

World& world() {
    static World w;
    return w;
}

cmpxml_vstring vs(const char* s) { return cmpxml_vstring{0, static_cast<int64_t>(strlen(s)), s}; }

std::string text(size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += "<S n=\"Line\"><![CDATA[  PV = PV + CF[i] * DF(T[i]);]]></S>";
    // The cut may fall inside an element: one line is 57 bytes, so 1024 bytes take 18 copies
    // (1026) and lose the last two. The record calls used here take the text as plain bytes.
    s.resize(bytes);
    return s;
}

void writeModel(const std::string& t, bool scrambled) {
    cmpxml_vstring table = vs("work.bench"), model = vs("bondpv"), prefix = vs("T");
    cmpxml_handle* h = cmpxml_output_prefix(&table, &model, &prefix, nullptr);
    for (int i = 0; i < kRecords; ++i) {
        cmpxml_resetRecord(h);
        cmpxml_setOwner(h, "METHOD", -1);
        cmpxml_insertReset(h);
        cmpxml_setXmlBuffer(h, t.data(), static_cast<int32_t>(t.size()));
        // A failed write ends the loop but still reaches the cleanup; the read benchmark then
        // notices the shortfall when it compares its count with iterations times kRecords.
        if ((scrambled ? cmpxml_writeRecordEncoded(h) : cmpxml_writeRecord(h)) != 0) break;
    }
    cmpxml_cleanup(h);
}

void BM_WriteRecords(benchmark::State& state) {
    world();
    std::string t = text(static_cast<size_t>(state.range(0)));
    for (auto _ : state) writeModel(t, state.range(1) != 0);
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
    // Only XML text is counted, not padding or the other columns: 64 records of 1024 bytes make
    // 65,536 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecords * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_WriteRecords)->Args({1024, 0})->Args({65536, 0})->Args({1024, 1})->Args({60000, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadRecords(benchmark::State& state) {
    world();
    std::string t = text(static_cast<size_t>(state.range(0)));
    writeModel(t, state.range(1) != 0);
    int64_t n = 0;
    for (auto _ : state) {
        cmpxml_vstring table = vs("work.bench"), model = vs("bondpv"), prefix = vs("T");
        cmpxml_handle* h = cmpxml_input_prefix(&table, &model, &prefix, nullptr, nullptr);
        while (cmpxml_readRecord(h) == 0) ++n;
        cmpxml_cleanup(h);
    }
    if (n != static_cast<int64_t>(state.iterations()) * kRecords) state.SkipWithError("records lost");
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(n * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_ReadRecords)->Args({1024, 0})->Args({65536, 0})->Args({1024, 1})->Args({60000, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

/* 1,000 number elements per iteration: arg 0 the shortest text as a raw element (baseline), 1 cmpxml_insertDouble. */
void BM_NumberElements(benchmark::State& state) {
    world();
    std::mt19937_64 rng(35);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    std::vector<double> values(1000);
    // The values are drawn before the timed loop from a fixed seed, so both arguments format the
    // same 1,000 doubles.
    for (double& v : values) v = dist(rng);
    cmpxml_vstring table = vs("work.benchn"), model = vs("n"), prefix = vs("T");
    cmpxml_handle* h = cmpxml_output_prefix(&table, &model, &prefix, nullptr);
    for (auto _ : state) {
        cmpxml_insertReset(h);
        for (double v : values) {
            if (state.range(0) == 0) {
                static const char kOpen[] = "<N n=\"Value\">";
                char t[64];
                std::memcpy(t, kOpen, sizeof kOpen - 1);
                // The opening tag takes 13 bytes, which leaves 37 for the digits; the shortest
                // form of a double needs at most 24. Stopping at t + 50 keeps room for the four
                // bytes of the closing tag.
                std::to_chars_result r = std::to_chars(t + sizeof kOpen - 1, t + 50, v);
                std::memcpy(r.ptr, "</N>", 4);
                cmpxml_setXmlBuffer(h, t, static_cast<int32_t>(r.ptr + 4 - t));
            } else {
                cmpxml_insertDouble(h, "Value", v);
            }
        }
        benchmark::DoNotOptimize(cmpxml_getXmlData(h)->length);
    }
    cmpxml_cleanup(h);
    state.counters["elements/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NumberElements)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
