/*
** Benchmark of the scenario reader and the stress sending: 200,000 rows
** of a scenario-analysis table (2,000 scenarios, 5 variables x 20 horizons
** each) read into scenarios beside the same rows read with the host's
** table routines alone, and the stressed states of the 2,000 scenarios
** over 1,000 market variables x 20 horizons sent to a channel that drops
** them, beside the base states written to it in a plain loop.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchpair.h"
#include "client/front/twvenv.h"
#include "client/front/twvstore.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "hostsession.h"
#include "portfoliokit.h"
#include "qovext.h"
#include "qovimage.h"
#include "scriptgeneral.h"
#include "testkit.h"

namespace {

// Each scenario moves kPerScenario consecutive variables, wrapping at kVars. Scenario 0 takes V0
// to V4, scenario 199 takes V995 to V999 and scenario 200 starts again at V0, so the 2,000
// scenarios touch each variable ten times.
constexpr int32_t kVars = 1000;
constexpr int32_t kScenarios = 2000;
constexpr int32_t kPerScenario = 5;
constexpr int32_t kHorizons = 20;
constexpr int32_t kRows = kScenarios * kPerScenario * kHorizons;

// findVar hands out addresses of these elements, so the vector must not be resized once scenario
// code has looked a name up.
std::vector<twvrec::RfVarSpec> gVars;

// Stands in the environment's lookup slot for variables. The number after V is the index into
// gVars, and a blank ends it, so a blank-padded "V12" of length 8 gives 12. A name past the last
// variable, such as V1000, gives null.
twvrec::RfVarSpec* findVar(void**, const char* name, int32_t n) {
    /* names are "V<number>" */
    if (n < 2 || name[0] != 'V') return nullptr;
    int32_t k = 0;
    for (int32_t i = 1; i < n && name[i] != ' '; ++i) k = k * 10 + (name[i] - '0');
    return k >= 0 && k < kVars ? &gVars[static_cast<size_t>(k)] : nullptr;
}

// The one fixture behind all four benchmarks: a scripted kernel, a run state filled by hand and a
// channel that swallows what is sent. The state holds raw pointers into words, entries, base and
// sink, so those members must stay in place and keep their size while the state is in use.
struct Bench {
    qovt::Kernel k{qovt::scriptedKernelConfig()};
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    std::vector<NameInfo> entries;
    std::vector<double> base;
    QovGridChannel sink{};
    int64_t written = 0;
    QovpTableRef ref{};

