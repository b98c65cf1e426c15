/*
** The ANALYSES item of the project store: the int32 count of the analyses
** that can be exported, then each one's name, label, kind, kind block and
** output variables. The checks decide which analyses count, and the same
** ones are written. Called by the project-store driver.
*/
#include <cstring>

#include "expwriters.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kAnalysisType = 34;
constexpr int32_t kVariableType = 12;
constexpr int32_t kUserOutputKind = 7;
constexpr int32_t kNameWidth = 32;

/* The analysis objects of the session in list order, each loaded: the one after *cursor, or null. */
RiskObjectHeader* nextAnalysis(RiskSession* s, RiskSymTable* t, const void** cursor) {
    for (RiskObjectHeader* o = rsksymNext(t, cursor); o != nullptr; o = rsksymNext(t, cursor)) {
        RiskObjectHeader* a = rssofiq(s, o);
        if (expAnalysisOf(a) != nullptr) return a;
    }
    return nullptr;
}

/* The counting pass's decision: simulations and delta-normal analyses by their checks (reported), others count. */
bool counts(RiskSession* s, RiskObjectHeader* o) {
    const int32_t kind = expAnalysisOf(o)->type;
    if (expIsSimulation(kind)) return checkSimulationSpecs(s, o, 1) == 0;
    if (kind == 10) return checkDeltanormalSpecs(s, o, 1) == 0;
    return true;
}

/* The writing pass's decision: simulations silently, delta-normal and sensitivity reported. */
bool written(RiskSession* s, RiskObjectHeader* o) {
    const int32_t kind = expAnalysisOf(o)->type;
    if (expIsSimulation(kind)) return checkSimulationSpecs(s, o, 0) == 0;
    if (kind == 10) return checkDeltanormalSpecs(s, o, 1) == 0;
    if (kind == 2) checkSensitivitySpecs(s, o, 1);
    return true;
}

/* The set of the session's user output variables by their 32-byte names, first one kept; null without memory. */
QovRskHash* userOutVarSet(ExportContext* ctx, RiskSession* s) {
    QovRskHash* t = qovrsk_hashcreateIgnoreCase(ctx->pool, qovrsk_hashsize(20), kNameWidth, ctx->encoding);
    if (t == nullptr) return nullptr;
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        if (o->type != kVariableType || reinterpret_cast<RiskVariable*>(o)->kind != kUserOutputKind) continue;
        char* key = expNameKey(ctx->pool, o->name.text, o->name.length);
        if (key == nullptr) {
            qovrsk_hashdelete(t);
            return nullptr;
        }
        if (qovrsk_hashfind(t, key) != nullptr) continue;
        if (qovrsk_hashinsert2(t, o, key, nullptr) != 0) {
            qovrsk_hashdelete(t);
            return nullptr;
        }
    }
    return t;
}

/* The kind block of the analysis; 0 written (or none for its kind). */
int32_t kindBlock(RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* o) {
    switch (expAnalysisOf(o)->type) {
    case 2: return exportSensitivitySpecs(s, leaf, o);
    case 6:
    case 7:
    case 8:
    case 9: return exportSimulationSpecs(s, leaf, o);
    case 10: return exportDeltanormalSpecs(s, leaf, o);
    case 13: return exportCFSpecs(s, leaf, o);
    default: return 0;
    }
}

/* One analysis record; 0, a kind writer's status, or 1 after a failed write or output-variable list (131). */
int32_t writeAnalysis(ExportContext* ctx, RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* o, int32_t mode,
                      QovRskHash* users) {
    RiskAnalysis* a = expAnalysisOf(o);
    const NameValue& label = o->props.label;
    const int32_t labelLen = label.text != nullptr ? static_cast<int32_t>(label.length) : 0;
    if (a->type == 15) a->type = 7;
    if (!expLeafText(leaf, o->name.text, static_cast<int32_t>(o->name.length)) ||
        !expLeafText(leaf, label.text, labelLen) || !expLeafI32(leaf, a->type))
        return 1;
    const int32_t rc = kindBlock(s, leaf, o);
    if (rc != 0) return rc;
    if (exportAnalysisOutVars(ctx, s, leaf, o, mode, users) == 0) return 0;
    xpmlog(EXP_MSG_GROUP, EXP_M_OUTVARS, nullptr);
    return 1;
}

}  // namespace

extern "C" int32_t exportAnalyses(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent,
                                  int32_t mode) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, L"ANALYSES", -1, &leaf) != 0) return 1;
    RiskSymTable* t = rsp_get_rsksymtbl(s, kAnalysisType, 0);
    int32_t count = 0;
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = nextAnalysis(s, t, &cursor); o != nullptr; o = nextAnalysis(s, t, &cursor))
        if (counts(s, o)) ++count;
    if (!expLeafI32(&leaf, count) || count == 0) {
        expLeafClose(&leaf);
        return leaf.failed ? 1 : 0;
    }
    QovRskHash* users = userOutVarSet(ctx, s);
    if (users == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
        expLeafClose(&leaf);
        return 1;
    }
    int32_t rc = 0;
    cursor = nullptr;
    for (RiskObjectHeader* o = nextAnalysis(s, t, &cursor); o != nullptr && rc == 0; o = nextAnalysis(s, t, &cursor))
        if (written(s, o)) rc = writeAnalysis(ctx, s, &leaf, o, mode, users);
    qovrsk_hashdelete(users);
    expLeafClose(&leaf);
    return rc;
}
