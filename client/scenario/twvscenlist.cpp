/*
** The scenario lists: freeing a scenario with its perturbations and its
** hold on the baseline it uses. Baselines are shared by the scenarios
** naming them and live until the last of them is freed. Called by the
** scenario reader and the scenario list operations.
*/
#include "client/scenario/twvscenario.h"

namespace {

void poolFree(RGRDStr* state, void* p) {
    if (p != nullptr) state->procPool->free(state->procPool, p);
}

}  // namespace

void TwvScenReleaseBaseline(RGRDStr* state, ScenarioBaseline* baseline) {
    if (baseline == nullptr || --baseline->users > 0) return;
    ScenarioState* s = state->scenState;
    if (s != nullptr) {
        ScenarioBaseline* prev = nullptr;
        for (ScenarioBaseline* b = s->baselines; b != nullptr; prev = b, b = b->next) {
            if (b != baseline) continue;
            if (prev != nullptr) prev->next = b->next;
            else s->baselines = b->next;
            if (s->baselinesTail == b) s->baselinesTail = prev;
            break;
        }
    }
    poolFree(state, baseline->horizonNumbers);
    poolFree(state, baseline->horizonDates);
    poolFree(state, baseline);
}

void TwvDeleteScen(RGRDStr* state, Scenario* scenario) {
    if (scenario == nullptr) return;
    for (ScenarioPerturbation* p = scenario->first; p != nullptr;) {
        ScenarioPerturbation* next = p->next;
        poolFree(state, p->values);
        poolFree(state, p->caps);
        poolFree(state, p->floors);
        poolFree(state, p->changeText);
        poolFree(state, p->ruleValue);
        poolFree(state, p);
        p = next;
    }
    ScenarioBaseline* bl = scenario->baseline;
    if (bl != nullptr && bl->defining == scenario) bl->defining = nullptr;
    poolFree(state, scenario->label);
    poolFree(state, scenario->longLabel);
    poolFree(state, scenario);
    TwvScenReleaseBaseline(state, bl);
}
