/*
** The counterparty and mitigation data of the loaded cubes on a Captain:
** per cube its mitigation rows with their bucket-to-thread map, the
** places of the identifiers in a mitigation row, its counterparty rows in
** a rows container per cube, then the counterparty hash; and the
** instrument-id lookup of a loaded cube, from an instrument id to the
** position (in cube order) that carries it. Called by the STRESS pricing
** set-up and the query set-up.
*/
#include "grid/pricing-setup/ostrelcptymit.h"

#include <cstring>

#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrmit.h"
#include "grid/merge/ostrelcq.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "qovjnl.h"
#include "qovrskhash.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kEndOfData = 0x803FC064u;
constexpr int32_t kKeyMax = 256;          /* an id is keyed on at most this many bytes */
constexpr int32_t kUnknownCount = 1001;   /* entries assumed when the cube's position count is not known */
constexpr int32_t kOldLayout = 47;        /* cubes below this grid file version keep their mitigation descriptions */
constexpr size_t kOldDescBytes = 56;      /* one stored mitigation description of such a cube */
constexpr QovStatus kInconsistent = 0xFFFFFFFFu;

/* The grid's millisecond clock (0 outside a grid run). */
int64_t clockMs() {
    GridFunctionSlots* t = ostrelTable();
    return t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
}

QOVJournal* taskJournal(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

/* A load failure: its status at level 4, returned. */
QovStatus failed(NodeState* ns, QovStatus st) {
    if (QOVJournal* j = taskJournal(ns); j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
    return st;
}

/* The mitigation descriptions a cube of the old layout stored become the node's, with the identifiers' places. */
QovStatus takeOldDescriptions(NodeState* ns, const CbfMitigationRec* x) {
    MitStore* s = mitStoreOf(ns);
    if (s == nullptr) return kNoMemory;
    const int32_t n = x->oldColumnData != nullptr && x->oldColumns > 0 ? x->oldColumns : 0;
    NameInfo* vars = n > 0 ? static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * static_cast<uint64_t>(n))) : nullptr;
    if (n > 0 && vars == nullptr) return kNoMemory;
    for (int32_t i = 0; i < n; ++i) {
        std::memcpy(&vars[i], x->oldColumnData + static_cast<size_t>(i) * kOldDescBytes, kOldDescBytes);
        vars[i].terminator = 0;
        vars[i].textLength = 0;
        vars[i].text = nullptr;
    }
    const QovStatus st = n > 0 ? mitKeepVars(ns, s, vars, n) : QOV_OK;
    ostrelFree(ns, vars);
    if (st == QOV_OK) mitFindPlaces(s, MIT_PLACE_ANY);
    return st;
}

void release(QOVPool* pool, void*& p) {
    if (p != nullptr) pool->free(pool, p);
    p = nullptr;
}

}  // namespace

void ReleaseInstidLookup(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount) return;
    CubeCtx& cc = q->cubes[cube];
    QOVPool* pool = q->pool;
    void* p = cc.instidBuckets;
    release(pool, p);
    p = cc.instidEntries;
    release(pool, p);
    p = cc.instidTexts;
    release(pool, p);
    cc.instidBuckets = nullptr;
    cc.instidEntries = nullptr;
    cc.instidTexts = nullptr;
    cc.instidBucketCount = 0;
    cc.instidCount = 0;
}

