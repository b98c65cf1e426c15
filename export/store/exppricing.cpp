/*
** The pricing program's CDF functions: every transition matrix's
** distribution functions marked as referenced in the generated program, so
** that they reach PRICING_FUNCTIONS. Called by the pricing program writer
** and by the analytics-server export.
*/
#include "pellicor.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kTransitionMatrixType = 28;

}  // namespace

extern "C" int32_t markTMXCDFs(RiskSession* s, RiskGenProgram* program) {
    RiskSymTable* matrices = rsp_get_rsksymtbl(s, kTransitionMatrixType, 0);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(matrices, &cursor); o != nullptr; o = rsksymNext(matrices, &cursor)) {
        RiskObjectHeader* m = rssofiq(s, o);
        const auto* tm = m != nullptr ? static_cast<const RiskTransMat*>(m->payload) : nullptr;
        if (tm == nullptr || tm->def == nullptr) continue;
        const NameValue* cdfs[] = {&tm->def->cdf, &tm->def->inverseCdf};
        const int32_t messages[] = {EXP_M_CDF1, EXP_M_CDF2};
        for (int i = 0; i < 2; ++i) {
            const NameValue* f = cdfs[i];
            if (f->length <= 0 || f->text == nullptr) continue;
            if (cmpfnc(program, f->text, static_cast<int32_t>(f->length)) != 0) {
                xpmlog(EXP_CLIENT_GROUP, messages[i], "%.*s %.*s", static_cast<int32_t>(f->length), f->text,
                       static_cast<int32_t>(m->name.length), m->name.text);
                return 1;
            }
        }
    }
    return 0;
}
