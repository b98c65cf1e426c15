/*
** RSKRAND: random draws of user methods through the method language's
** RAND, on a stream of each call site and execution slot seeded with
** STREAMINIT, with antithetic variates for Monte Carlo pricing (odd
** replications record their draws, even ones replay their mirrors).
** Installed for every program but the query ones.
*/
#include <cstring>

#include "qovcmp.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskrec.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

constexpr int32_t kFirstCapacity = 360;      /* draws a slot records before its buffer doubles */
constexpr double kBaseSeed = 12345.0;        /* every stream's seed, with its call site above 2^32 */
constexpr double kSiteStride = 4294967296.0; /* 2^32 */
constexpr int32_t kMaxArgs = 64;             /* arguments of a call site RAND is handed */

enum Code : uint8_t { D_OTHER = 0, D_T = 1, D_UNIFORM = 2, D_CAUCHY = 3, D_NORMAL = 4 };

inline double missing() { return skMissVal('.'); }

/* The state of one call site on one execution slot; one cache line apart from its neighbours. */
struct alignas(64) RandSlot {
    DvxLangCall* call;         /* the RAND call record of the slot */
    int32_t      capacity;     /* doubles of the draw buffer */
    int32_t      count;        /* recorded draws; -1 until the slot's first call */
    int32_t      position;     /* next draw to record or replay */
    int32_t      lastRep;      /* last replication seen */
    uint8_t      code;         /* Code of the literal */
    double*      draws;        /* the draw buffer (antithetic variates only) */
    DvxLangEntry rand;         /* RAND */
    DvxLangEntry streamInit;   /* STREAMINIT */
    DvxText      literal;      /* the literal, shared by the site's slots */
    void*        stream;       /* the slot's stream, made at its first call */
    int32_t      anti;         /* antithetic variates on for the slot */
    int32_t      error;        /* set after a failed draw buffer: every later call is missing */
    int32_t      resetSeed;    /* the literal is RESETSEED */
    int32_t      rewind;       /* the literal is REWIND */
    double       trailing;     /* the 0 handed after RESETSEED's seed and after REWIND */
    int32_t      trailingArg;  /* the call record ends with the trailing entry */
    int32_t      argc;         /* arguments of the call site */
    double       seed;         /* the site's seed */
    double       missingArg;   /* what a parameter without a value is handed */
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }
void** instOf(DvxCall* call) { return static_cast<CmpExecutor*>(call->context)->instance; }

/* The distribution code of a literal: T alone, U..., CAUC..., NORM..., else 0. */
uint8_t codeOf(const char* t, int64_t n) {
    if (n == 1 && (t[0] == 'T' || t[0] == 't')) return D_T;
    if (n >= 1 && (t[0] == 'U' || t[0] == 'u')) return D_UNIFORM;
    if (n >= 4 && qovcmp_zcompup(t, "CAUC", 4) == 0) return D_CAUCHY;
    if (n >= 4 && qovcmp_zcompup(t, "NORM", 4) == 0) return D_NORMAL;
    return D_OTHER;
}

bool wordIs(const char* t, int64_t n, const char* word) {
    return n == static_cast<int64_t>(strlen(word)) && qovcmp_zcompup(t, word, static_cast<int32_t>(n)) == 0;
}

