/*
** The grid node of ostrel: the three grid entries, the message layer over
** the launcher's table (pieces, drains, votes, one-process mode), the sync
** points, the journal relay, the option step, the step table, both node
** mains, node work files and the clean-up. The host's grid launcher calls
** gridsetup and then gridinit on the General or gridmain on a Captain.
*/
#include "grid/node/ostrel.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "grid/datasets/datasets.h"
#include "grid/pricing-setup/ostrel.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovtwvstat.h"

/* The host grid launcher's table, bound by gridsetup before either main runs. */
void* gridstuff = nullptr;

namespace {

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

int gTraceFd = -1;          /* this node's trace file, -1 when off */
int32_t gTraceStep = -1;    /* step in progress */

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
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || gTraceFd >= 0) return;
    static const QOVChar kName[] = L"OSENV.OSTREL_PROTOCOL_TRACE";
    QOVChar dir[512];
    int64_t size = sizeof dir - sizeof(QOVChar);
    if (h->qovNameValueGet(h, kName, static_cast<int64_t>(wcslen(kName)), QOV_NV_TEXT, dir, &size) !=
            QOV_OK ||
        size <= 0)
        return;
    char path[1024];
    int64_t n = size / static_cast<int64_t>(sizeof(QOVChar));
    int64_t used = 0;
    for (int64_t i = 0; i < n && used < 900; ++i) {
        if (dir[i] > 0x7F || dir[i] == 0) return;
        path[used++] = static_cast<char>(dir[i]);
    }
    snprintf(path + used, sizeof path - static_cast<size_t>(used), "/trace_%d.txt", rank);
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
    if (own != 0) return static_cast<QovStatus>(own);
    ostrelWriteInt(ns, OSTREL_W_END);
    if (generalOnly == 0) {
        const char ack = 1;
        for (int32_t c = first; c < ns->captains;
             c = everyone ? c + 1 : NextActiveCapn(g->active, ns->captains, c))
            ostrel_MPI_Send(&ack, 1, t->typeChar, c, 0, t->commWorld);
    }
    return QOV_OK;
}

QovStatus journalsToClient(GeneralNode* g, int32_t generalOnly) {
    return journalsToClientActive(g, generalOnly, 0);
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
    }
    ostrelSendInt(OSTREL_W_END, t->generalRank);
    char ack = 0;
    ostrel_MPI_Recv(&ack, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
}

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

/* General main: 0 completed, 1 failed. */
QOV_EXPORT int32_t gridinit(void*, int32_t) { return 1; }

/* Captain main: 0 completed, 1 failed. */
QOV_EXPORT int32_t gridmain(void*, int32_t) { return 1; }

}  // extern "C"
