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
#include "grid/pricing/qovrsk.h"
#include "objqueryval.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "rskqscen.h"
#include "skmem.h"

namespace {

constexpr int32_t kRunStress = 4;
constexpr int32_t kStatValue = 3;
// Not an index into a row's statistics: the run functions branch on it and take the mark-to-market
// value from elsewhere. Because -1 is taken, "no such statistic" has to be -2.
constexpr int32_t kStatMtm = -1;
constexpr int32_t kRowHeader = static_cast<int32_t>(sizeof(OSTREL_HEADERROW));
// Rows are read as raw bytes at computed offsets, so a change of the header's layout must stop the
// build here instead of shifting each value read.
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
// The fields before pad take 88 bytes and pad fills up to 128. A new field has to be paid for by
// shortening pad.
static_assert(sizeof(QueryValCallData) == 128);

struct QueryValSite {
    int32_t          slots;
    int32_t          reserved;
    // Really as long as slots says: newSite allocates room for the further records behind this
    // one, so sizeof(QueryValSite) already counts the first.
    QueryValCallData data[1];
};

const NodeState* nodeOf(const CmpExecutor* x) { return static_cast<const NodeState*>(x->instance[QRI_W_NODE]); }

// Without a node state the run type is 0, which differs from kRunStress: the GET_QUERYVAL check
// then passes its stress test, while the GET_QUERYVAL_SCEN check refuses.
int32_t runTypeOf(const NodeState* ns) { return ns != nullptr ? ns->options.runType : 0; }

/* ASCII case-blind comparison of equal-length texts. */
bool sameAscii(const char* a, const char* b, int32_t n) {
    // Folds a to z alone and ignores the collation, unlike qovtwvCompup below; it serves the fixed
    // names, not the user's variable names.
    for (int32_t i = 0; i < n; ++i) {
        char p = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char q = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (p != q) return false;
    }
    return true;
}

// The lengths are compared first, so sameAscii does not run past the end of the shorter text.
bool isName(const char* text, int32_t len, const char* name) {
    return static_cast<int32_t>(strlen(name)) == len && sameAscii(text, name, len);
}

/* A record's name length: up to its NUL or blank padding. */
int32_t recordNameLen(const NameInfo& v) {
    // A name may fill the whole array with no NUL, hence the bound on the scan.
    int32_t n = 0;
    while (n < static_cast<int32_t>(sizeof v.name) && v.name[n] != 0) ++n;
    return rskStripLen(v.name, n);
}

/* The statistic of a name: built-in, alias or extra statistic; -2 when none. */
int32_t statisticNamed(CmpExecutor* x, const char* text, int32_t len) {
    // The order decides between equal names: built-in statistics win over the aliases, and these
    // over the extra statistics. PL gives 3, MtM -1, ALERTDATE 2 and EXPDATE 1.
    for (int32_t i = 0; i < STATS_BUILTIN; ++i)
        if (isName(text, len, builtInStats[i])) return i;
    if (isName(text, len, "PL")) return kStatValue;
    if (isName(text, len, "MtM")) return kStatMtm;
    if (isName(text, len, "ALERTDATE")) return 2;
    if (isName(text, len, "EXPDATE")) return 1;
    int32_t extra = len > 0 ? getExtraStatIndex(static_cast<void**>(x->instance[QRI_W_SEFRANE]), text, len,
                                                rskCollation(x->instance))
                            : -1;
    // A negative answer is turned into -2 here; passed on as -1 it would be taken for MtM.
    return extra >= 0 ? extra : -2;
}

/* The logical cubes of the node's query (at least 1). */
int32_t logicalCubes(const CmpExecutor* x) {
    RskQueryCubes q{};
    rskNodeQueryCubes(x->instance, &q);
    return q.logicalCubes;
}

/*
** A call site's records, one per execution slot, from slot 0's pool and
** attached to the call; record 0 made ready. Null without memory.
*/
QueryValSite* newSite(DvxCall* call, const char* name) {
    const DvxApi* api = cmpeApi(static_cast<CmpExecutor*>(call->context));
    int32_t slots = api->slotCount(call->compiler);
    if (slots < 1) slots = 1;
    DvxExec* e0 = api->slotHandle(call->compiler, 0);
    QOVPool* pool = e0 != nullptr ? api->slotPool(e0) : nullptr;
    // sizeof(QueryValSite) is 136 with its one record, so four slots need 136 + 3 * 128 = 520
    // bytes.
    const uint64_t bytes = sizeof(QueryValSite) + sizeof(QueryValCallData) * static_cast<uint64_t>(slots - 1);
    // The memory is asked for zeroed: flags, counters and the cube rely on starting at 0, and the
    // lines below set just the fields whose start value is something else. The pool owns the
    // block; nothing here frees it.
    auto* site = pool != nullptr ? static_cast<QueryValSite*>(qovmAllocTracker(__FILE__, __LINE__, pool, bytes, QOV_ALLOC_ZERO))
                                 : nullptr;
    if (site == nullptr) return nullptr;
    site->slots = slots;
    // Attached before the arguments are checked, so a call site refused later still has its
    // record.
    api->setSiteData(call, site);
    QueryValCallData& r = site->data[0];
    r.outVar = -1;
    r.instVar = -1;
    // A call without argument 2 asks for the value statistic.
    r.stat = kStatValue;
    r.name = name;
    r.horizon = -1;
    r.resultSetState = -1;
    r.scenState = -1;
    r.versionState = -1;
    return site;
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
    // Without a journal the message is dropped, but refuse still returns 1, so the outcome of the
    // check does not depend on the journal.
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
    QueryValSite* site = newSite(call, name);
    if (site == nullptr) return refuse(QOV_LVL_ERROR, 146);
    const int32_t slots = site->slots;
    // The check writes to slot 0's record alone. Whatever the other slots need must be in it
    // before the copy loop near the end.
    QueryValCallData& r = site->data[0];

    DvxArgDesc d{};
    // Argument 2 comes before argument 1 because the rules for the variable depend on the
    // statistic: messages 457, 468 and 469 test r.stat or r.statMissing.
    if (call->argc >= 2) {
        api->argDesc(call, 2, &d);
        if (d.form != DVX_FORM_LITERAL) return refuse(QOV_LVL_ERROR, 463, name);
        // The one number accepted as a statistic is the literal missing value; it marks a request
        // for an instrument variable.
        if (d.type == 'n') {
            if (api->argMissingLiteral(call, 2) == 0) return refuse(QOV_LVL_ERROR, 463, name);
            r.statMissing = 1;
        } else {
            const DvxText* t = api->argText(call, 2);
            int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
            int32_t stat = len > 0 ? statisticNamed(x, t->text, len) : -2;
            if (stat == -2) {
                char text[65] = {};
                // At most 64 bytes go into a zeroed buffer of 65, so the text stays terminated. A
                // null or blank argument gives length 0 and an empty text in message 464.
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
        // A missing variable is allowed for statistics 0 to 2 alone, and these are then read from
        // variable 0's row. With argument 2 left out or missing, r.stat is still 3, so the call is
        // refused.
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
        // The scan stops early once the name, PL and VALUE have all been met. With duplicate names
        // the first one counts. The user's name is compared by the collator, the two fixed names
        // by ASCII.
        for (int32_t i = 0; i < n && (found < 0 || pl < 0 || value < 0); ++i) {
            const int32_t vl = recordNameLen(vars[i]);
            if (found < 0 && vl == len && len > 0 && qovtwvCompup(coll, vars[i].name, text, len) == 0) found = i;
            if (pl < 0 && isName(vars[i].name, vl, "PL")) pl = i;
            if (value < 0 && isName(vars[i].name, vl, "VALUE")) value = i;
        }
        // PL is preferred to VALUE, whatever their order in the list. This replaces even a direct
        // match of the text; with neither variable present, found is -1 and the name is tried
        // among the instrument variables.
        if (valueAlias) found = pl >= 0 ? pl : value;
        if (found >= 0) {
            // An output variable needs a statistic and an instrument variable needs the missing
            // value in its place. Leaving argument 2 out counts as a statistic, so an instrument
            // variable takes two arguments at least.
            if (r.statMissing != 0) return refuse(QOV_LVL_WARN, 468, name);
            r.outVar = found;
            variableFound = true;
        } else {
            const NodeQueryValues* q = ns != nullptr ? &ns->query : nullptr;
            const int32_t ni = q != nullptr && q->instVars != nullptr && q->varTable != nullptr ? q->instVarCount : 0;
            for (int32_t i = 0; i < ni && r.instVar < 0; ++i) {
                // instVars holds positions in varTable. What is kept in r.instVar is the position
                // i in instVars, not the table position, because the run indexes the value arrays
                // by it.
                const int32_t at = q->instVars[i];
                if (at < 0 || at >= q->varTableCount) continue;
                const NameInfo& v = q->varTable[at];
                if (recordNameLen(v) == len && len > 0 && qovtwvCompup(coll, v.name, text, len) == 0) r.instVar = i;
            }
            if (r.instVar >= 0) {
                if (r.statMissing == 0) return refuse(QOV_LVL_ERROR, 469, name);
                variableFound = true;
            } else {
                // An unknown name is a warning and the call site is accepted. Both positions stay
                // -1, so each run gives the missing value, and the horizon argument is not looked
                // at.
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
                // Fractions are cut, so 2.9 gives 2. Large values are held at INT32_MAX because
                // converting a double outside the range of int32_t is undefined.
                r.horizon = *v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(std::trunc(*v));
            }
        } else {
            r.horizonByVar = 1;
        }
    }
    // Must follow the last change to r; the check of argument 4 below alters no record and may
    // come after it.
    for (int32_t i = 1; i < slots; ++i) site->data[i] = r;
    if (call->argc == 4) {
        api->argDesc(call, 4, &d);
        if (d.type != 'n') return refuse(QOV_LVL_WARN, 467, name);
    } else if ((call->argc == 3 || top) && logicalCubes(x) > 1 && variableFound) {
        // The call site is accepted, but with several logical cubes and no argument 4 the run
        // cannot choose one and gives the missing value.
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
    // Argument 0 is the result cell. It is set to missing before anything can fail, so the early
    // returns below need to do nothing more.
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    const NodeState* ns = nodeOf(x);
    if (ns == nullptr || runTypeOf(ns) == kRunStress) return 0;
    auto* site = static_cast<QueryValSite*>(api->getSiteData(call));
    // The records were sized by the slot count at compile time; a slot number outside that has no
    // record to use.
    if (site == nullptr || call->slot < 0 || call->slot >= site->slots) return 0;
    QueryValCallData& r = site->data[call->slot];
    // Compares addresses, not texts. This works because checkGetQuery stores the same constant in
    // the record; a copy of the name would make the run read the aggregate's own rows.
    const bool top = r.name == kGetQTop;
    QOVJournal* jnl = api->compileJournal(x->compiler);
    auto say = [&](int32_t n, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(n), args...);
    };
    auto topAbsent = [&]() {
        // The flag is in the slot's own record, so message 465 can appear once per slot, not once
        // per call site.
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
            // With one logical cube a missing cube number is harmless and means that cube; with
            // several it is ambiguous and costs message 471.
            if (cubes == 1) return 0;
            say(471, r.name);
            return -1;
        }
        // Cube numbers are 1-based for the user and 0-based in the code: 2.7 is cut to 2 and
        // returned as 1.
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
        // Several cubes and no cube argument: the missing value without a message at run time.
        if (cubes > 1 && call->argc < 4) return 0;
        if (call->argc >= 4 && (c = cubeArg()) < 0) return 0;
        // The values lie cube after cube, instVarCount to each. With 5 instrument variables, cube
        // 3 (c = 2) and position 1 read entry 2 * 5 + 1 = 11.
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
            // A missing horizon is accepted for MtM and statistics 0 to 2, which are then read
            // from the first horizon's row. From 3 on a horizon has to be named.
            if (r.stat > 2) {
                say(466, r.name);
                return 0;
            }
        } else {
            const double v = std::trunc(*p);
            // This bound covers the horizons of all cubes together. The bound of the chosen cube
            // is tested further down, once the cube is known.
            if (v < 1 || v > q.totalHorizons) {
                say(473, asInt(v), r.name);
                return 0;
            }
            h = static_cast<int32_t>(v) - 1;
        }
        if (call->argc == 3 && cubes > 1) return 0;
    }
    if (call->argc >= 4) {
        // Checked even when there is one cube, so a number out of range gives the missing value
        // there too.
        const int32_t c = cubeArg();
        if (c < 0) return 0;
        if (cubes > 1) {
            auto physical = [&](int32_t l) { return q.logicalToPhysical != nullptr ? q.logicalToPhysical[l] : l; };
            // Has to come before h is shifted. A horizon past the end of its cube would otherwise
            // fall on the rows of the next cube and return a plausible but wrong value.
            if (h >= rskNodeCubeHorizons(x->instance, physical(c), nullptr)) {
                say(472, h + 1, r.name, c + 1);
                return 0;
            }
            // Turns the horizon within the cube into one across all cubes. If the first cube has 3
            // horizons, horizon 2 of the second cube (h = 1) becomes 1 + 3 = 4. Horizon counts are
            // kept per physical cube, hence the mapping.
            for (int32_t l = 0; l < c; ++l) h += rskNodeCubeHorizons(x->instance, physical(l), nullptr);
        }
    }
    // A count of 0 means no selection was made, and the rows then hold all built-in statistics.
    const int32_t selected = qv.selectedStats > 0 ? qv.selectedStats : STATS_BUILTIN;
    // A row is the header and then one double per selected statistic: with 5 selected, 80 + 8 * 5
    // = 120 bytes.
    const int64_t stride = kRowHeader + 8 * static_cast<int64_t>(selected);
    const int32_t nOut = GetClientQryNumOutVars(ns, 0);
    // Rows need not follow the order of the query's variables, so the first horizon's block is
    // searched by the position in the row header. The same place i then serves in block h: with 2
    // variables, h = 4 and i = 1 lead to row 9.
    for (int32_t i = 0; i < nOut; ++i) {
        int32_t pos = 0;
        // The rows are a plain byte block; copying avoids reading an int through a cast pointer.
        memcpy(&pos, rows + stride * i + offsetof(OSTREL_HEADERROW, outVar), sizeof pos);
        if (pos != r.outVar) continue;
        const uint8_t* row = rows + stride * (static_cast<int64_t>(nOut) * h + i);
        // MtM comes from the row header, the rest from the doubles behind it. A statistic index at
        // or past the selected count is not in the row, and the result stays missing.
        if (r.stat == kStatMtm) {
            memcpy(result, row + offsetof(OSTREL_HEADERROW, baseValue), sizeof(double));
        } else if (r.stat >= 0 && r.stat < selected) {
            memcpy(result, row + kRowHeader + 8 * static_cast<int64_t>(r.stat), sizeof(double));
        }
        return 0;
    }
    return 0;
}

/* ------------------------------------------------------ GET_QUERYVAL_SCEN */

const char* const kGetQScen = "GET_QUERYVAL_SCEN";
constexpr int32_t kRowBytes = static_cast<int32_t>(sizeof(OSTREL_VALUEROW));
// Value rows have a fixed size, unlike the statistics rows above, whose length depends on the
// selection. The code below steps through them by this constant.
static_assert(kRowBytes == 88);
constexpr size_t kRowOutVar = offsetof(OSTREL_VALUEROW, header.outVar);
constexpr size_t kRowInsts = offsetof(OSTREL_VALUEROW, header.instCount);
constexpr size_t kRowAlert = offsetof(OSTREL_VALUEROW, header.alertDateTime);
constexpr size_t kRowExpiry = offsetof(OSTREL_VALUEROW, header.expireDateTime);
constexpr size_t kRowMtm = offsetof(OSTREL_VALUEROW, header.baseValue);
static_assert(kRowOutVar == 4 && kRowInsts == 16 && kRowAlert == 24 && kRowExpiry == 32 && kRowMtm == 40);
/* The warning counters of a call site's record. */
enum ScenCounter : int32_t { kNotFound = 0, kStatGone = 1, kHorizonGone = 2, kVersionUnused = 3, kBeyond = 4, kCubeNeeded = 5 };
// Applies per counter and slot: the first ten messages are written, later ones just counted. Some
// messages share a counter, such as 730 and 732 on kStatGone, so together they get ten.
constexpr int32_t kScenLimit = 10;

const QovrskPrivate* computeOf(const CmpExecutor* x) { return static_cast<const QovrskPrivate*>(x->instance[QRI_W_COMPUTE]); }

/*
** Arguments 4 to 6 (scenario, version, result set) at compile time: a
** numeric one must be the literal missing value (else message n and 1),
** a character variable is read at run time, a character literal is kept.
*/
int32_t checkNameArg(DvxCall* call, int32_t k, int32_t n, int32_t* missing, int32_t* state, uint8_t* byVar) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    DvxArgDesc d{};
    api->argDesc(call, k, &d);
    if (d.type == 'n') {
        // A numeric variable is refused as well, since its value is not known to be missing until
        // run time.
        if (d.form != DVX_FORM_LITERAL || api->argMissingLiteral(call, k) == 0) {
            if (QOVJournal* jnl = rskCompileJnl(api, call)) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(n), kGetQScen);
            return 1;
        }
        // Null for the version and the result set: for these a missing value has the same effect
        // as leaving the argument out.
        if (missing != nullptr) *missing = 1;
        *state = -1;
    } else if (d.form == DVX_FORM_LITERAL) {
        *state = 1;
    } else {
        *byVar = 1;
    }
    return 0;
}

