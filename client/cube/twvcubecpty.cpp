/*
** The counterparty description items of a cube descriptor: CPTYVARDESCS
** (the columns of the counterparty rows the cube's Captains keep) and
** CPTYOUTVARDESCS (the counterparty output variables, the scores). A
** price run writes them from the counterparty state it sent the grid;
** a STRESS or QUERY run on the cube reads them back into the same state,
** so that its description block is the one the cube was priced with.
** Each description is stored as its name (an int32 length and the bytes),
** kind, length and offset (int32 each). Called through TwvReadWriteObject.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/grid/twvcolsrc.h"
#include "client/grid/twvcpty.h"
#include "client/front/twvparse.h"
#include "client/scenario/twvscenario.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kNameMax = 32;
constexpr int32_t kCptyOutType = 902;   /* type code of a counterparty output variable */
constexpr int32_t kSlotGetVars = 59;    /* the environment's variable list */

TwvCptyState& cptyOf(RGRDStr* state) {
    if (state->cptyState == nullptr) state->cptyState = static_cast<TwvCptyState*>(twvCubeAlloc(state, sizeof(TwvCptyState)));
    return *state->cptyState;
}

int32_t nameLength(const NameInfo& r) {
    int32_t n = static_cast<int32_t>(strnlen(r.name, sizeof r.name));
    while (n > 0 && r.name[n - 1] == ' ') --n;
    return n;
}

/* Write the count and each record; the item's sticky failure gives 1. */
int32_t writeDescs(RGRDStr* state, const char* key, const char* trace, const NameInfo* info, int32_t n) {
    TwvCubeItem it = twvCubeKindItem(state, key, trace, TWV_CUBEOBJ_WRITE, true);
    if (it.item == nullptr) return 1;
    bool ok = it.i32(n);
    for (int32_t i = 0; ok && i < n; ++i) {
        const NameInfo& r = info[i];
        ok = it.text(r.name, nameLength(r)) && it.i32(r.kind) && it.i32(r.attr[0]) && it.i32(r.attr[1]);
    }
    twvCubeItemClose(it);
    return ok ? 0 : 1;
}

/*
** Read n stored records into out: a name over 32 bytes, a negative length
** or offset or a record beyond the item refuses the descriptor.
*/
void readDescs(RGRDStr* state, TwvCubeItem& it, const char* trace, NameInfo* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        NameInfo& r = out[i];
        char name[kNameMax + 1] = {};
        int32_t len = 0, kind = 0;
        if (!twvCubeGetText(it, name, kNameMax + 1, &len, trace) || !it.getI32(&kind) || !it.getI32(&r.attr[0]) ||
            !it.getI32(&r.attr[1]) || r.attr[0] < 0 || r.attr[1] < 0)
            twvCubeRefuse(state, trace);
        std::memcpy(r.name, name, static_cast<size_t>(len > 0 ? len : 0));
        r.kind = static_cast<uint8_t>(kind);
    }
}

/* The stored count, refused when negative or when its records cannot fit in what the item holds. */
int32_t storedCount(RGRDStr* state, TwvCubeItem& it, const char* trace) {
    int32_t n = 0;
    if (!it.getI32(&n)) return 0;
    /* a record takes at least its name's length and three numbers */
    if (n < 0 || int64_t{n} * 16 > it.left()) twvCubeRefuse(state, trace);
    return n;
}

bool storedName(const NameInfo* info, int32_t n, const char* name, int32_t len) {
    for (int32_t i = 0; i < n; ++i)
        if (twvSameNameFold(info[i].name, nameLength(info[i]), name, len)) return true;
    return false;
}

