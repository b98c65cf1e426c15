/*
** Cash-flow leg variables of pricing methods: their compiler symbols, the
** leg entries through which the grid node reads a position's cash flows
** by leg, the per-state reset of the counts and the questions about a
** method's legs (loader slots 161 to 168 and 177).
*/
#include "rskcflegs.h"

#include <cstring>

#include "qovrskload.h"
#include "qovtwvutil.h"
#include "rskenv.h"
#include "skmem.h"

namespace {

constexpr int32_t kDefaultCfMax = 10000;

/* Leg variable kinds by name suffix. */
enum LegField { LEG_NONE, LEG_DATE, LEG_AMOUNT, LEG_NOTE, LEG_COUNT };

struct LegSuffix {
    const char* suffix;
    int32_t     minName;   /* names of at least this length */
    bool        matrix;
    LegField    field;
    bool        repricing;
};

constexpr LegSuffix kSuffixes[] = {
    {".MATDATE", 9, true, LEG_DATE, false},  {".REPDATE", 9, true, LEG_DATE, true},
    {".MATAMT", 8, true, LEG_AMOUNT, false}, {".REPAMT", 8, true, LEG_AMOUNT, true},
    {".CFNOTE", 8, true, LEG_NOTE, false},   {".CFINT", 6, true, LEG_NONE, false},
    {".NUM", 1, false, LEG_COUNT, false},
};

/* The suffix entry of a leg-variable name, or null for a plain numeric one. */
const LegSuffix* classify(const char* name) {
    size_t n = strnlen(name, 64);
    for (const LegSuffix& s : kSuffixes) {
        size_t k = strlen(s.suffix);
        if (n >= static_cast<size_t>(s.minName) && n >= k && memcmp(name + n - k, s.suffix, k) == 0) return &s;
    }
    return nullptr;
}

/* Node of the cash-flow number list. */
struct CfNumNode {
    DvxSymbol* symbol;
    const void* owner;                   /* the compiler the symbol belongs to */
    CfNumNode* next;
};

/* Case-blind equality of two counted names through the store's collation. */
bool sameName(void** inst, const char* a, int32_t alen, const char* b, int32_t blen) {
    return alen == blen && qovtwvCompup(rskPrivate(inst)->encodingHandle, a, b, alen) == 0;
}

/* The first leg variable of a pricing method with that kind and leg name, or null. */
CashFlowVarSpec* findLegVar(void** inst, MethodSpec* m, const char* leg, int32_t kind) {
    int32_t len = static_cast<int32_t>(strlen(leg));
    for (CashFlowVarSpec* v = m->cfList; v != nullptr; v = v->next)
        if (v->legKind == kind && sameName(inst, v->attribute, static_cast<int32_t>(strnlen(v->attribute, 32)), leg, len))
            return v;
    return nullptr;
}

MethodSpec* pricingMethod(void** inst, const char* name) {
    MethodSpec* m = nullptr;
    return name != nullptr && rsku_getPRCMethod(inst, name, &m) == 0 ? m : nullptr;
}

}  // namespace

/* The cash-flow maximum of the current project, or 10000 without one or below 1. */
int32_t rskCfMax(void** inst) {
    Project* p = rskPrivate(inst)->currentProject;
    return p != nullptr && p->cfMax >= 1 ? p->cfMax : kDefaultCfMax;
}

