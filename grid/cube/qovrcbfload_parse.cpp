/*
** The block parsers of a cube file: a bounded reader over a slice image
** and each block kind parsed in place from it, with every count checked
** against the bytes left (an image is outside input: a short or damaged
** one gives a status, never a read past its end), and the loads of a kind
** that run them over every partition. The cube readers (qovrcbfload.cpp)
** set up the images the loads parse.
*/
#include <cmath>
#include <cstring>
#include <cwchar>

#include "grid/cube/qovrcbfload_internal.h"
#include "grid/cube/qovrcubefile.h"
#include "qovjnl.h"

using namespace qovrcbfload;

namespace {

// Rounds up to a multiple of 8: 0 stays 0, 5 gives 8, 8 stays 8 and 9 gives 16.
uint64_t up8(uint64_t n) { return (n + 7) / 8 * 8; }

/*
** A bounded little-endian reader over one image: every read checks the
** bytes left and marks the reader bad instead of reading past the end.
** Offsets are from the image's start; start is where the block begins.
*/
struct Rd {
    // The image's first byte, borrowed from the mapper. Parsed records keep pointers derived from
    // it, so the mapping must outlive them.
    const uint8_t* p;
    uint64_t len;
    // The next byte to read; it does not move when a read fails.
    uint64_t at;
    // Alignment and record lengths are measured from here and not from the image's start.
    uint64_t start;
    // Once true it stays true and later reads give null or 0, so a parser may read on and test it
    // just before it follows a pointer or trusts a count.
    bool bad;
    const wchar_t* why; /* what is wrong when the bytes are there but cannot be so; null: too short */
};

/* The bytes are there but cannot be what they say: the reader is bad for the reason given. */
void cannotBe(Rd& r, const wchar_t* why) {
    // The first failure wins: a later reason does not replace it, and a reader that is already too
    // short keeps its null reason.
    if (r.bad) return;
    r.bad = true;
    r.why = why;
}

/* True when each of the n bytes at map is 0 or 1 (a flag per position). */
bool flagsOnly(const uint8_t* map, uint64_t n) {
    // A null map passes: it belongs to zero positions or to a read that already marked the reader
    // bad.
    for (uint64_t i = 0; map != nullptr && i < n; ++i)
        if (map[i] > 1) return false;
    return true;
}

bool need(Rd& r, uint64_t n) {
    // Comparing n with the bytes left avoids the wrap that at + n could have. With len 100 and at
    // 96, asking for 8 fails because 4 are left; the at > len test keeps the subtraction from
    // going below zero.
    if (r.bad || r.at > r.len || n > r.len - r.at) {
        r.bad = true;
        return false;
    }
    return true;
}
/* The next n bytes (null for n = 0 or when they are not there). */
const uint8_t* take(Rd& r, uint64_t n) {
    // Null has two meanings, nothing asked for and nothing there, so callers tell them apart by
    // r.bad.
    if (!need(r, n)) return nullptr;
    const uint8_t* q = n > 0 ? r.p + r.at : nullptr;
    r.at += n;
    return q;
}
/* count elements of size bytes: a negative count or an overflowing size marks the reader bad. */
const uint8_t* takeN(Rd& r, int64_t count, uint64_t size) {
    uint64_t n = 0;
    // The product is checked because a damaged count times a large row size could wrap to a small
    // number and pass the bounds test.
    if (count < 0 || __builtin_mul_overflow(static_cast<uint64_t>(count), size, &n)) {
        r.bad = true;
        return nullptr;
    }
    return take(r, n);
}
void skip(Rd& r, uint64_t n) { take(r, n); }
int32_t i32(Rd& r) {
    int32_t v = 0;
    // memcpy is used because a field in the image need not lie on its natural boundary. A failed
    // read gives 0.
    if (const uint8_t* q = take(r, 4)) memcpy(&v, q, 4);
    return v;
}
/* A count: negative ones mark the reader bad. */
int32_t cnt(Rd& r) {
    const int32_t v = i32(r);
    // The caller gets 0 in that case, so loops and allocations sized by the count stay harmless
    // until it tests the reader.
    if (v < 0) r.bad = true;
    return v < 0 ? 0 : v;
}
uint64_t u64(Rd& r) {
    uint64_t v = 0;
    if (const uint8_t* q = take(r, 8)) memcpy(&v, q, 8);
    return v;
}
double f64(Rd& r) {
    double v = 0;
    if (const uint8_t* q = take(r, 8)) memcpy(&v, q, 8);
    return v;
}
// Pads to a boundary counted from the block's start: at offset 13 with a = 8 it skips 3 bytes, at
// offset 16 none. The outer remainder turns a full step of a into 0.
void padOffset(Rd& r, uint32_t a) { skip(r, (a - (r.at - r.start) % a) % a); }
// Pads by the size of the array just read, whatever its position: 10 bytes with a = 4 skip 2.
void padArray(Rd& r, uint64_t arrayBytes, uint32_t a) { skip(r, (a - arrayBytes % a) % a); }
int32_t i32At(const uint8_t* p, int64_t k) {
    int32_t v;
    // There is no bounds check here: the caller must have taken the table and found the reader
    // good. The 64-bit k keeps 4 * k from overflowing.
    memcpy(&v, p + 4 * k, 4);
    return v;
}
/* An 8-byte length field: the bytes after it, or marks the reader bad when they cannot be in the image. */
uint64_t lengthField(Rd& r) {
    // The length is stored as a floating-point number.
    const double d = f64(r);
    // Writing !(d >= 0) also rejects a NaN, which a plain d < 0 would let through. The limit is
    // what remains after the field itself.
    if (r.bad || !(d >= 0) || d > static_cast<double>(r.len - r.at)) {
        r.bad = true;
        return 0;
    }
    // The conversion comes after the range test because converting a double outside the target's
    // range is undefined. A fraction is dropped.
    return static_cast<uint64_t>(d);
}

/* The end of a record that opened with a length field: a parse that ran past the length marks the reader bad; the
** reader moves to the record's end. Returns rec. */
void* endRecord(Rd& r, uint64_t length, void* rec) {
    // The 8 is the length field itself: with length 100 the record ends 108 bytes after start.
    if (r.at - r.start > length + 8) r.bad = true;
    // Bytes the parser did not read are passed over here, so the next kind of the slice starts at
    // the right place whatever this one left unread.
    r.at = r.start + length + 8;
    return rec;
}

/* The kinds that come before kind in its slice. */
int32_t earlierKinds(int32_t kind, const int32_t** list) {
    for (const CubeSliceRow& s : CBF_SLICES)
        for (int32_t i = 0; i < s.blockCount; ++i)
            if (s.blocks[i] == kind) {
                *list = s.blocks;
                // The index of kind in its slice's row is also the number of kinds before it; the
                // caller walks list[0] to list[i - 1].
                return i;
            }
    *list = nullptr;
    return 0;
}

/* ------------------------------------------------------------ Parsers */

typedef void* (*ParseFn)(CubeFileContext* c, Rd& r, int32_t partition);

// There are two layouts after the shared head: per-thread value tables for a cube without base
// cells, and cell records with sub-values for one with them. The context's T, version, baseCells,
// V and W must be set before the call, because the image is cut up by them.
void* parsePrices(CubeFileContext* c, Rd& r, int32_t partition) {
    auto* x = zarray<CbfPricesRec>(c, 1);
    if (x == nullptr) return nullptr;
    const int32_t T = c->T, v = c->version;
    x->N = cnt(r);
    const int32_t again = i32(r);
    // The flags take one byte per position, padded to a multiple of 8: 10 positions occupy 16
    // bytes.
    const uint64_t N = static_cast<uint64_t>(x->N), c8 = up8(N);
    x->map = take(r, c8);
    // The two counts are compared just in the layout without base cells; with them the second
    // number is read and left unused.
    if (c->baseCells == 0 && !r.bad && again != x->N) cannotBe(r, L"its two counts of positions differ");
    if (c->baseCells == 0 && !r.bad && !flagsOnly(x->map, N))
        cannotBe(r, L"a position's base-case flag is neither 0 nor 1");
    x->entries = zarray<CbfRowOffsetSize>(c, static_cast<uint64_t>(T));
    if (x->entries == nullptr) return nullptr;
    if (c->baseCells == 0) {
        if (N > 0) x->second = take(r, c8);
        if (!r.bad && !flagsOnly(x->second, N)) cannotBe(r, L"a position's mitigant flag is neither 0 nor 1");
        // The per-thread tables start here and follow one another without gaps.
        x->values = r.bad ? nullptr : r.p + r.at;
        x->threadValues = zarray<const uint8_t*>(c, static_cast<uint64_t>(T));
        if (x->threadValues == nullptr) return nullptr;
        uint64_t before = 0;
        const int32_t rows = c->priceCountRows > 1 ? c->priceCountRows : 1;
        // Each row holds T counts for one partition, and partitions past the last row share it.
        // With T = 4 and 2 rows, partition 3 uses row 1, which starts at element 4.
        const int32_t* counts = c->priceCounts != nullptr
                                    ? c->priceCounts + static_cast<int64_t>(partition < rows ? partition : rows - 1) * T
                                    : nullptr;
        // Without counts from the caller no thread table is taken and the entries stay zero.
        for (int32_t i = 0; counts != nullptr && i < T; ++i) {
            const uint64_t L = static_cast<uint64_t>(counts[i] > 0 ? counts[i] : 0);
            // The offset counts 8-byte values, not bytes. With N = 10 and thread counts 3 and 2,
            // the offsets are 0 and 30 and the tables take 240 and 160 bytes.
            x->entries[i].offset = N * before;
            x->entries[i].length = static_cast<int32_t>(L);
            x->entries[i].first = L > 0 ? x->N : 0;
            x->threadValues[i] = takeN(r, static_cast<int64_t>(N), 8 * L);
            before += L;
        }
        if (c->stateGenMethod == 10 && v >= 66 && v <= 70) {
            // This is read as a plain number: zero or less means that no deltas follow and is not
            // damage.
            x->deltaCount = i32(r);
            if (x->deltaCount > 0) {
                skip(r, 4);
                x->deltas = takeN(r, x->deltaCount, 8);
            }
        }
        return x;
    }
    x->K = cnt(r);
    i32(r);
    for (int32_t i = 0; i < T; ++i) {
        // From version 66 offset and length take 8 bytes each, before that 4 bytes each, so the
        // wrong branch would shift everything that follows.
        if (v >= 66) {
            x->entries[i].offset = u64(r);
            x->entries[i].length = static_cast<int32_t>(u64(r));
        } else {
            // Going through uint32_t keeps an old offset with its top bit set positive: 0x80000000
            // stays 2147483648 instead of being sign-extended.
            x->entries[i].offset = static_cast<uint64_t>(static_cast<uint32_t>(i32(r)));
            x->entries[i].length = i32(r);
        }
    }
    const int64_t n = x->N;
    // The next five tables each have one row per cell, and their order is the file's order. The
    // row sizes come from the V given for the load and the K just read.
    x->cellValues = takeN(r, n, 8 * c->V);
    x->keys = takeN(r, n, 4 * static_cast<uint64_t>(x->K));
    x->records = takeN(r, n, 24);
    x->subCounts = takeN(r, n, 4);
    x->extras = takeN(r, n, 4);
    // Versions before 66 end here. The return on a bad reader also protects the loop below, which
    // reads subCounts without a check.
    if (v < 66 || r.bad) return x;
    const int32_t X = i32(r);
    c->X = X;
    // The value -1 says that no sub-value tables follow, so H stays 0.
    if (X == -1) return x;
    padOffset(r, 8);
    int64_t H = 0;
    for (int64_t k = 0; k < n && !r.bad; ++k) {
        const int32_t s = i32At(x->subCounts, k);
        // H is the sum of the sub-counts, 2, 0 and 3 giving 5, and sizes the tables below. A
        // negative count or an overflowing sum marks the reader bad and ends the loop.
        if (s < 0 || __builtin_add_overflow(H, s, &H)) r.bad = true;
    }
    x->H = H;
    x->subValues = takeN(r, H, 8 * c->W);
    x->subFirst = takeN(r, H, 4);
    // The second table of sub-keys exists from version 70 on.
    if (v >= 70) x->subSecond = takeN(r, H, 4);
    return x;
}

void* parseLevelKeys(CubeFileContext* c, Rd& r, int32_t) {
    auto* x = zarray<CbfLevelKeysRec>(c, 1);
    if (x == nullptr) return nullptr;
    // levelK sets the row width and is not stored in the block, so the caller's number has to be
    // the writer's.
    const uint64_t K = static_cast<uint64_t>(c->levelK);
    x->R1 = cnt(r);
    // qovrcbfLevelsKeptRows reads this second count straight from byte 4 of the image, so the
    // order of the two counts matters there too.
    x->R2 = cnt(r);
    x->first = takeN(r, x->R1, 4 * K);
    x->second = takeN(r, x->R2, 4 * K);
    // The padding counts as consumed, and so belongs to the offset at which the slice's next kind
    // is looked for.
    padOffset(r, 8);
    x->flag1 = x->flag2 = 1;
    return x;
}

/*
** True when every level number of the partition's LEVEL_KEYS rows is a
** value of its class variable or -1 (none): variable j's column of R rows
** takes numbers from -1 to counts[j] - 1. Else the reader is bad for a
** reason that names the first number that is not.
*/
bool levelsInRange(CubeFileContext* c, Rd& r, int32_t partition, const int32_t* counts, int32_t K) {
    const DataBlockDesc* d = c->blocks[DBLK_LEVEL_KEYS];
    // The level keys of the same partition must be parsed already; when there is no such record
    // nothing is checked and the answer is true.
    const auto* x = d != nullptr && d->parsed != nullptr && partition < d->partitions
                        ? static_cast<const CbfLevelKeysRec*>(d->parsed[partition])
                        : nullptr;
    if (x == nullptr) return true;
    const uint8_t* tables[2] = {x->first, x->second};
    const int32_t rows[2] = {x->R1, x->R2};
    for (int32_t t = 0; t < 2; ++t) {
        for (int64_t j = 0; tables[t] != nullptr && j < K; ++j)
            for (int64_t i = 0; i < rows[t]; ++i) {
                // The tables are stored column by column: with 3 rows, variable 1 in row 2 is
                // element 1 * 3 + 2 = 5.
                const int32_t level = i32At(tables[t], j * rows[t] + i);
                // With counts[j] = 4 the numbers -1 to 3 pass and 4 is refused.
                if (level >= -1 && level < counts[j]) continue;
                /* the reason names the row, the variable and the number, in the context's pool */
                auto* why = zarray<wchar_t>(c, 160);
                // The reader keeps just the pointer, and the load prints it after this function
                // has returned, so the text cannot live on the stack.
                if (why != nullptr)
                    std::swprintf(why, 160,
                                  L"row %lld of its %ls rows gives class variable %lld the level number %d, "
                                  L"outside its %d values",
                                  static_cast<long long>(i + 1), t == 0 ? L"price" : L"position",
                                  static_cast<long long>(j + 1), level, counts[j]);
                // When the text cannot be had a fixed reason is used, so the damage is still
                // reported as such.
                cannotBe(r, why != nullptr ? why : L"a level number is not one of its class variable's values");
                return false;
            }
    }
    return true;
}

void* parseCcRezu(CubeFileContext* c, Rd& r, int32_t partition) {
    auto* x = zarray<CbfCcRezuRec>(c, 1);
    if (x == nullptr) return nullptr;
    const uint64_t length = lengthField(r);
    // The number of variables comes from the context and not from the block; valueWidths must have
    // as many entries.
    const int32_t K = c->levelK;
    x->K = K;
    x->counts = zarray<int32_t>(c, static_cast<uint64_t>(K));
    x->values = zarray<const uint8_t*>(c, static_cast<uint64_t>(K));
    x->sysKeys = zarray<int32_t*>(c, static_cast<uint64_t>(K));
    if (x->counts == nullptr || x->values == nullptr || x->sysKeys == nullptr) return nullptr;
    for (int32_t j = 0; j < K && !r.bad; ++j) {
        const int32_t n = cnt(r);
        i32(r);
        // A negative width counts as 0, so no value bytes are taken for that variable.
        const uint64_t w = static_cast<uint64_t>(c->valueWidths[j] > 0 ? c->valueWidths[j] : 0);
        x->counts[j] = n;
        x->values[j] = takeN(r, n, w);
        // The values are padded by their own size: 3 values of 5 bytes are 15 bytes and skip 1.
        padArray(r, static_cast<uint64_t>(n) * w, 8);
        // Leaving before the allocation means that, where the width is positive, the values a
        // count promises were found in the image before memory is asked for them.
        if (r.bad) break;
        x->sysKeys[j] = zarray<int32_t>(c, static_cast<uint64_t>(n));
        if (x->sysKeys[j] == nullptr) return nullptr;
        // -1 stands for no system key yet; qovrcbCcMapIterSetSysLevKey fills the keys in later.
        for (int32_t k = 0; k < n; ++k) x->sysKeys[j][k] = -1;
    }
    // The check needs the value counts of all variables, so it has to wait until the loop is
    // through.
    if (!r.bad) levelsInRange(c, r, partition, x->counts, K);
    return endRecord(r, length, x);
}

/* The offset of the counterparty id column among old 56-byte column descriptions (name first, then the offset). */
bool counterpartyColumn(const uint8_t* cols, int32_t n, uint64_t* offset) {
    for (int32_t k = 0; k < n; ++k) {
        // A description is a 32-byte name padded with blanks or zeros, a 4-byte offset at byte 32,
        // and further bytes that are not read here.
        const uint8_t* d = cols + 56 * static_cast<uint64_t>(k);
        char name[33] = {};
        memcpy(name, d, 32);
        int32_t len = 32;
        while (len > 0 && (name[len - 1] == ' ' || name[len - 1] == 0)) --len;
        int32_t from = 0;
        while (from < len && name[from] == ' ') ++from;
        // Compares the trimmed name without regard to case; want must be in capitals because just
        // the file's letters are raised. Equal lengths are required, so a longer name that starts
        // with want does not match.
        auto same = [&](const char* want) {
            const int32_t wl = static_cast<int32_t>(strlen(want));
            if (len - from != wl) return false;
            for (int32_t i = 0; i < wl; ++i) {
                char ch = name[from + i];
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
                if (ch != want[i]) return false;
            }
            return true;
        };
        if (same("COUNTERPARTYID") || same("CPTYID")) {
            int32_t at = 0;
            memcpy(&at, d + 32, 4);
            *offset = static_cast<uint64_t>(at > 0 ? at : 0);
            return true;
        }
    }
    // offset is left untouched when no column matches, so the caller's default stands.
    return false;
}

void* parseCptys(CubeFileContext* c, Rd& r, int32_t) {
    auto* x = zarray<CbfCptysRec>(c, 1);
    if (x == nullptr) return nullptr;
    const int32_t T = c->T, v = c->version;
    const uint64_t length = lengthField(r);
    x->J = cnt(r);
    x->E = cnt(r);
    // The value given by the caller is the default; for versions below 47 a matching column
    // description replaces it.
    x->counterpartyValue = c->counterpartyValue;
    x->sections = zarray<const uint8_t*>(c, static_cast<uint64_t>(T));
    x->sectionUnits = zarray<uint64_t>(c, static_cast<uint64_t>(T));
    if (x->sections == nullptr || x->sectionUnits == nullptr) return nullptr;
    // Without counterparties nothing more is parsed, and endRecord moves to the end of the record.
    if (x->J > 0) {
        x->Z = cnt(r);
        skip(r, 4);
        const uint64_t rowBytes = static_cast<uint64_t>(x->J) * static_cast<uint64_t>(x->Z);
        x->rows = takeN(r, x->J, static_cast<uint64_t>(x->Z));
        if (v < 47) {
            // Old files pad the rows to 4 bytes and follow them with column descriptions; newer
            // ones pad to 8 and have none.
            padArray(r, rowBytes, 4);
            // Both lists are searched in turn, so a match in the second replaces the offset found
            // in the first.
            for (int32_t l = 0; l < 2 && !r.bad; ++l) {
                x->oldColumns[l] = cnt(r);
                skip(r, 4);
                x->oldColumnData[l] = takeN(r, x->oldColumns[l], 56);
                if (x->oldColumnData[l] != nullptr)
                    counterpartyColumn(x->oldColumnData[l], x->oldColumns[l], &x->counterpartyValue);
            }
        } else {
            padArray(r, rowBytes, 8);
        }
        x->S = f64(r);
        // Below 9.0e15 a double still holds each whole number exactly. Zero means no sections,
        // while a negative, huge or NaN size fails this test and marks the reader bad.
        const bool sized = x->S > 0 && x->S < 9.0e15;
        if (x->S != 0 && !sized) r.bad = true;
        if (sized && c->sampleCounts != nullptr) {
            const uint64_t S = static_cast<uint64_t>(x->S);
            // Before version 51 each unit carries the counterparty value and 16 more bytes,
            // rounded up to 8: a value of 8 with S = 100 gives 124, so 128. Later files store just
            // the S bytes.
            const uint64_t unit = v < 51 ? up8(x->counterpartyValue + 16 + S) : S;
            if (v < 51) x->oldPerThread = zarray<int32_t>(c, static_cast<uint64_t>(T));
            for (int32_t i = 0; i < T && !r.bad; ++i) {
                const int64_t P = c->sampleCounts[i] > 0 ? c->sampleCounts[i] : 0;
                // Each thread has one unit more than its m * P samples: m = 2 and P = 500 make
                // 1001 units for each of the E entries.
                const int64_t units = static_cast<int64_t>(c->m) * P + 1;
                uint64_t bytes = 0;
                // The size is a product of three numbers, two of them from the image, so each
                // multiplication is checked for overflow.
                if (__builtin_mul_overflow(static_cast<uint64_t>(x->E), static_cast<uint64_t>(units), &bytes) ||
                    __builtin_mul_overflow(bytes, unit, &bytes)) {
                    r.bad = true;
                    break;
                }
                x->sections[i] = take(r, bytes);
                // This is the section's size in 8-byte words, not in the units computed above.
                x->sectionUnits[i] = bytes / 8;
                if (x->oldPerThread != nullptr) x->oldPerThread[i] = static_cast<int32_t>(units);
            }
        }
    }
    return endRecord(r, length, x);
}

void* parsePositions(CubeFileContext* c, Rd& r, int32_t) {
    auto* x = zarray<CbfPositionsRec>(c, 1);
    if (x == nullptr) return nullptr;
    const int32_t T = c->T, v = c->version;
    x->A = i32(r);
    x->Z = cnt(r);
    x->R = cnt(r);
    skip(r, 4);
    x->rows = takeN(r, x->R, static_cast<uint64_t>(x->Z));
    // From version 39 a byte map follows the rows; older files have the currency tables in that
    // place.
    if (v >= 39) {
        x->L = cnt(r);
        i32(r);
        if (x->L > 0) x->map = take(r, up8(static_cast<uint64_t>(x->L)));
    } else {
        x->currencyCount = cnt(r);
        skip(r, 4);
        x->currencyCodes = takeN(r, x->currencyCount, 3);
        // The 3-byte codes are padded to 8 so that the values line up: 3 currencies take 9 bytes
        // and skip 7.
        padArray(r, 3ull * static_cast<uint64_t>(x->currencyCount), 8);
        x->currencyValues = takeN(r, x->currencyCount, 8);
    }
    x->counts = zarray<int32_t>(c, static_cast<uint64_t>(T));
    x->firsts = zarray<int32_t>(c, static_cast<uint64_t>(T));
    if (x->counts == nullptr || x->firsts == nullptr) return nullptr;
    // From version 50 the file says which rows belong to each thread; for older files the split is
    // worked out below.
    if (v >= 50) {
        const uint8_t* counts = takeN(r, T, 4);
        const uint8_t* firsts = takeN(r, T, 4);
        // A failed read leaves the tables null, and i32At would follow them unchecked.
        if (r.bad) return x;
        for (int32_t t = 0; t < T; ++t) {
            x->counts[t] = i32At(counts, t);
            x->firsts[t] = i32At(firsts, t);
            // Each thread's range must lie within the R rows. The count is compared with R - first
            // so that no sum can overflow: with R = 10 and first = 7, a count of 4 is refused
            // because 3 rows are left.
            if (x->counts[t] < 0 || x->firsts[t] < 0 || x->firsts[t] > x->R || x->counts[t] > x->R - x->firsts[t])
                r.bad = true;
        }
    } else {
        int32_t first = 0;
        for (int32_t t = 0; t < T; ++t) {
            // The rows are dealt out evenly and the first R % T threads get one more: 10 rows over
            // 4 threads give 3, 3, 2 and 2, starting at 0, 3, 6 and 8.
            x->counts[t] = x->R / T + (t < x->R % T ? 1 : 0);
            x->firsts[t] = first;
            first += x->counts[t];
        }
    }
    return x;
}

void* parseStates(CubeFileContext* c, Rd& r, int32_t) {
    auto* x = zarray<CbfStatesRec>(c, 1);
    if (x == nullptr) return nullptr;
    // The head takes 16 bytes: S, a number that is not used and 8 skipped bytes.
    // qovrcbfCheckStatesImage counts on the same layout.
    x->S = cnt(r);
    i32(r);
    skip(r, 8);
    const uint64_t S = static_cast<uint64_t>(x->S);
    // The base state comes first as one row of S doubles.
    x->base = takeN(r, 1, 8 * S);
    x->threads = zarray<const uint8_t*>(c, static_cast<uint64_t>(c->T));
    if (x->threads == nullptr) return nullptr;
    for (int32_t i = 0; c->sampleCounts != nullptr && i < c->T && !r.bad; ++i) {
        // Each thread holds m rows per sample: m = 2 and 500 samples make 1000 rows of S doubles.
        // Without sampleCounts just the base state is taken.
        const int64_t n = static_cast<int64_t>(c->m) * (c->sampleCounts[i] > 0 ? c->sampleCounts[i] : 0);
        x->threads[i] = takeN(r, n, 8 * S);
    }
    return x;
}

void* parseScenCf(CubeFileContext* c, Rd& r, int32_t) {
    auto* x = zarray<CbfScenCfRec>(c, 1);
    if (x == nullptr) return nullptr;
    const int32_t v = c->version;
    const uint64_t length = lengthField(r);
    padOffset(r, 4);
    x->O = cnt(r);
    // An object takes more than one byte, so a count above the record's length cannot be true. The
    // test comes before the allocation so that a damaged count does not ask for a huge array.
    if (x->O > 0 && static_cast<uint64_t>(x->O) > length) r.bad = true;
    if (r.bad) return x;
    x->objects = zarray<CbfScenCfObjRec>(c, static_cast<uint64_t>(x->O));
    if (x->objects == nullptr) return nullptr;
    // Texts and entries of odd length can leave the reader off a 4-byte boundary, so each number
    // is aligned before it is read.
    auto a32 = [&r]() {
        padOffset(r, 4);
        return i32(r);
    };
    auto c32 = [&r, &a32]() {
        const int32_t n = a32();
        if (n < 0) r.bad = true;
        return n < 0 ? 0 : n;
    };
    for (int32_t o = 0; o < x->O && !r.bad; ++o) {
        CbfScenCfObjRec& b = x->objects[o];
        if (const uint8_t* nm = take(r, 32)) memcpy(b.name, nm, 32);
        padOffset(r, 8);
        skip(r, 8);
        b.P = c32();
        b.G = v >= 110 ? a32() : 0;
        b.third = v >= 66 ? a32() : 1;
        b.Y = c32();
        b.F = c32();
        // Before version 66 there is one key per position: the number just read is dropped and so
        // is the one after it.
        if (v < 66) {
            b.F = 1;
            a32();
        }
        // The element size of the position values depends on G: 16 bytes for 0 and 1, otherwise 8.
        b.valueBytes = b.G == 0 || b.G == 1 ? 16 : 8;
        if (v >= 73) {
            b.textCount = c32();
            if (static_cast<uint64_t>(b.textCount) > length) r.bad = true;
            b.texts = r.bad ? nullptr : zarray<const char*>(c, static_cast<uint64_t>(b.textCount));
            for (int32_t s = 0; b.texts != nullptr && s < b.textCount && !r.bad; ++s) {
                const int32_t len = c32();
                const uint8_t* t = take(r, static_cast<uint64_t>(len));
                // The stored length includes the terminating zero, so 0 is not valid and the last
                // byte must be 0. That lets the text be used in place as a C string. r.bad is
                // tested first because t is null then.
                if (r.bad || len == 0 || t[len - 1] != 0) {
                    r.bad = true;
                    break;
                }
                b.texts[s] = reinterpret_cast<const char*>(t);
            }
        }
        // Before version 69 the flag stays 0 from the zeroed record, and the whole optional part
        // below is passed over.
        if (v >= 69) b.flag = a32();
        if (b.flag != 0) {
            b.k = a32();
            if (b.k != 0) {
                b.n = c32();
                // k chooses the element size, 1 for 4 bytes and 2 for 8; with another non-zero k
                // the count is read but no array is taken.
                if (b.n > 0 && b.k == 1) {
                    padOffset(r, 4);
                    b.array = takeN(r, b.n, 4);
                } else if (b.n > 0 && b.k == 2) {
                    padOffset(r, 8);
                    b.array = takeN(r, b.n, 8);
                }
            }
            b.e = c32();
            b.z = c32();
            if (static_cast<uint64_t>(b.e) > length) r.bad = true;
            if (!r.bad && b.e > 0) {
                b.entries = zarray<const uint8_t*>(c, static_cast<uint64_t>(b.e));
                b.entryCounts = zarray<int32_t>(c, static_cast<uint64_t>(b.e));
                if (b.entries == nullptr || b.entryCounts == nullptr) return nullptr;
            }
            // Each entry is z raw bytes followed by its own count, aligned to 4 again.
            for (int32_t e = 0; e < b.e && !r.bad; ++e) {
                b.entries[e] = take(r, static_cast<uint64_t>(b.z));
                b.entryCounts[e] = a32();
            }
        }
        // An object without positions has nothing more in the file, not even the trailing bytes.
        if (b.P > 0 && !r.bad) {
            padOffset(r, 8);
            if (static_cast<uint64_t>(b.P) > length) r.bad = true;
            b.positions = r.bad ? nullptr : zarray<CbfScenCfPosRec>(c, static_cast<uint64_t>(b.P));
            if (!r.bad && b.positions == nullptr) return nullptr;
            for (int32_t q = 0; q < b.P && !r.bad; ++q) {
                CbfScenCfPosRec& pr = b.positions[q];
                pr.c = c32();
                pr.F = b.F;
                if (v >= 66) {
                    // Two runs of F keys each come before the integers; older files have neither,
                    // so keys and keys2 stay null.
                    pr.keys = takeN(r, b.F, 4);
                    pr.keys2 = takeN(r, b.F, 4);
                }
                pr.ints = takeN(r, pr.c, 4);
                padOffset(r, 8);
                pr.values = takeN(r, pr.c, static_cast<uint64_t>(b.valueBytes));
            }
            // Up to version 88 there is one more number per position, 8 bytes wide from version 66
            // and 4 before. It is not kept, but it must be read over so that the trailing bytes
            // are found.
            if (v >= 66 && v <= 88) {
                padOffset(r, 8);
                takeN(r, b.P, 8);
            } else if (v < 66) {
                padOffset(r, 4);
                takeN(r, b.P, 4);
            }
            b.trailing = takeN(r, b.P, static_cast<uint64_t>(b.Y));
        }
    }
    padOffset(r, 8);
    return endRecord(r, length, x);
}

void* parseMitigation(CubeFileContext* c, Rd& r, int32_t) {
    auto* x = zarray<CbfMitigationRec>(c, 1);
    if (x == nullptr) return nullptr;
    const int32_t v = c->version;
    const uint64_t length = lengthField(r);
    x->A = i32(r);
    const int32_t second = i32(r);
    // In these versions the second number is the row count; in the others the first serves for
    // both. Version 80 takes M from second, version 88 takes it from A.
    const bool stored = (v >= 75 && v <= 87) || (v >= 90 && v <= 109) || v >= 113;
    x->M = stored ? second : x->A;
    if (x->M < 0) r.bad = true;
    if (x->M > 0 && !r.bad) {
        x->Z = cnt(r);
        skip(r, 4);
        // Padding depends on the size of the array read last, so last follows whichever array that
        // was.
        uint64_t last = static_cast<uint64_t>(x->M) * static_cast<uint64_t>(x->Z);
        x->rows = takeN(r, x->M, static_cast<uint64_t>(x->Z));
        // Whether the per-row numbers are present is known from the context and not from the
        // block, so the flag must be set before the load.
        if (c->mitigationPerRow != 0) {
            padArray(r, last, 4);
            x->perRow = takeN(r, x->M, 4);
            last = 4ull * static_cast<uint64_t>(x->M);
        }
        if (v >= 47) {
            padArray(r, last, 8);
            x->trailingCount = cnt(r);
            x->trailing = takeN(r, x->trailingCount, 4);
        } else {
            padArray(r, last, 4);
            x->oldColumns = cnt(r);
            skip(r, 4);
            x->oldColumnData = takeN(r, x->oldColumns, 56);
        }
    }
    return endRecord(r, length, x);
}

/* Q(i) of a thread: the POSITIONS block of this partition when loaded, else P(i). */
int32_t rowsOfThread(const CubeFileContext* c, int32_t partition, int32_t i) {
    // The positions block wins once it is loaded, so loading it before the results can change the
    // row count used to cut up the scenario values.
    const DataBlockDesc* d = c->blocks[DBLK_POSITIONS];
    if (d != nullptr && d->loaded != 0 && d->parsed != nullptr && partition < d->partitions &&
        d->parsed[partition] != nullptr)
        return static_cast<const CbfPositionsRec*>(d->parsed[partition])->counts[i];
    return c->positionCounts != nullptr ? c->positionCounts[i] : 0;
}

void* parseResults(CubeFileContext* c, Rd& r, int32_t partition) {
    auto* x = zarray<CbfResultsRec>(c, 1);
    if (x == nullptr) return nullptr;
    const int32_t T = c->T, v = c->version;
    const bool base = c->baseCells != 0;
    // Value counts are 8 bytes wide in version 67 and from 74 on, and 4 bytes in versions up to 66
    // and from 68 to 73.
    const bool wide = !(v < 67 || (v >= 68 && v <= 73));
    x->NR = cnt(r);
    x->V = cnt(r);
    const uint64_t Vd = static_cast<uint64_t>(x->V);
    auto a32 = [&r]() {
        padOffset(r, 4);
        return i32(r);
    };
    // The alignment follows the width of the count, so a wrong choice of wide would move the reads
    // after it as well.
    auto count64 = [&r, wide]() -> uint64_t {
        if (wide) {
            padOffset(r, 8);
            return u64(r);
        }
        padOffset(r, 4);
        const int32_t n = i32(r);
        if (n < 0) r.bad = true;
        return n < 0 ? 0 : static_cast<uint64_t>(n);
    };
    // A result takes more than one byte, so a larger count than the image's length is damage.
    if (static_cast<uint64_t>(x->NR) > r.len) r.bad = true;
    // The scenario arrays have room for resultCount results of T threads each; this block fills
    // the part that belongs to resultIndex.
    const uint64_t slots = static_cast<uint64_t>(c->resultCount) * static_cast<uint64_t>(T);
    // tail points at the link to fill next, so results are appended in file order and the first
    // needs no special case.
    CbfResultRec** tail = &x->first;
    for (int32_t k = 0; k < x->NR && !r.bad; ++k) {
        auto* res = zarray<CbfResultRec>(c, 1);
        if (res == nullptr) return nullptr;
        *tail = res;
        tail = &res->next;
        if (const uint8_t* nm = take(r, 32)) memcpy(res->name, nm, 32);
        res->H = a32();
        if (res->H < 0) r.bad = true;
        if (v >= 50) res->flag = a32();
        if (base) {
            res->B = a32();
            if (res->B > 0) {
                padOffset(r, 8);
                res->D = u64(r);
                // A count too large for the product becomes INT64_MAX, whose size in bytes
                // overflows in takeN and marks the reader bad. The same is done for the thread
                // counts below.
                res->dValues = takeN(r, static_cast<int64_t>(res->D > INT64_MAX / 8 ? INT64_MAX : res->D), 8);
                padOffset(r, 4);
                res->cellFirst = takeN(r, res->B, 4);
                res->cellSecond = takeN(r, res->B, 4);
                res->cellRecords = takeN(r, res->B, 24);
            }
        }
        // One byte per position is taken by the context's N, which must therefore be set before
        // the load.
        if (v >= 47) res->positionMap = takeN(r, c->N, 1);
        res->threadD = zarray<uint64_t>(c, static_cast<uint64_t>(T));
        res->threadDValues = zarray<const uint8_t*>(c, static_cast<uint64_t>(T));
        res->threadFirst = zarray<const uint8_t*>(c, static_cast<uint64_t>(T));
        res->threadSecond = zarray<const uint8_t*>(c, static_cast<uint64_t>(T));
        res->threadFirstBytes = zarray<const uint8_t*>(c, static_cast<uint64_t>(T));
        res->threadSecondBytes = zarray<const uint8_t*>(c, static_cast<uint64_t>(T));
        if (res->threadD == nullptr || res->threadDValues == nullptr || res->threadFirst == nullptr ||
            res->threadSecond == nullptr || res->threadFirstBytes == nullptr || res->threadSecondBytes == nullptr)
            return nullptr;
        for (int32_t i = 0; !base && i < T && !r.bad; ++i) {
            const int32_t P = c->positionCounts != nullptr ? c->positionCounts[i] : 0;
            // A thread without positions has nothing in the file, not even a count, so reading one
            // would shift the rest.
            if (P <= 0) continue;
            res->threadD[i] = count64();
            res->threadDValues[i] =
                takeN(r, static_cast<int64_t>(res->threadD[i] > INT64_MAX / 8 ? INT64_MAX : res->threadD[i]), 8);
            res->threadFirst[i] = takeN(r, P, 8);
            res->threadSecond[i] = takeN(r, P, 8);
            res->threadFirstBytes[i] = takeN(r, P, 1);
            if (v >= 68) res->threadSecondBytes[i] = takeN(r, P, 1);
        }
        CbfScenarioRec** stail = &res->scenarios;
        for (int32_t h = 0; h < res->H && !r.bad; ++h) {
            auto* s = zarray<CbfScenarioRec>(c, 1);
            if (s == nullptr) return nullptr;
            *stail = s;
            stail = &s->next;
            if (const uint8_t* nm = take(r, 32)) memcpy(s->name, nm, 32);
            if (v >= 50) {
                if (const uint8_t* nm = take(r, 32)) memcpy(s->second, nm, 32);
            }
            if (v >= 111) s->before = a32();
            s->G = a32();
            if (s->G < 0) r.bad = true;
            s->horizons = takeN(r, s->G, 4);
            padOffset(r, 8);
            // One row of V doubles per horizon, after the G horizon numbers.
            s->values = takeN(r, s->G, 8 * Vd);
            s->threadCounts = zarray<uint64_t>(c, slots);
            s->threadValues = zarray<const uint8_t*>(c, slots);
            s->threadFlags = zarray<const uint8_t*>(c, slots);
            if (s->threadCounts == nullptr || s->threadValues == nullptr || s->threadFlags == nullptr) return nullptr;
            // With base cells the values form one part of B rows, or none when B is 0; otherwise
            // there is one part per thread.
            const int32_t parts = base ? (res->B > 0 ? 1 : 0) : T;
            for (int32_t i = 0; i < parts && !r.bad; ++i) {
                const int32_t P = base ? res->B : (c->positionCounts != nullptr ? c->positionCounts[i] : 0);
                if (P <= 0) continue;
                // P decides whether the thread has a part at all, while Q, the rows in this
                // partition, decides how its values are cut up.
                const int64_t Q = base ? res->B : rowsOfThread(c, partition, i);
                const uint64_t X = count64();
                // Both numbers divide the count below, so zero has to be refused first.
                if (Q <= 0 || s->G == 0) {
                    r.bad = true;
                    break;
                }
                // The width of a cell in bytes, found from the total count: X = 600 with Q = 50
                // and G = 4 gives 3 doubles, so 24. A row then takes 96 bytes and the part 4800,
                // which is 8 * 600.
                const uint64_t w = 8 * (X / (static_cast<uint64_t>(Q) * static_cast<uint64_t>(s->G)));
                // The threads of one result lie side by side: with T = 4, resultIndex 1 and thread
                // 2 give slot 6. resultIndex must be below resultCount to stay within the slots.
                const uint64_t at =
                    static_cast<uint64_t>(c->resultIndex) * static_cast<uint64_t>(T) + static_cast<uint64_t>(i);
                s->threadCounts[at] = X;
                uint64_t per = 0;
                if (__builtin_mul_overflow(w, static_cast<uint64_t>(s->G), &per)) r.bad = true;
                s->threadValues[at] = takeN(r, Q, per);
                // The flag bytes carry their own count and follow each thread's values just when
                // the result's flag is set.
                if (res->flag != 0) {
                    const int32_t n = a32();
                    const uint8_t* flags = takeN(r, n, 1);
                    s->threadFlags[at] = flags;
                }
            }
        }
    }
    return x;
}

void* parseParameters(CubeFileContext* c, Rd& r, int32_t) {
    auto* x = zarray<CbfParametersRec>(c, 1);
    if (x == nullptr) return nullptr;
    // The default is set before the empty-slice return below, so such a run still has a scalar of
    // 1.0.
    x->scalar = 1.0;
    if (r.at == r.len) return x; /* a run without its parameters writes the slice empty */
    if (c->version == 66 || c->version == 67) skip(r, 8);
    // Three arrays of doubles follow with the same shape: a count, a number that is not used, then
    // the values.
    int32_t* counts[3] = {&x->c1, &x->c2, &x->c3};
    const uint8_t** arrays[3] = {&x->matrix, &x->first, &x->second};
    for (int32_t k = 0; k < 3; ++k) {
        *counts[k] = cnt(r);
        i32(r);
        *arrays[k] = takeN(r, *counts[k], 8);
    }
    x->scalar = f64(r);
    return x;
}

void* parseSchema(CubeFileContext* c, Rd& r, int32_t) {
    auto* x = zarray<CbfSchemaRec>(c, 1);
    if (x == nullptr) return nullptr;
    if (const uint8_t* nm = take(r, 32)) memcpy(x->name, nm, 32);
    x->K = cnt(r);
    x->R = cnt(r);
    x->widths = takeN(r, x->K, 4);
    x->types = takeN(r, x->K, 4);
    // The loop below reads widths and types unchecked, so it must not start when either could not
    // be taken.
    if (r.bad) return x;
    x->names = zarray<const char*>(c, static_cast<uint64_t>(x->K));
    x->values = zarray<const uint8_t*>(c, static_cast<uint64_t>(x->K));
    if (x->names == nullptr || x->values == nullptr) return nullptr;
    for (int32_t k = 0; k < x->K && !r.bad; ++k) {
        x->names[k] = reinterpret_cast<const char*>(take(r, 33));
        // Columns of type 1 start on an 8-byte boundary counted from the block's start; the others
        // follow the name directly.
        if (i32At(x->types, k) == 1) skip(r, (8 - (r.at - r.start) % 8) % 8);
        const int32_t width = i32At(x->widths, k);
        if (width < 0) r.bad = true;
        // Values are stored column by column, R of them at the column's own width.
        x->values[k] = takeN(r, x->R, static_cast<uint64_t>(width < 0 ? 0 : width));
    }
    return x;
}

// The load indexes this table by kind, so its order must be that of the DBLK_ numbers; a kind
// added there needs its parser at the same place here.
constexpr ParseFn kParse[CBF_KIND_COUNT] = {
    parsePrices, parseLevelKeys,  parseCcRezu,  parseCptys,      parsePositions, parseStates,
    parseScenCf, parseMitigation, parseResults, parseParameters, parseSchema,
};

/* The slice a kind belongs to, or -1. */
int32_t sliceOf(int32_t kind) {
    for (int32_t s = 0; s < CBF_SLICE_COUNT; ++s)
        for (int32_t i = 0; i < CBF_SLICES[s].blockCount; ++i)
            if (CBF_SLICES[s].blocks[i] == kind) return s;
    return -1;
}

/* The error line of a block that its image cannot hold: the block, the slice's file when known, the partition. */
void journalShort(const CubeFileContext* c, int32_t kind, int32_t partition, uint64_t length, const wchar_t* why) {
    // Without a journal the damage is told by the load's status alone.
    if (c->journal == nullptr) return;
    const int32_t slice = sliceOf(kind);
    const char* file = slice >= 0 ? c->sliceNames[slice] : nullptr;
    // A known reason is printed in place of the byte count; the file name is added when
    // qovrcbfSetSliceName stored one for the slice.
    if (why != nullptr && file != nullptr) {
        qovlMessageToJnl(c->journal, QOV_LVL_ERROR,
                         L"The %.*hs block of the cube file %hs (partition %d) is damaged: %s.", 0,
                         DB_NAMES[kind].length, DB_NAMES[kind].name, file, partition, why);
        return;
    }
    if (why != nullptr) {
        qovlMessageToJnl(c->journal, QOV_LVL_ERROR, L"The %.*hs block of partition %d of the cube file is damaged: %s.",
                         0, DB_NAMES[kind].length, DB_NAMES[kind].name, partition, why);
        return;
    }
    if (file != nullptr) {
        qovlMessageToJnl(c->journal, QOV_LVL_ERROR,
                         L"The %.*hs block of the cube file %hs (partition %d, %lld bytes) is shorter than its counts "
                         L"or holds counts that cannot be.",
                         0, DB_NAMES[kind].length, DB_NAMES[kind].name, file, partition,
                         static_cast<long long>(length));
        return;
    }
    qovlMessageToJnl(c->journal, QOV_LVL_ERROR,
                     L"The %.*hs block of partition %d of the cube file (%lld bytes) is shorter than its counts or "
                     L"holds counts that cannot be.",
                     0, DB_NAMES[kind].length, DB_NAMES[kind].name, partition, static_cast<long long>(length));
}

}  // namespace

