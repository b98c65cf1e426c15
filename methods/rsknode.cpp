/*
** The runtime's view of the grid node's state record (andrith instance
** word 130): the compiler record, the method options, the trace settings
** and the one-process flag. The executor and the small registrations call
** these, so that only this file sees the grid's node records.
*/
#include <cstring>

#include "cmpexecutor.h"
#include "objrollup.h"
#include "rskfnlib.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "skmem.h"
#include "qovrskinst.h"

namespace {

// Answers the executor's questions about the grid node from its instance words, giving a neutral
// default when the instance or node is absent. Most functions go through nodeOf; the two about
// slot values and scenario mode read the compute word instead. The cube functions build on each
// other: rskNodeCubeInfo supplies the horizon counts and rskNodeQueryCubes the logical order, from
// which the slice positions are summed. Returned pointers lead into the node's or thread's own
// records and are not copies.
NodeState* nodeOf(void** inst) { return inst != nullptr ? static_cast<NodeState*>(inst[QRI_W_NODE]) : nullptr; }

}  // namespace

extern "C" {

const RollupRun* rskNodeRollupRun(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->rollupRun : nullptr;
}

ExtensionRec* rskNodeCompiler(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->compiler : nullptr;
}

uint8_t rskNodeMethodOptions(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->methodOptions : 0;
}

// Null also means that tracing is switched off, so a caller needs to test only the pointer.
const TraceSettings* rskNodeTrace(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr && n->trace.enabled != 0 ? &n->trace : nullptr;
}

int32_t rskNodeOneProcess(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->oneProcess : 0;
}

int32_t rskNodeAntithetic(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->antithetic : 0;
}

// Without a node the answer is 0, which cannot be told from a real rank 0.
int32_t rskNodeRank(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->ownRank : 0;
}

int32_t rskNodeBaseCaptain(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->baseCaptain : 0;
}

int32_t rskNodeIsGeneral(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->isGeneral : 0;
}

int32_t rskNodeResultSets(void** inst) {
    NodeState* n = nodeOf(inst);
    // At least one result set is reported: a cubeCount of 0 gives 1, a count of 3 gives 3.
    return n != nullptr && n->base.cubeCount > 0 ? n->base.cubeCount : 1;
}

int32_t rskNodeCubeVersion(void** inst, int32_t set) {
    NodeState* n = nodeOf(inst);
    if (n == nullptr || n->cubes == nullptr || set < 0 || set >= n->base.cubeCount) return -1;
    return n->cubes[set].storeVersion;
}

// Fills out in layers: cleared, then node-wide values, then those of the cube. An early return
// therefore leaves a usable record, and a cube number out of range still gets the node's horizons
// and dates.
void rskNodeCubeInfo(void** inst, int32_t cube, RskCubeInfo* out) {
    *out = RskCubeInfo{};
    NodeState* n = nodeOf(inst);
    out->confidence = n != nullptr ? n->confidenceLevel : skMissVal('.');
    out->creationDate = n != nullptr ? n->creationDate : skMissVal('.');
    if (n == nullptr) return;
    out->horizons = n->horizons;
    if (n->cubes == nullptr || cube < 0 || cube >= n->base.cubeCount) return;
    const CubeRecord& c = n->cubes[cube];
    out->analysisType = c.analysisType;
    out->firstHorizon = c.firstHorizon;
    // The cube's own count wins only when it is positive: with 10 horizons on the node, a cube
    // with 4 reports 4 and a cube with 0 reports 10.
    if (c.horizonCount > 0) out->horizons = c.horizonCount;
    // The length is held to 0 .. 32 before the copy, so -1 becomes 0 and 40 becomes 32. A negative
    // length would turn into a huge size in the cast below.
    int16_t len = c.intervalNameLength;
    if (len < 0) len = 0;
    if (len > 32) len = 32;
    out->intervalNameLength = len;
    memcpy(out->intervalName, c.intervalName, sizeof(QOVChar) * static_cast<size_t>(len));
    memcpy(out->analysisName, c.analysisName, sizeof c.analysisName);
    // Ends the name even when it fills the whole field.
    out->analysisName[sizeof out->analysisName - 1] = 0;
}

void rskNodeQueryCubes(void** inst, RskQueryCubes* out) {
    *out = RskQueryCubes{};
    // Set before the node is looked up, so callers can loop over one cube even without a node.
    out->logicalCubes = 1;
    NodeState* n = nodeOf(inst);
    if (n == nullptr) return;
    // The map is handed out only for several logical cubes. Where it is null, callers take the
    // logical number as the physical one.
    if (n->logicalCubes > 1) {
        out->logicalCubes = n->logicalCubes;
        out->logicalToPhysical = n->logicalToPhysical;
    }
    out->totalHorizons = n->horizons;
    out->horizonDates = n->horizonDates;
}

int32_t rskNodeCubeHorizons(void** inst, int32_t cube, int32_t* first) {
    RskCubeInfo info{};
    rskNodeCubeInfo(inst, cube, &info);
    if (first != nullptr) *first = info.firstHorizon;
    return info.horizons;
}

// Sums horizons in logical order up to the first place the physical cube appears. With the map {0,
// 1, 0} and 3 and 2 horizons, cube 1 starts at slice 3, logical is 1 and slices is 3 + 2 + 3 = 8.
int32_t rskNodeCubeFirstSlice(void** inst, int32_t cube, int32_t* logical, int32_t* slices) {
    RskQueryCubes q{};
    rskNodeQueryCubes(inst, &q);
    int32_t before = 0, start = -1, first = -1;
    for (int32_t lc = 0; lc < q.logicalCubes; ++lc) {
        const int32_t pc = q.logicalToPhysical != nullptr ? q.logicalToPhysical[lc] : lc;
        // start < 0 keeps the first match when several logical cubes share a physical one. The
        // loop runs on because the total is needed too.
        if (pc == cube && start < 0) {
            start = before;
            first = lc;
        }
        before += rskNodeCubeHorizons(inst, pc, nullptr);
    }
    if (logical != nullptr) *logical = first;
    if (slices != nullptr) *slices = before > 0 ? before : 1;
    // A cube that is not found returns 0, like one at the very start; only logical = -1 tells them
    // apart.
    return start < 0 ? 0 : start;
}

int32_t rskNodeLogicalCubeStart(void** inst, int32_t logicalCube, int32_t recorded) {
    RskQueryCubes q{};
    rskNodeQueryCubes(inst, &q);
    // With a single logical cube there is nothing to sum, and the caller's recorded start is
    // passed back.
    if (q.logicalCubes <= 1) return recorded;
    int32_t before = 0;
    for (int32_t l = 0; l < logicalCube && l < q.logicalCubes; ++l) {
        const int32_t h = rskNodeCubeHorizons(inst, q.logicalToPhysical != nullptr ? q.logicalToPhysical[l] : l, nullptr);
        // A cube without horizons still takes one slice: counts of 3, 0 and 2 put logical cube 2
        // at 3 + 1 = 4.
        before += h > 0 ? h : 1;
    }
    return before;
}

// count is written at once and must not be null. It ends as -1 for a kind that has no list and as
// 0 for a list that is empty or not there yet; go by count, as the pointer may be set while count
// is 0.
const NameInfo* rskNodeOutVarList(void** inst, int32_t kind, int32_t* count) {
    *count = -1;
    NodeState* n = nodeOf(inst);
    const bool captainKind = kind == 3 || kind == 4 || kind == 6 || kind == 7;
    if (!captainKind && kind != CMPE_KIND_STATISTICS) return nullptr;
    *count = 0;
    if (n == nullptr) return nullptr;
    if (kind == CMPE_KIND_STATISTICS || n->isGeneral != 0) {
        *count = n->outVars != nullptr && n->outVarCount > 0 ? n->outVarCount : 0;
        return n->outVars;
    }
    // The roll-up list takes precedence once it is filled.
    if (n->query.rollupVars != nullptr && n->query.rollupVarCount > 0) {
        *count = n->query.rollupVarCount;
        return n->query.rollupVars;
    }
    /*
    ** Before the queries set their roll-up list (a pricing pass, its
    ** mitigation methods): the priced variables in the order of a state's
    ** values, the list the roll-up list is later taken from.
    */
    *count = n->statCols != nullptr && n->statColCount > 0 ? n->statColCount : 0;
    return n->statCols;
}

double* rskSlotOutVarValues(void** inst, int32_t slot, DvxExec* running) {
    const auto* q = inst != nullptr ? static_cast<const QovrskPrivate*>(inst[QRI_W_COMPUTE]) : nullptr;
    if (q == nullptr || running == nullptr || q->threads == nullptr || slot < 0 || slot >= q->threadCount) return nullptr;
    const ThreadCtx* t = q->threads[slot];
    // The values are given only to the execution the thread is running now; another one on the
    // same slot number gets null instead of a row that is not its own.
    if (t == nullptr || t->exec != running) return nullptr;
    return static_cast<double*>(t->vectors.words[PDVW_PRICES]);
}

int32_t rskPricingScenarioMode(void** inst) {
    const auto* q = inst != nullptr ? static_cast<const QovrskPrivate*>(inst[QRI_W_COMPUTE]) : nullptr;
    return q != nullptr && q->stressMode != 0 ? 1 : 0;
}

int32_t rskNodeLagAlignment(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->options.intervalAlign : 0;
}

QOVPool* rskNodePool(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->base.pool : nullptr;
}

QOVJournal* rskNodeJournal(void** inst) {
    NodeState* n = nodeOf(inst);
    return n != nullptr ? n->taskJnl : nullptr;
}

const DvxApi* cmpeApi(const CmpExecutor* x) {
    if (x == nullptr || x->instance == nullptr) return nullptr;
    ExtensionRec* c = rskNodeCompiler(x->instance);
    // The cast treats the compiler record as the start of a DorvexExt, so the node must hold a
    // record of that type here.
    return c != nullptr ? reinterpret_cast<DorvexExt*>(c)->api : nullptr;
}

}  // extern "C"
