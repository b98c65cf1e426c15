/*
** Resolving references for reading: library.member, a member file in
** "WORK", a path to a member file or a bare member name, tried in the
** named library or directory and, when allowed, in the directory search
** list; and locating an environment (a directory inside a library) the
** same way. Callers: the environment store and its lifecycle services.
*/
#include <cstring>
#include <initializer_list>

#include "qov/sup.h"
#include "rskeds.h"
#include "rskmlog.h"
#include "zlibpath.h"
#include "zoutfil.h"

namespace {

constexpr int32_t kTable = 667;
constexpr int32_t kPathMax = ZOUTFIL_PATH_MAX;
constexpr char kData[] = "DATA    ";
constexpr char kCatalog[] = "CATALOG ";

char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool validName(const char* t, int32_t n) {
    if (n < 1 || n > 32) return false;
    for (int32_t i = 0; i < n; ++i) {
        const char c = up(t[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

/* Is ext (extLen) the file extension of memtype, of the same length and without regard to case? */
bool memberExtension(const char* memtype, const char* ext, int32_t extLen) {
    char fx[9] = {};
    if (extLen < 1 || extLen > 8 || zfilext(memtype, fx) != 0) return false;
    int32_t n = 0;
    while (n < 8 && fx[n] != '\0' && fx[n] != ' ') ++n;
    if (n != extLen) return false;
    for (int32_t i = 0; i < n; ++i)
        if (up(ext[i]) != up(fx[i])) return false;
    return true;
}

/* A reference split into its libref (when named), directory and member. */
struct Split {
    char        lib[9];          /* blank-padded, upper-cased; blank none */
    const char* dir;             /* the directory part, dirLen bytes */
    int32_t     dirLen;
    const char* member;          /* the member, memberLen bytes */
    int32_t     memberLen;
};

bool hasLib(const Split& p) { return p.lib[0] != ' '; }

/* Copy text (len bytes, cut to the buffer) NUL-terminated into path when there is one. */
void putPath(char* path, const char* text, int64_t len) {
    if (path == nullptr) return;
    if (len >= kPathMax) len = kPathMax - 1;
    if (len > 0) std::memcpy(path, text, static_cast<size_t>(len));
    path[len < 0 ? 0 : len] = '\0';
}

/* "LIBREF.member" into path. */
void putLibMember(char* path, const char* lib, const char* member, int32_t memberLen) {
    if (path == nullptr) return;
    int32_t n = 8;
    while (n > 0 && lib[n - 1] == ' ') --n;
    char buf[8 + 1 + 32];
    std::memcpy(buf, lib, static_cast<size_t>(n));
    buf[n] = '.';
    std::memcpy(buf + n + 1, member, static_cast<size_t>(memberLen));
    putPath(path, buf, n + 1 + memberLen);
}

/* The member's file path in dir into path (when there is one). */
void putMemberPath(char* path, const Split& p, const char* memtype) {
    if (path == nullptr) return;
    int32_t n = 0;
    if (zxname(path, kPathMax, &n, p.member, p.memberLen, memtype, p.dir, p.dirLen) != 0) path[0] = '\0';
}

/* Hand the libref back after the sample-library substitution. */
void giveLibref(RiskSession* s, char* lib, char* out) {
    rskpthSampleLibref(s, lib);
    if (out != nullptr) std::memcpy(out, lib, 8);
}

/*
** Split and check a reference for members of memtype: x.y is member x of
** "WORK" when y is memtype's file extension, else member y of the library
** x (1 to 32 characters, cut to 8, that the host knows); anything else
** names its member in its directory. False (notes 667/155, 156, 157, the
** reference copied to path) when a name is not valid.
*/
bool split(RiskSession* s, const NameValue* ref, const char* memtype, Split* p, char* path, char* libOut) {
    const char* text = ref->text;
    const int32_t len = static_cast<int32_t>(ref->length);
    const char* whole = nullptr;
    const char* name = nullptr;
    const char* ext = nullptr;
    int32_t nameLen = 0, extLen = 0;
    std::memcpy(p->lib, "        ", 9);
    p->dir = text;
    p->dirLen = 0;
    zchopst(text, len, &whole, &p->dirLen, &name, &nameLen, &ext, &extLen);
    p->member = name;
    p->memberLen = nameLen;
    if (p->dirLen == 0 && ext != nullptr) {
        if (memberExtension(memtype, ext, extLen)) {
            std::memcpy(p->lib, "WORK    ", 8);
        } else {
            bool ok = validName(name, nameLen);
            if (!ok) rskmlog(&s->msgContext, kTable, 156, nameLen, name, "library");
            for (int32_t i = 0; ok && i < nameLen && i < 8; ++i) p->lib[i] = up(name[i]);
            const char* libPath = nullptr;
            int32_t libPathLen = 0;
            if (ok && zlib2ph(p->lib, &libPath, &libPathLen) != 0) {
                rskmlog(&s->msgContext, kTable, 155, p->lib);
                ok = false;
            }
            if (!ok) {
                rskmlog(&s->msgContext, kTable, 157, len, text, "read");
                putPath(path, text, len);
                if (hasLib(*p)) giveLibref(s, p->lib, libOut);
                return false;
            }
            p->dir = libPath;
            p->dirLen = libPathLen;
            p->member = ext;
            p->memberLen = extLen;
        }
    }
    if (!validName(p->member, p->memberLen)) {
        rskmlog(&s->msgContext, kTable, 156, p->memberLen, p->member, "member");
        putPath(path, text, len);
        return false;
    }
    return true;
}

bool exists(const char* lib, const char* member, int32_t len, const char* memtype) {
    return zdfxst(lib, member, len, memtype) == 0;
}

/* Does the library lib hold the environment, or a data or catalog member, of that name? */
bool holdsEnvironment(RiskSession* s, const char* lib, const Split& p) {
    return rskedsExists(s, lib, nullptr, nullptr, p.member, p.memberLen, nullptr, 0) == 0 ||
           exists(lib, p.member, p.memberLen, kData) || exists(lib, p.member, p.memberLen, kCatalog);
}

/*
** A libref for the existing directory of p (reused or assigned, engine as
** given) whose library passes found; a libref assigned for it is then
** registered as the session's own, and deassigned when found fails.
** 0 found, 2 not, 1 when no libref can be had.
*/
template <typename Found>
int32_t inDirectory(RiskSession* s, const Split& p, const char* engine, char* lib, Found found) {
    int32_t fresh = 0;
    if (zlibnam(p.dir, p.dirLen, lib, nullptr, nullptr, &fresh, engine) != 0) return 1;
    if (found(lib)) {
        if (fresh) rskpths2(s, s->working, lib, LIB_OWNED);
        return 0;
    }
    if (fresh) xhldas2(lib);
    return 2;
}

bool directoryExists(const Split& p) { return p.dirLen > 0 && zfexist(p.dir, p.dirLen) == 0; }

}  // namespace

extern "C" {

/*
** Resolve a reference for reading a member of memtype (8): in the named
** library, in the named directory (the default engine, then "V8"), or in
** the directory search list for a bare name or, with search-on-miss, after
** a miss. 0 found, 1 invalid reference, host failure or a write request,
** 2 not found (notes 667/151, 152, 154, 159, 160 as the message switch
** asks); path (1024 bytes) receives the best path known.
*/
int32_t rskpthg(RiskSession* s, const NameValue* ref, const char* memtype, int32_t read, char* libref,
                NameRecord* member, char* path, int32_t msg) {
    if (s == nullptr || ref == nullptr || ref->text == nullptr || memtype == nullptr) return 1;
    Split p{};
    if (!split(s, ref, memtype, &p, path, libref)) return 1;
    if (member != nullptr) {
        member->length = static_cast<int16_t>(p.memberLen);
        std::memcpy(member->text, p.member, static_cast<size_t>(p.memberLen));
    }
    if (read == 0) {
        xebug("rskpthg called to write %.*s.", static_cast<int32_t>(ref->length), ref->text);
        wynever("Should not use rskpthg for write data set.", "RISK");
        return 1;
    }
    const bool shared = (msg & s->modeWord) != 0;
    const int32_t refLen = static_cast<int32_t>(ref->length);
    int32_t rc = 0;
    bool search = false;
    if (s->skipChecks) {
        rc = 0;
    } else if (hasLib(p)) {
        if (exists(p.lib, p.member, p.memberLen, memtype)) {
            putLibMember(path, p.lib, p.member, p.memberLen);
        } else if (s->searchOnMiss) {
            if (shared) rskmlog(&s->msgContext, kTable, 160, memtype, p.lib, p.memberLen, p.member);
            search = true;
        } else {
            if (msg) rskmlog(&s->msgContext, kTable, 159, memtype, p.lib, p.memberLen, p.member);
            putLibMember(path, p.lib, p.member, p.memberLen);
            rc = 2;
        }
    } else if (p.dirLen > 0) {
        rc = 2;
        if (directoryExists(p)) {
            auto holds = [&](const char* lib) { return exists(lib, p.member, p.memberLen, memtype); };
            rc = inDirectory(s, p, nullptr, p.lib, holds);
            if (rc == 2) rc = inDirectory(s, p, "V8      ", p.lib, holds);
            if (rc == 1) return 1;
        }
        if (rc == 2) std::memcpy(p.lib, "        ", 8);
        if (rc == 2 && s->searchOnMiss) {
            if (shared) rskmlog(&s->msgContext, kTable, 154, memtype, refLen, ref->text, p.memberLen, p.member);
            search = true;
        } else {
            if (rc == 2 && msg) rskmlog(&s->msgContext, kTable, 152, memtype, refLen, ref->text);
            putMemberPath(path, p, memtype);
        }
    } else {
        search = true;
    }
    if (search) {
        char type[9];
        std::memcpy(type, memtype, 8);
        type[8] = '\0';
        RskPathText found{};
        if (const SearchDirNode* d = rskpth(s, p.member, p.memberLen, type, &found)) {
            std::memcpy(p.lib, d->libref, 8);
            rc = 0;
        } else {
            if (msg) rskmlog(&s->msgContext, kTable, 151, memtype, refLen, ref->text);
            rc = 2;
        }
        putPath(path, found.text, found.text != nullptr ? std::strlen(found.text) : 0);
    }
    giveLibref(s, p.lib, libref);
    return rc;
}

/*
** Locate the library and the environment directory a reference names: in
** the named library, in the named directory, or through the directory
** search list (a directory of the environment's lower-case name, then a
** data or catalog member of that name). 0 with path "LIBREF.name", 1 for
** an invalid reference or a library without a location, 2 not found.
*/
int32_t rskpthGetLibAndEnvForRskeds(RiskSession* s, const NameValue* ref, char* libref, NameRecord* env, char* path,
                                    int32_t msg) {
    if (s == nullptr || ref == nullptr || ref->text == nullptr) return 1;
    Split p{};
    if (!split(s, ref, kData, &p, path, libref)) return 1;
    if (env != nullptr) {
        env->length = static_cast<int16_t>(p.memberLen);
        std::memcpy(env->text, p.member, static_cast<size_t>(p.memberLen));
    }
    const int32_t refLen = static_cast<int32_t>(ref->length);
    int32_t rc = 2;
    if (hasLib(p)) {
        char buf[kPathMax];
        NameValue where{kPathMax, 0, buf};
        if (rskpthSinglePathFromLibname(s, p.lib, p.member, p.memberLen, &where) != 0) {
            xpslog("%1zUnable to get path for %.*s.%.*s.", rskedsStripped(p.lib, 8), p.lib, p.memberLen, p.member);
            return 1;
        }
        if (!holdsEnvironment(s, p.lib, p)) {
            if (msg) rskmlog(&s->msgContext, kTable, 159, kData, p.lib, p.memberLen, p.member);
            return 2;
        }
        rc = 0;
    } else {
        if (directoryExists(p)) {
            rc = inDirectory(s, p, nullptr, p.lib, [&](const char* lib) { return holdsEnvironment(s, lib, p); });
            if (rc == 1) return 1;
        }
        if (rc == 2 && p.dirLen > 0 && !s->searchOnMiss) {
            if (msg) rskmlog(&s->msgContext, kTable, 152, kData, refLen, ref->text);
            putMemberPath(path, p, kData);
            return 2;
        }
        if (rc == 2 && p.dirLen > 0 && (msg & s->modeWord) != 0)
            rskmlog(&s->msgContext, kTable, 154, kData, refLen, ref->text, p.memberLen, p.member);
        if (rc == 2) {
            char lower[32];
            for (int32_t i = 0; i < p.memberLen; ++i)
                lower[i] = p.member[i] >= 'A' && p.member[i] <= 'Z' ? static_cast<char>(p.member[i] + 32) : p.member[i];
            NameValue file{32, p.memberLen, lower};
            RskPathText found{};
            const SearchDirNode* d = rskpthz(s, &file, &found);
            if (d != nullptr && rskedsExists(s, d->libref, nullptr, nullptr, p.member, p.memberLen, nullptr, 0) == 0) {
                std::memcpy(p.lib, d->libref, 8);
                rc = 0;
            }
            for (const char* type : {kData, kCatalog}) {
                if (rc == 0) break;
                char t[9];
                std::memcpy(t, type, 9);
                if (const SearchDirNode* m = rskpth(s, p.member, p.memberLen, t, &found)) {
                    std::memcpy(p.lib, m->libref, 8);
                    rc = 0;
                }
            }
            if (rc != 0) {
                if (msg) rskmlog(&s->msgContext, kTable, 1511, refLen, ref->text);
                return 2;
            }
        }
    }
    putLibMember(path, p.lib, p.member, p.memberLen);
    giveLibref(s, p.lib, libref);
    return 0;
}

}  // extern "C"
