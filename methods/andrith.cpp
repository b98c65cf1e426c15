/*
** Factory of the method execution runtime and function extension and its
** extension record. CreateInstance builds the runtime instance
** (qovrskinst); DestroyInstance runs its slot 0, then slot 1, so the
** instance pool is freed with it.
*/
#include "qovext.h"
#include "qovextrec.h"
#include "qovrskinst.h"

namespace {

void** CreateInstance(ExtensionRec* rec, QOVJournal* journal, void** loader) {
    return qovrskinst_init(rec, journal, loader);
}

/* Slot 0 (Destroy), then slot 1 (Reset), which frees the instance pool. */
QovStatus DestroyInstance(ExtensionRec*, void** inst) {
    if (inst == nullptr) return QOV_S_BADARG;
    typedef QovStatus (*InstOp)(void**);
    QovStatus st = reinterpret_cast<InstOp>(inst[QRI_DESTROY])(inst);
    reinterpret_cast<InstOp>(inst[QRI_RESET])(inst);
    return st;
}

/* The record's own part. */
struct AndrithRecord {
    ExtensionRec base;
    void* callerData;                                          /* 80: factory's second argument */
    void** (*CreateInstance)(ExtensionRec*, QOVJournal*, void**); /* 88 */
    QovStatus (*DestroyInstance)(ExtensionRec*, void**);       /* 96 */
};
static_assert(offsetof(AndrithRecord, CreateInstance) == 88);
static_assert(sizeof(AndrithRecord) == 104);

}  // namespace

extern "C" QOV_EXPORT ExtensionRec* andrith(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    return qovExtInstanceFactoryRecord<AndrithRecord>(h, j, L"ANDRITH Pool", CreateInstance, DestroyInstance);
}
