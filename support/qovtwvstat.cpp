/*
** Status reporting, I/O probes, utility paths and the disk cache (the
** journal and file part of qovtwvutil; see qovtwvstat.h). The probe and
** disk cache run on the grid nodes; the status and file-test operations
** are used by the client and the export procedures as well.
*/
#include "qovtwvstat.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovtwvutil.h"

namespace {

// Counts characters, but GetUtilityPathForGrid also passes the same number as a byte size.
constexpr int64_t kUtilityChars = 512;     /* utility directory buffers, characters */
constexpr int32_t kJoinBytes = 512;        /* joined narrow paths of the file tests, with the NUL */
constexpr int64_t kJoinChars = 1024;       /* their wide form */
constexpr int64_t kProbePathChars = 512;   /* wide path of qovtwvDirectoryExistsForFile */

/* Loads qovioe when the caller gave none; releases only what it loaded. */
struct IoeUse {
    QovIoeExt* ioe;
    bool       loaded;
};

// The result must be handed to doneIoe once the work is done. ioe is null when there is no global
// handle or the load fails, and loaded is then false, so doneIoe has nothing to release. An
// extension given by the caller stays the caller's.
IoeUse useIoe(QovIoeExt* given) {
    if (given != nullptr) return {given, false};
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || h->qovExtensionLoad == nullptr) return {nullptr, false};
    auto* x = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, nullptr, nullptr));
    return {x, x != nullptr};
}

void doneIoe(const IoeUse& u) {
    QOVHandle* h = Exported_QOVHandle;
    if (u.loaded && h != nullptr && h->qovExtensionRelease != nullptr)
        h->qovExtensionRelease(h, &u.ioe->base);
}

// The caller owns the loaded reference: GetUtilityPathForSolo gives it back through releaseExt,
// while nodeUtil stores it in the node for later calls.
QoveutilExt* loadUtil() {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || h->qovExtensionLoad == nullptr) return nullptr;
    return reinterpret_cast<QoveutilExt*>(h->qovExtensionLoad(h, L"qoveutil", 8, nullptr, nullptr));
}

void releaseExt(ExtensionRec* rec) {
    QOVHandle* h = Exported_QOVHandle;
    if (rec != nullptr && h != nullptr && h->qovExtensionRelease != nullptr)
        h->qovExtensionRelease(h, rec);
}

/* Render catalogue message n through j's StatusToBuf. */
QovStatus renderMessage(QOVJournal* j, int32_t n, QOVChar* buf, int64_t cap, int64_t* outLen) {
    if (j == nullptr || j->StatusToBuf == nullptr || buf == nullptr || n == 0) return QOV_S_BADARG;
    int64_t len = 0;
    QovStatus st = qovlStatusToBuf(j, qovtwvMessageStatus(n), buf, cap, &len);
    if (st == QOV_OK && outLen != nullptr) *outLen = len;
    return st;
}

}  // namespace

/* ======================================================= Statuses */

extern "C" void doStatusToJournal(QOVJournal* j, int32_t level, QovStatus st, ...) {
    if (j == nullptr || j->StatusToJnl == nullptr) return;
    va_list ap;
    va_start(ap, st);
    j->StatusToJnl(j, level, st, ap);
    va_end(ap);
}

// The first 43 codes map in sequence: 0x80BFE801 gives 897, 0x80BFE803 gives 899 and 0x80BFE82B
// gives 939. The next two codes have no message of their own and take the generic one, as do codes
// outside the range, while 0x80BFE82E and 0x80BFE82F continue with 940 and 941.
extern "C" int32_t qovtwvQovIoeMessage(QovStatus st) {
    if (st == 0) return 0;
    if (st >= 0x80BFE801u && st <= 0x80BFE801u + 42) return 897 + static_cast<int32_t>(st - 0x80BFE801u);
    if (st == 0x80BFE82Eu) return 940;
    if (st == 0x80BFE82Fu) return 941;
    return TWVS1_QOV_IOE_GENERIC;
}

// Negative codes count upwards from 942: -1 gives 942 and -14 gives 955. Other values give 0,
// which renderMessage refuses.
extern "C" int32_t qovtwvItemStoreMessage(int32_t st) {
    return st >= -14 && st <= -1 ? 941 - st : 0;
}

// QOV_OK maps to message 0, so asking for the text of a success returns QOV_S_BADARG.
extern "C" QovStatus qovtwvGetQovIoeErrorString(QOVJournal* j, QovStatus st, QOVChar* buf,
                                                int64_t cap, int64_t* outLen) {
    return renderMessage(j, qovtwvQovIoeMessage(st), buf, cap, outLen);
}

