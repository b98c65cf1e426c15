/*
** qovioe, the host's file service: files as byte streams on POSIX
** descriptors, directories, path operations and the texts of the
** 0x80BFE801 + k statuses. Registered as a built-in extension by the
** loader; the layout of its record and objects is in qov/ext/qovioe.h.
*/
#include "qov/ext/qovioe.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include "hostutil.h"

namespace {

constexpr uint32_t kFileTag = 0x6c666f69u; /* bytes "iofl" */
constexpr uint32_t kDirTag  = 0x72646f69u; /* bytes "iodr" */
constexpr uint32_t kKnownFlags = QOVIOE_F_SEQUENTIAL | QOVIOE_F_WILLNEED | QOVIOE_F_EXCLUSIVE;

/* ------------------------------------------------------ Wide text */

/*
** Length of a wide text argument: len > 0 as given, else up to the NUL.
** -1 when the text is null.
*/
int64_t textLength(const QOVChar* s, int64_t len) {
    if (s == nullptr) return -1;
    if (len > 0) return len;
    return static_cast<int64_t>(wcslen(s));
}

/* A NUL-terminated copy from new[]; null when there is no memory. */
QOVChar* copyText(const QOVChar* s, int64_t n) {
    QOVChar* c = new (std::nothrow) QOVChar[static_cast<size_t>(n) + 1];
    if (c == nullptr) return nullptr;
    if (n > 0) wmemcpy(c, s, static_cast<size_t>(n));
    c[n] = 0;
    return c;
}

/*
** The UTF-8 form of a wide path for the system calls. An empty path, a
** NUL inside it or a character that is no Unicode scalar value is a bad
** name; more than PATH_MAX - 1 bytes is too long.
*/
QovStatus pathToUtf8(const QOVChar* s, int64_t len, std::string* out) {
    int64_t n = textLength(s, len);
    if (n <= 0) return QOVIOE_S_BAD_FILENAME;
    if (!qovh_wide_to_utf8(s, n, out)) return QOVIOE_S_BAD_FILENAME;
    if (out->size() >= PATH_MAX) return QOVIOE_S_PATH_TOO_LONG;
    return QOV_OK;
}

/*
** Strict UTF-8 to wide text into buf (cap characters with the NUL).
** Returns QOVIOE_S_BAD_FILENAME for bytes that are not UTF-8 and
** QOV_S_TOOSMALL when it does not fit; *outLen gets the needed length.
*/
QovStatus utf8ToWide(const char* s, QOVChar* buf, int64_t cap, int64_t* outLen) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    int64_t n = 0;
    while (*p != 0) {
        uint32_t c = *p;
        int extra = 0;
        if (c < 0x80) extra = 0;
        else if ((c & 0xE0) == 0xC0) { extra = 1; c &= 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; c &= 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; c &= 0x07; }
        else return QOVIOE_S_BAD_FILENAME;
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return QOVIOE_S_BAD_FILENAME;
            c = (c << 6) | (*p & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return QOVIOE_S_BAD_FILENAME;
        if (n + 1 < cap) buf[n] = static_cast<QOVChar>(c);
        ++n;
    }
    *outLen = n;
    if (n + 1 > cap) {
        if (cap > 0) buf[cap - 1] = 0;
        return QOV_S_TOOSMALL;
    }
    buf[n] = 0;
    return QOV_OK;
}

/* ---------------------------------------------------------- Errors */

/* The status of a failed system call's errno. */
QovStatus fromErrno(int e) {
    switch (e) {
        case ENOENT:       return QOVIOE_S_FILE_NOT_FOUND;
        case ENOTDIR:      return QOVIOE_S_DIR_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:        return QOVIOE_S_NO_PRIV;
        case EINVAL:       return QOVIOE_S_BAD_FLAGS;
        case ENAMETOOLONG: return QOVIOE_S_PATH_TOO_LONG;
        case EBUSY:
        case ETXTBSY:
        case EAGAIN:       return QOVIOE_S_FILE_LOCKED;
        case ENOSPC:       return QOVIOE_S_NO_SPACE_CREATE;
        case EDQUOT:       return QOVIOE_S_DISK_FULL;
        case EBADF:        return QOVIOE_S_BAD_HANDLE;
        case EISDIR:       return QOVIOE_S_DIR_AS_FILE;
        case EEXIST:       return QOVIOE_S_FILE_EXISTS;
        case ENOTEMPTY:    return QOVIOE_S_NOT_EMPTY;
        case EXDEV:        return QOVIOE_S_NOT_SAME_DEVICE;
        case EMFILE:
        case ENFILE:       return QOVIOE_S_TOO_MANY_FILES;
        case ENOMEM:       return QOVIOE_S_NO_RESOURCES;
        case ELOOP:        return QOVIOE_S_INVALID_PATH;
        case ENXIO:
        case ENODEV:       return QOVIOE_S_DEVICE_NOT_READY;
        case ESPIPE:       return QOVIOE_S_BDPOS;
        case EIO:          return QOVIOE_S_HOST_ERROR;
        default:           return QOVIOE_S_GENERIC;
    }
}

/* 1 when the directory that would hold path exists. */
bool parentExists(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    size_t slash = path.rfind('/', end - 1);
    std::string dir = slash == std::string::npos ? std::string(".")
                      : slash == 0             ? std::string("/")
                                               : path.substr(0, slash);
    struct stat sb {};
    return stat(dir.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

/* fromErrno, telling a missing directory of the path from a missing last name. */
QovStatus fromErrnoAt(int e, const std::string& path) {
    if (e == ENOENT && !parentExists(path)) return QOVIOE_S_DIR_NOT_FOUND;
    return fromErrno(e);
}

/* Texts of the family, by k = status - 0x80BFE801. */
const wchar_t* const kTexts[] = {
    L"The file was not found",
    L"The directory was not found",
    L"Insufficient authorization to access",
    L"The flag values are unsupported or invalid",
    L"The filename is invalid",
    L"Host-specific information is invalid",
    L"The file is already locked by another user",
    L"Unexpected error",
    L"Deletion of file failed",
    L"End of file",
    L"Attempting to write to a file opened for input",
    L"No disk space is available for write operation",
    L"No disk space is available for file creation",
    L"The handle is invalid",
    L"The record was truncated",
    L"The record format is invalid",
    L"The disk is full or the quota has been exceeded",
    L"The path exceeds the maximum length",
    L"The path is not valid",
    L"The function is not supported",
    L"The operation is not supported",
    L"The path was not found",
    L"The device is not ready",
    L"Not a directory",
    L"Open mode is invalid",
    L"The access pattern is invalid",
    L"The data length is invalid",
    L"The record modifier is invalid",
    L"The directory is not empty and cannot be deleted",
    L"The file already exists",
    L"Cannot copy a directory",
    L"The buffer is too small",
    L"The directory was specified as a file",
    L"The system cannot move the file to a different disk volume",
    L"The file position is invalid",
    L"The lock type is unsupported",
    L"At the root of the directory or PDS",
    L"The file is empty",
    L"The files being renamed are not of the same type",
    L"The system does not have sufficient resources to complete the requested operation",
    L"The device name is undefined",
    L"A bad parameter was detected",
    L"Too many files are open in this process",
};
constexpr int64_t kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

/* ---------------------------------------------------- File objects */

/* The host side of an open file. */
struct IoFile {
    QovIoeFile pub;      /* first: what the caller holds */
    int        fd;       /* open descriptor */
};

IoFile* ioFile(QovIoeFile* f) {
    if (f == nullptr || f->tag != kFileTag) return nullptr;
    return static_cast<IoFile*>(f->host);
}

bool mayRead(const IoFile* f) {
    return f->pub.access == QOVIOE_ACC_READ || f->pub.access == QOVIOE_ACC_READWRITE;
}

/* Read len bytes, or up to the end; the file's or the given offset. */
QovStatus readBytes(IoFile* f, bool at, int64_t offset, void* buf, int64_t len, int64_t* got) {
    if (got != nullptr) *got = 0;
    if (buf == nullptr || got == nullptr) return QOVIOE_S_BAD_PARAMETER;
    if (len < 0 || offset < 0) return QOVIOE_S_INVALID_DATA_L;
    if (!mayRead(f)) return QOVIOE_S_INVALID_AP;
    int64_t total = 0;
    char* p = static_cast<char*>(buf);
    while (total < len) {
        ssize_t n = at ? pread(f->fd, p + total, static_cast<size_t>(len - total), offset + total)
                       : ::read(f->fd, p + total, static_cast<size_t>(len - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            *got = total;
            return fromErrno(errno);
        }
        if (n == 0) break;
        total += n;
    }
    *got = total;
    if (total == len) return QOV_OK;
    return total == 0 ? QOV_S_EOD : QOVIOE_S_TRUNC;
}

/* Write all len bytes at the file's or the given offset. */
QovStatus writeBytes(IoFile* f, bool at, int64_t offset, const void* buf, int64_t len) {
    if (buf == nullptr && len > 0) return QOVIOE_S_BAD_PARAMETER;
    if (len < 0 || offset < 0) return QOVIOE_S_INVALID_DATA_L;
    if (f->pub.access == QOVIOE_ACC_READ) return QOVIOE_S_NO_WRITE;
    /* A positioned write would land at the end of an append-mode file. */
    if (at && f->pub.access == QOVIOE_ACC_APPEND) return QOVIOE_S_INVALID_AP;
    int64_t total = 0;
    const char* p = static_cast<const char*>(buf);
    while (total < len) {
        ssize_t n = at ? pwrite(f->fd, p + total, static_cast<size_t>(len - total), offset + total)
                       : ::write(f->fd, p + total, static_cast<size_t>(len - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == ENOSPC ? QOVIOE_S_NO_SPACE_WRITE : fromErrno(errno);
        }
        total += n;
    }
    return QOV_OK;
}

QovStatus fileRead(QovIoeFile* pf, void* buf, int64_t len, int64_t* got) {
    IoFile* f = ioFile(pf);
    if (f == nullptr) return QOVIOE_S_BAD_HANDLE;
    return readBytes(f, false, 0, buf, len, got);
}

QovStatus fileReadAt(QovIoeFile* pf, int64_t offset, void* buf, int64_t len, int64_t* got) {
    IoFile* f = ioFile(pf);
    if (f == nullptr) return QOVIOE_S_BAD_HANDLE;
    return readBytes(f, true, offset, buf, len, got);
}

QovStatus fileWrite(QovIoeFile* pf, const void* buf, int64_t len) {
    IoFile* f = ioFile(pf);
    if (f == nullptr) return QOVIOE_S_BAD_HANDLE;
    return writeBytes(f, false, 0, buf, len);
}

QovStatus fileWriteAt(QovIoeFile* pf, int64_t offset, const void* buf, int64_t len) {
    IoFile* f = ioFile(pf);
    if (f == nullptr) return QOVIOE_S_BAD_HANDLE;
    return writeBytes(f, true, offset, buf, len);
}

QovStatus fileSetSize(QovIoeFile* pf, int64_t size) {
    IoFile* f = ioFile(pf);
    if (f == nullptr) return QOVIOE_S_BAD_HANDLE;
    if (size < 0) return QOVIOE_S_INVALID_DATA_L;
    if (f->pub.access == QOVIOE_ACC_READ) return QOVIOE_S_NO_WRITE;
    for (;;) {
        if (::ftruncate(f->fd, static_cast<off_t>(size)) == 0) return QOV_OK;
        if (errno != EINTR) return fromErrno(errno);
    }
}

/* An information item of a stat record. */
QovStatus statItem(const struct stat& sb, int32_t item, int64_t* out) {
    switch (item) {
        case QOVIOE_INFO_MTIME:
            *out = static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000 + sb.st_mtim.tv_nsec / 1000000;
            return QOV_OK;
        case QOVIOE_INFO_SIZE:
            *out = static_cast<int64_t>(sb.st_size);
            return QOV_OK;
        case QOVIOE_INFO_KIND:
            *out = S_ISREG(sb.st_mode) ? QOVIOE_KIND_FILE
                   : S_ISDIR(sb.st_mode) ? QOVIOE_KIND_DIR
                                         : QOVIOE_KIND_OTHER;
            return QOV_OK;
        default:
            return QOVIOE_S_BAD_PARAMETER;
    }
}

QovStatus fileInfo(QovIoeFile* pf, int32_t item, int64_t* out) {
    IoFile* f = ioFile(pf);
    if (f == nullptr) return QOVIOE_S_BAD_HANDLE;
    if (out == nullptr) return QOVIOE_S_BAD_PARAMETER;
    struct stat sb {};
    if (fstat(f->fd, &sb) != 0) return fromErrno(errno);
    return statItem(sb, item, out);
}

QovStatus fileSize(QovIoeFile* pf, int64_t* out) { return fileInfo(pf, QOVIOE_INFO_SIZE, out); }

/*
** Positioning: request 1 goes back to the start and leaves the holder as
** it is (callers read the size with request 2 first and keep it there);
** 2 puts the size into the holder; 3 moves to the holder's offset; 4 puts
** the current offset into the holder.
*/
QovStatus filePosition(QovIoeFile* pf, int32_t request, int64_t* holder) {
    IoFile* f = ioFile(pf);
    if (f == nullptr) return QOVIOE_S_BAD_HANDLE;
    if (holder == nullptr) return QOVIOE_S_BAD_PARAMETER;
    off_t r = 0;
    switch (request) {
        case QOVIOE_POS_START:
            r = lseek(f->fd, 0, SEEK_SET);
            break;
        case QOVIOE_POS_SIZE:
            return fileInfo(pf, QOVIOE_INFO_SIZE, holder);
        case QOVIOE_POS_SET:
            if (*holder < 0) return QOVIOE_S_BDPOS;
            r = lseek(f->fd, static_cast<off_t>(*holder), SEEK_SET);
            break;
        case QOVIOE_POS_CURRENT:
            r = lseek(f->fd, 0, SEEK_CUR);
            if (r >= 0) *holder = static_cast<int64_t>(r);
            break;
        default:
            return QOVIOE_S_BAD_PARAMETER;
    }
    return r < 0 ? fromErrno(errno) : QOV_OK;
}

QovStatus fileFlush(QovIoeFile* pf) {
    IoFile* f = ioFile(pf);
    if (f == nullptr) return QOVIOE_S_BAD_HANDLE;
    if (f->pub.access == QOVIOE_ACC_READ) return QOV_OK;
    return fdatasync(f->fd) == 0 ? QOV_OK : fromErrno(errno);
}

/* Closes the descriptor and frees the object; the descriptor is gone even when close fails. */
QovStatus fileClose(QovIoeFile* pf) {
    IoFile* f = ioFile(pf);
    if (f == nullptr) return QOVIOE_S_BAD_HANDLE;
    QovStatus st = (::close(f->fd) == 0 || errno == EINTR) ? QOV_OK : fromErrno(errno);
    f->pub.tag = 0;
    delete[] f->pub.name;
    delete[] f->pub.callerName;
    delete f;
    return st;
}

/* ------------------------------------------------------ Directories */

struct IoDir {
    QovIoeDir pub;       /* first: what the caller holds */
    DIR*      dir;       /* open stream */
};

IoDir* ioDir(QovIoeDir* d) {
    if (d == nullptr || d->tag != kDirTag) return nullptr;
    return static_cast<IoDir*>(d->host);
}

QovStatus dirNext(QovIoeDir* pd, QOVChar* buf, int64_t cap, int64_t* outLen, int32_t* kind) {
    IoDir* d = ioDir(pd);
    if (d == nullptr) return QOVIOE_S_BAD_HANDLE;
    if (buf == nullptr || outLen == nullptr || kind == nullptr) return QOVIOE_S_BAD_PARAMETER;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d->dir);
        if (e == nullptr) return errno == 0 ? QOV_S_EOD : fromErrno(errno);
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat sb {};
            if (fstatat(dirfd(d->dir), e->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(sb.st_mode) ? DT_REG : S_ISDIR(sb.st_mode) ? DT_DIR : DT_LNK;
        }
        /* Symbolic links are "other": a walk over the tree never follows them. */
        *kind = type == DT_REG ? QOVIOE_KIND_FILE : type == DT_DIR ? QOVIOE_KIND_DIR : QOVIOE_KIND_OTHER;
        return utf8ToWide(e->d_name, buf, cap, outLen);
    }
}

QovStatus dirClose(QovIoeDir* pd) {
    IoDir* d = ioDir(pd);
    if (d == nullptr) return QOVIOE_S_BAD_HANDLE;
    QovStatus st = closedir(d->dir) == 0 ? QOV_OK : fromErrno(errno);
    d->pub.tag = 0;
    delete[] d->pub.name;
    delete d;
    return st;
}

/* ------------------------------------------------ Record operations */

QovStatus ioeDefaultParams(QovIoeExt* x, QovIoeOpenParams* out) {
    if (out == nullptr) return QOVIOE_S_BAD_PARAMETER;
    *out = QovIoeOpenParams{};
    out->access = QOVIOE_ACC_READ;
    out->streamKind = 1;
    out->recordLength = QOVIOE_RECLEN_DEFAULT;
    return QOV_OK;
}

/* The checks of an open-parameter record. */
QovStatus checkParams(const QovIoeOpenParams& p) {
    if (p.access < QOVIOE_ACC_APPEND || p.access > QOVIOE_ACC_READWRITE)
        return QOVIOE_S_INVALID_OPENMODE;
    if (p.streamKind != 0 && p.streamKind != 1) return QOVIOE_S_BAD_FLAGS;
    if (p.fixedLength != 0 && p.fixedLength != 1) return QOVIOE_S_BAD_FLAGS;
    if ((p.flags & ~kKnownFlags) != 0) return QOVIOE_S_BAD_FLAGS;
    if (p.reserved[0] != 0 || p.reserved[1] != 0 || p.reserved[2] != 0) return QOVIOE_S_BAD_FLAGS;
    if (p.recordLength < 1 || p.recordLength > QOVIOE_RECLEN_MAX) return QOVIOE_S_BAD_RECFM;
    return QOV_OK;
}

/*
** Open a file (p null: the defaults). The descriptor is opened
** close-on-exec and non-blocking, so a FIFO cannot stall the open; only
** regular files and character devices are accepted.
*/
QovStatus ioeOpen(QovIoeExt* x, const QOVChar* path, int64_t len, const QOVChar* callerName,
                  const QovIoeOpenParams* p, QOVJournal* j, QovIoeFile** out) {
    if (out == nullptr) return QOVIOE_S_BAD_PARAMETER;
    *out = nullptr;
    QovIoeOpenParams params{};
    if (p != nullptr) params = *p; else ioeDefaultParams(x, &params);
    QovStatus st = checkParams(params);
    if (st != QOV_OK) return st;
    std::string u8;
    st = pathToUtf8(path, len, &u8);
    if (st != QOV_OK) return st;

    static const int kModes[] = {
        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, /* append */
        O_RDONLY,                                   /* read */
        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,  /* write */
        O_RDWR | O_CREAT | O_NOFOLLOW,              /* read/write */
    };
    const int excl = (params.flags & QOVIOE_F_EXCLUSIVE) != 0 && params.access != QOVIOE_ACC_READ ? O_EXCL : 0;
    int fd = ::open(u8.c_str(), kModes[params.access] | excl | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return fromErrnoAt(errno, u8);
    struct stat sb {};
    if (fstat(fd, &sb) != 0) st = fromErrno(errno);
    else if (S_ISDIR(sb.st_mode)) st = QOVIOE_S_DIR_AS_FILE;
    else if (!S_ISREG(sb.st_mode) && !S_ISCHR(sb.st_mode)) st = QOVIOE_S_NOSUPPORT;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) st = fromErrno(errno);
    if (st != QOV_OK) {
        ::close(fd);
        return st;
    }
    if (params.flags & QOVIOE_F_SEQUENTIAL) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (params.flags & QOVIOE_F_WILLNEED) posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);

    int64_t n = textLength(path, len);
    int64_t cn = callerName == nullptr ? 0 : static_cast<int64_t>(wcslen(callerName));
    IoFile* f = new (std::nothrow) IoFile{};
    QOVChar* name = copyText(path, n);
    QOVChar* caller = copyText(callerName, cn);
    if (f == nullptr || name == nullptr || caller == nullptr) {
        delete f;
        delete[] name;
        delete[] caller;
        ::close(fd);
        return QOVIOE_S_NO_RESOURCES;
    }
    f->fd = fd;
    QovIoeFile& pub = f->pub;
    pub.tag = kFileTag;
    pub.access = params.access;
    pub.host = f;
    pub.close = fileClose;
    pub.read = fileRead;
    pub.readAt = fileReadAt;
    pub.write = fileWrite;
    pub.writeAt = fileWriteAt;
    pub.position = filePosition;
    pub.size = fileSize;
    pub.info = fileInfo;
    pub.flush = fileFlush;
    pub.setSize = fileSetSize;
    pub.name = name;
    pub.nameLength = n;
    pub.callerName = caller;
    pub.recordLength = params.recordLength;
    pub.fixedLength = params.fixedLength;
    *out = &pub;
    return QOV_OK;
}

QovStatus ioeOpenDir(QovIoeExt* x, const QOVChar* path, int64_t len, const QOVChar* callerName,
                     QOVJournal* j, QovIoeDir** out) {
    if (out == nullptr) return QOVIOE_S_BAD_PARAMETER;
    *out = nullptr;
    std::string u8;
    QovStatus st = pathToUtf8(path, len, &u8);
    if (st != QOV_OK) return st;
    int fd = ::open(u8.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return QOVIOE_S_DIR_NOT_FOUND;
        if (errno == ENOTDIR) {
            struct stat sb {};
            return stat(u8.c_str(), &sb) == 0 ? QOVIOE_S_NOT_A_DIR : QOVIOE_S_DIR_NOT_FOUND;
        }
        return fromErrno(errno);
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        st = fromErrno(errno);
        ::close(fd);
        return st;
    }
    int64_t n = textLength(path, len);
    IoDir* d = new (std::nothrow) IoDir{};
    QOVChar* name = copyText(path, n);
    if (d == nullptr || name == nullptr) {
        delete d;
        delete[] name;
        closedir(dir);
        return QOVIOE_S_NO_RESOURCES;
    }
    d->dir = dir;
    d->pub.tag = kDirTag;
    d->pub.host = d;
    d->pub.close = dirClose;
    d->pub.next = dirNext;
    d->pub.name = name;
    d->pub.nameLength = n;
    *out = &d->pub;
    return QOV_OK;
}

/* Remove a file or a symbolic link itself (never its target), or an empty directory. */
QovStatus ioeRemove(QovIoeExt* x, const QOVChar* path, int64_t len) {
    std::string u8;
    QovStatus st = pathToUtf8(path, len, &u8);
    if (st != QOV_OK) return st;
    struct stat sb {};
    if (lstat(u8.c_str(), &sb) != 0) return fromErrnoAt(errno, u8);
    int r = S_ISDIR(sb.st_mode) ? rmdir(u8.c_str()) : unlink(u8.c_str());
    if (r == 0) return QOV_OK;
    if (errno == EEXIST || errno == ENOTEMPTY) return QOVIOE_S_NOT_EMPTY;
    st = fromErrnoAt(errno, u8);
    return st == QOVIOE_S_GENERIC ? QOVIOE_S_NO_DELETE : st;
}

QovStatus ioeRename(QovIoeExt* x, const QOVChar* from, int64_t fromLen, const QOVChar* to,
                    int64_t toLen) {
    std::string a, b;
    QovStatus st = pathToUtf8(from, fromLen, &a);
    if (st == QOV_OK) st = pathToUtf8(to, toLen, &b);
    if (st != QOV_OK) return st;
    if (::rename(a.c_str(), b.c_str()) == 0) return QOV_OK;
    int e = errno;
    if (e == ENOENT) {
        struct stat sb {};
        if (lstat(a.c_str(), &sb) != 0) return fromErrnoAt(e, a);
        return QOVIOE_S_DIR_NOT_FOUND; /* the target's directory is missing */
    }
    if (e == EEXIST) return QOVIOE_S_NOT_EMPTY;
    return fromErrno(e);
}

QovStatus ioeMakeDir(QovIoeExt* x, const QOVChar* path, int64_t len) {
    std::string u8;
    QovStatus st = pathToUtf8(path, len, &u8);
    if (st != QOV_OK) return st;
    return mkdir(u8.c_str(), 0700) == 0 ? QOV_OK : fromErrnoAt(errno, u8);
}

/* 0 when the path names something (following links); a missing name anywhere is "not found". */
QovStatus ioePathTest(QovIoeExt* x, const QOVChar* path, int64_t len) {
    std::string u8;
    QovStatus st = pathToUtf8(path, len, &u8);
    if (st != QOV_OK) return st;
    struct stat sb {};
    if (stat(u8.c_str(), &sb) == 0) return QOV_OK;
    if (errno == ENOENT || errno == ENOTDIR) return QOVIOE_S_FILE_NOT_FOUND;
    return fromErrno(errno);
}

QovStatus ioePathInfo(QovIoeExt* x, const QOVChar* path, int64_t len, int32_t item, int64_t* out) {
    if (out == nullptr) return QOVIOE_S_BAD_PARAMETER;
    std::string u8;
    QovStatus st = pathToUtf8(path, len, &u8);
    if (st != QOV_OK) return st;
    struct stat sb {};
    if (stat(u8.c_str(), &sb) != 0) return fromErrnoAt(errno, u8);
    return statItem(sb, item, out);
}

/* A wide argument that must be non-empty text without NUL. */
QovStatus checkText(const QOVChar* s, int64_t len, int64_t* n) {
    *n = textLength(s, len);
    if (*n <= 0) return QOVIOE_S_BAD_FILENAME;
    if (wmemchr(s, 0, static_cast<size_t>(*n)) != nullptr) return QOVIOE_S_BAD_FILENAME;
    return QOV_OK;
}

/*
** dir + '/' + name (no second '/' when dir ends with one; an empty dir,
** given as a length-0 NUL-terminated text, gives name alone).
*/
QovStatus ioeCompose(QovIoeExt* x, const QOVChar* dir, int64_t dirLen, const QOVChar* name,
                     int64_t nameLen, QOVChar** out, int64_t* outLen) {
    if (out == nullptr || dir == nullptr) return QOVIOE_S_BAD_PARAMETER;
    *out = nullptr;
    int64_t nn = 0;
    QovStatus st = checkText(name, nameLen, &nn);
    if (st != QOV_OK) return st;
    int64_t dn = textLength(dir, dirLen);
    if (dn > 0 && wmemchr(dir, 0, static_cast<size_t>(dn)) != nullptr) return QOVIOE_S_BAD_FILENAME;
    bool slash = dn > 0 && dir[dn - 1] != L'/';
    int64_t total = dn + (slash ? 1 : 0) + nn;
    QOVChar* p = new (std::nothrow) QOVChar[static_cast<size_t>(total) + 1];
    if (p == nullptr) return QOVIOE_S_NO_RESOURCES;
    if (dn > 0) wmemcpy(p, dir, static_cast<size_t>(dn));
    if (slash) p[dn] = L'/';
    wmemcpy(p + dn + (slash ? 1 : 0), name, static_cast<size_t>(nn));
    p[total] = 0;
    *out = p;
    if (outLen != nullptr) *outLen = total;
    return QOV_OK;
}

/*
** Split at the last '/' after trailing '/' are dropped: "a/b/c" gives "a/b"
** and "c"; "/c" gives "/" and "c"; "c" gives "." and "c"; "/" gives "/"
** and "".
*/
QovStatus ioeSplit(QovIoeExt* x, const QOVChar* path, int64_t len, QOVChar** dir, int64_t* dirLen,
                   QOVChar** name, int64_t* nameLen) {
    if (dir == nullptr || dirLen == nullptr || name == nullptr || nameLen == nullptr)
        return QOVIOE_S_BAD_PARAMETER;
    *dir = nullptr;
    *name = nullptr;
    int64_t n = 0;
    QovStatus st = checkText(path, len, &n);
    if (st != QOV_OK) return st;
    int64_t end = n;
    while (end > 1 && path[end - 1] == L'/') --end;
    int64_t slash = end - 1;
    while (slash >= 0 && path[slash] != L'/') --slash;
    const QOVChar* d = path;
    int64_t dn = slash;
    if (slash < 0) { d = L"."; dn = 1; }
    else if (slash == 0) dn = 1;
    const QOVChar* nm = path + slash + 1;
    int64_t nmn = end - slash - 1;
    if (end == 1 && path[0] == L'/') nmn = 0;
    *dir = copyText(d, dn);
    *name = copyText(nm, nmn);
    if (*dir == nullptr || *name == nullptr) {
        delete[] *dir;
        delete[] *name;
        *dir = *name = nullptr;
        return QOVIOE_S_NO_RESOURCES;
    }
    *dirLen = dn;
    *nameLen = nmn;
    return QOV_OK;
}

QovStatus ioeFreePath(QovIoeExt* x, QOVChar* text) {
    delete[] text;
    return QOV_OK;
}

/*
** The text of a status of the family into buf (always NUL-terminated when
** cap > 0); members without a text of their own give "Unexpected error".
** A status outside the family gives QOV_S_BADARG.
*/
QovStatus ioeErrorText(QovIoeExt* x, QovStatus st, QOVChar* buf, int64_t cap, int64_t* outLen) {
    if (st <= QOV_FAMILY_IOE || st > QOV_FAMILY_IOE + 0xFF) return QOV_S_BADARG;
    if (buf == nullptr && cap > 0) return QOVIOE_S_BAD_PARAMETER;
    int64_t k = static_cast<int64_t>(st - QOV_FAMILY_IOE - 1);
    const wchar_t* text = kTexts[7];
    if (k < kTextCount) text = kTexts[k];
    else if (st == 0x80BFE82Eu) text = L"An error occurred executing the pipe command";
    else if (st == 0x80BFE82Fu) text = L"The command executed returned an error";
    int64_t n = static_cast<int64_t>(wcslen(text));
    if (outLen != nullptr) *outLen = n;
    if (cap <= 0) return QOV_S_TOOSMALL;
    int64_t copy = n < cap - 1 ? n : cap - 1;
    wmemcpy(buf, text, static_cast<size_t>(copy));
    buf[copy] = 0;
    return copy == n ? QOV_OK : QOV_S_TOOSMALL;
}

/* ------------------------------------------------------ The record */

}  // namespace

/* The factory of the built-in "qovioe": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovioe_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    auto* x = reinterpret_cast<QovIoeExt*>(
        qovh_ext_record_new(h, j, L"QovIoe Pool", sizeof(QovIoeExt)));
    if (x == nullptr) return nullptr;
    x->defaultParams = ioeDefaultParams;
    x->open = ioeOpen;
    x->openDir = ioeOpenDir;
    x->remove = ioeRemove;
    x->rename = ioeRename;
    x->makeDir = ioeMakeDir;
    x->pathTest = ioePathTest;
    x->pathInfo = ioePathInfo;
    x->compose = ioeCompose;
    x->split = ioeSplit;
    x->freePath = ioeFreePath;
    x->errorText = ioeErrorText;
    return &x->base;
}
