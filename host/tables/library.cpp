/*
** Libraries of host tables: the session of the table services (WORK, the
** libref table, parsed clauses) and the library routines xhlasn2, xhlinf2,
** xhlnxt2, xhldas2. A libref names one directory or a concatenation.
*/
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qov/sup.h"
#include "tables_impl.h"
#include "where.h"

namespace qovtab {

namespace {
Session* g_session = nullptr;
std::mutex g_start;

void removeTree(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d) {
        while (struct dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string p = dir + "/" + n;
            struct stat st;
            if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) removeTree(p);
            else ::unlink(p.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

std::string upper(std::string s) {
    for (char& c : s) if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

/* Split "( 'd1' \"d2\" )" into its directories; false when malformed. */
bool splitConcat(const std::string& s, std::vector<std::string>* dirs) {
    size_t i = 0, n = s.size();
    auto ws = [&] { while (i < n && (s[i] == ' ' || s[i] == '\t')) i++; };
    ws();
    if (i >= n || s[i] != '(') return false;
    i++;
    for (;;) {
        ws();
        if (i < n && s[i] == ')') { i++; break; }
        if (i >= n || (s[i] != '\'' && s[i] != '"')) return false;
        char q = s[i++];
        std::string d;
        while (i < n && s[i] != q) d += s[i++];
        if (i >= n) return false;
        i++;
        if (d.empty()) return false;
        dirs->push_back(d);
    }
    ws();
    return i == n && !dirs->empty();
}

/*
** The identity of the library's first directory as it stands now (device
** and inode; 0 when it is gone). Taken afresh on every call: a directory
** removed and another made elsewhere can get the freed inode number, and a
** library must not pass for one naming the new directory.
*/
uint64_t identityNow(const Library& L) {
    struct stat st;
    if (L.dirs.empty() || ::stat(L.dirs[0].c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    return ((uint64_t)st.st_dev << 40) ^ (uint64_t)st.st_ino;
}

void fillInfo(const Library& L, XoLibInfo* info) {
    std::memset(info, 0, sizeof *info);
    std::memset(info->libref, ' ', 8);
    std::memcpy(info->libref, L.libref.data(), L.libref.size());
    std::memset(info->engine, ' ', 8);
    std::memcpy(info->engine, L.engine.data(), L.engine.size());
    info->path = L.physical.c_str();
    info->pathLen = (int32_t)L.physical.size();
    info->flags = L.flags;
    info->attributes = 8;
    info->hostFlags = L.hostFlags;
    info->identity = identityNow(L);
    info->options = L.options.empty() ? nullptr : L.options.c_str();
    info->optionsLen = (int32_t)L.options.size();
}

}  // namespace

std::string fieldText(const char* p, size_t cap) {
    size_t n = 0;
    while (n < cap && p[n]) n++;
    while (n > 0 && p[n - 1] == ' ') n--;
    return std::string(p, n);
}

bool validName(const char* p, size_t n, size_t max) {
    if (!p || n == 0 || n > max) return false;
    if (p[0] >= '0' && p[0] <= '9') return false;
    for (size_t k = 0; k < n; k++) {
        char c = p[k];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

Session* session() { return g_session; }

void journalLine(int32_t level, const std::string& text) {
    Session* s = g_session;
    if (!s || !s->kernel || !s->kernel->defaultJournal) return;
    QOVJournal* j = s->kernel->defaultJournal;
    std::wstring w(text.begin(), text.end());
    j->writeLine(j, level, w.c_str(), (int64_t)w.size());
}

XoStatus libraryFind(const char* libref8, Library* out) {
    Session* s = g_session;
    if (!s) return XO_S_NOSESSION;
    std::string name = libref8 ? upper(fieldText(libref8, 8)) : std::string();
    if (name.empty()) name = "WORK";
    if (!validName(name.data(), name.size(), XO_LIBREF_MAX)) return XO_S_BADNAME;
    std::lock_guard<std::mutex> g(s->lock);
    for (const Library* L : s->libs) {
        if (L->libref == name) { *out = *L; return XO_OK; }
    }
    return XO_S_NOLIB;
}

}  // namespace qovtab

using namespace qovtab;

extern "C" {

XoStatus qovh_tables_start(QOVHandle* h) {
    if (!h) return XO_S_BADARG;
    std::lock_guard<std::mutex> g(g_start);
    if (g_session) return XO_S_MODE;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quvirel-work-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!::mkdtemp(buf.data())) return XO_S_IO;
    Session* s = new (std::nothrow) Session();
    if (!s) { ::rmdir(buf.data()); return XO_S_NOMEM; }
    s->kernel = h;
    s->work = buf.data();
    Library* wp = new (std::nothrow) Library();
    if (!wp) { ::rmdir(buf.data()); delete s; return XO_S_NOMEM; }
    Library& w = *wp;
    w.libref = "WORK";
    w.dirs = {s->work};
    w.physical = s->work;
    s->libs.push_back(wp);
    g_session = s;
    return XO_OK;
}

void qovh_tables_end(void) {
    std::lock_guard<std::mutex> g(g_start);
    Session* s = g_session;
    if (!s) return;
    g_session = nullptr;
    for (WhereAst* a : s->clauses) whereFreeAst(a);
    removeTree(s->work);
    for (Library* L : s->libs) delete L;
    delete s;
}

/*
** Assign libref to a directory (or a concatenation when concat is set).
** Returns XO_S_ASSIGNED (a warning) when the libref was assigned before and
** is now replaced, XO_S_NOFILE when a directory does not exist.
*/
XoStatus xhlasn2(const char* libref, const char* engine, const char* path, int32_t pathLen,
                 int32_t concat, const char* options) {
    Session* s = g_session;
    if (!s) return XO_S_NOSESSION;
    if (!libref || !path || pathLen <= 0) return XO_S_BADARG;
    std::string name = upper(fieldText(libref, 8));
    if (!validName(name.data(), name.size(), XO_LIBREF_MAX)) return XO_S_BADNAME;
    std::string engineName;
    if (engine && !fieldText(engine, 8).empty()) {
        std::string e = upper(fieldText(engine, 8));
        /* the in-memory, the two HDFS and the analytics-server engines keep base-engine members here */
        if (e == "YXUIOLA" || e == "YXUHDAT" || e == "HADOOP" || e == "UKX") {
            engineName = e;
        } else if (e != "BASE" && e[0] != 'V') {
            return XO_S_ENGINE;
        }
    }
    Library L;
    L.engine = engineName;
    L.libref = name;
    L.physical.assign(path, (size_t)pathLen);
    if (concat) {
        if (!splitConcat(L.physical, &L.dirs)) return XO_S_BADARG;
    } else {
        L.dirs.push_back(L.physical);
    }
    for (const std::string& d : L.dirs) {
        struct stat st;
        if (::stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return XO_S_NOFILE;
    }
    if (::access(L.dirs[0].c_str(), W_OK) != 0) L.flags |= XO_LIB_READONLY;
    if (options) L.options = options;
    std::lock_guard<std::mutex> g(s->lock);
    for (Library* old : s->libs) {
        if (old->libref == name) {
            if (name == "WORK") return XO_S_MODE;
            *old = L;
            return XO_S_ASSIGNED;
        }
    }
    Library* np = new (std::nothrow) Library(L);
    if (!np) return XO_S_NOMEM;
    s->libs.push_back(np);
    return XO_OK;
}

XoStatus xhlasnk(const char* libref, const char* engine, const char* path, int32_t pathLen,
                 const QovsTokenStack* options) {
    int64_t n = 0;
    const char* text = wytktxt(options, &n);
    const std::string kept = text != nullptr ? std::string(text, static_cast<size_t>(n)) : std::string();
    return xhlasn2(libref, engine, path, pathLen, 0, text != nullptr ? kept.c_str() : nullptr);
}

/* Library information for info->libref; XO_S_NOLIB when not assigned. */
XoStatus xhlinf2(XoLibInfo* info) {
    if (!info) return XO_S_BADARG;
    char ref[8];
    std::memcpy(ref, info->libref, 8);
    Session* s = g_session;
    if (!s) return XO_S_NOSESSION;
    std::string name = upper(fieldText(ref, 8));
    if (!validName(name.data(), name.size(), XO_LIBREF_MAX)) return XO_S_BADNAME;
    std::lock_guard<std::mutex> g(s->lock);
    for (const Library* L : s->libs) {
        if (L->libref == name) { fillInfo(*L, info); return XO_OK; }
    }
    return XO_S_NOLIB;
}

/*
** Walk the assigned librefs in assignment order (WORK first): *cursor 0
** starts, each call fills info and advances; XO_S_EOF after the last.
** The texts stay valid until the libref is deassigned or reassigned.
*/
XoStatus xhlnxt2(int64_t* cursor, XoLibInfo* info) {
    if (!cursor || !info || *cursor < 0) return XO_S_BADARG;
    Session* s = g_session;
    if (!s) return XO_S_NOSESSION;
    std::lock_guard<std::mutex> g(s->lock);
    if ((size_t)*cursor >= s->libs.size()) return XO_S_EOF;
    fillInfo(*s->libs[(size_t)*cursor], info);
    ++*cursor;
    return XO_OK;
}

XoStatus xhldas2(const char* libref) {
    Session* s = g_session;
    if (!s) return XO_S_NOSESSION;
    if (!libref) return XO_S_BADARG;
    std::string name = upper(fieldText(libref, 8));
    if (!validName(name.data(), name.size(), XO_LIBREF_MAX)) return XO_S_BADNAME;
    if (name == "WORK") return XO_S_MODE;
    std::lock_guard<std::mutex> g(s->lock);
    for (size_t k = 0; k < s->libs.size(); k++) {
        if (s->libs[k]->libref == name) {
            delete s->libs[k];
            s->libs.erase(s->libs.begin() + (long)k);
            return XO_OK;
        }
    }
    return XO_S_NOLIB;
}

}  // extern "C"
