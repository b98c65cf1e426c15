/*
** One stress scenario combined with simulated market data: the check that
** the first scenario of the list can be combined with the run, the
** scenario's state vectors computed from one replication's market values,
** and the copy of one horizon's perturbed part into the market-data send
** buffer. The stage lives in the run options' scenario-by-simulation
** field: 0 no scenario data, 1 given, 2 checked and accepted.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/scenario/twvscenint.h"

namespace {

constexpr int32_t kGroup = 975;

int32_t marketCount(const RGRDStr* state) {
    return state->gridClient.market.vars != nullptr ? state->options.marketVarCount : 0;
}

int32_t runHorizons(const RGRDStr* state) {
    return state->queryResults.horizons.count > 0 ? state->queryResults.horizons.count : 1;
}

const Scenario* firstScenario(const RGRDStr* state) {
    return state->scenState != nullptr ? state->scenState->scenarios : nullptr;
}

}  // namespace

int32_t TwvScenCombSimDataSetup(RGRDStr* state) {
    int32_t& stage = state->runOptions.scenCombSimData;
    if (stage > 1) return 0;
    const Scenario* sc = firstScenario(state);
    if (sc == nullptr || sc->baseline == nullptr) {
        xpmlog(kGroup, 274, nullptr);
        return 1;
    }
    if (sc->ownBaseline == 0 || sc->baseline->defining != sc) {
        xpmlog(kGroup, 2200, "%s", sc->name);
        return 1;
    }
    const int32_t H = sc->baseline->horizonCount, R = runHorizons(state);
    if (H < R) {
        xpmlog(kGroup, 2201, "%d %d", H, R);
        return 1;
    }
    if (H > R) xpmlog(kGroup, 2202, "%d %d", H, R);
    if (sc->next != nullptr) xpmlog(kGroup, 2203, nullptr);
    ++stage;
    return 0;
}

void TwvScenCombSimDataComp(RGRDStr* state, const Scenario* sc, const double* values) {
    using twvscen::poolBytes;
    using twvscen::poolFree;
    ScenarioState* s = TwvScenState(state);
    const Scenario* head = s->scenarios != nullptr ? s->scenarios : sc;
    const ScenarioBaseline* bl = sc->baseline;
    const int32_t m = marketCount(state);
    const int32_t width = twvscen::stateWidth(state);
    const int32_t row = state->options.marketRowWidth > m ? state->options.marketRowWidth : m;
    /* 1. the replication's values become the base values */
    auto* base = static_cast<double*>(poolBytes(state, int64_t{8} * (row > 0 ? row : 1)));
    if (values != nullptr && m > 0) std::memcpy(base, values, sizeof(double) * static_cast<size_t>(m));
    poolFree(state, s->combinedBase);
    s->combinedBase = base;
    state->gridClient.items.baseCaseRow = base;
    /* 2. room for (M + 4) doubles per horizon of the list's first scenario, fresh applied flags */
    const int32_t h1 = head->baseline != nullptr && head->baseline->horizonCount > bl->horizonCount
                           ? head->baseline->horizonCount
                           : bl->horizonCount;
    const int64_t need = int64_t{width + 4} * (h1 > 0 ? h1 : 1);
    poolFree(state, s->states);
    poolFree(state, s->savedStates);
    s->states = static_cast<double*>(poolBytes(state, need * 8));
    s->savedStates = static_cast<double*>(poolBytes(state, need * 8));
    s->stateCapacity = need;
    s->lastPrepared = nullptr;
    poolFree(state, s->applied);
    poolFree(state, s->savedApplied);
    s->applied = static_cast<uint8_t*>(poolBytes(state, width));
    s->savedApplied = static_cast<uint8_t*>(poolBytes(state, width));
    /* 3. each horizon's vector: the base values with the baseline's date in its second element */
    for (int32_t h = 0; h < bl->horizonCount; ++h) {
        double* v = s->states + int64_t{h} * width;
        for (int32_t j = 0; j < width; ++j) v[j] = base[j];
        if (width > 1) v[1] = bl->horizonDates[h];
    }
    /* 4. the scenario's changes */
    if (sc->first != nullptr) TwvApplyPerturbations(state, sc);
}

void TwvScenCombSimData(RGRDStr* state, int32_t h, uint8_t* buffer, int64_t position) {
    const ScenarioState* s = state->scenState;
    const int32_t m = marketCount(state);
    const int32_t width = twvscen::stateWidth(state);
    const int32_t n = s != nullptr ? s->movedCount : 0;
    if (s == nullptr || s->states == nullptr || buffer == nullptr || h < 0 || m < 2 + n ||
        int64_t{h + 1} * width > s->stateCapacity)
        return;
    std::memcpy(buffer + position + 8, s->states + int64_t{h} * width + 1, sizeof(double) * static_cast<size_t>(n + 1));
}
