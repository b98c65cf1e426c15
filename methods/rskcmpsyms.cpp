/*
** The loader's compile-time symbols of a method program: registration of
** the environment's arrays, lag arrays, leg variables, reference variables
** and system variables before the parse (slots 10, 11, 184, 185), aliasing
** after the push (23, 186) and the per-slot link values after compilation
** (24 to 30, 187, 188). The grid node calls them while it builds programs.
*/
#include "rskcmpsyms.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "qovjnl.h"
#include "qovrskinst.h"
#include "qovrskload.h"
#include "rskcflegs.h"
#include "rskenv.h"
#include "rskgetref.h"

namespace {

/* The runtime instance's operations called here, by slot. */
typedef QovStatus (*RtRegisterFn)(void**, CmpExecutor*, uint8_t, uint8_t);
typedef QovStatus (*RtInstallFn)(CmpExecutor*, int32_t, const CmpInstallOptions*);
typedef QovStatus (*RtLinkPrcFn)(void**, CmpExecutor*, DvxExec*, int32_t, int32_t);
typedef QovStatus (*RtLinkFn)(void**, CmpExecutor*, DvxExec*);
typedef QovStatus (*RtForwardFn)(void**, void*, void*);
typedef QovStatus (*RtSetupRfVarsFn)(void**, void*, void*, void*);

void** runtimeOf(void** inst) { return rskPrivate(inst)->andrith; }

template <typename F>
F rt(void** inst, int32_t slot) {
    return reinterpret_cast<F>(runtimeOf(inst)[slot]);
}

DvxSymbol* find(const DvxApi* api, CmpExecutor* x, const char* name, int32_t len) {
    return len > 0 ? api->findSymbol(x->compiler, name, len, nullptr) : nullptr;
}

/* A numeric array of n elements bound in order to the names; null when refused. */
DvxSymbol* namedArray(const DvxApi* api, CmpExecutor* x, const char* name, int32_t len, int32_t n,
                      const char* (*nameAt)(const void*, int32_t), const void* owner) {
    DvxSymbol* s = api->declareSymbol(x->compiler, name, len, 'n', 'a');
    if (s == nullptr || api->setArrayDimension(s, n) != QOV_OK) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const char* el = nameAt(owner, i);
        if (api->declareArrayElement(s, el, static_cast<int64_t>(strlen(el)), i) != QOV_OK) return nullptr;
    }
    api->declareArrayElement(s, nullptr, 0, -1);
    return s;
}

/* A numeric matrix of n values; null when refused. */
DvxSymbol* matrix(const DvxApi* api, CmpExecutor* x, const char* name, int32_t len, int64_t n) {
    DvxSymbol* s = api->declareSymbol(x->compiler, name, len, 'n', 'm');
    return s != nullptr && api->setMatrixCount(s, n) == QOV_OK ? s : nullptr;
}

const char* legOutVar(const void* leg, int32_t i) { return static_cast<const ProjectLeg*>(leg)->outVarNames[i]; }
const char* arrayElementName(const void* a, int32_t i) { return static_cast<const ArraySpec*>(a)->elements[i].name; }

/* The cash-flow bucket arrays of the current project's legs. */
QovStatus bucketArrays(void** inst, CmpExecutor* x, const DvxApi* api) {
    Project* p = rskPrivate(inst)->currentProject;
    if (p == nullptr || p->legCount < 1) return 0;
    int32_t families = 0;
    if (p->analysisType == 2 && p->analysis != nullptr && p->analysis->spec != nullptr) {
        int32_t t = static_cast<CfSpec*>(p->analysis->spec)->bucketType;
        families = t == 1 ? 1 : t == 2 ? 2 : t == 3 ? 3 : 0;
    }
    for (int32_t l = 0; l < p->legCount; ++l) {
        const ProjectLeg& leg = p->legs[l];
        if (p->legCount == 1 && (strcasecmp(leg.name, "maturity") == 0 || strcasecmp(leg.name, "repricing") == 0)) {
            if (find(api, x, "CFBUCKET", 8) == nullptr &&
                namedArray(api, x, "CFBUCKET", 8, leg.outVarCount, legOutVar, &leg) == nullptr)
                return QOV_S_NOMEM;
            continue;
        }
        for (int32_t f = 1; f <= 2; ++f) {
            if ((families & f) == 0) continue;
            char name[48];
            int32_t n = snprintf(name, sizeof name, "%s%s", f == 1 ? "CF" : "CUM", leg.name);
            if (find(api, x, name, n) == nullptr && namedArray(api, x, name, n, leg.outVarCount, legOutVar, &leg) == nullptr)
                return QOV_S_NOMEM;
        }
    }
    return 0;
}