/* ============================================================ Loading */

QovStatus qovrcbfLoadDBlkType(CubeFileContext* c, int32_t kind) {
    // Loads one kind for all its partitions. Where a block starts is not stored but follows from
    // what the earlier kinds of the slice consumed, so a slice has to be loaded in its own order.
    if (c == nullptr || c->writeMode != 0) return TWVS4_DBLK_NOT_AVAIL;
    DataBlockDesc* d = nullptr;
    QovStatus st = lookUp(c, kind, &d);
    if (st != QOV_OK) return st;
    if (d->loaded != 0) return QOV_OK;
    // Several blocks are laid out per pricing thread and do not record the number of threads, so a
    // different T would cut the image in the wrong places. A writerT of 0 or less skips the test.
    if (c->writerT > 0 && c->writerT != c->T) {
        if (c->journal != nullptr) {
            qovlMessageToJnl(c->journal, QOV_LVL_ERROR,
                             L"The cube was written by a node of %d pricing threads; this node runs %d, so its %.*hs "
                             L"block cannot be read.",
                             0, c->writerT, c->T, DB_NAMES[kind].length, DB_NAMES[kind].name);
        }
        return TWVS4_DBLK_NOT_AVAIL;
    }
    if ((kind == DBLK_LEVEL_KEYS || kind == DBLK_CC_REZU) && c->levelK < 1) return TWVS4_DBLK_NOT_AVAIL;
    // The class-variable values have no width of their own in the file and cannot be cut up
    // without this array.
    if (kind == DBLK_CC_REZU && c->valueWidths == nullptr) return TWVS4_CBFL_MISS_CCV;
    const int32_t* order = nullptr;
    const int32_t before = earlierKinds(kind, &order);
    for (int32_t p = 0; p < d->partitions; ++p) {
        const CbfImage img = d->images[p];
        if (img.bytes == nullptr) return TWVS4_DBLK_NOT_AVAIL;
        uint64_t start = 0;
        for (int32_t e = 0; e < before; ++e) {
            const DataBlockDesc* prev = c->blocks[order[e]];
            if (prev == nullptr) return TWVS4_DBLK_NOT_AVAIL;
            if (prev->loaded == 0) return TWVS4_CBFL_NOT_LOADED;
            if (p >= prev->partitions) return TWVS4_DBLK_NOT_AVAIL;
            // The sizes of the earlier kinds add up to this one's start: 400 and 120 bytes
            // consumed put it at 520.
            start += prev->consumedPer[p];
        }
        /* a later block of a slice that ends before it is not held (a slice without mitigation rows ends after its
        ** class-variable map): absent, not damaged */
        if (before > 0 && start == img.length) return TWVS4_DBLK_NOT_AVAIL;
        // A start past the image's end makes the reader bad from the outset, so the parser reads
        // nothing.
        Rd r{img.bytes, img.length, start, start, start > img.length, nullptr};
        void* rec = kParse[kind](c, r, p);
        // Null from a good reader means that memory ran out; with a bad reader the damage is
        // reported instead.
        if (rec == nullptr && !r.bad) return TWVS4_CBFL_NO_MEM;
        // The second test covers endRecord, which moves the reader without a bounds check.
        if (r.bad || r.at > img.length) {
            journalShort(c, kind, p, img.length, r.why);
            // Partitions parsed so far keep their records, but loaded stays 0, so recordOf does
            // not hand them out and a later call parses from partition 0 again.
            return TWVS4_CBFL_NOT_LOADED;
        }
        d->parsed[p] = rec;
        d->consumedPer[p] = r.at - start;
    }
    d->consumed = d->partitions > 0 ? d->consumedPer[0] : 0;
    // This is set after all partitions have passed, so a loaded kind has been parsed in each of
    // them.
    d->loaded = 1;
    return QOV_OK;
}

