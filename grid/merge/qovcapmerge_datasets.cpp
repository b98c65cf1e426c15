/*
** The query data sets written from the merged results on their owner:
** the scenario-transition lines (SCENTRANS) and the simulated values
** (SIMVAL2) of a values query by position, with their class-variable block.
** The query path by position calls them after the merged rows are sent.
*/
#include "grid/merge/qovcapmerge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "grid/datasets/datasets.h"
#include "grid/query/qovrskq.h"
#include "grid/query/ostrelgq.h"
#include "grid/pricing/qovrsk.h"
#include "methods/qovrskutil.h"
#include "skmem.h"

#include "grid/merge/qovcapmerge_internal.h"

using namespace qovcapmerge;

namespace {

/*
** The class-variable block of the query data sets' lines: per requested
** class variable its class variable (-1 outside the node's) and its place
** in the block, each at its column's width rounded up to 8, as the
** layouts lay the columns out.
*/
struct DSClassBlock {
    std::vector<int32_t> place, var;
    int32_t n = 0;
    int64_t bytes() const { return place[static_cast<size_t>(n)]; }
};

DSClassBlock dsClassBlock(NodeState* ns, int32_t CV, const CCVarLevels* cc) {
    DSClassBlock b;
    const int32_t* listed = QovDSRequestedClassVars(ns, &b.n);
    b.place.assign(static_cast<size_t>(b.n) + 1, 0);
    b.var.assign(static_cast<size_t>(b.n), -1);
    for (int32_t k = 0; k < b.n; ++k) {
        const int32_t v = listed != nullptr ? listed[k] : k;
        b.var[static_cast<size_t>(k)] = v >= 0 && v < CV && v < cc->K ? v : -1;
        const NameInfo* info = v >= 0 && v < ns->nameInfoCount && ns->nameInfo != nullptr ? &ns->nameInfo[v] : nullptr;
        const int32_t length = info == nullptr || info->kind != 0 ? 8 : (info->attr[0] > 0 ? info->attr[0] : 1);
        b.place[static_cast<size_t>(k) + 1] = b.place[static_cast<size_t>(k)] + (length + 7) / 8 * 8;
    }
    return b;
}

/*
** The block of one set (levels: its first row's): each requested class
** variable in the query from the set's packed values (packed: keyBytes of
** room), one not in it as the underscore missing value or "+" and blanks.
*/
void fillDSClassBlock(const DSClassBlock& b, const CCVarLevels* cc, int32_t CV, const int32_t* levels, uint8_t* packed,
                      int64_t keyBytes, uint8_t* block) {
    const double underscore = skMissVal('_');
    std::memset(packed, 0, static_cast<size_t>(keyBytes));
    GetKeyValues(cc, levels, packed);
    std::vector<int64_t> from(static_cast<size_t>(CV > 0 ? CV : 0), -1);
    for (int64_t v = 0, off = 0; v < CV && v < cc->K; ++v) {
        if (levels[v] == CC_LEVEL_NOT_IN_KEY) continue;
        from[static_cast<size_t>(v)] = off;
        off += stepOf(cc->v[v]);
    }
    for (int32_t k = 0; k < b.n; ++k) {
        const int32_t v = b.var[static_cast<size_t>(k)];
        uint8_t* to = block + b.place[static_cast<size_t>(k)];
        const int64_t w = b.place[static_cast<size_t>(k) + 1] - b.place[static_cast<size_t>(k)];
        if (v >= 0 && from[static_cast<size_t>(v)] >= 0) {
            /* the packed value takes its own width; a wider column is blank-filled past it */
            const int64_t have = stepOf(cc->v[v]) < w ? stepOf(cc->v[v]) : w;
            if (have < w) std::memset(to, ' ', static_cast<size_t>(w));
            std::memcpy(to, packed + from[static_cast<size_t>(v)], static_cast<size_t>(have));
        } else if (v < 0 || cc->v[v].numeric != 0) {
            std::memcpy(to, &underscore, 8);
        } else {
            std::memset(to, ' ', static_cast<size_t>(w));
            to[0] = '+';
        }
    }
}

/* The first pricing thread of the query's compute object, or null. */
ThreadCtx* firstThread(const QueryCubes* q) {
    return q != nullptr && q->compute != nullptr && q->compute->threads != nullptr && q->compute->threadCount > 0
               ? q->compute->threads[0]
               : nullptr;
}

/*
** What both senders open with: the query's class variables, its first
** pricing thread, the client output variables of a set (c), the block's
** layout and, from the pool, one set's block and packed key values.
** Open is false, holding nothing, where there is nothing to send; close
** gives back what open took.
*/
struct DSSend {
    NodeState* ns = nullptr;
    QueryCubes* q = nullptr;
    const CCVarLevels* cc = nullptr;
    ThreadCtx* t = nullptr;
    int32_t c = 0, CV = 0;
    DSClassBlock layout;
    QOVPool* pool = nullptr;
    int64_t keyBytes = 0;
    uint8_t* block = nullptr;
    uint8_t* packed = nullptr;

