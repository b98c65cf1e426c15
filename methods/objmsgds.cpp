/*
** The MsgDs object of the pricing programs (executor kinds 4 to 7): the
** instance symbol _msgds_ with one instance per execution slot, whose
** methods setParmC, setParmN and writeMsg hand OBJMSGDS lines to the
** message-line operation the Captain installs in its compute object.
*/
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

constexpr int32_t kField = 256;   /* bytes of each text field of a line */

/* One execution slot's message record; zero at creation, reused by every call. */
struct MsgDsInstance {
    CmpExecutor* executor;         /* the program's executor */
    QOVPool*     pool;             /* "MsgDs Object": holds the record */
    int32_t      worker;           /* the Captain's worker number, taken at creation */
    int32_t      slot;             /* the execution slot */
    int64_t      record;           /* record number of the next message */
    char         parameter[kField];/* blank-padded */
    char         parameterType;    /* 'C', 'N' or a blank */
    char         cval[kField];
    double       nval;             /* missing when unset */
    char         message[kField];
    char         extra[kField];
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }

/* The class's create entry: a pool "MsgDs Object" holding a zero record for the slot; null leaves nothing. */
void* createMsgDs(void* context, DvxExec* exec, DvxSymbol*) {
    auto* x = static_cast<CmpExecutor*>(context);
    QOVHandle* h = Exported_QOVHandle;
    const DvxApi* api = cmpeApi(x);
    if (h == nullptr || api == nullptr) return nullptr;
    QOVPoolParams pp{};
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"MsgDs Object", nullptr);
    if (pool == nullptr) return nullptr;
    auto* in = static_cast<MsgDsInstance*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(MsgDsInstance), QOV_ALLOC_ZERO));
    if (in == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    in->executor = x;
    in->pool = pool;
    in->worker = rskNodeRank(x->instance);
    in->slot = exec != nullptr ? api->slotOf(exec) : 0;
    in->parameterType = ' ';
    memset(in->parameter, ' ', kField);
    memset(in->cval, ' ', kField);
    memset(in->message, ' ', kField);
    memset(in->extra, ' ', kField);
    in->nval = skMissVal('.');
    return in;
}

void destroyMsgDs(void*, void* instance) {
    if (auto* in = static_cast<MsgDsInstance*>(instance)) in->pool->destroy(in->pool);
}

/* The argument count and kinds of a call: setParm* take 2 to 4, writeMsg 1 or 2, the optional ones character. */
int32_t checkArgs(DvxCall* call, const char* routine, int32_t least, int32_t most) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto fail = [&](int32_t message) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message), routine);
        return 1;
    };
    if (call->argc < least || call->argc > most) return fail(least == 1 ? 156 : 157);
    for (int32_t k = least + 1; k <= call->argc; ++k) {
        DvxArgDesc d{};
        api->argDesc(call, k, &d);
        if (d.type != 'c') return fail(least == 1 ? 158 : k == 3 ? 159 : 160);
    }
    for (int32_t k = 1; k <= call->argc; ++k) api->setArgMark(call, k, DVX_MARK_READ);
    return 0;
}

int32_t setParmC0(DvxCall* call) { return checkArgs(call, "setParmC", 2, 4); }
int32_t setParmN0(DvxCall* call) { return checkArgs(call, "setParmN", 2, 4); }
int32_t writeMsg0(DvxCall* call) { return checkArgs(call, "writeMsg", 1, 2); }

/* Copies argument k's text (at most 256 bytes) over a blank field; *given: the text is not empty. */
void copyArg(DvxCall* call, int32_t k, char* field, bool* given = nullptr) {
    const DvxText* t = apiOf(call)->argText(call, k);
    int64_t n = t != nullptr && t->text != nullptr && t->length > 0 ? t->length : 0;
    if (n > kField) n = kField;
    if (n > 0) memcpy(field, t->text, static_cast<size_t>(n));
    if (given != nullptr) *given = n > 0;
}

/*
** Whether the line is written: in stress mode every method's but a
** transformation method's, which only the designated worker writes;
** otherwise at every simulation time but 0 (a missing time counts as not
** 0), and in the base case only by the base-case thread of a Captain that
** writes base-case lines.
*/
bool lineWanted(const MsgDsInstance* in, const QovrskPrivate* q, const ThreadCtx* t) {
    CmpExecutor* x = in->executor;
    if (q->stressMode != 0) {
        const MethodSpec* m = cmpeGetMethodStruct(x, in->slot);
        return m == nullptr || m->kind != RSK_METH_RFT || in->worker == rskNodeBaseCaptain(x->instance);
    }
    DvxSymbol* s = x->sysVars[CMPE_SV_SIMTIME];
    DvxExec* e = cmpeApi(x)->slotHandle(x->compiler, in->slot);
    const double* time = s != nullptr ? cmpeApi(x)->numAddress(s, e) : nullptr;
    if (time == nullptr || *time != 0) return true;
    return q->baseCaseHolder != 0 && t != nullptr && t->keepsBaseCase != 0;
}

