/*
** The LOAD_VALUES part of the Captain's pricing pass: the value rows
** received down the chain and loaded into the threads' price rows, the
** mitigation rows that change them, and the table of the position ids the
** value rows find their positions by. PricePositions (qovrpos_pass.cpp)
** calls these.
*/
#include "grid/distribution/qovrpos.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrmit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/query/qovrexchange.h"
#include "grid/query/qovrskccvars.h"
#include "methods/qovrskutil.h"
#include "grid/distribution/qovrscencf.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "support/qovrskhash.h"
#include "grid/distribution/qovrpos_internal.h"

using namespace qovrpos_internal;

namespace {

/*
** Loaded row i holds received position `position`: the first such row is
** the one its mitigation rows change. False without memory.
*/
bool noteValueRowOf(CaptainNode* c, int32_t position, int32_t i) {
    CaptainCompute* p = c->pricer;
    if (position < 0) return true;
    if (position >= p->valueRowOfCount) {
        const int64_t want =
            std::max<int64_t>({64, 2 * static_cast<int64_t>(p->valueRowOfCount), static_cast<int64_t>(position) + 1});
        const int32_t cap = static_cast<int32_t>(std::min<int64_t>(want, INT32_MAX / 4));
        if (position >= cap || growInts(c->node->base.pool, &p->valueRowOf, cap) != QOV_OK) return false;
        p->valueRowOfCount = cap;
    }
    if (p->valueRowOf[position] == 0) p->valueRowOf[position] = i + 1;
    return true;
}

/* The loaded row of received position `position`, -1 when it has none. */
int32_t valueRowOf(const CaptainCompute* p, int32_t position) {
    if (p == nullptr || p->valueRowOf == nullptr || position < 0 || position >= p->valueRowOfCount) return -1;
    return p->valueRowOf[position] - 1;
}

}  // namespace