    bool open(CapMergeCtx* m, const CapResults* r) {
        ns = m->ns;
        q = m->q;
        cc = q != nullptr ? q->ccvars : nullptr;
        t = firstThread(q);
        c = r->outVars > 0 ? r->outVars : 0;
        if (m->record->char112 != 0 || r->levels == nullptr || r->rows <= 0 || c == 0 || cc == nullptr || t == nullptr)
            return false;
        CV = m->CV;
        layout = dsClassBlock(ns, CV, cc);
        pool = m->pool;
        keyBytes = cc->K > 0 ? qovcapKeyLength(cc, r->levels) : 0;
        block = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(layout.bytes()) + 8, QOV_ALLOC_ZERO));
        packed = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(keyBytes) + 8, QOV_ALLOC_ZERO));
        return true;
    }
    /* the block of the set whose first row is row at of the results */
    void fill(const CapResults* r, int32_t at) const {
        fillDSClassBlock(layout, cc, CV, r->levels + static_cast<int64_t>(at) * CV, packed, keyBytes, block);
    }
    void close() {
        if (block != nullptr) pool->free(pool, block);
        if (packed != nullptr) pool->free(pool, packed);
    }
};

/* The run date as the metadata loader keeps it, else the options' base date. */
double runDateOf(NodeState* ns) {
    void** inst = ns->methodInstance;
    auto runDate = reinterpret_cast<double (*)(void**, int32_t)>(inst != nullptr ? inst[RSKU_GETRUNDATE] : nullptr);
    return runDate != nullptr ? runDate(inst, 0) : ns->options.baseDate;
}

/*
** The scenario walk of a cube on thread t, bounded to one round: left
** holds the scenarios the round still gives, the current one included.
** Priced(s) is s, or the next priced one of the round, or null past it;
** next() leaves the current one for the next priced one.
*/
struct PricedWalk {
    ThreadCtx* t;
    int32_t left;
    CpnScenario* priced(CpnScenario* s) {
        while (s != nullptr && s->active == 0) {
            if (--left <= 0) return nullptr;
            s = ScenIncrementIter(t, nullptr);
        }
        return s;
    }
    CpnScenario* first(int32_t cube) {
        left = ScenIterCount(t->owner, cube);
        return left > 0 ? priced(ScenIterInit(t, nullptr, cube)) : nullptr;
    }
    CpnScenario* next() { return --left <= 0 ? nullptr : priced(ScenIncrementIter(t, nullptr)); }
};

/* A line of state number k of its scenario (-1 the base case) passes the requests' state selection. */
bool stateSelected(const double* list, int32_t count, int32_t k) {
    if (list == nullptr || count <= 0) return true;
    for (int32_t i = 0; i < count; ++i)
        if (list[i] == static_cast<double>(k)) return true;
    return false;
}

}  // namespace

