/*
** Child-row collection lists: the session's free list of list nodes, the
** collectors a parent loader hangs on its object while its child table is
** read, the row collectors of the item kinds, and ordering the collected
** names by their stored INDEX. Callers: the parent kinds' loaders.
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

constexpr int32_t kNodesPerBlock = 20;
constexpr uint64_t kNodeBlock = sizeof(RskListNode) * kNodesPerBlock;   /* 480 bytes */
constexpr int32_t kNameOffset = 32;
constexpr int32_t kIndexOffset = 88;

/* A node from the session's free list, refilled 20 at a time; null (598/2797 once) without memory. */
RskListNode* takeNode(RiskSession* s) {
    auto* n = static_cast<RskListNode*>(s->freeListNodes);
    if (n == nullptr) {
        n = static_cast<RskListNode*>(s->pool->alloc(s->pool, kNodeBlock, QOV_ALLOC_ZERO));
        if (n == nullptr) {
            if (!s->oomReported) xpmlog(598, 2797, "%llu %s", static_cast<unsigned long long>(kNodeBlock), "add elements to a list");
            s->oomReported = 1;
            return nullptr;
        }
        for (int32_t i = 0; i + 1 < kNodesPerBlock; ++i) n[i].next = &n[i + 1];
    }
    s->freeListNodes = n->next;
    n->next = nullptr;
    return n;
}

}  // namespace

