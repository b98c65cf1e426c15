/*
** Counterparty distribution: the General deals the client's counterparty
** rows at step 12, before the positions; each Captain keeps its rows, a
** rows container over them and a hash from counterparty id to row. Called
** by the step dispatchers, the pricing set-up and the scoring.
*/
#include "grid/distribution/qovrcpty.h"

#include <cctype>
#include <cstring>

#include "grid/distribution/qovrpos.h"
#include "grid/pricing-setup/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"
#include "skmem.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;
constexpr QovStatus kDuplicate = ostrelMsg(10);   /* "A duplicate COUNTERPARTYID '%.*hs' was found. ..." */
constexpr int32_t kMapMax = 1 << 14;              /* entries of a row's type map */

/* The blank-stripped length of a name of at most 32 bytes. */
int32_t stripped(const char* s, int32_t n) {
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == 0)) --n;
    return n;
}

bool named(const NameInfo& v, const char* what) {
    const int32_t n = stripped(v.name, 32);
    if (n != static_cast<int32_t>(strlen(what))) return false;
    for (int32_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(v.name[i])) != what[i]) return false;
    return true;
}

/* Bytes a row of the type map takes: 0x05000000 a double, 0x03000000 an int32, 0x06000000 + w w characters. */
int64_t mapBytes(const uint32_t* map, int32_t entries) {
    int64_t n = 0;
    for (int32_t i = 0; i < entries; ++i) {
        const uint32_t kind = map[i] & 0xFF000000u, count = map[i] & 0x00FFFFFFu;
        n += kind == 0x05000000u ? 8 * (count > 0 ? count : 1)
             : kind == 0x03000000u ? 4 * (count > 0 ? count : 1)
                                   : count;
    }
    return n;
}

/* The active Captain after (or before) rank in the active list; -1 at the end. */
int32_t neighbour(const NodeState* ns, const int32_t* list, int32_t rank, int32_t step) {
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
    const int32_t n = stripped(*key, s->idWidth);
    return n > 0 ? n : 1;
}

/* Make room for the rows at the first one: Q rows of L bytes. */
QovStatus roomFor(NodeState* ns, CptyStore* s, int32_t L) {
    if (s->rows != nullptr) return QOV_OK;
    s->capacity = ns->options.cptyCount;
    s->rowLength = L;
    s->rows = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(s->capacity) * static_cast<uint64_t>(L)));
    return s->rows != nullptr ? QOV_OK : QOV_S_NOMEM;
}

/* Where row L bytes long goes, or null when it cannot be kept (the status says why). */
uint8_t* slotFor(NodeState* ns, CptyStore* s, int32_t L, QovStatus* st) {
    if (L <= 0) return nullptr;
    if (s->rows == nullptr && *st == QOV_OK) *st = roomFor(ns, s, L);
    if (s->rows == nullptr) return nullptr;
    if (L != s->rowLength || s->rowCount >= s->capacity) {
        if (*st == QOV_OK) {
            nodeError(ns, L"Counterparty row %d of %d bytes does not fit the %d rows of %d bytes announced.", s->rowCount + 1,
                      L, s->capacity, s->rowLength);
            *st = kBad;
        }
        return nullptr;
    }
    return s->rows + static_cast<int64_t>(s->rowCount) * s->rowLength;
}

/* Receive L bytes from source into into, or into a scratch block when into is null. */
void takeRow(NodeState* ns, uint8_t* into, int32_t L, int32_t source) {
    GridFunctionSlots* t = ostrelTable();
    uint8_t* scratch = into == nullptr ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(L))) : nullptr;
    if (into == nullptr && scratch == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
    ostrel_MPI_Recv(into != nullptr ? into : scratch, L, t->typeByte, source, 0, t->commWorld, nullptr);
    ostrelFree(ns, scratch);
}

}  // namespace

CptyStore* cptyStoreOf(NodeState* ns) {
    if (ns->cpty == nullptr) {
        auto* s = static_cast<CptyStore*>(ostrelAlloc(ns, sizeof(CptyStore)));
        if (s == nullptr) return nullptr;
        s->idOffset = s->typeOffset = -1;
        ns->cpty = s;
    }
    return ns->cpty;
}

