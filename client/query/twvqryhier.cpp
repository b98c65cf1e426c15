/*
** Queries under the hierarchy of the outputs: the chain of a _TREE_ or
** _ALL_ query level by level, the value positions of a plain query whose
** names include levels, and the hierarchy option of a query batch (tag
** -39). Called by the QUERY statement parser and the query-option sender.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "twvquery.h"

namespace {

/* The level of the hierarchy whose key variable is index, or -1. */
int32_t levelOf(const TwvHierarchy* h, int32_t index) {
    for (int32_t l = 0; l < h->levelCount; ++l)
        if (h->levelNumbers[l] == index) return l;
    return -1;
}

}  // namespace

TwvHierarchy* twvQueryHierarchy(RGRDStr* state) {
    TwvHierarchy* h = state->outputOptions.outputHierarchy;
    return h != nullptr && h->levelCount > 0 ? h : nullptr;
}

void TwvHierarchyTreeOrAllQuery(RGRDStr* state, QovpStmtNode* node) {
    TwvHierarchy* h = twvQueryHierarchy(state);
    if (h == nullptr) return;
    CrossClass templ{};
    TwvQueryOrderByParms(state, node, &templ);
    CrossClass* last = nullptr;
    int32_t u = 0;
    for (;; ++u) {
        CrossClass* r = TwvInitCrossClass(state, node, nullptr, &templ);
        if (r == nullptr) twvQueryNoMemory(state);
        r->rec.word0 = u;
        r->rec.word4 = u;
        for (int32_t l = 0; l < u; ++l) r->keyFlags[h->levelNumbers[l]] = TWV_SEL_GROUPED;
        r->chainPos = u == 0 ? TWV_CHAIN_FIRST : TWV_CHAIN_MIDDLE;
        twvQueryAppend(state, r);
        last = r;
        const bool deeper = u + 1 <= h->levelCount && h->levelNumbers[u] >= 0 &&
                            h->levelNumbers[u] < state->classVars.crossCount;
        if (!deeper) break;
    }
    last->chainPos = u > 0 ? TWV_CHAIN_LAST : TWV_CHAIN_ONLY;
    TwvQueryFirstNumSets(state, node, last, 1);
}

int32_t* TwvSetupQueryForHierarchy(RGRDStr* state, QovpStmtNode* node, int32_t* count, int32_t* plain,
                                   int32_t** keys) {
    TwvHierarchy* h = twvQueryHierarchy(state);
    const int32_t named = *count;
    const int32_t levels = h != nullptr ? h->levelCount : 0;
    int32_t* levelMap = twvPoolArray<int32_t>(state, levels);
    int32_t* levelKeys = twvPoolArray<int32_t>(state, levels);
    int32_t* result = twvPoolArray<int32_t>(state, int64_t{levels} - 1 + named);
    int32_t* resultKeys = twvPoolArray<int32_t>(state, int64_t{levels} - 1 + named);
    if (levelMap == nullptr || levelKeys == nullptr || result == nullptr || resultKeys == nullptr)
        twvQueryNoMemory(state);
    for (int32_t l = 0; l < levels; ++l) {
        levelMap[l] = -1;
        levelKeys[l] = h->levelNumbers[l];
    }
    for (int32_t i = 0; i < levels - 1 + named; ++i) result[i] = -1;
    int32_t running = 0, deepest = -1, nonLevel = 0;
    std::string_view firstLevel;
    for (int32_t k = 0; k < named; ++k) {
        const std::string_view name = twvQueryStmtName(node, k);
        const int32_t index = twvQueryKeyIndex(state, name);
        const bool values = twvQueryStmtHasValue(node, k);
        const int32_t j = h != nullptr ? levelOf(h, index) : -1;
        if (j >= 0) {
            if (firstLevel.empty()) firstLevel = name;
            if (values) levelMap[j] = running;
            if (j > deepest) deepest = j;
        } else if (!firstLevel.empty()) {
            xpmlog(TWV_MSG_GROUP, 5007, "%s %.*s %.*s", h->name, static_cast<int32_t>(name.size()), name.data(),
                   static_cast<int32_t>(firstLevel.size()), firstLevel.data());
        } else {
            resultKeys[nonLevel] = index;
            result[nonLevel++] = values ? running : -1;
        }
        if (values) ++running;
    }
    for (int32_t l = 0; l <= deepest; ++l) {
        result[nonLevel + l] = levelMap[l];
        resultKeys[nonLevel + l] = levelKeys[l];
    }
    *count = nonLevel + deepest + 1;
    *plain = nonLevel;
    twvPoolFree(state, levelMap);
    twvPoolFree(state, levelKeys);
    if (keys != nullptr) {
        *keys = resultKeys;
    } else {
        twvPoolFree(state, resultKeys);
    }
    return result;
}

QovStatus TwvSendHierarchyOption(RGRDStr* state) {
    const TwvChannelWriter w{state->gridChannel};
    TwvHierarchy* h = twvQueryHierarchy(state);
    /* the level tables of ROLLUP_DATA are read with the hierarchy statements, which this build refuses */
    if (h != nullptr && h->rollup != nullptr && *h->rollup != nullptr) {
        twvReportNotBuilt("HIERARCHY ROLLUP_DATA");
        return TWV_S_FAILED;
    }
    /* without level tables no cube has a hierarchy to send: the option is empty and the hierarchy is dropped */
    w.i32(-39);
    w.i32(0);
    state->outputOptions.outputHierarchy = nullptr;
    return QOV_OK;
}
