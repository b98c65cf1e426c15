/*
** The journal relay of the grid node: a journal's pending lines shipped in
** pieces to the General or to the client, the General gathering every
** Captain's lines in rank order, and a Captain's node and thread journals
** after a pass. The steps and the node mains relay through it.
*/
#include "grid/node/ostrel_internal.h"

#include <cstddef>
#include <cstring>

#include "grid/pricing-setup/ostrel_setup.h"
#include "qovext.h"
#include "qovjnl.h"
#include "grid/pricing/qovrskcap.h"

using namespace ostrelnode;

/* ========================================================= Journal relay */

namespace {

/* The line sink of one shipment. */
struct JournalWriter {
    QOVLineSink head;         /* 0: "nevo" and the four operations */
    QOVTranscoder* converter; /* kernel text -> session encoding, or null */
    QovGridChannel* client;   /* null: to the General */
    QovStatus failed;         /* the first write the client refused; later pieces are dropped */
};
static_assert(offsetof(JournalWriter, head) == 0);

/* Send one piece: int32 n, then n bytes (to the General or to the client). */
void sendPiece(JournalWriter* w, const char* text, int32_t n) {
    if (n <= 0 || w->failed != QOV_OK) return;
    GridFunctionSlots* t = ostrelTable();
    if (w->client != nullptr) {
        QovStatus st = QOVWriteToClient(w->client, &n, 4);
        if (st == QOV_OK) st = QOVWriteToClient(w->client, text, n);
        w->failed = st;
    } else {
        ostrel_MPI_Send(&n, 1, t->typeInt32, t->generalRank, 0, t->commWorld);
        ostrel_MPI_Send(text, n, t->typeChar, t->generalRank, 0, t->commWorld);
    }
}

/* One line in pieces of the session encoding, towards the writer's destination. */
QovStatus writeLinePieces(QOVLineSink* sink, const QOVChar* text, int64_t count) {
    JournalWriter* w = reinterpret_cast<JournalWriter*>(sink);
    char line[OSTREL_JOURNAL_PIECE_MAX + 1];
    while (count > 0) {
        const int64_t chars = count < OSTREL_JOURNAL_PIECE_MAX ? count : OSTREL_JOURNAL_PIECE_MAX;
        int64_t len = -1;
        if (w->converter != nullptr) {
            int64_t got = 0;
            if (w->converter->convert(w->converter, text, chars * static_cast<int64_t>(sizeof(QOVChar)), line, 8184,
                                      &got, 0) == QOV_OK &&
                got >= 0 && got <= OSTREL_JOURNAL_PIECE_MAX)
                len = got;
        }
        if (len < 0) {
            for (int64_t i = 0; i < chars; ++i) line[i] = static_cast<char>(static_cast<uint32_t>(text[i]) & 0xFF);
            len = chars;
        }
        line[len] = '\0';
        sendPiece(w, line, static_cast<int32_t>(len));
        text += chars;
        count -= chars;
    }
    return w->failed;
}

/* A line towards the General; the line's level travels in its text. */
QovStatus jnltolog_writeline(QOVLineSink* sink, const QOVChar* text, int64_t count, int32_t) {
    return writeLinePieces(sink, text, count);
}

/* A line from the General towards the client. */
QovStatus jnltolog_writelineGenToCl(QOVLineSink* sink, const QOVChar* text, int64_t count, int32_t) {
    return writeLinePieces(sink, text, count);
}

/* Raw narrow text in pieces of at most 999 bytes. */
QovStatus writeRawPieces(QOVLineSink* sink, const QOVChar* raw, int64_t count) {
    JournalWriter* w = reinterpret_cast<JournalWriter*>(sink);
    const char* text = reinterpret_cast<const char*>(raw);
    while (count > 0) {
        const int32_t n = static_cast<int32_t>(count < OSTREL_RAW_PIECE_MAX ? count : OSTREL_RAW_PIECE_MAX);
        sendPiece(w, text, n);
        text += n;
        count -= n;
    }
    return w->failed;
}

QovStatus jnltolog_write(QOVLineSink* sink, const QOVChar* raw, int64_t count) {
    return writeRawPieces(sink, raw, count);
}
QovStatus jnltolog_writeGenToCl(QOVLineSink* sink, const QOVChar* raw, int64_t count) {
    return writeRawPieces(sink, raw, count);
}

QovStatus jnltolog_destroy(QOVLineSink*) { return QOV_OK; }
QovStatus jnltolog_flush(QOVLineSink*) { return QOV_OK; }

/* The session encoding: "QOVNLS.QEL_SESSION_CEI", else the language service's. */
int32_t sessionEncoding(QOVHandle* h, QOVLangService* ls) {
    static const QOVChar kName[] = L"QOVNLS.QEL_SESSION_CEI";
    int64_t enc = 0;
    int64_t size = sizeof enc;
    if (h->qovNameValueGet(h, kName, 21, QOV_NV_INT64, &enc, &size) == QOV_OK) return static_cast<int32_t>(enc);
    return ls->sessionEncoding != nullptr ? ls->sessionEncoding(ls) : QOV_ENC_UTF8;
}

/* Ship the pending lines of j through a writer towards client (null: the General): 0, -1 when the sink
   could not be attached, or the status of the first client write that failed. */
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
    w.head.write = client != nullptr ? jnltolog_writeGenToCl : jnltolog_write;
    w.head.writeLine = client != nullptr ? jnltolog_writelineGenToCl : jnltolog_writeline;
    w.client = client;
    int32_t rc = 0;
    if (j->attachSink(j, &w.head, QOV_SINK_KIND_LINES) != QOV_OK) {
        rc = -1;
    } else {
        j->flush(j);
        j->attachSink(j, nullptr, QOV_SINK_KIND_LINES);
        if (w.failed != QOV_OK) rc = static_cast<int32_t>(w.failed);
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
    /* a client that stops taking the lines fails the relay; the Captains are still drained and acknowledged */
    QovStatus written = ostrelWriteInt(ns, OSTREL_W_JOURNAL);
    QovStatus failed = QOV_OK;
    char piece[OSTREL_JOURNAL_PIECE_MAX + 1];
    const bool everyone = activeOnly == 0 || g->active == nullptr;
    const int32_t first = everyone ? 0 : (ns->firstActive >= 0 ? ns->firstActive : ns->captains);
    if (generalOnly == 0) {
        for (int32_t c = first; c < ns->captains; c = everyone ? c + 1 : NextActiveCapn(g->active, ns->captains, c)) {
            const char go = 1;
            ostrel_MPI_Send(&go, 1, t->typeChar, c, 0, t->commWorld);
            int32_t word = 0;
            ostrelRecvInt(&word, c);
            if (word != OSTREL_W_JOURNAL) {
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                 L"The root node was gathering journals from worker nodes, but received an unexpected "
                                 L"message from worker %d, instead.",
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
                                     L"The root node was gathering journals from worker nodes, but received an "
                                     L"unexpected message from worker %d, instead.",
                                     0, c);
                    ostrel_MPI_Abort(t->commWorld, -1);
                }
                ostrel_MPI_Recv(piece, n, t->typeChar, c, 0, t->commWorld, nullptr);
                if (written == QOV_OK) written = ostrelWriteInt(ns, n);
                if (written == QOV_OK) written = QOVWriteToClient(ns->client, piece, n);
            }
        }
    }
    const int32_t own = written == QOV_OK ? jnlgentoclient(ns->taskJnl, 0, ns->client) : 0;
    if (failed != QOV_OK) return failed;
    if (written == QOV_OK && own == 0) written = ostrelWriteInt(ns, OSTREL_W_END);
    /* every Captain sent its lines and waits for the acknowledgement, also when the General's own could not go */
    if (generalOnly == 0) {
        const char ack = 1;
        for (int32_t c = first; c < ns->captains; c = everyone ? c + 1 : NextActiveCapn(g->active, ns->captains, c))
            ostrel_MPI_Send(&ack, 1, t->typeChar, c, 0, t->commWorld);
    }
    if (own != 0) return static_cast<QovStatus>(own);
    return written;
}

QovStatus journalsToClient(GeneralNode* g, int32_t generalOnly) { return journalsToClientActive(g, generalOnly, 0); }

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
