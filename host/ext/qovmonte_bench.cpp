/*
** Monte Carlo states per second: qovmonte solving a store of 10
** geometric Brownian variables at 12 horizons for 10^5 replications on 1
** and 4 rows, each solved state copied out as the Captain's driver does,
** beside a plain C++ loop of the same paths over std::mt19937_64 normals.
*/
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchpair.h"
#include "montestore.h"
#include "qov/ext/qovmonte.h"
#include "testkit.h"

namespace {

// The three counts multiply to 12,000,000 doubles of stored states, 96 MB.
constexpr int32_t kVars = 10, kHorizons = 12, kReps = 100000;
constexpr double kMu = 0.05, kSigma = 0.2, kDt = 1.0 / 12;

// Builds the method text, has the model written to a store in a temporary directory and returns
// the file's bytes; the string is empty when the write fails.
std::string storeImage(QOVHandle* h) {
    qovt::MonteModelSpec spec;
    std::string text = "method STEP;\n";
    char line[200];
    for (int32_t i = 0; i < kVars; ++i) {
        spec.names.push_back("S" + std::to_string(i + 1));
        // The means are zero because the method text carries the whole drift itself.
        spec.means.push_back(0);
        // The drift is 0.05 - 0.5 * 0.2 * 0.2 = 0.03 a year. 17 digits bring a double back
        // unchanged from text, and _E_ counts from 1.
        std::snprintf(line, sizeof line, "  S%d = S%d * exp(%.17g * _DT_ + %.17g * sqrt(_DT_) * _E_[%d]);\n", i + 1,
                      i + 1, kMu - 0.5 * kSigma * kSigma, kSigma, i + 1);
        text += line;
    }
    text += "endmethod;\n";
    // The lower triangle goes in row by row, 55 numbers for 10 variables, with unit variances and
    // 0.3 elsewhere.
    for (int32_t i = 0; i < kVars; ++i)
        for (int32_t j = 0; j <= i; ++j) spec.cov.push_back(i == j ? 1.0 : 0.3);
    spec.texts = {text};
    char tmpl[] = "/tmp/qovmonte_bench.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    if (qovt::writeMonteModel(h, dir + "/m.qoveitem", spec) != 0) return "";
    std::string image = qovt::fileBytes(dir + "/m.qoveitem");
    std::string cmd = "rm -rf " + dir;
    (void)!system(cmd.c_str());
    return image;
}

/* What the callbacks need: the row's variable addresses, and the states they fill. */
struct Sink {
    QovmonteExt* x;
    QovmonteInst* m;
    // The inner index is the variable less one; the addresses belong to one instance and are
    // looked up again for the next.
    std::vector<std::vector<double*>> addr; /* per row */
    std::vector<double> states;             /* replication x horizon x variable */
};

// STEP multiplies the variables in place, so they must be put back to 100 or a path would go on
// from the end of the one before. PlainLoop starts from the same 100.
int32_t preIter(void* d, int32_t row) {
    auto* s = static_cast<Sink*>(d);
    for (double* a : s->addr[static_cast<size_t>(row)]) *a = 100;
    return 0;
}

int32_t postsolve(void* d, int32_t row, const QovmonteSolve* r) {
    auto* s = static_cast<Sink*>(d);
    // True just for a NaN, the missing horizon: there is no slot to copy such a solve to.
    if (r->horizon != r->horizon) return 0;
    int32_t first = 0;
    s->x->rowReplications(s->m, row, &first);
    // The row's first replication turns its own count, from 1, into a global index. With first 0,
    // replication 2 and horizon 3 the state starts at ((0 + 2 - 1) * 12 + 3 - 1) * 10 = 140.
    double* out =
        s->states.data() +
        (static_cast<int64_t>(first + r->replication - 1) * kHorizons + static_cast<int64_t>(r->horizon) - 1) * kVars;
    for (int32_t v = 0; v < kVars; ++v) out[v] = *s->addr[static_cast<size_t>(row)][static_cast<size_t>(v)];
    return 0;
}

void Simulate(benchmark::State& st) {
    const auto rows = static_cast<int32_t>(st.range(0));
    qovt::Kernel k;
    auto* x = reinterpret_cast<QovmonteExt*>(k.h->qovExtensionLoad(k.h, L"qovmonte", 8, nullptr, nullptr));
    const std::string image = storeImage(k.h);
    std::vector<double> hv;
    // The horizons are 1 to 12 because postsolve uses the value itself as an index from 1.
    for (int32_t h = 1; h <= kHorizons; ++h) hv.push_back(h);
    Sink sink{x, nullptr, {}, std::vector<double>(static_cast<size_t>(kReps) * kHorizons * kVars)};
    for (auto _ : st) {
        // Creating the instance, reading the model and finding the addresses stay off the clock;
        // the run alone is timed.
        st.PauseTiming();
        QovmonteModel rec{};
        rec.textLength = static_cast<int32_t>(image.size());
        rec.text = image.data();
        rec.rows = rows;
        rec.replications = kReps;
        rec.horizons = kHorizons;
        rec.horizonValues = hv.data();
        rec.driver = &sink;
        QovmonteInst* m = x->create(x, nullptr);
        // postsolve asks this instance for the row's first replication, so it must be set before
        // the run.
        sink.m = m;
        x->callbacks(m)->preIter = preIter;
        x->callbacks(m)->postsolve = postsolve;
        if (x->init(m, &rec, 0, nullptr) != 0) {
            st.SkipWithError("init failed");
            break;
        }
        // The rows have their programs once init has succeeded, so the addresses are collected
        // here, before the run calls preIter.
        sink.addr.assign(static_cast<size_t>(rows), {});
        for (int32_t r = 0; r < rows; ++r) {
            QovmonteProgram p{};
            x->program(m, r, &p);
            for (int32_t v = 1; v <= kVars; ++v) {
                const std::string n = "S" + std::to_string(v);
                sink.addr[static_cast<size_t>(r)].push_back(p.api->numAddress(
                    p.api->findSymbol(p.compiler, n.c_str(), static_cast<int64_t>(n.size()), nullptr), p.slot));
            }
        }
        st.ResumeTiming();
        if (x->run(m, nullptr, 0) != 0) st.SkipWithError("run failed");
        st.PauseTiming();
        x->destroy(m);
        st.ResumeTiming();
    }
    benchmark::DoNotOptimize(sink.states.data());
    // An item is one state of ten variables at one horizon. PlainLoop counts the same way, so the
    // two rates can be compared.
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kReps) * kHorizons);
    x->base.release(&x->base);
}
// Wall time is used because the processor time of the calling thread would miss work done on other
// threads. The fixed iteration count becomes part of the name that main pairs by.
BENCHMARK(Simulate)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

