/*
** The scenario-analysis data reader: one pass over the bound
** SCENARIOANALYSISDATA table building scenarios, their perturbations per
** target variable and horizon, and the baselines whose horizon grids they
** share; scenarios that fail a check are dropped. Called by the stress
** set-up, AddScenRFVars and the interactive query server.
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvstore.h"
#include "client/grid/twvposition.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscenario.h"
#include "client/scenario/twvscenint.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr char kTableName[] = "SCENARIOANALYSISDATA";
constexpr int32_t kKinds = 5;                 /* market variable, array, group, driver, position variable */
// The first four kinds share the horizon history and the duplicate-date check. Position variables,
// the fifth kind, stay outside both, so loops over history flags stop here.
constexpr int32_t kMarketKinds = 4;
constexpr int32_t kCountedLimit = 5;          /* counted messages written up to this count */

using twvscen::ordinaryMissing;
using twvscen::poolFree;
using twvscen::specialCode;
using twvscen::standardMissing;

// The slot numbers must match the order in which TwvScenGetPerturbs fills counts and slots. Any
// kind not listed lands in slot 4 with the position variables.
int32_t kindSlot(int32_t kind) {
    switch (kind) {
        case SCEN_TARGET_MARKET_VAR: return 0;
        case SCEN_TARGET_ARRAY: return 1;
        case SCEN_TARGET_GROUP: return 2;
        case SCEN_TARGET_DRIVER: return 3;
        default: return 4;
    }
}

bool sameText(const char* a, int32_t an, const char* b, int32_t bn) { return twvSameNameFold(a, an, b, bn); }

int32_t cut(int32_t n) { return n > SCEN_NAME_MAX ? SCEN_NAME_MAX : n; }

/* A target's state in the current scenario. */
struct Slot {
    ScenarioPerturbation* pert;       /* its perturbation, or null */
    int32_t horizons;                 /* horizons recorded so far */
    double  lastDate;                 /* market-side kinds: the last date recorded */
};

/* One horizon of the risk-factor history: the targets the scenario perturbs there. */
struct HistEntry {
    double     key;                   /* horizon date plus horizon number; 0 not yet known */
    uint8_t*   flags[kMarketKinds];   /* one byte per target of each market-side kind */
    // The place in the list is the horizon index. Entries are zeroed between scenarios and reused,
    // so the list can be longer than the current scenario needs.
    HistEntry* next;
};

/* What one row says, as steps 3 to 7 leave it. */
struct RowData {
    char    variable[SCEN_VARNAME_MAX + 1];
    int32_t variableLength;
    int32_t kind;
    int32_t index;
    // Set for single market variables from their attr[1]; it stays 0 for the other kinds.
    int32_t valuePosition;
    int32_t changeType;
    double  value;
    double  cap;
    double  floor;
    // Points into the row buffer or is null; it has no terminator and is overwritten by the next
    // row. newPerturbation copies it for that reason.
    const char* changeText;
    int32_t changeTextLength;
    int32_t ruleType;
    const char* ruleValue;
    int32_t ruleValueLength;
    bool    horizonGiven;
    bool    intervalValid;
    // byNumber and dateRow are never both true: a number with a valid interval makes the date
    // column ignored, and a date that is used clears byNumber.
    bool    byNumber;
    bool    dateRow;
    double  date;
    int32_t number;
    const char* typeText;
    int32_t typeLength;
};

struct Reader {
    RGRDStr* state;
    ScenarioState* s;
    ScenColumnBinding* b;
    int32_t counts[kKinds];
    Slot* slots[kKinds];
    HistEntry* head;
    Scenario* first;                  /* the result list */
    Scenario* last;
    Scenario* cur;                    /* the scenario of the current rows */
    // False for a scenario that repeats an earlier name. leaveScenario must then free it, since no
    // list holds it.
    bool curListed;                   /* cur is in the result list */
    ScenarioBaseline* baseline;       /* the current row's baseline */
    int32_t row;
    bool marketRowsSeen;
    bool positionRowsStarted;
    bool orderNotice;
    bool datesNoticed;
    int32_t intervalCounter;
    int32_t dateCounter;
    // Decides with lastRowByNumber how many horizons the end check compares. Rows that rowStore
    // rejects leave it unchanged.
    int32_t lastRowCount;             /* the most recent row's target count after it */
    bool lastRowByNumber;
};

