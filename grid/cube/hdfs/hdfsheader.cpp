/*
** Table paths, block sizes and the block header: its layout in the
** direct and the helper form, and the accessor through which every reader
** takes a header, each field checked against the bytes of the block.
*/
#include <cstdlib>
#include <cstring>

#include "grid/cube/hdfs/hdfstable.h"

namespace {

// Lays out and checks the header that stands before the rows of a block, and works out table paths
// and block sizes. HdfsLayOutHeader appends fields to a byte vector and writes the data offset
// last; HdfsReadHeader walks the same sequence back and keeps positions instead of copying the
// texts. The layout decides the length of the fixed part and where some fields lie in it. Field
// order is written out separately on each side, so a change in one must be made in the other.
constexpr int32_t kDefaultEncoding = 62;

// The value goes in with the machine's own byte order, as the reader takes it out. resize may move
// the storage, so data() is asked for only afterwards.
void put32(std::vector<uint8_t>* o, int32_t v) {
    const size_t at = o->size();
    o->resize(at + 4);
    memcpy(o->data() + at, &v, 4);
}

// The length counts bytes, four a character: "BEST" is stored as 16 and four words, 20 bytes in
// all. With no characters only the zero length is written and s is not touched, so it may be null.
void putText(std::vector<uint8_t>* o, const QOVChar* s, int32_t chars) {
    put32(o, 4 * chars);
    for (int32_t k = 0; k < chars; ++k) put32(o, static_cast<int32_t>(static_cast<uint32_t>(s[k])));
}

void pad(std::vector<uint8_t>* o, size_t multiple) {
    while (o->size() % multiple != 0) o->push_back(0);
}

/* The number of columns a header stores: the list, or its part before the first linked column. */
int32_t storedColumns(const HdfsTableLayout* t) {
    if (t->allColumns != 0) return t->columnCount;
    for (int32_t k = 0; k < t->columnCount; ++k)
        if (t->columns[k].linked != 0) return k;
    return t->columnCount;
}

// The order of these fields is the one HdfsNextColumn reads.
void putColumn(std::vector<uint8_t>* o, const HdfsColumnSpec& c, int32_t number) {
    putText(o, c.name, c.nameChars);
    put32(o, number);
    putText(o, c.label, c.label != nullptr ? c.labelChars : 0);
    put32(o, c.type);
    put32(o, c.offset);
    put32(o, c.length);
    const bool formatted = c.format != nullptr && c.formatChars > 0;
    // 0x80 marks a column that came without a format; a default name is stored for it, so the text
    // is present in either case.
    put32(o, formatted ? c.flags : c.flags | 0x80);
    if (formatted) putText(o, c.format, c.formatChars);
    else if (c.type == 1) putText(o, L"BEST", 4);
    else putText(o, L"$", 1);
    put32(o, c.formatWidth);
    put32(o, c.formatDecimals);
    // A width of 0 means none was given: type 1 then gets 12, other types their length.
    put32(o, c.defaultWidth != 0 ? c.defaultWidth : c.type == 1 ? 12 : c.length);
}

// Without a list a count of 0 is still written, because the reader expects two counts whenever the
// key flag is set.
void putKeys(std::vector<uint8_t>* o, const HdfsKeySpec* keys, int32_t count, bool listB) {
    put32(o, keys != nullptr ? count : 0);
    for (int32_t k = 0; keys != nullptr && k < count; ++k) {
        put32(o, listB && keys[k].kind == 2 ? 0x1000 : 0);
        putText(o, keys[k].name, keys[k].nameChars);
    }
}

/* A bounded reader over the header bytes [0, end). */
struct Cursor {
    const uint8_t* b;
    int64_t at;
    int64_t end;
    // Past the end it returns false and leaves the position alone.
    bool i32(int32_t* v) {
        if (at < 0 || at + 4 > end) return false;
        memcpy(v, b + at, 4);
        at += 4;
        return true;
    }
    /* a text: its byte length (a multiple of 4, inside the header) and its bytes */
    bool text(const uint8_t** p, int32_t* n) {
        // The length is compared with the bytes left before the position moves: with 10 left a
        // text of 12 is refused.
        if (!i32(n) || *n < 0 || *n % 4 != 0 || *n > end - at) return false;
        *p = b + at;
        at += *n;
        return true;
    }
};

}  // namespace

