/*
** STATE_INFO of compiled methods: the analysis and market state a method
** is evaluated in (analysis type and name, simulation method and
** interval, horizon, time, state number, confidence level, creation
** date), written into a numeric or character variable. Every kind.
*/
#include <cmath>
#include <cstring>

#include "qovjnl.h"
#include "qovrskrec.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "rskmethtype.h"
#include "skmem.h"

namespace {

constexpr uint8_t kHostFlagNamed = 0x40;

enum Attribute : int32_t {
    A_ANALYSISTYPE = 0, A_ANALYSISNAME, A_SIMMETHOD, A_SIMINTERVAL, A_SIMHORIZON, A_SIMTIME, A_STATENUMBER,
    A_ALPHA, A_CREATIONDATE, A_COUNT
};

struct AttributeDef {
    const char* name;
    char        type;       /* 'n' or 'c' */
    int32_t     sysVar;     /* the system variable read, -1 none */
};
constexpr AttributeDef kAttributes[A_COUNT] = {
    {"analysistype", 'c', -1},       {"analysisname", 'c', -1},
    {"simulationmethod", 'c', -1},   {"simulationinterval", 'c', -1},
    {"simulationhorizon", 'n', CMPE_SV_SIMHORIZON}, {"simulationtime", 'n', CMPE_SV_SIMTIME},
    {"statenumber", 'n', CMPE_SV_STATENUMBER},      {"alpha", 'n', -1},
    {"creationdate", 'n', -1},
};
/* The system variables' names for messages 715 and 717. */
constexpr const char* kSysVarNames[A_COUNT] = {"", "", "", "", "SimulationHorizon", "SimulationTime", "StateNumber", "", ""};

/* Analysis type and simulation method by analysis type code (1 to 18). */
constexpr const char* kAnalysisTypes[19] = {
    "", "BASECASE", "SENSITIVITY", "PLCURVE", "PLSURFACE", "SCENARIO", "SIMULATION", "SIMULATION", "SIMULATION",
    "SIMULATION", "DELTANORMAL", "", "POSEQ", "CASHFLOW", "CUREXPOSURE", "POTEXP", "", "OPTIMIZATION", "SIMULATION"};
constexpr const char* kSimMethods[19] = {"", "", "", "", "", "", "COVARIANCE", "MONTECARLO", "HISTORICAL", "SCENARIO",
                                          "", "", "", "", "", "MONTECARLO", "", "", "MIX"};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }

/* The attribute of a name (equal length, case-blind), or -1. */
int32_t attributeNamed(QOVCollator* coll, const char* name, int32_t len) {
    for (int32_t i = 0; i < A_COUNT; ++i)
        if (static_cast<int32_t>(strlen(kAttributes[i].name)) == len && qovtwvCompup(coll, kAttributes[i].name, name, len) == 0)
            return i;
    return -1;
}

/* Compile-time check: two arguments (709), a character attribute (710, 711) and a variable of its type (712 to 714). */
int32_t qovrskstinfo_init(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    if (call->argc != 2) return rskRefuse(jnl, 709);
    DvxArgDesc a{};
    api->argDesc(call, 1, &a);
    if (a.type != 'c') return rskRefuse(jnl, 710);
    char expected = 0;
    if (a.form == DVX_FORM_LITERAL) {
        const DvxText* t = api->argText(call, 1);
        int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        int32_t at = len > 0 ? attributeNamed(rskCollation(x->instance), t->text, len) : -1;
        if (at < 0) return rskRefuse(jnl, 711);
        expected = kAttributes[at].type;
    }
    if (a.symbol != nullptr)
        if (uint8_t* f = api->symbolFlags(a.symbol)) *f |= kHostFlagNamed;
    DvxArgDesc r{};
    api->argDesc(call, 2, &r);
    if (r.form != DVX_FORM_VARIABLE) return rskRefuse(jnl, 712);
    if (expected == 'n' && r.type != 'n') return rskRefuse(jnl, 713);
    if (expected == 'c' && r.type != 'c') return rskRefuse(jnl, 714);
    if (r.symbol != nullptr)
        if (uint8_t* f = api->symbolFlags(r.symbol)) *f |= kHostFlagNamed;
    api->setArgMark(call, 2, DVX_MARK_WRITTEN);
    return 0;
}

/* The value of a system variable on the call's slot, or missing without the variable. */
double sysValue(DvxCall* call, int32_t which) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    DvxSymbol* s = which >= 0 ? x->sysVars[which] : nullptr;
    const double* v = s != nullptr ? apiOf(call)->numAddress(s, call->exec) : nullptr;
    return v != nullptr ? *v : skMissVal('.');
}

