/*
** Benchmarks of one block table's rows built and decoded (4 MiB of rows
** a block, 16 blocks): plain, compressed, enciphered and both, beside
** the same work done by zlib and by the cipher directly on the same
** bytes, and a plain copy of them. Bytes per second are of the rows.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "grid/cube/hdfs/hdfstable.h"
#include "qov/ext/qoveeam.h"
#include "qov/ext/qovezlib.h"
#include "qovext.h"
#include "testkit.h"

namespace {

// Times the building and decoding of one 4 MiB set of rows, with zlib, the cipher and memcpy alone
// as yardsticks. A single Fixture holds the kernel and the rows; the benchmarks that need a codec
// take the fixture first, so the exported handle is set before codecFor opens anything. The write
// and read benchmarks take table flags as their argument, the zlib and cipher ones a direction. An
// iteration handles 16 blocks of 65536 rows of 64 bytes, 64 MiB in all, and counting row bytes
// rather than packed ones keeps the rates comparable.
constexpr int64_t kRows = 4194304 / 64;
constexpr int32_t kBlocks = 16;

struct Fixture {
    qovt::Kernel k;
    HdfsColumnSpec cols[3] = {{L"ID", 2, nullptr, 0, 1, 0, 8, 0, nullptr, 0, 0, 0, 0, 0},
                              {L"NAME", 4, nullptr, 0, 2, 8, 40, 0, nullptr, 0, 0, 0, 0, 0},
                              {L"VALUE", 5, nullptr, 0, 1, 48, 16, 0, nullptr, 0, 0, 0, 0, 0}};
    std::vector<uint8_t> rows;
    Fixture() {
        Exported_QOVHandle = k.h;
        /* rows of a risk table: an id, a name of few letters, two values */
        rows.resize(static_cast<size_t>(kRows) * 64, ' ');
        // Row 27, for example, gets the id 27.0, the name POSITION_B (27 % 26 is 1), the value 100
        // + 27 * 0.25 = 106.75 and the second value 107.8175. Name bytes not written here stay
        // blanks from the resize.
        for (int64_t r = 0; r < kRows; ++r) {
            uint8_t* p = rows.data() + r * 64;
            const double id = static_cast<double>(r), v = 100.0 + static_cast<double>(r % 977) * 0.25, w = v * 1.01;
            memcpy(p, &id, 8);
            memcpy(p + 8, "POSITION_", 9);
            p[17] = static_cast<uint8_t>('A' + r % 26);
            memcpy(p + 48, &v, 8);
            memcpy(p + 56, &w, 8);
        }
    }
    HdfsTableLayout layout(int32_t flags) {
        HdfsTableLayout t{};
        t.rowLength = 64;
        t.flags = flags;
        t.blockSize = 4194304 + 4096;
        // Points into the fixture, so a layout is valid just as long as its fixture; the static
        // one outlasts the benchmarks.
        t.columns = cols;
        t.columnCount = 3;
        t.allColumns = 1;
        return t;
    }
};

Fixture& fixture() {
    // Built on the first call, not before main, and then shared, so that the benchmarks work on
    // identical rows.
    static Fixture f;
    return f;
}

HdfsCodec codecFor(int32_t flags) {
    HdfsCodec c;
    if ((flags & HDFS_FLAG_ENCRYPTED) != 0) {
        // The conversion wipes the string it is given, hence a local one. The key must be in place
        // before HdfsCodecOpen, which refuses to encipher without it.
        std::string p = "benchmark";
        convertPwdToBinary(&p, &c.key);
    }
    HdfsCodecOpen(&c, flags);
    return c;
}

void BM_WriteBlocks(benchmark::State& state) {
    Fixture& f = fixture();
    const int32_t flags = static_cast<int32_t>(state.range(0));
    HdfsTableLayout t = f.layout(flags);
    HdfsCodec c = codecFor(flags);
    std::vector<uint8_t> out;
    for (auto _ : state)
        for (int32_t b = 0; b < kBlocks; ++b) {
            // 8192 rows of 64 bytes make a chunk of 512 KiB, so a compressed block holds eight of
            // them.
            if (HdfsBuildBlock(&t, HDFS_LAYOUT_DIRECT, f.rows.data(), kRows, 8192, &c, &out) != QOV_OK)
                state.SkipWithError("build");
            benchmark::DoNotOptimize(out.data());
        }
    state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(f.rows.size()));
    HdfsCodecClose(&c);
}

