/*
** The cash-flow information of a project, the item CF of its group: the
** project's cash-flow maximum, distribution code and ratio, the bucket
** selector, and the legs (the project's cash-flow buckets, or one leg on
** its default bucket grid) with the names of the output variables each
** leg makes. Called by the project writer for every project group.
*/
#include <climits>
#include <cstdio>

#include <cstring>
#include <vector>

#include "expwriters.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kCashFlowAnalysis = 13;   /* analysis type of cash-flow analyses */

/* The project's analysis: the first of its analysis list, or null. */
const RiskNameNode* projectAnalysis(const RiskProject* p) {
    const RiskNameNode* a = p->analyses.head;
    return a != nullptr && a->name.length > 0 ? a : nullptr;
}

/* The project's cash-flow maximum as the item's int32. */
int32_t cfMax(const RiskProject* p) {
    return p->cfMaxCount > INT32_MAX ? INT32_MAX : p->cfMaxCount < INT32_MIN ? INT32_MIN
                                                                             : static_cast<int32_t>(p->cfMaxCount);
}

/* A leg of the item: the name its record carries and the name its output variables are made of. */
struct Leg {
    const char* name;            /* leg name */
    int32_t     nameLen;
    const char* varName;         /* the leg name in its output variables' names */
    int32_t     varNameLen;
    const char* grid;            /* time-grid name, length 0 none */
    int32_t     gridLen;
    int32_t     startType;       /* 1 relative, 0 absolute */
    double      startDate;
    int32_t     option;          /* the leg's option flag */
};

/* The points of the session's time grid of that name, or -1 when it has none. */
int32_t gridPoints(RiskSession* s, const char* name, int32_t len) {
    if (len <= 0) return -1;
    NameValue n{len, len, const_cast<char*>(name)};
    RiskObjectHeader* o = rsktgd(s, &n);
    o = o != nullptr ? rssofiq(s, o) : nullptr;
    const auto* g = o != nullptr ? static_cast<const RiskTimeGrid*>(o->payload) : nullptr;
    return g != nullptr ? g->count : -1;
}

/* Whether a leg's grid is empty or names a time grid of the session. */
bool gridKnown(RiskSession* s, const NameValue& grid) {
    if (grid.length <= 0) return true;
    return rsksym(s, rsksymKindTable(s, RSK_KIND_TIMEGRIDS), &grid) != nullptr;
}

/* The name series of a leg of bucket kind b on a grid of that many points (-1: none): 0, 1 or 2. */
int32_t seriesCount(int32_t b, int32_t points) { return points < 0 || b == 0 ? 0 : b == 3 ? 2 : 1; }

/*
** The leg's output-variable names fit the loader's 32 characters: the
** longest is its last cumulative (or, for kind 1, simple) name.
*/
bool namesFit(const Leg& l, int32_t b, int32_t points) {
    if (seriesCount(b, points) == 0) return true;
    char name[64];
    const int n = std::snprintf(name, sizeof name, "%s%.*s_%d", b == 1 ? "CF" : "CUM", l.varNameLen, l.varName,
                                points + 1);
    return n > 0 && n <= RSK_NAME_MAX;
}

/*
** The output-variable count and names of one leg: for bucket kind 1 the
** simple names CF<leg>_1.., for 2 the cumulative CUM<leg>_1.., for 3 the
** simple then the cumulative ones, each n+1 for a grid of n points; 0
** names for kind 0 or a grid the session lacks. False after a failed
** write (976/206, the leaf closed).
*/
bool writeLegSpecificOutVars(ExpLeaf* leaf, const Leg& l, int32_t b, int32_t points) {
    const int32_t series = seriesCount(b, points);
    bool ok = expLeafI32(leaf, series * (points + 1));
    for (int32_t k = 0; ok && k < series; ++k) {
        const char* prefix = b == 2 || k == 1 ? "CUM" : "CF";
        for (int32_t i = 1; ok && i <= points + 1; ++i) {
            char name[RSK_NAME_MAX + 1];
            const int n = std::snprintf(name, sizeof name, "%s%.*s_%d", prefix, l.varNameLen, l.varName, i);
            ok = expLeafText(leaf, name, n);
        }
    }
    return ok;
}

/* One leg record: name, grid, start type, start date, option flag, output-variable names. */
bool writeLeg(ExpLeaf* leaf, const Leg& l, int32_t b, int32_t points) {
    return expLeafText(leaf, l.name, l.nameLen) && expLeafText(leaf, l.grid, l.gridLen) &&
           expLeafI32(leaf, l.startType) && expLeafF64(leaf, l.startDate) && expLeafI32(leaf, l.option) &&
           writeLegSpecificOutVars(leaf, l, b, points);
}

