/*
** Horizons, base date and cash-flow dates of a pricing run: horizon numbers
** taken from the project's specification, their dates in the horizon
** interval and their labels; the base-date text; the cash-flow buckets of
** a cash-flow project's legs. Called by the PRICE, STRESS and DISTRIBUTE
** set-up of the procedure statement.
*/
#include "twvhorizon.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/query/twvquery.h"
#include "client/scenario/qovcfleg.h"
#include "client/scenario/twvscen.h"
#include "morvane.h"
#include "qovcmp.h"
#include "twvenv.h"
#include "zsort.h"

namespace {

constexpr int32_t kHorizonMax = 32767;
constexpr size_t kBaseWorkBytes = 64;
constexpr size_t kBucketNameBytes = 33;
// Must hold TWV_HORIZON_LABEL_WIDTH characters and a terminator, since printDate writes its zero
// at out[width].
constexpr size_t kBucketLabelBytes = 11;
constexpr int32_t kCashFlowProject = 2;
constexpr int32_t kBucketsAll = 3;

/* Zero-filled bytes of the procedure pool, or the end of the run with 1016. */
void* poolBlock(RGRDStr* state, uint64_t bytes) {
    // A request for 0 bytes is raised to 1, so null can only mean that the pool failed, and an
    // empty list still gets a block that can be freed.
    void* p = state->procPool->alloc(state->procPool, bytes == 0 ? 1 : bytes, QOV_ALLOC_ZERO);
    if (p == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        // Callers use the block without testing it, so they depend on the run ending here.
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    return p;
}

void poolFree(RGRDStr* state, void* p) {
    if (p != nullptr) state->procPool->free(state->procPool, p);
}

/* date in "NLDATES" of width columns, left-justified and terminated, into out (width + 1 bytes). */
void printDate(const RGRDStr* state, double date, int32_t width, char* out) {
    // The blanks are set first because they are the result when the date cannot be formatted: a
    // blank label of full width, still terminated.
    std::memset(out, ' ', static_cast<size_t>(width));
    out[width] = '\0';
    if (xpfs(&state->dateFormat, width, date, out) != 0) return;
    wzstjls(out, width, 'L', nullptr, nullptr);
}

/* Replace the horizon arrays with fresh ones of count entries. */
void newHorizonArrays(RGRDStr* state, int32_t count) {
    RgrdHorizons& h = state->queryResults.horizons;
    if (h.labels != nullptr) {
        // Each label is a block of its own, so the old count must still be in place here and the
        // labels must go before the array that points to them.
        for (int32_t i = 0; i < h.count; ++i) poolFree(state, h.labels[i]);
    }
    poolFree(state, h.labels);
    poolFree(state, h.values);
    poolFree(state, h.dates);
    // The count stays 0 until every new label exists, so it never promises entries that are not
    // there yet.
    h.count = 0;
    const auto n = static_cast<uint64_t>(count);
    h.values = static_cast<int32_t*>(poolBlock(state, n * sizeof(int32_t)));
    h.dates = static_cast<double*>(poolBlock(state, n * sizeof(double)));
    h.labels = static_cast<char**>(poolBlock(state, n * sizeof(char*)));
    for (int32_t i = 0; i < count; ++i) {
        h.labels[i] = static_cast<char*>(poolBlock(state, TWV_HORIZON_LABEL_WIDTH + 1));
    }
    h.count = count;
}

/* The alignment letter of the run: byte 44 when set, else the one the project's record gives. */
int32_t alignmentOf(const RGRDStr* state, char specLetter) {
    // The run's own option wins, then the specification's letter, then 'B'. The letter goes
    // through unsigned char so that it cannot become a negative number.
    return state->options.intervalAlign != 0 ? state->options.intervalAlign
                                             : specLetter != 0 ? static_cast<unsigned char>(specLetter) : 'B';
}

double advance(RGRDStr* state, IntervalDesc* desc, int32_t align, double from, double n) {
    // The cache starts empty on each call, so nothing carries over from one interval or alignment
    // to another.
    IntervalDesc cache{};
    return qovzintnx3(desc, &align, &cache, from, n);
}

}  // namespace

void TwvBuildSimHorizons(RGRDStr* state, const SimSpec* spec) {
    // Without horizons in the specification, the present arrays and the base-date text stay as
    // they are.
    if (spec == nullptr || spec->horizonCount <= 0 || spec->horizons == nullptr) return;
    const int32_t n = spec->horizonCount;
    // The sort works on a copy, which leaves the loader's specification in its own order.
    auto* sorted = static_cast<double*>(poolBlock(state, static_cast<uint64_t>(n) * sizeof(double)));
    for (int32_t i = 0; i < n; ++i) sorted[i] = spec->horizons[i];
    zsdzqsrt(sorted, nullptr, 0, n - 1);
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Keeps numbers from 1 to 32767, once each. Sorting has put duplicates side by side, so
        // comparing with the last one kept is enough: 5, 1, 5, 0, 40000 sorts to 0, 1, 5, 5, 40000
        // and leaves 1, 5. Packing in place works because kept never passes i.
        if (sorted[i] >= 1 && sorted[i] <= kHorizonMax && (kept == 0 || sorted[i] > sorted[kept - 1])) {
            sorted[kept++] = sorted[i];
        }
    }
    newHorizonArrays(state, kept);
    RgrdHorizons& h = state->queryResults.horizons;
    const int32_t align = alignmentOf(state, spec->alignment);
    for (int32_t i = 0; i < kept; ++i) {
        h.values[i] = static_cast<int32_t>(sorted[i]);
        // Every date is counted from the base date and not from the previous horizon, so an
        // aligned date does not shift the ones after it.
        h.dates[i] = advance(state, &h.interval, align, state->options.baseDate, sorted[i]);
        printDate(state, h.dates[i], TWV_HORIZON_LABEL_WIDTH, h.labels[i]);
    }
    poolFree(state, sorted);
    TwvMakeBaseDate(state, &state->dateFormat);
}

