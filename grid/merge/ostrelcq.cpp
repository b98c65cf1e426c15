/*
** The Captain's side of the query step (grid step 14): the set-up with its
** two sync points, the option loop between queries, the query record and
** its keys, and the by-state and by-position execution paths. Every
** exchange has its partner on the General; a failure is carried to the
** next exchange that all nodes meet, never out of one. The Captain's step
** dispatcher calls CaptainQueries.
*/
#include "grid/merge/ostrelcq.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "grid/control/ostrelrows.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovbench.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovportfcpn.h"
#include "grid/distribution/qovrcache.h"
#include "grid/merge/ostrelcqcomp.h"
#include "grid/merge/ostrelcqpersist.h"
#include "grid/merge/ostrelcqrfim.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqdist.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/query/ostrelsens.h"
#include "grid/query/qovrqbatch.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskcru.h"
#include "grid/query/qovrskq.h"
#include "grid/query/qovrsknet.h"
#include "grid/query/qovrskwhere.h"
#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstrow.h"
#include "methods/rskqscen.h"
#include "grid/standin/standin.h"
#include "client/scenario/qovportf.h"
#include "client/scenario/qovportpert.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvstat.h"

QovStatus SetupCCRezu(NodeState* ns, QovrskPrivate* q, QOVPool* pool, const NameInfo* vars, int32_t cubeK, int32_t queryK,
                      int64_t sendAll) {
    if (q == nullptr || ns == nullptr) return 0x803FC009u;
    if (q->ccvars != nullptr) return QOV_OK;
    const bool byPosition = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
    QOVJournal* j = byPosition && ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    q->ccvars = qovrskccInit(q->host, pool, cubeK, queryK, vars, q, &ns->options, sendAll, j);
    if (q->ccvars != nullptr) return QOV_OK;
    if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, ostrelMsg(494));
    return 0x803FC009u;
}

namespace {

constexpr QovStatus kNoMemQuery   = ostrelMsg(280);   /* TWVS1_QRY_CPN_NOMEM */
constexpr QovStatus kQueryFailed  = ostrelMsg(281);   /* TWVS1_QRY_CPN_FAIL */
constexpr QovStatus kDetNoPos     = ostrelMsg(282);   /* TWVS1_QRY_DET_NOPOS */
constexpr QovStatus kDetNoCube    = ostrelMsg(283);   /* TWVS1_QRY_DET_CUBE */
constexpr QovStatus kCcMapNoInit  = ostrelMsg(494);   /* TWVS1_CCMAP_NOINIT */
constexpr QovStatus kNetNoId      = ostrelMsg(495);   /* TWVS1_NET_NO_NSID */
constexpr QovStatus kNetNoExp     = ostrelMsg(496);   /* TWVS1_NET_NO_EXP */
constexpr int32_t kModeBit[2]     = {1, 2};           /* mask bits of the identity (-8) and the secondary (-10) filter */
constexpr int32_t kClassInfoPiece = 1000;             /* distinct values sent to the General in one piece */

GridFunctionSlots* grid() { return ostrelTable(); }
int32_t general() { return ostrelTable()->generalRank; }

/* Broadcasts from the General over the communicator of all nodes. */
QovStatus bcastI32(int32_t* v, int64_t n = 1) { return ostrel_MPI_Bcast(v, n, grid()->typeInt32, general(), grid()->commWorld); }
QovStatus bcastF64(double* v, int64_t n = 1) { return ostrel_MPI_Bcast(v, n, grid()->typeDouble, general(), grid()->commWorld); }
QovStatus bcastChars(void* v, int64_t n) { return ostrel_MPI_Bcast(v, n, grid()->typeChar, general(), grid()->commWorld); }
QovStatus bcastBytes(void* v, int64_t n) { return ostrel_MPI_Bcast(v, n, grid()->typeByte, general(), grid()->commWorld); }
QovStatus sendI32(int32_t v) { return ostrelSendInt(v, general()); }

/* A broadcast this Captain does not keep: the General's elements still move whole. */
void drain(int64_t count, QovGridHandle type, NodeState* ns) {
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(nullptr, count, type, general(), -1, grid()->commWorld, ns->ownRank, &st);
}

/* A broadcast of count elements into buf, or drained when buf is null. */
QovStatus bcastInto(void* buf, int64_t count, QovGridHandle type, NodeState* ns) {
    if (count <= 0) return QOV_OK;
    if (buf == nullptr) {
        drain(count, type, ns);
        return QOV_S_NOMEM;
    }
    return ostrel_MPI_Bcast(buf, count, type, general(), grid()->commWorld);
}

/* The sum over all nodes of each one's word: 0 for a good status, else word (1 unless the failure is told apart). */
int32_t voteSum(NodeState* ns, QovStatus st, int32_t word = 1) { return ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? word : 0); }

/* The vote on st: 0x84BFF90E when any node failed. */
QovStatus vote(NodeState* ns, QovStatus st) { return voteSum(ns, st) == 0 ? QOV_OK : OSTREL_S_STOP; }

/* What a failed vote on added scenarios was: a damaged cube on some node, else a lack of memory. */
QovStatus addedVoteStatus(int32_t sum) { return sum >= GQ_VOTE_DAMAGED_CUBE ? CQ_S_FAILED : QOV_S_NOMEM; }

void* nodeAlloc(NodeState* ns, int64_t bytes) {
    return bytes > 0 ? ostrelAlloc(ns, static_cast<uint64_t>(bytes)) : nullptr;
}
void nodeFree(NodeState* ns, void* p) {
    if (p != nullptr) ns->base.pool->free(ns->base.pool, p);
}

QOVJournal* journalOf(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

void journalStatus(NodeState* ns, int32_t level, QovStatus st) {
    if (QOVJournal* j = journalOf(ns)) qovlStatusToJnl(j, level, st);
}

int64_t gridNow() { return grid()->clockMs != nullptr ? grid()->clockMs() : 0; }

/*
** A timing line of the query step, when timing is on and the node has its
** journal: the step's name and the seconds since *mark, which restarts.
*/
void stepTime(const CpnQueryStep* s, const char* step, int64_t* mark) {
    if (!s->timing) return;
    const int64_t now = gridNow();
    if (QOVJournal* j = s->c->node->errJnl)
        qovlMessageToJnl(j, QOV_LVL_INFO, L"RSKTIMER-Captain: %hs took %.3f seconds.", 0, step,
                         static_cast<double>(static_cast<uint64_t>(now) - static_cast<uint64_t>(*mark)) / 1000.0);
    *mark = now;
}

/* Trailing blanks and NULs of a 32-byte name cut. */
int32_t nameLength(const char* name) {
    int32_t n = 32;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
    return n;
}
bool nameIs(const NameInfo& v, const char* want) {
    const int32_t n = static_cast<int32_t>(strlen(want));
    return nameLength(v.name) == n && strncasecmp(v.name, want, static_cast<size_t>(n)) == 0;
}

QueryCubes* viewOf(const CpnQueryStep* s) { return s->c->queryCubes; }
CCVarLevels* levelsOf(const CpnQueryStep* s) {
    const QueryCubes* q = viewOf(s);
    return q != nullptr ? q->ccvars : nullptr;
}

/* ============================================================ Option handlers */

struct OptCtx {
    CpnQueryStep* s;
    NodeState* ns;
    int32_t tag;
};

typedef QovStatus (*OptHandler)(OptCtx& o);

QovStatus refuse(OptCtx& o, const QOVChar* what) { return standinRefuse(o.ns, what); }

/* ------------------------------------------------------------ Added scenarios */

constexpr int32_t kAllocScenData = 119;     /* the method runtime's operation slots */
constexpr int32_t kDeleteDynamicScens = 120;
constexpr int32_t kUpdateScenResults = 118;
constexpr int32_t kTextBytes = 33;          /* a scenario text as the General relays it */
constexpr int32_t kTexts = 7;               /* name, version, four more, the result-set name */
constexpr int32_t kIntervalBytes = 48;      /* the portable interval record */
typedef QovStatus (*AllocScenFn)(void**, int32_t, QueryScenario**);
typedef QovStatus (*DeleteScenFn)(void**, int32_t, int32_t*);
typedef QovStatus (*UpdateScenFn)(void**, int32_t, uint8_t*);

/*
** An added scenario of the query step: the pricing engine's record first
** (the compute object's list links these), then what the method runtime
** reads of it, and what the options keep.
*/
struct AddedScenario {
    CpnScenario s;
    StressScenario runtime{};
    QueryScenario* query = nullptr;     /* the method runtime's record, or null without a runtime */
    int32_t number = 0;                 /* 0-based position in the list */
    int32_t activeNumber = 0;           /* -18: 0 inactive, else 1, 2, 3 ... in list order */
    int32_t pricingState = 1;           /* 1 to be priced, 2 priced */
    int32_t firstSetting = 0;           /* -1: the scenario is its own baseline */
    int32_t secondSetting = 0;          /* its baseline's base-horizon flag */
    int32_t interval[kIntervalBytes / 4] = {};
    char    texts[kTexts][kTextBytes] = {};
    uint8_t* flags = nullptr;           /* per state-vector element: set by the scenario */
};
static_assert(offsetof(AddedScenario, s) == 0);

AddedScenario* addedOf(CpnScenario* c) { return reinterpret_cast<AddedScenario*>(c); }

void freeAdded(NodeState* ns, AddedScenario* a) {
    while (a != nullptr) {
        AddedScenario* next = addedOf(a->s.next);
        nodeFree(ns, a->s.horizons);
        nodeFree(ns, a->s.dayOffsets);
        nodeFree(ns, a->s.states);
        nodeFree(ns, a->flags);
        nodeFree(ns, a->runtime.slotEntries);
        a->~AddedScenario();
        nodeFree(ns, a);
        a = next;
    }
}

/* A node for k states of W values, or null (nothing kept) without memory. */
AddedScenario* newAdded(NodeState* ns, int32_t k, int32_t W) {
    if (k < 0) k = 0;
    void* at = nodeAlloc(ns, sizeof(AddedScenario));
    if (at == nullptr) return nullptr;
    auto* a = new (at) AddedScenario{};
    a->s.declaredSteps = a->s.steps = k;
    a->s.scenarioStates = k;
    const int64_t n = k > 0 ? k : 1;
    a->s.horizons = static_cast<int32_t*>(nodeAlloc(ns, 4 * n));
    a->s.states = static_cast<double*>(nodeAlloc(ns, 8 * n * (W > 0 ? W : 1)));
    a->flags = static_cast<uint8_t*>(nodeAlloc(ns, W > 0 ? W : 1));
    if (a->s.horizons == nullptr || a->s.states == nullptr || a->flags == nullptr) {
        freeAdded(ns, a);
        return nullptr;
    }
    return a;
}

/*
** One scenario's description as the General broadcasts it. A state count
** other than the node was made for is drained (the payload still moves
** whole) and fails the scenario.
*/
QovStatus receiveAdded(NodeState* ns, AddedScenario* a, int32_t W) {
    int32_t k = 0;
    bcastI32(&k);
    const bool fits = a != nullptr && k == a->s.declaredSteps && k >= 0;
    const int64_t ks = k > 0 ? k : 0;
    if (!fits) {
        for (int64_t j = 0; j < ks; ++j) drain(1, grid()->typeInt32, ns);
        drain(kIntervalBytes, grid()->typeByte, ns);
        drain(1, grid()->typeInt32, ns);
        drain(1, grid()->typeInt32, ns);
        drain(ks * W, grid()->typeDouble, ns);
        for (int32_t t = 0; t < kTexts; ++t) drain(kTextBytes, grid()->typeChar, ns);
        drain(W, grid()->typeByte, ns);
        if (QOVJournal* j = journalOf(ns))
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"An added scenario sent %d states where %d were announced.", 0, k,
                             a != nullptr ? a->s.declaredSteps : 0);
        return CQ_S_FAILED;
    }
    for (int64_t j = 0; j < ks; ++j) bcastI32(&a->s.horizons[j]);
    bcastBytes(a->interval, kIntervalBytes);
    bcastI32(&a->secondSetting);
    bcastI32(&a->firstSetting);
    bcastF64(a->s.states, ks * W);
    for (char* t : a->texts) bcastChars(t, kTextBytes);
    bcastBytes(a->flags, W);
    for (char* t : a->texts) t[kTextBytes - 1] = '\0';
    a->s.name = a->texts[0];
    a->s.nameLength = static_cast<int32_t>(strnlen(a->texts[0], kTextBytes - 1));
    a->s.baseline = a->firstSetting != 0 ? 1 : 0;
    a->s.changed = a->flags;
    /* the scenario cache: its version names its result set; its source, then its baseline, are where it may copy from */
    auto text = [a](int32_t i, const char** at, int32_t* n) {
        *at = a->texts[i];
        *n = static_cast<int32_t>(strnlen(a->texts[i], kTextBytes - 1));
    };
    text(1, &a->s.resultSet, &a->s.resultSetLength);
    text(2, &a->s.sourceNames[0], &a->s.sourceNameLengths[0]);
    text(3, &a->s.sourceSets[0], &a->s.sourceSetLengths[0]);
    text(4, &a->s.sourceNames[1], &a->s.sourceNameLengths[1]);
    text(5, &a->s.sourceSets[1], &a->s.sourceSetLengths[1]);
    /* a run with the state cache on lets every scenario copy, unless the scenario perturbs the positions (-16) */
    a->s.cacheFlag = (ns->options.runFlags & OSTREL_RUN_STATE_CACHE) != 0 ? 1 : 0;
    a->s.cacheType = 1;
    /* horizons given by their dates: each state's day offset from the base date, never negative */
    if (k > 0 && a->s.horizons[0] == -1 && W > 1) {
        a->s.dayOffsets = static_cast<int32_t*>(nodeAlloc(ns, 4 * ks));
        if (a->s.dayOffsets == nullptr) return QOV_S_NOMEM;
        const double base = ns->options.baseDate;
        for (int32_t j = 0; j < k; ++j) {
            const double d = a->s.states[static_cast<int64_t>(j) * W + 1] - base;
            a->s.dayOffsets[j] = d == d && d > 0 ? static_cast<int32_t>(d < 2147483647.0 ? d : 2147483647.0) : 0;
        }
    }
    StressScenario& r = a->runtime;
    r.rows = k;
    r.horizons = a->s.horizons;
    r.startsAtZero = a->secondSetting != 0 ? 1 : 0;
    r.states = a->s.states;
    memcpy(r.name, a->texts[0], kTextBytes);
    memcpy(r.version, a->texts[1], kTextBytes);
    memcpy(r.interval, a->interval, sizeof r.interval);
    a->s.runtime = &r;
    return QOV_OK;
}

/* The method runtime's record of an added scenario: its states, names and result set. */
void fillRecord(AddedScenario* a, QueryScenario* r, const QovrskPrivate*) {
    r->columns = a->s.steps;
    r->horizonZero = a->secondSetting != 0 ? 1 : 0;
    memcpy(r->name, a->texts[0], kTextBytes);
    memcpy(r->version, a->texts[1], kTextBytes);
    memcpy(r->resultSet, a->texts[kTexts - 1], kTextBytes);
    r->stress = &a->runtime;
}

QovStatus optStoreI32(OptCtx& o) {
    int32_t v = 0;
    const QovStatus st = bcastI32(&v);
    CpnQueryOptions& p = o.s->opts;
    switch (o.tag) {
    case -3: p.priceCaching = v; break;
    case -4: p.pctlDef = v; break;
    case -7: p.preQuery = v; break;
    case -12: p.rfimTop = v; break;
    case -37: p.dvar = v; break;
    default: break;
    }
    return st;
}

QovStatus optAlpha(OptCtx& o) { return bcastF64(&o.s->opts.alpha); }

QovStatus optEvt(OptCtx& o) {
    QovStatus st = bcastI32(&o.s->opts.evtStats);
    const QovStatus b = bcastI32(&o.s->opts.evtCutoff);
    return st != QOV_OK ? st : b;
}

QovStatus optFlag(OptCtx& o) {
    CpnQueryOptions& p = o.s->opts;
    switch (o.tag) {
    case -35: p.dataSetsOnly = 1; break;
    case -36: p.scenTrans = 1; break;
    case -38: p.quads = 1; break;
    case -41: p.simVals2 = 1; break;
    case -42: p.dataSetsOnly = 0; break;
    default: break;
    }
    return QOV_OK;
}

QovStatus optNothing(OptCtx&) { return QOV_OK; }

/*
** -23: the scenario cache. The node's run flag follows the switch, so the
** scenarios added and priced later in the step copy or price as it says;
** switching it on records, for every method of the run, the risk factors
** it reads (methods that have their record keep it).
*/
QovStatus optScenarioCache(OptCtx& o) {
    int32_t v = 0;
    const QovStatus st = bcastI32(&v);
    if (st != QOV_OK || v == o.s->opts.scenarioCache) return st;
    NodeState* ns = o.ns;
    o.s->opts.scenarioCache = v;
    ns->options.runFlags = v != 0 ? (ns->options.runFlags | OSTREL_RUN_STATE_CACHE) : (ns->options.runFlags & ~OSTREL_RUN_STATE_CACHE);
    if (QovrskPrivate* q = computeOf(o.s->c)) q->scenarioCache = v != 0 ? 1 : 0;
    return v != 0 && pricingProgramOf(ns) != nullptr ? qovrcache_prepareMethods(o.s->c) : QOV_OK;
}

/*
** -2: the scenario states, from the base Captain alone: the added
** scenarios transformed first (a STRESS run), then the bytes of one state
** vector, the count (the base case and every added scenario's states),
** the base case and each scenario's states in list order, one vector a
** message. A vector this Captain does not have still goes, as missing
** values, since the General waits for every one; it fails the option.
*/
QovStatus optScenarioStates(OptCtx& o) {
    NodeState* ns = o.ns;
    if (ns->ownRank != ns->baseCaptain) return QOV_OK;
    QueryCubes* v = viewOf(o.s);
    QovrskPrivate* q = v != nullptr ? v->compute : nullptr;
    QovStatus st = q != nullptr && ns->options.runType == OSTREL_TASK_STRESS ? RunStressRFTs(o.s->c) : QOV_OK;
    const int32_t width = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    int32_t count = 1;
    for (const CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; a != nullptr; a = a->next)
        count += a->steps > 0 ? a->steps : 0;
    QovStatus sent = sendI32(8 * width);
    if (sent == QOV_OK) sent = sendI32(count);
    double* missing = nullptr;
    auto one = [&](const double* row) {
        if (width == 0) return;
        if (row == nullptr) {
            if (st == QOV_OK) st = CQ_S_FAILED;
            if (missing == nullptr && (missing = static_cast<double*>(nodeAlloc(ns, 8 * static_cast<int64_t>(width)))) != nullptr) {
                const uint64_t bits = 0xFFFFFE0000000000ull;
                for (int32_t i = 0; i < width; ++i) memcpy(&missing[i], &bits, 8);
            }
            row = missing;   /* without room a block of zeros goes in its place */
        }
        qovrSendRecvBcast(const_cast<double*>(row), width, grid()->typeDouble, ns->ownRank, general(), grid()->commWorld,
                          ns->ownRank, &sent);
    };
    one(o.s->c->stateRow);
    for (const CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; a != nullptr; a = a->next)
        for (int32_t l = 0; l < a->steps; ++l) one(a->states != nullptr ? a->states + static_cast<int64_t>(l) * width : nullptr);
    nodeFree(ns, missing);
    return st != QOV_OK ? st : sent;
}

/* A set of level filters: per class variable its mask and its bytes; freed whole. */
void freeMaskSet(NodeState* ns, int32_t n, LevelMask** masks, uint8_t*** bytes) {
    if (*bytes != nullptr)
        for (int32_t v = 0; v < n; ++v) nodeFree(ns, (*bytes)[v]);
    nodeFree(ns, *bytes);
    nodeFree(ns, *masks);
    *bytes = nullptr;
    *masks = nullptr;
}

/* The cubes' own level filters, every set and both tables; the query engine's view of them goes too. */
void freeCubeMasks(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    if (QueryCubes* q = viewOf(s); q != nullptr && q->cubeMasks == s->cubeMasks) {
        q->cubeMasks = nullptr;
        q->cubeMaskCount = 0;
    }
    for (int32_t k = 0; s->cubeMasks != nullptr && k < s->cubeMaskCount; ++k)
        freeMaskSet(ns, s->n, &s->cubeMasks[k], &s->cubeMaskBytes[k]);
    nodeFree(ns, s->cubeMasks);
    nodeFree(ns, s->cubeMaskBytes);
    s->cubeMasks = nullptr;
    s->cubeMaskBytes = nullptr;
    s->cubeMaskCount = 0;
}

/*
** The set of level filters of cube (-1: every cube), made with an entry
** per class variable when absent; a cube's set first makes the table of
** the loaded cubes. False when there is no room.
*/
bool maskSetFor(CpnQueryStep* s, const QueryCubes* q, int32_t cube, LevelMask** masks, uint8_t*** bytes) {
    NodeState* ns = s->c->node;
    const int64_t n = s->n > 0 ? s->n : 1;
    LevelMask** m = &s->masks;
    uint8_t*** b = &s->maskBytes;
    if (cube != -1) {
        if (s->cubeMasks == nullptr) {
            const int64_t k = q->cubeCount > 0 ? q->cubeCount : 1;
            s->cubeMasks = static_cast<LevelMask**>(nodeAlloc(ns, 8 * k));
            s->cubeMaskBytes = static_cast<uint8_t***>(nodeAlloc(ns, 8 * k));
            if (s->cubeMasks == nullptr || s->cubeMaskBytes == nullptr) {
                nodeFree(ns, s->cubeMasks);
                nodeFree(ns, s->cubeMaskBytes);
                s->cubeMasks = nullptr;
                s->cubeMaskBytes = nullptr;
                return false;
            }
            s->cubeMaskCount = q->cubeCount;
        }
        m = &s->cubeMasks[cube];
        b = &s->cubeMaskBytes[cube];
    }
    if (*m == nullptr) {
        *m = static_cast<LevelMask*>(nodeAlloc(ns, static_cast<int64_t>(sizeof(LevelMask)) * n));
        *b = static_cast<uint8_t**>(nodeAlloc(ns, 8 * n));
        if (*m == nullptr || *b == nullptr) {
            nodeFree(ns, *m);
            nodeFree(ns, *b);
            *m = nullptr;
            *b = nullptr;
            return false;
        }
    }
    *masks = *m;
    *bytes = *b;
    return true;
}

