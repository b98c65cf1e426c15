/*
** The row reader: the open's last steps on every node (the collector, the
** row length, the key material and cipher of an enciphered table), the
** walk over a Captain's blocks (mapped one at a time, decoded through the
** block accessor, stored rows or text lines, pieces of rows cut at block
** ends kept for the collector), the caller's columns laid out in its
** rows, and the text-table field routines.
*/
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "grid/cube/hdfs/hdfsreader_internal.h"
#include "grid/cube/qovrhadoop_internal.h"
#include "qovext.h"
#include "qovjnl.h"

using namespace hdfsread;

namespace {

constexpr QovStatus kBadCall = 0x803FC009u;
constexpr QovStatus kNoMem = 0x803FC002u;
// Read as a double these bits are a NaN: the exponent is all ones and the fraction is not zero.
// They are kept as an integer and copied with memcpy, so that numberAt gives back exactly this
// pattern.
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

GridFunctionSlots* gt() { return ostrelTable(); }

// A collective call: it completes only when every rank of commWorld makes it, so the General and
// the Captains have to make the same calls in the same order on each path through an open. A
// failed reduction gives OSTREL_S_MPI in place of the value.
int32_t allReduce(int32_t v, QovGridHandle op) {
    GridFunctionSlots* t = gt();
    int32_t out = v;
    if (ostrel_MPI_Allreduce(&v, &out, 1, t->typeInt32, op, t->commWorld) != QOV_OK)
        out = static_cast<int32_t>(OSTREL_S_MPI);
    return out;
}
int32_t allMin(int32_t v) { return allReduce(v, gt()->opMin); }
int32_t allMax(int32_t v) { return allReduce(v, gt()->opMax); }
// A status with the top bit set turns negative, so allMin lets such a failure win over QOV_OK. If
// one node has 0x803FC002, another 0x803FC009 and the rest 0, all of them get 0x803FC002.
int32_t asInt(QovStatus st) { return static_cast<int32_t>(st); }
QovStatus asStatus(int32_t v) { return static_cast<QovStatus>(static_cast<uint32_t>(v)); }

int32_t ownRank() {
    GridFunctionSlots* t = gt();
    int32_t r = -1;
    if (t->commRank == nullptr || t->commRank(t->commWorld, &r) != QOV_OK) return -1;
    return r;
}

bool lineEnd(uint8_t c) { return c == '\n' || c == '\r'; }

/* The header flags of every block of the Captain's, or-ed: a table may encipher only some blocks. */
int32_t blockFlags(const HdfsTableHandle* h, const HdfsReadState* s) {
    int32_t all = 0;
    for (int32_t i : s->order) {
        const HdfsBlockRecord& r = h->records[static_cast<size_t>(i)];
        int64_t size = 0;
        bool owned = false;
        const int fd = qovrhadoop::recordFile(h, r, &size, &owned);
        if (fd < 0) continue;
        uint8_t b[40] = {};
        // A direct record lies at r.first in the table file; the file of any other record is read
        // from 0.
        const ssize_t n = pread(fd, b, sizeof b, qovrhadoop::directRecord(r) ? r.first : 0);
        if (owned) close(fd);
        int32_t flags = 0;
        if (n >= 36 && memcmp(b, HDFS_SIGNATURE, 8) == 0) memcpy(&flags, b + 32, 4);
        all |= flags;
    }
    return all;
}

/* The records this Captain reads: the chosen usable ones, in file order. */
void buildOrder(const HdfsTableHandle* h, HdfsReadState* s) {
    // Keeps indexes into h->records, not copies, so the records must not be moved or removed while
    // the reader lives.
    s->order.clear();
    for (size_t i = 0; i < h->records.size(); ++i)
        if (h->records[i].chosen != 0 && h->records[i].state == 0) s->order.push_back(static_cast<int32_t>(i));
    std::sort(s->order.begin(), s->order.end(), [h](int32_t a, int32_t b) {
        return h->records[static_cast<size_t>(a)].first < h->records[static_cast<size_t>(b)].first;
    });
}

/* The caller's columns and their places in its rows; a text table's sorted by field. */
QovStatus buildLayout(HdfsReadState* s, int32_t n, const HdfsColumnRequest* req) {
    // Each column starts at a multiple of 8 and the row ends at one: lengths 8, 20 and 8 give
    // offsets 0, 8 and 32 and a row of 40. The first request decides for all of them: source -1
    // means a text table, where field numbers count instead of offsets in the stored row.
    if (n <= 0 || req == nullptr) return kBadCall;
    s->csv = req[0].source == -1;
    s->requests.assign(req, req + n);
    s->layout.assign(static_cast<size_t>(n), HdfsOutputColumn{});
    int64_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        const HdfsColumnRequest& r = req[i];
        if (r.length <= 0 || r.length > (1 << 24) || (!s->csv && r.source < 0) || (s->csv && r.field < 0))
            return kBadCall;
        if (i > 0) at = (at + s->layout[static_cast<size_t>(i) - 1].length + 7) / 8 * 8;
        // With lengths capped at 1 << 24, this bound keeps the offsets and the row length inside
        // int32.
        if (at > INT32_MAX / 2) return kBadCall;
        s->layout[static_cast<size_t>(i)] = HdfsOutputColumn{static_cast<int32_t>(at), r.length, r.field, 0};
    }
    int64_t rowEnd = 0;
    for (const HdfsOutputColumn& c : s->layout) rowEnd = std::max<int64_t>(rowEnd, c.offset + c.length);
    s->outputRow = static_cast<int32_t>((rowEnd + 7) / 8 * 8);
    // placeLine goes through a line once from left to right, so it needs ascending fields.
    // Requests and layout are moved together because both are indexed by the same k; each column
    // keeps its offset, so the caller's row does not change. Fields 5, 2, 2 become 2, 2, 5, the
    // equal ones in their old order.
    if (s->csv) {
        std::vector<size_t> idx(static_cast<size_t>(n));
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        std::stable_sort(idx.begin(), idx.end(),
                         [s](size_t a, size_t b) { return compareVarID(&s->layout[a], &s->layout[b]) < 0; });
        std::vector<HdfsColumnRequest> r2;
        std::vector<HdfsOutputColumn> l2;
        for (size_t i : idx) {
            r2.push_back(s->requests[i]);
            l2.push_back(s->layout[i]);
        }
        s->requests.swap(r2);
        s->layout.swap(l2);
    }
    return QOV_OK;
}

