/*
** The field reads every reader of a RiskMetadata item store shares: the
** instance's name hashes, its journal entries, a member's opening, its
** text fields and the case-blind name compare. The readers in the other
** qovrskload files and rskgetref's hashes call it.
*/
#include "qovrskload.h"

#include <cstring>
#include <cwchar>

#include "qovrskload_internal.h"
#include "qovtwvutil.h"
#include "skmem.h"

/*
** A case-blind hash of the instance in the store's encoding (key length
** -1: NUL-terminated names), kept on the instance's hash list so that
** destruction releases its case-folding object. Null when it cannot be made.
*/
QovRskHash* rskHash(SefranePrivate* priv, int32_t buckets, int32_t keyLength) {
    auto* node = static_cast<RskHashNode*>(
        qovmAllocTracker(__FILE__, __LINE__, priv->pool, sizeof(RskHashNode), QOV_ALLOC_ZERO));
    if (node == nullptr) return nullptr;
    node->hash = qovrsk_hashcreateIgnoreCase(priv->pool, buckets, keyLength, priv->encoding);
    if (node->hash == nullptr) {
        priv->pool->free(priv->pool, node);
        return nullptr;
    }
    node->next = priv->hashes;
    priv->hashes = node;
    return node->hash;
}

namespace qovrskload {

/* ------------------------------------------------------------- Helpers */

/* A name hash sized for expected entries. */
QovRskHash* nameHash(SefranePrivate* priv, int32_t expected) { return rskHash(priv, qovrsk_hashsize(expected), -1); }

/* Writes a status with a wide label to the instance's journal at level 4, when it has one. */
void jnlLabel(void** inst, QovStatus st, const QOVChar* label) {
    QOVJournal* j = rskJournal(inst);
    if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, st, static_cast<int32_t>(wcslen(label)), label);
}

/* A member of the open store, read with the instance's text conversion. */
bool openMember(RskMember& m, void** inst, QoveitemExt* x, QoveitemStore* s, const QOVChar* name) {
    return m.open(x, s, name, static_cast<int32_t>(wcslen(name)), rskTextMap(inst));
}

/*
** An int32 length L and L text bytes into a zero-filled field of width
** characters (plus its terminator). L <= 0 leaves the field empty; a
** length above the width is a read error.
*/
QovStatus fieldText(RskMember& m, char* field, int32_t width, int32_t* outLen) {
    int32_t len = 0;
    if (!m.i32(&len)) return RSK_S_READ;
    if (len > width) return RSK_S_READ;
    if (len > 0 && !m.text(field, len)) return RSK_S_READ;
    if (outLen != nullptr) *outLen = len > 0 ? len : 0;
    return QOV_OK;
}

/*
** An int32 length L and L text bytes into a new NUL-terminated buffer of
** L + 1 bytes; L <= 0 gives null. Lengths the member cannot hold are read
** errors.
*/
QovStatus allocText(RskMember& m, QOVPool* pool, char** out, int32_t* outLen) {
    int32_t len = 0;
    *out = nullptr;
    if (!m.i32(&len)) return RSK_S_READ;
    if (outLen != nullptr) *outLen = 0;
    if (len <= 0) return QOV_OK;
    if (len > m.remaining()) return RSK_S_READ;
    char* buf = rskNew<char>(pool, static_cast<int64_t>(len) + 1);
    if (buf == nullptr) return RSK_S_NOMEM;
    if (!m.text(buf, len)) return RSK_S_READ;
    *out = buf;
    if (outLen != nullptr) *outLen = len;
    return QOV_OK;
}

/*
** A label into a reusable buffer: int32 count then the characters. A
** count <= 0 sets length 0; otherwise the buffer is kept when its capacity
** exceeds the count, else replaced by one of count + 1 bytes; it is
** cleared before the read.
*/
QovStatus labelText(RskMember& m, QOVPool* pool, char** buf, int64_t* cap, int64_t* len) {
    int32_t n = 0;
    if (!m.i32(&n)) return RSK_S_READ;
    if (n <= 0) {
        *len = 0;
        return QOV_OK;
    }
    if (n > m.remaining()) return RSK_S_READ;
    if (*buf == nullptr || *cap <= n) {
        if (*buf != nullptr) pool->free(pool, *buf);
        *buf = rskNew<char>(pool, static_cast<int64_t>(n) + 1);
        *cap = *buf != nullptr ? n + 1 : 0;
        if (*buf == nullptr) return RSK_S_NOMEM;
    }
    memset(*buf, 0, static_cast<size_t>(*cap));
    if (!m.text(*buf, n)) return RSK_S_READ;
    *len = n;
    return QOV_OK;
}

/* Length of a fixed field up to its first zero byte. */
int32_t fieldLen(const char* f, int32_t width) {
    int32_t n = 0;
    while (n < width && f[n] != 0) ++n;
    return n;
}

/* Linear-search name compare: same length, then case-blind with the store's handle. */
bool sameName(void** inst, const char* a, int32_t alen, const char* b, int32_t blen) {
    return alen == blen && qovtwvCompup(rskPrivate(inst)->encodingHandle, a, b, alen) == 0;
}

/* Sets the hidden-methods word of the instance table. */
void markHidden(void** inst) { *reinterpret_cast<int32_t*>(&inst[SEFRANE_W_HIDDEN]) = 1; }

}  // namespace qovrskload
