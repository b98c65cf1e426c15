/*
** The client's grid channel, host extension "qovempiclient": channel ends
** over a byte transport with buffered writes and type-map conversion, the
** in-process pipe of one-process mode and its start of the grid extension,
** and the client members of the grid table. Used by the client procedure,
** by the General (through the table) and by the bridge's launchers.
*/
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gridhost.h"
#include "qov/hostapi.h"
#include "qov/sup.h"

namespace {

constexpr size_t  kWriteBufferMax = 65536;   /* a write buffer is flushed when it would grow past this */
constexpr int32_t kMachinesMax    = 4096;    /* names accepted from GRIDHOST */
constexpr int32_t kMapWordsMax    = 65536;   /* longest type map looked at */
constexpr const char* kDefaultRuntime = "3600"; /* seconds; every grid run needs "OSENV.QOVMPI_MAXRUNTIME" */
constexpr int64_t kLimitMarginMs = 1500;        /* past the time limit before a read gives up waiting */

/* ================================================== In-process byte pipe */

/* One direction of the pipe: bytes in order, a closed flag. */
struct PipeDir {
    std::mutex              mu;
    std::condition_variable cv;
    uint8_t*                data = nullptr;   /* malloc'd bytes [head, tail) are pending */
    size_t                  cap = 0;
    size_t                  head = 0;
    size_t                  tail = 0;
    bool                    closed = false;   /* the writer closed: no more bytes come */
};

/* Both directions; freed when both ends are gone. */
struct Pipe {
    PipeDir             toGeneral;   /* client -> General */
    PipeDir             toClient;    /* General -> client */
    std::atomic<int32_t> refs{2};
};

/* One end of the pipe: where it writes and where it reads. */
struct PipeEnd {
    Pipe*    pipe;
    PipeDir* out;
    PipeDir* in;
};

QovStatus pipeSend(void* self, const void* buf, int64_t bytes) {
    PipeDir* d = static_cast<PipeEnd*>(self)->out;
    std::lock_guard<std::mutex> g(d->mu);
    if (d->closed) return QOVG_S_CLOSED;
    const size_t n = static_cast<size_t>(bytes);
    if (d->head > 0 && d->head == d->tail) d->head = d->tail = 0;
    if (d->tail + n > d->cap) {
        const size_t live = d->tail - d->head;
        if (d->head > 0) {
            memmove(d->data, d->data + d->head, live);
            d->head = 0;
            d->tail = live;
        }
        if (live + n > d->cap) {
            size_t cap = d->cap == 0 ? 4096 : d->cap;
            while (cap < live + n) cap *= 2;
            void* p = realloc(d->data, cap);
            if (p == nullptr) return QOV_S_NOMEM;
            d->data = static_cast<uint8_t*>(p);
            d->cap = cap;
        }
    }
    memcpy(d->data + d->tail, buf, n);
    d->tail += n;
    d->cv.notify_all();
    return QOV_OK;
}

QovStatus pipeRecv(void* self, void* buf, int64_t bytes, int64_t timeoutMs) {
    PipeDir* d = static_cast<PipeEnd*>(self)->in;
    const size_t n = static_cast<size_t>(bytes);
    std::unique_lock<std::mutex> g(d->mu);
    auto ready = [&] { return d->tail - d->head >= n || d->closed; };
    if (timeoutMs > 0) {
        if (!d->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), ready)) return QOVG_S_TIMEOUT;
    } else {
        d->cv.wait(g, ready);
    }
    if (d->tail - d->head < n) return QOVG_S_CLOSED;
    memcpy(buf, d->data + d->head, n);
    d->head += n;
    return QOV_OK;
}

void pipeClose(void* self) {
    PipeDir* d = static_cast<PipeEnd*>(self)->out;
    std::lock_guard<std::mutex> g(d->mu);
    d->closed = true;
    d->cv.notify_all();
}

void pipeDestroy(void* self) {
    PipeEnd* e = static_cast<PipeEnd*>(self);
    pipeClose(self);
    /* the reader of our incoming direction is gone too */
    {
        std::lock_guard<std::mutex> g(e->in->mu);
        e->in->closed = true;
        e->in->cv.notify_all();
    }
    Pipe* p = e->pipe;
    delete e;
    if (p->refs.fetch_sub(1) == 1) {
        free(p->toGeneral.data);
        free(p->toClient.data);
        delete p;
    }
}

/* Two transports over one new pipe: [0] the client's end, [1] the General's. */
bool pipeMake(QovgTransport out[2]) {
    Pipe* p = new (std::nothrow) Pipe{};
    PipeEnd* c = new (std::nothrow) PipeEnd{};
    PipeEnd* gEnd = new (std::nothrow) PipeEnd{};
    if (p == nullptr || c == nullptr || gEnd == nullptr) {
        delete p;
        delete c;
        delete gEnd;
        return false;
    }
    *c = PipeEnd{p, &p->toGeneral, &p->toClient};
    *gEnd = PipeEnd{p, &p->toClient, &p->toGeneral};
    out[0] = QovgTransport{c, pipeSend, pipeRecv, pipeClose, pipeDestroy, nullptr, nullptr};
    out[1] = QovgTransport{gEnd, pipeSend, pipeRecv, pipeClose, pipeDestroy, nullptr, nullptr};
    return true;
}

/* ======================================================== Type maps */

/* The form of a map. */
enum class MapForm { Scalar, Record, Sequence };

/* One field of a record or sequence map. */
struct MapField {
    uint32_t kind;      /* QOVG_KIND_* */
    int64_t  count;     /* elements */
    int32_t  lw;        /* element width here */
    int32_t  rw;        /* element width on the other end */
    int64_t  loff;      /* offset here */
    int64_t  roff;      /* offset on the other end */
};

/* A parsed map: fields in order (a scalar map has one field of count 0). */
struct ParsedMap {
    MapForm   form;
    MapField* fields;     /* new[]'d */
    int32_t   n;
    int64_t   recLocal;   /* record or sequence size here */
    int64_t   recRemote;  /* the same on the other end */
};

