/*
** The host scanner: comments, names, two-level names, format names, quoted
** texts, numbers, date/time/date-time and name literals, the missing value
** and punctuation (docs/session-language.md), and the default token routine
** xttk that maps lexemes to a grammar's terminals.
*/
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "parser_impl.h"

namespace {

constexpr int64_t kMaxToken = 32767;   /* longest token text (int16-prefixed names) */

/* Scanner state kept in QovpSource::pending. */
constexpr int32_t kAfterOpenParen = 1; /* the last lexeme was "(" scanned in mode 18 */

bool modeOn(const QovpSource* s, int32_t n) { return (s->modes & (1 << n)) != 0; }

bool nameStart(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool nameChar(unsigned char c) { return std::isalnum(c) || c == '_'; }

/* Cursor over the source that keeps line and column. */
struct Cursor {
    QovpSource* s;
    bool more() const { return s->offset < s->length; }
    unsigned char at(int64_t k = 0) const {
        int64_t i = s->offset + k;
        return (i < s->length) ? static_cast<unsigned char>(s->text[i]) : 0;
    }
    void step() {
        if (s->text[s->offset] == '\n') { ++s->line; s->column = 1; }
        else ++s->column;
        ++s->offset;
    }
};

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

/* ddMMMyy or ddMMMyyyy (two-digit years: 1920-2019). */
bool parseDate(const std::string& t, size_t& i, double* days) {
    size_t b = i;
    int d = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && i - b < 2) d = d * 10 + (t[i++] - '0');
    if (i == b || i + 3 > t.size()) return false;
    int m = 0;
    for (int k = 0; k < 12; ++k)
        if (std::toupper(static_cast<unsigned char>(t[i])) == kMonths[k][0] &&
            std::toupper(static_cast<unsigned char>(t[i + 1])) == kMonths[k][1] &&
            std::toupper(static_cast<unsigned char>(t[i + 2])) == kMonths[k][2])
            m = k + 1;
    if (m == 0) return false;
    i += 3;
    size_t yb = i;
    int y = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && i - yb < 4) y = y * 10 + (t[i++] - '0');
    if (i - yb == 2) y += (y < 20) ? 2000 : 1900;
    else if (i - yb != 4) return false;
    return qovp_civil_days(y, m, d, days);
}

/* hh:mm[:ss[.fff]] into seconds. */
bool parseTime(const std::string& t, size_t& i, double* secs) {
    auto num = [&](int maxDigits, int* v) {
        size_t b = i;
        *v = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && static_cast<int>(i - b) < maxDigits)
            *v = *v * 10 + (t[i++] - '0');
        return i > b;
    };
    int h = 0, m = 0, s = 0;
    if (!num(2, &h) || i >= t.size() || t[i] != ':') return false;
    ++i;
    if (!num(2, &m) || h > 23 || m > 59) return false;
    double frac = 0;
    if (i < t.size() && t[i] == ':') {
        ++i;
        if (!num(2, &s) || s > 59) return false;
        if (i < t.size() && t[i] == '.') {
            ++i;
            double scale = 0.1;
            size_t b = i;
            while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) { frac += (t[i++] - '0') * scale; scale /= 10; }
            if (i == b) return false;
        }
    }
    *secs = h * 3600.0 + m * 60.0 + s + frac;
    return true;
}

void error(QovpLexeme& out, const char* msg) {
    out.kind = QOVP_LEX_ERROR;
    out.text = msg;
}

