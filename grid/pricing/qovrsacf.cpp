/*
** Cash-flow processing of a pricing program: the state made with the
** output-variable processor (project settings, symbols, scratch arrays
** per slot, the leg schedules), the reset before the method runs, and per
** position and state the interest income, the leg buckets, the yield and
** the duration and convexity of the maturity flows. Also the bucketing of
** one leg's flows at one horizon.
*/
#include "grid/pricing/qovrsacf.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "grid/datasets/datasets.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/pricing/qovrskconst.h"
#include "grid/stats/qovrsknum.h"
#include "grid/stats/rskzytm.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovjnl.h"
#include "qovpoolrec.h"

namespace {

// One tolerance serves different units: days when a flow date is compared with the horizon or the
// valuation date, years when qovrsaCFBucket tests the span between two boundaries, and money when
// an amount counts as zero. Changing it shifts each of these tests.
constexpr double kEps = QOVRSK_TINY_DIV;
constexpr double kDaysPerYear = QOVRSK_DAYS_PER_YEAR;
constexpr double kTiny = QOVRSK_SCALE_GUARD;
constexpr int32_t kCashFlowProject = QOVRSA_CF_PROJECT;
constexpr int32_t kDefaultMaxFlows = 10000;
constexpr int32_t kInterestValues = 3;   /* leg variable kind of interest values */

typedef int32_t (*ProjectFn)(void**, Project**);
typedef double (*RunDateFn)(void**, int32_t);
typedef double (*EvalDateFn)(void**);
typedef int32_t (*LegEntryFn)(void**, CfLegEntry**);
typedef void* (*SimFn)(CfSpec*);
typedef int32_t (*HasVarTypeFn)(void**, const char*, int32_t);
typedef double* (*LegValueMatFn)(void**, CmpExecutor*, const char*, const char*, int32_t, int32_t);
typedef ArraySpec* (*FindArrayFn)(void**, const char*, int32_t);
typedef RfVarSpec* (*FindVarFn)(void**, const char*, int32_t);

// A missing value is a NaN, the one kind of double unequal to itself. Compiling this file with
// options that assume there are no NaNs would turn the test into a constant false.
bool missing(double x) { return x != x; }

template <typename F>
F loaderOp(void** loader, int32_t slot) {
    // The loader is a plain table of untyped pointers, so nothing checks that F matches the
    // function in the slot; the typedefs above have to agree with it. A null table or an empty
    // slot gives null, which callers test before calling.
    return loader != nullptr ? reinterpret_cast<F>(loader[slot]) : nullptr;
}

DvxSymbol* symbol(const QovRsaCF* cf, const char* name) {
    return cf->api->findSymbol(cf->executor->compiler, name, static_cast<int64_t>(std::strlen(name)), nullptr);
}

/* An array variable's values on e and their count; null (count 0) without the symbol. */
double* arrayOf(const QovRsaCF* cf, DvxSymbol* s, DvxExec* e, int64_t* count) {
    *count = 0;
    // Count is already 0 here, so a caller that limits its loop by the count runs no steps when
    // the symbol or the execution handle is absent.
    if (s == nullptr || e == nullptr) return nullptr;
    double* v = cf->api->matrixValue(s, e, count);
    if (v == nullptr) *count = 0;
    return v;
}

const double* numOf(const QovRsaCF* cf, DvxSymbol* s, DvxExec* e) {
    return s != nullptr && e != nullptr ? cf->api->numAddress(s, e) : nullptr;
}

/* Adding x to an accumulator: a missing one stays missing, a missing x makes it missing. */
void addTo(double* acc, double x) {
    // Missing is sticky: once an accumulator is missing, later amounts cannot bring it back, so
    // the result does not depend on the order of the flows. A null accumulator stands for a bucket
    // variable without a symbol and is passed over.
    if (acc == nullptr || missing(*acc)) return;
    *acc = missing(x) ? qovrskMissing() : *acc + x;
}
void markMissing(double* acc) {
    if (acc != nullptr) *acc = qovrskMissing();
}

/* The flow-count warning, written once per state. */
void warnTruncated(QovRsaCF* cf, int64_t length) {
    // The exchange returns the former value, so of several threads arriving together exactly one
    // sees 0 and writes the message. Relaxed order is enough because the flag guards no other
    // data.
    if (cf->truncationWarned.exchange(1, std::memory_order_relaxed) != 0) return;
    QOVJournal* j = cf->api->compileJournal(cf->executor->compiler);
    if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_WARN, CF_S_TRUNCATED, static_cast<int32_t>(length));
}

/* n limited to a dates array of length count (with the warning) and to the scratch arrays. */
int64_t limited(QovRsaCF* cf, int64_t n, int64_t count) {
    // With n = 12 and a dates array of 10, the warning is written and 10 is used. The cut to
    // maxFlows below is silent, but it is what keeps the writes to the scratch arrays inside one
    // slot's share.
    if (count < n) {
        warnTruncated(cf, count);
        n = count;
    }
    return n < cf->maxFlows ? n : cf->maxFlows;
}

double legEvalDate(void* ctx) {
    // The context is the loader itself, as buildSchedules puts it in the CfLegEnvironment. Without
    // the loader's entry the evaluation date is 0.
    auto f = loaderOp<EvalDateFn>(static_cast<void**>(ctx), RSKU_GETEVALDATE);
    return f != nullptr ? f(static_cast<void**>(ctx)) : 0;
}

/* The compiler as the schedule builder's executor: its execution slots and a bucket variable's symbol by name. */
int32_t executorSlots(void* ctx) { return static_cast<const QovRsaCF*>(ctx)->slots; }

void* executorSymbol(void* ctx, const char* name, int32_t length) {
    const auto* cf = static_cast<const QovRsaCF*>(ctx);
    // The name comes with its length and is looked up by it, so it need not end in a zero.
    if (name == nullptr || length <= 0) return nullptr;
    return cf->api->findSymbol(cf->executor->compiler, name, length, nullptr);
}

