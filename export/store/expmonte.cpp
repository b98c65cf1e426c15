/*
** The Monte Carlo store _tavrel_monte.qoveitem: the project's Monte Carlo
** analysis and its models chosen, the models set up by the model library,
** and the store written in its fixed order: "INFO", the compiled models,
** "COV", "CONTROL", "VARS" and "SEED" (docs/monte-carlo-store.md). Called
** by the export procedure's Monte Carlo driver for MONTE and MODEL=.
*/
#include "expmonte.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "modlib.h"
#include "pellicor.h"
#include "qov/cmpa.h"
#include "qov/risk.h"
#include "qov/sup.h"
#include "qovext.h"
#include "random/zrand.h"
#include "rskeds.h"
#include "zintqel2port.h"

namespace {

// Two message groups serve this code besides EXP_MSG_GROUP: the steps that build and write the
// store report under 936, and expMonteStore adds one closing message under 975 when any of them
// failed.
constexpr int32_t kMonteGroup = 936;
constexpr int32_t kClientGroup = 975;
constexpr int32_t kProjectType = 30;
constexpr int32_t kMonteCarlo = 7;
constexpr int32_t kMonteCarloModels = 15;
constexpr int32_t kCashFlow = 13;
constexpr int32_t kTwister = 5;
// Option numbers handed to rskoptInt and rskoptDouble in fillSetup.
constexpr int32_t kOptPca = 117, kOptCompress = 118, kOptFixed = 256;
constexpr int32_t kPathMax = 1024;
// The stress count is kept in one byte of the set-up record, so 255 is the largest value it can
// hold.
constexpr int32_t kStressMax = 255;

/* The copula block of the set-up record. */
struct CopulaBlock {
    // Zero-filled before the name is copied in. The longest name, "NormalMix", takes 9 of the 10
    // bytes, so a terminator always remains.
    char name[10];
    // Number of mixture components, which is also the length of both arrays below. When it is 0
    // the pointers are null and exportCtrl writes no arrays.
    int32_t k;
    // Both arrays are borrowed from the analysis, not copied, so the analysis must stay loaded
    // until CONTROL has been written.
    const double* probabilities;
    const double* variances;
    double df;
    int32_t asymmetric;
    int32_t covFlags[3];
    uint8_t reserved[8];
};

/* The Monte Carlo set-up record. */
struct MonteSetup {
    const QOVChar* path;
    int32_t pathLen;
    // Holds the letter 'm' or 'l', and controlRecord widens it to a 32-bit word.
    uint8_t generator;
    uint8_t stress;
    // The names belong to expMonteStore, which frees them after setupMonte returns. Their lengths
    // are in tableLens, so nothing should rely on a terminator.
    char** tables;
    int32_t* tableLens;
    int32_t tableCount;
    // Starts as the analysis's interval, which is the input of the model set-up. setupMonte later
    // replaces it with the interval the set-up returned.
    PortableIntervalExt interval;
    char align;
    uint8_t options[2];
    const void* libs;
    int32_t libCount;
    double wishart;
    int32_t shockParameters;
    int32_t errorModel;
    double lambda;
    int32_t pivot;
    int32_t fix;
    double compress;
    int64_t seed;
    int32_t seeds;
    CopulaBlock copula;
};

/* What doMung leaves for setupMonte: the result with its context and pools. */
struct Mung {
    // Allocated by modmung with resultPool, and it points back to the context. Its matrix and
    // interval are read until CONTROL is written, so that pool has to outlive those steps.
    ModSetup* result;
    // The context itself is memory of ctxPool, so deleting that pool ends the context as well.
    ModContext* ctx;
    QovsHostPool* ctxPool;
    QovsHostPool* resultPool;
    ModVarList vars;
};

// A missing value is a NaN. Range tests with < or > are false for a NaN, so callers must ask this
// before they compare or convert a number.
bool isMissing(double v) { return std::isnan(v); }

// Accepts a half-built Mung: the context, its code pool and its own pool may each be absent. The
// code pool goes before cmpends, with its pointer cleared, and ctxPool goes last because the
// context lives in it. The pointers are nulled, so a second call does nothing. The result pool is
// not touched; its owner deletes it separately.
void endContext(Mung& m) {
    if (m.ctx != nullptr) {
        modend(m.ctx);
        modsime(m.ctx);
        if (m.ctx->codePool != nullptr) xmpoold(m.ctx->codePool);
        m.ctx->codePool = nullptr;
        cmpends(m.ctx);
    }
    if (m.ctxPool != nullptr) xmpoold(m.ctxPool);
    m.ctx = nullptr;
    m.ctxPool = nullptr;
}

/* The model set-up; false with its message when there is no result. */
bool doMung(const MonteSetup& su, Mung& m) {
    // Starting from an empty record lets every early return below leave pointers that are either
    // valid or null.
    m = Mung{};
    /* a vector that does not install is never called */
    if (wiinstl(CMPA_VECTOR_ID, CMPA_VECTOR_NAME, 1) != 0 || wiinstl(MODL_VECTOR_ID, MODL_VECTOR_NAME, 1) != 0) {
        xpmlog(kMonteGroup, 13, nullptr);
        return false;
    }
    m.ctxPool = xmpoolc(16384, 16384, 6);
    if (m.ctxPool == nullptr) {
        xpmlog(kMonteGroup, 14, nullptr);
        return false;
    }
    m.ctx = static_cast<ModContext*>(m.ctxPool->alloc(m.ctxPool, sizeof(ModContext), QOV_ALLOC_ZERO));
    if (m.ctx == nullptr) {
        xpmlog(kMonteGroup, 5, "%s", "modcom");
        endContext(m);
        return false;
    }
    modinit(m.ctx);
    m.ctx->session = xytcur();
    m.ctx->codePool = xmpoolc(1024, 1024, 6);
    m.resultPool = xmpoolc(16384, 16384, 6);
    // This path logs nothing itself; the caller still sees the failure through 975/170. Either
    // pool may be the one that exists, so the result pool is tested before it is deleted.
    if (m.ctx->codePool == nullptr || m.resultPool == nullptr) {
        if (m.resultPool != nullptr) xmpoold(m.resultPool);
        m.resultPool = nullptr;
        endContext(m);
        return false;
    }
    std::memcpy(m.ctx->options, m.ctx->savedOptions, sizeof m.ctx->options);
    m.ctx->options[0] = 10;
    m.ctx->pivot = su.pivot;
    m.ctx->fix = su.fix;
    if (su.libCount != 0) rsxlib(m.ctx, su.libs, su.libCount);
    NarrowIntervalDesc interval{};
    // The set-up library takes the narrow interval form, so the portable one filled by fillSetup
    // is converted back here. The local must live until modmung returns, since the arguments only
    // point to it.
    zintport2qel(&su.interval.rec, &interval);
    ModMungArgs a{};
    a.tables = su.tables;
    a.tableLens = su.tableLens;
    a.tableCount = su.tableCount;
    a.dateVar = "DATE    ";
    a.workTable = "WORK.ZRSKFINL       ";
    a.lambda = su.lambda;
    a.compress = su.compress;
    a.interval = &interval;
    a.errorModel = su.errorModel;
    a.copula = &su.copula;
    int32_t warning = 0, status = 0;
    m.result = modmung(m.ctx, &a, m.resultPool, &warning, &status);
    // Without a result the caller gets false and cleans up nothing, so both pools are released
    // here. On success they pass to setupMonte, which must end the context and delete the result
    // pool.
    if (m.result == nullptr) {
        xpmlog(kMonteGroup, 13, nullptr);
        xmpoold(m.resultPool);
        m.resultPool = nullptr;
        endContext(m);
        return false;
    }
    // A warning does not stop the set-up: the result is still used and the store is written.
    if (warning != 0) xpmlog(kMonteGroup, 35, nullptr);
    cmplstc(m.ctx, m.result, &m.vars);
    m.result->context = m.ctx;
    // A result without an interval code gets code 1 with multiplier 1, so the later conversion for
    // CONTROL works on a filled-in descriptor.
    NarrowIntervalDesc& ri = m.result->interval;
    if (ri.code == 0) {
        ri.code = 1;
        ri.multiplier = 1;
        ri.kind = 'o';
    }
    return true;
}

/* An item of the store written by fill; 0, or 1 after openMsg or writeMsg with the status. */
template <typename Fill>
int32_t writeItem(QoveitemExt* x, QoveitemStore* store, const QOVChar* name, int32_t openMsg, int32_t writeMsg,
                  Fill fill) {
    // One status variable serves open and write. The put lambda keeps the first failure: once
    // failedMsg is set, later pieces are skipped, so st still holds the status of the write that
    // failed.
    int32_t st = 0;
    QoveitemItem* it = x->openItem(x, store, name, static_cast<int32_t>(std::wcslen(name)), QOVEITEM_WRITE, &st);
    if (it == nullptr || st != 0) {
        // With openMsg 0 nothing is logged and the raw status is returned, or 1 if the status was
        // 0 but no item came back. The caller can then report it, as setupMonte does for INFO.
        if (openMsg != 0) xpmlog(kMonteGroup, openMsg, "%d", st);
        if (it != nullptr) it->close(it);
        return openMsg != 0 ? 1 : (st != 0 ? st : 1);
    }
    int32_t failedMsg = 0;
    auto put = [&](const void* p, int64_t n, int32_t msg) {
        // Zero-length pieces are skipped and not sent to the item, so a fill may pass an empty
        // array without testing for it.
        if (failedMsg != 0 || n == 0) return;
        it->write(it, p, static_cast<int32_t>(n), &st);
        if (st != 0) failedMsg = msg;
    };
    fill(put);
    it->close(it);
    if (failedMsg == 0) return 0;
    // A positive message number is logged here and gives 1; a negative one means "failed, stay
    // silent" and hands the write status back.
    if (failedMsg > 0) xpmlog(kMonteGroup, failedMsg, "%d", st);
    return failedMsg > 0 ? 1 : st;
}

// Both message numbers are off: open message 0 and write message -1 make writeItem return the bare
// status, which setupMonte logs once with 936/31.
int32_t setVersion(QoveitemExt* x, QoveitemStore* store) {
    return writeItem(x, store, L"INFO", 0, 0, [](auto put) {
        const int32_t info[2] = {1, 1};
        put(info, sizeof info, -1);
    });
}

int32_t exportCov(const double* cov, const double* diag, int32_t n, QoveitemExt* x, QoveitemStore* store) {
    return writeItem(x, store, L"COV", 19, 0, [&](auto put) {
        // The matrix is symmetric and stored as a packed triangle of n(n+1)/2 doubles. With n = 3
        // that is 6 doubles or 48 bytes, followed by 24 bytes of diagonal. The 64-bit cast comes
        // first so that the product cannot overflow 32 bits.
        put(cov, static_cast<int64_t>(n) * (n + 1) / 2 * 8, 20);
        put(diag, static_cast<int64_t>(n) * 8, 21);
    });
}

int32_t exportCtrl(const uint8_t* control, const PortableIntervalExt& interval, const CopulaBlock& c, QoveitemExt* x,
                   QoveitemStore* store) {
    // The copula block is written field by field because the struct holds pointers and padding
    // that mean nothing to a reader. After the control record and interval it takes 46 bytes plus
    // 16 for each component, so k = 2 gives 78. A reader must take k first to know whether the
    // arrays follow.
    return writeItem(x, store, L"CONTROL", 11, 0, [&](auto put) {
        put(control, 72, 12);
        put(&interval, sizeof interval, 12);
        put(c.name, sizeof c.name, 12);
        put(&c.k, 4, 12);
        if (c.k != 0) {
            put(c.probabilities, static_cast<int64_t>(c.k) * 8, 12);
            put(c.variances, static_cast<int64_t>(c.k) * 8, 12);
        }
        put(&c.df, 8, 12);
        put(&c.asymmetric, 4, 12);
        put(c.covFlags, sizeof c.covFlags, 12);
        put(c.reserved, sizeof c.reserved, 12);
    });
}

int32_t exportVars(const ModVarList& vars, QoveitemExt* x, QoveitemStore* store) {
    // Each name is preceded by its length and has no terminator: a single variable "AB" makes 4 +
    // 4 + 2 = 10 bytes.
    return writeItem(x, store, L"VARS", 32, 0, [&](auto put) {
        const auto count = static_cast<int32_t>(vars.count);
        put(&count, 4, 33);
        for (int64_t i = 0; i < vars.count; ++i) {
            const int32_t len = vars.vars[i].nameLen;
            put(&len, 4, 33);
            put(vars.vars[i].name, len, 33);
        }
    });
}

int32_t exportSeeds(int64_t seed, int32_t seeds, QoveitemExt* x, QoveitemStore* store) {
    return writeItem(x, store, L"SEED", 29, 0, [&](auto put) {
        // The first value written is the seed itself, and each later one is a draw from the stream
        // that seed starts, scaled by 2147483647 and truncated. With seeds = 3 the item holds the
        // seed and two draws, 24 bytes; with 0 it is empty. The same seed therefore repeats the
        // same list.
        uint64_t state = static_cast<uint64_t>(seed);
        int64_t value = seed;
        for (int32_t k = 0; k < seeds; ++k) {
            put(&value, 8, 30);
            value = static_cast<int64_t>(std::trunc(zranuni(&state) * 2147483647.0));
        }
    });
}

/* The 72-byte control record. */
void controlRecord(const MonteSetup& su, const ModSetup& r, uint8_t* out) {
    // Bytes not set below stay zero: 0 to 7, 19 to 23 and 56 to 63. Clearing first keeps stray
    // memory out of the store and makes equal set-ups give equal records.
    std::memset(out, 0, 72);
    const int32_t words[] = {su.generator, su.stress};
    std::memcpy(out + 8, words, 8);
    out[16] = static_cast<uint8_t>(su.align);
    out[17] = su.options[0];
    out[18] = su.options[1];
    std::memcpy(out + 24, &su.wishart, 8);
    // Six words fill bytes 32 to 55. The model count and the variable count come from the set-up's
    // result, the other four from the request.
    const int32_t more[] = {su.shockParameters, su.errorModel, r.models, r.n, su.pivot, su.fix};
    std::memcpy(out + 32, more, sizeof more);
    std::memcpy(out + 64, &su.compress, 8);
}

/*
** The covariance diagonal: the variances each model of the set-up lists,
** in model order at its variables' places, n doubles from the result's
** pool (a model's values beyond the n variables are not taken). Null when
** the array cannot be had.
*/
double* getCovDiag(const Mung& m) {
    const int32_t n = m.result->n;
    // At least one double is requested, so a null return means lack of memory and not merely n =
    // 0. The zero fill leaves 0 at places no model covers.
    auto* diag =
        static_cast<double*>(m.resultPool->alloc(m.resultPool, sizeof(double) * (n > 0 ? n : 1), QOV_ALLOC_ZERO));
    if (diag == nullptr) return nullptr;
    for (int32_t k = 0; k < m.ctx->modelCount; ++k) {
        const ModCompiled& mc = m.ctx->models[k];
        for (int32_t i = 0; i < mc.count; ++i) {
            // The sum is formed in 64 bits, so a large first index cannot wrap and pass the range
            // test. A model with first = 2 and two variables fills places 2 and 3; with n = 3 only
            // place 2 is taken.
            const int64_t at = int64_t{mc.first} + i;
            if (at >= 0 && at < n) diag[at] = mc.stddev[i] * mc.stddev[i];
        }
    }
    return diag;
}

/* The store's items from the set-up; 0 or the failing step's status. */
int32_t setupMonte(MonteSetup& su) {
    Mung m;
    if (!doMung(su, m)) return 1;
    // From here each step runs only while rc is 0, so the first failure skips the remaining writes
    // but still reaches the clean-up at the end. A new step must follow the same pattern and not
    // return early, or the pools, the store and the extension would be left open.
    int32_t rc = 0;
    QOVHandle* h = Exported_QOVHandle;
    QoveitemExt* x = nullptr;
    QoveitemStore* store = nullptr;
    double* diag = nullptr;
    if (m.ctx->models == nullptr || m.ctx->modelCount == 0) {
        xpmlog(kMonteGroup, 13, nullptr);
        rc = 1;
    }
    if (rc == 0) {
        x = h != nullptr ? reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, nullptr, nullptr))
                         : nullptr;
        if (x == nullptr) {
            xpmlog(kMonteGroup, 2, "%s", "QOVEITEM");
            rc = 1;
        }
    }
    if (rc == 0 && su.pathLen > kPathMax) {
        xpmlog(kMonteGroup, 3, nullptr);
        rc = 1;
    }
    if (rc == 0) {
        int32_t st = 0;
        store = x->openStore(x, nullptr, su.path, su.pathLen, QOVEITEM_CREATE, &st);
        if (store == nullptr || st != 0) {
            xpmlog(kMonteGroup, 4, "%d", st);
            // The store is discarded and its pointer cleared at once, so the clean-up below does
            // not end it a second time.
            if (store != nullptr) x->discardStore(x, store);
            store = nullptr;
            rc = st != 0 ? st : 1;
        }
    }
    if (rc == 0 && (rc = setVersion(x, store)) != 0) xpmlog(kMonteGroup, 31, "%d", rc);
    if (rc == 0 && (rc = cmpexport(m.ctx, 0, x, store, 0)) != 0) xpmlog(kMonteGroup, 27, nullptr);
    if (rc == 0 && (diag = getCovDiag(m)) == nullptr) {
        xpmlog(kMonteGroup, 5, "%s", "covariance diagonal");
        xpmlog(kMonteGroup, 18, nullptr);
        rc = 1;
    }
    if (rc == 0 && (rc = exportCov(m.result->cov, diag, m.result->n, x, store)) != 0) xpmlog(kMonteGroup, 26, nullptr);
    if (rc == 0) {
        uint8_t control[72];
        controlRecord(su, *m.result, control);
        PortableIntervalExt interval{};
        if (zintqel2port(&m.result->interval, &interval) != 0) {
            xpmlog(kMonteGroup, 23, nullptr);
            rc = 1;
        } else {
            // CONTROL carries the interval the models were set up with, which can differ from the
            // one the analysis asked for.
            su.interval = interval;
            if ((rc = exportCtrl(control, interval, su.copula, x, store)) != 0) xpmlog(kMonteGroup, 24, nullptr);
        }
    }
    if (rc == 0 && (rc = exportVars(m.vars, x, store)) != 0) xpmlog(kMonteGroup, 34, nullptr);
    if (rc == 0 && (rc = exportSeeds(su.seed, su.seeds, x, store)) != 0) xpmlog(kMonteGroup, 28, nullptr);
    // The context and result pool can go only now, because the compiled models, the diagonal and
    // the matrix were read from them by the steps above.
    endContext(m);
    if (m.resultPool != nullptr) xmpoold(m.resultPool);
    /* a store that is not whole is not left behind */
    if (store != nullptr) {
        // A close can fail too; its status then becomes the result, so the caller does not take
        // the store for complete.
        const int32_t closed = rc == 0 ? x->closeStore(x, store) : x->discardStore(x, store);
        if (rc == 0 && closed != 0) {
            xpmlog(kMonteGroup, 4, "%d", closed);
            rc = closed;
        }
    }
    // The extension is released last because closing or discarding the store still calls through
    // it.
    if (x != nullptr) x->base.release(&x->base);
    return rc;
}