/* A quoted text starting at the quote; the suffix decides the class. */
void scanQuoted(Cursor& c, QovpLexeme& out) {
    const unsigned char q = c.at();
    c.step();
    std::string text;
    while (true) {
        if (!c.more()) { error(out, "quoted text is not closed"); return; }
        unsigned char ch = c.at();
        if (ch == q) {
            if (c.at(1) == q) { text.push_back(static_cast<char>(q)); c.step(); c.step(); continue; }
            c.step();
            break;
        }
        text.push_back(static_cast<char>(ch));
        c.step();
        if (static_cast<int64_t>(text.size()) > kMaxToken) {
            while (c.more() && !(c.at() == q && c.at(1) != q)) { if (c.at() == q) c.step(); c.step(); }
            if (c.more()) c.step();
            error(out, "quoted text is longer than 32767 bytes");
            return;
        }
    }
    /* suffix: d, t, dt, n directly after the closing quote */
    std::string suf;
    int64_t k = 0;
    while (nameChar(c.at(k)) && k < 3) suf.push_back(static_cast<char>(std::toupper(c.at(k++))));
    bool suffixEnds = !nameChar(c.at(k));
    out.kind = QOVP_LEX_CLASS;
    out.text = text;
    out.cls = QOVP_QS;
    if (!suffixEnds || (suf != "D" && suf != "T" && suf != "DT" && suf != "N")) return;
    for (int64_t j = 0; j < k; ++j) c.step();
    size_t i = 0;
    if (suf == "N") { out.cls = QOVP_VLITERAL; return; }
    double v = 0;
    if (suf == "D") {
        if (!parseDate(text, i, &v) || i != text.size()) { error(out, "date literal is not a valid ddMMMyyyy date"); return; }
        out.cls = QOVP_DATE;
    } else if (suf == "T") {
        if (!parseTime(text, i, &v) || i != text.size()) { error(out, "time literal is not a valid hh:mm:ss time"); return; }
        out.cls = QOVP_TIME;
    } else {
        double secs = 0;
        if (!parseDate(text, i, &v) || i >= text.size() || (text[i] != ':' && text[i] != ' ')) {
            error(out, "date-time literal is not a valid ddMMMyyyy:hh:mm:ss value");
            return;
        }
        ++i;
        if (!parseTime(text, i, &secs) || i != text.size()) {
            error(out, "date-time literal is not a valid ddMMMyyyy:hh:mm:ss value");
            return;
        }
        v = v * 86400.0 + secs;
        out.cls = QOVP_DATETIME;
    }
    out.value = v;
}

/* A number from the cursor (an optional sign already taken into text). */
void scanNumber(Cursor& c, QovpLexeme& out, std::string text) {
    bool real = false;
    while (std::isdigit(c.at())) { text.push_back(static_cast<char>(c.at())); c.step(); }
    if (c.at() == '.' && !nameStart(c.at(1))) {
        real = true;
        text.push_back('.');
        c.step();
        while (std::isdigit(c.at())) { text.push_back(static_cast<char>(c.at())); c.step(); }
    }
    if ((c.at() == 'e' || c.at() == 'E') &&
        (std::isdigit(c.at(1)) || ((c.at(1) == '+' || c.at(1) == '-') && std::isdigit(c.at(2))))) {
        real = true;
        text.push_back('e');
        c.step();
        if (c.at() == '+' || c.at() == '-') { text.push_back(static_cast<char>(c.at())); c.step(); }
        while (std::isdigit(c.at())) { text.push_back(static_cast<char>(c.at())); c.step(); }
    }
    if (nameChar(c.at())) {
        while (nameChar(c.at())) c.step();
        error(out, "a number runs into a name");
        return;
    }
    double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) { error(out, "number is out of range"); return; }
    out.kind = QOVP_LEX_CLASS;
    out.cls = (!real && std::fabs(v) <= 9007199254740992.0) ? QOVP_INT : QOVP_NBR;
    out.text = text;
    out.value = v;
}

