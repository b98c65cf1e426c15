/*
** The grid node of ostrel: the three grid entries, the message layer over
** the launcher's table (pieces, drains, votes, one-process mode), the sync
** points, the journal relay, the option step, the step table, both node
** mains, node work files and the clean-up. The host's grid launcher calls
** gridsetup and then gridinit on the General or gridmain on a Captain.
*/
#include "grid/node/ostrel.h"
#include "grid/node/qovtwvdebugscentrans.h"
#include "grid/node/qovtwvdebugthread.h"
#include "grid/node/rskvarindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "client/scenario/qovportf.h"
#include "client/scenario/qovportpert.h"
#include "grid/cube/qovrbalance.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/ostrelmkt.h"
#include "grid/distribution/qovbench.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrdataref.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovtmxbal.h"
#include "grid/distribution/qovrpmxtbl.h"
#include "grid/distribution/qovrpos.h"
#include "grid/distribution/qovrschema.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/merge/ostrelcq.h"
#include "grid/merge/ostrelcqparm.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/query/qovrhierprog.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/standin/standin.h"
#include "grid/stats/qovrsknum.h"
#include "methods/qovrskutil.h"
#include "methods/rskqscen.h"
#include "methods/sefraneslots.h"
#include "qovnr.h"
#include "qovrskhash.h"
#include "zmrs.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/qovrskcru.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"

/* The host grid launcher's table, bound by gridsetup before either main runs. */
void* gridstuff = nullptr;

namespace {

/* Attribute 3 of a position variable's name-info record: the variable is a cross-classification variable. */
constexpr uint32_t kClassVarFlag = 0x20000000u;

/* Drain buffer of one process: receives what a caller has no room for; never read. */
uint8_t dummyCommBuf[OSTREL_SCRATCH_BYTES];

/* Elements of one piece: at most this many bytes go to the host at once. */
constexpr int64_t kPieceBytes = INT32_MAX;

}  // namespace

/* ================================================================ Type maps */

extern "C" {
const uint32_t OSTREL_CROSINFO_map[OSTREL_CROSINFO_MAP_WORDS] = {
    0x09000000, 0x03000001, 0x03000001, 0x08000001, 0x03000001, 0x03000001, 0x05000001,
    0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001,
    0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001,
    0x08000001, 0x08000001, 0x08000001, 0x06400001, 0x0A000000, 0x00000000};
const uint32_t OSTREL_DENSINFO_map[OSTREL_DENSINFO_MAP_WORDS] = {
    0x09000000, 0x05000001, 0x03000001, 0x03000001, 0x03000001, 0x0A000000, 0x00000000};
const uint32_t int32map[2] = {0x1B000000, 0};
const uint32_t doublemap[2] = {0x05000000, 0};
const uint32_t dblmap[2] = {0x05000000, 0};
const uint32_t qovcharmap[2] = {0x1F000000, 0};
}

/* ========================================================= Protocol trace */

namespace {

thread_local int gTraceFd = -1;        /* this node's trace file, -1 when off */
thread_local int32_t gTraceStep = -1;  /* step in progress */

const char* typeName(QovGridHandle type) {
    GridFunctionSlots* t = ostrelTable();
    if (t == nullptr) return "?";
    if (type == t->typeByte) return "byte";
    if (type == t->typeInt32) return "int32";
    if (type == t->typeInt64) return "int64";
    if (type == t->typeChar) return "char";
    if (type == t->typeDouble) return "double";
    if (type == t->typeUint64) return "uint64";
    return "?";
}

/* One trace line: step, operation, peer (root or rank), count, type. */
void traceLine(const char* op, int32_t peer, int64_t count, QovGridHandle type) {
    if (gTraceFd < 0) return;
    char line[128];
    const int n = snprintf(line, sizeof line, "%d %s %d %lld %s\n", gTraceStep, op, peer,
                           static_cast<long long>(count), typeName(type));
    if (n > 0 && write(gTraceFd, line, static_cast<size_t>(n)) < 0) {
        close(gTraceFd);
        gTraceFd = -1;
    }
}

}  // namespace

void ostrelTraceOpen(int32_t rank) {
    if (gTraceFd >= 0) return;
    char path[1024];
    if (!qovtwvGridSettingText(L"OSENV.OSTREL_PROTOCOL_TRACE", path, 900)) return;
    const size_t used = strlen(path);
    snprintf(path + used, sizeof path - used, "/trace_%d.txt", rank);
    gTraceFd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void ostrelTraceClose(void) {
    if (gTraceFd >= 0) close(gTraceFd);
    gTraceFd = -1;
    gTraceStep = -1;
}

void ostrelTraceStep(int32_t step) { gTraceStep = step; }

/* ====================================================== The message layer */

int64_t get_MPI_Length(int64_t count, QovGridHandle type) {
    GridFunctionSlots* t = ostrelTable();
    if (t == nullptr) return -1;
    if (type == t->typeByte || type == t->typeChar) return count;
    if (type == t->typeInt32) return count * 4;
    if (type == t->typeInt64 || type == t->typeDouble || type == t->typeUint64) return count * 8;
    return -1;
}

namespace {

/* Element size of type, -1 when unknown. */
int64_t elementSize(QovGridHandle type) { return get_MPI_Length(1, type); }

/* Elements of the next piece of remaining elements of size sz. */
int32_t pieceOf(int64_t remaining, int64_t sz) {
    const int64_t p = kPieceBytes / sz;
    return static_cast<int32_t>(remaining < p ? remaining : p);
}

}  // namespace

QovStatus ostrel_MPI_Send(const void* buf, int64_t count, QovGridHandle type, int32_t dest,
                          int32_t tag, QovGridHandle comm) {
    GridFunctionSlots* t = ostrelTable();
    if (count <= 0) return QOV_OK;
    const int64_t sz = elementSize(type);
    if (t == nullptr || sz < 0) return QOVG_S_BADTYPE;
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    QovStatus first = QOV_OK;
    while (count > 0) {
        const int32_t n = pieceOf(count, sz);
        traceLine("send", dest, n, type);
        const QovStatus st = t->send(p, n, type, dest, tag, comm);
        if (first == QOV_OK) first = st;
        p += n * sz;
        count -= n;
    }
    return first;
}

QovStatus ostrel_MPI_Recv(void* buf, int64_t count, QovGridHandle type, int32_t source,
                          int32_t tag, QovGridHandle comm, QovGridRecvStatus* status) {
    GridFunctionSlots* t = ostrelTable();
    if (count <= 0) return QOV_OK;
    const int64_t sz = elementSize(type);
    if (t == nullptr || sz < 0) return QOVG_S_BADTYPE;
    uint8_t* p = static_cast<uint8_t*>(buf);
    QovStatus first = QOV_OK;
    while (count > 0) {
        const int32_t n = pieceOf(count, sz);
        traceLine("recv", source, n, type);
        const QovStatus st = t->recv(p, n, type, source, tag, comm, status);
        if (first == QOV_OK) first = st;
        p += n * sz;
        count -= n;
    }
    return first;
}

QovStatus ostrel_MPI_Bcast(void* buf, int64_t count, QovGridHandle type, int32_t root,
                           QovGridHandle comm) {
    GridFunctionSlots* t = ostrelTable();
    if (comm == OSTREL_SOLO_WORKERS || count <= 0) return QOV_OK;
    const int64_t sz = elementSize(type);
    if (t == nullptr || sz < 0) return QOVG_S_BADTYPE;
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (count > 0) {
        const int32_t n = pieceOf(count, sz);
        traceLine("bcast", root, n, type);
        const QovStatus st = t->bcast(p, n, type, root, comm);
        if (st != QOV_OK) return st;
        p += n * sz;
        count -= n;
    }
    return QOV_OK;
}

namespace {

/* On the one-process Captains' communicator a reduction is its own contribution. */
QovStatus soloCopy(const void* send, void* recv, int64_t count, QovGridHandle type) {
    GridFunctionSlots* t = ostrelTable();
    const int64_t bytes = get_MPI_Length(count, type);
    if (bytes < 0) return QOVG_S_BADTYPE;
    if (t != nullptr && send != t->inPlace && send != recv && bytes > 0)
        memmove(recv, send, static_cast<size_t>(bytes));
    return QOV_OK;
}

}  // namespace

QovStatus ostrel_MPI_Reduce(const void* send, void* recv, int32_t count, QovGridHandle type,
                            QovGridHandle op, int32_t root, QovGridHandle comm) {
    if (comm == OSTREL_SOLO_WORKERS) return soloCopy(send, recv, count, type);
    GridFunctionSlots* t = ostrelTable();
    traceLine("reduce", root, count, type);
    return t->reduce(send, recv, count, type, op, root, comm);
}

QovStatus ostrel_MPI_Reduce_InPlace(void* buf, int32_t count, QovGridHandle type,
                                    QovGridHandle op, int32_t root, QovGridHandle comm) {
    if (comm == OSTREL_SOLO_WORKERS) return QOV_OK;
    GridFunctionSlots* t = ostrelTable();
    int32_t rank = -1;
    QovStatus st = t->commRank(comm, &rank);
    if (st != QOV_OK) return st;
    return ostrel_MPI_Reduce(rank == root ? t->inPlace : buf, buf, count, type, op, root, comm);
}

QovStatus ostrel_MPI_Allreduce(const void* send, void* recv, int32_t count, QovGridHandle type,
                               QovGridHandle op, QovGridHandle comm) {
    if (comm == OSTREL_SOLO_WORKERS) return soloCopy(send, recv, count, type);
    GridFunctionSlots* t = ostrelTable();
    traceLine("allreduce", -1, count, type);
    return t->allreduce(send, recv, count, type, op, comm);
}

QovStatus ostrel_MPI_Allgather(const void* send, int32_t scount, QovGridHandle stype, void* recv,
                               int32_t rcount, QovGridHandle rtype, QovGridHandle comm) {
    if (comm == OSTREL_SOLO_WORKERS) return soloCopy(send, recv, scount, stype);
    GridFunctionSlots* t = ostrelTable();
    traceLine("allgather", -1, scount, stype);
    return t->allgather(send, scount, stype, recv, rcount, rtype, comm);
}

void ostrel_MPI_Abort(QovGridHandle comm, int32_t code) {
    GridFunctionSlots* t = ostrelTable();
    traceLine("abort", -1, code, 0);
    t->abort(comm, code);
    /* the host's abort does not return; should a table's abort come back, end the process */
    _exit(code == 0 ? 1 : (code & 0xFF) == 0 ? 1 : code & 0xFF);
}

int32_t ostrelCapAndGenSync(int32_t rank, int32_t value) {
    GridFunctionSlots* t = ostrelTable();
    if (ostrelSoloMode()) {
        /* the General's value goes down, the Captain's comes up */
        int32_t general = value, captain = value;
        if (rank == t->generalRank) {
            ostrel_MPI_Bcast(&general, 1, t->typeInt32, t->generalRank, t->commWorld);
            ostrel_MPI_Recv(&captain, 1, t->typeInt32, 0, 0, t->commWorld, nullptr);
        } else {
            ostrel_MPI_Bcast(&general, 1, t->typeInt32, t->generalRank, t->commWorld);
            ostrel_MPI_Send(&captain, 1, t->typeInt32, t->generalRank, 0, t->commWorld);
        }
        return static_cast<int32_t>(static_cast<uint32_t>(general) + static_cast<uint32_t>(captain));
    }
    int32_t sum = value;
    ostrel_MPI_Allreduce(t->inPlace, &sum, 1, t->typeInt32, t->opSum, t->commWorld);
    return sum;
}

int32_t ostrelAllNodesMax(int32_t rank, int32_t value) {
    GridFunctionSlots* t = ostrelTable();
    if (ostrelSoloMode()) {
        int32_t general = value, captain = value;
        ostrel_MPI_Bcast(&general, 1, t->typeInt32, t->generalRank, t->commWorld);
        if (rank == t->generalRank) ostrel_MPI_Recv(&captain, 1, t->typeInt32, 0, 0, t->commWorld, nullptr);
        else ostrel_MPI_Send(&captain, 1, t->typeInt32, t->generalRank, 0, t->commWorld);
        return general > captain ? general : captain;
    }
    int32_t most = value;
    ostrel_MPI_Allreduce(t->inPlace, &most, 1, t->typeInt32, t->opMax, t->commWorld);
    return most;
}

QovGridHandle createWorkerComm(void) {
    GridFunctionSlots* t = ostrelTable();
    if (ostrelSoloMode()) return OSTREL_SOLO_WORKERS;
    QovGridHandle world = 0, workers = 0, comm = QOVG_COMM_NULL;
    const int32_t general = t->generalRank;
    if (t->commGroup(t->commWorld, &world) != QOV_OK) return QOVG_COMM_NULL;
    if (t->groupExcl(world, 1, &general, &workers) != QOV_OK) return QOVG_COMM_NULL;
    if (t->commCreate(t->commWorld, workers, &comm) != QOV_OK) return QOVG_COMM_NULL;
    return comm;
}

void qovrSendRecvBcast(void* buf, int64_t count, QovGridHandle type, int32_t root, int32_t dest,
                       QovGridHandle comm, int32_t rank, QovStatus* status) {
    if (count <= 0) return;
    QovStatus st = QOV_OK;
    void* block = nullptr;
    if (buf == nullptr) {
        /* the sender's pieces must be met piece for piece: take the whole transfer */
        const int64_t bytes = get_MPI_Length(count, type);
        block = bytes > 0 ? ::operator new(static_cast<size_t>(bytes), std::nothrow) : nullptr;
        if (block == nullptr) ostrel_MPI_Abort(ostrelTable()->commWorld, -1);
        memset(block, 0, static_cast<size_t>(bytes));
        buf = block;
        st = OSTREL_S_NULLBUF;
    }
    QovStatus moved;
    if (dest == -1) moved = ostrel_MPI_Bcast(buf, count, type, root, comm);
    else if (rank == root) moved = ostrel_MPI_Send(buf, count, type, dest, 0, comm);
    else moved = ostrel_MPI_Recv(buf, count, type, root, 0, comm, nullptr);
    if (moved != QOV_OK) st = OSTREL_S_MPI;
    ::operator delete(block);
    if (status != nullptr && *status == QOV_OK) *status = st;
}

QovStatus QOVReadFromClient(QovGridChannel* ch, void* buf, int64_t bytes, const uint32_t* map) {
    GridFunctionSlots* t = ostrelTable();
    if (ch == nullptr || bytes <= 0) return QOV_OK;
    if (buf != nullptr)
        return t->clientRead(ch, buf, bytes, map, t) == QOV_OK ? QOV_OK : OSTREL_S_CLIENT;
    /* no room: the stream is drained raw so that the next item is read in its place */
    while (bytes > 0) {
        const int64_t n = bytes < OSTREL_SCRATCH_BYTES ? bytes : OSTREL_SCRATCH_BYTES;
        if (t->clientRead(ch, dummyCommBuf, n, nullptr, t) != QOV_OK) return OSTREL_S_CLIENT;
        bytes -= n;
    }
    return OSTREL_S_NULLBUF;
}

QovStatus QOVWriteToClient(QovGridChannel* ch, const void* buf, int64_t bytes) {
    GridFunctionSlots* t = ostrelTable();
    if (ch == nullptr) return QOV_S_BADARG;
    if (bytes <= 0) return QOV_OK;
    return t->clientWrite(ch, buf, bytes);
}

QovStatus qovWait(QOVThread* self, int32_t n, QOVEvent** events, int32_t* outIndex, int32_t flag,
                  int64_t timeoutMs) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return QOV_S_BADARG;
    if (self == nullptr) self = h->qovThreadSelf(h);
    if (self == nullptr) self = h->defaultThread;
    if (self == nullptr) return QOV_S_BADARG;
    return h->qovWait(h, self, n, events, outIndex, flag, timeoutMs);
}

QovStatus ostrelBcastInt(int32_t* v, int32_t root) {
    GridFunctionSlots* t = ostrelTable();
    return ostrel_MPI_Bcast(v, 1, t->typeInt32, root, t->commWorld);
}

QovStatus ostrelSendInt(int32_t v, int32_t dest) {
    GridFunctionSlots* t = ostrelTable();
    return ostrel_MPI_Send(&v, 1, t->typeInt32, dest, 0, t->commWorld);
}

QovStatus ostrelRecvInt(int32_t* v, int32_t source) {
    GridFunctionSlots* t = ostrelTable();
    return ostrel_MPI_Recv(v, 1, t->typeInt32, source, 0, t->commWorld, nullptr);
}

QovStatus ostrelReadInt(GeneralNode* g, int32_t* v) {
    return QOVReadFromClient(g->node->client, v, 4, g->intMap);
}

QovStatus ostrelWriteInt(NodeState* ns, int32_t v) { return QOVWriteToClient(ns->client, &v, 4); }

/* ======================================================= One-process mode */

/*
** In one-process mode the host's one-process back end carries the
** hand-over block: the General (rank 1) and the Captain (rank 0,
** "ostrelThread") are both recorded and the General's rank is set before
** either runs, a hand-over of another length is a protocol fault, and a
** give-up posts -1 and ends the side's main through the kernel's guarded
** call, after which the main's resume path runs.
*/
bool ostrelSoloMode(void) {
    GridFunctionSlots* t = ostrelTable();
    return t != nullptr && t->backEnd == QOVG_BACKEND_LOCAL;
}

void waitForGridMainThread(void) {
    GridFunctionSlots* t = ostrelTable();
    if (t != nullptr && t->joinCaptain != nullptr) t->joinCaptain(0);
    /* the process-wide services end once, on the General, after the join */
    qovtwvTraceBackTerm();
}

/* =========================================================== Sync points */

int32_t ostrelStatusWord(QovStatus st) {
    if (st == QOV_OK) return OSTREL_W_OK;
    if (st == QOV_S_NOMEM) return OSTREL_W_NOMEM;
    if (st == QOV_S_EOD) return OSTREL_W_EOD;
    return OSTREL_W_FAILED;
}

QovStatus ostrelWordStatus(int32_t word) {
    if (word == OSTREL_W_OK) return QOV_OK;
    if (word == OSTREL_W_NOMEM) return QOV_S_NOMEM;
    if (word == OSTREL_W_EOD) return QOV_S_EOD;
    return QOV_S_BADARG;
}

QovStatus genSyncPoint(GeneralNode* g, QovStatus own) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = g->node;
    int32_t verdict = OSTREL_W_OK;
    QovStatus result = QOV_OK;
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t word = OSTREL_W_FAILED;
        if (ostrelRecvInt(&word, r) != QOV_OK) word = OSTREL_W_FAILED;
        if (result != QOV_OK || word == OSTREL_W_OK) continue;
        if (word == OSTREL_W_NOMEM) {
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN,
                             L"Worker %d did not have enough memory to handle the request from the root node.",
                             0, r);
            result = QOV_S_NOMEM;
        } else if (word == OSTREL_W_EOD) {
            result = QOV_S_EOD;
        } else {
            /* a word outside the table is a failure too: a desync must not pass */
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"Worker %d could not handle the request from the root node.", 0, r);
            result = QOV_S_BADARG;
            word = OSTREL_W_FAILED;
        }
        verdict = word;
    }
    /* the General's own failure joins the verdict */
    if (result == QOV_OK && own != QOV_OK) {
        verdict = ostrelStatusWord(own);
        result = ostrelWordStatus(verdict);
    }
    ostrelBcastInt(&verdict, t->generalRank);
    return result;
}

QovStatus capIsGenContinuing(void) {
    int32_t word = OSTREL_W_FAILED;
    if (ostrelRecvInt(&word, ostrelTable()->generalRank) != QOV_OK) return QOV_S_BADARG;
    if (word == OSTREL_W_OK) return QOV_OK;
    if (word == OSTREL_W_NOMEM) return QOV_S_NOMEM;
    return QOV_S_BADARG;
}

/* ========================================================= Journal relay */

namespace {

/* The line sink of one shipment. */
struct JournalWriter {
    QOVLineSink head;            /* 0: "nevo" and the four operations */
    QOVTranscoder* converter;    /* kernel text -> session encoding, or null */
    QovGridChannel* client;      /* null: to the General */
};
static_assert(offsetof(JournalWriter, head) == 0);

/* Send one piece: int32 n, then n bytes (to the General or to the client). */
void sendPiece(const JournalWriter* w, const char* text, int32_t n) {
    if (n <= 0) return;
    GridFunctionSlots* t = ostrelTable();
    if (w->client != nullptr) {
        QOVWriteToClient(w->client, &n, 4);
        QOVWriteToClient(w->client, text, n);
    } else {
        ostrel_MPI_Send(&n, 1, t->typeInt32, t->generalRank, 0, t->commWorld);
        ostrel_MPI_Send(text, n, t->typeChar, t->generalRank, 0, t->commWorld);
    }
}

QovStatus jnltolog_writeline(QOVLineSink* sink, const QOVChar* text, int64_t count, int32_t) {
    const JournalWriter* w = reinterpret_cast<const JournalWriter*>(sink);
    char line[OSTREL_JOURNAL_PIECE_MAX + 1];
    while (count > 0) {
        const int64_t chars = count < OSTREL_JOURNAL_PIECE_MAX ? count : OSTREL_JOURNAL_PIECE_MAX;
        int64_t len = -1;
        if (w->converter != nullptr) {
            int64_t got = 0;
            if (w->converter->convert(w->converter, text, chars * static_cast<int64_t>(sizeof(QOVChar)),
                                      line, 8184, &got, 0) == QOV_OK &&
                got >= 0 && got <= OSTREL_JOURNAL_PIECE_MAX)
                len = got;
        }
        if (len < 0) {
            for (int64_t i = 0; i < chars; ++i)
                line[i] = static_cast<char>(static_cast<uint32_t>(text[i]) & 0xFF);
            len = chars;
        }
        line[len] = '\0';
        sendPiece(w, line, static_cast<int32_t>(len));
        text += chars;
        count -= chars;
    }
    return QOV_OK;
}

/* Raw narrow text in pieces of at most 999 bytes. */
QovStatus jnltolog_write(QOVLineSink* sink, const QOVChar* raw, int64_t count) {
    const JournalWriter* w = reinterpret_cast<const JournalWriter*>(sink);
    const char* text = reinterpret_cast<const char*>(raw);
    while (count > 0) {
        const int32_t n = static_cast<int32_t>(count < OSTREL_RAW_PIECE_MAX ? count : OSTREL_RAW_PIECE_MAX);
        sendPiece(w, text, n);
        text += n;
        count -= n;
    }
    return QOV_OK;
}

QovStatus jnltolog_destroy(QOVLineSink*) { return QOV_OK; }
QovStatus jnltolog_flush(QOVLineSink*) { return QOV_OK; }

/* The session encoding: "QOVNLS.QEL_SESSION_CEI", else the language service's. */
int32_t sessionEncoding(QOVHandle* h, QOVLangService* ls) {
    static const QOVChar kName[] = L"QOVNLS.QEL_SESSION_CEI";
    int64_t enc = 0;
    int64_t size = sizeof enc;
    if (h->qovNameValueGet(h, kName, 21, QOV_NV_INT64, &enc, &size) == QOV_OK)
        return static_cast<int32_t>(enc);
    return ls->sessionEncoding != nullptr ? ls->sessionEncoding(ls) : QOV_ENC_UTF8;
}

/* Ship the pending lines of j through a writer towards client (null: the General). */
int32_t shipJournal(QOVJournal* j, QovGridChannel* client) {
    if (j == nullptr || j->hasContent(j) == 0) return 0;
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    JournalWriter w;
    memset(&w, 0, sizeof w);
    if (ls != nullptr && ls->fromKernelCreate != nullptr)
        w.converter = ls->fromKernelCreate(ls, sessionEncoding(h, ls), 0, 0);
    w.head.tag = QOV_TAG_NEVO;
    w.head.destroy = jnltolog_destroy;
    w.head.flush = jnltolog_flush;
    w.head.write = jnltolog_write;
    w.head.writeLine = jnltolog_writeline;
    w.client = client;
    int32_t rc = 0;
    if (j->attachSink(j, &w.head, QOV_SINK_KIND_LINES) != QOV_OK) {
        rc = -1;
    } else {
        j->flush(j);
        j->attachSink(j, nullptr, QOV_SINK_KIND_LINES);
    }
    if (w.converter != nullptr) w.converter->destroy(w.converter);
    return rc;
}

}  // namespace

int32_t jnltogen(QOVJournal* j, int32_t) { return shipJournal(j, nullptr); }

int32_t jnlgentoclient(QOVJournal* j, int32_t, QovGridChannel* ch) { return shipJournal(j, ch); }

int32_t NextActiveCapn(const int32_t* active, int32_t captains, int32_t r) {
    for (int32_t i = r + 1; i < captains; ++i)
        if (active == nullptr || active[i] != 0) return i;
    return captains;
}

QovStatus journalsToClientActive(GeneralNode* g, int32_t generalOnly, int32_t activeOnly) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = g->node;
    ostrelWriteInt(ns, OSTREL_W_JOURNAL);
    QovStatus failed = QOV_OK;
    char piece[OSTREL_JOURNAL_PIECE_MAX + 1];
    const bool everyone = activeOnly == 0 || g->active == nullptr;
    const int32_t first = everyone ? 0 : (ns->firstActive >= 0 ? ns->firstActive : ns->captains);
    if (generalOnly == 0) {
        for (int32_t c = first; c < ns->captains;
             c = everyone ? c + 1 : NextActiveCapn(g->active, ns->captains, c)) {
            const char go = 1;
            ostrel_MPI_Send(&go, 1, t->typeChar, c, 0, t->commWorld);
            int32_t word = 0;
            ostrelRecvInt(&word, c);
            if (word != OSTREL_W_JOURNAL) {
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                 L"The root node was gathering journals from worker nodes, but received an unexpected message from worker %d, instead.",
                                 0, c);
                failed = QOV_S_BADARG;
                break;
            }
            for (;;) {
                int32_t n = 0;
                ostrelRecvInt(&n, c);
                if (n == 0) break;
                if (n < 0 || n > OSTREL_JOURNAL_PIECE_MAX) {
                    /* a piece the relay cannot hold: the two ends are out of step */
                    qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                     L"The root node was gathering journals from worker nodes, but received an unexpected message from worker %d, instead.",
                                     0, c);
                    ostrel_MPI_Abort(t->commWorld, -1);
                }
                ostrel_MPI_Recv(piece, n, t->typeChar, c, 0, t->commWorld, nullptr);
                ostrelWriteInt(ns, n);
                QOVWriteToClient(ns->client, piece, n);
            }
        }
    }
    const int32_t own = jnlgentoclient(ns->taskJnl, 0, ns->client);
    if (failed != QOV_OK) return failed;
    if (own == 0) ostrelWriteInt(ns, OSTREL_W_END);
    /* every Captain sent its lines and waits for the acknowledgement, also when the General's own could not go */
    if (generalOnly == 0) {
        const char ack = 1;
        for (int32_t c = first; c < ns->captains;
             c = everyone ? c + 1 : NextActiveCapn(g->active, ns->captains, c))
            ostrel_MPI_Send(&ack, 1, t->typeChar, c, 0, t->commWorld);
    }
    return own != 0 ? static_cast<QovStatus>(own) : QOV_OK;
}

QovStatus journalsToClient(GeneralNode* g, int32_t generalOnly) {
    return journalsToClientActive(g, generalOnly, 0);
}

void threadJnlsToGeneral(CaptainNode* c, bool threadJournals, bool traces) {
    const QovrskPrivate* q = computeOf(c);
    if (q == nullptr || q->threads == nullptr) return;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        const ThreadCtx* th = q->threads[i];
        if (th == nullptr) continue;
        if (threadJournals) jnltogen(th->journal, 0);
        if (traces) jnltogen(th->traceJournal, 0);
    }
}

void traceJnlsToGeneral(CaptainNode* c, int32_t withNodeJournals, int32_t) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = c->node;
    char go = 0;
    ostrel_MPI_Recv(&go, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
    ostrelSendInt(OSTREL_W_JOURNAL, t->generalRank);
    if (withNodeJournals != 0) {
        jnltogen(ns->taskJnl, 0);
        jnltogen(ns->errJnl, 0);
        threadJnlsToGeneral(c, true, false);
    }
    threadJnlsToGeneral(c, false, true);
    ostrelSendInt(OSTREL_W_END, t->generalRank);
    char ack = 0;
    ostrel_MPI_Recv(&ack, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
}

/* ================================================================ Helpers */

void* ostrelAlloc(NodeState* ns, uint64_t bytes) {
    if (bytes == 0) bytes = 1;
    void* p = qovmAllocTracker("ostrel", __LINE__, ns->base.pool, bytes, static_cast<int32_t>(QOV_ALLOC_ZERO));
    if (p == nullptr && ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, ostrelMsg(2));
    return p;
}

void ostrelFree(NodeState* ns, void* block) {
    if (block != nullptr) ns->base.pool->free(ns->base.pool, block);
}

int32_t ostrelCubeTotal(const NodeState* ns) {
    if (ns->cubes == nullptr) return 0;
    return ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
}

bool dnParametersMakeRoom(NodeState* ns, DnParameters& p, int32_t n, bool vectors) {
    ostrelFree(ns, p.matrix);
    ostrelFree(ns, p.steps);
    ostrelFree(ns, p.multipliers);
    p.matrix = p.steps = p.multipliers = nullptr;
    p.held = 0;
    p.factors = n;
    p.packed = static_cast<int64_t>(n) * (static_cast<int64_t>(n) + 1) / 2;
    if (p.packed > INT32_MAX) return false;
    p.matrix = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(p.packed) * 8));
    if (vectors) {
        p.steps = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
        p.multipliers = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
    }
    if (p.matrix != nullptr && (!vectors || (p.steps != nullptr && p.multipliers != nullptr))) return true;
    ostrelFree(ns, p.matrix);
    ostrelFree(ns, p.steps);
    ostrelFree(ns, p.multipliers);
    p.matrix = p.steps = p.multipliers = nullptr;
    return false;
}

namespace {

bool generic(const NodeState* ns) { return (ns->options.runFlags & OSTREL_RUN_GENERIC) != 0; }

/* Timers run with the timing flag and without the interactive setting. */
bool timing(const NodeState* ns) {
    return (ns->options.runFlags & OSTREL_RUN_TIMING) != 0 && ns->options.interactiveMode == 0;
}

/* One timer line for the phase since the last mark; the mark moves on. */
void timerLine(NodeState* ns, const char* phase) {
    if (!timing(ns)) return;
    const int64_t now = ostrelTable()->clockMs();
    qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO,
                     ns->isGeneral ? L"RSKTIMER-General: %hs took %.3f seconds."
                                   : L"RSKTIMER-Captain: %hs took %.3f seconds.",
                     0, phase, static_cast<double>(now - ns->timerMark) / 1000.0);
    ns->timerMark = now;
}

}  // namespace

void nodeError(NodeState* ns, const QOVChar* fmt, ...) {
    QOVJournal* j = ns != nullptr && ns->taskJnl != nullptr ? ns->taskJnl
                    : ns != nullptr && ns->errJnl != nullptr ? ns->errJnl
                    : Exported_QOVHandle != nullptr ? Exported_QOVHandle->defaultJournal : nullptr;
    if (j == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    j->MessageToJnl(j, QOV_LVL_ERROR, fmt, 0, ap);
    va_end(ap);
}

namespace {

/*
** A block of bytes from the client broadcast to every node, when the
** General has no room for it: the client's bytes are drained and zeros go
** out, so that every node makes the same transfers.
*/
QovStatus relayBytes(GeneralNode* g, char* keep, int64_t bytes, const uint32_t* map, QovGridHandle type) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = g->node;
    QovStatus st = QOVReadFromClient(ns->client, keep, bytes, map);
    QovStatus moved = QOV_OK;
    const int64_t count = bytes / get_MPI_Length(1, type);
    qovrSendRecvBcast(keep, count, type, t->generalRank, -1, t->commWorld, ns->ownRank, &moved);
    if (st == QOV_OK && moved != QOV_OK && moved != OSTREL_S_NULLBUF) st = moved;
    return st;
}

}  // namespace

/* ======================================================= Name-info records */

QovStatus ostrel_gridReadNameInfo(GeneralNode* g, NameInfo* a, int32_t count) {
    NodeState* ns = g->node;
    for (int32_t i = 0; i < count; ++i) {
        NameInfo* r = &a[i];
        QovStatus st = QOVReadFromClient(ns->client, r->name, 32, g->charMap);
        r->terminator = 0;
        if (st == QOV_OK) st = QOVReadFromClient(ns->client, &r->kind, 1, g->charMap);
        if (st == QOV_OK) st = QOVReadFromClient(ns->client, r->attr, 20, g->intMap);
        int32_t len = 0;
        if (st == QOV_OK) st = QOVReadFromClient(ns->client, &len, 4, g->intMap);
        if (st != QOV_OK) return st;
        if (len < 1) {
            ostrelFree(ns, r->text);
            r->text = nullptr;
            r->textLength = len;
            continue;
        }
        if (r->text == nullptr || r->textLength < len) {
            ostrelFree(ns, r->text);
            r->text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len) + 1));
        }
        r->textLength = len;
        if (r->text == nullptr) return QOV_S_NOMEM;
        st = QOVReadFromClient(ns->client, r->text, len, g->charMap);
        r->text[len] = 0;
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

