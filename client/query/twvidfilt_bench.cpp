/*
** Benchmark of the identity filter: building it from an identity data
** table of 100,000 rows (the run's user granted every tenth row, over four
** class variables) beside reading the same table's three columns alone.
** Milliseconds per pass; the difference is the filter's own cost.
*/
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/front/twvparse.h"
#include "client/query/twvccfilt.h"
#include "client/query/twvquery.h"
#include "hostsession.h"
#include "qov/tables.h"
#include "qovext.h"
#include "tavrelparse.h"
#include "testkit.h"
#include "worktable.h"

namespace {

// The check after the filter's timed loop expects kRows / 10 granted values per pass, here 10,000,
// so keep this a multiple of ten.
constexpr int32_t kRows = 100000;
constexpr int32_t kPasses = 5;
// Bytes of each character column. A row is three fields side by side, 48 bytes in all, with
// IDENTITY at offset 0, DIMENSION at 16 and VALUE at 32.
constexpr int32_t kWidth = 16;

/* A quiet session with WORK.idbench, and a state record with four class variables. */
struct Bench {
    // Declared first and so destroyed last: the destructor body releases the pool and the session
    // while the kernel still exists.
    qovt::Kernel k;
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    // Each state record points into this array, so it has to outlive them. It starts zero-filled,
    // which is why create() can copy the names without a terminator.
    NameInfo keys[4]{};
    std::string user;

    // Stops at the first step that fails and returns false. Whatever was made by then is released
    // by the destructor, which tests each pointer.
    bool create() {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        Exported_QOVHandle = k.h;
        if (session == nullptr) return false;
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"IdentityBenchPool", nullptr);
        if (pool == nullptr) return false;
        const passwd* pw = getpwuid(getuid());
        if (pw == nullptr) return false;
        user = pw->pw_name;
        const char* names[4] = {"Region", "Desk", "Book", "Rating"};
        for (int32_t i = 0; i < 4; ++i) {
            std::memcpy(keys[i].name, names[i], std::strlen(names[i]));
            // Rating alone is numeric, with 8-byte values. The others are 12 characters wide,
            // enough for the longest text written, such as "V4999", so no value is cut.
            keys[i].kind = i == 3 ? 1 : 0;
            keys[i].attr[0] = i == 3 ? 8 : 12;
        }
        return writeTable();
    }
    ~Bench() {
        if (pool != nullptr) pool->destroy(pool);
        if (session != nullptr) qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
    }
    bool writeTable() {
        const XoOpenBlock ob = workOpenBlock("idbench", XO_MODE_OUTPUT);
        XoTable* t = nullptr;
        if (xoopen(&t, &ob) != XO_OK) return false;
        char row[3 * kWidth];
        XoVarList* l = nullptr;
        xvputi(t, 3, 33, &l);
        const char* cols[3] = {"IDENTITY", "DIMENSION", "VALUE"};
        for (int32_t c = 0; c < 3; ++c) {
            XoVarDesc d;
            xvnamei(&d);
            d.name = cols[c];
            d.nameLen = static_cast<int32_t>(std::strlen(cols[c]));
            d.type = XO_CHAR;
            d.length = kWidth;
            // The write list is given addresses inside row, and xyvput gets no buffer of its own.
            // Row must therefore stay in place until xvputt, and each pass of the loop below
            // refills it.
            xvputd(l, &d, 0, row + c * kWidth, 0, 0, 0);
        }
        if (xvpute(l) != XO_OK) return false;
        const char* dims[4] = {"Region", "Desk", "Book", "Rating"};
        for (int32_t r = 0; r < kRows; ++r) {
            // Blanks go in first because the texts are copied without a terminator; a short text
            // would otherwise keep the tail of the previous row's.
            std::memset(row, ' ', sizeof row);
            // Row 10 goes to the user as Book "V10", row 7 to "other7" as Rating "7.5". Granted
            // row numbers are even, so the user gets only Region and Book values; Desk and Rating
            // appear only under other identities.
            const std::string id = r % 10 == 0 ? user : "other" + std::to_string(r % 97);
            const std::string value = r % 4 == 3 ? std::to_string(r % 1000) + ".5" : "V" + std::to_string(r % 5000);
            std::memcpy(row, id.data(), std::min<size_t>(id.size(), kWidth));
            std::memcpy(row + kWidth, dims[r % 4], std::strlen(dims[r % 4]));
            std::memcpy(row + 2 * kWidth, value.data(), std::min<size_t>(value.size(), kWidth));
            xyvput(l, nullptr);
            XoRow w{};
            w.table = t;
            if (t->write(&w) != XO_OK) return false;
        }
        xvputt(l);
        return xoclose(t, 0) == XO_OK;
    }
    /* A fresh state record with the class variables. */
    void fresh() {
        // A new record carries no filter over from the previous pass, so each pass sets up and
        // reads the table again. The pool is shared by all passes.
        state.reset(new RGRDStr{});
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
        state->taskKind = TWV_TASK_QUERY;
        state->classVars.keyNameInfo = keys;
        state->classVars.keyCount = 4;
        state->classVars.crossCount = 4;
    }
};