/*
** -8 and -10: the level filters of the class variables, over all cubes
** or for one loaded cube, whose own set then replaces the set of all
** cubes for it; -10 over all cubes drops the cubes' own sets. Every list
** and value is received whole; an entry whose numbers do not fit the
** class variables, or a cube that is not loaded, fails the option after
** the payload.
*/
QovStatus optLevelFilter(OptCtx& o) {
    CpnQueryStep* s = o.s;
    NodeState* ns = o.ns;
    int32_t head[3] = {0, 0, 0};
    for (int32_t& h : head) bcastI32(&h);
    const int32_t n = head[0];
    const int32_t cube = head[2] != 0 ? -1 : head[1];
    const int32_t bit = kModeBit[o.tag == -8 ? 0 : 1];
    QueryCubes* q = viewOf(s);
    CCVarLevels* lv = levelsOf(s);
    QovStatus st = QOV_OK;
    const bool loaded = q != nullptr && (cube == -1 || (cube >= 0 && cube < q->cubeCount));
    bool bad = false;
    /* the set in use, when it exists: -10 clears its secondary bits first */
    LevelMask* masks = cube == -1 ? s->masks : loaded && s->cubeMasks != nullptr && cube < s->cubeMaskCount ? s->cubeMasks[cube] : nullptr;
    uint8_t** maskBytes = cube == -1 ? s->maskBytes : masks != nullptr ? s->cubeMaskBytes[cube] : nullptr;
    if (o.tag == -10 && masks != nullptr)
        for (int32_t v = 0; v < s->n; ++v)
            for (int32_t l = 0; l < masks[v].length; ++l) maskBytes[v][l] &= static_cast<uint8_t>(~2);
    if (n >= 1) {
        /*
        ** The lists size the value broadcasts that follow: without room for
        ** them in the node pool they go into a block outside it, so that the
        ** values are still drained and the answer sent; the option fails.
        */
        int32_t* lists = static_cast<int32_t*>(nodeAlloc(ns, 16 * static_cast<int64_t>(n)));
        int32_t* outside = nullptr;
        if (lists == nullptr) {
            st = QOV_S_NOMEM;
            lists = outside = static_cast<int32_t*>(std::malloc(16 * static_cast<size_t>(n)));
        }
        for (int32_t k = 0; k < 4; ++k) {
            const QovStatus r = bcastInto(lists != nullptr ? lists + static_cast<int64_t>(k) * n : nullptr, n, grid()->typeInt32, ns);
            if (st == QOV_OK) st = r;
        }
        if (lists == nullptr) {
            /* nothing can size the values still to come: the nodes cannot stay in step */
            journalStatus(ns, QOV_LVL_ERROR, QOV_S_NOMEM);
            ostrel_MPI_Abort(grid()->commWorld, -1);
        }
        const int32_t* vars = lists;
        const int32_t* counts = lists + n;
        const int32_t* bytes = lists + 2 * static_cast<int64_t>(n);
        const int32_t* keep = lists + 3 * static_cast<int64_t>(n);
        if (!loaded || lv == nullptr) bad = true;
        if (!bad && st == QOV_OK && !maskSetFor(s, q, cube, &masks, &maskBytes)) st = QOV_S_NOMEM;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t v = vars[i];
            const bool known = v >= 0 && v < s->n && lv != nullptr && v < lv->K;
            const bool numeric = known && s->classVars[v].kind != 0;
            const int32_t width = known ? (numeric ? 8 : (s->classVars[v].attr[0] > 0 ? s->classVars[v].attr[0] : 1)) : 1;
            int64_t items = bytes[i] >= 1 ? (numeric ? counts[i] : bytes[i]) : 0;
            if (items < 0) items = 0;
            const QovGridHandle type = numeric ? grid()->typeDouble : grid()->typeChar;
            uint8_t* values = items > 0 ? static_cast<uint8_t*>(nodeAlloc(ns, items * (numeric ? 8 : 1))) : nullptr;
            const QovStatus r = bcastInto(values, items, type, ns);
            if (st == QOV_OK && r != QOV_OK) st = r;
            if (!known) bad = true;
            if (bad || st != QOV_OK || masks == nullptr) {
                nodeFree(ns, values);
                continue;
            }
            const int32_t L = qovrskccGetNumLevels(lv, v);
            LevelMask& m = masks[v];
            if (L >= 1 && m.length < L) {
                uint8_t* grown = static_cast<uint8_t*>(nodeAlloc(ns, L));
                if (grown == nullptr) {
                    st = QOV_S_NOMEM;
                    nodeFree(ns, values);
                    continue;
                }
                if (maskBytes[v] != nullptr) memcpy(grown, maskBytes[v], static_cast<size_t>(m.length));
                nodeFree(ns, maskBytes[v]);
                maskBytes[v] = grown;
                m.bytes = grown;
                m.length = L;
            }
            uint8_t* mb = maskBytes[v];
            if (o.tag == -8) m.identity = 1;
            for (int32_t l = 0; l < L && mb != nullptr; ++l)
                mb[l] = static_cast<uint8_t>(keep[i] != 0 ? (mb[l] | bit) : (mb[l] & ~bit));
            if (values != nullptr && mb != nullptr) {
                const bool star = !numeric && values[0] == '*' &&
                                  [&] {
                                      for (int32_t b = 1; b < width && b < items; ++b)
                                          if (values[b] != ' ') return false;
                                      return true;
                                  }();
                if (star) {
                    /* the mask was grown to the variable's level count above: '*' covers every level */
                    for (int32_t l = 0; l < m.length; ++l)
                        mb[l] = static_cast<uint8_t>(keep[i] != 0 ? (mb[l] & ~bit) : (mb[l] | bit));
                } else {
                    const int64_t step = numeric ? 8 : width;
                    const int64_t total = numeric ? items * 8 : items;
                    for (int64_t at = 0; at + step <= total; at += step) {
                        const int32_t level = qovrskccKey2Int(lv, v, values + at);
                        if (level < 0) continue;
                        if (level >= m.length) {
                            qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, ostrelMsg(965), level, m.length, v, ns->ownRank);
                            continue;
                        }
                        mb[level] = static_cast<uint8_t>(keep[i] != 0 ? (mb[level] & ~bit) : (mb[level] | bit));
                    }
                }
            }
            nodeFree(ns, values);
        }
        if (outside != nullptr) std::free(outside);
        else nodeFree(ns, lists);
    }
    /* -10 over all cubes leaves every cube to the set of all cubes */
    if (o.tag == -10 && cube == -1) freeCubeMasks(s);
    int32_t answer = -1;
    if (!bad && loaded && st == QOV_OK) {
        q->masks = s->masks;
        q->cubeMasks = s->cubeMasks;
        q->cubeMaskCount = s->cubeMaskCount;
        answer = ProcessFilters(q, s->c->node->base.pool, cube);
    }
    sendI32(answer);
    if (!loaded && q != nullptr && st == QOV_OK) {
        qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR, L"The level filter names cube %d, which this query has not loaded.", 0, cube);
        st = CQ_S_FAILED;
    }
    if (bad && st == QOV_OK) st = refuse(o, L"level filter of this request");
    if (st == QOV_OK && answer < 0) st = QOV_S_NOMEM;
    return st;
}

/* -11: the WHERE clause, then the filters. */
QovStatus optWhere(OptCtx& o) {
    CpnQueryStep* s = o.s;
    NodeState* ns = o.ns;
    int32_t length = 0;
    bcastI32(&length);
    nodeFree(ns, s->opts.whereText);
    s->opts.whereText = nullptr;
    QovStatus st = QOV_OK;
    if (length >= 1) {
        s->opts.whereText = static_cast<char*>(nodeAlloc(ns, static_cast<int64_t>(length) + 1));
        st = bcastInto(s->opts.whereText, length, grid()->typeChar, ns);
    }
    int32_t cube = 0, all = 0;
    bcastI32(&cube);
    bcastI32(&all);
    if (all != 0) cube = -1;
    QueryCubes* q = viewOf(s);
    int32_t answer = -1;
    if (st == QOV_OK && q != nullptr) {
        const QovStatus w = SetWhereClause(q, ns->base.pool, journalOf(ns), s->opts.whereText, ns->options.nameEncoding);
        if (w == QOV_S_NOMEM) st = w;
        if (st == QOV_OK) answer = ProcessFilters(q, ns->base.pool, cube);
    }
    sendI32(answer);
    if (st == QOV_OK && q == nullptr) return refuse(o, L"query filter without loaded cubes");
    if (st == QOV_OK && answer < 0) st = QOV_S_NOMEM;
    return st;
}

/* -13: the sensitivity request, its output-variable ids mapped to the Captain's list. */
QovStatus optSensitivity(OptCtx& o) {
    CpnQueryStep* s = o.s;
    NodeState* ns = o.ns;
    CpnQueryOptions& p = s->opts;
    QovStatus st = QOV_OK;
    auto list = [&](int32_t* count, int32_t** items) {
        int32_t c = 0;
        bcastI32(&c);
        if (c < 1) return;
        nodeFree(ns, *items);
        *items = static_cast<int32_t*>(nodeAlloc(ns, 4 * static_cast<int64_t>(c)));
        const QovStatus r = bcastInto(*items, c, grid()->typeInt32, ns);
        if (st == QOV_OK) st = r;
        *count = *items != nullptr ? c : 0;
    };
    int32_t vars = 0;
    list(&p.sensFactorCount, &p.sensFactors);
    int32_t before = p.sensVarCount;
    list(&p.sensVarCount, &p.sensVars);
    vars = p.sensVarCount != before || p.sensVarCount > 0 ? p.sensVarCount : 0;
    bcastI32(&p.sensSettings[0]);
    bcastI32(&p.sensSettings[1]);
    bcastF64(p.sensSizes, 2);
    if (st != QOV_OK) return st;
    if (vars == 0) return CQ_S_FAILED;
    for (int32_t i = 0; i < p.sensVarCount; ++i) {
        int32_t found = -1;
        for (int32_t j = 0; j < s->outVarCount && found < 0; ++j)
            if (s->outVars[j].attr[4] == p.sensVars[i]) found = j;
        if (found < 0) {
            qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, ostrelMsg(806), p.sensVars[i]);
            return CQ_S_FAILED;
        }
        p.sensVars[i] = found;
    }
    return QOV_OK;
}

/* The query view's marks of the portfolio filters: the status bytes, or the details bytes, of the view's cubes. */
void takeFilterMarks(CaptainNode* c, bool details) {
    QueryCubes* v = c->queryCubes;
    QovrskPrivate* q = v != nullptr ? v->compute : nullptr;
    if (q == nullptr || q->cubes == nullptr) return;
    const int32_t cubes = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    for (int32_t j = 0; j < v->cubeCount; ++j) {
        CubeQueryCtx& x = v->cubes[j];
        if (x.cubeNumber < 0 || x.cubeNumber >= cubes) continue;
        const CubeCtx& cc = q->cubes[x.cubeNumber];
        if (details) {
            if (cc.detailStatus != nullptr) x.detailFilter = cc.detailStatus;
        } else if (cc.filterStatus != nullptr) {
            x.filterMarks = cc.filterStatus;
            x.passCount = cc.includedCount;
        }
    }
}

/*
** The positions a filter is evaluated on. A query run's stored cube may
** hold no position rows: they are loaded again from the cube's files.
** False when they cannot be had: without the files' paths (journalled
** here), or when the load fails (*st its status, journalled by the load).
*/
bool filterPositions(CaptainNode* c, QueryCubes* v, QovStatus* st) {
    const QovrskPrivate* q = v != nullptr ? v->compute : computeOf(c);
    if (q == nullptr || q->cubes == nullptr || q->cubes[0].positionRows != nullptr) return true;
    if (c->cubeInfo == nullptr || c->cubeInfo->paths[CPB_POS] == nullptr) {
        journalStatus(c->node, QOV_LVL_ERROR, kDetNoCube);
        return false;
    }
    const QovStatus loaded = LoadDetailPositions(c);
    if (loaded == QOV_OK) return true;
    *st = loaded;
    return false;
}

/*
** -14: a portfolio filter from its pieces, parsed and evaluated on the
** Captain's positions: the procedure's (mode word nonzero) outside QUERY
** runs marks the positions that take part, any other the details. Every
** path answers the General: the positions that pass, the compiler's
** failure, or -1 when the filter cannot be made or applied.
*/
QovStatus optPortfolioFilter(OptCtx& o) {
    CaptainNode* c = o.s->c;
    NodeState* ns = o.ns;
    int32_t m = 0, n = 0;
    bcastI32(&m);
    bcastI32(&n);
    c->portFilterMode = m != 0 ? PORTF_MODE_PROC : PORTF_MODE_QUERY;
    if (n < 1 && c->portFilter == nullptr) {
        sendI32(1);
        return QOV_OK;
    }
    PortfolioFilter* f = portfReset(c->portFilter, ns->base.pool, journalOf(ns), ns->options.nameEncoding, ns->posVars,
                                    ns->posVarCount);
    if (c->portFilter == nullptr) c->portFilter = f;
    char* text = nullptr;
    int32_t capacity = 0;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < n; ++i) {
        int32_t length = 0;
        bcastI32(&length);
        if (length < 1) continue;
        if (length > capacity) {
            nodeFree(ns, text);
            text = static_cast<char*>(nodeAlloc(ns, length));
            capacity = text != nullptr ? length : 0;
        }
        const QovStatus r = bcastInto(text, length, grid()->typeChar, ns);
        if (st == QOV_OK) st = r;
        if (r == QOV_OK && f != nullptr) portfSetFilter(f, text, length);
    }
    nodeFree(ns, text);
    int32_t reply = -1;
    if (f != nullptr && st == QOV_OK) {
        reply = portfParse(f);
        if (reply == 0) {
            QueryCubes* v = c->queryCubes;
            if (ns->options.runType != OSTREL_TASK_QUERY && m != 0) {
                reply = portfEvaluateCpn(f, c, n);
                takeFilterMarks(c, false);
                if (reply >= 0 && v != nullptr) reply = ProcessFilters(v, ns->base.pool, -1);
            } else {
                /* positions that cannot be had leave the filter unapplied; a failed load fails the tag's sum */
                if (!filterPositions(c, v, &st)) reply = -1;
                if (st == QOV_OK && reply == 0) {
                    reply = portfEvaluateCpnDetails(f, c, n);
                    takeFilterMarks(c, true);
                    if (reply >= 0 && v != nullptr) reply = ProcessDetailFilters(v, ns->base.pool);
                }
            }
        }
    }
    sendI32(reply);
    return st == QOV_S_NOMEM ? QOV_OK : st;
}

/* Every added scenario's own compiled perturbations, found by its name and version in the set. */
void linkScenarioPerturbations(QovrskPrivate* q) {
    if (q == nullptr) return;
    for (CpnScenario* c = q->addedScenarios; c != nullptr; c = c->next) {
        AddedScenario* a = addedOf(c);
        c->perturbations = q->portfolioPerturbs != nullptr ? ppertGetPpertMethPos(q->portfolioPerturbs, a->texts[0], a->texts[1])
                                                           : nullptr;
        c->perturbsInstruments = c->perturbations != nullptr ? 1 : 0;
    }
}

/* A text of the -16 payload into a buffer grown to its length (drained, and null, when it cannot grow). */
const char* perturbationText(NodeState* ns, char** buffer, int32_t* capacity, int32_t length) {
    if (length <= 0) return nullptr;
    if (length >= *capacity) {
        nodeFree(ns, *buffer);
        *buffer = static_cast<char*>(nodeAlloc(ns, static_cast<int64_t>(length) + 1));
        *capacity = *buffer != nullptr ? length + 1 : 0;
    }
    if (*buffer == nullptr) {
        drain(length, grid()->typeChar, ns);
        return nullptr;
    }
    bcastChars(*buffer, length);
    (*buffer)[length] = '\0';
    return *buffer;
}

/*
** -16: the perturbation scenarios. The set is reset, every scenario and
** perturbation taken (the whole payload is received whatever fails) and
** the set compiled again; every added scenario then finds its own method.
** The base perturbations of step 29 are kept across the reset, which
** would drop them and leave the next pricing on the stored rows. A
** failure is journalled and fails the option.
*/
QovStatus optPerturbations(OptCtx& o) {
    NodeState* ns = o.ns;
    /* the compute object whose scenario list the added scenarios join */
    QueryCubes* v = viewOf(o.s);
    QovrskPrivate* q = v != nullptr && v->compute != nullptr ? v->compute : computeOf(o.s->c);
    const bool layout = perturbableLayout(ns->posVars, ns->posVarCount);
    PortPertSet* set = nullptr;
    if (q != nullptr && layout) {
        PortPertScenario base{};
        int32_t baseCCVar = 0;
        if (q->portfolioPerturbs != nullptr) {
            base = q->portfolioPerturbs->base;
            baseCCVar = q->portfolioPerturbs->baseCCVar;
        }
        const int32_t slots = q->threadCount > 0 ? q->threadCount : 1;
        set = ppertReset(q->portfolioPerturbs, ns->options.nameEncoding, ns->base.pool, ns->taskJnl, ns->posVars,
                         ns->posVarCount, slots, 1);
        if (set != nullptr) {
            q->portfolioPerturbs = set;
            set->base = base;
            set->baseCCVar = baseCCVar;
        }
    }
    QovStatus st = set != nullptr ? QOV_OK : layout ? QOV_S_NOMEM : QOV_S_BADARG;
    int32_t scenarios = 0;
    bcastI32(&scenarios);
    if (st == QOV_OK && scenarios > 0) st = ppertSetNumScenarios(set, scenarios);
    char* texts[2] = {nullptr, nullptr};
    int32_t capacity[2] = {0, 0};
    for (int32_t i = 0; i < scenarios; ++i) {
        char name[33] = {}, version[33] = {};
        bcastChars(name, 32);
        bcastChars(version, 32);
        int32_t count = 0;
        bcastI32(&count);
        if (st == QOV_OK) {
            const int32_t r = ppertSetScenario(set, i, count > 0 ? count : 0, name, version);
            if (r != 0) st = r == -1 ? QOV_S_BADARG : static_cast<QovStatus>(r);
        }
        for (int32_t j = 0; j < count; ++j) {
            int32_t a = 0, b = 0, c = 0, e = 0, l1 = 0, l2 = 0;
            double d[3] = {};
            bcastI32(&a);
            bcastI32(&b);
            bcastF64(d, 3);
            bcastI32(&l1);
            const char* text1 = perturbationText(ns, &texts[0], &capacity[0], l1);
            bcastI32(&c);
            bcastI32(&l2);
            const char* text2 = perturbationText(ns, &texts[1], &capacity[1], l2);
            bcastI32(&e);
            if (st != QOV_OK) continue;
            if ((l1 > 0 && text1 == nullptr) || (l2 > 0 && text2 == nullptr)) {
                st = QOV_S_NOMEM;
                continue;
            }
            const int32_t r = ppertSetScenarioPerturb(set, i, j, a, b, l1 > 0 ? l1 : 0, d[0], d[1], d[2], text1, c,
                                                      l2 > 0 ? l2 : 0, text2, e);
            if (r != 0) st = r == -1 ? QOV_S_BADARG : static_cast<QovStatus>(r);
        }
    }
    nodeFree(ns, texts[0]);
    nodeFree(ns, texts[1]);
    const uint32_t f = ns->options.runFlags;
    if (set != nullptr) {
        const QovStatus generated = ppertGenerate(set, (f & OSTREL_RUN_DEBUG_PORTPERTS) != 0 ? 1 : 0, (f & 2u) != 0 ? 1 : 0);
        if (st == QOV_OK) st = generated;
    }
    linkScenarioPerturbations(q);
    if (st != QOV_OK) qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(490));
    return st;
}

/*
** Step 1 of -17 and -19: the portfolio columns, only while the node has
** none: the count and, per column, its index among the position variables
** and among the second list (-1 none). Lists that cannot be kept fail the
** option (read whole first).
*/
QovStatus portfolioColumns(OptCtx& o) {
    CpnQueryStep* s = o.s;
    if (s->portColumns != 0) return QOV_OK;
    int32_t count = 0;
    bcastI32(&count);
    if (count <= 0) return QOV_OK;
    QovStatus st = QOV_OK;
    for (int32_t*& list : s->portLists) {
        nodeFree(o.ns, list);
        list = static_cast<int32_t*>(nodeAlloc(o.ns, 4 * static_cast<int64_t>(count)));
        if (list != nullptr) bcastI32(list, count);
        else drain(count, grid()->typeInt32, o.ns);
        if (list == nullptr) st = QOV_S_NOMEM;
    }
    if (st == QOV_OK) s->portColumns = count;
    return st;
}

