/*
** The cash-flow information of a project, the item CF of its group: the
** project's cash-flow maximum, distribution code and ratio, then the
** bucket selector. Called by the project writer for every project group.
** The analysis kind of the risk engine is not built yet, so a project
** whose cash-flow analysis exists is refused here (976/900).
*/
#include <climits>

#include "expwriters.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kAnalysisType = 34;

/* The project's analysis: the first of its analysis list, or null. */
const RiskNameNode* projectAnalysis(const RiskProject* p) {
    const RiskNameNode* a = p->analyses.head;
    return a != nullptr && a->name.length > 0 ? a : nullptr;
}

/* The project's cash-flow maximum as the item's int32. */
int32_t cfMax(const RiskProject* p) {
    return p->cfMaxCount > INT32_MAX ? INT32_MAX : p->cfMaxCount < INT32_MIN ? INT32_MIN
                                                                             : static_cast<int32_t>(p->cfMaxCount);
}

}  // namespace

extern "C" int32_t exportProjCFINFO(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, RiskObjectHeader* project) {
    const auto* p = static_cast<const RiskProject*>(project->payload);
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(x, parent, L"CF", 2, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_VERSIONITEM, "CF %d", st);
        return 1;
    }
    leaf.message = EXP_M_CFWRITE;
    bool ok = expLeafI32(&leaf, cfMax(p)) && expLeafI32(&leaf, p->cfDistribution) && expLeafF64(&leaf, p->cfRatio);
    const RiskNameNode* analysis = projectAnalysis(p);
    int32_t rc = 0;
    /* The legs are the project's cash-flow buckets; without them its bucket name names the default grid. */
    if (ok && ((p->buckets == nullptr && p->bucketName.length == 0) || analysis == nullptr)) {
        ok = expLeafI32(&leaf, 0);
    } else if (ok) {
        RiskObjectHeader* a = rsksym(s, rsp_get_rsksymtbl(s, kAnalysisType, 0), &analysis->name);
        if (a == nullptr) {
            xpmlog(EXP_MSG_GROUP, EXP_M_CFANALYSIS, "%.*s", static_cast<int32_t>(analysis->name.length),
                   analysis->name.text);
            ok = expLeafI32(&leaf, 1);
        } else {
            expNotBuilt("cash-flow analyses");
        }
        rc = 1;
    }
    expLeafClose(&leaf);
    return ok ? rc : 1;
}
