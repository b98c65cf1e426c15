/*
** The scenario-transfer trace and the debug records. The trace keeps one
** file open at a time, only while one record is written: a writer that
** finds it open (another thread writing) skips its file record, so records
** may be lost under concurrency but are never mixed.
*/
#include "grid/node/qovtwvdebugscentrans.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <unistd.h>

#include "grid/node/qovtwvdebugfile.h"
#include "qovext.h"
#include "qovjnl.h"
#include "support/qovmtrack.h"
#include "support/qovtwvstat.h"

using namespace qovtwvdebug;

namespace {

// Formats diagnostic records and appends each one to a file with an open, write and close of its
// own. The scenario-transfer trace hangs on the global qovTwvDebugScenTrans: the set-up publishes
// it, the record writers return at once while it is null, and the clean-up clears and frees it. A
// writer builds a file body and a one-line echo in a Texts on its stack; record() then sends the
// body to fileRecord() and the line to the node's journal. ostrel_debug() uses none of that state
// and works whether or not the trace is on.
constexpr size_t kStackBytes = 8192;

}  // namespace

// Lives in calloc memory with placement new, so it must be ended by an explicit destructor call
// and std::free, as qovtwvDebugScenTransTerm() does, not by delete.
struct DebugScenTransState {
    // Full path of the trace file, null-terminated. It is fixed at the set-up and read again by
    // each fileRecord(), which opens the file by name.
    char             name[kNameMax];
    int32_t          nameLength;
    // Borrowed from the caller and used until the clean-up reports its last error, so it must
    // outlive the trace. It may be null, and echo() then drops the line.
    QOVJournal*      nodeJournal;
    QOVJournal*      ownJournal;   /* "QovDebugScenTrans" */
    std::atomic_flag open;         /* set while one record is written */
    // Counts records written whole. The clean-up removes the file only while this is 0, so one
    // good record is enough to keep it.
    std::atomic<int64_t> written;
    // Counts records whose file was opened but whose write failed. Records skipped because another
    // was being written enter neither count.
    std::atomic<int64_t> failed;
};

DebugScenTransState* qovTwvDebugScenTrans = nullptr;