/* A block without a replica a Captain can read is the table reader's own status on every node. */
QovStatus noReplica(QovStatus st) { return st == TWVS1_HDFS_NO_BLK_FND ? HDFS_S_NOREPLICA : st; }

/* The agreed end of an open on a Captain: its handle, or null and the handle closed. */
HdfsTableHandle* captainEnd(HdfsTableHandle* h, QovStatus st, QovStatus* out) {
    if (out != nullptr) *out = st;
    if (st == QOV_OK) return h;
    closeHadoop(h);
    return nullptr;
}

/* The key material of an enciphered table on the General: the caller's, else the password file's. */
QovStatus generalKey(const uint8_t* key, int32_t keyLength, std::vector<uint8_t>* out) {
    out->clear();
    if (keyLength > 0 && key != nullptr) {
        out->assign(key, key + keyLength);
        return QOV_OK;
    }
    std::string password;
    QovStatus st = getCryptPwdFromServerConfig(&password);
    /* no password variable: no key material, which the agreement below refuses */
    if (st == QOV_OK && !password.empty()) st = convertPwdToBinary(&password, out);
    // Runs on the failing paths too, so the password does not stay in this string once the key is
    // made or refused.
    HdfsWipe(&password);
    return st;
}

/* ------------------------------------------------------------ The walk */

void releaseBlock(HdfsTableHandle* h, HdfsReadState* s) {
    // For the collector's joined rows record is -1 and nothing is unmapped. Resetting record and
    // mapped lets the function run twice, as it does when a read fails and the reader is released
    // later.
    if (s->record >= 0 && s->record < static_cast<int32_t>(h->records.size())) {
        HdfsBlockRecord& r = h->records[static_cast<size_t>(s->record)];
        if (r.mapped != nullptr) munmap(r.mapped, static_cast<size_t>(r.mappedLength));
        r.mapped = nullptr;
        r.mappedLength = 0;
    }
    s->rows.owned.clear();
    s->rows.owned.shrink_to_fit();
    s->rows.rows = nullptr;
    s->record = -1;
    s->haveBlock = false;
    s->data = nullptr;
    s->end = s->position = 0;
}

