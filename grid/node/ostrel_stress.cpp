/*
** The inputs of a stress analysis on the grid node: the scenario records
** of the stored result sets, the driver expansion (step 26), the base
** portfolio perturbations (step 29, also of DISTRIBUTE and PORTQUERY
** runs), the horizon statements (38) and the result information (42).
** GeneralTask and CaptainTask call the two halves of each.
*/
#include "grid/node/ostrel_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "client/scenario/qovportpert.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "methods/qovrskutil.h"
#include "methods/rskqscen.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"
#include "grid/merge/ostrelcq.h"
#include "grid/pricing/qovrskcap.h"

using namespace ostrelnode;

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
constexpr int32_t kAllocScenData = 119; /* the method runtime's operation slot */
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
    return TWVS1_CONTROLLED_STOP;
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
            const QovStatus got =
                ostrel_MPI_Recv(name, kScenNameBytes, t->typeChar, ns->firstActive, 0, t->commWorld, nullptr);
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
        if (s->resultSet != nullptr)
            memcpy(x->resultSet, s->resultSet, static_cast<size_t>(std::min(s->resultSetLength, 32)));
        x->stress = s->runtime;
        /* the cubes of the group share the index: their lists run in parallel */
        for (int32_t b = f, e = groupEnd(q, f); x->perSet != nullptr && b <= e && b < cubes; ++b) x->perSet[b] = index;
        if (send) {
            ostrelSendInt(x->columns, G);
            for (int32_t b = 0; b < cubes; ++b)
                ostrelSendInt(x->perSet != nullptr ? x->perSet[b] : (b == f ? index : 0), G);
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
        list = static_cast<T*>(
            q->pool->alloc(q->pool, static_cast<uint64_t>(q->shape.cubeCount) * sizeof(T), QOV_ALLOC_ZERO));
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
    for (ScenarioNode *nf = q->cubeScenarios[f], *nb = q->cubeScenarios[b]; nf != nullptr && nb != nullptr;
         nf = nf->next, nb = nb->next)
        for (CpnScenario *sf = nf->scenarios, *sb = nb->scenarios; sf != nullptr && sb != nullptr;
             sf = sf->next, sb = sb->next)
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
    return TWVS1_CONTROLLED_STOP;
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
constexpr int32_t kDriverSlot = 33;    /* a driver value: 32 characters and a zero */
constexpr int32_t kDriverPiece = 1000; /* values per transfer */

}  // namespace

namespace ostrelnode {

QovStatus genDrivers(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    if (timing(ns)) ns->timerMark = t->clockMs();
    int32_t d = 0;
    QovStatus st = genStepCount(g, &d);
    if (st != QOV_OK) return st;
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
        if ((tables[j] = qovrsk_hashcreateIgnoreCase(pool, buckets, 0, ns->options.nameEncoding)) == nullptr)
            failed = true;
    if (failed && d > 0 && st == QOV_OK) nodeError(ns, L"The driver values cannot be collected: out of memory.");
    /* every active Captain, one count per driver */
    for (int32_t r = ns->firstActive; d > 0 && r >= 0 && r < ns->captains;
         r = NextActiveCapn(g->active, ns->captains, r)) {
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
                if (ostrel_MPI_Recv(names + static_cast<int64_t>(got) * kDriverSlot,
                                    static_cast<int64_t>(k) * kDriverSlot, t->typeChar, r, 0, t->commWorld,
                                    nullptr) != QOV_OK)
                    failed = true;
                got += k;
            }
            for (int32_t i = 0; i < m && !failed; ++i) {
                char* value = names + static_cast<int64_t>(i) * kDriverSlot;
                value[kDriverSlot - 1] = 0;
                if (qovrsk_hashfind(tables[j], value) == nullptr &&
                    qovrsk_hashinsert2(tables[j], value, value, nullptr) != 0) {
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
    if (failed) return TWVS1_CONTROLLED_STOP;
    return st != QOV_OK ? st : sent;
}

}  // namespace ostrelnode

namespace {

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
        q->pool != nullptr ? q->pool->alloc(q->pool, static_cast<uint64_t>(d) * sizeof(DvxSymbol*), QOV_ALLOC_ZERO)
                           : nullptr);
    if (q->driverVars == nullptr) return QOV_S_NOMEM;
    q->driverCount = d;
    for (int32_t i = 0; api != nullptr && i < d; ++i) {
        const char* name = names + static_cast<int64_t>(i) * kDriverSlot;
        int64_t n = static_cast<int64_t>(strnlen(name, 32));
        while (n > 0 && name[n - 1] == ' ') --n;
        q->driverVars[i] = n > 0 ? api->findSymbol(x->compiler, name, n, nullptr) : nullptr;
    }
    /* the class variables as the run's queries take them, so that the cube's map block is read once, alike */
    const int32_t classes =
        ns->classVars > 0 && ns->nameInfo != nullptr && ns->classVars <= ns->nameInfoCount ? ns->classVars : 0;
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
        if (piece == nullptr)
            piece = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(kDriverPiece) * kDriverSlot));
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

}  // namespace