/* Raw options text up to the ")" that matches an opened "(" (mode 18). */
void scanRaw(Cursor& c, QovpLexeme& out) {
    std::string text;
    int depth = 0;
    unsigned char quote = 0;
    while (true) {
        if (!c.more()) { error(out, "table options in parentheses are not closed"); return; }
        unsigned char ch = c.at();
        if (quote) { if (ch == quote) quote = 0; }
        else if (ch == '\'' || ch == '"') quote = ch;
        else if (ch == '(') ++depth;
        else if (ch == ')') { if (depth == 0) break; --depth; }
        text.push_back(static_cast<char>(ch));
        c.step();
        if (static_cast<int64_t>(text.size()) > kMaxToken) { error(out, "table options are longer than 32767 bytes"); return; }
    }
    size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
    out.kind = QOVP_LEX_CLASS;
    out.cls = QOVP_QS;
    out.text = (b == std::string::npos) ? std::string() : text.substr(b, e - b + 1);
}

}  // namespace

bool qovp_civil_days(int32_t y, int32_t m, int32_t d, double* days) {
    static const int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1582 || y > 20000 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kLen[m - 1] + ((m == 2 && leap) ? 1 : 0)) return false;
    /* days from civil (proleptic Gregorian), then shift to 1960-01-01 */
    int64_t yy = y - (m <= 2 ? 1 : 0);
    int64_t era = yy / 400;
    int64_t yoe = yy - era * 400;
    int64_t mp = (m + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t fromEpoch1970 = era * 146097 + doe - 719468;
    *days = static_cast<double>(fromEpoch1970 + 3653);
    return true;
}

