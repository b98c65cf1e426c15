/*
** The native back end's cache on disk: the object code of one compile (the
** units a program's generation hands to the JIT at once) kept in a folder,
** under a name made from a hash of what the code depends on: the units' code
** keys, the target and the code generator's settings and the LLVM version. A
** later compile of the same units reads the entry instead of compiling, after
** checking it whole: an entry that is damaged, made by other settings or for
** other code is passed over with a note and never linked.
**
** The folder is the setting "OSENV.DORVEX_JIT_CACHE" (0, OFF or NO: no
** cache), by default tavrel/native under the user's cache directory
** ($XDG_CACHE_HOME, else $HOME/.cache). Folders the cache makes are made
** 0700; a folder that is not the user's own, or that others may write to, is
** not used (an entry there could be anyone's code). The entries read are
** named in the compile journal at trace level when the setting
** "OSENV.DORVEX_JIT_CACHE_LOG" is 1, ON or YES, and among the session's
** debug lines when its DEBUG option is set; otherwise a compile's journal
** and the session's log are the same with and without the cache.
**
** An entry's bytes (little-endian): "DVXNATV1", u32 settings length, u32
** reserved (0), u64 key length, u64 object length, u64 FNV-1a checksum of
** what follows the header, then the settings, the key and the object code.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "dvx_impl.h"

namespace dvx {
namespace {

constexpr char kMagic[8] = {'D', 'V', 'X', 'N', 'A', 'T', 'V', '1'};
constexpr size_t kHeader = 40;
constexpr uint64_t kMaxEntry = uint64_t(256) << 20; /* bytes of an entry at most */

uint64_t fnv(uint64_t h, const std::string& s) {
    for (unsigned char ch : s) {
        h ^= ch;
        h *= 0x100000001b3ull;
    }
    return h;
}

void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void putU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xFF);
}
uint64_t getU(const std::string& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint64_t(static_cast<unsigned char>(in[at + size_t(i)]));
    return v;
}

/* The setting's text ("" when it is not set). */
std::string settingText(QOVHandle* h, const wchar_t* name) {
    if (h == nullptr || h->qovNameValueGet == nullptr) return "";
    QOVChar buf[4096];
    int64_t size = sizeof buf;
    if (h->qovNameValueGet(h, name, int64_t(wcslen(name)), QOV_NV_TEXT, buf, &size) != QOV_OK) return "";
    std::string v;
    const int64_t n = size / int64_t(sizeof(QOVChar));
    for (int64_t i = 0; i < n && i < int64_t(sizeof buf / sizeof buf[0]); ++i) {
        const QOVChar ch = buf[i];
        if (ch == 0) break;
        /* a path is narrow text: a character beyond it makes the setting unusable */
        if (ch < 1 || ch > 0x7E) return std::string(1, '\x01');
        v += char(ch);
    }
    while (!v.empty() && v.back() == ' ') v.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
}

/* Every folder of path made where missing (0700); false when one cannot be made. */
bool makeFolders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

/* A note of the cache once per process (the folder stays the same for its compiles). */
std::atomic<bool> gFolderNoted{false};
void noteOnce(Compiler* c, int32_t level, const std::string& text) {
    if (!gFolderNoted.exchange(true)) journalLine(c->cjournal, level, text);
}

std::string upper(const std::string& s) {
    std::string out;
    for (char ch : s) out += ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch;
    return out;
}

std::string entryPath(const NativeCache& cache) { return cache.folder + "/" + cache.name + ".dvxo"; }

}  // namespace

