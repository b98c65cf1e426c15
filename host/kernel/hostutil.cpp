/*
** Helpers shared by kernel modules and built-in extensions (hostutil.h).
*/
#include "hostutil.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

// On false, out keeps the characters converted before the refused one, so callers must not use it.
// A length of 0 or less gives an empty string and true.
bool qovh_wide_to_utf8(const QOVChar* s, int64_t n, std::string* out) {
    out->clear();
    for (int64_t i = 0; i < n; ++i) {
        // The unsigned cast turns a negative character into a huge value, which the range check
        // then refuses.
        uint32_t c = static_cast<uint32_t>(s[i]);
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // For example U+00E9 gives 0xC3 0xA9: the high bits 3 go into the lead byte, the low
            // six bits 0x29 into the next.
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

namespace {

QovStatus versionOne(ExtensionRec* rec, int64_t* major, int64_t* minor, int64_t* patch) {
    if (rec == nullptr || major == nullptr || minor == nullptr || patch == nullptr)
        return QOV_S_BADARG;
    *major = 1;
    *minor = 0;
    *patch = 0;
    return QOV_OK;
}

/* Destroys the record's pool, which frees the record. */
QovStatus destroyInPool(ExtensionRec* rec) {
    if (rec == nullptr || rec->pool == nullptr) return QOV_S_BADARG;
    // The record lives in this pool, so rec must not be read once the call returns.
    return rec->pool->destroy(rec->pool);
}

}  // namespace

ExtensionRec* qovh_ext_record_new(QOVHandle* h, QOVJournal* j, const QOVChar* poolName,
                                  uint64_t size) {
    // A size above that of ExtensionRec leaves zeroed room behind the record for an extension's
    // own fields.
    if (h == nullptr || h->qovPoolCreate == nullptr || size < sizeof(ExtensionRec)) return nullptr;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SHARED;
    QOVPool* pool = h->qovPoolCreate(h, &pp, poolName, j);
    if (pool == nullptr) return nullptr;
    auto* rec = static_cast<ExtensionRec*>(pool->alloc(pool, size, QOV_ALLOC_ZERO));
    if (rec == nullptr) {
        // No record exists yet to own the pool, so it is destroyed here.
        pool->destroy(pool);
        return nullptr;
    }
    rec->tag = QOV_TAG_NEVO;
    rec->GetReqVersion = versionOne;
    rec->GetVersion = versionOne;
    rec->destroy = destroyInPool;
    rec->pool = pool;
    return rec;
}

void qovh_thread_slice(uint64_t ns) {
    QovhSchedAttr a{};
    // Thread id 0 means the caller. Reading the attributes first lets the write below hand back
    // the same policy and nice value; a slice already equal to ns needs no second call.
    if (syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0 || a.policy != SCHED_OTHER || a.runtime == ns) return;
    a.size = sizeof a;
    a.flags = 0;
    a.runtime = ns;
    (void)syscall(SYS_sched_setattr, 0, &a, 0);
}