/* Compile-time check of GET_QUERYVAL_SCEN: 1 refuses the call site. */
int32_t qovrskgetqs_0(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    const char* name = kGetQScen;
    const auto nameLen = static_cast<int32_t>(strlen(name));
    auto refuse = [&](int32_t level, int32_t n, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, level, rskMsg(n), args...);
        return 1;
    };
    const int32_t argc = call->argc;
    if (argc < 1 || argc > 7) return refuse(QOV_LVL_WARN, 718, name);
    const NodeState* ns = nodeOf(x);
    // Refused without a message of its own when the run is not a stress run. Past this line ns
    // cannot be null, since a null node state has run type 0.
    if (runTypeOf(ns) != kRunStress) return 1;
    const bool rollup = x->kind == CMPE_KIND_SCENQUERY;
    if (x->kind != CMPE_KIND_COMPUTED && !rollup) return refuse(QOV_LVL_ERROR, 834, nameLen, name);
    QueryValSite* site = newSite(call, name);
    if (site == nullptr) return refuse(QOV_LVL_ERROR, 146);
    QueryValCallData& r = site->data[0];
    DvxArgDesc d{};
    // Kept outside the branch because message 724, written after the horizon checks, still needs
    // the text.
    char statText[65] = {};
    int32_t statLen = 0;
    if (argc >= 2) {
        api->argDesc(call, 2, &d);
        if (d.form != DVX_FORM_LITERAL) return refuse(QOV_LVL_ERROR, 463, name);
        if (d.type == 'n') {
            if (api->argMissingLiteral(call, 2) == 0) return refuse(QOV_LVL_ERROR, 463, name);
            r.statMissing = 1;
            // Without a scenario argument a missing statistic means mark-to-market. With one,
            // r.stat stays at the value statistic and the run warns with 732.
            if (argc < 4) r.stat = kStatMtm;
        } else {
            const DvxText* t = api->argText(call, 2);
            statLen = t != nullptr ? rskStripLen(t->text, t->length) : 0;
            if (statLen > 64) statLen = 64;
            if (statLen > 0) memcpy(statText, t->text, static_cast<size_t>(statLen));
            const int32_t stat = statLen > 0 ? statisticNamed(x, statText, statLen) : -2;
            if (stat == -2) return refuse(QOV_LVL_ERROR, 464, name, statText);
            r.stat = stat;
        }
    }
    api->argDesc(call, 1, &d);
    if (d.form != DVX_FORM_LITERAL) return refuse(QOV_LVL_ERROR, 458, name);
    if (d.type == 'n') {
        if (api->argMissingLiteral(call, 1) == 0) return refuse(QOV_LVL_ERROR, 458, name);
        if (r.stat < 0 || r.stat > 2) return refuse(QOV_LVL_ERROR, 457, name);
        r.outVar = 0;
    } else {
        const DvxText* t = api->argText(call, 1);
        const int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        const char* text = t != nullptr ? t->text : "";
        QOVCollator* coll = rskCollation(x->instance);
        // PL cannot be named directly here, yet "_value_" below can still resolve to a variable
        // called PL.
        if (len == 2 && qovtwvCompup(coll, text, "PL", 2) == 0) return refuse(QOV_LVL_ERROR, 460, len, text, name);
        // r.outVar is a position in one of two lists, depending on the executor kind. The run
        // makes the same distinction when it reads by that position.
        const NameInfo* vars = rollup ? ns->query.rollupVars : GetClientOutVars(ns);
        const int32_t n = vars == nullptr ? 0 : rollup ? ns->query.rollupVarCount : GetClientQryNumOutVars(ns, 0);
        int32_t found = -1, pl = -1, value = -1;
        for (int32_t i = 0; i < n && (found < 0 || pl < 0 || value < 0); ++i) {
            const int32_t vl = recordNameLen(vars[i]);
            if (found < 0 && vl == len && len > 0 && qovtwvCompup(coll, vars[i].name, text, len) == 0) found = i;
            if (pl < 0 && isName(vars[i].name, vl, "PL")) pl = i;
            if (value < 0 && isName(vars[i].name, vl, "VALUE")) value = i;
        }
        if (isName(text, len, "_value_")) found = pl >= 0 ? pl : value;
        // Instrument variables are not tried here, so an unknown name refuses the call site, where
        // GET_QUERYVAL would warn and accept it.
        if (found < 0) return rollup ? refuse(QOV_LVL_ERROR, 462, len, text, name) : refuse(QOV_LVL_ERROR, 461, name, len, text);
        r.outVar = found;
    }
    if (argc >= 3) {
        api->argDesc(call, 3, &d);
        if (d.type != 'n' || d.form == DVX_FORM_ARRAY) return refuse(QOV_LVL_WARN, 474, name);
        if (d.form == DVX_FORM_LITERAL) {
            const double* v = api->argNum(call, 3);
            if (api->argMissingLiteral(call, 3) != 0 || v == nullptr || *v != *v) {
                r.horizonMissing = 1;
            } else if (*v < 0) {
                // Zero is a valid horizon here, unlike in GET_QUERYVAL. A negative one is replaced
                // by 1 after the warning; 0.5 is not negative and is cut to 0.
                if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(474), name);
                r.horizon = 1;
            } else {
                r.horizon = *v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(std::trunc(*v));
            }
        } else {
            r.horizonByVar = 1;
        }
    }
    const int32_t slots = site->slots;
    // Done before the return for three arguments or fewer, so that those call sites have all slots
    // filled too. What arguments 4 to 7 add is copied field by field at the end.
    for (int32_t i = 1; i < slots; ++i) site->data[i] = r;
    // Only statistics 0 to 3 and MtM exist for a scenario; the other built-in ones and the extra
    // statistics are refused.
    if (r.stat != 3 && r.stat != 0 && r.stat != kStatMtm && r.stat != 2 && r.stat != 1)
        return refuse(QOV_LVL_WARN, 724, statLen, statText, name);
    if (argc <= 3) return 0;
    // checkNameArg has already written the message, so its refusal is just passed on.
    if (checkNameArg(call, 4, 721, &r.scenMissing, &r.scenState, &r.scenByVar) != 0) return 1;
    if (argc >= 5 && checkNameArg(call, 5, 723, nullptr, &r.versionState, &r.versionByVar) != 0) return 1;
    if (argc >= 6 && checkNameArg(call, 6, 720, nullptr, &r.resultSetState, &r.resultSetByVar) != 0) return 1;
    if (argc == 7) {
        api->argDesc(call, 7, &d);
        if (d.type != 'n') return refuse(QOV_LVL_WARN, 719, name);
        if (d.form != DVX_FORM_LITERAL) {
            r.cubeByVar = 1;
        } else if (api->argMissingLiteral(call, 7) == 0) {
            const double* v = api->argNum(call, 7);
            const int32_t cubes = logicalCubes(x);
            const double c = v != nullptr && *v == *v ? std::trunc(*v) : 0;
            // A number out of range warns with 739 and also stays on cube 0. With 3 cubes, 3.9 is
            // cut to 3 and stored as 2, while 4 falls back to 0.
            if (c >= 1 && c <= cubes) {
                r.cube = static_cast<int32_t>(c) - 1;
            } else if (jnl != nullptr) {
                qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(739), name, asInt(c), cubes);
            }
        }
    }
    for (int32_t i = 1; i < slots; ++i) {
        QueryValCallData& o = site->data[i];
        o.scenMissing = r.scenMissing;
        o.scenState = r.scenState;
        o.scenByVar = r.scenByVar;
        o.versionState = r.versionState;
        o.versionByVar = r.versionByVar;
        o.resultSetState = r.resultSetState;
        o.resultSetByVar = r.resultSetByVar;
        o.cube = r.cube;
        o.cubeByVar = r.cubeByVar;
    }
    return 0;
}

