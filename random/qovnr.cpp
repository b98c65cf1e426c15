/*
** Typed accessors of the host's name/value store and the session encoding
** (see qovnr.h). Called by the generator choice, the message gate and the
** seed draws of the random library.
*/
#include "qovnr.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#include "qovext.h"
#include "qovjnl.h"
#include "qovzs.h"

/* ======================================================================
** Common shape of the accessors
*/
static const QOVChar kDebugSetting[] = L"OSENV.YXU_QOVNR_DEBUG";

/* 1 when the debug trace is switched on (the setting exists at all). */
static bool qovnrTraceOn(QOVHandle* h) {
    // The host is asked directly because the accessors call this function themselves, so reading
    // the setting through one of them would recurse. The answer is not cached, so the trace can be
    // switched while the process runs.
    if (h == nullptr || h->qovNameValueExists == nullptr) return false;
    return h->qovNameValueExists(h, kDebugSetting, (int64_t)wcslen(kDebugSetting)) == QOV_OK;
}

static QOVJournal* qovnrJournal(QOVHandle* h) {
    return h != nullptr ? h->defaultJournal : nullptr;
}

// Needs a non-null name, which callers check first. A positive length is taken as it stands, so
// such a name need not be terminated.
static int64_t qovnrMeasure(const QOVChar* name, int64_t nameLen) {
    return nameLen > 0 ? nameLen : (int64_t)wcslen(name);
}

/*
** Writes the failure of a host call: the message naming the host
** operation, the setting and the accessor, then the host status, then the
** status of the message write when it had one. All at level 4.
*/
static void qovnrReportHost(QOVJournal* j, const QOVChar* hostOp, const QOVChar* name,
                            int64_t nameLen, const char* accessor, QovStatus st) {
    if (j == nullptr) return;
    QovStatus w = qovlMessageToJnl(j, QOV_LVL_ERROR, L"%s failed for %.*S in %hs", 0, hostOp,
                                   (int)nameLen, name, accessor);
    // Written whether or not the message went through, so the cause is not lost with its
    // description.
    qovlStatusToJnl(j, QOV_LVL_ERROR, st);
    if (w != QOV_OK) qovlStatusToJnl(j, QOV_LVL_ERROR, w);
}

/* Reads a type-4 text of at most cap - 1 characters; terminated. */
static int64_t qovnrReadText(QOVHandle* h, const QOVChar* name, int64_t nameLen,
                             QOVChar* buf, int64_t cap, const char* accessor) {
    // size goes in as the bytes the host may fill and comes back as the bytes delivered. One
    // character is held back: cap 100 with four-byte characters offers 396 bytes, so n is at most
    // 99 and buf[n] lies inside the buffer.
    int64_t size = (cap - 1) * (int64_t)sizeof(QOVChar);
    QovStatus st = h->qovNameValueGet(h, name, nameLen, QOV_NV_TEXT, buf, &size);
    if (st != QOV_OK) {
        // A failed read may have left characters behind, so the text is cut to empty. An unset
        // setting is an ordinary case and stays silent.
        buf[0] = 0;
        if (st != QOV_S_NOTSET)
            qovnrReportHost(qovnrJournal(h), L"qovNameValueGet", name, nameLen, accessor, st);
        return 0;
    }
    int64_t n = size / (int64_t)sizeof(QOVChar);
    buf[n] = 0;
    return n;
}

/* The opening of the traced accessors: the handle when there is a name and
** the host has the operation Slot (trace set, nameLen measured), else null. */
template <auto Slot = &QOVHandle::qovNameValueGet>
static QOVHandle* qovnrOpen(const QOVChar* name, int64_t* nameLen, bool* trace) {
    // trace and nameLen are written only on success, so a caller that gets null must leave at
    // once. Slot names the operation the caller depends on: qovnrlset asks for qovNameValueSet,
    // qovnrlimit for qovNameValueExists.
    QOVHandle* h = Exported_QOVHandle;
    if (name == nullptr || h == nullptr || h->*Slot == nullptr) return nullptr;
    *trace = qovnrTraceOn(h);
    *nameLen = qovnrMeasure(name, *nameLen);
    return h;
}

