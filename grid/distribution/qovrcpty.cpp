/*
** Counterparty distribution: the General deals the client's counterparty
** rows at step 12, before the positions; each Captain keeps its rows, a
** rows container over them and a hash from counterparty id to row. Called
** by the step dispatchers, the pricing set-up and the scoring
** (qovrcpty_score.cpp), which is kept apart from the rows.
*/
#include "grid/distribution/qovrcpty.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrpos.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"
#include "skmem.h"

#include "grid/distribution/qovrcpty_internal.h"

using namespace qovrcpty_internal;

namespace {

constexpr QovStatus kDuplicate = ostrelMsg(10); /* "A duplicate COUNTERPARTYID '%.*hs' was found. ..." */
// Bounds a count that comes from the client before it sizes an allocation: at most 4 * (16384 + 1)
// = 65540 bytes.
constexpr int32_t kMapMax = 1 << 14;            /* entries of a row's type map */

/* Bytes a row of the type map takes: 0x05000000 a double, 0x03000000 an int32, 0x06000000 + w w characters. */
int64_t mapBytes(const uint32_t* map, int32_t entries) {
    // The high byte of an entry is the type and the low 24 bits are the count. A count of 0 on a
    // number means one, so 0x05000000 gives 8 bytes and 0x03000002 gives 8 as well, while
    // 0x06000014 gives 20 characters. The three together are 36 bytes. No padding is added, so a
    // client's row must have exactly this length.
    int64_t n = 0;
    for (int32_t i = 0; i < entries; ++i) {
        const uint32_t kind = map[i] & 0xFF000000u, count = map[i] & 0x00FFFFFFu;
        n += kind == 0x05000000u   ? 8 * (count > 0 ? count : 1)
             : kind == 0x03000000u ? 4 * (count > 0 ? count : 1)
                                   : count;
    }
    return n;
}

/* The active Captain after (or before) rank in the active list; -1 at the end. */
int32_t neighbour(const NodeState* ns, const int32_t* list, int32_t rank, int32_t step) {
    // With the active list {1, 3, 4}, rank 3 has 4 after it and 1 before it. Rank 1 has -1 before
    // it, which receiveRows takes to mean that its rows come from the General. A rank that is not
    // in the list also gives -1.
    for (int32_t a = 0; a < ns->activeCount; ++a)
        if (list[a] == rank) {
            const int32_t b = a + step;
            return b >= 0 && b < ns->activeCount ? list[b] : -1;
        }
    return -1;
}

/* The key of a row: the id field's bytes, blank-stripped (a blank key counts as one byte). */
int32_t keyOf(const CptyStore* s, const uint8_t* row, const char** key) {
    *key = reinterpret_cast<const char*>(row + s->idOffset);
    // The key points into the row and is not terminated, so the length must go with it. Rows with
    // a blank id all get the same key of one blank, which the hash treats differently from a real
    // duplicate.
    const int32_t n = stripped(*key, s->idWidth);
    return n > 0 ? n : 1;
}

/* Make room for the rows at the first one: Q rows of L bytes. */
QovStatus roomFor(NodeState* ns, CptyStore* s, int32_t L) {
    // Rows lie in one block of fixed-length slots. The first row sets the slot length, and the
    // announced number of counterparties sets how many there are. The product is formed in 64 bits
    // because two int32 values can exceed 32 bits.
    if (s->rows != nullptr) return QOV_OK;
    s->capacity = ns->options.cptyCount;
    s->rowLength = L;
    s->rows = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(s->capacity) * static_cast<uint64_t>(L)));
    return s->rows != nullptr ? QOV_OK : QOV_S_NOMEM;
}

/* Where row L bytes long goes, or null when it cannot be kept (the status says why). */
uint8_t* slotFor(NodeState* ns, CptyStore* s, int32_t L, QovStatus* st) {
    // Gives the slot at rowCount but does not count it: the caller does that once the row is in.
    // With two rows of 40 bytes kept, the next goes to byte 80. After an earlier failure no block
    // is allocated any more, so the rows that follow are dropped without a new message.
    if (L <= 0) return nullptr;
    if (s->rows == nullptr && *st == QOV_OK) *st = roomFor(ns, s, L);
    if (s->rows == nullptr) return nullptr;
    if (L != s->rowLength || s->rowCount >= s->capacity) {
        // The first failure is the one kept and reported. Later rows that do not fit are refused
        // silently.
        if (*st == QOV_OK) {
            nodeError(ns, L"Counterparty row %d of %d bytes does not fit the %d rows of %d bytes announced.",
                      s->rowCount + 1, L, s->capacity, s->rowLength);
            *st = kBad;
        }
        return nullptr;
    }
    return s->rows + static_cast<int64_t>(s->rowCount) * s->rowLength;
}

/* Receive L bytes from source into into, or into a scratch block when into is null. */
void takeRow(NodeState* ns, uint8_t* into, int32_t L, int32_t source) {
    // A row that cannot be kept must still be received, or its bytes would be left waiting in the
    // message stream from the same sender while the receiver expects the next length. Without even
    // a scratch block the stream cannot be kept in step, so the whole run is aborted.
    GridFunctionSlots* t = ostrelTable();
    uint8_t* scratch = into == nullptr ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(L))) : nullptr;
    if (into == nullptr && scratch == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
    ostrel_MPI_Recv(into != nullptr ? into : scratch, L, t->typeByte, source, 0, t->commWorld, nullptr);
    ostrelFree(ns, scratch);
}

}  // namespace