QovStatus CreateInstidLookup(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount || q->threads == nullptr ||
        q->threadCount <= 0 || q->threads[0] == nullptr)
        return 0x803FC009u;
    CubeCtx& cc = q->cubes[cube];
    QOVPool* pool = q->pool;
    /* a second call starts again: one entry per id */
    ReleaseInstidLookup(q, cube);
    const int32_t n = cc.positions;
    const int32_t buckets = qovrsk_hashsize(n >= 0 ? n : kUnknownCount);
    const int32_t width = q->idLength < kKeyMax ? q->idLength : kKeyMax;
    cc.instidBuckets = static_cast<InstidEntry**>(
        pool->alloc(pool, sizeof(InstidEntry*) * static_cast<uint64_t>(buckets > 0 ? buckets : 1), QOV_ALLOC_ZERO));
    if (cc.instidBuckets == nullptr) return kNoMemory;
    cc.instidBucketCount = buckets;
    if (n <= 0 || width <= 0) return QOV_OK;
    cc.instidEntries = static_cast<InstidEntry*>(pool->alloc(pool, sizeof(InstidEntry) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    cc.instidTexts = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) * static_cast<uint64_t>(width), 0));
    if (cc.instidEntries == nullptr || cc.instidTexts == nullptr) {
        ReleaseInstidLookup(q, cube);
        return kNoMemory;
    }
    ThreadCtx* t = q->threads[0];
    QovStatus st = PosReadInit(t);
    if (st != QOV_OK) return st;
    PosCubeReadInstidInit(t, &cc, n);
    for (int32_t pos = 0; pos < n; ++pos) {
        const uint8_t* id = PosGetInstid(t, &cc);
        if (id != nullptr) {
            int32_t len = width;
            while (len > 0 && (id[len - 1] == ' ' || id[len - 1] == '\0')) --len;
            InstidEntry& e = cc.instidEntries[cc.instidCount++];
            char* text = cc.instidTexts + static_cast<int64_t>(pos) * width;
            std::memcpy(text, id, static_cast<size_t>(len));
            e.text = text;
            e.position = pos;
            e.cube = static_cast<int16_t>(cube);
            e.length = static_cast<int16_t>(len);
            const uint32_t h = namehash(id, len, static_cast<uint32_t>(buckets));
            e.next = cc.instidBuckets[h];
            cc.instidBuckets[h] = &e;
        }
        if (PosAdvanceInstidPtr(t, &cc) == kEndOfData) break;
    }
    PosReadRelease(t);
    return QOV_OK;
}

const InstidEntry* FindInstid(const QovrskPrivate* q, int32_t cube, const char* id, int32_t length) {
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount) return nullptr;
    const CubeCtx& cc = q->cubes[cube];
    if (cc.instidBuckets == nullptr || cc.instidBucketCount <= 0) return nullptr;
    if (length > kKeyMax) length = kKeyMax;
    while (length > 0 && (id[length - 1] == ' ' || id[length - 1] == '\0')) --length;
    const uint32_t h = namehash(reinterpret_cast<const uint8_t*>(id), length, static_cast<uint32_t>(cc.instidBucketCount));
    for (const InstidEntry* e = cc.instidBuckets[h]; e != nullptr; e = e->next)
        if (e->length == length && std::memcmp(e->text, id, static_cast<size_t>(length)) == 0) return e;
    return nullptr;
}

QovStatus MapMitBuckets(QovrskPrivate* q, int32_t cube, const int32_t* buckets, int32_t n, int32_t mitCount, int32_t threads) {
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount) return 0x803FC009u;
    CubeCtx& cc = q->cubes[cube];
    QOVPool* pool = q->pool;
    if (cc.bucketThread != nullptr) pool->free(pool, cc.bucketThread);
    cc.bucketThread = nullptr;
    cc.bucketMapLength = 0;
    if (buckets == nullptr || n <= 0) return QOV_OK;
    int32_t largest = -1;
    for (int32_t i = 0; i < n; ++i) largest = buckets[i] > largest ? buckets[i] : largest;
    if (largest < 0) return QOV_OK;
    cc.bucketThread = static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * (static_cast<uint64_t>(largest) + 1), 0));
    if (cc.bucketThread == nullptr) return kNoMemory;
    cc.bucketMapLength = largest + 1;
    for (int32_t b = 0; b <= largest; ++b) cc.bucketThread[b] = -1;
    const int32_t T = threads > 0 ? threads : 1;
    int32_t next = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t b = buckets[i];
        if (b < 0 || b >= mitCount || cc.bucketThread[b] != -1) continue;
        cc.bucketThread[b] = next;
        next = next + 1 < T ? next + 1 : 0;
    }
    return QOV_OK;
}

