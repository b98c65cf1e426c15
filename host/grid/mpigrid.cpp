/*
** The grid function table on MPI (one process per node, General = last
** rank). MPI handles live in the table as opaque 8-byte values and are
** checked and converted back on every call; MPI errors come back as
** statuses. Filled by quvirel-node; called by the grid extension.
*/
#include "mpigrid.h"

#define OMPI_SKIP_MPICXX 1   /* the C interface only */
#include <mpi.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <vector>

#include "qov/ext/qoveutil.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr QovStatus kMpiFailed = 0x84BFFB2Du;   /* "An error occurred during MPI communication on the grid." */

/* State of the back end, one per process. */
struct MpiState {
    std::mutex mutex;                         /* guards groups, comms, channel */
    std::vector<MPI_Group> groups;            /* groups handed out */
    std::vector<MPI_Comm> comms;              /* communicators handed out (world first) */
    QovGridChannel* channel;                  /* General's client channel, or null */
    int32_t worldSize;                        /* ranks of MPI_COMM_WORLD */
    int32_t syncEvery;                        /* every n-th send to one destination synchronous; 0 never */
    std::vector<std::atomic<uint32_t>>* sent; /* sends per destination rank of the world */
};

MpiState* gState = nullptr;
char gNodeHost[256] = {};   /* the node's name in the job, or empty for the machine's */
const uint8_t kInPlace = 0;   /* its address is the in-place marker */

/* Opaque value of an MPI handle: the handle's bytes, zero-extended. */
template <typename T>
QovGridHandle toHandle(T v) {
    static_assert(sizeof(T) <= sizeof(QovGridHandle));
    QovGridHandle h = 0;
    std::memcpy(&h, &v, sizeof(T));
    return h;
}
template <typename T>
T fromHandle(QovGridHandle h) {
    T v;
    std::memcpy(&v, &h, sizeof(T));
    return v;
}

struct TypeEntry {
    MPI_Datatype type;
    int32_t size;
};

/* The data types the table offers, in the order of the table. */
bool lookupType(QovGridHandle h, MPI_Datatype* out, int32_t* size) {
    const TypeEntry types[] = {
        {MPI_BYTE, 1}, {MPI_INT32_T, 4}, {MPI_INT64_T, 8}, {MPI_CHAR, 1},
        {MPI_DOUBLE, 8}, {MPI_UINT64_T, 8},
    };
    for (const TypeEntry& t : types) {
        if (toHandle(t.type) == h) {
            *out = t.type;
            if (size != nullptr) *size = t.size;
            return true;
        }
    }
    return false;
}

bool lookupOp(QovGridHandle h, MPI_Op* out) {
    if (h == toHandle(MPI_MAX)) *out = MPI_MAX;
    else if (h == toHandle(MPI_SUM)) *out = MPI_SUM;
    else if (h == toHandle(MPI_MIN)) *out = MPI_MIN;
    else return false;
    return true;
}

/* A communicator handed out by this table; QOVG_COMM_NULL and others are refused. */
bool lookupComm(QovGridHandle h, MPI_Comm* out) {
    if (gState == nullptr || h == QOVG_COMM_NULL) return false;
    std::lock_guard<std::mutex> g(gState->mutex);
    for (MPI_Comm c : gState->comms) {
        if (toHandle(c) == h) {
            *out = c;
            return true;
        }
    }
    return false;
}

bool lookupGroup(QovGridHandle h, MPI_Group* out) {
    if (gState == nullptr) return false;
    std::lock_guard<std::mutex> g(gState->mutex);
    for (MPI_Group gr : gState->groups) {
        if (toHandle(gr) == h) {
            *out = gr;
            return true;
        }
    }
    return false;
}

/* Status of an MPI error code. */
QovStatus fromMpi(int rc) {
    if (rc == MPI_SUCCESS) return QOV_OK;
    int cls = rc;
    MPI_Error_class(rc, &cls);
    switch (cls) {
    case MPI_ERR_TRUNCATE: case MPI_ERR_COUNT: case MPI_ERR_BUFFER: return QOVG_S_MISMATCH;
    case MPI_ERR_RANK: case MPI_ERR_ROOT: return QOVG_S_BADRANK;
    case MPI_ERR_TYPE: case MPI_ERR_OP: case MPI_ERR_COMM: case MPI_ERR_GROUP: return QOVG_S_BADTYPE;
    default: return kMpiFailed;
    }
}

