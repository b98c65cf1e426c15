/*
** Benchmark of the market states of historical simulation sent into the
** scripted General in one process: 10,000 windows of 2 horizons over 500
** market variables with overlap (one new history row per replication),
** beside a baseline that writes the same records straight from memory.
** Each pass ends when the General has read everything and answered.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchpair.h"
#include "client/front/twvenv.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvmktint.h"
#include "hostsession.h"
#include "qovext.h"
#include "qovimage.h"
#include "qov/sup.h"
#include "scriptgeneral.h"
#include "skmem.h"
#include "testkit.h"

// Times two ways of sending the same volume of records to a scripted General. Each benchmark
// builds its own MarketBench, which starts the session, the pool, the General and a channel to it;
// the historical benchmark also writes and declares its tables. A timed pass sends one block and
// then waits for the General's answer word, so the time covers reading as well as writing. The
// script, the iteration counts and the benchmark names must agree on the number of passes.
extern "C" QovStatus qovg_install(QOVHandle* h);

namespace {

constexpr int32_t kWindows = 10000;
constexpr int32_t kVars = 500;
constexpr int32_t kHorizons[2] = {1, 5};
constexpr int32_t kStates = 2 * kWindows;
constexpr int32_t kRecordBytes = 8 * kVars;
// With overlap a window starts at each row that still has a row 5 days ahead. Bases 0 to 9999
// therefore need rows up to 10004, which makes 10005 rows; declare() fails if the count comes out
// different.
constexpr int32_t kHistoryRows = kWindows + 5;
// Sets both the script's outer repeat and the benchmarks' fixed iterations. The names in main
// spell out the 5, so they change with it.
constexpr int32_t kPasses = 5;

/* The loader's answers the declaration needs: every variable is a market variable (ratio scale). */
int32_t varNeeded(void**, const char*, int32_t) { return 1; }

// The state holds pointers to words, current, sim and horizons, and sim holds one to day, so the
// object must stay where it was built for as long as the state is used.
struct MarketBench {
    qovt::Kernel k{qovt::scriptedKernelConfig()};
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    std::unique_ptr<qovt::ScriptedGeneral> general;
    ExtensionRec* empi = nullptr;
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    QovpTableRef current{};
    twvrec::SimSpec sim{};
    IntervalDesc day{};
    int32_t horizons[2] = {kHorizons[0], kHorizons[1]};

    bool start(const std::string& script) {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        if (session == nullptr || qovg_install(k.h) != QOV_OK) return false;
        // A process-wide handle that the destructor sets back to null, so only one MarketBench may
        // live at a time.
        Exported_QOVHandle = k.h;
        qovBindAnchors(qovt::globalAnchor(), nullptr);
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"MarketBenchPool", nullptr);
        if (pool == nullptr) return false;
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
        general = std::make_unique<qovt::ScriptedGeneral>(script);
        general->install(k.h, 60000);
        empi = k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, k.h->defaultJournal, nullptr);
        if (empi == nullptr) return false;
        QovEmpiClientExt* ext = reinterpret_cast<QovEmpiClientExt*>(empi);
        QovGridChannel* ch = ext->create(ext);
        if (ch == nullptr) return false;
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, 60000);
        // Stored before the extension is started, so that the destructor also closes the channel
        // when the start fails.
        state->gridChannel = ch;
        return ch->startExtension(ch, L"ostrel", 6, 1) == QOV_OK;
    }
    /* WORK.member: the date column (or none) and kVars numbers per row, rows of day 23390 on. */
    static bool write(const char* member, const char* dateName, int32_t rows) {
        XoOpenBlock ob{};
        std::memset(ob.libref, ' ', 8);
        std::memcpy(ob.libref, "WORK", 4);
        ob.memberLen = static_cast<int16_t>(std::strlen(member));
        std::memcpy(ob.member, member, std::strlen(member));
        std::memcpy(ob.memtype, "DATA    ", 8);
        ob.mode = XO_MODE_OUTPUT;
        ob.limit = -1;
        ob.one = 1;
        XoTable* t = nullptr;
        if (xoopen(&t, &ob) != XO_OK) return false;
        // Sized once and never grown, because the variable list is given the address of each
        // element below.
        std::vector<double> values(kVars + 1);
        std::vector<std::string> names;
        XoVarList* l = nullptr;
        xvputi(t, kVars + 1, 33, &l);
        XoVarDesc d;
        xvnamei(&d);
        d.name = dateName;
        d.nameLen = static_cast<int32_t>(std::strlen(dateName));
        d.type = XO_NUMERIC;
        d.length = 8;
        xvputd(l, &d, 0, &values[0], 0, 0, 0);
        // All names are built before any c_str() is taken: a growing vector moves its strings, and
        // short ones keep their characters inside the string object.
        for (int32_t v = 0; v < kVars; ++v) names.push_back("V" + std::to_string(v + 1));
        for (int32_t v = 0; v < kVars; ++v) {
            xvnamei(&d);
            d.name = names[v].c_str();
            d.nameLen = static_cast<int32_t>(names[v].size());
            d.type = XO_NUMERIC;
            d.length = 8;
            xvputd(l, &d, 0, &values[v + 1], 0, 0, 0);
        }
        if (xvpute(l) != XO_OK) return false;
        for (int32_t r = 0; r < rows; ++r) {
            // One row per day without gaps, matching the DAY interval; a gap would restart a
            // window and lower the count.
            values[0] = 23390 + r;
            // Never zero, so each ratio change has a usable base: V1 goes from 1.0 in row 0 to
            // 1.001 in row 1, a change of 0.001.
            for (int32_t v = 0; v < kVars; ++v) values[v + 1] = 1.0 + r * 0.001 + v;
            xyvput(l, nullptr);
            XoRow row{};
            row.table = t;
            if (t->write(&row) != XO_OK) return false;
        }
        xvputt(l);
        xoclose(t, 0);
        return true;
    }
    /* Current data and the history declared for historical simulation with overlap. */
    bool declare() {
        if (!write("BENCHCUR", "_date_", 1) || !write("BENCHHIST", "DATE", kHistoryRows)) return false;
        words[SEFRANE_VAR_NEEDED] = reinterpret_cast<void*>(&varNeeded);
        state->riskEnv = words;
        std::strcpy(current.libref, "WORK");
        std::strcpy(current.member, "BENCHCUR");
        state->marketData.currentData = &current;
        QovpTableRef hist{};
        std::strcpy(hist.libref, "WORK");
        std::strcpy(hist.member, "BENCHHIST");
        state->gridClient.market.statesTable = twvmkt::openRef(&hist);
        qovzintstr(L"DAY", 3, &day);
        sim.intervalDesc = &day;
        sim.overlap = 1;
        // No request here nor in SetNumSamples below, so the history alone decides the number of
        // replications.
        sim.replications = -1;
        state->priceSetup.simSpec = &sim;
        state->priceSetup.startDate = state->priceSetup.endDate = skmissv_struct[SKMISS_STANDARD];
        state->analysisItem.method = 8;
        state->queryResults.horizons.values = horizons;
        state->queryResults.horizons.count = 2;
        // The same day as the single row of BENCHCUR and the first row of the history.
        state->options.baseDate = 23390;
        SetupCurrentAndMarketXV(state.get());
        SetNumSamples(state.get(), -1);
        return state->gridClient.market.numMarketVars == kVars && state->runInfo.numReplications == kWindows;
    }
    bool answered() {
        int32_t w = 0;
        // The script writes 8806 only after it has read the terminator, so this read returns the
        // word once the whole block has been consumed.
        return state->gridChannel->read(state->gridChannel, &w, 4, intmap) == QOV_OK && w == 8806;
    }
    ~MarketBench() {
        if (state->gridChannel != nullptr) {
            // Matches the script's last read, which stands after the passes.
            const int32_t end = 0;
            state->gridChannel->write(state->gridChannel, &end, 4);
            state->gridChannel->shutdown(state->gridChannel);
            state->gridChannel->destroy(state->gridChannel);
        }
        if (empi != nullptr) k.h->qovExtensionRelease(k.h, empi);
        // The tables are closed while the pool and the session still exist; both go afterwards.
        TwvCloseMarketTables(state.get());
        if (pool != nullptr) pool->destroy(pool);
        if (session != nullptr) qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
    }
};