/* The symbols of a surface array: element variables, the array, its element symbols. */
QovStatus surfaceArray(void** inst, CmpExecutor* x, const DvxApi* api, ArraySpec* a, SurfaceDims* sd,
                       const char* name, int32_t len) {
    SefranePrivate* priv = rskPrivate(inst);
    if (sd->elementVars == nullptr) {
        sd->elementVars = rskNew<RfVarSpec*>(priv->pool, a->elementCount);
        if (sd->elementVars == nullptr) return QOV_S_NOMEM;
        for (int32_t i = 0; i < a->elementCount; ++i)
            sd->elementVars[i] = rsku_findVar(inst, a->elements[i].name, 0);
    }
    if (find(api, x, name, len) != nullptr) return 0;
    DvxSymbol* s = api->declareSymbol(x->compiler, name, len, 'n', 'a');
    if (s == nullptr || api->setArrayDimension(s, a->elementCount) != QOV_OK) return QOV_S_NOMEM;
    sd->symbol = s;
    sd->elementSymbols = rskNew<void*>(priv->pool, a->elementCount);
    if (sd->elementSymbols == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < a->elementCount; ++i) {
        const char* el = a->elements[i].name;
        auto n = static_cast<int64_t>(strlen(el));
        DvxSymbol* e = api->findSymbol(x->compiler, el, n, nullptr);
        if (e == nullptr) e = api->declareSymbol(x->compiler, el, n, 'n', 'v');
        sd->elementSymbols[i] = e;
        if (api->declareArrayElement(s, el, n, i) != QOV_OK) return QOV_S_NOMEM;
    }
    api->declareArrayElement(s, nullptr, 0, -1);
    return 0;
}

/* Defines name + suffix as a matrix of n values (or a scalar for n < 0) unless it exists. */
QovStatus companion(CmpExecutor* x, const DvxApi* api, const char* base, const char* suffix, int64_t n) {
    char name[64];
    int32_t len = rskSymbolName(name, sizeof name, base, suffix);
    if (len == 0 || find(api, x, name, len) != nullptr) return 0;
    DvxSymbol* s = n < 0 ? api->declareSymbol(x->compiler, name, len, 'n', 'v') : matrix(api, x, name, len, n);
    return s != nullptr ? 0 : QOV_S_NOMEM;
}

/* The lag arrays: the variable, name.LAGS bound to its element names, name.LGRID. 0 or 1. */
QovStatus lagArrays(void** inst, CmpExecutor* x, const DvxApi* api) {
    for (LagVarSpec* l = rskPrivate(inst)->lagVarList; l != nullptr; l = l->next) {
        int32_t n = l->elementCount;
        char name[48];
        auto base = static_cast<int32_t>(strlen(l->name));
        if (api->declareSymbol(x->compiler, l->name, base, 'n', 'v') == nullptr) return 1;
        int32_t len = snprintf(name, sizeof name, "%s.LAGS", l->name);
        DvxSymbol* lags = api->declareSymbol(x->compiler, name, len, 'n', 'a');
        if (lags == nullptr || api->setArrayDimension(lags, n) != QOV_OK) return 1;
        for (int32_t k = 0; k < n; ++k) {
            const char* el = l->elementNames[k];
            auto elen = static_cast<int64_t>(strlen(el));
            if (k == 0 && api->findSymbol(x->compiler, el, elen, nullptr) == nullptr) {
                el = l->name;
                elen = base;
            }
            if (api->declareArrayElement(lags, el, elen, k) != QOV_OK) return 1;
        }
        len = snprintf(name, sizeof name, "%s.LGRID", l->name);
        if (matrix(api, x, name, len, n) == nullptr) return 1;
    }
    return 0;
}

