/*
** The loader instance's accessors of a loaded environment: collection
** getters, lookups by name (the find-by-name rule), reference rezu and
** types, methods and models of types, and the current project. Called by
** slot from the client procedure, the grid extension and andrith.
*/
#include "rskenv.h"

#include <cstring>

#include "qovcmp.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovtwvutil.h"

namespace {

SefranePrivate* P(void** inst) { return rskPrivate(inst); }

/* Length of a fixed field up to its first zero byte. */
int32_t fieldLen(const char* f, int32_t width) {
    int32_t n = 0;
    while (n < width && f[n] != 0) ++n;
    return n;
}

/* A method of a kind's hash by NUL-terminated name: 0 and the method, else -1 and null. */
int32_t methodIn(QovRskHash* hash, const char* name, MethodSpec** out) {
    *out = hash != nullptr && name != nullptr ? static_cast<MethodSpec*>(qovrsk_hashfind(hash, name)) : nullptr;
    return *out != nullptr ? 0 : -1;
}

/* Writes a list head through out; 0. */
template <typename T>
int32_t give(T* head, T** out) {
    *out = head;
    return 0;
}

/* The current project's method-name list, empty without one. */
int32_t projectList(void** inst, RskProjList which, MethodName** out) {
    Project* p = P(inst)->currentProject;
    *out = p != nullptr ? p->listHead[which] : nullptr;
    return 0;
}

}  // namespace

/* ------------------------------------------------------ Find-by-name rule */

/*
** Looks name up in hash: length <= 0 means NUL-terminated; at most 256
** characters count; the name ends at a zero byte; trailing blanks are
** dropped. An empty name or a missing hash finds nothing.
*/
void* rsku_findByName(QovRskHash* hash, const char* name, int32_t length) {
    if (hash == nullptr || name == nullptr) return nullptr;
    int32_t n = 0;
    int32_t limit = length > 0 ? length : INT32_MAX;
    if (limit > 256) limit = 256;
    while (n < limit && name[n] != 0) ++n;
    while (n > 0 && name[n - 1] == ' ') --n;
    if (n == 0) return nullptr;
    char buf[257];
    memcpy(buf, name, static_cast<size_t>(n));
    buf[n] = 0;
    return qovrsk_hashfind(hash, buf);
}

ArraySpec* rsku_findArray(void** inst, const char* name, int32_t length) {
    return static_cast<ArraySpec*>(rsku_findByName(P(inst)->arrayHash, name, length));
}
ArraySpec* rsku_findSurfaceArray(void** inst, const char* name, int32_t length) {
    return static_cast<ArraySpec*>(rsku_findByName(P(inst)->surfaceHash, name, length));
}
RfVarSpec* rsku_findVar(void** inst, const char* name, int32_t length) {
    return static_cast<RfVarSpec*>(rsku_findByName(P(inst)->varHash, name, length));
}
const char* rsku_getDynVol(void** inst, const char* name, int32_t length) {
    auto* d = static_cast<DynVolEntry*>(rsku_findByName(P(inst)->dynVolHash, name, length));
    return d != nullptr ? d->volName : nullptr;
}
VarFormat* rsku_findVarFmt(void** inst, const char* name, int32_t length) {
    return static_cast<VarFormat*>(rsku_findByName(P(inst)->varFmtHash, name, length));
}
VarFormat* rsku_findCategoryFmt(void** inst, const char* name, int32_t length) {
    return static_cast<VarFormat*>(rsku_findByName(P(inst)->fmtCatHash, name, length));
}
DriverSpec* rsku_findDriver(void** inst, const char* name, int32_t length) {
    return static_cast<DriverSpec*>(rsku_findByName(P(inst)->driverHash, name, length));
}
FilterSpec* rsku_findFilter(void** inst, const char* name, int32_t length) {
    return static_cast<FilterSpec*>(rsku_findByName(P(inst)->filterHash, name, length));
}
InstVar* rsku_getInstVarForName(void** inst, const char* name, int32_t length) {
    return static_cast<InstVar*>(rsku_findByName(P(inst)->instVarHash, name, length));
}

/*
** Slot 62: 1 when the name is a variable, or the element name of a lag
** variable whose name is a proper prefix of it (case-blind); else 0.
*/
int32_t rsku_varNeeded(void** inst, const char* name, int32_t length) {
    if (rsku_findVar(inst, name, length) != nullptr) return 1;
    if (length <= 0) return 0;
    QOVCollator* coll = P(inst)->encodingHandle;
    for (LagVarSpec* lag = P(inst)->lagVarList; lag != nullptr; lag = lag->next) {
        int32_t ll = fieldLen(lag->name, 32);
        if (ll >= length || qovtwvCompup(coll, lag->name, name, ll) != 0) continue;
        for (int32_t k = 0; k < lag->elementCount; ++k) {
            const char* e = lag->elementNames[k];
            if (fieldLen(e, 40) == length && qovtwvCompup(coll, e, name, length) == 0) return 1;
        }
    }
    return 0;
}

/* Slot 153: first description of that name (length first, then case-blind). */
TmxDesc* rsku_getTmx(void** inst, const char* name, int32_t length) {
    SefranePrivate* priv = P(inst);
    for (int32_t i = 0; i < priv->tmxCount; ++i) {
        TmxDesc* d = &priv->tmxDescs[i];
        if (fieldLen(d->name, 32) == length && qovtwvCompup(priv->encodingHandle, d->name, name, length) == 0)
            return d;
    }
    return nullptr;
}

