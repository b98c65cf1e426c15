/*
** How the host finds the export procedure: mcn_main, the image record
** vi_mcn and the procedure list naming the entry `pellicor`. The export itself
** comes with the export modules.
*/
#include "qovext.h"
#include "qovimage.h"

extern "C" QOV_EXPORT void pellicor();

namespace {

QovProcDesc pcn_PELLICOR;
const QovProcDesc* const mcn_pcns[] = {&pcn_PELLICOR, nullptr};
QovImageInfo vi_mcn;

}  // namespace

/* The procedure entry; the export is not available in this build yet. */
void pellicor() {}

/* Keeps the anchors and the kernel handle; returns the image record. */
extern "C" QOV_EXPORT const QovImageInfo* mcn_main(void* globalAnchor, void* processAnchor) {
    qovBindAnchors(globalAnchor, processAnchor);
    qovProcDescInit(&pcn_PELLICOR, "pellicor", pellicor);
    qovImageInit(&vi_mcn, mcn_pcns, "Tavrel export procedure");
    return &vi_mcn;
}
