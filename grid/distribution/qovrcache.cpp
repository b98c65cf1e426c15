/*
** The scenario cache's dependency bitmaps: the run's risk-factor table,
** each method's record of the risk factors it reads (directly or through
** an array's elements), a scenario's changed risk factors and the test
** that a position must be priced; per pricing thread, each added
** scenario's entry (price, copy from the base case, copy from a source
** scenario) and, per position, the copy itself.
*/
#include "grid/distribution/qovrcache.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "grid/control/nameinfo.h"
#include "grid/node/ostrel.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovjnl.h"
#include "qovrskhash.h"

namespace {

// The one failure status returned here; an entry that cannot be copied is no failure and comes
// back as QOV_OK.
constexpr QovStatus kNoMemory = 0x803FC002u;

// Signatures of the loader's slots: the loader is an array of untyped pointers, a slot is cast to
// one of these before the call, and the loader itself goes in as the first argument.
typedef int32_t (*MethodListFn)(void**, MethodSpec**);
typedef ArraySpec* (*FindArrayFn)(void**, const char*, int32_t);
typedef InstType* (*CurrentInstTypeFn)(void**, CmpExecutor*, int32_t, char*);

// The length of name without trailing blanks and zero bytes: "AB  " with n = 4 gives 2, and an
// all-blank name gives 0, which the lookups below then refuse.
int32_t stripped(const char* name, int32_t n) {
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
    return n;
}

/* The risk factor named name[0..len), or null. */
const NameInfo* factorOf(const CacheRfTable* t, const char* name, int32_t len) {
    // The lookup needs a terminated key, while name may run on past len, so it is copied first. A
    // name of 72 characters or more does not fit with its terminator and counts as not found.
    char key[72];
    if (t == nullptr || len <= 0 || len >= static_cast<int32_t>(sizeof key)) return nullptr;
    std::memcpy(key, name, static_cast<size_t>(len));
    key[len] = '\0';
    return static_cast<const NameInfo*>(qovrsk_hashfind(t->byName, key));
}

/* A method's record from the variables it reads; false when memory runs out. A method marked not to be cached reads everything. */
bool prepareMethod(QOVPool* pool, const CacheRfTable* t, void** loader, MethodSpec* m) {
    // Zeroed memory matters here: all starts at 0 and no bit is set, so a method without input
    // variables gets a record that reads nothing.
    auto* d = static_cast<CacheDeps*>(pool->alloc(pool, sizeof(CacheDeps), QOV_ALLOC_ZERO));
    if (d == nullptr) return false;
    d->bitmap = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(t->bytes), QOV_ALLOC_ZERO));
    if (d->bitmap == nullptr) {
        pool->free(pool, d);
        return false;
    }
    // Variables with input 0 are passed over, since a change in them cannot alter what the method
    // computes from its inputs. Names are stripped because the hash keys were stripped too.
    for (const MethodArg* a = m->argList; a != nullptr; a = a->next)
        if (a->input != 0)
            qovrcacheMarkName(t, loader, a->name, stripped(a->name, static_cast<int32_t>(strnlen(a->name, sizeof a->name))),
                              d->bitmap);
    // With all set, orDeps refuses the record and buildWork leaves workAll at 1, so positions
    // using this method are priced whatever the scenario changed.
    if ((m->flags & RSK_MFLAG_NOCACHE) != 0) d->all = 1;
    // Attached last, so that a method whose preparation failed still has a null cacheDeps and is
    // not taken for a prepared one.
    m->cacheDeps = d;
    return true;
}

}  // namespace

