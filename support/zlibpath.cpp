/*
** Library and file-path helpers (the z family): librefs made or reused
** for directories, paths built, split, joined, tested and masked, and
** directories created, walked, emptied and removed through the host's
** file references. Walks never follow symbolic links; every result
** buffer has a capacity and a result that does not fit is refused.
*/
#include "zlibpath.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "qovcmp.h"

namespace {

const char kBlankRef[9] = "        ";

struct ExtRow {
    const char* type;        /* member type, blank-padded to 8 */
    const char* ext;         /* file extension */
};

const ExtRow kExtensions[] = {
    {"CATALOG ", "yxu7bcat"}, {"DATA    ", "yxu7bdat"}, {"DATASET ", "yxu7bdat"},
    {"UTILITY ", "yxu7butl"}, {"PUTILITY", "yxu7bput"}, {"INDEX   ", "yxu7bndx"},
    {"MDDB    ", "yxu7bmdb"}, {"VIEW    ", "yxu7bvew"}, {"DATAVIEW", "yxu7bvew"},
};

int32_t lengthOf(const char* t, int32_t len) {
    if (t == nullptr) return 0;
    return len < 0 ? wzstlen(t) : len;
}

bool notAssigned(XoStatus st) {
    return (static_cast<uint32_t>(st) & XO_CODE_MASK) == static_cast<uint32_t>(QOVS_S_NOTASSIGNED);
}

/* Switches the boolean option GENERIC off; *was keeps whether it was on. */
void genericOff(int32_t* was) {
    *was = 0;
    if (xoptbgt("GENERIC", -1, was) != 0) *was = 0;
    if (*was) xoptbst("GENERIC", -1, 0);
}

void genericRestore(int32_t was) {
    if (was) xoptbst("GENERIC", -1, 1);
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

/* n bytes of src lower-cased into dst: the host's table 3, else by ASCII. */
void lowerCopy(const char* src, char* dst, int32_t n) {
    if (wztxxlt(WZ_XLT_LOWER, src, dst, n) == 0) return;
    for (int32_t i = 0; i < n; ++i) dst[i] = lowerAscii(src[i]);
}

/* The kind of a path without following a link: 1 directory, 0 anything else, -1 missing. */
int32_t kindNoFollow(const char* path) {
    struct stat sb;
    if (::lstat(path, &sb) != 0) return -1;
    return S_ISDIR(sb.st_mode) ? 1 : 0;
}

/*
** Opens dir (len bytes, empty: ".") as a directory under a temporary
** reference; prefix receives "dir/" and its length. Returns 0, -1 when the
** directory does not exist and 1 for any other failure.
*/
int32_t openDir(const char* dir, int32_t len, char* ref, char* prefix, int32_t* plen, void** walk) {
    if (len <= 0) {
        dir = ".";
        len = 1;
    }
    if (len + 2 > ZPATH_MAX) return 1;
    std::memcpy(prefix, dir, static_cast<size_t>(len));
    int32_t n = len;
    if (prefix[n - 1] != '/') prefix[n++] = '/';
    prefix[n] = '\0';
    *plen = n;
    std::memcpy(ref, kBlankRef, 9);
    QovStatus st = xxrasgn(ref, "DISK    ", prefix, n);
    if (st != 0) return st == QOVS_S_NOFILE ? -1 : 1;
    st = xxrdopn(ref, walk);
    if (st != 0) {
        xxrdasg(ref);
        return st == QOVS_S_NOFILE ? -1 : 1;
    }
    return 0;
}

/*
** The next entry's full path into path (prefix already there): 1 an entry,
** 0 the end, 2 an entry skipped because it does not fit.
*/
int32_t nextEntry(void* walk, char* path, int32_t plen, int32_t* pathLen) {
    for (;;) {
        char name[ZPATH_MAX];
        int64_t nl = 0;
        QovStatus st = xxdnext(walk, name, sizeof name, &nl);
        if (st == QOVS_S_NOMORE) return 0;
        if (st != 0) return 0;
        if ((nl == 1 && name[0] == '.') || (nl == 2 && name[0] == '.' && name[1] == '.')) continue;
        if (plen + nl + 1 > ZPATH_MAX) return 2;
        std::memcpy(path + plen, name, static_cast<size_t>(nl));
        path[plen + nl] = '\0';
        *pathLen = plen + static_cast<int32_t>(nl);
        return 1;
    }
}

/* Libref search of zlibnam and zlibnm2 after a candidate was chosen (steps 3 to 6). */
int32_t assignAndReuse(const char* dir, int32_t len, const char* cand, const char* engine,
                       bool assign, char* libref, char* pathBuf, int32_t* pathLen, int32_t* newLibref) {
    if (assign) {
        XoStatus st = xhlasn2(cand, engine, dir, len, 0, nullptr);
        if (st < 0) {
            xprrlog(static_cast<QovStatus>(st));
            xpmlog(ZPATH_SET_LIB, ZPATH_MSG_ASSIGN, "%.*s", len, dir);
            return 1;
        }
    }
    XoLibInfo mine{};
    std::memcpy(mine.libref, cand, 8);
    XoStatus st = xhlinf2(&mine);
    if (st < 0 || mine.pathLen > ZPATH_MAX) {
        if (st < 0) xprrlog(static_cast<QovStatus>(st));
        xpmlog(ZPATH_SET_LIB, ZPATH_MSG_INFO, "%.*s", len, dir);
        if (assign) xhldas2(cand);
        return 1;
    }
    std::memcpy(libref, cand, 8);
    if (pathBuf != nullptr && pathLen != nullptr) {
        *pathLen = mine.pathLen;
        std::memcpy(pathBuf, mine.path, static_cast<size_t>(mine.pathLen));
    }
    if (!assign) {
        /* a libref found on the directory is somebody's: reused as it is, never deassigned */
        if (newLibref != nullptr) *newLibref = 0;
        return 0;
    }
    int64_t cursor = 0;
    XoLibInfo other{};
    while (xhlnxt2(&cursor, &other) == XO_OK) {
        if (zcomstr(other.libref, cand, 8) == 0 || other.path == nullptr || other.pathLen == 0)
            continue;
        if (zfphcom(other.path, other.pathLen, mine.path, mine.pathLen) == 0 &&
            std::memcmp(other.engine, mine.engine, 8) == 0) {
            std::memcpy(libref, other.libref, 8);
            xhldas2(cand);
            return 0;
        }
    }
    if (newLibref != nullptr) *newLibref = 1;
    return 0;
}

void engineOf(const char* engine, char* out) {
    if (engine != nullptr && engine[0] != ' ' && engine[0] != '\0') {
        std::memcpy(out, engine, 8);
    } else {
        std::memset(out, ' ', 8);
    }
}

/* True when candidate is not assigned. */
bool freeLibref(const char* cand) {
    XoLibInfo info{};
    std::memcpy(info.libref, cand, 8);
    return notAssigned(xhlinf2(&info));
}

/* The hashed candidates of zlibnam: seeds 0..99; false when all are taken. */
bool hashedCandidate(const char* dir, int32_t len, char* cand) {
    for (uint64_t seed = 0; seed < 100; ++seed) {
        znammgl(cand, 8, 'X', dir, len, 0, seed);
        if (freeLibref(cand)) return true;
    }
    return false;
}

int32_t zlibnamInner(const char* dir, int32_t len, char* libref, char* pathBuf, int32_t* pathLen,
                     int32_t* newLibref, const char* engine) {
    char eng[8];
    engineOf(engine, eng);
    char cand[8];
    if (!hashedCandidate(dir, len, cand)) {
        xebug("zlibnam: bias=%i directory=%.*s", 100, len, dir);
        return 1;
    }
    return assignAndReuse(dir, len, cand, eng, true, libref, pathBuf, pathLen, newLibref);
}

/* 0 free, 1 assigned to this very directory with a blank or V engine, 2 taken otherwise. */
int32_t nameCandidate(const char* cand, const char* dir, int32_t len) {
    XoLibInfo info{};
    std::memcpy(info.libref, cand, 8);
    XoStatus st = xhlinf2(&info);
    if (notAssigned(st)) return 0;
    if (st == XO_OK && (info.engine[0] == ' ' || info.engine[0] == 'V') && info.pathLen == len &&
        info.path != nullptr && std::memcmp(info.path, dir, static_cast<size_t>(len)) == 0)
        return 1;
    return 2;
}

int32_t zlibnm2Inner(const char* dir, int32_t len, char* libref, char* pathBuf, int32_t* pathLen,
                     int32_t* newLibref, const char* engine) {
    char eng[8];
    engineOf(engine, eng);
    const char* name = nullptr;
    int32_t nameLen = 0;
    zchopst(dir, len, nullptr, nullptr, &name, &nameLen, nullptr, nullptr);
    char base[8];
    std::memset(base, ' ', 8);
    int32_t bl = nameLen < 8 ? nameLen : 8;
    if (name != nullptr && bl > 0) std::memcpy(base, name, static_cast<size_t>(bl));
    bool ok = bl > 0;
    for (int32_t i = bl - 1; ok && i >= 1; --i) {
        char c = base[i];
        ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }
    if (ok) ok = (base[0] >= 'A' && base[0] <= 'Z') || (base[0] >= 'a' && base[0] <= 'z') || base[0] == '_';
    if (!ok) {
        std::memset(base, ' ', 8);
        base[0] = 'X';
        bl = 1;
    }
    for (char& c : base) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;   /* librefs are upper case */
    char cand[8];
    for (int32_t k = -1; k < 100; ++k) {
        std::memcpy(cand, base, 8);
        if (k >= 0 && k < 10) {
            cand[bl < 8 ? bl : 7] = static_cast<char>('0' + k);
        } else if (k >= 10) {
            int32_t at = bl < 7 ? bl : 6;
            cand[at] = static_cast<char>('0' + k / 10);
            cand[at + 1] = static_cast<char>('0' + k % 10);
        }
        int32_t use = nameCandidate(cand, dir, len);
        if (use != 2)
            return assignAndReuse(dir, len, cand, eng, use == 0, libref, pathBuf, pathLen, newLibref);
    }
    if (!hashedCandidate(dir, len, cand)) {
        xebug("zlibnm2: bias=%i directory=%.*s", 100, len, dir);
        return 1;
    }
    return assignAndReuse(dir, len, cand, eng, true, libref, pathBuf, pathLen, newLibref);
}

/* Splits path at its last '/': parent into parent (ZPATH_MAX), last name into last. */
bool splitParent(const char* path, int32_t len, char* parent, int64_t* pl, char* last, int64_t* ll) {
    return xxname2(path, len, parent, ZPATH_MAX, pl, last, ZPATH_MAX, ll) == 0;
}

/* Assigns path to a fresh DISK ref, asks op of it and frees the ref: 0 when both succeed, 1 otherwise. */
template <class Op>
int32_t onDiskRef(const char* path, int32_t len, Op op) {
    char ref[9];
    std::memcpy(ref, kBlankRef, 9);
    if (xxrasgn(ref, "DISK    ", path, len) != 0) return 1;
    QovStatus st = op(ref);
    xxrdasg(ref);
    return st == 0 ? 0 : 1;
}

}  // namespace

/* ===================================================================== Librefs */

/*
** A libref for the directory dir (len bytes): an older libref on the same
** path and engine when there is one (*newLibref 0), else a new hashed one
** beginning with 'X' (*newLibref 1). The path is copied into pathBuf
** (ZPATH_MAX bytes, no terminator) when pathBuf and pathLen are given.
** Returns 0, or 1 after the host's messages.
*/
int32_t zlibnam(const char* dir, int32_t len, char* libref, char* pathBuf, int32_t* pathLen,
                int32_t* newLibref, const char* engine) {
    if (newLibref != nullptr) *newLibref = 0;
    if (dir == nullptr || libref == nullptr) return 1;
    len = lengthOf(dir, len);
    int32_t was;
    genericOff(&was);
    int32_t r = zlibnamInner(dir, len, libref, pathBuf, pathLen, newLibref, engine);
    genericRestore(was);
    return r;
}

/*
** As zlibnam, but the libref is first taken from the directory's last name
** (at most 8 characters, a valid name, else X), then with the suffixes 0
** to 99, then hashed. A libref already assigned to this very directory is
** reused as it is: never deassigned, never reported as new.
*/
int32_t zlibnm2(const char* dir, int32_t len, char* libref, char* pathBuf, int32_t* pathLen,
                int32_t* newLibref, const char* engine) {
    if (newLibref != nullptr) *newLibref = 0;
    if (dir == nullptr || libref == nullptr) return 1;
    len = lengthOf(dir, len);
    int32_t was;
    genericOff(&was);
    int32_t r = zlibnm2Inner(dir, len, libref, pathBuf, pathLen, newLibref, engine);
    genericRestore(was);
    return r;
}

/* The path of the assigned libref equal to libref ignoring case; 1 when none. */
int32_t zlib2ph(const char* libref, const char** path, int32_t* pathLen) {
    if (libref == nullptr) return 1;
    int32_t was;
    genericOff(&was);
    int32_t r = 1;
    int64_t cursor = 0;
    XoLibInfo info{};
    while (xhlnxt2(&cursor, &info) == XO_OK) {
        if (zcomstr(info.libref, libref, 8) == 0) {
            if (path != nullptr) *path = info.path;
            if (pathLen != nullptr) *pathLen = info.pathLen;
            r = 0;
            break;
        }
    }
    genericRestore(was);
    return r;
}

/* 0 when len bytes of a and b are equal after upper-casing (also for len <= 0), else 1. */
int32_t zcomstr(const char* a, const char* b, int32_t len) {
    if (len <= 0) return 0;
    if (a == nullptr || b == nullptr) return 1;
    for (int32_t i = 0; i < len; ++i) {
        char x = a[i];
        char y = b[i];
        if (wztxxlt(WZ_XLT_UPPER, &x, &x, 1) != 0) x = x >= 'a' && x <= 'z' ? static_cast<char>(x - 32) : x;
        if (wztxxlt(WZ_XLT_UPPER, &y, &y, 1) != 0) y = y >= 'a' && y <= 'z' ? static_cast<char>(y - 32) : y;
        if (x != y) return 1;
    }
    return 0;
}

/* Calls xhlinf2 with GENERIC switched off; returns its status. */
XoStatus zpthlinfo(XoLibInfo* info) {
    int32_t was;
    genericOff(&was);
    XoStatus st = xhlinf2(info);
    genericRestore(was);
    return st;
}

/* The engine of an assigned libref into engine (8 characters); 1 when not assigned. */
int32_t zlibeng(const char* libref, char* engine) {
    if (libref == nullptr || engine == nullptr) return 1;
    XoLibInfo info{};
    std::memcpy(info.libref, libref, 8);
    if (xhlinf2(&info) != XO_OK) return 1;
    std::memcpy(engine, info.engine, 8);
    return 0;
}

/* ===================================================================== Files */

/*
** The full physical path of a name (a parenthesised list: its first quoted
** element) into out (ZPATH_MAX bytes, at most 1023 used, no terminator).
*/
int32_t zfulpth(const char* name, int32_t len, char* out, int32_t* outLen) {
    if (out == nullptr || outLen == nullptr) return 1;
    len = lengthOf(name, len);
    const char* p = name;
    int32_t n = len;
    if (n == 0) {
        p = ".";
        n = 1;
    } else {
        int32_t i = 0;
        while (i < n && p[i] == ' ') ++i;
        if (i < n && p[i] == '(') {
            int32_t q = i + 1;
            while (q < n && p[q] != '\'' && p[q] != '"') ++q;
            if (q >= n - 1) return 1;
            int32_t e = q + 1;
            while (e < n && p[e] != p[q]) ++e;
            if (e >= n || e == q + 1) {
                xpmlog(ZPATH_SET_NAME, ZPATH_MSG_LIST, "%.*s", len, name);
                return 1;
            }
            p = name + q + 1;
            n = e - q - 1;
        }
    }
    char ref[9];
    std::memcpy(ref, kBlankRef, 9);
    if (xxrasgn(ref, "DISK    ", p, n) != 0) return 1;
    QovsFileInfo info{};
    if (xxrinfo(0, ref, nullptr, sizeof info, &info) != 0 || info.path == nullptr) {
        xxrdasg(ref);
        return 1;
    }
    int32_t pl = info.pathLen < ZPATH_MAX - 1 ? info.pathLen : ZPATH_MAX - 1;
    char buf[ZPATH_MAX];
    std::memcpy(buf, info.path, static_cast<size_t>(pl));
    xxrdasg(ref);
    *outLen = pl;
    std::memcpy(out, buf, static_cast<size_t>(pl));
    return 0;
}

/* Deletes a file (a symbolic link itself, never its target): 0 deleted, 1 not. */
int32_t zfildel(const char* path, int32_t len) {
    if (path == nullptr) return 1;
    return onDiskRef(path, lengthOf(path, len), xxrdele);
}

/* 0 when the file or directory exists, 1 otherwise. */
int32_t zfexist(const char* path, int32_t len) {
    if (path == nullptr) return 1;
    return onDiskRef(path, lengthOf(path, len), xxrexsp);
}

/* 0 when the path (explicit length) opens as a directory, 1 otherwise. */
int32_t zisdir(const char* path, int32_t len) {
    if (path == nullptr || len < 0) return 1;
    return onDiskRef(path, len, [](const char* ref) {
        void* walk = nullptr;
        QovStatus st = xxrdopn(ref, &walk);
        if (st == 0) xxdclos(walk);
        return st;
    });
}

/*
** Whether member name of type exists in libref (0 exists). A type
** beginning with DATA (any case) is asked as DATA, then as VIEW.
*/
QovStatus zdfxst(const char* libref, const char* name, int32_t len, const char* type) {
    if (libref == nullptr || name == nullptr || type == nullptr) return QOV_S_BADARG;
    len = lengthOf(name, len);
    if (len <= 0 || len > 32) return ZPATH_S_BADNAME;
    QovsMemberExist rec{};
    std::memcpy(rec.libref, libref, 8);
    rec.nameLen = static_cast<int16_t>(len);
    std::memcpy(rec.name, name, static_cast<size_t>(len));
    if (zcomstr(type, "DATA", 4) == 0) {
        std::memcpy(rec.memberType, "DATA    ", 8);
        QovStatus st = xdfxst2(&rec);
        if (st == 0) return 0;
        std::memcpy(rec.memberType, "VIEW    ", 8);
        return xdfxst2(&rec);
    }
    std::memcpy(rec.memberType, type, 8);
    return xdfxst2(&rec);
}

/* The file extension of a member type (8 characters, exact) into ext (8 characters). */
QovStatus zfilext(const char* type, char* ext) {
    if (type == nullptr || ext == nullptr) return ZPATH_S_BADTYPE;
    for (const ExtRow& r : kExtensions) {
        if (std::memcmp(r.type, type, 8) == 0) {
            std::memcpy(ext, r.ext, 8);
            return 0;
        }
    }
    return ZPATH_S_BADTYPE;
}

/* A member type is given when it is not null and begins with neither a blank nor '*'. */
static bool typeGiven(const char* type) { return type != nullptr && type[0] != ' ' && type[0] != '*'; }

/*
** Builds dir/name.ext into out (capacity cap bytes, NUL-terminated): the
** name lower-cased, the extension of type. *outLen receives the length.
** 0x80001015 for a type outside the table; 0x80001010 for an empty name or
** a result that does not fit (nothing is then written).
*/
QovStatus zxname(char* out, int32_t cap, int32_t* outLen, const char* name, int32_t nameLen,
                 const char* type, const char* dir, int32_t dirLen) {
    char ext[9] = {0};
    int32_t el = 0;
    if (typeGiven(type)) {
        if (zfilext(type, ext) != 0) return ZPATH_S_BADTYPE;
        el = wzstrip(ext, 8);
    }
    int32_t dl = 0;
    if (dir != nullptr) dl = dirLen < 0 ? wzstrip(dir, wzstlen(dir)) : dirLen;
    if (name == nullptr || nameLen <= 0 || name[0] == '\0') return ZPATH_S_BADNAME;
    bool slash = dl > 0 && dir[dl - 1] != '/';
    int64_t need = dl + (slash ? 1 : 0) + nameLen + (el > 0 ? el + 1 : 0) + 1;
    if (out == nullptr || need > cap) return ZPATH_S_BADNAME;
    int32_t o = 0;
    if (dl > 0) {
        std::memmove(out, dir, static_cast<size_t>(dl));
        o = dl;
        if (slash) out[o++] = '/';
    }
    lowerCopy(name, out + o, nameLen);
    o += nameLen;
    if (el > 0) {
        out[o++] = '.';
        std::memcpy(out + o, ext, static_cast<size_t>(el));
        o += el;
    }
    out[o] = '\0';
    if (outLen != nullptr) *outLen = o;
    return 0;
}

/*
** Replaces the extension of the path in path (capacity cap; *len its
** length, or len null: NUL-terminated) by that of type, or appends it.
** 0x80001015 for no type or one outside the table, 1 when the path has no
** file name or the result does not fit (the path is then unchanged).
*/
QovStatus zchfext(char* path, int32_t cap, int32_t* len, const char* type) {
    char ext[9] = {0};
    if (!typeGiven(type) || zfilext(type, ext) != 0) return ZPATH_S_BADTYPE;
    if (path == nullptr) return 1;
    int32_t el = wzstrip(ext, 8);
    int32_t pl = len != nullptr ? *len : wzstlen(path);
    const char* nm = nullptr;
    int32_t nl = 0;
    const char* ex = nullptr;
    int32_t xl = 0;
    zchopst(path, pl, nullptr, nullptr, &nm, &nl, &ex, &xl);
    if (nl == 0 || path[pl - 1] == '/') return 1;   /* a directory path has no file name */
    int32_t at = xl > 0 ? static_cast<int32_t>(ex - path) : pl;
    int32_t dot = xl > 0 ? 0 : 1;
    if (static_cast<int64_t>(at) + dot + el + 1 > cap) return 1;
    if (dot) path[at++] = '.';
    std::memcpy(path + at, ext, static_cast<size_t>(el));
    at += el;
    path[at] = '\0';
    if (len != nullptr) *len = at;
    return 0;
}

/*
** Splits a path: directory length (up to and including the last '/'),
** name (to the first '.' of the last component) and extension (behind that
** '.'; null when none). A path ending in '/' gives its last directory name
** and no extension. Every output is optional. Always 0.
*/
int32_t zchopst(const char* path, int32_t len, const char** whole, int32_t* dirLen,
                const char** name, int32_t* nameLen, const char** ext, int32_t* extLen) {
    len = lengthOf(path, len);
    int32_t dl = 0;
    const char* nm = path;
    int32_t nl = 0;
    const char* ex = nullptr;
    int32_t xl = 0;
    if (len > 0) {
        int32_t last = len - 1;
        while (last >= 0 && path[last] != '/') --last;
        if (path[len - 1] == '/') {
            int32_t prev = len - 2;
            while (prev >= 0 && path[prev] != '/') --prev;
            dl = prev + 1;
            nm = path + dl;
            nl = len - 1 - dl;
        } else {
            dl = last + 1;
            nm = path + dl;
            int32_t i = dl;
            while (i < len && path[i] != '.') ++i;
            nl = i - dl;
            if (i < len) {
                ex = path + i + 1;
                xl = len - i - 1;
            }
        }
    }
    if (whole != nullptr) *whole = path;
    if (dirLen != nullptr) *dirLen = dl;
    if (name != nullptr) *name = nm;
    if (nameLen != nullptr) *nameLen = nl;
    if (ext != nullptr) *ext = ex;
    if (extLen != nullptr) *extLen = xl;
    return 0;
}

/*
** Joins dir and name with exactly one '/' into out (capacity cap,
** NUL-terminated); an absent or empty directory gives the name alone.
** Returns the length written, or -1 when it does not fit (out then "").
*/
int32_t zlnknam(char* out, int32_t cap, const char* dir, int32_t dirLen, const char* name,
                int32_t nameLen) {
    if (out == nullptr || cap <= 0 || name == nullptr || nameLen < 0) return -1;
    int32_t dl = dir != nullptr ? lengthOf(dir, dirLen) : 0;
    while (dl > 0 && dir[dl - 1] == '/') --dl;
    const char* nm = name;
    int32_t nl = nameLen;
    bool rootOnly = dir != nullptr && dl == 0 && lengthOf(dir, dirLen) > 0;
    if (dl > 0 || rootOnly) {
        while (nl > 0 && nm[0] == '/') {
            ++nm;
            --nl;
        }
    }
    int64_t need = static_cast<int64_t>(dl) + ((dl > 0 || rootOnly) ? 1 : 0) + nl + 1;
    if (need > cap) {
        out[0] = '\0';
        return -1;
    }
    int32_t o = 0;
    if (dl > 0) std::memmove(out, dir, static_cast<size_t>(dl));
    o = dl;
    if (dl > 0 || rootOnly) out[o++] = '/';
    std::memmove(out + o, nm, static_cast<size_t>(nl));
    o += nl;
    out[o] = '\0';
    return o;
}

/* 0 when the paths are equal after dropping one trailing '/' of each; else 1 (also for null). */
int32_t zfphcom(const char* a, int32_t alen, const char* b, int32_t blen) {
    if (a == nullptr || b == nullptr) return 1;
    alen = lengthOf(a, alen);
    blen = lengthOf(b, blen);
    if (alen > 0 && a[alen - 1] == '/') --alen;
    if (blen > 0 && b[blen - 1] == '/') --blen;
    return alen == blen && std::memcmp(a, b, static_cast<size_t>(alen)) == 0 ? 0 : 1;
}

/* 1 when the path has no directory part, 0 otherwise. */
int32_t zdhpth(const char* path, int32_t len) {
    len = lengthOf(path, len);
    if (len > 0 && path[0] == '/') return 0;
    if (len < 2) return 1;
    for (int32_t i = 1; i < len - 1; ++i) {
        if (path[i] == '/') return 0;
    }
    return 1;
}

/* ===================================================================== Directories */

int32_t zmkdir(const char* path, int32_t len) { return zmkdirs(path, len, 1); }

/* Creates the directory and, unless noParents, its missing parents first; 0 or the host's status. */
int32_t zmkdirs(const char* path, int32_t len, int32_t noParents) {
    if (path == nullptr) return static_cast<int32_t>(QOV_S_BADARG);
    len = lengthOf(path, len);
    if (len > 1 && path[len - 1] == '/') --len;
    char parent[ZPATH_MAX];
    char last[ZPATH_MAX];
    int64_t pl = 0;
    int64_t ll = 0;
    QovStatus st = xxname2(path, len, parent, ZPATH_MAX, &pl, last, ZPATH_MAX, &ll);
    if (st != 0) return static_cast<int32_t>(st);
    if (noParents == 0 && pl > 0 && pl != len && zfexist(parent, static_cast<int32_t>(pl)) != 0) {
        int32_t r = zmkdirs(parent, static_cast<int32_t>(pl), 0);
        if (r != 0) return r;
    }
    return static_cast<int32_t>(xxmkdir(parent, pl, last, ll, "DISK    "));
}

/*
** Deletes the files of dir and, depth levels down (negative: no limit),
** its sub-directories with their contents. A symbolic link is deleted
** itself and never followed. A sub-directory met at depth 0 is left with
** what it holds and the walk goes on. Returns 0 when everything was
** deleted, -1 when the directory does not exist, 1 otherwise.
*/
int32_t zdelfil(const char* dir, int32_t len, int32_t depth) {
    len = dir != nullptr ? lengthOf(dir, len) : 0;
    char ref[9];
    char path[ZPATH_MAX];
    int32_t plen = 0;
    void* walk = nullptr;
    int32_t r = openDir(dir, len, ref, path, &plen, &walk);
    if (r != 0) return r;
    int32_t result = 0;
    for (;;) {
        int32_t pathLen = 0;
        int32_t got = nextEntry(walk, path, plen, &pathLen);
        if (got == 0) break;
        if (got == 2) {
            result = 1;
            continue;
        }
        int32_t kind = kindNoFollow(path);
        if (kind != 1) {
            if (zfildel(path, pathLen) != 0) {
                result = 1;
                break;
            }
            continue;
        }
        if (depth == 0) {
            result = 1;
            continue;
        }
        int32_t sub = zdelfil(path, pathLen, depth - 1);
        if (sub > 0) {
            result = sub;
            break;
        }
        if (wxremov(path, pathLen) != 0) {
            result = 1;
            break;
        }
    }
    xxdclos(walk);
    xxrdasg(ref);
    return result;
}

/*
** Empties a directory: its files and its sub-directories one level down.
** 0 when it was emptied; 1 for an empty or blank path, a missing directory
** or anything left. The path is left-justified in place.
*/
int32_t zclrdir(char* path, int32_t len) {
    if (path == nullptr) return 1;
    len = lengthOf(path, len);
    if (len <= 0) return 1;
    int32_t n = 0;
    wzstjls(path, len, 'L', &n, nullptr);
    if (n <= 0) return 1;
    return zdelfil(path, n, 1) == 0 ? 0 : 1;
}

/*
** Removes a directory with its contents (five levels deep): 0 removed or
** not there, 1 not removed. The path is left-justified in place.
*/
int32_t zrmdir(char* path, int32_t len) {
    if (path == nullptr) return 1;
    len = lengthOf(path, len);
    if (len <= 0) return 1;
    int32_t n = 0;
    wzstjls(path, len, 'L', &n, nullptr);
    if (n <= 0) return 1;
    int32_t r = zdelfil(path, n, 5);
    if (r > 0) return r;
    if (r == -1) return 0;
    return wxremov(path, n) == 0 ? 0 : 1;
}

/* Renames the file from to the name to in the same directory; 0 or 1. */
int32_t zmvfile(const char* from, int32_t flen, const char* to, int32_t tlen) {
    if (from == nullptr || to == nullptr) return 1;
    flen = lengthOf(from, flen);
    tlen = lengthOf(to, tlen);
    char parent[ZPATH_MAX];
    char last[ZPATH_MAX];
    int64_t pl = 0;
    int64_t ll = 0;
    if (!splitParent(from, flen, parent, &pl, last, &ll)) return 1;
    char dest[ZPATH_MAX];
    int64_t dl = 0;
    if (xxname(pl > 0 ? parent : nullptr, pl, to, tlen, nullptr, dest, ZPATH_MAX, &dl) != 0) return 1;
    return xxrenam(from, flen, dest, dl) == 0 ? 0 : 1;
}

/*
** Walks dir: each entry's path, its directory-prefix length and whether it
** is a directory go to visit, sub-directories (depth levels down, negative:
** no limit) before the directory itself. Symbolic links are reported as
** entries and never followed. Returns 0 after a full walk, -1 when the
** directory does not exist, visit's nonzero result, or 1 when an entry
** was skipped or the directory could not be read.
*/
int32_t zfileopSearchTree(const char* dir, int32_t len, int32_t depth, ZTreeVisit visit, void* user) {
    if (visit == nullptr) return 1;
    len = dir != nullptr ? lengthOf(dir, len) : 0;
    char ref[9];
    char path[ZPATH_MAX];
    int32_t plen = 0;
    void* walk = nullptr;
    int32_t r = openDir(dir, len, ref, path, &plen, &walk);
    if (r != 0) return r;
    int32_t result = 0;
    bool skipped = false;
    for (;;) {
        int32_t pathLen = 0;
        int32_t got = nextEntry(walk, path, plen, &pathLen);
        if (got == 0) break;
        if (got == 2) {
            skipped = true;
            continue;
        }
        int32_t isDir = kindNoFollow(path) == 1 ? 1 : 0;
        if (isDir && depth != 0) {
            int32_t sub = zfileopSearchTree(path, pathLen, depth - 1, visit, user);
            if (sub != 0) {
                result = sub;
                break;
            }
        }
        int32_t v = visit(path, pathLen, plen, isDir, user);
        if (v != 0) {
            result = v;
            break;
        }
    }
    xxdclos(walk);
    xxrdasg(ref);
    if (result == 0 && skipped) result = 1;
    return result;
}

/* ===================================================================== Names */

/*
** Writes n characters into out (no terminator): first, then characters
** chosen by a hash of the text and the seed, from letters and digits or,
** with digitsOnly, digits only. The same text and seed give the same name.
*/
void znammgl(char* out, int32_t n, char first, const char* text, int32_t len, int32_t digitsOnly,
             uint64_t seed) {
    static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static const char kDigits[] = "0123456789";
    if (out == nullptr || n <= 0) return;
    len = lengthOf(text, len);
    uint64_t h = seed;
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    int32_t i = 0;
    for (; i + 1 < len; i += 2) h = h * 1042441u + b[i] * 1021u + b[i + 1];
    if (i < len) h = h * 1021u + b[i];
    out[0] = first;
    for (int32_t k = 1; k < n; ++k) {
        h = (h * 1021u) % 1000003u;
        out[k] = digitsOnly ? kDigits[h % 10] : kAlnum[h % 36];
    }
}

/*
** Splits a NUL-terminated path into its directory (up to and including the
** last '/') and its name (with dropExt: without the last component's last
** extension). -1 when either record is too small (nothing written) or the
** path has no '/' (the whole path goes to name); else 0.
*/
int32_t zchoppath(const char* path, ZCountedText* dir, ZCountedText* name, int32_t dropExt) {
    if (path == nullptr || dir == nullptr || name == nullptr) return -1;
    int64_t len = static_cast<int64_t>(std::strlen(path));
    if (len > dir->capacity || len > name->capacity) return -1;
    int64_t slash = len - 1;
    int64_t dot = -1;
    while (slash >= 0 && path[slash] != '/') {
        if (path[slash] == '.' && dot < 0) dot = slash;
        --slash;
    }
    if (slash < 0) {
        std::memcpy(name->buf, path, static_cast<size_t>(len));
        name->length = len;
        return -1;
    }
    std::memcpy(dir->buf, path, static_cast<size_t>(slash + 1));
    dir->length = slash + 1;
    int64_t end = dropExt && dot > slash ? dot : len;
    std::memcpy(name->buf, path + slash + 1, static_cast<size_t>(end - slash - 1));
    name->length = end - slash - 1;
    return 0;
}

/*
** The path with its directory part replaced by mask (NUL-terminated), then
** the last separator, the name and extension, into out (capacity cap,
** NUL-terminated). Returns the length, or -1 when it does not fit.
*/
int32_t zmaskpath(char* out, int32_t cap, const char* path, int32_t len, const char* mask) {
    if (out == nullptr || cap <= 0) return -1;
    out[0] = '\0';
    len = lengthOf(path, len);
    int32_t dl = 0;
    zchopst(path, len, nullptr, &dl, nullptr, nullptr, nullptr, nullptr);
    int32_t slash = len - 1;
    while (slash >= 0 && path[slash] != '/') --slash;
    std::string r;
    if (slash < 0) {
        r.assign(path != nullptr ? path : "", static_cast<size_t>(len));
    } else {
        r = mask != nullptr ? mask : "";
        r.append(path + slash, static_cast<size_t>(len - slash));
    }
    if (static_cast<int64_t>(r.size()) + 1 > cap) return -1;
    std::memcpy(out, r.c_str(), r.size() + 1);
    return static_cast<int32_t>(r.size());
}
