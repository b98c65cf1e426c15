/*
** Journal, message and format wrappers: printf-style calls turned into the
** host journal's operations (qovl...) and the kernel handle's five
** formatting operations (qovz...). Every module writes its journal lines
** and formats its status texts through these.
*/
#pragma once

#include <cstdarg>
#include <cstdint>

#include "qov/kernel.h"

extern "C" {

/*
** Journal wrappers. Each forwards to the journal's operation of the same
** name with an argument list started after its last fixed argument, and
** returns the journal's result; 0x803FC009 for a null journal or a journal
** without that operation.
*/
QovStatus qovlMessageToBuf(QOVJournal* j, const QOVChar* fmt, int64_t fmtLen, QOVChar* buf,
                           int64_t cap, int64_t* outLen, ...);
/* fmtLen 0 means a NUL-terminated format. level: 0 trace .. 4 error. */
QovStatus qovlMessageToJnl(QOVJournal* j, int32_t level, const QOVChar* fmt, int64_t fmtLen, ...);
/* outLen may be null. */
QovStatus qovlStatusToBuf(QOVJournal* j, QovStatus st, QOVChar* buf, int64_t cap,
                          int64_t* outLen, ...);
QovStatus qovlStatusToJnl(QOVJournal* j, int32_t level, QovStatus st, ...);
/* As qovlStatusToJnl, saying that count arguments follow (the journal reads no more). */
QovStatus qovlStatusToJnlN(QOVJournal* j, int32_t level, QovStatus st, int32_t count, ...);
QovStatus qovlGetLocale(QOVJournal* j, QOVLocaleRef* out);

/*
** Format wrappers. The handle is the owner of the given locale, or
** Exported_QOVHandle when there is none; 0x803FC009 when there is no
** handle, the locale has no owner, or the handle lacks the operation.
** The 2 forms take the address of a caller-held locale reference.
*/
QovStatus qovzCapture(QOVHandle* h, QOVCapture* out, const QOVChar* fmt, ...);
QovStatus qovzCaptureV(QOVHandle* h, QOVCapture* out, const QOVChar* fmt, va_list ap);

QovStatus qovzFormatBuff(QOVLocale* locale, const QOVChar* fmt, int64_t fmtLen, QOVChar* buf,
                         int64_t cap, int64_t* outLen, ...);
QovStatus qovzFormatBuffV(QOVLocale* locale, const QOVChar* fmt, int64_t fmtLen, QOVChar* buf,
                          int64_t cap, int64_t* outLen, va_list ap);
QovStatus qovzFormat2Buff(QOVLocaleRef* ref, const QOVChar* fmt, int64_t fmtLen, QOVChar* buf,
                          int64_t cap, int64_t* outLen, ...);
QovStatus qovzFormat2BuffV(QOVLocaleRef* ref, const QOVChar* fmt, int64_t fmtLen, QOVChar* buf,
                           int64_t cap, int64_t* outLen, va_list ap);

QovStatus qovzRender(QOVLocale* locale, const QOVCapture* in, QOVCapture* out);
QovStatus qovzRender2(QOVLocaleRef* ref, const QOVCapture* in, QOVCapture* out);

QovStatus qovzRenderFmt(QOVLocale* locale, QOVCapture* out, const QOVChar* fmt, int64_t fmtLen,
                        ...);
QovStatus qovzRenderFmtV(QOVLocale* locale, QOVCapture* out, const QOVChar* fmt, int64_t fmtLen,
                         va_list ap);
QovStatus qovzRender2Fmt(QOVLocaleRef* ref, QOVCapture* out, const QOVChar* fmt, int64_t fmtLen,
                         ...);
QovStatus qovzRender2FmtV(QOVLocaleRef* ref, QOVCapture* out, const QOVChar* fmt,
                          int64_t fmtLen, va_list ap);

/*
** Status text of st into buf. Without a locale the handle's default-locale
** record decides: a record holding no locale gives 0x803FC009 and nothing
** is formatted; a record holding one supplies it; no record, no locale.
** The 2 forms also store a default locale so taken into *ref; a null ref
** gives 0x803FC009.
*/
QovStatus qovzStatusBuff(QOVLocale* locale, QovStatus st, QOVChar* buf, int64_t cap,
                         int64_t* outLen, ...);
QovStatus qovzStatusBuffV(QOVLocale* locale, QovStatus st, QOVChar* buf, int64_t cap,
                          int64_t* outLen, va_list ap);
QovStatus qovzStatus2Buff(QOVLocaleRef* ref, QovStatus st, QOVChar* buf, int64_t cap,
                          int64_t* outLen, ...);
QovStatus qovzStatus2BuffV(QOVLocaleRef* ref, QovStatus st, QOVChar* buf, int64_t cap,
                           int64_t* outLen, va_list ap);

}  // extern "C"

/*
** Every call of qovlStatusToJnl in the system passes the number of its
** arguments along: a status whose text takes arguments the call did not
** pass prints those directives as they stand instead of reading past the
** call's arguments.
*/
template <class... A>
inline QovStatus qovlStatusToJnlCounted(QOVJournal* j, int32_t level, QovStatus st, A... args) {
    static_assert(sizeof...(A) < 255, "too many arguments for one journal line");
    return qovlStatusToJnlN(j, level, st, static_cast<int32_t>(sizeof...(A)), args...);
}
#ifndef QOVJNL_DEFINING
#define qovlStatusToJnl qovlStatusToJnlCounted
#endif