/* The executor's system-variable fields, in the order they are defined. */
struct SysVarDef {
    const char* name;
    int32_t     field;
    char        type;
};
constexpr SysVarDef kSysVars[] = {
    {"MCSimulationRep", CMPE_SV_MCSIMREP, 'n'},       {"_MaxMCSimRep_", CMPE_SV_MAXMCSIMREP, 'n'},
    {"SimulationTime", CMPE_SV_SIMTIME, 'n'},         {"SimulationHorizon", CMPE_SV_SIMHORIZON, 'n'},
    {"NumHorizons", CMPE_SV_NUMHORIZONS, 'n'},        {"StateNumber", CMPE_SV_STATENUMBER, 'n'},
    {"SimulationCase", CMPE_SV_SIMCASE, 'n'},         {"SimulationReplication", CMPE_SV_SIMREP, 'n'},
    {"BaseCase", CMPE_SV_BASECASE, 'n'},              {"_BASELINE_", CMPE_SV_BASELINE, 'n'},
    {"BASEDATE", CMPE_SV_BASEDATE, 'n'},              {"_date_", CMPE_SV_DATE, 'n'},
    {"_ScenarioName_", CMPE_SV_SCENARIONAME, 'c'},    {"_Project_Abort_", CMPE_SV_PROJECTABORT, 'n'},
};
static_assert(sizeof kSysVars / sizeof kSysVars[0] == 14);

/* The runtime install of the executor's functions for its kind. */
QovStatus install(void** inst, CmpExecutor* x, int32_t kind, const CmpInstallOptions* options) {
    return rt<RtInstallFn>(inst, QRI_INSTALLFUNCS)(x, kind, options);
}

/* The state byte of a symbol, read bit by bit through the compiler's state test. */
uint8_t stateOf(const DvxApi* api, DvxSymbol* s) {
    uint8_t v = 0;
    for (int32_t b = 0; b < 8; ++b)
        if (api->stateTest(s, static_cast<uint8_t>(1u << b)) != 0) v = static_cast<uint8_t>(v | (1u << b));
    return v;
}

/*
** The alias rule: when B passes the state test, A becomes an alias of B
** with B's state byte; otherwise, when asked about A and A passes, B
** becomes an alias of A with A's state byte.
*/
void join(const DvxApi* api, DvxSymbol* a, DvxSymbol* b, bool askA) {
    if (api->stateTest(b, 0xFF) != 0) {
        if (api->aliasSymbol(a, b) == QOV_OK) api->setState(a, stateOf(api, b));
    } else if (askA && api->stateTest(a, 0xFF) != 0) {
        if (api->aliasSymbol(b, a) == QOV_OK) api->setState(b, stateOf(api, a));
    }
}

/* The InstType and InstID fields with their synonyms Product and Id, when both are empty. */
void aliasInstrument(CmpExecutor* x, const DvxApi* api) {
    if (x->sysVars[CMPE_SV_INSTTYPE] != nullptr || x->sysVars[CMPE_SV_INSTID] != nullptr) return;
    DvxSymbol* type = find(api, x, "InstType", 8);
    DvxSymbol* product = find(api, x, "Product", 7);
    x->sysVars[CMPE_SV_INSTTYPE] = type != nullptr ? type : product;
    if (type != nullptr && product != nullptr) join(api, type, product, true);
    DvxSymbol* id = find(api, x, "InstID", 6);
    DvxSymbol* plain = find(api, x, "Id", 2);
    x->sysVars[CMPE_SV_INSTID] = id != nullptr ? id : plain;
    if (id != nullptr && plain != nullptr) join(api, id, plain, true);
}

