/*
** The roll-up program of a Captain and the binding of a level's method
** names (see qovrhierprog.h). The program is built through the method
** loader, the method runtime and the host's method compiler, like the
** other programs of a Captain; its state keeps a failed build failed for
** the run.
*/
#include "grid/query/qovrhierprog.h"

#include <strings.h>

#include <cstring>

#include "grid/node/ostrel.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/ostrelgqdist.h"
#include "grid/query/qovrhierrollup.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qov/dorvex.h"
#include "qov/ext/qoveutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"

namespace {

constexpr QovStatus kNoMem = 0x803FC002u;
constexpr QovStatus kFailed = 0x803FC009u;

/* Catalogue numbers of the messages. */
constexpr int32_t kMsgNoLoadExt = 3;
constexpr int32_t kMsgNoLoad = 145;
constexpr int32_t kMsgNoMem = 147;
constexpr int32_t kMsgParse = 152;
constexpr int32_t kMsgProgram = 153;
constexpr int32_t kMsgPdv = 180;
constexpr int32_t kMsgCodegen = 187;
constexpr int32_t kMsgLink = 202;
constexpr int32_t kMsgNotFound = 844;
constexpr int32_t kMsgTraceFile = 807;

// The loader and the method runtime are tables of untyped pointers; these types give their slots
// the signatures they are called with.
typedef void** (*RuntimeOfFn)(void**);
typedef int32_t (*RollupListFn)(void**, MethodSpec**);
typedef int32_t (*RollupByNameFn)(void**, const char*, MethodSpec**);
typedef int32_t (*LoadRollupFn)(void**, CmpExecutor*, const void*, int32_t, int32_t);
typedef QovStatus (*RegisterFn)(void**, CmpExecutor*, int32_t, int32_t, int32_t, int32_t, int32_t, const CmpInstallOptions*);
typedef QovStatus (*LinkFn)(void**, void*, void*);
typedef CmpExecutor* (*CreateExecFn)(void**, DvxCreateParams*);
typedef void (*DestroyExecFn)(CmpExecutor*);
typedef QovStatus (*DebugTraceFn)(void**, CmpExecutor*);

// A null result stands for both a missing loader instance and an empty slot, so callers test the
// operation once before calling it.
template <typename F>
F loaderOp(const NodeState* ns, int32_t slot) {
    return ns->methodInstance != nullptr ? reinterpret_cast<F>(ns->methodInstance[slot]) : nullptr;
}

// The task journal goes first and the error journal stands in for it; with neither, msg drops the
// message.
QOVJournal* journalOf(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

template <typename... A>
void msg(NodeState* ns, int32_t level, int32_t n, A... args) {
    if (QOVJournal* j = journalOf(ns)) qovlStatusToJnl(j, level, ostrelMsg(n), args...);
}

// Callers rely on the zeroed memory: a new program starts in state 0 with null pointers, and
// copied names need no terminator. A request for 0 bytes asks for 1.
void* nodeAlloc(NodeState* ns, uint64_t bytes) {
    QOVPool* p = ns->base.pool;
    return p != nullptr ? p->alloc(p, bytes > 0 ? bytes : 1, QOV_ALLOC_ZERO) : nullptr;
}
void nodeFree(NodeState* ns, void* p) {
    if (p != nullptr && ns->base.pool != nullptr) ns->base.pool->free(ns->base.pool, p);
}

/* Every failure of a build: the program stays failed for the run. */
QovStatus failed(NodeState* ns, RollupProgram* p, QovStatus st) {
    // Nothing is freed here. What the build made so far stays attached to the program until
    // RollupProgramDestroy.
    p->state = -1;
    msg(ns, QOV_LVL_ERROR, kMsgProgram);
    return st;
}

/* The run's shape of the ranked values, copied into the program (it outlives the query that gave it). */
bool keepShape(NodeState* ns, RollupProgram* p, int32_t threads, const RollupCube* cubes, int32_t cubeCount,
               const char (*names)[33], int32_t count) {
    // At least one element is requested even for an empty shape, so a null pointer can only mean
    // that memory ran out.
    p->cubes = static_cast<RollupCube*>(nodeAlloc(ns, static_cast<uint64_t>(cubeCount > 0 ? cubeCount : 1) * sizeof(RollupCube)));
    p->outVarNames = static_cast<char(*)[33]>(nodeAlloc(ns, static_cast<uint64_t>(count > 0 ? count : 1) * 33));
    if (p->cubes == nullptr || p->outVarNames == nullptr) return false;
    int32_t horizons = 0, most = 0;
    for (int32_t k = 0; k < cubeCount; ++k) {
        p->cubes[k] = cubes[k];
        // The horizon count is the furthest end over the cubes, not the sum: a cube with first
        // horizon 0 and 5 horizons and one with first horizon 3 and 4 horizons give 7.
        horizons = cubes[k].firstHorizon + cubes[k].horizons > horizons ? cubes[k].firstHorizon + cubes[k].horizons : horizons;
        most = cubes[k].states > most ? cubes[k].states : most;
    }
    if (count > 0) memcpy(p->outVarNames, names, static_cast<size_t>(count) * 33);
    p->run = RollupRun{threads, p->outVarNames, count, p->cubes, cubeCount, horizons, most, ns->ownRank};
    // The node points into the program from here on, so the program must not be freed before this
    // pointer is cleared; RollupProgramDestroy does both.
    ns->rollupRun = &p->run;
    return true;
}

/* The utility file of the generated code when the options ask for it; without the utility extension, or with a name that is not plain text, none. */
void traceFile(NodeState* ns, RollupProgram* p) {
    p->traceFile[0] = 0;
    p->traceLength = 0;
    if ((ns->options.modeFlags & OSTREL_MODE_CODEGEN5_FILE) == 0) return;
    // A length of 0 means no trace file, and the code generation later tests this length rather
    // than the buffer.
    p->traceLength = CodegenUtilityFileName(ns, p->traceFile);
    if (p->traceLength == 0) return;
    if ((ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && (ns->options.runFlags & OSTREL_RUN_GENERIC) == 0)
        msg(ns, QOV_LVL_NOTE, kMsgTraceFile, p->traceLength, p->traceFile);
}

}  // namespace

QovStatus fhGenerateRollupProgram(NodeState* ns, int32_t threads, const RollupCube* cubes, int32_t cubeCount,
                                  const char (*outVarNames)[33], int32_t outVarCount) {
    HierRollup* h = ns != nullptr ? ns->hierarchy : nullptr;
    if (h == nullptr) return kFailed;
    // The program hangs on the hierarchy before anything is built, so a failed attempt is
    // remembered and its parts can still be released.
    if (h->program == nullptr) h->program = static_cast<RollupProgram*>(nodeAlloc(ns, sizeof(RollupProgram)));
    RollupProgram* p = h->program;
    if (p == nullptr) {
        msg(ns, QOV_LVL_ERROR, kMsgNoMem);
        return kNoMem;
    }
    /* 1 */
    if (p->state == 1) return QOV_OK;
    // Each further call after a failure writes the program message again but repeats none of the
    // build steps.
    if (p->state == -1) return failed(ns, p, kFailed);
    /* 2: the method runtime and the roll-up methods */
    auto runtimeOf = loaderOp<RuntimeOfFn>(ns, RSKU_GETQOVRSKINSTHDL);
    p->runtime = runtimeOf != nullptr ? runtimeOf(ns->methodInstance) : nullptr;
    auto list = loaderOp<RollupListFn>(ns, RSKU_GETROLLUPMETHODS);
    p->methods = nullptr;
    // The list call must both return 0 and set the list; the pointer is cleared beforehand so that
    // an old value cannot pass for a result.
    if (p->runtime == nullptr || list == nullptr || list(ns->methodInstance, &p->methods) != 0 || p->methods == nullptr)
        return failed(ns, p, kFailed);
    p->methodCount = 0;
    for (MethodSpec* m = p->methods; m != nullptr; m = m->next) ++p->methodCount;
    // The runtime is given this node only when its slot is still empty; a node already entered
    // stays.
    if (p->runtime[QRI_W_NODE] == nullptr) p->runtime[QRI_W_NODE] = ns;
    /* 3 */
    QOVHandle* host = Exported_QOVHandle;
    // The compiler extension is kept on the node, so it is loaded here only when the node does not
    // have it yet.
    if (ns->compiler == nullptr && host != nullptr) ns->compiler = host->qovExtensionLoad(host, L"dorvex", 6, ns->taskJnl, nullptr);
    if (ns->compiler == nullptr) {
        msg(ns, QOV_LVL_ERROR, kMsgNoLoadExt, 6, L"QOVCMP");
        return failed(ns, p, kFailed);
    }
    p->api = reinterpret_cast<DorvexExt*>(ns->compiler)->api;
    /* the shape the ranked values of the methods are laid out by, before they are compiled */
    if (!keepShape(ns, p, threads, cubes, cubeCount, outVarNames, outVarCount)) {
        msg(ns, QOV_LVL_ERROR, kMsgNoMem);
        return failed(ns, p, kNoMem);
    }
    /* 4 */
    DvxCreateParams cp{};
    cp.compileJournal = ns->errJnl;
    // At least one slot is made even for a thread count of 0 or less, so the linking loop below
    // runs at least once.
    cp.slotCount = threads < 1 ? 1 : threads;
    cp.encodingMode = ns->options.nameEncoding;
    cp.executorFlag = 1;
    p->slots = cp.slotCount;
    p->executor = reinterpret_cast<CreateExecFn>(p->runtime[QRI_CREATECMPEXECUTOR])(p->runtime, &cp);
    if (p->executor == nullptr) {
        msg(ns, QOV_LVL_ERROR, kMsgNoMem);
        return failed(ns, p, kNoMem);
    }
    /* 5: the texts of the methods */
    const void* image = ns->metadata;
    int32_t imageLen = ns->metadataLength;
    // The instance pointer needs no test here, because the operations used above could only come
    // from a non-null instance. An image held by the instance takes precedence over the node's
    // metadata, and its length is then read as a 32-bit integer from the start of its own slot.
    if (ns->methodInstance[SEFRANE_W_IMAGE] != nullptr) {
        image = ns->methodInstance[SEFRANE_W_IMAGE];
        imageLen = *reinterpret_cast<const int32_t*>(&ns->methodInstance[SEFRANE_W_IMAGELEN]);
    }
    auto load = loaderOp<LoadRollupFn>(ns, RSKU_LOADROLLUPPROGRAM);
    // The texts go into the executor before the functions are registered and before its compiler
    // parses them.
    if (load == nullptr || load(ns->methodInstance, p->executor, image, imageLen, 1) != 0) {
        msg(ns, QOV_LVL_ERROR, kMsgNoLoad);
        return failed(ns, p, kFailed);
    }
    /* 6: the functions of roll-up programs, the ROLLUP object among them */
    auto reg = loaderOp<RegisterFn>(ns, RSKU_REGISTERMETADATAQOVCMP);
    const CmpInstallOptions io{ns->options.maxHorizon, 0};
    if (reg == nullptr || reg(ns->methodInstance, p->executor, 0, 0, 0, 0, CMPE_KIND_ROLLUP, &io) != QOV_OK)
        return failed(ns, p, kFailed);
    if (auto trace = reinterpret_cast<DebugTraceFn>(p->runtime[115])) trace(p->runtime, p->executor);
    /* 7 */
    traceFile(ns, p);
    /* 8 */
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    // Parsing, allocation and code generation run in this order on the one compiler of the
    // executor, and the first that fails ends the build with its own message ahead of the general
    // one.
    if (api->parse(cc) != QOV_OK) {
        msg(ns, QOV_LVL_ERROR, kMsgParse);
        return failed(ns, p, kFailed);
    }
    if (api->allocate(cc) != QOV_OK) {
        msg(ns, QOV_LVL_ERROR, kMsgPdv);
        return failed(ns, p, kFailed);
    }
    if (api->generate(cc, p->traceLength > 0 ? p->traceFile : nullptr, p->traceLength > 0 ? 1 : 0, 0) != QOV_OK) {
        msg(ns, QOV_LVL_ERROR, kMsgCodegen);
        return failed(ns, p, kFailed);
    }
    /* 9: every slot linked */
    auto link = loaderOp<LinkFn>(ns, RSKU_LINKSYMBOLSRU);
    for (int32_t k = 0; k < cp.slotCount; ++k) {
        DvxExec* e = api->slotHandle(cc, k);
        // The missing link operation is tested inside the loop, so it is reported with the same
        // message as a slot that cannot be prepared or linked.
        if (e == nullptr || api->prepareSlot(e) != QOV_OK || link == nullptr || link(ns->methodInstance, p->executor, e) != QOV_OK) {
            msg(ns, QOV_LVL_ERROR, kMsgLink);
            return failed(ns, p, kFailed);
        }
    }
    /* 10 */
    for (MethodSpec* m = p->methods; m != nullptr; m = m->next)
        m->compiled = api->methodByName(cc, m->name, static_cast<int64_t>(strnlen(m->name, sizeof m->name)));
    // The state does not promise an entry for each method: a name the compiler does not find may
    // leave compiled null, so fhSetupMethodsForQuery tests it method by method.
    p->state = 1;
    return QOV_OK;
}

namespace {

/* The variable name table of a query of V output values and X extra values (see fhSetupMethodsForQuery). */
QovStatus makeVarNames(NodeState* ns, HierRollup* h, int32_t V, int32_t X) {
    // The width is at least 1, as in fhSetupMethodsForQuery, so a query without values still gets
    // a table.
    const int32_t W = V + X > 0 ? V + X : 1;
    h->varNameEntries = static_cast<RollupVarName*>(nodeAlloc(ns, static_cast<uint64_t>(W) * sizeof(RollupVarName)));
    h->varNames = h->varNameEntries != nullptr
                      ? qovrsk_hashcreateIgnoreCase(ns->base.pool, qovrsk_hashsize(W), 0, ns->options.nameEncoding)
                      : nullptr;
    if (h->varNames == nullptr) {
        HierReleaseVarNames(ns);
        return kNoMem;
    }
    // These counters run over the whole loop, because HierValuePlace derives each place from how
    // many variables of the same kind came before.
    int32_t side = 0, mtm = 0;
    for (int32_t i = 0; ns->outVars != nullptr && i < ns->outVarCount; ++i) {
        const NameInfo& v = ns->outVars[i];
        const int32_t at = HierValuePlace(v, V, X, &side, &mtm);
        if (at < 0) continue;
        RollupVarName& e = h->varNameEntries[at];
        int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
        while (n > 0 && v.name[n - 1] == ' ') --n;
        // Only the name without its trailing blanks is copied, and the zeroed entry supplies the
        // bytes after it. The entry is filled even for a repeated name, which then just stays out
        // of the table.
        memcpy(e.name, v.name, static_cast<size_t>(n));
        e.index = at;
        /* a name given twice keeps its first index */
        if (n == 0 || qovrsk_hashfind(h->varNames, e.name) != nullptr) continue;
        if (qovrsk_hashinsert2(h->varNames, &e, e.name, nullptr) != 0) {
            HierReleaseVarNames(ns);
            return kNoMem;
        }
    }
    return QOV_OK;
}

}  // namespace

int32_t HierValuePlace(const NameInfo& v, int32_t V, int32_t X, int32_t* side, int32_t* mtm) {
    if (OutVarCaptainSide(v)) {
        // The counter advances even when the place is refused. With V = 2 and X = 1, the order
        // Captain-side, mark-to-market-only, Captain-side, Captain-side gives 0, 2, 1 and -1.
        const int32_t at = *side < V ? *side : -1;
        ++*side;
        return at;
    }
    if (OutVarMtmOnly(v)) {
        const int32_t at = *mtm < X ? V + *mtm : -1;
        ++*mtm;
        return at;
    }
    return -1;
}

void HierReleaseVarNames(NodeState* ns) {
    HierRollup* h = ns != nullptr ? ns->hierarchy : nullptr;
    if (h == nullptr) return;
    // The table goes before the entries whose addresses were handed to it. Both pointers are then
    // cleared, so the next binding of a roll-up method builds them anew.
    qovrsk_hashdelete(h->varNames);
    nodeFree(ns, h->varNameEntries);
    h->varNames = nullptr;
    h->varNameEntries = nullptr;
}

QovStatus fhSetupMethodsForQuery(NodeState* ns, int32_t level, int32_t cubes, int32_t V, int32_t X) {
    HierRollup* h = ns != nullptr ? ns->hierarchy : nullptr;
    if (h == nullptr) return kFailed;
    const int32_t W = V + X > 0 ? V + X : 1;
    const int32_t A = cubes > 0 ? cubes : 1;
    h->rollupFlag = 0;
    // The arrays are reused from level to level while the cube count and width stay the same, and
    // replaced as soon as either changes.
    if (h->kinds == nullptr || h->bindCubes != A || h->bindWidth != W) {
        nodeFree(ns, h->kinds);
        nodeFree(ns, h->handles);
        h->kinds = static_cast<int32_t*>(nodeAlloc(ns, static_cast<uint64_t>(A) * W * 4));
        h->handles = static_cast<MethodSpec**>(nodeAlloc(ns, static_cast<uint64_t>(A) * W * sizeof(MethodSpec*)));
        // The sizes are zeroed before the allocations are checked. As A and W are at least 1, a
        // later call cannot match them and allocates again, even if only one of the two arrays was
        // obtained.
        h->bindCubes = h->bindWidth = 0;
        if (h->kinds == nullptr || h->handles == nullptr) return kNoMem;
        h->bindCubes = A;
        h->bindWidth = W;
    }
    // Reused arrays still hold the bindings of the previous level, and a handle left over would
    // sit beside a code that is not a method.
    memset(h->kinds, 0, static_cast<size_t>(A) * W * 4);
    memset(static_cast<void*>(h->handles), 0, static_cast<size_t>(A) * W * sizeof(MethodSpec*));
    const RollupProgram* p = h->program;
    auto byName = loaderOp<RollupByNameFn>(ns, RSKU_GETROLLUPMETHOD);
    for (int32_t a = 0; a < A; ++a)
        for (int32_t g = 0; g < W; ++g) {
            // Extra values have their columns after all outColumns output columns, not directly
            // after V: with V = 3 and outColumns = 5, value 4 reads column 6.
            const int32_t column = g < V ? g : h->outColumns + (g - V);
            int32_t code = HierMethodCode(h, a, level, column);
            if (code == HIER_METHOD) {
                // Each cube owns levelCount + 1 rows, the top level -1 being its first. With
                // levelCount = 3, cube 2 at level 0 reads row 2 x 4 + 0 + 1 = 9. The row is 64-bit
                // so that the cell offset is computed in 64 bits too.
                const int64_t row = int64_t{a} * (h->levelCount + 1) + level + 1;
                const char* cell = h->names + (row * h->columns + column) * HIER_CELL_BYTES;
                MethodSpec* m = nullptr;
                // The return value is not used; m starts as null and decides whether a method was
                // found. Without a built program no lookup is made, and the name falls back to a
                // sum.
                if (p != nullptr && p->state == 1 && byName != nullptr) byName(ns->methodInstance, cell, &m);
                if (m != nullptr && m->compiled != nullptr) {
                    h->handles[a * W + g] = m;
                    h->rollupFlag = 1;
                } else {
                    // An unusable name does not fail the query: the value is summed and a warning
                    // names the cell. The length is bounded because a full cell may have no
                    // terminator.
                    code = HIER_SUM;
                    msg(ns, QOV_LVL_WARN, kMsgNotFound, static_cast<int32_t>(strnlen(cell, HIER_CELL_BYTES)), cell);
                }
            }
            // The code and the handle share the index a x W + g, and a handle is set exactly where
            // the code is HIER_METHOD.
            h->kinds[a * W + g] = code;
        }
    // The table is made on the first level that binds a method and serves the later ones. It keeps
    // the V and X of that call, so HierReleaseVarNames must run before a query with other values.
    if (h->rollupFlag != 0 && h->varNames == nullptr) return makeVarNames(ns, h, V, X);
    return QOV_OK;
}

int32_t RollupMethodSequence(const RollupProgram* p, const MethodSpec* m) {
    int32_t i = 0;
    // Methods are matched by address, so m must be a node of this list and not a copy. A null
    // program gives -1.
    for (const MethodSpec* x = p != nullptr ? p->methods : nullptr; x != nullptr; x = x->next, ++i)
        if (x == m) return i;
    return -1;
}

void RollupProgramDestroy(NodeState* ns) {
    HierRollup* h = ns != nullptr ? ns->hierarchy : nullptr;
    RollupProgram* p = h != nullptr ? h->program : nullptr;
    // This comes before the test for a program, so a name table is released even where no program
    // exists.
    HierReleaseVarNames(ns);
    if (p == nullptr) return;
    // The executor is destroyed through the runtime's own operation while the shape and the names
    // it was built with still exist. It is null when the build failed before creating it.
    if (p->executor != nullptr && p->runtime != nullptr)
        if (auto destroy = reinterpret_cast<DestroyExecFn>(p->runtime[QRI_DESTROYCMPEXECUTOR])) destroy(p->executor);
    p->executor = nullptr;
    // The node's shape is cleared only if it is this program's, and before the memory it points
    // into is freed.
    if (ns->rollupRun == &p->run) ns->rollupRun = nullptr;
    nodeFree(ns, p->cubes);
    nodeFree(ns, p->outVarNames);
    nodeFree(ns, p);
    h->program = nullptr;
}