// Tests the size of a states image without loading it. A negative states leaves the number of rows
// open.
QovStatus qovrcbfCheckStatesImage(CubeFileContext* c, const CbfImage* image, int64_t states) {
    if (c == nullptr || image == nullptr) return QOV_OK;
    Rd r{image->bytes, image->bytes != nullptr ? image->length : 0, 0, 0, false, nullptr};
    const uint64_t S = static_cast<uint64_t>(cnt(r));
    // With the count just read this makes the 16-byte head that parseStates also reads.
    skip(r, 12);
    const uint64_t body = r.bad ? 0 : r.len - r.at;
    bool fits = !r.bad;
    // States without values have no rows, so nothing may follow the head. This case also keeps the
    // divisions below from dividing by zero.
    if (fits && S == 0) fits = body == 0;
    // The rest must be whole rows of S doubles and include at least the base state.
    if (fits && S > 0) fits = body % (8 * S) == 0 && body / (8 * S) >= 1;
    // The added row is the base state: S = 5 and 1000 states need 1001 rows of 40 bytes, 40040 in
    // all.
    if (fits && S > 0 && states >= 0) fits = body / (8 * S) == static_cast<uint64_t>(states) + 1;
    if (fits) return QOV_OK;
    journalShort(c, DBLK_STATES, 0, r.len, nullptr);
    return TWVS4_CBFL_NOT_LOADED;
}

