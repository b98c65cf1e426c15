/*
** GET_QUERYVAL and GET_QUERYVAL_TOP of the General's computed methods
** (executor kind 1): one statistic of one output variable, or the value
** of one instrument variable, for the aggregate whose result row is being
** computed, or for the portfolio-level aggregate once it has been. Names
** are resolved once per call site; a run reads by index. The installer
** ends with the QueryValue object class.
*/
#include <cmath>
#include <cstring>

#include "grid/control/ostrelrows.h"
#include "grid/control/ostrelstatnames.h"
#include "grid/node/ostrel.h"
#include "objqueryval.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "rskqscen.h"
#include "skmem.h"

namespace {

constexpr int32_t kRunStress = 4;
constexpr int32_t kStatValue = 3;
constexpr int32_t kStatMtm = -1;
constexpr int32_t kRowHeader = static_cast<int32_t>(sizeof(OSTREL_HEADERROW));
static_assert(kRowHeader == 80);
static_assert(offsetof(OSTREL_HEADERROW, outVar) == 4 && offsetof(OSTREL_HEADERROW, baseValue) == 40);

const char* const kGetQ = "GET_QUERYVAL";
const char* const kGetQTop = "GET_QUERYVAL_TOP";

/*
** The state of a call site on one execution slot, copied from slot 0's
** after the check. The scenario fields serve GET_QUERYVAL_SCEN.
*/
struct QueryValCallData {
    int32_t     outVar;          /* position in the query's output-variable list, -1 none */
    int32_t     statMissing;     /* 1: the statistic argument is the missing value */
    int32_t     stat;            /* statistic index: 0 to 37 built-in, 38 on extra, -1 MtM */
    int32_t     instVar;         /* position in the instrument-variable list, -1 none */
    const char* name;            /* the registered name the call site uses */
    int32_t     topWarned;       /* 1 once message 465 has been written on this slot */
    int32_t     resultSetState;  /* -1 none, 1 literal */
    int32_t     scenMissing;
    int32_t     scenState;
    int32_t     versionState;
    int32_t     horizonMissing;  /* 1: the horizon argument is the literal missing value */
    int32_t     horizon;         /* the literal horizon, -1 none or invalid */
    int32_t     cube;            /* logical cube, 0-based */
    uint8_t     horizonByVar;    /* 1: the horizon is read at run time */
    uint8_t     scenByVar;
    uint8_t     versionByVar;
    uint8_t     resultSetByVar;
    uint8_t     cubeByVar;
    uint8_t     reserved[3];
    int32_t     warnings[6];     /* counters of the scenario variant */
    uint8_t     pad[40];         /* keeps neighbouring slots' records off one cache line */
};
static_assert(sizeof(QueryValCallData) == 128);

struct QueryValSite {
    int32_t          slots;
    int32_t          reserved;
    QueryValCallData data[1];
};

const NodeState* nodeOf(const CmpExecutor* x) { return static_cast<const NodeState*>(x->instance[QRI_W_NODE]); }

int32_t runTypeOf(const NodeState* ns) { return ns != nullptr ? ns->options.runType : 0; }

/* ASCII case-blind comparison of equal-length texts. */
bool sameAscii(const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        char p = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char q = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (p != q) return false;
    }
    return true;
}

bool isName(const char* text, int32_t len, const char* name) {
    return static_cast<int32_t>(strlen(name)) == len && sameAscii(text, name, len);
}

/* A record's name length: up to its NUL or blank padding. */
int32_t recordNameLen(const NameInfo& v) {
    int32_t n = 0;
    while (n < static_cast<int32_t>(sizeof v.name) && v.name[n] != 0) ++n;
    return rskStripLen(v.name, n);
}

/* The statistic of a name: built-in, alias or extra statistic; -2 when none. */
int32_t statisticNamed(CmpExecutor* x, const char* text, int32_t len) {
    for (int32_t i = 0; i < STATS_BUILTIN; ++i)
        if (isName(text, len, builtInStats[i])) return i;
    if (isName(text, len, "PL")) return kStatValue;
    if (isName(text, len, "MtM")) return kStatMtm;
    if (isName(text, len, "ALERTDATE")) return 2;
    if (isName(text, len, "EXPDATE")) return 1;
    int32_t extra = len > 0 ? getExtraStatIndex(static_cast<void**>(x->instance[QRI_W_SEFRANE]), text, len,
                                                rskCollation(x->instance))
                            : -1;
    return extra >= 0 ? extra : -2;
}