// Creates the node's store at first use and returns the same one afterwards; null means no memory.
// FindCpty and the input methods read the node's pointer directly instead, so that a lookup
// creates nothing.
CptyStore* cptyStoreOf(NodeState* ns) {
    if (ns->cpty == nullptr) {
        auto* s = static_cast<CptyStore*>(ostrelAlloc(ns, sizeof(CptyStore)));
        if (s == nullptr) return nullptr;
        // 0 is a valid offset and a valid count of character variables, so -1 marks what has not
        // been found or worked out yet.
        s->idOffset = s->typeOffset = -1;
        s->charCount = -1;
        ns->cpty = s;
    }
    return ns->cpty;
}

// Takes over the counterparty variables in three steps: a private copy of the list, the id and
// type fields with the padded row size, and, except on the General, a missing row with its
// character descriptors.
QovStatus ProcessCptyVars(NodeState* ns, const NameInfo* vars, int32_t count) {
    CptyStore* s = cptyStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    // A caller may pass the store's own list back. The pointer test then skips the copy, which
    // would otherwise end by freeing the list it was given.
    if (count > 0 && s->vars != vars) {
        auto* copy = static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * static_cast<uint64_t>(count)));
        if (copy == nullptr) return QOV_S_NOMEM;
        memcpy(copy, vars, sizeof(NameInfo) * static_cast<size_t>(count));
        ostrelFree(ns, s->vars);
        s->vars = copy;
        s->varCount = count;
        /* a new list makes a new character layout */
        ostrelFree(ns, s->charOffsets);
        ostrelFree(ns, s->charWidths);
        s->charOffsets = s->charWidths = nullptr;
        // CalculateCptyBuffSizes returns at once when the count is 0 or more, so -1 is what makes
        // it lay out the new list.
        s->charCount = -1;
        s->charLayoutSize = 0;
    }
    int64_t z = 0;
    for (int32_t i = 0; i < count; ++i) {
        const NameInfo& v = vars[i];
        // The first variable with either name gives the field; a later one does not replace it.
        if (s->idOffset < 0 && (named(v, "COUNTERPARTYID") || named(v, "CPTYID"))) {
            s->idOffset = v.attr[1];
            s->idWidth = v.attr[0];
        }
        if (s->typeOffset < 0 && (named(v, "COUNTERPARTYTYPE") || named(v, "CPTYTYPE"))) {
            s->typeOffset = v.attr[1];
            s->typeWidth = v.attr[0];
        }
        z += v.attr[0] > 0 ? v.attr[0] : 0;
        // A character field is padded to the next multiple of 8 so that a number after it is
        // aligned. An id of 20 characters ends at 24, and a double after it makes the row 32
        // bytes.
        if (v.kind == 0) z = (z + 7) / 8 * 8;
    }
    if (z > INT32_MAX) return kBad;
    s->rowSize = static_cast<int32_t>(z);
    // The General needs the field offsets to deal rows but prices nothing, so it stops before the
    // row buffers. An empty list has no row to build either.
    if (ns->isGeneral != 0 || z == 0) return QOV_OK;
    s->currentRow = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(z)));
    s->missingRow = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(z)));
    if (s->currentRow == nullptr || s->missingRow == nullptr) return QOV_S_NOMEM;
    // Blanks go over the whole row first, which settles the character fields and their padding.
    // The loop below then writes the missing value '.' into the numeric fields, walking the row
    // with the same padding as the size above.
    memset(s->missingRow, ' ', static_cast<size_t>(z));
    const double missing = skMissVal('.');
    int64_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t w = vars[i].attr[0] > 0 ? vars[i].attr[0] : 0;
        if (vars[i].kind != 0 && w >= 8 && at + 8 <= z) memcpy(s->missingRow + at, &missing, 8);
        at += w;
        if (vars[i].kind == 0) at = (at + 7) / 8 * 8;
    }
    /* the character descriptors over the missing row, for the method runtime */
    if (CalculateCptyBuffSizes(ns) != QOV_OK) return QOV_S_NOMEM;
    if (s->charCount > 0) {
        ostrelFree(ns, s->missingStrings);
        s->missingStrings =
            static_cast<DvxText*>(ostrelAlloc(ns, sizeof(DvxText) * static_cast<uint64_t>(s->charCount)));
        if (s->missingStrings == nullptr) return QOV_S_NOMEM;
        // The descriptors hold addresses inside missingRow, so they are valid only as long as that
        // block is.
        for (int32_t k = 0; k < s->charCount; ++k) pointAt(s, s->missingRow, k, &s->missingStrings[k]);
    }
    return QOV_OK;
}

