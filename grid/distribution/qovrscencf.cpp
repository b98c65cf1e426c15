/*
** Scenario cash-flow and value-data objects on the grid. Every node runs
** the same reads, broadcasts and receives in the same order: the General
** reads each item from the client, checks it and broadcasts what it
** accepted (a refused item goes out as a value that ends its part of the
** stream and fails the step at its exchange), and the Captains take the
** broadcast. Data-step rows of kept keys go to an object's uncompressed
** utility file; after the object's tail they are rewritten as per-state
** blocks into its compressed file, which is mapped back and indexed.
** This file holds the info step, the sets of objects on each node and
** their hand-over, and the position lookup; the wire and the utility files
** are in qovrscencf_wire.cpp, the data step and the position blocks in
** qovrscencf_data.cpp, the cube's SCEN_CF block in qovrscencf_cube.cpp.
*/
#include "grid/distribution/qovrscencf.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "grid/node/qovtwvdebugscentrans.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qov/ext/qoveutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"
#include "qovtwvutil.h"

#include "grid/distribution/qovrscencf_internal.h"

#include "grid/distribution/qovrscencf_internal.h"

using namespace qovrscencf_internal;

ScenCfSet* AllocScenCf(NodeState* ns) { return static_cast<ScenCfSet*>(ostrelAlloc(ns, sizeof(ScenCfSet))); }

namespace qovrscencf_internal {

/* The two debug records of a scenario cash-flow step on this node: the run type, then the object count. */
void debugRecords(const NodeState* ns, int32_t objects) {
    const char* job = ns->jobIdStatus == QOV_OK && ns->jobId != nullptr ? ns->jobId : nullptr;
    const int32_t task = ns->options.runType;
    ostrel_debug(job, 0, 1, &task);
    ostrel_debug(job, 1, 1, &objects);
}

}  // namespace qovrscencf_internal

ScenCfSet* GetScenCfForReceive(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->scenCfStress != nullptr) return ns->scenCfStress;
    if (ns->scenCf == nullptr) ns->scenCf = AllocScenCf(ns);
    return ns->scenCf;
}

ScenCfSet* scenCfSetOf(const NodeState* ns) { return ns->scenCfStress != nullptr ? ns->scenCfStress : ns->scenCf; }

QovStatus GeneralReceiveScenCfInfo(GeneralNode* g) {
    NodeState* ns = g->node;
    Wire w{ns, g, nullptr, QOV_OK, 0};
    const int32_t N = wInt(w, INT32_MIN, kObjectsMax, L"object count", -1);
    if (N < 1) return w.st != QOV_OK ? w.st : QOV_OK;
    debugRecords(ns, N);
    if (ns->scenCf == nullptr) ns->scenCf = AllocScenCf(ns);
    ScenCfSet* set = ns->scenCf;
    if (set == nullptr) fail(w, QOV_S_NOMEM);
    ScenCfObject* objects = set != nullptr
                                ? static_cast<ScenCfObject*>(zalloc(w, static_cast<uint64_t>(N) * sizeof(ScenCfObject)))
                                : nullptr;
    ScenCfObject scratch{};
    int32_t maxStates = 0;
    for (int32_t i = 0; i < N; ++i) {
        ScenCfObject* o = objects != nullptr ? &objects[i] : &scratch;
        relayObject(w, o, i, true);
        if (o->stateCount > maxStates) maxStates = o->stateCount;
    }
    const int32_t m = wInt(w, 0, kStatesMax, L"observation capacity");
    if (w.st == QOV_OK) {
        set->count = N;
        set->objects = objects;
        set->obsCapacity = m;
        set->maxStates = maxStates;
        set->relayStates = static_cast<int32_t*>(zalloc(w, 8 * static_cast<uint64_t>(maxStates > 0 ? maxStates : 1)));
        if (m > 0) {
            set->relayTypes = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(m)));
            set->relayValues = static_cast<double*>(zalloc(w, 16 * static_cast<uint64_t>(m)));
        }
        if (w.st == QOV_S_NOMEM && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(2));
    }
    const QovStatus ex = exchange(w, true);
    if (ex != QOV_OK || w.st != QOV_OK) {
        if (set != nullptr) set->count = 0;
        return TWVS1_CONTROLLED_STOP;
    }
    return QOV_OK;
}