extern "C" QovStatus qovtwvGetItemStoreErrorString(QOVJournal* j, int32_t st, QOVChar* buf,
                                                   int64_t cap, int64_t* outLen) {
    return renderMessage(j, qovtwvItemStoreMessage(st), buf, cap, outLen);
}

/* ======================================================= Probes */

extern "C" void logCheckIOErr(const char* machine, const OSTREL_OPTIONS* opts, QOVJournal* j,
                              int32_t level, QovStatus st, int64_t pathLen, const QOVChar* path,
                              uint8_t isDir) {
    // End of file is not treated as a probe failure. Without a machine name nothing is written,
    // though checkIOErr still returns its error.
    if (machine == nullptr || j == nullptr || st == QOV_OK || st == QOVIOE_S_EOF) return;
    const int64_t machineLen = static_cast<int64_t>(strlen(machine));
    if (path == nullptr) pathLen = 0;
    // Replacing path and length here, ahead of both journal calls, keeps the real path out of the
    // main message and the detail message alike.
    if (opts != nullptr && (opts->runFlags & OSTREL_FLAG_GENERIC) != 0) {
        path = QOVTWV_HIDDEN_PATH;
        pathLen = static_cast<int64_t>(wcslen(QOVTWV_HIDDEN_PATH));
    }
    int32_t msg;
    bool ownMessage = true;
    switch (st) {
    case QOVIOE_S_FILE_NOT_FOUND:
    case QOVIOE_S_DIR_NOT_FOUND:
        msg = isDir ? TWVS1_IOE_DIR_NOT_FOUND_M : TWVS1_IOE_FILE_NOT_FOUND_M;
        break;
    case QOVIOE_S_NO_PRIV:
        msg = isDir ? TWVS1_IOE_NO_PRIV_DIR_M : TWVS1_IOE_NO_PRIV_FILE_M;
        break;
    case QOVIOE_S_FILE_LOCKED: msg = TWVS1_IOE_FILE_LOCKED_M; break;
    case QOVIOE_S_PATH_TOO_LONG: msg = TWVS1_IOE_PATH_TOO_LONG_M; break;
    case QOVIOE_S_HOST_ERROR: msg = TWVS1_IOE_HOST_ERROR_M; break;
    // A status without its own text gets the general message. ownMessage then allows a second line
    // that carries the raw status, written only when opts asks for probe detail.
    default:
        msg = TWVS1_IOE_NOT_DEFINED_M;
        ownMessage = false;
        break;
    }
    // The argument order is fixed by the message texts: path length, path, machine length,
    // machine. The path is wide text and the machine name is narrow.
    doStatusToJournal(j, level, qovtwvMessageStatus(msg), pathLen, path, machineLen, machine);
    if (!ownMessage && opts != nullptr && (opts->modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0)
        doStatusToJournal(j, level, qovtwvMessageStatus(TWVS1_IOE_NOT_DEFINED_ERR_M), st, pathLen,
                          path, machineLen, machine);
}

namespace {

/*
** Write test of a directory: create twv_checkIO_<seconds>_<pid> in it and
** delete it again. A name that is already taken is not touched (it is not
** ours) and fails the probe.
*/
QovStatus writeTestDirectory(const char* machine, int64_t clockMs, QovIoeExt* ioe, QOVJournal* j,
                             QOVTranscoder* t, const QOVChar* path, int64_t pathLen,
                             const OSTREL_OPTIONS* opts, const QovIoeOpenParams* params) {
    // The name is at most 44 characters long, so 64 bytes hold it. A clock of 5000 ms in process
    // 77 gives twv_checkIO_5_77.
    char narrow[64];
    int n = snprintf(narrow, sizeof narrow, "twv_checkIO_%lld_%d",
                     static_cast<long long>(clockMs / 1000), static_cast<int>(getpid()));
    QOVChar wideName[64];
    QOVChar* wp = wideName;
    // One element less than the buffer holds. The code below works with the returned length wn and
    // does not rely on a final NUL.
    int32_t cap = 63;
    int32_t wn = qovtwvToQOVChar(t, nullptr, narrow, n, &wp, &cap);
    if (wn <= 0 || wn > 63) return QOV_S_BADARG;
    // compose allocates the joined path, and freePath at the end gives it back. The returns above
    // that point have nothing to free.
    QOVChar* file = nullptr;
    int64_t fileLen = 0;
    if (ioe->compose(ioe, path, pathLen, wideName, wn, &file, &fileLen) != QOV_OK || file == nullptr)
        return QOV_S_BADARG;

    // The only result that lets the probe go on is "file not found". Success means the name is
    // taken and becomes QOVIOE_S_FILE_EXISTS, and any other status is kept and reported as it is.
    QovStatus st = ioe->pathTest(ioe, file, fileLen);
    if (st == QOV_OK) {
        st = QOVIOE_S_FILE_EXISTS;
    } else if (st == QOVIOE_S_FILE_NOT_FOUND) {
        /* created new, never over a name that appeared since the test */
        QovIoeOpenParams exclusive = *params;
        exclusive.flags |= QOVIOE_F_EXCLUSIVE;
        QovIoeFile* f = nullptr;
        st = ioe->open(ioe, file, fileLen, L"checkIOFile", &exclusive, j, &f);
        // Tests the handle rather than the status, so a file that was opened is closed and removed
        // whatever open reported. Success without a handle is turned into an error.
        if (f != nullptr) {
            f->close(f);
            ioe->remove(ioe, file, fileLen);
        } else if (st == QOV_OK) {
            st = QOVIOE_S_GENERIC;
        }
    }
    QovStatus result = QOV_OK;
    if (st != QOV_OK) {
        logCheckIOErr(machine, opts, j, QOV_LVL_ERROR, st, fileLen, file, 0);
        // The cause goes to the journal, and the caller learns only that the directory failed.
        result = QOV_S_BADARG;
    }
    ioe->freePath(ioe, file);
    return result;
}

}  // namespace

extern "C" QovStatus checkIOErr(const char* machine, int64_t clockMs, QovIoeExt* ioe, QOVJournal* j,
                                QOVTranscoder* t, const QOVChar* path, int64_t pathLen,
                                uint8_t isDir, const OSTREL_OPTIONS* opts,
                                const uint8_t* readOnly) {
    // opts takes precedence over readOnly, which counts only when opts is null. Run types 1, 2 and
    // 4 read and the others write. With neither argument the kind of probe is unknown and the call
    // is refused.
    bool onlyReads;
    if (opts != nullptr) onlyReads = opts->runType == 1 || opts->runType == 2 || opts->runType == 4;
    else if (readOnly != nullptr) onlyReads = *readOnly != 0;
    else return QOV_S_BADARG;
    // The write test of a directory converts its file name with t. The other probes do without a
    // transcoder.
    if (isDir && !onlyReads && t == nullptr) return QOV_S_BADARG;
    // An empty path means there is nothing to probe and counts as success, but only after the
    // arguments above were accepted.
    if (pathLen == 0) return QOV_OK;
    if (path == nullptr || pathLen < 0) return QOV_S_BADARG;

    IoeUse use = useIoe(ioe);
    if (use.ioe == nullptr) return QOV_S_BADARG;
    QovIoeExt* x = use.ioe;
    QovIoeOpenParams params{};
    x->defaultParams(x, &params);
    // For a writing run the write code serves the new test file in a directory. The branch for a
    // single file replaces it below, before anything is opened.
    params.access = onlyReads ? QOVIOE_ACC_READ : QOVIOE_ACC_WRITE;
    params.recordLength = QOVIOE_RECLEN_DEFAULT;

    QovStatus result = QOV_OK;
    if (isDir) {
        QovIoeDir* d = nullptr;
        QovStatus st = x->openDir(x, path, pathLen, L"checkIODir", j, &d);
        if (d != nullptr) d->close(d);
        // Success without a handle must not pass as a usable directory.
        if (st == QOV_OK && d == nullptr) st = QOVIOE_S_GENERIC;
        if (st != QOV_OK) {
            logCheckIOErr(machine, opts, j, QOV_LVL_ERROR, st, pathLen, path, 1);
            result = QOV_S_BADARG;
        } else if (!onlyReads) {
            result = writeTestDirectory(machine, clockMs, x, j, t, path, pathLen, opts, &params);
        }
    } else {
        /*
        ** A writing run opens the file read-write, which keeps its content
        ** (the write access code would empty it); a file the probe made
        ** goes again.
        */
        bool made = false;
        if (!onlyReads) {
            params.access = QOVIOE_ACC_READWRITE;
            // Has to be asked before the open, since afterwards the file exists in either case.
            // Only a clear "not found" sets made, so a file that was there before, or whose state
            // is unknown, is not removed.
            made = x->pathTest(x, path, pathLen) == QOVIOE_S_FILE_NOT_FOUND;
        }
        QovIoeFile* f = nullptr;
        QovStatus st = x->open(x, path, pathLen, L"checkIOFile", &params, j, &f);
        if (f != nullptr) {
            f->close(f);
            if (made) x->remove(x, path, pathLen);
        }
        if (st == QOV_OK && f == nullptr) st = QOVIOE_S_GENERIC;
        if (st != QOV_OK) {
            logCheckIOErr(machine, opts, j, QOV_LVL_ERROR, st, pathLen, path, 0);
            // A file probe returns the precise status, whereas the directory branch returns
            // QOV_S_BADARG for every failure.
            result = st;
        }
    }
    doneIoe(use);
    return result;
}

/* ======================================================= File tests */

extern "C" QovStatus qovtwvDirectoryExistsForFile(QovIoeExt* ioe, QOVTranscoder* t,
                                                  const char* path, int32_t pathLen) {
    if (t == nullptr || path == nullptr) return QOV_S_FAILED;
    // A negative length means NUL-terminated text. The scan stops after 4096 bytes even if no NUL
    // turns up.
    if (pathLen < 0) pathLen = static_cast<int32_t>(strnlen(path, kJoinChars * 4));
    QOVChar wide[kProbePathChars];
    QOVChar* wp = wide;
    int32_t cap = kProbePathChars;
    int32_t wn = qovtwvToQOVChar(t, nullptr, path, pathLen, &wp, &cap);
    if (wn <= 0) return QOV_S_FAILED;
    IoeUse use = useIoe(ioe);
    if (use.ioe == nullptr) return QOV_S_BADARG;
    QovIoeExt* x = use.ioe;

    QOVChar* dir = nullptr;
    QOVChar* name = nullptr;
    int64_t dirLen = 0, nameLen = 0;
    // split returns two allocated parts, both released below whatever the outcome. The file name
    // is not looked at: for /data/out/x.csv the tests concern the directory part alone.
    QovStatus st = x->split(x, wide, wn, &dir, &dirLen, &name, &nameLen);
    if (st == QOV_OK) st = x->pathTest(x, dir, dirLen);
    // The path test shows that the name exists. Opening it as a directory also shows that it is
    // one and that this process can read it.
    if (st == QOV_OK) {
        QovIoeDir* d = nullptr;
        st = x->openDir(x, dir, dirLen, L"qovtwvDirectoryExistsForFile", nullptr, &d);
        if (d != nullptr) d->close(d);
    }
    x->freePath(x, dir);
    x->freePath(x, name);
    doneIoe(use);
    return st;
}

namespace {

/* dir "/" name (name null: dir alone) as wide text in wide (kJoinChars); its length or a status. */
QovStatus joinedPath(const char* dir, const char* name, QOVTranscoder* t, QOVChar* wide,
                     int32_t* wideLen) {
    if (dir == nullptr || t == nullptr) return QOV_S_BADARG;
    char joined[kJoinBytes];
    const size_t dn = strnlen(dir, kJoinBytes);
    // A slash is added only between a non-empty dir without a final slash and a name. "/data" and
    // "/data/" both give "/data/x", while an empty dir leaves "x" relative.
    const bool slash = name != nullptr && dn > 0 && dir[dn - 1] != '/';
    int n = snprintf(joined, sizeof joined, "%s%s%s", dir, slash ? "/" : "",
                     name != nullptr ? name : "");
    // snprintf returns the length it needed, so 512 or more means the path was cut. Such a path is
    // refused, because the cut text would name another file.
    if (n <= 0 || n >= kJoinBytes) return QOV_S_BADARG;
    int32_t cap = kJoinChars;
    int32_t wn = qovtwvToQOVChar(t, nullptr, joined, n, &wide, &cap);
    if (wn <= 0) return QOV_S_BADARG;
    *wideLen = wn;
    return QOV_OK;
}

/*
** dir and name joined into a wide path and op(ioe, path, length) asked of
** the I/O extension in use: the join's failure, QOV_S_BADARG without an
** extension, else what op returns.
*/
template <class Op>
QovStatus onJoinedPath(QovIoeExt* ioe, const char* dir, const char* name, QOVTranscoder* t, Op op) {
    QOVChar wide[kJoinChars];
    int32_t wn = 0;
    QovStatus st = joinedPath(dir, name, t, wide, &wn);
    if (st != QOV_OK) return st;
    IoeUse use = useIoe(ioe);
    if (use.ioe == nullptr) return QOV_S_BADARG;
    st = op(use.ioe, wide, wn);
    doneIoe(use);
    return st;
}

}  // namespace

// Returns the status of the path test itself: QOV_OK when the path is there, otherwise the reason.
// A null name tests dir alone.
extern "C" QovStatus fileExists(QovIoeExt* ioe, const char* dir, const char* name, QOVTranscoder* t) {
    return onJoinedPath(ioe, dir, name, t,
                        [](QovIoeExt* x, QOVChar* wide, int32_t wn) { return x->pathTest(x, wide, wn); });
}

extern "C" QovStatus getFileSize(QovIoeExt* ioe, const char* dir, const char* name, int64_t* size,
                                 QOVTranscoder* t) {
    if (size == nullptr) return QOV_S_BADARG;
    return onJoinedPath(ioe, dir, name, t, [size](QovIoeExt* x, QOVChar* wide, int32_t wn) {
        // The path test comes first so that a missing file is reported without an attempt to open
        // it.
        QovStatus st = x->pathTest(x, wide, wn);
        if (st == QOV_OK) {
            QovIoeOpenParams params{};
            x->defaultParams(x, &params);
            params.access = QOVIOE_ACC_READ;
            QovIoeFile* f = nullptr;
            st = x->open(x, wide, wn, L"qovioe", &params, nullptr, &f);
            if (f != nullptr) {
                int64_t bytes = 0;
                QovStatus info = f->info(f, QOVIOE_INFO_SIZE, &bytes);
                f->close(f);
                // An error from the open wins over one from the size query. size is written only
                // when both succeeded, so the caller's value survives a failure.
                if (st == QOV_OK) st = info;
                if (st == QOV_OK) *size = bytes;
            } else if (st == QOV_OK) {
                st = QOVIOE_S_GENERIC;
            }
        }
        return st;
    });
}

/* ======================================================= Utility directory */

extern "C" QovStatus GetUtilityPathForGrid(QOVChar* buf, int64_t* len) {
    // buf must have room for the directory and its NUL. The value in len is not read as a
    // capacity; it only receives the length.
    if (buf == nullptr || len == nullptr) return QOV_S_BADARG;
    static const QOVChar kName[] = L"OSENV.QOVOPT_ENV_UTILLOC";
    QOVHandle* h = Exported_QOVHandle;
    QovStatus st = QOV_S_BADARG;
    if (h != nullptr && h->qovNameValueGet != nullptr) {
        QOVChar value[kUtilityChars] = {};
        int64_t size = kUtilityChars;   /* bytes: at most 128 characters */
        st = h->qovNameValueGet(h, kName, static_cast<int64_t>(wcslen(kName)), QOV_NV_TEXT, value,
                                &size);
        const int64_t n = size / static_cast<int64_t>(sizeof(QOVChar));
        // A value with a NUL inside is turned down, since later users of the text would see a
        // shorter path than n says.
        if (st == QOV_OK && n > 0 && n < kUtilityChars && wmemchr(value, 0, n) == nullptr) {
            wmemcpy(buf, value, static_cast<size_t>(n));
            buf[n] = 0;
            *len = n;
            return QOV_OK;
        }
        if (st == QOV_OK) st = QOV_S_NOTSET;   /* empty: no directory given */
    }
    // A failing status still leaves a usable result: buf holds "/tmp" and len is 4. Callers can go
    // on with it and use the status to tell that the directory was not configured.
    wmemcpy(buf, L"/tmp", 5);
    *len = 4;
    return st;
}

extern "C" QovStatus GetUtilityPathForSolo(QoveutilExt* util, QovIoeExt* ioe, QOVChar* dir,
                                           int64_t* dirLen, QOVChar* tag, int64_t* tagLen) {
    if (dir == nullptr || dirLen == nullptr || tag == nullptr || tagLen == nullptr)
        return QOV_S_BADARG;
    // Only what is loaded here is released at the end. Both extensions are tested together below,
    // so if one fails to load, the other still reaches its release.
    QoveutilExt* u = util != nullptr ? util : loadUtil();
    IoeUse use = useIoe(ioe);
    QovStatus st = QOV_S_BADARG;
    if (u != nullptr && use.ioe != nullptr) {
        QovIoeExt* x = use.ioe;
        QOVChar file[QOVEUTIL_NAME_CHARS] = {};
        int64_t fileLen = 0;
        st = u->utilityFileName(u, nullptr, 0, -1, file, &fileLen);
        QOVChar* d = nullptr;
        QOVChar* name = nullptr;
        int64_t dn = 0, nn = 0;
        if (st == QOV_OK) {
            /* Only the name is wanted: the file made for it goes again. */
            x->remove(x, file, fileLen);
            st = x->split(x, file, fileLen, &d, &dn, &name, &nn);
        }
        if (st == QOV_OK) {
            // dirLen is the capacity in characters on entry and the length without the NUL on
            // return. A directory of 10 characters therefore needs a capacity of 11.
            if (dn + 1 > *dirLen) {
                st = QOV_S_BADARG;
            } else {
                wmemcpy(dir, d, static_cast<size_t>(dn));
                dir[dn] = 0;
                *dirLen = dn;
            }
        }
        // The tag is the last six characters of the file name: "ab0012cd" gives "0012cd". It gets
        // no NUL. A shorter name leaves tag and tagLen as they were and still returns success, and
        // a tag buffer that is too small fails after dir was already filled.
        if (st == QOV_OK && nn >= 6) {
            if (*tagLen < 6) {
                st = QOV_S_BADARG;
            } else {
                wmemcpy(tag, name + nn - 6, 6);
                *tagLen = 6;
            }
        }
        x->freePath(x, d);
        x->freePath(x, name);
    }
    if (util == nullptr) releaseExt(u != nullptr ? &u->base : nullptr);
    doneIoe(use);
    return st;
}

/* ======================================================= Disk cache */

extern "C" int64_t qovtwvWideToFsName(const QOVChar* text, int64_t len, char* out, int64_t cap) {
    if (out == nullptr || cap <= 0 || (text == nullptr && len > 0) || len < 0) return -1;
    int64_t n = 0;
    for (int64_t i = 0; i < len; ++i) {
        const uint32_t c = static_cast<uint32_t>(text[i]);
        // A zero would end the file name early, while surrogates and values above 0x10FFFF have no
        // UTF-8 form. The unsigned conversion turns negative characters into large values, which
        // are refused too.
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
        unsigned char b[4];
        int k;
        if (c < 0x80) {
            b[0] = static_cast<unsigned char>(c);
            k = 1;
        } else if (c < 0x800) {
            // The lead byte holds the top bits and each following byte six more: 0xE9 becomes C3
            // A9, and in the three-byte form 0x20AC becomes E2 82 AC.
            b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            k = 3;
        } else {
            b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            k = 4;
        }
        // The extra 1 keeps room for the NUL, so the write after the loop stays inside out.
        if (n + k + 1 > cap) return -1;
        memcpy(out + n, b, static_cast<size_t>(k));
        n += k;
    }
    out[n] = 0;
    return n;
}

namespace {

/* Guards the first load of a node's utility extension; worker threads race for it. */
std::mutex gUtilLoad;

// Loads the extension at most once per node and leaves it in the node. A failed load stores
// nothing, so the next call tries again.
QoveutilExt* nodeUtil(OstrelNodeState* node) {
    // The field is a plain pointer made atomic for each access. Acquire pairs with the release
    // store below, so a thread that sees the pointer also sees the loaded record. Other code that
    // runs alongside must not access the field without atomics.
    std::atomic_ref<ExtensionRec*> slot(node->utilExtension);
    ExtensionRec* rec = slot.load(std::memory_order_acquire);
    if (rec == nullptr) {
        std::lock_guard<std::mutex> hold(gUtilLoad);
        // Another thread may have loaded it while this one waited for the lock. The mutex already
        // orders the two, so a relaxed load is enough.
        rec = slot.load(std::memory_order_relaxed);
        if (rec == nullptr) {
            QoveutilExt* u = loadUtil();
            if (u == nullptr) return nullptr;
            rec = &u->base;
            slot.store(rec, std::memory_order_release);
        }
    }
    // Casting back from the base record works only while base is the first member of QoveutilExt.
    return reinterpret_cast<QoveutilExt*>(rec);
}

/* The [kind][thread] slot array of the kept names, or null when the numbers are out of range. */
char*** keptSlots(OstrelNodeState* node, int32_t threadNo, int32_t slot, int32_t kind) {
    QovDiskCacheNames* t = node->keptNames;
    if (t == nullptr || t->kinds == nullptr || kind < 0 || kind >= t->kindCount || threadNo < 0 ||
        threadNo >= t->threadCount || slot < 0 || slot >= t->slotCount)
        return nullptr;
    return &t->kinds[kind][threadNo];
}

/* A new file of the utility extension, opened read-write; -1 or a QOVTWV_CACHE_* code. */
int openCacheFile(const char* name, int32_t* code) {
    // O_NOFOLLOW makes the open fail if the last part of the name is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *code = QOVTWV_CACHE_NOFILE;
        return -1;
    }
    /* The extension made it exclusively; refuse anything but our own plain file. */
    struct stat sb {};
    // The checks use the descriptor, not the name, so they describe the very file that was opened.
    // The mode is narrowed to the owner last, once the file is known to be a plain one of this
    // user.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != geteuid() ||
        fchmod(fd, 0600) != 0) {
        close(fd);
        *code = QOVTWV_CACHE_NOFILE;
        return -1;
    }
    return fd;
}

