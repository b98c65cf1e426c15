/*
** The QueryValue object (see the header): its class and methods, the
** compile-time checks, the setters and the resolution of statistic,
** variable, cube and horizon on the first getter after a change, the
** statistics lookup in the node's statistics rows, and the scenario
** lookup, iteration and names. One instance per declared object and
** execution slot, each in a pool of its own. One concern, kept whole: the
** one object's class, its state and its lookups.
*/
#include "objqueryval.h"

#include <cmath>
#include <cstring>

#include "grid/control/ostrelrows.h"
#include "grid/control/ostrelstatnames.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "rskqscen.h"
#include "skmem.h"

namespace {

constexpr int32_t kBad = -666;          /* a parameter that cannot be resolved */
constexpr int32_t kHorizonMissing = -777;
constexpr int32_t kRunStress = 4;
constexpr int32_t kStatValue = 3;
constexpr int32_t kStatMtm = -1;        /* the base value */
constexpr int32_t kStatNinst = 0, kStatExpire = 1, kStatAlert = 2;
constexpr int32_t kLimit = 10;          /* the repeating messages of one object */
constexpr int32_t kRowHeader = static_cast<int32_t>(sizeof(OSTREL_HEADERROW));
constexpr uint8_t kByScenario = RSK_MFLAG_OPT3;   /* a method declared ByScenario */
constexpr int32_t kTextRoom = 64;
/* A stress value row: the variable, the instruments, the alert and expiry date-times and the base value. */
constexpr int64_t kValueRowBytes = static_cast<int64_t>(sizeof(OSTREL_VALUEROW));
constexpr size_t kRowOutVar = offsetof(OSTREL_VALUEROW, header.outVar);
constexpr size_t kRowInsts = offsetof(OSTREL_VALUEROW, header.instCount);
constexpr size_t kRowAlert = offsetof(OSTREL_VALUEROW, header.alertDateTime);
constexpr size_t kRowExpiry = offsetof(OSTREL_VALUEROW, header.expireDateTime);
constexpr size_t kRowMtm = offsetof(OSTREL_VALUEROW, header.baseValue);
static_assert(kValueRowBytes == 88 && kRowOutVar == 4 && kRowInsts == 16 && kRowAlert == 24 && kRowExpiry == 32 && kRowMtm == 40);

/* Parameters, by the setters' parameter codes. */
enum Parm : int32_t { P_SCEN = 0, P_VERSION, P_RESULTSET, P_HORIZON, P_STAT, P_VAR, P_CUBE, P_COUNT };
/* Getter codes: bit 0 top values, bit 1 a vector, bit 2 by scenario. */
enum : int32_t { G_TOP = 1, G_VECTOR = 2, G_SCEN = 4 };

/* The last argument a setter received: its call site, whether it was a literal, and its value. */
struct StoredArg {
    const void* site;           /* null: never set */
    uint8_t  literal;
    char     text[kTextRoom];   /* a character value, stripped, cut to the room */
    int32_t  textLength;
    double   number;            /* a numeric value */
};

/* What the getter checks of a declaration mark for every slot's instance (the object symbol's data word). */
struct DeclMarks {
    int32_t disabled;           /* a getter of the wrong kind of run is used */
    int32_t vectorSize;         /* the vector buffer's doubles (the most horizons of a logical cube) */
};

struct QueryValueInstance {
    int32_t  outVar;            /* -1 unresolved, kBad, else the position in the query's list */
    int32_t  stat;              /* statistic number, kStatMtm the base value, kBad */
    int32_t  instVar;           /* -1, kBad, else the position in the instrument-variable list */
    int32_t  resultSetState, scenState, versionState;
    int32_t  horizon;           /* 1 at first; -1 unresolved; kBad; kHorizonMissing */
    int32_t  scenNotFound;      /* message counters and flags */
    int32_t  statDefaultSaid;
    int32_t  instStatSaid;
    int32_t  horizonDefaultSaid;
    int32_t  scenMissing;
    int32_t  horizonMessages;
    int32_t  truncations;
    int32_t  varMissing;
    QueryScenario* scenario;    /* the current scenario, or null */
    uint8_t  iterating;
    uint8_t  statPending;       /* setStatistic was called and its name not resolved yet */
    CmpExecutor* executor;
    QOVPool* pool;              /* "QueryValue Object": the record and its buffers */
    StoredArg args[P_COUNT];
    int32_t  cube;              /* -1 unresolved, kBad, else the logical cube */
    int32_t  lastCube;          /* the cube the horizon was resolved for */
    double   value;
    double*  vector;
    int32_t  capacity;
    int32_t  disabled;
};

const double kMissing = skMissVal('.');

CmpExecutor* executorOf(DvxCall* call) { return static_cast<CmpExecutor*>(call->context); }
const DvxApi* apiOf(DvxCall* call) { return cmpeApi(executorOf(call)); }
QueryValueInstance* self(DvxCall* call) { return static_cast<QueryValueInstance*>(call->instance); }
const NodeState* nodeOf(DvxCall* call) { return static_cast<const NodeState*>(executorOf(call)->instance[QRI_W_NODE]); }
bool stressRun(DvxCall* call) {
    const NodeState* ns = nodeOf(call);
    return ns != nullptr && ns->options.runType == kRunStress;
}

const QovrskPrivate* computeOf(CmpExecutor* x) {
    return x->instance != nullptr ? static_cast<const QovrskPrivate*>(x->instance[QRI_W_COMPUTE]) : nullptr;
}

DvxArgDesc desc(DvxCall* call, int32_t k) {
    DvxArgDesc d{};
    apiOf(call)->argDesc(call, k, &d);
    return d;
}

template <typename... A>
void runMsg(DvxCall* call, int32_t level, int32_t n, A... args) {
    if (QOVJournal* j = rskExecJnl(call)) qovlStatusToJnl(j, level, rskMsg(n), args...);
}
template <typename... A>
void compileMsg(DvxCall* call, int32_t level, int32_t n, A... args) {
    if (QOVJournal* j = rskCompileJnl(apiOf(call), call)) qovlStatusToJnl(j, level, rskMsg(n), args...);
}
/* A repeating message while its counter stays within the limit. */
template <typename... A>
void limitedMsg(DvxCall* call, int32_t* counter, int32_t n, A... args) {
    if (++*counter <= kLimit) runMsg(call, QOV_LVL_WARN, n, args...);
}

void defaults(QueryValueInstance* in) {
    in->outVar = in->instVar = in->cube = in->lastCube = -1;
    in->resultSetState = in->scenState = in->versionState = -1;
    in->stat = kStatValue;
    in->horizon = 1;
    in->value = kMissing;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
bool sameName(const char* a, int32_t n, const char* b) {
    if (static_cast<int32_t>(strlen(b)) != n) return false;
    for (int32_t i = 0; i < n; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}
int32_t recordNameLen(const NameInfo& v) { return rskStripLen(v.name, static_cast<int64_t>(strnlen(v.name, sizeof v.name))); }

int32_t logicalCubes(DvxCall* call) {
    RskQueryCubes q{};
    rskNodeQueryCubes(executorOf(call)->instance, &q);
    return q.logicalCubes;
}
/* The horizons of logical cube c and, through first, its first global horizon. */
int32_t cubeHorizons(DvxCall* call, int32_t c, int32_t* first) {
    void** inst = executorOf(call)->instance;
    RskQueryCubes q{};
    rskNodeQueryCubes(inst, &q);
    auto physical = [&](int32_t l) { return q.logicalToPhysical != nullptr ? q.logicalToPhysical[l] : l; };
    int32_t before = 0;
    for (int32_t l = 0; l < c && l < q.logicalCubes; ++l) before += rskNodeCubeHorizons(inst, physical(l), nullptr);
    if (first != nullptr) *first = q.logicalCubes > 1 ? before : 0;
    return rskNodeCubeHorizons(inst, physical(c < q.logicalCubes ? c : 0), nullptr);
}

/* The variable list names are resolved against: the query's list (kind 1) or its roll-up list (kind 8). */
const NameInfo* queryVars(DvxCall* call, int32_t* count) {
    const NodeState* ns = nodeOf(call);
    *count = 0;
    if (ns == nullptr) return nullptr;
    if (executorOf(call)->kind == CMPE_KIND_SCENQUERY) {
        *count = ns->query.rollupVars != nullptr && ns->query.rollupVarCount > 0 ? ns->query.rollupVarCount : 0;
        return ns->query.rollupVars;
    }
    const NameInfo* vars = GetClientOutVars(ns);
    *count = vars != nullptr ? GetClientQryNumOutVars(ns, 0) : 0;
    return vars;
}

/* ------------------------------------------------------------- the class */

QOVHandle* host() { return Exported_QOVHandle; }

void* createQueryVal(void* context, DvxExec*, DvxSymbol* sym) {
    QOVPoolParams pp{};
    QOVPool* pool = host()->qovPoolCreate(host(), &pp, L"QueryValue Object", nullptr);
    if (pool == nullptr) return nullptr;
    auto* in = static_cast<QueryValueInstance*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(QueryValueInstance), QOV_ALLOC_ZERO));
    if (in == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    in->pool = pool;
    in->executor = static_cast<CmpExecutor*>(context);
    defaults(in);
    const DvxApi* api = cmpeApi(in->executor);
    const auto* marks = api != nullptr && sym != nullptr ? static_cast<const DeclMarks*>(api->getData(sym)) : nullptr;
    if (marks != nullptr) {
        in->disabled = marks->disabled;
        if (marks->vectorSize > 0) {
            in->vector = static_cast<double*>(
                qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(marks->vectorSize) * 8, QOV_ALLOC_ZERO));
            in->capacity = in->vector != nullptr ? marks->vectorSize : 0;
        }
    }
    return in;
}

void destroyQueryVal(void*, void* instance) {
    if (auto* in = static_cast<QueryValueInstance*>(instance)) in->pool->destroy(in->pool);
}

/* The marks of the object a call site calls, made on first use from slot 0's pool; null without them. */
DeclMarks* marksOf(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    int32_t len = 0;
    const char* name = api->objectName(call, &len);
    DvxSymbol* sym = name != nullptr ? api->findSymbol(call->compiler, name, len, api->scope(call->compiler)) : nullptr;
    if (sym == nullptr && name != nullptr) sym = api->findSymbol(call->compiler, name, len, nullptr);
    if (sym == nullptr) return nullptr;
    if (auto* m = static_cast<DeclMarks*>(api->getData(sym))) return m;
    DvxExec* e0 = api->slotHandle(call->compiler, 0);
    QOVPool* pool = e0 != nullptr ? api->slotPool(e0) : nullptr;
    auto* m = pool != nullptr ? static_cast<DeclMarks*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(DeclMarks), QOV_ALLOC_ZERO))
                              : nullptr;
    if (m != nullptr) api->setData(sym, m);
    return m;
}

