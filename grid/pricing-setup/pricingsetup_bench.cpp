/*
** Benchmark of a Captain's step-5 work on the real loader, runtime and
** method compiler: a store of 200 instrument types, each with its own
** pricing method, built for 8 execution slots; milliseconds per phase
** (import, compiler set-up, descriptions, program build, code and links).
*/
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "grid/pricing-setup/pricingsetup_fixture_test.h"

namespace {

// Also the length of the name and used arrays below. The three-digit names allow for up to 1000
// methods.
constexpr int32_t kMethods = 200;
constexpr int32_t kSlots = 8;

// Indexed by the phase number that Captain::build passes to its callback, so the order must follow
// the phases there.
const char* const kPhases[5] = {"import_ms", "compiler_ms", "descriptions_ms", "build_ms", "link_ms"};

/* The grid's clock for the set-up's own timing lines. */
int64_t clockMs() {
    // A steady clock has no meaningful zero, so only differences between two readings count;
    // p.mark below is taken from the same function for that reason.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* 200 types T000..T199 priced by P000..P199, each a little different. */
qovt::StoreNode bigStore(QOVHandle* h, std::vector<std::string>* names) {
    std::vector<qovt::InstTypeDesc> types;
    std::vector<ostrelt::StoreMethod> methods;
    for (int32_t i = 0; i < kMethods; ++i) {
        char t[8], m[8];
        snprintf(t, sizeof t, "T%03d", i);
        snprintf(m, sizeof m, "P%03d", i);
        qovt::InstTypeDesc d;
        d.name = t;
        d.pricing = m;
        types.push_back(d);
        // The exponent cycles through 1 to 7 and the SPOT threshold is i itself, so no two bodies
        // are equal: P010 raises to the power 10 % 7 + 1 = 4 and compares SPOT with 10.
        methods.push_back({m,
                           {std::string("method ") + m + " kind=pricing;",
                            "  x = NOTIONAL * (1 + RATE) ** " + std::to_string(i % 7 + 1) + ";",
                            "  if SPOT > " + std::to_string(i) + " then x = x - FIXED * SPOT; else x = x + FIXED;",
                            "  _value_ = x;", "endmethod;"}});
        names->push_back(t);
    }
    return ostrelt::environmentStore(h, types, methods);
}

void BM_StepFivePhases(benchmark::State& state) {
    double total[5] = {};
    std::map<std::string, double> phases;
    for (auto _ : state) {
        state.PauseTiming();
        // A new Captain per iteration makes each build start with no program or compiler left from
        // the one before.
        pricingsetup::Captain cap(kSlots);
        std::vector<std::string> names;
        const qovt::StoreNode store = bigStore(cap.k.h, &names);
        // One flat block of 33-byte entries, as in the fixture's own types array: T010 starts at
        // byte 330. The zero fill terminates each 4-character name.
        std::vector<char> typeNames(static_cast<size_t>(kMethods) * 33, 0);
        for (int32_t i = 0; i < kMethods; ++i) memcpy(&typeNames[static_cast<size_t>(i) * 33], names[i].c_str(), 4);
        std::vector<MethodSpec*> used(kMethods, nullptr);
        // Replaces the fixture's two types; typeCount and the used array must grow together with
        // the names.
        cap.p.typeNames = typeNames.data();
        cap.p.typeCount = kMethods;
        cap.p.used = used.data();
        static GridFunctionSlots table{};
        table.clockMs = clockMs;
        gridstuff = &table;
        QOVJournalParams jp{};
        // The fixture makes only the task and compiler journals; this one receives the timing
        // lines read after the build.
        cap.k.h->qovJnlCreate(cap.k.h, &jp, L"CaptainErrJnl", &cap.ns.errJnl);
        cap.ns.options.runFlags |= 0x1000000u;
        state.ResumeTiming();
        auto mark = std::chrono::steady_clock::now();
        const QovStatus st = cap.build(&store, [&](int32_t phase) {
            const auto now = std::chrono::steady_clock::now();
            // Each phase is measured from the previous callback, so phase 0 merely sets the
            // starting point and the import stays out of the compiler's time.
            if (phase > 0) total[phase] += std::chrono::duration<double, std::milli>(now - mark).count();
            if (phase == 3) cap.p.mark = clockMs();   /* the set-up's own lines time the code-and-links phase */
            mark = now;
        });
        // An OK status is not enough: each type has its own method, so all 200 must be in use.
        if (st != QOV_OK || cap.p.usedCount != kMethods) {
            state.SkipWithError("the program was not built");
            break;
        }
        /* the set-up's own timing lines of the last run, in milliseconds */
        for (int64_t i = 0; i < cap.ns.errJnl->lineCount(cap.ns.errJnl); ++i) {
            int32_t level = 0;
            const QOVChar* t = nullptr;
            int64_t len = 0;
            cap.ns.errJnl->lineAt(cap.ns.errJnl, i, &level, &t, &len);
            std::wstring line(t, static_cast<size_t>(len));
            // For a line "A: B: c d took 0.25 s" the phase is "B: c d" and 250 ms are added; the 6
            // skipped below is the length of " took ". Lines without both marks are passed over.
            const size_t a = line.find(L": "), b = line.find(L" took ");
            if (a == std::wstring::npos || b == std::wstring::npos) continue;
            const std::wstring phase = line.substr(a + 2, b - a - 2);
            phases[std::string(phase.begin(), phase.end())] += 1000.0 * std::stod(line.substr(b + 6));
        }
        // The Captain's destructor does not release this journal, so it is destroyed here.
        cap.ns.errJnl->destroy(cap.ns.errJnl);
        cap.ns.errJnl = nullptr;
        gridstuff = nullptr;
    }
    for (int32_t k = 1; k < 5; ++k)
        state.counters[kPhases[k]] = benchmark::Counter(total[k] / static_cast<double>(state.iterations()));
    for (const auto& [name, ms] : phases) {
        std::string key;
        // Keeps what follows the last colon and joins the words: "B: c d" becomes the counter
        // c_d_ms.
        for (char ch : name.substr(name.rfind(": ") + 2)) key += ch == ' ' ? '_' : ch;
        state.counters[key + "_ms"] = benchmark::Counter(ms / static_cast<double>(state.iterations()));
    }
    state.counters["methods"] = kMethods;
    state.counters["slots"] = kSlots;
}
// The iteration count is fixed, so each counter is a mean over five complete builds.
BENCHMARK(BM_StepFivePhases)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
