/*
** GET_STATISTIC of user statistics and distortion measures: another
** statistic of the same result row, built-in or user-defined, at the
** current horizon or an earlier one, from the GET_STATISTIC work record
** the General's statistics computation fills. Installed for every kind.
*/
#include <cmath>
#include <cstring>

#include "grid/control/ostrelstatnames.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "rskqscen.h"
#include "skmem.h"

namespace {

constexpr int32_t kCountedLimit = 10;
static_assert(sizeof(StatsCurrent::builtIn) / sizeof(double) == STATS_BUILTIN);

/* The state of a call site on one execution slot; the first is copied to every slot. */
struct GetStatState {
    int32_t builtIn;          /* built-in statistic number, -1 for a user statistic */
    int32_t user;             /* user statistic number (38 on), -1 for a built-in one */
    uint8_t variable;         /* 1: the horizon is not a literal */
    uint8_t reserved[3];
    int32_t zeroErrors;       /* missing-or-zero horizons */
    int32_t absoluteErrors;   /* absolute horizons beyond the cube */
    int32_t lookbackErrors;   /* lookbacks as deep as the cube or deeper */
    uint8_t pad[40];          /* keeps neighbouring slots' records off one cache line */
};
static_assert(sizeof(GetStatState) == 64);

struct GetStatSite {
    int32_t      slots;
    int32_t      reserved;
    GetStatState state[1];
};

/* The built-in statistic of a name (equal length, case-blind), or -1. */
int32_t builtInNamed(QOVCollator* coll, const char* name, int32_t len) {
    for (int32_t i = 0; i < STATS_BUILTIN; ++i)
        if (static_cast<int32_t>(strlen(builtInStats[i])) == len && qovtwvCompup(coll, builtInStats[i], name, len) == 0)
            return i;
    return -1;
}

/*
** Compile-time check: two arguments (791), a statistic named by a
** character literal (792, 793), a numeric horizon that is no missing or
** zero literal (794, 798); the work record (795) and per-slot records (796).
*/
int32_t getstat_init(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    if (call->argc != 2) return rskRefuse(jnl, 791);
    DvxArgDesc a{};
    api->argDesc(call, 1, &a);
    if (a.form != DVX_FORM_LITERAL || a.type != 'c') return rskRefuse(jnl, 792);
    const DvxText* t = api->argText(call, 1);
    int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    QOVCollator* coll = rskCollation(x->instance);
    GetStatState first{};
    first.builtIn = len > 0 ? builtInNamed(coll, t->text, len) : -1;
    first.user = -1;
    if (first.builtIn < 0) {
        first.user = len > 0 ? getExtraStatIndex(static_cast<void**>(x->instance[QRI_W_SEFRANE]), t->text, len, coll) : -1;
        if (first.user < 0) return rskRefuse(jnl, 793);
    }
    DvxArgDesc h{};
    api->argDesc(call, 2, &h);
    if (h.type != 'n' || (h.form != DVX_FORM_VARIABLE && h.form != DVX_FORM_LITERAL && h.form != DVX_FORM_EXPR))
        return rskRefuse(jnl, 794);
    if (h.form == DVX_FORM_LITERAL) {
        const double* v = api->argNum(call, 2);
        if (api->argMissingLiteral(call, 2) != 0 || v == nullptr || *v != *v || *v == 0) return rskRefuse(jnl, 798);
    }
    first.variable = h.form != DVX_FORM_LITERAL ? 1 : 0;
    if (cmpeAllocGetStat(x) != QOV_OK) return rskRefuse(jnl, 795);
    static_cast<GetStatWork*>(cmpeGetGetStat(x))->called = 1;
    int32_t slots = api->slotCount(call->compiler);
    if (slots < 1) slots = 1;
    DvxExec* e0 = api->slotHandle(call->compiler, 0);
    QOVPool* pool = e0 != nullptr ? api->slotPool(e0) : nullptr;
    uint64_t bytes = sizeof(GetStatSite) + sizeof(GetStatState) * static_cast<uint64_t>(slots - 1);
    auto* site = pool != nullptr ? static_cast<GetStatSite*>(qovmAllocTracker(__FILE__, __LINE__, pool, bytes, QOV_ALLOC_ZERO))
                                 : nullptr;
    if (site == nullptr) return rskRefuse(jnl, 796);
    site->slots = slots;
    for (int32_t i = 0; i < slots; ++i) site->state[i] = first;
    api->setSiteData(call, site);
    return 0;
}

/* Writes a counted message: while *counter is below the limit (no limit: always); the counter grows. */
void counted(QOVJournal* jnl, int32_t* counter, int32_t limit, int32_t n) {
    if (jnl == nullptr) return;
    if (counter == nullptr) return;
    if (limit == 0 || *counter < limit) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(n));
    ++*counter;
}

