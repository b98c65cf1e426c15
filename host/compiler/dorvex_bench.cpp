/*
** Benchmark of the method language: two pricing methods (cash-flow
** discounting and a 10-year semi-annual bond, dvx_pricing_cases.h) over
** 100,000 market states, run as native code, by the interpreter and as the
** same loop in plain C++, in one run; then the native code on 1, 2, 4, 8
** and all threads (one slot each), and the time to compile the bond method
** and methods of 100, 300 and 1,000 lines on both back ends (until native
** code runs, and until the optimised code is in) with the time a run of each
** then takes. Prints valuations per second
** per core and the ratios after the runs, and the ratios again from rounds that run the
** three forms back to back (steady on a loaded machine); then the bond
** portfolio example's own method beside its plain loop. With DVX_LIST=file
** in the environment the bond method's listing (with its run form) is
** written to that file. A last argument "example" or "compile" runs only
** that part (the example's method beside its loop; the compile times).
*/
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bond-portfolio/bondvalue_test.h"
#include "dvx_impl.h"
#include "dvx_pricing_cases.h"
#include "testkit.h"

namespace {

constexpr int kStates = 100000;

const std::vector<dvxp::MarketState>& states() {
    static const std::vector<dvxp::MarketState> s = dvxp::marketStates(kStates);
    return s;
}
dvxp::Case caseOf(int64_t k) { return k == 0 ? dvxp::cashFlowCase() : dvxp::bondCase(); }

/* A compiler object for a case on the given back end (1 native, 0 interpreter). */
struct Pricer {
    qovt::Kernel   k;
    ExtensionRec*  ext = nullptr;
    const DvxApi*  api = nullptr;
    DvxCompiler*   c = nullptr;
    dvxp::Vectors  v;
    DvxMethod*     m = nullptr;
    bool           ok = false;
    dvxp::Case     cs;

    Pricer(const dvxp::Case& kc, int32_t backEnd, int32_t slots, const char* listFile = nullptr) : cs(kc) {
        qovh_set_text(k.h, "OSENV.DORVEX_JIT", backEnd == 0 ? "0" : "1");
        ext = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
        if (ext == nullptr) return;
        api = reinterpret_cast<DorvexExt*>(ext)->api;
        DvxCreateParams p{};
        p.slotCount = slots;
        c = api->create(ext, &p, nullptr);
        if (c == nullptr) return;
        v = dvxp::defineVectors(api, c);
        QovStatus st = api->pushText(c, cs.method, int64_t(std::strlen(cs.method)));
        if (st == QOV_OK) st = api->parse(c);
        if (st == QOV_OK) st = api->allocate(c);
        if (st == QOV_OK) st = api->generate(c, listFile, listFile != nullptr, 0);
        m = api->methodByName(c, "price", 5);
        ok = st == QOV_OK && m != nullptr && api->nativeCode(m, DVX_BLOCK_MAIN) == backEnd;
        for (int32_t s = 0; ok && s < slots; ++s) ok = api->setPdvRow(api->slotHandle(c, s), v.pos, &cs.pos) == QOV_OK;
    }
    ~Pricer() {
        if (c) api->destroy(c);
        if (ext) k.h->qovExtensionRelease(k.h, ext);
    }
    Pricer(const Pricer&) = delete;
    Pricer& operator=(const Pricer&) = delete;