/* The General's reads of one pass: the changes flag, the states, the terminator; then its answer. */
std::string statesScript() {
    // One pass reads the flag 1, then 20000 times a length of 4000 and as many bytes skipped
    // unchecked, then the 0. A sender that writes another length or number of states does not
    // match the script.
    return "repeat " + std::to_string(kPasses) + "\nread i32 1\nrepeat " + std::to_string(kStates) + "\nread i32 " +
           std::to_string(kRecordBytes) + "\nskip " + std::to_string(kRecordBytes) +
           "\nend\nread i32 0\nwrite i32 8806\nend\nread i32 0\n";
}

void counters(benchmark::State& st) {
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * kStates);
    st.counters["states_per_s"] = benchmark::Counter(kStates, benchmark::Counter::kIsIterationInvariantRate);
    // Counts each record with its 4-byte length: 20000 x 4004 bytes is 80.08 MB per pass. The flag
    // and the terminator are left out.
    st.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kStates) * (kRecordBytes + 4) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HistoricalStates(benchmark::State& st) {
    MarketBench b;
    if (!b.start(statesScript()) || !b.declare()) {
        st.SkipWithError("the scripted General, the session or the tables could not be set up");
        return;
    }
    for (auto _ : st) {
        // The answer is awaited only after a successful send, since a block cut short would not
        // bring the script to its answer.
        if (sendMarketData(b.state.get()) != 0 || !b.answered()) st.SkipWithError("the block failed");
    }
    counters(st);
}
// The iterations are fixed because the script serves exactly that many passes; a count chosen by
// the library would not fit it.
BENCHMARK(BM_HistoricalStates)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the same records written straight to the channel from one row in memory. */
void BM_StateRecordsRawWrites(benchmark::State& st) {
    MarketBench b;
    // No declare() here: the records come from memory, so neither tables nor market set-up are
    // needed.
    if (!b.start(statesScript())) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    std::vector<double> row(kVars, 0.5);
    QovGridChannel* ch = b.state->gridChannel;
    const int32_t flag = 1, length = kRecordBytes, end = 0;
    for (auto _ : st) {
        ch->write(ch, &flag, 4);
        for (int32_t s = 0; s < kStates; ++s) {
            ch->write(ch, &length, 4);
            ch->write(ch, row.data(), kRecordBytes);
        }
        ch->write(ch, &end, 4);
        if (!b.answered()) st.SkipWithError("the General did not answer");
    }
    counters(st);
}
BENCHMARK(BM_StateRecordsRawWrites)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // These are the full names the library builds, with suffixes from Iterations and UseRealTime;
    // changing either registration changes the name to give here.
    return qovt::benchPairsMain(argc, argv, {{"BM_HistoricalStates/iterations:5/real_time",
                                              "BM_StateRecordsRawWrites/iterations:5/real_time"}});
}
