/*
** The density and risk-factor importance tables of simulation queries:
** SIMDENS, one row per point of an output variable's estimated value
** density, and SIMRFIM, one row per ranked risk factor of an output
** variable with its importance, rank and the statistics of its changes.
** Both compose a result name for every row. Called by the density and
** importance rows of the query loop.
*/
#include "twvtables.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"
#include "support/qovtwvutil.h"

namespace {

constexpr uint32_t kNoMarketStates = 0x800u;   /* first option flag word: no states generated on the grid */
// One less than the 32 bytes of the name, so the last byte stays blank.
constexpr int32_t kResultNameRoom = 31;        /* the composed result name is cut to this */

/* SIMRFIM's bound fields of one row (the name and label texts follow it in the slot's bytes). */
struct RfimFields {
    // The numeric columns are bound to the addresses of these fields, apart from _date_, which
    // reads the work area's row date. A row is therefore set by filling the fields and then
    // writing.
    double simTime;
    double importance;
    double rank;
    // This and the four statistics after it are missing for a factor that is not in the statistics
    // layout.
    double count;
    double mean;
    double std;
    double min;
    double max;
    double instCount;
    double missingCount;
    // Taken from the row's own cube in a comparison, otherwise from the run.
    double replications;
    double missingChanges;        /* always 0 */
    double resultNumber;
    double analysisNumber;
    double analysisPart;
};

// The noreturn promise rests on HandleXexit not coming back, and callers use the block straight
// after their null check.
[[noreturn]] void outOfMemory(RGRDStr* state) {
    xpmlog(TWV_MSG_GROUP, 25, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

// Cuts toward zero, so 2.9 gives 2. NaN, infinities and values of 2.0e9 or more in size give 0,
// because converting a double outside the int32_t range is undefined.
int32_t whole(double v) { return std::isfinite(v) && std::fabs(v) < 2.0e9 ? static_cast<int32_t>(v) : 0; }

// Copies only what still fits below kResultNameRoom and moves the position by the bytes copied. At
// position 28 a text of 5 bytes gives 3 and the position becomes 31, after which further calls add
// nothing. A zero or negative length also adds nothing.
void append(char* out, int32_t* at, const char* text, int32_t length) {
    const int32_t n = length < kResultNameRoom - *at ? length : kResultNameRoom - *at;
    if (n > 0) std::memcpy(out + *at, text, static_cast<size_t>(n));
    *at += n > 0 ? n : 0;
}

/*
** The result name into the current analysis name (32 bytes, blank-padded):
** two blanks, the analysis part, ". ", the analysis name, ": ", the
** simulation time, ". " and the simulation-part text, cut to 31.
*/
void composeResultName(RGRDStr* state, double part, double simTime) {
    // The ResultName columns of both tables are bound to this work area's name, so this must run
    // before each row is written. Part 1, analysis "Sim", time 10 and the text "Value" give "  1.
    // Sim: 10. Value".
    TwvTableWork& w = *twvTableWork(state);
    char out[sizeof w.analysisName];
    std::memset(out, ' ', sizeof out);
    int32_t at = 0;
    char number[16];
    append(out, &at, "  ", 2);
    // The number is formatted while the arguments are evaluated, so the buffer is filled before
    // append reads it. Its 16 bytes hold even the longest int32_t, 11 characters and the
    // terminator.
    append(out, &at, number, std::snprintf(number, sizeof number, "%d", whole(part)));
    append(out, &at, ". ", 2);
    const char* analysis = state->analysisItem.name;
    append(out, &at, analysis, qovtwvStrip(analysis, static_cast<int32_t>(sizeof state->analysisItem.name)));
    append(out, &at, ": ", 2);
    append(out, &at, number, std::snprintf(number, sizeof number, "%d", whole(simTime)));
    append(out, &at, ". ", 2);
    const TwvOutVarSet& ov = state->outVars;
    if (ov.nameBuffer != nullptr) append(out, &at, ov.nameBuffer, qovtwvStrip(ov.nameBuffer, ov.maxNameLength));
    // Copies all bytes, blanks included, so a shorter name leaves nothing of the previous row's
    // name behind.
    std::memcpy(w.analysisName, out, sizeof out);
}

/* The simulation-part column: the output variable's name text of the state record. */
void simulationPart(RGRDStr* state, XoVarList* vars, int32_t* n) {
    // Static because the column keeps the address and reads it after this function has returned.
    static const char kBlank[1] = {' '};
    const TwvOutVarSet& ov = state->outVars;
    twvTextColumn(state, vars, "SimulationPart", 1011, ov.nameBuffer != nullptr ? ov.nameBuffer : kBlank,
                  ov.nameBuffer != nullptr ? ov.maxNameLength : 1, true, n);
}

/* Declare SIMDENS's columns, bound to the slot's copy of the density record; false when closed. */
bool setupSimDensXV(RGRDStr* state, const double* classValues) {
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_SIMDENS];
    const bool comparison = twvComparisonJoin(state);
    // Must come before the columns are bound, since they point into slot.values, the array
    // TwvSimDensDS fills for each row.
    twvSlotValues(state, slot, TWV_DENSITY_SLOTS);
    const int32_t classes = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_SIMDENS, classes + 19 + (comparison ? 2 : 0));
    if (vars == nullptr) return false;
    const double* r = slot.values;
    int32_t n = 0;
    addClassVarsToXV(state, vars, classValues, &n);
    // The cube columns come right after the class variables and exist only for a comparison, which
    // is also when the declared count grows by 2.
    if (comparison) twvCubeColumns(state, vars, &n);
    twvNumberColumn(state, vars, "NInst", 1006, "F", 8, 0, 1, &r[TWV_DN_NINST], &n);
    twvNumberColumn(state, vars, "NMissing", 1007, "F", 8, 0, 1, &r[TWV_DN_NMISSING], &n);
    twvNumberColumn(state, vars, "ResultNumber", 1033, "F", 8, 0, 1, &r[TWV_DN_RESULT], &n);
    twvTextColumn(state, vars, "ResultName", 1032, w.analysisName, sizeof w.analysisName, false, &n);
    twvNumberColumn(state, vars, "AnalysisNumber", 1026, "F", 8, 0, 1, &r[TWV_DN_ANALYSIS], &n);
    twvNumberColumn(state, vars, "AnalysisPart", 1061, "F", 8, 0, 1, &r[TWV_DN_PART], &n);
    twvNumberColumn(state, vars, "SimulationTime", 1034, "F", 5, 0, 1, &r[TWV_DN_SIMTIME], &n);
    simulationPart(state, vars, &n);
    twvNumberColumn(state, vars, "_date_", 1010, "NLDATE", -1, -1, 0, &r[TWV_DN_DATE], &n);
    twvNumberColumn(state, vars, "_X_", 1097, "F", 8, 0, 1, &r[TWV_DN_POINT], &n);
    twvNumberColumn(state, vars, "Profit", 1095, "NLNUM", 12, 5, 1, &r[TWV_DN_PROFIT], &n);
    twvNumberColumn(state, vars, "PLPct", 1094, "NLNUM", 10, 2, 1, &r[TWV_DN_PLPCT], &n);
    twvNumberColumn(state, vars, "Return", 1096, "NLNUM", 12, 5, 1, &r[TWV_DN_RETURN], &n);
    twvNumberColumn(state, vars, "PDF", 1093, "D", 12, -1, 0, &r[TWV_DN_PDF], &n);
    twvNumberColumn(state, vars, "CDF", 1091, "D", 12, -1, 0, &r[TWV_DN_CDF], &n);
    twvNumberColumn(state, vars, "CDF_Adj", 1092, "D", 12, -1, 0, &r[TWV_DN_CDFADJ], &n);
    twvNumberColumn(state, vars, "Alpha", 1067, "NLNUM", 12, 5, 1, &r[TWV_DN_ALPHA], &n);
    return twvEndDeclaration(state, TWV_OUT_SIMDENS, "SIMDENS");
}

/* Bytes of SIMRFIM's Name and Label: the longest name of the state-vector variable list (at least 1). */
int32_t factorNameLength(const RGRDStr* state) {
    const TwvMarket& m = state->gridClient.market;
    const int32_t count = m.vars != nullptr ? state->options.marketVarCount : 0;
    // Starting at 1 keeps the text columns from having a width of zero when the list is empty or
    // its names are blank.
    int32_t longest = 1;
    // Both limits apply: the count says how many entries are in use, and the capacity how many the
    // array can hold.
    for (int32_t i = 0; i < count && i < m.varCapacity; ++i) {
        const auto len = static_cast<int32_t>(strnlen(m.vars[i].name, sizeof m.vars[i].name));
        if (len > longest) longest = len;
    }
    return longest;
}

/* Declare SIMRFIM's columns, bound to the slot's fields and texts; false when closed. */
bool setupSimRfimXV(RGRDStr* state, const double* classValues) {
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_SIMRFIM];
    const bool comparison = twvComparisonJoin(state);
    // Without horizons in the query results, SimulationTime and _date_ are left out, and the
    // column count below drops from 20 to 18.
    const bool times = state->queryResults.horizons.count > 0;
    const int32_t nameLength = factorNameLength(state);
    // Releases the block of an earlier declaration, because a table opened again is declared again
    // with a name length that may differ.
    twvPoolFree(state, slot.bytes);
    // One block holds the fields, then the name, then the label. With names of 8 bytes, the name
    // starts at sizeof(RfimFields) and the label 8 bytes later. TwvSimRfimDS finds the name by the
    // same sum, so the two must change together.
    slot.bytes = twvPoolArray<uint8_t>(state, static_cast<int64_t>(sizeof(RfimFields)) + 2 * int64_t{nameLength});
    if (slot.bytes == nullptr) outOfMemory(state);
    const auto* f = reinterpret_cast<const RfimFields*>(slot.bytes);
    char* name = reinterpret_cast<char*>(slot.bytes + sizeof(RfimFields));
    char* label = name + nameLength;
    // The texts have a fixed width and no terminator, so unused bytes have to be blanks.
    std::memset(name, ' ', 2 * static_cast<size_t>(nameLength));
    const int32_t classes = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    // The count covers 18 fixed columns, two more with horizons, two for a comparison, and the
    // class variables. Adding or dropping a column below means changing it here too.
    XoVarList* vars =
        twvBeginDeclaration(state, TWV_OUT_SIMRFIM, classes + (times ? 20 : 18) + (comparison ? 2 : 0));
    if (vars == nullptr) return false;
    int32_t n = 0;
    addClassVarsToXV(state, vars, classValues, &n);
    if (comparison) twvCubeColumns(state, vars, &n);
    twvNumberColumn(state, vars, "NInst", 1006, "F", 8, 0, 1, &f->instCount, &n);
    twvNumberColumn(state, vars, "NMissing", 1007, "F", 8, 0, 1, &f->missingCount, &n);
    twvNumberColumn(state, vars, "ResultNumber", 1033, "F", 8, 0, 1, &f->resultNumber, &n);
    twvTextColumn(state, vars, "ResultName", 1032, w.analysisName, sizeof w.analysisName, false, &n);
    twvNumberColumn(state, vars, "AnalysisNumber", 1026, "F", 8, 0, 1, &f->analysisNumber, &n);
    twvNumberColumn(state, vars, "AnalysisPart", 1061, "F", 8, 0, 1, &f->analysisPart, &n);
    if (times) twvNumberColumn(state, vars, "SimulationTime", 1034, "F", 5, 0, 1, &f->simTime, &n);
    simulationPart(state, vars, &n);
    twvTextColumn(state, vars, "Name", 1098, name, nameLength, false, &n);
    // Bound to the work area's row date rather than to a field, so TwvSimRfimDS refreshes that
    // date before it writes.
    if (times) twvNumberColumn(state, vars, "_date_", 1010, "NLDATE", -1, -1, 0, &w.rowDate, &n);
    twvTextColumn(state, vars, "Label", 1105, label, nameLength, false, &n);
    twvNumberColumn(state, vars, "NRep", 1062, "F", 8, 0, 1, &f->replications, &n);
    twvNumberColumn(state, vars, "N", 1063, "F", 9, 0, 1, &f->count, &n);
    twvNumberColumn(state, vars, "NMiss", 1064, "F", 9, 0, 1, &f->missingChanges, &n);
    twvNumberColumn(state, vars, "RI", 1099, "NLNUM", 12, 5, 1, &f->importance, &n);
    twvNumberColumn(state, vars, "Rank", 1100, "F", 5, 0, 1, &f->rank, &n);
    twvNumberColumn(state, vars, "Mean", 1101, "NLNUM", 16, 2, 1, &f->mean, &n);
    twvNumberColumn(state, vars, "Std", 1102, "NLNUM", 16, 2, 1, &f->std, &n);
    twvNumberColumn(state, vars, "Min", 1103, "NLNUM", 16, 2, 1, &f->min, &n);
    twvNumberColumn(state, vars, "Max", 1104, "NLNUM", 16, 2, 1, &f->max, &n);
    return twvEndDeclaration(state, TWV_OUT_SIMRFIM, "SIMRFIM");
}

