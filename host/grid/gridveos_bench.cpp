/*
** Benchmark of the server component's input: rows per second of a
** 1-million-row member of 64-byte rows (eight numbers) read through the
** component's select, column request and reads into blocks of 2 MiB, as a
** Captain's loader reads them, beside a local read of the same member in
** the same run (the next record and its values moved into a row buffer).
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "benchpair.h"
#include "gridhost.h"
#include "qov/ext/qovveos.h"
#include "qov/hostapi.h"
#include "qov/tables.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int32_t kColumns = 8;
constexpr int64_t kRowBytes = 8 * kColumns;
constexpr int64_t kBlock = 2097152;

struct Session {
    QOVHandle* h = nullptr;
    std::string dir;
    Session() {
        QovhKernelConfig cfg{};
        cfg.noCatalogue = 1;
        h = qovh_kernel_create(&cfg);
        qovh_tables_start(h);
        qovg_install(h);
        char tmpl[] = "/tmp/veosbench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir = tmpl;
        xhlasn2("BENCHLIB", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr);
        const XoOpenBlock b = xoDataOpenBlock("BENCHLIB", 8, "ROWS", 4, XO_MODE_OUTPUT);
        XoTable* t = nullptr;
        xoopen(&t, &b);
        XoVarList* l = nullptr;
        xvputi(t, kColumns, 32, &l);
        const char* names[kColumns] = {"A", "B", "C", "D", "E", "F", "G", "H"};
        for (int32_t c = 0; c < kColumns; ++c) {
            XoVarDesc d;
            xvnamei(&d);
            d.name = names[c];
            d.nameLen = 1;
            d.type = XO_NUMERIC;
            d.length = 8;
            xvputd(l, &d, 8 * c, nullptr, 0, 0, 0);
        }
        xvpute(l);
        double row[kColumns];
        XoRow r{};
        r.table = t;
        for (int64_t k = 0; k < kRows; ++k) {
            for (int32_t c = 0; c < kColumns; ++c) row[c] = static_cast<double>(k * kColumns + c);
            xyvput(l, row);
            t->write(&r);
        }
        xvputt(l);
        xoclose(t, 0);
        const std::wstring path(dir.begin(), dir.end());
        h->qovNameValueSet(h, QOVVEOS_LIBRARY_SETTING, 0, QOV_NV_SET, QOV_NV_TEXT, path.data(),
                           static_cast<int64_t>(path.size() * sizeof(QOVChar)), nullptr, nullptr);
    }
    ~Session() {
        xhldas2("BENCHLIB");
        std::filesystem::remove_all(dir);
    }
};

Session& session() {
    static Session s;
    return s;
}

void BM_ComponentRead(benchmark::State& state) {
    Session& s = session();
    GridFunctionSlots table{};
    std::vector<uint8_t> block(static_cast<size_t>(kBlock));
    for (auto _ : state) {
        ExtensionRec* rec = s.h->qovExtensionLoad(s.h, L"qovveos", 7, nullptr, nullptr);
        auto* v = reinterpret_cast<QovVeosExt*>(rec);
        v->start(v, nullptr, 0, &table);
        v->select(v, QOVVEOS_SEL_INPUT, qovVeosId(11, 0));
        QovVeosColumnList list{};
        list.dataName = "ROWS";
        list.dataNameLength = 4;
        QovVeosColumnList* p = &list;
        if (v->request(v, QOVVEOS_REQ_COLUMNS, &p) != QOV_OK || p->lineLength != kRowBytes) {
            state.SkipWithError("the component does not serve the member");
            break;
        }
        int64_t rows = 0;
        for (;;) {
            int32_t end = 0;
            const int64_t got = v->read(v, block.data(), kBlock / kRowBytes * kRowBytes, 0, &end);
            if (got <= 0 || end != 0) break;
            rows += got;
        }
        benchmark::DoNotOptimize(block.data());
        s.h->qovExtensionRelease(s.h, rec);
        if (rows != kRows) state.SkipWithError("rows lost");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LocalRead(benchmark::State& state) {
    Session& s = session();
    double row[kColumns];
    for (auto _ : state) {
        const XoOpenBlock b = xoDataOpenBlock("BENCHLIB", 8, "ROWS", 4, XO_MODE_READ);
        XoTable* t = nullptr;
        xoopen(&t, &b);
        XoVarList* l = nullptr;
        xvgeti(t, kColumns, &l);
        for (int32_t c = 0; c < kColumns; ++c) xvgetd(l, c + 1, 8 * c, nullptr, 8, 8, 0, 0);
        xvgete(l);
        int64_t rows = 0;
        while (xybyget(t) == XO_OK) {
            xyvget(l, row);
            ++rows;
        }
        benchmark::DoNotOptimize(row);
        xvgett(l);
        xoclose(t, 0);
        if (rows != kRows) state.SkipWithError("rows lost");
    }
    (void)s;
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ComponentRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qovt::benchPairsMain(argc, argv, {{"BM_ComponentRead", "BM_LocalRead"}}); }
