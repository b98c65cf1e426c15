/*
** The loader instance of sefrane: creation and destruction of the 202-word
** instance table with its private block and its andrith instance, the one
** slot list the table is filled from, the date setters and the operations
** forwarded to andrith. Reached through CreateInstance and DestroyInstance.
*/
#include "qovrskutil.h"

#include <cmath>

#include "instslots.h"
#include "qovext.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskload.h"
#include "qovrskprog.h"
#include "rskcflegs.h"
#include "rskcmpsyms.h"
#include "rskenv.h"
#include "rskhooks.h"

namespace {

/* andrith's CreateInstance and DestroyInstance at 88 and 96 of its record. */
typedef void** (*AndrithCreateFn)(ExtensionRec*, QOVJournal*, void**);
// Both signatures take the extension record first. The table that create returns is the second
// argument of destroy. The byte offsets 88 and 96 correspond to indexes 1 and 2 of qovExtWords,
// which puts word 0 at byte 80 with 8-byte words.
typedef QovStatus (*AndrithDestroyFn)(ExtensionRec*, void**);

/* The runtime instance's operations used here, by slot. */
typedef int32_t (*ImportDataFn)(void**, const void*, int64_t, void*, int32_t, void*);
// The first argument is andrith's own table; the other two are whatever the caller of slot 9
// supplied.
typedef QovStatus (*DestroyDataFn)(void**, void*, void*);

/* Slot 3: imports a RiskData store from a path through andrith slot 4. */
int32_t rsku_importData(void** inst, const QOVChar* path, int32_t pathLen, int32_t withLag,
                        int32_t flags) {
    // The call goes to andrith's table, not to this one, so the instance must have come complete
    // from qovrsku_init, which sets this field as its last step.
    void** rt = rskPrivate(inst)->andrith;
    auto fn = reinterpret_cast<ImportDataFn>(rt[QRI_IMPORTDATA]);
    // A nonzero withLag hands this instance table to andrith as the fourth argument, and zero
    // hands it null. The private block goes along in both cases. The 32-bit pathLen widens to the
    // int64_t of the shared signature without changing its value.
    return fn(rt, path, pathLen, withLag != 0 ? static_cast<void*>(inst) : nullptr, flags,
              rskPrivate(inst));
}

/* Slot 6: imports a RiskData store image through andrith slot 36. */
int32_t rsku_importDataFromMemory(void** inst, const void* image, int32_t imageLen, int32_t withLag,
                                  int32_t flags) {
    void** rt = rskPrivate(inst)->andrith;
    // Path and image imports share ImportDataFn because its source argument is an untyped pointer;
    // only the slot chosen here tells andrith which kind it receives.
    auto fn = reinterpret_cast<ImportDataFn>(rt[QRI_IMPORTDATAFROMMEMORY]);
    // The arguments map as in rsku_importData. As imageLen is an int32_t, an image can be at most
    // 2147483647 long here, even though andrith's parameter is 64 bits wide.
    return fn(rt, image, imageLen, withLag != 0 ? static_cast<void*>(inst) : nullptr, flags,
              rskPrivate(inst));
}

/* Slot 9: forgets the imported parameter matrices through andrith slot 5. */
QovStatus rsku_destroyData(void** inst, void* a, void* b) {
    void** rt = rskPrivate(inst)->andrith;
    // The first argument has to be andrith's table rather than inst. Both a and b pass through
    // unexamined, and andrith's status is returned unchanged.
    return reinterpret_cast<DestroyDataFn>(rt[QRI_DESTROYDATA])(rt, a, b);
}

/* Slot 151. */
QoveaaTable* rsku_getFXSpotAA(void** inst) { return rskPrivate(inst)->fxSpotAA; }

/* Slot 169. */
void** rsku_getQovRskInstHdl(void** inst) { return rskPrivate(inst)->andrith; }

/* A date as the setters keep it: missing unchanged, else truncated toward zero. */
double truncatedDate(double date) {
    // Only a NaN differs from itself. It has to leave before the integer conversion, which is
    // undefined for NaN, and returning the argument itself keeps the caller's missing value as it
    // came.
    if (date != date) return date;
    // The round trip through int64_t drops the fraction: 23010.75 becomes 23010.0, and -1.5
    // becomes -1.0 rather than -2.0. The conversion is defined only for values whose whole part
    // fits in an int64_t.
    return static_cast<double>(static_cast<int64_t>(date));
}

/* Slot 172. */
void rsku_setRunDate(void** inst, double date) { rskPrivate(inst)->runDate = truncatedDate(date); }

/* Slot 173. */
double rsku_getEvalDate(void** inst) { return rskPrivate(inst)->evalDate; }

/* Slot 174. */
void rsku_setEvalDate(void** inst, double date) { rskPrivate(inst)->evalDate = truncatedDate(date); }

/*
** The operations of the instance table, by slot. Slots of operations that
** later modules bring stay null until they come.
*/
#define SEFRANE_SLOT_LIST(X) \
    X(RSKU_DESTROY, rsku_destroy) \
    X(RSKU_IMPORTMETADATA, rsku_importMetadata) \
    X(RSKU_IMPORTDATA, rsku_importData) \
    X(RSKU_IMPORTMETADATAFROMMEMORY, rsku_importMetadataFromMemory) \
    X(RSKU_IMPORTMETADATAOVERRIDE, rsku_importMetadataOverride) \
    X(RSKU_IMPORTDATAFROMMEMORY, rsku_importDataFromMemory) \
    X(RSKU_IMPORTVARFMTS, rsku_importVarFmts) \
    X(RSKU_IMPORTFMTCATEGORIES, rsku_importFmtCategories) \
    X(RSKU_DESTROYDATA, rsku_destroyData) \
    X(RSKU_LOADTAVRELMINIMAL, rsku_loadTavrelMinimal) \
    X(RSKU_LOADTAVRELOVERRIDE, rsku_loadTavrelOverride) \
    X(RSKU_LOADPRICINGPROGRAM, rsku_loadPricingProgramFromMemory) \
    X(RSKU_LOADPOSTVARPROGRAM, rsku_loadPostvarProgramFromMemory) \
    X(RSKU_LOADRFTPROGRAM, rsku_loadRFTProgramFromMemory) \
    X(RSKU_LOADCOMPUTEDPROGRAM, rsku_loadComputedProgramFromMemory) \
    X(RSKU_LOADPREQUERYPROGRAM, rsku_loadPreQueryProgramFromMemory) \
    X(RSKU_LOADROLLUPPROGRAM, rsku_loadRollupProgramFromMemory) \
    X(RSKU_LOADINPUTPROGRAM, rsku_loadInputProgramFromMemory) \
    X(RSKU_LOADDISTORTIONFUNCS, rsku_loadDistortionFuncsFromMemory) \
    X(RSKU_LOADUSERSTATFUNCS, rsku_loadUserStatFuncsFromMemory) \
    X(RSKU_REGISTERMETADATAQOVCMP, rsku_registerMetadataQovcmp) \
    X(RSKU_REGISTERMETADATAPOSTPARSE, rsku_registerMetadataPostParse) \
    X(RSKU_ALIASSYMBOLS, rsku_aliasSymbols) X(RSKU_LINKSYMBOLSSS, rsku_linkSymbolsSS) \
    X(RSKU_LINKSYMBOLSPRC, rsku_linkSymbolsPRC) X(RSKU_LINKSYMBOLSPV, rsku_linkSymbolsPV) \
    X(RSKU_LINKSYMBOLSPL, rsku_linkSymbolsPL) X(RSKU_LINKSYMBOLSCOMP, rsku_linkSymbolsCOMP) \
    X(RSKU_LINKSYMBOLSRU, rsku_linkSymbolsRU) X(RSKU_RESOLVEREFVARS, rsku_resolveRefvars) \
    X(RSKU_INSTRUMENTINIT, rsku_instrumentInit) X(RSKU_POSTVARINIT, rsku_postvarInit) \
    X(RSKU_MKTSTATEINIT, rsku_mktstateInit) X(RSKU_MKTSTATEPOSTVARINIT, rsku_mktstatePostvarInit) \
    X(RSKU_MKTSTATEPOSTVARSCOREINIT, rsku_mktstatePostvarScoreInit) X(RSKU_BASECASETERM, rsku_basecaseTerm) \
    X(RSKU_SETSIMTIMEVARS, rsku_setSimTimeVars) X(RSKU_SETSIMTIMEVARSPV, rsku_setSimTimeVarsPV) \
    X(RSKU_SETSIMTIMEVARSPVLV, rsku_setSimTimeVarsPVLV) X(RSKU_ISSTRESSSTARTDATE, rsku_isStressStartDate) \
    X(RSKU_SETSCENARIONAME, rsku_setScenarioName) \
    X(RSKU_GETPRICEFROMINST, rsku_getPriceFromInst) X(RSKU_GETCURRENTINSTTYPE, rsku_getCurrentInstType) \
    X(RSKU_GETCURRENTCPTYTYPE, rsku_getCurrentCptyType) X(RSKU_GETMLFROMINST, rsku_getMLFromInst) \
    X(RSKU_GETMLFROMCPTY, rsku_getMLFromCpty) X(RSKU_GETMODELBYROLE, rsku_getModelByRole) \
    X(RSKU_GETMODELBYTRANS, rsku_getModelByTrans) X(RSKU_SETMETHODPTRS, rsku_setMethodPtrs) \
    X(RSKU_MARKMETHODSHIDDEN, rsku_markMethodsHidden) \
    X(RSKU_ADDTOCFNUMLIST, rsku_addToCfNumList) X(RSKU_ADDCFLEGENTRY, rsku_addCFLegEntry) \
    X(RSKU_GETCFLEGENTRY, rsku_getCFLegEntry) X(CFMETHOD_CONTAINS, cfMethodContains) \
    X(CFMETHOD_GETLEGVALUEMAT, cfMethodGetLegValueMat) X(CFMETHOD_GETLEGVALUENUM, cfMethodGetLegValueNum) \
    X(CFMETHOD_GETSIM, cfMethodGetSim) X(CFMETHOD_HASVARTYPE, cfMethodHasVarType) \
    X(RSKU_GETRUNDATE, rsku_getRunDate) \
    X(RSKU_REGISTERMETADATAQOVCMPRFT, rsku_registerMetadataQovcmpRFT) \
    X(RSKU_REGISTERMETADATAPOSTPARSERFT, rsku_registerMetadataPostParseRFT) \
    X(RSKU_ALIASSYMBOLSRFT, rsku_aliasSymbolsRFT) X(RSKU_LINKSYMBOLSRFT, rsku_linkSymbolsRFT) \
    X(RSKU_LINKSYMBOLSUSTAT, rsku_linkSymbolsUSTAT) \
    X(RSKU_GETREFMAP, rsku_getRefMap) \
    X(RSKU_GETREFMAPRFFROMSTR, rsku_getRefMapRfFromStr) \
    X(RSKU_GETREFMAPRFFROMKEY, rsku_getRefMapRfFromKey) \
    X(RSKU_GETREFAUTOKEYS, rsku_getRefAutoKeys) \
    X(RSKU_GETREFVARTYPE, rsku_getRefvarType) \
    X(RSKU_GETREFVARROLE, rsku_getRefvarRole) \
    X(RSKU_ISREFVAR, rsku_isRefVar) \
    X(RSKU_GETEXPORTVERSION, rsku_getExportVersion) \
    X(RSKU_GETENCODING, rsku_getEncoding) \
    X(RSKU_GETSMH, rsku_getSMH) \
    X(RSKU_GETPIPELINEFROMQOV, rsku_getPipelineFromQOV) \
    X(RSKU_GETPIPELINETOQOV, rsku_getPipelineToQOV) \
    X(RSKU_GETARRAYS, rsku_getArrays) \
    X(RSKU_GETRFARRAYS, rsku_getRfArrays) \
    X(RSKU_GETSURFACES, rsku_getSurfaces) \
    X(RSKU_FINDARRAY, rsku_findArray) \
    X(RSKU_FINDSURFACEARRAY, rsku_findSurfaceArray) \
    X(RSKU_GETVARS, rsku_getVars) \
    X(RSKU_GETLAGVARS, rsku_getLagVars) \
    X(RSKU_FINDVAR, rsku_findVar) \
    X(RSKU_VARNEEDED, rsku_varNeeded) \
    X(RSKU_GETDYNVOL, rsku_getDynVol) \
    X(RSKU_GETVOLLIST, rsku_getVolList) \
    X(RSKU_GETPRICEARGHASH, rsku_getPriceArgHash) \
    X(RSKU_GETMETHFROMINSTTYPE, rsku_getMethFromInstType) \
    X(RSKU_GETPLFROMINSTTYPE, rsku_getPLFromInstType) \
    X(RSKU_CREATEMODELKEYBYTRANS, rsku_createModelKeyByTrans) \
    X(RSKU_GETMODELMETHOD, rsku_getModelMethod) \
    X(RSKU_GETMODELMETHODS, rsku_getModelMethods) \
    X(RSKU_CLEARMETHODPTRS, rsku_clearMethodPtrs) \
    X(RSKU_GETMITIGANTMETHOD, rsku_getMitigantMethod) \
    X(RSKU_CHECKMITOUTVAR, rsku_checkMitOutVar) \
    X(RSKU_CHECKMITREFERENCE, rsku_checkMitReference) \
    X(RSKU_GETCPTYMETHOD, rsku_getCptyMethod) \
    X(RSKU_GETCPTYLIST, rsku_getCptyList) \
    X(RSKU_GETANYMETHOD, rsku_getANYMethod) \
    X(RSKU_GETINSTLIST, rsku_getInstList) \
    X(RSKU_GETINSTTYPE, rsku_getInstType) \
    X(RSKU_GETOUTVARS, rsku_getOutVars) \
    X(RSKU_GETRSKENVINFO, rsku_getRskEnvInfo) \
    X(RSKU_GETVARFMTS, rsku_getVarFmts) \
    X(RSKU_GETFMTCATEGORIES, rsku_getFmtCategories) \
    X(RSKU_FINDCATEGORYFMT, rsku_findCategoryFmt) \
    X(RSKU_FINDVARFMT, rsku_findVarFmt) \
    X(RSKU_GETANALYSES, rsku_getAnalyses) \
    X(RSKU_GETTGSPECS, rsku_getTGSpecs) \
    X(RSKU_GETPROJECT, rsku_getProject) \
    X(RSKU_SETPROJECT, rsku_setProject) \
    X(RSKU_SETPROJECTBYNAME, rsku_setProjectByName) \
    X(RSKU_SETPROJECTNETTYPE, rsku_setProjectNetType) \
    X(RSKU_SETPROJECTNUMERAIRE, rsku_setProjectNumeraire) \
    X(RSKU_GETPROJECTLIST, rsku_getProjectList) \
    X(RSKU_GETSIMSPEC, rsku_getSimSpec) \
    X(RSKU_GETDNSPEC, rsku_getDNSpec) \
    X(RSKU_GETSENSSPEC, rsku_getSensSpec) \
    X(RSKU_GETSIMANAL, rsku_getSimAnal) \
    X(RSKU_GETPROJECTNETTYPE, rsku_getProjectNetType) \
    X(RSKU_GETPROJECTNUMERAIRE, rsku_getProjectNumeraire) \
    X(RSKU_GETPVMETHODNAMES, rsku_getPVMethodNames) \
    X(RSKU_GETPVMETHODS, rsku_getPVMethods) \
    X(RSKU_GETPROJMETHODNAMES, rsku_getPROJMethodNames) \
    X(RSKU_GETPROJMETHODS, rsku_getPROJMethods) \
    X(RSKU_GETCOMPMETHODNAMES, rsku_getCOMPMethodNames) \
    X(RSKU_GETCOMPMETHODS, rsku_getCOMPMethods) \
    X(RSKU_GETCOMPMETHOD, rsku_getCOMPMethod) \
    X(RSKU_GETPQRYMETHODNAMES, rsku_getPQRYMethodNames) \
    X(RSKU_GETPQRYMETHODS, rsku_getPQRYMethods) \
    X(RSKU_GETPQRYMETHOD, rsku_getPQRYMethod) \
    X(RSKU_GETROLLUPMETHODNAMES, rsku_getROLLUPMethodNames) \
    X(RSKU_GETROLLUPMETHODS, rsku_getROLLUPMethods) \
    X(RSKU_GETROLLUPMETHOD, rsku_getROLLUPMethod) \
    X(RSKU_GETINPUTMETHODNAMES, rsku_getINPUTMethodNames) \
    X(RSKU_GETCINPUTMETHODNAMES, rsku_getCINPUTMethodNames) \
    X(RSKU_GETINPUTMETHODS, rsku_getINPUTMethods) \
    X(RSKU_GETINPUTMETHOD, rsku_getINPUTMethod) \
    X(RSKU_GETDMSRFUNCHASH, rsku_getDMSRFuncHash) \
    X(RSKU_GETDISTORTIONMEASURES, rsku_getDistortionMeasures) \
    X(RSKU_SETDISTORTIONMEASUREACTIVE, rsku_setDistortionMeasureActive) \
    X(RSKU_GETUSERSTATFUNCHASH, rsku_getUserStatFuncHash) \
    X(RSKU_GETUSERSTATISTICS, rsku_getUserStatistics) \
    X(RSKU_SETUSERSTATISTICACTIVE, rsku_setUserStatisticActive) \
    X(RSKU_GETPRCMETHODS, rsku_getPRCMethods) \
    X(RSKU_GETPRCMETHODCOUNT, rsku_getPRCMethodCount) \
    X(RSKU_GETPRCMETHOD, rsku_getPRCMethod) \
    X(RSKU_GETPLMETHODS, rsku_getPLMethods) \
    X(RSKU_GETPLMETHODCOUNT, rsku_getPLMethodCount) \
    X(RSKU_GETPLMETHOD, rsku_getPLMethod) \
    X(RSKU_GETRFTMETHODNAMES, rsku_getRFTMethodNames) \
    X(RSKU_HASRFTMETHODS, rsku_hasRFTMethods) \
    X(RSKU_GETRFTMETHODSENV, rsku_getRFTMethodsEnv) \
    X(RSKU_GETRFTMETHODENV, rsku_getRFTMethodEnv) \
    X(RSKU_GETCPTYMETHODS, rsku_getCPTYMethods) \
    X(RSKU_GETCPTYMETHOD2, rsku_getCPTYMethod) \
    X(RSKU_GETMODMETHODS, rsku_getMODMethods) \
    X(RSKU_GETMOVMETHODS, rsku_getMOVMethods) \
    X(RSKU_GETMITMETHODS, rsku_getMITMethods) \
    X(RSKU_GETMITMETHOD, rsku_getMITMethod) \
    X(RSKU_GETPORTFOLIOSPEC, rsku_getPortfolioSpec) \
    X(RSKU_GETPORTFOLIODEFAULT, rsku_getPortfolioDefault) \
    X(RSKU_GETMARKETDATA, rsku_getMarketData) \
    X(RSKU_GETFXSPOTAA, rsku_getFXSpotAA) \
    X(RSKU_GETTMXSPECS, rsku_getTmxSpecs) \
    X(RSKU_GETTMX, rsku_getTmx) \
    X(RSKU_HASTMXSPECS, rsku_hasTmxSpecs) \
    X(RSKU_HASDYNTMXSPECS, rsku_hasDynTmxSpecs) \
    X(RSKU_GETDRIVERS, rsku_getDrivers) \
    X(RSKU_FINDDRIVER, rsku_findDriver) \
    X(RSKU_GETFILTERS, rsku_getFilters) \
    X(RSKU_FINDFILTER, rsku_findFilter) \
    X(RSKU_GETSCENCF, rsku_getScenCf) \
    X(RSKU_GETFORMATXML, rsku_getFormatXml) \
    X(RSKU_GETQOVRSKINSTHDL, rsku_getQovRskInstHdl) \
    X(RSKU_SETRUNDATE, rsku_setRunDate) \
    X(RSKU_GETEVALDATE, rsku_getEvalDate) \
    X(RSKU_SETEVALDATE, rsku_setEvalDate) \
    X(RSKU_GETINSTVARS, rsku_getInstVars) \
    X(RSKU_GETNUMINSTVARS, rsku_getNumInstVars) \
    X(RSKU_GETGBMFLAG, rsku_getGBMFlag) \
    X(RSKU_GETINSTVARFORNAME, rsku_getInstVarForName) \
    X(RSKU_GETNAMEINFOFORINSTVARS, rsku_getNameInfoForInstVars) \
    X(RSKU_GETNAMEINFOFORALLINSTVARS, rsku_getNameInfoForAllInstVars) \
    X(RSKU_GETNUMUSEROUTVARS, rsku_getNumUserOutVars) \
    X(RSKU_GETUSEROUTVARS, rsku_getUserOutVars) \
    X(RSKU_GETMKTDATASRCS, rsku_getMktDataSrcs) \
    X(RSKU_GETSCENCFINFO, rsku_getScenCfInfo) \
    X(RSKU_GETREFREZU, rsku_getRefRezu) \
    X(RSKU_GETREFAUTOREZU, rsku_getRefAutoRezu) \
    X(RSKU_GETREFVARTYPES, rsku_getRefVarTypes)

// This table and kSlotNumbers expand from the same list, so the numbers checked at compile time
// are the ones filled in at run time. Each entry carries its own slot number, so the order of the
// list has no effect.
const InstSlotEntry kSefraneSlots[] = {SEFRANE_SLOT_LIST(INSTSLOT_ENTRY)};

/* The slot numbers of the list: operation slots of the table, each listed once, none of the null slots. */
constexpr int32_t kSlotNumbers[] = {SEFRANE_SLOT_LIST(INSTSLOT_NUMBER)};
// These are the numbers between 1 and 195 that SefraneSlot leaves out. An operation that takes one
// of them needs its enum value and list entry, and its number has to leave this array.
constexpr int32_t kNullSlots[] = {170, 175, 176};
// The bounds 1 and 195 keep operations off word 0, which holds the private block, and off the data
// words 196 to 201. An operation numbered beyond 195 would collide with those data words.
static_assert(instSlotsValid(kSlotNumbers, 1, 195, kNullSlots));

}  // namespace

