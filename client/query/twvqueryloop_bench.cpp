/*
** Benchmark of the client query loop reading answers from the scripted
** General in one process: a statistics answer of 100,000 cells (two output
** variables over five horizons, 20,000 key sets) and a values answer of
** 1,000 rows of 10,000 states each, beside reading the same bytes alone in
** 1 MiB pieces. Rows per second, MB/s; the ratio of the two is the loop's
** cost over the channel's.
*/
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/query/twvqueryloop.h"
#include "hostsession.h"
#include "qovext.h"
#include "qovimage.h"
#include "scriptgeneral.h"
#include "testkit.h"

extern "C" QovStatus qovg_install(QOVHandle* h);

namespace {

constexpr int32_t kPasses = 3;
constexpr int32_t kHorizons = 5;
constexpr int32_t kStatKeySets = 20000;      /* x 5 horizons x 2 variables = 200,000 rows, 100,000 cells */
constexpr int32_t kValueRows = 1000;
constexpr int32_t kStates = 10000;

int64_t gRowsWritten = 0;

/* A zero-filled state record with a pool, a quiet session and a one-process channel (VALUE and PL). */
struct Bench {
    qovt::Kernel k{qovt::scriptedKernelConfig()};
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    std::unique_ptr<qovt::ScriptedGeneral> general;
    ExtensionRec* empi = nullptr;
    NameInfo key{};
    TwvCrossClassVar cross{};
    TwvCrossClassVar* crossRef = &cross;
    std::vector<std::string> names{"VALUE", "PL"};
    std::vector<char*> nameRefs;
    std::vector<int32_t> lengths{5, 2};
    std::vector<uint32_t> types{0x0A008003u, 0x12148005u};
    TwvQueryWriters writers{};
    int32_t marker = 0;

    /* The session, pool and channel, the General's script still empty. */
    bool create() {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        Exported_QOVHandle = k.h;
        qovBindAnchors(qovt::globalAnchor(), nullptr);
        if (session == nullptr || qovg_install(k.h) != QOV_OK) return false;
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"QueryLoopBenchPool", nullptr);
        if (pool == nullptr) return false;
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
        general = std::make_unique<qovt::ScriptedGeneral>("");
        general->install(k.h, 60000);
        empi = k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, k.h->defaultJournal, nullptr);
        if (empi == nullptr) return false;
        QovGridChannel* ch = reinterpret_cast<QovEmpiClientExt*>(empi)->create(reinterpret_cast<QovEmpiClientExt*>(empi));
        if (ch == nullptr) return false;
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, 60000);
        state->gridChannel = ch;
        setUp();
        return true;
    }
    bool go() { return state->gridChannel->startExtension(state->gridChannel, L"ostrel", 6, 1) == QOV_OK; }
    /* One character class variable, VALUE and PL, five horizons, SIMSTAT and SIMVAL to a counting writer. */
    void setUp() {
        std::memcpy(key.name, "INSTTYPE", 8);
        key.attr[0] = 8;
        cross.length = 8;
        cross.kind = 2;
        RgrdClassVars& cv = state->classVars;
        cv.keyCount = cv.crossCount = 1;
        cv.keyNameInfo = &key;
        cv.crossVars = &crossRef;
        for (std::string& n : names) nameRefs.push_back(n.data());
        TwvOutVarSet& o = state->outVars;
        o.outVarCount = 2;
        o.outVarStrings = nameRefs.data();
        o.outVarLengths = lengths.data();
        o.outVarTypes = types.data();
        state->gridClient.items.cube.horizonCount = kHorizons;
        state->runInfo.numReplications = kStates;
        state->querySession.alpha = 0.05;
        writers.simStat = [](RGRDStr*, const OSTREL_HEADERROW*, const int32_t*, const double*, const double*,
                             const double*) { ++gRowsWritten; };
        writers.simVal = [](RGRDStr*, const OSTREL_VALUEROW*, const CrossClass*) { ++gRowsWritten; };
        twvQueryLoopState(state.get())->writers = &writers;
        state->openOutputTables[TWV_OUT_SIMSTAT] = &marker;
        state->openOutputTables[TWV_OUT_SIMVAL] = &marker;
        CrossClass* r = TwvInitCrossClass(state.get(), nullptr, nullptr, nullptr);
        r->keyFlags[0] = TWV_SEL_GROUPED;
        twvQueryAppend(state.get(), r);
    }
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

/* The bytes of a statistics answer's body: per key set its key part, the rows, their key-set flags. */
std::string statisticsBody() {
    std::string b;
    const int32_t nk = 2 * kHorizons;
    for (int32_t s = 0; s < kStatKeySets; ++s) {
        const int32_t k = 8;
        b.append(reinterpret_cast<const char*>(&k), 4);
        char key[9];
        std::snprintf(key, sizeof key, "%08d", s);
        b.append(key, 8);
        for (int32_t j = 0; j < nk; ++j) {
            OSTREL_HEADERROW h{};
            h.horizon = j / 2;
            h.outVar = j % 2;
            h.instCount = 10;
            h.baseValue = 1000 + s;
            b.append(reinterpret_cast<const char*>(&h), sizeof h);
            double st[STATS_BUILTIN];
            for (int32_t i = 0; i < STATS_BUILTIN; ++i) st[i] = s + 0.001 * i;
            b.append(reinterpret_cast<const char*>(st), sizeof st);
        }
        const int32_t flag = -1;
        for (int32_t j = 0; j < nk; ++j) b.append(reinterpret_cast<const char*>(&flag), 4);
    }
    return b;
}

