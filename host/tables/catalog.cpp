/*
** Member catalogues: a catalogue is one file <name>.yxu7bcat in a library
** holding named, typed entries (byte streams with a description and a
** modification time). Routines xlopen .. xldclos; every change is written
** at once through a temporary file and a rename.
*/
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

#include "tables_impl.h"

namespace {

using namespace qovtab;

// The file starts with a 24-byte header: these 8 bytes, a 4-byte version, a 4-byte entry count and
// an 8-byte hash at offset 16. The entries follow with no padding, and all numbers are
// little-endian.
constexpr uint8_t kCatMagic[8] = {0x93, 'Q', 'C', 'T', '\r', '\n', 0x1A, '\n'};
// Each handle struct carries its own tag, so a call given a handle of another kind answers
// XO_S_BADARG instead of using its fields.
constexpr uint32_t kCatTag = 0x74636f78u, kEntTag = 0x74656f78u, kDirTag = 0x72646f78u;
// 3653 days of 86400 seconds: ten years with three leap days (1960, 1964, 1968).
constexpr double kEpoch1960 = 315619200.0;   /* seconds from 1960-01-01 to 1970-01-01 */

// One entry in memory. Name plus type identifies it: the name is matched without regard to case,
// the type exactly, so a type must pass through typeOf before it is compared or stored.
struct Entry {
    std::string name;       /* as written */
    std::string type;       /* upper case, no blanks */
    double modified = 0;    /* seconds since 1960 */
    std::string desc;
    std::vector<uint8_t> bytes;
};

}  // namespace

struct XoCatalog {
    uint32_t tag = kCatTag;
    std::string path;             /* catalogue file */
    int32_t mode = 1;             /* 1 read, 2 update */
    std::vector<Entry> entries;
    // Entry and listing handles point back at the catalogue, so xlclose refuses to free it until
    // this is 0 again.
    int32_t open = 0;             /* open entries and listings */
};

// An entry handle works on its own copy of name, type and content, not on a pointer into the
// catalogue's entries, which move when others are added or deleted.
struct XoCatEntry {
    uint32_t tag = kEntTag;
    XoCatalog* cat = nullptr;
    std::string name, type;
    int32_t mode = 1;
    size_t pos = 0;               /* read position */
    std::vector<uint8_t> data;    /* content read or being written */
    std::string desc;
    bool existed = false;
};

struct XoCatDir {
    uint32_t tag = kDirTag;
    XoCatalog* cat = nullptr;
    std::string selector;         /* "" = all */
    // Index into the catalogue's entries of the next one to look at.
    size_t pos = 0;
};

namespace {

// 64-bit FNV-1a: xor first, then multiply. The result is stored in the files, so any change here
// makes existing catalogues read as corrupt. For n = 0 it returns the starting value, which is the
// hash of a catalogue without entries.
uint64_t fnv(const uint8_t* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t k = 0; k < n; k++) { h ^= p[k]; h *= 0x100000001b3ull; }
    return h;
}

void put(std::vector<uint8_t>& b, uint64_t v, int n) { for (int k = 0; k < n; k++) b.push_back((uint8_t)(v >> (8 * k))); }
// Reads an n-byte little-endian number at i and moves i past it. On too few bytes it returns false
// with i and *v untouched. i must not exceed b.size(), or the unsigned subtraction would wrap.
bool get(const std::vector<uint8_t>& b, size_t& i, uint64_t* v, int n) {
    if (b.size() - i < (size_t)n) return false;
    *v = 0;
    // From the highest byte down: bytes 02 01 give 0x01, then 0x0102 = 258.
    for (int k = n - 1; k >= 0; k--) *v = (*v << 8) | b[i + (size_t)k];
    i += (size_t)n;
    return true;
}
bool getText(const std::vector<uint8_t>& b, size_t& i, std::string* s, size_t max) {
    uint64_t n;
    // The length is checked against the caller's maximum and against the bytes left before
    // anything is copied. On failure i may already stand past the length, so the caller has to
    // give up.
    if (!get(b, i, &n, 2) || n > max || b.size() - i < n) return false;
    s->assign((const char*)b.data() + i, (size_t)n);
    i += (size_t)n;
    return true;
}