// Takes the date from the first source that has one: the run's evaluation date, the
// specification's, then a count of intervals from the base date. The result is stored as a single
// horizon and also returned.
double TwvBuildDNHorizon(RGRDStr* state, const DNSpec* spec) {
    const OSTREL_OPTIONS& o = state->options;
    double date = 0;
    RgrdHorizons& h = state->queryResults.horizons;
    if (!std::isnan(o.evalDate)) {
        date = o.evalDate;
    } else if (spec->evalDate >= 0) {
        date = spec->evalDate;
    } else {
        /* a negative horizon date counts intervals from the run date (one when none are given) */
        const double n = spec->horizonLower > 0 ? spec->horizonLower : 1;
        // A missing evaluation date in the specification fails the >= 0 test and ends up here too.
        // A lower horizon of 10 gives ten intervals; 0 or less gives one.
        date = advance(state, &h.interval, alignmentOf(state, spec->alignment), o.baseDate, n);
    }
    newHorizonArrays(state, 1);
    // The number is 1 even when the date lies several intervals ahead; it numbers the only entry.
    h.values[0] = 1;
    h.dates[0] = date;
    printDate(state, date, TWV_HORIZON_LABEL_WIDTH, h.labels[0]);
    state->analysisItem.horizonDate = date;
    TwvMakeBaseDate(state, &state->dateFormat);
    return date;
}

int32_t TwvMakeBaseDate(RGRDStr* state, const XoFormatInfo* format) {
    RgrdHorizons& h = state->queryResults.horizons;
    poolFree(state, h.baseDateText);
    poolFree(state, h.baseWork);
    // Cleared before the new blocks are asked for, because poolBlock may end the run and the state
    // must not then point to freed memory.
    h.baseDateText = nullptr;
    h.baseWork = nullptr;
    char text[TWV_BASE_DATE_WIDTH + 1];
    std::memset(text, ' ', TWV_BASE_DATE_WIDTH);
    text[TWV_BASE_DATE_WIDTH] = '\0';
    // When formatting fails, the text stays blank at full width.
    if (xpfs(format, TWV_BASE_DATE_WIDTH, state->options.baseDate, text) == 0) {
        wzstjls(text, TWV_BASE_DATE_WIDTH, 'L', nullptr, nullptr);
    }
    h.baseDateText = static_cast<char*>(poolBlock(state, TWV_BASE_DATE_WIDTH + 1));
    std::memcpy(h.baseDateText, text, TWV_BASE_DATE_WIDTH + 1);
    h.baseWork = poolBlock(state, kBaseWorkBytes);
    return 0;
}

/* ============================================================ Cash-flow dates */

namespace {

void releaseCfLegs(RGRDStr* state, TwvCfDates* cf) {
    if (cf->legs == nullptr) return;
    // The trace comes before the frees, while the legs and their names are still held.
    if (state->debugFlag) {
        char line[64];
        std::snprintf(line, sizeof line, "DEBUG:[ReleaseCfInfo][nlegs:%d]", cf->legCount);
        xpslog("%s", line);
        xpslog("DEBUG:[CalculateCfDates][ReleaseCfInfo]");
        TwvQueryDebugCfBucketNames(state);
    }
    for (int32_t i = 0; i < cf->legCount; ++i) {
        TwvCfLeg& leg = cf->legs[i];
        poolFree(state, leg.bucketNames);
        // Null unless the bucket type is 3; poolFree accepts that.
        poolFree(state, leg.bucketNames2);
        poolFree(state, leg.labels);
        poolFree(state, leg.dates);
    }
    poolFree(state, cf->legs);
    // A null list marks the legs as released, so a second call returns at once.
    cf->legs = nullptr;
    cf->legCount = 0;
}

}  // namespace