/* Check type and communicator of a call; out the MPI values. */
QovStatus resolve(QovGridHandle type, QovGridHandle comm, int32_t count, MPI_Datatype* t,
                  MPI_Comm* c) {
    if (!lookupType(type, t, nullptr) || !lookupComm(comm, c)) return QOVG_S_BADTYPE;
    if (count < 0) return QOV_S_BADARG;
    return QOV_OK;
}

/* A rank must lie inside the communicator. */
bool rankInside(MPI_Comm c, int32_t rank) {
    int size = 0;
    MPI_Comm_size(c, &size);
    return rank >= 0 && rank < size;
}

/*
** The checks of a transfer with one peer (bcast root, send destination,
** receive source, which alone may be MPI_ANY_SOURCE when anySource): type,
** communicator and count as resolve, the peer's rank, and a buffer for a
** nonzero count.
*/
QovStatus resolveTransfer(const void* buf, int32_t count, QovGridHandle type, int32_t peer, bool anySource,
                          QovGridHandle comm, MPI_Datatype* t, MPI_Comm* c) {
    QovStatus st = resolve(type, comm, count, t, c);
    if (st != QOV_OK) return st;
    if (!(anySource && peer == MPI_ANY_SOURCE) && !rankInside(*c, peer)) return QOVG_S_BADRANK;
    if (count > 0 && buf == nullptr) return QOV_S_BADARG;
    return QOV_OK;
}

/* The checks of a reduction: type, communicator and count as resolve, then the operation. */
QovStatus resolveReduction(QovGridHandle type, QovGridHandle op, QovGridHandle comm, int32_t count, MPI_Datatype* t,
                           MPI_Op* o, MPI_Comm* c) {
    QovStatus st = resolve(type, comm, count, t, c);
    if (st != QOV_OK) return st;
    return lookupOp(op, o) ? QOV_OK : QOVG_S_BADTYPE;
}

/*
** Before a call that can block: hand the General's buffered client writes
** to the client, which may be waiting for them while this node waits for
** a peer. Nothing happens on a node without a client channel; a failed
** flush is left for the General's next client call to report.
*/
void flushClient() {
    if (gState == nullptr) return;
    QovGridChannel* ch = nullptr;
    {
        std::lock_guard<std::mutex> g(gState->mutex);
        ch = gState->channel;
    }
    if (ch != nullptr) qovg_channel_flush(ch);
}

/*
** Wait for one request without holding a core: MPI's own blocking calls
** poll for as long as they wait, so a node waiting on a peer (the General
** while its Captains price, every node while one is stopped) would burn a
** processor. The request is tested briefly, then between sleeps that grow
** to a millisecond; a peer that answers at once is seen without a sleep.
** A peer that never answers is the watch's to end (mpiwatch.cpp).
*/
int waitDone(MPI_Request* req, MPI_Status* status) {
    constexpr int32_t kQuickTests = 64;
    constexpr long kLongestSleepNs = 1000000;
    long sleepNs = 2000;
    for (int32_t n = 0;; ++n) {
        int done = 0;
        const int rc = MPI_Test(req, &done, status);
        if (rc != MPI_SUCCESS || done) return rc;
        if (n < kQuickTests) continue;
        timespec ts{};
        ts.tv_nsec = sleepNs;
        nanosleep(&ts, nullptr);
        if (sleepNs < kLongestSleepNs) sleepNs = sleepNs * 2 < kLongestSleepNs ? sleepNs * 2 : kLongestSleepNs;
    }
}

/* A nonblocking call's start code, then its end awaited as waitDone does. */
int completed(int startRc, MPI_Request* req, MPI_Status* status) {
    return startRc != MPI_SUCCESS ? startRc : waitDone(req, status);
}

/* ----------------------------------------------------------- Members */

QovStatus mpiBcast(void* buf, int32_t count, QovGridHandle type, int32_t root, QovGridHandle comm) {
    MPI_Datatype t;
    MPI_Comm c;
    QovStatus st = resolveTransfer(buf, count, type, root, false, comm, &t, &c);
    if (st != QOV_OK) return st;
    int rank = 0;
    MPI_Comm_rank(c, &rank);
    if (rank != root) flushClient();
    MPI_Request req;
    return fromMpi(completed(MPI_Ibcast(buf, count, t, root, c, &req), &req, MPI_STATUS_IGNORE));
}