/* Slot 192: the scenario cash-flow description of a NUL-terminated name. */
ScenCfDesc* rsku_getScenCfInfo(void** inst, const char* name) {
    SefranePrivate* priv = P(inst);
    if (name == nullptr) return nullptr;
    int32_t len = static_cast<int32_t>(strlen(name));
    for (int32_t i = 0; i < priv->scenCfCount; ++i) {
        ScenCfDesc* d = &priv->scenCfDescs[i];
        if (fieldLen(d->name, 32) == len && qovtwvCompup(priv->encodingHandle, d->name, name, len) == 0) return d;
    }
    return nullptr;
}

/* Slot 88: first instrument type of that name in list order. */
InstType* rsku_getInstType(void** inst, const char* name, int32_t length) {
    SefranePrivate* priv = P(inst);
    for (InstType* t = priv->instList; t != nullptr; t = t->next)
        if (fieldLen(t->name, 32) == length && qovtwvCompup(priv->encodingHandle, t->name, name, length) == 0)
            return t;
    return nullptr;
}

/* ------------------------------------------------------- Method lookups */

int32_t rsku_getANYMethod(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->allMethodsHash, name, out); }
int32_t rsku_getCPTYMethod(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->allMethodsHash, name, out); }
int32_t rsku_getCOMPMethod(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->compHash, name, out); }
int32_t rsku_getPQRYMethod(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->pqryHash, name, out); }
int32_t rsku_getROLLUPMethod(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->rollupHash, name, out); }
int32_t rsku_getINPUTMethod(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->inputHash, name, out); }
int32_t rsku_getPRCMethod(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->prcHash, name, out); }
int32_t rsku_getPLMethod(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->plHash, name, out); }
int32_t rsku_getRFTMethodEnv(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->rftHash, name, out); }
int32_t rsku_getMITMethod(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->mitHash, name, out); }
int32_t rsku_getModelMethod(void** inst, const char* name, MethodSpec** out) { return methodIn(P(inst)->modHash, name, out); }

/* ----------------------------------------------------------- Collections */

int32_t rsku_getArrays(void** inst, ArraySpec** out, int32_t* count) {
    if (count != nullptr) *count = P(inst)->arrayCount;
    return give(P(inst)->arrayList, out);
}
int32_t rsku_getRfArrays(void** inst, ArraySpec** out, int32_t* count) {
    if (count != nullptr) *count = P(inst)->rfArrayCount;
    return give(P(inst)->rfArrayList, out);
}
int32_t rsku_getSurfaces(void** inst, SurfaceDims** out, int32_t* count) {
    if (count != nullptr) *count = P(inst)->surfaceCount;
    return give(P(inst)->surfaceList, out);
}
int32_t rsku_getVars(void** inst, RfVarSpec** out) { return give(P(inst)->varList, out); }
int32_t rsku_getLagVars(void** inst, LagVarSpec** out) { return give(P(inst)->lagVarList, out); }
DynVolEntry* rsku_getVolList(void** inst, int32_t* count) {
    if (count != nullptr) *count = P(inst)->volCount;
    return P(inst)->volList;
}
int32_t rsku_getCptyList(void** inst, CptyType** out) { return give(P(inst)->cptyList, out); }
int32_t rsku_getInstList(void** inst, InstType** out) { return give(P(inst)->instList, out); }
int32_t rsku_getRskEnvInfo(void** inst, EnvInfo** out) { return give(P(inst)->envInfo, out); }
int32_t rsku_getVarFmts(void** inst, VarFormat** out) { return give(P(inst)->varFmtList, out); }
int32_t rsku_getFmtCategories(void** inst, VarFormat** out) { return give(P(inst)->fmtCatList, out); }
int32_t rsku_getAnalyses(void** inst, Analysis** out) { return give(P(inst)->analysisList, out); }
int32_t rsku_getTGSpecs(void** inst, TGSpec** out) { return give(P(inst)->tgList, out); }
int32_t rsku_getProjectList(void** inst, Project** out) { return give(P(inst)->projectList, out); }
int32_t rsku_getPVMethods(void** inst, MethodSpec** out) { return give(P(inst)->pvList, out); }
int32_t rsku_getPROJMethods(void** inst, MethodSpec** out) { return give(P(inst)->projMethList, out); }
int32_t rsku_getCOMPMethods(void** inst, MethodSpec** out) { return give(P(inst)->compList, out); }
int32_t rsku_getPQRYMethods(void** inst, MethodSpec** out) { return give(P(inst)->pqryList, out); }
int32_t rsku_getROLLUPMethods(void** inst, MethodSpec** out) { return give(P(inst)->rollupList, out); }
int32_t rsku_getINPUTMethods(void** inst, MethodSpec** out) { return give(P(inst)->inputList, out); }
int32_t rsku_getDistortionMeasures(void** inst, DistortionMeasure** out) { return give(P(inst)->dmList, out); }
int32_t rsku_getUserStatistics(void** inst, UserStatistic** out) { return give(P(inst)->usList, out); }
int32_t rsku_getPRCMethods(void** inst, MethodSpec** out) { return give(P(inst)->prcList, out); }
int32_t rsku_getPLMethods(void** inst, MethodSpec** out) { return give(P(inst)->plList, out); }
int32_t rsku_getRFTMethodsEnv(void** inst, MethodSpec** out) { return give(P(inst)->rftList, out); }
int32_t rsku_getCPTYMethods(void** inst, MethodSpec** out) { return give(P(inst)->scoringList, out); }
int32_t rsku_getMODMethods(void** inst, MethodSpec** out) { return give(P(inst)->modList, out); }
int32_t rsku_getModelMethods(void** inst, MethodSpec** out) { return give(P(inst)->modList, out); }
int32_t rsku_getMOVMethods(void** inst, MethodSpec** out) { return give(P(inst)->movList, out); }
int32_t rsku_getMITMethods(void** inst, MethodSpec** out) { return give(P(inst)->mitList, out); }
int32_t rsku_getPortfolioSpec(void** inst, Portfolio** out) { return give(P(inst)->portfolioList, out); }
int32_t rsku_getDrivers(void** inst, DriverSpec** out) { return give(P(inst)->driverList, out); }
int32_t rsku_getFilters(void** inst, FilterSpec** out) { return give(P(inst)->filterList, out); }
int32_t rsku_getInstVars(void** inst, InstVar** out) { return give(P(inst)->instVarList, out); }
int32_t rsku_getUserOutVars(void** inst, OutVarSpec** out) { return give(P(inst)->userOutVars, out); }
int32_t rsku_getPRCMethodCount(void** inst) { return P(inst)->prcCount; }
int32_t rsku_getPLMethodCount(void** inst) { return P(inst)->plCount; }
int32_t rsku_getTmxSpecs(void** inst, TmxDesc** out) {
    *out = P(inst)->tmxCount > 0 ? P(inst)->tmxDescs : nullptr;
    return P(inst)->tmxCount;
}
int32_t rsku_hasTmxSpecs(void** inst) { return P(inst)->tmxCount > 0 ? 1 : 0; }
int32_t rsku_hasDynTmxSpecs(void** inst) {
    for (int32_t i = 0; i < P(inst)->tmxCount; ++i)
        if (P(inst)->tmxDescs[i].type == 3) return 1;
    return 0;
}
int32_t rsku_getScenCf(void** inst, ScenCfDesc** out) {
    *out = P(inst)->scenCfDescs;
    return P(inst)->scenCfCount;
}
int32_t rsku_getFormatXml(void** inst, int32_t* length, char** text) {
    *length = P(inst)->formatXmlLen;
    *text = P(inst)->formatXml;
    return 0;
}
int32_t rsku_getNumInstVars(void** inst) { return P(inst)->instVarCount; }
int32_t rsku_getGBMFlag(void** inst) { return P(inst)->gbmFlag; }
int32_t rsku_getNumUserOutVars(void** inst) { return P(inst)->userOutVarCount; }
int32_t rsku_getMktDataSrcs(void** inst, int32_t* count, MarketDataSource** out) {
    *count = P(inst)->marketDataCount;
    *out = P(inst)->marketData;
    return 0;
}
QovRskHash* rsku_getDMSRFuncHash(void** inst) { return P(inst)->dmFuncHash; }
QovRskHash* rsku_getUserStatFuncHash(void** inst) { return P(inst)->usFuncHash; }
int32_t rsku_getExportVersion(void** inst) { return P(inst)->exportVersion; }
int32_t rsku_getEncoding(void** inst) { return P(inst)->encoding; }
QOVCollator* rsku_getSMH(void** inst) { return P(inst)->encodingHandle; }