extern "C" {

int32_t rskedsListPosition(double v, int64_t count, int32_t* out) {
    if (!std::isfinite(v) || v != std::floor(v) || v < 0 || v >= static_cast<double>(count)) return 0;
    *out = static_cast<int32_t>(v);
    return 1;
}

int32_t rskedsCollect(RiskSession* s, RskCollector* c, void* item, double index) {
    if (s == nullptr || c == nullptr) return 1;
    RskListNode* n = takeNode(s);
    if (n == nullptr) return 1;
    n->item = item;
    n->index = index;
    if (c->tail != nullptr) c->tail->next = n;
    else c->head = n;
    c->tail = n;
    ++c->count;
    return 0;
}

/*
** Collect one child row into c: the 32-character name at row offset 32
** (trailing blanks dropped) as a counted name of that capacity, with the
** number at indexOffset as its INDEX (0 when indexOffset is negative: the
** kind has no INDEX column). 1 without a collector or memory.
*/
int32_t rskedsCollectRowName(KindTable* t, RskCollector* c, int32_t capacity, int32_t indexOffset) {
    if (t == nullptr || c == nullptr) return 1;
    RiskSession* s = t->store->session;
    auto* nv = static_cast<NameValue*>(s->pool->alloc(s->pool, sizeof(NameValue), QOV_ALLOC_ZERO));
    char* text = nv != nullptr ? static_cast<char*>(s->pool->alloc(s->pool, 32, QOV_ALLOC_ZERO)) : nullptr;
    if (text == nullptr) {
        if (nv != nullptr) s->pool->free(s->pool, nv);
        return 1;
    }
    const char* name = reinterpret_cast<const char*>(t->row + kNameOffset);
    int64_t n = 32;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
    std::memcpy(text, name, static_cast<size_t>(n));
    nv->capacity = capacity;
    nv->length = n;
    nv->text = text;
    if (rskedsCollect(s, c, nv, indexOffset >= 0 ? rskRowNum(t->row, indexOffset) : 0) != 0) {
        s->pool->free(s->pool, text);
        s->pool->free(s->pool, nv);
        return 1;
    }
    return 0;
}

/* Collect one child row with its INDEX at offset 88 into the parent's collector; 1 without either. */
int32_t rskedsCollectItemRow(KindTable* t, RiskObjectHeader* parent, int32_t capacity) {
    if (parent == nullptr) return 1;
    return rskedsCollectRowName(t, static_cast<RskCollector*>(parent->scratch), capacity, kIndexOffset);
}

int32_t loadFP_SOURCE_ITEM(KindTable* t, RiskObjectHeader* parent, int32_t) { return rskedsCollectItemRow(t, parent, 0); }
int32_t loadFP_TRANSMAT_ITEM(KindTable* t, RiskObjectHeader* parent, int32_t) { return rskedsCollectItemRow(t, parent, 0); }

/* The project's ordered items: each row's name (capacity 32) and INDEX into the project's collector. */
int32_t loadFP_PROJECT_ITEM_INPUTDS(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_METHOD_PRJ(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_METHOD_TRADE(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_METHOD_POSTV(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_METHOD_POSTP(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_ANALYSIS(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_SEQUENCE(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_METHOD_COMP(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_METHOD_PQUERY(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_METHOD_ROLLUP(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_METHOD_INPUT(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }
int32_t loadFP_PROJECT_ITEM_METHOD_CINPUT(KindTable* t, RiskObjectHeader* p, int32_t) { return rskedsCollectItemRow(t, p, 32); }

/* A zeroed name node from the session's free list, refilled 100 at a time; null (598/2797 once) without memory. */
RiskNameNode* rskedsTakeKindName(RiskSession* s) {
    static_assert(sizeof(RiskNameNode) == 64);
    constexpr int32_t kNamesPerBlock = 100;
    constexpr uint64_t kNameBlock = sizeof(RiskNameNode) * kNamesPerBlock;   /* 6400 bytes */
    RiskNameNode* n = s->freeKindNames;
    if (n == nullptr) {
        n = static_cast<RiskNameNode*>(s->pool->alloc(s->pool, kNameBlock, QOV_ALLOC_ZERO));
        if (n == nullptr) {
            if (!s->oomReported) xpmlog(598, 2797, "%llu %s", static_cast<unsigned long long>(kNameBlock), "add elements to a list");
            s->oomReported = 1;
            return nullptr;
        }
        for (int32_t i = 0; i + 1 < kNamesPerBlock; ++i) n[i].next = &n[i + 1];
    }
    s->freeKindNames = n->next;
    *n = RiskNameNode{};
    n->name = NameValue{RSK_NAME_MAX, 0, n->buf};
    return n;
}

void rskedsReleaseCollector(RiskSession* s, RskCollector* c) {
    if (c->head != nullptr) {
        c->tail->next = static_cast<RskListNode*>(s->freeListNodes);
        s->freeListNodes = c->head;
    }
    *c = RskCollector{};
}

/*
** Hand the collected items to consume in INDEX order. A position that is
** not a whole number in [0, count) gives 598/1749 (table, index) and 8;
** the later of two rows of one INDEX wins. Items are freed by free (or
** kept when it is null), the nodes go back to the free list in one splice.
*/
int32_t rskedsOrderCollected(RiskSession* s, RskCollector* c, const char* table, RskConsumeFn consume, void* arg,
                             RskFreeItemFn freeItem) {
    if (s == nullptr || c == nullptr) return 1;
    int32_t rc = 0;
    if (c->count > 0) {
        auto** slots = static_cast<void**>(
            s->pool->alloc(s->pool, sizeof(void*) * static_cast<uint64_t>(c->count), QOV_ALLOC_ZERO));
        if (slots == nullptr) {
            xpmlog(598, 500, nullptr);
            rc = 1;
        }
        for (RskListNode* n = c->head; rc == 0 && n != nullptr; n = n->next) {
            int32_t at = 0;
            if (!rskedsListPosition(n->index, c->count, &at)) {
                rskmlog(&s->msgContext, 598, 1749, table, n->index);
                rc = 8;
                break;
            }
            slots[at] = n->item;
        }
        for (int64_t i = 0; rc == 0 && i < c->count; ++i)
            if (slots[i] != nullptr && consume != nullptr) rc = consume(s, arg, slots[i]);
        if (slots != nullptr) s->pool->free(s->pool, slots);
    }
    rskedsDiscardCollected(s, c, freeItem);
    return rc;
}

void rskedsDiscardCollected(RiskSession* s, RskCollector* c, RskFreeItemFn freeItem) {
    if (freeItem != nullptr)
        for (RskListNode* n = c->head; n != nullptr; n = n->next) freeItem(s, n->item);
    rskedsReleaseCollector(s, c);
}

void rskedsFreeCollectedName(RiskSession* s, void* item) {
    auto* nv = static_cast<NameValue*>(item);
    if (nv == nullptr) return;
    s->pool->free(s->pool, nv->text);
    s->pool->free(s->pool, nv);
}

}  // extern "C"
