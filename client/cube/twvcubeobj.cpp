/*
** The one entry to the objects of the open cube descriptor: 31 kinds by
** number, each read into the state record or written from it, with the
** debug trace, the common handling of a missing item and the end of the
** procedure when a write fails. Kinds whose layout this build does not
** hold fail closed: nothing is written for a run that holds nothing for
** them, and a stored one is refused. Called by the bundles, the task-kind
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
/* What a run holds for a kind this build cannot store; null: holds nothing. */
using HeldFn = bool (*)(const RGRDStr*);

bool stmtItem(const RGRDStr* s, uint8_t kind) {
    for (const TwvStmtItem* i = s->stmtItemsHead; i != nullptr; i = i->next)
        if (i->kind == kind) return true;
    return false;
}
bool heldUiDefaults(const RGRDStr* s) { return stmtItem(s, TWV_ITEM_UIDEFAULTS); }
bool heldCfDates(const RGRDStr* s) {
    const auto* cf = static_cast<const int32_t*>(s->cfDates);   /* the leg count leads the record */
    return cf != nullptr && *cf > 0;
}
bool heldCompvars(const RGRDStr* s) { return stmtItem(s, TWV_ITEM_COMPVARS); }
bool heldEconData(const RGRDStr* s) { return s->inputTable.ref.table != nullptr; }
bool heldFilter(const RGRDStr* s) { return s->runInfo.ccFilterData != nullptr; }

int32_t versionKind(RGRDStr* s, int32_t m) { return twvCubeVersionObject(s, m); }
int32_t optionsKind(RGRDStr* s, int32_t m) { return ReadWriteOptions(s, m, 0); }
int32_t outVarsKind(RGRDStr* s, int32_t m) { return TwvReadWriteOutVars(s, m, nullptr, nullptr); }
int32_t cubeInfoKind(RGRDStr* s, int32_t m) { return TwvReadWriteCubeInfo(s, m); }

/* One kind: trace name, item key (the unbuilt kinds' first key), routine or what the run holds. */
struct Kind {
    const char* trace;
    const char* key;
    KindFn      run;              /* built kinds */
    HeldFn      held;             /* kinds this build cannot store */
};

constexpr Kind kTable[kKinds] = {
    {"OPTIONS", "Options", optionsKind, nullptr},
    {"NNODES", "NNodes", twvCubeNodeCountObject, nullptr},
    {"SCHEMA", "SchemaDescs", twvCubeSchemaObject, nullptr},
    {"CLASSVARS", "ClassVars", twvCubeClassVarsObject, nullptr},
    {"MACHINENAMES", nullptr, nullptr, nullptr},
    {"HORIZONS", "Horizons", ReadWriteHorizons, nullptr},
    {"OUTVARS", "OutVars", outVarsKind, nullptr},
    {"STATISTICS", "Statistics", ReadWriteStatistics, nullptr},
    {"UIDEFAULTS", "UIDefaults", nullptr, heldUiDefaults},
    {"CFDATES", "CFDates", nullptr, heldCfDates},
    {"OUTPUT", "OutData", twvCubeOutputObject, nullptr},
    {"VERSION", "Version", versionKind, nullptr},
    {"CUBEOUTVARS", "CUBEOUTVAR", twvCubeOutVarsObject, nullptr},
    {"CUBELEVELS", nullptr, nullptr, nullptr},
    {"CUBENAMES", "Machine0", twvCubeNamesObject, nullptr},
    {"MKTVARDESCS", "MktVarDescs", twvCubeMktVarDescsObject, nullptr},
    {"BASECASE", "BaseCase", twvCubeBaseCaseObject, nullptr},
    {"CUBEINFO", "CubeInfo", cubeInfoKind, nullptr},
    {"BENCHMARKDESCS", "BenchmarkDescs", twvCubeBenchmarkDescsObject, nullptr},
    {"HIERARCHY", "Hierarchies", ReadWriteHierarchies, nullptr},
    {"INSTTYPEWITHPOS", "InstTypeWithPos", twvCubeInstTypesObject, nullptr},
    {"COMPVARS", "Compvars", nullptr, heldCompvars},
    {"FXSPOTS", "FxSpots", TwvReadWriteFxSpots, nullptr},
    {"CPTYVARDESCS", "CPTYVARDESCS", twvCubeCptyVarDescsObject, nullptr},
    {"CPTYOUTVARDESCS", "CPTYOUTVARDESCS", twvCubeCptyOutVarDescsObject, nullptr},
    {"MITVARDESCS", "MITVARDESCS", twvCubeMitVarDescsObject, nullptr},
    {"ECONDATA", "EconomicData", nullptr, heldEconData},
    {"RESULTS", "Results", twvCubeResultsObject, nullptr},
    {"UIEXTLINKS", "UIExtLinks", TwvLinkReadWrite, nullptr},
    {"HORIZONSTATEMENT", "HorizonStatement", twvCubeHorizonStmtObject, nullptr},
    {"USERFILES", "UserFiles", twvCubeUserFilesObject, nullptr},
};

/*
** A kind this build cannot store. Writing: nothing for a run that holds
** nothing for it; a run that holds something (never past the checks before
** the grid) is refused. Reading: a stored item is refused.
*/
int32_t unbuiltKind(RGRDStr* s, const Kind& k, int32_t mode) {
    if (mode == TWV_CUBEOBJ_WRITE) {
        if (!k.held(s)) return 0;
        twvReportNotBuilt(k.trace);
        return 1;
    }
    TwvCubeItem it = twvCubeItemOpen(s, k.key, static_cast<int32_t>(std::strlen(k.key)), TWV_ITEM_READ);
    const bool stored = it.item != nullptr;
    twvCubeItemClose(it);
    if (!stored) return 0;
    twvReportNotBuilt(k.trace);
    twvCubeRefuse(s, k.trace);
}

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

const char* TwvCubeUnbuiltHeld(const RGRDStr* state) {
    for (const Kind& k : kTable)
        if (k.held != nullptr && k.held(state)) return k.trace;
    return heldFilter(state) ? "CROSSCLASSFILTER" : nullptr;
}

int32_t TwvReadWriteObject(RGRDStr* state, int32_t kind, int32_t mode) {
    if (state->cubeDescStore.store == nullptr) return 0;
    const bool inRange = kind >= 0 && kind < kKinds;
    if (state->debugFlag != 0) {
        const bool writes = mode == TWV_CUBEOBJ_WRITE || mode == TWV_CUBEOBJ_WRITE_FIRST;
        xpmlog(TWV_MSG_GROUP, 545, "%s %s", writes ? "WRITE" : "READ", inRange ? kTable[kind].trace : "UNKNOWN");
    }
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
    } else if (k.held != nullptr) {
        rc = unbuiltKind(state, k, m);
    }
    /* a failed write ends the run: the creating task then discards the descriptor */
    if (m == TWV_CUBEOBJ_WRITE && kind != TWV_CUBEOBJ_VERSION && (rc != 0 || state->cubeDesc.failed != 0))
        HandleXexit(state, TWV_RC_IO, 0);
    return rc;
}