/* -17: the column list and the four settings (value limit, filtered counting, logical cube, mode) of column information. */
QovStatus optColumnInfo(OptCtx& o) {
    QovStatus st = portfolioColumns(o);
    ColInfoRequest& r = o.s->opts.colInfo;
    int32_t count = 0;
    bcastI32(&count);
    if (count > r.capacity) {
        nodeFree(o.ns, r.columns);
        r.columns = static_cast<int32_t*>(nodeAlloc(o.ns, 4 * static_cast<int64_t>(count)));
        r.capacity = r.columns != nullptr ? count : 0;
    }
    if (count > 0 && r.columns != nullptr) bcastI32(r.columns, count);
    else if (count > 0) drain(count, grid()->typeInt32, o.ns);
    /* a list that could not be kept selects nothing wrong: the option fails its sum */
    if (count > 0 && r.columns == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    r.count = r.columns != nullptr || count <= 0 ? count : 0;
    /* in the order the client's column-information record holds them */
    int32_t settings[4] = {0, 0, -1, 0};
    bcastI32(settings, 4);
    r.limit = settings[0];
    r.filtered = settings[1];
    r.cube = settings[2];
    r.mode = settings[3];
    return st;
}

/* -19: the portfolio columns, and the selection, which lays out the General's answer alone: a detail row is the whole position row. */
QovStatus optPortColumns(OptCtx& o) {
    QovStatus st = portfolioColumns(o);
    int32_t n = 0;
    bcastI32(&n);
    if (n > 0) drain(n, grid()->typeInt32, o.ns);
    return st;
}

/*
** -18: the active scenarios. A count of 0 makes every added scenario
** inactive, a negative count numbers them all from 1, a list numbers only
** those it names, in list order. Then the states are priced with their
** progress to the client.
*/
QovStatus optActiveScenarios(OptCtx& o) {
    NodeState* ns = o.ns;
    int32_t count = 0;
    bcastI32(&count);
    int32_t* list = count >= 1 ? static_cast<int32_t*>(nodeAlloc(ns, 4 * static_cast<int64_t>(count))) : nullptr;
    QovStatus st = count >= 1 && list == nullptr ? QOV_S_NOMEM : QOV_OK;
    /* the General relays each number as it reads it */
    for (int32_t i = 0; i < count; ++i) {
        if (list != nullptr) bcastI32(&list[i]);
        else drain(1, grid()->typeInt32, ns);
    }
    o.s->opts.activeScenarios = count;
    QueryCubes* v = viewOf(o.s);
    QovrskPrivate* q = v != nullptr ? v->compute : nullptr;
    if (st == QOV_OK) {
        int32_t number = 0;
        for (CpnScenario* c = q != nullptr ? q->addedScenarios : nullptr; c != nullptr; c = c->next) {
            AddedScenario* a = addedOf(c);
            bool on = count < 0;
            for (int32_t i = 0; i < count && !on; ++i) on = list[i] == a->number;
            a->activeNumber = on ? ++number : 0;
        }
    }
    nodeFree(ns, list);
    /* the pricing runs, with its progress exchange, whatever the list gave */
    const QovStatus priced = QueryPriceStates(o.s->c, v);
    if (st == QOV_OK) st = priced;
    if (vote(ns, st) != QOV_OK) return st != QOV_OK ? st : CQ_S_FAILED;
    if ((ns->options.modeFlags & OSTREL_MODE_TMX_BALANCE) != 0) return refuse(o, L"transition-matrix balance data");
    return st;
}

/*
** -20: the output data-set requests of the query phase. Every node learns
** whether all took the requests before any layout is agreed, so that no
** node waits in a column agreement another has left; then the layouts,
** the query types included. Positions carry their instrument number in
** the 8 bytes before a row's end: the offset is the longest row of the
** loaded cubes less 8 (0 without cubes).
*/
QovStatus optDataSetRequests(OptCtx& o) {
    NodeState* ns = o.ns;
    /* a failed intake leaves none of its types behind to be agreed by a later request */
    const uint32_t before = QovDSActiveTypes(static_cast<DSController*>(ns->dsController));
    if (vote(ns, CpnReceiveDSReqs(o.s->c)) != QOV_OK) {
        QovDSDropTypesSince(static_cast<DSController*>(ns->dsController), before);
        return OSTREL_S_STOP;
    }
    const CaptainCubes* cubes = captainCubesOf(o.s->c);
    const int32_t longest = cubes != nullptr && cubes->cubes > 0 ? cubes->maxRowLength : 0;
    const int32_t offset = longest >= 8 ? longest - 8 : 0;
    return CpnInitDSReqs(o.s->c, offset, 1, 0) == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/*
** -21: one output data set finished and shipped to the General, after the
** query's memory is given back; then the journals. A type without a
** writer on the Captains does nothing but the journals.
*/
QovStatus optWriteDataSet(OptCtx& o) {
    CpnQueryStep* s = o.s;
    NodeState* ns = o.ns;
    const OSTREL_OPTIONS& opt = ns->options;
    const bool timing = (opt.runFlags & OSTREL_RUN_TIMING) != 0 && opt.interactiveMode == 0;
    const int64_t start = timing ? gridNow() : 0;
    if ((opt.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0 && ns->errJnl != nullptr)
        qovlMessageToJnl(ns->errJnl, QOV_LVL_INFO,
                         L"MEM-Captain: freeing query memory to close along-side data sets on Worker %d", 0, ns->ownRank);
    if (QueryCubes* q = viewOf(s)) FreeQueryMemory(q);
    int32_t type = 0, unused = 0;
    bcastI32(&type);
    bcastI32(&unused);
    CaptainNode* c = s->c;
    QovStatus st = QOV_OK;
    const char* label = nullptr;
    switch (type) {
    case OSTREL_DS_ALLPRICE: st = QOVSendAllpriceToDS(c); label = "Time to write AllPrice to DS"; break;
    case OSTREL_DS_INSTVALS: st = QOVSendInstValsDS(c); label = "Time to write InstVals to DS"; break;
    case OSTREL_DS_CASHFLOW: st = QOVCompleteCFToDS(c); label = "Time to write AllCashflow to DS"; break;
    case OSTREL_DS_ALLMIT: st = QOVSendAllMitigantToDS(c); label = "Time to write AllMitigation to DS"; break;
    case OSTREL_DS_SCENTRANS: st = QOVSendScenTransDS(c); label = "Time to write ScenTrans to DS"; break;
    case OSTREL_DS_OBJMSGDS: st = QOVSendObjMsgDsToDS(c); label = "Time to write ObjMsgDs to DS"; break;
    case OSTREL_DS_SIMVAL2: st = QOVSendSimVal2DS(c); label = "Time to write SimVals2 to DS"; break;
    default: break;
    }
    if (timing && label != nullptr && ns->taskJnl != nullptr)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"RSKTIMER-Captain: %hs took %.3f seconds.", 0, label,
                         static_cast<double>(static_cast<uint64_t>(gridNow()) - static_cast<uint64_t>(start)) / 1000.0);
    journalToGeneral(c, JNL_BOTH);
    return st;
}

/*
** -24: scenarios deleted by their numbers (all of them when every one is
** named): their nodes leave the list with their prices, the others are
** numbered again in list order, and the method runtime deletes the same.
*/
QovStatus optDeleteScenarios(OptCtx& o) {
    NodeState* ns = o.ns;
    int32_t count = 0;
    bcastI32(&count);
    int32_t* numbers = count >= 1 ? static_cast<int32_t*>(nodeAlloc(ns, 4 * static_cast<int64_t>(count))) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (numbers != nullptr) bcastI32(&numbers[i]);
        else drain(1, grid()->typeInt32, ns);
    }
    if (count >= 1 && numbers == nullptr) return QOV_S_NOMEM;
    QueryCubes* v = viewOf(o.s);
    QovStatus st = DeleteScenarios(v != nullptr ? v->compute : nullptr, ns, count, numbers);
    void** runtime = ns->program != nullptr ? ns->program->runtime : nullptr;
    if (st == QOV_OK && count > 0 && runtime != nullptr && runtime[kDeleteDynamicScens] != nullptr)
        st = reinterpret_cast<DeleteScenFn>(runtime[kDeleteDynamicScens])(runtime, count, numbers);
    nodeFree(ns, numbers);
    return st;
}

/*
** -26 to -29: computed columns. They act only in STRESS runs or on cubes
** held by position (elsewhere the General alone keeps them); each change
** takes the General's payload whole. What a change answers is the
** General's to tell the client: the option fails only when a record
** cannot be received or the row layout cannot be rebuilt.
*/
QovStatus optComputedColumns(OptCtx& o) {
    CpnQueryStep* s = o.s;
    NodeState* ns = o.ns;
    if (ns->options.runType != OSTREL_TASK_STRESS && !s->byPosition) return QOV_OK;
    QovStatus st = QOV_OK;
    /* a record that cannot be held fails the option; the later ones still come */
    auto nameInfo = [&](NameInfo* v) {
        *v = NameInfo{};
        const QovStatus r = ostrel_bcastNameInfo(ns->base.pool, v, 1, general(), grid()->commWorld, ns->ownRank);
        if (st == QOV_OK) st = r;
        return r == QOV_OK;
    };
    /*
    ** int32 L, then L characters into a zero-ended block (null for L < 1,
    ** or without memory: drained). L = -1 is a column the General did not
    ** take: it changes nothing.
    */
    auto text = [&](int32_t* length) -> char* {
        int32_t L = 0;
        bcastI32(&L);
        *length = L;
        if (L < 1) return nullptr;
        char* t = static_cast<char*>(nodeAlloc(ns, static_cast<int64_t>(L) + 1));
        if (bcastInto(t, L, grid()->typeChar, ns) != QOV_OK && st == QOV_OK) st = QOV_S_NOMEM;
        return t;
    };
    if (o.tag == -26 || o.tag == -28) {
        int32_t count = 0;
        bcastI32(&count);
        const bool buffer = CreateClBuffer(ns) == QOV_OK;
        if (!buffer && st == QOV_OK) st = QOV_S_NOMEM;
        for (int32_t i = 0; i < count; ++i) {
            NameInfo v{};
            const bool held = nameInfo(&v);
            uint8_t flag = 0;
            bcastBytes(&flag, 1);
            int32_t L = 0;
            char* t = text(&L);
            if (held && buffer && (L == 0 || (L > 0 && t != nullptr))) {
                const ComputedSource source{L, t};
                AddOrValidateComputedColumn(ns, &source, &v, flag, o.tag == -28 ? 1 : 0);
            }
            nodeFree(ns, t);
            nodeFree(ns, v.text);
        }
        /* no method of this grid reads the top level yet */
        if (ns->ownRank == ns->baseCaptain) sendI32(0);
    } else if (o.tag == -27) {
        int32_t count = 0;
        bcastI32(&count);
        if (count == 0) DeleteComputedColumn(ns, "", 0);
        /* a name the General could not take comes as length -1 and names no column */
        for (int32_t i = 0; i < count; ++i) {
            int32_t L = 0;
            bcastI32(&L);
            char name[32] = {};
            if (L < 1 || L > 32) continue;
            bcastChars(name, L);
            DeleteComputedColumn(ns, name, L);
        }
    } else {
        int32_t index = 0;
        bcastI32(&index);
        NameInfo v{};
        const bool held = nameInfo(&v);
        int32_t L = 0;
        char* t = text(&L);
        const ComputedColumns* table = ns->computed;
        const int32_t added = table != nullptr ? table->added : 0;
        if (held && (L == 0 || (L > 0 && t != nullptr)) && index >= 0 && index < added && CreateClBuffer(ns) == QOV_OK)
            UpdateComputedColumn(ns, index, &v, L, t, 0);
        nodeFree(ns, t);
        nodeFree(ns, v.text);
    }
    const QovStatus init = InitComputedColumns(ns);
    return st != QOV_OK ? st : init;
}

/*
** -30: the overlap check of k portfolio filters. Each filter is parsed as
** it comes and evaluated on every position of every cube; a filter that
** does not parse answers -(its number), the last such one winning.
** Otherwise the General hears how many positions pass two filters or
** more, then per position its InstID (256 characters) and its k
** membership bytes. A stored cube without its position rows has them
** loaded again first. Every path answers the General; positions that
** cannot be had, or memory that runs out, answer no positions and fail
** the option at its sum.
*/
QovStatus optFilterOverlap(OptCtx& o) {
    CaptainNode* c = o.s->c;
    NodeState* ns = o.ns;
    int32_t k = 0;
    bcastI32(&k);
    PortfOverlap ov{};
    QovStatus loaded = QOV_OK;
    const bool rows = k < 1 || filterPositions(c, c->queryCubes, &loaded);
    bool failed = !rows || portfOverlapStart(&ov, c, k) != 0;
    int32_t code = 0;
    char* text = nullptr;
    int32_t capacity = 0;
    for (int32_t i = 0; i < k; ++i) {
        int32_t length = 0;
        bcastI32(&length);
        c->portFilterMode = PORTF_MODE_QUERY;
        PortfolioFilter* f = portfReset(c->portFilter, ns->base.pool, journalOf(ns), ns->options.nameEncoding, ns->posVars,
                                        ns->posVarCount);
        if (c->portFilter == nullptr) c->portFilter = f;
        if (length >= 1 && length > capacity) {
            nodeFree(ns, text);
            text = static_cast<char*>(nodeAlloc(ns, length));
            capacity = text != nullptr ? length : 0;
        }
        if (length >= 1 && text == nullptr) {
            drain(length, grid()->typeChar, ns);
            failed = true;
        } else if (length >= 1 && bcastInto(text, length, grid()->typeChar, ns) != QOV_OK) {
            failed = true;
        }
        if (failed || f == nullptr) {
            failed = true;
            continue;
        }
        if (length >= 1) portfSetFilter(f, text, length);
        if (portfParse(f) != 0) code = -(i + 1);
        else if (portfOverlapMark(&ov, c, f, i) != 0) failed = true;
    }
    nodeFree(ns, text);
    if (!failed && code == 0 && portfOverlapCollect(&ov, c, ns->posVars, ns->posVarCount) != 0) failed = true;
    if (failed) {
        /* no positions, and the sum after the option fails on every node; a missing cube is journalled already */
        if (rows) journalStatus(ns, QOV_LVL_ERROR, QOV_S_NOMEM);
        sendI32(0);
        portfOverlapFree(&ov, c);
        return CQ_S_FAILED;
    }
    sendI32(code != 0 ? code : ov.count);
    for (int32_t r = 0; code == 0 && r < ov.count; ++r) {
        ostrel_MPI_Send(ov.ids + static_cast<int64_t>(r) * PORTF_INSTID_CHARS, PORTF_INSTID_CHARS, grid()->typeChar, general(), 0,
                        grid()->commWorld);
        ostrel_MPI_Send(ov.members + static_cast<int64_t>(r) * k, k, grid()->typeByte, general(), 0, grid()->commWorld);
    }
    portfOverlapFree(&ov, c);
    return QOV_OK;
}

/* -31: distinct values of a class variable; answered with no values on this grid. */
QovStatus optDistinctValues(OptCtx& o) {
    CpnQueryStep* s = o.s;
    NodeState* ns = o.ns;
    int32_t v = 0;
    bcastI32(&v);
    if (v < 0) return QOV_OK;
    int32_t filter = 0, noKeys = 0;
    bcastI32(&filter);
    bcastI32(&noKeys);
    QueryCubes* view = viewOf(s);
    QovrskPrivate* q = view != nullptr ? view->compute : nullptr;
    CCVarLevels* cc = levelsOf(s);
    QovStatus st = QOV_OK;
    /* the levels of a position class variable are made from the loaded cubes' keys first */
    if (q != nullptr && q->cubes != nullptr && cc != nullptr && v < cc->positionK) st = qovrskccCreateLevelKeysForCCVarNum(q, v);
    const bool answering = ns->ownRank == ns->baseCaptain || s->byPosition;
    int32_t word = 0;
    ostrelRecvInt(&word, general());
    if (word == -1) return st;
    if (!answering) {
        sendI32(0);
        return st;
    }
    /*
    ** The levels in level order, with their selected and row counts; a
    ** filter index naming an identity (1) or secondary (2) filter leaves
    ** out the levels that filter drops.
    */
    const bool known = st == QOV_OK && cc != nullptr && v >= 0 && v < cc->K;
    const LevelMask* mask = known && s->masks != nullptr && v < s->n ? &s->masks[v] : nullptr;
    const int32_t bit = filter == 1 || filter == 2 ? kModeBit[filter - 1] : 0;
    auto passes = [&](const CCLevelNode* n) {
        return bit == 0 || mask == nullptr || mask->bytes == nullptr || n->level < 0 || n->level >= mask->length ||
               (mask->bytes[n->level] & bit) == 0;
    };
    int32_t count = 0;
    for (const CCLevelNode* n = known ? cc->v[v].first : nullptr; n != nullptr; n = n->next) count += passes(n) ? 1 : 0;
    const int32_t width = known ? cc->v[v].width : 0;
    const int32_t room = count < kClassInfoPiece ? count : kClassInfoPiece;
    auto* counts = room > 0 ? static_cast<int32_t*>(nodeAlloc(ns, 8 * static_cast<int64_t>(room))) : nullptr;
    auto* keys = room > 0 && noKeys == 0 ? static_cast<uint8_t*>(nodeAlloc(ns, static_cast<int64_t>(room) * width)) : nullptr;
    if (room > 0 && (counts == nullptr || (noKeys == 0 && keys == nullptr))) {
        nodeFree(ns, counts);
        nodeFree(ns, keys);
        sendI32(0);
        return st != QOV_OK ? st : QOV_S_NOMEM;
    }
    sendI32(count);
    const CCLevelNode* n = known ? cc->v[v].first : nullptr;
    for (int32_t done = 0; done < count;) {
        int32_t k = 0;
        for (; n != nullptr && k < room && done + k < count; n = n->next) {
            if (!passes(n)) continue;
            counts[k] = n->selected;
            counts[room + k] = n->rows;
            if (keys != nullptr) memcpy(keys + static_cast<int64_t>(k) * width, n->value, static_cast<size_t>(width));
            ++k;
        }
        ostrel_MPI_Send(counts, k, grid()->typeInt32, general(), 0, grid()->commWorld);
        ostrel_MPI_Send(counts + room, k, grid()->typeInt32, general(), 0, grid()->commWorld);
        if (keys != nullptr) ostrel_MPI_Send(keys, static_cast<int64_t>(k) * width, grid()->typeChar, general(), 0, grid()->commWorld);
        done += k;
        if (k == 0) break;
    }
    nodeFree(ns, counts);
    nodeFree(ns, keys);
    return st;
}

/* -32: the statistics selection, each allocation voted on by every node. */
QovStatus optStatSelection(OptCtx& o) {
    CpnQueryOptions& p = o.s->opts;
    NodeState* ns = o.ns;
    int32_t n = 0;
    bcastI32(&n);
    bool failed = n < 0;
    if (!failed && n > p.statMapCapacity) {
        nodeFree(ns, p.statMap);
        p.statMap = static_cast<uint8_t*>(nodeAlloc(ns, n));
        p.statMapCapacity = p.statMap != nullptr ? n : 0;
        failed = p.statMap == nullptr;
    } else if (!failed && p.statMap != nullptr) {
        memset(p.statMap, 0, static_cast<size_t>(p.statMapCapacity));
    }
    if (vote(ns, failed ? QOV_S_NOMEM : QOV_OK) != QOV_OK) return CQ_S_FAILED;
    int32_t selected = 0;
    bcastInto(p.statMap, n, grid()->typeByte, ns);
    bcastI32(&selected);
    if (vote(ns, QOV_OK) != QOV_OK) return CQ_S_FAILED;
    p.statCount = n;
    p.statSelected = selected;
    return QOV_OK;
}

/* -33: the query step's results kept as a cube of their own. */
QovStatus optPersist(OptCtx& o) { return CpnOptPersistResults(o.s); }

/* -40: the scenarios chosen for output; no scenarios are added on this grid, so nothing is marked. */
QovStatus optOutputScenarios(OptCtx& o) {
    int32_t n = 0;
    bcastI32(&n);
    /* the General relays each entry as it reads it */
    for (int32_t i = 0; i < n; ++i) drain(1, grid()->typeInt32, o.ns);
    return QOV_OK;
}

/*
** -1: new scenarios from the General. Each is received whole into a node
** of the compute object's added-scenario list and a record of the method
** runtime, inactive unless every scenario is active. The two sums meet
** the General's; a state count other than the one announced, or a node
** that cannot be had, still receives the whole payload and fails the
** option's own sum. A client whose count of states puts the kept
** scenarios' elsewhere than the node files do fails the records' sum
** with the word of a damaged cube, so that no node takes it for a lack
** of memory.
*/
QovStatus addScenarios(NodeState* ns, QovrskPrivate* q, bool allActive) {
    bool damaged = false;
    const bool distribute = ns->options.runType == OSTREL_TASK_DISTRIBUTE;
    int32_t n = 0;
    bcastI32(&n);
    if (distribute && n == 0) return QOV_OK;
    if (n < 0) n = 0;
    int32_t* counts = n > 0 ? static_cast<int32_t*>(nodeAlloc(ns, 4 * static_cast<int64_t>(n))) : nullptr;
    if (vote(ns, n > 0 && counts == nullptr ? QOV_S_NOMEM : QOV_OK) != QOV_OK) return QOV_S_NOMEM;
    /* the General relays each value as it reads it */
    for (int32_t i = 0; i < n; ++i) bcastI32(&counts[i]);
    int32_t total = 0;
    bcastI32(&total);
    const int32_t W = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    int32_t old = 0;
    AddedScenario* tail = nullptr;
    for (CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; a != nullptr; a = a->next, ++old) tail = addedOf(a);
    /* the nodes, announced state counts first */
    QovStatus st = q == nullptr && n > 0 ? CQ_S_FAILED : QOV_OK;
    AddedScenario* fresh = nullptr;
    AddedScenario** link = &fresh;
    /* the states of the cubes' kept scenarios come first */
    const int32_t storedRows = qovrskKeptSteps(q);
    int32_t next = tail != nullptr ? tail->s.firstStateNumber + (tail->s.steps > 0 ? tail->s.steps : 1) : storedRows;
    /*
    ** The client numbers the added states after the kept scenarios its
    ** descriptor lists: a results cube whose node files keep other
    ** scenarios than that (a damaged descriptor) would have every added
    ** state numbered off, so the option fails with both counts.
    */
    if (st == QOV_OK && q != nullptr && q->cubeResults != nullptr) {
        int64_t added = 0;
        for (const CpnScenario* a = q->addedScenarios; a != nullptr; a = a->next) added += a->steps > 0 ? a->steps : 0;
        for (int32_t i = 0; i < n; ++i) added += counts[i] > 0 ? counts[i] : 0;
        const int64_t listed = static_cast<int64_t>(total) - added;
        if (listed != storedRows) {
            /* the line goes to the client with the journals that the failed session relays */
            static const QOVChar kDamaged[] =
                L"The cube's descriptor lists %lld states of kept scenarios; its node files keep %d. The results cube is damaged.";
            if (QOVJournal* j = journalOf(ns)) qovlMessageToJnl(j, QOV_LVL_ERROR, kDamaged, 0, static_cast<long long>(listed), storedRows);
            st = CQ_S_FAILED;
            damaged = true;
        }
    }
    for (int32_t i = 0; i < n && st == QOV_OK; ++i) {
        AddedScenario* a = newAdded(ns, counts[i], W);
        if (a == nullptr) {
            st = QOV_S_NOMEM;
            break;
        }
        a->number = old + i;
        a->s.firstStateNumber = next;
        next += counts[i] > 0 ? counts[i] : 1;
        a->activeNumber = allActive ? a->number + 1 : 0;
        *link = a;
        link = reinterpret_cast<AddedScenario**>(&a->s.next);
    }
    if (st != QOV_OK) {
        freeAdded(ns, fresh);
        fresh = nullptr;
    }
    /* the method runtime's records of the new scenarios */
    void** runtime = ns->program != nullptr ? ns->program->runtime : nullptr;
    QueryScenario* records = nullptr;
    if (st == QOV_OK && n > 0 && runtime != nullptr && runtime[kAllocScenData] != nullptr)
        st = reinterpret_cast<AllocScenFn>(runtime[kAllocScenData])(runtime, n, &records);
    nodeFree(ns, counts);
    /* the sum says which failure it was: every node, the General too, names a damaged cube as such */
    const int32_t sum = voteSum(ns, st, damaged ? GQ_VOTE_DAMAGED_CUBE : 1);
    if (sum != 0) {
        freeAdded(ns, fresh);
        return st != QOV_OK ? st : addedVoteStatus(sum);
    }
    /* every scenario's description, in order */
    AddedScenario* a = fresh;
    QueryScenario* r = records;
    QovStatus got = QOV_OK;
    for (int32_t i = 0; i < n; ++i) {
        const QovStatus one = receiveAdded(ns, a, W);
        if (got == QOV_OK) got = one;
        if (a != nullptr) {
            a->query = r;
            a->runtime.position = a->number + 1;
            if (r != nullptr) fillRecord(a, r, q);
            a = addedOf(a->s.next);
        }
        if (r != nullptr) r = r->next;
    }
    if (got != QOV_OK) {
        /* a scenario received short prices nothing: none of this call's is kept */
        freeAdded(ns, fresh);
        return got;
    }
    if (tail != nullptr) tail->s.next = fresh != nullptr ? &fresh->s : nullptr;
    else if (q != nullptr && fresh != nullptr) q->addedScenarios = &fresh->s;
    /* each scenario's own perturbations of the positions */
    if (q != nullptr && q->portfolioPerturbs != nullptr) linkScenarioPerturbations(q);
    return QOV_OK;
}

QovStatus optAddScenarios(OptCtx& o) {
    QueryCubes* v = viewOf(o.s);
    return addScenarios(o.ns, v != nullptr ? v->compute : nullptr, o.s->opts.activeScenarios < 0);
}

/* -39: the hierarchy of the queries that follow, with this Captain's method tables. */
QovStatus optHierarchy(OptCtx& o) { return CpnOptHierarchy(o.ns, o.s->n); }

/* -34: the next batch of a batch query; its failures reach the nodes through the batch's own sums. */
QovStatus optBatch(OptCtx& o) {
    QOVRQB_SetSubportsCpn(o.ns, viewOf(o.s));
    return QOV_OK;
}

/* Handlers by tag (-1 at index 1 .. -42 at index 42); null ends the option phase. */
constexpr OptHandler kHandlers[43] = {
    nullptr,             /* 0 */
    optAddScenarios,     /* -1 */
    optScenarioStates,   /* -2 */
    optStoreI32,         /* -3 */
    optStoreI32,         /* -4 */
    optAlpha,            /* -5 */
    optEvt,              /* -6 */
    optStoreI32,         /* -7 */
    optLevelFilter,      /* -8 */
    nullptr,             /* -9 */
    optLevelFilter,      /* -10 */
    optWhere,            /* -11 */
    optStoreI32,         /* -12 */
    optSensitivity,      /* -13 */
    optPortfolioFilter,  /* -14 */
    optNothing,          /* -15 */
    optPerturbations,    /* -16 */
    optColumnInfo,       /* -17 */
    optActiveScenarios,  /* -18 */
    optPortColumns,      /* -19 */
    optDataSetRequests,  /* -20 */
    optWriteDataSet,     /* -21 */
    nullptr,             /* -22 */
    optScenarioCache,    /* -23 */
    optDeleteScenarios,  /* -24 */
    nullptr,             /* -25 */
    optComputedColumns,  /* -26 */
    optComputedColumns,  /* -27 */
    optComputedColumns,  /* -28 */
    optComputedColumns,  /* -29 */
    optFilterOverlap,    /* -30 */
    optDistinctValues,   /* -31 */
    optStatSelection,    /* -32 */
    optPersist,          /* -33: results kept as a cube */
    optBatch,            /* -34: the next batch of a batch query */
    optFlag,             /* -35 */
    optFlag,             /* -36 */
    optStoreI32,         /* -37 */
    optFlag,             /* -38 */
    optHierarchy,        /* -39: hierarchies */
    optOutputScenarios,  /* -40 */
    optFlag,             /* -41 */
    optFlag,             /* -42 */
};

/* ============================================================ The query */

static_assert(sizeof(QueryHeader) == sizeof(OSTREL_HEADERROW));

/*
** One 80-byte header of a result row per QueryHeader, padded with zeros to
** the kind's row size. A statistics row of the first output variable of a
** result set carries its node's value statistics of its cube (minimum at
** 56, maximum at 48, sum of squares at 64), which the merges fold and the
** mark-to-market row takes; the other statistics rows carry missing values
** there.
*/
uint8_t* rowsOfKind(QOVPool* pool, const QueryCubes* q, const QueryHeader* headers, int32_t rows, int64_t size, int32_t kind) {
    if (rows <= 0) return nullptr;
    auto* out = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(rows) * static_cast<uint64_t>(size), QOV_ALLOC_ZERO));
    if (out == nullptr) return nullptr;
    uint64_t bits = OSTREL_MISSING_BITS;
    double missing = 0;
    memcpy(&missing, &bits, 8);
    for (int32_t r = 0; r < rows; ++r) {
        auto* row = reinterpret_cast<QueryHeader*>(out + r * size);
        memcpy(row, &headers[r], sizeof(QueryHeader));
        if (kind != OSTREL_QK_STATS && kind != OSTREL_QK_STATS_PREPASS) continue;
        const InstStats* st = headers[r].var == 0 ? GetQueryInstStats(q, headers[r].node, headers[r].activePos) : nullptr;
        row->reserved[1] = st != nullptr ? st->maximum : missing;
        row->reserved[2] = st != nullptr ? st->minimum : missing;
        row->reserved[3] = st != nullptr ? st->sumSquares : missing;
    }
    return out;
}