/*
** The value rows of a LOAD_VALUES run on a Captain (after the receive of
** the pass): B and K from the General's broadcast, the buffer agreed by
** every node, then each row received (by state down the chain, passed on
** and acknowledged as position rows are), its level key recorded and its
** values put into the threads' price rows by a kind-19 task. A failure of
** a row stops the work but not the receiving: the status reaches the
** step's next sync. *count gets the rows loaded; TWVS1_CONTROLLED_STOP when the
** nodes left at the buffer's sync.
*/
QovStatus captainValueRows(CaptainNode* c, int32_t* count) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    CaptainCompute* p = c->pricer;
    *count = 0;
    int32_t B = 0, K = 0;
    ostrelBcastInt(&B, t->generalRank);
    ostrelBcastInt(&K, t->generalRank);
    const bool active = c->isActive != 0 && p != nullptr;
    uint8_t* row = active && B > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(B))) : nullptr;
    if (ostrelCapAndGenSync(ns->ownRank, active && row == nullptr ? 1 : 0) != 0) {
        if (active) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, TWVS1_CONTROLLED_STOP);
        if (row != nullptr) ostrelFree(ns, row);
        return TWVS1_CONTROLLED_STOP;
    }
    if (!active) return QOV_OK;
    QovrskPrivate* q = &p->compute;
    const PricingProgram* program = pricingProgramOf(ns);
    QovStatus st = QOV_OK;
    if (program == nullptr || program->valueMap == nullptr || program->valueWidth < 1) {
        nodeError(ns, L"The value rows have no value columns to load.");
        st = 0x803FC009u;
    } else if (p->positionIds == nullptr && program->rowLength > K) {
        /* the program reads its position variables in the rows' leading bytes */
        nodeError(ns, L"The value rows' %d leading bytes do not hold the %d bytes of their position variables.", K,
                  program->rowLength);
        st = QOV_S_BADARG;
    } else {
        q->valueOffset = K;
        q->storedValues = program->valueWidth;
    }
    const bool byPosition = ns->allStates != 0;
    /* with kept positions the General sends each row's owner when a group-by field or mitigation places it */
    const bool ownerFollows =
        (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 && (ns->groupOffset >= 0 || ns->options.mitCount != 0);
    int32_t source = 0, next = 0;
    streamPeers(c, byPosition, &source, &next);
    const bool forward = next < ns->captains;
    LevKey keys{}, rowKeys{};
    LevKeyIterInit(&keys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 0);
    if (p->positionIds != nullptr) LevKeyIterInit(&rowKeys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 1);
    /* with kept positions, one position record rebuilt for each row */
    uint8_t* full = nullptr;
    int32_t* levels = nullptr;
    const int32_t fullLength = program != nullptr && program->init.buffer != nullptr ? program->init.length : 0;
    if (st == QOV_OK && p->positionIds != nullptr && fullLength > 0) {
        /* room for every class value, wherever its variable lies */
        int64_t room = fullLength;
        for (int32_t k = 0; k < program->classCount && program->classVars != nullptr; ++k) {
            const NameInfo& v = program->classVars[k];
            room =
                std::max<int64_t>(room, static_cast<int64_t>(v.attr[1]) + (v.kind != 0 ? 8 : (v.attr[0] + 7) / 8 * 8));
        }
        full = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(room)));
        levels = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->classVars) * 4 + 4));
        if (full == nullptr || levels == nullptr) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
        }
    }
    int32_t handled = 0, i = 0;
    for (;;) {
        int32_t n = -2;
        ostrelRecvInt(&n, source);
        if (forward) passDown(n, next, handled > 0);
        if (n == 0) break;
        if (n < 0) {
            if (st == QOV_OK) st = QOV_S_BADARG;
            break;
        }
        ++handled;
        const bool fits = n <= B;
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(fits ? row : nullptr, n, t->typeChar, source, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        int32_t thread = -1, owner = -1;
        if (ownerFollows) ostrelRecvInt(&owner, source);
        if (ns->groupByThread != 0) ostrelRecvInt(&thread, source);
        if (forward) {
            QovStatus fwd = QOV_OK;
            qovrSendRecvBcast(fits ? row : nullptr, n, t->typeChar, ns->ownRank, next, t->commWorld, ns->ownRank, &fwd);
            if (ownerFollows) ostrelSendInt(owner, next);
            if (ns->groupByThread != 0) ostrelSendInt(thread, next);
        }
        if (!byPosition) {
            const char ack = 1;
            ostrel_MPI_Send(&ack, 1, t->typeChar, source, 0, t->commWorld);
        }
        if (st != QOV_OK) continue;
        if (!fits || moved != QOV_OK) {
            nodeError(ns, L"The value row of %d bytes does not fit the buffer of %d bytes.", n, B);
            st = QOV_S_BADARG;
            continue;
        }
        if (i >= p->keyCapacity && growKeys(c, &keys, i) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, QOV_S_NOMEM);
            st = QOV_S_NOMEM;
            continue;
        }
        /* with kept positions the row takes its position's key; a row of no kept position is dropped */
        int32_t number = 0, position = -1;
        if (p->positionIds != nullptr) {
            const PosIdEntryLV* e = findPosEntryLV(c, p->positionIds, p->positionIdBuckets, row, n);
            if (e == nullptr) {
                const PricingProgram* v = program;
                const bool named =
                    v != nullptr && v->valueInstIdOffset >= 0 && v->valueInstIdOffset + v->valueInstIdLength <= n;
                qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(618), named ? v->valueInstIdLength : 0,
                                named ? reinterpret_cast<const char*>(row) + v->valueInstIdOffset : "");
                continue;
            }
            if (LevKeyIterIsTemp(&keys) == 0 && LevKeyIterIsTemp(&rowKeys) == 0)
                LevKeyIterCopyFrom(&keys, &rowKeys, e->ordinal, 1);
            number = e->number;
            position = e->ordinal;
            /* the position's data for the task: its class values from its key over the initial row */
            if (full != nullptr) {
                memcpy(full, program->init.buffer, static_cast<size_t>(fullLength));
                LevKeyIterCopy(&keys, levels);
                SetCCValuesPVL(q, levels, nullptr, full, 1);
            }
        } else if (q->ccvars != nullptr) {
            /* a class variable past the row is a damaged cube, journalled by the levels; else memory failed */
            if (const QovStatus got = qovrskccLevelPrice(q->ccvars, row, n, &keys); got != QOV_OK) {
                if (got != QOV_S_BADARG) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
                st = got == QOV_S_BADARG ? got : QOV_S_NOMEM;
                continue;
            }
        }
        LevKeyIterNext(&keys);
        ThreadTask task{};
        task.number = number;
        if (p->positionIds != nullptr && full != nullptr) {
            task.extra = full;
            task.extraLength = fullLength;
        }
        task.kind = TASK_PRICE_LINES;
        task.data = row;
        task.length = n;
        task.index = i;
        task.columnMap = program->valueMap;
        /* a project with position-level methods runs its row's over the loaded values */
        task.positionLevel = (ns->options.modeFlags & 0x100u) != 0 ? 1 : 0;
        task.executor = q->executor;
        if (PerformTask(c, &task) != QOV_OK) {
            qovlMessageToJnl(passJnl(ns), QOV_LVL_ERROR, L"Value loading failed.", 0);
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, 0x803FC009u);
            st = 0x803FC009u;
            continue;
        }
        /* the mitigation rows name received positions: the loaded row of each is noted for them */
        if (position >= 0 && ns->options.mitCount != 0 && !noteValueRowOf(c, position, i)) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
            continue;
        }
        ++i;
    }
    ostrelFree(ns, row);
    ostrelFree(ns, full);
    ostrelFree(ns, levels);
    p->keys.filled = i;
    *count = i;
    return st;
}

