/*
** Scenario state numbering: the grid keeps the stress results of every
** scenario by market state, the states of a reused cube's result sets
** first, in result-set order, then those of the current scenario list,
** each scenario one state per horizon of its baseline. Here: the state
** index of a (result set, scenario, horizon) triple by position or by
** name, the walk over every scenario in that order, and whether any
** stress pricing is left to do. Called by the query handling and the
** stress output tables.
*/
#include "client/scenario/twvscen.h"

#include <cctype>
#include <cstring>

#include "client/front/morvane.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kModeOnePerScenario = 2;

/* The states a result set occupies: its scenarios' horizon counts. */
int32_t statesOf(const ScenResultSet* r) {
    int32_t n = 0;
    for (const Scenario* s = r->scenarios; s != nullptr; s = s->next) n += twvScenHorizons(s);
    return n;
}

const ScenResultSet* resultSetAt(const ScenarioState* s, int32_t r) {
    const ScenResultSet* set = s != nullptr ? s->resultSets : nullptr;
    for (int32_t i = 0; set != nullptr && i < r; ++i) set = set->next;
    return set;
}

int32_t resultSetCount(const ScenarioState* s) {
    int32_t n = 0;
    for (const ScenResultSet* r = s != nullptr ? s->resultSets : nullptr; r != nullptr; r = r->next) ++n;
    return n;
}

/* The horizon check of the scenario reached: its index, or -1 after its note. */
int32_t checked(const Scenario* sc, int32_t index, int32_t h, int32_t report) {
    const int32_t count = sc != nullptr ? twvScenHorizons(sc) : 0;
    if (h < count) return index;
    if (report == 0) {
        xpmlog(kGroup, 921, "%d %d", h + 1, count);
    } else {
        xpmlog(kGroup, 936, "%d %d", h, count);
    }
    return -1;
}

/* The state of horizon h of the scenario at position s of list, from start: the valid ones before it count. */
int32_t walk(const Scenario* list, int32_t s, int32_t h, int32_t start, int32_t report) {
    int32_t index = start;
    const Scenario* sc = list;
    for (int32_t i = 0; sc != nullptr && i < s; ++i, sc = sc->next)
        if (sc->invalid == 0) index += twvScenHorizons(sc);
    return checked(sc, index, h, report);
}

bool sameName(const char* a, const char* b) {
    const size_t n = std::strlen(a);
    if (n != std::strlen(b)) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int32_t textLength(const char* t) { return static_cast<int32_t>(std::strlen(t)); }

/* The names of a scenario list in the log, one a line. */
void logNames(const Scenario* list) {
    for (const Scenario* sc = list; sc != nullptr; sc = sc->next) xpslog("%s", sc->name);
}

}  // namespace

int32_t TwvScenGetHorizIdx(RGRDStr* state, int32_t r, int32_t s, int32_t h, int32_t mode, int32_t report) {
    const ScenarioState* ss = state->scenState;
    const bool comparison = twvComparisonJoin(state);
    const int32_t sets = resultSetCount(ss);
    if (h < 0) h = 0;

    /* the states that follow the scenario states */
    if (s < 0) {
        if (mode == kModeOnePerScenario) return -1;
        if (r >= sets) {
            xpmlog(kGroup, 934, "%d %d", r, sets);
            return -1;
        }
        if (comparison) return r >= 0 ? statesOf(resultSetAt(ss, r)) : 0;
        const int32_t base = ss != nullptr ? ss->stressStateCount : 0;
        return r < 0 ? base + sets : base + r;
    }

    /* a scenario of a reused result set */
    if (r >= 0) {
        if (r >= sets) {
            xpmlog(kGroup, 934, "%d %d", r, sets);
            return -1;
        }
        int32_t start = h;
        const ScenResultSet* set = ss->resultSets;
        for (int32_t q = 0; q < r; ++q, set = set->next)
            if (!comparison) start += mode == kModeOnePerScenario ? set->scenarioCount : statesOf(set);
        /* the count walked is the list's own, so set is the result set r */
        if (s >= set->scenarioCount) {
            xpmlog(kGroup, 935, "%d %d %d", s, set->scenarioCount, r);
            return -1;
        }
        if (mode == kModeOnePerScenario) return checked(set->scenarios, start + s, h, report);
        return walk(set->scenarios, s, h, start, report);
    }

    /* a scenario of the current list */
    if (ss == nullptr || ss->baselines == nullptr) {
        xpmlog(kGroup, 939, "%d", s);
        return -1;
    }
    if (s >= ss->scenarioCount) {
        if (ss->scenarioCount > 0) {
            xpmlog(kGroup, 942, "%d %d", s, ss->scenarioCount);
        } else {
            xpmlog(kGroup, 941, "%d", s);
        }
        return -1;
    }
    if (mode == kModeOnePerScenario) {
        int32_t start = h;
        for (const ScenResultSet* set = ss->resultSets; set != nullptr; set = set->next) start += set->scenarioCount;
        return checked(ss->scenarios, start + s, h, report);
    }
    return walk(ss->scenarios, s, h, h + ss->startStressStates, report);
}

