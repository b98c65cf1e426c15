/*
** Input tables and the generic table transfer: the one mechanism by which
** the economic-data, benchmark, schema and parameter-matrix tables reach
** the nodes, either streamed by the client as columns and rows or announced
** by name or HDFS path for the nodes to read themselves.
*/
#include "twvinputds.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/rgrdstr.h"
#include "client/front/twvtavrel.h"
#include "client/front/twvupdlib.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvhdfspath.h"
#include "qov/sup.h"
#include "support/zlibpath.h"

namespace {

constexpr int32_t kHdfsPathBytes = 1024;   /* buffer of a table's HDFS path */
constexpr int32_t kOpenFlags = 0x4000001;  /* read, with the host's read-ahead */
// Held as a bit of its own so that openBlock can take it out for the memory engine: 0x4000001
// without it leaves 1.
constexpr int32_t kOpenReadAhead = 0x4000000;
constexpr uint32_t kMapNumeric = 0x05000000u;
constexpr uint32_t kMapChar = 0x06000000u;

/* ------------------------------------------------------------ Small helpers */

bool sameEngine(const char* engine, const char* name) {
    // Just the engine side is folded, so name must be eight upper-case characters padded with
    // blanks. A NUL in engine counts as a blank: "hadoop" with two NULs equals "HADOOP  ". A null
    // or empty engine matches nothing.
    if (engine == nullptr || engine[0] == '\0') return false;
    for (int i = 0; i < 8; ++i) {
        char c = engine[i] == '\0' ? ' ' : engine[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != name[i]) return false;
    }
    return true;
}

bool hdfsEngine(const char* engine) {
    return sameEngine(engine, TWV_ENGINE_HDFS) || sameEngine(engine, TWV_ENGINE_HADOOP);
}

// For these engines TwvProcessInputDataset keeps the library's option text, and twvds_setupXV
// leaves an unknown row count at -1.
bool optionEngine(const char* engine) { return hdfsEngine(engine) || sameEngine(engine, TWV_ENGINE_MEMORY); }

bool generic(const RGRDStr* s) { return (s->options.runFlags & OSTREL_RUN_GENERIC) != 0; }

/* Characters of the libref before its blanks. */
int32_t librefLength(const char* libref) {
    // Looks at no more than eight bytes, so the libref needs no terminator. "HD" and six blanks
    // give 2; eight blanks give 0.
    int32_t n = 8;
    while (n > 0 && (libref[n - 1] == ' ' || libref[n - 1] == '\0')) --n;
    return n;
}

// Callers rely on the zeroed memory: poolCopy gets its closing NUL from it, a new reader has null
// columns, and a new list entry has a null next.
void* poolAlloc(RGRDStr* s, uint64_t size) { return s->procPool->alloc(s->procPool, size, QOV_ALLOC_ZERO); }

char* poolCopy(RGRDStr* s, const char* text, int64_t len) {
    // Null comes back for a null text as well as for a failed allocation; a caller that must tell
    // them apart tests the text first or passes an empty one.
    if (text == nullptr) return nullptr;
    auto* copy = static_cast<char*>(poolAlloc(s, static_cast<uint64_t>(len) + 1));
    if (copy != nullptr) std::memcpy(copy, text, static_cast<size_t>(len));
    return copy;
}

void closeTable(InputTableRef* ref) {
    if (ref->table != nullptr) xoclose(ref->table, 0);
    ref->table = nullptr;
}

/* The statement's reference as the front end's library notes take it. */
QovpTableRef recordedRef(const InputTableRef* ref) {
    QovpTableRef r{};
    const int32_t n = librefLength(ref->libref);
    std::memcpy(r.libref, ref->libref, static_cast<size_t>(n));
    std::memcpy(r.member, ref->member, sizeof r.member - 1);
    r.nameKind = 2;
    r.direction = 1;
    // Path and options are shared with ref and not copied, so the result must not be used longer
    // than they live.
    r.path = ref->path;
    r.options = ref->options;
    return r;
}

/* The open request of the reference's table. */
XoOpenBlock openBlock(const InputTableRef* ref) {
    XoOpenBlock b{};
    std::memcpy(b.libref, ref->libref, 8);
    const auto n = static_cast<int16_t>(strnlen(ref->member, 32));
    b.memberLen = n;
    std::memcpy(b.member, ref->member, static_cast<size_t>(n));
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = kOpenFlags;
    if (sameEngine(ref->engine, TWV_ENGINE_MEMORY)) b.mode &= ~kOpenReadAhead;
    b.limit = -1;
    b.one = 1;
    return b;
}

/* Libref, engine and member from the open table. */
void fromOpenTable(InputTableRef* ref) {
    xoinfo(ref->table, XO_INFO_LIBREF, ref->libref);
    xoinfo(ref->table, XO_INFO_ENGINE, ref->engine);
    // The host gives the member as a 16-bit length followed by the characters. The length is
    // clamped to 0..32, which keeps the copy inside both buffers.
    char member[2 + 32] = {};
    xoinfo(ref->table, XO_INFO_MEMBER, member);
    int16_t n = 0;
    std::memcpy(&n, member, 2);
    n = n < 0 ? 0 : n > 32 ? 32 : n;
    std::memset(ref->member, 0, sizeof ref->member);
    std::memcpy(ref->member, member + 2, static_cast<size_t>(n));
}

/* Libref and member from the statement's reference (a one-level name is in WORK), the engine from its library. */
void fromStatement(InputTableRef* ref) {
    const QovpTableRef* r = ref->stmtRef;
    std::memset(ref->libref, ' ', 8);
    const char* lib = r->libref[0] != '\0' ? r->libref : "WORK";
    std::memcpy(ref->libref, lib, strnlen(lib, 8));
    std::memset(ref->member, 0, sizeof ref->member);
    std::memcpy(ref->member, r->member, strnlen(r->member, 32));
    XoLibInfo info{};
    std::memcpy(info.libref, ref->libref, 8);
    // For an unknown library the engine stays as it was; TwvProcessInputDataset looks the library
    // up again and deals with the failure there.
    if (zpthlinfo(&info) == XO_OK) std::memcpy(ref->engine, info.engine, 8);
}

void markLoaded(RGRDStr* s, InputTableRef* ref) {
    TwvGridClient& g = s->gridClient;
    // A streamed table sets neither of these two marks, just the common ones below.
    if (ref->direct) {
        if (ref->hdfs) {
            g.hdfsTablesUsed = 1;
        } else {
            g.pembTablesUsed = 1;
        }
    }
    g.inputTablesLoaded = 1;
    s->options.runFlags |= OSTREL_RUN_NODE_TABLES;
}

/* The reader's write of one value or block; false when the channel refused it. */
bool put(QovGridChannel* ch, const void* p, int64_t n) { return ch->write(ch, p, n) == QOV_OK; }

}  // namespace

