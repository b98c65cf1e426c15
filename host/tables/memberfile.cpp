/*
** The member file format of host tables (<member>.yxu7bdat) and of their
** index files (<member>.yxu7bndx): checking reads, and writes through an
** exclusive temporary file renamed over the member. Used by tables.cpp.
*/
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tables_impl.h"

namespace qovtab {

namespace {

// The two magics differ, so memberParse refuses an index file and indexFileRead refuses a member
// file at the first eight bytes.
constexpr uint8_t kMagic[8] = {0x93, 'Q', 'T', 'B', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kIndexMagic[8] = {0x93, 'Q', 'I', 'X', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kVersion = 1;
constexpr uint8_t kLittle = 1;
// Fixed offsets shared by memberHeader and memberParse: magic 0, version 8, byte order 12,
// encoding 16, column count 20, slots 24, deleted 32, record length 40, data offset 48, member
// type 56, time 64, hash 72. Moving one means changing both functions.
constexpr size_t kFixed = 80;            /* bytes before the label */
constexpr size_t kHashAt = 72;           /* header hash field */

// Passing an earlier result as h continues that hash, so a range hashed in pieces gives the same
// value as one pass over it. memberParse relies on this.
uint64_t fnv(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    for (size_t k = 0; k < n; k++) { h ^= p[k]; h *= 0x100000001b3ull; }
    return h;
}

// Builds little-endian bytes by shifting, whatever the host's own order. A text is a 16-bit length
// followed by its bytes, with no terminator. put64 overwrites eight bytes that must already be
// there.
struct Out {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { for (int k = 0; k < 2; k++) b.push_back((uint8_t)(v >> (8 * k))); }
    void u32(uint32_t v) { for (int k = 0; k < 4; k++) b.push_back((uint8_t)(v >> (8 * k))); }
    void u64(uint64_t v) { for (int k = 0; k < 8; k++) b.push_back((uint8_t)(v >> (8 * k))); }
    void text(const std::string& s) { u16((uint16_t)s.size()); b.insert(b.end(), s.begin(), s.end()); }
    void put64(size_t at, uint64_t v) { for (int k = 0; k < 8; k++) b[at + k] = (uint8_t)(v >> (8 * k)); }
};

// Bounds-checked reader. The first short read sets bad, and from then on every read returns zero
// or an empty text without moving, so callers can read a run of fields and test bad once. Code
// that sets i directly must keep it within n, or the subtraction in need wraps.
struct In {
    const uint8_t* p;
    size_t n;
    size_t i = 0;
    bool bad = false;
    bool need(size_t k) { if (bad || n - i < k) { bad = true; return false; } return true; }
    uint8_t u8() { if (!need(1)) return 0; return p[i++]; }
    uint16_t u16() { if (!need(2)) return 0; uint16_t v = (uint16_t)(p[i] | (p[i + 1] << 8)); i += 2; return v; }
    uint32_t u32() { if (!need(4)) return 0; uint32_t v = 0; for (int k = 3; k >= 0; k--) v = (v << 8) | p[i + k]; i += 4; return v; }
    uint64_t u64() { if (!need(8)) return 0; uint64_t v = 0; for (int k = 7; k >= 0; k--) v = (v << 8) | p[i + k]; i += 8; return v; }
    std::string text(size_t max) {
        uint16_t len = u16();
        if (len > max || !need(len)) { bad = true; return {}; }
        std::string s((const char*)p + i, len);
        i += len;
        return s;
    }
};

// Empty names and bytes from 0x80 up pass; control characters and names over 32 bytes do not.
bool validFormatName(const std::string& s) {
    for (char c : s) if ((unsigned char)c < 0x20 || c == 0x7F) return false;
    return s.size() <= 32;
}

}  // namespace

// The name stays in the target's directory so that the later rename does not cross file systems.
// With process 12 and counter 3, "/d/a.x" gives "/d/.a.x.12.3.tmp". Takes the session lock, which
// is not recursive, so the caller must not hold it.
std::string tempNameFor(const std::string& path) {
    Session* ses = session();
    uint64_t n = 0;
    if (ses) { std::lock_guard<std::mutex> g(ses->lock); n = ++ses->tempCounter; }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "/." + base + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp";
}

// Continues after short writes and interrupted calls. A size of zero succeeds without reading the
// pointer.
bool writeAll(int fd, const void* bytes, size_t size) {
    const uint8_t* p = (const uint8_t*)bytes;
    while (size > 0) {
        ssize_t w = ::write(fd, p, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        size -= (size_t)w;
    }
    return true;
}

// Takes over fd and tmp: the descriptor is closed on every path, and the temporary file is either
// renamed or removed. The sync comes before the rename so that the final name does not point at
// data still unwritten after a crash.
XoStatus finishTemp(int fd, const std::string& tmp, const std::string& path) {
    bool ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) { ::unlink(tmp.c_str()); return XO_S_IO; }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Makes the rename itself durable. A failure here is not reported, since the new file is
    // already in place.
    if (dfd >= 0) { ::fsync(dfd); ::close(dfd); }
    return XO_OK;
}

// parts and sizes run in parallel. Until the rename the old file is untouched, and a reader that
// has it mapped keeps the old contents afterwards.
XoStatus atomicWrite(const std::string& path, const std::vector<const void*>& parts,
                     const std::vector<size_t>& sizes) {
    const std::string tmp = tempNameFor(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return XO_S_IO;
    for (size_t k = 0; k < parts.size(); k++) {
        if (!writeAll(fd, parts[k], sizes[k])) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return XO_S_IO;
        }
    }
    return finishTemp(fd, tmp, path);
}

XoStatus memberParse(const uint8_t* p, size_t size, Layout* lay, int64_t* slots, int64_t* deleted,
                     size_t* dataOffset) {
    // The two extra bytes are the label's length, the least that can follow the fixed part.
    if (size < kFixed + 2 || std::memcmp(p, kMagic, 8) != 0) return XO_S_CORRUPT;
    In in{p, size};
    in.i = 8;
    uint32_t version = in.u32();
    uint8_t order = in.u8();
    in.i = 16;
    int32_t encoding = (int32_t)in.u32();
    uint32_t ncols = in.u32();
    uint64_t nslots = in.u64();
    uint64_t ndel = in.u64();
    uint64_t reclen = in.u64();
    uint64_t dataOff = in.u64();
    if (version != kVersion || order != kLittle) return XO_S_CORRUPT;
    // Must precede the hash: dataOff bounds the bytes hashed, and a value below 80 would make the
    // length of the last piece wrap.
    if (dataOff > size || dataOff < kFixed || ndel > nslots) return XO_S_CORRUPT;
    /* header hash over [0, dataOff) with the hash field taken as zero */
    uint64_t stored;
    std::memcpy(&stored, p + kHashAt, 8);
    static const uint8_t zero[8] = {0};
    uint64_t h = fnv(p, kHashAt);
    h = fnv(zero, 8, h);
    h = fnv(p + kHashAt + 8, dataOff - kHashAt - 8, h);
    if (h != stored) return XO_S_CORRUPT;
    Layout L;
    L.encoding = encoding;
    L.memtype = fieldText((const char*)p + 56, 8);
    in.i = kFixed;
    L.label = in.text(256);
    // Tested before reserve so that a wild count cannot ask for huge memory. With a data offset of
    // 400, at most (400 - 80) / 8 = 40 columns pass.
    if (ncols > (dataOff - kFixed) / 8) return XO_S_CORRUPT;   /* every column takes more than 8 bytes */
    L.cols.reserve(ncols);
    for (uint32_t c = 0; c < ncols && !in.bad; c++) {
        Column col;
        col.name = in.text(XO_MEMBER_MAX);
        uint8_t type = in.u8();
        col.defaultFormat = in.u8() == 1 ? 1 : 0;     /* the writer's default format (older members: 0) */
        col.length = (int32_t)in.u32();
        col.offset = (int64_t)in.u64();
        col.label = in.text(256);
        col.format = in.text(32);
        col.formatWidth = (int32_t)in.u32();
        col.formatDecimals = (int32_t)in.u32();
        col.informat = in.text(32);
        // Two words that memberHeader writes as zero. Reading them keeps the position right for
        // the next column's name.
        in.u32();
        in.u32();
        if (in.bad) break;
        col.type = type == 'N' ? XO_NUMERIC : (type == 'C' ? XO_CHAR : 0);
        if (!col.type || !validName(col.name.data(), col.name.size(), XO_MEMBER_MAX)) return XO_S_CORRUPT;
        if (col.type == XO_NUMERIC ? col.length != 8 : (col.length < 1 || col.length > XO_MAX_CHAR)) return XO_S_CORRUPT;
        // Written as a subtraction so that offset plus length cannot overflow. With a record
        // length of 20, a column of length 8 at offset 16 is refused because only 4 bytes remain.
        if (col.offset < 0 || (uint64_t)col.offset > reclen || reclen - (uint64_t)col.offset < (uint64_t)col.length) return XO_S_CORRUPT;
        if (!validFormatName(col.format) || !validFormatName(col.informat)) return XO_S_CORRUPT;
        L.cols.push_back(std::move(col));
    }
    // The reader is bounded by the whole file, so a column list that runs on into the slots is
    // caught only here. Stopping short of dataOff is normal because of the padding.
    if (in.bad || in.i > dataOff) return XO_S_CORRUPT;
    if (reclen > (uint64_t)INT32_MAX * 64) return XO_S_CORRUPT;
    L.recordLength = (int64_t)reclen;
    uint64_t slotLen = 1 + reclen;
    // Each slot is one flag byte plus the record. Dividing avoids the overflow that multiplying by
    // an unchecked nslots could cause. With a record length of 24, 100 slots need exactly 2500
    // bytes.
    if ((size - dataOff) % slotLen != 0 || (size - dataOff) / slotLen != nslots) return XO_S_CORRUPT;
    // Results are stored only once every check has passed, and a null pointer skips that result.
    if (lay) *lay = std::move(L);
    if (slots) *slots = (int64_t)nslots;
    if (deleted) *deleted = (int64_t)ndel;
    if (dataOffset) *dataOffset = (size_t)dataOff;
    return XO_OK;
}

// On success m owns the mapping until memberUnmap; on failure nothing stays mapped and m->map is
// not set. The mapping outlives the descriptor, which is closed early.
XoStatus memberMap(const std::string& path, MappedMember* m) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? XO_S_MISSING : XO_S_IO;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { ::close(fd); return XO_S_IO; }
    size_t size = (size_t)st.st_size;
    if (size < kFixed) { ::close(fd); return XO_S_CORRUPT; }
    /* The whole file is read at once below and by the readers: map it populated. */
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return XO_S_IO;
    size_t off = 0;
    XoStatus rc = memberParse((const uint8_t*)map, size, &m->layout, &m->slots, &m->deleted, &off);
    if (rc != XO_OK) { ::munmap(map, size); return rc; }
    /* every flag byte must be 0 (live) or 1 (deleted), and the count must agree */
    const uint8_t* data = (const uint8_t*)map + off;
    const int64_t slotLen = 1 + m->layout.recordLength;
    int64_t dead = 0;
    uint32_t any = 0;   /* every flag or'ed: a bit above bit 0 marks a bad flag */
    /* Four flags a step, the lines ahead asked for early: the pass is bound by memory. */
    const uint8_t* f = data;
    int64_t s = 0;
    for (; s + 4 <= m->slots; s += 4, f += 4 * slotLen) {
        __builtin_prefetch(f + 2048);
        const uint32_t a = f[0], b = f[slotLen], c = f[2 * slotLen], d = f[3 * slotLen];
        any |= a | b | c | d;
        dead += (int64_t)(a + b + c + d);
    }
    // Takes the up to three slots left over: of 10 slots, the loop above handles 8 and this one 2.
    for (; s < m->slots; s++, f += slotLen) {
        any |= f[0];
        dead += f[0];
    }
    // The sum alone would not do: flags 2 and 0 add up to 2 just as 1 and 1 do, but the 2 leaves a
    // bit in any.
    if ((any & 0xFE) != 0 || dead != m->deleted) { ::munmap(map, size); return XO_S_CORRUPT; }
    m->map = map;
    m->size = size;
    m->data = data;
    return XO_OK;
}

// Clearing map makes a second call harmless. Pointers taken from m->data are dead after this.
void memberUnmap(MappedMember* m) {
    if (m->map) ::munmap(m->map, m->size);
    m->map = nullptr;
    m->size = 0;
    m->data = nullptr;
}

// The data offset and hash depend on the finished bytes, so they go in last: padding, then offset,
// then hash. The hash is computed while its own field is zero, as memberParse expects.
void memberHeader(const Layout& lay, int64_t nslots, int64_t ndeleted, std::vector<uint8_t>* header) {
    Out o;
    o.b.insert(o.b.end(), kMagic, kMagic + 8);
    o.u32(kVersion);
    o.u8(kLittle); o.u8(0); o.u8(0); o.u8(0);
    o.u32((uint32_t)lay.encoding);
    o.u32((uint32_t)lay.cols.size());
    o.u64((uint64_t)nslots);
    o.u64((uint64_t)ndeleted);
    o.u64((uint64_t)lay.recordLength);
    o.u64(0);                                   /* data offset, set below */
    char type[8];
    std::memset(type, ' ', 8);
    std::memcpy(type, lay.memtype.data(), lay.memtype.size() < 8 ? lay.memtype.size() : 8);
    o.b.insert(o.b.end(), type, type + 8);
    o.u64((uint64_t)time(nullptr));
    o.u64(0);                                   /* hash, set below */
    o.text(lay.label);
    for (const Column& c : lay.cols) {
        o.text(c.name);
        o.u8(c.type == XO_NUMERIC ? 'N' : 'C');
        o.u8(c.defaultFormat == 1 ? 1 : 0);
        o.u32((uint32_t)c.length);
        o.u64((uint64_t)c.offset);
        o.text(c.label);
        o.text(c.format);
        o.u32((uint32_t)c.formatWidth);
        o.u32((uint32_t)c.formatDecimals);
        o.text(c.informat);
        o.u32(0);
        o.u32(0);
    }
    while (o.b.size() % 8) o.u8(0);
    // Padding has made this a multiple of 8. With no columns and the label "AB", 80 + 2 + 2 = 84
    // bytes grow to 88, and 88 is stored.
    o.put64(48, o.b.size());
    o.put64(kHashAt, 0);
    o.put64(kHashAt, fnv(o.b.data(), o.b.size()));
    *header = std::move(o.b);
}

// slots must hold nslots * (1 + recordLength) bytes, flag byte first in each slot. ndeleted must
// equal the number of flags set to 1, or memberMap will refuse the file.
XoStatus memberWrite(const std::string& path, const Layout& lay, const uint8_t* slots, int64_t nslots,
                     int64_t ndeleted) {
    std::vector<uint8_t> header;
    memberHeader(lay, nslots, ndeleted, &header);
    return atomicWrite(path, {header.data(), slots}, {header.size(), (size_t)(nslots * (1 + lay.recordLength))});
}

// A file that does not exist means no indexes: XO_OK with defs empty. After an error defs may hold
// the entries read so far, so use it only on XO_OK.
XoStatus indexFileRead(const std::string& path, const Layout& lay, std::vector<IndexDefn>* defs) {
    defs->clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return errno == ENOENT ? XO_OK : XO_S_IO;
    std::vector<uint8_t> b;
    uint8_t buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        b.insert(b.end(), buf, buf + got);
        if (b.size() > (64u << 20)) { std::fclose(f); return XO_S_CORRUPT; }
    }
    std::fclose(f);
    if (b.size() < 24 || std::memcmp(b.data(), kIndexMagic, 8) != 0) return XO_S_CORRUPT;
    In in{b.data(), b.size()};
    in.i = 8;
    uint32_t version = in.u32();
    uint32_t count = in.u32();
    uint64_t stored = in.u64();
    // The hash starts at byte 24, after magic, version, count and the hash itself.
    if (version != kVersion || stored != fnv(b.data() + 24, b.size() - 24)) return XO_S_CORRUPT;
    for (uint32_t k = 0; k < count && !in.bad; k++) {
        IndexDefn d;
        d.name = in.text(XO_MEMBER_MAX);
        d.flags = (int16_t)in.u16();
        uint32_t nv = in.u32();
        if (in.bad || nv == 0 || nv > lay.cols.size()) return XO_S_CORRUPT;
        for (uint32_t v = 0; v < nv; v++) {
            int32_t var = (int32_t)in.u32();
            // Column numbers count from 1. A read past the end yields 0 and so is refused here
            // too.
            if (var < 1 || (size_t)var > lay.cols.size()) return XO_S_CORRUPT;
            d.vars.push_back(var);
        }
        if (!validName(d.name.data(), d.name.size(), XO_MEMBER_MAX)) return XO_S_CORRUPT;
        defs->push_back(std::move(d));
    }
    // The count lies outside the hash, and this catches a wrong one: too high runs out of bytes,
    // too low leaves some unread.
    if (in.bad || in.i != b.size()) return XO_S_CORRUPT;
    return XO_OK;
}

// An empty list is stored as no file at all, which indexFileRead reads back as empty. Removing a
// file that is already gone counts as success.
XoStatus indexFileWrite(const std::string& path, const std::vector<IndexDefn>& defs) {
    if (defs.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return XO_S_IO;
        return XO_OK;
    }
    Out o;
    o.b.insert(o.b.end(), kIndexMagic, kIndexMagic + 8);
    o.u32(kVersion);
    o.u32((uint32_t)defs.size());
    // Holds the place of the hash at byte 16, filled in once the definitions after it are written.
    o.u64(0);
    for (const IndexDefn& d : defs) {
        o.text(d.name);
        o.u16((uint16_t)d.flags);
        o.u32((uint32_t)d.vars.size());
        for (int32_t v : d.vars) o.u32((uint32_t)v);
    }
    o.put64(16, fnv(o.b.data() + 24, o.b.size() - 24));
    return atomicWrite(path, {o.b.data()}, {o.b.size()});
}

}  // namespace qovtab