void BM_ReadBlocks(benchmark::State& state) {
    Fixture& f = fixture();
    const int32_t flags = static_cast<int32_t>(state.range(0));
    HdfsTableLayout t = f.layout(flags);
    HdfsCodec c = codecFor(flags);
    std::vector<uint8_t> block;
    // Built once outside the timed loop, so that decoding alone is measured. The block has to
    // outlive the decoded rows, which may point into it.
    HdfsBuildBlock(&t, HDFS_LAYOUT_DIRECT, f.rows.data(), kRows, 8192, &c, &block);
    HdfsBlockRows rows;
    for (auto _ : state)
        for (int32_t b = 0; b < kBlocks; ++b) {
            if (HdfsDecodeBlock(block.data(), static_cast<int64_t>(block.size()), HDFS_LAYOUT_DIRECT, &c, &rows) !=
                QOV_OK)
                state.SkipWithError("decode");
            benchmark::DoNotOptimize(rows.rows);
        }
    state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(f.rows.size()));
    HdfsCodecClose(&c);
}

/* zlib alone on the same rows, in the same chunks: compress (range 0) or uncompress (1). */
void BM_ZlibAlone(benchmark::State& state) {
    Fixture& f = fixture();
    HdfsCodec c = codecFor(HDFS_FLAG_COMPRESSED);
    const int64_t chunk = 8192 * 64;
    // Room for the worst case: 4194304 / 524288 is 8 chunks, plus one spare, each at the longest
    // length zlib may need.
    std::vector<uint8_t> packed(static_cast<size_t>(c.zlib->bound(c.zlib, chunk)) * (f.rows.size() / chunk + 1));
    std::vector<int64_t> lengths;
    int64_t at = 0;
    // Each step reads a full chunk, so kRows has to stay a multiple of 8192. room is the capacity
    // on entry and the packed length afterwards, which lets the chunks lie back to back in packed.
    for (int64_t r = 0; r < static_cast<int64_t>(f.rows.size()); r += chunk) {
        int64_t room = c.zlib->bound(c.zlib, chunk);
        c.zlib->compress(c.zlib, packed.data() + at, &room, f.rows.data() + r, chunk);
        lengths.push_back(room);
        at += room;
    }
    std::vector<uint8_t> back(f.rows.size());
    for (auto _ : state)
        for (int32_t b = 0; b < kBlocks; ++b) {
            int64_t from = 0;
            for (size_t k = 0; k < lengths.size(); ++k) {
                int64_t room = state.range(0) == 0 ? c.zlib->bound(c.zlib, chunk) : chunk;
                // Packed chunks overwrite each other at the start of back, since their bytes are
                // not needed; unpacked ones each go to their own place.
                if (state.range(0) == 0) c.zlib->compress(c.zlib, back.data(), &room, f.rows.data() + k * chunk, chunk);
                else c.zlib->uncompress(c.zlib, back.data() + k * chunk, &room, packed.data() + from, lengths[k]);
                from += lengths[k];
            }
            benchmark::DoNotOptimize(back.data());
        }
    state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(f.rows.size()));
    HdfsCodecClose(&c);
}

/* The cipher alone on the same rows: encipher (range 0) or decipher (1). */
void BM_CipherAlone(benchmark::State& state) {
    Fixture& f = fixture();
    HdfsCodec c = codecFor(HDFS_FLAG_ENCRYPTED);
    const uint8_t salt[16] = {1, 2, 3};
    const QoveeamKey key{c.key.data(), 64, salt, 16, {}};
    std::vector<uint8_t> back(f.rows.size());
    for (auto _ : state)
        for (int32_t b = 0; b < kBlocks; ++b) {
            // The key is set again for each block, so its set-up counts in the time.
            c.cipher->setKey(c.cipherObject, &key);
            const uint8_t* out = nullptr;
            int64_t n = 0, rest = 0;
            // Enciphering hands its result back through out, while deciphering writes into back.
            // The deciphering is fed the plain rows: its output has no meaning, but the work is
            // what gets timed.
            if (state.range(0) == 0)
                c.cipher->encrypt(c.cipherObject, f.rows.data(), static_cast<int64_t>(f.rows.size()), &out, &n);
            else
                c.cipher->decrypt(c.cipherObject, f.rows.data(), static_cast<int64_t>(f.rows.size()), back.data(), &n,
                                  &rest);
            benchmark::DoNotOptimize(out);
            benchmark::DoNotOptimize(back.data());
        }
    state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(f.rows.size()));
    HdfsCodecClose(&c);
}

/* A plain copy of the same rows: the floor of every row read. */
void BM_PlainCopy(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> back(f.rows.size());
    for (auto _ : state)
        for (int32_t b = 0; b < kBlocks; ++b) {
            memcpy(back.data(), f.rows.data(), f.rows.size());
            benchmark::DoNotOptimize(back.data());
        }
    state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(f.rows.size()));
}

// Each argument arrives as state.range(0) and is used both as the layout's flags and to open the
// codec, so the two agree.
BENCHMARK(BM_WriteBlocks)
    ->Arg(0)
    ->Arg(HDFS_FLAG_COMPRESSED)
    ->Arg(HDFS_FLAG_ENCRYPTED)
    ->Arg(HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBlocks)
    ->Arg(0)
    ->Arg(HDFS_FLAG_COMPRESSED)
    ->Arg(HDFS_FLAG_ENCRYPTED)
    ->Arg(HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CipherAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