// An unset and an empty variable both mean that the direct mode is off, and prefix becomes "" for
// either.
bool HdfsDirectMode(std::string* prefix) {
    const char* v = getenv("QOVMPI_MAPRHDFSPREFIX");
    if (prefix != nullptr) *prefix = v != nullptr ? v : "";
    return v != nullptr && v[0] != 0;
}

HdfsLayout HdfsCurrentLayout() { return HdfsDirectMode(nullptr) ? HDFS_LAYOUT_DIRECT : HDFS_LAYOUT_HELPER; }

QovStatus HdfsTablePath(const char* prefix, const char* name, int32_t nameLength, bool csv, std::string* out) {
    out->clear();
    if (prefix == nullptr || prefix[0] == 0 || name == nullptr || nameLength <= 0) return HDFS_S_FAILED;
    const std::string n(name, static_cast<size_t>(nameLength));
    // The path is later used as a C string, which would end at an embedded null and name another
    // file than the one checked here.
    if (n.find('\0') != std::string::npos) return HDFS_S_FAILED;
    /* no component may climb out of the mounted directory */
    for (size_t s = 0; s <= n.size();) {
        const size_t e = n.find('/', s);
        const size_t stop = e == std::string::npos ? n.size() : e;
        // Only a whole component counts: "a/../b" is refused while "a..b" passes. The prefix
        // itself is not examined.
        if (n.compare(s, stop - s, "..") == 0 && stop - s == 2) return HDFS_S_FAILED;
        s = stop + 1;
    }
    std::string p = prefix;
    if (n[0] != '/') p += '/';
    p += n;
    // A name that already ends in the suffix does not get it twice; for csv the name stays as
    // given.
    if (!csv && (p.size() < 8 || p.compare(p.size() - 8, 8, HDFS_SUFFIX) != 0)) p += HDFS_SUFFIX;
    *out = p;
    return QOV_OK;
}

int64_t HdfsFinalBlockSize(int64_t requested, int32_t rowLength, bool compressed, bool direct, int32_t headerLength) {
    if (rowLength < 1 || requested < 0 || headerLength < 0) return -1;
    // A request of 0 selects the default size, with 24 bytes more for a compressed table.
    int64_t s = requested != 0 ? requested : compressed ? HDFS_DEFAULT_BLOCK + 24 : HDFS_DEFAULT_BLOCK;
    // A block must hold at least one row: a request of 5000 with rows of 100000 becomes 100000, or
    // 100024 when compressed.
    if (s < rowLength) s = compressed ? int64_t{rowLength} + 24 : rowLength;
    // The limit comes before the sums below, so they cannot overflow.
    if (s > (int64_t{1} << 50)) return -1;
    // The direct form counts the header in and rounds up to 4096: 10000 with a header of 500 gives
    // 12288. The helper form leaves the header out and rounds to 512, giving 10240.
    if (direct) return (s + headerLength + 4095) / 4096 * 4096;
    return (s + 511) / 512 * 512;
}

