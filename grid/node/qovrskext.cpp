/*
** The extension record of the grid compute extension ostrel: its pool, its
** two version getters and its destroy operation. The factory reaches it
** through the bridge's init entry.
*/
#include "grid/node/qovrskext.h"

#include "qovextrec.h"
#include "qovjnl.h"

namespace {

QovStatus GetReqVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    return qovExtWriteVersion(major, minor, patch, 7, 1, 1);
}

QovStatus GetVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    return qovExtWriteVersion(major, minor, patch, 1, 0, 0);
}

/* Destroys the record's pool, which frees the record. */
QovStatus DestroyExtension(ExtensionRec* rec) { return RealDestroy(rec); }

constexpr QovStatus kNoMemory = 0x84BFF802u;   /* message 2 "Memory allocation failed." */

}  // namespace

ExtensionRec* SetupOstrelExt(QOVHandle* h, QOVJournal* j, void*) {
    if (h == nullptr || h->qovPoolCreate == nullptr) return nullptr;
    ExtensionRec* rec = qovExtRecordCreate(h, j, L"QovRskExt", sizeof(ExtensionRec), 0, GetReqVersion,
                                           GetVersion, DestroyExtension);
    if (rec == nullptr && j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, kNoMemory);
    return rec;
}
