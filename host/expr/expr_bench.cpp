/*
** Benchmark of the expression engine: evaluations per second of a
** three-term clause (number, text with upcase, IN list) over 1M records.
*/
#include <benchmark/benchmark.h>

#include "benchpair.h"

#include <cstring>
#include <vector>

#include "expr.h"

namespace {

constexpr int64_t kRecords = 1000000;
constexpr int kRec = 32;   /* AMOUNT at 0, REGION $8 at 8, BOOK $8 at 16, RATE at 24 */

int32_t resolve(void*, const char* name, int32_t len, qovx::XprColumn* out) {
    struct C { const char* n; qovx::XprColumn c; };
    static const C cols[] = {
        {"AMOUNT", {0, 8, qovx::XPR_NUMERIC}},
        {"REGION", {8, 8, qovx::XPR_CHAR}},
        {"BOOK", {16, 8, qovx::XPR_CHAR}},
        {"RATE", {24, 8, qovx::XPR_NUMERIC}},
    };
    for (const C& c : cols) {
        // The length is compared first because strncasecmp stops after len bytes: without it a
        // prefix such as AMO would match AMOUNT. Ignoring case lets the lower-case names of the
        // clause find these columns.
        if ((int32_t)std::strlen(c.n) == len && strncasecmp(c.n, name, (size_t)len) == 0) { *out = c.c; return 0; }
    }
    return 1;
}

std::vector<uint8_t> makeRecords() {
    static const char* const regions[] = {"east", "WEST", "North", "south"};
    static const char* const books[] = {"FX", "RATES", "CREDIT", "EQ"};
    // Filling with blanks pads the short texts: "FX" leaves six blanks in its 8 bytes, as a
    // character column needs.
    std::vector<uint8_t> r((size_t)kRecords * kRec, ' ');
    for (int64_t i = 0; i < kRecords; i++) {
        uint8_t* p = r.data() + i * kRec;
        double amount = (double)(i % 1000), rate = 0.01 * (double)(i % 7);
        std::memcpy(p, &amount, 8);
        std::memcpy(p + 8, regions[i % 4], std::strlen(regions[i % 4]));
        // The book changes every fourth record while the region changes with each, so 16 records
        // in a row run through every pair of the two.
        std::memcpy(p + 16, books[(i / 4) % 4], std::strlen(books[(i / 4) % 4]));
        std::memcpy(p + 24, &rate, 8);
    }
    return r;
}

void BM_ThreeTermClause(benchmark::State& state) {
    // Built on the first call and kept for later ones, outside the timed loop.
    static const std::vector<uint8_t> recs = makeRecords();
    const char* clause = "amount * (1 + rate) gt 500 and upcase(region) eq \"EAST\" and book in ('FX', 'RATES')";
    qovx::XprTree* t = nullptr;
    qovx::XprProgram* p = nullptr;
    if (qovx::xprParse(clause, std::strlen(clause), &t, nullptr) != qovx::XPR_OK ||
        qovx::xprBind(t, resolve, nullptr, &p, nullptr) != qovx::XPR_OK) {
        state.SkipWithError("clause does not compile");
        qovx::xprFreeTree(t);
        return;
    }
    // The count runs on over all iterations and is divided by their number at the end, which gives
    // the passes of one sweep. Record 528 is one of them: 528 * 1.03 = 543.84, region east, book
    // FX.
    int64_t passed = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < kRecords; i++) passed += qovx::xprTest(p, recs.data() + i * kRec);
        benchmark::DoNotOptimize(passed);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["passed"] = (double)passed / (double)state.iterations();
    qovx::xprFreeProgram(p);
    qovx::xprFreeTree(t);
}
BENCHMARK(BM_ThreeTermClause)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qovt::benchPairsMain(argc, argv, {}); }