/* The five counterparty symbols of the program, null where it lacks the name. */
void counterpartySymbols(CmpExecutor* x, const DvxApi* api) {
    x->cptySyms[CMPE_CPTY_ID] = find(api, x, "CptyId", 6);
    x->cptySyms[CMPE_CPTY_COUNTERPARTYID] = find(api, x, "CounterpartyId", 14);
    x->cptySyms[CMPE_CPTY_FROMCPTY] = find(api, x, "_CPTYID_CPTY_", 13);
    x->cptySyms[CMPE_CPTY_FROMINST] = find(api, x, "_CPTYID_INST_", 13);
    DvxSymbol* t = find(api, x, "CptyType", 8);
    x->cptySyms[CMPE_CPTY_TYPE] = t != nullptr ? t : find(api, x, "CounterpartyType", 16);
}

/* Fills the matrix values of name + suffix from the variables of an array's elements. */
void fillFromVars(void** inst, CmpExecutor* x, const DvxApi* api, DvxExec* e, ArraySpec* a, const char* suffix,
                  bool svol) {
    char name[64];
    int32_t len = rskSymbolName(name, sizeof name, a->name, suffix);
    DvxSymbol* s = find(api, x, name, len);
    int64_t count = 0;
    double* v = s != nullptr ? api->matrixValue(s, e, &count) : nullptr;
    for (int32_t i = 0; v != nullptr && i < a->elementCount && i < count; ++i)
        if (RfVarSpec* var = rsku_findVar(inst, a->elements[i].name, 0); var != nullptr)
            v[i] = svol ? var->svol : var->maturity;
}

/* ".LGRID" of every lag variable on a slot: 0, then the lag grid's times in years. */
void lagGrids(void** inst, CmpExecutor* x, const DvxApi* api, DvxExec* e) {
    for (LagVarSpec* l = rskPrivate(inst)->lagVarList; l != nullptr; l = l->next) {
        char name[48];
        int32_t len = snprintf(name, sizeof name, "%s.LGRID", l->name);
        int64_t count = 0;
        double* v = find(api, x, name, len) != nullptr ? api->matrixValue(find(api, x, name, len), e, &count) : nullptr;
        if (v == nullptr || count < 1) continue;
        v[0] = 0.0;
        TGSpec* g = l->var != nullptr ? l->var->lagGrid : nullptr;
        for (int32_t k = 1; g != nullptr && k <= g->elementCount && k < count; ++k) v[k] = g->elements[k - 1].years;
    }
}

/* "_cashflow_.cfint" cleared over the cash-flow maximum in every slot. */
void clearCfInt(void** inst, CmpExecutor* x, const DvxApi* api) {
    DvxSymbol* s = find(api, x, "_cashflow_.cfint", 16);
    if (s == nullptr) return;
    int64_t m = rskCfMax(inst);
    for (int32_t i = 0; i < api->slotCount(x->compiler); ++i) {
        int64_t count = 0;
        double* v = api->matrixValue(s, api->slotHandle(x->compiler, i), &count);
        for (int64_t k = 0; v != nullptr && k < m && k < count; ++k) v[k] = 0.0;
    }
}

}  // namespace

/* ------------------------------------------------------------ Registration */

/* Defines the fourteen system variables into the executor's fields; 1 at the first refused. */
QovStatus define_system_vars(void**, CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    for (const SysVarDef& v : kSysVars) {
        auto len = static_cast<int64_t>(strlen(v.name));
        DvxSymbol* s = api->declareSymbol(x->compiler, v.name, len, v.type, 'v');
        if (s == nullptr || (v.type == 'c' && api->setCharLength(s, 32) != QOV_OK)) return 1;
        x->sysVars[v.field] = s;
    }
    return 0;
}