/* A bounded, NUL-terminated copy of a text value for a message. */
struct MsgText {
    char text[65];
};
MsgText msgText(const DvxText* t) {
    // Zeroed first, so the text is terminated even when 64 bytes are copied, and a null argument
    // gives an empty string.
    MsgText m{};
    const int32_t n = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    if (n > 0) memcpy(m.text, t->text, static_cast<size_t>(n < 64 ? n : 64));
    return m;
}

/* What one run of GET_QUERYVAL_SCEN works on. */
struct ScenRun {
    CmpExecutor*           x;
    const DvxApi*          api;
    DvxCall*               call;
    const NodeState*       ns;
    const QovrskPrivate*   q;
    QueryValCallData*      r;
    // The logical cube, 0-based; selects the block of value rows and the value vectors.
    int32_t                logical;
    // The physical cube, which indexes the cubes and result sets of the compute state. It must be
    // worked out again whenever logical changes.
    int32_t                physical;
    int32_t                logicalCount;
    int32_t                vars;        /* output variables of a value-row block */
    const uint8_t*         rows;        /* the logical cube's block of value rows, null none */
    const DvxText*         resultSet;   /* argument 6's name, null none */
};

int32_t rowOutVar(const uint8_t* row) {
    int32_t v = 0;
    memcpy(&v, row + kRowOutVar, sizeof v);
    return v;
}

