/*
** The output-variable processor of a compiled pricing program: the
** registered output variables with their switches, and the value
** processing that turns the program's raw per-unit values into cube values
** (holding, short and asset/liability signs, FX, Value/Exposure/NegExp,
** holding adjustment, mitigants, roll-up weighting). The pricing set-up
** creates it; position pricing calls it on every thread.
*/
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "grid/pricing/qovrsacf.h"
#include "grid/pricing/qovrskconst.h"
#include "methods/cmpexecutor.h"
#include "qov/kernel.h"

struct QovrskPrivate;
struct QovRsaCF;

/* The missing-FX note (message 619). */
inline constexpr QovStatus OUTV_S_NO_FX = 0x84BFFA6Bu;

/* What the processor reads of the compute object (defined with position pricing). */
const DvxApi* qovrskProgramApi(const QovrskPrivate* q);
QOVHandle*    qovrskHostOf(const QovrskPrivate* q);
int32_t       qovrskNettingOf(const QovrskPrivate* q);

/* One registered output variable (and the layout of a named slot). */
struct OutvVar {
    int64_t  offset;            /* byte offset of its double in its row; -1 none */
    uint8_t  flags;             /* OUTV_F_* */
    uint8_t  row;               /* 0 the price values, 1 the mark-to-market values */
    uint8_t  passive;           /* 1: skipped by ordinary processing */
    uint8_t  reserved[5];
    OutvVar* next;              /* registered before it */
};

/* Switches of a variable, from its descriptor. */
inline constexpr uint8_t OUTV_F_HOLDING  = 0x80;
inline constexpr uint8_t OUTV_F_SHORTPOS = 0x40;
inline constexpr uint8_t OUTV_F_FX       = 0x20;
inline constexpr uint8_t OUTV_F_ROLLUP1  = 0x10;   /* weighted by value */
inline constexpr uint8_t OUTV_F_ROLLUP2  = 0x08;   /* weighted by exposure */
inline constexpr uint8_t OUTV_F_ROLLUP3  = 0x04;   /* weighted by mark-to-market */
inline constexpr uint8_t OUTV_F_ALPOS    = 0x02;
inline constexpr uint8_t OUTV_F_DEFAULT  = 0xE2;   /* a variable without a descriptor */

/* The named slots, in their order. */
enum OutvSlot : int32_t {
    OUTV_RAW_VALUE = 0,         /* "_value_" */
    OUTV_VALUE,                 /* "Value" */
    OUTV_EXPOSURE,              /* "Exposure" */
    OUTV_NEGEXP,                /* "NegExp" */
    OUTV_HOLDING_ADJ,           /* "HoldingAdjustment" */
    OUTV_CASH,                  /* "_cash_" */
    OUTV_COLLATERAL,            /* "CollateralValue" */
    OUTV_MITIGANT_ADJ,          /* "_mitigant_adjval_" */
    OUTV_ADJ_EXPOSURE,          /* "_adjexposure_" */
    OUTV_ADJ_NEGEXP,            /* "_adjnegexp_" */
    OUTV_SLOT_COUNT,
};

/* The processor of one compiled pricing program; it and its variables live in its pool. */
struct QovRsaOutV {
    QOVPool*     pool;          /* "QovRsaOutV" */
    void**       loader;        /* the method loader's instance table */
    CmpExecutor* executor;      /* the program's executor */
    QovRsaCF*    cashFlows;     /* cash-flow state, or none when not asked for */
    DvxSymbol*   shortPosition; /* position variables, null when the program has none */
    DvxSymbol*   holding;
    DvxSymbol*   currency;      /* looked up only with FX conversion */
    DvxSymbol*   collateral;
    DvxSymbol*   alPosition;
    OutvVar*     vars;          /* ordinary variables, newest first */
    OutvVar      named[OUTV_SLOT_COUNT];
    int32_t      netting;       /* 1: Exposure and NegExp stay signed (netted later) */
    int32_t      warnLimit;     /* missing-FX notes written at most */
    std::atomic<int32_t> warnings; /* missing-FX cases seen */
    int32_t      varCount;      /* entries of order */
    const DvxApi* api;          /* the program's compiler operations */
    QOVHandle*   host;          /* the kernel the pool came from */
    OutvVar**    order;         /* the ordinary variables in list order (newest first) */
    int32_t      orderCapacity;
    int32_t      reserved;
};

/* How a position's states have the FX spot of its currency (OutvKept.fx). */
enum OutvFxKept : int32_t {
    OUTV_FX_UNBOUND = 0, /* not yet looked up for the position */
    OUTV_FX_ONE = 1,     /* the currency is blank or the numeraire: the spot is 1 */
    OUTV_FX_PAIR = 2,    /* the value of the pair variable */
    OUTV_FX_INVERSE = 3, /* the inverse of the pair variable's value */
    OUTV_FX_LOOKUP = 4,  /* a chain of pairs or none: looked up in every state */
};