QovStatus ostrel_gridWriteNameInfo(GeneralNode* g, const NameInfo* a, int32_t count) {
    QovGridChannel* ch = g->node->client;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < count; ++i) {
        st = QOVWriteToClient(ch, a[i].name, 32);
        if (st == QOV_OK) st = QOVWriteToClient(ch, &a[i].kind, 1);
        if (st == QOV_OK) st = QOVWriteToClient(ch, a[i].attr, 20);
        if (st == QOV_OK) st = QOVWriteToClient(ch, &a[i].textLength, 4);
        if (st == QOV_OK && a[i].textLength > 0) st = QOVWriteToClient(ch, a[i].text, a[i].textLength);
    }
    return st;
}

namespace {

/* The six int32 of a record one by one, by broadcast (dest -2), send (dest >= 0) or receive. */
QovStatus moveInts(NameInfo* r, int32_t peer, int32_t mode, QovGridHandle comm) {
    GridFunctionSlots* t = ostrelTable();
    int32_t* v[6] = {&r->attr[0], &r->attr[1], &r->attr[2], &r->attr[3], &r->attr[4], &r->textLength};
    QovStatus first = QOV_OK;
    for (int32_t* p : v) {
        QovStatus st = mode == 0   ? ostrel_MPI_Bcast(p, 1, t->typeInt32, peer, comm)
                       : mode == 1 ? ostrel_MPI_Send(p, 1, t->typeInt32, peer, 0, comm)
                                   : ostrel_MPI_Recv(p, 1, t->typeInt32, peer, 0, comm, nullptr);
        if (first == QOV_OK) first = st;
    }
    return first;
}

}  // namespace

QovStatus ostrel_bcastNameInfo(QOVPool* pool, NameInfo* a, int32_t count, int32_t root, QovGridHandle comm,
                               int32_t rank) {
    GridFunctionSlots* t = ostrelTable();
    for (int32_t i = 0; i < count; ++i) {
        NameInfo* r = &a[i];
        ostrel_MPI_Bcast(r->name, 32, t->typeChar, root, comm);
        r->terminator = 0;
        ostrel_MPI_Bcast(&r->kind, 1, t->typeChar, root, comm);
        moveInts(r, root, 0, comm);
        if (r->textLength <= 0) continue;
        if (rank != root) {
            r->text = static_cast<char*>(qovmAllocTracker("ostrel", __LINE__, pool,
                                                          static_cast<uint64_t>(r->textLength) + 1,
                                                          static_cast<int32_t>(QOV_ALLOC_ZERO)));
            if (r->text == nullptr) {
                /* the text still travels, so the later records stay in step */
                QovStatus st = QOV_OK;
                qovrSendRecvBcast(nullptr, r->textLength, t->typeChar, root, -1, comm, rank, &st);
                return QOV_S_NOMEM;
            }
        }
        ostrel_MPI_Bcast(r->text, r->textLength, t->typeChar, root, comm);
        r->text[r->textLength] = 0;
    }
    return QOV_OK;
}

QovStatus ostrel_sendNameInfo(const NameInfo* a, int32_t count, int32_t dest, int32_t tag, QovGridHandle comm) {
    GridFunctionSlots* t = ostrelTable();
    QovStatus first = QOV_OK;
    for (int32_t i = 0; i < count; ++i) {
        NameInfo r = a[i];
        QovStatus st = ostrel_MPI_Send(r.name, 32, t->typeChar, dest, tag, comm);
        if (first == QOV_OK) first = st;
        st = ostrel_MPI_Send(&r.kind, 1, t->typeChar, dest, tag, comm);
        if (first == QOV_OK) first = st;
        st = moveInts(&r, dest, 1, comm);
        if (first == QOV_OK) first = st;
        if (r.textLength > 0) {
            st = ostrel_MPI_Send(r.text, r.textLength, t->typeChar, dest, tag, comm);
            if (first == QOV_OK) first = st;
        }
    }
    return first;
}

QovStatus ostrel_recvNameInfo(QOVPool* pool, NameInfo* a, int32_t count, int32_t source, int32_t tag,
                              QovGridHandle comm, QovGridRecvStatus* status) {
    GridFunctionSlots* t = ostrelTable();
    for (int32_t i = 0; i < count; ++i) {
        NameInfo* r = &a[i];
        ostrel_MPI_Recv(r->name, 32, t->typeChar, source, tag, comm, status);
        r->terminator = 0;
        ostrel_MPI_Recv(&r->kind, 1, t->typeChar, source, tag, comm, status);
        moveInts(r, source, 2, comm);
        if (r->textLength <= 0) continue;
        r->text = static_cast<char*>(qovmAllocTracker("ostrel", __LINE__, pool,
                                                      static_cast<uint64_t>(r->textLength) + 1,
                                                      static_cast<int32_t>(QOV_ALLOC_ZERO)));
        if (r->text == nullptr) {
            QovStatus st = QOV_OK;
            qovrSendRecvBcast(nullptr, r->textLength, t->typeChar, source, 0, comm, -1, &st);
            return QOV_S_NOMEM;
        }
        ostrel_MPI_Recv(r->text, r->textLength, t->typeChar, source, tag, comm, status);
        r->text[r->textLength] = 0;
    }
    return QOV_OK;
}

/* ========================================================= The option step */

namespace {

/* Rooms of the option texts. */
constexpr int32_t kAnalysisNameMax = 35;
constexpr int32_t kGridPathMax = 512;
constexpr int32_t kStreamTextMax = 4096;

/*
** The General's side of one stream item. An item is read only while the
** step's status is 0; what goes out is then what was read, else a 0 (or -1
** for a text length: no text follows), so the Captains always take the
** same broadcasts and learn the failure at the step's vote.
*/
struct Stream {
    GeneralNode* g;
    QovStatus st;
};

int32_t streamInt(Stream* s) {
    int32_t v = 0;
    if (s->st == QOV_OK) s->st = ostrelReadInt(s->g, &v);
    if (s->st != QOV_OK) v = 0;
    ostrelBcastInt(&v, ostrelTable()->generalRank);
    return v;
}

double streamDouble(Stream* s) {
    GridFunctionSlots* t = ostrelTable();
    double v = 0;
    if (s->st == QOV_OK) s->st = QOVReadFromClient(s->g->node->client, &v, 8, s->g->doubleMap);
    if (s->st != QOV_OK) v = 0;
    ostrel_MPI_Bcast(&v, 1, t->typeDouble, t->generalRank, t->commWorld);
    return v;
}

/* The run label of step 0 (32 characters) kept in the node without its trailing blanks. */
void keepRunLabel(NodeState* ns, const char* label) {
    size_t n = strnlen(label, 32);
    while (n > 0 && label[n - 1] == ' ') --n;
    memcpy(ns->runLabel, label, n);
    ns->runLabel[n] = 0;
}

/* Fixed-width characters read with the character map and broadcast as bytes. */
void streamChars(Stream* s, char* out, int32_t n) {
    GridFunctionSlots* t = ostrelTable();
    if (s->st == QOV_OK) s->st = QOVReadFromClient(s->g->node->client, out, n, s->g->charMap);
    if (s->st != QOV_OK) memset(out, 0, static_cast<size_t>(n));
    ostrel_MPI_Bcast(out, n, t->typeByte, t->generalRank, t->commWorld);
}

/*
** A text: int32 L and L characters. A text longer than max (or than the
** room of out, cap bytes with its terminator) is read and dropped and
** fails the step; the length broadcast is -1 whenever no text follows.
*/
int32_t streamText(Stream* s, char* out, int32_t cap, int32_t max) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = s->g->node;
    int32_t len = -1;
    if (s->st == QOV_OK) s->st = ostrelReadInt(s->g, &len);
    if (s->st == QOV_OK && len > max) {
        QOVReadFromClient(ns->client, nullptr, len, nullptr);
        nodeError(ns, L"An option text of %d characters is longer than the %d the grid takes.", len, max);
        s->st = QOV_S_BADARG;
    }
    if (s->st != QOV_OK || len < 0) len = -1;
    if (len > 0 && (out == nullptr || len >= cap)) {
        QOVReadFromClient(ns->client, nullptr, len, nullptr);
        s->st = out == nullptr ? QOV_S_NOMEM : QOV_S_BADARG;
        len = -1;
    }
    ostrelBcastInt(&len, t->generalRank);
    if (len <= 0) return len;
    if (s->st == QOV_OK) s->st = QOVReadFromClient(ns->client, out, len, s->g->charMap);
    out[len] = 0;
    ostrel_MPI_Bcast(out, len, t->typeChar, t->generalRank, t->commWorld);
    return len;
}

/* The Captain's mirrors. */
int32_t takeInt() {
    int32_t v = 0;
    ostrelBcastInt(&v, ostrelTable()->generalRank);
    return v;
}

double takeDouble() {
    GridFunctionSlots* t = ostrelTable();
    double v = 0;
    ostrel_MPI_Bcast(&v, 1, t->typeDouble, t->generalRank, t->commWorld);
    return v;
}

void takeBytes(void* out, int32_t n) {
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Bcast(out, n, t->typeByte, t->generalRank, t->commWorld);
}

/* A text into out (cap bytes); a longer one is taken whole and dropped (st 0x803FC009). */
int32_t takeText(NodeState* ns, char* out, int32_t cap, QovStatus* st) {
    GridFunctionSlots* t = ostrelTable();
    int32_t len = takeInt();
    if (len <= 0) return len;
    if (len >= cap || out == nullptr) {
        qovrSendRecvBcast(nullptr, len, t->typeChar, t->generalRank, -1, t->commWorld, ns->ownRank, st);
        if (*st == QOV_OK || *st == OSTREL_S_NULLBUF) *st = QOV_S_BADARG;
        return -1;
    }
    ostrel_MPI_Bcast(out, len, t->typeChar, t->generalRank, t->commWorld);
    out[len] = 0;
    return len;
}

/* Transcoders of the client's session encoding, from the host language service. */
void makeTranscoders(NodeState* ns) {
    QOVLangService* ls = Exported_QOVHandle->languageService;
    if (ls == nullptr) return;
    const int32_t enc = ns->options.nameEncoding;
    if (ls->toKernelCreate != nullptr) ns->toWide = ls->toKernelCreate(ls, enc, 0, 0);
    if (ls->fromKernelCreate != nullptr) ns->toNarrow = ls->fromKernelCreate(ls, enc, 0, 0);
}

/*
** Items 26 and 27 of the option stream: whether the distortion measures
** (26) and the user statistics (27) are asked for (positive) or their
** active marks are to be cleared (negative).
*/
void statListRequest(NodeState* ns, int32_t item, int32_t v) {
    uint8_t& flags = item == 26 ? ns->statsDesc.distortionFlags : ns->statsDesc.userStatFlags;
    if (v > 0) flags |= STATLIST_REQUESTED;
    if (v < 0) flags |= STATLIST_RESET;
}

/* Settings both roles derive from the block and the stream. */
void deriveSettings(NodeState* ns, int32_t postVarsItem, int32_t cubeCount, int32_t statesDiffer) {
    const OSTREL_OPTIONS& o = ns->options;
    const CubeRecord* c0 = ns->cubes;
    ns->deltaNormal = c0 != nullptr && c0->StateGenMethod == 10;
    ns->skipStep2 = (o.runType == OSTREL_TASK_QUERY || o.runType == OSTREL_TASK_STRESS) &&
                    (o.runFlags & OSTREL_RUN_SUBCUBES) != 0 && cubeCount > 0 && statesDiffer != 0;
    ns->queryStage = (o.runFlags & OSTREL_RUN_POSTVARS) != 0 || (o.modeFlags & OSTREL_MODE_POSTVARS2) != 0 ||
                     postVarsItem != 0;
    ns->allStates = (o.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 || ostrelTaskIn(o.runType, OSTREL_TASKS_BYPOS);
    ns->statsOnGeneral = !ns->allStates;
    ns->benchmarks = o.benchmarksPresent;
}

/* The state-count setting of the statistics (item 37). */
int32_t stateSetting(const NodeState* ns, int32_t states) {
    if (ns->options.runType == OSTREL_TASK_STRESS) return 1;
    return (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 ? states + 1 : states;
}

/* The cube records: max(1, count), cube 0 taking the first-analysis items. */
QovStatus allocateCubes(NodeState* ns, int32_t count) {
    const int32_t n = count > 0 ? count : 1;
    ns->cubes = static_cast<CubeRecord*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(CubeRecord)));
    if (ns->cubes == nullptr) return QOV_S_NOMEM;
    ns->base.cubeCount = n;
    for (int32_t i = 0; i < n; ++i) {
        ns->cubes[i].index = i;
        ns->cubes[i].flag200 = (ns->options.modeFlags & OSTREL_MODE_LOAD_VALUES) != 0;
        ns->cubes[i].noStateSlice = (ns->options.modeFlags & OSTREL_MODE_NO_MKTSTATES) != 0;
    }
    return QOV_OK;
}

}  // namespace

/*
** The pricing threads of this node: the options block's count when the
** client gave one, else the count the launcher handed every node
** ("OSENV.QOVMPI_THREADS_PER_NODE", from the bridge's performance request);
** 0 when neither says.
*/
static int32_t pricingThreads(int32_t fromOptions) {
    if (fromOptions > 0) return fromOptions;
    QOVHandle* h = Exported_QOVHandle;
    static const QOVChar kName[] = L"OSENV.QOVMPI_THREADS_PER_NODE";
    QOVChar text[16];
    int64_t size = sizeof text;
    if (h == nullptr ||
        h->qovNameValueGet(h, kName, static_cast<int64_t>(wcslen(kName)), QOV_NV_TEXT, text, &size) != QOV_OK)
        return 0;
    int64_t v = 0;
    const int64_t chars = size / static_cast<int64_t>(sizeof(QOVChar));
    for (int64_t i = 0; i < chars; ++i) {
        if (text[i] < L'0' || text[i] > L'9' || v > 65535) return 0;
        v = v * 10 + (text[i] - L'0');
    }
    return chars > 0 && v <= 65535 ? static_cast<int32_t>(v) : 0;
}

/*
** The scenario-transfer trace of this node, when the run's switch asks for
** it (grid mode only; a job whose identifier could not be determined has
** none). A failed set-up turns the switch off and is journaled; the run
** goes on without the trace.
*/
void NodeDebugScenTransSetup(NodeState* ns, int32_t general) {
    if (qovTwvDebugScenTrans != nullptr) return;
    if (ns->jobIdStatus != QOV_OK || ns->jobId == nullptr) return;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    DebugScenTransParams p{};
    p.traceSwitch = 1;
    p.jobText = ns->jobId;
    p.nodeJournal = j;
    p.rank = ns->ownRank;
    p.general = general;
    if (qovtwvDebugScenTransInit(&p) != QOV_OK || qovTwvDebugScenTrans == nullptr) {
        qovtwvDebugScenTransTerm();
        if (general == 0) ns->debugSwitches[4] = 0;
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"Failed to initialize the debug scentrans capability on the worker node.", 0);
        return;
    }
    ns->debugScenTrans = 1;
    char host[256] = {};
    ostrelTable()->hostName(host, sizeof host);
    const int32_t hostLen = static_cast<int32_t>(strnlen(host, sizeof host));
    if (general != 0)
        qovlMessageToJnl(j, QOV_LVL_NOTE, L"The debug scentrans capability is enabled on '%.*hs' (root node) using file '%.*hs'.", 0,
                         hostLen, host, qovtwvDebugScenTransLogNameLength(), qovtwvDebugScenTransLogName());
    else
        qovlMessageToJnl(j, QOV_LVL_NOTE,
                         L"The debug scentrans capability is enabled on '%.*hs' (worker node %d) using file '%.*hs'.", 0, hostLen,
                         host, ns->ownRank, qovtwvDebugScenTransLogNameLength(), qovtwvDebugScenTransLogName());
}

QovStatus genOptions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    Stream s{g, QOV_OK};
    /* item 0: the block, broadcast raw */
    s.st = QOVReadFromClient(ns->client, &ns->options, sizeof ns->options, OSTREL_OPTIONS_map);
    if (s.st != QOV_OK) memset(&ns->options, 0, sizeof ns->options);
    ostrel_MPI_Bcast(&ns->options, sizeof ns->options, t->typeByte, G, t->commWorld);
    const OSTREL_OPTIONS& o = ns->options;
    ns->base.threadsPerNode = pricingThreads(o.threadsPerNode);
    int32_t cubeCount = 0;
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_OPTCUBES) && (o.runFlags & OSTREL_RUN_SUBCUBES) != 0)
        cubeCount = streamInt(&s);                                        /* 1 */
    if (cubeCount < 0 && s.st == QOV_OK) s.st = QOV_S_BADARG;
    ns->cubeCountSent = cubeCount;
    QovStatus cubes = allocateCubes(ns, cubeCount);
    CubeRecord scratch{};
    CubeRecord* c0 = cubes == QOV_OK ? &ns->cubes[0] : &scratch;
    if (cubes != QOV_OK && s.st == QOV_OK) s.st = cubes;
    c0->firstSetting = streamInt(&s);                                     /* 2 */
    c0->StateGenMethod = streamInt(&s);                                   /* 3 */
    c0->riskFactors = streamInt(&s);                                      /* 4 */
    streamText(&s, c0->analysisName, sizeof c0->analysisName, kAnalysisNameMax);  /* 5 */
    if (s.st == QOV_OK) s.st = QOVReadFromClient(ns->client, c0->interval, 48, g->intMap);  /* 6 */
    ostrel_MPI_Bcast(c0->interval, 48, t->typeByte, G, t->commWorld);
    c0->analysisValues[0] = streamDouble(&s);                             /* 7 */
    c0->analysisValues[1] = streamDouble(&s);                             /* 8 */
    int32_t statesDiffer = 0;
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_STATES)) {
        ns->stateCount = streamInt(&s);                                   /* 9 */
        if (ns->stateCount < 0 && s.st == QOV_OK) {
            nodeError(ns, L"The run cannot have %d market states.", ns->stateCount);
            s.st = QOV_S_BADARG;
        }
        if ((o.runFlags & OSTREL_RUN_SUBCUBES) != 0) {                    /* 10 */
            int32_t largest = 0;
            if (s.st == QOV_OK) s.st = ostrelReadInt(g, &largest);
            const int32_t logical = streamInt(&s);                        /* 10a */
            statesDiffer = streamInt(&s);                                 /* 10b */
            /* only the logical cubes of a comparison keep states of their own: sub-cubes of one cube share the deal */
            if (logical <= 0) statesDiffer = 0;
            if (s.st != QOV_OK) largest = 0;
            ostrelBcastInt(&largest, G);
            ns->secondTotal = largest;
        } else {
            ns->secondTotal = ns->stateCount;
            ostrelBcastInt(&ns->secondTotal, G);
        }
    }
    char label[33], numeraire[3];
    streamChars(&s, label, 32);                                           /* 11 */
    keepRunLabel(ns, label);
    streamChars(&s, numeraire, 3);                                        /* 12 */
    for (int32_t item = 13; item <= 21; ++item) {
        const int32_t v = streamInt(&s);
        if (item == 13) ns->nettingSetting = v;
        if (item == 14) ns->queryStage = ns->postPricingItem = v;
        if (item == 16) ns->hdfsCube = v;
        if (item == 17) ns->hdfsCopies = v;
        if (item == 16 && v != 0 && !IsHdfsAvailable()) {
            nodeError(ns, L"Failure storing cube to HDFS. The HDFS is not available for cube storage.");
            nodeError(ns, L"One possible reason is that the "
                          L"specified ROOTNODE does not match the HDFS Name Node.");
            if (s.st == QOV_OK) s.st = QOV_S_BADARG;
        }
        if (item == 18) ns->activeCount = v;
        if (item == 19) ns->baseCaptain = v;
        if (item == 20) ns->replicationOverride = v;
        if (item == 21) ns->antithetic = v;
    }
    const int32_t postVars = ns->queryStage;
    streamDouble(&s);                                                     /* 22 */
    char text[kStreamTextMax];
    streamText(&s, text, sizeof text, kStreamTextMax - 1);                /* 23 */
    if (streamInt(&s) != 0) {                                             /* 24 */
        for (int32_t k = 0; k < 4; ++k) streamInt(&s);
        for (int32_t list = 0; list < 2; ++list) {
            const int32_t n = streamInt(&s);
            for (int32_t k = 0; k < n && s.st == QOV_OK; ++k) streamText(&s, text, sizeof text, kStreamTextMax - 1);
        }
        for (int32_t k = 0; k < 4; ++k) streamInt(&s);
    }
    /* 25: the active-Captain map, read here, broadcast as 0 and 1 */
    int32_t n = 0;
    if (s.st == QOV_OK) s.st = ostrelReadInt(g, &n);
    g->active = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    g->slots = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    g->activeList = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    if ((g->active == nullptr || g->slots == nullptr || g->activeList == nullptr) && s.st == QOV_OK) s.st = QOV_S_NOMEM;
    if (s.st == QOV_OK && n != ns->captains) {
        nodeError(ns, L"The active-node map has %d entries for %d worker nodes.", n, ns->captains);
        QOVReadFromClient(ns->client, nullptr, n > 0 ? static_cast<int64_t>(n) * 4 : 0, nullptr);
        s.st = QOV_S_BADARG;
    }
    const bool lists = g->active != nullptr && g->slots != nullptr && g->activeList != nullptr;
    ns->firstActive = ns->captains;
    int32_t slot = 0;
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t v = -1;
        if (s.st == QOV_OK) s.st = ostrelReadInt(g, &v);
        if (!lists) continue;
        g->active[r] = s.st == QOV_OK && v >= 0 ? 1 : 0;
        g->slots[r] = g->active[r] != 0 ? slot : -1;
        if (g->active[r] != 0) {
            g->activeList[slot++] = r;
            if (ns->firstActive == ns->captains) ns->firstActive = r;
        }
    }
    if (lists) ns->activeCount = slot;
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t flag = lists ? g->active[r] : 0;
        ostrelBcastInt(&flag, G);
    }
    for (int32_t item = 26; item <= 32; ++item) {
        const int32_t v = streamInt(&s);
        if (item == 26 || item == 27) statListRequest(ns, item, v);
        if (item == 29) ns->slotFirst = v;
        if (item == 30) ns->slotLast = v;
        if (item == 31) ns->stressBatch = v;
        if (item == 32) ns->stressAllAtOnce = v;
    }
    /* 33: kept here; the task journal's message settings follow (none are kept) */
    if (s.st == QOV_OK) s.st = ostrelReadInt(g, &g->msgSetting);
    int32_t settings = 0;
    ostrelBcastInt(&settings, G);
    ns->positionTotal = streamInt(&s);                                    /* 34 */
    ns->positionSecond = streamInt(&s);                                   /* 35 */
    char gridPath[kGridPathMax + 1];
    streamText(&s, gridPath, sizeof gridPath, kGridPathMax);              /* 36 */
    makeTranscoders(ns);
    ns->statStateSetting = stateSetting(ns, ns->stateCount);
    ostrelBcastInt(&ns->statStateSetting, G);                             /* 37 */
    const int32_t extra = streamInt(&s);                                  /* 38 */
    for (int32_t k = 0; k < extra; ++k) streamDouble(&s);
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_IDVAR)) streamText(&s, text, sizeof text, kStreamTextMax - 1);  /* 39 */
    int32_t sw[9];                                                        /* 40 */
    for (int32_t k = 0; k < 9; ++k) {
        sw[k] = 0;
        if (s.st == QOV_OK) s.st = ostrelReadInt(g, &sw[k]);
        /* the Captains take the switch as the client sent it; only the General has no logs */
        ostrelBcastInt(&sw[k], G);
        if (k == 1 && sw[k] == 1) {
            if (!generic(ns))
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE,
                                 L"The debug thread capability on the root node is not supported in this release.", 0);
            sw[k] = 0;
        }
    }
    ns->base.diskCache = sw[7] == 1;
    ns->base.netDiskCache = sw[8] == 1;
    if (sw[8] == 1 && s.st == QOV_OK) s.st = qovtwvAllocDiskCacheFilesInit(&ns->base);
    deriveSettings(ns, postVars, cubeCount, statesDiffer);
    if ((o.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0) {
        const QovStatus util = checkUtilIOErr(ns);
        if (util != QOV_OK && s.st == QOV_OK) s.st = util;
    }
    if (sw[5] == 1 && ns->oneProcess != 0 && !generic(ns))
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE,
                         L"The debug scentrans capability is not supported for non-distributed mode in this release.", 0);
    if (sw[5] == 1 && ns->oneProcess == 0) NodeDebugScenTransSetup(ns, 1);
    if (journalsToClient(g, 0) != QOV_OK && s.st == QOV_OK) s.st = QOV_S_BADARG;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(s.st));
    QovStatus st = s.st;
    int32_t word = OSTREL_W_OK;
    if (sum != 0) {
        st = OSTREL_S_STOP;
        word = OSTREL_W_FAILED;
    }
    ostrelWriteInt(ns, word);
    return st;
}

QovStatus cpnOptions(CaptainNode* c) {
    NodeState* ns = c->node;
    QovStatus st = QOV_OK;
    /* the error journal first, so that every failure of the step is told */
    QOVHandle* h = Exported_QOVHandle;
    QOVJournalParams jp{};
    jp.pool = ns->base.pool;
    if (ns->errJnl == nullptr) h->qovJnlCreate(h, &jp, L"CaptainErrJnl", &ns->errJnl);
    takeBytes(&ns->options, sizeof ns->options);
    const OSTREL_OPTIONS& o = ns->options;
    ns->base.threadsPerNode = pricingThreads(o.threadsPerNode);
    int32_t cubeCount = 0;
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_OPTCUBES) && (o.runFlags & OSTREL_RUN_SUBCUBES) != 0)
        cubeCount = takeInt();
    ns->cubeCountSent = cubeCount;
    st = allocateCubes(ns, cubeCount > 0 ? cubeCount : 0);
    CubeRecord scratch{};
    CubeRecord* c0 = st == QOV_OK ? &ns->cubes[0] : &scratch;
    c0->firstSetting = takeInt();
    c0->StateGenMethod = takeInt();
    c0->riskFactors = takeInt();
    takeText(ns, c0->analysisName, sizeof c0->analysisName, &st);
    takeBytes(c0->interval, 48);
    c0->analysisValues[0] = takeDouble();
    c0->analysisValues[1] = takeDouble();
    int32_t statesDiffer = 0;
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_STATES)) {
        ns->stateCount = takeInt();
        if ((o.runFlags & OSTREL_RUN_SUBCUBES) != 0) {
            const int32_t logical = takeInt();
            statesDiffer = takeInt();
            if (logical <= 0) statesDiffer = 0;
        }
        ns->secondTotal = takeInt();
    }
    char label[33] = {}, numeraire[3];
    takeBytes(label, 32);
    takeBytes(numeraire, 3);
    memcpy(c->numeraire, numeraire, 3);
    keepRunLabel(ns, label);
    memcpy(c->runLabel, ns->runLabel, sizeof c->runLabel);
    int32_t postVars = 0;
    for (int32_t item = 13; item <= 21; ++item) {
        const int32_t v = takeInt();
        if (item == 14) postVars = ns->postPricingItem = v;
        if (item == 16) ns->hdfsCube = v;
        if (item == 17) ns->hdfsCopies = v;
        if (item == 18) ns->activeCount = v;
        if (item == 19) ns->baseCaptain = v;
        if (item == 20) ns->replicationOverride = v;
        if (item == 21) ns->antithetic = v;
    }
    takeDouble();
    char text[kStreamTextMax];
    takeText(ns, text, sizeof text, &st);
    if (takeInt() != 0) {
        for (int32_t k = 0; k < 4; ++k) takeInt();
        for (int32_t list = 0; list < 2; ++list) {
            const int32_t n = takeInt();
            for (int32_t k = 0; k < n; ++k) takeText(ns, text, sizeof text, &st);
        }
        for (int32_t k = 0; k < 4; ++k) takeInt();
    }
    c->activeMap = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    c->activeList = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    if ((c->activeMap == nullptr || c->activeList == nullptr) && st == QOV_OK) st = QOV_S_NOMEM;
    int32_t slot = 0;
    ns->firstActive = ns->captains;
    c->slot = -1;
    for (int32_t r = 0; r < ns->captains; ++r) {
        const int32_t v = takeInt();
        if (c->activeMap == nullptr || c->activeList == nullptr) continue;
        c->activeMap[r] = v;
        if (v != 0) {
            if (r == ns->ownRank) c->slot = slot;
            c->activeList[slot++] = r;
            if (ns->firstActive == ns->captains) ns->firstActive = r;
        }
    }
    c->isActive = c->slot >= 0;
    ns->activeCount = slot;
    for (int32_t item = 26; item <= 32; ++item) {
        const int32_t v = takeInt();
        if ((item == 26 || item == 27) && v > 0) c->userStatistics = 1;
        if (item == 26 || item == 27) statListRequest(ns, item, v);
        if (item == 29) ns->slotFirst = v;
        if (item == 30) ns->slotLast = v;
        /* the stress batch size (-1 adaptive) and whether one batch prices every position */
        if (item == 31) ns->stressBatch = v;
        if (item == 32) ns->stressAllAtOnce = v;
    }
    const int32_t settings = takeInt();
    for (int32_t k = 0; k < settings; ++k) takeInt();
    ns->positionTotal = takeInt();
    ns->positionSecond = takeInt();
    char gridPath[kGridPathMax + 1];
    const int32_t gridPathLen = takeText(ns, gridPath, sizeof gridPath, &st);
    makeTranscoders(ns);
    ns->statStateSetting = takeInt();
    const int32_t extra = takeInt();
    for (int32_t k = 0; k < extra; ++k) takeDouble();
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_IDVAR)) takeText(ns, text, sizeof text, &st);
    int32_t sw[9];
    for (int32_t k = 0; k < 9; ++k) sw[k] = takeInt();
    for (int32_t k = 0; k < 5; ++k) ns->debugSwitches[k] = sw[k + 1];
    ns->base.diskCache = sw[7] == 1;
    ns->base.netDiskCache = sw[8] == 1;
    if (sw[8] == 1 && st == QOV_OK) st = qovtwvAllocDiskCacheFilesInit(&ns->base);
    if (o.marketRowWidth > 0) {
        c->stateRow = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(o.marketRowWidth) * 8));
        if (c->stateRow == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    }
    deriveSettings(ns, postVars, cubeCount, statesDiffer);
    /* the journals: the task journal on the base Captain only */
    if (ns->ownRank == ns->baseCaptain && ns->taskJnl == nullptr) h->qovJnlCreate(h, &jp, L"CaptainTaskJnl", &ns->taskJnl);
    if (c->compilerJnl == nullptr) h->qovJnlCreate(h, &jp, L"CaptainTaskCmpJnl", &c->compilerJnl);
    if (ns->utilExt == nullptr) ns->utilExt = h->qovExtensionLoad(h, L"qoveutil", 8, ns->errJnl, nullptr);
    if (ns->ioe == nullptr)
        ns->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, ns->errJnl, nullptr));
    if ((ns->utilExt == nullptr || ns->ioe == nullptr) && st == QOV_OK) st = QOV_S_NOMEM;
    /* the work-file path must be there */
    const char* path = gridPathLen > 0 ? gridPath : o.filesPrefixLength > 0 ? o.filesPrefix : nullptr;
    const int32_t pathLen = gridPathLen > 0 ? gridPathLen : o.filesPrefixLength;
    if (path != nullptr && pathLen > 0 && pathLen <= kGridPathMax && ns->ioe != nullptr) {
        QOVChar wide[kGridPathMax + 1];
        for (int32_t i = 0; i < pathLen; ++i) wide[i] = static_cast<unsigned char>(path[i]);
        wide[pathLen] = 0;
        /*
        ** The file information decides for the other run types; a run that
        ** writes there (and PRICE where the path exists) probes it as well.
        */
        int64_t what = 0;
        QovStatus usable = ns->ioe->pathInfo(ns->ioe, wide, pathLen, QOVIOE_INFO_KIND, &what);
        const int32_t rt = o.runType;
        if (rt == OSTREL_TASK_DISTRIBUTE || rt == OSTREL_TASK_LOAD_VALUES || (rt == OSTREL_TASK_STRESS && gridPathLen > 0) ||
            (rt == OSTREL_TASK_PRICE && usable == QOV_OK))
            usable = CheckIOErrQOV(ns, wide, pathLen, usable == QOV_OK && what == QOVIOE_KIND_DIR ? 1 : 0);
        if (usable != QOV_OK) {
            if (generic(ns))
                nodeError(ns, L"The user-specified grid path '%ls' is not available.", QOVTWV_HIDDEN_PATH);
            else
                nodeError(ns, L"The user-specified grid path '%.*hs' is not available.", pathLen, path);
            if (st == QOV_OK) st = QOV_S_BADARG;
        }
    }
    if ((o.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && checkUtilIOErr(ns) != QOV_OK) {
        char host[256] = {};
        ostrelTable()->hostName(host, sizeof host);
        qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR,
                         L"There was a problem with the utility file location on the machine '%.*hs'.", 0,
                         static_cast<int32_t>(strlen(host)), host);
    }
    journalToGeneral(c, JNL_NODE);
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    if (sum != 0) return OSTREL_S_STOP;
    return st;
}

/* ============================================ Node services for pricing and statistics */

