/*
** Model groups of compiled methods: RUN_MODELGROUP runs a block of every
** model of the current instrument's (or counterparty's) model group in
** list order, and RUN_MODEL runs one model found by its role, each model
** method nested on the calling slot with its override prepared. The loop
** is also instance slot 34, which the pricing engine calls; slot 35 looks
** the model variables up. Installed for the Captains' programs.
*/
#include <atomic>
#include <cstring>

#include "qovjnl.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovrskutil.h"
#include "rskfnlib.h"
#include "rskmethtype.h"
#include "skmem.h"

namespace {

constexpr int32_t kModelErrLimit = 10;   /* RUN_MODEL failures of a slot before message 656 */
constexpr int32_t kRoleCap = 32;
enum ModelSym : int32_t { MS_RESULT = 0, MS_ISPROB = 1, MS_OVERRIDE = 2 };
constexpr const char* kModelNames[3] = {"_model_.result", "_model_.is_prob", "_model_.override"};

const DvxApi* apiOf(CmpExecutor* x) { return cmpeApi(x); }

/* Writes a model variable on a slot, and hands it to the compiler's write-back when it carries host flag 0x01. */
void setModelVar(CmpExecutor* x, DvxExec* e, DvxSymbol* s, double v) {
    if (s == nullptr) return;
    const DvxApi* api = apiOf(x);
    double* p = api->numAddress(s, e);
    if (p == nullptr) return;
    *p = v;
    const uint8_t* flags = api->symbolFlags(s);
    if (flags != nullptr && (*flags & 0x01) != 0) api->writeBack(s, e, p);
}

/* Sets a model's reported flag once; true for the caller that set it (the message is written once). */
bool firstReport(ModelAssignment* a) {
    return std::atomic_ref<uint8_t>(a->warned).exchange(1, std::memory_order_relaxed) == 0;
}

bool compiled(const MethodSpec* m) { return m != nullptr && m->compiled != nullptr; }

/*
** The override of a model: its override method's main block, else its
** default override value. A group's runs are traced only on the traced
** slot; RUN_MODEL's follow the slot's printing.
*/
void prepareOverride(CmpExecutor* x, DvxExec* e, ModelAssignment* a, MethodSpec* parent, bool group) {
    DvxSymbol* ovr = x->modelSyms[MS_OVERRIDE];
    if (ovr == nullptr) return;
    if (compiled(a->overrideMethodPtr))
        (group ? cmpeRunModelMethod : cmpeRunMethod)(x, e, a->overrideMethodPtr, DVX_BLOCK_MAIN, parent,
                                                     parent == nullptr ? 1 : 0);
    else
        setModelVar(x, e, ovr, a->overrideValue);
}

void resetResults(CmpExecutor* x, DvxExec* e) {
    const double missing = skMissVal('.');
    setModelVar(x, e, x->modelSyms[MS_ISPROB], missing);
    setModelVar(x, e, x->modelSyms[MS_RESULT], missing);
}

/* A character argument's text without trailing blanks. */
int32_t textOf(const DvxText* t, const char** text) {
    *text = t != nullptr ? t->text : "";
    return t != nullptr ? rskStripLen(t->text, t->length) : 0;
}

}  // namespace

extern "C" {

/* Slot 35: the executor's handles of _model_.result, _model_.is_prob and _model_.override (null when absent). */
void runmodgroupsSetModAddrs(CmpExecutor* x) {
    const DvxApi* api = apiOf(x);
    for (int32_t i = 0; i < 3; ++i)
        x->modelSyms[i] = api->findSymbol(x->compiler, kModelNames[i], static_cast<int64_t>(strlen(kModelNames[i])), nullptr);
}

/*
** Slot 34: runs block of every model of the slot's model group (the
** counterparty type's for scoring methods, else the instrument type's) in
** list order: the override prepared for blocks 1, 2 and 5, the results
** reset, the model method's block run (nested when parent is null;
** traced only on the slot that method tracing follows).
** SimulationTime reads 0 during block 5. 0, or 1 without a model group.
*/
int32_t runmodgroupsCommon(CmpExecutor* x, int32_t slot, int32_t methodType, int32_t block, MethodSpec* parent,
                           DvxExec* e) {
    const DvxApi* api = apiOf(x);
    if (api == nullptr || e == nullptr) return 1;
    auto* list = methodType == RSK_METH_SCORING
                     ? rskLoaderCall<ModelAssignment*>(x->instance, RSKU_GETMLFROMCPTY, nullptr, x, slot)
                     : rskLoaderCall<ModelAssignment*>(x->instance, RSKU_GETMLFROMINST, nullptr, x, slot);
    /* a type without model groups (most positions, asked once per state): nothing to run, no clock to stop */
    if (list == nullptr) return 1;
    double* time = nullptr;
    double savedTime = 0;
    if (block == DVX_BLOCK_AGE_INDEX && x->sysVars[CMPE_SV_SIMTIME] != nullptr &&
        (time = api->numAddress(x->sysVars[CMPE_SV_SIMTIME], e)) != nullptr) {
        savedTime = *time;
        *time = 0;
    }
    for (ModelAssignment* a = list; a != nullptr; a = a->next) {
        if (block == DVX_BLOCK_INST_INIT || block == DVX_BLOCK_MAIN || block == DVX_BLOCK_AGE_INDEX)
            prepareOverride(x, e, a, parent, true);
        resetResults(x, e);
        if (compiled(a->modelMethodPtr)) {
            cmpeRunModelMethod(x, e, a->modelMethodPtr, block, parent, parent == nullptr ? 1 : 0);
        } else if (firstReport(a)) {
            if (QOVJournal* j = cmpeGetExecutionJnl(x, e))
                qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(654), static_cast<int32_t>(strnlen(a->modelMethod, 32)),
                                a->modelMethod);
        }
    }
    if (time != nullptr) *time = savedTime;
    return list != nullptr ? 0 : 1;
}

}  // extern "C"

