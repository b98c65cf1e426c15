/*
** Least form of the cube writer of the position passes, replaced by the
** cube result files (grid/cube): it keeps every row of the LEVEL_KEYS and
** POSITIONS blocks and the details it is given, writes each row to the
** file bound to its slice, and marks the slices written. The Captain's
** pricing pass and receiver call it; the tests read what it kept.
*/
#include <cstring>

#include "grid/standin/standin.h"

namespace {

/* One data block as kept: its bytes back to back. */
struct KeptBlock {
    uint8_t* bytes;             /* the rows */
    int64_t  used;              /* bytes kept */
    int64_t  cap;               /* bytes the block holds */
    int32_t  rows;              /* rows kept */
};

constexpr int32_t kSlices = 7;

int32_t sliceOf(int32_t block) { return block == CUBE_BLOCK_POSITIONS ? CUBE_SLICE_POSITIONS : CUBE_SLICE_LEVELS; }

}  // namespace

struct CubeFileCtx {
    NodeState* node;            /* pool and journals */
    QovIoeFile* files[kSlices]; /* the file of each slice being written */
    int64_t  written[kSlices];  /* bytes written to each slice's file */
    uint8_t  done[kSlices];     /* 1 once the slice was written */
    KeptBlock blocks[CUBE_BLOCKS];
    CubePosDetails pos;         /* POSITIONS details */
    CubeLevKeyDetails lev;      /* LEVELS details */
    int32_t  params[2];         /* PARAMETERS: method and factor count */
    uint8_t  paramsSet;         /* 1 once given */
    int32_t  baseWidth;         /* market states: doubles of the base record */
    const double* base;         /* market states: the base record */
    QovrskPrivate* states;      /* market states: the compute object whose threads hold them */
    int32_t  horizons;          /* market states: samples per state (0: not given) */
};

CubeFileCtx* StandinCubeWriterMake(NodeState* ns) {
    CubeFileCtx* w = static_cast<CubeFileCtx*>(ostrelAlloc(ns, sizeof(CubeFileCtx)));
    if (w != nullptr) w->node = ns;
    return w;
}

void StandinCubeWriterFree(CubeFileCtx* w) {
    if (w == nullptr) return;
    QOVPool* pool = w->node->base.pool;
    for (KeptBlock& b : w->blocks)
        if (b.bytes != nullptr) pool->free(pool, b.bytes);
    pool->free(pool, w);
}

QovStatus InitCubeFile(CaptainNode* c, int32_t cube, int32_t) {
    PricingStandin* p = c->pricer;
    if (p == nullptr || cube != 0) return 0x803FC009u;
    if (p->cubeFile != nullptr) return QOV_OK;
    p->cubeFile = StandinCubeWriterMake(c->node);
    return p->cubeFile != nullptr ? QOV_OK : QOV_S_NOMEM;
}

CubeFileCtx* CubeFileContext(CaptainNode* c, int32_t cube) {
    return c->pricer != nullptr && cube == 0 ? c->pricer->cubeFile : nullptr;
}

QovStatus qovrcbfSetMktStatesDetails(CubeFileCtx* w, int32_t baseWidth, const double* base, QovrskPrivate* q) {
    if (w == nullptr) return CUBE_S_NO_WRITER;
    w->baseWidth = baseWidth;
    w->base = base;
    w->states = q;
    return QOV_OK;
}

QovStatus InitCubeFileCtxNumSamples(CubeFileCtx* w, int32_t horizons) {
    if (w == nullptr) return CUBE_S_NO_WRITER;
    w->horizons = horizons;
    return QOV_OK;
}

namespace {

/* The market-state slice: counts, the base record, every thread's state block. */
QovStatus writeStates(CubeFileCtx* w, QovIoeFile* f) {
    const QovrskPrivate* q = w->states;
    const int32_t T = q != nullptr && q->threads != nullptr ? q->threadCount : 0;
    const int32_t width = T > 0 ? q->threads[0]->stateWidth : 0;
    const int32_t head[4] = {w->baseWidth, width, w->horizons, T};
    QovStatus st = f->write(f, head, sizeof head);
    const double zero = 0;
    for (int32_t k = 0; k < w->baseWidth && st == QOV_OK; ++k) st = f->write(f, w->base != nullptr ? &w->base[k] : &zero, 8);
    for (int32_t j = 0; j < T && st == QOV_OK; ++j) {
        const ThreadCtx* t = q->threads[j];
        const int32_t n = t->stateBlock != nullptr ? t->stateCount : 0;
        st = f->write(f, &n, 4);
        const int64_t bytes = static_cast<int64_t>(n) * w->horizons * t->stateWidth * 8;
        if (st == QOV_OK && bytes > 0) st = f->write(f, t->stateBlock, bytes);
    }
    return st == QOV_OK ? QOV_OK : CUBE_S_WRITE_ERR;
}

}  // namespace

QovStatus qovrcbfInitSliceWrite(CubeFileCtx* w, int32_t slice, QovIoeFile* f) {
    if (w == nullptr || slice < 0 || slice >= kSlices) return CUBE_S_NO_WRITER;
    w->files[slice] = f;
    w->written[slice] = 0;
    w->done[slice] = 0;
    return QOV_OK;
}