// The second parameter is a byte offset from the start of the row, one of the kRow constants.
double rowDouble(const uint8_t* row, size_t at) {
    double v = 0;
    memcpy(&v, row + at, sizeof v);
    return v;
}

/* The values of one state of a position on a physical cube. */
int32_t valuesPerState(const ScenRun& c) {
    // Gives 0 when the compute state or the cube is absent or the cube is out of range.
    return c.q != nullptr && c.q->cubes != nullptr && c.physical >= 0 && c.physical < rskNodeResultSets(c.x->instance)
               ? c.q->cubes[c.physical].valuesPerHorizon
               : 0;
}

/* The column of an output variable in the value vectors. */
int32_t outVarColumn(const NodeState* ns, int32_t v) {
    // Without a column map the variable's own position is the column.
    return ns->query.outVarColumns != nullptr ? ns->query.outVarColumns[v] : v;
}

/* The value vector of (aggregate, logical cube, entry) with vars entries per cube; null none. */
const double* valueVector(const NodeState* ns, int32_t cubes, int32_t cube, int32_t vars, int32_t entry) {
    if (ns->query.valueVectors == nullptr || entry < 0) return nullptr;
    // Aggregates are outermost, then cubes, then entries: aggregate 2 of 3 cubes, cube 1, 4
    // entries and entry 2 give (2 * 3 + 1) * 4 + 2 = 30. The 64-bit cast keeps the product from
    // overflowing.
    const int64_t i = (static_cast<int64_t>(ns->query.aggregate) * cubes + cube) * vars + entry;
    return i >= 0 ? ns->query.valueVectors[i] : nullptr;
}

