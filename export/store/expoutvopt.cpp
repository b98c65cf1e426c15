/*
** Output-variable options: the ten-word option block of an output variable
** (which parts of a position enter it, how it is computed and rolled up),
** its record in an item, and the project-store item USEROUTVARS of the
** user's output variables. Called by the project-store driver and by the
** analysis output-variable writer.
*/
#include "expwriters.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kVariableType = 12;
constexpr int32_t kUserOutputKind = 7;      /* variable kind of user output variables */

/* Words of the block in the order a record carries them. */
constexpr int32_t kRecordOrder[] = {0, 1, 2, 4, 5, 6, 8, 9, 3};

const RiskVariable* userOutVar(const RiskObjectHeader* o) {
    if (o->type != kVariableType) return nullptr;
    const auto* v = reinterpret_cast<const RiskVariable*>(o);
    return v->kind == kUserOutputKind ? v : nullptr;
}

}  // namespace

extern "C" {

int32_t setupOutVarOptions(const RiskVariable* v, int32_t block[EXP_OUTV_WORDS]) {
    for (int32_t i = 0; i < EXP_OUTV_WORDS; ++i) block[i] = 0;
    block[0] = v->holding != 0 ? 0 : 1;
    block[1] = v->shortPosition != 0 ? 0 : 1;
    block[2] = v->fx != 0 ? 0 : 1;
    block[3] = v->alpos != 0 ? 0 : 1;
    const int32_t nl = static_cast<int32_t>(v->h.name.length);
    const char* name = v->h.name.text;
    int32_t rc = 0;
    switch (v->computation) {
    case 0: block[4] = block[5] = 1; break;
    case 3: block[6] = 1; break;
    case 4: break;
    case 1:
    case 5: xpmlog(EXP_MSG_GROUP, EXP_M_OUTVCOMPNOTE, "%.*s", nl, name); break;
    case 2:
    case 6: xpmlog(EXP_MSG_GROUP, EXP_M_OUTVCOMPWARN, "%.*s", nl, name); break;
    default:
        xpmlog(EXP_MSG_GROUP, EXP_M_OUTVCOMPBAD, "%d %.*s", v->computation, nl, name);
        rc = 1;
        break;
    }
    if (v->rollup >= 0 && v->rollup <= 3) {
        block[8] = v->rollup;
        if (v->rollup == 3) xpmlog(EXP_MSG_GROUP, EXP_M_OUTVMTMROLLUP, "%.*s", nl, name);
    } else {
        xpmlog(EXP_MSG_GROUP, EXP_M_OUTVROLLUP, "%.*s", nl, name);
        rc = 1;
    }
    block[9] = v->settingMethod;
    return rc;
}

int32_t writeOutVarOptions(ExpLeaf* leaf, int32_t code, const int32_t* block) {
    bool ok = expLeafI32(leaf, code);
    if (block != nullptr)
        for (int32_t w : kRecordOrder) ok = ok && expLeafI32(leaf, block[w]);
    return ok ? 0 : 1;
}

/*
** USEROUTVARS: the count of the session's user output variables, then each
** one's 32-byte name and its option record: code 2 and the block's words.
** A block that cannot be built ends the item. The item is closed once on
** every path.
*/
int32_t exportUserOutVars(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_USEROUTVARS].name, -1, &leaf) != 0) return 1;
    int32_t count = 0;
    for (const RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next)
        if (userOutVar(o) != nullptr) ++count;
    bool ok = expLeafI32(&leaf, count);
    for (const RiskObjectHeader* o = s->variables.head; ok && o != nullptr; o = o->next) {
        const RiskVariable* v = userOutVar(o);
        if (v == nullptr) continue;
        int32_t block[EXP_OUTV_WORDS];
        ok = expLeafFixed(&leaf, v->h.name.text, v->h.name.length, 32) && setupOutVarOptions(v, block) == 0 &&
             writeOutVarOptions(&leaf, 2, block) == 0;
    }
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

}  // extern "C"