QovStatus LoadCptyMitData(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    const bool timed = (o.runFlags & 0x1000000u) != 0 && o.interactiveMode == 0;
    const int64_t start = timed ? clockMs() : 0;
    if (c->isActive == 0) return QOV_OK;
    QovrskPrivate* q = c->pricer != nullptr ? computeOf(c) : nullptr;
    if (q == nullptr || q->cubes == nullptr) return failed(ns, 0x803FC009u);
    /* the levels slice's key and map blocks load with the class variables as the run's queries take them */
    const int32_t classes = ns->classVars > 0 && ns->nameInfo != nullptr && ns->classVars <= ns->nameInfoCount ? ns->classVars : 0;
    if (const QovStatus st = SetupCCRezu(ns, q, ns->base.pool, ns->nameInfo, classes, 0, 0); st != QOV_OK) return st;
    const CaptainCubes* k = c->cubeInfo;
    const int32_t T = o.threadsPerNode > 0 ? o.threadsPerNode : 1;
    int64_t total = 0;
    int32_t largest = 0;
    for (int32_t i = 0; i < q->shape.cubeCount; ++i) {
        CubeCtx& cc = q->cubes[i];
        CubeFileContext* f = cc.cubeFile;
        const CubeQueryData* d = k != nullptr && i < k->cubes ? &k->data[i] : nullptr;
        if (f == nullptr || (d != nullptr && d->positionCount <= 0)) continue;
        /* the blocks of the levels slice load in their order: the keys, their values, the mitigation rows */
        QovStatus st = qovrcbfIsDBlkLoaded(f, DBLK_CC_REZU) ? QOV_OK : LoadCcRezuDBlk(q, i);
        if (st == QOV_OK && !qovrcbfIsDBlkLoaded(f, DBLK_MITIGATION)) st = qovrcbfLoadMitigationsDBlk(f);
        const CbfMitigationRec* x = st == QOV_OK ? qovrcbfGetMitigations(f, &st) : nullptr;
        if (st == QOV_OK && x == nullptr) st = 0x803FC009u;
        if (st != QOV_OK) return failed(ns, st);
        cc.mitigation = x;
        /* the block's record count is the run's; the rows this Captain kept of them are fewer on a grid of several */
        const int32_t expected = d != nullptr && d->cube != nullptr ? d->cube->mitCount : x->A;
        if (x->A != expected) {
            if (QOVJournal* j = taskJournal(ns); j != nullptr)
                qovlMessageToJnl(j, QOV_LVL_ERROR, L"The mitigation data is inconsistent.", 0);
            return kInconsistent;
        }
        if (x->M > 0) {
            const int32_t version = d != nullptr && d->cube != nullptr ? d->cube->version : cc.version;
            if (version < kOldLayout && (st = takeOldDescriptions(ns, x)) != QOV_OK) return failed(ns, st);
            if (q->idLength > 0 && (st = CreateInstidLookup(q, i)) != QOV_OK) return st;
            const auto* list = reinterpret_cast<const int32_t*>(x->trailing);
            if ((st = MapMitBuckets(q, i, list, x->trailingCount, x->M, T)) != QOV_OK) return st;
            if (timed && cc.bucketMapLength > 0 && ns->errJnl != nullptr)
                qovlMessageToJnl(ns->errJnl, QOV_LVL_INFO, L"RSKTIMER-Captain:Maximum mitgiation buckets for cube %d is %d.", 0,
                                 i, cc.bucketMapLength - 1);
        }
        if (o.cptyCount == 0) continue;
        int32_t rows = 0;
        if ((st = LoadCubeCptyRows(c, i, &rows)) != QOV_OK) return failed(ns, st);
        cc.cptyRows = rows;
        largest = rows > largest ? rows : largest;
        total += rows;
    }
    if (CptyStore* s = ns->cpty; s != nullptr) s->largestCubeRows = largest;
    if (total > 0) {
        if (const QovStatus st = LoadCptyHash(c); st != QOV_OK) return failed(ns, st);
    }
    if (timed && ns->errJnl != nullptr)
        qovlMessageToJnl(ns->errJnl, QOV_LVL_INFO, L"RSKTIMER-Captain: %hs took %.3f seconds.", 0, "Time to cpty/mit data",
                         static_cast<double>(clockMs() - start) / 1000.0);
    return QOV_OK;
}
