/*
** Sort of host tables (zsortxo): a stable sort of the live records by
** several columns, into an output table or in place. In place the member
** is rewritten without its deleted records (compacted) in one rename.
*/
#include <algorithm>

#include "tables_impl.h"

namespace qovtab {
namespace {

struct SortKey {
    int64_t offset;   /* in the record */
    int32_t length;   /* bytes */
    int32_t type;     /* XO_NUMERIC / XO_CHAR */
    bool desc;        /* descending */
};

void keyOf(const std::vector<SortKey>& ks, const uint8_t* rec, uint8_t* key) {
    size_t at = 0;
    for (const SortKey& k : ks) {
        if (k.type == XO_CHAR) {
            std::memcpy(key + at, rec + k.offset, (size_t)k.length);
        } else {
            double d;
            std::memcpy(&d, rec + k.offset, 8);
            uint64_t v = numericKey(d);
            for (int b = 0; b < 8; b++) key[at + b] = (uint8_t)(v >> (56 - 8 * b));
        }
        if (k.desc) for (int32_t b = 0; b < k.length; b++) key[at + b] = (uint8_t)~key[at + b];
        at += (size_t)k.length;
    }
}

}  // namespace
}  // namespace qovtab

using namespace qovtab;

extern "C" {

/*
** Sort req->input by req->count columns (1-based numbers in req->vars,
** optional descending flags). With req->output the sorted records are
** appended to that output or update table (an output table without
** columns takes the input's); without it the input member is rewritten
** sorted and compacted, and the open table shows the new content from
** its first record. req->written receives the number of records.
*/
XoStatus zsortxo(XoSortRequest* req) {
    if (!req || !tableOk(req->input) || !req->vars || req->count < 1) return XO_S_BADARG;
    if (req->stable > 1) return XO_S_BADARG;
    XoTable* in = req->input;
    XoTableState* s = in->state;
    if (s->output) return XO_S_MODE;
    std::vector<SortKey> ks;
    size_t kl = 0;
    for (int32_t k = 0; k < req->count; k++) {
        int32_t v = req->vars[k];
        if (v < 1 || (size_t)v > s->layout.cols.size()) return XO_S_NOCOLUMN;
        const Column& c = s->layout.cols[(size_t)v - 1];
        ks.push_back(SortKey{c.offset, c.length, c.type, req->descending && req->descending[k] != 0});
        kl += (size_t)c.length;
    }
    std::vector<int64_t> slots;
    for (int64_t k = 0; k < s->nslots; k++) if (!s->slotAt(k)[0]) slots.push_back(k);
    std::vector<uint8_t> keys(slots.size() * kl);
    for (size_t k = 0; k < slots.size(); k++) keyOf(ks, s->slotAt(slots[k]) + 1, keys.data() + k * kl);
    std::vector<size_t> perm(slots.size());
    for (size_t k = 0; k < perm.size(); k++) perm[k] = k;
    std::stable_sort(perm.begin(), perm.end(), [&](size_t a, size_t b) {
        return std::memcmp(keys.data() + a * kl, keys.data() + b * kl, kl) < 0;
    });
    size_t slotLen = (size_t)s->slotLength();
    std::vector<uint8_t> sorted(perm.size() * slotLen);
    for (size_t k = 0; k < perm.size(); k++) std::memcpy(sorted.data() + k * slotLen, s->slotAt(slots[perm[k]]), slotLen);

    if (req->output) {
        if (!tableOk(req->output) || req->output == in) return XO_S_BADARG;
        XoTableState* o = req->output->state;
        if (!o->writable) return XO_S_MODE;
        if (!o->columnsFixed) {
            o->layout.cols = s->layout.cols;
            o->layout.recordLength = s->layout.recordLength;
            o->record.assign((size_t)o->layout.recordLength, 0);
            req->output->record = o->record.data();
            req->output->recordLength = o->layout.recordLength;
            o->columnsFixed = true;
        } else {
            bool same = o->layout.cols.size() == s->layout.cols.size() && o->layout.recordLength == s->layout.recordLength;
            for (size_t k = 0; same && k < o->layout.cols.size(); k++) {
                const Column& a = o->layout.cols[k];
                const Column& b = s->layout.cols[k];
                same = a.type == b.type && a.length == b.length && a.offset == b.offset;
            }
            if (!same) return XO_S_COLUMNS;
        }
        o->slots.insert(o->slots.end(), sorted.begin(), sorted.end());
        o->nslots += (int64_t)perm.size();
        o->dirty = true;
        indexesInvalidate(o);
    } else if (s->writable) {
        s->slots = std::move(sorted);
        s->nslots = (int64_t)perm.size();
        s->ndeleted = 0;
        s->dirty = true;
        indexesInvalidate(s);
        xopnt(in, nullptr);
    } else if (s->blockTable) {
        XoStatus rc = blockMemberWrite(s->path, s->layout, sorted.data(), (int64_t)perm.size(), s->blocks);
        if (rc != XO_OK) return rc;
        rc = blockMemberRead(s->path, &s->mapped.layout, &s->blockSlots, &s->mapped.slots);
        if (rc != XO_OK) return rc;
        s->mapped.data = s->blockSlots.data();
        s->nslots = s->mapped.slots;
        s->ndeleted = 0;
        indexesInvalidate(s);
        xopnt(in, nullptr);
    } else {
        XoStatus rc = memberWrite(s->path, s->layout, sorted.data(), (int64_t)perm.size(), 0);
        if (rc != XO_OK) return rc;
        MappedMember m;
        rc = memberMap(s->path, &m);
        if (rc != XO_OK) return rc;
        memberUnmap(&s->mapped);
        s->mapped = m;
        s->nslots = m.slots;
        s->ndeleted = m.deleted;
        indexesInvalidate(s);
        xopnt(in, nullptr);
    }
    req->written = (int64_t)perm.size();
    return XO_OK;
}

}  // extern "C"
