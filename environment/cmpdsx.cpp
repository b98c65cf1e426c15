/*
** Record-level table access: binds the columns of a table opened by
** request (cmpdsx_open.cpp) once to fixed slots of one record buffer,
** reads, writes, updates and deletes records, stacks where clauses,
** positions on keys through indexes, and compacts and indexes tables when
** they are closed. Callers: the kind tables of the environment, the method
** and model stores.
*/
#include "cmpdsx.h"

#include "cmpdsx_internal.h"

using namespace cmpdsxi;

/* A saved index definition (cmpdsx_saveIndexDefs). */
struct cmpdsx_savedIndex {
    // Holds up to 32 characters with no terminator: a name of exactly 32 fills the array, so
    // nameLen must accompany every use.
    char name[32];    /* index name */
    int16_t nameLen;  /* its length */
    int16_t flags;    /* index flags */
    int32_t count;    /* number of variables */
    // Plain numbers copied out of the live index, so a saved definition stays usable after the
    // index itself has been dropped.
    int32_t vars[64]; /* 1-based variable numbers (at most 64 kept) */
};

namespace cmpdsxi {

/* ------------------------------------------------------------ Name lookup */

/* Release the name lookup table and its extension. */
void dropLookup(cmpdsx_handle* h) {
    // The table goes before the extension is released, because the extension created it and its
    // destroy function is reached through the table. Both pointers end up null, so a second call
    // does nothing.
    if (h->lookup != nullptr) {
        QoveaaTable* t = static_cast<QoveaaTable*>(h->lookup);
        t->destroy(t);
        h->lookup = nullptr;
    }
    if (h->lookupExt != nullptr && Exported_QOVHandle != nullptr) {
        Exported_QOVHandle->qovExtensionRelease(Exported_QOVHandle, h->lookupExt);
    }
    h->lookupExt = nullptr;
}

// Requires a built lookup; findColumn tests h->lookup before calling this.
int32_t lookupKeyLength(const cmpdsx_handle* h) { return static_cast<QoveaaTable*>(h->lookup)->keyLength; }

/*
** Build the name lookup table of the request's columns (upper-cased,
** blank-padded keys of the longest name's length, at least 3). On any
** failure the partial table is dropped and the scan is used.
*/
void buildLookup(cmpdsx_handle* h) {
    // An existing table is kept as it is. Returning without one is no error, since findColumn then
    // scans the request's columns.
    if (h->lookup != nullptr || Exported_QOVHandle == nullptr) return;
    const int32_t n = h->req.columnCount;
    int32_t keyLen = 3;
    for (int32_t i = 0; i < n; ++i) {
        int32_t l = static_cast<int32_t>(std::strlen(h->req.columns[i].name));
        if (l > keyLen) keyLen = l;
    }
    static const QOVChar kName[] = {'q', 'o', 'v', 'e', 'a', 'a', 0};
    ExtensionRec* rec = Exported_QOVHandle->qovExtensionLoad(Exported_QOVHandle, kName, 6, nullptr, nullptr);
    if (rec == nullptr) return;
    h->lookupExt = rec;
    QoveaaParams params{};
    params.kind = QOVEAA_KIND_HASHED;
    // The size exponent is 10 plus the number of bits in n / 1024, capped at 20. With 500 columns
    // the quotient is 0 and the exponent 10; with 5000 it is 4, three bits, and the exponent 13.
    int32_t bits = 0;
    for (int32_t q = n / 1024; q > 0; q >>= 1) ++bits;
    params.sizeExponent = 10 + bits > 20 ? 20 : 10 + bits;
    QoveaaExt* x = reinterpret_cast<QoveaaExt*>(rec);
    QoveaaTable* t = x->create(x, &params, n);
    if (t == nullptr) {
        dropLookup(h);
        return;
    }
    h->lookup = t;
    char* key = static_cast<char*>(palloc(h, static_cast<uint64_t>(keyLen)));
    bool ok = key != nullptr && t->setKey(t, keyLen, 1) == 0 && t->setLengths(t, keyLen, 4) == 0;
    // Any insert that does not report QOVEAA_INSERTED ends the loop and discards the whole table.
    // A half-filled table must not survive, because findColumn takes a miss in it as final and
    // does not fall back to the scan.
    for (int32_t i = 0; ok && i < n; ++i) {
        const char* nm = h->req.columns[i].name;
        int32_t l = static_cast<int32_t>(std::strlen(nm));
        std::memset(key, ' ', static_cast<size_t>(keyLen));
        std::memcpy(key, nm, static_cast<size_t>(l));
        upcase(key, l);
        // The stored value is the column number plus one, so that column 0 is not stored as a null
        // pointer; findColumn treats null as not found and subtracts the one again.
        ok = t->insert(t, key, reinterpret_cast<void*>(static_cast<intptr_t>(i) + 1), 0) == QOVEAA_INSERTED;
    }
    pfree(h, key);
    if (!ok) dropLookup(h);
}

/* The request column named name (len bytes), or -1. */
int32_t findColumn(cmpdsx_handle* h, const char* name, int32_t len) {
    // With a lookup table the name is blank-padded and upper-cased exactly as buildLookup did it,
    // otherwise equal names would give different keys. A name longer than the key length cannot be
    // in the table, since that length covers the longest column name.
    if (h->lookup != nullptr) {
        int32_t keyLen = lookupKeyLength(h);
        if (len > keyLen) return -1;
        char key[XO_MEMBER_MAX + 40];
        if (keyLen > static_cast<int32_t>(sizeof key)) return -1;
        std::memset(key, ' ', static_cast<size_t>(keyLen));
        std::memcpy(key, name, static_cast<size_t>(len));
        upcase(key, len);
        QoveaaTable* t = static_cast<QoveaaTable*>(h->lookup);
        void* v = nullptr;
        if (t->find(t, key, 0, &v) != 0 || v == nullptr) return -1;
        return static_cast<int32_t>(reinterpret_cast<intptr_t>(v)) - 1;
    }
    // Without a table the first column with a matching name wins; both ways ignore case.
    for (int32_t i = 0; i < h->req.columnCount; ++i) {
        const char* nm = h->req.columns[i].name;
        if (sameNoCase(nm, static_cast<int32_t>(std::strlen(nm)), name, len)) return i;
    }
    return -1;
}

/* ------------------------------------------------------------ Record buffer */

/*
** Build the record buffer of 8-byte-rounded slots in column order for the
** columns the caller did not place; 0, or -3 (message 331) without memory.
*/
int32_t buildSlotBuffer(cmpdsx_handle* h) {
    int64_t total = 0;
    // Widths are rounded up to a multiple of 8: 5 becomes 8, 8 stays 8 and 9 becomes 16. Each slot
    // thus starts at an offset divisible by 8.
    for (int32_t i = 0; i < h->req.columnCount; ++i)
        if (h->slots[i] == nullptr) total += (columnWidth(h->req.columns[i]) + 7) / 8 * 8;
    pfree(h, h->recordBuf);
    h->recordBuf = static_cast<uint8_t*>(palloc(h, static_cast<uint64_t>(total)));
    if (h->recordBuf == nullptr) {
        xpmlog(kGroup, 331, "%.8s.%.*s", h->req.librefBuf, memberLen(h), memberText(h));
        return -3;
    }
    h->recordLen = total;
    // This pass must skip the same columns and round the same way as the sizing pass above, or the
    // slots would run past the allocated buffer. Addresses set through cmpdsx_setAddr are left
    // alone.
    int64_t off = 0;
    for (int32_t i = 0; i < h->req.columnCount; ++i) {
        if (h->slots[i] != nullptr) continue;
        h->slots[i] = h->recordBuf + off;
        off += (columnWidth(h->req.columns[i]) + 7) / 8 * 8;
    }
    return 0;
}

/* ------------------------------------------------------------ Key positioning */

/* Is ix a one-column index on the key column's variable? */
bool indexOnKey(cmpdsx_handle* h, const XoIndex* ix) {
    if (ix == nullptr || ix->count != 1 || h->req.keyColumn < 0) return false;
    int32_t v = 0;
    const char* nm = h->req.columns[h->req.keyColumn].name;
    // The variable number is looked up in the table by name, because the request's column order
    // need not be the table's variable order.
    if (xvfind(h->table, nm, static_cast<int32_t>(std::strlen(nm)), &v, 0) != 0) return false;
    return ix->vars[0].varnum == v;
}

/* The table's first index when it is the key column's simple index, else null. */
XoIndex* keyIndex(cmpdsx_handle* h) {
    // Only the head of the index list is examined; a matching index further down the list is not
    // used for positioning.
    XoIndex* ix = nullptr;
    if (h->table == nullptr || xikobtn(h->table, &ix) != 0) return nullptr;
    return indexOnKey(h, ix) ? ix : nullptr;
}

/*
** Restrict reading to the records whose index value equals the key,
** upper-cased, in a buffer of blanks sized by the key column.
*/
int32_t positionKey(cmpdsx_handle* h, XoIndex* ix) {
    const cmpdsx_column& kc = h->req.columns[h->req.keyColumn];
    // The buffer takes the larger of the column width and the index key length, so that the index
    // never compares bytes beyond it. A column of 20 with an index key of 32 gives 32 bytes, the
    // tail being blanks.
    int32_t width = columnWidth(kc);
    if (ix->keyLength > width) width = ix->keyLength;
    char local[256];
    // Widths up to 256 use the stack; only a wider key is allocated, and only that one is freed at
    // the end.
    char* buf = width <= static_cast<int32_t>(sizeof local)
                    ? local
                    : static_cast<char*>(palloc(h, static_cast<uint64_t>(width)));
    if (buf == nullptr) return -3;
    std::memset(buf, ' ', static_cast<size_t>(width));
    // A key longer than the column is cut to the column width, since no stored value could be
    // longer.
    int32_t n = h->key.length < columnWidth(kc) ? h->key.length : columnWidth(kc);
    if (n > 0) std::memcpy(buf, h->key.text, static_cast<size_t>(n));
    upcase(buf, width);
    int32_t rc = 0;
    // The index is made current only when it differs from the one in use, and curIndex is recorded
    // only after xikset succeeds, so it does not name an index the table refused.
    if (ix != h->curIndex) {
        rc = xikset(h->table, ix);
        if (rc == 0) h->curIndex = ix;
    }
    // The same key serves as inclusive lower and upper bound, which leaves exactly the records
    // equal to it.
    if (rc == 0) rc = xikpnt(h->table, ix, buf, XO_BOUND_EQ, buf, XO_BOUND_EQ);
    printCode(rc);
    if (buf != local) pfree(h, buf);
    return rc;
}

/* Clear key positioning: no bounds, no current index. */
int32_t clearPositioning(cmpdsx_handle* h) {
    // The bounds are removed first and then the index. curIndex is cleared whatever the outcome,
    // so later code does not take the handle for a keyed one.
    int32_t rc = xikpnt(h->table, nullptr, nullptr, XO_BOUND_EQ, nullptr, XO_BOUND_EQ);
    if (rc == 0) rc = xikset(h->table, nullptr);
    printCode(rc);
    h->curIndex = nullptr;
    return rc;
}

/* ------------------------------------------------------------ Where clauses */

/* Keep a pushed clause so that it is freed when popped or at close. */
bool keepClause(cmpdsx_handle* h, XoWhere* w) {
    // Capacity grows 0, 4, 8, 16 and so on. The old array is freed only after its pointers are
    // copied, and on failure it stays intact and the caller still owns w.
    if (h->clauseCount == h->clauseCap) {
        int32_t cap = h->clauseCap == 0 ? 4 : 2 * h->clauseCap;
        XoWhere** items = static_cast<XoWhere**>(palloc(h, sizeof(XoWhere*) * static_cast<uint64_t>(cap)));
        if (items == nullptr) return false;
        if (h->clauseCount > 0) std::memcpy(items, h->clauses, sizeof(XoWhere*) * static_cast<size_t>(h->clauseCount));
        pfree(h, h->clauses);
        h->clauses = items;
        h->clauseCap = cap;
    }
    h->clauses[h->clauseCount++] = w;
    return true;
}

/* Parse text and push it on the table; the depth grows on success. */
int32_t pushClause(cmpdsx_handle* h, const char* text, int32_t len) {
    XoWhere* w = nullptr;
    int32_t rc = xowpars(text, len, &w);
    if (rc == 0) {
        // Ownership of the parsed clause passes to the handle only when both the push and
        // keepClause succeed. If keeping it fails, the clause is first popped from the table and
        // then freed, so that the table does not go on filtering with freed memory.
        rc = xowpush(h->table, w, 2);
        if (rc == 0 && !keepClause(h, w)) {
            xowpop(h->table, 2);
            rc = -3;
        }
        // whereDepth and clauseCount rise together here and fall together in
        // cmpdsx_popWhereClause.
        if (rc == 0) ++h->whereDepth;
        else xowfree(w);
    }
    printCode(rc);
    return rc;
}

/*
** Push upcase(<key column>) eq "<key>" with a backslash before every
** backslash and double quote of the key; the whole clause is upper-cased.
*/
int32_t pushKeyWhere(cmpdsx_handle* h) {
    const char* col = h->req.columns[h->req.keyColumn].name;
    int32_t colLen = static_cast<int32_t>(std::strlen(col));
    int32_t keyLen = h->key.length;
    // The worst case has every key character escaped, hence twice the key length. The fixed text
    // of the format takes 14 characters, which the 24 covers, and the last 1 is for the
    // terminator. A 6-character column and a 3-character key need 24 + 6 + 6 + 1 = 37.
    int32_t need = 24 + colLen + 2 * keyLen + 1;
    // The text buffer is kept in the handle and reused by later calls; it is replaced only when it
    // is too small. The capacity drops to 0 when the allocation fails, so the next call allocates
    // again.
    if (h->whereText.capacity < need) {
        pfree(h, h->whereText.text);
        h->whereText.text = static_cast<char*>(palloc(h, static_cast<uint64_t>(need)));
        h->whereText.capacity = h->whereText.text != nullptr ? need : 0;
        h->whereText.length = 0;
        if (h->whereText.text == nullptr) return -3;
    }
    char* escaped = static_cast<char*>(palloc(h, static_cast<uint64_t>(2 * keyLen + 1)));
    if (escaped == nullptr) return -3;
    int32_t e = 0;
    for (int32_t i = 0; i < keyLen; ++i) {
        char c = h->key.text[i];
        // Unescaped, a double quote in the key would end the literal early and the rest would be
        // parsed as clause text. The key a"b becomes a\"b, four characters.
        if (c == '\\' || c == '"') escaped[e++] = '\\';
        escaped[e++] = c;
    }
    int64_t len = 0;
    QovStatus st = xpsstr(h->whereText.text, h->whereText.capacity, &len, "upcase(%s) eq \"%.*s\"", col, e, escaped);
    pfree(h, escaped);
    if (st != 0) return -3;
    h->whereText.length = static_cast<int32_t>(len);
    // The column side is compared through upcase, so the literal must be upper case too, or a key
    // given in lower case would never match.
    upcase(h->whereText.text, h->whereText.length);
    return pushClause(h, h->whereText.text, h->whereText.length);
}

}  // namespace cmpdsxi

