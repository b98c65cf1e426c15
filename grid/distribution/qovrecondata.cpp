/*
** Economic data for the method runtime: each market variable's column in
** the pooled reference rows and the rows in date order, stored in the
** runtime's economic-history words, where the look-ups of past values by
** horizon read them. Called by the pricing set-up on every Captain after
** the reference rows are pooled.
*/
#include <cctype>
#include <cstring>

#include "grid/distribution/qovrdataref.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qovjnl.h"

namespace {

constexpr QovStatus kNoDate = ostrelMsg(573);   /* "The date variable was not found in the table '%hs'. ..." */

typedef void** (*RuntimeOfFn)(void**);

/* The method runtime of the node's loader instance, or null without one. */
void** nodeRuntime(const NodeState* ns) {
    if (ns->methodInstance == nullptr) return nullptr;
    auto of = reinterpret_cast<RuntimeOfFn>(ns->methodInstance[RSKU_GETQOVRSKINSTHDL]);
    return of != nullptr ? of(ns->methodInstance) : nullptr;
}

/* A name of 32 bytes at most, blank- or NUL-ended, as its length. */
int32_t nameLength(const char* name) {
    int32_t n = 0;
    while (n < 32 && name[n] != 0) ++n;
    while (n > 0 && name[n - 1] == ' ') --n;
    return n;
}

bool sameName(const char* a, int32_t an, const char* b, int32_t bn) {
    if (an != bn) return false;
    for (int32_t i = 0; i < an; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

/* The date of pooled row r (the double at the date column). */
double dateOf(const DataRefRecord* rec, int32_t column, int32_t r) {
    double v;
    memcpy(&v, rec->pooled + static_cast<int64_t>(r) * rec->lineLength + column, sizeof v);
    return v;
}

/*
** Order rows by date, ascending, rows of equal dates in their order: a
** merge sort that takes the left row unless the right one is earlier.
*/
void sortByDate(const DataRefRecord* rec, int32_t column, int32_t* order, int32_t* scratch, int32_t n) {
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            const int32_t mid = lo + width < n ? lo + width : n;
            const int32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                scratch[k++] = dateOf(rec, column, order[j]) < dateOf(rec, column, order[i]) ? order[j++] : order[i++];
            while (i < mid) scratch[k++] = order[i++];
            while (j < hi) scratch[k++] = order[j++];
        }
        memcpy(order, scratch, sizeof(int32_t) * static_cast<size_t>(n));
    }
}

}  // namespace

/* The look-up of the node: what the runtime's words hold. */
struct EconLookup {
    int32_t* columns;           /* per market variable: the byte offset of its column, -1 none */
    int32_t* order;             /* row indexes in date order, then as many of scratch */
    EconHistoryRows rows;       /* the pooled rows */
};

namespace {

void detach(void** rt) {
    for (int32_t w : {QRI_W_HISTCOLUMNS, QRI_W_HISTCOLUMNCOUNT, QRI_W_HISTORDER, QRI_W_HISTORDERCOUNT, QRI_W_HISTROWS})
        rt[w] = nullptr;
}

}  // namespace

QovStatus CaptainPrepareEconData(CaptainNode* c) {
    NodeState* ns = c->node;
    DataRefRecord* rec = ns->dataRef;
    void** rt = nodeRuntime(ns);
    if (rec == nullptr || rt == nullptr) return QOV_OK;
    CaptainReleaseEconData(c);
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    int32_t ncol = 0;
    const NameInfo* cols = rec->setNumber >= 0 ? QovDSTypeGetReadVars(ctl, rec->type, rec->setNumber, &ncol) : nullptr;
    /* the market variables: the program's (the client's descriptions), else the state-generation ones */
    const NameInfo* market = c->stateVars;
    int32_t have = c->stateVars != nullptr ? c->stateVarCount : 0;
    if (ns->program != nullptr && ns->program->marketVars != nullptr) {
        market = ns->program->marketVars;
        have = ns->program->marketCount;
    }
    int32_t vars = ns->options.marketVarCount < have ? ns->options.marketVarCount : have;
    if (vars <= 0) {
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, kNoDate, rec->table != nullptr ? rec->table : "");
        return QOV_OK;
    }
    auto* lk = static_cast<EconLookup*>(ostrelAlloc(ns, sizeof(EconLookup)));
    const int32_t n = rec->totalRows;
    if (lk != nullptr) {
        lk->columns = static_cast<int32_t*>(ostrelAlloc(ns, 4 * static_cast<uint64_t>(vars)));
        lk->order = n > 0 ? static_cast<int32_t*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(n))) : nullptr;
    }
    if (lk == nullptr || lk->columns == nullptr || (n > 0 && lk->order == nullptr)) {
        if (lk != nullptr) {
            ostrelFree(ns, lk->columns);
            ostrelFree(ns, lk->order);
        }
        ostrelFree(ns, lk);
        return QOV_OK;
    }
    int32_t dateColumn = -1;
    for (int32_t v = 0; v < vars; ++v) {
        const char* name = market[v].name;
        const int32_t len = nameLength(name);
        const bool isDate = sameName(name, len, "_date_", 6);
        lk->columns[v] = -1;
        for (int32_t k = 0; k < ncol && cols != nullptr; ++k) {
            const char* cn = cols[k].name;
            const int32_t cl = nameLength(cn);
            if (sameName(name, len, cn, cl) || (isDate && sameName(cn, cl, "DATE", 4))) {
                lk->columns[v] = cols[k].attr[1];
                if (isDate && cols[k].kind == 1) dateColumn = cols[k].attr[1];
                break;
            }
        }
    }
    if (dateColumn < 0 || dateColumn + 8 > rec->lineLength) {
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, kNoDate, rec->table != nullptr ? rec->table : "");
        ostrelFree(ns, lk->columns);
        ostrelFree(ns, lk->order);
        ostrelFree(ns, lk);
        return QOV_OK;
    }
    for (int32_t r = 0; r < n; ++r) lk->order[r] = r;
    sortByDate(rec, dateColumn, lk->order, lk->order + n, n);
    lk->rows = EconHistoryRows{rec->lineLength, n, rec->pooled};
    rt[QRI_W_HISTCOLUMNS] = lk->columns;
    rt[QRI_W_HISTCOLUMNCOUNT] = reinterpret_cast<void*>(static_cast<intptr_t>(vars));
    rt[QRI_W_HISTORDER] = lk->order;
    rt[QRI_W_HISTORDERCOUNT] = reinterpret_cast<void*>(static_cast<intptr_t>(n));
    rt[QRI_W_HISTROWS] = &lk->rows;
    rec->econ = lk;
    return QOV_OK;
}

QovStatus CaptainReleaseEconData(CaptainNode* c) {
    NodeState* ns = c->node;
    DataRefRecord* rec = ns->dataRef;
    if (rec == nullptr || rec->econ == nullptr) return QOV_OK;
    if (void** rt = nodeRuntime(ns); rt != nullptr && rt[QRI_W_HISTROWS] == &rec->econ->rows) detach(rt);
    ostrelFree(ns, rec->econ->columns);
    ostrelFree(ns, rec->econ->order);
    ostrelFree(ns, rec->econ);
    rec->econ = nullptr;
    return QOV_OK;
}
