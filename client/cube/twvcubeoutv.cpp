/*
** The OUTVARS object: the run's method-level output-variable list (names,
** type words, cumulative definitions as element descriptions), written
** after pricing and read back into the list, from which the actual set is
** made again. Called through TwvReadWriteObject.
*/
#include <cstring>
#include <initializer_list>

#include "client/front/morvane.h"
#include "qovext.h"
#include "client/front/twvoutvarset.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kDescName = 33;
constexpr int32_t kDescriptionFrom = 59;      /* older lists keep no element descriptions */
constexpr int32_t kFullDescriptionFrom = 172; /* older descriptions hold the first two names only */

void writeList(TwvCubeItem& it, const TwvOutVarSet& l) {
    it.i32(l.outVarCount);
    it.i32(l.maxLabelLength);
    for (int32_t i = 0; i < l.outVarCount; ++i) {
        const char* name = l.outVarStrings != nullptr ? l.outVarStrings[i] : nullptr;
        const int32_t len = name != nullptr ? l.outVarLengths[i] : -1;
        it.i32(len);
        if (len > 0) it.put(name, len);
        it.i32(static_cast<int32_t>(l.outVarTypes[i]));
        const TwvCumulDef* c = l.outVarCumul != nullptr ? l.outVarCumul[i] : nullptr;
        if (c == nullptr) {
            it.i32(0);
            continue;
        }
        for (const char* n : {c->target, c->source, c->discount}) {
            it.i32(kDescName);
            it.put(n, kDescName);
        }
        it.i32(c->kind);
        it.put(&c->numHorizons, 4);
        it.i32(c->compounding);
        it.i32(c->optimize);
    }
}

/* A zero-filled array of n entries of T from the list's pool, or 441 and the end with 1016. */
template <typename T>
T* listArray(RGRDStr* s, QOVPool* pool, int32_t n) {
    if (n <= 0) return nullptr;
    void* p = pool->alloc(pool, sizeof(T) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO);
    if (p == nullptr) {
        xpmlog(TWV_MSG_GROUP, 441, nullptr);
        HandleXexit(s, TWV_RC_RESOURCE, 0);
    }
    return static_cast<T*>(p);
}

/*
** One element description; its marker, above 0, is the first name's
** length. An older description is its two 33-byte names, with the flag 1,
** the number -1 and both one-byte values 255.
*/
TwvCumulDef* readDescription(TwvCubeItem& it, RGRDStr* s, QOVPool* pool, int32_t marker) {
    auto* c = listArray<TwvCumulDef>(s, pool, 1);
    if (!twvCubeStoredFrom(s, kFullDescriptionFrom)) {
        for (char* n : {c->target, c->source}) {
            if (!it.get(n, kDescName)) twvCubeRefuse(s, "OUTVARS");
            n[kDescName - 1] = '\0';
        }
        c->kind = 1;
        c->numHorizons = -1;
        c->compounding = 255;
        c->optimize = 255;
        return c;
    }
    int32_t len = marker;
    for (char* n : {c->target, c->source, c->discount}) {
        if (n != c->target) it.getI32(&len);
        if (len != kDescName || len > it.left()) twvCubeRefuse(s, "OUTVARS");
        it.get(n, kDescName);
        n[kDescName - 1] = '\0';
    }
    int32_t v = 0;
    if (it.getI32(&v)) c->kind = static_cast<uint8_t>(v);
    it.get(&c->numHorizons, 4);
    if (it.getI32(&v)) c->compounding = static_cast<uint8_t>(v);
    if (it.getI32(&v)) c->optimize = static_cast<uint8_t>(v);
    return c;
}

void readList(TwvCubeItem& it, RGRDStr* s, TwvOutVarSet& l) {
    QOVHandle* h = Exported_QOVHandle;
    if (l.outVarPool == nullptr && h != nullptr) {
        QOVPoolParams pp{};
        l.outVarPool = h->qovPoolCreate(h, &pp, L"TavrelOutVars", nullptr);
    }
    if (l.outVarPool == nullptr) {
        xpmlog(TWV_MSG_GROUP, 441, nullptr);
        HandleXexit(s, TWV_RC_RESOURCE, 0);
    }
    int32_t n = 0;
    int32_t work = 0;
    it.getI32(&n);
    it.getI32(&work);
    /* a variable takes at least its name's length, its type and, from 59, its description marker */
    const int32_t least = twvCubeStoredFrom(s, kDescriptionFrom) ? 12 : 8;
    if (n < 0 || work < 0 || n > it.left() / least) twvCubeRefuse(s, "OUTVARS");
    QOVPool* pool = l.outVarPool;
    l.outVarCount = n;
    l.outVarLengths = listArray<int32_t>(s, pool, n);
    l.outVarStrings = listArray<char*>(s, pool, n);
    l.outVarTypes = listArray<uint32_t>(s, pool, n);
    l.outVarCumul = listArray<TwvCumulDef*>(s, pool, n);
    l.isArray = nullptr;
    l.maxNameLength = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t len = 0;
        it.getI32(&len);
        if (len < -1 || len > it.left()) twvCubeRefuse(s, "OUTVARS");
        if (len >= 0) {
            l.outVarStrings[i] = listArray<char>(s, pool, len + 1);
            it.get(l.outVarStrings[i], len);
            l.outVarLengths[i] = len;
            if (len > l.maxNameLength) l.maxNameLength = len;
        }
        int32_t type = 0;
        it.getI32(&type);
        l.outVarTypes[i] = static_cast<uint32_t>(type);
        int32_t marker = 0;
        if (twvCubeStoredFrom(s, kDescriptionFrom)) it.getI32(&marker);
        if (marker > 0) l.outVarCumul[i] = readDescription(it, s, pool, marker);
    }
    l.maxLabelLength = work;
    l.labelBuffer = listArray<char>(s, pool, work);
    l.nameBuffer = listArray<char>(s, pool, l.maxNameLength);
}

}  // namespace

