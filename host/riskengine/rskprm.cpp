/*
** The host risk engine's risk-factor transformation sets, time grids and
** parameter matrices with their row, column and dimension name lists.
** Callers: the environment store's loaders and the procedures that define
** these objects.
*/
#include <cstring>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

using rskpool::freeChain;
using rskpool::nameBytes;
using rskpool::zalloc;

/* The payload at *payload emptied, or a new zeroed one; null without memory. */
template <typename T>
T* payloadOf(RiskSession* s, void** payload) {
    // The block is reused when there is one, so its address stays valid for holders of the old
    // pointer. Emptying it overwrites pointers without freeing what they lead to, so each caller
    // releases the old contents first.
    auto* p = static_cast<T*>(*payload);
    if (p == nullptr) p = static_cast<T*>(zalloc(s, sizeof(T)));
    else *p = T{};
    *payload = p;
    return p;
}

// Releases each stored name, then the three arrays, and leaves the list as if never prepared: set,
// count, used and buckets are all 0. Positions never filled have a null text and are skipped, and
// calling it on an empty list does nothing.
void freeEntries(RiskSession* s, RiskNameList* l) {
    if (l->entries != nullptr) {
        for (int32_t i = 0; i < l->count; ++i)
            if (l->entries[i].text != nullptr) s->pool->free(s->pool, l->entries[i].text);
        s->pool->free(s->pool, l->entries);
    }
    if (l->heads != nullptr) s->pool->free(s->pool, l->heads);
    if (l->chain != nullptr) s->pool->free(s->pool, l->chain);
    *l = RiskNameList{};
}

/* The bucket of a name in the list's index. */
int32_t bucketOf(const RiskNameList* l, const char* text, int64_t len) {
    // Needs buckets above 0. The hash ignores case, so a name and its lookup in other case share a
    // bucket: "A" hashes to 1086, which in a list of 81 buckets gives 1086 % 81 = 33.
    return static_cast<int32_t>(rskNameHash(text, len) % static_cast<uint64_t>(l->buckets));
}

