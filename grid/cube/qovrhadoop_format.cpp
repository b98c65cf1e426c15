/*
** The stored cube format: the block size, the cube's base and table
** names, the layout extension of a stored part, and the reading of a
** mapped part's header, its slices and its writer's thread shares. The
** store lays parts out with it; the cube readers map them with it.
*/
#include "grid/cube/qovrhadoop.h"

#include <algorithm>
#include <cstring>

#include "grid/cube/hdfs/hdfstable.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/cube/qovrhadoop_internal.h"
#include "qovjnl.h"

using namespace qovrhadoop;

/* ============================================================ Stored format */

int64_t RoundSizeUpToBlockSize(int64_t bytes) { return roundUp(bytes, HDFS_BLOCK_SIZE); }

// Builds two names from one path, each ending in a ten-digit number that is one higher in the
// second. The number is the process id XORed with the clock in seconds: pid 5 and clockMs 12000
// give 5 ^ 12 = 9, so the suffixes are _0000000009 and _0000000010. A null path or a length below
// 1 leaves both names untouched.
void MakeHdfsCubeNames(const char* path, int32_t pathLen, int64_t pid, int64_t clockMs,
                       char names[2][HDFS_NAME_BYTES]) {
    if (path == nullptr || pathLen <= 0) return;
    for (int32_t i = 0; i < 2; ++i) {
        std::string b;
        for (int32_t k = 0; k < pathLen && static_cast<int32_t>(b.size()) < HDFS_PATH_CHARS; ++k) {
            if (path[k] == 0) break;
            // Runs of slashes shrink to one, so "//a///b" becomes "/a/b"; a single trailing slash
            // stays.
            if (path[k] == '/' && !b.empty() && b.back() == '/') continue;
            b.push_back(path[k]);
        }
        const int64_t v = (pid ^ (clockMs / 1000)) + i;
        char digits[32];
        snprintf(digits, sizeof digits, "_%010lld", static_cast<long long>(v % 10000000000LL));
        b += digits;
        memset(names[i], 0, HDFS_NAME_BYTES);
        memcpy(names[i], b.data(), std::min<size_t>(b.size(), HDFS_NAME_BYTES - 1));
    }
}

// Appends "st" to the cube's name. When the buffer is short the name is cut, never the suffix:
// with n = 8, "abcdefgh" keeps five letters and gives "abcdest" with its ending zero. A null
// pointer or n below 3 returns with buf unwritten.
void GetStatesNameFromCubeName(const char* cubeName, char* buf, int32_t n) {
    if (cubeName == nullptr || buf == nullptr || n < 3) return;
    memset(buf, 0, static_cast<size_t>(n));
    size_t len = strlen(cubeName);
    if (static_cast<int64_t>(len) + 2 > n - 1) len = static_cast<size_t>(n - 3);
    memcpy(buf, cubeName, len);
    memcpy(buf + len, "st", 2);
}

// The tests list a cube's blocks in the store under this name, so the suffix is part of the stored
// format. base must not be null.
std::string HdfsCubeTableName(const char* base) { return std::string(base) + ".yxurdat"; }