QovStatus GenLoadQovrskUtil(NodeState* ns) {
    if (ns->methodInstance != nullptr) return QOV_OK;
    QOVHandle* h = Exported_QOVHandle;
    if (ns->methodExtension == nullptr) ns->methodExtension = h->qovExtensionLoad(h, L"sefrane", 7, ns->taskJnl, nullptr);
    if (ns->methodExtension == nullptr) {
        nodeError(ns, L"The Quvirel extension SEFRANE failed to load.");
        return QOV_S_BADARG;
    }
    SefraneExtRec* rec = reinterpret_cast<SefraneExtRec*>(ns->methodExtension);
    ns->methodInstance = rec->CreateInstance != nullptr ? rec->CreateInstance(ns->methodExtension, nullptr) : nullptr;
    if (ns->methodInstance == nullptr) {
        nodeError(ns, L"An instance of QOVRSKUTIL cannot be created.");
        return QOV_S_BADARG;
    }
    void** inst = ns->methodInstance;
    inst[SEFRANE_SLOT_JOURNAL] = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    /* the method runtime behind it works for this node */
    auto runtimeOf = reinterpret_cast<void** (*)(void**)>(inst[RSKU_GETQOVRSKINSTHDL]);
    if (void** runtime = runtimeOf != nullptr ? runtimeOf(inst) : nullptr) runtime[QRI_W_NODE] = ns;
    /* a node that holds the environment's images (the General after step 7) imports them */
    if (ns->staticData != nullptr && ns->staticLength > 0) {
        auto meta = reinterpret_cast<int32_t (*)(void**, const void*, int32_t, const char*, int32_t)>(
            inst[RSKU_IMPORTMETADATAFROMMEMORY]);
        auto data = reinterpret_cast<int32_t (*)(void**, const void*, int32_t, int32_t, int32_t)>(
            inst[RSKU_IMPORTDATAFROMMEMORY]);
        if (meta != nullptr && ns->metadata != nullptr && ns->metadataLength > 0)
            meta(inst, ns->metadata, ns->metadataLength, nullptr, 1);
        if (data == nullptr || data(inst, ns->staticData, ns->staticLength, 0, 0) != 0) {
            nodeError(ns, L"The risk static data cannot be loaded from the item store.");
            return 0x803FC009u;
        }
    }
    auto byName = reinterpret_cast<int32_t (*)(void**, const char*)>(inst[RSKU_SETPROJECTBYNAME]);
    if (ns->runLabel[0] != 0 && byName != nullptr) byName(inst, ns->runLabel);
    return QOV_OK;
}

QovStatus RunProjectInit(CaptainNode* c) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    const CaptainCubes* k = c->cubeInfo;
    int64_t positions = 0;
    for (int32_t i = 0; k != nullptr && i < k->cubes; ++i) positions += k->data[i].positionCount > 0 ? k->data[i].positionCount : 0;
    if (c->isActive == 0 || positions == 0 || q == nullptr) return QOV_OK;
    ThreadTask task{};
    task.kind = TASK_PROJECT_INIT;
    task.executor = ns->program != nullptr ? ns->program->executor : nullptr;
    const QovStatus st = PerformTask(q, &task);
    if (st == QOV_OK) return QOV_OK;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    if (j != nullptr) {
        if (const int32_t code = GetProjectAbortRC(q); code != 0) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(269), code);
        qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(535), static_cast<int32_t>(st));
    }
    return 0x803FC009u;
}

QovStatus InitStatsStructForQuery(NodeState* ns) {
    QOVHandle* h = Exported_QOVHandle;
    /*
    ** The General computes the query's statistics through the method runtime
    ** and the host utilities. A Captain's environment image, when it needs one
    ** later, is the one it kept at the environment step.
    */
    bool loaded = true;
    if (ns->isGeneral) {
        if (QovStatus st = GenLoadQovrskUtil(ns); st != QOV_OK) return st;
        if (ns->utilExt == nullptr) ns->utilExt = h->qovExtensionLoad(h, L"qoveutil", 8, ns->taskJnl, nullptr);
        loaded = ns->utilExt != nullptr;
    }
    if (loaded && ns->compiler == nullptr) ns->compiler = h->qovExtensionLoad(h, L"dorvex", 6, ns->taskJnl, nullptr);
    if (!loaded || ns->compiler == nullptr) {
        if (QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl)
            qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(3), 6, L"QOVCMP");
        return 0x803FC009u;
    }
    StatsDescription& d = ns->statsDesc;
    if (d.baseCellCubes == nullptr) {
        const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
        d.baseCellCubes = static_cast<int32_t*>(ostrelAlloc(ns, sizeof(int32_t) * static_cast<uint64_t>(cubes)));
        if (d.baseCellCubes == nullptr) return 0x803FC002u;
        d.baseCellCubeCount = cubes;
    }
    return QOV_OK;
}

int32_t CalcStatsOnGen(const GeneralNode* g, const CaptainNode* c, int32_t fallback) {
    if (c != nullptr) return c->node->allStates ? 0 : 1;
    if (g != nullptr) return g->node->allStates ? 0 : 1;
    return fallback != 0 ? 0 : 1;
}

QovStatus SetupPosInitBuffer(NodeState* ns, const NameInfo* vars, int32_t count, int32_t length, OstrelPosImage* out) {
    *out = OstrelPosImage{};
    if (length < 0) return QOV_S_BADARG;
    out->buffer = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(length)));
    if (out->buffer == nullptr) return QOV_S_NOMEM;
    out->length = length;
    memset(out->buffer, ' ', static_cast<size_t>(length));
    const uint64_t missingBits = 0xFFFFFE0000000000ull;
    int32_t chars = 0;
    for (int32_t i = 0; i < count; ++i) chars += vars[i].kind == 0;
    if (chars > 0) {
        out->descriptors = static_cast<uint64_t(*)[7]>(ostrelAlloc(ns, static_cast<uint64_t>(chars) * 56));
        if (out->descriptors == nullptr) return QOV_S_NOMEM;
    }
    int64_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const NameInfo& v = vars[i];
        const int64_t len = v.attr[0];
        if (len < 0 || at + len > length) return QOV_S_BADARG;
        if (v.kind == 0) {
            uint64_t* d = out->descriptors[out->charCount++];
            d[0] = d[1] = static_cast<uint64_t>(len);
            d[2] = reinterpret_cast<uintptr_t>(out->buffer + at);
            at = (at + len + 7) / 8 * 8;
        } else if (v.kind == 2) {
            /* values, then their count in the last double */
            if (len < 8) return QOV_S_BADARG;
            const int64_t e = len / 8 - 1;
            for (int64_t k = 0; k < e; ++k) memcpy(out->buffer + at + 8 * k, &missingBits, 8);
            const double n = static_cast<double>(e);
            memcpy(out->buffer + at + 8 * e, &n, 8);
            ++out->arrayCount;
            at += len;
        } else {
            if (len < 8) return QOV_S_BADARG;
            memcpy(out->buffer + at, &missingBits, 8);
            at += len;
        }
        if (at > length) at = length;
    }
    return QOV_OK;
}

/* ============================================================ File relay */

namespace {

/* The relay's result from the last read status. */
QovStatus readResult(QovStatus st) {
    if (st == QOV_OK || st == QOV_S_EOD || st == QOVIOE_S_TRUNC) return QOV_OK;
    if (st == QOV_S_NOMEM || st == 0x80BFE803u || st == 0x80BFE80Eu || st == 0x80BFE815u || st == 0x80BFE81Bu)
        return st;
    return 1;
}

/* Open a file for reading through the node's file service; null when it cannot be had. */
QovIoeFile* openForRelay(NodeState* ns, const QOVChar* path, int64_t len) {
    if (path == nullptr || ns->ioe == nullptr) return nullptr;
    QovIoeOpenParams p{};
    ns->ioe->defaultParams(ns->ioe, &p);
    p.access = QOVIOE_ACC_READ;
    QovIoeFile* f = nullptr;
    ns->ioe->open(ns->ioe, path, len, L"checkIOFile", &p, ns->errJnl, &f);
    return f;
}

/*
** Pieces of f through put until the end: a length, then the bytes. The
** end is 0; a read failure ends with -1, so that the receiver can tell a
** cut file from a whole one. Gives the last read status.
*/
template <typename Put>
QovStatus relayPieces(QovIoeFile* f, Put put) {
    char piece[OSTREL_FILE_PIECE_MAX];
    for (;;) {
        int64_t got = 0;
        const QovStatus st = f->read(f, piece, OSTREL_FILE_PIECE_MAX, &got);
        const bool failed = st != QOV_OK && st != QOV_S_EOD && st != QOVIOE_S_TRUNC;
        const int32_t len = failed ? -1 : static_cast<int32_t>(got);
        put(&len, 4, true);
        if (len < 1 || st != QOV_OK) {
            if (len > 0) put(piece, len, false);
            if (len > 0) {
                const int32_t end = 0;
                put(&end, 4, true);
            }
            f->close(f);
            return st;
        }
        put(piece, len, false);
    }
}

}  // namespace

QovStatus capSendFileToGen(CaptainNode* c, const QOVChar* path, int32_t answerWhenMissing) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    if (ns->ownRank != ns->baseCaptain || (ns->options.runFlags & OSTREL_RUN_CODEGEN_FILE) == 0) return QOV_OK;
    char go = 0;
    ostrel_MPI_Recv(&go, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
    QovIoeFile* f = openForRelay(ns, path, 0);
    if (f == nullptr) {
        ostrelSendInt(answerWhenMissing != 0 ? OSTREL_W_EOD : OSTREL_W_FAILED, t->generalRank);
        return answerWhenMissing != 0 ? QOV_OK : QOV_S_BADARG;
    }
    ostrelSendInt(OSTREL_W_FILE, t->generalRank);
    return readResult(relayPieces(f, [t](const void* p, int32_t n, bool isInt) {
        if (isInt) ostrel_MPI_Send(p, 1, t->typeInt32, t->generalRank, 0, t->commWorld);
        else ostrel_MPI_Send(p, n, t->typeChar, t->generalRank, 0, t->commWorld);
    }));
}

QovStatus genPassFileFromCapToClient(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    if ((ns->options.runFlags & OSTREL_RUN_CODEGEN_FILE) == 0) return QOV_OK;
    const char go = 1;
    const int32_t base = ns->baseCaptain;
    ostrel_MPI_Send(&go, 1, t->typeChar, base, 0, t->commWorld);
    int32_t word = 0;
    ostrelRecvInt(&word, base);
    ostrelWriteInt(ns, word);
    if (word != OSTREL_W_FILE) return word == OSTREL_W_EOD ? QOV_OK : QOV_S_BADARG;
    QovStatus st = QOV_OK;
    char piece[OSTREL_FILE_PIECE_MAX];
    for (;;) {
        int32_t len = 0;
        ostrelRecvInt(&len, base);
        if (len > OSTREL_FILE_PIECE_MAX) {
            /* a piece the relay does not take: taken whole, dropped, and the file ends as failed */
            QovStatus drained = QOV_OK;
            qovrSendRecvBcast(nullptr, len, t->typeChar, base, ns->ownRank, t->commWorld, ns->ownRank, &drained);
            if (st == QOV_OK) {
                nodeError(ns, L"Worker %d sent a file piece of %d bytes, more than the %d a piece holds.", base, len,
                          OSTREL_FILE_PIECE_MAX);
                ostrelWriteInt(ns, -1);
            }
            st = QOV_S_BADARG;
            continue;
        }
        if (st == QOV_OK) ostrelWriteInt(ns, len);
        if (len < 1) break;
        ostrel_MPI_Recv(piece, len, t->typeChar, base, 0, t->commWorld, nullptr);
        if (st == QOV_OK) QOVWriteToClient(ns->client, piece, len);
    }
    return st;
}

QovStatus genSendFileToClient(GeneralNode* g, const QOVChar* path, int64_t len, int32_t kind) {
    NodeState* ns = g->node;
    OSTREL_OPTIONS& o = ns->options;
    uint32_t* word = kind == OSTREL_FILE_CODEGEN2 ? &o.runFlags
                     : kind == OSTREL_FILE_DISTORTION || kind == OSTREL_FILE_USERSTATS ? &o.modeFlags
                                                                                        : nullptr;
    const uint32_t bit = kind == OSTREL_FILE_CODEGEN2 ? OSTREL_RUN_CODEGEN2_FILE
                         : kind == OSTREL_FILE_DISTORTION ? OSTREL_MODE_CODEGEN3_FILE
                                                          : OSTREL_MODE_CODEGEN4_FILE;
    if (word != nullptr) {
        if ((*word & bit) == 0) return QOV_OK;
        *word &= ~bit;
    }
    ostrelWriteInt(ns, OSTREL_W_FILE);
    QovIoeFile* f = openForRelay(ns, path, len);
    if (f == nullptr) return ostrelWriteInt(ns, 0);
    return readResult(relayPieces(f, [ns](const void* p, int32_t n, bool) { QOVWriteToClient(ns->client, p, n); }));
}

/* ============================================================ The steps */

namespace {

/* Closing A on the General: the sync point with its own status, then the word. */
QovStatus closingA(GeneralNode* g, QovStatus own) {
    const QovStatus st = genSyncPoint(g, own);
    ostrelWriteInt(g->node, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return st == QOV_OK ? own : OSTREL_S_STOP;
}

/* Closing A on a Captain. */
QovStatus capClosingA(CaptainNode* c, QovStatus st) {
    if (capSyncPoint(st) != QOV_OK) {
        journalToGeneral(c, JNL_NODE);
        return OSTREL_S_STOP;
    }
    return st;
}

/* Closing B on the General: the journals, the vote with value, the word. */
QovStatus closingB(GeneralNode* g, QovStatus value) {
    NodeState* ns = g->node;
    if (journalsToClient(g, 0) != QOV_OK && value == QOV_OK) value = QOV_S_BADARG;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(value));
    ostrelWriteInt(ns, sum == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
    return sum == 0 ? QOV_OK : OSTREL_S_STOP;
}

/* Closing B on a Captain. */
QovStatus capClosingB(CaptainNode* c, QovStatus st, int32_t mode) {
    journalToGeneral(c, mode);
    return ostrelCapAndGenSync(c->node->ownRank, static_cast<int32_t>(st)) == 0 ? QOV_OK : OSTREL_S_STOP;
}

/* A step this grid does not have yet: both roles refuse it at once, without an exchange. */
QovStatus notHere(NodeState* ns, uint32_t step) {
    nodeError(ns, L"Step %d of the grid is not available on this grid yet.", static_cast<int32_t>(step));
    QOVHandle* h = Exported_QOVHandle;
    if (h != nullptr && h->defaultJournal != nullptr) {
        qovlMessageToJnl(h->defaultJournal, QOV_LVL_ERROR, L"Step %d of the grid is not available on this grid yet.", 0,
                         static_cast<int32_t>(step));
        h->defaultJournal->flush(h->defaultJournal);
    }
    return QOV_S_UNSUPPORTED;
}

/* ------------------------------------------------------------- Step 1 */

QovStatus genHorizons(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st != QOV_OK || n < 0) n = st != QOV_OK ? 0 : -1;
    ostrelBcastInt(&n, t->generalRank);
    if (n < 0) return QOV_S_BADARG;
    if (n > 0) {
        ostrelFree(ns, ns->horizonDays);
        ostrelFree(ns, ns->horizonValues);
        ns->horizonDays = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        QovStatus got = relayBytes(g, reinterpret_cast<char*>(ns->horizonDays), static_cast<int64_t>(n) * 4,
                                   g->intMap, t->typeInt32);
        if (st == QOV_OK) st = ns->horizonDays == nullptr ? QOV_S_NOMEM : got;
        if (ns->horizonDays != nullptr) g->lastHorizon = ns->horizonDays[n - 1];
        ns->horizonValues = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
        got = relayBytes(g, reinterpret_cast<char*>(ns->horizonValues), static_cast<int64_t>(n) * 8, g->doubleMap,
                         t->typeDouble);
        if (st == QOV_OK) st = ns->horizonValues == nullptr ? QOV_S_NOMEM : got;
    }
    ns->horizons = n > 1 ? n : 1;
    return st;
}

QovStatus cpnHorizons(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = takeInt();
    if (n < 0) return QOV_S_BADARG;
    QovStatus st = QOV_OK;
    if (n > 0) {
        ostrelFree(ns, ns->horizonDays);
        ostrelFree(ns, ns->horizonValues);
        ns->horizonDays = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        ns->horizonValues = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
        qovrSendRecvBcast(ns->horizonDays, n, t->typeInt32, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
        qovrSendRecvBcast(ns->horizonValues, n, t->typeDouble, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
        if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
    }
    ns->horizons = n > 1 ? n : 1;
    return st;
}

/* ------------------------------------------------------------- Step 2 */

}  // namespace

void ostrelStateShare(const GeneralNode* g, int32_t r, int32_t total, int32_t* count, int32_t* first) {
    const NodeState* ns = g->node;
    const int32_t groups = ns->activeCount > 0 ? ns->activeCount : 1;
    const int32_t slot = g->slots != nullptr ? g->slots[r] : r;
    int32_t n = 0, from = 0;
    if (slot >= 0 && (g->active == nullptr || g->active[r] != 0)) {
        if (ns->allStates) {
            n = total;
            from = 1;
        } else {
            n = total / groups + (slot < total % groups ? 1 : 0);
            from = 1 + slot * (total / groups) + (slot < total % groups ? slot : total % groups);
        }
    }
    *count = n;
    if (first != nullptr) *first = from;
}

namespace {

QovStatus genDealStates(GeneralNode* g) {
    NodeState* ns = g->node;
    ostrelFree(ns, g->dealtStates);
    ostrelFree(ns, g->dealtSecond);
    g->dealtStates = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    g->dealtSecond = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    QovStatus st = g->dealtStates == nullptr || g->dealtSecond == nullptr ? QOV_S_NOMEM : QOV_OK;
    const int32_t S = ns->stateCount, T = ns->secondTotal;
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t count = 0, second = 0, first = 0;
        ostrelStateShare(g, r, S, &count, &first);
        ostrelStateShare(g, r, T, &second, nullptr);
        ostrelSendInt(count, r);
        ostrelSendInt(second, r);
        ostrelSendInt(first, r);
        if (st == QOV_OK) {
            g->dealtStates[r] = count;
            g->dealtSecond[r] = second;
        }
    }
    return st;
}

QovStatus cpnDealStates(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t G = ostrelTable()->generalRank;
    ostrelRecvInt(&c->dealtStates, G);
    QovStatus st = ValueSet(c, VALUESET_STATE_COUNT, c->dealtStates, nullptr);
    ostrelRecvInt(&c->dealtSecond, G);
    if (st == QOV_OK && (ns->options.runType == OSTREL_TASK_PRICE ||
                         (ns->options.runType == OSTREL_TASK_LOAD_VALUES && ns->options.userStates != 0)) &&
        PerformTaskAllocateRfac(c, c->dealtStates) != QOV_OK) {
        printf("Allocate Risk Factors failed on Captain %d\n", ns->ownRank);
        st = QOV_S_BADARG;
    }
    ostrelRecvInt(&c->firstState, G);
    if (st == QOV_OK) st = ValueSet(c, VALUESET_STATE_OFFSET, c->firstState, nullptr);
    return st;
}

/* ------------------------------------------------------------- Step 4 */

/* Draws per market state of the state-generation method (0: no draws). */
int64_t drawsPerState(NodeState* ns, int32_t lastHorizon, int32_t factorRows, bool gbm) {
    const CubeRecord* c0 = ns->cubes;
    const int32_t m = c0 != nullptr ? c0->StateGenMethod : 0;
    if (m == 7) {
        const int32_t f = ns->options.monteVarCount >= 1 ? ns->options.monteVarCount : (c0 != nullptr ? c0->riskFactors : 0);
        return static_cast<int64_t>(f) * lastHorizon;
    }
    if (m == 6) return static_cast<int64_t>(factorRows) * (gbm ? lastHorizon : ns->horizons);
    return 0;
}

/*
** The General's normal draws, per Captain its k states times v draws: from
** the sampler (draw scheme 5) or from the uniform generator turned normal
** pairwise (one spare draw when v is odd, overwritten by the next state).
*/
QovStatus genDraws(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t m = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0;
    /* the factor rows: from the base Captain after the history path, the General's own after the client's matrix */
    int32_t rows = ns->factorRows;
    if (m == 6 && (o.runFlags & OSTREL_RUN_COVARIANCE) == 0) ostrelRecvInt(&rows, ns->baseCaptain);
    ns->factorRows = rows;
    const int64_t v = drawsPerState(ns, g->lastHorizon, rows, (o.modeFlags & OSTREL_MODE_GBM) != 0);
    if (v < 0 || v > INT32_MAX) return QOV_S_BADARG;
    const bool sampler = o.drawScheme == 5;
    ZmrsSampler* zs = nullptr;
    ZranState uni;
    QovStatus st = QOV_OK;
    if (sampler) {
        zs = static_cast<ZmrsSampler*>(ostrelAlloc(ns, sizeof(ZmrsSampler)));
        if (zs == nullptr) st = QOV_S_NOMEM;
        else {
            zs->stream.seed_request = static_cast<double>(o.seed);
            if (zmrsrnd(zs) != 0) st = QOV_S_BADARG;
        }
    } else {
        zranui(&uni, o.seed);
    }
    double* buf = nullptr;
    int64_t room = 0;
    bool drawn = false;
    for (int32_t r = 0; r < ns->captains; ++r) {
        const int32_t k = g->dealtStates != nullptr ? g->dealtStates[r] : 0;
        const int64_t w = v * k;
        if (k > 0 && st == QOV_OK && !(ns->allStates && drawn)) {
            const int64_t need = w + (!sampler && (v % 2) != 0 ? 1 : 0);
            if (need > room) {
                ostrelFree(ns, buf);
                buf = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(need) * 8));
                room = buf != nullptr ? need : 0;
                if (buf == nullptr) st = QOV_S_NOMEM;
            }
            if (buf != nullptr && sampler) {
                zs->stream.buffer = buf;
                zs->stream.buffer_count = w;
                if (w > 0 && zs->fill.NORMAL(zs) != 0) st = QOV_S_BADARG;
            } else if (buf != nullptr && (m == 6 || m == 7)) {
                const int64_t vv = v + (v % 2);
                for (int64_t s = 0; s < k && st == QOV_OK; ++s) {
                    double* at = buf + s * v;
                    if (zranu(&uni, vv, at) != 0) st = QOV_S_BADARG;
                    for (int64_t i = 0; i + 1 < vv && st == QOV_OK; i += 2) qovrskBoxMuller(at, i);
                }
            }
            drawn = true;
        }
        /* every Captain takes its count and its draws, also after a failure here */
        ostrelSendInt(k, r);
        if (k != 0) {
            QovStatus moved = QOV_OK;
            qovrSendRecvBcast(buf, w, t->typeDouble, ns->ownRank, r, t->commWorld, ns->ownRank, &moved);
        }
    }
    ostrelFree(ns, buf);
    ostrelFree(ns, zs);
    return st;
}

QovStatus cpnDraws(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    if (o.runType != OSTREL_TASK_PRICE) return QOV_OK;
    const int32_t m = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0;
    const int32_t last = ns->horizonDays != nullptr && ns->horizons > 0 ? ns->horizonDays[ns->horizons - 1] : 0;
    const int32_t rows = ns->factorRows;
    if (m == 6 && (o.runFlags & OSTREL_RUN_COVARIANCE) == 0 && ns->ownRank == ns->baseCaptain)
        ostrelSendInt(rows, t->generalRank);
    const int64_t v = drawsPerState(ns, last, rows, (o.modeFlags & OSTREL_MODE_GBM) != 0);
    if (ns->timerMark == 0) ns->timerMark = t->clockMs();
    int32_t k = 0;
    ostrelRecvInt(&k, t->generalRank);
    QovStatus st = QOV_OK;
    if (k != 0) {
        ostrelFree(ns, c->draws);
        const int64_t n = v * k;
        c->draws = n > 0 ? static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8)) : nullptr;
        qovrSendRecvBcast(c->draws, n, t->typeDouble, t->generalRank, ns->ownRank, t->commWorld, ns->ownRank, &st);
        if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
        if (st == QOV_OK) st = ValueSet(c, VALUESET_DRAWS, n, c->draws);
    }
    if (!generic(ns)) {
        const int64_t now = t->clockMs();
        qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE, L"Received random vectors from root node: %d ms.", 0,
                         static_cast<int32_t>(now - ns->timerMark));
        ns->timerMark = now;
    }
    return st;
}

/* ------------------------------------------------------------- Step 7 */

/* The end of step 7 on the General: the sync point, the journals (the Captains' only after a failure), the word. */
QovStatus imagesClosing(GeneralNode* g, QovStatus st) {
    const QovStatus sync = genSyncPoint(g, st);
    QovStatus out = sync == QOV_OK ? QOV_OK : OSTREL_S_STOP;
    if (journalsToClient(g, sync == QOV_OK ? 1 : 0) != QOV_OK) out = QOV_S_BADARG;
    ostrelWriteInt(g->node, sync == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return out;
}

QovStatus genImages(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    QovStatus st = QOV_OK;
    /* a PORTQUERY run loads no images, but the client still reads the journals and the word after its positions */
    if (ns->options.runType == OSTREL_TASK_PORTQUERY) return imagesClosing(g, QOV_OK);
    if (ns->options.filesPrefixLength != 0 && ns->fileRecord == nullptr) {
        ns->fileRecord = ostrelAlloc(ns, 9 * sizeof(void*));
        if (ns->fileRecord == nullptr) st = QOV_S_BADARG;
    }
    char** keep[2] = {&ns->metadata, &ns->staticData};
    int32_t* lens[2] = {&ns->metadataLength, &ns->staticLength};
    for (int32_t k = 0; k < 2; ++k) {
        int32_t len = 0;
        QovStatus rd = ostrelReadInt(g, &len);
        if (rd != QOV_OK || len < 0 || len == INT32_MAX) {
            if (st == QOV_OK) st = rd != QOV_OK ? rd : QOV_S_BADARG;
            len = len == -2 && k == 1 ? -2 : 0;
        }
        ostrelBcastInt(&len, t->generalRank);
        *lens[k] = len;
        if (len <= 0) continue;
        char* image = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len) + 1));
        rd = relayBytes(g, image, len, nullptr, t->typeChar);
        if (image == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        if (rd != QOV_OK && st == QOV_OK) st = rd;
        if (image != nullptr) image[len] = 0;
        *keep[k] = image;
    }
    return imagesClosing(g, st);
}

}  // namespace

/*
** After the environment's import: the run's project by the run label, its
** numeraire currency, the run date and, when the run has one, the
** evaluation date, so that the methods price as of the client's dates.
*/
void CaptainRunEnvironment(CaptainNode* c) {
    NodeState* ns = c->node;
    void** inst = ns->methodInstance;
    if (inst == nullptr) return;
    const OSTREL_OPTIONS& o = ns->options;
    auto byName = reinterpret_cast<int32_t (*)(void**, const char*)>(inst[RSKU_SETPROJECTBYNAME]);
    auto numeraire = reinterpret_cast<int32_t (*)(void**, const char*)>(inst[RSKU_SETPROJECTNUMERAIRE]);
    auto runDate = reinterpret_cast<void (*)(void**, double)>(inst[RSKU_SETRUNDATE]);
    auto evalDate = reinterpret_cast<void (*)(void**, double)>(inst[RSKU_SETEVALDATE]);
    if (c->runLabel[0] != 0 && byName != nullptr) byName(inst, c->runLabel);
    if (c->numeraire[0] != 0 && numeraire != nullptr) numeraire(inst, c->numeraire);
    if (runDate != nullptr) runDate(inst, o.baseDate);
    if (evalDate != nullptr && !std::isnan(o.evalDate)) evalDate(inst, o.evalDate);
}

namespace {

/*
** Whether the Captain still needs the environment image once it is
** imported: the pricing runs build programs from it; a QUERY run only for
** post-pricing variables, user statistics, computed roll-up units priced
** by position, or the environment's roll-up methods.
*/
bool keepsMetadataImage(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.runType != OSTREL_TASK_QUERY) return true;
    if (ns->queryStage != 0 || c->userStatistics != 0 || (ns->cruCount != 0 && ns->allStates != 0)) return true;
    auto rollups = reinterpret_cast<int32_t (*)(void**, MethodSpec**)>(
        ns->methodInstance != nullptr ? ns->methodInstance[RSKU_GETROLLUPMETHODS] : nullptr);
    MethodSpec* first = nullptr;
    return rollups != nullptr && rollups(ns->methodInstance, &first) == 0 && first != nullptr;
}

/* The image out of the method extension and back to the node pool. */
void releaseMetadataImage(NodeState* ns) {
    if (ns->methodInstance != nullptr && ns->methodInstance[SEFRANE_W_IMAGE] == ns->metadata) {
        ns->methodInstance[SEFRANE_W_IMAGE] = nullptr;
        ns->methodInstance[SEFRANE_W_IMAGELEN] = nullptr;
    }
    ostrelFree(ns, ns->metadata);
    ns->metadata = nullptr;
    ns->metadataLength = 0;
}

QovStatus cpnImages(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    if (ns->options.runType == OSTREL_TASK_PORTQUERY) return capClosingA(c, QOV_OK);
    QovStatus st = SetupQovRskUtil(c);
    char* images[2] = {nullptr, nullptr};
    int32_t lens[2] = {0, 0};
    for (int32_t k = 0; k < 2; ++k) {
        lens[k] = takeInt();
        if (k == 0 && lens[k] < 1) {
            qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"A failure occurred receiving the risk metadata item store.", 0);
            if (st == QOV_OK) st = QOV_S_BADARG;
        }
        if (lens[k] <= 0) continue;
        images[k] = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(lens[k]) + 1));
        QovStatus got = QOV_OK;
        qovrSendRecvBcast(images[k], lens[k], t->typeChar, t->generalRank, -1, t->commWorld, ns->ownRank, &got);
        if (got != QOV_OK && st == QOV_OK) st = got == OSTREL_S_NULLBUF ? QOV_S_NOMEM : got;
        if (images[k] != nullptr) images[k][lens[k]] = 0;
        if (k == 0) timerLine(ns, "Time to receive RiskEnv Metadata");
    }
    if (st == QOV_OK && lens[1] >= 1) {
        const int32_t flag = ns->options.runType == OSTREL_TASK_STRESS ? 1
                             : ns->options.runType == OSTREL_TASK_PRICE ? (ns->options.userStates == 0 ? 1 : 0)
                                                                        : 0;
        if (rsku_importDataFromMemory(c, images[1], lens[1], flag) != QOV_OK) {
            qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"The risk static data cannot be loaded from the item store.", 0);
            st = QOV_S_BADARG;
        }
        ostrelFree(ns, images[1]);
    }
    if (st == QOV_OK && lens[1] == -2 && ns->options.runType == OSTREL_TASK_STRESS)
        st = standinRefuse(ns, L"static-data import from a file");
    if (st == QOV_OK && rsku_importMetadataFromMemory(c, images[0], lens[0], 0) != QOV_OK) {
        qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"The risk metadata cannot be loaded from the item store.", 0);
        st = QOV_S_BADARG;
    }
    ns->metadata = images[0];
    ns->metadataLength = lens[0];
    if (st != QOV_OK) {
        capSyncPoint(OSTREL_S_STOP);
        journalToGeneral(c, JNL_NODE);
        return OSTREL_S_STOP;
    }
    CaptainRunEnvironment(c);
    if (!keepsMetadataImage(c)) releaseMetadataImage(ns);
    return capClosingA(c, QOV_OK);
}

/* ------------------------------------------------------------- Step 19 */

}  // namespace

QovStatus ProcessOutVars(QOVPool* pool, NameInfo* vars, int32_t count, int32_t firstSetting, OutVarLists* out) {
    *out = OutVarLists{};
    constexpr int32_t kExcluded = 0x10000000, kStat = 0x8000000 | 0x8000, kLate = 0x4000000, kColumn = 0x21000;
    int32_t stats = 0, plain = 0, columns = 0;
    for (int32_t i = 0; i < count; ++i) {
        NameInfo& v = vars[i];
        v.attr[4] = i;
        const int32_t f = v.attr[3];
        if ((f & 0xFF) == 1) out->kindOne = 1;
        if ((f & kExcluded) != 0) continue;
        if ((f & kStat) == 0) ++plain;
        else if ((f & kColumn) != 0) ++columns;
        else ++stats;
    }
    const bool allStats = firstSetting != 0 && firstSetting < 69;
    if (allStats) {
        stats += columns;
        columns = 0;
    }
    auto take = [pool](int32_t n) {
        return n > 0 ? static_cast<NameInfo*>(qovmAllocTracker("ostrel", __LINE__, pool, static_cast<uint64_t>(n) * sizeof(NameInfo),
                                                               static_cast<int32_t>(QOV_ALLOC_ZERO)))
                     : nullptr;
    };
    out->statVars = take(stats);
    out->plainVars = take(plain);
    out->statCols = columns > 0 ? take(stats + columns) : nullptr;
    if ((stats > 0 && out->statVars == nullptr) || (plain > 0 && out->plainVars == nullptr) ||
        (columns > 0 && out->statCols == nullptr))
        return QOV_S_NOMEM;
    auto bearing = [&](const NameInfo& v) { return (v.attr[3] & kExcluded) == 0 && (v.attr[3] & kStat) != 0; };
    for (int32_t i = 0; i < count; ++i)
        if ((vars[i].attr[3] & kExcluded) == 0 && (vars[i].attr[3] & kStat) == 0) out->plainVars[out->plainVarCount++] = vars[i];
    if (allStats) {
        for (int32_t pass = 0; pass < 2; ++pass)
            for (int32_t i = 0; i < count; ++i)
                if (bearing(vars[i]) && ((vars[i].attr[3] & kLate) != 0) == (pass == 1))
                    out->statVars[out->statVarCount++] = vars[i];
        return QOV_OK;
    }
    for (int32_t i = 0; i < count; ++i)
        if (bearing(vars[i]) && (vars[i].attr[3] & kColumn) == 0) out->statVars[out->statVarCount++] = vars[i];
    if (columns > 0) {
        int32_t at = 0;
        for (int32_t i = 0; i < out->statVarCount; ++i) out->statCols[at++] = out->statVars[i];
        for (int32_t i = 0; i < count; ++i)
            if (bearing(vars[i]) && (vars[i].attr[3] & kColumn) != 0) out->statCols[at++] = vars[i];
        out->statColCount = columns;
    }
    return QOV_OK;
}

