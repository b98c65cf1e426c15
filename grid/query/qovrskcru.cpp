/*
** Computed roll-up units (qovrskcru.h): the node's three counters and the
** units' program on a Captain, compiled once on the method compiler with
** the class (or stress position) variables as position symbols and the
** units as numeric symbols of their own group.
*/
#include "grid/query/qovrskcru.h"

#include <cstring>

#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qov/dorvex.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

// Status for failures that have no code of their own here, such as a null node, a missing runtime
// or a failed compile step. A failed allocation returns QOV_S_NOMEM instead.
constexpr QovStatus kFailed = 0x803FC009u;
// These numbers go to ostrelMsg. The code beside each one is 0x84BFF800 plus the number: 144 is
// 0x90, which gives 0x84BFF890.
constexpr int32_t kMsgNoLoadExt = 3;       /* 0x84BFF803 */
constexpr int32_t kMsgNoLoadComp = 144;    /* 0x84BFF890 */
constexpr int32_t kMsgNoMemComp = 146;     /* 0x84BFF892 */
constexpr int32_t kMsgParse = 174;         /* 0x84BFF8AE */
constexpr int32_t kMsgPdv = 178;           /* 0x84BFF8B2 */
constexpr int32_t kMsgCodegen = 185;       /* 0x84BFF8B9 */
constexpr int32_t kMsgLink = 201;          /* 0x84BFF8C9 */
constexpr int32_t kMsgCodegenFile = 807;   /* 0x84BFFB27 */
constexpr uint32_t kStressPositionVars = 0x8000;   /* options flags word: the stress position variables */

// Signatures for entries fetched from the untyped pointer tables below. The casts are unchecked,
// so a signature has to match the function stored in its slot.
typedef QovStatus (*LinkCompFn)(void**, void*, void*);
typedef void (*MarkHiddenFn)(void**, CmpExecutor*);
typedef CmpExecutor* (*CreateExecFn)(void**, DvxCreateParams*);
typedef void (*DestroyExecFn)(CmpExecutor*);
typedef QovStatus (*InstallFn)(CmpExecutor*, int32_t, const CmpInstallOptions*);
typedef QovStatus (*DebugTraceFn)(void**, CmpExecutor*);

// Reads an entry of the node's method instance table as a function of type F. A node without the
// table yields null, so callers test the result before the call.
template <typename F>
F loaderOp(const NodeState* ns, int32_t slot) {
    return ns->methodInstance != nullptr ? reinterpret_cast<F>(ns->methodInstance[slot]) : nullptr;
}

template <typename F>
F runtimeOp(void** runtime, int32_t slot) {
    return runtime != nullptr ? reinterpret_cast<F>(runtime[slot]) : nullptr;
}

