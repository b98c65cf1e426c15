/*
** What the pieces of the Captain's query step (grid/merge/ostrelcq*.cpp)
** share and nothing else includes: the step's statuses, the helpers over
** the General's broadcasts, the votes and the node pool, the option
** handlers' context, the added-scenario record, and the set-up, option and
** path entries that the step's loop calls across the pieces.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid/merge/ostrelcq.h"
#include "grid/pricing/qovrsk.h"
#include "methods/cmpexecutor.h"
#include "methods/rskqscen.h"
#include "qovjnl.h"

struct LevelMask;

namespace ostrelcq {

constexpr QovStatus kNoMemQuery = ostrelMsg(280);  /* TWVS1_QRY_CPN_NOMEM */
constexpr QovStatus kQueryFailed = ostrelMsg(281); /* TWVS1_QRY_CPN_FAIL */
constexpr QovStatus kDetNoPos = ostrelMsg(282);    /* TWVS1_QRY_DET_NOPOS */
constexpr QovStatus kDetNoCube = ostrelMsg(283);   /* TWVS1_QRY_DET_CUBE */
constexpr QovStatus kCcMapNoInit = ostrelMsg(494); /* TWVS1_CCMAP_NOINIT */
constexpr QovStatus kNetNoId = ostrelMsg(495);     /* TWVS1_NET_NO_NSID */
constexpr QovStatus kNetNoExp = ostrelMsg(496);    /* TWVS1_NET_NO_EXP */
constexpr int32_t kModeBit[2] = {1, 2};            /* mask bits of the identity (-8) and the secondary (-10) filter */
constexpr int32_t kClassInfoPiece = 1000;          /* distinct values sent to the General in one piece */

/* ostrelcq.cpp: the General's broadcasts, the votes, the node pool and the journals */
GridFunctionSlots* grid();
int32_t general();
QovStatus bcastI32(int32_t* v, int64_t n = 1);
QovStatus bcastF64(double* v, int64_t n = 1);
QovStatus bcastChars(void* v, int64_t n);
QovStatus bcastBytes(void* v, int64_t n);
QovStatus sendI32(int32_t v);
void drain(int64_t count, QovGridHandle type, NodeState* ns);
QovStatus bcastInto(void* buf, int64_t count, QovGridHandle type, NodeState* ns);
int32_t voteSum(NodeState* ns, QovStatus st, int32_t word = 1);
QovStatus vote(NodeState* ns, QovStatus st);
void* nodeAlloc(NodeState* ns, int64_t bytes);
void nodeFree(NodeState* ns, void* p);
QOVJournal* journalOf(NodeState* ns);
void journalStatus(NodeState* ns, int32_t level, QovStatus st);
/*
** A query this Captain cannot run although the General sent it: why, with
** the query's kind, at level 4; CQ_S_FAILED, which the path reports with
** 0x84BFF919 and the controlled stop at its sync point.
*/
QovStatus queryFault(NodeState* ns, const QOVChar* why, int32_t kind);
/* An active Captain whose cubes' query view was never made. */
inline constexpr const QOVChar* kNoQueryView = L"The Captain has no query view of its cubes for the query of kind %d.";
int64_t gridNow();
void stepTime(const CpnQueryStep* s, const char* step, int64_t* mark);
QueryCubes* viewOf(const CpnQueryStep* s);
CCVarLevels* levelsOf(const CpnQueryStep* s);
/*
** A PRICE run's view of the cube it has just written, read back when the
** session's first word shows that queries follow: the view, its levels and
** level keys, and the filters on it. 0 or the failure, journalled.
*/
QovStatus openPricedView(CpnQueryStep* s);

/* ostrelcq.cpp: what both execution paths use */
bool anyUnknownKey(const CpnQueryStep* s);
QovStatus pathVerdict(QovStatus v);
QovStatus marketStatesFor(CpnQueryStep* s);
int32_t instWidthOf(const CpnQueryStep* s);
void setInstVars(const CpnQueryStep* s, QueryCubes* q);

