/*
** The VaR decomposition table DVAR: one row per statistics result of a
** delta-normal cube, with the crossing's class values, the result's
** identification, its main risk statistics and one column per risk factor
** holding that factor's share of the VaR (the grid decomposes each row
** over the factors of its cube). The risk-factor list is built once per
** run; the columns are declared on the first row. Called by the
** statistics query and its loop.
*/
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "client/cube/twvcubestate.h"
#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvpool.h"
#include "qov/sup.h"
#include "support/qovtwvutil.h"
#include "twvtables.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
// Counts the columns that each DVAR table has: ten from NInst to OutputVariableLabel, then the
// seventeen of the loop in setupDVaRXV. Class, joined-cube, risk-factor and bucket columns are
// added to it there, so a new unconditional column must raise this number.
constexpr int32_t kFixedColumns = 27;
constexpr int32_t kRfLabel = 1123;

bool joinedCube(const RGRDStr* state) { return (state->options.runFlags & 0x80u) != 0; }

// The strnlen bound matters because a name may fill its whole field without a terminating zero.
int32_t nameLength(const NameInfo& v) {
    return qovtwvStrip(v.name, static_cast<int32_t>(strnlen(v.name, sizeof v.name)));
}

// Returns the list to its unbuilt state. The null dvarValues is what lets TwvSetupDvarRfList build
// again and makes TwvDvarPlace return null. dvarNames is only reset, not freed, because it points
// at the cube description's own names.
void clearList(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    for (int32_t i = 0; w.dvarMaps != nullptr && i < w.dvarMapCount; ++i) twvPoolFree(state, w.dvarMaps[i]);
    twvPoolFree(state, w.dvarMaps);
    twvPoolFree(state, w.dvarValues);
    w.dvarMaps = nullptr;
    w.dvarValues = nullptr;
    w.dvarMapCount = 0;
    w.dvarNames = nullptr;
}

/* The risk-factor columns: the delta-normal cube's factor names, one per factor, bound to the value array. */
void declareFactors(RGRDStr* state, XoVarList* vars, int32_t* counter) {
    TwvTableWork& w = *twvTableWork(state);
    const twvrec::VarFormat* setup = twvenv::findVarFmt(state, "Setup", 5);
    const bool setupFormat = setup != nullptr && setup->formatName[0] != '\0';
    // This descriptor is never declared as a column. It only fetches the text of label 1123 once,
    // which then starts the label of each factor column, as in "Contribution of the risk factor
    // EUR_Z1Y".
    XoVarDesc probe;
    setupNamestr(nullptr, state->procPool, &probe, 1, kRfLabel, "x", 1, nullptr, 0, 8, 0, XO_NUMERIC, -1, -1, -1);
    const int32_t baseLength = probe.label != nullptr ? probe.labelLen : 0;
    for (int32_t i = 0; i < w.dvarCount; ++i) {
        const NameInfo& v = w.dvarNames[i];
        const int32_t len = nameLength(v);
        XoVarDesc d;
        setupNamestr(nullptr, nullptr, &d, 1, 0, twvPoolName(state, v.name, len), len, "NLNUM", 5, 8, 0, XO_NUMERIC, 12,
                     5, 1);
        // Without a named "Setup" format the columns keep NLNUM 12.5; with one, name, width and
        // decimals are all replaced together, for example by BEST 14.6.
        if (setupFormat) {
            d.format = setup->formatName;
            d.formatLen = static_cast<int32_t>(strnlen(setup->formatName, sizeof setup->formatName));
            d.formatWidth = setup->width;
            d.formatDecimals = setup->decimals;
        }
        char label[256];
        const int n =
            std::snprintf(label, sizeof label, "%.*s %.*s", baseLength, baseLength > 0 ? probe.label : "", len, v.name);
        // snprintf returns the length the full text would have had, so a cut label must be capped:
        // a result of 300 gives 255, the characters that are really in the buffer.
        const int32_t labelLength = n < static_cast<int>(sizeof label) ? n : static_cast<int32_t>(sizeof label) - 1;
        // The local buffer is overwritten for the next factor and gone after the loop, so the
        // descriptor takes the pointer from twvPoolName instead.
        d.label = twvPoolName(state, label, labelLength);
        d.labelLen = labelLength;
        // The column is tied to this element's address, so dvarValues must stay where it is while
        // the table is written; TwvDvarPlace therefore refills the same array for each row.
        xvputd(vars, &d, 0, &w.dvarValues[i], 0, 0, 0);
        ++*counter;
    }
}

