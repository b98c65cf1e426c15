/*
** Benchmark of the client's channel writes into the scripted General in one
** process: a million int32 values, one per write, 1 GiB as memory blocks
** in their 1 MiB pieces, and the position stream of 100,000 rows from a
** position table and from a portfolio, and the market states of historical
** simulation (10,000 windows of 2 horizons over 500 variables with overlap)
** beside the same records written straight from memory, and the client
** side of a whole PRICE run of those positions and states, and a table of a
** million rows by the generic table transfer beside the same rows written
** straight from memory, with the allocations made per row counted, and the
** price records of a LOAD_VALUES run (100,000 instruments of 41 rows)
** beside the same records written straight from memory. Each pass ends
** when the General has read everything and answered, so the figures
** include the General's reads. Last, a million position rows through the
** procedure's portfolio filter of three terms as the position senders
** apply it (each row laid into the sender's row buffer, then the filter's
** verdict), beside the same filter evaluated straight on the rows.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/front/twvstore.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvmarket.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvinputds.h"
#include "client/grid/twvmktint.h"
#include "client/grid/twvloadertest.h"
#include "client/grid/twvposition.h"
#include "client/scenario/qovportf.h"
#include "hostsession.h"
#include "portfoliokit.h"
#include "qovext.h"
#include "qovimage.h"
#include "qov/sup.h"
#include "scriptgeneral.h"
#include "skmem.h"
#include "testkit.h"

// Builds throwaway fixtures around a state record, times one client operation on them for a fixed
// number of passes, and reports rates over wall time. In the channel benchmarks the far side
// follows a text script computed from the same constants as the client's data, so a change of
// layout or count must reach both. Fixtures stack by inheritance (channel, then session and pool,
// then tables and run settings) and come down in the reverse order. Source tables are written
// before the timed loop, and the status word 8806 closes a pass. The filter benchmarks use the
// session and pool but start no General.
extern "C" QovStatus qovg_install(QOVHandle* h);

namespace {

constexpr int32_t kInts = 1000000;
// The script reads a block's length as an i32, so this must stay below 2 GiB; 64 MiB is
// 67,108,864. The 64-bit type keeps the products with the block count from overflowing.
constexpr int64_t kBlock = 64LL << 20;       /* bytes per TwvSendMemPtr call */
constexpr int32_t kBlocks = 16;              /* 16 x 64 MiB = 1 GiB per pass */
// Used twice for one purpose: as the outer repeat of the scripts and as the fixed iteration count
// of the registrations. The two must agree, or the client would send a pass the script does not
// expect, or the script would wait for a pass that never comes.
constexpr int32_t kPasses = 3;

/* The scripted General on a one-process channel of a zero-filled state record. */
struct Bench {
    // Declared first so that it is destroyed last: the state record and the scripted General go
    // before the kernel, and the destructor body still needs its handle.
    qovt::Kernel k{qovt::scriptedKernelConfig()};
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    std::unique_ptr<qovt::ScriptedGeneral> general;
    ExtensionRec* empi = nullptr;

    bool start(const std::string& script) {
        // The script is handed over by create, so the extension is started only when that
        // succeeded.
        return create(script) && state->gridChannel->startExtension(state->gridChannel, L"ostrel", 6, 1) == QOV_OK;
    }
    /* The channel and the General's script, the General not started yet. */
    bool create(const std::string& script) {
        if (qovg_install(k.h) != QOV_OK) return false;
        general = std::make_unique<qovt::ScriptedGeneral>(script);
        general->install(k.h, 60000);
        // Kept in the member at once, so the destructor releases the extension even when creating
        // the channel fails further down.
        empi = k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, k.h->defaultJournal, nullptr);
        if (empi == nullptr) return false;
        QovEmpiClientExt* ext = reinterpret_cast<QovEmpiClientExt*>(empi);
        QovGridChannel* ch = ext->create(ext);
        if (ch == nullptr) return false;
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, 60000);
        // Stored last. Until then the state's channel is null, and the destructor takes that as
        // nothing to shut down.
        state->gridChannel = ch;
        return true;
    }
    bool answered() {
        // Waits for the General's closing word. A failed read and any word other than 8806 both
        // count as no answer; the zero start value is never mistaken for success.
        int32_t w = 0;
        return state->gridChannel->read(state->gridChannel, &w, 4, intmap) == QOV_OK && w == 8806;
    }
    ~Bench() {
        if (state->gridChannel != nullptr) {
            const int32_t end = 0;
            // This zero is what the final "read i32 0" of the scripts waits for, after the last
            // pass. Shutdown and destroy follow, and the extension that made the channel is
            // released after the channel is gone.
            state->gridChannel->write(state->gridChannel, &end, 4);
            state->gridChannel->shutdown(state->gridChannel);
            state->gridChannel->destroy(state->gridChannel);
        }
        if (empi != nullptr) k.h->qovExtensionRelease(k.h, empi);
    }
};

void BM_Int32OnePerWrite(benchmark::State& st) {
    Bench b;
    // A pass is read as one run of 4 x 1,000,000 = 4,000,000 bytes, since the integers go out
    // bare, without length words. The 4LL makes the product 64-bit.
    if (!b.start("repeat " + std::to_string(kPasses) + "\nskip " + std::to_string(4LL * kInts) +
                 "\nwrite i32 8806\nend\nread i32 0\n")) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    for (auto _ : st) {
        for (int32_t i = 0; i < kInts; ++i) TwvSafeGridWrite(b.state->gridChannel, &i, 4);
        if (!b.answered()) st.SkipWithError("the General did not answer");
    }
    // The library multiplies such a counter by the number of iterations and divides by the elapsed
    // time: 1,000,000 writes in 3 passes over 2 seconds would show as 1.5 million per second.
    st.counters["writes_per_s"] = benchmark::Counter(static_cast<double>(kInts), benchmark::Counter::kIsIterationInvariantRate);
}
// Without the fixed iteration count the library would choose its own and leave the script's repeat
// behind. Real time is used because a pass also waits for the General, which this thread's
// processor time would not show.
BENCHMARK(BM_Int32OnePerWrite)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneGiBAsMemoryBlocks(benchmark::State& st) {
    Bench b;
    // Two repeats are nested, 16 blocks inside each pass. For every block the script expects the
    // length word that TwvSendMemPtr puts before the bytes, then skips the bytes themselves; the
    // status word comes after the sixteenth block, not after each one.
    std::string script = "repeat " + std::to_string(kPasses) + "\nrepeat " + std::to_string(kBlocks) +
                         "\nread i32 " + std::to_string(kBlock) + "\nskip " + std::to_string(kBlock) +
                         "\nend\nwrite i32 8806\nend\nread i32 0\n";
    if (!b.start(script)) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    // Filled before the timed loop, so its pages are already in memory when the first pass begins.
    // The same buffer goes out sixteen times, which gives 1 GiB of traffic from 64 MiB of memory.
    std::vector<uint8_t> block(static_cast<size_t>(kBlock), 0x5A);
    for (auto _ : st) {
        for (int32_t i = 0; i < kBlocks; ++i) TwvSendMemPtr(b.state.get(), block.data(), kBlock, "bench");
        if (!b.answered()) st.SkipWithError("the General did not answer");
    }
    // MB means a million bytes here: 67,108,864 x 16 / 1e6 is about 1073.7 per pass. The sixteen
    // length words are left out.
    st.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kBlock) * kBlocks / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OneGiBAsMemoryBlocks)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int32_t kRows = 100000;