/* ------------------------------------------------------- compile checks */

/* The scenario setters and iterators are refused in a method declared ByScenario. */
int32_t scenarioSettersCmp0(DvxCall* call, const char* method) {
    const MethodSpec* m = cmpeGetParseMethodStruct(executorOf(call));
    if (m == nullptr || (m->flags & kByScenario) == 0) return 0;
    compileMsg(call, QOV_LVL_ERROR, 763, method, m->name);
    return 1;
}

template <int32_t G>
int32_t getValueCmp0(DvxCall* call, const char* method) {
    constexpr bool vector = (G & G_VECTOR) != 0, byScenario = (G & G_SCEN) != 0;
    if (call->argc != (vector ? 1 : 0)) return 1;
    const bool stress = stressRun(call);
    /* the scenario top getters ask the pricing engine for the scenarios' top values, in any run */
    if constexpr (byScenario && (G & G_TOP) != 0) {
        auto* q = const_cast<QovrskPrivate*>(computeOf(executorOf(call)));
        if (q != nullptr && q->scenTopRequested == 0) q->scenTopRequested = 1;
    }
    DeclMarks* marks = marksOf(call);
    if (marks == nullptr) {
        compileMsg(call, QOV_LVL_ERROR, 755, method);
        return 1;
    }
    if (stress != byScenario) {
        compileMsg(call, QOV_LVL_WARN, byScenario ? 761 : 760, method);
        marks->disabled = 1;
    }
    if (!vector) return 0;
    const DvxApi* api = apiOf(call);
    const DvxArgDesc d = desc(call, 1);
    if (d.form != DVX_FORM_ARRAY && (d.marks & DVX_MARK_RESULT) == 0 && api->makeArray(call, 1) != QOV_OK) {
        compileMsg(call, QOV_LVL_ERROR, 755, method);
        return 1;
    }
    if (!stress) {
        int32_t most = 0;
        for (int32_t c = 0; c < logicalCubes(call); ++c) {
            const int32_t h = cubeHorizons(call, c, nullptr);
            most = h > most ? h : most;
        }
        if (most > marks->vectorSize) marks->vectorSize = most;
    }
    api->setArgMark(call, 1, DVX_MARK_RESULT);
    return 0;
}