namespace {

/* now in local time as "%Y.%m.%d %H:%M:%S%z"; false without a local time */
bool localStamp(char* out, size_t n) {
    const time_t now = std::time(nullptr);
    struct tm tm{};
    if (localtime_r(&now, &tm) == nullptr) return false;
    // strftime returns 0 when the text does not fit, which is reported like a missing local time.
    // A stamp such as 2024.01.31 12:34:56+0100 takes 24 characters, well inside the caller's 64.
    return std::strftime(out, n, "%Y.%m.%d %H:%M:%S%z", &tm) > 0;
}

/*
** Appends one record: two newlines, "[tag]" and a newline when there is a
** tag, the date line when a local time is known, then body (its own
** newlines). The file record is skipped while another is being written.
*/
void fileRecord(DebugScenTransState* d, const char* tag, const char* body) {
    // The acquire here pairs with the release at the end, so one thread at a time is between them.
    // A thread that finds the flag set returns without waiting: tracing never blocks the data-set
    // work on another thread's file write.
    if (d->open.test_and_set(std::memory_order_acquire)) return;
    char rec[kRecordBytes];
    char when[64];
    // With the tag QovDSTypeFinish this gives two newlines, [QovDSTypeFinish] and a newline; with
    // a null tag just the two newlines, so the date or the body follows directly.
    int n = std::snprintf(rec, sizeof rec, "\n\n%s%s%s", tag != nullptr ? "[" : "", tag != nullptr ? tag : "",
                          tag != nullptr ? "]\n" : "");
    // snprintf returns the length the text would have had, so n may pass the buffer's size. Each
    // further step first checks that n still lies inside rec, as otherwise rec + n would point
    // past it and the remaining size would wrap round.
    if (n > 0 && static_cast<size_t>(n) < sizeof rec && localStamp(when, sizeof when))
        n += std::snprintf(rec + n, sizeof rec - static_cast<size_t>(n), "Date/Time: %s\n", when);
    if (n > 0 && static_cast<size_t>(n) < sizeof rec) n += std::snprintf(rec + n, sizeof rec - static_cast<size_t>(n), "%s", body);
    // Turns n into the bytes really held: 0 after a formatting error, n when all fitted, otherwise
    // 10239, the size less the terminating null. Writing n itself after a cut would read beyond
    // rec.
    const size_t len = n < 0 ? 0 : static_cast<size_t>(n) < sizeof rec ? static_cast<size_t>(n) : sizeof rec - 1;
    // Opening anew for each record also makes the file again after the set-up has removed it, so
    // the file first appears with the first record.
    const int fd = openAppend(d->name);
    if (fd >= 0) {
        const bool ok = writeAll(fd, rec, len);
        (ok ? d->written : d->failed).fetch_add(1, std::memory_order_relaxed);
        ::close(fd);
    }
    // Must stay after the close and be reached on every path past the test above, including a
    // failed open; a flag left set would silence the file trace for the rest of the run.
    d->open.clear(std::memory_order_release);
}

// The line goes in as an argument to %hs, which takes a narrow string in a wide format, and not as
// the format itself, so a percent sign in a file name is printed as it stands.
void echo(QOVJournal* j, const char* line) {
    if (j != nullptr) qovlMessageToJnl(j, QOV_LVL_INFO, L"%hs", 0, line);
}

/* the body and the echo line of one record, formatted alike from one list of values */
struct Texts {
    // Each text gets 5120 bytes, half a record, which leaves fileRecord() room for the newlines,
    // tag and date before the body. Longer text is cut by vsnprintf and stays terminated. Neither
    // array is initialised, so bodyOf() and lineOf() must both run before record().
    char body[kRecordBytes / 2];
    char line[kRecordBytes / 2];
};

void record(const char* tag, const Texts& t) {
    DebugScenTransState* d = qovTwvDebugScenTrans;
    if (d == nullptr) return;
    // The echo does not depend on the file: a record skipped because another thread is writing, or
    // one whose write fails, still reaches the node's journal.
    fileRecord(d, tag, t.body);
    echo(d->nodeJournal, t.line);
}

/* "[tag] " before the echo's "File:" when the record has a tag */
const char* echoTag(const char* tag, char* out, size_t n) {
    // Returns either a literal or out itself, so the caller's buffer must live until the result
    // has been used. The longest tag here, qovDSBufferBlockWriteFromFile, takes 32 characters with
    // its brackets and blank, within lineOf()'s 64.
    if (tag == nullptr) return "";
    std::snprintf(out, n, "[%s] ", tag);
    return out;
}

// The attribute lets the compiler check the values against the format, as it does for printf:
// argument 2 is the format and the values start at 3. In lineOf() these are 5 and 6.
void bodyOf(Texts* t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void bodyOf(Texts* t, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(t->body, sizeof t->body, fmt, ap);
    va_end(ap);
}

void lineOf(Texts* t, const char* tag, const char* file, int32_t line, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
void lineOf(Texts* t, const char* tag, const char* file, int32_t line, const char* fmt, ...) {
    char prefix[64];
    int n = std::snprintf(t->line, sizeof t->line, "%sFile: %s Line: %d ", echoTag(tag, prefix, sizeof prefix),
                          file != nullptr ? file : "", static_cast<int>(line));
    // When the prefix alone fills the line there is no room for the values. The line is then left
    // as the cut but terminated prefix, and t->line + n is never formed.
    if (n < 0 || static_cast<size_t>(n) >= sizeof t->line) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(t->line + n, sizeof t->line - static_cast<size_t>(n), fmt, ap);
    va_end(ap);
}

using ul = unsigned long;
using ll = long long;

// The file bodies print sizes unsigned with %lu while the echo lines print the same value signed
// with %lli. The two agree for every size from 0 up; a negative one would read differently in the
// two places.
ul size(int64_t v) { return static_cast<ul>(v); }
ul statusOf(QovStatus s) { return static_cast<ul>(s); }

/* a record of the rank, the type and one size under its label */
void sizeRecord(const char* tag, const char* file, int32_t line, int32_t rankId, int32_t type, const char* label,
                int64_t value) {
    // Tested before the 10240 bytes of Texts are filled, so a run without the trace pays for one
    // pointer comparison. record() tests again because it reads the pointer itself.
    if (qovTwvDebugScenTrans == nullptr) return;
    Texts t;
    bodyOf(&t, "rankId: %d\ntype:%d\n%s:%lu\n", rankId, type, label, size(value));
    lineOf(&t, tag, file, line, "rankId:%d type:%d %s:%lli", rankId, type, label, static_cast<ll>(value));
    record(tag, t);
}

/* a record of the rank, the type and three sizes under their labels, without a tag */
void threeSizeRecord(const char* file, int32_t line, int32_t rankId, int32_t type, const char* const (&label)[3],
                     const int64_t (&value)[3]) {
    // Labels and values are matched by position, and the array references of exactly three
    // elements make the compiler reject a list with too many. Changing the order of one list means
    // changing the other.
    if (qovTwvDebugScenTrans == nullptr) return;
    Texts t;
    bodyOf(&t, "rankId: %d\ntype:%d\n%s:%lu\n%s:%lu\n%s:%lu\n", rankId, type, label[0], size(value[0]), label[1],
           size(value[1]), label[2], size(value[2]));
    lineOf(&t, nullptr, file, line, "rankId:%d type:%d %s:%lli %s:%lli %s:%lli", rankId, type, label[0],
           static_cast<ll>(value[0]), label[1], static_cast<ll>(value[1]), label[2], static_cast<ll>(value[2]));
    record(nullptr, t);
}

/* a finishing record of the rank and the type, with the status when it has one */
void finishRecord(const char* tag, const char* file, int32_t line, int32_t rankId, int32_t type,
                  const QovStatus* status) {
    if (qovTwvDebugScenTrans == nullptr) return;
    Texts t;
    // A null pointer means the caller has no status to report, which is not the same as success:
    // status 0 is printed as status:0x00000000, while null leaves the line out.
    if (status == nullptr) {
        bodyOf(&t, "rankId: %d\ntype:%d\n", rankId, type);
        lineOf(&t, tag, file, line, "rankId:%d type:%d", rankId, type);
    } else {
        bodyOf(&t, "rankId: %d\ntype:%d\nstatus:0x%08lx\n", rankId, type, statusOf(*status));
        lineOf(&t, tag, file, line, "rankId:%d type:%d status:0x%08x", rankId, type, static_cast<unsigned>(*status));
    }
    record(tag, t);
}

}  // namespace

QovStatus qovtwvDebugScenTransInit(const DebugScenTransParams* p) {
    // A second call while a trace exists changes nothing and still returns QOV_OK, even with other
    // parameters. As every "no trace" case returns QOV_OK too, a caller learns whether tracing is
    // on from qovTwvDebugScenTrans, not from the status.
    if (p == nullptr || p->traceSwitch != 1 || qovTwvDebugScenTrans != nullptr) return QOV_OK;
    if (p->jobText == nullptr) return QOV_OK;
    QOVJournal* j = p->nodeJournal;
    char dir[kNameMax];
    if (p->directory != nullptr) {
        // A return value equal to the size already means a cut, as the terminating null needs a
        // byte: up to 1023 characters pass. A cut directory would name another place, so it fails.
        if (std::snprintf(dir, sizeof dir, "%s", p->directory) >= static_cast<int>(sizeof dir)) return kFailed;
    } else {
        QOVChar wdir[512];
        int64_t len = 0;
        const QovStatus st = GetUtilityPathForGrid(wdir, &len);
        // The length decides whether the path is usable, not the status. A bad status with a
        // length from 1 to 511 goes on with a note, while a length outside that range fails even
        // when the status is QOV_OK.
        if (len <= 0 || len >= 512) {
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"qovtwvDebugScenTransInit: GetUtilityPathForGrid failed", 0);
            return st != QOV_OK ? st : kFailed;
        }
        if (st != QOV_OK)
            qovlMessageToJnl(j, QOV_LVL_NOTE, L"qovtwvDebugScenTransInit: GetUtilityPathForGrid is using /tmp", 0);
        int64_t k = 0;
        for (; k < len; ++k) {
            // Only characters 1 to 127 can be narrowed one to one. The loop stops at the first
            // other one, which leaves k below len, and the test after the loop turns that into a
            // failure instead of using half a path.
            if (wdir[k] <= 0 || wdir[k] > 0x7F) break;
            dir[k] = static_cast<char>(wdir[k]);
        }
        if (k < len) {
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"qovtwvDebugScenTransInit: qovtwvMakeDebugScenTransFilePathName failed", 0);
            return kFailed;
        }
        dir[k] = 0;
    }
    char name[kNameMax];
    const size_t d = std::strlen(dir);
    // Adds the slash only when it is needed: /tmp and /tmp/ both lead to
    // /tmp/qovtwv_debugscentrans_J42_R. An empty directory gets none, so the name does not turn
    // into one under the root.
    const char* sep = d > 0 && dir[d - 1] != '/' ? "/" : "";
    // The suffix keeps the nodes of one job apart when they share a directory: with job J42 the
    // General ends in J42_R and the Captain of rank 3 in J42_W3.
    const int n = p->general != 0
                      ? std::snprintf(name, sizeof name, "%s%sqovtwv_debugscentrans_%s_R", dir, sep, p->jobText)
                      : std::snprintf(name, sizeof name, "%s%sqovtwv_debugscentrans_%s_W%ld", dir, sep, p->jobText,
                                      static_cast<long>(p->rank));
    if (n <= 0 || n >= static_cast<int>(sizeof name)) {
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"qovtwvDebugScenTransInit: qovtwvMakeDebugScenTransFilePathName failed", 0);
        return kFailed;
    }
    auto* s = static_cast<DebugScenTransState*>(std::calloc(1, sizeof(DebugScenTransState)));
    if (s == nullptr) {
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"qovtwvDebugScenTransInit: qovmAlloc failed", 0);
        return kNoMemory;
    }
    new (s) DebugScenTransState{};
    // The range check on n above guarantees that n + 1 bytes, the terminating null included, fit
    // in s->name, which has the same size as name.
    std::memcpy(s->name, name, static_cast<size_t>(n) + 1);
    s->nameLength = n;
    s->nodeJournal = j;
    QOVHandle* h = Exported_QOVHandle;
    if (h != nullptr && h->qovJnlCreate != nullptr) {
        QOVJournalParams jp{};
        // A failure here is reported but does not end the set-up; the pointer is reset to null so
        // that the clean-up does not destroy a journal that was never made.
        if (h->qovJnlCreate(h, &jp, L"QovDebugScenTrans", &s->ownJournal) != QOV_OK) {
            s->ownJournal = nullptr;
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"qovtwvDebugScenTransInit: qovJnlCreate failed", 0);
        }
    }
    // Published before the file is tried, because qovtwvDebugScenTransTerm() finds the state
    // through this global. The two failure paths below rely on it to release the memory and the
    // journal.
    qovTwvDebugScenTrans = s;
    /* the trace starts empty: made, closed and removed */
    const int fd = openAppend(s->name);
    if (fd < 0) {
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"qovtwvDebugScenTransTerm: qovtwvDebugScenTransOpen failed", 0);
        qovtwvDebugScenTransTerm();
        return kFailed;
    }
    // The open shows that the directory can take the file, and the unlink that follows also drops
    // the records of an earlier run, which opening for append would have kept.
    if (::close(fd) != 0) {
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"qovtwvDebugScenTransTerm: qovtwvDebugScenTransClose failed", 0);
        qovtwvDebugScenTransTerm();
        return kFailed;
    }
    ::unlink(s->name);
    return QOV_OK;
}

