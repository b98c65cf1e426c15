/*
** The options of the transposed statistics table: the order of its output
** variables and horizons, fixed before the statistics queries run. Called
** by the RUN and QUIT handlers when the OUTPUT statement asked for
** SIMSTAT_TRANSPOSE; SIMSTATTRANS reads the lists.
*/
#include "twvtables.h"

#include <algorithm>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/gui/twvgui.h"
#include "qov/sup.h"

namespace {

constexpr uint32_t kHiddenBit = 0x10000;   /* output-variable flag: not a column of the result tables */

uint32_t typeCode(const TwvOutVarSet& ov, int32_t i) { return ov.outVarTypes != nullptr ? ov.outVarTypes[i] & 0xFFu : 0; }

/* Message 714 and the result that says which list could not be made. */
int32_t noMemory(int32_t result) {
    xpmlog(TWV_MSG_GROUP, 714, nullptr);
    return result;
}

}  // namespace

int32_t TwvHandleTransposeOptions(RGRDStr* state) {
    RgrdSimStatOptions& o = state->simStatOptions;
    const TwvOutVarSet& ov = state->outVars;
    const int32_t outCount = ov.outVarStrings != nullptr ? ov.outVarCount : 0;
    twvPoolFree(state, o.transposeVarPos);
    o.transposeVarPos = twvPoolArray<int32_t>(state, outCount);
    if (o.transposeVarPos == nullptr) return noMemory(-1);
    if (o.transposeVarNames == nullptr) {
        /* every output variable that is a column, in set order; the list counts the names it holds */
        int32_t listed = 0;
        for (int32_t i = 0; i < outCount; ++i)
            if ((ov.outVarTypes[i] & kHiddenBit) == 0 && typeCode(ov, i) != 1) ++listed;
        o.transposeVarNames = reinterpret_cast<char (*)[33]>(twvPoolArray<char>(state, 33 * static_cast<int64_t>(listed)));
        if (o.transposeVarNames == nullptr) return noMemory(-2);
        int32_t v = 0;
        for (int32_t i = 0; i < outCount; ++i) {
            if ((ov.outVarTypes[i] & kHiddenBit) != 0 || typeCode(ov, i) == 1) continue;
            const int32_t len = ov.outVarLengths[i] < 32 ? ov.outVarLengths[i] : 32;
            std::memcpy(o.transposeVarNames[v], ov.outVarStrings[i], static_cast<size_t>(len));
            o.transposeVarPos[i] = ++v;
        }
        o.transposeVarCount = listed;
    } else {
        for (int32_t k = 0; k < o.transposeVarCount; ++k) {
            const char* name = o.transposeVarNames[k];
            const auto len = static_cast<int32_t>(strnlen(name, 33));
            int32_t found = -1;
            for (int32_t i = 0; i < outCount && found < 0; ++i)
                if (typeCode(ov, i) != 1 && twvSameNameFold(ov.outVarStrings[i], ov.outVarLengths[i], name, len))
                    found = i;
            if (found < 0) {
                xpmlog(TWV_MSG_GROUP, 713, "%.*s", len, name);
                for (int32_t i = 0; i < outCount; ++i)
                    if (typeCode(ov, i) != 1) xpslog("%.*s", ov.outVarLengths[i], ov.outVarStrings[i]);
                return 1;
            }
            o.transposeVarPos[found] = k + 1;
        }
    }
    if (o.transposeHorizons == nullptr) {
        /* every horizon; in a comparison each sub-cube's rows count their own, the longest list of them */
        int32_t times = state->queryResults.horizons.count > 0 ? state->queryResults.horizons.count : 0;
        if (TwvComparisonCube(state, 0) != nullptr) {
            times = 0;
            for (int32_t c = 0; const TwvCubeRecord* r = TwvComparisonCube(state, c); ++c)
                times = std::max(times, r->horizonCount > 0 ? r->horizonCount : 1);
        }
        o.transposeHorizons = twvPoolArray<int32_t>(state, times);
        if (o.transposeHorizons == nullptr) return noMemory(-4);
        o.transposeHorizonPos = twvPoolArray<int32_t>(state, times + 1);
        if (o.transposeHorizonPos == nullptr) return noMemory(-5);
        for (int32_t h = 1; h <= times; ++h) {
            o.transposeHorizons[h - 1] = h;
            o.transposeHorizonPos[h] = h;
        }
        o.transposeHorizonCount = times;
    }
    return 0;
}
