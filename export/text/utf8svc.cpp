/*
** The forwarders to the host's text service and normalizer.
*/
#include "utf8svc.h"

#include "qovnls.h"

namespace {

// Gives C callers plain functions over two host objects that are reached through tables of
// function pointers. The macro-made functions work on a text-service object that the caller passes
// in, and answer QOV_S_NOMEM themselves when it or its table is null. The normalization functions
// take no such object: they ask for the normalizer on every call, and get null when the language
// service or its normalizer entry is absent. Equality is built on the comparison, and the
// comparison on the normalizer's own compare operation. Nothing is kept here between calls.
QOVNormalizer* normalizer() {
    QOVLangService* ls = qovnlsService();
    return ls != nullptr && ls->normalizer != nullptr ? ls->normalizer(ls) : nullptr;
}

}  // namespace

extern "C" {

// Expands to one whole function, so the two parenthesised lists must agree: params is the C
// signature and args is pasted after the entry name as the call. The guard reads t by that name,
// so each use has to call its first parameter t.
#define U8_FORWARD(name, entry, params, args)                      \
    QovStatus name params {                                        \
        if (t == nullptr || t->ops == nullptr) return QOV_S_NOMEM; \
        return t->ops->entry args;                                 \
    }

// The closing 0 is an extra argument that the operation takes and the exported signature does not
// offer. The double formatter below does the same; the other entries pass just their own
// parameters.
U8_FORWARD(qovzsu8ToDouble, toDouble, (QOVTextService * t, const char* text, int64_t len, double* out, int64_t* used),
           (t, text, len, out, used, 0))
U8_FORWARD(qovzsu8DoubleFormat, doubleFormat, (QOVTextService * t, double v, char* buf, int64_t cap, int64_t* len),
           (t, v, buf, cap, len, 0))
U8_FORWARD(qovzsu8IntfastFormat, intfastFormat,
           (QOVTextService * t, int_fast64_t v, char* buf, int64_t cap, int64_t* len), (t, v, buf, cap, len))
U8_FORWARD(qovzsu8IntmaxFormat, intmaxFormat, (QOVTextService * t, intmax_t v, char* buf, int64_t cap, int64_t* len),
           (t, v, buf, cap, len))
U8_FORWARD(qovzsu8UintfastFormat, uintfastFormat,
           (QOVTextService * t, uint_fast64_t v, char* buf, int64_t cap, int64_t* len), (t, v, buf, cap, len))
U8_FORWARD(qovzsu8UintmaxFormat, uintmaxFormat, (QOVTextService * t, uintmax_t v, char* buf, int64_t cap, int64_t* len),
           (t, v, buf, cap, len))
U8_FORWARD(qovzsu8ToIntfast, toIntfast,
           (QOVTextService * t, const char* text, int64_t len, int_fast64_t* out, int64_t* used),
           (t, text, len, out, used))
U8_FORWARD(qovzsu8ToIntmax, toIntmax, (QOVTextService * t, const char* text, int64_t len, intmax_t* out, int64_t* used),
           (t, text, len, out, used))
U8_FORWARD(qovzsu8ToUintfast, toUintfast,
           (QOVTextService * t, const char* text, int64_t len, uint_fast64_t* out, int64_t* used),
           (t, text, len, out, used))
U8_FORWARD(qovzsu8ToUintmax, toUintmax,
           (QOVTextService * t, const char* text, int64_t len, uintmax_t* out, int64_t* used),
           (t, text, len, out, used))
U8_FORWARD(qovzsu8IntFormat, intFormat, (QOVTextService * t, int v, char* buf, int64_t cap, int64_t* len),
           (t, v, buf, cap, len))
U8_FORWARD(qovzsu8UIntFormat, uintFormat, (QOVTextService * t, unsigned v, char* buf, int64_t cap, int64_t* len),
           (t, v, buf, cap, len))
U8_FORWARD(qovzsu8ToInt, toInt, (QOVTextService * t, const char* text, int64_t len, int* out, int64_t* used),
           (t, text, len, out, used))
U8_FORWARD(qovzsu8ToUInt, toUInt, (QOVTextService * t, const char* text, int64_t len, unsigned* out, int64_t* used),
           (t, text, len, out, used))
U8_FORWARD(qovzsu8LongFormat, longFormat, (QOVTextService * t, long v, char* buf, int64_t cap, int64_t* len),
           (t, v, buf, cap, len))
U8_FORWARD(qovzsu8ULongFormat, ulongFormat, (QOVTextService * t, unsigned long v, char* buf, int64_t cap, int64_t* len),
           (t, v, buf, cap, len))
U8_FORWARD(qovzsu8ToLong, toLong, (QOVTextService * t, const char* text, int64_t len, long* out, int64_t* used),
           (t, text, len, out, used))
U8_FORWARD(qovzsu8ToULong, toULong,
           (QOVTextService * t, const char* text, int64_t len, unsigned long* out, int64_t* used),
           (t, text, len, out, used))
U8_FORWARD(qovzsu8DatetimeFormat, datetimeFormat, (QOVTextService * t, double v, char* buf, int64_t cap, int64_t* len),
           (t, v, buf, cap, len))
U8_FORWARD(qovzsu8DateFormat, dateFormat, (QOVTextService * t, double v, char* buf, int64_t cap, int64_t* len),
           (t, v, buf, cap, len))
U8_FORWARD(qovzsu8TimeFormat, timeFormat, (QOVTextService * t, double v, char* buf, int64_t cap, int64_t* len),
           (t, v, buf, cap, len))
U8_FORWARD(qovzsu8ToDatetime, toDatetime,
           (QOVTextService * t, const char* text, int64_t len, double* out, int64_t* used), (t, text, len, out, used))
U8_FORWARD(qovzsu8ToDate, toDate, (QOVTextService * t, const char* text, int64_t len, double* out, int64_t* used),
           (t, text, len, out, used))
U8_FORWARD(qovzsu8ToTime, toTime, (QOVTextService * t, const char* text, int64_t len, double* out, int64_t* used),
           (t, text, len, out, used))

#undef U8_FORWARD

QovStatus qovzsu8ICUNormalize(const char* src, int64_t srcLen, char* dst, int64_t cap, int64_t* outLen, int32_t form,
                              QOVJournal*) {
    QOVNormalizer* n = normalizer();
    if (n == nullptr) return QOV_S_NOMEM;
    // The operation's status goes back as it stands, so a destination that is too small is
    // reported by the normalizer and not here.
    return n->ops->normalize(n, src, srcLen, dst, cap, outLen, form);
}

// The order is the return value and the status travels beside it, so a 0 is ambiguous alone: it
// means equal texts only when the status is QOV_OK.
int32_t qovzsu8ICUNormCompare(const char* a, int64_t aLen, const char* b, int64_t bLen, int32_t option,
                              QovStatus* status) {
    QOVNormalizer* n = normalizer();
    int32_t result = 0;
    const QovStatus st = n != nullptr ? n->ops->compare(n, a, aLen, b, bLen, option, &result) : QOV_S_NOMEM;
    if (status != nullptr) *status = st;
    // A value that compare stored before it failed is dropped, so a failure cannot look like less
    // or greater.
    return st == QOV_OK ? result : 0;
}

int32_t qovzsu8ICUNormEqual(const char* a, int64_t aLen, const char* b, int64_t bLen, int32_t option,
                            QovStatus* status) {
    // A local status is used because the caller's pointer may be null, and the test below needs
    // the status in either case.
    QovStatus st = QOV_OK;
    const int32_t r = qovzsu8ICUNormCompare(a, aLen, b, bLen, option, &st);
    if (status != nullptr) *status = st;
    // Both conditions are needed, since a failed comparison also returns 0 and would otherwise
    // count as equal.
    return st == QOV_OK && r == 0 ? 1 : 0;
}

}  // extern "C"