void qovtwvDebugScenTransTerm() {
    DebugScenTransState* s = qovTwvDebugScenTrans;
    if (s == nullptr) return;
    // Cleared before anything is released, so a writer that starts from here on sees no trace.
    // Nothing waits for one that has already read the pointer, so the record writers must have
    // finished before this is called.
    qovTwvDebugScenTrans = nullptr;
    // ENOENT is the normal case for a trace without records, since the set-up already removed the
    // file. A file can exist with a count of 0 when it was opened but the write failed, and it is
    // removed here.
    if (s->written.load() == 0 && ::unlink(s->name) != 0 && errno != ENOENT)
        qovlMessageToJnl(s->nodeJournal, QOV_LVL_ERROR, L"qovtwvDebugScenTransTerm: qovioeRemove failed", 0);
    if (s->ownJournal != nullptr) s->ownJournal->destroy(s->ownJournal);
    s->~DebugScenTransState();
    std::free(s);
}

// The result points into the state and ends with qovtwvDebugScenTransTerm(); a caller that needs
// the name later must copy it.
const char* qovtwvDebugScenTransLogName() { return qovTwvDebugScenTrans != nullptr ? qovTwvDebugScenTrans->name : nullptr; }

int32_t qovtwvDebugScenTransLogNameLength() { return qovTwvDebugScenTrans != nullptr ? qovTwvDebugScenTrans->nameLength : 0; }

