/*
** The HORIZONS object: the horizon count, the cube's interval record
** (71 bytes), the horizon dates, numbers and labels and the horizon text
** of the run, written after pricing and read back into the state's
** horizon part. Called through TwvReadWriteObject.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/tables/twvtables.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kFormatChars = 9;
constexpr int32_t kNameChars = 22;
constexpr int32_t kWorkBytes = 64;
constexpr int32_t kIntervalBytes = 71;
constexpr int32_t kComparison = 2;
constexpr int32_t kSharedCountsFrom = 131; /* older comparison joins name each horizon's sub-cube */
constexpr int32_t kCountsKeptFrom = 137;   /* from here the sub-cubes' counts are kept as read */

/* The n wide characters of text in the host's narrow encoding, zero-padded to n bytes. */
void narrow(const QOVChar* text, int32_t n, char* out) {
    std::memset(out, 0, static_cast<size_t>(n));
    QOVHandle* h = Exported_QOVHandle;
    QOVTranscoder* t = h != nullptr && h->defaultLocale != nullptr ? h->defaultLocale->kernelToSess : nullptr;
    int32_t len = 0;
    while (len < n && text[len] != 0) ++len;
    if (len == 0) return;
    char buf[4 * kNameChars + 1];
    char* p = buf;
    int32_t cap = sizeof buf;
    const int32_t made = qovtwvFromQOVChar(t, nullptr, text, len, &p, &cap);
    if (made > 0) std::memcpy(out, buf, static_cast<size_t>(made < n ? made : n));
}

/* The 71-byte interval record of d. */
void writeInterval(TwvCubeItem& it, const IntervalDesc& d) {
    char fmt[kFormatChars];
    char name[kNameChars];
    char kind[1];
    const QOVChar kindText[2] = {static_cast<QOVChar>(d.kind), 0};
    narrow(d.customFmtName, kFormatChars, fmt);
    narrow(d.name, kNameChars, name);
    narrow(kindText, 1, kind);
    it.put(fmt, sizeof fmt);
    it.i32(d.customFmtLen);
    it.i32(d.customFmtWidth);
    it.i32(d.code);
    it.i32(d.multiplier);
    it.i32(d.extra);
    it.i32(d.workdays);
    it.i32(d.shift);
    it.put(name, sizeof name);
    it.i32(d.nameLen);
    it.put(kind, sizeof kind);
    it.put(d.weekend, sizeof d.weekend);
}

/* The numbers of a 71-byte interval record (raw bytes) into d; its three texts are not kept. */
void readInterval(const uint8_t* r, IntervalDesc& d) {
    auto i32At = [r](int32_t at) {
        int32_t v = 0;
        std::memcpy(&v, r + at, 4);
        return v;
    };
    d.customFmtLen = static_cast<int16_t>(i32At(kFormatChars));
    d.customFmtWidth = static_cast<int16_t>(i32At(kFormatChars + 4));
    d.code = static_cast<uint8_t>(i32At(kFormatChars + 8));
    d.multiplier = i32At(kFormatChars + 12);
    d.extra = i32At(kFormatChars + 16);
    d.workdays = static_cast<uint8_t>(i32At(kFormatChars + 20));
    d.shift = i32At(kFormatChars + 24);
    d.nameLen = static_cast<int16_t>(i32At(kFormatChars + 28 + kNameChars));
    std::memcpy(d.weekend, r + kIntervalBytes - sizeof d.weekend, sizeof d.weekend);
}

/* Gives a sub-cube's first horizon index, and its count when withCount, to the loaded entries of that sub-cube (from 0). */
void toLoadedEntries(RGRDStr* state, int32_t cube, bool withCount) {
    TwvRunItems& r = state->gridClient.items;
    if (r.subCubes == nullptr) return;
    for (int32_t j = 0; j < state->gridClient.subCubeCount; ++j) {
        if (r.subCubes[j].parentIndex != cube + 1) continue;
        if (withCount) r.subCubes[j].horizonCount = r.parents[cube].horizonCount;
        r.subCubes[j].firstHorizon = r.parents[cube].firstHorizon;
    }
}

