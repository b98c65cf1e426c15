/*
** The readers of a RiskMetadata item store's distortion measures, user
** statistics and drivers. The import operations of the loader instance
** (qovrskload.cpp) run them in order.
*/
#include "qovrskload.h"

#include <cstring>

#include "qovrskload_internal.h"

using namespace qovrskload;

/* --------------------------------- Distortion measures, statistics, drivers */

namespace {

/* A one-byte length and that many characters into a field of width characters. */
QovStatus byteText(RskMember& m, char* field, int32_t width, uint8_t* outLen) {
    uint8_t len = 0;
    if (!m.byte(&len)) return RSK_S_READ;
    // An overlong text is refused, not cut, because the field has just width characters and the
    // following data would be out of step. A length of zero is valid and leaves the field as it
    // was.
    if (len > width) return RSK_S_READ;
    if (len > 0 && !m.text(field, len)) return RSK_S_READ;
    if (outLen != nullptr) *outLen = len;
    return QOV_OK;
}

/* An int32 text length and, when it is 1 or more, the text into a new buffer; int16 length kept. */
QovStatus shortText(RskMember& m, QOVPool* pool, char** text, int16_t* textLen) {
    int32_t len = 0;
    if (!m.i32(&len)) return RSK_S_READ;
    // Zero or a negative length means no text: the caller's pointer and length stay untouched.
    if (len < 1) return QOV_OK;
    // The first bound keeps the later cast to int16 exact; the second stops a damaged length
    // before the allocation.
    if (len > INT16_MAX || len > m.remaining()) return RSK_S_READ;
    *text = rskNew<char>(pool, static_cast<int64_t>(len) + 1);
    if (*text == nullptr) return RSK_S_NOMEM;
    if (!m.text(*text, len)) return RSK_S_READ;
    *textLen = static_cast<int16_t>(len);
    return QOV_OK;
}

}  // namespace