constexpr int32_t kNumericVars = 18;            /* beside InstType and InstID: 20 variables */
// Two character columns of 8 and 18 numbers of 8 make 16 + 144 = 160. The scripts are written with
// this length, so streamPositions compares it with the layout the client really built.
constexpr int32_t kRowBytes = 16 + 8 * kNumericVars;

/* A quiet session (tables, messages) and a procedure pool around the bench's state record. */
struct PositionBench : Bench {
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    QovpTableRef ref{};

    bool open() {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        if (session == nullptr) return false;
        // The global handle is set only once a session exists, and before the anchors are bound
        // and the pool is made. The destructor clears it again, so the next fixture starts without
        // a handle to a destroyed kernel.
        Exported_QOVHandle = k.h;
        qovBindAnchors(qovt::globalAnchor(), nullptr);
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"PositionBenchPool", nullptr);
        // The client takes its working memory from this pool through the state record. The fixture
        // owns it, and clears this pointer after destroying it.
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
        return pool != nullptr;
    }
    /* WORK.BENCHPOS: InstType, InstID and 18 numbers per row. */
    bool writeTable() {
        XoOpenBlock ob{};
        // Names in the open block are fixed fields padded with blanks, without a terminating NUL;
        // BENCHPOS fills its eight characters exactly. The table references filled further down
        // hold NUL-terminated names instead.
        std::memset(ob.libref, ' ', 8);
        std::memcpy(ob.libref, "WORK", 4);
        ob.memberLen = 8;
        std::memcpy(ob.member, "BENCHPOS", 8);
        std::memcpy(ob.memtype, "DATA    ", 8);
        ob.mode = XO_MODE_OUTPUT;
        ob.limit = -1;
        ob.one = 1;
        XoTable* t = nullptr;
        if (xoopen(&t, &ob) != XO_OK) return false;
        // These buffers are bound by address below. The row loop changes their content and calls
        // xyvput again without binding anew, so they must stay in place until the last row is
        // written.
        char type[8], id[8];
        double nums[kNumericVars];
        XoVarList* l = nullptr;
        xvputi(t, kNumericVars + 2, 33, &l);
        XoVarDesc d;
        xvnamei(&d); d.name = "InstType"; d.nameLen = 8; d.type = XO_CHAR; d.length = 8;
        xvputd(l, &d, 0, type, 0, 0, 0);
        xvnamei(&d); d.name = "InstID"; d.nameLen = 6; d.type = XO_CHAR; d.length = 8;
        xvputd(l, &d, 0, id, 0, 0, 0);
        // All names are made before a pointer to one is taken. Were the strings added in the
        // binding loop, a growing vector would move them and leave earlier c_str pointers
        // dangling.
        std::vector<std::string> names;
        for (int32_t v = 0; v < kNumericVars; ++v) names.push_back("V" + std::to_string(v + 1));
        for (int32_t v = 0; v < kNumericVars; ++v) {
            xvnamei(&d); d.name = names[v].c_str(); d.nameLen = static_cast<int32_t>(names[v].size());
            d.type = XO_NUMERIC; d.length = 8;
            xvputd(l, &d, 0, &nums[v], 0, 0, 0);
        }
        if (xvpute(l) != XO_OK) return false;
        std::memcpy(type, "BOND    ", 8);
        for (int32_t r = 0; r < kRows; ++r) {
            char b[16];
            // Seven digits after the P give exactly eight characters for row numbers below
            // 10,000,000: row 42 becomes P0000042. The copy below takes those eight and drops the
            // NUL, as the column has no room for it.
            std::snprintf(b, sizeof b, "P%07d", r);
            std::memcpy(id, b, 8);
            // Half steps are exact in binary, so these values carry no rounding: row 3 has 3.5 in
            // V3. The portfolio fixture uses the same formula, which keeps the two sources
            // comparable.
            for (int32_t v = 0; v < kNumericVars; ++v) nums[v] = r * 0.5 + v;
            xyvput(l, nullptr);
            XoRow row{};
            row.table = t;
            if (t->write(&row) != XO_OK) return false;
        }
        xvputt(l);
        xoclose(t, 0);
        std::strcpy(ref.libref, "WORK");
        std::strcpy(ref.member, "BENCHPOS");
        ref.nameKind = 2;
        // The state keeps a pointer to the fixture's own reference. This is what makes the
        // position reader take the table; the portfolio fixture leaves it null and sets a library
        // name instead.
        state->priceStmtValues.instData = &ref;
        return true;
    }
    ~PositionBench() {
        // The reader is closed while the pool and the session still exist, and only then are they
        // destroyed. The channel itself is closed later, by the base destructor.
        TwvClosePositionTable(state.get());
        state->gridClient.positions = TwvPositions{};
        if (pool != nullptr) pool->destroy(pool);
        state->procPool = nullptr;
        if (session != nullptr) qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
    }
};

/* The General's reads of one pass: the rows with a batch mark and journal every tenth, the two zeros. */
std::string streamScript() {
    // One pass is ten batches of 10,000 rows. Each row is a length word of 160 and its bytes, and
    // each batch ends with the mark -1, answered by an empty journal. In all 100,000 x 164 + 10 x
    // 4 + 8 = 16,400,048 bytes are read before the status word goes back.
    return "repeat " + std::to_string(kPasses) + "\nrepeat 10\nrepeat " + std::to_string(kRows / 10) +
           "\nread i32 " + std::to_string(kRowBytes) + "\nskip " + std::to_string(kRowBytes) +
           "\nend\nread i32 -1\njournal begin\njournal end\nend\nread i32 0\nread i32 0\nwrite i32 8806\nend\n"
           "read i32 0\n";
}

void streamCounters(benchmark::State& st) {
    st.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
    // Each row counts with its 4-byte length word, so a pass is 16.4 MB; the batch marks and
    // closing zeros are left out.
    st.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kRows) * (kRowBytes + 4) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