/* A failed read: every block resource released, the pieces sent, the collector waited for; -1. */
int64_t failRead(HdfsTableHandle* h, HdfsReadState* s, QovStatus st) {
    // The pieces still go out, since rows of other Captains' blocks may need them. The status is
    // kept in the reader and in the handle, so HdfsReadStatus can give it even after the reader is
    // released.
    releaseBlock(h, s);
    closeHadoopHandles(h);
    sendPartialRows(s);
    waitCollector(s);
    s->status = st;
    h->readStatus = asInt(st);
    s->finished = true;
    return -1;
}

/* The pieces of a raw block of the direct mode: rows at multiples of the row length from the file's start. */
QovStatus rawBlock(HdfsTableHandle* h, HdfsReadState* s, const HdfsBlockRecord& r, const uint8_t* m, int64_t size) {
    // With rows of 100 and a block of bytes 250 to 519, boundary is 300 and tail 500: bytes 250 to
    // 299 and 500 to 519 are kept as pieces, and the 200 bytes between them are read here. The
    // other halves of the cut rows lie in the neighbouring blocks.
    const int64_t L = h->rowLength;
    if (L <= 0 || !qovrhadoop::directRecord(r)) return HDFS_S_BADBLOCK;
    const int64_t start = r.first, last = r.first + size - 1;
    const int64_t boundary = (start + L - 1) / L * L;
    if (boundary > last) {
        /* the block lies inside one row: all of it is a piece */
        s->data = m;
        s->end = 0;
        return savePartialRow(s, start, last, m);
    }
    if (boundary > start) {
        const QovStatus st = savePartialRow(s, start, boundary - 1, m);
        if (st != QOV_OK) return st;
    }
    const int64_t tail = (last + 1) / L * L;
    if (tail <= last) {
        const QovStatus st = savePartialRow(s, tail, last, m + (tail - start));
        if (st != QOV_OK) return st;
    }
    s->data = m + (boundary - start);
    s->end = tail - boundary;
    s->rows.header.rowLength = static_cast<int32_t>(L);
    return QOV_OK;
}

/* A text block: its first partial line and its last one kept as pieces, the whole lines between read. */
QovStatus textBlock(HdfsReadState* s, const HdfsBlockRecord& r, const uint8_t* m, int64_t size) {
    const bool direct = qovrhadoop::directRecord(r);
    const int64_t start = r.first;
    const int64_t blockEnd = direct ? r.first + size - 1 : r.second;
    s->fileStart = start == 0;
    s->data = m;
    s->end = size;
    s->position = 0;
    // A block cannot tell whether it begins at the start of a line, so its bytes up to and
    // including the first line end become a piece in any case. In a block of the lines "cd" and
    // "ef" and an unfinished "gh", only "ef" is read here.
    if (!s->fileStart) {
        int64_t p = 0;
        while (p < size && !lineEnd(m[p])) ++p;
        if (p == size) {
            /* no line ends here: the block is the middle of one long line */
            s->end = 0;
            return savePartialRow(s, start, start + size - 1, m);
        }
        const QovStatus st = savePartialRow(s, start, start + p, m);
        if (st != QOV_OK) return st;
        while (p < size && lineEnd(m[p])) ++p;
        s->position = p;
    }
    if (size > 0 && !lineEnd(m[size - 1])) {
        // q stops one before position when no line end is left; from is then position, and the
        // block has no whole line to read.
        int64_t q = size - 1;
        while (q >= s->position && !lineEnd(m[q])) --q;
        const int64_t from = q + 1;
        const QovStatus st = savePartialRow(s, blockEnd, blockEnd + (size - from) - 1, m + from);
        if (st != QOV_OK) return st;
        s->end = from;
    }
    return QOV_OK;
}

