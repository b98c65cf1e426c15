/*
** The readers of a RiskMetadata item store's version, arrays, reference
** types with their rezu, and variables. The import operations of the
** loader instance (qovrskload.cpp) run them in order.
*/
#include "qovrskload.h"

#include <cstdio>
#include <cstring>

#include "qovrskload_internal.h"
#include "qovcmp.h"
#include "qovext.h"

using namespace qovrskload;

/* ----------------------------------------------------- Version, arrays */

/*
** loadVersion: export version, encoding and, from version 59, the
** environment information of "VERSION_INFO". A missing member leaves the
** version 0 (the import rejects it); a version below 17 ends with
** 0x84BFF805 before the encoding is read.
*/
QovStatus loadVersion(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    priv->encoding = 0;
    RskMember m;
    if (!openMember(m, inst, x, s, L"VERSION_INFO")) {
        priv->exportVersion = 0;
        return QOV_OK;
    }
    int32_t version = 0, encoding = 0;
    if (!m.i32(&version)) return RSK_S_READ;
    priv->exportVersion = version;
    if (version < RSK_VERSION_MIN) return RSK_S_VERSION;
    if (!m.i32(&encoding)) return RSK_S_READ;
    priv->encoding = encoding;
    QOVLangService* ls = Exported_QOVHandle != nullptr ? Exported_QOVHandle->languageService : nullptr;
    if (encoding > 0 && ls != nullptr && ls->caseFoldCreate != nullptr) {
        QOVCollator* coll = nullptr;
        if (ls->caseFoldCreate(ls, encoding, 0, &coll, Exported_QOVHandle) == QOV_OK && coll != nullptr) {
            if (priv->encodingHandle != nullptr) priv->encodingHandle->destroy(priv->encodingHandle);
            priv->encodingHandle = coll;
        }
    }
    if (version >= 59) {
        EnvInfo* env = rskNew<EnvInfo>(priv->pool);
        if (env == nullptr) return RSK_S_NOMEM;
        priv->envInfo = env;
        if (!m.text(env->libraryName, 8)) return RSK_S_READ;
        char** texts[3] = {&env->text1, &env->text2, &env->text3};
        int64_t* lens[3] = {&env->text1Len, &env->text2Len, &env->text3Len};
        for (int i = 0; i < 3; ++i) {
            int32_t len = 0;
            QovStatus st = allocText(m, priv->pool, texts[i], &len);
            if (st != QOV_OK) return st;
            *lens[i] = len;
        }
    }
    return QOV_OK;
}

