/*
** The transformation program of the project store, whose full writer is
** not built yet, in its least form: nothing when the session and the
** selected projects hold no transformation sets, and otherwise 976/900
** naming its item and a failure, so that the driver's own message follows
** and no store is left. Called by the project-store driver.
*/
#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kRftSetType = 38;         /* object type of transformation sets */

/* 976/900 naming the item; 1. */
int32_t refuse(ExpStoreRow row) {
    char what[32] = {};
    const QOVChar* n = kExpStoreItems[row].name;
    for (int32_t i = 0; i < 31 && n[i] != 0; ++i) what[i] = static_cast<char>(n[i]);
    expNotBuilt(what);
    return 1;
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

}  // namespace

extern "C" {

/* Programs: nothing to write while the session and the selected projects hold none of their methods. */
int32_t exportRFTransProgram(RiskSession* s, QoveitemExt*, QoveitemStore*, RiskObjectHeader* project, int32_t*,
                             int32_t) {
    const bool holds = holdsType(s, kRftSetType) ||
                       (project != nullptr ? listsOf(project, &RiskProject::rftSets)
                                           : listsMethods(s, nullptr, 0, &RiskProject::rftSets));
    return holds ? refuse(EXP_I_RFTRANS_FUNCTIONS) : 0;
}

}  // extern "C"
