/*
** The metadata import operations of the loader instance: the store's
** opening, its version check, and the readers of a RiskMetadata item store
** run in order (qovrskload_fields, _vars, _methods, _inst, _market,
** _analyses, _formats and _stats hold them).
*/
#include "qovrskload.h"

#include <cwchar>

#include "qov/ext/qovezx.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "versionlabels.h"

#include "qovrskload_internal.h"

using namespace qovrskload;

/* ---------------------------------------------------------------- Import */

namespace {

/* A host extension by name; journals 0x84BFF803 with the name when it cannot be loaded. */
ExtensionRec* loadHostExt(void** inst, const QOVChar* name) {
    QOVHandle* h = Exported_QOVHandle;
    int32_t len = static_cast<int32_t>(wcslen(name));
    ExtensionRec* rec = h != nullptr ? h->qovExtensionLoad(h, name, len, rskJournal(inst), nullptr) : nullptr;
    if (rec == nullptr) jnl(inst, QOV_LVL_ERROR, RSK_S_EXTLOAD, len, name);
    return rec;
}

/* Closes the store and releases the item-store extension, each when present. */
void closeStore(QoveitemExt* x, QoveitemStore* s) {
    if (x == nullptr) return;
    if (s != nullptr) x->closeStore(x, s);
    x->base.release(&x->base);
}

bool versionAccepted(int32_t v) { return v >= RSK_VERSION_MIN && v <= RSK_VERSION_MAX; }

/* Journals message 5 for the instance's export version. */
void jnlVersion(void** inst) {
    int32_t v = rskPrivate(inst)->exportVersion;
    jnl(inst, QOV_LVL_ERROR, RSK_S_VERSION, GetExportVersionName(v), v);
}

/*
** The version check of an import: reads "VERSION_INFO" again and judges
** the version. 0 when accepted, else the import result (1 or -4), with
** its journal line. metadataLabel: a failing read other than 0x84BFF805
** is journaled as 0x84BFF812 "VERSION" rather than with its own status.
*/
int32_t checkVersion(void** inst, QoveitemExt* x, QoveitemStore* s, bool metadataLabel) {
    QovStatus st = loadVersion(inst, x, s);
    if (st != QOV_OK) {
        if (st == RSK_S_VERSION) {
            if (!versionAccepted(rskPrivate(inst)->exportVersion)) jnlVersion(inst);
        } else {
            jnlLabel(inst, metadataLabel ? RSK_S_METADATA : st, L"VERSION");
        }
        return RSK_IMPORT_FAILED;
    }
    if (!versionAccepted(rskPrivate(inst)->exportVersion)) {
        jnlVersion(inst);
        return RSK_IMPORT_BADVER;
    }
    return 0;
}

/* A fresh all-methods hash for the import; false when it cannot be made. */
bool newAllMethods(void** inst) {
    SefranePrivate* priv = rskPrivate(inst);
    priv->allMethodsHash = rskHash(priv, qovrsk_hashsize(200), -1);
    return priv->allMethodsHash != nullptr;
}

/* One reader of a member set with its journal label. */
typedef QovStatus (*ReaderFn)(void** inst, QoveitemExt* x, QoveitemStore* s);
struct SetReader {
    ReaderFn fn;     /* null for the readers that take more arguments */
    int32_t special; /* 0 plain; 1 projects; 2 filters; 3 categories; 4 variable formats */
    const QOVChar* label;
};

enum : int32_t { SR_PLAIN, SR_PROJECTS, SR_FILTERS, SR_CATEGORIES, SR_VARFMTS };

/* Runs one set reader; the status of the reader. */
QovStatus runReader(void** inst, QoveitemExt* x, QoveitemStore* s, const SetReader& r, const char* analysis,
                    const char* project) {
    switch (r.special) {
        case SR_PROJECTS: return loadProjectInfo(inst, x, s, analysis, project);
        case SR_FILTERS: return loadFilters(inst, x, s);
        case SR_CATEGORIES: return loadVarFormats(inst, x, s, 1);
        case SR_VARFMTS: return loadVarFormats(inst, x, s, 0);
        default: return r.fn(inst, x, s);
    }
}

/* The Captain set, in reading order. */
const SetReader kCaptainSet[] = {
    {loadRefTypes, SR_PLAIN, L"REFERENCE TYPES"},
    {loadTimeGrids, SR_PLAIN, L"TIMEGRIDS"},
    {loadVars, SR_PLAIN, L"RFVARIABLES"},
    {loadArrays, SR_PLAIN, L"ARRAYS"},
    {loadInstVars, SR_PLAIN, L"INSTVARS"},
    {loadInstruments, SR_PLAIN, L"INSTRUMENTS"},
    {loadUserOutVars, SR_PLAIN, L"USEROUTVARS"},
    {loadMitigants, SR_PLAIN, L"MITIGANTS"},
    {loadCounterparties, SR_PLAIN, L"COUNTERPARTIES"},
    {loadRefRezu, SR_PLAIN, L"REFERENCE REZU"},
    {loadAnalyses, SR_PLAIN, L"ANALYSES"},
    {nullptr, SR_PROJECTS, L"PROJECTS"},
    {loadPRCMethodSpecs, SR_PLAIN, L"PRICING METHODS"},
    {loadPLMethodSpecs, SR_PLAIN, L"POSTLOAD METHODS"},
    {loadMODMethodSpecs, SR_PLAIN, L"MODEL METHODS"},
    {loadMOVMethodSpecs, SR_PLAIN, L"MODEL OVERRIDE METHODS"},
    {loadPROJMethodSpecs, SR_PLAIN, L"PROJECT METHODS"},
    {loadPVMethodSpecs, SR_PLAIN, L"POSTVAR METHODS"},
    {loadCOMPMethodSpecs, SR_PLAIN, L"COMPUTED METHODS"},
    {loadPQRYMethodSpecs, SR_PLAIN, L"PREQUERY METHODS"},
    {loadROLLUPMethodSpecs, SR_PLAIN, L"ROLLUP METHODS"},
    {loadINPUTMethodSpecs, SR_PLAIN, L"INPUT METHODS"},
    {loadMITMethodSpecs, SR_PLAIN, L"MITIGATION METHODS"},
    {loadScenCf, SR_PLAIN, L"SCENCF"},
    {loadRFTMethodSpecs, SR_PLAIN, L"RFT METHODS"},
    {loadPortfolioSources, SR_PLAIN, L"PORTFOLIO SPECS"},
    {loadDrivers, SR_PLAIN, L"DRIVER SPECS"},
    {nullptr, SR_FILTERS, L"FILTER SPECS"},
    {loadDistortionMeasures, SR_PLAIN, L"DISTMEASURE"},
    {loadUserStatistics, SR_PLAIN, L"USERSTATS"},
    {loadFormatXml, SR_PLAIN, L"FORMAT XML"},
    {nullptr, SR_CATEGORIES, L"VAR CATEGORY FORMATS"},
    {nullptr, SR_VARFMTS, L"VAR FORMATS"},
};

/* The client set, in reading order. */
const SetReader kClientSet[] = {
    {loadInstVars, SR_PLAIN, L"INSTVARS"},
    {loadInstruments, SR_PLAIN, L"INSTRUMENTS"},
    {loadUserOutVars, SR_PLAIN, L"USEROUTVARS"},
    {loadTimeGrids, SR_PLAIN, L"TIMEGRIDS"},
    {loadVars, SR_PLAIN, L"RFVARS"},
    {loadArrays, SR_PLAIN, L"ARRAYS"},
    {loadAnalyses, SR_PLAIN, L"ANALYSES SPECS"},
    {nullptr, SR_PROJECTS, L"PROJECT SPECS"},
    {loadPortfolioSources, SR_PLAIN, L"PORT SPECS"},
    {loadRFTMethodSpecs, SR_PLAIN, L"RFT METHODS"},
    {loadPRCMethodSpecs, SR_PLAIN, L"PRC METHODS"},
    {loadPVMethodSpecs, SR_PLAIN, L"PV METHODS"},
    {loadCOMPMethodSpecs, SR_PLAIN, L"COMPUTED METHODS"},
    {loadPQRYMethodSpecs, SR_PLAIN, L"PREQUERY METHODS"},
    {loadROLLUPMethodSpecs, SR_PLAIN, L"ROLLUP METHODS"},
    {loadINPUTMethodSpecs, SR_PLAIN, L"INPUT METHODS"},
    {loadPLMethodSpecs, SR_PLAIN, L"POSTLOAD METHODS"},
    {loadMODMethodSpecs, SR_PLAIN, L"MODEL METHODS"},
    {loadScenCf, SR_PLAIN, L"SCENCF"},
    {loadTmxDescs, SR_PLAIN, L"TMX SPECS"},
    {nullptr, SR_FILTERS, L"FILTER SPECS"},
    {loadDrivers, SR_PLAIN, L"DRIVER SPECS"},
    {loadDistortionMeasures, SR_PLAIN, L"DISTMEASURE"},
    {loadUserStatistics, SR_PLAIN, L"USERSTATS"},
    {loadMarketDataSources, SR_PLAIN, L"MKTDATASOURCES"},
    {nullptr, SR_CATEGORIES, L"VAR CATEGORY FORMATS"},
    {nullptr, SR_VARFMTS, L"VAR FORMATS"},
};

QoveitemStore* openRiskStore(void** inst, const QOVChar* path, int32_t pathLen, const void* image, int32_t imageLen,
                             QoveitemExt** outExt, int32_t journalOpenFailures, int32_t* versionFailed);

/* Opens a store for one of the single-member operations; null with the extension released. */
QoveitemStore* openForMember(void** inst, const QOVChar* path, int32_t pathLen, const void* image, int32_t imageLen,
                             QoveitemExt** x, int32_t* versionFailed = nullptr) {
    *x = nullptr;
    QoveitemStore* s = openRiskStore(inst, path, pathLen, image, imageLen, x, 1, versionFailed);
    if (s == nullptr && *x != nullptr) {
        (*x)->base.release(&(*x)->base);
        *x = nullptr;
    }
    return s;
}

}  // namespace

