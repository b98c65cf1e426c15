/*
** The grid node's message layer over the launcher's table: transfers in
** pieces, drains of what a node has no room for, the votes over every
** node, the client channel, one-process mode and the name-info records.
** Every part of the node and the modules it drives move their data here.
*/
#include "grid/node/ostrel_internal.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>

#include "qovext.h"
#include "qovmtrack.h"
#include "qovtwvutil.h"

using namespace ostrelnode;

namespace {

/* Drain buffer of one process: receives what a caller has no room for; never read. */
uint8_t dummyCommBuf[OSTREL_SCRATCH_BYTES];

/* Elements of one piece: at most this many bytes go to the host at once. */
constexpr int64_t kPieceBytes = INT32_MAX;

}  // namespace

/* ====================================================== The message layer */

int64_t get_MPI_Length(int64_t count, QovGridHandle type) {
    // The type handles are values of the launcher's table, not constants, so they are compared at
    // run time. An unknown type or a missing table gives -1, which callers must test before using
    // the result as a size. For example, 10 doubles give 80.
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
    // The size must be positive, so callers turn away -1 first. A piece holds whole elements: for
    // 8-byte types at most 268435455 of them, or 2147483640 bytes. A transfer of 3000000000 bytes
    // goes as 2147483647 and then 852516353.
    const int64_t p = kPieceBytes / sz;
    return static_cast<int32_t>(remaining < p ? remaining : p);
}

}  // namespace

// Sends a block of any length as consecutive messages with the same tag. The receiver must pass
// the same count and element size, because ostrel_MPI_Recv cuts its side by the same rule and the
// pieces are matched one for one. A count of zero or less sends no message at all, so the other
// end must skip it too.
QovStatus ostrel_MPI_Send(const void* buf, int64_t count, QovGridHandle type, int32_t dest, int32_t tag,
                          QovGridHandle comm) {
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
        // A failed piece does not stop the loop: the other end still expects the remaining pieces.
        // The first failure is the one returned.
        if (first == QOV_OK) first = st;
        p += n * sz;
        count -= n;
    }
    return first;
}