/* Lays the rows out from the source written, then streams them once per pass. */
void streamPositions(benchmark::State& st, PositionBench& b, bool written) {
    // The argument was evaluated by the caller, so the source is already written when this
    // function begins, and its cost stays outside the timed loop.
    if (!written) {
        st.SkipWithError("the position source could not be written");
        return;
    }
    // Done once for all passes: the layout and the reader are kept, and sendPositions must deliver
    // the full 100,000 rows again in each pass for the script to be satisfied.
    setupPositionXV(b.state.get());
    // A different row length would put the stream out of step with the script at the first row, so
    // the benchmark ends here with a clear message instead.
    if (b.state->gridClient.positions.pos.rowLength != kRowBytes) {
        st.SkipWithError("unexpected row layout");
        return;
    }
    for (auto _ : st) {
        if (sendPositions(b.state.get()) != QOV_OK || !b.answered()) st.SkipWithError("the stream failed");
    }
    streamCounters(st);
}

void BM_PositionsFromTable(benchmark::State& st) {
    PositionBench b;
    if (!b.start(streamScript()) || !b.open()) {
        st.SkipWithError("the scripted General or the session could not be started");
        return;
    }
    streamPositions(st, b, b.writeTable());
}
BENCHMARK(BM_PositionsFromTable)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same rows as a portfolio of one instrument type, read through the host portfolio reader. */
struct PortfolioBench : PositionBench {
    std::string dir;
    // Blank-padded to eight characters. The state holds a pointer to it, so it is a member and not
    // a local of writePortfolio.
    char libref[9] = "PORT    ";

    bool writePortfolio() {
        char tmpl[] = "/tmp/twvpds-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return false;
        // mkdtemp has replaced the X characters in tmpl by now. The path is kept before the
        // library is assigned, so the directory is removed even when the assignment fails.
        dir = tmpl;
        if (xhlasn2("PORT", nullptr, tmpl, static_cast<int32_t>(std::strlen(tmpl)), 0, nullptr) != XO_OK)
            return false;
        // In this header a name with ":8" is a character column of that length, and a bare name is
        // a number.
        std::string csv = "InstType:8,InstID:8";
        for (int32_t v = 0; v < kNumericVars; ++v) csv += ",V" + std::to_string(v + 1);
        csv += "\n";
        char line[64];
        for (int32_t r = 0; r < kRows; ++r) {
            std::snprintf(line, sizeof line, "BOND,P%07d", r);
            csv += line;
            for (int32_t v = 0; v < kNumericVars; ++v) {
                // Seventeen significant digits bring a double back unchanged from text, so the
                // portfolio holds exactly the numbers of the table benchmark.
                std::snprintf(line, sizeof line, ",%.17g", r * 0.5 + v);
                csv += line;
            }
            csv += "\n";
        }
        if (!qovt::writePortfolioTable("PORT", "BOND", csv)) return false;
        FakeLoaderSpec spec;
        // Variables are described as name, type (2 for character, 1 for numeric) and length. The
        // list covers all 20 columns, while the BOND type itself names just the 18 numbers; both
        // are filled in one loop so that they cannot drift apart.
        spec.instVars = {{"InstType", 2, 8}, {"InstID", 2, 8}};
        FakeLoaderType bond{"BOND", {}, 0};
        for (int32_t v = 0; v < kNumericVars; ++v) {
            const std::string name = "V" + std::to_string(v + 1);
            spec.instVars.push_back({name, 1, 0});
            bond.vars.push_back({name, 1, 0, 0.0, ""});
        }
        spec.types = {bond};
        state->riskEnv = fakeLoaderInstance(spec);
        state->taskKind = 0;
        state->priceStmtValues.portfolioLibref = libref;
        return true;
    }
    ~PortfolioBench() {
        xhldas2("PORT");
        // Empty when mkdtemp gave no directory, and then no removal is attempted.
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
        }
    }
};

void BM_PositionsFromPortfolio(benchmark::State& st) {
    PortfolioBench b;
    if (!b.start(streamScript()) || !b.open()) {
        st.SkipWithError("the scripted General or the session could not be started");
        return;
    }
    streamPositions(st, b, b.writePortfolio());
}
BENCHMARK(BM_PositionsFromPortfolio)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the same items written straight to the channel from one row in memory. */
void BM_PositionRowsRawWrites(benchmark::State& st) {
    Bench b;
    if (!b.start(streamScript())) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    // The content does not matter, because the script skips the row bytes without looking at them.
    // What this baseline measures is the channel and the General alone; the gap to the position
    // benchmarks is the client's reading and laying out of rows.
    std::vector<uint8_t> row(kRowBytes, 0x20);
    QovGridChannel* ch = b.state->gridChannel;
    const int32_t length = kRowBytes, mark = -1, zero = 0, endJournal = 0;
    for (auto _ : st) {
        for (int32_t r = 1; r <= kRows; ++r) {
            ch->write(ch, &length, 4);
            ch->write(ch, row.data(), kRowBytes);
            // Rows are counted from 1, so the mark follows rows 10,000, 20,000 and so on up to
            // 100,000, where the script expects it. The two reads take the begin and end words of
            // the empty journal; leaving them unread would make the status check see a journal
            // word.
            if (r % (kRows / 10) == 0) {
                ch->write(ch, &mark, 4);
                int32_t w = 0;
                ch->read(ch, &w, 4, intmap);
                ch->read(ch, &w, 4, intmap);
            }
        }
        ch->write(ch, &zero, 4);
        ch->write(ch, &endJournal, 4);
        if (!b.answered()) st.SkipWithError("the General did not answer");
    }
    streamCounters(st);
}
BENCHMARK(BM_PositionRowsRawWrites)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int32_t kWindows = 10000;
constexpr int32_t kMarketVars = 500;
constexpr int32_t kStates = 2 * kWindows;
constexpr int32_t kStateBytes = 8 * kMarketVars;
// With overlap a window starts on each day, and the longest horizon needs a row five days later.
// Of 10,005 rows the last five can start no full window, which leaves 10,000.
constexpr int32_t kHistoryRows = kWindows + 5;

/* The loader's answer the declaration needs: every column is a market variable (ratio scale). */
int32_t everyVarNeeded(void**, const char*, int32_t) { return 1; }

/* Current data and a history of day 23390 on, declared for historical simulation with overlap. */
struct MarketBench : PositionBench {
    // The state's loader environment is this array of slots. The declaration below fills just the
    // one for needed variables; the PRICE fixture fills the others.
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    QovpTableRef current{};
    twvrec::SimSpec sim{};
    IntervalDesc day{};
    int32_t horizons[2] = {1, 5};

