/*
** The statement lists a cube keeps for later runs: UIDEFAULTS (the
** defaults the interactive client shows: horizons, output variables,
** class variables, statistics, the position columns, a flag and a number)
** and COMPVARS (the KEEP and DROP lists of the computed variables). Both
** are the run's statement items; reading merges the stored lists into the
** run's own without duplicates. Called through TwvReadWriteObject.
*/
#include <cstring>
#include <strings.h>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/front/twvrecords.h"
#include "client/front/twvstmtrec.h"
#include "client/query/twvqloopstate.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr char kUiWhat[] = "UIDEFAULTS";
constexpr char kCompWhat[] = "COMPVARS";
/* Versions from which UIDefaults holds the flag, and the position columns with the number. */
constexpr int32_t kUiFlagFrom = 59;
constexpr int32_t kUiColumnsFrom = 132;

TwvStmtItem* stmtItem(RGRDStr* state, uint8_t kind) {
    for (TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next)
        if (i->kind == kind) return i;
    return nullptr;
}

/* The run's item of kind, made (zero-filled, appended to the run's items) when it has none. */
TwvStmtItem* madeItem(RGRDStr* state, uint8_t kind) {
    if (TwvStmtItem* i = stmtItem(state, kind)) return i;
    auto* item = static_cast<TwvStmtItem*>(twvCubeAlloc(state, sizeof(TwvStmtItem)));
    item->kind = kind;
    twvAppendStmtItem(state, item);
    return item;
}

int32_t listed(int32_t count) { return count > 0 ? count : 0; }

void writeNames(TwvCubeItem& it, const TwvNameList& list) {
    const int32_t n = list.names != nullptr ? listed(list.count) : 0;
    it.i32(list.names != nullptr || list.count < 0 ? list.count : 0);
    for (int32_t i = 0; i < n; ++i)
        it.text(list.names[i], list.names[i] != nullptr ? static_cast<int32_t>(std::strlen(list.names[i])) : 0);
}

/* A stored count: at least -1 (a list given empty) and no more entries than the item can hold at min bytes each. */
int32_t storedCount(TwvCubeItem& it, int32_t min, const char* what) {
    int32_t n = 0;
    if (!it.getI32(&n) || n < -1 || int64_t{listed(n)} * min > it.left()) twvCubeRefuse(it.state, what);
    return n;
}

bool inNames(const TwvNameList& list, int32_t upTo, const char* name) {
    for (int32_t i = 0; list.names != nullptr && i < upTo; ++i)
        if (list.names[i] != nullptr && strcasecmp(list.names[i], name) == 0) return true;
    return false;
}