/* The name of state-vector entry index, blank-padded to length. */
void factorName(const RGRDStr* state, int32_t index, char* out, int32_t length) {
    // Blanks come first, so an index outside the list returns an all-blank name rather than the
    // previous row's. A name longer than the column is cut.
    std::memset(out, ' ', static_cast<size_t>(length));
    const TwvMarket& m = state->gridClient.market;
    const int32_t count = m.vars != nullptr ? state->options.marketVarCount : 0;
    if (index < 0 || index >= count || index >= m.varCapacity) return;
    const NameInfo& v = m.vars[index];
    const auto len = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    std::memcpy(out, v.name, static_cast<size_t>(len < length ? len : length));
}

/* The position of index in the layout's risk-factor list, -1 when it is not there. */
int32_t layoutPosition(const TwvRfStats& s, int32_t index) {
    // The statistics are laid out by place in this list, not by market variable index. With the
    // list {4, 7, 9}, index 7 gives 1. A null list finds nothing.
    for (int32_t e = 0; s.factorIndexes != nullptr && e < s.factorCount; ++e)
        if (s.factorIndexes[e] == index) return e;
    return -1;
}

}  // namespace

// Writes one row per call. The first call on an open table declares the columns, and later ones
// only refill the bound values, so class values matter only on that first call.
void TwvSimDensDS(RGRDStr* state, const TwvDensityRow*, const CrossClass*, const double* classValues,
                  const double* density, double) {
    void** handle = twvSlotHandle(state, TWV_OUT_SIMDENS);
    if (handle == nullptr || *handle == nullptr || density == nullptr) return;
    const bool noStates = (state->options.runFlags & kNoMarketStates) != 0;
    if (state->taskKind == TWV_TASK_PORTQUERY || noStates) {
        // When both conditions hold, message 175 about the missing states wins over 448. The table
        // is closed, and no row is written.
        xpmlog(TWV_MSG_GROUP, noStates ? 175 : 448, "%s", "SIMDENS");
        TwvCloseDSNoNotes(handle);
        return;
    }
    TwvTableWork& w = *twvTableWork(state);
    if (w.slots[TWV_OUT_SIMDENS].vars == nullptr && !setupSimDensXV(state, classValues)) return;
    // Every value of the record is copied first and Alpha replaced afterwards. In the other order
    // the copy would overwrite the adjusted Alpha.
    std::memcpy(w.slots[TWV_OUT_SIMDENS].values, density, sizeof(double) * TWV_DENSITY_SLOTS);
    w.slots[TWV_OUT_SIMDENS].values[TWV_DN_ALPHA] = twvAlphaUsed(density[TWV_DN_ALPHA]);
    composeResultName(state, density[TWV_DN_PART], density[TWV_DN_SIMTIME]);
    twvWriteRow(state, TWV_OUT_SIMDENS);
}