/* Element width of a kind in a representation; 0 for an unknown kind. */
int32_t kindWidth(uint32_t kind, const QovGridDataRep* rep) {
    switch (kind) {
    case QOVG_KIND_INT64: case QOVG_KIND_DOUBLE: case QOVG_KIND_FIELD8:
    case QOVG_KIND_WORD64: case QOVG_KIND_SIZE:
        return 8;
    case QOVG_KIND_INT32:
        return 4;
    case QOVG_KIND_INT:
        return rep->intWidth;
    case QOVG_KIND_CHAR:
        return 1;
    case QOVG_KIND_WCHAR:
        return rep->wcharWidth;
    default:
        return 0;
    }
}

int64_t alignUp(int64_t v, int64_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

/*
** Parse map for the two representations. A single word of count 0 is a
** scalar map; kind 9 ... kind 10 a record with natural alignment rounded to
** its widest member; any other run of field words a packed sequence.
*/
QovStatus parseMap(const uint32_t* map, const QovGridDataRep* from, const QovGridDataRep* to,
                   ParsedMap* pm) {
    pm->fields = nullptr;
    pm->n = 0;
    int32_t words = 0;
    while (words < kMapWordsMax && map[words] != 0) ++words;
    if (words == 0 || words == kMapWordsMax) return QOVG_S_BADMAP;
    if (words == 1 && qovgMapCount(map[0]) == 0) {
        const uint32_t kind = qovgMapKind(map[0]);
        const int32_t lw = kindWidth(kind, to), rw = kindWidth(kind, from);
        if (lw <= 0 || rw <= 0) return QOVG_S_BADMAP;
        pm->fields = new (std::nothrow) MapField[1];
        if (pm->fields == nullptr) return QOV_S_NOMEM;
        pm->fields[0] = MapField{kind, 0, lw, rw, 0, 0};
        pm->n = 1;
        pm->form = MapForm::Scalar;
        pm->recLocal = lw;
        pm->recRemote = rw;
        return QOV_OK;
    }
    int32_t first = 0, last = words;
    pm->form = MapForm::Sequence;
    if (qovgMapKind(map[0]) == QOVG_KIND_BEGIN) {
        if (words < 3 || qovgMapKind(map[words - 1]) != QOVG_KIND_END) return QOVG_S_BADMAP;
        pm->form = MapForm::Record;
        first = 1;
        last = words - 1;
    }
    pm->fields = new (std::nothrow) MapField[static_cast<size_t>(last - first)];
    if (pm->fields == nullptr) return QOV_S_NOMEM;
    int64_t lo = 0, ro = 0, lmax = 1, rmax = 1;
    for (int32_t i = first; i < last; ++i) {
        const uint32_t kind = qovgMapKind(map[i]);
        /* a column map's word of count 0 is one element; a record field must count its elements */
        const int64_t count = qovgMapCount(map[i]) == 0 && pm->form == MapForm::Sequence ? 1 : qovgMapCount(map[i]);
        const int32_t lw = kindWidth(kind, to), rw = kindWidth(kind, from);
        if (lw <= 0 || rw <= 0 || count == 0) {
            delete[] pm->fields;
            pm->fields = nullptr;
            return QOVG_S_BADMAP;
        }
        if (pm->form == MapForm::Record) {
            lo = alignUp(lo, lw);
            ro = alignUp(ro, rw);
            if (lw > lmax) lmax = lw;
            if (rw > rmax) rmax = rw;
        }
        pm->fields[pm->n++] = MapField{kind, count, lw, rw, lo, ro};
        lo += count * lw;
        ro += count * rw;
    }
    if (pm->form == MapForm::Record) {
        lo = alignUp(lo, lmax);
        ro = alignUp(ro, rmax);
    }
    pm->recLocal = lo;
    pm->recRemote = ro;
    return QOV_OK;
}

bool sameRep(const QovGridDataRep* a, const QovGridDataRep* b) {
    return a->byteOrder == b->byteOrder && a->intWidth == b->intWidth &&
           a->wcharWidth == b->wcharWidth && a->encodingHigh == b->encodingHigh &&
           a->encodingLow == b->encodingLow;
}

int32_t encodingOf(const QovGridDataRep* r) { return (r->encodingHigh << 8) | r->encodingLow; }

/* Records (or elements) that outBytes holds, and the wire length; -1 when it does not fit. */
int64_t wireOf(const ParsedMap& pm, int64_t outBytes, int64_t* units) {
    switch (pm.form) {
    case MapForm::Scalar:
    case MapForm::Record:
        if (pm.recLocal <= 0 || outBytes % pm.recLocal != 0) return -1;
        *units = outBytes / pm.recLocal;
        return *units * pm.recRemote;
    case MapForm::Sequence:
        if (outBytes < pm.recLocal) return -1;
        *units = 1;
        return pm.recRemote + (outBytes - pm.recLocal);   /* the tail goes raw */
    }
    return -1;
}

void swapBytes(uint8_t* p, int32_t w) {
    for (int32_t i = 0; i < w / 2; ++i) {
        uint8_t t = p[i];
        p[i] = p[w - 1 - i];
        p[w - 1 - i] = t;
    }
}

/* Byte-for-byte table from one single-byte encoding to another ('?' where none). */
bool charTable(QOVHandle* h, int32_t from, int32_t to, uint8_t table[256]) {
    QOVLangService* ls = h == nullptr ? nullptr : h->languageService;
    if (ls == nullptr || ls->transcoderCreate == nullptr) return false;
    QOVTranscoder* toK = nullptr;
    QOVTranscoder* fromK = nullptr;
    if (ls->transcoderCreate(ls, from, QOV_ENC_KERNEL, &toK) != QOV_OK ||
        ls->transcoderCreate(ls, QOV_ENC_KERNEL, to, &fromK) != QOV_OK) {
        if (toK != nullptr) toK->destroy(toK);
        return false;
    }
    for (int b = 0; b < 256; ++b) {
        const uint8_t in = static_cast<uint8_t>(b);
        QOVChar wide[4];
        uint8_t out[8];
        int64_t wn = 0, on = 0;
        table[b] = '?';
        if (toK->convert(toK, &in, 1, wide, sizeof wide, &wn, 0) == QOV_OK &&
            wn == static_cast<int64_t>(sizeof(QOVChar)) &&
            fromK->convert(fromK, wide, wn, out, sizeof out, &on, 0) == QOV_OK && on == 1)
            table[b] = out[0];
    }
    toK->destroy(toK);
    fromK->destroy(fromK);
    return true;
}

/* Convert count elements of one field. */
void convertField(const MapField& f, int64_t count, const uint8_t* src, uint8_t* dst, bool swap,
                  const uint8_t* chars) {
    if (f.kind == QOVG_KIND_CHAR) {
        if (chars == nullptr) {
            memcpy(dst, src, static_cast<size_t>(count));
        } else {
            for (int64_t i = 0; i < count; ++i) dst[i] = chars[src[i]];
        }
        return;
    }
    if (f.kind == QOVG_KIND_WCHAR && f.lw != f.rw) {
        for (int64_t i = 0; i < count; ++i) {
            uint8_t unit[4] = {0, 0, 0, 0};
            memcpy(unit, src + i * f.rw, static_cast<size_t>(f.rw));
            if (swap) swapBytes(unit, f.rw);
            uint32_t v = f.rw == 2 ? static_cast<uint32_t>(unit[0] | (unit[1] << 8))
                                   : static_cast<uint32_t>(unit[0] | (unit[1] << 8) | (unit[2] << 16) |
                                                           (static_cast<uint32_t>(unit[3]) << 24));
            if (f.lw == 2 && v > 0xFFFF) v = '?';
            for (int32_t k = 0; k < f.lw; ++k) dst[i * f.lw + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        return;
    }
    memcpy(dst, src, static_cast<size_t>(count * f.lw));
    if (swap && f.lw > 1)
        for (int64_t i = 0; i < count; ++i) swapBytes(dst + i * f.lw, f.lw);
}

/* ======================================================== Channel ends */

struct ChannelImpl;
void channelGeneralEnd(void* arg);

/* One end of a grid channel. */
struct ChannelImpl {
    QovGridChannel rec;              /* first: the channel's address is this end's */
    QOVHandle*     h;                /* kernel */
    std::mutex     mu;               /* one operation at a time (both node threads may write) */
    QovgTransport  tr;               /* byte transport; tr.self null until connected */
    uint8_t*       wbuf;             /* pending writes */
    size_t         wlen;
    size_t         wcap;
    QovGridDataRep local;            /* this end's representation */
    QovGridDataRep remote;           /* the other end's */
    QOVJournal*    journal;          /* option 3: where the channel writes its messages */
    int64_t        readTimeoutMs;    /* option 100: 0 no limit */
    int64_t deadlineMs;              /* one-process: reads wait at most until then (steady clock); 0 none */
    int32_t limitSec;                /* one-process: the run's time limit behind the deadline */
    bool pastLimit;                  /* a read ran into the deadline */
    int64_t        option8;          /* option 8, kept */
    QOVChar**      machines;         /* enumerated machine names (new[]'d) */
    int32_t        machineCount;
    ChannelImpl*   generalEnd;       /* one-process: the General's end this client started */
    QovgLocalRun*  run;              /* one-process: the run */
    ExtensionRec*  ext;              /* one-process: the grid extension's record */
    void*          lib;              /* one-process: its library (for the grid entries) */
    bool           closed;           /* sending side closed */
    bool           runEnded;         /* one-process: the run has ended and was released */
    int32_t        generalResult;    /* one-process: gridinit's result once ended */
    int32_t        captainResult;    /* one-process: gridmain's result once ended */
    QovStatus*     endStatus;        /* option 102: where shutdown puts how the job ended, or null */
    char* endMachine;                /* option 104: shutdown puts the machine that stopped answering here */
    bool endQuiet;                   /* option 105: the job's end is judged without its messages */
    bool           jobJudged;        /* the transport's end was waited for */
    QovStatus      jobEnd;           /* its verdict once judged */
    bool           haveCharTable;    /* chars holds the table for the current representations */
    uint8_t        chars[256];
};

ChannelImpl* implOf(QovGridChannel* ch) {
    if (ch == nullptr || ch->tag != QOVG_CHANNEL_TAG) return nullptr;
    return reinterpret_cast<ChannelImpl*>(ch);
}

void channelMessage(ChannelImpl* c, int32_t level, const std::wstring& text) {
    QOVJournal* j = c->journal != nullptr ? c->journal : (c->h != nullptr ? c->h->defaultJournal : nullptr);
    if (j != nullptr && j->writeLine != nullptr)
        j->writeLine(j, level, text.c_str(), static_cast<int64_t>(text.size()));
}

/* Hand pending writes to the transport (caller holds mu). */
QovStatus flushLocked(ChannelImpl* c) {
    if (c->wlen == 0) return QOV_OK;
    if (c->tr.self == nullptr) return QOVG_S_CLOSED;
    QovStatus st = c->tr.send(c->tr.self, c->wbuf, static_cast<int64_t>(c->wlen));
    c->wlen = 0;
    return st;
}

/* write (+48): buffered; a buffer that would pass its limit is flushed first. */
QovStatus channelWrite(QovGridChannel* ch, const void* buf, int64_t bytes) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr || bytes < 0 || (buf == nullptr && bytes > 0)) return QOV_S_BADARG;
    if (bytes == 0) return QOV_OK;
    std::lock_guard<std::mutex> g(c->mu);
    if (c->closed || c->tr.self == nullptr) return QOVG_S_CLOSED;
    const size_t n = static_cast<size_t>(bytes);
    if (c->wlen + n > kWriteBufferMax) {
        QovStatus st = flushLocked(c);
        if (st != QOV_OK) return st;
        if (n >= kWriteBufferMax) return c->tr.send(c->tr.self, buf, bytes);
    }
    if (c->wlen + n > c->wcap) {
        void* p = realloc(c->wbuf, kWriteBufferMax);
        if (p == nullptr) return QOV_S_NOMEM;
        c->wbuf = static_cast<uint8_t*>(p);
        c->wcap = kWriteBufferMax;
    }
    memcpy(c->wbuf + c->wlen, buf, n);
    c->wlen += n;
    return QOV_OK;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/*
** One transfer from the transport (caller holds mu), bounded by option
** 100 and by the run's deadline; the first read the deadline ends says so.
** Past the deadline nothing more is read, even what has already come: a
** run whose answers keep coming ends at its limit as one that is silent.
*/
QovStatus recvBounded(ChannelImpl* c, void* buf, int64_t bytes) {
    bool bounded = false;
    const int64_t now = steadyMs();
    const int64_t wait = qovg::boundedWait(c->readTimeoutMs, c->deadlineMs, now, &bounded);
    QovStatus st =
        c->deadlineMs > 0 && now >= c->deadlineMs ? QOVG_S_TIMEOUT : c->tr.recv(c->tr.self, buf, bytes, wait);
    /* the nodes share the deadline: one that gave up at it may close its end before this read times out */
    if (st == QOVG_S_CLOSED && c->deadlineMs > 0 && steadyMs() >= c->deadlineMs) {
        st = QOVG_S_TIMEOUT;
        bounded = true;
    }
    if (st == QOVG_S_TIMEOUT && bounded && !c->pastLimit) {
        c->pastLimit = true;
        channelMessage(c, QOV_LVL_ERROR,
                       L"The other end of the grid channel did not answer within the run's time limit of " +
                           std::to_wstring(c->limitSec) + L" seconds.");
    }
    return st;
}

/*
** read (+56): flush the writes, then read bytes of local data described by
** map (null: raw), converting only what differs between the two ends. A
** map that does not fit bytes is refused before anything is read.
*/
QovStatus channelRead(QovGridChannel* ch, void* buf, int64_t bytes, const uint32_t* map) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr || bytes < 0 || (buf == nullptr && bytes > 0)) return QOV_S_BADARG;
    if (bytes == 0) return QOV_OK;
    std::lock_guard<std::mutex> g(c->mu);
    if (c->tr.self == nullptr) return QOVG_S_CLOSED;
    QovStatus st = flushLocked(c);
    if (st != QOV_OK) return st;
    if (map == nullptr) return recvBounded(c, buf, bytes);
    int64_t wire = 0;
    st = qovg_map_wire_length(map, &c->remote, &c->local, bytes, &wire);
    if (st != QOV_OK) {
        channelMessage(c, QOV_LVL_ERROR, L"A client read's type map does not describe " +
                                             std::to_wstring(bytes) + L" bytes.");
        return st;
    }
    if (sameRep(&c->remote, &c->local)) return recvBounded(c, buf, bytes);
    uint8_t* tmp = static_cast<uint8_t*>(malloc(static_cast<size_t>(wire > 0 ? wire : 1)));
    if (tmp == nullptr) return QOV_S_NOMEM;
    st = recvBounded(c, tmp, wire);
    if (st == QOV_OK) st = qovg_map_convert(c->h, map, &c->remote, &c->local, tmp, wire, buf, bytes);
    free(tmp);
    return st;
}

