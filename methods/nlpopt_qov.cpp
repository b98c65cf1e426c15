/*
** NLPOPT, the user function that minimises a compiled objective FUNCTION
** of the method language over a decision vector within optional bounds,
** on the host's optimisation service qoveormp: one optimiser instance per
** call site and execution slot, central-difference gradients, the final
** status mapped to a result code. Installed for every program but the
** query ones; Reset frees the instances and releases the service.
*/
#include <cmath>
#include <cstring>

#include "qov/ext/qoveormp.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

inline double missing() { return skMissVal('.'); }
inline bool isMissing(double v) { return v != v; }

constexpr QovStatus kFewArgs     = 0x823FC034u;
constexpr QovStatus kNotLiteral  = 0x823FC035u;
constexpr QovStatus kNoFunction  = 0x823FC036u;
constexpr QovStatus kNotMatrix   = 0x823FC037u;
constexpr QovStatus kNotArray    = 0x823FC038u;
constexpr QovStatus kNotNumeric  = 0x823FC039u;
constexpr QovStatus kNotText     = 0x823FC03Au;
constexpr QovStatus kService     = 0x823FC03Bu;
constexpr QovStatus kTooFew      = 0x823FC03Du;
constexpr QovStatus kTooMany     = 0x823FC03Eu;
constexpr QovStatus kBoundLength = 0x823FC03Fu;
constexpr QovStatus kMaxIter     = 0x823FC040u;
constexpr QovStatus kTolerance   = 0x823FC041u;
constexpr QovStatus kPrintLevel  = 0x823FC042u;

constexpr double kTiny = 1.110223024625157e-16;   /* below it a coordinate takes the absolute step */

/* A node of the instance's list of optimiser instances (word 139), from the instance pool. */
struct OptimiserNode {
    OptimiserNode* next;
    QovOrmpInst*   optimiser;
};

/* One execution slot's optimisation record of a call site; one cache line apart from its neighbours. */
struct alignas(64) NlpoptSlot {
    DvxFunction*  objective;     /* the compiled function named by the literal */
    int32_t       params;        /* its parameter count */
    int32_t       argc;          /* the call site's argument count */
    QoveormpExt*  ext;           /* the optimisation service */
    QovOrmpInst*  optimiser;     /* this slot's instance */
    const DvxApi* api;           /* the execution interface */
    int32_t       n;             /* decision variables last prepared for; 0 before */
    int32_t       state;         /* 0 prepared or not yet, -1 failed: every later call answers missing */
    int32_t       prepared;      /* 1 once prepared */
    int32_t       warned;        /* 1 once an option was reported */
    DvxExec*      exec;          /* the running call's slot */
    double*       x;             /* argument 5's elements (the user's decision vector) */
    DvxValue*     args;          /* the objective's arguments: argc - 4 of them */
    double*       bounds;        /* 2 x capacity doubles for bounds read element by element */
    int64_t       boundsCap;
    const char*   name;          /* the objective's name (the literal's text), for messages */
    int32_t       nameLen;
};

/* What the call site keeps. */
struct NlpoptSite {
    NlpoptSlot* slots;
    int32_t     slotCount;
    char        name[64];        /* the objective's name, cut to 64 bytes, for messages */
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }
void** instOf(DvxCall* call) { return static_cast<CmpExecutor*>(call->context)->instance; }

/* The instance's optimisation service, loaded by name on first use; null when it cannot be. */
QoveormpExt* serviceOf(void** inst) {
    if (inst[QRI_W_OPTEXT] == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        if (h != nullptr) inst[QRI_W_OPTEXT] = h->qovExtensionLoad(h, L"qoveormp", 8, nullptr, nullptr);
    }
    return static_cast<QoveormpExt*>(inst[QRI_W_OPTEXT]);
}