namespace {

/* The environment's evaluation date for the leg schedules, 0 without one. */
double legEvalDate(void* ctx) {
    // The context is the state that CalculateCfDates puts into the leg environment.
    auto* state = static_cast<RGRDStr*>(ctx);
    auto f = twvenv::entry<double (*)(void**)>(state, SEFRANE_GET_EVAL_DATE);
    return f != nullptr ? f(twvenv::inst(state)) : 0;
}

/*
** The project's legs as the leg-schedule module takes them: each leg's
** time-grid elements are its bucket boundaries (the element units are
** interval codes), a relative start counts days from the run date, and the
** leg flag makes later dates follow the horizons. One block of the pool.
*/
struct LegInput {
    CfLegSetType type{};
    CfLegSet set{};
    CfLegSpec* legs = nullptr;
};
void legInput(RGRDStr* state, const Project* project, const CfSpec* method, LegInput* in) {
    // Without a method the bucket type is 0 and the default date is missing.
    in->type.type = method != nullptr ? method->bucketType : 0;
    in->type.defaultDate = method != nullptr ? method->evalDate : std::nan("");
    in->legs = static_cast<CfLegSpec*>(poolBlock(state, static_cast<uint64_t>(project->legCount) * sizeof(CfLegSpec)));
    for (int32_t l = 0; l < project->legCount; ++l) {
        const ProjectLeg& spec = project->legs[l];
        CfLegSpec& leg = in->legs[l];
        const int32_t n = spec.grid != nullptr ? spec.grid->elementCount : 0;
        auto* buckets = static_cast<CfLegBucket*>(poolBlock(state, static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(CfLegBucket)));
        for (int32_t k = 0; k < n; ++k) {
            buckets[k].count = spec.grid->elements[k].number;
            buckets[k].intervalType = spec.grid->elements[k].unit;
        }
        leg.active = 1;
        leg.buckets = buckets;
        leg.horizonFlag = spec.legFlag;
        // With start type 1, a base date of 22000 and a start of 30 give 22030. Any other start is
        // passed on unchanged, and a missing one stays missing.
        leg.startDate = spec.startType == 1 && !std::isnan(spec.startDate) ? state->options.baseDate + spec.startDate
                                                                            : spec.startDate;
        leg.n = n;
        // Borrowed from the project; dropLegInput frees the buckets and the leg array but not
        // these names.
        leg.valueNames = spec.outVarNames;
    }
    // The set points into this same LegInput, so the object must not be copied or moved, and must
    // outlive the call that reads the set.
    in->set.type = &in->type;
    in->set.legCount = project->legCount;
    in->set.legs = in->legs;
}

void dropLegInput(RGRDStr* state, LegInput* in, int32_t legCount) {
    // The const is cast away only to free the buckets, which legInput allocated itself.
    for (int32_t l = 0; in->legs != nullptr && l < legCount; ++l) poolFree(state, const_cast<CfLegBucket*>(in->legs[l].buckets));
    poolFree(state, in->legs);
}

}  // namespace

