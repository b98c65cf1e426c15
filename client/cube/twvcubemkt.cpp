/*
** The lag count of a risk-factor variable as the market-variable
** descriptions of a cube and the market tables of a run count it. Called
** by the market-table columns of the grid client and the cube descriptor
** store.
*/
#include "client/cube/twvcube.h"

#include "client/front/twvenv.h"

int32_t getRFLagCount(RGRDStr* state, const char* name, int32_t len) {
    const twvrec::RfVarSpec* v = twvenv::findVar(state, name, len);
    if (v == nullptr || v->lagGrid == nullptr) return 0;
    const twvrec::TGSpec* grid = v->lagGrid;
    int32_t n = grid->elementCount;
    if (n > 0 && grid->elements != nullptr && grid->elements[0].number == 0.0) --n;
    return n > 0 ? n : 0;
}
