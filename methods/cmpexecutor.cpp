/*
** The compiled-method executor of andrith: executors and their compiler
** objects, installation of an executor kind's functions with one runtime
** context per execution slot, the slot accessors of the instance table,
** and method runs with optional tracing. The grid node and the loader
** reach these through the runtime instance's slots.
*/
#include "cmpexecutor.h"

#include "objqueryval.h"
#include "objrollup.h"

#include <cmath>
#include <cstring>
#include <span>

#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"

namespace {

QOVPool* instPool(void** inst) { return static_cast<QOVPool*>(inst[QRI_W_POOL]); }

/* The compiler's slot count, 0 without a compiler. */
int32_t slotCountOf(const CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    return api != nullptr && x->compiler != nullptr ? api->slotCount(x->compiler) : 0;
}

/* The slot's context, or null without executor, array or context. */
RuntimeCtx* ctxOf(CmpExecutor* x, int32_t slot) {
    if (x == nullptr || x->contexts == nullptr || slot < 0 || slot >= slotCountOf(x)) return nullptr;
    return x->contexts[slot];
}

/* A loader operation by slot, or null. */
void* loaderSlot(void** inst, int32_t slot) {
    auto** loader = static_cast<void**>(inst[QRI_W_SEFRANE]);
    return loader != nullptr ? loader[slot] : nullptr;
}

/* The loader's current project numeraire (its slot 108), or null. */
const char* loaderNumeraire(void** inst) {
    auto fn = reinterpret_cast<const char* (*)(void**)>(loaderSlot(inst, 108));
    return fn != nullptr ? fn(static_cast<void**>(inst[QRI_W_SEFRANE])) : nullptr;
}

/* Clears a context but its pool, then writes the numeraire into its FX records. */
void resetContext(RuntimeCtx* r, const char numeraire[3]) {
    QOVPool* pool = r->pool;
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->pool = pool;
    memcpy(r->fxSpot.numeraire, numeraire, 3);
    memcpy(r->fxCurve.numeraire, numeraire, 3);
}

constexpr size_t kCacheLine = 64;

/* A new pool "RtExecPool" with a zero-filled context from it; null leaves nothing. */
RuntimeCtx* newContext() {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return nullptr;
    QOVPoolParams params{};
    params.flags = 1;
    QOVPool* pool = h->qovPoolCreate(h, &params, L"RtExecPool", nullptr);
    if (pool == nullptr) return nullptr;
    /* A cache line of room on either side, so that slots running side by side share no line. */
    auto* block = static_cast<char*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(RuntimeCtx) + 2 * kCacheLine, QOV_ALLOC_ZERO));
    if (block == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    auto* r = reinterpret_cast<RuntimeCtx*>(block + kCacheLine);
    r->pool = pool;
    return r;
}

/* Defines "_MaxHorizon_" with the options' maximum horizon and keeps it. */
QovStatus defineMaxHorizon(CmpExecutor* x, const CmpInstallOptions* options) {
    const DvxApi* api = cmpeApi(x);
    x->maxHorizon = options != nullptr ? static_cast<double>(options->maxHorizon) : 0.0;
    x->maxHorizonSym = api->declareConstant(x->compiler, "_MaxHorizon_", 12, x->maxHorizon);
    return x->maxHorizonSym != nullptr ? QOV_OK : QOV_S_BADARG;
}

/* ----------------------------------------------------- Install tables */

typedef QovStatus (*InstallFn)(CmpExecutor* x);

QovStatus installDGVAL(CmpExecutor* x) { return qovrskDGVAL_Install(x->instance, x->compiler); }
QovStatus installTornavel(CmpExecutor* x) { return rskextlib_install(x->instance, x->compiler); }
/* The query stage's own functions (kind 3): OUTV_ELEM, then TOP. */
QovStatus installOutvElemAndTop(CmpExecutor* x) {
    const QovStatus s = qovrskoutvelem_install(x);
    return s != QOV_OK ? s : qovrsktop_install(x);
}

/*
** The installers of each executor kind in install order, of those built:
** the query-stage kinds (1, 2, 8) end with STATE_INFO, GET_STATISTIC and
** the parameter-matrix functions; the other kinds begin with the
** parameter-matrix functions and end with STATE_INFO. Each installer
** joins its list at its place when it lands.
*/
constexpr InstallFn kQueryStage[] = {&qovrskrankvals_install, &qovrskstinfo_install, &qovrskgetstat_install,
                                     &qovrskpmx_install};