bool anyUnknownKey(const CpnQueryStep* s) {
    for (int32_t i = 0; i < s->n; ++i)
        if (s->keyIndex[i] == CC_LEVEL_UNKNOWN) return true;
    return false;
}

/* The verdict of a sync point as the paths pass it on: out of memory stays, anything else stops. */
QovStatus pathVerdict(QovStatus v) { return v == QOV_OK ? QOV_OK : v == QOV_S_NOMEM ? QOV_S_NOMEM : OSTREL_S_STOP; }

/*
** The market states of the stored cubes for the kinds that read them (the
** statistics pre-pass and risk-factor importance) or when the options ask
** for them: 0 when loaded or not needed, else the loader's failure.
*/
QovStatus marketStatesFor(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    const int32_t kind = s->record.queryKind;
    if (kind != OSTREL_QK_STATS_PREPASS && kind != OSTREL_QK_RFIM && (ns->options.modeFlags & OSTREL_MODE_POSTVARS2) == 0) return QOV_OK;
    const QovStatus st = LoadMarketStates(s->c);
    stepTime(s, "QUERY LoadMarketStates", &s->stepMark);
    return st == QOV_OK || st == QOV_S_NOMEM ? st : CQ_S_FAILED;
}

/*
** The by-state path of one query: market states and option checks, the
** query, the all-reduce of the row count, the benchmark step (nothing
** without benchmark rows). Kinds whose callees are not built on this
** grid fail at the path's first sync point.
*/
QovStatus byStatePath(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    const int32_t kind = s->record.queryKind;
    QovStatus st = QOV_OK;
    int32_t rows = 0;
    s->stepMark = gridNow();
    const bool loaded = (st = marketStatesFor(s)) == QOV_OK;
    if (!loaded) {
        /* the query ends: its failure meets the General at the path's first sync point */
        capSyncPoint(st);
        st = OSTREL_S_STOP;
    } else if (kind == OSTREL_QK_COLINFO) {
        /* an active Captain's delta-gamma start buffer, made once */
        if (s->c->isActive != 0 && viewOf(s) != nullptr) (void)quadSetInitBuffer(viewOf(s)->compute);
        st = CaptainQueryColInfo(s, !anyUnknownKey(s) && s->c->isActive != 0);
    } else if (kind == OSTREL_QK_DETAILS) {
        if (s->c->isActive != 0 && viewOf(s) != nullptr && s->record.word20 == 0) (void)quadSetInitBuffer(viewOf(s)->compute);
        st = CaptainQueryDetails(s, !anyUnknownKey(s) && s->c->isActive != 0);
    } else {
        st = QueryInternal(s, &rows, 0);
    }
    if (loaded) stepTime(s, "QUERY Query...Internal", &s->stepMark);
    int32_t reduced = rows;
    ostrel_MPI_Allreduce(grid()->inPlace, &reduced, 1, grid()->typeInt32, grid()->opMax, ns->workers);
    /* a row this Captain could not read does not keep it from the pass the General begins: its sync point tells */
    if ((st == QOV_OK || st == CQ_S_FAILED) && kind == OSTREL_QK_STATS_PREPASS && reduced > 0) st = CpnPostvarByState(s, st);
    /* the kind now in the record: a second pass runs as the query's own kind */
    const int32_t now = s->record.queryKind;
    /*
    ** The benchmark step, also after a failure of this Captain's own (the
    ** General answers and meets it); not after one that every node saw at
    ** a sync point or go word (a controlled stop, out of memory), after
    ** which the General does not answer rows. An earlier failure stays the
    ** query's status.
    */
    /* a batch whose rows are not sent to the client has no step */
    const bool rowsKept = !s->batchActive || s->opts.dataSetsOnly == 0;
    if ((now == OSTREL_QK_STATS || now == OSTREL_QK_VALUES) && ns->benchmarks != 0 && rowsKept && st != OSTREL_S_STOP && st != QOV_S_NOMEM) {
        const QovStatus bench = CpnQueryBenchmarks(s);
        if (st == QOV_OK) st = bench;
    }
    if (loaded && (now == OSTREL_QK_STATS || now == OSTREL_QK_VALUES)) stepTime(s, "QUERY Query Benchmarks", &s->stepMark);
    return st;
}

/*
** A risk-factor values query: the market states of the record's cube to
** the General, horizon by horizon, each thread's states of that cube in
** thread order (its own count of the cube when states are kept per cube),
** between two all-node sums. By position only the base Captain sends; the
** others take part in the sums. A thread without state values journals it
** once and sends missing values, so that the exchange stays in step, and
** its failure goes into the second sum. 0; QOV_S_NOMEM when the first sum
** fails; OSTREL_S_STOP when the second does.
*/
QovStatus CaptainQueryRiskfactorValues(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const GridFunctionSlots* g = grid();
    QueryCubes* view = viewOf(s);
    QovrskPrivate* q = view != nullptr ? view->compute : nullptr;
    const bool sends = ns->allStates == 0 || ns->ownRank == ns->baseCaptain;
    const int32_t W = ns->options.marketVarCount > 0 ? ns->options.marketVarCount : 0;
    int32_t cube = 0;
    memcpy(&cube, reinterpret_cast<const uint8_t*>(&s->record) + 40, 4);
    const int32_t own = ns->cubes != nullptr && cube >= 0 && cube < ns->base.cubeCount ? ns->cubes[cube].horizonCount : 0;
    const int32_t H = own > 0 ? own : ns->horizons > 0 ? ns->horizons : 1;
    const int32_t first = ns->cubes != nullptr && cube >= 0 && cube < ns->base.cubeCount ? ns->cubes[cube].firstHorizon : 0;
    QovStatus st = QOV_OK;
    int32_t states = 0;
    double* buffer = nullptr;
    if (ns->allStates != 0) {
        /* by position the states of a stored cube are in its states table, loaded and shared on every node alike */
        CpnLoadStatesFilesFromHdfs(c);
        CpnShareStatesTables(c);
    }
    if (sends && q != nullptr) {
        st = LoadMarketStates(c);
        for (int32_t t = 0; t < q->threadCount; ++t) states += qovrskThreadCubeStates(q->threads[t], cube);
        if (st == QOV_OK && states > 0 && W > 0) {
            buffer = static_cast<double*>(s->queryPool != nullptr ? s->queryPool->alloc(s->queryPool, static_cast<uint64_t>(states) * W * 8, 0) : nullptr);
            if (buffer == nullptr) st = QOV_S_NOMEM;
        }
    } else if (sends) {
        st = standinRefuse(ns, L"risk-factor values query without loaded cubes");
    }
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) return QOV_S_NOMEM;
    QovStatus values = QOV_OK;
    uint64_t missingBits = OSTREL_MISSING_BITS;
    double missing = 0;
    memcpy(&missing, &missingBits, 8);
    for (int32_t h = 0; buffer != nullptr && h < H; ++h) {
        double* out = buffer;
        for (int32_t t = 0; t < q->threadCount; ++t) {
            ThreadCtx* th = q->threads[t];
            const int32_t count = qovrskThreadCubeStates(th, cube);
            for (int32_t j = 0; j < count; ++j, out += W) {
                /*
                ** the pricing's block (every horizon of the run), or in a query
                ** the loaded cube's own file, which holds the cube's horizons only
                */
                int32_t width = th->stateWidth;
                const double* v = th->stateBlock != nullptr ? GetMktPtrCtx(th, cube, first + h, j) : CpnThreadState(s, t, h, j, &width, cube);
                const int32_t n = v != nullptr ? (width < W ? width : W) : 0;
                if (n > 0) memcpy(out, v, static_cast<size_t>(n) * 8);
                for (int32_t k = n; k < W; ++k) out[k] = missing;
                if (v == nullptr && values == QOV_OK) {
                    values = CQ_S_FAILED;
                    qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, ostrelMsg(881), ns->ownRank);
                }
            }
        }
        ostrel_MPI_Send(buffer, static_cast<int64_t>(states) * W, g->typeDouble, general(), 0, g->commWorld);
    }
    if (buffer != nullptr) s->queryPool->free(s->queryPool, buffer);
    return ostrelCapAndGenSync(ns->ownRank, values != QOV_OK ? 1 : 0) != 0 ? OSTREL_S_STOP : QOV_OK;
}

QovStatus priceOnDemand(CpnQueryStep* s);

/*
** The sensitivity path (kind 6 on a cube held by position): pricing on
** demand, the run over the Captain's positions with the run type shown
** as STRESS, its sync point, the base Captain's base factor values, then
** each Captain's header count, headers and records to the General, each
** after the General's word. A Captain without positions or cubes takes part with
** no headers; the base Captain without them sends missing factor values.
*/
QovStatus sensPath(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QueryCubes* q = viewOf(s);
    QOVPool* pool = s->queryPool;
    const CpnQueryOptions& o = s->opts;
    auto* run = pool != nullptr ? static_cast<SensRun*>(pool->alloc(pool, sizeof(SensRun), QOV_ALLOC_ZERO)) : nullptr;
    QovStatus st = run == nullptr ? QOV_S_NOMEM : QOV_OK;
    if (run != nullptr) {
        run->request = SensRequest{o.sensSettings[0], static_cast<uint8_t>(o.sensSettings[1] != 0 ? 1 : 0), o.sensFactorCount,
                                   o.sensVarCount, o.sensFactors, o.sensVars};
        run->relative = o.sensSizes[0];
        run->minimum = o.sensSizes[1];
        run->cashIndex = -1;
        const QovrskPrivate* pc = q != nullptr ? q->compute : nullptr;
        const double stateDate = pc != nullptr && pc->threads != nullptr && pc->threads[0]->baseState != nullptr &&
                                         pc->threads[0]->stateWidth > 1
                                     ? pc->threads[0]->baseState[1]
                                     : 0.0;
        SensRunEvalDate(ns->methodInstance, stateDate, run);
    }
    /* the positions priced and filtered before their sensitivities; a failure is the Captain's vote at the sync point */
    const QovStatus priced = st == QOV_OK ? priceOnDemand(s) : QOV_OK;
    if (st == QOV_OK) st = priced;
    if (st == QOV_OK && o.sensVarCount <= 0) st = standinRefuse(ns, L"sensitivity query without a sensitivity request");
    int32_t count = 0;
    QueryHeader* headers = nullptr;
    int32_t* classKeys = nullptr;
    const int32_t V = q != nullptr ? q->V : 0;
    if (st == QOV_OK && q == nullptr && c->isActive != 0) st = standinRefuse(ns, L"query engine without loaded cubes");
    if (st == QOV_OK && q != nullptr && !anyUnknownKey(s) && c->isActive != 0) {
        q->sens = run;
        const int32_t runType = ns->options.runType;
        ns->options.runType = OSTREL_TASK_STRESS;
        st = RunQuery(q, pool, &s->record, s->keyIndex, &count, &headers, &classKeys, 1);
        ns->options.runType = runType;
    }
    if (st != QOV_OK) {
        count = 0;
        /* a failed pricing or filtering adds no query message: the pricing journals its own failures */
        if (priced == QOV_OK)
            journalStatus(ns, st == QOV_S_NOMEM ? QOV_LVL_WARN : QOV_LVL_ERROR, st == QOV_S_NOMEM ? kNoMemQuery : kQueryFailed);
    }
    /* the header rows and their keys, made before the sync point so that a Captain never announces what it cannot send */
    const int64_t size = CpnQueryRowSize(s, OSTREL_QK_SENS);
    int32_t per = 0;
    if (q != nullptr) q->V = run != nullptr ? run->request.outputCount : 0;
    QueryNumSubports(count, q != nullptr ? q->V : 0, QuerySlices(q), &per);
    uint8_t* rows = count > 0 ? rowsOfKind(pool, q, headers, count, size, OSTREL_QK_SENS) : nullptr;
    const int64_t keyBytes = count > 0 ? HeaderKeyBytes(q->ccvars, s->record.word0, count, per, classKeys, 0) : 0;
    uint8_t* keys = keyBytes > 0 ? static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(keyBytes), QOV_ALLOC_ZERO)) : nullptr;
    if (st == QOV_OK && count > 0 && (rows == nullptr || (keyBytes > 0 && keys == nullptr))) {
        st = QOV_S_NOMEM;
        journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    }
    QovStatus v = pathVerdict(capSyncPoint(st));
    if (v == QOV_OK && ns->ownRank == ns->baseCaptain) {
        const QovrskPrivate* pc = q != nullptr ? q->compute : nullptr;
        const ThreadCtx* t0 = pc != nullptr && pc->threads != nullptr ? pc->threads[0] : nullptr;
        const double* rf = t0 != nullptr ? t0->baseState : nullptr;
        const int32_t n = run->request.factorCount + (run->request.timeFlag != 0 ? 1 : 0);
        for (int32_t i = 0; rf != nullptr && i < run->request.factorCount; ++i)
            if (run->request.factors[i] < 0 || run->request.factors[i] >= t0->stateWidth) rf = nullptr;
        QovStatus sent = QOV_S_NOMEM;
        if (rf != nullptr) {
            sent = sendSensBaseRFToGeneral(&run->request, rf, run->evalDate, pool);
        } else if (auto* m = n > 0 ? static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(n) * 8, 0)) : nullptr) {
            for (int32_t i = 0; i < n; ++i) memcpy(&m[i], &OSTREL_MISSING_BITS, 8);
            sent = ostrel_MPI_Send(m, n, grid()->typeDouble, general(), 0, grid()->commWorld);
            pool->free(pool, m);
        }
        if (sent != QOV_OK) journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    }
    if (v == QOV_OK) v = pathVerdict(capIsGenContinuing());
    if (v == QOV_OK) sendI32(count);
    if (v == QOV_OK && count > 0) v = pathVerdict(capIsGenContinuing());
    if (v == QOV_OK && count > 0)
        v = SendHeaders(q->ccvars, pool, s->record.word0, general(), count, per, rows, size, classKeys, q->K, 0, keys);
    if (v == QOV_OK && count > 0)
        v = pathVerdict(sendSensToGeneral(run->vals[0], run->request.crossGammas != 0, headers, count, sizeof(QueryHeader)));
    if (q != nullptr) {
        q->V = V;
        FreeSensRun(run);
        q->sens = nullptr;
    }
    return st != QOV_OK && v == QOV_OK ? pathVerdict(st) : v;
}

/*
** The by-position path of one query: the query by position, and after a
** statistics pre-pass with rows the post-variable pass.
*/
QovStatus byPositionPath(CpnQueryStep* s) {
    if (s->record.queryKind == OSTREL_QK_SENS) return sensPath(s);
    int32_t total = 0, held = 0;
    s->stepMark = gridNow();
    /* the market states of stored cubes by position are in their states tables, loaded on every node alike */
    if (QueryReadsMarketStates(s->c->node, s->record.queryKind)) {
        CpnLoadStatesFilesFromHdfs(s->c);
        CpnShareStatesTables(s->c);
        stepTime(s, "QUERY LoadMarketStates", &s->stepMark);
    }
    s->pvRows = s->pvStatsRows = 0;
    s->pvHeaders = s->pvStats = nullptr;
    s->pvLevels = nullptr;
    QovStatus st = QueryInternalByPosition(s, &total, &held);
    stepTime(s, "QUERY QueryInternalByPosition", &s->stepMark);
    if (st == QOV_OK && s->record.queryKind == OSTREL_QK_STATS_PREPASS && total > 0) st = CpnPostvarByPos(s);
    return st;
}

/*
** The loop's end of one query: trace journals unless in a batch. 0x84BFF90E
** ends the step (every node knows it); any other failure (a row that could
** not be read) is answered like an ordinary query and goes into the next
** option sum, which ends the step on every node together.
*/
QovStatus endOfQuery(CpnQueryStep* s, QovStatus st, bool* done) {
    *done = false;
    if (s->batchActive) return QOV_OK;
    if (st == OSTREL_S_STOP) {
        *done = true;
        journalToGeneral(s->c, JNL_BOTH);
        return st;
    }
    if (st != QOV_OK && st != QOV_S_NOMEM) s->pending = st;
    traceJnlsToGeneral(s->c, 1, 0);
    return QOV_OK;
}

/* ============================================================ Set-up */

/*
** What the query sums weight by: the value variable (type 3) and the
** exposure variable (type 16, else 6) in the price row and in each cube's
** own numbering, and the descriptors whose flags say which output values
** are value- or exposure-weighted. The General divides the summed
** weighted values by the summed value (or exposure), so the descriptors
** are given wherever a position's price values are the output variables
** in their order; a base-cell cube keeps its sums as they are. False
** when an array cannot be had.
*/
bool weightingIndexes(const CpnQueryStep* s, QovrskPrivate* q) {
    q->scaleIndexA = s->posType3;
    q->scaleIndexB = s->exposurePos;
    QOVPool* p = q->pool;
    const int32_t cubes = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    for (const int32_t** list : {&q->cubeValueIndexes, &q->cubeExposureIndexes}) {
        if (*list != nullptr && p != nullptr) p->free(p, const_cast<int32_t*>(*list));
        *list = nullptr;
        auto* a = p != nullptr ? static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(cubes) * 4, QOV_ALLOC_ZERO)) : nullptr;
        if (a == nullptr) return false;
        for (int32_t k = 0; k < cubes; ++k) a[k] = list == &q->cubeValueIndexes ? s->posType3 : s->exposurePos;
        *list = a;
    }
    const bool inOrder = s->outVars != nullptr && s->outVarCount > 0 && s->outVarCount == q->shape.valuesPerHorizon;
    q->outDescs = inOrder && q->shape.baseCells == 0 ? s->outVars : nullptr;
    return true;
}

/*
** A stress run compiles the base portfolio perturbations of step 29 for
** its pricing threads. Perturbations that change a class variable are
** applied once to every cube's rows, whose class-variable levels are then
** made from the changed values, before anything is priced or grouped.
*/
QovStatus preparePortPerts(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    QovrskPrivate* q = computeOf(s->c);
    PortPertSet* set = q != nullptr ? q->portfolioPerturbs : nullptr;
    if (set == nullptr || ns->options.runType != OSTREL_TASK_STRESS) return QOV_OK;
    const uint32_t f = ns->options.runFlags;
    const QovStatus st = ppertGenerate(set, (f & OSTREL_RUN_DEBUG_PORTPERTS) != 0 ? 1 : 0, (f & 2u) != 0 ? 1 : 0);
    if (st != QOV_OK) {
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(490));
        return st;
    }
    if (ppertBasePerturbsCCVar(set) == 0) return QOV_OK;
    const QovStatus applied = RunPortPertsForStress(s->c);
    if (applied == QOV_S_NOMEM) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(487));
    else if (applied != QOV_OK) qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(490));
    return applied;
}

/*
** Set-up steps before set-up sync 1: the levels, the filters, the
** output-variable positions, the per-Captain array and the key arrays. A
** failure skips the rest and goes to the sync.
*/
/* Every loaded cube of compute object x kept all of the run's mitigation rows. */
bool everyMitigationRow(const QovrskPrivate* x) {
    for (int32_t i = 0; x->cubes != nullptr && i < x->shape.cubeCount; ++i) {
        const CbfMitigationRec* r = x->cubes[i].mitigation;
        if (r == nullptr || r->M != r->A) return false;
    }
    return x->cubes != nullptr;
}