void qovp_scan(QovpSource* src, bool atStatementStart, QovpLexeme& out) {
    Cursor c{src};
    out = QovpLexeme{};
    if (src->pending == kAfterOpenParen) {
        src->pending = 0;
        if (modeOn(src, QOVP_MODE_TABLEOPTS)) {
            out.line = src->line;
            out.column = src->column;
            out.offset = src->offset;
            scanRaw(c, out);
            return;
        }
    }
    /* blanks and comments */
    while (true) {
        while (c.more() && std::isspace(c.at())) c.step();
        if (c.at() == '/' && c.at(1) == '*') {
            int32_t line = src->line, col = src->column;
            int64_t off = src->offset;
            c.step(); c.step();
            while (c.more() && !(c.at() == '*' && c.at(1) == '/')) c.step();
            if (!c.more()) {
                out.line = line; out.column = col; out.offset = off;
                error(out, "comment is not closed by */");
                return;
            }
            c.step(); c.step();
            continue;
        }
        if (atStatementStart && c.at() == '*') {
            while (c.more() && c.at() != ';') c.step();
            if (c.more()) c.step();
            continue;
        }
        break;
    }
    out.line = src->line;
    out.column = src->column;
    out.offset = src->offset;
    if (!c.more()) { out.kind = QOVP_LEX_END; return; }
    unsigned char ch = c.at();

    if (ch == ';') { c.step(); out.kind = QOVP_LEX_CLASS; out.cls = QOVP_ENDJB; out.text = ";"; return; }
    if (ch == '\'' || ch == '"') { scanQuoted(c, out); return; }
    if (std::isdigit(ch) || (ch == '.' && std::isdigit(c.at(1)))) { scanNumber(c, out, {}); return; }
    if ((ch == '-' || ch == '+') && modeOn(src, QOVP_MODE_OPTIONS) &&
        (std::isdigit(c.at(1)) || (c.at(1) == '.' && std::isdigit(c.at(2))))) {
        c.step();
        scanNumber(c, out, std::string(1, static_cast<char>(ch)));
        return;
    }
    if (nameStart(ch) || (ch == '$' && (nameChar(c.at(1)) || c.at(1) == '.'))) {
        std::string name;
        if (ch == '$') { name.push_back('$'); c.step(); }
        while (nameChar(c.at())) { name.push_back(static_cast<char>(c.at())); c.step(); }
        if (c.at() == '.' && nameStart(c.at(1)) && name[0] != '$') {
            /* lib.member */
            name.push_back('.');
            c.step();
            while (nameChar(c.at())) { name.push_back(static_cast<char>(c.at())); c.step(); }
            out.cls = QOVP_COMPOUND;
        } else if (c.at() == '.') {
            /* format name: name[w].[d] */
            name.push_back('.');
            c.step();
            while (std::isdigit(c.at())) { name.push_back(static_cast<char>(c.at())); c.step(); }
            out.cls = QOVP_FMT;
        } else if (name[0] == '$') {
            error(out, "a format name needs a '.'");
            return;
        } else {
            out.cls = QOVP_NAMEX;
        }
        if (static_cast<int64_t>(name.size()) > kMaxToken) { error(out, "name is longer than 32767 bytes"); return; }
        out.kind = QOVP_LEX_CLASS;
        out.text = name;
        return;
    }
    if (ch == '.') {
        c.step();
        out.kind = QOVP_LEX_CLASS;
        out.cls = QOVP_MISSING;
        out.text = ".";
        out.value = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    static const char* const kTwo[] = {"<=", ">=", "^=", "~=", "**", "||", "<>"};
    for (const char* two : kTwo)
        if (ch == static_cast<unsigned char>(two[0]) && c.at(1) == static_cast<unsigned char>(two[1])) {
            c.step(); c.step();
            out.kind = QOVP_LEX_PUNCT;
            out.text = two;
            return;
        }
    c.step();
    if (ch < 0x21 || ch > 0x7E) {
        while (c.more() && c.at() >= 0x80 && c.at() < 0xC0) c.step();  /* rest of a UTF-8 character */
        error(out, "character outside quotes is not part of the language");
        return;
    }
    out.kind = QOVP_LEX_PUNCT;
    out.text.assign(1, static_cast<char>(ch));
    if (ch == '(' && modeOn(src, QOVP_MODE_TABLEOPTS)) src->pending = kAfterOpenParen;
}

/*
** Default token routine: the next lexeme of the engine's source mapped to a
** terminal of the grammar. Names are looked up as keywords (case-blind,
** without a trailing "$") unless the table-reference mode is on. Lexical
** errors are reported and skipped. Returns 0.
*/
int32_t xttk(QovParseControl* pcb, QovpEngine* e, QovpToken* out) {
    QovpSource* src = qovp_engine_source(e);
    QovpLexeme lx;
    while (true) {
        if (src == nullptr) { lx = QovpLexeme{}; break; }
        qovp_scan(src, e->atStart && e->buf.empty(), lx);
        if (lx.kind != QOVP_LEX_ERROR) {
            if (lx.kind == QOVP_LEX_PUNCT && e->punct.find(lx.text) == e->punct.end()) {
                qovp_engine_error(e, lx.line, lx.column, ("symbol \"" + lx.text + "\" is not known here; skipped").c_str());
                continue;
            }
            break;
        }
        qovp_engine_error(e, lx.line, lx.column, lx.text.c_str());
    }
    *out = QovpToken{};
    out->line = lx.line;
    out->column = lx.column;
    out->offset = lx.offset;
    out->value = lx.value;
    e->scratch = lx.text;
    out->text = e->scratch.c_str();
    out->length = static_cast<int32_t>(e->scratch.size());
    if (lx.kind == QOVP_LEX_END) {
        out->terminal = e->T;
        return 0;
    }
    if (lx.kind == QOVP_LEX_PUNCT) {
        out->terminal = e->punct[lx.text];
        return 0;
    }
    out->tokenClass = lx.cls;
    out->terminal = lx.cls;
    /* the table-reference mode holds for the one token that names the table */
    bool tableName = modeOn(src, QOVP_MODE_TABLEREF);
    src->modes &= ~(1 << QOVP_MODE_TABLEREF);
    if (lx.cls == QOVP_NAMEX && !tableName) {
        std::string up = lx.text;
        for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        auto f = e->keywords.find(up);
        if (f != e->keywords.end()) {
            out->terminal = f->second;
            out->tokenClass = 0;
        }
    }
    (void)pcb;
    return 0;
}
