/*
** Row distribution on both roles (see the header): the output-variable
** classes, the client map and the distribution of a query's rows. The
** General's DistributeRows and the Captains' DistributeRows2 call it.
*/
#include "grid/query/ostrelgqdist.h"

#include <cstring>

#include "grid/query/ostrelgq.h"
#include "grid/stats/ostrelgt.h"

namespace {

// The fourth attribute holds the flag word, read unsigned so that the mask tests also work on its
// top bit. Its low byte is the variable's kind and the OV_ bits select its class and treatment.
uint32_t varFlags(const NameInfo& v) { return static_cast<uint32_t>(v.attr[3]); }
int32_t varKind(const NameInfo& v) { return static_cast<int32_t>(varFlags(v) & 0xFFu); }

/* A name as compared between lists: its bytes up to the first blank or NUL. */
int32_t nameLength(const NameInfo& v) {
    // The bound of 32 comes first, so a name that fills the whole field without a terminator is
    // not read past its end.
    int32_t n = 0;
    while (n < 32 && v.name[n] != '\0' && v.name[n] != ' ') ++n;
    return n;
}

// Header fields are read and written through memcpy because a row is a plain byte block, whose
// fields need not be aligned for a direct int or double access.
int32_t rdInt(const uint8_t* p, int32_t off) {
    int32_t v;
    memcpy(&v, p + off, 4);
    return v;
}
void wrInt(uint8_t* p, int32_t off, int32_t v) { memcpy(p + off, &v, 4); }
void wrDouble(uint8_t* p, int64_t off, double v) { memcpy(p + off, &v, 8); }

/* The value statistics of group gi's set and cube (three doubles), or null. */
const double* setStats(const RowDistSpec* d, int32_t gi, int32_t cube) {
    // A width of exactly 3 gives one triple per set, shared by its cubes; a larger width holds a
    // triple per cube. With groupsPerSet 4, extraWidth 12, group 9 and cube 2 the set is 9 / 4 = 2
    // and the triple starts at 6 within it; cube 4 would need 12 + 3 > 12 and gets null.
    if (d->extra == nullptr || d->extraWidth < 3 || d->groupsPerSet <= 0) return nullptr;
    const int32_t set = gi / d->groupsPerSet;
    const int64_t at = d->extraWidth > 3 ? 3 * static_cast<int64_t>(cube) : 0;
    if (set >= d->extraSets || cube < 0 || at + 3 > d->extraWidth) return nullptr;
    return d->extra + static_cast<int64_t>(set) * d->extraWidth + at;
}

}  // namespace

// The three class tests split the list without overlap: no class flag makes a variable plain,
// OV_DERIVED makes it derived even beside a Captain flag, and the rest are Captain-side. Row
// counts and row positions below all rest on this split.
bool OutVarMtmOnly(const NameInfo& v) { return (varFlags(v) & (OV_CAPTAIN_8M | OV_DERIVED | OV_CAPTAIN_8000)) == 0; }

bool OutVarCaptainSide(const NameInfo& v) { return !OutVarMtmOnly(v) && (varFlags(v) & OV_DERIVED) == 0; }

// Writes the list indexes in ascending order, so entry j is also the variable's row within a
// Captain group. With out null it only counts; otherwise out needs room for up to n entries.
int32_t OutVarsCaptainSide(const NameInfo* vars, int32_t n, int32_t* out) {
    int32_t c = 0;
    for (int32_t i = 0; i < n; ++i)
        if (OutVarCaptainSide(vars[i])) {
            if (out != nullptr) out[c] = i;
            ++c;
        }
    return c;
}

