/*
** Per-thread diagnostic logs. Each pricing thread owns its entry and its
** files, so they need no lock; the node log, its handle and its record
** count are shared and taken under one lock for the whole open, write and
** close of a record. Files are open only while one record is written.
*/
#include "grid/node/qovtwvdebugthread.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "grid/node/ostrel.h"
#include "grid/node/qovtwvdebugfile.h"
#include "qovjnl.h"

using namespace qovtwvdebug;

namespace {

// One slot per pricing thread, indexed by thread number. The slot is read and written without a
// lock, so a thread may touch just its own entry.
struct ThreadLog {
    char    current[kNameMax];
    char    previous[kNameMax];
    // Raised by qovtwvDebugThreadBumpCount and not by the writers, so it counts what the callers
    // report, not the records in the file. Goes back to 0 at a rotation.
    int32_t count;
    int32_t failures;
    // -1 between records; a value of 0 or more marks a record in progress.
    int     fd;
};

}  // namespace

// State of the whole node, made by qovtwvDebugThreadInit and released by freeState. nodeFd and
// nodeCount change under the lock once nodeLog is 1; the limits and names stay fixed after the
// set-up.
struct DebugThreadState {
    int32_t journalEcho;
    int32_t nodeLog;
    // Initialised only when the node log is on, so each use of it is guarded by nodeLog.
    pthread_mutex_t lock;
    int     nodeFd;
    char    nodeCurrent[kNameMax];
    char    nodePrevious[kNameMax];
    // Node counterpart of threadLimit, derived from it and the number of threads. 0 also turns
    // counting off altogether; below 1 there is no rotation.
    int32_t nodeLimit;
    int32_t threadLimit;
    int32_t nodeCount;
    int32_t nodeFailures;
    int32_t threads;
    ThreadLog* entries;
};

DebugThreadState* qovTwvDebugThread = nullptr;