    static bool write(const char* member, const char* dateName, int32_t rows) {
        std::string csv = dateName;
        for (int32_t v = 0; v < kMarketVars; ++v) csv += ",V" + std::to_string(v + 1);
        csv += "\n";
        for (int32_t r = 0; r < rows; ++r) {
            csv += std::to_string(23390 + r);
            // Values start at 1 and grow by one per row and column, so no ratio between two days
            // divides by zero: V1 goes 1, 2, 3 and V2 goes 2, 3, 4.
            for (int32_t v = 0; v < kMarketVars; ++v) csv += "," + std::to_string(1 + r + v);
            csv += "\n";
        }
        return qovt::writePortfolioTable("WORK", member, csv);
    }
    bool declare() {
        if (!write("BENCHCUR", "_date_", 1) || !write("BENCHHIST", "DATE", kHistoryRows)) return false;
        words[SEFRANE_VAR_NEEDED] = reinterpret_cast<void*>(&everyVarNeeded);
        state->riskEnv = words;
        std::strcpy(current.libref, "WORK");
        std::strcpy(current.member, "BENCHCUR");
        state->marketData.currentData = &current;
        QovpTableRef hist{};
        std::strcpy(hist.libref, "WORK");
        std::strcpy(hist.member, "BENCHHIST");
        // The reference is a local that serves to open the history. The open table is what stays
        // in the state, and the destructor closes it.
        state->gridClient.market.statesTable = twvmkt::openRef(&hist);
        qovzintstr(L"DAY", 3, &day);
        sim.intervalDesc = &day;
        sim.overlap = 1;
        // No number of replications is asked for, here or in the SetNumSamples call below: the
        // count has to come out of the history, and the last line of this method checks that it is
        // 10,000.
        sim.replications = -1;
        state->priceSetup.simSpec = &sim;
        state->priceSetup.historyStart = state->priceSetup.historyEnd = skmissv_struct[SKMISS_STANDARD];
        state->analysisItem.method = 8;
        state->queryResults.horizons.values = horizons;
        state->queryResults.horizons.count = 2;
        // The same day as the single row of current data and the first row of the history.
        state->options.baseDate = 23390;
        // Comes after the tables, the interval and the horizons are in the state, since it works
        // from them, and before the number of samples is set.
        SetupCurrentAndMarketXV(state.get());
        SetNumSamples(state.get(), -1);
        return state->gridClient.market.numMarketVars == kMarketVars && state->runInfo.numReplications == kWindows;
    }
    // Runs ahead of the base destructors, so the market tables are closed while their session and
    // pool still exist.
    ~MarketBench() { TwvCloseMarketTables(state.get()); }
};

/* The General's reads of one pass: the changes flag, the states, the terminator; then its answer. */
std::string statesScript() {
    // Two horizons of 10,000 windows give 20,000 states, each a length word of 4000 and 500
    // doubles. With the flag and the terminator a pass is 20,000 x 4004 + 8 = 80,080,008 bytes.
    return "repeat " + std::to_string(kPasses) + "\nread i32 1\nrepeat " + std::to_string(kStates) + "\nread i32 " +
           std::to_string(kStateBytes) + "\nskip " + std::to_string(kStateBytes) +
           "\nend\nread i32 0\nwrite i32 8806\nend\nread i32 0\n";
}

void statesCounters(benchmark::State& st) {
    st.counters["states_per_s"] = benchmark::Counter(kStates, benchmark::Counter::kIsIterationInvariantRate);
    st.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kStates) * (kStateBytes + 4) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HistoricalMarketStates(benchmark::State& st) {
    MarketBench b;
    if (!b.start(statesScript()) || !b.open() || !b.declare()) {
        st.SkipWithError("the scripted General, the session or the tables could not be set up");
        return;
    }
    for (auto _ : st) {
        if (sendMarketData(b.state.get()) != 0 || !b.answered()) st.SkipWithError("the block failed");
    }
    statesCounters(st);
}
BENCHMARK(BM_HistoricalMarketStates)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the same records written straight to the channel from one row in memory. */
void BM_MarketStateRecordsRawWrites(benchmark::State& st) {
    Bench b;
    if (!b.start(statesScript())) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    std::vector<double> row(kMarketVars, 0.5);
    QovGridChannel* ch = b.state->gridChannel;
    const int32_t flag = 1, length = kStateBytes, end = 0;
    for (auto _ : st) {
        ch->write(ch, &flag, 4);
        for (int32_t s = 0; s < kStates; ++s) {
            ch->write(ch, &length, 4);
            ch->write(ch, row.data(), kStateBytes);
        }
        ch->write(ch, &end, 4);
        if (!b.answered()) st.SkipWithError("the General did not answer");
    }
    statesCounters(st);
}
BENCHMARK(BM_MarketStateRecordsRawWrites)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* ------------------------------------------------------------ a PRICE run */

/* A channel that keeps what is written; reads answer 8806 (the blocks' content goes into the script). */
struct Capture {
    // Zero-filled, so nothing but the write and read set below can be called. A channel like this
    // must be out of the state record before the fixture's destructor calls shutdown and destroy.
    QovGridChannel ch{};
    std::string bytes;
    Capture() {
        ch.tag = QOVG_CHANNEL_TAG;
        // The functions below capture nothing, as plain function pointers require, and find their
        // object through this field. It holds the object's address, so the object must not be
        // copied or moved while in use.
        ch.host = this;
        ch.write = [](QovGridChannel* c, const void* b, int64_t n) -> QovStatus {
            static_cast<Capture*>(c->host)->bytes.append(static_cast<const char*>(b), static_cast<size_t>(n));
            return QOV_OK;
        };
        ch.read = [](QovGridChannel*, void* b, int64_t n, const uint32_t*) -> QovStatus {
            // Four bytes are taken as a status read and answered with success, so a sender that
            // checks for acceptance carries on. Longer reads have no made-up content and fail as
            // closed.
            if (n != 4) return QOVG_S_CLOSED;
            const int32_t ok = 8806;
            std::memcpy(b, &ok, 4);
            return QOV_OK;
        };
    }
    /* The General's reads of what was written, then nothing kept. */
    std::string skipped() {
        // Turns a captured block of 52 bytes into "skip 52", and an empty one into no text.
        // Clearing the buffer afterwards makes the next capture measure its own block alone.
        std::string item = bytes.empty() ? std::string() : "skip " + std::to_string(bytes.size()) + "\n";
        bytes.clear();
        return item;
    }
};

const char kAck[] = "journal begin\njournal end\nwrite i32 8806\n";

/* The 100,000 positions and the historical states of the market bench, priced by GridCommPrice. */
struct PriceBench : MarketBench {
    std::string metadataPath;