/*
** A comparison join's descriptor before version 131 names the sub-cube
** (from 0) of each horizon after the horizon text: a sub-cube's horizon
** count is the number of consecutive horizons that name it (0 when none
** does).
*/
void countsByStoredNames(TwvCubeItem& it, RGRDStr* state, int32_t n) {
    if (int64_t{4} * n > it.left()) twvCubeRefuse(state, "HORIZONS");
    TwvRunItems& r = state->gridClient.items;
    if (r.parents != nullptr)
        for (int32_t k = 0; k < r.parentCount; ++k) r.parents[k].horizonCount = 0;
    int32_t previous = -1;
    for (int32_t i = 0; i < n; ++i) {
        int32_t cube = 0;
        it.getI32(&cube);
        if (cube < 0 || (r.parents != nullptr && cube >= r.parentCount)) twvCubeRefuse(state, "HORIZONS");
        if (r.parents == nullptr) continue;
        if (cube != previous) r.parents[cube].horizonCount = 0;
        ++r.parents[cube].horizonCount;
        previous = cube;
    }
}

/* Versions 131 to 136: each sub-cube's horizon count is that of its first loaded entry. */
void countsByLoadedEntries(RGRDStr* state) {
    TwvRunItems& r = state->gridClient.items;
    if (r.parents == nullptr || r.subCubes == nullptr) return;
    for (int32_t k = 0; k < r.parentCount; ++k) {
        for (int32_t j = 0; j < state->gridClient.subCubeCount; ++j) {
            if (r.subCubes[j].parentIndex != k + 1) continue;
            r.parents[k].horizonCount = r.subCubes[j].horizonCount;
            break;
        }
    }
}

/* Before version 131 outside a comparison join: the count is the cube's and that of its entries of no sub-cube. */
void ownCount(RGRDStr* state, int32_t n) {
    TwvRunItems& r = state->gridClient.items;
    r.cube.horizonCount = n;
    if (r.subCubes == nullptr) return;
    for (int32_t j = 0; j < state->gridClient.subCubeCount; ++j)
        if (r.subCubes[j].parentIndex == 0) r.subCubes[j].horizonCount = n;
}

/*
** Before version 131 in a JOIN: the join reads each sub-cube into a state of
** its own, so the current sub-cube's horizon description is the cube record
** that state holds and its loaded entries are every entry it carries (an
** aggregate's own sub-cubes); all take the count.
*/
void currentSubCubeCount(RGRDStr* state, int32_t n) {
    TwvRunItems& r = state->gridClient.items;
    r.cube.horizonCount = n;
    if (r.subCubes == nullptr) return;
    for (int32_t j = 0; j < state->gridClient.subCubeCount; ++j) r.subCubes[j].horizonCount = n;
}

/*
** The horizons of a comparison join, shared among its sub-cubes: the counts
** by the descriptor's version, then each sub-cube's first horizon index as
** the sum of the counts before it (-1 without horizons), both given to the
** sub-cube's loaded entries.
*/
void shareAmongSubCubes(TwvCubeItem& it, RGRDStr* state, int32_t n) {
    const bool named = !twvCubeStoredFrom(state, kSharedCountsFrom);
    if (named) countsByStoredNames(it, state, n);
    else if (!twvCubeStoredFrom(state, kCountsKeptFrom)) countsByLoadedEntries(state);
    TwvRunItems& r = state->gridClient.items;
    if (r.parents == nullptr) return;
    int32_t first = 0;
    for (int32_t k = 0; k < r.parentCount; ++k) {
        const int32_t count = r.parents[k].horizonCount;
        r.parents[k].firstHorizon = count > 0 ? first : -1;
        first += count > 0 ? count : 0;
        toLoadedEntries(state, k, named);
    }
}

}  // namespace