/*
** Slot 52: the pipeline from host texts into the store encoding, made on
** first use; null while no store has named its encoding.
*/
QOVTranscoder* rsku_getPipelineFromQOV(void** inst) {
    SefranePrivate* priv = P(inst);
    QOVLangService* ls = Exported_QOVHandle != nullptr ? Exported_QOVHandle->languageService : nullptr;
    if (priv->pipeFromQov == nullptr && priv->encoding > 0 && ls != nullptr && ls->fromKernelCreate != nullptr)
        priv->pipeFromQov = ls->fromKernelCreate(ls, priv->encoding, 0, 0);
    return priv->pipeFromQov;
}

/* Slot 53: the pipeline from the store encoding into host texts, made the same way. */
QOVTranscoder* rsku_getPipelineToQOV(void** inst) {
    SefranePrivate* priv = P(inst);
    QOVLangService* ls = Exported_QOVHandle != nullptr ? Exported_QOVHandle->languageService : nullptr;
    if (priv->pipeToQov == nullptr && priv->encoding > 0 && ls != nullptr && ls->toKernelCreate != nullptr)
        priv->pipeToQov = ls->toKernelCreate(ls, priv->encoding, 0, 0);
    return priv->pipeToQov;
}

/* Slots 128 and 131: the active flag of the index-th record, when the records exist. */
void rsku_setDistortionMeasureActive(void** inst, int32_t index, uint8_t flag) {
    DistortionMeasure* d = P(inst)->dmList;
    for (int32_t i = 0; d != nullptr && i < index; ++i) d = d->next;
    if (d != nullptr && index >= 0) d->active = flag;
}
void rsku_setUserStatisticActive(void** inst, int32_t index, uint8_t flag) {
    UserStatistic* u = P(inst)->usList;
    for (int32_t i = 0; u != nullptr && i < index; ++i) u = u->next;
    if (u != nullptr && index >= 0) u->active = flag;
}

/* --------------------------------------------------------- Name information */

namespace {

/* count zero-filled records from pool; message 1 and null when they cannot be had. */
NameInfo* nameInfos(void** inst, QOVPool* pool, int32_t count) {
    uint64_t bytes = sizeof(NameInfo) * static_cast<uint64_t>(count);
    auto* recs = static_cast<NameInfo*>(qovmAllocTracker(__FILE__, __LINE__, pool, bytes, QOV_ALLOC_ZERO));
    if (recs == nullptr && rskJournal(inst) != nullptr)
        qovlStatusToJnl(rskJournal(inst), QOV_LVL_ERROR, RSK_S_MEMFAIL, static_cast<long long>(bytes));
    return recs;
}

}  // namespace