    bool prepare() {
        // Slots that are still null get the stand-alone test loader's entries. Those already set
        // by the market declaration stay, so every column still counts as needed.
        void** slots = static_cast<void**>(fakeLoaderInstance(FakeLoaderSpec{}));
        for (int32_t k = 0; k < SEFRANE_INSTANCE_WORDS; ++k)
            if (words[k] == nullptr) words[k] = slots[k];
        state->taskKind = OSTREL_TASK_PRICE;
        state->options.runType = OSTREL_TASK_PRICE;
        state->options.threadsPerNode = 1;
        state->crossClassDefined = 1;
        state->cubeKind = 1;
        state->cubeHeader.cubeDateTime = 1.9e9;
        state->runOptions.stressBatchSize = -1;
        state->startWorker = state->endWorker = -1;
        // Static because the state keeps the pointer after this method returns. The two times
        // match the horizon numbers 1 and 5 of the market fixture.
        static double times[2] = {1, 5};
        state->queryResults.horizons.dates = times;
        // The script below expects precisely 4096 bytes of metadata, so the length of this file
        // and that literal must change together.
        metadataPath = general->writeFile("meta.qoveitem", std::string(4096, 'm'));
        std::snprintf(state->storePaths.project, sizeof state->storePaths.project, "%s", metadataPath.c_str());
        return true;
    }
    /* The script of kPasses runs: each block as this state writes it, the states and rows as the benches read them. */
    std::string script() {
        Capture c;
        // Swaps the real channel for the recording one, which lives on this stack frame. The
        // caller holds the real pointer and must put it back.
        state->gridChannel = &c.ch;
        state->nodesInUse = state->nodesRequested = 1;
        int32_t index[2] = {1, 0};
        state->gridClient.machineIndex = index;
        // Fills the cube record and counts that sendOptions then writes. The other way round, the
        // measured options block would not be the one the run sends.
        TwvPriceRunItems(state.get());
        sendOptions(state.get(), &state->options);
        const std::string options = c.skipped();
        sendMarketDataDescs(state.get());
        const std::string descs = c.skipped();
        sendBaseCase(state.get());
        const std::string base = c.skipped();
        setupPositionXV(state.get());
        sendPositionDescs(state.get(), 0);
        const std::string positions = c.skipped();
        sendPositionMap(state.get());
        const std::string map = c.skipped();
        // The index array is a local of this method, so the state must not keep its address.
        state->gridClient.machineIndex = nullptr;
        // The capture needed a position layout; it is dropped so that the run starts without one
        // and builds its own.
        resetPositions();
        // The reads are strung together in the order GridCommPrice writes. Captured blocks are
        // skipped by length, while counts, terminators and acknowledgements are spelled out, so a
        // sender that leaves its order is noticed at the next spelled-out word.
        std::string pass = options + kAck + "read i32 0\nread i32 0\n";
        pass += "read i32 4096\nskip 4096\nread i32 0\n" + std::string(kAck) + "read i32 0\n" + kAck;
        // The 2 is the horizon count, and the 24 bytes after it are two 4-byte horizon numbers and
        // two 8-byte times.
        pass += "read i32 2\nskip 24\nread i32 0\nread i32 0\n" + descs + "read i32 0\n" + base;
        pass += "read i32 1\nrepeat " + std::to_string(kStates) + "\nread i32 " + std::to_string(kStateBytes) +
                "\nskip " + std::to_string(kStateBytes) + "\nend\nread i32 0\n";
        pass += "read i32 0\nread i32 0\n" + std::string(kAck) + positions + "read i32 0\nread i32 0\n";
        pass += std::string(kAck) + kAck + kAck + kAck + "read i32 0\nread i32 0\nwrite i32 8806\n" + map;
        pass += "repeat 10\nrepeat " + std::to_string(kRows / 10) + "\nread i32 " + std::to_string(kRowBytes) +
                "\nskip " + std::to_string(kRowBytes) + "\nend\nread i32 -1\njournal begin\njournal end\nend\n"
                "read i32 0\nread i32 0\nwrite i32 8806\n";
        pass += "journal begin\njournal end\nread i32 0\n" + std::string(kAck) + "read i32 0\n" + kAck + kAck + kAck;
        // Stands inside the repeat, because each run of GridCommPrice opens with it. The word read
        // as "any" is not pinned to a value. The last zero of the script lies outside the repeat
        // and is the one the fixture's destructor writes.
        const std::string handshake = "read i32 8811\nread i32 724\nwrite i32 8806\njournal begin\njournal end\n"
                                      "read i32 any\nskip 20\n";
        return "repeat " + std::to_string(kPasses) + "\n" + handshake + pass + "end\nread i32 0\n";
    }
    void resetPositions() {
        // The close comes first, as it needs the record that the next line wipes. Clearing it
        // makes the next run set up its positions from nothing.
        TwvClosePositionTable(state.get());
        state->gridClient.positions = TwvPositions{};
    }
};