// Matches by name, not by position: map[i] is the Captain row within a group that carries variable
// i, or -1. For a list of Captain-side A, derived B and Captain-side C, cpn is {0, 2} and the map
// {0, -1, 1}, provided the names differ.
void OutVarsDistMap(const NameInfo* vars, int32_t n, const int32_t* cpn, int32_t oc, int32_t* map) {
    for (int32_t i = 0; i < n; ++i) {
        map[i] = -1;
        const int32_t li = nameLength(vars[i]);
        for (int32_t j = 0; j < oc; ++j) {
            const NameInfo& c = vars[cpn[j]];
            if ((varFlags(c) & OV_DERIVED) != 0 || nameLength(c) != li || memcmp(c.name, vars[i].name, static_cast<size_t>(li)) != 0)
                continue;
            map[i] = j;
            // The first Captain row of that name wins, so duplicate names share one row.
            break;
        }
    }
}

/*
** Profit and loss is taken in the preliminary base-cell query too: its PL
** column is the value less the base value as in every other query, so the
** -7 switch no longer turns the conversion off.
*/
void RowDistModes(const NodeState* ns, int32_t kind, int32_t /* plSwitch */, RowDistSpec* d) {
    const OSTREL_OPTIONS& o = ns->options;
    const bool stress = o.runType == OSTREL_TASK_STRESS;
    const bool postVars = (o.runFlags & OSTREL_RUN_POSTVARS) != 0;
    // Ratios are held back only when OSTREL_RUN_POSTVARS is set, and even then the pre-pass
    // outside a stress run takes them. That same pre-pass is the one case that drops the plain
    // variables.
    d->ratios = !postVars || (!stress && kind == QK_PREPASS) ? 1 : 0;
    d->skipMtmOnly = postVars && !stress && kind == QK_PREPASS ? 1 : 0;
    d->pnl = !stress && ns->deltaNormal == 0 ? 1 : 0;
    d->refKind = o.mitCount != 0 ? 16 : 6;
}

