/*
** The UIEXTLINK statement and the list of external links: names, URLs,
** targets and sources copied into the procedure pool, one link per name
** (case ignored) through a name index shared by the list, and the check
** of the parameters' sources against the run's key variables. Called by
** the statement interpreter, the cube descriptor's links item and the
** query-side load.
*/
#include "twvlink.h"

#include <cstring>

#include "client/gui/twvgui.h"
#include "morvane.h"
#include "qovrskhash.h"
#include "twvccstmt.h"
#include "twvpool.h"
#include "twvslots.h"
#include "twvstmtrec.h"

namespace {

// Turns each parsed statement into a TwvLink in the procedure pool and chains it from
// state->runOptions.links. The handler pairs targets with sources, fetches the name index through
// TwvLinkSetHash and only then calls TwvLinkAdd, which searches through the link's own index
// pointer. The head of the chain carries the link count and lends its index to later links. The
// source check walks the same chain afterwards and unlinks parameters in place.
constexpr int32_t kName = 1, kUrl = 2, kTargets = 3, kSources = 4, kMarkers = 5;   /* UIEXTLINK slots */
constexpr int32_t kIndexEntries = 20;

// Null text gives an empty string, and a null result means no memory. The terminator is not
// written here, so the extra byte must arrive as zero from twvPoolArray.
char* poolCopy(RGRDStr* state, const char* text) {
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    auto* p = twvPoolArray<char>(state, static_cast<int64_t>(n) + 1);
    if (p != nullptr && n > 0) std::memcpy(p, text, n);
    return p;
}

// Never returns, so callers use their pointers right after the check.
[[noreturn]] void noMemory(RGRDStr* state) { HandleXexit(state, TWV_RC_RESOURCE, 0); }


}  // namespace

// With an empty list the new index is held by link alone; it becomes the list's once TwvLinkAdd
// makes that link the head.
QovStatus TwvLinkSetHash(RGRDStr* state, TwvLink* link) {
    TwvLink* first = state->runOptions.links;
    if (first != nullptr && first->index != nullptr) {
        link->index = first->index;
        return QOV_OK;
    }
    QovRskHash* index = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(kIndexEntries), 0, 0);
    if (index == nullptr) return QOV_S_NOMEM;
    if (first != nullptr) first->index = index;
    link->index = index;
    return QOV_OK;
}

QovStatus TwvLinkAdd(RGRDStr* state, TwvLink* link) {
    TwvLink*& first = state->runOptions.links;
    auto* existing = first != nullptr ? static_cast<TwvLink*>(qovrsk_hashfind(link->index, link->name)) : nullptr;
    if (existing != nullptr) {
        // The node keeps its place, its next pointer and the count; after 'Desk view', 'Plain',
        // 'DESK VIEW' there are two links, the first now spelled DESK VIEW.
        existing->name = link->name;
        existing->url = link->url;
        existing->params = link->params;
        existing->paramCount = link->paramCount;
        return QOV_OK;
    }
    // Entered in the index before chaining, so a failure leaves the chain as it was.
    if (qovrsk_hashinsert2(link->index, link, link->name, nullptr) != 0) return QOV_S_NOMEM;
    if (first == nullptr) {
        first = link;
        link->linkCount = 1;
        return QOV_OK;
    }
    TwvLink* last = first;
    while (last->next != nullptr) last = last->next;
    last->next = link;
    ++first->linkCount;
    return QOV_OK;
}

void TwvLinkHandleStmt(RGRDStr* state, QovpStmtNode* node) {
    TwvNameList targets{}, sources{};
    if (!twvReadNameList(state, node, kTargets, &targets) || !twvReadNameList(state, node, kSources, &sources))
        noMemory(state);
    // Pairs go by position and the shorter list decides: 3 targets with 2 sources make 2
    // parameters.
    const int32_t n = targets.count > 0 && sources.count > 0 ? std::min(targets.count, sources.count) : 0;
    auto* link = twvPoolArray<TwvLink>(state, 1);
    auto* params = n > 0 ? twvPoolArray<TwvLinkParam>(state, n) : nullptr;
    if (link == nullptr || (n > 0 && params == nullptr)) noMemory(state);
    link->name = poolCopy(state, twvSlotText(node, kName));
    link->url = poolCopy(state, twvSlotText(node, kUrl));
    if (link->name == nullptr || link->url == nullptr || TwvLinkSetHash(state, link) != QOV_OK) noMemory(state);
    const QovpSlot* m = qovp_node_slot(node, kMarkers);
    const auto* markers = m != nullptr && m->mark != 0 && m->kind == QOVP_SLOT_NUMLIST
                              ? static_cast<const double*>(m->ptr) : nullptr;
    const int32_t markerCount = markers != nullptr ? m->v.count : 0;
    for (int32_t i = 0; i < n; ++i) {
        TwvLinkParam& p = params[i];
        p.target = targets.names[i];
        p.source = sources.names[i];
        p.targetLength = static_cast<int32_t>(std::strlen(p.target));
        p.sourceLength = static_cast<int32_t>(std::strlen(p.source));
        // Markers run parallel to the pairs: 0, 1 makes only the second required, and a pair
        // beyond the markers is optional.
        p.required = i < markerCount && markers[i] == 1 ? 1 : 0;
        p.next = i + 1 < n ? &params[i + 1] : nullptr;
    }
    link->params = params;
    link->paramCount = n;
    if (TwvLinkAdd(state, link) != QOV_OK) noMemory(state);
}

int32_t TwvLinkVerifySources(RGRDStr* state) {
    if (state->classVars.keyCount <= 0) return 0;
    static const char kScenario[] = "_SCENARIO_";
    int32_t dropped = 0;
    for (TwvLink* l = state->runOptions.links; l != nullptr; l = l->next) {
        // Points at the pointer leading to the current parameter, so the first is dropped like any
        // other. Dropping b from a, b, c sets a's next to c, and c is examined next.
        TwvLinkParam** at = &l->params;
        while (*at != nullptr) {
            TwvLinkParam* p = *at;
            int32_t index = -1;
            const bool known = twvSameNameFold(p->source, p->sourceLength, kScenario, sizeof kScenario - 1) ||
                               TwvFindKeyVar(state, p->source, p->sourceLength, nullptr, &index) != 0;
            if (known) {
                at = &p->next;
                continue;
            }
            xpmlog(TWV_MSG_GROUP, 2036, "%s %s", p->source, l->name);
            *at = p->next;
            --l->paramCount;
            dropped = 1;
        }
    }
    return dropped;
}
