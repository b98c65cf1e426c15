/*
** qoveutil, the host's utility-file service: the utility directory and
** fresh, exclusively created utility files in it, and the process's
** private directory under it. Registered as a
** built-in extension by the loader; record layout in qov/ext/qoveutil.h.
*/
#include "qov/ext/qoveutil.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>

#include "qov/ext/qovioe.h"
#include "hostutil.h"

namespace {

constexpr wchar_t kSetting[] = L"OSENV.QOVOPT_ENV_UTILLOC";
constexpr wchar_t kDefaultDir[] = L"/tmp";
constexpr wchar_t kDefaultPrefix[] = L"qovutl";
constexpr int kRandomChars = 12;   /* random part of a name */
constexpr int kAttempts = 16;      /* names tried before giving up */

/* The record and what the host keeps beside it. */
struct UtilRec {
    QoveutilExt pub;     /* first: what the caller holds */
    QOVHandle*  h;       /* kernel handle, for the setting */
    QovStatus (*poolDestroy)(ExtensionRec* rec); /* the record's own destroy */
};

bool isNameChar(QOVChar c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'_' || c == L'-';
}

/*
** The utility directory into dir (QOVEUTIL_DIR_MAX + 1 characters): the
** setting when it is readable, non-empty, at most QOVEUTIL_DIR_MAX
** characters and free of NUL; "/tmp" otherwise. Returns its length.
*/
int64_t utilityDir(UtilRec* u, QOVChar* dir) {
    QOVHandle* h = u->h;
    int64_t size = QOVEUTIL_DIR_MAX * static_cast<int64_t>(sizeof(QOVChar));
    if (h != nullptr && h->qovNameValueGet != nullptr &&
        h->qovNameValueGet(h, kSetting, static_cast<int64_t>(wcslen(kSetting)), QOV_NV_TEXT, dir,
                           &size) == QOV_OK &&
        size > 0 && size <= QOVEUTIL_DIR_MAX * static_cast<int64_t>(sizeof(QOVChar))) {
        int64_t n = size / static_cast<int64_t>(sizeof(QOVChar));
        if (wmemchr(dir, 0, static_cast<size_t>(n)) == nullptr) {
            dir[n] = 0;
            return n;
        }
    }
    wcscpy(dir, kDefaultDir);
    return static_cast<int64_t>(wcslen(kDefaultDir));
}

QovStatus utilPath(QoveutilExt* x, QOVChar* buf, int64_t cap, int64_t* outLen) {
    if (x == nullptr || buf == nullptr || cap <= 0) return QOV_S_BADARG;
    QOVChar dir[QOVEUTIL_DIR_MAX + 1];
    int64_t n = utilityDir(reinterpret_cast<UtilRec*>(x), dir);
    if (outLen != nullptr) *outLen = n;
    if (n + 1 > cap) {
        buf[0] = 0;
        return QOV_S_TOOSMALL;
    }
    wmemcpy(buf, dir, static_cast<size_t>(n) + 1);
    return QOV_OK;
}

/* The status of a failed exclusive create in the utility directory. */
QovStatus createStatus(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:      return QOVIOE_S_DIR_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:        return QOVIOE_S_NO_PRIV;
        case ENAMETOOLONG: return QOVIOE_S_PATH_TOO_LONG;
        case ENOSPC:       return QOVIOE_S_NO_SPACE_CREATE;
        case EDQUOT:       return QOVIOE_S_DISK_FULL;
        case EMFILE:
        case ENFILE:       return QOVIOE_S_TOO_MANY_FILES;
        default:           return QOVIOE_S_GENERIC;
    }
}

/* kRandomChars letters and digits drawn from the system's random source. */
bool randomPart(QOVChar* out) {
    static const char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int filled = 0;
    while (filled < kRandomChars) {
        unsigned char bytes[32];
        ssize_t n = getrandom(bytes, sizeof bytes, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t i = 0; i < n && filled < kRandomChars; ++i)
            if (bytes[i] < 248) out[filled++] = static_cast<QOVChar>(kAlphabet[bytes[i] % 62]);
    }
    return true;
}