namespace {

bool timed(const NodeState* ns) {
    return (ns->options.runFlags & OSTREL_RUN_TIMING) != 0 && ns->options.interactiveMode == 0;
}

int64_t clockNow() {
    GridFunctionSlots* t = ostrelTable();
    return t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
}

/* The step's timing line, when timing is on. */
void timerLine(NodeState* ns, int64_t start) {
    if (!timed(ns) || ns->taskJnl == nullptr) return;
    qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"RSKTIMER-Captain: %hs took %.3f seconds.", 0,
                     "Receiving ScenarioCF/ValueData objects", static_cast<double>(clockNow() - start) / 1000.0);
}

/*
** Message 412: a STRESS run sends no objects although the environment
** holds some and none of this Captain's cubes holds any: their methods
** would read nothing.
*/
void noteNoStressData(NodeState* ns, int32_t N) {
    if (ns->options.runType != OSTREL_TASK_STRESS || ns->taskJnl == nullptr || N != 0) return;
    if (ns->cubes == nullptr || ns->base.cubeCount < 1) return;
    for (int32_t i = 0; i < ns->scenCfCubeCount; ++i)
        if (ns->scenCfCubes[i] != nullptr && ns->scenCfCubes[i]->count > 0) return;
    void** loader = ns->methodInstance;
    auto count =
        loader != nullptr ? reinterpret_cast<int32_t (*)(void**, ScenCfDesc**)>(loader[RSKU_GETSCENCF]) : nullptr;
    ScenCfDesc* descs = nullptr;
    if (count == nullptr || count(loader, &descs) <= 0) return;
    qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, ostrelMsg(412));
}

}  // namespace

QovStatus CpnReceiveScenCfInfo(CaptainNode* c) {
    NodeState* ns = c->node;
    const int64_t start = timed(ns) ? clockNow() : 0;
    Wire w{ns, nullptr, c, QOV_OK, 0};
    const int32_t N = wInt(w, INT32_MIN, INT32_MAX, L"object count");
    if (N < 0) return kBad;
    noteNoStressData(ns, N);
    if (N == 0) {
        /* a STRESS run without objects of its own: its methods read those of the loaded cubes */
        const QovStatus st = ns->options.runType == OSTREL_TASK_STRESS ? UpdateQovrskinstScenCf(c) : QOV_OK;
        timerLine(ns, start);
        return st;
    }
    if (ns->options.runType == OSTREL_TASK_STRESS) {
        /* a STRESS run's objects replace the previous ones */
        if (ns->scenCfStress != nullptr) freeSetFiles(ns, ns->scenCfStress);
        ns->scenCfStress = AllocScenCf(ns);
        if (ns->scenCfStress == nullptr) fail(w, QOV_S_NOMEM);
    }
    ScenCfSet* set = GetScenCfForReceive(c);
    if (set == nullptr) fail(w, QOV_S_NOMEM);
    ScenCfObject* objects = set != nullptr
                                ? static_cast<ScenCfObject*>(zalloc(w, static_cast<uint64_t>(N) * sizeof(ScenCfObject)))
                                : nullptr;
    if (set != nullptr && objects != nullptr) {
        set->count = N;
        set->objects = objects;
    }
    for (int32_t i = 0; i < N; ++i) {
        /* after a failure the rest is still taken, into a scratch object, so that every broadcast is met */
        ScenCfObject scratch{};
        const bool keep = w.st == QOV_OK && objects != nullptr;
        relayObject(w, keep ? &objects[i] : &scratch, i, keep);
    }
    const int32_t m = wInt(w, 0, INT32_MAX, L"observation capacity");
    if (set != nullptr) set->obsCapacity = m;
    if (w.st == QOV_OK && m > 0) {
        for (int32_t i = 0; i < N; ++i) {
            ScenCfObject* o = &objects[i];
            if (o->block == nullptr) continue;
            o->block->valueTypes = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(m)));
            o->block->values =
                static_cast<double*>(zalloc(w, 8 * static_cast<uint64_t>(valuesPerObs(o)) * static_cast<uint64_t>(m)));
        }
    }
    if (w.st == QOV_S_NOMEM && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(2));
    /* the method runtime's records before the vote, so that a failed hand-over stops every node */
    if (w.st == QOV_OK) fail(w, UpdateQovrskinstScenCf(c));
    const QovStatus ex = exchange(w, true);
    timerLine(ns, start);
    if (ex != QOV_OK || w.st != QOV_OK) {
        freeSetFiles(ns, set);
        if (set != nullptr) set->count = 0;
        return TWVS1_CONTROLLED_STOP;
    }
    return QOV_OK;
}

/* ------------------------------------------------------------ Hand-over */