bool kindOk(const RiskAnalysis* a) { return a->type == kMonteCarlo || a->type == kMonteCarloModels; }

// Looks the name up and then takes the object rssofiq gives for it. Null means that either step
// found nothing; no message is logged here, so callers decide whether that is an error.
RiskAnalysis* analysisOf(RiskSession* s, const NameValue& name) {
    RiskObjectHeader* o = rskanl(s, &name);
    o = o != nullptr ? rssofiq(s, o) : nullptr;
    return o != nullptr ? static_cast<RiskAnalysis*>(o->payload) : nullptr;
}

/* The analysis a project runs: 0 found, 1 failed (with its message), -1 none suitable. */
int32_t chooseAnalysis(RiskSession* s, RiskProject* p, RiskAnalysis** out) {
    // Only the first analysis in the project's list is considered; later ones are not tried.
    const RiskNameNode* n = p->analyses.head;
    if (n == nullptr || n->name.length <= 0) return -1;
    RiskAnalysis* a = analysisOf(s, n->name);
    if (a == nullptr) {
        xpmlog(EXP_MSG_GROUP, 209, "%.*s", static_cast<int32_t>(n->name.length), n->name.text);
        return 1;
    }
    // A cash-flow analysis of another kind than 0, 2 or 3 stands for the analysis it names, so
    // kind 1 is followed to cfAnalysis. Kinds 0, 2 and 3 are not followed and end as "none
    // suitable" below. Only one step is taken: a cash-flow analysis reached this way is refused by
    // kindOk.
    if (a->type == kCashFlow && a->cfKind != 0 && a->cfKind != 2 && a->cfKind != 3) {
        RiskAnalysis* other = analysisOf(s, a->cfAnalysis);
        if (other == nullptr) {
            xpmlog(EXP_MSG_GROUP, 166, "%.*s %.*s", static_cast<int32_t>(a->cfAnalysis.length), a->cfAnalysis.text,
                   static_cast<int32_t>(n->name.length), n->name.text);
            return 1;
        }
        a = other;
    }
    if (!kindOk(a)) return -1;
    *out = a;
    return 0;
}

