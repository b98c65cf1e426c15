/*
** Record-level table access: opens host tables by request, binds their
** columns once to fixed slots of one record buffer, reads, writes,
** updates and deletes records, stacks where clauses, positions on keys
** through indexes, and compacts and indexes tables when they are closed.
** Callers: the kind tables of the environment, the method and model stores.
*/
#include "cmpdsx.h"

#include <cstdio>
#include <cstring>

#include "qov/ext/qoveaa.h"
#include "qov/sup.h"
#include "qovcmp.h"
#include "qovext.h"
#include "zrand.h"
#include "zthreads.h"

/* A saved index definition (cmpdsx_saveIndexDefs). */
struct cmpdsx_savedIndex {
    char    name[32];            /* index name */
    int16_t nameLen;             /* its length */
    int16_t flags;               /* index flags */
    int32_t count;               /* number of variables */
    int32_t vars[64];            /* 1-based variable numbers (at most 64 kept) */
};

namespace {

constexpr int32_t kGroup = 166;                       /* host message group of table access */
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
constexpr int32_t kScanLimit = 128;                   /* columns matched by scan up to this count */
constexpr uint32_t kModeReadable = 0x1;
constexpr uint32_t kModeCreated = 0x2;
constexpr uint32_t kModeUpdatable = 0x10000008;
constexpr uint32_t kModeIndexed = 0x18000008;
constexpr uint32_t kCodeMask = 0x803FFFFFu;
constexpr uint32_t kHostMissing = 0x80003809u;
constexpr uint32_t kHostMissing2 = 0x80003828u;
constexpr uint32_t kHostWrongType = 0x8001F82Du;
constexpr uint32_t kHostRefused = 0x8001D005u;
constexpr uint32_t kHostDropped = 0x80003818u;
constexpr uint32_t kHostIdxExists = 0x8001F808u;

bool readable(const cmpdsx_handle* h) { return (h->mode & kModeReadable) != 0; }
bool updatable(const cmpdsx_handle* h) { return (h->mode & kModeUpdatable) != 0; }
bool outputMode(const cmpdsx_handle* h) { return (h->mode & kModeCreated) != 0; }
bool indexMaint(const cmpdsx_handle* h) { return (h->mode & kModeIndexed) == kModeIndexed; }
uint32_t masked(int32_t rc) { return static_cast<uint32_t>(rc) & kCodeMask; }

/* Switches a boolean host option off for a scope and restores it on every path. */
struct OptionOff {
    const char* name;            /* option name */
    int32_t was = 0;             /* its value before */
    explicit OptionOff(const char* n) : name(n) {
        if (xoptbgt(name, -1, &was) != 0) was = 0;
        if (was) xoptbst(name, -1, 0);
    }
    ~OptionOff() {
        if (was) xoptbst(name, -1, 1);
    }
    OptionOff(const OptionOff&) = delete;
    OptionOff& operator=(const OptionOff&) = delete;
};

void* palloc(cmpdsx_handle* h, uint64_t size) {
    return h->pool->alloc(h->pool, size == 0 ? 1 : size, QOV_ALLOC_ZERO);
}

void pfree(cmpdsx_handle* h, void* p) {
    if (p != nullptr) h->pool->free(h->pool, p);
}

void printCode(int32_t rc) {
    if (rc < 0) xprrlog(static_cast<QovStatus>(rc));
}

/* Upper-case n bytes in place through the session's upper-case table (ASCII without one). */
void upcase(char* text, int32_t n) {
    if (n <= 0) return;
    if (wztxxlt(2, text, text, n) != 0) qovcmp_upcase(text, text, n);
}

int32_t stripped(const char* text, int32_t n) {
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
    return n;
}

bool sameNoCase(const char* a, int32_t al, const char* b, int32_t bl) {
    if (al != bl) return false;
    for (int32_t i = 0; i < al; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

int32_t columnWidth(const cmpdsx_column& c) { return c.type == CMPDSX_NUMERIC ? 8 : c.length; }

const char* memberText(const cmpdsx_handle* h) { return h->req.member; }
int32_t memberLen(const cmpdsx_handle* h) { return h->req.memberLen; }

void resetSlot(const cmpdsx_column& c, void* slot) {
    if (slot == nullptr) return;
    if (c.type == CMPDSX_NUMERIC) std::memcpy(slot, &kMissingBits, 8);
    else std::memset(slot, ' ', static_cast<size_t>(c.length));
}

/* ------------------------------------------------------------ Name lookup */

/* Release the name lookup table and its extension. */
void dropLookup(cmpdsx_handle* h) {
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

int32_t lookupKeyLength(const cmpdsx_handle* h) {
    return static_cast<QoveaaTable*>(h->lookup)->keyLength;
}

/*
** Build the name lookup table of the request's columns (upper-cased,
** blank-padded keys of the longest name's length, at least 3). On any
** failure the partial table is dropped and the scan is used.
*/
void buildLookup(cmpdsx_handle* h) {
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
    for (int32_t i = 0; ok && i < n; ++i) {
        const char* nm = h->req.columns[i].name;
        int32_t l = static_cast<int32_t>(std::strlen(nm));
        std::memset(key, ' ', static_cast<size_t>(keyLen));
        std::memcpy(key, nm, static_cast<size_t>(l));
        upcase(key, l);
        ok = t->insert(t, key, reinterpret_cast<void*>(static_cast<intptr_t>(i) + 1), 0) == QOVEAA_INSERTED;
    }
    pfree(h, key);
    if (!ok) dropLookup(h);
}

/* The request column named name (len bytes), or -1. */
int32_t findColumn(cmpdsx_handle* h, const char* name, int32_t len) {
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
    for (int32_t i = 0; i < h->req.columnCount; ++i)
        if (h->slots[i] == nullptr) total += (columnWidth(h->req.columns[i]) + 7) / 8 * 8;
    pfree(h, h->recordBuf);
    h->recordBuf = static_cast<uint8_t*>(palloc(h, static_cast<uint64_t>(total)));
    if (h->recordBuf == nullptr) {
        xpmlog(kGroup, 331, "%.8s.%.*s", h->req.librefBuf, memberLen(h), memberText(h));
        return -3;
    }
    h->recordLen = total;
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
    if (xvfind(h->table, nm, static_cast<int32_t>(std::strlen(nm)), &v, 0) != 0) return false;
    return ix->vars[0].varnum == v;
}

/* The table's first index when it is the key column's simple index, else null. */
XoIndex* keyIndex(cmpdsx_handle* h) {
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
    int32_t width = columnWidth(kc);
    if (ix->keyLength > width) width = ix->keyLength;
    char local[256];
    char* buf = width <= static_cast<int32_t>(sizeof local) ? local : static_cast<char*>(palloc(h, static_cast<uint64_t>(width)));
    if (buf == nullptr) return -3;
    std::memset(buf, ' ', static_cast<size_t>(width));
    int32_t n = h->key.length < columnWidth(kc) ? h->key.length : columnWidth(kc);
    if (n > 0) std::memcpy(buf, h->key.text, static_cast<size_t>(n));
    upcase(buf, width);
    int32_t rc = 0;
    if (ix != h->curIndex) {
        rc = xikset(h->table, ix);
        if (rc == 0) h->curIndex = ix;
    }
    if (rc == 0) rc = xikpnt(h->table, ix, buf, XO_BOUND_EQ, buf, XO_BOUND_EQ);
    printCode(rc);
    if (buf != local) pfree(h, buf);
    return rc;
}

/* Clear key positioning: no bounds, no current index. */
int32_t clearPositioning(cmpdsx_handle* h) {
    int32_t rc = xikpnt(h->table, nullptr, nullptr, XO_BOUND_EQ, nullptr, XO_BOUND_EQ);
    if (rc == 0) rc = xikset(h->table, nullptr);
    printCode(rc);
    h->curIndex = nullptr;
    return rc;
}

/* ------------------------------------------------------------ Where clauses */

/* Keep a pushed clause so that it is freed when popped or at close. */
bool keepClause(cmpdsx_handle* h, XoWhere* w) {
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
        rc = xowpush(h->table, w, 2);
        if (rc == 0 && !keepClause(h, w)) {
            xowpop(h->table, 2);
            rc = -3;
        }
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
    int32_t need = 24 + colLen + 2 * keyLen + 1;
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
        if (c == '\\' || c == '"') escaped[e++] = '\\';
        escaped[e++] = c;
    }
    int64_t len = 0;
    QovStatus st = xpsstr(h->whereText.text, h->whereText.capacity, &len, "upcase(%s) eq \"%.*s\"", col, e,
                          escaped);
    pfree(h, escaped);
    if (st != 0) return -3;
    h->whereText.length = static_cast<int32_t>(len);
    upcase(h->whereText.text, h->whereText.length);
    return pushClause(h, h->whereText.text, h->whereText.length);
}

}  // namespace

namespace {

/* ------------------------------------------------------------ Handle */

int32_t closeHandle(cmpdsx_handle* h, bool deleting);

/*
** A new handle from the request: pool (the request's, or an own "CMPDSX"),
** copy of the request with its library in the handle's buffer ("WORK"
** when blank), slot and presence arrays, sort map and the where clause
** given at open. Null on any failure (nothing is left allocated).
*/
cmpdsx_handle* createHandle(const cmpdsx_request* req, const char* whereText) {
    if (req == nullptr || Exported_QOVHandle == nullptr) return nullptr;
    QOVPool* pool = req->pool;
    bool own = false;
    if (pool == nullptr) {
        static const QOVChar kPool[] = {'C', 'M', 'P', 'D', 'S', 'X', 0};
        QOVPoolParams params{};
        pool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &params, kPool, nullptr);
        if (pool == nullptr) return nullptr;
        own = true;
    }
    cmpdsx_handle* h = static_cast<cmpdsx_handle*>(pool->alloc(pool, sizeof(cmpdsx_handle), QOV_ALLOC_ZERO));
    if (h == nullptr) {
        if (own) pool->destroy(pool);
        return nullptr;
    }
    h->req = *req;
    h->pool = pool;
    h->ownPool = own ? 1 : 0;
    const char* lib = req->libref != nullptr ? req->libref : req->librefBuf;
    int32_t libLen = req->libref != nullptr ? (req->librefLen < 8 ? req->librefLen : 8) : 8;
    char buf[8];
    std::memset(buf, ' ', 8);
    for (int32_t i = 0; i < libLen && lib[i] != '\0'; ++i) buf[i] = lib[i];
    if (stripped(buf, 8) == 0) std::memcpy(buf, "WORK    ", 8);
    std::memset(h->req.librefBuf, 0, sizeof h->req.librefBuf);
    std::memcpy(h->req.librefBuf, buf, 8);
    h->req.libref = h->req.librefBuf;
    h->req.librefLen = 8;
    h->req.key = cmpdsx_varstring{};
    bool ok = true;
    if (req->columnCount > 0 || req->columns != nullptr) {
        h->req.allColumns = 0;
        int32_t n = req->columnCount > 0 ? req->columnCount : 1;
        h->slots = static_cast<void**>(palloc(h, sizeof(void*) * static_cast<uint64_t>(n)));
        h->present = static_cast<uint8_t*>(palloc(h, static_cast<uint64_t>(n)));
        ok = h->slots != nullptr && h->present != nullptr;
    }
    if (ok && req->sortCount > 0 && req->sortColumns != nullptr) {
        h->sortMap = static_cast<int32_t*>(palloc(h, sizeof(int32_t) * static_cast<uint64_t>(req->sortCount)));
        h->sortMapCount = req->sortCount;
        ok = h->sortMap != nullptr;
    }
    if (ok && whereText != nullptr) {
        int32_t len = static_cast<int32_t>(std::strlen(whereText));
        h->whereText.text = static_cast<char*>(palloc(h, static_cast<uint64_t>(len) + 1));
        ok = h->whereText.text != nullptr;
        if (ok) {
            std::memcpy(h->whereText.text, whereText, static_cast<size_t>(len));
            h->whereText.capacity = len + 1;
            h->whereText.length = len;
            int32_t rc = xowpars(h->whereText.text, len, &h->where);
            printCode(rc);
            ok = rc == 0;
            if (ok) h->whereDepth = 1;
        }
    }
    if (!ok) {
        h->failed = 1;
        closeHandle(h, false);
        return nullptr;
    }
    return h;
}

/* Fill the open block common to every open. */
void fillBlock(const cmpdsx_handle* h, XoOpenBlock* b, int32_t mode) {
    std::memset(b, 0, sizeof *b);
    std::memcpy(b->libref, h->req.librefBuf, 8);
    int32_t ml = h->req.memberLen < 0 ? 0 : (h->req.memberLen > 32 ? 32 : h->req.memberLen);
    b->memberLen = static_cast<int16_t>(ml);
    std::memcpy(b->member, h->req.member, static_cast<size_t>(ml));
    std::memcpy(b->memtype, "DATA    ", 8);
    b->mode = mode;
    b->limit = -1;
    b->one = 1;
    std::memcpy(b->pass, h->req.pass, sizeof b->pass);
}

bool blankType(const char* t) { return stripped(t, 8) == 0; }

/* Put the request's label into the block (output and update opens). */
void fillLabel(const cmpdsx_handle* h, XoOpenBlock* b) {
    int32_t ll = h->req.labelLen < 0 ? 0 : (h->req.labelLen > 256 ? 256 : h->req.labelLen);
    b->labelLen = static_cast<int16_t>(ll);
    std::memcpy(b->label, h->req.label, static_cast<size_t>(ll));
    if (!h->req.keepOption) std::memcpy(b->keep, "YES     ", 8);
}

/*
** xoopen with the creation retry and the missing-table rules. On success
** h->table is set and *created tells whether the table was created here;
** otherwise *out receives -1, -2 or -3 and the code is returned.
*/
int32_t hostOpen(cmpdsx_handle* h, XoOpenBlock* b, bool* created, int32_t* out) {
    *created = false;
    XoTable* t = nullptr;
    int32_t rc = xoopen(&t, b);
    uint32_t m = masked(rc);
    if (rc < 0 && (m == kHostMissing2 || (m == kHostMissing && (b->mode & kModeUpdatable) != 0))) {
        XoLibInfo info{};
        std::memcpy(info.libref, h->req.librefBuf, 8);
        if (xhlinf2(&info) == 0 && (info.flags & XO_LIB_NONEW) == 0) {
            if (!blankType(h->req.memtype)) std::memcpy(b->createType, h->req.memtype, 8);
            b->mode = h->req.extraMode | XO_MODE_OUTPUT;
            fillLabel(h, b);
            rc = xoopen(&t, b);
            m = masked(rc);
            *created = rc == 0 && t != nullptr;
        }
    }
    if (rc == 0 && t == nullptr) {
        const char* v = nullptr;
        int64_t vl = 0;
        bool quiet = xoptcgt("NODSNFERR", -1, &v, &vl) == 0 && vl == 9 && std::memcmp(v, "NODSNFERR", 9) == 0;
        *out = quiet ? CMPDSX_OPEN_MISSING : CMPDSX_OPEN_FAILED;
        return quiet ? static_cast<int32_t>(kHostMissing) : -3;
    }
    if (rc < 0) {
        if (m != kHostMissing && m != kHostWrongType && m != kHostRefused) printCode(rc);
        *out = m == kHostMissing ? CMPDSX_OPEN_MISSING
             : (m == kHostWrongType || m == kHostRefused) ? CMPDSX_OPEN_TYPE : CMPDSX_OPEN_FAILED;
        return rc;
    }
    h->table = t;
    h->mode = b->mode;
    return 0;
}

/* ------------------------------------------------------------ Column set-up */

/*
** Match the table's variables with the request's columns (or take them
** all in the all-columns mode), fill the sort map and allocate the record
** buffer. Returns 0, -3, or the number of required columns missing.
*/
int32_t setupInputVars(cmpdsx_handle* h) {
    XoTableInfo info{};
    if (xoinfo(h->table, XO_INFO_TABLE, &info) == 0) h->nobs = info.nobs;
    h->recordLen = 0;
    int32_t nv = 0;
    int32_t rc = xvallvr(h->table, &nv);
    if (rc >= 0) rc = xvsele(h->table);
    if (rc < 0) {
        printCode(rc);
        return -3;
    }
    h->nvars = nv;
    if (nv == 0) return 0;
    const bool all = h->req.allColumns != 0 && h->req.columnCount == 0;
    if (!all && h->req.columnCount > kScanLimit) buildLookup(h);
    if (all) {
        pfree(h, h->slots);
        pfree(h, h->present);
        pfree(h, h->ownColumns);
        pfree(h, h->ownNames);
        h->slots = static_cast<void**>(palloc(h, sizeof(void*) * static_cast<uint64_t>(nv)));
        h->present = static_cast<uint8_t*>(palloc(h, static_cast<uint64_t>(nv)));
        h->ownColumns = static_cast<cmpdsx_column*>(palloc(h, sizeof(cmpdsx_column) * static_cast<uint64_t>(nv)));
        h->ownNames = static_cast<char*>(palloc(h, 33 * static_cast<uint64_t>(nv)));
        if (!h->slots || !h->present || !h->ownColumns || !h->ownNames) {
            xpmlog(kGroup, 331, "%.8s.%.*s", h->req.librefBuf, memberLen(h), memberText(h));
            return -3;
        }
        h->req.columns = h->ownColumns;
        h->req.columnCount = nv;
    }
    for (int32_t k = 1; k <= nv; ++k) {
        XoVarDesc d{};
        rc = xvname(h->table, k, &d);
        if (rc < 0) {
            printCode(rc);
            return -3;
        }
        int32_t col;
        if (all) {
            col = k - 1;
            char* nm = h->ownNames + 33 * (k - 1);
            int32_t nl = d.nameLen > 32 ? 32 : d.nameLen;
            std::memcpy(nm, d.name, static_cast<size_t>(nl));
            nm[nl] = '\0';
            cmpdsx_column& c = h->ownColumns[col];
            c.name = nm;
            c.length = d.type == XO_NUMERIC ? 8 : d.length;
            c.type = d.type;
            c.position = static_cast<int16_t>(k - 1);
            c.format = "";
        } else {
            col = findColumn(h, d.name, d.nameLen);
            if (col < 0) continue;
            const cmpdsx_column& c = h->req.columns[col];
            if (columnWidth(c) != d.length) {
                xpmlog(kGroup, 332, "%s %d %.8s.%.*s", c.name, c.length, h->req.librefBuf, memberLen(h), memberText(h));
                return -3;
            }
            if (c.type != d.type) {
                xpmlog(kGroup, c.type == CMPDSX_NUMERIC ? 333 : 334, "%s %.8s.%.*s", c.name, h->req.librefBuf,
                       memberLen(h), memberText(h));
                return -3;
            }
        }
        for (int32_t s = 0; s < h->sortMapCount; ++s)
            if (h->req.sortColumns[s] == col) h->sortMap[s] = k;
        h->present[col] = 1;
    }
    if (all) return buildSlotBuffer(h);
    /* Columns the table lacks keep a slot of their own after the host record. */
    int64_t extra = 0;
    for (int32_t i = 0; i < h->req.columnCount; ++i)
        if (!h->present[i] && h->slots[i] == nullptr) extra += (columnWidth(h->req.columns[i]) + 7) / 8 * 8;
    int64_t hostLen = (info.recordLength + 7) / 8 * 8;
    h->recordBuf = static_cast<uint8_t*>(palloc(h, static_cast<uint64_t>(hostLen + extra)));
    if (h->recordBuf == nullptr) {
        xpmlog(kGroup, 331, "%.8s.%.*s", h->req.librefBuf, memberLen(h), memberText(h));
        return -3;
    }
    h->recordLen = info.recordLength;
    int64_t off = hostLen;
    int32_t missing = 0;
    for (int32_t i = 0; i < h->req.columnCount; ++i) {
        if (h->present[i]) continue;
        if (h->slots[i] == nullptr) {
            h->slots[i] = h->recordBuf + off;
            off += (columnWidth(h->req.columns[i]) + 7) / 8 * 8;
            resetSlot(h->req.columns[i], h->slots[i]);
        }
        if ((h->req.columns[i].flags & CMPDSX_OPTIONAL) != 0 && readable(h)) continue;
        xpmlog(kGroup, 335, "%s %.8s.%.*s", h->req.columns[i].name, h->req.librefBuf, memberLen(h), memberText(h));
        ++missing;
    }
    return missing;
}

/* Allocate the key buffer (key column width + 1) and copy the request's key into it. */
int32_t fillKey(cmpdsx_handle* h, const cmpdsx_request* req) {
    if (req->keyColumn < 0 || req->keyColumn >= h->req.columnCount) return 0;
    int32_t width = columnWidth(h->req.columns[req->keyColumn]);
    h->key.text = static_cast<char*>(palloc(h, static_cast<uint64_t>(width) + 1));
    if (h->key.text == nullptr) return -3;
    h->key.capacity = width + 1;
    int32_t n = req->key.length < width ? req->key.length : width;
    if (n > 0 && req->key.text != nullptr) std::memcpy(h->key.text, req->key.text, static_cast<size_t>(n));
    h->key.length = n > 0 ? n : 0;
    h->key.text[h->key.length] = '\0';
    return 0;
}

/* ------------------------------------------------------------ Binding */

/*
** Delete the records whose key column equals the key (length without
** trailing blanks equal, bytes equal without regard to case).
*/
int32_t deleteKeyRecords(cmpdsx_handle* h, int32_t varnum, int64_t offset, int32_t width, const char* key,
                         int32_t keyLen) {
    XoIndex* ix = keyIndex(h);
    if (ix != nullptr && h->key.text == key && positionKey(h, ix) != 0) ix = nullptr;
    xopnt(h->table, nullptr);
    for (;;) {
        XoRow row{};
        row.table = h->table;
        row.op = XO_OP_NEXT;
        row.flags = XO_ROW_COUNT;
        int32_t rc = h->table->read(&row);
        if (rc != 0) break;
        const char* v = reinterpret_cast<const char*>(row.buffer + offset);
        if (!sameNoCase(v, stripped(v, width), key, keyLen)) continue;
        rc = xodel(h->table);
        if (rc < 0) {
            printCode(rc);
            return rc;
        }
        ++h->nDeleted;
        --h->nobs;
    }
    if (h->curIndex != nullptr) clearPositioning(h);
    xopnt(h->table, nullptr);
    (void)varnum;
    return 0;
}

/* Input binding of every table variable that has a column. */
int32_t selectInputVars(cmpdsx_handle* h) {
    int32_t rc = xvgeti(h->table, h->nvars, &h->inList);
    if (rc < 0) {
        printCode(rc);
        return -3;
    }
    const bool all = h->ownColumns != nullptr;
    if (!all && h->req.columnCount > kScanLimit) buildLookup(h);
    int32_t keyVar = 0;
    int64_t keyOffset = 0;
    for (int32_t k = 1; k <= h->nvars; ++k) {
        XoVarDesc d{};
        if (xvname(h->table, k, &d) < 0) return -3;
        int32_t col = all ? k - 1 : findColumn(h, d.name, d.nameLen);
        if (col < 0) continue;
        const cmpdsx_column& c = h->req.columns[col];
        if (h->slots[col] == nullptr) {
            h->slots[col] = h->recordBuf + d.offset;
            resetSlot(c, h->slots[col]);
        }
        rc = xvgetd(h->inList, k, 0, h->slots[col], all ? columnWidth(c) : d.length, 0, 0, 0);
        if (rc < 0) {
            printCode(rc);
            return -3;
        }
        if (col == h->req.keyColumn) {
            keyVar = k;
            keyOffset = d.offset;
        }
    }
    rc = xvgete(h->inList);
    if (rc < 0) {
        printCode(rc);
        return -3;
    }
    h->reader = h->table;
    if (updatable(h) && keyVar > 0 && h->key.text != nullptr) {
        rc = deleteKeyRecords(h, keyVar, keyOffset, columnWidth(h->req.columns[h->req.keyColumn]), h->key.text,
                              h->key.length);
        if (rc != 0) return rc;
    }
    return 0;
}

/*
** Sort the table into "_<member>_" of WORK and read from there; the
** table reopened in the handle's mode. A failed open returns its code, a
** failed sort is printed and leaves the handle as it was.
*/
int32_t sortInput(cmpdsx_handle* h) {
    OptionOff notes("NOTES");
    XoOpenBlock b{};
    std::memset(&b, 0, sizeof b);
    std::memcpy(b.libref, "WORK    ", 8);
    char name[40];
    int n = std::snprintf(name, sizeof name, "_%.*s_", memberLen(h) > 30 ? 30 : memberLen(h), memberText(h));
    b.memberLen = static_cast<int16_t>(n);
    std::memcpy(b.member, name, static_cast<size_t>(n));
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = XO_MODE_OUTPUT;
    b.limit = -1;
    b.one = 1;
    std::memcpy(b.pass, h->req.pass, sizeof b.pass);
    XoTable* out = nullptr;
    int32_t rc = xoopen(&out, &b);
    if (rc != 0 || out == nullptr) {
        printCode(rc);
        return rc != 0 ? rc : -3;
    }
    XoSortRequest sr{};
    sr.input = h->table;
    sr.output = out;
    sr.count = h->sortMapCount;
    sr.vars = h->sortMap;
    sr.stable = 1;
    rc = zsortxo(&sr);
    if (rc != 0) {
        printCode(rc);
        xoclose(out, 1);
        return 0;
    }
    int32_t mode = h->mode == XO_MODE_OUTPUT ? static_cast<int32_t>(kModeUpdatable) : h->mode;
    rc = xoreopn(out, mode);
    if (rc != 0) {
        printCode(rc);
        xoclose(out, 1);
        return rc;
    }
    xoclose(h->table, 0);
    h->table = out;
    h->reader = out;
    h->nobs = sr.written;
    h->whereDepth = 0;
    h->inList = nullptr;
    return selectInputVars(h);
}

/* ------------------------------------------------------------ Opening */

/* Key positioning of a read-only open (step 8); 0 or a failure. */
int32_t positionAtOpen(cmpdsx_handle* h) {
    XoIndex* first = nullptr;
    if (xikobtn(h->table, &first) != 0 || first == nullptr) return 0;
    if (!indexOnKey(h, first)) return h->selected ? pushKeyWhere(h) : 0;
    int32_t rc = positionKey(h, first);
    if (rc != 0) return rc;
    if (h->selected && cmpdsx_hasLogicalNobs(h, 1) == 0) {
        rc = clearPositioning(h);
        if (rc != 0) return rc;
        rc = pushKeyWhere(h);
        if (rc == 0) rc = cmpdsx_rewind(h);
    }
    return rc;
}

/* Shared steps after the host open: type check, columns, key, binding. */
int32_t finishOpen(cmpdsx_handle* h, const cmpdsx_request* req, bool created, int32_t* out) {
    if (!created) {
        if (!blankType(req->memtype)) {
            XoTableInfo info{};
            xoinfo(h->table, XO_INFO_TABLE, &info);
            if (!sameNoCase(info.memtype, 8, req->memtype, 8)) {
                if (updatable(h))
                    xpmlog(kGroup, 330, "%.8s.%.*s %.8s", h->req.librefBuf, memberLen(h), memberText(h), req->memtype);
                *out = CMPDSX_OPEN_TYPE;
                return -2;
            }
        }
        if (setupInputVars(h) != 0) return -3;
    }
    if (h->req.columnCount > 0 && fillKey(h, req) != 0) return -3;
    if (!h->req.noSelect && cmpdsx_selectVariables(h, 1) != 0) return -3;
    return 0;
}

/* The handle of a finished open, or null (the handle failed and closed) when !ok. */
cmpdsx_handle* settle(cmpdsx_handle* h, bool ok) {
    if (!ok) {
        h->failed = 1;
        closeHandle(h, false);
        return nullptr;
    }
    h->curObs = 1;
    return h;
}

/* The generic opener of update and append opens. */
cmpdsx_handle* openUpdateImpl(const cmpdsx_request* req, int32_t* out) {
    int32_t dummy = 0;
    if (out == nullptr) out = &dummy;
    *out = CMPDSX_OPEN_FAILED;
    cmpdsx_handle* h = createHandle(req, nullptr);
    if (h == nullptr) return nullptr;
    int32_t mode = CMPDSX_MODE_UPDATE;
    if (req->indexed) mode |= CMPDSX_MODE_INDEXED;
    mode |= req->extraMode;
    XoOpenBlock b;
    fillBlock(h, &b, mode);
    fillLabel(h, &b);
    b.bufferSize = 16777216;
    bool created = false;
    h = settle(h, hostOpen(h, &b, &created, out) == 0 && finishOpen(h, req, created, out) == 0);
    if (h != nullptr) *out = CMPDSX_OPEN_OK;
    return h;
}

}  // namespace

/* ============================================================ Opening */

extern "C" {

void cmpdsx_initRequest(cmpdsx_request* req) {
    if (req == nullptr) return;
    std::memset(req, 0, sizeof *req);
    std::memset(req->librefBuf, ' ', 8);
    req->libref = req->librefBuf;
    req->librefLen = 8;
    std::memset(req->memtype, ' ', 8);
    req->keyColumn = -1;
}

/*
** Open an existing table for reading. With a key column and a key (and
** no where text) reading is restricted to the key: through the key
** column's index when it finds records, else through the key where clause.
*/
cmpdsx_handle* cmpdsx_openReadOnly(const cmpdsx_request* req, int32_t* out, const char* where) {
    int32_t dummy = 0;
    if (out == nullptr) out = &dummy;
    *out = CMPDSX_OPEN_FAILED;
    cmpdsx_handle* h = createHandle(req, where);
    if (h == nullptr) return nullptr;
    XoOpenBlock b;
    fillBlock(h, &b, req->extraMode | CMPDSX_MODE_READ);
    b.limit = req->recordLimit > 0 ? req->recordLimit : -1;
    if (h->where != nullptr) {
        b.where = h->where;
        b.bufferSize = 0;
    }
    bool created = false;
    bool ok = hostOpen(h, &b, &created, out) == 0 && finishOpen(h, req, created, out) == 0;
    if (ok && where == nullptr && h->req.keyColumn >= 0 && h->key.length > 0 && h->table != nullptr)
        ok = positionAtOpen(h) == 0;
    h = settle(h, ok);
    if (h != nullptr) *out = CMPDSX_OPEN_OK;
    return h;
}

/* Open for update (created when missing); the records of the request's key are removed. */
cmpdsx_handle* cmpdsx_openUpdate(const cmpdsx_request* req, int32_t* out) { return openUpdateImpl(req, out); }

cmpdsx_handle* cmpdsx_openAppend(const cmpdsx_request* req, int32_t* out) { return openUpdateImpl(req, out); }

/* Create (replace) the table with the request's columns. */
cmpdsx_handle* cmpdsx_openOutput(const cmpdsx_request* req) {
    if (req == nullptr) return nullptr;
    cmpdsx_request r = *req;
    r.allColumns = 0;
    cmpdsx_handle* h = createHandle(&r, nullptr);
    if (h == nullptr) return nullptr;
    XoOpenBlock b;
    fillBlock(h, &b, req->extraMode | CMPDSX_MODE_OUTPUT);
    fillLabel(h, &b);
    if (!blankType(req->memtype)) std::memcpy(b.createType, req->memtype, 8);
    bool created = false;
    int32_t out = 0;
    bool ok = hostOpen(h, &b, &created, &out) == 0;
    if (ok && h->req.columnCount > 0) ok = fillKey(h, req) == 0;
    if (ok && !h->req.noSelect) ok = cmpdsx_selectVariables(h, 1) == 0;
    return settle(h, ok);
}

int32_t cmpdsx_setDSName(cmpdsx_request* req, const char* name, int32_t len) {
    if (req == nullptr || name == nullptr) return 1;
    if (req->libref == nullptr) {
        req->libref = req->librefBuf;
        req->librefLen = 8;
    }
    QovsNameParts parts{};
    if (znamdiv(name, len, &parts) != 0 || parts.levels > 2) return 1;
    const char* lib = "WORK";
    int32_t libLen = 4;
    int32_t m = 0;
    if (parts.levels == 2) {
        lib = parts.part[0];
        libLen = parts.len[0];
        m = 1;
    }
    if (libLen > 8) {
        xpmlog(kGroup, 620, "%.*s", libLen, lib);
        return 1;
    }
    if (parts.len[m] > 32) {
        xpmlog(kGroup, 621, "%.*s", parts.len[m], parts.part[m]);
        return 1;
    }
    std::memset(req->libref, ' ', 8);
    std::memcpy(req->libref, lib, static_cast<size_t>(libLen));
    req->librefLen = 8;
    req->memberLen = static_cast<int16_t>(parts.len[m]);
    std::memset(req->member, ' ', sizeof req->member);
    std::memcpy(req->member, parts.part[m], static_cast<size_t>(parts.len[m]));
    return 0;
}

int32_t cmpdsx_exists(const char* name, int32_t len) {
    cmpdsx_request req;
    cmpdsx_initRequest(&req);
    if (cmpdsx_setDSName(&req, name, len) != 0) return 0;
    int32_t out = 0;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&req, &out, nullptr);
    if (h == nullptr) return 0;
    cmpdsx_close(h);
    return 1;
}

int32_t cmpdsx_checktype(const char* libref, const cmpdsx_varstring* member, const char* memtype) {
    if (member == nullptr || member->text == nullptr || memtype == nullptr) return 0;
    if (member->length < 1 || member->length > 32) return 0;
    OptionOff notes("NOTES");
    XoOpenBlock b{};
    std::memset(&b, 0, sizeof b);
    std::memset(b.libref, ' ', 8);
    const char* lib = libref != nullptr ? libref : "WORK";
    for (int32_t i = 0; i < 8 && lib[i] != '\0'; ++i) b.libref[i] = lib[i];
    if (stripped(b.libref, 8) == 0) std::memcpy(b.libref, "WORK    ", 8);
    b.memberLen = static_cast<int16_t>(member->length);
    std::memcpy(b.member, member->text, static_cast<size_t>(member->length));
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = CMPDSX_MODE_READ;
    b.limit = -1;
    b.one = 1;
    XoTable* t = nullptr;
    if (xoopen(&t, &b) != 0 || t == nullptr) return 0;
    XoTableInfo info{};
    int32_t same = xoinfo(t, XO_INFO_TABLE, &info) == 0 && sameNoCase(info.memtype, 8, memtype, 8) ? 1 : 0;
    xoclose(t, 0);
    return same;
}

/* ============================================================ Records */

int32_t cmpdsx_readRecord(cmpdsx_handle* h) {
    if (h == nullptr || !(readable(h) || updatable(h)) || !h->selected) return 1;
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
    if (h->req.indexed && h->req.keyColumn >= 0 && h->slots[h->req.keyColumn] != nullptr) {
        char* k = static_cast<char*>(h->slots[h->req.keyColumn]);
        upcase(k, stripped(k, columnWidth(h->req.columns[h->req.keyColumn])));
    }
    xyvput(h->outList, nullptr);
    XoRow row{};
    row.table = h->table;
    int32_t rc = h->table->write(&row);
    if (rc != 0) {
        int32_t fin = xofprc(&row, rc, 4);
        return fin != 0 ? fin : rc;
    }
    ++h->curObs;
    ++h->nobs;
    return 0;
}

int32_t cmpdsx_updateRecord(cmpdsx_handle* h) {
    if (h == nullptr || !updatable(h) || !h->selected || h->table == nullptr || h->outList == nullptr) return 1;
    if (h->ownColumns == nullptr && h->table->record != nullptr && h->table->recordLength == h->recordLen)
        std::memcpy(h->table->record, h->recordBuf, static_cast<size_t>(h->recordLen));
    xyvput(h->outList, nullptr);   /* slots the caller placed outside the buffer */
    int32_t rc = xoupd(h->table);
    printCode(rc);
    return rc;
}

int32_t cmpdsx_deleteRecord(cmpdsx_handle* h) {
    if (h == nullptr || !updatable(h) || !h->selected || h->table == nullptr) return 1;
    int32_t rc = xodel(h->table);
    if (rc < 0) {
        printCode(rc);
        return rc;
    }
    ++h->nDeleted;
    --h->nobs;
    --h->curObs;
    return 0;
}

int32_t cmpdsx_deleteRecords(cmpdsx_handle* h, const cmpdsx_varstring* key, int32_t column) {
    if (h == nullptr || h->table == nullptr) return 1;
    if (!updatable(h)) return 0;
    if (column < 0 || column >= h->req.columnCount || h->slots[column] == nullptr || key == nullptr) return 1;
    int32_t rc = cmpdsx_rewind(h);
    if (rc != 0) return rc;
    const int32_t width = columnWidth(h->req.columns[column]);
    while (cmpdsx_readRecord(h) == 0) {
        const char* v = static_cast<const char*>(h->slots[column]);
        if (sameNoCase(v, stripped(v, width), key->text, key->length)) {
            rc = cmpdsx_deleteRecord(h);
            if (rc != 0) return rc;
        }
    }
    return cmpdsx_rewind(h);
}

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

void cmpdsx_resetRecord(cmpdsx_handle* h, int32_t withKey) {
    if (h == nullptr || h->slots == nullptr) return;
    for (int32_t i = 0; i < h->req.columnCount; ++i) resetSlot(h->req.columns[i], h->slots[i]);
    if (withKey && h->req.keyColumn >= 0 && h->slots[h->req.keyColumn] != nullptr && h->key.text != nullptr) {
        int32_t w = columnWidth(h->req.columns[h->req.keyColumn]);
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
    if (readable(h) && h->whereDepth == 0 && h->req.keyColumn >= 0 && h->key.length > 0 && h->curIndex != nullptr) {
        if (positionKey(h, h->curIndex) != 0) {
            h->failed = 1;
            return -3;
        }
    }
    return 0;
}

int32_t cmpdsx_pointCurrent(cmpdsx_handle* h) {
    if (h == nullptr || h->reader == nullptr) return 1;
    XoRow row{};
    row.table = h->reader;
    row.op = XO_OP_CURRENT;
    int32_t rc = xopnt(h->reader, &row);
    printCode(rc);
    return rc;
}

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
        int32_t rc = xvputi(h->table, h->req.columnCount, 32, &h->outList);
        for (int32_t i = 0; rc == 0 && i < h->req.columnCount; ++i) {
            const cmpdsx_column& c = h->req.columns[i];
            if (updatable(h) && !h->present[i]) continue;
            XoVarDesc d;
            xvnamei(&d);
            d.name = c.name;
            d.nameLen = static_cast<int32_t>(std::strlen(c.name));
            d.length = columnWidth(c);
            d.type = c.type;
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
    h->selected = 1;
    if (readable(h) && h->sortMapCount > 0) return sortInput(h);
    return 0;
}

int32_t cmpdsx_setAddr(cmpdsx_handle* h, int32_t column, void* address) {
    if (h == nullptr || !h->req.noSelect || h->selected || column < 0 || column >= h->req.columnCount) return 1;
    h->slots[column] = address;
    return 0;
}

void* cmpdsx_getAddr(const cmpdsx_handle* h, int32_t column) {
    if (h == nullptr || h->slots == nullptr || column < 0 || column >= h->req.columnCount) return nullptr;
    return h->slots[column];
}

int64_t cmpdsx_getOffset(const cmpdsx_handle* h, int32_t column) {
    const void* a = cmpdsx_getAddr(h, column);
    return a == nullptr ? -1 : static_cast<const uint8_t*>(a) - h->recordBuf;
}

void cmpdsx_getVarstringAddr(const cmpdsx_handle* h, int32_t column, cmpdsx_varstring* out) {
    if (out == nullptr) return;
    *out = cmpdsx_varstring{};
    char* a = static_cast<char*>(cmpdsx_getAddr(h, column));
    if (a == nullptr) return;
    out->capacity = columnWidth(h->req.columns[column]);
    out->length = stripped(a, out->capacity);
    out->text = a;
}

cmpdsx_column* cmpdsx_getRecInfo(const cmpdsx_handle* h) { return h != nullptr ? h->req.columns : nullptr; }
int32_t cmpdsx_getRecInfoL(const cmpdsx_handle* h) { return h != nullptr ? h->req.columnCount : 0; }
uint8_t* cmpdsx_getRowBuffer(const cmpdsx_handle* h) { return h != nullptr ? h->recordBuf : nullptr; }
int64_t cmpdsx_getRowLength(const cmpdsx_handle* h) { return h != nullptr ? h->recordLen : 0; }
const char* cmpdsx_getLibname(const cmpdsx_handle* h) { return h != nullptr ? h->req.librefBuf : nullptr; }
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
    if (h->whereDepth == 0 && h->curIndex != nullptr) {
        clearPositioning(h);
        if (h->req.keyColumn >= 0 && h->key.length > 0) pushKeyWhere(h);
    }
    if (text != nullptr) pushClause(h, text, len);
    if (rewind) cmpdsx_rewind(h);
    return 0;
}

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

int32_t cmpdsx_resetKeyForWhere(cmpdsx_handle* h, const cmpdsx_varstring* key) {
    if (h == nullptr || h->table == nullptr || key == nullptr || h->key.text == nullptr) return 1;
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
    if (indexMaint(h) || outputMode(h)) return 0;
    int32_t rc = xoreopn(h->table, CMPDSX_MODE_INDEXED);
    if (rc != 0) {
        printCode(rc);
        if (masked(rc) == kHostDropped) {
            h->table = nullptr;
            h->reader = nullptr;
        }
        return rc;
    }
    *reopened = true;
    return 0;
}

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
    if (xikobtn(h->table, &ix) == 0) {
        for (; ix != nullptr; ix = ix->next) {
            bool same = ix->count == count;
            for (int32_t i = 0; same && i < count; ++i) same = ix->vars[i].varnum == vars[i];
            if (same) return ix;
        }
    }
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
        uint64_t seed = static_cast<uint64_t>(ztime() * 1000.0) % 2147483646u + 1;
        int32_t base = len + 8 > 32 ? 24 : len;
        len = base + 8;
        do {
            /* eight digits, leading zeros kept: a formatted number could bring a point or an exponent */
            const double u = zranuni(&seed);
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
    restoreMode(h, reopened);
    if (rc != 0) {
        printCode(rc);
        xpmlog(kGroup, 635, "%.*s", memberLen(h), memberText(h));
        return nullptr;
    }
    if (reopened || made == nullptr) made = findIndexNamed(h, name, len);
    return made;
}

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

int32_t cmpdsx_dropIndex(cmpdsx_handle* h, XoIndex* index) {
    if (h == nullptr || h->table == nullptr) return -3;
    bool reopened = false;
    int32_t rc = reopenForIndex(h, &reopened);
    if (rc != 0) return rc;
    h->curIndex = nullptr;
    if (index != nullptr) {
        rc = xikdrop(h->table, index);
    } else {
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
    h->savedIdxCount = n;
    return 0;
}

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

namespace {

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
            if (!maint && updatable(h) && !readable(h) && h->req.indexed) {
                int32_t rc = xoreopn(h->table, CMPDSX_MODE_INDEXED);
                printCode(rc);
                if (masked(rc) == kHostDropped) h->table = nullptr;
                maint = rc == 0;
            }
            if (maint && h->table != nullptr) {
                bool inMode = indexMaint(h);
                if (h->sortMapCount > 0 && h->nDeleted > 0) {
                    XoTableInfo info{};
                    if (xoinfo(h->table, XO_INFO_TABLE, &info) == 0 &&
                        static_cast<double>(info.ndeleted) > 0.25 * static_cast<double>(info.nobs) &&
                        xoreopn(h->table, 1) == 0) {
                        sortInPlace(h);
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
    for (int32_t i = 0; i < h->clauseCount; ++i) xowfree(h->clauses[i]);
    if (h->where != nullptr) xowfree(h->where);
    dropLookup(h);
    QOVPool* pool = h->pool;
    if (h->ownPool) {
        pool->destroy(pool);
        return closed;
    }
    void* blocks[] = {h->savedIdx, h->ownColumns, h->ownNames, h->key.text, h->slots, h->recordBuf,
                      h->present, h->sortMap, h->whereText.text, h->clauses};
    for (void* b : blocks) pfree(h, b);
    pool->free(pool, h);
    return closed;
}

}  // namespace

extern "C" {

int32_t cmpdsx_close(cmpdsx_handle* h) { return closeHandle(h, false); }

int32_t cmpdsx_delete(cmpdsx_handle* h) { return closeHandle(h, true); }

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