extern "C" {

/* ============================================================ Records */

int32_t cmpdsx_readRecord(cmpdsx_handle* h) {
    // Reads the next record that passes the current index bounds and where clauses into the slots.
    // The columns must have been bound by cmpdsx_selectVariables first; a handle that is neither
    // readable nor updatable gives 1.
    if (h == nullptr || !(readable(h) || updatable(h)) || !h->selected) return 1;
    // A table without variables or a reader behaves like an empty one, so read loops end at once.
    if (h->nvars == 0 || h->reader == nullptr) return XO_S_EOF;
    h->row.table = h->reader;
    h->row.op = XO_OP_NEXT;
    h->row.flags = XO_ROW_COUNT;
    int32_t rc = h->reader->read(&h->row);
    if (rc != 0) {
        rc = xofprc(&h->row, rc, 1);
        printCode(rc);
        return rc;
    }
    // Two steps deliver the values: xyvget runs the input binding, and when the handle has no
    // ownColumns the raw record is also copied whole into the record buffer, which is what
    // cmpdsx_updateRecord later copies back.
    xyvget(h->inList, nullptr);
    if (h->ownColumns == nullptr && h->row.buffer != nullptr)
        std::memcpy(h->recordBuf, h->row.buffer, static_cast<size_t>(h->recordLen));
    ++h->curObs;
    return 0;
}

/*
** Append the record buffer as a new record. The key column is upper-cased
** first on an indexed table. 0, 1 for a read-only or unbound handle, or
** the host's code of a refused write (after xofprc).
*/
int32_t cmpdsx_writeRecord(cmpdsx_handle* h) {
    if (h == nullptr || !h->selected || h->table == nullptr || h->outList == nullptr) return 1;
    if (!outputMode(h) && !updatable(h)) return 1;
    // The key is upper-cased in its slot before xyvput hands the slots over; positionKey and
    // pushKeyWhere look for upper-case keys, so a mixed-case value stored in an indexed table
    // would not be found by positioning. The caller's slot is changed by this.
    if (h->req.indexed && h->req.keyColumn >= 0 && h->slots[h->req.keyColumn] != nullptr) {
        char* k = static_cast<char*>(h->slots[h->req.keyColumn]);
        upcase(k, stripped(k, columnWidth(h->req.columns[h->req.keyColumn])));
    }
    xyvput(h->outList, nullptr);
    XoRow row{};
    row.table = h->table;
    int32_t rc = h->table->write(&row);
    if (rc != 0) {
        // If xofprc returns 0 for a refused write, the original code is returned instead, so a
        // failed write is never reported as success and the counters below stay unchanged.
        int32_t fin = xofprc(&row, rc, 4);
        return fin != 0 ? fin : rc;
    }
    ++h->curObs;
    ++h->nobs;
    return 0;
}

// Rewrites the record last read. When the handle has no ownColumns and the lengths agree, the
// whole record buffer is first copied over the table's record; the output binding is then applied
// on top, so that the slot values have the last word before xoupd.
int32_t cmpdsx_updateRecord(cmpdsx_handle* h) {
    if (h == nullptr || !updatable(h) || !h->selected || h->table == nullptr || h->outList == nullptr) return 1;
    if (h->ownColumns == nullptr && h->table->record != nullptr && h->table->recordLength == h->recordLen)
        std::memcpy(h->table->record, h->recordBuf, static_cast<size_t>(h->recordLen));
    xyvput(h->outList, nullptr); /* slots the caller placed outside the buffer */
    int32_t rc = xoupd(h->table);
    printCode(rc);
    return rc;
}

// Deletes the record last read. Only negative codes count as failure.
int32_t cmpdsx_deleteRecord(cmpdsx_handle* h) {
    if (h == nullptr || !updatable(h) || !h->selected || h->table == nullptr) return 1;
    int32_t rc = xodel(h->table);
    if (rc < 0) {
        printCode(rc);
        return rc;
    }
    // nobs and curObs both step back, so curObs counts the records that remain: after a read moved
    // it from 5 to 6, the delete returns it to 5. nDeleted later tells closeHandle whether
    // compaction is worth considering.
    ++h->nDeleted;
    --h->nobs;
    --h->curObs;
    return 0;
}

// Deletes each record whose value in the given column equals key without regard to case. It starts
// with a rewind and, when no delete fails, ends with one, so the caller's reading position is
// lost. On a handle that is not updatable it does nothing and returns 0.
int32_t cmpdsx_deleteRecords(cmpdsx_handle* h, const cmpdsx_varstring* key, int32_t column) {
    if (h == nullptr || h->table == nullptr) return 1;
    if (!updatable(h)) return 0;
    if (column < 0 || column >= h->req.columnCount || h->slots[column] == nullptr || key == nullptr) return 1;
    int32_t rc = cmpdsx_rewind(h);
    if (rc != 0) return rc;
    const int32_t width = columnWidth(h->req.columns[column]);
    while (cmpdsx_readRecord(h) == 0) {
        const char* v = static_cast<const char*>(h->slots[column]);
        // The slot is compared at its stripped length, so the padding of a fixed-width value does
        // not prevent a match with the shorter key.
        if (sameNoCase(v, stripped(v, width), key->text, key->length)) {
            rc = cmpdsx_deleteRecord(h);
            if (rc != 0) return rc;
        }
    }
    return cmpdsx_rewind(h);
}

// Copies slot by slot between handles with the same number of columns, matching them by position
// and not by name. Types and widths are checked as the loop goes, so a mismatch returns 1 after
// the earlier columns have already been copied. A column without a slot on either side is passed
// over.
int32_t cmpdsx_copyRecord(const cmpdsx_handle* from, cmpdsx_handle* to) {
    if (from == nullptr || to == nullptr || from->req.columnCount != to->req.columnCount) return 1;
    for (int32_t i = 0; i < from->req.columnCount; ++i) {
        const cmpdsx_column& a = from->req.columns[i];
        const cmpdsx_column& b = to->req.columns[i];
        if (a.type != b.type || columnWidth(a) != columnWidth(b)) return 1;
        if (from->slots[i] != nullptr && to->slots[i] != nullptr)
            std::memcpy(to->slots[i], from->slots[i], static_cast<size_t>(columnWidth(a)));
    }
    return 0;
}

// Resets each slot through resetSlot and, with withKey, writes the handle's key into the key
// column again, so that a new record starts out belonging to that key.
void cmpdsx_resetRecord(cmpdsx_handle* h, int32_t withKey) {
    if (h == nullptr || h->slots == nullptr) return;
    for (int32_t i = 0; i < h->req.columnCount; ++i) resetSlot(h->req.columns[i], h->slots[i]);
    if (withKey && h->req.keyColumn >= 0 && h->slots[h->req.keyColumn] != nullptr && h->key.text != nullptr) {
        int32_t w = columnWidth(h->req.columns[h->req.keyColumn]);
        // A long key is cut to the column width; after a short one the rest of the slot keeps what
        // resetSlot put there.
        int32_t n = h->key.length < w ? h->key.length : w;
        std::memcpy(h->slots[h->req.keyColumn], h->key.text, static_cast<size_t>(n));
    }
}

/*
** Point at the first record again; key positioning is redone for a keyed
** readable handle without pushed clauses. -3 (the handle is then failed)
** when that positioning fails.
*/
int32_t cmpdsx_rewind(cmpdsx_handle* h) {
    if (h == nullptr || h->reader == nullptr) return 1;
    XoRow row{};
    row.table = h->reader;
    row.op = XO_OP_FIRST;
    int32_t rc = xopnt(h->reader, &row);
    if (rc < 0) {
        printCode(rc);
        return rc;
    }
    h->curObs = 1;
    // Index positioning is repeated only when no clause is pushed, because cmpdsx_pushWhereClause
    // replaces it by a where clause on the key.
    if (readable(h) && h->whereDepth == 0 && h->req.keyColumn >= 0 && h->key.length > 0 && h->curIndex != nullptr) {
        if (positionKey(h, h->curIndex) != 0) {
            // Marking the handle as failed makes closeHandle skip compaction and indexing and only
            // close the table.
            h->failed = 1;
            return -3;
        }
    }
    return 0;
}

// Points the reader at its current record again; unlike cmpdsx_rewind it leaves curObs and the key
// positioning alone.
int32_t cmpdsx_pointCurrent(cmpdsx_handle* h) {
    if (h == nullptr || h->reader == nullptr) return 1;
    XoRow row{};
    row.table = h->reader;
    row.op = XO_OP_CURRENT;
    int32_t rc = xopnt(h->reader, &row);
    printCode(rc);
    return rc;
}

// Finds out whether a record passes the current key and where restrictions by actually reading
// one, since nobs does not take them into account. Without rewind that record is consumed and its
// values stay in the slots.
int32_t cmpdsx_hasLogicalNobs(cmpdsx_handle* h, int32_t rewind) {
    if (h == nullptr || h->nobs == 0) return 0;
    int32_t found = cmpdsx_readRecord(h) == 0 ? 1 : 0;
    if (rewind) cmpdsx_rewind(h);
    return found;
}

/* ============================================================ Columns and buffer */

/*
** Bind the columns once: the slot buffer of output opens, the input
** binding of readable and updatable opens, the output binding of output
** and update opens; with reset the record is then reset with the key.
*/
int32_t cmpdsx_selectVariables(cmpdsx_handle* h, int32_t reset) {
    if (h == nullptr) return -3;
    // Binding happens once per handle; further calls return 0 without applying reset.
    if (h->selected) return 0;
    if ((h->mode & (kModeUpdatable | kModeReadable)) == 0 && buildSlotBuffer(h) != 0) return -3;
    if ((h->mode & (kModeUpdatable | kModeReadable)) != 0) {
        int32_t rc = selectInputVars(h);
        if (rc != 0) return rc;
    }
    if (!readable(h)) {
        if (h->table == nullptr) return -3;
        if (!updatable(h))
            for (int32_t s = 0; s < h->sortMapCount; ++s) h->sortMap[s] = h->req.sortColumns[s] + 1;
        // The output binding is built in three steps: xvputi opens the list, xvputd adds one
        // column with its slot address, xvpute completes it. The slot addresses are handed over
        // here, so they must be final by now.
        int32_t rc = xvputi(h->table, h->req.columnCount, 32, &h->outList);
        for (int32_t i = 0; rc == 0 && i < h->req.columnCount; ++i) {
            const cmpdsx_column& c = h->req.columns[i];
            // On an update handle, a requested column the table does not have is left out of the
            // binding; an output handle creates every requested column.
            if (updatable(h) && !h->present[i]) continue;
            XoVarDesc d;
            xvnamei(&d);
            d.name = c.name;
            d.nameLen = static_cast<int32_t>(std::strlen(c.name));
            d.length = columnWidth(c);
            d.type = c.type;
            // The buffer lives for one pass of the loop only, which is enough because the
            // descriptor pointing at it is used up by xvputd in the same pass. A label given as
            // text takes precedence over one from the message file and is cut at 256 characters.
            char label[256];
            int64_t ll = 0;
            if (c.label != nullptr) {
                d.label = c.label;
                size_t n = std::strlen(c.label);
                d.labelLen = static_cast<int32_t>(n > 256 ? 256 : n);
            } else if (c.labelMsgSet != 0 && c.labelMsgNumber != 0 &&
                       xpmstr(c.labelMsgSet, c.labelMsgNumber, label, sizeof label, &ll) == 0) {
                d.label = label;
                d.labelLen = static_cast<int32_t>(ll);
            }
            if (c.format != nullptr && c.format[0] != '\0') zputfmt(&d, c.format);
            rc = xvputd(h->outList, &d, 0, h->slots[i], 0, 0, 0);
        }
        if (rc == 0) rc = xvpute(h->outList);
        if (rc != 0) {
            printCode(rc);
            return rc;
        }
        if (reset) cmpdsx_resetRecord(h, 1);
    }
    // Reading, writing, updating and deleting all refuse a handle without this mark, so it is set
    // only after the bindings have succeeded.
    h->selected = 1;
    if (readable(h) && h->sortMapCount > 0) return sortInput(h);
    return 0;
}

// Lets the caller supply the memory of a column. It is accepted only for a request with noSelect
// and before cmpdsx_selectVariables, because that call passes the addresses to the bindings;
// buildSlotBuffer then reserves no room for the column.
int32_t cmpdsx_setAddr(cmpdsx_handle* h, int32_t column, void* address) {
    if (h == nullptr || !h->req.noSelect || h->selected || column < 0 || column >= h->req.columnCount) return 1;
    h->slots[column] = address;
    return 0;
}

void* cmpdsx_getAddr(const cmpdsx_handle* h, int32_t column) {
    if (h == nullptr || h->slots == nullptr || column < 0 || column >= h->req.columnCount) return nullptr;
    return h->slots[column];
}

// The offset is relative to the record buffer and so has meaning only for slots inside it, not for
// addresses set by the caller. A missing slot gives -1.
int64_t cmpdsx_getOffset(const cmpdsx_handle* h, int32_t column) {
    const void* a = cmpdsx_getAddr(h, column);
    return a == nullptr ? -1 : static_cast<const uint8_t*>(a) - h->recordBuf;
}

// Describes the slot without copying it: text points into the record, has no terminator of its own
// and changes with the next read. Without a slot the result is an empty varstring.
void cmpdsx_getVarstringAddr(const cmpdsx_handle* h, int32_t column, cmpdsx_varstring* out) {
    if (out == nullptr) return;
    *out = cmpdsx_varstring{};
    char* a = static_cast<char*>(cmpdsx_getAddr(h, column));
    if (a == nullptr) return;
    out->capacity = columnWidth(h->req.columns[column]);
    out->length = stripped(a, out->capacity);
    out->text = a;
}

// The pointers these accessors return lead into the handle's own data and must not be used after
// it is closed. A null handle gives null or 0.
cmpdsx_column* cmpdsx_getRecInfo(const cmpdsx_handle* h) { return h != nullptr ? h->req.columns : nullptr; }
int32_t cmpdsx_getRecInfoL(const cmpdsx_handle* h) { return h != nullptr ? h->req.columnCount : 0; }
uint8_t* cmpdsx_getRowBuffer(const cmpdsx_handle* h) { return h != nullptr ? h->recordBuf : nullptr; }
int64_t cmpdsx_getRowLength(const cmpdsx_handle* h) { return h != nullptr ? h->recordLen : 0; }
const char* cmpdsx_getLibname(const cmpdsx_handle* h) { return h != nullptr ? h->req.librefBuf : nullptr; }
// Returns the address of the member's length field in the request, not of the name's first
// character.
const int16_t* cmpdsx_getDatasetName(const cmpdsx_handle* h) { return h != nullptr ? &h->req.memberLen : nullptr; }
const char* cmpdsx_getDatasetType(const cmpdsx_handle* h) { return h != nullptr ? h->req.memtype : nullptr; }
const cmpdsx_varstring* cmpdsx_getKey(const cmpdsx_handle* h) { return h != nullptr ? &h->key : nullptr; }
int64_t cmpdsx_getNobs(const cmpdsx_handle* h) { return h != nullptr ? h->nobs : 0; }
int64_t cmpdsx_getCurObs(const cmpdsx_handle* h) { return h != nullptr ? h->curObs : 0; }
int64_t cmpdsx_getNobsDeleted(const cmpdsx_handle* h) { return h != nullptr ? h->nDeleted : 0; }
int32_t cmpdsx_getOpnMode(const cmpdsx_handle* h) { return h != nullptr ? h->mode : 0; }

/* ============================================================ Where clauses */

int32_t cmpdsx_pushWhereClause(cmpdsx_handle* h, const char* text, int32_t len, int32_t rewind) {
    if (h == nullptr || h->table == nullptr) return 1;
    // The first clause ends index positioning. To keep the key restriction, the key is pushed as a
    // clause of its own before the caller's text, so one call can take whereDepth from 0 to 2.
    // With a null text only this conversion takes place.
    if (h->whereDepth == 0 && h->curIndex != nullptr) {
        clearPositioning(h);
        if (h->req.keyColumn >= 0 && h->key.length > 0) pushKeyWhere(h);
    }
    if (text != nullptr) pushClause(h, text, len);
    if (rewind) cmpdsx_rewind(h);
    return 0;
}

// Removes the most recently pushed clause. It is freed only after the table has let go of it; if
// xowpop fails, the clause and the depth stay as they were.
int32_t cmpdsx_popWhereClause(cmpdsx_handle* h, int32_t rewind) {
    if (h == nullptr || h->table == nullptr) return 1;
    int32_t rc = xowpop(h->table, 2);
    if (rc == 0) {
        --h->whereDepth;
        if (h->clauseCount > 0) xowfree(h->clauses[--h->clauseCount]);
    } else {
        printCode(rc);
    }
    if (rewind) cmpdsx_rewind(h);
    return rc;
}

// Replaces the key of a handle that filters by a key clause. Exactly one clause is popped, the
// latest, so the old key clause must be on top when this is called.
int32_t cmpdsx_resetKeyForWhere(cmpdsx_handle* h, const cmpdsx_varstring* key) {
    if (h == nullptr || h->table == nullptr || key == nullptr || h->key.text == nullptr) return 1;
    // A key as long as the capacity is refused because the terminator written below needs one more
    // byte: a capacity of 33 takes at most 32 characters.
    if (key->length < 0 || key->length >= h->key.capacity) return 1;
    if (h->whereDepth > 0) {
        int32_t rc = cmpdsx_popWhereClause(h, 0);
        if (rc != 0) return rc;
    }
    if (key->length > 0) std::memcpy(h->key.text, key->text, static_cast<size_t>(key->length));
    h->key.length = key->length;
    h->key.text[key->length] = '\0';
    int32_t rc = pushKeyWhere(h);
    if (rc != 0) return rc;
    return cmpdsx_rewind(h);
}

}  // extern "C"