int32_t qovrcbfLevelsKeptRows(const CbfImage* levels) {
    if (levels == nullptr || levels->bytes == nullptr) return 0;
    // The reader starts at byte 4, behind the first row count, to fetch the second. An image too
    // short to hold it gives 0.
    Rd r{levels->bytes, levels->length, 4, 4, false, nullptr};
    const int32_t R2 = cnt(r);
    return r.bad ? 0 : R2;
}

QovStatus qovrcbfEmptySlice(CubeFileContext* c, int32_t slice) {
    if (c == nullptr || slice < 0 || slice >= CBF_SLICE_COUNT) return 0x803FC009u;
    // The slice's first block stands for the whole slice in the error line, with a length of 0
    // bytes.
    journalShort(c, CBF_SLICES[slice].blocks[0], 0, 0, nullptr);
    return TWVS4_CBFL_NOT_LOADED;
}

QovStatus qovrcbfLoadPriceDBlk(CubeFileContext* c, const int32_t* counts, uint64_t V, uint64_t W, int32_t N,
                               int32_t method) {
    // With a single row of counts every partition is cut up by the same thread counts.
    return qovrcbfLoadPriceDBlkParts(c, counts, 1, V, W, N, method);
}

namespace {
/* The gate of a partitioned block's load: true when it goes on; else *early holds what the load returns (not
** available without a reading context, done without partitions). */
bool partitionedLoad(const CubeFileContext* c, QovStatus* early) {
    *early = c == nullptr || c->writeMode != 0 ? TWVS4_DBLK_NOT_AVAIL : QOV_OK;
    // False together with QOV_OK is the case without partitions, where callers return success
    // although nothing was loaded.
    return *early == QOV_OK && c->partitioned > 0;
}
}  // namespace