// Parses the whole file into c->entries. On a bad status some entries may already have been added,
// so the catalogue must be discarded, as xlopen does.
XoStatus loadCatalog(XoCatalog* c) {
    FILE* f = std::fopen(c->path.c_str(), "rb");
    // Only a file that does not exist counts as missing; xlopen creates a new catalogue on that
    // status, and must not do so over one that merely failed to open.
    if (!f) return errno == ENOENT ? XO_S_MISSING : XO_S_IO;
    std::vector<uint8_t> b;
    uint8_t buf[8192];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + got);
    std::fclose(f);
    // With 24 bytes assured, the three header reads below cannot fail, so their results are not
    // checked.
    if (b.size() < 24 || std::memcmp(b.data(), kCatMagic, 8) != 0) return XO_S_CORRUPT;
    size_t i = 8;
    uint64_t version, count, hash;
    get(b, i, &version, 4);
    get(b, i, &count, 4);
    get(b, i, &hash, 8);
    // The hash covers only what follows the header. A wrong count is caught otherwise: too high
    // and the reads run out of bytes, too low and bytes are left over at the end.
    if (version != 1 || hash != fnv(b.data() + 24, b.size() - 24)) return XO_S_CORRUPT;
    for (uint64_t k = 0; k < count; k++) {
        Entry e;
        uint64_t mod, size;
        if (!getText(b, i, &e.name, XO_MEMBER_MAX) || !getText(b, i, &e.type, 8) || !get(b, i, &mod, 8) ||
            !getText(b, i, &e.desc, 256) || !get(b, i, &size, 8) || b.size() - i < size)
            return XO_S_CORRUPT;
        // The time is stored as the bit pattern of the double, so it comes back exactly.
        std::memcpy(&e.modified, &mod, 8);
        e.bytes.assign(b.begin() + (long)i, b.begin() + (long)(i + size));
        i += (size_t)size;
        if (!validName(e.name.data(), e.name.size(), XO_MEMBER_MAX) || !validName(e.type.data(), e.type.size(), 8))
            return XO_S_CORRUPT;
        c->entries.push_back(std::move(e));
    }
    return i == b.size() ? XO_OK : XO_S_CORRUPT;
}

// Writes the fields in exactly the order loadCatalog reads them; the two must change together.
XoStatus saveCatalog(const XoCatalog* c) {
    std::vector<uint8_t> b(kCatMagic, kCatMagic + 8);
    put(b, 1, 4);
    put(b, c->entries.size(), 4);
    // Room for the hash, filled in at offset 16 once the entries behind it are complete.
    put(b, 0, 8);
    for (const Entry& e : c->entries) {
        put(b, e.name.size(), 2); b.insert(b.end(), e.name.begin(), e.name.end());
        put(b, e.type.size(), 2); b.insert(b.end(), e.type.begin(), e.type.end());
        uint64_t mod;
        std::memcpy(&mod, &e.modified, 8);
        put(b, mod, 8);
        put(b, e.desc.size(), 2); b.insert(b.end(), e.desc.begin(), e.desc.end());
        put(b, e.bytes.size(), 8); b.insert(b.end(), e.bytes.begin(), e.bytes.end());
    }
    uint64_t h = fnv(b.data() + 24, b.size() - 24);
    for (int k = 0; k < 8; k++) b[16 + (size_t)k] = (uint8_t)(h >> (8 * k));
    return atomicWrite(c->path, {b.data()}, {b.size()});
}

// Turns an 8-character type field into the form entries are stored and compared in: "source"
// becomes "SOURCE". False for null or a type that is not a valid name.
bool typeOf(const char* type8, std::string* out) {
    if (!type8) return false;
    *out = fieldText(type8, 8);
    for (char& ch : *out) if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 32);
    return validName(out->data(), out->size(), 8);
}

