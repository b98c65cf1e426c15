/*
** The option loop between the queries of the Captain's query step: the
** handler of each option tag, which takes its whole payload from the
** General and answers where the option asks, and the sum after it.
** The options of the added scenarios are in ostrelcq_scenarios.cpp.
*/
#include "grid/merge/ostrelcq.h"

#include <cstdlib>
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovportfcpn.h"
#include "grid/distribution/qovrcache.h"
#include "grid/merge/ostrelcqpersist.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskwhere.h"
#include "grid/pricing/qovrskcap.h"
#include "client/scenario/qovportf.h"

#include "grid/merge/ostrelcq_internal.h"

using namespace ostrelcq;

namespace {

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
    ns->options.runFlags =
        v != 0 ? (ns->options.runFlags | OSTREL_RUN_STATE_CACHE) : (ns->options.runFlags & ~OSTREL_RUN_STATE_CACHE);
    if (QovrskPrivate* q = computeOf(o.s->c)) q->scenarioCache = v != 0 ? 1 : 0;
    return v != 0 && pricingProgramOf(ns) != nullptr ? qovrcache_prepareMethods(o.s->c) : QOV_OK;
}

}  // namespace

namespace ostrelcq {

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

}  // namespace ostrelcq

namespace {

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
** The levels and keys of position class variable v made from the loaded
** cubes, as a filter on it needs them when no query groups by it; only
** running out of memory fails (a view without loaded cubes has none to make).
*/
QovStatus levelKeysOf(QueryCubes* q, int32_t v) {
    QovrskPrivate* c = q != nullptr ? q->compute : nullptr;
    if (c == nullptr || c->cubes == nullptr || c->ccvars == nullptr) return QOV_OK;
    const QovStatus st = qovrskccCreateLevelKeysForCCVarNum(c, v);
    return st == QOV_S_NOMEM ? st : QOV_OK;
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
    /* the masks change below: rows counted per level count again */
    qovrskccResetVisibleCCLevels(lv);
    QovStatus st = QOV_OK;
    const bool loaded = q != nullptr && (cube == -1 || (cube >= 0 && cube < q->cubeCount));
    bool bad = false;
    /* the set in use, when it exists: -10 clears its secondary bits first */
    LevelMask* masks = cube == -1                                                     ? s->masks
                       : loaded && s->cubeMasks != nullptr && cube < s->cubeMaskCount ? s->cubeMasks[cube]
                                                                                      : nullptr;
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
            const QovStatus r =
                bcastInto(lists != nullptr ? lists + static_cast<int64_t>(k) * n : nullptr, n, grid()->typeInt32, ns);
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
            /* a class variable the queries do not group by gets its levels and keys from the loaded cubes first */
            if (known && st == QOV_OK && q != nullptr && v < lv->K) st = levelKeysOf(q, v);
            const bool numeric = known && s->classVars[v].kind != 0;
            const int32_t width =
                known ? (numeric ? 8 : (s->classVars[v].attr[0] > 0 ? s->classVars[v].attr[0] : 1)) : 1;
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
                const bool star = !numeric && values[0] == '*' && [&] {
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
                            qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, ostrelMsg(965), level, m.length, v,
                                            ns->ownRank);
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
        qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR,
                         L"The level filter names cube %d, which this query has not loaded.", 0, cube);
        st = CQ_S_FAILED;
    }
    if (bad && st == QOV_OK) {
        qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR,
                         L"The level filter names a class variable the queries of cube %d do not have.", 0, cube);
        st = CQ_S_FAILED;
    }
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
        /* the variables the clause reads get their levels and keys from the loaded cubes as it compiles */
        const QovStatus w =
            SetWhereClause(q, ns->base.pool, journalOf(ns), s->opts.whereText, ns->options.nameEncoding);
        if (w == QOV_S_NOMEM) st = w;
        if (st == QOV_OK) answer = ProcessFilters(q, ns->base.pool, cube);
    }
    sendI32(answer);
    if (st == QOV_OK && q == nullptr) {
        qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR, L"The query filter came before any cube was loaded.", 0);
        return CQ_S_FAILED;
    }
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

}  // namespace