/* ------------------------------------------------------------- setters */

template <int32_t P>
int32_t setParmCmp(DvxCall* call) {
    QueryValueInstance* in = self(call);
    if (in == nullptr) return 0;
    StoredArg& a = in->args[P];
    const bool literal = desc(call, 1).form == DVX_FORM_LITERAL;
    const bool scenarioParm = P == P_SCEN || P == P_VERSION || P == P_RESULTSET;
    if (a.site == call->site && a.literal != 0 && literal && !(scenarioParm && in->iterating != 0)) return 0;
    a.site = call->site;
    a.literal = literal ? 1 : 0;
    if constexpr (P == P_HORIZON || P == P_CUBE) {
        const double* v = apiOf(call)->argNum(call, 1);
        a.number = v != nullptr ? *v : kMissing;
    } else {
        const DvxText* t = apiOf(call)->argText(call, 1);
        const int32_t n = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        a.textLength = n < kTextRoom ? n : kTextRoom;
        if (a.textLength > 0) memcpy(a.text, t->text, static_cast<size_t>(a.textLength));
    }
    switch (P) {
    case P_SCEN: in->scenState = -1; in->iterating = 0; break;
    case P_VERSION: in->versionState = -1; in->iterating = 0; break;
    case P_RESULTSET: in->resultSetState = -1; in->iterating = 0; break;
    case P_HORIZON: in->horizon = -1; break;
    case P_STAT: in->stat = -1; in->statPending = 1; break;
    case P_VAR: in->outVar = in->instVar = -1; break;
    case P_CUBE: in->cube = -1; break;
    default: break;
    }
    return 0;
}

int32_t resetParmsCmp(DvxCall* call) {
    QueryValueInstance* in = self(call);
    if (in == nullptr) return 0;
    CmpExecutor* x = in->executor;
    QOVPool* pool = in->pool;
    double* vector = in->capacity >= 1 ? in->vector : nullptr;
    const int32_t capacity = in->capacity >= 1 ? in->capacity : 0;
    memset(static_cast<void*>(in), 0, sizeof *in);
    in->executor = x;
    in->pool = pool;
    in->vector = vector;
    in->capacity = capacity;
    defaults(in);
    return 0;
}

/* ---------------------------------------------------------- resolution */

bool checkStatistic(DvxCall* call, QueryValueInstance* in) {
    if (in->args[P_STAT].site == nullptr) {
        if (in->stat != kBad && in->statDefaultSaid == 0 && rskExecJnl(call) != nullptr) {
            in->statDefaultSaid = 1;
            runMsg(call, QOV_LVL_WARN, 764);
        }
        return in->stat != kBad;
    }
    if (in->statPending != 0) {
        in->statPending = 0;
        const StoredArg& a = in->args[P_STAT];
        int32_t found = -2;
        for (int32_t i = 0; i < STATS_BUILTIN && found == -2; ++i)
            if (sameName(a.text, a.textLength, builtInStats[i])) found = i;
        if (found == -2 && sameName(a.text, a.textLength, "PL")) found = kStatValue;
        if (found == -2 && sameName(a.text, a.textLength, "MtM")) found = kStatMtm;
        if (found == -2 && stressRun(call)) {
            runMsg(call, QOV_LVL_WARN, 753);
        } else if (found == -2) {
            void** inst = executorOf(call)->instance;
            const int32_t extra = a.textLength > 0 ? getExtraStatIndex(static_cast<void**>(inst[QRI_W_SEFRANE]), a.text,
                                                                       a.textLength, rskCollation(inst))
                                                   : -1;
            if (extra >= 0) found = extra;
            else runMsg(call, QOV_LVL_WARN, 754);
        }
        in->stat = found == -2 ? kBad : found;
    }
    return in->stat != kBad;
}

/* The position of a name in a list (stripped, case-blind), -1 when absent; PL and VALUE noted. */
int32_t findVar(DvxCall* call, const NameInfo* vars, int32_t n, const StoredArg& a, int32_t* pl, int32_t* value) {
    QOVCollator* coll = rskCollation(executorOf(call)->instance);
    int32_t found = -1;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t vl = recordNameLen(vars[i]);
        if (found < 0 && vl == a.textLength && vl > 0 && qovtwvCompup(coll, vars[i].name, a.text, vl) == 0) found = i;
        if (pl != nullptr && *pl < 0 && sameName(vars[i].name, vl, "PL")) *pl = i;
        if (value != nullptr && *value < 0 && sameName(vars[i].name, vl, "VALUE")) *value = i;
    }
    return found;
}

/* The instrument variable named, -1 when none. */
int32_t findInstVar(DvxCall* call, const StoredArg& a) {
    const NodeState* ns = nodeOf(call);
    const NodeQueryValues* q = ns != nullptr ? &ns->query : nullptr;
    if (q == nullptr || q->instVars == nullptr || q->varTable == nullptr) return -1;
    QOVCollator* coll = rskCollation(executorOf(call)->instance);
    for (int32_t i = 0; i < q->instVarCount; ++i) {
        const int32_t at = q->instVars[i];
        if (at < 0 || at >= q->varTableCount) continue;
        const NameInfo& v = q->varTable[at];
        if (recordNameLen(v) == a.textLength && a.textLength > 0 && qovtwvCompup(coll, v.name, a.text, a.textLength) == 0) return i;
    }
    return -1;
}

