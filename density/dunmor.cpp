/*
** Factory of the density estimation extension and its extension record.
** The density instance behind CreateInstance comes with the density modules.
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

QovStatus DestroyExtension(ExtensionRec* rec) { return qovExtRecordDestroy(rec); }

/* No density instance can be made in this build yet. */
void* CreateInstance(ExtensionRec*, void*) { return nullptr; }

struct DunmorRecord {
    ExtensionRec base;
    void* (*CreateInstance)(ExtensionRec*, void*); /* 80 */
};
static_assert(sizeof(DunmorRecord) == 88);

}  // namespace

extern "C" QOV_EXPORT ExtensionRec* dunmor(QOVHandle* h, QOVJournal* j, void*) {
    ExtensionRec* rec = qovExtRecordCreate(h, j, L"DUNMOR Pool", sizeof(DunmorRecord), 0,
                                           GetReqVersion, GetVersion, DestroyExtension);
    if (rec != nullptr) reinterpret_cast<DunmorRecord*>(rec)->CreateInstance = CreateInstance;
    return rec;
}