// Turns groups of oc Captain rows into groups of O client rows, one group at a time. Value vectors
// are handed on by pointer and changed in place, so pValues must outlive the client rows and no
// longer holds the received numbers afterwards. With copy 0 the Captain rows also keep their own
// headers, relabelled where they lie. Storage must offer VL doubles for each plain or derived row
// written. A failure in a later group leaves the earlier ones already converted.
QovStatus DistributeRowsBy(const RowDistSpec* d, int64_t S, int32_t copy, int32_t clientRows, double* storage,
                           int32_t* cLevels, uint8_t* cHeaders, double** cValues, const int32_t* pLevels,
                           uint8_t* pHeaders, double** pValues, int64_t VL, const double* mtmOnlyVals) {
    const NameInfo* vars = d->vars;
    const int32_t n = d->varCount, oc = d->cpnCount, O = d->clientCount;
    const int32_t* cpn = d->cpn;
    int32_t mtm = -1, ref = -1;
    // The scan does not stop at a match, so the last row of a kind counts.
    for (int32_t j = 0; j < oc; ++j) {
        if (varKind(vars[cpn[j]]) == OV_KIND_MTM) mtm = j;
        if (varKind(vars[cpn[j]]) == d->refKind) ref = j;
    }
    // The mark-to-market row is required because each group takes its cube, its levels and the
    // source of its derived rows from it. A missing reference row is not refused here.
    if (mtm < 0 || O <= 0 || oc <= 0) return GQ_S_FAILED;
    const int32_t N = d->classCount;
    const int32_t c0 = d->baseValues > 0 ? d->baseValues : 1;
    // Only whole groups are handled: 10 client rows with O = 4 give 2 groups.
    const int32_t groups = clientRows / O;
    // Runs on across groups without a reset, so mtmOnlyVals must be packed group after group, with
    // the plain variables in list order.
    int64_t mtmAt = 0;
    for (int32_t gi = 0; gi < groups; ++gi) {
        const int64_t pRow0 = static_cast<int64_t>(gi) * oc;
        const int64_t cRow0 = static_cast<int64_t>(gi) * O;
        uint8_t* mHdr = pHeaders + (pRow0 + mtm) * S;
        const int32_t* mLev = pLevels + (pRow0 + mtm) * N;
        double* mVec = pValues[pRow0 + mtm];
        const double* rVec = ref >= 0 ? pValues[pRow0 + ref] : nullptr;
        const int32_t cube = rdInt(mHdr, HDR_CUBE);
        const int32_t baseCell = cube >= 0 && cube < d->cubeMarks && d->baseCellMarks != nullptr ? d->baseCellMarks[cube] : 0;
        /* the group's vectors: its cube's states then the base value (per cube), else VL values ending in it */
        int64_t basePos = VL - 1, L = VL;
        if (d->cubeStates != nullptr) {
            if (cube < 0 || cube >= d->cubeStateCount || d->cubeStates[cube] < 0 || d->cubeStates[cube] + c0 > VL)
                return GQ_S_FAILED;
            // For a cube with 100 states and 2 base values the base value sits at 100 and L is
            // 102, which VL must cover. VL stays the spacing in storage even where a cube uses
            // fewer values.
            basePos = d->cubeStates[cube];
            L = basePos + c0;
        }
        /* the mark-to-market row's header as it came, before a relabelling in place */
        uint8_t mHdrCopy[512];
        // Derived and plain rows later in the group take their header from this copy. Read from
        // the live header, they would inherit the index, flags and statistics written to the
        // mark-to-market row when it is relabelled in place. At most 512 bytes are kept, and rows
        // built from the copy receive no more than that.
        const int64_t hdrCopy = S < static_cast<int64_t>(sizeof mHdrCopy) ? S : static_cast<int64_t>(sizeof mHdrCopy);
        memcpy(mHdrCopy, mHdr, static_cast<size_t>(hdrCopy));
        int32_t written = 0;
        for (int32_t i = 0; i < n && written < O; ++i) {
            const uint32_t f = varFlags(vars[i]);
            const bool bcRow = baseCell != 0 && (f & OV_NOT_BASECELL) == 0;
            uint8_t* hdr = nullptr;
            double* vec = nullptr;
            int32_t flagsOut = static_cast<int32_t>(f);
            bool fresh = false, isMtm = false;
            // Counts rows written rather than variables seen, so a skipped variable leaves no hole
            // inside the group.
            const int64_t K = cRow0 + written;
            if (OutVarMtmOnly(vars[i])) {
                if (d->skipMtmOnly != 0 || mtmOnlyVals == nullptr) continue;
                vec = storage;
                storage += VL;
                // A plain variable has one number and no states, so its vector is zero except at
                // the base position.
                memset(vec, 0, static_cast<size_t>(VL) * 8);
                vec[basePos] = mtmOnlyVals[mtmAt++];
                fresh = true;
            } else if (varKind(vars[i]) == OV_KIND_MTM && (f & OV_DERIVED) == 0) {
                vec = mVec;
                // The header gets the bare kind, but the profit and ratio tests below still use
                // the list entry's full flags in f.
                flagsOut = OV_KIND_MTM;
                isMtm = true;
                if (!copy) hdr = mHdr;
            } else if ((f & OV_DERIVED) != 0) {
                vec = storage;
                storage += VL;
                // Reads mVec as it stands at this variable's turn; the list order therefore
                // matters once the mark-to-market row itself has been changed.
                ConvertValue(static_cast<int32_t>(f), mVec, vec, L, bcRow ? 1 : 0);
                fresh = true;
            } else {
                const int32_t j = d->map[i];
                if (j < 0) continue;
                vec = pValues[pRow0 + j];
                // The header's flags come from the Captain's entry of that name, while the
                // conversions below follow entry i.
                flagsOut = static_cast<int32_t>(varFlags(vars[cpn[j]]));
                if (!copy) hdr = pHeaders + (pRow0 + j) * S;
            }
            if (copy || fresh) {
                // A fresh row has no Captain row of its own, so it borrows the cube and levels of
                // the group's mark-to-market row.
                const bool fromMtm = fresh || varKind(vars[i]) == OV_KIND_MTM;
                uint8_t* to = cHeaders + K * S;
                const uint8_t* from = fromMtm ? mHdrCopy : pHeaders + (pRow0 + d->map[i]) * S;
                // memmove, since client and Captain headers may share one buffer.
                if (to != from) memmove(to, from, static_cast<size_t>(fromMtm ? hdrCopy : S));
                if (N > 0) memmove(cLevels + K * N, fromMtm ? mLev : pLevels + (pRow0 + d->map[i]) * N, static_cast<size_t>(N) * 4);
                cValues[K] = vec;
                hdr = to;
            }
            // The labels are set after the header copy, which would otherwise overwrite them.
            wrInt(hdr, HDR_OUTVAR, i);
            wrInt(hdr, HDR_FLAGS, flagsOut);
            if (isMtm)
                if (const double* x = setStats(d, gi, cube)) {
                    wrDouble(hdr, offsetof(OSTREL_HEADERROW, minValue), x[0]);
                    wrDouble(hdr, offsetof(OSTREL_HEADERROW, maxValue), x[1]);
                    wrDouble(hdr, offsetof(OSTREL_HEADERROW, sumSquares), x[2]);
                }
            // The subtraction comes before the ratios, so a variable with both flags divides its
            // profit and loss, not its full value. Base-cell rows get no ratio at all.
            if ((f & static_cast<uint32_t>(OUTVAR_PNL)) != 0 && d->pnl != 0) SubtractMtM(vec, bcRow ? 1 : 0, basePos);
            if (d->ratios != 0 && !bcRow) {
                if ((f & OV_RATIO_MTM) != 0) DivideRow(vec, mVec, 0, L);
                if ((f & OV_RATIO_REF) != 0) DivideRow(vec, rVec, 0, L);
            }
            ++written;
        }
    }
    return QOV_OK;
}

