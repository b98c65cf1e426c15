/*
** Tracked allocation and the two trace-back files (see qovmtrack.h). The
** grid nodes start and end the trace-backs from their main flow; records
** are written from any thread, those of the proper trace-back under its
** host lock.
*/
#include "qovmtrack.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"

QovTwvTraceBackEarlyState* qovTwvTraceBackEarly = nullptr;
QovTwvTraceBackState*      qovTwvTraceBack = nullptr;

namespace {

constexpr int64_t kStackChars = 8192 / sizeof(QOVChar);  /* an 8192-byte stack text */
constexpr int32_t kNameBytes = 256;                      /* file name qovtwv_traceback_<tag> */

/* ======================================================= Settings */

/* A switch setting read as wide text; 0 when it cannot be read. */
uint64_t readSwitch(const QOVChar* name) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || h->qovNameValueGet == nullptr) return 0;
    QOVChar buf[1024 / sizeof(QOVChar)];
    int64_t size = static_cast<int64_t>(sizeof buf);
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf, &size) !=
        QOV_OK)
        return 0;
    return qovtwvStr2Uint(buf, size / static_cast<int64_t>(sizeof(QOVChar)));
}

/* The session encoding: "QOVNLS.QEL_SESSION_CEI", else the language service's default. */
int32_t sessionEncoding(QOVHandle* h) {
    int64_t enc = 0;
    int64_t size = sizeof enc;
    static const QOVChar kName[] = L"QOVNLS.QEL_SESSION_CEI";
    if (h->qovNameValueGet != nullptr &&
        h->qovNameValueGet(h, kName, static_cast<int64_t>(wcslen(kName)), QOV_NV_INT64, &enc,
                           &size) == QOV_OK)
        return static_cast<int32_t>(enc);
    QOVLangService* ls = h->languageService;
    return ls != nullptr && ls->defaultEncoding != nullptr ? ls->defaultEncoding(ls) : QOV_ENC_UTF8;
}

/* ======================================================= File name and path */

/* A tag is part of a file name: not null, short, and without a directory separator. */
bool tagIsUsable(const char* tag) {
    if (tag == nullptr) return false;
    size_t n = strnlen(tag, QOVTWV_TRACEBACK_TAG_MAX + 1);
    if (n > static_cast<size_t>(QOVTWV_TRACEBACK_TAG_MAX)) return false;
    return strpbrk(tag, "/\\") == nullptr;
}

/*
** The wide name qovtwv_traceback_<tag> into name (kNameBytes characters):
** converted with t when it gives characters, else formatted in wide text.
** Returns its length, 0 when neither worked.
*/
int64_t traceBackName(QOVTranscoder* t, const char* tag, QOVChar* name) {
    char narrow[kNameBytes];
    int n = snprintf(narrow, sizeof narrow, "qovtwv_traceback_%s", tag);
    if (n <= 0 || n >= kNameBytes) return 0;
    if (t != nullptr) {
        int32_t cap = kNameBytes - 1;
        int32_t got = qovtwvToQOVChar(t, nullptr, narrow, n, &name, &cap);
        if (got > 0 && got < kNameBytes) {
            name[got] = 0;
            return got;
        }
    }
    int64_t len = 0;
    if (qovzFormatBuff(nullptr, L"qovtwv_traceback_%hs", 0, name, kNameBytes, &len, tag) != QOV_OK)
        return 0;
    return len;
}

/*
** The full path of name in the utility directory, composed by ioe, into
** *path and *pathLen; both stay null and 0 when the directory is not set.
*/
void traceBackPath(QovIoeExt* ioe, const QOVChar* name, int64_t nameLen, QOVChar** path,
                   int64_t* pathLen) {
    *path = nullptr;
    *pathLen = 0;
    QOVChar dir[512] = {};
    int64_t dirLen = 0;
    if (GetUtilityPathForGrid(dir, &dirLen) != QOV_OK) return;
    QOVChar* p = nullptr;
    int64_t pl = 0;
    if (ioe->compose(ioe, dir, dirLen, name, nameLen, &p, &pl) != QOV_OK || p == nullptr) return;
    *path = p;
    *pathLen = pl;
}

/* Open parameters of both trace-back files: appending records of 1024 bytes. */
void traceBackParams(QovIoeExt* ioe, QovIoeOpenParams* p) {
    ioe->defaultParams(ioe, p);
    p->access = QOVIOE_ACC_APPEND;
    p->recordLength = QOVIOE_RECLEN_DEFAULT;
}

/* ======================================================= Records */

}  // namespace

void qovtwvStackText(char* out, int64_t cap) {
    out[0] = 0;
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || h->qovStackText == nullptr) return;
    QOVChar wide[kStackChars];
    wide[0] = 0;
    QovStatus st = h->qovStackText(h, 0, 99, 1, wide, kStackChars, L"\n", 1, nullptr);
    if (st != QOV_OK && st != QOV_S_TOOSMALL) return;
    if (qovtwvWideToFsName(wide, static_cast<int64_t>(wcslen(wide)), out, cap) < 0) out[0] = 0;
}