/* True when this send to dest must be synchronous. */
bool sendIsSync(MPI_Comm c, int32_t dest) {
    if (gState->syncEvery <= 0) return false;
    if (gState->syncEvery == 1) return true;
    if (c != MPI_COMM_WORLD || dest >= gState->worldSize) return false;
    uint32_t n = (*gState->sent)[static_cast<size_t>(dest)].fetch_add(1) + 1;
    return n % static_cast<uint32_t>(gState->syncEvery) == 0;
}

QovStatus mpiSend(const void* buf, int32_t count, QovGridHandle type, int32_t dest, int32_t tag,
                  QovGridHandle comm) {
    MPI_Datatype t;
    MPI_Comm c;
    QovStatus st = resolveTransfer(buf, count, type, dest, false, comm, &t, &c);
    if (st != QOV_OK) return st;
    MPI_Request req;
    const int rc = sendIsSync(c, dest) ? MPI_Issend(buf, count, t, dest, tag, c, &req)
                                       : MPI_Isend(buf, count, t, dest, tag, c, &req);
    return fromMpi(completed(rc, &req, MPI_STATUS_IGNORE));
}

/*
** Receive exactly count elements. A longer message is MPI's truncation
** error, a shorter one is refused here: both are QOVG_S_MISMATCH, since the
** callers rely on both ends agreeing on every size.
*/
QovStatus mpiRecv(void* buf, int32_t count, QovGridHandle type, int32_t source, int32_t tag,
                  QovGridHandle comm, QovGridRecvStatus* status) {
    MPI_Datatype t;
    MPI_Comm c;
    /* the grid's any source, whatever value this MPI gives it */
    if (source == QOVG_ANY_SOURCE) source = MPI_ANY_SOURCE;
    QovStatus st = resolveTransfer(buf, count, type, source, true, comm, &t, &c);
    if (st != QOV_OK) return st;
    flushClient();
    MPI_Status ms;
    MPI_Request req;
    int rc = completed(MPI_Irecv(buf, count, t, source, tag, c, &req), &req, &ms);
    int got = 0;
    if (rc == MPI_SUCCESS) MPI_Get_count(&ms, t, &got);
    if (status != nullptr) {
        status->source = rc == MPI_SUCCESS ? ms.MPI_SOURCE : -1;
        status->tag = rc == MPI_SUCCESS ? ms.MPI_TAG : -1;
        status->error = rc;
        status->reserved = 0;
        int bytes = 0;
        if (rc == MPI_SUCCESS) MPI_Get_count(&ms, MPI_BYTE, &bytes);
        status->bytes = bytes;
    }
    if (rc != MPI_SUCCESS) return fromMpi(rc);
    return got == count ? QOV_OK : QOVG_S_MISMATCH;
}

QovStatus mpiReduce(const void* sendBuf, void* recvBuf, int32_t count, QovGridHandle type,
                    QovGridHandle op, int32_t root, QovGridHandle comm) {
    MPI_Datatype t;
    MPI_Comm c;
    MPI_Op o;
    QovStatus st = resolveReduction(type, op, comm, count, &t, &o, &c);
    if (st != QOV_OK) return st;
    if (!rankInside(c, root)) return QOVG_S_BADRANK;
    int rank = 0;
    MPI_Comm_rank(c, &rank);
    const void* s = sendBuf == &kInPlace ? MPI_IN_PLACE : sendBuf;
    if (s == MPI_IN_PLACE && rank != root) return QOV_S_BADARG;   /* only the root may reduce in place */
    /* A non-root rank may pass one buffer as both: its receive buffer is unused. */
    void* r = rank == root ? recvBuf : nullptr;
    if (count > 0 && (s == nullptr || (rank == root && r == nullptr))) return QOV_S_BADARG;
    flushClient();
    MPI_Request req;
    return fromMpi(completed(MPI_Ireduce(s, r, count, t, o, root, c, &req), &req, MPI_STATUS_IGNORE));
}