namespace ostrelcq {

/* The query view's marks of the portfolio filters: the status bytes, or the details bytes, of the view's cubes. */
void takeFilterMarks(CaptainNode* c, bool details) {
    QueryCubes* v = c->queryCubes;
    QovrskPrivate* q = v != nullptr ? v->compute : nullptr;
    if (q == nullptr || q->cubes == nullptr) return;
    const int32_t cubes = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    for (int32_t j = 0; j < v->cubeCount; ++j) {
        CubeQueryCtx& x = v->cubes[j];
        if (x.cubeNumber < 0 || x.cubeNumber >= cubes) continue;
        CubeCtx& cc = q->cubes[x.cubeNumber];
        if (details) {
            if (cc.detailStatus != nullptr) x.detailFilter = cc.detailStatus;
        } else if (cc.filterStatus != nullptr) {
            /*
            ** the filter marks its cube's position rows; the query reads a
            ** mark for each of its positions, which can be more: those
            ** beyond the rows are marked kept rather than read past the marks
            */
            if (cc.filterStatusSize < x.positions) {
                auto* grown =
                    static_cast<uint8_t*>(q->pool->alloc(q->pool, static_cast<uint64_t>(x.positions), QOV_ALLOC_ZERO));
                if (grown == nullptr) continue;
                if (cc.filterStatusSize > 0)
                    std::memcpy(grown, cc.filterStatus, static_cast<size_t>(cc.filterStatusSize));
                q->pool->free(q->pool, cc.filterStatus);
                cc.filterStatus = grown;
                cc.filterStatusSize = x.positions;
            }
            x.filterMarks = cc.filterStatus;
            x.passCount = cc.includedCount;
        }
    }
}

}  // namespace ostrelcq

namespace {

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
    PortfolioFilter* f =
        portfReset(c->portFilter, ns->base.pool, journalOf(ns), ns->options.nameEncoding, ns->posVars, ns->posVarCount);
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
** -20: the output data-set requests of the query phase. Every node learns
** whether all took the requests before any layout is agreed, so that no
** node waits in a column agreement another has left; then the layouts,
** the query types included. Positions carry their instrument number in
** the 8 bytes before a row's end and their quadratic flag in the 4 after
** it: the Captain's position-data descriptor is laid on the longest row
** of the loaded cubes (without cubes the rows carry no number).
*/
QovStatus optDataSetRequests(OptCtx& o) {
    NodeState* ns = o.ns;
    /* a failed intake leaves none of its types behind to be agreed by a later request */
    const uint32_t before = QovDSActiveTypes(static_cast<DSController*>(ns->dsController));
    if (vote(ns, CpnReceiveDSReqs(o.s->c)) != QOV_OK) {
        QovDSDropTypesSince(static_cast<DSController*>(ns->dsController), before);
        return TWVS1_CONTROLLED_STOP;
    }
    CaptainNode* c = o.s->c;
    const CaptainCubes* cubes = captainCubesOf(c);
    const int32_t longest = cubes != nullptr && cubes->cubes > 0 ? cubes->maxRowLength : 0;
    /* without its descriptor the Captain still takes its part in the layouts, then stops */
    const bool laid = QOVPosInitData(&c->posData, ns->base.pool) == QOV_OK &&
                      (longest < 8 || QOVPosSetData(c->posData, longest, longest - 8, longest - 4, -1) == QOV_OK);
    const QovStatus st = CpnInitDSReqs(c, c->posData, 1, 0);
    return st == QOV_OK && laid ? QOV_OK : TWVS1_CONTROLLED_STOP;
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
                         L"MEM-Captain: freeing query memory to close along-side data sets on Worker %d", 0,
                         ns->ownRank);
    int32_t type = 0, unused = 0;
    bcastI32(&type);
    bcastI32(&unused);
    CaptainNode* c = s->c;
    QovStatus st = QOV_OK;
    /*
    ** A stress run's pricing writes the lines of these tables: when no
    ** query priced the stored positions yet (a mark-to-market run that
    ** asks for its prices only), they are priced now, every Captain
    ** together, so the table holds the base case and the active scenarios.
    */
    const bool pricingLines = type == OSTREL_DS_ALLPRICE || type == OSTREL_DS_INSTVALS || type == OSTREL_DS_CASHFLOW ||
                              type == OSTREL_DS_ALLMIT || type == OSTREL_DS_OBJMSGDS;
    if (opt.runType == OSTREL_TASK_STRESS && pricingLines) st = priceOnDemand(s);
    if (QueryCubes* q = viewOf(s)) FreeQueryMemory(q);
    const char* label = nullptr;
    /* each type's writer and the name its timing line gives it */
    static const struct {
        int32_t type;
        QovStatus (*write)(CaptainNode*);
        const char* label;
    } kWriters[] = {
        {OSTREL_DS_ALLPRICE, QOVSendAllpriceToDS, "Time to write AllPrice to DS"},
        {OSTREL_DS_INSTVALS, QOVSendInstValsDS, "Time to write InstVals to DS"},
        {OSTREL_DS_CASHFLOW, QOVCompleteCFToDS, "Time to write AllCashflow to DS"},
        {OSTREL_DS_ALLMIT, QOVSendAllMitigantToDS, "Time to write AllMitigation to DS"},
        {OSTREL_DS_SCENTRANS, QOVSendScenTransDS, "Time to write ScenTrans to DS"},
        {OSTREL_DS_OBJMSGDS, QOVSendObjMsgDsToDS, "Time to write ObjMsgDs to DS"},
        {OSTREL_DS_SIMVAL2, QOVSendSimVal2DS, "Time to write SimVals2 to DS"},
    };
    for (const auto& w : kWriters)
        if (w.type == type) {
            const QovStatus written = w.write(c);
            if (st == QOV_OK) st = written;
            label = w.label;
            break;
        }
    if (timing && label != nullptr && ns->taskJnl != nullptr)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"RSKTIMER-Captain: %hs took %.3f seconds.", 0, label,
                         static_cast<double>(static_cast<uint64_t>(gridNow()) - static_cast<uint64_t>(start)) / 1000.0);
    journalToGeneral(c, JNL_BOTH);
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
        PortfolioFilter* f = portfReset(c->portFilter, ns->base.pool, journalOf(ns), ns->options.nameEncoding,
                                        ns->posVars, ns->posVarCount);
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
        ostrel_MPI_Send(ov.ids + static_cast<int64_t>(r) * PORTF_INSTID_CHARS, PORTF_INSTID_CHARS, grid()->typeChar,
                        general(), 0, grid()->commWorld);
        ostrel_MPI_Send(ov.members + static_cast<int64_t>(r) * k, k, grid()->typeByte, general(), 0, grid()->commWorld);
    }
    portfOverlapFree(&ov, c);
    return QOV_OK;
}