/* From now on no read waits past seconds (and the margin); 0 or less: no limit (caller holds mu or owns c alone). */
void setTimeLimit(ChannelImpl* c, int64_t seconds) {
    const bool limited = seconds > 0 && seconds <= INT32_MAX;
    c->limitSec = limited ? static_cast<int32_t>(seconds) : 0;
    c->deadlineMs = limited ? steadyMs() + seconds * 1000 + kLimitMarginMs : 0;
}

void channelSetOption(QovGridChannel* ch, int32_t option, int64_t value) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr) return;
    std::lock_guard<std::mutex> g(c->mu);
    switch (option) {
    case QOVG_OPT_JOURNAL:
        c->journal = reinterpret_cast<QOVJournal*>(value);
        break;
    case QOVG_OPT_EIGHT:
        c->option8 = value;
        break;
    case QOVG_OPT_READ_TIMEOUT:
        if (value >= 0) c->readTimeoutMs = value;
        break;
    case QOVG_OPT_REMOTE_REP:
        if (value != 0) c->remote = *reinterpret_cast<const QovGridDataRep*>(value);
        break;
    case QOVG_OPT_END_STATUS:
        c->endStatus = reinterpret_cast<QovStatus*>(value);
        break;
    case QOVG_OPT_TIME_LIMIT: setTimeLimit(c, value); break;
    case QOVG_OPT_END_MACHINE: c->endMachine = reinterpret_cast<char*>(value); break;
    case QOVG_OPT_END_QUIET: c->endQuiet = value != 0; break;
    default:
        break;
    }
}