bool checkOutputVar(DvxCall* call, QueryValueInstance* in) {
    const StoredArg& a = in->args[P_VAR];
    const bool stress = stressRun(call);
    const int32_t missingMsg = executorOf(call)->kind == CMPE_KIND_SCENQUERY ? 750 : 749;
    if (a.site != nullptr && in->outVar == -1) {
        int32_t n = 0, pl = -1, value = -1;
        const NameInfo* vars = queryVars(call, &n);
        int32_t found = findVar(call, vars, n, a, &pl, &value);
        if (sameName(a.text, a.textLength, "_value_")) found = pl >= 0 ? pl : value;
        if (found >= 0) {
            in->outVar = found;
            in->instVar = -1;
            if (stress && found == pl) runMsg(call, QOV_LVL_ERROR, 751);
        } else if (stress) {
            in->outVar = kBad;
            runMsg(call, QOV_LVL_WARN, missingMsg);
        } else if (in->instVar != kBad) {
            in->instVar = findInstVar(call, a);
            if (in->instVar < 0) {
                in->outVar = in->instVar = kBad;
                runMsg(call, QOV_LVL_WARN, missingMsg);
            }
        }
    }
    if (in->instVar >= 0 && in->args[P_STAT].site != nullptr && in->stat != kStatValue && in->instStatSaid == 0) {
        in->instStatSaid = 1;
        runMsg(call, QOV_LVL_WARN, 766);
    }
    return stress ? in->outVar != kBad : !(in->outVar == kBad && in->instVar == kBad);
}

/* The scenario bound to the slot by the compute program, or null. */
QueryScenario* boundScenario(DvxCall* call) {
    return reinterpret_cast<QueryScenario*>(cmpeGetGCScenario(executorOf(call), call->slot));
}

bool checkCube(DvxCall* call, QueryValueInstance* in) {
    const int32_t cubes = logicalCubes(call);
    if (in->args[P_CUBE].site == nullptr) {
        if (cubes < 2 || (in->outVar < 0 && in->instVar < 0) || executorOf(call)->kind == CMPE_KIND_SCENQUERY) return true;
        if (boundScenario(call) == nullptr) {
            runMsg(call, QOV_LVL_WARN, 742);
            in->cube = kBad;
        }
        return in->cube != kBad;
    }
    if (in->cube == -1) {
        const double v = in->args[P_CUBE].number;
        if (v != v) {
            if (cubes == 1) {
                in->cube = 0;
            } else {
                runMsg(call, QOV_LVL_WARN, 471, "QueryValue");
                in->cube = kBad;
            }
        } else if (v >= 1 && v <= cubes) {
            in->cube = static_cast<int32_t>(v) - 1;
        } else {
            runMsg(call, QOV_LVL_WARN, 743);
            in->cube = kBad;
        }
        /* horizons are counted per cube */
        if (in->cube >= 0 && in->cube != in->lastCube && in->args[P_HORIZON].site != nullptr) in->horizon = -1;
        if (in->cube >= 0) in->lastCube = in->cube;
    }
    return in->cube != kBad;
}

bool checkHorizon(DvxCall* call, QueryValueInstance* in) {
    if (in->args[P_HORIZON].site == nullptr) {
        const int32_t s = in->stat;
        if (s != kStatMtm && s != kStatNinst && s != kStatExpire && s != kStatAlert && in->horizonDefaultSaid == 0) {
            in->horizonDefaultSaid = 1;
            runMsg(call, QOV_LVL_WARN, 765);
        }
        return true;
    }
    if (in->horizon == -1) {
        const double v = in->args[P_HORIZON].number;
        if (v != v) {
            in->horizon = kHorizonMissing;
        } else if (stressRun(call)) {
            if (v >= 0) {
                in->horizon = v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(std::trunc(v));
            } else {
                runMsg(call, QOV_LVL_WARN, 747);
                in->horizon = kBad;
            }
        } else {
            const int32_t c = in->cube >= 0 ? in->cube : 0;
            int32_t first = 0;
            const int32_t H = cubeHorizons(call, c, &first);
            if (v >= 1 && v <= H) {
                in->horizon = static_cast<int32_t>(v) + (in->cube >= 0 ? first : 0);
            } else {
                limitedMsg(call, &in->horizonMessages, 745);
                in->horizon = kBad;
            }
        }
    }
    return in->horizon != kBad && in->horizon != kHorizonMissing;
}

/* --------------------------------------------------------- the lookups */

/* One missing value into the array argument. */
void oneMissing(DvxCall* call, QueryValueInstance* in, const char* method) {
    in->value = kMissing;
    const DvxArgDesc d = desc(call, 1);
    setResultVector(call, 1, &d, 1, 0, &in->value, &in->truncations, 1, method);
}

/*
** The statistics rows of the query (runs other than STRESS): the value
** of the resolved statistic, variable and horizon, or the cube's vector
** over its horizons. Nothing found leaves the value missing and an array
** as it was.
*/
void getValueForNonStress(DvxCall* call, QueryValueInstance* in, bool vector, bool top, const char* method) {
    in->value = kMissing;
    const NodeState* ns = nodeOf(call);
    if (ns == nullptr) return;
    const NodeQueryValues& q = ns->query;
    const uint8_t* rows = top ? q.topStatsRows : q.statsRows;
    const int32_t c = in->cube >= 0 ? in->cube : 0;
    int32_t v = in->outVar;
    if (v < 0) {
        if (in->stat == kStatNinst || in->stat == kStatExpire || in->stat == kStatAlert) {
            v = 0;
        } else if (in->instVar >= 0) {
            const double* values = top ? q.topInstValues : q.instValues;
            if (values != nullptr) in->value = values[static_cast<int64_t>(c) * q.instVarCount + in->instVar];
            if (vector) {
                const DvxArgDesc d = desc(call, 1);
                setResultVector(call, 1, &d, 1, 0, &in->value, &in->truncations, 1, method);
            }
            return;
        } else {
            limitedMsg(call, &in->varMissing, 762);
            return;
        }
    }
    if (rows == nullptr) return;
    int32_t R = 0;
    queryVars(call, &R);
    const int32_t selected = q.selectedStats > 0 ? q.selectedStats : STATS_BUILTIN;
    const int64_t stride = kRowHeader + 8 * static_cast<int64_t>(selected);
    int32_t row = -1;
    for (int32_t i = 0; i < R && row < 0; ++i) {
        int32_t pos = 0;
        memcpy(&pos, rows + stride * i + offsetof(OSTREL_HEADERROW, outVar), sizeof pos);
        if (pos == v) row = i;
    }
    if (row < 0) return;
    auto at = [&](int32_t g) {
        const uint8_t* r = rows + stride * (row + static_cast<int64_t>(R) * g);
        double x = kMissing;
        if (in->stat == kStatMtm) memcpy(&x, r + offsetof(OSTREL_HEADERROW, baseValue), 8);
        else if (in->stat >= 0 && in->stat < selected) memcpy(&x, r + kRowHeader + 8 * static_cast<int64_t>(in->stat), 8);
        return x;
    };
    int32_t first = 0;
    const int32_t H = cubeHorizons(call, c, &first);
    if (!vector) {
        const int32_t g = in->args[P_HORIZON].site != nullptr ? in->horizon - 1 : first;
        in->value = at(g);
        return;
    }
    const int32_t n = H < in->capacity ? H : in->capacity;
    if (n < 1) {
        oneMissing(call, in, method);
        return;
    }
    for (int32_t h = 0; h < n; ++h) in->vector[h] = at(first + h);
    const DvxArgDesc d = desc(call, 1);
    setResultVector(call, 1, &d, n, 0, in->vector, &in->truncations, 1, method);
}