/* The value of statistic (builtIn, user) in a row laid out as the stored tables are. */
double rowValue(const double* row, int32_t rowDoubles, const GetStatState* s) {
    int32_t at = s->builtIn >= 0 ? s->builtIn : s->user;
    if (row == nullptr || at < 0 || at >= rowDoubles) return skMissVal('.');
    return row[at];
}

/* Run: the statistic at the horizon argument, or the missing value. */
int32_t getstat(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    auto* site = static_cast<GetStatSite*>(api->getSiteData(call));
    GetStatState* s = site != nullptr && call->slot >= 0 && call->slot < site->slots ? &site->state[call->slot] : nullptr;
    QOVJournal* jnl = api->callJournal(call);
    const double* hp = api->argNum(call, 2);
    double h = hp != nullptr ? *hp : skMissVal('.');
    if (h != h || h == 0) {
        counted(jnl, s != nullptr ? &s->zeroErrors : nullptr, kCountedLimit, 798);
        return 0;
    }
    if (s == nullptr) return 0;
    int32_t cube = cmpeGetStatPhysicalCube(x, call->slot);
    int32_t firstHorizon = 0;
    int32_t horizons = rskNodeCubeHorizons(x->instance, cube, &firstHorizon);
    double n = std::trunc(h);
    if (n > 0 && n > horizons) {
        counted(jnl, &s->absoluteErrors, 0, 799);
        return 0;
    }
    /* the slot's horizon (counted from the cube's recorded first) and the tables, in the row's own cube */
    const int32_t start = rskNodeLogicalCubeStart(x->instance, cmpeGetStatLogicalCube(x, call->slot), firstHorizon);
    int32_t current = cmpeGetStatHorizon(x, call->slot) + firstHorizon - start;
    if (n < 0) {
        if (-n >= horizons) {
            counted(jnl, &s->lookbackErrors, kCountedLimit, 800);
            return 0;
        }
        n += current;
        if (n <= 0) return 0;
    }
    auto target = static_cast<int32_t>(n);
    const auto* work = static_cast<const GetStatWork*>(cmpeGetGetStat(x));
    if (work == nullptr || work->slots == nullptr || call->slot >= work->slotCount) return 0;
    const GetStatSlot& slot = work->slots[call->slot];
    if (target == current) {
        const StatsCurrent* c = slot.current;
        if (c == nullptr) return 0;
        if (s->builtIn >= 0) *result = c->builtIn[s->builtIn];
        else if (c->user != nullptr) *result = c->user[s->user - STATS_BUILTIN];
        return 0;
    }
    if (target > current) return 0;
    int32_t table = start + target - 1;
    if (work->tables == nullptr || table < 0 || table >= work->tableCount) return 0;
    const GetStatTable& t = work->tables[table];
    if (t.rows == nullptr || slot.row < 0 || slot.row >= t.rowCount) return 0;
    *result = rowValue(t.rows + static_cast<int64_t>(slot.row) * work->rowDoubles, work->rowDoubles, s);
    return 0;
}

}  // namespace

extern "C" QovStatus qovrskgetstat_install(CmpExecutor* x) {
    return rskRegister(x, "GET_STATISTIC", &getstat_init, &getstat, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
}