/* Declare the DVAR columns on its first row; false when the slot was emptied. */
bool setupDVaRXV(RGRDStr* state, const double* classValues) {
    TwvTableWork& w = *twvTableWork(state);
    const bool joined = joinedCube(state), comparison = twvComparisonJoin(state), buckets = twvCashFlowBuckets(state);
    const int32_t selected = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    const int32_t factors = w.dvarCount > 0 ? w.dvarCount : 0;
    // Uses the same conditions as the declarations below, and the two must be changed together.
    // One class variable and two factors give 1 + 27 + 2 = 30 columns, and a comparison of joined
    // cubes adds 4 for 34.
    const int32_t count =
        selected + kFixedColumns + (joined ? 2 : 0) + (joined && comparison ? 2 : 0) + factors + (buckets ? 1 : 0);
    if (setupNamestrsForSimStat(state) != 0) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_DVAR, count);
    if (vars == nullptr) return false;
    // Columns are bound to the work area's statRow and not to the caller's statistics, which is
    // why TwvDVaRDS copies each row into it before writing.
    const double* r = w.statRow;
    int32_t n = 0;
    addClassVarsToXV(state, vars, classValues, &n);
    twvStatColumn(vars, w, TWV_SE_NINST, &r[TWV_SE_NINST], &n);
    twvStatColumn(vars, w, TWV_SE_NMISSING, &r[TWV_SE_NMISSING], &n);
    if (joined) {
        twvStatColumn(vars, w, TWV_SE_EXPIRE, &r[TWV_SE_EXPIRE], &n);
        twvStatColumn(vars, w, TWV_SE_ALERT, &r[TWV_SE_ALERT], &n);
        if (comparison) twvCubeColumns(state, vars, &n);
    }
    twvStatOwnColumn(state, vars, "ResultNumber", TWV_SE_RESULT, &r[TWV_SE_RESULT], &n);
    twvTextColumn(state, vars, "ResultName", 1032, w.resultName, TWV_RESULT_NAME, false, &n);
    twvStatOwnColumn(state, vars, "AnalysisNumber", TWV_SE_ANALYSIS, &r[TWV_SE_ANALYSIS], &n);
    twvTextColumn(state, vars, "AnalysisName", 1023, w.dvarAnalysis, sizeof w.dvarAnalysis, false, &n);
    twvStatOwnColumn(state, vars, "AnalysisPart", TWV_SE_PART, &r[TWV_SE_PART], &n);
    twvStatColumn(vars, w, TWV_SE_BASEDATE, &r[TWV_SE_BASEDATE], &n);
    const TwvOutVarSet& ov = state->outVars;
    // Static, so that the address bound to a column is still valid when rows are written after
    // this function has returned.
    static const char kBlank[1] = {' '};
    twvTextColumn(state, vars, "OutputVariable", 1046, ov.nameBuffer != nullptr ? ov.nameBuffer : kBlank,
                  ov.nameBuffer != nullptr ? ov.maxNameLength : 1, true, &n);
    twvTextColumn(state, vars, "OutputVariableLabel", 1047, ov.labelBuffer != nullptr ? ov.labelBuffer : kBlank,
                  ov.labelBuffer != nullptr ? ov.maxLabelLength : 1, true, &n);
    for (int32_t e : {TWV_SE_DATE, TWV_SE_BASEVALUE, TWV_SE_ALPHA, TWV_SE_VAR, TWV_SE_VARPCT, TWV_SE_CONTVAR,
                      TWV_SE_MARGVAR, TWV_SE_COMPVAR, TWV_SE_VARWO, TWV_SE_INCVAR, TWV_SE_ES, TWV_SE_CONTES,
                      TWV_SE_ESWO, TWV_SE_INCES, TWV_SE_MEAN, TWV_SE_STD, TWV_SE_MEDIAN})
        twvStatColumn(vars, w, e, &r[e], &n);
    if (factors > 0) declareFactors(state, vars, &n);
    if (buckets) twvStatOwnColumn(state, vars, "BucketDate", TWV_SE_BUCKETDATE, &r[TWV_SE_BUCKETDATE], &n);
    return twvEndDeclaration(state, TWV_OUT_DVAR, "DVAR");
}