/* ============================================================ Indexes */

namespace {

/* Reopen for index work when the mode does not allow it; *reopened tells whether. */
int32_t reopenForIndex(cmpdsx_handle* h, bool* reopened) {
    *reopened = false;
    // Handles in index maintenance or output mode need no reopening, and restoreMode then does
    // nothing.
    if (indexMaint(h) || outputMode(h)) return 0;
    int32_t rc = xoreopn(h->table, CMPDSX_MODE_INDEXED);
    if (rc != 0) {
        printCode(rc);
        // This code means the host no longer has the table open, so both pointers are cleared to
        // keep later calls and closeHandle from touching it.
        if (masked(rc) == kHostDropped) {
            h->table = nullptr;
            h->reader = nullptr;
        }
        return rc;
    }
    *reopened = true;
    return 0;
}

// Counterpart of reopenForIndex, to be called with the flag it set; puts the table back into the
// mode the handle was opened with.
void restoreMode(cmpdsx_handle* h, bool reopened) {
    if (!reopened || h->table == nullptr) return;
    int32_t rc = xoreopn(h->table, h->mode);
    printCode(rc);
}

/* Define an index (0x8001F808, an index of that name, counts as success). */
int32_t defineIndex(cmpdsx_handle* h, const char* name, int32_t nameLen, const int32_t* vars, int32_t count,
                    int16_t flags, XoIndex** made) {
    XoIndexDef def{};
    def.name = name;
    def.nameLen = static_cast<int16_t>(nameLen);
    def.vars = vars;
    def.count = count;
    def.flags = flags;
    int32_t rc = xikdef2(h->table, &def);
    if (masked(rc) == kHostIdxExists) rc = 0;
    // The pointer is passed on as the host left it, which may be null; cmpdsx_getIndex handles
    // that by searching for the name.
    if (made != nullptr) *made = static_cast<XoIndex*>(def.index);
    return rc;
}

XoIndex* findIndexNamed(cmpdsx_handle* h, const char* name, int32_t len) {
    XoIndex* ix = nullptr;
    if (xikobtn(h->table, &ix) != 0) return nullptr;
    for (; ix != nullptr; ix = ix->next)
        if (sameNoCase(ix->name, ix->nameLen, name, len)) return ix;
    return nullptr;
}

}  // namespace