// The counterpart of ostrel_MPI_Send, also going on after a failed piece and returning the first
// failure. The same status is handed to every piece, so after a long transfer it describes the
// last piece and not the whole.
QovStatus ostrel_MPI_Recv(void* buf, int64_t count, QovGridHandle type, int32_t source, int32_t tag, QovGridHandle comm,
                          QovGridRecvStatus* status) {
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

QovStatus ostrel_MPI_Bcast(void* buf, int64_t count, QovGridHandle type, int32_t root, QovGridHandle comm) {
    GridFunctionSlots* t = ostrelTable();
    // The only Captain of one-process mode already holds the data, so the buffer stays as it is
    // and the table is not touched.
    if (comm == OSTREL_SOLO_WORKERS || count <= 0) return QOV_OK;
    const int64_t sz = elementSize(type);
    if (t == nullptr || sz < 0) return QOVG_S_BADTYPE;
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (count > 0) {
        const int32_t n = pieceOf(count, sz);
        traceLine("bcast", root, n, type);
        const QovStatus st = t->bcast(p, n, type, root, comm);
        // Unlike send and receive, a broadcast stops at its first failed piece, and the rest of
        // the buffer keeps its old contents.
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
    // With the in-place marker the contribution already lies in recv, so there is nothing to copy.
    // The marker is not a data address and must not reach memmove. memmove also allows the two
    // buffers to overlap.
    if (t != nullptr && send != t->inPlace && send != recv && bytes > 0)
        memmove(recv, send, static_cast<size_t>(bytes));
    return QOV_OK;
}

}  // namespace

// The count is 32 bits and goes to the table in one call; reductions are not cut into pieces as
// the transfers above are.
QovStatus ostrel_MPI_Reduce(const void* send, void* recv, int32_t count, QovGridHandle type, QovGridHandle op,
                            int32_t root, QovGridHandle comm) {
    if (comm == OSTREL_SOLO_WORKERS) return soloCopy(send, recv, count, type);
    GridFunctionSlots* t = ostrelTable();
    traceLine("reduce", root, count, type);
    return t->reduce(send, recv, count, type, op, root, comm);
}

QovStatus ostrel_MPI_Reduce_InPlace(void* buf, int32_t count, QovGridHandle type, QovGridHandle op, int32_t root,
                                    QovGridHandle comm) {
    if (comm == OSTREL_SOLO_WORKERS) return QOV_OK;
    GridFunctionSlots* t = ostrelTable();
    int32_t rank = -1;
    // As in MPI, only the root may name the in-place marker as its send buffer; every other rank
    // passes its own data there. The rank must therefore be that of comm, not the rank in the
    // world communicator.
    QovStatus st = t->commRank(comm, &rank);
    if (st != QOV_OK) return st;
    return ostrel_MPI_Reduce(rank == root ? t->inPlace : buf, buf, count, type, op, root, comm);
}

QovStatus ostrel_MPI_Allreduce(const void* send, void* recv, int32_t count, QovGridHandle type, QovGridHandle op,
                               QovGridHandle comm) {
    if (comm == OSTREL_SOLO_WORKERS) return soloCopy(send, recv, count, type);
    GridFunctionSlots* t = ostrelTable();
    traceLine("allreduce", -1, count, type);
    return t->allreduce(send, recv, count, type, op, comm);
}

QovStatus ostrel_MPI_Allgather(const void* send, int32_t scount, QovGridHandle stype, void* recv, int32_t rcount,
                               QovGridHandle rtype, QovGridHandle comm) {
    // With a single member the gathered result is that member's own block, so only the send count
    // and type decide how much is copied.
    if (comm == OSTREL_SOLO_WORKERS) return soloCopy(send, recv, scount, stype);
    GridFunctionSlots* t = ostrelTable();
    traceLine("allgather", -1, scount, stype);
    return t->allgather(send, scount, stype, recv, rcount, rtype, comm);
}

// The process must not end with status 0 after an abort. An exit status keeps only the low eight
// bits, so 256 would read as 0 and is turned into 1, while -1 becomes 255.
void ostrel_MPI_Abort(QovGridHandle comm, int32_t code) {
    GridFunctionSlots* t = ostrelTable();
    traceLine("abort", -1, code, 0);
    t->abort(comm, code);
    /* the host's abort does not return; should a table's abort come back, end the process */
    _exit(code == 0 ? 1 : (code & 0xFF) == 0 ? 1 : code & 0xFF);
}

// Every node must call this at the same point, and each gets the sum of all the values. A node can
// so report a failure by its value and let all of them see it.
int32_t ostrelCapAndGenSync(int32_t rank, int32_t value) {
    GridFunctionSlots* t = ostrelTable();
    if (ostrelSoloMode()) {
        /* the General's value goes down, the Captain's comes up */
        int32_t general = value, captain = value;
        // Both sides take part in the broadcast first and only then in the send and receive;
        // another order on one side would leave the two waiting for each other. With 1 on the
        // General and 2 on the Captain, both return 3.
        if (rank == t->generalRank) {
            ostrel_MPI_Bcast(&general, 1, t->typeInt32, t->generalRank, t->commWorld);
            ostrel_MPI_Recv(&captain, 1, t->typeInt32, 0, 0, t->commWorld, nullptr);
        } else {
            ostrel_MPI_Bcast(&general, 1, t->typeInt32, t->generalRank, t->commWorld);
            ostrel_MPI_Send(&captain, 1, t->typeInt32, t->generalRank, 0, t->commWorld);
        }
        // Added as unsigned, since overflow of a signed sum is undefined in C++.
        return static_cast<int32_t>(static_cast<uint32_t>(general) + static_cast<uint32_t>(captain));
    }
    int32_t sum = value;
    ostrel_MPI_Allreduce(t->inPlace, &sum, 1, t->typeInt32, t->opSum, t->commWorld);
    return sum;
}

// The same exchange as ostrelCapAndGenSync, but each node gets the largest value instead of the
// sum. With 0 on the General and 5 on a Captain, all return 5.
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

// Builds a communicator of every rank but the General's. As with MPI_Comm_create, the call is
// collective over the world communicator, so the General must call it as well, although it is no
// member of the result. One-process mode has a marker instead, which the wrappers above recognise.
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

void qovrSendRecvBcast(void* buf, int64_t count, QovGridHandle type, int32_t root, int32_t dest, QovGridHandle comm,
                       int32_t rank, QovStatus* status) {
    // Nothing moves for an empty transfer, and the caller's status is left alone.
    if (count <= 0) return;
    QovStatus st = QOV_OK;
    void* block = nullptr;
    if (buf == nullptr) {
        /* the sender's pieces must be met piece for piece: take the whole transfer */
        const int64_t bytes = get_MPI_Length(count, type);
        block = bytes > 0 ? ::operator new(static_cast<size_t>(bytes), std::nothrow) : nullptr;
        // Without a block this node cannot take its part and its peers would wait for it, so the
        // whole run is ended. An unknown type ends here too, because its length is -1.
        if (block == nullptr) ostrel_MPI_Abort(ostrelTable()->commWorld, -1);
        // A root without data sends this block, so the others get zeros and not leftover memory.
        memset(block, 0, static_cast<size_t>(bytes));
        buf = block;
        st = OSTREL_S_NULLBUF;
    }
    QovStatus moved;
    // A dest of -1 means a broadcast in which every node takes part. Otherwise it is a
    // point-to-point move: the rank equal to root sends to dest, and a caller with any other rank
    // receives from root.
    if (dest == -1) moved = ostrel_MPI_Bcast(buf, count, type, root, comm);
    else if (rank == root) moved = ostrel_MPI_Send(buf, count, type, dest, 0, comm);
    else moved = ostrel_MPI_Recv(buf, count, type, root, 0, comm, nullptr);
    // A failed move replaces OSTREL_S_NULLBUF, so the caller learns of the transport failure
    // first.
    if (moved != QOV_OK) st = OSTREL_S_MPI;
    ::operator delete(block);
    // Only a status that is still QOV_OK is written. A caller can pass one variable through
    // several moves and find the first failure in it, but must set it to QOV_OK beforehand.
    if (status != nullptr && *status == QOV_OK) *status = st;
}

QovStatus QOVReadFromClient(QovGridChannel* ch, void* buf, int64_t bytes, const uint32_t* map) {
    GridFunctionSlots* t = ostrelTable();
    // A null channel counts as success and leaves buf untouched, so a caller that may run without
    // a client must set its variable before the read.
    if (ch == nullptr || bytes <= 0) return QOV_OK;
    if (buf != nullptr) return t->clientRead(ch, buf, bytes, map, t) == QOV_OK ? QOV_OK : OSTREL_S_CLIENT;
    /* no room: the stream is drained raw so that the next item is read in its place */
    while (bytes > 0) {
        const int64_t n = bytes < OSTREL_SCRATCH_BYTES ? bytes : OSTREL_SCRATCH_BYTES;
        if (t->clientRead(ch, dummyCommBuf, n, nullptr, t) != QOV_OK) return OSTREL_S_CLIENT;
        bytes -= n;
    }
    // The stream is in step for the next item, but the caller has no data, hence a status other
    // than QOV_OK. A failed drain gives OSTREL_S_CLIENT instead.
    return OSTREL_S_NULLBUF;
}

QovStatus QOVWriteToClient(QovGridChannel* ch, const void* buf, int64_t bytes) {
    GridFunctionSlots* t = ostrelTable();
    // A null channel is an error here, even for zero bytes, whereas QOVReadFromClient accepts it.
    if (ch == nullptr) return QOV_S_BADARG;
    if (bytes <= 0) return QOV_OK;
    return t->clientWrite(ch, buf, bytes);
}

QovStatus qovWait(QOVThread* self, int32_t n, QOVEvent** events, int32_t* outIndex, int32_t flag, int64_t timeoutMs) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return QOV_S_BADARG;
    // A caller may pass no thread: the kernel's current thread is taken, then its default thread,
    // and only when both are missing is the wait refused.
    if (self == nullptr) self = h->qovThreadSelf(h);
    if (self == nullptr) self = h->defaultThread;
    if (self == nullptr) return QOV_S_BADARG;
    return h->qovWait(h, self, n, events, outIndex, flag, timeoutMs);
}