/*
** The array step: the current project's bucket arrays, then for every
** environment array its symbol (named elements, a block without them, or
** a surface with its element symbols and variables) and its ".MAT",
** ".SVOL" and ".DIM" companions, each made only when no symbol of that
** name exists. 0, or 0x803FC002.
*/
QovStatus registerArrayVarsCmp(void** inst, CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    if (QovStatus st = bucketArrays(inst, x, api); st != 0) return st;
    for (ArraySpec* a = rskPrivate(inst)->arrayList; a != nullptr; a = a->next) {
        char name[48];
        int32_t len = rskSymbolName(name, sizeof name, a->name, "");
        if (len == 0) return QOV_S_NOMEM;
        bool exists = find(api, x, name, len) != nullptr;
        SurfaceDims* sd = a->elements != nullptr ? a->surface : nullptr;
        if (a->elements == nullptr) {
            if (!exists && matrix(api, x, name, len, a->elementCount) == nullptr) return QOV_S_NOMEM;
        } else if (sd != nullptr) {
            if (QovStatus st = surfaceArray(inst, x, api, a, sd, name, len); st != 0) return st;
        } else if (!exists && namedArray(api, x, name, len, a->elementCount, arrayElementName, a) == nullptr) {
            return QOV_S_NOMEM;
        }
        if (a->elements != nullptr) {
            if (QovStatus st = companion(x, api, a->name, ".MAT", a->elementCount); st != 0) return st;
            if (QovStatus st = companion(x, api, a->name, ".SVOL", a->elementCount); st != 0) return st;
        }
        if (QovStatus st = companion(x, api, a->name, ".DIM", -1); st != 0) return st;
    }
    return 0;
}

/*
** Slot 10: the symbol families of a program by executor kind and flags,
** in order (runtime matrices, arrays, lag arrays, leg variables, reference
** variables by flag), then the runtime install and the system variables.
*/
QovStatus rsku_registerMetadataQovcmp(void** inst, CmpExecutor* x, int32_t scoring, int32_t transformation,
                                      int32_t mitigation, int32_t flags, int32_t kind,
                                      const CmpInstallOptions* options) {
    SefranePrivate* priv = rskPrivate(inst);
    priv->mitigationSwitch = mitigation;
    priv->scoringSwitch = scoring;
    auto reg = rt<RtRegisterFn>(inst, QRI_REGISTERVARSCMP);
    if (kind == CMPE_KIND_ROLLUP || kind == CMPE_KIND_INPUT) {
        if (QovStatus st = reg(runtimeOf(inst), x, 1, 0); st != 0) return st;
        if (kind == CMPE_KIND_INPUT)
            if (QovStatus st = rskrefRegisterVarsCmpInput(inst, x); st != 0) return st;
    } else {
        if (QovStatus st = reg(runtimeOf(inst), x, 1, 1); st != 0) return st;
        if (QovStatus st = registerArrayVarsCmp(inst, x); st != 0) return st;
        if (QovStatus st = lagArrays(inst, x, cmpeApi(x)); st != 0) return st;
        if (QovStatus st = cfRegisterVariablesCmp(inst, x); st != 0) return st;
        if (flags & 8)
            if (QovStatus st = rskrefRegisterVarsCmpInput(inst, x); st != 0) return st;
        if (flags & 2)
            if (QovStatus st = rskrefRegisterVarsCmpPV(inst, x, scoring, mitigation); st != 0) return st;
        if (flags & 1) {
            RefSelection sel{transformation, 0, scoring, 1, mitigation};
            if (QovStatus st = rskrefRegisterVarsCmp(inst, x, &sel); st != 0) return st;
        } else if (flags & 4) {
            if (QovStatus st = rskrefRegisterVarsCmpPL(inst, x, mitigation); st != 0) return st;
        }
    }
    if (QovStatus st = install(inst, x, kind, options); st != 0) return st;
    return define_system_vars(inst, x);
}

/* Slot 184: the transformation program's families with executor kind 5. */
QovStatus rsku_registerMetadataQovcmpRFT(void** inst, CmpExecutor* x, const CmpInstallOptions* options) {
    if (QovStatus st = rt<RtRegisterFn>(inst, QRI_REGISTERVARSCMP)(runtimeOf(inst), x, 1, 1); st != 0) return st;
    if (QovStatus st = registerArrayVarsCmp(inst, x); st != 0) return st;
    if (QovStatus st = lagArrays(inst, x, cmpeApi(x)); st != 0) return st;
    if (QovStatus st = rskrefRegisterVarsCmpRFT(inst, x); st != 0) return st;
    if (QovStatus st = install(inst, x, CMPE_KIND_TRANSFORM, options); st != 0) return st;
    return define_system_vars(inst, x);
}