// Writes the extension as native-order words in exactly the sequence partShares walks; a field
// added or moved here must be moved there too. No lengths are stored for classKinds, posWords40 or
// posKinds, so they must match the counts of classWords and posWords36. With every vector empty
// the result is 52 bytes.
std::vector<uint8_t> LayOutPartExtension(const StoredPartExtension& x) {
    std::vector<uint8_t> b;
    auto i32 = [&](int32_t v) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + 4);
    };
    // Padding the whole buffer equals padding the vector, because everything before it is already
    // a multiple of 4. Five kind bytes after 40 give 45, resized to 48.
    auto bytes4 = [&](const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        b.resize(static_cast<size_t>(roundUp(static_cast<int64_t>(b.size()), 4)), 0);
    };
    const int32_t t = static_cast<int32_t>(x.stateCounts.size());
    i32(t);
    i32(x.lists[0]);
    i32(x.lists[1]);
    i32(x.layout);
    for (int32_t s : x.stateCounts) i32(s);
    i32(x.lastHorizonThread);
    i32(x.baseCells);
    i32(x.separateStates);
    i32(x.flagArea);
    /* price-values offset of the PRICES block, with b = T */
    const int64_t c = roundUp(x.flagArea, 8);
    // With flagArea 5 and t = 2, c is 8: base cells give 8 + 16 + 16 = 40, no base cells give 2 *
    // 8 + 8 = 24. With neither base cells nor a flag area the offset is 8.
    const int64_t priceOffset = x.baseCells != 0  ? c + 8 * static_cast<int64_t>(t) + 16
                                : x.flagArea <= 0 ? 8
                                                  : 2 * c + 8;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&priceOffset);
    b.insert(b.end(), p, p + 8);
    i32(static_cast<int32_t>(x.classWords.size()));
    for (int32_t v : x.classWords) i32(v);
    bytes4(x.classKinds);
    i32(static_cast<int32_t>(x.posWords36.size()));
    for (int32_t v : x.posWords36) i32(v);
    for (int32_t v : x.posWords40) i32(v);
    bytes4(x.posKinds);
    i32(x.firstState);
    return b;
}

/* ============================================================ Mapping */

namespace {

void emptySlot(HdfsMappedPart* s) {
    s->base = nullptr;
    s->mappedLength = 0;
    s->entryCount = 0;
    s->headerWord = 0;
    std::fill(s->entries.begin(), s->entries.end(), HdfsMappedPart::Entry{});
}

/*
** The slot's entries from the stored header at its base. A header that
** does not check empties the slot and fails: the part's rows would be
** missing from a load that looked whole.
*/
QovStatus fillEntries(HdfsMappedPart* s) {
    StoredPartHeader h{};
    if (s->mappedLength < static_cast<int64_t>(sizeof h)) {
        emptySlot(s);
        return QOV_S_BADARG;
    }
    memcpy(&h, s->base, sizeof h);
    // The entry table is measured in 64 bits so that a huge count cannot wrap: 3 entries need 24 +
    // 72 = 96 mapped bytes.
    if (h.marker != HDFS_PART_MARKER || h.seven != 7 || h.version != 113 || h.entryCount < 0 ||
        24 + 24 * static_cast<int64_t>(h.entryCount) > s->mappedLength) {
        emptySlot(s);
        return QOV_S_BADARG;
    }
    s->partNumber = h.partNumber;
    s->entryCount = h.entryCount;
    s->headerWord = h.seven;
    // Entries of a part mapped here before are wiped, so a slice the new part lacks has a null
    // address and reads as absent.
    std::fill(s->entries.begin(), s->entries.end(), HdfsMappedPart::Entry{});
    if (h.entryCount <= 0) return QOV_OK;
    if (h.entryCount > static_cast<int32_t>(s->entries.size())) s->entries.resize(static_cast<size_t>(h.entryCount));
    for (int32_t k = 0; k < h.entryCount; ++k) {
        StoredPartEntry e{};
        memcpy(&e, s->base + 24 + 24 * static_cast<int64_t>(k), sizeof e);
        if (e.slice < 0 || e.slice >= static_cast<int32_t>(s->entries.size())) return QOV_S_BADARG;
        // The size is compared with what remains after the offset; adding the two could overflow.
        if (e.offset < 0 || e.size < 0 || e.offset > s->mappedLength || e.size > s->mappedLength - e.offset)
            return QOV_S_BADARG;
        // The entries are indexed by slice number, not by their place in the file, and a later
        // entry for the same slice replaces the earlier one.
        s->entries[static_cast<size_t>(e.slice)] = {e.slice, e.size, e.offset, s->base + e.offset};
    }
    return QOV_OK;
}

}  // namespace