void channelDataReps(QovGridChannel* ch, QovGridDataRep* local, QovGridDataRep* remote) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr) return;
    std::lock_guard<std::mutex> g(c->mu);
    if (local != nullptr) *local = c->local;
    if (remote != nullptr) *remote = c->remote;
}

/*
** enumerate machines (+24): the names of GRIDHOST (separated by blanks,
** commas or semicolons; one quote at either end dropped), else this
** machine's name alone. The array stays the channel's.
*/
QovStatus channelEnumMachines(QovGridChannel* ch, QOVChar*** outNames, int32_t* outCount) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr || outNames == nullptr || outCount == nullptr) return QOV_S_BADARG;
    *outNames = nullptr;
    *outCount = 0;
    std::lock_guard<std::mutex> g(c->mu);
    if (c->machines == nullptr) {
        std::vector<std::string> names(kMachinesMax);
        int32_t n = 0;
        if (qovg::gridHostNames(qovg::gridHostValue(c->h), names.data(), kMachinesMax, &n) != QOV_OK)
            return QOV_S_BADARG;
        if (n == 0) {
            char host[256];
            if (qovg_host_name(host, sizeof host) != QOV_OK) return QOV_S_FAILED;
            names[n++] = host;
        }
        QOVChar** arr = new (std::nothrow) QOVChar*[static_cast<size_t>(n)]();
        if (arr == nullptr) return QOV_S_NOMEM;
        for (int32_t i = 0; i < n; ++i) {
            arr[i] = new (std::nothrow) QOVChar[names[i].size() + 1];
            if (arr[i] == nullptr) {
                for (int32_t k = 0; k < i; ++k) delete[] arr[k];
                delete[] arr;
                return QOV_S_NOMEM;
            }
            for (size_t k = 0; k < names[i].size(); ++k)
                arr[i][k] = static_cast<unsigned char>(names[i][k]);
            arr[i][names[i].size()] = 0;
        }
        c->machines = arr;
        c->machineCount = n;
    }
    *outNames = c->machines;
    *outCount = c->machineCount;
    return QOV_OK;
}

