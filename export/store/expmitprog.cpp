/*
** The post-valuation and mitigation members of the method-program family.
** Post-valuation: the method source items of the post-valuation methods
** the project (or every project) lists, each once, listed as program
** entries, and the function list item "POSTVAR_FUNCTIONS"; called by the
** project-store driver after the prototypes. Mitigation: the method
** source items of the mitigants' methods and the function list item
** "MIT_FUNCTIONS"; a mitigant type of this host names no method (the
** environment has no place for one), so the program is the generator's
** over no methods; called after the transformation program. Both are
** lenient: a failed generator or a failed function-list write is
** reported and the export goes on.
*/
#include "expstore.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kGeneratorFailed = 201;
constexpr char kWord[] = "mitigation";
constexpr char kListWord[] = "Mitigation";

}  // namespace

extern "C" {

/*
** One pass over the post-valuation lists (a named project without any
** writes nothing), the generators, the function list without prototypes:
** 0, also after a reported generator or write failure; 1 for an unknown
** project, a name table or pass that cannot be had, or an item that
** cannot be opened.
*/
int32_t exportPostVarProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store, const char* project,
                             int32_t projectLen, int32_t) {
    static constexpr ExpTwoPassKind kPostVar{&RiskProject::postVarMethods, nullptr, rskgenveopv, "postvar", L"POSTVAR_FUNCTIONS",
                                             "POSTVAR_FUNCTIONS", RSK_LIST_POSTVAR, 1};
    return exportTwoPassProgram(ctx, s, x, store, project, projectLen, &kPostVar);
}

/*
** Generate (rskgen0, then rskgenveomit, both always run) and write the
** generated functions with the prototypes flag into MIT_FUNCTIONS: 0, also
** after 976/201 (the item left empty) or a failed write (976/115 and
** 976/234); 1 after 976/132 when the item cannot be opened.
*/
int32_t exportMitProgram(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, int32_t* prototypes, int32_t) {
    const int32_t started = rskgen0(s);
    const int32_t generated = rskgenveomit(s);
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(x, parent, kExpStoreItems[EXP_I_MIT_FUNCTIONS].name, -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_STORENOTMADE, "%d %s %d", 13, "MIT_FUNCTIONS", st);
        return 1;
    }
    if (started != 0 || generated != 0) {
        xpmlog(EXP_MSG_GROUP, kGeneratorFailed, "%s", kWord);
    } else if (exportReferencedFunctions(rskgenprog(s), &leaf, prototypes) != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_WRITE, "%d", 1);
        xpmlog(EXP_MSG_GROUP, EXP_M_FUNCLIST, "%d %s", static_cast<int32_t>(sizeof kListWord - 1), kListWord);
    }
    expLeafClose(&leaf);
    return 0;
}

}  // extern "C"