    bool open() {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        if (session == nullptr) return false;
        Exported_QOVHandle = k.h;
        qovBindAnchors(qovt::globalAnchor(), nullptr);
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"ScenBenchPool", nullptr);
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
        state->taskKind = 4;
        state->options.baseDate = 23390;
        gVars.assign(kVars, twvrec::RfVarSpec{});
        // Two fixed entries come ahead of the variables, so variable i sits at entry i + 2, and
        // the base row has the same layout.
        entries.assign(kVars + 2, NameInfo{});
        base.assign(kVars + 2, 1.0);
        for (int32_t i = 0; i < kVars; ++i) {
            const std::string n = "V" + std::to_string(i);
            std::memcpy(gVars[static_cast<size_t>(i)].name, n.data(), n.size());
            gVars[static_cast<size_t>(i)].measurementLevel = 1;
            std::memcpy(entries[static_cast<size_t>(i) + 2].name, n.data(), n.size());
        }
        std::memcpy(entries[0].name, "SimulationReplication", 21);
        std::memcpy(entries[1].name, "_date_", 6);
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].attr[0] = 8;
            // Byte offset of the entry in a row of doubles: V0, entry 2, is at 16.
            entries[i].attr[1] = static_cast<int32_t>(8 * i);
        }
        words[SEFRANE_FIND_VAR] = reinterpret_cast<void*>(&findVar);
        state->riskEnv = words;
        state->gridClient.market.vars = entries.data();
        state->options.marketVarCount = static_cast<int32_t>(entries.size());
        state->options.marketRowWidth = static_cast<int32_t>(base.size());
        state->gridClient.items.baseCaseRow = base.data();
        sink.tag = QOVG_CHANNEL_TAG;
        sink.host = this;
        // The lambda captures nothing, since the channel takes a plain function pointer; it
        // reaches the fixture through host.
        sink.write = [](QovGridChannel* c, const void*, int64_t n) -> QovStatus {
            static_cast<Bench*>(c->host)->written += n;
            return QOV_OK;
        };
        // Every read answers 8806, whatever was sent, so a sender that waits for the grid's reply
        // goes on at once. Four bytes are written whatever size is asked for.
        sink.read = [](QovGridChannel*, void* buf, int64_t, const uint32_t*) -> QovStatus {
            const int32_t ok = 8806;
            std::memcpy(buf, &ok, 4);
            return QOV_OK;
        };
        state->gridChannel = &sink;
        std::string csv = "scenario_name:8,_name_:8,_value_,horizon,interval:8\n";
        // The longest row, such as "S1999,V999,0.01,20,DAY" with its newline, has 23 characters,
        // so 32 a row spares the text from growing while it is built.
        csv.reserve(static_cast<size_t>(kRows) * 32);
        for (int32_t s = 0; s < kScenarios; ++s)
            for (int32_t j = 0; j < kPerScenario; ++j)
                for (int32_t h = 1; h <= kHorizons; ++h)
                    csv += "S" + std::to_string(s) + ",V" + std::to_string((s * kPerScenario + j) % kVars) + ",0.01," +
                           std::to_string(h) + ",DAY\n";
        // The process number keeps the table names of two benchmark processes apart.
        const std::string member = "SCENBENCH" + std::to_string(getpid());
        if (!qovt::writePortfolioTable("WORK", member, csv)) return false;
        std::strncpy(ref.libref, "WORK", 8);
        for (size_t i = 0; i < member.size(); ++i) ref.member[i] = static_cast<char>(std::toupper(member[i]));
        // Comes last because it needs the market entries and their count, set above; the reader
        // later finds the table's variable names through it.
        TwvScenCreateMktVarTable(state.get());
        return true;
    }
    /* The table read into a scenario list. */
    Scenario* readAll(int32_t* valid) {
        Scenario* list = nullptr;
        int32_t positions = 0;
        *valid = 0;
        // Bound anew on each call, because TwvScenGetPerturbs closes the table when it is done. A
        // failed binding leaves *valid at 0, which a caller can tell from kScenarios. The list
        // belongs to the caller, who gives it to drop.
        if (TwvSetupScenAnalXV(state.get(), &ref, SCEN_TABLE_ANALYSIS) != 0) return nullptr;
        TwvScenGetPerturbs(state.get(), &list, valid, &positions);
        return list;
    }
    void drop(Scenario* list) {
        while (list != nullptr) {
            // The link is taken first, as the scenario is freed by the next call.
            Scenario* next = list->next;
            TwvDeleteScen(state.get(), list);
            list = next;
        }
    }
    // Takes down in reverse what open set up: the pool goes while the session still exists, and
    // the kernel member is destroyed only after this body has run.
    ~Bench() {
        state->gridChannel = nullptr;
        if (pool != nullptr) pool->destroy(pool);
        qovBindAnchors(nullptr, nullptr);
        if (session != nullptr) qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
    }
};

Bench& bench() {
    static Bench b;
    // Initialised once, after b, so the table is written only on the first call. Callers fetch the
    // fixture ahead of their timing loop, which keeps that set-up out of the figures.
    static const bool ok = b.open();
    if (!ok) std::abort();
    return b;
}

void BM_ReadScenarios(benchmark::State& st) {
    Bench& b = bench();
    for (auto _ : st) {
        int32_t valid = 0;
        Scenario* list = b.readAll(&valid);
        if (valid != kScenarios) st.SkipWithError("scenarios lost");
        // Freeing the list is inside the loop, so its cost counts as part of reading.
        b.drop(list);
    }
    st.SetItemsProcessed(st.iterations() * kRows);
}

