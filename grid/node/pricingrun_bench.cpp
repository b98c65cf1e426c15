/*
** Benchmark of mitigation in a PRICE run through the real General and
** Captain in one process: 1,000 positions on two pricing threads and three
** states, with 500 mitigation rows whose method takes each row's amount off
** its exposure, by state and by position, work files in a directory of
** its own. The baseline is the same run without mitigation rows (rows 0),
** in the same binary and run.
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "grid/node/pricingrun.h"
#include "grid/node/runharness.h"

namespace {

void BM_MitigatedPriceRun(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0));
    const bool byPosition = state.range(1) != 0;
    double seconds = 0;
    for (auto _ : state) {
        /* a work directory of its own for each run: work-file names differ only by the second they are made in */
        char tmpl[] = "/tmp/ostrel_mitb_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (dir == nullptr) {
            state.SkipWithError("no work directory");
            break;
        }
        /* a kernel of its own for each run, as every run of the host has */
        qovt::Kernel k(ostrelt::extConfig());
        const std::vector<uint8_t> image = qovt::storeImage(k.h, ostrelt::mitigationStore(k.h));
        ostrelt::PricingRun r;
        r.image.assign(image.begin(), image.end());
        r.workPath = std::string(dir) + "/";
        r.positions = 1000;
        r.announced = 1000;
        r.modeFlags = byPosition ? OSTREL_MODE_BY_POSITIONS : 0;
        if (rows > 0) {
            r.mitigation = true;
            r.mitRows = rows;
            r.mitNames = {"EXPOSUREID", "MITIGANTID", "AMOUNT", "MITIGATIONTYPE"};
            r.mitRowLength = r.mitRowBytes = 32;
            r.mitType = "COLL";
        }
        const auto start = std::chrono::steady_clock::now();
        ostrelt::SoloRun run(k);
        if (run.start() != QOV_OK) {
            state.SkipWithError("the grid did not start");
            break;
        }
        run.ch->setOption(run.ch, QOVG_OPT_READ_TIMEOUT, 60000);
        ostrelt::ScriptedClient client(run.ch);
        ostrelt::runPricing(client, 1, false, r, nullptr);
        int32_t g = -1, c = -1;
        run.finish(&g, &c);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
        if (!client.ok() || g != 0 || c != 0 || client.transcript().find("ERROR") != std::string::npos) {
            const std::string t = client.transcript();
            state.SkipWithError(("the run did not end well: " + t.substr(t.size() > 300 ? t.size() - 300 : 0)).c_str());
            break;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["positions_per_s"] = seconds > 0 ? 1000.0 * runs / seconds : 0;
    state.counters["mitigation_rows"] = rows;
}
BENCHMARK(BM_MitigatedPriceRun)
    ->ArgNames({"rows", "by_position"})
    ->Args({0, 0})
    ->Args({500, 0})
    ->Args({0, 1})
    ->Args({500, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