/* Slot 183: one record per instrument variable in list order; 0, or -1 when none can be had. */
int32_t rsku_getNameInfoForAllInstVars(void** inst, QOVPool* pool, NameInfo** out, int32_t* count) {
    SefranePrivate* priv = P(inst);
    *out = nullptr;
    *count = 0;
    int32_t n = 0;
    for (InstVar* v = priv->instVarList; v != nullptr; v = v->next) ++n;
    if (priv->instVarCount == 0 || n == 0) return 0;
    NameInfo* recs = nameInfos(inst, pool, n);
    if (recs == nullptr) return -1;
    int32_t i = 0;
    for (InstVar* v = priv->instVarList; v != nullptr; v = v->next, ++i) {
        memcpy(recs[i].name, v->name, 32);
        if (v->typeCode == 2 || v->typeCode == 10) {
            recs[i].kind = 0;
            recs[i].attr[0] = v->length;
        } else if (v->typeCode == 60) {
            recs[i].kind = 2;
            recs[i].attr[0] = 8 * v->length;
        } else {
            recs[i].kind = 1;
            recs[i].attr[0] = 8;
        }
    }
    *out = recs;
    *count = n;
    return 0;
}

/* Slot 182: one record per description of the caller's list; 0, or -1 when none can be had. */
int32_t rsku_getNameInfoForInstVars(void** inst, QOVPool* pool, NameInfo** out, int32_t* count,
                                    const NameInfoDesc* list) {
    *out = nullptr;
    *count = 0;
    int32_t n = 0;
    for (const NameInfoDesc* d = list; d != nullptr; d = d->next) ++n;
    if (n == 0) return 0;
    NameInfo* recs = nameInfos(inst, pool, n);
    if (recs == nullptr) return -1;
    int32_t i = 0;
    for (const NameInfoDesc* d = list; d != nullptr; d = d->next, ++i) {
        size_t len = d->nameLen >= 0 ? static_cast<size_t>(d->nameLen) : strlen(d->name);
        memcpy(recs[i].name, d->name, len < 32 ? len : 32);
        if (d->character != 0) {
            recs[i].kind = 0;
            recs[i].attr[0] = d->size;
        } else if (d->size > 0) {
            recs[i].kind = 2;
            recs[i].attr[0] = 8 * d->size + 8;
        } else {
            recs[i].kind = 1;
            recs[i].attr[0] = 8;
        }
    }
    *out = recs;
    *count = n;
    return 0;
}

/* ------------------------------------------------ Reference rezu and types */

int32_t rsku_getRefvarType(void** inst, const char* typeName, int32_t* code) {
    auto* t = static_cast<RefType*>(rsku_findByName(P(inst)->refTypeHash, typeName, 0));
    if (t == nullptr) return -1;
    *code = t->typeCode;
    return 0;
}
int32_t rsku_getRefvarRole(void** inst, const char* typeName, int32_t* code) {
    auto* t = static_cast<RefType*>(rsku_findByName(P(inst)->refTypeHash, typeName, 0));
    if (t == nullptr) return -1;
    *code = t->roleCode;
    return 0;
}
/* Slot 48: 1 when the name (at most 32 characters) is a reference type. */
int32_t rsku_isRefVar(void** inst, const char* name, int32_t length) {
    if (P(inst)->refTypeHash == nullptr || name == nullptr || length <= 0 || length > 32) return 0;
    char key[33] = {};
    memcpy(key, name, static_cast<size_t>(length));
    return qovrsk_hashfind(P(inst)->refTypeHash, key) != nullptr ? 1 : 0;
}
RefMapEntry* rsku_getRefRezu(void** inst) { return P(inst)->refMapList; }
RefMapEntry* rsku_getRefAutoRezu(void** inst) { return P(inst)->autoMapList; }
RefType* rsku_getRefVarTypes(void** inst) { return P(inst)->refTypeList; }

/* Slot 42: the ordinary entry of a 99-byte key, or null. */
RefMapEntry* rsku_getRefMap(void** inst, const RefMapKey* key) {
    if (P(inst)->refMapHash == nullptr) return nullptr;
    return static_cast<RefMapEntry*>(qovrsk_hashfind(P(inst)->refMapHash, key->typeName));
}

/* The automatic entry of the key's map name, or null. */
RefMapEntry* rsku_getAutoRefMap(void** inst, const RefMapKey* key) {
    if (P(inst)->autoMapHash == nullptr) return nullptr;
    char name[34] = {};
    memcpy(name, key->typeName, 33);
    return static_cast<RefMapEntry*>(qovrsk_hashfind(P(inst)->autoMapHash, name));
}

/*
** Slot 44: the target of a map key: the ordinary entry's; 1 for the key
** value "_#_" (missing); the key value itself for built-in types and
** automatic maps; else -1.
*/
int32_t rsku_getRefMapRfFromKey(void** inst, const RefMapKey* key, char* target) {
    RefMapEntry* e = rsku_getRefMap(inst, key);
    if (e != nullptr) {
        memcpy(target, e->target, fieldLen(e->target, 36) + 1);
        return 0;
    }
    int32_t k1 = fieldLen(key->key1, 33);
    if (k1 == 0 || key->key2[0] != 0) return -1;
    if (k1 == 3 && memcmp(key->key1, "_#_", 3) == 0) return 1;
    char name[34] = {};
    memcpy(name, key->typeName, 33);
    auto* t = static_cast<RefType*>(P(inst)->refTypeHash != nullptr ? qovrsk_hashfind(P(inst)->refTypeHash, name) : nullptr);
    if ((t != nullptr && t->builtIn != 0) || rsku_getAutoRefMap(inst, key) != nullptr) {
        memcpy(target, key->key1, static_cast<size_t>(k1));
        target[k1] = 0;
        return 0;
    }
    return -1;
}