QovStatus installScenQueryValues(CmpExecutor* x) { return InstallGetQueryScen(x, 0); }
QovStatus installScenQueryValuesAndObject(CmpExecutor* x) { return InstallGetQueryScen(x, 1); }
/* The computed methods (kind 1): the query values, ANALYSIS_INFO and the scenario query values first. */
constexpr InstallFn kComputed[] = {&InstallGetQuery,        &InstallAnalysisInfo,   &installScenQueryValues,
                                   &qovrskrankvals_install, &qovrskstinfo_install,  &qovrskgetstat_install,
                                   &qovrskpmx_install};
/* Kind 8: the scenario query values with the QueryValue object class first. */
constexpr InstallFn kScenQuery[] = {&installScenQueryValuesAndObject, &qovrskrankvals_install, &qovrskstinfo_install,
                                    &qovrskgetstat_install, &qovrskpmx_install};
/*
** The full set, in two parts: the program kinds' own functions go between
** them (OUTV_ELEM and TOP of the query stage before the horizon functions).
*/
constexpr InstallFn kFullHead[] = {&qovrskpmx_install,   &qovrsktmx_install,       &qovrskfxspot_install,
                                   &qovrskpvcf_install,  &qovrskregfx_install,     &qovrskrlag_install,
                                   &qovrskrname_install, &qovrskcfread_install,    &qovrskyxumsgl_install,
                                   &installDGVAL,
                                   &qovrsksurface_data_setup, &qovrsksurface_value_install,
                                   &qovrsksurface_num_dimensions_install, &qovrsksurface_dimension_name_install,
                                   &qovrsksurface_dimension_length_install, &qovrsksurface_dimension_lower_bound_install,
                                   &qovrsksurface_dimension_upper_bound_install, &qovrsksurface_coordinates_install,
                                   &qovrskvarinfo_install, &qovrskrinterp_install, &qovrsknlpopt_install};
constexpr InstallFn kFullTail[] = {&qovrskgetrfh_install, &qovrskmitval_install, &qovrskmodgroups_install,
                                   &qovrskrankvals_install, &qovrskrand_install,
                                   &installTornavel, &qovrskstinfo_install};

struct KindInstall {
    std::span<const InstallFn> steps;   /* in order */
    bool  query;                        /* kinds 1, 2, 8: any failure gives 0x803FC009 */
    bool  maxHorizon;                   /* defines "_MaxHorizon_" first */
    InstallFn object = nullptr;         /* the kind's object class, installed after the steps, or null */
    InstallFn inserted = nullptr;       /* the kind's function between the steps and the tail, or null */
    std::span<const InstallFn> tail = {}; /* after the steps and the inserted function */
};

/* The install list of an executor kind. */
KindInstall installOf(int32_t kind) {
    const std::span<const InstallFn> head(kFullHead), tail(kFullTail);
    if (kind == CMPE_KIND_COMPUTED) return {std::span<const InstallFn>(kComputed), true, true};
    if (kind == CMPE_KIND_SCENQUERY) return {std::span<const InstallFn>(kScenQuery), true, true};
    if (kind == CMPE_KIND_STATISTICS) return {std::span<const InstallFn>(kQueryStage), true, false};
    if (kind == CMPE_KIND_POSTVALUE) return {head, false, true, nullptr, &installOutvElemAndTop, tail};
    /* the roll-up program: the full set, then the ROLLUP object */
    if (kind == CMPE_KIND_ROLLUP) return {head, false, true, &qovrskInstallRollupObject, nullptr, tail};
    if (kind >= CMPE_KIND_PRICING && kind <= CMPE_KIND_STRESS)
        return {head, false, true, &qovrskInstallObjMsgDsObject, nullptr, tail};
    return {head, false, true, nullptr, nullptr, tail};
}

/* ------------------------------------------------------------ Tracing */

/* The trace settings of the node, or null when tracing is off or there is no node. */
const TraceSettings* traceOf(void** inst) { return rskNodeTrace(inst); }