// Rebuilds the state's cash-flow dates from the current project. Returns 0 with an empty leg list
// when the project is no cash-flow project, and 1 when the schedule cannot be made. Legs of an
// earlier call are dropped in every case.
int32_t CalculateCfDates(RGRDStr* state) {
    auto* cf = static_cast<TwvCfDates*>(state->cfDates);
    // The new record is zero-filled, so releaseCfLegs finds no legs in it and returns.
    if (cf == nullptr) {
        cf = static_cast<TwvCfDates*>(poolBlock(state, sizeof(TwvCfDates)));
        state->cfDates = cf;
    }
    // Must come before the reset, which would lose the only pointers to the old blocks.
    releaseCfLegs(state, cf);
    *cf = TwvCfDates{};
    cf->valid = 1;
    Project* project = twvenv::project(state);
    if (project == nullptr || project->analysisType != kCashFlowProject || project->analysis == nullptr) return 0;
    const auto* method = static_cast<const CfSpec*>(project->analysis->spec);
    const SimSpec* sim = twvenv::cfMethodSim(state, method);
    LegInput in;
    legInput(state, project, method, &in);
    const CfLegEnvironment env{state, legEvalDate};
    CfTimeGrid grid{};
    if (sim != nullptr) {
        grid.count = sim->horizonCount > 0 && sim->horizons != nullptr ? sim->horizonCount : 0;
        grid.offsets = sim->horizons;
        // Copies raw bytes, so the specification's interval must have the layout of grid.interval
        // and at least its size.
        std::memcpy(&grid.interval, sim->interval, sizeof grid.interval);
    }
    CfLegSchedule* schedule = cflegInit(nullptr, &env, state->procPool, &in.set, 0, sim != nullptr ? &grid : nullptr,
                                        state->options.baseDate, nullptr, &state->options);
    if (schedule == nullptr) {
        dropLegInput(state, &in, project->legCount);
        return 1;
    }
    int32_t horizons = 0;
    // The first date of a leg is its starting point and not a horizon. Legs with 3 and 5 dates
    // give 4 horizons, and the longest leg sets the size for all.
    for (int32_t l = 0; l < project->legCount; ++l)
        if (schedule[l].dateCount - 1 > horizons) horizons = schedule[l].dateCount - 1;
    // Without a simulation there is no time grid, and more than one horizon ends the run.
    if (sim == nullptr && horizons > 1) {
        xpmlog(TWV_MSG_GROUP, 140, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    cf->legCount = project->legCount;
    cf->bucketType = method != nullptr ? method->bucketType : 0;
    cf->legs = static_cast<TwvCfLeg*>(poolBlock(state, static_cast<uint64_t>(cf->legCount) * sizeof(TwvCfLeg)));
    const int32_t points = horizons + 1;
    for (int32_t l = 0; l < cf->legCount; ++l) {
        const ProjectLeg& spec = project->legs[l];
        TwvCfLeg& leg = cf->legs[l];
        std::snprintf(leg.name, sizeof leg.name, "%s", spec.name);
        const int32_t stored = spec.grid != nullptr ? spec.grid->elementCount : 0;
        // With type 3 the grid and the names hold two halves of equal length: 8 elements make 4
        // buckets, with names 0 to 3 in bucketNames and 4 to 7 in bucketNames2.
        leg.bucketCount = cf->bucketType == kBucketsAll ? stored / 2 : stored;
        const auto buckets = static_cast<uint64_t>(leg.bucketCount);
        leg.bucketNames = static_cast<char*>(poolBlock(state, buckets * kBucketNameBytes));
        if (cf->bucketType == kBucketsAll) leg.bucketNames2 = static_cast<char*>(poolBlock(state, buckets * kBucketNameBytes));
        // One label per bucket and point: 4 buckets with 5 points take 20 labels, or 220 bytes.
        leg.labels = static_cast<char*>(poolBlock(state, buckets * static_cast<uint64_t>(points) * kBucketLabelBytes));
        leg.dates = static_cast<double*>(poolBlock(state, buckets * static_cast<uint64_t>(points) * sizeof(double)));
        for (int32_t b = 0; b < leg.bucketCount; ++b) {
            std::snprintf(leg.bucketNames + b * kBucketNameBytes, kBucketNameBytes, "%s", spec.outVarNames[b]);
            if (leg.bucketNames2 != nullptr) {
                std::snprintf(leg.bucketNames2 + b * kBucketNameBytes, kBucketNameBytes, "%s",
                              spec.outVarNames[leg.bucketCount + b]);
            }
            for (int32_t p = 0; p < points; ++p) {
                // Rows are buckets and columns are points, in labels and dates alike: bucket 2,
                // point 3 of 5 points is entry 13.
                const size_t at = static_cast<size_t>(b) * static_cast<size_t>(points) + static_cast<size_t>(p);
                const CfLegSchedule& ls = schedule[l];
                // A leg with fewer dates than the longest, or fewer offsets than buckets, gets
                // missing dates in the rest, so all legs share one row length.
                const bool has = p < ls.dateCount && b < ls.offsetCount;
                // Offsets are in years and dates in days: an offset of 2 adds 730.5 days.
                leg.dates[at] = has ? ls.dates[p].date + ls.dates[p].offsets[b] * 365.25 : std::nan("");
                printDate(state, leg.dates[at], TWV_HORIZON_LABEL_WIDTH, leg.labels + at * kBucketLabelBytes);
            }
        }
    }
    // The schedule goes only after its dates are copied, and the input it was built from goes
    // after the schedule.
    cflegTerm(schedule, project->legCount, state->procPool);
    dropLegInput(state, &in, project->legCount);
    return 0;
}