/*
** -31: the distinct values of a class variable that rows of the cubes
** numbered by the second word (every cube for -1) hold, each with its
** selected and its row count, in ascending value order; a level no row
** holds is left out.
*/
QovStatus optDistinctValues(OptCtx& o) {
    CpnQueryStep* s = o.s;
    NodeState* ns = o.ns;
    int32_t v = 0;
    bcastI32(&v);
    if (v < 0) return QOV_OK;
    int32_t cube = 0, noKeys = 0;
    bcastI32(&cube);
    bcastI32(&noKeys);
    QueryCubes* view = viewOf(s);
    QovrskPrivate* q = view != nullptr ? view->compute : nullptr;
    CCVarLevels* cc = levelsOf(s);
    QovStatus st = QOV_OK;
    /* the levels are made from the loaded cubes' keys first, on every Captain (a schema's values load together) */
    if (q != nullptr && q->cubes != nullptr && cc != nullptr && v < cc->K)
        st = qovrskccCreateLevelKeysForCCVarNum(q, v);
    const bool answering = ns->ownRank == ns->baseCaptain || s->byPosition;
    int32_t word = 0;
    ostrelRecvInt(&word, general());
    if (word == -1) return st;
    if (!answering) {
        sendI32(0);
        return st;
    }
    const bool known = st == QOV_OK && cc != nullptr && view != nullptr && v >= 0 && v < cc->K && v < view->K;
    if (known) {
        if (const QovStatus counted = qovrskccFilteredIterInit(cc, view, v, cube); counted != QOV_OK) {
            sendI32(0);
            return counted;
        }
    }
    const int32_t count = known ? qovrskccFilteredIterCount(cc) : 0;
    const int32_t width = known ? cc->v[v].width : 0;
    const int32_t room = count < kClassInfoPiece ? count : kClassInfoPiece;
    auto* counts = room > 0 ? static_cast<int32_t*>(nodeAlloc(ns, 8 * static_cast<int64_t>(room))) : nullptr;
    auto* keys =
        room > 0 && noKeys == 0 ? static_cast<uint8_t*>(nodeAlloc(ns, static_cast<int64_t>(room) * width)) : nullptr;
    if (room > 0 && (counts == nullptr || (noKeys == 0 && keys == nullptr))) {
        nodeFree(ns, counts);
        nodeFree(ns, keys);
        sendI32(0);
        return QOV_S_NOMEM;
    }
    sendI32(count);
    for (int32_t done = 0; done < count;) {
        int32_t k = 0;
        for (; k < room && done + k < count; ++k) {
            const uint8_t* value = qovrskccFilteredIterNext(cc, &counts[k], &counts[room + k]);
            if (value == nullptr) break;
            if (keys != nullptr) memcpy(keys + static_cast<int64_t>(k) * width, value, static_cast<size_t>(width));
        }
        ostrel_MPI_Send(counts, k, grid()->typeInt32, general(), 0, grid()->commWorld);
        ostrel_MPI_Send(counts + room, k, grid()->typeInt32, general(), 0, grid()->commWorld);
        if (keys != nullptr)
            ostrel_MPI_Send(keys, static_cast<int64_t>(k) * width, grid()->typeChar, general(), 0, grid()->commWorld);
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

/* -39: the hierarchy of the queries that follow, with this Captain's method tables. */
QovStatus optHierarchy(OptCtx& o) { return CpnOptHierarchy(o.ns, o.s->n); }

/* -34: the next batch of a batch query; its failures reach the nodes through the batch's own sums. */
QovStatus optBatch(OptCtx& o) {
    QOVRQB_SetSubportsCpn(o.ns, viewOf(o.s));
    return QOV_OK;
}

/* Handlers by tag (-1 at index 1 .. -42 at index 42); null ends the option phase. */
constexpr OptHandler kHandlers[43] = {
    nullptr,            /* 0 */
    optAddScenarios,    /* -1 */
    optScenarioStates,  /* -2 */
    optStoreI32,        /* -3 */
    optStoreI32,        /* -4 */
    optAlpha,           /* -5 */
    optEvt,             /* -6 */
    optStoreI32,        /* -7 */
    optLevelFilter,     /* -8 */
    nullptr,            /* -9 */
    optLevelFilter,     /* -10 */
    optWhere,           /* -11 */
    optStoreI32,        /* -12 */
    optSensitivity,     /* -13 */
    optPortfolioFilter, /* -14 */
    optNothing,         /* -15 */
    optPerturbations,   /* -16 */
    optColumnInfo,      /* -17 */
    optActiveScenarios, /* -18 */
    optPortColumns,     /* -19 */
    optDataSetRequests, /* -20 */
    optWriteDataSet,    /* -21 */
    nullptr,            /* -22 */
    optScenarioCache,   /* -23 */
    optDeleteScenarios, /* -24 */
    nullptr,            /* -25 */
    optComputedColumns, /* -26 */
    optComputedColumns, /* -27 */
    optComputedColumns, /* -28 */
    optComputedColumns, /* -29 */
    optFilterOverlap,   /* -30 */
    optDistinctValues,  /* -31 */
    optStatSelection,   /* -32 */
    optPersist,         /* -33: results kept as a cube */
    optBatch,           /* -34: the next batch of a batch query */
    optFlag,            /* -35 */
    optFlag,            /* -36 */
    optStoreI32,        /* -37 */
    optFlag,            /* -38 */
    optHierarchy,       /* -39: hierarchies */
    optOutputScenarios, /* -40 */
    optFlag,            /* -41 */
    optFlag,            /* -42 */
};

}  // namespace

QovStatus CpnCheckQueryOpts(CpnQueryStep* s, int32_t* word) {
    NodeState* ns = s->c->node;
    for (;;) {
        int32_t w = 0;
        if (bcastI32(&w) != QOV_OK) return OSTREL_S_MPI;
        *word = w;
        const bool ending = w < -42 || w > -1 || kHandlers[-w] == nullptr;
        QovStatus st = QOV_OK;
        /* the first word that is not the session's end opens a pricing run's view; its failure is this word's vote */
        if (w != 0 && s->viewPending) {
            s->viewPending = false;
            st = openPricedView(s);
        }
        if (!ending) {
            /*
            ** an option may change what the rows sum to: the sums kept for the
            ** group's next queries go; a batch's next sub-portfolios change
            ** only which of them a query answers
            */
            if (w != CQ_OPT_BATCH_STEP) QueryGroupDrop(viewOf(s));
            OptCtx o{s, ns, w};
            const QovStatus handled = kHandlers[-w](o);
            if (st == QOV_OK) st = handled;
        }
        if (s->pending != QOV_OK) {
            if (st == QOV_OK) st = s->pending;
            s->pending = QOV_OK;
        }
        /* an option that ran out of memory still meets the tag's sum, so no node waits there */
        if (vote(ns, st) != QOV_OK) return TWVS1_CONTROLLED_STOP;
        if (ending) return QOV_OK;
    }
}
