/*
** The cash-flow block of a cash-flow analysis' record in the ANALYSES
** item: the referenced analysis, the kind derived from the cash-flow
** method, duration, bucket kind, evaluation date and the rates of a
** partial-duration analysis. Called by the ANALYSES writer.
*/
#include "expwriters.h"

namespace {

/* The block's kind from the cash-flow method code: 0 traditional, 1 partial duration, 2 referencing. */
int32_t blockKind(int32_t method) {
    switch (method) {
    case 3: return 1;
    case 1:
    case 4:
    case 5:
    case 6:
    case 7:
    case 99: return 2;
    default: return 0;
    }
}

}  // namespace

extern "C" int32_t exportCFSpecs(RiskSession*, ExpLeaf* leaf, RiskObjectHeader* o) {
    const auto* a = static_cast<const RiskAnalysis*>(o->payload);
    if (a == nullptr || a->type != 13) return 0;
    const int32_t kept = leaf->message;
    leaf->message = EXP_M_CFWRITE;
    const int32_t kind = blockKind(a->cfKind);
    const int32_t refLen = a->cfAnalysis.text != nullptr ? static_cast<int32_t>(a->cfAnalysis.length) : 0;
    const int32_t rates = kind == 1 ? a->riskFactorCount : 0;
    bool ok = expLeafText(leaf, a->cfAnalysis.text, refLen) && expLeafI32(leaf, kind) &&
              expLeafI32(leaf, a->durationType) && expLeafI32(leaf, a->bucketType) &&
              expLeafF64(leaf, a->evaluationDate) && expLeafI32(leaf, rates);
    int32_t written = 0;
    for (const RiskNameNode* n = a->riskFactors; ok && n != nullptr && written < rates; n = n->next, ++written)
        ok = expLeafText(leaf, n->name.text, static_cast<int32_t>(n->name.length));
    leaf->message = kept;
    return ok ? 0 : 1;
}