enum MsgDsKind { MSG_PARM_C, MSG_PARM_N, MSG_WRITE };

/*
** The run bodies: without a message-line operation nothing; else the
** record is reset (the three texts always blank, the value its type names
** cleared), filled from the arguments and, when the line is wanted,
** handed to the operation; the record number advances after a written
** message. Always 0.
*/
int32_t msgDsRun(DvxCall* call, MsgDsKind kind) {
    auto* in = static_cast<MsgDsInstance*>(call->instance);
    void** inst = static_cast<CmpExecutor*>(call->context)->instance;
    const auto* q = static_cast<const QovrskPrivate*>(inst[QRI_W_COMPUTE]);
    if (in == nullptr || q == nullptr || q->objMsgDsLine == nullptr) return 0;
    memset(in->parameter, ' ', kField);
    memset(in->message, ' ', kField);
    memset(in->extra, ' ', kField);
    if (in->parameterType != 'N') memset(in->cval, ' ', kField);
    if (in->parameterType != 'C') in->nval = skMissVal('.');
    in->parameterType = ' ';
    bool message = false;
    if (kind == MSG_WRITE) {
        copyArg(call, 1, in->message, &message);
        if (call->argc >= 2) copyArg(call, 2, in->extra);
        message = true;
    } else {
        copyArg(call, 1, in->parameter);
        if (kind == MSG_PARM_C) {
            in->parameterType = 'C';
            copyArg(call, 2, in->cval);
        } else {
            in->parameterType = 'N';
            const double* v = apiOf(call)->argNum(call, 2);
            in->nval = v != nullptr ? *v : skMissVal('.');
        }
        if (call->argc >= 3) copyArg(call, 3, in->extra);
        if (call->argc >= 4) copyArg(call, 4, in->message, &message);
    }
    ThreadCtx* t = q->threads != nullptr && in->slot >= 0 && in->slot < q->threadCount ? q->threads[in->slot] : nullptr;
    if (!lineWanted(in, q, t)) return 0;
    QovStatus st = q->objMsgDsLine(t, in->worker, in->slot, in->record, in->parameter, in->parameterType, in->nval, in->cval,
                                   in->message, in->extra);
    if (st == QOV_OK && message) ++in->record;
    return 0;
}

int32_t setParmC(DvxCall* call) { return msgDsRun(call, MSG_PARM_C); }
int32_t setParmN(DvxCall* call) { return msgDsRun(call, MSG_PARM_N); }
int32_t writeMsg(DvxCall* call) { return msgDsRun(call, MSG_WRITE); }

struct MsgDsMethod {
    const char* name;
    DvxCheckFn  check;
    DvxRunFn    run;
};
constexpr MsgDsMethod kMethods[] = {
    {"SETPARMC", setParmC0, setParmC},
    {"SETPARMN", setParmN0, setParmN},
    {"WRITEMSG", writeMsg0, writeMsg},
};
constexpr DvxArgShape kAny{DVX_SHAPE_ANY, DVX_SHAPE_VARARGS, 0, {}};

}  // namespace

/*
** The class "MsgDs" with its three methods (result none, arguments
** checked by their checks, the executor as context), then the instance
** symbol _msgds_; message 155 when it cannot be declared. The first
** failing registration's status.
*/
extern "C" QovStatus qovrskInstallObjMsgDsObject(CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    if (api == nullptr) return QOV_S_BADARG;
    DvxClass* k = api->registerClass(x->compiler, "MsgDs", createMsgDs, destroyMsgDs, x);
    if (k == nullptr) return QOV_S_BADARG;  /* 0x803FC009 */
    for (const MsgDsMethod& m : kMethods) {
        FunctionDesc d{};
        d.check = m.check;
        d.run = m.run;
        d.name = m.name;
        d.fnClass = DVX_CLASS_ROUTINE;
        d.context = x;
        d.shapes = &kAny;
        d.shapeCount = 1;
        d.flags = DVX_FN_SELFCHECK;
        if (QovStatus st = api->registerMethod(k, &d); st != QOV_OK) return st;
    }
    x->msgds = api->objectInstance(x->compiler, "_msgds_", 7, "MsgDs", 5);
    if (x->msgds == nullptr) {
        if (QOVJournal* j = api->compileJournal(x->compiler)) qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(155));
        return QOV_S_BADARG;
    }
    return QOV_OK;
}