namespace {

/* the directory joined with a name made from fmt; false when it does not fit */
bool makeName(char* out, const char* dir, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// out must hold kNameMax bytes. The length is checked twice, for the bare name and for the joined
// path, so a cut name is refused rather than used. A slash is added only where it is needed:
// "/tmp" and "/tmp/" both give "/tmp/x", and an empty directory gives "x".
bool makeName(char* out, const char* dir, const char* fmt, ...) {
    char name[kNameMax];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(name, sizeof name, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof name)) return false;
    const size_t d = std::strlen(dir);
    const int m = std::snprintf(out, kNameMax, "%s%s%s", dir, d > 0 && dir[d - 1] != '/' ? "/" : "", name);
    return m > 0 && m < kNameMax;
}

/* a rotation step: the previous file removed, the current one renamed to it */
bool rotate(const char* current, const char* previous) {
    // A file that does not exist counts as done in both steps: there is no previous file before
    // the first rotation, and the current one may have been removed from outside.
    if (::unlink(previous) != 0 && errno != ENOENT) return false;
    return ::rename(current, previous) == 0 || errno == ENOENT;
}

// Does nothing without the node log, because the mutex is then not initialised and the threads
// share no file.
void lockNode(DebugThreadState* d) {
    if (d->nodeLog != 0) pthread_mutex_lock(&d->lock);
}

void unlockNode(DebugThreadState* d) {
    if (d->nodeLog != 0) pthread_mutex_unlock(&d->lock);
}

// Also cleans up a half-built state, so it relies on descriptors being -1 when closed and on
// nodeLog being set only after the mutex exists. No thread may still be writing a record.
void freeState(DebugThreadState* d) {
    if (d == nullptr) return;
    if (d->entries != nullptr)
        for (int32_t i = 0; i < d->threads; ++i)
            if (d->entries[i].fd >= 0) ::close(d->entries[i].fd);
    if (d->nodeFd >= 0) ::close(d->nodeFd);
    if (d->nodeLog != 0) pthread_mutex_destroy(&d->lock);
    std::free(d->entries);
    std::free(d);
}

/*
** Opens the files of one record, rotating them first. On success the lock
** (with the node log) is held until closeRecord.
*/
QovStatus qovtwvDebugThreadOpen(DebugThreadState* d, int32_t thread) {
    // The caller has already checked that thread is within 0 and threads - 1. Each failing return
    // below releases the lock, so the caller must call writeRecord after QOV_OK and must not call
    // it after a failure.
    ThreadLog& e = d->entries[thread];
    lockNode(d);
    // An open descriptor means that a record is still in progress, and a second open would
    // overwrite and lose it.
    if ((d->nodeLog != 0 && d->nodeFd >= 0) || e.fd >= 0) {
        unlockNode(d);
        return kFailed;
    }
    // Rotation comes before the open because it works on names; a descriptor opened earlier would
    // go on writing to the renamed file. The count is tested when the next record arrives, so a
    // full file stays the current one until then.
    if (d->nodeLog != 0 && d->nodeLimit >= 1 && d->nodeCount >= d->nodeLimit) {
        if (!rotate(d->nodeCurrent, d->nodePrevious)) {
            unlockNode(d);
            return kFailed;
        }
        // Reset only after a successful rotation. After a failed one the record is dropped and the
        // next record tries again.
        d->nodeCount = 0;
    }
    // With a limit of 3 and one count after each position, the first record of position 4 finds a
    // count of 3 and rotates. Both records of a position stay in one thread file, as the count
    // rises after the second.
    if (d->threadLimit > 0 && e.count >= d->threadLimit) {
        if (!rotate(e.current, e.previous)) {
            unlockNode(d);
            return kFailed;
        }
        e.count = 0;
    }
    if (d->nodeLog != 0 && (d->nodeFd = openAppend(d->nodeCurrent)) < 0) {
        unlockNode(d);
        return kFailed;
    }
    if ((e.fd = openAppend(e.current)) < 0) {
        // The node log may already be open here. It has to be closed and set back to -1, or the
        // check at the top would refuse the records that follow.
        if (d->nodeFd >= 0) ::close(d->nodeFd);
        d->nodeFd = -1;
        unlockNode(d);
        return kFailed;
    }
    return QOV_OK;
}

/* writes the record to the node log and the thread's file, closes both and releases the lock */
void writeRecord(DebugThreadState* d, int32_t thread, const char* text, size_t n, bool countFailures) {
    // Must follow a successful qovtwvDebugThreadOpen on the same thread, as it takes over the open
    // files and, with the node log, the held lock.
    ThreadLog& e = d->entries[thread];
    // nodeFd stays -1 while the node log is off, so this test also covers that case. A failed
    // write here does not keep the record from the thread's own file.
    if (d->nodeFd >= 0) {
        if (!writeAll(d->nodeFd, text, n) && countFailures) ++d->nodeFailures;
    }
    if (!writeAll(e.fd, text, n) && countFailures) ++e.failures;
    if (d->nodeFd >= 0) {
        const int rc = ::close(d->nodeFd);
        d->nodeFd = -1;
        // Both ways out close the thread's file, set its descriptor to -1 and release the lock; a
        // new exit has to do the same.
        if (rc != 0) {
            ::close(e.fd);
            e.fd = -1;
            unlockNode(d);
            return;
        }
    }
    ::close(e.fd);
    e.fd = -1;
    unlockNode(d);
}

/* "Date/Time: ..." text of now in local time; false without one */
bool localStamp(char* out, size_t n) {
    // localtime_r fills a struct of the caller, which matters because several threads may be
    // making stamps at once. The offset from UTC ends the text, as in +0200.
    const time_t now = std::time(nullptr);
    struct tm tm{};
    if (localtime_r(&now, &tm) == nullptr) return false;
    return std::strftime(out, n, "%Y.%m.%d %H:%M:%S%z", &tm) > 0;
}

// Bounds a length for use as a printf precision. A negative precision would count as none at all
// and print up to a terminating null, which the text may lack. For a limit of 256, -5 gives 0 and
// 300 gives 256.
int32_t clip(int32_t len, int32_t most) { return len < 0 ? 0 : len > most ? most : len; }

}  // namespace