void freeEnd(ChannelImpl* c);
QovStatus supplyNodeSettings(QOVHandle* h);

/* A whole number of seconds the setting name gives, or 0 when it is unset or not a positive number. */
int32_t settingSeconds(QOVHandle* h, const QOVChar* name) {
    QOVChar text[33] = {};
    int64_t size = sizeof text - sizeof(QOVChar);
    if (h->qovNameValueGet == nullptr ||
        h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, text, &size) != QOV_OK)
        return 0;
    int64_t seconds = 0;
    for (int64_t i = 0; i < size / static_cast<int64_t>(sizeof(QOVChar)); ++i) {
        if (text[i] < '0' || text[i] > '9' || seconds > INT32_MAX / 10) return 0;
        seconds = seconds * 10 + (text[i] - '0');
    }
    return static_cast<int32_t>(seconds);
}

/*
** start extension (+40): one-process start of the grid extension called
** name (nodeCount is the client's 1): load it, make the General's end of
** an in-process pipe, and start gridinit(General's end, 0) and the Captain
** through the one-process back end.
*/
QovStatus channelStartExtension(QovGridChannel* ch, const QOVChar* name, int32_t nameLen,
                                int32_t nodeCount) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr || name == nullptr || nameLen <= 0 || nameLen > 64 || nodeCount < 0)
        return QOV_S_BADARG;
    std::unique_lock<std::mutex> g(c->mu);
    if (c->run != nullptr || c->tr.self != nullptr) {
        g.unlock();
        channelMessage(c, QOV_LVL_ERROR, L"The grid channel has already started an extension.");
        return QOV_S_FAILED;
    }
    std::string narrow;
    for (int32_t i = 0; i < nameLen; ++i) {
        const QOVChar w = name[i];
        if (!((w >= 'a' && w <= 'z') || (w >= 'A' && w <= 'Z') || (w >= '0' && w <= '9') || w == '_'))
            return QOV_S_BADARG;
        narrow += static_cast<char>(name[i]);
    }
    QOVHandle* h = c->h;
    QOVJournal* j = c->journal != nullptr ? c->journal : h->defaultJournal;
    g.unlock();
    QovStatus set = supplyNodeSettings(h);
    if (set != QOV_OK) return set;

    ExtensionRec* ext = h->qovExtensionLoad(h, name, nameLen, j, nullptr);
    void* lib = ext == nullptr ? nullptr : qovh_library_open(h, narrow.c_str());
    QovgGridEntries e{};
    if (lib != nullptr) {
        e.gridsetup = reinterpret_cast<void** (*)(void*)>(qovh_library_symbol(lib, "gridsetup"));
        e.gridinit = reinterpret_cast<int32_t (*)(void*, int32_t)>(qovh_library_symbol(lib, "gridinit"));
        e.gridmain = reinterpret_cast<int32_t (*)(void*, int32_t)>(qovh_library_symbol(lib, "gridmain"));
    }
    if (ext == nullptr || e.gridsetup == nullptr || e.gridinit == nullptr || e.gridmain == nullptr) {
        channelMessage(c, QOV_LVL_ERROR, L"The grid extension " + std::wstring(name, static_cast<size_t>(nameLen)) +
                                             L" cannot be loaded or has no grid entries.");
        if (lib != nullptr) qovh_library_close(lib);
        if (ext != nullptr) h->qovExtensionRelease(h, ext);
        return QOV_S_FAILED;
    }
    QovgTransport tr[2];
    if (!pipeMake(tr)) {
        qovh_library_close(lib);
        h->qovExtensionRelease(h, ext);
        return QOV_S_NOMEM;
    }
    ChannelImpl* general = implOf(qovg_channel_over(h, &tr[1], &c->local));
    if (general == nullptr) {
        tr[1].destroy(tr[1].self);
        tr[0].destroy(tr[0].self);
        qovh_library_close(lib);
        h->qovExtensionRelease(h, ext);
        return QOV_S_NOMEM;
    }
    general->journal = j;
    /* neither end waits for the other past the run's time limit (and a margin, as the run's time is reported);
       the General's end has its limit before its thread starts reading */
    const int32_t limit = settingSeconds(h, L"OSENV.QOVMPI_MAXRUNTIME");
    if (limit > 0) setTimeLimit(general, limit);
    g.lock();
    c->tr = tr[0];
    c->generalEnd = general;
    c->ext = ext;
    c->lib = lib;
    g.unlock();
    QovgLocalRun* run = nullptr;
    QovStatus st = qovg_local_start(h, &e, &general->rec, &general->rec, j, channelGeneralEnd, general, &run);
    g.lock();
    if (st != QOV_OK) {
        c->tr.destroy(c->tr.self);
        c->tr = QovgTransport{};
        c->generalEnd = nullptr;
        c->ext = nullptr;
        c->lib = nullptr;
        g.unlock();
        freeEnd(general);
        qovh_library_close(lib);
        h->qovExtensionRelease(h, ext);
        channelMessage(c, QOV_LVL_ERROR, L"The one-process grid could not be started.");
        return st;
    }
    c->run = run;
    if (limit > 0) {
        /* the client's end shares the General's deadline: one set later would let the General give up at its
           own and close the channel while the client's read still waits, ending that read as closed */
        c->limitSec = general->limitSec;
        c->deadlineMs = general->deadlineMs;
        qovg_local_set_deadline(run, c->deadlineMs);
    }
    return QOV_OK;
}