/* The names equal, case ignored, over the first 1024 bytes of the looked-up one. */
bool sameName(const RiskNameEntry& e, const char* text, int64_t len) {
    if (e.text == nullptr || e.length != len) return false;
    for (int64_t i = 0; i < len; ++i) {
        char a = e.text[i], b = text[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

/* Take position out of its bucket's chain (its entry's text still the one it was indexed under). */
void unlink(RiskNameList* l, int32_t position) {
    const RiskNameEntry& e = l->entries[position];
    // at points to the link itself, either the bucket's head or a chain slot, so the first and
    // later members are removed by the same write. With a bucket 39 -> 7, taking out 39 stores 7
    // in the head.
    int32_t* at = &l->heads[bucketOf(l, e.text, e.length)];
    while (*at >= 0 && *at != position) at = &l->chain[*at];
    if (*at == position) *at = l->chain[position];
    l->chain[position] = -1;
}

}  // namespace

extern "C" {

int32_t rskprsd(RiskSession* s, void** payload, const NameValue*, int32_t, int32_t, RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    // The items must go before payloadOf, which clears the set and with it the pointer to them.
    if (auto* old = static_cast<RiskRftSet*>(*payload); old != nullptr) freeChain(s, old->items);
    return payloadOf<RiskRftSet>(s, payload) != nullptr ? 0 : 2;
}

int32_t rskprsf(RiskSession* s, void* payload) {
    auto* set = static_cast<RiskRftSet*>(payload);
    if (s == nullptr || set == nullptr) return 1;
    freeChain(s, set->items);
    s->pool->free(s->pool, set);
    return 0;
}

int32_t rskprsa(RiskSession* s, RiskRftSet* set, int32_t type, const NameValue* name, int32_t) {
    if (s == nullptr || set == nullptr || type < 0 || type > 9) return 1;
    auto* i = static_cast<RiskRftItem*>(zalloc(s, sizeof(RiskRftItem)));
    if (i == nullptr) return 2;
    i->type = type;
    // A null name gives length 0 and a longer one is cut to 32 characters. The item's name points
    // into its own nameBuf, so it needs no freeing of its own, but a bytewise copy of the item
    // would still point at the original.
    const int64_t n = nameBytes(name);
    if (n > 0) std::memcpy(i->nameBuf, name->text, static_cast<size_t>(n));
    i->name = NameValue{RSK_NAME_MAX, n, i->nameBuf};
    // The set keeps no tail, so the walk looks for the null link at the end. Starting from the
    // address of items lets an empty set take the same path.
    RiskRftItem** p = &set->items;
    while (*p != nullptr) p = &(*p)->next;
    *p = i;
    ++set->count;
    return 0;
}

int32_t rsktgdd(RiskSession* s, void** payload, const NameValue*, int32_t, int32_t, RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    if (auto* old = static_cast<RiskTimeGrid*>(*payload); old != nullptr) freeChain(s, old->points);
    return payloadOf<RiskTimeGrid>(s, payload) != nullptr ? 0 : 2;
}

int32_t rsktgdf(RiskSession* s, void* payload) {
    auto* g = static_cast<RiskTimeGrid*>(payload);
    if (s == nullptr || g == nullptr) return 1;
    freeChain(s, g->points);
    s->pool->free(s->pool, g);
    return 0;
}

/*
** Append a point after the grid's last one. The unit code is one decimal
** digit (it is stored as one); the custom-interval name is kept for code 6
** only, at most 32 characters.
*/
int32_t rsktgda(RiskSession* s, RiskTimeGrid* g, int32_t unit, int32_t intervalLen, const char* interval, double amount) {
    if (s == nullptr || g == nullptr || unit < 0 || unit > 9 || intervalLen < 0) return 1;
    auto* p = static_cast<RiskGridPoint*>(zalloc(s, sizeof(RiskGridPoint)));
    if (p == nullptr) return 2;
    p->amount = amount;
    p->unit = unit;
    // For other units, or a null interval, the zeroed point keeps length 0. A length of 40 is
    // stored as 32.
    if (unit == 6 && interval != nullptr) {
        p->intervalLen = intervalLen > RSK_NAME_MAX ? RSK_NAME_MAX : intervalLen;
        std::memcpy(p->interval, interval, static_cast<size_t>(p->intervalLen));
    }
    if (g->last != nullptr) g->last->next = p;
    else g->points = p;
    g->last = p;
    ++g->count;
    return 0;
}

int32_t rsktgde(RiskSession* s, RiskTimeGrid* g, RiskObjectHeader*) {
    if (s == nullptr || g == nullptr) return 1;
    g->finished = 1;
    return 0;
}

int32_t rskpmxd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                const NameValue* marketData, int32_t linear, double maxNameLen, RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    // The old lists own separate blocks for their names and index, so they are released while the
    // payload still points to them.
    if (auto* old = static_cast<RiskParamMatrix*>(*payload); old != nullptr) {
        freeEntries(s, &old->rows);
        freeEntries(s, &old->columns);
        freeEntries(s, &old->dimensions);
    }
    auto* m = payloadOf<RiskParamMatrix>(s, payload);
    if (m == nullptr) return 2;
    const int64_t n = nameBytes(marketData);
    if (n > 0) std::memcpy(m->marketDataBuf, marketData->text, static_cast<size_t>(n));
    m->marketData = NameValue{RSK_NAME_MAX, n, m->marketDataBuf};
    m->linear = linear != 0 ? 1 : 0;
    m->maxNameLen = maxNameLen;
    return 0;
}

int32_t rskpmxf(RiskSession* s, void* payload) {
    auto* m = static_cast<RiskParamMatrix*>(payload);
    if (s == nullptr || m == nullptr) return 1;
    freeEntries(s, &m->rows);
    freeEntries(s, &m->columns);
    freeEntries(s, &m->dimensions);
    s->pool->free(s->pool, m);
    return 0;
}

int32_t rskpidm(RiskSession* s, RiskNameList* list, int32_t count, int32_t) {
    if (s == nullptr || list == nullptr || count < 0) return 1;
    freeEntries(s, list);
    if (count > 0) {
        const uint64_t n = static_cast<uint64_t>(count);
        list->entries = static_cast<RiskNameEntry*>(zalloc(s, sizeof(RiskNameEntry) * n));
        // More than two buckets per name keep the chains short: 40 names get 81 buckets. A count
        // of 0 leaves buckets at 0, which rskpid tests before it hashes.
        list->buckets = count * 2 + 1;
        list->heads = static_cast<int32_t*>(zalloc(s, sizeof(int32_t) * static_cast<uint64_t>(list->buckets)));
        list->chain = static_cast<int32_t*>(zalloc(s, sizeof(int32_t) * n));
        // count is still 0 here, so freeEntries reads no entries and only returns those arrays
        // that were obtained.
        if (list->entries == nullptr || list->heads == nullptr || list->chain == nullptr) {
            freeEntries(s, list);
            return 2;
        }
        // 0 is a valid position, so the zeroed arrays must be filled with -1 to mean "none".
        for (int32_t i = 0; i < list->buckets; ++i) list->heads[i] = -1;
        for (int32_t i = 0; i < count; ++i) list->chain[i] = -1;
    }
    list->count = count;
    list->set = 1;
    return 0;
}

// Gives the position after the highest one filled, or -1 when the list is full or not prepared.
// Nothing is reserved: until rskpida fills that position, a second call returns the same one.
int32_t rskpidc(RiskSession*, RiskNameList* list) {
    if (list == nullptr || !list->set || list->used >= list->count) return -1;
    return list->used;
}

int32_t rskpida(RiskSession* s, RiskNameList* list, const char* text, int64_t len, int32_t position) {
    // The upper limit on len comes from the entry's length field, which is 16 bits wide.
    if (s == nullptr || list == nullptr || !list->set || position < 0 || position >= list->count || len < 0 ||
        len > INT16_MAX || (len > 0 && text == nullptr))
        return 1;
    // The extra zeroed byte ends the copy with a NUL. Copying before the old name is touched means
    // that a failed allocation leaves the entry and its index as they were.
    auto* t = static_cast<char*>(zalloc(s, static_cast<uint64_t>(len) + 1));
    if (t == nullptr) return 2;
    if (len > 0) std::memcpy(t, text, static_cast<size_t>(len));
    RiskNameEntry& e = list->entries[position];
    if (e.text != nullptr) {
        // Unlinking hashes the old text to find its bucket, so it must come before that text is
        // freed.
        unlink(list, position);
        s->pool->free(s->pool, e.text);
    }
    e.text = t;
    e.length = static_cast<int16_t>(len);
    int32_t& head = list->heads[bucketOf(list, t, len)];
    // The new position goes in front of its bucket's chain, so later additions come first; rskpid
    // relies on this order.
    list->chain[position] = head;
    head = position;
    if (position >= list->used) list->used = position + 1;
    return 0;
}

RiskNameEntry* rskpid(RiskSession*, RiskNameList* list, const char* name, int64_t len) {
    if (list == nullptr || !list->set || list->buckets <= 0 || name == nullptr) return nullptr;
    if (len < 0) len = static_cast<int64_t>(std::strlen(name));
    if (len > RSK_NAME_HASH_BYTES) len = RSK_NAME_HASH_BYTES;
    RiskNameEntry* found = nullptr;
    // The walk goes on past a match, so the last match, the one added earliest, wins. With "Row7"
    // added at 7 and then "ROW7" at 39, the chain meets 39 before 7 and the answer is entry 7.
    for (int32_t at = list->heads[bucketOf(list, name, len)]; at >= 0; at = list->chain[at])
        if (sameName(list->entries[at], name, len)) found = &list->entries[at];
    return found;
}

}  // extern "C"