/*
** The leg schedules of the project (one per leg) at the cash-flow method's
** horizons, or those of the scenario's horizon chain: the project's legs
** as the schedule builder takes them (time-grid elements as boundaries, a
** relative start counted from the run date, the leg flag following the
** horizons), each leg's bucket variables resolved to their symbols by the
** compiler. Null when they cannot be built.
*/
CfLegSchedule* buildSchedules(QovRsaCF* cf, const OSTREL_OPTIONS* options, const StressScenario* scenario) {
    Project* p = cf->project;
    // Neither the analysis nor its spec is tested here. Both callers have made sure of them:
    // qovrsaCFInit comes here only with a bucket kind taken from the spec, and
    // qovrsaCFUpdateScenarioDates tests both pointers itself.
    const auto* method = static_cast<const CfSpec*>(p->analysis->spec);
    QOVPool* pool = cf->pool;
    // One record more than there are legs keeps the size above zero. The null returns below free
    // nothing; what was allocated by then stays in the state's pool until qovrsaCFTerm destroys
    // it.
    auto* specs = static_cast<CfLegSpec*>(pool->alloc(pool, sizeof(CfLegSpec) * static_cast<uint64_t>(p->legCount + 1), QOV_ALLOC_ZERO));
    if (specs == nullptr) return nullptr;
    for (int32_t l = 0; l < p->legCount; ++l) {
        const ProjectLeg& leg = p->legs[l];
        const int32_t n = leg.grid != nullptr ? leg.grid->elementCount : 0;
        auto* b = static_cast<CfLegBucket*>(pool->alloc(pool, sizeof(CfLegBucket) * static_cast<uint64_t>(n + 1), QOV_ALLOC_ZERO));
        if (b == nullptr) return nullptr;
        for (int32_t k = 0; k < n; ++k) {
            b[k].count = leg.grid->elements[k].number;
            b[k].intervalType = leg.grid->elements[k].unit;
        }
        /* one value name per boundary: the leg's bucket variables, blank past the last one */
        auto* names = static_cast<char(*)[33]>(pool->alloc(pool, 33 * static_cast<uint64_t>(n + 1), QOV_ALLOC_ZERO));
        // Each name has 33 bytes, of which at most 32 are copied below; the zeroed allocation
        // supplies the end. With 4 boundaries and 3 variables the fourth name stays empty.
        if (names == nullptr) return nullptr;
        for (int32_t k = 0; k < n && k < leg.outVarCount && leg.outVarNames != nullptr; ++k)
            std::memcpy(names[k], leg.outVarNames[k], 32);
        CfLegSpec& s = specs[l];
        s.active = 1;
        s.buckets = b;
        s.horizonFlag = leg.legFlag;
        // A relative start of 30 with run date 22000 becomes 22030. A missing start or another
        // start type is handed on as it is, so the builder still sees the missing value.
        s.startDate = leg.startType == 1 && !missing(leg.startDate) ? cf->runDate + leg.startDate : leg.startDate;
        s.n = n;
        s.valueNames = names;
    }
    CfLegSetType type{method->bucketType, method->evalDate};
    CfLegSet set{&type, p->legCount, specs};
    const CfLegEnvironment env{cf->loader, legEvalDate};
    const auto* sim = static_cast<const SimSpec*>(cf->sim);
    CfTimeGrid grid{};
    if (sim != nullptr) {
        // The count is positive only together with a horizon array, so the builder is not given a
        // count that points at nothing.
        grid.count = sim->horizonCount > 0 && sim->horizons != nullptr ? sim->horizonCount : 0;
        grid.offsets = sim->horizons;
        std::memcpy(&grid.interval, sim->interval, sizeof grid.interval);
    }
    CfHorizonChain chain{};
    // The chain stays zeroed without a scenario, and cflegInit is then given null in its place.
    // The grid is treated the same way when the method has no simulation.
    if (scenario != nullptr) {
        chain.count = scenario->rows;
        chain.numbers = scenario->horizons;
        chain.numbers2 = scenario->horizons2;
        std::memcpy(&chain.interval, scenario->interval, sizeof chain.interval);
    }
    const CfLegExecutor executor{cf, executorSlots, executorSymbol};
    CfLegSchedule* out = cflegInit(&executor, &env, pool, &set, 1, sim != nullptr ? &grid : nullptr, cf->runDate,
                                   scenario != nullptr ? &chain : nullptr, options);
    /* the builder keeps the symbols, not the names */
    for (int32_t l = 0; l < p->legCount; ++l) {
        // These are freed whether or not the build succeeded, since out is handed back separately
        // and may be null.
        pool->free(pool, const_cast<char(*)[33]>(specs[l].valueNames));
        pool->free(pool, const_cast<CfLegBucket*>(specs[l].buckets));
    }
    pool->free(pool, specs);
    return out;
}

/*
** Symbols of every leg: its count, dates, amounts and note arrays and its
** bucket variables (those the schedules resolved, from schedules when
** given, the others looked up here).
*/
bool bindLegs(QovRsaCF* cf, const CfLegSchedule* schedules) {
    Project* p = cf->project;
    // The array is made on the first call and kept. qovrsaCFUpdateScenarioDates calls again with
    // new schedules, and the leg records are then filled anew in the same memory. The zeroed
    // allocation matters: the null buckets pointer of a fresh leg is what makes its symbol array
    // get allocated below.
    if (cf->legs == nullptr) {
        cf->legs = static_cast<QovRsaCFLeg*>(
            cf->pool->alloc(cf->pool, sizeof(QovRsaCFLeg) * static_cast<uint64_t>(p->legCount + 1), QOV_ALLOC_ZERO));
        if (cf->legs == nullptr) return false;
    }
    cf->legCount = p->legCount;
    for (int32_t l = 0; l < p->legCount; ++l) {
        const ProjectLeg& spec = p->legs[l];
        QovRsaCFLeg& leg = cf->legs[l];
        std::snprintf(leg.name, sizeof leg.name, "%s", spec.name);
        leg.include = 1;
        leg.noConversion = 0;
        leg.bucketVars = spec.outVarCount > 0 ? spec.outVarCount : 0;
        char name[80];
        if (strcasecmp(leg.name, "maturity") == 0 || strcasecmp(leg.name, "repricing") == 0) {
            const bool rep = strcasecmp(leg.name, "repricing") == 0;
            // The two built-in legs share the position's own flow count. legBuckets recognises
            // this very pointer and then takes the N already checked in qovrsaCFProcess instead of
            // reading the variable again.
            leg.count = cf->num;
            leg.dates = symbol(cf, rep ? "_cashflow_.REPDATE" : "_cashflow_.MATDATE");
            leg.amounts = symbol(cf, rep ? "_cashflow_.REPAMT" : "_cashflow_.MATAMT");
            leg.note = cf->matNote;
        } else {
            std::snprintf(name, sizeof name, "_cashflow_.%s.NUM", leg.name);
            leg.count = symbol(cf, name);
            std::snprintf(name, sizeof name, "_cashflow_.%s.MATDATE", leg.name);
            leg.dates = symbol(cf, name);
            std::snprintf(name, sizeof name, "_cashflow_.%s.MATAMT", leg.name);
            leg.amounts = symbol(cf, name);
            std::snprintf(name, sizeof name, "_cashflow_.%s.CFNOTE", leg.name);
            leg.note = symbol(cf, name);
        }
        if (leg.buckets == nullptr && leg.bucketVars > 0) {
            leg.buckets = static_cast<DvxSymbol**>(
                cf->pool->alloc(cf->pool, sizeof(DvxSymbol*) * static_cast<uint64_t>(leg.bucketVars), QOV_ALLOC_ZERO));
            if (leg.buckets == nullptr) return false;
        }
        const CfLegSchedule* s = schedules != nullptr ? &schedules[l] : nullptr;
        // The schedule resolves one symbol per time-grid element. With 4 elements and 6 bucket
        // variables, indexes 0 to 3 come from the schedule and 4 and 5 are looked up by name here.
        // Without schedules or a grid the count is 0 and each name is looked up.
        const int32_t resolved = s != nullptr && s->resolved != nullptr && spec.grid != nullptr ? spec.grid->elementCount : 0;
        for (int32_t k = 0; k < leg.bucketVars; ++k)
            leg.buckets[k] = k < resolved ? static_cast<DvxSymbol*>(s->resolved[k]) : symbol(cf, spec.outVarNames[k]);
    }
    return true;
}

/* The FX factor of a flow dated d: the spot, or the slot's curve for a flow after the valuation date. */
double fxFactor(const QovRsaCF* cf, double spot, const FxCurveRecord* curve, DvxExec* e, double d, double D) {
    // The test is written as a negation so that a missing date also takes the spot: a comparison
    // with NaN is false. A flow on the valuation date itself takes the spot as well. Later flows
    // ask the curve for their distance in years.
    if (curve == nullptr || !(d > D)) return spot;
    return handleFxCurve(cf->loader, cf->api, curve, e, (d - D) / kDaysPerYear);
}