namespace {

typedef void** (*RuntimeOfFn)(void**);

void** nodeRuntime(const NodeState* ns) {
    if (ns->methodInstance == nullptr) return nullptr;
    auto of = reinterpret_cast<RuntimeOfFn>(ns->methodInstance[RSKU_GETQOVRSKINSTHDL]);
    return of != nullptr ? of(ns->methodInstance) : nullptr;
}

QovStatus handOver(void** inst, ScenCfSet* set, int32_t resultSet) {
    if (set == nullptr) return QOV_OK;
    auto setData =
        reinterpret_cast<QovStatus (*)(void**, int32_t, ScenCfDataRecord*, int32_t)>(inst[QRI_SETSCENCFDATA]);
    for (int32_t i = 0; i < set->count; ++i) {
        fillRecord(&set->objects[i]);
        const QovStatus st = setData(inst, 1, &set->objects[i].record, resultSet);
        if (st != QOV_OK) return st;
    }
    set->handedOver = 1;
    return QOV_OK;
}

}  // namespace

QovStatus UpdateQovrskinstScenCf(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t run = ns->options.runType;
    if (run != OSTREL_TASK_PRICE && run != OSTREL_TASK_STRESS) return QOV_OK;
    const ScenCfSet* any = scenCfSetOf(ns);
    bool held = any != nullptr && any->count > 0;
    for (int32_t i = 0; i < ns->scenCfCubeCount; ++i)
        held = held || (ns->scenCfCubes[i] != nullptr && ns->scenCfCubes[i]->count > 0);
    if (!held) return QOV_OK;
    void** inst = nodeRuntime(ns);
    /* a node without the method extension has no runtime to read the objects */
    if (inst == nullptr) return ns->methodInstance == nullptr ? QOV_OK : kBad;
    QovStatus st = QOV_OK;
    if (ns->scenCfStress != nullptr) {
        st = handOver(inst, ns->scenCfStress, -1);
        if (st == QOV_OK) st = SetupScenCfScenLookup(c, ns->scenCfStress);
    }
    if (run == OSTREL_TASK_PRICE) return st == QOV_OK ? handOver(inst, ns->scenCf, 0) : st;
    /* a STRESS run: the objects each loaded cube recorded, with the cube's index */
    for (int32_t i = 0; st == QOV_OK && i < ns->scenCfCubeCount; ++i) {
        ScenCfSet* set = ns->scenCfCubes[i];
        if (set == nullptr || set->count == 0) continue;
        st = handOver(inst, set, i);
        if (st == QOV_OK) st = SetupScenCfScenLookup(c, set);
    }
    return st;
}