/*
** The settings a General reads: "OSENV.QOVMPI_MAXRUNTIME" is required, so
** a session that did not give it gets the default; the message limit
** "OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC" stays as the session has it (unset: 0).
*/
QovStatus supplyNodeSettings(QOVHandle* h) {
    static const QOVChar kRuntime[] = L"OSENV.QOVMPI_MAXRUNTIME";
    if (h->qovNameValueExists(h, kRuntime, 23) == QOV_OK) return QOV_OK;
    return qovh_set_text(h, "OSENV.QOVMPI_MAXRUNTIME", kDefaultRuntime);
}

/* Called on the General's thread when gridinit has returned: flush and close its end. */
void channelGeneralEnd(void* arg) { qovg_channel_close(&static_cast<ChannelImpl*>(arg)->rec); }

/* Wait for a one-process run, then release the extension and the General's end. */
void endRun(ChannelImpl* c) {
    if (c->run == nullptr) return;
    qovg_local_wait(c->run, 0, &c->generalResult, &c->captainResult);
    c->runEnded = true;
    qovg_local_destroy(c->run);
    c->run = nullptr;
    if (c->generalEnd != nullptr) freeEnd(c->generalEnd);
    c->generalEnd = nullptr;
    if (c->lib != nullptr) qovh_library_close(c->lib);
    c->lib = nullptr;
    if (c->ext != nullptr) c->h->qovExtensionRelease(c->h, c->ext);
    c->ext = nullptr;
}

/*
** After the close: wait, once and bounded, for what runs behind the
** transport (a grid job) to end; its verdict goes to option 102's status.
*/
void judgeJobEnd(ChannelImpl* c) {
    if (!c->jobJudged && c->tr.self != nullptr && c->tr.end != nullptr) {
        QOVJournal* j = c->journal != nullptr ? c->journal : (c->h != nullptr ? c->h->defaultJournal : nullptr);
        c->jobEnd = c->tr.end(c->tr.self, c->endQuiet ? nullptr : j);
        c->jobJudged = true;
    }
    /*
    ** A one-process run whose reads ran into its time limit ended at the
    ** limit; one whose General or Captain ended with a failure ended as a
    ** grid job whose node exits with a failure does. Only the caller that
    ** asks for the verdict hears it, once, and the line is kept back when
    ** the caller's step has failed already and said why.
    */
    if (c->endStatus != nullptr) {
        const bool failed = c->runEnded && (c->generalResult != 0 || c->captainResult != 0);
        const QovStatus local = c->pastLimit ? QOVG_S_TIMEOUT : failed ? QOVG_S_NODEFAILED : QOV_OK;
        *c->endStatus = c->jobJudged ? c->jobEnd : local;
        if (!c->jobJudged && local == QOVG_S_NODEFAILED && !c->endQuiet) {
            const bool general = c->generalResult != 0;
            channelMessage(c, QOV_LVL_ERROR,
                           std::wstring(L"Grid in this process: the ") + (general ? L"General" : L"Captain") +
                               L" ended abnormally (result " +
                               std::to_wstring(general ? c->generalResult : c->captainResult) + L").");
        }
    }
    c->endStatus = nullptr;   /* told once: the caller's status may not outlive the shutdown */
    if (c->endMachine != nullptr) {
        const char* m = c->jobJudged && c->jobEnd == QOVG_S_SILENT && c->tr.silentMachine != nullptr
                            ? c->tr.silentMachine(c->tr.self)
                            : "";
        std::snprintf(c->endMachine, 256, "%s", m != nullptr ? m : "");
    }
    c->endMachine = nullptr;
}

/*
** shutdown (+64): flush, close the sending side, and wait for a one-process
** run or the grid job behind the transport to end.
*/
void channelShutdown(QovGridChannel* ch) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr) return;
    qovg_channel_close(ch);
    endRun(c);
    judgeJobEnd(c);
}

void freeEnd(ChannelImpl* c) {
    if (c->tr.self != nullptr) c->tr.destroy(c->tr.self);
    for (int32_t i = 0; i < c->machineCount; ++i) delete[] c->machines[i];
    delete[] c->machines;
    free(c->wbuf);
    c->rec.tag = 0;
    delete c;
}

/* destroy (+72): shut down when not done yet and free the end. */
void channelDestroy(QovGridChannel* ch) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr) return;
    channelShutdown(ch);
    freeEnd(c);
}

ChannelImpl* newEnd(QOVHandle* h) {
    ChannelImpl* c = new (std::nothrow) ChannelImpl{};
    if (c == nullptr) return nullptr;
    c->rec.tag = QOVG_CHANNEL_TAG;
    c->rec.host = c;
    c->rec.setOption = channelSetOption;
    c->rec.enumMachines = channelEnumMachines;
    c->rec.dataReps = channelDataReps;
    c->rec.startExtension = channelStartExtension;
    c->rec.write = channelWrite;
    c->rec.read = channelRead;
    c->rec.shutdown = channelShutdown;
    c->rec.destroy = channelDestroy;
    c->h = h;
    qovg_local_rep(h, &c->local);
    c->remote = c->local;
    return c;
}

/* ================================================ Extension qovempiclient */

/* Record of "qovempiclient": ExtensionRec, create at 80, the kernel handle after it. */
struct EmpiRecord {
    QovEmpiClientExt ext;
    QOVHandle*       h;
};

QovGridChannel* empiCreate(QovEmpiClientExt* ext) {
    if (ext == nullptr) return nullptr;
    ChannelImpl* c = newEnd(reinterpret_cast<EmpiRecord*>(ext)->h);
    return c == nullptr ? nullptr : &c->rec;
}

QovStatus empiVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    if (major == nullptr || minor == nullptr || patch == nullptr) return QOV_S_BADARG;
    *major = 1;
    *minor = 0;
    *patch = 0;
    return QOV_OK;
}