QovStatus ProcessCptyVars(NodeState* ns, const NameInfo* vars, int32_t count) {
    CptyStore* s = cptyStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    int64_t z = 0;
    for (int32_t i = 0; i < count; ++i) {
        const NameInfo& v = vars[i];
        if (s->idOffset < 0 && (named(v, "COUNTERPARTYID") || named(v, "CPTYID"))) {
            s->idOffset = v.attr[1];
            s->idWidth = v.attr[0];
        }
        if (s->typeOffset < 0 && (named(v, "COUNTERPARTYTYPE") || named(v, "CPTYTYPE"))) {
            s->typeOffset = v.attr[1];
            s->typeWidth = v.attr[0];
        }
        z += v.attr[0] > 0 ? v.attr[0] : 0;
        if (v.kind == 0) z = (z + 7) / 8 * 8;
    }
    if (z > INT32_MAX) return kBad;
    s->rowSize = static_cast<int32_t>(z);
    if (ns->isGeneral != 0 || z == 0) return QOV_OK;
    s->currentRow = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(z)));
    s->missingRow = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(z)));
    if (s->currentRow == nullptr || s->missingRow == nullptr) return QOV_S_NOMEM;
    memset(s->missingRow, ' ', static_cast<size_t>(z));
    const double missing = skMissVal('.');
    int64_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t w = vars[i].attr[0] > 0 ? vars[i].attr[0] : 0;
        if (vars[i].kind != 0 && w >= 8 && at + 8 <= z) memcpy(s->missingRow + at, &missing, 8);
        at += w;
        if (vars[i].kind == 0) at = (at + 7) / 8 * 8;
    }
    return QOV_OK;
}

/* ====================================================== General */

QovStatus GeneralSendReceiveCptys(GeneralNode* g) {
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
    uint32_t* map = rd == QOV_OK ? static_cast<uint32_t*>(ostrelAlloc(ns, 4 * (static_cast<uint64_t>(E) + 1))) : nullptr;
    if (rd == QOV_OK) {
        if (map == nullptr) st = QOV_S_NOMEM;
        const QovStatus m = QOVReadFromClient(ns->client, map, 4 * (static_cast<int64_t>(E) + 1), map != nullptr ? g->intMap : nullptr);
        if (m != QOV_OK && m != OSTREL_S_NULLBUF) rd = m;
    }
    int32_t byCpty = s != nullptr ? s->byCounterparty : 0;
    ostrelBcastInt(&byCpty, t->generalRank);
    const int64_t mapped = map != nullptr ? mapBytes(map, E) : -1;
    const int32_t first = ns->activeCount > 0 ? g->activeList[0] : 0;
    uint8_t* row = nullptr;
    int32_t length = 0, rows = 0;
    bool forwarding = rd == QOV_OK;
    bool ended = false;   /* the chain's terminator has gone */
    /* the chain's terminator, after the acknowledgement of the last row sent */
    auto endChain = [&]() {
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
        if (L > 0 && !fits && st == QOV_OK) {
            nodeError(ns, L"Counterparty row %d of %d bytes does not fit the %d rows of its %lld-byte type map.", k + 1, L,
                      o.cptyCount, static_cast<long long>(mapped));
            st = kBad;
        }
        if (fits && row == nullptr) {
            length = L;
            row = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(L)));
            if (row == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        }
        fits = fits && row != nullptr;
        /* after a refusal the rows are read and dropped, and the Captains' rows end */
        if (!fits && forwarding) {
            forwarding = false;
            if (byCpty == 0) endChain();
        }
        if (L == 0) break;
        const QovStatus got = QOVReadFromClient(ns->client, fits && forwarding ? row : nullptr, L, fits && forwarding ? map : nullptr);
        if (got != QOV_OK && got != OSTREL_S_NULLBUF) {
            rd = got;
            break;
        }
        if (!forwarding) continue;
        if (byCpty != 0) {
            int32_t dest = s->idOffset >= 0 && s->idOffset + s->idWidth <= L
                               ? GenGetGroupbyNode(g, row, s->idOffset, s->idWidth, &counters, nullptr)
                               : -1;
            if (dest < 0) dest = first;
            ostrelSendInt(L, dest);
            ostrel_MPI_Send(row, L, t->typeByte, dest, 0, t->commWorld);
        } else {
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
        for (int32_t a = 0; a < ns->activeCount; ++a) ostrelSendInt(0, g->activeList[a]);
    } else {
        endChain();
    }
    journalsToClient(g, 0);
    ostrelFree(ns, map);
    ostrelFree(ns, row);
    if (st == QOV_OK) st = rd;
    if (s != nullptr) s->status = st;
    return st;
}