/* Keeps an optimiser instance on the instance's list for Reset; false without memory. */
bool saveOptimiser(void** inst, QovOrmpInst* o) {
    auto* node = static_cast<OptimiserNode*>(
        qovmAllocTracker(__FILE__, __LINE__, rskInstPool(inst), sizeof(OptimiserNode), QOV_ALLOC_ZERO));
    if (node == nullptr) return false;
    node->optimiser = o;
    node->next = static_cast<OptimiserNode*>(inst[QRI_W_OPTINST]);
    inst[QRI_W_OPTINST] = node;
    return true;
}

/*
** Compile-time check: the service loaded, at least five arguments, a
** literal naming a compiled FUNCTION, a numeric array or reference for
** x; one record per slot with its optimiser instance attached. 0, or 1
** after a message at level 4 (a failed allocation: none).
*/
int32_t qovrsknlpopt_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    void** inst = instOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto fail = [&](QovStatus st, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, st, args...);
        return 1;
    };
    int32_t slots = api->slotCount(call->compiler);
    if (slots < 1) slots = 1;
    const int32_t l = call->argc;
    QoveormpExt* ext = serviceOf(inst);
    if (ext == nullptr) return fail(kService, "NLPOPT");
    if (l < 5) return fail(kFewArgs, "NLPOPT");
    DvxArgDesc d1{}, d5{};
    api->argDesc(call, 1, &d1);
    api->argDesc(call, 5, &d5);
    if (d1.form != DVX_FORM_LITERAL || d1.type != 'c') return fail(kNotLiteral, "NLPOPT");
    const DvxText* t = api->argText(call, 1);
    const int32_t nameLen = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    DvxFunction* fn = nameLen > 0 ? api->findFunction(call->compiler, t->text, nameLen) : nullptr;
    if (fn == nullptr) return fail(kNoFunction, nameLen, t != nullptr ? t->text : "");
    if ((d5.form != DVX_FORM_ARRAY && d5.form != DVX_FORM_MATRIX) || d5.type != 'n' || d5.symbol == nullptr)
        return fail(kNotMatrix, d5.textLen, d5.text);
    const uint64_t extra = static_cast<uint64_t>(l - 4);
    const uint64_t bytes = sizeof(NlpoptSite) + 64 + sizeof(NlpoptSlot) * static_cast<uint64_t>(slots) +
                           sizeof(DvxValue) * extra * static_cast<uint64_t>(slots);
    void* block = qovmAllocTracker(__FILE__, __LINE__, rskInstPool(inst), bytes, QOV_ALLOC_ZERO);
    if (block == nullptr) return 1;
    auto* site = static_cast<NlpoptSite*>(block);
    site->slots = reinterpret_cast<NlpoptSlot*>((reinterpret_cast<uintptr_t>(site + 1) + 63) & ~uintptr_t{63});
    site->slotCount = slots;
    memcpy(site->name, t->text, static_cast<size_t>(nameLen < 64 ? nameLen : 64));
    auto* values = reinterpret_cast<DvxValue*>(site->slots + slots);
    for (int32_t s = 0; s < slots; ++s) {
        NlpoptSlot& r = site->slots[s];
        r.objective = fn;
        r.params = api->functionParam(fn, 0, nullptr, nullptr);
        r.argc = l;
        r.ext = ext;
        r.api = api;
        r.args = values + static_cast<uint64_t>(s) * extra;
        r.name = site->name;
        r.nameLen = nameLen < 64 ? nameLen : 64;
        int32_t error = 1;
        if (ext->create(ext, "NLPOPT", 1, 3, &r.optimiser, &error) != QOV_OK || error != 0 || r.optimiser == nullptr)
            return fail(kService, "NLPOPT");
        if (!saveOptimiser(inst, r.optimiser)) {
            ext->freeInst(r.optimiser);
            r.optimiser = nullptr;
            return 1;
        }
    }
    for (int32_t k = 1; k <= l; ++k) api->setArgMark(call, k, DVX_MARK_READ);
    api->setArgMark(call, 5, DVX_MARK_WRITTEN);
    api->setSiteData(call, site);
    return 0;
}

