/*
** Parse-data lists: the horizon index lists of the statements' list slots,
** the HORIZON statement's result set and the release of the parse-data
** items (UI defaults, STATISTICS, COMPVARS, the transposed statistics, the
** user-statistics selection). Called by the statement interpreter, the
** price options, OUTPUT and the end-of-task handler.
*/
#include "twvparsedata.h"

#include <cmath>

#include "morvane.h"
#include "twvpool.h"

namespace {

constexpr double kLowestHorizon = -1;       /* the base case, first entry only */
constexpr double kHighestHorizon = 32767;

void freeNames(RGRDStr* state, TwvNameList& list) {
    if (list.count <= 0 || list.names == nullptr) return;
    for (int32_t i = 0; i < list.count; ++i) twvPoolFree(state, list.names[i]);
    twvPoolFree(state, list.names);
    list = TwvNameList{};
}

void freeInts(RGRDStr* state, TwvIntList& list) {
    if (list.count <= 0) return;
    twvPoolFree(state, list.values);
    list = TwvIntList{};
}

}  // namespace

double* TwvGetHorizonIndexList(RGRDStr* state, QovpStmtNode* node, int32_t slot, int32_t* count) {
    (void)state;
    *count = 0;
    const QovpSlot* s = node != nullptr ? qovp_node_slot(node, slot) : nullptr;
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_NUMLIST || s->v.count <= 0 || s->ptr == nullptr)
        return nullptr;
    auto* v = static_cast<double*>(s->ptr);
    const int32_t n = s->v.count;
    for (int32_t i = 1; i < n; ++i) {
        const double x = v[i];
        int32_t j = i - 1;
        for (; j >= 0 && v[j] > x; --j) v[j + 1] = v[j];
        v[j + 1] = x;
    }
    for (int32_t i = 0; i < n; ++i) {
        const double low = i == 0 ? kLowestHorizon : 0;
        if (!(v[i] >= low && v[i] <= kHighestHorizon)) {
            xpmlog(TWV_MSG_GROUP, 2227, nullptr);
            return nullptr;
        }
    }
    bool noted = false;
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        double x = v[i];
        if (x != std::trunc(x)) {
            x = std::trunc(x);
            if (!noted) xpmlog(TWV_MSG_GROUP, 2226, nullptr);
            noted = true;
        }
        if (kept > 0 && v[kept - 1] == x) continue;
        v[kept++] = x;
    }
    *count = kept;
    return v;
}

void handleHorizonStmt(RGRDStr* state, QovpStmtNode* node) {
    int32_t n = 0;
    const double* list = TwvGetHorizonIndexList(state, node, 2, &n);
    RgrdOutputOptions& out = state->outputOptions;
    out.resultSetHorizonCount = n;
    if (n == 0) return;
    QovsHostPool* pool = state->procMemPool;
    auto* h = pool != nullptr ? static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<uint64_t>(n),
                                                                  QOV_ALLOC_ZERO))
                              : nullptr;
    if (h == nullptr) {
        xpmlog(TWV_MSG_GROUP, 5000, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    for (int32_t i = 0; i < n; ++i) h[i] = static_cast<int32_t>(list[i]);
    out.resultSetHorizons = h;
}

void TwvReleaseParseDataItem(RGRDStr* state, TwvStmtItem** item) {
    TwvStmtItem* it = item != nullptr ? *item : nullptr;
    if (it == nullptr) return;
    switch (it->kind) {
        case TWV_ITEM_UIDEFAULTS:
            freeInts(state, it->ui.horizons);
            freeNames(state, it->ui.outVars);
            freeNames(state, it->ui.classVars);
            freeNames(state, it->ui.portColumns);
            freeNames(state, it->ui.stats);
            break;
        case TWV_ITEM_STATISTICS:
            freeNames(state, it->stats.keep);
            freeNames(state, it->stats.drop);
            break;
        case TWV_ITEM_COMPVARS:
            freeNames(state, it->keepDrop.keep);
            freeNames(state, it->keepDrop.drop);
            break;
        case TWV_ITEM_TRANSPOSE: freeNames(state, it->names); break;
        default: break;
    }
    twvPoolFree(state, it);
    *item = nullptr;
}

void TwvReleaseParseData(RGRDStr* state) {
    TwvStmtItem* it = state->stmtItemsHead;
    while (it != nullptr) {
        TwvStmtItem* next = it->next;
        TwvReleaseParseDataItem(state, &it);
        it = next;
    }
}
