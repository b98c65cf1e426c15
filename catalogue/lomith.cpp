/*
** Factory of the message catalogue extension and its 136-byte record for
** message group 151. The message tables and lookups come with the
** catalogue data.
*/
#include "qovext.h"
#include "qovextrec.h"

namespace {

QovStatus ExtGetRVer(ExtensionRec* rec, int64_t* major, int64_t* minor, int64_t* patch) {
    if (rec == nullptr) return QOV_S_BADARG;
    return qovExtWriteVersion(major, minor, patch, 7, 1, 1);
}

QovStatus ExtGetVer(ExtensionRec* rec, int64_t* major, int64_t* minor, int64_t* patch) {
    if (rec == nullptr) return QOV_S_BADARG;
    return qovExtWriteVersion(major, minor, patch, 1, 1, 1);
}

QovStatus ExtDestroy(ExtensionRec* rec) { return qovExtRecordDestroy(rec); }

/* The catalogue's own part of the record. */
struct MsgCatalogRec {
    ExtensionRec base;
    void* ops[4];          /* 80: GetQOVMessage, GetNext, GetQOVMessageU8, GetQOVMsgName */
    int32_t group;         /* 112: message group number */
    int32_t reserved;
    const char* groupName; /* 120 */
    const char* language;  /* 128 */
};
static_assert(offsetof(MsgCatalogRec, group) == 112);
static_assert(sizeof(MsgCatalogRec) == 136);

}  // namespace

extern "C" QOV_EXPORT ExtensionRec* lomith(QOVHandle* h, QOVJournal* j, void*) {
    ExtensionRec* rec = qovExtRecordCreate(h, j, L"QOVMsg Pool", sizeof(MsgCatalogRec),
                                           QOV_TAG_NEVO, ExtGetRVer, ExtGetVer, ExtDestroy);
    if (rec == nullptr) return nullptr;
    auto* cat = reinterpret_cast<MsgCatalogRec*>(rec);
    cat->group = QOV_CATALOGUE_GROUP;
    cat->groupName = "qovmtwvs1";
    cat->language = "en";
    return rec;
}