namespace {

/* Format one record into rec; threadNo < 0 leaves out the ThreadId line. Returns its length. */
int32_t formatRecord(char* rec, const char* module, int32_t line, int32_t threadNo,
                     const char* stack) {
    char when[64] = "";
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr)
        strftime(when, sizeof when, "%Y.%m.%d %H:%M:%S", &local);
    int n = threadNo >= 0
                ? snprintf(rec, QOVTWV_TRACEBACK_RECORD_MAX,
                           "\n\nDate/Time: %s\nFile: %s\nLine: %d\nThreadId: %d\nTraceback:%s\n",
                           when, module, line, threadNo, stack)
                : snprintf(rec, QOVTWV_TRACEBACK_RECORD_MAX,
                           "\n\nDate/Time: %s\nFile: %s\nLine: %d\nTraceback:%s\n", when, module,
                           line, stack);
    if (n < 0) return 0;
    return n < QOVTWV_TRACEBACK_RECORD_MAX ? n : QOVTWV_TRACEBACK_RECORD_MAX - 1;
}

/* Append one record to path through ioe; failures are swallowed. */
void writeRecordFile(QovIoeExt* ioe, const QovIoeOpenParams* params, const QOVChar* path,
                     int64_t pathLen, const QOVChar* openName, QOVJournal* j, QovIoeFile** holder,
                     const char* module, int32_t line, int32_t threadNo, const char* stack) {
    if (ioe == nullptr || path == nullptr || pathLen <= 0) return;
    QovIoeFile* f = nullptr;
    if (ioe->open(ioe, path, pathLen, openName, params, j, &f) != QOV_OK || f == nullptr) return;
    if (holder != nullptr) *holder = f;
    static thread_local char rec[QOVTWV_TRACEBACK_RECORD_MAX];
    int32_t n = formatRecord(rec, module, line, threadNo, stack);
    if (n > 0) f->write(f, rec, n);
    f->close(f);
    if (holder != nullptr) *holder = nullptr;
}

/* Give back the parts of a proper state that was never published. */
void discardProper(QovTwvTraceBackState* s, QOVLock* lock, QovIoeExt* ioe, QOVChar* path,
                   QOVPool* pool) {
    if (lock != nullptr) lock->destroy(lock);
    if (path != nullptr) ioe->freePath(ioe, path);
    if (s != nullptr) pool->free(pool, s);
}

}  // namespace

/* ======================================================= Tracked allocation */

extern "C" void* qovmAllocTracker(const char* module, int32_t line, QOVPool* pool, uint64_t size,
                                  int32_t flags) {
    if (pool == nullptr || pool->alloc == nullptr) return nullptr;
    void* block = pool->alloc(pool, size, static_cast<uint32_t>(flags));
    if (block == nullptr) qovtwvTraceBack_helper(module, line, nullptr, -1);
    return block;
}

extern "C" void qovtwvTraceBack_helper(const char* module, int32_t line, QOVJournal* j,
                                       int32_t threadNo) {
    QovTwvTraceBackState* tb = qovTwvTraceBack;
    QovTwvTraceBackEarlyState* early = qovTwvTraceBackEarly;
    if (tb == nullptr && early == nullptr) return;
    if (module == nullptr) module = "";

    static thread_local char stack[8192];
    qovtwvStackText(stack, sizeof stack);

    if (tb != nullptr) {
        if (tb->lock->acquire(tb->lock, 1, 1) == QOV_OK) {
            writeRecordFile(tb->ioe, &tb->params, tb->path, tb->pathLength, L"qovtwvTraceBack",
                            tb->journal, &tb->openFile, module, line, threadNo, stack);
            tb->lock->release(tb->lock);
        }
    } else {
        writeRecordFile(early->ioe, &early->params, early->path, early->pathLength,
                        L"qovtwvTraceBackEarly", nullptr, nullptr, module, line, -1, stack);
    }

    if (j != nullptr) {
        if (threadNo >= 0)
            qovlMessageToJnl(j, QOV_LVL_INFO, L"File: %hs Line: %d ThreadId: %d Traceback:%hs", 0,
                             module, line, threadNo, stack);
        else
            qovlMessageToJnl(j, QOV_LVL_INFO, L"File: %hs Line: %d Traceback:%hs", 0, module, line,
                             stack);
    }
}

/* ======================================================= Early trace-back */

extern "C" QovTwvTraceBackEarlyState* qovtwvTraceBackEarlyInit(QOVPool* pool, const char* tag) {
    if (readSwitch(QOVTWV_SETTING_TRACEBACKEARLY) == 0) return nullptr;
    if (qovTwvTraceBackEarly != nullptr) return qovTwvTraceBackEarly;
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || pool == nullptr || !tagIsUsable(tag) || h->qovExtensionLoad == nullptr)
        return nullptr;

    auto* s = static_cast<QovTwvTraceBackEarlyState*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(QovTwvTraceBackEarlyState), QOV_ALLOC_ZERO));
    if (s == nullptr) return nullptr;
    s->pool = pool;

    QOVLangService* ls = h->languageService;
    if (ls != nullptr && ls->toKernelCreate != nullptr)
        s->transcoder = ls->toKernelCreate(ls, sessionEncoding(h), 0, 0);

    /* Without the file extension no path can be composed and no record written. */
    s->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, nullptr, nullptr));
    if (s->ioe == nullptr) {
        if (s->transcoder != nullptr) s->transcoder->destroy(s->transcoder);
        pool->free(pool, s);
        return nullptr;
    }

    QOVChar name[kNameBytes];
    int64_t nameLen = traceBackName(s->transcoder, tag, name);
    if (nameLen > 0) traceBackPath(s->ioe, name, nameLen, &s->path, &s->pathLength);
    traceBackParams(s->ioe, &s->params);
    qovTwvTraceBackEarly = s;
    return s;
}

