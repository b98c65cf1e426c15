/*
** The operations of stress and scenario pricing on the pricing threads
** (qovrskstress.cpp). The pricing core's header qovrsk.h includes it after
** its records, so that every module of the pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

struct NameInfo;
struct SimTimeRecord;
struct OutvProcessArgs;
struct NodeState;
struct CmpExecutor;
struct CpnScenario;
struct ScenPricingCtx;
struct ScenarioNode;

/*
** Kind 9 on one thread: up to the batch size of its further rows of the
** task's cube priced in the base case (no added scenarios) into its
** base-only prices, or under every added scenario into its scenario
** contexts; the thread's done count of the cube grows by the rows priced.
*/
QovStatus PriceStresses(ThreadCtx* t);
/*
** The thread's current position (positionRow) priced under scenario s
** (null: the base case only) into the thread's current price row; position
** is the row's index among the thread's rows of the cube (-1 none).
*/
QovStatus PriceScenario(ThreadCtx* t, int32_t firstCashFlow, int32_t scenarioStates, int32_t position,
                        int32_t newPosition, const double* states, CpnScenario* s, SimTimeRecord* r);
/* The thread's context of scenario s (single: the one-context form is not used on this grid). 0x803FC002. */
QovStatus AllocateScenPricing(ThreadCtx* t, CpnScenario* s, int32_t single);
/* The contexts of every added scenario on every thread (extraOnly: the mark-to-market rows only). */
QovStatus ReleaseAllScenPricing(QovrskPrivate* q, int32_t extraOnly);
/*
** The thread's scenario walk started on a cube: the first scenario of the
** first node of the cube's own list that has one, else (no lists, or only
** empty nodes) the first added scenario. Stored in *out (when given) and
** returned; null when there is none.
*/
CpnScenario* ScenIterInit(ThreadCtx* t, CpnScenario** out, int32_t cube);
/*
** The walk's next scenario: the next of the current node, else the first
** of the next node of the cube's list that has one, else, past the list,
** the first added scenario again. Stored in *out (when given) and
** returned; null when there is none.
*/
CpnScenario* ScenIncrementIter(ThreadCtx* t, CpnScenario** out);
/*
** The current node and scenario name (nameLength characters) of the
** thread's walk; null and 0 when there is none or no thread.
*/
void ScenIterGetNames(const ThreadCtx* t, ScenarioNode** node, const char** name, int32_t* nameLength);
/*
** The scenarios one round of a walk of the cube gives: those of the
** cube's own list, then the added scenarios. Callers bound their walks
** by it.
*/
int32_t ScenIterCount(const QovrskPrivate* q, int32_t cube);
/* The steps of the active scenarios among the first ScenIterCount scenarios of the cube's walk. */
int64_t ScenIterActiveSteps(const QovrskPrivate* q, int32_t cube);
/*
** The stress prices of a cube's position (its number in cube order) on
** the first thread whose rows of the cube hold it: without a scenario its
** base-case values (V + M doubles); with one, its steps of the scenario's
** price rows (steps x the step's values), or with mtm its steps of the
** scenario's mark-to-market rows (steps x M, null when they are not
** kept). Null when no thread holds the position or its rows are not made.
*/
double* getStressPriceRow(QovrskPrivate* q, int32_t position, int32_t cube, const CpnScenario* s, bool mtm);
QovStatus ReleaseScenPricing(QovrskPrivate* q, CpnScenario* s, int32_t extraOnly);
QovStatus ReleaseOneScenCtx(ThreadCtx* t, CpnScenario* s, ScenPricingCtx* c, int32_t extraOnly);
/* Every added scenario's array of per-thread contexts, made on the Captain's thread before a pass. 0x803FC002. */
QovStatus qovrskScenContexts(QovrskPrivate* q);

/* Kind 3 on one thread: the task's position over the thread's states and horizons, stored in its price store. */
QovStatus PricePosition(ThreadCtx* t);
/*
** The current position valued once on thread t in its current market
** state (word 2, as the caller bound it) with the caller's system-variable
** record r: the V values of the thread's current price row zeroed, element
** 1 of the state replaced by value for this call when flag is set, the
** method's main block run, then the output variables and their roll-up
** weighting. A position without a method keeps zeros. The task's
** transformations run first on a copy of the state, which is priced in
** its place: after each method the keptCount indexes of kept take their
** values from the state again; the state itself is left as it was and
** bound again. 0x803FC002 without memory for the copy, the failing
** method's status, 0x803FC009 for a failed run, an abort, a delta-gamma
** method or a state without element 1.
*/
QovStatus PriceSensState(ThreadCtx* t, SimTimeRecord* r, const int32_t* kept, int32_t keptCount, int32_t flag,
                         double value);
