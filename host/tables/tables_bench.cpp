/*
** Benchmarks of host tables on a 1-million-row member: rows per second of
** sequential read, append (a row or a run at a time) and indexed look-up.
** Read and append run beside their baselines in the same process: a raw
** pass over the same mapped member (deleted-flag test and record copy per
** row) and a raw buffered write of the same bytes.
*/
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "benchpair.h"
#include "qov/hostapi.h"
#include "qov/tables.h"
#include "tables_impl.h"

namespace {

// The fill, append and raw-write loops, the key range of the look-ups and the rates of the full
// passes all use this one count, so changing it keeps them in step. It must share no factor with
// 7919 for the keys of the fill to stay distinct.
constexpr int64_t kRows = 1000000;

// The block starts zeroed and the name is copied without a terminator, its length going in
// memberLen. The name must fit the member field, since nothing here checks it.
XoOpenBlock block(const char* member, int32_t mode) {
    XoOpenBlock b{};
    std::memcpy(b.libref, "WORK    ", 8);
    b.memberLen = (int16_t)std::strlen(member);
    std::memcpy(b.member, member, std::strlen(member));
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = mode;
    b.limit = -1;
    return b;
}

// Builds the shared member "big": one million rows with a 16-byte KEY and a numeric V, indexed on
// KEY.
struct Session {
    QOVHandle* h;
    Session() {
        QovhKernelConfig cfg{};
        cfg.noCatalogue = 1;
        h = qovh_kernel_create(&cfg);
        qovh_tables_start(h);
        XoTable* t = nullptr;
        XoOpenBlock b = block("big", XO_MODE_OUTPUT);
        xoopen(&t, &b);
        char key[16];
        double v = 0;
        XoVarList* l = nullptr;
        xvputi(t, 2, 33, &l);
        XoVarDesc d;
        xvnamei(&d); d.name = "KEY"; d.type = XO_CHAR; d.length = 16;
        // The list is given the addresses of key and v, so both must outlive the row loop, which
        // changes them before each xyvput.
        xvputd(l, &d, 0, key, 0, 0, 0);
        xvnamei(&d); d.name = "V"; d.type = XO_NUMERIC;
        xvputd(l, &d, 0, &v, 0, 0, 0);
        xvpute(l);
        for (int64_t k = 0; k < kRows; k++) {
            char text[24];
            // Because 7919 and 1000000 share no factor, the product modulo kRows takes each value
            // from 0 to 999999 once, in scattered order. Row 1 gets K000000000007919 and row 127
            // gets 1005713 % 1000000 = 5713. The text is 16 characters and a terminator, and the
            // copy below leaves the terminator out.
            std::snprintf(text, sizeof text, "K%015lld", (long long)((k * 7919) % kRows));
            std::memcpy(key, text, 16);
            v = (double)k;
            xyvput(l, nullptr);
            XoRow row{};
            row.table = t;
            t->write(&row);
        }
        // Variable number 1 is KEY, the first one put in the list above.
        int32_t var = 1;
        XoIndexDef def{};
        def.name = "KEY";
        def.nameLen = 3;
        def.vars = &var;
        def.count = 1;
        xikdef2(t, &def);
        xoclose(t, 0);
    }
    ~Session() { qovh_tables_end(); qovh_kernel_destroy(h); }
};

// Built on the first call and kept until the process exits. Each benchmark calls it ahead of its
// timed loop, so the fill and the index build stay out of the figures.
Session& session() { static Session s; return s; }

void SequentialRead(benchmark::State& st) {
    session();
    for (auto _ : st) {
        XoTable* t = nullptr;
        // Open and close are inside the timed loop, so their cost is spread over the million rows
        // of each pass.
        XoOpenBlock b = block("big", 1);
        xoopen(&t, &b);
        int64_t n = 0;
        while (xybyget(t) == XO_OK) n++;
        xoclose(t, 0);
        benchmark::DoNotOptimize(n);
    }
    st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(SequentialRead)->Unit(benchmark::kMillisecond);

/* The same read by runs of records handed out in place, one record copied a row. */
void SequentialRunRead(benchmark::State& st) {
    session();
    std::vector<uint8_t> record;
    for (auto _ : st) {
        XoTable* t = nullptr;
        XoOpenBlock b = block("big", 1);
        xoopen(&t, &b);
        // The record length is known only once the table is open. After the first pass the size is
        // unchanged and the resize allocates nothing.
        record.resize((size_t)t->recordLength);
        const size_t len = record.size();
        int64_t n = 0, count = 0, stride = 0;
        const uint8_t* first = nullptr;
        while (xybyrun(t, 4096, &first, &count, &stride) == XO_OK) {
            for (int64_t i = 0; i < count; i++) {
                // The stride is in bytes and is kept apart from the record length: rows are
                // stepped by stride, but only len bytes are copied.
                std::memcpy(record.data(), first + i * stride, len);
                benchmark::DoNotOptimize(record.data());
            }
            n += count;
        }
        xoclose(t, 0);
        benchmark::DoNotOptimize(n);
    }
    st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(SequentialRunRead)->Unit(benchmark::kMillisecond);

/* Baseline: the same mapped member in a plain loop: flag test, record copy. */
void RawMappedPass(benchmark::State& st) {
    session();
    XoTable* t = nullptr;
    XoOpenBlock b = block("big", 1);
    xoopen(&t, &b);
    // These pointers reach into the open table, so it is closed only after the last pass. Opening
    // is therefore not timed here.
    const XoTableState* s = t->state;
    const uint8_t* data = s->mapped.data;
    const int64_t slot = s->slotLength(), n = s->nslots;
    const size_t len = (size_t)s->layout.recordLength;
    std::vector<uint8_t> record(len);
    for (auto _ : st) {
        int64_t live = 0;
        for (int64_t k = 0; k < n; k++) {
            const uint8_t* p = data + k * slot;
            // A slot is one flag byte followed by the record. A nonzero flag skips the row, and
            // the copy starts at p + 1.
            if (p[0]) continue;
            std::memcpy(record.data(), p + 1, len);
            benchmark::DoNotOptimize(record.data());
            live++;
        }
        benchmark::DoNotOptimize(live);
    }
    xoclose(t, 0);
    st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(RawMappedPass)->Unit(benchmark::kMillisecond);

void Append(benchmark::State& st) {
    session();
    for (auto _ : st) {
        XoTable* t = nullptr;
        XoOpenBlock b = block("app", XO_MODE_OUTPUT);
        xoopen(&t, &b);
        double v = 0;
        XoVarList* l = nullptr;
        xvputi(t, 1, 33, &l);
        XoVarDesc d;
        xvnamei(&d); d.name = "V"; d.type = XO_NUMERIC;
        xvputd(l, &d, 0, &v, 0, 0, 0);
        xvpute(l);
        /* One row record for the whole run, as the system's writers keep it. */
        XoRow row{};
        row.table = t;
        for (int64_t k = 0; k < kRows; k++) {
            v = (double)k;
            xyvput(l, nullptr);
            t->write(&row);
        }
        xoclose(t, 0);
    }
    st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(Append)->Unit(benchmark::kMillisecond);
// Registered again to compute the rate from wall time, which also counts time spent waiting rather
// than computing. The library adds "/real_time" to the name, and main pairs by that name.
BENCHMARK(Append)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same rows, gathered by the caller in a 64 KiB buffer of records and handed over a run at a time. */
void AppendRun(benchmark::State& st) {
    session();
    // Holds 65536 / 8 = 8192 doubles. V is the only variable, so one double is a whole record and
    // the stride is sizeof(double).
    std::vector<double> buf((1 << 16) / sizeof(double));
    for (auto _ : st) {
        XoTable* t = nullptr;
        XoOpenBlock b = block("apprun", XO_MODE_OUTPUT);
        xoopen(&t, &b);
        double v = 0;
        XoVarList* l = nullptr;
        xvputi(t, 1, 33, &l);
        XoVarDesc d;
        xvnamei(&d); d.name = "V"; d.type = XO_NUMERIC;
        // Here v only serves to define the variable; the row values come from buf.
        xvputd(l, &d, 0, &v, 0, 0, 0);
        xvpute(l);
        size_t used = 0;
        for (int64_t k = 0; k < kRows; k++) {
            // The full buffer is handed over before the next value is stored. A million rows make
            // 122 full runs (999424 rows), and the call after the loop passes the remaining 576.
            if (used == buf.size()) {
                xybyputrun(t, reinterpret_cast<const uint8_t*>(buf.data()), (int64_t)used, sizeof(double), nullptr);
                used = 0;
            }
            buf[used++] = (double)k;
        }
        xybyputrun(t, reinterpret_cast<const uint8_t*>(buf.data()), (int64_t)used, sizeof(double), nullptr);
        xoclose(t, 0);
    }
    st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(AppendRun)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendRun)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the same bytes (flag byte and one double a row) gathered in a
** 64 KiB buffer that goes to a file each time it is full. */
void RawBufferedWrite(benchmark::State& st) {
    session();
    // The process id keeps simultaneous runs from writing to the same file.
    std::string path = std::string("/tmp/tables_bench_raw_") + std::to_string(getpid());
    std::vector<uint8_t> buf(1 << 16);
    for (auto _ : st) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            st.SkipWithError("cannot create the raw file");
            return;
        }
        size_t used = 0;
        for (int64_t k = 0; k < kRows; k++) {
            // Rows are never split: 7281 rows of 9 bytes fill 65529 bytes, and the 7 left over
            // stay unused. The write after the loop sends the last 2503 rows.
            if (used + 9 > buf.size()) {
                std::fwrite(buf.data(), 1, used, f);
                used = 0;
            }
            const double v = (double)k;
            buf[used] = 0;
            // Copied bytewise because the double follows a flag byte and so is not aligned.
            std::memcpy(&buf[used + 1], &v, sizeof v);
            used += 9;
        }
        std::fwrite(buf.data(), 1, used, f);
        std::fclose(f);
    }
    std::remove(path.c_str());
    st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(RawBufferedWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(RawBufferedWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times only positioning and one read; opening the table and obtaining the index come before the
// loop.
void IndexedLookup(benchmark::State& st) {
    session();
    XoTable* t = nullptr;
    XoOpenBlock b = block("big", 1);
    xoopen(&t, &b);
    XoIndex* ix = nullptr;
    xikobtn(t, &ix);
    xikset(t, ix);
    char key[16];
    int64_t k = 0, found = 0;
    for (auto _ : st) {
        char text[24];
        // Keys are asked for in ascending order and wrap after 999999, so each one exists in
        // "big". Their rows are far apart: key 1 is in row 17679, as 17679 * 7919 = 140000001.
        std::snprintf(text, sizeof text, "K%015lld", (long long)(k++ % kRows));
        std::memcpy(key, text, 16);
        xikpnt(t, ix, key, 'E', key, 'E');
        if (xybyget(t) == XO_OK) found++;
    }
    xoclose(t, 0);
    // One look-up per iteration, so the count is not multiplied by kRows as elsewhere.
    st.SetItemsProcessed(st.iterations());
    benchmark::DoNotOptimize(found);
}
BENCHMARK(IndexedLookup);

}  // namespace

int main(int argc, char** argv) {
    // Each pair names a benchmark and then its baseline. The names must match the registered ones,
    // suffix included, so that wall time is set against wall time. IndexedLookup has no baseline.
    return qovt::benchPairsMain(argc, argv, {{"SequentialRead", "RawMappedPass"},
                                             {"SequentialRunRead", "RawMappedPass"},
                                             {"Append", "RawBufferedWrite"},
                                             {"Append/real_time", "RawBufferedWrite/real_time"},
                                             {"AppendRun", "RawBufferedWrite"},
                                             {"AppendRun/real_time", "RawBufferedWrite/real_time"}});
}
