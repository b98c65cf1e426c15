/*
** The journal and format wrappers: each starts one argument list after its
** last fixed argument and hands it, with its fixed arguments unchanged, to
** the host journal's or the kernel handle's operation. Called by every
** module that writes a journal line or formats a status text.
*/
#define QOVJNL_DEFINING /* the C entries below keep their own names */
#include "qovjnl.h"

#include "qovext.h"

namespace {

/* Handle of a locale: its owner, or the deliverable's global handle without one. */
inline QOVHandle* handleOf(QOVLocale* locale) {
    return locale != nullptr ? locale->owner : Exported_QOVHandle;
}

/* Handle of a reference: that of the locale it holds. */
inline QOVHandle* handleOf(const QOVLocaleRef* ref) {
    return handleOf(ref != nullptr ? ref->locale : nullptr);
}

/*
** The default-locale rule of the status wrappers, for a call without a
** locale: false when the handle's record exists but holds no locale;
** otherwise *locale receives the record's locale (null without a record).
*/
inline bool defaultLocale(QOVHandle* h, QOVLocale** locale) {
    QOVDefaultLocale* d = h->defaultLocale;
    if (d == nullptr) {
        *locale = nullptr;
        return true;
    }
    if (d->locale == nullptr) return false;
    *locale = d->locale;
    return true;
}

}  // namespace

/* ------------------------------------------------------------ Journal wrappers */

