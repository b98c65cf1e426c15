/*
** Host table routines of columns: the column count, names and numbers, and
** the read and write bindings of columns through variable lists (xv*,
** xb*). Called by the procedure libraries' record-level access and
** output-table writers; open, records and close are in tables.cpp.
*/
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <unistd.h>

#include "qov/sup.h"
#include "tables_impl.h"
#include "where.h"
#include "tables_internal.h"

namespace qovtab {

namespace {

XoVarListImpl* listOf(XoVarList* l) {
    XoVarListImpl* v = (XoVarListImpl*)l;
    if (!v || v->tag != kListTag || !tableOk(v->table)) return nullptr;
    return v;
}

/*
** One bound value from src to dst: a number's 8 bytes, or a text cut to the
** shorter of the two widths and padded with blanks to dst's width.
*/
void copyBound(uint8_t* dst, int32_t dstLen, const uint8_t* src, int32_t srcLen, bool numeric) {
    if (numeric) {
        std::memcpy(dst, src, 8);
        return;
    }
    size_t n = (size_t)(dstLen < srcLen ? dstLen : srcLen);
    std::memcpy(dst, src, n);
    if ((size_t)dstLen > n) std::memset(dst + n, ' ', (size_t)dstLen - n);
}

}  // namespace

}  // namespace qovtab

using namespace qovtab;