void toJournal(QOVJournal* j, int32_t level, int32_t n) {
    if (j != nullptr) qovlStatusToJnl(j, level, ostrelMsg(n));
}
// The two journal pickers prefer opposite journals but fall back to the other one, so a message is
// lost only when the node has neither. toJournal accepts the null that is left in that case.
QOVJournal* errJournal(NodeState* ns) { return ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl; }
QOVJournal* taskJournal(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

// Length of a name that may be blank padded, or may fill all 32 bytes with no terminator. "PRICE"
// followed by three blanks gives 5, and an all-blank name gives 0.
int32_t nameLen(const char* name, int32_t cap = 32) {
    int32_t n = static_cast<int32_t>(strnlen(name, static_cast<size_t>(cap)));
    while (n > 0 && name[n - 1] == ' ') --n;
    return n;
}

const ComputedColumns* columnsOf(const NodeState* ns) { return ns->computed; }

// Frees the initial position row and the character slot tables, then clears the fields so that no
// stale pointer remains. It serves both a rebuild in positionSymbols and the final release.
void freeImage(NodeState* ns, CruProgram* p) {
    ostrelFree(ns, p->posImage.buffer);
    ostrelFree(ns, p->posImage.descriptors);
    p->posImage = OstrelPosImage{};
    ostrelFree(ns, p->charOffsets);
    ostrelFree(ns, p->charLengths);
    p->charOffsets = p->charLengths = nullptr;
    p->charCount = 0;
}

/*
** The position symbols: numeric and array variables in "PositionData" at
** a running offset, an array's last 8 bytes its dimension (NAME.DIM),
** character variables in the next 56-byte slot of "PositionDataStrings".
*/
QovStatus positionSymbols(NodeState* ns, CruProgram* p, const DvxApi* api, DvxCompiler* cc) {
    // A stress task, or the options flag, switches the symbols from the class variables to the
    // stress position variables. The list and its count must come from the same choice.
    const bool stress = ns->options.runType == OSTREL_TASK_STRESS || (ns->options.runFlags & kStressPositionVars) != 0;
    const NameInfo* vars = stress ? ns->posVars : ns->nameInfo;
    const int32_t count = stress ? ns->posVarCount : ns->classVars;
    // A local, zeroed PricingProgram carries the variable list into SetupPositionStrings and
    // brings back the row length and the character tables. A null list or a count below one is
    // passed on as zero variables.
    PricingProgram layout{};
    layout.posVars = const_cast<NameInfo*>(vars);
    layout.posCount = vars != nullptr && count > 0 ? count : 0;
    QovStatus st = SetupPositionStrings(ns, &layout);
    // Must run before SetupPosInitBuffer fills p->posImage, or it would free the new image. The
    // new character tables are still held in layout at this point, so they are not touched.
    freeImage(ns, p);
    if (st == QOV_OK) st = SetupPosInitBuffer(ns, vars, layout.posCount, layout.rowLength, &p->posImage);
    /* the pricing threads point each character slot at its bytes of the position row */
    p->charOffsets = layout.charOffsets;
    p->charLengths = layout.charLengths;
    p->charCount = layout.charOffsets != nullptr ? layout.charCount : 0;
    // The status is tested after the tables are handed to p, so whatever was allocated before a
    // failure is owned by p and goes with the next freeImage.
    if (st != QOV_OK) return st;
    // With no variables the group still gets 8 bytes, so it is never defined with size zero.
    p->groups[0] = api->definePdv(cc, layout.rowLength > 0 ? layout.rowLength : 8, layout.posCount, "PositionData");
    p->groups[1] = api->definePdv(cc, static_cast<int64_t>(layout.posCount > 0 ? layout.posCount : 1) * 56, layout.posCount,
                                  "PositionDataStrings");
    if (p->groups[0] == nullptr || p->groups[1] == nullptr) return QOV_S_NOMEM;
    // o is the byte offset in the position row and slot counts the character variables. For an
    // 8-byte numeric, a 32-byte array and a 5-byte character variable, the numeric is at 0 and the
    // array at 8 with 32 / 8 - 1 = 3 elements. The array's dimension is at 8 + 32 - 8 = 32, and
    // the character variable takes string slot 0.
    int64_t o = 0;
    int32_t slot = 0;
    for (int32_t i = 0; i < layout.posCount; ++i) {
        const NameInfo& v = vars[i];
        const int32_t n = nameLen(v.name);
        const int64_t len = v.attr[0] > 0 ? v.attr[0] : 0;
        if (v.kind == 1) {
            api->bindNumeric(p->groups[0], v.name, n, o);
            o += len;
        } else if (v.kind == 2) {
            api->bindArray(p->groups[0], v.name, n, len / 8 - 1, o);
            // The name is at most 32 bytes, so with the 4 bytes of ".DIM" it needs 36 of the 40.
            // No terminator is written, because the length is passed along.
            char dim[40];
            memcpy(dim, v.name, static_cast<size_t>(n));
            memcpy(dim + n, ".DIM", 4);
            api->bindNumeric(p->groups[0], dim, n + 4, o + len - 8);
            o += len;
        } else {
            api->bindCharacter(p->groups[1], v.name, n, static_cast<int32_t>(len), static_cast<int64_t>(slot) * 56);
            ++slot;
            // Character bytes still take room in the position row although the symbol is bound to
            // the strings group. The offset is rounded up to 8 for the next variable: from 40 with
            // length 5 it becomes 48.
            o = (o + len + 7) / 8 * 8;
        }
    }
    return QOV_OK;
}

// Destroys the executor through the runtime table, so p->runtime must still be set. The groups
// were defined on the compiler of this executor, so their pointers are cleared along with it.
void dropExecutor(CruProgram* p) {
    if (p->executor != nullptr) {
        if (auto destroy = runtimeOp<DestroyExecFn>(p->runtime, QRI_DESTROYCMPEXECUTOR)) destroy(p->executor);
        p->executor = nullptr;
    }
    for (DvxPdv*& g : p->groups) g = nullptr;
}

/* Step 15: one slot per pricing thread in each loaded cube's two arrays, the old ones freed first. */
QovStatus workSlots(NodeState* ns, CruProgram* p) {
    for (int32_t j = 0; j < p->cubes; ++j) {
        if (p->work8 != nullptr) ostrelFree(ns, p->work8[j]);
        if (p->work4 != nullptr) ostrelFree(ns, p->work4[j]);
    }
    ostrelFree(ns, p->work8);
    ostrelFree(ns, p->work4);
    p->work8 = nullptr;
    p->work4 = nullptr;
    // The count is zero until both outer arrays exist. If either allocation fails, the loops here
    // and in CruProgramRelease then have no entries to walk.
    p->cubes = 0;
    const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    const uint64_t T = static_cast<uint64_t>(ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1);
    p->work8 = static_cast<void***>(ostrelAlloc(ns, static_cast<uint64_t>(cubes) * sizeof(void*)));
    p->work4 = static_cast<int32_t**>(ostrelAlloc(ns, static_cast<uint64_t>(cubes) * sizeof(void*)));
    if (p->work8 == nullptr || p->work4 == nullptr) return QOV_S_NOMEM;
    // Zeroed before the count is set, so that a failure halfway through the cubes leaves null
    // entries, not garbage, for the later release to read.
    memset(p->work8, 0, static_cast<size_t>(cubes) * sizeof(void*));
    memset(p->work4, 0, static_cast<size_t>(cubes) * sizeof(void*));
    p->cubes = cubes;
    for (int32_t j = 0; j < cubes; ++j) {
        // One pointer per thread for its values and, in work4, one int32 for how many doubles they
        // hold. Both start at zero, which qovrskCruValues reads as no rows yet.
        p->work8[j] = static_cast<void**>(ostrelAlloc(ns, T * 8));
        p->work4[j] = static_cast<int32_t*>(ostrelAlloc(ns, T * 4));
        if (p->work8[j] == nullptr || p->work4[j] == nullptr) return QOV_S_NOMEM;
        memset(p->work8[j], 0, T * 8);
        memset(p->work4[j], 0, T * 4);
    }
    return QOV_OK;
}

}  // namespace

