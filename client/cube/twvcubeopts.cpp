/*
** The OPTIONS object: the options block a cube was priced with, the run
** settings around it, the cross-class filter stored for later runs and
** the sub-cube count, written after pricing and read back so that a later run sees the
** cube's options. Called through TwvReadWriteObject and the bundles.
*/
#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/query/twvccfilt.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr uint32_t kWriteClearFirst = 0x80000u | 0x1000000u;
constexpr uint32_t kWriteClearSecond = 0x80u | 0x400u | 0x800u;
constexpr uint32_t kHidePaths = 0x8u;
constexpr uint32_t kKeepAfterRead = 0x200000u;      /* first flag word: set again when the run had it */
constexpr uint32_t kByPositions = 0x40000u;         /* second flag word: cleared after a read */
constexpr int32_t kPrefixTextMax = 511;
constexpr int32_t kNoMemLimit = -987654321; /* run setting 7 of descriptors before 42, as the front end's default */

/* Write the fields 2 to 14 and 16 in order. */
void writeSettings(TwvCubeItem& it, RGRDStr* s) {
    const OSTREL_OPTIONS& o = s->options;
    TwvCubeDesc& d = s->cubeDesc;
    if (o.filesPrefixLength != 0) {
        char text[kPrefixTextMax + 1];
        const int n = std::snprintf(text, sizeof text, "%dc", o.filesPrefixLength);
        it.text(text, n);
    }
    /* a stored cube written again keeps the name and the HDFS copies it was read with */
    const bool stored = twvCubeRewritingStored(s);
    static_assert(sizeof d.loadedCubeName == sizeof s->analysisItem.name);
    it.i32(d.runSetting[1]);
    it.i32(d.runSetting[2]);
    it.put(d.outTableName, sizeof d.outTableName);
    it.put(stored ? d.loadedCubeName : s->analysisItem.name, sizeof s->analysisItem.name);
    it.put(s->currency, sizeof s->currency);
    it.i32(d.runSetting[3]);
    it.i32(d.runSetting[4]);
    it.i32(d.runSetting[5]);
    it.i32(stored ? d.hdfsCopies : s->hdfsCubeCopies);
    it.i32(d.runSetting[6]);
    const int32_t m = d.textSetting != nullptr ? static_cast<int32_t>(std::strlen(d.textSetting)) : 0;
    it.text(d.textSetting, m);
    it.i32(s->runOptions.workerMemLimit);
    it.i32(d.runSetting[8]);
}

/*
** Read the fields 2 to 16 as the descriptor's version stores them; a field
** the version lacks takes its default.
*/
void readSettings(TwvCubeItem& it, RGRDStr* s) {
    OSTREL_OPTIONS& o = s->options;
    TwvCubeDesc& d = s->cubeDesc;
    if (o.filesPrefixLength != 0) {
        char text[kPrefixTextMax + 1];
        int32_t n = 0;
        twvCubeGetText(it, text, sizeof text, &n, "OPTIONS");
    }
    it.getI32(&d.runSetting[1]);
    it.getI32(&d.runSetting[2]);
    it.get(d.outTableName, sizeof d.outTableName);
    it.get(d.loadedCubeName, sizeof d.loadedCubeName);
    char code[3] = {};
    if (it.get(code, sizeof code) && (s->currency[0] == 0 || s->taskKind == TWV_TASK_JOIN))
        std::memcpy(s->currency, code, sizeof code);
    it.getI32(&d.runSetting[3]);
    d.runSetting[4] = 0;
    d.runSetting[5] = 0;
    d.hdfsCopies = 0;
    d.runSetting[6] = 1;
    d.runSetting[8] = 0;
    d.textSetting = nullptr;
    if (twvCubeStoredFrom(s, 25)) it.getI32(&d.runSetting[4]);
    if (twvCubeStoredFrom(s, 29)) it.getI32(&d.runSetting[5]);
    if (twvCubeStoredFrom(s, 134)) it.getI32(&d.hdfsCopies);
    if (twvCubeStoredFrom(s, 41)) {
        it.getI32(&d.runSetting[6]);
        int32_t m = 0;
        if (!twvCubeGetPoolText(it, &d.textSetting, &m, "OPTIONS")) return;
        if (m == -1) {
            xpmlog(TWV_MSG_GROUP, 441, nullptr);
            HandleXexit(s, TWV_RC_RESOURCE, 0);
        }
    }
    s->runOptions.workerMemLimit = kNoMemLimit;
    if (twvCubeStoredFrom(s, 42)) it.getI32(&s->runOptions.workerMemLimit);
    /* descriptors of versions 59 and 60 keep each cube's method and name count as pairs */
    d.methodPairs = nullptr;
    d.methodPairCount = 0;
    const int32_t v = d.version;
    if (v == 59 || v == 60) {
        int32_t n = 0;
        if (!it.getI32(&n) || n < 0 || int64_t{8} * n > it.left()) twvCubeRefuse(s, "OPTIONS");
        d.methodPairs =
            n > 0 ? static_cast<int32_t*>(twvCubeAlloc(s, uint64_t{8} * static_cast<uint64_t>(n))) : nullptr;
        if (n > 0) it.get(d.methodPairs, int64_t{8} * n);
        d.methodPairCount = 2 * n;
    }
    if (twvCubeStoredFrom(s, 59)) it.getI32(&d.runSetting[8]);
}