/* Step 6: the maturity leg's interest values converted and summed into "IntIncome". */
void interestIncome(QovRsaCF* cf, const char* method, int32_t slot, DvxExec* e, int64_t N, double spot,
                    const FxCurveRecord* curve, double D) {
    // Without an "IntIncome" variable there is nowhere to store the sum. Where it exists it is set
    // to 0 before the further tests, so a position without interest values shows 0 and not the
    // amount of the position before it on this slot.
    double* income = cf->intIncome != nullptr ? cf->api->numAddress(cf->intIncome, e) : nullptr;
    if (income == nullptr) return;
    *income = 0;
    auto has = loaderOp<HasVarTypeFn>(cf->loader, CFMETHOD_HASVARTYPE);
    auto mat = loaderOp<LegValueMatFn>(cf->loader, CFMETHOD_GETLEGVALUEMAT);
    if (cf->cfInt == nullptr || method == nullptr || has == nullptr || has(cf->loader, method, kInterestValues) == 0)
        return;
    int64_t valueCount = 0;
    double* values = arrayOf(cf, cf->cfInt, e, &valueCount);
    if (mat != nullptr) {
        // Values the loader supplies for the maturity leg take precedence; a null answer keeps
        // those of the program's own array.
        if (double* v = mat(cf->loader, cf->executor, method, "maturity", kInterestValues, slot); v != nullptr) values = v;
    }
    int64_t dateCount = 0;
    const double* dates = arrayOf(cf, cf->matDate, e, &dateCount);
    if (values == nullptr || dates == nullptr) return;
    int64_t n = limited(cf, N, dateCount);
    if (mat == nullptr && n > valueCount) n = valueCount;
    for (int64_t i = 0; i < n; ++i) {
        // A missing value, date or FX factor drops the flow and does not spoil the sum. Values 5,
        // missing and 7 at a spot of 2 without a curve give 24.
        if (missing(values[i]) || missing(dates[i])) continue;
        const double x = fxFactor(cf, spot, curve, e, dates[i], D);
        if (missing(x)) continue;
        *income = missing(*income) ? *income : *income + x * values[i];
    }
}

/* Step 7: every included leg's flows at the schedule's horizon date into its buckets. */
void legBuckets(QovRsaCF* cf, int32_t slot, DvxExec* e, int64_t N, double spot, const FxCurveRecord* curve, double D,
                int64_t index) {
    // The sign decides where a flow on the horizon date goes. In modes 0 and 2 it must lie at
    // least kEps later to count as a future flow, so one on the date is added to zero. In the
    // other modes it is kept, with time 0.
    const double tolerance = cf->mode == 0 || cf->mode == 2 ? kEps : -kEps;
    // Each slot owns maxFlows consecutive cells: with 10000, slot 2 starts at cell 20000. Slots
    // can therefore work at the same time without sharing cells. The multiplication is done in 64
    // bits because the product can exceed an int32_t.
    double* times = cf->times + static_cast<int64_t>(slot) * cf->maxFlows;
    double* amounts = cf->amounts + static_cast<int64_t>(slot) * cf->maxFlows;
    for (int32_t l = 0; l < cf->legCount; ++l) {
        const QovRsaCFLeg& leg = cf->legs[l];
        const CfLegSchedule* s = cf->schedules != nullptr ? &cf->schedules[l] : nullptr;
        // A leg without schedule dates, or a state index outside them, leaves its bucket variables
        // untouched. They are not set to zero or to missing here.
        if (leg.include == 0 || s == nullptr || s->dates == nullptr || index < 0 || index >= s->dateCount) continue;
        int64_t n = N;
        // A leg with a count variable of its own uses that count, and is skipped when it is
        // missing or negative. A leg without one, or with the position's shared count, keeps N.
        if (const double* c = numOf(cf, leg.count, e); c != nullptr && leg.count != cf->num) {
            if (missing(*c) || *c < 0) continue;
            n = static_cast<int64_t>(*c);
        }
        if (n <= 0) continue;
        int64_t dateCount = 0, amountCount = 0;
        const double* dates = arrayOf(cf, leg.dates != nullptr ? leg.dates : cf->matDate, e, &dateCount);
        const double* amts = arrayOf(cf, leg.amounts != nullptr ? leg.amounts : cf->matAmt, e, &amountCount);
        if (dates == nullptr || amts == nullptr) continue;
        n = limited(cf, n, dateCount);
        if (n > amountCount) n = amountCount;
        const double h = s->dates[index].date;
        double zero = 0;
        uint64_t k = 0;
        for (int64_t i = 0; i < n; ++i) {
            // Flows with a missing amount or date are left out. A missing FX factor is treated
            // differently: the flow stays and its amount becomes missing, so the gap shows in the
            // buckets it reaches.
            if (missing(amts[i]) || missing(dates[i])) continue;
            const double x = leg.noConversion != 0 ? 1.0 : fxFactor(cf, spot, curve, e, dates[i], D);
            const double a = leg.noConversion != 0 ? amts[i] : (missing(x) ? qovrskMissing() : amts[i] * x);
            // Future flows go to the scratch arrays as years from the horizon. The rest are summed
            // into zero, which qovrsaCFBucket receives as its amount a. k stays within maxFlows
            // because n was limited above.
            if (dates[i] >= h + tolerance) {
                times[k] = (dates[i] - h) / kDaysPerYear;
                amounts[k] = a;
                ++k;
            } else {
                zero += a;
            }
        }
        // Kind 3 lists the plain buckets first and their running totals after them: 6 variables
        // give 3 plain ones at indexes 0 to 2 and totals at 3 to 5. The number used is also cut to
        // the schedule's offsets, as the bucketing reads one boundary per bucket.
        const int32_t plain = cf->bucketKind == 3 ? leg.bucketVars / 2 : leg.bucketVars;
        const int32_t m = plain < s->offsetCount ? plain : s->offsetCount;
        if (m <= 0) continue;
        double* B[256];
        double* C[256];
        // Up to 256 buckets the address arrays are on the stack. Beyond that one pool block holds
        // both lists, with cp starting m entries in, so the single free at the end of the loop
        // releases both.
        double** bp = m <= 256 ? B : static_cast<double**>(cf->pool->alloc(cf->pool, sizeof(double*) * 2 * static_cast<uint64_t>(m), 0));
        if (bp == nullptr) continue;
        double** cp = m <= 256 ? C : bp + m;
        for (int32_t b = 0; b < m; ++b) {
            bp[b] = leg.buckets[b] != nullptr ? cf->api->numAddress(leg.buckets[b], e) : nullptr;
            cp[b] = cf->bucketKind == 3 && leg.buckets[plain + b] != nullptr ? cf->api->numAddress(leg.buckets[plain + b], e)
                                                                            : nullptr;
        }
        // Kind 2 passes the bucket list itself, which makes qovrsaCFBucket accumulate in place.
        // Kind 3 passes the separate second list, and other kinds pass null and get no running
        // totals.
        double* const* cum = cf->bucketKind == 2 ? bp : cf->bucketKind == 3 ? cp : nullptr;
        qovrsaCFBucket(k, times, amounts, m, bp, s->dates[index].offsets, zero, cf->weight, cf->mode, cum);
        if (bp != B) cf->pool->free(cf->pool, bp);
    }
}


/* ------------------------------------------------------------ CASHFLOW lines */

bool builtInLeg(const CfLegEntry* le) {
    // The lengths are compared as well as the letters, so a longer name that merely begins with
    // "maturity" is a user leg. writeLines relies on the lengths 8 and 9 to tell the two built-in
    // legs apart.
    const int32_t n = le->nameLen < 32 ? le->nameLen : 32;
    return (n == 8 && strncasecmp(le->legName, "maturity", 8) == 0) || (n == 9 && strncasecmp(le->legName, "repricing", 9) == 0);
}

CfLegEntry* loaderLegs(void** loader) {
    CfLegEntry* first = nullptr;
    if (auto entries = loaderOp<LegEntryFn>(loader, RSKU_GETCFLEGENTRY); entries != nullptr) entries(loader, &first);
    return first;
}

/* An entry's flow count: its count variable when usable, else the position's N. */
int64_t entryCount(const QovRsaCF* cf, const CfLegEntry* le, DvxExec* e, int64_t N) {
    const double* c = numOf(cf, static_cast<DvxSymbol*>(le->countSymbol), e);
    // The upper limit is 2 to the power 31, so the count fits the 32-bit line count used later. An
    // unusable count falls back to N, and a fraction is cut off: 3.7 gives 3.
    if (c == nullptr || missing(*c) || *c < 0 || *c >= 2147483648.0) return N;
    return static_cast<int64_t>(*c);
}