QovStatus setupBeforeSync1(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const int32_t rt = ns->options.runType;
    QueryCubes* q = viewOf(s);
    if (q != nullptr && q->ccvars == nullptr && s->n > 0) {
        const QovStatus st = SetupCCRezu(ns, q->compute, ns->base.pool, s->classVars, s->n, 0, 0);
        if (st != QOV_OK) return st;
        q->ccvars = q->compute != nullptr ? q->compute->ccvars : nullptr;
    }
    /* the class variables of the query keys, and the cubes' level-key and class-variable map blocks */
    if (q != nullptr && q->ccvars != nullptr && s->n > 0) {
        q->K = s->n < q->ccvars->K ? s->n : q->ccvars->K;
        const QovStatus st = q->compute != nullptr && q->compute->cubes != nullptr ? LoadLevKeysAndCcRezuDBlks(q->compute) : QOV_OK;
        if (st != QOV_OK) return st;
    }
    /* the base portfolio perturbations, compiled once the query step starts */
    if (const QovStatus st = preparePortPerts(s); st != QOV_OK) return st;
    /* a stress run starts with every position taking part */
    if (portfInitCpn(c) < 0) return QOV_S_NOMEM;
    takeFilterMarks(c, false);
    /* a stress cube's positions are filtered once they are priced */
    const QovrskPrivate* priced = q != nullptr ? q->compute : nullptr;
    const bool filters = rt != OSTREL_TASK_STRESS || (priced != nullptr && priced->stressPricesDone != 0);
    if (q != nullptr && filters && ProcessFilters(q, ns->base.pool, -1) < 0) return QOV_S_NOMEM;
    if (rt != OSTREL_TASK_PORTQUERY) {
        for (int32_t j = 0; j < s->outVarCount; ++j) {
            const int32_t type = s->outVars[j].attr[3] & 0xFF;
            if (type == 3) s->posType3 = j;
            if (type == 6) s->posType6 = j;
            if (type == 16) s->posType16 = j;
            if (type == 9) s->posType9 = j;
            if (type == 17) s->posType17 = j;
        }
        s->exposurePos = s->posType16 >= 0 ? s->posType16 : s->posType6;
    }
    QovrskPrivate* compute = computeOf(c);
    if (compute != nullptr && !weightingIndexes(s, compute)) return QOV_S_NOMEM;
    /* netting: on the compute object whose threads sum the queries */
    QovrskPrivate* net = q != nullptr && q->compute != nullptr ? q->compute : compute;
    if (net != nullptr && net->netting != 0) {
        int32_t found = -1;
        for (int32_t i = 0; i < s->n && found < 0; ++i)
            if (nameIs(s->classVars[i], "NettingSetID")) found = i;
        if (found < 0) {
            journalStatus(ns, QOV_LVL_ERROR, kNetNoId);
            return CQ_S_FAILED;
        }
        /* the stored mitigation rows name netting sets: each set's positive part is mitigated before it is summed */
        const bool mitigates = net->mitigationCount > 0 && mitOnNetsets(ns);
        /*
        ** By position on several Captains a set's owner mitigates it once its
        ** parts are joined: it needs every mitigation row of every cube, which
        ** the Captains share after set-up sync 1 (joinMitigationRows).
        */
        /* by position a set's positions may lie on several Captains: the merge joins the sets before their positive parts */
        if (q != nullptr) q->netKeep = s->byPosition && ns->activeCount > 1 ? 1 : 0;
        (void)qovrskccCreateLevelKeysForCCVarNum(net, found);
        for (int32_t j = 0; j < s->outVarCount; ++j)
            if ((s->outVars[j].attr[3] & 0xFF) == 13) s->posType13 = j;
        if (s->posType6 < 0) {
            journalStatus(ns, QOV_LVL_NOTE, kNetNoExp);
            net->netting = 0;
        }
        qovrsknetSetup(net, found, net->netting != 0 ? s->posType6 : -1);
        /* the mitigated sums go to the mitigated output variable, else to the netting output variable */
        qovrsknetSetMitigation(net, mitigates && net->netting != 0 ? (s->posType13 >= 0 ? s->posType13 : s->posType6) : -1);
    } else if (net != nullptr) {
        qovrsknetSetup(net, -1, -1);
        qovrsknetSetMitigation(net, -1);
    }
    /* once the positions are priced, the project's initialisation runs before every query; its failure is voted at sync 1 */
    const QovStatus init = priced != nullptr && priced->stressPricesDone != 0 ? RunProjectInit(c) : QOV_OK;
    /* by position the Captains compute the statistics: their distortion measures and user statistics compile once */
    if (rt == OSTREL_TASK_PRICE || rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_STRESS) {
        QovStatus st = InitStatsStructForQuery(ns);
        if (st == QOV_OK && s->byPosition) st = InitDistortionMeasuresCpn(c);
        if (st == QOV_OK && s->byPosition) st = InitUserStatisticsCpn(c);
        if (st != QOV_OK) return st;
    }
    if (s->byPosition) {
        s->cpnCounts = static_cast<int32_t*>(nodeAlloc(ns, 4 * static_cast<int64_t>(ns->captains > 0 ? ns->captains : 1)));
        if (s->cpnCounts == nullptr) return QOV_S_NOMEM;
    }
    const int64_t n = s->n > 0 ? s->n : 1;
    s->keyIndex = static_cast<int32_t*>(nodeAlloc(ns, 4 * n));
    s->keyValues = static_cast<double*>(nodeAlloc(ns, 8 * n));
    s->keyTexts = static_cast<char**>(nodeAlloc(ns, 8 * n));
    if (s->keyIndex == nullptr || s->keyValues == nullptr || s->keyTexts == nullptr) return QOV_S_NOMEM;
    return init;
}

/*
** STRESS: the scenario states the client counts (the cubes' kept
** scenarios' steps, then the added scenarios) and the states the
** statistics see, which add the base case of a single logical cube (the
** sub-cubes of a joined cube share one); the base Captain tells the
** General both, whose difference the General keeps as the states the
** client's later counts leave out.
*/
QovStatus stressStateCount(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const QovrskPrivate* q = viewOf(s) != nullptr ? viewOf(s)->compute : nullptr;
    int32_t added = 0;
    for (const CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; a != nullptr; a = a->next) ++added;
    const int32_t stored = qovrskKeptSteps(q);
    const int32_t cubes = ns->logicalCubes > 0 ? ns->logicalCubes : c->cubeInfo != nullptr ? c->cubeInfo->cubes : 1;
    const int32_t states = added + stored + (cubes <= 1 ? 1 : 0);
    if (ns->ownRank == ns->baseCaptain) {
        sendI32(added + stored);
        sendI32(states);
    }
    return QOV_OK;
}

/*
** The computed roll-up units of every position, when they must be
** computed again (units arrived, scenarios were priced or changed): the
** pricing threads run them over each cube with positions (task kind 22)
** into their roll-up buffers, which the stress sums read. The mark is
** cleared after the walk, also when it failed. 0, 0x803FC002 or 0x803FC009.
*/
QovStatus computeRollupUnits(CaptainNode* c, QovrskPrivate* q) {
    NodeState* ns = c->node;
    if (qovrskGetNumCrus(ns) <= 0 || qovrskGetCrusNeedToRun(ns) == 0 || c->isActive == 0) return QOV_OK;
    const CaptainCubes* k = c->cubeInfo;
    QovStatus st = q != nullptr && q->taskBodies[TASK_CUBE_QUERY] != nullptr ? QOV_OK : 0x803FC009u;
    /* the run's computed columns may come after the set-up: the program is built once, when the units are first needed */
    if (st == QOV_OK) st = GenerateComputeRUProgram(ns);
    /* each pricing thread points its slot of every added scenario at the prices of the position it rolls up */
    for (CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; st == QOV_OK && a != nullptr; a = a->next) {
        StressScenario& r = addedOf(a)->runtime;
        if (r.slotEntries == nullptr && q->threadCount > 0)
            r.slotEntries = static_cast<void**>(nodeAlloc(ns, static_cast<int64_t>(q->threadCount) * static_cast<int64_t>(sizeof(void*))));
        if (r.slotEntries == nullptr) st = QOV_S_NOMEM;
    }
    ThreadTask task{};
    task.kind = TASK_CUBE_QUERY;
    for (int32_t i = 0; st == QOV_OK && k != nullptr && i < k->cubes && i < q->shape.cubeCount; ++i) {
        if (k->data[i].positionCount <= 0) continue;
        if (const QovStatus r = LoadCcRezuDBlk(q, i); r != QOV_OK) {
            doStatusToJournal(ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_ERROR, r);
            st = 0x803FC009u;
            break;
        }
        task.cube = i;
        task.length = k->cube[i].maxRowLength;
        if (PerformTask(q, &task) != QOV_OK) st = 0x803FC009u;
    }
    qovrskSetCrusNeedToRun(ns, 0);
    return st;
}

/*
** The method runtime's records of the added scenarios against the query's
** value vectors, which hold the states of the active scenarios alone: an
** inactive scenario has no columns there, nor horizons on any cube. When that changed a column the
** first columns are numbered again (an id no update uses renumbers them
** without rebuilding the lookups); then the lookups are brought up to
** date, and when they were rebuilt the computed roll-up units must run
** again, since they may read the scenarios. 0 or 0x803FC002.
*/
QovStatus refreshScenarioResults(NodeState* ns, QovrskPrivate* q) {
    void** runtime = ns->program != nullptr ? ns->program->runtime : nullptr;
    if (runtime == nullptr || runtime[kUpdateScenResults] == nullptr || q == nullptr) return QOV_OK;
    auto update = reinterpret_cast<UpdateScenFn>(runtime[kUpdateScenResults]);
    bool moved = false;
    const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    for (CpnScenario* a = q->addedScenarios; a != nullptr; a = a->next) {
        QueryScenario* r = addedOf(a)->query;
        if (r == nullptr) continue;
        const int32_t columns = a->active != 0 ? a->steps : 0;
        /* every cube prices an active scenario over all its steps */
        for (int32_t k = 0; r->perSet != nullptr && k < cubes; ++k) r->perSet[k] = columns;
        if (r->columns == columns) continue;
        r->columns = columns;
        moved = true;
    }
    uint8_t renumbered = 0, rebuilt = 0;
    if (moved)
        if (const QovStatus st = update(runtime, -1, &renumbered); st != QOV_OK) return st;
    const QovStatus st = update(runtime, qovrskGetNumCrus(ns), &rebuilt);
    if (st == QOV_OK && (rebuilt != 0 || renumbered != 0)) qovrskSetCrusNeedToRun(ns, 1);
    return st;
}

/*
** Pricing on demand, before a stress query and a sensitivity query: the
** base case priced once when nothing has priced it yet (without the added
** scenarios) and the positions filtered after it, then every active added
** scenario not priced yet. Quiet: no General waits for progress rounds in
** a query. 0, 0x803FC009 for a failed pricing, 0x803FC002 for filters
** without room, or the status of a failed horizon insertion.
*/
QovStatus priceOnDemand(CpnQueryStep* s) {
    QueryCubes* v = viewOf(s);
    if (v == nullptr || v->compute == nullptr) return QOV_OK;
    return PriceActiveScenariosQuietly(s->c, v);
}

/*
** STRESS, before every query: pricing on demand, and the computed
** columns prepared. Pricing here runs without the progress
** rounds: no General waits for them in a query. 0 or the first failure.
*/
QovStatus stressPreparation(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QueryCubes* v = viewOf(s);
    QovrskPrivate* q = v != nullptr ? v->compute : nullptr;
    QovStatus st = priceOnDemand(s);
    if (st == QOV_OK && HasComputedColumns(ns)) st = InitComputedColumnsStress(ns);
    if (st == QOV_OK) st = refreshScenarioResults(ns, q);
    if (st == QOV_OK) st = computeRollupUnits(c, q);
    /* the query's states: the kept scenarios' rows, then those of the active scenarios in list order, before the base case */
    if (v != nullptr && q != nullptr) {
        int32_t rows = qovrskKeptSteps(q);
        for (const CpnScenario* a = q->addedScenarios; a != nullptr; a = a->next) rows += a->active != 0 ? a->steps : 0;
        v->totalStates = rows;
    }
    return st;
}

/*
** Set-up after set-up sync 1: the TOP flag, the instrument-variable list
** (when the run asks for one), the position-variable roles.
*/
/* The compute object whose threads sum the queries (and net their sets). */
QovrskPrivate* netComputeOf(const CpnQueryStep* s) {
    QueryCubes* q = viewOf(s);
    return q != nullptr && q->compute != nullptr ? q->compute : computeOf(s->c);
}

/*
** By position on several Captains the owner of a sub-portfolio mitigates
** the netting sets joined from every Captain's parts, so it needs the
** mitigation rows of sets whose rows the General dealt to another Captain.
** When a Captain kept only some of a cube's rows, every Captain takes every
** Captain's rows of each cube in rank order (the General deals all rows of
** a set to one Captain, so a set's rows keep their order) and keeps them as
** the cube's joined rows for the run's queries. Collective over the
** Captains of a run whose stored mitigation rows name netting sets,
** entered by every Captain after set-up sync 1; the verdict is
** the same on all: 0, 0x803FC002 when one could not make room, or
** CQ_S_FAILED when the Captains' rows are not the run's rows split among
** them. The joined rows are released with the step (releaseStep).
*/
QovStatus joinMitigationRows(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    const int32_t C = ns->captains;
    /* a run that mitigates netting sets by position on several Captains: the same on every Captain */
    if (!s->byPosition || ns->activeCount <= 1 || C <= 1 || ns->nettingSetting == 0 || !mitOnNetsets(ns) || ns->options.mitCount <= 0)
        return QOV_OK;
    const GridFunctionSlots* g = grid();
    QovrskPrivate* x = netComputeOf(s);
    const int32_t cubes = x != nullptr && x->cubes != nullptr ? x->shape.cubeCount : 0;
    /* whether some Captain lacks rows, the most cubes any holds, and whether one has no room for the counts */
    auto* all = static_cast<int32_t*>(nodeAlloc(ns, 12 * static_cast<int64_t>(C)));
    int32_t need[3] = {cubes > 0 && qovrsknetMitigates(x) && !everyMitigationRow(x) ? 1 : 0, cubes, all == nullptr ? 1 : 0};
    ostrel_MPI_Allreduce(g->inPlace, need, 3, g->typeInt32, g->opMax, ns->workers);
    QovStatus st = need[0] != 0 && need[2] != 0 ? QOV_S_NOMEM : QOV_OK;
    if (need[0] == 0 || st != QOV_OK) {
        nodeFree(ns, all);
        return st;
    }
    for (int32_t i = 0; st == QOV_OK && i < need[1]; ++i) {
        const CbfMitigationRec* own = i < cubes ? x->cubes[i].mitigation : nullptr;
        const bool has = own != nullptr && own->rows != nullptr && own->M > 0 && own->Z > 0;
        const int32_t mine[3] = {has ? own->M : 0, has ? own->Z : 0, own != nullptr ? own->A : -1};
        ostrel_MPI_Allgather(mine, 3, g->typeInt32, all, 3, g->typeInt32, ns->workers);
        /* the rows of every Captain must be the run's rows, each kept by one Captain */
        int64_t total = 0;
        int32_t Z = 0, A = -1;
        bool whole = true;
        for (int32_t r = 0; r < C; ++r) {
            const int32_t M = all[3 * r], z = all[3 * r + 1], a = all[3 * r + 2];
            total += M;
            if (M > 0 && Z != 0 && z != Z) whole = false;
            if (M > 0) Z = z;
            if (a >= 0 && A >= 0 && a != A) whole = false;
            if (a >= 0) A = a;
        }
        if (!whole || total != (A > 0 ? A : 0)) {
            if (QOVJournal* j = journalOf(ns)) qovlMessageToJnl(j, QOV_LVL_ERROR, L"The mitigation data is inconsistent.", 0);
            st = CQ_S_FAILED;
            break;
        }
        if (total == 0) continue;
        auto* rec = static_cast<CbfMitigationRec*>(nodeAlloc(ns, sizeof(CbfMitigationRec)));
        auto* rows = static_cast<uint8_t*>(nodeAlloc(ns, total * Z));
        int32_t failed = rec == nullptr || rows == nullptr ? 1 : 0;
        ostrel_MPI_Allreduce(g->inPlace, &failed, 1, g->typeInt32, g->opMax, ns->workers);
        if (failed != 0) {
            nodeFree(ns, rec);
            nodeFree(ns, rows);
            st = QOV_S_NOMEM;
            break;
        }
        int64_t at = 0;
        for (int32_t r = 0; r < C; ++r) {
            const int64_t bytes = static_cast<int64_t>(all[3 * r]) * Z;
            if (bytes <= 0) continue;
            if (r == ns->ownRank) memcpy(rows + at, own->rows, static_cast<size_t>(bytes));
            ostrel_MPI_Bcast(rows + at, bytes, g->typeByte, r, ns->workers);
            at += bytes;
        }
        *rec = CbfMitigationRec{};
        rec->A = rec->M = static_cast<int32_t>(total);
        rec->Z = Z;
        rec->rows = rows;
        if (i < cubes) {
            x->cubes[i].joinedMitigation = rec;
        } else {
            /* a Captain without the cube only passes the rows on */
            nodeFree(ns, rows);
            nodeFree(ns, rec);
        }
    }
    nodeFree(ns, all);
    return st;
}

/* The joined mitigation rows of the step's cubes back to the node pool. */
void releaseJoinedRows(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    QovrskPrivate* x = netComputeOf(s);
    for (int32_t i = 0; x != nullptr && x->cubes != nullptr && i < x->shape.cubeCount; ++i) {
        const CbfMitigationRec* r = x->cubes[i].joinedMitigation;
        if (r == nullptr) continue;
        x->cubes[i].joinedMitigation = nullptr;
        nodeFree(ns, const_cast<uint8_t*>(r->rows));
        nodeFree(ns, const_cast<CbfMitigationRec*>(r));
    }
}

QovStatus setupAfterSync1(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const int32_t rt = ns->options.runType;
    if (ns->ownRank == ns->baseCaptain) sendI32(0);   /* no method calls TOP on this grid */
    QovStatus st = joinMitigationRows(s);
    if ((ns->options.runFlags & OSTREL_RUN_QRY_INSTVARS) != 0 && (rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_STRESS)) {
        int32_t k = 0;
        bcastI32(&k);
        if (k != 0) {
            s->instVars = static_cast<int32_t*>(nodeAlloc(ns, 4 * static_cast<int64_t>(k > 0 ? k : 1)));
            st = bcastInto(k > 0 ? s->instVars : nullptr, k > 0 ? k : 0, grid()->typeInt32, ns);
            s->instVarCount = k;
        }
    }
    if (st == QOV_OK && rt == OSTREL_TASK_STRESS) st = stressStateCount(s);
    /* the computed roll-up units of a stress run are compiled once */
    if (st == QOV_OK && rt == OSTREL_TASK_STRESS && HasComputedColumns(ns))
        st = GenerateComputeRUProgram(ns);
    static const char* const kRoles[4] = {"Holding", "ShortPosition", "ALPosition", "Currency"};
    for (int32_t r = 0; r < 4; ++r) {
        if (s->roles[r] != -2) continue;
        s->roles[r] = -1;
        for (int32_t i = 0; i < ns->posVarCount && s->roles[r] < 0; ++i)
            if ((ns->posVars[i].kind == 0) == (r == 3) && nameIs(ns->posVars[i], kRoles[r])) s->roles[r] = i;
    }
    return st;
}

/* The step's own blocks back to the node pool. */
void releaseStep(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    if (s->keyTexts != nullptr)
        for (int32_t i = 0; i < s->n; ++i) nodeFree(ns, s->keyTexts[i]);
    nodeFree(ns, s->keyTexts);
    nodeFree(ns, s->keyValues);
    nodeFree(ns, s->keyIndex);
    nodeFree(ns, s->cpnCounts);
    nodeFree(ns, s->instVars);
    nodeFree(ns, s->opts.statMap);
    nodeFree(ns, s->opts.sensFactors);
    nodeFree(ns, s->opts.sensVars);
    nodeFree(ns, s->opts.whereText);
    nodeFree(ns, s->opts.colInfo.columns);
    for (int32_t* list : s->portLists) nodeFree(ns, list);
    freeCubeMasks(s);
    releaseJoinedRows(s);
    if (QueryCubes* q = viewOf(s)) {
        QOVRQB_ClearSubportsCpn(q);
        if (q->masks == s->masks) q->masks = nullptr;
        CleanWhereClause(q, ns->base.pool);
    }
    freeMaskSet(ns, s->n, &s->masks, &s->maskBytes);
    nodeFree(ns, s->contrib);
    CpnReleaseTopValsForPV(s->c);
    /* a QUERY step's ranked values go with it: the node's result sets (every cube's horizons, as kept) and threads named */
    if (ns->options.runType == OSTREL_TASK_QUERY && ns->queryProgram != nullptr && ns->queryProgram->program.executor != nullptr) {
        const QovrskPrivate* q = computeOf(s->c);
        qovrskRankValsRelease(ns->queryProgram->program.executor, ns->outVarCount, ns->horizonSlices > 0 ? ns->horizonSlices : 1, ns->outVars,
                              q != nullptr ? q->threadCount : ns->options.threadsPerNode);
    }
    CpnRfimRelease(s);
    ReleaseDetailRows(&s->details);
    *s = CpnQueryStep{};
}

}  // namespace

/* ============================================================ Entry points */

QovStatus CpnOptAddScenarios(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.runType == OSTREL_TASK_DISTRIBUTE && runningInputMethods(ns, INPUT_ANY) == 0) return QOV_OK;
    return addScenarios(ns, computeOf(c), false);
}

QovStatus DeleteScenarios(QovrskPrivate* q, NodeState* ns, int32_t count, const int32_t* numbers) {
    if (q == nullptr || count <= 0) return QOV_OK;
    qovrskSetCrusNeedToRun(ns, 1);   /* per-scenario units lose the deleted scenarios' values */
    int32_t m = 0;
    for (CpnScenario* p = q->addedScenarios; p != nullptr; p = p->next) ++m;
    const bool all = m - count < 1;
    uint8_t* marked = nullptr;
    if (!all) {
        marked = static_cast<uint8_t*>(nodeAlloc(ns, m));
        if (marked == nullptr) return QOV_S_NOMEM;
        for (int32_t i = 0; i < count; ++i)
            if (numbers[i] >= 0 && numbers[i] < m) marked[numbers[i]] = 1;
    }
    CpnScenario** link = &q->addedScenarios;
    int32_t at = 0, kept = 0;
    while (CpnScenario* p = *link) {
        if (all || marked[at] != 0) {
            *link = p->next;
            p->next = nullptr;
            /* its perturbations leave the set with it */
            if (q->portfolioPerturbs != nullptr) {
                const AddedScenario* a = addedOf(p);
                char name[1][33] = {}, version[1][33] = {};
                memcpy(name[0], a->texts[0], 32);
                memcpy(version[0], a->texts[1], 32);
                ppertDeleteScenarios(q->portfolioPerturbs, 1, name, version);
            }
            ReleaseScenPricing(q, p, 0);
            ReleaseScenBaseCellValues(q, p);
            if (p->contexts != nullptr) q->pool->free(q->pool, p->contexts);
            freeAdded(ns, addedOf(p));
        } else {
            addedOf(p)->number = kept++;
            link = &p->next;
        }
        ++at;
    }
    nodeFree(ns, marked);
    return QOV_OK;
}