/*
** load_itemstore: qoveaa (once), qoveitem, the store from the path or the
** image, the text conversion (once per instance) and, while no version was
** read, the version. Every failure closes what it opened, releases the
** item-store extension and returns null.
*/
QoveitemStore* load_itemstore(void** inst, const QOVChar* path, int32_t pathLen, const void* image, int32_t imageLen,
                              QoveitemExt** outExt, int32_t journalOpenFailures) {
    return openRiskStore(inst, path, pathLen, image, imageLen, outExt, journalOpenFailures, nullptr);
}

namespace {

/*
** load_itemstore with one more answer: *versionFailed (when given) becomes
** 1 when the store opened but its version could not be read or was below
** the accepted range, so the imports can tell that from a store that
** cannot be opened.
*/
QoveitemStore* openRiskStore(void** inst, const QOVChar* path, int32_t pathLen, const void* image, int32_t imageLen,
                             QoveitemExt** outExt, int32_t journalOpenFailures, int32_t* versionFailed) {
    SefranePrivate* priv = rskPrivate(inst);
    *outExt = nullptr;
    if (versionFailed != nullptr) *versionFailed = 0;
    if (priv->aaExt == nullptr) {
        priv->aaExt = reinterpret_cast<QoveaaExt*>(loadHostExt(inst, L"qoveaa"));
        if (priv->aaExt == nullptr) return nullptr;
    }
    auto* x = reinterpret_cast<QoveitemExt*>(loadHostExt(inst, L"qoveitem"));
    if (x == nullptr) return nullptr;
    int32_t st = 0;
    QoveitemStore* s = path != nullptr ? x->openStore(x, nullptr, path, pathLen, QOVEITEM_READ, &st)
                                       : x->openImage(x, image, imageLen, L"RiskMetadata", 12, QOVEITEM_READ, &st);
    if (st != 0 || s == nullptr) {
        if (s != nullptr) x->closeStore(x, s);
        if (journalOpenFailures != 0) {
            const QOVChar* name = path != nullptr ? path : L"RiskMetadata";
            int32_t len = path != nullptr ? pathLen : 12;
            if (st == QOVEITEM_S_NOTFOUND || st == 0) jnl(inst, QOV_LVL_ERROR, RSK_S_OPENSTORE, len, name);
            else jnl(inst, QOV_LVL_ERROR, RSK_S_OPENSTAT, len, name, st);
        }
        closeStore(x, nullptr);
        return nullptr;
    }
    if (*reinterpret_cast<int32_t*>(&inst[SEFRANE_W_COMPARED]) == 0) {
        auto* zx = reinterpret_cast<QovezxExt*>(loadHostExt(inst, L"qovezx"));
        if (zx == nullptr) {
            closeStore(x, s);
            return nullptr;
        }
        QovezxRepresentation host{};
        zx->describe(zx, &host);
        uint8_t storeCode = x->representation(x, s);
        inst[SEFRANE_W_CONVERSION] = nullptr;
        if ((host.code == 2) != (storeCode == 2)) {
            auto* conv = static_cast<int32_t*>(qovmAllocTracker(__FILE__, __LINE__, priv->pool, 8, QOV_ALLOC_ZERO));
            if (conv == nullptr) {
                /* Without the record every text would be read unconverted: refuse the store. */
                jnlLabel(inst, RSK_S_NOMEM, L"RiskMetadata");
                zx->base.release(&zx->base);
                closeStore(x, s);
                return nullptr;
            }
            conv[0] = RSK_TEXT_CONVERSION;
            conv[1] = 0;
            inst[SEFRANE_W_CONVERSION] = conv;
        }
        *reinterpret_cast<int32_t*>(&inst[SEFRANE_W_COMPARED]) = 1;
        zx->base.release(&zx->base);
    }
    if (priv->exportVersion == 0) {
        QovStatus vs = loadVersion(inst, x, s);
        if (vs != QOV_OK) {
            if (vs == RSK_S_VERSION) {
                if (!versionAccepted(priv->exportVersion)) jnlVersion(inst);
            } else {
                jnlLabel(inst, vs, L"VERSION");
            }
            if (versionFailed != nullptr) *versionFailed = 1;
            closeStore(x, s);
            return nullptr;
        }
    }
    *outExt = x;
    return s;
}

}  // namespace