QovStatus utilFileName(QoveutilExt* x, const QOVChar* prefix, int64_t prefixLen, int64_t cap,
                       QOVChar* buf, int64_t* outLen) {
    if (x == nullptr || buf == nullptr) return QOV_S_BADARG;
    if (cap == -1) cap = QOVEUTIL_NAME_CHARS;
    if (cap <= 0) return QOV_S_BADARG;
    if (prefix == nullptr || prefixLen == 0) {
        prefix = kDefaultPrefix;
        prefixLen = static_cast<int64_t>(wcslen(kDefaultPrefix));
    } else if (prefixLen < 0) {
        prefixLen = static_cast<int64_t>(wcslen(prefix));
    }
    if (prefixLen < 1 || prefixLen > QOVEUTIL_PREFIX_MAX) return QOV_S_BADARG;
    for (int64_t i = 0; i < prefixLen; ++i)
        if (!isNameChar(prefix[i])) return QOV_S_BADARG;

    QOVChar dir[QOVEUTIL_DIR_MAX + 1];
    int64_t dn = utilityDir(reinterpret_cast<UtilRec*>(x), dir);
    std::wstring name(dir, static_cast<size_t>(dn));
    if (name.empty() || name.back() != L'/') name.push_back(L'/');
    name.append(prefix, static_cast<size_t>(prefixLen));
    name.push_back(L'_');
    const size_t randomAt = name.size();
    name.append(kRandomChars, L'x');
    const int64_t n = static_cast<int64_t>(name.size());
    if (outLen != nullptr) *outLen = n;
    if (n + 1 > cap) {
        buf[0] = 0;
        return QOV_S_TOOSMALL;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!randomPart(&name[randomAt])) return QOVIOE_S_HOST_ERROR;
        std::string u8;
        if (!qovh_wide_to_utf8(name.data(), n, &u8)) return QOVIOE_S_BAD_FILENAME;
        if (u8.size() >= PATH_MAX) return QOVIOE_S_PATH_TOO_LONG;
        int fd = open(u8.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            buf[0] = 0;
            return createStatus(errno);
        }
        close(fd);
        wmemcpy(buf, name.data(), static_cast<size_t>(n));
        buf[n] = 0;
        return QOV_OK;
    }
    buf[0] = 0;
    return QOVIOE_S_FILE_EXISTS;
}

/* The process's private directory under the utility directory. */
struct PrivateDir {
    std::mutex   lock;
    pid_t        owner = 0;     /* process that made it (a forked child makes its own) */
    std::wstring under;         /* the utility directory it was made in */
    std::wstring path;          /* its path, no trailing '/' */
    std::string  native;        /* the same in UTF-8, for the removal at exit */
    bool         atExit = false; /* the removal is registered */
    int64_t      records = 0;   /* live records of the service in this process */
};

PrivateDir& privateDir() {
    static PrivateDir d;
    return d;
}

/* At the process's end: the private directory goes when nothing was left in it. */
void removePrivateDir() {
    PrivateDir& d = privateDir();
    if (d.owner == getpid() && !d.native.empty()) (void)rmdir(d.native.c_str());
}

/*
** A record goes: when it was the process's last, the private directory goes
** too if nothing was left in it (a later call makes a new one).
*/
QovStatus utilDestroy(ExtensionRec* rec) {
    auto* u = reinterpret_cast<UtilRec*>(rec);
    QovStatus (*destroy)(ExtensionRec*) = u->poolDestroy;
    {
        PrivateDir& d = privateDir();
        std::lock_guard<std::mutex> g(d.lock);
        if (--d.records == 0 && d.owner == getpid() && !d.native.empty()) (void)rmdir(d.native.c_str());
    }
    return destroy != nullptr ? destroy(rec) : QOV_OK;
}

