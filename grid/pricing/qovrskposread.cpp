/*
** Position readers of the pricing threads: a range of a loaded cube's
** position rows walked row by row, each rebuilt into the layout the
** programs expect (class-variable values first, then the stored row), the
** instrument id and pointers per position variable without copying, and
** the class values of a level key written into a program's variable list.
** Thread tasks, the query sums and the Captain's set-up call it.
*/
#include <cstring>

#include "grid/cube/qovrcontainer.h"
#include "grid/datasets/datasets.h"
#include "grid/pricing/qovrsk.h"
#include "client/scenario/qovportpert.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "qovjnl.h"
#include "skmem.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kEndOfData = 0x803FC064u;
constexpr uint32_t kClassVarMark = 0x20000000u;   /* a position description's mark of a class variable (attr[3]) */

int64_t up8(int64_t n) { return (n + 7) / 8 * 8; }

/* The slot of a class variable in a packed list: 8 for a number, its width rounded up to 8 for a text. */
int64_t slotOf(const CCVarEntry& e) { return e.numeric != 0 ? 8 : up8(e.width); }

/* The slot of a position variable (attr[0] its length; kind 0 character, as the class variables). */
int64_t varSlot(const NameInfo& v) { return v.kind == 0 ? up8(v.attr[0] > 0 ? v.attr[0] : 1) : 8; }

/* A class value that has no level: "_" for a number, "+" and blanks for a text. */
void missingValue(const CCVarEntry& e, uint8_t* to) {
    if (e.numeric != 0) {
        const double m = skMissVal('_');
        memcpy(to, &m, 8);
        return;
    }
    memset(to, ' ', static_cast<size_t>(e.width));
    if (e.width > 0) to[0] = '+';
}

const uint8_t* storedRow(const ThreadCtx* t) {
    return t->posRowIter != nullptr ? static_cast<const uint8_t*>(qovrriGetData(t->posRowIter)) : nullptr;
}

}  // namespace

/* ============================================== Class values of a row */

void qovrskccGetPosValues(const CCVarLevels* s, int32_t, int32_t v, const RowIter* it, uint8_t* dst, int32_t) {
    if (s == nullptr || it == nullptr || dst == nullptr) return;
    const int32_t first = v < 0 ? 0 : v, end = v < 0 ? s->positionK : v + 1;
    for (int32_t j = first; j < end && j < s->K; ++j) {
        const CCVarEntry& e = s->v[j];
        const uint8_t* value = qovrriGetCCValue(it, j);
        if (value != nullptr) memcpy(dst + e.offset, value, static_cast<size_t>(e.width));
        else missingValue(e, dst + e.offset);
    }
}

void qovrskccGetPosValuePtrs(const CCVarLevels* s, int32_t, int32_t, const RowIter* it, const uint8_t** out, int32_t) {
    if (s == nullptr || it == nullptr || out == nullptr) return;
    for (int32_t j = 0; j < s->positionK; ++j) out[j] = qovrriGetCCValue(it, j);
}

/* ================================================== Position readers */

QovStatus PosReadInit(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    QOVPool* p = t->pool;
    const int64_t full = static_cast<int64_t>(q->maxStoredRowLength) + q->classAreaLength;
    if (q->rowsStoredWhole == 0 && q->ccvars != nullptr) {
        /* the class values go into the full row at their offsets: one past it is a damaged cube */
        const CCVarLevels* s = q->ccvars;
        for (int32_t j = 0; j < s->positionK && j < s->K; ++j) {
            const CCVarEntry& e = s->v[j];
            if (e.offset >= 0 && static_cast<int64_t>(e.offset) + e.width <= full) continue;
            if (t->threadIndex == 0 && t->journal != nullptr)
                qovlMessageToJnl(t->journal, QOV_LVL_ERROR,
                                 L"Class variable %d (%.32hs) cannot be: its %d bytes at offset %d pass the position "
                                 L"row of %lld bytes, so the cube is damaged.",
                                 0, j + 1, s->vars[j].name, e.width, e.offset, static_cast<long long>(full));
            return QOV_S_BADARG;
        }
    }
    if (q->rowsStoredWhole == 0) {
        if (t->posFullRow == nullptr && full > 0 &&
            (t->posFullRow = static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(full), QOV_ALLOC_ZERO))) == nullptr)
            return kNoMemory;
        if (t->posInstidBuf == nullptr && q->idLength > 0 &&
            (t->posInstidBuf = static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(q->idLength), QOV_ALLOC_ZERO))) == nullptr)
            return kNoMemory;
    }
    const int32_t derived = q->ccvars != nullptr ? q->ccvars->K - q->ccvars->positionK : 0;
    const uint64_t n = static_cast<uint64_t>(q->posVarCount + derived);
    if (t->posValuePtrs == nullptr && n > 0 &&
        (t->posValuePtrs = static_cast<const uint8_t**>(p->alloc(p, n * sizeof(void*), QOV_ALLOC_ZERO))) == nullptr)
        return kNoMemory;
    const uint64_t a = static_cast<uint64_t>(q->altPosVarCount + derived);
    if (q->altPosVarCount > 0 && t->posAltValuePtrs == nullptr &&
        (t->posAltValuePtrs = static_cast<const uint8_t**>(p->alloc(p, a * sizeof(void*), QOV_ALLOC_ZERO))) == nullptr)
        return kNoMemory;
    return QOV_OK;
}