/* Map and set up the next block: 1 a block, 0 none left, -1 failure (the status in *st). */
int32_t nextBlock(HdfsTableHandle* h, HdfsReadState* s, QovStatus* st) {
    while (s->next < s->order.size()) {
        const int32_t index = s->order[s->next++];
        HdfsBlockRecord& r = h->records[static_cast<size_t>(index)];
        // The pieces go out with the last record even if that one is skipped or does not decode,
        // so the paths that go on past a record look at this. The early returns of -1 leave the
        // sending to failRead.
        const bool last = s->next == s->order.size();
        if (r.state != 0) {
            if (last) sendPartialRows(s);
            continue;
        }
        int64_t size = 0;
        bool owned = false;
        const int fd = qovrhadoop::recordFile(h, r, &size, &owned);
        if (fd < 0 || size <= 0) {
            if (fd >= 0 && owned) close(fd);
            *st = fd < 0 ? HDFS_S_BADBLOCK : QOV_OK;
            if (fd < 0) return -1;
            if (last) sendPartialRows(s);
            continue;
        }
        *st = CheckVMLimit(size, s->sizeLimit);
        // mmap takes only offsets that are multiples of the page size; the slots dealt by
        // HdfsDirectBlockList start at multiples of 4096 or of 8 MiB.
        void* m = *st == QOV_OK ? mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd,
                                       qovrhadoop::directRecord(r) ? static_cast<off_t>(r.first) : 0)
                                : MAP_FAILED;
        // The mapping outlives the descriptor. Clearing r.fd below keeps it from being closed a
        // second time.
        if (owned || fd == r.fd) close(fd);
        if (fd == r.fd) r.fd = -1;
        if (m == MAP_FAILED) {
            if (*st == QOV_OK) *st = HDFS_S_BADBLOCK;
            return -1;
        }
        madvise(m, static_cast<size_t>(size), MADV_SEQUENTIAL);
        r.mapped = m;
        r.mappedLength = size;
        /* the mapping holds the block: a link the service made for it goes now */
        qovrhadoop::closeDeleteLink(h, &r);
        // Set before the decoding, so that after a bad block failRead still finds the record and
        // releaseBlock unmaps it.
        s->record = index;
        s->haveBlock = true;
        s->position = 0;
        const uint8_t* b = static_cast<const uint8_t*>(m);
        if (s->csv) {
            *st = textBlock(s, r, b, size);
        } else if (size >= 8 && memcmp(b, HDFS_SIGNATURE, 8) == 0) {
            int32_t flags = 0;
            if (size >= 36) memcpy(&flags, b + 32, 4);
            /* the compression extension is loaded with the first compressed block */
            if ((flags & HDFS_FLAG_COMPRESSED) != 0 && s->codec.zlib == nullptr &&
                HdfsCodecOpen(&s->codec, HDFS_FLAG_COMPRESSED) != QOV_OK) {
                *st = kNoMem;
                return -1;
            }
            *st = HdfsDecodeBlock(b, size, s->layoutForm, &s->codec, &s->rows);
            // An enciphered block must have its trailer where the General announced it; an offset
            // of 0 announces nothing, and the test is left out.
            if (*st == QOV_OK && s->trailerOffset != 0 && (s->rows.header.flags & HDFS_FLAG_ENCRYPTED) != 0 &&
                s->rows.header.trailerAt != s->trailerOffset)
                *st = HDFS_S_BADBLOCK;
            // placeStored copies without a test of its own, so a request that reaches past the
            // decoded row has to end here. The sum is taken in 64 bits, as source plus length
            // could overflow an int32.
            for (size_t k = 0; *st == QOV_OK && k < s->requests.size(); ++k)
                if (static_cast<int64_t>(s->requests[k].source) + s->requests[k].length > s->rows.header.rowLength)
                    *st = kBadCall;
            if (*st == QOV_OK) {
                s->data = s->rows.rows;
                s->end = s->rows.rowCount * s->rows.header.rowLength;
                /* rows restored into the reader's own memory need the mapping no longer */
                if (s->rows.rowCount == 0 || (s->data != nullptr && (s->data < b || s->data >= b + size))) {
                    munmap(r.mapped, static_cast<size_t>(r.mappedLength));
                    r.mapped = nullptr;
                    r.mappedLength = 0;
                }
            }
        } else {
            *st = rawBlock(h, s, r, b, size);
        }
        if (last) sendPartialRows(s);
        return *st == QOV_OK ? 1 : -1;
    }
    return 0;
}

/* True when the requested columns lay out the stored row of length L as it is. */
bool wholeRows(const HdfsReadState* s, int64_t L) {
    // True for requests of bytes 0 to 7 and 8 to 23 of a 24-byte row. A 20-byte column with
    // another behind it gives false: the second starts at 20 in the stored row but at 24 in the
    // caller's, where columns are aligned to 8.
    int64_t at = 0;
    for (size_t k = 0; k < s->requests.size(); ++k) {
        if (s->requests[k].source != at || s->layout[k].offset != at) return false;
        at += s->requests[k].length;
    }
    return at == L;
}

/* Copy the requested columns of the stored row at row into out. */
void placeStored(const HdfsReadState* s, const uint8_t* row, uint8_t* out) {
    // The gaps between aligned columns are not written and keep what the caller's buffer held.
    for (size_t k = 0; k < s->requests.size(); ++k)
        memcpy(out + s->layout[k].offset, row + s->requests[k].source, static_cast<size_t>(s->layout[k].length));
}

