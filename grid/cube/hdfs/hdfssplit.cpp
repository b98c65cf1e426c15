/*
** Rows split across blocks: the pieces a reader keeps, their sending to
** the collector with tag 111, the collector thread on Captain 0 that
** takes every Captain's pieces in rank order, and the join of the pieces
** in file order into whole rows or lines. Captain 0's own pieces reach
** its collector in memory: two threads of one rank receiving the same tag
** from the same rank could take each other's messages. With one Captain
** the reader joins its own pieces and no thread runs.
*/
#include <algorithm>
#include <cstring>
#include <new>

#include "grid/cube/hdfs/hdfsreader_internal.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

constexpr int64_t kPieceMax = int64_t{1} << 30; /* the most bytes one piece may announce */

GridFunctionSlots* gt() { return ostrelTable(); }

QovStatus send32(const void* p, int64_t n, int32_t dest, QovGridHandle type) {
    GridFunctionSlots* t = gt();
    return ostrel_MPI_Send(p, n, type, dest, HDFS_SPLIT_TAG, t->commWorld);
}

QovStatus recv32(void* p, int64_t n, int32_t source, QovGridHandle type) {
    GridFunctionSlots* t = gt();
    return ostrel_MPI_Recv(p, n, type, source, HDFS_SPLIT_TAG, t->commWorld, nullptr);
}

/* A received piece kept by the collector. */
struct Held {
    int64_t start;
    int64_t end;
    std::vector<uint8_t> bytes;
};

/* The pieces in a list sorted by key start, each before the first whose start is not smaller. */
void insertSorted(std::vector<Held>* held, Held&& h) {
    auto at = std::find_if(held->begin(), held->end(), [&](const Held& x) { return x.start >= h.start; });
    held->insert(at, std::move(h));
}

void joinHeld(HdfsCollector* c, std::vector<Held>* held) {
    std::vector<HdfsPiece> list(held->size());
    for (size_t i = 0; i < held->size(); ++i)
        list[i] = HdfsPiece{(*held)[i].start, (*held)[i].end, (*held)[i].bytes.data(),
                            i + 1 < held->size() ? &list[i + 1] : nullptr};
    c->status = HdfsJoinPieces(list.empty() ? nullptr : list.data(), c->rowLength, &c->assembled, &c->dropped);
    if (c->status != QOV_OK) c->assembled.clear();
    held->clear();
}

/* The collector thread: every Captain's pieces in rank order, then the join. */
int32_t partialRowHandler(void* arg) {
    HdfsCollector* c = static_cast<HdfsCollector*>(arg);
    GridFunctionSlots* t = gt();
    std::vector<Held> held;
    bool ok = true;
    for (int32_t r = 0; r < c->captains; ++r) {
        if (r == 0) {
            /* this Captain's reader hands its pieces over in memory when its blocks are done */
            QOVHandle* k = Exported_QOVHandle;
            k->qovWait(k, nullptr, 1, &c->ownReady, nullptr, QOV_WAIT_ALL, 0);
            for (size_t i = 0; i < c->ownPieces.size(); ++i) {
                ++c->received;
                insertSorted(&held, Held{c->ownPieces[i].start, c->ownPieces[i].end, std::move(c->ownBytes[i])});
            }
            c->ownPieces.clear();
            c->ownBytes.clear();
            continue;
        }
        for (;;) {
            int32_t flag = ok ? 1 : 0;
            if (send32(&flag, 1, r, t->typeInt32) != QOV_OK) {
                ok = false;
                break;
            }
            if (flag == 0) break;
            HdfsPiece head{};
            if (recv32(&head, sizeof head, r, t->typeByte) != QOV_OK) {
                ok = false;
                break;
            }
            if (head.start == -1 && head.end == -1) break;
            const int64_t n = head.end - head.start + 1;
            Held h{head.start, head.end, {}};
            /* a damaged key: the sender is told to stop, the pieces so far stay */
            if (head.start < 0 || n <= 0 || n > kPieceMax) flag = 0;
            else h.bytes.assign(static_cast<size_t>(n), 0);
            if (send32(&flag, 1, r, t->typeInt32) != QOV_OK) flag = 0;
            if (flag == 0) {
                ok = false;
                break;
            }
            if (recv32(h.bytes.data(), n, r, t->typeByte) != QOV_OK) {
                ok = false;
                break;
            }
            ++c->received;
            insertSorted(&held, std::move(h));
        }
    }
    /* a failure on the way leaves no joined rows */
    if (ok) joinHeld(c, &held);
    else c->status = HDFS_S_OPENNOMEM;
    return 0;
}

}  // namespace