/*
** Slot 11: the runtime's risk-factor lookup after the parse (runtime slot
** 112); 0x803FC009 with a journal line while the runtime offers none.
*/
QovStatus rsku_registerMetadataPostParse(void** inst, void* a, void* b, void* c) {
    auto fn = rt<RtSetupRfVarsFn>(inst, QRI_SETUPRFVARS);
    if (fn == nullptr) {
        if (QOVJournal* j = rskJournal(inst); j != nullptr)
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"The risk-factor variable lookup of the runtime is not available.", 0);
        return QOV_S_BADARG;
    }
    return fn(runtimeOf(inst), a, b, c);
}

/* Slot 185: nothing to do after a transformation program's parse. */
QovStatus rsku_registerMetadataPostParseRFT(void**) { return 0; }

/* ------------------------------------------------------------- Aliasing */

/* Slot 23: the instrument synonyms, then every lag variable with its first element name. */
QovStatus rsku_aliasSymbols(void** inst, CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    aliasInstrument(x, api);
    for (LagVarSpec* l = rskPrivate(inst)->lagVarList; l != nullptr; l = l->next) {
        DvxSymbol* a = find(api, x, l->name, static_cast<int32_t>(strlen(l->name)));
        DvxSymbol* b = l->elementCount > 0 ? find(api, x, l->elementNames[0], static_cast<int32_t>(strlen(l->elementNames[0])))
                                           : nullptr;
        if (a != nullptr && b != nullptr) join(api, a, b, false);
    }
    return 0;
}

/* Slot 186: the instrument synonyms only. */
QovStatus rsku_aliasSymbolsRFT(void**, CmpExecutor* x) {
    aliasInstrument(x, cmpeApi(x));
    return 0;
}

/* -------------------------------------------------------------- Linking */

/*
** The link values of the environment's arrays on one slot: a surface
** record on each surface array's value, ".DIM" (unless its state test
** holds), ".MAT" and ".SVOL" from the elements' variables. 0, or 1 when
** a surface record cannot be had.
*/
QovStatus linkArraySymbols(void** inst, CmpExecutor* x, DvxExec* e) {
    const DvxApi* api = cmpeApi(x);
    SefranePrivate* priv = rskPrivate(inst);
    for (ArraySpec* a = priv->arrayList; a != nullptr; a = a->next) {
        char name[64];
        int32_t len = rskSymbolName(name, sizeof name, a->name, "");
        if (rsku_findSurfaceArray(inst, name, len) != nullptr) {
            if (DvxSymbol* s = find(api, x, name, len); s != nullptr) {
                auto* rec = rskNew<SurfaceLink>(priv->pool);
                if (rec == nullptr) return 1;
                rec->array = a;
                rec->kind[0] = 'd';
                rec->kind[1] = 'a';
                api->setSlotLink(s, e, reinterpret_cast<DvxLink*>(rec));
            }
        }
        len = rskSymbolName(name, sizeof name, a->name, ".DIM");
        if (DvxSymbol* d = find(api, x, name, len); d != nullptr && api->stateTest(d, 0xFF) == 0)
            if (double* v = api->numAddress(d, e); v != nullptr) *v = static_cast<double>(a->elementCount);
        if (a->elements != nullptr) {
            fillFromVars(inst, x, api, e, a, ".MAT", false);
            fillFromVars(inst, x, api, e, a, ".SVOL", true);
        }
    }
    return 0;
}