/* The number at the field at p (missing when there is none), 8 bytes. */
double numberAt(char delimiter, const uint8_t* d, int64_t p, int64_t end) {
    uint64_t missingBits = kMissingBits;
    double missing = 0;
    memcpy(&missing, &missingBits, 8);
    if (p < 0) return missing;
    while (p < end && (d[p] == ' ' || d[p] == '\t')) ++p;
    char buf[80];
    int32_t n = 0;
    while (p < end && n < static_cast<int32_t>(sizeof buf) - 1 && d[p] != static_cast<uint8_t>(delimiter) &&
           !lineEnd(d[p]))
        buf[n++] = static_cast<char>(d[p++]);
    while (n > 0 && (buf[n - 1] == ' ' || buf[n - 1] == '\t')) --n;
    buf[n] = 0;
    if (n == 0) return missing;
    char* stop = nullptr;
    const double v = strtod(buf, &stop);
    // The whole text has to be a number: 12.5 is one, while 12x gives missing and not 12.
    return stop == buf + n ? v : missing;
}

/* One text line from *pos into out (null: the line is only skipped); *pos moves past its line ends. */
void placeLine(const HdfsReadState* s, const uint8_t* d, int64_t* pos, int64_t end, uint8_t* out) {
    // at and field only move forward; the next column goes on where the last one stopped, which is
    // why buildLayout sorts by field. Two columns of the same field read it from the same place.
    int64_t at = *pos;
    int32_t field = 0;
    bool ended = false;
    for (size_t k = 0; out != nullptr && k < s->requests.size(); ++k) {
        const HdfsColumnRequest& r = s->requests[k];
        const HdfsOutputColumn& o = s->layout[k];
        while (!ended && field < r.field) {
            int64_t nx = -1;
            const int32_t passed = findNextField(s->delimiter, at, &nx, d, end);
            if (passed == 0) {
                ended = true;
                at = nx < 0 ? end : nx;
                break;
            }
            at = nx;
            ++field;
        }
        const bool present = !ended && field == r.field && at < end && !lineEnd(d[at]);
        if (r.kind == 1) {
            const double v = numberAt(s->delimiter, d, present ? at : -1, end);
            memset(out + o.offset, 0, static_cast<size_t>(o.length));
            memcpy(out + o.offset, &v, static_cast<size_t>(std::min(o.length, 8)));
        } else if (present) {
            copyField(s->delimiter, out + o.offset, d, at, o.length, end);
        } else {
            memset(out + o.offset, ' ', static_cast<size_t>(o.length));
        }
    }
    while (at < end && !lineEnd(d[at])) ++at;
    while (at < end && lineEnd(d[at])) ++at;
    *pos = at;
}

}  // namespace

/* ============================================================ Open */

HdfsRootHandle* setupRootHadoop(const char* table, int32_t rowLength, const uint8_t* key, int32_t keyLength,
                                int32_t trailerOffset, QovStatus* st, QOVJournal* journal) {
    // Each agreement here answers one in setupHadoop, in the same order: setup status, collector,
    // encryption, key status, key length, buffers, key, cipher, trailer offset. The General passes
    // 0, the neutral value, where only the Captains have something to say. A call added or left
    // out on one side alone would leave the nodes waiting for each other.
    HdfsRootHandle* root = nullptr;
    *st = noReplica(HdfsOpenTableGeneral(table, journal, &root));
    if (*st != QOV_OK) return nullptr;
    if (rowLength > root->rowLength) root->rowLength = rowLength;
    /* the collector, the encrypted note */
    int32_t agreed = allMin(0);
    allMax(0);
    // The Captains leave at once after a failed agreement, so the General must not enter the next
    // one.
    const int32_t encrypted = agreed == 0 ? allMax(0) : 0;
    if (agreed == 0 && encrypted != 0) {
        root->encrypted = 1;
        const QovStatus own = generalKey(key, keyLength, &root->key);
        agreed = allMin(asInt(own));
        if (agreed == 0) {
            GridFunctionSlots* t = gt();
            int32_t n = static_cast<int32_t>(root->key.size());
            ostrelBcastInt(&n, t->generalRank);
            if (n == 0) {
                agreed = asInt(HDFS_S_NOKEYMATERIAL);
            } else if ((agreed = allMin(0)) == 0) {
                ostrel_MPI_Bcast(root->key.data(), n, t->typeByte, t->generalRank, t->commWorld);
                agreed = allMin(0);
                int32_t offset = trailerOffset;
                if (agreed == 0) ostrelBcastInt(&offset, t->generalRank);
            }
        }
    }
    *st = asStatus(agreed);
    if (*st != QOV_OK) {
        termRootHadoop(root);
        return nullptr;
    }
    return root;
}

