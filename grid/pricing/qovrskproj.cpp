/*
** The blocks that run around pricing rather than for a position: the
** project's global blocks (init before pricing, main once the market states
** are known, term at the end) on execution slot 0 from the Captain's thread
** while the pricing threads wait, the project's per-thread instance blocks,
** the risk-factor transformation methods' init and term, the re-run of a
** pricing method's instrument initialisation, and the work of the pricing
** initialisation and termination tasks (kinds 12 and 13) on every thread.
** A method that sets "_Project_Abort_" stops the sequence that ran it.
*/
#include "grid/pricing/qovrsk.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskrec.h"
#include "qovjnl.h"

namespace {

constexpr QovStatus kFailed = QOVRSK_S_FAILED;

/* Thread 0's context prepared for a run on slot 0 from the Captain's thread. */
ThreadCtx* slotZero(QovrskPrivate* q, int32_t reuse) {
    if (q == nullptr || q->threads == nullptr || q->threadCount < 1 || q->executor == nullptr || q->runMethod == nullptr)
        return nullptr;
    const DvxApi* api = qovrskCompilerApi(q->node);
    if (api == nullptr || api->slotHandle == nullptr) return nullptr;
    ThreadCtx* t = q->threads[0];
    t->taskExecutor = q->executor;
    qovrskSetExec(t, api->slotHandle(q->executor->compiler, 0));
    if (t->exec == nullptr) return nullptr;
    qovrskFreshRunRecord(t, reuse);
    return t;
}

int32_t reuseOf(const QovrskPrivate* q) { return (q->reuseFlags & 1) != 0 ? 1 : 0; }

/* The slots the pricing program was compiled for, never more than the node's threads. */
int32_t instanceThreads(QovrskPrivate* q) {
    const DvxApi* api = qovrskCompilerApi(q->node);
    int32_t k = api != nullptr && api->slotCount != nullptr ? api->slotCount(q->executor->compiler) : 1;
    return k < q->threadCount ? k : q->threadCount;
}

struct BlockRun {
    ThreadCtx* t;
    int32_t    block;
    bool       checkAbort;   /* stop at a set abort code */
    bool       failOnRun;    /* a failing run stops the walk */
};

/* One project method's block: 1 stops on a failed run, 2 on an abort. */
int32_t runOne(void* ctx, MethodSpec* m) {
    auto* r = static_cast<BlockRun*>(ctx);
    const QovStatus st = r->t->owner->runMethod(r->t, m, r->block);
    if (st != QOV_OK && r->failOnRun) return 1;
    if (r->checkAbort && ThreadCheckProjectAbort(r->t) != 0) return 2;
    return 0;
}

/* The project's global block on slot 0; 0x803FC009 on a failure or an abort when the walk asks for it. */
QovStatus globalBlocks(QovrskPrivate* q, int32_t block, bool failOnRun) {
    if (q == nullptr || q->executor == nullptr) return QOV_OK;
    ThreadCtx* t = slotZero(q, reuseOf(q));
    if (t == nullptr) return kFailed;
    if (qovrskBindVectors(t) != QOV_OK) return kFailed;
    BlockRun r{t, block, true, failOnRun};
    return qovrskEachProjectMethod(q->loader, runOne, &r) == 0 ? QOV_OK : kFailed;
}

/* Whether the project has a method the program compiled (a list failure counts as none). */
int32_t anyMethod(void*, MethodSpec*) { return 1; }
bool hasProjectMethods(QovrskPrivate* q) { return qovrskEachProjectMethod(q->loader, anyMethod, nullptr) == 1; }

/* The instance blocks of the first k threads, on each thread's own slot, from the Captain's thread. */
QovStatus instanceBlocks(QovrskPrivate* q, bool init) {
    const int32_t k = instanceThreads(q);
    const DvxApi* api = qovrskCompilerApi(q->node);
    for (int32_t i = 0; i < k; ++i) {
        ThreadCtx* t = q->threads[i];
        t->taskExecutor = q->executor;
        qovrskSetExec(t, api->slotHandle(q->executor->compiler, t->threadIndex));
        const int32_t rc = init ? RunProjInstInit(t) : RunProjInstTerm(t);
        if (rc != 0) return kFailed;
    }
    return QOV_OK;
}

/* Runs block of every method of list on thread t's slot (those without code are skipped). */
void runList(ThreadCtx* t, MethodSpec* list, int32_t block) {
    for (MethodSpec* m = list; m != nullptr; m = m->next)
        if (m->compiled != nullptr) (void)t->owner->runMethod(t, m, block);
}

/* The transformation methods' block on slot 0: the first failing run gives 0x803FC009. */
QovStatus transformBlocks(QovrskPrivate* q, int32_t count, MethodSpec** methods, int32_t block) {
    if (count <= 0 || methods == nullptr) return QOV_OK;
    ThreadCtx* t = slotZero(q, 0);
    if (t == nullptr || qovrskBindVectors(t) != QOV_OK) return kFailed;
    for (int32_t i = 0; i < count; ++i)
        if (methods[i] == nullptr || q->runMethod(t, methods[i], block) != QOV_OK) return kFailed;
    return QOV_OK;
}

/* The per-thread instance block of every project method: the first abort code, unchanged; -1 without the list. */
int32_t instanceBlock(ThreadCtx* t, int32_t block) {
    QovrskPrivate* q = t->owner;
    if (q->runMethod == nullptr || q->executor == nullptr) return 0;
    qovrskFreshRunRecord(t, reuseOf(q));
    if (qovrskBindVectors(t) != QOV_OK) return -1;
    struct Walk {
        ThreadCtx* t;
        int32_t    block;
        int32_t    code;
    } walk{t, block, 0};
    const int32_t rc = qovrskEachProjectMethod(
        q->loader,
        [](void* ctx, MethodSpec* m) -> int32_t {
            auto* w = static_cast<Walk*>(ctx);
            (void)w->t->owner->runMethod(w->t, m, w->block);
            w->code = ThreadCheckProjectAbort(w->t);
            return w->code != 0 ? 1 : 0;
        },
        &walk);
    if (rc < 0) return -1;
    return walk.code;
}

/* Thread t on its own slot with a fresh run record bound to it; false when that cannot be had. */
bool ownSlot(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const DvxApi* api = qovrskCompilerApi(q->node);
    if (api == nullptr || api->slotHandle == nullptr) return false;
    if (t->taskExecutor == nullptr) t->taskExecutor = q->executor;
    qovrskSetExec(t, api->slotHandle(q->executor->compiler, t->threadIndex));
    qovrskFreshRunRecord(t, reuseOf(q));
    return qovrskBindVectors(t) == QOV_OK;
}

}  // namespace

