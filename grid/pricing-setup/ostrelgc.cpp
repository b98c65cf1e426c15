/*
** Computed columns and the compute program of a node (General and
** Captains): the column table with its rolled-back changes, the row
** addressing, the classification buffer, the program's generation on the
** method compiler and the evaluation of one result row on slot 0. The
** query-option readers and the query code of both roles call these.
*/
#include "grid/pricing-setup/ostrelgc.h"
#include "client/scenario/qovmethg.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "grid/query/ostrelgq.h"
#include "grid/distribution/qovbench.h"
#include "grid/stats/ostrelgt.h"
#include "grid/query/qovrskcru.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/rskqscen.h"
#include "qov/ext/qoveutil.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

// Written with memcpy as raw bytes into numeric cells that have no value yet. Read as a double the
// pattern is a NaN, so copying the bytes keeps the exact bits where an arithmetic conversion might
// not.
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
// The status for steps that fail for a reason other than memory, such as loading, parsing, code
// generation and linking. The journal message tells the steps apart; memory failures return
// QOV_S_NOMEM instead.
constexpr QovStatus kFailed = 0x803FC009u;
constexpr int32_t kMsgNoLoadExt = 3;
constexpr int32_t kMsgNoLoadComp = 144;
constexpr int32_t kMsgNoMemComp = 146;
constexpr int32_t kMsgNoMemOvStats = 148;
constexpr int32_t kMsgNoMemIv = 149;
constexpr int32_t kMsgParse = 174;
constexpr int32_t kMsgPdv = 178;
constexpr int32_t kMsgCodegen = 185;
constexpr int32_t kMsgLink = 201;
constexpr int32_t kMsgAdHoc = 476;
constexpr int32_t kMsgCodegenFile = 807;

// These types describe entries of untyped pointer tables. The casts in loaderOp and runtimeOp
// check nothing, so a signature here must agree with the entry behind the slot number it is used
// with.
typedef void** (*RuntimeOfFn)(void**);
typedef int32_t (*CompMethodFn)(void**, const char*, MethodSpec**);
typedef int32_t (*LoadComputedFn)(void**, CmpExecutor*, const char*, int32_t, const void*, int32_t);
typedef QovStatus (*LinkCompFn)(void**, void*, void*);
typedef void (*MarkHiddenFn)(void**, CmpExecutor*);
typedef void (*ScenarioNameFn)(void**, CmpExecutor*, int32_t, const char*);
typedef CmpExecutor* (*CreateExecFn)(void**, DvxCreateParams*);
typedef void (*DestroyExecFn)(CmpExecutor*);
typedef QovStatus (*InstallFn)(CmpExecutor*, int32_t, const CmpInstallOptions*);
typedef QovStatus (*DebugTraceFn)(void**, CmpExecutor*);
typedef QovStatus (*RunMethodFn)(CmpExecutor*, DvxExec*, MethodSpec*, int32_t, MethodSpec*, int32_t);
typedef void (*SetGcScenarioFn)(CmpExecutor*, int64_t, int32_t);

// Reads one entry of the loader's table as a function of type F. The result is null without a
// method instance and also where the entry itself is null, so most callers test it before the
// call.
template <typename F>
F loaderOp(const NodeState* ns, int32_t slot) {
    return ns->methodInstance != nullptr ? reinterpret_cast<F>(ns->methodInstance[slot]) : nullptr;
}

// The same lookup in the method runtime's table, which is reached through ComputedMethodRuntime
// and kept in t->runtime.
template <typename F>
F runtimeOp(void** runtime, int32_t slot) {
    return runtime != nullptr ? reinterpret_cast<F>(runtime[slot]) : nullptr;
}

// Messages go to the task's journal and fall back to the error journal. Both can be null, in which
// case msg drops the message without a trace and the returned status is the only sign of the
// failure.
QOVJournal* taskJournal(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

template <typename... A>
void msg(NodeState* ns, int32_t level, int32_t n, A... args) {
    if (QOVJournal* j = taskJournal(ns)) qovlStatusToJnl(j, level, ostrelMsg(n), args...);
}

// Rounds a byte length up to a multiple of 8: 1 gives 8, 8 stays 8, 9 gives 16. Numeric cells that
// follow a character column therefore start on an 8-byte boundary.
int32_t padded(int32_t length) { return (length + 7) / 8 * 8; }
// Kind 1 is numeric; every other kind is handled as character data whose declared length is
// attr[0].
bool numeric(const NameInfo& d) { return d.kind == 1; }
/* Bytes of a column in the compute buffer and in a plain result row. */
int32_t width(const NameInfo& d) { return numeric(d) ? 8 : padded(d.attr[0]); }

/* A descriptor's name without trailing blanks or NULs. */
int32_t nameLen(const char* name) {
    // A name may fill all 32 bytes with no terminator, so the scan is bounded and the length
    // travels beside the pointer wherever a name is passed on.
    int32_t n = static_cast<int32_t>(strnlen(name, 32));
    while (n > 0 && name[n - 1] == ' ') --n;
    return n;
}

// Folds the ASCII letters only and does not depend on the locale; other bytes compare as they are.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/* Names compare case-blind, as the compiler does. */
bool sameName(const char* a, int32_t alen, const char* b, int32_t blen) {
    if (alen != blen) return false;
    for (int32_t i = 0; i < alen; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

/* The column named name, or -1. */
int32_t findColumn(const ComputedColumns* t, const char* name, int32_t len, int32_t from) {
    // The search can start past the run's own columns by passing their count as from, yet the
    // index returned still counts from the start of the whole table.
    for (int32_t i = from; i < t->count; ++i)
        if (sameName(t->desc[i].name, nameLen(t->desc[i].name), name, len)) return i;
    return -1;
}

/* Offsets in the compute buffer: a running sum over the columns from column `from`, starting at its offset. */
void layOffsets(ComputedColumns* t, int32_t from) {
    // attr[0] holds a column's length and attr[1] its offset. For a numeric, a character column of
    // length 10 and another numeric the offsets are 0, 8 and 24. A start above 0 relies on the
    // offset of the column before it being correct already.
    int32_t s = from > 0 ? t->desc[from - 1].attr[1] + width(t->desc[from - 1]) : 0;
    for (int32_t i = from; i < t->count; ++i) {
        t->desc[i].attr[1] = s;
        s += width(t->desc[i]);
    }
}

/* A new pool block of n elements holding the first `keep` of old (old freed); null leaves old alone. */
template <typename T>
T* grow(NodeState* ns, T* old, int32_t keep, int32_t n) {
    // The old block is released on success, so the caller has to store the result at once. On null
    // the old block is still valid and still in use.
    T* fresh = static_cast<T*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(T)));
    if (fresh == nullptr) return nullptr;
    if (old != nullptr && keep > 0) memcpy(static_cast<void*>(fresh), old, static_cast<size_t>(keep) * sizeof(T));
    ostrelFree(ns, old);
    return fresh;
}

/* A copy of a body text in the node pool; false without memory. */
bool copySource(NodeState* ns, ComputedSource* out, int32_t length, const char* text) {
    *out = ComputedSource{};
    // An empty text is a valid source with a null pointer and length 0, not an error. The copy
    // carries no terminator, so readers must use the stored length.
    if (length <= 0 || text == nullptr) return true;
    out->text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(length)));
    if (out->text == nullptr) return false;
    memcpy(out->text, text, static_cast<size_t>(length));
    out->length = length;
    return true;
}