int32_t PosCubeReadInit(ThreadCtx* t, CubeCtx* cube, int32_t first, int32_t n) {
    PosReadRelease(t);
    int32_t end = 0;
    if (cube != nullptr && cube->positionRows != nullptr &&
        qovrrcInitRowIter(cube->positionRows, t->pool, -2, &end, &t->posRowIter) == QOV_OK && first != 0)
        qovrriSetRowIterToIndex(t->posRowIter, first);
    t->posCurRow = first;
    t->posLastRow = first + n - 1;
    return first + n - 1;
}

int32_t PosCubeReadInstidInit(ThreadCtx* t, CubeCtx* cube, int32_t n) { return PosCubeReadInit(t, cube, 0, n); }

QovStatus PosAdvancePtr(ThreadCtx* t) {
    int32_t end = 1;
    const QovStatus st = t->posRowIter != nullptr ? qovrriIncrementRowIter(t->posRowIter, &end) : QOV_OK;
    if (t->posCurRow >= t->posLastRow || end != 0) {
        t->posCurRow = 0;
        return kEndOfData;
    }
    ++t->posCurRow;
    return st;
}

QovStatus PosAdvanceInstidPtr(ThreadCtx* t, CubeCtx*) { return PosAdvancePtr(t); }

const uint8_t* PosReadGetFull(ThreadCtx* t, CubeCtx* cube, int32_t flag) {
    const QovrskPrivate* q = t->owner;
    const uint8_t* row = storedRow(t);
    if (row == nullptr || q->rowsStoredWhole != 0 || t->posFullRow == nullptr) return row;
    memcpy(t->posFullRow + q->classAreaLength, row, static_cast<size_t>(cube->storedRowLength));
    qovrskccGetPosValues(q->ccvars, 0, -1, t->posRowIter, t->posFullRow, flag);
    return t->posFullRow;
}

const uint8_t* PosReadGet(ThreadCtx* t, CubeCtx* cube) {
    const QovrskPrivate* q = t->owner;
    const uint8_t* row = storedRow(t);
    if (row == nullptr || q->rowsStoredWhole != 0 || t->posFullRow == nullptr) return row;
    memcpy(t->posFullRow + q->classAreaLength, row, static_cast<size_t>(cube->storedRowLength));
    const CCVarLevels* cv = q->ccvars;
    const int32_t j = q->queryClassIndex;
    if (cv != nullptr && j >= 0 && j < cv->K) {
        const uint8_t* value = qovrriGetCCValue(t->posRowIter, j);
        uint8_t* to = t->posFullRow + q->queryPosVarIndex;
        if (value != nullptr) memcpy(to, value, static_cast<size_t>(cv->v[j].width));
        else missingValue(cv->v[j], to);
    }
    return t->posFullRow;
}

const uint8_t** PosReadGetFullStaticPtrs(ThreadCtx* t, CubeCtx* cube, int32_t* alternate) {
    const QovrskPrivate* q = t->owner;
    const uint8_t* row = storedRow(t);
    *alternate = 0;
    if (row == nullptr) return nullptr;
    /* a stored row ends with its instrument number and its quadratic flag; a quadratic row takes the alternate set */
    QOVPosData layout{};
    QOVPosSetData(&layout, cube->storedRowLength, cube->storedRowLength - 8, cube->storedRowLength - 4, -1);
    const bool alt = QOVPosIsQuadratic(&layout, row) && t->posAltValuePtrs != nullptr;
    *alternate = alt ? 1 : 0;
    const NameInfo* vars = alt ? q->altPosVars : q->posVars;
    const int32_t n = alt ? q->altPosVarCount : q->posVarCount;
    const uint8_t** out = alt ? t->posAltValuePtrs : t->posValuePtrs;
    if (out == nullptr || vars == nullptr) return out;
    if (q->rowsStoredWhole != 0) {
        int64_t at = 0;
        for (int32_t k = 0; k < n; ++k) {
            out[k] = row + at;
            at += varSlot(vars[k]);
        }
        return out;
    }
    /*
    ** The variables sit at their offsets in the full row: one in the class
    ** area is a class variable (its own index when the description marks
    ** it, else its place) read from the rezu; one after it is in the stored
    ** row, which starts where the class area ends. A variable reaching past
    ** the stored row has no value.
    */
    const int64_t E = q->classAreaLength;
    const int64_t stored = cube->storedRowLength;
    const CCVarLevels* cv = q->ccvars;
    for (int32_t k = 0; k < n; ++k) {
        const NameInfo& v = vars[k];
        const int64_t offset = v.attr[1];
        out[k] = nullptr;
        if (offset < E) {
            const int32_t j = (static_cast<uint32_t>(v.attr[3]) & kClassVarMark) != 0 ? v.attr[2] : k;
            if (cv != nullptr && j >= 0 && j < cv->positionK) out[k] = qovrriGetCCValue(t->posRowIter, j);
            continue;
        }
        const int64_t width = v.kind == 0 ? (v.attr[0] > 0 ? v.attr[0] : 1) : 8;
        if (offset - E + width <= stored) out[k] = row + (offset - E);
    }
    return out;
}