// Finds where each character variable starts in a row, counting 8 bytes for a number and the
// padded width for characters. For characters of 20, a number and characters of 3 the offsets are
// 0 and 32 and the layout takes 40 bytes. Both the missing row and the variables of the pricing
// program depend on it.
QovStatus CalculateCptyBuffSizes(NodeState* ns) {
    CptyStore* s = cptyStoreOf(ns);
    if (s == nullptr) return kBad;
    // A count of 0 or more says that the layout is done. With no variables the count stays at -1,
    // which is why users of it test for more than 0 and not for unequal to 0.
    if (s->charCount >= 0 || s->varCount == 0) return QOV_OK;
    int32_t n = 0;
    for (int32_t i = 0; i < s->varCount; ++i) n += s->vars[i].kind == 0 ? 1 : 0;
    if (n > 0) {
        s->charOffsets = static_cast<int32_t*>(ostrelAlloc(ns, 4 * static_cast<uint64_t>(n)));
        s->charWidths = static_cast<int32_t*>(ostrelAlloc(ns, 4 * static_cast<uint64_t>(n)));
        if (s->charOffsets == nullptr || s->charWidths == nullptr) {
            ostrelFree(ns, s->charOffsets);
            ostrelFree(ns, s->charWidths);
            s->charOffsets = s->charWidths = nullptr;
            return kBad;
        }
    }
    int64_t at = 0;
    // k counts character variables alone, so entry k belongs to the k-th of them and not to
    // variable k of the list.
    int32_t k = 0;
    for (int32_t i = 0; i < s->varCount; ++i) {
        const NameInfo& v = s->vars[i];
        if (v.kind != 0) {
            at += 8;
            continue;
        }
        const int32_t w = v.attr[0] > 0 ? v.attr[0] : 0;
        s->charOffsets[k] = static_cast<int32_t>(at);
        s->charWidths[k++] = w;
        at = (at + w + 7) / 8 * 8;
    }
    if (at > INT32_MAX) return kBad;
    // Set last, so a return on an error above leaves the count at -1 and the layout is not taken
    // for finished.
    s->charCount = n;
    s->charLayoutSize = static_cast<int32_t>(at);
    return QOV_OK;
}

/* ====================================================== General */

QovStatus GeneralSendReceiveCptys(GeneralNode* g) {
    // Two statuses are kept apart. rd is the client's stream: once it fails, reading stops,
    // because the place in the stream is lost. st is a refusal or lack of memory here: the
    // remaining rows are then still read and dropped, so that the client's stream stays in step.
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    if (o.cptyCount == 0) return QOV_OK;
    CptyStore* s = cptyStoreOf(ns);
    QovStatus st = s != nullptr ? QOV_OK : QOV_S_NOMEM;
    int32_t E = 0;
    QovStatus rd = ostrelReadInt(g, &E);
    if (rd == QOV_OK && (E < 0 || E > kMapMax)) {
        nodeError(ns, L"A counterparty row type map of %d entries cannot be taken.", E);
        rd = kBad;
    }
    uint32_t* map =
        rd == QOV_OK ? static_cast<uint32_t*>(ostrelAlloc(ns, 4 * (static_cast<uint64_t>(E) + 1))) : nullptr;
    if (rd == QOV_OK) {
        if (map == nullptr) st = QOV_S_NOMEM;
        const QovStatus m =
            QOVReadFromClient(ns->client, map, 4 * (static_cast<int64_t>(E) + 1), map != nullptr ? g->intMap : nullptr);
        if (m != QOV_OK && m != OSTREL_S_NULLBUF) rd = m;
    }
    int32_t byCpty = s != nullptr ? s->byCounterparty : 0;
    // Sent even after a failure: each Captain's receiveRows starts with the matching broadcast and
    // would wait there for good. Without a store the rule is 0, the chain.
    ostrelBcastInt(&byCpty, t->generalRank);
    // -1 means that there is no map to compare with, and the row length check is then skipped.
    const int64_t mapped = map != nullptr ? mapBytes(map, E) : -1;
    const int32_t first = ns->activeCount > 0 ? g->activeList[0] : 0;
    uint8_t* row = nullptr;
    int32_t length = 0, rows = 0;
    bool forwarding = rd == QOV_OK;
    bool ended = false; /* the chain's terminator has gone */
    /* the chain's terminator, after the acknowledgement of the last row sent */
    auto endChain = [&]() {
        // Reached from the loop at the first refused row or the closing length, and again after
        // the loop. The flag makes sure that one terminator is sent and one acknowledgement
        // awaited.
        if (ended) return;
        ended = true;
        if (rows > 0) {
            char ack = 0;
            ostrel_MPI_Recv(&ack, 1, t->typeChar, first, 0, t->commWorld, nullptr);
        }
        ostrelSendInt(0, first);
    };
    PosGroupCounters counters{0, 0, -1};
    for (int32_t k = 0; rd == QOV_OK; ++k) {
        int32_t L = 0;
        if ((rd = ostrelReadInt(g, &L)) != QOV_OK) break;
        if (L < 0) L = 0;
        /* a row is kept when it has the map's length, the first row's, and fits the Q rows announced */
        bool fits = L > 0 && (mapped < 0 || L == mapped) && (length == 0 || L == length) && rows < o.cptyCount;
        // A length of 0 ends the client's rows and is no refusal. With a type map of 28 bytes a
        // row of 32 is refused here, and the first such refusal sets the status.
        if (L > 0 && !fits && st == QOV_OK) {
            nodeError(ns, L"Counterparty row %d of %d bytes does not fit the %d rows of its %lld-byte type map.", k + 1,
                      L, o.cptyCount, static_cast<long long>(mapped));
            st = kBad;
        }
        // The first row that fits sets the length and the one buffer that is used again for the
        // rows after it.
        if (fits && row == nullptr) {
            length = L;
            row = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(L)));
            if (row == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        }
        fits = fits && row != nullptr;
        /* after a refusal the rows are read and dropped, and the Captains' rows end */
        if (!fits && forwarding) {
            // Sending stops for good at the first row that does not fit, so the Captains hold an
            // unbroken run of the client's first rows. The closing length of 0 comes through here
            // too.
            forwarding = false;
            if (byCpty == 0) endChain();
        }
        if (L == 0) break;
        const QovStatus got =
            QOVReadFromClient(ns->client, fits && forwarding ? row : nullptr, L, fits && forwarding ? map : nullptr);
        if (got != QOV_OK && got != OSTREL_S_NULLBUF) {
            rd = got;
            break;
        }
        if (!forwarding) continue;
        if (byCpty != 0) {
            // The row goes to the Captain that its id field selects. If there is no id variable,
            // if the field would reach past the row, or if no Captain is found, the first active
            // Captain takes it.
            int32_t dest = s->idOffset >= 0 && s->idOffset + s->idWidth <= L
                               ? GenGetGroupbyNode(g, row, s->idOffset, s->idWidth, &counters, nullptr)
                               : -1;
            if (dest < 0) dest = first;
            ostrelSendInt(L, dest);
            ostrel_MPI_Send(row, L, t->typeByte, dest, 0, t->commWorld);
        } else {
            // The first Captain acknowledges each row, and the General waits for the last
            // acknowledgement before it sends the next, so one row at most is on its way. k equals
            // the number of rows sent here, since nothing is sent after the first refusal.
            if (k > 0) {
                char ack = 0;
                ostrel_MPI_Recv(&ack, 1, t->typeChar, first, 0, t->commWorld, nullptr);
            }
            ostrelSendInt(L, first);
            ostrel_MPI_Send(row, L, t->typeByte, first, 0, t->commWorld);
        }
        ++rows;
    }
    /* the Captains' rows end whatever happened: 0 to every active Captain, or down the chain */
    if (byCpty != 0) {
        // Under this rule each active Captain loops on its own until it gets a length of 0,
        // including one that was dealt no row.
        for (int32_t a = 0; a < ns->activeCount; ++a) ostrelSendInt(0, g->activeList[a]);
    } else {
        endChain();
    }
    journalsToClient(g, 0);
    ostrelFree(ns, map);
    ostrelFree(ns, row);
    if (st == QOV_OK) st = rd;
    // The status is kept in the store besides being returned. A refusal or lack of memory here
    // takes precedence over a failure of the client's stream.
    if (s != nullptr) s->status = st;
    return st;
}