/*
** Drop the compiled-method table: every entry that is not an environment
** COMPUTED method is the table's own and is freed, then the table.
*/
void dropMethods(NodeState* ns, ComputedColumns* t) {
    // The table mixes borrowed environment methods with blocks allocated by
    // GenerateComputeProgram. Null entries occur when that function ran out of memory while
    // filling the table.
    for (int32_t i = 0; t->methods != nullptr && i < t->methodCount; ++i) {
        MethodSpec* m = t->methods[i];
        if (m == nullptr) continue;
        MethodSpec* env = nullptr;
        auto get = loaderOp<CompMethodFn>(ns, RSKU_GETCOMPMETHOD);
        // Ownership is decided by asking the loader for the same name again: if it returns this
        // very pointer the entry is borrowed and stays, otherwise the block came from the node
        // pool and is freed.
        if (get == nullptr || get(ns->methodInstance, m->name, &env) != 0 || env != m) ostrelFree(ns, m);
    }
    ostrelFree(ns, t->methods);
    t->methods = nullptr;
    t->methodCount = 0;
}

/* The andrith instance's added scenarios. */
QueryScenario* scenarios(const ComputedColumns* t, int32_t* count) {
    *count = t->runtime != nullptr ? *reinterpret_cast<const int32_t*>(&t->runtime[QRI_W_SCENCOUNT]) : 0;
    // The count and the list both come back empty without a runtime. The count is a 32-bit integer
    // stored in a pointer-sized word, hence the cast of the word's address above.
    return t->runtime != nullptr ? static_cast<QueryScenario*>(t->runtime[QRI_W_SCENLIST]) : nullptr;
}

// In a STRESS run a column flagged COMPCOL_PER_SCENARIO has one cell per scenario in the result
// row, while the compute buffer holds just one cell for it.
bool stressRun(const NodeState* ns) { return ns->options.runType == OSTREL_TASK_STRESS; }

/* Remove the last column (a failed or checked add). */
void removeLast(NodeState* ns, ComputedColumns* t) {
    // Needs at least one added column. Only the text is freed; the arrays keep their spare
    // element, and the method table still has an entry for the column until the caller drops it.
    ostrelFree(ns, t->sources[t->added - 1].text);
    t->sources[t->added - 1] = ComputedSource{};
    --t->count;
    --t->added;
}

}  // namespace

/*
** The table starts with the run's own columns, the list the run
** description gave (roll-up columns first) with their flag bytes, laid out
** one after another; null without memory.
*/
ComputedColumns* computedColumnsOf(NodeState* ns) {
    // The table is built on the first call and handed back unchanged after that, so later changes
    // to ns->cruList are not picked up.
    if (ns->computed != nullptr) return ns->computed;
    // Fields not set below, such as methods, executor and the buffers, are later read as null or
    // zero, so this relies on the pool handing out cleared memory.
    auto* t = static_cast<ComputedColumns*>(ostrelAlloc(ns, sizeof(ComputedColumns)));
    if (t == nullptr) return nullptr;
    const int32_t own = ns->cruList != nullptr && ns->cruCount > 0 ? ns->cruCount : 0;
    if (own > 0) {
        t->desc = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(own) * sizeof(NameInfo)));
        t->flags = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(own)));
        if (t->desc == nullptr || t->flags == nullptr) {
            ostrelFree(ns, t->desc);
            ostrelFree(ns, t->flags);
            ostrelFree(ns, t);
            return nullptr;
        }
        for (int32_t i = 0; i < own; ++i) {
            NameInfo& d = t->desc[i];
            d = ns->cruList[i];
            // The descriptor is copied from the run's list, so its text pointer is cleared rather
            // than shared. The run's own columns have no entry in sources.
            d.text = nullptr;
            d.textLength = 0;
            // A numeric always takes 8 bytes whatever length the list gave, and a character column
            // has at least one byte, so that width never yields 0.
            if (numeric(d)) d.attr[0] = 8;
            else if (d.attr[0] < 1) d.attr[0] = 1;
            t->flags[i] = ns->cruBytes != nullptr ? static_cast<uint8_t>(ns->cruBytes[i]) : 0;
        }
        t->count = own;
        layOffsets(t, 0);
        t->regen = 1;
    }
    // Published only when complete: after a failed allocation ns->computed is still null and the
    // next call starts afresh.
    ns->computed = t;
    return t;
}

// Answers without creating the table. Once the table exists its count decides, so a table emptied
// by DeleteComputedColumn reports none even though the run's list is still there.
bool HasComputedColumns(const NodeState* ns) {
    if (ns == nullptr) return false;
    if (ns->computed != nullptr) return ns->computed->count > 0;
    return ns->cruList != nullptr && ns->cruCount > 0;
}

/* ================================================================ The table */

QovStatus AddOrValidateComputedColumn(NodeState* ns, const ComputedSource* source, const NameInfo* desc,
                                      uint8_t flag, int32_t validate) {
    // The run's own columns come first in desc and flags, the added ones follow, and sources
    // covers the added ones only. With 5 columns of which 2 are added, own is 3 and sources[1]
    // belongs to desc[4]. Status 2 means that the name is taken.
    ComputedColumns* t = computedColumnsOf(ns);
    if (t == nullptr) return QOV_S_NOMEM;
    const int32_t len = nameLen(desc->name);
    const int32_t own = t->count - t->added;
    const int32_t at = findColumn(t, desc->name, len, 0);
    // A name among the run's own columns is refused even for a validation, because those columns
    // have no source text here to replace.
    if (at >= 0 && at < own) return 2;
    // Validating a name that was added before becomes a trial update: the new text is compiled in
    // the column's place and the old definition is put back afterwards.
    if (at >= own) {
        if (validate == 0) return 2;
        return UpdateComputedColumn(ns, at - own, desc, source->length, source->text, 1);
    }
    // Each array is stored as soon as it has grown and count rises only after the last allocation,
    // so a failure in between leaves a consistent table with some unused room.
    NameInfo* d = grow(ns, t->desc, t->count, t->count + 1);
    if (d == nullptr) return QOV_S_NOMEM;
    t->desc = d;
    uint8_t* f = grow(ns, t->flags, t->count, t->count + 1);
    if (f == nullptr) return QOV_S_NOMEM;
    t->flags = f;
    ComputedSource* s = grow(ns, t->sources, t->added, t->added + 1);
    if (s == nullptr) return QOV_S_NOMEM;
    t->sources = s;
    if (!copySource(ns, &t->sources[t->added], source->length, source->text)) return QOV_S_NOMEM;
    t->desc[t->count] = *desc;
    t->desc[t->count].text = nullptr;
    t->desc[t->count].textLength = 0;
    if (numeric(t->desc[t->count])) t->desc[t->count].attr[0] = 8;
    t->flags[t->count] = flag;
    ++t->count;
    ++t->added;
    // Only the new last column needs an offset; those before it do not move.
    layOffsets(t, t->count - 1);
    t->regen = 1;
    // The whole program is generated again, since all columns are compiled together in one
    // executor. Later columns can read earlier ones by name.
    const QovStatus st = GenerateComputeProgram(ns);
    // A validation takes the column out even when it compiled. The method table must go too,
    // because GenerateComputeProgram treats an existing table with a clear regen flag as up to
    // date and would keep the removed column's entry.
    if (validate != 0 || st != QOV_OK) {
        removeLast(ns, t);
        dropMethods(ns, t);
    }
    return st;
}