QovStatus qovrcbfLoadPriceDBlkParts(CubeFileContext* c, const int32_t* counts, int32_t rows, uint64_t V, uint64_t W,
                                    int32_t N, int32_t method) {
    QovStatus early = QOV_OK;
    if (!partitionedLoad(c, &early)) return early;
    const DataBlockDesc* d = c->blocks[DBLK_PRICES];
    if (d == nullptr || d->images == nullptr) return TWVS4_CBFL_NOT_LOADED;
    // This return comes before the context is changed, so V, W and the counts keep matching the
    // records already parsed.
    if (d->loaded != 0) return QOV_OK;
    if (rows < 1) rows = 1;
    if (counts != nullptr) {
        const uint64_t n = static_cast<uint64_t>(c->T) * static_cast<uint64_t>(rows);
        // The present array is used again when it has enough rows; a larger one is allocated
        // otherwise.
        if (c->priceCounts == nullptr || (c->priceCountRows > 1 ? c->priceCountRows : 1) < rows)
            c->priceCounts = zarray<int32_t>(c, n);
        if (c->priceCounts == nullptr) return TWVS4_CBFL_NO_MEM;
        memcpy(c->priceCounts, counts, 4ull * n);
        c->priceCountRows = rows;
    }
    // parsePrices reads these from the context, so they must be in place before the load below.
    c->V = V;
    c->W = W;
    c->pricesN = N;
    c->stateGenMethod = method;
    return qovrcbfLoadDBlkType(c, DBLK_PRICES);
}

