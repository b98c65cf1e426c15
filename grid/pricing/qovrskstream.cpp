/*
** The price stream of a Captain. Every thread fills one chunk of rows
** while the node's writer thread writes the chunk it filled before into
** the thread's section of the node price file (thread i's rows start at
** the values offset + 8 x N x (L(0) + ... + L(i-1)), row k at 8 x k x L(i)
** after that). Rows past the N the stream was started with go to the
** thread's utility file "price_%d.utl"; when pricing ends with another N,
** the sections are moved to their places for that N. The pricing threads
** call it through their price store, the node price file at the end.
*/
#include "grid/pricing/qovrskstream.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include "grid/cube/qovrcubefile.h"
#include "qovjnl.h"

namespace {

constexpr QovStatus kFailed = 0x803FC009u;
constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr int64_t kMoveBytes = 1 << 20; /* bytes of one piece when sections move */

/* One thread's share of the stream. */
struct StreamThread {
    double* chunk[2];
    int64_t L;          /* doubles of the thread's row */
    int64_t chunkBytes; /* bytes of one chunk */
    int32_t rows;       /* rows of one chunk */
    int32_t cur;        /* the chunk being filled */
    int32_t fill;       /* its rows completed */
    int32_t first[2];   /* row number of each chunk's first row */
    int32_t count[2];   /* rows each chunk holds (0 once it is filled anew) */
    bool busy[2];       /* handed to the writer, not written yet (under the stream's lock) */
    bool took;          /* the thread's store is the stream's */
    QovIoeFile* spill;  /* rows at or past N0, null until one comes */
    int64_t section0;   /* byte offset of its rows for N0 */
};

struct Job {
    int32_t thread;
    int32_t chunk;
};

}  // namespace

struct PriceStream {
    QovrskPrivate* q;
    QovIoeFile* file;   /* the node price file */
    QovIoeFile* reader; /* the same file, for reading back */
    int64_t N0;         /* rows per thread the sections were laid out for */
    int64_t N;          /* rows per thread once finished */
    int64_t bytesPerThread;
    int32_t T;
    bool laidOut; /* section offsets computed (at the first take) */
    bool finished;
    StreamThread* threads;
    int64_t* finalSection; /* per thread, once finished */
    std::mutex lock;
    std::condition_variable work; /* a job came, or stop */
    std::condition_variable done; /* a chunk was written */
    Job* jobs;                    /* ring of 2T jobs */
    int32_t jobHead, jobCount;
    bool stop;
    bool writerRunning;
    std::thread writer;
    QovStatus failure; /* the first failed write */
    PriceStreamCounts counts;
};