// The root's value overwrites *v on every other node, and all nodes of the world communicator must
// make the call.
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

// The General's integer map is applied on the way in, while ostrelWriteInt sends this node's own
// representation unchanged.
QovStatus ostrelReadInt(GeneralNode* g, int32_t* v) { return QOVReadFromClient(g->node->client, v, 4, g->intMap); }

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

bool soloContextIsSetup(void) {
    QOVHandle* h = Exported_QOVHandle;
    return ostrelSoloMode() && ostrelTable()->host != nullptr && h != nullptr && h->qovGuardedCall != nullptr;
}

void waitForGridMainThread(void) {
    GridFunctionSlots* t = ostrelTable();
    if (t != nullptr && t->joinCaptain != nullptr) t->joinCaptain(0);
    /* the process-wide services end once, on the General, after the join */
    qovtwvTraceBackTerm();
}

namespace ostrelnode {

/*
** A block of bytes from the client broadcast to every node, when the
** General has no room for it: the client's bytes are drained and zeros go
** out, so that every node makes the same transfers.
*/
QovStatus relayBytes(GeneralNode* g, char* keep, int64_t bytes, const uint32_t* map, QovGridHandle type) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = g->node;
    // A failed read does not skip the broadcast below: the other nodes are already committed to it
    // and would wait. The read's status is returned in the end.
    QovStatus st = QOVReadFromClient(ns->client, keep, bytes, map);
    QovStatus moved = QOV_OK;
    // The broadcast counts elements, so bytes must be a whole multiple of the element size: 80
    // bytes of doubles make a count of 10.
    const int64_t count = bytes / get_MPI_Length(1, type);
    qovrSendRecvBcast(keep, count, type, t->generalRank, -1, t->commWorld, ns->ownRank, &moved);
    // A missing buffer alone is not a failed broadcast, since zeros went out to every node; when
    // bytes were drained for it, the read has already reported it in st.
    if (st == QOV_OK && moved != QOV_OK && moved != OSTREL_S_NULLBUF) st = moved;
    return st;
}

}  // namespace ostrelnode