void* poolBytes(RGRDStr* state, int64_t bytes) {
    // A request for 0 bytes takes 1, so that null can only mean failure even when a count such as
    // the number of arrays is 0. Callers rely on the zero fill for terminators, unset keys and
    // empty links, and use the result without testing it.
    void* p = state->procPool->alloc(state->procPool, static_cast<size_t>(bytes > 0 ? bytes : 1), QOV_ALLOC_ZERO);
    if (p == nullptr) {
        xpmlog(kGroup, 435, "%s", kTableName);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    return p;
}

/* A stripped text of role (null, 0 when the column is absent). */
const char* text(const Reader& r, int32_t role, int32_t* length) { return twvscen::columnText(*r.b, role, length); }
double number(const Reader& r, int32_t role) {
    // An absent column reads as a missing value, so callers treat it like an empty cell. The value
    // is copied out because a column may start at an unaligned offset.
    if (r.b->offsets[role] < 0) return standardMissing();
    double v;
    std::memcpy(&v, r.b->row + r.b->offsets[role], 8);
    return v;
}
char* copyText(RGRDStr* state, const char* p, int32_t n) {
    if (p == nullptr || n <= 0) return nullptr;
    // One byte more than the text, which the pool has zeroed, gives the terminator. Empty text
    // gives null rather than an empty string.
    auto* t = static_cast<char*>(poolBytes(state, n + 1));
    std::memcpy(t, p, static_cast<size_t>(n));
    return t;
}
void copyName(char* out, const char* p, int32_t n) {
    std::memset(out, 0, SCEN_NAME_MAX + 1);
    if (p != nullptr && n > 0) std::memcpy(out, p, static_cast<size_t>(cut(n)));
}
int32_t nameLength(const char* n) { return static_cast<int32_t>(strnlen(n, SCEN_NAME_MAX)); }

/* A counted message: written while the counter is at most 5, the sixth followed by the closing one. */
template <typename... A>
void counted(int32_t& counter, int32_t closing, int32_t number, const char* fmt, A... args) {
    if (counter <= kCountedLimit) {
        xpmlog(kGroup, number, fmt, args...);
        if (counter == kCountedLimit) xpmlog(kGroup, closing, nullptr);
    }
    ++counter;
}

/* ------------------------------------------------------------ Growth */

/* Grow the three arrays of p to cap elements; new slots mean no change, without bounds. */
void growPerturbation(RGRDStr* state, ScenarioPerturbation* p, int32_t cap) {
    if (p->capacity < cap) twvscen::remakeArrays(state, p, cap, 0);
}

void growScenarios(RGRDStr* state, Scenario* list, const ScenarioBaseline* bl) {
    for (Scenario* sc = list; sc != nullptr; sc = sc->next) {
        if (sc->baseline != bl) continue;
        for (ScenarioPerturbation* p = sc->first; p != nullptr; p = p->next) growPerturbation(state, p, bl->capacity);
    }
}

/* Double the baseline's capacity, and with it the arrays of every scenario that uses it. */
void growBaseline(Reader& r, ScenarioBaseline* bl) {
    // Capacity runs 1, 2, 4 and so on. One doubling is enough for rowStore, because the index it
    // wants is at most horizonCount, which is at most one past the last slot. The new slots are
    // zero, meaning no number and no date yet.
    const int32_t cap = bl->capacity * 2;
    auto* numbers = static_cast<int32_t*>(poolBytes(r.state, int64_t{4} * cap));
    auto* dates = static_cast<double*>(poolBytes(r.state, int64_t{8} * cap));
    std::memcpy(numbers, bl->horizonNumbers, sizeof(int32_t) * static_cast<size_t>(bl->capacity));
    std::memcpy(dates, bl->horizonDates, sizeof(double) * static_cast<size_t>(bl->capacity));
    poolFree(r.state, bl->horizonNumbers);
    poolFree(r.state, bl->horizonDates);
    bl->horizonNumbers = numbers;
    bl->horizonDates = dates;
    bl->capacity = cap;
    /* the lists are walked only when other scenarios than the current one hold the baseline */
    if (bl->users > 1 || r.cur == nullptr || r.cur->baseline != bl) {
        growScenarios(r.state, r.first, bl);
        // Baselines live in the scenario state and outlast one read, so scenarios already held
        // there may share this one and need arrays of the same capacity.
        growScenarios(r.state, r.s->scenarios, bl);
    } else if (r.curListed) {
        for (ScenarioPerturbation* p = r.cur->first; p != nullptr; p = p->next) growPerturbation(r.state, p, cap);
    }
    // A scenario that is not in the result list is missed by the walks above, so its arrays are
    // grown here.
    if (!r.curListed && r.cur != nullptr && r.cur->baseline == bl) {
        for (ScenarioPerturbation* p = r.cur->first; p != nullptr; p = p->next) growPerturbation(r.state, p, cap);
    }
}

/* ------------------------------------------------------------ Work arrays */

void clearWork(Reader& r) {
    // Runs between scenarios: the slots and flags describe the current scenario alone, and
    // anything left over would look like an earlier row of the next one.
    for (int32_t k = 0; k < kKinds; ++k)
        if (r.counts[k] > 0) std::memset(r.slots[k], 0, sizeof(Slot) * static_cast<size_t>(r.counts[k]));
    for (HistEntry* e = r.head; e != nullptr; e = e->next) {
        e->key = 0;
        for (int32_t k = 0; k < kMarketKinds; ++k)
            if (r.counts[k] > 0) std::memset(e->flags[k], 0, static_cast<size_t>(r.counts[k]));
    }
}

HistEntry* newEntry(Reader& r) {
    auto* e = static_cast<HistEntry*>(poolBytes(r.state, sizeof(HistEntry)));
    for (int32_t k = 0; k < kMarketKinds; ++k) e->flags[k] = static_cast<uint8_t*>(poolBytes(r.state, r.counts[k]));
    return e;
}

/* Record that the current scenario perturbs the row's target at horizon k: 0, or 1 (the horizons differ). */
int32_t updateRFHistory(Reader& r, const RowData& d, int32_t k) {
    // Folds date and number into one value to compare: date 23391 with number 1 gives 23392.
    // Targets of one scenario must agree on it at the same horizon index, or the scenario fails
    // with 2031.
    const double key = d.date + d.number;
    HistEntry* e = r.head;
    int32_t i = 0;
    while (i < k && e->next != nullptr) {
        e = e->next;
        ++i;
    }
    if (i < k) {
        // The walk stopped early because the list is shorter than k. Only the entry directly after
        // the last may be added; a larger step would leave a horizon without a key.
        if (i != k - 1) {
            xpmlog(kGroup, 2031, "%s", r.cur->name);
            return 1;
        }
        e->next = newEntry(r);
        e = e->next;
        e->key = key;
    }
    // 0 means that no row has set this horizon yet. A missing key counts as a difference, since
    // NaN would otherwise slip through the comparison.
    if (e->key == 0) {
        e->key = key;
    } else if (e->key != key || std::isnan(e->key) || std::isnan(key)) {
        xpmlog(kGroup, 2031, "%s", r.cur->name);
        return 1;
    }
    e->flags[kindSlot(d.kind)][d.index] = 1;
    return 0;
}

/* ------------------------------------------------------------ End of a scenario */

/*
** The horizons a scenario's history must agree on: those its last row
** reached, or the baseline's count when the last row was given by number
** and the baseline has more than one horizon.
*/
int32_t getNumHorizonsToCheck(const Reader& r, const ScenarioBaseline* bl) {
    int32_t n = r.lastRowCount;
    if (r.lastRowByNumber && bl->horizonCount > 1) n = bl->horizonCount;
    return n;
}

/* Every history entry below n flags the targets of entry 0, or the scenario becomes invalid (2207); 2284 first when fewer were reached. */
void checkRFHistory(Reader& r, Scenario* sc, int32_t n) {
    if (r.lastRowCount < n) xpmlog(kGroup, 2284, "%d %s", nameLength(sc->name), sc->name);
    const HistEntry* e = r.head->next;
    for (int32_t h = 1; h < n && sc->invalid == 0; ++h) {
        for (int32_t k = 0; k < kMarketKinds && sc->invalid == 0; ++k) {
            for (int32_t t = 0; t < r.counts[k]; ++t) {
                // Past the end of the list a target counts as not perturbed. If V1 has horizons 0
                // and 1 but V2 only 0, V2's flag at h = 1 is 0 against 1 at entry 0, and the
                // scenario fails with 2207.
                const uint8_t at = e != nullptr ? e->flags[k][t] : 0;
                if (at != r.head->flags[k][t]) {
                    xpmlog(kGroup, 2207, "%d %s %d", nameLength(sc->name), sc->name, h);
                    sc->invalid = 1;
                    break;
                }
            }
        }
        if (e != nullptr) e = e->next;
    }
}

/* A valid scenario without perturbations becomes invalid (267); an invalid one's perturbations lose their change type. */
void CleanupAfterScen(Scenario* sc) {
    if (sc->invalid == 0 && sc->perturbationCount == 0) {
        xpmlog(kGroup, 267, "%d %s", nameLength(sc->name), sc->name);
        sc->invalid = 1;
    }
    if (sc->invalid != 0)
        for (ScenarioPerturbation* p = sc->first; p != nullptr; p = p->next) p->changeType = SCEN_PERT_UNKNOWN;
}

void endOfScenario(Reader& r) {
    Scenario* sc = r.cur;
    // A scenario already marked invalid has had its message, so it gets no further checks here.
    if (sc == nullptr || sc->invalid != 0) return;
    checkRFHistory(r, sc, getNumHorizonsToCheck(r, sc->baseline));
    CleanupAfterScen(sc);
}

/* Leave the current scenario: its end check, and the scenario freed when it never entered the list. */
void leaveScenario(Reader& r) {
    // The end check reads the history and the slots, so it must come before clearWork at the
    // bottom.
    endOfScenario(r);
    if (r.cur != nullptr && !r.curListed) {
        /* the row's baseline goes with it when this scenario was its only user */
        if (r.cur->baseline == r.baseline && r.baseline->users == 1) r.baseline = nullptr;
        TwvDeleteScen(r.state, r.cur);
    }
    r.cur = nullptr;
    r.curListed = false;
    clearWork(r);
}

/* ------------------------------------------------------------ Steps of a row */

/* Step 1: the row's baseline. */
void rowBaseline(Reader& r, bool* own) {
    int32_t n = 0, vn = 0;
    const char* name = text(r, SCEN_COL_BASELINE, &n);
    const char* version = text(r, SCEN_COL_BASELINE_VERSION, &vn);
    int32_t versionRole = SCEN_COL_BASELINE_VERSION;
    *own = n == 0;
    // A blank baseline makes the scenario its own baseline, known by the scenario's name and
    // version. Another scenario can then refer to it by that name.
    if (*own) {
        name = text(r, SCEN_COL_SCENARIO, &n);
        version = text(r, SCEN_COL_SCENARIO_VERSION, &vn);
        versionRole = SCEN_COL_SCENARIO_VERSION;
    }
    n = cut(n);
    vn = cut(vn);
    // Neither a baseline nor a scenario name: keep the current baseline, or make an unnamed one if
    // there is none. rowScenario then rejects the row with 250.
    if (n == 0) {
        if (r.baseline == nullptr) {
            r.baseline = static_cast<ScenarioBaseline*>(poolBytes(r.state, sizeof(ScenarioBaseline)));
        } else {
            return;
        }
    } else {
        // Without a version column the name alone decides; with one, both must match.
        const bool versioned = r.b->offsets[versionRole] >= 0;
        auto matches = [&](const ScenarioBaseline* bl) {
            return sameText(bl->name, nameLength(bl->name), name, n) &&
                   (!versioned || sameText(bl->version, nameLength(bl->version), version, vn));
        };
        /* rows of one scenario come together: the previous row's baseline first (names are unique in the list) */
        ScenarioBaseline* found = r.baseline != nullptr && r.baseline->name[0] != '\0' && matches(r.baseline)
                                      ? r.baseline
                                      : nullptr;
        for (ScenarioBaseline* bl = r.s->baselines; found == nullptr && bl != nullptr; bl = bl->next)
            if (matches(bl)) found = bl;
        if (found != nullptr) {
            r.baseline = found;
            if (!*own) found->referenced = 1;
            return;
        }
        r.baseline = static_cast<ScenarioBaseline*>(poolBytes(r.state, sizeof(ScenarioBaseline)));
        copyName(r.baseline->name, name, n);
        copyName(r.baseline->version, version, vn);
    }
    ScenarioBaseline* bl = r.baseline;
    bl->capacity = 1;
    // A baseline starts with one horizon of number 0 and date 0, which is all that a table without
    // horizon columns uses.
    bl->horizonCount = 1;
    bl->horizonNumbers = static_cast<int32_t*>(poolBytes(r.state, 4));
    bl->horizonDates = static_cast<double*>(poolBytes(r.state, 8));
    bl->referenced = *own ? 0 : 1;
    if (r.s->baselinesTail != nullptr) r.s->baselinesTail->next = bl;
    else r.s->baselines = bl;
    r.s->baselinesTail = bl;
    // The notes on the order of market and position rows belong to one baseline's grid, so they
    // restart with a new one.
    r.marketRowsSeen = r.positionRowsStarted = r.orderNotice = false;
}

/* Step 2: the row's scenario; false when the row is rejected or skipped. */
bool rowScenario(Reader& r, bool own) {
    int32_t n = 0, vn = 0;
    const char* name = text(r, SCEN_COL_SCENARIO, &n);
    const char* version = text(r, SCEN_COL_SCENARIO_VERSION, &vn);
    n = cut(n);
    vn = cut(vn);
    if (n == 0) {
        xpmlog(kGroup, 250, "%s %d", kTableName, r.row);
        return false;
    }
    const bool versioned = r.b->offsets[SCEN_COL_SCENARIO_VERSION] >= 0;
    // Rows of one scenario are expected together. Once it is invalid, its remaining rows are
    // skipped here without further messages.
    if (r.cur != nullptr && sameText(r.cur->name, nameLength(r.cur->name), name, n) &&
        (!versioned || sameText(r.cur->version, nameLength(r.cur->version), version, vn)))
        return r.cur->invalid == 0;
    leaveScenario(r);
    auto* sc = static_cast<Scenario*>(poolBytes(r.state, sizeof(Scenario)));
    copyName(sc->name, name, n);
    copyName(sc->version, version, vn);
    sc->baseline = r.baseline;
    ++r.baseline->users;
    sc->ownBaseline = own ? 1 : 0;
    r.cur = sc;
    // Rows S, T, S come here at the second S: that scenario gets 311 and stays out of the list. It
    // still becomes cur, so its following rows are skipped quietly until leaveScenario frees it.
    for (const Scenario* o = r.first; o != nullptr; o = o->next) {
        if (!sameText(o->name, nameLength(o->name), sc->name, n) || !sameText(o->version, nameLength(o->version), sc->version, vn))
            continue;
        if (vn > 0) xpmlog(kGroup, 311, "%s %s.%s %d", kTableName, sc->name, sc->version, r.row);
        else xpmlog(kGroup, 311, "%s %s %d", kTableName, sc->name, r.row);
        sc->invalid = 1;
        return false;
    }
    if (r.last != nullptr) r.last->next = sc;
    else r.first = sc;
    r.last = sc;
    r.curListed = true;
    // Labels and source come from the scenario's first row; later rows return above before
    // reaching this.
    int32_t ln = 0;
    const char* t = text(r, SCEN_COL_LABEL, &ln);
    sc->label = copyText(r.state, t, ln);
    t = text(r, SCEN_COL_LONGLABEL, &ln);
    sc->longLabel = copyText(r.state, t, ln);
    t = text(r, SCEN_COL_SOURCE_NAME, &ln);
    copyName(sc->sourceName, t, ln);
    if (r.b->offsets[SCEN_COL_SOURCE_NAME] >= 0) {
        t = text(r, SCEN_COL_SOURCE_VERSION, &ln);
        copyName(sc->sourceVersion, t, ln);
    }
    return true;
}

/* The index of a group or driver name, or -1. */
int32_t groupIndex(const ScenGroupTable& g, const char* name, int32_t n) {
    if (g.byName == nullptr || n > SCEN_NAME_MAX) return -1;
    char key[SCEN_NAME_MAX + 1] = {};
    std::memcpy(key, name, static_cast<size_t>(n));
    const auto* found = static_cast<const ScenGroup*>(qovrsk_hashfind(g.byName, key));
    return found != nullptr ? found->index : -1;
}

/*
** A row naming nothing the run knows: named, and the step ends with a
** warning at least, since a scenario the table asks for is priced without
** that change (or not at all) and the run must not read as clean.
*/
void unknownTarget(Reader& r, const char* name, int32_t n) {
    xpmlog(kGroup, 249, "%.*s %s %d", static_cast<int>(n), name, kTableName, r.row);
    if (r.state->returnCode < TWV_RC_WARN) r.state->returnCode = TWV_RC_WARN;
}

/* Step 3: the row's target; false when the row is rejected. */
bool rowTarget(Reader& r, RowData& d) {
    int32_t n = 0;
    const char* name = text(r, SCEN_COL_VARIABLE, &n);
    if (n == 0) {
        xpmlog(kGroup, 251, "%s %d", kTableName, r.row);
        return false;
    }
    if (n > SCEN_VARNAME_MAX) {
        /* longer than any name the lookups know: unknown */
        unknownTarget(r, name, n);
        return false;
    }
    std::memcpy(d.variable, name, static_cast<size_t>(n));
    d.variable[n] = '\0';
    d.variableLength = n;
    RGRDStr* state = r.state;
    // The order of the lookups settles a name known in several places: array, market variable,
    // driver, group, then position variable.
    if (const ArraySpec* a = twvenv::findArray(state, d.variable, n)) {
        if (a->rfIndex < 0 || a->rfIndex >= r.s->arrayCount || r.s->arrayMembers[a->rfIndex][0] < 0) {
            xpmlog(kGroup, 332, "%s %d", d.variable, r.row);
            return false;
        }
        d.kind = SCEN_TARGET_ARRAY;
        d.index = a->rfIndex;
        return true;
    }
    if (r.s->marketVars != nullptr && n <= SCEN_NAME_MAX) {
        char key[SCEN_NAME_MAX + 1] = {};
        std::memcpy(key, d.variable, static_cast<size_t>(n));
        // The table stores index + 1 in the pointer, because null means not found: 1 is variable
        // 0. The upper bound keeps the index within slots[0].
        const auto v = reinterpret_cast<intptr_t>(qovrsk_hashfind(r.s->marketVars, key));
        if (v > 0 && v - 1 < r.counts[0]) {
            d.kind = SCEN_TARGET_MARKET_VAR;
            d.index = static_cast<int32_t>(v - 1);
            d.valuePosition = state->gridClient.market.vars[d.index].attr[1];
            return true;
        }
    }
    if ((d.index = groupIndex(r.s->drivers, d.variable, n)) >= 0) {
        d.kind = SCEN_TARGET_DRIVER;
        return true;
    }
    if ((d.index = groupIndex(r.s->groups, d.variable, n)) >= 0) {
        d.kind = SCEN_TARGET_GROUP;
        return true;
    }
    const TwvPosVarSet& pos = state->gridClient.positions.pos;
    const int32_t p = TwvFindPositionNamInfo(pos.info, pos.count, d.variable, n);
    if (p >= 0) {
        if (sameText(d.variable, n, "InstType", 8)) {
            xpmlog(kGroup, 614, "%d %s", r.row, kTableName);
            return false;
        }
        if (TwvFindClassVar(state, d.variable, n) >= 0) {
            xpmlog(kGroup, 618, "%s %d %s", d.variable, r.row, kTableName);
            return false;
        }
        d.kind = SCEN_TARGET_POSITION_VAR;
        d.index = p;
        return true;
    }
    unknownTarget(r, d.variable, n);
    return false;
}

char typeName(int32_t code, char* out) {
    // SetTypeBufTerm leaves the buffer alone for a code it does not know, so it must start as an
    // empty string.
    out[0] = '\0';
    SetTypeBufTerm(out, code);
    return out[0];
}

/* Steps 4 to 6: change, bounds and rule; false when the row is rejected. */
bool rowChange(Reader& r, RowData& d) {
    d.value = number(r, SCEN_COL_VALUE);
    d.typeText = text(r, SCEN_COL_TYPE, &d.typeLength);
    d.changeType = GetPerturbType(d.typeText, d.typeLength);
    if (d.changeType == SCEN_PERT_UNKNOWN) {
        xpmlog(kGroup, 252, "%d %.*s %d", d.typeLength, static_cast<int>(d.typeLength), d.typeText ? d.typeText : "",
               r.row);
        return false;
    }
    // A missing value is accepted for VALUE, which sets the target to it, and for the other types
    // if it is the ordinary missing. Other missing codes reject the row with 264.
    if (std::isnan(d.value) && d.changeType != SCEN_PERT_VALUE && specialCode(d.value) != specialCode(ordinaryMissing())) {
        char t[16];
        typeName(d.changeType, t);
        xpmlog(kGroup, 264, "%s %d %s", kTableName, r.row, t);
        return false;
    }
    d.changeText = text(r, SCEN_COL_CHAR_VALUE, &d.changeTextLength);
    // Missing means no bound. A cap or floor on a VALUE change is reported and ignored, while the
    // row itself stays.
    d.cap = d.floor = standardMissing();
    const double cap = number(r, SCEN_COL_CAP);
    const double floor = number(r, SCEN_COL_FLOOR);
    if (!std::isnan(cap)) {
        if (d.changeType == SCEN_PERT_VALUE) xpmlog(kGroup, 3901, "%d %s", r.row, kTableName);
        else d.cap = cap;
    }
    if (!std::isnan(floor)) {
        if (d.changeType == SCEN_PERT_VALUE) xpmlog(kGroup, 3902, "%d %s", r.row, kTableName);
        else d.floor = floor;
    }
    return twvscen::readRule(r.state, *r.b, kTableName, &d.ruleType, &d.ruleValue, &d.ruleValueLength);
}

/* Step 7: the row's horizon; false when the row is rejected. */
bool rowHorizon(Reader& r, RowData& d) {
    ScenarioBaseline* bl = r.cur->baseline;
    RGRDStr* state = r.state;
    int32_t n = 0;
    const char* interval = text(r, SCEN_COL_INTERVAL, &n);
    // Compares the text with the blank-padded copy kept in the baseline, so rows that repeat an
    // interval are not parsed again. Longer text than the field holds never matches.
    auto sameAsBaseline = [&] {
        if (bl->hasInterval == 0 || n > SCEN_INTERVAL_TEXT || std::memcmp(bl->intervalText, interval, static_cast<size_t>(n)) != 0)
            return false;
        for (int32_t i = n; i < SCEN_INTERVAL_TEXT; ++i)
            if (bl->intervalText[i] != ' ') return false;
        return true;
    };
    if (n > 0 && sameAsBaseline()) {
        /* the text the baseline's interval was parsed from: the same descriptor */
        d.horizonGiven = true;
        d.intervalValid = true;
    } else if (n > 0) {
        d.horizonGiven = true;
        QOVChar wide[SCEN_INTERVAL_TEXT + 1] = {};
        const int32_t wn = TwvToWide(interval, n, wide, SCEN_INTERVAL_TEXT);
        IntervalDesc desc{};
        // An unreadable interval does not reject the row by itself: a usable date column can still
        // give the horizon, and otherwise the check near the end of this method decides.
        if (wn <= 0 || qovzintstr(wide, wn, &desc) != 0) {
            counted(r.intervalCounter, 3046, 803, "%d %.*s %s %s", n, static_cast<int>(n), interval, r.cur->name,
                    d.variable);
        } else if (bl->hasInterval == 0) {
            // The first valid interval of any row sets the baseline's interval. A later one that
            // parses to a different descriptor is rejected with 844, since one grid has one step.
            bl->interval = desc;
            bl->hasInterval = 1;
            std::memset(bl->intervalText, ' ', sizeof bl->intervalText);
            std::memcpy(bl->intervalText, interval, static_cast<size_t>(n < SCEN_INTERVAL_TEXT ? n : SCEN_INTERVAL_TEXT));
            d.intervalValid = true;
        } else if (std::memcmp(&bl->interval, &desc, sizeof desc) != 0) {
            counted(r.intervalCounter, 3046, 844, "%d %.*s %s %s", n, static_cast<int>(n), interval, r.cur->name,
                    d.variable);
            return false;
        } else {
            d.intervalValid = true;
        }
    }
    const double h = number(r, SCEN_COL_HORIZON);
    if (!std::isnan(h)) {
        d.horizonGiven = true;
        // Fractions are cut, so 2.9 gives 2. The clamp comes before the cast because converting a
        // double outside the int32_t range is undefined.
        const double t = std::trunc(h);
        d.number = t > 2147483647.0 ? INT32_MAX : t < -2147483648.0 ? INT32_MIN : static_cast<int32_t>(t);
        if (d.number < 0) {
            xpmlog(kGroup, 3038, "%d", r.row);
        } else if (d.intervalValid) {
            int32_t align = state->options.intervalAlign != 0 ? state->options.intervalAlign : 'S';
            IntervalDesc cache{};
            // Counts d.number intervals from the base date: DAY with base 23390 and number 2 gives
            // 23392. Without an alignment option 'S' is used.
            d.date = qovzintnx3(&bl->interval, &align, &cache, state->options.baseDate, d.number);
            d.byNumber = true;
            if (d.number == 0) bl->baseHorizon = 1;
        }
    }
    const double date = number(r, SCEN_COL_DATE);
    if (!std::isnan(date) && date >= 0) {
        d.horizonGiven = true;
        if (d.intervalValid && d.byNumber) {
            counted(r.dateCounter, 3037, 846, "%d", r.row);
        } else {
            d.date = date;
            auto eval = twvenv::entry<double (*)(void**)>(state, SCEN_SLOT_EVAL_DATE);
            // The evaluation date is the reference. Without the entry, or when it gives 0 or
            // missing, the base date takes its place; a row dated exactly there marks a base
            // horizon.
            double ref = eval != nullptr ? eval(twvenv::inst(state)) : 0.0;
            if (std::isnan(ref) || ref == 0) ref = state->options.baseDate;
            if (date == ref) bl->baseHorizon = 1;
            // Clearing both makes rowStore record -1 as the horizon number, so a grid given by
            // dates is later checked by its dates.
            d.intervalValid = d.byNumber = false;
            d.dateRow = true;
        }
    }
    if (d.horizonGiven && !d.byNumber && !d.dateRow) {
        // The row tried to name a horizon but no date came of it. A position variable goes on as a
        // row without a horizon; a market-side target is rejected, since its history needs a date.
        if (d.kind == SCEN_TARGET_POSITION_VAR) {
            d.horizonGiven = false;
            d.number = 0;
            d.date = 0;
        } else {
            if (d.intervalValid) xpmlog(kGroup, 849, "%d", r.row);
            else if (r.intervalCounter < kCountedLimit) xpmlog(kGroup, 3041, "%d %s", r.row, r.cur->name);
            return false;
        }
    }
    if (!d.byNumber) d.number = d.horizonGiven && !d.dateRow ? d.number : 0;
    return true;
}

/* A new perturbation of the current scenario for the row, at horizon 0. */
ScenarioPerturbation* newPerturbation(Reader& r, const RowData& d) {
    const int32_t cap = r.cur->baseline->capacity;
    auto* p = static_cast<ScenarioPerturbation*>(poolBytes(r.state, sizeof(ScenarioPerturbation)));
    p->valuePosition = d.valuePosition;
    p->targetIndex = d.index;
    p->targetKind = d.kind;
    p->changeType = d.changeType;
    p->ruleType = d.ruleType;
    // The arrays take the baseline's capacity at once, so every horizon the baseline can hold has
    // a slot. The row's values go into horizon 0, and the other slots mean no change.
    growPerturbation(r.state, p, cap);
    p->values[0] = d.value;
    p->caps[0] = d.cap;
    p->floors[0] = d.floor;
    p->changeText = copyText(r.state, d.changeText, d.changeTextLength);
    p->ruleValue = d.ruleType != SCEN_RULE_NONE ? copyText(r.state, d.ruleValue, d.ruleValueLength) : nullptr;
    p->scenario = r.cur;
    if (r.cur->last != nullptr) r.cur->last->next = p;
    else r.cur->first = p;
    r.cur->last = p;
    ++r.cur->perturbationCount;
    return p;
}

/* Steps 8 to 11 for a row that passed steps 1 to 7. */
void rowStore(Reader& r, RowData& d) {
    Scenario* sc = r.cur;
    ScenarioBaseline* bl = sc->baseline;
    const bool market = d.kind != SCEN_TARGET_POSITION_VAR;
    // The defining scenario sets the grid: the first one to store a row on its own baseline.
    // Others on the baseline may fill gaps but must agree with the numbers and dates already
    // there.
    const bool defining = bl->defining == sc || (sc->ownBaseline != 0 && bl->defining == nullptr);
    Slot& slot = r.slots[kindSlot(d.kind)][d.index];
    // Set before the history is updated, so the first market row fixes the key that the scenario's
    // other targets must meet at horizon 0.
    if (market && r.head->key == 0) r.head->key = d.date + d.number;
    /* step 8 */
    ScenarioPerturbation* earlier = nullptr;
    // k is the horizon index this row fills, and a null earlier means a new perturbation. Position
    // rows without a horizon always start one, so repeated rows for a variable are kept side by
    // side.
    int32_t k = 0;
    if (market || d.horizonGiven) {
        earlier = slot.pert;
        k = slot.horizons;
        if (!market && earlier != nullptr) {
            const int32_t count = bl->horizonCount;
            // A position variable may be perturbed several times over the same grid. With numbers
            // 1, 2, 3 stored, a following row with number 1 gives k = 3 and 1 < 3, so it opens a
            // second perturbation instead of a fourth horizon.
            const bool full = !defining ? k >= count
                                        : count > 0 && k >= count && d.number < bl->horizonNumbers[count - 1];
            if (full) {
                earlier = nullptr;
                k = 0;
            }
        }
    }
    if (earlier == nullptr) k = 0;
    /* step 9 */
    if (earlier != nullptr) {
        // A market-side target loses a row with another change type; a position variable keeps the
        // row, but under the first type, and 3042 notes it.
        if (d.changeType != earlier->changeType) {
            if (market) {
                xpmlog(kGroup, 845, "%d %.*s %d %s", d.typeLength, static_cast<int>(d.typeLength), d.typeText, r.row,
                       sc->name);
                return;
            }
            xpmlog(kGroup, 3042, "%s %d", d.variable, r.row);
        }
        if (market) {
            // A second market row for a target has to bring a new date. The same date again drops
            // the row with 801 or 802, and two rows without any horizon draw 263 and keep the
            // first value.
            if (d.horizonGiven || slot.lastDate != 0) {
                if (d.date == slot.lastDate) {
                    if (d.dateRow) {
                        char shown[11] = {};
                        if (xpfs(&r.state->dateFormat, 10, d.date, shown) != 0) shown[0] = '\0';
                        xpmlog(kGroup, 801, "%.10s %s %s", shown, sc->name, d.variable);
                    } else {
                        xpmlog(kGroup, 802, "%d %s %s", d.number, sc->name, d.variable);
                    }
                    return;
                }
                slot.lastDate = d.date;
            } else {
                char was[16], now[16];
                typeName(earlier->changeType, was);
                typeName(d.changeType, now);
                xpmlog(kGroup, 263, "%s %s %s %.17g %s %.17g", sc->name, d.variable, was, earlier->values[0], now,
                       d.value);
                return;
            }
        }
        // The baseline grows first, because the perturbation is then sized to the baseline's
        // capacity.
        if (k >= bl->capacity) growBaseline(r, bl);
        if (k >= earlier->capacity) growPerturbation(r.state, earlier, bl->capacity);
        // A position perturbation keeps one value over its horizons: 5 and then 7 becomes 5 and 5,
        // with the earlier cap and floor, and 3042 reports it.
        if (!market && d.horizonGiven && k > 0 && d.value != earlier->values[k - 1]) {
            xpmlog(kGroup, 3042, "%s %d", d.variable, r.row);
            d.value = earlier->values[k - 1];
            d.cap = earlier->caps[k - 1];
            d.floor = earlier->floors[k - 1];
        }
        earlier->values[k] = d.value;
        earlier->caps[k] = d.cap;
        earlier->floors[k] = d.floor;
    }
    /* step 10 */
    if (d.date != 0) {
        // Market rows own the grid. Position rows that come after them do not write to it, and
        // 3047 says so once per baseline.
        if (r.marketRowsSeen && !market) {
            if (!r.orderNotice) {
                xpmlog(kGroup, 3047, "%s", sc->name);
                r.orderNotice = true;
            }
        } else {
            if (!market) {
                r.positionRowsStarted = true;
            } else {
                if (r.positionRowsStarted) {
                    if (!r.orderNotice) {
                        xpmlog(kGroup, 3047, "%s", sc->name);
                        r.orderNotice = true;
                    }
                    r.positionRowsStarted = false;
                    // Position rows had laid the grid out first; the market rows take over. The
                    // old numbers are cleared so that they cannot clash with the ones coming now.
                    std::memset(bl->horizonNumbers, 0, sizeof(int32_t) * static_cast<size_t>(bl->capacity));
                }
                r.marketRowsSeen = true;
            }
            if (bl->hasInterval == 0 || !d.intervalValid) {
                bl->horizonNumbers[k] = -1;
            } else {
                // Only numbers above 0 are compared, so a slot not yet filled (0) or given by date
                // (-1) accepts the new number.
                if (!defining && bl->horizonNumbers[k] > 0 && bl->horizonNumbers[k] != d.number) {
                    xpmlog(kGroup, 3043, "%s %s", sc->name, sc->name);
                    sc->invalid = 1;
                    return;
                }
                bl->horizonNumbers[k] = d.number;
            }
            if (!defining && d.dateRow && bl->horizonDates[k] > 0 && bl->horizonDates[k] != d.date) {
                xpmlog(kGroup, 3044, "%s %s", sc->name, sc->name);
                sc->invalid = 1;
                return;
            }
            bl->horizonDates[k] = d.date;
            // The horizons of existing query results are compared with the new grid, but a
            // difference is only reported, once per read, and changes nothing.
            const RgrdHorizons& hz = r.state->queryResults.horizons;
            if (hz.dates != nullptr && k < hz.count && hz.dates[k] != d.date && !r.datesNoticed) {
                xpmlog(kGroup, 2206, "%s", sc->name);
                r.datesNoticed = true;
            }
        }
    }
    /* step 11 */
    if (sc->ownBaseline != 0) bl->defining = sc;
    if (earlier != nullptr) {
        if (market) {
            if (updateRFHistory(r, d, k) != 0) {
                sc->invalid = 1;
                return;
            }
        }
        // The next row of this target goes to k + 1. The baseline's count grows with the longest
        // target, which keeps every slot's count within it.
        slot.horizons = k + 1;
        if (bl->horizonCount < k + 1) bl->horizonCount = k + 1;
    } else {
        ScenarioPerturbation* p = newPerturbation(r, d);
        if (market) {
            if (updateRFHistory(r, d, 0) != 0) {
                sc->invalid = 1;
                return;
            }
            slot.lastDate = d.date;
        } else {
            ++sc->positionPerturbationCount;
        }
        slot.horizons = 1;
        slot.pert = p;
    }
    r.lastRowCount = slot.horizons;
    r.lastRowByNumber = d.byNumber;
}

/* Final check 3: a baseline's horizons strictly increasing (false), a gap in numbers noted. */
bool gridIncreasing(const ScenarioBaseline* bl) {
    bool gapNoted = false;
    for (int32_t h = 1; h < bl->horizonCount; ++h) {
        // The first number tells the kind of grid: -1 means dates, anything else numbers. Dates
        // use a negated comparison, so a missing date also fails.
        if (bl->horizonNumbers[0] == -1) {
            if (!(bl->horizonDates[h] > bl->horizonDates[h - 1])) return false;
        } else {
            if (bl->horizonNumbers[h] <= bl->horizonNumbers[h - 1]) return false;
            // Numbers 1, 2, 4 pass with one 2031 for the gap, while 1, 2, 2 fails.
            if (bl->horizonNumbers[h] > bl->horizonNumbers[h - 1] + 1 && !gapNoted) {
                xpmlog(kGroup, 2031, "%s", bl->name);
                gapNoted = true;
            }
        }
    }
    return true;
}

void finalChecks(Reader& r, int32_t* validCount, int32_t* positionScenarios) {
    for (const ScenarioBaseline* bl = r.s->baselines; bl != nullptr; bl = bl->next)
        if (bl->referenced != 0 && bl->defining == nullptr) xpmlog(kGroup, 2032, "%s", bl->name);
    // Must finish before the loop below deletes anything, because defining may point at one of the
    // scenarios deleted there. One pass is enough, since a defining scenario is on its own
    // baseline and depends on no other.
    for (Scenario* sc = r.first; sc != nullptr; sc = sc->next) {
        const Scenario* def = sc->baseline->defining;
        if (sc->invalid == 0 && def != nullptr && def->invalid != 0) {
            xpmlog(kGroup, 3045, "%s %s %s", def->name, sc->name, sc->name);
            sc->invalid = 1;
        }
    }
    // link is the pointer that leads to the current scenario, so the head of the list is removed
    // like any other entry. last is found again on the way, as the old one may be dropped.
    Scenario** link = &r.first;
    r.last = nullptr;
    while (Scenario* sc = *link) {
        const ScenarioBaseline* bl = sc->baseline;
        // The order is checked only for a grid that was really given: more than one horizon, and a
        // first date that is known, or 0 only when a base horizon was named.
        if (sc->invalid == 0 && !std::isnan(bl->horizonDates[0]) && (bl->baseHorizon != 0 || bl->horizonDates[0] != 0) &&
            bl->horizonCount > 1 && !gridIncreasing(bl)) {
            xpmlog(kGroup, 2030, "%s", bl->name);
            sc->invalid = 1;
        }
        if (sc->invalid == 0) {
            ++*validCount;
            if (sc->positionPerturbationCount > 0) ++*positionScenarios;
            r.last = sc;
            link = &sc->next;
        } else {
            *link = sc->next;
            sc->next = nullptr;
            TwvDeleteScen(r.state, sc);
        }
    }
}

}  // namespace