static_assert(sizeof(void*) == 8, "the instance table is a table of 64-bit words");
// 202 words of 8 bytes make 1616. Holders address the table by fixed word numbers, so a change of
// SEFRANE_WORDS stops the build here until this size is changed too.
static_assert(SEFRANE_WORDS * sizeof(void*) == 1616);

/*
** qovrsku_init (CreateInstance): the instance pool, the table and the
** private block from it, andrith loaded by name and its one instance made
** with this table. Null on any failure, with everything released again.
*/
void** qovrsku_init(ExtensionRec* rec, void* callerArg) {
    (void)rec;
    QOVHandle* h = Exported_QOVHandle;
    // Nothing has been acquired yet, so these early exits have nothing to release.
    if (h == nullptr || h->qovPoolCreate == nullptr) return nullptr;
    QOVPoolParams params{};
    QOVPool* pool = h->qovPoolCreate(h, &params, L"OSTRELUTIL Pool", nullptr);
    if (pool == nullptr) return nullptr;
    // The table and the private block come from the instance's own pool, so destroying the pool
    // frees both. Zeroed memory matters: unfilled slots read as null, and rsku_destroy tests the
    // fields of the private block for null to learn what was ever made.
    auto** inst = static_cast<void**>(
        qovmAllocTracker(__FILE__, __LINE__, pool, SEFRANE_WORDS * sizeof(void*), QOV_ALLOC_ZERO));
    auto* priv = static_cast<SefranePrivate*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(SefranePrivate), QOV_ALLOC_ZERO));
    // One test covers both allocations, since destroying the pool also frees whichever of the two
    // succeeded.
    if (inst == nullptr || priv == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    // rskPrivate reads this word, so it must be set before the table is handed to andrith or any
    // operation is called on it.
    inst[SEFRANE_W_PRIVATE] = priv;
    priv->pool = pool;
    // The journal is stored as given, null included, and rskJournal casts it back to the same
    // type.
    inst[SEFRANE_W_JOURNAL] = callerArg;
    auto* journal = static_cast<QOVJournal*>(callerArg);
    // The 7 is the character count of the name and has to change with it.
    priv->andrithExt = h->qovExtensionLoad(h, L"andrith", 7, journal, nullptr);
    if (priv->andrithExt == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    // The operations go in before andrith's create runs, because create receives this table and
    // may keep or use it.
    for (const InstSlotEntry& e : kSefraneSlots) inst[e.slot] = e.op;
    auto create = reinterpret_cast<AndrithCreateFn>(qovExtWords(priv->andrithExt)[1]);
    // A missing create entry and a create that returns null end in the same cleanup below. Until
    // create returns, priv->andrith is still null, so the operations that forward to andrith
    // cannot be used from inside it.
    priv->andrith = create != nullptr ? create(priv->andrithExt, journal, inst) : nullptr;
    if (priv->andrith == nullptr) {
        // The extension goes before the pool, because the pointer to its record is read from the
        // private block, which is pool memory.
        priv->andrithExt->release(priv->andrithExt);
        pool->destroy(pool);
        return nullptr;
    }
    // The caller now owns the instance and ends it with rsku_destroy, which also destroys the pool
    // behind this pointer.
    return inst;
}

/* Frees every cash-flow leg entry back to the instance pool and empties the list. */
void rsku_releaseCFLegEntries(void** inst) {
    SefranePrivate* priv = rskPrivate(inst);
    CfLegEntry* e = priv->cfLegEntries;
    while (e != nullptr) {
        // The link is read before the entry is freed, as it lies inside the freed memory.
        CfLegEntry* next = e->next;
        priv->pool->free(priv->pool, e);
        e = next;
    }
    // Clearing the head leaves a valid empty list, so a second call does nothing and new entries
    // can be added while the instance lives on.
    priv->cfLegEntries = nullptr;
}

/*
** Slot 1: releases, in order, the leg entries, both pipelines, the FX-spot
** index, qoveaa, the andrith instance and extension, the encoding handle,
** the case-folding objects of the hashes, and last the instance pool
** (table, private block and every record).
*/
QovStatus rsku_destroy(void** inst) {
    // Null is the only bad argument detected. Any other pointer must be a table returned by
    // qovrsku_init and not yet destroyed.
    if (inst == nullptr) return QOV_S_BADARG;
    SefranePrivate* priv = rskPrivate(inst);
    // The entries return to the instance pool, so this must precede the destruction of the pool.
    rsku_releaseCFLegEntries(inst);
    // The objects below are tested one by one because an instance may be destroyed before any
    // store was imported, when those fields are still null.
    if (priv->pipeToQov != nullptr) priv->pipeToQov->destroy(priv->pipeToQov);
    if (priv->pipeFromQov != nullptr) priv->pipeFromQov->destroy(priv->pipeFromQov);
    // The index is a qoveaa table, so it goes while the qoveaa extension is still held; the
    // release of that extension follows.
    if (priv->fxSpotAA != nullptr) priv->fxSpotAA->destroy(priv->fxSpotAA);
    if (priv->aaExt != nullptr) priv->aaExt->base.release(&priv->aaExt->base);
    if (priv->andrith != nullptr) {
        // Word 2 is the counterpart of the create entry at word 1. The instance is destroyed first
        // because its destroy operation is reached through the extension record released next.
        auto destroy = reinterpret_cast<AndrithDestroyFn>(qovExtWords(priv->andrithExt)[2]);
        destroy(priv->andrithExt, priv->andrith);
    }
    if (priv->andrithExt != nullptr) priv->andrithExt->release(priv->andrithExt);
    if (priv->encodingHandle != nullptr) priv->encodingHandle->destroy(priv->encodingHandle);
    // This list is the one place from which hashes are deleted. Fields such as varHash or instHash
    // also point to hashes, so deleting through them as well would delete a hash twice. The walk
    // needs the private block and must come before the pool goes.
    for (RskHashNode* n = priv->hashes; n != nullptr; n = n->next) qovrsk_hashdelete(n->hash);
    // The pool pointer is copied out first because the private block that holds it is freed by the
    // destroy call. Afterwards inst, priv and every record obtained from the instance are
    // dangling.
    QOVPool* pool = priv->pool;
    pool->destroy(pool);
    return QOV_OK;
}
