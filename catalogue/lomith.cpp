/*
** The message catalogue extension of group 151: its factory lomith, the
** 136-byte catalogue record and the lookups of message texts, argument
** types and names. The kernel's status texts call GetQOVMessage through
** the record registered for the group; the data is static and read-only.
*/
#include <cstddef>

#include "lomith_data.h"
#include "qovext.h"
#include "qovextrec.h"
#include "qovjnl.h"

/* ---------------------------------------------------------- Static data */

const QovMsgRange QOVMsgRanges[2] = {
    {0, 1031, 0},
    {2049, 2049, -1},
};
const char* const* const QOVMessages_u8 = nullptr;
const int32_t QOVMsgGrpID = QOV_CATALOGUE_GROUP;
const QOVChar* const QOVMsgGrpName = L"qovmtwvs1";
const QOVChar* const QOVMsgGrpLang = L"en";

namespace {

typedef QovStatus (*GetQOVMessageFn)(ExtensionRec* rec, int32_t n, const QOVChar** text,
                                     const char** types);
typedef int32_t (*GetNextFn)(ExtensionRec* rec, int32_t n);
typedef QovStatus (*GetQOVMessageU8Fn)(ExtensionRec* rec, int32_t n, const char** text,
                                       const char** types);
typedef QovStatus (*GetQOVMsgNameFn)(ExtensionRec* rec, int32_t n, const QOVChar** name);

/* The catalogue's form of the extension record. */
struct MsgCatalogRec {
    ExtensionRec      base;             /* 0: tag, host words, getters, caller data (40), pool (72) */
    GetQOVMessageFn   GetQOVMessage;    /* 80: text and argument types of a message */
    GetNextFn         GetNext;          /* 88: next valid message number, 0 at the end */
    GetQOVMessageU8Fn GetQOVMessageU8;  /* 96: UTF-8 text (none in this catalogue) */
    GetQOVMsgNameFn   GetQOVMsgName;    /* 104: symbolic name of a message */
    uint32_t          groupId;          /* 112: message group, 151 */
    uint32_t          reserved;         /* 116: alignment */
    const QOVChar*    groupName;        /* 120: "qovmtwvs1" */
    const QOVChar*    language;         /* 128: "en" */
};
static_assert(offsetof(MsgCatalogRec, base.reserved40) == 40);
static_assert(offsetof(MsgCatalogRec, base.destroy) == 48);
static_assert(offsetof(MsgCatalogRec, base.pool) == 72);
static_assert(offsetof(MsgCatalogRec, GetQOVMessage) == 80);
static_assert(offsetof(MsgCatalogRec, GetNext) == 88);
static_assert(offsetof(MsgCatalogRec, GetQOVMessageU8) == 96);
static_assert(offsetof(MsgCatalogRec, GetQOVMsgName) == 104);
static_assert(offsetof(MsgCatalogRec, groupId) == 112);
static_assert(offsetof(MsgCatalogRec, groupName) == 120);
static_assert(offsetof(MsgCatalogRec, language) == 128);
static_assert(sizeof(MsgCatalogRec) == 136);

/* ------------------------------------------------------------- Lookups */

/*
** The range row that holds message n, or null when n has no message. The
** rows are walked while their first number is at most n; reaching the end
** row means no message, and so does n above the last row's last number.
*/
const QovMsgRange* findRange(int32_t n) {
    const QovMsgRange* found = nullptr;
    for (const QovMsgRange* r = QOVMsgRanges;; ++r) {
        if (r->first > n) break;
        if (r->index < 0) return nullptr;
        found = r;
    }
    if (found == nullptr || n > found->last) return nullptr;
    return found;
}

/* Table index of message n, or -1 when n has no message. */
int32_t indexOf(int32_t n) {
    const QovMsgRange* r = findRange(n);
    return r == nullptr ? -1 : r->index + (n - r->first);
}

/*
** GetQOVMessage: stores the text of message n and, when types is not null,
** its argument-type letters. 0; 0x803FC0DD with null outputs when n has no
** message; 0x803FC009 for a null record or a null text address.
*/
QovStatus GetQOVMessage(ExtensionRec* rec, int32_t n, const QOVChar** text, const char** types) {
    if (rec == nullptr || text == nullptr) return QOV_S_BADARG;
    int32_t i = indexOf(n);
    if (i < 0) {
        *text = nullptr;
        if (types != nullptr) *types = nullptr;
        return QOV_S_NOMSG;
    }
    *text = QOVMessages[i];
    if (types != nullptr) *types = VarArgTypes[i];
    return QOV_OK;
}

/*
** GetQOVMessageU8: as GetQOVMessage from the UTF-8 table. This catalogue
** has none, so the answer is 0x803FC004 with null outputs for every number.
*/
QovStatus GetQOVMessageU8(ExtensionRec* rec, int32_t n, const char** text, const char** types) {
    if (rec == nullptr || text == nullptr) return QOV_S_BADARG;
    *text = nullptr;
    if (types != nullptr) *types = nullptr;
    if (QOVMessages_u8 == nullptr) return QOV_S_UNSUPPORTED;
    int32_t i = indexOf(n);
    if (i < 0) return QOV_S_NOMSG;
    *text = QOVMessages_u8[i];
    if (types != nullptr) *types = VarArgTypes[i];
    return QOV_OK;
}

/*
** GetQOVMsgName: stores the symbolic name of message n. 0; 0x803FC0DD
** with a null name when n has no message; 0x803FC009 for a null record or
** a null name address.
*/
QovStatus GetQOVMsgName(ExtensionRec* rec, int32_t n, const QOVChar** name) {
    if (rec == nullptr || name == nullptr) return QOV_S_BADARG;
    int32_t i = indexOf(n);
    if (i < 0) {
        *name = nullptr;
        return QOV_S_NOMSG;
    }
    *name = QOVMsgNames[i];
    return QOV_OK;
}

/*
** GetNext: the valid message number after n: n + 1 inside a range, the
** next range's first number after a range's last, and 0 after the last
** range, for a number without a message and for a null record (a status
** here would be read as a message number).
*/
int32_t GetNext(ExtensionRec* rec, int32_t n) {
    if (rec == nullptr) return 0;
    const QovMsgRange* r = findRange(n);
    if (r == nullptr) return 0;
    if (n < r->last) return n + 1;
    const QovMsgRange* next = r + 1;
    return next->index < 0 ? 0 : next->first;
}

/* -------------------------------------------------- Versions and destroy */

QovStatus ExtGetRVer(ExtensionRec* rec, int64_t* major, int64_t* minor, int64_t* patch) {
    if (rec == nullptr) return QOV_S_BADARG;
    return qovExtWriteVersion(major, minor, patch, 7, 1, 1);
}

QovStatus ExtGetVer(ExtensionRec* rec, int64_t* major, int64_t* minor, int64_t* patch) {
    if (rec == nullptr) return QOV_S_BADARG;
    return qovExtWriteVersion(major, minor, patch, 1, 1, 1);
}

/* Destroys the record's pool and with it the record; 0x803FC009 for null. */
QovStatus ExtDestroy(ExtensionRec* rec) { return RealDestroy(rec); }

}  // namespace