QovStatus qovrcbfLoadLevKeyDBlk(CubeFileContext* c, int32_t K) {
    QovStatus early = QOV_OK;
    if (!partitionedLoad(c, &early)) return early;
    // The number of variables is the row width in parseLevelKeys and has to be set first.
    c->levelK = K;
    return qovrcbfLoadDBlkType(c, DBLK_LEVEL_KEYS);
}

QovStatus qovrcbfLoadCCRezuDBlk(CubeFileContext* c, int32_t K, const int32_t* valueWidths) {
    QovStatus early = QOV_OK;
    if (!partitionedLoad(c, &early)) return early;
    if (K > 0 && valueWidths == nullptr) return TWVS4_CBFL_MISS_CCV;
    // The level keys come first for two reasons: their size is part of this block's offset, and
    // levelsInRange checks their numbers against this block's counts.
    if (!qovrcbfIsDBlkLoaded(c, DBLK_LEVEL_KEYS)) return TWVS4_CBFL_NOT_LOADED;
    // Tested before levelK and valueWidths are written, so a second call cannot change the widths
    // that loaded values are read with.
    if (qovrcbfIsDBlkLoaded(c, DBLK_CC_REZU)) return QOV_OK;
    c->levelK = K;
    if (K > 0) {
        // The context keeps its own copy because the accessors and the map iterator use the widths
        // after the caller's array may be gone.
        c->valueWidths = zarray<int32_t>(c, static_cast<uint64_t>(K));
        if (c->valueWidths == nullptr) return TWVS4_CBFL_NO_MEM;
        memcpy(c->valueWidths, valueWidths, 4ull * static_cast<uint64_t>(K));
    }
    return qovrcbfLoadDBlkType(c, DBLK_CC_REZU);
}

