/*
** Factory of the method and metadata loader extension and its extension
** record. The loader instance behind CreateInstance comes with the loader
** modules.
*/
#include "qovext.h"
#include "qovextrec.h"

namespace {

QovStatus GetReqVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    return qovExtWriteVersion(major, minor, patch, 7, 1, 1);
}

QovStatus GetVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    return qovExtWriteVersion(major, minor, patch, 1, 0, 0);
}

QovStatus RealDestroy(ExtensionRec* rec) { return qovExtRecordDestroy(rec); }

/* No loader instance can be made in this build yet. */
void* CreateInstance(ExtensionRec*, void*) { return nullptr; }

QovStatus DestroyInstance(ExtensionRec*, void*) { return QOV_S_BADARG; }

/* The record's own part. */
struct SefraneRecord {
    ExtensionRec base;
    void* callerData;                                  /* 80: factory's second argument */
    void* (*CreateInstance)(ExtensionRec*, void*);      /* 88 */
    QovStatus (*DestroyInstance)(ExtensionRec*, void*); /* 96 */
};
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