/* ================================================================ Direct reading */

void TwvDecideDirectRead(RGRDStr* state, InputTableRef* ref) {
    // The engine must be filled in before this runs. Three outcomes are possible: direct 0 and
    // hdfs 0 for a streamed table, 1 and 1 for an HDFS table, 1 and 0 for a memory-engine table
    // while the grid is in use. So hdfs is not set without direct.
    ref->direct = 0;
    ref->hdfs = 0;
    if (ref->allowDirect == 0) return;
    if (hdfsEngine(ref->engine)) {
        ref->direct = 1;
        ref->hdfs = 1;
    } else if (sameEngine(ref->engine, TWV_ENGINE_MEMORY) && ActuallyUsingGrid(state) != 0) {
        ref->direct = 1;
    }
}

void TwvMarkBridgeInput(RGRDStr* state, int32_t list, const InputTableRef* ref, const int32_t* number) {
    // What passes is a table read directly from the memory engine: a streamed one has direct 0, an
    // HDFS one has hdfs 1. TwvDecideDirectRead must have run before.
    if (ref == nullptr || list < 0 || list >= TWV_BRIDGE_INPUT_LISTS || ref->direct == 0 || ref->hdfs != 0) return;
    auto* e = static_cast<TwvBridgeInputRef*>(poolAlloc(state, sizeof(TwvBridgeInputRef)));
    if (e == nullptr) {
        xpmlog(TWV_MSG_GROUP, 3005, nullptr);
        // Control must not come back from this call, since e is used right after it.
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    e->table = ref->table;
    if (e->table == nullptr) {
        /* the client reads none of its rows: the table is opened for the hand-over only, and closed after it */
        const XoOpenBlock b = openBlock(ref);
        XoTable* t = nullptr;
        if (xoopen(&t, &b) != XO_OK || t == nullptr) {
            xpmlog(TWV_MSG_GROUP, 2027, "%.*s %s", librefLength(ref->libref), ref->libref, ref->member);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        e->table = t;
        // Tells a table opened here from one that belongs to the reference, whose entry keeps the
        // zero from the pool.
        e->reserved[0] = 1;
    }
    std::memcpy(e->libref, ref->libref, sizeof e->libref);
    // The member is padded with blanks here, while in ref it is filled up with NULs; a name as
    // long as the field has no terminator.
    std::memset(e->member, ' ', sizeof e->member);
    std::memcpy(e->member, ref->member, strnlen(ref->member, sizeof e->member));
    e->forBridge = 1;
    // The pointer is kept, not the number, so it must stay valid as long as the entry does, and a
    // later change of the number shows through it.
    e->number = number;
    // Walks to the null link at the tail, so the list keeps the order of the calls.
    TwvBridgeInputRef** at = &state->gridClient.inputs[list];
    while (*at != nullptr) at = &(*at)->next;
    *at = e;
    state->gridClient.inputsPending = 1;
}

int32_t TwvInputAccessCode(const InputTableRef* ref) {
    // The codes are 5 for a table read from HDFS, 1 for another direct table and 2 for one the
    // client streams.
    if (ref->direct != 0) return ref->hdfs != 0 ? 5 : 1;
    return 2;
}

/* ================================================================ Statements' tables */

int32_t TwvProcessInputDataset(RGRDStr* state, void* record) {
    auto* ref = static_cast<InputTableRef*>(record);
    if (state == nullptr || ref == nullptr) return 1;
    // An open table takes precedence over the statement's reference. With neither, libref, member
    // and engine must already stand in ref.
    if (ref->table != nullptr) {
        fromOpenTable(ref);
    } else if (ref->stmtRef != nullptr) {
        fromStatement(ref);
    }
    const int32_t lrl = librefLength(ref->libref);
    // Needs the engine found above and settles the next steps: a direct table is neither opened
    // nor given a reader here.
    TwvDecideDirectRead(state, ref);
    // There is no falling back to streaming for this engine: when direct reading is not allowed,
    // the function gives up before it opens anything.
    if (ref->allowDirect == 0 && sameEngine(ref->engine, TWV_ENGINE_HDFS)) {
        xpmlog(TWV_MSG_GROUP, 669, "%.*s %s", lrl, ref->libref, ref->member);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    /* the front end's statements name their tables; the client opens those it streams */
    if (!ref->direct && ref->table == nullptr && ref->stmtRef != nullptr) {
        const XoOpenBlock b = openBlock(ref);
        const XoStatus st = xoopen(&ref->table, &b);
        if (st < 0 || ref->table == nullptr) {
            ref->table = nullptr;
            xpmlog(TWV_MSG_GROUP, 2027, "%.*s %s", lrl, ref->libref, ref->member);
            xprrlog(static_cast<QovStatus>(st));
            return 1;
        }
    }
    if (!ref->direct && ref->table != nullptr) {
        // Describes the columns and finds the row count; the rows themselves go out later, in
        // TwvSendDataRefDesc. An empty table is noted below but still becomes present, unlike in
        // TwvOpenInputDsForLoad.
        const int32_t rc = twvds_setupXV(state, ref, 0);
        if (rc != 0) {
            xpmlog(TWV_MSG_GROUP, 2167, "%s", ref->member);
            HandleXexit(state, rc, 0);
        }
        if (ref->reader->rowCount == 0) xpmlog(TWV_MSG_GROUP, 2028, "%.*s %s", lrl, ref->libref, ref->member);
    }
    XoLibInfo info{};
    std::memcpy(info.libref, ref->libref, 8);
    const XoStatus lst = zpthlinfo(&info);
    if (lst != XO_OK) {
        if (taskIsForOnly_CubeInfo_Or_Manifest(state)) {
            xpmlog(TWV_MSG_GROUP, 3934, "%.*s %s", lrl, ref->libref, ref->member);
            return lst;
        }
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    bool copied = true;
    if (optionEngine(ref->engine)) {
        // A library without options gives an empty copy, so null here means that memory ran out.
        // The copy is needed for a second reason: TwvFindHdfsPath lower-cases its text in place
        // and would otherwise change the library's own.
        ref->options = poolCopy(state, info.options != nullptr ? info.options : "", info.optionsLen);
        copied = ref->options != nullptr;
        if (copied && ref->hdfs) {
            const char* dir = nullptr;
            int32_t dirLength = 0;
            QovStatus st = TwvFindHdfsPath(ref->options, ref->member, &dir, &dirLength);
            if (st == QOV_OK && dir == nullptr) {
                /* an HDFS table the nodes cannot locate would only fail there */
                xpmlog(TWV_MSG_GROUP, 915, "%s", ref->member);
                st = TWV_S_BADHDFSPATH;
            }
            if (st != QOV_OK) {
                // The reference must not keep an option text that names no directory, because the
                // HDFS path is formed from it again when the table is announced.
                state->procPool->free(state->procPool, ref->options);
                ref->options = nullptr;
                return static_cast<int32_t>(st);
            }
        }
    }
    /* the host's engine libraries sit over directories: their path is kept too, to assign them again */
    if (copied && info.path != nullptr) {
        ref->path = poolCopy(state, info.path, info.pathLen);
        copied = ref->path != nullptr;
    }
    if (!copied) {
        xpmlog(TWV_MSG_GROUP, 924, "%.*s %s", lrl, ref->libref, ref->member);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    ref->index = 0;
    // Set at the end, so the early returns leave it as it was. TwvSendDataRefDesc sends a lone 0
    // for a reference that is not present.
    ref->present = 1;
    markLoaded(state, ref);
    return 0;
}

/* ================================================================ Tables of a stored cube */

int32_t TwvOpenInputDsForLoad(RGRDStr* state, InputTableRef* ref) {
    // A reference that is not present has nothing to load, which counts as success.
    if (state == nullptr || ref == nullptr || ref->present == 0) return 0;
    // Withdrawn until all steps have succeeded: the returns in between leave the reference not
    // present, with index -1.
    ref->present = 0;
    ref->index = -1;
    if (ref->member[0] == '\0') return 0;
    TwvDecideDirectRead(state, ref);
    const int32_t lrl = librefLength(ref->libref);
    const bool infoOnly = taskIsForOnly_CubeInfo_Or_Manifest(state);
    XoLibInfo info{};
    std::memcpy(info.libref, ref->libref, 8);
    XoStatus code = zpthlinfo(&info);
    const QovpTableRef recorded = recordedRef(ref);
    // A libref that is already assigned is used as it stands and reported; the path and options
    // held in ref are not applied to it.
    if (code == XO_OK) {
        TwvReportPreAssignedLib(state, &recorded, ref->engine, &info);
    } else {
        const bool withOptions = ref->options != nullptr && ref->options[0] != '\0';
        const char* path = ref->path != nullptr ? ref->path : "";
        const auto pathLen = static_cast<int32_t>(std::strlen(path));
        // With options and infoOnly neither call is made, and code still holds the status of the
        // failed lookup for the test below.
        if (!withOptions) {
            code = xhlasn2(ref->libref, ref->engine, path, pathLen, 0, nullptr);
        } else if (!infoOnly) {
            code = TwvAssignLibrefWithOpts(ref->libref, ref->options, ref->engine, path, pathLen);
        }
        // A status that is not negative can be a failure too: the one whose masked part is 0x3808
        // is treated like an error.
        if (code < 0 || (static_cast<uint32_t>(code) & XO_CODE_MASK) == 0x3808u) {
            if (infoOnly) {
                xpmlog(TWV_MSG_GROUP, 3934, "%.*s %s", lrl, ref->libref, ref->member);
            } else {
                xpmlog(TWV_MSG_GROUP, 2025, "%.*s %s", lrl, ref->libref, ref->member);
                xprrlog(static_cast<QovStatus>(code));
            }
            return 1;
        }
        if (withOptions) {
            xpmlog(TWV_MSG_GROUP, 2029, "%.*s %s %s %.8s", lrl, ref->libref, ref->member, ref->options, ref->engine);
        } else {
            xpmlog(TWV_MSG_GROUP, 2026, "%.*s %s %s %.8s", lrl, ref->libref, ref->member,
                   generic(state) ? TWV_GENERIC_PATH : path, ref->engine);
        }
    }
    // This is the condition under which TwvDecideDirectRead sets hdfs, and the client does not
    // open such a table. A memory-engine table is opened below even when it is direct; it just
    // gets no reader.
    if (ref->allowDirect != 0 && hdfsEngine(ref->engine)) {
        state->gridClient.hdfsTablesUsed = 1;
    } else {
        const XoOpenBlock b = openBlock(ref);
        const XoStatus st = xoopen(&ref->table, &b);
        if (st < 0 || ref->table == nullptr) {
            ref->table = nullptr;
            xpmlog(TWV_MSG_GROUP, 2027, "%.*s %s", lrl, ref->libref, ref->member);
            if (!infoOnly) xprrlog(static_cast<QovStatus>(st));
            return 1;
        }
        if (sameEngine(ref->engine, TWV_ENGINE_MEMORY) && ActuallyUsingGrid(state) != 0)
            state->gridClient.pembTablesUsed = 1;
    }
    if (!ref->direct) {
        const int32_t rc = twvds_setupXV(state, ref, 0);
        if (rc != 0) {
            xpmlog(TWV_MSG_GROUP, 2167, "%s", ref->member);
            HandleXexit(state, rc, 0);
        }
        // Only a count of exactly 0 is refused; an unknown count of -1 goes on.
        if (ref->reader->rowCount == 0) {
            xpmlog(TWV_MSG_GROUP, 2028, "%.*s %s", lrl, ref->libref, ref->member);
            /* not loaded: the table goes, so nothing stays open behind a reference that is not present */
            closeTable(ref);
            // A reader left here would have its columns set, and the next twvds_setupXV would fail
            // with message 760.
            ref->reader = nullptr;
            return 1;
        }
    }
    state->gridClient.inputTablesLoaded = 1;
    state->options.runFlags |= OSTREL_RUN_NODE_TABLES;
    ref->present = 1;
    ref->index = 0;
    return 0;
}

int32_t TwvOpenInputDsForLoad(RGRDStr* state, RgrdTableRequest* request) {
    if (state == nullptr || request == nullptr || request->ref == nullptr) return 1;
    const QovpTableRef* r = request->ref;
    // A temporary reference takes the request through the other overload. Its allowDirect is 0, so
    // the table is opened whatever its engine. Path and options are borrowed from the request.
    InputTableRef ref{};
    std::memset(ref.libref, ' ', 8);
    const char* lib = r->libref[0] != '\0' ? r->libref : "WORK";
    std::memcpy(ref.libref, lib, strnlen(lib, 8));
    std::memcpy(ref.member, r->member, strnlen(r->member, 32));
    ref.path = const_cast<char*>(r->path);
    ref.options = const_cast<char*>(r->options);
    ref.present = 1;
    if (TwvOpenInputDsForLoad(state, &ref) != 0) return 1;
    // An empty member name makes the other overload return 0 without opening a table; that case is
    // turned into a failure here.
    if (ref.table == nullptr) return 1;
    // The open table passes to the request, and closing it is from now on up to the request's
    // holder.
    request->table = ref.table;
    return 0;
}

void TwvCloseInputDataset(InputTableRef* ref) {
    if (ref == nullptr) return;
    closeTable(ref);
    // The reader's memory stays with the pool. With the pointer cleared, a later twvds_setupXV
    // starts on a fresh reader.
    ref->reader = nullptr;
}

/* ================================================================ The column reader */

int32_t twvds_setupXV(RGRDStr* state, InputTableRef* ref, int32_t) {
    if (ref->reader == nullptr) {
        ref->reader = static_cast<InputTableReader*>(poolAlloc(state, sizeof(InputTableReader)));
        if (ref->reader == nullptr) {
            xpmlog(TWV_MSG_GROUP, 100, nullptr);
            return TWV_RC_RESOURCE;
        }
    }
    InputTableReader& r = *ref->reader;
    // The reader keeps the address of ref->table and not its value, so that twvds_sendData can
    // close the table and clear the reference's pointer in one go. The reference must not move
    // while its reader is in use.
    r.tableSlot = &ref->table;
    // A reader can be set up once; columns that are already there mean a second call on the same
    // reader.
    if (r.columns != nullptr) {
        xpmlog(TWV_MSG_GROUP, 760, nullptr);
        return TWV_RC_IO;
    }
    int32_t count = 0;
    if (xvallvr(ref->table, &count) != XO_OK || count <= 0) return TWV_RC_INVALID;
    r.columnCount = count;
    r.columnsSent = count;
    r.offsets = static_cast<int64_t*>(poolAlloc(state, 8ull * static_cast<uint64_t>(count)));
    // One entry more than there are columns, for the 0 that ends the map.
    r.typeMap = static_cast<uint32_t*>(poolAlloc(state, 4ull * static_cast<uint64_t>(count) + 4));
    if (r.offsets == nullptr || r.typeMap == nullptr || xvgeti(ref->table, count, &r.columns) != XO_OK) {
        xpmlog(TWV_MSG_GROUP, 100, nullptr);
        return TWV_RC_RESOURCE;
    }
    int64_t length = 0;
    // The host numbers columns from 1, the arrays from 0. A numeric column followed by texts of 5
    // and 12 characters gets offsets 0, 8 and 16, map entries 0x05000000, 0x06000008 and
    // 0x06000010, and a row of 32 bytes.
    for (int32_t j = 1; j <= count; ++j) {
        XoVarDesc d{};
        if (xvname(ref->table, j, &d) != XO_OK) return TWV_RC_IO;
        r.offsets[j - 1] = length;
        int64_t width = 8;
        if (d.type == XO_NUMERIC) {
            xvgetd(r.columns, j, length, nullptr, 8, 8, 0, 0);
            r.typeMap[j - 1] = kMapNumeric;
        } else {
            // Rounded up to a multiple of 8, which keeps the offset of the next column on an
            // 8-byte boundary. The host is still told the true length.
            width = (static_cast<int64_t>(d.length) + 7) / 8 * 8;
            xvgetd(r.columns, j, length, nullptr, d.length, 8, 0, 0);
            r.typeMap[j - 1] = kMapChar + static_cast<uint32_t>(width);
        }
        length += width;
    }
    xvgete(r.columns);
    xvsele(ref->table);
    // A row of no bytes could not be sent: twvds_sendData puts the length before a row, and a
    // length of 0 ends the table.
    if (length == 0) {
        xpmlog(TWV_MSG_GROUP, 100, nullptr);
        return TWV_RC_RESOURCE;
    }
    r.rowBuffer = static_cast<uint8_t*>(poolAlloc(state, static_cast<uint64_t>(length)));
    if (r.rowBuffer == nullptr) {
        xpmlog(TWV_MSG_GROUP, 100, nullptr);
        return TWV_RC_RESOURCE;
    }
    r.rowLength = length;
    r.typeMap[count] = 0;
    const bool notes = state->debugFlag != 0 && !generic(state);
    const int32_t lrl = librefLength(ref->libref);
    if (notes) xpmlog(TWV_MSG_GROUP, 598, "%.*s %s", lrl, ref->libref, ref->member);
    // A count of -1 means not known. Option engines keep it; for the others a second query is
    // made, and a negative answer becomes 0, which the callers take for an empty table.
    int64_t rows = -1;
    xoinfo(ref->table, XO_INFO_NOBS, &rows);
    if (rows == -1 && !optionEngine(ref->engine)) {
        xoinfo(ref->table, XO_INFO_NOBS2, &rows);
        if (rows < 0) rows = 0;
    }
    r.rowCount = rows;
    if (notes) xpmlog(TWV_MSG_GROUP, 2400, "%lld %.*s %s", static_cast<long long>(rows), lrl, ref->libref, ref->member);
    return 0;
}

/* ================================================================ The generic blocks */

void twvds_sendDataDescs(RGRDStr* state, InputTableReader* reader, int32_t traceNo) {
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, traceNo, nullptr);
    const TwvChannelWriter w{state->gridChannel};
    // Without an open table the column count 0 is the whole block.
    if (reader == nullptr || reader->tableSlot == nullptr || *reader->tableSlot == nullptr) {
        w.i32(0);
        return;
    }
    XoTable* table = *reader->tableSlot;
    w.i32(reader->columnsSent);
    for (int32_t j = 1; j <= reader->columnsSent; ++j) {
        XoVarDesc d{};
        xvname(table, j, &d);
        NameInfo rec{};
        // The name is cut to the field's size, and a negative length is taken as an empty name.
        const int32_t nameLength = d.nameLen < 0 ? 0 : d.nameLen > TWV_NAME_CHARS ? TWV_NAME_CHARS : d.nameLen;
        if (d.name != nullptr) std::memcpy(rec.name, d.name, static_cast<size_t>(nameLength));
        const bool numeric = d.type == XO_NUMERIC;
        rec.kind = numeric ? TWV_NAMEINFO_NUMERIC : TWV_NAMEINFO_CHAR;
        // The true length of a text goes out, while the offset follows from the padded widths: the
        // 12-character column in the example of twvds_setupXV gives 12 and 16.
        rec.attr[0] = numeric ? 8 : d.length;
        rec.attr[1] = static_cast<int32_t>(reader->offsets[j - 1]);
        if (d.label != nullptr && d.labelLen > 0) {
            // If the label cannot be copied its length is sent as 0, so the column loses its label
            // but is still described.
            rec.text = poolCopy(state, d.label, d.labelLen);
            rec.textLength = rec.text != nullptr ? d.labelLen : 0;
        }
        TwvGridWriteNameInfo(state, &rec, 1);
    }
}

int32_t twvds_sendData(RGRDStr* state, InputTableReader* reader, int32_t sendRowCount, int32_t traceNo,
                       int32_t progressNo, int32_t errorNo) {
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, traceNo, nullptr);
    QovGridChannel* ch = state->gridChannel;
    XoTable* table = reader != nullptr && reader->tableSlot != nullptr ? *reader->tableSlot : nullptr;
    if (reader == nullptr || table == nullptr || ch == nullptr) {
        TwvChannelWriter{ch}.i32(0);
        return 0;
    }
    /* about ten notes a table; an unknown or zero count gives a note every row */
    const auto rows32 = static_cast<int32_t>(reader->rowCount);
    // With 25 rows the step is 2. With 5 rows the division gives 0, so the step becomes 5 and one
    // note follows the last row. A count of -1 ends at step 1.
    int32_t step = static_cast<int32_t>(static_cast<double>(reader->rowCount) / 10.0);
    if (step == 0) step = rows32;
    if (step < 1) step = 1;
    // Closing the table and clearing the slot belong together; otherwise closeTable would later
    // close the same table a second time.
    auto fail = [&]() {
        xoclose(table, 0);
        *reader->tableSlot = nullptr;
        xpmlog(TWV_MSG_GROUP, errorNo != 0 ? errorNo : 759, nullptr);
        return 1;
    };
    const int32_t count = reader->columnsSent;
    // The order on the channel is the column count, the type map with its final 0, the row count
    // if asked for, then the length and bytes of each row, and a 0 in place of a length. Two rows
    // of 32 bytes go as 32, row, 32, row, 0.
    if (!put(ch, &count, 4) || !put(ch, reader->typeMap, 4ll * count + 4)) return fail();
    if (sendRowCount != 0 && !put(ch, &rows32, 4)) return fail();
    const auto length = static_cast<int32_t>(reader->rowLength);
    int64_t sent = 0;
    for (;;) {
        const XoStatus st = xybyget(table);
        if (st != XO_OK) {
            const int32_t end = 0;
            ch->write(ch, &end, 4);
            if (st != XO_S_EOF) {
                /* a row the host could not read: the grid must not take the table as whole */
                XoRow row{};
                row.table = table;
                xofprc(&row, st, 1);
                return fail();
            }
            xoclose(table, 0);
            *reader->tableSlot = nullptr;
            return 0;
        }
        // Puts the values of the row just read at the offsets set in twvds_setupXV. The one buffer
        // serves all rows, so it has to be written out before the next row is fetched.
        xyvget(reader->columns, reader->rowBuffer);
        if (!put(ch, &length, 4) || !put(ch, reader->rowBuffer, length)) return fail();
        ++sent;
        // The second condition gives the last row its note when the count is no multiple of the
        // step, as with row 25 at step 2.
        if (progressNo != 0 && (sent % step == 0 || sent == reader->rowCount))
            xpmlog(TWV_MSG_GROUP, progressNo, "%lld %lld", static_cast<long long>(sent),
                   static_cast<long long>(reader->rowCount));
    }
}

/* ================================================================ The data reference descriptor */

int32_t TwvSendDataRefDesc(RGRDStr* state, InputTableRef* ref) {
    const TwvChannelWriter w{state->gridChannel};
    if (ref == nullptr || ref->present == 0) {
        w.i32(0);
        return 0;
    }
    w.i32(ref->present);
    w.i32(ref->index);
    if (ref->hdfs) {
        char path[kHdfsPathBytes];
        const int32_t n = TwvCreateHdfsPath(path, kHdfsPathBytes, ref->options, ref->member);
        // The length sent includes the NUL: /d/abc goes as 7 and seven bytes. The buffer was
        // cleared, so a result of 0 goes as 1 and a single NUL.
        w.i32(n + 1);
        w.bytes(path, n + 1);
    } else {
        const auto n = static_cast<int32_t>(strnlen(ref->member, 32));
        // The 0 stands where an HDFS table has its path length and is followed by the member:
        // RATES goes as 0, 5 and five characters without a NUL.
        w.i32(0);
        w.i32(n);
        w.bytes(ref->member, n);
    }
    // A direct table ends here, as no rows of it are streamed.
    if (ref->direct) return 0;
    InputTableReader* reader = ref->reader;
    // This 0 takes the place of the column count, and no row block follows. An unknown count of -1
    // does not stop here, so such a table is streamed to its end.
    if (reader == nullptr || reader->rowCount == 0) {
        w.i32(0);
        return 0;
    }
    twvds_sendDataDescs(state, reader, 584);
    if ((state->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0)
        xpmlog(TWV_MSG_GROUP, 2562, "%lld %.*s %s", static_cast<long long>(reader->rowCount),
               librefLength(ref->libref), ref->libref, ref->member);
    // The descriptions have to go first. Once the rows have been sent or have failed, the table is
    // closed and ref->table is null, so the reader is dropped with it whatever rc says.
    const int32_t rc = twvds_sendData(state, reader, 1, 581, 925, 926);
    ref->reader = nullptr;
    return rc;
}