/*
** Kind 8: the logical cube of the physical cube the slot's pricing thread
** works on (through physical, and the thread through thread); -1 under
** other kinds.
*/
int32_t rollupCube(DvxCall* call, int32_t* physical = nullptr, const ThreadCtx** thread = nullptr) {
    CmpExecutor* x = executorOf(call);
    if (x->kind != CMPE_KIND_SCENQUERY) return -1;
    const QovrskPrivate* q = computeOf(x);
    const NodeState* ns = nodeOf(call);
    const int32_t slot = call->slot;
    const ThreadCtx* t = q != nullptr && q->threads != nullptr && slot >= 0 && slot < q->threadCount ? q->threads[slot] : nullptr;
    const int32_t p = t != nullptr ? t->currentCube : 0;
    if (physical != nullptr) *physical = p;
    if (thread != nullptr) *thread = t;
    return ns != nullptr && ns->cubes != nullptr && p >= 0 && p < ns->base.cubeCount ? ns->cubes[p].logicalIndex : 0;
}

/* The logical cube of a scenario: the result-set number of its stress record; -1 without one. */
int32_t scenarioCube(const QueryScenario* s) {
    return s != nullptr && s->stress != nullptr ? static_cast<const StressScenario*>(s->stress)->resultSet : -1;
}

/*
** The scenario a stress lookup reads: the one bound to the slot, the
** iterated one, or the one the scenario parameters name.
*/
QueryScenario* checkScenario(DvxCall* call, QueryValueInstance* in) {
    if (QueryScenario* s = boundScenario(call)) return in->scenario = s;
    if (in->iterating != 0) return in->scenario;
    const StoredArg& name = in->args[P_SCEN];
    /* the parameters unchanged since the last lookup: its scenario */
    if (name.site != nullptr && in->scenState == 1 && in->versionState == 1 && in->resultSetState == 1) return in->scenario;
    in->scenState = in->versionState = in->resultSetState = 1;
    in->scenario = nullptr;
    if (name.site == nullptr) {
        limitedMsg(call, &in->scenMissing, 741);
        return nullptr;
    }
    auto text = [](const StoredArg& a, DvxText* t) -> const DvxText* {
        if (a.site == nullptr) return nullptr;
        *t = DvxText{};
        t->capacity = t->length = a.textLength;
        t->text = const_cast<char*>(a.text);
        return t;
    };
    DvxText tn{}, tv{}, tr{};
    const DvxText* version = text(in->args[P_VERSION], &tv);
    const DvxText* resultSet = text(in->args[P_RESULTSET], &tr);
    /* with result sets numbered, the scenario is the one of the resolved logical cube */
    int32_t cube = rollupCube(call);
    if (cube < 0) {
        checkCube(call, in);
        cube = in->cube >= 0 ? in->cube : 0;
    }
    in->scenario = findScenario(executorOf(call)->instance, text(name, &tn), version, resultSet, cube);
    if (in->scenario == nullptr)
        limitedMsg(call, &in->scenNotFound, version != nullptr && resultSet != nullptr ? 758 : version != nullptr ? 757
                                                                   : resultSet != nullptr                      ? 759
                                                                                                               : 756);
    return in->scenario;
}

/* What a stress lookup reads: the executor's compute object and the cubes of the lookup. */
struct StressView {
    CmpExecutor* x;
    const NodeState* ns;
    const QovrskPrivate* q;
    const ThreadCtx* t;         /* kind 8: the slot's pricing thread, or null */
    bool rollup;                /* kind 8 */
    int32_t K;                  /* logical cubes */
    int32_t logical, physical;
    int32_t R;                  /* kind 1: value rows of a cube's block */
    const uint8_t* block;       /* kind 1: the logical cube's value rows */
    int32_t row;                /* kind 1: the variable's row in the block, -1 none */
};

double rowDouble(const uint8_t* row, size_t at) {
    double v = 0;
    memcpy(&v, row + at, sizeof v);
    return v;
}

/* Kind 8: the values of one state or base entry of a position on the physical cube. */
int32_t stride(const StressView& v) {
    return v.q != nullptr && v.q->cubes != nullptr && v.physical >= 0 && v.physical < rskNodeResultSets(v.x->instance)
               ? v.q->cubes[v.physical].valuesPerHorizon
               : 0;
}

/* Kind 1: the query value table's array of (cube, entry) with n entries a cube; null none. */
const double* tableArray(const StressView& v, int32_t n, int32_t entry) {
    const NodeQueryValues& qv = v.ns->query;
    if (qv.valueVectors == nullptr || entry < 0) return nullptr;
    const int64_t i = (static_cast<int64_t>(qv.aggregate) * v.K + (v.K >= 2 ? v.logical : 0)) * n + entry;
    return i >= 0 ? qv.valueVectors[i] : nullptr;
}