Leg legOf(const RiskBucket* k) {
    const int32_t n = static_cast<int32_t>(k->byMethod.length);
    return Leg{k->byMethod.text, n, k->byMethod.text, n, k->timeGrid.text, static_cast<int32_t>(k->timeGrid.length),
               k->relative == 1 ? 1 : 0, k->startDay, k->noAdjust};
}

/*
** The legs of a cash-flow analysis of bucket kind b: the project's legs
** whose grid the session has (others 976/289 and left out; none left:
** selector 0), or one leg on the default bucket grid. 0 written; 1 after
** a failed write or a leg whose names do not fit (976/291).
*/
int32_t writeLegs(RiskSession* s, ExpLeaf* leaf, const RiskProject* p, int32_t b) {
    std::vector<Leg> legs;
    if (p->buckets != nullptr) {
        for (const RiskBucket* k = p->buckets; k != nullptr; k = k->next) {
            if (gridKnown(s, k->timeGrid)) {
                legs.push_back(legOf(k));
                continue;
            }
            xpmlog(EXP_MSG_GROUP, EXP_M_CFGRID, "%.*s %.*s", static_cast<int32_t>(k->byMethod.length), k->byMethod.text,
                   static_cast<int32_t>(k->timeGrid.length), k->timeGrid.text);
        }
        if (legs.empty()) return expLeafI32(leaf, 0) ? 0 : 1;
    } else {
        const char* name = p->repricing == 1 ? "REPRICING" : "MATURITY";
        legs.push_back(Leg{name, static_cast<int32_t>(std::strlen(name)), "BUCKET", 6, p->bucketName.text,
                           static_cast<int32_t>(p->bucketName.length), p->relativeBucketStart == 1 ? 1 : 0,
                           p->bucketStartDay, 0});
    }
    std::vector<int32_t> points;
    for (const Leg& l : legs) {
        points.push_back(gridPoints(s, l.grid, l.gridLen));
        if (!namesFit(l, b, points.back())) {
            xpmlog(EXP_MSG_GROUP, EXP_M_CFLEGNAME, "%.*s", l.nameLen, l.name);
            return 1;
        }
    }
    if (!expLeafI32(leaf, b + 1) || !expLeafI32(leaf, static_cast<int32_t>(legs.size()))) return 1;
    for (size_t i = 0; i < legs.size(); ++i)
        if (!writeLeg(leaf, legs[i], b, points[i])) return 1;
    return 0;
}

}  // namespace

extern "C" int32_t exportProjCFINFO(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, RiskObjectHeader* project) {
    const auto* p = static_cast<const RiskProject*>(project->payload);
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(x, parent, L"CF", 2, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_VERSIONITEM, "CF %d", st);
        return 1;
    }
    leaf.message = EXP_M_CFWRITE;
    bool ok = expLeafI32(&leaf, cfMax(p)) && expLeafI32(&leaf, p->cfDistribution) && expLeafF64(&leaf, p->cfRatio);
    const RiskNameNode* analysis = projectAnalysis(p);
    int32_t rc = 0;
    /* The legs are the project's cash-flow buckets; without them its bucket name names the default grid. */
    if (ok && ((p->buckets == nullptr && p->bucketName.length == 0) || analysis == nullptr)) {
        ok = expLeafI32(&leaf, 0);
    } else if (ok) {
        RiskObjectHeader* a = rskanl(s, &analysis->name);
        a = a != nullptr ? rssofiq(s, a) : nullptr;
        const auto* spec = a != nullptr ? static_cast<const RiskAnalysis*>(a->payload) : nullptr;
        if (spec == nullptr) {
            xpmlog(EXP_MSG_GROUP, EXP_M_CFANALYSIS, "%.*s", static_cast<int32_t>(analysis->name.length),
                   analysis->name.text);
            ok = expLeafI32(&leaf, 1);
            rc = 1;
        } else if (spec->type != kCashFlowAnalysis) {
            ok = expLeafI32(&leaf, 1) && expLeafI32(&leaf, 0);
        } else {
            const int32_t b = spec->bucketType >= 1 && spec->bucketType <= 3 ? spec->bucketType : 0;
            rc = writeLegs(s, &leaf, p, b);
        }
    }
    expLeafClose(&leaf);
    return ok ? rc : 1;
}