/* The contiguous elements of array or reference argument k and their count; null when not contiguous. */
double* vectorOf(DvxCall* call, const DvxArgDesc& d, int64_t* count) {
    const DvxApi* api = apiOf(call);
    *count = 0;
    if (d.symbol == nullptr || d.type != 'n') return nullptr;
    if (d.form == DVX_FORM_MATRIX) return api->matrixValue(d.symbol, call->exec, count);
    if (d.form != DVX_FORM_ARRAY) return nullptr;
    int64_t rows = 0, cols = 0;
    double* v = api->arrayValue(d.symbol, call->exec, &rows, &cols);
    if (v != nullptr) *count = rows * cols;
    return v;
}

bool vectorForm(const DvxArgDesc& d) { return d.form == DVX_FORM_ARRAY || d.form == DVX_FORM_MATRIX; }

/*
** The bounds of side k (3 lower, 4 upper): an array or reference's n
** values (read element by element into the slot's buffer when they are
** not contiguous), null for any other form or without a buffer.
*/
const double* boundsOf(DvxCall* call, NlpoptSlot* r, int32_t k, const DvxArgDesc& d) {
    if (!vectorForm(d)) return nullptr;
    int64_t count = 0;
    if (const double* v = vectorOf(call, d, &count)) return v;
    const DvxApi* api = apiOf(call);
    if (r->boundsCap < r->n) {
        QOVPool* pool = api->slotPool(call->exec);
        if (pool == nullptr) return nullptr;
        if (r->bounds != nullptr) pool->free(pool, r->bounds);
        r->bounds = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(double) * 2 * static_cast<uint64_t>(r->n), 0));
        r->boundsCap = r->bounds != nullptr ? r->n : 0;
        if (r->bounds == nullptr) return nullptr;
    }
    double* out = r->bounds + (k == 3 ? 0 : r->boundsCap);
    for (int32_t i = 0; i < r->n; ++i) {
        const double* e = api->argArray(call, k, i);
        out[i] = e != nullptr ? *e : missing();
    }
    return out;
}

/* The element count of an array or reference argument, contiguous or not. */
int64_t countOf(DvxCall* call, int32_t k, const DvxArgDesc& d) {
    int64_t count = 0;
    if (vectorOf(call, d, &count) != nullptr) return count;
    return d.count;
}

/*
** Prepares the slot's record for n decision variables: the argument
** count against the objective's parameters, each extra argument's kind
** against its parameter, the bounds' lengths. A failure writes its status
** at level 4, marks the record failed and gives false.
*/
bool prepare(DvxCall* call, NlpoptSlot* r, int32_t n, QOVJournal* jnl) {
    const DvxApi* api = apiOf(call);
    auto fail = [&](QovStatus st, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, st, args...);
        r->state = -1;
        return false;
    };
    if (r->argc < r->params + 4) return fail(kTooFew, r->nameLen, r->name, r->params);
    if (r->argc > r->params + 4) return fail(kTooMany, r->nameLen, r->name, r->params);
    for (int32_t k = 1; k <= r->argc - 4; ++k) {
        char type = 'n';
        int32_t isArray = 0;
        api->functionParam(r->objective, k, &type, &isArray);
        DvxArgDesc d{};
        api->argDesc(call, k + 4, &d);
        if (isArray != 0 && !vectorForm(d)) return fail(kNotArray, k);
        if (isArray == 0 && type == 'n' && (d.type != 'n' || vectorForm(d))) return fail(kNotNumeric, k);
        if (type == 'c' && d.type != 'c') return fail(kNotText, k);
        if (isArray != 0) {
            int64_t count = 0;
            if (vectorOf(call, d, &count) == nullptr) return fail(kNotArray, k);
        }
    }
    for (int32_t k = 3; k <= 4; ++k) {
        DvxArgDesc d{};
        api->argDesc(call, k, &d);
        if (!vectorForm(d)) continue;
        const int64_t count = countOf(call, k, d);
        if (count != n) return fail(kBoundLength, k, d.textLen, d.text, static_cast<long long>(count), n);
    }
    r->n = n;
    r->prepared = 1;
    return true;
}

