/*
** qovejson, the host's JSON service: writers on RapidJSON's writer that
** build one document token by token into a text held in the document's
** pool (the parsers are in qovejson_read.cpp). The writer checks the order of the tokens itself (RapidJSON only
** asserts), so a misplaced token is a status, never undefined behaviour.
** Registered as a built-in extension; layout in qov/ext/qovejson.h.
*/
#include "qov/ext/qovejson.h"

#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <new>

#include "hostutil.h"

namespace {

/* RapidJSON's output stream over a growing block of the document's pool. */
struct PoolStream {
    typedef char Ch;
    QOVPool* pool = nullptr;
    char* text = nullptr; /* NUL after len */
    uint64_t len = 0;
    uint64_t cap = 0;
    bool failed = false; /* a block could not be grown */

    bool reserve(uint64_t more) {
        if (len + more + 1 <= cap) return true;
        uint64_t want = cap < 256 ? 256 : cap;
        while (want < len + more + 1) want *= 2;
        void* p = text == nullptr ? pool->alloc(pool, want, 0) : pool->realloc(pool, text, want, 0);
        if (p == nullptr) {
            failed = true;
            return false;
        }
        text = static_cast<char*>(p);
        cap = want;
        return true;
    }
    void Put(char c) {
        if (failed || !reserve(1)) return;
        text[len++] = c;
        text[len] = '\0';
    }
    void Flush() {}
};

typedef rapidjson::Writer<PoolStream, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                          rapidjson::kWriteValidateEncodingFlag>
    JsonOut;

/* What each open container awaits. */
struct Level {
    bool object;
    bool nameDue; /* an object whose next token is a member name */
};

struct Writer {
    QovejsonWriter pub; /* first: the writer is its operation table's owner */
    PoolStream out;
    JsonOut json;
    QOVJournal* journal;
    Level levels[QOVEJSON_MAX_DEPTH];
    int32_t depth = 0;
    bool complete = false; /* the document's one value is written */

