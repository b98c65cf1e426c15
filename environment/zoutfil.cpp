/*
** Output names: decides whether a name is a path, a two-level or a
** one-level name, checks the library and member names and builds the
** member's file path. Callers: the environment store, the export procedure.
*/
#include "zoutfil.h"

#include <cstring>

#include "rskmlog.h"
#include "zlibpath.h"

namespace {

constexpr int32_t kTable = 667;

bool validName(const char* t, int32_t n) {
    if (n < 1 || n > 32) return false;
    for (int32_t i = 0; i < n; ++i) {
        char c = t[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/* Does ext match the leading characters of the type's file extension? */
bool extMatches(const char* memtype, const char* ext, int32_t extLen) {
    char fx[8];
    if (extLen > 8 || memtype == nullptr || zfilext(memtype, fx) != 0) return false;
    for (int32_t i = 0; i < extLen; ++i)
        if (up(ext[i]) != up(fx[i])) return false;
    return true;
}

/* Build the path of member in dir into out (when wanted); 0 or 1. */
int32_t buildPath(char* out, const char* member, int32_t memberLen, const char* memtype, const char* dir,
                  int32_t dirLen) {
    if (out == nullptr) return 0;
    char upper[32];
    for (int32_t i = 0; i < memberLen; ++i) upper[i] = up(member[i]);
    int32_t n = 0;
    return zxname(out, ZOUTFIL_PATH_MAX, &n, upper, memberLen, memtype, dir, dirLen) != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int32_t zoutfil(const char* name, int32_t len, const char* memtype, char* libref, NameRecord* member, char* path,
                int32_t* assigned, int32_t report) {
    if (name == nullptr) return 1;
    if (len < 0) len = static_cast<int32_t>(std::strlen(name));
    if (assigned != nullptr) *assigned = 0;
    const char* whole = nullptr;
    const char* file = nullptr;
    const char* ext = nullptr;
    int32_t dirLen = 0, fileLen = 0, extLen = 0;
    zchopst(name, len, &whole, &dirLen, &file, &fileLen, &ext, &extLen);
    const bool isPath = dirLen > 0;
    const bool twoLevel = !isPath && ext != nullptr && !extMatches(memtype, ext, extLen);
    char lib[8];
    std::memset(lib, ' ', 8);
    const char* mem = file;
    int32_t memLen = fileLen;
    if (twoLevel) {
        if (!validName(file, fileLen)) {
            rskmlog(nullptr, kTable, 156, fileLen, file, "library");
            if (report) rskmlog(nullptr, kTable, 157, len, name, "write");
            return 1;
        }
        for (int32_t i = 0; i < fileLen && i < 8; ++i) lib[i] = up(file[i]);
        mem = ext;
        memLen = extLen;
    }
    const char* libPath = nullptr;
    int32_t libPathLen = 0;
    if (twoLevel && zlib2ph(lib, &libPath, &libPathLen) != 0) {
        rskmlog(nullptr, kTable, 155, lib);
        if (report) rskmlog(nullptr, kTable, 157, len, name, "write");
        return 1;
    }
    if (!validName(mem, memLen)) {
        if (report) rskmlog(nullptr, kTable, 156, memLen, mem, "member");
        return 1;
    }
    if (member != nullptr) {
        member->length = static_cast<int16_t>(memLen);
        std::memcpy(member->text, mem, static_cast<size_t>(memLen));
    }
    if (isPath) {
        if (zfexist(name, dirLen) != 0 || zisdir(name, dirLen) != 0) {
            rskmlog(nullptr, kTable, 158, dirLen, name);
            return 1;
        }
        char pathBuf[4096];
        int32_t pathLen = 0, fresh = 0;
        int32_t rc = zlibnam(name, dirLen, lib, pathBuf, &pathLen, &fresh, nullptr);
        if (rc == 0 && assigned != nullptr) *assigned = fresh;
        buildPath(path, mem, memLen, memtype, name, dirLen);
        if (rc == 0 && libref != nullptr) std::memcpy(libref, lib, 8);
        return rc;
    }
    if (!twoLevel) {
        std::memcpy(lib, "WORK    ", 8);
        if (path != nullptr) {
            if (zlib2ph(lib, &libPath, &libPathLen) != 0) {
                if (report) rskmlog(nullptr, kTable, 155, lib);
                return 1;
            }
            if (buildPath(path, mem, memLen, memtype, libPath, libPathLen) != 0) return 1;
        }
        if (libref != nullptr) std::memcpy(libref, lib, 8);
        return 0;
    }
    if (path != nullptr) {
        const char* dir = libPath;
        int32_t dl = libPathLen;
        if (dl > 0 && dir[0] == '(') {
            int32_t q = 1;
            while (q < dl && dir[q] != '\'' && dir[q] != '"') ++q;
            if (q < dl) {
                int32_t e = q + 1;
                while (e < dl && dir[e] != dir[q]) ++e;
                if (e >= dl || e == q + 1) {
                    rskmlog(nullptr, kTable, 702, libPathLen, libPath);
                    return 1;
                }
                dir = libPath + q + 1;
                dl = e - q - 1;
            } else {
                dir = libPath + 1;
                dl = libPathLen - 1;
            }
        }
        if (buildPath(path, mem, memLen, memtype, dir, dl) != 0) return 1;
    }
    if (libref != nullptr) std::memcpy(libref, lib, 8);
    return 0;
}

}  // extern "C"