int64_t qovtwvDebugScenTransRecordCount() { return qovTwvDebugScenTrans != nullptr ? qovTwvDebugScenTrans->written.load() : 0; }

int64_t qovtwvDebugScenTransFailedCount() { return qovTwvDebugScenTrans != nullptr ? qovTwvDebugScenTrans->failed.load() : 0; }

/* ====================================================== Record writers */

void qovtwvDebugScenTrans_helper(const char* file, int32_t line, QOVJournal* j) {
    DebugScenTransState* d = qovTwvDebugScenTrans;
    if (d == nullptr) return;
    // One buffer per thread, so two threads can collect their stacks at once, and these 8192 bytes
    // stay off a call stack that already carries the two texts and the record.
    static thread_local char stack[kStackBytes];
    qovtwvStackText(stack, sizeof stack);
    Texts t;
    bodyOf(&t, "File: %s\nLine: %d\nTraceback:%s\n", file != nullptr ? file : "", static_cast<int>(line), stack);
    fileRecord(d, nullptr, t.body);
    if (j != nullptr) {
        lineOf(&t, nullptr, file, line, "Traceback:%s", stack);
        echo(j, t.line);
    }
}

// BODY and LINE are whole argument lists in parentheses, so bodyOf BODY becomes a call. The macro
// declares t, uses the function's own parameter reserved and may return, so it fits once in a void
// function, as a plain statement and not under an if without braces. The values are not evaluated
// while the trace is off.
#define TWV_TRACE_TEXTS(tag, BODY, LINE)                     \
    if (qovTwvDebugScenTrans == nullptr) return;             \
    (void)reserved;                                          \
    Texts t;                                                 \
    bodyOf BODY;                                             \
    lineOf LINE;                                             \
    record(tag, t)