QovStatus UpdateComputedColumn(NodeState* ns, int32_t index, const NameInfo* desc, int32_t textLength,
                               const char* text, int32_t trial) {
    // The index counts added columns only and is not range-checked, so it must lie between 0 and
    // added - 1. A trial compiles the new definition and then restores the old one in any case.
    ComputedColumns* t = computedColumnsOf(ns);
    if (t == nullptr) return QOV_S_NOMEM;
    const int32_t own = t->count - t->added;
    const int32_t col = own + index;
    const int32_t len = nameLen(desc->name);
    // The column may keep its own name, but a name held by any other column, own or added, gives 2
    // before anything has changed.
    for (int32_t i = 0; i < t->count; ++i)
        if (i != col && sameName(t->desc[i].name, nameLen(t->desc[i].name), desc->name, len)) return 2;
    // Descriptor and source are saved by value, and the old text stays allocated until the outcome
    // is known. Exactly one of the two texts is freed at the end: the old one on success, the new
    // one on a rollback.
    const NameInfo oldDesc = t->desc[col];
    const ComputedSource oldSource = t->sources[index];
    ComputedSource fresh{};
    if (!copySource(ns, &fresh, textLength, text)) return QOV_S_NOMEM;
    t->sources[index] = fresh;
    t->desc[col] = *desc;
    t->desc[col].text = nullptr;
    t->desc[col].textLength = 0;
    if (numeric(t->desc[col])) t->desc[col].attr[0] = 8;
    // The offset is carried over so that columns stay where they are unless the padded width
    // changes. Going from length 5 to 8 moves nothing; going from 8 to 9 widens the cell to 16
    // bytes and shifts all later columns.
    t->desc[col].attr[1] = oldDesc.attr[1];
    const bool resized = width(t->desc[col]) != width(oldDesc);
    if (resized) layOffsets(t, col);
    t->regen = 1;
    const QovStatus st = GenerateComputeProgram(ns);
    // Only a real update that compiled is kept. A successful trial falls through to the rollback
    // and still returns QOV_OK.
    if (trial == 0 && st == QOV_OK) {
        ostrelFree(ns, oldSource.text);
        return QOV_OK;
    }
    ostrelFree(ns, fresh.text);
    t->sources[index] = oldSource;
    t->desc[col] = oldDesc;
    if (resized) layOffsets(t, col);
    // The methods belong to the definition just withdrawn. Dropping them makes the next
    // GenerateComputeProgram build the program from the restored one.
    dropMethods(ns, t);
    return st;
}

QovStatus DeleteComputedColumn(NodeState* ns, const char* name, int32_t nameLength) {
    ComputedColumns* t = computedColumnsOf(ns);
    if (t == nullptr) return -1;
    // A zero length clears everything, the run's own columns included, with no backup.
    // GenerateComputeProgram then returns at once because count is 0, and the empty table stays in
    // place, so the run's list is not read in again.
    if (nameLength == 0) {
        for (int32_t i = 0; i < t->added; ++i) ostrelFree(ns, t->sources[i].text);
        t->count = 0;
        t->added = 0;
        dropMethods(ns, t);
        t->regen = 1;
        return GenerateComputeProgram(ns);
    }
    const int32_t own = t->count - t->added;
    // Trailing blanks and NULs are trimmed as in nameLen. A name made only of blanks is still
    // looked up and does not count as the clear-all request above.
    int32_t n = nameLength;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) --n;
    // The search starts at the first added column, so naming one of the run's own columns gives -1
    // like an unknown name.
    const int32_t at = findColumn(t, name, n, own);
    if (at < 0) return -1;
    /* the backup: the counts, the descriptors and the sources */
    const int32_t count = t->count, added = t->added;
    // All three backups are obtained before anything moves; if one is missing, the table has not
    // been touched and the answer is -1.
    NameInfo* desc = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(NameInfo)));
    ComputedSource* src = static_cast<ComputedSource*>(ostrelAlloc(ns, static_cast<uint64_t>(added) * sizeof(ComputedSource)));
    uint8_t* flags = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(count)));
    if (desc == nullptr || src == nullptr || flags == nullptr) {
        ostrelFree(ns, desc);
        ostrelFree(ns, src);
        ostrelFree(ns, flags);
        return -1;
    }
    memcpy(static_cast<void*>(desc), t->desc, static_cast<size_t>(count) * sizeof(NameInfo));
    memcpy(static_cast<void*>(src), t->sources, static_cast<size_t>(added) * sizeof(ComputedSource));
    memcpy(flags, t->flags, static_cast<size_t>(count));
    const int32_t index = at - own;
    // The removed text is not freed yet. The backup in src holds the same pointer, and a rollback
    // needs it intact.
    const ComputedSource gone = t->sources[index];
    // The three arrays close the gap in step so that desc, flags and sources still line up. With 5
    // columns and at 3 one descriptor moves down; for the last column the length is 0 and nothing
    // moves.
    memmove(static_cast<void*>(&t->desc[at]), &t->desc[at + 1], static_cast<size_t>(count - at - 1) * sizeof(NameInfo));
    memmove(&t->flags[at], &t->flags[at + 1], static_cast<size_t>(count - at - 1));
    memmove(static_cast<void*>(&t->sources[index]), &t->sources[index + 1],
            static_cast<size_t>(added - index - 1) * sizeof(ComputedSource));
    --t->count;
    --t->added;
    layOffsets(t, 0);
    // With no columns left GenerateComputeProgram returns before its own clean-up, so the old
    // method table has to be dropped here.
    if (t->count == 0) dropMethods(ns, t);
    t->regen = 1;
    QovStatus st = GenerateComputeProgram(ns);
    if (st == QOV_OK) {
        ostrelFree(ns, gone.text);
    } else {
        // The arrays still have room for the old counts, and the text pointers copied back are
        // valid because none was freed. The old program is then generated again from them.
        t->count = count;
        t->added = added;
        memcpy(static_cast<void*>(t->desc), desc, static_cast<size_t>(count) * sizeof(NameInfo));
        memcpy(static_cast<void*>(t->sources), src, static_cast<size_t>(added) * sizeof(ComputedSource));
        memcpy(t->flags, flags, static_cast<size_t>(count));
        dropMethods(ns, t);
        t->regen = 1;
        st = GenerateComputeProgram(ns);
    }
    ostrelFree(ns, desc);
    ostrelFree(ns, src);
    ostrelFree(ns, flags);
    return st;
}

// Addresses a cell in a result row, where rowOffsets applies; attr[1] is the offset in the compute
// buffer and may differ in a STRESS run. A column without a laid-out row offset gives null.
uint8_t* GetComputedVarAddr(NodeState* ns, uint8_t* row, int32_t index, int32_t element) {
    const ComputedColumns* t = ns->computed;
    if (t == nullptr || row == nullptr || index < 0 || index >= t->count || t->rowOffsets == nullptr ||
        index >= t->rowOffsetCount)
        return nullptr;
    uint8_t* at = row + t->rowOffsets[index];
    // Only per-scenario columns have further elements; for others the element is ignored. For a
    // numeric column at row offset 16, element 3 lies at 16 + 3 * 8 = 40.
    if ((t->flags[index] & COMPCOL_PER_SCENARIO) != 0 && element > 0)
        at += static_cast<int64_t>(element) * padded(t->desc[index].attr[0]);
    return at;
}

// Returns the declared length, not the padded width. A numeric column and an index outside the
// table both give -1.
int32_t GetComputedVarLength(NodeState* ns, int32_t index) {
    const ComputedColumns* t = ns->computed;
    if (t == nullptr || index < 0 || index >= t->count || numeric(t->desc[index])) return -1;
    return t->desc[index].attr[0];
}

// An existing buffer is kept as it is, so the class variables must be in place before the first
// call, and the addresses that definePdvs takes into the buffer stay valid.
QovStatus CreateClBuffer(NodeState* ns) {
    ComputedColumns* t = computedColumnsOf(ns);
    if (t == nullptr) return QOV_S_NOMEM;
    if (t->classBuffer != nullptr) return QOV_OK;
    int32_t s = 0;
    // Padding follows a character variable but not a numeric one. An 8-byte numeric, a character
    // variable of length 3 and another 8-byte numeric start at 0, 8 and 16, and the sum is 24.
    // definePdvs walks the same list and has to follow the same rule.
    for (int32_t i = 0; i < t->classCount; ++i)
        s = numeric(t->classVars[i]) ? s + t->classVars[i].attr[0] : padded(s + t->classVars[i].attr[0]);
    t->classLength = s;
    // Without class variables 8 bytes are still allocated, so that the class data vector has an
    // address to point at.
    t->classBuffer = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(s > 0 ? s : 8)));
    if (t->classBuffer == nullptr) {
        msg(ns, QOV_LVL_ERROR, kMsgNoMemComp);
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}

// Reads the flag without creating a table; no table reads as 0.
uint8_t qovrskGetNeedToRegenComputedMethods(NodeState* ns) { return ns->computed != nullptr ? ns->computed->regen : 0; }

