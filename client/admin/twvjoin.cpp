/*
** JOIN: one new cube descriptor made of the descriptors of several stored
** cubes, on the client alone. The set-up takes the sub-cube names of the
** procedure statement (SUBCUBES=, or the CUBE column of a SUBCUBESDS=
** table) and judges each sub-cube's descriptor; the join reads the first
** sub-cube in full, checks every further one against it, merges their
** node records, FX spots, output variables, horizons and result sets, and
** writes the joined descriptor: the price or stress cube's objects with
** the sub-cubes' node table and their output variables. An AGGREGATE join
** holds every sub-cube's positions over the same states; a COMPARISON sets
** its sub-cubes (an aggregate's own sub-cubes among them) side by side.
** One concern, kept whole: the set-up, checks and merge of the one JOIN.
*/
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <string_view>

#include "client/admin/twvadmin.h"
#include "client/cube/twvcube.h"
#include "client/cube/twvcubeio.h"
#include "client/cube/twvcubekinds.h"
#include "client/front/morvane.h"
#include "client/front/twvoutvarset.h"
#include "client/front/twvparse.h"
#include "client/front/twvprice.h"
#include "client/front/twvslots.h"
#include "client/front/twvstore.h"
#include "client/grid/twvcpty.h"
#include "client/gui/twvguiconn.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvmit.h"
#include "client/gui/twvgui.h"
#include "client/grid/twvgridstate.h"
#include "client/scenario/twvscenario.h"
#include "qov/tables.h"

