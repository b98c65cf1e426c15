/*
** File references and file routines of the supervisor: assigning, testing,
** describing and deleting referenced files, directory walks, path joins and
** splits, directories, renames and removal, and member existence in a
** library (librefs resolved through the table services' xhlinf2). Called by the support library's library and path helpers.
*/
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "qov/tables.h"
#include "supstate.h"

using namespace qovs;

namespace {

// Keeps the session's table of file references and carries out file-system work on the paths
// behind them or on paths given directly. Routines taking a fileref go through findRef or refKey,
// so they agree on how a name is folded, and most failures of system calls are turned into
// statuses by errnoStatus. Texts are handed back through copyOut, which reports the needed length
// even when the buffer is too small. A directory walk is opened by xxrdopn, read by xxdnext until
// QOVS_S_NOMORE and released by xxdclos.
constexpr size_t kMaxPath = 4096;

/* A path argument: present, no NUL inside, not longer than kMaxPath. */
bool takePath(const char* p, int64_t len, std::string* out) {
    if (!takeText(p, len, out)) return false;
    // A NUL inside would make the system calls see a shorter path than the one checked here;
    // staying below kMaxPath leaves room for the terminator.
    return !out->empty() && out->size() < kMaxPath && out->find('\0') == std::string::npos;
}

/* The 8-character reference name, trailing blanks dropped and upper-cased. */
bool refKey(const char* ref, std::string* out) {
    if (ref == nullptr) return false;
    *out = upperText(ref, 8);
    // The cut at the NUL comes before the blanks are dropped, so ab, two blanks and a NUL give the
    // key AB.
    if (out->find('\0') != std::string::npos) out->resize(out->find('\0'));
    while (!out->empty() && out->back() == ' ') out->pop_back();
    // A blank reference also succeeds, with an empty key. Callers decide what that means: findRef
    // finds nothing, xxrasgn makes up a name.
    return true;
}

// Null covers a missing session, a null or blank name and an unassigned one alike. The pointer
// leads to the session's own entry, so it must not be used after that entry is erased.
FileRef* findRef(const char* ref) {
    Session* s = current();
    std::string key;
    if (s == nullptr || !refKey(ref, &key) || key.empty()) return nullptr;
    auto it = s->filerefs.find(key);
    return it == s->filerefs.end() ? nullptr : &it->second;
}

// Takes the error number as an argument, so callers can save errno before another call changes it.
// Removing a directory that is not empty gives ENOTEMPTY and so QOVS_S_EXISTS.
QovStatus errnoStatus(int e) {
    if (e == ENOENT || e == ENOTDIR) return QOVS_S_NOFILE;
    if (e == EEXIST || e == ENOTEMPTY) return QOVS_S_EXISTS;
    return QOV_S_FAILED;
}

/* Member type (8 characters, blank-padded, upper case) to its file extension. */
const char* memberExtension(const char* type) {
    static const struct {
        const char* type;
        const char* ext;
    } kTypes[] = {{"CATALOG ", "yxu7bcat"}, {"DATA    ", "yxu7bdat"}, {"DATASET ", "yxu7bdat"},
                  {"UTILITY ", "yxu7butl"}, {"PUTILITY", "yxu7bput"}, {"INDEX   ", "yxu7bndx"},
                  {"MDDB    ", "yxu7bmdb"}, {"VIEW    ", "yxu7bvew"}, {"DATAVIEW", "yxu7bvew"}};
    for (const auto& t : kTypes) {
        // Compares exactly 8 bytes, so the caller must pass a padded type; DATA without its blanks
        // would not match.
        if (std::memcmp(type, t.type, 8) == 0) return t.ext;
    }
    return nullptr;
}

/*
** The directories of a library's physical name: the name itself, or the
** quoted names of a concatenation "( 'dir1' \"dir2\" )" in search order.
** False when a concatenation is malformed.
*/
bool libraryDirs(const std::string& physical, std::vector<std::string>* dirs) {
    size_t i = 0, n = physical.size();
    while (i < n && physical[i] == ' ') ++i;
    // Without an opening parenthesis the text is taken as one directory just as it stands, leading
    // blanks included.
    if (i >= n || physical[i] != '(') {
        dirs->push_back(physical);
        return true;
    }
    for (++i;;) {
        while (i < n && physical[i] == ' ') ++i;
        // An empty pair of parentheses counts as malformed, since a concatenation must name at
        // least one directory.
        if (i < n && physical[i] == ')') return !dirs->empty();
        if (i >= n || (physical[i] != '\'' && physical[i] != '"')) return false;
        // The closing quote must be of the same kind as the opening one, so a name in double
        // quotes may contain a single quote.
        size_t close = physical.find(physical[i], i + 1);
        if (close == std::string::npos) return false;
        dirs->push_back(physical.substr(i + 1, close - i - 1));
        i = close + 1;
    }
}

// State of one directory walk, given to callers as an untyped handle. The tag lets xxdnext and
// xxdclos check the handle before they use the rest; next is the index of the entry to hand out.
struct DirWalk {
    uint32_t tag;                      /* 'dirw' */
    std::vector<std::string> names;    /* sorted entries */
    size_t next = 0;
};

// The length is set before the size is checked and does not count the terminator: a name of 5
// characters reports 5 but needs a buffer of 6. When it does not fit, nothing is copied.
bool copyOut(const std::string& text, char* out, int64_t cap, int64_t* outLen) {
    if (outLen != nullptr) *outLen = static_cast<int64_t>(text.size());
    if (out == nullptr || cap < static_cast<int64_t>(text.size()) + 1) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// Looks for a member by building the file name it would have in each directory of the library, in
// search order, and testing for a regular file. The member is not opened.
extern "C" QovStatus xdfxst2(const QovsMemberExist* rec) {
    Session* s = current();
    if (rec == nullptr || s == nullptr || rec->nameLen <= 0 || rec->nameLen > 32) {
        return QOVS_S_BADNAME;
    }
    std::string member = upperText(rec->name, rec->nameLen);
    if (!validName(member)) return QOVS_S_BADNAME;
    // The upper-cased type is a temporary, but ext points into the static table of extensions and
    // so outlives this statement.
    const char* ext = memberExtension(upperText(rec->memberType, 8).c_str());
    if (ext == nullptr) return QOVS_S_BADTYPE;
    XoLibInfo info{};
    std::memcpy(info.libref, rec->libref, 8);
    XoStatus st = xhlinf2(&info);
    if (st == XO_S_BADNAME) return QOVS_S_BADNAME;
    if (st != XO_OK) return QOVS_S_NOTASSIGNED;
    /* the tables of a YXUHDAT library are block tables */
    if (std::memcmp(info.engine, "YXUHDAT ", 8) == 0 && std::strcmp(ext, "yxu7bdat") == 0) ext = "yxuhdat";
    std::vector<std::string> dirs;
    if (!libraryDirs(std::string(info.path, static_cast<size_t>(info.pathLen)), &dirs)) {
        return QOVS_S_NOTASSIGNED;
    }
    std::string lower;
    // Member files have lower-case names on disk: member SALES of type DATA is looked for as
    // sales.yxu7bdat. Only A to Z are folded, whatever the locale.
    for (char c : member) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const std::string& dir : dirs) {
        std::string path = dir + "/" + lower + "." + ext;
        struct stat sb;
        // A directory or other special file of the same name does not count as the member, and the
        // search goes on.
        if (::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) return QOV_OK;
    }
    return QOVS_S_NOFILE;
}

// ref is both input and output: a blank one gets a generated name written back, padded to 8
// characters, so it must be writable. The path itself is not looked at, so a file that does not
// exist yet can be assigned.
extern "C" QovStatus xxrasgn(char* ref, const char* device, const char* path, int64_t pathLen) {
    Session* s = current();
    std::string key, p;
    if (s == nullptr || !refKey(ref, &key) || !takePath(path, pathLen, &p)) return QOV_S_BADARG;
    if (device != nullptr) {
        std::string dev = upperText(device, 8);
        if (dev != "DISK    " && dev != "        ") return QOV_S_UNSUPPORTED;
    }
    if (key.empty()) {
        char name[16];
        // The remainder keeps the number to four digits, so the name fills exactly the 8
        // characters of ref: the first one is #QVR0001.
        std::snprintf(name, sizeof name, "#QVR%04lld", static_cast<long long>(++s->fileRefSeq % 10000));
        key = name;
        std::memset(ref, ' ', 8);
        std::memcpy(ref, key.data(), key.size());
    } else if (!validLibref(key)) {
        return QOVS_S_BADNAME;
    }
    // An existing assignment of the same name is replaced. The second value records whether the
    // session was submitting at this moment, which xfrdel reads later.
    s->filerefs[key] = FileRef{p, s->submitting};
    return QOV_OK;
}

// Drops the assignment only; the file on disk stays. A blank reference ends as QOVS_S_NOTASSIGNED,
// because xxrasgn never stores an empty key.
extern "C" QovStatus xxrdasg(const char* ref) {
    Session* s = current();
    std::string key;
    if (s == nullptr || !refKey(ref, &key)) return QOV_S_BADARG;
    return s->filerefs.erase(key) == 1 ? QOV_OK : QOVS_S_NOTASSIGNED;
}

extern "C" QovStatus xxrexsp(const char* ref) {
    FileRef* r = findRef(ref);
    if (r == nullptr) return QOVS_S_NOTASSIGNED;
    struct stat sb;
    // stat follows symbolic links, so a link whose target is gone counts as no file.
    return ::stat(r->path.c_str(), &sb) == 0 ? QOV_OK : QOVS_S_NOFILE;
}

extern "C" QovStatus xxrinfo(uint32_t options, const char* ref, void* context, int32_t blockSize,
                             QovsFileInfo* info) {
    // A caller's block may be larger than the record, but only the record's own size is cleared
    // and filled.
    if (info == nullptr || blockSize < static_cast<int32_t>(sizeof(QovsFileInfo))) {
        return QOV_S_BADARG;
    }
    FileRef* r = findRef(ref);
    if (r == nullptr) return QOVS_S_NOTASSIGNED;
    struct stat sb;
    if (::stat(r->path.c_str(), &sb) != 0) return errnoStatus(errno);
    std::memset(info, 0, sizeof *info);
    info->size = static_cast<int64_t>(sb.st_size);
    info->kind = S_ISDIR(sb.st_mode) ? 2 : 1;
    info->pathLen = static_cast<int32_t>(r->path.size());
    // Points at the session's string, not at a copy, so it holds only while the fileref keeps this
    // assignment.
    info->path = r->path.c_str();
    /* seconds from 1960-01-01 to 1970-01-01: 3653 days */
    struct tm lt{};
    time_t mt = sb.st_mtime;
    localtime_r(&mt, &lt);
    // The time is local wall-clock time in seconds since 1960. For a file stamped at the start of
    // 1970 in a zone one hour ahead of UTC it is 0 + 3600 + 315619200.
    info->modified = static_cast<double>(mt) + static_cast<double>(lt.tm_gmtoff) + 3653.0 * 86400.0;
    return QOV_OK;
}

extern "C" QovStatus xxrdele(const char* ref) {
    FileRef* r = findRef(ref);
    if (r == nullptr) return QOVS_S_NOTASSIGNED;
    struct stat sb;
    // lstat looks at the link itself, so a link to a directory passes the next check and is
    // unlinked while its target stays. The fileref remains assigned after the delete.
    if (::lstat(r->path.c_str(), &sb) != 0) return errnoStatus(errno);
    if (S_ISDIR(sb.st_mode)) return QOV_S_BADARG;
    return ::unlink(r->path.c_str()) == 0 ? QOV_OK : errnoStatus(errno);
}

// Reads the whole directory at once and closes it again, so entries added or removed later do not
// affect the walk. Nothing is filtered: the entries . and .. are handed out where readdir gives
// them.
extern "C" QovStatus xxrdopn(const char* ref, void** dir) {
    if (dir == nullptr) return QOV_S_BADARG;
    *dir = nullptr;
    FileRef* r = findRef(ref);
    if (r == nullptr) return QOVS_S_NOTASSIGNED;
    DIR* d = ::opendir(r->path.c_str());
    if (d == nullptr) return errnoStatus(errno);
    auto* w = new (std::nothrow) DirWalk;
    if (w != nullptr) w->tag = 0x77726964u;
    if (w == nullptr) {
        ::closedir(d);
        return QOV_S_NOMEM;
    }
    while (struct dirent* e = ::readdir(d)) w->names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(w->names.begin(), w->names.end());
    *dir = w;
    return QOV_OK;
}

extern "C" QovStatus xxdnext(void* dir, char* buf, int64_t cap, int64_t* nameLen) {
    auto* w = static_cast<DirWalk*>(dir);
    if (w == nullptr || w->tag != 0x77726964u || nameLen == nullptr) return QOV_S_BADARG;
    if (w->next >= w->names.size()) return QOVS_S_NOMORE;
    if (!copyOut(w->names[w->next], buf, cap, nameLen)) return QOV_S_TOOSMALL;
    // The walk moves on only after a successful copy, so a caller told QOV_S_TOOSMALL can repeat
    // the call with a larger buffer and get the same name.
    ++w->next;
    return QOV_OK;
}

// Only memory is released here, as the directory stream was closed in xxrdopn. The handle must not
// be used afterwards.
extern "C" QovStatus xxdclos(void* dir) {
    auto* w = static_cast<DirWalk*>(dir);
    if (w == nullptr || w->tag != 0x77726964u) return QOV_S_BADARG;
    w->tag = 0;
    delete w;
    return QOV_OK;
}

// Joins directory, name and optional kind. With directory /a, name Tab and kind DATA the result is
// /a/tab.data; without a kind the case is kept and it is /a/Tab. A null or empty directory gives
// the bare name.
extern "C" QovStatus xxname(const char* dir, int64_t dirLen, const char* name, int64_t nameLen,
                            const char* kind, char* out, int64_t cap, int64_t* outLen) {
    std::string d, n;
    if (!takeText(name, nameLen, &n) || n.empty() || n.find('/') != std::string::npos ||
        n.find('\0') != std::string::npos) {
        return QOVS_S_BADNAME;
    }
    if (dir != nullptr && !takeText(dir, dirLen, &d)) return QOV_S_BADARG;
    std::string path = d;
    if (!path.empty() && path.back() != '/') path += '/';
    if (kind != nullptr) {
        std::string k = upperText(kind, 8);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        if (k.empty() || !validName(k)) return QOVS_S_BADTYPE;
        for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        for (char& c : k) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        n += "." + k;
    }
    path += n;
    if (path.size() >= kMaxPath) return QOV_S_BADARG;
    return copyOut(path, out, cap, outLen) ? QOV_OK : QOV_S_TOOSMALL;
}

extern "C" QovStatus xxname2(const char* path, int64_t pathLen, char* parent, int64_t parentCap,
                             int64_t* parentLen, char* last, int64_t lastCap, int64_t* lastLen) {
    std::string p;
    if (!takePath(path, pathLen, &p)) return QOV_S_BADARG;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    // /a/b/ splits into /a and b, and /a into / and a. A name without a slash has an empty parent,
    // and the root alone has an empty last part.
    std::string par = slash == std::string::npos ? std::string() : p.substr(0, slash == 0 ? 1 : slash);
    std::string nm = slash == std::string::npos ? p : p.substr(slash + 1);
    // Both copies are made before the results are combined, so both lengths are set even when the
    // first buffer is too small.
    bool a = copyOut(par, parent, parentCap, parentLen);
    bool b = copyOut(nm, last, lastCap, lastLen);
    return a && b ? QOV_OK : QOV_S_TOOSMALL;
}

extern "C" QovStatus xxmkdir(const char* parent, int64_t parentLen, const char* name,
                             int64_t nameLen, const char* device) {
    std::string par, n;
    if (!takeText(name, nameLen, &n) || n.empty() || n == "." || n == ".." ||
        n.find('/') != std::string::npos || n.find('\0') != std::string::npos) {
        return QOVS_S_BADNAME;
    }
    if (parent != nullptr && !takeText(parent, parentLen, &par)) return QOV_S_BADARG;
    if (device != nullptr) {
        std::string dev = upperText(device, 8);
        if (dev != "DISK    " && dev != "        ") return QOV_S_UNSUPPORTED;
    }
    // Without a parent the directory is made relative to the current one. Only the last level is
    // created, so a missing parent comes back as QOVS_S_NOFILE.
    std::string path = par.empty() ? n : (par.back() == '/' ? par + n : par + "/" + n);
    if (path.size() >= kMaxPath || path.find('\0') != std::string::npos) return QOV_S_BADARG;
    // Mode 0700 gives access to the owner alone, and an existing entry of that name is reported as
    // QOVS_S_EXISTS.
    return ::mkdir(path.c_str(), 0700) == 0 ? QOV_OK : errnoStatus(errno);
}

extern "C" QovStatus xxrenam(const char* from, int64_t fromLen, const char* to, int64_t toLen) {
    std::string f, t;
    if (!takePath(from, fromLen, &f) || !takePath(to, toLen, &t)) return QOV_S_BADARG;
    if (std::rename(f.c_str(), t.c_str()) == 0) return QOV_OK;
    // errno is saved first because the log call may change it before the status is derived.
    const int e = errno;
    xpmlog(QOVS_GROUP_HOST, QOVS_MSG_RENAME, "%s to %s: %s", f.c_str(), t.c_str(), std::strerror(e));
    return errnoStatus(e);
}

extern "C" QovStatus wxremov(const char* path, int64_t pathLen) {
    std::string p;
    if (!takePath(path, pathLen, &p)) return QOV_S_BADARG;
    struct stat sb;
    if (::lstat(p.c_str(), &sb) != 0) return errnoStatus(errno);
    // A link to a directory is seen by lstat as a link and is unlinked; a real directory is
    // removed only when empty.
    int rc = S_ISDIR(sb.st_mode) ? ::rmdir(p.c_str()) : ::unlink(p.c_str());
    return rc == 0 ? QOV_OK : errnoStatus(errno);
}

// Forgets the filerefs that were assigned while the session was submitting and leaves the others
// in place. The files themselves are not touched.
extern "C" QovStatus xfrdel(int32_t level) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    for (auto it = s->filerefs.begin(); it != s->filerefs.end();) {
        // erase returns the next position; stepping on from the erased iterator would be invalid,
        // hence the separate increment below.
        if (it->second.submitted) it = s->filerefs.erase(it);
        else ++it;
    }
    return QOV_OK;
}