QovStatus qovtwvDebugThreadInit(const DebugThreadParams* p, int32_t* enabled) {
    // Written before any check, so the caller gets a valid answer on the failing returns too. If
    // the logs already exist, the parameters are ignored.
    if (enabled != nullptr) *enabled = qovTwvDebugThread != nullptr ? 1 : 0;
    if (qovTwvDebugThread != nullptr) return QOV_OK;
    if (p == nullptr || enabled == nullptr) return kFailed;
    // The setting counts in grid mode only; one-process mode needs the switch itself. Logs that
    // stay off are a success with *enabled at 0, and the remaining parameters are not checked.
    const bool on = p->oneProcess != 0 ? p->debugThread == 1 : p->debugThread == 1 || p->settingOn != 0;
    if (!on) return QOV_OK;
    if (p->threads < 1 || p->jobText == nullptr) return kFailed;
    auto* d = static_cast<DebugThreadState*>(std::calloc(1, sizeof(DebugThreadState)));
    if (d == nullptr) return kNoMemory;
    // calloc leaves 0, which is a valid descriptor. It has to become -1 before the first path that
    // calls freeState, or that call would close descriptor 0.
    d->nodeFd = -1;
    d->threads = p->threads;
    d->journalEcho = p->journalEcho == 1 ? 1 : 0;
    d->threadLimit = p->threshold;
    // The node limit is 100 times the threshold for each thread: 1000 with 4 threads gives 400000.
    // The product is cut to 32 bits, and a negative result falls back to the plain threshold:
    // 10000000 with 3 threads gives 3000000000, which wraps below zero, so the limit is 10000000.
    // A negative threshold stays negative and means no rotation.
    const int64_t product = static_cast<int64_t>(p->threshold) * 100 * p->threads;
    const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product)));
    d->nodeLimit = p->threshold == 0 ? 0 : wrapped < 0 ? p->threshold : wrapped;
    d->entries = static_cast<ThreadLog*>(std::calloc(static_cast<size_t>(p->threads), sizeof(ThreadLog)));
    if (d->entries == nullptr) {
        freeState(d);
        return kNoMemory;
    }
    for (int32_t i = 0; i < p->threads; ++i) d->entries[i].fd = -1;
    const char* dir = p->directory != nullptr ? p->directory : "/tmp";
    const char* job = p->jobText;
    const char* inst = p->instanceText != nullptr ? p->instanceText : "";
    const long rank = p->rank;
    bool fits = true;
    const char* const ends[2] = {"current", "previous"};
    // All names are built once here, the current ones and then the previous ones. Job J17, rank 2
    // and thread 0 give qovtwv_debugthread_J17_W2_T0_current; the General has R in place of W and
    // the rank, and one-process mode adds up to 32 characters of the instance text after the job.
    // The first name that does not fit ends the work through fits.
    for (int k = 0; k < 2; ++k) {
        char* node = k == 0 ? d->nodeCurrent : d->nodePrevious;
        if (p->general != 0)
            fits = fits && (p->oneProcess != 0 ? makeName(node, dir, "qovtwv_debugthread_%s_%.32s_R_%s", job, inst, ends[k])
                                               : makeName(node, dir, "qovtwv_debugthread_%s_R_%s", job, ends[k]));
        else
            fits = fits && (p->oneProcess != 0
                                ? makeName(node, dir, "qovtwv_debugthread_%s_%.32s_W%ld_%s", job, inst, rank, ends[k])
                                : makeName(node, dir, "qovtwv_debugthread_%s_W%ld_%s", job, rank, ends[k]));
        for (int32_t i = 0; fits && i < p->threads; ++i) {
            char* name = k == 0 ? d->entries[i].current : d->entries[i].previous;
            const long t = i;
            if (p->general != 0)
                fits = p->oneProcess != 0
                           ? makeName(name, dir, "qovtwv_debugthread_%s_%.32s_R_T%ld_%s", job, inst, t, ends[k])
                           : makeName(name, dir, "qovtwv_debugthread_%s_R_T%ld_%s", job, t, ends[k]);
            else
                fits = p->oneProcess != 0
                           ? makeName(name, dir, "qovtwv_debugthread_%s_%.32s_W%ld_T%ld_%s", job, inst, rank, t, ends[k])
                           : makeName(name, dir, "qovtwv_debugthread_%s_W%ld_T%ld_%s", job, rank, t, ends[k]);
        }
    }
    if (!fits) {
        freeState(d);
        return kFailed;
    }
    if (p->nodeLog == 1) {
        if (pthread_mutex_init(&d->lock, nullptr) != 0) {
            freeState(d);
            return kFailed;
        }
        // Set only once the mutex exists, since lockNode, unlockNode and freeState all take it as
        // proof of that.
        d->nodeLog = 1;
        /* the node log starts empty */
        lockNode(d);
        // Opening, closing and removing the file must all succeed, which also shows before any
        // pricing that the node log can be opened. The file is then absent until the first record.
        // Current files of the threads are left as they are.
        const int fd = openAppend(d->nodeCurrent);
        const bool ok = fd >= 0 && ::close(fd) == 0 && ::unlink(d->nodeCurrent) == 0;
        unlockNode(d);
        if (!ok) {
            freeState(d);
            return kFailed;
        }
    }
    // Published last, so a failed set-up leaves the pointer null. The pointer itself has no lock:
    // set up before the pricing threads start and call qovtwvDebugThreadTerm after they have
    // ended.
    qovTwvDebugThread = d;
    *enabled = 1;
    return QOV_OK;
}