/* Slot 43: a text type.first.second split at its first two dots, answered as slot 44. */
int32_t rsku_getRefMapRfFromStr(void** inst, const char* text, char* target) {
    RefMapKey key{};
    char* fields[3] = {key.typeName, key.key1, key.key2};
    int f = 0, at = 0;
    for (const char* c = text; *c != 0; ++c) {
        if (*c == '.' && f < 2) {
            ++f;
            at = 0;
            continue;
        }
        if (at >= 32) return -1;
        fields[f][at++] = *c;
    }
    return rsku_getRefMapRfFromKey(inst, &key, target);
}

/* Slot 45: the two key-variable names of the automatic map of a type name; -1 when none. */
int32_t rsku_getRefAutoKeys(void** inst, const char* typeName, char* key1, char* key2) {
    RefMapKey key{};
    size_t n = strlen(typeName);
    if (n > 32) return -1;
    memcpy(key.typeName, typeName, n);
    RefMapEntry* e = rsku_getAutoRefMap(inst, &key);
    if (e == nullptr) return -1;
    memcpy(key1, e->key1, 33);
    memcpy(key2, e->key2, 33);
    return 0;
}

/* ------------------------------------------------- Types, methods and models */

/* Slot 65: the argument hash of the pricing method of that name, or null. */
QovRskHash* rsku_getPriceArgHash(void** inst, const char* methodName) {
    MethodSpec* m = nullptr;
    return rsku_getPRCMethod(inst, methodName, &m) == 0 ? m->argHash : nullptr;
}

namespace {

/* The method of instrument type t (null: typeName is looked up as a method name), as slot 67 gives it. */
MethodSpec* methodOfType(SefranePrivate* priv, const InstType* t, const char* typeName, char* methodName, int32_t* mcType,
                         int32_t* mcReps, int32_t kind) {
    QovRskHash* hash = priv->allMethodsHash;
    memset(methodName, 0, 33);
    if (t != nullptr) {
        bool postLoad = kind == RSK_METH_POSTLOAD;
        memcpy(methodName, postLoad ? t->postLoadMethod : t->pricingMethod, 32);
        hash = postLoad ? priv->plHash : priv->prcHash;
        *mcType = t->mcType;
        *mcReps = t->mcReplications;
    } else {
        strncpy(methodName, typeName, 32);
        *mcType = 0;
        *mcReps = 0;
    }
    MethodSpec* m = nullptr;
    methodIn(hash, methodName, &m);
    return m;
}

}  // namespace

/*
** Slot 67: the pricing (kind 16: post-load) method of an instrument type,
** with its name and Monte Carlo settings; an unknown type name is looked
** up as a method name in the all-methods hash.
*/
MethodSpec* rsku_getMethFromInstType(void** inst, const char* typeName, char* methodName, int32_t* mcType,
                                     int32_t* mcReps, int32_t kind) {
    SefranePrivate* priv = P(inst);
    auto* t = static_cast<InstType*>(priv->instHash != nullptr ? qovrsk_hashfind(priv->instHash, typeName) : nullptr);
    return methodOfType(priv, t, typeName, methodName, mcType, mcReps, kind);
}

/* Slot 68: the post-load method of a type named by a text cut at its first NUL or blank. */
MethodSpec* rsku_getPLFromInstType(void** inst, void* a, void* b, char* methodName, const char* text,
                                   int32_t textLen) {
    (void)a;
    (void)b;
    char name[33] = {};
    int32_t n = 0;
    while (n < textLen && n < 32 && text[n] != 0 && text[n] != ' ') ++n;
    memcpy(name, text, static_cast<size_t>(n));
    int32_t mc = 0, reps = 0;
    return rsku_getMethFromInstType(inst, name, methodName, &mc, &reps, RSK_METH_POSTLOAD);
}

/* Slot 81: the mitigation method name of a mitigant type (33 zero bytes when unknown); 0. */
int32_t rsku_getMitigantMethod(void** inst, void* a, void* b, const char* name, int32_t length,
                               char* methodName) {
    (void)a;
    (void)b;
    memset(methodName, 0, 33);
    auto* t = static_cast<MitigantType*>(rsku_findByName(P(inst)->mitigantHash, name, length));
    if (t != nullptr) memcpy(methodName, t->method, 32);
    return 0;
}

/* Slot 84: the scoring method of a counterparty type, its name and Monte Carlo type. */
MethodSpec* rsku_getCptyMethod(void** inst, void* a, void* b, const char* name, int32_t length,
                               char* methodName, int32_t* mcType) {
    (void)a;
    (void)b;
    memset(methodName, 0, 33);
    *mcType = 0;
    auto* t = static_cast<CptyType*>(rsku_findByName(P(inst)->cptyHash, name, length));
    if (t != nullptr) {
        memcpy(methodName, t->scoringMethod, 32);
        *mcType = t->mcType;
    }
    MethodSpec* m = nullptr;
    methodIn(P(inst)->prcHash, methodName, &m);
    return m;
}

