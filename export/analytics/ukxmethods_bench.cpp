/*
** The method code's text and the JSON reader, each beside a plain loop in
** the same run. The text: 50,000 methods of five source lines (about 10
** MB) appended by the line rule into the method-code buffer, its
** reallocations as a counter, beside a plain std::string append of the
** same lines; items are methods. The reader: one document of 20,000
** members (objects with a string, an integer and a real) read into value
** groups, beside RapidJSON's DOM parse of the same text; items are bytes.
*/
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "benchpair.h"
#include "jsnreader.h"
#include "qov/hostapi.h"
#include "qovext.h"
#include "ukxmethods.h"

namespace {

// The number of methods built and the item count of each iteration in both text benchmarks, so
// their items per second can be compared directly.
constexpr int32_t kMethods = 50000;

// Created on the first call and kept for the rest of the process, so the two benchmarks that need
// a pool share one kernel and its set-up stays out of their loops.
QOVHandle* kernel() {
    static QOVHandle* h = [] {
        QovhKernelConfig cfg{};
        cfg.noCatalogue = 1;
        QOVHandle* k = qovh_kernel_create(&cfg);
        // The global is set before the handle is first returned, so no caller of this function
        // gets the handle while the global still lacks it.
        Exported_QOVHandle = k;
        return k;
    }();
    return h;
}

/* The methods: four lines each, with a comment and trailing blanks the rule drops. */
struct Methods {
    // Three layers that point downwards: texts owns the bytes, each entry of lines points into a
    // string of texts, and each method points at its first entry in lines. Adding to a lower
    // vector once the next one is built could move its elements and leave the pointers above
    // dangling.
    std::vector<std::string> texts;
    std::vector<RiskMethodLine> lines;
    std::vector<RiskMethod> methods;
};
const Methods& methods() {
    // Returning the struct keeps the pointers good: a moved vector hands over its heap block, so
    // the strings and line entries stay at their addresses.
    static const Methods all = [] {
        Methods out;
        out.texts.reserve(kMethods * 5);
        for (int32_t i = 0; i < kMethods; ++i) {
            const std::string n = std::to_string(i);
            out.texts.push_back("method price_" + n + " kind=price;        ");
            out.texts.push_back("   * the value of position " + n + " at the horizon");
            out.texts.push_back("   value = notional * exp(-rate_" + n + " * maturity) + accrued * factor;   ");
            out.texts.push_back("   if value < floor_" + n + " then value = floor_" + n + " + spread * maturity_" + n +
                                " / 365.25;");
            out.texts.push_back("endmethod;" + std::string(40, ' '));
        }
        // A second pass, because t.data() is final only when texts has stopped growing; a short
        // string keeps its bytes inside the string object, which a reallocation would move.
        for (const std::string& t : out.texts)
            out.lines.push_back(RiskMethodLine{static_cast<int32_t>(t.size()), t.data()});
        for (int32_t i = 0; i < kMethods; ++i) {
            RiskMethod m{};
            m.lines = &out.lines[static_cast<size_t>(i) * 5];
            m.lineCount = 5;
            out.methods.push_back(m);
        }
        return out;
    }();
    return all;
}

void BM_MethodCodeBuffer(benchmark::State& state) {
    QOVHandle* h = kernel();
    QOVPoolParams pp{};
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"ukx bench", nullptr);
    uint64_t bytes = 0, growths = 0;
    for (auto _ : state) {
        // A zeroed buffer for each iteration, so every run pays for the whole growth from nothing
        // and none reuses the memory of the one before.
        MethodCodeBuffer b{};
        b.pool = pool;
        for (const RiskMethod& m : methods().methods) {
            if (ukxCodeAppendMethod(&b, &m) != 0) {
                state.SkipWithError("the buffer failed");
                return;
            }
        }
        bytes = b.length;
        growths = b.growths;
        benchmark::DoNotOptimize(b.data);
        // The buffer's memory comes from the pool, so it is given back here, off the clock. The
        // next iteration starts with a new buffer and never follows a pointer into the cleared
        // pool.
        state.PauseTiming();
        pool->clear(pool);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMethods);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["reallocations"] = static_cast<double>(growths);
    pool->destroy(pool);
}
BENCHMARK(BM_MethodCodeBuffer)->Unit(benchmark::kMillisecond);