QovStatus qovrcbfLoadCptysDBlk(CubeFileContext* c, uint64_t counterpartyValue) {
    QovStatus early = QOV_OK;
    if (!partitionedLoad(c, &early)) return early;
    // This is the default offset that parseCptys starts from, so it is stored before the load.
    c->counterpartyValue = counterpartyValue;
    return qovrcbfLoadDBlkType(c, DBLK_CPTYS);
}

namespace {
QovStatus loadPlain(CubeFileContext* c, int32_t kind) {
    if (c == nullptr || c->writeMode != 0) return TWVS4_DBLK_NOT_AVAIL;
    // Without partitions these blocks count as done, so a caller may ask for them whatever the
    // cube holds; the schema alone is reported as not available.
    if (c->partitioned <= 0 && kind != DBLK_STATES && kind != DBLK_PARAMETERS)
        return kind == DBLK_SCHEMAS ? TWVS4_DBLK_NOT_AVAIL : QOV_OK;
    return qovrcbfLoadDBlkType(c, kind);
}
}  // namespace

QovStatus qovrcbfLoadMitigationsDBlk(CubeFileContext* c) { return loadPlain(c, DBLK_MITIGATION); }
QovStatus qovrcbfLoadPositionsDBlk(CubeFileContext* c) { return loadPlain(c, DBLK_POSITIONS); }
QovStatus qovrcbfLoadScenCFDBlk(CubeFileContext* c) { return loadPlain(c, DBLK_SCEN_CF); }
// Loading the positions first lets the parser use each partition's own row counts; otherwise it
// falls back on the context's positionCounts.
QovStatus qovrcbfLoadResultsDBlk(CubeFileContext* c) { return loadPlain(c, DBLK_RESULTS); }
QovStatus qovrcbfLoadStatesDBlk(CubeFileContext* c) { return loadPlain(c, DBLK_STATES); }
QovStatus qovrcbfLoadParametersDBlk(CubeFileContext* c) { return loadPlain(c, DBLK_PARAMETERS); }
QovStatus qovrcbfLoadSchemaDBlk(CubeFileContext* c) { return loadPlain(c, DBLK_SCHEMAS); }