namespace {

/* The calling method's type code on a slot, 0 when none runs. */
int32_t callerType(CmpExecutor* x, int32_t slot) {
    MethodSpec* m = cmpeGetMethodStruct(x, slot);
    return m != nullptr ? m->kind : 0;
}

/* Compile-time check of both routines: the model symbols; a second argument must be a numeric variable. */
int32_t common_init(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(x);
    runmodgroupsSetModAddrs(x);
    if (call->argc < 2) return 0;
    DvxArgDesc d{};
    api->argDesc(call, 2, &d);
    if (d.form == DVX_FORM_VARIABLE && d.type == 'n') {
        api->setArgMark(call, 2, DVX_MARK_WRITTEN);
        return 0;
    }
    if (QOVJournal* j = rskCompileJnl(api, call)) {
        int32_t len = 0;
        const char* name = api->callName(call, &len);
        char copy[65] = {};
        memcpy(copy, name, static_cast<size_t>(len < 64 ? len : 64));
        qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(659), static_cast<int32_t>(strlen(copy)), copy);
    }
    return 1;
}

/* The return-code variable of a call (argument 2), set to 0; null without one. */
double* returnCode(DvxCall* call) {
    double* rc = call->argc >= 2 ? apiOf(static_cast<CmpExecutor*>(call->context))->argNum(call, 2) : nullptr;
    if (rc != nullptr) *rc = 0;
    return rc;
}

/* Run of RUN_MODELGROUP('block' [, rc]). Always 0. */
int32_t runmodgroups(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    double* rc = returnCode(call);
    const char* text = nullptr;
    int32_t len = textOf(apiOf(x)->argText(call, 1), &text);
    int32_t block = BlockNameToEnum(text, len);
    int32_t message = block < 0 ? 653 : (block == DVX_BLOCK_INIT || block == DVX_BLOCK_TERM) ? 652 : 0;
    if (message != 0) {
        if (QOVJournal* j = rskExecJnl(call)) qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(message), len, text);
        if (rc != nullptr) *rc = 1;
        return 0;
    }
    if (runmodgroupsCommon(x, call->slot, callerType(x, call->slot), block, nullptr, call->exec) != 0 && rc != nullptr)
        *rc = 1;
    return 0;
}

/* Run of RUN_MODEL('role' [, rc]). Always 0. */
int32_t runmodel(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    double* rc = returnCode(call);
    const DvxText* t = apiOf(x)->argText(call, 1);
    char role[kRoleCap + 1] = {};
    int32_t n = 0;
    while (t != nullptr && n < kRoleCap && n < t->length && t->text[n] != ' ' && t->text[n] != 0) {
        role[n] = t->text[n];
        ++n;
    }
    int32_t type = callerType(x, call->slot);
    auto* a = rskLoaderCall<ModelAssignment*>(x->instance, RSKU_GETMODELBYROLE, nullptr, x, call->slot,
                                              static_cast<const char*>(role), type);
    QOVJournal* jnl = rskExecJnl(call);
    if (a == nullptr) {
        int32_t count = cmpeGetModResErrCnt(x, call->slot);
        if (jnl != nullptr && count < kModelErrLimit) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(655), n, role);
        else if (jnl != nullptr && count == kModelErrLimit) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(656), n, role);
        cmpeSetModResErrCnt(x, call->slot, count + 1);
        if (rc != nullptr) *rc = 1;
        return 0;
    }
    resetResults(x, call->exec);
    prepareOverride(x, call->exec, a, nullptr, false);
    if (!compiled(a->modelMethodPtr)) {
        if (rc != nullptr) *rc = 1;
        if (firstReport(a) && jnl != nullptr)
            qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(657), static_cast<int32_t>(strnlen(a->modelMethod, 32)),
                            a->modelMethod, n, role);
        return 0;
    }
    if (cmpeGetMethodBlock(x, call->slot) == DVX_BLOCK_INST_INIT)
        cmpeRunMethod(x, call->exec, a->modelMethodPtr, DVX_BLOCK_INST_INIT, nullptr, 1);
    cmpeRunMethod(x, call->exec, a->modelMethodPtr, DVX_BLOCK_MAIN, nullptr, 1);
    return 0;
}

}  // namespace

extern "C" QovStatus qovrskmodgroups_install(CmpExecutor* x) {
    static const DvxArgShape kText[1] = {{DVX_SHAPE_CHARACTER, 0, 0, {}}};
    QovStatus st = rskRegister(x, "RUN_MODELGROUP", &common_init, &runmodgroups, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK,
                               kText, 1);
    if (st != QOV_OK) return st;
    return rskRegister(x, "RUN_MODEL", &common_init, &runmodel, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, kText, 1);
}
