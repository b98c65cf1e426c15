/*
** CFBUCKETDATES: the buckets of every cash-flow leg of the cube with the
** date each stands for at the base case and at each horizon. The dates
** come from the cube's stored CFDATES object; nothing goes to the grid.
*/
#include <cstdint>
#include <cstring>

#include "client/cube/twvcube.h"
#include "client/front/twvhorizon.h"
#include "client/front/twvparse.h"
#include "twvguiposrf.h"

namespace {

constexpr int32_t kCfDatesKind = 9;
constexpr int32_t kNameBytes = 33;
constexpr int32_t kLabelBytes = 11;
constexpr int32_t kAllBuckets = 3;
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

int32_t fieldLength(const char* p, int32_t cap) {
    return p != nullptr ? static_cast<int32_t>(strnlen(p, static_cast<size_t>(cap))) : 0;
}

double missingValue() {
    double v = 0;
    std::memcpy(&v, &kMissingBits, sizeof v);
    return v;
}

int32_t put16(QovitcpSocket* s, int64_t v) { return twvGuiPutI16(s, static_cast<int16_t>(v)); }

/*
** One leg. The stored labels and dates hold stored dates per bucket, the
** base first; a date set past them goes out as an empty label and the
** missing value.
*/
int32_t sendLeg(QovitcpSocket* s, const TwvCfLeg& leg, int32_t kind, int32_t sets, int32_t stored) {
    const int32_t n = leg.bucketCount > 0 && leg.bucketNames != nullptr ? leg.bucketCount : 0;
    if (twvGuiPutText(s, leg.name, fieldLength(leg.name, kNameBytes - 1)) != 0 || put16(s, n) != 0)
        return TWV_GUI_SOCKET_FAILED;
    for (int32_t b = 0; b < n; ++b) {
        const char* name = leg.bucketNames + static_cast<int64_t>(b) * kNameBytes;
        if (twvGuiPutText(s, name, fieldLength(name, kNameBytes - 1)) != 0) return TWV_GUI_SOCKET_FAILED;
        if (kind == kAllBuckets) {
            const char* second =
                leg.bucketNames2 != nullptr ? leg.bucketNames2 + static_cast<int64_t>(b) * kNameBytes : "";
            if (twvGuiPutText(s, second, fieldLength(second, kNameBytes - 1)) != 0) return TWV_GUI_SOCKET_FAILED;
        }
        const int64_t first = static_cast<int64_t>(b) * stored;
        for (int32_t p = 0; p < sets; ++p) {
            const char* label = p < stored && leg.labels != nullptr ? leg.labels + (first + p) * kLabelBytes : "";
            if (twvGuiPutText(s, label, fieldLength(label, kLabelBytes - 1)) != 0) return TWV_GUI_SOCKET_FAILED;
        }
        for (int32_t p = 0; p < sets; ++p) {
            const double d = p < stored && leg.dates != nullptr ? leg.dates[first + p] : missingValue();
            if (twvGuiPutF64(s, d) != 0) return TWV_GUI_SOCKET_FAILED;
        }
    }
    return 0;
}

}  // namespace

int32_t processCfBucketDates(RGRDStr* state, QovitcpSocket* s) {
    if (s != nullptr && twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    TwvReadWriteObject(state, kCfDatesKind, TWV_CUBEOBJ_READ);
    if (s == nullptr) return 0; /* the replay only reads the stored dates */
    const int32_t sessionHorizons = state->queryResults.horizons.count > 0 ? state->queryResults.horizons.count : 0;
    const int32_t cubeHorizons = state->cubeInfo.horizonCount;
    if (cubeHorizons < 0)
        return put16(s, int64_t{sessionHorizons} + 1) != 0 || put16(s, 0) != 0 || put16(s, 0) != 0
                   ? TWV_GUI_SOCKET_FAILED
                   : 0;
    const int32_t k = state->taskKind;
    const bool baseOnly = k == TWV_TASK_STRESS || k == TWV_TASK_DISTRIBUTE || k == TWV_TASK_MTM;
    const int32_t sets = baseOnly ? 1 : cubeHorizons + 1;
    const auto* cf = static_cast<const TwvCfDates*>(state->cfDates);
    const int32_t legs = cf != nullptr && cf->legs != nullptr && cf->legCount > 0 ? cf->legCount : 0;
    const int32_t stored = cf != nullptr ? cf->bucketType : 0;
    const int32_t kind = stored >= 0 && stored <= kAllBuckets ? stored : 1;
    if (put16(s, sets) != 0 || put16(s, legs) != 0 || put16(s, kind) != 0) return TWV_GUI_SOCKET_FAILED;
    /* the stored set holds the session's horizons + 1 dates per bucket */
    const int32_t storedSets = sessionHorizons + 1;
    for (int32_t l = 0; l < legs; ++l) {
        const int32_t rc = sendLeg(s, cf->legs[l], kind, sets, storedSets);
        if (rc != 0) return rc;
    }
    return 0;
}