extern "C" {

/*
** The index on exactly these variables, defined when there is none: named
** like the column for one variable, else "IDX" + member + column names
** (cut at 32), made unique with 8 random digits when the name is taken.
*/
XoIndex* cmpdsx_getIndex(cmpdsx_handle* h, int32_t count, const int32_t* vars, int16_t flags) {
    if (h == nullptr || h->table == nullptr || count < 1 || vars == nullptr) return nullptr;
    XoIndex* ix = nullptr;
    // Variables must agree in number and order: an index on 2, 5 does not serve a request for 5,
    // 2. The flags are not compared, so an existing index is returned whatever flags it has.
    if (xikobtn(h->table, &ix) == 0) {
        for (; ix != nullptr; ix = ix->next) {
            bool same = ix->count == count;
            for (int32_t i = 0; same && i < count; ++i) same = ix->vars[i].varnum == vars[i];
            if (same) return ix;
        }
    }
    // Column positions count from 0 and variable numbers from 1, hence the added one.
    auto columnOf = [h](int32_t varnum) -> const cmpdsx_column* {
        for (int32_t i = 0; i < h->req.columnCount; ++i)
            if (h->req.columns[i].position + 1 == varnum) return &h->req.columns[i];
        return nullptr;
    };
    char name[33];
    int32_t len = 0;
    if (count == 1) {
        const cmpdsx_column* c = columnOf(vars[0]);
        if (c == nullptr) {
            xpmlog(kGroup, 635, "%.*s", memberLen(h), memberText(h));
            return nullptr;
        }
        len = static_cast<int32_t>(std::strlen(c->name));
        if (len > 32) len = 32;
        std::memcpy(name, c->name, static_cast<size_t>(len));
    } else {
        // Appends characters until the name holds 32 and silently drops the rest. Member SALES
        // with columns REGION and YEAR gives IDXSALESREGIONYEAR, 18 characters.
        auto add = [&](const char* t, int32_t n) {
            for (int32_t i = 0; i < n && len < 32; ++i) name[len++] = t[i];
        };
        add("IDX", 3);
        add(memberText(h), memberLen(h));
        for (int32_t i = 0; i < count; ++i) {
            const cmpdsx_column* c = columnOf(vars[i]);
            if (c != nullptr) add(c->name, static_cast<int32_t>(std::strlen(c->name)));
        }
    }
    if (findIndexNamed(h, name, len) != nullptr) {
        // The remainder plus one lies between 1 and 2147483646, so the generator is never seeded
        // with 0.
        uint64_t seed = static_cast<uint64_t>(ztime() * 1000.0) % 2147483646u + 1;
        // Room for the eight digits is made by shortening the name if necessary: 20 characters
        // stay 20 and become 28, while 30 are cut to 24 and become 32.
        int32_t base = len + 8 > 32 ? 24 : len;
        len = base + 8;
        do {
            /* eight digits, leading zeros kept: a formatted number could bring a point or an exponent */
            const double u = zranuni(&seed);
            // The digits are filled in from the right, so 0.00001234 gives 1234 and is written as
            // 00001234. The limit keeps a product that reaches 100000000 within eight digits.
            uint32_t d = static_cast<uint32_t>(u * 1e8);
            if (d > 99999999u) d = 99999999u;
            for (int32_t i = 7; i >= 0; --i, d /= 10) name[base + i] = static_cast<char>('0' + d % 10);
        } while (findIndexNamed(h, name, len) != nullptr);
    }
    bool reopened = false;
    if (reopenForIndex(h, &reopened) != 0) {
        xpmlog(kGroup, 635, "%.*s", memberLen(h), memberText(h));
        return nullptr;
    }
    XoIndex* made = nullptr;
    int32_t rc = defineIndex(h, name, len, vars, count, flags, &made);
    // The mode is restored before the result is examined, so a failed definition does not leave
    // the table in index mode.
    restoreMode(h, reopened);
    if (rc != 0) {
        printCode(rc);
        xpmlog(kGroup, 635, "%.*s", memberLen(h), memberText(h));
        return nullptr;
    }
    // After a reopen the pointer from the definition is not relied upon; the index is looked up
    // again in the table's present list.
    if (reopened || made == nullptr) made = findIndexNamed(h, name, len);
    return made;
}

// With flags 0 the current index is released. Otherwise key is used as lower bound, upper bound or
// both, inclusive unless the GT or LT flag is set: CMPDSX_KEY_LOW with CMPDSX_KEY_HIGH alone
// selects the records equal to key, and adding CMPDSX_KEY_LOWGT excludes key from the lower side.
int32_t cmpdsx_setIndexKey(cmpdsx_handle* h, XoIndex* index, const void* key, int32_t flags) {
    if (h == nullptr || h->table == nullptr) return -3;
    int32_t rc;
    if (flags == 0) {
        rc = xikset(h->table, nullptr);
        h->curIndex = nullptr;
    } else {
        rc = 0;
        if (index != nullptr && index != h->curIndex) {
            rc = xikset(h->table, index);
            if (rc == 0) h->curIndex = index;
        }
        if (rc == 0)
            rc = xikpnt(h->table, index, (flags & CMPDSX_KEY_LOW) ? key : nullptr,
                        (flags & CMPDSX_KEY_LOWGT) ? XO_BOUND_GT : XO_BOUND_EQ,
                        (flags & CMPDSX_KEY_HIGH) ? key : nullptr,
                        (flags & CMPDSX_KEY_HIGHLT) ? XO_BOUND_LT : XO_BOUND_EQ);
    }
    if (rc != 0) {
        printCode(rc);
        xpmlog(kGroup, 636, "%.*s", memberLen(h), memberText(h));
        return 1;
    }
    return 0;
}

// Drops one index, or all of them when index is null. curIndex is cleared in both cases, since it
// could otherwise point to an index that is gone.
int32_t cmpdsx_dropIndex(cmpdsx_handle* h, XoIndex* index) {
    if (h == nullptr || h->table == nullptr) return -3;
    bool reopened = false;
    int32_t rc = reopenForIndex(h, &reopened);
    if (rc != 0) return rc;
    h->curIndex = nullptr;
    if (index != nullptr) {
        rc = xikdrop(h->table, index);
    } else {
        // The list is fetched anew for each drop because the previous head no longer exists. The
        // guard bounds the loop should a drop report success without shortening the list.
        for (int32_t guard = 0; guard < 100000; ++guard) {
            XoIndex* first = nullptr;
            if (xikobtn(h->table, &first) != 0 || first == nullptr) break;
            rc = xikdrop(h->table, first);
            if (rc != 0) break;
        }
    }
    restoreMode(h, reopened);
    return rc;
}

// Copies the definitions of all indexes into the handle, replacing any saved earlier, so that
// cmpdsx_restoreIndexDefs can define them again after they were dropped.
int32_t cmpdsx_saveIndexDefs(cmpdsx_handle* h) {
    if (h == nullptr || h->table == nullptr) return -3;
    XoIndex* first = nullptr;
    if (xikobtn(h->table, &first) != 0) {
        xpmlog(kGroup, 636, "%.*s", memberLen(h), memberText(h));
        return 1;
    }
    int32_t n = 0;
    for (XoIndex* ix = first; ix != nullptr; ix = ix->next) ++n;
    pfree(h, h->savedIdx);
    h->savedIdx = nullptr;
    h->savedIdxCount = 0;
    if (n == 0) return 0;
    uint64_t size = sizeof(cmpdsx_savedIndex) * static_cast<uint64_t>(n);
    h->savedIdx = static_cast<cmpdsx_savedIndex*>(palloc(h, size));
    if (h->savedIdx == nullptr) {
        xpmlog(kGroup, 273, "%.12s %llu", "saveIndexDef", static_cast<unsigned long long>(size));
        return 1;
    }
    int32_t k = 0;
    for (XoIndex* ix = first; ix != nullptr; ix = ix->next, ++k) {
        cmpdsx_savedIndex& s = h->savedIdx[k];
        s.nameLen = static_cast<int16_t>(ix->nameLen > 32 ? 32 : ix->nameLen);
        std::memcpy(s.name, ix->name, static_cast<size_t>(s.nameLen));
        s.flags = ix->flags;
        s.count = ix->count > 64 ? 64 : ix->count;
        for (int32_t i = 0; i < s.count; ++i) s.vars[i] = ix->vars[i].varnum;
    }
    // The count is set last; on every earlier return it is 0, which matches the null pointer and
    // makes a restore loop do nothing.
    h->savedIdxCount = n;
    return 0;
}

// Defines the saved indexes the table lacks by name. A failure is logged and the loop goes on with
// the next one; the code returned is that of the last failure.
int32_t cmpdsx_restoreIndexDefs(cmpdsx_handle* h) {
    if (h == nullptr || h->table == nullptr) return -3;
    bool reopened = false;
    int32_t rc = reopenForIndex(h, &reopened);
    if (rc != 0) return rc;
    int32_t result = 0;
    for (int32_t k = 0; k < h->savedIdxCount; ++k) {
        const cmpdsx_savedIndex& s = h->savedIdx[k];
        if (findIndexNamed(h, s.name, s.nameLen) != nullptr) continue;
        rc = defineIndex(h, s.name, s.nameLen, s.vars, s.count, s.flags, nullptr);
        if (rc != 0) {
            printCode(rc);
            xpmlog(kGroup, 635, "%.*s", memberLen(h), memberText(h));
            result = rc;
        }
    }
    restoreMode(h, reopened);
    return result;
}

}  // extern "C"