QovStatus SendMergedResultsToScenTrans(CapMergeCtx* m, const CapResults* r, const uint8_t* computed, int32_t sets,
                                       int32_t width) {
    DSSend s;
    if (!s.open(m, r)) return QOV_OK;
    NodeState* ns = s.ns;
    QueryCubes* q = s.q;
    ThreadCtx* t = s.t;
    const int32_t c = s.c;
    auto* values = static_cast<double*>(s.pool->alloc(s.pool, static_cast<uint64_t>(c) * 8, 0));
    QovStatus st = s.block != nullptr && s.packed != nullptr && values != nullptr ? QOV_OK : QOV_S_NOMEM;
    /* each vector holds the states of the priced scenarios of one round of the walk, each one's steps in turn, then the base case */
    const int32_t lines = r->vectorLength, states = lines - 1;
    /* a scenario's market states are as wide as the run's market rows */
    const int32_t W = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : t->stateWidth;
    const double runDate = runDateOf(ns);
    char field[OSTREL_DS_SCENARIO_FIELD + 1];
    int32_t selected = 0;
    const double* selection = QovDSRequestedStates(ns, &selected);
    for (int32_t at = 0; st == QOV_OK && at + c <= r->rows; at += c) {
        const auto* first =
            reinterpret_cast<const OSTREL_HEADERROW*>(r->headers + static_cast<int64_t>(at) * m->rowSize);
        s.fill(r, at);
        /*
        ** the block's cube: its position among the query's logical cubes (a
        ** comparison's sub-cubes, each its own block of the set), its name, and
        ** the node's cube it is
        */
        const int32_t logical = ns->logicalCubes > 1 ? ns->logicalCubes : 1;
        const int32_t position = first->cube >= 0 && first->cube < logical ? first->cube : 0;
        int32_t cube = 0;
        for (int32_t i = 0; q->cubes != nullptr && i < q->cubeCount; ++i)
            if (q->cubes[i].activePos == position) {
                cube = q->cubes[i].cubeNumber >= 0 && q->cubes[i].cubeNumber < ns->base.cubeCount
                           ? q->cubes[i].cubeNumber
                           : 0;
                break;
            }
        const char* cubeName = QovDSLogicalCubeName(ns, m->stored, position);
        /* the set's computed columns, and the scenario (from 0) whose values a column of one per scenario gives */
        const int32_t set = r->perSet > 0 ? at / r->perSet : at / c;
        const uint8_t* columns =
            computed != nullptr && width > 0 && set < sets ? computed + static_cast<int64_t>(set) * width : nullptr;
        int32_t ordinal = 0;
        PricedWalk walk{t, 0};
        CpnScenario* a = walk.first(cube);
        int32_t step = 0;
        for (int32_t j = 0; st == QOV_OK && j < lines; ++j) {
            /* value j of every client output variable's row of the block; a variable without a row is missing */
            for (int32_t k = 0; k < c; ++k) values[k] = skMissVal('.');
            for (int32_t k = 0; k < c; ++k) {
                const auto* row =
                    reinterpret_cast<const OSTREL_HEADERROW*>(r->headers + static_cast<int64_t>(at + k) * m->rowSize);
                const double* v = r->vectors != nullptr ? r->vectors[at + k] : nullptr;
                if (row->outVar >= 0 && row->outVar < c && v != nullptr) values[row->outVar] = v[j];
            }
            const bool base = j >= states;
            if (!base && a == nullptr) {
                /* more states than the priced scenarios hold: the vectors are not this node's scenarios' */
                nodeError(
                    ns, L"The scenario-transfer lines found %d states in a value row, more than the scenarios priced.",
                    states);
                st = 0x803FC009u;
                break;
            }
            /* a state selection of the requests keeps its scenario steps (by number) and the base case (-1) */
            if (!stateSelected(selection, selected, base ? -1 : step + 1)) {
                if (!base && ++step >= a->steps) {
                    a = walk.next();
                    step = 0;
                    ++ordinal;
                }
                continue;
            }
            std::memset(field, ' ', sizeof field);
            field[OSTREL_DS_SCENARIO_FIELD] = 0;
            int32_t horizon = 0;
            double date = runDate;
            if (base) {
                memcpy(field, "BASECASE", 8);
            } else {
                ScenarioNode* node = nullptr;
                const char* name = nullptr;
                int32_t nameLength = 0;
                ScenIterGetNames(t, &node, &name, &nameLength);
                const int32_t n = name != nullptr ? std::min(nameLength, OSTREL_DS_SCENARIO_FIELD - 12) : 0;
                char text[OSTREL_DS_SCENARIO_FIELD + 1];
                const int32_t len = snprintf(text, sizeof text, "%.*s:%d", n, name != nullptr ? name : "", step + 1);
                if (len > 0) memcpy(field, text, static_cast<size_t>(std::min(len, OSTREL_DS_SCENARIO_FIELD)));
                horizon = a->horizons != nullptr ? a->horizons[step] : step + 1;
                /* the step's market state: its date in the second column */
                date = a->states != nullptr && W > 1 ? a->states[static_cast<int64_t>(step) * W + 1] : skMissVal('.');
            }
            st = SetScenTransDS(t, s.block, field, first->instCount, static_cast<int32_t>(first->missingCount), date,
                                horizon, cubeName, position + 1, values, c, base, columns, ordinal);
            if (!base && ++step >= a->steps) {
                a = walk.next();
                step = 0;
                ++ordinal;
            }
        }
    }
    s.close();
    if (values != nullptr) s.pool->free(s.pool, values);
    return st;
}