/*
** rsku_importMetadataCpn: the Captain set from an open store, stopping at
** the first failing reader; then the store is closed and the extension
** released. 0, 1 or -4.
*/
int32_t rsku_importMetadataCpn(void** inst, QoveitemExt* x, QoveitemStore* store, const char* analysis,
                               int32_t withFilters) {
    int32_t result = checkVersion(inst, x, store, true);
    if (result == 0 && !newAllMethods(inst)) result = RSK_IMPORT_FAILED;
    if (result == 0) {
        for (const SetReader& r : kCaptainSet) {
            if (r.special == SR_FILTERS && withFilters == 0) continue;
            QovStatus st = runReader(inst, x, store, r, analysis, nullptr);
            if (st != QOV_OK) {
                bool own = r.special == SR_CATEGORIES || r.special == SR_VARFMTS;
                jnlLabel(inst, own ? st : RSK_S_METADATA, r.label);
                result = RSK_IMPORT_FAILED;
                break;
            }
        }
    }
    closeStore(x, store);
    return result;
}

namespace {

/* The import of slots 2 and 4 once the store is open. */
int32_t importOpen(void** inst, QoveitemExt* x, QoveitemStore* s, const char* analysis, int32_t withFilters,
                   int32_t subset) {
    if (subset == 0) return rsku_importMetadataCpn(inst, x, s, analysis, withFilters);
    int32_t result = checkVersion(inst, x, s, false);
    if (result == 0 && !newAllMethods(inst)) result = RSK_IMPORT_FAILED;
    if (result == 0) {
        QovStatus st = loadAnalyses(inst, x, s);
        if (st != QOV_OK) {
            jnlLabel(inst, st, L"ANALYSES");
            result = RSK_IMPORT_FAILED;
        }
    }
    if (result == 0) {
        QovStatus st = loadProjectInfo(inst, x, s, analysis, nullptr);
        if (st != QOV_OK) {
            jnlLabel(inst, st, L"PROJECTS");
            result = RSK_IMPORT_FAILED;
        }
    }
    if (result == 0 && loadCOMPMethodSpecs(inst, x, s) != QOV_OK) {
        jnlLabel(inst, RSK_S_METADATA, L"COMPUTED METHODS");
        result = RSK_IMPORT_FAILED;
    }
    closeStore(x, s);
    return result;
}

}  // namespace