namespace {

/* The 108-byte records of step 19 field by field: three names, a character, an int32, two characters. */
QovStatus readOutRecord(GeneralNode* g, OutVarLinkDesc* r) {
    QovGridChannel* ch = g->node->client;
    QovStatus st = QOV_OK;
    for (int32_t k = 0; k < 3 && st == QOV_OK; ++k) st = QOVReadFromClient(ch, r->names[k], 33, g->charMap);
    if (st == QOV_OK) st = QOVReadFromClient(ch, &r->flag99, 1, g->charMap);
    if (st == QOV_OK) st = QOVReadFromClient(ch, &r->value100, 4, g->intMap);
    if (st == QOV_OK) st = QOVReadFromClient(ch, r->flags104, 2, g->charMap);
    return st;
}

void bcastOutRecord(OutVarLinkDesc* r) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    for (int32_t k = 0; k < 3; ++k) ostrel_MPI_Bcast(r->names[k], 33, t->typeByte, G, t->commWorld);
    ostrel_MPI_Bcast(&r->flag99, 1, t->typeByte, G, t->commWorld);
    ostrel_MPI_Bcast(&r->value100, 1, t->typeInt32, G, t->commWorld);
    ostrel_MPI_Bcast(r->flags104, 2, t->typeByte, G, t->commWorld);
}

/* A list of n records broadcast from the General (scratch records when there is no room). */
QovStatus bcastList(NodeState* ns, NameInfo* list, int32_t n) {
    GridFunctionSlots* t = ostrelTable();
    NameInfo one{};
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < n; ++i) {
        const QovStatus got =
            ostrel_bcastNameInfo(ns->base.pool, list != nullptr ? &list[i] : &one, 1, t->generalRank, t->commWorld, ns->ownRank);
        if (st == QOV_OK) st = got;
    }
    return list == nullptr && n > 0 ? QOV_S_NOMEM : st;
}

QovStatus genOutVars(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t n = 0, k = 0, r = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st == QOV_OK && n < 0) st = QOV_S_BADARG;
    OutVarLists lists{};
    if (st == QOV_OK && n > 0) {
        ns->outVars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
        NameInfo one{};
        for (int32_t i = 0; i < n && st == QOV_OK; ++i)
            st = ostrel_gridReadNameInfo(g, ns->outVars != nullptr ? &ns->outVars[i] : &one, 1);
        if (st == QOV_OK && ns->outVars == nullptr) st = QOV_S_NOMEM;
        if (st == QOV_OK) st = ostrelReadInt(g, &k);
        if (st == QOV_OK && k < 0) st = QOV_S_BADARG;
        if (st == QOV_OK && k > 0) {
            ns->outNames = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(k) * 33));
            st = QOVReadFromClient(ns->client, ns->outNames, static_cast<int64_t>(k) * 33, g->charMap);
            if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
        }
        if (st == QOV_OK) st = ostrelReadInt(g, &r);
        if (st == QOV_OK && r < 0) st = QOV_S_BADARG;
        if (st == QOV_OK && r > 0) {
            ns->outRecords = static_cast<OutVarLinkDesc*>(ostrelAlloc(ns, static_cast<uint64_t>(r) * sizeof(OutVarLinkDesc)));
            OutVarLinkDesc scratch{};
            for (int32_t i = 0; i < r && st == QOV_OK; ++i)
                st = readOutRecord(g, ns->outRecords != nullptr ? &ns->outRecords[i] : &scratch);
            if (st == QOV_OK && ns->outRecords == nullptr) st = QOV_S_NOMEM;
        }
        if (st == QOV_OK) {
            const int32_t first = ns->cubes != nullptr ? ns->cubes[0].firstSetting : 0;
            st = ProcessOutVars(ns->base.pool, ns->outVars, n, first, &lists);
        }
    }
    /* what the Captains take: -1 counts tell them the step failed here */
    if (st != QOV_OK) {
        n = -1;
        lists = OutVarLists{};
        k = r = 0;
    }
    ns->outVarCount = n > 0 ? n : 0;
    ns->statVars = lists.statVars;
    ns->statVarCount = lists.statVarCount;
    ns->plainVars = lists.plainVars;
    ns->plainVarCount = lists.plainVarCount;
    ns->kindOne = lists.kindOne;
    ns->derivedColCount = lists.statColCount;
    if (lists.statColCount == 0) {
        ns->statCols = lists.statVars;
        ns->statColCount = lists.statVarCount;
    } else {
        ns->statCols = lists.statCols;
        ns->statColCount = lists.statColCount + lists.statVarCount;
    }
    ns->outNameCount = k;
    ns->outRecordCount = r;
    int32_t counts[7] = {n, ns->statVarCount, ns->statColCount, ns->plainVarCount, ns->kindOne, ns->derivedColCount, k};
    for (int32_t& v : counts) ostrelBcastInt(&v, G);
    if (n > 0) {
        bcastList(ns, ns->outVars, n);
        bcastList(ns, ns->statVars, ns->statVarCount);
        bcastList(ns, ns->statCols, ns->statColCount);
        bcastList(ns, ns->plainVars, ns->plainVarCount);
    }
    if (k > 0) ostrel_MPI_Bcast(ns->outNames, static_cast<int64_t>(k) * 33, t->typeByte, G, t->commWorld);
    ostrelBcastInt(&r, G);
    for (int32_t i = 0; i < r; ++i) bcastOutRecord(&ns->outRecords[i]);
    /* the computed roll-up units */
    int32_t cru = 0;
    if (st == QOV_OK) st = ostrelReadInt(g, &cru);
    if (st == QOV_OK && cru < 0) st = QOV_S_BADARG;
    if (st != QOV_OK) cru = -1;
    ostrelBcastInt(&cru, G);
    ns->cruCount = cru > 0 ? cru : 0;
    if (cru <= 0) return st;
    ns->cruList = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(cru) * sizeof(NameInfo)));
    NameInfo one{};
    for (int32_t i = 0; i < cru; ++i) {
        NameInfo* rec = ns->cruList != nullptr ? &ns->cruList[i] : &one;
        const QovStatus rd = ostrel_gridReadNameInfo(g, rec, 1);
        if (st == QOV_OK) st = rd;
        ostrel_bcastNameInfo(ns->base.pool, rec, 1, G, t->commWorld, ns->ownRank);
    }
    if (ns->cruList == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    ns->cruBytes = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(cru)));
    const QovStatus got = relayBytes(g, ns->cruBytes, cru, g->charMap, t->typeByte);
    if (st == QOV_OK) st = ns->cruBytes == nullptr ? QOV_S_NOMEM : got;
    int32_t v = 0;
    if (st == QOV_OK) st = ostrelReadInt(g, &v);
    ostrelBcastInt(&v, G);
    qovrskSetNumCrus(ns, v);
    qovrskSetCruSize(ns, v);
    return st;
}

QovStatus cpnOutVars(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t counts[7];
    for (int32_t& v : counts) v = takeInt();
    QovStatus st = counts[0] < 0 ? QOV_S_BADARG : QOV_OK;
    ns->outVarCount = counts[0] > 0 ? counts[0] : 0;
    ns->statVarCount = counts[1];
    ns->statColCount = counts[2];
    ns->plainVarCount = counts[3];
    ns->kindOne = counts[4];
    ns->derivedColCount = counts[5];
    const int32_t k = counts[6];
    NameInfo** lists[4] = {&ns->outVars, &ns->statVars, &ns->statCols, &ns->plainVars};
    if (counts[0] > 0) {
        for (int32_t l = 0; l < 4; ++l) {
            const int32_t n = counts[l];
            *lists[l] = n > 0 ? static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo))) : nullptr;
            const QovStatus got = bcastList(ns, *lists[l], n);
            if (st == QOV_OK) st = got;
        }
    }
    if (k > 0) {
        ns->outNames = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(k) * 33));
        qovrSendRecvBcast(ns->outNames, static_cast<int64_t>(k) * 33, t->typeByte, G, -1, t->commWorld, ns->ownRank, &st);
    }
    const int32_t r = takeInt();
    ns->outRecordCount = r > 0 ? r : 0;
    ns->outRecords = r > 0 ? static_cast<OutVarLinkDesc*>(ostrelAlloc(ns, static_cast<uint64_t>(r) * sizeof(OutVarLinkDesc)))
                           : nullptr;
    OutVarLinkDesc one{};
    for (int32_t i = 0; i < r; ++i) bcastOutRecord(ns->outRecords != nullptr ? &ns->outRecords[i] : &one);
    if (r > 0 && ns->outRecords == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    const int32_t cru = takeInt();
    if (cru < 0 && st == QOV_OK) st = QOV_S_BADARG;
    ns->cruCount = cru > 0 ? cru : 0;
    if (cru > 0) {
        ns->cruList = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(cru) * sizeof(NameInfo)));
        const QovStatus got = bcastList(ns, ns->cruList, cru);
        if (st == QOV_OK) st = got;
        ns->cruBytes = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(cru)));
        qovrSendRecvBcast(ns->cruBytes, cru, t->typeByte, G, -1, t->commWorld, ns->ownRank, &st);
        const int32_t units = takeInt();
        qovrskSetNumCrus(ns, units);
        qovrskSetCruSize(ns, units);
    }
    if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
    return st;
}

/* ------------------------------------------------------------- Step 5 */

}  // namespace

/*
** STRESS: the scenario records of the cubes' stored result sets. The
** first active Captain counts them and sends the count; the General's
** method runtime makes as many records and the General answers with the
** count it made (0 when it made none). Then each record: its steps, per
** cube its scenario's index, its horizon-0 flag and its result set's, own
** and version names (33 bytes each). Every Captain fills its own
** runtime's records alike. Every node then votes: a node that failed
** anywhere in the exchange (a Captain whose records cannot be had sends a
** count of 0 and takes no further part) fails the vote, and every node
** ends the step with the controlled stop, the Captains' journals going to
** the client with the failure word the client reads after the
** descriptions.
*/
namespace {
constexpr int32_t kAllocScenData = 119;     /* the method runtime's operation slot */
constexpr int32_t kScenNameBytes = 33;
typedef QovStatus (*AllocScenDataFn)(void**, int32_t, QueryScenario**);

QovStatus allocScenRecords(void** runtime, int32_t n, QueryScenario** first) {
    *first = nullptr;
    if (runtime == nullptr || runtime[kAllocScenData] == nullptr) return 0x803FC009u;
    return reinterpret_cast<AllocScenDataFn>(runtime[kAllocScenData])(runtime, n, first);
}

/* The General's end of the records: the vote, and after a failed one the journals and the failure word. */
QovStatus genRecordsVote(GeneralNode* g, QovStatus st) {
    NodeState* ns = g->node;
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) == 0) return st;
    journalsToClient(g, 0);
    ostrelWriteInt(ns, OSTREL_W_FAILED);
    return OSTREL_S_STOP;
}
}  // namespace

QovStatus genStressScenarios(GeneralNode* g, QovStatus before) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    ostrelRecvInt(&n, ns->firstActive);
    if (n == 0) return genRecordsVote(g, before);
    if (n < 0) {
        ostrelSendInt(0, ns->firstActive);
        return genRecordsVote(g, QOV_S_BADARG);
    }
    QueryScenario* records = nullptr;
    void** runtime = nullptr;
    if (before == QOV_OK && GenLoadQovrskUtil(ns) == QOV_OK) {
        auto runtimeOf = reinterpret_cast<void** (*)(void**)>(ns->methodInstance[RSKU_GETQOVRSKINSTHDL]);
        runtime = runtimeOf != nullptr ? runtimeOf(ns->methodInstance) : nullptr;
    }
    /* a step that failed before, or a General without its runtime, makes none: allocScenRecords refuses a null runtime */
    if (allocScenRecords(runtime, n, &records) != QOV_OK || records == nullptr) n = 0;
    ostrelSendInt(n, ns->firstActive);
    if (n == 0) {
        if (before == QOV_OK) nodeError(ns, L"The scenario records of the stored result sets cannot be made.");
        return genRecordsVote(g, before != QOV_OK ? before : QOV_S_NOMEM);
    }
    const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    QovStatus st = QOV_OK;
    for (QueryScenario* r = records; r != nullptr && n-- > 0; r = r->next) {
        int32_t v = 0;
        ostrelRecvInt(&r->columns, ns->firstActive);
        for (int32_t b = 0; b < cubes; ++b) {
            ostrelRecvInt(&v, ns->firstActive);
            if (r->perSet != nullptr) r->perSet[b] = v;
        }
        ostrelRecvInt(&r->horizonZero, ns->firstActive);
        char* names[3] = {r->resultSet, r->name, r->version};
        for (char* name : names) {
            const QovStatus got = ostrel_MPI_Recv(name, kScenNameBytes, t->typeChar, ns->firstActive, 0, t->commWorld, nullptr);
            if (st == QOV_OK) st = got;
            name[kScenNameBytes - 1] = '\0';
        }
    }
    return genRecordsVote(g, st);
}

namespace {
/*
** Each kept scenario the records stand for, in list order: per run of
** cubes of one layout (a cube group), those of its first cube f, each with
** its index in f's list.
*/
template <typename Visit>
void walkKeptScenarios(const QovrskPrivate* q, Visit visit) {
    if (q == nullptr || q->cubeScenarios == nullptr || q->cubes == nullptr) return;
    for (int32_t f = 0; f < q->shape.cubeCount; ++f) {
        if (f > 0 && q->cubes[f].layout == q->cubes[f - 1].layout) continue;
        int32_t index = 0;
        for (const ScenarioNode* node = q->cubeScenarios[f]; node != nullptr; node = node->next)
            for (const CpnScenario* s = node->scenarios; s != nullptr; s = s->next) visit(f, index++, s);
    }
}

/* The last cube of the group that starts at cube f. */
int32_t groupEnd(const QovrskPrivate* q, int32_t f) {
    int32_t e = f;
    while (e + 1 < q->shape.cubeCount && q->cubes[e + 1].layout == q->cubes[f].layout) ++e;
    return e;
}

/* The records in order, each filled and, on the first active Captain, sent as it is filled. */
QovStatus fillStressScenarios(CaptainNode* c, QueryScenario* r, bool send) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const QovrskPrivate* q = computeOf(c);
    const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    const int32_t G = t->generalRank;
    QovStatus st = QOV_OK;
    walkKeptScenarios(q, [&](int32_t f, int32_t index, const CpnScenario* s) {
        QueryScenario one{};
        QueryScenario* x = r != nullptr ? r : &one;
        x->columns = s->steps;
        x->horizonZero = s->runtime != nullptr ? s->runtime->startsAtZero : 0;
        memset(x->name, 0, sizeof x->name);
        memset(x->version, 0, sizeof x->version);
        memset(x->resultSet, 0, sizeof x->resultSet);
        if (s->name != nullptr) memcpy(x->name, s->name, static_cast<size_t>(std::min(s->nameLength, 32)));
        if (s->runtime != nullptr) memcpy(x->version, s->runtime->version, 32);
        if (s->resultSet != nullptr) memcpy(x->resultSet, s->resultSet, static_cast<size_t>(std::min(s->resultSetLength, 32)));
        x->stress = s->runtime;
        /* the cubes of the group share the index: their lists run in parallel */
        for (int32_t b = f, e = groupEnd(q, f); x->perSet != nullptr && b <= e && b < cubes; ++b) x->perSet[b] = index;
        if (send) {
            ostrelSendInt(x->columns, G);
            for (int32_t b = 0; b < cubes; ++b) ostrelSendInt(x->perSet != nullptr ? x->perSet[b] : (b == f ? index : 0), G);
            ostrelSendInt(x->horizonZero, G);
            const char* names[3] = {x->resultSet, x->name, x->version};
            for (const char* name : names) {
                const QovStatus sent = ostrel_MPI_Send(name, kScenNameBytes, t->typeChar, G, 0, t->commWorld);
                if (st == QOV_OK) st = sent;
            }
        }
        if (r != nullptr) r = r->next;
    });
    return st;
}

/* A per-cube list of a kept scenario's thread context: made zero-filled when it has none; false without room. */
template <typename T>
bool perCubeList(QovrskPrivate* q, T*& list) {
    if (list == nullptr)
        list = static_cast<T*>(q->pool->alloc(q->pool, static_cast<uint64_t>(q->shape.cubeCount) * sizeof(T), QOV_ALLOC_ZERO));
    return list != nullptr;
}

/* Scenario sf of a group's first cube takes, per pricing thread, the price rows of cube b that sb, its peer in b's list, holds. */
QovStatus mergeScenarioRows(QovrskPrivate* q, CpnScenario* sf, const CpnScenario* sb, int32_t b) {
    if (sf->contexts == nullptr || sb->contexts == nullptr) return QOV_OK;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        const ScenPricingCtx& from = sb->contexts[i];
        if (from.priceRows == nullptr || from.priceRows[b] == nullptr) continue;
        ScenPricingCtx& to = sf->contexts[i];
        if (!perCubeList(q, to.priceRows) || !perCubeList(q, to.sizes) || !perCubeList(q, to.positionStates))
            return QOV_S_NOMEM;
        to.priceRows[b] = from.priceRows[b];
        to.sizes[b] = from.sizes != nullptr ? from.sizes[b] : 0;
        to.positionStates[b] = from.positionStates != nullptr ? from.positionStates[b] : nullptr;
    }
    return QOV_OK;
}

/* Cube b's kept scenarios lent to the group's first cube f: their lists run in parallel, node by node, scenario by scenario. */
QovStatus mergeCubeScenarios(QovrskPrivate* q, int32_t f, int32_t b) {
    for (ScenarioNode *nf = q->cubeScenarios[f], *nb = q->cubeScenarios[b]; nf != nullptr && nb != nullptr; nf = nf->next, nb = nb->next)
        for (CpnScenario *sf = nf->scenarios, *sb = nb->scenarios; sf != nullptr && sb != nullptr; sf = sf->next, sb = sb->next)
            if (const QovStatus st = mergeScenarioRows(q, sf, sb, b); st != QOV_OK) return st;
    return QOV_OK;
}

/*
** The later cubes of a group merged into its first cube f (unless f keeps
** base cells): each kept scenario of f takes, per pricing thread, the
** price rows of cube b of the scenario at its place in b's list, so that
** f's scenarios, which the records stand for, carry every cube of the
** group. A per-cube list f's scenario lacks is made zero-filled.
*/
QovStatus mergeGroupScenarios(CaptainNode* c, QovrskPrivate* q) {
    const CaptainCubes* k = c->cubeInfo;
    if (q->cubeScenarios == nullptr) return QOV_OK;
    for (int32_t f = 0, e = 0; f < q->shape.cubeCount; f = e + 1) {
        e = groupEnd(q, f);
        if (k != nullptr && k->valuesR != nullptr && f < k->cubes && k->valuesR[f] != 0) continue;
        for (int32_t b = f + 1; b <= e; ++b)
            if (const QovStatus st = mergeCubeScenarios(q, f, b); st != QOV_OK) return st;
    }
    return QOV_OK;
}
}  // namespace

QovStatus cpnStressScenarios(CaptainNode* c, QovStatus before) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    int32_t n = 0;
    walkKeptScenarios(q, [&](int32_t, int32_t, const CpnScenario*) { ++n; });
    QovStatus st = before;
    QueryScenario* records = nullptr;
    if (st != QOV_OK) n = 0;
    if (n > 0) {
        st = allocScenRecords(ns->program != nullptr ? ns->program->runtime : nullptr, n, &records);
        if (st != QOV_OK) {
            nodeError(ns, L"The records of the %d scenarios of the stored result sets cannot be made.", n);
            n = 0;
        }
    }
    const bool first = ns->ownRank == ns->firstActive;
    if (first) ostrelSendInt(n, ostrelTable()->generalRank);
    if (st == QOV_OK && n > 0 && first) {
        int32_t answer = 0;
        ostrelRecvInt(&answer, ostrelTable()->generalRank);
        if (answer != n) st = QOV_S_NOMEM;
    }
    if (st == QOV_OK && n > 0) st = fillStressScenarios(c, records, first);
    if (st == QOV_OK && n > 0) st = mergeGroupScenarios(c, q);
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) == 0) return st;
    journalToGeneral(c, JNL_NODE);
    return OSTREL_S_STOP;
}

namespace {

/* ------------------------------------------------------------- Step 26 */

/*
** STRESS driver expansion: the driver variables' names go to every
** Captain, each active Captain sends the distinct values its positions
** take for each, and the General sends the client, per driver, the union
** of the values (names of 32 characters in 33-byte slots).
**
** Every active Captain sends exactly one count per driver, so the General
** and the Captains make the same transfers whatever fails: a Captain that
** failed sends -1 for every driver; a count the General cannot hold is
** answered with -1, and that Captain sends no names for the driver. The
** General goes on collecting from every Captain; after a failure it sends
** the client -1 in place of the counts (the client ends the run there)
** and its end broadcast carries the verdict, so every node stops together.
*/
constexpr int32_t kDriverSlot = 33;       /* a driver value: 32 characters and a zero */
constexpr int32_t kDriverPiece = 1000;    /* values per transfer */

QovStatus genDrivers(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    if (timing(ns)) ns->timerMark = t->clockMs();
    int32_t d = 0;
    QovStatus st = ostrelReadInt(g, &d);
    if (st != QOV_OK || d < 0) d = -1;
    ostrelBcastInt(&d, t->generalRank);
    if (d < 0) return st != QOV_OK ? st : QOV_S_BADARG;
    char name[32];
    for (int32_t i = 0; i < d; ++i) {
        const QovStatus got = relayBytes(g, name, 32, g->charMap, t->typeChar);
        if (st == QOV_OK) st = got;
    }
    QOVHandle* h = Exported_QOVHandle;
    QOVPoolParams pp{};
    QOVPool* pool = d > 0 && h != nullptr ? h->qovPoolCreate(h, &pp, L"GenDrvPool", ns->taskJnl) : nullptr;
    QovRskHash** tables = pool != nullptr ? static_cast<QovRskHash**>(pool->alloc(
                                                pool, static_cast<uint64_t>(d) * sizeof(QovRskHash*), QOV_ALLOC_ZERO))
                                          : nullptr;
    bool failed = st != QOV_OK || (d > 0 && tables == nullptr);
    const int32_t buckets = qovrsk_hashsize(ns->options.marketVarCount);
    for (int32_t j = 0; tables != nullptr && j < d; ++j)
        if ((tables[j] = qovrsk_hashcreateIgnoreCase(pool, buckets, 0, ns->options.nameEncoding)) == nullptr) failed = true;
    if (failed && d > 0 && st == QOV_OK) nodeError(ns, L"The driver values cannot be collected: out of memory.");
    /* every active Captain, one count per driver */
    for (int32_t r = ns->firstActive; d > 0 && r >= 0 && r < ns->captains; r = NextActiveCapn(g->active, ns->captains, r)) {
        for (int32_t j = 0; j < d; ++j) {
            int32_t m = 0;
            if (ostrelRecvInt(&m, r) != QOV_OK) failed = true;
            if (m == 0) continue;
            if (m < 0) {
                failed = true;
                continue;
            }
            char* names = failed || m > INT32_MAX / kDriverSlot
                              ? nullptr
                              : static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(m) * kDriverSlot, 0));
            if (names == nullptr) {
                if (!failed) nodeError(ns, L"The %d values of a driver from Captain %d cannot be held.", m, r);
                failed = true;
                ostrelSendInt(-1, r);
                continue;
            }
            ostrelSendInt(m, r);
            for (int32_t got = 0; got < m;) {
                const int32_t k = m - got < kDriverPiece ? m - got : kDriverPiece;
                if (ostrel_MPI_Recv(names + static_cast<int64_t>(got) * kDriverSlot, static_cast<int64_t>(k) * kDriverSlot,
                                    t->typeChar, r, 0, t->commWorld, nullptr) != QOV_OK)
                    failed = true;
                got += k;
            }
            for (int32_t i = 0; i < m && !failed; ++i) {
                char* value = names + static_cast<int64_t>(i) * kDriverSlot;
                value[kDriverSlot - 1] = 0;
                if (qovrsk_hashfind(tables[j], value) == nullptr && qovrsk_hashinsert2(tables[j], value, value, nullptr) != 0) {
                    nodeError(ns, L"The driver values cannot be collected: out of memory.");
                    failed = true;
                }
            }
        }
    }
    timerLine(ns, "Received drivers from all captains");
    /* the union per driver to the client, or -1 when it cannot be had */
    QovStatus sent = QOV_OK;
    if (failed && d > 0) {
        sent = ostrelWriteInt(ns, -1);
    } else {
        char* out = nullptr;
        int64_t capacity = 0;
        for (int32_t j = 0; j < d && sent == QOV_OK; ++j) {
            const int64_t n = qovrsk_hashcount(tables[j]);
            const int64_t bytes = n * kDriverSlot;
            if (bytes > capacity) {
                out = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(bytes), 0));
                capacity = out != nullptr ? bytes : 0;
            }
            if (n > 0 && out == nullptr) {
                nodeError(ns, L"The driver values cannot be collected: out of memory.");
                failed = true;
                sent = ostrelWriteInt(ns, -1);
                break;
            }
            if (bytes > 0) memset(out, 0, static_cast<size_t>(bytes));
            int64_t i = 0;
            for (const QovRskEntry* e = tables[j]->first; e != nullptr; e = e->next, ++i)
                memcpy(out + i * kDriverSlot, e->key, strnlen(static_cast<const char*>(e->key), kDriverSlot - 1));
            sent = ostrelWriteInt(ns, static_cast<int32_t>(n));
            if (sent == QOV_OK && bytes > 0) sent = QOVWriteToClient(ns->client, out, bytes);
        }
    }
    timerLine(ns, "Sent drivers to client");
    int32_t end = failed ? 1 : 0;
    ostrelBcastInt(&end, t->generalRank);
    if (pool != nullptr) pool->destroy(pool);
    if (failed) return OSTREL_S_STOP;
    return st != QOV_OK ? st : sent;
}

/*
** The Captain's expansion over its positions: a symbol of the pricing
** program per driver, the cross-class rezu, and kind 18 on every cube
** with positions. Its failure is written here.
*/
QovStatus expandDrivers(CaptainNode* c, QovrskPrivate* q, const char* names, int32_t d) {
    NodeState* ns = c->node;
    PricingProgram* p = pricingProgramOf(ns);
    CmpExecutor* x = p != nullptr ? p->executor : nullptr;
    const DvxApi* api = x != nullptr ? qovrskCompilerApi(ns) : nullptr;
    qovrskReleaseDrivers(q);
    q->driverVars = static_cast<DvxSymbol**>(
        q->pool != nullptr ? q->pool->alloc(q->pool, static_cast<uint64_t>(d) * sizeof(DvxSymbol*), QOV_ALLOC_ZERO) : nullptr);
    if (q->driverVars == nullptr) return QOV_S_NOMEM;
    q->driverCount = d;
    for (int32_t i = 0; api != nullptr && i < d; ++i) {
        const char* name = names + static_cast<int64_t>(i) * kDriverSlot;
        int64_t n = static_cast<int64_t>(strnlen(name, 32));
        while (n > 0 && name[n - 1] == ' ') --n;
        q->driverVars[i] = n > 0 ? api->findSymbol(x->compiler, name, n, nullptr) : nullptr;
    }
    /* the class variables as the run's queries take them, so that the cube's map block is read once, alike */
    const int32_t classes = ns->classVars > 0 && ns->nameInfo != nullptr && ns->classVars <= ns->nameInfoCount ? ns->classVars : 0;
    if (SetupCCRezu(ns, q, ns->base.pool, ns->nameInfo, classes, 0, 0) != QOV_OK) return 0x803FC009u;
    const CaptainCubes* k = c->cubeInfo;
    ThreadTask task{};
    task.kind = TASK_DRIVER_VALUES;
    task.executor = x;
    for (int32_t i = 0; k != nullptr && i < k->cubes; ++i) {
        if (k->data[i].positionCount <= 0) continue;
        QovStatus st = LoadCcRezuDBlk(q, i);
        if (st != QOV_OK) return st;
        task.cube = i;
        task.length = k->cube[i].maxRowLength;
        st = q->taskBodies[TASK_DRIVER_VALUES] == nullptr ? QOVRSK_S_FAILED : PerformTask(q, &task);
        if (st != QOV_OK) {
            qovlStatusToJnl(ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_ERROR, ostrelMsg(210));
            return 0x803FC009u;
        }
    }
    timerLine(ns, "Driver Expansion on portfolio");
    return QOV_OK;
}

/* One count per driver to the General, and the values it takes, in pieces. */
void sendDriverValues(CaptainNode* c, QovRskHash** tables, int32_t d, bool failed) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    char* piece = nullptr;
    for (int32_t j = 0; j < d; ++j) {
        const int64_t n = failed ? -1 : tables != nullptr ? qovrsk_hashcount(tables[j]) : 0;
        const int32_t m = n > INT32_MAX ? -1 : static_cast<int32_t>(n);
        if (m < 0) failed = true;
        ostrelSendInt(failed ? -1 : m, t->generalRank);
        if (failed || m == 0) continue;
        int32_t answer = 0;
        ostrelRecvInt(&answer, t->generalRank);
        if (answer != m) continue;
        if (piece == nullptr) piece = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(kDriverPiece) * kDriverSlot));
        const QovRskEntry* e = tables[j]->first;
        for (int32_t sent = 0; sent < m;) {
            const int32_t k = m - sent < kDriverPiece ? m - sent : kDriverPiece;
            /* without a buffer the pieces go out zero-filled: the General still takes them whole */
            if (piece != nullptr) {
                memset(piece, 0, static_cast<size_t>(k) * kDriverSlot);
                for (int32_t i = 0; i < k && e != nullptr; ++i, e = e->next)
                    memcpy(piece + static_cast<int64_t>(i) * kDriverSlot, e->key,
                           strnlen(static_cast<const char*>(e->key), kDriverSlot - 1));
            }
            static const char zeros[kDriverPiece * kDriverSlot] = {};
            ostrel_MPI_Send(piece != nullptr ? piece : zeros, static_cast<int64_t>(k) * kDriverSlot, t->typeChar,
                            t->generalRank, 0, t->commWorld);
            sent += k;
        }
    }
    ostrelFree(ns, piece);
}

QovStatus cpnDrivers(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    if (timing(ns)) ns->timerMark = t->clockMs();
    int32_t d = 0;
    ostrelBcastInt(&d, t->generalRank);
    if (d < 0) return QOV_S_BADARG;
    /* a Captain that takes no part drains the names: it sends nothing and cannot fail the step */
    const bool active = c->isActive != 0;
    char* names = d > 0 && active ? static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(d) * kDriverSlot)) : nullptr;
    QovStatus st = d > 0 && active && names == nullptr ? QOV_S_NOMEM : QOV_OK;
    for (int32_t i = 0; i < d; ++i) {
        QovStatus got = QOV_OK;
        qovrSendRecvBcast(names != nullptr ? names + static_cast<int64_t>(i) * kDriverSlot : nullptr, 32, t->typeChar,
                          t->generalRank, -1, t->commWorld, ns->ownRank, &got);
        if (st == QOV_OK && got != QOV_OK && active) st = got;
    }
    QovrskPrivate* q = computeOf(c);
    if (st == QOV_OK && d > 0 && active && c->holdsPositions != 0 && q != nullptr) st = expandDrivers(c, q, names, d);
    QovRskHash** tables = nullptr;
    if (st == QOV_OK && d > 0 && active && q != nullptr) st = qovrskMergeDriverTables(q, &tables);
    if (st == QOV_S_NOMEM) nodeError(ns, L"The driver values cannot be collected: out of memory.");
    if (active) sendDriverValues(c, tables, d, st != QOV_OK);
    timerLine(ns, "Sending driver expansion to General");
    if (q != nullptr) qovrskReleaseDrivers(q);
    ostrelFree(ns, names);
    int32_t end = -1;
    ostrelBcastInt(&end, t->generalRank);
    return end == 0 && st == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/* ------------------------------------------------------------- Step 29 */

