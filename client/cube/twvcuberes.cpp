/*
** The RESULTS object: the result sets a reused stress cube keeps, each with
** its dates, flags and cube number and, per scenario, the horizons that
** were valued (dates, numbers, horizon setting and interval). Read into
** the scenario state's result-set list, whose scenarios get one horizon
** grid each and the identifiers -1, -2, ... across all result sets; the
** stored result sets are written back as they were read, and the set the
** run adds (a STRESS run's results cube) keeps the horizons the HORIZON
** statement selects. Called through TwvReadWriteObject.
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvstore.h"
#include "client/scenario/qovrhorizon.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"
#include "skmem.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kIntervalBytes = 64;
constexpr int32_t kNameBytes = SCEN_NAME_MAX + 1;
constexpr const char kWhat[] = "RESULTS";
/* Descriptor versions from which a result set stores a field. */
constexpr int32_t kSecondDateFrom = 29;
constexpr int32_t kFlagsFrom = 41; /* the two flag bytes and each scenario's version */
constexpr int32_t kSecondDateKeptFrom = 138;
constexpr int32_t kCubeNumberFrom = 170;
constexpr int32_t kHorizonSettingFrom = 175;

int32_t textLength(const char* t, int32_t cap) { return static_cast<int32_t>(strnlen(t, static_cast<size_t>(cap))); }

/*
** A scenario the set keeps: one the grid priced and wrote to the node
** files (an inactive scenario of the run has no prices there; a stored
** one is always active).
*/
bool keptInSet(const Scenario* sc) {
    return sc->deleteMark == 0 && sc->active != 0 && sc->baseline != nullptr && sc->baseline->horizonCount > 0;
}

/* The selected horizons' count of a kept scenario, -1 when it is not kept; a failed selection's status in *st. */
int32_t selectedHorizons(QovrHorIter* sel, const Scenario* sc, QovStatus* st) {
    if (!keptInSet(sc)) return -1;
    const ScenarioBaseline* h = sc->baseline;
    *st = qovrhorSetScenario(sel, h->horizonCount, h->horizonNumbers);
    return *st == QOV_OK ? qovrhorGetNumHorizons(sel) : -1;
}

}  // namespace

int32_t WriteOneResult(RGRDStr* state, TwvCubeItem& it, const ScenResultSet& r) {
    /* the HORIZON statement restricts only the set the run adds; a stored set keeps every horizon it was stored with */
    const RgrdOutputOptions& o = state->outputOptions;
    const ScenarioState* ss = state->scenState;
    const bool current = ss != nullptr && ss->currentResultSet == &r;
    const int32_t given =
        current && o.resultSetHorizons != nullptr && o.resultSetHorizonCount > 0 ? o.resultSetHorizonCount : 0;
    static const int32_t kNone = 0;
    QovrHorIter* sel = nullptr;
    QovStatus st =
        qovrhorInit(state->procPool, given, given > 0 ? o.resultSetHorizons : &kNone, given > 0 ? 1 : 0, &sel);
    if (st != QOV_OK) return static_cast<int32_t>(st);
    int32_t scenarios = 0;
    for (const Scenario* sc = r.scenarios; sc != nullptr; sc = sc->next) {
        const int32_t n = selectedHorizons(sel, sc, &st);
        if (st != QOV_OK) {
            qovrhorTerm(sel);
            return static_cast<int32_t>(st);
        }
        if (n > 0) ++scenarios;
    }
    it.text(r.name, textLength(r.name, kNameBytes));
    it.f64(r.date1);
    it.f64(r.date2);
    it.i32(scenarios);
    it.put(&r.firstFlag, 1);
    it.put(&r.secondFlag, 1);
    it.i32(r.value);
    for (const Scenario* sc = r.scenarios; sc != nullptr; sc = sc->next) {
        const int32_t n = selectedHorizons(sel, sc, &st);
        if (st != QOV_OK) {
            qovrhorTerm(sel);
            return static_cast<int32_t>(st);
        }
        if (n <= 0) continue;
        const ScenarioBaseline* h = sc->baseline;
        it.text(sc->name, textLength(sc->name, kNameBytes));
        it.text(sc->version, textLength(sc->version, kNameBytes));
        it.i32(n);
        it.i32(h->horizonSetting);
        qovrhorIterInit(sel, h->horizonDates, 8);
        for (const void* d = qovrhorIterGetNextHorizon(sel); d != nullptr; d = qovrhorIterGetNextHorizon(sel))
            it.put(d, 8);
        qovrhorIterInit(sel, h->horizonNumbers, 4);
        for (const void* k = qovrhorIterGetNextHorizon(sel); k != nullptr; k = qovrhorIterGetNextHorizon(sel))
            it.put(k, 4);
        char interval[kIntervalBytes];
        std::memset(interval, ' ', sizeof interval);
        if (h->hasInterval != 0) std::memcpy(interval, h->intervalText, sizeof interval);
        it.put(interval, sizeof interval);
    }
    qovrhorTerm(sel);
    return 0;
}