extern "C" void qovtwvTraceBackEarlyTerm(void) {
    QovTwvTraceBackEarlyState* s = qovTwvTraceBackEarly;
    if (s == nullptr) return;
    if (s->transcoder != nullptr) s->transcoder->destroy(s->transcoder);
    if (s->path != nullptr) s->ioe->freePath(s->ioe, s->path);
    QOVHandle* h = Exported_QOVHandle;
    if (h != nullptr && h->qovExtensionRelease != nullptr)
        h->qovExtensionRelease(h, &s->ioe->base);
    qovTwvTraceBackEarly = nullptr;
    s->pool->free(s->pool, s);
}

/* ======================================================= Trace-back proper */

extern "C" QovTwvTraceBackState* qovtwvTraceBackInit(uint8_t force, QovIoeExt* ioe, QOVPool* pool,
                                                     const char* tag, QOVTranscoder* transcoder,
                                                     QOVJournal* j, uint8_t* enabled) {
    const bool traceOn = readSwitch(QOVTWV_SETTING_TRACEBACK) != 0;
    const bool earlyOn = readSwitch(QOVTWV_SETTING_TRACEBACKEARLY) != 0;
    if (enabled != nullptr) *enabled = traceOn ? 1 : 0;

    if (force) {
        qovtwvTraceBackEarlyTerm();
    } else {
        if (!traceOn && !earlyOn) return nullptr;
        if (qovTwvTraceBackEarly != nullptr) {
            qovtwvTraceBackEarlyTerm();
            if (!traceOn) return nullptr;
        }
    }
    if (qovTwvTraceBack != nullptr) return nullptr;
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || h->qovLockCreate == nullptr || ioe == nullptr || pool == nullptr ||
        !tagIsUsable(tag))
        return nullptr;

    QOVChar name[kNameBytes];
    int64_t nameLen = traceBackName(transcoder, tag, name);
    QOVChar* path = nullptr;
    int64_t pathLen = 0;
    if (nameLen > 0) traceBackPath(ioe, name, nameLen, &path, &pathLen);

    QOVLockParams lp{};
    lp.kind = 1;
    lp.readerWriter = 1;
    QOVLock* lock = nullptr;
    if (h->qovLockCreate(h, &lp, L"qovtwvTraceBack", &lock) != QOV_OK || lock == nullptr) {
        discardProper(nullptr, nullptr, ioe, path, pool);
        return nullptr;
    }
    auto* s = static_cast<QovTwvTraceBackState*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(QovTwvTraceBackState), QOV_ALLOC_ZERO));
    if (s == nullptr) {
        discardProper(nullptr, lock, ioe, path, pool);
        return nullptr;
    }
    s->pool = pool;
    s->lock = lock;
    s->ioe = ioe;
    traceBackParams(ioe, &s->params);
    s->path = path;
    s->pathLength = pathLen;
    s->journal = j;

    /*
    ** A lock that may have been created held is given back once; a lock
    ** that cannot then be taken would block every later record (the
    ** out-of-memory path), so the start gives up instead.
    */
    if (lock->release(lock) != QOV_OK || lock->acquire(lock, 1, 1) != QOV_OK) {
        discardProper(s, lock, ioe, path, pool);
        return nullptr;
    }
    qovTwvTraceBack = s;

    /* Test the file once; leave it as found. The lock is given back on every path. */
    if (path != nullptr) {
        s->existed = ioe->pathTest(ioe, path, pathLen) != QOVIOE_S_FILE_NOT_FOUND ? 1 : 0;
        QovIoeFile* f = nullptr;
        if (ioe->open(ioe, path, pathLen, L"qovtwvTraceBack", &s->params, j, &f) == QOV_OK &&
            f != nullptr) {
            s->openFile = f;
            QovStatus closed = f->close(f);
            s->openFile = nullptr;
            if (closed == QOV_OK && !s->existed) ioe->remove(ioe, path, pathLen);
        }
    }
    lock->release(lock);
    return s;
}

extern "C" QovStatus qovtwvTraceBackTerm(void) {
    QovTwvTraceBackState* s = qovTwvTraceBack;
    if (s == nullptr) return QOV_OK;
    QovStatus st = s->lock->destroy(s->lock);
    if (st != QOV_OK) return st;
    if (s->path != nullptr) s->ioe->freePath(s->ioe, s->path);
    qovTwvTraceBack = nullptr;
    s->pool->free(s->pool, s);
    return QOV_OK;
}
