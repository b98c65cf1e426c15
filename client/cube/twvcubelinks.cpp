/*
** The cube descriptor's item "UIExtLinks" (object kind 28): the external
** links written value by value and read back into the run's list, a
** stored link replacing the contents of the run's link of the same name.
** Called by the descriptor's object frame; the list is client/front's.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvlink.h"
#include "client/front/twvpool.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

// Stores the run's external links in one descriptor item and merges them back on reading.
// TwvLinkReadWrite picks the direction by mode; writeLinks and readLink must keep the same field
// order, since the item carries no tags. Texts are stored as length and bytes without terminators,
// and on reading they go into pool blocks that the list then points into. Damaged data ends in
// twvCubeRefuse, while memory shortage travels back as false or null.
constexpr char kKey[] = "UIExtLinks";
constexpr int32_t kKeyLen = sizeof kKey - 1;
constexpr QovStatus kNoMemory = 0x803FC002u;

void writeLinks(TwvCubeItem& it, const TwvLink* first) {
    // The total is kept on the head link and must equal the length of the chain, because the
    // reader takes exactly that many links.
    it.i32(first->linkCount);
    for (const TwvLink* l = first; l != nullptr; l = l->next) {
        const auto n = static_cast<int32_t>(std::strlen(l->name));
        const auto u = static_cast<int32_t>(std::strlen(l->url));
        it.i32(n);
        it.i32(u);
        it.put(l->name, n);
        it.put(l->url, u);
        it.i32(l->paramCount);
        for (const TwvLinkParam* p = l->params; p != nullptr; p = p->next) {
            it.i32(p->targetLength);
            it.i32(p->sourceLength);
            it.put(p->target, p->targetLength);
            it.put(p->source, p->sourceLength);
            it.i32(p->required);
        }
    }
}

/* Two texts of the given lengths, each NUL-terminated, in one pool block; null without memory. */
char* readTexts(TwvCubeItem& it, int32_t a, int32_t b) {
    // The sum is taken in 64 bits so that two large lengths cannot wrap past the check.
    if (a < 0 || b < 0 || int64_t{a} + b > it.left()) twvCubeRefuse(it.state, "UIEXTLINKS");
    // The two extra bytes are the terminators, which nothing here writes: they must arrive as
    // zeros from the pool. With a = 4 and b = 9 the block has 15 bytes and the second text starts
    // at 5.
    auto* block = twvPoolArray<char>(it.state, int64_t{a} + b + 2);
    if (block == nullptr) return nullptr;
    if (!it.get(block, a) || !it.get(block + a + 1, b)) twvCubeRefuse(it.state, "UIEXTLINKS");
    return block;
}

/* One stored link into the list; false without memory. */
bool readLink(TwvCubeItem& it, TwvLink* link) {
    RGRDStr* state = it.state;
    int32_t n = 0, u = 0, count = 0;
    if (!it.getI32(&n) || !it.getI32(&u)) twvCubeRefuse(state, "UIEXTLINKS");
    char* texts = readTexts(it, n, u);
    if (texts == nullptr) return false;
    link->name = texts;
    link->url = texts + n + 1;
    if (TwvLinkSetHash(state, link) != QOV_OK) return false;
    // A parameter takes at least 12 bytes (two lengths and the required flag), so 30 bytes left
    // admit at most 2; this bounds the allocation below.
    if (!it.getI32(&count) || count < 0 || count > it.left() / 12) twvCubeRefuse(state, "UIEXTLINKS");
    TwvLinkParam* params = count > 0 ? twvPoolArray<TwvLinkParam>(state, count) : nullptr;
    if (count > 0 && params == nullptr) return false;
    for (int32_t i = 0; i < count; ++i) {
        TwvLinkParam& p = params[i];
        if (!it.getI32(&p.targetLength) || !it.getI32(&p.sourceLength)) twvCubeRefuse(state, "UIEXTLINKS");
        char* t = readTexts(it, p.targetLength, p.sourceLength);
        if (t == nullptr) return false;
        p.target = t;
        p.source = t + p.targetLength + 1;
        if (!it.getI32(&p.required)) twvCubeRefuse(state, "UIEXTLINKS");
        p.next = i + 1 < count ? &params[i + 1] : nullptr;
    }
    link->params = params;
    link->paramCount = count;
    return TwvLinkAdd(state, link) == QOV_OK;
}

}  // namespace

int32_t TwvLinkReadWrite(RGRDStr* state, int32_t mode) {
    if (mode == TWV_CUBEOBJ_WRITE) {
        const TwvLink* first = state->runOptions.links;
        // Returning before the open leaves no item behind, which is why a missing item on reading
        // is no error.
        if (first == nullptr) return 0;
        TwvCubeItem it = twvCubeItemOpen(state, kKey, kKeyLen, TWV_ITEM_WRITE);
        if (it.item == nullptr) {
            twvCubeNoteCannotWrite(state, "UIEXTLINKS");
            return 1;
        }
        writeLinks(it, first);
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeItemOpen(state, kKey, kKeyLen, TWV_ITEM_READ);
    if (it.item == nullptr) return 0;
    int32_t count = 0;
    if (!it.getI32(&count) || count < 0 || count > it.left() / 12) twvCubeRefuse(state, "UIEXTLINKS");
    auto* links = count > 0 ? twvPoolArray<TwvLink>(state, count) : nullptr;
    // A null array is a failure only when links were expected.
    bool ok = count == 0 || links != nullptr;
    // Stops at the first failure; links added before it stay in the run's list.
    for (int32_t i = 0; ok && i < count; ++i) ok = readLink(it, &links[i]);
    twvCubeItemClose(it);
    if (ok) return 0;
    xpmlog(TWV_MSG_GROUP, 441, nullptr);
    return static_cast<int32_t>(kNoMemory);
}
