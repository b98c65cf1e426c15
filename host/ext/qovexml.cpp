/*
** qovexml, the host's XML reader on expat: parsers that run over one
** document and call the caller's element-start, character-data and
** element-end routines, character data joined into one call per run of
** text. Registered as a built-in extension; layout in qov/ext/qovexml.h.
*/
#include "qov/ext/qovexml.h"

#include <expat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "hostutil.h"

struct QovexmlParser {
    uint32_t      tag;           /* kParserTag while alive */
    XML_Parser    xp;            /* the expat parser */
    QovexmlParams params;        /* as given to create or reset */
    QOVJournal*   journal;       /* failures, or null */
    void*         user;          /* value of the running parse */
    QovStatus     stop;          /* first non-zero callback status */
    std::string   text;          /* character data not yet handed over */
    std::vector<uint8_t> empty;  /* per open element: 1 when written <name/> */
    std::vector<QovexmlAttr> attrs; /* attribute array of one start */
    bool          opened;        /* the enclosing element of the fragment was fed */
};

namespace {

constexpr uint32_t kParserTag = 0x6c6d7871u; /* bytes "qxml" */

/*
** Records are fragments: elements back to back, without one root. The
** parser reads them inside an element of its own that is never reported.
*/
constexpr char kOpen[] = "<qovexml.fragment>";
constexpr char kClose[] = "</qovexml.fragment>";

/* Expat's name for a host encoding it reads itself; null for the document's own. */
const XML_Char* expatEncoding(int64_t enc) {
    switch (enc) {
        case QOV_ENC_UTF8: return "UTF-8";
        case QOV_ENC_LATIN1: return "ISO-8859-1";
        case QOV_ENC_ASCII: return "US-ASCII";
        case QOV_ENC_UTF16LE:
        case QOV_ENC_UTF16BE: return "UTF-16";
        default: return nullptr;
    }
}

void journalLine(QovexmlParser* p, const char* text) {
    if (p->journal == nullptr || p->journal->writeLine == nullptr) return;
    QOVChar wide[256];
    size_t n = 0;
    for (; text[n] != 0 && n + 1 < sizeof wide / sizeof wide[0]; ++n)
        wide[n] = static_cast<unsigned char>(text[n]);
    p->journal->writeLine(p->journal, QOV_LVL_ERROR, wide, static_cast<int64_t>(n));
}

/* Record the first failing callback status and stop expat. */
void stopWith(QovexmlParser* p, QovStatus st) {
    if (p->stop == QOV_OK) p->stop = st;
    XML_StopParser(p->xp, XML_FALSE);
}

/* Hand the pending character data over in one call. */
bool flushText(QovexmlParser* p) {
    if (p->text.empty()) return true;
    QovexmlCallbacks* cb = p->params.callbacks;
    QovStatus st = cb->chars != nullptr
                       ? cb->chars(cb, p->text.data(), static_cast<int64_t>(p->text.size()))
                       : QOV_OK;
    p->text.clear();
    if (st != QOV_OK) {
        stopWith(p, st);
        return false;
    }
    return true;
}

/* Whether the start tag expat is reporting ends with "/>". */
bool startTagIsEmpty(XML_Parser xp) {
    int offset = 0, size = 0;
    const char* ctx = XML_GetInputContext(xp, &offset, &size);
    int count = XML_GetCurrentByteCount(xp);
    if (ctx == nullptr || count < 2 || offset + count > size) return false;
    const char* end = ctx + offset + count;
    return end[-2] == '/' && end[-1] == '>';
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* p = static_cast<QovexmlParser*>(data);
    if (p->stop != QOV_OK || !flushText(p)) return;
    int64_t n = 0;
    while (atts[2 * n] != nullptr) ++n;
    p->attrs.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        QovexmlAttr& a = p->attrs[static_cast<size_t>(i)];
        a.name = atts[2 * i];
        a.nameLen = static_cast<int64_t>(strlen(atts[2 * i]));
        a.value = atts[2 * i + 1];
        a.valueLen = static_cast<int64_t>(strlen(atts[2 * i + 1]));
    }
    uint8_t empty = startTagIsEmpty(p->xp) ? 1 : 0;
    int64_t depth = static_cast<int64_t>(p->empty.size()) - 1;
    p->empty.push_back(empty);
    if (depth < 0) return; /* the enclosing element */
    QovexmlCallbacks* cb = p->params.callbacks;
    if (cb->start == nullptr) return;
    QovStatus st = cb->start(cb, p->user, nullptr, 0, nullptr, name, static_cast<int64_t>(strlen(name)),
                             empty, depth, nullptr, n, n > 0 ? p->attrs.data() : nullptr);
    if (st != QOV_OK) stopWith(p, st);
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto* p = static_cast<QovexmlParser*>(data);
    if (p->stop != QOV_OK || !flushText(p)) return;
    uint8_t empty = 0;
    if (!p->empty.empty()) {
        empty = p->empty.back();
        p->empty.pop_back();
    }
    QovexmlCallbacks* cb = p->params.callbacks;
    if (p->empty.empty() || empty != 0 || cb->end == nullptr) return; /* enclosing, empty, or no callback */
    QovStatus st = cb->end(cb, p->user, name, static_cast<int64_t>(strlen(name)));
    if (st != QOV_OK) stopWith(p, st);
}