/* Slot 25: a pricing program's references, the cfint reset, runtime links, arrays, lag grids, counterparties. */
QovStatus rsku_linkSymbolsPRC(void** inst, CmpExecutor* x, DvxExec* e, int32_t postValuation, int32_t transformation) {
    SefranePrivate* priv = rskPrivate(inst);
    const DvxApi* api = cmpeApi(x);
    RefSelection sel{transformation, 0, priv->scoringSwitch, 1, priv->mitigationSwitch};
    if (int32_t st = rskrefLinkVarsCmp(inst, x, &sel); st != 0) return static_cast<QovStatus>(st);
    if (postValuation != 0)
        if (int32_t st = rskrefLinkVarsCmpPV(inst, x, 0); st != 0) return static_cast<QovStatus>(st);
    clearCfInt(inst, x, api);
    if (QovStatus st = rt<RtLinkPrcFn>(inst, QRI_LINKSYMBOLSPRC)(runtimeOf(inst), x, e, 1, 1); st != 0) return st;
    if (QovStatus st = linkArraySymbols(inst, x, e); st != 0) return st;
    lagGrids(inst, x, api, e);
    counterpartySymbols(x, api);
    return 0;
}

/* Slot 26: a post-valuation program. */
QovStatus rsku_linkSymbolsPV(void** inst, CmpExecutor* x, DvxExec* e) {
    const DvxApi* api = cmpeApi(x);
    if (int32_t st = rskrefLinkVarsCmpPV(inst, x, rskPrivate(inst)->scoringSwitch); st != 0)
        return static_cast<QovStatus>(st);
    if (QovStatus st = rt<RtLinkFn>(inst, QRI_LINKSYMBOLSPV)(runtimeOf(inst), x, e); st != 0) return st;
    if (QovStatus st = linkArraySymbols(inst, x, e); st != 0) return st;
    lagGrids(inst, x, api, e);
    counterpartySymbols(x, api);
    return 0;
}

/* Slot 24: a program scoring counterparties in stress runs. */
QovStatus rsku_linkSymbolsSS(void** inst, CmpExecutor* x, DvxExec* e) {
    if (int32_t st = rskrefLinkVarsCmpInput(inst, x); st != 0) return static_cast<QovStatus>(st);
    if (QovStatus st = rt<RtLinkPrcFn>(inst, QRI_LINKSYMBOLSPRC)(runtimeOf(inst), x, e, 1, 0); st != 0) return st;
    counterpartySymbols(x, cmpeApi(x));
    return 0;
}

/* Slot 27: a post-load program. */
QovStatus rsku_linkSymbolsPL(void** inst, CmpExecutor* x, DvxExec* e) {
    if (int32_t st = rskrefLinkVarsCmpPL(inst, x); st != 0) return static_cast<QovStatus>(st);
    return linkArraySymbols(inst, x, e);
}

/* Slots 28 and 29: forwarded to the runtime's links of computed and roll-up programs. */
QovStatus rsku_linkSymbolsCOMP(void** inst, void* a, void* b) {
    return rt<RtForwardFn>(inst, QRI_LINKSYMBOLSCOMP)(runtimeOf(inst), a, b);
}
QovStatus rsku_linkSymbolsRU(void** inst, void* a, void* b) {
    return rt<RtForwardFn>(inst, QRI_LINKSYMBOLSRU)(runtimeOf(inst), a, b);
}

/* Slots 187 and 188: transformation and user-statistic programs. */
QovStatus rsku_linkSymbolsRFT(void** inst, CmpExecutor* x, DvxExec* e) {
    if (QovStatus st = rt<RtLinkFn>(inst, QRI_LINKSYMBOLSRFT)(runtimeOf(inst), x, e); st != 0) return st;
    return linkArraySymbols(inst, x, e);
}
QovStatus rsku_linkSymbolsUSTAT(void** inst, CmpExecutor* x, DvxExec* e) {
    if (QovStatus st = rt<RtLinkFn>(inst, QRI_LINKSYMBOLSUSTAT)(runtimeOf(inst), x, e); st != 0) return st;
    return linkArraySymbols(inst, x, e);
}

/* Slot 30: the resolution of one method's references on a slot. */
QovStatus rsku_resolveRefvars(void** inst, CmpExecutor* x, int32_t slot, MethodSpec* m) {
    return rskrefResolveMethodVars(inst, x, slot, m);
}