namespace hdfsread {

QovStatus savePartialRow(HdfsReadState* s, int64_t start, int64_t end, const uint8_t* p) {
    if (!s->collecting || s->raw) return QOV_OK;
    const int64_t n = end - start + 1;
    if (n <= 0) return QOV_OK;
    s->pieceBytes.emplace_back(p, p + n);
    s->pieces.push_back(HdfsPiece{start, end, nullptr, nullptr});
    return QOV_OK;
}

void sendPartialRows(HdfsReadState* s) {
    if (s->sent || !s->collecting || s->raw) return;
    s->sent = true;
    GridFunctionSlots* t = gt();
    if (s->collector.active && s->collector.thread == nullptr) {
        /* one Captain: its own pieces are all there are */
        std::vector<Held> held;
        for (size_t i = 0; i < s->pieces.size(); ++i)
            insertSorted(&held, Held{s->pieces[i].start, s->pieces[i].end, std::move(s->pieceBytes[i])});
        s->collector.received = static_cast<int32_t>(held.size());
        joinHeld(&s->collector, &held);
        s->pieces.clear();
        s->pieceBytes.clear();
        return;
    }
    if (s->collector.active) {
        /* Captain 0: the pieces go to its collector thread in memory */
        s->collector.ownPieces.swap(s->pieces);
        s->collector.ownBytes.swap(s->pieceBytes);
        s->collector.ownReady->post(s->collector.ownReady, 1);
        return;
    }
    bool stopped = false;
    for (size_t k = s->pieces.size(); k-- > 0 && !stopped;) {
        int32_t flag = 0;
        if (recv32(&flag, 1, 0, t->typeInt32) != QOV_OK || flag == 0) {
            stopped = true;
            break;
        }
        HdfsPiece head{s->pieces[k].start, s->pieces[k].end, nullptr, nullptr};
        send32(&head, sizeof head, 0, t->typeByte);
        if (recv32(&flag, 1, 0, t->typeInt32) != QOV_OK || flag == 0) {
            stopped = true;
            break;
        }
        const std::vector<uint8_t>& b = s->pieceBytes[k];
        send32(b.data(), static_cast<int64_t>(b.size()), 0, t->typeByte);
    }
    if (!stopped) {
        int32_t flag = 0;
        if (recv32(&flag, 1, 0, t->typeInt32) == QOV_OK && flag != 0) {
            const HdfsPiece marker{-1, -1, nullptr, nullptr};
            send32(&marker, sizeof marker, 0, t->typeByte);
        }
    }
    s->pieces.clear();
    s->pieceBytes.clear();
}

QovStatus startCollector(HdfsReadState* s, int32_t rowLength) {
    GridFunctionSlots* t = gt();
    HdfsCollector& c = s->collector;
    c.captains = t->generalRank;
    c.rowLength = rowLength;
    if (c.captains <= 0) return QOV_OK;
    c.active = true;
    if (c.captains == 1) return QOV_OK;
    QOVHandle* h = Exported_QOVHandle;
    const QOVEventParams ep{};
    if (h == nullptr || h->qovEventCreate(h, &ep, &c.event) != QOV_OK || c.event == nullptr ||
        h->qovEventCreate(h, &ep, &c.ownReady) != QOV_OK || c.ownReady == nullptr) {
        if (c.event != nullptr) c.event->destroy(c.event);
        c.event = c.ownReady = nullptr;
        c.active = false;
        return HDFS_S_OPENNOMEM;
    }
    QOVThreadParams tp{};
    tp.entry = partialRowHandler;
    tp.arg = &c;
    tp.exitEvent = c.event;
    if (h->qovThreadCreate(h, &tp, L"partialRowThread", &c.thread) != QOV_OK || c.thread == nullptr) {
        c.thread = nullptr;
        c.event->destroy(c.event);
        c.ownReady->destroy(c.ownReady);
        c.event = c.ownReady = nullptr;
        c.active = false;
        return HDFS_S_OPENNOMEM;
    }
    return QOV_OK;
}

void waitCollector(HdfsReadState* s) {
    HdfsCollector& c = s->collector;
    if (c.thread == nullptr) return;
    QOVHandle* h = Exported_QOVHandle;
    h->qovWait(h, nullptr, 1, &c.event, nullptr, QOV_WAIT_ALL, 0);
    c.thread->destroy(c.thread);
    c.thread = nullptr;
    c.event->destroy(c.event);
    c.event = nullptr;
    c.ownReady->destroy(c.ownReady);
    c.ownReady = nullptr;
}

}  // namespace hdfsread

QovStatus HdfsJoinPieces(const HdfsPiece* sorted, int32_t rowLength, std::vector<uint8_t>* out, int32_t* dropped) {
    out->clear();
    *dropped = 0;
    int64_t total = 0;
    for (const HdfsPiece* p = sorted; p != nullptr; p = p->next) total += p->end - p->start + 1;
    if (total < 0) return HDFS_S_BADBLOCK;
    out->reserve(static_cast<size_t>(total));
    if (rowLength <= 0) {
        for (const HdfsPiece* p = sorted; p != nullptr; p = p->next)
            out->insert(out->end(), p->bytes, p->bytes + (p->end - p->start + 1));
        return QOV_OK;
    }
    /* a row: pieces that follow on without a gap from a row boundary up to the row's end */
    const HdfsPiece* p = sorted;
    while (p != nullptr) {
        std::vector<uint8_t> row;
        const HdfsPiece* q = p;
        int64_t expect = p->start;
        bool whole = p->start % rowLength == 0;
        while (whole && q != nullptr && q->start == expect && static_cast<int64_t>(row.size()) < rowLength) {
            row.insert(row.end(), q->bytes, q->bytes + (q->end - q->start + 1));
            expect = q->end + 1;
            q = q->next;
        }
        if (whole && static_cast<int64_t>(row.size()) == rowLength) {
            out->insert(out->end(), row.begin(), row.end());
            p = q;
            continue;
        }
        /* the piece begins no complete row: it is left out, and so are the pieces it took */
        ++*dropped;
        p = q != p ? q : p->next;
    }
    return QOV_OK;
}