QovStatus qovrcbfWriteRow(CubeFileCtx* w, int32_t block, const void* row, int64_t bytes) {
    if (w == nullptr || block < 0 || block >= CUBE_BLOCKS || bytes < 0 || (bytes > 0 && row == nullptr))
        return CUBE_S_WRITE_ERR;
    KeptBlock& b = w->blocks[block];
    QOVPool* pool = w->node->base.pool;
    if (b.used + bytes > b.cap) {
        int64_t cap = b.cap < 4096 ? 4096 : b.cap;
        while (cap < b.used + bytes) cap *= 2;
        void* grown = b.bytes == nullptr ? pool->alloc(pool, static_cast<uint64_t>(cap), 0)
                                         : pool->realloc(pool, b.bytes, static_cast<uint64_t>(cap), 0);
        if (grown == nullptr) return CUBE_S_WRITE_ERR;
        b.bytes = static_cast<uint8_t*>(grown);
        b.cap = cap;
    }
    if (bytes > 0) memcpy(b.bytes + b.used, row, static_cast<size_t>(bytes));
    b.used += bytes;
    ++b.rows;
    const int32_t slice = sliceOf(block);
    QovIoeFile* f = w->files[slice];
    if (f != nullptr && bytes > 0) {
        if (f->write(f, row, bytes) != QOV_OK) return CUBE_S_WRITE_ERR;
        w->written[slice] += bytes;
    }
    return QOV_OK;
}

QovStatus qovrcbfCopyFileToCube(CubeFileCtx* w, int32_t block, QovIoeFile* f, uint8_t* buf, int32_t size) {
    if (w == nullptr || f == nullptr || buf == nullptr || size < 1) return CUBE_S_WRITE_ERR;
    int64_t offset = 0;
    for (;;) {
        int64_t got = 0;
        const QovStatus st = f->readAt(f, offset, buf, size, &got);
        if (got > 0) {
            const QovStatus wr = qovrcbfWriteRow(w, block, buf, got);
            if (wr != QOV_OK) return wr;
            offset += got;
        }
        if (st == QOV_S_EOD || st == QOVIOE_S_TRUNC || got < size) return QOV_OK;
        if (st != QOV_OK) return st;
    }
}

QovStatus qovrcbfSetPosDetails(CubeFileCtx* w, int32_t bufferSize, int32_t storedLength, int32_t count,
                               int32_t listLength, const uint8_t*, const int32_t*) {
    if (w == nullptr) return CUBE_S_NO_WRITER;
    w->pos = CubePosDetails{bufferSize, storedLength, count, listLength, 1};
    return QOV_OK;
}

QovStatus qovrcbfSetLevKeyDetails(CubeFileCtx* w, int32_t priced, int32_t kept, int32_t classVars) {
    if (w == nullptr) return CUBE_S_NO_WRITER;
    w->lev = CubeLevKeyDetails{priced, kept, classVars, 1};
    return QOV_OK;
}

QovStatus qovrcbfSetParametersDetails(CubeFileCtx* w, int32_t method, int32_t n, const double* packed,
                                      const double* first, const double* second, double) {
    if (w == nullptr) return CUBE_S_NO_WRITER;
    /* the factor matrix and vectors of a covariance run are not kept by this writer */
    if (n > 0 && (packed != nullptr || first != nullptr || second != nullptr)) return 0x803FC009u;
    w->params[0] = method;
    w->params[1] = n;
    w->paramsSet = 1;
    return QOV_OK;
}

QovStatus qovrcbfWriteCubeFile(CubeFileCtx* w, int32_t slice) {
    if (w == nullptr || slice < 0 || slice >= kSlices) return CUBE_S_NO_WRITER;
    const bool details = slice == CUBE_SLICE_POSITIONS     ? w->pos.set != 0
                         : slice == CUBE_SLICE_LEVELS     ? w->lev.set != 0
                         : slice == CUBE_SLICE_PARAMETERS ? w->paramsSet != 0
                         : slice == CUBE_SLICE_MKTSTATES  ? w->horizons > 0
                                                          : true;
    if (w->files[slice] == nullptr || !details) return CUBE_S_NOT_AVAIL;
    QovIoeFile* f = w->files[slice];
    if (slice == CUBE_SLICE_PARAMETERS && f->write(f, w->params, sizeof w->params) != QOV_OK) return CUBE_S_WRITE_ERR;
    if (slice == CUBE_SLICE_MKTSTATES && writeStates(w, f) != QOV_OK) return CUBE_S_WRITE_ERR;
    if (f->flush != nullptr && f->flush(f) != QOV_OK) return CUBE_S_WRITE_ERR;
    w->done[slice] = 1;
    return QOV_OK;
}

int64_t qovrcbfGetDBlkSize(const CubeFileCtx* w, int32_t block) {
    return w == nullptr || block < 0 || block >= CUBE_BLOCKS ? 0 : w->blocks[block].used;
}

const uint8_t* StandinCubeBlock(const CubeFileCtx* w, int32_t block, int64_t* bytes, int32_t* rows) {
    *bytes = 0;
    *rows = 0;
    if (w == nullptr || block < 0 || block >= CUBE_BLOCKS) return nullptr;
    *bytes = w->blocks[block].used;
    *rows = w->blocks[block].rows;
    return w->blocks[block].bytes;
}

const CubePosDetails* StandinCubePosDetails(const CubeFileCtx* w) { return w != nullptr ? &w->pos : nullptr; }
const CubeLevKeyDetails* StandinCubeLevKeyDetails(const CubeFileCtx* w) { return w != nullptr ? &w->lev : nullptr; }

int32_t StandinCubeSliceWritten(const CubeFileCtx* w, int32_t slice) {
    return w != nullptr && slice >= 0 && slice < kSlices ? w->done[slice] : 0;
}

void StandinCubeWriterDestroy(CaptainNode* c) {
    PricingStandin* p = c->pricer;
    if (p == nullptr) return;
    StandinCubeWriterFree(p->cubeFile);
    p->cubeFile = nullptr;
}