// Maps the record holding partNumber into the given slot, then reads its entries. On the General,
// or with no info, it does nothing and reports success. A part without a record here leaves an
// unmapped slot empty and also succeeds, so callers ask HasHdfsCubeFile whether there are rows. A
// slot that already has a mapping gets its entries read again from it.
QovStatus MapCubeFileFromHdfs(HdfsCubeInfo* info, int32_t partNumber, int32_t slot) {
    if (info == nullptr || info->onGeneral != 0) return QOV_OK;
    if (slot < 0 || slot >= static_cast<int32_t>(info->parts.size())) return QOV_S_BADARG;
    HdfsMappedPart& s = info->parts[static_cast<size_t>(slot)];
    HdfsTableHandle* h = info->handle;
    int32_t found = -1;
    if (h != nullptr) {
        h->rowLength = info->rowWidth;
        h->current = -1;
        for (size_t k = 0; k < h->records.size() && found < 0 && partNumber >= 0; ++k)
            if (h->records[k].state == 0 && recordPart(h, h->records[k]) == partNumber) found = static_cast<int32_t>(k);
    }
    if (found >= 0) {
        h->current = found;
        h->cursor = found;
        const uint8_t* data = nullptr;
        int64_t length = 0;
        if (assignHadoopBuffer(h, &data, &length) != 0 || data == nullptr) {
            /* the part is this node's but its file does not map: its rows cannot be loaded */
            emptySlot(&s);
            return HDFS_S_FAILED;
        }
        s.base = data;
        s.mappedLength = length;
    } else if (s.base == nullptr) {
        emptySlot(&s);
        return QOV_OK;
    }
    return fillEntries(&s);
}

bool HasHdfsCubeFile(const HdfsCubeInfo* info, int32_t slot) {
    return info != nullptr && slot >= 0 && slot < static_cast<int32_t>(info->parts.size()) &&
           info->parts[static_cast<size_t>(slot)].base != nullptr;
}

// Gives one image per part slot, so image k belongs to slot k; a part without the slice leaves a
// null image there. The addresses are those inside the mapped parts. The list in out is freed
// first and so must be initialised, and a return of 0 means no parts or a failed list.
int32_t GetHdfsCubeDataPtrs(const HdfsCubeInfo* info, int32_t slice, QOVPool* pool, CbfImageList* out) {
    if (out == nullptr) return 0;
    qovrcbfImageListFree(out);
    if (info == nullptr || pool == nullptr || info->parts.empty()) return 0;
    std::vector<CbfImage> images(info->parts.size(), CbfImage{nullptr, 0});
    for (size_t k = 0; k < info->parts.size(); ++k) {
        const HdfsMappedPart& p = info->parts[k];
        if (slice >= 0 && slice < static_cast<int32_t>(p.entries.size()) &&
            p.entries[static_cast<size_t>(slice)].address != nullptr)
            images[k] = {p.entries[static_cast<size_t>(slice)].address,
                         static_cast<uint64_t>(p.entries[static_cast<size_t>(slice)].size)};
    }
    if (qovrcbfImageListSet(out, pool, static_cast<int32_t>(images.size()), images.data()) != QOV_OK) return 0;
    return static_cast<int32_t>(images.size());
}

QovStatus GetHdfsCubeFileInfo(const HdfsCubeInfo* info, int32_t* rowWidth, int64_t* mappedLength) {
    if (rowWidth != nullptr) *rowWidth = info != nullptr ? info->rowWidth : 0;
    if (mappedLength != nullptr)
        *mappedLength = info != nullptr && !info->parts.empty() ? info->parts[0].mappedLength : 0;
    return QOV_OK;
}