const uint8_t* PosGetInstid(ThreadCtx* t, CubeCtx*) {
    const QovrskPrivate* q = t->owner;
    const uint8_t* row = storedRow(t);
    if (row == nullptr) return nullptr;
    if (q->rowsStoredWhole != 0) return row + q->idOffset;
    if (q->idClassIndex < 0 || q->ccvars == nullptr || t->posInstidBuf == nullptr) return row + (q->idOffset - q->classAreaLength);
    const CCVarEntry& e = q->ccvars->v[q->idClassIndex];
    const uint8_t* value = qovrriGetCCValue(t->posRowIter, q->idClassIndex);
    const int32_t n = e.width < q->idLength ? e.width : q->idLength;
    if (value != nullptr) memcpy(t->posInstidBuf, value, static_cast<size_t>(n));
    else missingValue(e, t->posInstidBuf);
    return t->posInstidBuf;
}

void PosReadRelease(ThreadCtx* t) {
    if (t->posRowIter != nullptr) qovrrcReleaseRowIter(&t->posRowIter);
}

QovStatus AdvanceStressPortPertBuffer(ThreadCtx* t) {
    if (PosAdvancePtr(t) == kEndOfData) return kEndOfData;
    CubeCtx* cube = t->owner->cubes != nullptr ? &t->owner->cubes[t->currentCube] : nullptr;
    t->positionRow = StressRowOf(t, cube != nullptr ? PosReadGetFull(t, cube, 0) : nullptr);
    return QOV_OK;
}

namespace {

/* True when the base perturbations go on a working copy (they leave the class variables alone). */
bool copyTakesBase(const PortPertSet* set) { return ppertHasBasePerturbs(set) != 0 && ppertBasePerturbsCCVar(set) == 0; }

bool scenariosPerturb(const PortPertSet* set) {
    for (int32_t i = 0; set->methods != nullptr && i < set->scenarioCount; ++i)
        if (set->methods[i] != nullptr) return true;
    return false;
}

QovStatus workingCopy(ThreadCtx* t, const CubeCtx* cube, bool scenarios) {
    QovrskPrivate* q = t->owner;
    t->posSavedRow = nullptr;
    t->posSavedRowLen = 0;
    PortPertSet* set = q->portfolioPerturbs;
    if (set == nullptr || cube == nullptr || !(copyTakesBase(set) || (scenarios && scenariosPerturb(set))))
        return QOV_OK;
    const int64_t row = static_cast<int64_t>(q->rowsStoredWhole != 0 ? 0 : q->classAreaLength) + cube->storedRowLength;
    const int64_t need = row > set->recordBytes ? row : set->recordBytes;
    if (need <= 0) return QOV_OK;
    if (t->posWorkRow == nullptr || t->posWorkRowLen < need) {
        QOVPool* p = t->pool;
        if (t->posWorkRow != nullptr) p->free(p, t->posWorkRow);
        t->posWorkRow = static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(need), QOV_ALLOC_ZERO));
        t->posWorkRowLen = t->posWorkRow != nullptr ? need : 0;
        if (t->posWorkRow == nullptr) return kNoMemory;
    }
    t->posSavedRowLen = row;
    /* the stored row is marked present once the reader gives one */
    t->posSavedRow = reinterpret_cast<const uint8_t*>(t->posWorkRow);
    return QOV_OK;
}

}  // namespace

QovStatus InitStressPortPertBuffer(ThreadCtx* t, const CubeCtx* cube) { return workingCopy(t, cube, false); }

QovStatus InitStressPricingPertBuffer(ThreadCtx* t, const CubeCtx* cube) { return workingCopy(t, cube, true); }