/* Slot 2: a RiskMetadata store from a path; 0, 1, -3 or -4. */
int32_t rsku_importMetadata(void** inst, const QOVChar* path, int32_t pathLen, const char* analysis,
                            int32_t withFilters, int32_t subset) {
    QoveitemExt* x = nullptr;
    int32_t versionFailed = 0;
    QoveitemStore* s = openForMember(inst, path, pathLen, nullptr, 0, &x, &versionFailed);
    if (s == nullptr) return versionFailed != 0 ? RSK_IMPORT_FAILED : RSK_IMPORT_NOPATH;
    return importOpen(inst, x, s, analysis, withFilters, subset);
}

/* Slot 4: a RiskMetadata store image; 0, 1, -2 or -4. The Captain set reads no filters. */
int32_t rsku_importMetadataFromMemory(void** inst, const void* image, int32_t imageLen, const char* analysis,
                                      int32_t subset) {
    QoveitemExt* x = nullptr;
    int32_t versionFailed = 0;
    QoveitemStore* s = openForMember(inst, nullptr, 0, image, imageLen, &x, &versionFailed);
    if (s == nullptr) return versionFailed != 0 ? RSK_IMPORT_FAILED : RSK_IMPORT_NOIMAGE;
    return importOpen(inst, x, s, analysis, 0, subset);
}