int32_t ReadWriteHorizons(RGRDStr* state, int32_t mode) {
    RgrdHorizons& h = state->queryResults.horizons;
    TwvCubeItem it = twvCubeItemOpen(state, "Horizons", 8, mode == TWV_CUBEOBJ_WRITE ? TWV_ITEM_WRITE : TWV_ITEM_READ);
    if (it.item == nullptr) return 1;
    if (mode == TWV_CUBEOBJ_WRITE) {
        const int32_t n = h.count;
        it.i32(n);
        /* a comparison join keeps one interval record per sub-cube, as its sub-cubes stored them */
        const TwvCubeDesc& d = state->cubeDesc;
        const bool comparison = (state->options.runFlags & OSTREL_RUN_SUBCUBES) != 0 &&
                                state->gridClient.items.joinKind == kComparison && d.horizonIntervals != nullptr &&
                                d.horizonIntervalCount > 0;
        it.i32(comparison ? d.horizonIntervalCount : 1);
        /* a stored cube written again keeps its interval record as read: the read keeps only its numbers */
        if (comparison)
            it.put(d.horizonIntervals, int64_t{kIntervalBytes} * d.horizonIntervalCount);
        else if (twvCubeRewritingStored(state) && d.horizonIntervalRead != 0)
            it.put(d.horizonInterval, sizeof d.horizonInterval);
        else
            writeInterval(it, h.interval);
        if (n != 0) {
            it.put(h.dates, int64_t{8} * n);
            it.put(h.values, int64_t{4} * n);
            for (int32_t i = 0; i < n; ++i) {
                const char* label = h.labels != nullptr ? h.labels[i] : nullptr;
                it.text(label, label != nullptr ? static_cast<int32_t>(std::strlen(label)) : 0);
            }
        }
        it.text(h.intervalText, h.intervalText != nullptr ? static_cast<int32_t>(std::strlen(h.intervalText)) : 0);
        twvCubeItemClose(it);
        return 0;
    }
    h = RgrdHorizons{};
    int32_t n = 0;
    int32_t records = 0;
    it.getI32(&n);
    it.getI32(&records);
    if (n < 0 || records < 0 || records > it.left() / kIntervalBytes) twvCubeRefuse(state, "HORIZONS");
    TwvCubeDesc& d = state->cubeDesc;
    static_assert(sizeof d.horizonInterval == kIntervalBytes);
    d.horizonIntervalRead = 0;
    d.horizonIntervals = records > 0 ? static_cast<uint8_t*>(twvCubeAlloc(state, uint64_t{kIntervalBytes} * static_cast<uint64_t>(records))) : nullptr;
    d.horizonIntervalCount = 0;
    for (int32_t r = 0; r < records; ++r) {
        if (!it.get(d.horizonInterval, kIntervalBytes)) break;
        readInterval(d.horizonInterval, h.interval);
        std::memcpy(d.horizonIntervals + int64_t{kIntervalBytes} * r, d.horizonInterval, kIntervalBytes);
        d.horizonIntervalRead = 1;
        ++d.horizonIntervalCount;
    }
    if (n != 0) {
        if (int64_t{12} * n > it.left()) twvCubeRefuse(state, "HORIZONS");
        h.count = n;
        h.dates = static_cast<double*>(twvCubeAlloc(state, uint64_t{8} * static_cast<uint64_t>(n)));
        h.values = static_cast<int32_t*>(twvCubeAlloc(state, uint64_t{4} * static_cast<uint64_t>(n)));
        h.labels = static_cast<char**>(twvCubeAlloc(state, sizeof(char*) * static_cast<uint64_t>(n)));
        it.get(h.dates, int64_t{8} * n);
        it.get(h.values, int64_t{4} * n);
        for (int32_t i = 0; i < n; ++i) {
            int32_t len = 0;
            twvCubeGetPoolText(it, &h.labels[i], &len, "HORIZONS");
        }
    }
    int32_t len = 0;
    twvCubeGetPoolText(it, &h.intervalText, &len, "HORIZONS");
    if (twvComparisonJoin(state) && state->taskKind != TWV_TASK_JOIN) shareAmongSubCubes(it, state, n);
    else if (!twvCubeStoredFrom(state, kSharedCountsFrom) && state->taskKind == TWV_TASK_JOIN)
        currentSubCubeCount(state, n);
    else if (!twvCubeStoredFrom(state, kSharedCountsFrom)) ownCount(state, n);
    h.baseWork = twvCubeAlloc(state, kWorkBytes);
    state->cubeInfo.horizonCount = h.count;
    twvCubeItemClose(it);
    return 0;
}