/* The variables a kept record addresses: the four position variables and the pair. */
inline constexpr int32_t OUTV_KEPT_VARS = 5;

/* The position variables a position's method cannot assign (OutvProcessArgs.leaves). */
inline constexpr uint32_t OUTV_LEAVES_HOLDING = 1;
inline constexpr uint32_t OUTV_LEAVES_SHORT = 2;
inline constexpr uint32_t OUTV_LEAVES_ALPOS = 4;
inline constexpr uint32_t OUTV_LEAVES_COLLATERAL = 8;
inline constexpr uint32_t OUTV_LEAVES_ALL = 15;

/* The ordinary variables a state plan holds at most. */
inline constexpr int32_t OUTV_PLAN_VARS = 16;

/*
** What a position's further states take from its first one when nothing
** assigns the position variables between them: the holding, short,
** asset/liability and mitigant factors read once, where the spot comes
** from, the byte offsets of the named slots (-1: none) and the ordinary
** variables with the steps that change them. Made for one processor and
** slot (owner null: none made).
*/
struct OutvStatePlan {
    const QovRsaOutV* owner;
    DvxExec* exec;
    double f, h, l;
    double weight;     /* f·h·l, as the raw value is weighted */
    int64_t pairDelta; /* the pair's value: its byte offset in the state's market row */
    int32_t fx;        /* OUTV_FX_ONE (also without a currency), _PAIR, _INVERSE or _LOOKUP */
    int32_t mitigant;  /* 1: the position is a mitigant */
    int32_t netting;
    int32_t varCount;
    int32_t exposures; /* 1: Exposure or NegExp registered */
    int32_t extras;    /* 1: ordinary variables, a mitigant or "_adjexposure_" to process */
    int64_t raw, value, exposure, negExp, collateral, mitigantAdj, adjExposure;
    struct {
        int64_t offset;
        uint8_t row;   /* 0 the first row, 1 the second */
        uint8_t steps; /* OUTV_F_HOLDING, _SHORTPOS, _FX, _ALPOS where they change the value */
    } vars[OUTV_PLAN_VARS];
};

/*
** What the states of one position on one slot share in output-variable
** processing, kept by the caller between them (zero before the first):
** the places of the position variables and of the currency's FX pair, and
** how the spot is had. The pair found for a currency stays while the
** program runs, as the numeraire and the environment's pairs do; its
** value is read in every state.
*/
struct OutvKept {
    DvxPlaceList places; /* holding, short, asset/liability and collateral; then the pair when bound */
    DvxSymbol* pair;     /* the pair variable with OUTV_FX_PAIR or OUTV_FX_INVERSE */
    int32_t fx;          /* OutvFxKept */
    int32_t reserved;
    /*
    ** The addresses the places last gave and the segments they lie in,
    ** each with its base then: a state re-addresses only the variables of
    ** a segment bound anew (the market row of the pair every state, the
    ** position row once per position). Made for one processor, slot,
    ** storage layout and variable count; layout 0: none made.
    */
    const QovRsaOutV* owner;
    DvxExec* exec;
    uint64_t layout;
    uint32_t segments; /* 1 + the largest segment */
    int32_t count;     /* variables addressed */
    uint32_t used;     /* distinct segments */
    uint32_t usedSegment[OUTV_KEPT_VARS];
    char* usedBase[OUTV_KEPT_VARS];
    uint8_t firstVar[OUTV_KEPT_VARS + 1]; /* segment u's variables: vars[firstVar[u]] up to vars[firstVar[u + 1]] */
    uint8_t vars[OUTV_KEPT_VARS];
    double* at[OUTV_KEPT_VARS];
    OutvStatePlan plan; /* reset for each position */
};

/* One call of qovrsaOutvProcess; zero-filled by the caller first. */
struct OutvProcessArgs {
    int32_t      slot;          /* execution slot of the calling thread */
    double*      firstRow;      /* the price values */
    double*      secondRow;     /* the mark-to-market values, may be null */
    int32_t      firstPass;     /* non-zero on a position's first horizon */
    double*      savedUnitValue; /* per-position memory of HoldingAdjustment */
    double*      savedWeight;
    const double* holdingMultiplier; /* may be null: then no HoldingAdjustment */
    double*      rawValueOut;   /* may be null */
    double*      fxSpotOut;     /* may be null */
    int32_t      storeSpot;     /* non-zero records the spot with the run's stored spots */
    double*      further;       /* further values scaled like the values, may be null */
    int32_t      furtherCount;
    void*        cashFlowLines; /* the position's CASHFLOW context (QovCFDSCtx), its current set weighted; may be null */
    const char*  positionId;    /* not terminated, may be null */
    int32_t      positionIdLength;
    int32_t      taskKind;      /* the caller's thread task kind */
    DvxExec* exec;              /* the slot's data instance when the caller holds it; null: looked up */
    /* where the caller keeps the slot's Currency value between the states of one position (null:
    ** looked up each time); looked up and kept there while it holds null */
    const DvxText** currencyKept;
    /* with currencyKept and exec: what the position's states share on the slot (null: looked up each time) */
    OutvKept* kept;
    /*
    ** With kept: the position's row, bound once for its states, and the
    ** position variables (OUTV_LEAVES_*) nothing assigns between the
    ** states; with all four leaving and each in that row or absent, the
    ** first state makes the plan its further states follow. stateRow is
    ** the state's market row, stateRowBytes long.
    */
    const void* positionRow;
    int64_t positionRowBytes;
    uint32_t leaves;
    const void* stateRow;
    int64_t stateRowBytes;
};