/*
** Options of older descriptors: before 59 the block kept the base
** horizon's kind (byte 632), its parameter (byte 44) and its first value
** (byte 68), and no statistic base cell; up to 171 byte 44 is cleared, and
** below 136 byte 68 still holds the first value.
*/
void oldBlock(RGRDStr* s) {
    OSTREL_OPTIONS& o = s->options;
    TwvCubeDesc& d = s->cubeDesc;
    const int32_t v = d.version;
    d.oldBaseHorizon[0] = d.oldBaseHorizon[1] = d.oldBaseHorizon[2] = 0;
    if (v <= 0 || v >= TWV_CUBEDESC_OLDEST_CURRENT) return;
    if (v < 59) {
        o.baseCellStat = -1;
        d.oldBaseHorizon[0] = o.reserved632;
        d.oldBaseHorizon[1] = o.intervalAlign;
    }
    if (v < 136) d.oldBaseHorizon[2] = o.reserved68;
    o.intervalAlign = 0;
}

/* The cross-class filter is stored from this descriptor version on. */
constexpr int32_t kFilterVersion = 67;

/*
** Field 17, the cross-class filter a later run applies: outside STRESS
** runs the first pending CCFILTER statement for all cubes (message 2103),
** else the stored filter the run read, else none. T and the WHERE text,
** then R, the class-variable names; when R >= 1 the K values as texts and
** R rows of (name, mode, value count, first value).
*/
void writeFilter(TwvCubeItem& it, RGRDStr* s, int32_t version) {
    if (version < kFilterVersion) return;
    const CCFilterData* d = nullptr;
    if (s->taskKind != TWV_TASK_STRESS) d = TwvFirstAllCubesCCFilterStmt(s);
    if (d != nullptr) xpmlog(TWV_MSG_GROUP, 2103, nullptr);
    else d = TwvStoredCCFilter(s);
    if (d == nullptr) {
        it.i32(0);
        it.i32(0);
        return;
    }
    const int32_t T = d->where != nullptr && d->whereLength > 0 ? d->whereLength : 0;
    if (T > 0) xpmlog(TWV_MSG_GROUP, 498, "%.*s", static_cast<int>(T), d->where);
    it.text(d->where, T);
    const int32_t R = d->nameCount > 0 ? d->nameCount : 0;
    it.i32(R);
    if (R < 1) return;
    it.i32(d->valueCount);
    auto text = [&](const char* t) { it.text(t, t != nullptr ? static_cast<int32_t>(std::strlen(t)) : 0); };
    for (int32_t v = 0; v < d->valueCount; ++v) text(d->values[v]);
    for (int32_t r = 0; r < R; ++r) {
        text(d->names[r]);
        it.i32(d->modes[r]);
        it.i32(d->perName[r]);
        it.i32(d->first[r]);
    }
}

/*
** Field 17 read back into the run's stored filter, every count and length
** checked against what the item holds (a bad one refuses the OPTIONS
** object); a JOIN keeps its own filter and drops the stored one (2101).
*/
void readFilter(TwvCubeItem& it, RGRDStr* s) {
    /* a version not read (0) is this build's own layout */
    if (s->cubeDesc.version != 0 && s->cubeDesc.version < kFilterVersion) return;
    char* where = nullptr;
    int32_t T = 0, R = 0, K = 0;
    if (!twvCubeGetPoolText(it, &where, &T, "OPTIONS") || T < 0 || !it.getI32(&R) || R < 0) twvCubeRefuse(s, "OPTIONS");
    if (R >= 1 && (!it.getI32(&K) || K < 0 || int64_t{4} * K > it.left() || int64_t{16} * R > it.left()))
        twvCubeRefuse(s, "OPTIONS");
    if (T == 0 && R == 0) return;
    CCFilterData* d = nullptr;
    if (TwvAllocateCCFilterData(s, R, K, &d) != QOV_OK) {
        xpmlog(TWV_MSG_GROUP, 441, nullptr);
        HandleXexit(s, TWV_RC_RESOURCE, 0);
    }
    d->where = where;
    d->whereLength = T;
    int32_t n = 0;
    for (int32_t v = 0; v < K; ++v)
        if (!twvCubeGetPoolText(it, &d->values[v], &n, "OPTIONS") || n < 0) twvCubeRefuse(s, "OPTIONS");
    for (int32_t r = 0; r < R; ++r) {
        int32_t mode = 0, count = 0, first = 0;
        if (!twvCubeGetPoolText(it, &d->names[r], &n, "OPTIONS") || n <= 0 || !it.getI32(&mode) || !it.getI32(&count) ||
            !it.getI32(&first) || (mode != TWV_CCF_IN && mode != TWV_CCF_NOTIN) || count < 0 || first < 0 ||
            int64_t{first} + count > K)
            twvCubeRefuse(s, "OPTIONS");
        d->modes[r] = mode;
        d->perName[r] = count;
        d->first[r] = first;
    }
    if (s->taskKind == TWV_TASK_JOIN) {
        xpmlog(TWV_MSG_GROUP, 2101, "%.*s", static_cast<int>(s->cubeDesc.pathLength),
               s->cubeDesc.path != nullptr ? s->cubeDesc.path : "");
        TwvReleaseCCFilterData(s, d);
        return;
    }
    TwvSetCCFilterData(s, d);
}

}  // namespace

