/*
** Indexes of host tables: composite, ordered, equal keys in observation
** order. Definitions live in <member>.yxu7bndx; the keys are built from
** the records when first used after a change. Routines xikdef2, xikobtn,
** xikset, xikpnt, xikdrop; the read cursor of tables.cpp walks them.
*/
#include <algorithm>
#include <cstdlib>
#include <new>

#include "tables_impl.h"

namespace qovtab {

namespace {

constexpr uint32_t kIndexTag = 0x78696f78u;   /* 'xoix' */

// Writes one column so that memcmp on whole keys gives the index order. Characters go in unchanged
// and therefore sort by byte value, with lower case after upper case.
void putKeyValue(const XoIndexVar& v, const uint8_t* src, uint8_t* key) {
    if (v.type == XO_CHAR) { std::memcpy(key + v.keyOffset, src, (size_t)v.length); return; }
    // Copied rather than cast, since a column inside a record need not be aligned for a double.
    double d;
    std::memcpy(&d, src, 8);
    uint64_t k = numericKey(d);
    // Most significant byte first: for k = 0x0102030405060708 the byte 0x01 lands at keyOffset and
    // 0x08 at keyOffset + 7. In the order of a little-endian host memcmp would compare the low
    // byte first and sort wrongly.
    for (int b = 0; b < 8; b++) key[v.keyOffset + b] = (uint8_t)(k >> (56 - 8 * b));
}

/* Key of a record: each column at its record offset. */
void recordKey(const Layout& L, const XoIndex* ix, const uint8_t* record, uint8_t* key) {
    // varnum counts columns from 1, cols from 0.
    for (int32_t k = 0; k < ix->count; k++) {
        const XoIndexVar& v = ix->vars[k];
        putKeyValue(v, record + L.cols[(size_t)v.varnum - 1].offset, key);
    }
}

/* Key of a bound given in record form: the columns one after the other. */
void boundKey(const XoIndex* ix, const uint8_t* bound, uint8_t* key) {
    // A bound is packed just like the key, so keyOffset serves for both source and target. With an
    // 8-byte character column and a number, the number is read from byte 8 of the bound.
    for (int32_t k = 0; k < ix->count; k++) putKeyValue(ix->vars[k], bound + ix->vars[k].keyOffset, key);
}

// Rebuilds the chain callers follow through next, leaving out dropped indexes. It has to run after
// each addition or drop; next is cleared first so that the last record ends the chain.
void relink(XoTableState* s) {
    XoIndex* prev = nullptr;
    for (IndexRt* ix : s->indexes) {
        if (ix->dropped) continue;
        ix->rec->next = nullptr;
        if (prev) prev->next = ix->rec;
        prev = ix->rec;
    }
}

// Compares the caller's pointer without reading through it, so an unknown handle just yields null,
// and so does a dropped index.
IndexRt* findRt(XoTableState* s, const XoIndex* rec) {
    for (IndexRt* ix : s->indexes) if (ix->rec == rec && !ix->dropped) return ix;
    return nullptr;
}

// Creates the public record and its runtime half and hands both to s->indexes, which owns them
// until indexesFree. Column numbers must already be valid, as they index the layout directly. The
// caller still has to relink.
XoStatus makeIndex(XoTableState* s, const IndexDefn& d, IndexRt** out) {
    size_t n = d.vars.size();
    // One block holds the record and its n column entries. calloc leaves next null and the rest of
    // the name zero.
    XoIndex* rec = (XoIndex*)std::calloc(1, offsetof(XoIndex, vars) + sizeof(XoIndexVar) * n);
    if (!rec) return XO_S_NOMEM;
    IndexRt* ix = new (std::nothrow) IndexRt();
    // The list does not own rec yet, so it is released here.
    if (!ix) { std::free(rec); return XO_S_NOMEM; }
    rec->tag = kIndexTag;
    std::memcpy(rec->name, d.name.data(), d.name.size());
    rec->nameLen = (int16_t)d.name.size();
    rec->flags = d.flags;
    rec->count = (int32_t)n;
    // Columns are packed without gaps: lengths 8 and 8 give offsets 0 and 8 and a keyLength of 16.
    int32_t off = 0;
    for (size_t k = 0; k < n; k++) {
        const Column& c = s->layout.cols[(size_t)d.vars[k] - 1];
        rec->vars[k] = XoIndexVar{d.vars[k], off, c.length, c.type};
        off += c.length;
    }
    rec->keyLength = off;
    ix->rec = rec;
    s->indexes.push_back(ix);
    *out = ix;
    return XO_OK;
}

/* First position whose key is >= key (strict: > key). */
size_t searchKey(const IndexRt* ix, const uint8_t* key, bool strict) {
    size_t lo = 0, hi = ix->order.size(), kl = (size_t)ix->rec->keyLength;
    // Halves the half-open range [lo, hi). With keys A:1, A:3, A:3, B:1 a search for A:3 gives 1,
    // or 3 when strict, so the two answers enclose the equal keys.
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = std::memcmp(ix->keys.data() + mid * kl, key, kl);
        if (strict ? c <= 0 : c < 0) lo = mid + 1; else hi = mid;
    }
    return lo;
}

// Turns the stored bounds into positions [lo, hi). XO_BOUND_GT starts after the equal keys; an
// XO_BOUND_EQ upper bound uses the strict search to take them in, and XO_BOUND_LT stops before
// them. A missing bound leaves that end open.
void computeRange(XoTableState* s, size_t* lo, size_t* hi) {
    IndexRt* ix = s->curIndex;
    *lo = s->hasLow ? searchKey(ix, s->lowKey.data(), s->lowKind == XO_BOUND_GT) : 0;
    *hi = s->hasHigh ? searchKey(ix, s->highKey.data(), s->highKind != XO_BOUND_LT) : ix->order.size();
    // Bounds the wrong way round, such as C:7 up to A:1, would put hi before lo; this makes the
    // range empty.
    if (*hi < *lo) *hi = *lo;
}

XoTableState* stateOf(XoTable* t) { return tableOk(t) ? t->state : nullptr; }

}  // namespace