void qovtwvDebugThreadTerm() {
    // Harmless when the logs are off, as freeState accepts null. Names handed out by
    // qovtwvDebugThreadLogName point into the state and end with it.
    freeState(qovTwvDebugThread);
    qovTwvDebugThread = nullptr;
}

const char* qovtwvDebugThreadLogName(int32_t index) {
    const DebugThreadState* d = qovTwvDebugThread;
    if (d == nullptr || index >= d->threads) return nullptr;
    if (index < 0) return d->nodeLog != 0 ? d->nodeCurrent : nullptr;
    return d->entries[index].current;
}

int32_t qovtwvDebugThreadLogNameLength(int32_t index) {
    const char* name = qovtwvDebugThreadLogName(index);
    return name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0;
}

QovStatus qovtwvDebugThreadBumpCount(int32_t thread) {
    DebugThreadState* d = qovTwvDebugThread;
    // A node limit of 0, as a threshold of 0 gives, means that nothing will rotate, so the lock is
    // not taken for counting.
    if (d == nullptr || d->nodeLimit == 0) return QOV_OK;
    if (d->nodeLog != 0) {
        lockNode(d);
        ++d->nodeCount;
        unlockNode(d);
    }
    // A thread number out of range is skipped here, though the node count above has already gone
    // up.
    if (thread >= 0 && thread < d->threads) ++d->entries[thread].count;
    return QOV_OK;
}