namespace {

constexpr int32_t kSlotSubCubes = 25;      /* SUBCUBES=: packed texts */
constexpr int32_t kSlotSubCubeTable = 100; /* SUBCUBESDS= */
constexpr int32_t kSlotJoinType = 51;      /* JOINTYPE= */
constexpr int32_t kAggregate = 1;
constexpr int32_t kComparison = 2;
constexpr int32_t kOldestJoinable = 22;    /* descriptor versions below it cannot be joined */
constexpr int32_t kSameGridFiles = 89;     /* grid file versions from it on may differ */
constexpr int32_t kStorePortfolio = 2;
constexpr int32_t kSlotPositionCache = 35; /* PRICE_CACHE= and CACHE= */
constexpr int32_t kSlotStateCache = 86;    /* CACHE= */
constexpr int32_t kSlotResetCashFlows = 117;
constexpr int32_t kSlotAlign = 120;
constexpr int32_t kSlotStores = 19;        /* EXPPROJLIB=: the environment of the joined cube */
constexpr uint32_t kPositionsKept = 0x8000u;
constexpr uint32_t kQuadPositions = 0x40000u;  /* quadratic position information asked for */
constexpr int32_t kResultsObject = 27;
constexpr int32_t kHorizonsObject = 5;
constexpr int32_t kMktVarDescsObject = 15;
constexpr int32_t kBaseCaseObject = 16;
constexpr int32_t kCubeOutVarsObject = 12;
constexpr int32_t kIntervalRecord = 71;
constexpr int32_t kLabelChars = 22;    /* a comparison join's horizon label */
constexpr uint32_t kNotStressable = 0x200u;
constexpr uint32_t kWidthsDiffer = 0x20000u;
constexpr uint32_t kNoMktStates = 0x20000u;   /* the same bit outside a comparison */
constexpr uint32_t kSelfAdded = 0x08000000u;

/* A stored list of variable descriptions (name, kind, length, offset); none when the cube lacks the item. */
struct VarList {
    int32_t   count;
    NameInfo* info;
};

/* The three lists a sub-cube that keeps positions must share with the joined cube: their objects and messages. */
struct VarListKind {
    int32_t object;
    int32_t message;
};
constexpr VarListKind kVarLists[3] = {{23, 917}, {24, 919}, {25, 918}};   /* CPTYVARDESCS, CPTYOUTVARDESCS, MITVARDESCS */

/* What the join keeps of one named sub-cube. */
struct SubCube {
    char*         descName;      /* its descriptor name, with the extension */
    TwvCubeRecord record;        /* its cube information, with the four values of its options */
    OSTREL_OPTIONS options;      /* its options as stored */
    char          currency[3];
    int32_t       descVersion;
    int32_t       storeKind;     /* its cube store type: 1 or 3 values, 2 portfolio */
    int32_t       resultCount;   /* its result sets */
    ScenResultSet* results;
    int32_t       joinType;      /* 0 a plain cube */
    int32_t       nodeCount;     /* NNODES */
    TwvCubeMachine* nodes;       /* its node records 0 to nodeCount */
    TwvFxSpots    fx;            /* its FX spots */
    TwvOutVarSet  outVars;       /* its output-variable list */
    int32_t       classCount;    /* its class variables */
    NameInfo*     classVars;
    RgrdHorizons  horizons;      /* its horizons (none for a portfolio) */
    int32_t       leafCount;     /* the cubes it sets in the join: 1, or the sub-cubes of an aggregate it is */
    TwvCubeRecord* leaves;       /* an aggregate's own sub-cubes' records */
    TwvFxSpots*   leafFx;        /* and their FX spots */
    TwvOutVarSet* leafOutVars;   /* and their output-variable lists */
    uint8_t       interval[kIntervalRecord];   /* its horizon interval record as stored */
    int32_t       posCount;      /* its position variables, when it keeps positions */
    const NameInfo* posVars;
    VarList       lists[3];      /* its counterparty, counterparty output and mitigation variables */
    int32_t       rfNameCount;   /* its simulation risk-factor names: the count it was priced with */
    int32_t       rfEntries;     /* and the names it keeps (delta-normal cubes only) */
    const NameInfo* rfNames;
};

/*
** The joined output variables: a case-insensitive table of every name any
** sub-cube has, each with its entry of the joined list (in order of first
** appearance).
*/
struct JoinedOutVars {
    QovRskHash*    names;
    TwvJoinOutVar* head;
    TwvJoinOutVar* tail;
    int32_t        count;
};

/* The join part of the state. */
struct Join {
    int32_t  joinType;
    int32_t  count;              /* named sub-cubes */
    SubCube* subs;
    char*    joinedName;         /* the joined cube's descriptor name */
    int32_t  align;              /* the alignment the joined cube keeps; 0 the sub-cubes' */
    uint8_t  resetCashFlows;     /* 1 set, 0 clear, 255 the sub-cubes' own */
    JoinedOutVars joinOutVarDescs; /* the JOIN's output-variable descriptors */
    ScenResultSet* results;      /* the joined result sets */
    int32_t  resultCount;
    int32_t  replications;       /* an aggregate's with result sets: their longest horizons in all; else 0 */
    bool     gridFilesDiffer;    /* the sub-cubes' node files are of different versions */
    int32_t  positions;          /* 1 the joined cube keeps positions, 0 none seen yet, -1 dropped */
    int32_t  quadPositions;      /* the same for quadratic position information */
    VarList  lists[3];           /* the joined cube's variable lists */
    int32_t  listFrom[3];        /* the sub-cube each list was taken from (0 the first) */
};

Join& joinOf(RGRDStr* state) {
    if (state->joinCubes == nullptr) state->joinCubes = twvCubeAlloc(state, sizeof(Join));
    return *static_cast<Join*>(state->joinCubes);
}

[[noreturn]] void endWith(RGRDStr* state, int32_t message, int32_t rc) {
    if (message != 0) xpmlog(TWV_MSG_GROUP, message, nullptr);
    HandleXexit(state, rc, 0);
    __builtin_unreachable();
}

const char* shownPath(const RGRDStr* state, const char* path) {
    return (state->options.runFlags & OSTREL_RUN_GENERIC) != 0 ? "<System-specific pathname>" : path;
}

/* Open the descriptor of sub-cube i in the state's slot and read VERSION; the open's failure ends the run. */
void openSubCube(RGRDStr* state, const SubCube& s) {
    state->stmtTexts.cubeName = s.descName;
    const int32_t rc = TwvOpenCubeDesc(state);
    if (rc != 0) HandleXexit(state, rc, 0);
    TwvReadVersion(state);
}

/* The cube information record of the cube just read, as the state holds it. */
TwvCubeRecord recordOfState(const RGRDStr* state) {
    TwvCubeRecord c{};
    const RgrdCubeHeader& h = state->cubeHeader;
    const OSTREL_OPTIONS& o = state->options;
    c.formatNumber = h.version;
    c.cubeDateTime = h.cubeDateTime;
    c.alertDateTime = h.alertDateTime;
    c.expireDateTime = h.expireDateTime;
    c.cubeName = h.shortName;
    c.positionCount = state->priceSetup.positionCount;
    c.replications = state->runInfo.numReplications;
    c.aggregate = 0;
    c.baseDate = state->baseDates.base;
    c.horizonCount = state->cubeInfo.horizonCount;
    c.stateMethod = state->analysisItem.method;
    c.stateVarCount = o.marketVarCount;
    std::memcpy(c.analysisName, state->analysisItem.name, sizeof state->analysisItem.name);
    c.analysisName[sizeof state->analysisItem.name] = '\0';
    for (int32_t n = TWV_ANALYSIS_CHARS; n > 0 && (c.analysisName[n - 1] == ' ' || c.analysisName[n - 1] == '\0'); --n)
        c.analysisName[n - 1] = '\0';
    std::memcpy(c.interval, state->gridClient.items.cube.interval, sizeof c.interval);
    c.extra[0] = state->analysisItem.spare[0];
    c.extra[1] = state->analysisItem.spare[1];
    /* the four values of the options a joined cube keeps with each sub-cube */
    c.setting4 = o.positionGroup;
    c.asOfDate = o.baseDate;
    c.setting2 = o.mitCount;
    c.setting1 = o.cptyCount;
    return c;
}

/*
** The node records of a sub-cube: a joined one's node table of its carried
** leaves (CUBENAMES), a plain one's "Machine%d" records; none when the
** sub-cube keeps no nodes or its table is short. 0.
*/
int32_t LoadCubeMachineNames(RGRDStr* state, SubCube& s, bool nested) {
    const TwvGridClient& g = state->gridClient;
    if (s.nodeCount < 0) return 0;
    if (nested) {
        TwvReadWriteObject(state, TWV_CUBEOBJ_CUBENAMES, TWV_CUBEOBJ_READ);
        s.nodes = g.cubeMachineCount >= (s.nodeCount + 1) * s.leafCount ? g.cubeMachines : nullptr;
    } else {
        TwvReadWriteMachineNames(state, TWV_CUBEOBJ_READ, 0);
        s.nodes = static_cast<TwvCubeMachine*>(state->cubeDesc.machines);
    }
    return 0;
}

/*
** The FX spot rates of a sub-cube: a joined one's per carried leaf, a
** plain one's own when it has any. They are never compared: every leaf
** keeps its own. 0.
*/
int32_t LoadFxSpots(RGRDStr* state, SubCube& s, bool nested) {
    TwvReadWriteObject(state, TWV_CUBEOBJ_FXSPOTS, TWV_CUBEOBJ_READ);
    const TwvFxSpots& fx = state->gridClient.task.fx;
    if (nested) s.leafFx = state->gridClient.subCubeFx;
    else if (state->fxSpots != nullptr && fx.count > 0) s.fx = fx;
    return 0;
}

/*
** The objects of a sub-cube the join compares and merges, read with the
** state as a scratch record: the state is put back as it was afterwards,
** and what was read stays in the procedure pool for the join.
*/
void readSubCube(RGRDStr* state, SubCube& s, bool whole) {
    auto* saved = static_cast<RGRDStr*>(twvCubeAlloc(state, sizeof(RGRDStr)));
    std::memcpy(static_cast<void*>(saved), state, sizeof(RGRDStr));
    openSubCube(state, s);
    s.descVersion = state->cubeDesc.version;
    s.storeKind = state->cubeKind;
    TwvReadWriteObject(state, TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ);
    s.options = state->options;
    std::memcpy(s.currency, state->currency, sizeof s.currency);
    state->options.runFlags &= ~OSTREL_RUN_SUBCUBES;   /* the sub-cube's own information, not its sub-cubes' */
    TwvReadWriteObject(state, TWV_CUBEOBJ_NNODES, TWV_CUBEOBJ_READ);
    TwvReadWriteObject(state, TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_READ);
    s.joinType = state->gridClient.items.joinKind;
    s.record = recordOfState(state);
    s.rfEntries = state->cubeDesc.simRfNames != nullptr ? state->cubeDesc.simRfCount : 0;
    s.rfNames = state->cubeDesc.simRfNames;
    s.rfNameCount = state->cubeDesc.simRfNameCount;
    s.nodeCount = state->cubeDesc.nodeCount;
    s.leafCount = 1;
    /* an aggregate set in a comparison brings its own sub-cubes: their records, node columns, FX spots and lists */
    const TwvGridClient& g = state->gridClient;
    const bool nested = whole && s.joinType == kAggregate;
    if (nested) {
        state->options.runFlags |= s.options.runFlags & OSTREL_RUN_SUBCUBES;
        s.leafCount = g.subCubeCount;
        s.leaves = g.items.subCubes;
        if (s.leafCount <= 0 || s.leaves == nullptr) twvCubeRefuse(state, "CUBEINFO");
    }
    if (whole && (s.joinType == 0 || nested)) {
        if (s.storeKind != kStorePortfolio) {
            TwvReadWriteObject(state, kHorizonsObject, TWV_CUBEOBJ_READ);
            s.horizons = state->queryResults.horizons;
            /* a descriptor before 131 keeps its horizon count with its horizons only: the read gives it to the record */
            s.record.horizonCount = state->cubeInfo.horizonCount;
            if (state->cubeDesc.horizonIntervalRead != 0) std::memcpy(s.interval, state->cubeDesc.horizonInterval, sizeof s.interval);
            LoadFxSpots(state, s, nested);
        }
        /* the result sets a portfolio keeps, counted; the run's own stay as they were */
        ScenarioState* ss = TwvScenState(state);
        ScenResultSet* own = ss != nullptr ? ss->resultSets : nullptr;
        TwvReadWriteObject(state, kResultsObject, TWV_CUBEOBJ_READ);
        s.results = ss != nullptr ? ss->resultSets : nullptr;
        for (const ScenResultSet* r = s.results; r != nullptr; r = r->next) ++s.resultCount;
        if (ss != nullptr) ss->resultSets = own;
        TwvReadWriteObject(state, TWV_CUBEOBJ_CLASSVARS, TWV_CUBEOBJ_READ);
        s.classCount = state->classVars.crossCount;
        if (s.classCount > 0) {
            s.classVars = static_cast<NameInfo*>(twvCubeAlloc(state, sizeof(NameInfo) * static_cast<uint64_t>(s.classCount)));
            TwvReadWriteNameInfo(state, s.classVars, TWV_CUBEOBJ_READ);
        }
        LoadCubeMachineNames(state, s, nested);
        if ((s.options.runFlags & kPositionsKept) != 0) {
            TwvReadWritePositionInfo(state, TWV_CUBEOBJ_READ);
            s.posCount = state->gridClient.positions.pos.count;
            s.posVars = state->gridClient.positions.pos.info;
        }
        /* the description lists, into records of their own: the run's stay as they are */
        state->cptyState = nullptr;
        state->mitState = nullptr;
        for (const VarListKind& l : kVarLists) TwvReadWriteObject(state, l.object, TWV_CUBEOBJ_READ);
        if (const TwvCptyState* c = state->cptyState; c != nullptr) {
            s.lists[0] = VarList{c->count, c->info};
            s.lists[1] = VarList{c->outCount, c->outVars};
        }
        if (const TwvMitState* m = state->mitState; m != nullptr) s.lists[2] = VarList{m->count, m->info};
        s.outVars.outVarPool = state->procPool;
        TwvReadWriteOutVars(state, TWV_CUBEOBJ_READ, &s.outVars, nullptr);
        if (nested) {
            TwvReadWriteObject(state, kCubeOutVarsObject, TWV_CUBEOBJ_READ);
            s.leafOutVars = g.subCubeOutVarCount >= s.leafCount ? g.subCubeOutVarLists : nullptr;
        }
    }
    TwvCloseCubeDesc(state, 0, 0);
    const ExtensionRec* ext = state->cubeDescStore.itemExt;
    std::memcpy(static_cast<void*>(state), saved, sizeof(RGRDStr));
    state->cubeDescStore.itemExt = const_cast<ExtensionRec*>(ext);
    state->procPool->free(state->procPool, saved);
}

bool sameText(const char* a, int32_t alen, const char* b, int32_t blen) { return twvSameNameFold(a, alen, b, blen); }

int32_t nameLength(const NameInfo& v) { return static_cast<int32_t>(strnlen(v.name, sizeof v.name)); }

/* The record of node of the sub-cube's leaf (0 for a plain sub-cube). */
const TwvCubeMachine* nodeOf(const SubCube& s, int32_t node, int32_t leaf) {
    return &s.nodes[static_cast<int64_t>(node) * s.leafCount + leaf];
}

/* The name as a key of the joined table (a NUL-ended copy in the procedure pool). */
char* keyOf(RGRDStr* state, const char* name, int32_t len) {
    auto* key = static_cast<char*>(twvCubeAlloc(state, static_cast<uint64_t>(len) + 1));
    std::memcpy(key, name, static_cast<size_t>(len));
    key[len] = '\0';
    return key;
}

const void* findOutVar(RGRDStr* state, JoinedOutVars& jo, const char* name, int32_t len) {
    char* key = keyOf(state, name, len);
    const void* found = qovrsk_hashfind(jo.names, key);
    state->procPool->free(state->procPool, key);
    return found;
}

/* Variable i of set at the end of the joined list; 0, or 1016 without memory. */
int32_t addOutVar(RGRDStr* state, JoinedOutVars& jo, const TwvOutVarSet& set, int32_t i) {
    auto* v = static_cast<TwvJoinOutVar*>(twvCubeAlloc(state, sizeof(TwvJoinOutVar)));
    char* key = keyOf(state, set.outVarStrings[i], set.outVarLengths[i]);
    v->type = set.outVarTypes[i];
    v->nameLength = set.outVarLengths[i];
    v->name = key;
    if (set.outVarCumul != nullptr && set.outVarCumul[i] != nullptr) {
        v->cumulative = static_cast<TwvCumulDef*>(twvCubeAlloc(state, sizeof(TwvCumulDef)));
        *v->cumulative = *set.outVarCumul[i];
    }
    if (qovrsk_hashinsert2(jo.names, v, key, nullptr) != 0) return TWV_RC_RESOURCE;
    if (jo.tail != nullptr) jo.tail->next = v;
    else jo.head = v;
    jo.tail = v;
    ++jo.count;
    return 0;
}

/* The joined table and list, started with the first sub-cube's variables; 0, or 1016 without memory. */
int32_t startOutVars(RGRDStr* state, JoinedOutVars& jo, const TwvOutVarSet& set) {
    jo = JoinedOutVars{};
    jo.names = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(set.outVarCount), 0, 0);
    if (jo.names == nullptr) return TWV_RC_RESOURCE;
    for (int32_t i = 0; i < set.outVarCount; ++i) {
        if (set.outVarStrings[i] == nullptr || set.outVarLengths[i] < 0) continue;
        if (findOutVar(state, jo, set.outVarStrings[i], set.outVarLengths[i]) != nullptr) continue;
        if (addOutVar(state, jo, set, i) != 0) return TWV_RC_RESOURCE;
    }
    return 0;
}

