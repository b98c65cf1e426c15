/*
** The host risk engine's cross-classifications (hierarchies of class
** variables) and statistic sets (statistics of variables with their output
** names). Callers: the environment store's loaders and the procedures that
** define these objects.
*/
#include <cstring>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

using rskpool::freeChain;
using rskpool::nameBytes;
using rskpool::zalloc;

// dst points into buf, a buffer of the same record, so these records must stay where they were
// allocated; a plain copy would refer to the old buffer.
void keep(NameValue* dst, char* buf, const NameValue* src) {
    const int64_t n = nameBytes(src);
    if (n > 0) std::memcpy(buf, src->text, static_cast<size_t>(n));
    *dst = NameValue{RSK_NAME_MAX, n, buf};
}

// Each hierarchy's variables go before the hierarchy, whose next pointer is read before it is
// freed. The final reset clears head, tail and count, so the record can be filled again at once.
void freeHierarchies(RiskSession* s, RiskCrossClass* cc) {
    for (RiskHierarchy* h = cc->head; h != nullptr;) {
        RiskHierarchy* next = h->next;
        freeChain(s, h->vars);
        s->pool->free(s->pool, h);
        h = next;
    }
    *cc = RiskCrossClass{};
}

}  // namespace

extern "C" {

// Defining over an existing payload empties it in place, so its address stays the same, but
// hierarchy pointers handed out earlier by rskccsa are dead afterwards. The names passed in are
// not stored.
int32_t rskccsd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    if (auto* old = static_cast<RiskCrossClass*>(*payload); old != nullptr) {
        freeHierarchies(s, old);
        return 0;
    }
    *payload = zalloc(s, sizeof(RiskCrossClass));
    return *payload != nullptr ? 0 : 2;
}

int32_t rskccsf(RiskSession* s, void* payload) {
    auto* cc = static_cast<RiskCrossClass*>(payload);
    if (s == nullptr || cc == nullptr) return 1;
    freeHierarchies(s, cc);
    s->pool->free(s->pool, cc);
    return 0;
}

// The new hierarchy starts without variables and belongs to cc. The pointer handed back is what
// rskhier expects, and it is good until cc is emptied or freed.
int32_t rskccsa(RiskSession* s, RiskCrossClass* cc, RiskHierarchy** hierarchy) {
    if (s == nullptr || cc == nullptr) return 1;
    auto* h = static_cast<RiskHierarchy*>(zalloc(s, sizeof(RiskHierarchy)));
    if (h == nullptr) return 2;
    if (cc->tail != nullptr) cc->tail->next = h;
    else cc->head = h;
    cc->tail = h;
    ++cc->count;
    if (hierarchy != nullptr) *hierarchy = h;
    return 0;
}

/* The hierarchy must be one of cc's: a variable is never hung on a hierarchy of another cross-classification. */
int32_t rskhier(RiskSession* s, RiskCrossClass* cc, RiskHierarchy* h, const NameValue* name, uint8_t cross) {
    if (s == nullptr || cc == nullptr || h == nullptr || nameBytes(name) == 0) return 1;
    // The list is searched by address, so nothing in h is read until it has been found among cc's
    // own hierarchies.
    const RiskHierarchy* own = cc->head;
    while (own != nullptr && own != h) own = own->next;
    if (own == nullptr) return 1;
    auto* v = static_cast<RiskHierVar*>(zalloc(s, sizeof(RiskHierVar)));
    if (v == nullptr) return 2;
    keep(&v->name, v->nameBuf, name);
    // Any nonzero value is stored as 1, so 7 and 1 give the same record.
    v->cross = cross != 0 ? 1 : 0;
    if (h->last != nullptr) h->last->next = v;
    else h->vars = v;
    h->last = v;
    ++h->count;
    return 0;
}

int32_t rsktsgd(RiskSession* s, void** payload, const NameValue* usn, const NameValue*, const NameValue*,
                RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* set = static_cast<RiskStatSet*>(*payload);
    // Just the statistics are freed and the record is reused; the reset below then drops the stale
    // head and tail along with the old name.
    if (set != nullptr) freeChain(s, set->head);
    else set = static_cast<RiskStatSet*>(zalloc(s, sizeof(RiskStatSet)));
    if (set == nullptr) return 2;
    *set = RiskStatSet{};
    // The name must follow the reset, which would wipe it.
    keep(&set->name, set->nameBuf, usn);
    *payload = set;
    return 0;
}

int32_t rsktsgf(RiskSession* s, void* payload) {
    auto* set = static_cast<RiskStatSet*>(payload);
    if (s == nullptr || set == nullptr) return 1;
    freeChain(s, set->head);
    s->pool->free(s->pool, set);
    return 0;
}

// The variable name is required, while an output name without characters is accepted and stored
// with length 0. The set owns the new entry, and entries keep the order of the calls.
int32_t rsktsga(RiskSession* s, RiskStatSet* set, int32_t type, const NameValue* variable, const NameValue* output) {
    if (s == nullptr || set == nullptr || type < 0 || nameBytes(variable) == 0) return 1;
    auto* st = static_cast<RiskStatistic*>(zalloc(s, sizeof(RiskStatistic)));
    if (st == nullptr) return 2;
    st->type = type;
    keep(&st->variable, st->variableBuf, variable);
    keep(&st->output, st->outputBuf, output);
    if (set->tail != nullptr) set->tail->next = st;
    else set->head = st;
    set->tail = st;
    ++set->count;
    return 0;
}

}  // extern "C"
