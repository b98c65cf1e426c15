/*
** The session's directory search list: directories with their librefs in
** which bare member and file names are looked for, adding (also from a
** parenthesised concatenation), removing, emptying and listing, plain file
** resolution, and the walk over a concatenation's quoted paths.
** Callers: the libref table, reference resolution, the client procedure.
*/
#include <cstring>

#include "qov/sup.h"
#include "rskeds.h"
#include "rskmlog.h"
#include "zlibpath.h"

namespace {

constexpr int32_t kTable = 667;
constexpr int32_t kNodesPerBlock = 20;
constexpr const char* kHidden = "<System-specific pathname>";

bool exists(const char* path, int32_t len) { return zfexist(path, len) == 0; }

SearchDirNode* takeNode(RiskSession* s) {
    auto* n = static_cast<SearchDirNode*>(s->searchFree);
    if (n == nullptr) {
        const uint64_t bytes = sizeof(SearchDirNode) * kNodesPerBlock;
        n = static_cast<SearchDirNode*>(s->pool->alloc(s->pool, bytes, QOV_ALLOC_ZERO));
        if (n == nullptr) {
            if (!s->searchOom) xpmlog(598, 2797, "%llu %s", static_cast<unsigned long long>(bytes), "add elements to a list");
            s->searchOom = 1;
            return nullptr;
        }
        for (int32_t i = 0; i + 1 < kNodesPerBlock; ++i) n[i].next = &n[i + 1];
    }
    s->searchFree = n->next;
    std::memset(n, 0, sizeof *n);
    return n;
}

void freeNode(RiskSession* s, SearchDirNode* n) {
    n->next = static_cast<SearchDirNode*>(s->searchFree);
    s->searchFree = n;
}

/* The path of a member (or plain file) in a search directory into out; false when it cannot be built. */
bool memberPath(const SearchDirNode* d, const char* member, int32_t len, const char* type, char* out, int32_t* outLen) {
    if (type == nullptr) {
        *outLen = zlnknam(out, ZPATH_MAX, d->path.text, static_cast<int32_t>(d->path.length), member, len);
        return *outLen >= 0;
    }
    return zxname(out, ZPATH_MAX, outLen, member, len, type, d->path.text, static_cast<int32_t>(d->path.length)) == 0;
}

struct FirstPath {
    char* out;                   /* receives the path */
    int32_t cap;                 /* its capacity */
    int32_t len;                 /* the length taken */
};

int32_t firstPathCb(RiskSession*, const char* path, int32_t len, void* arg) {
    auto* f = static_cast<FirstPath*>(arg);
    f->len = len < f->cap ? len : f->cap;
    std::memcpy(f->out, path, static_cast<size_t>(f->len));
    return -1000;
}

struct AddAll {
    char libref[8];              /* libref of the whole concatenation */
    int32_t append;              /* append switch */
};

int32_t addConcatCb(RiskSession* s, const char* path, int32_t len, void* arg) {
    auto* a = static_cast<AddAll*>(arg);
    rskpthd(s, path, len, a->append, a->libref);
    return 0;
}

struct Rebase {
    const char* rest;            /* the stored text after "!RISKSAMP" */
    int32_t restLen;
    char* out;                   /* 1025 bytes */
    int32_t len;                 /* the joined length, 0 until a try succeeds */
};

int32_t rebaseTry(RiskSession*, const char* path, int32_t len, void* arg) {
    auto* r = static_cast<Rebase*>(arg);
    if (len + r->restLen > 1024) return 0;
    std::memcpy(r->out, path, static_cast<size_t>(len));
    std::memcpy(r->out + len, r->rest, static_cast<size_t>(r->restLen));
    r->out[len + r->restLen] = '\0';
    if (!exists(r->out, len + r->restLen)) return 0;
    r->len = len + r->restLen;
    return 1;
}

}  // namespace