int32_t TwvScenGetHorizIdxByName(RGRDStr* state, const char* scenario, const char* resultSet, int32_t h,
                                 int32_t resultSetIndex, int32_t mode) {
    const bool named = scenario != nullptr && scenario[0] != '\0';
    if (h == -2) {
        if (!named) return 0;
        h = 1;
    }
    if (h >= 0 && !named) return 0;
    const ScenarioState* ss = state->scenState;
    const bool comparison = twvComparisonJoin(state);
    const bool setNamed = resultSet != nullptr && resultSet[0] != '\0';

    /* the list searched: a sub-cube's result set, the named result set, or the current list */
    const Scenario* list = nullptr;
    int32_t r = -1;
    bool listFound = true;
    if (comparison) {
        if (setNamed) xpmlog(kGroup, 2176, nullptr);
        r = resultSetIndex;
        const ScenResultSet* set = resultSetAt(ss, r);
        list = set != nullptr ? set->scenarios : nullptr;
    } else if (setNamed) {
        int32_t at = 0;
        const ScenResultSet* set = ss != nullptr ? ss->resultSets : nullptr;
        for (; set != nullptr && !sameName(set->name, resultSet); set = set->next) ++at;
        if (set == nullptr) {
            listFound = false;
            xpmlog(kGroup, 937, "%d %s", textLength(resultSet), resultSet);
            for (const ScenResultSet* q = ss != nullptr ? ss->resultSets : nullptr; q != nullptr; q = q->next)
                xpslog("%s", q->name);
        } else {
            r = at;
            list = set->scenarios;
        }
    } else {
        list = ss != nullptr ? ss->scenarios : nullptr;
    }

    int32_t index = -1;
    if (listFound && h == -1) {
        index = TwvScenGetHorizIdx(state, r, -1, -1, mode, 0);
    } else if (listFound) {
        int32_t position = 0;
        const Scenario* sc = list;
        for (; sc != nullptr && !sameName(sc->name, scenario); sc = sc->next) ++position;
        if (sc != nullptr) {
            index = TwvScenGetHorizIdx(state, r, position, h - 1, mode, 0);
            if (index < 0) xpmlog(kGroup, 940, nullptr);
        } else {
            const int32_t n = textLength(scenario);
            if (list == nullptr) {
                if (comparison) {
                    xpmlog(kGroup, 2552, nullptr);
                } else if (setNamed) {
                    xpmlog(kGroup, 944, nullptr);
                } else {
                    xpmlog(kGroup, 943, nullptr);
                }
            } else if (comparison) {
                xpmlog(kGroup, 2551, "%d %s %d", n, scenario, r + 1);
            } else if (setNamed) {
                xpmlog(kGroup, 938, "%d %s %d %s", n, scenario, textLength(resultSet), resultSet);
            } else {
                xpmlog(kGroup, 920, "%d %s", n, scenario);
            }
            logNames(list);
        }
    }
    if (index < 0) HandleXexit(state, TWV_RC_IO, 0);
    return index;
}

const Scenario* TwvScenIterInit(RGRDStr* state, ScenIter* iter) {
    const ScenarioState* ss = state->scenState;
    iter->resultSet = nullptr;
    iter->scenario = nullptr;
    if (ss == nullptr) return nullptr;
    for (const ScenResultSet* set = ss->resultSets; set != nullptr; set = set->next)
        if (set->scenarios != nullptr) {
            iter->resultSet = set;
            iter->scenario = set->scenarios;
            return iter->scenario;
        }
    iter->scenario = ss->scenarios;
    return iter->scenario;
}

const Scenario* TwvScenIncrementIter(RGRDStr* state, ScenIter* iter) {
    const ScenarioState* ss = state->scenState;
    if (iter->scenario == nullptr || ss == nullptr) return nullptr;
    iter->scenario = iter->scenario->next;
    if (iter->scenario != nullptr || iter->resultSet == nullptr) return iter->scenario;
    /* the end of a result set's list: the next result set with scenarios, then the current list */
    for (const ScenResultSet* set = iter->resultSet->next; set != nullptr; set = set->next)
        if (set->scenarios != nullptr) {
            iter->resultSet = set;
            iter->scenario = set->scenarios;
            return iter->scenario;
        }
    iter->resultSet = nullptr;
    iter->scenario = ss->scenarios;
    return iter->scenario;
}

int32_t TwvAnyStressPricingToDo(RGRDStr* state) {
    const ScenarioState* ss = state->scenState;
    if (resultSetCount(ss) == 0) return 1;
    return ss->scenarios != nullptr ? 1 : 0;
}