void qovtwvDebugScenTransNumDSVars_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                          int32_t peer, int32_t numDsVars) {
    // These two writers put a blank after "type:" in the body, which the size and finish records
    // do not, so they cannot share those helpers without changing the file's text. The tag is
    // given twice: to record() for the file and to lineOf() for the echo.
    TWV_TRACE_TEXTS("QOVTwvBridgeVariables",
                    (&t, "rankId: %d\ntype: %d\npeer: %d\nnumDsVars: %d\n", rankId, type, peer, numDsVars),
                    (&t, "QOVTwvBridgeVariables", file, line, "rankId:%d type:%d peer:%d numDsVars:%d", rankId, type, peer,
                     numDsVars));
}

void qovtwvDebugScenTransNumDSVarsSt_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                            int32_t peer, int32_t numDsVars, QovStatus status) {
    TWV_TRACE_TEXTS("QOVTwvBridgeVariables",
                    (&t, "rankId: %d\ntype: %d\npeer: %d\nnumDsVars: %d\nstatus:0x%08lx\n", rankId, type, peer, numDsVars,
                     statusOf(status)),
                    (&t, "QOVTwvBridgeVariables", file, line, "rankId:%d type:%d peer:%d numDsVars:%d status:0x%08lx", rankId,
                     type, peer, numDsVars, statusOf(status)));
}