/* Run: the attribute's value into argument 2 (missing or blanks after every failure). */
int32_t qovrskstinfo(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskExecJnl(call);
    auto fail = [&](int32_t n, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(n), args...);
        return 0;
    };
    DvxArgDesc r{};
    api->argDesc(call, 2, &r);
    double* num = r.type == 'n' ? api->argNum(call, 2) : nullptr;
    DvxText* text = r.type == 'c' ? api->argText(call, 2) : nullptr;
    if (num != nullptr) *num = skMissVal('.');
    if (text != nullptr && text->text != nullptr && text->capacity > 0) {
        text->length = text->capacity;
        memset(text->text, ' ', static_cast<size_t>(text->capacity));
    }
    const DvxText* t = api->argText(call, 1);
    int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    int32_t at = len > 0 ? attributeNamed(rskCollation(x->instance), t->text, len) : -1;
    if (at < 0) return fail(711);
    const AttributeDef& def = kAttributes[at];
    if (def.type == 'n' && num == nullptr) return fail(713);
    if (def.type == 'c' && text == nullptr) return fail(714);
    if (def.sysVar >= 0) {
        const char* name = kSysVarNames[at];
        auto nameLen = static_cast<int32_t>(strlen(name));
        MethodSpec* m = cmpeGetMethodStruct(x, call->slot);
        if (m == nullptr) return fail(717, nameLen, name);
        if (qovrskCheckVarRefContext(m->kind, 1, nameLen, name, 0) != 0) {
            const char* type = qovrskGetMethodString(m->kind);
            return fail(715, nameLen, name, static_cast<int32_t>(strlen(type)), type);
        }
    }
    double bc = x->kind != CMPE_KIND_STATISTICS ? sysValue(call, CMPE_SV_BASECASE) : skMissVal('.');
    const bool baseCase = x->kind != CMPE_KIND_STATISTICS && x->sysVars[CMPE_SV_BASECASE] != nullptr && bc == bc && bc != 0;
    int32_t cube = x->kind == CMPE_KIND_STATISTICS ? cmpeGetStatPhysicalCube(x, call->slot)
                                                   : rskPricingCube(x->instance, call->slot);
    RskCubeInfo info{};
    rskNodeCubeInfo(x->instance, cube, &info);
    int32_t code = info.analysisType >= 1 && info.analysisType <= 18 ? info.analysisType : 0;
    const char* out = nullptr;
    int32_t outLen = -1;
    char interval[sizeof info.intervalName / sizeof info.intervalName[0] + 1] = {};
    switch (at) {
        case A_ANALYSISTYPE: out = baseCase ? "BASECASE" : kAnalysisTypes[code]; break;
        case A_ANALYSISNAME:
            if (baseCase) {
                out = "BASECASE";
            } else if (rskPricingScenarioMode(x->instance) != 0) {
                auto* sc = static_cast<StressScenario*>(cmpeGetStressScenario(x, call->slot));
                out = sc != nullptr ? sc->name : nullptr;
                outLen = sc != nullptr ? static_cast<int32_t>(strnlen(sc->name, sizeof sc->name)) : 0;
            } else {
                out = info.analysisName;
            }
            break;
        case A_SIMMETHOD: out = baseCase ? nullptr : kSimMethods[code]; break;
        case A_SIMINTERVAL:
            if (!baseCase) {
                outLen = info.intervalNameLength < 0 ? 0 : info.intervalNameLength;
                if (outLen > static_cast<int32_t>(sizeof interval) - 1) outLen = static_cast<int32_t>(sizeof interval) - 1;
                for (int32_t i = 0; i < outLen; ++i) interval[i] = static_cast<char>(info.intervalName[i]);
                out = interval;
            }
            break;
        case A_SIMHORIZON: *num = sysValue(call, CMPE_SV_SIMHORIZON); break;
        case A_SIMTIME: *num = baseCase ? 0.0 : sysValue(call, CMPE_SV_SIMTIME); break;
        case A_STATENUMBER: *num = sysValue(call, CMPE_SV_STATENUMBER); break;
        case A_ALPHA: *num = info.confidence; break;
        case A_CREATIONDATE: *num = info.creationDate; break;
        default: break;
    }
    if (out != nullptr && text != nullptr && text->text != nullptr) {
        int64_t n = outLen >= 0 ? outLen : static_cast<int64_t>(strlen(out));
        /* A text longer than the variable is cut to its length. */
        if (n > text->capacity) n = text->capacity;
        if (n > 0) memcpy(text->text, out, static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace

extern "C" QovStatus qovrskstinfo_install(CmpExecutor* x) {
    return rskRegister(x, "STATE_INFO", &qovrskstinfo_init, &qovrskstinfo, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr, 0);
}