// Negative counts are stored as zero. A positive count also raises the need-to-run flag, without
// looking at the computed columns.
void qovrskSetNumCrus(NodeState* ns, int32_t count) {
    if (ns == nullptr) return;
    ns->cruSize = count > 0 ? count : 0;
    if (ns->cruSize != 0) ns->cruNeedToRun = 1;
}

// The usable count is the smaller of the units set and the columns described, so loops over it
// stay inside the column table. 5 units with 3 columns give 3, and without a table the result is
// 0. A positive result therefore also means that ns->computed is not null.
int32_t qovrskGetNumCrus(const NodeState* ns) {
    if (ns == nullptr) return 0;
    const ComputedColumns* t = columnsOf(ns);
    const int32_t columns = t != nullptr ? t->count : 0;
    const int32_t units = ns->cruSize > 0 ? ns->cruSize : 0;
    return units < columns ? units : columns;
}

void qovrskSetCruSize(NodeState* ns, int32_t size) {
    if (ns != nullptr) ns->cruUnitSize = size > 0 ? size : 0;
}

int32_t qovrskGetCruSize(const NodeState* ns) { return ns != nullptr ? ns->cruUnitSize : 0; }

// Clearing is always accepted, but raising the flag needs at least one usable unit. Otherwise the
// flag keeps its value.
void qovrskSetCrusNeedToRun(NodeState* ns, int32_t flag) {
    if (ns == nullptr) return;
    if (flag == 0) ns->cruNeedToRun = 0;
    else if (qovrskGetNumCrus(ns) > 0) ns->cruNeedToRun = 1;
}