void qovtwvDebugScenTransOutput_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                       int32_t peer) {
    TWV_TRACE_TEXTS("QOVTwvBridgeSetOutput", (&t, "rankId: %d\ntype:%d\npeer:%d\n", rankId, type, peer),
                    (&t, "QOVTwvBridgeSetOutput", file, line, "rankId:%d type:%d peer:%d", rankId, type, peer));
}

// Same tag and fields as the writer above with the status added, so a reader tells the two records
// apart by the presence of the status line.
void qovtwvDebugScenTransOutputSt_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                         int32_t peer, QovStatus status) {
    TWV_TRACE_TEXTS("QOVTwvBridgeSetOutput",
                    (&t, "rankId: %d\ntype:%d\npeer:%d\nstatus:0x%08lx\n", rankId, type, peer, statusOf(status)),
                    (&t, "QOVTwvBridgeSetOutput", file, line, "rankId:%d type:%d peer:%d status:0x%08lx", rankId, type, peer,
                     statusOf(status)));
}

void qovtwvDebugScenTransWriteBuffer_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                            int64_t sizeIn) {
    (void)reserved;
    sizeRecord("QovTwvWriteDSBuffer", file, line, rankId, type, "size_in", sizeIn);
}

void qovtwvDebugScenTransWriteBufferSt_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                              int32_t type, int64_t sizeIn, QovStatus status) {
    TWV_TRACE_TEXTS("QovTwvWriteDSBuffer",
                    (&t, "rankId: %d\ntype:%d\nsize_in:%lu\nstatus:0x%08lx\n", rankId, type, size(sizeIn), statusOf(status)),
                    (&t, "QovTwvWriteDSBuffer", file, line, "rankId:%d type:%d size_in:%lli status:0x%08lx", rankId, type,
                     static_cast<ll>(sizeIn), statusOf(status)));
}

void qovtwvDebugScenTransBlockWriteNoop_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                               int32_t type, int64_t sizeIn) {
    (void)reserved;
    sizeRecord(nullptr, file, line, rankId, type, "size_in", sizeIn);
}

void qovtwvDebugScenTransBlockWriteDirect_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                 int32_t type, int64_t sizeIn) {
    (void)reserved;
    // Gives the same file text as the Noop writer for equal values. Only the echo line's source
    // file and line, or the common entry written before the record, tells which of the two it was.
    sizeRecord(nullptr, file, line, rankId, type, "size_in", sizeIn);
}

void qovtwvDebugScenTransBlockWriteCheck_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                int32_t type, int64_t remainIn, int64_t bufSize, int64_t bytesWaiting) {
    (void)reserved;
    // The labels mix two spellings, bufSize and remain_in, and are part of the record's text, so
    // they are kept as they are.
    threeSizeRecord(file, line, rankId, type, {"remain_in", "bufSize", "bytesWaiting"},
                    {remainIn, bufSize, bytesWaiting});
}