namespace {

/* Offset of the values of the non-base-cell PRICES block for N rows. */
int64_t valuesAt(int64_t N) { return qovrcfbCalcPriceValuesOffset(N, 0, 0); }

bool writeAll(QovIoeFile* f, int64_t at, const void* bytes, int64_t n) {
    return n <= 0 || f->writeAt(f, at, bytes, n) == QOV_OK;
}

bool readAll(QovIoeFile* f, int64_t at, void* bytes, int64_t n) {
    int64_t got = 0;
    return n <= 0 || (f->readAt(f, at, bytes, n, &got) == QOV_OK && got == n);
}

/* Writes one chunk: the rows before N0 to the section, the others to the spill file. */
QovStatus writeJob(PriceStream* s, const Job& j) {
    const StreamThread& x = s->threads[j.thread];
    const int64_t first = x.first[j.chunk], n = x.count[j.chunk], rowBytes = 8 * x.L;
    const auto* p = reinterpret_cast<const uint8_t*>(x.chunk[j.chunk]);
    const int64_t inSection = first >= s->N0 ? 0 : (first + n <= s->N0 ? n : s->N0 - first);
    if (!writeAll(s->file, x.section0 + first * rowBytes, p, inSection * rowBytes)) return kFailed;
    if (inSection < n) {
        if (x.spill == nullptr) return kFailed;
        const int64_t from = first + inSection - s->N0;
        if (!writeAll(x.spill, from * rowBytes, p + inSection * rowBytes, (n - inSection) * rowBytes)) return kFailed;
    }
    return QOV_OK;
}

/* The calling thread's processor time in nanoseconds (0 where it cannot be read). */
int64_t threadCpuNanos() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

/*
** The writer yields to the pricing threads: with as many threads as
** processors it would otherwise take a processor from one of them, and
** the others wait for that thread at every relay of the journals. Ten
** nice steps leave it about a tenth of a processor a pricing thread also
** wants and all of an idle one: it catches up whenever a thread waits,
** and a thread whose other chunk is not written yet waits for it.
*/
void yieldToPricing() {
    constexpr int kNiceSteps = 10;
    const auto self = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (errno == 0) (void)setpriority(PRIO_PROCESS, self, std::min(now + kNiceSteps, 19));
}

void writerLoop(PriceStream* s) {
    yieldToPricing();
    std::unique_lock<std::mutex> g(s->lock);
    for (;;) {
        s->work.wait(g, [s] { return s->jobCount > 0 || s->stop; });
        if (s->jobCount == 0) return;
        const Job j = s->jobs[s->jobHead];
        s->jobHead = (s->jobHead + 1) % (2 * s->T);
        --s->jobCount;
        g.unlock();
        const auto t0 = std::chrono::steady_clock::now();
        const int64_t c0 = threadCpuNanos();
        const QovStatus st = s->failure == QOV_OK ? writeJob(s, j) : QOV_OK;
        const int64_t c1 = threadCpuNanos();
        const auto t1 = std::chrono::steady_clock::now();
        g.lock();
        s->counts.busyNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
        s->counts.cpuNanos += c1 - c0;
        StreamThread& x = s->threads[j.thread];
        if (st != QOV_OK && s->failure == QOV_OK) s->failure = st;
        s->counts.writtenBytes += 8 * x.L * x.count[j.chunk];
        ++s->counts.chunksWritten;
        s->counts.heldBytes -= x.chunkBytes;
        x.busy[j.chunk] = false;
        s->done.notify_all();
    }
}

/* Thread i's share of the stream, or null. */
StreamThread* shareOf(const ThreadCtx* t) {
    PriceStream* s = t->owner != nullptr ? t->owner->stream : nullptr;
    if (s == nullptr || t->threadIndex < 0 || t->threadIndex >= s->T) return nullptr;
    StreamThread* x = &s->threads[t->threadIndex];
    return x->took ? x : nullptr;
}

/* Counts a chunk taken for filling (under the lock). */
void holdChunk(PriceStream* s, const StreamThread& x) {
    s->counts.heldBytes += x.chunkBytes;
    if (s->counts.heldBytes > s->counts.peakHeldBytes) s->counts.peakHeldBytes = s->counts.heldBytes;
}

/*
** The filled part of the current chunk to the writer. With next, the
** other chunk becomes current once the writer is done with it, zero-filled
** as a fresh store is. The writer's first failure is returned.
*/
QovStatus handOver(ThreadCtx* t, StreamThread& x, bool next) {
    PriceStream* s = t->owner->stream;
    const int32_t c = x.cur;
    x.first[c] = t->rowsPriced - x.fill;
    x.count[c] = x.fill;
    if (x.fill > 0 && x.first[c] + x.fill > s->N0 && x.spill == nullptr) {
        const QovStatus st = qovrskOpenRowFile(t, x.L * 8, &x.spill);
        if (st != QOV_OK) return st;
    }
    std::unique_lock<std::mutex> g(s->lock);
    if (x.fill > 0) {
        x.busy[c] = true;
        s->jobs[(s->jobHead + s->jobCount) % (2 * s->T)] = Job{t->threadIndex, c};
        ++s->jobCount;
        s->work.notify_one();
    } else {
        s->counts.heldBytes -= x.chunkBytes;
    }
    if (!next) return s->failure;
    const int32_t o = 1 - c;
    s->done.wait(g, [&x, o] { return !x.busy[o]; });
    holdChunk(s, x);
    const QovStatus failure = s->failure;
    g.unlock();
    x.count[o] = 0;
    std::memset(x.chunk[o], 0, static_cast<size_t>(x.chunkBytes));
    x.cur = o;
    x.fill = 0;
    t->priceBuf = t->curPriceRow = x.chunk[o];
    return failure;
}

/* Section offsets for N0 from every thread's row length, at the first take. */
void layOut(PriceStream* s) {
    const QovrskPrivate* q = s->q;
    const QovrskShape& h = q->shape;
    int64_t at = valuesAt(s->N0);
    for (int32_t i = 0; i < s->T; ++i) {
        const ThreadCtx* t = q->threads[i];
        const int64_t L = calcPriceRowSizeNonStress(t, t->stateCount, h.horizons * h.valuesPerHorizon,
                                                    h.valuesPerHorizon, h.mtmValues, true);
        s->threads[i].L = L > 0 ? L : 0;
        s->threads[i].section0 = at;
        at += 8 * s->N0 * s->threads[i].L;
    }
    s->laidOut = true;
}

/* n zero bytes at offset at of f. */
bool zeros(QovIoeFile* f, int64_t at, int64_t n, uint8_t* buf, int64_t cap) {
    std::memset(buf, 0, static_cast<size_t>(cap));
    for (; n > 0;) {
        const int64_t k = n < cap ? n : cap;
        if (!writeAll(f, at, buf, k)) return false;
        at += k;
        n -= k;
    }
    return true;
}

/* n bytes from src to dst of the same file, in pieces in the order that keeps overlapping ranges whole. */
bool move(PriceStream* s, int64_t src, int64_t dst, int64_t n, uint8_t* buf, int64_t cap) {
    if (src == dst || n <= 0) return true;
    if (dst < src) {
        for (int64_t done = 0; done < n;) {
            const int64_t k = n - done < cap ? n - done : cap;
            if (!readAll(s->reader, src + done, buf, k) || !writeAll(s->file, dst + done, buf, k)) return false;
            done += k;
        }
        return true;
    }
    for (int64_t left = n; left > 0;) {
        const int64_t k = left < cap ? left : cap;
        left -= k;
        if (!readAll(s->reader, src + left, buf, k) || !writeAll(s->file, dst + left, buf, k)) return false;
    }
    return true;
}

/* Spilled rows [N0, upto) of thread x to dst. */
bool unspill(PriceStream* s, const StreamThread& x, int64_t upto, int64_t dst, uint8_t* buf, int64_t cap) {
    const int64_t n = (upto - s->N0) * 8 * x.L;
    if (n <= 0) return true;
    if (x.spill == nullptr) return false;
    for (int64_t done = 0; done < n;) {
        const int64_t k = n - done < cap ? n - done : cap;
        if (!readAll(x.spill, done, buf, k) || !writeAll(s->file, dst + done, buf, k)) return false;
        done += k;
    }
    return true;
}

/*
** Every section at its place for N rows: rows the thread priced, zeros
** for the rows it did not (N past its count), nothing past N. Sections
** moving up are moved from the last, sections moving down from the
** first, so that none is overwritten before it moved.
*/
QovStatus layFinal(PriceStream* s, int64_t N) {
    const QovrskPrivate* q = s->q;
    QOVPool* p = q->pool;
    const int64_t cap = kMoveBytes;
    auto* buf = static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(cap), 0));
    if (buf == nullptr) return kNoMemory;
    int64_t at = valuesAt(N);
    for (int32_t i = 0; i < s->T; ++i) {
        s->finalSection[i] = at;
        at += 8 * N * s->threads[i].L;
    }
    const int64_t end = at;
    bool ok = true;
    for (int32_t k = 0; ok && k < s->T; ++k) {
        const int32_t i = N >= s->N0 ? s->T - 1 - k : k;
        const StreamThread& x = s->threads[i];
        const int64_t held = q->threads[i]->rowsPriced, rowBytes = 8 * x.L;
        const int64_t kept = held < N ? held : N;
        const int64_t inFile = kept < s->N0 ? kept : s->N0;
        ok = move(s, x.section0, s->finalSection[i], inFile * rowBytes, buf, cap) &&
             unspill(s, x, kept, s->finalSection[i] + s->N0 * rowBytes, buf, cap) &&
             zeros(s->file, s->finalSection[i] + kept * rowBytes, (N - kept) * rowBytes, buf, cap);
    }
    p->free(p, buf);
    if (!ok) return kFailed;
    int64_t size = 0;
    if (s->reader->size == nullptr || s->reader->size(s->reader, &size) != QOV_OK) return kFailed;
    if (size > end && (s->file->setSize == nullptr || s->file->setSize(s->file, end) != QOV_OK)) return kFailed;
    return QOV_OK;
}