/*
** loadArrays: every array of "ARRAY" with its elements, interpolation and
** dimension names; risk-factor arrays are those named after variables of
** type code 2 or 4. A missing member loads nothing.
*/
QovStatus loadArrays(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"ARRAY")) return QOV_OK;
    int32_t count = 0;
    if (!m.count(&count, 4)) return RSK_S_READ;
    priv->arrayCount = count;
    priv->arrayHash = nameHash(priv, count);
    priv->surfaceHash = nameHash(priv, count);
    if (priv->arrayHash == nullptr || priv->surfaceHash == nullptr) return RSK_S_NOMEM;
    ArraySpec* rfTail = priv->rfArrayList;
    while (rfTail != nullptr && rfTail->nextRf != nullptr) rfTail = rfTail->nextRf;
    for (int32_t a = 0; a < count; ++a) {
        ArraySpec* arr = rskNew<ArraySpec>(priv->pool);
        if (arr == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, arr->name, 35);
        if (st != QOV_OK) return st;
        arr->next = priv->arrayList;
        priv->arrayList = arr;
        RfVarSpec* var = static_cast<RfVarSpec*>(qovrsk_hashfind(priv->varHash, arr->name));
        if (priv->varHash != nullptr && var != nullptr && (var->typeCode == 2 || var->typeCode == 4)) {
            arr->rfIndex = priv->rfArrayCount++;
            if (rfTail == nullptr) priv->rfArrayList = arr;
            else rfTail->nextRf = arr;
            rfTail = arr;
        } else {
            arr->rfIndex = -1;
        }
        if (qovrsk_hashinsert2(priv->arrayHash, arr, arr->name, nullptr) != 0) return RSK_S_NOMEM;
        int32_t signedCount = 0;
        if (!m.i32(&signedCount) || signedCount == INT32_MIN) return RSK_S_READ;
        arr->elementCount = signedCount < 0 ? -signedCount : signedCount;
        if (!m.i32(&arr->roleCode)) return RSK_S_READ;
        st = allocText(m, priv->pool, &arr->group);
        if (st != QOV_OK) return st;
        if (!m.text(arr->currency, 3) || !m.text(arr->fromCurrency, 3)) return RSK_S_READ;
        if (signedCount > 0) {
            /* Each element takes at least a length word and a value. */
            if (static_cast<int64_t>(signedCount) * 12 > m.remaining()) return RSK_S_READ;
            arr->elements = rskNew<ArrayElement>(priv->pool, signedCount);
            if (arr->elements == nullptr) return RSK_S_NOMEM;
            for (int32_t e = 0; e < signedCount; ++e) {
                st = fieldText(m, arr->elements[e].name, 39);
                if (st != QOV_OK) return st;
            }
            for (int32_t e = 0; e < signedCount; ++e)
                if (!m.f64(&arr->elements[e].value)) return RSK_S_READ;
        }
        arr->interp = rskNew<ArrayInterp>(priv->pool);
        if (arr->interp == nullptr) return RSK_S_NOMEM;
        ArrayInterp* in = arr->interp;
        if (!m.i32(&in->method) || !m.i32(&in->extrapolation)) return RSK_S_READ;
        if (in->method == 4) {
            if (!m.i32(&in->lowerCondition) || !m.f64(&in->lowerValue) || !m.i32(&in->upperCondition) ||
                !m.f64(&in->upperValue))
                return RSK_S_READ;
        }
        int32_t dims = 0;
        if (!m.count(&dims, 4)) return RSK_S_READ;
        if (dims >= 1) {
            SurfaceDims* sd = rskNew<SurfaceDims>(priv->pool);
            if (sd == nullptr) return RSK_S_NOMEM;
            sd->next = priv->surfaceList;
            priv->surfaceList = sd;
            sd->array = arr;
            sd->count = dims;
            arr->surface = sd;
            SurfaceDim* tail = nullptr;
            for (int32_t d = 0; d < dims; ++d) {
                SurfaceDim* dim = rskNew<SurfaceDim>(priv->pool);
                if (dim == nullptr) return RSK_S_NOMEM;
                if (tail == nullptr) sd->dims = dim;
                else tail->next = dim;
                tail = dim;
                st = fieldText(m, dim->name, 39);
                if (st != QOV_OK) return st;
            }
            if (qovrsk_hashinsert2(priv->surfaceHash, arr, arr->name, nullptr) != 0) return RSK_S_NOMEM;
            priv->surfaceCount++;
        }
    }
    return QOV_OK;
}

/* --------------------------------------------------- Reference types, rezu */

/*
** loadRefTypes: "REFTYPES" up to its zero length: reference types with
** their type and role codes; five names are built in.
*/
QovStatus loadRefTypes(void** inst, QoveitemExt* x, QoveitemStore* s) {
    static const char* const kBuiltIn[] = {"RiskFactor", "Parameter", "TransitionMatrix", "RF_Array", "FX_Spot"};
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"REFTYPES")) return RSK_S_OPENITEM;
    priv->refTypeHash = rskHash(priv, qovrsk_hashsize(100), -1);
    if (priv->refTypeHash == nullptr) return RSK_S_NOMEM;
    for (;;) {
        RefType* t = rskNew<RefType>(priv->pool);
        if (t == nullptr) return RSK_S_NOMEM;
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len == 0) return QOV_OK;
        if (len < 0 || len > 35 || !m.text(t->name, len)) return RSK_S_READ;
        if (!m.i32(&t->typeCode) || !m.i32(&t->roleCode)) return RSK_S_READ;
        for (const char* b : kBuiltIn) {
            int32_t bl = static_cast<int32_t>(strlen(b));
            if (bl == len && qovcmp_zcompup(t->name, b, len) == 0) t->builtIn = 1;
        }
        if (qovrsk_hashinsert2(priv->refTypeHash, t, t->name, nullptr) != 0) return RSK_S_NOMEM;
        t->next = priv->refTypeList;
        priv->refTypeList = t;
    }
}