/* The project and its analysis (step 1). */
int32_t chooseProject(RiskSession* s, const char* project, int32_t projectLen, RiskProject** p, RiskAnalysis** a) {
    RiskSymTable* t = rsp_get_rsksymtbl(s, kProjectType, 0);
    if (projectLen > 0) {
        NameValue name{projectLen, projectLen, const_cast<char*>(project)};
        RiskObjectHeader* o = rskprj(s, &name);
        o = o != nullptr ? rssofiq(s, o) : nullptr;
        if (o == nullptr || o->payload == nullptr) {
            xpmlog(EXP_MSG_GROUP, 143, "%.*s", projectLen, project);
            return 1;
        }
        *p = static_cast<RiskProject*>(o->payload);
        return chooseAnalysis(s, *p, a);
    }
    // With no project named, all projects are scanned. The first with a suitable first analysis
    // wins, and the scan goes on only to count the others for message 180. Cash-flow analyses are
    // not followed here, and projects that do not load are passed over silently.
    int32_t found = 0;
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* l = rssofiq(s, o);
        if (l == nullptr || l->payload == nullptr) continue;
        auto* proj = static_cast<RiskProject*>(l->payload);
        const RiskNameNode* n = proj->analyses.head;
        RiskAnalysis* an = n != nullptr && n->name.length > 0 ? analysisOf(s, n->name) : nullptr;
        if (an == nullptr || !kindOk(an)) continue;
        if (found++ == 0) {
            *p = proj;
            *a = an;
        }
    }
    if (found == 0) return -1;
    if (found > 1) xpmlog(EXP_MSG_GROUP, 180, "%d", found);
    return 0;
}