// Clearing the flag does not prevent a first generation, since GenerateComputeProgram also runs
// whenever there is no method table.
void qovrskSetNeedToRegenComputedMethods(NodeState* ns, int32_t flag) {
    if (ComputedColumns* t = computedColumnsOf(ns)) t->regen = flag != 0 ? 1 : 0;
}

/* ====================================================== Evaluating a row */

namespace {

/* Keep a copy of n bytes of what at *buf, replaced by a larger block only when it does not fit. */
template <typename T>
bool keepTop(NodeState* ns, T** buf, int64_t* cap, const void* what, int64_t n) {
    // With nothing to copy, the earlier contents stay. A larger block is obtained before the old
    // one is released, so on failure the previous copy is still readable.
    if (n <= 0) return true;
    if (n > *cap) {
        T* fresh = static_cast<T*>(ostrelAlloc(ns, static_cast<uint64_t>(n)));
        if (fresh == nullptr) return false;
        ostrelFree(ns, *buf);
        *buf = fresh;
        *cap = n;
    }
    memcpy(*buf, what, static_cast<size_t>(n));
    return true;
}

void resetScenarioColumns(ComputedColumns* t, int32_t upTo) {
    // The bound is inclusive, so the column just evaluated is reset as well. Numerics go back to
    // missing and character cells to blanks over their declared length.
    for (int32_t j = 0; j <= upTo; ++j) {
        if ((t->flags[j] & COMPCOL_PER_SCENARIO) == 0) continue;
        uint8_t* at = t->buffer + t->desc[j].attr[1];
        if (numeric(t->desc[j])) memcpy(at, &kMissingBits, 8);
        else memset(at, ' ', static_cast<size_t>(t->desc[j].attr[0]));
    }
}

}  // namespace

QovStatus ComputeColumns(NodeState* ns, void* caller, int32_t headerCount, const uint8_t* bench,
                         const double* aggregates, const uint8_t* headers, double contextValue, int32_t contextInt,
                         const uint8_t* inRow, uint8_t* outRow) {
    (void)caller;
    // Evaluation runs in phases: preset the buffer, point the data vectors at this row, publish
    // the row to the query-value functions, then run the columns from left to right. The order of
    // columns matters, because a method finds the results of earlier columns in the buffer.
    ComputedColumns* t = ns->computed;
    if (t == nullptr || t->count == 0) return QOV_OK;
#ifndef NDEBUG
    /* node-wide buffers and slot 0: one query thread per node only */
    const uint64_t self = std::hash<std::thread::id>{}(std::this_thread::get_id()) | 1u;
    if (t->queryThread == 0) t->queryThread = self;
    assert(t->queryThread == self);
#endif
    const bool stress = stressRun(ns);
    const int32_t crus = qovrskGetNumCrus(ns);
    // The blank fill serves the character columns. The loop after it overwrites each numeric cell,
    // so that no value of the previous row shows through.
    if (t->buffer != nullptr) memset(t->buffer, ' ', static_cast<size_t>(t->bufferLength));
    for (int32_t i = 0; t->buffer != nullptr && i < t->count; ++i) {
        if (!numeric(t->desc[i])) continue;
        // The run's own columns take their value from the input row. In a STRESS run a
        // per-scenario one has no single value at this point, so it starts as missing and is
        // filled scenario by scenario further down.
        const bool fromRow = inRow != nullptr && i < crus && !(stress && (t->flags[i] & COMPCOL_PER_SCENARIO) != 0) &&
                             t->rowOffsets != nullptr;
        memcpy(t->buffer + t->desc[i].attr[1], fromRow ? inRow + t->rowOffsets[i] : reinterpret_cast<const uint8_t*>(&kMissingBits), 8);
    }
    // Without a generated program only the preset buffer is delivered and the output row is not
    // written.
    if (t->methods == nullptr) return QOV_OK;
    const DvxApi* api = t->api;
    DvxExec* e = api->slotHandle(t->executor->compiler, 0);
    // The addresses are set again for each row, because the benchmark record and the aggregates
    // change with it and the buffers may have been replaced since the last one.
    t->pdvData[CPDV_COLUMNS] = t->buffer;
    t->pdvData[CPDV_COLUMN_STRINGS] = t->colStrings;
    t->pdvData[CPDV_CLASS] = t->classBuffer;
    t->pdvData[CPDV_CLASS_STRINGS] = t->classStrings;
    /*
    ** The variables read by name take the row's cube's block of the record
    ** (a comparison's sets hold one block per logical cube); the query-value
    ** functions, which name the cube, read the whole record.
    */
    const double* named = aggregates;
    // With 4 variables and cube 1 the record must hold at least 8 places, and the pointer moves on
    // by 4 doubles. If the block would not fit, the first one is used. The product is formed in 64
    // bits so that it cannot overflow.
    if (named != nullptr && t->aggrCube > 0 && int64_t{t->aggrCube + 1} * t->aggrCount <= t->aggrPlaces)
        named += static_cast<int64_t>(t->aggrCube) * t->aggrCount;
    // A vector whose data address is null is skipped below and would keep the address of an
    // earlier row, so absent aggregates or benchmarks are replaced by t->one.
    t->pdvData[CPDV_AGGREGATES] = named != nullptr ? const_cast<double*>(named) : static_cast<void*>(t->one);
    t->pdvData[CPDV_BENCH] = bench != nullptr ? const_cast<uint8_t*>(bench) : t->one;
    t->pdvData[CPDV_BENCH_STRINGS] = t->benchStrings != nullptr ? static_cast<void*>(t->benchStrings) : t->one;
    t->pdvData[CPDV_MTM_ONLY] = t->one;
    for (int32_t k = 0; k < CPDV_COUNT; ++k)
        if (t->pdv[k] != nullptr && t->pdvData[k] != nullptr) api->setPdvRow(e, t->pdv[k], t->pdvData[k]);
    t->row = ComputeRowContext{headers, aggregates, contextValue, contextInt};
    // When IsTopSP accepts the row's class indexes, its headers and aggregates are copied. The
    // caller's arrays count only for the current row, whereas rows evaluated later still read
    // these values through topStatsRows and topInstValues.
    if ((headers != nullptr || aggregates != nullptr) && t->queryClassIndexes != nullptr &&
        IsTopSP(t->queryClassIndexes, t->classCount) != 0) {
        // The size of one header depends on the query kind and on the selected statistics, so the
        // byte count is worked out for each query rather than taken from a fixed type.
        const int64_t hb = static_cast<int64_t>(headerCount) *
                           GetQueryStructSize(static_cast<uint32_t>(t->queryKind), t->selection);
        if (headers != nullptr && !keepTop(ns, &t->topHeaders, &t->topHeaderCap, headers, hb)) {
            msg(ns, QOV_LVL_ERROR, kMsgNoMemOvStats);
            return QOV_S_NOMEM;
        }
        // The copy takes all aggrPlaces values, that is every cube's block, and not just the block
        // that the named variables use.
        if (aggregates != nullptr &&
            !keepTop(ns, &t->topAggregates, &t->topAggrCap, aggregates, static_cast<int64_t>(t->aggrPlaces) * 8)) {
            msg(ns, QOV_LVL_ERROR, kMsgNoMemIv);
            return QOV_S_NOMEM;
        }
    }
    /* what the query-value functions read while the row's methods run */
    NodeQueryValues& qv = ns->query;
    qv.statsRows = headers;
    qv.instValues = aggregates;
    qv.topStatsRows = t->topHeaders;    /* null until the portfolio row was evaluated */
    qv.topInstValues = t->topAggregates;
    qv.selectedStats = t->selection != nullptr ? t->selection->selected : 0;
    // Character benchmark variables are read through descriptors that point straight into the
    // record, so each descriptor has to follow the record to its new address.
    for (int32_t k = 0; bench != nullptr && k < t->benchStringCount; ++k)
        t->benchStrings[k].text = const_cast<uint8_t*>(bench) + t->benchOffsets[k];
    auto run = runtimeOp<RunMethodFn>(t->runtime, QRI_RUNMETHOD);
    auto setName = loaderOp<ScenarioNameFn>(ns, RSKU_SETSCENARIONAME);
    auto setScen = runtimeOp<SetGcScenarioFn>(t->runtime, 111);
    int32_t nScen = 0;
    // Outside a STRESS run the list is empty and nScen stays 0, so no scenario loop runs.
    QueryScenario* first = stress ? scenarios(t, &nScen) : nullptr;
    const bool statsQuery = t->queryKind == 0 || t->queryKind == 3;
    // The run's own columns are not computed here; their cells pass from the input row to the same
    // offset in the output row. In a STRESS run a per-scenario column has 8 bytes per scenario, so
    // three scenarios copy 24.
    auto copyCru = [&](int32_t i) {
        if (inRow == nullptr || outRow == nullptr || t->rowOffsets == nullptr) return;
        const int64_t n = (t->flags[i] & COMPCOL_PER_SCENARIO) != 0 ? static_cast<int64_t>(nScen) * 8 : 8;
        memcpy(outRow + t->rowOffsets[i], inRow + t->rowOffsets[i], static_cast<size_t>(n));
    };
    for (int32_t i = 0; i < t->count; ++i) {
        const NameInfo& d = t->desc[i];
        // Query kinds 0 and 3 skip the flagged columns: no method runs and an added column's cell
        // in the output row is left as the caller had it. The run's own columns are still passed
        // through.
        if (statsQuery && (t->flags[i] & COMPCOL_NOT_FOR_STATS) != 0) {
            if (i < crus) copyCru(i);
            continue;
        }
        if (i < crus) {
            copyCru(i);
            continue;
        }
        MethodSpec* m = i < t->methodCount ? t->methods[i] : nullptr;
        if (m == nullptr || run == nullptr) continue;
        // A column with a single value runs once, with no scenario set. Only the declared length
        // is copied to the row, so padding bytes there keep what the caller put in them.
        if (!stress || (t->flags[i] & COMPCOL_PER_SCENARIO) == 0) {
            run(t->executor, e, m, DVX_BLOCK_MAIN, nullptr, 0);
            if (outRow != nullptr && t->rowOffsets != nullptr)
                memcpy(outRow + t->rowOffsets[i], t->buffer + d.attr[1], static_cast<size_t>(d.attr[0]));
            continue;
        }
        int32_t u = 0;
        // Both the end of the list and the count bound the loop, because the row was laid out for
        // a given number of cells and must not be overrun.
        for (QueryScenario* s = first; s != nullptr && u < nScen; s = s->next, ++u) {
            // The buffer has room for one scenario only, so the earlier per-scenario columns are
            // brought back for scenario u from the output row. A numeric column at row offset 8 is
            // read at 8 + 2 * 8 = 24 for u = 2. Without this step the method would see missing
            // values, because resetScenarioColumns cleared them.
            for (int32_t j = 0; outRow != nullptr && j < i; ++j) {
                if ((t->flags[j] & COMPCOL_PER_SCENARIO) == 0) continue;
                const int32_t w = padded(t->desc[j].attr[0]);
                memcpy(t->buffer + t->desc[j].attr[1], outRow + t->rowOffsets[j] + static_cast<int64_t>(u) * w,
                       static_cast<size_t>(w));
            }
            // Name and scenario are set just for this run and withdrawn right after it, so that a
            // column with a single value evaluated next does not run under the last scenario.
            if (setName != nullptr) setName(ns->methodInstance, t->executor, 0, s->name);
            if (setScen != nullptr) setScen(t->executor, reinterpret_cast<int64_t>(s), 0);
            run(t->executor, e, m, DVX_BLOCK_MAIN, nullptr, 0);
            if (setName != nullptr) setName(ns->methodInstance, t->executor, 0, "");
            if (setScen != nullptr) setScen(t->executor, 0, 0);
            // The whole padded width is copied, which keeps the distance between cells equal to
            // the one that rowSum and GetComputedVarAddr use.
            const int32_t w = padded(d.attr[0]);
            if (outRow != nullptr)
                memcpy(outRow + t->rowOffsets[i] + static_cast<int64_t>(u) * w, t->buffer + d.attr[1],
                       static_cast<size_t>(w));
        }
        // The buffer now holds the values of the last scenario. They are cleared so that a
        // following column without scenarios reads missing or blank instead of one arbitrary
        // scenario's result.
        resetScenarioColumns(t, i);
    }
    /* the row's own arrays are the caller's: nothing reads them after its row */
    qv.statsRows = nullptr;
    qv.instValues = nullptr;
    return QOV_OK;
}