/*
** The descriptions a STRESS run adds to the stored scores: the environment's
** score variables (type 902) the cube does not hold, each one number, an
** array without element names one block of 8 bytes an element, an array
** with element names one number per element named by the element. With
** out null only counts them.
*/
int32_t extraOutVars(RGRDStr* state, const NameInfo* stored, int32_t n, NameInfo* out, int32_t offset) {
    int32_t extra = 0;
    for (const twvrec::RfVarSpec* v = twvenv::listOf<twvrec::RfVarSpec>(state, kSlotGetVars); v != nullptr; v = v->next) {
        if (v->typeCode != kCptyOutType) continue;
        const int32_t len = twvcol::textLen(v->name, kNameMax);
        if (len == 0 || storedName(stored, n, v->name, len)) continue;
        const twvrec::ArraySpec* a = twvenv::findArray(state, v->name, len);
        const bool named = a != nullptr && a->elements != nullptr && a->elementCount > 0;
        const int32_t records = named ? a->elementCount : 1;
        for (int32_t e = 0; e < records; ++e) {
            if (out != nullptr) {
                NameInfo& r = out[extra];
                const char* name = named ? a->elements[e].name : v->name;
                const int32_t nl = named ? twvcol::textLen(name, kNameMax) : len;
                std::memcpy(r.name, name, static_cast<size_t>(nl));
                r.kind = 1;
                r.attr[0] = a != nullptr && !named ? 8 * a->elementCount : 8;
                r.attr[1] = offset;
                offset += r.attr[0];
            }
            ++extra;
        }
    }
    return extra;
}

}  // namespace

int32_t twvCubeCptyVarDescsObject(RGRDStr* state, int32_t mode) {
    if (mode == TWV_CUBEOBJ_WRITE) {
        TwvCptyState* c = state->cptyState;
        if (c == nullptr) return 0;
        int32_t n = 0;
        const NameInfo* info = twvcol::describedColumns(state, *c, &n);
        if (n == 0 || info == nullptr) return 0;
        return writeDescs(state, "CPTYVARDESCS", "CPTYVARDESCS", info, n);
    }
    TwvCubeItem it = twvCubeItemOpen(state, "CPTYVARDESCS", 12, TWV_ITEM_READ);
    if (it.item == nullptr) return 0;
    const int32_t n = storedCount(state, it, "CPTYVARDESCS");
    TwvCptyState& c = cptyOf(state);
    c.info = n > 0 ? static_cast<NameInfo*>(twvCubeAlloc(state, sizeof(NameInfo) * static_cast<uint64_t>(n))) : nullptr;
    c.count = 0;
    readDescs(state, it, "CPTYVARDESCS", c.info, n);
    c.count = n;
    state->counterpartyData.varCount = n;
    twvCubeItemClose(it);
    return 0;
}

int32_t twvCubeCptyOutVarDescsObject(RGRDStr* state, int32_t mode) {
    if (mode == TWV_CUBEOBJ_WRITE) {
        const TwvCptyState* c = state->cptyState;
        if (c == nullptr || c->outCount == 0) return 0;
        return writeDescs(state, "CPTYOUTVARDESCS", "CPTYOUTVARDESCS", c->outVars, c->outCount);
    }
    TwvCubeItem it = twvCubeItemOpen(state, "CPTYOUTVARDESCS", 15, TWV_ITEM_READ);
    const int32_t n = it.item != nullptr ? storedCount(state, it, "CPTYOUTVARDESCS") : 0;
    const bool adds = state->taskKind == TWV_TASK_STRESS &&
                      (state->scenState == nullptr || state->scenState->resultSets == nullptr);
    if (it.item == nullptr && !adds) return 0;
    /* the stored records first, so that the extras can be told apart from them */
    auto* stored = n > 0 ? static_cast<NameInfo*>(twvCubeAlloc(state, sizeof(NameInfo) * static_cast<uint64_t>(n))) : nullptr;
    readDescs(state, it, "CPTYOUTVARDESCS", stored, n);
    twvCubeItemClose(it);
    const int32_t extra = adds ? extraOutVars(state, stored, n, nullptr, 0) : 0;
    TwvCptyState& c = cptyOf(state);
    c.outCount = 0;
    c.outVars = nullptr;
    if (n + extra > 0) {
        c.outVars = static_cast<NameInfo*>(twvCubeAlloc(state, sizeof(NameInfo) * static_cast<uint64_t>(n + extra)));
        if (n > 0) std::memcpy(c.outVars, stored, sizeof(NameInfo) * static_cast<size_t>(n));
        const int32_t offset = n > 0 ? stored[n - 1].attr[1] + 8 : 0;
        if (extra > 0) extraOutVars(state, stored, n, c.outVars + n, offset);
    }
    c.outCount = n + extra;
    state->counterpartyData.outVars = c.outVars;
    return 0;
}