/*
** Base portfolio perturbations: n records, each relayed field by field.
** Without records the Captains have nothing to apply; with them every
** Captain rebuilds its compute object's perturbation set from the records.
*/
QovStatus genPortPerts(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st != QOV_OK || n < 0) n = -1;
    ostrelBcastInt(&n, t->generalRank);
    if (n < 0) return st != QOV_OK ? st : QOV_S_BADARG;
    char* text = nullptr;
    int32_t capacity = 0;
    auto relayInt = [&](int32_t* v) {
        const QovStatus rd = ostrelReadInt(g, v);
        if (rd != QOV_OK) *v = 0;
        if (st == QOV_OK) st = rd;
        ostrelBcastInt(v, t->generalRank);
    };
    auto relayText = [&]() {
        int32_t len = 0;
        relayInt(&len);
        if (len <= 0) return;
        if (len > capacity) {
            ostrelFree(ns, text);
            text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len)));
            capacity = text != nullptr ? len : 0;
            if (text == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        }
        const QovStatus got = relayBytes(g, text, len, g->charMap, t->typeChar);
        if (st == QOV_OK) st = got;
    };
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = 0;
        relayInt(&v);
        relayInt(&v);
        for (int32_t k = 0; k < 3; ++k) {
            double x = 0;
            const QovStatus got = relayBytes(g, reinterpret_cast<char*>(&x), 8, g->doubleMap, t->typeDouble);
            if (st == QOV_OK) st = got;
        }
        relayText();
        relayInt(&v);
        relayInt(&v);
        relayText();
    }
    ostrelFree(ns, text);
    return st;
}

/*
** One base perturbation record as the General relays it. A length the
** node cannot take leaves the text out, and the record fails.
*/
struct PortPertRecord {
    int32_t varIndex = 0, kind = 0;
    double  value = 0, cap = 0, floor = 0;
    int32_t charLength = 0;
    char*   charValue = nullptr;
    int32_t changeType = 0, ruleType = 0;
    int32_t ruleLength = 0;
    char*   ruleValue = nullptr;
};

}  // namespace

bool perturbableLayout(const NameInfo* vars, int32_t count) {
    if (vars == nullptr) return count <= 0;
    int32_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (vars[i].attr[1] != at) return false;
        at += vars[i].kind == 1 ? vars[i].attr[0] : (vars[i].attr[0] + 7) & ~7;
    }
    return true;
}

namespace {

QovStatus cpnPortPerts(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n < 0) return QOV_S_BADARG;
    if (n == 0) return QOV_OK;
    QovrskPrivate* q = computeOf(c);
    PortPertSet* set = nullptr;
    /* rows laid out otherwise would have the wrong bytes changed: refused once every record is taken */
    const bool layout = perturbableLayout(ns->posVars, ns->posVarCount);
    if (q != nullptr && layout) {
        const int32_t slots = q->threadCount > 0 ? q->threadCount : 1;
        set = ppertReset(q->portfolioPerturbs, ns->options.nameEncoding, ns->base.pool, ns->taskJnl, ns->posVars,
                         ns->posVarCount, slots, 1);
        if (set != nullptr) q->portfolioPerturbs = set;
        q->perturbsApplied = 0;
    }
    /*
    ** Whether a perturbation changes a class variable is known from the
    ** class variables: the extended list of step 33 once it is made, else
    ** the run's own of step 17 (a STRESS run reaches this step first, and
    ** without them such a change would be priced but grouped under the
    ** stored values).
    */
    const bool extended = ns->keyVars != nullptr && ns->keyVarCount > 0;
    const int32_t classCount = extended ? ns->keyVarCount
                               : ns->nameInfo != nullptr && ns->classVars > 0 && ns->classVars <= ns->nameInfoCount ? ns->classVars
                                                                                                                  : 0;
    const NameInfo* classVars = extended ? ns->keyVars : classCount > 0 ? ns->nameInfo : nullptr;
    /* without a set every record is still taken, so the exchange stays in step */
    QovStatus st = set != nullptr ? QOV_OK : QovStatus{1};
    QovStatus rcv = QOV_OK;
    char* texts[2] = {nullptr, nullptr};
    int32_t capacity[2] = {0, 0};
    auto takeText = [&](int32_t which, int32_t* len) -> char* {
        ostrelBcastInt(len, t->generalRank);
        if (*len <= 0) return nullptr;
        if (*len > capacity[which]) {
            ostrelFree(ns, texts[which]);
            texts[which] = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(*len)));
            capacity[which] = texts[which] != nullptr ? *len : 0;
        }
        if (texts[which] != nullptr) {
            qovrSendRecvBcast(texts[which], *len, t->typeChar, t->generalRank, -1, t->commWorld, ns->ownRank, &rcv);
            return texts[which];
        }
        /* no room: the characters are drained into a small buffer and the record fails */
        char sink[256];
        for (int32_t left = *len; left > 0;) {
            const int32_t piece = left < 256 ? left : 256;
            qovrSendRecvBcast(sink, piece, t->typeChar, t->generalRank, -1, t->commWorld, ns->ownRank, &rcv);
            left -= piece;
        }
        if (st == QOV_OK) st = QOV_S_NOMEM;
        return nullptr;
    };
    for (int32_t i = 0; i < n; ++i) {
        PortPertRecord r;
        ostrelBcastInt(&r.varIndex, t->generalRank);
        ostrelBcastInt(&r.kind, t->generalRank);
        double* d[3] = {&r.value, &r.cap, &r.floor};
        for (double* x : d) qovrSendRecvBcast(x, 1, t->typeDouble, t->generalRank, -1, t->commWorld, ns->ownRank, &rcv);
        r.charValue = takeText(0, &r.charLength);
        ostrelBcastInt(&r.changeType, t->generalRank);
        ostrelBcastInt(&r.ruleType, t->generalRank);
        r.ruleValue = takeText(1, &r.ruleLength);
        if (st != QOV_OK || rcv != QOV_OK) continue;
        if (r.varIndex < 0 || r.varIndex >= ns->posVarCount) {
            st = QOV_S_BADARG;
            continue;
        }
        const int32_t added = ppertSetBasePerturb(classCount, classVars, set, r.varIndex, r.kind,
                                                  r.charValue != nullptr ? r.charLength : 0, r.value, r.cap, r.floor,
                                                  r.charValue, r.changeType, r.ruleType,
                                                  r.ruleValue != nullptr ? r.ruleLength : 0, r.ruleValue);
        if (added != 0) st = static_cast<QovStatus>(added);
    }
    ostrelFree(ns, texts[0]);
    ostrelFree(ns, texts[1]);
    if (!layout) {
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                         L"The base portfolio perturbations cannot be applied: the position descriptions do not follow the row layout.",
                         0);
        return QOV_S_BADARG;
    }
    if (st == QOV_OK && rcv != QOV_OK) st = rcv;
    if (st != QOV_OK)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The base portfolio perturbations cannot be set up (status 0x%08X).",
                         0, static_cast<unsigned>(st));
    return st;
}

/* ------------------------------------------------------------- Step 20 */

QovStatus genBaseRow(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t width = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    int32_t b = 0;
    QovStatus st = ostrelReadInt(g, &b);
    double* row = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(width) * 8));
    if (row == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    /* no row from the client: the base row is all missing values */
    const uint64_t missingBits = 0xFFFFFE0000000000ull;
    if (row != nullptr)
        for (int32_t i = 0; i < width; ++i) memcpy(&row[i], &missingBits, 8);
    if (st == QOV_OK && b != 0) {
        if (b < 0 || static_cast<int64_t>(b) != static_cast<int64_t>(width) * 8) {
            if (b > 0) QOVReadFromClient(ns->client, nullptr, b, nullptr);
            nodeError(ns, L"The base market state of %d bytes does not have the %d values of a market state.", b, width);
            st = QOV_S_BADARG;
        } else {
            st = QOVReadFromClient(ns->client, row, b, g->doubleMap);
        }
    }
    QovStatus moved = QOV_OK;
    qovrSendRecvBcast(row, width, t->typeDouble, t->generalRank, -1, t->commWorld, ns->ownRank, &moved);
    ostrelFree(ns, row);
    return st;
}

/*
** STRESS on a Captain with positions: the base case's lags and its
** risk-factor transformations. A project without lagged market variables
** and without transformation methods has neither, and the base case stands
** as it came. Lags filled from the market history and the transformation
** program are not on this grid yet, so a project that needs them is
** refused.
*/
QovStatus stressBaseCase(CaptainNode* c) {
    NodeState* ns = c->node;
    const PricingProgram* p = ns->program;
    for (int32_t i = 0; p != nullptr && i < p->marketCount; ++i)
        if (p->marketVars[i].attr[0] <= 8 && p->marketVars[i].attr[4] > 0)
            return standinRefuse(ns, L"base-case lags of a stress run");
    if (rskHasRftMethods(ns->methodInstance) != 0) return standinRefuse(ns, L"risk-factor transformation program");
    return QOV_OK;
}

QovStatus cpnBaseRow(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t width = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(c->stateRow, width, t->typeDouble, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
    if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
    if (st == QOV_OK) st = ValueSet(c, VALUESET_STATE_VECTOR, width, c->stateRow);
    if (st == QOV_OK && ns->options.baseDate != 0.0 && width > 1) c->stateRow[1] = ns->options.baseDate;
    if (st == QOV_OK && ns->options.runType == OSTREL_TASK_STRESS && c->holdsPositions != 0) st = stressBaseCase(c);
    return st;
}

/* ------------------------------------------------------------- Step 23 */

QovStatus genStateVars(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st != QOV_OK) n = -1;
    ostrelBcastInt(&n, t->generalRank);
    if (st != QOV_OK) return st;
    if (n != ns->options.marketVarCount) {
        nodeError(ns, L"The client sent %d state-generation variables for a market-variable table of %d.", n,
                  ns->options.marketVarCount);
        return QOV_S_BADARG;
    }
    if (n <= 0) return QOV_OK;
    NameInfo* list = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    NameInfo one{};
    /* no room: each record is read into one scratch record and still broadcast */
    for (int32_t i = 0; i < n; ++i) {
        NameInfo* r = list != nullptr ? &list[i] : &one;
        QovStatus rd = ostrel_gridReadNameInfo(g, r, 1);
        if (rd != QOV_OK && st == QOV_OK) st = rd;
        rd = ostrel_bcastNameInfo(ns->base.pool, r, 1, t->generalRank, t->commWorld, ns->ownRank);
        if (rd != QOV_OK && st == QOV_OK) st = rd;
    }
    if (list == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    ostrelFree(ns, list);
    return st;
}

/*
** The risk factors of the state-generation variables (the records after
** the first two) looked up in the environment: their measurement levels
** become the compute object's risk-factor codes. Fewer records than
** factors, or a name the environment does not have, fails the step with a
** message naming it.
*/
QovStatus stateVarLevels(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t count = ns->cubes != nullptr ? ns->cubes[0].riskFactors : 0;
    if (c->stateVarCount < count + 2) {
        nodeError(ns, L"There are %d state-generation variables for %d risk factors.", c->stateVarCount, count);
        return QOV_S_BADARG;
    }
    if (count == 0) return QOV_OK;
    int32_t* index = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * 4));
    if (index == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        const NameInfo& v = c->stateVars[i + 2];
        int32_t len = 32;
        while (len > 0 && (v.name[len - 1] == ' ' || v.name[len - 1] == 0)) --len;
        index[i] = rskVarLevel(ns->methodInstance, v.name, len);
        if (index[i] < 0) {
            nodeError(ns, L"The state-generation variable %.*hs is not a risk factor of the environment.", len, v.name);
            ostrelFree(ns, index);
            return QOV_S_BADARG;
        }
    }
    return ValueSet(c, VALUESET_VAR_INDEX, count, index);
}

QovStatus cpnStateVars(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = takeInt();
    if (n != ns->options.marketVarCount) {
        /* -1: the General failed to read the count and reports it */
        if (n >= 0)
            nodeError(ns, L"The General sent %d state-generation variables for a market-variable table of %d.", n,
                      ns->options.marketVarCount);
        return QOV_S_BADARG;
    }
    if (n < 1) return QOV_OK;
    NameInfo* list = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    NameInfo one{};
    QovStatus st = list == nullptr ? QOV_S_NOMEM : QOV_OK;
    for (int32_t i = 0; i < n; ++i) {
        const QovStatus got = ostrel_bcastNameInfo(ns->base.pool, list != nullptr ? &list[i] : &one, 1,
                                                   t->generalRank, t->commWorld, ns->ownRank);
        if (got != QOV_OK && st == QOV_OK) st = got;
    }
    c->stateVars = list;
    c->stateVarCount = list != nullptr ? n : 0;
    const int32_t m = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0;
    if (st == QOV_OK && ns->options.runType != OSTREL_TASK_QUERY && (m == 6 || m == 8 || m == 9))
        st = stateVarLevels(c);
    return st;
}

/* ------------------------------------------------------------- Step 5 */

/* Blank-stripped names equal by length, then without regard to case. */
bool sameName(const char* a, int32_t alen, const char* b) {
    while (alen > 0 && (a[alen - 1] == ' ' || a[alen - 1] == 0)) --alen;
    const int32_t blen = static_cast<int32_t>(strlen(b));
    if (alen != blen) return false;
    for (int32_t i = 0; i < alen; ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

/*
** The counterparty descriptions of step 5 on the General: the variables of
** a counterparty row (the id field noted for dealing) and the score
** variables, each list read and broadcast with its count; a list that
** cannot be read goes out empty and fails the step.
*/
QovStatus GeneralCptyDescriptions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    if (ns->options.cptyCount == 0) return QOV_OK;
    QovStatus st = QOV_OK;
    for (int32_t list = 0; list < 2; ++list) {
        int32_t n = 0;
        const QovStatus rd = ostrelReadInt(g, &n);
        if (rd != QOV_OK || n < 0 || n > (1 << 16)) {
            if (rd == QOV_OK) nodeError(ns, L"A list of %d counterparty descriptions cannot be taken.", n);
            st = rd != QOV_OK ? rd : QOV_S_BADARG;
            n = 0;
        }
        NameInfo* vars = n > 0 ? static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo))) : nullptr;
        if (n > 0 && vars == nullptr) st = QOV_S_NOMEM;
        if (vars != nullptr) {
            const QovStatus got = ostrel_gridReadNameInfo(g, vars, n);
            if (got != QOV_OK) st = got;
        }
        int32_t sent = vars != nullptr && st == QOV_OK ? n : 0;
        ostrelBcastInt(&sent, G);
        if (sent > 0) ostrel_bcastNameInfo(ns->base.pool, vars, sent, G, t->commWorld, ns->ownRank);
        if (list == 0 && sent > 0) {
            const QovStatus pv = ProcessCptyVars(ns, vars, sent);
            if (st == QOV_OK) st = pv;
        }
        ostrelFree(ns, vars);
        if (st != QOV_OK && list == 0) {
            /* the second list still goes out, empty, so that the Captains stay in step */
            int32_t none = 0;
            ostrelBcastInt(&none, G);
            break;
        }
    }
    return st;
}

}  // namespace

/*
** The mitigation descriptions of steps 5 and 6 on the General: the count,
** the variables and the row length, each broadcast as read; then the block
** for the rows (not in a STRESS run), the journals and the joint status.
** A list that cannot be read goes out as read so far (the Captains still
** take every broadcast) and fails the sync. A note tells where the rows
** are kept.
*/
QovStatus GeneralMitDescriptions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    const OSTREL_OPTIONS& o = ns->options;
    if (o.mitCount == 0) return QOV_OK;
    MitStore* s = mitStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    int32_t m = 0;
    QovStatus st = ostrelReadInt(g, &m);
    if (st != QOV_OK || m < 0) {
        if (st == QOV_OK) nodeError(ns, L"The mitigation data come with %d variables.", m);
        if (st == QOV_OK) st = QOV_S_BADARG;
        m = 0;
    }
    ostrelBcastInt(&m, G);
    if (m > 0) {
        auto* vars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(m) * sizeof(NameInfo)));
        NameInfo one{};
        for (int32_t i = 0; i < m; ++i) {
            NameInfo* r = vars != nullptr ? &vars[i] : &one;
            const QovStatus rd = st == QOV_OK ? ostrel_gridReadNameInfo(g, r, 1) : QOV_OK;
            if (rd != QOV_OK) st = rd;
            ostrel_bcastNameInfo(ns->base.pool, r, 1, G, t->commWorld, ns->ownRank);
        }
        if (vars == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        if (st == QOV_OK) st = mitKeepVars(ns, s, vars, m);
        ostrelFree(ns, vars);
        int32_t L = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &L);
        if (st == QOV_OK && L <= 0) {
            nodeError(ns, L"A mitigation row of %d bytes cannot be taken.", L);
            st = QOV_S_BADARG;
        }
        if (st != QOV_OK) L = 0;
        ostrelBcastInt(&L, G);
        s->rowLength = L;
        if (st == QOV_OK && o.runType != OSTREL_TASK_STRESS) {
            char path[QOVTWV_CACHE_PATH_MAX] = {};
            int32_t code = 0;
            s->rowBytes = static_cast<uint64_t>(L) * static_cast<uint64_t>(o.mitCount);
            s->rows = static_cast<uint8_t*>(qovtwvAllocWithDiskCache(&ns->base, ns->base.pool, s->rowBytes, &code, path, 0, 0,
                                                                     QOVTWV_CACHE_MITIGATION));
            if (s->rows == nullptr) {
                reportAllocWithDiskCacheError(code != 0 ? code : QOVTWV_CACHE_FAILED, ns->taskJnl, 2, path);
                s->rowBytes = 0;
                st = QOV_S_NOMEM;
            } else {
                s->capacity = o.mitCount;
                s->diskCached = ns->base.diskCache != 0 ? 1 : 0;
            }
        }
        if (journalsToClient(g, 0) != QOV_OK && st == QOV_OK) st = 0x803FC009u;
        const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
        ostrelWriteInt(ns, sum == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
        if (sum != 0) return OSTREL_S_STOP;
    }
    if ((o.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && !generic(ns) && o.mitCount > 0)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE,
                         ns->base.diskCache != 0 ? L"The disk caching feature will be used on the root node for mitigation."
                                                 : L"The disk caching feature will not be used on the root node for mitigation.",
                         0);
    return st;
}

/*
** The mitigation rows of step 5 on the General, after their descriptions:
** an int32 n, the rows' type map of n + 1 words, then rows (an int32 length
** and that many bytes) until a length of 0, kept one after another with
** the row length as stride and bucketed as they come when asked. A row
** longer than the row length, beyond the rows announced, or that cannot
** be bucketed is refused; the rows after it are read and dropped and the
** step fails.
*/
QovStatus GeneralReadMitRows(GeneralNode* g) {
    NodeState* ns = g->node;
    const OSTREL_OPTIONS& o = ns->options;
    MitStore* s = mitStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    constexpr int32_t kMapMax = 1 << 14;
    int32_t n = 0;
    QovStatus rd = ostrelReadInt(g, &n);
    if (rd == QOV_OK && (n < 0 || n > kMapMax)) {
        nodeError(ns, L"A mitigation row type map of %d entries cannot be taken.", n);
        return QOV_S_BADARG;
    }
    auto* map = rd == QOV_OK ? static_cast<uint32_t*>(ostrelAlloc(ns, 4 * (static_cast<uint64_t>(n) + 1))) : nullptr;
    QovStatus st = rd == QOV_OK && map == nullptr ? QOV_S_NOMEM : QOV_OK;
    if (rd == QOV_OK) {
        const QovStatus m = QOVReadFromClient(ns->client, map, 4 * (static_cast<int64_t>(n) + 1), map != nullptr ? g->intMap : nullptr);
        if (m != QOV_OK && m != OSTREL_S_NULLBUF) rd = m;
    }
    if (st == QOV_OK && s->bucketing != 0) {
        BuckCtx& b = s->buck;
        b.pool = ns->base.pool;
        b.journal = ns->taskJnl;
        b.netting = ns->nettingSetting;
        b.mitigants = o.mitCount;
        b.receiving = g->active;
        b.slots = ns->captains;
        b.receivingCount = ns->activeCount;
        b.exposureOffset = s->exposureOffset;
        b.exposureLength = s->exposureLength;
        b.mitigantOffset = s->mitigantOffset;
        b.mitigantLength = s->mitigantLength;
    }
    bool keeping = st == QOV_OK && map != nullptr && s->rows != nullptr;
    s->rowCount = 0;
    for (int32_t k = 0; rd == QOV_OK; ++k) {
        int32_t L = 0;
        if ((rd = ostrelReadInt(g, &L)) != QOV_OK || L <= 0) break;
        if (keeping && (L > s->rowLength || s->rowCount >= s->capacity)) {
            nodeError(ns, L"Mitigation row %d of %d bytes does not fit the %d rows of %d bytes announced.", k + 1, L,
                      s->capacity, s->rowLength);
            st = QOV_S_BADARG;
            keeping = false;
        }
        uint8_t* row = keeping ? s->rows + static_cast<uint64_t>(s->rowCount) * static_cast<uint64_t>(s->rowLength) : nullptr;
        const QovStatus got = QOVReadFromClient(ns->client, row, L, row != nullptr ? map : nullptr);
        if (got != QOV_OK && got != OSTREL_S_NULLBUF) {
            rd = got;
            break;
        }
        if (row == nullptr) continue;
        if (L < s->rowLength) memset(row + L, 0, static_cast<size_t>(s->rowLength - L));
        ++s->rowCount;
        if (s->bucketing != 0) {
            const QovStatus bk = bucket_mitigant(&s->buck, row, s->rowLength);
            if (bk != QOV_OK) {
                if (bk != QOV_S_NOMEM)
                    nodeError(ns, L"Mitigation row %d names no exposure and mitigant within its %d bytes.", k + 1, s->rowLength);
                st = bk;
                keeping = false;
            }
        }
    }
    ostrelFree(ns, map);
    return rd != QOV_OK ? rd : st;
}

namespace {

/*
** The mitigation part of step 5 on the General: the descriptions, the
** places of the exposure (or netting-set) and mitigant ids, and (not in a
** STRESS run) the rows, bucketed as they come when the run places its
** mitigants together: a DISTRIBUTE run, distributed positions, or every
** Captain holding every state.
*/
QovStatus genMitigation(GeneralNode* g) {
    NodeState* ns = g->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus st = GeneralMitDescriptions(g);
    if (st == OSTREL_S_STOP) return st;
    MitStore* s = mitStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    mitFindPlaces(s, mitOnNetsets(ns) ? MIT_PLACE_NETTING : MIT_PLACE_EXPOSURE);
    s->bucketing = o.runType == OSTREL_TASK_DISTRIBUTE || (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 || ns->allStates != 0;
    if (o.runType == OSTREL_TASK_STRESS) return st;
    const QovStatus rows = GeneralReadMitRows(g);
    return st != QOV_OK ? st : rows;
}

/*
** The General's description step: the mitigation descriptions and rows,
** the counterparty descriptions, the position variables, the group-by variable (a name
** over 32 characters is read and dropped), the per-variable entries and the
** output variables, then two journal relays with a sync point each; the
** program file of the base Captain is passed only when the run asks for it.
*/
QovStatus GeneralVarDescriptions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus st = QOV_OK, mitSt = QOV_OK;
    const bool priced = o.runType == OSTREL_TASK_PRICE || o.runType == OSTREL_TASK_STRESS;
    /* a kept portfolio (DISTRIBUTE) takes its mitigation and counterparty rows with it into the cube; loaded
       values (LOAD_VALUES) are mitigated as prices are */
    const bool keeps = o.runType == OSTREL_TASK_DISTRIBUTE;
    const bool loads = o.runType == OSTREL_TASK_LOAD_VALUES;
    if ((o.mitCount != 0 && !priced && !keeps && !loads) || (o.cptyCount != 0 && !priced && !keeps))
        st = standinRefuse(ns, L"mitigation and counterparty set-up");
    if (st == QOV_OK) {
        /* a refused mitigation row fails the step at its sync point; the rest of the step is read as sent */
        if (o.mitCount != 0) {
            mitSt = genMitigation(g);
            if (mitSt == OSTREL_S_STOP) return mitSt;
        }
        if (o.cptyCount != 0) st = GeneralCptyDescriptions(g);
        int32_t n = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &n);
        if (st == QOV_OK && n <= 0) st = QOV_S_BADARG;
        if (st == QOV_OK) {
            ns->posVars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
            st = ns->posVars == nullptr ? QOV_S_NOMEM : ostrel_gridReadNameInfo(g, ns->posVars, n);
        }
        int32_t sent = st == QOV_OK ? n : 0;
        ostrelBcastInt(&sent, G);
        if (sent > 0) ostrel_bcastNameInfo(ns->base.pool, ns->posVars, sent, G, t->commWorld, ns->ownRank);
        ns->posVarCount = sent;
        /* the cross-classification variables among them, whose levels the positions give */
        if (o.runType != OSTREL_TASK_STRESS) {
            ns->classVars = 0;
            for (int32_t i = 0; i < sent; ++i) ns->classVars += (static_cast<uint32_t>(ns->posVars[i].attr[3]) & kClassVarFlag) != 0;
        }
        /* the group-by variable */
        int32_t index = -1, setting = 0, len = 0;
        char name[33] = {};
        if (st == QOV_OK && o.runType != OSTREL_TASK_STRESS) {
            st = GenLoadQovrskUtil(ns);
            if (st == QOV_OK) st = ostrelReadInt(g, &len);
            if (st == QOV_OK && len > 0) {
                const int32_t keep = len < 32 ? len : 32;
                st = QOVReadFromClient(ns->client, name, keep, g->charMap);
                if (st == QOV_OK && len > 32) {
                    st = QOVReadFromClient(ns->client, nullptr, len - 32, nullptr);
                    if (st == OSTREL_S_NULLBUF) st = QOV_OK;
                }
                for (int32_t i = 0; i < sent && index < 0; ++i)
                    if (sameName(ns->posVars[i].name, 32, name)) index = i;
            }
            if (st == QOV_OK) st = ostrelReadInt(g, &setting);
            if (len > 0 && index < 0) setting = 0;
        }
        ostrelBcastInt(&index, G);
        ostrelBcastInt(&setting, G);
        posSetGroupBy(ns, index);
        /* every Captain holds every state: the counterparties go where the positions they group go */
        if (o.cptyCount != 0 && ns->allStates != 0 && index >= 0) {
            const NameInfo& v = ns->posVars[index];
            if (sameName(v.name, 32, "COUNTERPARTYID") || sameName(v.name, 32, "CPTYID"))
                if (CptyStore* cs = cptyStoreOf(ns); cs != nullptr) cs->byCounterparty = 1;
        }
        /* one 33-character entry per position variable: the instrument types of the runs that price */
        const bool prices = o.runType != OSTREL_TASK_DISTRIBUTE && o.runType != OSTREL_TASK_LOAD_VALUES;
        int32_t entries = 0;
        if (st == QOV_OK && prices) st = ostrelReadInt(g, &entries);
        if (st == QOV_OK && prices && entries <= 0) {
            nodeError(ns, L"The run names no instrument type to price its positions with.");
            st = QOV_S_BADARG;
        }
        if (st != QOV_OK) entries = 0;
        if (prices) ostrelBcastInt(&entries, G);
        if (entries > 0) {
            char* block = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(entries) * 33));
            const QovStatus got = relayBytes(g, block, static_cast<int64_t>(entries) * 33, g->charMap, t->typeChar);
            if (st == QOV_OK) st = block == nullptr ? QOV_S_NOMEM : got;
            ostrelFree(ns, block);
        }
        /* the output variables */
        int32_t outVars = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &outVars);
        if (st != QOV_OK || outVars < 0) outVars = 0;
        ostrelBcastInt(&outVars, G);
        g->valueIdOffset = -1;
        g->valueIdLength = 0;
        if (outVars > 0) {
            NameInfo* list = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(outVars) * sizeof(NameInfo)));
            NameInfo one{};
            for (int32_t i = 0; i < outVars; ++i) {
                NameInfo* r = list != nullptr ? &list[i] : &one;
                const QovStatus rd = ostrel_gridReadNameInfo(g, r, 1);
                if (rd != QOV_OK && st == QOV_OK) st = rd;
                ostrel_bcastNameInfo(ns->base.pool, r, 1, G, t->commWorld, ns->ownRank);
                /* LOAD_VALUES: these are the value rows' columns, whose instrument name routes a row to its position */
                if (o.runType == OSTREL_TASK_LOAD_VALUES && rd == QOV_OK && g->valueIdOffset < 0 && sameName(r->name, 32, "INSTID")) {
                    g->valueIdOffset = r->attr[1];
                    g->valueIdLength = r->attr[0];
                }
            }
            if (list == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        }
        /* the Captains take the scenario cash-flow block whatever came before: it is always relayed */
        if (o.runType == OSTREL_TASK_PRICE || o.runType == OSTREL_TASK_STRESS) {
            const QovStatus cf = GeneralReceiveSendScenCfData(g);
            if (st == QOV_OK) st = cf;
        }
        /* a DISTRIBUTE run without input methods ends its step here, without sync points */
        const bool inputs = runningInputMethods(ns, INPUT_ANY) != 0;
        if (o.runType == OSTREL_TASK_DISTRIBUTE && !inputs) {
            /* without a sync point here, a refused mitigation row fails the vote of the position stream */
            if (mitSt != QOV_OK && ns->mit != nullptr) ns->mit->readStatus = mitSt;
            return st;
        }
        /* the market-data descriptions of a run with the user's market states or input methods: -1 is only broadcast */
        if (o.userStates != 0 || inputs) {
            int32_t m = 0;
            if (st == QOV_OK) st = ostrelReadInt(g, &m);
            if (st == QOV_OK && m == 0) {
                nodeError(ns, L"The run's market states come without their market-data descriptions.");
                st = 0x803FC009u;
            }
            if (st != QOV_OK) m = 0;
            ostrelBcastInt(&m, G);
            NameInfo one{};
            for (int32_t i = 0; i < m; ++i) {
                const QovStatus rd = ostrel_gridReadNameInfo(g, &one, 1);
                if (rd != QOV_OK && st == QOV_OK) st = rd;
                ostrel_bcastNameInfo(ns->base.pool, &one, 1, G, t->commWorld, ns->ownRank);
            }
            ostrelFree(ns, one.text);
        }
    }
    if (st == QOV_OK) st = mitSt;
    /* journals, sync point and word, the program file, journals, second sync point and word */
    if (journalsToClient(g, 0) != QOV_OK && st == QOV_OK) st = QOV_S_BADARG;
    QovStatus v = genSyncPoint(g, st);
    ostrelWriteInt(ns, v == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (v != QOV_OK) return OSTREL_S_STOP;
    st = genPassFileFromCapToClient(g);
    if (journalsToClient(g, 0) != QOV_OK && st == QOV_OK) st = QOV_S_BADARG;
    v = genSyncPoint(g, st);
    ostrelWriteInt(ns, v == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return v == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/* ---------------------------------------------------------------- Step 6 */

/*
** A run over a cube that keeps its positions hears their descriptions
** again at step 6, and so does a PORTQUERY run. The client sends them on
** the flags word's bit (byte 24), whatever the run type.
*/
bool keptPositionDescs(const NodeState* ns) {
    return ns->options.runType == OSTREL_TASK_PORTQUERY || (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
}

/*
** One list of position descriptions from the client, broadcast: the count
** the General read (0 after a failure, so every node stops alike), then
** the records. The list and the count are kept on every node.
*/
QovStatus genPositionList(GeneralNode* g, NameInfo** list, int32_t* count, bool required) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st == QOV_OK && (n < 0 || (required && n == 0))) st = 0x803FC009u;
    NameInfo* got = nullptr;
    if (st == QOV_OK && n > 0) {
        got = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
        NameInfo one{};
        /* every record is taken off the channel, even when there is no room for it */
        for (int32_t i = 0; i < n; ++i) {
            const QovStatus rd = ostrel_gridReadNameInfo(g, got != nullptr ? &got[i] : &one, 1);
            if (st == QOV_OK) st = rd;
        }
        if (got == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    }
    int32_t sent = st == QOV_OK ? n : (required ? 0 : -1);
    ostrelBcastInt(&sent, t->generalRank);
    if (sent > 0) ostrel_bcastNameInfo(ns->base.pool, got, sent, t->generalRank, t->commWorld, ns->ownRank);
    *list = sent > 0 ? got : nullptr;
    *count = sent > 0 ? sent : 0;
    return st;
}

/* The Captain's half of genPositionList: a count of 0 where one is required, or below 0, fails. */
QovStatus cpnPositionList(CaptainNode* c, NameInfo** list, int32_t* count, bool required) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    *list = nullptr;
    *count = 0;
    int32_t n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n < 0 || (required && n == 0)) return QOV_S_NOMEM;
    if (n == 0) return QOV_OK;
    auto* got = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    NameInfo one{};
    QovStatus st = got == nullptr ? QOV_S_NOMEM : QOV_OK;
    for (int32_t i = 0; i < n; ++i) {
        const QovStatus rd =
            ostrel_bcastNameInfo(ns->base.pool, got != nullptr ? &got[i] : &one, 1, t->generalRank, t->commWorld, ns->ownRank);
        if (st == QOV_OK) st = rd;
    }
    if (st != QOV_OK) return st;
    *list = got;
    *count = n;
    return QOV_OK;
}

/* Step 6, General: the kept positions' descriptions, then the quadratic ones. */
QovStatus genKeptPositionDescs(GeneralNode* g) {
    NodeState* ns = g->node;
    QovStatus st = genPositionList(g, &ns->posVars, &ns->posVarCount, true);
    if (st != QOV_OK) return st;
    return genPositionList(g, &ns->quadVars, &ns->quadVarCount, false);
}