void BM_PriceRun(benchmark::State& st) {
    PriceBench b;
    // The General is made with an empty script and not started, since the real script can be
    // computed only after the tables and settings exist. The short-circuit keeps the order:
    // positions and market data first, then the run settings.
    if (!b.create("") || !b.open() || !b.declare() || !b.writeTable() || !b.prepare()) {
        st.SkipWithError("the scripted General, the session or the tables could not be set up");
        return;
    }
    /* the General gets the run's script now that the blocks are known; the run starts it */
    QovGridChannel* ch = b.state->gridChannel;
    const std::string script = b.script();
    // Without this the state would point at a recording channel that died with the script method,
    // for the run and for the destructor alike.
    b.state->gridChannel = ch;
    b.general->setScript(script);
    for (auto _ : st) {
        b.resetPositions();
        // GridCommPrice ends the run on failure instead of returning a code, so it is called
        // through runAsStep; -1 is the result of a run that came back normally.
        if (qovt::runAsStep([&] { GridCommPrice(b.state.get()); }) != -1) st.SkipWithError("the run failed");
    }
    st.counters["positions_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
    // Adds both large streams: 16.4 MB of positions and 80.08 MB of states make 96.48 MB per pass.
    // The small descriptive blocks are left out.
    st.counters["MB_per_s"] = benchmark::Counter(
        (static_cast<double>(kRows) * (kRowBytes + 4) + static_cast<double>(kStates) * (kStateBytes + 4)) / 1e6,
        benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PriceRun)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* ------------------------------------------------ The generic table transfer */

constexpr int32_t kTableRows = 1000000;
constexpr int32_t kTableNumbers = 10;                /* beside two character columns of 8 and 12 */
// Ten numbers take 80 bytes and the first character column 8. The second holds 12 characters but
// takes 16, the next multiple of 8, which gives 104.
constexpr int32_t kTableRowBytes = 8 * kTableNumbers + 8 + 16;

/* Allocations from the procedure pool while a pass runs. */
int64_t gPoolAllocs = 0;
// Holds the pool's own function while the counting one is in its place. It must be set before the
// exchange, because countingAlloc calls through it.
void* (*gPoolAlloc)(QOVPool*, uint64_t, uint32_t) = nullptr;
void* countingAlloc(QOVPool* pool, uint64_t size, uint32_t flags) {
    ++gPoolAllocs;
    return gPoolAlloc(pool, size, flags);
}

struct TableBench : PositionBench {
    // Hides the base member of the same name, which has another type; writeTable hides its
    // namesake too. The base reference stays unused here, so no position table is declared in the
    // state.
    InputTableRef ref{};
    /* WORK.BENCHTAB: C1 ($8), C2 ($12) and ten numbers per row. */
    bool writeTable() {
        XoOpenBlock ob{};
        std::memset(ob.libref, ' ', 8);
        std::memcpy(ob.libref, "WORK", 4);
        ob.memberLen = 8;
        std::memcpy(ob.member, "BENCHTAB", 8);
        std::memcpy(ob.memtype, "DATA    ", 8);
        ob.mode = XO_MODE_OUTPUT;
        ob.limit = -1;
        ob.one = 1;
        XoTable* t = nullptr;
        if (xoopen(&t, &ob) != XO_OK) return false;
        char c1[8], c2[12];
        double nums[kTableNumbers];
        XoVarList* l = nullptr;
        xvputi(t, kTableNumbers + 2, 33, &l);
        XoVarDesc d;
        xvnamei(&d); d.name = "C1"; d.nameLen = 2; d.type = XO_CHAR; d.length = 8;
        xvputd(l, &d, 0, c1, 0, 0, 0);
        std::vector<std::string> names;
        for (int32_t v = 0; v < kTableNumbers; ++v) names.push_back("N" + std::to_string(v + 1));
        for (int32_t v = 0; v < kTableNumbers; ++v) {
            xvnamei(&d); d.name = names[v].c_str(); d.nameLen = static_cast<int32_t>(names[v].size());
            d.type = XO_NUMERIC; d.length = 8;
            xvputd(l, &d, 0, &nums[v], 0, 0, 0);
        }
        // Bound after the numbers on purpose of the layout: the columns are C1, N1 to N10, C2,
        // which makes the twelve columns the script counts.
        xvnamei(&d); d.name = "C2"; d.nameLen = 2; d.type = XO_CHAR; d.length = 12;
        xvputd(l, &d, 0, c2, 0, 0, 0);
        if (xvpute(l) != XO_OK) return false;
        // Eleven characters and a blank fill the twelve exactly. The value is the same in all
        // rows, so it is set once outside the loop.
        std::memcpy(c2, "RATES-TABLE ", 12);
        for (int32_t r = 0; r < kTableRows; ++r) {
            char b[16];
            // The remainder limits the number to seven digits, so the text is eight characters at
            // any table size; with a million rows it changes nothing.
            std::snprintf(b, sizeof b, "K%07d", r % 10000000);
            std::memcpy(c1, b, 8);
            for (int32_t v = 0; v < kTableNumbers; ++v) nums[v] = r * 0.25 + v;
            xyvput(l, nullptr);
            XoRow row{};
            row.table = t;
            if (t->write(&row) != XO_OK) return false;
        }
        xvputt(l);
        return xoclose(t, 0) == XO_OK;
    }
    /* The reference of a table a stored cube recorded, opened and its reader built. */
    bool openForLoad() {
        // Each pass starts from an empty reference, so neither the table nor the reader of the
        // pass before is taken for the new one.
        ref = InputTableRef{};
        std::memcpy(ref.libref, "WORK    ", 8);
        std::strcpy(ref.member, "BENCHTAB");
        ref.present = 1;
        return TwvOpenInputDsForLoad(state.get(), &ref) == 0 && ref.reader != nullptr &&
               ref.reader->rowLength == kTableRowBytes;
    }
};

/* The General's reads of one pass: the column count, the type map, the row count, the rows, the end. */
std::string tableScript() {
    // Twelve columns are announced, then a type map of 13 words (52 bytes), then the row count.
    // With a million rows of 4 + 104 bytes and the final zero a pass comes to 108,000,064 bytes.
    return "repeat " + std::to_string(kPasses) + "\nread i32 12\nskip 52\nread i32 " + std::to_string(kTableRows) +
           "\nrepeat " + std::to_string(kTableRows) + "\nread i32 " + std::to_string(kTableRowBytes) + "\nskip " +
           std::to_string(kTableRowBytes) + "\nend\nread i32 0\nwrite i32 8806\nend\nread i32 0\n";
}

void tableCounters(benchmark::State& st) {
    st.counters["rows_per_s"] = benchmark::Counter(kTableRows, benchmark::Counter::kIsIterationInvariantRate);
    st.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kTableRows) * (kTableRowBytes + 4) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GenericTableTransfer(benchmark::State& st) {
    TableBench b;
    if (!b.start(tableScript()) || !b.open() || !b.writeTable()) {
        st.SkipWithError("the scripted General, the session or the table could not be made");
        return;
    }
    // The original is saved before it is replaced, and put back after the loop so that the pool is
    // torn down with its own function.
    gPoolAlloc = b.pool->alloc;
    b.pool->alloc = countingAlloc;
    int64_t perPass = 0;
    for (auto _ : st) {
        // Opening the table and building its reader is kept out of the time. The count is zeroed
        // after the opening, so it covers the transfer and the wait for the answer, not the
        // reader's own memory.
        st.PauseTiming();
        const bool opened = b.openForLoad();
        gPoolAllocs = 0;
        st.ResumeTiming();
        // The order of the conditions matters: if the table did not open there may be no reader,
        // and the transfer is not tried.
        if (!opened || twvds_sendData(b.state.get(), b.ref.reader, 1, 581, 0, 926) != 0 || !b.answered())
            st.SkipWithError("the transfer failed");
        perPass = gPoolAllocs;
    }
    b.pool->alloc = gPoolAlloc;
    tableCounters(st);
    /* the transfer itself takes nothing from the pool: no allocation per row */
    st.counters["pool_allocs_per_pass"] = static_cast<double>(perPass);
}
BENCHMARK(BM_GenericTableTransfer)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the same blocks written straight to the channel from one row in memory. */
void BM_GenericTableRawWrites(benchmark::State& st) {
    Bench b;
    if (!b.start(tableScript())) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    std::vector<uint8_t> row(kTableRowBytes, 0x20);
    // Thirteen words match the 52 bytes the script skips; their content is not looked at.
    std::vector<uint32_t> map(13, 0x05000000u);
    QovGridChannel* ch = b.state->gridChannel;
    const int32_t columns = 12, rows = kTableRows, length = kTableRowBytes, zero = 0;
    for (auto _ : st) {
        ch->write(ch, &columns, 4);
        ch->write(ch, map.data(), 52);
        ch->write(ch, &rows, 4);
        for (int32_t r = 0; r < kTableRows; ++r) {
            ch->write(ch, &length, 4);
            ch->write(ch, row.data(), kTableRowBytes);
        }
        ch->write(ch, &zero, 4);
        if (!b.answered()) st.SkipWithError("the General did not answer");
    }
    tableCounters(st);
}
BENCHMARK(BM_GenericTableRawWrites)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

/* ------------------------------------------------ LOAD_VALUES price records */

constexpr int32_t kInstruments = 100000;
constexpr int32_t kReps = 40;                    /* one horizon: 41 rows per instrument */
// Three numbers in each of 41 rows (the base row and 40 replications) take 984 bytes, and the 32
// before them bring the record to 1016. The benchmark compares this with the record length the
// layout gives.
constexpr int32_t kRecordBytes = 32 + 3 * 8 * (kReps + 1);

/* WORK.BENCHLV: per instrument its base row and 40 replications of one horizon; the INPUT statement's layout. */
struct PriceRecordBench : PositionBench {
    TwvCrossClassVar instId{6, 0, 8, "InstID", nullptr, 2, {}};
    // The state is given a pointer to this array, so it lives in the fixture, and the destructor
    // takes it out of the state again.
    TwvCrossClassVar* cross[1] = {&instId};
    int32_t horizonValue = 1;
    double horizonDate = 23001;
    QovpTableRef lvRef{};

    bool writeValues() {
        XoOpenBlock ob{};
        std::memset(ob.libref, ' ', 8);
        std::memcpy(ob.libref, "WORK", 4);
        ob.memberLen = 7;
        std::memcpy(ob.member, "BENCHLV", 7);
        std::memcpy(ob.memtype, "DATA    ", 8);
        ob.mode = XO_MODE_OUTPUT;
        ob.limit = -1;
        ob.one = 1;
        XoTable* t = nullptr;
        if (xoopen(&t, &ob) != XO_OK) return false;
        char id[8];
        double nums[3];
        XoVarList* l = nullptr;
        xvputi(t, 4, 33, &l);
        XoVarDesc d;
        xvnamei(&d); d.name = "InstID"; d.nameLen = 6; d.type = XO_CHAR; d.length = 8;
        xvputd(l, &d, 0, id, 0, 0, 0);
        const char* names[3] = {"SimulationTime", "SimulationReplication", "Value"};
        for (int32_t v = 0; v < 3; ++v) {
            xvnamei(&d); d.name = names[v]; d.nameLen = static_cast<int32_t>(std::strlen(names[v]));
            d.type = XO_NUMERIC; d.length = 8;
            xvputd(l, &d, 0, &nums[v], 0, 0, 0);
        }
        if (xvpute(l) != XO_OK) return false;
        // Rows are written instrument by instrument, base row first and then replications 1 to 40,
        // because a price record is put together from the complete rows of one instrument.
        for (int32_t i = 0; i < kInstruments; ++i) {
            char b[16];
            std::snprintf(b, sizeof b, "P%07d", i);
            std::memcpy(id, b, 8);
            for (int32_t r = 0; r <= kReps; ++r) {
                // The base row has time 0 and replication 0; the others carry 1, the single
                // horizon declared in this fixture. Replication 5 of instrument 2 has the value
                // 102.05.
                nums[0] = r == 0 ? 0 : 1;
                nums[1] = r;
                nums[2] = 100.0 + i + 0.01 * r;
                xyvput(l, nullptr);
                XoRow row{};
                row.table = t;
                if (t->write(&row) != XO_OK) return false;
            }
        }
        xvputt(l);
        xoclose(t, 0);
        std::strcpy(lvRef.libref, "WORK");
        std::strcpy(lvRef.member, "BENCHLV");
        lvRef.nameKind = 2;
        XoOpenBlock in;
        // The same reference now describes a read: the block is filled from it, and the opened
        // table goes into the state for the INPUT processing.
        TwvReadBlock(&lvRef, &in);
        XoTable* r = nullptr;
        if (xoopen(&r, &in) != XO_OK) return false;
        state->inputPrices.request.ref = &lvRef;
        state->inputPrices.request.table = r;
        state->taskKind = OSTREL_TASK_LOAD_VALUES;
        state->options.runType = OSTREL_TASK_LOAD_VALUES;
        state->classVars.crossVars = cross;
        state->classVars.crossCount = 1;
        // The replications, the horizon and the cross-class variable set here must be in place
        // before the layout is made, as it decides from them how many rows belong to an instrument
        // and which columns form its key.
        state->runInfo.numReplications = kReps;
        RgrdHorizons& h = state->queryResults.horizons;
        h.count = 1;
        h.values = &horizonValue;
        h.dates = &horizonDate;
        state->gridClient.prices.rowCount = static_cast<int64_t>(kInstruments) * (kReps + 1);
        // Setup failures end the run instead of returning, so the call is wrapped, and -1 means it
        // came back normally.
        return qovt::runAsStep([&] { TwvSetupPricesXV(state.get()); }) == -1;
    }
    ~PriceRecordBench() {
        // Closes the table and its binding first. The horizons and cross-class variables are then
        // cleared because they point into this fixture.
        TwvClosePriceTable(state.get());
        state->queryResults.horizons = RgrdHorizons{};
        state->classVars.crossVars = nullptr;
    }
};

/* The General's reads of one pass: L and the key length, every record, the end; then its answer. */
std::string recordScript() {
    // The record length appears twice: once at the head of the stream with the key length of 8,
    // and again before each record. A pass is 8 + 100,000 x 1020 + 4 = 102,000,012 bytes.
    return "repeat " + std::to_string(kPasses) + "\nread i32 " + std::to_string(kRecordBytes) + "\nread i32 8\nrepeat " +
           std::to_string(kInstruments) + "\nread i32 " + std::to_string(kRecordBytes) + "\nskip " +
           std::to_string(kRecordBytes) + "\nend\nread i32 0\nwrite i32 8806\nend\nread i32 0\n";
}

void recordCounters(benchmark::State& st) {
    st.counters["records_per_s"] = benchmark::Counter(kInstruments, benchmark::Counter::kIsIterationInvariantRate);
    st.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kInstruments) * (kRecordBytes + 4) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

/* 100,000 instruments of 41 rows read from the table, one price record each, by TwvSendPriceValues. */
void BM_PriceRecords(benchmark::State& st) {
    PriceRecordBench b;
    if (!b.start(recordScript()) || !b.open() || !b.writeValues()) {
        st.SkipWithError("the scripted General, the session or the values table could not be made");
        return;
    }
    if (b.state->gridClient.prices.recordLength != kRecordBytes) {
        st.SkipWithError("unexpected record layout");
        return;
    }
    for (auto _ : st) {
        // Set again for each pass, so that the stream always starts from the full 4,100,000 rows
        // whatever the pass before left in the field.
        b.state->gridClient.prices.rowCount = static_cast<int64_t>(kInstruments) * (kReps + 1);
        if (TwvSendPriceValues(b.state.get()) != 0 || !b.answered()) st.SkipWithError("the stream failed");
    }
    recordCounters(st);
}
BENCHMARK(BM_PriceRecords)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the same items written straight to the channel from one record in memory. */
void BM_PriceRecordsRawWrites(benchmark::State& st) {
    Bench b;
    if (!b.start(recordScript())) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    std::vector<uint8_t> record(kRecordBytes, 0x20);
    QovGridChannel* ch = b.state->gridChannel;
    const int32_t length = kRecordBytes, key = 8, zero = 0;
    for (auto _ : st) {
        ch->write(ch, &length, 4);
        ch->write(ch, &key, 4);
        for (int32_t i = 0; i < kInstruments; ++i) {
            ch->write(ch, &length, 4);
            ch->write(ch, record.data(), kRecordBytes);
        }
        ch->write(ch, &zero, 4);
        if (!b.answered()) st.SkipWithError("the General did not answer");
    }
    recordCounters(st);
}
BENCHMARK(BM_PriceRecordsRawWrites)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* ------------------------------------------------------------ the procedure's portfolio filter */

namespace {

constexpr int32_t kFilterRows = 1000000;

// Its fields lie at 0, 8, 16 and 24 without gaps, 32 bytes in all. The variable descriptions of
// the fixture repeat these offsets by hand, so a change here must be made there too.
struct FilterRow {
    char   InstID[8];
    double Notional;
    char   Ccy[8];
    double Rate;
};

const std::vector<FilterRow>& filterRows() {
    // Built on the first call and shared by both filter benchmarks. They call it before their
    // timed loop, so building the million rows is not measured.
    static const std::vector<FilterRow> rows = [] {
        std::vector<FilterRow> out(kFilterRows);
        const char* ccys[3] = {"USD", "EUR", "GBP"};
        for (int32_t i = 0; i < kFilterRows; ++i) {
            FilterRow& r = out[static_cast<size_t>(i)];
            char id[16];
            std::snprintf(id, sizeof id, "P%07d", i);
            std::memcpy(r.InstID, id, sizeof r.InstID);
            std::memset(r.Ccy, ' ', sizeof r.Ccy);
            std::memcpy(r.Ccy, ccys[i % 3], 3);
            // Needs 64 bits: 999,999 x 7919 is about 7.9 billion. As 7919 shares no factor with
            // 1,000,000, each value from 0 to 999,999 occurs once, scattered over the rows. Row 75
            // gets 593,925, USD and rate 0 and passes the filter; row 76 gets 601,844 but EUR and
            // is dropped.
            r.Notional = static_cast<double>((static_cast<int64_t>(i) * 7919) % 1000000);
            r.Rate = 0.01 * (i % 5);
        }
        return out;
    }();
    return rows;
}

NameInfo filterVar(const char* name, uint8_t kind, int32_t width, int32_t offset) {
    // Zero-filled first, which supplies the NUL after the copied name. In these records kind 1 is
    // a number and 0 a character variable, and the two attributes hold width and offset.
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = kind;
    v.attr[0] = width;
    v.attr[1] = offset;
    return v;
}

/* The position variables, the sender's row buffer and PORTFILTER=("Notional > 500000" "and" "Ccy = 'USD'" "and" "Rate < 0.03"). */
struct FilterBench : PositionBench {
    // Ccy is described with width 3 although its field has 8 characters, so the filter sees USD
    // without the trailing blanks.
    NameInfo vars[4] = {filterVar("InstID", 0, 8, 0), filterVar("Notional", 1, 8, 8), filterVar("Ccy", 0, 3, 16),
                        filterVar("Rate", 1, 8, 24)};
    FilterRow buffer{};
    char terms[5][24] = {"Notional > 500000", "and", "Ccy = 'USD'", "and", "Rate < 0.03"};
    TwvPortfItem items[5]{};

    bool setUp() {
        // The channel is never created here. The base destructor finds it null and skips the
        // shutdown.
        if (!open()) return false;
        TwvPosVarSet& set = state->gridClient.positions.pos;
        set.info = vars;
        set.count = 4;
        // The filter's verdict is taken on whatever row this buffer holds. It is the fixture's own
        // memory, set by hand in place of the usual position setup.
        set.row = reinterpret_cast<uint8_t*>(&buffer);
        set.rowLength = sizeof buffer;
        for (int32_t i = 0; i < 5; ++i) items[i] = {terms[i], static_cast<int32_t>(std::strlen(terms[i])), TWV_PORTF_TEXT};
        state->gridClient.portf.items = items;
        // The number of items, three terms and the two words between them; it must match the array
        // above.
        state->filters.procFilter = 5;
        // A result of 0 alone is not enough: the second benchmark hands the filter itself to
        // portfEvaluate, so it must exist as well.
        return TwvPortfSetupProcFilter(state.get()) == 0 && state->gridClient.portf.filter != nullptr;
    }
    ~FilterBench() {
        // Frees the compiled filter before the next line clears the record that holds it and the
        // pointer to this fixture's items.
        TwvPortfCleanup(state.get());
        state->gridClient.portf = TwvPortf{};
    }
};

/* The rows the three terms reject, counted in plain code: each pass must drop exactly these. */
int64_t rejectedRows() {
    int64_t n = 0;
    for (const FilterRow& r : filterRows())
        n += r.Notional > 500000 && std::memcmp(r.Ccy, "USD", 3) == 0 && r.Rate < 0.03 ? 0 : 1;
    return n;
}

void filterCounters(benchmark::State& st, int64_t dropped) {
    // The drops are summed over all passes, so three passes must give three times the plain count.
    // A filter that is fast but wrong therefore shows as an error, not as a good figure.
    if (dropped != rejectedRows() * static_cast<int64_t>(st.iterations())) st.SkipWithError("the filter dropped other rows");
    st.counters["evaluations_per_s"] = benchmark::Counter(kFilterRows, benchmark::Counter::kIsIterationInvariantRate);
    st.counters["dropped"] = static_cast<double>(dropped) / static_cast<double>(st.iterations());
}

void BM_ProcedureFilterOnAMillionRows(benchmark::State& st) {
    FilterBench b;
    if (!b.setUp()) {
        st.SkipWithError("the filter could not be set up");
        return;
    }
    const std::vector<FilterRow>& rows = filterRows();
    RGRDStr* state = b.state.get();
    int64_t dropped = 0;
    for (auto _ : st)
        for (const FilterRow& r : rows) {
            // The copy into the sender's buffer is part of the measured work, as the senders lay
            // out each row before asking for the verdict.
            std::memcpy(&b.buffer, &r, sizeof r);
            dropped += TwvPortfProcFiltered(state);
        }
    filterCounters(st, dropped);
}
BENCHMARK(BM_ProcedureFilterOnAMillionRows)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The baseline: the same compiled filter evaluated on each row where it lies, without the sender's buffer. */
void BM_FilterEvaluatedOnTheRows(benchmark::State& st) {
    FilterBench b;
    if (!b.setUp()) {
        st.SkipWithError("the filter could not be set up");
        return;
    }
    const std::vector<FilterRow>& rows = filterRows();
    // The benchmark takes the compiled filter out of the state and calls it directly. It reads a
    // row by the offsets of the variables, so it works on the stored rows as they lie. Its result
    // is non-zero for a row that passes, the opposite of TwvPortfProcFiltered, and is turned round
    // to count drops.
    PortfolioFilter* f = b.state->gridClient.portf.filter;
    int64_t dropped = 0;
    for (auto _ : st)
        for (const FilterRow& r : rows) dropped += portfEvaluate(f, &r) != 0 ? 0 : 1;
    filterCounters(st, dropped);
}
BENCHMARK(BM_FilterEvaluatedOnTheRows)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