/* Whether the selection asks for the lines of this call. */
bool selected(const QovCFSelection* s, int32_t horizon, int32_t horizons, int32_t baseCase, const char* scenario,
              int32_t length) {
    // No selection means that everything is wanted. Otherwise a named scenario must match in
    // length and letters, ignoring case, before the horizon and base-case rules below are reached.
    if (s == nullptr) return true;
    const bool named = s->scenario != nullptr && s->scenarioLength > 0;
    const bool listed = s->horizonMap != nullptr && s->horizonCount > 0;
    if (scenario != nullptr && length > 0 && named &&
        !(length == s->scenarioLength && strncasecmp(scenario, s->scenario, static_cast<size_t>(length)) == 0))
        return false;
    // Base-case lines are wanted when the selection names no scenario and lists no horizon, or
    // when it asks for the base case outright.
    if (baseCase != 0) return !(named || listed) || s->base != 0;
    // An entry of -1 in the map marks a horizon that was not asked for. The last return then
    // refuses ordinary lines when the selection asks for the base case and nothing else.
    if (horizons > 0 && listed && horizon >= 0 && horizon < horizons && s->horizonMap[horizon] == -1) return false;
    return !(s->base != 0 && !named && !listed);
}

void putAt(uint8_t* line, const QovCFLineRecord* r, int32_t k, double v) {
    // A column that is not in the record has offset -1 and the value is dropped. Copying the bytes
    // avoids any demand on the alignment of the line buffer.
    const int64_t at = qovrsaCFColumnOffset(r, k);
    if (at >= 0) std::memcpy(line + at, &v, sizeof v);
}
double getAt(const uint8_t* line, const QovCFLineRecord* r, int32_t k) {
    double v = qovrskMissing();
    const int64_t at = qovrsaCFColumnOffset(r, k);
    if (at >= 0) std::memcpy(&v, line + at, sizeof v);
    return v;
}

/*
** The position's CASHFLOW lines of one call: one line per flow (the flows
** inside the date window when it has both bounds), every leg's dates and
** amounts as returned and converted, the discounted maturity amounts. The
** status of the last discounting power that failed, else 0.
*/
QovStatus writeLines(QovRsaCF* cf, DvxExec* e, QovCFDSCtx* ctx, int64_t N, double spot, const FxCurveRecord* curve,
                     double D, double y, int32_t horizon, int32_t horizons, int32_t baseCase, const char* scenario,
                     int32_t scenarioLength) {
    QovCFLineRecord& r = ctx->record;
    DSLineCtx* c = ctx->lines;
    // Mitigants get no lines. A line buffer shorter than the record's columns also gives none,
    // since the writes below go by column offset without checking the length again.
    if (r.mitigant != 0 || c == nullptr || c->lineLength < qovrsaCFLineLength(&r)) return QOV_OK;
    if (!selected(ctx->selection, horizon, horizons, baseCase, scenario, scenarioLength)) return QOV_OK;
    const QovCFSelection* sel = ctx->selection;
    // Both bounds are needed. With one of them missing the window is ignored and every flow is
    // listed.
    const bool window = sel != nullptr && !missing(sel->start) && !missing(sel->end);
    int64_t dateCount = 0;
    const double* matDates = arrayOf(cf, cf->matDate, e, &dateCount);
    auto inside = [&](int64_t i) {
        // The window looks at the maturity dates for every leg: flow i of a repricing or user leg
        // is listed when maturity date i lies inside, whatever that leg's own date is. This keeps
        // one line per flow number across the legs.
        return matDates != nullptr && i < dateCount && !missing(matDates[i]) && matDates[i] >= sel->start &&
               matDates[i] <= sel->end;
    };
    int64_t count = 0;
    if (!window) {
        // The longest leg decides the number of lines. With 5 maturity flows and a user leg of 8
        // there are 8 lines, and the maturity columns of the last 3 stay missing.
        for (const CfLegEntry* le = cf->lineLegs; le != nullptr; le = le->next) {
            const int64_t n = entryCount(cf, le, e, N);
            if (n > count) count = n;
        }
    } else {
        const int64_t n = N < dateCount ? N : dateCount;
        for (int64_t i = 0; i < n; ++i) count += inside(i) ? 1 : 0;
    }
    // The count is checked against the 32-bit range before the cast. When the set cannot be added
    // the position simply has no lines, and the call still reports success.
    if (count <= 0 || count > INT32_MAX || QovDSTypeCtxAddSet(c, static_cast<int32_t>(count)) != QOV_OK) return QOV_OK;

    /* the template: the position, the scenario, the state and the date; missing elsewhere */
    const double miss = qovrskMissing();
    const int64_t L = c->lineLength;
    uint8_t* first = c->current;
    // Columns from the state number on are numeric and start out missing, so whatever a leg does
    // not supply needs no further handling. The instrument number, identifier and scenario lie
    // before them and are filled separately.
    for (int32_t k = CF_COL_STATENUMBER; k < CF_FIXED_COLUMNS + 2 * r.outputLegs; ++k) putAt(first, &r, k, miss);
    putAt(first, &r, CF_COL_INSTNUMBER, r.instNumber >= 1 ? static_cast<double>(r.instNumber) : miss);
    if (r.instIdLength > 0) {
        uint8_t* id = first + qovrsaCFColumnOffset(&r, CF_COL_INSTID);
        // The identifier is blank-padded. strnlen stops at the column width, so a longer one is
        // cut and the terminating zero is not copied into the line.
        std::memset(id, ' ', static_cast<size_t>(r.instIdLength));
        if (r.instId != nullptr) std::memcpy(id, r.instId, strnlen(r.instId, static_cast<size_t>(r.instIdLength)));
    }
    std::memset(r.scenario, ' ', CF_SCENARIO_BYTES);
    if (baseCase != 0) std::memcpy(r.scenario, "BASECASE", 8);
    else if (scenario != nullptr && scenarioLength > 0)
        std::memcpy(r.scenario, scenario, static_cast<size_t>(scenarioLength < CF_SCENARIO_BYTES ? scenarioLength : CF_SCENARIO_BYTES));
    std::memcpy(first + qovrsaCFColumnOffset(&r, CF_COL_SCENARIO), r.scenario, CF_SCENARIO_BYTES);
    putAt(first, &r, CF_COL_STATENUMBER, r.stateNumber);
    putAt(first, &r, CF_COL_DATE, D);
    // The first line is complete in its shared columns by now and is copied whole. Flow-specific
    // values must be written after this, or they would be repeated on each line.
    for (int64_t j = 1; j < count; ++j) std::memcpy(first + j * L, first, static_cast<size_t>(L));

    /* each line's flow number (gaps stay under a window) and note */
    int64_t noteCount = 0;
    const double* notes = arrayOf(cf, cf->cfNote, e, &noteCount);
    for (int64_t i = 0, j = 0; j < count; ++i) {
        if (window && !inside(i)) continue;
        putAt(first + j * L, &r, CF_COL_CFNUMBER, static_cast<double>(i + 1));
        if (notes != nullptr && i < noteCount) putAt(first + j * L, &r, CF_COL_CFNOTE, notes[i]);
        ++j;
    }

    QovStatus status = QOV_OK;
    int32_t userLeg = 0;
    for (const CfLegEntry* le = cf->lineLegs; le != nullptr; le = le->next) {
        const bool builtIn = builtInLeg(le);
        const bool maturity = builtIn && le->nameLen == 8;
        int32_t dateCol = -1, returnedCol = -1, amountCol = -1;
        bool unconverted = false;
        if (builtIn) {
            dateCol = maturity ? CF_COL_MATDATE : CF_COL_REPDATE;
            returnedCol = maturity ? CF_COL_RETMATAMT : CF_COL_RETREPAMT;
            amountCol = maturity ? CF_COL_MATAMOUNT : CF_COL_REPAMOUNT;
            unconverted = (maturity ? r.maturityUnconverted : r.repricingUnconverted) != 0;
        } else {
            // The number advances for legs that are not output too, because
            // qovrsaSetupUserLegOffsetForDSOutput numbers the user legs in the same list order.
            // Skipping the increment would shift the columns of the legs that follow.
            const int32_t number = userLeg++;
            dateCol = qovrsaGetUserLegIndexForDSOutput(&r, number);
            if (dateCol < 0 || dateCol + 1 >= CF_FIXED_COLUMNS + 2 * r.outputLegs) continue;
            amountCol = dateCol + 1;
            unconverted = r.userUnconverted != nullptr && number < r.userLegs && r.userUnconverted[number] != 0;
        }
        int64_t nd = 0, na = 0;
        const double* dates = arrayOf(cf, static_cast<DvxSymbol*>(le->dateSymbol), e, &nd);
        const double* amounts = arrayOf(cf, static_cast<DvxSymbol*>(le->amountSymbol), e, &na);
        const int64_t n = entryCount(cf, le, e, N);
        // This walk over i and j repeats the one that numbered the lines, so each leg's values
        // land on the line of their own flow. A shorter leg stops early and leaves the template's
        // missing values.
        for (int64_t i = 0, j = 0; i < n && j < count; ++i) {
            if (window && !inside(i)) continue;
            uint8_t* line = first + j * L;
            ++j;
            const double d = dates != nullptr && i < nd ? dates[i] : miss;
            const double a = amounts != nullptr && i < na ? amounts[i] : miss;
            // The date is stored even when the amount is missing; the amount columns of that flow
            // then keep their missing values.
            if (!missing(d)) putAt(line, &r, dateCol, d);
            if (missing(a)) continue;
            const double x = fxFactor(cf, spot, curve, e, d, D);
            const double converted = unconverted ? a : missing(x) ? miss : x * a;
            // The amount as returned is kept beside the converted one for the built-in legs. User
            // legs have no such column and returnedCol stays -1.
            if (returnedCol >= 0) putAt(line, &r, returnedCol, a);
            putAt(line, &r, amountCol, converted);
            if (!maturity || missing(y) || missing(spot)) continue;
            double disc = 0;
            // The order of the tests matters. A zero amount discounts to 0 even without a date,
            // and a flow without a date or not after the valuation date is taken undiscounted.
            // Only what remains needs a power.
            if (std::fabs(a) < kEps) {
                disc = 0;
            } else if (missing(d) || d < D + kEps) {
                disc = converted;
            } else if (missing(converted)) {
                disc = miss;
            } else {
                int32_t ps = 0;
                // The factor is (1 + y) raised to minus the years from D. At y = 0.05 and exactly
                // one year, an amount of 105 with a spot of 1 gives 100. The product uses the
                // spot, although the converted amount may have come from the curve.
                const double f = zpower(&ps, 1 + y, -(d - D) / kDaysPerYear);
                if (ps != 0) {
                    // A failed power makes this one amount missing and the loop goes on. A later
                    // failure replaces the status, so the caller sees the last one.
                    status = static_cast<QovStatus>(ps);
                    disc = miss;
                } else {
                    disc = a * spot * f;
                }
            }
            putAt(line, &r, CF_COL_DISCAMOUNT, disc);
        }
    }
    return status;
}

}  // namespace