XoStatus indexesLoad(XoTable* t, const std::vector<IndexDefn>& defs) {
    XoTableState* s = t->state;
    for (const IndexDefn& d : defs) {
        IndexRt* ix = nullptr;
        XoStatus rc = makeIndex(s, d, &ix);
        // Indexes made before the failure stay in s->indexes, where indexesFree finds them.
        if (rc != XO_OK) return rc;
    }
    relink(s);
    return XO_OK;
}

void indexesFree(XoTableState* s) {
    // Dropped indexes are released here too, since a drop only marks them. rec came from calloc
    // and ix from new, hence the two ways of freeing.
    for (IndexRt* ix : s->indexes) { std::free(ix->rec); delete ix; }
    s->indexes.clear();
    s->curIndex = nullptr;
}

void indexesInvalidate(XoTableState* s) {
    // Only the flag changes; sorting waits until indexBuild is next called, so many writes in a
    // row cost one rebuild.
    for (IndexRt* ix : s->indexes) ix->built = false;
}

// Does nothing when the keys are current. Otherwise it collects the live slots, sorts them by key
// and, for the index being read, puts the cursor back in place.
XoStatus indexBuild(XoTable* t, IndexRt* ix) {
    XoTableState* s = t->state;
    if (!ix->built) {
        XoStatus rc = spillReadBack(s);
        if (rc != XO_OK) return rc;
        size_t kl = (size_t)ix->rec->keyLength;
        std::vector<uint8_t> raw;
        std::vector<int64_t> slots;
        slots.reserve((size_t)(s->nslots - s->ndeleted));
        // A nonzero first byte marks a deleted slot; the record itself starts one byte later.
        // Slots are gathered in ascending order, which decides the order of equal keys.
        for (int64_t k = 0; k < s->nslots; k++) if (!s->slotAt(k)[0]) slots.push_back(k);
        raw.resize(slots.size() * kl);
        for (size_t k = 0; k < slots.size(); k++) recordKey(s->layout, ix->rec, s->slotAt(slots[k]) + 1, raw.data() + k * kl);
        std::vector<uint32_t> perm(slots.size());
        for (size_t k = 0; k < perm.size(); k++) perm[k] = (uint32_t)k;
        // Sorts positions instead of moving keys. The sort must be stable: it is what keeps equal
        // keys in observation order.
        std::stable_sort(perm.begin(), perm.end(), [&](uint32_t a, uint32_t b) {
            return std::memcmp(raw.data() + (size_t)a * kl, raw.data() + (size_t)b * kl, kl) < 0;
        });
        ix->order.resize(perm.size());
        ix->keys.resize(raw.size());
        // order and keys stay parallel, entry k of one belonging to bytes k * kl of the other, as
        // searchKey needs.
        for (size_t k = 0; k < perm.size(); k++) {
            ix->order[k] = slots[perm[k]];
            std::memcpy(ix->keys.data() + k * kl, raw.data() + (size_t)perm[k] * kl, kl);
        }
        ix->built = true;
        // Positions from before the rebuild no longer fit. If the current record is found at
        // position 1 of the range, ipos becomes 2 and the scan goes on after it.
        if (ix == s->curIndex) {
            size_t lo, hi;
            computeRange(s, &lo, &hi);
            s->iend = hi;
            s->ipos = lo;
            if (s->current >= 0) {
                for (size_t k = lo; k < hi; k++) {
                    if (ix->order[k] == s->current) { s->ipos = k + 1; break; }
                }
            }
        }
    }
    return XO_OK;
}

