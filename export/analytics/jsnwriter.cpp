/*
** The JSON writer of the environment table, a thin layer over a writer of
** the host's JSON service (qovejson), loaded for every document.
*/
#include "jsnwriter.h"

#include <cstring>

#include "qovext.h"
#include "skmem.h"

extern "C" {

// Each call here passes one JSON token to the host writer kept in the caller's record and hands
// the host's status back unchanged. Start finds the service through Exported_QOVHandle and must
// succeed before any token call, since those use w->writer unchecked. Typed values go through a
// switch to the same calls a caller can make directly. The text is fetched before End, which gives
// back the writer and then the service.
QovStatus JsnEnvWriteStart(QOVPool* pool, QOVJournal* journal, const void* value, JsnEnvWriter* w) {
    if (w == nullptr) return JSN_S_NOWRITER;
    QOVHandle* h = Exported_QOVHandle;
    w->ext = h != nullptr && h->qovExtensionLoad != nullptr
                 ? reinterpret_cast<QovejsonExt*>(h->qovExtensionLoad(h, L"qovejson", 8, journal, nullptr))
                 : nullptr;
    if (w->ext == nullptr) return JSN_S_NOWRITER;
    QovejsonCreate c{};
    c.mode = 20;
    c.version = 20;
    c.pool = pool;
    c.journal = journal;
    w->writer = w->ext->createWriter(w->ext, &c, journal);
    if (w->writer == nullptr) return JSN_S_NOWRITER;
    w->value = value;
    // Filled in only when the caller left it null. The host writer was made with the pool argument
    // either way.
    if (w->pool == nullptr) w->pool = pool;
    return QOV_OK;
}

QovStatus JsnEnvWriteObjOpen(JsnEnvWriter* w) { return w->writer->ops->open(w->writer, QOVEJSON_OBJECT); }

QovStatus JsnEnvWriteArrayOpen(JsnEnvWriter* w) { return w->writer->ops->open(w->writer, QOVEJSON_ARRAY); }

QovStatus JsnEnvWriteClose(JsnEnvWriter* w) { return w->writer->ops->close(w->writer, 0); }

QovStatus JsnEnvWriteStr(JsnEnvWriter* w, const char* text, int64_t len) {
    return w->writer->ops->string(w->writer, text, len, 0);
}

QovStatus JsnEnvWriteLabel(JsnEnvWriter* w, const char* name) {
    // A name takes the same host call as a string value, so only its place inside an object makes
    // it a member name.
    return JsnEnvWriteStr(w, name, static_cast<int64_t>(skStrLen(name)));
}

QovStatus JsnEnvWriteInt64(JsnEnvWriter* w, const int64_t* v) { return w->writer->ops->integer(w->writer, *v, 0); }

QovStatus JsnEnvWriteInt(JsnEnvWriter* w, const int32_t* v) {
    // The host takes 64-bit integers, so the value is widened in a local; reading 8 bytes through
    // v would run past the int32_t.
    const int64_t wide = *v;
    return JsnEnvWriteInt64(w, &wide);
}

QovStatus JsnEnvWriteLong(JsnEnvWriter* w, const long* v) {
    const int64_t wide = *v;
    return JsnEnvWriteInt64(w, &wide);
}

QovStatus JsnEnvWriteDouble(JsnEnvWriter* w, const double* v) {
    const double d = *v;
    // This test must come first: a NaN would also pass the next one and, not being above 0, come
    // out as "-Infinity".
    if (d != d) return JsnEnvWriteStr(w, "NaN", 3);
    // A finite d gives d - d == 0, while infinity minus infinity is NaN, which differs from 0.
    if (d - d != 0.0) return d > 0 ? JsnEnvWriteStr(w, "Infinity", 8) : JsnEnvWriteStr(w, "-Infinity", 9);
    return w->writer->ops->real(w->writer, 20, 0, 0, d);
}

QovStatus JsnEnvWriteBool(JsnEnvWriter* w, const uint8_t* v) {
    return w->writer->ops->literal(w->writer, *v == 1 ? QOVEJSON_TRUE : QOVEJSON_FALSE);
}

QovStatus JsnEnvWriteVal(JsnEnvWriter* w, const void* v, int64_t len, int32_t type) {
    switch (type) {
        case JSN_BOOL: return JsnEnvWriteBool(w, static_cast<const uint8_t*>(v));
        case JSN_INT32: return JsnEnvWriteInt(w, static_cast<const int32_t*>(v));
        case JSN_INT64: return JsnEnvWriteInt64(w, static_cast<const int64_t*>(v));
        case JSN_DOUBLE: return JsnEnvWriteDouble(w, static_cast<const double*>(v));
        case JSN_STRING: return JsnEnvWriteStr(w, static_cast<const char*>(v), len);
        case JSN_NULL: return w->writer->ops->null(w->writer, 0);
        default: return JSN_S_BADTYPE;
    }
}

QovStatus JsnEnvWriteGetJsonStr(JsnEnvWriter* w, const char** text, int64_t* len) {
    const char* t = nullptr;
    int64_t n = 0;
    const QovStatus st = w->writer->ops->getText(w->writer, &t, &n);
    // The caller's outputs are still untouched on a failure.
    if (st != QOV_OK) return st;
    if (text != nullptr) *text = t;
    if (len != nullptr) *len = n;
    return QOV_OK;
}

QovStatus JsnEnvWriteEnd(JsnEnvWriter* w) {
    if (w == nullptr) return QOV_OK;
    if (w->writer != nullptr) {
        const QovStatus st = w->writer->ops->destroy(w->writer);
        if (st != QOV_OK) return st;
        // Clearing each pointer once its object is gone makes a repeated call skip that step, so a
        // failed release can be tried again without destroying the writer twice.
        w->writer = nullptr;
    }
    if (w->ext != nullptr) {
        const QovStatus st = w->ext->release(w->ext);
        if (st != QOV_OK) return st;
        w->ext = nullptr;
    }
    return QOV_OK;
}

}  // extern "C"