int32_t GetPerturbType(const char* text, int32_t length) {
    struct Keyword {
        const char* word;
        int32_t code;
    };
    // The words are matched as prefixes, so a longer word must stand before its own beginning:
    // with ABS first, ABS_TIME would be taken for ABS. A text such as RELATI still matches REL.
    static constexpr Keyword kWords[] = {
        {"ABS_TIME", SCEN_PERT_ABS_TIME}, {"REL_TIME", SCEN_PERT_REL_TIME}, {"ABSOLUTE", SCEN_PERT_ABS},
        {"ABS", SCEN_PERT_ABS},           {"RELATIVE", SCEN_PERT_REL},      {"REL", SCEN_PERT_REL},
        {"VALUE", SCEN_PERT_VALUE},       {"STD", SCEN_PERT_STD},           {"VOLS", SCEN_PERT_STD},
    };
    if (text == nullptr) return SCEN_PERT_UNKNOWN;
    for (const Keyword& k : kWords) {
        const int32_t n = static_cast<int32_t>(std::strlen(k.word));
        if (length >= n && sameText(text, n, k.word, n)) return k.code;
    }
    return SCEN_PERT_UNKNOWN;
}

int32_t GetRuleType(const char* text, int32_t length) {
    // The index of the word is the code returned, so the order must follow the SCEN_RULE_
    // constants. Unlike change types, the whole text has to match; blank or a single dot means no
    // rule.
    static constexpr const char* kWords[] = {"NONE", "FILTER", "INSTID", "INSTTYPE", "CPTYID", "CPTYTYPE", "MITTYPE"};
    if (length == 0 || (length == 1 && text[0] == '.')) return SCEN_RULE_NONE;
    for (int32_t i = 0; i < 7; ++i) {
        const int32_t n = static_cast<int32_t>(std::strlen(kWords[i]));
        if (sameText(text, length, kWords[i], n)) return i;
    }
    return SCEN_RULE_INVALID;
}