/* Ends the pricing of one position on one thread: cumulative variables, the row stored, the cursors advanced. */
QovStatus WrapUpPricing(ThreadCtx* t);
/*
** Kind 19: the task's stored row (its values from the compute object's
** value offset, in blocks of storedValues doubles: the base case, then
** horizon h of node state n at block h x Ns + n) becomes the thread's
** price row through the task's column map (-1: the missing value), with
** its ALLPRICE lines; the row is then stored as a priced one is.
*/
QovStatus PriceLinesTask(ThreadCtx* t);
/*
** Kind 11: the task's mitigation method over one mitigation row (the
** task's data) with the exposure's and the collateral's price rows (first
** and second row): the base case on the thread's copy of their base-case
** values (kept where the horizons are), then every state and horizon of
** the thread on their price slices, which the method may change in place
** (a price file gets them back). 0x803FC009 for a failed run or a row that
** cannot be read or written.
*/
QovStatus MitigantLinesTask(ThreadCtx* t);
/*
** Kind 25, at the end of a stress pass with mitigation rows: every
** mitigation row a loaded cube stored whose bucket this thread is given
** (thread 0 without buckets) runs its mitigant type's method over the
** stress prices of its exposure and its mitigant, found by id in the
** cube: in every step of every added scenario priced on this node, or in
** the base case without added scenarios; the method may change the
** prices in place, and each run writes its ALLMIT line when the table is
** asked for. A row whose ids are not both in the cube, or whose type has
** no method, is named in the journal and left. Nothing on a node of
** several cube layouts. 0, 0x803FC002 without memory, 0x803FC009 for a
** failed run.
*/
QovStatus StressMitigantLinesTask(ThreadCtx* t);
/*
** The mitigation method of a mitigant type through the method loader's
** instance inst: type is the row's type field of typeLength bytes
** (trailing blanks and zeros left out). Null when the type names no
** method or the loader has none of that name.
*/
MethodSpec* qovrskMitigationMethod(void** inst, const uint8_t* type, int32_t typeLength);
/* Replication accumulators over n values (also used by scenario pricing). */
void SumMCVector(double* sums, int32_t* counts, const double* values, int64_t n);
void FinalizeMCVector(const double* sums, const int32_t* counts, double* out, int64_t n);
/* Byte length of the position's "INSTTYPE" or "PRODUCT" variable, -1 when it has neither. */
int32_t getInstTypeByteLength(const NodeState* ns);
/*
** Points the program's character variables at row (offset and length of
** each) in the slot's XString array, made once per slot; without a row, the
** slot's string buffer. 0x803FC002 without memory.
*/
QovStatus SetupXStrings(QovrskPrivate* q, QOVPool* pool, int32_t slot, const uint8_t* row, XString** out);
/* The loader's operations of position pricing (each 0, or none, without the operation). */
MethodSpec* qovrskPriceFromInst(void** loader, CmpExecutor* x, int32_t slot, char* name, int32_t* mc, int32_t* reps);
QovStatus qovrskInstrumentInit(void** loader, CmpExecutor* x, int32_t slot, MethodSpec* m, int32_t kind);
QovStatus qovrskMktStateInit(void** loader, SimTimeRecord* r, MethodSpec* m);
/*
** The output-variable processing arguments of thread t for task kind
** kind over one slice (values and the second row, which may be null),
** the raw value and FX spot going to the thread's cells; the rest zero.
*/
OutvProcessArgs qovrskOutvArgs(ThreadCtx* t, double* values, double* secondRow, int32_t kind);
/*
** The thread's system-variable record (t->simTime) made afresh for the
** base case (baseCase 1: time 0, horizon 0) or for horizon index horizon
** of a state (time horizon + 1, the node's horizon value), then bound by
** the loader's market-state operation for the thread's method.
*/
QovStatus qovrskThreadStateVars(ThreadCtx* t, int32_t baseCase, int32_t horizon);
/*
** The system variables of step k of added scenario s (of steps steps) on
** a slot of executor x: time k + 1 less the scenario's horizon offset at
** its horizon k (both -2 for a single step at horizon 0 without an
** offset), its first state number; the other fields zero.
*/
SimTimeRecord qovrskScenarioStepVars(CmpExecutor* x, int32_t slot, const CpnScenario* s, int32_t steps, int32_t k);
QovStatus qovrskBaseCaseTerm(void** loader, CmpExecutor* x, int32_t slot, MethodSpec* m);
void qovrskSetSimTimeVarsPV(void** loader, SimTimeRecord* r);
void qovrskSetSimTimeVarsPVLV(void** loader, SimTimeRecord* r, double date);
void qovrskSetSimTimeVars(void** loader, SimTimeRecord* r);
void qovrskSetScenarioName(void** loader, CmpExecutor* x, int32_t slot, const char* name);
void qovrskSetStressScenario(CmpExecutor* x, void* scenario, int32_t slot);
void qovrskSetStatLogicalCube(CmpExecutor* x, int32_t slot, int32_t cube);
void qovrskSetStatPhysicalCube(CmpExecutor* x, int32_t slot, int32_t cube);
void qovrskSetResultSetIdx(CmpExecutor* x, int32_t index, int32_t slot);
/* The runtime's ranked values of a query: the per-thread data made, then one row's vectors gathered and sorted (0 without the operation). */
QovStatus qovrskRankValsQuerySetup(CmpExecutor* x, const NodeState* ns);
/* The program's ranked-values data freed (its next compiled call site makes new data); 0 without the operation. */
QovStatus qovrskRankValsRelease(CmpExecutor* x, int32_t outVars, int32_t resultSets, void* marker, int32_t threads);
QovStatus qovrskRankValsPostvarRow(CmpExecutor* x, const void* compute, int32_t record, int32_t thread,
                                   int64_t totalStates, int32_t horizons, int32_t outVars, int32_t sizeFactor,
                                   int32_t contexts);