/* The logical cubes of the node's query (at least 1). */
int32_t logicalCubes(const CmpExecutor* x) {
    RskQueryCubes q{};
    rskNodeQueryCubes(x->instance, &q);
    return q.logicalCubes;
}

/*
** Compile-time check of both names (top: GET_QUERYVAL_TOP); messages to
** the compiler's journal, 1 refuses the call site.
*/
int32_t checkGetQuery(DvxCall* call, bool top) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    const char* name = top ? kGetQTop : kGetQ;
    const auto nameLen = static_cast<int32_t>(strlen(name));
    auto say = [&](int32_t level, int32_t n, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, level, rskMsg(n), args...);
    };
    auto refuse = [&](int32_t level, int32_t n, auto... args) {
        say(level, n, args...);
        return 1;
    };
    const NodeState* ns = nodeOf(x);
    if (runTypeOf(ns) == kRunStress) return refuse(QOV_LVL_ERROR, 835, nameLen, name);
    if (x->kind != CMPE_KIND_COMPUTED) return refuse(QOV_LVL_ERROR, 834, nameLen, name);
    if (call->argc < 1 || call->argc > 4) return refuse(QOV_LVL_WARN, 456, name);
    int32_t slots = api->slotCount(call->compiler);
    if (slots < 1) slots = 1;
    DvxExec* e0 = api->slotHandle(call->compiler, 0);
    QOVPool* pool = e0 != nullptr ? api->slotPool(e0) : nullptr;
    const uint64_t bytes = sizeof(QueryValSite) + sizeof(QueryValCallData) * static_cast<uint64_t>(slots - 1);
    auto* site = pool != nullptr ? static_cast<QueryValSite*>(qovmAllocTracker(__FILE__, __LINE__, pool, bytes, QOV_ALLOC_ZERO))
                                 : nullptr;
    if (site == nullptr) return refuse(QOV_LVL_ERROR, 146);
    site->slots = slots;
    api->setSiteData(call, site);
    QueryValCallData& r = site->data[0];
    r.outVar = -1;
    r.instVar = -1;
    r.stat = kStatValue;
    r.name = name;
    r.horizon = -1;
    r.resultSetState = -1;
    r.scenState = -1;
    r.versionState = -1;

    DvxArgDesc d{};
    if (call->argc >= 2) {
        api->argDesc(call, 2, &d);
        if (d.form != DVX_FORM_LITERAL) return refuse(QOV_LVL_ERROR, 463, name);
        if (d.type == 'n') {
            if (api->argMissingLiteral(call, 2) == 0) return refuse(QOV_LVL_ERROR, 463, name);
            r.statMissing = 1;
        } else {
            const DvxText* t = api->argText(call, 2);
            int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
            int32_t stat = len > 0 ? statisticNamed(x, t->text, len) : -2;
            if (stat == -2) {
                char text[65] = {};
                memcpy(text, t != nullptr ? t->text : "", static_cast<size_t>(len < 64 ? len : 64));
                return refuse(QOV_LVL_ERROR, 464, name, text);
            }
            r.stat = stat;
        }
    }
    api->argDesc(call, 1, &d);
    bool variableFound = false;
    bool horizonToo = true;
    if (d.form != DVX_FORM_LITERAL) return refuse(QOV_LVL_ERROR, 458, name);
    if (d.type == 'n') {
        if (api->argMissingLiteral(call, 1) == 0) return refuse(QOV_LVL_ERROR, 458, name);
        if (r.stat < 0 || r.stat > 2) return refuse(QOV_LVL_ERROR, 457, name);
        r.outVar = 0;
        variableFound = true;
    } else {
        const DvxText* t = api->argText(call, 1);
        const int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        const char* text = t != nullptr ? t->text : "";
        QOVCollator* coll = rskCollation(x->instance);
        const bool valueAlias = isName(text, len, "_value_");
        int32_t found = -1, pl = -1, value = -1;
        const NameInfo* vars = GetClientOutVars(ns);
        const int32_t n = vars != nullptr ? GetClientQryNumOutVars(ns, 0) : 0;
        for (int32_t i = 0; i < n && (found < 0 || pl < 0 || value < 0); ++i) {
            const int32_t vl = recordNameLen(vars[i]);
            if (found < 0 && vl == len && len > 0 && qovtwvCompup(coll, vars[i].name, text, len) == 0) found = i;
            if (pl < 0 && isName(vars[i].name, vl, "PL")) pl = i;
            if (value < 0 && isName(vars[i].name, vl, "VALUE")) value = i;
        }
        if (valueAlias) found = pl >= 0 ? pl : value;
        if (found >= 0) {
            if (r.statMissing != 0) return refuse(QOV_LVL_WARN, 468, name);
            r.outVar = found;
            variableFound = true;
        } else {
            const NodeQueryValues* q = ns != nullptr ? &ns->query : nullptr;
            const int32_t ni = q != nullptr && q->instVars != nullptr && q->varTable != nullptr ? q->instVarCount : 0;
            for (int32_t i = 0; i < ni && r.instVar < 0; ++i) {
                const int32_t at = q->instVars[i];
                if (at < 0 || at >= q->varTableCount) continue;
                const NameInfo& v = q->varTable[at];
                if (recordNameLen(v) == len && len > 0 && qovtwvCompup(coll, v.name, text, len) == 0) r.instVar = i;
            }
            if (r.instVar >= 0) {
                if (r.statMissing == 0) return refuse(QOV_LVL_ERROR, 469, name);
                variableFound = true;
            } else {
                say(QOV_LVL_WARN, 459, name, len, text);
                horizonToo = false;
            }
        }
    }
    if (horizonToo && call->argc >= 3) {
        api->argDesc(call, 3, &d);
        if (d.type != 'n' || d.form == DVX_FORM_ARRAY) return refuse(QOV_LVL_WARN, 466, name);
        if (d.form == DVX_FORM_LITERAL) {
            const double* v = api->argNum(call, 3);
            if (api->argMissingLiteral(call, 3) != 0 || v == nullptr || *v != *v) {
                r.horizonMissing = 1;
            } else if (*v < 1) {
                say(QOV_LVL_WARN, 466, name);
            } else {
                r.horizon = *v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(std::trunc(*v));
            }
        } else {
            r.horizonByVar = 1;
        }
    }
    for (int32_t i = 1; i < slots; ++i) site->data[i] = r;
    if (call->argc == 4) {
        api->argDesc(call, 4, &d);
        if (d.type != 'n') return refuse(QOV_LVL_WARN, 467, name);
    } else if ((call->argc == 3 || top) && logicalCubes(x) > 1 && variableFound) {
        say(QOV_LVL_WARN, 467, name);
    }
    return 0;
}