/* ======================================================= Name-info records */

QovStatus ostrel_gridReadNameInfo(GeneralNode* g, NameInfo* a, int32_t count) {
    // Each record arrives as 32 bytes of name, 1 of kind, 20 of attributes, a 4-byte length and
    // then the text. The entries must be initialised beforehand: text is either null or a block
    // that ostrelFree can take, with textLength telling its room.
    NodeState* ns = g->node;
    for (int32_t i = 0; i < count; ++i) {
        NameInfo* r = &a[i];
        QovStatus st = QOVReadFromClient(ns->client, r->name, 32, g->charMap);
        r->terminator = 0;
        if (st == QOV_OK) st = QOVReadFromClient(ns->client, &r->kind, 1, g->charMap);
        if (st == QOV_OK) st = QOVReadFromClient(ns->client, r->attr, 20, g->intMap);
        // The length is read into a local because r->textLength must still tell the room of the
        // old block when the two are compared below.
        int32_t len = 0;
        if (st == QOV_OK) st = QOVReadFromClient(ns->client, &len, 4, g->intMap);
        if (st != QOV_OK) return st;
        if (len < 1) {
            ostrelFree(ns, r->text);
            r->text = nullptr;
            r->textLength = len;
            continue;
        }
        // A block that is large enough is used again. Its recorded room shrinks with each shorter
        // text: after a text of 40 in a block for 100, a text of 60 gets a new block.
        if (r->text == nullptr || r->textLength < len) {
            ostrelFree(ns, r->text);
            r->text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len) + 1));
        }
        r->textLength = len;
        if (r->text == nullptr) return QOV_S_NOMEM;
        st = QOVReadFromClient(ns->client, r->text, len, g->charMap);
        // The end is set before the status is looked at, so the text is terminated even when its
        // read failed.
        r->text[len] = 0;
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

