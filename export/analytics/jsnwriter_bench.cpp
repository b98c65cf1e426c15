/*
** Documents per second of the environment table's JSON writer: one
** variable-like document per row (the service loaded, a writer made, the
** groups written, the text taken and the writer ended, as every row does),
** beside a plain RapidJSON writer loop on the same documents in the same
** run. 50,000 documents per iteration; items are rows.
*/
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchpair.h"
#include "jsnwriter.h"
#include "qov/hostapi.h"
#include "qovext.h"

namespace {

// Two benchmarks write the same 50,000 small documents, one through the JsnEnv calls and one
// through RapidJSON directly, and main hands them over as a pair. Both read one shared list of
// variables that is built once, so they differ only in the writing. The first also needs a kernel,
// whose handle must be in Exported_QOVHandle before any document is started. Its texts pile up in
// one pool that is emptied between iterations.
constexpr int32_t kDocuments = 50000;

struct Var {
    std::string name;
    std::string currency;
    double maturity;
    int32_t role;
};

const std::vector<Var>& variables() {
    static const std::vector<Var> v = [] {
        std::vector<Var> out;
        // Values repeat in cycles: maturity runs from 0.25 at i = 0 to 30 at i = 119 and is 0.25
        // again at i = 120, while role runs from 0 to 6. Only the name is unique.
        for (int32_t i = 0; i < kDocuments; ++i)
            out.push_back(Var{"RATE_" + std::to_string(i), i % 2 == 0 ? "EUR" : "USD", 0.25 * (i % 120 + 1), i % 7});
        return out;
    }();
    return v;
}

QOVHandle* kernel() {
    static QOVHandle* h = [] {
        QovhKernelConfig cfg{};
        cfg.noCatalogue = 1;
        QOVHandle* k = qovh_kernel_create(&cfg);
        // JsnEnvWriteStart takes the handle from this global, not from an argument; left null,
        // every start would return JSN_S_NOWRITER.
        Exported_QOVHandle = k;
        return k;
    }();
    return h;
}

void BM_EnvJsonRows(benchmark::State& state) {
    QOVHandle* h = kernel();
    QOVPoolParams pp{};
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"jsn bench", nullptr);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const Var& v : variables()) {
            // A fresh zeroed record per document, because Start keeps a pool it finds already set.
            JsnEnvWriter w{};
            QovStatus st = JsnEnvWriteStart(pool, nullptr, nullptr, &w);
            // From here the first non-zero status is carried down the chain and the remaining
            // calls are skipped, so one test after the end is enough.
            st = st != 0 ? st : JsnEnvWriteObjOpen(&w);
            st = st != 0 ? st : JsnEnvWriteLabel(&w, "varAttr");
            st = st != 0 ? st : JsnEnvWriteObjOpen(&w);
            st = st != 0 ? st : JsnEnvWriteLabel(&w, "name");
            st = st != 0 ? st : JsnEnvWriteStr(&w, v.name.data(), static_cast<int64_t>(v.name.size()));
            st = st != 0 ? st : JsnEnvWriteLabel(&w, "currency");
            // Both currencies, "EUR" and "USD", are 3 bytes long.
            st = st != 0 ? st : JsnEnvWriteStr(&w, v.currency.data(), 3);
            st = st != 0 ? st : JsnEnvWriteLabel(&w, "role");
            st = st != 0 ? st : JsnEnvWriteInt(&w, &v.role);
            st = st != 0 ? st : JsnEnvWriteLabel(&w, "maturity");
            st = st != 0 ? st : JsnEnvWriteDouble(&w, &v.maturity);
            st = st != 0 ? st : JsnEnvWriteClose(&w);
            st = st != 0 ? st : JsnEnvWriteClose(&w);
            const char* text = nullptr;
            int64_t len = 0;
            st = st != 0 ? st : JsnEnvWriteGetJsonStr(&w, &text, &len);
            // Called whatever st holds, so that a document that failed midway still gives back its
            // writer and service.
            JsnEnvWriteEnd(&w);
            if (st != 0) {
                state.SkipWithError("a document failed");
                return;
            }
            bytes += len;
            benchmark::DoNotOptimize(text);
        }
        // The pool holds the texts of all 50,000 documents by now. Emptying it is kept out of the
        // measured time, and comes after the last use of text.
        state.PauseTiming();
        pool->clear(pool);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
    state.SetBytesProcessed(bytes);
    pool->destroy(pool);
}
BENCHMARK(BM_EnvJsonRows)->Unit(benchmark::kMillisecond);

void BM_PlainRapidJsonLoop(benchmark::State& state) {
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const Var& v : variables()) {
            rapidjson::StringBuffer sb;
            rapidjson::Writer<rapidjson::StringBuffer> w(sb);
            w.StartObject();
            w.Key("varAttr");
            w.StartObject();
            w.Key("name");
            w.String(v.name.data(), static_cast<rapidjson::SizeType>(v.name.size()));
            w.Key("currency");
            w.String(v.currency.data(), 3);
            w.Key("role");
            // Int64 matches the other loop, where JsnEnvWriteInt widens the role before writing
            // it.
            w.Int64(v.role);
            w.Key("maturity");
            w.Double(v.maturity);
            w.EndObject();
            w.EndObject();
            bytes += static_cast<int64_t>(sb.GetSize());
            benchmark::DoNotOptimize(sb.GetString());
        }
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainRapidJsonLoop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The names must match the registered benchmark functions, so rename them together.
    return qovt::benchPairsMain(argc, argv, {{"BM_EnvJsonRows", "BM_PlainRapidJsonLoop"}});
}