/* ====================================================== The compute program */

namespace {

/* The running sum of the rows' computed part; STRESS multiplies per-scenario columns by scen. */
int32_t rowSum(const ComputedColumns* t, int32_t* offsets, int32_t scen) {
    // A negative scen counts every column once, which gives the layout of the compute buffer. For
    // a per-scenario numeric followed by a character column of length 10, scen 3 gives offsets 0
    // and 24 and a sum of 40; scen -1 gives 0 and 8 and a sum of 24.
    int32_t s = 0;
    for (int32_t i = 0; i < t->count; ++i) {
        if (offsets != nullptr) offsets[i] = s;
        const int32_t times = scen >= 0 && (t->flags[i] & COMPCOL_PER_SCENARIO) != 0 ? scen : 1;
        s += times * width(t->desc[i]);
    }
    return s;
}

/* Point every column string descriptor at the compute buffer. */
void pointColumnStrings(ComputedColumns* t) {
    // Has to run whenever the buffer is replaced or the descriptors are rebuilt, since the
    // descriptors hold plain addresses into the buffer.
    for (int32_t k = 0; k < t->colStringCount; ++k)
        t->colStrings[k].text = t->buffer != nullptr ? t->buffer + t->desc[t->colStringColumns[k]].attr[1] : nullptr;
}

/* An array of n zero-filled string descriptors (none for 0); false without memory. */
bool strings(NodeState* ns, ComputeString** out, int32_t n) {
    // The old array is released first and the pointer cleared, so both an empty request and a
    // failure leave null rather than a stale address.
    ostrelFree(ns, *out);
    *out = nullptr;
    if (n <= 0) return true;
    *out = static_cast<ComputeString*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(ComputeString)));
    return *out != nullptr;
}

