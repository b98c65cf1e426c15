/*
** Factory of the method and metadata loader extension and its extension
** record. CreateInstance builds the loader instance (qovrskutil), whose
** DestroyInstance runs the instance's slot 1.
*/
#include "qovext.h"
#include "qovextrec.h"
#include "qovrskutil.h"

namespace {

QovStatus GetReqVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    return qovExtWriteVersion(major, minor, patch, 7, 1, 1);
}

QovStatus GetVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    return qovExtWriteVersion(major, minor, patch, 1, 0, 0);
}

QovStatus RealDestroy(ExtensionRec* rec) { return qovExtRecordDestroy(rec); }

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
    ExtensionRec* rec = qovExtRecordCreate(h, nullptr, L"SEFRANE Pool", sizeof(SefraneRecord),
                                           QOV_TAG_NEVO, GetReqVersion, GetVersion, RealDestroy);
    if (rec == nullptr) return nullptr;
    auto* own = reinterpret_cast<SefraneRecord*>(rec);
    own->callerData = reinterpret_cast<void*>(j);
    own->CreateInstance = CreateInstance;
    own->DestroyInstance = DestroyInstance;
    (void)callerData;
    return rec;
}
