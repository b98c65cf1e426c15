/*
** The counterparty and mitigation data of queries on a Captain: the
** instrument-id lookup of a loaded cube, from an instrument id to the
** position (in cube order) that carries it. Called by the query set-up.
*/
#include "grid/pricing-setup/ostrelcptymit.h"

#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "qovrskhash.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kEndOfData = 0x803FC064u;
constexpr int32_t kKeyMax = 256;          /* an id is keyed on at most this many bytes */
constexpr int32_t kUnknownCount = 1001;   /* entries assumed when the cube's position count is not known */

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