QovStatus mpiAllreduce(const void* sendBuf, void* recvBuf, int32_t count, QovGridHandle type,
                       QovGridHandle op, QovGridHandle comm) {
    MPI_Datatype t;
    MPI_Comm c;
    MPI_Op o;
    QovStatus st = resolveReduction(type, op, comm, count, &t, &o, &c);
    if (st != QOV_OK) return st;
    /* One buffer passed as both is the in-place form. */
    const void* s = (sendBuf == &kInPlace || sendBuf == recvBuf) ? MPI_IN_PLACE : sendBuf;
    if (count > 0 && (s == nullptr || recvBuf == nullptr)) return QOV_S_BADARG;
    flushClient();
    MPI_Request req;
    return fromMpi(completed(MPI_Iallreduce(s, recvBuf, count, t, o, c, &req), &req, MPI_STATUS_IGNORE));
}

QovStatus mpiAllgather(const void* sendBuf, int32_t sendCount, QovGridHandle sendType,
                       void* recvBuf, int32_t recvCount, QovGridHandle recvType,
                       QovGridHandle comm) {
    MPI_Datatype st_, rt;
    MPI_Comm c;
    QovStatus st = resolve(sendType, comm, sendCount, &st_, &c);
    if (st != QOV_OK) return st;
    int32_t ssize = 0, rsize = 0;
    lookupType(sendType, &st_, &ssize);
    if (!lookupType(recvType, &rt, &rsize) || recvCount < 0) return QOVG_S_BADTYPE;
    const void* s = sendBuf == &kInPlace ? MPI_IN_PLACE : sendBuf;
    if (s != MPI_IN_PLACE && static_cast<int64_t>(sendCount) * ssize !=
                                 static_cast<int64_t>(recvCount) * rsize)
        return QOVG_S_MISMATCH;
    if ((recvCount > 0 && recvBuf == nullptr) || (sendCount > 0 && s == nullptr))
        return QOV_S_BADARG;
    flushClient();
    MPI_Request req;
    return fromMpi(
        completed(MPI_Iallgather(s, sendCount, st_, recvBuf, recvCount, rt, c, &req), &req, MPI_STATUS_IGNORE));
}

QovStatus mpiCommGroup(QovGridHandle comm, QovGridHandle* outGroup) {
    MPI_Comm c;
    if (outGroup == nullptr) return QOV_S_BADARG;
    if (!lookupComm(comm, &c)) return QOVG_S_BADTYPE;
    MPI_Group g;
    int rc = MPI_Comm_group(c, &g);
    if (rc != MPI_SUCCESS) return fromMpi(rc);
    std::lock_guard<std::mutex> lk(gState->mutex);
    gState->groups.push_back(g);
    *outGroup = toHandle(g);
    return QOV_OK;
}

/* A new group of the given ranks of group, kept or left out as select does it (MPI_Group_incl or MPI_Group_excl). */
QovStatus groupOfRanks(QovGridHandle group, int32_t n, const int32_t* ranks, QovGridHandle* outGroup,
                       int (*select)(MPI_Group, int, const int[], MPI_Group*)) {
    MPI_Group g;
    if (outGroup == nullptr || n < 0 || (n > 0 && ranks == nullptr)) return QOV_S_BADARG;
    if (!lookupGroup(group, &g)) return QOVG_S_BADTYPE;
    int size = 0;
    MPI_Group_size(g, &size);
    for (int32_t i = 0; i < n; ++i) {
        if (ranks[i] < 0 || ranks[i] >= size) return QOVG_S_BADRANK;
        for (int32_t k = 0; k < i; ++k) {
            if (ranks[k] == ranks[i]) return QOV_S_BADARG;   /* MPI requires distinct ranks */
        }
    }
    MPI_Group out;
    std::vector<int> r(ranks, ranks + n);
    int rc = select(g, n, r.data(), &out);
    if (rc != MPI_SUCCESS) return fromMpi(rc);
    std::lock_guard<std::mutex> lk(gState->mutex);
    gState->groups.push_back(out);
    *outGroup = toHandle(out);
    return QOV_OK;
}

QovStatus mpiGroupExcl(QovGridHandle group, int32_t n, const int32_t* ranks, QovGridHandle* outGroup) {
    return groupOfRanks(group, n, ranks, outGroup, MPI_Group_excl);
}

QovStatus mpiGroupIncl(QovGridHandle group, int32_t n, const int32_t* ranks, QovGridHandle* outGroup) {
    return groupOfRanks(group, n, ranks, outGroup, MPI_Group_incl);
}