void stopWriter(PriceStream* s) {
    if (!s->writerRunning) return;
    {
        std::lock_guard<std::mutex> g(s->lock);
        s->stop = true;
    }
    s->work.notify_all();
    s->writer.join();
    s->writerRunning = false;
}

}  // namespace

QovStatus qovrskStreamStart(QovrskPrivate* q, QovIoeFile* f, QovIoeFile* reader, int64_t N, int64_t bytesPerThread) {
    if (q == nullptr || f == nullptr || reader == nullptr || q->threads == nullptr || q->threadCount < 1 || N < 0 ||
        q->pool == nullptr)
        return kFailed;
    qovrskStreamRelease(q);
    QOVPool* p = q->pool;
    const int32_t T = q->threadCount;
    void* mem = p->alloc(p, sizeof(PriceStream), QOV_ALLOC_ZERO);
    auto* threads =
        static_cast<StreamThread*>(p->alloc(p, sizeof(StreamThread) * static_cast<uint64_t>(T), QOV_ALLOC_ZERO));
    auto* jobs = static_cast<Job*>(p->alloc(p, sizeof(Job) * 2 * static_cast<uint64_t>(T), QOV_ALLOC_ZERO));
    auto* sections = static_cast<int64_t*>(p->alloc(p, sizeof(int64_t) * static_cast<uint64_t>(T), QOV_ALLOC_ZERO));
    if (mem == nullptr || threads == nullptr || jobs == nullptr || sections == nullptr) {
        for (void* m : {mem, static_cast<void*>(threads), static_cast<void*>(jobs), static_cast<void*>(sections)})
            if (m != nullptr) p->free(p, m);
        return kNoMemory;
    }
    auto* s = new (mem) PriceStream();
    s->q = q;
    s->file = f;
    s->reader = reader;
    s->N0 = s->N = N;
    s->bytesPerThread = bytesPerThread > 0 ? bytesPerThread : QOVRSK_STREAM_DEFAULT_BYTES;
    s->T = T;
    s->threads = threads;
    s->jobs = jobs;
    s->finalSection = sections;
    s->writer = std::thread(writerLoop, s);
    s->writerRunning = true;
    q->stream = s;
    return QOV_OK;
}