/* A numeric symbol's value on a handle: a missing value or no symbol counts as 0, truncated. */
int32_t intValue(const DvxApi* api, DvxSymbol* s, DvxExec* e, bool* had) {
    double* p = s != nullptr ? api->numAddress(s, e) : nullptr;
    if (had != nullptr) *had = p != nullptr;
    if (p == nullptr || *p != *p) return 0;
    return static_cast<int32_t>(*p);
}

/* The text of a character symbol on a handle without trailing blanks; false when none. */
bool textValue(const DvxApi* api, DvxSymbol* s, DvxExec* e, const char** text, int32_t* len) {
    DvxText* t = s != nullptr ? api->charValue(s, e) : nullptr;
    if (t == nullptr || t->text == nullptr) return false;
    *text = t->text;
    *len = qovtwvStrip(t->text, static_cast<int32_t>(t->length));
    return true;
}

/* Case-blind equality of counted texts through the loader's collation. */
bool sameName(void** inst, const char* a, int32_t alen, const char* b) {
    if (static_cast<int32_t>(strlen(b)) != alen) return false;
    auto fn = reinterpret_cast<QOVCollator* (*)(void**)>(loaderSlot(inst, 51));
    QOVCollator* coll = fn != nullptr ? fn(static_cast<void**>(inst[QRI_W_SEFRANE])) : nullptr;
    return qovtwvCompup(coll, a, b, alen) == 0;
}

/* Whether v lies within the bounds set (-1: none). */
bool within(int32_t v, int32_t low, int32_t high) {
    return (low < 0 || v >= low) && (high < 0 || v <= high);
}

struct Selection {
    bool selected;
    bool on;                            /* the slot's printing state */
    bool keep;
};

/* Selects a run for tracing (the settings are enabled and the slot is the traced one). */
Selection checkTraceMethod(CmpExecutor* x, const TraceSettings* t, MethodSpec* m, DvxExec* e, RuntimeCtx* r) {
    const DvxApi* api = cmpeApi(x);
    Selection s{false, r != nullptr && r->tracePrinting != 0, t->keep != 0};
    auto* compiled = static_cast<DvxMethod*>(m->compiled);
    if (m->hidden != 0 || api->methodHidden(compiled) != 0) {
        s.keep = false;
        return s;
    }
    if (t->limit > 0 && x->tracedMainRuns >= t->limit) return s;
    if (t->instrumentCount > 0) {
        x->sysVars[CMPE_SV_INSTID] = api->findSymbol(x->compiler, "InstID", 6, nullptr);
        const char* id = nullptr;
        int32_t idLen = 0;
        if (!textValue(api, x->sysVars[CMPE_SV_INSTID], e, &id, &idLen)) return s;
        bool found = false;
        for (int32_t i = 0; i < t->instrumentCount && !found; ++i) found = sameName(x->instance, id, idLen, t->instruments[i]);
        if (!found) return s;
    }
    if (t->methodCount > 0) {
        int32_t len = 0;
        const char* name = api->methodName(compiled, &len);
        bool found = false;
        for (int32_t i = 0; i < t->methodCount && !found; ++i) found = sameName(x->instance, name, len, t->methods[i]);
        if (!found) return s;
    }
    if (x->sysVars[CMPE_SV_SIMHORIZON] != nullptr && (t->horizonLow >= 0 || t->horizonHigh >= 0)) {
        bool had = false;
        int32_t h = intValue(api, x->sysVars[CMPE_SV_SIMHORIZON], e, &had);
        if (had && !within(h, t->horizonLow, t->horizonHigh)) return s;
    }
    if (t->replicationLow >= 0 || t->replicationHigh >= 0) {
        bool had = false;
        int32_t rep = intValue(api, x->sysVars[CMPE_SV_SIMREP], e, &had);
        if (had && !within(rep, t->replicationLow, t->replicationHigh)) return s;
    }
    s.selected = true;
    return s;
}

/* Block names of header lines. */
constexpr const char kBlockNames[DVX_BLOCK_COUNT][12] = {"init", "inst_init", "main", "inst_term", "term", "age_index"};