/* Step 8: the eight data vectors; 0 or 0x803FC002. */
QovStatus definePdvs(NodeState* ns, ComputedColumns* t) {
    // Needs the buffer and offsets from InitComputedColumns. Numeric variables are bound by byte
    // offset in the data itself; character variables are bound to a descriptor that holds address
    // and length, which is why each group of variables takes a pair of vectors.
    const DvxApi* api = t->api;
    DvxCompiler* cc = t->executor->compiler;
    int32_t nNum = 0, nChar = 0;
    for (int32_t i = 0; i < t->count; ++i) (numeric(t->desc[i]) ? nNum : nChar)++;
    /* 1, 2: the columns */
    t->pdv[CPDV_COLUMNS] = api->definePdv(cc, t->bufferLength, nNum, "ComputedOutVars");
    // The 56 is the distance between descriptors wherever character variables are bound, so it has
    // to equal sizeof(ComputeString), by which strings() allocates the arrays.
    t->pdv[CPDV_COLUMN_STRINGS] = api->definePdv(cc, static_cast<int64_t>(nChar) * 56, nChar, "ComputedStrings");
    ostrelFree(ns, t->colStringColumns);
    t->colStringColumns = nChar > 0 ? static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(nChar) * 4)) : nullptr;
    if (!strings(ns, &t->colStrings, nChar) || (nChar > 0 && t->colStringColumns == nullptr)) return QOV_S_NOMEM;
    t->colStringCount = nChar;
    // k counts character columns only, and colStringColumns leads back to the table. For numeric,
    // character, numeric, character the map is 0 to 1 and 1 to 3. pointColumnStrings needs it
    // filled before it is called.
    for (int32_t i = 0, k = 0; i < t->count; ++i) {
        const NameInfo& d = t->desc[i];
        if (numeric(d)) {
            api->bindNumeric(t->pdv[CPDV_COLUMNS], d.name, nameLen(d.name), d.attr[1]);
            continue;
        }
        t->colStringColumns[k] = i;
        t->colStrings[k].length = t->colStrings[k].length2 = d.attr[0];
        api->bindCharacter(t->pdv[CPDV_COLUMN_STRINGS], d.name, nameLen(d.name), d.attr[0], static_cast<int64_t>(k) * 56);
        ++k;
    }
    pointColumnStrings(t);
    /* 3, 4: the class variables */
    if (CreateClBuffer(ns) != QOV_OK) return QOV_S_NOMEM;
    int32_t cNum = 0, cChar = 0;
    for (int32_t i = 0; i < t->classCount; ++i) (numeric(t->classVars[i]) ? cNum : cChar)++;
    t->pdv[CPDV_CLASS] = api->definePdv(cc, t->classLength, cNum, "CCVars");
    t->pdv[CPDV_CLASS_STRINGS] = api->definePdv(cc, static_cast<int64_t>(cChar) * 56, cChar, "CCStrings");
    if (!strings(ns, &t->classStrings, cChar)) return QOV_S_NOMEM;
    t->classStringCount = cChar;
    // s repeats the layout of CreateClBuffer, with padding after character variables only. If the
    // two differed, names would be bound to the wrong bytes.
    for (int32_t i = 0, k = 0, s = 0; i < t->classCount; ++i) {
        const NameInfo& v = t->classVars[i];
        if (numeric(v)) {
            api->bindNumeric(t->pdv[CPDV_CLASS], v.name, nameLen(v.name), s);
            s += v.attr[0];
            continue;
        }
        t->classStrings[k].length = t->classStrings[k].length2 = v.attr[0];
        t->classStrings[k].text = t->classBuffer + s;
        api->bindCharacter(t->pdv[CPDV_CLASS_STRINGS], v.name, nameLen(v.name), v.attr[0], static_cast<int64_t>(k) * 56);
        s = padded(s + v.attr[0]);
        ++k;
    }
    /* 5: the aggregated instrument variables */
    if (t->aggrCount > 0) {
        t->pdv[CPDV_AGGREGATES] = api->definePdv(cc, static_cast<int64_t>(t->aggrPlaces) * 8, t->aggrCount, "AggrInstVars");
        for (int32_t k = 0; k < t->aggrCount; ++k) {
            // Each entry is an index into the position variables. One outside the list is left
            // unbound but still uses up its place, so the offsets of the others stay at k * 8.
            const int32_t v = t->aggrIndexes[k];
            if (v < 0 || v >= ns->posVarCount || ns->posVars == nullptr) continue;
            api->bindNumeric(t->pdv[CPDV_AGGREGATES], ns->posVars[v].name, nameLen(ns->posVars[v].name),
                             static_cast<int64_t>(k) * 8);
        }
    } else {
        // Without aggregated variables a vector with nothing bound is still defined, because the
        // check at the end requires all eight.
        t->pdv[CPDV_AGGREGATES] = api->definePdv(cc, 8, 1, "AggrInstVars");
    }
    /* 6, 7: the benchmark variables of any kind but 1 */
    int32_t nb = 0;
    const NameInfo* bv = getBenchmarkVars(ns->benchStore, &nb);
    // The first pass counts the variables and finds the end of the furthest one; the second binds
    // them. Both must skip the same entries, or the counts would not match the bindings.
    int32_t bNum = 0, bChar = 0, extent = 0;
    for (int32_t i = 0; bv != nullptr && i < nb; ++i) {
        if (bv[i].attr[3] == 1) continue;
        (numeric(bv[i]) ? bNum : bChar)++;
        // A numeric at offset 16 ends at 24, and a character variable of length 10 at offset 24
        // ends at 34. The largest end serves as record length when the store gives none.
        const int32_t end = bv[i].attr[1] + (numeric(bv[i]) ? 8 : bv[i].attr[0]);
        extent = end > extent ? end : extent;
    }
    ostrelFree(ns, t->benchOffsets);
    t->benchOffsets = nullptr;
    t->benchStringCount = 0;
    if (bNum + bChar > 0) {
        const int32_t recLen = ns->benchStore != nullptr && ns->benchStore->recordLength > 0 ? ns->benchStore->recordLength : extent;
        t->benchRecordLength = recLen;
        t->pdv[CPDV_BENCH] = api->definePdv(cc, recLen, bNum, "BMarkVars");
        t->pdv[CPDV_BENCH_STRINGS] = api->definePdv(cc, static_cast<int64_t>(bChar) * 56, bChar, "BMarkStrings");
        t->benchOffsets = bChar > 0 ? static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(bChar) * 4)) : nullptr;
        if (!strings(ns, &t->benchStrings, bChar) || (bChar > 0 && t->benchOffsets == nullptr)) return QOV_S_NOMEM;
        t->benchStringCount = bChar;
        for (int32_t i = 0, k = 0; i < nb; ++i) {
            const NameInfo& v = bv[i];
            if (v.attr[3] == 1) continue;
            if (numeric(v)) {
                api->bindNumeric(t->pdv[CPDV_BENCH], v.name, nameLen(v.name), v.attr[1]);
                continue;
            }
            // Only offset and length are known at this stage. ComputeColumns adds the offset to
            // each row's record to get the text address.
            t->benchOffsets[k] = v.attr[1];
            t->benchStrings[k].length = t->benchStrings[k].length2 = v.attr[0];
            api->bindCharacter(t->pdv[CPDV_BENCH_STRINGS], v.name, nameLen(v.name), v.attr[0], static_cast<int64_t>(k) * 56);
            ++k;
        }
    } else {
        strings(ns, &t->benchStrings, 0);
        t->benchRecordLength = 0;
        t->pdv[CPDV_BENCH] = api->definePdv(cc, 8, 1, "BMarkVars");
        t->pdv[CPDV_BENCH_STRINGS] = api->definePdv(cc, 8, 1, "BMarkStrings");
    }
    /* 8 */
    t->pdv[CPDV_MTM_ONLY] = api->definePdv(cc, 8, 1, "MtmOnlyVars");
    for (DvxPdv* p : t->pdv)
        if (p == nullptr) return QOV_S_NOMEM;
    return QOV_OK;
}

/*
** Step 11: one wrapped method per added column, its body
** "length NAME $n; " (character column), the text and "; ".
*/
QovStatus pushColumns(NodeState* ns, ComputedColumns* t) {
    // Only the added columns have source text. The run's own ones reach the executor through
    // LoadStoredComputedMethods instead.
    const DvxApi* api = t->api;
    const int32_t own = t->count - t->added;
    for (int32_t k = 0; k < t->added; ++k) {
        const NameInfo& d = t->desc[own + k];
        const int32_t n = nameLen(d.name);
        const ComputedSource& s = t->sources[k];
        // Room for "length " (7), the name, up to 16 for " $", the digits, "; " and snprintf's
        // terminator, then the text and the closing "; ". For the name AB and length 12 the prefix
        // is 15 characters long.
        const int64_t bytes = 7 + n + 16 + s.length + 2;
        char* body = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(bytes)));
        if (body == nullptr) return QOV_S_NOMEM;
        int64_t at = 0;
        // The text is copied from the position snprintf returns and so overwrites its terminator;
        // the body is passed on with an explicit length.
        if (!numeric(d)) at = snprintf(body, static_cast<size_t>(bytes), "length %.*s $%d; ", n, d.name, d.attr[0]);
        if (s.length > 0) memcpy(body + at, s.text, static_cast<size_t>(s.length));
        at += s.length;
        // The added semicolon ends the last statement when the user's text leaves it open.
        body[at++] = ';';
        body[at++] = ' ';
        const QovStatus st = api->pushBody(t->executor->compiler, d.name, n, RSK_METH_COMPUTED, body, at);
        // Released before the status is tested, so that both outcomes free it.
        ostrelFree(ns, body);
        if (st != QOV_OK) {
            msg(ns, QOV_LVL_ERROR, kMsgAdHoc);
            return kFailed;
        }
    }
    return QOV_OK;
}

