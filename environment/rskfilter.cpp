/*
** Position filters in the environment: a filter's text of any length
** written as rows of 1024-character chunks and read back into the risk
** engine's filter record. Callers: the kind tables (kind 2).
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kChunk = 1024;
constexpr int32_t kSeq = 856;
constexpr int32_t kTotal = 864;
constexpr int32_t kText = 872;
constexpr int32_t kRefill = 10;

/* A usable chunk number: a whole number from 0 up. */
bool validSeq(double v) { return std::isfinite(v) && v >= 0 && v == std::floor(v) && v < 2097152.0; }

/* A filter record from the session's free list, refilled ten at a time from one 960-byte block. */
RiskFilter* takeFilter(RiskSession* s) {
    if (s->freeFilters == nullptr) {
        const uint64_t bytes = sizeof(RiskFilter) * kRefill;
        RiskFilter* block = static_cast<RiskFilter*>(s->pool->alloc(s->pool, bytes, 0));
        if (block == nullptr) {
            if (!s->oomReported) xpmlog(598, 2797, "%llu %s", static_cast<unsigned long long>(bytes), "add elements to a list");
            s->oomReported = 1;
            return nullptr;
        }
        for (int32_t i = 0; i < kRefill; ++i) block[i].next = i + 1 < kRefill ? &block[i + 1] : nullptr;
        s->freeFilters = block;
    }
    RiskFilter* f = s->freeFilters;
    s->freeFilters = f->next;
    std::memset(f, 0, sizeof *f);
    return f;
}

}  // namespace

extern "C" {

/* Write a filter as rows of 1024-character chunks; one row for an empty or missing text. */
int32_t addFP_FILTER(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    if (o == nullptr) return rskedsDefAdd(t, nullptr);
    const RiskFilter* f = static_cast<const RiskFilter*>(o->payload);
    const int64_t len = f != nullptr ? f->textLen : 0;
    for (int64_t i = 0;; ++i) {
        rskedsResetDS(t);
        int32_t rc = rskedsDefCopyKeysToBuf(t, o);
        if (rc == 0) {
            char* r = reinterpret_cast<char*>(t->row);
            rc = fillRowBufFromObj_POBJF(t, o, r, r + 32, r + 64, r + 320, reinterpret_cast<double*>(t->row + 832),
                                         r + 841);
        }
        if (rc != 0) return rc;
        rskRowSetNum(t->row, kSeq, static_cast<double>(i));
        rskRowSetNum(t->row, kTotal, 0.0);
        if (f != nullptr) {
            int64_t n = len - kChunk * i;
            if (n > kChunk) n = kChunk;
            if (n > 0) std::memcpy(t->row + kText, f->text + kChunk * i, static_cast<size_t>(n));
            rskRowSetNum(t->row, kTotal, static_cast<double>(len));
        }
        rc = rskedsDefAdd(t, o);
        if (rc != 0) return rc;
        if (f == nullptr || kChunk * (i + 1) >= len) return 0;
    }
}

/*
** Load a filter from its rows. The length T is TOTAL_FILTER_TXT_AMT, or
** for tables without it the largest SEQUENCE_NO x 1024 + stripped chunk
** over the rows; a negative, fractional or missing SEQUENCE_NO gives 8.
*/
int32_t loadFP_FILTER(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const char* r = reinterpret_cast<const char*>(t->row);
    int32_t rc = loadFP_POBJF(t, o, headerOnly, r, r + 32, r + 64, rskRowNum(t->row, 832), r + 320);
    if (rc != 0 || headerOnly) return rc;
    RiskSession* s = t->store->session;
    RiskFilter* f = static_cast<RiskFilter*>(o->payload);
    if (f == nullptr) {
        f = takeFilter(s);
        if (f == nullptr) return 1;
        o->payload = f;
        rskname(s, &f->name, o->usn.text, o->usn.length);
    }
    /* Gather the rows first: the total may only be known from all of them. */
    struct Chunk {
        int64_t seq;
        int32_t len;
        char text[kChunk];
    };
    int64_t cap = 4, count = 0;
    Chunk* chunks = static_cast<Chunk*>(s->pool->alloc(s->pool, sizeof(Chunk) * static_cast<uint64_t>(cap), 0));
    if (chunks == nullptr) return 1;
    double total = rskRowNum(t->row, kTotal);
    bool haveTotal = std::isfinite(total) && total >= 0;
    int64_t derived = 0;
    rc = 0;
    do {
        double seq = rskRowNum(t->row, kSeq);
        if (!validSeq(seq)) {
            rc = 8;
            break;
        }
        if (count == cap) {
            Chunk* more = static_cast<Chunk*>(s->pool->alloc(s->pool, sizeof(Chunk) * static_cast<uint64_t>(2 * cap), 0));
            if (more == nullptr) {
                rc = 1;
                break;
            }
            std::memcpy(more, chunks, sizeof(Chunk) * static_cast<size_t>(count));
            s->pool->free(s->pool, chunks);
            chunks = more;
            cap *= 2;
        }
        Chunk& c = chunks[count++];
        c.seq = static_cast<int64_t>(seq);
        int32_t n = kChunk;
        while (n > 0 && r[kText + n - 1] == ' ') --n;
        c.len = n;
        std::memcpy(c.text, r + kText, kChunk);
        int64_t end = c.seq * kChunk + n;
        if (end > derived) derived = end;
    } while (t->kind->matches(t, o) == 0 && rskedsReadDS(t) == 0 && t->kind->matches(t, o) == 0);
    if (rc == 0) {
        const int64_t T = haveTotal ? static_cast<int64_t>(total) : derived;
        char* text = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(T > 0 ? T : 1), 0));
        if (text == nullptr) {
            xpmlog(598, 2797, "%lld %s", static_cast<long long>(T), "filter string");
            s->oomReported = 1;
            rc = 1;
        } else {
            std::memset(text, ' ', static_cast<size_t>(T));
            for (int64_t i = 0; i < count; ++i) {
                int64_t p = chunks[i].seq * kChunk;
                int64_t n = T - p < kChunk ? T - p : kChunk;
                if (n > 0) std::memcpy(text + p, chunks[i].text, static_cast<size_t>(n));
            }
            NameValue whole{T, T, text};
            rskwhru(s, f, &whole, T, 1);
        }
    }
    s->pool->free(s->pool, chunks);
    return rc;
}

}  // extern "C"