/*
** loadRefRezu: "REFMAPS" up to its zero length: ordinary entries keyed by
** map name and key values, automatic entries (target "#...") by map name.
*/
QovStatus loadRefRezu(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"REFMAPS")) return RSK_S_OPENITEM;
    priv->refMapHash = rskHash(priv, qovrsk_hashsize(1000), 99);
    priv->autoMapHash = rskHash(priv, qovrsk_hashsize(100), -1);
    if (priv->refMapHash == nullptr || priv->autoMapHash == nullptr) return RSK_S_NOMEM;
    for (;;) {
        RefMapEntry* e = rskNew<RefMapEntry>(priv->pool);
        if (e == nullptr) return RSK_S_NOMEM;
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len == 0) return QOV_OK;
        if (len < 0 || len > 32 || !m.text(e->mapName, len)) return RSK_S_READ;
        QovStatus st = fieldText(m, e->key1, 32);
        if (st == QOV_OK) st = fieldText(m, e->key2, 32);
        if (st == QOV_OK) st = fieldText(m, e->target, 36);
        if (st != QOV_OK) return st;
        if (e->target[0] == '#') {
            if (qovrsk_hashinsert2(priv->autoMapHash, e, e->mapName, nullptr) != 0) return RSK_S_NOMEM;
            e->next = priv->autoMapList;
            priv->autoMapList = e;
        } else {
            if (qovrsk_hashinsert2(priv->refMapHash, e, e->mapName, nullptr) != 0) return RSK_S_NOMEM;
            e->next = priv->refMapList;
            priv->refMapList = e;
        }
    }
}

/* ------------------------------------------------------------ Variables */

