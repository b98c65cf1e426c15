/*
** The mitigation member of the method-program family: the method source
** items of the mitigants' methods and the function list item
** "MIT_FUNCTIONS" of the mitigation program. A mitigant type of this host
** names no method (the environment has no place for one), so the program
** is the generator's over no methods. Lenient: a failed generator or a
** failed function-list write is reported and the export goes on. Called
** by the project-store driver after the transformation program.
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