/* ====================================================== Captain */

namespace {

/* The rows container over the received rows and one row iterator per pricing thread. */
QovStatus makeContainer(NodeState* ns, CptyStore* s) {
    // The order matters: the container is made and loaded from the received block, scoring is
    // prepared, and then iterator k is opened for pricing thread k. A thread count of 0 or less
    // counts as one thread.
    const int32_t T = ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1;
    QovStatus st = qovrrcInitRowsContainer(Exported_QOVHandle, ns->taskJnl, 2, T, 0, &s->container);
    if (st == QOV_OK)
        st = qovrrcLoadFromCptys(s->container, s->rowCount, static_cast<uint64_t>(s->rowLength), s->rows, nullptr, 0,
                                 nullptr, nullptr, nullptr);
    if (st == QOV_OK) st = CptyPrepareScoring(ns);
    if (st != QOV_OK) return st;
    s->iterators = static_cast<RowIter**>(ostrelAlloc(ns, sizeof(RowIter*) * static_cast<uint64_t>(T)));
    if (s->iterators == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; st == QOV_OK && k < T; ++k) {
        int32_t end = 0;
        st = qovrrcInitRowIter(s->container, ns->base.pool, k, &end, &s->iterators[k]);
    }
    return st;
}

/*
** The rows of step 12 on a Captain, from the General or down the chain;
** with hash each kept row enters cube 0's table. *byCpty takes the
** dealing rule the General broadcast. An inactive Captain takes only the
** rule.
*/
QovStatus receiveRows(CaptainNode* c, CptyStore* s, bool hash, int32_t* byCptyOut) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t byCpty = 0;
    // Must come before the test for an inactive Captain: a broadcast needs every process of the
    // group, and the General sends it whichever Captains are active.
    ostrelBcastInt(&byCpty, G);
    *byCptyOut = byCpty;
    QovStatus st = QOV_OK;
    if (c->isActive == 0) return QOV_OK;
    s->byCounterparty = byCpty;
    auto keep = [&](uint8_t* row) {
        // The hash entry records rowCount as the row's index, so the count goes up after the row
        // is entered. A hashing failure is remembered but the row still counts, which keeps
        // indexes equal to slots in the block.
        if (hash) {
            const QovStatus in = AddCptyToHash(c, row, s->rowCount, 0, s->capacity, 1);
            if (st == QOV_OK) st = in;
        }
        ++s->rowCount;
    };
    if (byCpty != 0) {
        for (;;) {
            int32_t L = 0;
            ostrelRecvInt(&L, G);
            // A length of 0 is the General's end of rows, sent to each active Captain. Leaving the
            // loop earlier on an error would leave messages behind, so the loop runs on and drops
            // rows instead.
            if (L <= 0) break;
            uint8_t* into = slotFor(ns, s, L, &st);
            takeRow(ns, into, L, G);
            if (into != nullptr) keep(into);
        }
        return st;
    }
    /* the chain ends at the last active Captain, which keeps the rows without passing them on */
    const int32_t prev = neighbour(ns, c->activeList, ns->ownRank, -1);
    const int32_t from = prev >= 0 ? prev : G;
    const int32_t next = neighbour(ns, c->activeList, ns->ownRank, 1);
    for (int32_t k = 0;; ++k) {
        int32_t L = 0;
        ostrelRecvInt(&L, from);
        if (L < 0) L = 0;
        if (next >= 0) {
            // Before passing on another length, wait until the next Captain has taken the previous
            // row. This also holds for the closing 0, so the last row is acknowledged before the
            // chain ends.
            if (k > 0) {
                char ack = 0;
                ostrel_MPI_Recv(&ack, 1, t->typeChar, next, 0, t->commWorld, nullptr);
            }
            ostrelSendInt(L, next);
        }
        if (L == 0) break;
        uint8_t* into = slotFor(ns, s, L, &st);
        // A row that cannot be kept here must still reach the Captains after this one, so it is
        // held in a temporary block just long enough to pass it on.
        uint8_t* hold = into != nullptr ? into : static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(L)));
        if (hold == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
        ostrel_MPI_Recv(hold, L, t->typeByte, from, 0, t->commWorld, nullptr);
        if (next >= 0) ostrel_MPI_Send(hold, L, t->typeByte, next, 0, t->commWorld);
        const char ack = 1;
        // Goes back after the row has been passed on, and it is sent for dropped rows too, because
        // the sender waits for it before its next length.
        ostrel_MPI_Send(&ack, 1, t->typeChar, from, 0, t->commWorld);
        if (into == nullptr) {
            ostrelFree(ns, hold);
            continue;
        }
        keep(into);
    }
    return st;
}