int32_t qovrskGetCrusNeedToRun(const NodeState* ns) { return ns != nullptr ? ns->cruNeedToRun : 0; }

// Computes how many values one row holds in a stress run: one per unit, or one per scenario for
// units flagged CRU_PER_SCENARIO. Three units, one of them flagged, with 100 scenarios give 1 + 1
// + 100 = 102. The sum is kept in 64 bits, and a total above INT32_MAX is refused with the old
// size left in place.
QovStatus CalcCruSizeStress(NodeState* ns, int32_t scenarios) {
    const int32_t units = qovrskGetNumCrus(ns);
    if (units == 0) return QOV_OK;
    const ComputedColumns* t = columnsOf(ns);
    int64_t size = 0;
    for (int32_t i = 0; i < units; ++i) {
        const uint8_t f = t->flags != nullptr ? t->flags[i] : 0;
        size += (f & CRU_PER_SCENARIO) != 0 ? (scenarios > 0 ? scenarios : 0) : 1;
    }
    if (size > INT32_MAX) return QOV_S_BADARG;
    qovrskSetCruSize(ns, static_cast<int32_t>(size));
    return QOV_OK;
}

// Compiles the units' program and then makes the thread slots. Most steps run only while st is
// QOV_OK, so after the executor exists the first failure falls through to one common cleanup.
QovStatus GenerateComputeRUProgram(NodeState* ns) {
    if (ns == nullptr) return kFailed;
    const int32_t units = qovrskGetNumCrus(ns);
    // A stored methods array marks the program as compiled, so repeated calls return at once. It
    // is stored only after step 14, so a compile that failed earlier is tried again by the next
    // call.
    if (units == 0 || (ns->cruProgram != nullptr && ns->cruProgram->methods != nullptr)) return QOV_OK;
    const ComputedColumns* t = columnsOf(ns);
    /* the roll-up output variables the units' functions name: the priced variables, in the order of a state's values */
    if (ns->query.rollupVars == nullptr && ns->statCols != nullptr && ns->statColCount > 0) {
        ns->query.rollupVars = ns->statCols;
        ns->query.rollupVarCount = ns->statColCount;
    }
    /* 2: the units' methods */
    if (ns->cruProgram == nullptr) {
        ns->cruProgram = static_cast<CruProgram*>(ostrelAlloc(ns, sizeof(CruProgram)));
        // The zero fill matters: the tests for an existing executor, methods array and work arrays
        // rely on null pointers in a new program.
        if (ns->cruProgram != nullptr) memset(ns->cruProgram, 0, sizeof(CruProgram));
    }
    CruProgram* p = ns->cruProgram;
    // The array stays local until the compile has succeeded, so the error returns before that must
    // free it themselves.
    auto** methods = p != nullptr ? static_cast<MethodSpec**>(ostrelAlloc(ns, static_cast<uint64_t>(units) * sizeof(MethodSpec*)))
                                  : nullptr;
    if (methods == nullptr) {
        toJournal(errJournal(ns), QOV_LVL_ERROR, kMsgNoMemComp);
        return QOV_S_NOMEM;
    }
    // An entry may be null, which step 14 allows for.
    for (int32_t i = 0; i < units; ++i) methods[i] = ComputedEnvMethod(ns, t->desc[i]);
    /* 3 */
    if (QovStatus st = GenLoadQovrskUtil(ns); st != QOV_OK) {
        ostrelFree(ns, methods);
        return st;
    }
    p->runtime = ComputedMethodRuntime(ns);
    if (p->runtime == nullptr) {
        ostrelFree(ns, methods);
        return kFailed;
    }
    /* 4 */
    QOVHandle* h = Exported_QOVHandle;
    // The compiler extension is loaded once and kept on the node. When it is already there, an
    // executor left from an earlier pass is destroyed before a new one is made.
    if (ns->compiler != nullptr) dropExecutor(p);
    else ns->compiler = h->qovExtensionLoad(h, L"dorvex", 6, ns->taskJnl, nullptr);
    if (ns->compiler == nullptr) {
        if (QOVJournal* j = errJournal(ns)) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(kMsgNoLoadExt), 6, L"QOVCMP");
        ostrelFree(ns, methods);
        return kFailed;
    }
    const DvxApi* api = reinterpret_cast<DorvexExt*>(ns->compiler)->api;
    /* 5 */
    DvxCreateParams cp{};
    cp.compileJournal = ns->taskJnl;
    // At least one slot, even if no thread count is set. The link loop in step 13 runs over this
    // same number.
    cp.slotCount = ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode;
    cp.encodingMode = ns->options.nameEncoding;
    cp.executorFlag = 1;
    p->executor = runtimeOp<CreateExecFn>(p->runtime, QRI_CREATECMPEXECUTOR)(p->runtime, &cp);
    if (p->executor == nullptr) {
        toJournal(errJournal(ns), QOV_LVL_ERROR, kMsgNoMemComp);
        ostrelFree(ns, methods);
        return QOV_S_NOMEM;
    }
    DvxCompiler* cc = p->executor->compiler;
    QovStatus st = QOV_OK;
    /* 6 */
    DvxSymbol* scen = api->declareSymbol(cc, "_ScenarioName_", 14, 'c', 'v');
    if (scen == nullptr || api->setCharLength(scen, 32) != QOV_OK) st = kFailed;
    if (st == QOV_OK) p->executor->sysVars[CMPE_SV_SCENARIONAME] = scen;
    /* 7 */
    if (st == QOV_OK) st = positionSymbols(ns, p, api, cc);
    /* 8: the units, numeric, at their places in the group */
    if (st == QOV_OK) {
        p->groups[2] = api->definePdv(cc, static_cast<int64_t>(units) * 8, units, "ComputedRollupVars");
        if (p->groups[2] == nullptr) st = QOV_S_NOMEM;
        for (int32_t i = 0; st == QOV_OK && i < units; ++i) {
            const NameInfo& d = t->desc[i];
            // The unit's byte offset must leave room for an 8-byte value in the group. With 3
            // units the group has 24 bytes and the highest offset allowed is 16.
            if (d.attr[1] < 0 || d.attr[1] > (units - 1) * 8) st = kFailed;
            else api->bindNumeric(p->groups[2], d.name, nameLen(d.name), d.attr[1]);
        }
    }
    /* 9: the run's computed methods from the stored program */
    if (st == QOV_OK && LoadStoredComputedMethods(ns, p->executor, t) != 0) {
        toJournal(errJournal(ns), QOV_LVL_ERROR, kMsgNoLoadComp);
        st = kFailed;
    }
    /* 10 */
    if (st == QOV_OK) {
        const CmpInstallOptions io{ns->options.maxHorizon, 0};
        st = runtimeOp<InstallFn>(p->runtime, QRI_INSTALLFUNCS)(p->executor, CMPE_KIND_SCENQUERY, &io) == QOV_OK ? QOV_OK : kFailed;
        // The trace entry is optional, and it is called whether or not the install succeeded.
        if (auto trace = runtimeOp<DebugTraceFn>(p->runtime, 115)) trace(p->runtime, p->executor);
    }
    /* 11: the listing file */
    int32_t listWrite = 0;
    // Emptied first, so a name from an earlier pass does not remain when no listing is written.
    p->utilFile[0] = 0;
    if (st == QOV_OK && (ns->options.runFlags & OSTREL_RUN_CODEGEN2_FILE) != 0 && !ComputedSourcesHidden(ns)) {
        const int32_t len = CodegenUtilityFileName(ns, p->utilFile);
        // Without a usable file name the listing is dropped and generation goes on. generate then
        // gets a null name and a zero flag.
        listWrite = len > 0 ? 1 : 0;
        if (len > 0 && (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && (ns->options.runFlags & 0x8u) == 0)
            if (QOVJournal* j = errJournal(ns)) qovlStatusToJnl(j, QOV_LVL_NOTE, ostrelMsg(kMsgCodegenFile), len, p->utilFile);
    }
    /* 12 */
    if (st == QOV_OK && api->parse(cc) != QOV_OK) {
        toJournal(taskJournal(ns), QOV_LVL_ERROR, kMsgParse);
        st = kFailed;
    }
    if (st == QOV_OK && ComputedSourcesHidden(ns))
        if (auto hide = loaderOp<MarkHiddenFn>(ns, RSKU_MARKMETHODSHIDDEN)) hide(ns->methodInstance, p->executor);
    if (st == QOV_OK && api->allocate(cc) != QOV_OK) {
        toJournal(errJournal(ns), QOV_LVL_ERROR, kMsgPdv);
        st = kFailed;
    }
    if (st == QOV_OK && api->generate(cc, listWrite != 0 ? p->utilFile : nullptr, listWrite, 1) != QOV_OK) {
        toJournal(taskJournal(ns), QOV_LVL_ERROR, kMsgCodegen);
        st = kFailed;
    }
    // Common exit for failures from step 6 on. The extension in ns->compiler and the program
    // struct stay for another attempt; the executor and the local array go.
    if (st != QOV_OK) {
        dropExecutor(p);
        ostrelFree(ns, methods);
        return st;
    }
    /* 13: a slot that cannot be linked is reported, the others go on */
    auto link = loaderOp<LinkCompFn>(ns, RSKU_LINKSYMBOLSCOMP);
    for (int32_t k = 0; k < cp.slotCount; ++k) {
        DvxExec* e = api->slotHandle(cc, k);
        // The tests run in order and stop at the first failure, so a slot is linked only after it
        // has been prepared. If the loader table has no link entry, every slot is reported, yet st
        // stays QOV_OK.
        if (e == nullptr || api->prepareSlot(e) != QOV_OK || link == nullptr || link(ns->methodInstance, p->executor, e) != QOV_OK)
            toJournal(errJournal(ns), QOV_LVL_ERROR, kMsgLink);
    }
    /* 14: each unit's compiled method */
    for (int32_t i = 0; i < units; ++i)
        if (methods[i] != nullptr) methods[i]->compiled = api->methodByName(cc, t->desc[i].name, nameLen(t->desc[i].name));
    // From here the program owns the array, and CruProgramRelease frees it.
    p->methods = methods;
    p->units = units;
    /* 15 */
    return workSlots(ns, p);
}