QovStatus empiDestroy(ExtensionRec* rec) {
    delete reinterpret_cast<EmpiRecord*>(rec);
    return QOV_OK;
}

ExtensionRec* empiFactory(QOVHandle* h, QOVJournal*, void*) {
    EmpiRecord* r = new (std::nothrow) EmpiRecord{};
    if (r == nullptr) return nullptr;
    r->ext.rec.GetReqVersion = empiVersion;
    r->ext.rec.GetVersion = empiVersion;
    r->ext.rec.destroy = empiDestroy;
    r->ext.create = empiCreate;
    r->h = h;
    return &r->ext.rec;
}

}  // namespace

/* ============================================================ GRIDHOST */

std::string qovg::gridHostValue(QOVHandle* h) {
    char buf[4096];
    int64_t len = 0;
    if (wzosvar("GRIDHOST", 8, buf, sizeof buf, &len) == QOV_OK && len > 0)
        return std::string(buf, static_cast<size_t>(len));
    if (h == nullptr || h->qovNameValueGet == nullptr) return std::string();
    QOVChar wide[4096];
    int64_t size = sizeof wide;
    static const QOVChar kName[] = L"OSENV.GRIDHOST";
    if (h->qovNameValueGet(h, kName, 14, QOV_NV_TEXT, wide, &size) != QOV_OK) return std::string();
    std::string out;
    for (int64_t i = 0; i < size / static_cast<int64_t>(sizeof(QOVChar)); ++i) {
        if (wide[i] == 0) break;
        out += wide[i] > 0 && wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
    }
    return out;
}

QovStatus qovg::gridHostNames(const std::string& value, std::string* names, int32_t room,
                              int32_t* count) {
    *count = 0;
    std::string v = value;
    if (!v.empty() && (v.front() == '\'' || v.front() == '"')) v.erase(0, 1);
    if (!v.empty() && (v.back() == '\'' || v.back() == '"')) v.pop_back();
    std::string cur;
    for (size_t i = 0; i <= v.size(); ++i) {
        const char c = i < v.size() ? v[i] : ' ';
        if (c == ' ' || c == ',' || c == ';' || c == '\t') {
            if (!cur.empty()) {
                if (*count == room) return QOV_S_BADARG;
                names[(*count)++] = cur;
                cur.clear();
            }
        } else {
            cur += c;
        }
    }
    return QOV_OK;
}

/* ================================================================ API */

extern "C" QovStatus qovg_install(QOVHandle* h) {
    if (h == nullptr) return QOV_S_BADARG;
    qovg::bridgeBind(h);
    QovStatus st = qovh_register_extension(h, L"qovempiclient", empiFactory);
    return st == QOV_OK ? qovg_veos_install(h) : st;
}

extern "C" void qovg_uninstall(QOVHandle* h) { qovg::bridgeUnbind(h); }

extern "C" QovGridChannel* qovg_channel_over(QOVHandle* h, const QovgTransport* t,
                                             const QovGridDataRep* remote) {
    if (h == nullptr || t == nullptr || t->self == nullptr || t->send == nullptr ||
        t->recv == nullptr || t->close == nullptr || t->destroy == nullptr)
        return nullptr;
    ChannelImpl* c = newEnd(h);
    if (c == nullptr) return nullptr;
    c->tr = *t;
    if (remote != nullptr) c->remote = *remote;
    return &c->rec;
}

extern "C" void qovg_channel_close(QovGridChannel* ch) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr) return;
    std::lock_guard<std::mutex> g(c->mu);
    if (c->closed || c->tr.self == nullptr) return;
    flushLocked(c);
    c->tr.close(c->tr.self);
    c->closed = true;
}

extern "C" QovStatus qovg_channel_flush(QovGridChannel* ch) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr) return QOV_S_BADARG;
    std::lock_guard<std::mutex> g(c->mu);
    if (c->wlen == 0) return QOV_OK;
    if (c->closed) return QOVG_S_CLOSED;
    return flushLocked(c);
}

extern "C" QovStatus qovg_channel_results(QovGridChannel* ch, int32_t* general, int32_t* captain) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr) return QOV_S_BADARG;
    if (c->runEnded) {
        if (general != nullptr) *general = c->generalResult;
        if (captain != nullptr) *captain = c->captainResult;
        return QOV_OK;
    }
    if (c->run == nullptr) return QOV_S_BADARG;
    QovStatus st = qovg_local_wait(c->run, 1, general, captain);
    return st == QOV_OK ? QOV_OK : QOV_S_FAILED;
}

extern "C" void qovg_local_rep(QOVHandle* h, QovGridDataRep* out) {
    if (out == nullptr) return;
    memset(out, 0, sizeof *out);
    const uint16_t probe = 1;
    out->byteOrder = *reinterpret_cast<const uint8_t*>(&probe) == 1 ? QOVG_ORDER_LITTLE : QOVG_ORDER_BIG;
    out->intWidth = sizeof(int);
    out->longWidth = 8;
    out->wcharWidth = sizeof(QOVChar);
    out->floatFormat = 1;
    int32_t enc = QOV_ENC_UTF8;
    QOVLangService* ls = h == nullptr ? nullptr : h->languageService;
    if (ls != nullptr && ls->sessionEncoding != nullptr) enc = ls->sessionEncoding(ls);
    else if (h != nullptr && h->defaultLocale != nullptr) enc = h->defaultLocale->sessionEncoding;
    int32_t maxBytes = enc == QOV_ENC_UTF8 ? 4 : 1;
    QOVEncodingInfo info{};
    if (ls != nullptr && ls->encodingInfo != nullptr && ls->encodingInfo(ls, enc, &info) == QOV_OK)
        maxBytes = info.maxBytesPerChar;
    out->charClass = maxBytes > 1 ? QOVG_CHARCLASS_MULTI : QOVG_CHARCLASS_SINGLE;
    out->encodingHigh = static_cast<uint8_t>((enc >> 8) & 0xFF);
    out->encodingLow = static_cast<uint8_t>(enc & 0xFF);
}