/* Two stored names alike: equal without regard to case, two empty ones too. */
bool sameStoredName(const char* a, const char* b) {
    return sameText(a, static_cast<int32_t>(strnlen(a, SCEN_NAME_MAX + 1)), b, static_cast<int32_t>(strnlen(b, SCEN_NAME_MAX + 1)));
}

bool sameDate(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

/* The interval text of a horizon grid without its trailing blanks. */
std::string_view intervalOf(const ScenarioBaseline* h) {
    if (h == nullptr) return {};
    size_t n = strnlen(h->intervalText, sizeof h->intervalText);
    while (n > 0 && h->intervalText[n - 1] == ' ') --n;
    return {h->intervalText, n};
}

/* Two result sets' scenarios alike: names, and over the shorter horizon grid its dates, numbers and interval. */
bool sameScenarios(const ScenResultSet& p, const ScenResultSet& q) {
    for (const Scenario *x = p.scenarios, *y = q.scenarios; x != nullptr && y != nullptr; x = x->next, y = y->next) {
        if (std::strncmp(x->name, y->name, sizeof x->name) != 0) return false;
        const ScenarioBaseline *hx = x->baseline, *hy = y->baseline;
        const int32_t n = std::min(hx != nullptr ? hx->horizonCount : 0, hy != nullptr ? hy->horizonCount : 0);
        for (int32_t k = 0; k < n; ++k)
            if (!sameDate(hx->horizonDates[k], hy->horizonDates[k]) || hx->horizonNumbers[k] != hy->horizonNumbers[k])
                return false;
        if (intervalOf(hx) != intervalOf(hy)) return false;
    }
    return true;
}

/*
** An aggregate's result sets: the sub-cube's must be the joined ones set
** by set (names, dates, scenario counts and scenarios); each scenario
** keeps the longer of the two horizon grids, and the longest horizons in
** all are the joined cube's states. The last sub-cube's sets, with the
** longer grids, stand for the joined cube. false when they differ.
*/
bool mergeResults(Join& j, SubCube& s, bool last) {
    if (j.results == nullptr && s.results == nullptr) return true;
    if (j.results == nullptr || s.results == nullptr || j.resultCount != s.resultCount) return false;
    for (const ScenResultSet *p = j.results, *q = s.results; p != nullptr && q != nullptr; p = p->next, q = q->next) {
        if (!sameStoredName(p->name, q->name) || std::isnan(p->date1) || !sameDate(p->date1, q->date1)) return false;
        const bool m1 = std::isnan(p->date2), m2 = std::isnan(q->date2);
        if (m1 != m2 ? (m1 ? q->date2 : p->date2) > 0 : !m1 && p->date2 != q->date2) return false;
        if (p->scenarioCount != q->scenarioCount) return false;
        if (p->scenarioCount == 0) break;
        if (!sameScenarios(*p, *q)) return false;
    }
    int32_t total = 0;
    for (ScenResultSet *p = j.results, *q = s.results; p != nullptr && q != nullptr; p = p->next, q = q->next) {
        if (p->scenarioCount == 0) break;
        for (Scenario *x = p->scenarios, *y = q->scenarios; x != nullptr && y != nullptr; x = x->next, y = y->next) {
            ScenarioBaseline* keep = last ? y->baseline : x->baseline;
            const ScenarioBaseline* other = last ? x->baseline : y->baseline;
            if (keep == nullptr || other == nullptr) continue;
            if (other->horizonCount > keep->horizonCount) {
                keep->horizonCount = keep->capacity = other->horizonCount;
                keep->horizonNumbers = other->horizonNumbers;
                keep->horizonDates = other->horizonDates;
            }
            total += keep->horizonCount;
        }
    }
    if (last) j.results = s.results;
    if (j.resultCount > 0) j.replications = total;
    return true;
}

/* A comparison's result sets follow one another, each naming its sub-cube (from 0). */
void appendResults(Join& j, SubCube& s, int32_t index) {
    ScenResultSet** tail = &j.results;
    while (*tail != nullptr) tail = &(*tail)->next;
    for (ScenResultSet* q = s.results; q != nullptr; q = q->next) {
        q->value = index;
        q->position += j.resultCount;
    }
    *tail = s.results;
    j.resultCount += s.resultCount;
}

/* The base interval a stored interval code counts in, by name (UNDEF for a code no interval has). */
const char* intervalCodeName(int32_t code) {
    if (code < 0 || code > 255) return getIntervalString(nullptr);
    IntervalDesc d{};
    d.code = static_cast<uint8_t>(code);
    return getIntervalString(&d);
}

/*
** A description list of the sub-cube against the joined cube's: a cube
** without the list, or without entries, agrees; the first cube with
** entries gives the joined list. Else the counts and every entry (name
** without regard to case, kind, length and offset) agree. 0 or 3000.
*/
int32_t CheckVarList(VarList& joined, const VarList& sub, int32_t message) {
    if (sub.count <= 0) return 0;
    if (joined.count == 0) {
        joined = sub;
        return 0;
    }
    bool same = sub.count == joined.count;
    for (int32_t i = 0; same && i < sub.count; ++i) {
        const NameInfo &a = joined.info[i], &b = sub.info[i];
        same = sameText(a.name, nameLength(a), b.name, nameLength(b)) && a.kind == b.kind && a.attr[0] == b.attr[0] &&
               a.attr[1] == b.attr[1];
    }
    if (same) return 0;
    xpmlog(TWV_MSG_GROUP, message, nullptr);
    return TWV_RC_INVALID;
}

/*
** Position information: the joined cube keeps positions only when every
** sub-cube keeps them with the same position variables; otherwise it drops
** them (noted, not a failure). Sub-cubes that keep positions share their
** counterparty and mitigation lists. 0 or 3000.
*/
int32_t checkPositions(Join& j, const SubCube& s, int32_t index) {
    const SubCube& first = j.subs[0];
    const bool kept = (s.options.runFlags & kPositionsKept) != 0;
    const bool quad = (s.options.runFlags & kQuadPositions) != 0;
    auto dropQuad = [&](bool asked) {
        if (!asked) return;
        xpmlog(TWV_MSG_GROUP, 499, nullptr);
        j.quadPositions = -1;
    };
    if (j.positions == 1) {
        if (!kept && s.storeKind != kStorePortfolio) {
            xpmlog(TWV_MSG_GROUP, 388, nullptr);
            xpmlog(TWV_MSG_GROUP, 391, nullptr);
            j.positions = -1;
            dropQuad(quad || j.quadPositions == 1);
            return 0;
        }
        if (s.posCount != first.posCount) {
            xpmlog(TWV_MSG_GROUP, 392, nullptr);
            j.positions = -1;
        }
        for (int32_t i = 0; j.positions == 1 && i < s.posCount && s.posVars != nullptr && first.posVars != nullptr; ++i) {
            const NameInfo &v = s.posVars[i], &w = first.posVars[i];
            const int32_t vl = nameLength(v), wl = nameLength(w);
            if (!sameText(v.name, vl, w.name, wl)) {
                xpmlog(TWV_MSG_GROUP, 392, nullptr);
                xpmlog(TWV_MSG_GROUP, 2123, "%d %.*s %d %.*s", i, vl, v.name, index + 1, wl, w.name);
            } else if (v.kind != w.kind) {
                xpmlog(TWV_MSG_GROUP, 392, nullptr);
                if (v.kind != 0) xpmlog(TWV_MSG_GROUP, 2124, "%d %.*s %d %d", i, vl, v.name, 1, index + 1);
                else xpmlog(TWV_MSG_GROUP, 2124, "%d %.*s %d %d", i, vl, v.name, index + 1, 1);
            } else if (v.attr[0] != w.attr[0]) {
                xpmlog(TWV_MSG_GROUP, 392, nullptr);
                xpmlog(TWV_MSG_GROUP, 2125, "%d %.*s %d %d %d", i, vl, v.name, v.attr[0], index + 1, w.attr[0]);
            } else {
                continue;
            }
            j.positions = -1;
        }
        for (int32_t k = 0; k < 3; ++k) {
            const bool none = j.lists[k].count == 0;
            if (const int32_t rc = CheckVarList(j.lists[k], s.lists[k], kVarLists[k].message); rc != 0) return rc;
            if (none && j.lists[k].count > 0) j.listFrom[k] = index;
        }
        if (j.positions == -1) {
            xpmlog(TWV_MSG_GROUP, 391, nullptr);
            dropQuad(quad || j.quadPositions == 1);
        }
        return 0;
    }
    if (j.positions == 0 && kept) {
        xpmlog(TWV_MSG_GROUP, 388, nullptr);
        xpmlog(TWV_MSG_GROUP, 391, nullptr);
        j.positions = -1;
        dropQuad(quad);
        return 0;
    }
    if (j.quadPositions == 0 && quad) {
        xpmlog(TWV_MSG_GROUP, 700, nullptr);
        j.quadPositions = -1;
    }
    return 0;
}

/*
** The rules a further sub-cube must keep to be joined with the first, in
** their order, each with its message; every rule is judged. 0 or 3000.
*/
int32_t CheckSubCube(RGRDStr* state, Join& j, SubCube& s, int32_t index) {
    const SubCube& first = j.subs[0];
    int32_t status = 0;
    auto fail = [&](int32_t message, const char* fmt, auto... args) {
        if (fmt != nullptr) xpmlog(TWV_MSG_GROUP, message, fmt, args...);
        else xpmlog(TWV_MSG_GROUP, message, nullptr);
        status = TWV_RC_INVALID;
    };
    const OSTREL_OPTIONS& a = first.options;
    const OSTREL_OPTIONS& b = s.options;
    /* values cubes and portfolios keep different files on their nodes: they do not join (172 names it) */
    if ((s.storeKind == kStorePortfolio) != (first.storeKind == kStorePortfolio)) status = TWV_RC_INVALID;
    /* a comparison sets its sub-cubes side by side: their states, base cells, currencies and methods may differ */
    const bool comparison = j.joinType == kComparison;
    if (!comparison && s.record.replications != first.record.replications && first.storeKind != kStorePortfolio)
        fail(214, "%d %d", first.record.replications, s.record.replications);
    if (b.threadsPerNode != a.threadsPerNode) fail(216, "%d %d", a.threadsPerNode, b.threadsPerNode);
    if (!comparison && b.baseCell != a.baseCell) fail(217, nullptr);
    /* the joined cube's prices are split by positions or by states only when every sub-cube's are */
    for (const uint32_t split : {OSTREL_MODE_BY_POSITIONS, OSTREL_MODE_BY_STATES})
        if ((a.modeFlags & split) != 0 && (b.modeFlags & split) == 0) fail(641, "%s", split == OSTREL_MODE_BY_STATES ? "states" : "positions");
    if (!comparison && std::memcmp(s.currency, first.currency, 3) != 0) {
        const char* name = s.record.cubeName != nullptr ? s.record.cubeName : "";
        fail(2271, "%d %s %d %.3s %d %.3s", static_cast<int32_t>(std::strlen(name)), name, 3, s.currency, 3,
             first.currency);
    }
    if (!comparison && (s.record.stateMethod == 10) != (first.record.stateMethod == 10)) fail(2095, nullptr);
    /* delta-normal cubes price over one list of risk factors */
    if (!comparison && s.record.stateMethod == 10 && first.record.stateMethod == 10) {
        const char* name = s.record.cubeName != nullptr ? s.record.cubeName : "";
        const auto nameLen = static_cast<int32_t>(std::strlen(name));
        if (s.rfNameCount != first.rfNameCount) {
            fail(2096, "%d %s %d %d", nameLen, name, first.rfNameCount, s.rfNameCount);
        } else {
            const int32_t n = std::min({s.rfNameCount, s.rfEntries, first.rfEntries});
            for (int32_t i = 0; i < n; ++i) {
                if (sameText(s.rfNames[i].name, nameLength(s.rfNames[i]), first.rfNames[i].name, nameLength(first.rfNames[i])))
                    continue;
                fail(3913, "%d %s", nameLen, name);
                break;
            }
        }
    }
    if (s.classCount != first.classCount) {
        fail(215, nullptr);
        return status;
    }
    for (int32_t i = 0; i < s.classCount; ++i) {
        const NameInfo& v = s.classVars[i];
        int32_t at = -1;
        for (int32_t c = 0; c < first.classCount && at < 0; ++c) {
            const NameInfo& w = first.classVars[c];
            if (v.kind == w.kind && sameText(v.name, nameLength(v), w.name, nameLength(w))) at = c;
        }
        if (at < 0) fail(368, "%.*s", nameLength(v), v.name);
        else if (at != i) fail(454, "%.*s", nameLength(v), v.name);
    }
    if (status != 0) return status;
    if (const int32_t rc = checkPositions(j, s, index); rc != 0) return rc;
    /*
    ** Node files of another version: an aggregate with mitigation data cannot
    ** read them together; the joined cube keeps no version of its own.
    */
    const bool aggregate = j.joinType == kAggregate;
    const int32_t va = first.record.formatNumber, vb = s.record.formatNumber;
    if (va != vb) {
        if (aggregate && (a.mitCount > 0 || b.mitCount > 0)) fail(5045, "%d %d", va, vb);
        j.gridFilesDiffer = true;
    }
    /* an aggregate's states are one set: the sub-cubes were simulated alike */
    if (aggregate && std::memcmp(first.record.interval, s.record.interval, sizeof s.record.interval) != 0) {
        int32_t ia = 0, ib = 0;
        std::memcpy(&ia, first.record.interval + 4, 4);
        std::memcpy(&ib, s.record.interval + 4, 4);
        fail(2243, "%s %s", intervalCodeName(ia), intervalCodeName(ib));
    }
    if (!comparison && s.record.horizonCount != first.record.horizonCount) {
        fail(225, nullptr);
    } else if (aggregate && s.interval[0] != 0 && s.horizons.values != nullptr && first.horizons.values != nullptr) {
        /* horizons counted in an interval: each must be the first sub-cube's */
        for (int32_t k = 0; k < s.horizons.count && k < first.horizons.count; ++k)
            if (s.horizons.values[k] != first.horizons.values[k]) fail(3941, "%d %d %d", k + 1, first.horizons.values[k], index + 1);
    }
    /* result sets: an aggregate's agree set by set, a comparison's follow one another */
    if (comparison) appendResults(j, s, index);
    else if (!mergeResults(j, s, index == j.count - 1)) fail(946, "%s", shownPath(state, s.descName));
    if (s.nodeCount != first.nodeCount) {
        fail(370, "%d", first.nodeCount);
        return status;
    }
    /* cube files in the distributed file system: all sub-cubes' or none; of one version under an aggregate */
    const char* hdfs = s.nodes != nullptr && s.nodeCount >= 0 ? nodeOf(s, 0, 0)->hdfsInitial : "";
    const char* hdfsFirst = first.nodes != nullptr && first.nodeCount >= 0 ? nodeOf(first, 0, 0)->hdfsInitial : "";
    if ((hdfs[0] == '\0') != (hdfsFirst[0] == '\0')) fail(841, "%s", shownPath(state, s.descName));
    if (aggregate && va != vb && (hdfs[0] != '\0' || hdfsFirst[0] != '\0')) fail(5046, "%s", shownPath(state, s.descName));
    /* every node of the sub-cube is one of the first sub-cube's machines; else each node of each sub-cube named */
    const int32_t n = first.nodeCount;
    for (int32_t node = 0; node < n && s.nodes != nullptr && first.nodes != nullptr; ++node) {
        const char* name = nodeOf(s, node, 0)->machine;
        bool found = false;
        for (int32_t k = 0; k < n && !found; ++k) {
            const char* known = nodeOf(first, k, 0)->machine;
            found = sameText(name, static_cast<int32_t>(strnlen(name, TWV_PATH_BYTES)), known,
                             static_cast<int32_t>(strnlen(known, TWV_PATH_BYTES)));
        }
        if (found) continue;
        fail(230, "%s", shownPath(state, s.descName));
        for (int32_t at = 0; at < n; ++at)
            for (int32_t k = 0, leaf = 0; k < j.count; ++k)
                for (int32_t e = 0; e < j.subs[k].leafCount; ++e, ++leaf) {
                    const TwvCubeMachine* m = j.subs[k].nodes != nullptr ? nodeOf(j.subs[k], at, e) : nullptr;
                    xpmlog(TWV_MSG_GROUP, 3002, "%d %d %.*s", at, leaf, TWV_PATH_BYTES, m != nullptr ? m->machine : "");
                }
        break;
    }
    if (status != 0) return status;
    /*
    ** The output variables: one the joined cube has already keeps its type
    ** (the self-added flag aside); a new one joins the end of the list. With
    ** positions kept, or for a portfolio with result sets, the counts agree.
    */
    JoinedOutVars& jo = j.joinOutVarDescs;
    const TwvOutVarSet& y = s.outVars;
    if (j.joinType == kAggregate && y.outVarCount != jo.count &&
        ((b.runFlags & kPositionsKept) != 0 || (s.storeKind == kStorePortfolio && s.resultCount > 0))) {
        fail(5047, "%d %d", jo.count, y.outVarCount);
        return status;
    }
    for (int32_t i = 0; i < y.outVarCount; ++i) {
        const int32_t len = y.outVarLengths[i];
        const char* name = y.outVarStrings[i];
        if (name == nullptr || len < 0) continue;
        const auto* known = static_cast<const TwvJoinOutVar*>(findOutVar(state, jo, name, len));
        if (known == nullptr) {
            if (addOutVar(state, jo, y, i) != 0) return TWV_RC_RESOURCE;
        } else if ((y.outVarTypes[i] & ~kSelfAdded) != (known->type & ~kSelfAdded)) {
            fail(396, "%d %.*s", len, len, name);
        }
    }
    return status;
}

/* Room for n sub-cubes of the join, none taken yet. */
void takeNameList(RGRDStr* state, Join& j, int32_t n) {
    j.subs = static_cast<SubCube*>(twvCubeAlloc(state, sizeof(SubCube) * static_cast<uint64_t>(n > 0 ? n : 1)));
    j.count = 0;
}

/* The next sub-cube: name (len bytes) with the descriptor extension. */
void addName(RGRDStr* state, Join& j, const char* name, int32_t len) {
    TwvFixCubeExtension(state->procPool, name, len, &j.subs[j.count].descName);
    ++j.count;
}

/*
** The names of the CUBE column of the SUBCUBESDS= table, trailing blanks
** stripped, one per row. 0 when read, 1 when there is no table to read
** (none given, not opened, no character column CUBE; noted).
*/
int32_t TwvReadCubenamesFromDS(RGRDStr* state, const QovpTableRef* ref, Join& j) {
    if (ref == nullptr) return 1;
    XoOpenBlock ob;
    TwvReadBlock(ref, &ob);
    XoTable* t = nullptr;
    const XoStatus opened = xoopen(&t, &ob);
    if (opened != XO_OK || t == nullptr) {
        xprrlog(static_cast<QovStatus>(opened));
        return 1;
    }
    char table[48];
    std::snprintf(table, sizeof table, "%s%s%s", ref->libref, ref->libref[0] != '\0' ? "." : "", ref->member);
    int32_t num = 0;
    XoVarDesc d{};
    int32_t rc = 1;
    if (xvfind(t, "CUBE", 4, &num, 0) != XO_OK) {
        xpmlog(TWV_MSG_GROUP, 964, "%s %s", "CUBE", table);
    } else if (xvname(t, num, &d) != XO_OK) {
        xoclose(t, 0);
        endWith(state, 0, TWV_RC_IO);
    } else if (d.type == XO_NUMERIC) {
        xpmlog(TWV_MSG_GROUP, 2077, "%s %s", "CUBE", table);
    } else {
        int64_t rows = 0;
        xoinfo(t, XO_INFO_NOBS, &rows);
        takeNameList(state, j, rows > 0 && rows < INT32_MAX ? static_cast<int32_t>(rows) : 0);
        rc = 0;
        for (;;) {
            XoRow r{};
            r.table = t;
            r.op = XO_OP_NEXT;
            const XoStatus st = t->read(&r);
            if (st != XO_OK || r.buffer == nullptr) {
                if (st != XO_S_EOF) {
                    xprrlog(static_cast<QovStatus>(st));
                    rc = 1;
                }
                break;
            }
            if (j.count >= rows) break;   /* rows beyond the count the table gave are not taken */
            const char* v = reinterpret_cast<const char*>(r.buffer) + d.offset;
            int32_t n = d.length;
            while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\0')) --n;
            addName(state, j, v, n);
        }
    }
    xoclose(t, 0);
    return rc;
}

/*
** The sub-cubes of SUBCUBES= (packed texts, each ended by a zero byte), or
** of the CUBE column of the SUBCUBESDS= table when no list is given; the
** list wins over a table (noted). Their count, -1 when the table could not
** be read.
*/
int32_t VerifySubCubeNames(RGRDStr* state, QovpStmtNode* node, Join& j) {
    const QovpSlot* slot = node != nullptr ? qovp_node_slot(node, kSlotSubCubes) : nullptr;
    const bool listed = slot != nullptr && slot->mark != 0 && slot->kind == QOVP_SLOT_TEXTLIST;
    const QovpTableRef* table = twvSlotTable(node, kSlotSubCubeTable);
    if (!listed) return TwvReadCubenamesFromDS(state, table, j) != 0 ? -1 : j.count;
    if (table != nullptr) xpmlog(TWV_MSG_GROUP, 2090, nullptr);
    const int32_t n = slot->v.count;
    takeNameList(state, j, n);
    const char* p = static_cast<const char*>(slot->ptr);
    for (int32_t i = 0; i < n; ++i, p += std::strlen(p) + 1) addName(state, j, p, static_cast<int32_t>(std::strlen(p)));
    return j.count;
}

/* The joined cube's node table: node j's record of leaf k at j x L + k, each marked with its leaf. */
TwvCubeMachine* joinedNodes(RGRDStr* state, const Join& j, int32_t L) {
    const int32_t n = j.subs[0].nodeCount;
    auto* table = static_cast<TwvCubeMachine*>(
        twvCubeAlloc(state, sizeof(TwvCubeMachine) * (static_cast<uint64_t>(n) + 1) * static_cast<uint64_t>(L)));
    for (int32_t node = 0; node <= n; ++node)
        for (int32_t k = 0, leaf = 0; k < j.count; ++k)
            for (int32_t e = 0; e < j.subs[k].leafCount && leaf < L; ++e, ++leaf) {
                TwvCubeMachine& m = table[static_cast<int64_t>(node) * L + leaf];
                if (j.subs[k].nodes != nullptr) m = *nodeOf(j.subs[k], node, e);
                m.sequence = node * L + leaf;
                m.cubeIndex = leaf;
            }
    return table;
}

/*
** The labels of sub-cube k's horizons made "(<k + 1>): <label>" and cut to
** 22 characters, in a new array that replaces the old one. 0, or 1016 when
** memory runs out (the labels stay as they were).
*/
int32_t TwvSbsJoinHorizonStrings(RGRDStr* state, int32_t k) {
    RgrdHorizons& h = joinOf(state).subs[k].horizons;
    if (h.count <= 0) return 0;
    QOVPool* pool = state->procPool;
    auto* labels =
        static_cast<char**>(pool->alloc(pool, sizeof(char*) * static_cast<uint64_t>(h.count), QOV_ALLOC_ZERO));
    if (labels == nullptr) return TWV_RC_RESOURCE;
    for (int32_t i = 0; i < h.count; ++i) {
        labels[i] = static_cast<char*>(pool->alloc(pool, kLabelChars + 1, QOV_ALLOC_ZERO));
        if (labels[i] == nullptr) {
            for (int32_t e = 0; e < i; ++e) pool->free(pool, labels[e]);
            pool->free(pool, labels);
            return TWV_RC_RESOURCE;
        }
        std::snprintf(labels[i], kLabelChars + 1, "(%d): %s", k + 1,
                      h.labels != nullptr && h.labels[i] != nullptr ? h.labels[i] : "");
    }
    h.labels = labels;
    return 0;
}

/*
** A comparison's horizons: every sub-cube's one after the other, each
** label relabelled by its sub-cube (TwvSbsJoinHorizonStrings), the first
** sub-cube's interval and text; the interval record of each sub-cube kept.
*/
void compareHorizons(RGRDStr* state, const Join& j) {
    RgrdHorizons& h = state->queryResults.horizons;
    int32_t total = 0;
    for (int32_t k = 0; k < j.count; ++k) total += j.subs[k].horizons.count > 0 ? j.subs[k].horizons.count : 0;
    const auto n = static_cast<uint64_t>(total > 0 ? total : 1);
    auto* values = static_cast<int32_t*>(twvCubeAlloc(state, 4 * n));
    auto* dates = static_cast<double*>(twvCubeAlloc(state, 8 * n));
    auto* labels = static_cast<char**>(twvCubeAlloc(state, sizeof(char*) * n));
    int32_t at = 0;
    for (int32_t k = 0; k < j.count; ++k) {
        /* a sub-cube whose labels could not be made keeps its own (the join goes on) */
        TwvSbsJoinHorizonStrings(state, k);
        const RgrdHorizons& s = j.subs[k].horizons;
        for (int32_t i = 0; i < s.count; ++i, ++at) {
            values[at] = s.values != nullptr ? s.values[i] : i + 1;
            dates[at] = s.dates != nullptr ? s.dates[i] : std::nan("");
            labels[at] = s.labels != nullptr && s.labels[i] != nullptr
                             ? s.labels[i]
                             : static_cast<char*>(twvCubeAlloc(state, kLabelChars + 1));
        }
    }
    h.count = total;
    h.values = values;
    h.dates = dates;
    h.labels = labels;
    state->cubeInfo.horizonCount = total;
    TwvCubeDesc& d = state->cubeDesc;
    d.horizonIntervals = static_cast<uint8_t*>(twvCubeAlloc(state, uint64_t{kIntervalRecord} * static_cast<uint64_t>(j.count)));
    for (int32_t k = 0; k < j.count; ++k)
        std::memcpy(d.horizonIntervals + int64_t{kIntervalRecord} * k, j.subs[k].interval, kIntervalRecord);
    d.horizonIntervalCount = j.count;
}

/*
** A comparison's market-row width: the first non-zero one of the
** sub-cubes; two different ones mark the joined cube and every sub-cube
** (note 449). Unless a sub-cube is not stressable the joined cube keeps the
** last sub-cube's width and market-variable count.
*/
void compareWidths(RGRDStr* state, const Join& j, int32_t* widthsDiffer) {
    OSTREL_OPTIONS& o = state->options;
    int32_t width = 0;
    bool differ = false, notStressable = false;
    for (int32_t k = 0; k < j.count; ++k) {
        const OSTREL_OPTIONS& s = j.subs[k].options;
        if (s.marketRowWidth != 0 && width == 0) width = s.marketRowWidth;
        else if (s.marketRowWidth != 0 && s.marketRowWidth != width) differ = true;
        notStressable = notStressable || (s.modeFlags & kNotStressable) != 0;
    }
    o.marketRowWidth = width;
    if (differ) {
        for (int32_t k = 0; k < j.count; ++k) widthsDiffer[k] = 1;
        o.modeFlags |= kWidthsDiffer;
        xpmlog(TWV_MSG_GROUP, 449, nullptr);
    }
    if (!notStressable) {
        o.marketRowWidth = j.subs[j.count - 1].options.marketRowWidth;
        o.marketVarCount = j.subs[j.count - 1].options.marketVarCount;
    }
}

}  // namespace