bool qovrskStreamTake(ThreadCtx* t, int64_t L) {
    PriceStream* s = t->owner != nullptr ? t->owner->stream : nullptr;
    if (s == nullptr || s->finished || t->threadIndex < 0 || t->threadIndex >= s->T || t->rowsPriced != 0) return false;
    if (!s->laidOut) layOut(s);
    StreamThread& x = s->threads[t->threadIndex];
    /* the sections were laid out for this length: another one cannot be streamed */
    if (x.took || x.L != (L > 0 ? L : 0)) return false;
    x.took = true;
    if (x.L == 0) return true;
    const int64_t rowBytes = 8 * x.L;
    int64_t rows = s->bytesPerThread / 2 / rowBytes;
    if (rows < 1) rows = 1;
    if (rows > INT32_MAX / 2) rows = INT32_MAX / 2;
    x.rows = static_cast<int32_t>(rows);
    x.chunkBytes = rows * rowBytes;
    QOVPool* p = t->pool;
    for (double*& c : x.chunk) c = static_cast<double*>(p->alloc(p, static_cast<uint64_t>(x.chunkBytes), 0));
    if (x.chunk[0] == nullptr || x.chunk[1] == nullptr) {
        for (double*& c : x.chunk)
            if (c != nullptr) p->free(p, c);
        x.chunk[0] = x.chunk[1] = nullptr;
        x.took = false;
        return false;
    }
    std::lock_guard<std::mutex> g(s->lock);
    s->counts.boundBytes += 2 * x.chunkBytes;
    holdChunk(s, x);
    t->priceBuf = t->curPriceRow = x.chunk[0];
    return true;
}

QovStatus qovrskStreamAdvance(ThreadCtx* t) {
    StreamThread* x = shareOf(t);
    if (x == nullptr) return kFailed;
    if (x->L == 0) return QOV_OK;
    if (++x->fill < x->rows) {
        t->curPriceRow += x->L;
        return QOV_OK;
    }
    return handOver(t, *x, true);
}

int32_t qovrskStreamChunkRows(const ThreadCtx* t) {
    const StreamThread* x = shareOf(t);
    return x != nullptr ? x->rows : 0;
}

