/*
** Output-variable columns of query rows: the name, label and cash-flow
** bucket value of a row's output variable, the horizon columns one result
** level carries, the indexes of the mitigation output variables and the
** bucket-name trace. Called by the query loop's row handlers and the
** QUERY statement parser.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "client/tables/twvtables.h"
#include "twvquery.h"

namespace {

constexpr int32_t kBucketName = 33;   /* bytes of a bucket-name field */

int32_t atLeastOne(int32_t n) { return n > 0 ? n : 1; }

/* The leg table of logical cube cube (the cube's own outside a join or without per-cube tables). */
TwvCfLegTable* legTable(RGRDStr* state, int32_t cube) {
    const TwvQuerySession& q = state->querySession;
    if (q.cubeCfLegs != nullptr && cube >= 0 && cube < TwvComparedCubes(state) && q.cubeCfLegs[cube] != nullptr)
        return q.cubeCfLegs[cube];
    return q.cfLegs;
}

const char* bucketName(const char* names, int32_t b) { return names != nullptr ? names + b * kBucketName : nullptr; }

/* Per output variable the value block of the bucket named after it; null without memory. */
const double** bucketRefs(RGRDStr* state, TwvCfLegTable* t) {
    if (t->outVarBuckets != nullptr) return t->outVarBuckets;
    const TwvOutVarSet& s = state->outVars;
    auto** refs = twvPoolArray<const double*>(state, s.outVarCount);
    if (refs == nullptr) return nullptr;
    const int64_t block = int64_t{t->horizonCount} + 1;
    for (int32_t l = 0; l < t->legCount; ++l) {
        const TwvQueryCfLeg& leg = t->legs[l];
        for (int32_t b = 0; b < leg.bucketCount; ++b) {
            const double* values = leg.values != nullptr ? leg.values + 1 + b * block : nullptr;
            const char* names[2] = {};
            int32_t count = 0;
            if (t->queryStyle == 3 && leg.names2 != nullptr) names[count++] = bucketName(leg.names2, b);
            if (leg.names != nullptr) names[count++] = bucketName(leg.names, b);
            int32_t next = 0;
            for (int32_t i = s.outVarCount - 1; i >= 0 && next < count; --i) {
                const int32_t len = TwvQuerySafeStrLen(names[next], kBucketName, nullptr);
                if (s.outVarLengths[i] == len && std::memcmp(s.outVarStrings[i], names[next], static_cast<size_t>(len)) == 0) {
                    refs[i] = values;
                    ++next;
                }
            }
        }
    }
    t->outVarBuckets = refs;
    return refs;
}

void traceNames(const TwvQueryCfLeg& leg, int32_t l, const char* names, const char* tag) {
    if (names == nullptr) {
        xpslog("DEBUG:[TwvQueryDebugCfBucketNames][legi:%d][nbuckets:%d][%s:NULL]", l, leg.bucketCount, tag);
        return;
    }
    xpslog("DEBUG:[TwvQueryDebugCfBucketNames][legi:%d][nbuckets:%d][%s:0x%016llX]", l, leg.bucketCount, tag,
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(names)));
    const bool second = std::strcmp(tag, "bnames_2") == 0;
    for (int32_t b = 0; b < leg.bucketCount; ++b) {
        const char* n = bucketName(names, b);
        const int32_t len = TwvQuerySafeStrLen(n, kBucketName, nullptr);
        xpslog(second ? "DEBUG:[TwvQueryDebugCfBucketNames][legi:%d][bucketIdx:%d][bnames_2:%.*s][bnamel:%d]"
                      : "DEBUG:[TwvQueryDebugCfBucketNames][legi:%d][bucketIdx:%d][bname:%.*s][bnamel:%d]",
               l, b, len, n, len);
    }
}

void debugBucketNames(RGRDStr* state, const TwvCfLegTable* t) {
    if (state->debugFlag == 0 || t == nullptr || t->outVarBuckets != nullptr) return;
    xpslog("DEBUG:[TwvQueryDebugCfBucketNames][nlegs:%d]", t->legCount);
    for (int32_t l = 0; l < t->legCount; ++l) {
        traceNames(t->legs[l], l, t->legs[l].names, "bnames");
        traceNames(t->legs[l], l, t->legs[l].names2, "bnames_2");
    }
}

/* The name a row of query kind 0, 2, 4 or 6 shows for an output variable of type code, or null. */
const char* shownName(uint32_t code, const char* name, int32_t len) {
    switch (code) {
        case TWV_OVC_CASH: return "Cash";
        case TWV_OVC_PL: return "P/L";
        case TWV_OVC_EXPOSURE: return "Exposure";
        case TWV_OVC_RETURN: return "Return";
        default: return twvSameNameFold(name, len, "_adjexposure_", 13) ? "Exposure" : nullptr;
    }
}

}  // namespace