// Gives O, the rows per client group: of 5 variables with 2 plain, statistics and values have 5
// rows, density and the pre-pass 3. Another kind yields 0, which DistributeRowsBy refuses.
int32_t OutVarsClientCount(const NameInfo* vars, int32_t n, int32_t kind) {
    int32_t plain = 0;
    for (int32_t i = 0; i < n; ++i) plain += OutVarMtmOnly(vars[i]) ? 1 : 0;
    switch (kind) {
    case QK_STATISTICS:
    case QK_VALUES: return n;
    case QK_DENSITY:
    case QK_PREPASS: return n - plain;
    default: return 0;
    }
}

QovStatus DistributeRows2(const NodeState* ns, QOVPool* pool, int32_t plSwitch, int32_t kind, int32_t classCount, int64_t S, int32_t copy,
                          int32_t clientRows, double* storage, int32_t* cLevels, uint8_t* cHeaders, double** cValues,
                          const int32_t* pLevels, uint8_t* pHeaders, double** pValues, int64_t VL, const double* mtmOnly,
                          const double* extra, int32_t extraWidth, int32_t extraSets, int32_t groupsPerSet,
                          const int32_t* cubeStates, int32_t cubeStateCount, int32_t baseValues) {
    const int32_t n = ns->outVars != nullptr ? ns->outVarCount : 0;
    // At least one entry is requested, so a null result means no memory and not an empty list. An
    // empty list goes on and ends as GQ_S_FAILED for want of a mark-to-market row.
    const uint64_t bytes = static_cast<uint64_t>(n > 0 ? n : 1) * 4;
    auto* cpn = static_cast<int32_t*>(pool->alloc(pool, bytes, 0));
    auto* map = static_cast<int32_t*>(pool->alloc(pool, bytes, 0));
    QovStatus st = cpn == nullptr || map == nullptr ? GQ_S_NOMEM : QOV_OK;
    if (st == QOV_OK) {
        RowDistSpec d{};
        d.vars = ns->outVars;
        d.varCount = n;
        d.clientCount = OutVarsClientCount(ns->outVars, n, kind);
        d.cpn = cpn;
        // Must run before OutVarsDistMap, which reads the cpn entries filled here.
        d.cpnCount = OutVarsCaptainSide(ns->outVars, n, cpn);
        d.map = map;
        d.classCount = classCount;
        OutVarsDistMap(ns->outVars, n, cpn, d.cpnCount, map);
        RowDistModes(ns, kind, plSwitch, &d);
        d.extra = extra;
        d.extraWidth = extraWidth;
        d.extraSets = extraSets;
        d.groupsPerSet = groupsPerSet;
        d.cubeStates = cubeStates;
        d.cubeStateCount = cubeStateCount;
        d.baseValues = baseValues;
        /* the cubes whose rows are presummed base-cell blocks in this query */
        d.baseCellMarks = ns->statsDesc.baseCellCubes;
        d.cubeMarks = ns->statsDesc.baseCellCubes != nullptr ? ns->statsDesc.baseCellCubeCount : 0;
        st = DistributeRowsBy(&d, S, copy, clientRows, storage, cLevels, cHeaders, cValues, pLevels, pHeaders, pValues, VL, mtmOnly);
    }
    // The spec only borrows both lists, so they are freed on success and failure alike once the
    // distribution has returned.
    if (cpn != nullptr) pool->free(pool, cpn);
    if (map != nullptr) pool->free(pool, map);
    return st;
}

