/*
** Base portfolio perturbations on the client: the wire record the stress,
** stress set-up and query-loading send sequences write, and the project
** test that decides whether a DISTRIBUTE run sends anything. Reading a
** PORTFOLIOPERTURBATIONS table is not part of this build: runs that give
** one are refused before the grid is used (TwvStressNotBuilt).
*/
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"

bool TwvProjectHasInputMethods(const RGRDStr* state) {
    const Project* p = twvenv::project(state);
    return p != nullptr &&
           (p->listHead[twvrec::RSK_PL_INPUT] != nullptr || p->listHead[twvrec::RSK_PL_CINPUT] != nullptr);
}

/*
** A DISTRIBUTE run writes nothing unless it is the DISTRIBUTE task of a
** project with input methods. Every other caller writes the record count:
** 0, as no perturbation table is read in this build.
*/
int32_t TwvSendBasePortPerts(RGRDStr* state) {
    if (state->options.runType == OSTREL_TASK_DISTRIBUTE &&
        (state->taskKind != TWV_TASK_DISTRIBUTE || !TwvProjectHasInputMethods(state)))
        return 0;
    const int32_t count = 0;
    return TwvSafeGridWrite(state->gridChannel, &count, 4) == QOV_OK ? 0 : SCEN_S_CHANNEL;
}
