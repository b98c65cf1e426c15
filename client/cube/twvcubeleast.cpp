/*
** Least form of the cube descriptor store's close: no descriptor can be
** opened in this build, so there is never one to commit or discard; the
** state is left holding none.
*/
#include "twvcube.h"

void TwvCloseCubeDesc(RGRDStr* state, int32_t, int32_t release) {
    state->cubeDescStore.store = nullptr;
    if (release != 0 && state->cubeDescStore.itemExt != nullptr) {
        state->cubeDescStore.itemExt->release(state->cubeDescStore.itemExt);
        state->cubeDescStore.itemExt = nullptr;
    }
}