// Lengths are compared first because nameEqualNoCase is given just one length for both texts. The
// pointer returned holds only until an entry is added or erased.
Entry* findEntry(XoCatalog* c, const std::string& name, const std::string& type) {
    for (Entry& e : c->entries) {
        if (e.name.size() == name.size() && nameEqualNoCase(e.name.data(), name.data(), name.size()) && e.type == type)
            return &e;
    }
    return nullptr;
}

bool catOk(const XoCatalog* c) { return c && c->tag == kCatTag; }

// A negative len means a NUL-terminated name. Trailing blanks are dropped, so "ABC  " with len 5
// gives "ABC", and a name of blanks alone is XO_S_EMPTYNAME. The case is kept; *out is set only on
// success.
XoStatus entryName(const char* name, int32_t len, std::string* out) {
    if (!name) return XO_S_BADARG;
    size_t n = len < 0 ? std::strlen(name) : (size_t)len;
    while (n > 0 && name[n - 1] == ' ') n--;
    if (n == 0) return XO_S_EMPTYNAME;
    if (!validName(name, n, XO_MEMBER_MAX)) return XO_S_BADNAME;
    out->assign(name, n);
    return XO_OK;
}

}  // namespace

extern "C" {

/*
** Open the catalogue name of libref (mode 1 read, 2 update: created when
** missing). XO_S_MISSING for a read open of a missing catalogue.
*/
XoStatus xlopen(const char* libref, const char* name, int32_t nameLen, int32_t mode, XoCatalog** out) {
    if (!out || (mode != 1 && mode != 2)) return XO_S_BADARG;
    *out = nullptr;
    Library lib;
    XoStatus rc = libraryFind(libref, &lib);
    if (rc != XO_OK) return rc;
    std::string n;
    rc = entryName(name, nameLen, &n);
    if (rc != XO_OK) return rc;
    // File names are in lower case, so any spelling of the name reaches the same file.
    for (char& ch : n) if (ch >= 'A' && ch <= 'Z') ch = (char)(ch + 32);
    XoCatalog* c = new (std::nothrow) XoCatalog();
    if (!c) return XO_S_NOMEM;
    c->mode = mode;
    // The library's first directory is where a new catalogue goes; the loop replaces this path
    // with the first directory in which the file can be opened.
    c->path = lib.dirs[0] + "/" + n + ".yxu7bcat";
    for (const std::string& d : lib.dirs) {
        FILE* f = std::fopen((d + "/" + n + ".yxu7bcat").c_str(), "rb");
        if (f) { std::fclose(f); c->path = d + "/" + n + ".yxu7bcat"; break; }
    }
    rc = loadCatalog(c);
    if (rc == XO_S_MISSING && mode == 2) {
        if (lib.flags & (XO_LIB_READONLY | XO_LIB_NONEW)) rc = XO_S_MODE;
        else rc = saveCatalog(c);
    }
    // Missing and corrupt reach the caller as they are; every other failure from here, a refused
    // creation included, becomes XO_S_CATOPEN.
    if (rc != XO_OK) { delete c; return rc == XO_S_MISSING ? rc : (rc == XO_S_CORRUPT ? rc : XO_S_CATOPEN); }
    *out = c;
    return XO_OK;
}

/* Close a catalogue; refused (XO_S_MODE) while entries or listings are open. */
XoStatus xlclose(XoCatalog* c) {
    if (!catOk(c)) return XO_S_BADARG;
    if (c->open) return XO_S_MODE;
    c->tag = 0;
    delete c;
    return XO_OK;
}

/* Open entry name of type (8 characters) for reading (1) or writing (2, content replaced). */
XoStatus xlmopen(XoCatalog* c, const char* name, int32_t nameLen, const char* type, int32_t mode, XoCatEntry** out) {
    if (!catOk(c) || !out || (mode != 1 && mode != 2)) return XO_S_BADARG;
    *out = nullptr;
    if (mode == 2 && c->mode != 2) return XO_S_MODE;
    std::string n, t;
    XoStatus rc = entryName(name, nameLen, &n);
    if (rc != XO_OK) return rc;
    if (!typeOf(type, &t)) return XO_S_BADTYPE;
    Entry* e = findEntry(c, n, t);
    if (!e && mode == 1) return XO_S_MISSING;
    XoCatEntry* h = new (std::nothrow) XoCatEntry();
    if (!h) return XO_S_NOMEM;
    h->cat = c;
    h->name = n;
    h->type = t;
    h->mode = mode;
    h->existed = e != nullptr;
    // A reader gets a copy of the content, so later writes or deletes do not disturb it. A writer
    // starts empty but sees the old description; the stored entry stays as it is until xlmclose.
    if (e) { h->desc = e->desc; if (mode == 1) h->data = e->bytes; }
    c->open++;
    *out = h;
    return XO_OK;
}

XoStatus xlminfo(XoCatEntry* e, int64_t* size, XoMemberAttr* attr) {
    if (!e || e->tag != kEntTag) return XO_S_BADARG;
    // For an entry being written this is the number of bytes written so far.
    if (size) *size = (int64_t)e->data.size();
    if (attr) {
        std::memset(attr, 0, sizeof *attr);
        attr->descLen = (int16_t)e->desc.size();
        // At most 256 bytes: loadCatalog and xlmclose both hold descriptions to that length.
        std::memcpy(attr->desc, e->desc.data(), e->desc.size());
    }
    return XO_OK;
}

/* Read up to len bytes; *got 0 and XO_S_EOF at the end. */
XoStatus xlmread(XoCatEntry* e, void* buf, int64_t len, int64_t* got) {
    if (!e || e->tag != kEntTag || !got || len < 0 || (!buf && len)) return XO_S_BADARG;
    if (e->mode != 1) return XO_S_MODE;
    // pos never passes the size, so this cannot wrap. Ten bytes read 8 at a time give 8, then 2,
    // then 0 with XO_S_EOF; a read of length 0 gives XO_OK even at the end.
    size_t n = e->data.size() - e->pos;
    if ((size_t)len < n) n = (size_t)len;
    if (n > 0) std::memcpy(buf, e->data.data() + e->pos, n);   /* an empty entry has no bytes to point at */
    e->pos += n;
    *got = (int64_t)n;
    return n == 0 && len > 0 ? XO_S_EOF : XO_OK;
}

XoStatus xlmwrite(XoCatEntry* e, const void* buf, int64_t len) {
    if (!e || e->tag != kEntTag || len < 0 || (!buf && len)) return XO_S_BADARG;
    if (e->mode != 2) return XO_S_MODE;
    const uint8_t* p = (const uint8_t*)buf;
    // Appends to the handle's buffer only; the catalogue and its file change at xlmclose.
    e->data.insert(e->data.end(), p, p + len);
    return XO_OK;
}

/*
** Close an entry. A written entry is stored (with attr's description when
** given) when keep is 1; with keep 0 nothing changes. The catalogue file is
** rewritten at once.
*/
XoStatus xlmclose(XoCatEntry* e, int32_t keep, const XoMemberAttr* attr) {
    // A refused argument leaves the handle open, so the caller can and must close it again. Past
    // these checks the handle is freed whatever saveCatalog returns.
    if (!e || e->tag != kEntTag || (keep != 0 && keep != 1)) return XO_S_BADARG;
    if (attr && (attr->descLen < 0 || attr->descLen > 256)) return XO_S_BADARG;
    XoCatalog* c = e->cat;
    XoStatus rc = XO_OK;
    if (e->mode == 2 && keep) {
        // Looked up now rather than remembered from the open, as entries may have been added or
        // deleted since. If two handles write the same entry, the last one closed wins.
        Entry* x = findEntry(c, e->name, e->type);
        if (!x) {
            c->entries.push_back(Entry());
            x = &c->entries.back();
            x->name = e->name;
            x->type = e->type;
        }
        x->bytes = std::move(e->data);
        // Without attr an existing entry keeps its description and a new one has none.
        if (attr) x->desc.assign(attr->desc, (size_t)attr->descLen);
        x->modified = (double)time(nullptr) + kEpoch1960;
        rc = saveCatalog(c);
    }
    c->open--;
    e->tag = 0;
    delete e;
    return rc;
}

/* 0 when the entry exists, else XO_S_MISSING. */
XoStatus xlmfind(XoCatalog* c, const char* name, int32_t nameLen, const char* type) {
    if (!catOk(c)) return XO_S_BADARG;
    std::string n, t;
    XoStatus rc = entryName(name, nameLen, &n);
    if (rc != XO_OK) return rc;
    if (!typeOf(type, &t)) return XO_S_BADTYPE;
    return findEntry(c, n, t) ? XO_OK : XO_S_MISSING;
}

// Handles already open on the entry keep working from their own copies; a writer closed with keep
// 1 afterwards adds the entry again.
XoStatus xlmdel(XoCatalog* c, const char* name, int32_t nameLen, const char* type) {
    if (!catOk(c)) return XO_S_BADARG;
    if (c->mode != 2) return XO_S_MODE;
    std::string n, t;
    XoStatus rc = entryName(name, nameLen, &n);
    if (rc != XO_OK) return rc;
    if (!typeOf(type, &t)) return XO_S_BADTYPE;
    for (size_t k = 0; k < c->entries.size(); k++) {
        Entry& e = c->entries[k];
        if (e.type == t && e.name.size() == n.size() && nameEqualNoCase(e.name.data(), n.data(), n.size())) {
            c->entries.erase(c->entries.begin() + (long)k);
            return saveCatalog(c);
        }
    }
    return XO_S_MISSING;
}

/* List the entries: selector "ALLNM   " (or blank) for all, else a member type. */
XoStatus xldopen(XoCatalog* c, const char* selector, XoCatDir** out) {
    if (!catOk(c) || !out) return XO_S_BADARG;
    *out = nullptr;
    std::string sel = selector ? fieldText(selector, 8) : std::string();
    for (char& ch : sel) if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 32);
    // An empty selector stands for all entries from here on.
    if (sel == "ALLNM") sel.clear();
    if (!sel.empty() && !validName(sel.data(), sel.size(), 8)) return XO_S_BADTYPE;
    XoCatDir* d = new (std::nothrow) XoCatDir();
    if (!d) return XO_S_NOMEM;
    d->cat = c;
    d->selector = sel;
    c->open++;
    *out = d;
    return XO_OK;
}