constexpr wchar_t kPrivatePrefix[] = L"qovproc_";
constexpr wchar_t kStableName[] = L"qovwork.lst";

QovStatus utilPrivateFilePath(QoveutilExt* x, int64_t cap, QOVChar* buf, int64_t* outLen) {
    if (x == nullptr || buf == nullptr) return QOV_S_BADARG;
    if (cap == -1) cap = QOVEUTIL_NAME_CHARS;
    if (cap <= 0) return QOV_S_BADARG;
    QOVChar dir[QOVEUTIL_DIR_MAX + 1];
    const int64_t dn = utilityDir(reinterpret_cast<UtilRec*>(x), dir);
    std::wstring under(dir, static_cast<size_t>(dn));
    while (under.size() > 1 && under.back() == L'/') under.pop_back();
    PrivateDir& d = privateDir();
    std::lock_guard<std::mutex> g(d.lock);
    struct stat st{};
    const bool usable = d.owner == getpid() && d.under == under && !d.native.empty() &&
                        lstat(d.native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (!usable) {
        std::wstring tmpl = under;
        if (tmpl != L"/") tmpl.push_back(L'/');
        tmpl += kPrivatePrefix;
        tmpl += L"XXXXXX";
        std::string u8;
        if (!qovh_wide_to_utf8(tmpl.data(), static_cast<int64_t>(tmpl.size()), &u8)) return QOVIOE_S_BAD_FILENAME;
        if (u8.size() >= PATH_MAX) return QOVIOE_S_PATH_TOO_LONG;
        if (mkdtemp(u8.data()) == nullptr) return createStatus(errno);
        /* mkdtemp makes it 0700; the six characters it chose are ASCII */
        const size_t keep = tmpl.size() - 6;
        std::wstring path = tmpl.substr(0, keep);
        for (size_t i = u8.size() - 6; i < u8.size(); ++i) path.push_back(static_cast<QOVChar>(u8[i]));
        d.owner = getpid();
        d.under = under;
        d.path = path;
        d.native = u8;
        if (!d.atExit) d.atExit = std::atexit(removePrivateDir) == 0;
    }
    std::wstring name = d.path + L"/" + kStableName;
    const int64_t n = static_cast<int64_t>(name.size());
    if (outLen != nullptr) *outLen = n;
    if (n + 1 > cap) {
        buf[0] = 0;
        return QOV_S_TOOSMALL;
    }
    wmemcpy(buf, name.data(), static_cast<size_t>(n));
    buf[n] = 0;
    return QOV_OK;
}

}  // namespace

extern "C" void qovh_qoveutil_leave_private(void) {
    PrivateDir& d = privateDir();
    /* an abort may come while another thread holds the lock: then leave it to the exit */
    std::unique_lock<std::mutex> g(d.lock, std::try_to_lock);
    if (g.owns_lock() && d.owner == getpid() && !d.native.empty()) (void)rmdir(d.native.c_str());
}

/* The factory of the built-in "qoveutil": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qoveutil_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    auto* u = reinterpret_cast<UtilRec*>(
        qovh_ext_record_new(h, j, L"QovEutil Pool", sizeof(UtilRec)));
    if (u == nullptr) return nullptr;
    u->h = h;
    u->poolDestroy = u->pub.base.destroy;
    u->pub.base.destroy = utilDestroy;
    {
        PrivateDir& d = privateDir();
        std::lock_guard<std::mutex> g(d.lock);
        /* a forked child counts only its own records */
        if (d.owner != 0 && d.owner != getpid()) d.records = 0;
        ++d.records;
    }
    u->pub.utilityPath = utilPath;
    u->pub.utilityFileName = utilFileName;
    u->pub.privateFilePath = utilPrivateFilePath;
    return &u->pub.base;
}