QovRsaCF* qovrsaCFInit(QovRsaOutV* o, void** loader, CmpExecutor* x, QOVJournal* journal, const QovrskPrivate* q) {
    if (o == nullptr || x == nullptr || o->api == nullptr || o->host == nullptr) return nullptr;
    const DvxApi* api = o->api;
    // The state lives in a pool of its own, and the allocations below come from that same pool, so
    // one destroy in qovrsaCFTerm releases them together.
    auto* cf = qovPoolRecord<QovRsaCF>(o->host, L"qovrsaCFh", journal);
    if (cf == nullptr) return nullptr;
    QOVPool* pool = cf->pool;
    cf->outv = o;
    cf->loader = loader;
    cf->executor = x;
    cf->api = api;
    cf->slots = api->slotCount(x->compiler);
    if (auto get = loaderOp<ProjectFn>(loader, RSKU_GETPROJECT); get != nullptr) get(loader, &cf->project);
    const OSTREL_OPTIONS* options = q != nullptr ? qovrskOptionsOf(q) : nullptr;
    // The option governs the entry list that qovrsaCFResetCashflows clears. The list used for
    // CASHFLOW lines is fetched whether or not the option is set.
    cf->legEntryOption = options != nullptr && (options->modeFlags & CF_LEG_ENTRY_OPTION) != 0 ? 1 : 0;
    if (cf->legEntryOption != 0)
        if (auto entries = loaderOp<LegEntryFn>(loader, RSKU_GETCFLEGENTRY); entries != nullptr) entries(loader, &cf->legEntries);
    cf->lineLegs = loaderLegs(loader);
    Project* p = cf->project;
    // For any other project the state is still returned. Its kind is not set, and
    // qovrsaCFResetCashflows and qovrsaCFProcess return at once on that.
    if (p == nullptr || p->analysisType != kCashFlowProject) return cf;
    auto fail = [&]() -> QovRsaCF* {
        qovrsaCFTerm(cf);
        return nullptr;
    };
    const auto* method = p->analysis != nullptr ? static_cast<CfSpec*>(p->analysis->spec) : nullptr;
    cf->kind = kCashFlowProject;
    // A limit below 1 falls back to 10000 flows per slot, so the scratch arrays have room for at
    // least one flow.
    cf->maxFlows = p->cfMax >= 1 ? p->cfMax : kDefaultMaxFlows;
    cf->mode = p->cfDistribution;
    cf->weight = p->cfRatio;
    cf->bucketKind = method != nullptr ? method->bucketType : 0;
    cf->durationKind = method != nullptr ? method->duration : 0;
    auto runDate = loaderOp<RunDateFn>(loader, RSKU_GETRUNDATE);
    cf->runDate = runDate != nullptr ? runDate(loader, 0) : p->runDate;
    cf->simTime = symbol(cf, "SimulationTime");
    cf->intIncome = symbol(cf, "IntIncome");
    cf->cfInt = symbol(cf, "_cashflow_.cfint");
    cf->cfNote = symbol(cf, "_cashflow_.cfnote");
    cf->date = symbol(cf, "_date_");
    cf->num = symbol(cf, "_cashflow_.NUM");
    cf->matDate = symbol(cf, "_cashflow_.MATDATE");
    cf->matAmt = symbol(cf, "_cashflow_.MATAMT");
    cf->matNote = symbol(cf, "_cashflow_.CFNOTE");
    // Both factors are widened before multiplying, so many slots with a high flow limit cannot
    // overflow 32 bits. 4 slots at 10000 flows need 40000 cells per array.
    const uint64_t cells = static_cast<uint64_t>(cf->slots > 0 ? cf->slots : 1) * static_cast<uint64_t>(cf->maxFlows);
    cf->times = static_cast<double*>(pool->alloc(pool, cells * sizeof(double), 0));
    cf->amounts = static_cast<double*>(pool->alloc(pool, cells * sizeof(double), 0));
    cf->kept = static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<uint64_t>(cf->slots + 1), QOV_ALLOC_ZERO));
    if (cf->times == nullptr || cf->amounts == nullptr || cf->kept == nullptr) return fail();
    cf->value = symbol(cf, "_value_");
    // Kind 1 selects the Macaulay variables and any other non-zero kind the modified ones. The
    // symbols are required here because qovrsaCFProcess asks for the addresses of duration and
    // convexity without testing the symbols first.
    if (cf->durationKind != 0) {
        const bool mac = cf->durationKind == 1;
        cf->duration = symbol(cf, mac ? "MacaulayDur" : "ModifiedDur");
        cf->convexity = symbol(cf, mac ? "MacaulayCnvx" : "ModifiedCnvx");
        if (cf->value == nullptr || cf->duration == nullptr || cf->convexity == nullptr) return fail();
    }
    // The simulation has to be known before the schedules are built, since buildSchedules takes
    // its horizons from cf->sim. It also needs the run date and slot count set above.
    if (method != nullptr)
        if (auto sim = loaderOp<SimFn>(loader, CFMETHOD_GETSIM); sim != nullptr) cf->sim = sim(const_cast<CfSpec*>(method));
    if (cf->bucketKind != 0 && p->legCount > 0) {
        cf->schedules = buildSchedules(cf, options, nullptr);
        if (cf->schedules == nullptr || !bindLegs(cf, cf->schedules)) return fail();
    }
    return cf;
}

