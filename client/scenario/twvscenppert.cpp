/*
** Base portfolio perturbations compiled and run on the client: the records
** read from the PORTFOLIOPERTURBATIONS table become the base method of the
** client's perturbation set, which changes each position row the position
** reader delivers, in place, before it is filtered and sent.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/scenario/qovportpert.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"

namespace {

PortPertSet* clientSet(RGRDStr* state) { return static_cast<PortPertSet*>(state->filters.basePerts); }

int32_t textLength(const char* t) { return t != nullptr ? static_cast<int32_t>(std::strlen(t)) : 0; }

}  // namespace

/*
** Reads the table (when one is bound), resets the client's set over the
** position variables with one slot, adds every base record and generates:
** 0, 1 when the set cannot be made, or the generation's status. Without a
** table an earlier run's set is dropped.
*/
int32_t TwvCompileBasePortPerts(RGRDStr* state) {
    ScenarioState* s = state->scenState;
    if (s == nullptr || s->tables[SCEN_TABLE_BASE_PERTS].table == nullptr) {
        /* A run without the table runs no base method an earlier run compiled. */
        ppertClean(clientSet(state));
        state->filters.basePerts = nullptr;
        return 0;
    }
    const int32_t read = GetBasePortPerts(state);
    if (read != 0) return read;
    const TwvPositions& pos = state->gridClient.positions;
    PortPertSet* set = ppertReset(clientSet(state), 0, state->procPool, state->procJournal, pos.pos.info,
                                  pos.pos.count, 1, 1);
    if (set == nullptr) return 1;
    state->filters.basePerts = set;
    for (const BasePerturbation* p = s->basePerts; p != nullptr; p = p->next) {
        if (p->kind != SCEN_BASE_PERT_KIND) continue;
        ppertSetBasePerturb(0, nullptr, set, p->varIndex, p->kind, textLength(p->charValue), p->value, p->cap,
                            p->floor, p->charValue, p->changeType, p->ruleType, textLength(p->ruleValue),
                            p->ruleValue);
    }
    return static_cast<int32_t>(ppertGenerate(set, state->debugPortPerts, 0));
}

/* Runs the compiled base method of kind on the current position row in place (slot 0); 0. */
int32_t TwvRunBasePortPerts(RGRDStr* state, int32_t kind) {
    PortPertSet* set = clientSet(state);
    uint8_t* row = state->gridClient.positions.pos.row;
    if (set != nullptr && row != nullptr) ppertRunBasePerturbs(set, 0, state->procJournal, state->traceJournal, row, kind);
    return 0;
}

/* Ends the client's perturbation set: its compiler, its own pool and the compiler extension. */
void TwvCleanBasePortPerts(RGRDStr* state) {
    ppertClean(clientSet(state));
    state->filters.basePerts = nullptr;
}