/* The opening of the text readers: buf emptied when it has room; the
** handle when there is room for a character and the setting can be read,
** else null. */
template <typename C>
static QOVHandle* qovnrTextOpen(const QOVChar* name, int64_t* nameLen, C* buf, int64_t cap, bool* trace) {
    // Without room nothing is written, not even a terminator. With cap 1 the result is the empty
    // text and no read is tried. Emptying buf here is what lets qovnrcget return early with a
    // valid text.
    if (cap <= 0 || buf == nullptr) return nullptr;
    buf[0] = 0;
    if (cap == 1) return nullptr;
    return qovnrOpen(name, nameLen, trace);
}

/* ======================================================================
** Readers
*/
int64_t qovnrtget(const QOVChar* name, int64_t nameLen, QOVChar* buf, int64_t cap) {
    bool trace = false;
    QOVHandle* h = qovnrTextOpen(name, &nameLen, buf, cap, &trace);
    if (h == nullptr) return 0;
    int64_t n = qovnrReadText(h, name, nameLen, buf, cap, "qovnrtget");
    if (trace && qovnrJournal(h) != nullptr)
        qovlMessageToJnl(qovnrJournal(h), QOV_LVL_INFO, L"%hs(%.*S)='%s'", 0, "qovnrtget",
                         (int)nameLen, name, buf);
    return n;
}

int64_t qovnrcget(const QOVChar* name, int64_t nameLen, char* buf, int64_t cap) {
    bool trace = false;
    QOVHandle* h = qovnrTextOpen(name, &nameLen, buf, cap, &trace);
    if (h == nullptr) return 0;
    /* The host keeps texts wide: read them wide, then narrow them into the
    ** session encoding (U+0080 and above become '?' without a transcoder). */
    QOVChar* wide = new (std::nothrow) QOVChar[cap];
    if (wide == nullptr) return 0;
    // cap limits both stages: at most cap - 1 wide characters are read, then at most cap - 1 bytes
    // are kept. A longer setting fails in the read and gives an empty result, not a shortened one.
    int64_t n = qovnrReadText(h, name, nameLen, wide, cap, "qovnrcget");
    int64_t out = 0;
    QOVTranscoder* t = zSessFromQOVChar();
    if (n > 0 && t != nullptr && t->convert != nullptr) {
        int64_t bytes = 0;
        QovStatus st = t->convert(t, wide, n * (int64_t)sizeof(QOVChar), buf, cap - 1, &bytes, 0);
        out = (st == QOV_OK || bytes > 0) ? bytes : 0;
    } else {
        // Also reached with n == 0, where the loop does nothing and buf ends up empty.
        for (int64_t i = 0; i < n && out < cap - 1; ++i)
            buf[out++] = wide[i] < 0x80 ? (char)wide[i] : '?';
    }
    buf[out] = 0;
    delete[] wide;
    if (trace && qovnrJournal(h) != nullptr)
        qovlMessageToJnl(qovnrJournal(h), QOV_LVL_INFO, L"%hs(%.*S)='%hs'", 0, "qovnrcget",
                         (int)nameLen, name, buf);
    return out;
}

/* Reads a fixed-size value held with the given type into *v; *v = dflt
** when the read fails. The host status. */
template <typename T>
static QovStatus qovnrReadFixed(QOVHandle* h, const QOVChar* name, int64_t nameLen, QovNvType type, T dflt, T* v) {
    *v = dflt;
    // The size tells the host how much room *v has, so T must be the type that belongs to the
    // value type, as double does to QOV_NV_DOUBLE. After a failure dflt is put back in case the
    // call changed *v.
    int64_t size = sizeof *v;
    QovStatus st = h->qovNameValueGet(h, name, nameLen, type, v, &size);
    if (st != QOV_OK) *v = dflt;
    return st;
}

// Unlike qovnrlget, this has no detour through the text form: a setting the host does not deliver
// as a double is reported and gives dflt.
double qovnrdget(const QOVChar* name, int64_t nameLen, double dflt) {
    bool trace = false;
    QOVHandle* h = qovnrOpen(name, &nameLen, &trace);
    if (h == nullptr) return dflt;
    double v;
    QovStatus st = qovnrReadFixed(h, name, nameLen, QOV_NV_DOUBLE, dflt, &v);
    if (st != QOV_OK && st != QOV_S_NOTSET)
        qovnrReportHost(qovnrJournal(h), L"qovNameValueGet", name, nameLen, "qovnrdget", st);
    if (trace && qovnrJournal(h) != nullptr)
        qovlMessageToJnl(qovnrJournal(h), QOV_LVL_INFO, L"%hs(%.*S)=%20g", 0, "qovnrdget", (int)nameLen, name, v);
    return v;
}