HdfsTableHandle* setupHadoop(int32_t rowLength, int32_t notCollector, int32_t requestCount,
                             const HdfsColumnRequest* requests, QovStatus* out) {
    HdfsTableHandle* h = nullptr;
    QovStatus st = noReplica(HdfsOpenTableCaptain(&h));
    // Neither this return nor the one in setupRootHadoop makes an agreement, so the open has to
    // end alike on all nodes.
    if (st != QOV_OK) return captainEnd(nullptr, st, out);
    // A failed allocation must not leave early, as the other nodes wait in allMin. It becomes a
    // status instead, and the agreement ends the open before s is used.
    HdfsReadState* s = new (std::nothrow) HdfsReadState{};
    QovStatus own = s != nullptr ? QOV_OK : HDFS_S_OPENNOMEM;
    if (s != nullptr) {
        h->reader = s;
        s->raw = rowLength < 0;
        s->notCollector = notCollector;
        s->layoutForm = HdfsCurrentLayout();
        s->codec.rank = ownRank();
        own = buildLayout(s, requestCount, requests);
        buildOrder(h, s);
        if (!s->csv && rowLength > h->rowLength) h->rowLength = rowLength;
        if (s->csv) h->rowLength = 0;
        /* the collector: on Captain 0 when it collects and the read is not raw */
        if (own == QOV_OK && ownRank() == 0 && notCollector == 0 && !s->raw) own = startCollector(s, h->rowLength);
    }
    st = asStatus(allMin(asInt(own)));
    const int32_t collector = allMax(s != nullptr && s->collector.active ? 1 : 0);
    if (s != nullptr) s->collecting = collector != 0;
    if (st != QOV_OK) return captainEnd(h, st, out);
    // One Captain may hold the only enciphered block; through the maximum all of them take part in
    // the key exchange, as the broadcasts need every node.
    const int32_t encrypted = allMax(!s->csv && (blockFlags(h, s) & HDFS_FLAG_ENCRYPTED) != 0 ? 1 : 0);
    if (encrypted == 0) return captainEnd(h, QOV_OK, out);
    s->encrypted = 1;
    st = asStatus(allMin(0));
    if (st != QOV_OK) return captainEnd(h, st, out);
    GridFunctionSlots* t = gt();
    int32_t n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n <= 0) return captainEnd(h, HDFS_S_NOKEYMATERIAL, out);
    s->codec.key.assign(static_cast<size_t>(n), 0);
    st = asStatus(allMin(0));
    if (st != QOV_OK) return captainEnd(h, st, out);
    ostrel_MPI_Bcast(s->codec.key.data(), n, t->typeByte, t->generalRank, t->commWorld);
    bool zero = true;
    for (uint8_t c : s->codec.key) zero = zero && c == 0;
    own = n != HDFS_KEY_BYTES || zero ? HDFS_S_NOKEY : HdfsCodecOpen(&s->codec, HDFS_FLAG_ENCRYPTED);
    if (own == HDFS_S_FAILED) own = HDFS_S_NOCIPHEREXT;
    // A bad key or a cipher that does not open is not returned at once, since the other nodes are
    // waiting in this agreement.
    st = asStatus(allMin(asInt(own)));
    if (st != QOV_OK) return captainEnd(h, st, out);
    ostrelBcastInt(&s->trailerOffset, t->generalRank);
    return captainEnd(h, QOV_OK, out);
}

// Also serves a read given up half-way: the pieces are sent and the collector is waited for before
// the state they use is deleted. After a full read sendPartialRows has run already, so it has to
// bear being called again. A second release finds reader null and does nothing.
void HdfsReaderRelease(HdfsTableHandle* h) {
    if (h == nullptr || h->reader == nullptr) return;
    HdfsReadState* s = h->reader;
    sendPartialRows(s);
    waitCollector(s);
    releaseBlock(h, s);
    releaseWhere(s);
    HdfsCodecClose(&s->codec);
    delete s;
    h->reader = nullptr;
}