NativeCache nativeCacheOpen(Compiler* c) {
    NativeCache cache;
    std::string folder = settingText(c->h, L"OSENV.DORVEX_JIT_CACHE");
    const std::string word = upper(folder);
    if (word == "0" || word == "OFF" || word == "NO") return cache;
    if (folder == "\x01") {
        noteOnce(c, QOV_LVL_NOTE, "The native-code cache is off: its folder's name is not plain text.");
        return cache;
    }
    /* a folder the user named is noted when it cannot serve; the default one is passed over quietly */
    const bool named = !folder.empty();
    if (folder.empty()) {
        const char* xdg = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        if (xdg != nullptr && xdg[0] == '/') folder = std::string(xdg) + "/tavrel/native";
        else if (home != nullptr && home[0] == '/') folder = std::string(home) + "/.cache/tavrel/native";
        else return cache;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!makeFolders(folder)) {
        if (named) noteOnce(c, QOV_LVL_NOTE, "The native-code cache is off: its folder " + folder + " cannot be made.");
        return cache;
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (named)
            noteOnce(c, QOV_LVL_NOTE,
                     "The native-code cache is off: its folder " + folder +
                         " is not a folder of this user's that only the user may write to.");
        return cache;
    }
    cache.on = true;
    cache.folder = folder;
    const std::string log = upper(settingText(c->h, L"OSENV.DORVEX_JIT_CACHE_LOG"));
    cache.logHits = log == "1" || log == "ON" || log == "YES";
    return cache;
}

std::string nativeCacheName(const std::string& settings, const std::string& key) {
    const std::string all = settings + '\0' + key;
    const uint64_t a = fnv(0xcbf29ce484222325ull, all);
    const uint64_t b = fnv(0x84222325cbf29ce4ull, all);
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return hex;
}

bool nativeCacheRead(Compiler* c, const NativeCache& cache, const std::string& settings, const std::string& key,
                     std::string* object) {
    const std::string path = entryPath(cache);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false; /* not kept yet */
    std::string in;
    struct stat st {};
    bool readable =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && uint64_t(st.st_size) <= kMaxEntry;
    if (readable) {
        in.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < in.size()) {
            const ssize_t n = read(fd, in.data() + got, in.size() - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        readable = got == in.size();
    }
    close(fd);
    const char* fault = nullptr;
    if (!readable || in.size() < kHeader || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0) {
        fault = "is damaged";
    } else {
        const uint64_t ls = getU(in, 8, 4), lk = getU(in, 16, 8), lo = getU(in, 24, 8), sum = getU(in, 32, 8);
        if (getU(in, 12, 4) != 0 || ls > in.size() || lk > in.size() || lo > in.size() ||
            kHeader + ls + lk + lo != in.size() || fnv(0xcbf29ce484222325ull, in.substr(kHeader)) != sum)
            fault = "is damaged";
        else if (in.compare(kHeader, size_t(ls), settings) != 0)
            fault = "was made by other settings of the code generator";
        else if (in.compare(kHeader + size_t(ls), size_t(lk), key) != 0) fault = "was made for other code";
        else *object = in.substr(kHeader + size_t(ls + lk));
    }
    if (fault == nullptr) return true;
    journalLine(
        c->cjournal, QOV_LVL_NOTE,
        "The native-code cache entry " + path + " " + fault + "; it is passed over and the code compiled anew.");
    return false;
}

void nativeCacheWrite(const NativeCache& cache, const std::string& settings, const std::string& key,
                      const std::string& object) {
    std::string body = settings;
    body += key;
    body += object;
    std::string out(kMagic, sizeof kMagic);
    putU32(out, uint32_t(settings.size()));
    putU32(out, 0);
    putU64(out, key.size());
    putU64(out, object.size());
    putU64(out, fnv(0xcbf29ce484222325ull, body));
    out += body;
    if (out.size() > kMaxEntry) return;
    /* written under a name of its own and renamed into place: a reader sees the whole entry or none */
    static std::atomic<uint64_t> serial{0};
    const std::string temp = cache.folder + "/." + cache.name + "." + std::to_string(getpid()) + "." +
                             std::to_string(serial.fetch_add(1)) + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t put = 0;
    while (put < out.size()) {
        const ssize_t n = write(fd, out.data() + put, out.size() - put);
        if (n <= 0) break;
        put += size_t(n);
    }
    const bool whole = put == out.size();
    if (close(fd) != 0 || !whole || rename(temp.c_str(), entryPath(cache).c_str()) != 0) unlink(temp.c_str());
}

}  // namespace dvx
