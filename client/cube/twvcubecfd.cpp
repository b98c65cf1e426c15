/*
** CFDATES, the cash-flow buckets of a cube: per leg its bucket names and,
** per bucket, the date text and date value at the start and at each
** horizon, the set kind, and for kind 3 the second bucket names. A
** comparison join keeps one set per sub-cube. Called through
** TwvReadWriteObject.
*/
#include <cstdint>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvhorizon.h"
#include "client/query/twvquery.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr char kWhat[] = "CFDATES";
constexpr int32_t kNameBytes = 33;  /* a leg or bucket name and its NUL */
constexpr int32_t kLabelBytes = 11; /* a date text of at most 10 characters and its NUL */
constexpr int32_t kAllBuckets = 3;  /* the set kind that adds a second name per bucket */
constexpr int32_t kComparison = 2;
/* Descriptors before this version store the number of dates per bucket in front of each set. */
constexpr int32_t kDatesImpliedFrom = 138;
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

double missingValue() {
    double v = 0;
    std::memcpy(&v, &kMissingBits, sizeof v);
    return v;
}

int32_t horizonCount(const RGRDStr* state) {
    return state->queryResults.horizons.count > 0 ? state->queryResults.horizons.count : 0;
}

int32_t boundedLength(const char* p, int32_t cap) {
    return p != nullptr ? static_cast<int32_t>(strnlen(p, static_cast<size_t>(cap))) : 0;
}

void writeSet(TwvCubeItem& it, const RGRDStr* state, const TwvCfDates& cf) {
    const int32_t points = horizonCount(state) + 1;
    /* a set without horizons of its own (DISTRIBUTE, MTM) repeats each leg's first date for every bucket and horizon */
    const bool firstOnly = state->taskKind == TWV_TASK_DISTRIBUTE || state->taskKind == TWV_TASK_MTM;
    const int32_t legs = cf.legs != nullptr && cf.legCount > 0 ? cf.legCount : 0;
    it.i32(legs);
    for (int32_t l = 0; l < legs; ++l) {
        const TwvCfLeg& leg = cf.legs[l];
        const int32_t n = leg.bucketCount > 0 && leg.bucketNames != nullptr ? leg.bucketCount : 0;
        it.text(leg.name, boundedLength(leg.name, kNameBytes - 1));
        it.i32(n);
        for (int32_t b = 0; b < n; ++b) {
            const char* name = leg.bucketNames + static_cast<int64_t>(b) * kNameBytes;
            it.text(name, boundedLength(name, kNameBytes - 1));
            for (int32_t p = 0; p < points; ++p) {
                const int64_t at = firstOnly ? 0 : static_cast<int64_t>(b) * points + p;
                const char* label = leg.labels != nullptr ? leg.labels + at * kLabelBytes : "";
                it.text(label, boundedLength(label, kLabelBytes - 1));
                it.f64(leg.dates != nullptr ? leg.dates[at] : missingValue());
            }
        }
    }
    it.i32(cf.bucketType);
    if (cf.bucketType != kAllBuckets) return;
    for (int32_t l = 0; l < legs; ++l) {
        const TwvCfLeg& leg = cf.legs[l];
        const int32_t n = leg.bucketCount > 0 && leg.bucketNames != nullptr ? leg.bucketCount : 0;
        for (int32_t b = 0; b < n; ++b) {
            const char* name =
                leg.bucketNames2 != nullptr ? leg.bucketNames2 + static_cast<int64_t>(b) * kNameBytes : "";
            it.text(name, boundedLength(name, kNameBytes - 1));
        }
    }
}

/* A counted text into a field of cap bytes (NUL included); a longer or damaged one refuses the descriptor. */
void fieldText(TwvCubeItem& it, char* dst, int32_t cap) {
    int32_t len = 0;
    if (!twvCubeGetText(it, dst, cap, &len, kWhat) || len < 0) twvCubeRefuse(it.state, kWhat);
}

void* zeroed(RGRDStr* state, uint64_t count, uint64_t size) {
    return twvCubeAlloc(state, (count > 0 ? count : 1) * size);
}