/*
** The step's rows received into the node's store (hashed or not); without
** memory for the store they are received into a scratch one and dropped,
** *store null. The status of the store and then of the rows.
*/
QovStatus receiveIntoStore(CaptainNode* c, bool hash, CptyStore** store, int32_t* byCpty) {
    CptyStore* s = cptyStoreOf(c->node);
    CptyStore scratch{};
    QovStatus st = s != nullptr ? QOV_OK : QOV_S_NOMEM;
    // Runs even when the store could not be made, because the General and the neighbours in the
    // chain count on this Captain to take part.
    const QovStatus got = receiveRows(c, s != nullptr ? s : &scratch, hash, byCpty);
    if (st == QOV_OK) st = got;
    *store = s;
    return st;
}

}  // namespace

// Must agree with the General about a count of 0, where both sides return before the first
// message. With rows, each kept row is hashed as it arrives, and then the container and the thread
// iterators are built.
QovStatus ReceiveCptysOnCapt(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.cptyCount == 0) return QOV_OK;
    CptyStore* s = nullptr;
    int32_t byCpty = 0;
    QovStatus st = receiveIntoStore(c, true, &s, &byCpty);
    if (c->isActive == 0) {
        // An inactive Captain has no rows, but it still sends its journal to the General.
        journalToGeneral(c, JNL_NODE);
        return QOV_OK;
    }
    if (st == QOV_OK) st = makeContainer(ns, s);
    // Sent after the container is built, so that messages from that step go along, and sent on
    // failure as well.
    journalToGeneral(c, JNL_NODE);
    if (s != nullptr) s->status = st;
    return st;
}

// Differs from ReceiveCptysOnCapt in that the rows are not hashed as they arrive; LoadCptyHash can
// build the table from the container afterwards.
QovStatus SetupStressReceiveCptysOnCapt(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.cptyCount == 0) return QOV_OK;
    CptyStore* s = nullptr;
    int32_t byCpty = 0;
    QovStatus st = receiveIntoStore(c, false, &s, &byCpty);
    /* score files keep every Captain's scores apart when each holds every state and all the rows */
    if (byCpty == 0 && ns->allStates != 0 && c->pricer != nullptr && computeOf(c)->scoreCache != 0)
        computeOf(c)->scoreCache = 2;
    if (st == QOV_OK) st = makeContainer(ns, s);
    journalToGeneral(c, JNL_NODE);
    if (s != nullptr) s->status = st;
    return st;
}

/* ====================================================== Hash */

QovStatus AddCptyToHash(CaptainNode* c, const uint8_t* row, int32_t rowIndex, int32_t cube, int32_t expected,
                        int32_t withFileSlots) {
    // Enters one row under its id in the table of one cube. The tables are made as they are
    // needed: the array over the cubes at the first call, and a cube's buckets at its first row,
    // sized by that call's expected count.
    NodeState* ns = c->node;
    CptyStore* s = cptyStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    // Without an id variable there is no key to enter; the caller gets -1 as the status.
    if (s->idOffset < 0) return static_cast<QovStatus>(-1);
    const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    if (cube < 0 || cube >= cubes) return kBad;
    if (s->buckets == nullptr) {
        s->buckets =
            static_cast<CptyHashEntry***>(ostrelAlloc(ns, sizeof(CptyHashEntry**) * static_cast<uint64_t>(cubes)));
        s->bucketCounts = static_cast<int32_t*>(ostrelAlloc(ns, 4 * static_cast<uint64_t>(cubes)));
        if (s->buckets == nullptr || s->bucketCounts == nullptr) return QOV_S_NOMEM;
        s->cubes = cubes;
    }
    if (s->buckets[cube] == nullptr) {
        const int32_t n = qovrsk_hashsize(expected);
        s->buckets[cube] =
            static_cast<CptyHashEntry**>(ostrelAlloc(ns, sizeof(CptyHashEntry*) * static_cast<uint64_t>(n)));
        if (s->buckets[cube] == nullptr) return QOV_S_NOMEM;
        s->bucketCounts[cube] = n;
    }
    const char* key = nullptr;
    const int32_t len = keyOf(s, row, &key);
    if (CptyHashEntry* e = FindCpty(c, cube, key, len); e != nullptr) {
        // A real id that is already there keeps its first row: if rows 0 and 1 are both 'C1', the
        // entry stays at row 0 with a warning, and the call succeeds. Blank ids are not reported,
        // and the last one wins: blanks at rows 2 and 5 leave the entry at row 5.
        if (e->cube == cube && stripped(key, s->idWidth) > 0) {
            if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, kDuplicate, len, key);
            return QOV_OK;
        }
        e->cube = static_cast<int16_t>(cube);
        e->row = e->scoreIndex = rowIndex;
        return QOV_OK;
    }
    const int32_t T = ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1;
    auto* e = static_cast<CptyHashEntry*>(ostrelAlloc(ns, sizeof(CptyHashEntry)));
    if (e == nullptr) return QOV_S_NOMEM;
    e->key = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len)));
    // One slot per pricing thread. The file slots are made only when the caller asks for them:
    // receiving does, LoadCptyHash does not.
    e->scoreSlots = static_cast<void**>(ostrelAlloc(ns, sizeof(void*) * static_cast<uint64_t>(T)));
    e->fileSlots =
        withFileSlots != 0 ? static_cast<void**>(ostrelAlloc(ns, sizeof(void*) * static_cast<uint64_t>(T))) : nullptr;
    if (e->key == nullptr || e->scoreSlots == nullptr || (withFileSlots != 0 && e->fileSlots == nullptr))
        return QOV_S_NOMEM;
    // The entry owns a copy of its key, so it does not depend on the row staying where it is. The
    // copy has no terminator and goes with keyLength.
    memcpy(e->key, key, static_cast<size_t>(len));
    e->keyLength = static_cast<int16_t>(len);
    e->row = e->scoreIndex = rowIndex;
    e->cube = static_cast<int16_t>(cube);
    const uint32_t b =
        namehash(reinterpret_cast<const uint8_t*>(key), len, static_cast<uint32_t>(s->bucketCounts[cube]));
    // The entry goes to the head of its bucket. FindCpty has already shown that the key is not in
    // it, so the order within a bucket does not matter.
    e->next = s->buckets[cube][b];
    s->buckets[cube][b] = e;
    return QOV_OK;
}