TwvCubeRecord TwvStoredCubeRecord(const RGRDStr* state) { return recordOfState(state); }

int32_t TwvReadSubCubeNames(RGRDStr* state, QovpStmtNode* node, char*** names) {
    Join j{};
    const int32_t n = VerifySubCubeNames(state, node, j);
    *names = nullptr;
    if (n <= 0) return n;
    auto** out = static_cast<char**>(twvCubeAlloc(state, sizeof(char*) * static_cast<uint64_t>(n)));
    for (int32_t i = 0; i < n; ++i) out[i] = j.subs[i].descName;
    *names = out;
    return n;
}

void TwvHandleJoinPreLoad(RGRDStr* state, QovpStmtNode* node) {
    Join& j = joinOf(state);
    j = Join{};
    /* ALIGN= stands over the sub-cubes' alignment; RESET_CASHFLOWS= over their cash-flow reset */
    j.align = twvSlotGiven(node, kSlotAlign) ? twvSlotInt(node, kSlotAlign, 0) : state->options.intervalAlign;
    j.resetCashFlows = !twvSlotGiven(node, kSlotResetCashFlows) ? uint8_t{255}
                       : twvSlotInt(node, kSlotResetCashFlows, 0) != 0 ? uint8_t{1} : uint8_t{0};
    j.joinType = twvSlotGiven(node, kSlotJoinType) ? twvSlotInt(node, kSlotJoinType, kAggregate) : kAggregate;
    const int32_t named = VerifySubCubeNames(state, node, j);
    if (named < 0) endWith(state, 171, TWV_RC_INVALID);
    if (named == 0) endWith(state, 242, TWV_RC_INVALID);
    j.joinedName = state->stmtTexts.cubeName;
    if (j.joinedName == nullptr) endWith(state, 133, TWV_RC_INVALID);
    /* every sub-cube is judged before the set-up ends, so that one run names every bad one */
    int32_t errors = 0;
    bool oldNoted = false;
    for (int32_t i = 0; i < j.count; ++i) {
        SubCube& s = j.subs[i];
        readSubCube(state, s, false);
        if (s.descVersion < kOldestJoinable) {
            ++errors;
            if (!oldNoted) xpmlog(TWV_MSG_GROUP, 840, "%d %s %d", i, twvCubeReleaseLabel(s.descVersion), s.descVersion);
            oldNoted = true;
        }
        /* a comparison may set an aggregate join beside other cubes */
        if (s.joinType == kComparison || (s.joinType == kAggregate && j.joinType != kComparison)) {
            xpmlog(TWV_MSG_GROUP, s.joinType == kAggregate ? 377 : 378, "%s", shownPath(state, s.descName));
            ++errors;
        }
        for (int32_t e = 0; e < i; ++e) {
            const int32_t v = j.subs[e].record.formatNumber, w = s.record.formatNumber;
            if (v == w) continue;
            if (v < kSameGridFiles || w < kSameGridFiles) {
                xpmlog(TWV_MSG_GROUP, 244, "%d %d %d", kSameGridFiles, v, w);
                ++errors;
                break;
            }
            if (j.joinType == kAggregate && s.storeKind == kStorePortfolio) {
                xpmlog(TWV_MSG_GROUP, 5044, nullptr);
                ++errors;
                break;
            }
        }
    }
    state->stmtTexts.cubeName = j.joinedName;
    if (errors != 0) endWith(state, 173, TWV_RC_IO);
    /* one portfolio compares with nothing */
    if (j.count == 1 && j.joinType == kComparison && j.subs[0].storeKind == kStorePortfolio)
        endWith(state, 2179, TWV_RC_INVALID);
    if (j.align != 0) state->options.intervalAlign = j.align;
}

