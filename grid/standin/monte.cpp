/*
** Least form of the Monte Carlo driver over the host Monte Carlo
** extension, replaced by the pricing engine's qovrsamont: it keeps the
** settings and the variable table it gets and fills the Captain's state
** records by the rule its header gives.
*/
#include <cstring>

#include "grid/distribution/ostrelmkt.h"
#include "grid/standin/standin.h"

struct MonteDriver {
    CaptainNode*   node;        /* the Captain */
    MonteSettings  settings;    /* as given, with the driver fields */
    MonteVariable* table;       /* the variable table (owned from here on) */
    const double*  base;        /* base-state record */
    int32_t        baseWidth;
    const double*  draws;       /* step 4's draws, or null */
    int32_t        drawMode;
};

MonteDriver* qovrsamontInit(CaptainNode* c, MonteSettings* s, MonteVariable* table, const double* base,
                            int32_t baseWidth, const double* draws, int32_t drawMode) {
    if (computeOf(c) == nullptr) return nullptr;
    NodeState* ns = c->node;
    MonteDriver* d = static_cast<MonteDriver*>(ostrelAlloc(ns, sizeof(MonteDriver)));
    if (d == nullptr) return nullptr;
    s->flags |= 0x4;
    s->firstThread = ns->ownRank * s->threads;
    s->driver = d;
    s->align = ns->options.intervalAlign;
    d->node = c;
    d->settings = *s;
    d->table = table;
    d->base = base;
    d->baseWidth = baseWidth;
    d->draws = draws;
    d->drawMode = drawMode;
    return d;
}

void* qovrsamontGetMonteInst(MonteDriver* d) { return d; }

int32_t qovrsamontThreadRecords(MonteDriver* d, int32_t thread) {
    const QovrskPrivate* q = computeOf(d->node);
    if (q == nullptr || thread < 0 || thread >= q->threadCount) return 0;
    return q->threads[thread]->stateCount * d->node->node->horizons;
}

QovStatus qovrsamontRunBasecase(MonteDriver* d, const double* base) {
    d->base = base;
    return QOV_OK;
}

QovStatus qovrsamontRun(MonteDriver* d, const double* rows, int32_t m) {
    CaptainNode* c = d->node;
    const NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    const int32_t n = q != nullptr ? q->shape.riskFactors : 0;
    const int32_t rowWidth = d->settings.variableCount;
    const int32_t first = c->firstState;
    for (int32_t s = 0; s < c->dealtStates; ++s)
        for (int32_t h = 0; h < ns->horizons; ++h) {
            double* rec = GetMarketState(q, 0, s, h);
            if (rec == nullptr) return QOV_S_BADARG;
            rec[0] = first + s;
            rec[1] = ns->horizonValues != nullptr ? ns->horizonValues[h] : 0.0;
            for (int32_t k = 0; k < n; ++k) {
                const double b = d->base != nullptr && 2 + k < d->baseWidth ? d->base[2 + k] : 0.0;
                const double x = m > 0 && rows != nullptr && 1 + k < rowWidth ? rows[static_cast<int64_t>(s % m) * rowWidth + 1 + k] : 0.0;
                rec[2 + k] = b + x * (h + 1);
            }
        }
    return QOV_OK;
}

const MonteSettings* qovrsamontSettings(const MonteDriver* d) { return &d->settings; }
const MonteVariable* qovrsamontVariables(const MonteDriver* d) { return d->table; }

void qovrsamontTerm(MonteDriver* d) {
    NodeState* ns = d->node->node;
    if (d->table != nullptr) ns->base.pool->free(ns->base.pool, d->table);
    ns->base.pool->free(ns->base.pool, d);
}