/* ============================================================ Closing */

namespace cmpdsxi {

/* Sort the table in place by the sort map (compaction); a failure is printed. */
void sortInPlace(cmpdsx_handle* h) {
    XoSortRequest sr{};
    sr.input = h->table;
    sr.count = h->sortMapCount;
    sr.vars = h->sortMap;
    sr.stable = 1;
    int32_t rc = zsortxo(&sr);
    if (rc != 0) {
        printCode(rc);
        return;
    }
    // The sort may deliver its result as a different open table. The input is then closed and the
    // handle takes over the output for both table and reader, or later calls would work on a
    // closed table.
    if (sr.output != nullptr && sr.output != h->table) {
        xoclose(h->table, 0);
        h->table = sr.output;
        h->reader = sr.output;
    }
    h->nobs = sr.written;
}

/* Define the key column's simple index unless the table has it. */
void ensureKeyIndex(cmpdsx_handle* h) {
    const cmpdsx_column& kc = h->req.columns[h->req.keyColumn];
    int32_t v = 0;
    int32_t nl = static_cast<int32_t>(std::strlen(kc.name));
    if (xvfind(h->table, kc.name, nl, &v, 0) != 0) return;
    XoIndex* ix = nullptr;
    if (xikobtn(h->table, &ix) == 0) {
        for (; ix != nullptr; ix = ix->next) {
            // Both the first variable and the name must fit, so an index on the key variable under
            // another name does not count and the simple index is still defined.
            if (ix->count >= 1 && ix->vars[0].varnum == v && sameNoCase(ix->name, ix->nameLen, kc.name, nl)) return;
        }
    }
    int32_t rc = defineIndex(h, kc.name, nl, &v, 1, 0, nullptr);
    printCode(rc);
}

/*
** Close (or delete) the table and free the handle. A failed handle only
** has its table closed; otherwise an indexed update handle may compact
** and index the table first.
*/
int32_t closeHandle(cmpdsx_handle* h, bool deleting) {
    if (h == nullptr) return 0;
    int32_t closed = 0;
    if (h->table != nullptr) {
        OptionOff notes("NOTES");
        if (!h->failed && !deleting) {
            bool maint = indexMaint(h) || outputMode(h);
            // An update-only handle cannot define indexes in its own mode, so it is reopened for
            // that first. If the host drops the table in doing so, the remaining steps and the
            // close are skipped.
            if (!maint && updatable(h) && !readable(h) && h->req.indexed) {
                int32_t rc = xoreopn(h->table, CMPDSX_MODE_INDEXED);
                printCode(rc);
                if (masked(rc) == kHostDropped) h->table = nullptr;
                maint = rc == 0;
            }
            if (maint && h->table != nullptr) {
                bool inMode = indexMaint(h);
                // Compaction needs a sort order, at least one delete through this handle, and
                // deleted records above a quarter of nobs: with nobs at 100, 26 deleted records
                // trigger it and 25 do not.
                if (h->sortMapCount > 0 && h->nDeleted > 0) {
                    XoTableInfo info{};
                    if (xoinfo(h->table, XO_INFO_TABLE, &info) == 0 &&
                        static_cast<double>(info.ndeleted) > 0.25 * static_cast<double>(info.nobs) &&
                        xoreopn(h->table, 1) == 0) {
                        sortInPlace(h);
                        // The table was reopened in another mode for the sort, and may even be a
                        // new one, so the step below has to reopen it for index work.
                        inMode = false;
                    }
                }
                if (h->req.indexed && h->req.keyColumn >= 0 && h->req.keyColumn < h->req.columnCount &&
                    (inMode || xoreopn(h->table, CMPDSX_MODE_INDEXED) == 0))
                    ensureKeyIndex(h);
            }
        }
        if (h->table != nullptr) {
            /* a member that could not be written is not kept silently */
            closed = xoclose(h->table, deleting ? 1 : 0);
            printCode(closed);
        }
        h->table = nullptr;
    }
    // Clauses still pushed are freed only now, after the table that filtered with them has been
    // closed.
    for (int32_t i = 0; i < h->clauseCount; ++i) xowfree(h->clauses[i]);
    if (h->where != nullptr) xowfree(h->where);
    // Must come before the pool is released, because it reads the handle, and the lookup table has
    // to be destroyed through its own function.
    dropLookup(h);
    // The pool pointer is copied out first, since the handle holding it is about to be freed. An
    // own pool takes the handle and all its blocks with it; in a shared pool the blocks are freed
    // one by one and the handle last.
    QOVPool* pool = h->pool;
    if (h->ownPool) {
        pool->destroy(pool);
        return closed;
    }
    void* blocks[] = {h->savedIdx,  h->ownColumns, h->ownNames, h->key.text,       h->slots,
                      h->recordBuf, h->present,    h->sortMap,  h->whereText.text, h->clauses};
    for (void* b : blocks) pfree(h, b);
    pool->free(pool, h);
    return closed;
}

}  // namespace cmpdsxi

extern "C" {

// Returns the code of xoclose, so the caller can tell that a member was not written properly; 0
// for a null handle. The handle is gone in either case.
int32_t cmpdsx_close(cmpdsx_handle* h) { return closeHandle(h, false); }

int32_t cmpdsx_delete(cmpdsx_handle* h) { return closeHandle(h, true); }

// Deletes a table by name by opening it for output, with no columns selected, and closing that
// handle with the delete option. Returns 1 when the name is not accepted or the open fails.
int32_t cmpdsx_deleteDataset(const char* name, int32_t len) {
    cmpdsx_request req;
    cmpdsx_initRequest(&req);
    if (cmpdsx_setDSName(&req, name, len) != 0) return 1;
    req.noSelect = 1;
    cmpdsx_handle* h = cmpdsx_openOutput(&req);
    if (h == nullptr) return 1;
    cmpdsx_delete(h);
    return 0;
}

}  // extern "C"