// To be called after setupHadoop, which makes the reader, and before the first readHadoop; without
// a reader the options are silently dropped.
void HdfsSetTextOptions(HdfsTableHandle* h, int32_t skipFirstLine, char delimiter, int32_t columnCount) {
    if (h == nullptr || h->reader == nullptr) return;
    h->reader->skipFirstLine = skipFirstLine != 0;
    h->reader->delimiter = delimiter;
    h->reader->csvColumns = columnCount;
}

void HdfsSetSizeLimit(HdfsTableHandle* h, double bytes) {
    if (h != nullptr && h->reader != nullptr) h->reader->sizeLimit = bytes;
}

QovStatus HdfsReadStatus(const HdfsTableHandle* h) {
    return h == nullptr ? kBadCall : h->reader != nullptr ? h->reader->status : asStatus(h->readStatus);
}

int32_t HdfsOutputRowLength(const HdfsTableHandle* h) {
    return h != nullptr && h->reader != nullptr ? h->reader->outputRow : 0;
}

/* ============================================================ Reading */

int64_t readHadoop(HdfsTableHandle* h, uint8_t* out, int64_t size) {
    // Fills out with whole rows and returns the bytes placed: less than size only when the rows
    // run out, 0 at the end, -1 on failure. A block with rows left over stays current for the next
    // call. A failure gives -1 even if this call had already placed rows.
    if (h == nullptr || h->reader == nullptr) return -1;
    HdfsReadState* s = h->reader;
    if (s->status != QOV_OK) return -1;
    const int64_t R = s->outputRow;
    if (out == nullptr || R <= 0 || size < R || size % R != 0) {
        s->status = kBadCall;
        return -1;
    }
    if (s->finished) return 0;
    int64_t placed = 0;
    while (placed + R <= size) {
        if (!s->haveBlock) {
            if (s->walked) {
                s->finished = true;
                break;
            }
            QovStatus st = QOV_OK;
            const int32_t got = nextBlock(h, s, &st);
            if (got < 0) return failRead(h, s, st);
            if (got == 0) {
                /* the node's blocks are done: the pieces go, the emptied link directories too, and the
                   collector gives the joined rows */
                s->walked = true;
                sendPartialRows(s);
                qovrhadoop::deleteHDFSTempDir(h);
                if (!s->collector.active) {
                    s->finished = true;
                    break;
                }
                waitCollector(s);
                if (s->collector.dropped > 0 && Exported_QOVHandle != nullptr)
                    qovlMessageToJnl(Exported_QOVHandle->defaultJournal, QOV_LVL_WARN,
                                     L"%d pieces of rows cut at block ends made no whole row and are left out.", 0,
                                     s->collector.dropped);
                if (s->collector.assembled.empty()) {
                    s->finished = true;
                    break;
                }
                // The joined rows are walked like one more block. Record -1 keeps releaseBlock
                // from unmapping anything, and fileStart is false so that no joined line is taken
                // for the file's first one and skipped.
                s->haveBlock = true;
                s->fileStart = false;
                s->data = s->collector.assembled.data();
                s->end = static_cast<int64_t>(s->collector.assembled.size());
                s->position = 0;
                s->rows.header.rowLength = h->rowLength;
                s->record = -1;
            }
        }
        if (s->csv) {
            while (placed + R <= size && s->position < s->end) {
                /* line ends before a line (a piece that was only a line's end) make no row */
                if (lineEnd(s->data[s->position])) {
                    ++s->position;
                    continue;
                }
                if (s->fileStart && s->position == 0 && s->skipFirstLine) {
                    placeLine(s, s->data, &s->position, s->end, nullptr);
                    continue;
                }
                const int64_t line = s->position;
                uint8_t* row = out + placed;
                placeLine(s, s->data, &s->position, s->end, row);
                // A refused row is already in out; as placed does not move, the next one
                // overwrites it.
                if (s->where.eval != nullptr && testTextLine(s, s->data, line, s->end) == 0) continue;
                placed += R;
            }
        } else {
            const int64_t L = s->rows.header.rowLength;
            /* the caller asks for the whole row as it lies, and no clause picks rows: runs of rows at once */
            if (L == R && s->where.eval == nullptr && !s->where.wanted && wholeRows(s, L)) {
                const int64_t n = std::min((size - placed) / R, (s->end - s->position) / L);
                memcpy(out + placed, s->data + s->position, static_cast<size_t>(n * L));
                placed += n * R;
                s->position += n * L;
            }
            while (L > 0 && placed + R <= size && s->position + L <= s->end) {
                const uint8_t* row = s->data + s->position;
                s->position += L;
                // The clause is set up with the first stored row. Until then eval may be null
                // though a clause is wanted, which is why the bulk copy above tests wanted as
                // well.
                if (s->where.wanted && !s->where.ready) {
                    const QovStatus st = setupWhereHadoop(h, s, &s->where.spec);
                    if (st != QOV_OK) return failRead(h, s, st);
                }
                if (s->where.eval != nullptr && testStoredRow(s, row) == 0) continue;
                placeStored(s, row, out + placed);
                placed += R;
            }
            // With a row length of 0 position would never move and the outer loop would never end.
            if (L <= 0) s->position = s->end;
        }
        if (s->position >= s->end || (!s->csv && s->position + s->rows.header.rowLength > s->end)) {
            // A block in hand after the walk is over can only be the joined rows, and nothing
            // comes after them.
            const bool joined = s->walked;
            releaseBlock(h, s);
            if (joined) s->finished = true;
        }
    }
    return placed;
}