/*
** Step 6, Captain: the same lists, also given to the compute object, whose
** query engine reads the stored position rows through them.
*/
QovStatus cpnKeptPositionDescs(CaptainNode* c) {
    NodeState* ns = c->node;
    QovStatus st = cpnPositionList(c, &ns->posVars, &ns->posVarCount, true);
    if (st == QOV_OK) st = cpnPositionList(c, &ns->quadVars, &ns->quadVarCount, false);
    if (QovrskPrivate* q = computeOf(c); q != nullptr && st == QOV_OK) {
        q->posVars = ns->posVars;
        q->posVarCount = ns->posVarCount;
    }
    return st;
}

/* ---------------------------------------------- Steps 17, 21, 25, 38 and 42 */

/*
** A QUERY or PORTQUERY run has no description step: the name-info list of
** step 17 is its cross-classification variables (the cube's class
** variables, in their order), so it gives the node's class-variable count.
*/
void queryClassVars(NodeState* ns) {
    const int32_t rt = ns->options.runType;
    if (rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_PORTQUERY || rt == OSTREL_TASK_STRESS) ns->classVars = ns->nameInfo != nullptr ? ns->nameInfoCount : 0;
}

/* Step 17: the name-info list from the client, broadcast; kept on every node. */
QovStatus genNameList(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st != QOV_OK || n < 0) {
        if (st == QOV_OK) st = QOV_S_BADARG;
        n = -1;
    }
    ns->nameInfoCount = n > 0 ? n : 0;
    NameInfo* list = n > 0 ? static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo))) : nullptr;
    NameInfo one{};
    for (int32_t i = 0; i < n && st == QOV_OK; ++i) st = ostrel_gridReadNameInfo(g, list != nullptr ? &list[i] : &one, 1);
    ostrelBcastInt(&n, t->generalRank);
    for (int32_t i = 0; i < n; ++i)
        ostrel_bcastNameInfo(ns->base.pool, list != nullptr ? &list[i] : &one, 1, t->generalRank, t->commWorld, ns->ownRank);
    ns->nameInfo = list;
    if (n > 0 && list == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    queryClassVars(ns);
    return st;
}

QovStatus cpnNameList(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = takeInt();
    if (n < 0) return QOV_S_BADARG;
    ns->nameInfoCount = n;
    NameInfo* list = n > 0 ? static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo))) : nullptr;
    NameInfo one{};
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < n; ++i) {
        const QovStatus got = ostrel_bcastNameInfo(ns->base.pool, list != nullptr ? &list[i] : &one, 1, t->generalRank,
                                                   t->commWorld, ns->ownRank);
        if (st == QOV_OK) st = got;
    }
    ns->nameInfo = list;
    if (n > 0 && list == nullptr) st = QOV_S_NOMEM;
    queryClassVars(ns);
    return st;
}

/* Step 21: the base Captain's transformed base row to the client. */
QovStatus genBaseRowBack(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    ostrelRecvInt(&n, ns->baseCaptain);
    if (n < 0 || n != ns->options.marketRowWidth) {
        nodeError(ns, L"Worker %d sent a market state of %d values where %d were expected.", ns->baseCaptain, n,
                  ns->options.marketRowWidth);
        ostrel_MPI_Abort(t->commWorld, -1);
    }
    double* row = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(row, n, t->typeDouble, ns->baseCaptain, ns->ownRank, t->commWorld, ns->ownRank, &st);
    if (row == nullptr) return QOV_S_NOMEM;
    ostrelWriteInt(ns, n);
    QOVWriteToClient(ns->client, row, static_cast<int64_t>(n) * 8);
    ostrelFree(ns, row);
    return st;
}

QovStatus cpnBaseRowBack(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    if (ns->ownRank != ns->baseCaptain) return QOV_OK;
    const int32_t n = ns->options.marketRowWidth;
    ostrelSendInt(n, t->generalRank);
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(c->stateRow, n, t->typeDouble, ns->ownRank, t->generalRank, t->commWorld, ns->ownRank, &st);
    return st == OSTREL_S_NULLBUF ? QOV_S_NOMEM : st;
}

/* Step 25: the metadata override text; a negative length fails on every node. */
QovStatus genOverride(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t len = 0;
    QovStatus st = ostrelReadInt(g, &len);
    if (st != QOV_OK) len = -1;
    ostrelBcastInt(&len, t->generalRank);
    if (len < 0) return st != QOV_OK ? st : QOV_S_BADARG;
    if (len == 0) return QOV_OK;
    char* text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len)));
    st = relayBytes(g, text, len, nullptr, t->typeChar);
    if (text == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    ostrelFree(ns, text);
    return st;
}

QovStatus cpnOverride(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t len = takeInt();
    if (len < 0) {
        qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"A failure occurred receiving the risk metadata item store.", 0);
        return QOV_S_BADARG;
    }
    if (len == 0) return QOV_OK;
    char* text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len) + 1));
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(text, len, t->typeChar, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
    if (text == nullptr) return QOV_OK;
    text[len] = 0;
    if (rsku_importMetadataFromMemory(c, text, len, 2) != QOV_OK)
        qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"The risk metadata cannot be loaded from the item store.", 0);
    ostrelFree(ns, text);
    return QOV_OK;
}

/* Step 38: the horizon statements, kept by the Captains. */
QovStatus genHorizonStatements(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st != QOV_OK) n = -1;
    ostrelBcastInt(&n, t->generalRank);
    if (n < 0) return st != QOV_OK ? st : QOV_S_BADARG;
    if (n == 0) return QOV_OK;
    int32_t* list = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
    st = relayBytes(g, reinterpret_cast<char*>(list), static_cast<int64_t>(n) * 4, g->intMap, t->typeInt32);
    if (list == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    ostrelFree(ns, list);
    return st;
}

QovStatus cpnHorizonStatements(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = takeInt();
    if (n < 0) return QOV_S_BADARG;
    c->horizonStatementCount = n;
    if (n == 0) return QOV_OK;
    ostrelFree(ns, c->horizonStatements);
    c->horizonStatements = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(c->horizonStatements, n, t->typeInt32, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
    if (c->horizonStatements == nullptr) c->horizonStatementCount = 0;
    return st == OSTREL_S_NULLBUF ? QOV_S_NOMEM : st;
}

/*
** Step 34 on the General: the Captains' word on their query-stage
** programs, their journals to the client, then 8806 (0) or 8807
** (0x84BFF90E).
*/
QovStatus genQueryStage(GeneralNode* g) {
    const QovStatus sync = genSyncPoint(g, QOV_OK);
    journalsToClient(g, 0);
    ostrelWriteInt(g->node, sync == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return sync == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/* The run's stored cubes in cube order, null where one was not opened. */
std::vector<HdfsCubeEntry*> runCubes(const NodeState* ns) {
    std::vector<HdfsCubeEntry*> cubes;
    const int32_t n = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    for (int32_t i = 0; ns->cubes != nullptr && i < n; ++i) cubes.push_back(ns->cubes[i].hdfs);
    return cubes;
}

/*
** Step 35 on the General: the client's node list (count, the word on it,
** the entries), the rebalance of the run's stored cubes, the replaced
** tables removed, the number of new cubes and each one's index to the
** client, then the journals and the word of the step.
*/
QovStatus genRebalance(GeneralNode* g) {
    NodeState* ns = g->node;
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st == QOV_OK && n < 0) st = QOV_S_BADARG;
    int32_t* list = nullptr;
    if (st == QOV_OK && n > 0) {
        list = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        if (list == nullptr) st = QOV_S_NOMEM;
    }
    /* the Captains' entry into the rebalance */
    const int32_t entry = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    ostrelWriteInt(ns, entry == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
    QovStatus reb = entry == 0 ? QOV_OK : st != QOV_OK ? st : OSTREL_S_STOP;
    if (entry == 0) {
        for (int32_t i = 0; i < n && reb == QOV_OK; ++i) reb = ostrelReadInt(g, &list[i]);
        const std::vector<HdfsCubeEntry*> cubes = runCubes(ns);
        std::vector<std::string> fresh, replaced;
        int32_t copied = 0;
        /* the Captains wait for commands: a list that could not be read still ends them (a node count of -1) */
        const QovStatus done = GeneralRebalanceHdfsCube(g, cubes, reb == QOV_OK ? n : -1, n > 0 ? list : nullptr, &fresh,
                                                        &replaced, &copied);
        if (reb == QOV_OK) reb = done;
        if (copied < 1 || reb != QOV_OK) {
            ostrelWriteInt(ns, reb != QOV_OK ? -1 : 0);
        } else {
            GeneralRebalanceDeleteCubeFiles(g, cubes, replaced);
            ostrelWriteInt(ns, copied);
            for (size_t i = 0; i < fresh.size(); ++i) {
                if (fresh[i].empty()) continue;
                ostrelWriteInt(ns, static_cast<int32_t>(i));
                if (!generic(ns) && ns->taskJnl != nullptr)
                    qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, ostrelMsg(604), fresh[i].c_str());
            }
        }
    }
    if (journalsToClient(g, 0) != QOV_OK && reb == QOV_OK) reb = QOV_S_BADARG;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, reb != QOV_OK ? 1 : 0);
    ostrelWriteInt(ns, sum == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (sum == 0) return QOV_OK;
    return reb == QOV_S_NOMEM ? QOV_S_NOMEM : OSTREL_S_STOP;
}

/* Step 35 on a Captain: the General's commands until the end, its journals, the word of the step. */
QovStatus cpnRebalance(CaptainNode* c) {
    const QovStatus st = CaptainRebalanceHdfsCube(c, runCubes(c->node));
    journalToGeneral(c, JNL_NODE);
    return ostrelCapAndGenSync(c->node->ownRank, st != QOV_OK ? 1 : 0) == 0 ? QOV_OK : OSTREL_S_STOP;
}

/* Step 42: the result information, item by item. */
QovStatus genResultInfo(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    Stream s{g, QOV_OK};
    int32_t n = 0;
    if (ostrelReadInt(g, &n) != QOV_OK || n < 0) {
        s.st = QOV_S_BADARG;
        n = -1;
    }
    ostrelBcastInt(&n, t->generalRank);
    char name[33] = {};
    for (int32_t i = 0; i < n; ++i) {
        if (s.st == QOV_OK) s.st = QOVReadFromClient(ns->client, name, 32, g->charMap);
        ostrel_MPI_Bcast(name, 32, t->typeChar, t->generalRank, t->commWorld);
        streamInt(&s);
        streamDouble(&s);
        streamDouble(&s);
    }
    return s.st;
}

/* Step 42 on a Captain: each entry onto the named scenario of the cubes of its file (value 1 = d2, value 2 = d1). */
QovStatus cpnResultInfo(CaptainNode* c) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = takeInt();
    if (n < 0) return QOV_S_BADARG;
    char name[33] = {};
    for (int32_t i = 0; i < n; ++i) {
        ostrel_MPI_Bcast(name, 32, t->typeChar, t->generalRank, t->commWorld);
        name[32] = 0;
        const int32_t file = takeInt();
        const double d1 = takeDouble();
        const double d2 = takeDouble();
        SetResultInfo(c, file, name, d2, d1);
    }
    return QOV_OK;
}

}  // namespace

/* The General's levels of one cross-classification variable: its place in the row and its distinct values. */
struct GenClassVar {
    int32_t offset;                       /* byte offset in a position row */
    int32_t length;                       /* bytes of the value */
    bool    numeric;                      /* an 8-byte double */
    std::unordered_set<std::string> values;
};

struct GenClassLevels {
    std::vector<GenClassVar> vars;        /* in class-variable order */
};

QovStatus genClassLevelsAdd(GeneralNode* g, const uint8_t* row, int32_t length) {
    NodeState* ns = g->node;
    if (ns->classVars <= 0 || row == nullptr) return QOV_OK;
    if (g->classLevelSets == nullptr) {
        auto* sets = new (std::nothrow) GenClassLevels;
        if (sets == nullptr) return QOV_S_NOMEM;
        sets->vars.resize(static_cast<size_t>(ns->classVars));
        for (GenClassVar& v : sets->vars) v.length = 0;
        for (int32_t i = 0; i < ns->posVarCount; ++i) {
            const NameInfo& d = ns->posVars[i];
            if ((static_cast<uint32_t>(d.attr[3]) & kClassVarFlag) == 0 || d.attr[2] < 0 || d.attr[2] >= ns->classVars)
                continue;
            GenClassVar& v = sets->vars[static_cast<size_t>(d.attr[2])];
            v.offset = d.attr[1];
            v.numeric = d.kind != 0;
            v.length = v.numeric ? 8 : d.attr[0];
        }
        g->classLevelSets = sets;
    }
    for (GenClassVar& v : g->classLevelSets->vars) {
        if (v.length <= 0 || v.offset < 0 || static_cast<int64_t>(v.offset) + v.length > length) continue;
        std::string key(reinterpret_cast<const char*>(row) + v.offset, static_cast<size_t>(v.length));
        if (v.numeric) {
            double x = 0;
            memcpy(&x, key.data(), 8);
            if (x == 0.0) x = 0.0;        /* -0.0 is the level of +0.0 */
            memcpy(key.data(), &x, 8);
        }
        v.values.insert(std::move(key));
    }
    return QOV_OK;
}

void genClassLevelsFree(GeneralNode* g) {
    delete g->classLevelSets;
    g->classLevelSets = nullptr;
}

QovStatus GeneralSendClassInfo(GeneralNode* g) {
    NodeState* ns = g->node;
    QovStatus st = QOV_OK;
    const GenClassLevels* sets = g->classLevelSets;
    for (int32_t v = 0; v < ns->classVars && st == QOV_OK; ++v)
        st = ostrelWriteInt(ns, sets != nullptr ? static_cast<int32_t>(sets->vars[static_cast<size_t>(v)].values.size()) : 0);
    return st;
}

namespace {

/* ------------------------------------------------- Step 16 of a CLEAN run */

/*
** Whether a name is one the nodes write: a work file ("_G" or "_C", six
** digits, "_", ten digits, "_" and a stem of the tables) or a schema file
** of an update ("_C", six digits, "_", ten digits, "_", a name, "_schema").
*/
bool cubeFileForm(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (size_t at = base.find('_'); at != std::string::npos; at = base.find('_', at + 1)) {
        const std::string rest = base.substr(at);
        if (rest.size() < 21 || (rest[1] != 'G' && rest[1] != 'C') || rest[8] != '_' || rest[19] != '_') continue;
        bool digits = true;
        for (size_t i = 2; i < 19; ++i)
            if (i != 8 && (rest[i] < '0' || rest[i] > '9')) digits = false;
        if (!digits) continue;
        const std::string stem = rest.substr(20);
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k)
            if (stem == CAPT_FILENAMES[k]) return true;
        if (rest[1] == 'C' && stem.size() > 7 && stem.compare(stem.size() - 7, 7, "_schema") == 0) return true;
    }
    return false;
}

/*
** Remove one named cube file of a CLEAN run: only a regular file of the
** nodes' own form, never a link (unlink does not follow one); any other
** name is warned about and left.
*/
void removeCubeFile(NodeState* ns, const char* name, int32_t cap) {
    int32_t len = 0;
    while (len < cap && name[len] != 0) ++len;
    while (len > 0 && name[len - 1] == ' ') --len;
    if (len == 0) return;
    const std::string path(name, static_cast<size_t>(len));
    struct stat sb {};
    if (!cubeFileForm(path) || lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        if (generic(ns))
            qovlMessageToJnl(ns->errJnl, QOV_LVL_WARN, L"The file '%ls' is not a cube file of the grid and is not removed.", 0,
                             QOVTWV_HIDDEN_PATH);
        else
            qovlMessageToJnl(ns->errJnl, QOV_LVL_WARN, L"The file '%hs' is not a cube file of the grid and is not removed.", 0,
                             path.c_str());
        return;
    }
    if (unlink(path.c_str()) != 0)
        qovlMessageToJnl(ns->errJnl, QOV_LVL_WARN, L"The cube file '%hs' cannot be removed.", 0,
                         generic(ns) ? "<System-specific pathname>" : path.c_str());
}

/* The General's side of step 16 and the name loop of a CLEAN run. */
QovStatus genClean(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    char name[OSTREL_CLEAN_NAME_BYTES + 1] = {};
    QovStatus st = QOV_OK;
    auto readName = [&]() {
        if (st == QOV_OK) st = QOVReadFromClient(ns->client, name, OSTREL_CLEAN_NAME_BYTES, g->charMap);
        if (st != QOV_OK) memset(name, 0, sizeof name);
        name[OSTREL_CLEAN_NAME_BYTES] = 0;
    };
    auto sendName = [&](int32_t r) { ostrel_MPI_Send(name, OSTREL_CLEAN_NAME_BYTES, t->typeChar, r, 0, t->commWorld); };
    if ((ns->options.runFlags & OSTREL_RUN_SUBCUBES) != 0) {
        for (int32_t r = 0; r < ns->captains; ++r) {
            readName();
            sendName(r);
        }
        readName();
        removeCubeFile(ns, name, OSTREL_CLEAN_NAME_BYTES);
    } else {
        double d[2] = {0, 0};
        for (double& v : d) {
            if (st == QOV_OK) st = QOVReadFromClient(ns->client, &v, 8, g->doubleMap);
            ostrel_MPI_Bcast(&v, 1, t->typeDouble, G, t->commWorld);
        }
        for (int32_t r = 0; r < ns->captains; ++r) {
            for (int32_t k = 0; k < 11; ++k) {
                readName();
                sendName(r);
            }
            int32_t v = 0;
            if (st == QOV_OK) st = ostrelReadInt(g, &v);
            ostrelSendInt(v, r);
            readName();
            sendName(r);
        }
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
            readName();
            removeCubeFile(ns, name, OSTREL_CLEAN_NAME_BYTES);
        }
        for (int32_t k = 0; k < 2; ++k) readName();
        int32_t v = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &v);
        readName();
    }
    int32_t n = 0;
    if (st == QOV_OK) st = ostrelReadInt(g, &n);
    if (st != QOV_OK || n < 0) n = 0;
    ostrelBcastInt(&n, G);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t r = 0; r < ns->captains; ++r) {
            readName();
            sendName(r);
        }
    return st;
}

QovStatus cpnClean(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    char name[OSTREL_CLEAN_NAME_BYTES + 1] = {};
    auto recvName = [&]() {
        ostrel_MPI_Recv(name, OSTREL_CLEAN_NAME_BYTES, t->typeChar, G, 0, t->commWorld, nullptr);
        name[OSTREL_CLEAN_NAME_BYTES] = 0;
    };
    if ((ns->options.runFlags & OSTREL_RUN_SUBCUBES) != 0) {
        recvName();
        removeCubeFile(ns, name, OSTREL_CLEAN_NAME_BYTES);
    } else {
        takeDouble();
        takeDouble();
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
            recvName();
            removeCubeFile(ns, name, OSTREL_CLEAN_NAME_BYTES);
        }
        recvName();
        recvName();
        int32_t v = 0;
        ostrelRecvInt(&v, G);
        recvName();
    }
    const int32_t n = takeInt();
    for (int32_t i = 0; i < n; ++i) {
        recvName();
        if (name[0] != '0') removeCubeFile(ns, name, OSTREL_CLEAN_NAME_BYTES);
    }
    return QOV_OK;
}

}  // namespace

/* ====================================================== Step dispatch */

namespace {

/*
** Step 11 of a DISTRIBUTE run on a Captain: the scenario cash-flow data,
** then, on a Captain that holds positions, the objects with the blocks of
** the keys it kept for the POSITIONS slice of cube 0.
*/
QovStatus cpnDistributeScenCf(CaptainNode* c) {
    NodeState* ns = c->node;
    QovStatus st = CpnReceiveScenCfData(c);
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    if (st != QOV_OK || c->isActive == 0 || ns->positionTotal <= 0 || files == nullptr || files[5] == nullptr) return st;
    const ScenCfSet* set = scenCfSetOf(ns);
    if ((ns->options.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0 && ns->errJnl != nullptr)
        qovlStatusToJnl(ns->errJnl, QOV_LVL_NOTE, ostrelMsg(1006), ns->ownRank, set != nullptr ? set->count : 0);
    st = SetScenCfCubeDetails(ns, set, cubeFileOf(computeOf(c), 0));
    if (st != QOV_OK && ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, st);
    return st;
}

/*
** The steps a DISTRIBUTE run passes by on both roles: the reference data
** (36), the parameter-matrix tables (41) and the portfolio perturbations
** (29) without input methods, the base-case row (20) without input methods
** or without the user's market states. The client sends none of them then.
*/
bool distributePasses(NodeState* ns, uint32_t step) {
    if (ns->options.runType != OSTREL_TASK_DISTRIBUTE || (step != 20 && step != 29 && step != 36 && step != 41))
        return false;
    if (runningInputMethods(ns, INPUT_ANY) == 0) return true;
    return step == 20 && ns->options.userStates == 0;
}

}  // namespace

QovStatus GeneralTask(GeneralNode* g, uint32_t step) {
    NodeState* ns = g->node;
    if (step > 42) return 0xFFFFFFFFu;
    ns->step = static_cast<int32_t>(step);
    ostrelTraceStep(ns->step);
    if (distributePasses(ns, step)) return QOV_OK;
    const OSTREL_OPTIONS& o = ns->options;
    const bool userFiles = o.interactiveMode == 0;
    switch (step) {
    case 0: return genOptions(g);
    case 1: return genHorizons(g);
    case 2:
        if ((o.runType == OSTREL_TASK_QUERY || o.runType == OSTREL_TASK_STRESS) && ns->skipStep2) return QOV_OK;
        return genDealStates(g);
    case 3: return GenMakeXpX(g);
    case 4: return genDraws(g);
    case 5: {
        /* the other run types' description bodies are not on this grid yet: refused on every node */
        if (o.runType != OSTREL_TASK_PRICE && o.runType != OSTREL_TASK_DISTRIBUTE && o.runType != OSTREL_TASK_LOAD_VALUES &&
            o.runType != OSTREL_TASK_STRESS)
            return notHere(ns, step);
        const QovStatus st = GeneralVarDescriptions(g);
        return o.runType == OSTREL_TASK_STRESS ? genStressScenarios(g, st) : st;
    }
    case 7: return genImages(g);
    case 8: return userFiles ? GeneralReceiveUserFiles(g) : QOV_OK;
    case 9: return userFiles ? GeneralRemoveUserFiles(g) : QOV_OK;
    case 10: return GeneralReceiveScenCfInfo(g);
    case 11:
        if (o.runType == OSTREL_TASK_PRICE || o.runType == OSTREL_TASK_STRESS) return closingB(g, QOV_OK);
        return o.runType == OSTREL_TASK_DISTRIBUTE ? GeneralReceiveSendScenCfData(g) : QOV_S_BADARG;
    case 12: {
        /* a counterparty failure does not skip the positions: it fails their first sync on every node */
        if (o.cptyCount != 0) GeneralSendReceiveCptys(g);
        const QovStatus st = GeneralPositions(g);
        journalsToClient(g, 0);
        /* after the pass's common verdict: every node takes this exchange or none does */
        if (st == QOV_OK && (o.modeFlags & OSTREL_MODE_TMX_BALANCE) != 0) {
            ns->options.modeFlags &= ~OSTREL_MODE_TMX_BALANCE;
            return GenSendTmxBalanceData(g);
        }
        return st;
    }
    case 13: {
        if (ns->cubes == nullptr) return QOV_S_BADARG;
        const QovStatus files = GeneralSendFileNames(g);
        QovStatus st = files;
        if (o.runType != OSTREL_TASK_DISTRIBUTE && o.runType != OSTREL_TASK_LOAD_VALUES &&
            o.runType != OSTREL_TASK_UPDATECUBE)
            st = GeneralSendFxSpots(g);
        return files != QOV_OK ? files : st;
    }
    case 14: return GeneralQueries(g);
    case 15:
        ostrelTable()->barrier(ostrelTable()->commWorld);
        return ostrelWriteInt(ns, 0);
    case 6:
        if (o.runType != OSTREL_TASK_PORTQUERY && o.runType != OSTREL_TASK_QUERY && (o.mitCount != 0 || o.cptyCount != 0))
            return standinRefuse(ns, L"mitigation and counterparty descriptions");
        /* a QUERY takes the mitigation descriptions its cube stored (their own vote and status word) */
        if (o.runType == OSTREL_TASK_QUERY && o.mitCount != 0) {
            const QovStatus st = GeneralMitDescriptions(g);
            if (st != QOV_OK) return st;
        }
        /* then the counterparty descriptions its cube stored; every node votes before the next step */
        if (o.runType == OSTREL_TASK_QUERY && o.cptyCount != 0) {
            const QovStatus st = GeneralCptyDescriptions(g);
            if (ostrelCapAndGenSync(ns->ownRank, st == QOV_OK ? 0 : 1) != 0) return OSTREL_S_STOP;
        }
        return keptPositionDescs(ns) ? genKeptPositionDescs(g) : QOV_OK;
    case 16: return GeneralSendCubeInfo(g);
    case 17: return genNameList(g);
    case 19: return genOutVars(g);
    case 21: return o.runType == OSTREL_TASK_STRESS ? genBaseRowBack(g) : QOV_OK;
    case 26: return genDrivers(g);
    case 29: return genPortPerts(g);
    case 25: return genOverride(g);
    case 38: return genHorizonStatements(g);
    case 42: return genResultInfo(g);
    case 34: return genQueryStage(g);
    case 20: return genBaseRow(g);
    case 23: return genStateVars(g);
    case 18: return GeneralReceiveMarketStates(g);
    case 22: return GeneralMCStates(g);
    case 24: return GeneralCovData(g);
    case 32: return GenStep32(g);
    case 27: {
        if (ns->benchmarks == 0) return QOV_OK;
        const QovStatus st = receiveBenchmarkDescs(g);
        if (st == QOV_OK && ns->benchRoot != nullptr && getBenchmarkRowLength(ns->benchRoot) == 0) {
            ns->benchmarks = 0;
            ns->benchStore = nullptr;
            cleanupBenchmarks(&ns->benchRoot);
        }
        return closingA(g, st);
    }
    case 28:
    case 31: {
        if ((o.runFlags & OSTREL_RUN_NODE_TABLES) == 0) return QOV_OK;
        const QovStatus st = GenReceiveDSReqs(g);
        /* the set-up of step 28 only, as on the Captains */
        return st == QOV_OK && step == 28 ? GenInitDSReqs(g, 0, 1) : st;
    }
    case 30: return GeneralReceiveSchemas(g);
    case 33: return ostrelSchemaKeys(ns);
    case 36: return GeneralReceiveDataRef(g, DATAREF_DS_TYPE, dataRefOf(ns));
    case 37: {
        const QovStatus st = GeneralReceiveParameters(g);
        if (st != QOV_OK && st != OSTREL_S_STOP) return st;
        if (journalsToClient(g, 0) != QOV_OK) return QOV_S_BADARG;
        const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0);
        ostrelWriteInt(ns, sum == 0 && st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
        return sum != 0 ? OSTREL_S_STOP : st;
    }
    case 35: return genRebalance(g);
    case 39: return GeneralReceiveFxSpots(g);
    case 40: return closingB(g, QOV_OK);
    case 41: {
        const QovStatus st = GeneralPmxStep(g);
        journalsToClient(g, 0);
        ostrelWriteInt(ns, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
        return st == QOV_OK ? QOV_OK : OSTREL_S_STOP;
    }
    default: return notHere(ns, step);
    }
}

QovStatus CaptainTask(CaptainNode* c, uint32_t step) {
    NodeState* ns = c->node;
    if (step > 42) return QOV_OK;
    ns->step = static_cast<int32_t>(step);
    ostrelTraceStep(ns->step);
    if (distributePasses(ns, step)) return QOV_OK;
    const OSTREL_OPTIONS& o = ns->options;
    const bool userFiles = o.interactiveMode == 0;
    QovStatus st = QOV_OK;
    switch (step) {
    case 0: st = cpnOptions(c); break;
    case 1: st = cpnHorizons(c); break;
    case 2:
        if ((o.runType == OSTREL_TASK_QUERY || o.runType == OSTREL_TASK_STRESS) && ns->skipStep2) return QOV_OK;
        st = cpnDealStates(c);
        break;
    case 5:
        st = o.runType == OSTREL_TASK_PRICE || o.runType == OSTREL_TASK_STRESS ? PricingVarDescriptions(c)
             : o.runType == OSTREL_TASK_DISTRIBUTE  ? SetupStressDescriptions(c)
             : o.runType == OSTREL_TASK_LOAD_VALUES ? LoadValuesVarDescriptions(c)
                                                    : notHere(ns, step);
        if (o.runType == OSTREL_TASK_STRESS) st = cpnStressScenarios(c, st);
        break;
    case 3: st = CovMakeXpX(c); break;
    case 4: st = cpnDraws(c); break;
    case 7: st = cpnImages(c); break;
    case 8: st = userFiles ? CpnReceiveUserFiles(c) : QOV_OK; break;
    case 9: st = userFiles ? CpnRemoveUserFiles(c) : QOV_OK; break;
    case 10: st = CpnReceiveScenCfInfo(c); break;
    case 11:
        if (o.runType == OSTREL_TASK_PRICE || o.runType == OSTREL_TASK_STRESS) {
            st = capClosingB(c, SetupScenCfKeyIdLkup(c), JNL_NODE);
        } else {
            st = o.runType == OSTREL_TASK_DISTRIBUTE ? cpnDistributeScenCf(c) : QOV_S_BADARG;
        }
        break;
    case 12:
        if (o.runType == OSTREL_TASK_DISTRIBUTE) {
            if (o.cptyCount != 0) {
                SetupStressReceiveCptysOnCapt(c);
                /* a failed input method fails the positions' first sync on every node, as a failed row does */
                const QovStatus input = RunStressInput(c, INPUT_CPTYS);
                if (input != QOV_OK && ns->cpty != nullptr && ns->cpty->status == QOV_OK) ns->cpty->status = input;
            }
            st = SetupStressReceivePositions(c);
            traceJnlsToGeneral(c, 1, 0);
            break;
        }
        if (o.cptyCount != 0) ReceiveCptysOnCapt(c);
        st = PricePositions(c);
        traceJnlsToGeneral(c, 1, 0);
        if (st == QOV_OK && (o.modeFlags & OSTREL_MODE_TMX_BALANCE) != 0) {
            ns->options.modeFlags &= ~OSTREL_MODE_TMX_BALANCE;
            st = CaptSendTmxBalanceData(c);
        }
        break;
    case 13:
        if (ns->cubes == nullptr) return QOV_S_BADARG;
        st = CaptainSendFileNames(c);
        if (st == QOV_OK && o.runType != OSTREL_TASK_DISTRIBUTE && o.runType != OSTREL_TASK_LOAD_VALUES &&
            o.runType != OSTREL_TASK_UPDATECUBE)
            st = CaptainSendFxSpots(c);
        break;
    case 14: st = CaptainQueries(c); break;
    case 15: return QOV_OK;
    case 6:
        if (o.runType != OSTREL_TASK_PORTQUERY && o.runType != OSTREL_TASK_QUERY && (o.mitCount != 0 || o.cptyCount != 0)) {
            st = standinRefuse(ns, L"mitigation and counterparty descriptions");
            break;
        }
        if (o.runType == OSTREL_TASK_QUERY && o.mitCount != 0) {
            st = CpnReceiveMitDesc(c);
            if (st != QOV_OK) return st;
        }
        if (o.runType == OSTREL_TASK_QUERY && o.cptyCount != 0) {
            const QovStatus got = CpnReceiveCptyDesc(c);
            if (ostrelCapAndGenSync(ns->ownRank, got == QOV_OK ? 0 : 1) != 0) return OSTREL_S_STOP;
        }
        if (keptPositionDescs(ns)) st = cpnKeptPositionDescs(c);
        break;
    case 16:
        st = CaptainReceiveCubeInfo(c);
        if (st != QOV_OK) st = OSTREL_S_STOP;
        break;
    case 17: st = cpnNameList(c); break;
    case 19: st = cpnOutVars(c); break;
    case 21: st = o.runType == OSTREL_TASK_STRESS ? cpnBaseRowBack(c) : QOV_OK; break;
    case 26: st = cpnDrivers(c); break;
    case 29: st = cpnPortPerts(c); break;
    case 25: st = cpnOverride(c); break;
    case 38: st = cpnHorizonStatements(c); break;
    case 42: st = cpnResultInfo(c); break;
    case 34: st = CaptainQueryStage(c); break;
    case 20: st = cpnBaseRow(c); break;
    case 23: st = cpnStateVars(c); break;
    case 18: st = CpnReceiveMarketStates(c); break;
    case 22: st = CpnMCStates(c); break;
    case 24: st = CpnCovData(c); break;
    case 32: st = CpnStep32(c, c->stateSetUp); break;
    case 27: {
        if (ns->benchmarks == 0) return QOV_OK;
        st = receiveBenchmarkDescsCpn(c);
        if (st == QOV_OK && (ns->benchRoot == nullptr || getBenchmarkRowLength(ns->benchRoot) == 0)) {
            ns->benchmarks = 0;
            ns->benchStore = nullptr;
            cleanupBenchmarks(&ns->benchRoot);
        }
        if (capSyncPoint(st) != QOV_OK) st = OSTREL_S_STOP;
        break;
    }
    case 28:
    case 31:
        if ((o.runFlags & OSTREL_RUN_NODE_TABLES) == 0) return QOV_OK;
        st = CpnReceiveDSReqs(c);
        if (st == QOV_OK && step == 28) st = CpnInitDSReqs(c, -1, 0, 1);
        break;
    case 30: st = CpnReceiveSchemas(c); break;
    case 33:
        st = ostrelSchemaKeys(ns);
        if (st == QOV_OK) st = ShareSchemaPrimaryKeys(ns);
        break;
    case 36:
        CaptainReceiveDataRef(c, DATAREF_DS_TYPE, dataRefOf(ns));
        return QOV_OK;
    case 37: {
        st = CpnShareParameters(c);
        if (st != QOV_OK && st != OSTREL_S_STOP) break;
        journalToGeneral(c, JNL_NODE);
        const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0);
        st = sum != 0 ? OSTREL_S_STOP : st;
        break;
    }
    case 35: st = cpnRebalance(c); break;
    case 39: st = CaptainReceiveFxSpots(c); break;
    case 40: st = LoadPositions(c); break;
    case 41:
        st = CaptainPmxStep(c);
        journalToGeneral(c, JNL_BOTH);
        break;
    default: st = notHere(ns, step); break;
    }
    if (st != QOV_OK) qovtwvTraceBack_helper("ostrel", static_cast<int32_t>(step), ns->errJnl, -1);
    return st;
}

/* ============================================================ Clean-up */

namespace {

void releaseExtension(ExtensionRec** rec) {
    QOVHandle* h = Exported_QOVHandle;
    if (*rec != nullptr && h != nullptr) h->qovExtensionRelease(h, *rec);
    *rec = nullptr;
}

void destroyJournal(QOVJournal** j) {
    if (*j != nullptr) (*j)->destroy(*j);
    *j = nullptr;
}

void destroyTranscoders(NodeState* ns) {
    if (ns->toWide != nullptr) ns->toWide->destroy(ns->toWide);
    if (ns->toNarrow != nullptr) ns->toNarrow->destroy(ns->toNarrow);
    ns->toWide = ns->toNarrow = nullptr;
}

/* Every cube's record of the distributed store, with its info. */
void releaseHdfsEntries(NodeState* ns) {
    for (int32_t i = 0; ns->cubes != nullptr && i < std::max(1, ns->base.cubeCount); ++i) {
        HdfsCubeEntry* e = ns->cubes[i].hdfs;
        if (e == nullptr) continue;
        ReleaseHdfsCube(&e->info);
        delete e;
        ns->cubes[i].hdfs = nullptr;
    }
}

/* What both roles hold outside the pool, then the pool. */
void releaseNode(NodeState* ns) {
    ns->benchStore = nullptr;
    cleanupBenchmarks(&ns->benchRoot);
    CruProgramRelease(ns);       /* the executors before the compiler and the method extension */
    ComputedColumnsRelease(ns);  /* the compute executor before the compiler and the method extension */
    UserStatProgramsRelease(ns); /* and the executors of the user statistics and distortion measures */
    QovVeosExt* bridge = reinterpret_cast<QovVeosExt*>(ns->bridge);
    ExtensionRec* b = bridge != nullptr ? &bridge->rec : nullptr;
    releaseExtension(&b);
    ns->bridge = nullptr;
    releaseExtension(&ns->compiler);
    if (ns->methodInstance != nullptr) {
        SefraneExtRec* rec = reinterpret_cast<SefraneExtRec*>(ns->methodExtension);
        if (rec->DestroyInstance != nullptr) rec->DestroyInstance(ns->methodExtension, ns->methodInstance);
        ns->methodInstance = nullptr;
    }
    releaseExtension(&ns->methodExtension);
    ExtensionRec* ioe = reinterpret_cast<ExtensionRec*>(ns->ioe);
    releaseExtension(&ioe);
    ns->ioe = nullptr;
    releaseExtension(&ns->utilExt);
    QovDSCtrlCleanup(ns);
    PmxTablesRelease(ns);
    QOVPool* pool = ns->base.pool;
    pool->destroy(pool);
}

}  // namespace

void CleanupGeneral(GeneralNode** gp) {
    if (gp == nullptr) return;
    /* one process: the process-wide services end after the Captain thread (endOneProcess) */
    if (!ostrelSoloMode()) qovtwvTraceBackTerm();
    GeneralNode* g = *gp;
    if (g == nullptr) return;
    NodeState* ns = g->node;
    if (ns->debugScenTrans != 0) qovtwvDebugScenTransTerm();
    ns->debugScenTrans = 0;
    mitRelease(ns);
    genClassLevelsFree(g);
    releaseHdfsEntries(ns);
    destroyTranscoders(ns);
    destroyJournal(&ns->taskJnl);
    ns->errJnl = nullptr;
    releaseNode(ns);
    *gp = nullptr;
}

namespace {

/* a directory of the host's text as a byte path; false for a character past ASCII or one that does not fit */
bool narrowPath(const QOVChar* wide, int64_t len, char* out, size_t cap) {
    if (len < 0 || static_cast<uint64_t>(len) >= cap) return false;
    for (int64_t i = 0; i < len; ++i) {
        if (wide[i] <= 0 || wide[i] > 0x7F) return false;
        out[i] = static_cast<char>(wide[i]);
    }
    out[len] = 0;
    return true;
}

}  // namespace

/*
** The Captain's per-thread diagnostic logs, when the run's debug-thread
** switch is on. In one-process mode the job text is the process id and the
** files go to the single-machine utility directory; otherwise a job whose
** identifier could not be determined has no logs. A failed set-up is
** journaled and the run goes on without logs.
*/
void CaptainDebugThreadSetup(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->debugSwitches[0] != 1 || qovTwvDebugThread != nullptr) return;
    char job[OSTREL_JOBID_MAX + 24];
    char dir[1024];
    char inst[40] = {};
    bool ok = true;
    if (ns->oneProcess != 0) {
        std::snprintf(job, sizeof job, "%ld", static_cast<long>(getpid()));
        QOVChar wdir[512], tag[8];
        int64_t dirLen = 512, tagLen = 8;
        ok = GetUtilityPathForSolo(reinterpret_cast<QoveutilExt*>(ns->utilExt), ns->ioe, wdir, &dirLen, tag, &tagLen) ==
                 QOV_OK &&
             narrowPath(wdir, dirLen, dir, sizeof dir) && narrowPath(tag, tagLen, inst, sizeof inst);
    } else {
        if (ns->jobIdStatus != QOV_OK || ns->jobId == nullptr) return;
        std::snprintf(job, sizeof job, "%s", ns->jobId);
        QOVChar wdir[512];
        int64_t dirLen = 0;
        GetUtilityPathForGrid(wdir, &dirLen); /* "/tmp" when the setting is not there */
        ok = narrowPath(wdir, dirLen, dir, sizeof dir);
    }
    DebugThreadParams p{};
    p.debugThread = 1;
    p.threshold = ns->debugSwitches[1];
    p.journalEcho = ns->debugSwitches[2];
    p.nodeLog = ns->debugSwitches[3];
    p.directory = dir;
    p.jobText = job;
    p.instanceText = inst;
    p.oneProcess = ns->oneProcess;
    p.threads = ns->base.threadsPerNode;
    p.rank = ns->ownRank;
    int32_t enabled = 0;
    if (ok) ok = qovtwvDebugThreadInit(&p, &enabled) == QOV_OK && enabled != 0;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    if (!ok) {
        qovtwvDebugThreadTerm();
        ns->debugSwitches[0] = 0;
        qovlMessageToJnl(j, QOV_LVL_ERROR,
                         ns->oneProcess != 0
                             ? L"The debug thread capability could not be initialized in non-distributed mode."
                             : L"The debug thread capability could not be initialized on the worker node.",
                         0);
        return;
    }
    ns->debugThreadLogs = 1;
    char host[256] = {};
    ostrelTable()->hostName(host, sizeof host);
    const int32_t hostLen = static_cast<int32_t>(strnlen(host, sizeof host));
    qovlMessageToJnl(j, QOV_LVL_NOTE, L"The debug thread capability is enabled on '%.*hs' (worker node %d) using file '%.*hs'.",
                     0, hostLen, host, ns->ownRank, qovtwvDebugThreadLogNameLength(-1), qovtwvDebugThreadLogName(-1));
    if (ns->ownRank == 0) {
        if (p.threshold >= 1)
            qovlMessageToJnl(j, QOV_LVL_NOTE,
                             L"The debug thread threshold is set to write %lu records to the disk utility file location for each thread file.",
                             0, static_cast<unsigned long>(p.threshold));
        else
            qovlMessageToJnl(j, QOV_LVL_NOTE,
                             L"The debug thread threshold is not specified, so the thread files are not rotated.", 0);
    }
    for (int32_t i = 0; i < p.threads; ++i)
        qovlMessageToJnl(j, QOV_LVL_NOTE,
                         L"The debug thread capability is enabled on '%.*hs' (worker node %d thread %d) using file '%.*hs'.", 0,
                         hostLen, host, ns->ownRank, i, qovtwvDebugThreadLogNameLength(i), qovtwvDebugThreadLogName(i));
}