/* The mark-to-market value of the call's variable (missing when it cannot be read). */
double mtmForStress(const ScenRun& c) {
    const double missing = skMissVal('.');
    const NodeState* ns = c.ns;
    const bool compJoin = c.q != nullptr && c.q->compJoin != 0;
    const StressResultSet* set = nullptr;
    int32_t offset = -1;
    // The result set is looked up when argument 6 names one or when compJoin is set. The offset is
    // used below just in the branch that has found a set.
    if (c.resultSet != nullptr || compJoin)
        set = static_cast<const StressResultSet*>(findResultSet(c.x->instance, c.physical, c.resultSet, &offset));
    if (c.x->kind == CMPE_KIND_COMPUTED) {
        // Asked for with a result set argument, the value comes from the value vectors and a set
        // not found gives missing. With fewer arguments the value row's header already has it.
        if (c.call->argc >= 6) {
            if (set == nullptr || c.rows == nullptr) return missing;
            // The base column is that of the whole computation, or with compJoin that of the cube,
            // and offset then picks the set's value behind it.
            int32_t base = c.q != nullptr ? c.q->baseValueColumn : 0;
            if (compJoin)
                base = ns->cubes != nullptr && c.physical < ns->base.cubeCount ? ns->cubes[c.physical].valueColumn : 0;
            const double* v = valueVector(ns, c.logicalCount, c.logical, GetClientQryNumOutVars(ns, ns->query.queryKind),
                                          outVarColumn(ns, c.r->outVar));
            return v != nullptr ? v[base + offset] : missing;
        }
        double value = missing;
        for (int32_t i = 0; c.rows != nullptr && i < c.vars; ++i)
            if (rowOutVar(c.rows + static_cast<int64_t>(kRowBytes) * i) == c.r->outVar)
                value = rowDouble(c.rows + static_cast<int64_t>(kRowBytes) * i, kRowMtm);
        return value;
    }
    // From here on the roll-up case: the values belong to single positions and are kept per
    // execution slot, so the slot decides which array is read.
    const int32_t slot = c.call->slot;
    const double* base = nullptr;
    if (set != nullptr) {
        base = set->slotEntries != nullptr ? static_cast<const double*>(set->slotEntries[slot]) : nullptr;
    } else if (c.q != nullptr && c.q->threads != nullptr && slot < c.q->threadCount && c.q->threads[slot] != nullptr) {
        const ThreadCtx* t = c.q->threads[slot];
        base = t->cubeBaseValues != nullptr && c.physical >= 0 ? t->cubeBaseValues[c.physical] : nullptr;
    }
    if (base == nullptr) return missing;
    // The array holds one group of values per instrument. With 6 values per state, instrument 3
    // and variable 2 read entry 6 * 3 + 2 = 20. A negative instrument number gives the missing
    // value.
    const int64_t inst = cmpeGetInstNum(c.x, slot);
    return inst >= 0 ? base[static_cast<int64_t>(valuesPerState(c)) * inst + c.r->outVar] : missing;
}