/*
** Defines every leg variable of the pricing methods (matrices of the
** cash-flow maximum's values, numeric scalars for the others), gathers
** the leg entries and the number list, keeps _cashflow_.cfnote in the
** executor and adds the "repricing" count of _cashflow_.num after any
** repricing leg. 0; 0x803FC002 when an entry or list node cannot be had.
*/
QovStatus cfRegisterVariablesCmp(void** inst, CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    int64_t m = rskCfMax(inst);
    bool repricing = false;
    /*
    ** A program built again gets nodes of its own: nodes left by a compiler
    ** that had this address before are dropped, and those of other compilers
    ** are never reached through this one.
    */
    SefranePrivate* priv = rskPrivate(inst);
    priv->cfNumOwner = x->compiler;
    CfNumNode* kept = nullptr;
    CfNumNode** tail = &kept;
    for (auto* n = static_cast<CfNumNode*>(priv->cfNumList); n != nullptr; n = n->next) {
        if (n->owner == x->compiler) continue;
        *tail = n;
        tail = &n->next;
    }
    *tail = nullptr;
    priv->cfNumList = kept;
    for (MethodSpec* meth = rskPrivate(inst)->prcList; meth != nullptr; meth = meth->next)
        for (CashFlowVarSpec* v = meth->cfList; v != nullptr; v = v->next) {
            const LegSuffix* k = classify(v->name);
            int64_t len = static_cast<int64_t>(strnlen(v->name, sizeof v->name));
            DvxSymbol* s = nullptr;
            if (k != nullptr && k->matrix) {
                s = api->declareSymbol(x->compiler, v->name, len, 'n', 'm');
                if (s != nullptr && api->setMatrixCount(s, m) != QOV_OK) s = nullptr;
            } else {
                s = api->declareSymbol(x->compiler, v->name, len, 'n', 'v');
            }
            v->symbol = s;
            if (k == nullptr || s == nullptr) continue;
            repricing = repricing || k->repricing;
            if (k->field == LEG_COUNT && rsku_addToCfNumList(inst, s) != 0) return QOV_S_NOMEM;
            char leg[33] = {};
            memcpy(leg, v->attribute, strnlen(v->attribute, 32));
            if (k->field != LEG_NONE && leg[0] != 0 && rsku_addCFLegEntry(inst, leg, v->castText, s) != 0)
                return QOV_S_NOMEM;
        }
    x->cfNote = api->findSymbol(x->compiler, "_cashflow_.cfnote", 17, nullptr);
    if (repricing) {
        DvxSymbol* num = api->findSymbol(x->compiler, "_cashflow_.num", 14, nullptr);
        if (num != nullptr && rsku_addCFLegEntry(inst, "repricing", "NUM", num) != 0) return QOV_S_NOMEM;
    }
    return 0;
}

/* Slot 161: the symbol added once to the number list (newest first); 1 without memory. */
int32_t rsku_addToCfNumList(void** inst, DvxSymbol* s) {
    SefranePrivate* priv = rskPrivate(inst);
    for (auto* n = static_cast<CfNumNode*>(priv->cfNumList); n != nullptr; n = n->next)
        if (n->symbol == s && n->owner == priv->cfNumOwner) return 0;
    auto* n = rskNew<CfNumNode>(priv->pool);
    if (n == nullptr) return 1;
    n->symbol = s;
    n->owner = priv->cfNumOwner;
    n->next = static_cast<CfNumNode*>(priv->cfNumList);
    priv->cfNumList = n;
    return 0;
}

/*
** Slot 162: the symbol in the first empty field of its leg's entry that
** fits the kind text (amount, date, count or note); the entry appended on
** first use of a leg name. 1 for a missing argument, an empty or over-long
** leg name, or no memory.
*/
int32_t rsku_addCFLegEntry(void** inst, const char* leg, const char* kind, DvxSymbol* s) {
    if (leg == nullptr || kind == nullptr || s == nullptr || leg[0] == 0) return 1;
    SefranePrivate* priv = rskPrivate(inst);
    int32_t len = static_cast<int32_t>(strnlen(leg, 33));
    if (len > 32) return 1;
    CfLegEntry* e = priv->cfLegEntries;
    CfLegEntry* last = nullptr;
    for (; e != nullptr; last = e, e = e->next)
        if (sameName(inst, e->legName, e->nameLen, leg, len)) break;
    if (e == nullptr) {
        e = rskNew<CfLegEntry>(priv->pool);
        if (e == nullptr) return 1;
        memcpy(e->legName, leg, static_cast<size_t>(len));
        e->nameLen = len;
        if (last != nullptr) last->next = e;
        else priv->cfLegEntries = e;
    }
    int32_t klen = static_cast<int32_t>(strnlen(kind, 8));
    auto is = [&](const char* t) { return sameName(inst, kind, klen, t, static_cast<int32_t>(strlen(t))); };
    void** field = is("MATAMT") || is("REPAMT")   ? &e->amountSymbol
                 : is("MATDATE") || is("REPDATE") ? &e->dateSymbol
                 : is("NUM")                      ? &e->countSymbol
                 : is("CFNOTE")                   ? &e->noteSymbol
                                                  : nullptr;
    if (field != nullptr && *field == nullptr) *field = s;
    return 0;
}