extern "C" {

/*
** Walk the quoted paths of "( 'a' "b" ... )", handing each to cb. 1 with
** note 667/702 for an empty path or a missing closing quote; a nonzero
** answer of cb ends the walk and is returned; 0 at the end.
*/
int32_t rskpthProcessConcatPaths(RiskSession* s, const char* text, int32_t len, RskPathFn cb, void* arg) {
    if (text == nullptr) return 1;
    if (len < 0) len = static_cast<int32_t>(std::strlen(text));
    int32_t at = 0;
    while (at < len && text[at] != '(') ++at;
    ++at;
    for (;;) {
        while (at < len && text[at] != '\'' && text[at] != '"') ++at;
        if (at >= len) return 0;
        const char q = text[at++];
        int32_t end = at;
        while (end < len && text[end] != q) ++end;
        if (end >= len || end == at) {
            if (s != nullptr) rskmlog(&s->msgContext, kTable, 702, len, text);
            return 1;
        }
        const int32_t rc = cb != nullptr ? cb(s, text + at, end - at, arg) : 0;
        if (rc != 0) return rc;
        at = end + 1;
    }
}

int32_t rskpthSinglePathFromPath(RiskSession* s, const NameValue* in, NameValue* out) {
    if (in == nullptr || out == nullptr || in->text == nullptr) return 0;
    int32_t n = static_cast<int32_t>(in->length);
    int32_t lead = 0;
    while (lead < n && in->text[lead] == ' ') ++lead;
    if (lead < n && in->text[lead] == '(') {
        FirstPath f{out->text, static_cast<int32_t>(out->capacity), 0};
        if (rskpthProcessConcatPaths(s, in->text, n, firstPathCb, &f) == -1000) {
            out->length = f.len;
            return 0;
        }
    }
    if (n > out->capacity) n = static_cast<int32_t>(out->capacity);
    std::memcpy(out->text, in->text, static_cast<size_t>(n));
    out->length = n;
    return 0;
}

/*
** Search the directory search list for a member of type (8, in and out:
** a "DATA"/"DATASET" member found only as a view turns it into
** "DATAVIEW"). The first directory holding it; null when none (result then
** holds the member's file name alone).
*/
SearchDirNode* rskpth(RiskSession* s, const char* member, int32_t len, char* type, RskPathText* result) {
    if (s == nullptr || member == nullptr) return nullptr;
    char path[ZPATH_MAX];
    int32_t pl = 0;
    for (auto* d = static_cast<SearchDirNode*>(s->searchHead); d != nullptr; d = d->next) {
        if (!memberPath(d, member, len, type, path, &pl)) continue;
        bool hit = exists(path, pl);
        if (!hit && (std::memcmp(type, "DATA    ", 8) == 0 || std::memcmp(type, "DATASET ", 8) == 0) &&
            zchfext(path, ZPATH_MAX, &pl, "DATAVIEW") == 0 && exists(path, pl)) {
            std::memcpy(type, "DATAVIEW", 8);
            hit = true;
        }
        if (!hit) continue;
        if (result != nullptr) {
            std::memcpy(result->buf, path, static_cast<size_t>(pl) + 1);
            result->text = result->buf;
            result->capacity = 1024;
            result->length = pl;
        }
        if (std::memcmp(d->libref, "RISKSAMP", 8) != 0 && std::memcmp(d->libref, "WORK    ", 8) != 0)
            rskmlog(&s->msgContext, kTable, 161, len, member, d->libref);
        return d;
    }
    if (result != nullptr) {
        int32_t n = 0;
        if (zxname(result->buf, ZPATH_MAX, &n, member, len, type, nullptr, 0) != 0) n = 0;
        result->buf[n] = '\0';
        result->text = result->buf;
        result->capacity = 1024;
        result->length = n;
    }
    return nullptr;
}

/* The first search directory holding a plain file of that name; null when none. */
SearchDirNode* rskpthz(RiskSession* s, const NameValue* file, RskPathText* result) {
    if (s == nullptr || file == nullptr || file->text == nullptr) return nullptr;
    char path[ZPATH_MAX];
    int32_t pl = 0;
    for (auto* d = static_cast<SearchDirNode*>(s->searchHead); d != nullptr; d = d->next) {
        if (!memberPath(d, file->text, static_cast<int32_t>(file->length), nullptr, path, &pl) || !exists(path, pl)) continue;
        if (result != nullptr) {
            std::memcpy(result->buf, path, static_cast<size_t>(pl) + 1);
            result->text = result->buf;
            result->capacity = 1024;
            result->length = pl;
        }
        return d;
    }
    return nullptr;
}

/*
** Add a directory (or each directory of a concatenation, under one libref)
** to the search list: at the tail when appending (a directory already
** listed is kept once), else at the head. A missing directory gives note
** 667/158 and 0; 1 when no libref or node can be had.
*/
int32_t rskpthd(RiskSession* s, const char* dir, int32_t len, int32_t append, const char* libref) {
    if (s == nullptr || dir == nullptr) return 1;
    if (len < 0) len = static_cast<int32_t>(std::strlen(dir));
    if (len > 0 && dir[0] == '(') {
        AddAll a{};
        std::memset(a.libref, ' ', 8);
        if (libref != nullptr && libref[0] != ' ' && libref[0] != '\0') std::memcpy(a.libref, libref, 8);
        else if (rskpthPath2Lib2(s, s->working, nullptr, dir, len, 0, a.libref) != 0) return 1;
        a.append = append;
        rskpthProcessConcatPaths(s, dir, len, addConcatCb, &a);
        return 0;
    }
    if (append)
        for (auto* d = static_cast<SearchDirNode*>(s->searchHead); d != nullptr; d = d->next)
            if (zfphcom(d->path.text, static_cast<int32_t>(d->path.length), dir, len) == 0) return 0;
    if (!exists(dir, len)) {
        rskmlog(&s->msgContext, kTable, 158, len, dir);
        return 0;
    }
    SearchDirNode* n = takeNode(s);
    if (n == nullptr) return 1;
    std::memset(n->libref, ' ', 8);
    if (libref != nullptr && libref[0] != '\0') std::memcpy(n->libref, libref, 8);
    if (rskpthPath2Lib2(s, nullptr, nullptr, dir, len, LIB_KEEP, n->libref) != 0) {
        freeNode(s, n);
        return 1;
    }
    n->library = rskpthGetLib2(s, s->working, n->libref, LIB_NAMED);
    n->path.capacity = 1024;
    n->path.text = n->room;
    if (rskpnam(s, &n->path, dir, len) != 0) {
        freeNode(s, n);
        return 1;
    }
    if (append) {
        if (s->searchTail != nullptr) static_cast<SearchDirNode*>(s->searchTail)->next = n;
        else s->searchHead = n;
        s->searchTail = n;
    } else {
        n->next = static_cast<SearchDirNode*>(s->searchHead);
        s->searchHead = n;
        if (s->searchTail == nullptr) s->searchTail = n;
    }
    return 0;
}

/* Remove the first directory whose full path equals dir's; 1 when none does. */
int32_t rskpthr(RiskSession* s, const char* dir, int32_t len) {
    if (s == nullptr || dir == nullptr) return 1;
    char want[ZPATH_MAX], have[ZPATH_MAX];
    int32_t wl = 0, hl = 0;
    if (zfulpth(dir, len, want, &wl) != 0) return 1;
    SearchDirNode* prev = nullptr;
    for (auto* d = static_cast<SearchDirNode*>(s->searchHead); d != nullptr; prev = d, d = d->next) {
        if (zfulpth(d->path.text, static_cast<int32_t>(d->path.length), have, &hl) != 0) continue;
        if (hl != wl || std::memcmp(have, want, static_cast<size_t>(wl)) != 0) continue;
        if (prev != nullptr) prev->next = d->next;
        else s->searchHead = d->next;
        if (s->searchTail == d) s->searchTail = prev;
        freeNode(s, d);
        return 0;
    }
    return 1;
}

/* Empty the search list into the free list. */
void rskpthf(RiskSession* s) {
    if (s == nullptr || s->searchHead == nullptr) return;
    static_cast<SearchDirNode*>(s->searchTail)->next = static_cast<SearchDirNode*>(s->searchFree);
    s->searchFree = s->searchHead;
    s->searchHead = nullptr;
    s->searchTail = nullptr;
}

/* List the search list: 598/94 with the three header texts, then 598/98 per directory. */
void rskpthp(RiskSession* s, void*, void*, const char* h1, const char* h2, const char* h3) {
    if (s == nullptr) return;
    rskmlog(&s->msgContext, 598, 94, h1 != nullptr ? h1 : "", h2 != nullptr ? h2 : "", h3 != nullptr ? h3 : "");
    int32_t i = 0;
    for (auto* d = static_cast<SearchDirNode*>(s->searchHead); d != nullptr; d = d->next) {
        ++i;
        if (s->hidePaths) {
            const bool temp = (d->library != nullptr && (d->library->flags & LIB_OWNED)) ||
                              (d->libref[0] == 'X' && d->libref[7] != ' ');
            rskmlog(&s->msgContext, 598, 98, i, temp ? "<TEMPLIB>" : d->libref, static_cast<int32_t>(std::strlen(kHidden)),
                    kHidden);
        } else {
            rskmlog(&s->msgContext, 598, 98, i, d->libref, static_cast<int32_t>(d->path.length), d->path.text);
        }
    }
}

/*
** Resolve a plain file for reading: as given when it exists, else by the
** search list when the search-on-miss rule allows. 0 found, 1 not.
*/
int32_t rskpthy(RiskSession* s, const NameValue* ref, RskPathText* result, int32_t msg) {
    if (s == nullptr || ref == nullptr || ref->text == nullptr) return 1;
    const int32_t len = static_cast<int32_t>(ref->length);
    const char* whole = nullptr;
    const char* name = nullptr;
    const char* ext = nullptr;
    int32_t dirLen = 0, nameLen = 0, extLen = 0;
    zchopst(ref->text, len, &whole, &dirLen, &name, &nameLen, &ext, &extLen);
    const int32_t fileLen = ext != nullptr ? nameLen + 1 + extLen : nameLen;
    NameValue file{fileLen, fileLen, const_cast<char*>(name)};
    if (dirLen > 0) {
        if (exists(ref->text, len)) {
            if (result != nullptr) {
                const int32_t n = len < 1023 ? len : 1023;
                std::memcpy(result->buf, ref->text, static_cast<size_t>(n));
                result->buf[n] = '\0';
                result->text = result->buf;
                result->capacity = 1024;
                result->length = n;
            }
            return 0;
        }
        if (!s->searchOnMiss) {
            if (msg) rskmlog(&s->msgContext, kTable, 1520, len, ref->text);
            return 1;
        }
        if (s->modeWord && !msg) return rskpthz(s, &file, result) != nullptr ? 0 : 1;
        if (s->modeWord && msg) rskmlog(&s->msgContext, kTable, 1540, len, ref->text, fileLen, name);
    }
    if (rskpthz(s, &file, result) != nullptr) return 0;
    if (msg) rskmlog(&s->msgContext, kTable, 1510, fileLen, name);
    return 1;
}

/*
** A text stored relative to the sample library ("!RISKSAMP" + rest) joined
** with the first of its directories where the result exists, into out
** (1025 bytes); its length, or 0 when no directory gives an existing path.
*/
int32_t rskpthRebaseSample(RiskSession* s, const char* rest, int32_t restLen, char* out) {
    LibraryNode* n = rskpthGetLib2(s, s->working, "RISKSAMP", LIB_NAMED);
    if (n == nullptr || n->text == nullptr) return 0;
    Rebase r{rest, restLen, out, 0};
    if (n->textLength > 0 && n->text[0] == '(')
        rskpthProcessConcatPaths(s, n->text, static_cast<int32_t>(n->textLength), rebaseTry, &r);
    else
        rebaseTry(s, n->text, static_cast<int32_t>(n->textLength), &r);
    return r.len;
}

}  // extern "C"
