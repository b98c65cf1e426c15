/*
** The price stream of a Captain: while the pricing threads price, each
** thread's finished rows go in chunks straight to its section of the node
** price file, written by one writer thread of the node, so that a thread
** holds at most two chunks whatever the number of positions and states.
*/
#ifndef GRID_PRICING_QOVRSKSTREAM_H
#define GRID_PRICING_QOVRSKSTREAM_H

#include <cstdint>

#include "grid/pricing/qovrsk.h"

/*
** Bytes of chunk buffers a pricing thread holds when nothing else is set:
** two chunks of 1 MiB, reused while they stay in the caches (larger ones
** cost each thread page faults on fresh memory and write no faster).
*/
inline constexpr int64_t QOVRSK_STREAM_DEFAULT_BYTES = 2ll << 20;

/* The store's own counts of the bytes it holds. */
struct PriceStreamCounts {
    int64_t heldBytes;     /* chunk bytes held now: being filled or waiting for the writer */
    int64_t peakHeldBytes; /* the most held at once */
    int64_t boundBytes;    /* what the chunks of all threads allow */
    int64_t writtenBytes;  /* row bytes the writer has written */
    int64_t chunksWritten;
    int64_t busyNanos; /* the writer's time in its writes, in nanoseconds */
    int64_t cpuNanos;  /* of that time, what it ran on a processor (the rest it waited or was put aside) */
};

/*
** Starts the stream on a compute object whose threads exist: the node
** price file f (written at byte offsets, read back through reader, which
** the stream closes when it is released), N
** rows expected per thread, bytes of chunk buffers per thread. The
** object's threads then take the stream store at their allocation. 0, or
** 0x803FC002 without memory.
*/
QovStatus qovrskStreamStart(QovrskPrivate* q, QovIoeFile* f, QovIoeFile* reader, int64_t N, int64_t bytesPerThread);

/* A thread's stream store, taken by AllocatePricing under "PriceLock"; false when it cannot be had. */
bool qovrskStreamTake(ThreadCtx* t, int64_t L);

/* A completed row (rowsPriced already counts it): the next row, handing a full chunk to the writer. */
QovStatus qovrskStreamAdvance(ThreadCtx* t);

/* Rows of one of the thread's chunks (0 without a stream store). */
int32_t qovrskStreamChunkRows(const ThreadCtx* t);

/* Row k of the thread while it is still in one of its chunks, else null. */
const double* qovrskStreamRow(const ThreadCtx* t, int32_t k);

/*
** After pricing: the rows still in the chunks written, the writer
** stopped, and the sections of the file laid out for N rows per thread
** (moved when N is not the count the stream started with). The status of
** the first failed write or move.
*/
QovStatus qovrskStreamFinish(QovrskPrivate* q, int64_t N);

/* Whether a stream was started and its rows are not laid out in the file yet. */
bool qovrskStreamPending(const QovrskPrivate* q);

/* Byte offset of thread i's rows in the file once finished. */
int64_t qovrskStreamSection(const QovrskPrivate* q, int32_t i);

/* The handle that reads the file back. */
QovIoeFile* qovrskStreamReader(const QovrskPrivate* q);

PriceStreamCounts qovrskStreamCounts(const QovrskPrivate* q);

/* Stops the writer and frees the stream (the files are the caller's); safe without one. */
void qovrskStreamRelease(QovrskPrivate* q);

#endif
