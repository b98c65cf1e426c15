/*
** Benchmark of the result tables: a million SIMSTAT rows through
** TwvSimStatDS and a million SIMVAL rows through TwvSimValDS, each beside
** the same rows appended with the host's table routines alone, and a 1 GiB data-set stream of 128-byte rows read into a
** table from the scripted General beside the same stream read raw from the
** channel, and 10^6 simulated states of 100 variables with 2 lags into
** STATES beside the same states read raw. Each pass ends with the table
** closed (its rows written).
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/grid/twvgridcli.h"
#include "client/query/twvqloopstate.h"
#include "client/tables/twvtables.h"
#include "grid/datasets/ostreldsstream.h"
#include "hostsession.h"
#include "qovext.h"
#include "qovimage.h"
#include "qov/sup.h"
#include "scriptgeneral.h"
#include "testkit.h"
#include "worktable.h"

// start() needs this before anything else on the channel side, and gives up when it does not
// return QOV_OK.
extern "C" QovStatus qovg_install(QOVHandle* h);

namespace {

constexpr int32_t kRows = 1000000;
// Used twice: as the fixed iteration count of the benchmarks and as the outer repeat of
// streamScript. The two must agree, since a pass beyond the scripted streams would find nothing to
// read and a missing one would leave a stream unread.
constexpr int32_t kPasses = 3;
// The column count follows from this as 128 / 8 = 16, but the script text and the raw reader's
// descriptor buffer spell out 16 themselves, so a new row length has to be carried there by hand.
constexpr int32_t kRowBytes = 128;                 /* 16 doubles */
// A whole number of rows: 1024 * 128 = 131072 bytes, so no row is split between two blocks.
constexpr int32_t kBlockBytes = 1024 * kRowBytes;  /* 128 KiB per block */
// 8192 * 131072 = 1073741824 bytes, or 8388608 rows, per pass.
constexpr int32_t kBlocks = 8192;                  /* 1 GiB per stream */

/* A quiet session, a procedure pool and a state record; the scripted General when a script is given. */
struct Bench {
    // Declared first so that it is destroyed last: the session, the pool and the extension are all
    // made from k.h.
    qovt::Kernel k{qovt::scriptedKernelConfig()};
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    // Value-initialised because the destructor tests gridChannel even when open() or start()
    // failed before setting it.
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    std::unique_ptr<qovt::ScriptedGeneral> general;
    ExtensionRec* empi = nullptr;
    // Padded with blanks and without a terminator, like labelBuf; open() hands the sizes over
    // beside the pointers, so the text has to be read by length.
    char nameBuf[8] = {'V', 'a', 'l', 'u', 'e', ' ', ' ', ' '};
    char labelBuf[4] = {' ', ' ', ' ', ' '};

    // Comes before start(). A false return may leave a session behind, which the destructor
    // releases, so a caller only has to report and return.
    bool open() {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        if (session == nullptr) return false;
        // This handle and the anchors below are global to the process, and the destructor resets
        // them. Two Bench objects must therefore not overlap; each benchmark keeps its own as a
        // local that ends with the function.
        Exported_QOVHandle = k.h;
        qovBindAnchors(qovt::globalAnchor(), nullptr);
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"TablesBenchPool", nullptr);
        // The column helpers copy their label texts into this pool, so it has to be set before the
        // first row declares a table.
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
        std::memset(state->analysisItem.name, ' ', sizeof state->analysisItem.name);
        state->outVars.nameBuffer = nameBuf;
        state->outVars.maxNameLength = sizeof nameBuf;
        state->outVars.labelBuffer = labelBuf;
        state->outVars.maxLabelLength = sizeof labelBuf;
        state->outVars.exposureIndex = -1;
        return pool != nullptr;
    }
    // Each step needs the one before it: the scripted General is installed on the handle, the
    // client extension is loaded, its channel is created, and only then is the General's side
    // started. Any failure returns false and leaves the clean-up to the destructor.
    bool start(const std::string& script) {
        if (qovg_install(k.h) != QOV_OK) return false;
        general = std::make_unique<qovt::ScriptedGeneral>(script);
        general->install(k.h, 60000);
        empi = k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, k.h->defaultJournal, nullptr);
        if (empi == nullptr) return false;
        QovGridChannel* ch = reinterpret_cast<QovEmpiClientExt*>(empi)->create(reinterpret_cast<QovEmpiClientExt*>(empi));
        if (ch == nullptr) return false;
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, 60000);
        // Stored before startExtension is tried, so that the destructor shuts down and destroys
        // the channel even if the start is refused.
        state->gridChannel = ch;
        return ch->startExtension(ch, L"ostrel", 6, 1) == QOV_OK;
    }
    // Releases in the reverse order of creation: the channel before the extension that created it,
    // the pool before the session. Each release has its own null test because open() or start()
    // may have stopped halfway.
    ~Bench() {
        if (state->gridChannel != nullptr) {
            state->gridChannel->shutdown(state->gridChannel);
            state->gridChannel->destroy(state->gridChannel);
        }
        if (empi != nullptr) k.h->qovExtensionRelease(k.h, empi);
        if (pool != nullptr) pool->destroy(pool);
        qovBindAnchors(nullptr, nullptr);
        if (session != nullptr) qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
    }
};