extern "C" QovStatus qovg_map_wire_length(const uint32_t* map, const QovGridDataRep* from,
                                          const QovGridDataRep* to, int64_t outBytes,
                                          int64_t* wireBytes) {
    if (from == nullptr || to == nullptr || wireBytes == nullptr || outBytes < 0) return QOV_S_BADARG;
    *wireBytes = outBytes;
    if (map == nullptr) return QOV_OK;
    ParsedMap pm{};
    QovStatus st = parseMap(map, from, to, &pm);
    if (st != QOV_OK) return st;
    int64_t units = 0;
    const int64_t wire = wireOf(pm, outBytes, &units);
    bool convertible = true;
    if (!sameRep(from, to)) {
        const bool encDiffer = encodingOf(from) != encodingOf(to);
        for (int32_t i = 0; i < pm.n; ++i) {
            const MapField& f = pm.fields[i];
            if (f.kind == QOVG_KIND_CHAR && encDiffer &&
                (from->charClass != QOVG_CHARCLASS_SINGLE || to->charClass != QOVG_CHARCLASS_SINGLE))
                convertible = false;
            if (f.kind != QOVG_KIND_WCHAR && f.lw != f.rw) convertible = false;
        }
    }
    delete[] pm.fields;
    if (wire < 0) return QOVG_S_BADMAP;
    if (!convertible) return QOVG_S_NOTCONVERT;
    *wireBytes = wire;
    return QOV_OK;
}

extern "C" QovStatus qovg_map_convert(QOVHandle* h, const uint32_t* map, const QovGridDataRep* from,
                                      const QovGridDataRep* to, const void* wire, int64_t wireBytes,
                                      void* out, int64_t outBytes) {
    int64_t need = 0;
    QovStatus st = qovg_map_wire_length(map, from, to, outBytes, &need);
    if (st != QOV_OK) return st;
    if (need != wireBytes || (outBytes > 0 && (wire == nullptr || out == nullptr))) return QOV_S_BADARG;
    if (map == nullptr || sameRep(from, to)) {
        if (outBytes > 0) memcpy(out, wire, static_cast<size_t>(outBytes));
        return QOV_OK;
    }
    ParsedMap pm{};
    st = parseMap(map, from, to, &pm);
    if (st != QOV_OK) return st;
    const bool swap = from->byteOrder != to->byteOrder;
    uint8_t table[256];
    const uint8_t* chars = nullptr;
    if (encodingOf(from) != encodingOf(to)) {
        bool hasChars = false;
        for (int32_t i = 0; i < pm.n; ++i) hasChars = hasChars || pm.fields[i].kind == QOVG_KIND_CHAR;
        if (hasChars) {
            if (!charTable(h, encodingOf(from), encodingOf(to), table)) {
                delete[] pm.fields;
                return QOVG_S_NOTCONVERT;
            }
            chars = table;
        }
    }
    const uint8_t* src = static_cast<const uint8_t*>(wire);
    uint8_t* dst = static_cast<uint8_t*>(out);
    int64_t units = 0;
    wireOf(pm, outBytes, &units);
    if (pm.form == MapForm::Scalar) {
        convertField(pm.fields[0], outBytes / pm.fields[0].lw, src, dst, swap, chars);
    } else {
        for (int64_t u = 0; u < units; ++u) {
            const uint8_t* s = src + u * pm.recRemote;
            uint8_t* d = dst + u * pm.recLocal;
            if (pm.form == MapForm::Record) memset(d, 0, static_cast<size_t>(pm.recLocal));
            for (int32_t i = 0; i < pm.n; ++i) {
                const MapField& f = pm.fields[i];
                convertField(f, f.count, s + f.roff, d + f.loff, swap, chars);
            }
        }
        if (pm.form == MapForm::Sequence && outBytes > pm.recLocal)
            memcpy(dst + pm.recLocal, src + pm.recRemote, static_cast<size_t>(outBytes - pm.recLocal));
    }
    delete[] pm.fields;
    return QOV_OK;
}

/* ------------------------------------------------------ Table members */

extern "C" QovStatus qovg_table_client_read(QovGridChannel* ch, void* buf, int64_t bytes,
                                            const uint32_t* map, GridFunctionSlots*) {
    if (implOf(ch) == nullptr) return QOV_S_BADARG;
    return ch->read(ch, buf, bytes, map);
}

extern "C" QovStatus qovg_table_client_write(QovGridChannel* ch, const void* buf, int64_t bytes) {
    if (implOf(ch) == nullptr) return QOV_S_BADARG;
    return ch->write(ch, buf, bytes);
}

/* Member 408: the end of one set's writes sends what the channel holds. */
extern "C" QovStatus qovg_table_client_end_set(QovGridChannel* ch) { return qovg_channel_flush(ch); }

/* Member 736: first the client's representation, then this node's. */
extern "C" QovStatus qovg_table_data_reps(QovGridChannel* ch, QovGridDataRep* first,
                                          QovGridDataRep* second) {
    ChannelImpl* c = implOf(ch);
    if (c == nullptr || first == nullptr || second == nullptr) return QOV_S_BADARG;
    ch->dataReps(ch, second, first);
    return QOV_OK;
}

extern "C" QovStatus qovg_host_name(char* buf, int32_t cap) {
    if (buf == nullptr || cap <= 1) return QOV_S_BADARG;
    if (gethostname(buf, static_cast<size_t>(cap)) != 0) {
        buf[0] = 0;
        return QOV_S_FAILED;
    }
    buf[cap - 1] = 0;
    return QOV_OK;
}

extern "C" QovStatus qovg_last_error_text(char* buf, int32_t cap) {
    if (buf == nullptr || cap <= 1) return QOV_S_BADARG;
    const int e = errno;
    const char* t = strerror_r(e, buf, static_cast<size_t>(cap));
    if (t != buf) {
        strncpy(buf, t, static_cast<size_t>(cap) - 1);
        buf[cap - 1] = 0;
    }
    return QOV_OK;
}

extern "C" int64_t qovg_clock_ms(void) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