/*
** loadVars: "RFVARS": the variables, their lag variables, the FX-spot
** index of rf_fx_spot variables, then the volatility list and the
** dynamic-volatility hash built from the variables of role 501. Built
** twice, for processors with AVX2 and for the rest, behind one dispatcher
** that the loader resolves once; both builds read the same layout.
*/
__attribute__((target_clones("avx2", "default"))) QovStatus loadVars(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"RFVARS")) return RSK_S_OPENITEM;
    priv->varList = nullptr;
    priv->lagVarList = nullptr;
    int32_t count = 0;
    if (!m.count(&count, 16)) return RSK_S_READ;
    priv->varCount = count;
    if (priv->aaExt == nullptr) return RSK_S_NOMEM;
    if (priv->fxSpotAA != nullptr) priv->fxSpotAA->destroy(priv->fxSpotAA);
    QoveaaParams params{};
    params.kind = QOVEAA_KIND_HASHED;
    priv->fxSpotAA = priv->aaExt->create(priv->aaExt, &params, count);
    if (priv->fxSpotAA == nullptr || priv->fxSpotAA->setKey(priv->fxSpotAA, 6, 1) != QOV_OK ||
        priv->fxSpotAA->setLengths(priv->fxSpotAA, 6, static_cast<int32_t>(sizeof(RfVarSpec))) != QOV_OK)
        return RSK_S_NOMEM;
    priv->varHash = nameHash(priv, count);
    if (priv->varHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        RfVarSpec* v = rskNew<RfVarSpec>(priv->pool);
        if (v == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, v->name, 32);
        if (st != QOV_OK) return st;
        v->next = priv->varList;
        priv->varList = v;
        if (qovrsk_hashinsert2(priv->varHash, v, v->name, nullptr) != 0) return RSK_S_NOMEM;
        if (!m.f64(&v->maturity) || !m.f64(&v->maturity2) || !m.i32(&v->maturityCode)) return RSK_S_READ;
        st = allocText(m, priv->pool, &v->group);
        if (st != QOV_OK) return st;
        if (!m.i32(&v->post) || !m.i32(&v->roleCode) || !m.text(v->currency, 3) || !m.text(v->fromCurrency, 3) ||
            !m.i32(&v->valueType))
            return RSK_S_READ;
        char grid[33] = {};
        int32_t gridLen = 0;
        st = fieldText(m, grid, 32, &gridLen);
        if (st == QOV_OK) st = fieldText(m, v->baseVar, 32);
        if (st != QOV_OK) return st;
        if (!m.f64(&v->svol) || !m.byte(&v->flags) || !m.i32(&v->typeCode) || !m.i32(&v->measurementLevel))
            return RSK_S_READ;
        if (v->measurementLevel == 3) priv->gbmFlag = 1;
        if (gridLen > 0) {
            for (TGSpec* g = priv->tgList; g != nullptr; g = g->next) {
                if (sameName(inst, g->name, fieldLen(g->name, 35), grid, gridLen)) {
                    v->lagGrid = g;
                    break;
                }
            }
        }
        if (v->lagGrid != nullptr && v->typeCode == 2) {
            LagVarSpec* lag = rskNew<LagVarSpec>(priv->pool);
            int32_t n = v->lagGrid->elementCount + 1;
            if (lag == nullptr) return RSK_S_NOMEM;
            lag->elementNames = rskNew<char[41]>(priv->pool, n);
            if (lag->elementNames == nullptr) return RSK_S_NOMEM;
            lag->var = v;
            memcpy(lag->name, v->name, sizeof lag->name);
            lag->elementCount = n;
            for (int32_t k = 0; k < n; ++k) {
                char elem[64];
                snprintf(elem, sizeof elem, "%s_%d", v->name, k + 1);
                memcpy(lag->elementNames[k], elem, 40);
            }
            lag->next = priv->lagVarList;
            priv->lagVarList = lag;
        }
        if (v->roleCode == 441) {
            int32_t r = priv->fxSpotAA->insert(priv->fxSpotAA, v->currency, v, 0);
            if (r != QOVEAA_INSERTED && r != QOVEAA_PRESENT) return RSK_S_AAINSERT;
        }
        if (v->typeCode == 2) {
            int32_t n = 0;
            if (!m.count(&n, 12)) return RSK_S_READ;
            if (n > 0) {
                v->coordNames = rskNew<char[32]>(priv->pool, n);
                v->coordValues = rskNew<double>(priv->pool, n);
                if (v->coordNames == nullptr || v->coordValues == nullptr) return RSK_S_NOMEM;
                v->coordCount = n;
                for (int32_t k = 0; k < n; ++k) {
                    int32_t len = 0;
                    if (!m.i32(&len) || len > 32 || (len > 0 && !m.text(v->coordNames[k], len)) ||
                        !m.f64(&v->coordValues[k]))
                        return RSK_S_READ;
                }
            }
        }
        st = labelText(m, priv->pool, &v->label, &v->labelCap, &v->labelLen);
        if (st != QOV_OK) return st;
    }
    m.close();
    priv->dynVolHash = nameHash(priv, count);
    if (priv->dynVolHash == nullptr) return RSK_S_NOMEM;
    priv->volCount = 0;
    priv->volList = nullptr;
    for (RfVarSpec* v = priv->varList; v != nullptr; v = v->next) {
        if (v->roleCode != 501) continue;
        DynVolEntry* d = rskNew<DynVolEntry>(priv->pool);
        if (d == nullptr) return RSK_S_NOMEM;
        memcpy(d->baseName, v->baseVar, sizeof d->baseName);
        memcpy(d->volName, v->name, sizeof d->volName);
        if (qovrsk_hashinsert2(priv->dynVolHash, d, d->baseName, nullptr) != 0) return RSK_S_NOMEM;
        d->next = priv->volList;
        priv->volList = d;
        priv->volCount++;
    }
    return QOV_OK;
}
