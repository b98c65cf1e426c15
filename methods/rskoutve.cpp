/*
** OUTV_ELEM of the query-stage programs (executor kind 3): a statistic of
** one element of an output-variable array, read from the variable X.S the
** query-stage program binds to the statistics of X. The executor's install
** step registers it for kind 3 only (qovrskoutvelem_install).
*/
#include <cstring>

#include "qovcmp.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

/* The statistic suffixes and the other cast names, 10 bytes each, numbered from 0. */
constexpr char kCasts[45][10] = {
    "MAT",      "DIM",    "LGRID",    "NLAG",     "LAGS",     "NROWS",   "NCOLS",     "VOL",   "SVOL",
    "MTM",      "MEAN",   "MIN",      "MAX",      "VAR",      "VALUE",   "VAR_L",     "VAR_U", "STD",
    "MEDIAN",   "MARGVAR", "COMPVAR", "SKEWNESS", "KURTOSIS", "ES",      "Q1",        "Q3",    "TAILINDEX",
    "VAREVT",   "CONDEL", "CONTVAR",  "CONTES",   "INCVAR",   "VARWO",   "ESWO",      "INCES", "VARPCT",
    "VARPCT_L", "VARPCT_U", "CE",     "PFE",      "EE",       "EPE",     "EEE",       "EEPE",  "PE"};
constexpr int32_t kFirstSuffix = 9;    /* MTM */
constexpr int32_t kLastSuffix = 44;    /* PE */
constexpr int32_t kNameCap = 64;       /* bytes of a variable name */

/*
** One OUTV_ELEM call site, made by its check from the pool of execution
** slot 0: the statistic suffix and, per element of the array, the variable
** X.S resolved once (null: none, the run answers missing).
*/
struct OutvElemSite {
    CmpExecutor* context;       /* the registering executor */
    DvxSymbol* array;           /* the array named by argument 2 */
    int32_t    suffix;          /* statistic suffix number, -1 none */
    int32_t    count;           /* elements of the array (0: no element list) */
    DvxSymbol** stats;          /* count entries: the element's X.S */
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }

/* A character literal's text without trailing blanks, or false for any other argument. */
bool literalText(const DvxApi* api, DvxCall* call, int32_t k, const char** text, int32_t* len) {
    DvxArgDesc d{};
    if (api->argDesc(call, k, &d) != QOV_OK || d.form != DVX_FORM_LITERAL || d.type != 'c') return false;
    const DvxText* t = api->argText(call, k);
    const char* p = t != nullptr ? t->text : nullptr;
    int32_t n = t != nullptr && p != nullptr ? static_cast<int32_t>(t->length) : 0;
    while (n > 0 && p[n - 1] == ' ') --n;
    *text = p;
    *len = n;
    return true;
}

/* The suffix number of a statistic name (case-blind, 9 to 44), or -1 for a name of no suffix. */
int32_t suffixOf(const char* name, int32_t len) {
    for (int32_t i = kFirstSuffix; i <= kLastSuffix; ++i)
        if (static_cast<int32_t>(strlen(kCasts[i])) == len && qovcmp_zcompup(kCasts[i], name, len) == 0) return i;
    return -1;
}

}  // namespace

/*
** Compile-time check of OUTV_ELEM(statistic, array, element): three
** arguments, two character literals (a statistic suffix, an array or
** matrix symbol) and a number. The site keeps the suffix and each
** element's X.S. 0 accepted; 1 refused with its message (0x803FC002
** without memory).
*/
extern "C" int32_t qovrskoutvelem_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto fail = [&](int32_t message) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message));
        return 1;
    };
    if (call->argc != 3) return fail(338);
    QOVPool* pool = api->slotPool(api->slotHandle(call->compiler, 0));
    auto* site = static_cast<OutvElemSite*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(OutvElemSite), QOV_ALLOC_ZERO));
    if (site == nullptr) {
        fail(146);
        return static_cast<int32_t>(QOV_S_NOMEM);
    }
    site->context = static_cast<CmpExecutor*>(call->context);
    site->suffix = -1;
    api->setSiteData(call, site);
    const char* text = nullptr;
    int32_t len = 0;
    if (!literalText(api, call, 1, &text, &len)) return fail(339);
    /* a name of no suffix is accepted without one: the run finds no variable and answers missing */
    site->suffix = suffixOf(text, len);
    if (!literalText(api, call, 2, &text, &len)) return fail(340);
    DvxSymbol* array = len > 0 ? api->findSymbol(call->compiler, text, len, nullptr) : nullptr;
    const char shape = array != nullptr ? api->symbolShape(array) : 0;
    if (array == nullptr || (shape != 'a' && shape != 'm')) return fail(341);
    site->array = array;
    int64_t count = 0;
    while (api->arrayElementSymbol(array, count) != nullptr) ++count;
    if (count == 0) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(342), len, text);
    } else if (site->suffix >= 0) {
        site->stats = static_cast<DvxSymbol**>(
            qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(DvxSymbol*) * static_cast<uint64_t>(count), QOV_ALLOC_ZERO));
        if (site->stats == nullptr) {
            fail(146);
            return static_cast<int32_t>(QOV_S_NOMEM);
        }
        const int32_t sl = static_cast<int32_t>(strlen(kCasts[site->suffix]));
        for (int64_t e = 0; e < count; ++e) {
            int16_t n = 0;
            const char* element = api->symbolName(api->arrayElementSymbol(array, e), &n);
            char name[kNameCap + 12];
            if (element == nullptr || n <= 0 || n > kNameCap) continue;
            memcpy(name, element, static_cast<size_t>(n));
            name[n] = '.';
            memcpy(name + n + 1, kCasts[site->suffix], static_cast<size_t>(sl));
            site->stats[e] = api->findSymbol(call->compiler, name, n + 1 + sl, nullptr);
        }
    }
    site->count = static_cast<int32_t>(count);
    DvxArgDesc third{};
    if (api->argDesc(call, 3, &third) != QOV_OK || third.type != 'n') return fail(343);
    return 0;
}

/*
** Run of OUTV_ELEM: the value of the element's X.S on the call's slot; the
** missing value for an element outside 1 .. count (a missing third
** argument is element 1), a name of no suffix, or X.S without a value.
** Always 0.
*/
extern "C" int32_t qovrskoutvelem(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    const auto* site = static_cast<const OutvElemSite*>(api->getSiteData(call));
    if (site == nullptr || site->count == 0 || site->stats == nullptr) return 0;
    int64_t element = 1;
    if (api->argMissingLiteral(call, 3) == 0) {
        const double* x = api->argNum(call, 3);
        if (x == nullptr || *x != *x || *x < 1 || *x > site->count) return 0;
        element = static_cast<int64_t>(*x);
    }
    DvxSymbol* s = site->stats[element - 1];
    const double* v = s != nullptr ? api->numAddress(s, call->exec) : nullptr;
    if (v != nullptr) *result = *v;
    return 0;
}

extern "C" QovStatus qovrskoutvelem_install(CmpExecutor* x) {
    return rskRegister(x, "OUTV_ELEM", &qovrskoutvelem_init, &qovrskoutvelem, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
}