// Besides running out of memory, a null pool, a negative count or a missing list with a positive
// count gives null. The table keeps pointers into vars, which must therefore outlive it and stay
// in place.
CacheRfTable* qovrcacheRfTable(QOVPool* pool, const NameInfo* vars, int32_t count, int32_t encoding) {
    if (pool == nullptr || count < 0 || (count > 0 && vars == nullptr)) return nullptr;
    auto* t = static_cast<CacheRfTable*>(pool->alloc(pool, sizeof(CacheRfTable), QOV_ALLOC_ZERO));
    if (t == nullptr) return nullptr;
    // A run without risk factors still gets a hash sized for one name, so lookups work on it and
    // find nothing.
    t->byName = qovrsk_hashcreateIgnoreCase(pool, qovrsk_hashsize(count > 0 ? count : 1), 0, encoding);
    if (t->byName == nullptr) return nullptr;
    t->vars = vars;
    t->count = count;
    // Every bitmap compared with another must have this size. 10 risk factors give 11 / 8 + 1 = 2
    // bytes, 16 give 3, and none gives 1, so no bitmap is empty.
    t->bytes = qovrcacheBitmapBytes(count);
    for (int32_t i = 0; i < count; ++i) {
        // The name is read as a field of 32 characters that need not be terminated; the extra
        // zeroed byte allocated below terminates the key.
        const int32_t n = stripped(vars[i].name, 32);
        auto* key = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, QOV_ALLOC_ZERO));
        if (key == nullptr) return nullptr;
        std::memcpy(key, vars[i].name, static_cast<size_t>(n));
        /* the first of two equal names keeps its place */
        if (qovrsk_hashfind(t->byName, key) == nullptr && qovrsk_hashinsert2(t->byName, const_cast<NameInfo*>(&vars[i]), key, nullptr) != 0) return nullptr;
    }
    return t;
}

// A risk factor wins over an array of the same name. A name that is neither leaves map as it was,
// and bits already set stay set, so calls for several names add up in one bitmap.
void qovrcacheMarkName(const CacheRfTable* t, void** loader, const char* name, int32_t len, uint8_t* map) {
    if (const NameInfo* v = factorOf(t, name, len)) {
        // The hash holds pointers into vars, so the pointer difference is the variable's index and
        // thereby its bit.
        qovrcacheSetBit(map, static_cast<int32_t>(v - t->vars));
        return;
    }
    auto find = loader != nullptr ? reinterpret_cast<FindArrayFn>(loader[RSKU_FINDARRAY]) : nullptr;
    char key[72];
    if (find == nullptr || len <= 0 || len >= static_cast<int32_t>(sizeof key)) return;
    std::memcpy(key, name, static_cast<size_t>(len));
    key[len] = '\0';
    const ArraySpec* a = find(loader, key, -1);
    // Elements that are not risk factors of this run are passed over. An unknown array, or one
    // without elements, sets nothing.
    for (int32_t e = 0; a != nullptr && a->elements != nullptr && e < a->elementCount; ++e) {
        const char* element = a->elements[e].name;
        if (const NameInfo* v = factorOf(t, element, static_cast<int32_t>(strnlen(element, sizeof a->elements[e].name))))
            qovrcacheSetBit(map, static_cast<int32_t>(v - t->vars));
    }
}

// May be called again: the table is built once, and methods that already have a record are left
// alone. It has to run before qovrcache_prepareScenarios, which does nothing while cacheRf is
// null.
QovStatus qovrcache_prepareMethods(CaptainNode* c) {
    NodeState* ns = c != nullptr ? c->node : nullptr;
    QovrskPrivate* q = computeOf(c);
    if (ns == nullptr || q == nullptr || (ns->options.runFlags & OSTREL_RUN_STATE_CACHE) == 0) return QOV_OK;
    void** loader = ns->methodInstance;
    PricingProgram* p = pricingProgramOf(ns);
    // The table comes before the methods because it fixes both the bit numbers and the bitmap size
    // that their records use. Without a pricing program it is built for zero variables.
    if (q->cacheRf == nullptr) {
        q->cacheRf = qovrcacheRfTable(q->pool, p != nullptr ? p->marketVars : nullptr, p != nullptr ? p->marketCount : 0,
                                      ns->options.nameEncoding);
        if (q->cacheRf == nullptr) return kNoMemory;
    }
    for (int32_t slot : {RSKU_GETPRCMETHODS, RSKU_GETCPTYMETHODS, RSKU_GETMODELMETHODS}) {
        MethodSpec* list = nullptr;
        auto get = loader != nullptr ? reinterpret_cast<MethodListFn>(loader[slot]) : nullptr;
        // A missing or failing list is no error. Its methods stay without a record, and orDeps
        // treats those as reading everything, so the cost is pricing that might have been spared,
        // not a wrong copy.
        if (get == nullptr || get(loader, &list) != 0) continue;
        for (MethodSpec* m = list; m != nullptr; m = m->next)
            if (m->cacheDeps == nullptr && !prepareMethod(q->pool, q->cacheRf, loader, m)) return kNoMemory;
    }
    return QOV_OK;
}

