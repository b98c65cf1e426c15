/*
** The ANALYSES item of the project store: the int32 count of the usable
** analyses, then each analysis with its kind block and output variables.
** Called by the project-store writer. The analysis kind of the risk
** engine is not built yet: an environment with analyses is refused here.
*/
#include "expitem.h"
#include "pellicor.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kAnalysisType = 34;

}  // namespace

extern "C" int32_t exportAnalyses(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent, int32_t) {
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(x, parent, L"ANALYSES", -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_ITEMNOTOPEN, "%d", st);
        return 1;
    }
    if (rsksymCount(rsp_get_rsksymtbl(s, kAnalysisType, 0)) != 0) {
        expNotBuilt("analyses");
        expLeafClose(&leaf);
        return 1;
    }
    const bool ok = expLeafI32(&leaf, 0);
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}
