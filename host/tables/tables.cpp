/*
** Host table routines: open, reopen and close of members, table
** information, and record reading, writing, rewriting and deletion (xo*,
** xy*), with the open table's state, output spill and commit. The columns
** and their read and write bindings are in tables_columns.cpp. Called by
** the procedure libraries' record-level access and output-table writers.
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

constexpr uint32_t kTableTag = 0x62746f78u; /* 'xotb' */

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return s;
}
std::string upperText(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

bool fileExists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

}  // namespace

/* Reset a record to missing values and blanks. */
void resetRecord(const Layout& lay, uint8_t* rec) {
    double m = missingValue();
    for (const Column& c : lay.cols) {
        if (c.type == XO_NUMERIC) std::memcpy(rec + c.offset, &m, 8);
        else std::memset(rec + c.offset, ' ', (size_t)c.length);
    }
}

namespace {

/* Drop the streamed temporary member of an output open (nothing was renamed). */
void spillDiscard(XoTableState* s) {
    if (s->spillFd < 0) return;
    ::close(s->spillFd);
    ::unlink(s->spillPath.c_str());
    s->spillFd = -1;
    s->spillPath.clear();
    s->spilled = 0;
}

/*
** Stream the slot buffer of an output open into its temporary member, made
** on the first call with a header the commit rewrites. The buffer is emptied
** and keeps its capacity, so an output table's memory does not grow with it.
*/
XoStatus spillSlots(XoTableState* s) {
    if (s->spillFd < 0) {
        std::vector<uint8_t> header;
        memberHeader(s->layout, 0, 0, &header);
        s->spillPath = tempNameFor(s->path);
        s->spillFd = ::open(s->spillPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (s->spillFd < 0) {
            s->spillPath.clear();
            return XO_S_IO;
        }
        s->spillHeader = header.size();
        if (!writeAll(s->spillFd, header.data(), header.size())) return XO_S_IO;
    }
    if (!writeAll(s->spillFd, s->slots.data(), s->slots.size())) return XO_S_IO;
    /* Start writing these bytes out now, so that the commit's sync waits for less;
    ** a hint only: the sync reports any failure. */
    const off_t at = (off_t)(s->spillHeader + (size_t)s->spilled * (size_t)s->slotLength());
    (void)::sync_file_range(s->spillFd, at, (off_t)s->slots.size(), SYNC_FILE_RANGE_WRITE);
    s->spilled += (int64_t)(s->slots.size() / (size_t)s->slotLength());
    s->slots.clear();
    return XO_OK;
}

/* Output slot buffers go to the temporary member once they hold this many bytes. */
constexpr size_t kSpillBytes = size_t{4} << 20;

/* A failed block write is kept: every later commit fails with its status. */
void keepBlockFailure(XoTableState* s, XoStatus rc) {
    if (rc == XO_OK) return;
    s->spillFailed = true;
    s->blockStatus = rc;
}

/* The status a commit after a kept failure gives. */
XoStatus keptFailure(const XoTableState* s) { return s->blockStatus != XO_OK ? s->blockStatus : XO_S_IO; }

/*
** Stream the slot buffer of an output open: a block table's rows into its
** block writer (made on the first call), another table's slots into its
** temporary member. A failure is kept: the member is never replaced.
*/
XoStatus streamSlots(XoTableState* s) {
    XoStatus rc = XO_OK;
    if (!s->blockTable) {
        rc = spillSlots(s) == XO_OK ? XO_OK : XO_S_IO;
    } else {
        if (s->blockWriter == nullptr) rc = blockWriterOpen(s->path, s->layout, s->blocks, &s->blockWriter);
        if (rc == XO_OK)
            rc = blockWriterPut(s->blockWriter, s->slots.data(), (int64_t)(s->slots.size() / (size_t)s->slotLength()));
        s->slots.clear();
    }
    keepBlockFailure(s, rc);
    return rc;
}

void freeState(XoTableState* s) {
    if (!s) return;
    spillDiscard(s);
    blockWriterFree(s->blockWriter);
    memberUnmap(&s->mapped);
    indexesFree(s);
    wheresFree(s);
    if (s->dbi.pool) s->dbi.pool->destroy(s->dbi.pool);
    delete s;
}

void releaseWriter(const std::string& path) {
    Session* ses = session();
    if (!ses) return;
    std::lock_guard<std::mutex> g(ses->lock);
    for (size_t k = 0; k < ses->writers.size(); k++) {
        if (ses->writers[k] == path) {
            ses->writers.erase(ses->writers.begin() + (long)k);
            return;
        }
    }
}

/* The database-interface records: zeroed option arrays of the base engine. */
XoStatus setupDbi(XoTableState* s) {
    Session* ses = session();
    QOVPoolParams pp{};
    s->dbi.pool = ses->kernel->qovPoolCreate(ses->kernel, &pp, L"host table", nullptr);
    if (!s->dbi.pool) return XO_S_NOMEM;
    s->dsPortable.assign(XO_DATASET_OPTIONS, XoOption{});
    s->libPortable.assign(XO_LIBNAME_OPTIONS, XoOption{});
    s->dsOptions = XoOptionSet{nullptr, s->dsPortable.data(), 0, XO_DATASET_OPTIONS};
    s->libOptions = XoOptionSet{nullptr, s->libPortable.data(), 0, XO_LIBNAME_OPTIONS};
    s->dsOpen.options = &s->dsOptions;
    s->libRec.options = &s->libOptions;
    s->dbi.dsOpen = &s->dsOpen;
    s->dbi.lib = &s->libRec;
    return XO_OK;
}

/*
** Open the member the block names into a fresh state. On success *out
** holds it and t's visible fields are set; nothing of t changes otherwise.
*/
XoStatus openState(XoTable* t, const XoOpenBlock* b, XoTableState** out) {
    *out = nullptr;
    Session* ses = session();
    if (!ses) return XO_S_NOSESSION;
    Library lib;
    XoStatus rc = libraryFind(b->libref, &lib);
    if (rc != XO_OK) return rc;
    if (b->memberLen == 0) return XO_S_EMPTYNAME;
    if (b->memberLen < 0 || b->memberLen > XO_MEMBER_MAX || !validName(b->member, (size_t)b->memberLen, XO_MEMBER_MAX))
        return XO_S_BADNAME;
    std::string type = upperText(fieldText(b->memtype, 8));
    if (type == "VIEW" || type == "DATAVIEW") return XO_S_WRONGTYPE;
    if (!type.empty() && type != "DATA" && type != "DATASET") return XO_S_BADTYPE;
    int32_t mode = b->mode;
    bool output = (mode & XO_MODE_OUTPUT) != 0;
    bool update = !output && (mode & XO_MODE_UPDATE) != 0;
    if (!output && !update && !(mode & XO_MODE_READ)) return XO_S_BADARG;
    if (b->labelLen < 0 || b->labelLen > 256) return XO_S_BADARG;

    XoTableState* s = new (std::nothrow) XoTableState();
    if (!s) return XO_S_NOMEM;
    s->libref = lib.libref;
    s->engine = lib.engine;
    s->options = lib.options;
    s->member.assign(b->member, (size_t)b->memberLen);
    std::string file = lower(s->member);
    std::string dir = lib.dirs[0];
    s->blockTable = blockEngine(lib.engine);
    const char* suffix = s->blockTable ? ".yxuhdat" : ".yxu7bdat";
    if (s->blockTable) {
        rc = blockOptions(lib.options, &s->blocks);
        if (rc != XO_OK) {
            delete s;
            return rc;
        }
    }
    for (const std::string& d : lib.dirs) {
        if (fileExists(d + "/" + file + suffix)) {
            dir = d;
            break;
        }
    }
    s->path = dir + "/" + file + suffix;
    s->indexPath = dir + "/" + file + ".yxu7bndx";
    s->writable = output || update;
    s->output = output;
    s->limit = (b->limit > 0) ? b->limit : -1;
    if (s->writable && (lib.flags & XO_LIB_READONLY)) {
        delete s;
        return XO_S_MODE;
    }
    if (s->writable) {
        std::lock_guard<std::mutex> g(ses->lock);
        for (const std::string& w : ses->writers) {
            if (w == s->path) {
                delete s;
                return XO_S_MODE;
            }
        }
        ses->writers.push_back(s->path);
    }
    auto fail = [&](XoStatus st) {
        if (s->writable) releaseWriter(s->path);
        freeState(s);
        return st;
    };
    std::vector<IndexDefn> defs;
    if (output) {
        bool exists = fileExists(s->path);
        if (!exists && (lib.flags & XO_LIB_NONEW)) return fail(XO_S_MODE);
        if (exists && (mode & XO_MODE_NEW) != 0) return fail(XO_S_TAKEN);
        s->created = !exists;
        std::string ct = upperText(fieldText(b->createType, 8));
        s->layout.memtype = ct.empty() ? "DATA" : ct;
        if (!validName(s->layout.memtype.data(), s->layout.memtype.size(), 8)) return fail(XO_S_BADTYPE);
        s->layout.label.assign(b->label, (size_t)b->labelLen);
        s->dirty = true;
        s->indexesDirty = true;
    } else if (s->blockTable) {
        rc = blockMemberRead(s->path, &s->mapped.layout, &s->blockSlots, &s->mapped.slots);
        if (rc != XO_OK) return fail(rc);
        s->mapped.data = s->blockSlots.data();
        s->layout = s->mapped.layout;
        s->nslots = s->mapped.slots;
        s->ndeleted = 0;
        s->columnsFixed = true;
        rc = indexFileRead(s->indexPath, s->layout, &defs);
        if (rc != XO_OK) return fail(rc);
        if (update) {
            s->slots.swap(s->blockSlots);
            s->mapped.data = nullptr;
        }
    } else {
        rc = memberMap(s->path, &s->mapped);
        if (rc != XO_OK) return fail(rc);
        s->layout = s->mapped.layout;
        s->nslots = s->mapped.slots;
        s->ndeleted = s->mapped.deleted;
        s->columnsFixed = true;
        rc = indexFileRead(s->indexPath, s->layout, &defs);
        if (rc != XO_OK) return fail(rc);
        if (update) {
            size_t bytes = (size_t)(s->nslots * s->slotLength());
            s->slots.assign(s->mapped.data, s->mapped.data + bytes);
            memberUnmap(&s->mapped);
        }
    }
    s->record.assign((size_t)s->layout.recordLength, 0);
    resetRecord(s->layout, s->record.data());
    rc = setupDbi(s);
    if (rc != XO_OK) return fail(rc);
    XoTableState* prev = t->state;
    t->state = s; /* indexesLoad looks at t */
    rc = indexesLoad(t, defs);
    if (rc == XO_OK && b->where && !s->writable) {
        std::vector<WhereColumn> cols;
        whereColumns(s->layout, &cols);
        std::string msg;
        rc = whereBind((const WhereAst*)b->where, cols.data(), cols.size(), &s->baseWhere, &msg);
        if (rc != XO_OK) journalLine(QOV_LVL_ERROR, "WHERE clause of " + s->libref + "." + s->member + ": " + msg);
    }
    t->state = prev;
    if (rc != XO_OK) return fail(rc);
    *out = s;
    return XO_OK;
}

void publish(XoTable* t, XoTableState* s, int32_t mode) {
    t->state = s;
    t->mode = mode;
    t->record = s->record.data();
    t->recordLength = s->layout.recordLength;
    t->dbi = &s->dbi;
    std::string name = s->libref + "." + upperText(s->member);
    std::memset(t->name, 0, sizeof t->name);
    std::memcpy(t->name, name.data(), name.size() < sizeof t->name - 1 ? name.size() : sizeof t->name - 1);
}

bool readable(const XoTableState* s) { return !s->output; }

/* Next record in the order in force into the host record; XO_S_EOF at the end. */
/* True when reading goes in table order with no index, clause or limit in force. */
inline bool plainOrder(const XoTableState* s) {
    return !s->curIndex && !s->baseWhere && s->wheres.empty() && s->limit <= 0;
}

/*
** The next live slot in table order into the host record (plainOrder holds):
** the per-row checks of readNext made once. XO_S_EOF after the last slot.
*/
inline XoStatus readPlain(XoTableState* s, int64_t* obs) {
    const uint8_t* base = s->writable ? s->slots.data() : s->mapped.data;
    const int64_t step = s->slotLength(), n = s->nslots;
    if (s->ndeleted == 0) {
        /* No slot is deleted (the open checked every flag byte): no flag to test. */
        const int64_t slot = s->pos;
        if (slot >= n) return XO_S_EOF;
        copyRecord(s->record.data(), base + slot * step + 1, (size_t)(step - 1));
        s->pos = slot + 1;
        s->current = slot;
        if (obs) *obs = slot + 1;
        return XO_OK;
    }
    for (int64_t slot = s->pos; slot < n; ++slot) {
        const uint8_t* p = base + slot * step;
        if (__builtin_expect(p[0] != 0, 0)) continue;
        copyRecord(s->record.data(), p + 1, (size_t)(step - 1));
        s->pos = slot + 1;
        s->current = slot;
        if (obs) *obs = slot + 1;
        return XO_OK;
    }
    if (s->pos < n) s->pos = n;
    return XO_S_EOF;
}

XoStatus readNext(XoTable* t, int64_t* obs) {
    XoTableState* s = t->state;
    if (!readable(s)) return XO_S_MODE;
    if (plainOrder(s)) return readPlain(s, obs);
    for (;;) {
        int64_t slot;
        if (s->curIndex) {
            IndexRt* ix = s->curIndex;
            if (!ix->built) {
                XoStatus rc = indexBuild(t, ix);
                if (rc != XO_OK) return rc;
            }
            if (s->ipos >= s->iend) return XO_S_EOF;
            slot = ix->order[s->ipos++];
            if (s->limit > 0 && slot + 1 > s->limit) continue;
        } else {
            if (s->pos >= s->nslots) return XO_S_EOF;
            if (s->limit > 0 && s->pos + 1 > s->limit) return XO_S_EOF;
            slot = s->pos++;
        }
        const uint8_t* p = s->slotAt(slot);
        if (p[0]) continue;
        if (!wherePasses(s, p + 1)) continue;
        std::memcpy(s->record.data(), p + 1, (size_t)s->layout.recordLength);
        s->current = slot;
        if (obs) *obs = slot + 1;
        return XO_OK;
    }
}

XoStatus appendRecord(XoTable* t, int64_t* obs) {
    XoTableState* s = t->state;
    if (!s->writable) return XO_S_MODE;
    if (!s->columnsFixed) return XO_S_COLUMNS;
    if (s->spillFailed) return keptFailure(s);
    /* The slots must stay within half the byte range (checked without a division). */
    const int64_t step = s->slotLength();
    int64_t bytes = 0;
    if (__builtin_mul_overflow(s->nslots + 1, step, &bytes) || bytes > INT64_MAX / 2) return XO_S_TOOLARGE;
    /* One slot at the end: the flag byte (0, live) and the record. */
    const size_t at = s->slots.size();
    if (s->slots.capacity() - at < (size_t)step)
        s->slots.reserve(std::max<size_t>(2 * s->slots.capacity(), at + ((size_t)step << 12)));
    s->slots.push_back(0);
    s->slots.insert(s->slots.end(), s->record.begin(), s->record.end());
    s->nslots++;
    s->dirty = true;
    if (!s->indexes.empty()) indexesInvalidate(s);
    else if (s->output && s->slots.size() >= kSpillBytes) {
        const XoStatus rc = streamSlots(s);
        if (rc != XO_OK) return rc;
    }
    if (obs) *obs = s->nslots;
    return XO_OK;
}

XoStatus entryRead(XoRow* row) {
    if (!row || !tableOk(row->table)) return XO_S_BADARG;
    if (row->op != XO_OP_NEXT) {
        row->status = XO_S_BADARG;
        return XO_S_BADARG;
    }
    XoTable* t = row->table;
    int64_t obs = 0;
    XoStatus rc = readNext(t, &obs);
    row->buffer = t->record;
    row->obs = rc == XO_OK ? obs : row->obs;
    row->status = rc;
    t->status = rc;
    return rc;
}

XoStatus entryWrite(XoRow* row) {
    if (!row || !tableOk(row->table)) return XO_S_BADARG;
    XoTable* t = row->table;
    if (row->image && t->state->layout.recordLength > 0)
        std::memcpy(t->record, row->image, (size_t)t->state->layout.recordLength);
    int64_t obs = 0;
    XoStatus rc = appendRecord(t, &obs);
    if (rc == XO_OK) row->obs = obs;
    row->status = rc;
    t->status = rc;
    return rc;
}

/*
** The server library of a table's library (XO_INFO_SERVERLIB): the UKXLIB=
** value of an engine-UKX library, found without regard to case, or the
** libref of any other. Empty when a UKX library names none.
*/
std::string serverLibrary(const std::string& engine, const std::string& options, const std::string& libref) {
    if (engine != "UKX") return libref;
    static constexpr char kKey[] = "UKXLIB=";
    const size_t kn = sizeof kKey - 1;
    const std::string& t = options;
    const size_t at = upperText(t).find(kKey);
    if (at == std::string::npos) return std::string();
    size_t v = at + kn;
    if (v < t.size() && (t[v] == '"' || t[v] == '\'')) {
        const size_t e = t.find_first_of("\"'", ++v);
        return t.substr(v, e == std::string::npos ? std::string::npos : e - v);
    }
    const size_t e = t.find(' ', v);
    return t.substr(v, e == std::string::npos ? std::string::npos : e - v);
}

/* The XO_INFO_SERVERLIB answer for a server library name: int16 length and the name, blank-padded. */
XoStatus serverLibItem(const std::string& name, void* result) {
    if (name.empty()) return XO_S_MISSING;
    if (name.size() > (size_t)XO_SERVERLIB_MAX) return XO_S_TOOLARGE;
    int16_t n = (int16_t)name.size();
    std::memcpy(result, &n, 2);
    std::memset((char*)result + 2, ' ', XO_SERVERLIB_MAX);
    std::memcpy((char*)result + 2, name.data(), name.size());
    return XO_OK;
}

}  // namespace

extern "C" XoStatus xhlsrv2(const char* libref8, void* result) {
    if (libref8 == nullptr || result == nullptr) return XO_S_BADARG;
    if (session() == nullptr) return XO_S_NOSESSION;
    Library lib;
    const XoStatus rc = libraryFind(libref8, &lib);
    if (rc != XO_OK) return rc;
    return serverLibItem(serverLibrary(lib.engine, lib.options, lib.libref), result);
}

/* Member writes left before the one a test made fail (0: none armed). */
static std::atomic<int64_t> gCommitsBeforeFailure{0};

/* True when this member write is the one a test asked to fail. */
static bool commitFails() {
    int64_t n = gCommitsBeforeFailure.load(std::memory_order_relaxed);
    while (n > 0) {
        if (gCommitsBeforeFailure.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
    }
    return false;
}

/* The streamed member made whole: the last slots, the header with the counts, the rename. */
static XoStatus commitSpilled(XoTableState* s) {
    if (s->spillFailed || (!s->slots.empty() && spillSlots(s) != XO_OK)) return XO_S_IO;
    std::vector<uint8_t> header;
    memberHeader(s->layout, s->nslots, s->ndeleted, &header);
    if (header.size() != s->spillHeader ||
        ::pwrite(s->spillFd, header.data(), header.size(), 0) != (ssize_t)header.size())
        return XO_S_IO;
    const int fd = s->spillFd;
    s->spillFd = -1;
    s->spilled = 0;
    XoStatus rc = finishTemp(fd, s->spillPath, s->path);
    s->spillPath.clear();
    /* the streamed slots went with the temporary: a later commit must not write the buffer's alone */
    if (rc != XO_OK) s->spillFailed = true;
    return rc;
}

/* A block table made whole: the streamed blocks and the rest, renamed into place; or written at once. */
static XoStatus commitBlocks(XoTableState* s) {
    if (s->spillFailed) return keptFailure(s);
    if (s->blockWriter == nullptr) return blockMemberWrite(s->path, s->layout, s->slots.data(), s->nslots, s->blocks);
    /* the rest streamed as any buffer of rows (a failure there is kept), then the table put in place */
    XoStatus rc = streamSlots(s);
    BlockWriter* w = s->blockWriter;
    s->blockWriter = nullptr;
    if (rc != XO_OK) {
        blockWriterFree(w);
        return rc;
    }
    /* the streamed rows are gone with the temporary: a later commit must not write the rest alone */
    rc = blockWriterFinish(w);
    keepBlockFailure(s, rc);
    return rc;
}

XoStatus spillReadBack(XoTableState* s) {
    if (s->blockWriter != nullptr) {
        BlockWriter* w = s->blockWriter;
        s->blockWriter = nullptr;
        return blockWriterTakeBack(w, &s->slots);
    }
    if (s->spillFd < 0) return XO_OK;
    const size_t bytes = (size_t)s->spilled * (size_t)s->slotLength();
    std::vector<uint8_t> all(bytes + s->slots.size());
    size_t got = 0;
    while (got < bytes) {
        ssize_t r = ::pread(s->spillFd, all.data() + got, bytes - got, (off_t)(s->spillHeader + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return XO_S_IO;
        got += (size_t)r;
    }
    std::memcpy(all.data() + bytes, s->slots.data(), s->slots.size());
    s->slots = std::move(all);
    spillDiscard(s);
    return XO_OK;
}

XoStatus tableCommit(XoTable* t) {
    XoTableState* s = t->state;
    if (!s->writable) return XO_OK;
    if (s->dirty) {
        if (commitFails()) return XO_S_IO;
        XoStatus rc = s->blockTable ? commitBlocks(s)
                      : s->spillFd >= 0 || s->spillFailed
                          ? commitSpilled(s)
                          : memberWrite(s->path, s->layout, s->slots.data(), s->nslots, s->ndeleted);
        if (rc != XO_OK) return rc;
        s->dirty = false;
    }
    if (s->indexesDirty) {
        std::vector<IndexDefn> defs;
        for (IndexRt* ix : s->indexes) {
            if (ix->dropped) continue;
            IndexDefn d;
            d.name.assign(ix->rec->name, (size_t)ix->rec->nameLen);
            d.flags = ix->rec->flags;
            for (int32_t k = 0; k < ix->rec->count; k++) d.vars.push_back(ix->rec->vars[k].varnum);
            defs.push_back(std::move(d));
        }
        XoStatus rc = indexFileWrite(s->indexPath, defs);
        if (rc != XO_OK) return rc;
        s->indexesDirty = false;
    }
    return XO_OK;
}

}  // namespace qovtab

using namespace qovtab;

extern "C" {

/* ------------------------------------------------------------ Open and close */

/*
** Open the member the block names. Read opens map the file; output opens
** start an empty member that replaces the old one at close; update opens
** work on a copy that replaces the member at close. XO_S_MISSING when a
** read or update open finds no member.
*/
/*
** With the character option NODSNFERR holding "NODSNFERR", a read open of
** a missing member reports no error: it succeeds without a table.
*/
static bool missingIsQuiet(int32_t mode) {
    if ((mode & (XO_MODE_OUTPUT | XO_MODE_UPDATE)) != 0) return false;
    const char* v = nullptr;
    int64_t n = 0;
    if (xoptcgt("NODSNFERR", -1, &v, &n) != 0 || v == nullptr) return false;
    return n == 9 && std::memcmp(v, "NODSNFERR", 9) == 0;
}

XoStatus xoopen(XoTable** out, const XoOpenBlock* block) {
    if (!out || !block) return XO_S_BADARG;
    *out = nullptr;
    XoTable* t = new (std::nothrow) XoTable();
    if (!t) return XO_S_NOMEM;
    XoTableState* s = nullptr;
    XoStatus rc = openState(t, block, &s);
    if (rc != XO_OK) {
        delete t;
        return rc == XO_S_MISSING && missingIsQuiet(block->mode) ? XO_OK : rc;
    }
    t->tag = kTableTag;
    t->read = entryRead;
    t->write = entryWrite;
    publish(t, s, block->mode);
    *out = t;
    return XO_OK;
}

/*
** Reopen t in another mode: pending changes are written first; the
** bindings stay. On failure the table stays open in its old mode.
*/
XoStatus xoreopn(XoTable* t, int32_t mode) {
    if (!tableOk(t)) return XO_S_BADARG;
    XoTableState* old = t->state;
    XoStatus rc = tableCommit(t);
    if (rc != XO_OK) return rc;
    XoOpenBlock b{};
    std::memset(b.libref, ' ', 8);
    std::memcpy(b.libref, old->libref.data(), old->libref.size());
    b.memberLen = (int16_t)old->member.size();
    std::memcpy(b.member, old->member.data(), old->member.size());
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = mode;
    b.limit = old->limit;
    std::memcpy(b.createType, old->layout.memtype.data(),
                old->layout.memtype.size() < 8 ? old->layout.memtype.size() : 8);
    b.labelLen = (int16_t)(old->layout.label.size() < 256 ? old->layout.label.size() : 256);
    std::memcpy(b.label, old->layout.label.data(), (size_t)b.labelLen);
    if (old->writable) releaseWriter(old->path);
    XoTableState* s = nullptr;
    rc = openState(t, &b, &s);
    if (rc != XO_OK) {
        if (old->writable) {
            Session* ses = session();
            if (ses) {
                std::lock_guard<std::mutex> g(ses->lock);
                ses->writers.push_back(old->path);
            }
        }
        return rc;
    }
    if (s->output && !old->layout.cols.empty()) {
        /* an output reopen keeps the columns */
        s->layout.cols = old->layout.cols;
        s->layout.recordLength = old->layout.recordLength;
        s->record.assign((size_t)s->layout.recordLength, 0);
        resetRecord(s->layout, s->record.data());
        s->columnsFixed = true;
    }
    s->lists = std::move(old->lists);
    freeState(old);
    publish(t, s, mode);
    return XO_OK;
}

/* Release everything of an open table: its bindings, state and the record itself. */
static void tableFree(XoTable* t) {
    XoTableState* s = t->state;
    if (s->writable) releaseWriter(s->path);
    for (XoVarListImpl* l : s->lists) {
        l->tag = 0;
        delete l;
    }
    s->lists.clear();
    freeState(s);
    t->tag = 0;
    t->state = nullptr;
    delete t;
}

/*
** Close t. del 0 writes pending changes (the member is replaced in one
** rename); del 1 discards them and deletes the member and its index.
*/
/* The upload of closed members of "UKX" libraries; set once by the host. */
static std::atomic<XoUploadFn> gUpload{nullptr};

void qovh_tables_set_upload(XoUploadFn fn) { gUpload.store(fn, std::memory_order_release); }

static std::string uploadKey(const std::string& libref, const std::string& member) {
    return upperText(libref) + "." + upperText(member);
}

XoStatus xotreq(const char* libref, const char* member, int32_t request) {
    Session* ss = session();
    if (!ss) return XO_S_NOSESSION;
    if (!libref || !member || request != XO_REQ_NOUPLOAD) return XO_S_BADARG;
    std::string l = fieldText(libref, 8);
    if (l.empty()) l = "WORK";
    const std::string m = fieldText(member, 32);
    if (m.empty()) return XO_S_EMPTYNAME;
    std::lock_guard<std::mutex> g(ss->lock);
    const std::string key = uploadKey(l, m);
    if (std::find(ss->noUpload.begin(), ss->noUpload.end(), key) == ss->noUpload.end()) ss->noUpload.push_back(key);
    return XO_OK;
}

/* Whether closing a write open of s uploads the member. */
static bool uploadsAtClose(const XoTableState* s) {
    if (!s->writable || s->engine != "UKX") return false;
    Session* ss = session();
    if (!ss) return true;
    std::lock_guard<std::mutex> g(ss->lock);
    return std::find(ss->noUpload.begin(), ss->noUpload.end(), uploadKey(s->libref, s->member)) == ss->noUpload.end();
}

XoStatus xoclose(XoTable* t, int32_t del) {
    if (!tableOk(t)) return XO_S_BADARG;
    if (del != 0 && del != 1) return XO_S_BADARG;
    XoTableState* s = t->state;
    XoStatus rc = XO_OK;
    const bool upload = del == 0 && uploadsAtClose(s);
    const std::string libref = s->libref, member = s->member;
    if (del) {
        memberUnmap(&s->mapped);
        if (::unlink(s->path.c_str()) != 0 && errno != ENOENT) rc = XO_S_IO;
        if (::unlink(s->indexPath.c_str()) != 0 && errno != ENOENT) rc = XO_S_IO;
    } else {
        rc = tableCommit(t);
    }
    tableFree(t);
    /* after the writer is released, so that the upload may read the member */
    if (rc == XO_OK && upload) {
        const XoUploadFn fn = gUpload.load(std::memory_order_acquire);
        rc = fn != nullptr ? fn(libref.c_str(), member.c_str()) : XO_S_UPLOAD;
    }
    return rc;
}

/*
** Close t without writing anything: pending changes of an output or update
** open are dropped and the member keeps the content it had before the open.
*/
void qovh_tables_fail_commit(int64_t n) { gCommitsBeforeFailure.store(n > 0 ? n : 0, std::memory_order_relaxed); }

XoStatus qovh_table_abandon(XoTable* t) {
    if (!tableOk(t)) return XO_S_BADARG;
    tableFree(t);
    return XO_OK;
}

/* Table information: the item constants XO_INFO_* say what result receives. */
XoStatus xoinfo(XoTable* t, int32_t item, void* result) {
    if (!tableOk(t) || !result) return XO_S_BADARG;
    XoTableState* s = t->state;
    int64_t live = s->nslots - s->ndeleted;
    switch (item) {
        case XO_INFO_TABLE: {
            XoTableInfo* i = (XoTableInfo*)result;
            std::memset(i, 0, sizeof *i);
            i->nobs = live;
            std::memset(i->memtype, ' ', 8);
            std::memcpy(i->memtype, s->layout.memtype.data(),
                        s->layout.memtype.size() < 8 ? s->layout.memtype.size() : 8);
            i->slots = s->nslots;
            i->nvars = (int32_t)s->layout.cols.size();
            i->encoding = s->layout.encoding;
            i->recordLength = s->layout.recordLength;
            i->ndeleted = s->ndeleted;
            return XO_OK;
        }
        case XO_INFO_SLOTS: std::memcpy(result, &s->nslots, 8); return XO_OK;
        case XO_INFO_NOBS:
        case XO_INFO_NOBS2: std::memcpy(result, &live, 8); return XO_OK;
        case XO_INFO_LIBREF:
            std::memset(result, ' ', 8);
            std::memcpy(result, s->libref.data(), s->libref.size());
            return XO_OK;
        case XO_INFO_MEMBER: {
            int16_t n = (int16_t)s->member.size();
            std::memcpy(result, &n, 2);
            std::memset((char*)result + 2, ' ', 32);
            std::memcpy((char*)result + 2, s->member.data(), s->member.size());
            return XO_OK;
        }
        case XO_INFO_LABEL: {
            int16_t n = (int16_t)(s->layout.label.size() < 256 ? s->layout.label.size() : 256);
            std::memcpy(result, &n, 2);
            std::memcpy((char*)result + 2, s->layout.label.data(), (size_t)n);
            return XO_OK;
        }
        case XO_INFO_ENGINE:
            std::memset(result, ' ', 8);
            std::memcpy(result, s->engine.data(), s->engine.size() < 8 ? s->engine.size() : 8);
            return XO_OK;
        case XO_INFO_SERVERLIB: return serverLibItem(serverLibrary(s->engine, s->options, s->libref), result);
        case XO_INFO_FLAGS: std::memcpy(result, &t->mode, 4); return XO_OK;
        case XO_INFO_SQLGEN: {
            int32_t z = 0;
            std::memcpy(result, &z, 4);
            return XO_OK;
        }
        default: return XO_S_BADARG;
    }
}

/* A note on the table (observations and columns) to the default journal. */
XoStatus xomsg(XoTable* t) {
    if (!tableOk(t)) return XO_S_BADARG;
    XoTableState* s = t->state;
    journalLine(QOV_LVL_NOTE, "The table " + std::string(t->name) + " has " + std::to_string(s->nslots - s->ndeleted) +
                                  " observations and " + std::to_string(s->layout.cols.size()) + " variables.");
    return XO_OK;
}

/* ------------------------------------------------------------ Records */

/*
** The slot of the current record of a table open for update (xodel, xoupd);
** XO_S_NOCURRENT when there is none or it is deleted.
*/
static XoStatus currentSlot(XoTable* t, uint8_t** slot) {
    if (!tableOk(t)) return XO_S_BADARG;
    XoTableState* s = t->state;
    if (!s->writable || s->output) return XO_S_MODE;
    if (s->current < 0 || s->current >= s->nslots) return XO_S_NOCURRENT;
    uint8_t* p = s->slotAtW(s->current);
    if (p[0]) return XO_S_NOCURRENT;
    *slot = p;
    return XO_OK;
}

/* Delete the current record; its observation number is never reused. */
XoStatus xodel(XoTable* t) {
    uint8_t* p;
    if (XoStatus st = currentSlot(t, &p); st != XO_OK) return st;
    XoTableState* s = t->state;
    p[0] = 1;
    s->ndeleted++;
    s->dirty = true;
    return XO_OK;
}

/* Rewrite the current record with the host record t->record. */
XoStatus xoupd(XoTable* t) {
    uint8_t* p;
    if (XoStatus st = currentSlot(t, &p); st != XO_OK) return st;
    XoTableState* s = t->state;
    std::memcpy(p + 1, s->record.data(), (size_t)s->layout.recordLength);
    s->dirty = true;
    indexesInvalidate(s);
    return XO_OK;
}

/*
** Position t. Row null or operation 1: before the first record (of the
** index range in force). 7: the current record again into t->record.
** 3: the last record (table order, clauses in force). 5: the observation
** row->obs. Operations 3, 5 and 7 make the record current; reading goes on
** after it in table order.
*/
XoStatus xopnt(XoTable* t, XoRow* row) {
    if (!tableOk(t)) return XO_S_BADARG;
    XoTableState* s = t->state;
    int32_t op = row ? row->op : XO_OP_FIRST;
    if (op != XO_OP_FIRST) {
        XoStatus rc = spillReadBack(s);
        if (rc != XO_OK) return rc;
    }
    auto load = [&](int64_t slot) {
        const uint8_t* p = s->slotAt(slot);
        std::memcpy(s->record.data(), p + 1, (size_t)s->layout.recordLength);
        s->current = slot;
        s->pos = slot + 1;
        if (row) {
            row->buffer = t->record;
            row->obs = slot + 1;
            row->status = XO_OK;
        }
        return XO_OK;
    };
    switch (op) {
        case XO_OP_FIRST:
            s->pos = 0;
            s->current = -1;
            return s->curIndex ? indexRestart(t) : XO_OK;
        case XO_OP_CURRENT:
            if (s->current < 0 || s->current >= s->nslots || s->slotAt(s->current)[0]) return XO_S_NOCURRENT;
            return load(s->current);
        case XO_OP_LAST:
            for (int64_t slot = s->nslots - 1; slot >= 0; slot--) {
                if (s->limit > 0 && slot + 1 > s->limit) continue;
                const uint8_t* p = s->slotAt(slot);
                if (!p[0] && wherePasses(s, p + 1)) return load(slot);
            }
            return XO_S_EOF;
        case XO_OP_NUMBER:
            if (row->obs < 1 || row->obs > s->nslots) return XO_S_BADARG;
            if (s->slotAt(row->obs - 1)[0]) return XO_S_NOCURRENT;
            return load(row->obs - 1);
        default: return XO_S_BADARG;
    }
}

/* Rewind t to its first record; how is 0 or 66. */
XoStatus xbyrwnd(XoTable* t, int32_t how) {
    if (!tableOk(t)) return XO_S_BADARG;
    if (how != 0 && how != 66) return XO_S_BADARG;
    return xopnt(t, nullptr);
}

/* xybyget's work for every case but the next record of a member without deleted rows. */
static __attribute__((noinline)) XoStatus readGeneral(XoTable* t) {
    XoTableState* s = t->state;
    XoStatus rc = readable(s) && plainOrder(s) ? readPlain(s, nullptr) : readNext(t, nullptr);
    t->status = rc;
    return rc;
}

/*
** Read the next record into t->record; XO_S_EOF after the last. The read
** entry's work without a row record, which no caller sees here; the next
** slot of a member without deleted rows, read in table order, is taken here
** and everything else in readGeneral.
*/
XoStatus xybyget(XoTable* t) {
    if (!tableOk(t)) return XO_S_BADARG;
    XoTableState* s = t->state;
    const int64_t slot = s->pos;
    if (s->ndeleted == 0 && slot < s->nslots && readable(s) && plainOrder(s)) {
        const int64_t step = s->slotLength();
        const uint8_t* base = s->writable ? s->slots.data() : s->mapped.data;
        const uint8_t* p = base + slot * step;
        /* a row at a time keeps few loads in flight: ask for the lines ahead early */
        __builtin_prefetch(p + 1024);
        copyRecord(s->record.data(), p + 1, (size_t)(step - 1));
        s->pos = slot + 1;
        s->current = slot;
        t->status = XO_OK;
        return XO_OK;
    }
    return readGeneral(t);
}

XoStatus xybyrun(XoTable* t, int64_t max, const uint8_t** first, int64_t* count, int64_t* stride) {
    if (!tableOk(t) || max < 1 || !first || !count || !stride) return XO_S_BADARG;
    XoTableState* s = t->state;
    *first = nullptr;
    *count = 0;
    *stride = 0;
    if (!readable(s) || !plainOrder(s)) {
        XoStatus rc = readNext(t, nullptr);
        t->status = rc;
        if (rc != XO_OK) return rc;
        *first = t->record;
        *count = 1;
        *stride = s->layout.recordLength;
        return XO_OK;
    }
    const uint8_t* base = s->writable ? s->slots.data() : s->mapped.data;
    const int64_t step = s->slotLength(), n = s->nslots;
    int64_t slot = s->pos;
    const bool allLive = s->ndeleted == 0; /* the open checked every flag byte */
    if (!allLive)
        while (slot < n && base[slot * step] != 0) ++slot;
    if (slot >= n) {
        if (s->pos < n) s->pos = n;
        t->status = XO_S_EOF;
        return XO_S_EOF;
    }
    int64_t end = slot + 1;
    if (allLive) end = n - slot < max ? n : slot + max;
    else
        while (end < n && end - slot < max && base[end * step] == 0) ++end;
    copyRecord(s->record.data(), base + (end - 1) * step + 1, (size_t)(step - 1));
    s->pos = end;
    s->current = end - 1;
    *first = base + slot * step + 1;
    *count = end - slot;
    *stride = step;
    t->status = XO_OK;
    return XO_OK;
}

XoStatus xybyputrun(XoTable* t, const uint8_t* first, int64_t count, int64_t stride, int64_t* obs) {
    if (!tableOk(t) || count < 0 || (count > 0 && first == nullptr)) return XO_S_BADARG;
    XoTableState* s = t->state;
    const int64_t len = s->layout.recordLength;
    if (count > 0 && stride < len) return XO_S_BADARG;
    if (!s->writable) return XO_S_MODE;
    if (!s->columnsFixed) return XO_S_COLUMNS;
    if (s->spillFailed) return keptFailure(s);
    const int64_t step = s->slotLength();
    int64_t total = 0, bytes = 0;
    if (__builtin_add_overflow(s->nslots, count, &total) || __builtin_mul_overflow(total, step, &bytes) ||
        bytes > INT64_MAX / 2)
        return XO_S_TOOLARGE;
    if (count == 0) {
        if (obs) *obs = s->nslots;
        return XO_OK;
    }
    const bool spills = s->indexes.empty() && s->output;
    int64_t done = 0;
    while (done < count) {
        /* an output table streams to its temporary member every kSpillBytes, as row writes do */
        int64_t part = count - done;
        if (spills) {
            const size_t room = s->slots.size() < kSpillBytes ? kSpillBytes - s->slots.size() : 0;
            part = std::min<int64_t>(part, std::max<int64_t>(1, (int64_t)((room + (size_t)step - 1) / (size_t)step)));
        }
        const size_t at = s->slots.size(), add = (size_t)part * (size_t)step;
        if (s->slots.capacity() - at < add)
            s->slots.reserve(std::max<size_t>(2 * s->slots.capacity(), at + std::max(add, (size_t)step << 12)));
        s->slots.resize(at + add); /* zero-filled: every flag byte says live */
        uint8_t* slot = s->slots.data() + at + 1;
        const uint8_t* rec = first + done * stride;
        for (int64_t i = 0; i < part; i++, slot += step, rec += stride) copyRecord(slot, rec, (size_t)len);
        s->nslots += part;
        done += part;
        s->dirty = true;
        if (spills && s->slots.size() >= kSpillBytes) {
            const XoStatus rc = streamSlots(s);
            if (rc != XO_OK) return rc;
        }
    }
    if (!s->indexes.empty()) indexesInvalidate(s);
    std::memcpy(s->record.data(), first + (count - 1) * stride, (size_t)len);
    if (obs) *obs = s->nslots;
    t->status = XO_OK;
    return XO_OK;
}

/*
** Status processing of a row operation (kind 1 read, 4 write): end of
** table passes as it is, a failure is written to the default journal;
** the result is the final status.
*/
XoStatus xofprc(XoRow* row, XoStatus st, int32_t kind) {
    if (kind != 1 && kind != 4) return XO_S_BADARG;
    if (st >= 0) return st;
    std::string name = row && tableOk(row->table) ? std::string(row->table->name) : std::string("(no table)");
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", (unsigned)st);
    journalLine(QOV_LVL_ERROR, std::string(kind == 1 ? "Reading" : "Writing") + " a record of " + name +
                                   " failed with status " + code + ".");
    return st;
}

}  // extern "C"