// Both states are laid out horizon after horizon, V values each, and must hold at least h
// horizons. The result depends on exact equality, with no tolerance.
void qovrcacheChangedBits(const CacheRfTable* t, const double* scenario, const double* reference, int32_t V, int32_t h,
                          uint8_t* changed) {
    // The bitmap is reused from one build to the next, so old bits have to go before new ones are
    // set.
    std::memset(changed, 0, static_cast<size_t>(t->bytes));
    for (int32_t i = 0; i < t->count; ++i) {
        const NameInfo& v = t->vars[i];
        // Byte counts become counts of doubles: offset 40 and size 24 give first = 5 and values =
        // 3. A size under 8 still compares one value.
        const int32_t first = v.attr[1] / 8;
        const int32_t values = v.attr[0] >= 8 ? v.attr[0] / 8 : 1;
        bool differs = false;
        for (int32_t u = first; u < first + values && !differs; ++u)
            for (int32_t k = 0; k < h && !differs; ++k) {
                // With V = 100, first = 5, values = 3 and h = 2, this compares values 5, 6, 7 and
                // 105, 106, 107 until one differs. The widening keeps k * V from overflowing 32
                // bits.
                const double a = scenario[u + static_cast<int64_t>(k) * V], b = reference[u + static_cast<int64_t>(k) * V];
                // NaN compares unequal even to itself, so without this test a value missing on
                // both sides would count as changed.
                const bool ma = std::isnan(a), mb = std::isnan(b);
                differs = ma != mb || (!ma && a != b);
            }
        if (differs) qovrcacheSetBit(changed, i);
    }
}

// One shared bit is enough: work 0x40 against changed 0x60 leaves 0x40 and the position is priced,
// while 0x80 against 0x60 leaves 0 and it may be copied.
bool qovrcacheMustPrice(const uint8_t* work, const uint8_t* changed, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i)
        if ((work[i] & changed[i]) != 0) return true;
    return false;
}

/* ================================================== Scenario entries */

