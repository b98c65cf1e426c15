/*
** The readable dump of exported stores: the listing routines and the
** output helpers they share. Every text goes to the dump file as a write
** of (text, length, 6); lines with values are formatted into zero-filled
** buffers of 128 bytes (256 in the instrument listing), so a longer line
** is cut by the formatter. A write gives 0, 4105 for a line the file had
** to cut, or a failure.
*/
#pragma once

#include <cstdint>
#include <cstring>

#include "methods/qovrskrec.h"
#include "qov/extfile.h"
#include "qov/sup.h"

extern "C" {

/* One write of text (len bytes) with the flag 6. */
inline int32_t dumpWrite(QovsExtFile* f, const char* text, int64_t len) { return xxwrite(f, text, len, 6); }
/* One write of a NUL-terminated text as is. */
inline int32_t dumpPut(QovsExtFile* f, const char* text) {
    return dumpWrite(f, text, static_cast<int64_t>(std::strlen(text)));
}

/* The text of a symbol role code into buf (32 bytes, zero-filled first); "role_undef" for an unknown code. */
char* roleCodeToString(int32_t role, char* buf);

int32_t dumpArrays(QovsExtFile* f, void** inst);
int32_t dumpSingleAnalysis(QovsExtFile* f, void** inst, const Analysis* a);
int32_t dumpSingleSIMSpec(QovsExtFile* f, void** inst, const Analysis* a);
int32_t dumpProject(QovsExtFile* f, void** inst, const Project* p);
int32_t dumpSingleTGSpec(QovsExtFile* f, void** inst, const TGSpec* tg);
int32_t dumpSingleMarketData(QovsExtFile* f, const MarketDataSource* md);
int32_t dumpOutVars(QovsExtFile* f, void** inst, const OutVarSpec* first, int32_t details);
int32_t dumpMethodStructure(QovsExtFile* f, const MethodSpec* m);

/* Sections written after the projects; each gives 0, or 1 when it failed. */
int32_t dumpParameterMatrices(QovsExtFile* f, void** inst);
int32_t dumpTransitionMatrices(QovsExtFile* f, void** inst);
int32_t dumpScenarioCashFlows(QovsExtFile* f, void** inst);
int32_t dumpLagData(QovsExtFile* f, void** inst);
int32_t dumpPortfolios(QovsExtFile* f, void** inst);
int32_t dumpMarketSources(QovsExtFile* f, void** inst);
int32_t dumpDrivers(QovsExtFile* f, void** inst);
int32_t dumpFilters(QovsExtFile* f, void** inst);
int32_t dumpDistortionMeasures(QovsExtFile* f, void** inst);
int32_t dumpUserStatistics(QovsExtFile* f, void** inst);
int32_t dumpFormatXml(QovsExtFile* f, void** inst);

/*
** Every section in its order for a loader instance that holds the stores:
** 0, or 1 when one failed (976/1104 names it unless a source-code header
** could not be written).
*/
int32_t dumpAllSections(QovsExtFile* f, void** inst, QOVPool* pool, const char* projectPath, const QOVChar* wideProject,
                        int32_t wideLen);

/* 1 when the host option GENERIC is set. */
int32_t dumpGeneric();

}  // extern "C"

/* A call of the loader (or runtime) instance's operation at slot. */
template <typename R, typename... A>
inline R dumpSlot(void** inst, int32_t slot, A... args) {
    return reinterpret_cast<R (*)(void**, A...)>(inst[slot])(inst, args...);
}

/* Formats into a zero-filled buffer of CAP bytes and writes what it holds. */
#define DUMP_LINE_CAP(f, cap, ...)                                                    \
    ([&]() -> int32_t {                                                               \
        char dumpBuf_[cap] = {};                                                      \
        int64_t dumpLen_ = 0;                                                         \
        xpsstr(dumpBuf_, static_cast<int64_t>(cap), &dumpLen_, __VA_ARGS__);          \
        return dumpWrite((f), dumpBuf_, static_cast<int64_t>(std::strlen(dumpBuf_))); \
    }())
#define DUMP_LINE(f, ...) DUMP_LINE_CAP(f, 128, __VA_ARGS__)
