/*
** How the host finds the client procedure: mcn_main, the image record
** vi_mcn and the procedure list naming the entry `morvane`. The run itself
** (start-up, parser, exit handlers) comes with the procedure front end.
*/
#include "qovext.h"
#include "qovimage.h"
#include "rgrdstr.h"

extern "C" QOV_EXPORT void morvane();

namespace {

QovProcDesc pcn_MORVANE;
const QovProcDesc* const mcn_pcns[] = {&pcn_MORVANE, nullptr};
QovImageInfo vi_mcn;

}  // namespace

/* The procedure entry; the run is not available in this build yet. */
void morvane() {}

/* Keeps the anchors and the kernel handle; returns the image record. */
extern "C" QOV_EXPORT const QovImageInfo* mcn_main(void* globalAnchor, void* processAnchor) {
    qovBindAnchors(globalAnchor, processAnchor);
    qovProcDescInit(&pcn_MORVANE, "morvane", morvane);
    qovImageInit(&vi_mcn, mcn_pcns, "Tavrel client procedure");
    return &vi_mcn;
}