/* Binds the objective's parameters for the slot: arrays in place, numbers copied, texts by reference. */
void bindArguments(DvxCall* call, NlpoptSlot* r) {
    const DvxApi* api = apiOf(call);
    for (int32_t k = 1; k <= r->argc - 4; ++k) {
        char type = 'n';
        int32_t isArray = 0;
        api->functionParam(r->objective, k, &type, &isArray);
        DvxValue& v = r->args[k - 1];
        v = DvxValue{};
        DvxArgDesc d{};
        api->argDesc(call, k + 4, &d);
        if (isArray != 0) {
            int64_t count = 0;
            double* e = vectorOf(call, d, &count);
            api->bindArrayArg(r->objective, call->exec, k, e, count);
        } else if (type == 'c') {
            const DvxText* t = api->argText(call, k + 4);
            v.text = t != nullptr ? t->text : "";
            v.length = t != nullptr ? t->length : 0;
        } else {
            const double* p = api->argNum(call, k + 4);
            v.num = p != nullptr ? *p : missing();
        }
    }
}

/* The objective at the user's current x on the slot; false when it gives no value. */
bool objectiveValue(NlpoptSlot* r, double* f) {
    DvxValue result{};
    if (r->api->callFunction(r->objective, r->exec, r->args, r->params, &result) != QOV_OK) return false;
    *f = result.num;
    return !isMissing(*f);
}

/*
** The optimiser's callback: p copied into the user's x, the objective's
** value when f is wanted, and central differences with the step |p_i|
** 1e-6 (1e-6 near 0) when g is; x_i is restored before every return.
** 0, or 1 when an evaluation gave no value.
*/
int32_t objFnc(void* user, const double* p, double* f, double* g) {
    auto* r = static_cast<NlpoptSlot*>(user);
    memcpy(r->x, p, sizeof(double) * static_cast<size_t>(r->n));
    if (f != nullptr && !objectiveValue(r, f)) return 1;
    for (int32_t i = 0; g != nullptr && i < r->n; ++i) {
        const double h = std::fabs(p[i]) < kTiny ? 1e-6 : std::fabs(p[i]) * 1e-6;
        double up = 0, down = 0;
        r->x[i] = p[i] + h;
        bool ok = objectiveValue(r, &up);
        if (ok) {
            r->x[i] = p[i] - h;
            ok = objectiveValue(r, &down);
        }
        r->x[i] = p[i];
        if (!ok) return 1;
        g[i] = (up - down) / (2 * h);
    }
    return 0;
}

/* The options (maximum iterations, tolerance, print level) of argument 2, invalid ones replaced. */
void optionsOf(DvxCall* call, NlpoptSlot* r, double* maxIter, double* tol, QOVJournal* jnl) {
    double v[3] = {100, 1e-6, 0};
    DvxArgDesc d{};
    apiOf(call)->argDesc(call, 2, &d);
    if (vectorForm(d)) {
        const int64_t n = countOf(call, 2, d);
        for (int32_t i = 0; i < 3 && i < n; ++i) {
            const double* e = apiOf(call)->argArray(call, 2, i);
            if (e != nullptr && !isMissing(*e)) v[i] = *e;
        }
    }
    auto report = [&](QovStatus st, double value) {
        if (r->warned == 0 && jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, st, value);
    };
    bool any = false;
    if (v[0] < 1) {
        report(kMaxIter, v[0]);
        v[0] = 100;
        any = true;
    }
    if (v[1] < 0) {
        report(kTolerance, v[1]);
        v[1] = 1e-6;
        any = true;
    }
    if (v[2] != 0 && v[2] != 1) {
        report(kPrintLevel, v[2]);
        any = true;
    }
    if (any) r->warned = 1;
    *maxIter = v[0];
    *tol = v[1];
}

/* The function's result of a final status. */
double resultOf(int64_t status) {
    switch (status) {
        case 10: case 12: return 0;
        case 14: case 101: return 1;
        case 16: return 2;
        case 35: return 3;
        default: return 4;
    }
}