/* Slot 12: the client set from an image or a path; 0, 1 or -4. */
int32_t rsku_loadTavrelMinimal(void** inst, const void* pathOrImage, int32_t length, const char* analysis,
                               int32_t fromMemory, const char* project) {
    QoveitemExt* x = nullptr;
    QoveitemStore* s = fromMemory != 0
                           ? openForMember(inst, nullptr, 0, pathOrImage, length, &x)
                           : openForMember(inst, static_cast<const QOVChar*>(pathOrImage), length, nullptr, 0, &x);
    if (s == nullptr) return RSK_IMPORT_FAILED;
    int32_t result = checkVersion(inst, x, s, false);
    if (result == 0 && !newAllMethods(inst)) result = RSK_IMPORT_FAILED;
    if (result == 0) {
        for (const SetReader& r : kClientSet) {
            QovStatus st = runReader(inst, x, s, r, analysis, project);
            if (st != QOV_OK) {
                jnlLabel(inst, st, r.label);
                result = RSK_IMPORT_FAILED;
                break;
            }
        }
    }
    closeStore(x, s);
    return result;
}

/* Slot 13: drivers and filters of an override store; 0, 1 or -1 (no store). */
int32_t rsku_loadTavrelOverride(void** inst, const void* pathOrImage, int32_t length, void* ignored,
                                int32_t fromMemory) {
    (void)ignored;
    QoveitemExt* x = nullptr;
    QoveitemStore* s = fromMemory != 0
                           ? load_itemstore(inst, nullptr, 0, pathOrImage, length, &x, 0)
                           : load_itemstore(inst, static_cast<const QOVChar*>(pathOrImage), length, nullptr, 0, &x, 0);
    if (s == nullptr) {
        closeStore(x, nullptr);
        return RSK_IMPORT_NOOVER;
    }
    int32_t result = 0;
    QovStatus st = loadDrivers(inst, x, s);
    if (st != QOV_OK) {
        jnlLabel(inst, st, L"DRIVER SPECS");
        result = RSK_IMPORT_FAILED;
    }
    st = loadFilters(inst, x, s);
    if (st != QOV_OK) {
        jnlLabel(inst, st, L"FILTER SPECS");
        result = RSK_IMPORT_FAILED;
    }
    closeStore(x, s);
    return result;
}

/* Slot 5: the filters of a second store image; 0, 1 or -1 (store cannot be prepared). */
int32_t rsku_importMetadataOverride(void** inst, const void* image, int32_t imageLen) {
    QoveitemExt* x = nullptr;
    QoveitemStore* s = openForMember(inst, nullptr, 0, image, imageLen, &x);
    if (s == nullptr) return RSK_IMPORT_NOOVER;
    int32_t result = 0;
    QovStatus st = loadFilters(inst, x, s);
    if (st != QOV_OK) {
        jnlLabel(inst, st, L"FILTER SPECS");
        result = RSK_IMPORT_FAILED;
    }
    closeStore(x, s);
    return result;
}

namespace {

/* Slots 7 and 8: one format member of a store, read once per instance. */
int32_t importFormats(void** inst, const QOVChar* path, int32_t pathLen, int32_t which) {
    SefranePrivate* priv = rskPrivate(inst);
    if ((which == 0 ? priv->varFmtList : priv->fmtCatList) != nullptr) return 0;
    QoveitemExt* x = nullptr;
    QoveitemStore* s = openForMember(inst, path, pathLen, nullptr, 0, &x);
    if (s == nullptr) return RSK_IMPORT_FAILED;
    int32_t result = 0;
    QovStatus st = loadVarFormats(inst, x, s, which);
    if (st != QOV_OK) {
        jnlLabel(inst, st, which == 0 ? L"VAR FORMATS" : L"VAR CATEGORY FORMATS");
        result = RSK_IMPORT_FAILED;
    }
    closeStore(x, s);
    return result;
}

}  // namespace

int32_t rsku_importVarFmts(void** inst, const QOVChar* path, int32_t pathLen) {
    return importFormats(inst, path, pathLen, 0);
}

int32_t rsku_importFmtCategories(void** inst, const QOVChar* path, int32_t pathLen) {
    return importFormats(inst, path, pathLen, 1);
}