/*
** Compile-time check: a literal first argument (message 707), the slot
** records with their RAND call records, the language's RAND and
** STREAMINIT (refused with message 708 when the compiler has none), the
** site's seed by its place in compile order; parameters that are not
** numeric draw message 112 and are still accepted. 0, or 1 refused.
*/
int32_t qovrskrand_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    QOVJournal* jnl = rskCompileJnl(api, call);
    const int32_t n = call->argc;
    if (n <= 0 || n > kMaxArgs) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(111), "RSKRAND");
        return 1;
    }
    DvxArgDesc d1{};
    api->argDesc(call, 1, &d1);
    const DvxText* lit = d1.form == DVX_FORM_LITERAL && d1.type == 'c' ? api->argText(call, 1) : nullptr;
    if (lit == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(707), d1.textLen, d1.text);
        return 1;
    }
    DvxLangEntry rand = nullptr, streamInit = nullptr;
    if (api->langFunction(call->compiler, "RAND", 4, nullptr, &rand) != QOV_OK ||
        api->langFunction(call->compiler, "STREAMINIT", 10, nullptr, &streamInit) != QOV_OK) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(708));
        return 1;
    }
    QOVPool* pool = rskInstPool(instOf(call));
    const int32_t slots = api->slotCount(call->compiler) > 0 ? api->slotCount(call->compiler) : 1;
    const uint64_t bytes = sizeof(RandSlot) * static_cast<uint64_t>(slots) + 64;
    void* block = qovmAllocTracker(__FILE__, __LINE__, pool, bytes, QOV_ALLOC_ZERO);
    const int64_t len = lit->length > 0 ? lit->length : 0;
    char* text = len > 0 ? static_cast<char*>(qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(len), 0))
                         : nullptr;
    if (block == nullptr || (len > 0 && text == nullptr)) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(block == nullptr ? bytes : len));
        return 1;
    }
    if (len > 0) memcpy(text, lit->text, static_cast<size_t>(len));
    auto* recs = reinterpret_cast<RandSlot*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{63});
    const bool resetSeed = wordIs(text, len, "RESETSEED"), rewind = wordIs(text, len, "REWIND");
    const bool trailing = (resetSeed && n == 2) || (rewind && n == 1);
    const int64_t entries = n + (trailing ? 1 : 0);
    const double seed = kBaseSeed + kSiteStride * static_cast<double>(x->randSites++);
    for (int32_t s = 0; s < slots; ++s) {
        RandSlot& r = recs[s];
        r.count = -1;
        r.code = codeOf(text, len);
        r.rand = rand;
        r.streamInit = streamInit;
        r.literal.capacity = len;
        r.literal.length = len;
        r.literal.text = text;
        r.literal.reserved[0] = 'T';  /* a text value: its blanks count */
        r.resetSeed = resetSeed ? 1 : 0;
        r.rewind = rewind ? 1 : 0;
        r.trailingArg = trailing ? 1 : 0;
        r.argc = n;
        r.seed = seed;
        r.missingArg = missing();
        const uint64_t callBytes = sizeof(DvxLangCall) + sizeof(DvxLangArg) * static_cast<uint64_t>(entries);
        r.call = static_cast<DvxLangCall*>(qovmAllocTracker(__FILE__, __LINE__, pool, callBytes, QOV_ALLOC_ZERO));
        if (r.call == nullptr) {
            if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(callBytes));
            return 1;
        }
        r.call->argc = entries;
        for (int64_t k = 0; k + 1 < entries; ++k) r.call->args[k].more = 1;
    }
    for (int32_t k = 2; k <= n; ++k) {
        DvxArgDesc d{};
        api->argDesc(call, k, &d);
        if (d.type != 'n' && jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(112), k, L"RSKRAND");
        api->setArgMark(call, k, DVX_MARK_READ);
    }
    api->setSiteData(call, recs);
    return 0;
}

/* The value of a literal argument k as a number: its value, or absent when k is no numeric literal. */
bool literalValue(DvxCall* call, int32_t k, double* v) {
    const DvxApi* api = apiOf(call);
    DvxArgDesc d{};
    if (api->argDesc(call, k, &d) != QOV_OK || d.form != DVX_FORM_LITERAL || d.type != 'n') return false;
    const double* p = api->argNum(call, k);
    *v = p != nullptr ? *p : missing();
    return true;
}

bool zeroOrMissing(double v, double want) { return v != v || v == want; }

/*
** The first call of a slot: its antithetic setting (with the parameter
** checks and messages 703 to 706), its draw buffer (message 702 and the
** error flag on failure) and its stream from STREAMINIT (message 708 on
** failure; the run goes on).
*/
void firstCall(DvxCall* call, RandSlot* s, QOVJournal* jnl) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    s->count = 0;
    const int32_t run = rskNodeAntithetic(x->instance);
    const int32_t kind = cmpeGetMethodKind(x, call->slot);
    auto warn = [&](int32_t level, int32_t message) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, level, rskMsg(message));
    };
    if (s->resetSeed == 0 && s->rewind == 0) {
        if (kind == RSK_METH_PRICING || kind == RSK_METH_MODEL) {
            if (run != 0 && s->code == D_OTHER) {
                warn(QOV_LVL_WARN, 704);
            } else if (run != 0) {
                double v = 0.0;
                bool ok = true;
                if (s->code == D_NORMAL && s->argc >= 2) {
                    ok = literalValue(call, 2, &v) && zeroOrMissing(v, 0.0);
                    if (!ok) warn(QOV_LVL_ERROR, 705);
                } else if (s->code == D_UNIFORM) {
                    if (s->argc >= 2 && literalValue(call, 2, &v) && !zeroOrMissing(v, 0.0)) ok = false;
                    if (ok && s->argc >= 3) ok = literalValue(call, 3, &v) && zeroOrMissing(v, 1.0);
                    if (!ok) warn(QOV_LVL_ERROR, 706);
                }
                s->anti = ok ? run : 0;
            }
        } else if (run != 0) {
            warn(QOV_LVL_WARN, 703);
        }
    }
    if (s->anti != 0) {
        QOVPool* pool = api->slotPool(call->exec);
        s->draws = pool != nullptr ? static_cast<double*>(qovmAllocTracker(
                                         __FILE__, __LINE__, pool, sizeof(double) * kFirstCapacity, QOV_ALLOC_ZERO))
                                   : nullptr;
        if (s->draws == nullptr) {
            warn(QOV_LVL_ERROR, 702);
            s->error = 1;
            return;
        }
        s->capacity = kFirstCapacity;
    }
    DvxLangCall init{};
    init.exec = call->exec;
    init.argc = 1;
    init.args[0].value = &s->seed;
    double ignored = 0.0;
    if (s->streamInit(&init, &ignored) == QOV_OK && init.stream != nullptr) s->stream = init.stream;
    else warn(QOV_LVL_ERROR, 708);
    s->call->exec = call->exec;
    s->call->stream = s->stream;
}

