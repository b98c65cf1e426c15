/*
** The one entry to the objects of the open cube descriptor: 31 kinds by
** number, each read into the state record or written from it, with the
** debug trace, the common handling of a missing item and the end of the
** procedure when a write fails. Called by the bundles, the task-kind
** set-up, the grid client's send sequences and the descriptor close.
*/
#include "twvcube.h"

#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvlink.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kKinds = 31;

/* A kind's routine: the state and the mode. */
using KindFn = int32_t (*)(RGRDStr*, int32_t);

int32_t versionKind(RGRDStr* s, int32_t m) { return twvCubeVersionObject(s, m); }
int32_t optionsKind(RGRDStr* s, int32_t m) { return ReadWriteOptions(s, m, 0); }
int32_t outVarsKind(RGRDStr* s, int32_t m) { return TwvReadWriteOutVars(s, m, nullptr, nullptr); }
int32_t cubeInfoKind(RGRDStr* s, int32_t m) { return TwvReadWriteCubeInfo(s, m); }
/* the sub-cubes' lists with their sets, made anew */
int32_t cubeOutVarsKind(RGRDStr* s, int32_t m) { return TwvReadWriteCubeOutVars(s, m, -1); }

/* One kind: its trace name and its routine (null: nothing to read or write). */
struct Kind {
    const char* trace;
    KindFn run;
};

constexpr Kind kTable[kKinds] = {
    {"OPTIONS", optionsKind},
    {"NNODES", twvCubeNodeCountObject},
    {"SCHEMA", twvCubeSchemaObject},
    {"CLASSVARS", twvCubeClassVarsObject},
    {"MACHINENAMES", nullptr},
    {"HORIZONS", ReadWriteHorizons},
    {"OUTVARS", outVarsKind},
    {"STATISTICS", ReadWriteStatistics},
    {"UIDEFAULTS", twvCubeUiDefaultsObject},
    {"CFDATES", twvCubeCfDatesObject},
    {"OUTPUT", twvCubeOutputObject},
    {"VERSION", versionKind},
    {"CUBEOUTVARS", cubeOutVarsKind},
    {"CUBELEVELS", nullptr},
    {"CUBENAMES", twvCubeNamesObject},
    {"MKTVARDESCS", twvCubeMktVarDescsObject},
    {"BASECASE", twvCubeBaseCaseObject},
    {"CUBEINFO", cubeInfoKind},
    {"BENCHMARKDESCS", twvCubeBenchmarkDescsObject},
    {"HIERARCHY", ReadWriteHierarchies},
    {"INSTTYPEWITHPOS", twvCubeInstTypesObject},
    {"COMPVARS", twvCubeCompvarsObject},
    {"FXSPOTS", TwvReadWriteFxSpots},
    {"CPTYVARDESCS", twvCubeCptyVarDescsObject},
    {"CPTYOUTVARDESCS", twvCubeCptyOutVarDescsObject},
    {"MITVARDESCS", twvCubeMitVarDescsObject},
    {"ECONDATA", twvCubeEconDataObject},
    {"RESULTS", twvCubeResultsObject},
    {"UIEXTLINKS", TwvLinkReadWrite},
    {"HORIZONSTATEMENT", twvCubeHorizonStmtObject},
    {"USERFILES", twvCubeUserFilesObject},
};

}  // namespace

const char* twvCubeReleaseLabel(int32_t version) {
    static char label[16];
    std::snprintf(label, sizeof label, "R%d", version);
    return label;
}

void twvCubeNoteCannotWrite(RGRDStr* state, const char* name) {
    xpmlog(TWV_MSG_GROUP, 39, "%s %.*s", name, static_cast<int>(state->cubeDesc.pathLength),
           state->cubeDesc.path != nullptr ? state->cubeDesc.path : "");
}

TwvCubeItem twvCubeKindItem(RGRDStr* state, const char* key, const char* name, int32_t mode, bool quiet) {
    const bool write = (mode & TWV_CUBEOBJ_WRITE) != 0;
    TwvCubeItem it = twvCubeItemOpen(state, key, static_cast<int32_t>(std::strlen(key)),
                                     write ? TWV_ITEM_WRITE : TWV_ITEM_READ);
    if (it.item == nullptr) {
        if (write) {
            twvCubeNoteCannotWrite(state, name);
        } else if (!quiet) {
            xpmlog(TWV_MSG_GROUP, 38, "%s %.*s", name, static_cast<int>(state->cubeDesc.pathLength),
                   state->cubeDesc.path != nullptr ? state->cubeDesc.path : "");
        }
    }
    return it;
}

void TraceReadWriteObject(RGRDStr* state, int32_t kind, int32_t mode) {
    const bool writes = mode == TWV_CUBEOBJ_WRITE || mode == TWV_CUBEOBJ_WRITE_FIRST;
    xpmlog(TWV_MSG_GROUP, 545, "%s %s", writes ? "WRITE" : "READ",
           kind >= 0 && kind < kKinds ? kTable[kind].trace : "UNKNOWN");
}

int32_t TwvReadWriteObject(RGRDStr* state, int32_t kind, int32_t mode) {
    if (state->cubeDescStore.store == nullptr) return 0;
    const bool inRange = kind >= 0 && kind < kKinds;
    /* the trace comes before the range check: kinds past the table trace as UNKNOWN */
    if (state->debugFlag != 0) TraceReadWriteObject(state, kind, mode);
    if (!inRange) return 0;
    const Kind& k = kTable[kind];
    /* only VERSION writes in the first-write mode; every other kind writes in exactly mode 8 */
    const int32_t m = kind == TWV_CUBEOBJ_VERSION || mode == TWV_CUBEOBJ_WRITE ? mode : TWV_CUBEOBJ_READ;
    int32_t rc = 0;
    if (kind == TWV_CUBEOBJ_MACHINENAMES) {
        xpmlog(TWV_MSG_GROUP, 275, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    } else if (k.run != nullptr) {
        rc = k.run(state, m);
    }
    /* a failed write ends the run: the creating task then discards the descriptor */
    if (m == TWV_CUBEOBJ_WRITE && kind != TWV_CUBEOBJ_VERSION && (rc != 0 || state->cubeDesc.failed != 0))
        HandleXexit(state, TWV_RC_IO, 0);
    return rc;
}