    /* Values states [from, to) on slot s: the sum of the values. */
    double run(int32_t s, size_t from, size_t to) {
        DvxExec* e = api->slotHandle(c, s);
        double* pv = api->numAddress(api->findSymbol(c, "pv", 2, nullptr), e);
        const std::vector<dvxp::MarketState>& all = states();
        double sum = 0;
        for (size_t i = from; i < to; ++i) {
            api->setPdvRow(e, v.mkt, const_cast<dvxp::MarketState*>(&all[i]));
            api->run(e, m, DVX_BLOCK_MAIN);
            sum += *pv;
        }
        return sum;
    }
};

bool bitsEqual(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/* Nanoseconds per valuation, by case and by form (0 C++, 1 interpreter, 2 native code). */
double gNs[2][3];
double gSum[2][3];

void record(benchmark::State& state, int64_t k, int form, double ns, double sum) {
    gNs[k][form] = ns / kStates;
    gSum[k][form] = sum;
    state.SetItemsProcessed(state.iterations() * kStates);
}

void BM_Cpp(benchmark::State& state) {
    const dvxp::Case cs = caseOf(state.range(0));
    double sum = 0;
    auto t0 = std::chrono::steady_clock::now();
    int64_t rounds = 0;
    for (auto _ : state) {
        sum = 0;
        for (const dvxp::MarketState& m : states()) sum += cs.price(cs, m);
        benchmark::DoNotOptimize(sum);
        ++rounds;
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    record(state, state.range(0), 0, ns / double(rounds), sum);
}

void runMethod(benchmark::State& state, int32_t backEnd) {
    const char* list = backEnd == 1 && state.range(0) == 1 ? std::getenv("DVX_LIST") : nullptr;
    Pricer p(caseOf(state.range(0)), backEnd, 1, list);
    if (!p.ok) {
        state.SkipWithError("the pricing method does not compile on this back end");
        return;
    }
    double sum = 0;
    auto t0 = std::chrono::steady_clock::now();
    int64_t rounds = 0;
    for (auto _ : state) {
        sum = p.run(0, 0, kStates);
        benchmark::DoNotOptimize(sum);
        ++rounds;
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    record(state, state.range(0), backEnd == 1 ? 2 : 1, ns / double(rounds), sum);
}
void BM_Interpreter(benchmark::State& state) { runMethod(state, 0); }
void BM_Native(benchmark::State& state) { runMethod(state, 1); }

BENCHMARK(BM_Cpp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interpreter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Native)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/*
** The comparison again, made steady on a loaded machine: rounds of 2,000
** states (in cache: the states are read once before) valued by the plain
** loop and by native code back to back, the first of the two taking
** turns, then by the interpreter, so that the forms share each moment's
** load. Prints the median and the quartiles of the rounds' time ratios to
** the plain loop.
*/
void pairedRounds(int64_t k, int32_t rounds) {
    constexpr size_t kChunk = 2000;
    const dvxp::Case cs = caseOf(k);
    Pricer native(cs, 1, 1), interp(cs, 0, 1);
    if (!native.ok || !interp.ok) return;
    std::vector<double> rn, ri;
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    for (int32_t r = 0; r < rounds; ++r) {
        const size_t from = size_t(r) * kChunk % states().size(), to = from + kChunk;
        double touch = 0;
        for (size_t i = from; i < to; ++i) touch += states()[i].shift;
        benchmark::DoNotOptimize(touch);
        auto plain = [&] {
            const Clock::time_point t0 = Clock::now();
            double sum = 0;
            for (size_t i = from; i < to; ++i) sum += cs.price(cs, states()[i]);
            benchmark::DoNotOptimize(sum);
            return seconds(t0, Clock::now());
        };
        auto method = [&](Pricer& p) {
            const Clock::time_point t0 = Clock::now();
            benchmark::DoNotOptimize(p.run(0, from, to));
            return seconds(t0, Clock::now());
        };
        double cpp, nat;
        if (r % 2 == 0) {
            cpp = plain();
            nat = method(native);
        } else {
            nat = method(native);
            cpp = plain();
        }
        rn.push_back(nat / cpp);
        ri.push_back(method(interp) / cpp);
    }
    std::sort(rn.begin(), rn.end());
    std::sort(ri.begin(), ri.end());
    auto at = [](const std::vector<double>& v, double q) { return v[size_t(q * double(v.size() - 1) + 0.5)]; };
    std::printf("  paired rounds (%d of %zu states): native / C++ time median %.3f (quartiles %.3f-%.3f), "
                "interpreter / C++ median %.2f\n",
                rounds, kChunk, at(rn, 0.5), at(rn, 0.25), at(rn, 0.75), at(ri, 0.5));
}

/*
** The bond portfolio example's own pricing method (examples/bond-portfolio/
** bond.mth) as native code beside the plain C++ loop of the same
** discounting, every bond of the example under every state, states outer
** as the PRICE road takes them: rounds of both back to back, the first of
** the two taking turns. The method's inputs are written into the slot's
** variables as the road writes them; the loop reads them from its records.
** Prints the median and quartiles of the rounds' time ratios, each side's
** nanoseconds a valuation (median round), and whether the sums agree.
*/
void exampleRounds(int32_t rounds) {
    const std::string dir = std::string(DVX_EXAMPLES_DIR) + "/bond-portfolio";
    std::ifstream in(dir + "/bond.mth", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::vector<std::string>> pos = bondex::rows(dir + "/data/positions.csv");
    const std::vector<std::vector<std::string>> st = bondex::rows(dir + "/data/states.csv");
    if (pos.size() < 2 || st.size() < 2) {
        std::printf("  the example's data cannot be read from %s\n", dir.c_str());
        return;
    }
    const std::vector<bondex::Bond> bonds = bondex::bonds(pos);
    const size_t first = size_t(std::find(st[0].begin(), st[0].end(), "EUR_Z3M") - st[0].begin());
    std::vector<double> z; /* 30 rates a state: the three currencies' curves */
    for (size_t s = 1; s < st.size(); ++s)
        for (size_t k = 0; k < 30 && first + k < st[s].size(); ++k) z.push_back(std::stod(st[s][first + k]));
    const size_t states = z.size() / 30;
    qovt::Kernel k;
    qovh_set_text(k.h, "OSENV.DORVEX_JIT", "1");
    qovh_set_text(k.h, "OSENV.DORVEX_JIT_CACHE", "0"); /* this build's own code, not an earlier one's */
    ExtensionRec* ext = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
    if (ext == nullptr) return;
    const DvxApi* api = reinterpret_cast<DorvexExt*>(ext)->api;
    DvxCreateParams p{};
    p.slotCount = 1;
    p.executorFlag = 1;
    DvxCompiler* c = api->create(ext, &p, nullptr);
    DvxMethod* m = nullptr;
    double* rate[30] = {};
    double* input[4] = {};
    double* value = nullptr;
    DvxText* ccy = nullptr;
    bool ok = c != nullptr;
    if (ok) {
        api->setupLibrary(c);
        api->setupSlots(c);
        ok = dvxp::compileText(api, c, text.str().c_str()) == QOV_OK;
        m = ok ? api->methodByName(c, "BondPrice", 9) : nullptr;
        ok = m != nullptr && api->nativeCode(m, DVX_BLOCK_MAIN) == 1;
        /* the rounds time the optimised code, not the quick build that runs until it is in */
        if (ok) dvx::nativeFinish(reinterpret_cast<dvx::Compiler*>(c));
    }
    DvxExec* e = ok ? api->slotHandle(c, 0) : nullptr;
    auto numOf = [&](const std::string& name) {
        DvxSymbol* s = api->findSymbol(c, name.c_str(), int64_t(name.size()), nullptr);
        return s != nullptr ? api->numAddress(s, e) : nullptr;
    };
    for (int32_t j = 0; ok && j < 30; ++j)
        ok = (rate[j] = numOf(std::string(bondex::kCurrencies[j / 10]) + "_Z" + bondex::kPillars[j % 10])) != nullptr;
    const char* const names[4] = {"NOTIONAL", "COUPON_RATE", "MATURITY", "FREQUENCY"};
    for (int32_t j = 0; ok && j < 4; ++j) ok = (input[j] = numOf(names[j])) != nullptr;
    if (ok) {
        value = numOf("_VALUE_");
        DvxSymbol* s = api->findSymbol(c, "CURRENCY", 8, nullptr);
        ccy = s != nullptr ? api->charValue(s, e) : nullptr;
        ok = value != nullptr && ccy != nullptr && ccy->capacity == 3;
    }
    if (!ok) {
        std::printf("  the example's method does not run as native code here\n");
    } else {
        using Clock = std::chrono::steady_clock;
        auto seconds = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double>(b - a).count();
        };
        double plainSum = 0, nativeSum = 0;
        auto plain = [&] {
            const Clock::time_point t0 = Clock::now();
            double sum = 0;
            for (size_t s = 0; s < states; ++s)
                for (const bondex::Bond& b : bonds)
                    sum += bondex::value(b, &z[30 * s + 10 * size_t(bondex::currencyIndex(b.currency))]);
            benchmark::DoNotOptimize(sum);
            plainSum = sum;
            return seconds(t0, Clock::now());
        };
        auto native = [&] {
            const Clock::time_point t0 = Clock::now();
            double sum = 0;
            for (size_t s = 0; s < states; ++s) {
                for (int32_t j = 0; j < 30; ++j) *rate[j] = z[30 * s + size_t(j)];
                for (const bondex::Bond& b : bonds) {
                    *input[0] = b.notional, *input[1] = b.coupon, *input[2] = b.maturity, *input[3] = b.frequency;
                    std::memcpy(ccy->text, b.currency.data(), 3);
                    if (api->run(e, m, DVX_BLOCK_MAIN) != QOV_OK) return -1.0;
                    sum += *value;
                }
            }
            nativeSum = sum;
            return seconds(t0, Clock::now());
        };
        std::vector<double> ratio, tp, tn;
        bool failed = false;
        for (int32_t r = 0; r < rounds && !failed; ++r) {
            double a, b;
            if (r % 2 == 0) {
                a = plain();
                b = native();
            } else {
                b = native();
                a = plain();
            }
            failed = b < 0;
            ratio.push_back(b / a);
            tp.push_back(a);
            tn.push_back(b);
        }
        if (failed) {
            std::printf("  a run of the example's method failed\n");
        } else {
            std::sort(ratio.begin(), ratio.end());
            std::sort(tp.begin(), tp.end());
            std::sort(tn.begin(), tn.end());
            auto at = [](const std::vector<double>& v, double q) { return v[size_t(q * double(v.size() - 1) + 0.5)]; };
            const double n = double(states * bonds.size());
            std::printf(
                "  the example's method, %zu bonds x %zu states, paired rounds (%d): native / C++ time median "
                "%.3f (quartiles %.3f-%.3f); ns a valuation: C++ %.1f, native code %.1f; sums %s\n",
                bonds.size(), states, rounds, at(ratio, 0.5), at(ratio, 0.25), at(ratio, 0.75), at(tp, 0.5) * 1e9 / n,
                at(tn, 0.5) * 1e9 / n, bitsEqual(plainSum, nativeSum) ? "bit for bit equal" : "differ");
        }
    }
    if (c != nullptr) api->destroy(c);
    k.h->qovExtensionRelease(k.h, ext);
}

/* Valuations per second per thread of the bond's native code on n threads, each its own slot. */
double scaling(int32_t n) {
    Pricer p(dvxp::bondCase(), 1, n);
    if (!p.ok) return 0;
    for (int32_t s = 0; s < n; ++s) p.run(s, 0, 1000);  /* warm each slot */
    std::vector<std::thread> ts;
    auto t0 = std::chrono::steady_clock::now();
    for (int32_t s = 0; s < n; ++s) ts.emplace_back([&p, s] { benchmark::DoNotOptimize(p.run(s, 0, kStates)); });
    for (std::thread& t : ts) t.join();
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return double(kStates) / sec;
}

/*
** Milliseconds to compile a method text on a back end (one compiler object
** made for it). One more assignment of a number used nowhere else makes the
** code new to the process, so native code is compiled, not found made; the
** cache on disk is off, where an earlier run of the bench kept the same code.
** readyMs: until the method can run (the interpreter runs it while its
** native code is made); the result: until it runs native code (a large
** method's quick build); fullMs: until its optimised code is in; runNs:
** nanoseconds a run of the method then (the sum of its values in *sum).
*/
double compileMs(std::string text, int32_t backEnd, const char** ran, double* readyMs, double* fullMs, double* runNs,
                 double* sum) {
    static int32_t serial = 0;
    size_t end = text.rfind("endmethod;");
    text.insert(end, "  fresh = " + std::to_string(++serial) + ";\n");
    qovt::Kernel k;
    qovh_set_text(k.h, "OSENV.DORVEX_JIT", backEnd == 0 ? "0" : "1");
    qovh_set_text(k.h, "OSENV.DORVEX_JIT_CACHE", "0");
    ExtensionRec* ext = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
    const DvxApi* api = reinterpret_cast<DorvexExt*>(ext)->api;
    DvxCreateParams p{};
    p.slotCount = 1;
    DvxCompiler* c = api->create(ext, &p, nullptr);
    dvxp::defineVectors(api, c);
    auto t0 = std::chrono::steady_clock::now();
    QovStatus st = dvxp::compileText(api, c, text.c_str());
    *readyMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    /* the native code's own compile ends on a thread of its own: asking for it waits for it */
    *ran = api->nativeCode(api->firstMethod(c), DVX_BLOCK_MAIN) == 1 ? "native code" : "interpreted";
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    dvx::nativeFinish(reinterpret_cast<dvx::Compiler*>(c));
    *fullMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    *runNs = 0;
    *sum = 0;
    if (st == QOV_OK) {
        constexpr int kRuns = 20000;
        DvxExec* e = api->slotHandle(c, 0);
        DvxMethod* m = api->firstMethod(c);
        double* y = api->numAddress(api->findSymbol(c, "y", 1, nullptr), e);
        for (int r = 0; r < 200; ++r) api->run(e, m, DVX_BLOCK_MAIN); /* warm */
        auto r0 = std::chrono::steady_clock::now();
        for (int r = 0; r < kRuns; ++r) {
            api->run(e, m, DVX_BLOCK_MAIN);
            *sum += y != nullptr ? *y : 0;
        }
        *runNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - r0).count() / kRuns;
    }
    api->destroy(c);
    k.h->qovExtensionRelease(k.h, ext);
    return st == QOV_OK ? ms : -1;
}

/*
** A method of n lines: assignments of arithmetic over 50 variables, every
** fifth line an IF. The variables start missing, so every run of it takes
** the missing values' path; set: each starts from a number of its own,
** every value stays finite and a run takes the path of finite values.
*/
std::string linesOfCode(int n, bool set = false) {
    std::string t = "method big;\n";
    if (set) {
        t += "  y = 0.5;\n";
        for (int i = 0; i < 50; ++i) t += "  x" + std::to_string(i) + " = " + std::to_string(i + 1) + " / 64;\n";
    }
    for (int i = 0; i < n; ++i) {
        std::string v = "x" + std::to_string(i % 50);
        if (i % 5 == 4)
            t += "  if " + v + " > 1 then y = y + " + v + " * 2; else y = y - exp(-" + v + ");\n";
        else
            t += "  " + v + " = x" + std::to_string((i + 7) % 50) + " * 1.01 + " + std::to_string(i) +
                 " / (1 + y * y);\n";
    }
    return t + "endmethod;\n";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("build type", TAVREL_BUILD_TYPE);
    std::printf("build type: %s\n", TAVREL_BUILD_TYPE);
    std::string only; /* one part alone, or every part */
    if (argc > 1 && (std::strcmp(argv[argc - 1], "example") == 0 || std::strcmp(argv[argc - 1], "compile") == 0))
        only = argv[--argc];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (only.empty()) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int k = 0; k < 2 && only.empty(); ++k) {
        if (gNs[k][0] <= 0 || gNs[k][1] <= 0 || gNs[k][2] <= 0) continue;
        std::printf("%s, %d market states: valuations per second per core\n", caseOf(k).name, kStates);
        static const char* const kForm[3] = {"plain C++", "interpreter", "native code"};
        for (int f = 0; f < 3; ++f)
            std::printf("  %-12s %12.0f   (sum %.6f)\n", kForm[f], 1e9 / gNs[k][f], gSum[k][f]);
        std::printf("  native / C++ time: %.2f   interpreter / C++: %.2f   interpreter / native: %.2f\n",
                    gNs[k][2] / gNs[k][0], gNs[k][1] / gNs[k][0], gNs[k][1] / gNs[k][2]);
        pairedRounds(k, 300);
    }
    if (only.empty() || only == "example") {
        std::printf("the bond portfolio example's pricing method beside the plain C++ loop\n");
        exampleRounds(100);
    }
    if (only == "example") return 0;
    int32_t all = int32_t(std::thread::hardware_concurrency());
    if (only.empty()) std::printf("bond, native code on n threads (one slot each): valuations per second per thread\n");
    for (int32_t n : {1, 2, 4, 8, all}) {
        if (!only.empty()) break;
        double r = scaling(n);
        std::printf("  %3d threads %12.0f   (%.0f in all)\n", n, r, r * n);
    }
    std::printf(
        "compile time (ms)       interpreter   native code asked for   (runs, interpreted, after)"
        "   optimised code in   ns a run: interpreter, optimised code\n");
    struct {
        const char* name;
        std::string text;
    } texts[] = {{"bond method", dvxp::kBondMethod},
                 {"100-line method", linesOfCode(100)},
                 {"100 lines, finite", linesOfCode(100, true)},
                 {"300-line method", linesOfCode(300)},
                 {"300 lines, finite", linesOfCode(300, true)},
                 {"1,000-line method", linesOfCode(1000)}};
    for (const auto& t : texts) {
        const char* ran0;
        const char* ran1;
        double ready0 = 0, ready1 = 0, full0 = 0, full1 = 0, ns0 = 0, ns1 = 0, sum0 = 0, sum1 = 0;
        double ms0 = compileMs(t.text, 0, &ran0, &ready0, &full0, &ns0, &sum0);
        double ms1 = compileMs(t.text, 1, &ran1, &ready1, &full1, &ns1, &sum1);
        std::printf("  %-18s %10.1f   %11.1f (%s)   %8.1f   %17.1f   %9.0f %9.0f%s\n", t.name, ms0, ms1, ran1, ready1,
                    full1, ns0, ns1, bitsEqual(sum0, sum1) ? "" : "   (the two back ends' sums differ)");
    }
    return 0;
}