namespace {

typedef int32_t (*MitigantMethodFn)(void**, void*, void*, const char*, int32_t, char*);
typedef int32_t (*MitMethodFn)(void**, const char*, MethodSpec**);

/*
** The mitigation method of a row's mitigant type ("MITIGATIONTYPE"), null
** when the row names none or the method store has no such method.
*/
MethodSpec* mitigationMethodOf(const NodeState* ns, const MitStore* s, const uint8_t* row) {
    void** inst = ns->methodInstance;
    if (inst == nullptr || s->typeOffset < 0 || s->typeLength < 1 || s->typeOffset + s->typeLength > s->rowLength)
        return nullptr;
    auto byType = reinterpret_cast<MitigantMethodFn>(inst[RSKU_GETMITIGANTMETHOD]);
    auto byName = reinterpret_cast<MitMethodFn>(inst[RSKU_GETMITMETHOD]);
    if (byType == nullptr || byName == nullptr) return nullptr;
    const char* type = reinterpret_cast<const char*>(row + s->typeOffset);
    char name[33] = {};
    if (byType(inst, nullptr, nullptr, type, idBytes(row + s->typeOffset, s->typeLength), name) != 0 || name[0] == 0)
        return nullptr;
    int32_t n = 32;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) name[--n] = 0;
    MethodSpec* m = nullptr;
    return n > 0 && byName(inst, name, &m) == 0 ? m : nullptr;
}

}  // namespace