/* Slot 163: the first leg entry (null when none); 1 without an out argument. */
int32_t rsku_getCFLegEntry(void** inst, CfLegEntry** out) {
    if (out == nullptr) return 1;
    *out = rskPrivate(inst)->cfLegEntries;
    return 0;
}

/* Per state on a slot: every count of the number list 0, every note value missing. */
QovStatus cfMethodInitCounts(void** inst, CmpExecutor* x, int32_t slot) {
    if (rskPrivate(inst)->cfNumList == nullptr && x->cfNote == nullptr) return 0;
    const DvxApi* api = cmpeApi(x);
    DvxExec* e = api->slotHandle(x->compiler, slot);
    for (auto* n = static_cast<CfNumNode*>(rskPrivate(inst)->cfNumList); n != nullptr; n = n->next) {
        if (n->owner != x->compiler) continue;   /* a program built before this one */
        if (double* v = api->numAddress(n->symbol, e); v != nullptr) *v = 0.0;
    }
    if (x->cfNote != nullptr) {
        int64_t count = 0;
        double* v = api->matrixValue(x->cfNote, e, &count);
        double missing = skmissv_struct[SKMISS_STANDARD];
        for (int64_t i = 0; v != nullptr && i < count; ++i) v[i] = missing;
    }
    return 0;
}

/* Slot 165: 1 when the pricing method has a leg variable of that leg. */
int32_t cfMethodContains(void** inst, const char* method, const char* leg) {
    MethodSpec* m = pricingMethod(inst, method);
    if (m == nullptr || leg == nullptr) return 0;
    int32_t len = static_cast<int32_t>(strlen(leg));
    for (CashFlowVarSpec* v = m->cfList; v != nullptr; v = v->next)
        if (sameName(inst, v->attribute, static_cast<int32_t>(strnlen(v->attribute, 32)), leg, len)) return 1;
    return 0;
}

/* Slot 177: 1 when the pricing method has a leg variable of that kind. */
int32_t cfMethodHasVarType(void** inst, const char* method, int32_t kind) {
    MethodSpec* m = pricingMethod(inst, method);
    for (CashFlowVarSpec* v = m != nullptr ? m->cfList : nullptr; v != nullptr; v = v->next)
        if (v->legKind == kind) return 1;
    return 0;
}

/* Slot 166: the slot's matrix values of the leg variable (kind 1 REPDATE falls back to MATDATE), or null. */
double* cfMethodGetLegValueMat(void** inst, CmpExecutor* x, const char* method, const char* leg, int32_t kind,
                               int32_t slot) {
    MethodSpec* m = pricingMethod(inst, method);
    if (m == nullptr || leg == nullptr) return nullptr;
    CashFlowVarSpec* v = findLegVar(inst, m, leg, kind);
    if (v == nullptr && kind == 1 && sameName(inst, leg, static_cast<int32_t>(strlen(leg)), "REPDATE", 7))
        v = findLegVar(inst, m, "MATDATE", kind);
    if (v == nullptr || v->symbol == nullptr) return nullptr;
    const DvxApi* api = cmpeApi(x);
    int64_t count = 0;
    return api->matrixValue(static_cast<DvxSymbol*>(v->symbol), api->slotHandle(x->compiler, slot), &count);
}

/* Slot 167: the slot's value of the numeric leg variable, or missing. */
double cfMethodGetLegValueNum(void** inst, CmpExecutor* x, const char* method, const char* leg, int32_t kind,
                              int32_t slot) {
    MethodSpec* m = pricingMethod(inst, method);
    CashFlowVarSpec* v = m != nullptr && leg != nullptr ? findLegVar(inst, m, leg, kind) : nullptr;
    if (v != nullptr && v->symbol != nullptr) {
        const DvxApi* api = cmpeApi(x);
        if (double* p = api->numAddress(static_cast<DvxSymbol*>(v->symbol), api->slotHandle(x->compiler, slot)))
            return *p;
    }
    return skmissv_struct[SKMISS_STANDARD];
}

/* Slot 168: the analysis record (SimSpec and kin) that a cash-flow record refers to, or null. */
void* cfMethodGetSim(CfSpec* cf) {
    return cf != nullptr && cf->refAnalysis != nullptr ? cf->refAnalysis->spec : nullptr;
}
