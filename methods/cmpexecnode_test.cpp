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
void testNodeDestroy(void* node) { delete static_cast<NodeState*>(node); }
TraceSettings* testNodeTrace(void* node) { return &static_cast<NodeState*>(node)->trace; }
void testNodeSetOptions(void* node, uint8_t options) { static_cast<NodeState*>(node)->methodOptions = options; }
void testNodeSetOneProcess(void* node, int32_t on) { static_cast<NodeState*>(node)->oneProcess = on; }

}  // namespace rskt