QovStatus qovrsaCFResetCashflows(QovRsaCF* cf, int32_t slot, void*) {
    // Clearing is done only when the leg entry option filled the entry list; otherwise the method
    // finds its arrays as the last position left them.
    if (cf == nullptr || cf->kind != kCashFlowProject || cf->legEntryOption == 0) return QOV_OK;
    DvxExec* e = cf->api->slotHandle(cf->executor->compiler, slot);
    auto clear = [&](void* s) {
        int64_t count = 0;
        double* v = arrayOf(cf, static_cast<DvxSymbol*>(s), e, &count);
        // Zero bytes are the double 0.0. The length is capped at maxFlows, so elements of a longer
        // array beyond that limit keep their old values.
        if (v != nullptr) std::memset(v, 0, static_cast<size_t>(count < cf->maxFlows ? count : cf->maxFlows) * sizeof(double));
    };
    for (CfLegEntry* le = cf->legEntries; le != nullptr; le = le->next) {
        clear(le->amountSymbol);
        clear(le->dateSymbol);
        clear(le->noteSymbol);
    }
    clear(cf->cfInt);
    return QOV_OK;
}

QovStatus qovrsaCFProcess(QovRsaCF* cf, const char* method, int32_t slot, double* priceRow, void* lines, double* yield,
                          int32_t stateNumber, int32_t horizon, int32_t horizons, int32_t baseCase, const char* scenario,
                          int32_t scenarioLength) {
    const double miss = qovrskMissing();
    // The yield is set to missing before any of the early returns, so the caller does not read one
    // left over from another position.
    if (yield != nullptr) *yield = miss;
    if (cf == nullptr || cf->kind != kCashFlowProject || slot < 0 || slot >= cf->slots) return QOV_OK;
    if (qovrsaOutvIsMitigantPosition(cf->outv, slot) != 0) return QOV_OK;
    const DvxApi* api = cf->api;
    DvxExec* e = api->slotHandle(cf->executor->compiler, slot);
    if (e == nullptr) return QOV_OK;
    const bool durations = cf->durationKind != 0 && cf->matAmt != nullptr && cf->matDate != nullptr;
    const double spot = qovrsaPrepareFXSpot(cf->outv, e, priceRow, 0);
    RuntimeCtx* rc = cf->executor->contexts != nullptr ? cf->executor->contexts[slot] : nullptr;
    const FxCurveRecord* curve = rc != nullptr && rc->fxCurve.registered != 0 && rc->fxCurve.curve != nullptr ? &rc->fxCurve
                                                                                                              : nullptr;
    const double* dateAt = numOf(cf, cf->date, e);
    const double D = dateAt != nullptr ? *dateAt : cf->runDate;
    int64_t index = 0;
    // With a scenario the schedule dates follow its horizon chain and the state number is the
    // index. Otherwise the program's SimulationTime is used, and it is tested for missing because
    // converting a NaN to an integer is undefined.
    if (cf->scenario != nullptr) {
        index = stateNumber;
    } else if (const double* st = numOf(cf, cf->simTime, e); st != nullptr && !missing(*st)) {
        index = static_cast<int64_t>(*st);
    }
    const double* numAt = numOf(cf, cf->num, e);
    // A missing, negative or too large count becomes 0: the position is treated as having no flows
    // and the steps below still run.
    const int64_t N = numAt != nullptr && !missing(*numAt) && *numAt >= 0 && *numAt < 2147483648.0 ? static_cast<int64_t>(*numAt) : 0;

    interestIncome(cf, method, slot, e, N, spot, curve, D);
    if (cf->bucketKind != 0) legBuckets(cf, slot, e, N, spot, curve, D, index);
    // The yield serves the durations and the lines. When neither is wanted it is not solved and
    // stays missing.
    if (!durations && lines == nullptr) return QOV_OK;

    // This is the same scratch stretch that legBuckets used. The buckets must be finished first,
    // as the maturity flows now overwrite it.
    double* times = cf->times + static_cast<int64_t>(slot) * cf->maxFlows;
    double* amounts = cf->amounts + static_cast<int64_t>(slot) * cf->maxFlows;
    int64_t dateCount = 0, amountCount = 0;
    const double* dates = arrayOf(cf, cf->matDate, e, &dateCount);
    const double* amts = arrayOf(cf, cf->matAmt, e, &amountCount);
    int64_t n = dates != nullptr && amts != nullptr ? limited(cf, N, dateCount) : 0;
    if (n > amountCount) n = amountCount;
    double past = 0;
    int32_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double a = amts[i];
        if (missing(a) || std::fabs(a) < kEps) continue;
        // Flows here keep their own currency, with no FX factor. A flow on or before the valuation
        // date, or without a date, is not discounted and goes into past.
        if (!missing(dates[i]) && dates[i] >= D + kEps) {
            times[k] = (dates[i] - D) / kDaysPerYear;
            amounts[k] = a;
            ++k;
        } else {
            past += a;
        }
    }
    cf->kept[slot] = k;
    const double* valueAt = numOf(cf, cf->value, e);
    const double P = valueAt != nullptr ? *valueAt : miss;
    // Flows already due are taken out of the value before solving. With a value of 104 and 4 due
    // today, the yield is the rate that discounts the future flows to 100. A missing value makes
    // the target missing too.
    const double target = P - past;
    double y = miss;
    int32_t status = 0;
    rskzytm(&y, RSKZYTM_ANNUAL, k, times, amounts, &target, &status);
    if (status != 0) y = miss;
    if (yield != nullptr) *yield = y;
    const QovStatus linesStatus = lines != nullptr ? writeLines(cf, e, static_cast<QovCFDSCtx*>(lines), N, spot, curve, D, y,
                                                                horizon, horizons, baseCase, scenario, scenarioLength)
                                                   : QOV_OK;
    if (!durations) return linesStatus;

    double q = miss;
    if (!missing(y)) {
        int32_t ps = 0;
        // q is the one-year discount factor 1 / (1 + y). The loop replaces each scratch amount by
        // its present value, q raised to its time in years, which the duration sums below rely on.
        q = zpower(&ps, 1 + y, -1);
        bool failed = ps != 0;
        for (int32_t i = 0; i < k && !failed; ++i) {
            const double d = zpower(&ps, q, times[i]);
            if (ps != 0) failed = true;
            else amounts[i] *= d;
        }
        // After one failed power the amounts are a mix of discounted and undiscounted ones, so
        // they are all made missing and the sums below turn missing with them.
        if (failed)
            for (int32_t i = 0; i < k; ++i) amounts[i] = miss;
    }
    double* dur = api->numAddress(cf->duration, e);
    double* cnv = api->numAddress(cf->convexity, e);
    // Without a value or a yield, both results are stored as 0, not as missing.
    double durV = 0, cnvV = 0;
    if (!missing(P) && !missing(y)) {
        double S1 = 0, S2 = 0;
        bool missed = false;
        for (int32_t i = 0; i < k; ++i) {
            const double pv = amounts[i];
            if (missing(pv)) {
                missed = true;
                break;
            }
            // One flow of 105 after a year at 5 percent, with a value of 100, has present value
            // 100, so S1 = 100 and S2 = 200. The Macaulay figures are 1 and 2; the modified ones
            // multiply by q and q squared, giving about 0.952 and 1.814.
            S1 += pv * times[i];
            S2 += pv * times[i] * (times[i] + 1);
        }
        if (missed) {
            durV = cnvV = miss;
        } else {
            const bool modified = cf->durationKind != 1;
            // A sum of practically zero gives 0 before the value is looked at. A value near zero
            // with a real sum gives missing instead of a division by almost nothing.
            durV = std::fabs(S1) <= kTiny ? 0 : std::fabs(P) <= kTiny ? miss : S1 / P * (modified ? q : 1.0);
            cnvV = std::fabs(S2) <= kTiny ? 0 : std::fabs(P) <= kTiny ? miss : S2 / P * (modified ? q * q : 1.0);
        }
    }
    if (dur != nullptr) *dur = durV;
    if (cnv != nullptr) *cnv = cnvV;
    return linesStatus;
}