/*
** Step 12: the listing file of the generated code, when asked for and no
** method source is protected; without the utility extension, or with a
** name that is not plain text, the code is generated without a listing.
*/
void listingFile(NodeState* ns, ComputedColumns* t) {
    // The settings of an earlier generation are cleared first. listKeep follows the run flag
    // alone, while listWrite is set only when a file name was also obtained.
    t->listFile[0] = 0;
    t->listWrite = 0;
    t->listKeep = 0;
    const uint32_t flags = ns->options.runFlags;
    if ((flags & OSTREL_RUN_CODEGEN2_FILE) == 0) return;
    t->listKeep = 1;
    if (ComputedSourcesHidden(ns)) return;
    const int32_t len = CodegenUtilityFileName(ns, t->listFile);
    if (len == 0) return;
    t->listWrite = 1;
    if ((ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && (flags & 0x8u) == 0)
        msg(ns, QOV_LVL_NOTE, kMsgCodegenFile, static_cast<int32_t>(len), t->listFile);
}

}  // namespace

QovStatus GenerateComputeProgram(NodeState* ns) {
    ComputedColumns* t = ns->computed;
    if (t == nullptr || t->count == 0) return QOV_OK;
    // This is the usual way out once a program exists. Code that changes the columns therefore has
    // to set regen or drop the method table.
    if (t->methods != nullptr && t->regen == 0) return QOV_OK;
    if (t->methods != nullptr) dropMethods(ns, t);
    /* 2: the method table */
    t->regen = 0;
    t->methods = static_cast<MethodSpec**>(ostrelAlloc(ns, static_cast<uint64_t>(t->count) * sizeof(MethodSpec*)));
    if (t->methods == nullptr) {
        msg(ns, QOV_LVL_ERROR, kMsgNoMemComp);
        return QOV_S_NOMEM;
    }
    t->methodCount = t->count;
    for (int32_t i = 0; i < t->count; ++i) {
        // A method known to the environment is borrowed; for any other column a new spec is made
        // that carries just the name and the kind. dropMethods later tells the two apart.
        MethodSpec* m = ComputedEnvMethod(ns, t->desc[i]);
        if (m == nullptr) {
            m = static_cast<MethodSpec*>(ostrelAlloc(ns, sizeof(MethodSpec)));
            if (m == nullptr) {
                msg(ns, QOV_LVL_ERROR, kMsgNoMemComp);
                return QOV_S_NOMEM;
            }
            memcpy(m->name, t->desc[i].name, static_cast<size_t>(nameLen(t->desc[i].name)));
            m->kind = RSK_METH_COMPUTED;
        }
        t->methods[i] = m;
    }
    /* 3, 4 */
    if (QovStatus st = GenLoadQovrskUtil(ns); st != QOV_OK) return st;
    QOVHandle* h = Exported_QOVHandle;
    // The compiler extension is loaded once per node and then reused by every generation.
    if (ns->compiler == nullptr) ns->compiler = h->qovExtensionLoad(h, L"dorvex", 6, ns->taskJnl, nullptr);
    if (ns->compiler == nullptr) {
        msg(ns, QOV_LVL_ERROR, kMsgNoLoadExt, 6, L"QOVCMP");
        return kFailed;
    }
    t->runtime = ComputedMethodRuntime(ns);
    if (t->runtime == nullptr) return kFailed;
    t->api = reinterpret_cast<DorvexExt*>(ns->compiler)->api;
    // The data vectors were defined on the old executor's compiler, so their pointers are cleared
    // with it. Otherwise a generation that stops early would leave ComputeColumns with vectors of
    // a destroyed executor.
    if (t->executor != nullptr) {
        runtimeOp<DestroyExecFn>(t->runtime, QRI_DESTROYCMPEXECUTOR)(t->executor);
        t->executor = nullptr;
        for (DvxPdv*& p : t->pdv) p = nullptr;
    }
    /* 5 */
    DvxCreateParams cp{};
    cp.compileJournal = ns->errJnl;
    // One slot per thread and at least one, so a setting of 0 still gives a usable slot 0, which
    // is the one ComputeColumns runs on.
    cp.slotCount = ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode;
    cp.encodingMode = ns->options.nameEncoding;
    cp.executorFlag = 1;
    cp.grammar = reinterpret_cast<void*>(&qovmethg);   /* the method language's grammar getter */
    t->executor = runtimeOp<CreateExecFn>(t->runtime, QRI_CREATECMPEXECUTOR)(t->runtime, &cp);
    if (t->executor == nullptr) {
        msg(ns, QOV_LVL_ERROR, kMsgNoMemComp);
        return QOV_S_NOMEM;
    }
    ++t->generations;
    const DvxApi* api = t->api;
    DvxCompiler* cc = t->executor->compiler;
    /* 6 */
    DvxSymbol* scen = api->declareSymbol(cc, "_ScenarioName_", 14, 'c', 'v');
    if (scen == nullptr) return 1;
    t->executor->sysVars[CMPE_SV_SCENARIONAME] = scen;
    api->setCharLength(scen, 32);
    /* 7, 8 */
    if (InitComputedColumns(ns) != QOV_OK || definePdvs(ns, t) != QOV_OK) {
        msg(ns, QOV_LVL_ERROR, kMsgNoMemComp);
        return QOV_S_NOMEM;
    }
    /* 9: the run's own columns from the environment image */
    if (LoadStoredComputedMethods(ns, t->executor, t) != 0) {
        msg(ns, QOV_LVL_ERROR, kMsgNoLoadComp);
        return kFailed;
    }
    /* 10 */
    const CmpInstallOptions io{ns->options.maxHorizon, 0};
    if (runtimeOp<InstallFn>(t->runtime, QRI_INSTALLFUNCS)(t->executor, CMPE_KIND_COMPUTED, &io) != QOV_OK) {
        msg(ns, QOV_LVL_ERROR, kMsgAdHoc);
        return kFailed;
    }
    if (auto trace = runtimeOp<DebugTraceFn>(t->runtime, 115)) trace(t->runtime, t->executor);
    /* 11, 12 */
    if (QovStatus st = pushColumns(ns, t); st != QOV_OK) return st;
    listingFile(ns, t);
    /* 13 to 16 */
    if (api->parse(cc) != QOV_OK) {
        msg(ns, QOV_LVL_ERROR, kMsgParse);
        return kFailed;
    }
    // Marking happens once the methods have been parsed and before their code is generated.
    if (ComputedSourcesHidden(ns))
        if (auto hide = loaderOp<MarkHiddenFn>(ns, RSKU_MARKMETHODSHIDDEN)) hide(ns->methodInstance, t->executor);
    if (api->allocate(cc) != QOV_OK) {
        msg(ns, QOV_LVL_ERROR, kMsgPdv);
        return kFailed;
    }
    // Without a listing the file name is passed as null instead of as an empty string.
    if (api->generate(cc, t->listWrite != 0 ? t->listFile : nullptr, t->listWrite, t->listKeep) != QOV_OK) {
        msg(ns, QOV_LVL_ERROR, kMsgCodegen);
        return kFailed;
    }
    /* 17: every slot linked, the first failure stops the generation */
    auto link = loaderOp<LinkCompFn>(ns, RSKU_LINKSYMBOLSCOMP);
    for (int32_t k = 0; k < cp.slotCount; ++k) {
        DvxExec* e = api->slotHandle(cc, k);
        // A missing link function counts as a failed link, so the generation reports an error
        // rather than leaving slots unlinked.
        if (e == nullptr || api->prepareSlot(e) != QOV_OK || link == nullptr ||
            link(ns->methodInstance, t->executor, e) != QOV_OK) {
            msg(ns, QOV_LVL_ERROR, kMsgLink);
            return kFailed;
        }
    }
    /* 18 */
    for (int32_t i = qovrskGetNumCrus(ns); i < t->count; ++i) {
        DvxMethod* m = api->methodByName(cc, t->desc[i].name, nameLen(t->desc[i].name));
        if (m == nullptr) {
            msg(ns, QOV_LVL_ERROR, kMsgAdHoc);
            return kFailed;
        }
        t->methods[i]->compiled = m;
    }
    return QOV_OK;
}

