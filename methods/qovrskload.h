/*
** The readers of the RiskMetadata members, the metadata import operations
** of the loader instance, and the typed member reads both extensions share
** (every read tested; counts checked against what the member still holds).
*/
#pragma once

#include <cstdint>

#include "qov/ext/qoveitem.h"
#include "qovmtrack.h"
#include "qovrskutil.h"

extern "C" {

/* ---------------------------------------------------- Import operations */

int32_t rsku_importMetadata(void** inst, const QOVChar* path, int32_t pathLen, const char* analysis,
                            int32_t withFilters, int32_t subset);
int32_t rsku_importMetadataFromMemory(void** inst, const void* image, int32_t imageLen,
                                      const char* analysis, int32_t subset);
int32_t rsku_importMetadataOverride(void** inst, const void* image, int32_t imageLen);
int32_t rsku_importVarFmts(void** inst, const QOVChar* path, int32_t pathLen);
int32_t rsku_importFmtCategories(void** inst, const QOVChar* path, int32_t pathLen);
int32_t rsku_loadTavrelMinimal(void** inst, const void* pathOrImage, int32_t length,
                               const char* analysis, int32_t fromMemory, const char* project);
int32_t rsku_loadTavrelOverride(void** inst, const void* pathOrImage, int32_t length, void* ignored,
                                int32_t fromMemory);
/*
** Opens a RiskMetadata store from the path (when not null) or the image,
** loading qoveaa once and the item-store extension, settling the text
** conversion once per instance and reading the version when none was read
** yet. Null on failure (nothing left open; the extension is released).
*/
QoveitemStore* load_itemstore(void** inst, const QOVChar* path, int32_t pathLen, const void* image,
                              int32_t imageLen, QoveitemExt** outExt, int32_t journalOpenFailures);
int32_t rsku_importMetadataCpn(void** inst, QoveitemExt* x, QoveitemStore* store,
                               const char* analysis, int32_t withFilters);

/* -------------------------------------------------------------- Readers */

QovStatus loadVersion(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadArrays(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadPRCMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadRFTMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadPVMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadCOMPMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadMITMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadPLMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadMODMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadMOVMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadPQRYMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadROLLUPMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadINPUTMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadPROJMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadRefTypes(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadRefRezu(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadVars(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadInstVars(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadInstruments(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadUserOutVars(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadMitigants(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadCounterparties(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadAnalyses(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadTimeGrids(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadProjectInfo(void** inst, QoveitemExt* x, QoveitemStore* s, const char* analysis,
                          const char* project);
QovStatus loadMarketDataSources(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadPortfolioSources(void** inst, QoveitemExt* x, QoveitemStore* s);
/* which 0: VARFORMATS, 1: FMTCATEGORIES, other values: nothing. */
QovStatus loadVarFormats(void** inst, QoveitemExt* x, QoveitemStore* s, int32_t which);
QovStatus loadTmxDescs(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadScenCf(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadFilters(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadFormatXml(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadDistortionMeasures(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadUserStatistics(void** inst, QoveitemExt* x, QoveitemStore* s);
QovStatus loadDrivers(void** inst, QoveitemExt* x, QoveitemStore* s);

}  // extern "C"

/* --------------------------------------------------- Typed member reads */

inline constexpr int32_t kRskMapI32[2] = {QOVEITEM_MAP_INT32, 0};
inline constexpr int32_t kRskMapI64[2] = {QOVEITEM_MAP_INT64, 0};
inline constexpr int32_t kRskMapF64[2] = {QOVEITEM_MAP_DOUBLE, 0};

/*
** One open member read as a stream. Every read either delivers all its
** bytes or fails; the member is closed when the reader goes.
*/
struct RskMember {
    QoveitemItem*  item = nullptr;     /* open member, or null */
    const int32_t* textMap = nullptr;  /* the store's text conversion, null: raw */

    RskMember() = default;
    RskMember(const RskMember&) = delete;
    RskMember& operator=(const RskMember&) = delete;
    ~RskMember() { close(); }

    /* Opens name (mode 1) in store; false when absent or refused. */
    bool open(QoveitemExt* x, QoveitemStore* s, const QOVChar* name, int32_t nameLen,
              const int32_t* map) {
        close();
        int32_t st = 0;
        item = x->openItem(x, s, name, nameLen, QOVEITEM_READ, &st);
        if (item != nullptr && st != 0) close();
        textMap = map;
        return item != nullptr;
    }
    void close() {
        if (item != nullptr) item->close(item);
        item = nullptr;
    }
    /* Bytes the member still holds. */
    int64_t remaining() const { return item->size - item->position; }
    /* n bytes (n >= 0) converted by map. */
    bool raw(void* dst, int64_t n, const int32_t* map) {
        if (n == 0) return true;
        if (n < 0 || n > remaining() || n > INT32_MAX) return false;
        int32_t st = 0;
        int32_t got = item->read(item, dst, static_cast<int32_t>(n), map, &st);
        return st == 0 && got == n;
    }
    bool i32(int32_t* v) { return raw(v, 4, kRskMapI32); }
    bool i64(int64_t* v) { return raw(v, 8, kRskMapI64); }
    bool f64(double* v) { return raw(v, 8, kRskMapF64); }
    bool i32s(int32_t* v, int64_t n) { return raw(v, n * 4, kRskMapI32); }
    bool f64s(double* v, int64_t n) { return raw(v, n * 8, kRskMapF64); }
    /* n text bytes through the store's conversion. */
    bool text(void* dst, int64_t n) { return raw(dst, n, textMap); }
    /* One byte read as text. */
    bool byte(uint8_t* v) { return raw(v, 1, textMap); }
    /*
    ** A count that the member can hold: not negative, and count times
    ** minBytes (the least bytes each entry takes) within what is left.
    */
    bool count(int32_t* n, int64_t minBytes) {
        if (!i32(n) || *n < 0) return false;
        return static_cast<int64_t>(*n) * minBytes <= remaining();
    }
};

/* Reads the arguments of one method from the current position of the arguments member. */
QovStatus read_method_args(void** inst, RskMember* args, QoveitemStore* s, MethodSpec* meth, int32_t argBit);

/*
** A case-blind hash of the instance in the store's encoding (key length
** -1: NUL-terminated names), kept on the instance's hash list so that
** destruction releases its case-folding object. Null when it cannot be made.
*/
QovRskHash* rskHash(SefranePrivate* priv, int32_t buckets, int32_t keyLength);

/* A zero-filled block of n records from the pool; null when it cannot be had. */
template <typename T>
T* rskNew(QOVPool* pool, int64_t n = 1) {
    if (n < 1 || static_cast<uint64_t>(n) > UINT64_MAX / sizeof(T) / 2) return nullptr;
    return static_cast<T*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(T) * static_cast<uint64_t>(n),
                                            QOV_ALLOC_ZERO));
}