namespace {

/* A name of n characters (null or 0: none). */
struct Text {
    // Not necessarily terminated; readers must go by n.
    const char* at;
    int32_t     n;
};

bool sameText(Text a, Text b) {
    // Equal lengths are settled first, so that two empty texts match without their pointers, which
    // may be null, reaching strncasecmp. The comparison ignores case.
    if (a.n != b.n) return false;
    return a.n == 0 || strncasecmp(a.at, b.at, static_cast<size_t>(a.n)) == 0;
}

Text nameOf(const CpnScenario* s) {
    return {s->name, s->name != nullptr ? s->nameLength : 0};
}
Text setOf(const CpnScenario* s) {
    return {s->resultSet, s->resultSet != nullptr ? s->resultSetLength : 0};
}

/* "name" or "name.set" as a terminated text. */
void fullName(Text name, Text set, char (&out)[72]) {
    // Clipping both parts to 32 keeps the longest result at 32 + 1 + 32 characters and a
    // terminator, 66 bytes, within the 72 of out.
    const int32_t n = name.n < 32 ? name.n : 32, m = set.n < 32 ? set.n : 32;
    int32_t at = 0;
    if (n > 0) std::memcpy(out, name.at, static_cast<size_t>(n));
    at = n;
    if (m > 0) {
        out[at++] = '.';
        std::memcpy(out + at, set.at, static_cast<size_t>(m));
        at += m;
    }
    out[at] = '\0';
}

// Horizons are compared in order, and a null list counts as all zeros, so 3 steps without a list
// equal {0, 0, 0}. The copy from a source relies on this, as it takes the rows of all horizons in
// one block.
bool sameHorizons(const CpnScenario* a, const CpnScenario* b) {
    if (a->steps != b->steps) return false;
    for (int32_t k = 0; k < a->steps; ++k)
        if ((a->horizons != nullptr ? a->horizons[k] : 0) != (b->horizons != nullptr ? b->horizons[k] : 0)) return false;
    return true;
}

/*
** Candidate c as the source of s: taken (its match kept in the entry)
** when it has the source's names and s's horizons; with the names but
** other horizons the mismatch is marked. Null where it is not taken.
*/
CpnScenario* sourceMatch(CpnScenario* c, const CpnScenario* s, Text srcName, Text srcSet, int32_t match,
                         CacheEntry& e) {
    if (!sameText(nameOf(c), srcName) || !sameText(setOf(c), srcSet)) return nullptr;
    if (!sameHorizons(c, s)) {
        // The mark stays even if a later candidate is taken. It is read when the search ends
        // empty, to choose between the two notes.
        e.horizonMismatch = 1;
        return nullptr;
    }
    e.match = match;
    return c;
}

void note(ThreadCtx* t, int32_t number, const char* a, const char* b = nullptr, const char* c = nullptr,
          const char* d = nullptr) {
    // Without a journal the note is dropped; the decision it reports is the same either way.
    if (t->journal != nullptr) qovlStatusToJnl(t->journal, QOV_LVL_NOTE, ostrelMsg(number), a, b, c, d);
}

// At least 1, so that loops over cubes and arrays sized by it have an element even when the shape
// names none.
int32_t cubesOf(const QovrskPrivate* q) { return q->shape.cubeCount > 0 ? q->shape.cubeCount : 1; }

// Resets the entry to CACHE_PRICE but carries over its two allocations. Overwriting them with null
// would lose the only pointers through which discard frees them.
void clearEntry(CacheEntry& e, CpnScenario* s) {
    uint8_t* changed = e.changed;
    CpnScenario** perCube = e.perCube;
    e = CacheEntry{};
    e.changed = changed;
    e.perCube = perCube;
    e.scenario = s;
}

/* Every allocation of the cache, and the record. */
void discard(ThreadCtx* t) {
    ScenCache* c = t->scenCache;
    if (c == nullptr) return;
    QOVPool* p = c->pool;
    // Runs to capacity, not count: entries past count can still own bitmaps from an earlier,
    // longer build, and count is reset to 0 while a build is under way. Entries never used are
    // zeroed and hold nothing to free.
    for (int32_t i = 0; i < c->capacity && c->entries != nullptr; ++i) {
        if (c->entries[i].changed != nullptr) p->free(p, c->entries[i].changed);
        if (c->entries[i].perCube != nullptr) p->free(p, c->entries[i].perCube);
    }
    if (c->entries != nullptr) p->free(p, c->entries);
    if (c->work != nullptr) p->free(p, c->work);
    p->free(p, c);
    t->scenCache = nullptr;
}

}  // namespace

