/*
** The readers of a RiskMetadata item store's formats, transition
** matrices, scenario cash flows, filters and format XML. The import
** operations of the loader instance (qovrskload.cpp) run them in order.
*/
#include "qovrskload.h"

#include <cstring>

#include "qovrskload_internal.h"

using namespace qovrskload;

/* ------------------------------------------- Formats, matrices, filters */

/*
** loadVarFormats: "VARFORMATS" (which 0) or "FMTCATEGORIES" (which 1), up
** to a zero name length; the member's hash is made with its first entry.
*/
QovStatus loadVarFormats(void** inst, QoveitemExt* x, QoveitemStore* s, int32_t which) {
    SefranePrivate* priv = rskPrivate(inst);
    // Another selector is not an error: the call returns QOV_OK and touches neither list nor hash.
    if (which != 0 && which != 1) return QOV_OK;
    VarFormat** head = which == 0 ? &priv->varFmtList : &priv->fmtCatList;
    QovRskHash** hash = which == 0 ? &priv->varFmtHash : &priv->fmtCatHash;
    RskMember m;
    if (!openMember(m, inst, x, s, which == 0 ? L"VARFORMATS" : L"FMTCATEGORIES")) return QOV_OK;
    VarFormat* tail = nullptr;
    for (;;) {
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        // The zero length is the list's end mark, as the member has no count. A member holding
        // just this zero leaves the head and the hash pointer as they were.
        if (len == 0) return QOV_OK;
        char name[33] = {};
        if (len < 0 || len > 32 || !m.text(name, len)) return RSK_S_READ;
        VarFormat* f = rskNew<VarFormat>(priv->pool);
        if (f == nullptr) return RSK_S_NOMEM;
        memcpy(f->name, name, sizeof name);
        // The hash is sized for about 100 variable formats or 10 categories, because the real
        // number is known only once the end mark is reached.
        if (tail == nullptr) {
            *head = f;
            *hash = rskHash(priv, qovrsk_hashsize(which == 0 ? 100 : 10), -1);
            if (*hash == nullptr) return 1;
        } else {
            tail->next = f;
        }
        tail = f;
        // The entry goes into the list and the hash before its format name, width and decimals are
        // read. A read error further on therefore leaves it findable by name with those fields
        // incomplete.
        if (qovrsk_hashinsert2(*hash, f, f->name, nullptr) != 0) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, f->formatName, 34);
        if (st != QOV_OK) return st;
        if (!m.i32(&f->width) || !m.i32(&f->decimals)) return RSK_S_READ;
    }
}

/* loadTmxDescs: "TMXDESC" (optional): transition-matrix descriptions in one array. */
QovStatus loadTmxDescs(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"TMXDESC")) return QOV_OK;
    int32_t count = 0;
    // 40 is the size of one record: a 32-byte name and two int32 values.
    if (!m.count(&count, 40)) return RSK_S_READ;
    // A count of 0 still gets a one-element array, so after a successful read tmxDescs is not null
    // even when tmxCount is 0.
    TmxDesc* arr = rskNew<TmxDesc>(priv->pool, count > 0 ? count : 1);
    if (arr == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i)
        if (!m.text(arr[i].name, 32) || !m.i32(&arr[i].type) || !m.i32(&arr[i].second)) return RSK_S_READ;
    // The array and its count are set together after the last record, so a failed read leaves the
    // previous pair in place.
    priv->tmxDescs = arr;
    priv->tmxCount = count;
    return QOV_OK;
}