/*
** The base value of the variable: a result set's when one is named (or,
** with result sets keyed by cube, the cube's unnamed one), else the value
** row's (kind 1) or the slot's own array for the cube (kind 8).
*/
double stressBase(DvxCall* call, QueryValueInstance* in, const StressView& v) {
    const StoredArg& name = in->args[P_RESULTSET];
    const bool byCube = v.q != nullptr && v.q->resultSetsByCube != 0;
    const StressResultSet* set = nullptr;
    int32_t k = -1;
    if (name.site != nullptr || byCube) {
        DvxText t{};
        t.capacity = t.length = name.textLength;
        t.text = const_cast<char*>(name.text);
        set = static_cast<const StressResultSet*>(findResultSet(v.x->instance, v.physical, name.site != nullptr ? &t : nullptr, &k));
    }
    const int32_t slot = call->slot;
    if (!v.rollup) {
        if (set == nullptr) return v.row >= 0 ? rowDouble(v.block + kValueRowBytes * v.row, kRowMtm) : kMissing;
        const int32_t N = GetClientQryNumOutVars(v.ns, v.ns->query.queryKind);
        const double* a = tableArray(v, N, v.row);
        const int32_t start = byCube ? (v.ns->cubes != nullptr && v.physical < v.ns->base.cubeCount ? v.ns->cubes[v.physical].resultSetStart : 0)
                                     : v.q != nullptr ? v.q->resultSetStart : 0;
        return a != nullptr ? a[start + k] : kMissing;
    }
    const double* a = nullptr;
    if (set != nullptr) a = set->slotEntries != nullptr ? static_cast<const double*>(set->slotEntries[slot]) : nullptr;
    else if (v.t != nullptr && v.t->cubeBaseValues != nullptr && v.physical >= 0) a = v.t->cubeBaseValues[v.physical];
    const int64_t inst = cmpeGetInstNum(v.x, slot);
    return a != nullptr && inst >= 0 ? a[inst * stride(v) + in->outVar] : kMissing;
}

/* The found value to a vector getter as a one-element vector. */
void scalarToVector(DvxCall* call, QueryValueInstance* in, bool vector, const char* method) {
    if (!vector) return;
    const DvxArgDesc d = desc(call, 1);
    setResultVector(call, 1, &d, 1, 0, &in->value, &in->truncations, 1, method);
}

/*
** The stress lookup: the node's value rows and value table (kind 1) or
** the slot's prices of the position being rolled up (kind 8), by the
** resolved statistic, variable, cube and horizon and the current
** scenario. 0, or 0x803FC009 when there is nothing to read (kind 1
** without value rows, a variable without a row): the getter then answers
** missing.
*/
QovStatus getValueForStress(DvxCall* call, QueryValueInstance* in, bool vector, const char* method) {
    constexpr QovStatus kFailed = 0x803FC009u;
    in->value = kMissing;
    StressView v{};
    v.x = executorOf(call);
    v.ns = nodeOf(call);
    v.rollup = v.x->kind == CMPE_KIND_SCENQUERY;
    if (v.ns == nullptr || (!v.rollup && v.ns->query.valueRows == nullptr)) return kFailed;
    v.q = computeOf(v.x);
    RskQueryCubes qc{};
    rskNodeQueryCubes(v.x->instance, &qc);
    v.K = qc.logicalCubes > 0 ? qc.logicalCubes : 1;
    const int32_t slot = call->slot;
    if (v.rollup) {
        v.logical = rollupCube(call, &v.physical, &v.t);
    } else {
        const int32_t bound = scenarioCube(boundScenario(call));
        v.logical = bound >= 0 ? bound : in->cube >= 0 ? in->cube : 0;
        if (v.logical >= v.K) v.logical = 0;
        v.physical = qc.logicalToPhysical != nullptr ? qc.logicalToPhysical[v.logical] : v.logical;
        v.R = GetClientQryNumOutVars(v.ns, 0);
        v.block = v.ns->query.valueRows + kValueRowBytes * static_cast<int64_t>(v.R) * v.logical;
    }
    v.row = -1;
    const bool cubeOk = v.q != nullptr && v.q->cubes != nullptr && v.physical >= 0 && v.physical < rskNodeResultSets(v.x->instance);
    /* the instruments and their dates: the block's first row, or the cube's */
    if (in->stat == kStatNinst || in->stat == kStatExpire || in->stat == kStatAlert) {
        if (!v.rollup && v.R > 0) {
            int32_t n = 0;
            memcpy(&n, v.block + kRowInsts, sizeof n);
            in->value = in->stat == kStatNinst ? n : rowDouble(v.block, in->stat == kStatExpire ? kRowExpiry : kRowAlert);
        } else if (v.rollup) {
            in->value = in->stat == kStatNinst ? 1.0
                        : !cubeOk                ? kMissing
                        : in->stat == kStatExpire ? v.q->cubes[v.physical].expiryDateTime
                                                  : v.q->cubes[v.physical].alertDateTime;
        }
        scalarToVector(call, in, vector, method);
        return QOV_OK;
    }
    if (in->outVar < 0) {
        limitedMsg(call, &in->varMissing, 762);
        scalarToVector(call, in, vector, method);
        return QOV_OK;
    }
    if (!v.rollup) {
        for (int32_t i = 0; i < v.R && v.row < 0; ++i) {
            int32_t at = 0;
            memcpy(&at, v.block + kValueRowBytes * i + kRowOutVar, sizeof at);
            if (at == in->outVar) v.row = i;
        }
        if (v.row < 0) return kFailed;
    }
    /* neither a statistic nor a scenario to read: the base value, until the next setStatistic or reset */
    if (in->args[P_STAT].site == nullptr && in->args[P_SCEN].site == nullptr && in->iterating == 0 && boundScenario(call) == nullptr)
        in->stat = kStatMtm;
    if (in->stat == kStatMtm) {
        in->value = stressBase(call, in, v);
        scalarToVector(call, in, vector, method);
        return QOV_OK;
    }
    const QueryScenario* s = checkScenario(call, in);
    if (s == nullptr) return QOV_OK;
    const int32_t count = !v.rollup                                                                 ? s->columns
                          : s->perSet != nullptr && v.physical >= 0 && v.physical < rskNodeResultSets(v.x->instance) ? s->perSet[v.physical]
                                                                                                   : 0;
    const auto* stress = static_cast<const StressScenario*>(s->stress);
    const double* states = v.rollup && stress != nullptr && stress->slotEntries != nullptr && slot >= 0
                               ? static_cast<const double*>(stress->slotEntries[slot])
                               : nullptr;
    const int32_t step = v.rollup ? stride(v) : 0;
    if (vector) {
        const DvxArgDesc d = desc(call, 1);
        if (!v.rollup) {
            const double* a = tableArray(v, v.R, v.row);
            if (a != nullptr && count > 0) setResultVector(call, 1, &d, count, 0, a + s->firstColumn, &in->truncations, 1, method);
            return QOV_OK;
        }
        if (states == nullptr || count <= 0) return QOV_OK;
        if (in->capacity < count) {
            auto* fresh = static_cast<double*>(
                qovmAllocTracker(__FILE__, __LINE__, in->pool, static_cast<uint64_t>(count) * 8, QOV_ALLOC_ZERO));
            if (fresh == nullptr) return kFailed;
            if (in->vector != nullptr) in->pool->free(in->pool, in->vector);
            in->vector = fresh;
            in->capacity = count;
        }
        for (int32_t j = 0; j < count; ++j) in->vector[j] = states[static_cast<int64_t>(j) * step + in->outVar];
        setResultVector(call, 1, &d, count, 0, in->vector, &in->truncations, 1, method);
        return QOV_OK;
    }
    if (in->horizon > count) {
        limitedMsg(call, &in->horizonMessages, 746, s->name);
        return QOV_OK;
    }
    const int32_t h = in->horizon + (s->horizonZero != 0 ? 1 : 0);
    if (h == 0) {
        in->value = stressBase(call, in, v);
    } else if (!v.rollup) {
        const double* a = tableArray(v, v.R, v.row);
        if (a != nullptr) in->value = a[s->firstColumn + h - 1];
    } else if (states != nullptr && h <= count) {
        in->value = states[static_cast<int64_t>(h - 1) * step + in->outVar];
    }
    return QOV_OK;
}

