/*
** The instrument-values table INSTVALS of a query: a row per instrument
** of the preliminary values query with its running number, the position's
** own columns in a PRICE run (the positions read again, one per row) or
** its class variables in a STRESS run, the run's base date and the value
** of the first output variable that is a value. Called by the values rows
** of the query loop; sorted by InstNumber when it is closed.
*/
#include "twvtables.h"

#include <cctype>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvpds.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"

namespace {

/* The bound places: the instrument counter, the base date, the value. */
enum : int32_t { kNumber = 0, kDate = 1, kValue = 2, kPlaces = 3 };

/* The first output variable of type code 3 (a value), or -1. */
int32_t valueVariable(const RGRDStr* state) {
    const TwvOutVarSet& o = state->outVars;
    for (int32_t k = 0; k < o.outVarCount; ++k)
        if ((o.outVarTypes[k] & 0xFFu) == 3) return k;
    return -1;
}

/* The names of the position columns that carry a label, matched case-blind over their whole length. */
struct LabelledName {
    const char* name;
    int32_t label;
};
constexpr LabelledName kLabelled[] = {{"InstID", 1021}, {"InstType", 1029}, {"InstSource", 1030}};

int32_t positionLabel(const char* name, size_t length) {
    for (const LabelledName& l : kLabelled) {
        if (std::strlen(l.name) != length) continue;
        size_t i = 0;
        while (i < length &&
               std::toupper(static_cast<unsigned char>(name[i])) == std::toupper(static_cast<unsigned char>(l.name[i])))
            ++i;
        if (i == length) return l.label;
    }
    return 0;
}

/* The length of a position variable's name (blank- or NUL-padded in its 32 bytes). */
size_t nameLength(const NameInfo& info) {
    size_t n = strnlen(info.name, sizeof info.name);
    while (n > 0 && info.name[n - 1] == ' ') --n;
    return n;
}

/*
** The position columns, bound to the position row at each variable's
** offset: a numeric variable a number, any other but an array (which is
** no output column) a text of its length.
*/
void positionColumns(RGRDStr* state, XoVarList* vars, int32_t* counter) {
    const TwvPosVarSet& set = state->gridClient.positions.pos;
    if (set.row == nullptr || set.info == nullptr || set.offsets == nullptr) return;
    for (int32_t i = 0; i < set.count; ++i) {
        const NameInfo& info = set.info[i];
        if (info.kind == TWV_NAMEINFO_ARRAY) continue;
        const size_t length = nameLength(info);
        const char* name = twvPoolName(state, info.name, static_cast<int32_t>(length));
        const int32_t label = positionLabel(name, length);
        uint8_t* place = set.row + set.offsets[i];
        if (info.kind == TWV_NAMEINFO_NUMERIC)
            twvNumberColumn(state, vars, name, label, nullptr, -1, -1, 0, reinterpret_cast<const double*>(place),
                            counter);
        else
            twvTextColumn(state, vars, name, label, reinterpret_cast<const char*>(place), info.attr[0], false, counter);
    }
}

/* The positions made ready to be read again from the first: the row reset, the table or the reader rewound. */
void rewindPositions(RGRDStr* state) {
    TwvPositions& p = state->gridClient.positions;
    TwvTableWork& w = *twvTableWork(state);
    twvpdsInitPosBuffers(state);
    w.instValsPass = 1;
    w.instValsRead = 0;
    if (p.table != nullptr) {
        if (const XoStatus st = xbyrwnd(p.table, 66); st != XO_OK) xprrlog(static_cast<QovStatus>(st));
    } else {
        twvpdsRewind(static_cast<RskPdsHandle*>(state->positionReader));
    }
}

/*
** The next position into the position row: the table's next record, or
** the reader's next position. A failed read leaves the row as it was, so
** that the row written shows the position read last.
*/
void readNextPosition(RGRDStr* state) {
    TwvPositions& p = state->gridClient.positions;
    if (p.table == nullptr) {
        TwvTableWork& w = *twvTableWork(state);
        twvpdsReadPositionForValDS(state, &w.instValsPass, &w.instValsRead);
        return;
    }
    const XoStatus st = xybyget(p.table);
    if (st != XO_OK) {
        XoRow r{};
        r.table = p.table;
        if (st < 0 || p.table->reportFlags == 2) xofprc(&r, st, 1);
        return;
    }
    if (p.columnGet != nullptr && p.pos.row != nullptr) xyvget(p.columnGet, p.pos.row);
}

bool declare(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_INSTVALS];
    double* v = twvSlotValues(state, slot, kPlaces);
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    const bool price = state->taskKind == TWV_TASK_PRICE;
    const int32_t classes = stress && state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    const int32_t positions = price ? state->gridClient.positions.pos.count : 0;
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_INSTVALS, classes + positions + 3);
    if (vars != nullptr) {
        int32_t n = 0;
        w.sortCount = 0;
        twvNumberColumn(state, vars, "InstNumber", 1025, nullptr, -1, -1, 0, &v[kNumber], &n);
        w.sortKeys[w.sortCount++] = n;
        if (price) positionColumns(state, vars, &n);
        if (stress) addClassVarsToXV(state, vars, state->classVars.valueArray, &n);
        twvNumberColumn(state, vars, "_date_", 1031, "NLDATE", -1, -1, 0, &v[kDate], &n);
        twvNumberColumn(state, vars, "Value", 1028, "NLNUM", 16, 2, 0, &v[kValue], &n);
    }
    const bool declared = vars != nullptr && twvEndDeclaration(state, TWV_OUT_INSTVALS, "INSTVALS");
    v[kNumber] = 0;
    /* a refused table still reads its positions, so that the reading stays in step with the rows */
    if (price) rewindPositions(state);
    return declared;
}

}  // namespace

void TwvInstValDS(RGRDStr* state, const OSTREL_VALUEROW* row, const CrossClass*) {
    void** handle = twvSlotHandle(state, TWV_OUT_INSTVALS);
    if (row == nullptr || state->queryLoop == nullptr) return;
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_INSTVALS];
    const bool price = state->taskKind == TWV_TASK_PRICE;
    /* a table closed by a refused declaration keeps its place: a PRICE run's positions are still read in step */
    const bool open = handle != nullptr && *handle != nullptr;
    if (!open && (!price || slot.values == nullptr)) return;
    if (open && slot.vars == nullptr && !declare(state) && !price) return;
    const TwvQueryLoopState& q = *state->queryLoop;
    /* one row per instrument: with several simulation times only the first time's */
    if (state->queryResults.horizons.count > 1 && q.context.simTime != 1) return;
    double* v = slot.values;
    v[kNumber] += 1;
    v[kDate] = state->options.baseDate;
    const int32_t k = valueVariable(state);
    /* the value at the replication count's place (the base), the first state's in a STRESS run */
    const int32_t at = state->taskKind == TWV_TASK_STRESS                ? 0
                       : q.rowValues > 0 && q.rowValues <= q.valueLength ? q.rowValues - 1
                                                                         : q.valueLength - 1;
    v[kValue] =
        twvAllMissing(row->header) || k < 0 || k >= q.valueCount || at < 0 ? twvQueryMissing() : q.values[k][at];
    if (price) readNextPosition(state);
    if (*handle != nullptr) twvWriteRow(state, TWV_OUT_INSTVALS);
}
