/*
** zutcopy: copies one member (its table file and, for data members, its
** index file) from one library to another through a temporary file that
** replaces the target only when complete. Callers: the environment store.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "qov/sup.h"
#include "tables_impl.h"

namespace {

/* The directory of an assigned libref (its first directory), or "". */
std::string libDir(const char* libref) {
    XoLibInfo info{};
    std::memcpy(info.libref, libref, 8);
    if (xhlinf2(&info) != XO_OK || info.path == nullptr) return std::string();
    std::string p(info.path, (size_t)info.pathLen);
    if (!p.empty() && p[0] == '(') {
        size_t q = p.find_first_of("'\"");
        if (q == std::string::npos) return std::string();
        size_t e = p.find(p[q], q + 1);
        if (e == std::string::npos) return std::string();
        p = p.substr(q + 1, e - q - 1);
    }
    return p;
}

std::string memberPath(const std::string& dir, const QovsMemberExist* m, const char* kind) {
    char out[4096];
    int64_t n = 0;
    if (xxname(dir.c_str(), (int64_t)dir.size(), m->name, m->nameLen, kind, out, sizeof out, &n) != 0) return std::string();
    return std::string(out, (size_t)n);
}

/* Copy a file through "<to>.part"; XO_S_MISSING when from does not exist. */
XoStatus copyFile(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return XO_S_MISSING;
    std::string part = to + ".part";
    FILE* out = std::fopen(part.c_str(), "wb");
    if (!out) { std::fclose(in); return XO_S_IO; }
    char buf[65536];
    size_t got;
    bool ok = true;
    while (ok && (got = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, got, out) == got;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(part.c_str(), to.c_str()) != 0) { ::unlink(part.c_str()); return XO_S_IO; }
    return XO_OK;
}

}  // namespace

extern "C" {

int32_t zutcopy(const QovsMemberExist* from, const QovsMemberExist* to, int32_t mode, int32_t reserved) {
    if (!from || !to || from->nameLen < 1 || from->nameLen > 32 || to->nameLen < 1 || to->nameLen > 32)
        return XO_S_BADARG;
    std::string fd = libDir(from->libref), td = libDir(to->libref);
    if (fd.empty() || td.empty()) return XO_S_NOLIB;
    const bool data = std::memcmp(from->memberType, "DATA    ", 8) == 0;
    const char* kind = data ? "YXU7BDAT" : nullptr;
    std::string src = memberPath(fd, from, kind), dst = memberPath(td, to, kind);
    if (src.empty() || dst.empty()) return XO_S_BADNAME;
    XoStatus rc = copyFile(src, dst);
    if (rc != XO_OK || !data) return rc;
    std::string six = memberPath(fd, from, "YXU7BNDX"), dix = memberPath(td, to, "YXU7BNDX");
    rc = copyFile(six, dix);
    if (rc == XO_S_MISSING) { ::unlink(dix.c_str()); return XO_OK; }
    return rc;
}

}  // extern "C"