// Hands out the next matching entry in stored order, reading the live catalogue rather than a
// snapshot taken at xldopen.
XoStatus xldread(XoCatDir* d, XoCatDirEntry* out) {
    if (!d || d->tag != kDirTag || !out) return XO_S_BADARG;
    const auto& es = d->cat->entries;
    while (d->pos < es.size() && !d->selector.empty() && es[d->pos].type != d->selector) d->pos++;
    if (d->pos >= es.size()) return XO_S_EOF;
    const Entry& e = es[d->pos++];
    std::memset(out, 0, sizeof *out);
    out->nameLen = (int16_t)e.name.size();
    // Name and type are padded with blanks and not NUL-terminated; nameLen gives the name's true
    // length.
    std::memset(out->name, ' ', sizeof out->name);
    std::memcpy(out->name, e.name.data(), e.name.size());
    std::memset(out->type, ' ', 8);
    std::memcpy(out->type, e.type.data(), e.type.size());
    out->modified = e.modified;
    out->descLen = (int16_t)e.desc.size();
    std::memcpy(out->desc, e.desc.data(), e.desc.size());
    return XO_OK;
}

XoStatus xldclos(XoCatDir* d) {
    if (!d || d->tag != kDirTag) return XO_S_BADARG;
    // Gives back the count taken by xldopen, without which xlclose would keep refusing.
    d->cat->open--;
    d->tag = 0;
    delete d;
    return XO_OK;
}

}  // extern "C"