namespace {

/* 1 when some mitigation method has an argument of that name (written, when outputOnly). */
int32_t mitArgument(void** inst, const char* name, int32_t length, bool outputOnly) {
    char key[65] = {};
    if (name == nullptr || length <= 0) return 0;
    memcpy(key, name, static_cast<size_t>(length < 64 ? length : 64));
    for (MethodSpec* m = P(inst)->mitList; m != nullptr; m = m->next) {
        if (m->argHash == nullptr) continue;
        auto* arg = static_cast<MethodArg*>(qovrsk_hashfind(m->argHash, key));
        if (arg != nullptr && (!outputOnly || arg->output != 0)) return 1;
    }
    return 0;
}

}  // namespace

int32_t rsku_checkMitOutVar(void** inst, const char* name, int32_t length) { return mitArgument(inst, name, length, true); }
int32_t rsku_checkMitReference(void** inst, const char* name, int32_t length) { return mitArgument(inst, name, length, false); }

/* Slot 78: clears the compiled-method pointer of every method of the all-methods hash; 0. */
int32_t rsku_clearMethodPtrs(void** inst) {
    QovRskHash* h = P(inst)->allMethodsHash;
    if (h == nullptr) return 0;
    for (QovRskEntry* e = h->first; e != nullptr; e = e->next) static_cast<MethodSpec*>(e->value)->compiled = nullptr;
    return 0;
}

/* Slot 75: "from:to:matrix" into a zeroed 99-byte key; *prefixLen gets the length of "from:to:". */
void rsku_createModelKeyByTrans(const char* from, int32_t fromLen, const char* to, int32_t toLen,
                                const char* matrix, int32_t matrixLen, char* key, int32_t* prefixLen) {
    memset(key, 0, 99);
    int32_t at = 0;
    auto put = [&](const char* t, int32_t n) {
        for (int32_t i = 0; i < n && at < 98; ++i) key[at++] = t[i];
    };
    put(from, fromLen);
    put(":", 1);
    put(to, toLen);
    put(":", 1);
    if (prefixLen != nullptr) *prefixLen = at;
    put(matrix, matrixLen);
}

/* --------------------------------------------------------- Current project */

int32_t rsku_getProject(void** inst, Project** out) { return give(P(inst)->currentProject, out); }
int32_t rsku_setProject(void** inst, Project* project) {
    P(inst)->currentProject = project;
    return 0;
}
/* Slot 99: the first project of that name (length, then case-blind); -1 when none. */
int32_t rsku_setProjectByName(void** inst, const char* name) {
    SefranePrivate* priv = P(inst);
    int32_t len = name != nullptr ? static_cast<int32_t>(strlen(name)) : 0;
    for (Project* p = priv->projectList; p != nullptr; p = p->next)
        if (fieldLen(p->name, 32) == len && qovtwvCompup(priv->encodingHandle, p->name, name, len) == 0) {
            priv->currentProject = p;
            return 0;
        }
    return -1;
}
int32_t rsku_getProjectNetType(void** inst) {
    Project* p = P(inst)->currentProject;
    return p != nullptr ? p->netType : -1;
}
int32_t rsku_setProjectNetType(void** inst, int32_t type) {
    if (P(inst)->currentProject != nullptr) P(inst)->currentProject->netType = type;
    return 0;
}
const char* rsku_getProjectNumeraire(void** inst) {
    Project* p = P(inst)->currentProject;
    return p != nullptr ? p->numeraire : nullptr;
}
int32_t rsku_setProjectNumeraire(void** inst, const char* text) {
    if (P(inst)->currentProject != nullptr) memcpy(P(inst)->currentProject->numeraire, text, 3);
    return 0;
}

namespace {

/* The analysis a current project's specification comes from: its own, or for cash flow the referenced one. */
Analysis* specAnalysis(void** inst, int32_t* type) {
    Project* p = P(inst)->currentProject;
    *type = p != nullptr ? p->analysisType : 0;
    if (p == nullptr || p->analysis == nullptr) return nullptr;
    if (*type == 2) {
        auto* cf = static_cast<CfSpec*>(p->analysis->spec);
        return cf != nullptr ? cf->refAnalysis : nullptr;
    }
    return p->analysis;
}

bool simulationKind(int32_t kind) { return (kind >= 6 && kind <= 9) || kind == 15; }

}  // namespace

SimSpec* rsku_getSimSpec(void** inst) {
    int32_t type = 0;
    Analysis* a = specAnalysis(inst, &type);
    if (a == nullptr || (type != 1 && type != 2) || (type == 2 && !simulationKind(a->kind))) return nullptr;
    return static_cast<SimSpec*>(a->spec);
}
DNSpec* rsku_getDNSpec(void** inst) {
    int32_t type = 0;
    Analysis* a = specAnalysis(inst, &type);
    return a != nullptr && type == 3 ? static_cast<DNSpec*>(a->spec) : nullptr;
}
SensSpec* rsku_getSensSpec(void** inst) {
    int32_t type = 0;
    Analysis* a = specAnalysis(inst, &type);
    return a != nullptr && type == 4 ? static_cast<SensSpec*>(a->spec) : nullptr;
}
Analysis* rsku_getSimAnal(void** inst) {
    int32_t type = 0;
    Analysis* a = specAnalysis(inst, &type);
    if (a == nullptr || type == 0) return nullptr;
    if (type == 2 && !simulationKind(a->kind)) return nullptr;
    return a;
}
int32_t rsku_getOutVars(void** inst, OutVarSpec** out) {
    Project* p = P(inst)->currentProject;
    *out = p != nullptr && p->analysis != nullptr ? p->analysis->outVars : nullptr;
    return 0;
}

