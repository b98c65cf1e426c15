/*
** The column lists that the counterparty and the mitigation senders settle
** from a table or from the portfolio's sources: the list itself (a chain of
** column records in a state from the procedure pool), the table reads the
** two share (the given table opened and released, a source's columns merged
** into the list, the rows of the sources read into the row), and the type
** map, plain channel writes and progress notes of their data blocks. A
** state type has head, tail, columnCount, info, count, table, copier, row
** and rowLength; a column type has offset, width, nameLength, kind, name
** and next.
*/
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgrid.h"
#include "client/gui/twvgui.h"
#include "qov/sup.h"

namespace twvcol {

constexpr int32_t kNameMax = 32;
constexpr int32_t kKindNumeric = 1;

/* Zeroed bytes from the procedure pool; none ends the run with the resource code. */
inline void* poolBytes(RGRDStr* state, int64_t bytes) {
    QOVPool* pool = state->procPool;
    void* p = bytes > 0 && pool != nullptr ? pool->alloc(pool, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO) : nullptr;
    if (p == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    return p;
}

/* The column of that name (case-blind, exact length), or null. */
template <class State>
auto* findColumn(State& s, const char* name, int32_t len) {
    for (auto* k = s.head; k != nullptr; k = k->next)
        if (twvSameNameFold(k->name, k->nameLength, name, len)) return k;
    return decltype(s.head){nullptr};
}

/* A new last column; a number is 8 bytes wide. */
template <class State>
auto* appendColumn(RGRDStr* state, State& s, const char* name, int32_t len, int32_t kind, int32_t width) {
    using Column = std::remove_pointer_t<decltype(s.head)>;
    auto* k = static_cast<Column*>(poolBytes(state, sizeof(Column)));
    std::memcpy(k->name, name, static_cast<size_t>(len));
    k->nameLength = len;
    k->kind = kind;
    k->width = kind == kKindNumeric ? 8 : width;
    if (s.tail != nullptr) s.tail->next = k;
    else s.head = k;
    s.tail = k;
    ++s.columnCount;
    return k;
}

/* The records of the columns the descriptions name, in column order, made once. */
template <class State>
NameInfo* describedColumns(RGRDStr* state, State& s, int32_t* count) {
    if (s.info != nullptr || s.head == nullptr) {
        *count = s.count;
        return s.info;
    }
    s.info = static_cast<NameInfo*>(poolBytes(state, int64_t{sizeof(NameInfo)} * s.columnCount));
    int32_t i = 0;
    for (auto* k = s.head; k != nullptr; k = k->next, ++i) {
        NameInfo& r = s.info[i];
        std::memcpy(r.name, k->name, static_cast<size_t>(k->nameLength));
        r.kind = k->kind == kKindNumeric ? 1 : 0;
        r.attr[0] = k->kind == kKindNumeric ? 8 : k->width;
        r.attr[1] = k->offset;
    }
    s.count = s.columnCount;
    *count = s.count;
    return s.info;
}

/* n rounded up to a multiple of 8. */
inline int32_t round8(int32_t n) { return (n + 7) / 8 * 8; }

/*
** The table given with the statement, opened on first use and kept in the
** request; one that does not open ends the run with the input code.
*/
inline XoTable* requestTable(RGRDStr* state, RgrdTableRequest& req) {
    if (req.table == nullptr) {
        XoOpenBlock ob;
        TwvReadBlock(req.ref, &ob);
        XoTable* t = nullptr;
        if (xoopen(&t, &ob) != XO_OK || t == nullptr) {
            xprrlog(static_cast<QovStatus>(0x803FC009u));
            HandleXexit(state, TWV_RC_INPUT, 0);
        }
        req.table = t;
    }
    return static_cast<XoTable*>(req.table);
}

/* Release the given table's binding and close the table (clean-up); nothing without a state. */
template <class State>
void releaseTable(State* s, RgrdTableRequest& req) {
    if (s == nullptr) return;
    if (s->copier != nullptr) xvgett(s->copier);
    s->copier = nullptr;
    if (req.table != nullptr) xoclose(static_cast<XoTable*>(req.table), 0);
    req.table = nullptr;
    s->table = nullptr;
}

/* The row count of an open table as the host reports it. */
inline int64_t rowCount(XoTable* t) {
    int64_t rows = -1;
    xoinfo(t, XO_INFO_NOBS, &rows);
    if (rows == -1) xoinfo(t, XO_INFO_NOBS2, &rows);
    return rows < 0 ? 0 : rows;
}

/* A column's name and description; a name over 32 characters ends the run with 1012. */
inline void columnOf(RGRDStr* state, XoTable* t, int32_t varnum, XoVarDesc* d) {
    if (xvname(t, varnum, d) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
    if (d->nameLen > kNameMax) HandleXexit(state, TWV_RC_IO, 0);
}

/* The new name of a column of the source when its rename list names it, else null. */
inline const twvrec::RenamePair* renamed(const twvrec::PortSource* src, const char* name, int32_t len) {
    for (const twvrec::RenamePair* r = src->renames; r != nullptr; r = r->next)
        if (twvSameNameFold(r->sourceName, r->sourceLen, name, len)) return r;
    return nullptr;
}

/* Bytes of a fixed text field up to its NUL, trailing blanks removed. */
inline int32_t textLen(const char* s, int32_t cap) {
    int32_t n = 0;
    while (n < cap && s[n] != '\0') ++n;
    while (n > 0 && s[n - 1] == ' ') --n;
    return n;
}

/* Open a source's table for reading: 0, or the open's status. */
inline int32_t openSource(const twvrec::PortSource* src, XoTable** out) {
    return TwvOpenDataSet(src->libraryName, src->memberName, out, src->outputPath);
}

inline bool writeAll(QovGridChannel* ch, const void* p, int64_t n) {
    return ch != nullptr && (n <= 0 || ch->write(ch, p, n) == QOV_OK);
}

/*
** The head of a data block: the column count and the type map of the
** described columns (a number 8 bytes, a character field its width
** rounded up to 8, then a 0); whether both writes went.
*/
inline bool writeTypeMap(RGRDStr* state, QovGridChannel* ch, const NameInfo* info, int32_t n) {
    constexpr uint32_t kMapNumeric = 0x05000000u;
    constexpr uint32_t kMapCharacter = 0x06000000u;
    auto* map = static_cast<uint32_t*>(poolBytes(state, int64_t{4} * (n + 1)));
    for (int32_t i = 0; i < n; ++i)
        map[i] = info[i].kind == 1 ? kMapNumeric : kMapCharacter + static_cast<uint32_t>(round8(info[i].attr[0]));
    const bool ok = writeAll(ch, &n, 4) && writeAll(ch, map, int64_t{4} * (n + 1));
    state->procPool->free(state->procPool, map);
    return ok;
}

/* Note 975/message after row sent of total: at every tenth of the total (every row below 10) and at the end. */
inline void progress(int32_t message, int64_t sent, int64_t total) {
    int64_t step = total < 10 ? total : total / 10;
    if (step < 1) step = 1;
    if (sent % step == 0 || sent == total) xpmlog(975, message, "%lld", static_cast<long long>(sent));
}

/*
** Column varnum of an open source: its description into d and the name it
** has in the list into name and len, the new name when the source's rename
** list names it (then true), else its own (false).
*/
inline bool listedName(RGRDStr* state, const twvrec::PortSource* src, XoTable* t, int32_t varnum, XoVarDesc* d,
                       const char** name, int32_t* len) {
    columnOf(state, t, varnum, d);
    if (const twvrec::RenamePair* r = renamed(src, d->name, d->nameLen)) {
        *name = r->newName;
        *len = r->newLen;
        return true;
    }
    *name = d->name;
    *len = d->nameLen;
    return false;
}

/*
** Merge the columns of one open source into the list: a column under its
** new name when the source's rename list names it, else only when accept
** takes it; find is the list's lookup. A kind that disagrees with the
** column already listed closes the table and ends the run with 1012 after
** 975/conflictMessage; a longer character column widens the listed one.
*/
template <class State, class Finder, class Accept>
void mergeColumns(RGRDStr* state, State& s, const twvrec::PortSource* src, XoTable* t, Finder find, Accept accept,
                  int32_t conflictMessage) {
    constexpr int32_t kKindCharacter = 2;
    int32_t n = 0;
    xvallvr(t, &n);
    for (int32_t j = 1; j <= n; ++j) {
        XoVarDesc d{};
        const char* name = nullptr;
        int32_t len = 0;
        if (!listedName(state, src, t, j, &d, &name, &len) && !accept(name, len)) continue;
        const int32_t kind = d.type == XO_NUMERIC ? kKindNumeric : kKindCharacter;
        if (auto* k = find(s, name, len)) {
            if (k->kind != kind) {
                xpmlog(975, conflictMessage, "%.*s", len, name);
                xoclose(t, 0);
                HandleXexit(state, TWV_RC_IO, 0);
            }
            if (kind == kKindCharacter && d.length > k->width) k->width = d.length;
        } else {
            appendColumn(state, s, name, len, kind, d.length);
        }
    }
}

/*
** The data block's rows from the portfolio's sources, the list from head:
** each source opened (one that does not open ends the run with 1012), the
** columns find names in the list bound at their offsets (a character
** column cut to the listed width), and each row read over a fresh row
** (blank's bytes, or zeros when blank is null), given the source's type
** text at the first column and handed to sendRow. Stops when ok turns false.
*/
template <class State, class Finder, class SendRow>
void readSourceRows(RGRDStr* state, State& s, const twvrec::PortSource* head, Finder find, const uint8_t* blank,
                    const bool& ok, SendRow sendRow) {
    for (const twvrec::PortSource* src = head; ok && src != nullptr; src = src->next) {
        XoTable* t = nullptr;
        if (openSource(src, &t) != 0 || t == nullptr) HandleXexit(state, TWV_RC_IO, 0);
        int32_t cols = 0;
        xvallvr(t, &cols);
        XoVarList* get = nullptr;
        if (xvgeti(t, cols, &get) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
        for (int32_t j = 1; j <= cols; ++j) {
            XoVarDesc d{};
            const char* name = nullptr;
            int32_t len = 0;
            listedName(state, src, t, j, &d, &name, &len);
            const auto* k = find(s, name, len);
            if (k == nullptr) continue;
            const bool numeric = k->kind == kKindNumeric;
            const int32_t width = numeric ? 8 : (d.length < k->width ? d.length : k->width);
            xvgetd(get, d.varnum, k->offset, nullptr, width, 8, 0, 0);
        }
        xvgete(get);
        const int32_t typeLen = textLen(src->typeName, static_cast<int32_t>(sizeof src->typeName));
        for (;;) {
            if (blank != nullptr) std::memcpy(s.row, blank, static_cast<size_t>(s.rowLength));
            else std::memset(s.row, 0, static_cast<size_t>(s.rowLength));
            if (!ok || xybyget(t) != XO_OK) break;
            xyvget(get, s.row);
            if (typeLen > 0) std::memcpy(s.row + s.head->offset, src->typeName, static_cast<size_t>(typeLen));
            sendRow();
        }
        xvgett(get);
        xoclose(t, 0);
    }
}

}  // namespace twvcol