QovStatus SetupScenCfScenLookup(CaptainNode* c, ScenCfSet* set) {
    NodeState* ns = c->node;
    if (ns->options.runType != OSTREL_TASK_STRESS || set == nullptr) return QOV_OK;
    for (int32_t i = 0; i < set->count; ++i) {
        const QovStatus st = buildLookup(ns, &set->objects[i]);
        fillRecord(&set->objects[i]);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

void CheckScenCfScenarios(CaptainNode* c, const char* const* scenarios, int32_t count) {
    NodeState* ns = c->node;
    if (ns->taskJnl == nullptr) return;
    auto check = [&](const ScenCfSet* set) {
        if (set == nullptr) return;
        for (int32_t i = 0; i < set->count; ++i) {
            const ScenCfObject& o = set->objects[i];
            if (o.scenarioWidth == 0) continue;
            for (int32_t s = 0; s < count; ++s)
                if (scenarios[s] != nullptr && strlen(scenarios[s]) > static_cast<size_t>(o.scenarioWidth))
                    qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(426), scenarios[s], o.name);
        }
    };
    /* the run's own objects when it sent some, else those of every loaded cube */
    if (ns->scenCfStress != nullptr) return check(ns->scenCfStress);
    if (ns->scenCfCubeCount == 0) return check(ns->scenCf);
    for (int32_t i = 0; i < ns->scenCfCubeCount; ++i) check(ns->scenCfCubes[i]);
}

namespace {

/* The position lookup's tree (its nodes are the pool's) and search key. */
void dropPosLookup(NodeState* ns, ScenCfSet* set) {
    if (set->posLookup != nullptr && set->avl != nullptr) set->avl->destroy(set->posLookup);
    set->posLookup = nullptr;
    ostrelFree(ns, set->posSearch);
    set->posSearch = nullptr;
}

}  // namespace

void CleanupScenCf(NodeState* ns) {
    auto drop = [ns](ScenCfSet* set) {
        if (set == nullptr) return;
        freeSetFiles(ns, set);
        for (int32_t i = 0; i < set->count; ++i) {
            DestroyScenHorizLookup(set->objects[i].lookup);
            set->objects[i].lookup = nullptr;
        }
        dropPosLookup(ns, set);
        set->count = 0;
    };
    drop(ns->scenCf);
    drop(ns->scenCfStress);
    for (int32_t i = 0; i < ns->scenCfCubeCount; ++i) drop(ns->scenCfCubes[i]);
    ns->scenCf = nullptr;
    ns->scenCfStress = nullptr;
    ns->scenCfCubes = nullptr;
    ns->scenCfCubeCount = 0;
}

QovStatus LoadCubeScenCf(NodeState* ns, int32_t cube, int32_t cubes, const CbfScenCfRec* rec) {
    if (cube < 0 || cube >= cubes) return QOV_S_BADARG;
    if (ns->scenCfCubes == nullptr || ns->scenCfCubeCount < cubes) {
        auto* grown = static_cast<ScenCfSet**>(ostrelAlloc(ns, static_cast<uint64_t>(cubes) * sizeof(ScenCfSet*)));
        if (grown == nullptr) return QOV_S_NOMEM;
        for (int32_t i = 0; i < ns->scenCfCubeCount; ++i) grown[i] = ns->scenCfCubes[i];
        ostrelFree(ns, ns->scenCfCubes);
        ns->scenCfCubes = grown;
        ns->scenCfCubeCount = cubes;
    }
    if (ns->scenCfCubes[cube] != nullptr) return QOV_OK;
    return ScenCfSetFromCube(ns, rec, &ns->scenCfCubes[cube]);
}

/* ================================================ The position lookup */

QovStatus CreateScenCfPosLookup(CaptainNode* c) {
    NodeState* ns = c->node;
    ScenCfSet* set = GetScenCfForReceive(c);
    if (set == nullptr) return QOV_S_NOMEM;
    if (set->count == 0 || set->posLookup != nullptr) return QOV_OK;
    int32_t offset = 0, width = 0;
    if (!instrumentIdVar(ns, &offset, &width)) width = 0;
    QOVHandle* h = Exported_QOVHandle;
    if (set->avl == nullptr && h != nullptr)
        set->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, errJnl(ns), nullptr));
    if (set->avl == nullptr) return 0x803FC009u;
    set->posLookup = scencfCreateKeyTree(set->avl, L"ScencfPosLookup");
    set->idWidth = width;
    set->posSearch = static_cast<ScencfKeyNode*>(ostrelAlloc(ns, scencfKeyNodeSize(width)));
    if (set->posLookup == nullptr || set->posSearch == nullptr) {
        dropPosLookup(ns, set);
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}

QovStatus ScenCfPosLkupInsert(CaptainNode* c, const uint8_t* row) {
    NodeState* ns = c->node;
    ScenCfSet* set = scenCfSetOf(ns);
    if (set == nullptr || set->count == 0 || set->posLookup == nullptr || row == nullptr) return QOV_OK;
    int32_t offset = 0, width = 0;
    if (!instrumentIdVar(ns, &offset, &width) || width != set->idWidth) return QOV_OK;
    auto* node = static_cast<ScencfKeyNode*>(ostrelAlloc(ns, scencfKeyNodeSize(width)));
    if (node == nullptr) return QOV_S_NOMEM;
    scencfKeyInit(node, SCENCF_KEY_EXACT, nullptr, nullptr, 0);
    node->key.length = width;
    qovtwvUpcase(nullptr, reinterpret_cast<const char*>(row) + offset, scencfKeyText(&node->key), width);
    /* an id met before keeps its first node */
    if (set->avl->insert(set->posLookup, node) != node) ostrelFree(ns, node);
    return QOV_OK;
}

bool ScenCfPosLkupFind(ScenCfSet* set, const char* key, int32_t width) {
    if (set == nullptr || set->posLookup == nullptr || set->posSearch == nullptr || key == nullptr) return false;
    const int32_t n = width < set->idWidth ? width : set->idWidth;
    ScencfKeyNode* probe = set->posSearch;
    scencfKeyInit(probe, SCENCF_KEY_EXACT, nullptr, nullptr, 0);
    probe->key.length = n > 0 ? n : 0;
    if (n > 0) qovtwvUpcase(nullptr, key, scencfKeyText(&probe->key), n);
    return set->avl->find(set->posLookup, probe) != nullptr;
}