/*
** Run of NLPOPT on the caller's slot: prepared when x's length is new,
** the arguments bound, the problem, options, objective and initial point
** handed to the slot's optimiser, the solve, and its final status mapped
** to 0 to 4. Missing on a failed record; 4 and 1 on a refused run.
*/
int32_t qovrsknlpopt(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    auto* site = static_cast<NlpoptSite*>(api->getSiteData(call));
    double* result = api->argNum(call, 0);
    if (site == nullptr || result == nullptr || call->slot < 0 || call->slot >= site->slotCount) return 1;
    NlpoptSlot* r = &site->slots[call->slot];
    if (r->state == -1) {
        *result = missing();
        return 0;
    }
    QOVJournal* jnl = rskExecJnl(call);
    r->exec = call->exec;
    DvxArgDesc d5{};
    api->argDesc(call, 5, &d5);
    int64_t n = 0;
    r->x = vectorOf(call, d5, &n);
    if (r->x == nullptr || n < 1 || n > INT32_MAX) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, kNotMatrix, d5.textLen, d5.text);
        r->state = -1;
        *result = 4;
        return 1;
    }
    if ((r->prepared == 0 || r->n != n) && !prepare(call, r, static_cast<int32_t>(n), jnl)) {
        *result = 4;
        return 1;
    }
    bindArguments(call, r);
    DvxArgDesc d3{}, d4{};
    api->argDesc(call, 3, &d3);
    api->argDesc(call, 4, &d4);
    const double* lower = boundsOf(call, r, 3, d3);
    const double* upper = boundsOf(call, r, 4, d4);
    *result = 4;
    if (r->ext->defineProblem(r->optimiser, r->n, 1, 3, lower, upper, 0, 0) != QOV_OK) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, kService, "NLPOPT");
        return 1;
    }
    double maxIter = 100, tol = 1e-6;
    optionsOf(call, r, &maxIter, &tol, jnl);
    QovOrmpInst* o = r->optimiser;
    r->ext->setIntOption(o, 160, 10);
    r->ext->setIntOption(o, 250, 1);
    r->ext->setIntOption(o, 5060, 3);
    r->ext->setIntOption(o, QOVORMP_OPT_MAXITER, maxIter >= INT32_MAX ? INT32_MAX : static_cast<int64_t>(maxIter));
    r->ext->setIntOption(o, 7000, 0);
    r->ext->setRealOption(o, QOVORMP_OPT_TOLERANCE, tol);
    r->ext->setObjective(o, r, objFnc);
    r->ext->setPoint(o, QOVORMP_POINT_INITIAL, r->n, r->x);
    if (r->ext->solve(o) != QOV_OK) return 0;
    int64_t status = 24;
    if (r->ext->intResult(o, QOVORMP_RESULT_STATUS, &status) != QOV_OK) status = 24;
    *result = resultOf(status);
    return 0;
}

}  // namespace

extern "C" {

QovStatus qovrsknlpopt_install(CmpExecutor* x) {
    static constexpr DvxArgShape kName[1] = {{DVX_SHAPE_CHARACTER, DVX_SHAPE_VARARGS, 0, {}}};
    return rskRegister(x, "NLPOPT", &qovrsknlpopt_init, &qovrsknlpopt, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, kName, 1);
}

/* Frees every optimiser instance of the instance's list (Reset). */
void qovnlpopt_freeInst(void** inst) {
    auto* ext = static_cast<QoveormpExt*>(inst[QRI_W_OPTEXT]);
    for (auto* node = static_cast<OptimiserNode*>(inst[QRI_W_OPTINST]); node != nullptr; node = node->next)
        if (ext != nullptr && node->optimiser != nullptr) ext->freeInst(node->optimiser);
    inst[QRI_W_OPTINST] = nullptr;
}

/* Releases the optimisation service (Reset, after the instances). */
void qovnlpopt_freeext(void** inst) {
    auto* ext = static_cast<ExtensionRec*>(inst[QRI_W_OPTEXT]);
    QOVHandle* h = Exported_QOVHandle;
    if (ext != nullptr && h != nullptr) h->qovExtensionRelease(h, ext);
    inst[QRI_W_OPTEXT] = nullptr;
}

}  // extern "C"
