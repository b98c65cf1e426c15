/*
** Opening for record-level table access (cmpdsx.cpp): the handle made
** from a request, the host open block and label, the columns matched to
** the table and bound to the record buffer, the key records of an update
** deleted, the sorted read, and the open entries (read-only, output,
** update, append) with the name and type checks. Callers: the kind tables
** of the environment, the method and model stores.
*/
#include "cmpdsx_internal.h"

using namespace cmpdsxi;

namespace cmpdsxi {

/* ------------------------------------------------------------ Handle */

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
        *out = m == kHostMissing                            ? CMPDSX_OPEN_MISSING
               : (m == kHostWrongType || m == kHostRefused) ? CMPDSX_OPEN_TYPE
                                                            : CMPDSX_OPEN_FAILED;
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

}  // namespace cmpdsxi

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

}  // extern "C"