void setupOutVarsBuffer(RGRDStr* state, TwvOutVarBuffer* buffer, const OSTREL_HEADERROW* header, int32_t queryKind,
                        int32_t row, int32_t rows) {
    const int32_t horizon = header->horizon, v = header->outVar, cube = header->cube;
    TwvCfLegTable* legs = legTable(state, cube);
    if (buffer == nullptr) return;
    const bool known = buffer->names != nullptr && v >= 0 && v < state->outVars.outVarCount;
    const uint32_t code = known ? buffer->types[v] & TWV_OV_CODE_MASK : 0;
    if (buffer->on != 0 && known) {
        std::memset(buffer->nameField, ' ', static_cast<size_t>(buffer->nameWidth));
        const bool pl = (queryKind == TWV_QK_RFIM || queryKind == TWV_QK_SENS) && code == TWV_OVC_VALUE;
        const char* name = pl ? "P/L" : buffer->names[v];
        int32_t len = pl ? 3 : buffer->nameLengths[v];
        if (len > buffer->nameWidth) len = buffer->nameWidth;
        std::memcpy(buffer->nameField, name, static_cast<size_t>(len));
        std::memset(buffer->labelField, ' ', static_cast<size_t>(buffer->labelWidth));
        const int32_t label = TwvGetLabelNo(pl ? TWV_OVC_PL : code);
        const char* text = nullptr;
        int64_t n = 0;
        if (label > 0 && Myxkread(TWV_MSG_GROUP, label, &text, &n) == 0)
            std::memcpy(buffer->labelField, text, static_cast<size_t>(n < buffer->labelWidth ? n : buffer->labelWidth));
        if (legs != nullptr) {
            legs->bucketValue = twvQueryMissing();
            if (legs->legCount > 0 && state->scenCf == nullptr && queryKind != TWV_QK_SENS) {
                const int32_t step = rows / 10 > 2 ? rows / 10 : 2;
                if (state->debugFlag != 0 && (row % step == 0 || row == rows - 1))
                    xpslog("DEBUG:[setupOutVarsBuffer][rowIdx:%d][nRows:%d][nlegs:%d][qstyle:%d]", row, rows,
                           legs->legCount, legs->queryStyle);
                debugBucketNames(state, legs);
                const double** refs = bucketRefs(state, legs);
                int32_t first = 0;
                for (int32_t c = 0; c < cube && c < TwvComparedCubes(state); ++c)
                    first += atLeastOne(state->gridClient.items.parents[c].horizonCount);
                const int32_t at = horizon - first;
                if (refs != nullptr && refs[v] != nullptr && at >= 0 && at <= legs->horizonCount)
                    legs->bucketValue = refs[v][at];
            }
        }
    }
    if (!known || (queryKind != TWV_QK_STATISTICS && queryKind != TWV_QK_DENSITY && queryKind != TWV_QK_RFIM &&
                   queryKind != TWV_QK_SENS))
        return;
    int32_t len = buffer->nameWidth;
    while (len > 0 && buffer->nameField[len - 1] == ' ') --len;
    const char* shown = shownName(code, buffer->nameField, len);
    if (shown == nullptr) return;
    std::memset(buffer->nameField, ' ', static_cast<size_t>(len));
    const size_t n = std::strlen(shown);
    std::memcpy(buffer->nameField, shown, n < static_cast<size_t>(buffer->nameWidth) ? n : static_cast<size_t>(buffer->nameWidth));
}

int32_t TwvComparedCubes(const RGRDStr* state) {
    const TwvRunItems& it = state->gridClient.items;
    return twvComparisonJoin(state) && it.parents != nullptr ? it.parentCount : 0;
}

int32_t CalcNOutVarSetsPerLev(RGRDStr* state) {
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    const int32_t cubes = TwvComparedCubes(state);
    const TwvRunItems& it = state->gridClient.items;
    if (twvComparisonJoin(state)) {
        if (stress) return cubes;
        int32_t n = 0;
        for (int32_t c = 0; c < cubes; ++c) n += atLeastOne(it.parents[c].horizonCount);
        return n;
    }
    return stress ? 1 : atLeastOne(it.cube.horizonCount);
}

void checkMitigationVars(RGRDStr* state) {
    TwvOutVarSet& s = state->outVars;
    struct Target {
        const char* name;
        int32_t length;
        int32_t* index;
    } targets[] = {{"COLLATERALVALUE", 15, &s.collateralIndex},
                   {"EXPOSURE", 8, &s.exposureIndex},
                   {"_MITIGANT_ADJVAL_", 17, &s.mitigantAdjIndex},
                   {"_ADJEXPOSURE_", 13, &s.adjExposureIndex},
                   {"_ADJNEGEXP_", 11, &s.adjNegExposureIndex}};
    for (Target& t : targets) *t.index = -1;
    for (int32_t i = 0; s.outVarStrings != nullptr && i < s.outVarCount; ++i)
        for (Target& t : targets)
            if (twvSameNameFold(s.outVarStrings[i], s.outVarLengths[i], t.name, t.length)) *t.index = i;
}

void TwvQueryDebugCfBucketNames(RGRDStr* state) { debugBucketNames(state, state->querySession.cfLegs); }
