/*
** What the user functions of the library share: catalogue statuses by
** message number, the instance's pool, loader operations and collation,
** the journals of a call, blank-stripped texts, the result-vector writer
** and the installers the executor's install table calls.
*/
#pragma once

#include <cstdint>

#include "cmpexecutor.h"
#include "qov/kernel.h"

extern "C" {

/* The catalogue status of message n of the runtime's group. */
constexpr QovStatus rskMsg(int32_t n) { return 0x84BFF801u + static_cast<uint32_t>(n - 1); }

/* The instance pool "QOVRSKINST Pool". */
QOVPool* rskInstPool(void** inst);
/* A loader operation by slot, or null; the loader instance through *loader. */
void* rskLoaderOp(void** inst, int32_t slot, void*** loader);
/* The loader's collation (its slot 51), or null. */
QOVCollator* rskCollation(void** inst);
/* The compile-time journal of a call site (checks), or null. */
QOVJournal* rskCompileJnl(const DvxApi* api, DvxCall* call);
/* A compile-time check's refusal: message n of the runtime's group as an error in jnl (when there is one); 1. */
int32_t rskRefuse(QOVJournal* jnl, int32_t n);
/* The execution journal of the running slot (runs), or null. */
QOVJournal* rskExecJnl(DvxCall* call);
/* The bytes of a text without trailing blanks. */
int32_t rskStripLen(const char* text, int64_t len);
/* The run's antithetic setting for RSKRAND (0 off, else on); 0 without a node. */
int32_t rskNodeAntithetic(void** inst);
/* The node's rank (a Captain's worker number) and the Captain that writes node-wide results; 0 without a node. */
int32_t rskNodeRank(void** inst);
int32_t rskNodeBaseCaptain(void** inst);
/* 1 on the General (the node record's flag), else 0. */
int32_t rskNodeIsGeneral(void** inst);
/* The cube index of the pricing thread that runs a slot: 0 while no pricing instance is set. */
int32_t rskPricingCube(void** inst, int32_t slot);

struct RefVarSpec;
/*
** The reference variable of method m named (equal length, case-blind) on
** a slot: the slot's reference hash when the method has one, else the
** method's own list; null when none.
*/
RefVarSpec* rskMethodReference(void** inst, MethodSpec* m, int32_t slot, const char* name, int32_t len);
/* The market-variable symbol a reference variable's binding holds for a slot, or null. */
DvxSymbol* rskReferenceTarget(const RefVarSpec* r, int32_t slot);

/* 1 when an argument can take a vector: an array, or a reference to data. */
int32_t rskVectorArg(const DvxArgDesc* desc);
/*
** Writes n = rows x cols values (cols 0: rows) into result argument k of a
** run: an array (element by element) or a reference (through its data
** record) gets them in order and missing values after them; one shorter
** than n keeps the first ones and, with a function name, draws message 110
** while *counter is at most limit (an array without a counter: always, and
** nothing is counted). Any other argument is bound to the values by the
** compiler (a variable receives the first). 0, the compiler's status of
** the bind, or DVX_S_NOTFOUND for a reference without data.
*/
QovStatus setResultVector(DvxCall* call, int32_t k, const DvxArgDesc* desc, int64_t rows, int64_t cols,
                          const double* values, int32_t* counter, int32_t limit, const char* function);
/*
** The same with 56-byte text records for a character result: elements
** beyond n receive missing's text (null: blanks); texts are blank-padded or
** cut to the elements' length.
*/
QovStatus setResultVectorStr(DvxCall* call, int32_t k, const DvxArgDesc* desc, int64_t rows, int64_t cols,
                             const DvxText* values, int32_t* counter, int32_t limit, const char* function,
                             const DvxText* missing);

/*
** The names the installers register (upper case), their count in *count;
** exported for the session, whose import refuses a method's call of a
** function nothing defines.
*/
const char* const* rskEngineFunctionNames(int32_t* count);
/* 1 when name (any case) is one of them. */
int32_t rskEngineFunctionKnown(const char* name);

/* Registers a function with the executor as its context; the compiler's status (QOV_S_BADARG for a name the
** engine's list lacks). */
QovStatus rskRegister(CmpExecutor* x, const char* name, DvxCheckFn check, DvxRunFn run, int32_t fnClass,
                      uint8_t flags, const DvxArgShape* shapes, int32_t shapeCount);

/* The installers of the library, each registering its functions with the executor as context. */
QovStatus qovrskpmx_install(CmpExecutor* x);
QovStatus qovrskfxspot_install(CmpExecutor* x);
QovStatus qovrskregfx_install(CmpExecutor* x);
QovStatus qovrskpvcf_install(CmpExecutor* x);
QovStatus qovrskmodgroups_install(CmpExecutor* x);
QovStatus qovrsktmx_install(CmpExecutor* x);
/* RLAG; RNAME; YXUMSGL and YXUMSG (the Captains' kinds). */
QovStatus qovrskrlag_install(CmpExecutor* x);
QovStatus qovrskrname_install(CmpExecutor* x);
/* READ_SCENARIO_CF and READ_VALUE_DATA; slot 21 defines the leg variables they fill (rskcfread). */
QovStatus qovrskcfread_install(CmpExecutor* x);
QovStatus qovrskcfread_registervars(void** inst, CmpExecutor* x);
QovStatus qovrskyxumsgl_install(CmpExecutor* x);
/* The surfaces' per-slot grid entries, then the seven surface functions. */
QovStatus qovrsksurface_data_setup(CmpExecutor* x);
QovStatus qovrsksurface_value_install(CmpExecutor* x);
QovStatus qovrsksurface_num_dimensions_install(CmpExecutor* x);
QovStatus qovrsksurface_dimension_name_install(CmpExecutor* x);
QovStatus qovrsksurface_dimension_length_install(CmpExecutor* x);
QovStatus qovrsksurface_dimension_lower_bound_install(CmpExecutor* x);
QovStatus qovrsksurface_dimension_upper_bound_install(CmpExecutor* x);
QovStatus qovrsksurface_coordinates_install(CmpExecutor* x);
/* The MsgDs object and its instance symbol _msgds_ (executor kinds 4 to 7). */
QovStatus qovrskInstallObjMsgDsObject(CmpExecutor* x);
/* NLPOPT; Reset frees the optimiser instances of the instance's list, then releases the service. */
QovStatus qovrsknlpopt_install(CmpExecutor* x);
void qovnlpopt_freeInst(void** inst);
void qovnlpopt_freeext(void** inst);
/* VAR_INFO. */
QovStatus qovrskvarinfo_install(CmpExecutor* x);
/* RINTERPOLATE. */
QovStatus qovrskrinterp_install(CmpExecutor* x);
/* RSKRAND. */
QovStatus qovrskrand_install(CmpExecutor* x);
/* GET_RF_BY_HORIZON and WATERFALL (the Captains' kinds). */
QovStatus qovrskgetrfh_install(CmpExecutor* x);
/* GET_STATISTIC (the query-stage and statistics kinds) and STATE_INFO (every kind). */
QovStatus qovrskgetstat_install(CmpExecutor* x);
QovStatus qovrskstinfo_install(CmpExecutor* x);
/* ANALYSIS_INFO; GET_QUERYVAL and GET_QUERYVAL_TOP (the General's computed methods, kind 1). */
QovStatus InstallAnalysisInfo(CmpExecutor* x);
QovStatus InstallGetQuery(CmpExecutor* x);
/* GET_QUERYVAL_SCEN; withObject non-zero adds the QueryValue object class. */
QovStatus InstallGetQueryScen(CmpExecutor* x, int32_t withObject);
/* GET_RANKED_VALUES and GET_RANKED_VALUES_TOP (every kind). */
QovStatus qovrskrankvals_install(CmpExecutor* x);
/* GET_MIT_VAL and SET_MIT_VAL (every kind but 1, 2 and 8). */
QovStatus qovrskmitval_install(CmpExecutor* x);
/* OUTV_ELEM of the query-stage programs (executor kind 3 only). */
QovStatus qovrskoutvelem_install(CmpExecutor* x);
/* TOP of the query-stage programs (executor kind 3 only). */
QovStatus qovrsktop_install(CmpExecutor* x);

/* Slots 34 and 35: the model-group loop on a slot (0, or 1 without a group) and the model variables. */
int32_t runmodgroupsCommon(CmpExecutor* x, int32_t slot, int32_t methodType, int32_t block, struct MethodSpec* parent,
                           DvxExec* e);
void runmodgroupsSetModAddrs(CmpExecutor* x);

/* Slot 22: the rate converting an amount in currency (3 characters) into the slot's numeraire. */
double qovrskfxspot_getFxSpot(CmpExecutor* x, DvxExec* e, const char* currency, uint8_t warn);

}  // extern "C"

/* Calls loader operation slot with the loader instance first; none without the operation. */
template <typename R, typename... A>
R rskLoaderCall(void** inst, int32_t slot, R none, A... args) {
    void** loader = nullptr;
    auto fn = reinterpret_cast<R (*)(void**, A...)>(rskLoaderOp(inst, slot, &loader));
    return fn != nullptr ? fn(loader, args...) : none;
}