void XMLCALL onChars(void* data, const XML_Char* s, int len) {
    auto* p = static_cast<QovexmlParser*>(data);
    if (p->stop != QOV_OK || len <= 0) return;
    p->text.append(s, static_cast<size_t>(len));
}

/* A fresh expat parser for the encoding of p's parameter block. */
bool setUp(QovexmlParser* p) {
    const XML_Char* enc = expatEncoding(p->params.encoding);
    if (p->xp == nullptr) {
        p->xp = XML_ParserCreate(enc);
        if (p->xp == nullptr) return false;
    } else if (XML_ParserReset(p->xp, enc) != XML_TRUE) {
        return false;
    }
    XML_SetUserData(p->xp, p);
    XML_SetElementHandler(p->xp, onStart, onEnd);
    XML_SetCharacterDataHandler(p->xp, onChars);
    p->text.clear();
    p->empty.clear();
    p->stop = QOV_OK;
    p->opened = false;
    return true;
}

QovStatus xmlCreate(QovexmlExt* x, const QovexmlParams* params, QOVJournal* j, const QOVChar* name,
                    QovexmlParser** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (x == nullptr || params == nullptr || params->callbacks == nullptr) return QOV_S_BADARG;
    (void)name;
    auto* p = new (std::nothrow) QovexmlParser{};
    if (p == nullptr) return QOV_S_NOMEM;
    p->tag = kParserTag;
    p->params = *params;
    p->journal = j;
    if (!setUp(p)) {
        if (p->xp != nullptr) XML_ParserFree(p->xp);
        delete p;
        return QOV_S_NOMEM;
    }
    *out = p;
    return QOV_OK;
}

/* Feed n bytes to expat; false (with the journal told) when the text is not well-formed. */
bool feed(QovexmlParser* p, const char* text, int64_t n, int last) {
    const int64_t kPiece = 1 << 30;
    int64_t done = 0;
    do {
        int64_t k = n - done > kPiece ? kPiece : n - done;
        int end = last != 0 && done + k == n ? 1 : 0;
        XML_Status rc = XML_Parse(p->xp, text + done, static_cast<int>(k), end);
        if (p->stop != QOV_OK) return false;
        if (rc != XML_STATUS_OK) {
            char line[200];
            snprintf(line, sizeof line, "XML error at line %lu, column %lu: %s",
                     static_cast<unsigned long>(XML_GetCurrentLineNumber(p->xp)),
                     static_cast<unsigned long>(XML_GetCurrentColumnNumber(p->xp)),
                     XML_ErrorString(XML_GetErrorCode(p->xp)));
            journalLine(p, line);
            p->stop = QOVEXML_S_SYNTAX;
            return false;
        }
        done += k;
    } while (done < n);
    return true;
}

QovStatus xmlParse(QovexmlParser* p, const char* text, int64_t len, int32_t final, void* user) {
    if (p == nullptr || p->tag != kParserTag) return QOV_S_BADARG;
    if (text == nullptr && len > 0) return QOV_S_BADARG;
    if (p->stop != QOV_OK) return p->stop;
    if (text == nullptr) text = "";
    if (len <= 0) len = static_cast<int64_t>(strlen(text));
    p->user = user;
    if (!p->opened) {
        /* An XML declaration, whole in the first piece, stays in front of the enclosing element. */
        if (len >= 5 && memcmp(text, "<?xml", 5) == 0) {
            const char* end = static_cast<const char*>(memmem(text, static_cast<size_t>(len), "?>", 2));
            int64_t head = end != nullptr ? end + 2 - text : len;
            if (!feed(p, text, head, 0)) return p->stop;
            text += head;
            len -= head;
        }
        if (!feed(p, kOpen, sizeof kOpen - 1, 0)) return p->stop;
        p->opened = true;
    }
    if (!feed(p, text, len, 0)) return p->stop;
    if (final != 0) {
        if (!feed(p, kClose, sizeof kClose - 1, 1)) return p->stop;
        /* Text after the last markup of a finished document is no element's. */
        p->text.clear();
    }
    return QOV_OK;
}

QovStatus xmlReset(QovexmlParser* p, const QovexmlParams* params) {
    if (p == nullptr || p->tag != kParserTag) return QOV_S_BADARG;
    if (params != nullptr) {
        if (params->callbacks == nullptr) return QOV_S_BADARG;
        p->params = *params;
    }
    return setUp(p) ? QOV_OK : QOV_S_NOMEM;
}

QovStatus xmlRelease(QovexmlParser* p) {
    if (p == nullptr) return QOV_OK;
    if (p->tag != kParserTag) return QOV_S_BADARG;
    p->tag = 0;
    XML_ParserFree(p->xp);
    delete p;
    return QOV_OK;
}

}  // namespace

/* The factory of the built-in "qovexml": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovexml_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    auto* x = reinterpret_cast<QovexmlExt*>(qovh_ext_record_new(h, j, L"QovExml Pool", sizeof(QovexmlExt)));
    if (x == nullptr) return nullptr;
    x->create = xmlCreate;
    x->parse = xmlParse;
    x->reset = xmlReset;
    x->release = xmlRelease;
    return &x->base;
}