/* The getters: the parameters resolved in order, then the lookup of the run's kind. */
template <int32_t G>
int32_t getValueCmp(DvxCall* call, const char* method) {
    constexpr bool vector = (G & G_VECTOR) != 0, top = (G & G_TOP) != 0;
    QueryValueInstance* in = self(call);
    double* result = vector ? nullptr : apiOf(call)->argNum(call, 0);
    if (result != nullptr) *result = kMissing;
    if (in == nullptr) return 0;
    auto fail = [&]() {
        if (vector) oneMissing(call, in, method);
        return 0;
    };
    if (in->disabled != 0 || !checkStatistic(call, in) || !checkOutputVar(call, in) || !checkCube(call, in)) return fail();
    if (!vector && !checkHorizon(call, in)) return 0;
    if (stressRun(call)) {
        if (getValueForStress(call, in, vector, method) != QOV_OK) return fail();
    } else {
        getValueForNonStress(call, in, vector, top, method);
    }
    if (result != nullptr) *result = in->value;
    return 0;
}

/* ----------------------------------------------------------- scenarios */

/* The logical cube a scenario walk keeps to: kind 8 its thread's, else the bound scenario's, else the resolved one (0 unresolved). */
int32_t walkCube(DvxCall* call, QueryValueInstance* in) {
    if (const int32_t r = rollupCube(call); r >= 0) return r;
    if (const QueryScenario* b = boundScenario(call); scenarioCube(b) >= 0) return scenarioCube(b);
    checkCube(call, in);
    return in->cube >= 0 ? in->cube : 0;
}

QueryScenario* scenarioList(DvxCall* call, int32_t* count) {
    void** inst = executorOf(call)->instance;
    *count = inst != nullptr ? *reinterpret_cast<const int32_t*>(&inst[QRI_W_SCENCOUNT]) : 0;
    return inst != nullptr ? static_cast<QueryScenario*>(inst[QRI_W_SCENLIST]) : nullptr;
}

/* From s on, the first scenario of cube; the walk ends (null) at a scenario without a stress record. */
QueryScenario* ofCube(QueryScenario* s, int32_t cube) {
    while (s != nullptr && scenarioCube(s) >= 0 && scenarioCube(s) != cube) s = s->next;
    return s != nullptr && scenarioCube(s) == cube ? s : nullptr;
}

/* With two or more logical cubes a walk keeps to the scenarios of one cube. */
int32_t firstScenarioCmp(DvxCall* call) {
    QueryValueInstance* in = self(call);
    if (in == nullptr) return 0;
    in->iterating = 1;
    int32_t n = 0;
    in->scenario = scenarioList(call, &n);
    if (logicalCubes(call) >= 2) in->scenario = ofCube(in->scenario, walkCube(call, in));
    return 0;
}

int32_t nextScenarioCmp(DvxCall* call) {
    QueryValueInstance* in = self(call);
    if (in == nullptr) return 0;
    in->iterating = 1;
    if (in->scenario == nullptr) return 0;
    const int32_t cube = scenarioCube(in->scenario);
    in->scenario = in->scenario->next;
    if (logicalCubes(call) >= 2) in->scenario = ofCube(in->scenario, cube);
    return 0;
}

int32_t numScenariosCmp(DvxCall* call) {
    double* result = apiOf(call)->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = 0;
    if (!stressRun(call)) return 0;
    int32_t n = 0;
    int32_t k = 0;
    QueryScenario* s = scenarioList(call, &n);
    if (logicalCubes(call) >= 2) {
        /* the consecutive scenarios of the cube from its first one */
        QueryValueInstance* in = self(call);
        const int32_t cube = in != nullptr ? walkCube(call, in) : 0;
        for (s = ofCube(s, cube); s != nullptr && scenarioCube(s) == cube; s = s->next) ++k;
    } else {
        for (; s != nullptr && k < n; s = s->next) ++k;
    }
    *result = k;
    return 0;
}

template <int32_t P>
int32_t getParmCmp(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QueryValueInstance* in = self(call);
    api->assignResult(call, "", 0);
    if (in == nullptr) return 0;
    const QueryScenario* s = checkScenario(call, in);
    if (s == nullptr) return 0;
    const char* text = P == P_SCEN ? s->name : P == P_VERSION ? s->version : s->resultSet;
    api->assignResult(call, text, static_cast<int64_t>(strnlen(text, 33)));
    return 0;
}

/* --------------------------------------------------------- the methods */

template <int32_t G>
int32_t getter(DvxCall* call);
template <int32_t G>
int32_t getterCheck(DvxCall* call);