// Decides how one scenario's prices are had. Most exits return QOV_OK with the kind at
// CACHE_PRICE, which simply means that the scenario is priced in full. The kind is set before the
// last checks, so exits after that must clear the entry again.
QovStatus createScenario(ThreadCtx* t, ScenCache* cache, const CacheRfTable* rf, CpnScenario* s, int32_t index) {
    QovrskPrivate* q = t->owner;
    CacheEntry& e = cache->entries[index];
    /* 1: cleared; nothing more unless the scenario asks for the cache */
    for (int32_t i = 0; e.perCube != nullptr && i < cubesOf(q); ++i) e.perCube[i] = nullptr;
    clearEntry(e, s);
    if (s->cacheFlag == 0 || s->cacheType != 1) return QOV_OK;
    const Text first{s->sourceNames[0], s->sourceNames[0] != nullptr ? s->sourceNameLengths[0] : 0};
    // The first source name is preferred, the second is the fallback, and -1 means that neither is
    // given. The notes on self-reference and on the scenario's own perturbations are written for
    // the first name alone.
    const int32_t which = first.n > 0 ? 0 : (s->sourceNames[1] != nullptr && s->sourceNameLengths[1] > 0 ? 1 : -1);
    const Text srcName = which >= 0 ? Text{s->sourceNames[which], s->sourceNameLengths[which]} : Text{nullptr, 0};
    const Text srcSet = which >= 0 && s->sourceSets[which] != nullptr ? Text{s->sourceSets[which], s->sourceSetLengths[which]}
                                                                       : Text{nullptr, 0};
    char self[72], source[72];
    fullName(nameOf(s), setOf(s), self);
    fullName(srcName, srcSet, source);
    /* 2: itself as its source */
    if (which >= 0 && sameText(nameOf(s), srcName) && sameText(setOf(s), srcSet)) {
        if (which == 0) note(t, 218, self);
        return QOV_OK;
    }
    /* 3: its own instrument perturbations forbid copying */
    if (s->perturbsInstruments != 0) {
        if (which == 0) note(t, 219, self, source, self, self);
        return QOV_OK;
    }
    /* 4: no source: the base case, for one horizon 0 only */
    if (which < 0) {
        // The base case stands for a single horizon 0, so a scenario with more steps or another
        // horizon has nothing to be copied from and is priced.
        if (s->steps == 1 && s->horizons != nullptr && s->horizons[0] == 0 && t->baseState != nullptr) e.kind = CACHE_FROM_BASE;
        else return QOV_OK;
    } else {
        /* 5: the source among this run's earlier scenarios, then in the stored result sets */
        CpnScenario* found = nullptr;
        // The walk stops at s itself, so a source from this run comes earlier in the list. The
        // copy depends on that order, as it reads rows the source must already have filled for the
        // same position.
        for (CpnScenario* c = q->addedScenarios; c != nullptr && c != s && found == nullptr; c = c->next)
            found = sourceMatch(c, s, srcName, srcSet, CACHE_MATCH_RUN, e);
        // Searched only if the run had no match; the first match in cube order, then list order,
        // is taken.
        for (int32_t k = 0; found == nullptr && q->cubeScenarios != nullptr && k < cubesOf(q); ++k)
            for (ScenarioNode* n = q->cubeScenarios[k]; n != nullptr && found == nullptr; n = n->next)
                for (CpnScenario* c = n->scenarios; c != nullptr && found == nullptr; c = c->next)
                    found = sourceMatch(c, s, srcName, srcSet, CACHE_MATCH_RESULT_SET, e);
        if (found == nullptr) {
            if (e.horizonMismatch != 0) note(t, 221, self, source, self);
            else note(t, 220, self, source, source, self);
            // The kind has not been set yet, so the entry still says CACHE_PRICE and needs no
            // clearing.
            return QOV_OK;
        }
        e.kind = CACHE_FROM_SOURCE;
        e.source = found;
        if (cubesOf(q) > 1 && q->cubeScenarios != nullptr) {
            // The array may be left from an earlier build, in which case it is filled anew. The
            // entry owns the array but not the scenarios it points to.
            if (e.perCube == nullptr) {
                e.perCube = static_cast<CpnScenario**>(
                    cache->pool->alloc(cache->pool, sizeof(CpnScenario*) * static_cast<uint64_t>(cubesOf(q)), QOV_ALLOC_ZERO));
                if (e.perCube == nullptr) return kNoMemory;
            }
            for (int32_t k = 0; k < cubesOf(q); ++k)
                e.perCube[k] = q->cubeScenarios[k] != nullptr ? q->cubeScenarios[k]->scenarios : nullptr;
        }
        /* a stored result set's prices were made without this run's portfolio perturbations */
        if (e.match == CACHE_MATCH_RESULT_SET && q->rowsStoredWhole != 0) {
            note(t, 222, self, source, self);
            // The kind already says CACHE_FROM_SOURCE here; clearing puts it back to CACHE_PRICE
            // so that preparePosition copies nothing.
            clearEntry(e, s);
            return QOV_OK;
        }
        /* 6: the source's instrument perturbations forbid copying */
        if (found->perturbsInstruments != 0) {
            char other[72];
            fullName(nameOf(found), setOf(found), other);
            note(t, 219, self, source, other, self);
            clearEntry(e, s);
            return QOV_OK;
        }
    }
    /* 7: the risk factors that differ from the reference */
    if (e.changed == nullptr) {
        e.changed = static_cast<uint8_t*>(cache->pool->alloc(cache->pool, static_cast<uint64_t>(cache->bytes), QOV_ALLOC_ZERO));
        if (e.changed == nullptr) return kNoMemory;
    }
    const double* reference = e.kind == CACHE_FROM_BASE ? t->baseState : e.source->states;
    if (reference == nullptr || s->states == nullptr) {
        // Without both states no difference can be worked out. Leaving the kind set would let a
        // copy be decided on a bitmap that was not filled for this scenario.
        clearEntry(e, s);
        return QOV_OK;
    }
    // The base state is compared over one horizon, as step 4 admitted nothing longer. For a
    // source, s->steps suits both sides because sameHorizons required equal steps.
    qovrcacheChangedBits(rf, s->states, reference, t->stateWidth, e.kind == CACHE_FROM_BASE ? 1 : s->steps, e.changed);
    return QOV_OK;
}