void RefreshStressPortPertBuffer(ThreadCtx* t) {
    if (t->posSavedRow == nullptr || t->posWorkRow == nullptr || t->posSavedRow == t->posWorkRow) return;
    std::memcpy(t->posWorkRow, t->posSavedRow, static_cast<size_t>(t->posSavedRowLen));
    PortPertSet* set = t->owner->portfolioPerturbs;
    if (set != nullptr && copyTakesBase(set))
        ppertRunBasePerturbs(set, t->threadIndex, t->traceJournal, t->journal, t->posWorkRow, PPERT_KIND_BASE);
}

int32_t ppertRunScenarioPerturbs(ThreadCtx* t, DvxMethod* method) {
    PortPertSet* set = t->owner->portfolioPerturbs;
    if (set == nullptr || method == nullptr || t->posSavedRow == nullptr || t->posWorkRow == nullptr) return 0;
    return ppertRunMethod(set, t->threadIndex, method, t->posWorkRow, t->traceJournal);
}

const uint8_t* StressRowOf(ThreadCtx* t, const uint8_t* row) {
    if (t->posSavedRow == nullptr || t->posWorkRow == nullptr || row == nullptr) return row;
    t->posSavedRow = row;
    std::memcpy(t->posWorkRow, row, static_cast<size_t>(t->posSavedRowLen));
    return t->posWorkRow;
}

/* ===================================== Class values into a variable list */

namespace {

/*
** A derived class variable without a level of its own takes its schema's
** value for the level of its key variable, from the same key.
*/
const uint8_t* derivedValue(QovrskPrivate* q, int32_t j, const int32_t* levels, const AddendIter* addend) {
    if (q == nullptr || q->ccvars == nullptr || j < q->ccvars->positionK) return nullptr;
    if (levels != nullptr) return qovrskccGetFkValueFromPrimary(q, j, levels, nullptr, 0);
    if (addend == nullptr) return nullptr;
    const int32_t cube = addend->cube != nullptr ? addend->cube->cubeNumber : 0;
    if (addend->instMode != 0)
        return addend->entry != nullptr && addend->keyCopy != nullptr && q->ccvars->K <= addend->keyLength
                   ? qovrskccGetFkValueFromPrimary(q, j, addend->keyCopy, nullptr, cube)
                   : nullptr;
    return qovrskccGetFkValueFromPrimary(q, j, nullptr, &addend->keys, cube);
}

/* The addend's level of class variable j, -1 when its keys hold no column of j. */
int32_t addendLevel(const AddendIter* addend, int32_t j) {
    const LevKey& k = addend->keys;
    if (addend->instMode == 0 && k.temp == 0 && (k.cols == nullptr || j >= k.K || k.cols[j] == nullptr)) return -1;
    return addendGetLevKey(addend, j);
}

void classValues(QovrskPrivate* q, const CCVarLevels* cv, const int32_t* levels, const AddendIter* addend, uint8_t* out,
                 int32_t n, bool atOffsets) {
    int64_t at = 0;
    for (int32_t j = 0; j < n; ++j) {
        const CCVarEntry& e = cv->v[j];
        int32_t c = -1;
        if (levels != nullptr) c = levels[j];
        else if (addend != nullptr) c = addendLevel(addend, j);
        uint8_t* to = out + (atOffsets && j < cv->positionK ? e.offset : at);
        const uint8_t* value = c >= 0 ? qovrskccInt2Key(cv, j, c) : derivedValue(q, j, levels, addend);
        if (value != nullptr) memcpy(to, value, static_cast<size_t>(e.width));
        else missingValue(e, to);
        at += slotOf(e);
    }
}

}  // namespace

void SetCCValuesPVL(QovrskPrivate* q, const int32_t* levels, const AddendIter* addend, uint8_t* out, int32_t primaryOnly) {
    const CCVarLevels* cv = q != nullptr ? q->ccvars : nullptr;
    if (cv == nullptr || out == nullptr) return;
    const int32_t runType = q->options != nullptr ? q->options->runType : 0;
    const bool atOffsets = runType == OSTREL_TASK_STRESS || runType == OSTREL_TASK_LOAD_VALUES;
    classValues(q, cv, levels, addend, out, primaryOnly != 0 ? cv->positionK : cv->K, atOffsets);
}

int64_t CCValuesPackedLength(const CCVarLevels* cv) {
    int64_t at = 0;
    for (int32_t j = 0; cv != nullptr && j < cv->K; ++j) at += slotOf(cv->v[j]);
    return at;
}

void SetCCValuesPacked(const CCVarLevels* cv, const int32_t* levels, uint8_t* out) {
    if (cv != nullptr && out != nullptr) classValues(cv->compute, cv, levels, nullptr, out, cv->K, false);
}