/* Slot 150: the first source of the current project whose type code equals number; 0, else 1. */
int32_t rsku_getMarketData(void** inst, MarketDataSource** out, int32_t number) {
    Project* p = P(inst)->currentProject;
    if (p == nullptr) {
        *out = nullptr;
        return 1;
    }
    for (MarketDataSource* s = p->marketData; s != nullptr; s = s->next)
        if (s->type == number) {
            *out = s;
            return 0;
        }
    return 1;
}

/* Slot 149: the current project's portfolio, else the first portfolio. */
Portfolio* rsku_getPortfolioDefault(void** inst) {
    Project* p = P(inst)->currentProject;
    if (p != nullptr && p->portfolio != nullptr) return p->portfolio;
    return P(inst)->portfolioList;
}

int32_t rsku_getRFTMethodNames(void** inst, MethodName** out) { return projectList(inst, RSK_PL_RFT, out); }
int32_t rsku_getCOMPMethodNames(void** inst, MethodName** out) { return projectList(inst, RSK_PL_COMP, out); }
int32_t rsku_getPROJMethodNames(void** inst, MethodName** out) { return projectList(inst, RSK_PL_PROJ, out); }
int32_t rsku_getPVMethodNames(void** inst, MethodName** out) { return projectList(inst, RSK_PL_PVAR, out); }
int32_t rsku_getPQRYMethodNames(void** inst, MethodName** out) { return projectList(inst, RSK_PL_PQRY, out); }
int32_t rsku_getROLLUPMethodNames(void** inst, MethodName** out) { return projectList(inst, RSK_PL_ROLLUP, out); }
int32_t rsku_getINPUTMethodNames(void** inst, MethodName** out) { return projectList(inst, RSK_PL_INPUT, out); }
int32_t rsku_getCINPUTMethodNames(void** inst, MethodName** out) { return projectList(inst, RSK_PL_CINPUT, out); }
int32_t rsku_hasRFTMethods(void** inst) {
    Project* p = P(inst)->currentProject;
    return p != nullptr && p->listHead[RSK_PL_RFT] != nullptr ? 1 : 0;
}

/* --------------------------------------- Current instrument and counterparty */

namespace {

/*
** The current text of a type symbol on a slot into out (cap + 1 bytes):
** up to its first NUL or blank, at most cap characters; empty without a
** symbol or a value.
*/
void currentName(CmpExecutor* x, DvxSymbol* s, int32_t slot, char* out, int32_t cap);

/* The same name in place: its first byte in the slot's value and its length (0 and null for none). */
const char* currentText(CmpExecutor* x, DvxSymbol* s, int32_t slot, int32_t cap, int32_t* length) {
    *length = 0;
    const DvxApi* api = cmpeApi(x);
    if (s == nullptr || api == nullptr) return nullptr;
    DvxText* t = api->charValue(s, api->slotHandle(x->compiler, slot));
    if (t == nullptr || t->text == nullptr) return nullptr;
    int32_t n = 0;
    while (n < cap && n < t->length && t->text[n] != 0 && t->text[n] != ' ') ++n;
    *length = n;
    return t->text;
}

void currentName(CmpExecutor* x, DvxSymbol* s, int32_t slot, char* out, int32_t cap) {
    int32_t n = 0;
    const char* text = currentText(x, s, slot, cap, &n);
    if (n > 0) memcpy(out, text, static_cast<size_t>(n));
    out[n] = 0;
}

/*
** A thread's last type look-up: the table, its serial and the name then,
** and the answer. Consecutive positions mostly share their type; the kept
** answer holds while table, serial and name all match, so it is exact.
*/
struct KeptType {
    const QovRskHash* table;
    uint64_t serial;
    char name[257];
    void* value;
};

thread_local KeptType keptInstType;
thread_local KeptType keptCptyType;

/* The value under name in h, through the thread's kept look-up k. */
void* typeByName(QovRskHash* h, const char* name, KeptType* k) {
    const uint64_t serial = qovrsk_hashserial(h);
    if (k->table == h && k->serial == serial && strcmp(k->name, name) == 0) return k->value;
    void* v = qovrsk_hashfind(h, name);
    k->table = h;
    k->serial = serial;
    strncpy(k->name, name, sizeof k->name - 1);
    k->name[sizeof k->name - 1] = 0;
    k->value = v;
    return v;
}

/*
** typeByName for a name of n bytes (1 to 256, no NUL among them) where it
** lies: the kept answer without a copy when it holds, else the look-up.
*/
void* typeByText(QovRskHash* h, const char* text, int32_t n, KeptType* k) {
    if (k->table == h && k->serial == qovrsk_hashserial(h) && k->name[n] == 0 &&
        memcmp(k->name, text, static_cast<size_t>(n)) == 0)
        return k->value;
    char name[257];
    memcpy(name, text, static_cast<size_t>(n));
    name[n] = 0;
    return typeByName(h, name, k);
}

}  // namespace

/* Slot 69: the instrument type named by the slot's InstType value, its name left in name (33 bytes). */
InstType* rsku_getCurrentInstType(void** inst, CmpExecutor* x, int32_t slot, char* name) {
    QovRskHash* h = P(inst)->instHash;
    if (name == nullptr) {
        /* asked per state by the model groups: the name is read where it lies */
        int32_t n = 0;
        const char* text = currentText(x, x->sysVars[CMPE_SV_INSTTYPE], slot, 32, &n);
        return h != nullptr && n > 0 ? static_cast<InstType*>(typeByText(h, text, n, &keptInstType)) : nullptr;
    }
    currentName(x, x->sysVars[CMPE_SV_INSTTYPE], slot, name, 32);
    return h != nullptr && name[0] != 0 ? static_cast<InstType*>(typeByName(h, name, &keptInstType)) : nullptr;
}