/*
** The Captain's scenario-transfer trace, at its instance update. In
** one-process mode there is none: the switch is answered with a note and
** turned off.
*/
void CaptainDebugScenTransSetup(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->debugSwitches[4] != 1) return;
    if (ns->oneProcess != 0) {
        if (!generic(ns))
            qovlMessageToJnl(ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_NOTE,
                             L"The debug scentrans capability is not supported for non-distributed mode in this release.", 0);
        ns->debugSwitches[4] = 0;
        return;
    }
    NodeDebugScenTransSetup(ns, 0);
}

void CleanupCaptain(CaptainNode** cp) {
    if (cp == nullptr) return;
    /* the process-wide services end once, on the General, in one-process mode */
    if (!ostrelSoloMode()) qovtwvTraceBackTerm();
    CaptainNode* c = *cp;
    if (c == nullptr) return;
    NodeState* ns = c->node;
    CapShutdownMonteStateGeneration(c);
    mitRelease(ns);
    CaptainCubesRelease(c);     /* the mapped cube files, before the compute object that points at them */
    CleanupScenCf(ns);          /* the scenario cash-flow utility files are removed */
    ReleaseCptyStore(c);        /* the score files and the rows container, before the threads' pools */
    CaptainComputeDestroy(c);   /* the pricing threads end before the node's pool goes */
    portfClean(c->portFilter);  /* its compiler; the object is the node pool's */
    c->portFilter = nullptr;
    if (ns->debugThreadLogs != 0) qovtwvDebugThreadTerm();
    ns->debugThreadLogs = 0;
    if (ns->debugScenTrans != 0) qovtwvDebugScenTransTerm();
    ns->debugScenTrans = 0;
    RollupProgramDestroy(ns);   /* the roll-up methods' executor, like the query stage's */
    CruProgramRelease(ns);      /* the roll-up units' and the computed columns' executors too */
    ComputedColumnsRelease(ns);
    QueryStageProgramDestroy(ns); /* its executor reads the compiler through the node the pricing program lets go */
    PricingProgramDestroy(ns); /* and before the method extension's instance */
    closeWorkFiles(ns, false);
    releaseHdfsEntries(ns);
    destroyTranscoders(ns);
    destroyJournal(&ns->taskJnl);
    destroyJournal(&ns->errJnl);
    destroyJournal(&c->compilerJnl);
    releaseNode(ns);
    *cp = nullptr;
}

/* ======================================================= Node work files */

const char* const CAPT_FILENAMES[OSTREL_WORK_KINDS] = {"levmap", "price", "mstore", "dstore", "mktsts",
                                                       "pos",    "result", "bench", "params"};
const char* const GEN_FILENAMES[OSTREL_WORK_KINDS] = {"<none>", "<none>", "mstore", "<none>", "<none>",
                                                      "<none>", "<none>", "bench",  "<none>"};

int64_t workFileName(const char* prefix, int32_t prefixLen, bool general, int32_t node, int64_t clockMs,
                     int64_t pid, int32_t kind, QOVChar* out) {
    if (kind < 0 || kind >= OSTREL_WORK_KINDS || prefixLen < 0 || prefixLen >= OSTREL_WORK_NAME_MAX) return -1;
    for (int32_t i = 0; i < prefixLen; ++i) out[i] = static_cast<unsigned char>(prefix[i]);
    if (general && pid == 1) pid = 0;
    const int64_t run = (pid ^ (clockMs / 1000)) & 0xFFFFFFFFll;
    const int room = OSTREL_WORK_NAME_MAX + 1 - prefixLen;
    const int n = swprintf(out + prefixLen, static_cast<size_t>(room), L"_%c%06d_%010lld_%s", general ? L'G' : L'C',
                           node, static_cast<long long>(run), general ? GEN_FILENAMES[kind] : CAPT_FILENAMES[kind]);
    if (n < 0) return -1;
    return prefixLen + n;
}

QovIoeFile* openfileOutput(QovIoeExt* ioe, const char* prefix, int32_t prefixLen, QOVJournal* j, int32_t kind,
                           bool general, int32_t node) {
    QOVChar name[OSTREL_WORK_NAME_MAX + 1];
    GridFunctionSlots* t = ostrelTable();
    const int64_t clock = t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
    const int64_t len = workFileName(prefix, prefixLen, general, node, clock, getpid(), kind, name);
    if (len < 0 || ioe == nullptr) return nullptr;
    QovIoeOpenParams p{};
    ioe->defaultParams(ioe, &p);
    p.access = QOVIOE_ACC_WRITE;
    p.flags |= QOVIOE_F_EXCLUSIVE;
    QovIoeFile* f = nullptr;
    QOVChar caller[16];
    swprintf(caller, 16, L"%s", general ? GEN_FILENAMES[kind] : CAPT_FILENAMES[kind]);
    const QovStatus st = ioe->open(ioe, name, len, caller, &p, j, &f);
    if (st != QOV_OK || f == nullptr) {
        if (f != nullptr) f->close(f);
        if (j != nullptr) qovlMessageToJnl(j, QOV_LVL_ERROR, L"Failed to open the file '%.*S'.", 0, static_cast<int32_t>(len), name);
        return nullptr;
    }
    return f;
}

QovIoeFile** workFileTable(NodeState* ns) {
    if (ns->fileRecord == nullptr) ns->fileRecord = ostrelAlloc(ns, OSTREL_WORK_KINDS * sizeof(QovIoeFile*));
    return static_cast<QovIoeFile**>(ns->fileRecord);
}

void closeWorkFiles(NodeState* ns, bool remove) {
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    if (files == nullptr) return;
    for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
        QovIoeFile* f = files[k];
        if (f == nullptr) continue;
        files[k] = nullptr;
        QOVChar name[OSTREL_WORK_NAME_MAX + 1] = {};
        const int64_t len = f->nameLength < OSTREL_WORK_NAME_MAX ? f->nameLength : OSTREL_WORK_NAME_MAX;
        if (f->name != nullptr && len > 0) wmemcpy(name, f->name, static_cast<size_t>(len));
        f->close(f);
        if (remove && len > 0 && ns->ioe != nullptr) ns->ioe->remove(ns->ioe, name, len);
    }
}

FileSystemUse fileSystemUse(uint64_t blockSize, uint64_t blocks, uint64_t freeBlocks) {
    FileSystemUse u{};
    const uint64_t capacity = blockSize * blocks, available = blockSize * freeBlocks;
    u.capacityMb = capacity >> 20;
    u.availableMb = available >> 20;
    if (available >= capacity) {
        u.usedMb = u.capacityMb;
        u.utilPct = 100;
    } else {
        u.usedMb = (capacity - available) >> 20;
        u.utilPct = static_cast<int32_t>(static_cast<double>(capacity - available) / static_cast<double>(capacity) * 100.0);
    }
    return u;
}

void fileSystemReport(NodeState* ns, const char* path, const char* nodeName) {
    if ((ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) == 0 || generic(ns)) return;
    struct statfs fs {};
    if (statfs(path, &fs) != 0) {
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, QOV_S_BADARG);
        nodeError(ns, L"The file system of '%hs' cannot be queried.", path);
        return;
    }
    const FileSystemUse u = fileSystemUse(static_cast<uint64_t>(fs.f_bsize), static_cast<uint64_t>(fs.f_blocks),
                                          static_cast<uint64_t>(fs.f_bavail));
    char host[256] = {};
    if (nodeName == nullptr && !ns->oneProcess && ostrelTable()->hostName(host, sizeof host) == QOV_OK && host[0] != 0)
        nodeName = host;
    if (nodeName != nullptr && ns->oneProcess == 0)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN,
                         L"FILESYSTEM-INFO: Machine %hs UtilPct:%d Avail:%lu MBytes Used:%lu MBytes Capacity: %lu MBytes FilePath: %hs",
                         0, nodeName, u.utilPct, static_cast<unsigned long>(u.availableMb),
                         static_cast<unsigned long>(u.usedMb), static_cast<unsigned long>(u.capacityMb), path);
    else
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN,
                         L"FILESYSTEM-INFO: UtilPct:%d Avail:%lu MBytes Used:%lu MBytes Capacity: %lu MBytes FilePath: %hs", 0,
                         u.utilPct, static_cast<unsigned long>(u.availableMb), static_cast<unsigned long>(u.usedMb),
                         static_cast<unsigned long>(u.capacityMb), path);
}

QovStatus checkUtilIOErr(NodeState* ns) {
    GridFunctionSlots* t = ostrelTable();
    QOVHandle* h = Exported_QOVHandle;
    char host[256] = {};
    t->hostName(host, sizeof host);
    const int32_t hostLen = static_cast<int32_t>(strlen(host));
    const bool notes = (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && !generic(ns);
    if (ns->ioe == nullptr)
        ns->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, ns->errJnl, nullptr));
    if (ns->utilExt == nullptr) ns->utilExt = h->qovExtensionLoad(h, L"qoveutil", 8, ns->errJnl, nullptr);
    if (ns->ioe == nullptr || ns->utilExt == nullptr) return QOV_S_BADARG;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    if (!ns->oneProcess) {
        QOVChar dir[512];
        int64_t len = 0;
        if (GetUtilityPathForGrid(dir, &len) != QOV_OK && notes)
            qovlMessageToJnl(j, QOV_LVL_NOTE,
                             L"The environment variable QOVOPT_ENV_UTILLOC does not specify a folder location for utility files.  The '/tmp' folder will be used.",
                             0);
        const QovStatus st = checkIOErr(host, t->clockMs(), ns->ioe, j, ns->toWide, dir, len, 1, &ns->options, nullptr);
        if (st != QOV_OK) return st;
    }
    QoveutilExt* util = reinterpret_cast<QoveutilExt*>(ns->utilExt);
    QOVChar name[1024];
    int64_t nameLen = 0;
    QovStatus st = util->utilityFileName(util, nullptr, 0, -1, name, &nameLen);
    if (st != QOV_OK) {
        if (st == QOV_S_EOD) return st;
        const QOVChar* text = st == 0x80BFE801u || st == 0x80BFE802u
                                  ? L"The utility file location could not be found on the machine '%.*hs'."
                              : st == 0x80BFE803u ? L"The user has insufficient permissions to access the utility file location on the machine '%.*hs'."
                              : st == 0x80BFE812u ? L"The length of the utility file location on the machine '%.*hs' is too long."
                              : st == 0x80BFE815u ? L"There was a host-specific error checking the utility file location on the machine '%.*hs'."
                                                  : L"There was a generic error checking the utility file location on the machine '%.*hs'.";
        qovlMessageToJnl(j, QOV_LVL_ERROR, text, 0, hostLen, host);
        return st;
    }
    if (notes) {
        if (ns->isGeneral)
            qovlMessageToJnl(j, QOV_LVL_NOTE, L"The utility file '%.*S' has been opened for '%.*hs' on the root node.", 0,
                             static_cast<int32_t>(nameLen), name, 15, "checkUtilIOFile");
        else
            qovlMessageToJnl(j, QOV_LVL_NOTE, L"The utility file '%.*S' has been opened for '%.*hs' on worker %d.", 0,
                             static_cast<int32_t>(nameLen), name, 15, "checkUtilIOFile", ns->ownRank);
    }
    QovIoeOpenParams p{};
    ns->ioe->defaultParams(ns->ioe, &p);
    p.access = QOVIOE_ACC_WRITE;
    QovIoeFile* f = nullptr;
    st = ns->ioe->open(ns->ioe, name, nameLen, L"checkUtilIOFile", &p, j, &f);
    if (f != nullptr) {
        f->close(f);
        st = checkIOErr(host, t->clockMs(), ns->ioe, j, ns->toWide, name, nameLen, 0, &ns->options, nullptr);
    } else {
        logCheckIOErr(host, &ns->options, j, QOV_LVL_ERROR, st != QOV_OK ? st : QOV_S_BADARG, nameLen, name, 0);
        if (st == QOV_OK) st = QOV_S_BADARG;
    }
    ns->ioe->remove(ns->ioe, name, nameLen);
    return st;
}

namespace {

/*
** The probe of a wide path shared by the node's entries and the one without
** a node record: a kind with a low byte probes the path as that form; kind 0
** probes its directory and then the path itself.
*/
QovStatus probeWidePath(QovIoeExt* ioe, QOVJournal* j, QOVTranscoder* toWide, const OSTREL_OPTIONS* opts,
                        const uint8_t* readOnly, const QOVChar* path, int32_t length, int32_t kind) {
    GridFunctionSlots* t = ostrelTable();
    char host[256] = {};
    if (t != nullptr && t->hostName != nullptr && t->hostName(host, sizeof host) != QOV_OK) host[0] = 0;
    if (host[0] == 0) std::snprintf(host, sizeof host, "localhost");
    host[255] = 0;
    const int64_t clock = t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
    auto probe = [&](const QOVChar* p, int64_t n, uint8_t dir) {
        return checkIOErr(host, clock, ioe, j, toWide, p, n, dir, opts, readOnly);
    };
    if ((kind & 0xFF) != 0) return probe(path, length, 1);
    if (ioe == nullptr) return QOV_S_BADARG;
    QOVChar* dir = nullptr;
    QOVChar* name = nullptr;
    int64_t dirLen = 0, nameLen = 0;
    QovStatus st = ioe->split(ioe, path, length, &dir, &dirLen, &name, &nameLen);
    if (st == QOV_OK && (dir == nullptr || dirLen <= 0)) st = QOV_S_BADARG;
    if (st == QOV_OK) st = probe(dir, dirLen, 1);
    if (st == QOV_OK) st = probe(path, length, 0);
    ioe->freePath(ioe, dir);
    ioe->freePath(ioe, name);
    return st;
}

}  // namespace

QovStatus CheckIOErrQOV(NodeState* ns, const QOVChar* path, int32_t length, int32_t kind) {
    if (length == 0) return QOV_OK;
    if (path == nullptr || length < 0) return QOV_S_BADARG;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    return probeWidePath(ns->ioe, j, ns->toWide, &ns->options, nullptr, path, length, kind);
}

QovStatus QovTwvCheckIOErrQOV(QovIoeExt* ioe, QOVJournal* j, const QOVChar* path, int32_t length, int32_t kind,
                              const uint8_t* readOnly) {
    if (length == 0) return QOV_OK;
    if (path == nullptr || length < 0 || ioe == nullptr) return QOV_S_BADARG;
    const uint8_t writes = 0;
    if (readOnly == nullptr) readOnly = &writes;
    /* a writing run's directory probe names its test file in narrow text */
    QOVTranscoder* toWide = nullptr;
    QOVLangService* ls = Exported_QOVHandle != nullptr ? Exported_QOVHandle->languageService : nullptr;
    if (*readOnly == 0 && ls != nullptr && ls->toKernelCreate != nullptr) toWide = ls->toKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
    const QovStatus st = probeWidePath(ioe, j, toWide, nullptr, readOnly, path, length, kind);
    if (toWide != nullptr) toWide->destroy(toWide);
    return st;
}

QovStatus CheckIOErr(NodeState* ns, const char* path, int32_t length, int32_t kind) {
    if (length == 0) return QOV_OK;
    if (path == nullptr || length < 0 || length > OSTREL_WORK_NAME_MAX) return QOV_S_BADARG;
    QOVChar wide[OSTREL_WORK_NAME_MAX + 1];
    QOVChar* wp = wide;
    int32_t cap = OSTREL_WORK_NAME_MAX + 1;
    const int32_t n = ns->toWide != nullptr ? qovtwvToQOVChar(ns->toWide, nullptr, path, length, &wp, &cap) : 0;
    if (n <= 0) return QOV_S_BADARG;
    return CheckIOErrQOV(ns, wide, n, kind);
}

void reportAllocWithDiskCacheError(int32_t result, QOVJournal* j, int32_t cacheKind, const char* path) {
    if (result == 0 || j == nullptr) return;
    const bool scen = cacheKind == 1;
    if (cacheKind != 1 && cacheKind != 2) {
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"The disk caching function received an unexpected type: %d.", 0, cacheKind);
    } else if (result == -2) {
        qovlMessageToJnl(j, QOV_LVL_ERROR, scen ? L"There was not enough space on disk to hold the scenario pricing results."
                                                : L"There was not enough space on disk to hold the mitigation data.", 0);
    } else if (result == -1) {
        qovlMessageToJnl(j, QOV_LVL_ERROR, scen ? L"The utility file '%hs' could not be opened for scenario pricing."
                                                : L"The utility file '%hs' could not be opened for mitigation data.",
                         0, path != nullptr ? path : "");
    } else {
        qovlMessageToJnl(j, QOV_LVL_ERROR, scen ? L"There is not enough memory for scenario pricing."
                                                : L"There is not enough memory for mitigation data.", 0);
    }
}

QovStatus getJobIdFromCmdLine(char* out, int32_t cap) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(getpid()));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        snprintf(out, static_cast<size_t>(cap), "%s", "unknown");
        return QOV_OK;
    }
    char buf[8192];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n < 0) n = 0;
    buf[n] = 0;
    int32_t arg = 0;
    ssize_t at = 0;
    while (at < n && arg < 4) {
        at += static_cast<ssize_t>(strlen(buf + at)) + 1;
        ++arg;
    }
    if (arg < 4 || at >= n) return QOV_S_BADARG;
    const size_t len = strnlen(buf + at, static_cast<size_t>(n - at));
    const size_t keep = len < static_cast<size_t>(OSTREL_JOBID_MAX) ? len : static_cast<size_t>(OSTREL_JOBID_MAX);
    memcpy(out, buf + at, keep);
    out[keep] = 0;
    return QOV_OK;
}

/* ========================================================== The node mains */

namespace {

/* A setting of at most 32 characters, as kernel text; QOV_S_NOTSET when unset. */
QovStatus settingText(const QOVChar* name, QOVChar* buf, int64_t* chars) {
    QOVHandle* h = Exported_QOVHandle;
    int64_t size = 32 * static_cast<int64_t>(sizeof(QOVChar));
    const QovStatus st = h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf, &size);
    *chars = st == QOV_OK ? size / static_cast<int64_t>(sizeof(QOVChar)) : 0;
    return st;
}

/*
** The grid job's time limit on a Captain: from its start, methods still
** running when "OSENV.QOVMPI_MAXRUNTIME" seconds have passed are asked to
** end. The General agrees the setting and reports a bad one; here an unset,
** bad or non-positive one is no limit.
*/
void captainTimeLimit(NodeState* ns) {
    QOVChar text[33];
    int64_t chars = 0;
    int32_t seconds = 0;
    if (settingText(L"OSENV.QOVMPI_MAXRUNTIME", text, &chars) != QOV_OK) return;
    if (qovzs2i(text, chars, 1, &seconds, nullptr) != QOV_OK || seconds <= 0) return;
    ns->timeLimitSeconds = seconds;
    ns->stopAtMs = ostrelTable()->clockMs() + static_cast<int64_t>(seconds) * 1000;
}

