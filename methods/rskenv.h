/*
** Accessors of the loaded environment by slot: collections, lookups by
** name, reference rezu, current project and its methods, methods and
** models of instrument, counterparty and mitigant types.
*/
#pragma once

#include <cstdint>

#include "cmpexecutor.h"
#include "qovrskutil.h"

extern "C" {

/* Reference rezu and types. */
RefMapEntry* rsku_getRefMap(void** inst, const RefMapKey* key);
int32_t rsku_getRefMapRfFromKey(void** inst, const RefMapKey* key, char* target);
int32_t rsku_getRefMapRfFromStr(void** inst, const char* text, char* target);
// key1 and key2 are writable and come without a capacity, like target in the two calls above, so
// the caller must supply buffers large enough for the longest stored name. The test store's AUTO
// row, for instance, holds CCY, an empty text and the target #AUTO.
int32_t rsku_getRefAutoKeys(void** inst, const char* typeName, char* key1, char* key2);
RefMapEntry* rsku_getAutoRefMap(void** inst, const RefMapKey* key);
// Type and role are separate codes read through calls of the same shape, so mixing them up still
// compiles. The test store writes reference type DISCOUNT with 2 and 321; its variable IR1 has
// type 2, while its array IR_EUR has role 321.
int32_t rsku_getRefvarType(void** inst, const char* typeName, int32_t* code);
int32_t rsku_getRefvarRole(void** inst, const char* typeName, int32_t* code);
int32_t rsku_isRefVar(void** inst, const char* name, int32_t length);
RefMapEntry* rsku_getRefRezu(void** inst);
RefMapEntry* rsku_getRefAutoRezu(void** inst);
RefType* rsku_getRefVarTypes(void** inst);

/* Store-wide values. */
int32_t rsku_getExportVersion(void** inst);
int32_t rsku_getEncoding(void** inst);
QOVTranscoder* rsku_getPipelineToQOV(void** inst);

/* Collections. */
int32_t rsku_getArrays(void** inst, ArraySpec** out, int32_t* count);
int32_t rsku_getRfArrays(void** inst, ArraySpec** out, int32_t* count);
int32_t rsku_getSurfaces(void** inst, SurfaceDims** out, int32_t* count);
// Unlike rsku_getArrays, this getter and many below have no count parameter. The pointer left in
// out does not tell by itself how many elements may be read.
int32_t rsku_getVars(void** inst, RfVarSpec** out);
int32_t rsku_getLagVars(void** inst, LagVarSpec** out);
// Result and count change places here: the list is the return value and the count goes out through
// the argument.
DynVolEntry* rsku_getVolList(void** inst, int32_t* count);
int32_t rsku_getCptyList(void** inst, CptyType** out);
int32_t rsku_getInstList(void** inst, InstType** out);
int32_t rsku_getRskEnvInfo(void** inst, EnvInfo** out);
int32_t rsku_getVarFmts(void** inst, VarFormat** out);
int32_t rsku_getFmtCategories(void** inst, VarFormat** out);
int32_t rsku_getAnalyses(void** inst, Analysis** out);
int32_t rsku_getTGSpecs(void** inst, TGSpec** out);
int32_t rsku_getProjectList(void** inst, Project** out);
// The getters of method lists share one parameter list, so asking for the wrong kind compiles
// without a warning. Plural names give a kind's list; the singular names among the lookups take
// one method name.
int32_t rsku_getPVMethods(void** inst, MethodSpec** out);
int32_t rsku_getPROJMethods(void** inst, MethodSpec** out);
int32_t rsku_getCOMPMethods(void** inst, MethodSpec** out);
int32_t rsku_getPQRYMethods(void** inst, MethodSpec** out);
int32_t rsku_getROLLUPMethods(void** inst, MethodSpec** out);
int32_t rsku_getINPUTMethods(void** inst, MethodSpec** out);
int32_t rsku_getDistortionMeasures(void** inst, DistortionMeasure** out);
int32_t rsku_getUserStatistics(void** inst, UserStatistic** out);
int32_t rsku_getPRCMethods(void** inst, MethodSpec** out);
int32_t rsku_getPLMethods(void** inst, MethodSpec** out);
int32_t rsku_getRFTMethodsEnv(void** inst, MethodSpec** out);
int32_t rsku_getCPTYMethods(void** inst, MethodSpec** out);
int32_t rsku_getMODMethods(void** inst, MethodSpec** out);
int32_t rsku_getModelMethods(void** inst, MethodSpec** out);
int32_t rsku_getMOVMethods(void** inst, MethodSpec** out);
int32_t rsku_getMITMethods(void** inst, MethodSpec** out);
int32_t rsku_getPortfolioSpec(void** inst, Portfolio** out);
int32_t rsku_getDrivers(void** inst, DriverSpec** out);
int32_t rsku_getFilters(void** inst, FilterSpec** out);
int32_t rsku_getInstVars(void** inst, InstVar** out);
int32_t rsku_getUserOutVars(void** inst, OutVarSpec** out);
int32_t rsku_getPRCMethodCount(void** inst);
int32_t rsku_getPLMethodCount(void** inst);
int32_t rsku_getTmxSpecs(void** inst, TmxDesc** out);
int32_t rsku_hasTmxSpecs(void** inst);
int32_t rsku_hasDynTmxSpecs(void** inst);
int32_t rsku_getScenCf(void** inst, ScenCfDesc** out);
// The length comes before the text here. For the test store's <fmt/> the text itself is 6
// characters.
int32_t rsku_getFormatXml(void** inst, int32_t* length, char** text);
int32_t rsku_getNumInstVars(void** inst);
int32_t rsku_getGBMFlag(void** inst);
int32_t rsku_getNumUserOutVars(void** inst);
// The count precedes the array, the reverse of rsku_getArrays. A call made through a cast slot
// pointer gets no compiler check of that order.
int32_t rsku_getMktDataSrcs(void** inst, int32_t* count, MarketDataSource** out);
QovRskHash* rsku_getDMSRFuncHash(void** inst);
QovRskHash* rsku_getUserStatFuncHash(void** inst);

/* Lookups. */
ArraySpec* rsku_findSurfaceArray(void** inst, const char* name, int32_t length);
// Lookups with a length expect that of the name alone: 8 for NOTIONAL. Passing 7 would ask for
// NOTIONA, a different name.
int32_t rsku_varNeeded(void** inst, const char* name, int32_t length);
const char* rsku_getDynVol(void** inst, const char* name, int32_t length);
VarFormat* rsku_findVarFmt(void** inst, const char* name, int32_t length);
VarFormat* rsku_findCategoryFmt(void** inst, const char* name, int32_t length);
InstVar* rsku_getInstVarForName(void** inst, const char* name, int32_t length);
TmxDesc* rsku_getTmx(void** inst, const char* name, int32_t length);
ScenCfDesc* rsku_getScenCfInfo(void** inst, const char* name);
InstType* rsku_getInstType(void** inst, const char* name, int32_t length);
// The by-name method lookups from here on take no length, so the name must end in a null
// character. A name held in a counted or padded field has to be copied and terminated first.
int32_t rsku_getANYMethod(void** inst, const char* name, MethodSpec** out);
// Differs from rsku_getCptyMethod only in letter case. This one takes a method name and fills out;
// the other returns the method and also has writable methodName and mcType arguments. C linkage
// keeps them apart as two symbols by case alone.
int32_t rsku_getCPTYMethod(void** inst, const char* name, MethodSpec** out);
int32_t rsku_getCOMPMethod(void** inst, const char* name, MethodSpec** out);
int32_t rsku_getPQRYMethod(void** inst, const char* name, MethodSpec** out);
int32_t rsku_getROLLUPMethod(void** inst, const char* name, MethodSpec** out);
int32_t rsku_getINPUTMethod(void** inst, const char* name, MethodSpec** out);
int32_t rsku_getPRCMethod(void** inst, const char* name, MethodSpec** out);
int32_t rsku_getPLMethod(void** inst, const char* name, MethodSpec** out);
int32_t rsku_getRFTMethodEnv(void** inst, const char* name, MethodSpec** out);
int32_t rsku_getMITMethod(void** inst, const char* name, MethodSpec** out);
int32_t rsku_getModelMethod(void** inst, const char* name, MethodSpec** out);
// Nothing is returned, so a caller cannot learn from the call that an index was out of range. The
// flag is one byte: an int of 256 converts to 0, so reduce it to 0 or 1 before passing it.
void rsku_setDistortionMeasureActive(void** inst, int32_t index, uint8_t flag);
void rsku_setUserStatisticActive(void** inst, int32_t index, uint8_t flag);
int32_t rsku_getNameInfoForAllInstVars(void** inst, QOVPool* pool, NameInfo** out, int32_t* count);
int32_t rsku_getNameInfoForInstVars(void** inst, QOVPool* pool, NameInfo** out, int32_t* count,
                                    const NameInfoDesc* list);

/* Types, methods and models of types; the current project. */
QovRskHash* rsku_getPriceArgHash(void** inst, const char* methodName);
// methodName, mcType and mcReps are writable, and methodName has no capacity parameter. The test
// store's BOND is written with PRICE_BOND as pricing method, mcType 1 and mcReps 50.
MethodSpec* rsku_getMethFromInstType(void** inst, const char* typeName, char* methodName, int32_t* mcType,
                                     int32_t* mcReps, int32_t kind);
MethodSpec* rsku_getPLFromInstType(void** inst, void* a, void* b, char* methodName, const char* text,
                                   int32_t textLen);
// The two untyped pointers accept an object of whatever type, so exchanged arguments compile. Note
// also that this returns an int32_t where rsku_getCptyMethod returns the method itself.
int32_t rsku_getMitigantMethod(void** inst, void* a, void* b, const char* name, int32_t length,
                               char* methodName);
MethodSpec* rsku_getCptyMethod(void** inst, void* a, void* b, const char* name, int32_t length,
                               char* methodName, int32_t* mcType);
int32_t rsku_checkMitOutVar(void** inst, const char* name, int32_t length);
int32_t rsku_checkMitReference(void** inst, const char* name, int32_t length);
int32_t rsku_clearMethodPtrs(void** inst);
int32_t rsku_getProject(void** inst, Project** out);
// Selects the current project, so a caller that wants the settings of a particular project calls
// this before the project getters below.
int32_t rsku_setProjectByName(void** inst, const char* name);
int32_t rsku_getProjectNetType(void** inst);
int32_t rsku_setProjectNetType(void** inst, int32_t type);
const char* rsku_getProjectNumeraire(void** inst);
int32_t rsku_setProjectNumeraire(void** inst, const char* text);
SimSpec* rsku_getSimSpec(void** inst);
DNSpec* rsku_getDNSpec(void** inst);
SensSpec* rsku_getSensSpec(void** inst);
Analysis* rsku_getSimAnal(void** inst);
int32_t rsku_getOutVars(void** inst, OutVarSpec** out);
int32_t rsku_getMarketData(void** inst, MarketDataSource** out, int32_t number);
Portfolio* rsku_getPortfolioDefault(void** inst);
int32_t rsku_getRFTMethodNames(void** inst, MethodName** out);
int32_t rsku_getCOMPMethodNames(void** inst, MethodName** out);
int32_t rsku_getPROJMethodNames(void** inst, MethodName** out);
int32_t rsku_getPVMethodNames(void** inst, MethodName** out);
int32_t rsku_getPQRYMethodNames(void** inst, MethodName** out);
int32_t rsku_getROLLUPMethodNames(void** inst, MethodName** out);
int32_t rsku_getINPUTMethodNames(void** inst, MethodName** out);
int32_t rsku_getCINPUTMethodNames(void** inst, MethodName** out);
int32_t rsku_hasRFTMethods(void** inst);

/* The running position's types and models on an execution slot of an executor. */
InstType* rsku_getCurrentInstType(void** inst, CmpExecutor* x, int32_t slot, char* name);
// slot here is an execution slot of the executor, not an index into the instance's function table.
// Function code has it as call->exec and passes it together with the executor in call->context.
CptyType* rsku_getCurrentCptyType(void** inst, CmpExecutor* x, int32_t slot);
ModelAssignment* rsku_getMLFromInst(void** inst, CmpExecutor* x, int32_t slot);
ModelAssignment* rsku_getMLFromCpty(void** inst, CmpExecutor* x, int32_t slot);
ModelAssignment* rsku_getModelByRole(void** inst, CmpExecutor* x, int32_t slot, const char* role, int32_t kind);
// The three texts are adjacent parameters of one type, so a wrong order goes unnoticed by the
// compiler. BOND's model row in the test store carries AA, BB and TM1, in that order.
ModelAssignment* rsku_getModelByTrans(void** inst, CmpExecutor* x, int32_t slot, InstType* it, CptyType* ct,
                                      const char* from, const char* to, const char* matrix);
MethodSpec* rsku_getPriceFromInst(void** inst, CmpExecutor* x, int32_t slot, char* methodName, int32_t* mcType,
                                  int32_t* mcReps);
// Setting names an executor, while rsku_clearMethodPtrs has only the instance, so its arguments
// cannot limit a clear to one executor.
void rsku_setMethodPtrs(void** inst, CmpExecutor* x);
void rsku_markMethodsHidden(void** inst, CmpExecutor* x);

}  // extern "C"