/*
** The states the active-scenario option switched on, priced with their
** progress to the General between the base Captain's -1 and -2: first
** the base case when nothing priced it yet, then every active scenario
** not priced before, its horizons inserted into the transition matrices
** first. Every pricing pass is met by all Captains, since the
** scenario list and the active numbers are the same on each; a Captain
** whose own filters failed still joins the pass and reports afterwards.
*/
namespace {

QovStatus priceStates(CaptainNode* c, QueryCubes* v, bool tell) {
    NodeState* ns = c->node;
    QovrskPrivate* q = v != nullptr ? v->compute : nullptr;
    const bool base = tell && ns->ownRank == ns->baseCaptain;
    const int32_t feedback = tell ? 1 : 0;
    QovStatus st = QOV_OK;
    bool pricingFailed = false;
    const bool first = q == nullptr || q->stressPricesDone == 0;
    if (first) {
        CpnScenario* held = q != nullptr ? q->addedScenarios : nullptr;
        if (q != nullptr) q->addedScenarios = nullptr;
        if (RunStressPricing(c, feedback) != QOV_OK) {
            st = 0x803FC009u;
            pricingFailed = true;
        }
        if (q != nullptr) q->addedScenarios = held;
    }
    if (base) sendI32(-1);
    if (st == QOV_OK && first && q != nullptr) {
        q->stressPricesDone = 1;
        if (ProcessFilters(v, ns->base.pool, -1) < 0) st = QOV_S_NOMEM;
    }
    int32_t toPrice = 0;
    /*
    ** Each scenario to price has its horizons inserted into the transition
    ** matrices first; the first failure ends the insertions and is the
    ** result. The scenarios are still marked and priced, and kept as
    ** priced when the pass succeeds, so that every Captain's scenarios
    ** stay in step with the others' for the passes that follow.
    */
    QovStatus inserted = QOV_OK;
    for (CpnScenario* p = q != nullptr ? q->addedScenarios : nullptr; p != nullptr; p = p->next) {
        AddedScenario* a = addedOf(p);
        p->active = a->activeNumber != 0 && a->pricingState != 2 ? 1 : 0;
        if (p->active != 0) {
            a->pricingState = 1;
            ++toPrice;
            if (inserted == QOV_OK) inserted = InsertScenarioTmxHorizons(ns, &a->runtime);
        }
    }
    if (toPrice > 0 && !pricingFailed) {
        if (RunStressPricing(c, feedback) != QOV_OK) {
            if (st == QOV_OK) st = 0x803FC009u;
        } else {
            for (CpnScenario* p = q->addedScenarios; p != nullptr; p = p->next)
                if (p->active != 0) addedOf(p)->pricingState = 2;
            qovrskSetCrusNeedToRun(ns, 1);   /* the per-scenario units of the new states */
        }
    }
    if (st == QOV_OK) st = inserted;
    /* what the queries read: the scenarios the last list made active */
    for (CpnScenario* p = q != nullptr ? q->addedScenarios : nullptr; p != nullptr; p = p->next)
        p->active = addedOf(p)->activeNumber != 0 ? 1 : 0;
    if (base) sendI32(-2);
    return st;
}

}  // namespace

QovStatus QueryPriceStates(CaptainNode* c, QueryCubes* v) { return priceStates(c, v, true); }

QovStatus PriceActiveScenariosQuietly(CaptainNode* c, QueryCubes* v) { return priceStates(c, v, false); }

QovStatus CpnCheckQueryOpts(CpnQueryStep* s, int32_t* word) {
    NodeState* ns = s->c->node;
    for (;;) {
        int32_t w = 0;
        if (bcastI32(&w) != QOV_OK) return OSTREL_S_MPI;
        *word = w;
        const bool ending = w < -42 || w > -1 || kHandlers[-w] == nullptr;
        QovStatus st = QOV_OK;
        if (!ending) {
            OptCtx o{s, ns, w};
            st = kHandlers[-w](o);
        }
        if (s->pending != QOV_OK) {
            if (st == QOV_OK) st = s->pending;
            s->pending = QOV_OK;
        }
        /* an option that ran out of memory still meets the tag's sum, so no node waits there */
        if (vote(ns, st) != QOV_OK) return OSTREL_S_STOP;
        if (ending) return QOV_OK;
    }
}

QovStatus CpnReceiveQuery(CpnQueryStep* s, int32_t* follows) {
    NodeState* ns = s->c->node;
    int32_t word = 0;
    bcastI32(&word);
    *follows = word;
    if (word != CQ_RECORD_FOLLOWS) return QOV_OK;
    bcastBytes(&s->record, sizeof(OSTREL_CROSINFO));
    s->record.field8 = reinterpret_cast<uint64_t>(s->keyIndex);
    s->record.field88 = reinterpret_cast<uint64_t>(s->keyValues);
    s->record.field96 = reinterpret_cast<uint64_t>(s->keyTexts);
    if (s->byPosition && s->record.queryKind == OSTREL_QK_DENSITY) bcastBytes(&s->density, sizeof(OSTREL_DENSINFO));
    QovStatus st = QOV_OK;
    bcastI32(s->keyIndex, s->n);
    for (int32_t i = 0; i < s->n; ++i) {
        int32_t L = 0;
        bcastI32(&L);
        if (L < 0) {
            bcastF64(&s->keyValues[i]);
            continue;
        }
        if (L == 0) continue;
        /* a text is kept at the declared length; a longer one keeps its head when the rest is blanks */
        const int32_t declared = s->classVars[i].attr[0] > 0 ? s->classVars[i].attr[0] : 0;
        nodeFree(ns, s->keyTexts[i]);
        s->keyTexts[i] = static_cast<char*>(nodeAlloc(ns, static_cast<int64_t>(declared > L ? declared : L) + 1));
        if (s->keyTexts[i] == nullptr) {
            drain(L, grid()->typeChar, ns);
            st = QOV_S_NOMEM;
            continue;
        }
        bcastChars(s->keyTexts[i], L);
        char* t = s->keyTexts[i];
        for (int32_t b = L; b < declared; ++b) t[b] = ' ';
        bool blanks = true;
        for (int32_t b = declared; b < L; ++b) blanks = blanks && t[b] == ' ';
        t[declared] = '\0';
        if (!blanks) s->keyIndex[i] = CC_LEVEL_UNKNOWN;
    }
    /* the levels of the class variables the key uses, from the loaded cubes */
    CCVarLevels* lv = levelsOf(s);
    if (st == QOV_OK && lv != nullptr && s->n <= lv->K) {
        QueryCubes* q = viewOf(s);
        st = qovrskccCreateLevelKeysForQuery(q->compute, s->keyIndex, s->record.queryKind, s->byPosition ? 1 : 0);
    }
    /* every index and length from the wire is checked before the levels use it */
    for (int32_t i = 0; i < s->n; ++i) {
        int32_t& k = s->keyIndex[i];
        if (k == -1 || k == CC_LEVEL_NOT_IN_KEY || k == CC_LEVEL_UNKNOWN) continue;
        if (k < -2) {
            k = CC_LEVEL_UNKNOWN;
            continue;
        }
        if (lv == nullptr || i >= lv->K) {
            k = CC_LEVEL_UNKNOWN;
            continue;
        }
        const void* key = s->classVars[i].kind != 0 ? static_cast<const void*>(&s->keyValues[i]) : s->keyTexts[i];
        k = key != nullptr ? qovrskccKey2Int(lv, i, key) : CC_LEVEL_UNKNOWN;
    }
    return st;
}

int64_t CpnQueryRowSize(const CpnQueryStep* s, int32_t kind) {
    switch (kind) {
    case OSTREL_QK_STATS:
    case OSTREL_QK_STATS_PREPASS: return statsOneAggrBytes(s != nullptr && s->opts.statCount > 0 ? s->opts.statCount : STATS_BUILTIN);
    case OSTREL_QK_DENSITY: return sizeof(OSTREL_DENSITYROW);
    case OSTREL_QK_RFIM: return sizeof(OSTREL_RFIMROW);
    default: return sizeof(OSTREL_VALUEROW);
    }
}

int32_t CpnPieceRows(int32_t perSubport, int32_t subports, int32_t states, int32_t active, int32_t limit) {
    if (perSubport <= 0) return 0;
    const int32_t t = states / (active > 0 ? active : 1) + 1;
    const int64_t unit = t > 1 ? static_cast<int64_t>(perSubport) * 8 * t : static_cast<int64_t>(perSubport) * 8;
    int64_t w = 1;
    if (limit != -999) {
        const int64_t l = limit < 1048576 ? 1048576 : limit;
        w = l / unit;
        if (w < 1) w = 1;
    }
    const int64_t n = subports < w ? subports : w;
    return static_cast<int32_t>(perSubport * (n > 0 ? n : 0));
}

namespace {

/*
** The width of a set's instrument-variable sums: each variable once per
** logical cube of the run (the sub-cubes of an aggregate join add into
** one block, as their positions add into one set).
*/
int32_t instWidthOf(const CpnQueryStep* s) {
    const NodeState* ns = s->c->node;
    return s->instVarCount * ostrelLogicalCubes(ns);
}

/* The query's instrument variables for the query engine: the list, the roles and the sums' width. */
void setInstVars(const CpnQueryStep* s, QueryCubes* q) {
    const NodeState* ns = s->c->node;
    q->instCount = s->instVarCount > 0 ? s->instVarCount : 0;
    q->instVars = q->instCount > 0 ? s->instVars : nullptr;
    q->instStride = q->instCount > 0 ? instWidthOf(s) : 0;
    for (int32_t r = 0; r < 4; ++r) q->instRoles[r] = s->roles[r] >= 0 ? s->roles[r] : -1;
    /*
    ** A STRESS run's compute object was given no list of the stored position
    ** variables (a QUERY run's kept-position step gives it one): the sums read
    ** the rows through the run's own list, the threads' value pointers sized for it
    */
    if (q->instCount > 0 && q->compute != nullptr && q->compute->posVars == nullptr && ns->posVars != nullptr) {
        q->compute->posVars = ns->posVars;
        q->compute->posVarCount = ns->posVarCount;
        for (int32_t t = 0; q->compute->threads != nullptr && t < q->compute->threadCount; ++t)
            if (q->compute->threads[t] != nullptr) q->compute->threads[t]->posValuePtrs = nullptr;
    }
}

/*
** The instrument-variable sums of the query's nodes added up on the base
** Captain over every Captain (each holds its own share of the positions):
** every Captain meets the same reductions, one that did not sum with a
** zeroed array of the largest node count and width. summed: this Captain
** made its sums in this query. False when the Captains' arrays do not
** agree or one could not take part (journaled there): the base Captain's
** sums then are not the query's.
*/
bool reduceInstSums(CpnQueryStep* s, QueryCubes* q, QOVPool* pool, bool summed) {
    NodeState* ns = s->c->node;
    const GridFunctionSlots* g = grid();
    const bool own = summed && q != nullptr && q->instSums != nullptr;
    int32_t shape[2] = {own ? q->instNodes : 0, own ? q->instStride : 0};
    ostrel_MPI_Allreduce(g->inPlace, shape, 2, g->typeInt32, g->opMax, ns->workers);
    const int64_t count = static_cast<int64_t>(shape[0]) * shape[1];
    double* zeros = nullptr;
    int32_t failed = 0;
    if (own && (q->instNodes != shape[0] || q->instStride != shape[1])) failed = 1;
    if (!own && count > 0) {
        zeros = pool != nullptr ? static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(count) * 8, QOV_ALLOC_ZERO)) : nullptr;
        if (zeros == nullptr) failed = 1;
    }
    if (count > 2147483647) failed = 1;
    if (failed != 0) journalStatus(ns, QOV_LVL_WARN, QOV_S_NOMEM);
    ostrel_MPI_Allreduce(g->inPlace, &failed, 1, g->typeInt32, g->opMax, ns->workers);
    if (failed == 0 && count > 0) {
        const int32_t base = ns->baseCaptain >= 0 && ns->baseCaptain < ns->captains ? ns->baseCaptain : 0;
        ostrel_MPI_Reduce_InPlace(own ? q->instSums : zeros, static_cast<int32_t>(count), g->typeDouble, g->opSum, base, ns->workers);
    }
    if (zeros != nullptr) pool->free(pool, zeros);
    return failed == 0;
}

/*
** The instrument-variable sums of the sets of a piece (the General's width
** per set, sets in header order), from the base Captain: the sums over
** every Captain, or missing values when they could not be added up.
*/
void sendInstSums(const CpnQueryStep* s, const QueryCubes* q, const QueryHeader* first, int32_t sets, int32_t per,
                  bool reduced, double* buffer) {
    const int32_t width = instWidthOf(s);
    const int32_t n = q->instStride < width ? q->instStride : width;
    const uint64_t missingBits = OSTREL_MISSING_BITS;
    double missing = 0;
    memcpy(&missing, &missingBits, 8);
    for (int32_t i = 0; i < sets; ++i) {
        const double* sums = GetQueryInstSums(q, first[static_cast<int64_t>(i) * per].node);
        double* to = buffer + static_cast<int64_t>(i) * width;
        for (int32_t k = 0; k < width; ++k) to[k] = !reduced ? missing : sums != nullptr && k < n ? sums[k] : 0;
    }
    ostrel_MPI_Send(buffer, static_cast<int64_t>(sets) * width, grid()->typeDouble, general(), 0, grid()->commWorld);
}

}  // namespace

QovStatus QueryInternal(CpnQueryStep* s, int32_t* rows, int32_t secondPass) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const GridFunctionSlots* g = grid();
    const int32_t kind = s->record.queryKind;
    const bool base = ns->ownRank == ns->baseCaptain;
    QueryCubes* q = viewOf(s);
    QOVPool* pool = s->queryPool;
    *rows = 0;
    QueryHeader* headers = nullptr;
    int32_t* classKeys = nullptr;
    QovStatus run = QOV_OK;
    const bool hierarchy = secondPass == 0 && HierarchyRunsQuery(ns, kind);
    bool summed = false;   /* this Captain made its instrument-variable sums in this pass */
    if (pool == nullptr) {
        run = QOV_S_NOMEM;
    } else if (kind == OSTREL_QK_SENS) {
        run = standinRefuse(ns, L"sensitivity query");
    } else if (secondPass != 0) {
        /* the sums the pre-pass kept, as the post-valuation methods left them; a Captain without them has no rows */
        int32_t nodes = 0;
        if (q != nullptr && q->tree != nullptr && c->isActive != 0)
            run = RunQuerySecondary(q, pool, &s->record, s->keyIndex, q->V, rows, &headers, &classKeys, &nodes);
    } else if (q == nullptr && c->isActive != 0) {
        run = standinRefuse(ns, L"query engine without loaded cubes");
    } else if (q == nullptr) {
        /* a Captain that holds no part of the stored cubes takes part without rows */
    } else if (!anyUnknownKey(s) && c->isActive != 0 && !hierarchy) {
        setInstVars(s, q);
        run = RunQuery(q, pool, &s->record, s->keyIndex, rows, &headers, &classKeys, 1);
        summed = run == QOV_OK;
        /* the collateral of the netting sets, before the sync point so that its failure is every node's */
        if (run == QOV_OK) run = qovrsknet_MitigateCpn(c);
    }
    if (hierarchy) {
        /* every Captain meets the passes' sync points, one without rows or whose query failed before too */
        const int32_t participate = q != nullptr && !anyUnknownKey(s) && c->isActive != 0 ? 1 : 0;
        if (participate != 0) setInstVars(s, q);
        run = CpnRunHierarchicalQuery(ns, q, pool, &s->record, s->keyIndex, s->n, participate, run, rows, &headers, &classKeys);
        /* the passes rolled the leaves' instrument-variable sums up with their sets */
        summed = participate != 0 && run == QOV_OK;
        if (run != QOV_OK) {
            /* the verdict is every node's: no further sync point of this query */
            *rows = 0;
            const bool nomem = run == QOV_S_NOMEM;
            journalStatus(ns, nomem ? QOV_LVL_WARN : QOV_LVL_ERROR, nomem ? kNoMemQuery : kQueryFailed);
            return nomem ? QOV_S_NOMEM : OSTREL_S_STOP;
        }
    }
    s->passRows = run == QOV_OK ? *rows : 0;
    s->passHeaders = run == QOV_OK ? headers : nullptr;
    s->passKeys = run == QOV_OK ? classKeys : nullptr;
    /* importance: every Captain's sums and tables in lockstep, a Captain without rows or whose run failed too */
    RfimQueryWork rfim{};
    if (kind == OSTREL_QK_RFIM) {
        const QovStatus r = CpnRfimCompute(s, run == QOV_OK ? headers : nullptr, run == QOV_OK ? *rows : 0, &rfim);
        if (run == QOV_OK) run = r;
    }
    if (run != QOV_OK) {
        *rows = 0;
        const bool nomem = run == QOV_S_NOMEM;
        journalStatus(ns, nomem ? QOV_LVL_WARN : QOV_LVL_ERROR, nomem ? kNoMemQuery : kQueryFailed);
        capSyncPoint(nomem ? QOV_S_NOMEM : OSTREL_S_STOP);
        return nomem ? QOV_S_NOMEM : OSTREL_S_STOP;
    }
    /* the base Captain's header block is made before the sync point, so that what it announces is sent */
    const int64_t size = CpnQueryRowSize(s, kind);
    int32_t per = 0;
    const int32_t subports = QueryNumSubports(*rows, q != nullptr ? q->V : 0, QuerySlices(q), &per);
    uint8_t* sent = nullptr;
    uint8_t* keys = nullptr;
    const int64_t keyBytes = base && *rows > 0 ? HeaderKeyBytes(q->ccvars, s->record.word0, *rows, per, classKeys, 0) : 0;
    bool ready = true;
    if (base && *rows > 0) {
        sent = rowsOfKind(pool, q, headers, *rows, size, kind);
        if (keyBytes > 0) keys = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(keyBytes), QOV_ALLOC_ZERO));
        ready = sent != nullptr && (keyBytes == 0 || keys != nullptr);
        if (!ready) journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    }
    QovStatus v = pathVerdict(capSyncPoint(ready ? QOV_OK : QOV_S_NOMEM));
    if (!ready) v = QOV_S_NOMEM;
    /* the first pass adds up the Captains' instrument-variable sums; the second pass sends them again */
    if (v == QOV_OK && secondPass == 0 && s->instVarCount > 0) s->instReduced = reduceInstSums(s, q, pool, summed) ? 1 : 0;
    if (v == QOV_OK) {
        /* headers: the base Captain's row count and block, the verdict on every Captain */
        if (base) sendI32(*rows);
        v = pathVerdict(capIsGenContinuing());
        if (v == QOV_OK && base && *rows != 0)
            v = SendHeaders(q->ccvars, pool, s->record.word0, general(), *rows, per, sent, size, classKeys, q->K, 0, keys);
    }
    if (sent != nullptr) pool->free(pool, sent);
    if (keys != nullptr) pool->free(pool, keys);
    if (v != QOV_OK) return v;
    if (kind == OSTREL_QK_RFIM) return CpnRfimSend(s, &rfim);
    /* values in pieces */
    if (*rows <= 0) return pathVerdict(capSyncPoint(QOV_OK));
    int32_t piece = CpnPieceRows(per, subports, ns->stateCount, ns->activeCount, ns->options.queryBlockSize);
    if (piece <= 0 || piece > *rows) piece = *rows;
    if (base) sendI32(piece);
    const int32_t G = q->totalStates + (base ? 1 : 0);
    const int64_t rowCap = static_cast<int64_t>(q->totalStates) + 1;
    auto* values = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(piece) * static_cast<uint64_t>(G > 0 ? G : 1) * 8, QOV_ALLOC_ZERO));
    auto* counts = base ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(piece) * 4, QOV_ALLOC_ZERO)) : nullptr;
    auto* scratch = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(rowCap) * 8, QOV_ALLOC_ZERO));
    /* a statistics query's value statistics per sub-portfolio: three per cube, from the thread that keeps them */
    const int32_t A = q->activeCubes > 0 ? q->activeCubes : 1;
    const bool instStats = base && kind == OSTREL_QK_STATS && per > 0 && GetQueryInstStats(q, headers[0].node, 0) != nullptr;
    auto* triples = instStats ? static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(A) * 3 * 8, 0)) : nullptr;
    /* the sets' instrument-variable sums, the General's width per set */
    const int32_t instWidth = instWidthOf(s);
    const bool instSums = base && s->instVarCount > 0 && per > 0;
    auto* instBuffer = instSums ? static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(piece / per + 1) * static_cast<uint64_t>(instWidth) * 8, QOV_ALLOC_ZERO))
                                : nullptr;
    const bool haveBuffers = values != nullptr && scratch != nullptr && (!base || counts != nullptr) && (!instStats || triples != nullptr) &&
                             (!instSums || instBuffer != nullptr);
    if (!haveBuffers) journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    v = pathVerdict(capSyncPoint(haveBuffers ? QOV_OK : QOV_S_NOMEM));
    if (!haveBuffers || v != QOV_OK) return haveBuffers ? v : QOV_S_NOMEM;
    QovStatus unreadable = QOV_OK;
    int32_t left = *rows, at = 0;
    uint64_t missingBits = 0xFFFFFE0000000000ull;
    double missing = 0;
    memcpy(&missing, &missingBits, 8);
    while (left > 0) {
        for (int32_t r = 0; r < piece; ++r) {
            const QueryHeader& h = headers[at + r];
            double* out = values + static_cast<int64_t>(r) * G;
            /* a row that cannot be read is sent as missing values; its failure ends the step at the next sum */
            if (GetQueryRow(q, &h, scratch, rowCap) == nullptr) {
                unreadable = CQ_S_FAILED;
                for (int32_t k = 0; k < G; ++k) out[k] = missing;
            } else {
                /* every row as wide; a cube of fewer states than the widest: its own, its base case after them, zeros */
                int32_t n = QueryRowStates(q, &h);
                if (n < 0 || n > q->totalStates) n = q->totalStates;
                memcpy(out, scratch, static_cast<size_t>(n) * 8);
                if (base) out[n] = scratch[n];
                for (int32_t k = n + (base ? 1 : 0); k < G; ++k) out[k] = 0;
            }
            if (base) counts[r] = static_cast<int32_t>(h.missing);
        }
        ostrel_MPI_Send(values, static_cast<int64_t>(piece) * G, g->typeDouble, general(), 0, g->commWorld);
        if (base) {
            ostrel_MPI_Send(counts, piece, g->typeInt32, general(), 0, g->commWorld);
            if (instSums) sendInstSums(s, q, headers + at, piece / per, per, s->instReduced != 0, instBuffer);
            if (instStats) {
                const int32_t inPiece = piece / per;
                sendI32(3 * A);
                sendI32(inPiece);
                for (int32_t i = 0; i < inPiece; ++i) {
                    const QueryHeader& h = headers[at + i * per];
                    for (int32_t k = 0; k < A; ++k) {
                        const InstStats* st = GetQueryInstStats(q, h.node, k);
                        triples[3 * k] = st != nullptr ? st->minimum : missing;
                        triples[3 * k + 1] = st != nullptr ? st->maximum : missing;
                        triples[3 * k + 2] = st != nullptr ? st->sumSquares : missing;
                    }
                    ostrel_MPI_Send(triples, 3 * A, g->typeDouble, general(), 0, g->commWorld);
                }
            } else if (kind == OSTREL_QK_STATS) {
                sendI32(0);
                sendI32(0);
            }
        }
        left -= piece;
        at += piece;
        if (left > 0) {
            piece = left < piece ? left : piece;
            if (base) sendI32(piece);
        }
    }
    pool->free(pool, scratch);
    pool->free(pool, values);
    if (counts != nullptr) pool->free(pool, counts);
    if (triples != nullptr) pool->free(pool, triples);
    if (instBuffer != nullptr) pool->free(pool, instBuffer);
    return unreadable;
}