/*
** The limit of messages before a sync, the same on both roles: an unset
** setting is the default 0 (a note on the General when file reports are
** asked for), a bad number journals 876 and 874.
*/
QovStatus readMsgLimit(NodeState* ns, int32_t* limit) {
    *limit = 0;
    QOVChar text[33];
    int64_t chars = 0;
    if (settingText(L"OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC", text, &chars) != QOV_OK || chars == 0) {
        if (ns->isGeneral && !generic(ns) && (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE,
                             L"A value for the max messages before sync setting is not specified for the grid job.  This is the default configuration.",
                             0);
        return QOV_OK;
    }
    QovStatus conv = QOV_OK;
    const QovStatus st = qovzs2i(text, chars, 1, limit, &conv);
    if (st != QOV_OK) {
        nodeError(ns, L"A failure occurred attempting to convert the QOVMPI_MAX_MSGS_BEFORESYNC string value to a numeric value: rc=0x%08X.", st);
        nodeError(ns, L"A failure occurred while attempting to determine the max messages before sync for the grid job.");
        *limit = 0;
    }
    return st;
}

/* The job identifier of a grid-mode node, with its status and messages. */
void determineJobId(NodeState* ns) {
    ns->jobId = static_cast<char*>(ostrelAlloc(ns, OSTREL_JOBID_MAX + 1));
    if (ns->jobId == nullptr) {
        if (ns->isGeneral) nodeError(ns, L"There was not enough memory to determine the grid job id on the root node.");
        else nodeError(ns, L"There was not enough memory to determine the grid job id on worker %d.", ns->ownRank);
        ns->jobIdStatus = QOV_S_NOMEM;
        return;
    }
    ns->jobIdStatus = getJobIdFromCmdLine(ns->jobId, OSTREL_JOBID_MAX + 1);
    if (ns->jobIdStatus != QOV_OK) {
        if (ns->isGeneral) nodeError(ns, L"A failure occurred while attempting to determine the grid job id on the root node.");
        else nodeError(ns, L"A failure occurred while attempting to determine the grid job id on worker %d.", ns->ownRank);
        return;
    }
    qovtwvTraceBackEarlyInit(ns->base.pool, ns->jobId);
}

/* Grid mode: the client's encoding becomes this node's; the General learns whether characters convert. */
void takeEncoding(GeneralNode* g, NodeState* ns) {
    GridFunctionSlots* t = ostrelTable();
    QovGridDataRep first{}, second{};
    if (t->dataReps == nullptr || t->dataReps(static_cast<QovGridChannel*>(ns->client), &first, &second) != QOV_OK)
        return;
    second.encodingHigh = first.encodingHigh;
    second.encodingLow = first.encodingLow;
    zsknls((static_cast<int32_t>(first.encodingHigh) << 8) | first.encodingLow);
    if (g != nullptr && ((first.charClass == 2) != (second.charClass == 2))) {
        g->maps[2][0] = 0x06000000;
        g->charMap = g->maps[2];
    }
}

/* ------------------------------------------------------------- The General */

struct GeneralRun {
    void*        hostArg;      /* the client channel */
    int32_t      captains;     /* as given to gridinit */
    GeneralNode* g;            /* null until set up, and after the clean-up */
    QovVeosExt*  bridge;       /* grid mode */
};

/* The General's failure end (one process: a non-controlled stop resumes at its guarded call). */
int32_t generalFails(GeneralRun* run, QovStatus st) {
    GridFunctionSlots* t = ostrelTable();
    qovtwvTraceBack_helper("ostrel", __LINE__, run->g != nullptr ? run->g->node->taskJnl : nullptr, -1);
    /*
    ** A controlled stop ends every node in order: asking the server component
    ** to end the job then would race the verdict and the journals on their
    ** way to the client. Every other failure ends the job.
    */
    if (st != OSTREL_S_STOP) QovTwvBridgeSetAbort(run->bridge);
    CleanupGeneral(&run->g);
    if (st != OSTREL_S_STOP) ostrel_MPI_Abort(t->commWorld, -1);
    if (ostrelSoloMode()) waitForGridMainThread();
    return 1;
}

/* One agreement's end on the General: the vote, the word, the journals after a failure. */
bool agree(GeneralNode* g, QovStatus st) {
    NodeState* ns = g->node;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    ostrelWriteInt(ns, sum == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
    /* after a failed agreement every node's lines go to the client, the failing node's message among them */
    if (sum != 0) journalsToClient(g, 0);
    return sum == 0;
}

/* The three agreements of a grid run (job identifier, run time, message limit). */
QovStatus generalAgreements(GeneralNode* g) {
    NodeState* ns = g->node;
    if (!agree(g, ns->jobIdStatus)) return OSTREL_S_STOP;
    const int32_t len = ns->jobId != nullptr ? static_cast<int32_t>(strlen(ns->jobId)) : 0;
    ostrelWriteInt(ns, len);
    QovStatus st = QOV_OK;
    int32_t answer = OSTREL_W_OK;
    if (len > 0 && (ostrelReadInt(g, &answer) != QOV_OK || answer != OSTREL_W_OK)) st = OSTREL_S_STOP;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    if (sum == 0 && len > 0) QOVWriteToClient(ns->client, ns->jobId, len);
    if (!generic(ns) && len > 0) qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE, L"The grid job id is %.*hs.", 0, len, ns->jobId);
    if (sum != 0) {
        journalsToClient(g, 0);
        return OSTREL_S_STOP;
    }
    /* the maximum run time, required */
    QOVChar text[33];
    int64_t chars = 0;
    int32_t runtime = 0;
    st = settingText(L"OSENV.QOVMPI_MAXRUNTIME", text, &chars);
    if (st != QOV_OK) {
        nodeError(ns, L"A failure occurred attempting to obtain the QOVMPI_MAXRUNTIME environment variable: rc=0x%08X.", st);
        nodeError(ns, L"A failure occurred while attempting to determine the max run-time for the grid job.");
    } else if ((st = qovzs2i(text, chars, 1, &runtime, nullptr)) != QOV_OK) {
        nodeError(ns, L"A failure occurred attempting to convert the QOVMPI_MAXRUNTIME string value to a numeric value: rc=0x%08X.", st);
        nodeError(ns, L"A failure occurred while attempting to determine the max run-time for the grid job.");
    }
    if (!agree(g, st)) return OSTREL_S_STOP;
    ostrelWriteInt(ns, runtime);
    /* the messages before a sync */
    st = readMsgLimit(ns, &ns->msgsBeforeSync);
    if (!agree(g, st)) return OSTREL_S_STOP;
    ostrelWriteInt(ns, ns->msgsBeforeSync);
    return QOV_OK;
}

/* The state-generation steps of a PRICE run; true when the states are made on the grid. */
bool priceStates(const NodeState* ns, uint32_t* steps, int32_t* n) {
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t m = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0;
    *n = 0;
    if (o.userStates != 0) {
        steps[(*n)++] = 18;
        return false;
    }
    switch (m) {
    case 1: return false;
    case 6: steps[(*n)++] = (o.runFlags & OSTREL_RUN_COVARIANCE) != 0 ? 24 : 3; steps[(*n)++] = 4; return true;
    case 10: steps[(*n)++] = (o.runFlags & OSTREL_RUN_COVARIANCE) != 0 ? 24 : 3; return true;
    case 7:
        if ((o.runFlags & OSTREL_RUN_PREGEN_DRAWS) != 0) steps[(*n)++] = 4;
        steps[(*n)++] = 22;
        return true;
    case 8:
    case 9: steps[(*n)++] = 18; return true;
    default: return true;
    }
}

/*
** The chains of the other run types, the same list on both roles. Entries
** above 42 are the Captain's own work between the steps: the compute
** instance, its set-up, step 34 when the run needs query-stage code, and
** the Captain's own step 19 of a PORTQUERY run with several cubes.
*/
constexpr int32_t kInstance = 100;   /* Captain: the compute instance */
constexpr int32_t kSetUp = 101;      /* Captain: its set-up (result not used) */
constexpr int32_t kQueryStage = 102; /* both: step 34 when query-stage code is needed */
constexpr int32_t kSubcubes19 = 103; /* both: step 19 with run flags 0x80 */

struct Chain {
    int32_t runType;
    int32_t steps[32];   /* ended by -1 */
};

const Chain kChains[] = {
    {OSTREL_TASK_QUERY, {1, 19, 23, kInstance, 2, 16, 37, 40, 39, 6, 7, kSetUp, 17, 30, 33, 27, 41, kQueryStage, 14, -1}},
    {OSTREL_TASK_STRESS, {38, 19, kInstance, 28, 16, 40, 7, 8, kSetUp, 17, 30, 33, 36, 10, 41, 5, 11, 25, 42, 26, 27, 20, 21,
                          29, kQueryStage, 14, 9, -1}},
    {OSTREL_TASK_DISTRIBUTE, {kInstance, 10, 7, 8, kSetUp, 36, 41, 5, 33, 27, 20, 29, -1}},
    {OSTREL_TASK_PORTQUERY, {kInstance, kSubcubes19, 16, 37, 40, 6, 7, 17, 33, 29, 14, -1}},
    {OSTREL_TASK_REBALANCE, {35, -1}},
    {OSTREL_TASK_LOAD_VALUES, {7, 1, 19, kInstance, kSetUp, 2, 41, 28, 5, 30, 33, 27, -1}},
    {OSTREL_TASK_UPDATECUBE, {kInstance, kSetUp, 17, 30, -1}},
};

const Chain* chainOf(int32_t runType) {
    for (const Chain& c : kChains)
        if (c.runType == runType) return &c;
    return nullptr;
}

/*
** The end of a STRESS chain: on a Captain the pricing program's term
** blocks on every pricing thread and the project's global term, then the
** journals of every node to the client. A failed term or relay fails the
** run.
*/
QovStatus stressEnd(GeneralNode* g, CaptainNode* c) {
    if (g != nullptr) return journalsToClient(g, 0) == QOV_OK ? QOV_OK : QOV_S_BADARG;
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    QovStatus st = QOV_OK;
    if (q != nullptr && ns->program != nullptr && ns->program->executor != nullptr) {
        st = PriceTermBlock(q, ns->program->executor);
        const QovStatus term = ProjectGlobalTerm(q);
        if (st == QOV_OK) st = term;
    }
    traceJnlsToGeneral(c, 1, 0);
    return st;
}

/*
** The end of a LOAD_VALUES chain: the supplied market states (base row and
** states) when the client gives them, the value rows (step 12), the cube's
** file names (13) and, with work files, the class information from the
** General.
*/
QovStatus loadValuesEnd(GeneralNode* g, CaptainNode* c) {
    NodeState* ns = g != nullptr ? g->node : c->node;
    const OSTREL_OPTIONS& o = ns->options;
    const uint32_t withStates[] = {20, 18, 12, 13};
    const std::span<const uint32_t> steps = o.userStates != 0 ? std::span<const uint32_t>(withStates)
                                                              : std::span<const uint32_t>(withStates + 2, 2);
    for (const uint32_t step : steps) {
        const QovStatus st = g != nullptr ? GeneralTask(g, step) : CaptainTask(c, step);
        if (st != QOV_OK) return st;
    }
    if (g != nullptr && o.filesPrefixLength != 0) return GeneralSendClassInfo(g);
    return QOV_OK;
}

/*
** The scenarios a DISTRIBUTE run with input methods adds before its
** positions: the General reads them from the client and relays them, each
** Captain keeps them in its compute object's list. None (the run's
** SCENARIOANALYSISDATA gave none) ends the step on every node. Without
** input methods nothing is read.
*/
QovStatus distributeAddScenarios(GeneralNode* g, CaptainNode* c) {
    return g != nullptr ? GenOptAddScenarios(g) : CpnOptAddScenarios(c);
}

/*
** The end of a DISTRIBUTE chain: the scenarios added with input methods,
** the positions kept (12), the scenario cash-flow data (11), on a Captain
** the POSITIONS slice of its cube file, the cube's file names (13) and,
** on the General, the class-variable level counts.
*/
QovStatus distributeEnd(GeneralNode* g, CaptainNode* c) {
    NodeState* ns = g != nullptr ? g->node : c->node;
    QovStatus st = distributeAddScenarios(g, c);
    if (st == QOV_OK) st = g != nullptr ? GeneralTask(g, 12) : CaptainTask(c, 12);
    if (st == QOV_OK) st = g != nullptr ? GeneralTask(g, 11) : CaptainTask(c, 11);
    if (st != QOV_OK) return st;
    if (c != nullptr) {
        QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
        if (c->isActive != 0 && files != nullptr && files[5] != nullptr) {
            const QovStatus wr = qovrcbfWriteCubeFile(cubeFileOf(computeOf(c), 0), CBF_SLICE_POSITIONS);
            if (wr != QOV_OK && wr != TWVS4_DBLK_NOT_AVAIL) {
                if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, wr);
                ++ns->workWriteErrors[5];
            }
        }
        return CaptainTask(c, 13);
    }
    if ((st = GeneralTask(g, 13)) != QOV_OK) return st;
    GeneralSendClassInfo(g);
    return QOV_OK;
}

/*
** Run a chain on one role; general or captain is given. The steps of the
** chains that go on past this list: the STRESS, LOAD_VALUES and DISTRIBUTE
** tails.
*/
QovStatus runChain(GeneralNode* g, CaptainNode* c, const Chain* chain) {
    NodeState* ns = g != nullptr ? g->node : c->node;
    const OSTREL_OPTIONS& o = ns->options;
    if (o.runType == OSTREL_TASK_STRESS || o.runType == OSTREL_TASK_DISTRIBUTE || o.runType == OSTREL_TASK_PORTQUERY)
        ns->horizons = 1;
    QovStatus st = QOV_OK;
    for (const int32_t* p = chain->steps; *p >= 0 && st == QOV_OK; ++p) {
        const int32_t step = *p;
        if (step == kInstance) {
            /* the node main makes the compute object the instance step fills */
            if (c != nullptr && (st = CaptainComputeAlloc(c)) == QOV_OK && (st = UpdateInstance(c)) == QOV_OK) {
                CaptainDebugThreadSetup(c);
                CaptainDebugScenTransSetup(c);
            }
        } else if (step == kSetUp) {
            if (c != nullptr) SetupQovRskInst(c);
        } else if (step == kQueryStage) {
            if (ns->queryStage != 0) st = g != nullptr ? GeneralTask(g, 34) : CaptainTask(c, 34);
        } else if (step == kSubcubes19) {
            if ((o.runFlags & OSTREL_RUN_SUBCUBES) != 0) st = g != nullptr ? GeneralTask(g, 19) : CaptainTask(c, 19);
        } else {
            st = g != nullptr ? GeneralTask(g, static_cast<uint32_t>(step)) : CaptainTask(c, static_cast<uint32_t>(step));
        }
    }
    if (st != QOV_OK) return st;
    if (o.runType == OSTREL_TASK_STRESS) return stressEnd(g, c);
    if (o.runType == OSTREL_TASK_LOAD_VALUES) return loadValuesEnd(g, c);
    if (o.runType == OSTREL_TASK_DISTRIBUTE) return distributeEnd(g, c);
    return QOV_OK;
}

/* The PRICE chain on the General. */
QovStatus generalPrice(GeneralNode* g) {
    NodeState* ns = g->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus st = QOV_OK;
    const uint32_t head[] = {7, 8, 1, 19, 2};
    for (uint32_t s : head)
        if ((st = GeneralTask(g, s)) != QOV_OK) return st;
    if (o.userStates == 0 && (st = GeneralTask(g, 23)) != QOV_OK) return st;
    if ((o.runFlags & OSTREL_RUN_STATES_ONLY) == 0 && (st = GeneralTask(g, 10)) != QOV_OK) return st;
    if ((st = GeneralTask(g, 20)) != QOV_OK) return st;
    uint32_t gen[2];
    int32_t n = 0;
    const bool onGrid = priceStates(ns, gen, &n);
    for (int32_t i = 0; i < n; ++i)
        if ((st = GeneralTask(g, gen[i])) != QOV_OK) return st;
    if ((o.runFlags & OSTREL_RUN_STATES_ONLY) != 0) {
        if (onGrid && (st = GeneralTask(g, 32)) != QOV_OK) return st;
        return GenGetStatesFromCap(g);
    }
    const uint32_t middle[] = {36, 41, 28, 5};
    for (uint32_t s : middle)
        if ((st = GeneralTask(g, s)) != QOV_OK) return st;
    if (onGrid && (st = GeneralTask(g, 32)) != QOV_OK) return st;
    if ((st = GenGetStatesFromCap(g)) != QOV_OK) return st;
    const uint32_t tail[] = {11, 30, 33, 27, 12, 9, 37, 13};
    for (uint32_t s : tail)
        if ((st = GeneralTask(g, s)) != QOV_OK) return st;
    /* the closing sync */
    const QovStatus sync = genSyncPoint(g, QOV_OK);
    if (journalsToClient(g, 0) != QOV_OK) return QOV_S_BADARG;
    ostrelWriteInt(ns, sync == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (sync != QOV_OK) return OSTREL_S_STOP;
    if (ns->queryStage != 0 && (st = GeneralTask(g, 34)) != QOV_OK) return st;
    if (o.filesPrefixLength != 0 && (st = GeneralSendClassInfo(g)) != QOV_OK) return st;
    return GeneralTask(g, 14);
}

/* The General's run after its set-up; the result of gridinit. */
int32_t generalRun(GeneralRun* run) {
    QOVHandle* h = Exported_QOVHandle;
    GridFunctionSlots* t = ostrelTable();
    const bool solo = ostrelSoloMode();
    if (run->captains == 0 && !solo) {
        nodeError(nullptr, L"The grid has no worker node to run with.");
        return 1;
    }
    if (!solo) run->bridge = QovTwvBridgeMain(run->hostArg, run->captains);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"GeneralPool", nullptr);
    if (pool == nullptr) return generalFails(run, QOV_S_NOMEM);
    GeneralNode* g = static_cast<GeneralNode*>(
        qovmAllocTracker("ostrel", __LINE__, pool, sizeof(GeneralNode), static_cast<int32_t>(QOV_ALLOC_ZERO)));
    NodeState* ns = g == nullptr ? nullptr
                                 : static_cast<NodeState*>(qovmAllocTracker("ostrel", __LINE__, pool, sizeof(NodeState),
                                                                            static_cast<int32_t>(QOV_ALLOC_ZERO)));
    if (ns == nullptr) {
        pool->destroy(pool);
        return generalFails(run, QOV_S_NOMEM);
    }
    g->node = ns;
    ns->groupOffset = -1;
    ns->base.pool = pool;
    ns->base.isRoot = 1;
    ns->client = static_cast<QovGridChannel*>(run->hostArg);
    ns->ownRank = ns->generalRank = t->generalRank;
    ns->isGeneral = 1;
    ns->captains = solo ? 1 : run->captains;
    ns->oneProcess = solo ? 1 : 0;
    ns->horizons = 1;
    ns->workers = createWorkerComm();
    ns->bridge = reinterpret_cast<ExtensionRec*>(run->bridge);
    run->g = g;
    QOVJournalParams jp{};
    jp.pool = pool;
    if (h->qovJnlCreate(h, &jp, L"GeneralTaskJnl", &ns->taskJnl) != QOV_OK) return generalFails(run, QOV_S_NOMEM);
    ns->errJnl = ns->taskJnl;
    ostrelTraceOpen(ns->ownRank);
    if (!solo) {
        determineJobId(ns);
        takeEncoding(g, ns);
    }
    g->maps[0][0] = 0x03000000;
    g->maps[1][0] = 0x05000000;
    g->intMap = g->maps[0];
    g->doubleMap = g->maps[1];
    ns->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, ns->taskJnl, nullptr));
    if (ns->ioe == nullptr) return generalFails(run, QOV_S_NOMEM);

    /* the handshake */
    int32_t first = 0, version = 0;
    QovStatus st = ostrelReadInt(g, &first);
    ostrelBcastInt(&first, ns->generalRank);
    int32_t answer = OSTREL_W_FAILED;
    if (st == QOV_OK && first == OSTREL_W_HELLO) {
        st = ostrelReadInt(g, &version);
        ostrelBcastInt(&version, ns->generalRank);
        answer = version == OSTREL_PROTOCOL_VERSION ? OSTREL_W_OK : OSTREL_W_MISMATCH;
    }
    bool ok = answer == OSTREL_W_OK && st == QOV_OK;
    if (answer == OSTREL_W_MISMATCH) {
        char label[64], mine[64];
        snprintf(label, sizeof label, "%d", version);
        snprintf(mine, sizeof mine, "%d", OSTREL_PROTOCOL_VERSION);
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                         L"The protocol of the TAVREL engine on the root node (version %hs (PR:%d)) does not match the server (version %hs (PR:%d)).",
                         0, mine, OSTREL_PROTOCOL_VERSION, label, version);
    }
    ostrelWriteInt(ns, answer);
    if (answer == OSTREL_W_MISMATCH) ostrelWriteInt(ns, OSTREL_PROTOCOL_VERSION);
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t theirs = 0;
        ostrelRecvInt(&theirs, r);
        if (ok && theirs != version) {
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"The protocol of the TAVREL engine on the worker node (version %d (PR:%d)) does not match the server (version %d (PR:%d)).",
                             0, theirs, theirs, version, version);
            ok = false;
        }
    }
    ns->compiler = h->qovExtensionLoad(h, L"dorvex", 6, ns->taskJnl, nullptr);
    if (ns->compiler == nullptr) {
        ok = false;
    } else {
        int64_t a = 0, b = 0, c = 0;
        ns->compiler->GetVersion(ns->compiler, &a, &b, &c);
        if (a < 1 || (a == 1 && b < 0) || (a == 1 && b == 0 && c < 1)) {
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"The Quvirel extension %.*s is a previous release (version %d.%d.%d) that is incompatible with the Tavrel Engine. The version should be at least %d.%d.%d.",
                             0, 6, L"QOVCMP", static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c), 1, 0, 1);
            ok = false;
        }
    }
    if (version >= OSTREL_CLIENT_JOURNALS) journalsToClient(g, 1);
    if (!ok) return generalFails(run, QOV_S_BADARG);
    if (version >= OSTREL_CLIENT_LOCALE) {
        int32_t n = 0;
        if (ostrelReadInt(g, &n) != QOV_OK) return generalFails(run, OSTREL_S_CLIENT);
        if (n > 0) {
            /* at most 60 characters are kept; the rest is read and dropped */
            QOVChar locale[OSTREL_LOCALE_MAX + 1] = {};
            const int32_t keep = n < OSTREL_LOCALE_MAX ? n : OSTREL_LOCALE_MAX;
            st = QOVReadFromClient(ns->client, locale, static_cast<int64_t>(keep) * 4, qovcharmap);
            if (st == QOV_OK && n > keep)
                st = QOVReadFromClient(ns->client, nullptr, static_cast<int64_t>(n - keep) * 4, nullptr);
            if (st != QOV_OK && st != OSTREL_S_NULLBUF) return generalFails(run, st);
            QOVLangService* ls = h->languageService;
            QOVLocale* loc = nullptr;
            if (ls != nullptr && ls->localeCreate != nullptr && ls->localeCreate(ls, locale, keep, &loc) == QOV_OK) {
                jp.locale = loc;
                QOVJournal* j = nullptr;
                if (h->qovJnlCreate(h, &jp, L"GeneralTaskJnl", &j) == QOV_OK) {
                    ns->taskJnl->destroy(ns->taskJnl);
                    ns->taskJnl = ns->errJnl = j;
                }
            }
        }
    }
    /* the common start */
    if (!solo && (st = GenSyncHostNames(g)) != QOV_OK) return generalFails(run, st);
    if ((st = GeneralTask(g, 0)) != QOV_OK) return generalFails(run, st);
    if ((st = GenLoadHdfsCubeFiles(g)) != QOV_OK) return generalFails(run, st);
    if ((st = GeneralTask(g, 31)) != QOV_OK) return generalFails(run, st);
    if (!solo && (st = generalAgreements(g)) != QOV_OK) return generalFails(run, st);
    switch (ns->options.runType) {
    case OSTREL_TASK_PRICE: st = generalPrice(g); break;
    case OSTREL_TASK_CLEAN:
        ns->step = 16;
        ostrelTraceStep(16);
        st = genClean(g);
        if (st == QOV_OK) st = GeneralTask(g, 9);
        if (st == QOV_OK) st = GeneralTask(g, 15);
        break;
    default:
        st = chainOf(ns->options.runType) != nullptr ? runChain(g, nullptr, chainOf(ns->options.runType)) : QOV_OK;
        break;
    }
    if (st != QOV_OK) return generalFails(run, st);
    /* the normal end */
    if ((ns->options.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"MEM-General: Main[%d]: %lu bytes", 0, ns->peakTag,
                         static_cast<unsigned long>(ns->peakBytes));
    const QovStatus relay = journalsToClient(g, 0);
    CleanupGeneral(&run->g);
    ostrelTraceClose();
    if (solo) waitForGridMainThread();
    return relay == QOV_OK ? 0 : 1;
}

int32_t generalBody(void* arg) { return generalRun(static_cast<GeneralRun*>(arg)); }

/* ------------------------------------------------------------- A Captain */

struct CaptainRun {
    void*        hostArg;
    int32_t      rank;
    CaptainNode* c;
    QovVeosExt*  bridge;
};

int32_t captainFails(CaptainRun* run, QovStatus st) {
    GridFunctionSlots* t = ostrelTable();
    qovtwvTraceBack_helper("ostrel", __LINE__, run->c != nullptr ? run->c->node->errJnl : nullptr, -1);
    if (run->c != nullptr && st != OSTREL_S_STOP) QovTwvBridgeSetAbort(run->bridge);
    CleanupCaptain(&run->c);
    ostrelTraceClose();
    if (st != OSTREL_S_STOP) ostrel_MPI_Abort(t->commWorld, -1);
    return 1;
}

/*
** The PARAMETERS slice of a PRICE run, on the base Captain when the run
** writes its cube: the "params" work file with the state-generation
** method of the first analysis; for method 10 the block holds the
** delta-normal parameters step 37 gave the Captain (absent arrays are
** written with count 0 and refused when the cube is loaded).
*/
QovStatus parametersSlice(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->ownRank != ns->baseCaptain || ns->fileRecord == nullptr || c->pricer == nullptr) return QOV_OK;
    const int32_t method = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 1;
    const DnParameters* dn = method == 10 && ns->cubes[0].dn.held != 0 ? &ns->cubes[0].dn : nullptr;
    const int32_t n = method == 10 ? ns->cubes[0].riskFactors : 0;
    QovIoeFile** files = workFileTable(ns);
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t prefixLen = o.filesPrefixLength < static_cast<int32_t>(sizeof o.filesPrefix)
                                  ? o.filesPrefixLength
                                  : static_cast<int32_t>(sizeof o.filesPrefix);
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    if (files[8] == nullptr) files[8] = openfileOutput(ns->ioe, o.filesPrefix, prefixLen, j, 8, false, ns->ownRank);
    if (files[8] == nullptr) return 0x803FC009u;
    QovStatus st = InitCubeFile(computeOf(c), 0, 1);
    CubeFileContext* cube = cubeFileOf(computeOf(c), 0);
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(cube, CBF_SLICE_PARAMETERS, files[8]);
    if (st == QOV_OK)
        st = dn != nullptr ? qovrcbfSetParametersDetails(cube, method, dn->factors, dn->matrix, dn->steps, dn->multipliers,
                                                         dn->timeScale)
                           : qovrcbfSetParametersDetails(cube, method, n, nullptr, nullptr, nullptr, 1.0);
    if (st == QOV_OK) st = qovrcbfWriteCubeFile(cube, CBF_SLICE_PARAMETERS);
    if (st != QOV_OK) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
    return st;
}

/*
** The set-up of a states-only run before step 32: without risk-factor
** transformation methods in the project there is nothing to set up; a
** project that has them needs the transformation program, which this grid
** does not build yet. The status becomes the Captain's step-32 status.
*/
QovStatus statesOnlySetUp(CaptainNode* c) {
    NodeState* ns = c->node;
    if (rskHasRftMethods(c->node->methodInstance) == 0) return QOV_OK;
    return standinRefuse(ns, L"risk-factor transformation program");
}

/* The PRICE chain on a Captain. */
QovStatus captainPrice(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus st = QOV_OK;
    const uint32_t head[] = {7, 8, 1, 19};
    for (uint32_t s : head)
        if ((st = CaptainTask(c, s)) != QOV_OK) return st;
    if ((st = CaptainComputeAlloc(c)) != QOV_OK || (st = UpdateInstance(c)) != QOV_OK) return st;
    CaptainDebugThreadSetup(c);
    CaptainDebugScenTransSetup(c);
    SetupQovRskInst(c);
    if ((st = CaptainTask(c, 2)) != QOV_OK) return st;
    if (o.userStates == 0 && (st = CaptainTask(c, 23)) != QOV_OK) return st;
    if ((o.runFlags & OSTREL_RUN_STATES_ONLY) == 0 && (st = CaptainTask(c, 10)) != QOV_OK) return st;
    if ((st = CaptainTask(c, 20)) != QOV_OK) return st;
    uint32_t gen[2];
    int32_t n = 0;
    const bool onGrid = priceStates(ns, gen, &n);
    for (int32_t i = 0; i < n; ++i) {
        if ((st = CaptainTask(c, gen[i])) != QOV_OK) return st;
        /* the Captain-only phases of the history path */
        if (gen[i] == 3 && (st = CovCaptainPhases(c)) != QOV_OK) return st;
    }
    if ((o.runFlags & OSTREL_RUN_STATES_ONLY) != 0) {
        if (onGrid) {
            c->stateSetUp = statesOnlySetUp(c);
            if ((st = CaptainTask(c, 32)) != QOV_OK) return st;
        }
        return ProcessAndSendStatesData(c);
    }
    const uint32_t middle[] = {36, 41, 28, 5};
    for (uint32_t s : middle)
        if ((st = CaptainTask(c, s)) != QOV_OK) return st;
    if (onGrid && (st = CaptainTask(c, 32)) != QOV_OK) return st;
    if ((st = ProcessAndSendStatesData(c)) != QOV_OK) return st;
    const uint32_t tail[] = {11, 30, 33, 27, 12, 9, 37};
    for (uint32_t s : tail)
        if ((st = CaptainTask(c, s)) != QOV_OK) return st;
    if ((st = parametersSlice(c)) != QOV_OK) return st;
    if ((st = CaptainTask(c, 13)) != QOV_OK) return st;
    const QovStatus verdict = capSyncPoint(QOV_OK);
    traceJnlsToGeneral(c, 1, verdict != QOV_OK ? 1 : 0);
    if (verdict != QOV_OK) return OSTREL_S_STOP;
    if (ns->queryStage != 0 && (st = CaptainTask(c, 34)) != QOV_OK) return st;
    return CaptainTask(c, 14);
}

int32_t captainRun(CaptainRun* run) {
    QOVHandle* h = Exported_QOVHandle;
    GridFunctionSlots* t = ostrelTable();
    const bool solo = ostrelSoloMode();
    if (!solo) run->bridge = QovTwvBridgeMain(run->hostArg, run->rank);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"CaptainPool", nullptr);
    if (pool == nullptr) return captainFails(run, QOV_S_NOMEM);
    CaptainNode* c = static_cast<CaptainNode*>(
        qovmAllocTracker("ostrel", __LINE__, pool, sizeof(CaptainNode), static_cast<int32_t>(QOV_ALLOC_ZERO)));
    NodeState* ns = c == nullptr ? nullptr
                                 : static_cast<NodeState*>(qovmAllocTracker("ostrel", __LINE__, pool, sizeof(NodeState),
                                                                            static_cast<int32_t>(QOV_ALLOC_ZERO)));
    OstrelRowAssignment* rows =
        ns == nullptr ? nullptr
                      : static_cast<OstrelRowAssignment*>(qovmAllocTracker(
                            "ostrel", __LINE__, pool, static_cast<uint64_t>(t->generalRank) * sizeof(OstrelRowAssignment),
                            static_cast<int32_t>(QOV_ALLOC_ZERO)));
    if (rows == nullptr) {
        pool->destroy(pool);
        return captainFails(run, QOV_S_NOMEM);
    }
    c->node = ns;
    ns->rollupSpread = HIER_SPREAD_DEFAULT;
    c->rows = rows;
    ns->groupOffset = -1;
    ns->base.pool = pool;
    ns->captains = t->generalRank;
    ns->workers = createWorkerComm();
    ns->client = static_cast<QovGridChannel*>(run->hostArg);
    ns->ownRank = run->rank;
    ns->generalRank = t->generalRank;
    ns->oneProcess = solo ? 1 : 0;
    ns->horizons = 1;
    ns->bridge = reinterpret_cast<ExtensionRec*>(run->bridge);
    captainTimeLimit(ns);
    run->c = c;
    QOVJournalParams jp{};
    jp.pool = pool;
    h->qovJnlCreate(h, &jp, L"CaptainErrJnl", &ns->errJnl);
    ostrelTraceOpen(ns->ownRank);
    if (!solo) {
        determineJobId(ns);
        takeEncoding(nullptr, ns);
    }
    /* the handshake */
    int32_t first = 0, version = 0;
    ostrelBcastInt(&first, ns->generalRank);
    bool ok = first == OSTREL_W_HELLO;
    if (ok) {
        ostrelBcastInt(&version, ns->generalRank);
        ok = version == OSTREL_PROTOCOL_VERSION;
    }
    ostrelSendInt(OSTREL_PROTOCOL_VERSION, ns->generalRank);
    if (!ok) return captainFails(run, QOV_S_BADARG);
    QovStatus st = QOV_OK;
    if (!solo && (st = CpnSyncHostNames(c)) != QOV_OK) return captainFails(run, st);
    if ((st = CaptainTask(c, 0)) != QOV_OK) return captainFails(run, st);
    if (timing(ns)) ns->timerMark = t->clockMs();
    if ((st = CpnLoadHdfsCubeFiles(c)) != QOV_OK) return captainFails(run, st);
    if ((st = CaptainTask(c, 31)) != QOV_OK) return captainFails(run, st);
    if (!solo) {
        const QovStatus own = readMsgLimit(ns, &ns->msgsBeforeSync);
        const int32_t votes[4] = {static_cast<int32_t>(ns->jobIdStatus), 0, 0, static_cast<int32_t>(own)};
        int32_t failed = 0;
        for (int32_t v : votes) {
            if (failed != 0) break;
            failed = ostrelCapAndGenSync(ns->ownRank, v);
        }
        if (failed != 0) {
            journalToGeneral(c, JNL_NODE);
            return captainFails(run, OSTREL_S_STOP);
        }
    }
    switch (ns->options.runType) {
    case OSTREL_TASK_PRICE: st = captainPrice(c); break;
    case OSTREL_TASK_CLEAN:
        ns->step = 16;
        ostrelTraceStep(16);
        st = cpnClean(c);
        if (st == QOV_OK) st = CaptainTask(c, 9);
        if (st == QOV_OK) t->barrier(t->commWorld);
        break;
    default:
        st = chainOf(ns->options.runType) != nullptr ? runChain(nullptr, c, chainOf(ns->options.runType)) : QOV_OK;
        break;
    }
    if (st != QOV_OK) return captainFails(run, st);
    /* the normal end */
    if ((ns->options.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0) {
        uint64_t figures[3] = {ns->peakBytes + c->ccPeakBytes, ns->cubeBytes, ns->cubeBytes};
        const int32_t base = ns->baseCaptain >= 0 && ns->baseCaptain < ns->captains ? ns->baseCaptain : 0;
        ostrel_MPI_Reduce_InPlace(&figures[0], 1, t->typeUint64, t->opMax, base, ns->workers);
        ostrel_MPI_Reduce_InPlace(&figures[1], 1, t->typeUint64, t->opMax, base, ns->workers);
        ostrel_MPI_Reduce_InPlace(&figures[2], 1, t->typeUint64, t->opSum, base, ns->workers);
        if (ns->taskJnl != nullptr) {
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO,
                             L"MEM-Captain: Peak Combined Memory For Captain[%d]: Main: %llu bytes  Ccv: %llu bytes Priv: %llu bytes",
                             0, ns->ownRank, static_cast<unsigned long long>(ns->peakBytes),
                             static_cast<unsigned long long>(c->ccPeakBytes), 0ull);
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"MEM-Captain: Peak Combined Memory For Any Captain: %llu bytes",
                             0, static_cast<unsigned long long>(figures[0]));
            if (figures[1] > 0)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO,
                                 L"MEM-Captain: Peak Combined Cube Size For Any Captain: %llu bytes", 0,
                                 static_cast<unsigned long long>(figures[1]));
            if (figures[2] > 0)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO,
                                 L"MEM-Captain: Total Combined Cube Size For All Captains: %llu bytes", 0,
                                 static_cast<unsigned long long>(figures[2]));
        }
    }
    traceJnlsToGeneral(c, 1, 1);
    CleanupCaptain(&run->c);
    ostrelTraceClose();
    return 0;
}

int32_t captainBody(void* arg) { return captainRun(static_cast<CaptainRun*>(arg)); }

}  // namespace

/* ============================================================ The entries */

extern "C" {

QOV_EXPORT ExtensionRec* ostrel(QOVHandle* h, QOVJournal* j, void* hostArgs) {
    return QovTwvBridgeInit(h, j, hostArgs);
}

/* Keeps the table (a later call replaces it) and returns the address of gridstuff. */
QOV_EXPORT void** gridsetup(void* table) {
    gridstuff = table;
    return &gridstuff;
}

/*
** General main: 0 completed, 1 failed. In one-process mode the body runs
** in the kernel's guarded call: when the Captain gives up, the body ends
** at the blocked transfer and the node is freed here, after the Captain
** thread has ended.
*/
QOV_EXPORT int32_t gridinit(void* hostArg, int32_t captains) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || ostrelTable() == nullptr) return 1;
    GeneralRun run{hostArg, captains, nullptr, nullptr};
    if (!ostrelSoloMode() || h->qovGuardedCall == nullptr) return generalRun(&run);
    int32_t result = 1;
    if (h->qovGuardedCall(h, generalBody, &run, &result) == QOV_S_GAVEUP) {
        CleanupGeneral(&run.g);
        ostrelTraceClose();
        waitForGridMainThread();
        return 1;
    }
    return result;
}

/* Captain main: 0 completed, 1 failed; in one-process mode guarded as the General. */
QOV_EXPORT int32_t gridmain(void* hostArg, int32_t rank) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || ostrelTable() == nullptr) return 1;
    CaptainRun run{hostArg, rank, nullptr, nullptr};
    if (!ostrelSoloMode() || h->qovGuardedCall == nullptr) return captainRun(&run);
    int32_t result = 1;
    if (h->qovGuardedCall(h, captainBody, &run, &result) == QOV_S_GAVEUP) {
        CleanupCaptain(&run.c);
        ostrelTraceClose();
        return 1;
    }
    return result;
}

}  // extern "C"
