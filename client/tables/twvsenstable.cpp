/*
** The sensitivity table SENS: per set and output variable a VALUE, a
** DELTA and a GAMMA row, and with cross gammas one more GAMMA row per
** factor named by it; the class variables, NInst, NMissing, the analysis,
** the output variable, Name, _type_, EvalDate and Value, then the time
** column and one column per factor, each named like its market-state
** variable. The sensitivity rows of the query loop call TwvSensDS once per
** row.
*/
#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridstate.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"
#include "client/tables/twvtables.h"

namespace {

/* The doubles the columns read, then the Name text. */
struct SensFields {
    double instCount;
    double missingCount;
    double evalDate;
    double value;
    char   name[32];
};

/* The market-state variable of list entry index, or null. */
const NameInfo* marketVar(const RGRDStr* state, int32_t index) {
    const TwvMarket& m = state->gridClient.market;
    const int32_t count = m.vars != nullptr ? state->options.marketVarCount : 0;
    return index >= 0 && index < count && index < m.varCapacity ? &m.vars[index] : nullptr;
}

int32_t nameLength(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

/* The column name of a factor column: its market-state variable's, or "RF<k>" when the list has none. */
const char* factorColumnName(RGRDStr* state, int32_t index, int32_t k) {
    if (const NameInfo* v = marketVar(state, index)) return twvPoolName(state, v->name, nameLength(*v));
    char text[16];
    const int n = std::snprintf(text, sizeof text, "RF%d", k + 1);
    return twvPoolName(state, text, n);
}

/*
** The rows' evaluation date: the sensitivity specification's when it has
** one above 0 and the run gave none, else the run's evaluation date when
** positive, else the base date.
*/
double evalDateOf(const RGRDStr* state) {
    const double e = state->options.evalDate;
    const bool given = e == e && e > 0;
    const SensSpec* spec = twvenv::sensSpec(state);
    if (!given && spec != nullptr && spec->evalDate == spec->evalDate && spec->evalDate > 0) return spec->evalDate;
    return given ? e : state->options.baseDate;
}

bool declare(RGRDStr* state, const TwvSensRequest& r, const double* values) {
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_SENS];
    const int32_t F = r.factorCount, T = r.theta != 0 ? 1 : 0;
    twvPoolFree(state, slot.bytes);
    slot.bytes = twvPoolArray<uint8_t>(state, sizeof(SensFields));
    if (slot.bytes == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    auto* f = reinterpret_cast<SensFields*>(slot.bytes);
    f->evalDate = evalDateOf(state);
    const TwvQueryLoopState& q = *state->queryLoop;
    const int32_t classes = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_SENS, classes + 8 + F + T);
    if (vars == nullptr) return false;
    int32_t n = 0;
    addClassVarsToXV(state, vars, nullptr, &n);
    twvNumberColumn(state, vars, "NInst", 1006, "F", 8, 0, 1, &f->instCount, &n);
    twvNumberColumn(state, vars, "NMissing", 1007, "F", 8, 0, 1, &f->missingCount, &n);
    twvTextColumn(state, vars, "AnalysisName", 1023, q.sensRow.analysis, 32, false, &n);
    const TwvOutVarBuffer& o = q.outVarBuffer;
    twvTextColumn(state, vars, "OutputVariable", 1046, o.nameField != nullptr ? o.nameField : f->name,
                  o.nameField != nullptr && o.nameWidth > 0 ? o.nameWidth : 32, false, &n);
    twvTextColumn(state, vars, "Name", 1112, f->name, 32, false, &n);
    twvTextColumn(state, vars, "_type_", 1113, q.sensRow.type, 32, false, &n);
    twvNumberColumn(state, vars, "EvalDate", 1010, "NLDATE", 20, -1, 1, &f->evalDate, &n);
    twvNumberColumn(state, vars, "Value", 1014, "NLNUM", 16, 2, 1, &values[F + T], &n);
    if (T != 0) twvNumberColumn(state, vars, factorColumnName(state, 1, F), 0, "NLNUM", 12, 5, 1, &values[F], &n);
    for (int32_t k = 0; k < F; ++k)
        twvNumberColumn(state, vars, factorColumnName(state, r.varNumbers != nullptr ? r.varNumbers[k] : -1, k), 0, "NLNUM",
                        12, 5, 1, &values[k], &n);
    return twvEndDeclaration(state, TWV_OUT_SENS, "SENS");
}

}  // namespace

void TwvSensDS(RGRDStr* state, const TwvSensRow* row, const CrossClass*) {
    void** handle = twvSlotHandle(state, TWV_OUT_SENS);
    const TwvQueryLoopState* q = state->queryLoop;
    if (handle == nullptr || *handle == nullptr || row == nullptr || row->values == nullptr || q == nullptr ||
        q->sens == nullptr)
        return;
    const TwvSensRequest& r = *q->sens;
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_SENS];
    if (slot.vars == nullptr && !declare(state, r, row->values)) return;
    if (*handle == nullptr) return;
    auto* f = reinterpret_cast<SensFields*>(slot.bytes);
    f->instCount = row->nInst;
    f->missingCount = row->nMissing;
    std::memset(f->name, ' ', sizeof f->name);
    const int32_t F = r.factorCount;
    if (row->factor >= 0) {
        /* a cross-gamma row is named by its factor; the time column by the second market-state variable */
        const int32_t index = row->factor < F ? (r.varNumbers != nullptr ? r.varNumbers[row->factor] : -1) : 1;
        if (const NameInfo* v = marketVar(state, index)) {
            const int32_t len = nameLength(*v);
            std::memcpy(f->name, v->name, static_cast<size_t>(len < 32 ? len : 32));
        }
    }
    twvWriteRow(state, TWV_OUT_SENS);
}