// A refused open comes back as null, not as a status, which is the value an unopened slot handle
// has as well.
XoTable* openOutput(const char* member) {
    const XoOpenBlock ob = workOpenBlock(member, XO_MODE_OUTPUT);
    XoTable* t = nullptr;
    return xoopen(&t, &ob) == XO_OK ? t : nullptr;
}

// Each pass opens a table, declares it through its first row, writes a million rows and closes it,
// so the time covers all four and not the row writes alone.
void BM_SimStatRows(benchmark::State& st) {
    Bench b;
    if (!b.open()) {
        st.SkipWithError("no session");
        return;
    }
    std::vector<double> row(TWV_STAT_ROW, 1.0);
    OSTREL_HEADERROW h{};
    h.instCount = 4;
    for (auto _ : st) {
        b.state->openOutputTables[TWV_OUT_SIMSTAT] = openOutput("simbench");
        for (int32_t i = 0; i < kRows; ++i) {
            // One value changes per row, 0 to 999999, while the rest stay at 1.0.
            row[TWV_SE_VAR] = i;
            TwvSimStatDS(b.state.get(), &h, nullptr, nullptr, row.data(), nullptr);
        }
        // The two ones drop both the handle and the variable list. The next pass opens another
        // table, and a kept list would still belong to the closed one.
        TwvCloseDataset(b.state.get(), TWV_OUT_SIMSTAT, 1, 1);
    }
    // The counter takes the rows of one pass; the library multiplies by the passes and divides by
    // the time. Three passes in 6 seconds give 3 * 1000000 / 6 = 500000 rows per second.
    st.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SimStatRows)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same row shape appended with the host routines alone: 33 numbers and the three texts. */
void BM_SimStatRowsHostOnly(benchmark::State& st) {
    Bench b;
    if (!b.open()) {
        st.SkipWithError("no session");
        return;
    }
    // The column list is given the addresses of these elements, so the vector must not be resized
    // while a list is in use.
    std::vector<double> values(33, 1.0);
    char name[89], part[8], label[4];
    std::memset(name, ' ', sizeof name);
    std::memset(part, ' ', sizeof part);
    std::memset(label, ' ', sizeof label);
    std::vector<std::string> names;
    // The names are all built before a descriptor takes a c_str(), because a growing vector moves
    // its strings and would leave earlier pointers dangling.
    for (int32_t c = 0; c < 33; ++c) names.push_back("C" + std::to_string(c));
    for (auto _ : st) {
        XoTable* t = openOutput("hostbench");
        XoVarList* l = nullptr;
        // 36 columns: the 33 numbers and the three texts added between them.
        xvputi(t, 36, 33, &l);
        auto text = [&](const char* n, char* at, int32_t len) {
            XoVarDesc d;
            xvnamei(&d);
            d.name = n;
            d.nameLen = static_cast<int32_t>(std::strlen(n));
            d.type = XO_CHAR;
            d.length = len;
            xvputd(l, &d, 0, at, 0, 0, 0);
        };
        for (int32_t c = 0; c < 33; ++c) {
            XoVarDesc d;
            xvnamei(&d);
            d.name = names[c].c_str();
            d.nameLen = static_cast<int32_t>(names[c].size());
            d.type = XO_NUMERIC;
            d.length = 8;
            xvputd(l, &d, 0, &values[c], 0, 0, 0);
            // The texts are placed among the numbers: ResultName follows the third number and
            // becomes column 4, and the two part columns follow the seventh number as columns 9
            // and 10.
            if (c == 2) text("ResultName", name, sizeof name);
            if (c == 6) {
                text("SimulationPart", part, sizeof part);
                text("SimulationPartLabel", label, sizeof label);
            }
        }
        xvpute(l);
        XoRow r{};
        r.table = t;
        for (int32_t i = 0; i < kRows; ++i) {
            values[5] = i;
            // The list holds addresses, so this call picks up the new values[5] for the row; it
            // has to run before each write.
            xyvput(l, nullptr);
            if (t->write(&r) != XO_OK) st.SkipWithError("a row was refused");
        }
        // The list is given back while its table is still open, the same order TwvCloseDataset
        // keeps.
        xvputt(l);
        xoclose(t, 0);
    }
    st.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SimStatRowsHostOnly)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* SIMVAL: kValueRows value sets of kReplications replications each through TwvSimValDS (one row per replication). */
