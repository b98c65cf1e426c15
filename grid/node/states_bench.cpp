/*
** Benchmark of the covariance estimated on the grid: 1,000 risk factors
** from 2,000 history rows in a states-only run, on 1 Captain x 1 thread
** (one process) and on 3 Captains x 2 threads (4 ranks under mpiexec).
** The Captains' own timing notes give the seconds of the accumulation,
** the elimination and the distribution; the accumulation's GFLOP/s count
** two flops per multiply-add of the m (n+1)(n+2)/2 triangle updates.
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "grid/node/statesrun.h"
#include "gridhost.h"
#include "testgrid/mpi_run.h"
#include "qov/hostapi.h"

namespace {

// These sizes also feed the flop count in report, so the rows sent and the rate reported cannot
// drift apart.
constexpr int32_t kFactors = 1000;
constexpr int32_t kRows = 2000;

// With method 6 and no client matrix, runStatesOnly sends the rows at step 3 and the nodes
// estimate the covariance. The notes flag must stay on: it leaves OSTREL_RUN_GENERIC out of the
// run flags, and report finds its timings in those notes.
ostrelt::StatesRun covarianceRun(int32_t threads) {
    ostrelt::StatesRun r;
    r.method = 6;
    r.factors = kFactors;
    r.states = 4;
    r.horizons = {1};
    r.threads = threads;
    r.notes = true;
    for (int32_t k = 0; k < kRows; ++k) {
        std::vector<double> row(static_cast<size_t>(kFactors));
        // A closed formula instead of random numbers gives both benchmarks identical rows, so
        // their timings compare.
        for (int32_t j = 0; j < kFactors; ++j) row[static_cast<size_t>(j)] = std::sin(0.37 * k * (j + 1) + 0.11 * j);
        r.history.push_back(row);
    }
    return r;
}

/* The milliseconds of the last timing note that starts with what (-1: none). */
double noteMs(const std::string& transcript, const std::string& what) {
    // Each hit overwrites the value, so the last note wins, and -1 survives when there is no hit.
    double ms = -1;
    for (size_t at = transcript.find(what); at != std::string::npos; at = transcript.find(what, at + 1)) {
        const size_t colon = transcript.find("): ", at);
        const size_t plain = transcript.find(": ", at);
        // A note reads "what (...): 12.5" or "what: 12.5". The "): " form counts if it stands
        // before the end of this line, as otherwise the number of a later note would be taken. The
        // 3 and the 2 skip the separator.
        const size_t from = colon != std::string::npos && colon < transcript.find('\n', at) ? colon + 3 : plain + 2;
        ms = atof(transcript.c_str() + from);
    }
    return ms;
}

void report(benchmark::State& state, const std::string& t) {
    const double acc = noteMs(t, "X'X accumulation"), elim = noteMs(t, "Row adjustment"),
                 dist = noteMs(t, "Distributed Lprime");
    // Zero passes as a measured time; a negative value means that the note was not found.
    if (acc < 0 || elim < 0 || dist < 0) {
        state.SkipWithError("the timing notes are missing");
        return;
    }
    // With 1000 factors and 2000 rows this is 2000 * 1001 * 1002 = 2,006,004,000 flops, so an
    // accumulation of 500 ms reports about 4.01 GFLOP/s.
    const double flops = 2.0 * kRows * (kFactors + 1.0) * (kFactors + 2.0) / 2.0;
    state.counters["accumulation_s"] = acc / 1000;
    state.counters["elimination_s"] = elim / 1000;
    state.counters["distribution_s"] = dist / 1000;
    state.counters["accumulation_GFLOPs"] = acc > 0 ? flops / (acc / 1000) / 1e9 : 0;
}

/* 1 Captain x 1 thread, in one process. */
void BM_CovarianceOneByOne(benchmark::State& state) {
    QovhKernelConfig cfg{};
    cfg.extensionPath = OSTREL_BENCH_EXTDIR;
    QOVHandle* h = qovh_kernel_create(&cfg);
    const ostrelt::StatesRun r = covarianceRun(1);
    // The kernel and the rows are made before the loop, so the measured time covers loading,
    // running and ending the extension, but not the building of the history.
    for (auto _ : state) {
        ExtensionRec* rec = h->qovExtensionLoad(h, L"qovempiclient", 13, nullptr, nullptr);
        QovEmpiClientExt* ext = reinterpret_cast<QovEmpiClientExt*>(rec);
        QovGridChannel* ch = ext != nullptr ? ext->create(ext) : nullptr;
        if (ch == nullptr || ch->startExtension(ch, L"ostrel", 6, 1) != QOV_OK) {
            state.SkipWithError("ostrel cannot be started");
            break;
        }
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, 600000);
        ostrelt::ScriptedClient client(ch);
        ostrelt::StatesBack back;
        ostrelt::runStatesOnly(client, 1, false, r, &back);
        ch->shutdown(ch);
        int32_t g = -1, c = -1;
        // The results are read after the shutdown and before destroy ends the channel; the
        // extension that created the channel is released last. The -1 start values make an unset
        // result count as a failure.
        qovg_channel_results(ch, &g, &c);
        ch->destroy(ch);
        h->qovExtensionRelease(h, rec);
        if (!back.got || g != 0 || c != 0) {
            state.SkipWithError("the run failed");
            break;
        }
        report(state, client.transcript());
    }
    qovh_kernel_destroy(h);
}
BENCHMARK(BM_CovarianceOneByOne)->Iterations(1)->Unit(benchmark::kSecond);

/* 3 Captains x 2 threads, 4 ranks under mpiexec. */
void BM_CovarianceThreeByTwo(benchmark::State& state) {
    if (access(OSTREL_BENCH_MPIEXEC, X_OK) != 0) {
        state.SkipWithError("no mpiexec");
        return;
    }
    QovhKernelConfig cfg{};
    cfg.extensionPath = OSTREL_BENCH_EXTDIR;
    QOVHandle* h = qovh_kernel_create(&cfg);
    const ostrelt::StatesRun r = covarianceRun(2);
    for (auto _ : state) {
        qovgt::MpiRunSpec spec;
        spec.extension = "ostrel";
        spec.launcher = OSTREL_BENCH_NODE;
        spec.mpiexec = OSTREL_BENCH_MPIEXEC;
        spec.jobId = "bench";
        // This must equal the Captain count given to runStatesOnly below, which scripts the
        // client's side for that grid.
        spec.captains = 3;
        spec.readMs = 600000;
        spec.runtimeSec = 900;
        spec.env = {"QUVIREL_EXTPATH=" OSTREL_BENCH_EXTDIR};
        qovgt::MpiRun run;
        if (run.start(h, spec) != QOV_OK) {
            state.SkipWithError("the job cannot start");
            break;
        }
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::StatesBack back;
        ostrelt::runStatesOnly(client, 3, true, r, &back);
        int32_t code = -1;
        run.finish(120000, &code);
        if (!back.got || code != 0) {
            state.SkipWithError("the run failed");
            break;
        }
        report(state, client.transcript());
    }
    qovh_kernel_destroy(h);
}
BENCHMARK(BM_CovarianceThreeByTwo)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