// The integer read comes first; the text form is tried only when the host rejects the type or
// argument. v starts as dflt and is replaced only by a successful conversion, so "12" gives 12 and
// "twelve" gives dflt.
int64_t qovnrlget(const QOVChar* name, int64_t nameLen, int64_t dflt) {
    bool trace = false;
    QOVHandle* h = qovnrOpen(name, &nameLen, &trace);
    if (h == nullptr) return dflt;
    QOVJournal* j = qovnrJournal(h);
    int64_t v;
    QovStatus st = qovnrReadFixed(h, name, nameLen, QOV_NV_INT64, dflt, &v);
    if (st == QOV_S_OTHERTYPE || st == QOV_S_BADARG) {
        /* Held with another type: go through the text form. */
        if (trace && j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
        QOVChar text[100];
        int64_t n = qovnrtget(name, nameLen, text, 100);
        if (n > 0) {
            int64_t x = qovnrstol(text);
            // A text of -9007199254740992 or below equals the sentinel and counts as no number. A
            // text above 2^53 comes back as +2^53, which differs from the sentinel and is taken as
            // the value.
            if (x != QOVNR_NOT_A_NUMBER) {
                v = x;
            } else if (j != nullptr) {
                qovlStatusToJnl(j, QOV_LVL_ERROR, QOVNR_NOT_INTEGER, (int)n, text, (int)nameLen,
                                name, QOVNR_NOT_A_NUMBER, -QOVNR_NOT_A_NUMBER);
            }
        } else {
            qovnrReportHost(j, L"qovNameValueGet", name, nameLen, "qovnrlget", st);
        }
    } else if (st != QOV_OK && st != QOV_S_NOTSET) {
        qovnrReportHost(j, L"qovNameValueGet", name, nameLen, "qovnrlget", st);
    }
    if (trace && j != nullptr)
        qovlMessageToJnl(j, QOV_LVL_INFO, L"%hs(%.*S)=%lli", 0, "qovnrlget", (int)nameLen, name,
                         (long long)v);
    return v;
}

/* ======================================================================
** Writers
*/
/* Stores one value with mode 1; reports a failure; NOTSET counts as 0. */
static QovStatus qovnrStore(QOVHandle* h, const QOVChar* name, int64_t nameLen, int32_t type,
                            const void* value, int64_t size, const char* accessor) {
    // QOV_S_OTHERTYPE and QOV_S_BADARG go back unreported, because the caller decides what they
    // mean: qovnrlset tries again with text, while qovnrdset and qovnrtset report them.
    QovStatus st = h->qovNameValueSet(h, name, nameLen, QOV_NV_SET, type, value, size, nullptr,
                                      nullptr);
    if (st == QOV_S_NOTSET) return QOV_OK;
    if (st != QOV_OK && st != QOV_S_OTHERTYPE && st != QOV_S_BADARG)
        qovnrReportHost(qovnrJournal(h), L"qovNameValueSet", name, nameLen, accessor, st);
    return st;
}

QovStatus qovnrdset(const QOVChar* name, int64_t nameLen, double value) {
    QOVHandle* h = Exported_QOVHandle;
    if (name == nullptr || h == nullptr || h->qovNameValueSet == nullptr) return QOV_S_BADARG;
    nameLen = qovnrMeasure(name, nameLen);
    QovStatus st = qovnrStore(h, name, nameLen, QOV_NV_DOUBLE, &value, sizeof value, "qovnrdset");
    if (st == QOV_S_OTHERTYPE || st == QOV_S_BADARG)
        qovnrReportHost(qovnrJournal(h), L"qovNameValueSet", name, nameLen, "qovnrdset", st);
    return st;
}

QovStatus qovnrtset(const QOVChar* name, int64_t nameLen, const QOVChar* text, int64_t textLen) {
    QOVHandle* h = Exported_QOVHandle;
    if (name == nullptr || h == nullptr || h->qovNameValueSet == nullptr) return QOV_S_BADARG;
    nameLen = qovnrMeasure(name, nameLen);
    static const QOVChar kEmpty[1] = {0};
    // A null text stores the empty text. A length of 0 is measured, so L"xy" with length 0 stores
    // two characters; to empty a setting, pass an empty or null text.
    if (text == nullptr) text = kEmpty;
    if (textLen <= 0) textLen = (int64_t)wcslen(text);
    QovStatus st = qovnrStore(h, name, nameLen, QOV_NV_TEXT, text,
                              textLen * (int64_t)sizeof(QOVChar), "qovnrtset");
    if (st == QOV_S_OTHERTYPE || st == QOV_S_BADARG)
        qovnrReportHost(qovnrJournal(h), L"qovNameValueSet", name, nameLen, "qovnrtset", st);
    return st;
}

QovStatus qovnrlset(const QOVChar* name, int64_t nameLen, int64_t value) {
    bool trace = false;
    QOVHandle* h = qovnrOpen<&QOVHandle::qovNameValueSet>(name, &nameLen, &trace);
    if (h == nullptr) return QOV_S_BADARG;
    QOVJournal* j = qovnrJournal(h);
    if (trace && j != nullptr)
        qovlMessageToJnl(j, QOV_LVL_INFO, L"%hs(%.*S)=%lli", 0, "qovnrlset", (int)nameLen, name,
                         (long long)value);
    QovStatus st = qovnrStore(h, name, nameLen, QOV_NV_INT64, &value, sizeof value, "qovnrlset");
    if (st == QOV_S_OTHERTYPE || st == QOV_S_BADARG) {
        /* Held with another type: store the value's text instead. */
        if (trace && j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
        QOVChar text[25];
        int64_t len = 0;
        text[0] = 0;
        // 24 characters are enough for an int64_t: the longest, -9223372036854775808, has 20. The
        // array has one more for the terminator set below.
        QovStatus f = j != nullptr ? qovlMessageToBuf(j, L"%lli", 0, text, 24, &len, (long long)value)
                                   : QOV_S_BADARG;
        if (f != QOV_OK) {
            /* No journal to format with: digits by hand. */
            char digits[24];
            int n = snprintf(digits, sizeof digits, "%lld", (long long)value);
            for (int i = 0; i < n; ++i) text[i] = (QOVChar)digits[i];
            len = n;
        }
        text[len] = 0;
        st = qovnrStore(h, name, nameLen, QOV_NV_TEXT, text, len * (int64_t)sizeof(QOVChar),
                        "qovnrlset");
        if (trace && j != nullptr)
            qovlMessageToJnl(j, QOV_LVL_INFO, L"%hs(%.*S)='%.*S'", 0, "qovnrlset", (int)nameLen,
                             name, (int)len, text);
    }
    return st;
}

/* ======================================================================
** Word lookup and limit counter
*/
int32_t qovnrlook(const QOVChar* name, int64_t nameLen, int32_t dflt, ...) {
    QOVHandle* h = Exported_QOVHandle;
    if (name == nullptr || h == nullptr) return dflt;
    bool trace = qovnrTraceOn(h);
    QOVJournal* j = qovnrJournal(h);
    nameLen = qovnrMeasure(name, nameLen);
    QOVChar text[100];
    int64_t n = qovnrtget(name, nameLen, text, 100);
    n = qovzstrp(text, n);
    // Unset, blank and emptied settings all end here without a message. This is how a setting
    // rejected once stays quiet on later calls.
    if (n <= 0) return dflt;
    qovzstup(text, n);
    va_list ap;
    va_start(ap, dflt);
    for (;;) {
        // Each turn takes a pointer and then an int, so the arguments must have exactly these
        // types. The end mark has to be a null of pointer type; a plain 0 would be passed as an
        // int and read wrongly.
        const QOVChar* word = va_arg(ap, const QOVChar*);
        if (word == nullptr) break;
        int value = va_arg(ap, int);
        int64_t wn = (int64_t)wcslen(word);
        // Length and characters must both agree, so WARN does not match a setting of WARNING. The
        // words themselves are not upper-cased, so the table has to hold them in upper case.
        if (wn == n && wmemcmp(word, text, (size_t)n) == 0) {
            va_end(ap);
            if (trace && j != nullptr) {
                qovlMessageToJnl(j, QOV_LVL_INFO, L"%hs(%.*S) '%.*S' == '%.*S' %i", 0, "qovnrlook",
                                 (int)nameLen, name, (int)n, text, (int)wn, word, value);
                qovlMessageToJnl(j, QOV_LVL_INFO, L"%hs(%.*S)=%i '%.*S'", 0, "qovnrlook",
                                 (int)nameLen, name, value, (int)n, text);
            }
            return value;
        }
        if (trace && j != nullptr)
            qovlMessageToJnl(j, QOV_LVL_INFO, L"%hs(%.*S) '%.*S' != '%.*S' %i", 0, "qovnrlook",
                             (int)nameLen, name, (int)n, text, (int)wn, word, value);
    }
    va_end(ap);
    if (j != nullptr)
        qovlStatusToJnl(j, QOV_LVL_ERROR, QOVNR_UNKNOWN_WORD, (int)n, text, (int)nameLen, name);
    /* Empty the setting so that the error is written once. */
    static const QOVChar kEmpty[1] = {0};
    QOVHandle* hh = Exported_QOVHandle;
    if (hh != nullptr && hh->qovNameValueSet != nullptr)
        qovnrStore(hh, name, nameLen, QOV_NV_TEXT, kEmpty, 0, "qovnrtset");
    return dflt;
}

/* One lock for every limit: read, count and write back stay exact. */
static std::mutex g_limitLock;

int64_t qovnrlimit(const QOVChar* name, int64_t nameLen, int64_t dflt) {
    bool trace = false;
    QOVHandle* h = qovnrOpen<&QOVHandle::qovNameValueExists>(name, &nameLen, &trace);
    if (h == nullptr) return dflt;
    QOVJournal* j = qovnrJournal(h);
    // Held from the read to the store, so two threads counting down from 7 get 6 and 5. qovnrlget
    // and qovnrlset must not take this lock, as a std::mutex cannot be locked twice by one thread.
    // A direct qovnrlset on the same name is not serialised with it.
    std::lock_guard<std::mutex> guard(g_limitLock);
    int64_t v;
    if (h->qovNameValueExists(h, name, nameLen) == QOV_OK) {
        // The setting is known to exist, so getting the default back means its value could not be
        // read as an integer. Counting then starts from 100: "many" gives 99. A stored -666 is
        // treated the same way.
        v = qovnrlget(name, nameLen, QOVNR_LIMIT_UNSET);
        if (v == QOVNR_LIMIT_UNSET) {
            if (trace && j != nullptr)
                qovlMessageToJnl(j, QOV_LVL_ERROR,
                                 L"qovNameValueGet failed for %.*S in %hs. The existing value may "
                                 L"not be a QOVChar string or YXULONG.", 0, (int)nameLen, name,
                                 "qovnrlimit");
            v = 100;
        }
        // 1 becomes 0 and writes the note; 0 becomes -1 and stays there, as -2 is raised to -1
        // again. Callers can thus tell the call that reached the limit from later ones.
        v = v - 1;
        if (v == 0 && j != nullptr) qovlStatusToJnl(j, QOV_LVL_NOTE, QOVNR_LIMIT_ZERO, (int)nameLen, name);
        if (v < -1) v = -1;
    } else {
        // The first call does not count: with dflt 100 the first two calls return 100 and 99.
        v = dflt;
    }
    QovStatus st = qovnrlset(name, nameLen, v);
    if (st != QOV_OK && j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
    if (trace && j != nullptr)
        qovlMessageToJnl(j, QOV_LVL_INFO, L"%hs(%.*S)=%lli", 0, "qovnrlimit", (int)nameLen, name,
                         (long long)v);
    return v;
}

int64_t qovnrstol(const QOVChar* text) {
    const double kLimit = 9007199254740992.0;  /* 2^53 */
    if (text == nullptr) return QOVNR_NOT_A_NUMBER;
    const QOVChar* p = text;
    while (*p == L' ') ++p;
    bool negative = false;
    if (*p == L'-' || *p == L'+') negative = (*p++ == L'-');
    // At least one digit must follow the sign, so an empty text, "-" and ".5" are no numbers.
    if (*p < L'0' || *p > L'9') return QOVNR_NOT_A_NUMBER;
    double v = 0.0;
    while (*p >= L'0' && *p <= L'9') {
        v = v * 10.0 + (double)(*p - L'0');
        // Tested after each digit, which keeps v well inside the range of the cast to int64_t. Up
        // to 2^53 a double holds integers exactly. Too low a value gives -2^53, the same as no
        // number.
        if (v > kLimit) return negative ? QOVNR_NOT_A_NUMBER : -QOVNR_NOT_A_NUMBER;
        ++p;
    }
    // Only zeros may follow the point: "42." and "42.000 " give 42, while "42.5" stops at the 5
    // and fails the end test below.
    if (*p == L'.') {
        ++p;
        while (*p == L'0') ++p;
    }
    while (*p == L' ') ++p;
    if (*p != 0) return QOVNR_NOT_A_NUMBER;
    return negative ? -(int64_t)v : (int64_t)v;
}

/* ======================================================================
** Session encoding
*/
static QOVDefaultLocale* qovnrLocaleRecord(void) {
    QOVHandle* h = Exported_QOVHandle;
    return h != nullptr ? h->defaultLocale : nullptr;
}

int32_t zsknls(int32_t encoding) {
    QOVHandle* h = Exported_QOVHandle;
    QOVDefaultLocale* rec = qovnrLocaleRecord();
    // rec is non-null only when h is, so h is used below without its own test. An unchanged
    // encoding keeps both transcoders, and pointers fetched earlier stay valid.
    if (rec == nullptr || encoding == rec->sessionEncoding) return 0;
    rec->sessionEncoding = encoding;
    // Pointers that zSessToQOVChar and zSessFromQOVChar returned earlier end here, so callers must
    // fetch them again after a switch. No lock is taken: no other thread may be converting
    // meanwhile.
    if (rec->sessToKernel != nullptr && rec->sessToKernel->destroy != nullptr)
        rec->sessToKernel->destroy(rec->sessToKernel);
    if (rec->kernelToSess != nullptr && rec->kernelToSess->destroy != nullptr)
        rec->kernelToSess->destroy(rec->kernelToSess);
    // Cleared before the new ones are made. If the language service or a create function is
    // absent, the field stays null and the converters use their plain loops instead of a destroyed
    // object.
    rec->sessToKernel = nullptr;
    rec->kernelToSess = nullptr;
    QOVLangService* ls = h->languageService;
    if (ls != nullptr) {
        if (ls->toKernelCreate != nullptr) rec->sessToKernel = ls->toKernelCreate(ls, encoding, 0, 0);
        if (ls->fromKernelCreate != nullptr) rec->kernelToSess = ls->fromKernelCreate(ls, encoding, 0, 0);
    }
    // Stores the encoding with session mode, unlike the writers above, so that qovnrlget can read
    // it back. The status is ignored, since the switch has already taken place.
    if (h->qovNameValueSet != nullptr) {
        static const QOVChar kCei[] = L"QOVNLS.QEL_SESSION_CEI";
        int64_t v = encoding;
        h->qovNameValueSet(h, kCei, (int64_t)wcslen(kCei), QOV_NV_SESSION, QOV_NV_INT64, &v,
                           sizeof v, nullptr, nullptr);
    }
    return 0;
}

int32_t zSessCei(void) {
    QOVDefaultLocale* rec = qovnrLocaleRecord();
    return rec != nullptr ? rec->sessionEncoding : 0;
}

QOVTranscoder* zSessToQOVChar(void) {
    QOVDefaultLocale* rec = qovnrLocaleRecord();
    return rec != nullptr ? rec->sessToKernel : nullptr;
}

QOVTranscoder* zSessFromQOVChar(void) {
    QOVDefaultLocale* rec = qovnrLocaleRecord();
    return rec != nullptr ? rec->kernelToSess : nullptr;
}

void* zLocaleh(void) {
    QOVDefaultLocale* rec = qovnrLocaleRecord();
    return rec != nullptr ? rec->localeHandle : nullptr;
}

int64_t zCharToQOVChar(const char* text, QOVChar* out, int64_t n) {
    if (text == nullptr || out == nullptr || n <= 0) return 0;
    // out gets no terminator; the returned count is the only mark of its end. In the plain loop
    // the cast to unsigned char keeps byte 0xE9 at 0xE9 where char is signed.
    QOVTranscoder* t = zSessToQOVChar();
    if (t == nullptr || t->convert == nullptr) {
        /* No transcoder: the bytes as Latin-1 characters. */
        for (int64_t i = 0; i < n; ++i) out[i] = (QOVChar)(unsigned char)text[i];
        return n;
    }
    int64_t bytes = 0;
    QovStatus st = t->convert(t, text, n, out, n * (int64_t)sizeof(QOVChar), &bytes, 0);
    if (st != QOV_OK) {
        QOVHandle* h = Exported_QOVHandle;
        if (h != nullptr && h->defaultJournal != nullptr)
            qovlStatusToJnl(h->defaultJournal, QOV_LVL_ERROR, st);
    }
    // After a failure this still counts what was delivered before it; bytes starts at 0.
    return bytes / (int64_t)sizeof(QOVChar);
}