int32_t qovrskgetq_0(DvxCall* call) { return checkGetQuery(call, false); }
int32_t qovrskgetqt_0(DvxCall* call) { return checkGetQuery(call, true); }

/* An int for a message of a truncated value. */
int32_t asInt(double v) { return v > 2147483647.0 ? INT32_MAX : v < -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v); }

/* Run of both names: the value, or the missing value after each failure. */
int32_t qovrskgetq(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    const NodeState* ns = nodeOf(x);
    if (ns == nullptr || runTypeOf(ns) == kRunStress) return 0;
    auto* site = static_cast<QueryValSite*>(api->getSiteData(call));
    if (site == nullptr || call->slot < 0 || call->slot >= site->slots) return 0;
    QueryValCallData& r = site->data[call->slot];
    const bool top = r.name == kGetQTop;
    QOVJournal* jnl = api->compileJournal(x->compiler);
    auto say = [&](int32_t n, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(n), args...);
    };
    auto topAbsent = [&]() {
        if (r.topWarned == 0) {
            r.topWarned = 1;
            say(465, r.name);
        }
        return 0;
    };
    RskQueryCubes q{};
    rskNodeQueryCubes(x->instance, &q);
    const int32_t cubes = q.logicalCubes;
    /* The logical cube of argument 4, or -1 after 470 or 471. */
    auto cubeArg = [&]() {
        const double* p = api->argNum(call, 4);
        if (p == nullptr || *p != *p) {
            if (cubes == 1) return 0;
            say(471, r.name);
            return -1;
        }
        const double c = std::trunc(*p);
        if (c < 1 || c > cubes) {
            say(470, asInt(c), r.name);
            return -1;
        }
        return static_cast<int32_t>(c) - 1;
    };
    const NodeQueryValues& qv = ns->query;
    if (r.outVar < 0 && r.instVar >= 0) {
        int32_t c = 0;
        if (cubes > 1 && call->argc < 4) return 0;
        if (call->argc >= 4 && (c = cubeArg()) < 0) return 0;
        const double* values = top ? qv.topInstValues : qv.instValues;
        if (values == nullptr) return top ? topAbsent() : 0;
        *result = values[static_cast<int64_t>(c) * qv.instVarCount + r.instVar];
        return 0;
    }
    if (r.outVar < 0) return 0;
    const uint8_t* rows = top ? qv.topStatsRows : qv.statsRows;
    if (rows == nullptr) return top ? topAbsent() : 0;
    int32_t h = 0;
    if (call->argc < 3) {
        if (cubes > 1) return 0;
    } else {
        const double* p = api->argNum(call, 3);
        if (p == nullptr || *p != *p) {
            if (r.stat > 2) {
                say(466, r.name);
                return 0;
            }
        } else {
            const double v = std::trunc(*p);
            if (v < 1 || v > q.totalHorizons) {
                say(473, asInt(v), r.name);
                return 0;
            }
            h = static_cast<int32_t>(v) - 1;
        }
        if (call->argc == 3 && cubes > 1) return 0;
    }
    if (call->argc >= 4) {
        const int32_t c = cubeArg();
        if (c < 0) return 0;
        if (cubes > 1) {
            auto physical = [&](int32_t l) { return q.logicalToPhysical != nullptr ? q.logicalToPhysical[l] : l; };
            if (h >= rskNodeCubeHorizons(x->instance, physical(c), nullptr)) {
                say(472, h + 1, r.name, c + 1);
                return 0;
            }
            for (int32_t l = 0; l < c; ++l) h += rskNodeCubeHorizons(x->instance, physical(l), nullptr);
        }
    }
    const int32_t selected = qv.selectedStats > 0 ? qv.selectedStats : STATS_BUILTIN;
    const int64_t stride = kRowHeader + 8 * static_cast<int64_t>(selected);
    const int32_t nOut = GetClientQryNumOutVars(ns, 0);
    for (int32_t i = 0; i < nOut; ++i) {
        int32_t pos = 0;
        memcpy(&pos, rows + stride * i + offsetof(OSTREL_HEADERROW, outVar), sizeof pos);
        if (pos != r.outVar) continue;
        const uint8_t* row = rows + stride * (static_cast<int64_t>(nOut) * h + i);
        if (r.stat == kStatMtm) {
            memcpy(result, row + offsetof(OSTREL_HEADERROW, baseValue), sizeof(double));
        } else if (r.stat >= 0 && r.stat < selected) {
            memcpy(result, row + kRowHeader + 8 * static_cast<int64_t>(r.stat), sizeof(double));
        }
        return 0;
    }
    return 0;
}

}  // namespace

/*
** GET_QUERYVAL, then GET_QUERYVAL_TOP with the same run function; a failed
** registration writes message 475 and installation goes on. The QueryValue
** object class comes last; its status is the result.
*/
extern "C" QovStatus InstallGetQuery(CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = api != nullptr ? api->compileJournal(x->compiler) : nullptr;
    struct Entry {
        const char* name;
        DvxCheckFn check;
    };
    const Entry entries[] = {{kGetQ, &qovrskgetq_0}, {kGetQTop, &qovrskgetqt_0}};
    for (const Entry& e : entries)
        if (rskRegister(x, e.name, e.check, &qovrskgetq, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0) != QOV_OK &&
            jnl != nullptr)
            qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(475), e.name);
    return qovrskInstallQueryValObject(x);
}