namespace {

/*
** The General's keys of r sets for their benchmark rows: the key-text
** length, a sum of every node's buffer failure, the sets' level keys and
** key texts into the query pool (*keys, *texts), renumbered into this
** Captain's levels where its levels are its own (by position, or an
** inactive Captain). *passed false when the sum failed: nothing more came,
** and the status is 0x803FC002 (0x803FC009 when the length from the wire
** cannot be). Else 0 or the renumbering's failure.
*/
QovStatus receiveSetKeys(CpnQueryStep* s, int32_t r, int32_t** keys, uint8_t** texts, bool* passed) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QOVPool* pool = s->queryPool;
    CCVarLevels* lv = levelsOf(s);
    const int32_t n = s->n;
    int32_t L = 0;
    bcastI32(&L);
    /* sizes from the wire are checked before they size a buffer; a bad one fails the sum like a missing buffer */
    const int64_t keyCount = static_cast<int64_t>(r) * n, textBytes = static_cast<int64_t>(r) * (L > 0 ? L : 0);
    const bool badWire = L < 0 || keyCount * 4 > INT32_MAX || textBytes > INT32_MAX;
    bool failed = badWire || pool == nullptr;
    if (!failed && keyCount > 0) *keys = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(keyCount) * 4, QOV_ALLOC_ZERO));
    if (!failed && textBytes > 0) *texts = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(textBytes), QOV_ALLOC_ZERO));
    failed = failed || (keyCount > 0 && *keys == nullptr) || (textBytes > 0 && *texts == nullptr);
    *passed = ostrelCapAndGenSync(ns->ownRank, failed ? 1 : 0) == 0;
    if (!*passed) return badWire ? CQ_S_FAILED : QOV_S_NOMEM;
    if (keyCount > 0) bcastI32(*keys, keyCount);
    if (textBytes > 0) bcastChars(*texts, textBytes);
    /* the keys as the General numbered them, in this Captain's numbering where its levels are its own */
    QovStatus st = QOV_OK;
    if ((s->byPosition || c->isActive == 0) && L > 0 && lv != nullptr) {
        for (int32_t i = 0; i < r && st == QOV_OK; ++i)
            st = qovrskccNormalizeLevelKeys(lv, *keys + static_cast<int64_t>(i) * n, *texts + static_cast<int64_t>(i) * L, L);
        const QovStatus done = qovrskccDoneNormalize(lv);
        if (st == QOV_OK) st = done;
    }
    return st;
}

void freeSetKeys(QOVPool* pool, int32_t* keys, uint8_t* texts) {
    if (keys != nullptr) pool->free(pool, keys);
    if (texts != nullptr) pool->free(pool, texts);
}

}  // namespace

QovStatus CpnQueryBenchmarks(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    int32_t r = 0;
    bcastI32(&r);
    int32_t* keys = nullptr;
    uint8_t* texts = nullptr;
    QovStatus st = QOV_OK;
    if (r > 0) {
        bool passed = false;
        st = receiveSetKeys(s, r, &keys, &texts, &passed);
        if (!passed) {
            /* nothing more comes, and no node enters the exchange without its lists */
            freeSetKeys(s->queryPool, keys, texts);
            return st;
        }
    }
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    if (r > 0 && sum != static_cast<int32_t>(CQ_S_EOD)) {
        /* keys this Captain could not renumber stay its failure, also when the exchange went through */
        const QovStatus x = XchgBenchmarks(ns, levelsOf(s), keys, r, s->keyIndex, 0);
        if (st == QOV_OK || st == CQ_S_EOD) st = x;
    } else {
        st = QOV_OK;
    }
    freeSetKeys(s->queryPool, keys, texts);
    return st;
}

QovStatus CpnBenchmarkExchangeByPos(CpnQueryStep* s, bool bench) {
    NodeState* ns = s->c->node;
    int32_t G = 0;
    bcastI32(&G);
    int32_t* keys = nullptr;
    uint8_t* texts = nullptr;
    QovStatus st = QOV_OK;
    if (G > 0) {
        bool passed = false;
        st = receiveSetKeys(s, G, &keys, &texts, &passed);
        if (!passed) {
            freeSetKeys(s->queryPool, keys, texts);
            return st;
        }
    }
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) {
        freeSetKeys(s->queryPool, keys, texts);
        return st != QOV_OK ? st : CQ_S_FAILED;
    }
    if (G > 0 && bench) st = XchgBenchmarks(ns, levelsOf(s), keys, G, s->keyIndex, 1);
    freeSetKeys(s->queryPool, keys, texts);
    return st;
}

QovStatus CpnPostvarByState(CpnQueryStep* s, QovStatus prior) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QueryCubes* q = viewOf(s);
    QOVPool* pool = s->queryPool;
    const int64_t size = CpnQueryRowSize(s, OSTREL_QK_STATS_PREPASS);
    int32_t h = 0;
    bcastI32(&h);
    /* the count is checked before it sizes anything; the rows the General sends still go by whole */
    const int64_t wire = h > 0 ? static_cast<int64_t>(h) * size : 0;
    QovStatus st = h < 0 || wire > INT32_MAX ? CQ_S_FAILED : prior;
    const bool runs = c->isActive != 0 && q != nullptr && q->tree != nullptr && s->passRows > 0;
    if (st == QOV_OK && runs && h != s->passRows) st = CQ_S_FAILED;
    uint8_t* rows = st == QOV_OK && wire > 0 && pool != nullptr ? static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(wire), 0)) : nullptr;
    if (st == QOV_OK && wire > 0 && rows == nullptr) st = QOV_S_NOMEM;
    if (rows != nullptr) bcastBytes(rows, wire);
    else if (wire > 0) drain(wire, grid()->typeByte, ns);
    /* the class keys of each result node, from its first header */
    int32_t* levels = nullptr;
    if (st == QOV_OK && runs) {
        const int32_t K = q->K > 0 ? q->K : 0, nodes = q->tree->count;
        levels = K > 0 && nodes > 0 ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(nodes) * K * 4, QOV_ALLOC_ZERO)) : nullptr;
        if (K > 0 && nodes > 0 && levels == nullptr) st = QOV_S_NOMEM;
        for (int32_t j = 0; levels != nullptr && s->passKeys != nullptr && j < s->passRows; ++j) {
            const int32_t node = s->passHeaders[j].node;
            if (node >= 0 && node < nodes) memcpy(levels + static_cast<int64_t>(node) * K, s->passKeys + static_cast<int64_t>(j) * K, static_cast<size_t>(K) * 4);
        }
    }
    if (st == QOV_OK && runs) {
        q->statsRowBytes = static_cast<int32_t>(size);
        st = RunPostvar(c, rows, h, levels);
    }
    if (st == QOV_S_NOMEM) journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    if (levels != nullptr) pool->free(pool, levels);
    if (rows != nullptr) pool->free(pool, rows);
    if (capSyncPoint(st == QOV_OK || st == QOV_S_NOMEM ? st : OSTREL_S_STOP) != QOV_OK) return OSTREL_S_STOP;
    /* the record again (the query's own kind), its keys as the first pass numbered them */
    bcastBytes(&s->record, sizeof(OSTREL_CROSINFO));
    s->record.field8 = reinterpret_cast<uint64_t>(s->keyIndex);
    s->record.field88 = reinterpret_cast<uint64_t>(s->keyValues);
    s->record.field96 = reinterpret_cast<uint64_t>(s->keyTexts);
    int32_t second = 0;
    const QovStatus st2 = QueryInternal(s, &second, 1);
    stepTime(s, "QUERY Query Postvar", &s->stepMark);
    return st2;
}

QovStatus CpnPostvarByPos(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QueryCubes* q = viewOf(s);
    QOVPool* pool = s->queryPool;
    const int64_t size = CpnQueryRowSize(s, OSTREL_QK_STATS_PREPASS);
    const int32_t n = s->pvRows;
    QovStatus st = QOV_OK;
    uint8_t* rows = nullptr;
    uint8_t* mapped = nullptr;
    int32_t* levels = nullptr;
    if (n > 0) {
        /* the sets' rows by sample row (each header names its own), the statistics of each Captain-side variable in its row */
        const int32_t V = q != nullptr ? q->V * QuerySlices(q) : 0;
        const int32_t K = q != nullptr && q->K > 0 ? q->K : 0, CV = K > 0 ? K : 1;
        const int32_t sets = V > 0 ? n / V : 0;
        const ThreadQuerySamples* held = q != nullptr && q->samples != nullptr && q->compute != nullptr && q->compute->threadCount > 0
                                             ? q->samples[q->compute->threadCount - 1]
                                             : nullptr;
        if (V <= 0 || n % V != 0 || pool == nullptr || held == nullptr || held->nodes != sets) st = CQ_S_FAILED;
        if (st == QOV_OK) {
            rows = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(n) * static_cast<uint64_t>(size), QOV_ALLOC_ZERO));
            mapped = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(n) * static_cast<uint64_t>(size), QOV_ALLOC_ZERO));
            levels = K > 0 ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(sets) * K * 4, QOV_ALLOC_ZERO)) : nullptr;
            if (rows == nullptr || mapped == nullptr || (K > 0 && levels == nullptr)) st = QOV_S_NOMEM;
        }
        if (st == QOV_OK) {
            MapHeaderStatsForPV(ns->outVars, ns->outVars != nullptr ? ns->outVarCount : 0, s->pvStats, s->pvStatsRows, mapped, size);
            for (int32_t i = 0; st == QOV_OK && i < sets; ++i) {
                const int32_t at = reinterpret_cast<const QueryHeader*>(s->pvHeaders + static_cast<int64_t>(i) * V * size)->node;
                if (at < 0 || at >= sets) {
                    st = CQ_S_FAILED;
                    break;
                }
                memcpy(rows + static_cast<int64_t>(at) * V * size, mapped + static_cast<int64_t>(i) * V * size, static_cast<size_t>(V * size));
                if (levels != nullptr) memcpy(levels + static_cast<int64_t>(at) * K, s->pvLevels + static_cast<int64_t>(i) * V * CV, static_cast<size_t>(K) * 4);
            }
        }
        if (st == QOV_OK) {
            q->statsRowBytes = static_cast<int32_t>(size);
            st = RunPostvar(c, rows, n, levels);
        }
        if (st == QOV_OK) stepTime(s, "QUERY RunPostvar", &s->stepMark);
    }
    if (st == QOV_S_NOMEM) journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    if (levels != nullptr) pool->free(pool, levels);
    if (mapped != nullptr) pool->free(pool, mapped);
    if (rows != nullptr) pool->free(pool, rows);
    /* a buffer that could not be had is reported at the sync point too, so that no node waits for this Captain */
    if (capSyncPoint(st == QOV_OK || st == QOV_S_NOMEM ? st : OSTREL_S_STOP) != QOV_OK) return OSTREL_S_STOP;
    /* the record again (the query's own kind), its keys as the first pass numbered them */
    bcastBytes(&s->record, sizeof(OSTREL_CROSINFO));
    s->record.field8 = reinterpret_cast<uint64_t>(s->keyIndex);
    s->record.field88 = reinterpret_cast<uint64_t>(s->keyValues);
    s->record.field96 = reinterpret_cast<uint64_t>(s->keyTexts);
    if (s->record.queryKind == OSTREL_QK_DENSITY) bcastBytes(&s->density, sizeof(OSTREL_DENSINFO));
    int32_t total = 0, held = 0;
    s->secondPass = 1;
    const QovStatus st2 = QueryInternalByPosition(s, &total, &held);
    s->secondPass = 0;
    stepTime(s, "QUERY QueryInternalByPosition after PostVar", &s->stepMark);
    return st2;
}

namespace {

/*
** The step's two contribution areas (statistics and pre-pass) for a
** statistics query by position, made on its first: one entry per client
** output variable and horizon, one slot per market state, and room for
** the factor betas of the run's largest delta-normal analysis, in the
** node pool. 0 when made (or when the run type keeps none); 0x803FC002
** when they cannot be had (a later query tries again).
*/
QovStatus contribAreas(CpnQueryStep* s, const QueryCubes* q) {
    NodeState* ns = s->c->node;
    if (s->contrib == nullptr) s->contrib = static_cast<ContribArea*>(nodeAlloc(ns, 2 * static_cast<int64_t>(sizeof(ContribArea))));
    if (s->contrib == nullptr) return QOV_S_NOMEM;
    const int32_t clientVars = OutVarsClientCount(ns->outVars, ns->outVars != nullptr ? ns->outVarCount : 0, s->record.queryKind);
    const int64_t E = static_cast<int64_t>(clientVars > 0 ? clientVars : 1) * QuerySlices(q);
    const int32_t states = q != nullptr && q->totalStates > 0 ? q->totalStates : 1;
    const int32_t st =
        ContVarInitialize(&s->contrib[0], &s->contrib[1], ns->options.runType, ns->base.pool, E, states, GqDeltaNormalFactors(ns));
    return st == 0 ? QOV_OK : QOV_S_NOMEM;
}

/*
** The copy of the top level to every Captain: the first active Captain,
** whose statistics of the top level filled the area, broadcasts it over
** the Captains' communicator and every other Captain takes it in place, so
** that the statistics of later queries read each row's share of the
** portfolio's tail against it. Nothing for an area never made.
*/
void copyTopLevel(const ContribArea* a, int32_t root, NodeState* ns) {
    if (a == nullptr || a->topOrder == nullptr) return;
    const GridFunctionSlots* g = grid();
    auto bytes = [&](void* p, int64_t n) { ostrel_MPI_Bcast(p, n, g->typeByte, root, ns->workers); };
    const int64_t E = a->entries, values = a->states > a->factors ? a->states : a->factors;
    for (double* d : {a->topVar, a->topEs, a->topBase, a->varWeight}) bytes(d, E * 8);
    bytes(a->topValidCount, E * 4);
    for (int64_t* n : {a->varStateCount, a->esFirst, a->esLast}) bytes(n, E * 8);
    for (int64_t e = 0; e < E; ++e) {
        bytes(a->topValues[e], values * 8);
        bytes(a->topOrder[e], a->states * 8);
        bytes(a->varStates[e], 2 * 8);
        if (a->factors > 0) bytes(a->factorContrib[e], a->factors * 8);
    }
}

/*
** Importance by position, after the merge: every Captain's measures of
** the sets it merged (the factor statistics are collective, so a Captain
** whose merge failed takes part without sets), and the merge context's
** sends of the factor description and of its lists.
*/
struct RfimSends {
    CpnQueryStep* s;
    RfimQueryWork* w;
};
void rfimBasicsTo(void* arg, int32_t to) { CpnRfimSendBasics(static_cast<RfimSends*>(arg)->s, to); }
void rfimListsTo(void* arg, int32_t to) { CpnRfimSendLists(static_cast<RfimSends*>(arg)->w, to); }

QovStatus rfimOfMergedSets(CapMergeCtx* m, QovStatus st, const CapResults* results, RfimSends* sends) {
    const CapResults none{};
    const QovStatus r = CpnRfimComputeMerged(sends->s, st == QOV_OK ? results : &none, sends->w);
    m->rfimBasics = rfimBasicsTo;
    m->rfimLists = rfimListsTo;
    m->rfimArg = sends;
    m->rfimCount = sends->w->n;
    return st != QOV_OK ? st : r;
}

/*
** The post-valuation methods over this Captain's merged sets of a STRESS
** query with post-pricing variables, before the sets are gathered: each
** set's first levels and sample row, the top values of a top-level query
** released first. 0 when there is nothing to do; the failure otherwise,
** which the sync point after the gathering reports.
*/
QovStatus postvarStressSets(CpnQueryStep* s, CapMergeCtx* m) {
    NodeState* ns = s->c->node;
    if (ns->options.runType != OSTREL_TASK_STRESS || (ns->options.runFlags & OSTREL_RUN_POSTVARS) == 0 || m->merged == nullptr)
        return QOV_OK;
    QovStatus st = LoadMarketStates(s->c);
    if (st != QOV_OK) return st;
    const int32_t sets = GetMergedNodeCount(m->merged);
    const int64_t values = static_cast<int64_t>(m->outVars) * m->horizons * sets;
    if (values <= 0) return QOV_OK;
    if (values > INT32_MAX) return CQ_S_FAILED;
    QOVPool* pool = m->pool;
    const int32_t CV = m->CV > 0 ? m->CV : 0;
    auto* levels = CV > 0 ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(sets) * CV * 4, QOV_ALLOC_ZERO)) : nullptr;
    auto* rows = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(sets) * 4, QOV_ALLOC_ZERO));
    if (rows == nullptr || (CV > 0 && levels == nullptr)) st = QOV_S_NOMEM;
    if (st == QOV_OK && GetMergedSetKeys(m, levels, rows) != sets) st = CQ_S_FAILED;
    if (st == QOV_OK) {
        if (m->topLevel != 0) CpnReleaseTopValsForPV(s->c);
        st = RunPostvarStress(s->c, static_cast<int32_t>(values), levels, rows);
    }
    if (levels != nullptr) pool->free(pool, levels);
    if (rows != nullptr) pool->free(pool, rows);
    return st;
}

/* The compute object whose top-values table TOP reads on this Captain. */
QovrskPrivate* topComputeOf(CpnQueryStep* s) {
    const QueryCubes* q = viewOf(s);
    return q != nullptr && q->compute != nullptr ? q->compute : computeOf(s->c);
}

/*
** The place of each logical cube's base case in the top level's vectors,
** which TOP reads under the base case: after the cube's own states when
** the node keeps states per cube (the column of each logical cube then
** kept in the query pool), else after every state of the query; beside
** them each logical cube's first time among the node's cubes, so TOP
** finds its rows without working them out on every call. 0 or
** 0x803FC002.
*/
QovStatus keepTopColumns(CpnQueryStep* s, const QueryCubes* q) {
    NodeState* ns = s->c->node;
    ns->query.currentColumn = q->totalStates;
    ns->query.cubeColumns = nullptr;
    ns->query.cubeSlices = nullptr;
    const bool perCube = q->compute != nullptr && q->compute->shape.statesPerCube != 0;
    const int32_t L = ns->logicalCubes > 1 ? ns->logicalCubes : 1;
    auto* slices = s->queryPool != nullptr ? static_cast<int32_t*>(s->queryPool->alloc(s->queryPool, 8 * static_cast<uint64_t>(L), 0)) : nullptr;
    /* without the first times TOP works them out itself */
    if (slices == nullptr) return perCube ? QOV_S_NOMEM : QOV_OK;
    /* each logical cube's first time: the times of the cubes before it, a cube's own count or the node's */
    int32_t before = 0;
    for (int32_t lc = 0; lc < L; ++lc) {
        const int32_t pc = ns->logicalCubes > 1 && ns->logicalToPhysical != nullptr ? ns->logicalToPhysical[lc] : lc;
        slices[lc] = before;
        const bool own = ns->cubes != nullptr && pc >= 0 && pc < ns->base.cubeCount && ns->cubes[pc].horizonCount > 0;
        before += own ? ns->cubes[pc].horizonCount : ns->horizons;
    }
    ns->query.cubeSlices = slices;
    if (!perCube) return QOV_OK;
    int32_t* columns = slices + L;
    for (int32_t lc = 0; lc < L; ++lc) {
        const int32_t pc = ns->logicalCubes > 1 && ns->logicalToPhysical != nullptr ? ns->logicalToPhysical[lc] : lc;
        columns[lc] = q->totalStates;
        for (int32_t j = 0; j < q->cubeCount; ++j)
            if (q->cubes[j].cubeNumber == pc && q->cubes[j].activePos >= 0) {
                columns[lc] = QueryCubeRowStates(q, q->cubes[j].activePos);
                break;
            }
    }
    ns->query.cubeColumns = columns;
    return QOV_OK;
}

/*
** The copy of the top values: the first active Captain, which owns the top
** level, announces its table's entry count and length (none: 0 and 0),
** every other Captain sizes its own for them, the sync point, then every
** entry is broadcast over the Captains' communicator. So a sub-portfolio's
** methods on any Captain read the portfolio's values through TOP, at the
** base-case place (the node's state count, or each cube's own) under the
** base case. A Captain without a compute object takes the entries into a
** scratch row. 0, 0x803FC002, or the controlled stop after a failed sync
** point.
*/
QovStatus copyTopValues(CpnQueryStep* s, const CapMergeCtx* m) {
    NodeState* ns = s->c->node;
    const GridFunctionSlots* g = grid();
    const int32_t first = m->firstActive;
    const bool root = ns->ownRank == first;
    QovrskPrivate* q = topComputeOf(s);
    TopValsRecord* r = q != nullptr ? q->topVals : nullptr;
    /* a table left short by a failed set-up is not announced */
    bool whole = root && r != nullptr && r->entries != nullptr && r->count > 0;
    for (int32_t i = 0; whole && i < r->count; ++i) whole = r->entries[i] != nullptr;
    int32_t entries = whole ? r->count : 0;
    uint64_t per = entries > 0 ? r->values : 0;
    ostrel_MPI_Bcast(&entries, 1, g->typeInt32, first, ns->workers);
    ostrel_MPI_Bcast(&per, 1, g->typeUint64, first, ns->workers);
    QovStatus own = QOV_OK;
    double* scratch = nullptr;
    if (!root && entries > 0) {
        if (q != nullptr) {
            own = AllocTopValsPVForPriceByPos(q, entries, per, TopValsExtraEntries(m));
        } else if (per > static_cast<uint64_t>(INT64_MAX / 8) || s->queryPool == nullptr ||
                   (scratch = static_cast<double*>(s->queryPool->alloc(s->queryPool, per * 8, 0))) == nullptr) {
            own = QOV_S_NOMEM;
        }
    }
    if (capSyncPoint(own) != QOV_OK) {
        if (scratch != nullptr) s->queryPool->free(s->queryPool, scratch);
        return OSTREL_S_STOP;
    }
    r = q != nullptr ? q->topVals : nullptr;
    for (int32_t i = 0; i < entries; ++i) {
        double* to = scratch != nullptr ? scratch : r->entries[i];
        ostrel_MPI_Bcast(to, static_cast<int64_t>(per), g->typeDouble, first, ns->workers);
    }
    if (scratch != nullptr) s->queryPool->free(s->queryPool, scratch);
    /* a vector's base case follows its states */
    return entries > 0 && m->q != nullptr ? keepTopColumns(s, m->q) : QOV_OK;
}

/*
** The merge and what follows it on every Captain: gathering, statistics,
** their sync point, the client-row total, the turns, post-processing, the
** top level and top values, the closing sum.
*/
/*
** The pre-pass's merged sets' instrument-variable sums (r, sets of V
** header rows of rowSize bytes, each naming its sample row) kept as the
** query's sums of those rows, which the second pass's merge reads again.
** 0; 0x803FC002; CQ_S_FAILED for a header naming no set.
*/
QovStatus keepSetInstSums(CpnQueryStep* s, const CapResults* r, int64_t rowSize) {
    QueryCubes* q = viewOf(s);
    QOVPool* pool = s->queryPool;
    if (q == nullptr || pool == nullptr || r->instValues == nullptr || r->instWidth <= 0 || r->cpnHeaders == nullptr) return QOV_OK;
    const int32_t V = q->V * QuerySlices(q), W = r->instWidth;
    const int32_t sets = V > 0 ? r->cpnRows / V : 0;
    if (sets <= 0) return QOV_OK;
    auto* sums = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(sets) * static_cast<uint64_t>(W) * 8, QOV_ALLOC_ZERO));
    if (sums == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < sets; ++i) {
        const int32_t at = reinterpret_cast<const QueryHeader*>(r->cpnHeaders + static_cast<int64_t>(i) * V * rowSize)->node;
        if (at < 0 || at >= sets) {
            pool->free(pool, sums);
            return CQ_S_FAILED;
        }
        memcpy(sums + static_cast<int64_t>(at) * W, r->instValues + static_cast<int64_t>(i) * W, static_cast<size_t>(W) * 8);
    }
    if (q->instSums != nullptr) pool->free(pool, q->instSums);
    q->instSums = sums;
    q->instNodes = sets;
    q->instStride = W;
    return QOV_OK;
}