namespace {

/* One stored scenario with its own horizon grid; its identifier is *next, which counts down. */
Scenario* readScenario(TwvCubeItem& it, RGRDStr* s, ScenResultSet& r, int32_t* next) {
    auto* sc = static_cast<Scenario*>(twvCubeAlloc(s, sizeof(Scenario)));
    auto* h = static_cast<ScenarioBaseline*>(twvCubeAlloc(s, sizeof(ScenarioBaseline)));
    int32_t len = 0;
    twvCubeGetText(it, sc->name, kNameBytes, &len, kWhat);
    if (twvCubeStoredFrom(s, kFlagsFrom)) twvCubeGetText(it, sc->version, kNameBytes, &len, kWhat);
    std::memcpy(h->name, sc->name, sizeof h->name);
    sc->baseline = h;
    sc->ownBaseline = 1;
    sc->key = (*next)--;
    sc->active = 1;
    int32_t n = 0;
    it.getI32(&n);
    if (twvCubeStoredFrom(s, kHorizonSettingFrom)) it.getI32(&h->horizonSetting);
    if (n < 0 || int64_t{12} * n > it.left()) twvCubeRefuse(s, kWhat);
    h->horizonCount = h->capacity = n;
    h->users = 1;
    if (n > 0) {
        r.horizonTotal += n;
        h->horizonDates = static_cast<double*>(twvCubeAlloc(s, uint64_t{8} * static_cast<uint64_t>(n)));
        h->horizonNumbers = static_cast<int32_t*>(twvCubeAlloc(s, uint64_t{4} * static_cast<uint64_t>(n)));
        it.get(h->horizonDates, int64_t{8} * n);
        it.get(h->horizonNumbers, int64_t{4} * n);
        if (!std::isnan(h->horizonDates[0]) && h->horizonDates[0] != 0) r.datedHorizons = 1;
    }
    char interval[kIntervalBytes];
    if (!it.get(interval, sizeof interval)) twvCubeRefuse(s, kWhat);
    int32_t used = kIntervalBytes;
    while (used > 0 && (interval[used - 1] == ' ' || interval[used - 1] == '\0')) --used;
    if (used > 0) {
        QOVChar wide[kIntervalBytes + 1] = {};
        const int32_t wn = TwvToWide(interval, used, wide, kIntervalBytes);
        /* an interval that does not parse leaves the grid without one */
        if (wn > 0 && qovzintstr(wide, wn, &h->interval) == 0) h->hasInterval = 1;
        std::memcpy(h->intervalText, interval, sizeof interval);
    }
    return sc;
}

}  // namespace

int32_t twvCubeResultsObject(RGRDStr* state, int32_t mode) {
    ScenarioState* ss = TwvScenState(state);
    if (mode == TWV_CUBEOBJ_WRITE) {
        TwvCubeItem it = twvCubeKindItem(state, "Results", kWhat, mode, true);
        if (it.item == nullptr) return 1;
        int32_t count = 0;
        for (const ScenResultSet* r = ss->resultSets; r != nullptr; r = r->next) ++count;
        it.i32(count);
        for (const ScenResultSet* r = ss->resultSets; r != nullptr; r = r->next) WriteOneResult(state, it, *r);
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeItemOpen(state, "Results", 7, TWV_ITEM_READ);
    if (it.item == nullptr) return 0;
    int32_t count = 0;
    it.getI32(&count);
    if (count < 0 || count > it.left() / 29) twvCubeRefuse(state, kWhat);
    ss->resultSets = nullptr;
    ScenResultSet** tail = &ss->resultSets;
    int32_t nextKey = -1;
    for (int32_t i = 0; i < count; ++i) {
        auto* r = static_cast<ScenResultSet*>(twvCubeAlloc(state, sizeof(ScenResultSet)));
        r->position = i;
        int32_t len = 0;
        twvCubeGetText(it, r->name, kNameBytes, &len, kWhat);
        it.getF64(&r->date1);
        /* older descriptors: the second date is the run's evaluation date, and one equal to the first is none */
        r->date2 = state->options.evalDate;
        if (twvCubeStoredFrom(state, kSecondDateFrom)) it.getF64(&r->date2);
        if (!twvCubeStoredFrom(state, kSecondDateKeptFrom) && r->date2 == r->date1) r->date2 = 0;
        int32_t scenarios = 0;
        it.getI32(&scenarios);
        if (twvCubeStoredFrom(state, kFlagsFrom)) {
            it.get(&r->firstFlag, 1);
            it.get(&r->secondFlag, 1);
        }
        if (twvCubeStoredFrom(state, kCubeNumberFrom)) it.getI32(&r->value);
        if (scenarios < 0 || scenarios > it.left() / 80) twvCubeRefuse(state, kWhat);
        Scenario** next = &r->scenarios;
        for (int32_t k = 0; k < scenarios; ++k) {
            *next = readScenario(it, state, *r, &nextKey);
            next = &(*next)->next;
        }
        r->scenarioCount = scenarios;
        *tail = r;
        tail = &r->next;
    }
    /*
    ** The current scenarios' states follow those the result sets occupy. A
    ** comparison's value rows hold one sub-cube's kept states, each numbered
    ** as that cube alone numbers them: a row has room for the sub-cube that
    ** keeps the most.
    */
    const bool comparison = twvComparisonJoin(state);
    int32_t states = 0;
    for (const ScenResultSet* r = ss->resultSets; r != nullptr; r = r->next) {
        if (!comparison) {
            states += r->horizonTotal;
            continue;
        }
        int32_t own = 0;
        for (const ScenResultSet* o = ss->resultSets; o != nullptr; o = o->next)
            if (o->value == r->value) own += o->horizonTotal;
        if (own > states) states = own;
    }
    ss->startStressStates = states;
    /* older descriptors keep no replication count of a stress cube's own: it is the horizons its result sets hold */
    if (!twvCubeStoredFrom(state, kCubeNumberFrom) && !(comparison && state->taskKind == TWV_TASK_JOIN)) {
        int32_t total = 0;
        for (const ScenResultSet* r = ss->resultSets; r != nullptr; r = r->next) total += r->horizonTotal;
        state->runInfo.numReplications = total;
    }
    /* until the run adds scenarios, the grid's scenario states are the kept ones */
    if (ss->scenarios == nullptr) ss->stressStateCount = states;
    state->resultsCube.storedCount = count;
    twvCubeItemClose(it);
    return 0;
}
