/*
** Whole environments: deleting one with its tables and its directory
** (never a directory outside its library, a library root or a symbolic
** link), listing every environment the session can see, and printing the
** open environment with its inherited ones. Callers: the host risk
** engine by name.
*/
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qov/sup.h"
#include "rskmlog.h"
#include "rssenv.h"
#include "zlibpath.h"

namespace {

// Message table for nearly all messages here, reports and log alike; the empty-list line in
// rssenvp comes from table 667 instead.
constexpr int32_t kTable = 598;
// Stands in for directory names in printed and logged messages whenever the session's hidePaths is
// set, so a new message that shows a path needs the same switch.
constexpr const char* kHidden = "<System-specific pathname>";

// Plain ASCII folding: 'A' (65) becomes 'a' (97). Bytes outside A to Z pass unchanged, whatever
// the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Length of an 8-byte libref without its padding. The field has no terminator, so exactly 8 bytes
// are looked at: "WORK    " gives 4 and an all-blank field gives 0.
int32_t trimmed8(const char* l) {
    int32_t n = 8;
    while (n > 0 && (l[n - 1] == ' ' || l[n - 1] == '\0')) --n;
    return n;
}

/* A path without its trailing "/" (the root stays "/"). */
int32_t withoutSlash(const char* p, int32_t n) {
    while (n > 1 && p[n - 1] == '/') --n;
    return n;
}

// True means "do not touch". A length that is empty or too long for the buffer also answers true,
// so removable refuses such a path, while a path that lstat cannot find answers false.
bool isLink(const char* p, int32_t n) {
    char buf[ZPATH_MAX];
    if (n <= 0 || n >= ZPATH_MAX) return true;
    std::memcpy(buf, p, static_cast<size_t>(n));
    buf[n] = '\0';
    struct stat st {};
    return ::lstat(buf, &st) == 0 && S_ISLNK(st.st_mode);
}

/* Is dir (absolute, no trailing "/") the directory of some assigned library? */
bool libraryRoot(const char* dir, int32_t n) {
    int64_t cursor = 0;
    XoLibInfo info{};
    while (xhlnxt2(&cursor, &info) == XO_OK) {
        if (info.path == nullptr || info.pathLen <= 0 || info.path[0] == '(') continue;
        char full[ZPATH_MAX];
        int32_t fl = 0;
        // Library paths are brought to the same full form as dir before the bytes are compared; a
        // library whose path cannot be expanded is passed over.
        if (zfulpth(info.path, info.pathLen, full, &fl) != 0) continue;
        fl = withoutSlash(full, fl);
        if (fl == n && std::memcmp(full, dir, static_cast<size_t>(n)) == 0) return true;
    }
    return false;
}

/*
** May dir be removed for the environment name of the library directory
** lib? Only below lib (its default output directory included), never a
** library root, and no component below lib a symbolic link.
*/
bool removable(const char* dir, int32_t dirLen, const char* lib, int32_t libLen, const char* name, int32_t nameLen) {
    // Both paths are expanded first, because everything below compares bytes by position. If
    // either expansion fails, the answer is no.
    char d[ZPATH_MAX], l[ZPATH_MAX];
    int32_t dl = 0, ll = 0;
    if (zfulpth(dir, dirLen, d, &dl) != 0 || zfulpth(lib, libLen, l, &ll) != 0) return false;
    dl = withoutSlash(d, dl);
    ll = withoutSlash(l, ll);
    /* the default output directory is the environment's own directory (its store's libref names it) */
    bool isDefault = dl == ll + 1 + nameLen && ll > 1 && std::memcmp(d, l, static_cast<size_t>(ll)) == 0 && d[ll] == '/';
    // The directory must carry the name in lower case. With library "/data/lib" (ll 9) and name
    // "ENV1", only "/data/lib/env1" (dl 14 = 9 + 1 + 4) counts as the default directory.
    for (int32_t i = 0; isDefault && i < nameLen; ++i) isDefault = d[ll + 1 + i] == lower(name[i]);
    // The "/" test at d[ll] keeps a sibling such as "/data/library2" from passing as something
    // below "/data/lib". A library at "/" is refused altogether, as is the library directory
    // itself.
    if (ll <= 1 || dl <= ll + 1 || std::memcmp(d, l, static_cast<size_t>(ll)) != 0 || d[ll] != '/') return false;
    // Tests each prefix that ends at a component boundary: for "/data/lib/a/b" that is
    // "/data/lib/a" and then "/data/lib/a/b". Links in the library's own path are not looked at.
    for (int32_t i = ll + 1; i <= dl; ++i)
        if ((i == dl || d[i] == '/') && isLink(d, i)) return false;
    /* ".." components would lead outside: the full path holds none, but refuse them all the same */
    for (int32_t i = ll; i + 2 < dl + 1; ++i)
        if (d[i] == '/' && d[i + 1] == '.' && d[i + 2] == '.') return false;
    // The default directory skips the library test because the environment's own store may have a
    // libref assigned to it, which would make it look like a library root.
    return isDefault || !libraryRoot(d, dl);
}

// Bounds the recursion between copyTree and copyDir2. The top directory has depth 0, so a
// directory at depth 64 is still copied and one at depth 65 makes the copy fail.
constexpr int32_t kCopyDepth = 64;   /* nested directories a copy follows */

/* Copy one regular file through a temporary file renamed over the target; false on failure. */
bool copyFile(const std::string& in, const std::string& out) {
    // The partial file sits beside the target, so the rename stays within one directory and
    // replaces the target in one step. Until then an existing target keeps its old contents.
    const std::string part = out + ".part";
    FILE* fi = std::fopen(in.c_str(), "rb");
    FILE* fo = fi != nullptr ? std::fopen(part.c_str(), "wb") : nullptr;
    bool ok = fo != nullptr;
    char buf[65536];
    size_t got = 0;
    while (ok && (got = std::fread(buf, 1, sizeof buf, fi)) > 0) ok = std::fwrite(buf, 1, got, fo) == got;
    // fread returns 0 both at end of file and on a read error; only ferror tells a complete copy
    // from a truncated one.
    ok = ok && std::ferror(fi) == 0;
    if (fi != nullptr) std::fclose(fi);
    // Buffered data may reach the disk only at fclose, so a full disk can first show up here. The
    // result has to be known before the rename.
    if (fo != nullptr && std::fclose(fo) != 0) ok = false;
    if (!ok || std::rename(part.c_str(), out.c_str()) != 0) {
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

int32_t copyTree(const std::string& src, const std::string& dst, bool recursive, int32_t depth);

/*
** One entry of a copy, src into dst: -1 when src is a regular file (the
** caller copies it), 0 for a directory left out (not recursive) or an
** entry that is neither (links are never followed), -2 when dst cannot be
** made, else the copy of the directory's entries (0, or 1 at the first
** that fails).
*/
int32_t copyDir2(const std::string& src, const std::string& dst, bool recursive, int32_t depth) {
    struct stat st {};
    // An entry that has vanished since the directory was read counts as left out, not as a
    // failure.
    if (::lstat(src.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return -1;
    if (!S_ISDIR(st.st_mode) || !recursive) return 0;
    if (depth > kCopyDepth) return 1;
    struct stat ds {};
    // An existing dst is accepted only if it is a real directory. lstat does not follow links, so
    // a link at dst gives -2 and nothing is written through it.
    if (::lstat(dst.c_str(), &ds) == 0 ? !S_ISDIR(ds.st_mode) : ::mkdir(dst.c_str(), 0777) != 0) return -2;
    return copyTree(src, dst, true, depth);
}

/*
** Copy the entries of directory src into dst (made when missing): each
** regular file, and with recursive each subdirectory the same way. 0, or
** 1 at the first entry that fails.
*/
int32_t copyTree(const std::string& src, const std::string& dst, bool recursive, int32_t depth) {
    if (depth > kCopyDepth) return 1;
    struct stat ds {};
    // Only a missing dst is created here, and its parent must already exist since mkdir makes a
    // single level.
    if (::lstat(dst.c_str(), &ds) != 0 && ::mkdir(dst.c_str(), 0777) != 0) return 1;
    DIR* d = ::opendir(src.c_str());
    if (d == nullptr) return 1;
    int32_t rc = 0;
    for (struct dirent* e = ::readdir(d); e != nullptr && rc == 0; e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string in = src + "/" + name, out = dst + "/" + name;
        const int32_t entry = copyDir2(in, out, recursive, depth + 1);
        // Maps the copyDir2 codes: -1 means the file is copied now, 0 carries on, and -2 or 1 end
        // the loop with rc 1. Entries copied before the failure stay in dst.
        rc = entry == -1 ? (copyFile(in, out) ? 0 : 1) : entry == 0 ? 0 : 1;
    }
    ::closedir(d);
    return rc;
}

// Entries lie packed one after another: a sample byte, a length byte, the text and a closing NUL,
// so 3 + n bytes each. "Work.myenv" has 10 characters and takes 13 bytes.
void appendName(RiskSession* s, uint8_t sample, const char* text, int32_t n) {
    /* an entry of the same text (ignoring case) is listed once */
    for (int64_t at = 0; at < s->nameListUsed;) {
        const uint8_t* e = s->nameList + at;
        const int32_t el = e[1];
        bool same = el == n;
        for (int32_t i = 0; same && i < n; ++i) same = upper(static_cast<char>(e[2 + i])) == upper(text[i]);
        if (same) return;
        at += 3 + el;
    }
    if (s->nameListSize - s->nameListUsed < n + 3) {
        const int64_t grow = s->nameListSize > 40 ? s->nameListSize : 40;
        const int64_t size = s->nameListSize + grow;
        QOVPool* pool = s->recordPool != nullptr ? s->recordPool : s->pool;
        auto* b = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(size), 0));
        if (b == nullptr) {
            // oomReported keeps the message from repeating for every further name. The name at
            // hand is dropped, while the list built so far stays as it was.
            if (!s->oomReported) xpmlog(kTable, 2797, "%lld %s", static_cast<long long>(size), "all environment names");
            s->oomReported = 1;
            return;
        }
        if (s->nameListUsed > 0) std::memcpy(b, s->nameList, static_cast<size_t>(s->nameListUsed));
        if (s->nameList != nullptr) pool->free(pool, s->nameList);
        s->nameList = b;
        s->nameListSize = size;
    }
    uint8_t* e = s->nameList + s->nameListUsed;
    e[0] = sample;
    e[1] = static_cast<uint8_t>(n);
    std::memcpy(e + 2, text, static_cast<size_t>(n));
    e[2 + n] = '\0';
    s->nameListUsed += 3 + n;
    ++s->nameListCount;
}

// Passed through the directory search as its user pointer. libref is blank padded to 8 bytes and
// has no terminator.
struct ListArg {
    RiskSession* s;
    char libref[8];
};

// Called for each entry the search finds; it returns 0 on every path, so skipping one entry does
// not stop the others. A directory is listed only if it passes the name checks and rskedsExists
// confirms an environment there.
int32_t rssenlaCB(const char* path, int32_t len, int32_t prefixLen, int32_t isDir, void* user) {
    auto* a = static_cast<ListArg*>(user);
    RiskSession* s = a->s;
    if (!isDir) return 0;
    int32_t at = prefixLen;
    while (at < len && path[at] == '/') ++at;
    const char* name = path + at;
    const int32_t nl = len - at;
    // The name must be a single component of 1 to 32 characters, so deeper directories are
    // ignored. The limit also keeps the text built below within its buffer: 8 + 1 + 32 = 41
    // characters.
    if (nl <= 0 || nl > 32 || std::memchr(name, '/', static_cast<size_t>(nl)) != nullptr) return 0;
    // While a permanent environment is open, the working one in _RISKCUR is left out of the list.
    // Names are compared without regard to case.
    if (std::memcmp(a->libref, "_RISKCUR", 8) == 0 && s->permanent != nullptr && s->working != nullptr &&
        s->working->nameLen == nl) {
        bool same = true;
        for (int32_t i = 0; same && i < nl; ++i) same = upper(s->working->name[i]) == upper(name[i]);
        if (same) return 0;
    }
    if (!rskedsValidName(name, nl)) return 0;
    if (rskedsExists(s, a->libref, nullptr, nullptr, name, nl, nullptr, 0) != 0) return 0;
    uint8_t sample = 0;
    rskedsLoadEnvOptions(s, nullptr, a->libref, static_cast<int16_t>(nl), name, nullptr, nullptr, nullptr, &sample, 0, 0, 1);
    char text[64];
    const int32_t ll = trimmed8(a->libref);
    int32_t n = 0;
    for (int32_t i = 0; i < ll; ++i) text[n++] = a->libref[i];
    text[n++] = '.';
    for (int32_t i = 0; i < nl && n < 64; ++i) text[n++] = name[i];
    // Starts at 1, so the first letter of the libref keeps its case: libref "WORK" and directory
    // "MyEnv" are listed as "Work.myenv".
    for (int32_t i = 1; i < n; ++i) text[i] = lower(text[i]);
    appendName(s, sample, text, n);
    return 0;
}

/*
** One member directory of a concatenated library, searched like a plain
** one. A member that cannot be searched (gone, unreadable) does not end
** the walk: the other members are still listed.
*/
int32_t rssenlaConcatCB(RiskSession*, const char* path, int32_t len, void* arg) {
    (void)zfileopSearchTree(path, len, 0, rssenlaCB, arg);
    return 0;
}

// Two librefs are passed over without a search. A path beginning with "(" is a concatenation,
// whose member directories are searched one by one with the same ListArg.
int32_t listLibrary(RiskSession* s, const char* libref, const char* path, int32_t len) {
    if (std::memcmp(libref, "YXUHELP ", 8) == 0 || std::memcmp(libref, "REZU    ", 8) == 0) return 0;
    ListArg a{s, {}};
    std::memcpy(a.libref, libref, 8);
    if (len > 0 && path[0] == '(') {
        return rskpthProcessConcatPaths(s, path, len, rssenlaConcatCB, &a);
    }
    return zfileopSearchTree(path, len, 0, rssenlaCB, &a);
}

void printRecord(RiskSession* s, const EnvironmentRecord* r) {
    const bool hide = s->hidePaths != 0;
    const int32_t hl = static_cast<int32_t>(std::strlen(kHidden));
    rskmout(&s->msgContext, kTable, 3066, static_cast<int32_t>(r->nameLen), r->name,
            hide ? hl : static_cast<int32_t>(r->memberPath.length), hide ? kHidden : r->memberPath.buf);
    if (r->labelLen > 0) rskmout(&s->msgContext, kTable, 3067, static_cast<int32_t>(r->labelLen), r->label);
    rskmout(&s->msgContext, kTable, 3068, hide ? hl : static_cast<int32_t>(r->outputDir.length),
            hide ? kHidden : r->outputDir.buf);
    // This bit pattern is a NaN; memcpy puts it into the double bit for bit. With hidePaths set it
    // replaces the processed value, so the message keeps its layout without showing it.
    uint64_t bits = 0xFFFFFE0000000000ull;
    double missing;
    std::memcpy(&missing, &bits, 8);
    rskmout(&s->msgContext, kTable, 3231, s->auditUserLen, s->auditUser, hide ? missing : r->processed);
}

}  // namespace

extern "C" {

// Deletes the environment's tables first and then, with removeDir, its output directory. The two
// steps are independent: a missing environment does not prevent the directory's removal. Returns 0
// or the larger of the two failure codes.
int32_t rssenvz(RiskSession* s, const char* libPath, int32_t libPathLen, const char* name, int32_t nameLen,
                const RskPathText* outDir, int32_t warn, int32_t removeDir) {
    if (s == nullptr || libPath == nullptr || !rskedsValidName(name, nameLen)) return 1;
    char lib[8];
    std::memset(lib, ' ', 8);
    const int32_t assigned = rskpthPath2Lib2(s, nullptr, nullptr, libPath, libPathLen, 2, lib);
    // Without a libref for the library nothing is deleted. A positive code goes back to the
    // caller, and a negative one becomes 0.
    if (assigned != 0) return assigned > 0 ? assigned : 0;
    int32_t result = 0;
    if (rskedsExists(s, lib, nullptr, nullptr, name, nameLen, nullptr, 0) == 0) {
        EDS* e = rskedsOpen(s, lib, nullptr, name, nameLen, 0);
        if (e == nullptr) return 1;
        if (warn && rskedsExistsDS(e, 98)) {
            if (s->hidePaths) rskmlog(&s->msgContext, kTable, 3052, nameLen, name, static_cast<int32_t>(std::strlen(kHidden)), kHidden);
            else rskmlog(&s->msgContext, kTable, 3052, nameLen, name, libPathLen, libPath);
        }
        result = rskedsDeleteEnv(s, e);
        rskedsClose(e);
    }
    if (removeDir && outDir != nullptr && outDir->length > 0 &&
        zfexist(outDir->text, static_cast<int32_t>(outDir->length)) == 0) {
        // Starts as a failure, so a directory that removable refuses is reported by message 3077
        // just like one that could not be deleted.
        int32_t rc = 1;
        if (removable(outDir->text, static_cast<int32_t>(outDir->length), libPath, libPathLen, name, nameLen)) {
            char path[ZPATH_MAX];
            const int32_t n = withoutSlash(outDir->text, static_cast<int32_t>(outDir->length));
            std::memcpy(path, outDir->text, static_cast<size_t>(n));
            path[n] = '\0';
            // The output path may name a plain file instead of a directory; it then goes to
            // zfildel.
            rc = zisdir(path, n) == 0 ? zrmdir(path, n) : zfildel(path, n);
        }
        if (rc != 0) {
            // Keeps the worse code, so a directory problem cannot hide a more serious one from
            // deleting the tables.
            if (rc > result) result = rc;
            if (s->hidePaths) rskmlog(&s->msgContext, kTable, 3077, static_cast<int32_t>(std::strlen(kHidden)), kHidden);
            else rskmlog(&s->msgContext, kTable, 3077, static_cast<int32_t>(outDir->length), outDir->text);
        }
    }
    return result;
}

// Returns 0 in every case; refusals and failures are told only in the log. ref may be null or
// empty, in which case the messages show an empty name.
int32_t rssenvc(RiskSession* s, const NameValue* ref, int32_t flags) {
    if (s == nullptr) return 0;
    const int32_t rl = ref != nullptr && ref->text != nullptr ? static_cast<int32_t>(ref->length) : 0;
    const char* rt = rl > 0 ? ref->text : "";
    const uint8_t search = s->searchOption;
    // The search option is switched off for this one lookup and put back right after it, before
    // any return, so the session's setting survives a failed lookup too.
    s->searchOption = 0;
    EnvLocation loc;
    const int32_t located = locate_env_read(s, ref, &loc, 0, 0);
    s->searchOption = search;
    if (located != 0 || !loc.exists) {
        rskmlog(&s->msgContext, kTable, 3073, rl, rt);
        return 0;
    }
    if (EnvironmentRecord* r = rssenvs(s, loc.libref, loc.name, loc.nameLen)) {
        // An environment that is in use, or is the session's working or permanent one, must not
        // lose its tables. The request ends here with message 3074 and nothing deleted.
        if (r->useCount > 0 || r == s->working || r == s->permanent) {
            rskmlog(&s->msgContext, kTable, 3074, rl, rt);
            return 0;
        }
        rssenvf(s, r);
    }
    fmt_search_prepend(s, loc.libref);
    // Receives the stored output directory text. It is declared at function level because out
    // points into it and must stay valid until rssenvz has run.
    char stored[1024];
    NameValue out{1024, 0, stored};
    // The options have to be read before rssenvz runs, since they are stored with the environment
    // that it deletes and the output directory is worked out from them.
    rskedsLoadEnvOptions(s, nullptr, loc.libref, loc.nameLen, loc.name, nullptr, nullptr, &out, nullptr, 0, 0, 1);
    RskPathText dir{};
    rssenvOutputDir(s, loc.memberPath.buf, loc.libPathLen, loc.name, loc.nameLen, &out, &dir);
    // Warn is 0 and removeDir is 1: no message 3052, and the output directory goes too. Any
    // nonzero result ends the call before the metadata step below.
    if (rssenvz(s, loc.memberPath.buf, loc.libPathLen, loc.name, loc.nameLen, &dir, 0, 1) != 0) {
        rskmlog(&s->msgContext, kTable, 3079, rl, rt);
        return 0;
    }
    int32_t metaserver = 0;
    xoptbgt("METASERVER", -1, &metaserver);
    // Reached only after a successful delete. Either bit 0x2 in flags or a nonzero METASERVER
    // option is enough.
    if ((flags & 0x2) != 0 || metaserver != 0)
        rssenvOmrRemove(s, loc.libref, loc.name, loc.nameLen, loc.memberPath.buf, loc.libPathLen);
    return 0;
}

int32_t rssenla(RiskSession* s, int32_t scope) {
    if (s == nullptr) return 1;
    // Only the counters are reset; the buffer from an earlier listing is kept and overwritten, so
    // earlier pointers into the list no longer see the old names.
    s->nameListCount = 0;
    s->nameListUsed = 0;
    int32_t rc = 0;
    // Scope 0 walks the session's own library list; a libref without a path is skipped. Any other
    // scope walks every library that xhlnxt2 reports.
    if (scope == 0) {
        for (auto* n = static_cast<LibraryNode*>(s->libraries); n != nullptr; n = n->next) {
            const char* p = nullptr;
            int32_t pl = 0;
            if (zlib2ph(n->libref, &p, &pl) != 0) continue;
            rc = listLibrary(s, n->libref, p, pl);
        }
        return rc;
    }
    // GENERIC is saved, turned off for the walk and restored afterwards. An early return added
    // between the two xoptbst calls would leave it off.
    int32_t generic = 0;
    xoptbgt("GENERIC", -1, &generic);
    xoptbst("GENERIC", -1, 0);
    int64_t cursor = 0;
    XoLibInfo info{};
    while (xhlnxt2(&cursor, &info) == XO_OK)
        if (info.path != nullptr && info.pathLen > 0) rc = listLibrary(s, info.libref, info.path, info.pathLen);
    xoptbst("GENERIC", -1, generic);
    return rc;
}

int32_t rssenvp(RiskSession* s) {
    if (s == nullptr) return 0;
    RiskMsgContext* ctx = &s->msgContext;
    rskmout(ctx, kTable, 3065);
    rskmout(ctx, kTable, 3063);
    // Message 10 of table 667 takes the place of an empty section, here and for a missing
    // permanent environment below.
    if (s->inheritTail == nullptr) rskmout(ctx, 667, 10);
    // The inherited environments are printed from the tail of the list back through prev.
    for (auto* n = static_cast<InheritNode*>(s->inheritTail); n != nullptr; n = n->prev) printRecord(s, n->env);
    rskmout(ctx, kTable, 3064);
    if (s->permanent != nullptr) printRecord(s, s->permanent);
    else rskmout(ctx, 667, 10);
    rskmout(ctx, kTable, 3232);
    /* objects of the session by type */
    static constexpr struct {
        int32_t type;
        int32_t number;
    } kCounts[] = {{12, 3244}, {8, 3245}, {9, 3246}, {10, 3248}, {13, 3249}, {18, 3250}, {21, 3252}, {RSK_TYPE_METHOD, 3253},
                   {28, 3254}, {30, 3255}, {34, 3256}, {39, 3257}, {40, 3258}, {41, 3259}};
    for (const auto& c : kCounts)
        rskmout(ctx, kTable, c.number, static_cast<long long>(rsksymCount(rsp_get_rsksymtbl(s, c.type, 0))));
    return 0;
}

int32_t rssen_copy_dir(RiskSession*, const char* from, int32_t fromLen, const char* to, int32_t toLen, int32_t filesOnly) {
    // The lengths are checked before the std::string copies are made, since from and to need not
    // be terminated. filesOnly 1 copies regular files only, 2 also the subdirectories, and other
    // values return 1.
    if (from == nullptr || to == nullptr || fromLen <= 0 || toLen <= 0 || fromLen >= ZPATH_MAX || toLen >= ZPATH_MAX ||
        (filesOnly != 1 && filesOnly != 2))
        return 1;
    return copyTree(std::string(from, static_cast<size_t>(fromLen)), std::string(to, static_cast<size_t>(toLen)),
                    filesOnly == 2, 0);
}

int32_t rssenvRemovable(const char* dir, int32_t dirLen, const char* lib, int32_t libLen, const char* name,
                        int32_t nameLen) {
    // Gives other code the same test that rssenvz applies before a removal. Only dir and lib are
    // checked for null, so name must point to nameLen readable characters.
    return dir != nullptr && lib != nullptr && removable(dir, dirLen, lib, libLen, name, nameLen) ? 1 : 0;
}

}  // extern "C"
