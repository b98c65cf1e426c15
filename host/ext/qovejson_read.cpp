/*
** qovejson's parsers: RapidJSON's iterative reader (its stack on the
** heap, so no document can exhaust the call stack) over a counted text,
** each event handed to the caller's callbacks, numbers as their own text.
** The text must be one well-formed UTF-8 document and nothing after it.
*/
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <new>

#include "qov/ext/qovejson.h"

namespace {

struct Parser {
    QovejsonParser pub; /* first: the parser is its operation table's owner */
    void* state;        /* the caller's reader state: its callbacks first */
    QOVJournal* journal;
};

Parser* of(QovejsonParser* p) { return reinterpret_cast<Parser*>(p); }

/* Hands RapidJSON's events to the callbacks; the first refusal is kept. */
struct Events : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Events> {
    void* state;
    const QovejsonCallbacks* cb;
    QovStatus refused = QOV_OK;

    bool take(QovStatus st) {
        if (st == QOV_OK || st == QOVEJSON_S_CONTINUE) return true;
        refused = st;
        return false;
    }
    bool Null() { return take(cb->null(state)); }
    bool Bool(bool b) { return take(cb->boolean(state, b ? 1 : 0)); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        int32_t kind = QOVEJSON_NUM_INTEGER;
        for (rapidjson::SizeType i = 0; i < n; ++i) {
            if (s[i] == '.' || s[i] == 'e' || s[i] == 'E') kind = QOVEJSON_NUM_REAL;
        }
        return take(cb->number(state, s, n, kind));
    }
    bool String(const char* s, rapidjson::SizeType n, bool) { return take(cb->string(state, s, n, 0)); }
    bool Key(const char* s, rapidjson::SizeType n, bool) { return take(cb->string(state, s, n, 1)); }
    bool StartObject() { return take(cb->objectStart(state)); }
    bool EndObject(rapidjson::SizeType) { return take(cb->objectEnd(state)); }
    bool StartArray() { return take(cb->arrayStart(state)); }
    bool EndArray(rapidjson::SizeType) { return take(cb->arrayEnd(state)); }
};

constexpr unsigned kFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;

QovStatus opDestroy(QovejsonParser* pp) {
    if (pp == nullptr) return QOV_S_BADARG;
    delete of(pp);
    return QOV_OK;
}

QovStatus opParse(QovejsonParser* pp, const char* text, int64_t len, int32_t) {
    if (pp == nullptr || len < 0 || (text == nullptr && len > 0)) return QOV_S_BADARG;
    Parser* p = of(pp);
    Events ev;
    ev.state = p->state;
    ev.cb = static_cast<const QovejsonCallbacks*>(p->state);
    rapidjson::MemoryStream in(text != nullptr ? text : "", static_cast<size_t>(len));
    rapidjson::Reader reader;
    const rapidjson::ParseResult r = reader.Parse<kFlags>(in, ev);
    if (ev.refused != QOV_OK) return ev.refused;
    if (r.IsError()) return QOVEJSON_S_SYNTAX;
    /* The stream reads a NUL byte as its end: bytes after one are not part of any document. */
    if (in.Tell() != static_cast<size_t>(len)) return QOVEJSON_S_SYNTAX;
    return QOV_OK;
}

const QovejsonParserOps kParserOps = {opDestroy, opParse};

}  // namespace

/* A parser for the record: mode 0 and a reader state whose callbacks are all set. */
QovejsonParser* qovejsonCreateParser(QovejsonExt* x, const QovejsonCreate* c, QOVJournal* j) {
    if (x == nullptr || c == nullptr || c->mode != 0 || c->readerState == nullptr) return nullptr;
    const auto* cb = static_cast<const QovejsonCallbacks*>(c->readerState);
    if (cb->arrayStart == nullptr || cb->arrayEnd == nullptr || cb->objectStart == nullptr ||
        cb->objectEnd == nullptr || cb->null == nullptr || cb->boolean == nullptr || cb->number == nullptr ||
        cb->string == nullptr)
        return nullptr;
    auto* p = new (std::nothrow) Parser{QovejsonParser{&kParserOps}, c->readerState, j != nullptr ? j : c->journal};
    return p != nullptr ? &p->pub : nullptr;
}