// Finds one row of unit values in a thread's buffer, or returns null if the program, the indexes
// or the row are not there. The caller gets a pointer into the buffer, not a copy.
const double* qovrskCruValues(const NodeState* ns, int32_t cube, int32_t thread, int32_t row) {
    const CruProgram* p = ns != nullptr ? ns->cruProgram : nullptr;
    const int32_t B = qovrskGetCruSize(ns);
    if (p == nullptr || p->work8 == nullptr || p->work4 == nullptr || cube < 0 || cube >= p->cubes || thread < 0 || row < 0 ||
        B <= 0)
        return nullptr;
    const int32_t threads = ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1;
    if (thread >= threads) return nullptr;
    const auto* values = static_cast<const double*>(p->work8[cube][thread]);
    // end is one past the row's last value, in 64 bits so that a large row cannot overflow. With 4
    // values a row, row 2 gives end 12: the thread must hold at least 12 values, and the row
    // starts at value 8.
    const int64_t end = (static_cast<int64_t>(row) + 1) * B;
    return values != nullptr && end <= p->work4[cube][thread] ? values + end - B : nullptr;
}

// Frees what the program holds and clears the node's pointer, so a second call does nothing. The
// struct itself goes last because the runtime, the cube count and the arrays are read through it.
// The extension in ns->compiler stays loaded.
void CruProgramRelease(NodeState* ns) {
    if (ns == nullptr || ns->cruProgram == nullptr) return;
    CruProgram* p = ns->cruProgram;
    dropExecutor(p);
    freeImage(ns, p);
    for (int32_t j = 0; j < p->cubes; ++j) {
        ostrelFree(ns, p->work8[j]);
        ostrelFree(ns, p->work4[j]);
    }
    ostrelFree(ns, p->work8);
    ostrelFree(ns, p->work4);
    ostrelFree(ns, p->methods);
    ostrelFree(ns, p);
    ns->cruProgram = nullptr;
}