QovStatus HdfsLayOutHeader(const HdfsTableLayout* t, HdfsLayout layout, std::vector<uint8_t>* out, int32_t* trailerAt) {
    out->clear();
    *trailerAt = -1;
    if (t == nullptr || t->rowLength < 1 || t->encoding < 0 || t->callerWordCount < 0 || t->columnCount < 0 ||
        (t->columnCount > 0 && t->columns == nullptr) || (t->callerWordCount > 0 && t->callerWords == nullptr))
        return HDFS_S_FAILED;
    const int32_t fixed = layout == HDFS_LAYOUT_DIRECT ? HDFS_DIRECT_FIXED : HDFS_HELPER_FIXED;
    // Zeroes fill the fields that are not known yet, such as the row count at 24 and, in the
    // direct form, the data length at 48.
    out->assign(static_cast<size_t>(fixed), 0);
    // h is valid only until the vector grows, so the fixed fields are written through it before
    // the first append; later writes go through out->data() again.
    uint8_t* h = out->data();
    memcpy(h, HDFS_SIGNATURE, 8);
    const int32_t version = 1, count = storedColumns(t), encoding = t->encoding != 0 ? t->encoding : kDefaultEncoding;
    const int32_t wordBytes = 4 * t->callerWordCount;
    memcpy(h + 8, &version, 4);
    memcpy(h + 16, &t->rowLength, 4);
    memcpy(h + 20, &count, 4);
    memcpy(h + 32, &t->flags, 4);
    memcpy(h + 36, &encoding, 4);
    if (layout == HDFS_LAYOUT_DIRECT) {
        memcpy(h + 40, &t->blockSize, 8);
        memcpy(h + 92, &wordBytes, 4);
    } else {
        memcpy(h + 40, &wordBytes, 4);
    }
    for (int32_t k = 0; k < t->callerWordCount; ++k) put32(out, t->callerWords[k]);
    for (int32_t k = 0; k < count; ++k) putColumn(out, t->columns[k], k + 1);
    if ((t->flags & HDFS_FLAG_KEYS) != 0) {
        putKeys(out, t->keysA, t->keysACount, false);
        putKeys(out, t->keysB, t->keysBCount, true);
    }
    if ((t->flags & HDFS_FLAG_ENCRYPTED) != 0) {
        // The reader finds the trailer by rounding the end of the keys up to 16, so this padding
        // must stay the same as its sum.
        pad(out, 16);
        *trailerAt = static_cast<int32_t>(out->size());
        out->resize(out->size() + HDFS_TRAILER_BYTES, 0);
        const int32_t trailerVersion = 1;
        memcpy(out->data() + *trailerAt, &trailerVersion, 4);
    } else {
        pad(out, 8);
    }
    if (out->size() > 0x7FFFFFF0u) return HDFS_S_FAILED;
    const int32_t dataOffset = static_cast<int32_t>(out->size());
    // The offset is known only now that the trailer or padding is in place; it is also the length
    // of the whole header.
    memcpy(out->data() + 12, &dataOffset, 4);
    return QOV_OK;
}

