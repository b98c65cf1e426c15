/*
** Position passes of the pricing threads over a stored cube that have no
** function of their own. Kind 18 collects, for the driver variables of a
** stress run, the distinct character values that the thread's positions
** of a cube take; the Captain's driver-expansion step merges the threads'
** tables and sends them on to the General.
*/
#include <cstring>

#include "grid/cube/qovrcontainer.h"
#include "grid/pricing/qovrsk.h"
#include "qov/dorvex.h"
#include "qovrskhash.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kEndOfData = 0x803FC064u;

/* The expected distinct values of a driver: the positions of the node's cubes, at least one. */
int32_t expectedValues(const QovrskPrivate* q) {
    int64_t n = 0;
    for (int32_t k = 0; q->cubes != nullptr && k < q->shape.cubeCount; ++k) n += q->cubes[k].positions;
    return n < 1 ? 1 : n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
}

/* Thread t's pool and driver tables, made on first use and kept for the other cubes of the step. */
QovStatus threadTables(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    if (t->driverTables != nullptr) return QOV_OK;
    QOVHandle* h = q->host;
    if (t->driverPool == nullptr) {
        if (h == nullptr) return kNoMemory;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        t->driverPool = h->qovPoolCreate(h, &pp, L"CtxDrvPool", t->journal);
        if (t->driverPool == nullptr) return kNoMemory;
    }
    QOVPool* p = t->driverPool;
    auto** tables = static_cast<QovRskHash**>(
        p->alloc(p, static_cast<uint64_t>(q->driverCount) * sizeof(QovRskHash*), QOV_ALLOC_ZERO));
    if (tables == nullptr) return kNoMemory;
    const int32_t buckets = qovrsk_hashsize(expectedValues(q));
    const int32_t encoding = q->options != nullptr ? q->options->nameEncoding : q->nameEncoding;
    for (int32_t j = 0; j < q->driverCount; ++j)
        if ((tables[j] = qovrsk_hashcreateIgnoreCase(p, buckets, 0, encoding)) == nullptr) return kNoMemory;
    t->driverTables = tables;
    return QOV_OK;
}

}  // namespace

QovStatus qovrskCollectDriverValue(ThreadCtx* t, int32_t j, const char* text, int64_t length) {
    if (j < 0 || j >= t->owner->driverCount) return QOV_OK;
    if (const QovStatus st = threadTables(t); st != QOV_OK) return st;
    char key[QOVRSK_DRIVER_KEY];
    const int32_t n = qovrskDriverKey(text, length, key);
    QovRskHash* table = t->driverTables[j];
    if (n == 0 || qovrsk_hashfind(table, key) != nullptr) return QOV_OK;
    char* copy = static_cast<char*>(t->driverPool->alloc(t->driverPool, static_cast<uint64_t>(n) + 1, 0));
    if (copy == nullptr) return kNoMemory;
    memcpy(copy, key, static_cast<size_t>(n) + 1);
    return qovrsk_hashinsert2(table, copy, copy, nullptr) == 0 ? QOV_OK : kNoMemory;
}

int32_t qovrskDriverKey(const char* text, int64_t length, char* out) {
    out[0] = 0;
    if (text == nullptr || length <= 0 || text[0] == ' ') return 0;
    int64_t n = length;
    while (n > 0 && text[n - 1] == ' ') --n;
    if (n == 0 || (n == 3 && memcmp(text, "_#_", 3) == 0)) return 0;
    if (n > QOVRSK_DRIVER_KEY - 1) n = QOVRSK_DRIVER_KEY - 1;
    memcpy(out, text, static_cast<size_t>(n));
    out[n] = 0;
    return static_cast<int32_t>(strlen(out));
}