/* Records a draw at the slot's position, doubling the buffer when full; false after a failed growth. */
bool record(DvxCall* call, RandSlot* s, double v, QOVJournal* jnl) {
    if (s->count >= s->capacity) {
        QOVPool* pool = apiOf(call)->slotPool(call->exec);
        auto* bigger = pool != nullptr ? static_cast<double*>(qovmAllocTracker(
                                             __FILE__, __LINE__, pool, sizeof(double) * 2 * static_cast<uint64_t>(s->capacity), 0))
                                       : nullptr;
        if (bigger == nullptr) {
            if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(702));
            s->error = 1;
            return false;
        }
        memcpy(bigger, s->draws, sizeof(double) * static_cast<size_t>(s->count));
        pool->free(pool, s->draws);
        s->draws = bigger;
        s->capacity *= 2;
    }
    s->draws[s->position] = v;
    ++s->count;
    ++s->position;
    return true;
}

/* A system variable's value on the call's slot, truncated; missing counts as 0. */
int64_t sysInt(DvxCall* call, int32_t which) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    DvxSymbol* s = x->sysVars[which];
    const double* v = s != nullptr ? apiOf(call)->numAddress(s, call->exec) : nullptr;
    if (v == nullptr || *v != *v || *v > 9.2e18 || *v < -9.2e18) return 0;
    return static_cast<int64_t>(*v);
}

/*
** Run of RSKRAND: a draw of RAND on the slot's stream, or with antithetic
** variates on, in an odd replication a recorded draw and in an even one
** the mirror of the draw recorded at the same place. Always 0.
*/
int32_t qovrskrand(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = missing();
    auto* recs = static_cast<RandSlot*>(api->getSiteData(call));
    if (recs == nullptr || call->slot < 0) return 0;
    RandSlot* s = &recs[call->slot];
    if (s->error != 0) return 0;
    QOVJournal* jnl = rskExecJnl(call);
    if (s->count < 0) {
        firstCall(call, s, jnl);
        if (s->error != 0) return 0;
    }
    DvxLangCall* rc = s->call;
    rc->args[0].value = &s->literal;
    for (int32_t k = 2; k <= s->argc; ++k) {
        const double* v = api->argNum(call, k);
        rc->args[k - 1].value = v != nullptr ? v : &s->missingArg;
    }
    if (s->trailingArg != 0) rc->args[s->argc].value = &s->trailing;
    if (s->anti == 0 || s->code == D_OTHER || sysInt(call, CMPE_SV_SIMTIME) == 0) {
        s->rand(rc, result);
        return 0;
    }
    const int64_t rep = sysInt(call, CMPE_SV_MCSIMREP);
    const bool odd = rep % 2 == 1;
    if (rep != s->lastRep) {
        s->position = 0;
        s->lastRep = static_cast<int32_t>(rep);
        if (odd) s->count = 0;
    }
    if (odd) {
        if (s->rand(rc, result) != QOV_OK) return 0;
        record(call, s, *result, jnl);
        return 0;
    }
    if (s->position < s->count) {
        double d = s->draws[s->position];
        *result = s->code == D_UNIFORM ? 1.0 - d : -d;
    } else if (s->rand(rc, result) != QOV_OK) {
        return 0;
    }
    ++s->position;
    return 0;
}

constexpr DvxArgShape kShapes[1] = {{DVX_SHAPE_CHARACTER, DVX_SHAPE_VARARGS, 0, {}}};

}  // namespace

extern "C" QovStatus qovrskrand_install(CmpExecutor* x) {
    return rskRegister(x, "RSKRAND", &qovrskrand_init, &qovrskrand, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, kShapes, 1);
}
