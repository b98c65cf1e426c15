/*
** Shared pieces of the user-function library (see rskfnlib.h): the
** instance and loader access, journals of a call and the result-vector
** writer that the parameter- and transition-matrix functions call.
*/
#include "rskfnlib.h"

#include <strings.h>

#include <cstring>

#include "qovjnl.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovtwvutil.h"
#include "rskgetref.h"
#include "rsksymbols.h"
#include "skmem.h"

extern "C" {

QOVPool* rskInstPool(void** inst) { return static_cast<QOVPool*>(inst[QRI_W_POOL]); }

void* rskLoaderOp(void** inst, int32_t slot, void*** loader) {
    auto** l = static_cast<void**>(inst[QRI_W_SEFRANE]);
    if (loader != nullptr) *loader = l;
    return l != nullptr ? l[slot] : nullptr;
}

QOVCollator* rskCollation(void** inst) { return rskLoaderCall<QOVCollator*>(inst, 51, nullptr); }

QOVJournal* rskCompileJnl(const DvxApi* api, DvxCall* call) { return api->compileJournal(call->compiler); }

int32_t rskRefuse(QOVJournal* jnl, int32_t n) {
    if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(n));
    return 1;
}

QOVJournal* rskExecJnl(DvxCall* call) {
    return cmpeGetExecutionJnl(static_cast<CmpExecutor*>(call->context), call->exec);
}

int32_t rskStripLen(const char* text, int64_t len) {
    if (text == nullptr || len <= 0) return 0;
    return qovtwvStrip(text, static_cast<int32_t>(len > INT32_MAX ? INT32_MAX : len));
}

/*
** The pricing instance's thread records (grid/pricing) carry the cube
** index of each thread; until their declaration is shared with the
** runtime every slot prices cube 0, the only cube of a one-cube run.
*/
int32_t rskPricingCube(void** inst, int32_t slot) {
    (void)inst;
    (void)slot;
    return 0;
}

/*
** Every name an installer of the executor kinds registers, in upper case:
** what a method may call of the engine's own. Registration refuses a name
** missing here, so the list the import checks calls against is the one
** the runs have.
*/
const char* const kEngineFunctions[] = {
    "ANALYSIS_INFO",
    "GET_FX_SPOT",
    "GET_MIT_VAL",
    "GET_QUERYVAL",
    "GET_QUERYVAL_SCEN",
    "GET_QUERYVAL_TOP",
    "GET_RANKED_VALUES",
    "GET_RANKED_VALUES_TOP",
    "GET_RATING",
    "GET_RF_BY_HORIZON",
    "GET_STATISTIC",
    "NLPOPT",
    "OUTV_ELEM",
    "PMXELEM",
    "PV_CASHFLOW",
    "READ_SCENARIO_CF",
    "READ_VALUE_DATA",
    "REGISTER_FX",
    "RINTERPOLATE",
    "RLAG",
    "RNAME",
    "RSKRAND",
    "RUN_MODEL",
    "RUN_MODELGROUP",
    "SET_MIT_VAL",
    "SET_TRANSITION",
    "STATE_INFO",
    "SURFACE_COORDINATES",
    "SURFACE_DIMENSION_LENGTH",
    "SURFACE_DIMENSION_LOWER_BOUND",
    "SURFACE_DIMENSION_NAME",
    "SURFACE_DIMENSION_UPPER_BOUND",
    "SURFACE_NUM_DIMENSIONS",
    "SURFACE_VALUE",
    "TOP",
    "TRANSMAT_BALANCE",
    "TRANSMAT_ELEM",
    "VAR_INFO",
    "WATERFALL",
    "YXUMSG",
    "YXUMSGL",
    "_DGVAL",
    "_LINTRANS",
    "__TORNAVEL",
};

QOV_EXPORT const char* const* rskEngineFunctionNames(int32_t* count) {
    if (count != nullptr) *count = static_cast<int32_t>(sizeof kEngineFunctions / sizeof kEngineFunctions[0]);
    return kEngineFunctions;
}

int32_t rskEngineFunctionKnown(const char* name) {
    if (name == nullptr) return 0;
    for (const char* known : kEngineFunctions)
        if (strcasecmp(known, name) == 0) return 1;
    return 0;
}

QovStatus rskRegister(CmpExecutor* x, const char* name, DvxCheckFn check, DvxRunFn run, int32_t fnClass,
                      uint8_t flags, const DvxArgShape* shapes, int32_t shapeCount) {
    const DvxApi* api = cmpeApi(x);
    if (api == nullptr || rskEngineFunctionKnown(name) == 0) return QOV_S_BADARG;
    FunctionDesc d{};
    d.check = check;
    d.run = run;
    d.name = name;
    d.shapeCount = shapeCount;
    d.shapes = shapes;
    d.fnClass = fnClass;
    d.flags = flags;
    d.context = x;
    return api->registerFunction(x->compiler, &d);
}