/* ------------------------------------------------------------ Factory */

/*
** The catalogue's factory, called by the host as (kernel handle, journal
** for failures or null, caller data). Creates the pool "QOVMsg Pool" and
** the record in it; the handle is kept at offset 40. Returns null when the
** pool cannot be created, and when the record cannot be allocated, after
** writing 0x803FC002 at level 4 to the journal (when one was given).
*/
extern "C" QOV_EXPORT ExtensionRec* lomith(QOVHandle* h, QOVJournal* j, void* callerData) {
    if (h == nullptr || h->qovPoolCreate == nullptr) return nullptr;
    QOVPoolParams params{};
    QOVPool* pool = h->qovPoolCreate(h, &params, L"QOVMsg Pool", j);
    if (pool == nullptr) return nullptr;
    /* Zero-filled, so the words the catalogue leaves to the host start as 0. */
    auto* cat = static_cast<MsgCatalogRec*>(pool->alloc(pool, sizeof(MsgCatalogRec), QOV_ALLOC_ZERO));
    if (cat == nullptr) {
        if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, QOV_S_NOMEM);
        pool->destroy(pool);
        return nullptr;
    }
    cat->base.tag = QOV_TAG_NEVO;
    cat->base.GetReqVersion = ExtGetRVer;
    cat->base.GetVersion = ExtGetVer;
    cat->base.reserved40 = h;
    cat->base.destroy = ExtDestroy;
    cat->base.pool = pool;
    cat->GetQOVMessage = GetQOVMessage;
    cat->GetNext = GetNext;
    cat->GetQOVMessageU8 = GetQOVMessageU8;
    cat->GetQOVMsgName = GetQOVMsgName;
    cat->groupId = static_cast<uint32_t>(QOVMsgGrpID);
    cat->groupName = QOVMsgGrpName;
    cat->language = QOVMsgGrpLang;
    return &cat->base;
}