/* The STARTING or COMPLETE header lines of a run, at level 0 to the slot's journal. */
void printTraceHeader(CmpExecutor* x, const TraceSettings* t, MethodSpec* m, int32_t block, DvxExec* e, bool starting) {
    const DvxApi* api = cmpeApi(x);
    QOVJournal* j = api->slotJournal(e);
    if (j == nullptr) return;
    const char* word = starting ? "STARTING" : "COMPLETE";
    const char* blockName = block >= 0 && block < DVX_BLOCK_COUNT ? kBlockNames[block] : "";
    const char* id = nullptr;
    int32_t idLen = 0;
    bool hasId = false;
    if (block == 1 || block == 2 || block == 3 || block == 5) {
        if ((m->kind == 3 || m->kind == 17) && x->sysVars[CMPE_SV_INSTID] != nullptr)
            hasId = textValue(api, x->sysVars[CMPE_SV_INSTID], e, &id, &idLen);
        else if (m->kind == 11 || m->kind == 17)
            hasId = textValue(api, x->cptyIdCpty, e, &id, &idLen);
    }
    int32_t nameLen = static_cast<int32_t>(strnlen(m->name, sizeof m->name));
    bool node = t->nodeCount > 1;
    if (hasId && node)
        qovlMessageToJnl(j, QOV_LVL_TRACE, L"%hs (node %d) Method %.*hs: %hs (Id: %.*hs)", -1, word, t->node, nameLen,
                         m->name, blockName, idLen, id);
    else if (hasId)
        qovlMessageToJnl(j, QOV_LVL_TRACE, L"%hs Method %.*hs: %hs (Id: %.*hs)", -1, word, nameLen, m->name, blockName,
                         idLen, id);
    else if (node)
        qovlMessageToJnl(j, QOV_LVL_TRACE, L"%hs (node %d) Method %.*hs: %hs", -1, word, t->node, nameLen, m->name,
                         blockName);
    else
        qovlMessageToJnl(j, QOV_LVL_TRACE, L"%hs Method %.*hs: %hs", -1, word, nameLen, m->name, blockName);
    if (!starting || block != DVX_BLOCK_MAIN || (m->kind != 3 && m->kind != 11 && m->kind != 17)) return;
    int32_t horizon = intValue(api, x->sysVars[CMPE_SV_SIMHORIZON], e, nullptr);
    if (horizon == 0)
        qovlMessageToJnl(j, QOV_LVL_TRACE, L"%hs BASECASE", -1, "--------");
    else
        qovlMessageToJnl(j, QOV_LVL_TRACE, L"%hs Horizon: %3d SimRep: %6d", -1, "--------", horizon,
                         intValue(api, x->sysVars[CMPE_SV_SIMREP], e, nullptr));
}

/* Runs a trace-switch method on the handle; its status is not reported. */
void runSwitch(const DvxApi* api, DvxExec* e, DvxMethod* m) {
    if (m != nullptr) api->run(e, m, DVX_BLOCK_MAIN);
}

typedef QovStatus (*RunEntry)(DvxExec* e, DvxMethod* m, int32_t block);

/* The run sequence of cmpeRunMethod and cmpeRunMethodQuick. */
QovStatus runMethod(CmpExecutor* x, DvxExec* e, MethodSpec* m, int32_t block, MethodSpec* caller, int32_t nested,
                    bool quick) {
    if (x == nullptr || m == nullptr || m->compiled == nullptr) return QOV_OK;
    const DvxApi* api = cmpeApi(x);
    auto* compiled = static_cast<DvxMethod*>(m->compiled);
    RunEntry run = quick ? api->quickRun : api->run;
    int32_t slot = api->slotOf(e);
    RuntimeCtx* r = ctxOf(x, slot);
    if (nested == 0 && r != nullptr) {
        r->method = m;
        r->block = block;
        r->exech = e;
    }
    QovStatus st;
    const TraceSettings* t = traceOf(x->instance);
    if (t == nullptr || slot != t->slot) {
        st = run(e, compiled, block);
    } else {
        Selection s = checkTraceMethod(x, t, m, e, r);
        if (!s.selected && s.keep && caller != nullptr && caller->compiled != nullptr)
            s = checkTraceMethod(x, t, caller, e, r);
        bool switchedOff = false;
        if (s.selected) {
            printTraceHeader(x, t, m, block, e, true);
            if (!s.on) {
                runSwitch(api, e, x->traceOn);
                if (r != nullptr) r->tracePrinting = 1;
            }
        } else if (s.on) {
            if (s.keep) {
                printTraceHeader(x, t, m, block, e, true);
            } else {
                runSwitch(api, e, x->traceOff);
                if (r != nullptr) r->tracePrinting = 0;
                switchedOff = true;
            }
        }
        st = run(e, compiled, block);
        if (s.selected) {
            printTraceHeader(x, t, m, block, e, false);
            if (!s.on) {
                if (block == DVX_BLOCK_MAIN) ++x->tracedMainRuns;
                runSwitch(api, e, x->traceOff);
                if (r != nullptr) r->tracePrinting = 0;
            }
        } else if (s.on && s.keep) {
            printTraceHeader(x, t, m, block, e, false);
        }
        if (switchedOff) {
            runSwitch(api, e, x->traceOn);
            if (r != nullptr) r->tracePrinting = 1;
        }
    }
    if (nested == 0 && r != nullptr) {
        r->method = nullptr;
        r->exech = nullptr;
        r->block = -1;
    }
    return st;
}

}  // namespace