RefVarSpec* rskMethodReference(void** inst, MethodSpec* m, int32_t slot, const char* name, int32_t len) {
    if (m == nullptr || name == nullptr || len <= 0) return nullptr;
    if (m->slotRefHashes != nullptr && slot >= 0 && slot < m->slotRefCount && rskSlotRefHash(m, slot) != nullptr)
        return static_cast<RefVarSpec*>(
            findHashVarGeneric(static_cast<QovRskHash*>(rskSlotRefHash(m, slot)), name, len));
    QOVCollator* coll = rskCollation(inst);
    for (RefVarSpec* r = m->refList; r != nullptr; r = r->next)
        if (static_cast<int32_t>(strnlen(r->name, sizeof r->name)) == len && qovtwvCompup(coll, r->name, name, len) == 0)
            return r;
    return nullptr;
}

DvxSymbol* rskReferenceTarget(const RefVarSpec* r, int32_t slot) {
    auto* b = r != nullptr ? static_cast<const RefVarBinding*>(r->binding) : nullptr;
    const RefVarSlot* s = b != nullptr && slot >= 0 && slot < b->slotCount ? b->slots[slot] : nullptr;
    return s != nullptr ? s->resolved : nullptr;
}

int32_t rskVectorArg(const DvxArgDesc* desc) {
    return desc->form == DVX_FORM_ARRAY || desc->form == DVX_FORM_MATRIX ? 1 : 0;
}

}  // extern "C"

namespace {

/*
** Message 110 for a result of count elements that n values do not fit,
** with a function name, while *counter is at most limit (no counter: only
** for an array, and nothing is counted).
*/
void truncationWarning(DvxCall* call, int64_t count, int64_t n, int32_t* counter, int32_t limit, const char* function,
                       bool reference) {
    if (count >= n || function == nullptr || (counter != nullptr ? *counter > limit : reference)) return;
    if (QOVJournal* j = rskExecJnl(call))
        qovlStatusToJnl(j, QOV_LVL_WARN, rskMsg(110), function, static_cast<int32_t>(count), static_cast<int32_t>(n));
    if (counter != nullptr) ++*counter;
}

}  // namespace

extern "C" {

QOV_EXPORT QovStatus setResultVector(DvxCall* call, int32_t k, const DvxArgDesc* desc, int64_t rows, int64_t cols,
                                     const double* values, int32_t* counter, int32_t limit, const char* function) {
    const DvxApi* api = cmpeApi(static_cast<CmpExecutor*>(call->context));
    if (api == nullptr) return DVX_S_NOTFOUND;
    if (rskVectorArg(desc) == 0) return api->bindResult(call, k, rows, cols, values);
    /* A reference argument is written through its data record; an array element by element. */
    const bool reference = desc->form == DVX_FORM_MATRIX;
    int64_t count = desc->count;
    double* data = nullptr;
    if (reference && (desc->symbol == nullptr || (data = api->matrixValue(desc->symbol, call->exec, &count)) == nullptr))
        return DVX_S_NOTFOUND;
    int64_t n = cols == 0 ? rows : rows * cols;
    truncationWarning(call, count, n, counter, limit, function, reference);
    const double missing = skMissVal('.');
    for (int64_t i = 0; i < count; ++i) {
        double* e = reference ? &data[i] : api->argArray(call, k, i);
        if (e != nullptr) *e = i < n ? values[i] : missing;
    }
    return QOV_OK;
}

QOV_EXPORT QovStatus setResultVectorStr(DvxCall* call, int32_t k, const DvxArgDesc* desc, int64_t rows, int64_t cols,
                                        const DvxText* values, int32_t* counter, int32_t limit, const char* function,
                                        const DvxText* missing) {
    const DvxApi* api = cmpeApi(static_cast<CmpExecutor*>(call->context));
    if (api == nullptr) return DVX_S_NOTFOUND;
    if (rskVectorArg(desc) == 0) return api->bindResultText(call, k, rows, cols, values, missing);
    const int64_t count = desc->count;
    const int64_t n = cols == 0 ? rows : rows * cols;
    truncationWarning(call, count, n, counter, limit, function, desc->form == DVX_FORM_MATRIX);
    for (int64_t i = 0; i < count; ++i) {
        DvxText* e = api->argArrayText(call, k, i);
        if (e == nullptr) continue;
        const DvxText* v = i < n ? &values[i] : missing;
        const bool some = v != nullptr && v->text != nullptr && v->length > 0 && v->capacity > 0;
        api->assignText(e, some ? v->text : "", some ? (v->length < v->capacity ? v->length : v->capacity) : 0);
    }
    return QOV_OK;
}

}  // extern "C"