namespace ostrelnode {

QovStatus cpnDrivers(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    if (timing(ns)) ns->timerMark = t->clockMs();
    int32_t d = 0;
    if (cpnStepCount(&d) != QOV_OK) return QOV_S_BADARG;
    /* a Captain that takes no part drains the names: it sends nothing and cannot fail the step */
    const bool active = c->isActive != 0;
    char* names =
        d > 0 && active ? static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(d) * kDriverSlot)) : nullptr;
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
    return end == 0 && st == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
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
    QovStatus st = genStepCount(g, &n);
    if (st != QOV_OK) return st;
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

}  // namespace ostrelnode

namespace {

/*
** One base perturbation record as the General relays it. A length the
** node cannot take leaves the text out, and the record fails.
*/
struct PortPertRecord {
    int32_t varIndex = 0, kind = 0;
    double value = 0, cap = 0, floor = 0;
    int32_t charLength = 0;
    char* charValue = nullptr;
    int32_t changeType = 0, ruleType = 0;
    int32_t ruleLength = 0;
    char* ruleValue = nullptr;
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

namespace ostrelnode {

QovStatus cpnPortPerts(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    if (cpnStepCount(&n) != QOV_OK) return QOV_S_BADARG;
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
                               : ns->nameInfo != nullptr && ns->classVars > 0 && ns->classVars <= ns->nameInfoCount
                                   ? ns->classVars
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
        const int32_t added = ppertSetBasePerturb(
            classCount, classVars, set, r.varIndex, r.kind, r.charValue != nullptr ? r.charLength : 0, r.value, r.cap,
            r.floor, r.charValue, r.changeType, r.ruleType, r.ruleValue != nullptr ? r.ruleLength : 0, r.ruleValue);
        if (added != 0) st = static_cast<QovStatus>(added);
    }
    ostrelFree(ns, texts[0]);
    ostrelFree(ns, texts[1]);
    if (!layout) {
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                         L"The base portfolio perturbations cannot be applied: the position descriptions do not follow "
                         L"the row layout.",
                         0);
        return QOV_S_BADARG;
    }
    if (st == QOV_OK && rcv != QOV_OK) st = rcv;
    if (st != QOV_OK)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                         L"The base portfolio perturbations cannot be set up (status 0x%08X).", 0,
                         static_cast<unsigned>(st));
    return st;
}

/* ------------------------------------------------------------- Step 38 */

/* Step 38: the horizon statements, kept by the Captains. */
QovStatus genHorizonStatements(GeneralNode* g) { return genRelayCounted(g, 4, g->intMap, ostrelTable()->typeInt32); }

QovStatus cpnHorizonStatements(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    if (cpnStepCount(&n) != QOV_OK) return QOV_S_BADARG;
    c->horizonStatementCount = n;
    if (n == 0) return QOV_OK;
    ostrelFree(ns, c->horizonStatements);
    c->horizonStatements = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(c->horizonStatements, n, t->typeInt32, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
    if (c->horizonStatements == nullptr) c->horizonStatementCount = 0;
    return st == OSTREL_S_NULLBUF ? QOV_S_NOMEM : st;
}

/* ------------------------------------------------------------- Step 42 */

/* Step 42: the result information, item by item. */
QovStatus genResultInfo(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    /* a count that cannot be read fails the step as a negative one does; -1 takes no item */
    Stream s{g, genStepCount(g, &n) == QOV_OK ? QOV_OK : QOV_S_BADARG};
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
    int32_t n = 0;
    if (cpnStepCount(&n) != QOV_OK) return QOV_S_BADARG;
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

}  // namespace ostrelnode