void qovtwvDebugThreadInstInfo_helper(const char* file, int32_t line, QOVJournal* j, int32_t thread, const char* id,
                                      int32_t idLen, const char* type, int32_t typeLen, const char* scen, int32_t scenLen,
                                      int32_t baseCase, const char* info) {
    DebugThreadState* d = qovTwvDebugThread;
    if (d == nullptr) return;
    // A null text gets length 0, so that the formats below take no bytes from it.
    if (id == nullptr) idLen = 0;
    if (type == nullptr) typeLen = 0;
    if (scen == nullptr) scenLen = 0;
    if (info == nullptr) info = "";
    const bool named = baseCase == 0 && scenLen > 0;
    // A negative thread has no file, so its record goes to the journal alone, and only for a base
    // case or a named scenario.
    if (thread < 0) {
        if (d->journalEcho != 0 && j != nullptr) {
            if (baseCase != 0)
                qovlMessageToJnl(j, QOV_LVL_INFO, L"File: %hs Line: %d InstType:%.*hs InstId:%.*hs Basecase", 0, file, line,
                                 typeLen, type, idLen, id);
            else if (named)
                qovlMessageToJnl(j, QOV_LVL_INFO, L"File: %hs Line: %d InstType:%.*hs InstId:%.*hs ScenName:%.*hs", 0, file,
                                 line, typeLen, type, idLen, id, scenLen, scen);
        }
        return;
    }
    // From here to writeRecord the node lock may be held, so no return may come between.
    if (thread >= d->threads || qovtwvDebugThreadOpen(d, thread) != QOV_OK) return;
    // Room for "ScenName: " (10), 32 characters of the name and the terminating null. A longer
    // name is cut by snprintf: 60 characters leave the first 32.
    char part[43];
    if (baseCase != 0) std::snprintf(part, sizeof part, "Basecase");
    else if (named) std::snprintf(part, sizeof part, "ScenName: %.*s", scenLen, scen);
    else part[0] = 0;
    char stamp[64];
    char record[kRecordBytes];
    const int32_t infoLen = clip(static_cast<int32_t>(std::strlen(info)), 512);
    int n;
    if (localStamp(stamp, sizeof stamp))
        n = std::snprintf(record, sizeof record, "\n\nDate/Time: %s\nThreadId: %d\nInstType: %.*s\nInstId: %.*s\n%s\nInfo: %.*s\n",
                          stamp, thread, clip(typeLen, 256), type, clip(idLen, 512), id, part, infoLen, info);
    else
        n = std::snprintf(record, sizeof record, "\n\nThreadId: %d\nInstType: %.*s\nInstId: %.*s\n%s\nInfo: %.*s\n", thread,
                          clip(typeLen, 256), type, clip(idLen, 512), id, part, infoLen, info);
    // snprintf returns the length the full text would have had. A cut record is written as the
    // size of the buffer less its terminating null, a failed format as 0 bytes.
    const size_t len = n < 0 ? 0 : n >= static_cast<int>(sizeof record) ? sizeof record - 1 : static_cast<size_t>(n);
    // Write failures are not counted for instrument records; qovtwvDebugThread_helper counts them
    // for tracebacks. The journal echo comes after this call so that it runs outside the node
    // lock.
    writeRecord(d, thread, record, len, false);
    if (d->journalEcho != 0 && j != nullptr) {
        if (baseCase != 0)
            qovlMessageToJnl(j, QOV_LVL_INFO, L"[ThreadId: %d][InstType:%.*hs][InstId:%.*hs][Basecase][%hs]", 0, thread,
                             typeLen, type, idLen, id, info);
        else if (named)
            qovlMessageToJnl(j, QOV_LVL_INFO, L"[ThreadId: %d][InstType:%.*hs][InstId:%.*hs][ScenName:%.*hs][%hs]", 0,
                             thread, typeLen, type, idLen, id, scenLen, scen, info);
    }
}