/* ====================================================== Captain */

QovStatus ReceiveCptysOnCapt(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    if (ns->options.cptyCount == 0) return QOV_OK;
    CptyStore* s = cptyStoreOf(ns);
    int32_t byCpty = 0;
    ostrelBcastInt(&byCpty, G);
    QovStatus st = s != nullptr ? QOV_OK : QOV_S_NOMEM;
    if (c->isActive == 0) {
        journalToGeneral(c, JNL_NODE);
        return QOV_OK;
    }
    CptyStore scratch{};
    if (s == nullptr) s = &scratch;
    s->byCounterparty = byCpty;
    if (byCpty != 0) {
        for (;;) {
            int32_t L = 0;
            ostrelRecvInt(&L, G);
            if (L <= 0) break;
            uint8_t* into = slotFor(ns, s, L, &st);
            takeRow(ns, into, L, G);
            if (into == nullptr) continue;
            const QovStatus in = AddCptyToHash(c, into, s->rowCount, 0, s->capacity, 0);
            if (st == QOV_OK) st = in;
            ++s->rowCount;
        }
    } else {
        /* the chain ends at the last active Captain, which keeps the rows without passing them on */
        const int32_t prev = neighbour(ns, c->activeList, ns->ownRank, -1);
        const int32_t from = prev >= 0 ? prev : G;
        const int32_t next = neighbour(ns, c->activeList, ns->ownRank, 1);
        for (int32_t k = 0;; ++k) {
            int32_t L = 0;
            ostrelRecvInt(&L, from);
            if (L < 0) L = 0;
            if (next >= 0) {
                if (k > 0) {
                    char ack = 0;
                    ostrel_MPI_Recv(&ack, 1, t->typeChar, next, 0, t->commWorld, nullptr);
                }
                ostrelSendInt(L, next);
            }
            if (L == 0) break;
            uint8_t* into = slotFor(ns, s, L, &st);
            uint8_t* hold = into != nullptr ? into : static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(L)));
            if (hold == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
            ostrel_MPI_Recv(hold, L, t->typeByte, from, 0, t->commWorld, nullptr);
            if (next >= 0) ostrel_MPI_Send(hold, L, t->typeByte, next, 0, t->commWorld);
            const char ack = 1;
            ostrel_MPI_Send(&ack, 1, t->typeChar, from, 0, t->commWorld);
            if (into == nullptr) {
                ostrelFree(ns, hold);
                continue;
            }
            const QovStatus in = AddCptyToHash(c, into, s->rowCount, 0, s->capacity, 0);
            if (st == QOV_OK) st = in;
            ++s->rowCount;
        }
    }
    if (st == QOV_OK && s != &scratch) {
        const int32_t T = ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1;
        QOVHandle* h = Exported_QOVHandle;
        st = qovrrcInitRowsContainer(h, ns->taskJnl, 2, T, 0, &s->container);
        if (st == QOV_OK)
            st = qovrrcLoadFromCptys(s->container, s->rowCount, static_cast<uint64_t>(s->rowLength), s->rows, nullptr, 0,
                                     nullptr, nullptr, nullptr);
        if (st == QOV_OK) {
            s->iterators = static_cast<RowIter**>(ostrelAlloc(ns, sizeof(RowIter*) * static_cast<uint64_t>(T)));
            if (s->iterators == nullptr) st = QOV_S_NOMEM;
            for (int32_t k = 0; st == QOV_OK && k < T; ++k) {
                int32_t end = 0;
                st = qovrrcInitRowIter(s->container, ns->base.pool, k, &end, &s->iterators[k]);
            }
        }
    }
    journalToGeneral(c, JNL_NODE);
    if (s != &scratch) s->status = st;
    return st;
}