int32_t compareVarID(const void* a, const void* b) {
    const int32_t x = static_cast<const HdfsOutputColumn*>(a)->field,
                  y = static_cast<const HdfsOutputColumn*>(b)->field;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Fails when the process's virtual size plus the block reaches the limit: with a limit of 1e9,
// 1000000 kB in use and a block of 8388608 bytes, the sum is 1032388608 and the result
// HDFS_S_VMLIMIT. Limit 0 means none. A status file that cannot be read counts as a failure; one
// without a usable VmSize line lets the block through.
QovStatus CheckVMLimit(int64_t length, double limit) {
    if (limit == 0) return QOV_OK;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(getpid()));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return HDFS_S_VMLIMIT;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return HDFS_S_VMLIMIT;
    buf[n] = 0;
    const char* at = strstr(buf, "VmSize:");
    if (at == nullptr) return QOV_OK;
    char word[32];
    long kb = 0;
    if (sscanf(at, "%31s %ld", word, &kb) != 2) return QOV_OK;
    return limit <= static_cast<double>(length) + static_cast<double>(kb) * 1024.0 ? HDFS_S_VMLIMIT : QOV_OK;
}

// 1 means a further field, with *next just behind the delimiter; 0 means the line is over, with
// *next on its line end, or -1 if no byte follows that or the data ends first. In "a,b", a line
// end and "c", the call at 0 returns 1 with 2, and the call at 2 returns 0 with 3.
int32_t findNextField(char delimiter, int64_t position, int64_t* next, const uint8_t* d, int64_t end) {
    if (position < 0 || position >= end) {
        *next = -1;
        return 0;
    }
    if (lineEnd(d[position])) {
        *next = position + 1 < end ? position : -1;
        return 0;
    }
    bool quoted = false;
    for (int64_t p = position; p < end; ++p) {
        const uint8_t c = d[p];
        // Tested before the quotes: a line end closes the line even inside an open quote.
        if (lineEnd(c)) {
            *next = p + 1 < end ? p : -1;
            return 0;
        }
        if (c == '"') {
            // A doubled quote inside quotes is one character of the text and does not close them.
            if (quoted && p + 1 < end && d[p + 1] == '"') ++p;
            else quoted = !quoted;
            continue;
        }
        if (!quoted && c == static_cast<uint8_t>(delimiter)) {
            *next = p + 1;
            return 1;
        }
    }
    *next = -1;
    return 0;
}

void copyField(char delimiter, uint8_t* dest, const uint8_t* d, int64_t start, int32_t length, int64_t end) {
    // Copies the field without its enclosing quotes, a doubled quote as one, and fills up with
    // blanks: "a ""b"", c" at length 10 gives the eight characters a "b", c and two blanks. A
    // longer field is cut at length.
    int32_t n = 0;
    bool quoted = false;
    for (int64_t p = start; p >= 0 && p < end && n < length; ++p) {
        const uint8_t c = d[p];
        if (lineEnd(c)) break;
        if (c == '"') {
            if (quoted && p + 1 < end && d[p + 1] == '"') {
                dest[n++] = '"';
                ++p;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (!quoted && c == static_cast<uint8_t>(delimiter)) break;
        dest[n++] = c;
    }
    if (n < length) memset(dest + n, ' ', static_cast<size_t>(length - n));
}