/* The parameter table name of one model into out (84 bytes); its length, or -1 after its message. */
int32_t tableName(RiskSession* s, const char* model, int32_t len, char* out) {
    char libref[8];
    int32_t libLen = 0;
    // A name that nameLev3 accepts is used as it stands; any other gets the libref that rskmod
    // finds. That libref is blank-padded to 8 bytes without a terminator, hence the bounded scan
    // for its length.
    const bool qualified = nameLev3(model, len) > 0;
    if (!qualified) {
        if (rskmod(s, model, len, libref) != 0) return -2;
        while (libLen < 8 && libref[libLen] != ' ') ++libLen;
    }
    // The length is checked before anything is copied, as out has a fixed size. Model "garch" in
    // libref "WORK" needs 4 + 1 + 5 + 9 = 19 bytes for "WORK.garch.MODPARMS". The result is not
    // terminated, so the returned length must travel with it.
    const int64_t need = (qualified ? 0 : libLen + 1) + len + 9;
    if (need > MODL_TABLE_MAX) {
        xpmlog(EXP_MSG_GROUP, 912, "%.*s %lld", len, model, static_cast<long long>(need));
        return -1;
    }
    int32_t n = 0;
    if (!qualified) {
        std::memcpy(out, libref, static_cast<size_t>(libLen));
        out[libLen] = '.';
        n = libLen + 1;
    }
    std::memcpy(out + n, model, static_cast<size_t>(len));
    n += len;
    std::memcpy(out + n, ".MODPARMS", 9);
    return n + 9;
}