/* The n stored names (pool copies) read whole, so that a damaged item changes nothing of the run's. */
char** readNames(TwvCubeItem& it, int32_t n, const char* what) {
    if (n <= 0) return nullptr;
    auto** names = static_cast<char**>(twvCubeAlloc(it.state, sizeof(char*) * static_cast<uint64_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
        int32_t len = 0;
        if (!twvCubeGetPoolText(it, &names[i], &len, what) || names[i] == nullptr) twvCubeRefuse(it.state, what);
    }
    return names;
}

/*
** The names of stored (n of them) appended to list, each that list (and
** also, when given, skip) does not hold yet; a stored -1 marks an empty
** list of the run as given empty.
*/
void mergeNames(RGRDStr* state, TwvNameList& list, int32_t n, char** stored, const TwvNameList* skip) {
    if (n < 0 && list.count == 0) list.count = -1;
    if (n <= 0) return;
    const int32_t own = listed(list.count);
    auto** names = static_cast<char**>(twvCubeAlloc(state, sizeof(char*) * static_cast<uint64_t>(own + n)));
    if (own > 0) std::memcpy(names, list.names, sizeof(char*) * static_cast<size_t>(own));
    int32_t count = own;
    for (int32_t i = 0; i < n; ++i) {
        const bool elsewhere = skip != nullptr && listed(skip->count) > 0 && inNames(*skip, skip->count, stored[i]);
        if (elsewhere || inNames(TwvNameList{count, names}, count, stored[i])) {
            twvPoolFree(state, stored[i]);
            continue;
        }
        names[count++] = stored[i];
    }
    twvPoolFree(state, list.names);
    twvPoolFree(state, stored);
    list.names = names;
    list.count = count;
}

/* One stored horizon list merged into the run's: each number the list does not hold yet, in stored order. */
void mergeInts(RGRDStr* state, TwvIntList& list, int32_t n, const int32_t* stored) {
    if (n <= 0) return;
    const int32_t own = listed(list.count);
    auto* values = static_cast<int32_t*>(twvCubeAlloc(state, sizeof(int32_t) * static_cast<uint64_t>(own + n)));
    if (own > 0) std::memcpy(values, list.values, sizeof(int32_t) * static_cast<size_t>(own));
    int32_t count = own;
    for (int32_t i = 0; i < n; ++i) {
        bool held = false;
        for (int32_t k = 0; k < count && !held; ++k) held = values[k] == stored[i];
        if (!held) values[count++] = stored[i];
    }
    twvPoolFree(state, list.values);
    list.values = values;
    list.count = count;
}

/* The stored UI defaults, read whole before any of them reaches the run. */
struct StoredUi {
    int32_t hCount = 0;
    int32_t* h = nullptr;
    int32_t counts[4] = {}; /* o, c, s, p */
    char** names[4] = {};
    int32_t flag = 0;
    bool hasFlag = false;
    int32_t number = 0;
};

void readUi(TwvCubeItem& it, int32_t version, StoredUi& u) {
    u.hCount = storedCount(it, 4, kUiWhat);
    if (u.hCount > 0) {
        u.h = static_cast<int32_t*>(twvCubeAlloc(it.state, sizeof(int32_t) * static_cast<uint64_t>(u.hCount)));
        for (int32_t i = 0; i < u.hCount; ++i) it.getI32(&u.h[i]);
    }
    for (int32_t l = 0; l < 3; ++l) {
        u.counts[l] = storedCount(it, 4, kUiWhat);
        u.names[l] = readNames(it, u.counts[l], kUiWhat);
    }
    if (version >= kUiFlagFrom) {
        if (!it.getI32(&u.flag)) twvCubeRefuse(it.state, kUiWhat);
        u.hasFlag = true;
    }
    if (version >= kUiColumnsFrom) {
        u.counts[3] = storedCount(it, 4, kUiWhat);
        u.names[3] = readNames(it, u.counts[3], kUiWhat);
        if (!it.getI32(&u.number)) twvCubeRefuse(it.state, kUiWhat);
    }
}

void mergeUi(RGRDStr* state, const StoredUi& u) {
    const bool anyList = u.hCount > 0 || u.counts[0] > 0 || u.counts[1] > 0 || u.counts[2] > 0 || u.counts[3] > 0;
    /* a run that had no record before the read takes the stored flag, also when the stored lists made its record */
    const bool hadRecord = stmtItem(state, TWV_ITEM_UIDEFAULTS) != nullptr;
    TwvStmtItem* item = anyList ? madeItem(state, TWV_ITEM_UIDEFAULTS) : stmtItem(state, TWV_ITEM_UIDEFAULTS);
    if (item != nullptr) {
        TwvUiDefaults& ui = item->ui;
        mergeInts(state, ui.horizons, u.hCount, u.h);
        mergeNames(state, ui.outVars, u.counts[0], u.names[0], nullptr);
        mergeNames(state, ui.classVars, u.counts[1], u.names[1], nullptr);
        mergeNames(state, ui.stats, u.counts[2], u.names[2], nullptr);
    }
    if (u.hasFlag) {
        /* outside a JOIN a stored 0 clears the run's flag; a stored flag is taken only by a run without a record */
        if (u.flag == 0 && item != nullptr && state->taskKind != TWV_TASK_JOIN) item->ui.mtm = 0;
        if (u.flag != 0 && !hadRecord) {
            item = madeItem(state, TWV_ITEM_UIDEFAULTS);
            item->ui.mtm = static_cast<uint8_t>(u.flag);
        }
    }
    if (u.counts[3] > 0 || u.number != 0) {
        if (item == nullptr) item = madeItem(state, TWV_ITEM_UIDEFAULTS);
        mergeNames(state, item->ui.portColumns, u.counts[3], u.names[3], nullptr);
        if (u.number > item->ui.maxQuads) item->ui.maxQuads = u.number;
    }
    twvPoolFree(state, u.h);
}

/* A pool copy of list (a count of -1 kept), the selection's own so that releasing either leaves the other whole. */
TwvNameList copied(RGRDStr* state, const TwvNameList& list) {
    TwvNameList out{list.count, nullptr};
    if (list.count <= 0 || list.names == nullptr) return out;
    out.names = static_cast<char**>(twvCubeAlloc(state, sizeof(char*) * static_cast<uint64_t>(list.count)));
    for (int32_t i = 0; i < list.count; ++i) {
        const size_t n = list.names[i] != nullptr ? std::strlen(list.names[i]) : 0;
        out.names[i] = static_cast<char*>(twvCubeAlloc(state, n + 1));
        if (n > 0) std::memcpy(out.names[i], list.names[i], n);
    }
    return out;
}

void released(RGRDStr* state, TwvNameList& list) {
    for (int32_t i = 0; list.names != nullptr && i < list.count; ++i) twvPoolFree(state, list.names[i]);
    twvPoolFree(state, list.names);
    list = TwvNameList{};
}

/* The KEEP and DROP lists as the queries' computed columns admit names by, made anew from the item. */
void selectCompvars(RGRDStr* state, const TwvKeepDrop& kd) {
    TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    if (c.compvars == nullptr) {
        c.compvars = static_cast<TwvCompvarsSelection*>(twvCubeAlloc(state, sizeof(TwvCompvarsSelection)));
    } else {
        released(state, c.compvars->first);
        released(state, c.compvars->second);
    }
    c.compvars->first = copied(state, kd.keep);
    c.compvars->second = copied(state, kd.drop);
}

}  // namespace