const double* qovrskStreamRow(const ThreadCtx* t, int32_t k) {
    const StreamThread* x = shareOf(t);
    if (x == nullptr || x->L == 0) return nullptr;
    const int32_t c = x->cur;
    const int32_t firstNow = t->rowsPriced - x->fill;
    if (k >= firstNow && k < t->rowsPriced) return x->chunk[c] + static_cast<int64_t>(k - firstNow) * x->L;
    const int32_t o = 1 - c;
    if (x->count[o] > 0 && k >= x->first[o] && k < x->first[o] + x->count[o])
        return x->chunk[o] + static_cast<int64_t>(k - x->first[o]) * x->L;
    return nullptr;
}

QovStatus qovrskStreamFinish(QovrskPrivate* q, int64_t N) {
    PriceStream* s = q != nullptr ? q->stream : nullptr;
    if (s == nullptr || N < 0) return kFailed;
    if (s->finished) return s->failure;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < s->T; ++i) {
        StreamThread& x = s->threads[i];
        if (!x.took || x.L == 0) continue;
        const QovStatus h = handOver(q->threads[i], x, false);
        if (st == QOV_OK) st = h;
    }
    stopWriter(s);
    s->finished = true;
    s->N = N;
    if (st == QOV_OK) st = s->failure;
    if (!s->laidOut) layOut(s);
    /* a thread that priced no row (it holds no part of a position) has no rows to lay out */
    for (int32_t i = 0; st == QOV_OK && i < s->T; ++i) {
        const ThreadCtx* t = q->threads[i];
        const int64_t L = t->priceRowLength != nullptr ? t->priceRowLength[0] : 0;
        if ((!s->threads[i].took && t->rowsPriced > 0) || s->threads[i].L != (L > 0 ? L : 0)) st = kFailed;
    }
    if (st == QOV_OK) st = layFinal(s, N);
    if (st != QOV_OK && s->failure == QOV_OK) s->failure = st;
    return st;
}

bool qovrskStreamPending(const QovrskPrivate* q) {
    const PriceStream* s = q != nullptr ? q->stream : nullptr;
    return s != nullptr && !s->finished;
}

int64_t qovrskStreamSection(const QovrskPrivate* q, int32_t i) {
    const PriceStream* s = q != nullptr ? q->stream : nullptr;
    if (s == nullptr || i < 0 || i >= s->T) return 0;
    return s->finished ? s->finalSection[i] : s->threads[i].section0;
}

QovIoeFile* qovrskStreamReader(const QovrskPrivate* q) {
    return q != nullptr && q->stream != nullptr ? q->stream->reader : nullptr;
}

PriceStreamCounts qovrskStreamCounts(const QovrskPrivate* q) {
    PriceStreamCounts c{};
    PriceStream* s = q != nullptr ? q->stream : nullptr;
    if (s == nullptr) return c;
    std::lock_guard<std::mutex> g(s->lock);
    return s->counts;
}

void qovrskStreamRelease(QovrskPrivate* q) {
    PriceStream* s = q != nullptr ? q->stream : nullptr;
    if (s == nullptr) return;
    stopWriter(s);
    QOVPool* p = q->pool;
    for (int32_t i = 0; i < s->T; ++i) {
        StreamThread& x = s->threads[i];
        ThreadCtx* t = q->threads != nullptr && i < q->threadCount ? q->threads[i] : nullptr;
        for (double*& c : x.chunk) {
            if (c != nullptr && t != nullptr && t->pool != nullptr) t->pool->free(t->pool, c);
            if (t != nullptr && (t->priceBuf == c || t->curPriceRow == c)) t->priceBuf = t->curPriceRow = nullptr;
            c = nullptr;
        }
        if (x.spill != nullptr) {
            x.spill->close(x.spill);
            if (q->ioExt != nullptr && t != nullptr && t->priceFileNameLength > 0)
                q->ioExt->remove(q->ioExt, t->priceFileName, t->priceFileNameLength);
        }
        if (t != nullptr && t->storeMode == STORE_STREAM) {
            t->storeMode = STORE_NONE;
            t->lastPriceRow = nullptr;
        }
    }
    if (s->reader != nullptr) s->reader->close(s->reader);
    p->free(p, s->threads);
    p->free(p, s->jobs);
    p->free(p, s->finalSection);
    q->stream = nullptr;
    s->~PriceStream();
    p->free(p, s);
}