// Rebuilds all entries on each call and reuses the memory of the last build. When a condition is
// not met it returns QOV_OK and leaves the thread's cache as it is.
QovStatus qovrcache_prepareScenarios(ThreadCtx* t) {
    QovrskPrivate* q = t != nullptr ? t->owner : nullptr;
    NodeState* ns = q != nullptr ? q->node : nullptr;
    if (ns == nullptr || q->addedScenarios == nullptr || (ns->options.runFlags & OSTREL_RUN_STATE_CACHE) == 0 ||
        ns->options.runType != OSTREL_TASK_STRESS || q->cacheRf == nullptr || t->pool == nullptr)
        return QOV_OK;
    const CacheRfTable* rf = q->cacheRf;
    /* 1: the record */
    if (t->scenCache == nullptr) {
        auto* c = static_cast<ScenCache*>(t->pool->alloc(t->pool, sizeof(ScenCache), QOV_ALLOC_ZERO));
        if (c == nullptr) return kNoMemory;
        c->owner = t;
        c->pool = t->pool;
        c->bytes = rf->bytes;
        t->scenCache = c;
    }
    ScenCache* c = t->scenCache;
    /* 2: room for every scenario */
    int32_t n = 0;
    for (const CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) ++n;
    // The array grows but does not shrink. With capacity 4 and 6 scenarios a new array of 6 is
    // made; with 3 scenarios the old one is kept.
    if (n > c->capacity) {
        auto* entries = static_cast<CacheEntry*>(c->pool->alloc(c->pool, sizeof(CacheEntry) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
        if (entries == nullptr) {
            discard(t);
            return kNoMemory;
        }
        if (c->entries != nullptr) {
            // The copy moves ownership of the bitmaps and per-cube arrays to the new entries, so
            // the old array alone is freed. Pointers to old entries are dead after this.
            std::memcpy(entries, c->entries, sizeof(CacheEntry) * static_cast<size_t>(c->capacity));
            c->pool->free(c->pool, c->entries);
        }
        c->entries = entries;
        c->capacity = n;
    }
    /* 3: the entries in list order */
    c->count = 0;
    int32_t i = 0;
    for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next, ++i) {
        if (createScenario(t, c, rf, s, i) != QOV_OK) {
            discard(t);
            return kNoMemory;
        }
        // Raised after the entry is finished, so that entryOf does not look at one that is still
        // unbuilt.
        c->count = i + 1;
    }
    /* 4: the work bitmap */
    if (c->work == nullptr) {
        c->work = static_cast<uint8_t*>(c->pool->alloc(c->pool, static_cast<uint64_t>(c->bytes), QOV_ALLOC_ZERO));
        if (c->work == nullptr) {
            discard(t);
            return kNoMemory;
        }
    }
    // Forgetting the last method makes preparePosition build the work bitmap afresh for the next
    // position, since it gets that far only with a non-null method. Until then workAll stands for
    // pricing.
    c->workMethod = c->workInst = nullptr;
    c->workAll = 1;
    return QOV_OK;
}

namespace {

/* ORs a dependency record into work; false when it reads everything (or was never prepared). */
bool orDeps(const MethodSpec* m, uint8_t* work, int32_t bytes) {
    // The refusal comes before any bit is merged. A null method, a method without a record and one
    // marked as reading everything all end the same way.
    const auto* d = m != nullptr ? static_cast<const CacheDeps*>(m->cacheDeps) : nullptr;
    if (d == nullptr || d->all != 0 || d->bitmap == nullptr) return false;
    for (int32_t i = 0; i < bytes; ++i) work[i] = static_cast<uint8_t>(work[i] | d->bitmap[i]);
    return true;
}

/* What the position of thread t reads: its pricing method, its instrument type's models and variables. */
void buildWork(ThreadCtx* t, ScenCache* c, const InstType* type) {
    const QovrskPrivate* q = t->owner;
    std::memset(c->work, 0, static_cast<size_t>(c->bytes));
    // Starts pessimistic and is lowered on the last line, so each early return below leaves the
    // position to be priced, even with work partly filled.
    c->workAll = 1;
    if (type == nullptr || !orDeps(t->method, c->work, c->bytes)) return;
    for (const ModelAssignment* m = type->modelHead; m != nullptr; m = m->next) {
        // A null method pointer means there is nothing to add and is passed over; a method that is
        // there but has no usable record ends the build.
        if (m->modelMethodPtr != nullptr && !orDeps(m->modelMethodPtr, c->work, c->bytes)) return;
        if (m->overrideMethodPtr != nullptr && !orDeps(m->overrideMethodPtr, c->work, c->bytes)) return;
    }
    for (const DefaultValue* v = type->defaults; v != nullptr; v = v->next)
        qovrcacheMarkName(q->cacheRf, q->loader, v->name, stripped(v->name, static_cast<int32_t>(strnlen(v->name, sizeof v->name))),
                          c->work);
    for (int32_t i = 0; type->extraNames != nullptr && i < type->extraCount; ++i)
        qovrcacheMarkName(q->cacheRf, q->loader, type->extraNames[i],
                          stripped(type->extraNames[i], static_cast<int32_t>(strnlen(type->extraNames[i], 33))), c->work);
    c->workAll = 0;
}

const CacheEntry* entryOf(const ScenCache* c, const CpnScenario* s) {
    // Matched by address. A scenario added after the entries were built has no entry and is
    // therefore priced.
    for (int32_t i = 0; i < c->count; ++i)
        if (c->entries[i].scenario == s) return &c->entries[i];
    return nullptr;
}

void copyValues(double* to, const double* from, int64_t n) {
    if (to != nullptr && from != nullptr && n > 0) std::memcpy(to, from, static_cast<size_t>(n) * sizeof(double));
}

}  // namespace

void qovrcache_preparePosition(ThreadCtx* t, CpnScenario* s, int32_t state, int32_t* copied) {
    *copied = 0;
    ScenCache* c = t != nullptr ? t->scenCache : nullptr;
    if (c == nullptr || c->noCache != 0 || s == nullptr || c->work == nullptr) return;
    const CacheEntry* e = entryOf(c, s);
    if (e == nullptr || e->kind == CACHE_PRICE || t->method == nullptr) return;
    QovrskPrivate* q = t->owner;
    /* 2, 3: what the position reads, made again when its method or instrument type changes */
    auto current = q->loader != nullptr ? reinterpret_cast<CurrentInstTypeFn>(q->loader[RSKU_GETCURRENTINSTTYPE]) : nullptr;
    // If the type cannot be had it is null, and buildWork then leaves workAll at 1.
    const InstType* type = current != nullptr && q->executor != nullptr ? current(q->loader, q->executor, t->threadIndex, nullptr)
                                                                        : nullptr;
    // Consecutive positions with the same method and instrument type share one bitmap, which
    // spares the rebuild. Both are compared by address.
    if (c->workMethod != t->method || c->workInst != type) {
        buildWork(t, c, type);
        c->workMethod = t->method;
        c->workInst = type;
    }
    if (c->workAll != 0) return;
    /* 4: anything it reads changed */
    if (s->steps > 0 && qovrcacheMustPrice(c->work, e->changed, c->bytes)) return;
    /* 5: the copy */
    const int32_t k = t->currentCube;
    if (q->cubes == nullptr || k < 0 || k >= cubesOf(q) || s->contexts == nullptr) return;
    const CubeCtx& cube = q->cubes[k];
    // V here is the number of price values per horizon in this cube, not the state width that
    // qovrcacheChangedBits calls V; M is the number of mark-to-market values.
    const int32_t V = cube.valuesPerHorizon, M = cube.mtmValues;
    const int64_t L = t->stressRowLength;
    ScenPricingCtx& to = s->contexts[t->threadIndex];
    if (e->kind == CACHE_FROM_BASE) {
        if (t->stressBase == nullptr || t->stressBase[k] == nullptr || t->curPriceRow == nullptr) return;
        // A base row holds V prices followed by M mark-to-market values. With V = 4, M = 2 and
        // state = 3 it starts at 18, with prices at 18 to 21 and the others at 22 and 23.
        const double* base = t->stressBase[k] + static_cast<int64_t>(state) * (V + M);
        // Bounded by both rows: with V + M = 6, a thread row of L = 4 takes the prices alone,
        // while L = 8 takes all 6 and leaves the last two untouched.
        copyValues(t->curPriceRow, base, L < V + M ? L : V + M);
        if (M > 0) copyValues(to.curMtm, base + V, M);
    } else {
        /* this run's source, priced for this position just before (its rows have moved on by one position) */
        const CpnScenario* src = e->source;
        // A source matched in a stored result set has no rows of this thread to read, so the
        // position is priced. The same goes for an inactive source.
        if (e->match != CACHE_MATCH_RUN || src->active == 0 || src->contexts == nullptr) return;
        const ScenPricingCtx& from = src->contexts[t->threadIndex];
        if (from.curPrice == nullptr || t->curPriceRow == nullptr) return;
        // The source's pointer stands after the rows just written, so it is taken back by one
        // position: with 2 steps and L = 6, by 12 values. Equal steps on both sides make the
        // length copied fit that block.
        copyValues(t->curPriceRow, from.curPrice - static_cast<int64_t>(src->steps) * L, static_cast<int64_t>(s->steps) * L);
        if (M > 0 && from.curMtm != nullptr) copyValues(to.curMtm, from.curMtm - static_cast<int64_t>(src->steps) * M,
                                                        static_cast<int64_t>(s->steps) * M);
    }
    *copied = 1;
}