// Carries pre-pass headers, b rows per group with the derived variables, into the Captain layout
// of a rows per group. The mark-to-market row takes the header of the group's kind 5 row instead
// of its own. For mark-to-market M, derived kind 5 P and Captain-side Q, b is 3 and a is 2: in
// group 1, pre row 4 goes to target row 2 and pre row 5 to target row 3.
void MapHeaderStatsForPV(const NameInfo* vars, int32_t n, const uint8_t* pre, int32_t preRows, uint8_t* target, int64_t rowBytes) {
    if (vars == nullptr || n <= 0 || pre == nullptr || target == nullptr || rowBytes <= 0) return;
    const int32_t a = OutVarsCaptainSide(vars, n, nullptr);
    const int32_t b = OutVarsClientCount(vars, n, QK_PREPASS);
    if (a <= 0 || b <= 0) return;
    /* a variable's row within its group (plain variables have none in the pre-pass) and its Captain-side row */
    int32_t pnl = -1, k = 0;
    for (int32_t i = 0; i < n && pnl < 0; ++i) {
        if (OutVarMtmOnly(vars[i])) continue;
        if (varKind(vars[i]) == 5) pnl = k;
        ++k;
    }
    // In place, only the mark-to-market header would change, so without a kind 5 row there is
    // nothing to do.
    if (pnl < 0 && target == pre) return;
    const int32_t groups = preRows / b;
    for (int32_t g = 0; g < groups; ++g) {
        int32_t row = 0, f = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (OutVarMtmOnly(vars[i])) continue;
            // Derived variables advance the pre-pass row but not the Captain row, hence two
            // counters.
            const int32_t at = row++;
            if (!OutVarCaptainSide(vars[i])) continue;
            /* Captain-side variables keep their list order: the f-th of them is Captain row f */
            const int32_t cf = f++;
            const uint8_t* from = nullptr;
            if (pnl >= 0 && varKind(vars[i]) == OV_KIND_MTM) from = pre + (static_cast<int64_t>(g) * b + pnl) * rowBytes;
            else if (target != pre) from = pre + (static_cast<int64_t>(g) * b + at) * rowBytes;
            uint8_t* to = target + (static_cast<int64_t>(g) * a + cf) * rowBytes;
            if (from != nullptr && from != to) memmove(to, from, static_cast<size_t>(rowBytes));
        }
    }
}