QovStatus captainMitigations(CaptainNode* c, int32_t n, int32_t* counted) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    *counted = 0;
    if (o.mitCount == 0 || c->isActive == 0) return QOV_OK;
    MitStore* s = mitStoreOf(ns);
    const int32_t L = s != nullptr ? s->rowLength : 0;
    const bool byPosition = ns->allStates != 0;
    int32_t source = 0, next = 0;
    streamPeers(c, byPosition, &source, &next);
    const bool forward = next < ns->captains;
    const bool netsets = mitOnNetsets(ns);
    /* with distributed positions or netting sets every row stays in the buffer, else each takes the one row */
    const bool keepAll =
        (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 || o.runType == OSTREL_TASK_DISTRIBUTE || netsets;
    const bool loads = o.runType == OSTREL_TASK_LOAD_VALUES;
    QovStatus st = s == nullptr || L < 1 ? 0x803FC009u : QOV_OK;
    uint8_t* scratch = L > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(L))) : nullptr;
    if (scratch == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    if (st == QOV_OK && keepAll) {
        const uint64_t ints = static_cast<uint64_t>(s->capacity > 0 ? s->capacity : 1) * 4;
        s->rowNumbers = static_cast<int32_t*>(ostrelAlloc(ns, ints));
        if (netsets) s->collateralRows = static_cast<int32_t*>(ostrelAlloc(ns, ints));
        if (s->rowNumbers == nullptr || (netsets && s->collateralRows == nullptr)) st = QOV_S_NOMEM;
    }
    QovrskPrivate* q = c->pricer != nullptr ? &c->pricer->compute : nullptr;
    QOVJournal* j = passJnl(ns);
    const int64_t started = clockNow();
    /* the position data the mitigation methods see: one copy of the initial position row (blanks, missing values) */
    uint8_t* positionData = nullptr;
    if (st == QOV_OK && n > 0 && !netsets) {
        const PricingProgram* program = pricingProgramOf(ns);
        const int32_t length = program != nullptr && program->rowLength > 0 ? program->rowLength : 8;
        positionData = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(length)));
        if (positionData == nullptr) st = QOV_S_NOMEM;
        else if (program != nullptr && program->init.buffer != nullptr && program->init.length > 0)
            memcpy(positionData, program->init.buffer, static_cast<size_t>(std::min(program->init.length, length)));
    }
    int32_t kept = 0, ran = 0;
    for (;;) {
        int32_t word[3] = {-2, -2, -2};
        ostrel_MPI_Recv(word, 3, t->typeInt32, source, 0, t->commWorld, nullptr);
        if (word[0] == -2) {
            if (forward) ostrel_MPI_Send(word, 3, t->typeInt32, next, 0, t->commWorld);
            break;
        }
        /* a row beyond the buffer is taken and dropped, and fails the pass */
        const bool fits = st == QOV_OK && s->rows != nullptr && (keepAll ? kept < s->capacity : s->capacity >= 1);
        uint8_t* row =
            fits ? s->rows + (keepAll ? static_cast<uint64_t>(kept) * static_cast<uint64_t>(L) : 0) : scratch;
        if (row != nullptr) ostrel_MPI_Recv(row, L, t->typeChar, source, 0, t->commWorld, nullptr);
        if (forward) {
            ostrel_MPI_Send(word, 3, t->typeInt32, next, 0, t->commWorld);
            if (row != nullptr) ostrel_MPI_Send(row, L, t->typeChar, next, 0, t->commWorld);
        }
        if (st != QOV_OK) continue;
        if (!fits) {
            nodeError(ns, L"Mitigation row %d does not fit the %d rows announced.", kept + 1, s->capacity);
            st = QOV_S_BADARG;
            continue;
        }
        if (keepAll) s->rowNumbers[kept] = word[2];
        if (netsets) s->collateralRows[kept] = word[1];
        if (n == 0 || netsets) {
            ++kept;
            continue;
        }
        /*
        ** Loaded values stand in the order their rows came, not in the
        ** positions' order the General numbers the rows by: each number
        ** becomes its position's loaded row. A row whose positions came
        ** without values is kept with the cube and not mitigated.
        */
        if (loads && word[0] >= 0 && word[1] >= 0) {
            word[0] = valueRowOf(c->pricer, word[0]);
            word[1] = valueRowOf(c->pricer, word[1]);
            if (word[0] < 0 || word[1] < 0) {
                ++kept;
                continue;
            }
        }
        /* a row without its exposure and collateral on this Captain is not mitigated here */
        if (word[0] < 0 || word[1] < 0 || word[0] >= n || word[1] >= n) continue;
        QOVSetAllMitigationIds(c, row);
        MethodSpec* method = mitigationMethodOf(ns, s, row);
        if (method == nullptr) {
            const uint8_t* id = s->exposureOffset >= 0 ? row + s->exposureOffset : row;
            const int32_t len = s->exposureOffset >= 0 ? idBytes(id, s->exposureLength) : 0;
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"No mitigation method was found for the exposure '%.*hs'.", 0, len,
                             reinterpret_cast<const char*>(id));
            continue;
        }
        const double* baseA = nullptr;
        const double* baseB = nullptr;
        const double* mtmA = nullptr;
        QovStatus done = q != nullptr ? GetMitPdvsForBasecase(q, word[0], word[1], &baseA, &baseB, &mtmA) : 0x803FC009u;
        /* every pricing thread runs the base case on its own copy of the two rows' base values */
        const int32_t V = q != nullptr ? q->shape.valuesPerHorizon : 0, M = q != nullptr ? q->shape.mtmValues : 0;
        for (int32_t k = 0; done == QOV_OK && k < q->threadCount; ++k) {
            ThreadCtx* th = q->threads[k];
            if (th == nullptr) continue;
            if (th->mitBase == nullptr)
                th->mitBase = static_cast<double*>(
                    th->pool->alloc(th->pool, 8 * (2 * static_cast<uint64_t>(V) + M + 1), QOV_ALLOC_ZERO));
            if (th->mitBase == nullptr) {
                done = QOV_S_NOMEM;
                break;
            }
            memcpy(th->mitBase, baseA, 8 * static_cast<size_t>(V));
            memcpy(th->mitBase + V, baseB, 8 * static_cast<size_t>(V));
            if (M > 0) memcpy(th->mitBase + 2 * V, mtmA, 8 * static_cast<size_t>(M));
        }
        if (done == QOV_OK) {
            ThreadTask task{};
            task.kind = TASK_MITIGANT_LINES;
            task.data = row;
            task.length = L;
            task.index = kept;
            task.method = method;
            task.firstRow = word[0];
            task.secondRow = word[1];
            task.extra = positionData;
            task.executor = q->executor;
            done = PerformTask(c, &task);
        }
        if (done != QOV_OK) {
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"The mitigation of positions failed.", 0);
            st = 0x803FC009u;
            continue;
        }
        ++ran;
        ++kept;
    }
    ostrelFree(ns, scratch);
    ostrelFree(ns, positionData);
    if (s != nullptr) s->rowCount = kept;
    *counted = kept;
    if (n > 0 && !netsets && (o.runFlags & OSTREL_RUN_GENERIC) == 0) {
        const int32_t ms = static_cast<int32_t>(clockNow() - started);
        if (byPosition)
            qovlMessageToJnl(j, QOV_LVL_NOTE, L"Worker %d ran %d mitigations: %d ms.", 0, ns->ownRank, ran, ms);
        else
            qovlMessageToJnl(ns->taskJnl != nullptr ? ns->taskJnl : j, QOV_LVL_NOTE,
                             L"Pricing of %d mitigations: %d ms.", 0, ran, ms);
    }
    return st;
}

