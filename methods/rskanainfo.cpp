/*
** ANALYSIS_INFO of the General's computed methods: the number of cubes
** of the query, the number of horizons overall or of one cube, and the
** date of a horizon, from the node's query cubes. Executor kind 1 only.
*/
#include <cmath>
#include <cstring>

#include "qovjnl.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

const char* const kName = "ANALYSIS_INFO";

enum Item : int32_t { I_NONE = 0, I_CUBES, I_HORIZONS, I_DATE };

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }

/* The physical cube of logical cube c. */
int32_t physicalOf(const RskQueryCubes& q, int32_t c) { return q.logicalToPhysical != nullptr ? q.logicalToPhysical[c] : c; }

/* ASCII case-blind comparison of equal-length texts. */
bool sameAscii(const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

/* The item of argument 1's text, or I_NONE. */
Item itemOf(DvxCall* call) {
    const DvxText* t = apiOf(call)->argText(call, 1);
    int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    struct Name { const char* text; Item item; };
    static constexpr Name kItems[] = {{"NUMCUBES", I_CUBES}, {"NUMHORIZONS", I_HORIZONS}, {"HORIZONDATE", I_DATE}};
    for (const Name& n : kItems)
        if (static_cast<int32_t>(strlen(n.text)) == len && sameAscii(n.text, t->text, len)) return n.item;
    return I_NONE;
}

/* Compile-time check: kind 1 (834), 2 to 4 arguments (477), a numeric result (479) and a known item (478, 480 to 482). */
int32_t qovrskani_0(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto refuse = [&](int32_t level, int32_t n, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, level, rskMsg(n), args...);
        return 1;
    };
    if (x->kind != CMPE_KIND_COMPUTED) return refuse(QOV_LVL_ERROR, 834, static_cast<int32_t>(strlen(kName)), kName);
    if (call->argc < 2 || call->argc > 4) return refuse(QOV_LVL_WARN, 477);
    DvxArgDesc r{};
    api->argDesc(call, 2, &r);
    if (r.type != 'n') return refuse(QOV_LVL_WARN, 479);
    api->setArgMark(call, 2, DVX_MARK_WRITTEN);
    DvxArgDesc a{};
    api->argDesc(call, 1, &a);
    if (a.form != DVX_FORM_LITERAL || a.type != 'c') return refuse(QOV_LVL_WARN, 478);
    auto numeric = [&](int32_t k) {
        DvxArgDesc d{};
        return k <= call->argc && api->argDesc(call, k, &d) == QOV_OK && d.type == 'n';
    };
    switch (itemOf(call)) {
        case I_CUBES: return 0;
        case I_HORIZONS: return call->argc >= 3 && !numeric(3) ? refuse(QOV_LVL_WARN, 481) : 0;
        case I_DATE:
            if (!numeric(3)) return refuse(QOV_LVL_WARN, 480);
            if (call->argc >= 4 && !numeric(4)) return refuse(QOV_LVL_WARN, 482);
            return 0;
        default: return refuse(QOV_LVL_WARN, 478);
    }
}

/* Argument k's value truncated, through v; false when it is missing or absent. */
bool truncated(DvxCall* call, int32_t k, double* v) {
    const double* p = k <= call->argc ? apiOf(call)->argNum(call, k) : nullptr;
    if (p == nullptr || *p != *p) return false;
    *v = std::trunc(*p);
    return true;
}

/* An int for a message of a truncated value. */
int32_t asInt(double v) { return v > 2147483647.0 ? INT32_MAX : v < -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v); }

/* Run: the answer into argument 2, or the missing value. */
int32_t qovrskani(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    double* result = api->argNum(call, 2);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    QOVJournal* jnl = api->compileJournal(call->compiler);
    auto say = [&](int32_t n, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(n), args...);
    };
    RskQueryCubes q{};
    rskNodeQueryCubes(x->instance, &q);
    Item item = itemOf(call);
    /* The logical cube of argument k (0 when missing with one cube), or -1 after 470 or 471. */
    auto cubeArg = [&](int32_t k) {
        double c = 0;
        if (!truncated(call, k, &c)) {
            if (q.logicalCubes == 1) return 0;
            say(471, kName);
            return -1;
        }
        if (c < 1 || c > q.logicalCubes) {
            say(470, asInt(c), kName);
            return -1;
        }
        return static_cast<int32_t>(c) - 1;
    };
    if (item == I_CUBES) {
        *result = q.logicalCubes;
    } else if (item == I_HORIZONS) {
        if (call->argc < 3) {
            *result = q.totalHorizons;
            return 0;
        }
        int32_t c = cubeArg(3);
        if (c < 0) return 0;
        *result = q.logicalCubes == 1 ? q.totalHorizons : rskNodeCubeHorizons(x->instance, physicalOf(q, c), nullptr);
    } else if (item == I_DATE) {
        double h = 0;
        if (!truncated(call, 3, &h)) return 0;
        if (h < 1 || h > q.totalHorizons) {
            say(473, asInt(h), kName);
            return 0;
        }
        auto index = static_cast<int32_t>(h) - 1;
        if (call->argc >= 4) {
            int32_t c = cubeArg(4);
            if (c < 0) return 0;
            if (q.logicalCubes > 1) {
                if (index >= rskNodeCubeHorizons(x->instance, physicalOf(q, c), nullptr)) {
                    double cv = 0;
                    truncated(call, 4, &cv);
                    say(472, asInt(h), kName, asInt(cv));
                    return 0;
                }
                for (int32_t i = 0; i < c; ++i) index += rskNodeCubeHorizons(x->instance, physicalOf(q, i), nullptr);
            }
        }
        if (q.horizonDates != nullptr && index >= 0 && index < q.totalHorizons) *result = q.horizonDates[index];
    }
    return 0;
}

}  // namespace

extern "C" QovStatus InstallAnalysisInfo(CmpExecutor* x) {
    QovStatus st = rskRegister(x, kName, &qovrskani_0, &qovrskani, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr, 0);
    if (st != QOV_OK) {
        const DvxApi* api = cmpeApi(x);
        if (QOVJournal* jnl = api != nullptr ? api->compileJournal(x->compiler) : nullptr)
            qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(475), kName);
    }
    return st;
}