int64_t qovrsaCFColumnOffset(const QovCFLineRecord* r, int32_t k) {
    if (r == nullptr || k < 0 || k >= CF_FIXED_COLUMNS + 2 * r->outputLegs) return -1;
    /* every column starts on an 8-byte boundary, as the agreed column descriptors place them */
    const int64_t L = r->instIdLength > 0 ? (static_cast<int64_t>(r->instIdLength) + 7) / 8 * 8 : 0;
    // An identifier of 10 bytes occupies 16, so the scenario starts at 24. The numeric columns
    // follow it at 8 bytes each. With no identifier, L is 0 and the scenario starts at 8, where
    // the empty column would have been.
    if (k == CF_COL_INSTNUMBER) return 0;
    if (k == CF_COL_INSTID) return 8;
    if (k == CF_COL_SCENARIO) return 8 + L;
    return 8 + L + CF_SCENARIO_BYTES + 8 * static_cast<int64_t>(k - CF_COL_STATENUMBER);
}

int64_t qovrsaCFLineLength(const QovCFLineRecord* r) {
    // The last column is a double, so its offset plus 8 is the full length. It grows by 16 bytes
    // for each user leg that is output.
    return r == nullptr ? 0 : qovrsaCFColumnOffset(r, CF_FIXED_COLUMNS + 2 * r->outputLegs - 1) + 8;
}

void qovrsaCFDSAdjust(QovCFDSCtx* c, double f, double h, double l) {
    if (c == nullptr || c->lines == nullptr || c->lines->current == nullptr) return;
    const QovCFLineRecord& r = c->record;
    // Factors 2, 0.5 and 3 give 3, so a converted amount of 100 becomes 300. If one factor is
    // missing, the amounts that were present become missing.
    const double w = missing(f) || missing(h) || missing(l) ? qovrskMissing() : f * h * l;
    auto scale = [&](uint8_t* line, int32_t k) {
        const double v = getAt(line, &r, k);
        if (!missing(v)) putAt(line, &r, k, missing(w) ? w : v * w);
    };
    // Only the lines of the current set are scaled, in place. Calling this twice for one set would
    // apply the factors twice. The columns with the amounts as returned are left alone.
    for (int32_t j = 0; j < c->lines->inSet; ++j) {
        uint8_t* line = c->lines->current + static_cast<int64_t>(j) * c->lines->lineLength;
        if (r.maturityUnconverted == 0) {
            scale(line, CF_COL_MATAMOUNT);
            scale(line, CF_COL_DISCAMOUNT);
        }
        if (r.repricingUnconverted == 0) scale(line, CF_COL_REPAMOUNT);
        for (int32_t u = 0; u < r.userLegs; ++u) {
            const int32_t k = qovrsaGetUserLegIndexForDSOutput(&r, u);
            // A leg that is not output has no column, and one marked unconverted keeps its amount.
            // The index found is that of the leg's date; the amount is the column after it.
            if (k < 0 || (r.userUnconverted != nullptr && r.userUnconverted[u] != 0)) continue;
            scale(line, k + 1);
        }
    }
}

void qovrsaCheckUserLegNamesForDSOutput(void** loader, QOVJournal* journal, const char* const* names, int32_t count) {
    for (int32_t i = 0; names != nullptr && i < count; ++i) {
        if (names[i] == nullptr) continue;
        const auto n = static_cast<int32_t>(strnlen(names[i], 32));
        bool found = false;
        // Built-in legs do not count as a match, so asking for "maturity" by name also brings the
        // warning. Names are compared over at most 32 bytes, ignoring case.
        for (const CfLegEntry* le = loaderLegs(loader); le != nullptr && !found; le = le->next)
            found = !builtInLeg(le) && le->nameLen == n && strncasecmp(le->legName, names[i], static_cast<size_t>(n)) == 0;
        if (found || journal == nullptr) continue;
        char text[33] = {};
        std::memcpy(text, names[i], static_cast<size_t>(n));
        qovlStatusToJnl(journal, QOV_LVL_WARN, TWVS1_CASHFLOW_LEGS_OUTPUT_NOTFOUND, text);
    }
}

QovStatus qovrsaSetupUserLegOffsetForDSOutput(void** loader, QovCFLineRecord* r, QOVPool* pool, const char* const* names,
                                              int32_t count) {
    if (r == nullptr || pool == nullptr) return 0x803FC009u;
    int32_t legs = 0;
    for (const CfLegEntry* le = loaderLegs(loader); le != nullptr; le = le->next) legs += builtInLeg(le) ? 0 : 1;
    // The record is cleared before anything can fail, so an error leaves it with no user legs and
    // no half-made arrays.
    r->userLegs = r->outputLegs = 0;
    r->userColumn = nullptr;
    r->userUnconverted = nullptr;
    if (legs == 0) return QOV_OK;
    auto* column = static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<uint64_t>(legs), 0));
    auto* unconverted = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(legs), QOV_ALLOC_ZERO));
    if (column == nullptr || unconverted == nullptr) {
        if (column != nullptr) pool->free(pool, column);
        if (unconverted != nullptr) pool->free(pool, unconverted);
        return 0x803FC002u;
    }
    int32_t u = 0, out = 0;
    for (const CfLegEntry* le = loaderLegs(loader); le != nullptr; le = le->next) {
        if (builtInLeg(le)) continue;
        // Without a list of names every user leg is output.
        bool wanted = count <= 0 || names == nullptr;
        const int32_t n = le->nameLen < 32 ? le->nameLen : 32;
        for (int32_t i = 0; !wanted && i < count; ++i)
            wanted = names[i] != nullptr && static_cast<int32_t>(strnlen(names[i], 32)) == n &&
                     strncasecmp(names[i], le->legName, static_cast<size_t>(n)) == 0;
        // User legs A, B and C with the names A and C wanted give columns 0, -1 and 1, and 2
        // output legs. B keeps its place in the numbering but has no column.
        column[u++] = wanted ? out++ : -1;
    }
    r->userLegs = legs;
    r->outputLegs = out;
    r->userColumn = column;
    r->userUnconverted = unconverted;
    return QOV_OK;
}

const CfLegEntry* qovrsaCFLegEntries(void** loader) { return loaderLegs(loader); }

bool qovrsaCFBuiltInLeg(const CfLegEntry* le) { return le != nullptr && builtInLeg(le); }

int32_t qovrsaGetUserLegIndexForDSOutput(const QovCFLineRecord* r, int32_t leg) {
    int32_t p = leg;
    // Without a column table the leg's own number is its output position. Each position takes two
    // columns, date then amount, so position 1 starts at CF_FIXED_COLUMNS + 2.
    if (r != nullptr && r->userColumn != nullptr) p = leg >= 0 && leg < r->userLegs ? r->userColumn[leg] : -1;
    return p < 0 ? -1 : CF_FIXED_COLUMNS + 2 * p;
}

