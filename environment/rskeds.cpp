/*
** The environment store handle and the kind tables: opening one kind's
** table through the record-level table access, with an index on its key
** or parent key, its header columns only or its child tables; reading,
** writing, resetting and deleting rows by key; the generic callbacks and
** the common-column helpers. Callers: opening, loading, the kind modules.
*/
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "zlibpath.h"

namespace {

// Bit pattern of a missing number, a NaN. It is copied as bytes into the row so that no
// floating-point operation can change the pattern.
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
// Blank-padded to exactly eight characters, because it is copied and compared as eight bytes
// without looking for a terminator.
constexpr const char kVersion[] = "6.2     ";

struct VersionRow {
    const char* text;            /* 8-character version text */
    int32_t index;               /* its version index */
};
// The index also picks the slot of extraHeader in boundColumns, so the values have to stay within
// 0 to 5.
constexpr VersionRow kVersions[] = {
    {"6.2     ", 5}, {"6.1     ", 4}, {"5.5     ", 3}, {"5.4     ", 2}, {"5.3 M1  ", 1}, {"JQX 5.3 ", 0},
};

QOVPool* poolOf(const EDS* e) { return e->session->pool; }

// Callers count on zeroed memory: failOpen tests the table and key buffer pointers of a KindTable
// that may not have been set yet, and children that were not opened must be null.
void* palloc(QOVPool* p, uint64_t n) { return p->alloc(p, n, QOV_ALLOC_ZERO); }

// 45 becomes 52 / 8 * 8 = 48, while 48 stays 48.
int64_t roundUp8(int64_t n) { return (n + 7) / 8 * 8; }

void putText(char* col, int32_t width, const char* text, int64_t len) {
    // Blanks go in first, so a short text is padded, a long one is cut at the width and a null one
    // leaves the column blank.
    std::memset(col, ' ', static_cast<size_t>(width));
    if (text != nullptr && len > 0) std::memcpy(col, text, static_cast<size_t>(len < width ? len : width));
}

/* Length without trailing blanks and NULs; whole blank words are skipped eight bytes at a time. */
int32_t strippedLen(const char* t, int32_t n) {
    // "ABC" in a 32-byte column goes from 32 to 24, 16 and 8 by whole words; the last word holds
    // letters, so the byte loop takes it from 8 to 3. NULs are dropped only by the byte loop.
    static const char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (n >= 8 && std::memcmp(t + n - 8, kBlanks, 8) == 0) n -= 8;
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
    return n;
}

/* Columns bound by an open with flags: all, or the header columns of the store's version. */
int32_t boundColumns(const EDS* store, const RskKindInfo* k, int32_t flags) {
    int32_t n = static_cast<int32_t>(k->columnCount);
    if ((flags & KT_HEADER_COLUMNS) != 0 && k->headerColumns != -1) {
        // An index outside the table counts as the newest version, 5. The sum is then capped, so a
        // version's extra columns never lead past the column list.
        int32_t vi = store->versionIndex >= 0 && store->versionIndex < 6 ? store->versionIndex : 5;
        int32_t h = k->headerColumns + k->extraHeader[vi];
        if (h < n) n = h;
    }
    return n;
}

bool tableExists(const EDS* store, const char* name) {
    return zdfxst(store->libref, name, static_cast<int32_t>(std::strlen(name)), "DATA    ") == 0;
}

/* Index over the flagged columns (key or parent key); null when none is flagged or it cannot be made. */
XoIndex* indexFor(KindTable* t, bool key, int32_t* count) {
    // Variable numbers start at 1, so column 0 is passed as 1. They are taken in column order, and
    // rskedsSetIndexValuesFromBuf walks the columns the same way to match values to index
    // variables.
    int32_t vars[64];
    int32_t n = 0;
    for (int64_t i = 0; i < t->kind->columnCount && n < 64; ++i) {
        const RskColumn& c = t->kind->columns[i];
        if (key ? c.key : c.parentKey) vars[n++] = static_cast<int32_t>(i) + 1;
    }
    *count = n;
    return n > 0 ? cmpdsx_getIndex(t->table, n, vars, 0) : nullptr;
}

// Gives back what a half-made open holds and returns null, so the caller can return its result
// directly. Children need no care here: they are opened after the last step that can fail. The
// pool is fetched first because it is reached through t.
KindTable* failOpen(KindTable* t) {
    if (t->table != nullptr) cmpdsx_close(t->table);
    QOVPool* p = poolOf(t->store);
    if (t->keyBuf != nullptr) p->free(p, t->keyBuf);
    p->free(p, t);
    return nullptr;
}

}  // namespace