/*
** UIDEFAULTS: lists h (numbers), o, c and s (names), the flag, list p and
** the number. Nothing is written for a run without UI defaults, or whose
** lists are all empty and whose flag is 0.
*/
int32_t twvCubeUiDefaultsObject(RGRDStr* state, int32_t mode) {
    if (mode == TWV_CUBEOBJ_WRITE) {
        const TwvStmtItem* item = stmtItem(state, TWV_ITEM_UIDEFAULTS);
        if (item == nullptr) return 0;
        const TwvUiDefaults& ui = item->ui;
        if (ui.horizons.count == 0 && ui.outVars.count == 0 && ui.classVars.count == 0 && ui.stats.count == 0 &&
            ui.portColumns.count == 0 && ui.mtm == 0)
            return 0;
        TwvCubeItem it = twvCubeKindItem(state, "UIDefaults", kUiWhat, mode, false);
        if (it.item == nullptr) return 1;
        const int32_t h = ui.horizons.values != nullptr ? listed(ui.horizons.count) : 0;
        it.i32(h);
        for (int32_t i = 0; i < h; ++i) it.i32(ui.horizons.values[i]);
        writeNames(it, ui.outVars);
        writeNames(it, ui.classVars);
        writeNames(it, ui.stats);
        it.i32(ui.mtm);
        writeNames(it, ui.portColumns);
        it.i32(ui.maxQuads);
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeKindItem(state, "UIDefaults", kUiWhat, mode, true);
    if (it.item == nullptr) return 0;
    StoredUi u;
    readUi(it, state->cubeDesc.version, u);
    twvCubeItemClose(it);
    mergeUi(state, u);
    return 0;
}

/*
** COMPVARS: the KEEP list, then the DROP list (stored as 0 when the KEEP
** list has names). Nothing is written for a run without a COMPVARS
** statement. Read back, names the run's lists hold already are skipped
** (a DROP name also when the KEEP list holds it), and the merged lists
** become the queries' selection.
*/
int32_t twvCubeCompvarsObject(RGRDStr* state, int32_t mode) {
    if (mode == TWV_CUBEOBJ_WRITE) {
        const TwvStmtItem* item = stmtItem(state, TWV_ITEM_COMPVARS);
        if (item == nullptr) return 0;
        TwvCubeItem it = twvCubeKindItem(state, "Compvars", kCompWhat, mode, false);
        if (it.item == nullptr) return 1;
        const TwvKeepDrop& kd = item->keepDrop;
        writeNames(it, kd.keep);
        if (kd.keep.count > 0) it.i32(0);
        else writeNames(it, kd.drop);
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeKindItem(state, "Compvars", kCompWhat, mode, true);
    if (it.item == nullptr) return 0;
    const int32_t c1 = storedCount(it, 4, kCompWhat);
    char** first = readNames(it, c1, kCompWhat);
    const int32_t c2 = storedCount(it, 4, kCompWhat);
    char** second = readNames(it, c2, kCompWhat);
    twvCubeItemClose(it);
    if (c1 == 0 && c2 == 0) return 0;
    TwvStmtItem* item = madeItem(state, TWV_ITEM_COMPVARS);
    TwvKeepDrop& kd = item->keepDrop;
    mergeNames(state, kd.keep, c1, first, nullptr);
    mergeNames(state, kd.drop, c2, second, &kd.keep);
    selectCompvars(state, kd);
    return 0;
}
