/*
** The statement lists a cube keeps for later runs: UIDEFAULTS (the
** defaults the interactive client shows: horizons, output variables,
** class variables, statistics, the position columns, a flag and a number,
** the run's UI-defaults record) and COMPVARS (the KEEP and DROP lists of
** the computed variables, the run's statement item). Reading merges the
** stored lists into the run's own without duplicates. Called through
** TwvReadWriteObject.
*/
#include <cstring>
#include <strings.h>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/front/twvrecords.h"
#include "client/front/twvstmtrec.h"
#include "client/front/twvuidflt.h"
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

/* The messages of the lists h, o, c, s and p: a chain shorter than its count, and no memory for an entry. */
struct UiList {
    int32_t shortChain;
    int32_t noMemory;
};
constexpr UiList kHorizons{695, 698}, kOutVars{696, 699}, kClassVars{697, 441}, kStats{691, 692}, kColumns{5016, 5017};

/* The run's UI-defaults record, made zero-filled when it has none (message 809 and the end with 1016 without memory). */
UIDefaults* madeRecord(RGRDStr* state) {
    UIDefaults*& ui = state->cubeDesc.uiDefaults;
    if (ui != nullptr) return ui;
    ui = static_cast<UIDefaults*>(state->procPool->alloc(state->procPool, sizeof(UIDefaults), QOV_ALLOC_ZERO));
    if (ui == nullptr) {
        xpmlog(TWV_MSG_GROUP, 809, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    return ui;
}

/* The record of a run that has none yet, made from its UIDEFAULTS statement when it has one (null otherwise). */
UIDefaults* runRecord(RGRDStr* state) {
    if (state->cubeDesc.uiDefaults != nullptr) return state->cubeDesc.uiDefaults;
    const TwvStmtItem* item = stmtItem(state, TWV_ITEM_UIDEFAULTS);
    if (item == nullptr) return nullptr;
    const TwvUiDefaults& s = item->ui;
    UIDefaults* ui = madeRecord(state);
    QOVPool* pool = state->procPool;
    TwvUpdateUIDfltValues(pool, &ui->horizons.count, &ui->horizons.first, &ui->horizons.last, s.horizons.count,
                          s.horizons.values, kHorizons.noMemory);
    const struct {
        TwvUIDfltNameList& to;
        const TwvNameList& from;
        int32_t message;
    } lists[] = {{ui->outVars, s.outVars, kOutVars.noMemory},
                 {ui->classVars, s.classVars, kClassVars.noMemory},
                 {ui->stats, s.stats, kStats.noMemory},
                 {ui->portColumns, s.portColumns, kColumns.noMemory}};
    for (const auto& l : lists)
        TwvUpdateUIDfltNames(pool, &l.to.count, &l.to.first, &l.to.last, l.from.count, l.from.names, l.message);
    ui->hideMtmFlag = s.mtm;
    ui->rfColumnCount = s.maxQuads;
    return ui;
}

/* One list written for as many entries as its count; a chain that ends early ends the run with 1012. */
void writeList(RGRDStr* state, TwvCubeItem& it, const TwvUIDfltNameList& l, int32_t shortChain) {
    it.i32(l.count);
    const TwvUIDfltName* n = l.first;
    for (int32_t i = 0; i < l.count; ++i, n = n->next) {
        if (n == nullptr) {
            twvCubeItemClose(it);
            xpmlog(TWV_MSG_GROUP, shortChain, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        it.text(n->name, n->name != nullptr ? static_cast<int32_t>(std::strlen(n->name)) : 0);
    }
}

bool holds(const TwvUIDfltNameList& l, const char* name) {
    const size_t len = std::strlen(name);
    for (const TwvUIDfltName* n = l.first; n != nullptr; n = n->next)
        if (n->name != nullptr && std::strlen(n->name) == len && strncasecmp(n->name, name, len) == 0) return true;
    return false;
}

/* The name list of a list letter ('o', 'c', 's' or 'p') of the record. */
TwvUIDfltNameList& namesOf(UIDefaults& ui, char letter) {
    switch (letter) {
        case 'o': return ui.outVars;
        case 'c': return ui.classVars;
        case 's': return ui.stats;
        default: return ui.portColumns;
    }
}

bool holdsValue(const TwvUIDfltValueList& l, int32_t value) {
    for (const TwvUIDfltValue* v = l.first; v != nullptr; v = v->next)
        if (v->value == value) return true;
    return false;
}

/* The staged entries of a letter's list that the run's record lacks, appended to it (the record made when needed). */
void mergeStaged(RGRDStr* state, const UIDefaults& staged, char letter, int32_t message) {
    QOVPool* pool = state->procPool;
    int32_t one = 0;
    if (letter == 'h') {
        for (const TwvUIDfltValue* v = staged.horizons.first; v != nullptr; v = v->next) {
            const UIDefaults* run = state->cubeDesc.uiDefaults;
            if (run != nullptr && holdsValue(run->horizons, v->value)) continue;
            UIDefaults* ui = madeRecord(state);
            const int32_t had = ui->horizons.count > 0 ? ui->horizons.count : 0;
            TwvUpdateUIDfltValues(pool, &one, &ui->horizons.first, &ui->horizons.last, 1, &v->value, message);
            ui->horizons.count = had + 1;
        }
        return;
    }
    for (const TwvUIDfltName* n = namesOf(const_cast<UIDefaults&>(staged), letter).first; n != nullptr; n = n->next) {
        UIDefaults* run = state->cubeDesc.uiDefaults;
        if (run != nullptr && holds(namesOf(*run, letter), n->name)) continue;
        UIDefaults* ui = madeRecord(state);
        TwvUIDfltNameList& list = namesOf(*ui, letter);
        const int32_t had = list.count > 0 ? list.count : 0;
        TwvUpdateUIDfltNames(pool, &one, &list.first, &list.last, 1, &n->name, message);
        list.count = had + 1;
    }
}

void releaseStaged(RGRDStr* state, UIDefaults& staged) {
    QOVPool* pool = state->procPool;
    TwvReleaseUIDfltValues(pool, &staged.horizons.count, &staged.horizons.first, &staged.horizons.last);
    for (char letter : {'o', 'c', 's', 'p'}) {
        TwvUIDfltNameList& l = namesOf(staged, letter);
        TwvReleaseUIDfltNames(pool, &l.count, &l.first, &l.last);
    }
}

}  // namespace

/*
** One stored list of UIDEFAULTS (list letter 'h' of numbers, kind 'v'; 'o',
** 'c', 's' and 'p' of names, kind 'n'): its count into *count, and each
** entry into does not hold yet (numbers by value, names by length and text
** without case) appended to the letter's list of into. message: the list's
** note when memory runs out (the end with 1016); a damaged list is refused
** (1012).
*/
void readUIDefaultList(RGRDStr* state, TwvCubeItem& it, int32_t* count, char letter, char kind, int32_t message,
                       UIDefaults& into) {
    const int32_t n = storedCount(it, 4, kUiWhat);
    *count = n;
    QOVPool* pool = state->procPool;
    for (int32_t i = 0; i < n; ++i) {
        int32_t one = 0;
        if (kind == 'v') {
            int32_t value = 0;
            if (!it.getI32(&value)) twvCubeRefuse(state, kUiWhat);
            if (holdsValue(into.horizons, value)) continue;
            const int32_t had = into.horizons.count > 0 ? into.horizons.count : 0;
            TwvUpdateUIDfltValues(pool, &one, &into.horizons.first, &into.horizons.last, 1, &value, message);
            into.horizons.count = had + 1;
            continue;
        }
        char* name = nullptr;
        int32_t len = 0;
        if (!twvCubeGetPoolText(it, &name, &len, kUiWhat) || name == nullptr) twvCubeRefuse(state, kUiWhat);
        TwvUIDfltNameList& list = namesOf(into, letter);
        if (!holds(list, name)) {
            const int32_t had = list.count > 0 ? list.count : 0;
            TwvUpdateUIDfltNames(pool, &one, &list.first, &list.last, 1, &name, message);
            list.count = had + 1;
        }
        twvPoolFree(state, name);
    }
}

namespace {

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
** the number, from the run's UI-defaults record (made from its UIDEFAULTS
** statement when it has none). Nothing is written for a run without UI
** defaults, or whose lists are all empty and whose flag is 0. Read back,
** the stored lists merge into the run's record.
*/
int32_t twvCubeUiDefaultsObject(RGRDStr* state, int32_t mode) {
    if (mode == TWV_CUBEOBJ_WRITE) {
        const UIDefaults* ui = runRecord(state);
        if (ui == nullptr) return 0;
        if (ui->horizons.count == 0 && ui->outVars.count == 0 && ui->classVars.count == 0 && ui->stats.count == 0 &&
            ui->portColumns.count == 0 && ui->hideMtmFlag == 0)
            return 0;
        TwvCubeItem it = twvCubeKindItem(state, "UIDefaults", kUiWhat, mode, false);
        if (it.item == nullptr) return 1;
        it.i32(ui->horizons.count);
        const TwvUIDfltValue* v = ui->horizons.first;
        for (int32_t i = 0; i < ui->horizons.count; ++i, v = v->next) {
            if (v == nullptr) {
                twvCubeItemClose(it);
                xpmlog(TWV_MSG_GROUP, kHorizons.shortChain, nullptr);
                HandleXexit(state, TWV_RC_IO, 0);
            }
            it.i32(v->value);
        }
        writeList(state, it, ui->outVars, kOutVars.shortChain);
        writeList(state, it, ui->classVars, kClassVars.shortChain);
        writeList(state, it, ui->stats, kStats.shortChain);
        it.i32(ui->hideMtmFlag);
        writeList(state, it, ui->portColumns, kColumns.shortChain);
        it.i32(ui->rfColumnCount);
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeKindItem(state, "UIDefaults", kUiWhat, mode, true);
    if (it.item == nullptr) return 0;
    /* the stored defaults read whole before any reaches the run, so that a damaged item changes nothing */
    UIDefaults staged{};
    int32_t count = 0, flag = 0, number = 0;
    readUIDefaultList(state, it, &count, 'h', 'v', kHorizons.noMemory, staged);
    readUIDefaultList(state, it, &count, 'o', 'n', kOutVars.noMemory, staged);
    readUIDefaultList(state, it, &count, 'c', 'n', kClassVars.noMemory, staged);
    readUIDefaultList(state, it, &count, 's', 'n', kStats.noMemory, staged);
    const int32_t version = state->cubeDesc.version;
    if (version >= kUiFlagFrom && !it.getI32(&flag)) twvCubeRefuse(state, kUiWhat);
    if (version >= kUiColumnsFrom) {
        readUIDefaultList(state, it, &count, 'p', 'n', kColumns.noMemory, staged);
        if (!it.getI32(&number)) twvCubeRefuse(state, kUiWhat);
    }
    twvCubeItemClose(it);
    /* the run's own defaults first: the stored ones merge into them */
    const bool hadRecord = runRecord(state) != nullptr;
    mergeStaged(state, staged, 'h', kHorizons.noMemory);
    mergeStaged(state, staged, 'o', kOutVars.noMemory);
    mergeStaged(state, staged, 'c', kClassVars.noMemory);
    mergeStaged(state, staged, 's', kStats.noMemory);
    if (version >= kUiFlagFrom) {
        /*
        ** outside a JOIN a stored 0 clears the run's flag; a run that had no
        ** record before the read takes a stored flag, also when the lists
        ** just made its record (else their flag would be lost)
        */
        UIDefaults* ui = state->cubeDesc.uiDefaults;
        if (flag == 0 && ui != nullptr && state->taskKind != TWV_TASK_JOIN) ui->hideMtmFlag = 0;
        if (flag != 0 && !hadRecord) madeRecord(state)->hideMtmFlag = static_cast<uint8_t>(flag);
    }
    mergeStaged(state, staged, 'p', kColumns.noMemory);
    if (number != 0) {
        UIDefaults* ui = madeRecord(state);
        if (number > ui->rfColumnCount) ui->rfColumnCount = number;
    }
    releaseStaged(state, staged);
    twvCubeItemClose(it);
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