constexpr int32_t kValueRows = 1000;
constexpr int32_t kReplications = 1000;

void BM_SimValRows(benchmark::State& st) {
    Bench b;
    if (!b.open()) {
        st.SkipWithError("no session");
        return;
    }
    char names[2][6] = {"VALUE", "PL"};
    char* nameRefs[2] = {names[0], names[1]};
    int32_t lengths[2] = {5, 2};
    // Only the low byte selects a label in TwvGetLabelNo: 0x8003 gives 3 and label 1001, 0x8005
    // gives 5 and label 1002.
    uint32_t types[2] = {0x8003u, 0x8005u};
    TwvOutVarSet& o = b.state->outVars;
    o.outVarCount = 2;
    o.outVarStrings = nameRefs;
    o.outVarLengths = lengths;
    o.outVarTypes = types;
    o.adjExposureIndex = o.collateralIndex = o.mitigantAdjIndex = -1;
    // The buffers have 1001 elements for 1000 replications. valueLength carries the 1001 and
    // context.replications the 1000, so the two have to be changed together.
    std::vector<double> value(kReplications + 1, 1.0), pl(kReplications + 1, 2.0);
    double* buffers[2] = {value.data(), pl.data()};
    TwvQueryLoopState& q = *twvQueryLoopState(b.state.get());
    q.values = buffers;
    q.valueCount = 2;
    q.valueLength = kReplications + 1;
    q.context.replications = kReplications;
    q.context.simTime = 1;
    OSTREL_VALUEROW row{};
    row.header.instCount = 4;
    for (auto _ : st) {
        b.state->openOutputTables[TWV_OUT_SIMVAL] = openOutput("simvalbench");
        for (int32_t i = 0; i < kValueRows; ++i) {
            value[0] = i;
            TwvSimValDS(b.state.get(), &row, nullptr);
        }
        TwvCloseDataset(b.state.get(), TWV_OUT_SIMVAL, 1, 1);
    }
    // The loop state belongs to b, which outlives the local buffers, so the pointer to them is
    // dropped before they go.
    q.values = nullptr;
    q.valueCount = 0;
    st.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(kValueRows) * kReplications, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SimValRows)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same SIMVAL rows appended with the host routines alone: five numbers and the 32-byte result name. */
