/*
** Least form of the cube descriptor store's open, read and write steps:
** no descriptor can be made or read in this build, so a run that needs
** one is refused with 3000, and a pricing run without a grid file path
** (which makes no cube) goes on. The tests' build replaces this file with
** a fake that hands back canned cubes.
*/
#include "twvcube.h"

#include "client/front/morvane.h"
#include "client/front/twvparse.h"

namespace {

constexpr TaskKindMask kKindsCreate = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_DISTRIBUTE) |
                                      (1u << TWV_TASK_LOAD_VALUES);

int32_t notBuilt() {
    twvReportNotBuilt("CUBENAME");
    return TWV_RC_INVALID;
}

}  // namespace

int32_t TwvOpenCubeDesc(RGRDStr* state) {
    if (twvKindIn(state->taskKind, kKindsCreate) && state->options.filesPrefixLength == 0) return 0;
    if (state->stmtTexts.cubeName == nullptr) {
        xpmlog(TWV_MSG_GROUP, 133, nullptr);
        return TWV_RC_INVALID;
    }
    return notBuilt();
}

int32_t TwvReadVersion(RGRDStr*) { return notBuilt(); }

/* Without an open descriptor (never in this build) an object has nowhere to go: nothing is written. */
int32_t TwvReadWriteObject(RGRDStr* state, int32_t, int32_t mode) {
    return mode == TWV_CUBEOBJ_WRITE && state->cubeDescStore.store == nullptr ? 0 : notBuilt();
}

int32_t TwvReadPriceCube(RGRDStr*, void*, void**) { return notBuilt(); }

int32_t TwvReadStressCube(RGRDStr*, void**) { return notBuilt(); }

int32_t TwvWritePriceCube(RGRDStr*, void*, void*) { return notBuilt(); }

int32_t TwvWriteJoinPriceCube(RGRDStr*, void*) { return notBuilt(); }

int32_t TwvWriteStressCube(RGRDStr*, void*) { return notBuilt(); }

int32_t TwvWriteJoinStressCube(RGRDStr*, void*) { return notBuilt(); }

int32_t TwvReadWriteMachineNames(RGRDStr*, int32_t, int32_t) { return notBuilt(); }

int32_t TwvReadWriteNameInfo(RGRDStr* state, void*, int32_t mode) {
    return mode == TWV_CUBEOBJ_WRITE && state->cubeDescStore.store == nullptr ? 0 : notBuilt();
}

/* Without an open descriptor (never in this build) there is nothing to store the stores in. */
int32_t TwvWriteEnvObject(RGRDStr* state, const QOVChar*, int32_t, int32_t) {
    return state->cubeDescStore.store == nullptr ? 0 : notBuilt();
}

int32_t TwvRewriteEnvObject(RGRDStr*) { return notBuilt(); }

int32_t TwvInitializeResultsCube(RGRDStr*) { return notBuilt(); }

/* There is never a descriptor to commit or discard; the state is left holding none. */
void TwvCloseCubeDesc(RGRDStr* state, int32_t, int32_t release) {
    state->cubeDescStore.store = nullptr;
    if (release != 0 && state->cubeDescStore.itemExt != nullptr) {
        state->cubeDescStore.itemExt->release(state->cubeDescStore.itemExt);
        state->cubeDescStore.itemExt = nullptr;
    }
}