// Looks in one cube's table and creates nothing: null for no store, no table, a cube out of range
// or an unknown id. Trailing blanks are stripped as when the row was entered, so 'C1' padded to 20
// characters finds the entry of length 2.
CptyHashEntry* FindCpty(CaptainNode* c, int32_t cube, const char* key, int32_t length) {
    const CptyStore* s = c->node->cpty;
    if (s == nullptr || s->buckets == nullptr || cube < 0 || cube >= s->cubes || s->buckets[cube] == nullptr)
        return nullptr;
    int32_t n = stripped(key, length);
    if (n == 0) n = 1; /* a blank key counts as one byte */
    // The bucket must be found with the same function, stripped length and bucket count as in
    // AddCptyToHash; a change to one side alone would lose entries.
    const uint32_t b = namehash(reinterpret_cast<const uint8_t*>(key), n, static_cast<uint32_t>(s->bucketCounts[cube]));
    // The bytes are compared exactly, so ids that differ in case are different counterparties.
    for (CptyHashEntry* e = s->buckets[cube][b]; e != nullptr; e = e->next)
        if (e->keyLength == n && memcmp(e->key, key, static_cast<size_t>(n)) == 0) return e;
    return nullptr;
}

// Frees the entries with their keys and slot arrays, then the buckets and the arrays over the
// cubes. The store and its rows stay. What the slots themselves point to is not freed here.
void ReleaseCptyHash(CaptainNode* c) {
    NodeState* ns = c->node;
    CptyStore* s = ns->cpty;
    if (s == nullptr || s->buckets == nullptr) return;
    for (int32_t k = 0; k < s->cubes; ++k) {
        // A cube that got no row has no bucket array, hence the test in the loop condition.
        for (int32_t b = 0; s->buckets[k] != nullptr && b < s->bucketCounts[k]; ++b) {
            for (CptyHashEntry* e = s->buckets[k][b]; e != nullptr;) {
                // The link is read before the entry that holds it is freed.
                CptyHashEntry* next = e->next;
                ostrelFree(ns, e->key);
                ostrelFree(ns, e->scoreSlots);
                ostrelFree(ns, e->fileSlots);
                ostrelFree(ns, e);
                e = next;
            }
        }
        ostrelFree(ns, s->buckets[k]);
    }
    ostrelFree(ns, s->buckets);
    ostrelFree(ns, s->bucketCounts);
    // With the pointer null FindCpty reports nothing found, and AddCptyToHash makes new tables at
    // its next call.
    s->buckets = nullptr;
    s->bucketCounts = nullptr;
    s->cubes = 0;
}

// Builds the tables anew from the rows containers, one table for each cube that has rows. The old
// ones are released first; otherwise the same ids would be found again and reported as duplicates.
QovStatus LoadCptyHash(CaptainNode* c) {
    NodeState* ns = c->node;
    ReleaseCptyHash(c);
    CptyStore* s = cptyStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    for (int32_t i = 0; i < cubes; ++i) {
        RowsContainer* rc = s->cubeRows != nullptr && i < s->cubeRowsCount ? s->cubeRows[i] : nullptr;
        // Rows that came from the client belong to cube 0, and they are used there only when no
        // rows of a loaded cube file take their place.
        if (rc == nullptr && i == 0) rc = s->container;
        if (rc == nullptr) continue;
        const int32_t n = qovrrcGetNumRows(rc);
        if (n <= 0) continue;
        RowIter* it = nullptr;
        int32_t end = 0;
        QovStatus st = qovrrcInitRowIter(rc, ns->base.pool, -2, &end, &it);
        for (int32_t j = 0; st == QOV_OK && end == 0 && j < n; ++j) {
            const auto* row = static_cast<const uint8_t*>(qovrriGetData(it));
            if (row == nullptr) break;
            // j is the row's position in its container and becomes the entry's row index, so the
            // walk must start at the first row and skip none.
            st = AddCptyToHash(c, row, j, i, n, 0);
            if (st == QOV_OK) st = qovrriIncrementRowIter(it, &end);
        }
        // The iterator is released before the status is looked at, so a failed row does not leave
        // it open.
        qovrrcReleaseRowIter(&it);
        if (st != QOV_OK) return st;
    }
    return CptyPrepareScoring(ns);
}