/* The largest double, and what the weighting guards compare with. */
inline constexpr double OUTV_MAX = 1.7976931348623157e308;

/*
** The processor of executor x's program, or null (a partly made pool
** destroyed). Looks up the position variables ("Currency" only with fx),
** copies the netting switch of compute object q (null: off); with
** cashFlows the cash-flow state too (its failure fails the processor).
*/
QovRsaOutV* qovrsaOutvInit(void** loader, CmpExecutor* x, const QovrskPrivate* q, int32_t cashFlows, int32_t fx,
                           QOVJournal* journal);
/*
** Registers one output variable at byte offset of row (0 or 1): the named
** variables fill their slot (a second registration replaces its offset;
** "_cash_" is also ordinary), any other gets a node with the switches of
** its descriptor. 0, or -1 without memory for the node.
*/
int32_t qovrsaOutvRegisterVar(QovRsaOutV* o, const char* name, int32_t length, int64_t offset, int32_t row,
                              int32_t passive);
/* Processes the rows of one position in one state in place; the weighted raw value. */
double qovrsaOutvProcess(QovRsaOutV* o, const OutvProcessArgs* a, int32_t includePassive);
/* Roll-up weighting of the ordinary variables in place; 0. */
QovStatus qovrsaOutvWeighting(QovRsaOutV* o, double* firstRow, double* secondRow, int32_t includePassive);
/* 1 when the position bound on slot is a mitigant ("Collateral" present, not missing, not 0). */
int32_t qovrsaOutvIsMitigantPosition(QovRsaOutV* o, int32_t slot);
/* The FX spot of the position's currency on instance e (1 without "Currency"); recorded with storeSpot. */
double qovrsaPrepareFXSpot(QovRsaOutV* o, DvxExec* e, const double* firstRow, int32_t storeSpot);
/* The value of the "Holding" variable on slot: 1 when absent; *present says whether the program has it. */
double qovrsaOutvHolding(QovRsaOutV* o, int32_t slot, int32_t* present);
/* Ends the processor and its pool; nothing for null. */
void qovrsaOutvTerm(QovRsaOutV* o);

/* The spot of a call's kept Currency value on its slot, looked up (a plan's OUTV_FX_LOOKUP). */
double qovrsaOutvLookedUpSpot(QovRsaOutV* o, const OutvProcessArgs* a);
/* The missing-FX note of a call, as its whole processing makes it. */
void qovrsaOutvNoteMissingSpot(QovRsaOutV* o, const OutvProcessArgs* a);

/* x·m when that cannot overflow (m ≤ 1, or |x| < MAX/m); x unchanged otherwise. */
inline double qovrsaOutvScaled(double x, double m) {
    if (m <= 1 || std::fabs(x) < OUTV_MAX / m) return x * m;
    return x;
}

/*
** Whether a call that neither scales by a holding multiplier nor scales
** further values nor stores its spot may follow its kept record's plan: a
** further state's call on the plan's slot.
*/
inline bool qovrsaOutvFollowsPlanPlainly(const QovRsaOutV* o, const OutvProcessArgs* a) {
    const OutvKept* k = a->kept;
    if (k == nullptr) return false;
    const OutvStatePlan& p = k->plan;
    return p.owner == o && p.exec == a->exec &&
           (a->stateRow != nullptr || (p.fx != OUTV_FX_PAIR && p.fx != OUTV_FX_INVERSE));
}

/* Whether call a may follow its kept record's plan (qovrsaOutvFollowPlan). */
inline bool qovrsaOutvFollowsPlan(const QovRsaOutV* o, const OutvProcessArgs* a, int32_t includePassive) {
    return includePassive == 0 && a->holdingMultiplier == nullptr && a->further == nullptr && a->storeSpot == 0 &&
           qovrsaOutvFollowsPlanPlainly(o, a);
}