QovStatus SendMergedResultsToSimVal2(CapMergeCtx* m, const CapResults* r) {
    DSSend s;
    if (!s.open(m, r)) return QOV_OK;
    NodeState* ns = s.ns;
    const int32_t c = s.c;
    std::vector<const OSTREL_HEADERROW*> rows(static_cast<size_t>(c));
    std::vector<const double*> vectors(static_cast<size_t>(c));
    QovStatus st = s.block != nullptr && s.packed != nullptr ? QOV_OK : QOV_S_NOMEM;
    const int32_t states = r->vectorLength > 1 ? r->vectorLength - 1 : 0;
    const int32_t dates = ns->horizonDates != nullptr
                              ? (ns->logicalCubes > 1 ? ns->logicalCubes : 1) * (ns->horizons > 0 ? ns->horizons : 1)
                              : 0;
    for (int32_t at = 0; st == QOV_OK && at + c <= r->rows; at += c) {
        const auto* first =
            reinterpret_cast<const OSTREL_HEADERROW*>(r->headers + static_cast<int64_t>(at) * m->rowSize);
        if (first->horizon < 0) continue;
        /*
        ** the group's cube: of several logical cubes (a comparison's
        ** sub-cubes) its own number, name and analysis, its result sets
        ** counted from its first
        */
        const int32_t position =
            ns->logicalCubes > 1 && first->cube >= 0 && first->cube < ns->logicalCubes ? first->cube : -1;
        const char* name = QovDSLogicalCubeAnalysis(ns, m->stored, position >= 0 ? position : 0);
        const int32_t resultIndex =
            position >= 0 ? first->horizon - QueryCubeFirstSlice(s.q, position) : first->horizon;
        /* the set's packed values, then each data-set class variable from its place in them */
        s.fill(r, at);
        for (int32_t k = 0; k < c; ++k) {
            rows[static_cast<size_t>(k)] =
                reinterpret_cast<const OSTREL_HEADERROW*>(r->headers + static_cast<int64_t>(at + k) * m->rowSize);
            vectors[static_cast<size_t>(k)] = r->vectors != nullptr ? r->vectors[at + k] : nullptr;
        }
        /* the result set's date: its horizon's, as the pricing threads know it, else the node's */
        const QovrskShape& shape = s.q->compute->shape;
        double date = skMissVal('.');
        if (shape.horizonDates != nullptr && first->horizon < shape.horizons) date = shape.horizonDates[first->horizon];
        else if (first->horizon < dates) date = ns->horizonDates[first->horizon];
        /* states kept per cube: the group's own cube's states, its base value after them */
        int32_t own = states;
        if (s.q->compute->shape.statesPerCube != 0) {
            const int32_t n = QueryRowStates(s.q, reinterpret_cast<const QueryHeader*>(first));
            if (n > 0 && n < states) own = n;
        }
        st = SetSimVal2DS(s.t, s.block, rows.data(), vectors.data(), c, resultIndex, name, date, own, position + 1,
                          position >= 0 ? QovDSLogicalCubeName(ns, m->stored, position) : nullptr);
    }
    s.close();
    return st;
}