/*
** The node's per-cube base-cell marks: set, each cube whose base cells'
** instrument identifier is in the query's key; else all cleared.
*/
void markBaseCellCubes(CpnQueryStep* s, const CapMergeCtx* m, bool set) {
    StatsDescription& d = s->c->node->statsDesc;
    if (d.baseCellCubes == nullptr) return;
    const CCVarLevels* cc = m->q != nullptr ? m->q->ccvars : nullptr;
    for (int32_t c = 0; c < d.baseCellCubeCount; ++c)
        d.baseCellCubes[c] = set && qovrskccCheckQueryForBcInstId(cc, s->keyIndex, c) ? 1 : 0;
}

QovStatus mergedQuery(CpnQueryStep* s, CapMergeCtx* mp, int32_t* total, int32_t* held, int32_t count, uint8_t* rows,
                      int32_t* classKeys) {
    CapMergeCtx& m = *mp;
    NodeState* ns = s->c->node;
    const GridFunctionSlots* g = grid();
    const int32_t kind = s->record.queryKind;
    const int32_t first = m.firstActive;
    /* the cubes whose base cells' instrument identifier the query keys by: their rows hold presummed blocks */
    markBaseCellCubes(s, &m, true);
    QovStatus st = CaptainMergeLoop(&m, count, rows, classKeys);
    if (st != QOV_OK) {
        markBaseCellCubes(s, &m, false);
        return pathVerdict(st);
    }
    st = postvarStressSets(s, &m);
    CapResults results{};
    if (st == QOV_OK) st = GatherAndDistributeResults(&m, &results);
    /* the owner of a top-level query keeps its rows' vectors for TOP */
    if (st == QOV_OK) st = CpnSetupTopValsForPVByPos(topComputeOf(s), &m, &results);
    RfimQueryWork rfim{};
    RfimSends sends{s, &rfim};
    if (kind == OSTREL_QK_RFIM) st = rfimOfMergedSets(&m, st, &results, &sends);
    if (st == QOV_OK && kind != OSTREL_QK_VALUES && results.rows > 0) {
        StatsSettings settings{s->opts.pctlDef, s->opts.evtStats, s->opts.evtCutoff, 0, s->opts.alpha};
        const int32_t user = s->opts.statCount > STATS_BUILTIN ? s->opts.statCount - STATS_BUILTIN : 0;
        if (CapComputeStatistics(&m, &results, &settings, user) != 0) st = CQ_S_FAILED;
    }
    markBaseCellCubes(s, &m, false);
    if (st == QOV_OK && kind == OSTREL_QK_STATS_PREPASS) st = keepSetInstSums(s, &results, m.rowSize);
    QovStatus v = pathVerdict(capSyncPoint(st));
    if (v != QOV_OK) return v;
    int32_t clientRows = results.rows;
    ostrel_MPI_Allreduce(g->inPlace, &clientRows, 1, g->typeInt32, g->opSum, ns->workers);
    if (ns->ownRank == ns->baseCaptain) sendI32(clientRows);
    *total = clientRows;
    *held = results.rows;
    if (kind == OSTREL_QK_STATS_PREPASS) {
        s->pvRows = results.cpnRows;
        s->pvHeaders = results.cpnHeaders;
        s->pvLevels = results.cpnLevels;
        s->pvStatsRows = results.rows;
        s->pvStats = results.headers;
    }
    if (clientRows == 0) return QOV_OK;
    st = QOV_OK;
    if (kind != OSTREL_QK_STATS_PREPASS) {
        /* value rows with their vectors; statistics rows of delta-normal cubes with their sensitivities when -37 asks */
        int32_t vectors = CAP_VECTORS_NONE;
        if (kind == OSTREL_QK_VALUES && s->opts.dataSetsOnly == 0) vectors = CAP_VECTORS_ALL;
        if (kind == OSTREL_QK_STATS && s->opts.dvar != 0 && ns->deltaNormal != 0 && GqDeltaNormalFactors(ns) > 0)
            vectors = CAP_VECTORS_DELTA_NORMAL;
        st = SendMergedResultsToGen(&m, &results, vectors);
    }
    if (kind == OSTREL_QK_STATS || kind == OSTREL_QK_VALUES) {
        /* post-processing: the sets' keys with their benchmark rows, the computed columns, then its sum */
        QovStatus x = st;
        const bool computed = HasComputedColumns(ns);
        if (ns->benchmarks != 0 || computed) {
            const QovStatus b = CpnBenchmarkExchangeByPos(s, ns->benchmarks != 0);
            if (x == QOV_OK) x = b;
        }
        if (computed) x = CpnComputedColumnsByPos(s, &m, &results, x);
        if (ostrelCapAndGenSync(ns->ownRank, x != QOV_OK ? 1 : 0) != 0 && st == QOV_OK) st = QOV_S_NOMEM;
    }
    /* the values' own output tables, written by this Captain alone: a failure waits for the closing sum */
    QovStatus written = QOV_OK;
    DSController* sets = static_cast<DSController*>(ns->dsController);
    if (st == QOV_OK && kind == OSTREL_QK_VALUES && s->opts.scenTrans != 0 && QovDSTypeIsActive(sets, OSTREL_DS_SCENTRANS, 0))
        written = SendMergedResultsToScenTrans(&m, &results);
    /* a failed SCENTRANS fails the query: its SIMVAL2 lines are not written after it */
    if (st == QOV_OK && written == QOV_OK && kind == OSTREL_QK_VALUES && s->opts.simVals2 != 0 &&
        QovDSTypeIsActive(sets, OSTREL_DS_SIMVAL2, 0))
        written = SendMergedResultsToSimVal2(&m, &results);
    if (st == QOV_OK && kind == OSTREL_QK_STATS && m.topLevel != 0 && s->opts.dataSetsOnly == 0) {
        /* the top level: its contribution area to every Captain (no ranked values are kept on this grid), then the sync point */
        copyTopLevel(m.contrib, first, ns);
        if (capSyncPoint(QOV_OK) != QOV_OK) st = OSTREL_S_STOP;
    }
    if (st == QOV_OK) st = copyTopValues(s, &m);
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st != QOV_OK || written != QOV_OK ? 1 : 0);
    return sum != 0 ? QOV_S_NOMEM : st;
}

/*
** The second pass's rows by position: the merged sets' headers of the
** pre-pass in the kind's row size (their statistics cleared), the
** threads' sample rows, which the merge left with the owner and the
** post-valuation methods changed, read as the kind's. Null without memory.
*/
uint8_t* secondPassRows(CpnQueryStep* s, QueryCubes* q, int64_t rowSize) {
    QOVPool* pool = s->queryPool;
    const int64_t from = CpnQueryRowSize(s, OSTREL_QK_STATS_PREPASS);
    auto* out = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(s->pvRows) * static_cast<uint64_t>(rowSize), QOV_ALLOC_ZERO));
    if (out == nullptr) return nullptr;
    for (int32_t r = 0; r < s->pvRows; ++r) memcpy(out + r * rowSize, s->pvHeaders + r * from, sizeof(QueryHeader));
    const int32_t T = q != nullptr && q->compute != nullptr && q->samples != nullptr ? q->compute->threadCount : 0;
    for (int32_t t = 0; t < T; ++t)
        if (q->samples[t] != nullptr) q->samples[t]->kind = s->record.queryKind;
    return out;
}

}  // namespace

QovStatus QueryInternalByPosition(CpnQueryStep* s, int32_t* total, int32_t* held) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const GridFunctionSlots* g = grid();
    const int32_t kind = s->record.queryKind;
    QueryCubes* q = viewOf(s);
    *total = *held = 0;
    int32_t count = 0;
    QueryHeader* headers = nullptr;
    int32_t* classKeys = nullptr;
    QovStatus run = QOV_OK;
    const bool second = s->secondPass != 0;
    if (s->queryPool == nullptr) {
        run = QOV_S_NOMEM;
    } else if (second) {
        /* the second pass: the sets this Captain merged, their sums as the post-valuation methods left them */
    } else if (kind != OSTREL_QK_STATS && kind != OSTREL_QK_VALUES && kind != OSTREL_QK_DENSITY && kind != OSTREL_QK_STATS_PREPASS &&
               kind != OSTREL_QK_RFIM) {
        run = standinRefuse(ns, L"query of this kind by position");
    } else if (q == nullptr && c->isActive != 0) {
        run = standinRefuse(ns, L"query engine without loaded cubes");
    } else if (q == nullptr) {
        /* a Captain that holds no part of the stored cubes takes part without rows */
    } else if (q->V <= 0) {
        run = standinRefuse(ns, L"query without output variables");
    } else if ((run = marketStatesFor(s)) != QOV_OK) {
        /* without its market states the Captain takes part without rows */
    } else if (!anyUnknownKey(s) && c->isActive != 0 && !HierarchyRunsQuery(ns, kind)) {
        setInstVars(s, q);
        run = RunQuery(q, s->queryPool, &s->record, s->keyIndex, &count, &headers, &classKeys, 1);
        if (run == QOV_OK) run = qovrsknet_MitigateCpn(c);
    }
    /* under a hierarchy every Captain meets the passes' sync points */
    if (!second && HierarchyRunsQuery(ns, kind)) {
        const int32_t participate = q != nullptr && !anyUnknownKey(s) && c->isActive != 0 ? 1 : 0;
        if (participate != 0) setInstVars(s, q);
        run = CpnRunHierarchicalQuery(ns, q, s->queryPool, &s->record, s->keyIndex, s->n, participate, run, &count, &headers,
                                      &classKeys);
    }
    /* a statistics query's contribution areas, made with the rows so that a Captain without them fails with them */
    if (run == QOV_OK && (kind == OSTREL_QK_STATS || kind == OSTREL_QK_STATS_PREPASS)) run = contribAreas(s, q);
    /* the run's rows in the kind's row size, made before the count exchange so that a Captain never counts rows it has not got */
    const int64_t rowSize = CpnQueryRowSize(s, kind);
    uint8_t* rows = nullptr;
    if (second && run == QOV_OK && s->pvRows > 0) {
        count = s->pvRows;
        classKeys = s->pvLevels;
        rows = secondPassRows(s, q, rowSize);
    } else if (!second) {
        rows = run == QOV_OK && count > 0 ? rowsOfKind(s->queryPool, q, headers, count, rowSize, kind) : nullptr;
    }
    if (run == QOV_OK && count > 0 && rows == nullptr) run = QOV_S_NOMEM;
    if (run != QOV_OK) {
        /* a failed run takes part as a Captain without rows; its flag fails the merge's first sync */
        count = 0;
        journalStatus(ns, run == QOV_S_NOMEM ? QOV_LVL_WARN : QOV_LVL_ERROR, run == QOV_S_NOMEM ? kNoMemQuery : kQueryFailed);
    }
    /* the count exchange: rows and a failure flag summed over the Captains */
    int32_t pair[2] = {count, run != QOV_OK ? 1 : 0};
    ostrel_MPI_Allreduce(g->inPlace, pair, 2, g->typeInt32, g->opSum, ns->workers);
    int32_t sent = pair[1] != 0 && pair[0] < 1 ? 1 : pair[0];
    if (ns->ownRank == ns->baseCaptain) sendI32(sent);
    if (sent == 0) {
        *held = count;
        return QOV_OK;
    }
    const int32_t captains = ns->captains > 0 ? ns->captains : 1;
    ostrel_MPI_Allgather(&count, 1, g->typeInt32, s->cpnCounts, 1, g->typeInt32, ns->workers);
    int32_t first = -1;
    for (int32_t i = 0; i < ns->activeCount && first < 0; ++i) {
        const int32_t r = c->activeList != nullptr ? c->activeList[i] : i;
        if (r >= 0 && r < captains && s->cpnCounts[r] != 0) first = r;
    }
    if (first < 0) first = c->activeList != nullptr && ns->activeCount > 0 ? c->activeList[0] : 0;
    ns->firstActive = first;
    if (ns->ownRank == ns->baseCaptain) sendI32(first);
    if (pair[1] != 0) {
        /* a Captain's run failed: every Captain reports it at the merge's first sync point, nobody distributes */
        return pathVerdict(capSyncPoint(run != QOV_OK ? run : CQ_S_FAILED));
    }
    /* the merge onto the owners */
    CaptainMergeWork work{};
    CapMergeCtx m{};
    m.ns = ns;
    m.q = q;
    m.stored = c->cubeInfo;
    m.pool = s->queryPool;
    m.record = &s->record;
    m.kind = kind;
    m.CV = q != nullptr ? q->K : 0;
    m.outVars = q != nullptr ? q->V : 0;
    m.horizons = QuerySlices(q);   /* a sub-portfolio's slices: every cube's horizons */
    m.rowSize = rowSize;
    m.order = c->activeList;
    m.orderLength = ns->activeCount;
    m.cpnCounts = s->cpnCounts;
    m.firstActive = first;
    m.groupByVar = s->groupByVar;
    m.plSwitch = s->opts.preQuery;
    m.contrib = s->contrib != nullptr ? &s->contrib[kind == OSTREL_QK_STATS_PREPASS ? 1 : 0] : nullptr;
    m.topLevel = IsTopSP(s->keyIndex, s->n) != 0 ? 1 : 0;
    m.density = kind == OSTREL_QK_DENSITY ? &s->density : nullptr;
    /*
    ** The sets of a statistics or values query carry their instrument-variable
    ** sums to their owners and the General; a pre-pass's to their owners, who
    ** keep them for the second pass
    */
    if (s->instVarCount > 0 && (kind == OSTREL_QK_STATS || kind == OSTREL_QK_VALUES || kind == OSTREL_QK_STATS_PREPASS))
        m.instWidth = instWidthOf(s);
    m.w = &work;
    /* a hierarchical run joined the netting sets of its leaves before the passes: the merge adds netted sums */
    const int32_t netKeep = q != nullptr ? q->netKeep : 0;
    if (q != nullptr && !second && HierarchyRunsQuery(ns, kind)) q->netKeep = 0;
    const QovStatus st = mergedQuery(s, &m, total, held, count, rows, classKeys);
    if (q != nullptr) q->netKeep = netKeep;
    CaptainMergeRelease(&m);
    return st;
}

QovStatus CaptainQueries(CaptainNode* c) {
    NodeState* ns = c->node;
    CpnQueryStep s{};
    s.c = c;
    s.n = ns->classVars > 0 && ns->nameInfo != nullptr && ns->classVars <= ns->nameInfoCount ? ns->classVars : 0;
    s.classVars = ns->nameInfo;
    s.opts.pctlDef = 1;
    s.opts.alpha = 0.05;
    s.opts.evtCutoff = 5;
    s.opts.rfimTop = 10;
    s.opts.priceCaching = (ns->options.runFlags & OSTREL_RUN_POSITION_CACHE) != 0 ? 1 : 0;
    s.opts.scenarioCache = (ns->options.runFlags & OSTREL_RUN_STATE_CACHE) != 0 ? 1 : 0;
    s.timing = (ns->options.runFlags & OSTREL_RUN_TIMING) != 0 && ns->options.interactiveMode == 0;
    s.byPosition = CalcStatsOnGen(nullptr, c, 1) == 0;
    s.outVarCount = ns->outVarCount;
    s.outVars = ns->outVars;
    s.posType3 = s.posType6 = s.posType16 = s.posType9 = s.posType17 = s.posType13 = s.exposurePos = -1;
    s.groupByVar = -1;
    for (int32_t& r : s.roles) r = -2;
    /* set-up sync 1 */
    QovStatus st = setupBeforeSync1(&s);
    journalToGeneral(c, JNL_NODE);
    if (vote(ns, st) != QOV_OK) {
        releaseStep(&s);
        return OSTREL_S_STOP;
    }
    /* set-up sync 2 */
    st = setupAfterSync1(&s);
    journalToGeneral(c, st != QOV_OK || (ns->options.runFlags & OSTREL_RUN_DEBUG_PARSE) != 0 ? JNL_BOTH : JNL_NODE);
    if (vote(ns, st) != QOV_OK) {
        releaseStep(&s);
        return OSTREL_S_STOP;
    }
    QovStatus result = QOV_OK;
    bool firstStress = ns->options.runType == OSTREL_TASK_STRESS;
    for (;;) {
        if (s.timing) s.mark = gridNow();
        int32_t word = 0;
        st = CpnCheckQueryOpts(&s, &word);
        if (st != QOV_OK) {
            if (st == OSTREL_S_STOP) journalToGeneral(c, JNL_BOTH);
            result = st;
            break;
        }
        if (word == 0) break;
        if (ns->options.runType == OSTREL_TASK_STRESS) {
            /* the first query's preparation is agreed by every node; later ones report through their query */
            const QovStatus prepared = stressPreparation(&s);
            if (firstStress) {
                firstStress = false;
                const int32_t sum = ostrelCapAndGenSync(ns->ownRank, prepared != QOV_OK ? 1 : 0);
                traceJnlsToGeneral(c, 1, sum != 0 ? 1 : 0);
                if (sum != 0) {
                    result = OSTREL_S_STOP;
                    break;
                }
            }
        }
        int32_t follows = 0;
        st = CpnReceiveQuery(&s, &follows);
        if (follows != CQ_RECORD_FOLLOWS) continue;
        const int32_t kind = s.record.queryKind;
        if (kind == CQK_BATCH) {
            /* a batch query begins: its sub-portfolios gathered (keys that cannot be had fail its first sum) */
            s.batchActive = true;
            QOVRQB_DetermineSubportsCpn(ns, viewOf(&s), &s.record, st != QOV_OK ? 1 : 0);
            continue;
        }
        if (kind == CQK_BATCH_END) {
            s.batchActive = false;
            QOVRQB_ClearSubportsCpn(viewOf(&s));
            traceJnlsToGeneral(c, 1, 0);
            continue;
        }
        if (st != QOV_OK) {
            /* level numbers that cannot be had: the iteration's sync point reports it */
            capSyncPoint(st);
            continue;
        }
        QOVPoolParams pp{};
        pp.flags = 1;
        /* a pool that cannot be had fails the query where its path's first exchange is, as the others get there */
        s.queryPool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &pp, L"CaptQueryPool", nullptr);
        if (kind == OSTREL_QK_RFVALUES) {
            st = CaptainQueryRiskfactorValues(&s);
        } else if (s.byPosition && kind != OSTREL_QK_DETAILS && kind != OSTREL_QK_COLINFO) {
            st = byPositionPath(&s);
        } else {
            st = byStatePath(&s);
        }
        if (QueryCubes* q = viewOf(&s)) FreeQueryMemory(q);
        /* the top level's base-case columns of each cube go with the pool */
        ns->query.cubeColumns = nullptr;
        ns->query.cubeSlices = nullptr;
        if (s.queryPool != nullptr) s.queryPool->destroy(s.queryPool);
        s.queryPool = nullptr;
        stepTime(&s, "QUERY TOTAL", &s.mark);
        bool done = false;
        st = endOfQuery(&s, st, &done);
        if (done) {
            result = st;
            break;
        }
    }
    releaseStep(&s);
    return result;
}

/* ============================================================ Benchmark rows of a query */

namespace {

/* One word or block of a benchmark turn from this Captain: sent to dest, or broadcast (-1). */
void benchMove(NodeState* ns, void* buf, int64_t count, QovGridHandle type, int32_t dest, QovStatus* st) {
    qovrSendRecvBcast(buf, count, type, ns->ownRank, dest, grid()->commWorld, ns->ownRank, st);
}

}  // namespace

/*
** Per load: its row length (0: nothing more), the count of the keys that
** have a row and the serving arrangement, then per such key its row and
** its two tags. A failure is kept and the turn goes on, so that the
** receivers stay in step; a broadcast adds the rows to this Captain's own
** query tables only when nothing failed. Rows are sent as counted: a key
** whose row cannot be found again is sent as a zero row with a failure.
*/
QovStatus SendBenchmarks(NodeState* ns, const CCVarLevels* levels, const int32_t* codes, int32_t n, int32_t dest,
                         const int32_t* crossing, bool* first) {
    BenchmarkRoot* root = ns->benchRoot;
    const GridFunctionSlots* t = grid();
    const int32_t loads = root != nullptr ? getNumBenchmarkLoads(root) : 0;
    const int32_t stride = root != nullptr ? root->classCount : 0;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < loads; ++i) {
        int32_t L = getBMarkLoadRowLength(root, i);
        benchMove(ns, &L, 1, t->typeInt32, dest, &st);
        if (L <= 0) continue;
        int32_t sequence = 0;
        int32_t count = countBenchmarkRowsCpn(root, codes, stride, n, levels, i, &sequence);
        if (count < 0) count = 0;
        benchMove(ns, &count, 1, t->typeInt32, dest, &st);
        uint8_t* rows = nullptr;
        BenchFoundEntry* tags = nullptr;
        if (count > 0) {
            benchMove(ns, &sequence, 1, t->typeInt32, dest, &st);
            if (dest < 0) {
                const int64_t slot = static_cast<int64_t>(L) + 8;
                rows = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(slot * count)));
                tags = static_cast<BenchFoundEntry*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(BenchFoundEntry)));
                if ((rows == nullptr || tags == nullptr) && st == QOV_OK) st = QOV_S_NOMEM;
                if (tags != nullptr) memset(tags, 0, static_cast<size_t>(count) * sizeof(BenchFoundEntry));
            }
        }
        int32_t sent = 0;
        for (int32_t v = 0; v < n && sent < count; ++v) {
            BenchFoundEntry e{};
            const uint8_t* row = findBenchmarkDataCpn(root, codes + static_cast<int64_t>(v) * stride, levels, i, &e);
            if (row == nullptr) continue;
            benchMove(ns, const_cast<uint8_t*>(row), L, t->typeByte, dest, &st);
            int32_t words[2] = {e.level, e.rolledUp};
            benchMove(ns, words, 2, t->typeInt32, dest, &st);
            if (rows != nullptr && tags != nullptr) {
                memcpy(rows + (static_cast<int64_t>(L) + 8) * sent, row, static_cast<size_t>(L));
                tags[sent] = e;
            }
            ++sent;
        }
        /* the receivers read count rows whatever happens here */
        if (sent < count) {
            int32_t words[2] = {0, 0};
            for (; sent < count; ++sent) {
                benchMove(ns, nullptr, L, t->typeByte, dest, &st);   /* a zero row */
                benchMove(ns, words, 2, t->typeInt32, dest, &st);
            }
            if (st == QOV_OK) st = 0x803FC009u;
        }
        if (dest < 0 && st == QOV_OK) {
            st = AddBenchmarkRowsForQry(root, rows, count, L, i, count > 0 ? sequence : 0, tags, *first ? crossing : nullptr);
            *first = false;
        }
        ostrelFree(ns, rows);
        ostrelFree(ns, tags);
    }
    return st;
}