/* Collective over comm: every rank calls it; a rank outside group gets QOVG_COMM_NULL. */
QovStatus mpiCommCreate(QovGridHandle comm, QovGridHandle group, QovGridHandle* outComm) {
    MPI_Comm c;
    MPI_Group g;
    if (outComm == nullptr) return QOV_S_BADARG;
    if (!lookupComm(comm, &c) || !lookupGroup(group, &g)) return QOVG_S_BADTYPE;
    flushClient();
    MPI_Comm out;
    int rc = MPI_Comm_create(c, g, &out);
    if (rc != MPI_SUCCESS) return fromMpi(rc);
    if (out == MPI_COMM_NULL) {
        *outComm = QOVG_COMM_NULL;
        return QOV_OK;
    }
    MPI_Comm_set_errhandler(out, MPI_ERRORS_RETURN);
    std::lock_guard<std::mutex> lk(gState->mutex);
    gState->comms.push_back(out);
    *outComm = toHandle(out);
    return QOV_OK;
}

/* Only communicators commCreate handed out are released; the world's stays. */
QovStatus mpiCommFree(QovGridHandle comm) {
    MPI_Comm c = MPI_COMM_NULL;
    {
        std::lock_guard<std::mutex> lk(gState->mutex);
        auto& v = gState->comms;
        for (size_t i = 1; i < v.size(); ++i)
            if (toHandle(v[i]) == comm) {
                c = v[i];
                v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    if (c == MPI_COMM_NULL) return QOVG_S_BADTYPE;
    return fromMpi(MPI_Comm_free(&c));
}

QovStatus mpiCommRank(QovGridHandle comm, int32_t* outRank) {
    MPI_Comm c;
    if (outRank == nullptr) return QOV_S_BADARG;
    if (!lookupComm(comm, &c)) return QOVG_S_BADTYPE;
    int r = 0;
    int rc = MPI_Comm_rank(c, &r);
    *outRank = r;
    return fromMpi(rc);
}

/* Ends every rank of the job; does not return. */
QovStatus mpiAbort(QovGridHandle comm, int32_t code) {
    QovGridChannel* ch = nullptr;
    if (gState != nullptr) {
        std::lock_guard<std::mutex> g(gState->mutex);
        ch = gState->channel;
        gState->channel = nullptr;
    }
    if (ch != nullptr) qovg_channel_close(ch);
    /* the exit handlers do not run after an abort: the private directory goes here */
    qovh_qoveutil_leave_private();
    MPI_Abort(MPI_COMM_WORLD, code);
    std::_Exit(1);
}

QovStatus mpiBarrier(QovGridHandle comm) {
    MPI_Comm c;
    if (!lookupComm(comm, &c)) return QOVG_S_BADTYPE;
    flushClient();
    MPI_Request req;
    return fromMpi(completed(MPI_Ibarrier(c, &req), &req, MPI_STATUS_IGNORE));
}

/* Host name (+576): the node's name in the job when it was given one, else the machine's. */
QovStatus nodeHostName(char* buf, int32_t cap) {
    if (gNodeHost[0] == 0) return qovg_host_name(buf, cap);
    if (buf == nullptr || cap <= 1) return QOV_S_BADARG;
    std::snprintf(buf, static_cast<size_t>(cap), "%s", gNodeHost);
    return QOV_OK;
}

/* What the node's code does before its job is ended from within (a Captain drops the files it began). */
std::atomic<void (*)(void)> gEndHook{nullptr};

void setEndHook(void (*hook)(void)) { gEndHook.store(hook); }

}  // namespace

extern "C" int32_t qovh_grid_mpi_int_setting(QOVHandle* h, const wchar_t* name, int32_t fallback) {
    if (h == nullptr || h->qovNameValueGet == nullptr) return fallback;
    QOVChar buf[32];
    int64_t size = sizeof(buf);
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf, &size) !=
            QOV_OK ||
        size <= 0)
        return fallback;
    int64_t n = size / static_cast<int64_t>(sizeof(QOVChar));
    int64_t v = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (buf[i] < L'0' || buf[i] > L'9' || v > 100000000) return fallback;
        v = v * 10 + (buf[i] - L'0');
    }
    return static_cast<int32_t>(v);
}

