/*
** What the transition-matrix functions (rsktmxfnc.cpp) share with their
** data layer (rsktmxfnc_data.cpp): the constants and small helpers, the
** horizon list and argument key records, and the data layer's matrix
** resolution, per-slot matrices, call helpers and MODEL rows they call.
*/
#pragma once

#include "rsktmx.h"

#include <cmath>
#include <cstring>

#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskutil.h"
#include "qovstats.h"
#include "qovtwvutil.h"
#include "qovzs.h"
#include "rskfnlib.h"
#include "rskgetref.h"
#include "rskmatrix.h"
#include "skmem.h"

namespace tmxfnc {

constexpr double kHigh = 999999.0;
constexpr double kLow = -999999.0;
constexpr double kProbLow = -1.053671212772351e-8;
constexpr double kProbHigh = 1.0000000105367122;
constexpr double kFreeMin = 1.053671212772351e-8;
constexpr double kSumTol = 1.0536712127723511e-07;
constexpr double kTiny = 1.110223024625157e-16;
constexpr int32_t kCountLimit = 40; /* counted messages of a slot and call site */
constexpr int32_t kLabelCap = 32;
constexpr int32_t kStateCap = 32;

inline bool miss(double v) { return v != v; }
inline double missing() { return skMissVal('.'); }

inline CmpExecutor* execOf(DvxCall* call) { return static_cast<CmpExecutor*>(call->context); }
inline const DvxApi* apiOf(DvxCall* call) { return cmpeApi(execOf(call)); }

template <typename... A>
void say(QOVJournal* j, int32_t level, int32_t message, A... args) {
    if (j != nullptr) qovlStatusToJnl(j, level, rskMsg(message), args...);
}

/* A counted message: written while the context's count is at most the limit; the count always grows. */
template <typename... A>
void counted(DvxCall* call, TmxCtx* c, int32_t message, A... args) {
    if (c->errors <= kCountLimit) say(rskExecJnl(call), QOV_LVL_ERROR, message, args...);
    ++c->errors;
}

/* The horizon list a call prices on, and the index of its step. */
struct HorizonList {
    const int32_t* numbers;
    int32_t count;
    const int32_t* interval;
    bool zeroFirst; /* a stress scenario whose rows start at horizon 0 */
};

/* What a row, column or state argument gave. */
struct Key {
    bool all;       /* the literal missing value */
    bool missing;   /* a missing number */
    bool bad;       /* an unknown name or a number out of range */
    int32_t index;  /* 0-based */
    int32_t passed; /* as passed: index + 1, 0 for an unknown name */
};

/* Zero-filled memory of the instance pool, or null. */
void* instAlloc(void** inst, uint64_t bytes);

/* Zero-filled memory of a slot's pool, or null. */
void* slotAlloc(const DvxApi* api, DvxExec* e, uint64_t bytes);

/* The executor's binding of a matrix, or null. */
TmxBinding* bindingOf(CmpExecutor* x, const TmxSet* t);

/* The execution slots of the compiler, at least 1. */
int32_t slotsOf(CmpExecutor* x);

/* The horizons of the call: the stress scenario's, or the simulation's. */
HorizonList horizonList(const TmxCtx* c, const StressScenario* s);

/* The length of entry index of a list in the matrix's interval. */
double horizonLength(const TmxSet* t, const HorizonList& l, int32_t index);

/* Compile time: the matrix of argument 1's symbol (handles resolved), or null after resolving all. */
TmxSet* getTmxCompile(DvxCall* call);

/*
** Run time: the matrix of argument 1 through its link record on the slot
** ({matrix, 'd', 't'}), or the matrix a reference variable names on the
** slot (cached per reference variable; message 63 when none), or null.
*/
TmxSet* getTmxRun(DvxCall* call, TmxCtx* c);

/* The context of a call on its slot, or null. */
TmxCtx* ctxOf(DvxCall* call);

/*
** The last step of every check: one zero-filled context and model area
** per slot from the instance pool, the system-variable symbols, the
** simulation's horizons, the block appended to the executor's list.
** 0, or 1 after message 1 or 104.
*/
int32_t createContexts(DvxCall* call, int32_t type, int32_t literalMissing);

/*
** Thresholds of rows x n probabilities into t: reverse cumulative sums
** capped at 1, the matrix's INVCDF (else the inverse of its CDF) applied,
** and +999999 / -999999 where the cumulative probability is within 1e-6
** of 1 or 0. 0; 2 after message 81; 3 after message 2 (no temporary).
*/
int32_t makeThresholds(DvxCall* call, TmxBinding* b, double* p, double* t, int32_t rows, int32_t n);

/*
** The probability (kind 1) or threshold (kind 2) matrix of a horizon
** length: the stored one, or the slot's, computed once. 0, or 1 to 3 on
** failure (the matrix may still be given, holding missing values).
*/
int32_t getTransmatData(DvxCall* call, TmxCtx* c, TmxSet* t, int32_t kind, double length, double** out);

/* The stamp of a dynamic build: StateNumber truncated, 1 when missing. */
int32_t stateStamp(DvxCall* call, TmxCtx* c);

/*
** The matrix of a DYNAMIC matrix for the slot's state: its method array
** holds the probabilities and then the thresholds; the missing part is
** made from the given one when the state number changes. A threshold
** request whose probabilities fail validation gives no matrix. 0, or 1
** after message 2.
*/
int32_t getDynamicTransmatData(DvxCall* call, TmxCtx* c, TmxSet* t, int32_t kind, int32_t stamp, double** out);

/* A type text: PROB (4 or more characters), THRESH or NON_NO (6 or more), case-blind; 0 otherwise. */
int32_t parseType(const DvxText* t);

/*
** 0 when n bytes are equal ignoring case: ASCII texts by the ASCII rule,
** any other through the loader's collation.
*/
int32_t compareCaseBlind(CmpExecutor* x, const char* a, const char* b, int32_t n);

/*
** Argument k as a state of t: a name, or a 1-based number (value minus 1
** truncated toward zero); states 0 to last (n - 1, or n for a balance
** table's extra row) are valid.
*/
Key stateKey(DvxCall* call, int32_t k, const TmxSet* t, int32_t last);

/* The slot's result buffer of at least n doubles (grown from the slot's pool), or null. */
double* ctxBuffer(DvxCall* call, TmxCtx* c, int64_t n);

/*
** Notes what changed since the context's last call: another matrix (the
** cached horizon is dropped), an instrument or counterparty type that is
** set and differs, or no model method matrix yet. A null type clears the
** remembered one.
*/
bool noteChange(DvxCall* call, TmxCtx* c, TmxSet* t);

/*
** The type code of a call: the literal's (a literal NON_NORMALIZED fails
** silently on a matrix that is not MODEL, known only now through a
** reference), else argument 4 read now (messages 73, 74). 0 on failure.
*/
int32_t callType(DvxCall* call, TmxCtx* c, const TmxSet* t, const wchar_t* function);

/* Rebuilds the model method matrix of the context: the assignment of every transition, or null. 0, or 1. */
int32_t rebuildModelMatrix(DvxCall* call, TmxCtx* c, const TmxSet* t);

/*
** The model area's vectors for count elements and its work vectors for n:
** grown (zero-filled) when smaller, else cleared. 0x803FC002 when an
** allocation fails, leaving capacity 0 and null vectors.
*/
QovStatus allocateModelVectors(const DvxApi* api, DvxExec* e, TmxModelArea* a, int32_t count, int32_t n);

/*
** One transition (from, to) of a MODEL matrix into element pos: the
** assignment's override prepared, its model method run nested on the
** slot, _model_.result kept and _model_.is_prob == 1 flagged. 0, or 1
** when a model symbol's value cannot be had.
*/
int32_t runStateTransModel(DvxCall* call, TmxCtx* c, const TmxSet* t, int32_t to, int32_t from, int32_t pos);

/*
** The probabilities of row r of the built results: fixed elements keep
** their values (scaled to 0.999 together when they exceed it), the rest
** of the mass is shared among the free elements by their results. 0; 1 a
** missing result, 2 a negative one (counted messages 76 to 79).
*/
int32_t normalizeRowToProbabilities(DvxCall* call, TmxCtx* c, const TmxSet* t, int32_t r, bool allRows);

}  // namespace tmxfnc
