/*
** Portfolio filters on a Captain: per cube of the compute object a status
** byte per position (0 takes part, else the mode that excluded it) and a
** details byte (0 passes the details filter, 2 does not), with their
** counts, read through the first pricing thread's position reader.
*/
#include "grid/distribution/qovportfcpn.h"

#include <cstring>

#include "client/scenario/qovportf.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "grid/query/qovrskq.h"

namespace {

constexpr QovStatus kEndOfData = 0x803FC064u;

int32_t cubeCount(const QovrskPrivate* q) {
    if (q == nullptr || q->cubes == nullptr) return 0;
    return q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
}

/* The positions of a cube: the rows of its position container. */
int32_t positionsOf(const CubeCtx& cube) {
    return cube.positionRows != nullptr ? qovrrcGetNumRows(cube.positionRows) : 0;
}

/* A cube's byte array of n entries, made zero-filled on first use; false when memory runs out. */
bool bytesOf(QovrskPrivate* q, uint8_t** bytes, int32_t* size, int32_t n) {
    if (*bytes != nullptr && *size >= n) return true;
    auto* fresh = static_cast<uint8_t*>(q->pool->alloc(q->pool, static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (fresh == nullptr) return false;
    if (*bytes != nullptr) {
        std::memcpy(fresh, *bytes, static_cast<size_t>(*size));
        q->pool->free(q->pool, *bytes);
    }
    *bytes = fresh;
    *size = n;
    return true;
}

/* The first pricing thread with its position reader started, or null. */
ThreadCtx* reader(QovrskPrivate* q) {
    ThreadCtx* t = q->threads != nullptr && q->threadCount > 0 ? q->threads[0] : nullptr;
    return t != nullptr && PosReadInit(t) == QOV_OK ? t : nullptr;
}

bool anyPositions(const QovrskPrivate* q) {
    for (int32_t k = 0; k < cubeCount(q); ++k)
        if (positionsOf(q->cubes[k]) > 0) return true;
    return false;
}

/* The compute object whose cubes the queries read: the query view's, else the Captain's. */
QovrskPrivate* computeOfQueries(CaptainNode* c) {
    if (c != nullptr && c->queryCubes != nullptr && c->queryCubes->compute != nullptr) return c->queryCubes->compute;
    return computeOf(c);
}

}  // namespace

int32_t portfInitCpn(CaptainNode* c) {
    QovrskPrivate* q = computeOfQueries(c);
    if (q == nullptr || q->stressMode == 0) return 0;
    for (int32_t k = 0; k < cubeCount(q); ++k) {
        CubeCtx& cube = q->cubes[k];
        const int32_t a = positionsOf(cube);
        if (a <= 0) continue;
        if (!bytesOf(q, &cube.filterStatus, &cube.filterStatusSize, a)) return -1;
        std::memset(cube.filterStatus, 0, static_cast<size_t>(a));
        cube.includedCount = a;
    }
    return 0;
}

int32_t portfEvaluateCpn(PortfolioFilter* filter, CaptainNode* c, int32_t present) {
    QovrskPrivate* q = computeOfQueries(c);
    if (q == nullptr) return 0;
    const int32_t mode = c->portFilterMode;
    ThreadCtx* t = nullptr;
    if (present != 0 && filter != nullptr && anyPositions(q) && (t = reader(q)) == nullptr) return -1;
    int32_t total = 0;
    for (int32_t k = 0; k < cubeCount(q); ++k) {
        CubeCtx& cube = q->cubes[k];
        const int32_t a = positionsOf(cube);
        if (a <= 0) {
            cube.includedCount = 0;
            continue;
        }
        if (!bytesOf(q, &cube.filterStatus, &cube.filterStatusSize, a)) return -1;
        uint8_t* status = cube.filterStatus;
        int32_t n = 0;
        if (t == nullptr) {
            for (int32_t j = 0; j < a; ++j) {
                if (mode == PORTF_MODE_QUERY) status[j] &= static_cast<uint8_t>(~2);
                n += status[j] == 0 ? 1 : 0;
            }
        } else {
            PosCubeReadInit(t, &cube, 0, a);
            for (int32_t j = 0; j < a; ++j) {
                if (mode == PORTF_MODE_QUERY) status[j] &= static_cast<uint8_t>(~2);
                if (status[j] == 0) {
                    /* this grid keeps no portfolio perturbations: the filter sees the row as stored */
                    const uint8_t* row = PosReadGetFull(t, &cube, 0);
                    if (row != nullptr && portfEvaluate(filter, row) != 0) ++n;
                    else status[j] = static_cast<uint8_t>(mode);
                }
                if (PosAdvancePtr(t) == kEndOfData) break;
            }
            PosReadRelease(t);
        }
        cube.includedCount = n;
        total += n;
    }
    return total;
}

int32_t portfEvaluateCpnDetails(PortfolioFilter* filter, CaptainNode* c, int32_t present) {
    QovrskPrivate* q = computeOfQueries(c);
    if (q == nullptr) return 0;
    ThreadCtx* t = nullptr;
    if (present != 0 && filter != nullptr && anyPositions(q) && (t = reader(q)) == nullptr) return -1;
    int32_t total = 0;
    for (int32_t k = 0; k < cubeCount(q); ++k) {
        CubeCtx& cube = q->cubes[k];
        const int32_t a = positionsOf(cube);
        if (a <= 0) continue;
        if (!bytesOf(q, &cube.detailStatus, &cube.detailStatusSize, a)) return -1;
        uint8_t* details = cube.detailStatus;
        int32_t n = 0;
        if (t == nullptr) {
            std::memset(details, 0, static_cast<size_t>(a));
            n = a;
        } else {
            PosCubeReadInit(t, &cube, 0, a);
            for (int32_t j = 0; j < a; ++j) {
                const uint8_t* row = PosReadGetFull(t, &cube, 0);
                const bool pass = row != nullptr && portfEvaluate(filter, row) != 0;
                details[j] = pass ? 0 : 2;
                n += pass ? 1 : 0;
                if (PosAdvancePtr(t) == kEndOfData) break;
            }
            PosReadRelease(t);
        }
        cube.detailCount = n;
        total += n;
    }
    return total;
}