QovStatus InitComputedColumns(NodeState* ns) {
    ComputedColumns* t = ns->computed;
    if (t == nullptr || t->count == 0) return QOV_OK;
    const bool stress = stressRun(ns);
    // Outside a STRESS run the result row has the same layout as the compute buffer. For STRESS
    // the row layout depends on the number of scenarios and is left to InitComputedColumnsStress;
    // only the buffer is made here.
    if (!stress) {
        int32_t* offsets = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(t->count) * 4));
        if (offsets == nullptr) return QOV_S_NOMEM;
        ostrelFree(ns, t->rowOffsets);
        t->rowOffsets = offsets;
        t->rowOffsetCount = t->count;
    }
    const int32_t sum = rowSum(t, stress ? nullptr : t->rowOffsets, -1);
    if (!stress) t->rowLength = sum;
    if (sum < 1) return QOV_OK;
    uint8_t* buffer = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(sum)));
    if (buffer == nullptr) return QOV_S_NOMEM;
    ostrelFree(ns, t->buffer);
    t->buffer = buffer;
    t->bufferLength = sum;
    // Existing descriptors still point into the buffer that was just freed, so they are moved to
    // the new one.
    pointColumnStrings(t);
    return QOV_OK;
}

QovStatus InitComputedColumnsStress(NodeState* ns) {
    ComputedColumns* t = computedColumnsOf(ns);
    if (t == nullptr) return QOV_S_NOMEM;
    int32_t scen = 0;
    // May be called before a program was generated, so the runtime is fetched here if needed; the
    // scenario count comes from it.
    if (t->runtime == nullptr) {
        auto runtimeOf = loaderOp<RuntimeOfFn>(ns, RSKU_GETQOVRSKINSTHDL);
        t->runtime = runtimeOf != nullptr ? runtimeOf(ns->methodInstance) : nullptr;
    }
    scenarios(t, &scen);
    if (qovrskGetNumCrus(ns) > 0)
        if (QovStatus st = CalcCruSizeStress(ns, scen); st != QOV_OK) return st;
    if (t->count == 0) return QOV_OK;
    int32_t* offsets = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(t->count) * 4));
    if (offsets == nullptr) return QOV_S_NOMEM;
    ostrelFree(ns, t->rowOffsets);
    t->rowOffsets = offsets;
    t->rowOffsetCount = t->count;
    // Here per-scenario columns are multiplied by the scenario count, unlike in the compute
    // buffer, so rowLength can exceed bufferLength.
    t->rowLength = rowSum(t, t->rowOffsets, scen);
    return QOV_OK;
}

// Destroys the executor only; the table, its texts and its buffers are left alone. The destroy
// function comes from the runtime, which must still be loaded. A second call finds no executor and
// does nothing.
void ComputedColumnsRelease(NodeState* ns) {
    ComputedColumns* t = ns->computed;
    if (t == nullptr || t->executor == nullptr) return;
    if (auto destroy = runtimeOp<DestroyExecFn>(t->runtime, QRI_DESTROYCMPEXECUTOR)) destroy(t->executor);
    t->executor = nullptr;
}

// The loader is given a terminated name, while a descriptor's name may be blank-padded or fill all
// 32 bytes; hence the copy with room for one more byte. Null means no loader or no such method.
// The result stays the environment's and must not be freed.
MethodSpec* ComputedEnvMethod(NodeState* ns, const NameInfo& d) {
    auto get = loaderOp<CompMethodFn>(ns, RSKU_GETCOMPMETHOD);
    if (get == nullptr) return nullptr;
    char name[33];
    const int32_t n = nameLen(d.name);
    memcpy(name, d.name, static_cast<size_t>(n));
    name[n] = 0;
    MethodSpec* m = nullptr;
    return get(ns->methodInstance, name, &m) == 0 ? m : nullptr;
}

void** ComputedMethodRuntime(NodeState* ns) {
    auto runtimeOf = loaderOp<RuntimeOfFn>(ns, RSKU_GETQOVRSKINSTHDL);
    void** runtime = runtimeOf != nullptr ? runtimeOf(ns->methodInstance) : nullptr;
    // The node is registered only where the word is still empty, so an entry made earlier is kept.
    if (runtime != nullptr && runtime[QRI_W_NODE] == nullptr) runtime[QRI_W_NODE] = ns;
    return runtime;
}

// The word holds a 32-bit integer in a pointer-sized entry and is read through its address.
// Without a method instance nothing counts as hidden.
bool ComputedSourcesHidden(const NodeState* ns) {
    return ns->methodInstance != nullptr &&
           *reinterpret_cast<const int32_t*>(&ns->methodInstance[SEFRANE_W_HIDDEN]) != 0;
}

// Needs the method instance to be loaded. An image held by the loader takes precedence over the
// node's metadata. Having no image or no own columns is a success with nothing to load; 1 means
// that loading failed.
int32_t LoadStoredComputedMethods(NodeState* ns, CmpExecutor* executor, const ComputedColumns* t) {
    const void* image = ns->metadata;
    int32_t imageLen = ns->metadataLength;
    if (ns->methodInstance[SEFRANE_W_IMAGE] != nullptr) {
        image = ns->methodInstance[SEFRANE_W_IMAGE];
        imageLen = *reinterpret_cast<const int32_t*>(&ns->methodInstance[SEFRANE_W_IMAGELEN]);
    }
    const int32_t own = t->count - t->added;
    if (image == nullptr || own <= 0) return 0;
    // The descriptors are passed as a plain block of own entries, which works because the run's
    // own columns stand at the front of desc.
    auto load = loaderOp<LoadComputedFn>(ns, RSKU_LOADCOMPUTEDPROGRAM);
    if (load == nullptr ||
        load(ns->methodInstance, executor, reinterpret_cast<const char*>(t->desc), own, image, imageLen) != 0)
        return 1;
    return 0;
}

/*
** A fresh utility file's name for generated code, narrowed into out (1024
** bytes, NUL-terminated): its length, or 0 with out empty without the
** utility extension or for a name that is not plain text.
*/
int32_t CodegenUtilityFileName(NodeState* ns, char* out) {
    out[0] = 0;
    QOVHandle* h = Exported_QOVHandle;
    // Loaded on first use and kept in the node. When loading fails the pointer stays null and the
    // next call tries again.
    if (ns->utilExt == nullptr && h != nullptr) ns->utilExt = h->qovExtensionLoad(h, L"qoveutil", 8, ns->errJnl, nullptr);
    if (ns->utilExt == nullptr) return 0;
    QoveutilExt* util = reinterpret_cast<QoveutilExt*>(ns->utilExt);
    QOVChar name[1024];
    int64_t len = 0;
    // The length is limited to 1023 so that the terminator still fits into the 1024 bytes of out.
    if (util->utilityFileName(util, nullptr, 0, -1, name, &len) != QOV_OK || len <= 0 || len > 1023) return 0;
    for (int64_t i = 0; i < len; ++i) {
        // Only codes 1 to 0x7E survive the narrowing to char. Earlier characters have already been
        // copied when a bad one turns up, so the result is emptied again before returning 0.
        if (name[i] <= 0 || name[i] > 0x7E) {
            out[0] = 0;
            return 0;
        }
        out[i] = static_cast<char>(name[i]);
    }
    out[len] = 0;
    return static_cast<int32_t>(len);
}