void TwvHandleJoinCubes(RGRDStr* state) {
    Join& j = joinOf(state);
    if (j.count <= 0 || j.subs == nullptr) endWith(state, 242, TWV_RC_INVALID);
    for (int32_t i = 0; i < j.count; ++i) readSubCube(state, j.subs[i], true);
    const SubCube& first = j.subs[0];
    const bool portfolio = first.storeKind == kStorePortfolio;
    /* a cube of a store type without a joined bundle is not joined (rather than joined into a cube of no objects) */
    if (first.storeKind < 1 || first.storeKind > 3) {
        xpmlog(TWV_MSG_GROUP, 172, "%s", shownPath(state, first.descName));
        endWith(state, 173, TWV_RC_INVALID);
    }
    /* a comparison sets one result set of each sub-cube beside the others: a portfolio has exactly one */
    bool failed = false;
    for (int32_t i = 0; i < j.count && j.joinType == kComparison; ++i) {
        const SubCube& s = j.subs[i];
        if (s.resultCount <= 1 && (s.resultCount == 1 || s.storeKind != kStorePortfolio)) continue;
        xpmlog(TWV_MSG_GROUP, 266, "%s", shownPath(state, s.descName));
        if (i == 0) endWith(state, 173, TWV_RC_INVALID);
        xpmlog(TWV_MSG_GROUP, 172, "%s", shownPath(state, s.descName));
        failed = true;
    }
    if (failed) endWith(state, 173, TWV_RC_INVALID);
    j.results = first.results;
    j.resultCount = first.resultCount;
    j.replications = 0;
    j.positions = (first.options.runFlags & kPositionsKept) != 0 || portfolio ? 1 : 0;
    j.quadPositions = j.positions == 1 && (first.options.runFlags & kQuadPositions) != 0 ? 1 : 0;
    for (int32_t k = 0; k < 3; ++k) {
        j.lists[k] = first.lists[k];
        j.listFrom[k] = 0;
    }
    if (startOutVars(state, j.joinOutVarDescs, first.outVars) != 0) endWith(state, 173, TWV_RC_RESOURCE);
    /* every further sub-cube against the first, each named when it fails */
    for (int32_t i = 1; i < j.count; ++i) {
        const int32_t rc = CheckSubCube(state, j, j.subs[i], i);
        if (rc == TWV_RC_RESOURCE) endWith(state, 0, rc);
        if (rc == 0) continue;
        xpmlog(TWV_MSG_GROUP, 172, "%s", shownPath(state, j.subs[i].descName));
        failed = true;
    }
    if (failed) endWith(state, 173, TWV_RC_INVALID);

    /* the first sub-cube read in full stands for the joined cube's objects, with every sub-cube's output variables */
    char statementLabel[RGRD_CUBE_LABEL_CHARS + 1] = {};
    std::memcpy(statementLabel, state->cubeHeader.label, sizeof statementLabel);
    openSubCube(state, first);
    const int32_t read = portfolio ? TwvReadStressCube(state, nullptr) : TwvReadPriceCube(state, nullptr, nullptr);
    if (read != 0) endWith(state, 432, TWV_RC_IO);
    if (j.gridFilesDiffer) state->cubeHeader.version = 0;
    /*
    ** Sub-cubes whose states were made by different methods give a joined
    ** cube of no method; priced over different numbers of risk factors, a
    ** joined cube of no risk-factor count (else the first's stands).
    */
    for (int32_t i = 1; i < j.count; ++i) {
        if (j.subs[i].rfNameCount != first.rfNameCount) state->cubeDesc.simRfNameCount = 0;
        if (j.subs[i].record.stateMethod == first.record.stateMethod) continue;
        state->analysisItem.method = 0;
        state->cubeHeader.stateGenMethod = 0;
    }
    if (TwvConsolidateOutVars(state, j.joinOutVarDescs.names, j.joinOutVarDescs.head) != 0)
        endWith(state, 173, TWV_RC_RESOURCE);
    TwvCloseCubeDesc(state, 0, 0);
    /* a list the first sub-cube lacks is the one a later sub-cube brought, and the joined cube keeps that */
    for (int32_t k = 0; k < 3; ++k) {
        if (j.listFrom[k] <= 0) continue;
        openSubCube(state, j.subs[j.listFrom[k]]);
        TwvReadWriteObject(state, kVarLists[k].object, TWV_CUBEOBJ_READ);
        TwvCloseCubeDesc(state, 0, 0);
    }
    /* the joined cube's environment: the stores EXPPROJLIB= names, else the last sub-cube's (copied once created) */
    const QovpStmtNode* stmt = state->procStmt;
    const bool ownEnv = twvSlotGiven(stmt, kSlotStores);

    /* the joined state: options with the sub-cube flag, one record and one node column per sub-cube */
    OSTREL_OPTIONS& o = state->options;
    TwvGridClient& g = state->gridClient;
    TwvRunItems& r = g.items;
    const int32_t N = j.count;
    int32_t L = 0;   /* the leaves: one per plain sub-cube, an aggregate's own sub-cubes for an aggregate */
    for (int32_t i = 0; i < N; ++i) L += j.subs[i].leafCount;
    auto* named = static_cast<TwvCubeRecord*>(twvCubeAlloc(state, sizeof(TwvCubeRecord) * static_cast<uint64_t>(N)));
    auto* records = static_cast<TwvCubeRecord*>(twvCubeAlloc(state, sizeof(TwvCubeRecord) * static_cast<uint64_t>(L)));
    auto* fx = static_cast<TwvFxSpots*>(twvCubeAlloc(state, sizeof(TwvFxSpots) * static_cast<uint64_t>(L)));
    auto* lists = static_cast<TwvOutVarSet*>(twvCubeAlloc(state, sizeof(TwvOutVarSet) * static_cast<uint64_t>(L)));
    int32_t* arrays[4];
    for (int32_t*& a : arrays) a = static_cast<int32_t*>(twvCubeAlloc(state, uint64_t{4} * static_cast<uint64_t>(N)));
    int32_t mitigation = 0;
    double latest = first.options.baseDate;
    for (int32_t i = 0, leaf = 0; i < N; ++i) {
        const SubCube& s = j.subs[i];
        named[i] = s.record;
        named[i].parentIndex = i + 1;
        for (int32_t e = 0; e < s.leafCount; ++e, ++leaf) {
            const bool nested = s.leaves != nullptr;
            records[leaf] = nested ? s.leaves[e] : s.record;
            records[leaf].parentIndex = i + 1;
            fx[leaf] = !nested ? s.fx : s.leafFx != nullptr ? s.leafFx[e] : TwvFxSpots{};
            lists[leaf] = nested && s.leafOutVars != nullptr ? s.leafOutVars[e] : s.outVars;
        }
        arrays[0][i] = s.options.baseCell;
        arrays[1][i] = s.options.baseCellStat;
        arrays[2][i] = static_cast<int32_t>(s.options.modeFlags & 0x200u);
        arrays[3][i] = static_cast<int32_t>(s.options.modeFlags & 0x20000u);
        mitigation = s.options.mitCount > mitigation ? s.options.mitCount : mitigation;
        if (s.options.baseDate != first.options.baseDate) {
            if (s.options.baseDate > latest) latest = s.options.baseDate;
            xpmlog(TWV_MSG_GROUP, 179, "%d", i + 1);
        }
        /* a cube joins its options' flag 0x800 only when every sub-cube has it */
        if ((s.options.runFlags & 0x800u) == 0) o.runFlags &= ~0x800u;
    }
    o.runFlags |= OSTREL_RUN_SUBCUBES;
    /* positions dropped by a sub-cube are not the joined cube's */
    if (j.positions != 1) o.runFlags &= ~(kPositionsKept | kQuadPositions);
    if (j.quadPositions != 1) o.runFlags &= ~kQuadPositions;
    o.mitCount = mitigation;
    if (j.joinType == kComparison) {
        if (!portfolio) compareHorizons(state, j);
        compareWidths(state, j, arrays[3]);
    } else {
        /* whether the joined cube keeps market states is the last sub-cube's to say */
        o.modeFlags = (o.modeFlags & ~kNoMktStates) | (j.subs[N - 1].options.modeFlags & kNoMktStates);
        /* the joined cube is as of the latest sub-cube, with that sub-cube's horizons */
        for (int32_t i = 0; i < N; ++i) {
            const SubCube& s = j.subs[i];
            if (s.options.baseDate != latest) continue;
            o.baseDate = latest;
            if (!portfolio && s.horizons.count == first.horizons.count) {
                state->queryResults.horizons.values = s.horizons.values;
                state->queryResults.horizons.dates = s.horizons.dates;
                state->queryResults.horizons.labels = s.horizons.labels;
            }
            break;
        }
    }
    /*
    ** A stressable last sub-cube gives the joined cube its base case and
    ** market-variable descriptions, when they fit the width and count the
    ** joined cube keeps (a base case of another width could not be read back).
    */
    const SubCube& last = j.subs[N - 1];
    if (N > 1 && (last.options.modeFlags & kNotStressable) == 0 && last.options.marketRowWidth == o.marketRowWidth &&
        last.options.marketVarCount == o.marketVarCount) {
        openSubCube(state, last);
        TwvReadWriteObject(state, kBaseCaseObject, TWV_CUBEOBJ_READ);
        TwvReadWriteObject(state, kMktVarDescsObject, TWV_CUBEOBJ_READ);
        TwvCloseCubeDesc(state, 0, 0);
    }
    r.joinKind = j.joinType;
    r.parents = named;
    r.parentCount = N;
    r.subCubes = records;
    r.parentBaseCell = arrays[0];
    r.parentBaseCellStat = arrays[1];
    r.parentLoadValues = arrays[2];
    r.parentNoMktStates = arrays[3];
    g.subCubeCount = L;
    g.subCubeFx = fx;
    g.subCubeOutVarLists = lists;
    g.subCubeOutVars = nullptr;
    g.subCubeOutVarCount = L;
    g.cubeMachines = joinedNodes(state, j, L);
    g.cubeMachineCount = (first.nodeCount + 1) * L;
    state->cubeDesc.nodeCount = first.nodeCount;
    state->runInfo.numReplications = j.replications > 0 ? j.replications : first.record.replications;
    if (ScenarioState* ss = TwvScenState(state); ss != nullptr) ss->resultSets = j.results;
    state->resultsCube.storedCount = j.resultCount;
    /* the joined cube's own information: the statement's label, made now */
    RgrdCubeHeader& h = state->cubeHeader;
    std::memcpy(h.label, statementLabel, sizeof h.label);
    h.label[RGRD_CUBE_LABEL_CHARS] = '\0';
    h.cubeDateTime = std::nan("");
    /* the joined cube goes stale with its first sub-cube to go stale */
    for (int32_t i = 0; i < N; ++i) {
        const TwvCubeRecord& c = j.subs[i].record;
        for (auto [mine, theirs] : {std::pair{&h.alertDateTime, c.alertDateTime}, std::pair{&h.expireDateTime, c.expireDateTime}})
            if (!std::isnan(theirs) && (std::isnan(*mine) || *mine == 0 || *mine > theirs)) *mine = theirs;
    }

    /* the statement's settings over the sub-cubes' */
    if (j.resetCashFlows != 255)
        o.modeFlags = j.resetCashFlows != 0 ? o.modeFlags | OSTREL_MODE_RESET_CASHFLOWS : o.modeFlags & ~OSTREL_MODE_RESET_CASHFLOWS;
    if (j.align != 0) o.intervalAlign = j.align;
    struct Cache {
        int32_t slot;
        uint32_t bit;
        uint8_t* on;
    };
    const Cache caches[] = {{kSlotPositionCache, OSTREL_RUN_POSITION_CACHE, &state->cubeHeader.cacheFlags.positions},
                            {kSlotStateCache, OSTREL_RUN_STATE_CACHE, &state->cubeHeader.cacheFlags.states}};
    for (const Cache& c : caches) {
        if (twvSlotGiven(stmt, c.slot)) {
            const bool on = twvSlotInt(stmt, c.slot, 0) != 0;
            o.runFlags = on ? o.runFlags | c.bit : o.runFlags & ~c.bit;
            if (on) *c.on = 1;
        } else if ((o.runFlags & c.bit) != 0) {
            *c.on = 1;
        }
    }

    /* the joined descriptor, never over an existing cube, with the environment and the joined bundle */
    state->stmtTexts.cubeName = j.joinedName;
    state->cubeKind = first.storeKind;
    if (ownEnv) {
        state->storeLibref = twvLibrefOf(state, stmt, kSlotStores);
        if (LoadJQXItemStore(state) != 0) endWith(state, 120, TWV_RC_IO);
    }
    const int32_t created = TwvCreateCubeDesc(state);
    if (created != 0) {
        FreeRiskEnvBufs(state);
        HandleXexit(state, created == TWV_RC_IO ? TWV_RC_INVALID : created, 0);
    }
    bool env = false;
    if (ownEnv) {
        const RgrdStorePaths& p = state->storePaths;
        const auto len = [](const QOVChar* w) { return w != nullptr ? static_cast<int32_t>(std::wcslen(w)) : 0; };
        env = TwvWriteEnvObject(state, p.projectWide, len(p.projectWide), 0) == 0 &&
              TwvWriteEnvObject(state, p.dataWide, len(p.dataWide), 1) == 0;
    } else {
        env = TwvCopyEnvObject(state, j.subs[j.count - 1].descName) == 0;
    }
    FreeRiskEnvBufs(state);
    if (!env) endWith(state, 433, TWV_RC_IO);
    state->cubeDesc.version = TWV_CUBEDESC_VERSION;
    const int32_t written = portfolio ? TwvWriteJoinStressCube(state, nullptr) : TwvWriteJoinPriceCube(state, nullptr);
    if (written != 0) endWith(state, 0, TWV_RC_IO);
    state->cubeDescComplete = 1;
    TwvCloseCubeDesc(state, TWV_CUBEDESC_COMMIT, 0);
    if (state->cubeDesc.failed != 0) endWith(state, 0, TWV_RC_IO);
    if ((o.runFlags & OSTREL_RUN_GENERIC) == 0) xpmlog(TWV_MSG_GROUP, 174, "%s", j.joinedName);
}