void qovtwvDebugThread_helper(const char* file, int32_t line, QOVJournal* j, int32_t thread, const char* traceback) {
    DebugThreadState* d = qovTwvDebugThread;
    if (d == nullptr || thread < 0 || thread >= d->threads) return;
    if (traceback == nullptr) traceback = "";
    if (file == nullptr) file = "";
    if (qovtwvDebugThreadOpen(d, thread) != QOV_OK) return;
    char stamp[64];
    char record[kRecordBytes];
    int n;
    // The traceback stands last, so a record too long for the buffer loses the end of the
    // traceback first.
    if (localStamp(stamp, sizeof stamp))
        n = std::snprintf(record, sizeof record, "\n\nDate/Time: %s\nFile: %s\nLine: %d\nThreadId: %d\nTraceback:\n%s", stamp,
                          file, line, thread, traceback);
    else
        n = std::snprintf(record, sizeof record, "\n\nFile: %s\nLine: %d\nThreadId: %d\nTraceback:\n%s", file, line, thread,
                          traceback);
    const size_t len = n < 0 ? 0 : n >= static_cast<int>(sizeof record) ? sizeof record - 1 : static_cast<size_t>(n);
    writeRecord(d, thread, record, len, true);
    if (d->journalEcho != 0 && j != nullptr)
        qovlMessageToJnl(j, QOV_LVL_INFO, L"File: %hs Line: %d ThreadId: %d Traceback:%hs", 0, file, line, thread, traceback);
}

namespace {

/* the bytes of the first position variable named one of the two names, blanks stripped at both ends */
bool rowText(const NodeState* ns, const uint8_t* row, int64_t rowLength, const char* a, const char* b, const char** text,
             int32_t* len) {
    // The variables are searched in their own order, so when a row has both names the variable
    // that comes first wins, whichever name it bears.
    for (int32_t i = 0; i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        // The name may fill its 32 bytes without a terminating null and may be padded with blanks.
        // Lengths are compared before the letters, so INSTTYPE2 does not match INSTTYPE; case is
        // ignored.
        int32_t n = static_cast<int32_t>(strnlen(v.name, 32));
        while (n > 0 && v.name[n - 1] == ' ') --n;
        const bool match = (static_cast<size_t>(n) == std::strlen(a) && strncasecmp(v.name, a, static_cast<size_t>(n)) == 0) ||
                           (b != nullptr && static_cast<size_t>(n) == std::strlen(b) &&
                            strncasecmp(v.name, b, static_cast<size_t>(n)) == 0);
        if (!match) continue;
        const int64_t off = v.attr[1], width = v.attr[0];
        // A field that does not lie within the row ends the search with false; later variables are
        // not tried.
        if (width <= 0 || off < 0 || off + width > rowLength) return false;
        const char* p = reinterpret_cast<const char*>(row + off);
        // Blanks and null bytes both count as padding: two blanks, BOND and two nulls in a width
        // of 8 give lo 2, hi 6 and length 4. An all-blank field still returns true, with length 0.
        // The text points into the row and has no terminating null.
        int64_t lo = 0, hi = width;
        while (lo < hi && (p[lo] == ' ' || p[lo] == 0)) ++lo;
        while (hi > lo && (p[hi - 1] == ' ' || p[hi - 1] == 0)) --hi;
        *text = p + lo;
        *len = static_cast<int32_t>(hi - lo);
        return true;
    }
    return false;
}

}  // namespace

void qovtwvDebugThreadPosition(const NodeState* ns, QOVJournal* j, int32_t thread, const uint8_t* row, int64_t rowLength,
                               const char* scen, int32_t scenLen, int32_t baseCase, const char* info) {
    if (ns == nullptr || ns->debugThreadLogs == 0 || qovTwvDebugThread == nullptr || row == nullptr) return;
    const char* type = nullptr;
    int32_t typeLen = 0;
    if (!rowText(ns, row, rowLength, "INSTTYPE", "PRODUCT", &type, &typeLen)) return;
    const char* id = nullptr;
    int32_t idLen = 0;
    // The result is ignored on purpose: without an INSTID, id stays null and the record has an
    // empty InstId, whereas a missing type above drops the record.
    rowText(ns, row, rowLength, "INSTID", nullptr, &id, &idLen);
    qovtwvDebugThreadInstInfo_helper(__FILE__, __LINE__, j, thread, id, idLen, type, typeLen, scen, scenLen, baseCase, info);
}