/* The same rows bound and read with the host's routines alone, their values summed. */
void BM_ReadRowsPlain(benchmark::State& st) {
    Bench& b = bench();
    for (auto _ : st) {
        XoOpenBlock ob;
        TwvReadBlock(&b.ref, &ob);
        XoTable* t = nullptr;
        if (xoopen(&t, &ob) != XO_OK) st.SkipWithError("open");
        XoVarList* l = nullptr;
        xvgeti(t, 5, &l);
        const char* names[] = {"scenario_name", "_name_", "_value_", "horizon", "interval"};
        // Five columns of 8 bytes fill the 40-byte row below; _value_ lands at 16, where the loop
        // picks it up.
        const int32_t at[] = {0, 8, 16, 24, 32};
        for (int32_t c = 0; c < 5; ++c) {
            int32_t v = 0;
            xvfind(t, names[c], static_cast<int32_t>(std::strlen(names[c])), &v, 0);
            xvgetd(l, v, at[c], nullptr, 8, c == 2 || c == 3 ? 8 : 0, 0, 0);
        }
        xvgete(l);
        alignas(8) uint8_t row[40];
        double sum = 0;
        int64_t rows = 0;
        xbyrwnd(t, 66);
        while (xybyget(t) == XO_OK) {
            xyvget(l, row);
            double v;
            std::memcpy(&v, row + 16, 8);
            sum += v;
            ++rows;
        }
        // Keeps the compiler from dropping the sum, and with it the work of fetching the values.
        benchmark::DoNotOptimize(sum);
        if (rows != kRows) st.SkipWithError("rows lost");
        xvgett(l);
        xoclose(t, 0);
    }
    st.SetItemsProcessed(st.iterations() * kRows);
}

void BM_SendStresses(benchmark::State& st) {
    Bench& b = bench();
    int32_t valid = 0;
    Scenario* list = b.readAll(&valid);
    for (auto _ : st) {
        // Each pass starts from a grid that holds no scenario states, so the passes do the same
        // work instead of adding to the count of the one before.
        b.state->scenState->stressStateCount = 0;
        if (TwvScenSendStresses(b.state.get(), list) != 0) st.SkipWithError("send");
    }
    st.SetItemsProcessed(st.iterations() * kScenarios * kHorizons);
    b.drop(list);
}

/* The base states of as many scenarios and horizons, each vector written as it is made. */
void BM_WriteStatesPlain(benchmark::State& st) {
    Bench& b = bench();
    // One block holds all horizons of a scenario: 1,002 doubles by 20 horizons, 160,320 bytes a
    // write.
    std::vector<double> states(b.base.size() * kHorizons);
    for (auto _ : st) {
        for (int32_t s = 0; s < kScenarios; ++s) {
            for (int32_t h = 0; h < kHorizons; ++h) {
                double* v = states.data() + b.base.size() * static_cast<size_t>(h);
                std::memcpy(v, b.base.data(), b.base.size() * 8);
                // Element 1 is the _date_ entry; the dates run from the run's base date, 23390, to
                // 23409.
                v[1] = 23390 + h;
            }
            b.sink.write(&b.sink, states.data(), static_cast<int64_t>(states.size() * 8));
        }
    }
    st.SetItemsProcessed(st.iterations() * kScenarios * kHorizons);
}

// The fixed iteration count becomes part of the registered name, as "/iterations:3". Changing it
// here means changing the names given in main too.
BENCHMARK(BM_ReadScenarios)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadRowsPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SendStresses)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteStatesPlain)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // In each pair the scenario code comes first and its plain counterpart second; both set the
    // same item count, so their rates compare directly.
    return qovt::benchPairsMain(argc, argv, {{"BM_ReadScenarios/iterations:3", "BM_ReadRowsPlain/iterations:3"},
                                             {"BM_SendStresses/iterations:3", "BM_WriteStatesPlain/iterations:3"}});
}