/* ====================================== The position ids of LOAD_VALUES */

namespace {

/* The bucket of an id. */
uint32_t posIdBucket(const char* id, int32_t n, int32_t buckets) {
    return namehash(reinterpret_cast<const uint8_t*>(id), n, static_cast<uint32_t>(buckets));
}

PosIdEntryLV** posIdTableCreate(QOVPool* pool, int32_t expected, int32_t fallback, int32_t* buckets) {
    const int32_t n = qovrsk_hashsize(expected >= 1 ? expected : fallback >= 1 ? fallback : 1);
    *buckets = 0;
    auto** table = static_cast<PosIdEntryLV**>(
        pool->alloc(pool, static_cast<uint64_t>(n) * sizeof(PosIdEntryLV*), QOV_ALLOC_ZERO));
    if (table != nullptr) *buckets = n;
    return table;
}

const PosIdEntryLV* posIdFind(PosIdEntryLV* const* table, int32_t buckets, const char* id, int32_t n) {
    if (table == nullptr || buckets < 1 || n < 1) return nullptr;
    for (const PosIdEntryLV* e = table[posIdBucket(id, n, buckets)]; e != nullptr; e = e->next)
        if (e->length == n && memcmp(e->key, id, static_cast<size_t>(n)) == 0) return e;
    return nullptr;
}

QovStatus posIdInsert(QOVPool* pool, PosIdEntryLV** table, int32_t buckets, const char* id, int32_t n, int32_t ordinal,
                      int32_t captain, int32_t number) {
    if (table == nullptr || buckets < 1) return QOV_OK;
    while (n > 1 && id[n - 1] == ' ') --n;
    if (n < 1) n = 1;
    if (n > INT16_MAX) n = INT16_MAX;
    if (posIdFind(table, buckets, id, n) != nullptr) return QOV_OK;
    auto* e = static_cast<PosIdEntryLV*>(pool->alloc(pool, sizeof(PosIdEntryLV), QOV_ALLOC_ZERO));
    char* key = e != nullptr ? static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n), 0)) : nullptr;
    if (key == nullptr) {
        if (e != nullptr) pool->free(pool, e);
        return QOV_S_NOMEM;
    }
    memcpy(key, id, static_cast<size_t>(n));
    e->key = key;
    e->length = static_cast<int16_t>(n);
    e->ordinal = ordinal;
    e->captain = captain;
    e->number = number;
    PosIdEntryLV*& head = table[posIdBucket(key, n, buckets)];
    e->next = head;
    head = e;
    return QOV_OK;
}