// Gives the program three vectors: the row itself for numbers, descriptors for the character
// variables, and the score record. The offsets must follow the layout of CalculateCptyBuffSizes,
// which is therefore called first.
QovStatus GenerateCptyVarsAndUPDV(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    CptyStore* s = cptyStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    if (const QovStatus st = CalculateCptyBuffSizes(ns); st != QOV_OK) return st;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    // These are references, so the assignments below go straight into the program's own table of
    // vectors.
    DvxPdv*& data = p->pdv[PDVS_CPTY_FIRST];
    DvxPdv*& strings = p->pdv[PDVS_CPTY_FIRST + 1];
    DvxPdv*& scores = p->pdv[PDVS_CPTY_FIRST + 2];
    const int32_t chars = s->charCount > 0 ? s->charCount : 0;
    // With no counterparty variables the two input vectors are still defined, with one dummy entry
    // each, so the program has them in either case.
    if (s->varCount == 0) {
        data = api->definePdv(cc, 8, 1, "CounterpartyData");
        strings = api->definePdv(cc, 56, 1, "CounterpartyDataStrings");
    } else {
        data = api->definePdv(cc, s->rowSize, s->varCount - chars, "CounterpartyData");
        strings = api->definePdv(cc, 56 * static_cast<int64_t>(chars), chars, "CounterpartyDataStrings");
    }
    if (data == nullptr || strings == nullptr) return QOV_S_NOMEM;
    // u runs through the row and slot through the descriptors. Characters of 20 followed by a
    // number bind the characters to slot 0 and the number to offset 24; the next character
    // variable gets slot 56.
    int64_t u = 0, slot = 0;
    for (int32_t i = 0; i < s->varCount; ++i) {
        const NameInfo& v = s->vars[i];
        const int32_t len = stripped(v.name, 32);
        if (v.kind != 0) {
            api->bindNumeric(data, v.name, len, u);
            u += 8;
            continue;
        }
        const int32_t w = v.attr[0] > 0 ? v.attr[0] : 0;
        if (named(v, "COUNTERPARTYID") || named(v, "CPTYID")) {
            api->bindCharacter(strings, "_CPTYID_CPTY_", 13, w, slot);
            /* CptyId and CounterpartyId hold the longer of the position's and the counterparty's id */
            int32_t n = w > s->idWidth ? w : s->idWidth;
            if (p->cptyIdLengthN > n) n = p->cptyIdLengthN;
            p->cptyIdLengthN = n;
            for (const char* name : {"CptyId", "CounterpartyId"}) {
                DvxSymbol* sym = api->declareSymbol(cc, name, static_cast<int64_t>(strlen(name)), 'c', 'v');
                if (sym != nullptr) api->setCharLength(sym, n);
            }
        } else {
            api->bindCharacter(strings, v.name, len, w, slot);
        }
        u = (u + w + 7) / 8 * 8;
        slot += 56;
    }
    // Unlike the input offsets, the score offsets are not worked out here. They come from the list
    // itself, and SetCptyScoreVars has checked that each variable lies inside the record.
    scores = api->definePdv(cc, s->scoreWidth, s->scoreCount, "CptyOutVars");
    if (scores == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; k < s->scoreCount; ++k) {
        const NameInfo& v = s->scoreVars[k];
        const int32_t len = stripped(v.name, 32);
        if (v.attr[0] <= 8) api->bindNumeric(scores, v.name, len, v.attr[1]);
        else api->bindCharacter(scores, v.name, len, v.attr[0], v.attr[1]);
    }
    return QOV_OK;
}

// Replaces the list of score variables. The old list is freed before the new one is checked, so
// after a refusal the store has none, and the caller must not pass the store's own list.
QovStatus SetCptyScoreVars(NodeState* ns, const NameInfo* vars, int32_t count) {
    CptyStore* s = cptyStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    ostrelFree(ns, s->scoreVars);
    s->scoreVars = nullptr;
    s->scoreCount = s->scoreWidth = 0;
    if (count <= 0) return QOV_OK;
    /* the record is as wide as its variables together; each must lie inside it */
    int64_t w = 0;
    for (int32_t k = 0; k < count; ++k) w += vars[k].attr[0] > 0 ? vars[k].attr[0] : 0;
    // Widths of 8 and 12 make a record of 20 bytes. The second variable fits at offset 8, since 8
    // + 12 = 20, and is refused at offset 12, which would end at 24. The sum is taken in 64 bits
    // so that a huge offset cannot wrap round.
    for (int32_t k = 0; k < count; ++k)
        if (vars[k].attr[0] <= 0 || vars[k].attr[1] < 0 ||
            static_cast<int64_t>(vars[k].attr[1]) + vars[k].attr[0] > w) {
            nodeError(ns, L"Score variable %d has width %d at offset %d in a record of %lld bytes.", k + 1,
                      vars[k].attr[0], vars[k].attr[1], static_cast<long long>(w));
            return kBad;
        }
    if (w > INT32_MAX / 2) return kBad;
    s->scoreVars = static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * static_cast<uint64_t>(count)));
    if (s->scoreVars == nullptr) return QOV_S_NOMEM;
    memcpy(s->scoreVars, vars, sizeof(NameInfo) * static_cast<size_t>(count));
    s->scoreCount = count;
    s->scoreWidth = static_cast<int32_t>(w);
    return QOV_OK;
}