namespace twvscen {

// The result points into the row buffer and has no terminator, so callers must use the length and
// copy what they keep. A blank column gives a pointer with length 0, an absent one null.
const char* columnText(const ScenColumnBinding& b, int32_t role, int32_t* length) {
    *length = 0;
    if (b.offsets[role] < 0) return nullptr;
    const char* p = reinterpret_cast<const char*>(b.row + b.offsets[role]);
    int32_t n = b.lengths[role];
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    *length = n;
    return p;
}

bool readRule(RGRDStr* state, const ScenColumnBinding& b, const char* table, int32_t* type, const char** value,
              int32_t* length) {
    *type = SCEN_RULE_NONE;
    *value = nullptr;
    *length = 0;
    if (b.offsets[SCEN_COL_RULE_TYPE] < 0) return true;
    int32_t tn = 0;
    const char* rule = columnText(b, SCEN_COL_RULE_TYPE, &tn);
    *type = GetRuleType(rule, tn);
    if (*type == SCEN_RULE_INVALID) {
        xpmlog(kGroup, 420, "%d %.*s %s", tn, static_cast<int>(tn), rule, table);
        return false;
    }
    if (*type == SCEN_RULE_NONE) return true;
    if (b.offsets[SCEN_COL_RULE_VALUE] < 0) {
        xpmlog(kGroup, 428, "%d %.*s %s", tn, static_cast<int>(tn), rule, table);
        return false;
    }
    *value = columnText(b, SCEN_COL_RULE_VALUE, length);
    if (*length == 0) {
        xpmlog(kGroup, 429, "%s", table);
        return false;
    }
    if (*type != SCEN_RULE_FILTER) return true;
    // For FILTER the column holds a filter's name. The name is looked up and replaced by the
    // filter's own text, which is what newPerturbation stores; an unknown name rejects the row
    // with 419.
    auto find = twvenv::entry<twvrec::FilterSpec* (*)(void**, const char*, int32_t)>(state, SCEN_SLOT_FIND_FILTER);
    const twvrec::FilterSpec* f = find != nullptr ? find(twvenv::inst(state), *value, *length) : nullptr;
    if (f == nullptr) {
        xpmlog(kGroup, 419, "%s %d %.*s", table, *length, static_cast<int>(*length), *value);
        return false;
    }
    *value = f->text;
    *length = f->text != nullptr ? f->textLen : 0;
    return true;
}

}  // namespace twvscen

