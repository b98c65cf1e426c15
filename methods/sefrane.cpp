/*
** Factory of the method and metadata loader extension and its extension
** record. CreateInstance builds the loader instance (qovrskutil), whose
** DestroyInstance runs the instance's slot 1.
*/
#include "qovext.h"
#include "qovextrec.h"
#include "qovrskutil.h"

namespace {

void* CreateInstance(ExtensionRec* rec, void* callerArg) { return qovrsku_init(rec, callerArg); }

/* Runs slot 1 of the instance. */
QovStatus DestroyInstance(ExtensionRec*, void* instance) {
    if (instance == nullptr) return QOV_S_BADARG;
    auto** inst = static_cast<void**>(instance);
    return reinterpret_cast<QovStatus (*)(void**)>(inst[RSKU_DESTROY])(inst);
}

/* The record's own part. */
struct SefraneRecord {
    ExtensionRec base;
    void* callerData;                                  /* 80: factory's second argument */
    void* (*CreateInstance)(ExtensionRec*, void*);      /* 88 */
    QovStatus (*DestroyInstance)(ExtensionRec*, void*); /* 96 */
};
static_assert(offsetof(SefraneRecord, CreateInstance) == 88);
static_assert(sizeof(SefraneRecord) == 104);

}  // namespace

extern "C" QOV_EXPORT ExtensionRec* sefrane(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    return qovExtInstanceFactoryRecord<SefraneRecord>(h, j, L"SEFRANE Pool", CreateInstance, DestroyInstance);
}