/* The same paths in plain C++: correlated normals by the Cholesky factor, one state per horizon. */
void PlainLoop(benchmark::State& st) {
    std::vector<double> l(static_cast<size_t>(kVars) * kVars, 0.0);
    for (int32_t i = 0; i < kVars; ++i)
        for (int32_t j = 0; j <= i; ++j) {
            // What is left of the covariance after the earlier columns. For the second variable
            // the factor is 0.3, then sqrt(1 - 0.09), about 0.954.
            double s = i == j ? 1.0 : 0.3;
            for (int32_t kk = 0; kk < j; ++kk)
                s -= l[static_cast<size_t>(i * kVars + kk)] * l[static_cast<size_t>(j * kVars + kk)];
            l[static_cast<size_t>(i * kVars + j)] = i == j ? std::sqrt(s) : s / l[static_cast<size_t>(j * kVars + j)];
        }
    std::vector<double> states(static_cast<size_t>(kReps) * kHorizons * kVars);
    // Drift and volatility of one month, worked out once: 0.03 / 12 = 0.0025 and 0.2 * sqrt(1 /
    // 12), about 0.0577.
    const double c1 = (kMu - 0.5 * kSigma * kSigma) * kDt, c2 = kSigma * std::sqrt(kDt);
    for (auto _ : st) {
        // Seeded afresh in the loop, so each iteration does the same draws.
        std::mt19937_64 gen(12345);
        std::normal_distribution<double> nd;
        double z[kVars], s[kVars];
        for (int32_t r = 0; r < kReps; ++r) {
            for (double& v : s) v = 100;
            for (int32_t t = 0; t < kHorizons; ++t) {
                for (double& v : z) v = nd(gen);
                double* out = states.data() + (static_cast<int64_t>(r) * kHorizons + t) * kVars;
                for (int32_t i = 0; i < kVars; ++i) {
                    double e = 0;
                    // The factor is lower triangular, so variable i needs no draw beyond its own.
                    for (int32_t j = 0; j <= i; ++j) e += l[static_cast<size_t>(i * kVars + j)] * z[j];
                    s[i] *= std::exp(c1 + c2 * e);
                    out[i] = s[i];
                }
            }
        }
        benchmark::DoNotOptimize(states.data());
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kReps) * kHorizons);
}
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    // The names must match the registered ones with their argument, iteration and real-time
    // suffixes; both row counts are set against the same plain loop.
    return qovt::benchPairsMain(argc, argv,
                                {{"Simulate/1/iterations:2/real_time", "PlainLoop/iterations:2/real_time"},
                                 {"Simulate/4/iterations:2/real_time", "PlainLoop/iterations:2/real_time"}});
}