/* The copula block of the analysis (zero without one). */
void copulaBlock(const RiskAnalysis* a, CopulaBlock* c) {
    std::memset(c, 0, sizeof *c);
    const RiskCopula* k = a->copula;
    if (k == nullptr) return;
    // An unrecognised type gives an empty name, so the cleared bytes stay and the analysis is not
    // refused.
    const char* name = k->type == 3 ? "Normal" : k->type == 1 ? "NormalMix" : k->type == 2 ? "t" : "";
    std::memcpy(c->name, name, std::strlen(name));
    // A mixture counts only with both arrays present; otherwise k stays 0 and CONTROL holds the
    // name without components.
    if (k->type == 1 && k->componentCount > 0 && k->probabilities != nullptr && k->variances != nullptr) {
        c->k = k->componentCount;
        c->probabilities = k->probabilities;
        c->variances = k->variances;
    }
    if (k->type == 2) c->df = k->parameter;
    c->asymmetric = k->asymmetrical;
    // At most one flag is set: covariance type 2 gives 1,0,0, type 1 gives 0,1,0 and type 0 gives
    // 0,0,1.
    c->covFlags[0] = k->covarianceType == 2 ? 1 : 0;
    c->covFlags[1] = k->covarianceType == 1 ? 1 : 0;
    c->covFlags[2] = k->covarianceType == 0 ? 1 : 0;
}