/* Remember name in the slot, deleting the slot's previous file; false when memory runs out. */
bool keepName(OstrelNodeState* node, char*** slots, int32_t slot, const char* name) {
    QOVPool* pool = node->pool;
    // The array is made on the first file a thread keeps, so threads that keep none cost one
    // pointer. Zero filling matters: a null entry means the slot has no earlier file.
    if (*slots == nullptr) {
        *slots = static_cast<char**>(qovmAllocTracker(
            __FILE__, __LINE__, pool,
            sizeof(char*) * static_cast<uint64_t>(node->keptNames->slotCount), QOV_ALLOC_ZERO));
        if (*slots == nullptr) return false;
    }
    // held is a reference, so the assignments below change the slot itself. It is cleared right
    // after the free and stays null if the new copy cannot be allocated.
    char*& held = (*slots)[slot];
    if (held != nullptr) {
        if (held[0] != 0) unlink(held);
        pool->free(pool, held);
        held = nullptr;
    }
    const size_t n = strlen(name);
    if (n == 0) return true;
    char* copy = static_cast<char*>(qovmAllocTracker(__FILE__, __LINE__, pool, n + 1, QOV_ALLOC_ZERO));
    if (copy == nullptr) return false;
    memcpy(copy, name, n);
    held = copy;
    return true;
}

}  // namespace