extern "C" QovStatus qovh_grid_mpi_setup(QOVHandle* h, GridFunctionSlots* table) {
    int inited = 0;
    MPI_Initialized(&inited);
    if (table == nullptr || !inited) return QOV_S_BADARG;
    if (gState != nullptr) return QOV_S_FAILED;   /* one table per process */
    MpiState* s = new (std::nothrow) MpiState();
    if (s == nullptr) return QOV_S_NOMEM;
    int size = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    s->worldSize = size;
    s->channel = nullptr;
    s->sent = new (std::nothrow) std::vector<std::atomic<uint32_t>>(static_cast<size_t>(size));
    if (s->sent == nullptr) {
        delete s;
        return QOV_S_NOMEM;
    }
    s->syncEvery = qovh_grid_mpi_int_setting(h, L"OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC", 0);
    if (qovh_grid_mpi_int_setting(h, L"OSENV.QOVMPI_SYNC_SEND", 0) == 1) s->syncEvery = 1;
    s->comms.push_back(MPI_COMM_WORLD);
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    gState = s;

    std::memset(table, 0, sizeof(*table));
    table->generalRank = size - 1;
    table->typeByte = toHandle(MPI_BYTE);
    table->typeInt32 = toHandle(MPI_INT32_T);
    table->typeInt64 = toHandle(MPI_INT64_T);
    table->typeChar = toHandle(MPI_CHAR);
    table->typeDouble = toHandle(MPI_DOUBLE);
    table->typeUint64 = toHandle(MPI_UINT64_T);
    table->commWorld = toHandle(MPI_COMM_WORLD);
    table->opMax = toHandle(MPI_MAX);
    table->opSum = toHandle(MPI_SUM);
    table->opMin = toHandle(MPI_MIN);
    table->inPlace = &kInPlace;
    table->clockMs = qovg_clock_ms;
    table->bcast = mpiBcast;
    table->commGroup = mpiCommGroup;
    table->groupIncl = mpiGroupIncl;
    table->commCreate = mpiCommCreate;
    table->commFree = mpiCommFree;
    table->commRank = mpiCommRank;
    table->send = mpiSend;
    table->recv = mpiRecv;
    table->abort = mpiAbort;
    table->barrier = mpiBarrier;
    table->groupExcl = mpiGroupExcl;
    table->reduce = mpiReduce;
    table->allreduce = mpiAllreduce;
    table->clientRead = qovg_table_client_read;
    table->clientWrite = qovg_table_client_write;
    table->clientWrite2 = qovg_table_client_write;
    table->clientEndSet = qovg_table_client_end_set;
    table->allgather = mpiAllgather;
    table->hostName = nodeHostName;
    table->dataReps = qovg_table_data_reps;
    table->lastErrorText = qovg_last_error_text;
    table->setEndHook = setEndHook;
    table->backEnd = QOVG_BACKEND_MPI;
    table->host = s;
    return QOV_OK;
}

extern "C" void qovh_grid_mpi_attach_channel(GridFunctionSlots* table, QovGridChannel* ch) {
    if (gState == nullptr || table == nullptr || table->host != gState) return;
    std::lock_guard<std::mutex> g(gState->mutex);
    gState->channel = ch;
}

extern "C" void qovh_grid_mpi_run_end_hook(void) {
    void (*hook)(void) = gEndHook.load();
    if (hook != nullptr) hook();
}

extern "C" void qovh_grid_mpi_teardown(GridFunctionSlots* table) {
    gEndHook.store(nullptr);
    if (gState == nullptr || table == nullptr || table->host != gState) return;
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (!finalized) {
        for (MPI_Group& g : gState->groups) MPI_Group_free(&g);
        for (size_t i = 1; i < gState->comms.size(); ++i) MPI_Comm_free(&gState->comms[i]);
    }
    delete gState->sent;
    delete gState;
    gState = nullptr;
    table->host = nullptr;
}

extern "C" void qovh_grid_mpi_node_host(const char* name) {
    std::snprintf(gNodeHost, sizeof gNodeHost, "%s", name != nullptr ? name : "");
}

/*
** Sanitizer builds only: a program that loads OpenMPI records every
** allocation's stack with the full unwinder. OpenMPI is built without frame
** pointers, and the memory it keeps until a rank exits is told from ours by
** its libraries' names, which only full stacks reach (.ci/lsan.supp). Every
** program that loads OpenMPI compiles this file; the others keep the
** sanitizer's fast unwinder. The environment's ASAN_OPTIONS still override.
*/
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