void qovtwvDebugScenTransBlockWriteRemain_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                 int32_t type, int64_t bufRemain, int64_t bytesWaiting) {
    // Two sizes fit neither the one-size nor the three-size helper, hence the macro. The null tag
    // must be passed in both places, or the file and the echo would disagree.
    TWV_TRACE_TEXTS(nullptr,
                    (&t, "rankId: %d\ntype:%d\nbuf_remain:%lu\nbytesWaiting:%lu\n", rankId, type, size(bufRemain),
                     size(bytesWaiting)),
                    (&t, nullptr, file, line, "rankId:%d type:%d buf_remain:%lli bytesWaiting:%lli", rankId, type,
                     static_cast<ll>(bufRemain), static_cast<ll>(bytesWaiting)));
}

void qovtwvDebugScenTransBlockWriteBuffer_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                 int32_t type, int64_t bufSize, int64_t bufRemain, int64_t remainIn) {
    (void)reserved;
    threeSizeRecord(file, line, rankId, type, {"bufSize", "buf_remain", "remain_in"}, {bufSize, bufRemain, remainIn});
}

void qovtwvDebugScenTransBlockFinish_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                            int64_t bytesWaiting) {
    (void)reserved;
    sizeRecord("qovDSBufferBlockFinish", file, line, rankId, type, "bytesWaiting", bytesWaiting);
}

void qovtwvDebugScenTransFromFileTotalLen_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                 int32_t type, int64_t totlen) {
    (void)reserved;
    // Shares its tag with the ReadLen writer below; the label, totlen here and length there, is
    // what separates the two records.
    sizeRecord("qovDSBufferBlockWriteFromFile", file, line, rankId, type, "totlen", totlen);
}

void qovtwvDebugScenTransFromFileReadLen_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                int32_t type, int64_t length) {
    (void)reserved;
    sizeRecord("qovDSBufferBlockWriteFromFile", file, line, rankId, type, "length", length);
}

void qovtwvDebugScenTransFinish_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type) {
    (void)reserved;
    finishRecord("QovDSTypeFinish", file, line, rankId, type, nullptr);
}

void qovtwvDebugScenTransFinishSt_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                         QovStatus status) {
    (void)reserved;
    // Passes the address of the parameter, which is valid because finishRecord() uses it only
    // during the call.
    finishRecord("QovDSTypeFinish", file, line, rankId, type, &status);
}

void qovtwvDebugScenTransCtxFinishNoError_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                 int32_t type) {
    (void)reserved;
    finishRecord("QovDSTypeCtxFinish", file, line, rankId, type, nullptr);
}

void qovtwvDebugScenTransCtxFinishNoErrorSt_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                   int32_t type, QovStatus status) {
    (void)reserved;
    finishRecord("QovDSTypeCtxFinish", file, line, rankId, type, &status);
}

void qovtwvDebugScenTransCtxFinishError_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                               int32_t type, int64_t dsUtilWrErrCnt) {
    (void)reserved;
    // The value is a count and not a size, but has the same shape of record: one number under its
    // label, here without a tag.
    sizeRecord(nullptr, file, line, rankId, type, "dsUtilWrErrCnt", dsUtilWrErrCnt);
}

#undef TWV_TRACE_TEXTS

/* ======================================================= Debug records */

