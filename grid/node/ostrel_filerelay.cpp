/*
** The file relay of the grid node: the base Captain's file to the General,
** passed on to the client, and the General's own files to the client in
** pieces. The description step and the query service relay through it.
*/
#include "grid/node/ostrel_internal.h"

#include "grid/pricing-setup/ostrel_setup.h"
#include "qovext.h"
#include "qovjnl.h"

using namespace ostrelnode;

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
    uint32_t* word = kind == OSTREL_FILE_CODEGEN2                                      ? &o.runFlags
                     : kind == OSTREL_FILE_DISTORTION || kind == OSTREL_FILE_USERSTATS ? &o.modeFlags
                                                                                       : nullptr;
    const uint32_t bit = kind == OSTREL_FILE_CODEGEN2     ? OSTREL_RUN_CODEGEN2_FILE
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