/* ====================================================== Counterparty input methods */

DvxText* setupCptyXStrings(ThreadCtx* t) {
    // One descriptor per character variable, from the thread's own pool, for
    // SetCptyPDVAddrsForInput to fill. Null means that there are no character variables or no
    // memory.
    const CptyStore* s = t->owner->node != nullptr ? t->owner->node->cpty : nullptr;
    const int32_t n = s != nullptr && s->charCount > 0 ? s->charCount : 0;
    if (n == 0) return nullptr;
    return static_cast<DvxText*>(t->pool->alloc(t->pool, sizeof(DvxText) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
}

// Makes row the thread's current counterparty. The descriptors hold addresses inside the row, so
// this must be called again for each new row, and the row must outlive the method's run. strings
// must be the array from setupCptyXStrings, or null when there is none.
void SetCptyPDVAddrsForInput(ThreadCtx* t, DvxText* strings, uint8_t* row) {
    const CptyStore* s = t->owner->node != nullptr ? t->owner->node->cpty : nullptr;
    const int32_t n = s != nullptr && s->charCount > 0 && strings != nullptr ? s->charCount : 0;
    for (int32_t k = 0; k < n; ++k) pointAt(s, row, k, &strings[k]);
    // Both words are set even without character variables, so that no address of an earlier row
    // stays behind.
    t->vectors.words[PDVW_CPTY] = row;
    t->vectors.words[PDVW_CPTY_STRINGS] = strings;
}

/* ====================================================== Rows of loaded cubes */

QovStatus LoadCubeCptyRows(CaptainNode* c, int32_t cube, int32_t* rows) {
    // Loads one cube's counterparty rows from its cube file into a container of their own, with
    // one iterator per pricing thread. LoadCptyHash prefers these rows to those from the client.
    NodeState* ns = c->node;
    *rows = 0;
    CptyStore* s = cptyStoreOf(ns);
    QovrskPrivate* q = c->pricer != nullptr ? computeOf(c) : nullptr;
    if (s == nullptr) return QOV_S_NOMEM;
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount) return kBad;
    const int32_t cubes = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    const int32_t T = ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1;
    // The arrays cover all cubes and are made at the first call, whichever cube that is for.
    if (s->cubeRows == nullptr) {
        s->cubeRows =
            static_cast<RowsContainer**>(ostrelAlloc(ns, sizeof(RowsContainer*) * static_cast<uint64_t>(cubes)));
        s->cubeIterators = static_cast<RowIter***>(ostrelAlloc(ns, sizeof(RowIter**) * static_cast<uint64_t>(cubes)));
        if (s->cubeRows == nullptr || s->cubeIterators == nullptr) return QOV_S_NOMEM;
        s->cubeRowsCount = cubes;
    }
    CubeFileContext* f = q->cubes[cube].cubeFile;
    // A cube that is not backed by a file is no error: the caller gets success and 0 rows.
    if (f == nullptr || cube >= s->cubeRowsCount) return QOV_OK;
    // The rows are loaded once; a repeated call just reports their number again.
    if (s->cubeRows[cube] != nullptr) {
        *rows = qovrrcGetNumRows(s->cubeRows[cube]);
        return QOV_OK;
    }
    QovStatus st = LoadCounterpartiesDBlk(q, cube);
    const CbfCptysRec* x = st == QOV_OK ? qovrcbfGetCounterparties(f, 0, &st) : nullptr;
    if (st == QOV_OK && x == nullptr) st = kBad;
    /* every cube's rows have the layout of the descriptions */
    if (st == QOV_OK && x->J > 0 && s->rowLength != 0 && x->Z != s->rowLength) {
        nodeError(ns, L"The counterparty rows of cube %d have %d bytes, the descriptions %d.", cube + 1, x->Z,
                  s->rowLength);
        st = kBad;
    }
    // If no row length is known yet, the first cube with rows sets it, and the cubes after it are
    // checked against that. A cube without rows neither sets it nor is checked.
    if (st == QOV_OK && x->J > 0) s->rowLength = x->Z;
    if (st == QOV_OK) st = qovrrcInitRowsContainer(Exported_QOVHandle, ns->taskJnl, 2, T, 0, &s->cubeRows[cube]);
    if (st == QOV_OK) st = qovrrcLoadFromCubeFile(s->cubeRows[cube], f);
    if (st == QOV_OK) {
        s->cubeIterators[cube] = static_cast<RowIter**>(ostrelAlloc(ns, sizeof(RowIter*) * static_cast<uint64_t>(T)));
        if (s->cubeIterators[cube] == nullptr) st = QOV_S_NOMEM;
    }
    for (int32_t k = 0; st == QOV_OK && k < T; ++k) {
        int32_t end = 0;
        st = qovrrcInitRowIter(s->cubeRows[cube], ns->base.pool, k, &end, &s->cubeIterators[cube][k]);
    }
    // Reported only when every step has succeeded; on a failure the caller keeps the 0 set at the
    // start.
    if (st == QOV_OK) *rows = x->J;
    return st;
}