/* Slot 70: the counterparty type named by the slot's counterparty-type value, or null. */
CptyType* rsku_getCurrentCptyType(void** inst, CmpExecutor* x, int32_t slot) {
    QovRskHash* h = P(inst)->cptyHash;
    if (h == nullptr || x->cptySyms[CMPE_CPTY_TYPE] == nullptr) return nullptr;
    char buf[257];
    currentName(x, x->cptySyms[CMPE_CPTY_TYPE], slot, buf, 256);
    return buf[0] != 0 ? static_cast<CptyType*>(typeByName(h, buf, &keptCptyType)) : nullptr;
}

/* Slot 71. */
ModelAssignment* rsku_getMLFromInst(void** inst, CmpExecutor* x, int32_t slot) {
    InstType* t = rsku_getCurrentInstType(inst, x, slot, nullptr);
    return t != nullptr ? t->modelHead : nullptr;
}

/* Slot 72. */
ModelAssignment* rsku_getMLFromCpty(void** inst, CmpExecutor* x, int32_t slot) {
    CptyType* t = rsku_getCurrentCptyType(inst, x, slot);
    return t != nullptr ? t->modelHead : nullptr;
}

/* Slot 73: a model of the current counterparty type (kind 11) or instrument type by role. */
ModelAssignment* rsku_getModelByRole(void** inst, CmpExecutor* x, int32_t slot, const char* role, int32_t kind) {
    QovRskHash* h = nullptr;
    if (kind == RSK_METH_SCORING) {
        CptyType* t = rsku_getCurrentCptyType(inst, x, slot);
        h = t != nullptr ? t->byRole : nullptr;
    } else {
        InstType* t = rsku_getCurrentInstType(inst, x, slot, nullptr);
        h = t != nullptr ? t->byRole : nullptr;
    }
    return h != nullptr && role != nullptr ? static_cast<ModelAssignment*>(qovrsk_hashfind(h, role)) : nullptr;
}

/*
** Slot 74: the model of a transition from:to:matrix in the instrument
** type's hash (else the counterparty type's); without a match, and with a
** matrix name, from:to: once more in the same hash.
*/
ModelAssignment* rsku_getModelByTrans(void**, CmpExecutor*, int32_t, InstType* it, CptyType* ct, const char* from,
                                      const char* to, const char* matrix) {
    char key[99];
    int32_t prefix = 0;
    int32_t ml = static_cast<int32_t>(strnlen(matrix, 32));
    rsku_createModelKeyByTrans(from, static_cast<int32_t>(strnlen(from, 32)), to, static_cast<int32_t>(strnlen(to, 32)),
                               matrix, ml, key, &prefix);
    QovRskHash* h = it != nullptr && it->byTrans != nullptr ? it->byTrans
                  : ct != nullptr && ct->byTrans != nullptr ? ct->byTrans
                                                            : nullptr;
    if (h == nullptr) return nullptr;
    auto* a = static_cast<ModelAssignment*>(qovrsk_hashfind(h, key));
    if (a == nullptr && ml > 0) {
        memset(key + prefix, 0, static_cast<size_t>(99 - prefix));
        a = static_cast<ModelAssignment*>(qovrsk_hashfind(h, key));
    }
    return a;
}

/* Slot 66: the pricing method of the current instrument type (slot 67 with kind 3). */
MethodSpec* rsku_getPriceFromInst(void** inst, CmpExecutor* x, int32_t slot, char* methodName, int32_t* mcType,
                                  int32_t* mcReps) {
    char name[33] = {};
    /* the type the slot's name finds is the one its methods come from: its name is not looked up twice */
    const InstType* t = rsku_getCurrentInstType(inst, x, slot, name);
    if (name[0] == 0) return rsku_getMethFromInstType(inst, name, methodName, mcType, mcReps, RSK_METH_PRICING);
    return methodOfType(P(inst), t, name, methodName, mcType, mcReps, RSK_METH_PRICING);
}

namespace {

/* Calls fn(compiled method, its method record) for every compiled method the all-methods hash knows. */
template <typename F>
void eachCompiledMethod(void** inst, CmpExecutor* x, F fn) {
    const DvxApi* api = cmpeApi(x);
    QovRskHash* h = P(inst)->allMethodsHash;
    if (api == nullptr || h == nullptr) return;
    for (DvxMethod* m = api->firstMethod(x->compiler); m != nullptr; m = api->nextMethod(x->compiler, m)) {
        int32_t len = 0;
        const char* name = api->methodName(m, &len);
        if (name == nullptr || len > 39) continue;
        char key[40] = {};
        memcpy(key, name, static_cast<size_t>(len));
        if (auto* spec = static_cast<MethodSpec*>(qovrsk_hashfind(h, key)); spec != nullptr) fn(api, m, spec);
    }
}

}  // namespace

/* Slot 79: every compiled method of the executor's compiler tied to its method record. */
void rsku_setMethodPtrs(void** inst, CmpExecutor* x) {
    eachCompiledMethod(inst, x, [](const DvxApi*, DvxMethod* m, MethodSpec* spec) { spec->compiled = m; });
}

/* Slot 80: compiled methods whose method records are hidden get the compiler's hidden mark. */
void rsku_markMethodsHidden(void** inst, CmpExecutor* x) {
    eachCompiledMethod(inst, x, [](const DvxApi* api, DvxMethod* m, MethodSpec* spec) {
        if (spec->hidden != 0) api->setMethodHidden(m, 1);
    });
}