/* The analysis name of the row: its own sub-cube's under a comparison, else the run's. */
void rowAnalysis(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    std::memset(w.dvarAnalysis, ' ', sizeof w.dvarAnalysis);
    // cubeNumber counts from 1 and the lookup from 0, so cube 2 takes the second parent's name.
    // When no sub-cube is found, the run's own analysis name is used.
    const TwvCubeRecord* own =
        joinedCube(state) ? TwvComparisonCube(state, static_cast<int32_t>(w.cubeNumber) - 1) : nullptr;
    const char* name = own != nullptr ? own->analysisName : state->analysisItem.name;
    const int32_t width = own != nullptr ? TWV_ANALYSIS_CHARS : static_cast<int32_t>(sizeof state->analysisItem.name);
    const int32_t len = qovtwvStrip(name, static_cast<int32_t>(strnlen(name, static_cast<size_t>(width))));
    // The field was blanked first, so a short name ends in blanks: "LATE" is followed by 28 of
    // them. Longer names are cut at 32 characters.
    std::memcpy(w.dvarAnalysis, name, static_cast<size_t>(len < 32 ? len : 32));
}

}  // namespace

// A cube without risk factors is no error: the count becomes 0, nothing is allocated and the table
// simply has no factor columns.
QovStatus TwvSetupDvarRfList(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    const TwvCubeDesc& cube = state->cubeDesc;
    const int32_t count = cube.simRfNames != nullptr ? cube.simRfCount : 0;
    w.dvarCount = count;
    if (count <= 0 || w.dvarValues != nullptr) return QOV_OK;
    w.dvarValues = twvPoolArray<double>(state, count);
    w.dvarMaps = twvPoolArray<int32_t*>(state, 1);
    if (w.dvarValues == nullptr || w.dvarMaps == nullptr) {
        clearList(state);
        return kNoMemory;
    }
    w.dvarMapCount = 1;
    w.dvarMaps[0] = twvPoolArray<int32_t>(state, count);
    if (w.dvarMaps[0] == nullptr) {
        clearList(state);
        return kNoMemory;
    }
    // The single map is the identity, as the columns are declared in the order of the cube's own
    // factors.
    for (int32_t k = 0; k < count; ++k) w.dvarMaps[0][k] = k;
    w.dvarNames = cube.simRfNames;
    return QOV_OK;
}

// Spreads a cube's K values over the factor columns and returns the shared array, whose contents
// last only until the next call.
const double* TwvDvarPlace(RGRDStr* state, int32_t cube, const double* values, int32_t K) {
    TwvTableWork& w = *twvTableWork(state);
    if (w.dvarValues == nullptr || w.dvarCount <= 0) return nullptr;
    double missing;
    const uint64_t bits = OSTREL_MISSING_BITS;
    std::memcpy(&missing, &bits, 8);
    // Resetting every column first keeps the previous row's shares out of factors this row does
    // not fill. With two factors and the single value 7.5, the row becomes 7.5 and missing.
    for (int32_t i = 0; i < w.dvarCount; ++i) w.dvarValues[i] = missing;
    // A lone map serves every cube number; otherwise the cube picks its own map, and a number out
    // of range leaves the whole row missing.
    const int32_t m = w.dvarMapCount == 1 ? 0 : cube;
    const int32_t* map = m >= 0 && m < w.dvarMapCount ? w.dvarMaps[m] : nullptr;
    for (int32_t k = 0; map != nullptr && values != nullptr && k < K && k < w.dvarCount; ++k)
        if (map[k] >= 0 && map[k] < w.dvarCount) w.dvarValues[map[k]] = values[k];
    return w.dvarValues;
}

void TwvDVaRDS(RGRDStr* state, const OSTREL_HEADERROW* header, const int32_t* levels, const double* classValues,
               const double* stats, const double* rfValues) {
    void** handle = twvSlotHandle(state, TWV_OUT_DVAR);
    if (handle == nullptr || *handle == nullptr || header == nullptr || stats == nullptr) return;
    // Asked before the declaration, so a refused row, such as a leading total, does not declare
    // the columns.
    if (!twvStatMayWrite(state, TWV_OUT_DVAR, "DVAR", levels)) return;
    TwvTableWork& w = *twvTableWork(state);
    if (w.slots[TWV_OUT_DVAR].vars == nullptr && !setupDVaRXV(state, classValues)) return;
    // The steps from here on change only this copy, so the caller's statistics stay as they were.
    // They must all come before twvWriteRow, because the columns read from the work area.
    std::memcpy(w.statRow, stats, sizeof w.statRow);
    w.statRow[TWV_SE_ALPHA] = twvAlphaUsed(w.statRow[TWV_SE_ALPHA]);
    rowAnalysis(state);
    twvStatResultName(state, w.statRow);
    twvStatAllMissing(header, w.statRow);
    /* the values may be the list's own array already */
    if (rfValues != nullptr && rfValues != w.dvarValues && w.dvarValues != nullptr)
        std::memmove(w.dvarValues, rfValues, 8 * static_cast<size_t>(w.dvarCount));
    twvWriteRow(state, TWV_OUT_DVAR);
}