void posIdRelease(QOVPool* pool, PosIdEntryLV** table, int32_t buckets) {
    if (table == nullptr) return;
    for (int32_t b = 0; b < buckets; ++b)
        for (PosIdEntryLV* e = table[b]; e != nullptr;) {
            PosIdEntryLV* next = e->next;
            pool->free(pool, e->key);
            pool->free(pool, e);
            e = next;
        }
    pool->free(pool, table);
}

}  // namespace

PosIdEntryLV** createPosTableLV(CaptainNode* c, int32_t expected, int32_t fallback, int32_t* buckets) {
    return posIdTableCreate(c->node->base.pool, expected, fallback, buckets);
}

QovStatus posTableInsertLV(CaptainNode* c, PosIdEntryLV** table, int32_t buckets, const char* id, int32_t n,
                           int32_t ordinal, int32_t number) {
    return posIdInsert(c->node->base.pool, table, buckets, id, n, ordinal, -1, number);
}

const PosIdEntryLV* findPosEntryLV(CaptainNode* c, PosIdEntryLV* const* table, int32_t buckets, const uint8_t* row,
                                   int32_t length) {
    const PricingProgram* program = pricingProgramOf(c->node);
    if (program == nullptr || program->valueInstIdOffset < 0 || program->valueInstIdLength < 1 ||
        static_cast<int64_t>(program->valueInstIdOffset) + program->valueInstIdLength > length)
        return nullptr;
    const char* id = reinterpret_cast<const char*>(row) + program->valueInstIdOffset;
    int32_t n = program->valueInstIdLength;
    /* a blank name is not stripped to one blank: it finds no position */
    while (n > 0 && id[n - 1] == ' ') --n;
    return posIdFind(table, buckets, id, n);
}

int32_t findPosNumLV(CaptainNode* c, PosIdEntryLV* const* table, int32_t buckets, const uint8_t* row, int32_t length) {
    const PosIdEntryLV* e = findPosEntryLV(c, table, buckets, row, length);
    return e != nullptr ? e->ordinal : -1;
}

void releasePosTableLV(CaptainNode* c, PosIdEntryLV** table, int32_t buckets) {
    posIdRelease(c->node->base.pool, table, buckets);
}