/* loadDistortionMeasures: "DISTMEASURES" (optional, read once per instance): newest first. */
QovStatus loadDistortionMeasures(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    // The hash doubles as the mark that the member was read. An absent or empty member leaves it
    // null, so a later import still gets its chance.
    if (priv->dmHash != nullptr) return QOV_OK;
    RskMember m;
    if (!openMember(m, inst, x, s, L"DISTMEASURES")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    if (count <= 0) return QOV_OK;
    // Both hashes hold the same records, one keyed by the measure's name and one by its function
    // name.
    priv->dmHash = nameHash(priv, count);
    priv->dmFuncHash = nameHash(priv, count);
    if (priv->dmHash == nullptr || priv->dmFuncHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        DistortionMeasure* d = rskNew<DistortionMeasure>(priv->pool);
        if (d == nullptr) return RSK_S_NOMEM;
        QovStatus st = byteText(m, d->name, 32, &d->nameLen);
        // Each step runs only if the one before succeeded, so st keeps the first failure and no
        // further bytes are consumed after it.
        if (st == QOV_OK) st = shortText(m, priv->pool, &d->text, &d->textLen);
        if (st == QOV_OK) st = byteText(m, d->funcName, 60, &d->funcLen);
        if (st != QOV_OK) return st;
        if (!m.byte(&d->paramCount)) return RSK_S_READ;
        // The count is a single byte, so it cannot exceed 255. With zero parameters the pointer
        // stays null.
        if (d->paramCount > 0) {
            d->params = rskNew<double>(priv->pool, d->paramCount);
            if (d->params == nullptr) return RSK_S_NOMEM;
            if (!m.f64s(d->params, d->paramCount)) return RSK_S_READ;
        }
        if (!m.byte(&d->distribution) || !m.byte(&d->profitType) || !m.f64(&d->minReplications)) return RSK_S_READ;
        // The flag is not stored: a measure starts active and can be switched later through the
        // instance's setter.
        d->active = 1;
        d->next = priv->dmList;
        priv->dmList = d;
        if (qovrsk_hashinsert2(priv->dmHash, d, d->name, nullptr) != 0 ||
            qovrsk_hashinsert2(priv->dmFuncHash, d, d->funcName, nullptr) != 0)
            return RSK_S_NOMEM;
    }
    return QOV_OK;
}

/* loadUserStatistics: "USERSTATS" (optional, read once per instance): store order. */
QovStatus loadUserStatistics(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    // As with the distortion measures, a non-null hash means already read, and an absent or empty
    // member does not set it.
    if (priv->usHash != nullptr) return QOV_OK;
    RskMember m;
    if (!openMember(m, inst, x, s, L"USERSTATS")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    if (count <= 0) return QOV_OK;
    priv->usHash = nameHash(priv, count);
    priv->usFuncHash = nameHash(priv, count);
    if (priv->usHash == nullptr || priv->usFuncHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        UserStatistic* u = rskNew<UserStatistic>(priv->pool);
        if (u == nullptr) return RSK_S_NOMEM;
        QovStatus st = byteText(m, u->name, 32, &u->nameLen);
        if (st == QOV_OK) st = shortText(m, priv->pool, &u->text, &u->textLen);
        if (st == QOV_OK) st = byteText(m, u->funcName, 60, &u->funcLen);
        if (st != QOV_OK) return st;
        if (!m.byte(&u->distribution)) return RSK_S_READ;
        u->active = 1;
        // The kept tail preserves the store order without a walk; the distortion measures are
        // prepended instead.
        if (priv->usTail == nullptr) priv->usList = u;
        else priv->usTail->next = u;
        priv->usTail = u;
        if (qovrsk_hashinsert2(priv->usHash, u, u->name, nullptr) != 0 ||
            qovrsk_hashinsert2(priv->usFuncHash, u, u->funcName, nullptr) != 0)
            return RSK_S_NOMEM;
    }
    return QOV_OK;
}

namespace {

/* Returns a driver's entries and names to the pool and clears their counts. */
void clearDriver(QOVPool* pool, DriverSpec* d) {
    // The references hang off the entries, so they go back first, and ivCount must match the
    // entries array while this runs.
    for (int32_t i = 0; i < d->ivCount; ++i) {
        pool->free(pool, d->entries[i].ref1);
        pool->free(pool, d->entries[i].ref2);
    }
    pool->free(pool, d->entries);
    pool->free(pool, d->rfNames);
    pool->free(pool, d->driverNames);
    // Clearing pointers along with counts matters because the driver stays in the list and is
    // filled again. The label is not released here; it is handed to labelText together with its
    // capacity.
    d->entries = nullptr;
    d->rfNames = d->driverNames = nullptr;
    d->ivCount = d->rfCount = d->driverCount = 0;
}

/* A reference variable of a driver entry: a buffer of 33 bytes and the text. */
QovStatus driverRef(RskMember& m, QOVPool* pool, char** out) {
    *out = rskNew<char>(pool, 33);
    // The 33 bytes are the 32 characters allowed below plus one for the terminator.
    if (*out == nullptr) return RSK_S_NOMEM;
    return fieldText(m, *out, 32);
}

/* A count and that many names of up to 32 characters. */
QovStatus driverNames(RskMember& m, QOVPool* pool, int32_t* count, char (**names)[33]) {
    int32_t n = 0;
    if (!m.count(&n, 4)) return RSK_S_READ;
    // The caller's count and pointer keep their cleared values when there are no names. Otherwise
    // the count is set only once the array exists, so it never describes a null array.
    if (n == 0) return QOV_OK;
    *names = rskNew<char[33]>(pool, n);
    if (*names == nullptr) return RSK_S_NOMEM;
    *count = n;
    for (int32_t i = 0; i < n; ++i) {
        QovStatus st = fieldText(m, (*names)[i], 32);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

}  // namespace

/*
** loadDrivers: "DRIVER" (optional): drivers, newest first; a driver read
** again keeps its place and takes the new contents.
*/
QovStatus loadDrivers(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"DRIVER")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    // The hash outlives one call, so a second store, such as an override, adds to the drivers
    // already known. A negative count sizes it as zero and skips the loop.
    if (priv->driverHash == nullptr) {
        priv->driverHash = nameHash(priv, count > 0 ? count : 0);
        if (priv->driverHash == nullptr) return RSK_S_NOMEM;
    }
    for (int32_t i = 0; i < count; ++i) {
        char name[36] = {};
        int32_t nl = 0;
        QovStatus st = fieldText(m, name, 35, &nl);
        if (st != QOV_OK) return st;
        // The name decides whether the record is new. A known driver is emptied in place, so
        // pointers to it stay valid.
        DriverSpec* d = rsku_findDriver(inst, name, nl);
        bool fresh = d == nullptr;
        if (fresh) {
            d = rskNew<DriverSpec>(priv->pool);
            if (d == nullptr) return RSK_S_NOMEM;
        } else {
            clearDriver(priv->pool, d);
        }
        // The full 36 bytes are copied, including the zeros after the name, so nothing of a longer
        // spelling remains.
        memcpy(d->name, name, sizeof name);
        d->index = -1;
        st = labelText(m, priv->pool, &d->label, &d->labelCap, &d->labelLen);
        if (st != QOV_OK) return st;
        if (!m.i32(&d->level)) return RSK_S_READ;
        int32_t iv = 0;
        if (!m.count(&iv, 12)) return RSK_S_READ;
        if (iv != 0) {
            d->entries = rskNew<DriverEntry>(priv->pool, iv);
            if (d->entries == nullptr) return RSK_S_NOMEM;
            // The count is set right after the allocation, before the entries are filled, so
            // clearDriver can release a partly read driver.
            d->ivCount = iv;
            for (int32_t k = 0; k < iv; ++k) {
                DriverEntry& e = d->entries[k];
                int32_t flag = 0;
                st = fieldText(m, e.ivName, 39);
                if (st != QOV_OK) return st;
                if (!m.i32(&flag)) return RSK_S_READ;
                // The flags are nested: the second one is stored only if the first is set, so an
                // entry has no second reference without a first.
                if (flag != 0) {
                    st = driverRef(m, priv->pool, &e.ref1);
                    if (st != QOV_OK) return st;
                    if (!m.i32(&flag)) return RSK_S_READ;
                    if (flag != 0) {
                        st = driverRef(m, priv->pool, &e.ref2);
                        if (st != QOV_OK) return st;
                    }
                }
            }
        }
        st = driverNames(m, priv->pool, &d->rfCount, &d->rfNames);
        if (st == QOV_OK) st = driverNames(m, priv->pool, &d->driverCount, &d->driverNames);
        if (st != QOV_OK) return st;
        // A new driver is linked and hashed only after it was read whole; a known one is in both
        // already and must not be entered twice.
        if (fresh) {
            d->next = priv->driverList;
            priv->driverList = d;
            if (qovrsk_hashinsert2(priv->driverHash, d, d->name, nullptr) != 0) return RSK_S_NOMEM;
        }
    }
    return QOV_OK;
}
