/*
** GET_MIT_VAL and SET_MIT_VAL of mitigation methods: read or overwrite
** one simulated output variable of the position a slot evaluates, named
** by a character literal and resolved to its position once per call site.
** Every kind but the query-stage and statistics ones.
*/
#include <cstring>

#include "qovjnl.h"
#include "qovmtrack.h"
#include "rskfnlib.h"
#include "rsksymbols.h"
#include "skmem.h"

namespace {

const char* const kGet = "GET_MIT_VAL";
const char* const kSet = "SET_MIT_VAL";

/* The per-slot positions of a call site. */
struct MitValSite {
    int32_t slots;
    int32_t position[1];
};

/* Steps 2 to 4 of both checks: a literal name (317), its position (318) and the per-slot positions (1). */
int32_t checkName(DvxCall* call, const char* function) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    DvxArgDesc a{};
    api->argDesc(call, 1, &a);
    if (a.form != DVX_FORM_LITERAL || a.type != 'c') {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(317), function);
        return 1;
    }
    const int32_t at = qovrskGetOutputVariable(x->instance, x, call, function, 1, rskMsg(318), nullptr);
    if (at < 0) return 1;
    int32_t slots = api->slotCount(call->compiler);
    if (slots < 1) slots = 1;
    const uint64_t bytes = sizeof(MitValSite) + sizeof(int32_t) * static_cast<uint64_t>(slots - 1);
    QOVPool* pool = rskInstPool(x->instance);
    auto* site = pool != nullptr ? static_cast<MitValSite*>(qovmAllocTracker(__FILE__, __LINE__, pool, bytes, QOV_ALLOC_ZERO))
                                 : nullptr;
    if (site == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(bytes));
        return 1;
    }
    site->slots = slots;
    for (int32_t i = 0; i < slots; ++i) site->position[i] = at;
    api->setSiteData(call, site);
    return 0;
}

int32_t getmitv_init(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    if (call->argc != 1) {
        if (QOVJournal* jnl = rskCompileJnl(cmpeApi(x), call)) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(315));
        return 1;
    }
    return checkName(call, kGet);
}

/* Marks the executor as setting mitigation values whatever the outcome. */
int32_t setmitv_init(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    cmpeSetMitvCalled(x);
    if (call->argc != 2) {
        if (QOVJournal* jnl = rskCompileJnl(cmpeApi(x), call)) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(316));
        return 1;
    }
    return checkName(call, kSet);
}

/* The output-variable value the call site names on the running slot, or null without values. */
double* siteValue(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const auto* site = static_cast<const MitValSite*>(cmpeApi(x)->getSiteData(call));
    if (site == nullptr || call->slot < 0 || call->slot >= site->slots) return nullptr;
    double* values = rskSlotOutVarValues(x->instance, call->slot, cmpeGetCmpExech(x, call->slot));
    return values != nullptr ? values + site->position[call->slot] : nullptr;
}

int32_t getmitv(DvxCall* call) {
    double* result = cmpeApi(static_cast<CmpExecutor*>(call->context))->argNum(call, 0);
    if (result == nullptr) return 0;
    const double* v = siteValue(call);
    *result = v != nullptr ? *v : skMissVal('.');
    return 0;
}

int32_t setmitv(DvxCall* call) {
    double* v = siteValue(call);
    const double* value = cmpeApi(static_cast<CmpExecutor*>(call->context))->argNum(call, 2);
    if (v != nullptr && value != nullptr) *v = *value;
    return 0;
}

}  // namespace

/* GET_MIT_VAL, then SET_MIT_VAL when the first registration succeeded; the last status. */
extern "C" QovStatus qovrskmitval_install(CmpExecutor* x) {
    QovStatus st = rskRegister(x, kGet, &getmitv_init, &getmitv, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
    if (st != QOV_OK) return st;
    return rskRegister(x, kSet, &setmitv_init, &setmitv, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr, 0);
}
