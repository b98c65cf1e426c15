/*
** Benchmark main for measured paths beside their baselines: runs the
** registered benchmarks with the console report (whose context lines hold
** the build type, from buildtype_bench.cpp), then prints the build type again
** and, for each pair, both rates and their ratio. The baselines are
** plain loops over the same data in the same process, so the ratio stays
** comparable across machines. Included by the benchmark programs only.
*/
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#ifndef TAVREL_BUILD_TYPE
#define TAVREL_BUILD_TYPE "unknown"
#endif

namespace qovt {

/* A measured benchmark and its baseline, by the names the console shows. */
struct BenchPair {
    const char* measured;  /* the system's path */
    const char* baseline;  /* the plain loop it is held against */
};

/* Console reporter that keeps every run's items per second by name. */
class PairReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;  /* items per second by benchmark name */
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration)
                rates[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

/* Prints the build type and, for each pair found among rates, both rates and their ratio. */
inline void printBenchPairs(const std::map<std::string, double>& rates, const std::vector<BenchPair>& pairs) {
    std::printf("\nbuild type: %s\n", TAVREL_BUILD_TYPE);
    for (const BenchPair& p : pairs) {
        auto m = rates.find(p.measured), b = rates.find(p.baseline);
        if (m == rates.end() || b == rates.end() || b->second <= 0) continue;
        std::printf("%-40s %12.4g items/s | baseline %-32s %12.4g items/s | ratio %.3f\n", p.measured, m->second,
                    p.baseline, b->second, m->second / b->second);
    }
}

/* Runs the benchmarks and prints each pair's ratio; returns the process status. */
inline int benchPairsMain(int argc, char** argv, const std::vector<BenchPair>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printBenchPairs(reporter.rates, pairs);
    benchmark::Shutdown();
    return 0;
}

}  // namespace qovt