// The view is filled step by step, so its fields may be used only after QOV_OK. The order of
// checks matters: the size covers the fixed part before it is read, and dataOffset is bounded
// before anything is measured against it.
QovStatus HdfsReadHeader(const uint8_t* b, int64_t size, HdfsLayout layout, HdfsHeaderView* v) {
    *v = HdfsHeaderView{};
    v->trailerAt = -1;
    const int32_t fixed = layout == HDFS_LAYOUT_DIRECT ? HDFS_DIRECT_FIXED : HDFS_HELPER_FIXED;
    if (b == nullptr || size < fixed || memcmp(b, HDFS_SIGNATURE, 8) != 0) return HDFS_S_BADBLOCK;
    memcpy(&v->dataOffset, b + 12, 4);
    memcpy(&v->rowLength, b + 16, 4);
    memcpy(&v->columnCount, b + 20, 4);
    memcpy(&v->rowCount, b + 24, 8);
    memcpy(&v->flags, b + 32, 4);
    memcpy(&v->encoding, b + 36, 4);
    if (layout == HDFS_LAYOUT_DIRECT) {
        memcpy(&v->blockSize, b + 40, 8);
        memcpy(&v->dataLength, b + 48, 8);
        memcpy(&v->callerBytes, b + 92, 4);
    } else {
        memcpy(&v->callerBytes, b + 40, 4);
    }
    if (v->rowLength < 1 || v->columnCount < 0 || v->rowCount < 0 || v->dataOffset < fixed || v->dataOffset > size)
        return HDFS_S_BADBLOCK;
    if (v->callerBytes < 0 || v->callerBytes % 4 != 0 || v->callerBytes > v->dataOffset - fixed) return HDFS_S_BADBLOCK;
    v->callerAt = fixed;
    v->columnsAt = fixed + v->callerBytes;
    /* walk the columns and key lists: all of them inside the header */
    int32_t at = v->columnsAt;
    HdfsColumnView c{};
    // The column count comes from the block, but a count too large ends at the first column that
    // does not fit. A failed call leaves at unmoved, so the second call returns the same status.
    for (int32_t k = 0; k < v->columnCount; ++k)
        if (HdfsNextColumn(b, v, &at, &c) != QOV_OK) return HdfsNextColumn(b, v, &at, &c);
    v->columnsEnd = at;
    Cursor k{b, at, v->dataOffset};
    if ((v->flags & HDFS_FLAG_KEYS) != 0) {
        for (int list = 0; list < 2; ++list) {
            int32_t n = 0;
            // An entry takes at least 8 bytes, a tag and a text length, so with 40 bytes left a
            // count above 5 is refused before the loop.
            if (!k.i32(&n) || n < 0 || n > (v->dataOffset - k.at) / 8) return HDFS_S_BADBLOCK;
            for (int32_t e = 0; e < n; ++e) {
                int32_t tag = 0, bytes = 0;
                const uint8_t* name = nullptr;
                if (!k.i32(&tag) || !k.text(&name, &bytes)) return HDFS_S_BADBLOCK;
            }
        }
    }
    if ((v->flags & HDFS_FLAG_ENCRYPTED) != 0) {
        // Keys ending at 100 put the trailer at 112.
        const int64_t t = (k.at + 15) / 16 * 16;
        if (t + HDFS_TRAILER_BYTES > v->dataOffset) return HDFS_S_BADBLOCK;
        v->trailerAt = static_cast<int32_t>(t);
        memcpy(&v->trailerVersion, b + t, 4);
        memcpy(&v->checksum, b + t + 4, 4);
        memcpy(&v->cipherLength, b + t + 8, 8);
        memcpy(v->salt, b + t + 16, 16);
        // A newer trailer gets its own status before the cipher length is judged.
        if (v->trailerVersion > 1) return HDFS_S_TRAILERVER;
        if (v->cipherLength < 0 || v->cipherLength % 16 != 0 || v->cipherLength > size - v->dataOffset)
            return HDFS_S_BADBLOCK;
    }
    return QOV_OK;
}

// Start with at on columnsAt and call once for each column. at moves only when the whole column is
// good, and the texts in c point into b, so they last no longer than the block.
QovStatus HdfsNextColumn(const uint8_t* b, const HdfsHeaderView* v, int32_t* at, HdfsColumnView* c) {
    *c = HdfsColumnView{};
    Cursor r{b, *at, v->dataOffset};
    if (!r.text(&c->name, &c->nameBytes) || !r.i32(&c->number) || !r.text(&c->label, &c->labelBytes) ||
        !r.i32(&c->type) || !r.i32(&c->offset) || !r.i32(&c->length) || !r.i32(&c->flags) ||
        !r.text(&c->format, &c->formatBytes) || !r.i32(&c->formatWidth) || !r.i32(&c->formatDecimals) ||
        !r.i32(&c->defaultWidth))
        return HDFS_S_BADBLOCK;
    /* a column must lie inside the row */
    if (c->offset < 0 || c->length < 0 || c->length > v->rowLength - c->offset) return HDFS_S_BADBLOCK;
    *at = static_cast<int32_t>(r.at);
    return QOV_OK;
}