const char* getterName(int32_t g) {
    static const char* const names[8] = {"getValue", "getValueTop", "getVector", "getVectorTop",
                                         "getScenValue", "getScenValueTop", "getScenVector", "getScenVectorTop"};
    return names[g];
}
template <int32_t G>
int32_t getter(DvxCall* call) {
    return getValueCmp<G>(call, getterName(G));
}
template <int32_t G>
int32_t getterCheck(DvxCall* call) {
    return getValueCmp0<G>(call, getterName(G));
}
template <int32_t P>
int32_t scenarioSetterCheck(DvxCall* call) {
    static const char* const names[3] = {"setScenario", "setScenarioVersion", "setResultSet"};
    return scenarioSettersCmp0(call, names[P]);
}
int32_t firstScenarioCheck(DvxCall* call) { return scenarioSettersCmp0(call, "firstScenario"); }
int32_t nextScenarioCheck(DvxCall* call) { return scenarioSettersCmp0(call, "nextScenario"); }

enum Shape : int32_t { S_NONE, S_TEXT, S_NUMBER, S_SELF };

struct QvMethod {
    const char* name;
    DvxCheckFn check;
    DvxRunFn run;
    int32_t fnClass;
    Shape shape;
};

constexpr DvxArgShape kOneText[1] = {{DVX_SHAPE_CHARACTER, 0, 0, {}}};
constexpr DvxArgShape kOneNumber[1] = {{DVX_SHAPE_NUMERIC, 0, 0, {}}};
constexpr DvxArgShape kAny{DVX_SHAPE_ANY, DVX_SHAPE_VARARGS, DVX_SHAPE_ARRAYOK, {}};

const QvMethod kMethods[] = {
    {"SETSCENARIO", scenarioSetterCheck<P_SCEN>, setParmCmp<P_SCEN>, DVX_CLASS_ROUTINE, S_TEXT},
    {"SETSCENARIOVERSION", scenarioSetterCheck<P_VERSION>, setParmCmp<P_VERSION>, DVX_CLASS_ROUTINE, S_TEXT},
    {"SETRESULTSET", scenarioSetterCheck<P_RESULTSET>, setParmCmp<P_RESULTSET>, DVX_CLASS_ROUTINE, S_TEXT},
    {"SETSTATISTIC", nullptr, setParmCmp<P_STAT>, DVX_CLASS_ROUTINE, S_TEXT},
    {"SETOUTPUTVAR", nullptr, setParmCmp<P_VAR>, DVX_CLASS_ROUTINE, S_TEXT},
    {"SETVARIABLE", nullptr, setParmCmp<P_VAR>, DVX_CLASS_ROUTINE, S_TEXT},
    {"SETHORIZON", nullptr, setParmCmp<P_HORIZON>, DVX_CLASS_ROUTINE, S_NUMBER},
    {"SETCUBE", nullptr, setParmCmp<P_CUBE>, DVX_CLASS_ROUTINE, S_NUMBER},
    {"GETVALUE", getterCheck<0>, getter<0>, DVX_CLASS_NUMERIC, S_SELF},
    {"GETVALUETOP", getterCheck<G_TOP>, getter<G_TOP>, DVX_CLASS_NUMERIC, S_SELF},
    {"GETSCENVALUE", getterCheck<G_SCEN>, getter<G_SCEN>, DVX_CLASS_NUMERIC, S_SELF},
    {"GETSCENVALUETOP", getterCheck<G_SCEN | G_TOP>, getter<G_SCEN | G_TOP>, DVX_CLASS_NUMERIC, S_SELF},
    {"GETVECTOR", getterCheck<G_VECTOR>, getter<G_VECTOR>, DVX_CLASS_ROUTINE, S_SELF},
    {"GETSCENVECTOR", getterCheck<G_SCEN | G_VECTOR>, getter<G_SCEN | G_VECTOR>, DVX_CLASS_ROUTINE, S_SELF},
    {"GETVECTORTOP", getterCheck<G_VECTOR | G_TOP>, getter<G_VECTOR | G_TOP>, DVX_CLASS_ROUTINE, S_SELF},
    {"GETSCENVECTORTOP", getterCheck<G_SCEN | G_VECTOR | G_TOP>, getter<G_SCEN | G_VECTOR | G_TOP>, DVX_CLASS_ROUTINE, S_SELF},
    {"RESET", nullptr, resetParmsCmp, DVX_CLASS_ROUTINE, S_NONE},
    {"FIRSTSCENARIO", firstScenarioCheck, firstScenarioCmp, DVX_CLASS_ROUTINE, S_NONE},
    {"NEXTSCENARIO", nextScenarioCheck, nextScenarioCmp, DVX_CLASS_ROUTINE, S_NONE},
    {"NUMSCENARIOS", nullptr, numScenariosCmp, DVX_CLASS_NUMERIC, S_NONE},
    {"GETSCENARIO", nullptr, getParmCmp<P_SCEN>, DVX_CLASS_TEXT, S_NONE},
    {"GETSCENARIOVERSION", nullptr, getParmCmp<P_VERSION>, DVX_CLASS_TEXT, S_NONE},
    {"GETRESULTSET", nullptr, getParmCmp<P_RESULTSET>, DVX_CLASS_TEXT, S_NONE},
};
static_assert(sizeof kMethods / sizeof kMethods[0] == 23);

}  // namespace

extern "C" QovStatus qovrskInstallQueryValObject(CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    DvxClass* k = api != nullptr ? api->registerClass(x->compiler, "QueryValue", createQueryVal, destroyQueryVal, x) : nullptr;
    if (k == nullptr) return 0x803FC009u;
    for (const QvMethod& m : kMethods) {
        FunctionDesc d{};
        d.check = m.check;
        d.run = m.run;
        d.name = m.name;
        d.fnClass = m.fnClass;
        d.context = x;
        switch (m.shape) {
        case S_TEXT: d.shapes = kOneText; d.shapeCount = 1; break;
        case S_NUMBER: d.shapes = kOneNumber; d.shapeCount = 1; break;
        case S_SELF: d.shapes = &kAny; d.shapeCount = 1; d.flags = DVX_FN_SELFCHECK; break;
        case S_NONE: break;
        }
        if (QovStatus st = api->registerMethod(k, &d); st != QOV_OK) return st;
    }
    return QOV_OK;
}