void BM_PlainStringAppend(benchmark::State& state) {
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::string s;
        for (const RiskMethod& m : methods().methods) {
            for (int32_t i = 0; i < m.lineCount; ++i) {
                const char* t = m.lines[i].text;
                // k looks for the first non-blank byte while n is cut back from the end. Of each
                // method's five lines the second starts with '*' after its blanks and is dropped;
                // the last one, 10 characters and 40 blanks, adds 11 bytes with its line feed.
                int64_t n = m.lines[i].length, k = 0;
                while (k < n && t[k] == ' ') ++k;
                if (k < n && t[k] == '*') continue;
                while (n > 0 && t[n - 1] == ' ') --n;
                s.append(t, static_cast<size_t>(n));
                s.push_back('\n');
            }
        }
        bytes = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * kMethods);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_PlainStringAppend)->Unit(benchmark::kMillisecond);

// Member 0 reads "var0":{"name":"RATE_0","role":0,"maturity":0.250000,"points":[1,2,3]}. Roles run
// from 0 to 6 and maturities from 0.25 to 30 in quarter steps, and std::to_string writes the
// latter with six decimals.
const std::string& document() {
    static const std::string d = [] {
        std::string s = "{";
        for (int32_t i = 0; i < 20000; ++i) {
            if (i > 0) s += ",";
            s += "\"var" + std::to_string(i) + "\":{\"name\":\"RATE_" + std::to_string(i) +
                 "\",\"role\":" + std::to_string(i % 7) + ",\"maturity\":" + std::to_string(0.25 * (i % 120 + 1)) +
                 ",\"points\":[1,2,3]}";
        }
        return s + "}";
    }();
    return d;
}

void BM_ValueGroupReader(benchmark::State& state) {
    QOVHandle* h = kernel();
    QOVPoolParams pp{};
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"ukx reader bench", nullptr);
    // Loaded once before the loop, so the load is not part of the time measured; it is released at
    // the end, before the pool is destroyed.
    auto* x = reinterpret_cast<QovejsonExt*>(h->qovExtensionLoad(h, L"qovejson", 8, nullptr, nullptr));
    const std::string& d = document();
    for (auto _ : state) {
        JsnModValGrp* first = nullptr;
        if (JsnToModValGroups(pool, nullptr, nullptr, x, d.data(), static_cast<int64_t>(d.size()), &first) != 0) {
            state.SkipWithError("the document was refused");
            return;
        }
        benchmark::DoNotOptimize(first);
        // The pool handed to the reader is cleared off the clock, so that results do not pile up
        // over the iterations.
        state.PauseTiming();
        pool->clear(pool);
        state.ResumeTiming();
    }
    // An item is a byte here, so both rates carry the same number.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.size()));
    x->release(x);
    pool->destroy(pool);
}
BENCHMARK(BM_ValueGroupReader)->Unit(benchmark::kMillisecond);

void BM_RapidJsonDom(benchmark::State& state) {
    const std::string& d = document();
    for (auto _ : state) {
        // A new document for each iteration, so its allocations and its destruction are both
        // timed. This form of Parse leaves the source text unchanged, which lets every iteration
        // read the same string.
        rapidjson::Document doc;
        doc.Parse(d.data(), d.size());
        benchmark::DoNotOptimize(doc.IsObject());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(
        argc, argv, {{"BM_MethodCodeBuffer", "BM_PlainStringAppend"}, {"BM_ValueGroupReader", "BM_RapidJsonDom"}});
}
