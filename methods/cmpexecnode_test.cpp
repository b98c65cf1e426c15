/*
** Test helper of the executor tests: a grid node state record with the
** method compiler record, the method options and the trace settings, kept
** apart from the loader's records the other test files include.
*/
#include <memory>

#include "cmpexecnode_test.h"
#include "grid/node/ostrel.h"

namespace rskt {

void* testNodeCreate(ExtensionRec* compiler) {
    auto* n = new NodeState{};
    n->compiler = compiler;
    return n;
}
void testNodeDestroy(void* node) {
    auto* n = static_cast<NodeState*>(node);
    if (n != nullptr) delete[] n->cubes;
    delete n;
}
TraceSettings* testNodeTrace(void* node) { return &static_cast<NodeState*>(node)->trace; }
void testNodeSetOptions(void* node, uint8_t options) { static_cast<NodeState*>(node)->methodOptions = options; }
void testNodeSetOneProcess(void* node, int32_t on) { static_cast<NodeState*>(node)->oneProcess = on; }
void testNodeSetAntithetic(void* node, int32_t on) { static_cast<NodeState*>(node)->antithetic = on; }
void testNodeSetRanks(void* node, int32_t rank, int32_t baseCaptain) {
    static_cast<NodeState*>(node)->ownRank = rank;
    static_cast<NodeState*>(node)->baseCaptain = baseCaptain;
}
void testNodeSetRollupRun(void* node, RollupRun* run) { static_cast<NodeState*>(node)->rollupRun = run; }
void testNodeSetCubes(void* node, int32_t n, int32_t version) {
    auto* s = static_cast<NodeState*>(node);
    delete[] s->cubes;
    s->cubes = new CubeRecord[static_cast<size_t>(n)]{};
    for (int32_t i = 0; i < n; ++i) s->cubes[i].storeVersion = version;
    s->base.cubeCount = n;
}

}  // namespace rskt
