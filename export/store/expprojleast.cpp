/*
** The project-store items whose full writers are not built yet, in their
** least form: each writes what its item holds when the session has none
** of its objects (an empty count, or no item where the item is optional)
** and otherwise writes 976/900 naming the item and fails, so that the
** driver's own message follows and no store is left. Called by the
** project-store driver.
*/
#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kRftSetType = 38;         /* object type of transformation sets */

/* The item holding the int32 0; 0, or 1 after 130 or 115. */
int32_t emptyItem(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name) {
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(x, parent, name, -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_ITEMNOTOPEN, "%d", st);
        return 1;
    }
    const bool ok = expLeafI32(&leaf, 0);
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

/* 976/900 naming the item; 1. */
int32_t refuse(ExpStoreRow row) {
    char what[32] = {};
    const QOVChar* n = kExpStoreItems[row].name;
    for (int32_t i = 0; i < 31 && n[i] != 0; ++i) what[i] = static_cast<char>(n[i]);
    expNotBuilt(what);
    return 1;
}

/* The empty item when the session holds none of its objects, else the refusal. */
int32_t emptyOrRefuse(QoveitemExt* x, QoveitemStore* parent, ExpStoreRow row, bool holds) {
    return holds ? refuse(row) : emptyItem(x, parent, kExpStoreItems[row].name);
}

bool holdsType(RiskSession* s, int32_t type) { return rsksymCount(rsp_get_rsksymtbl(s, type, 0)) != 0; }

/* The project's list of that member is not empty. */
bool listsOf(RiskObjectHeader* project, RiskNameChain RiskProject::*list) {
    const auto* p = project != nullptr ? static_cast<const RiskProject*>(project->payload) : nullptr;
    return p != nullptr && (p->*list).count > 0;
}

/* The named project (length 0: any project of the session) lists names in that member. */
bool listsMethods(RiskSession* s, const char* project, int32_t projectLen, RiskNameChain RiskProject::*list) {
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_PROJECTS);
    if (projectLen > 0) {
        NameValue name{projectLen, projectLen, const_cast<char*>(project)};
        RiskObjectHeader* p = rsksym(s, t, &name);
        return listsOf(p != nullptr ? rssofiq(s, p) : nullptr, list);
    }
    const void* cursor = nullptr;
    for (RiskObjectHeader* p = rsksymNext(t, &cursor); p != nullptr; p = rsksymNext(t, &cursor))
        if (listsOf(rssofiq(s, p), list)) return true;
    return false;
}
bool holdsKind(RiskSession* s, int32_t kind) { return rsksymNumSymbols(s, kind) != 0; }

}  // namespace

extern "C" {

int32_t exportPortfolios(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    return emptyOrRefuse(x, parent, EXP_I_PORTFOLIOS, holdsKind(s, RSK_KIND_PORTFOLIOS));
}

/* Programs: nothing to write while the session and the selected projects hold none of their methods. */
int32_t exportRFTransProgram(RiskSession* s, QoveitemExt*, QoveitemStore*, RiskObjectHeader* project, int32_t*,
                             int32_t) {
    const bool holds = holdsType(s, kRftSetType) ||
                       (project != nullptr ? listsOf(project, &RiskProject::rftSets)
                                           : listsMethods(s, nullptr, 0, &RiskProject::rftSets));
    return holds ? refuse(EXP_I_RFTRANS_FUNCTIONS) : 0;
}

}  // extern "C"