extern "C" void* qovtwvAllocWithDiskCache(OstrelNodeState* node, QOVPool* pool, uint64_t size,
                                          int32_t* code, char* path, int32_t threadNo, int32_t slot,
                                          int32_t kind) {
    int32_t ignored = 0;
    if (code == nullptr) code = &ignored;
    *code = QOVTWV_CACHE_FAILED;
    if (node == nullptr || size == 0) return nullptr;
    // Without the disk cache the block comes from pool, and path and the three slot numbers are
    // ignored. It is requested without QOV_ALLOC_ZERO, so callers must not count on zeros.
    if (!node->diskCache) {
        void* block = qovmAllocTracker(__FILE__, __LINE__, pool, size, 0);
        if (block != nullptr) *code = QOVTWV_CACHE_OK;
        return block;
    }
    if (path == nullptr) return nullptr;
    char*** slots = nullptr;
    // The numbers are checked before any file is made, so a bad slot leaves nothing on disk to
    // clean up.
    if (node->keepFiles) {
        slots = keptSlots(node, threadNo, slot, kind);
        if (slots == nullptr) return nullptr;
    }
    QoveutilExt* u = nodeUtil(node);
    if (u == nullptr) return nullptr;

    QOVChar wide[QOVEUTIL_NAME_CHARS] = {};
    int64_t wideLen = 0;
    if (u->utilityFileName(u, nullptr, 0, -1, wide, &wideLen) != QOV_OK) {
        *code = QOVTWV_CACHE_NOFILE;
        return nullptr;
    }
    char name[QOVEUTIL_NAME_CHARS * 4];
    if (qovtwvWideToFsName(wide, wideLen, name, sizeof name) < 0) return nullptr;
    const size_t nameLen = strlen(name);
    // The caller's path buffer must hold QOVTWV_CACHE_PATH_MAX bytes, since the name and its NUL
    // are copied without a further check. A longer name gives up the file.
    if (nameLen >= static_cast<size_t>(QOVTWV_CACHE_PATH_MAX)) {
        unlink(name);
        return nullptr;
    }
    memcpy(path, name, nameLen + 1);

    int fd = openCacheFile(name, code);
    if (fd < 0) {
        unlink(name);
        return nullptr;
    }
    // Once unlinked, the file lives on through the descriptor and later the mapping. Its disk
    // space returns when the last of them goes, even if the process dies without cleaning up.
    if (!node->keepFiles) unlink(name);
    // Reserves the disk blocks now, so a full disk shows up here as QOVTWV_CACHE_NOSPACE. With a
    // merely extended file it would strike as a bus error when a mapped page is first written. The
    // function returns the error number and does not set errno.
    int e = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (e != 0) {
        close(fd);
        if (node->keepFiles) unlink(name);
        *code = e == ENOSPC ? QOVTWV_CACHE_NOSPACE : QOVTWV_CACHE_FAILED;
        return nullptr;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps its own reference to the file, so the descriptor can go at once, whether
    // or not mmap succeeded.
    close(fd);
    if (map == MAP_FAILED) {
        if (node->keepFiles) unlink(name);
        return nullptr;
    }
    // The name is recorded only after the mapping exists, so a failed allocation does not replace
    // the slot's previous file. If recording fails, mapping and file are both undone.
    if (node->keepFiles && !keepName(node, slots, slot, name)) {
        munmap(map, size);
        unlink(name);
        return nullptr;
    }
    *code = QOVTWV_CACHE_OK;
    return map;
}

extern "C" void qovtwvDeallocWithDiskCache(OstrelNodeState* node, QOVPool* pool, void* addr,
                                           uint64_t size, int32_t threadNo, int32_t slot,
                                           int32_t kind) {
    if (node == nullptr) return;
    if (addr != nullptr) {
        // The node's diskCache setting and size must be the same as at allocation, because nothing
        // in the block tells a mapping from pool memory.
        if (node->diskCache) munmap(addr, size);
        else if (pool != nullptr && pool->free != nullptr) pool->free(pool, addr);
    }
    // Runs for a null addr too, so a kept file can be deleted without a block to release.
    if (!node->keepFiles) return;
    char*** slots = keptSlots(node, threadNo, slot, kind);
    if (slots == nullptr || *slots == nullptr) return;
    const char* name = (*slots)[slot];
    if (name != nullptr && name[0] != 0) unlink(name);
}

// Has to run before the first allocation on a node that keeps files: without the table keptSlots
// returns null and qovtwvAllocWithDiskCache fails. A second call finds the table and changes
// nothing.
extern "C" QovStatus qovtwvAllocDiskCacheFilesInit(OstrelNodeState* node) {
    if (node == nullptr) return QOV_S_BADARG;
    if (!node->keepFiles) return QOV_OK;
    if (node->keptNames != nullptr) return QOV_OK;
    QOVPool* pool = node->pool;
    // A root node gets a single kind and a single thread, so only number 0 passes the range check
    // of keptSlots for either.
    const int32_t kinds = node->isRoot ? 1 : QOVTWV_CACHE_KINDS;
    const int32_t threads = node->isRoot ? 1 : node->threadsPerNode;
    if (pool == nullptr || threads <= 0 || node->cubeCount <= 0) return QOV_S_BADARG;

    auto* t = static_cast<QovDiskCacheNames*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(QovDiskCacheNames), QOV_ALLOC_ZERO));
    if (t == nullptr) return QOV_S_NOMEM;
    t->kinds = static_cast<char****>(
        qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(char***) * kinds, QOV_ALLOC_ZERO));
    bool ok = t->kinds != nullptr;
    // Only the thread arrays are made here. Their entries stay null until keepName adds the slot
    // arrays.
    for (int32_t k = 0; ok && k < kinds; ++k) {
        t->kinds[k] = static_cast<char***>(qovmAllocTracker(
            __FILE__, __LINE__, pool, sizeof(char**) * static_cast<uint64_t>(threads), QOV_ALLOC_ZERO));
        ok = t->kinds[k] != nullptr;
    }
    if (!ok) {
        if (t->kinds != nullptr)
            for (int32_t k = 0; k < kinds; ++k) pool->free(pool, t->kinds[k]);
        pool->free(pool, t->kinds);
        pool->free(pool, t);
        return QOV_S_NOMEM;
    }
    t->kindCount = kinds;
    t->threadCount = threads;
    t->slotCount = node->cubeCount;
    // Stored last, when the table and its counts are complete. After a failure keptNames is still
    // null, so the call can be repeated.
    node->keptNames = t;
    return QOV_OK;
}

// Zero selects 64 and a positive setting is returned unchanged. A negative one counts in units of
// 1048576, so -2 gives 2097152. Widening before the negation keeps even the smallest 32-bit value
// from overflowing.
extern "C" int64_t qovtwvGetTraceLogBufSize(int32_t setting) {
    if (setting == 0) return 64;
    if (setting > 0) return setting;
    return -static_cast<int64_t>(setting) * 1048576;
}