// Writes one row per ranked factor of a single output variable and horizon, all from one call. As
// in TwvSimDensDS, the first call declares the columns.
void TwvSimRfimDS(RGRDStr* state, const TwvRfimRow* row, const CrossClass*, const double* classValues,
                  const TwvRfStats* stats) {
    void** handle = twvSlotHandle(state, TWV_OUT_SIMRFIM);
    if (handle == nullptr || *handle == nullptr || row == nullptr || stats == nullptr) return;
    // Only the portfolio query is refused here. The flag for runs without grid states, which
    // closes SIMDENS, is not tested.
    if (state->taskKind == TWV_TASK_PORTQUERY) {
        xpmlog(TWV_MSG_GROUP, 448, "%s", "SIMRFIM");
        TwvCloseDSNoNotes(handle);
        return;
    }
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_SIMRFIM];
    if (slot.vars == nullptr && !setupSimRfimXV(state, classValues)) return;
    // Checked after the declaration, so a table whose variables have no ranked factors still gets
    // its columns.
    if (row->ranked < 1 || row->factors == nullptr || row->importance == nullptr) return;
    auto* f = reinterpret_cast<RfimFields*>(slot.bytes);
    // Must equal the length used when the slot's block was sized, so the market variable list has
    // to stay the same from the declaration to the last row.
    const int32_t nameLength = factorNameLength(state);
    char* name = reinterpret_cast<char*>(slot.bytes + sizeof(RfimFields));
    if (state->queryLoop != nullptr) w.rowDate = state->queryLoop->context.rowDate;
    // At least one horizon is assumed, so statistics without a horizon count are read as a single
    // block.
    const int32_t L = stats->factorCount, T = stats->horizons > 0 ? stats->horizons : 1;
    // U is the size of one statistic's block: horizons by factors. The blocks follow each other as
    // mean, standard deviation, minimum and maximum. With L = 5, T = 3, horizon 1 and position 2,
    // at is 7 and U is 15, so the four values sit at 7, 22, 37 and 52.
    const int64_t U = static_cast<int64_t>(L) * T;
    // A horizon outside the layout falls back to the first one, which keeps the index inside the
    // block.
    const int32_t h = row->header.horizon >= 0 && row->header.horizon < T ? row->header.horizon : 0;
    /* a comparison's row has its own cube's replications */
    const TwvCubeRecord* own = TwvComparisonCube(state, row->header.cube);
    int32_t ranked = 0;
    for (int32_t i = 0; i < row->ranked; ++i) {
        f->instCount = row->header.instCount;
        f->missingCount = row->header.missingCount;
        f->replications = own != nullptr ? own->replications : state->runInfo.numReplications;
        f->missingChanges = 0;
        f->analysisNumber = 1;
        // The result number doubles as the analysis part, and composeResultName gets the same
        // number for the name.
        f->resultNumber = f->analysisPart = stats->resultNumber;
        f->simTime = stats->simTime;
        composeResultName(state, stats->resultNumber, stats->simTime);
        const double ri = row->importance[i];
        f->importance = ri;
        // Ranks follow the order of the incoming list, as nothing is sorted here. A missing
        // importance gets a missing rank and uses up no number, so 0.6, missing, 0.3 are ranked 1,
        // missing, 2.
        f->rank = std::isnan(ri) ? twvQueryMissing() : ++ranked;
        /* a factor outside the layout has no statistics of its changes */
        const int32_t e = layoutPosition(*stats, row->factors[i]);
        // With e = -1 this points at a wrong element or before the array, so it may be used only
        // when known is true.
        const int64_t at = static_cast<int64_t>(h) * L + e;
        const bool known = e >= 0 && stats->stats != nullptr && stats->counts != nullptr;
        f->count = known ? stats->counts[at] : twvQueryMissing();
        f->mean = known ? stats->stats[at] : twvQueryMissing();
        f->std = known ? stats->stats[U + at] : twvQueryMissing();
        f->min = known ? stats->stats[2 * U + at] : twvQueryMissing();
        f->max = known ? stats->stats[3 * U + at] : twvQueryMissing();
        // Looked up by market variable index, not by layout position, so a factor without
        // statistics still shows its name.
        factorName(state, row->factors[i], name, nameLength);
        // The row has to go out before the next pass, because all factors share the same fields
        // and name text.
        twvWriteRow(state, TWV_OUT_SIMRFIM);
    }
}