/*
** loadScenCf: "SCENCF" (optional): scenario cash-flow descriptions; the
** array is kept only when every description was read. 1 for a name above
** 32 characters.
*/
QovStatus loadScenCf(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"SCENCF")) return QOV_OK;
    int32_t count = 0;
    if (!m.count(&count, 16)) return RSK_S_READ;
    if (count == 0) return QOV_OK;
    ScenCfDesc* arr = rskNew<ScenCfDesc>(priv->pool, count);
    if (arr == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        ScenCfDesc& d = arr[i];
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        // Only a length above 32 gives status 1. A zero or negative length is accepted here and
        // leaves the name unread.
        if (len > 32) return 1;
        if (len > 0 && !m.text(d.name, len)) return RSK_S_READ;
        if (!m.i32(&d.kind)) return RSK_S_READ;
        // Stores before version 59 carry no case rule, so it is derived from the kind: kind 50
        // gives 83 and every other kind gives 73. Reading it there would consume the name count
        // that follows.
        if (priv->exportVersion >= 59) {
            if (!m.i32(&d.caseRule)) return RSK_S_READ;
        } else {
            d.caseRule = d.kind == 50 ? 83 : 73;
        }
        if (!m.count(&d.nameCount, 4)) return RSK_S_READ;
        if (d.nameCount >= 1) {
            d.names = rskNew<char*>(priv->pool, d.nameCount);
            if (d.names == nullptr) return RSK_S_NOMEM;
            for (int32_t k = 0; k < d.nameCount; ++k) {
                int32_t nl = 0;
                if (!m.i32(&nl)) return RSK_S_READ;
                if (nl > 32) return 1;
                // Unlike the description's own name, a negative length is refused here, since it
                // sizes the buffer. Length 0 is valid and gives a one-byte buffer.
                if (nl < 0) return RSK_S_READ;
                d.names[k] = rskNew<char>(priv->pool, static_cast<int64_t>(nl) + 1);
                if (d.names[k] == nullptr) return RSK_S_NOMEM;
                if (!m.text(d.names[k], nl)) return RSK_S_READ;
            }
        }
        int32_t pathLen = 0;
        // loadOneMarketData takes the path length as an argument and starts reading right after
        // it, so it must be consumed here first.
        if (!m.i32(&pathLen)) return RSK_S_READ;
        QovStatus st = loadOneMarketData(inst, m, &d.source, pathLen);
        if (st != QOV_OK) return st;
    }
    priv->scenCfDescs = arr;
    priv->scenCfCount = count;
    return QOV_OK;
}

/*
** loadFilters: "FILTER" (optional): named filter texts; a filter read
** again keeps its place and takes the new text.
*/
QovStatus loadFilters(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"FILTER")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    // A hash left by an earlier load is kept, so filters already in it can be found and replaced.
    // A negative count sizes the hash as 0 and the loop below does not run.
    if (priv->filterHash == nullptr) {
        priv->filterHash = nameHash(priv, count > 0 ? count : 0);
        if (priv->filterHash == nullptr) return RSK_S_NOMEM;
    }
    for (int32_t i = 0; i < count; ++i) {
        char name[33] = {};
        if (!m.text(name, 32)) return RSK_S_READ;
        FilterSpec* f = rsku_findFilter(inst, name, 32);
        bool fresh = f == nullptr;
        if (fresh) {
            f = rskNew<FilterSpec>(priv->pool);
            if (f == nullptr) return RSK_S_NOMEM;
        } else if (f->text != nullptr) {
            // The old text is released first because allocText sets the pointer to null before it
            // reads anything, which would lose the buffer.
            priv->pool->free(priv->pool, f->text);
            f->text = nullptr;
            f->textLen = 0;
        }
        memcpy(f->name, name, 32);
        QovStatus st = allocText(m, priv->pool, &f->text, &f->textLen);
        if (st != QOV_OK) return st;
        // Only a new filter is linked, at the head of the list, and only once its text was read.
        // Linking one that is already in the list would overwrite its next pointer and could close
        // the list into a loop.
        if (fresh) {
            f->next = priv->filterList;
            priv->filterList = f;
            if (qovrsk_hashinsert2(priv->filterHash, f, f->name, nullptr) != 0) return RSK_S_NOMEM;
        }
    }
    return QOV_OK;
}

/* loadFormatXml: "FORMATXML" (optional): the XML text as raw bytes. */
QovStatus loadFormatXml(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"FORMATXML")) return QOV_OK;
    int32_t len = 0;
    if (!m.i32(&len) || len > m.remaining()) return RSK_S_READ;
    priv->formatXmlLen = len;
    if (len < 1) return QOV_OK;
    // The buffer holds exactly len bytes with no terminator added, so its users must go by
    // formatXmlLen.
    priv->formatXml =
        static_cast<char*>(qovmAllocTracker(__FILE__, __LINE__, priv->pool, static_cast<uint64_t>(len), 0));
    if (priv->formatXml == nullptr) return RSK_S_NOMEM;
    if (!m.raw(priv->formatXml, len, nullptr)) return RSK_S_READ;
    return QOV_OK;
}
