/*
** Benchmarks of advancing and counting dates by MONTH, WEEKDAY and a
** custom interval of calendar months, in dates per second.
*/
#include <vector>

#include <benchmark/benchmark.h>

#include "benchpair.h"
#include "calendar.h"

namespace {

// Times single calls of qovzintnx3 and qovzintck2 on dates from 1 January 2000 onward. Built-in
// intervals come from parse; the custom one is parsed against an in-memory service holding a table
// of month starts. Each descriptor is built before its timed loop starts.
IntervalDesc parse(const wchar_t* text) {
    IntervalDesc d{};
    qovzintstr(text, -1, &d);
    return d;
}

/*
** A custom interval over the months 1990 to 2039, served from memory;
** flags QOVECINTC_DEF_ORDERED lets the date search bisect the rows, 0
** makes it scan them.
*/
struct MonthService {
    // svc, def and begin are linked by raw pointers set in the constructor, so an object must stay
    // where it was built; a copy would still point into the original.
    CustomIntervalService svc{};
    CustomIntervalDef def{};
    std::vector<double> begin;
    explicit MonthService(int32_t flags) {
        def.flags = flags;
        for (int y = 1990; y < 2040; ++y)
            for (int m = 1; m <= 12; ++m) begin.push_back(qovziddmdy(m, 1, y));
        svc.host = this;
        def.service = &svc;
        // Taken once all 600 rows (50 years of 12 months) are in, because push_back can move the
        // storage.
        def.count = static_cast<int32_t>(begin.size());
        def.begin = begin.data();
        svc.nameCheck = [](CustomIntervalService*, const QOVChar*, int32_t, void*, int32_t,
                           int32_t) -> QovStatus { return 0; };
        svc.lookUp = [](CustomIntervalService*, const QOVChar*, int32_t, int32_t, int32_t,
                        CustomDefRef* ref, int32_t*, int32_t*) -> QovStatus {
            ref->keyLen = 1;
            return 0;
        };
        // A lambda without captures converts to the plain function pointer needed here, so the
        // object is reached through host.
        svc.getDefinition = [](CustomIntervalService* s, const QOVChar*, int32_t,
                               CustomIntervalDef** out) -> QovStatus {
            *out = &static_cast<MonthService*>(s->host)->def;
            return 0;
        };
    }
};

void advance(benchmark::State& state, IntervalDesc d, int32_t align) {
    double x = qovziddmdy(1, 1, 2000);
    for (auto _ : state) {
        // Steps run from -12 to 11 and start dates reach 23 February 2019, within the custom
        // table's years.
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(qovzintnx3(&d, &align, nullptr, x + i * 7, i % 24 - 12));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void count(benchmark::State& state, IntervalDesc d) {
    double x = qovziddmdy(1, 1, 2000);
    for (auto _ : state) {
        // The last end date is 10989 days on, 1 February 2030, also inside the table.
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(qovzintck2(&d, x, x + i * 11));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

IntervalDesc customMonths(bool ordered) {
    // Static because the returned descriptor keeps a pointer to the service.
    static MonthService scanned(0), bisected(QOVECINTC_DEF_ORDERED);
    IntervalDesc d{};
    d.code = ZINT_CUSTOM;
    d.customService = ordered ? &bisected.svc : &scanned.svc;
    qovzintstr(L"MYMONTHS", -1, &d);
    return d;
}

}  // namespace

BENCHMARK_CAPTURE(advance, month_begin, parse(L"MONTH"), 'B');
BENCHMARK_CAPTURE(advance, month_same, parse(L"MONTH"), 'S');
BENCHMARK_CAPTURE(advance, weekday_begin, parse(L"WEEKDAY"), 'B');
BENCHMARK_CAPTURE(advance, weekday3_same, parse(L"WEEKDAY3.2"), 'S');
BENCHMARK_CAPTURE(advance, custom_scan_begin, customMonths(false), 'B');
BENCHMARK_CAPTURE(advance, custom_bisect_begin, customMonths(true), 'B');
BENCHMARK_CAPTURE(count, month, parse(L"MONTH"));
BENCHMARK_CAPTURE(count, weekday, parse(L"WEEKDAY"));
BENCHMARK_CAPTURE(count, custom_scan, customMonths(false));
BENCHMARK_CAPTURE(count, custom_bisect, customMonths(true));

int main(int argc, char** argv) { return qovt::benchPairsMain(argc, argv, {}); }