extern "C" {

/*
** Slot 55: the executor zero-filled from the instance pool with a compiler
** object of the node's compiler record made for it (byte 116 of the
** parameters set), both set-up calls made and mode 1 on unless the node's
** method options have bit 4. Null, leaving nothing, on any failure.
*/
CmpExecutor* createCmpExecutor(void** inst, DvxCreateParams* params) {
    if (inst == nullptr || params == nullptr) return nullptr;
    ExtensionRec* rec = rskNodeCompiler(inst);
    if (rec == nullptr) return nullptr;
    auto* x = static_cast<CmpExecutor*>(
        qovmAllocTracker(__FILE__, __LINE__, instPool(inst), sizeof(CmpExecutor), QOV_ALLOC_ZERO));
    if (x == nullptr) return nullptr;
    x->instance = inst;
    params->executorFlag = 1;
    const DvxApi* api = reinterpret_cast<DorvexExt*>(rec)->api;
    x->compiler = api->create(rec, params, x);
    if (x->compiler == nullptr) {
        instPool(inst)->free(instPool(inst), x);
        return nullptr;
    }
    api->setupLibrary(x->compiler);
    api->setupSlots(x->compiler);
    if ((rskNodeMethodOptions(inst) & 4) == 0) api->setMode(x->compiler, DVX_MODE_REPEATS, 1);
    return x;
}

/* Slot 56: destroys the compiler object, then every slot's context pool, then frees the executor. */
void destroyCmpExecutor(CmpExecutor* x) {
    if (x == nullptr) return;
    void** inst = x->instance;
    if (x->compiler != nullptr) {
        const DvxApi* api = cmpeApi(x);
        int32_t n = api->slotCount(x->compiler);
        api->destroy(x->compiler);
        x->compiler = nullptr;
        for (int32_t i = 0; x->contexts != nullptr && i < n; ++i) {
            RuntimeCtx* r = x->contexts[i];
            x->contexts[i] = nullptr;
            if (r != nullptr) r->pool->destroy(r->pool);
        }
    }
    qovrskRollupRelease(x);
    if (x->contexts != nullptr) instPool(inst)->free(instPool(inst), x->contexts);
    instPool(inst)->free(instPool(inst), x);
}

/*
** Slot 3: the slot count and install flag into the instance, the
** numeraire (three blanks without one), one context per slot (kept pools,
** cleared fields; a slot whose pool or context cannot be made fails with
** 0x803FC002), the kind and its installers in order. The query-stage
** kinds answer 0x803FC009 for any failing installer; the others the
** failing installer's status.
*/
QovStatus cmpeInstallFuncs(CmpExecutor* x, int32_t kind, const CmpInstallOptions* options) {
    const DvxApi* api = cmpeApi(x);
    if (api == nullptr || x->compiler == nullptr) return QOV_S_BADARG;
    void** inst = x->instance;
    int32_t n = api->slotCount(x->compiler);
    *reinterpret_cast<int32_t*>(&inst[QRI_W_SLOTCOUNT]) = n;
    *reinterpret_cast<uint8_t*>(&inst[QRI_W_INSTALLFLAG]) =
        options != nullptr && (options->flags & CMPE_INSTALL_FLAG8) != 0 ? 1 : 0;
    char numeraire[3] = {' ', ' ', ' '};
    if (const char* num = loaderNumeraire(inst)) memcpy(numeraire, num, 3);
    memcpy(&inst[QRI_W_NUMERAIRE], numeraire, 3);
    if (x->contexts == nullptr) {
        x->contexts = static_cast<RuntimeCtx**>(qovmAllocTracker(
            __FILE__, __LINE__, instPool(inst), sizeof(RuntimeCtx*) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
        if (x->contexts == nullptr) return QOV_S_NOMEM;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (x->contexts[i] == nullptr) x->contexts[i] = newContext();
        if (x->contexts[i] == nullptr) return QOV_S_NOMEM;
        resetContext(x->contexts[i], numeraire);
    }
    x->kind = kind;
    KindInstall plan = installOf(kind);
    if (plan.maxHorizon) {
        QovStatus st = defineMaxHorizon(x, options);
        if (st != QOV_OK) return plan.query ? QOV_S_BADARG : st;
    }
    for (InstallFn step : plan.steps) {
        QovStatus st = step(x);
        if (st != QOV_OK) return plan.query ? QOV_S_BADARG : st;
    }
    if (plan.inserted != nullptr)
        if (QovStatus st = plan.inserted(x); st != QOV_OK) return st;
    for (InstallFn step : plan.tail)
        if (QovStatus st = step(x); st != QOV_OK) return st;
    return plan.object != nullptr ? plan.object(x) : QOV_OK;
}

RuntimeCtx* cmpeGetRuntimeCtx(CmpExecutor* x, int32_t slot) { return ctxOf(x, slot); }

/* ------------------------------------------------------ Slot accessors */

DvxSymbol* cmpeGetFxCurve(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr && r->fxCurve.registered != 0 ? r->fxCurve.curve : nullptr;
}
FxSpotRecord* cmpeGetFxSpotResStruct(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? &r->fxSpot : nullptr;
}
FxCurveRecord* cmpeGetFxCurveResStruct(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? &r->fxCurve : nullptr;
}
char* cmpeGetFromCurrency(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->fxSpot.numeraire : nullptr;
}
void** cmpeGetForcedHierData(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? &r->forcedHier : nullptr;
}
/* Slot 38: the execution journal of a slot's handle, from the compiler. */
QOVJournal* cmpeGetExecutionJnl(CmpExecutor* x, DvxExec* e) {
    const DvxApi* api = cmpeApi(x);
    return api != nullptr && e != nullptr ? api->slotJournal(e) : nullptr;
}
MethodSpec* cmpeGetMethodName(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->method : nullptr;
}
int32_t cmpeGetMethodKind(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr && r->method != nullptr ? r->method->kind : 0;
}
void* cmpeGetCmpMethod(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr && r->method != nullptr ? r->method->compiled : nullptr;
}
MethodSpec* cmpeGetMethodStruct(CmpExecutor* x, int32_t slot) { return cmpeGetMethodName(x, slot); }
int32_t cmpeGetMethodBlock(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->block : -1;
}
/* Slot 48: the loader's record of the method being compiled, or null. */
MethodSpec* cmpeGetParseMethodStruct(CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    if (api == nullptr || x->compiler == nullptr) return nullptr;
    int32_t len = 0;
    const char* name = api->compilingMethod(x->compiler, &len);
    auto fn = reinterpret_cast<int32_t (*)(void**, const char*, MethodSpec**)>(loaderSlot(x->instance, 86));
    if (name == nullptr || fn == nullptr || len <= 0 || len >= 40) return nullptr;
    char key[40] = {0};
    memcpy(key, name, static_cast<size_t>(len));
    MethodSpec* m = nullptr;
    fn(static_cast<void**>(x->instance[QRI_W_SEFRANE]), key, &m);
    return m;
}

#define CMPE_INT_FIELD(get, set, field, none) \
    int32_t get(CmpExecutor* x, int32_t slot) { \
        RuntimeCtx* r = ctxOf(x, slot); \
        return r != nullptr ? r->field : none; \
    } \
    void set(CmpExecutor* x, int32_t slot, int32_t v) { \
        if (RuntimeCtx* r = ctxOf(x, slot)) r->field = v; \
    }
CMPE_INT_FIELD(cmpeGetStatReplication, cmpeSetStatReplication, statReplication, 0)
CMPE_INT_FIELD(cmpeGetStatHorizon, cmpeSetStatHorizon, statHorizon, 0)
CMPE_INT_FIELD(cmpeGetStatLogicalCube, cmpeSetStatLogicalCube, statLogicalCube, 0)
CMPE_INT_FIELD(cmpeGetStatPhysicalCube, cmpeSetStatPhysicalCube, statPhysicalCube, 0)
CMPE_INT_FIELD(cmpeGetModResErrCnt, cmpeSetModResErrCnt, modResErrCnt, 0)
CMPE_INT_FIELD(cmpeGetRunStage, cmpeSetRunStage, runStage, 0)
#undef CMPE_INT_FIELD

#define CMPE_PTR_FIELD(get, set, field) \
    void* get(CmpExecutor* x, int32_t slot) { \
        RuntimeCtx* r = ctxOf(x, slot); \
        return r != nullptr ? r->field : nullptr; \
    } \
    void set(CmpExecutor* x, int32_t slot, void* v) { \
        if (RuntimeCtx* r = ctxOf(x, slot)) r->field = v; \
    }
CMPE_PTR_FIELD(cmpeGetXStrings, cmpeSetXStrings, xStrings)
CMPE_PTR_FIELD(cmpeGetXStringsCpty, cmpeSetXStringsCpty, xStringsCpty)
CMPE_PTR_FIELD(cmpeGetXStringBuffer, cmpeSetXStringBuffer, xStringBuffer)
#undef CMPE_PTR_FIELD

int64_t cmpeGetInstNum(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->instNum : -1;
}
int64_t cmpeGetCptyNum(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->cptyNum : 0;
}
void* cmpeGetInstType(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->instType : nullptr;
}
void* cmpeGetCptyType(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->cptyType : nullptr;
}
void cmpeSetInstNumForCru(CmpExecutor* x, int32_t slot, int64_t v) {
    if (RuntimeCtx* r = ctxOf(x, slot)) r->instNum = v;
}
DvxExec* cmpeGetCmpExech(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->exech : nullptr;
}
RInterpArea* cmpeGetRInterp(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? &r->rinterp : nullptr;
}
SurfaceWorkArea* cmpeGetSurfaceData(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? &r->surface : nullptr;
}
/* Slot 83: appends a transition-matrix context; the previous tail, null for the first. */
void* cmpeInsertTmxCtx(CmpExecutor* x, void* ctx) {
    void* prev = x->tmxLast;
    if (prev != nullptr) memcpy(static_cast<char*>(prev) + 208, &ctx, sizeof ctx);
    else x->tmxFirst = ctx;
    x->tmxLast = ctx;
    return prev;
}
int32_t cmpeIsGetRfhCalled(CmpExecutor* x) { return x->rfhCalled.load(std::memory_order_relaxed); }
void cmpeGetRfhCalled(CmpExecutor* x) { x->rfhCalled.store(1, std::memory_order_relaxed); }
int32_t cmpeIsSetMitvCalled(CmpExecutor* x) { return x->mitvCalled.load(std::memory_order_relaxed); }
void cmpeSetMitvCalled(CmpExecutor* x) { x->mitvCalled.store(1, std::memory_order_relaxed); }
int32_t cmpeIsRURankValsCalled(CmpExecutor* x) { return qovrskRollupRanked(x); }
int32_t cmpeIsGetBCValCalled(CmpExecutor* x) { return x->bcValCalled.load(std::memory_order_relaxed); }
int32_t cmpeGetResultSetIdx(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->resultSetIdx : -1;
}
void cmpeSetResultSetIdx(CmpExecutor* x, int32_t v, int32_t slot) {
    if (RuntimeCtx* r = ctxOf(x, slot)) r->resultSetIdx = v;
}
int32_t cmpeGetScenarioIndex(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    if (r == nullptr || r->stressScenario == nullptr) return -1;
    int32_t idx = 0;
    memcpy(&idx, r->stressScenario, sizeof idx);
    return idx;
}
void* cmpeGetStressScenario(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->stressScenario : nullptr;
}
void cmpeSetStressScenario(CmpExecutor* x, void* v, int32_t slot) {
    if (RuntimeCtx* r = ctxOf(x, slot)) r->stressScenario = v;
}
int64_t cmpeGetGCScenario(CmpExecutor* x, int32_t slot) {
    RuntimeCtx* r = ctxOf(x, slot);
    return r != nullptr ? r->gcScenario : 0;
}
void cmpeSetGCScenario(CmpExecutor* x, int64_t v, int32_t slot) {
    if (RuntimeCtx* r = ctxOf(x, slot)) r->gcScenario = v;
}
/* Slot 121: the GET_STATISTIC work record, made once; 0 or 0x803FC002. */
QovStatus cmpeAllocGetStat(CmpExecutor* x) {
    if (x->getStat == nullptr)
        x->getStat = qovmAllocTracker(__FILE__, __LINE__, instPool(x->instance), 32, QOV_ALLOC_ZERO);
    return x->getStat != nullptr ? QOV_OK : QOV_S_NOMEM;
}
void* cmpeGetGetStat(CmpExecutor* x) { return x->getStat; }
int32_t cmpeIsGetStatCalled(CmpExecutor* x) {
    return x != nullptr && x->getStat != nullptr ? *static_cast<uint8_t*>(x->getStat) : 0;
}

/* ------------------------------------------------------------- Runs */

/* Slot 39: runs a block of a method on a handle, recorded in the slot's context, traced when selected. */
QovStatus cmpeRunMethod(CmpExecutor* x, DvxExec* e, MethodSpec* m, int32_t block, MethodSpec* caller, int32_t nested) {
    return runMethod(x, e, m, block, caller, nested, false);
}
/* Slot 39 for model methods: traced only when method tracing is on for the handle's slot. */
QovStatus cmpeRunModelMethod(CmpExecutor* x, DvxExec* e, MethodSpec* m, int32_t block, MethodSpec* caller,
                             int32_t nested) {
    const DvxApi* api = x != nullptr ? cmpeApi(x) : nullptr;
    if (api == nullptr) return QOV_OK;
    const TraceSettings* t = traceOf(x->instance);
    const bool traced = t != nullptr && api->slotOf(e) == t->slot;
    return runMethod(x, e, m, block, caller, nested, !traced);
}
/* The same through the compiler's quick-run entry, never nested. */
QovStatus cmpeRunMethodQuick(CmpExecutor* x, DvxExec* e, MethodSpec* m, int32_t block) {
    return runMethod(x, e, m, block, nullptr, 0, true);
}
/* Slot 40: the compiler's run initialisation. */
QovStatus cmpeRunInit(CmpExecutor* x, const DvxRunRec* rec) {
    const DvxApi* api = cmpeApi(x);
    return api != nullptr ? api->runInit(x->compiler, rec) : QOV_S_BADARG;
}
/* Slot 41: the compiler's run termination. */
QovStatus cmpeRunTerm(CmpExecutor* x, const DvxRunRec* rec) {
    const DvxApi* api = cmpeApi(x);
    return api != nullptr ? api->runTerm(x->compiler, rec) : QOV_S_BADARG;
}
/* Pushes the trace-switch methods when tracing is enabled; the second push's status. */
QovStatus cmpeSetupDebugTrace(CmpExecutor* x) {
    const TraceSettings* t = x != nullptr ? traceOf(x->instance) : nullptr;
    if (t == nullptr) return QOV_OK;
    const DvxApi* api = cmpeApi(x);
    static constexpr char kOnAll[] = "method _trace_on_;  call setop('PRINTALL'); endmethod;";
    static constexpr char kOffAll[] = "method _trace_off_; call setop('NOPRINTALL'); endmethod;";
    static constexpr char kOn[] = "method _trace_on_;  call setop('PRINT');   endmethod;";
    static constexpr char kOff[] = "method _trace_off_; call setop('NOPRINT'); endmethod;";
    bool all = t->mode == 1;
    api->pushText(x->compiler, all ? kOnAll : kOn, all ? sizeof kOnAll - 1 : sizeof kOn - 1);
    return api->pushText(x->compiler, all ? kOffAll : kOff, all ? sizeof kOffAll - 1 : sizeof kOff - 1);
}
/* Slot 115. */
QovStatus setupDebugTrace(void**, CmpExecutor* x) { return cmpeSetupDebugTrace(x); }
/* Keeps the compiled trace-switch methods; called at the end of every symbol linking. */
void cmpeLinkTraceMeths(CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    if (api == nullptr || x->compiler == nullptr) return;
    x->traceOn = api->methodByName(x->compiler, "_trace_on_", 10);
    x->traceOff = api->methodByName(x->compiler, "_trace_off_", 11);
}

}  // extern "C"