extern "C" {

/* ============================================================ Store handle */

int32_t EnvironmentVersion(const char* versionText) {
    // Null and unknown texts count as the newest version, 5. A given text must have eight readable
    // bytes, padding included: "5.4" with five blanks gives 2.
    if (versionText == nullptr) return 5;
    for (const VersionRow& v : kVersions)
        if (std::memcmp(v.text, versionText, 8) == 0) return v.index;
    return 5;
}

EDS* rskedsCreateEDS(RiskSession* s, const char* libref) {
    if (s == nullptr) return nullptr;
    EDS* e = static_cast<EDS*>(palloc(s->pool, sizeof(EDS)));
    if (e == nullptr) return nullptr;
    e->session = s;
    // The libref is kept blank-padded without a terminator, so users have to take eight bytes.
    std::memset(e->libref, ' ', 8);
    if (libref != nullptr)
        for (int i = 0; i < 8 && libref[i] != '\0'; ++i) e->libref[i] = libref[i];
    // Both names point into buffers of the handle itself, so a bytewise copy of an EDS would still
    // refer to the first one.
    e->upperName = e->upperBuf;
    e->name = e->nameBuf;
    e->changeCounter = 1.0;
    std::memcpy(e->versionText, kVersion, 8);
    e->versionIndex = 5;
    return e;
}

void rskedsClose(EDS* e) {
    if (e == nullptr) return;
    // The kept readers go first, since closing them reaches the pool through this handle. Tables
    // that a caller opened with rskedsOpenDS are not known here and must be closed before the
    // store for the same reason.
    for (KindTable*& t : e->keyed) {
        rskedsCloseDS(t);
        t = nullptr;
    }
    e->session->pool->free(e->session->pool, e);
}

// The value is the change counter, which rskedsOpenDSStr sets to 0 when it creates the kind 0
// table; it is not the index of the version text.
double rskedsVersion(const EDS* e) { return e != nullptr ? e->changeCounter : 0.0; }
const char* rskedsEnvName(const EDS* e) { return e != nullptr ? e->upperName : nullptr; }
int32_t rskedsEnvNameLength(const EDS* e) { return e != nullptr ? e->nameLen : 0; }
const char* rskedsGetVersionString(void) { return kVersion; }

/* ============================================================ Configuration */

int32_t rskedsInitConfigStr(EDS* store, const RskKindInfo* kind, int32_t index, cmpdsx_request* cfg,
                            cmpdsx_column* cols) {
    // Fills a table request from the store's libref and the kind's columns. A given kind wins over
    // the index. With cols null only the request itself is filled. The result is 1 when the
    // request, the kind or the store is missing, and a non-null request has then already been
    // reset.
    if (cfg == nullptr) return 1;
    cmpdsx_initRequest(cfg);
    if (kind == nullptr) kind = rskedsGetDSInfo(index);
    if (kind == nullptr || store == nullptr) return 1;
    cfg->columns = cols;
    cfg->columnCount = static_cast<int32_t>(kind->columnCount);
    std::memcpy(cfg->librefBuf, store->libref, 8);
    int32_t n = static_cast<int32_t>(std::strlen(kind->tableName));
    // Names are cut at 32 characters and copied without a terminator, so memberLen has to go along
    // with the member.
    cfg->memberLen = static_cast<int16_t>(n > 32 ? 32 : n);
    std::memcpy(cfg->member, kind->tableName, static_cast<size_t>(cfg->memberLen));
    for (int64_t i = 0; cols != nullptr && i < kind->columnCount; ++i) {
        const RskColumn& c = kind->columns[i];
        cmpdsx_column& d = cols[i];
        d = cmpdsx_column{};
        d.name = c.name;
        d.length = c.length;
        // Positions count from 0 here, unlike the variable numbers that indexFor passes, which
        // count from 1.
        d.position = static_cast<int16_t>(i);
        d.type = c.type;
        d.format = c.format != nullptr ? c.format : "";
        d.labelMsgSet = c.labelSet;
        d.labelMsgNumber = c.labelNumber;
        d.flags = c.optional ? CMPDSX_OPTIONAL : 0;
    }
    return 0;
}

int32_t rskedsInitConfig(EDS* store, int32_t index, cmpdsx_request* cfg, cmpdsx_column* cols) {
    return rskedsInitConfigStr(store, nullptr, index, cfg, cols);
}

/* ============================================================ Opening */

KindTable* rskedsOpenDS(EDS* store, int32_t index, int32_t flags) {
    return rskedsOpenDSStr(store, nullptr, index, flags);
}

/*
** Open the table of a kind (see the KT_* flags). Null when the kind has no
** column list, the store is missing, the table does not open (an error is
** recorded when it exists), or the wanted index cannot be had.
*/
KindTable* rskedsOpenDSStr(EDS* store, const RskKindInfo* kind, int32_t index, int32_t flags) {
    if (kind == nullptr) kind = rskedsGetDSInfo(index);
    if (kind == nullptr || store == nullptr || kind->columns == nullptr) return nullptr;
    // Read-only wins when both flags are given, so a reader never starts the store's counters
    // afresh further down.
    if (flags & KT_READONLY) flags &= ~KT_CREATE;
    /* A writer of the kind ends the keyed reader kept open, so that later loads see what it writes. */
    if ((flags & (KT_READONLY | KT_DELETE_ON_CLOSE)) != KT_READONLY && index >= 0 && index < RSKEDS_COUNT &&
        store->keyed[index] != nullptr) {
        // A read-only open with KT_DELETE_ON_CLOSE counts as a writer as well, because it removes
        // the table when it closes.
        rskedsCloseDS(store->keyed[index]);
        // The empty slot makes the next rskedsKeyedTable call open a new reader.
        store->keyed[index] = nullptr;
    }
    // Header, current row, saved row and column list share one allocation and are freed together.
    // Rounding the row length up to 8 keeps the parts after the row aligned.
    const int64_t rowLen = roundUp8(kind->rowLength);
    const uint64_t size = sizeof(KindTable) + 2 * static_cast<uint64_t>(rowLen) +
                          sizeof(cmpdsx_column) * static_cast<uint64_t>(kind->columnCount);
    KindTable* t = static_cast<KindTable*>(palloc(poolOf(store), size));
    if (t == nullptr) return nullptr;
    t->store = store;
    t->kind = kind;
    t->flags = flags;
    t->row = reinterpret_cast<uint8_t*>(t + 1);
    t->save = t->row + rowLen;
    t->cols = reinterpret_cast<cmpdsx_column*>(t->save + rowLen);
    cmpdsx_request req;
    rskedsInitConfigStr(store, kind, index, &req, t->cols);
    // Only the first three characters change and the length stays: OPTIONS would become TMPIONS.
    // This has to come before the member is copied, so that the existence check asks for the
    // scratch name.
    if (flags & KT_SCRATCH_NAME) std::memcpy(req.member, "TMP", 3);
    req.noSelect = 1;
    req.pool = poolOf(store);
    const int32_t bound = boundColumns(store, kind, flags);
    req.columnCount = bound;
    const bool wantIndex = (flags & (KT_KEY_INDEX | KT_PARENT_INDEX)) != 0;
    char member[33];
    std::memcpy(member, req.member, static_cast<size_t>(req.memberLen));
    member[req.memberLen] = '\0';
    // Asked before the open, which may create the table. The answer decides whether a failed open
    // is recorded as an error and which index message is given; a table that was not there just
    // yields null.
    const bool existed = tableExists(store, member);
    int32_t out = 0;
    if (flags & KT_READONLY) {
        t->table = cmpdsx_openReadOnly(&req, &out, nullptr);
    } else {
        t->table = cmpdsx_openUpdate(&req, &out);
        // A table left in output mode is closed with its columns bound and selected and then
        // opened again, so that indexFor works on the reopened table.
        if (t->table != nullptr && wantIndex && (cmpdsx_getOpnMode(t->table) & XO_MODE_OUTPUT) != 0) {
            for (int32_t i = 0; i < bound; ++i) cmpdsx_setAddr(t->table, i, t->row + kind->columns[i].offset);
            cmpdsx_selectVariables(t->table, 0);
            cmpdsx_close(t->table);
            t->table = cmpdsx_openUpdate(&req, &out);
        }
        // Creating the kind 0 table starts the environment afresh, so the counters kept in the
        // handle are reset with it.
        if (t->table != nullptr && (flags & KT_CREATE) && index == 0) {
            store->processed = 0;
            store->changeCounter = 0;
            std::memcpy(store->versionText, kVersion, 8);
        }
    }
    if (t->table == nullptr) {
        if (existed) rskerrSetErrorValues(store->session, 2, 1, "Error opening the existing data set.", -1);
        return failOpen(t);
    }
    // Binding stops at the first column that cannot be bound, and boundCount is the number of
    // columns before it.
    int32_t n = 0;
    for (; n < bound; ++n)
        if (cmpdsx_setAddr(t->table, n, t->row + kind->columns[n].offset) != 0) break;
    t->boundCount = n;
    if (cmpdsx_selectVariables(t->table, 0) != 0) return failOpen(t);
    // Every column of the kind is blanked or set to missing, not only the bound ones, so a column
    // that reading never fills has a defined value.
    rskedsResetDS(t);
    if (wantIndex) {
        int32_t count = 0;
        // The key index is taken when both index flags are set.
        XoIndex* ix = indexFor(t, (flags & KT_KEY_INDEX) != 0, &count);
        if (ix == nullptr) {
            rskerrSetErrorValues(store->session, 2, 1,
                                 existed ? "Error opening the existing index file." : "Error creating an index file.",
                                 -1);
            return failOpen(t);
        }
        t->index = ix;
        t->keyLength = ix->keyLength;
        t->keyBuf = static_cast<uint8_t*>(palloc(poolOf(store), static_cast<uint64_t>(ix->keyLength) + 8));
        if (t->keyBuf == nullptr) return failOpen(t);
    }
    if (flags & KT_WITH_CHILDREN) {
        // Rows of a child are looked up by the parent they belong to, so a key index on the parent
        // turns into a parent-key index on the child. A child that does not open stays null and
        // the parent still opens; rskedsLoadChildTable and rskedsSaveChildTable then return 3.
        int32_t childFlags = flags;
        if (childFlags & KT_KEY_INDEX) childFlags = (childFlags & ~KT_KEY_INDEX) | KT_PARENT_INDEX;
        for (int32_t i = 0; i < RSK_MAX_CHILDREN && kind->children[i] != -1; ++i)
            t->children[i] = rskedsOpenDS(store, kind->children[i], childFlags);
    }
    return t;
}

KindTable* rskedsKeyedTable(EDS* store, int32_t index) {
    if (store == nullptr || index < 0 || index >= RSKEDS_COUNT) return nullptr;
    // The reader is opened on first use and stays with the store, so callers must not close it. It
    // goes away when a writer of the same kind is opened or the store is closed, so the pointer
    // should not be kept across either. After a failed open the slot is null and the next call
    // tries again.
    if (store->keyed[index] == nullptr) store->keyed[index] = rskedsOpenDS(store, index, 0x91);
    return store->keyed[index];
}

int32_t rskedsCloseDS(KindTable* t) {
    if (t == nullptr) return 0;
    int32_t rc = 0;
    // Children are closed first, and null ones count as success. Closing goes on after a failure,
    // and the first nonzero code is the one returned.
    for (KindTable* c : t->children) {
        int32_t cr = rskedsCloseDS(c);
        if (rc == 0) rc = cr;
    }
    int32_t own = (t->flags & KT_DELETE_ON_CLOSE) ? cmpdsx_delete(t->table) : cmpdsx_close(t->table);
    if (rc == 0) rc = own;
    QOVPool* p = poolOf(t->store);
    if (t->keyBuf != nullptr) p->free(p, t->keyBuf);
    p->free(p, t);
    return rc;
}

int32_t rskedsExistsDS(EDS* store, int32_t index) {
    const RskKindInfo* k = rskedsGetDSInfo(index);
    if (store == nullptr || k == nullptr) return 0;
    return tableExists(store, k->tableName) ? 1 : 0;
}

/* ============================================================ Rows */

int32_t rskedsReadDS(KindTable* t) {
    if (t == nullptr || t->table == nullptr) return 1;
    // Overwrites the bound columns of t->row. The loops in this module take 0 as a row read and
    // any other code as the end.
    return cmpdsx_readRecord(t->table);
}

int32_t rskedsReadOptionDS(KindTable* t) { return rskedsReadDS(t); }

int32_t rskedsWriteDS(KindTable* t, RiskObjectHeader* o) {
    // The kind's add callback does the writing, and 1 is returned when it has none. The object may
    // be null, as for option rows, so a callback used that way has to allow it.
    if (t == nullptr || t->kind->add == nullptr) return 1;
    return t->kind->add(t, o);
}

int32_t rskedsWriteCharOptionDS(KindTable* t) { return rskedsWriteDS(t, nullptr); }
int32_t rskedsWriteNumOptionDS(KindTable* t) { return rskedsWriteDS(t, nullptr); }

void rskedsResetDS(KindTable* t) {
    if (t == nullptr) return;
    for (int64_t i = 0; i < t->kind->columnCount; ++i) {
        const RskColumn& c = t->kind->columns[i];
        // Offsets in the row need not suit a double, and a byte copy keeps the missing pattern
        // exact.
        if (c.type == CMPDSX_NUMERIC) std::memcpy(t->row + c.offset, &kMissingBits, 8);
        else std::memset(t->row + c.offset, ' ', static_cast<size_t>(c.length));
    }
}

uint8_t* rskedsDataDS(KindTable* t) { return t != nullptr ? t->row : nullptr; }

/*
** Copy the key (keyKind nonzero) or parent-key columns of the row into the
** key buffer in index order and restrict reading to exactly that key.
** 1 without an index or when positioning fails.
*/
int32_t rskedsSetIndexValuesFromBuf(KindTable* t, int32_t keyKind) {
    // j counts the flagged columns met so far and has to step exactly as indexFor did when it
    // chose the index variables. A flagged column beyond those of the index gives 1.
    if (t == nullptr || t->index == nullptr || t->keyBuf == nullptr) return 1;
    int32_t j = 0;
    for (int64_t i = 0; i < t->kind->columnCount; ++i) {
        const RskColumn& c = t->kind->columns[i];
        if (!(keyKind ? c.key : c.parentKey)) continue;
        if (j >= t->index->count) return 1;
        uint8_t* dst = t->keyBuf + t->index->vars[j].keyOffset;
        std::memcpy(dst, t->row + c.offset, static_cast<size_t>(c.length));
        // Numbers are converted in the key buffer only, so the row still holds the plain value for
        // a later write.
        if (c.type == CMPDSX_NUMERIC) wzcsdbl(dst);
        ++j;
    }
    int32_t flags = CMPDSX_KEY_LOW | CMPDSX_KEY_HIGH;
    // The same buffer serves as low and high bound, which leaves exactly one key. The rewind makes
    // the next read start at the first row of that key.
    return cmpdsx_setIndexKey(t->table, t->index, t->keyBuf, flags) == 0 && cmpdsx_rewind(t->table) == 0 ? 0 : 1;
}

int32_t rskedsDeleteKeyDS(KindTable* t) {
    // Without an index, or when positioning fails, the result is 6 and nothing is deleted. A key
    // with no rows gives 0.
    if (t == nullptr || t->index == nullptr) return 6;
    if (rskedsSetIndexValuesFromBuf(t, (t->flags & KT_KEY_INDEX) != 0) != 0) return 6;
    const size_t len = static_cast<size_t>(t->kind->rowLength);
    // Reading the rows to delete overwrites the row, so the caller's values are put aside and
    // restored at the end. rskedsSaveChildTable depends on this: it writes from the same row
    // afterwards.
    std::memcpy(t->save, t->row, len);
    int32_t rc = 0;
    while (rc == 0 && rskedsReadDS(t) == 0) rc = t->kind->del != nullptr ? t->kind->del(t) : 1;
    std::memcpy(t->row, t->save, len);
    return rc;
}

/* ============================================================ Generic callbacks */

int32_t rskedsDefCopy(KindTable* target, KindTable* source, int32_t) {
    if (target == nullptr || source == nullptr) return 1;
    // The length is that of the target, so both kinds need the same row layout.
    std::memcpy(target->row, source->row, static_cast<size_t>(target->kind->rowLength));
    return rskedsWriteDS(target, nullptr);
}

/*
** Stamp the status column and write the row. On a keyed environment
** table the rows of the row's key are deleted, by record number, only
** after the new row is written: a failed write keeps them.
*/
int32_t rskedsDefAdd(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || t->table == nullptr) return 1;
    const RskKindInfo* k = t->kind;
    if (k->statusColumn >= 0) {
        // D marks a deleted object and U a live row, also when no object is given. In copy mode
        // the status already in the row is kept, so a copied D row stays deleted.
        char* sc = reinterpret_cast<char*>(t->row + k->columns[k->statusColumn].offset);
        if (o != nullptr && o->deleted == 1) *sc = 'D';
        else if (!t->store->session->copyMode) *sc = 'U';
    }
    int64_t old[64];
    int32_t nOld = 0;
    // Only the kind 0 table opened with a key index replaces its rows here; other tables simply
    // get another row.
    const bool keyed = (t->flags & KT_KEY_INDEX) != 0 && k == rskedsGetDSInfo(0);
    if (keyed) {
        if (rskedsSetIndexValuesFromBuf(t, 1) != 0) return 6;
        // Collecting the old record numbers reads over the row, so the new values wait in save and
        // are put back before the write.
        std::memcpy(t->save, t->row, static_cast<size_t>(k->rowLength));
        while (nOld < 64 && rskedsReadDS(t) == 0) old[nOld++] = t->table->row.obs;
        std::memcpy(t->row, t->save, static_cast<size_t>(k->rowLength));
    }
    int32_t rc = cmpdsx_writeRecord(t->table);
    if (rc != 0 || !keyed) return rc;
    XoTable* host = t->table->table;
    for (int32_t i = 0; i < nOld; ++i) {
        // Record numbers still name the old rows after the new one is written, while a search by
        // key would find the new row too. A failure in this loop returns with the new row already
        // in place.
        XoRow row{};
        row.table = host;
        row.op = XO_OP_NUMBER;
        row.obs = old[i];
        rc = xopnt(host, &row);
        if (rc == 0) rc = xodel(host);
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t rskedsDefDelete(KindTable* t) {
    if (t == nullptr) return 1;
    // Deletes the record the table stands on, so a row must have been read first, as in the loop
    // of rskedsDeleteKeyDS.
    return cmpdsx_deleteRecord(t->table);
}

int32_t rskedsDefMatches(KindTable* t, RiskObjectHeader* o) {
    // 0 means a match and 1 a difference. The kind 0 table and kinds without a name column count
    // as matching any object.
    if (t == nullptr || o == nullptr || t->kind->nameColumn < 0 || t->kind == rskedsGetDSInfo(0)) return 0;
    const RskColumn& c = t->kind->columns[t->kind->nameColumn];
    return wzbcomp(reinterpret_cast<const char*>(t->row + c.offset), c.length, o->name.text,
                   static_cast<int32_t>(o->name.length), ' ') == 0 ? 0 : 1;
}

int32_t rskedsDefCopyKeysToBuf(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 0;
    // Kinds 0 and 1 take no key from the object, so their row is only cleared. For the others the
    // object's name goes into the name column of an otherwise empty row.
    if (t->kind == rskedsGetDSInfo(0) || t->kind == rskedsGetDSInfo(1)) {
        rskedsResetDS(t);
        return 0;
    }
    if (o != nullptr && t->kind->nameColumn >= 0) {
        rskedsResetDS(t);
        const RskColumn& c = t->kind->columns[t->kind->nameColumn];
        putText(reinterpret_cast<char*>(t->row + c.offset), c.length, o->name.text, o->name.length);
    }
    return 0;
}

// The parent's name goes to the very start of the row, so the parent key must be the first column;
// the name column supplies only the width. Columns behind it are left alone, which is why
// rskedsSaveChildTable resets the row beforehand.
int32_t copyParentKeysToBufFP_GENERIC_CHILD(KindTable* t, RiskObjectHeader* parent) {
    if (t == nullptr || parent == nullptr || t->kind->nameColumn < 0) return 0;
    int32_t width = t->kind->columns[t->kind->nameColumn].length;
    std::memset(t->row, ' ', static_cast<size_t>(width));
    int64_t n = parent->name.length < width ? parent->name.length : width;
    if (n > 0) std::memcpy(t->row, parent->name.text, static_cast<size_t>(n));
    return 0;
}

// Stands for a kind that cannot be loaded this way: its 1 ends a load at the first row.
int32_t rskedsDefLoad(KindTable*, RiskObjectHeader*, int32_t) { return 1; }

/* ============================================================ Common columns */

int32_t fillRowBufFromObj_POBJF(KindTable*, RiskObjectHeader* o, char* nameCol, char* usnCol, char* labelCol,
                                char* longLabelCol, double* timeCol, char* versionCol) {
    if (o == nullptr) return 0;
    // Texts are copied without padding, so the row must have been reset to blanks before. Columns
    // passed as null are skipped.
    if (nameCol != nullptr && o->name.length > 0) std::memcpy(nameCol, o->name.text, static_cast<size_t>(o->name.length));
    if (usnCol != nullptr && o->usn.length > 0) std::memcpy(usnCol, o->usn.text, static_cast<size_t>(o->usn.length));
    const RiskProperties& p = o->props;
    if (labelCol != nullptr && p.label.length > 0)
        std::memcpy(labelCol, p.label.text, static_cast<size_t>(p.label.length > 256 ? 256 : p.label.length));
    if (longLabelCol != nullptr && p.longLabel.length > 0)
        std::memcpy(longLabelCol, p.longLabel.text, static_cast<size_t>(p.longLabel.length > 512 ? 512 : p.longLabel.length));
    if (timeCol != nullptr) {
        // The object's own processing time is used when its flag says there is one; otherwise
        // wzdttme() supplies the value.
        double v = (p.flags & RSK_PROP_PROCESSED) ? p.processed : wzdttme();
        std::memcpy(timeCol, &v, 8);
    }
    if (versionCol != nullptr) std::memcpy(versionCol, kVersion, 8);
    return 0;
}

int32_t addFP_SimpleList(KindTable*, RiskObjectHeader* parent, const NameValue* item, char* parentCol, char* itemCol,
                         double* timeCol, char* versionCol, int32_t upcase) {
    if (parent == nullptr) return 0;
    if (parentCol != nullptr && parent->name.length > 0)
        std::memcpy(parentCol, parent->name.text, static_cast<size_t>(parent->name.length));
    if (itemCol != nullptr && item != nullptr && item->length > 0) {
        std::memcpy(itemCol, item->text, static_cast<size_t>(item->length));
        // Upper-casing is done in the column after the copy, so the item in the caller's list
        // keeps its spelling.
        if (upcase) qovcmp_upcase(itemCol, itemCol, static_cast<int32_t>(item->length));
    }
    if (timeCol != nullptr) {
        double v = (parent->props.flags & RSK_PROP_PROCESSED) ? parent->props.processed : wzdttme();
        std::memcpy(timeCol, &v, 8);
    }
    if (versionCol != nullptr) std::memcpy(versionCol, kVersion, 8);
    return 0;
}

namespace {

/* The label column of a row (256 bytes) as a name value over it, its length without trailing blanks. */
NameValue loadLabelToVS(const char* col) {
    // The text is not copied: the value points into the row and holds only until the next read or
    // reset of the table.
    return NameValue{256, col != nullptr ? strippedLen(col, 256) : 0, const_cast<char*>(col)};
}

/* The long-label column of a row (512 bytes) likewise. */
NameValue loadLongLabelToVS(const char* col) {
    return NameValue{512, col != nullptr ? strippedLen(col, 512) : 0, const_cast<char*>(col)};
}

}  // namespace

int32_t loadFP_POBJF(KindTable* t, RiskObjectHeader* o, int32_t headerOnly, const char* nameCol, const char* usnCol,
                     const char* labelCol, double processed, const char* longLabelCol) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    // Labels are handed on in both modes, and a blank one goes as null, not as an empty text.
    NameValue label = loadLabelToVS(labelCol);
    NameValue longLabel = loadLongLabelToVS(longLabelCol);
    RssPropUpdate update{};
    RssPropUpdate* up = nullptr;
    if (headerOnly) {
        // The name fields need their storage before rskname fills them, so an object without it
        // gets it here. name and name2 both come from the name column.
        if (o->name.text == nullptr) rsk_object_names(o);
        if (nameCol != nullptr) {
            rskname(s, &o->name, nameCol, strippedLen(nameCol, 32));
            rskname(s, &o->name2, nameCol, strippedLen(nameCol, 32));
        }
        if (usnCol != nullptr) rskname(s, &o->usn, usnCol, strippedLen(usnCol, 32));
        update.flags = RSK_PROP_PROCESSED;
        update.processed = processed;
        up = &update;
    }
    // The processing time is passed only for a header load; otherwise up is null.
    return rssptyd(s, &o->props, label.length > 0 ? &label : nullptr, longLabel.length > 0 ? &longLabel : nullptr, up);
}

/* ============================================================ Child tables */

namespace {

int32_t childSlot(const KindTable* parent, int32_t childIndex) {
    // Slots follow the kind's child list, the order in which rskedsOpenDSStr fills t->children, so
    // the result indexes both. -1 ends the list and also means not found.
    for (int32_t i = 0; i < RSK_MAX_CHILDREN && parent->kind->children[i] != -1; ++i)
        if (parent->kind->children[i] == childIndex) return i;
    return -1;
}

}  // namespace

int32_t rskedsLoadChildTable(KindTable* parent, int32_t childIndex, RiskObjectHeader* o) {
    int32_t slot = parent != nullptr ? childSlot(parent, childIndex) : -1;
    // A deleted object has nothing to load and gives 0 even when the child is unknown; for other
    // objects a missing child gives 3.
    if (slot < 0) return o != nullptr && o->deleted == 1 ? 0 : 3;
    if (o != nullptr && o->deleted == 1) return 0;
    KindTable* c = parent->children[slot];
    if (c == nullptr) return 3;
    if (c->kind->copyParentKeys == nullptr) return 1;
    if (c->kind->load == nullptr) return 0;
    c->kind->copyParentKeys(c, o);
    // The 0 selects the parent-key columns that copyParentKeys has just filled, so the loop sees
    // only rows of this parent.
    if (rskedsSetIndexValuesFromBuf(c, 0) != 0) return 1;
    while (rskedsReadDS(c) == 0) {
        // D rows are the markers that rskedsSaveChildTable leaves for a parent without children;
        // they hold no item to load.
        if (c->kind->statusColumn >= 0 && c->row[c->kind->columns[c->kind->statusColumn].offset] == 'D') continue;
        int32_t rc = c->kind->load(c, o, 0);
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t rskedsSaveChildTable(KindTable* parent, int32_t childIndex, RiskObjectHeader* o) {
    int32_t slot = parent != nullptr ? childSlot(parent, childIndex) : -1;
    if (slot < 0 || parent->children[slot] == nullptr) return 3;
    KindTable* c = parent->children[slot];
    if (c->kind->copyParentKeys == nullptr || o == nullptr) return 1;
    rskedsResetDS(c);
    c->kind->copyParentKeys(c, o);
    // The parent's old rows are removed before the new ones are written, so that saving twice does
    // not double the list. A table opened without an index cannot find them, and its rows are just
    // added.
    if (c->flags & (KT_KEY_INDEX | KT_PARENT_INDEX)) {
        int32_t rc = rskedsDeleteKeyDS(c);
        if (rc != 0) return rc;
    }
    if (o->deleted != 1) {
        // An add result of -1 does not end the save but leads to the marker row below; any other
        // result, 0 included, is returned at once.
        int32_t rc = rskedsWriteDS(c, o);
        if (rc != -1) return rc;
    }
    int32_t was = o->deleted;
    // The object counts as deleted only during this call, so that rskedsDefAdd stamps D on the row
    // holding the parent key. The old value is put back whether or not the write worked.
    o->deleted = 1;
    int32_t rc = rskedsDefAdd(c, o);
    o->deleted = was;
    return rc;
}

}  // extern "C"