void SetTypeBufTerm(char* buffer, int32_t code) {
    // Codes 1 to 6 index this table, so its order must follow the change type codes. The buffer
    // needs 9 bytes for ABS_TIME and its terminator.
    static constexpr const char* kNames[] = {"VALUE", "ABS", "REL", "STD", "ABS_TIME", "REL_TIME"};
    if (code >= 1 && code <= 6) std::memcpy(buffer, kNames[code - 1], std::strlen(kNames[code - 1]) + 1);
}

int32_t TwvScenGetPerturbs(RGRDStr* state, Scenario** out, int32_t* validCount, int32_t* positionScenarios) {
    *out = nullptr;
    *validCount = 0;
    // Without a table the result is an empty list and 0. positionScenarios is only ever
    // incremented, so the caller has to set its starting value.
    ScenarioState* s = state->scenState;
    if (s == nullptr || s->tables[SCEN_TABLE_ANALYSIS].table == nullptr) return 0;
    Reader r{};
    r.state = state;
    r.s = s;
    r.b = &s->tables[SCEN_TABLE_ANALYSIS];
    // The counts must be set before the slots and the first history entry are made, since both are
    // sized from them.
    r.counts[0] = s->marketNameCount;
    r.counts[1] = s->arrayCount;
    r.counts[2] = s->groups.count;
    r.counts[3] = s->drivers.count;
    r.counts[4] = state->gridClient.positions.pos.count;
    for (int32_t k = 0; k < kKinds; ++k)
        r.slots[k] = static_cast<Slot*>(poolBytes(state, static_cast<int64_t>(sizeof(Slot)) * r.counts[k]));
    r.head = newEntry(r);
    XoTable* t = r.b->table;
    if (xbyrwnd(t, 66) == XO_OK) {
        while (xybyget(t) == XO_OK) {
            if (xyvget(r.b->binding, r.b->row) != XO_OK) break;
            ++r.row;
            bool own = false;
            // The baseline comes first because a new scenario is attached to r.baseline. A row
            // rejected in steps 3 to 7 has already created its scenario, so one whose rows all
            // fail is dropped at its end with 267.
            rowBaseline(r, &own);
            if (!rowScenario(r, own)) continue;
            RowData d{};
            if (!rowTarget(r, d) || !rowChange(r, d) || !rowHorizon(r, d)) continue;
            rowStore(r, d);
        }
    }
    // No further row follows to end the last scenario, so it is ended here. finalChecks needs
    // that, as it reads the invalid marks.
    leaveScenario(r);
    finalChecks(r, validCount, positionScenarios);
    for (int32_t k = 0; k < kKinds; ++k) poolFree(state, r.slots[k]);
    for (HistEntry* e = r.head; e != nullptr;) {
        HistEntry* next = e->next;
        for (uint8_t* f : e->flags) poolFree(state, f);
        poolFree(state, e);
        e = next;
    }
    // The table is closed once read, so a later call finds none until another is bound. The list
    // passes to the caller, while the baselines it refers to stay in the scenario state.
    CloseScenAnalData(state, SCEN_TABLE_ANALYSIS);
    *out = r.first;
    return 0;
}