/* ostrelcq_record.cpp: the query record received into the step, a query's header rows in the kind's row size */
void receiveRecord(CpnQueryStep* s);
uint8_t* rowsOfKind(QOVPool* pool, const QueryCubes* q, const QueryHeader* headers, int32_t rows, int64_t size,
                    int32_t kind);

/* The option handlers (ostrelcq_options.cpp, ostrelcq_scenarios.cpp). */
struct OptCtx {
    CpnQueryStep* s;
    NodeState* ns;
    int32_t tag;
};

typedef QovStatus (*OptHandler)(OptCtx& o);

/* ostrelcq_options.cpp: the level filters and the portfolio filters' marks, which the set-up makes and releases too */
void freeMaskSet(NodeState* ns, int32_t n, LevelMask** masks, uint8_t*** bytes);
void freeCubeMasks(CpnQueryStep* s);
void takeFilterMarks(CaptainNode* c, bool details);

/* ------------------------------------------------------------ Added scenarios */

constexpr int32_t kAllocScenData = 119; /* the method runtime's operation slots */
constexpr int32_t kDeleteDynamicScens = 120;
constexpr int32_t kUpdateScenResults = 118;
constexpr int32_t kTextBytes = 33;     /* a scenario text as the General relays it */
constexpr int32_t kTexts = 7;          /* name, version, four more, the result-set name */
constexpr int32_t kIntervalBytes = 48; /* the portable interval record */
typedef QovStatus (*AllocScenFn)(void**, int32_t, QueryScenario**);
typedef QovStatus (*DeleteScenFn)(void**, int32_t, int32_t*);
typedef QovStatus (*UpdateScenFn)(void**, int32_t, uint8_t*);

/*
** An added scenario of the query step: the pricing engine's record first
** (the compute object's list links these), then what the method runtime
** reads of it, and what the options keep.
*/
struct AddedScenario {
    CpnScenario s;
    StressScenario runtime{};
    QueryScenario* query = nullptr; /* the method runtime's record, or null without a runtime */
    int32_t number = 0;             /* 0-based position in the list */
    int32_t activeNumber = 0;       /* -18: 0 inactive, else 1, 2, 3 ... in list order */
    int32_t pricingState = 1;       /* 1 to be priced, 2 priced */
    int32_t firstSetting = 0;       /* -1: the scenario is its own baseline */
    int32_t secondSetting = 0;      /* its baseline's base-horizon flag */
    int32_t interval[kIntervalBytes / 4] = {};
    char texts[kTexts][kTextBytes] = {};
    uint8_t* flags = nullptr; /* per state-vector element: set by the scenario */
};
static_assert(offsetof(AddedScenario, s) == 0);

inline AddedScenario* addedOf(CpnScenario* c) { return reinterpret_cast<AddedScenario*>(c); }

/* ostrelcq_scenarios.cpp: the options of the added scenarios (-1, -2, -16, -18, -24) */
QovStatus optAddScenarios(OptCtx& o);
QovStatus optScenarioStates(OptCtx& o);
QovStatus optPerturbations(OptCtx& o);
QovStatus optActiveScenarios(OptCtx& o);
QovStatus optDeleteScenarios(OptCtx& o);

/* ostrelcq_setup.cpp: the set-up around its two sync points, each STRESS query's preparation, the release */
QovStatus setupBeforeSync1(CpnQueryStep* s);
QovStatus setupAfterSync1(CpnQueryStep* s);
QovStatus priceOnDemand(CpnQueryStep* s);
QovStatus stressPreparation(CpnQueryStep* s);
void releaseStep(CpnQueryStep* s);

/* The execution paths of one query: ostrelcq_bystate.cpp, ostrelcq_byposition.cpp and ostrelcq_sens.cpp. */
QovStatus byStatePath(CpnQueryStep* s);
QovStatus byPositionPath(CpnQueryStep* s);
QovStatus sensitivityPath(CpnQueryStep* s);

}  // namespace ostrelcq