/* ====================================================== Hash */

QovStatus AddCptyToHash(CaptainNode* c, const uint8_t* row, int32_t rowIndex, int32_t cube, int32_t expected,
                        int32_t withFileSlots) {
    NodeState* ns = c->node;
    CptyStore* s = cptyStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    if (s->idOffset < 0) return static_cast<QovStatus>(-1);
    const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    if (cube < 0 || cube >= cubes) return kBad;
    if (s->buckets == nullptr) {
        s->buckets = static_cast<CptyHashEntry***>(ostrelAlloc(ns, sizeof(CptyHashEntry**) * static_cast<uint64_t>(cubes)));
        s->bucketCounts = static_cast<int32_t*>(ostrelAlloc(ns, 4 * static_cast<uint64_t>(cubes)));
        if (s->buckets == nullptr || s->bucketCounts == nullptr) return QOV_S_NOMEM;
        s->cubes = cubes;
    }
    if (s->buckets[cube] == nullptr) {
        const int32_t n = qovrsk_hashsize(expected);
        s->buckets[cube] = static_cast<CptyHashEntry**>(ostrelAlloc(ns, sizeof(CptyHashEntry*) * static_cast<uint64_t>(n)));
        if (s->buckets[cube] == nullptr) return QOV_S_NOMEM;
        s->bucketCounts[cube] = n;
    }
    const char* key = nullptr;
    const int32_t len = keyOf(s, row, &key);
    if (CptyHashEntry* e = FindCpty(c, cube, key, len); e != nullptr) {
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
    e->scoreSlots = static_cast<void**>(ostrelAlloc(ns, sizeof(void*) * static_cast<uint64_t>(T)));
    e->fileSlots = withFileSlots != 0 ? static_cast<void**>(ostrelAlloc(ns, sizeof(void*) * static_cast<uint64_t>(T))) : nullptr;
    if (e->key == nullptr || e->scoreSlots == nullptr || (withFileSlots != 0 && e->fileSlots == nullptr)) return QOV_S_NOMEM;
    memcpy(e->key, key, static_cast<size_t>(len));
    e->keyLength = static_cast<int16_t>(len);
    e->row = e->scoreIndex = rowIndex;
    e->cube = static_cast<int16_t>(cube);
    const uint32_t b = namehash(reinterpret_cast<const uint8_t*>(key), len, static_cast<uint32_t>(s->bucketCounts[cube]));
    e->next = s->buckets[cube][b];
    s->buckets[cube][b] = e;
    return QOV_OK;
}

CptyHashEntry* FindCpty(CaptainNode* c, int32_t cube, const char* key, int32_t length) {
    const CptyStore* s = c->node->cpty;
    if (s == nullptr || s->buckets == nullptr || cube < 0 || cube >= s->cubes || s->buckets[cube] == nullptr) return nullptr;
    int32_t n = stripped(key, length);
    if (n == 0) n = 1;   /* a blank key counts as one byte */
    const uint32_t b = namehash(reinterpret_cast<const uint8_t*>(key), n, static_cast<uint32_t>(s->bucketCounts[cube]));
    for (CptyHashEntry* e = s->buckets[cube][b]; e != nullptr; e = e->next)
        if (e->keyLength == n && memcmp(e->key, key, static_cast<size_t>(n)) == 0) return e;
    return nullptr;
}

void ReleaseCptyHash(CaptainNode* c) {
    NodeState* ns = c->node;
    CptyStore* s = ns->cpty;
    if (s == nullptr || s->buckets == nullptr) return;
    for (int32_t k = 0; k < s->cubes; ++k) {
        for (int32_t b = 0; s->buckets[k] != nullptr && b < s->bucketCounts[k]; ++b) {
            for (CptyHashEntry* e = s->buckets[k][b]; e != nullptr;) {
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
    s->buckets = nullptr;
    s->bucketCounts = nullptr;
    s->cubes = 0;
}