void BM_SimValRowsHostOnly(benchmark::State& st) {
    Bench b;
    if (!b.open()) {
        st.SkipWithError("no session");
        return;
    }
    std::vector<double> values(5, 1.0);
    char name[32];
    std::memset(name, ' ', sizeof name);
    const char* names[] = {"NInst", "ResultNumber", "SimulationReplication", "Value", "PL"};
    for (auto _ : st) {
        XoTable* t = openOutput("simvalhost");
        XoVarList* l = nullptr;
        // Six columns: five numbers, with ResultName put in third place after ResultNumber.
        xvputi(t, 6, 33, &l);
        for (int32_t c = 0; c < 5; ++c) {
            XoVarDesc d;
            xvnamei(&d);
            d.name = names[c];
            d.nameLen = static_cast<int32_t>(std::strlen(names[c]));
            d.type = XO_NUMERIC;
            d.length = 8;
            xvputd(l, &d, 0, &values[c], 0, 0, 0);
            if (c == 1) {
                XoVarDesc n;
                xvnamei(&n);
                n.name = "ResultName";
                n.nameLen = 10;
                n.type = XO_CHAR;
                n.length = sizeof name;
                xvputd(l, &n, 0, name, 0, 0, 0);
            }
        }
        xvpute(l);
        XoRow r{};
        r.table = t;
        for (int32_t i = 0; i < kValueRows; ++i)
            for (int32_t j = 0; j < kReplications; ++j) {
                // Replications are numbered from 1, so each value set writes 1 to 1000.
                values[2] = j + 1;
                xyvput(l, nullptr);
                if (t->write(&r) != XO_OK) st.SkipWithError("a row was refused");
            }
        xvputt(l);
        xoclose(t, 0);
    }
    st.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(kValueRows) * kReplications, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SimValRowsHostOnly)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The General's side: the stream of 16 numeric columns and kBlocks blocks of 128-byte rows, per pass. */
std::string streamScript(bool acknowledged) {
    std::string descs;
    for (int32_t c = 0; c < kRowBytes / 8; ++c) {
        OSTREL_DS_COLUMN col{};
        const std::string n = "V" + std::to_string(c);
        std::memcpy(col.name, n.data(), n.size());
        col.formatWidth = -1;
        col.formatDecimals = -1;
        col.numeric = 1;
        col.length = 8;
        // Columns lie side by side: V0 at 0, V1 at 8, up to V15 at 120, which ends at the row
        // length of 128.
        col.offset = 8 * c;
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        // The record is sent as its bytes in memory, two hex digits each, high half first: 0xA3
        // becomes a3. The script line names 140 bytes, so the record must be exactly that long.
        for (unsigned char ch : std::string(reinterpret_cast<const char*>(&col), sizeof col)) {
            hex += kDigits[ch >> 4];
            hex += kDigits[ch & 15];
        }
        descs += "write bytes 140 " + hex + "\n";
    }
    // Two digits per byte give 262144 characters. The text stands in the script once and is
    // repeated 8192 times, so the script stays far smaller than the stream.
    const std::string block(2 * kBlockBytes, '1');   /* hex of bytes 0x11 */
    return "repeat " + std::to_string(kPasses) + "\nwrite i32 8806\nwrite i32 16\n" + descs + "write i32 " +
           std::to_string(kRowBytes) + "\nrepeat " + std::to_string(kBlocks) + "\nwrite i32 " +
           std::to_string(kBlockBytes) + "\nwrite bytes " + std::to_string(kBlockBytes) + " " + block +
           "\nend\nwrite i32 0\n" + (acknowledged ? "write i32 8806\n" : "") + "end\n";
}

void BM_DataSetStreamOneGiB(benchmark::State& st) {
    Bench b;
    if (!b.open() || !b.start(streamScript(true))) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    for (auto _ : st) {
        // Entry 3 is where the ALLPRICE slot keeps its table, so this is the handle the reader
        // fills. It is set anew for each pass.
        b.state->gridClient.outputs[3].table = openOutput("streambench");
        if (HandleAllPriceDataSet(b.state.get()) != QOV_OK) st.SkipWithError("the stream was refused");
    }
    // Decimal megabytes: 131072 * 8192 / 1e6 is about 1073.74 per pass.
    st.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kBlockBytes) * kBlocks / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    st.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kBlockBytes / kRowBytes) * kBlocks,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DataSetStreamOneGiB)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same stream read raw from the channel into one buffer, nothing declared or written. */
void BM_DataSetStreamRawRead(benchmark::State& st) {
    Bench b;
    if (!b.open() || !b.start(streamScript(false))) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    QovGridChannel* ch = b.state->gridChannel;
    std::vector<char> buffer(kBlockBytes);
    std::vector<char> descs(140 * 16);
    for (auto _ : st) {
        int32_t w = 0;
        // The reads must match the script word for word: the 8806, the column count, the 2240
        // bytes of descriptors and the row length. Their values are dropped, but skipping one
        // would make the loop take the wrong word for a block length.
        ch->read(ch, &w, 4, intmap);
        ch->read(ch, &w, 4, intmap);
        ch->read(ch, descs.data(), static_cast<int64_t>(descs.size()), nullptr);
        ch->read(ch, &w, 4, intmap);
        for (;;) {
            int32_t n = 0;
            // The 0 ends one stream; a failed read leaves the loop as well, so it cannot spin on a
            // dead channel.
            if (ch->read(ch, &n, 4, intmap) != QOV_OK || n <= 0) break;
            // The length comes from the stream, and the script sends nothing longer than
            // kBlockBytes, the size of the buffer.
            ch->read(ch, buffer.data(), n, nullptr);
        }
    }
    st.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kBlockBytes) * kBlocks / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DataSetStreamRawRead)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The simulated states: 10^6 states of 100 market variables with 2 lags each, a block per state. */