int32_t ReadWriteOptions(RGRDStr* state, int32_t mode, int32_t subCubeArrays) {
    OSTREL_OPTIONS& o = state->options;
    TwvCubeItem it = twvCubeKindItem(state, "Options", "OPTIONS", mode, false);
    if (it.item == nullptr) return mode == TWV_CUBEOBJ_WRITE ? 1 : 0;
    if (mode == TWV_CUBEOBJ_WRITE) {
        const uint32_t first = o.runFlags;
        const uint32_t second = o.modeFlags;
        o.runFlags &= ~kWriteClearFirst;
        o.modeFlags &= ~kWriteClearSecond;
        /*
        ** A stored cube written again keeps naming the run that wrote it (CLEAN
        ** runs by that name) and its pricing by positions, which the read
        ** clears for the run.
        */
        const int32_t runType = o.runType;
        if (twvCubeRewritingStored(state)) {
            o.runType = state->cubeDesc.storedRunType;
            if (state->cubeKind == 3) o.modeFlags |= kByPositions;
        }
        it.put(&o, sizeof o);
        o.runType = runType;
        o.runFlags = first;
        o.modeFlags = second;
        writeSettings(it, state);
        writeFilter(it, state, TWV_CUBEDESC_VERSION);
        /* a joined cube keeps four values of each named sub-cube's options, as its join recorded them */
        const TwvRunItems& r = state->gridClient.items;
        const int32_t P = subCubeArrays != 0 && r.parents != nullptr ? r.parentCount : 0;
        it.i32(P);
        const int32_t* arrays[4] = {r.parentBaseCell, r.parentBaseCellStat, r.parentLoadValues, r.parentNoMktStates};
        const int32_t fallback[4] = {o.baseCell, o.baseCellStat, static_cast<int32_t>(o.modeFlags & 0x200u),
                                     static_cast<int32_t>(o.modeFlags & 0x20000u)};
        for (int32_t a = 0; a < 4 && P > 0; ++a)
            for (int32_t i = 0; i < P; ++i) it.i32(arrays[a] != nullptr ? arrays[a][i] : fallback[a]);
        twvCubeItemClose(it);
        return 0;
    }
    const uint32_t first = o.runFlags;
    OSTREL_OPTIONS stored{};
    if (it.get(&stored, sizeof stored)) {
        if (stored.filesPrefixLength < 0 || stored.filesPrefixLength > static_cast<int32_t>(sizeof stored.filesPrefix))
            twvCubeRefuse(state, "OPTIONS");
        o = stored;
        o.runFlags = (o.runFlags & ~kHidePaths) | (first & kHidePaths);
        std::memcpy(&state->cubeDesc.loadedAsOf, &o.baseDate, sizeof(int64_t));
        oldBlock(state);
    }
    readSettings(it, state);
    readFilter(it, state);
    int32_t subCubes = 0;
    if (state->taskKind != TWV_TASK_JOIN && twvCubeStoredFrom(state, 59) && it.getI32(&subCubes) && subCubes != 0) {
        if (subCubes < 0 || int64_t{16} * subCubes > it.left()) twvCubeRefuse(state, "OPTIONS");
        TwvRunItems& r = state->gridClient.items;
        int32_t** arrays[4] = {&r.parentBaseCell, &r.parentBaseCellStat, &r.parentLoadValues, &r.parentNoMktStates};
        for (int32_t** a : arrays) {
            *a = static_cast<int32_t*>(twvCubeAlloc(state, uint64_t{4} * static_cast<uint64_t>(subCubes)));
            it.get(*a, int64_t{4} * subCubes);
        }
    }
    twvCubeItemClose(it);
    o.modeFlags &= ~kByPositions;
    if (o.baseCell != 0 && state->taskKind == TWV_TASK_STRESS && state->cubeKind != 2) o.baseCell = 0;
    if ((first & kKeepAfterRead) != 0) o.runFlags |= kKeepAfterRead;
    return 0;
}