int32_t qovrsaCFUpdateScenarioDates(QovRsaCF* cf, const StressScenario* scenario) {
    if (cf == nullptr) return 0;
    // The pointer is stored before the tests, so qovrsaCFProcess changes to the state number as
    // its index even when no schedule has to be rebuilt here. A null scenario brings back the
    // SimulationTime index.
    cf->scenario = scenario;
    Project* p = cf->project;
    if (p == nullptr || p->analysis == nullptr || p->analysis->kind != 13 || scenario == nullptr) return 0;
    const auto* method = static_cast<const CfSpec*>(p->analysis->spec);
    if (method == nullptr || (method->bucketType == 0 && method->duration == 0) || p->legCount <= 0) return 0;
    // The new schedules are built and bound while the old ones still exist, and those are released
    // only after both steps succeed. A return of 1 leaves cf->schedules on the old set.
    CfLegSchedule* rebuilt = buildSchedules(cf, nullptr, scenario);
    if (rebuilt == nullptr || !bindLegs(cf, rebuilt)) return 1;
    cflegTerm(cf->schedules, cf->legCount, cf->pool);
    cf->schedules = rebuilt;
    return 0;
}

double handleFxCurve(void** loader, const DvxApi* api, const FxCurveRecord* curve, DvxExec* e, double years) {
    const double miss = qovrskMissing();
    if (curve == nullptr || curve->curve == nullptr || api == nullptr || e == nullptr) return miss;
    auto findArray = loaderOp<FindArrayFn>(loader, RSKU_FINDARRAY);
    auto findVar = loaderOp<FindVarFn>(loader, RSKU_FINDVAR);
    int16_t nameLength = 0;
    const char* name = api->symbolName(curve->curve, &nameLength);
    const ArraySpec* a = findArray != nullptr && name != nullptr ? findArray(loader, name, nameLength) : nullptr;
    int64_t count = 0;
    const double* v = api->matrixValue(curve->curve, e, &count);
    if (a == nullptr || a->elements == nullptr || v == nullptr || count <= 0 || findVar == nullptr) return miss;
    // The values and the array's element names run in parallel, element i naming the variable
    // whose maturity is the term of value i. The shorter of the two limits the walk.
    const int64_t n = count < a->elementCount ? count : a->elementCount;
    auto term = [&](int64_t i) {
        const RfVarSpec* r = findVar(loader, a->elements[i].name, 0);
        return r != nullptr ? r->maturity : miss;
    };
    auto oriented = [&](double x) {
        if (missing(x)) return miss;
        // For an inverted curve the reciprocal is used: a quote of 0.8 becomes 1.25. A zero quote
        // has no reciprocal and gives missing.
        if (curve->inverted == 0) return x;
        return x == 0 ? miss : 1 / x;
    };
    if (n <= 0) return miss;
    // At or before the first term the curve is flat, as it is after the last one at the end. A
    // single point holds for any time.
    if (years <= term(0) || n == 1) return oriented(v[0]);
    for (int64_t i = 1; i < n; ++i) {
        const double t0 = term(i - 1), t1 = term(i);
        if (missing(t0) || missing(t1)) return miss;
        if (years <= t1) {
            const double x0 = oriented(v[i - 1]), x1 = oriented(v[i]);
            if (missing(x0) || missing(x1)) return miss;
            // Interpolation is linear in time between the oriented values, not the raw quotes:
            // 1.10 at 1 year and 1.20 at 2 years give 1.15 at 1.5. The walk takes the first term
            // not below the time, so the terms have to ascend.
            return t1 == t0 ? x1 : x0 + (x1 - x0) * (years - t0) / (t1 - t0);
        }
    }
    return oriented(v[n - 1]);
}

void qovrsaCFBucket(uint64_t n, const double* t, const double* v, int32_t m, double* const* B, const double* T, double a,
                    double w, int32_t mode, double* const* C) {
    // Amounts are added to what the buckets already hold; nothing here sets them to 0 first. T
    // must hold m boundaries in ascending order.
    if (m <= 0 || B == nullptr) return;
    /* the bucket of a flow: the smallest 1 <= j <= m-1 with t < T[j]; 0 for none */
    auto below = [&](double x) -> int32_t {
        for (int32_t j = 1; j < m; ++j)
            if (x < T[j]) return j;
        return 0;
    };
    const int32_t last = m - 1;
    // A missing weight means the split goes by distance in time; a given weight is a fixed split
    // used by the branches below.
    if (missing(w)) {
        addTo(B[0], a);
        for (uint64_t i = 0; i < n; ++i) {
            const int32_t j = below(t[i]);
            if (j == 0) {
                addTo(B[last], v[i]);
            } else if (t[i] == T[j - 1]) {
                addTo(B[j - 1], v[i]);
            } else {
                const double span = T[j] - T[j - 1];
                // With boundaries 0, 1 and 2, a flow of 100 at 1.25 has the raw share 0.75.
                // Outside mode 3 it is turned to 0.25, so bucket 1 gets 75 and bucket 2 gets 25;
                // mode 3 swaps the two amounts.
                double f = span <= kEps ? 1.0 : (T[j] - t[i]) / span;
                if (mode != 3) f = 1 - f;
                if (missing(v[i])) {
                    // A missing amount spoils just the buckets that would have received a part of
                    // it; a share of exactly 0 leaves that bucket alone.
                    if (f != 0) markMissing(B[j]);
                    if (f != 1) markMissing(B[j - 1]);
                } else {
                    addTo(B[j - 1], v[i] * (1 - f));
                    addTo(B[j], f * v[i]);
                }
            }
        }
    } else if (w == 0) {
        // The whole flow goes to the lower boundary: at 1.25 between 1 and 2 it lands in bucket 1.
        // The amount a is not added, which agrees with the general branch, where its part a * w
        // would be 0.
        for (uint64_t i = 0; i < n; ++i) {
            const int32_t j = below(t[i]);
            addTo(B[j == 0 ? last : j - 1], v[i]);
        }
    } else if (w == 1) {
        // The whole flow goes to the upper boundary: at 1.25 it lands in bucket 2 and at exactly 1
        // in bucket 1. A flow beyond the last boundary finds no bucket and is dropped, just as its
        // part 1 - w would be 0.
        addTo(B[0], a);
        for (uint64_t i = 0; i < n; ++i)
            for (int32_t j = 1; j < m; ++j)
                if (t[i] <= T[j]) {
                    addTo(B[j], v[i]);
                    break;
                }
    } else {
        addTo(B[0], a * w);
        for (uint64_t i = 0; i < n; ++i) {
            const int32_t j = below(t[i]);
            if (j == 0) {
                // With w = 0.3 and boundaries 0, 1 and 2, a flow of 100 at 1.25 puts 70 in bucket
                // 1 and 30 in bucket 2. At 2.5 the last bucket gets 70 and the other 30 goes
                // nowhere, while a flow exactly on the last boundary counts in full.
                addTo(B[last], t[i] == T[last] ? v[i] : (1 - w) * v[i]);
            } else if (t[i] == T[j - 1]) {
                addTo(B[j - 1], v[i]);
            } else if (missing(v[i])) {
                markMissing(B[j - 1]);
                markMissing(B[j]);
            } else {
                addTo(B[j - 1], (1 - w) * v[i]);
                addTo(B[j], w * v[i]);
            }
        }
    }
    if (C == nullptr) return;
    // When both lists are the same the totals are formed in place, and 1, 2, 3 becomes 1, 3, 6.
    // Adding B[k] again would then count it twice, which is why the loop leaves it out in that
    // case.
    const bool same = C == B;
    if (!same && B[0] != nullptr) addTo(C[0], *B[0]);
    for (int32_t k = 1; k < m; ++k) {
        // A bucket without an address breaks the chain: the next total receives nothing from it.
        if (C[k - 1] == nullptr) continue;
        double x = *C[k - 1];
        if (!same && B[k] != nullptr && !missing(*B[k]) && !missing(x)) x += *B[k];
        addTo(C[k], x);
    }
}

void qovrsaCFTerm(QovRsaCF* cf) {
    if (cf == nullptr) return;
    // The state lies inside this pool, so the pointer has to be read before the destructor runs
    // and the pool is destroyed last. The processor, loader and executor it points to are not
    // released here.
    QOVPool* pool = cf->pool;
    cf->~QovRsaCF();
    pool->destroy(pool);
}