constexpr int32_t kStates = 1000000;
constexpr int32_t kStateVars = 100;
constexpr int32_t kStateLags = 2;
// Two leading doubles, then each variable's current value and its lags: 16 + 8 * 100 * 3 = 2416
// bytes.
constexpr int32_t kStateBytes = 16 + 8 * kStateVars * (1 + kStateLags);

/* The General's side: 8804, the base case and every state of one pass, then the end. */
std::string statesScript() {
    const std::string record(2 * kStateBytes, '1'); /* hex of bytes 0x11 */
    // The same block serves as the base case, sent once, and as the repeated state, which gives
    // 1000001 blocks before the closing 0.
    const std::string state = "write i32 " + std::to_string(kStateBytes) + "\nwrite bytes " +
                              std::to_string(kStateBytes) + " " + record + "\n";
    return "write i32 8804\n" + state + "repeat " + std::to_string(kStates) + "\n" + state + "end\nwrite i32 0\n";
}

/* The state-vector list of the run: the two head entries, then V0 .. V99 with their lags. */
std::vector<NameInfo> stateVars() {
    // The elements start zeroed, which ends each copied name. Entry 2 becomes V0 and entry 101
    // becomes V99.
    std::vector<NameInfo> v(2 + kStateVars);
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string n = i == 0 ? "SimulationReplication" : i == 1 ? "_date_" : "V" + std::to_string(i - 2);
        std::memcpy(v[i].name, n.data(), n.size());
        v[i].kind = 1;
        v[i].attr[0] = 8;
        // The two head entries have no lags, which is why the block has 16 bytes outside the lag
        // product.
        v[i].attr[4] = i >= 2 ? kStateLags : 0;
    }
    return v;
}

void BM_StatesIntoStatesTable(benchmark::State& st) {
    Bench b;
    if (!b.open() || !b.start(statesScript())) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    std::vector<NameInfo> vars = stateVars();
    b.state->gridClient.market.vars = vars.data();
    // This count includes the two head entries, 102, while numMarketVars below counts the 100
    // variables alone.
    b.state->options.marketVarCount = static_cast<int32_t>(vars.size());
    b.state->gridClient.market.numMarketVars = kStateVars;
    for (auto _ : st) {
        b.state->openOutputTables[TWV_OUT_STATES] = openOutput("statesbench");
        if (TwvStatesDS(b.state.get()) != 0) st.SkipWithError("the states were refused");
    }
    b.state->gridClient.market.vars = nullptr;
    st.counters["rows_per_s"] = benchmark::Counter(kStates + 1, benchmark::Counter::kIsIterationInvariantRate);
}
// A single pass, because statesScript has no outer repeat and sends its states once.
BENCHMARK(BM_StatesIntoStatesTable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same states read raw from the channel into one buffer, nothing declared or written. */
void BM_StatesRawRead(benchmark::State& st) {
    Bench b;
    if (!b.open() || !b.start(statesScript())) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    QovGridChannel* ch = b.state->gridChannel;
    std::vector<char> buffer(kStateBytes);
    for (auto _ : st) {
        int32_t w = 0;
        ch->read(ch, &w, 4, intmap);
        for (;;) {
            int32_t n = 0;
            if (ch->read(ch, &n, 4, intmap) != QOV_OK || n <= 0) break;
            // Read through dblmap since the whole block is doubles, 2416 / 8 = 302 of them; the
            // data-set blocks are read without a map.
            ch->read(ch, buffer.data(), n, dblmap);
        }
    }
    st.counters["rows_per_s"] = benchmark::Counter(kStates + 1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StatesRawRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