namespace {

/* Part p holds slice (its entry has an address). */
bool partHolds(const HdfsMappedPart& p, int32_t slice) {
    return slice >= 0 && slice < static_cast<int32_t>(p.entries.size()) &&
           p.entries[static_cast<size_t>(slice)].address != nullptr;
}

/*
** The writer's thread shares of one mapped part from its layout extension:
** T state counts, the first state and the last horizon thread into r
** (T + 2 words). The writer's thread count goes to *writerT when the
** extension gives one. False when the part was written with another
** thread count than T, or the extension does not fit in the mapping.
*/
bool partShares(const HdfsMappedPart& p, int32_t T, int32_t* r, int32_t* writerT) {
    const int64_t length = p.mappedLength;
    bool ok = p.base != nullptr && length >= 24;
    // Reads one word at a byte position. A position outside the mapping clears ok for good, and
    // from then on each read gives 0, so the walk below needs no bounds check of its own.
    auto word = [&](int64_t pos) {
        int32_t v = 0;
        if (ok && pos >= 0 && pos + 4 <= length) memcpy(&v, p.base + pos, 4);
        else ok = false;
        return v;
    };
    const int32_t E = word(20);
    ok = ok && E >= 0 && E <= HDFS_PART_ENTRIES;
    // The extension starts after the 24-byte header and the entry table. With E = 1 and T = 2 it
    // is at 48, the state counts at 64, the last horizon thread at 72 and K at 96.
    int64_t at = 24 + 24 * static_cast<int64_t>(E);
    const int32_t t = word(at);
    // The count is handed out before it is compared with T, so a caller can report a mismatch; it
    // is left alone when the word could not be read.
    if (ok && writerT != nullptr) *writerT = t;
    ok = ok && t == T;
    at += 16;
    for (int32_t u = 0; u < T && ok; ++u, at += 4) r[u] = word(at);
    const int32_t lastHorizon = word(at);
    at += 4 + 12 + 8; /* base cells, separate states, flag area, price offset */
    const int32_t K = word(at);
    ok = ok && K >= 0 && K <= length;
    at += 4 + 4 * static_cast<int64_t>(K) + roundUp(K, 4);
    const int32_t V = word(at);
    ok = ok && V >= 0 && V <= length;
    at += 4 + 8 * static_cast<int64_t>(V) + roundUp(V, 4);
    r[T] = word(at);
    r[T + 1] = lastHorizon;
    return ok;
}

/* The opening words of a slice that parts priced by state must share: the LEVELS and POSITIONS headers. */
int64_t sharedHeaderBytes(int32_t slice) {
    return slice == CBF_SLICE_LEVELS ? 8 : slice == CBF_SLICE_POSITIONS ? 16 : 0;
}

}  // namespace