int32_t TwvReadWriteOutVars(RGRDStr* state, int32_t mode, TwvOutVarSet* list, TwvCubeItem* item) {
    TwvOutVarSet& l = list != nullptr ? *list : state->methodOutVars;
    TwvCubeItem own{};
    TwvCubeItem* it = item;
    if (it == nullptr) {
        if (state->cubeDescStore.store == nullptr) return 0;
        own = twvCubeItemOpen(state, "OutVars", 7, mode == TWV_CUBEOBJ_WRITE ? TWV_ITEM_WRITE : TWV_ITEM_READ);
        if (own.item == nullptr) {
            twvCubeNoteCannotWrite(state, "OUTVARS");
            return 1;
        }
        it = &own;
    }
    if (mode == TWV_CUBEOBJ_WRITE) {
        writeList(*it, l);
    } else {
        readList(*it, state, l);
    }
    if (item == nullptr) twvCubeItemClose(own);
    if (mode != TWV_CUBEOBJ_WRITE && list == nullptr) TwvMakeOutVarsActual(state, &state->methodOutVars, &state->outVars);
    return 0;
}

int32_t TwvReadWriteCubeOutVars(RGRDStr* state, int32_t mode, int32_t index) {
    if (state->cubeDescStore.store == nullptr) return 0;
    TwvGridClient& g = state->gridClient;
    const bool write = mode == TWV_CUBEOBJ_WRITE;
    /* the item is named by the first ten characters of its key */
    TwvCubeItem it = twvCubeItemOpen(state, "CUBEOUTVARS", 10, write ? TWV_ITEM_WRITE : TWV_ITEM_READ);
    if (it.item == nullptr) {
        if (!write) return 0;
        twvCubeNoteCannotWrite(state, "CUBEOUTVARS");
        return 1;
    }
    if (write) {
        /* every sub-cube's list, or the run's own for each when the run keeps none per sub-cube */
        const int32_t S = g.subCubeCount > 0 ? g.subCubeCount : 1;
        it.i32(S);
        for (int32_t i = 0; i < S; ++i)
            writeList(it, g.subCubeOutVarLists != nullptr ? g.subCubeOutVarLists[i] : state->methodOutVars);
        twvCubeItemClose(it);
        return 0;
    }
    int32_t S = 0;
    it.getI32(&S);
    if (S < 0 || S > it.left() / 8) twvCubeRefuse(state, "CUBEOUTVARS");
    if (index >= 0) {
        /* the lists go into the array already made, from position index on; no sets are built */
        if (S > 0 && (g.subCubeOutVarLists == nullptr || index > g.subCubeOutVarCount - S))
            twvCubeRefuse(state, "CUBEOUTVARS");
        for (int32_t i = 0; i < S; ++i) {
            TwvOutVarSet& l = g.subCubeOutVarLists[index + i];
            if (l.outVarPool == nullptr) l.outVarPool = state->procPool;
            readList(it, state, l);
        }
    } else if (S > 0) {
        /* the lists and their sets live in the procedure's pool */
        auto* lists = static_cast<TwvOutVarSet*>(twvCubeAlloc(state, sizeof(TwvOutVarSet) * static_cast<uint64_t>(S)));
        auto* sets = static_cast<TwvOutVarSet*>(twvCubeAlloc(state, sizeof(TwvOutVarSet) * static_cast<uint64_t>(S)));
        for (int32_t i = 0; i < S; ++i) {
            lists[i].outVarPool = state->procPool;
            readList(it, state, lists[i]);
            const int32_t derived = state->derivedOutVarCount;
            TwvMakeOutVarsActual(state, &lists[i], &sets[i]);
            state->derivedOutVarCount = derived;
        }
        g.subCubeOutVarLists = lists;
        g.subCubeOutVars = sets;
        g.subCubeOutVarCount = S;
    }
    twvCubeItemClose(it);
    return 0;
}