QovStatus ProjectGlobalInit(QovrskPrivate* q) {
    if (q == nullptr || q->executor == nullptr || !hasProjectMethods(q)) return QOV_OK;
    if (globalBlocks(q, DVX_BLOCK_INIT, true) != QOV_OK) return kFailed;
    return instanceBlocks(q, true);
}

QovStatus ProjectGlobalMain(QovrskPrivate* q) {
    if (q == nullptr || q->executor == nullptr || !hasProjectMethods(q)) return QOV_OK;
    return globalBlocks(q, DVX_BLOCK_MAIN, true);
}

QovStatus ProjectGlobalTerm(QovrskPrivate* q) {
    if (q == nullptr || q->executor == nullptr || !hasProjectMethods(q)) return QOV_OK;
    if (instanceBlocks(q, false) != QOV_OK) return kFailed;
    /* every term entry runs whatever the last one gave: only an abort stops them */
    return globalBlocks(q, DVX_BLOCK_TERM, false);
}

QovStatus RFTransInit(QovrskPrivate* q, int32_t count, MethodSpec** methods) {
    return transformBlocks(q, count, methods, DVX_BLOCK_INIT);
}

QovStatus RFTransTerm(QovrskPrivate* q, int32_t count, MethodSpec** methods) {
    return transformBlocks(q, count, methods, DVX_BLOCK_TERM);
}

int32_t RunProjInstInit(ThreadCtx* t) { return instanceBlock(t, DVX_BLOCK_INST_INIT); }
int32_t RunProjInstTerm(ThreadCtx* t) { return instanceBlock(t, DVX_BLOCK_INST_TERM); }

QovStatus RunModelInitBlocks(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    if (t->method == nullptr || q->runMethod == nullptr) {
        t->modelGroup = 0;
        return QOV_OK;
    }
    (void)q->runMethod(t, t->method, DVX_BLOCK_INST_INIT);
    if (ThreadCheckProjectAbort(t) != 0) return kFailed;
    if (qovrskBindVectors(t) != QOV_OK) return kFailed;
    /* whether the position's type has a model group: its later model-group blocks run only then */
    t->modelGroup = qovrskModelGroups(t, DVX_BLOCK_INST_INIT) ? 1 : 0;
    return ThreadCheckProjectAbort(t) != 0 ? kFailed : QOV_OK;
}

/*
** Kind 12 on every thread: the model methods' init blocks, and the
** counterparty methods' when they run with the pricing threads.
*/
QovStatus ProjectInitTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    if (q->executor == nullptr || q->runMethod == nullptr) return QOV_OK;
    if (!ownSlot(t)) return kFailed;
    if (q->cptyMethods != 0) runList(t, qovrskCptyMethods(q->loader), DVX_BLOCK_INIT);
    runList(t, qovrskModelMethods(q->loader), DVX_BLOCK_INIT);
    return QOV_OK;
}

/* Kind 13 on every thread: the term blocks of the model methods, then the counterparty methods'; no abort check. */
QovStatus TermBlockTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    if (q->executor == nullptr || q->runMethod == nullptr || !ownSlot(t)) return QOV_OK;
    runList(t, qovrskModelMethods(q->loader), DVX_BLOCK_TERM);
    if (q->cptyMethods != 0) runList(t, qovrskCptyMethods(q->loader), DVX_BLOCK_TERM);
    return QOV_OK;
}