void BM_IdentityFilterFromATableOf100000Rows(benchmark::State& st) {
    Bench b;
    if (!b.create()) {
        st.SkipWithError("the session or the table could not be made");
        return;
    }
    TavrelParse parse;
    // Parsed once, ahead of the timed loop; each pass reuses the same statement node.
    if (parse.run("TASK=QUERY IDENTITY='" + b.user + "' IDENTITYDATA=WORK.idbench;") != 0 || parse.errors != 0) {
        st.SkipWithError("the procedure statement does not parse");
        return;
    }
    int64_t values = 0;
    for (auto _ : st) {
        b.fresh();
        // The set-up has to run first, since it makes the filter state that the second call fills.
        // Both are timed.
        if (TwvInitFilters(b.state.get(), parse.node(0)) != 0 || TwvComputeIdentityFilter(b.state.get()) != 0) {
            st.SkipWithError("the filter was not built");
            return;
        }
        const CCFilter* f = static_cast<TwvFilterState*>(b.state->filters.identity)->set->identity;
        for (int32_t e = 0; e < f->count; ++e) values += f->counts[e];
    }
    // Repeated values count separately: rows 0 and 5000 both grant Region "V0". Five passes must
    // add up to 50,000.
    if (values != int64_t{kRows / 10} * st.iterations()) st.SkipWithError("the filter holds other values");
    // The row count is multiplied by the passes and divided by the elapsed time: passes of 50 ms
    // show as 2,000,000 rows per second.
    st.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IdentityFilterFromATableOf100000Rows)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The baseline: the same table's three columns read row by row into a row buffer, nothing else. */
void BM_ReadingTheIdentityTableAlone(benchmark::State& st) {
    Bench b;
    if (!b.create()) {
        st.SkipWithError("the session or the table could not be made");
        return;
    }
    int64_t rows = 0;
    char buffer[3 * kWidth];
    for (auto _ : st) {
        // Opening and closing stay inside the timed loop, because the filter's passes also start
        // from an unopened table.
        const XoOpenBlock ob = workOpenBlock("idbench", XO_MODE_READ);
        XoTable* t = nullptr;
        if (xoopen(&t, &ob) != XO_OK) {
            st.SkipWithError("the table cannot be opened");
            return;
        }
        XoVarList* get = nullptr;
        xvgeti(t, 3, &get);
        // Variables are numbered from 1 in the order writeTable declared them, and each lands at
        // the offset it had in the written row.
        for (int32_t c = 0; c < 3; ++c) xvgetd(get, c + 1, 0, buffer + c * kWidth, kWidth, 8, 0, 0);
        xvgete(get);
        while (xybyget(t) == XO_OK) {
            xyvget(get, nullptr);
            // Keeps the compiler from treating the filled buffer as unused.
            benchmark::DoNotOptimize(buffer);
            ++rows;
        }
        xvgett(get);
        xoclose(t, 0);
    }
    if (rows != int64_t{kRows} * st.iterations()) st.SkipWithError("other rows were read");
    st.counters["rows_per_s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadingTheIdentityTableAlone)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
