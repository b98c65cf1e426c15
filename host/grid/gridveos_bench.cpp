/*
** Benchmark of the server component's input: rows per second of a
** 1-million-row member of 64-byte rows (eight numbers) read through the
** component's select, column request and reads into blocks of 2 MiB, as a
** Captain's loader reads them, beside a local read of the same member in
** the same run (the next record and its values moved into a row buffer),
** and beside the client's stream of it: each row read locally and framed
** as the client sends it (its int32 length, then the row) through a local
** socket pair in 64 KiB writes, and taken back on the other end into 2 MiB
** blocks of whole rows, as the General reads a stream.
*/
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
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

/* Write all n bytes to fd; false when the other end is gone. */
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

/* The reading end of a stream, taken in 64 KiB reads as a channel buffers them. */
struct StreamIn {
    int fd;
    std::vector<uint8_t> buf = std::vector<uint8_t>(65536);
    size_t at = 0, have = 0;
    /* Exactly n bytes into p; false at the end or on failure. */
    bool take(uint8_t* p, size_t n) {
        while (n > 0) {
            if (at == have) {
                const ssize_t r = ::read(fd, buf.data(), buf.size());
                if (r <= 0) return false;
                at = 0;
                have = static_cast<size_t>(r);
            }
            const size_t k = n < have - at ? n : have - at;
            std::memcpy(p, buf.data() + at, k);
            at += k;
            p += k;
            n -= k;
        }
        return true;
    }
};

/*
** The General's end of a stream: (int32 length, row) pairs into blocks of
** whole rows until a length of 0; the rows taken.
*/
int64_t takeStream(int fd) {
    StreamIn in{fd};
    std::vector<uint8_t> block(static_cast<size_t>(kBlock));
    const int64_t room = kBlock / kRowBytes;
    int64_t rows = 0, inBlock = 0;
    for (;;) {
        int32_t length = 0;
        if (!in.take(reinterpret_cast<uint8_t*>(&length), 4) || length <= 0 || length > kRowBytes) break;
        if (inBlock == room) inBlock = 0;
        if (!in.take(block.data() + inBlock * kRowBytes, static_cast<size_t>(length))) break;
        ++inBlock;
        ++rows;
    }
    benchmark::DoNotOptimize(block.data());
    return rows;
}

void BM_ClientStream(benchmark::State& state) {
    Session& s = session();
    (void)s;
    std::vector<uint8_t> out(65536);
    double row[kColumns];
    for (auto _ : state) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.SkipWithError("no socket pair");
            break;
        }
        int64_t taken = 0;
        std::thread general([&] { taken = takeStream(fds[1]); });
        const XoOpenBlock b = xoDataOpenBlock("BENCHLIB", 8, "ROWS", 4, XO_MODE_READ);
        XoTable* t = nullptr;
        xoopen(&t, &b);
        XoVarList* l = nullptr;
        xvgeti(t, kColumns, &l);
        for (int32_t c = 0; c < kColumns; ++c) xvgetd(l, c + 1, 8 * c, nullptr, 8, 8, 0, 0);
        xvgete(l);
        size_t used = 0;
        bool ok = true;
        const int32_t length = static_cast<int32_t>(kRowBytes);
        while (ok && xybyget(t) == XO_OK) {
            xyvget(l, row);
            if (used + 4 + kRowBytes > out.size()) {
                ok = writeAll(fds[0], out.data(), used);
                used = 0;
            }
            std::memcpy(out.data() + used, &length, 4);
            std::memcpy(out.data() + used + 4, row, kRowBytes);
            used += 4 + kRowBytes;
        }
        const int32_t end = 0;
        std::memcpy(out.data() + used, &end, 4);
        used += 4;
        if (ok) ok = writeAll(fds[0], out.data(), used);
        ::shutdown(fds[0], SHUT_WR);
        general.join();
        ::close(fds[0]);
        ::close(fds[1]);
        xvgett(l);
        xoclose(t, 0);
        if (!ok || taken != kRows) state.SkipWithError("rows lost");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ComponentRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv,
                                {{"BM_ComponentRead", "BM_LocalRead"}, {"BM_ClientStream/real_time", "BM_LocalRead"}});
}