    explicit Writer(QOVPool* p, QOVJournal* j) : pub{nullptr}, json(out), journal(j) { out.pool = p; }
};

Writer* of(QovejsonWriter* w) { return reinterpret_cast<Writer*>(w); }

/* May a value stand here? A name is due in an object, or the document is done: no. */
QovStatus valueDue(const Writer* w) {
    if (w->complete) return QOVEJSON_S_ORDER;
    if (w->depth > 0 && w->levels[w->depth - 1].nameDue) return QOVEJSON_S_ORDER;
    return QOV_OK;
}

/* After a value: an enclosing object wants a name again; at the top the document is complete. */
void valueDone(Writer* w) {
    if (w->depth == 0) w->complete = true;
    else if (w->levels[w->depth - 1].object) w->levels[w->depth - 1].nameDue = true;
}

QovStatus outcome(Writer* w, bool ok) {
    if (w->out.failed) return QOVEJSON_S_NOMEM;
    return ok ? QOV_OK : QOVEJSON_S_ORDER;
}

QovStatus opDestroy(QovejsonWriter* pw) {
    if (pw == nullptr) return QOV_S_BADARG;
    delete of(pw);
    return QOV_OK;
}

QovStatus opOpen(QovejsonWriter* pw, int32_t kind) {
    if (pw == nullptr || (kind != QOVEJSON_OBJECT && kind != QOVEJSON_ARRAY)) return QOV_S_BADARG;
    Writer* w = of(pw);
    if (QovStatus st = valueDue(w); st != QOV_OK) return st;
    if (w->depth >= QOVEJSON_MAX_DEPTH) return QOVEJSON_S_DEPTH;
    const bool ok = kind == QOVEJSON_OBJECT ? w->json.StartObject() : w->json.StartArray();
    if (!ok || w->out.failed) return outcome(w, ok);
    w->levels[w->depth++] = Level{kind == QOVEJSON_OBJECT, kind == QOVEJSON_OBJECT};
    return QOV_OK;
}

QovStatus opClose(QovejsonWriter* pw, int32_t) {
    if (pw == nullptr) return QOV_S_BADARG;
    Writer* w = of(pw);
    if (w->depth == 0) return QOVEJSON_S_ORDER;
    const Level l = w->levels[w->depth - 1];
    if (l.object && !l.nameDue) return QOVEJSON_S_ORDER; /* a name without its value */
    const bool ok = l.object ? w->json.EndObject() : w->json.EndArray();
    if (!ok || w->out.failed) return outcome(w, ok);
    --w->depth;
    valueDone(w);
    return QOV_OK;
}

/* One scalar value through fn, when a value may stand here. */
template <typename Fn>
QovStatus scalar(QovejsonWriter* pw, Fn fn) {
    if (pw == nullptr) return QOV_S_BADARG;
    Writer* w = of(pw);
    if (QovStatus st = valueDue(w); st != QOV_OK) return st;
    const bool ok = fn(w->json);
    if (!ok || w->out.failed) return outcome(w, ok);
    valueDone(w);
    return QOV_OK;
}

QovStatus opNull(QovejsonWriter* pw, int32_t) {
    return scalar(pw, [](JsonOut& j) { return j.Null(); });
}

QovStatus opLiteral(QovejsonWriter* pw, int32_t code) {
    if (code != QOVEJSON_TRUE && code != QOVEJSON_FALSE) return QOV_S_BADARG;
    return scalar(pw, [code](JsonOut& j) { return j.Bool(code == QOVEJSON_TRUE); });
}

QovStatus opReal(QovejsonWriter* pw, int32_t, int32_t, int32_t, double v) {
    if (!std::isfinite(v)) return pw == nullptr ? QOV_S_BADARG : QOVEJSON_S_NOTFINITE;
    return scalar(pw, [v](JsonOut& j) { return j.Double(v); });
}

QovStatus opInteger(QovejsonWriter* pw, int64_t v, int32_t) {
    return scalar(pw, [v](JsonOut& j) { return j.Int64(v); });
}

/* Does text hold well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF)? */
bool isUtf8(const unsigned char* s, int64_t n) {
    for (int64_t i = 0; i < n;) {
        const unsigned char c = s[i];
        int32_t more = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1Fu;
        else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0Fu;
        else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07u;
        else return false;
        if (n - i <= more) return false;
        for (int32_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

QovStatus opString(QovejsonWriter* pw, const char* text, int64_t len, int32_t) {
    if (pw == nullptr || len < 0 || (text == nullptr && len > 0) || len > 0xFFFFFFFFll) return QOV_S_BADARG;
    Writer* w = of(pw);
    if (w->complete) return QOVEJSON_S_ORDER;
    if (!isUtf8(reinterpret_cast<const unsigned char*>(text), len)) return QOVEJSON_S_ENCODING;
    const char* t = text != nullptr ? text : "";
    const auto n = static_cast<rapidjson::SizeType>(len);
    if (w->depth > 0 && w->levels[w->depth - 1].nameDue) {
        const bool ok = w->json.Key(t, n);
        if (!ok || w->out.failed) return outcome(w, ok);
        w->levels[w->depth - 1].nameDue = false;
        return QOV_OK;
    }
    return scalar(pw, [t, n](JsonOut& j) { return j.String(t, n); });
}

QovStatus opGetText(QovejsonWriter* pw, const char** text, int64_t* len) {
    if (pw == nullptr) return QOV_S_BADARG;
    Writer* w = of(pw);
    if (w->out.failed) return QOVEJSON_S_NOMEM;
    if (w->out.text == nullptr && !w->out.reserve(0)) return QOVEJSON_S_NOMEM;
    if (text != nullptr) *text = w->out.text;
    if (len != nullptr) *len = static_cast<int64_t>(w->out.len);
    return QOV_OK;
}

const QovejsonWriterOps kWriterOps = {opDestroy, opOpen,   opClose,   opNull,   opLiteral,
                                      opReal,    opString, opGetText, opInteger};

QovStatus extRelease(QovejsonExt* x) {
    if (x == nullptr || x->base.release == nullptr) return QOV_S_BADARG;
    return x->base.release(&x->base);
}

QovejsonWriter* createWriter(QovejsonExt* x, const QovejsonCreate* c, QOVJournal* j) {
    if (x == nullptr || c == nullptr || c->mode != 20 || c->pool == nullptr) return nullptr;
    auto* w = new (std::nothrow) Writer(c->pool, j != nullptr ? j : c->journal);
    if (w == nullptr) return nullptr;
    w->pub.ops = &kWriterOps;
    return &w->pub;
}

}  // namespace

QovejsonParser* qovejsonCreateParser(QovejsonExt* x, const QovejsonCreate* c, QOVJournal* j);

extern "C" {

/* The factory of the built-in "qovejson": (handle, journal, caller data, not used). */
ExtensionRec* qovh_qovejson_factory(QOVHandle* h, QOVJournal* j, void*) {
    auto* x = reinterpret_cast<QovejsonExt*>(qovh_ext_record_new(h, j, L"QovEjson Pool", sizeof(QovejsonExt)));
    if (x == nullptr) return nullptr;
    x->release = extRelease;
    x->createParser = qovejsonCreateParser;
    x->createWriter = createWriter;
    return &x->base;
}

}  // extern "C"