extern "C" QovStatus qovlMessageToBuf(QOVJournal* j, const QOVChar* fmt, int64_t fmtLen,
                                      QOVChar* buf, int64_t cap, int64_t* outLen, ...) {
    if (j == nullptr || j->MessageToBuf == nullptr) return QOV_S_BADARG;
    va_list ap;
    va_start(ap, outLen);
    QovStatus st = j->MessageToBuf(j, fmt, fmtLen, buf, cap, outLen, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus qovlMessageToJnl(QOVJournal* j, int32_t level, const QOVChar* fmt,
                                      int64_t fmtLen, ...) {
    if (j == nullptr || j->MessageToJnl == nullptr) return QOV_S_BADARG;
    va_list ap;
    va_start(ap, fmtLen);
    QovStatus st = j->MessageToJnl(j, level, fmt, fmtLen, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus qovlStatusToBuf(QOVJournal* j, QovStatus status, QOVChar* buf, int64_t cap,
                                     int64_t* outLen, ...) {
    if (j == nullptr || j->StatusToBuf == nullptr) return QOV_S_BADARG;
    va_list ap;
    va_start(ap, outLen);
    QovStatus st = j->StatusToBuf(j, status, buf, cap, outLen, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus qovlStatusToJnl(QOVJournal* j, int32_t level, QovStatus status, ...) {
    if (j == nullptr || j->StatusToJnl == nullptr) return QOV_S_BADARG;
    va_list ap;
    va_start(ap, status);
    QovStatus st = j->StatusToJnl(j, level, status, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus qovlStatusToJnlN(QOVJournal* j, int32_t level, QovStatus status, int32_t count, ...) {
    if (j == nullptr || j->StatusToJnl == nullptr) return QOV_S_BADARG;
    if (count < 0 || count > 254 || (level & ~QOV_LVL_MASK) != 0) return QOV_S_BADARG;
    va_list ap;
    va_start(ap, count);
    QovStatus st = j->StatusToJnl(j, level | QOV_LVL_ARGS(count), status, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus qovlGetLocale(QOVJournal* j, QOVLocaleRef* out) {
    if (j == nullptr || j->GetLocale == nullptr) return QOV_S_BADARG;
    return j->GetLocale(j, out);
}

/* ------------------------------------------------------------ Capture */

extern "C" QovStatus qovzCaptureV(QOVHandle* h, QOVCapture* out, const QOVChar* fmt, va_list ap) {
    if (h == nullptr || h->capture == nullptr) return QOV_S_BADARG;
    return h->capture(h, out, fmt, ap);
}

extern "C" QovStatus qovzCapture(QOVHandle* h, QOVCapture* out, const QOVChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    QovStatus st = qovzCaptureV(h, out, fmt, ap);
    va_end(ap);
    return st;
}

/* ------------------------------------------------------------ Format into a buffer */

extern "C" QovStatus qovzFormat2BuffV(QOVLocaleRef* ref, const QOVChar* fmt, int64_t fmtLen,
                                      QOVChar* buf, int64_t cap, int64_t* outLen, va_list ap) {
    QOVHandle* h = handleOf(ref);
    if (h == nullptr || h->formatBuff == nullptr) return QOV_S_BADARG;
    QOVLocaleRef none{};
    return h->formatBuff(h, ref != nullptr ? ref : &none, fmt, fmtLen, buf, cap, outLen, 0, ap);
}

extern "C" QovStatus qovzFormatBuffV(QOVLocale* locale, const QOVChar* fmt, int64_t fmtLen,
                                     QOVChar* buf, int64_t cap, int64_t* outLen, va_list ap) {
    QOVLocaleRef ref{locale, nullptr};
    return qovzFormat2BuffV(&ref, fmt, fmtLen, buf, cap, outLen, ap);
}

extern "C" QovStatus qovzFormatBuff(QOVLocale* locale, const QOVChar* fmt, int64_t fmtLen,
                                    QOVChar* buf, int64_t cap, int64_t* outLen, ...) {
    va_list ap;
    va_start(ap, outLen);
    QovStatus st = qovzFormatBuffV(locale, fmt, fmtLen, buf, cap, outLen, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus qovzFormat2Buff(QOVLocaleRef* ref, const QOVChar* fmt, int64_t fmtLen,
                                     QOVChar* buf, int64_t cap, int64_t* outLen, ...) {
    va_list ap;
    va_start(ap, outLen);
    QovStatus st = qovzFormat2BuffV(ref, fmt, fmtLen, buf, cap, outLen, ap);
    va_end(ap);
    return st;
}

/* ------------------------------------------------------------ Render */

extern "C" QovStatus qovzRender2(QOVLocaleRef* ref, const QOVCapture* in, QOVCapture* out) {
    QOVHandle* h = handleOf(ref);
    if (h == nullptr || h->render == nullptr) return QOV_S_BADARG;
    QOVLocaleRef none{};
    return h->render(h, ref != nullptr ? ref : &none, in, out);
}

extern "C" QovStatus qovzRender(QOVLocale* locale, const QOVCapture* in, QOVCapture* out) {
    QOVLocaleRef ref{locale, nullptr};
    return qovzRender2(&ref, in, out);
}

extern "C" QovStatus qovzRender2FmtV(QOVLocaleRef* ref, QOVCapture* out, const QOVChar* fmt,
                                     int64_t fmtLen, va_list ap) {
    QOVHandle* h = handleOf(ref);
    if (h == nullptr || h->renderFmt == nullptr) return QOV_S_BADARG;
    QOVLocaleRef none{};
    return h->renderFmt(h, ref != nullptr ? ref : &none, out, fmt, fmtLen, ap);
}

extern "C" QovStatus qovzRenderFmtV(QOVLocale* locale, QOVCapture* out, const QOVChar* fmt,
                                    int64_t fmtLen, va_list ap) {
    QOVLocaleRef ref{locale, nullptr};
    return qovzRender2FmtV(&ref, out, fmt, fmtLen, ap);
}

extern "C" QovStatus qovzRenderFmt(QOVLocale* locale, QOVCapture* out, const QOVChar* fmt,
                                   int64_t fmtLen, ...) {
    va_list ap;
    va_start(ap, fmtLen);
    QovStatus st = qovzRenderFmtV(locale, out, fmt, fmtLen, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus qovzRender2Fmt(QOVLocaleRef* ref, QOVCapture* out, const QOVChar* fmt,
                                    int64_t fmtLen, ...) {
    va_list ap;
    va_start(ap, fmtLen);
    QovStatus st = qovzRender2FmtV(ref, out, fmt, fmtLen, ap);
    va_end(ap);
    return st;
}

/* ------------------------------------------------------------ Status texts */

extern "C" QovStatus qovzStatusBuffV(QOVLocale* locale, QovStatus status, QOVChar* buf,
                                     int64_t cap, int64_t* outLen, va_list ap) {
    QOVHandle* h = handleOf(locale);
    if (h == nullptr || h->statusBuff == nullptr) return QOV_S_BADARG;
    if (locale == nullptr && !defaultLocale(h, &locale)) return QOV_S_BADARG;
    QOVLocaleRef ref{locale, nullptr};
    return h->statusBuff(h, &ref, status, buf, cap, outLen, ap);
}

extern "C" QovStatus qovzStatus2BuffV(QOVLocaleRef* ref, QovStatus status, QOVChar* buf,
                                      int64_t cap, int64_t* outLen, va_list ap) {
    if (ref == nullptr) return QOV_S_BADARG;
    QOVHandle* h = handleOf(ref);
    if (h == nullptr || h->statusBuff == nullptr) return QOV_S_BADARG;
    if (ref->locale == nullptr) {
        QOVLocale* taken = nullptr;
        if (!defaultLocale(h, &taken)) return QOV_S_BADARG;
        ref->locale = taken;   /* filled in for later calls */
    }
    return h->statusBuff(h, ref, status, buf, cap, outLen, ap);
}

extern "C" QovStatus qovzStatusBuff(QOVLocale* locale, QovStatus status, QOVChar* buf,
                                    int64_t cap, int64_t* outLen, ...) {
    va_list ap;
    va_start(ap, outLen);
    QovStatus st = qovzStatusBuffV(locale, status, buf, cap, outLen, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus qovzStatus2Buff(QOVLocaleRef* ref, QovStatus status, QOVChar* buf,
                                     int64_t cap, int64_t* outLen, ...) {
    va_list ap;
    va_start(ap, outLen);
    QovStatus st = qovzStatus2BuffV(ref, status, buf, cap, outLen, ap);
    va_end(ap);
    return st;
}