/*
** Kind 18. The grid keeps no base-perturbed working copy of a stored
** cube's rows (base portfolio perturbations are not taken on the Captains
** yet), so each value is the stored row's own.
*/
QovStatus DriverValuesTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const ThreadTask* task = t->task;
    const int32_t k = task != nullptr ? task->cube : -1;
    if (q->cubes == nullptr || k < 0 || k >= q->shape.cubeCount) return QOVRSK_S_FAILED;
    CubeCtx& cube = q->cubes[k];
    if (cube.positions <= 0 || q->driverCount <= 0) return QOV_OK;
    t->currentCube = k;
    qovrskFreshRunRecord(t, 0);
    QovStatus st = threadTables(t);
    if (st != QOV_OK) return st;
    if (t->cubeRowCount == nullptr && InitCtxNumPriceRows(t) != QOV_OK) return kNoMemory;
    const int32_t rows = t->cubeRowCount[k];
    if (rows <= 0) return QOV_OK;
    const DvxApi* api = qovrskCompilerApi(q->node);
    CmpExecutor* x = q->executor;
    if (api == nullptr || x == nullptr) return QOVRSK_S_FAILED;
    if (PosReadInit(t) != QOV_OK) return kNoMemory;
    PosCubeReadInit(t, &cube, t->cubeFirstRow[k], rows);
    t->positionRow = PosReadGetFull(t, &cube, 0);
    t->positionRowLength = task->length;
    t->exec = api->slotHandle(x->compiler, t->threadIndex);
    for (int32_t r = 0; r < rows && t->positionRow != nullptr && st == QOV_OK; ++r) {
        const auto* stored = t->posRowIter != nullptr ? static_cast<const uint8_t*>(qovrriGetData(t->posRowIter)) : nullptr;
        const bool alternate = stored != nullptr && cube.storedRowLength >= 4 && stored[cube.storedRowLength - 4] != 0;
        if (!alternate) {
            XString* xs = nullptr;
            if (SetupXStrings(q, t->pool, t->threadIndex, t->positionRow, &xs) != QOV_OK) {
                st = kNoMemory;
                break;
            }
            t->vectors.words[PDVW_POSITION] = const_cast<uint8_t*>(t->positionRow);
            t->vectors.words[PDVW_XSTRINGS] = xs;
            if ((st = qovrskBindVectors(t)) != QOV_OK) break;
            for (int32_t j = 0; j < q->driverCount && st == QOV_OK; ++j) {
                DvxSymbol* v = q->driverVars != nullptr ? q->driverVars[j] : nullptr;
                const DvxText* value = v != nullptr ? api->charValue(v, t->exec) : nullptr;
                if (value != nullptr) st = qovrskCollectDriverValue(t, j, value->text, value->length);
            }
        }
        if (st != QOV_OK || PosAdvancePtr(t) == kEndOfData) break;
        t->positionRow = PosReadGetFull(t, &cube, 0);
    }
    PosReadRelease(t);
    return st;
}

QovStatus qovrskMergeDriverTables(QovrskPrivate* q, QovRskHash*** out) {
    *out = nullptr;
    if (q == nullptr || q->threads == nullptr || q->threadCount < 1 || q->driverCount <= 0) return QOV_OK;
    ThreadCtx* t0 = q->threads[0];
    bool any = false;
    for (int32_t i = 0; i < q->threadCount; ++i) any = any || q->threads[i]->driverTables != nullptr;
    if (!any) return QOV_OK;
    if (const QovStatus st = threadTables(t0); st != QOV_OK) return st;
    for (int32_t i = 1; i < q->threadCount; ++i) {
        QovRskHash** from = q->threads[i]->driverTables;
        for (int32_t j = 0; from != nullptr && j < q->driverCount; ++j) {
            QovRskHash* to = t0->driverTables[j];
            /* keys stay in their thread's pool: every pool goes with the step's release */
            for (const QovRskEntry* e = from[j]->first; e != nullptr; e = e->next) {
                const char* key = static_cast<const char*>(e->key);
                if (qovrsk_hashfind(to, key) == nullptr && qovrsk_hashinsert2(to, e->value, key, nullptr) != 0)
                    return kNoMemory;
            }
        }
    }
    *out = t0->driverTables;
    return QOV_OK;
}

void qovrskReleaseDrivers(QovrskPrivate* q) {
    if (q == nullptr) return;
    for (int32_t i = 0; q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t == nullptr) continue;
        if (t->driverPool != nullptr) t->driverPool->destroy(t->driverPool);
        t->driverPool = nullptr;
        t->driverTables = nullptr;
    }
    if (q->driverVars != nullptr && q->pool != nullptr) q->pool->free(q->pool, q->driverVars);
    q->driverVars = nullptr;
    q->driverCount = 0;
}