QovStatus ostrel_gridWriteNameInfo(GeneralNode* g, const NameInfo* a, int32_t count) {
    QovGridChannel* ch = g->node->client;
    QovStatus st = QOV_OK;
    // The fields go out in the order in which ostrel_gridReadNameInfo takes them. The length is
    // written even when it is zero or negative, and then no text follows.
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
    // Each value is a message of its own, so both ends must keep this list and its order. The text
    // length comes last, and the callers use it right afterwards to decide whether a text follows.
    int32_t* v[6] = {&r->attr[0], &r->attr[1], &r->attr[2], &r->attr[3], &r->attr[4], &r->textLength};
    QovStatus first = QOV_OK;
    for (int32_t* p : v) {
        // Mode 0 broadcasts with peer as the root, mode 1 sends to peer and any other mode
        // receives from it. Sends and receives use tag 0 whatever tag the caller has for the other
        // fields.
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
        // The length has just reached every node, so all of them skip the text broadcast together.
        // The text pointer is left as it was.
        if (r->textLength <= 0) continue;
        // The root sends from its own text. The others get a new block from pool; a pointer
        // already in the record is replaced without being freed.
        if (rank != root) {
            r->text =
                static_cast<char*>(qovmAllocTracker("ostrel", __LINE__, pool, static_cast<uint64_t>(r->textLength) + 1,
                                                    static_cast<int32_t>(QOV_ALLOC_ZERO)));
            if (r->text == nullptr) {
                /* the text still travels, so the later records stay in step */
                QovStatus st = QOV_OK;
                qovrSendRecvBcast(nullptr, r->textLength, t->typeChar, root, -1, comm, rank, &st);
                return QOV_S_NOMEM;
            }
        }
        ostrel_MPI_Bcast(r->text, r->textLength, t->typeChar, root, comm);
        // This runs on the root too, so the root's text needs room for textLength + 1 characters.
        r->text[r->textLength] = 0;
    }
    return QOV_OK;
}

QovStatus ostrel_sendNameInfo(const NameInfo* a, int32_t count, int32_t dest, int32_t tag, QovGridHandle comm) {
    GridFunctionSlots* t = ostrelTable();
    QovStatus first = QOV_OK;
    for (int32_t i = 0; i < count; ++i) {
        // moveInts takes a record it may write to, while the caller's records are const, so a copy
        // is sent. The copy shares the text pointer and owns nothing.
        NameInfo r = a[i];
        QovStatus st = ostrel_MPI_Send(r.name, 32, t->typeChar, dest, tag, comm);
        if (first == QOV_OK) first = st;
        st = ostrel_MPI_Send(&r.kind, 1, t->typeChar, dest, tag, comm);
        if (first == QOV_OK) first = st;
        st = moveInts(&r, dest, 1, comm);
        if (first == QOV_OK) first = st;
        if (r.textLength > 0) {
            // Failures above do not stop the sending, since the receiver waits for every field in
            // turn; the first one is returned at the end.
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
        // The receives follow the order of the sends in ostrel_sendNameInfo field by field. The
        // caller's status is passed for the character fields only, so at the end it describes the
        // last of those.
        ostrel_MPI_Recv(r->name, 32, t->typeChar, source, tag, comm, status);
        r->terminator = 0;
        ostrel_MPI_Recv(&r->kind, 1, t->typeChar, source, tag, comm, status);
        moveInts(r, source, 2, comm);
        if (r->textLength <= 0) continue;
        r->text = static_cast<char*>(qovmAllocTracker(
            "ostrel", __LINE__, pool, static_cast<uint64_t>(r->textLength) + 1, static_cast<int32_t>(QOV_ALLOC_ZERO)));
        if (r->text == nullptr) {
            QovStatus st = QOV_OK;
            // Rank -1 never equals the source, and dest 0 is not the broadcast value, so this call
            // takes the receive branch and throws the text away.
            qovrSendRecvBcast(nullptr, r->textLength, t->typeChar, source, 0, comm, -1, &st);
            return QOV_S_NOMEM;
        }
        ostrel_MPI_Recv(r->text, r->textLength, t->typeChar, source, tag, comm, status);
        r->text[r->textLength] = 0;
    }
    return QOV_OK;
}