/* Run of GET_QUERYVAL_SCEN: the value, or the missing value after each failure. */
int32_t qovrskgetqs(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    const NodeState* ns = nodeOf(x);
    if (ns == nullptr || runTypeOf(ns) != kRunStress) return 0;
    auto* site = static_cast<QueryValSite*>(api->getSiteData(call));
    if (site == nullptr || call->slot < 0 || call->slot >= site->slots) return 0;
    QueryValCallData& r = site->data[call->slot];
    const int32_t argc = call->argc;
    const char* name = r.name;
    QOVJournal* jnl = rskExecJnl(call);
    const MethodSpec* running = cmpeGetMethodName(x, call->slot);
    const char* method = running != nullptr ? running->name : "";
    // The counters live in the slot's record and survive from call to call, so the limit holds for
    // the whole use of the record, not for one run.
    auto limited = [&](int32_t counter, int32_t level, int32_t n, auto... args) {
        if (++r.warnings[counter] <= kScenLimit && jnl != nullptr) qovlStatusToJnl(jnl, level, rskMsg(n), args...);
    };
    // Filled by position: the order must follow the members of ScenRun. One logical cube is
    // assumed until the query has been asked.
    ScenRun c{x, api, call, ns, computeOf(x), &r, 0, 0, 1, 0, nullptr, nullptr};
    const bool rollup = x->kind == CMPE_KIND_SCENQUERY;
    // With compJoin a computed method has to name the cube in argument 7. Otherwise each run gives
    // missing, and message 740 is written once per slot.
    if (!rollup && c.q != nullptr && c.q->compJoin != 0 && argc < 7) {
        if (r.warnings[kCubeNeeded] == 0 && jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(740), name);
        r.warnings[kCubeNeeded] = 1;
        return 0;
    }
    RskQueryCubes qc{};
    rskNodeQueryCubes(x->instance, &qc);
    c.logicalCount = qc.logicalCubes;
    auto physicalOf = [&](int32_t l) { return qc.logicalToPhysical != nullptr ? qc.logicalToPhysical[l] : l; };
    if (rollup) {
        // A roll-up takes no cube from the call: it works on the cube its thread is busy with, and
        // the logical one is derived from that.
        const ThreadCtx* t = c.q != nullptr && c.q->threads != nullptr && call->slot < c.q->threadCount
                                 ? c.q->threads[call->slot]
                                 : nullptr;
        c.physical = t != nullptr ? t->currentCube : 0;
        c.logical = ns->cubes != nullptr && c.physical >= 0 && c.physical < ns->base.cubeCount
                        ? ns->cubes[c.physical].logicalIndex
                        : 0;
        c.vars = ns->query.rollupVarCount;
    } else {
        c.logical = r.cube;
        c.physical = physicalOf(c.logical);
        c.vars = GetClientQryNumOutVars(ns, 0);
    }
    if (argc >= 3 && r.horizonByVar != 0) {
        const double* p = api->argNum(call, 3);
        if (p == nullptr || *p != *p) {
            r.horizonMissing = 1;
        } else {
            // The record outlives the call, so a missing horizon from an earlier run has to be
            // cleared here.
            r.horizonMissing = 0;
            if (*p < 0) {
                if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(474), name);
                r.horizon = 1;
            } else {
                r.horizon = *p >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(std::trunc(*p));
            }
        }
    }
    if (argc < 4) {
        if (r.statMissing != 0) limited(kStatGone, QOV_LVL_WARN, 730, name, method);
        if (r.horizonMissing != 0) limited(kHorizonGone, QOV_LVL_WARN, 731, name, method);
    }
    if (argc == 7 && !rollup && r.cubeByVar != 0) {
        const double* p = api->argNum(call, 7);
        const double v = p != nullptr && *p == *p ? std::trunc(*p) : 0;
        // A cube read at run time that is missing or out of range falls back to the first one;
        // only the latter writes message 739, and to the compiler's journal.
        c.logical = 0;
        if (v >= 1 && v <= c.logicalCount) {
            c.logical = static_cast<int32_t>(v) - 1;
        } else if (p != nullptr && *p == *p) {
            if (QOVJournal* cj = api->compileJournal(x->compiler))
                qovlStatusToJnl(cj, QOV_LVL_WARN, rskMsg(739), name, asInt(v), c.logicalCount);
        }
        c.physical = physicalOf(c.logical);
    }
    // Must come after the cube is settled, since the block depends on it: with 3 variables,
    // logical cube 2 starts 88 * 3 * 2 = 528 bytes in.
    if (ns->query.valueRows != nullptr)
        c.rows = ns->query.valueRows + static_cast<int64_t>(kRowBytes) * c.vars * c.logical;
    if (argc < 2) return 0;
    // Statistic 0 is the number of instruments, taken from the header of the block's first row. A
    // roll-up computes for one position at a time, so there it is 1.
    if (r.outVar == 0 && r.stat == 0) {
        if (!rollup) {
            int32_t n = 0;
            if (c.rows != nullptr) memcpy(&n, c.rows + kRowInsts, sizeof n);
            if (c.rows != nullptr) *result = n;
        } else {
            *result = 1.0;
        }
        return 0;
    }
    DvxText* resultSet = nullptr;
    if (argc >= 6 && (r.resultSetState == 1 || r.resultSetByVar != 0)) {
        DvxArgDesc d{};
        api->argDesc(call, 6, &d);
        if (d.type != 'n') resultSet = api->argText(call, 6);
    }
    c.resultSet = resultSet;
    // The value statistic without scenario and horizon has no simulated state to read, so it is
    // the mark-to-market value too.
    if (r.stat == kStatMtm || (r.stat == kStatValue && argc < 4 && r.horizon < 0)) {
        *result = mtmForStress(c);
        return 0;
    }
    // The two dates do not depend on scenario or horizon: statistic 2 is the alert date, 1 the
    // expiry date. They come from the first row, or in a roll-up from the physical cube.
    if (r.outVar == 0 && (r.stat == 2 || r.stat == 1)) {
        if (!rollup) {
            if (c.rows != nullptr)
                *result = rowDouble(c.rows, r.stat == 2 ? kRowAlert : kRowExpiry);
        } else if (c.q != nullptr && c.q->cubes != nullptr && c.physical >= 0 && c.physical < rskNodeResultSets(x->instance)) {
            *result = r.stat == 2 ? c.q->cubes[c.physical].alertDateTime : c.q->cubes[c.physical].expiryDateTime;
        }
        return 0;
    }
    if (r.scenMissing != 0 && r.stat == kStatValue) {
        // Stored in the record on purpose: later runs on this slot leave at the MtM test above and
        // do not repeat message 738.
        r.stat = kStatMtm;
        limited(kVersionUnused, QOV_LVL_WARN, 738, name, method);
        *result = mtmForStress(c);
        return 0;
    }
    // Reached with three arguments when a horizon is given but no scenario: the result stays
    // missing.
    if (argc < 4) return 0;
    const DvxText* scen = r.scenState == 1 || r.scenByVar != 0 ? api->argText(call, 4) : nullptr;
    const DvxText* version =
        argc >= 5 && (r.versionState == 1 || r.versionByVar != 0) ? api->argText(call, 5) : nullptr;
    if (version != nullptr && r.scenMissing != 0) {
        const int32_t vl = rskStripLen(version->text, version->length);
        limited(kVersionUnused, QOV_LVL_WARN, 734, name, method, vl, version->text);
    }
    if (scen == nullptr) return 0;
    const QueryScenario* s = findScenario(x->instance, scen, version, resultSet, c.logical);
    if (s == nullptr) {
        // The arguments carry a length and need no NUL, while the messages take plain strings,
        // hence the terminated copies.
        const MsgText sn = msgText(scen), vn = msgText(version), rn = msgText(resultSet);
        if (version != nullptr && resultSet != nullptr) limited(kNotFound, QOV_LVL_WARN, 729, name, method, sn.text, vn.text, rn.text);
        else if (resultSet != nullptr) limited(kNotFound, QOV_LVL_WARN, 728, name, method, sn.text, rn.text);
        else if (version != nullptr) limited(kNotFound, QOV_LVL_WARN, 727, name, method, sn.text, vn.text);
        else limited(kNotFound, QOV_LVL_WARN, 726, name, method, sn.text);
        return 0;
    }
    if (r.statMissing != 0) limited(kStatGone, QOV_LVL_WARN, 732, name, method);
    // The number of horizons the scenario offers; in a roll-up the number for the current result
    // set, or 0 when that is unknown.
    int32_t available = s->columns;
    if (rollup)
        available = s->perSet != nullptr && c.physical >= 0 && c.physical < rskNodeResultSets(x->instance)
                        ? s->perSet[c.physical]
                        : 0;
    if (r.horizonMissing != 0) {
        limited(kHorizonGone, QOV_LVL_NOTE, 733, name, method);
        r.horizon = 1;
    }
    if (r.horizon > available) {
        // Written before the horizon is cut, so the message shows the number that was asked for.
        limited(kBeyond, QOV_LVL_WARN, 737, r.horizon, name, method, s->name);
        r.horizon = available;
    }
    const int32_t h = r.horizon < 0 ? 0 : r.horizon;
    // k is a 1-based column, and 0 stands for mark-to-market. At horizon 2 a scenario without a
    // column for horizon 0 gives k = 2, one with it gives k = 3; at horizon 0 they give 0 and 1.
    const int32_t k = s->horizonZero != 0 ? h + 1 : h;
    if (!rollup) {
        if (c.rows == nullptr) return 0;
        // Finds the variable's row in the block; this place, not r.outVar, is the entry used for
        // the value vector.
        int32_t row = -1;
        for (int32_t i = 0; i < c.vars && row < 0; ++i)
            if (rowOutVar(c.rows + static_cast<int64_t>(kRowBytes) * i) == r.outVar) row = i;
        if (row < 0) return 0;
        if (k == 0) {
            *result = mtmForStress(c);
            return 0;
        }
        const bool several = c.logicalCount > 1;
        const double* v = valueVector(ns, several ? c.logicalCount : 1, several ? c.logical : 0, c.vars, row);
        // k is at least 1 here, so horizon 1 without a zero column reads firstColumn itself.
        if (v != nullptr) *result = v[s->firstColumn + k - 1];
        return 0;
    }
    if (k == 0) {
        *result = mtmForStress(c);
        return 0;
    }
    const auto* stress = static_cast<const StressScenario*>(s->stress);
    // The simulated states of the position being rolled up are kept per slot, as in mtmForStress.
    const double* states = stress != nullptr && stress->slotEntries != nullptr
                               ? static_cast<const double*>(stress->slotEntries[call->slot])
                               : nullptr;
    // States follow one another, each with the same number of values: k = 3, 6 values per state
    // and variable 1 read entry 2 * 6 + 1 = 13.
    if (states != nullptr) *result = states[static_cast<int64_t>(k - 1) * valuesPerState(c) + r.outVar];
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
    // The entries differ in the check function, which records the name in the call site; that is
    // how the shared run function tells them apart.
    const Entry entries[] = {{kGetQ, &qovrskgetq_0}, {kGetQTop, &qovrskgetqt_0}};
    for (const Entry& e : entries)
        if (rskRegister(x, e.name, e.check, &qovrskgetq, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0) != QOV_OK &&
            jnl != nullptr)
            qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(475), e.name);
    return qovrskInstallQueryValObject(x);
}

/*
** GET_QUERYVAL_SCEN; a failed registration writes message 475. With the
** flag set (the roll-up computations) the QueryValue object class follows
** and its status is the result.
*/
extern "C" QovStatus InstallGetQueryScen(CmpExecutor* x, int32_t withObject) {
    QovStatus st = rskRegister(x, kGetQScen, &qovrskgetqs_0, &qovrskgetqs, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
    if (st != QOV_OK)
        if (QOVJournal* jnl = rskNodeJournal(x->instance)) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(475), kGetQScen);
    // With the flag set st is dropped, so a failed registration shows up in the journal alone.
    return withObject != 0 ? qovrskInstallQueryValObject(x) : st;
}
