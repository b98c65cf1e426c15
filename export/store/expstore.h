/*
** The project store _tavrel_proj.qoveitem: its items in the order the
** driver exportRiskMetadata writes them, with the condition of each, and
** the writers the driver calls for them. Included by the driver, the
** writers and their tests.
*/
#pragma once

#include <cstdint>

#include "expitem.h"
#include "pellicor.h"
#include "qov/risk_symbols.h"

extern "C" {

/* When an item of the project store is written. */
enum ExpItemWhen : uint8_t {
    EXP_WHEN_ALWAYS = 0,       /* in every store (possibly holding a count 0) */
    EXP_WHEN_ARRAYS = 1,       /* the session holds an array variable with a dimension > 0 */
    EXP_WHEN_PROTOTYPES = 2,   /* the pricing, transformation or project-information writer asked for prototypes */
    EXP_WHEN_DISTMEASURES = 3, /* the session holds a distortion measure */
    EXP_WHEN_USERSTATS = 4,    /* the run collected a USERSTAT statement */
    EXP_WHEN_WRITER = 5,       /* as its writer decides */
    EXP_WHEN_FORMATFILE = 6,   /* the run was given a FORMATXML= file reference */
};

/* One row of the project store's item table. */
struct ExpStoreItem {
    const QOVChar* name;       /* item name; null: the METHOD_ items of the program before it */
    ExpItemWhen    when;       /* condition */
};

/* Rows of the table, in writing order. */
enum ExpStoreRow : int32_t {
    EXP_I_VERSION_INFO, EXP_I_ARRAY, EXP_I_REFMAPS, EXP_I_REFTYPES, EXP_I_TMXDESC, EXP_I_IVARS,
    EXP_I_INSTRUMENTS, EXP_I_USEROUTVARS, EXP_I_ANALYSES, EXP_I_PORTFOLIOS, EXP_I_MKTDATA,
    EXP_I_PRICING_PROGRAM, EXP_I_PRICING_FUNCTIONS, EXP_I_PROJECT_METHODS,
    EXP_I_PRICING_METHODS, EXP_I_PRICING_MARGS, EXP_I_MODEL_METHODS, EXP_I_MODEL_MARGS,
    EXP_I_MOVERRIDE_METHODS, EXP_I_MOVERRIDE_MARGS, EXP_I_POSTLOAD_METHODS, EXP_I_POSTLOAD_MARGS,
    EXP_I_RFTRANS_PROGRAM, EXP_I_RFTRANS_FUNCTIONS, EXP_I_RFT_METHODS, EXP_I_RFT_MARGS,
    EXP_I_PROJSTORE, EXP_I_MIT_PROGRAM, EXP_I_MIT_FUNCTIONS, EXP_I_MIT_METHODS, EXP_I_MIT_MARGS,
    EXP_I_PROTOSRC_OPTIONS, EXP_I_PROTO_SOURCE,
    EXP_I_POSTVAR_PROGRAM, EXP_I_POSTVAR_FUNCTIONS, EXP_I_PV_METHODS, EXP_I_POSTVAR_MARGS,
    EXP_I_COMPUTED_PROGRAM, EXP_I_COMPUTED_FUNCTIONS, EXP_I_COMP_METHODS, EXP_I_COMP_MARGS,
    EXP_I_PREQUERY_PROGRAM, EXP_I_PREQUERY_FUNCTIONS, EXP_I_PQRY_METHODS, EXP_I_PQRY_MARGS,
    EXP_I_ROLLUP_PROGRAM, EXP_I_ROLLUP_FUNCTIONS, EXP_I_ROLLUP_METHODS, EXP_I_ROLLUP_MARGS,
    EXP_I_INPUT_FUNCTIONS, EXP_I_INPUT_PROGRAM, EXP_I_INPUT_METHODS, EXP_I_INPUT_MARGS,
    EXP_I_DISTMEASURES, EXP_I_DISTMEASURE_FUNCTIONS, EXP_I_USERSTATS, EXP_I_USERSTAT_FUNCTIONS,
    EXP_I_MITIGANTS, EXP_I_COUNTERPARTIES, EXP_I_RFVARS, EXP_I_TIMEGRID, EXP_I_SCENCF,
    EXP_I_VARFORMATS, EXP_I_FMTCATEGORIES, EXP_I_DRIVER, EXP_I_FILTER, EXP_I_FORMATXML,
    EXP_I_COUNT
};

/* The items, indexed by ExpStoreRow. "PROJSTORE_" rows stand for the groups PROJSTORE_<n>. */
inline constexpr ExpStoreItem kExpStoreItems[EXP_I_COUNT] = {
    {L"VERSION_INFO", EXP_WHEN_ALWAYS},       {L"ARRAY", EXP_WHEN_ARRAYS},
    {L"REFMAPS", EXP_WHEN_ALWAYS},            {L"REFTYPES", EXP_WHEN_ALWAYS},
    {L"TMXDESC", EXP_WHEN_ALWAYS},            {L"IVARS", EXP_WHEN_ALWAYS},
    {L"INSTRUMENTS", EXP_WHEN_ALWAYS},        {L"USEROUTVARS", EXP_WHEN_ALWAYS},
    {L"ANALYSES", EXP_WHEN_ALWAYS},           {L"PORTFOLIOS", EXP_WHEN_ALWAYS},
    {L"MKTDATA", EXP_WHEN_ALWAYS},            {nullptr, EXP_WHEN_WRITER},
    {L"PRICING_FUNCTIONS", EXP_WHEN_WRITER},  {L"PROJECT_METHODS", EXP_WHEN_ALWAYS},
    {L"PRICING_METHODS", EXP_WHEN_ALWAYS},    {L"PRICING_MARGS", EXP_WHEN_ALWAYS},
    {L"MODEL_METHODS", EXP_WHEN_ALWAYS},      {L"MODEL_MARGS", EXP_WHEN_ALWAYS},
    {L"MOVERRIDE_METHODS", EXP_WHEN_ALWAYS},  {L"MOVERRIDE_MARGS", EXP_WHEN_ALWAYS},
    {L"POSTLOAD_METHODS", EXP_WHEN_ALWAYS},   {L"POSTLOAD_MARGS", EXP_WHEN_ALWAYS},
    {nullptr, EXP_WHEN_WRITER},               {L"RFTRANS_FUNCTIONS", EXP_WHEN_WRITER},
    {L"RFT_METHODS", EXP_WHEN_ALWAYS},        {L"RFT_MARGS", EXP_WHEN_ALWAYS},
    {L"PROJSTORE_", EXP_WHEN_WRITER},         {nullptr, EXP_WHEN_WRITER},
    {L"MIT_FUNCTIONS", EXP_WHEN_WRITER},      {L"MIT_METHODS", EXP_WHEN_ALWAYS},
    {L"MIT_MARGS", EXP_WHEN_ALWAYS},          {L"PROTOSRC_OPTIONS", EXP_WHEN_PROTOTYPES},
    {L"PROTO_SOURCE", EXP_WHEN_PROTOTYPES},   {nullptr, EXP_WHEN_WRITER},
    {L"POSTVAR_FUNCTIONS", EXP_WHEN_WRITER},  {L"PV_METHODS", EXP_WHEN_ALWAYS},
    {L"POSTVAR_MARGS", EXP_WHEN_ALWAYS},      {nullptr, EXP_WHEN_WRITER},
    {L"COMPUTED_FUNCTIONS", EXP_WHEN_WRITER}, {L"COMP_METHODS", EXP_WHEN_ALWAYS},
    {L"COMP_MARGS", EXP_WHEN_ALWAYS},         {nullptr, EXP_WHEN_WRITER},
    {L"PREQUERY_FUNCTIONS", EXP_WHEN_WRITER}, {L"PQRY_METHODS", EXP_WHEN_ALWAYS},
    {L"PQRY_MARGS", EXP_WHEN_ALWAYS},         {nullptr, EXP_WHEN_WRITER},
    {L"ROLLUP_FUNCTIONS", EXP_WHEN_WRITER},   {L"ROLLUP_METHODS", EXP_WHEN_ALWAYS},
    {L"ROLLUP_MARGS", EXP_WHEN_ALWAYS},       {L"INPUT_FUNCTIONS", EXP_WHEN_WRITER},
    {nullptr, EXP_WHEN_WRITER},               {L"INPUT_METHODS", EXP_WHEN_ALWAYS},
    {L"INPUT_MARGS", EXP_WHEN_ALWAYS},        {L"DISTMEASURES", EXP_WHEN_DISTMEASURES},
    {L"DISTMEASURE_FUNCTIONS", EXP_WHEN_WRITER}, {L"USERSTATS", EXP_WHEN_USERSTATS},
    {L"USERSTAT_FUNCTIONS", EXP_WHEN_WRITER}, {L"MITIGANTS", EXP_WHEN_ALWAYS},
    {L"COUNTERPARTIES", EXP_WHEN_ALWAYS},     {L"RFVARS", EXP_WHEN_ALWAYS},
    {L"TIMEGRID", EXP_WHEN_ALWAYS},           {L"SCENCF", EXP_WHEN_ALWAYS},
    {L"VARFORMATS", EXP_WHEN_ALWAYS},         {L"FMTCATEGORIES", EXP_WHEN_ALWAYS},
    {L"DRIVER", EXP_WHEN_WRITER},             {L"FILTER", EXP_WHEN_WRITER},
    {L"FORMATXML", EXP_WHEN_FORMATFILE},
};

/* ---- writers of the project store the driver calls (0 written, else failed) ---- */

/* IVARS under parent: the standard instrument variables, then the declared ones in order of first use. */
int32_t exportInstVars(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
/* INSTRUMENTS under parent: every instrument type with its methods, models and inherited defaults. */
int32_t exportInstruments(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
/*
** The groups PROJSTORE_<n> under parent, one per project (project null:
** every project; else that project alone), each with PROJECT and the
** method-name lists; *prototypes is set when a project needs compiled
** prototypes. mode is handed on to the cash-flow writer.
*/
int32_t exportProjectInfo(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, RiskObjectHeader* project,
                          int32_t* prototypes, int32_t mode);
/* CF under a project's group: the project's cash-flow legs; the caller reports failure with 976/156. */
int32_t exportProjCFINFO(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, RiskObjectHeader* project);
/* VARFORMATS and FMTCATEGORIES under parent; with trace set 976/109 comes first. */
int32_t exportFormats(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, int32_t trace);


/* ---- the driver's own items and the writers it calls (0 written, else failed after their messages) ---- */

/* The environment information of VERSION_INFO into the open leaf: 0, or 1 (115 written, the leaf closed). */
int32_t setRskEnv(RiskSession* s, ExpLeaf* leaf);
/*
** A file of the narrow path (len bytes) opened for reading through the
** host file service ioe with pool: the stream, or null (paths of 513
** bytes or more and failed conversions silently; a failed open with
** 976/224).
*/
struct QovIoeExt;
struct QovIoeFile;
QovIoeFile* openfileInput(QovIoeExt* ioe, QOVPool* pool, const char* path, int32_t len);

/*
** MKTDATA under parent: the count of the market-data symbols, their
** records in list order (last word 1 for the run's lag-data market data),
** then the lag-data market data's record once more when it is not one of
** them. 0, or 1 after 976/147.
*/
int32_t exportMktData(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);

/*
** FORMATXML under parent from the run's format file reference: the
** file's byte count and bytes. 0 written or no reference; 1 after 976/220
** (976/221 first for a blank reference).
*/
int32_t exportFormatXml(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);

/*
** The common market-data record into the open leaf, ending with the
** int32 last (exportOneMarketData: 0). 0 written; 1 a write failed (115,
** the leaf closed); 2 nothing written (no object, or a data-set name
** refused), the leaf still open.
*/
int32_t exportOneMarketData(RiskSession* s, RiskObjectHeader* symbol, ExpLeaf* leaf);
int32_t exportOneMarketDataInternal(RiskSession* s, RiskObjectHeader* md, ExpLeaf* leaf, int32_t last);

/* The first directory of the libref's location into path (capacity EXP_PATH_MAX): false when unresolved. */
bool expLibraryPath(RiskSession* s, const char* libref, NameValue* path);

/* RFVARS: every variable of the session with its standard volatility; 0, 1, or 1016 without memory. */
int32_t exportVars(RiskSession* s, QoveitemExt* x, QoveitemStore* parent);

/* Method kinds of the descriptions. */
enum ExpMethodKind : int32_t {
    EXP_MK_INPUT = 2, EXP_MK_PRICING = 3, EXP_MK_TRANSFORM = 5, EXP_MK_PROJECT = 8, EXP_MK_POSTVAR = 9,
    EXP_MK_SCORING = 11, EXP_MK_MITIGATION = 12, EXP_MK_COMPUTED = 15, EXP_MK_POSTLOAD = 16, EXP_MK_MODEL = 17,
    EXP_MK_MOVERRIDE = 18, EXP_MK_PREQUERY = 19, EXP_MK_COMPROLLUP = 20, EXP_MK_ROLLUP = 21,
};
/* One description record (one argument record) of a method object of that kind: 0, or 1 (115, leaf closed). */
int32_t write_method_info(ExpLeaf* leaf, RiskObjectHeader* method, int32_t kind);
int32_t write_method_args(ExpLeaf* leaf, RiskObjectHeader* method, int32_t kind);

/* The method-description pairs and PROJECT_METHODS; each reports its own failure (146 with its word). */
int32_t exportProjectMethods(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent,
                             RiskObjectHeader* project);
int32_t exportPricingMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportModelMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportModelOverrideMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportPostLoadMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportMitigationMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportRftMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
/* The pair of a program kind (its collected methods): kind one of 9, 15, 19, 21, 2. */
int32_t exportProgramMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, int32_t kind);

/* ---- the object items (0 written, else failed after their messages; the driver adds its own) ---- */
int32_t exportArrays(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportRefMaps(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportRefTypes(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportTmxDescs(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportUserOutVars(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportPortfolios(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportDistMeasures(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportDistortionFunctions(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportUserStats(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportUserStatisticFunctions(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportMitigants(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportCounterparties(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportTimeGrids(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);
int32_t exportScenCfs(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent);

/* The stored unit code of an engine time unit: 1 day 25, 2 week 30, 3 month 45, 4 year 60, 5 hour 20, else 0. */
int32_t convertIntervalCode(int32_t unit);
/* Mark in the program the function of every distortion measure that has an object: their count. */
int32_t markDMSRFuncs(RiskSession* s, RiskGenProgram* program);
/* Mark the function of every user statistic of list: their count, or -1 after 976/250 for a missing one. */
int32_t markUserStatFuncs(RiskSession* s, RiskGenProgram* program, const UserStatDef* list);

/*
** "DRIVER": the session's drivers (override flag 1: the session holds the
** override environment). 0, or 1 after 976/130 or 976/115.
*/
int32_t exportDrivers(ExportContext* ctx, RiskSession* s, const char* override, int32_t overrideLen, QoveitemExt* x,
                      QoveitemStore* parent, int32_t overrideFlag);
/*
** The override environment's name split: its library reference (WORK
** without a period) upper-cased and blank-padded into libref, and its
** name. 0; 1 when the reference is not 1 to 8 letters, digits or '_' not
** starting with a digit, or the name is not 1 to 32 of them.
*/
int32_t expOverrideName(const char* env, int32_t envLen, char libref[8], const char** name, int32_t* nameLen);
/*
** The override store's "FILTER" from the table JQX_FILTER of the
** environment in libref: no table, or one without rows, writes nothing and
** gives 0. A table that cannot be opened (976/232) or lacks a column gives
** the item with the count 0; that, a failed write and no memory give
** 976/151 naming env and 1.
*/
int32_t exportOverrideFilters(ExportContext* ctx, const char libref[8], const char* env, int32_t envLen);
/* One driver record: 0, or 1 after 976/115 (the leaf then closed). */
int32_t writeIndividualDriver(ExpLeaf* leaf, const RiskObjectHeader* driver, const RiskDriver* d);
/* "FILTER": every filter of the session (no selection, mode 0). 0, or 1 after 976/130 or 976/115. */
int32_t exportFilters(ExportContext* ctx, RiskSession* s, const char* selection, int32_t selectionLen, QoveitemExt* x,
                      QoveitemStore* parent, int32_t selectionMode, int32_t flag);

/* The program writers after the pricing program; *prototypes set when the program needs compiled prototypes. */
int32_t exportRFTransProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                             RiskObjectHeader* project, int32_t* prototypes, int32_t mode);
int32_t exportMitProgram(RiskSession* s, QoveitemExt* x, QoveitemStore* store, int32_t* prototypes, int32_t mode);
/* The post-valuation, computed-variable, pre-query, roll-up and input programs of the named project (length 0: all). */
int32_t exportPostVarProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                             const char* project, int32_t projectLen, int32_t mode);
int32_t exportComputedVarsProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                                  const char* project, int32_t projectLen, int32_t mode);
int32_t exportPreQueryProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                              const char* project, int32_t projectLen, int32_t mode);
int32_t exportRollupProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                            const char* project, int32_t projectLen, int32_t mode);
int32_t exportInputProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                           const char* project, int32_t projectLen, int32_t mode);

/* The constants of a two-pass program kind (computed variables, pre-query, roll-up, input). */
struct ExpTwoPassKind {
    RiskNameChain RiskProject::*list;     /* the project's method list walked */
    RiskNameChain RiskProject::*second;   /* a second list walked after it (input: counterparty input), or null */
    int32_t (*generate)(RiskSession*);    /* the kind's generator, after rskgen0 */
    const char* word;                     /* kind word of 196, 201 and 234 */
    const QOVChar* item;                  /* the function list item */
    const char* itemName;                 /* its name in 132 */
    int32_t listCode;                     /* every entry's list code; 0: 15 for kind letter 'C', else 20 */
    int32_t onePass;                      /* 1: no re-listing pass (the choosing pass's entries are the list) */
};
/*
** The two passes of a kind: the methods' items, the function list item,
** then (unless the kind has one pass) the methods listed again in a new
** pass (the session's program list). 0 when the export may go on, 1 when
** the store must be given up.
*/
int32_t exportTwoPassProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent,
                             const char* project, int32_t projectLen, const ExpTwoPassKind* kind);

}  // extern "C"

/*
** The objects of kind table t (null: none) that pick(o) finds one for: the
** int32 count of them, then write(o, picked) for each in symbol order while
** the writes return 0. 0, or 1 when the count or a write fails.
*/
template <class Pick, class Write>
int32_t expWriteCounted(ExpLeaf* leaf, const RiskSymTable* t, Pick pick, Write write) {
    int32_t count = 0;
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, &cursor))
        count += pick(o) != nullptr ? 1 : 0;
    int32_t rc = expLeafI32(leaf, count) ? 0 : 1;
    cursor = nullptr;
    for (RiskObjectHeader* o = count > 0 ? rsksymNext(t, &cursor) : nullptr; rc == 0 && o != nullptr;
         o = rsksymNext(t, &cursor))
        if (auto* p = pick(o)) rc = write(o, p);
    return rc;
}