bool qovtwvGridSettingText(const QOVChar* name, char* out, int32_t capacity) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || h->qovNameValueGet == nullptr || out == nullptr || capacity <= 0) return false;
    QOVChar text[kNameMax];
    // The size goes in and comes back in bytes, not characters, so it is divided by
    // sizeof(QOVChar) below before it is compared with capacity, which counts characters of out.
    int64_t size = sizeof text;
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, text, &size) != QOV_OK || size <= 0)
        return false;
    const int64_t n = size / static_cast<int64_t>(sizeof(QOVChar));
    // n must stay below capacity to leave a place for the terminating null: a capacity of 512
    // takes at most 511 characters.
    if (n >= capacity || n >= kNameMax) return false;
    for (int64_t i = 0; i < n; ++i) {
        // Fails on the first character outside 0x20 to 0x7E. By then out may hold the characters
        // before it without a terminator, so out may be read only after a true result.
        if (text[i] < 0x20 || text[i] > 0x7E) return false;
        out[i] = static_cast<char>(text[i]);
    }
    out[n] = 0;
    return true;
}

namespace {

/* The node's debug directory, the setting "OSENV.OSTREL_DEBUG_DIR"; the records go to /var/tmp without one. */
bool debugDirSetting(char* out) { return qovtwvGridSettingText(L"OSENV.OSTREL_DEBUG_DIR", out, kNameMax / 2); }

}  // namespace

int32_t ostrel_debug(const char* jobText, int32_t code, int32_t count, const int32_t* values, const char* dir) {
    static constexpr const char* kParts[2] = {"[%d][task:%d]", "[%d][nScenCfObj:%d]"};
    char path[kNameMax];
    char setting[kNameMax];
    // Order of choice: the argument, the setting, then /var/tmp. A setting that is unset, longer
    // than 511 characters or not plain text counts as none. One that is readable but names a
    // missing directory is still used, and the open then fails.
    const char* at = dir != nullptr ? dir : debugDirSetting(setting) ? setting : "/var/tmp";
    /* the job identifier names a file: one that could name another place is not used */
    if (jobText != nullptr && (jobText[0] == 0 || jobText[0] == '.' || std::strchr(jobText, '/') != nullptr)) jobText = nullptr;
    // With job J42 in /var/tmp the name is /var/tmp/ostrel_debug_job_J42. Without a usable job
    // identifier the process id takes its place, so separate processes on a node do not share a
    // file.
    const int n = jobText != nullptr ? std::snprintf(path, sizeof path, "%s/ostrel_debug_job_%s", at, jobText)
                                     : std::snprintf(path, sizeof path, "%s/ostrel_debug_pid_%d", at, static_cast<int>(getpid()));
    if (n <= 0 || n >= static_cast<int>(sizeof path)) return -1;
    char rec[1024];
    int len = std::snprintf(rec, sizeof rec, "[mcode:%d][n:%d]\n", static_cast<int>(code), static_cast<int>(count));
    // kParts has entries for codes 0 and 1 only, so this test also guards the index. Other codes
    // still state their count but list no values: code 2 with one value gives [mcode:2][n:1] and
    // an empty line.
    if ((code == 0 || code == 1) && values != nullptr)
        for (int32_t i = 0; i < count && len > 0 && static_cast<size_t>(len) < sizeof rec; ++i)
            len += std::snprintf(rec + len, sizeof rec - static_cast<size_t>(len), kParts[code], static_cast<int>(code),
                                 static_cast<int>(values[i]));
    if (len > 0 && static_cast<size_t>(len) < sizeof rec - 1) rec[len++] = '\n';
    // A record that outgrows the 1024 bytes is dropped whole, not cut. With code 0 and one-digit
    // values, each part takes 11 bytes after a 16-byte head: 91 values give 1017 bytes and fit, 92
    // give 1028 and return -1.
    if (len <= 0 || static_cast<size_t>(len) >= sizeof rec) return -1;
    const int fd = openAppend(path);
    if (fd < 0) return -1;
    const bool ok = writeAll(fd, rec, static_cast<size_t>(len));
    // The close stands first in the condition so that it runs even after a failed write; 0 needs
    // both to succeed.
    return ::close(fd) == 0 && ok ? 0 : -1;
}
