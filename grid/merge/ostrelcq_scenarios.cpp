/*
** The added scenarios of the Captain's query step: received from the
** General (options -1 and -2), their perturbations (-16), made active and
** priced (-18), deleted (-24), and the add-scenarios step of a DISTRIBUTE
** run. The option loop and the node's steps call them.
*/
#include "grid/merge/ostrelcq.h"

#include <cstring>
#include <new>

#include "grid/distribution/qovtmxbal.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/qovrskcru.h"
#include "grid/query/qovrskwhere.h"
#include "grid/pricing/qovrskcap.h"
#include "client/scenario/qovportpert.h"

#include "grid/merge/ostrelcq_internal.h"

using namespace ostrelcq;

namespace {

/* What a failed vote on added scenarios was: a damaged cube on some node, else a lack of memory. */
QovStatus addedVoteStatus(int32_t sum) { return sum >= GQ_VOTE_DAMAGED_CUBE ? CQ_S_FAILED : QOV_S_NOMEM; }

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

}  // namespace

namespace ostrelcq {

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
            if (missing == nullptr &&
                (missing = static_cast<double*>(nodeAlloc(ns, 8 * static_cast<int64_t>(width)))) != nullptr) {
                const uint64_t bits = 0xFFFFFE0000000000ull;
                for (int32_t i = 0; i < width; ++i) memcpy(&missing[i], &bits, 8);
            }
            row = missing; /* without room a block of zeros goes in its place */
        }
        qovrSendRecvBcast(const_cast<double*>(row), width, grid()->typeDouble, ns->ownRank, general(),
                          grid()->commWorld, ns->ownRank, &sent);
    };
    one(o.s->c->stateRow);
    for (const CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; a != nullptr; a = a->next)
        for (int32_t l = 0; l < a->steps; ++l)
            one(a->states != nullptr ? a->states + static_cast<int64_t>(l) * width : nullptr);
    nodeFree(ns, missing);
    return st != QOV_OK ? st : sent;
}

}  // namespace ostrelcq

namespace {

/* Every added scenario's own compiled perturbations, found by its name and version in the set. */
void linkScenarioPerturbations(QovrskPrivate* q) {
    if (q == nullptr) return;
    for (CpnScenario* c = q->addedScenarios; c != nullptr; c = c->next) {
        AddedScenario* a = addedOf(c);
        c->perturbations = q->portfolioPerturbs != nullptr
                               ? ppertGetPpertMethPos(q->portfolioPerturbs, a->texts[0], a->texts[1])
                               : nullptr;
        c->perturbsInstruments = c->perturbations != nullptr ? 1 : 0;
    }
}

/*
** The count of a scenario list of options -18 and -24 and, when it is 1 or
** more, the numbers the General relays one by one as it reads them: null
** for a count below 1, or (each number drained) without room for them.
*/
int32_t* receiveScenarioNumbers(NodeState* ns, int32_t* count) {
    bcastI32(count);
    int32_t* numbers = *count >= 1 ? static_cast<int32_t*>(nodeAlloc(ns, 4 * static_cast<int64_t>(*count))) : nullptr;
    for (int32_t i = 0; i < *count; ++i) {
        if (numbers != nullptr) bcastI32(&numbers[i]);
        else drain(1, grid()->typeInt32, ns);
    }
    return numbers;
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

}  // namespace

namespace ostrelcq {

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
        const QovStatus generated =
            ppertGenerate(set, (f & OSTREL_RUN_DEBUG_PORTPERTS) != 0 ? 1 : 0, (f & 2u) != 0 ? 1 : 0);
        if (st == QOV_OK) st = generated;
    }
    linkScenarioPerturbations(q);
    if (st != QOV_OK) qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(490));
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
    int32_t* list = receiveScenarioNumbers(ns, &count);
    QovStatus st = count >= 1 && list == nullptr ? QOV_S_NOMEM : QOV_OK;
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
    /* once per run, after the General's 8806: the balances the pricing threads kept, summed over the Captains */
    if ((ns->options.modeFlags & OSTREL_MODE_TMX_BALANCE) != 0) {
        ns->options.modeFlags &= ~OSTREL_MODE_TMX_BALANCE;
        return CaptSendTmxBalanceData(o.s->c);
    }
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
    int32_t* numbers = receiveScenarioNumbers(ns, &count);
    if (count >= 1 && numbers == nullptr) return QOV_S_NOMEM;
    QueryCubes* v = viewOf(o.s);
    QovStatus st = DeleteScenarios(v != nullptr ? v->compute : nullptr, ns, count, numbers);
    void** runtime = ns->program != nullptr ? ns->program->runtime : nullptr;
    if (st == QOV_OK && count > 0 && runtime != nullptr && runtime[kDeleteDynamicScens] != nullptr)
        st = reinterpret_cast<DeleteScenFn>(runtime[kDeleteDynamicScens])(runtime, count, numbers);
    nodeFree(ns, numbers);
    return st;
}

}  // namespace ostrelcq

namespace {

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
    for (CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; a != nullptr; a = a->next, ++old)
        tail = addedOf(a);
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
                L"The cube's descriptor lists %lld states of kept scenarios; its node files keep %d. The results cube "
                L"is damaged.";
            if (QOVJournal* j = journalOf(ns))
                qovlMessageToJnl(j, QOV_LVL_ERROR, kDamaged, 0, static_cast<long long>(listed), storedRows);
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

}  // namespace

namespace ostrelcq {

QovStatus optAddScenarios(OptCtx& o) {
    QueryCubes* v = viewOf(o.s);
    return addScenarios(o.ns, v != nullptr ? v->compute : nullptr, o.s->opts.activeScenarios < 0);
}

}  // namespace ostrelcq

QovStatus CpnOptAddScenarios(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.runType == OSTREL_TASK_DISTRIBUTE && runningInputMethods(ns, INPUT_ANY) == 0) return QOV_OK;
    return addScenarios(ns, computeOf(c), false);
}

QovStatus DeleteScenarios(QovrskPrivate* q, NodeState* ns, int32_t count, const int32_t* numbers) {
    if (q == nullptr || count <= 0) return QOV_OK;
    qovrskSetCrusNeedToRun(ns, 1); /* per-scenario units lose the deleted scenarios' values */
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

namespace {

/*
** The states the active-scenario option switched on, priced with their
** progress to the General between the base Captain's -1 and -2: first
** the base case when nothing priced it yet, then every active scenario
** not priced before, its horizons inserted into the transition matrices
** first. Every pricing pass is met by all Captains, since the
** scenario list and the active numbers are the same on each; a Captain
** whose own filters failed still joins the pass and reports afterwards.
*/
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
            qovrskSetCrusNeedToRun(ns, 1); /* the per-scenario units of the new states */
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
