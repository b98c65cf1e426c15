/*
** Benchmarks of host tables on a 1-million-row member: rows per second of
** sequential read, append and indexed look-up.
*/
#include <benchmark/benchmark.h>

#include <cstring>

#include "qov/hostapi.h"
#include "qov/tables.h"

namespace {

constexpr int64_t kRows = 1000000;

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
        xvputd(l, &d, 0, key, 0, 0, 0);
        xvnamei(&d); d.name = "V"; d.type = XO_NUMERIC;
        xvputd(l, &d, 0, &v, 0, 0, 0);
        xvpute(l);
        for (int64_t k = 0; k < kRows; k++) {
            char text[24];
            std::snprintf(text, sizeof text, "K%015lld", (long long)((k * 7919) % kRows));
            std::memcpy(key, text, 16);
            v = (double)k;
            xyvput(l, nullptr);
            XoRow row{};
            row.table = t;
            t->write(&row);
        }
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

Session& session() { static Session s; return s; }

void SequentialRead(benchmark::State& st) {
    session();
    for (auto _ : st) {
        XoTable* t = nullptr;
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
        for (int64_t k = 0; k < kRows; k++) {
            v = (double)k;
            xyvput(l, nullptr);
            XoRow row{};
            row.table = t;
            t->write(&row);
        }
        xoclose(t, 0);
    }
    st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(Append)->Unit(benchmark::kMillisecond);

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
        std::snprintf(text, sizeof text, "K%015lld", (long long)(k++ % kRows));
        std::memcpy(key, text, 16);
        xikpnt(t, ix, key, 'E', key, 'E');
        if (xybyget(t) == XO_OK) found++;
    }
    xoclose(t, 0);
    st.SetItemsProcessed(st.iterations());
    benchmark::DoNotOptimize(found);
}
BENCHMARK(IndexedLookup);

}  // namespace

BENCHMARK_MAIN();