XoStatus indexRestart(XoTable* t) {
    XoTableState* s = t->state;
    if (!s->curIndex) return XO_OK;
    XoStatus rc = indexBuild(t, s->curIndex);
    if (rc != XO_OK) return rc;
    // Computed again even after a fresh build, which may have left ipos behind the current record;
    // a restart must begin at lo.
    size_t lo, hi;
    computeRange(s, &lo, &hi);
    s->ipos = lo;
    s->iend = hi;
    s->current = -1;
    return XO_OK;
}

}  // namespace qovtab

using namespace qovtab;

extern "C" {

/*
** Define an index on an output or update table: name (nameLen, letters,
** digits, '_', at most 32), 1-based column numbers, flags kept as given.
** XO_S_IDXEXISTS when the name is taken (case ignored); def->index
** receives the new index.
*/
XoStatus xikdef2(XoTable* t, XoIndexDef* def) {
    XoTableState* s = stateOf(t);
    if (!s || !def || !def->name || !def->vars) return XO_S_BADARG;
    if (!s->writable) return XO_S_MODE;
    // makeIndex copies column types and lengths, so the layout may not change afterwards.
    if (!s->columnsFixed) return XO_S_COLUMNS;
    size_t nl = def->nameLen > 0 ? (size_t)def->nameLen : std::strlen(def->name);
    if (!validName(def->name, nl, XO_MEMBER_MAX)) return XO_S_BADNAME;
    if (def->count < 1 || (size_t)def->count > s->layout.cols.size()) return XO_S_BADARG;
    IndexDefn d;
    d.name.assign(def->name, nl);
    d.flags = def->flags;
    for (int32_t k = 0; k < def->count; k++) {
        if (def->vars[k] < 1 || (size_t)def->vars[k] > s->layout.cols.size()) return XO_S_NOCOLUMN;
        d.vars.push_back(def->vars[k]);
    }
    // A dropped index does not block its name. On a clash the caller still receives the existing
    // index.
    for (IndexRt* ix : s->indexes) {
        if (!ix->dropped && (size_t)ix->rec->nameLen == nl && nameEqualNoCase(ix->rec->name, def->name, nl)) {
            def->index = ix->rec;
            return XO_S_IDXEXISTS;
        }
    }
    IndexRt* ix = nullptr;
    XoStatus rc = makeIndex(s, d, &ix);
    if (rc != XO_OK) return rc;
    relink(s);
    s->indexesDirty = true;
    def->index = ix->rec;
    return XO_OK;
}

/* The table's first index (null when it has none); follow next for the others. */
XoStatus xikobtn(XoTable* t, XoIndex** first) {
    XoTableState* s = stateOf(t);
    if (!s || !first) return XO_S_BADARG;
    *first = nullptr;
    for (IndexRt* ix : s->indexes) if (!ix->dropped) { *first = ix->rec; break; }
    return XO_OK;
}

/* Read through index (its range cleared), or in table order when null; rewinds. */
XoStatus xikset(XoTable* t, XoIndex* index) {
    XoTableState* s = stateOf(t);
    if (!s) return XO_S_BADARG;
    if (s->output) return XO_S_MODE;
    IndexRt* ix = nullptr;
    if (index) {
        // Looked up before any state changes, so an unknown handle leaves the present reading
        // order alone.
        ix = findRt(s, index);
        if (!ix) return XO_S_NOINDEX;
    }
    s->curIndex = ix;
    // The stored bounds were encoded for the former index's columns and would mean nothing in
    // another one.
    s->hasLow = s->hasHigh = false;
    s->pos = 0;
    s->current = -1;
    return ix ? indexRestart(t) : XO_OK;
}

// Limits reading to a key range and rewinds to its start. A null index means the one in use, a
// null bound an open end, whose kind is then not checked.
XoStatus xikpnt(XoTable* t, XoIndex* index, const void* low, char lowKind, const void* high, char highKind) {
    XoTableState* s = stateOf(t);
    if (!s) return XO_S_BADARG;
    if (s->output) return XO_S_MODE;
    if (low && lowKind != XO_BOUND_EQ && lowKind != XO_BOUND_GT) return XO_S_BADARG;
    if (high && highKind != XO_BOUND_EQ && highKind != XO_BOUND_LT) return XO_S_BADARG;
    IndexRt* ix = index ? findRt(s, index) : s->curIndex;
    if (index && !ix) return XO_S_NOINDEX;
    if (!ix) {
        if (low || high) return XO_S_NOINDEX;
        s->hasLow = s->hasHigh = false;   /* nothing to clear */
        return XO_OK;
    }
    s->curIndex = ix;
    size_t kl = (size_t)ix->rec->keyLength;
    s->hasLow = low != nullptr;
    s->hasHigh = high != nullptr;
    s->lowKind = lowKind;
    s->highKind = highKind;
    // The bounds are kept in encoded form in the table's state, because computeRange needs them
    // again after each rebuild or rewind.
    if (low) { s->lowKey.resize(kl); boundKey(ix->rec, (const uint8_t*)low, s->lowKey.data()); }
    if (high) { s->highKey.resize(kl); boundKey(ix->rec, (const uint8_t*)high, s->highKey.data()); }
    return indexRestart(t);
}

/* Drop index (null: the first one); XO_S_NOINDEX when there is none. */
XoStatus xikdrop(XoTable* t, XoIndex* index) {
    XoTableState* s = stateOf(t);
    if (!s) return XO_S_BADARG;
    if (!s->writable) return XO_S_MODE;
    IndexRt* ix = nullptr;
    if (index) ix = findRt(s, index);
    else for (IndexRt* k : s->indexes) if (!k->dropped) { ix = k; break; }
    if (!ix) return XO_S_NOINDEX;
    // The record stays allocated, so a caller's pointer to it does not dangle while the table's
    // indexes exist.
    ix->dropped = true;
    if (s->curIndex == ix) { s->curIndex = nullptr; s->hasLow = s->hasHigh = false; }
    relink(s);
    // relink passes over dropped indexes, so the old link has to be cut here.
    ix->rec->next = nullptr;
    s->indexesDirty = true;
    return XO_OK;
}

}  // extern "C"