extern "C" {

/* ------------------------------------------------------------ Variables */

XoStatus xvallvr(XoTable* t, int32_t* count) {
    if (!tableOk(t) || !count) return XO_S_BADARG;
    *count = (int32_t)t->state->layout.cols.size();
    return XO_OK;
}

/* Select every column for reading; all columns are always selected. */
XoStatus xvsele(XoTable* t) { return tableOk(t) ? XO_OK : XO_S_BADARG; }

/* Description of column varnum (1-based); the texts live while t is open. */
XoStatus xvname(XoTable* t, int32_t varnum, XoVarDesc* out) {
    if (!tableOk(t) || !out) return XO_S_BADARG;
    const Layout& L = t->state->layout;
    if (varnum < 1 || (size_t)varnum > L.cols.size()) return XO_S_NOCOLUMN;
    const Column& c = L.cols[(size_t)varnum - 1];
    std::memset(out, 0, sizeof *out);
    out->name = c.name.c_str();
    out->nameLen = (int32_t)c.name.size();
    out->label = c.label.empty() ? nullptr : c.label.c_str();
    out->labelLen = (int32_t)c.label.size();
    out->format = c.format.empty() ? nullptr : c.format.c_str();
    out->formatLen = (int32_t)c.format.size();
    out->informat = c.informat.empty() ? nullptr : c.informat.c_str();
    out->informatLen = (int32_t)c.informat.size();
    out->type = c.type;
    out->length = c.length;
    out->charLength = c.type == XO_CHAR ? c.length : 0;
    out->formatWidth = c.formatWidth;
    out->formatDecimals = c.formatDecimals;
    out->defaultFormat = c.defaultFormat;
    out->varnum = varnum;
    out->offset = (int32_t)c.offset;
    return XO_OK;
}

/* Column number of name (nameLen < 0: NUL-terminated), case ignored; XO_S_NOCOLUMN when none. */
XoStatus xvfind(XoTable* t, const char* name, int32_t nameLen, int32_t* varnum, int32_t flags) {
    if (!tableOk(t) || !name || !varnum || flags != 0) return XO_S_BADARG;
    size_t n = nameLen < 0 ? std::strlen(name) : (size_t)nameLen;
    while (n > 0 && name[n - 1] == ' ') n--;
    const Layout& L = t->state->layout;
    for (size_t k = 0; k < L.cols.size(); k++) {
        if (L.cols[k].name.size() == n && nameEqualNoCase(L.cols[k].name.data(), name, n)) {
            *varnum = (int32_t)k + 1;
            return XO_OK;
        }
    }
    *varnum = 0;
    return XO_S_NOCOLUMN;
}

XoStatus xvgeti(XoTable* t, int32_t count, XoVarList** out) {
    if (!tableOk(t) || !out || count < 0) return XO_S_BADARG;
    *out = nullptr;
    if (t->state->output) return XO_S_MODE;
    XoVarListImpl* l = new (std::nothrow) XoVarListImpl();
    if (!l) return XO_S_NOMEM;
    l->table = t;
    l->kind = L_READ;
    l->cap = count;
    t->state->lists.push_back(l);
    *out = (XoVarList*)l;
    return XO_OK;
}

XoStatus xvgetd(XoVarList* list, int32_t varnum, int64_t offset, void* target, int32_t length, int32_t unit, int32_t r1,
                int32_t r2) {
    XoVarListImpl* l = listOf(list);
    if (!l || l->kind != L_READ || l->final) return XO_S_BADARG;
    if ((unit != 0 && unit != 8) || r1 != 0 || r2 != 0) return XO_S_BADARG;
    const Layout& L = l->table->state->layout;
    if (varnum < 1 || (size_t)varnum > L.cols.size()) return XO_S_NOCOLUMN;
    const Column& c = L.cols[(size_t)varnum - 1];
    if (length == 0) length = c.length;
    if (c.type == XO_NUMERIC ? length != 8 : (length < 1 || length > XO_MAX_CHAR)) return XO_S_BADARG;
    if (l->binds.size() >= (size_t)l->cap && l->cap > 0) return XO_S_TOOLARGE;
    l->binds.push_back(Binding{varnum, offset, (uint8_t*)target, length});
    return XO_OK;
}

XoStatus xvgete(XoVarList* list) {
    XoVarListImpl* l = listOf(list);
    if (!l || l->kind != L_READ) return XO_S_BADARG;
    l->final = true;
    return XO_OK;
}

XoStatus xvgett(XoVarList* list) {
    XoVarListImpl* l = listOf(list);
    if (!l) return XO_S_BADARG;
    auto& v = l->table->state->lists;
    for (size_t k = 0; k < v.size(); k++) {
        if (v[k] == l) {
            v.erase(v.begin() + (long)k);
            break;
        }
    }
    l->tag = 0;
    delete l;
    return XO_OK;
}

/* Copy the current record's bound columns to base + offset + target. */
XoStatus xyvget(XoVarList* list, void* base) {
    XoVarListImpl* l = listOf(list);
    if (!l || l->kind != L_READ) return XO_S_BADARG;
    const XoTableState* s = l->table->state;
    for (const Binding& b : l->binds) {
        uint8_t* dst = (uint8_t*)((uintptr_t)base + (uintptr_t)b.offset + (uintptr_t)b.target);
        if (!dst) return XO_S_BADARG;
        const Column& c = s->layout.cols[(size_t)b.varnum - 1];
        copyBound(dst, b.length, s->record.data() + c.offset, c.length, c.type == XO_NUMERIC);
    }
    return XO_OK;
}

XoStatus xvputi(XoTable* t, int32_t count, int32_t mode, XoVarList** out) {
    if (!tableOk(t) || !out || count < 0) return XO_S_BADARG;
    *out = nullptr;
    if (mode != 0 && mode != 32 && mode != 33) return XO_S_BADARG;
    if (!t->state->writable) return XO_S_MODE;
    XoVarListImpl* l = new (std::nothrow) XoVarListImpl();
    if (!l) return XO_S_NOMEM;
    l->table = t;
    l->kind = L_WRITE;
    l->cap = count;
    l->mode = mode;
    t->state->lists.push_back(l);
    *out = (XoVarList*)l;
    return XO_OK;
}

XoStatus xvnamei(XoVarDesc* d) {
    if (!d) return XO_S_BADARG;
    std::memset(d, 0, sizeof *d);
    d->formatWidth = -1;
    d->formatDecimals = -1;
    return XO_OK;
}

/*
** Declare one output column from d, read at base + offset + source by
** xyvput. Names are checked (letters, digits, '_', at most 32); a
** numeric length is 8 (0 is taken as 8); more columns than xvputi's count
** and names declared twice are refused.
*/
XoStatus xvputd(XoVarList* list, const XoVarDesc* d, int64_t offset, const void* source, int32_t r1, int32_t r2,
                int32_t r3) {
    XoVarListImpl* l = listOf(list);
    if (!l || l->kind != L_WRITE || l->final || !d || r1 != 0 || r2 != 0 || r3 != 0) return XO_S_BADARG;
    if (!d->name) return XO_S_BADNAME;
    size_t nl = d->nameLen > 0 ? (size_t)d->nameLen : std::strlen(d->name);
    if (!validName(d->name, nl, XO_MEMBER_MAX)) return XO_S_BADNAME;
    if (d->type != XO_NUMERIC && d->type != XO_CHAR) return XO_S_BADARG;
    int32_t len = d->length;
    if (d->type == XO_NUMERIC) {
        if (len == 0) len = 8;
        if (len != 8) return XO_S_BADARG;
    } else if (len < 1 || len > XO_MAX_CHAR) {
        return XO_S_BADARG;
    }
    if (d->labelLen < 0 || d->labelLen > 256 || d->formatLen < 0 || d->formatLen > 32 || d->informatLen < 0 ||
        d->informatLen > 32)
        return XO_S_BADARG;
    if ((size_t)l->decl.size() >= (size_t)l->cap) return XO_S_TOOLARGE;
    for (const Column& c : l->decl) {
        if (c.name.size() == nl && nameEqualNoCase(c.name.data(), d->name, nl)) return XO_S_COLUMNS;
    }
    Column c;
    c.name.assign(d->name, nl);
    if (d->label) c.label.assign(d->label, d->labelLen > 0 ? (size_t)d->labelLen : std::strlen(d->label));
    if (d->format) c.format.assign(d->format, d->formatLen > 0 ? (size_t)d->formatLen : std::strlen(d->format));
    if (d->informat)
        c.informat.assign(d->informat, d->informatLen > 0 ? (size_t)d->informatLen : std::strlen(d->informat));
    if (c.label.size() > 256 || c.format.size() > 32 || c.informat.size() > 32) return XO_S_BADARG;
    c.type = d->type;
    c.length = len;
    c.formatWidth = d->formatWidth;
    c.formatDecimals = d->formatDecimals;
    c.defaultFormat = d->defaultFormat;
    l->decl.push_back(std::move(c));
    l->binds.push_back(Binding{0, offset, (uint8_t*)source, len});
    return XO_OK;
}

/*
** Fix the declared columns. On an output table without columns they
** become its columns in declaration order; otherwise each must exist in
** the table with the same type and width (XO_S_COLUMNS).
*/
XoStatus xvpute(XoVarList* list) {
    XoVarListImpl* l = listOf(list);
    if (!l || l->kind != L_WRITE || l->final) return XO_S_BADARG;
    XoTableState* s = l->table->state;
    if (s->output && !s->columnsFixed) {
        int64_t off = 0;
        s->layout.cols = l->decl;
        for (Column& c : s->layout.cols) {
            c.offset = off;
            off += c.length;
        }
        s->layout.recordLength = off;
        s->record.assign((size_t)off, 0);
        resetRecord(s->layout, s->record.data());
        s->columnsFixed = true;
        l->table->record = s->record.data();
        l->table->recordLength = off;
        for (size_t k = 0; k < l->binds.size(); k++) l->binds[k].varnum = (int32_t)k + 1;
    } else {
        for (size_t k = 0; k < l->decl.size(); k++) {
            const Column& d = l->decl[k];
            int32_t v = 0;
            if (xvfind(l->table, d.name.c_str(), (int32_t)d.name.size(), &v, 0) != XO_OK) return XO_S_COLUMNS;
            const Column& c = s->layout.cols[(size_t)v - 1];
            if (c.type != d.type || c.length != d.length) return XO_S_COLUMNS;
            l->binds[k].varnum = v;
        }
    }
    l->final = true;
    return XO_OK;
}

XoStatus xvputt(XoVarList* list) { return xvgett(list); }

/* Move the bound places into the host record (base + offset + source). */
XoStatus xyvput(XoVarList* list, const void* base) {
    XoVarListImpl* l = listOf(list);
    if (!l || l->kind != L_WRITE || !l->final) return XO_S_BADARG;
    XoTableState* s = l->table->state;
    const Column* cols = s->layout.cols.data();
    uint8_t* record = s->record.data();
    for (const Binding& b : l->binds) {
        const uint8_t* src = (const uint8_t*)((uintptr_t)base + (uintptr_t)b.offset + (uintptr_t)b.target);
        if (!src) return XO_S_BADARG;
        const Column& c = cols[(size_t)b.varnum - 1];
        copyBound(record + c.offset, c.length, src, b.length, c.type == XO_NUMERIC);
    }
    return XO_OK;
}

}  // extern "C"