/*
** One stored set into out, whole: the leg arrays sized for points dates
** per bucket, of which the stored dates (dates per bucket) come first and
** any others take the missing value.
*/
void readSet(TwvCubeItem& it, RGRDStr* state, int32_t version, TwvCfDates& out) {
    const int32_t points = horizonCount(state) + 1;
    int32_t dates = points;
    if (version < kDatesImpliedFrom && (!it.getI32(&dates) || dates < 0 || dates > points)) twvCubeRefuse(state, kWhat);
    int32_t legs = 0;
    /* a leg holds at least its name's length and its bucket count */
    if (!it.getI32(&legs) || legs < 0 || int64_t{legs} * 8 > it.left()) twvCubeRefuse(state, kWhat);
    out = TwvCfDates{};
    out.legCount = legs;
    out.legs = static_cast<TwvCfLeg*>(zeroed(state, static_cast<uint64_t>(legs), sizeof(TwvCfLeg)));
    for (int32_t l = 0; l < legs; ++l) {
        TwvCfLeg& leg = out.legs[l];
        fieldText(it, leg.name, kNameBytes);
        int32_t n = 0;
        const int64_t bucketBytes = 4 + int64_t{dates} * 12;
        if (!it.getI32(&n) || n < 0 || int64_t{n} * bucketBytes > it.left()) twvCubeRefuse(state, kWhat);
        leg.bucketCount = n;
        if (n == 0) continue;
        const auto cells = static_cast<uint64_t>(n) * static_cast<uint64_t>(points);
        leg.bucketNames = static_cast<char*>(zeroed(state, static_cast<uint64_t>(n), kNameBytes));
        leg.labels = static_cast<char*>(zeroed(state, cells, kLabelBytes));
        leg.dates = static_cast<double*>(zeroed(state, cells, sizeof(double)));
        for (int32_t b = 0; b < n; ++b) {
            fieldText(it, leg.bucketNames + static_cast<int64_t>(b) * kNameBytes, kNameBytes);
            for (int32_t p = 0; p < points; ++p) {
                const int64_t at = static_cast<int64_t>(b) * points + p;
                if (p >= dates) {
                    leg.dates[at] = missingValue();
                    continue;
                }
                fieldText(it, leg.labels + at * kLabelBytes, kLabelBytes);
                if (!it.getF64(&leg.dates[at])) twvCubeRefuse(state, kWhat);
            }
        }
    }
    if (!it.getI32(&out.bucketType)) twvCubeRefuse(state, kWhat);
    if (out.bucketType == kAllBuckets) {
        for (int32_t l = 0; l < legs; ++l) {
            TwvCfLeg& leg = out.legs[l];
            if (leg.bucketCount == 0) continue;
            leg.bucketNames2 = static_cast<char*>(zeroed(state, static_cast<uint64_t>(leg.bucketCount), kNameBytes));
            for (int32_t b = 0; b < leg.bucketCount; ++b)
                fieldText(it, leg.bucketNames2 + static_cast<int64_t>(b) * kNameBytes, kNameBytes);
        }
    }
    out.valid = 1;
}

}  // namespace

/*
** Writing: nothing for a run without cash-flow legs; else the run's set, or
** for a comparison join one set per sub-cube (each the run's set, which is
** the set every sub-cube was read into). Reading: STRESS and CUBEINFO runs
** read nothing; a set the run holds already (its loaded mark set) is kept;
** a stored set is read whole before it becomes the run's.
*/
int32_t twvCubeCfDatesObject(RGRDStr* state, int32_t mode) {
    const bool debug = state->debugFlag != 0;
    const bool comparison = state->gridClient.items.joinKind == kComparison;
    if (mode == TWV_CUBEOBJ_WRITE) {
        if (debug) xpslog("%s", "DEBUG:[TwvReadWriteObject][WriteGridObjectCfDates]");
        TwvQueryDebugCfBucketNames(state);
        const auto* cf = static_cast<const TwvCfDates*>(state->cfDates);
        if (cf == nullptr || cf->legCount <= 0 || cf->legs == nullptr) return 0;
        TwvCubeItem it = twvCubeKindItem(state, "CFDates", kWhat, mode, false);
        if (it.item == nullptr) return 1;
        const int32_t sets = comparison && state->gridClient.subCubeCount > 1 ? state->gridClient.subCubeCount : 1;
        for (int32_t s = 0; s < sets; ++s) writeSet(it, state, *cf);
        twvCubeItemClose(it);
        return 0;
    }
    if (debug) xpslog("%s", "DEBUG:[TwvReadWriteObject][ReadGridObjectCfDates]");
    TwvQueryDebugCfBucketNames(state);
    if (state->taskKind == TWV_TASK_STRESS || state->taskKind == TWV_TASK_CUBEINFO) return 0;
    auto* own = static_cast<TwvCfDates*>(state->cfDates);
    if (own != nullptr && own->valid != 0) return 0;
    TwvCubeItem it = twvCubeKindItem(state, "CFDates", kWhat, mode, true);
    if (it.item == nullptr) return 0;
    const int32_t version = state->cubeDesc.version;
    TwvCfDates set{};
    readSet(it, state, version, set);
    /* the further sets of a comparison join are read past: the run keeps one set */
    const int32_t sets = comparison && version >= kDatesImpliedFrom && state->taskKind != TWV_TASK_JOIN &&
                                 state->gridClient.subCubeCount > 1
                             ? state->gridClient.subCubeCount
                             : 1;
    for (int32_t s = 1; s < sets; ++s) {
        TwvCfDates further{};
        readSet(it, state, version, further);
    }
    twvCubeItemClose(it);
    if (own == nullptr) {
        own = static_cast<TwvCfDates*>(twvCubeAlloc(state, sizeof(TwvCfDates)));
        state->cfDates = own;
    }
    *own = set;
    return 0;
}