/* The bytes of a values answer's body: per row the row, its key set's flags and key part, the count and values. */
std::string valuesBody() {
    std::string b;
    std::vector<double> v(kStates);
    for (int32_t i = 0; i < kStates; ++i) v[i] = 0.5 * i;
    for (int32_t r = 0; r < kValueRows; ++r) {
        OSTREL_VALUEROW row{};
        row.header.outVar = 0;
        row.header.instCount = 10;
        b.append(reinterpret_cast<const char*>(&row), sizeof row);
        const int32_t flag = -1, k = 8, n = kStates;
        b.append(reinterpret_cast<const char*>(&flag), 4);
        b.append(reinterpret_cast<const char*>(&k), 4);
        char key[9];
        std::snprintf(key, sizeof key, "%08d", r);
        b.append(key, 8);
        b.append(reinterpret_cast<const char*>(&n), 4);
        b.append(reinterpret_cast<const char*>(v.data()), v.size() * 8);
    }
    return b;
}

/* What the General reads of the one record (120 and the record, one flag, an empty character value). */
const char kReadsRecord[] = "read i32 120\nskip 120\nread i32 1\nread i32 -1\nread i32 0\n";

/* The script of kPasses answers of body (rows, block size read first when block > 0), or of body alone. */
std::string script(const std::string& file, int64_t bytes, int32_t rows, int32_t block, bool alone) {
    std::string s = "repeat " + std::to_string(kPasses) + "\n";
    if (!alone) {
        s += kReadsRecord;
        s += "write i32 8809\njournal begin\njournal end\nwrite i32 " + std::to_string(rows) + "\n";
        if (block > 0) s += "read i32 " + std::to_string(block) + "\n";
    }
    s += "write bytes " + std::to_string(bytes) + " @" + file + "\n";
    if (!alone) s += "journal begin\njournal end\n";
    return s + "end\n";
}

/* Run kPasses queries of kind over body, or read body alone in 1 MiB pieces. */
void run(benchmark::State& st, const std::string& body, int32_t kind, int32_t rows, int32_t block, bool alone) {
    gRowsWritten = 0;
    Bench b;
    if (!b.create()) {
        st.SkipWithError("the scripted General could not be set up");
        return;
    }
    /* the answer's bytes in the General's private directory, removed with it */
    if (kind == TWV_QK_VALUES) {
        /* one output variable over one horizon: every row is a key set of its own */
        b.state->outVars.outVarCount = 1;
        b.state->gridClient.items.cube.horizonCount = 1;
    }
    const std::string path = b.general->writeFile("answer-" + std::to_string(getpid()) + ".bin", body);
    b.general->setScript(script(path, static_cast<int64_t>(body.size()), rows, block, alone));
    if (!b.go()) {
        st.SkipWithError("the scripted General could not be started");
        return;
    }
    std::vector<char> piece(1 << 20);
    for (auto _ : st) {
        if (alone) {
            for (int64_t left = static_cast<int64_t>(body.size()); left > 0;) {
                const int64_t n = left < static_cast<int64_t>(piece.size()) ? left : static_cast<int64_t>(piece.size());
                if (b.state->gridChannel->read(b.state->gridChannel, piece.data(), n, chrmap) != QOV_OK) {
                    st.SkipWithError("the answer could not be read");
                    return;
                }
                left -= n;
            }
        } else if (qovt::runAsStep([&] { TwvQueryLoop(b.state.get(), kind); }) != -1) {
            st.SkipWithError("the query failed");
            return;
        }
    }
    st.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
    st.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(body.size()) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

const std::string& statistics() {
    static const std::string b = statisticsBody();
    return b;
}
const std::string& values() {
    static const std::string b = valuesBody();
    return b;
}

void BM_StatisticsAnswer(benchmark::State& st) {
    run(st, statistics(), TWV_QK_STATISTICS, kStatKeySets * 2 * kHorizons, 2 * kHorizons, false);
}
void BM_StatisticsBytesAlone(benchmark::State& st) {
    run(st, statistics(), TWV_QK_STATISTICS, kStatKeySets * 2 * kHorizons, 0, true);
}
void BM_ValuesAnswer(benchmark::State& st) { run(st, values(), TWV_QK_VALUES, kValueRows, 0, false); }
void BM_ValuesBytesAlone(benchmark::State& st) { run(st, values(), TWV_QK_VALUES, kValueRows, 0, true); }

BENCHMARK(BM_StatisticsAnswer)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatisticsBytesAlone)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValuesAnswer)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValuesBytesAlone)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