/* 1 when a method of the runtime ranks values (GET_RANKED_VALUES or its _TOP form); 0 without the operations. */
int32_t qovrskRankValsWanted(CmpExecutor* x);
/* 1 when a method of the runtime called SET_MIT_VAL (set mitigant values); 0 without the operation. */
int32_t qovrskIsSetMitvCalled(CmpExecutor* x);
QovStatus qovrskPostvarInit(void** loader, CmpExecutor* x, int32_t slot);
QovStatus qovrskMktStatePostvarInit(void** loader, CmpExecutor* x, int32_t slot);
/*
** The loader's delta-normal specification: multiplier (epsilon), floor
** (horizon lower bound), horizon date and the count of its intervals from
** baseDate to that date. 1 with a specification, 0 without one.
*/
int32_t qovrskDeltaNormalSpec(void** loader, double baseDate, double* multiplier, double* floor, double* horizonDate,
                              double* intervals);
/* A visit of one method; non-zero stops the walk and is its result. */
typedef int32_t (*QovrskMethodVisit)(void* ctx, MethodSpec* m);
/*
** Visits the compiled methods of the current project in list order: 0 when
** every visit gave 0 (or there is no list), the first non-zero visit result,
** or -1 when the loader cannot give the list.
*/
int32_t qovrskEachProjectMethod(void** loader, QovrskMethodVisit visit, void* ctx);
/* The loader's model and counterparty (scoring) method lists, null when empty or not given. */
MethodSpec* qovrskModelMethods(void** loader);
MethodSpec* qovrskCptyMethods(void** loader);
/*
** The price cache: with the compute object's priceCaching on, the current
** position is a hit (t->cacheHit) when its method is the cached one and
** every position variable the method reads (its argument list) equals the
** last stored row's; a method with the no-cache flag stops caching until
** the next pass. 0x803FC002 without memory.
*/
QovStatus CheckPriceCaching(ThreadCtx* t);
/* 1 when the rows are equal in every relevant variable (the flags found from the method's arguments the first time). */
int32_t same_position(uint8_t* flags, uint8_t* firstTime, int32_t count, const NameInfo* vars, void** inst,
                      int32_t scoring, const uint8_t* current, const uint8_t* previous, int32_t rowLength,
                      const XString* strings, const char* methodName);
/* One scenario step's V values and M mark-to-market values into the cache row, or out of it on a hit. */
void HandleStressCaching(ThreadCtx* t, double* cacheRow, double* values, int32_t V, double* mtm, int32_t M);
/*
** Binds the thread's data-vector words to its slot's program data vectors:
** pointers re-pointed only. When the run record lets the runtime reuse the
** program's data, a binding on the same slot binds again only the rows of
** the words that changed (the state loop changes the state and price
** words); a record without reuse, or a fresh one, binds every row.
*/
QovStatus qovrskBindVectors(ThreadCtx* t);
/*
** A fresh method-run record for the thread's next runs: its slot and
** journals, reuse (0 or 1), and its data vectors, all words cleared for the
** caller to set.
*/
void qovrskFreshRunRecord(ThreadCtx* t, int32_t reuse);
/* Runs block of the thread's current method; a failed run (journalled) or a project abort gives 0x803FC009. */
QovStatus qovrskRunBlock(ThreadCtx* t, int32_t block);
/* The end of a block run with status st: a failed run journalled, then the project abort check, as qovrskRunBlock. */
QovStatus qovrskBlockEnded(ThreadCtx* t, QovStatus st);
/*
** The current method's model groups of the pricing program for block
** (nothing without a group); false when the method's instrument type has
** none, so that a state loop need not look the type up again.
*/
bool qovrskModelGroups(ThreadCtx* t, int32_t block);
/*
** Attaches the pricing program to compute object q: the loader instance,
** the executor, its output-variable processor, the runtime's method run and
** "_TERMINATE_REP_"; position pricing becomes the kind-3 work.
*/
QovStatus qovrskPricingProgram(QovrskPrivate* q, void** loader, CmpExecutor* x, QovRsaOutV* outv, QovrskMethodRun run);