/* The set-up record from the analysis and the project (step 3). */
void fillSetup(RiskSession* s, RiskProject* p, const RiskAnalysis* a, MonteSetup& su) {
    const RiskSimSettings& sim = a->sim;
    su.generator = sim.generator == kTwister ? 'm' : 'l';
    // The missing test must come first, since converting a NaN to a byte is undefined. A missing
    // value or 0.5 gives 1, 3.9 gives 3, 255.7 gives 255 without a message, and 256 or more gives
    // 255 with message 911.
    if (isMissing(sim.stressValue) || sim.stressValue < 1.0) {
        su.stress = 1;
    } else if (sim.stressValue >= kStressMax + 1.0) {
        xpmlog(EXP_MSG_GROUP, 911, "%g %d", sim.stressValue, kStressMax);
        su.stress = kStressMax;
    } else {
        su.stress = static_cast<uint8_t>(sim.stressValue);
    }
    NarrowIntervalDesc d{};
    // An absent or unreadable interval falls back to WEEKDAY. The descriptor is cleared first, so
    // nothing of a partly read interval remains.
    if (sim.intervalLen <= 0 || zintstr(sim.interval, sim.intervalLen, &d) != 0) {
        d = NarrowIntervalDesc{};
        zintstr("WEEKDAY", 7, &d);
        d.code = ZINT_WEEKDAY;
    }
    zintqel2port(&d, &su.interval);
    su.align = sim.align != 0 && sim.align != ' ' ? sim.align : 'B';
    su.wishart = sim.wishartOn != 0 && !isMissing(sim.wishart) ? sim.wishart : 0.0;
    su.shockParameters = sim.stressParmOn != 0 ? 1 : 0;
    su.errorModel = sim.errorModel == 2 ? 1 : sim.errorModel == 3 ? sim.degreesOfFreedom : 0;
    // A value outside 0.0001 to 1, or a missing one, is replaced by 1.0 without a message.
    su.lambda = !isMissing(sim.lambda) && sim.lambda >= 0.0001 && sim.lambda <= 1.0 ? sim.lambda : 1.0;
    su.pivot = a->pivot != 0 ? 1 : 0;
    // The project's own options win as a whole block; the session's are read only when the project
    // has none.
    RiskOptionBlock* b = p->options != nullptr ? p->options : rskoptb(s);
    su.fix = static_cast<uint8_t>(rskoptInt(b, kOptFixed));
    su.compress = rskoptDouble(b, kOptCompress);
    // This option puts nothing into the record; it only raises message 190.
    if (rskoptInt(b, kOptPca) != 0) xpmlog(EXP_MSG_GROUP, 190, nullptr);
    su.seed = isMissing(sim.seed) ? 0 : static_cast<int64_t>(sim.seed);
    copulaBlock(a, &su.copula);
}

}  // namespace