/*
** The value, exposure and negative exposure (each where its slot is
** given) of raw value r weighted by weight (the holding, short and
** asset/liability factors' product) at spot s, with netting or without;
** all three missing where r or s is. The weighted raw value, missing with r.
*/
inline double qovrsaOutvStoreValues(double weight, double r, double s, int32_t netting, double* value, double* exposure,
                                    double* negExp) {
    if (r != r) {
        for (double* x : {value, exposure, negExp})
            if (x != nullptr) *x = qovrskMissing();
        return qovrskMissing();
    }
    const double w = weight * r;
    if (s != s) {
        for (double* x : {value, exposure, negExp})
            if (x != nullptr) *x = qovrskMissing();
        return w;
    }
    const double V = s * w;
    if (value != nullptr) *value = V;
    if (exposure != nullptr) *exposure = netting != 0 ? V : (V > 0 ? V : 0.0);
    if (negExp != nullptr) *negExp = netting != 0 ? -V : (V < 0 ? -V : 0.0);
    return w;
}

/*
** qovrsaOutvProcess of a call that follows its plan (qovrsaOutvFollowsPlan):
** the raw value and the spot read, the values stored as the whole
** processing stores them; the weighted raw value.
*/
inline double qovrsaOutvFollowPlan(QovRsaOutV* o, const OutvProcessArgs* a) {
    const OutvStatePlan& p = a->kept->plan;
    const auto missing = [](double x) { return x != x; };
    const auto at = [](double* row, int64_t offset) {
        return offset >= 0 ? reinterpret_cast<double*>(reinterpret_cast<char*>(row) + offset) : nullptr;
    };
    double* first = a->firstRow;
    double s = 1.0;
    if (p.fx == OUTV_FX_PAIR || p.fx == OUTV_FX_INVERSE) {
        s = *reinterpret_cast<const double*>(static_cast<const char*>(a->stateRow) + p.pairDelta);
        /* a pair value the lookup refuses to invert is none */
        if (p.fx == OUTV_FX_INVERSE) s = s != s || std::fabs(s) < 1e-8 ? qovrskMissing() : 1.0 / s;
        if (missing(s) || s < 0) s = qovrskMissing();
    } else if (p.fx == OUTV_FX_LOOKUP) {
        s = qovrsaOutvLookedUpSpot(o, a);
    }
    if (missing(s)) qovrsaOutvNoteMissingSpot(o, a);

    double* value = at(first, p.value);
    double* exposure = p.exposures != 0 ? at(first, p.exposure) : nullptr;
    double* negExp = p.exposures != 0 ? at(first, p.negExp) : nullptr;
    const double r = p.raw >= 0 ? *at(first, p.raw) : qovrskMissing();
    const double w = qovrsaOutvStoreValues(p.weight, r, s, p.netting, value, exposure, negExp);

    const double f = p.f;
    if (p.extras != 0) {
        for (int32_t i = 0; i < p.varCount; ++i) {
            const auto& v = p.vars[i];
            double* row = v.row == 0 ? first : a->secondRow;
            if (row == nullptr) continue;
            double* px = at(row, v.offset);
            double x = *px;
            if (missing(x)) {
                if (f == 0) *px = 0;
                continue;
            }
            const uint8_t steps = v.steps;
            if ((steps & OUTV_F_FX) != 0 && missing(s)) {
                *px = qovrskMissing();
                continue;
            }
            if (f == 0) {
                x = 0;
            } else if ((steps & OUTV_F_HOLDING) != 0) {
                x = qovrsaOutvScaled(x, f);
            }
            if ((steps & OUTV_F_SHORTPOS) != 0) x = p.h * x;
            if ((steps & OUTV_F_FX) != 0) x = qovrsaOutvScaled(x, s);
            if ((steps & OUTV_F_ALPOS) != 0) x = p.l * x;
            *px = x;
        }

        const auto positiveValue = [&]() {
            const double vNow = value != nullptr ? *value : qovrskMissing();
            return missing(vNow) ? qovrskMissing() : (vNow > 0 ? vNow : 0.0);
        };
        if (p.mitigant != 0) {
            const double positive = positiveValue();
            for (int64_t offset : {p.collateral, p.mitigantAdj})
                if (double* x = at(first, offset)) *x = positive;
            for (double* x : {value, exposure, negExp})
                if (x != nullptr) *x = 0;
        } else if (double* x = at(first, p.adjExposure)) {
            *x = positiveValue();
        }
    }
    if (a->cashFlowLines != nullptr) qovrsaCFDSAdjust(static_cast<QovCFDSCtx*>(a->cashFlowLines), f, p.h, p.l);
    if (a->rawValueOut != nullptr) *a->rawValueOut = w;
    if (a->fxSpotOut != nullptr) *a->fxSpotOut = s;
    return w;
}