// Fills one row of T + 2 words for each part that holds the slice, in slot order. No such part is
// a success with *parts 0 and *out null. The block comes from pool and passes to the caller on
// success; one part that fails partShares frees it and fails the call.
QovStatus GetHdfsPartShares(const HdfsCubeInfo* info, int32_t slice, int32_t T, QOVPool* pool, int32_t* parts,
                            int32_t** out) {
    if (parts == nullptr || out == nullptr) return 0x803FC009u;
    *parts = 0;
    *out = nullptr;
    if (info == nullptr || pool == nullptr || T < 1) return 0x803FC009u;
    int32_t n = 0;
    for (const HdfsMappedPart& p : info->parts) n += partHolds(p, slice) ? 1 : 0;
    if (n == 0) return QOV_OK;
    const uint64_t row = static_cast<uint64_t>(T) + 2;
    auto* w = static_cast<int32_t*>(pool->alloc(pool, 4 * row * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (w == nullptr) return 0x803FC002u;
    int32_t k = 0;
    for (const HdfsMappedPart& p : info->parts) {
        if (!partHolds(p, slice)) continue;
        if (!partShares(p, T, w + row * static_cast<uint64_t>(k), nullptr)) {
            pool->free(pool, w);
            return 0x803FC009u;
        }
        ++k;
    }
    *parts = n;
    *out = w;
    return QOV_OK;
}

// Compares the shares of each part holding PRICES with those of the first one; any difference,
// such as another first state, sets *byState. A single part gives false.
QovStatus HdfsPartsPricedByState(const HdfsCubeInfo* info, int32_t T, bool* byState) {
    if (byState == nullptr) return 0x803FC009u;
    *byState = false;
    if (info == nullptr || T < 1) return 0x803FC009u;
    std::vector<int32_t> first(static_cast<size_t>(T) + 2), other(static_cast<size_t>(T) + 2);
    int32_t held = 0;
    for (const HdfsMappedPart& p : info->parts) {
        if (!partHolds(p, CBF_SLICE_PRICES)) continue;
        int32_t writerT = 0;
        std::vector<int32_t>& r = held == 0 ? first : other;
        if (!partShares(p, T, r.data(), &writerT)) {
            if (info->journal != nullptr) {
                if (writerT > 0 && writerT != T)
                    qovlMessageToJnl(
                        info->journal, QOV_LVL_ERROR,
                        L"Part %d of the stored cube was written with %d pricing threads; this node has %d.", 0,
                        p.partNumber, writerT, T);
                else
                    qovlMessageToJnl(info->journal, QOV_LVL_ERROR,
                                     L"The layout of part %d of the stored cube does not fit in its block.", 0,
                                     p.partNumber);
            }
            return 0x803FC009u;
        }
        /* parts priced by position all hold every state in the same shares; parts priced by state hold their own */
        if (held++ > 0 && other != first) *byState = true;
    }
    return QOV_OK;
}

// Returns the slice's images without the null ones, so their index no longer tells the slot. For
// LEVELS and POSITIONS of parts priced by state just the first image is kept, once the others have
// been found to agree with it; other slices keep all their images. out stays empty when that
// comparison fails.
QovStatus GetHdfsCubeSliceImages(const HdfsCubeInfo* info, int32_t slice, int32_t T, QOVPool* pool, CbfImageList* out) {
    if (out == nullptr) return 0x803FC009u;
    qovrcbfImageListFree(out);
    CbfImageList all{};
    const int32_t n = GetHdfsCubeDataPtrs(info, slice, pool, &all);
    int32_t kept = 0;
    for (int32_t k = 0; k < n; ++k)
        if (all.images[k].bytes != nullptr) all.images[kept++] = all.images[k];
    QovStatus st = QOV_OK;
    const int64_t head = sharedHeaderBytes(slice);
    if (kept > 1 && head > 0) {
        bool byState = false;
        st = HdfsPartsPricedByState(info, T, &byState);
        if (st == QOV_OK && byState) {
            /* the positions and their class-variable levels of parts priced by state are the same: one partition of them */
            const CbfImage& a = all.images[0];
            for (int32_t k = 1; k < kept && st == QOV_OK; ++k) {
                const CbfImage& b = all.images[k];
                // POSITIONS images must also be equal in length, while LEVELS images may differ
                // after their first 8 bytes.
                const bool alike = a.length >= static_cast<uint64_t>(head) && b.length >= static_cast<uint64_t>(head) &&
                                   memcmp(a.bytes, b.bytes, static_cast<size_t>(head)) == 0 &&
                                   (slice != CBF_SLICE_POSITIONS || a.length == b.length);
                if (alike) continue;
                if (info->journal != nullptr)
                    qovlMessageToJnl(info->journal, QOV_LVL_ERROR,
                                     L"The parts of the cube priced by state on this node hold unlike %hs.", 0,
                                     slice == CBF_SLICE_LEVELS ? "class-variable levels" : "positions");
                st = 0x803FC009u;
            }
            kept = 1;
        }
    }
    if (st == QOV_OK) st = qovrcbfImageListSet(out, pool, kept, all.images);
    qovrcbfImageListFree(&all);
    return st;
}