// Returns 0 when the store is written, and also when there are no models, in which case 205 is
// logged and no store is made. -1 means no session or no suitable project, 1 a reported or failed
// step, and 2 lack of memory. The set-up record only borrows path and the table names, so they
// must stay valid throughout the call.
extern "C" int32_t expMonteStore(int32_t seeds, RiskSession* s, const char* project, int32_t projectLen,
                                 const char* models, int32_t modelsLen, const QOVChar* path, int32_t pathLen) {
    if (s == nullptr) return -1;
    RiskProject* p = nullptr;
    RiskAnalysis* a = nullptr;
    const int32_t chosen = chooseProject(s, project, projectLen, &p, &a);
    if (chosen != 0) return chosen;

    /* the models: MODEL= in order, else the project's */
    int32_t count = 0;
    // MODEL= arrives as names each ended by a zero byte, with modelsLen counting those bytes:
    // "a\0bc\0" has length 5 and gives 2 models.
    for (int32_t i = 0; i < modelsLen; ++i) count += models[i] == '\0' ? 1 : 0;
    if (modelsLen == 0) count = p->modelCount;
    if (count <= 0) {
        xpmlog(EXP_MSG_GROUP, 205, nullptr);
        return 0;
    }
    auto* tables = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
    auto* lens = static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t)));
    // One block holds all the names, with a slot of MODL_TABLE_MAX bytes per model; the tables
    // array points into it, so only the block itself is freed.
    auto* text = static_cast<char*>(std::calloc(static_cast<size_t>(count), MODL_TABLE_MAX));
    int32_t rc = tables == nullptr || lens == nullptr || text == nullptr ? 2 : 0;
    const char* m = models;
    const RiskModelRef* ref = p->models;
    for (int32_t k = 0; rc == 0 && k < count; ++k) {
        const char* name = nullptr;
        int32_t len = 0;
        if (modelsLen > 0) {
            name = m;
            len = static_cast<int32_t>(std::strlen(m));
            m += len + 1;
        } else {
            if (ref == nullptr) {
                // The project's count and its list can disagree; a list that ends early stops the
                // export before anything is written.
                rc = 1;
                break;
            }
            name = ref->ref.text;
            len = static_cast<int32_t>(ref->ref.length);
            ref = ref->next;
        }
        tables[k] = text + static_cast<size_t>(k) * MODL_TABLE_MAX;
        lens[k] = tableName(s, name, len, tables[k]);
        // Any negative length is a failure, whether or not tableName logged a message. The loop
        // then stops, so the set-up never sees an incomplete table list.
        if (lens[k] < 0) rc = 1;
    }
    if (rc == 0) {
        MonteSetup su{};
        su.path = path;
        su.pathLen = pathLen;
        su.tables = tables;
        su.tableLens = lens;
        su.tableCount = count;
        su.seeds = seeds;
        fillSetup(s, p, a, su);
        if (setupMonte(su) != 0) {
            xpmlog(kClientGroup, 170, nullptr);
            rc = 1;
        }
    }
    // Reached on every path after the allocations; free accepts null, so a partly failed
    // allocation needs no separate handling.
    std::free(tables);
    std::free(lens);
    std::free(text);
    return rc;
}
