/*
** Extension records taken from their own host pool (see qovextrec.h).
*/
#include "qovextrec.h"

ExtensionRec* qovExtRecordCreate(QOVHandle* h, QOVJournal* j, const QOVChar* poolName,
                                 uint64_t size, uint32_t tag, QovVersionGetter getReqVersion,
                                 QovVersionGetter getVersion, QovStatus (*destroy)(ExtensionRec*)) {
    if (h == nullptr || h->qovPoolCreate == nullptr || size < sizeof(ExtensionRec)) return nullptr;
    QOVPoolParams params{};
    QOVPool* pool = h->qovPoolCreate(h, &params, poolName, j);
    if (pool == nullptr) return nullptr;
    auto* rec = static_cast<ExtensionRec*>(pool->alloc(pool, size, QOV_ALLOC_ZERO));
    if (rec == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    rec->tag = tag;
    rec->pool = pool;
    rec->GetReqVersion = getReqVersion;
    rec->GetVersion = getVersion;
    rec->destroy = destroy;
    return rec;
}

QovStatus RealDestroy(ExtensionRec* rec) {
    if (rec == nullptr) return QOV_S_BADARG;
    QOVPool* pool = rec->pool;
    if (pool != nullptr) pool->destroy(pool);
    return QOV_OK;
}

QovStatus qovExtWriteVersion(int64_t* major, int64_t* minor, int64_t* patch, int64_t a, int64_t b,
                             int64_t c) {
    if (major != nullptr) *major = a;
    if (minor != nullptr) *minor = b;
    if (patch != nullptr) *patch = c;
    return QOV_OK;
}
