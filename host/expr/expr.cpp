/*
** The expression engine behind every row filter of the host: scanner,
** parser to a tree, binder that resolves names and checks types, postfix
** compiler and the row tester. Called by the host-table WHERE routines and
** by the qovcmpewh and qovewh extensions (see expr.h).
*/
#include "expr.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace qovx {

namespace {

/* ------------------------------------------------------------ Values */

uint64_t bitsOf(double d) { return std::bit_cast<uint64_t>(d); }

double fromBits(uint64_t b) { return std::bit_cast<double>(b); }

// These are NaN bit patterns: sign and exponent bits all set, mantissa not zero. The hardware
// treats them as not-a-number, and the upper mantissa bits tell the missing values apart, so they
// have to be handled as whole 64-bit patterns.
constexpr uint64_t kStandardMissing   = 0xFFFFFE0000000000ull;   /* . */
constexpr uint64_t kUnderscoreMissing = 0xFFFFFF0000000000ull;   /* ._ */
constexpr uint64_t kLetterStep        = 0x0000010000000000ull;   /* .A is one step below ., .B two ... */

/* Missing value of a letter after the dot: '_' underscore, 'A'-'Z' its letter. */
double missingOf(char c) {
    // Takes an underscore or an ASCII letter in either case; next() checks this before it calls.
    // For 'a' or 'A' k is 1, which gives 0xFFFFFD0000000000, one step below the plain dot.
    if (c == '_') return fromBits(kUnderscoreMissing);
    int k = (c >= 'a' ? c - 'a' : c - 'A') + 1;
    return fromBits(kStandardMissing - (uint64_t)k * kLetterStep);
}

// Relies on NaN being unequal to itself. Any NaN in a row therefore counts as missing, whatever
// its payload.
inline bool isMissing(double d) { return d != d; }

/* Padded comparison of two texts: the shorter one is read as if blank-filled. */
int compareText(const uint8_t* a, int32_t an, const uint8_t* b, int32_t bn) {
    int32_t m = an < bn ? an : bn;
    // memcmp orders by unsigned byte value, so bytes above 127 sort after ASCII letters. The
    // result is folded to -1 or 1 because callers look at the sign alone.
    int c = std::memcmp(a, b, (size_t)m);
    if (c != 0) return c < 0 ? -1 : 1;
    // At most one of these two loops runs, over the tail of the longer text. "AB" equals "AB  ",
    // but "AB" is greater than "AB" followed by a tab, since a tab (9) sorts below a blank (32).
    for (int32_t k = m; k < an; k++) if (a[k] != ' ') return a[k] < ' ' ? -1 : 1;
    for (int32_t k = m; k < bn; k++) if (b[k] != ' ') return b[k] < ' ' ? 1 : -1;
    return 0;
}

// A text counts as true when it has a nonblank byte; an empty text is false.
bool textTrue(const uint8_t* s, int32_t n) {
    for (int32_t k = 0; k < n; k++) if (s[k] != ' ') return true;
    return false;
}

// The self-comparison excludes missing values, which would otherwise pass the test against 0,
// because a NaN is unequal to everything.
inline bool numTrue(double d) { return d == d && d != 0; }

/* ------------------------------------------------------------ Tree */

enum NodeKind : uint8_t {
    K_NUM,      /* numeric literal (num) */
    K_STR,      /* text literal (str, strLen) */
    K_COL,      /* column (name) */
    K_UPCASE,   /* upcase(a) */
    K_NEG,      /* -a */
    K_ARITH,    /* a op b, op an ArithOp */
    K_CMP,      /* a op b, op a CmpOp */
    K_IN,       /* a in (list); op 1 for NOT IN */
    K_AND,      /* all of list */
    K_OR,       /* any of list */
    K_NOT,      /* not a */
};

enum ArithOp : uint8_t { A_ADD, A_SUB, A_MUL, A_DIV, A_POW };
// The order must match the first six entries of OpCode: comparison() copies the token's op into
// the node without a lookup.
enum CmpOp : uint8_t { C_EQ, C_NE, C_LT, C_LE, C_GT, C_GE };

// Nodes refer to each other by index, so growth of the node vector does not break links. Operands
// are made before the node that uses them.
struct Node {
    NodeKind kind;       /* what the node is */
    uint8_t  op;         /* ArithOp, CmpOp, or 1 for NOT IN */
    int32_t  pos;        /* 0-based byte offset of the token that made it */
    int32_t  a;          /* first operand (node index), -1 when none */
    int32_t  b;          /* second operand, -1 when none */
    int32_t  listStart;  /* K_IN, K_AND, K_OR: first entry in XprTree::lists */
    int32_t  listCount;  /* entries */
    int32_t  height;     /* longest path to a leaf, bounds the binder's recursion */
    double   num;        /* K_NUM value */
    int32_t  str;        /* K_STR: offset in XprTree::strings; K_COL: name index */
    int32_t  strLen;     /* K_STR: length */
};

// One entry per distinct name, ignoring case. Its index in XprTree::names is what K_COL nodes
// store and what selects the entry in Binder::cols.
struct NameRef {
    int32_t off;         /* first spelling, offset in XprTree::strings */
    int32_t len;         /* its length */
    int32_t pos;         /* where it was first met */
};

}  // namespace

struct XprTree {
    std::vector<Node>    nodes;    /* every node; root last-made */
    std::vector<int32_t> lists;    /* node indices of IN items and AND/OR operands */
    std::vector<NameRef> names;    /* distinct names in order of first use */
    std::string          strings;  /* text literals and name spellings */
    // Stays -1 until the whole clause has parsed; xprBind refuses a tree with a negative root.
    int32_t              root = -1;
};

namespace {

/* ------------------------------------------------------------ Scanner */

enum TokKind : uint8_t { T_END, T_NAME, T_NUM, T_STR, T_MISS, T_OP, T_LP, T_RP, T_COMMA, T_BAD };

enum OpCode : uint8_t {
    O_EQ, O_NE, O_LT, O_LE, O_GT, O_GE,     /* same order as CmpOp */
    O_AND, O_OR, O_NOT, O_PLUS, O_MINUS, O_STAR, O_SLASH, O_POW, O_IN,
};

// One Token is reused for the whole scan. next() resets text, num and keyword but leaves op as it
// was, so op means something only after kind or keyword has been checked.
struct Token {
    TokKind     kind;    /* token class */
    OpCode      op;      /* T_OP: which; also set for keyword names */
    bool        keyword; /* T_NAME that is a reserved word (then op holds it) */
    int32_t     pos;     /* 0-based byte offset */
    int32_t     len;     /* bytes of the token in the clause */
    double      num;     /* T_NUM, T_MISS */
    std::string text;    /* T_STR: the value; T_NAME: the spelling */
};

struct Keyword {
    const char* word;
    OpCode      op;
};
// The words must be in upper case: keywordOf folds the clause text but not this table.
const Keyword kKeywords[] = {
    {"EQ", O_EQ}, {"NE", O_NE}, {"LT", O_LT}, {"LE", O_LE}, {"GT", O_GT}, {"GE", O_GE},
    {"AND", O_AND}, {"OR", O_OR}, {"NOT", O_NOT}, {"IN", O_IN},
};

inline bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isNameStart(char c) { return isAlpha(c) || c == '_' || c == '#'; }
inline bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
// Folds ASCII letters only and does not depend on the locale; other bytes pass through unchanged.
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

// Compares lengths first, so a prefix such as "NO" or a longer word such as "NOTE" is not taken
// for NOT. *op is written only on a match.
bool keywordOf(const char* s, size_t n, OpCode* op) {
    for (const Keyword& k : kKeywords) {
        size_t m = std::strlen(k.word);
        if (m != n) continue;
        size_t i = 0;
        while (i < n && upper(s[i]) == k.word[i]) i++;
        if (i == n) { *op = k.op; return true; }
    }
    return false;
}

// Left-associative operators build tall trees without deep parser recursion: 1+1+1 has height 3,
// and a sum of 1000 terms has height 1000. One more term is refused here, before gen() would have
// to recurse that far.
constexpr int32_t kMaxHeight = 1000;   /* tallest tree the binder walks */
constexpr int32_t kMaxName = 256;      /* longest name in bytes */

// Parsing methods return a node index, or -1 after a failure. xprParse fills this struct by
// position, so the order of the first six fields must not change without changing the initializer
// there.
struct Parser {
    const char* s;                 /* clause text */
    int32_t     n;                 /* its length */
    int32_t     i = 0;             /* scan position */
    Token       tok;               /* current token */
    XprTree*    tree;              /* tree being built */
    XprError*   err;               /* failure report, may be null */
    // Once set it stays set, even when comparison() steps the scan position back. next() then
    // yields T_BAD, which ends the parser's loops.
    bool        failed = false;    /* first failure wins */
    int32_t     depth = 0;         /* recursion depth of the descent */

    // Keeps the first report, because later failures are mostly consequences of it. Offsets count
    // from 0 and columns from 1, so an error at offset 4 is reported as column 5. The 160-byte cut
    // leaves room for the column suffix.
    void fail(int32_t status, const char* what, int32_t pos) {
        if (failed) return;
        failed = true;
        if (err != nullptr) {
            err->status = status;
            err->column = pos + 1;
            std::snprintf(err->message, sizeof err->message, "%.160s at column %d", what, (int)(pos + 1));
        }
    }

    /* ---- scanning ---- */

    void scanText(char q) {
        // Skips the opening quote. tok.pos still points at it, so an unterminated text is reported
        // where it starts.
        i++;
        for (;;) {
            if (i >= n) { fail(XPR_S_SYNTAX, "unterminated text", tok.pos); tok.kind = T_BAD; return; }
            char d = s[i++];
            // A backslash takes the next byte as it is, with no escape codes: \n gives the letter
            // n, and \' gives a quote that does not end the text.
            if (d == '\\') {
                if (i >= n) { fail(XPR_S_SYNTAX, "unterminated text", tok.pos); tok.kind = T_BAD; return; }
                tok.text += s[i++];
                continue;
            }
            if (d == q) {
                // Only the quote character that opened the text is doubled: 'it''s' gives it's,
                // while "it's" needs no doubling.
                if (i < n && s[i] == q) { tok.text += q; i++; continue; }   /* doubled quote */
                break;
            }
            tok.text += d;
        }
        // The limit applies to the decoded value, after escapes and doubled quotes have been
        // reduced, not to the bytes written in the clause.
        if (tok.text.size() > (size_t)XPR_MAX_CHAR) {
            fail(XPR_S_SYNTAX, "text longer than 32767 bytes", tok.pos);
            tok.kind = T_BAD;
            return;
        }
        tok.kind = T_STR;
    }

    void scanNumber() {
        int32_t b = i;
        while (i < n && isDigit(s[i])) i++;
        if (i < n && s[i] == '.') { i++; while (i < n && isDigit(s[i])) i++; }
        // The exponent is taken only if a digit follows the optional sign. In "5eq" the scan stops
        // at the 'e', and the check below then rejects the token, so a blank is needed between a
        // number and a word operator.
        if (i < n && (s[i] == 'e' || s[i] == 'E')) {
            int32_t e = i + 1;
            if (e < n && (s[e] == '+' || s[e] == '-')) e++;
            if (e < n && isDigit(s[e])) { i = e; while (i < n && isDigit(s[i])) i++; }
        }
        // A number must not run into a name or a second dot: "12ab" and "1.2.3" fail instead of
        // being split into two tokens.
        if (i < n && (isNameChar(s[i]) || s[i] == '.')) {
            fail(XPR_S_SYNTAX, "malformed number", tok.pos);
            tok.kind = T_BAD;
            return;
        }
        /* from_chars reads no leading '.'; give it a 0 in front */
        char buf[400];
        int32_t len = i - b;
        // The buffer holds the added 0 and the literal, so literals up to 398 bytes fit.
        if (len + 2 > (int32_t)sizeof buf) { fail(XPR_S_SYNTAX, "number too long", tok.pos); tok.kind = T_BAD; return; }
        buf[0] = '0';
        std::memcpy(buf + 1, s + b, (size_t)len);
        double v = 0;
        auto r = std::from_chars(buf, buf + len + 1, v);
        // The whole literal must be consumed and the value finite. 1e999, for example, comes back
        // with an out-of-range error and is refused, not turned into infinity.
        if (r.ec != std::errc() || r.ptr != buf + len + 1 || !std::isfinite(v)) {
            fail(XPR_S_SYNTAX, "number out of range", tok.pos);
            tok.kind = T_BAD;
            return;
        }
        tok.num = v;
        tok.kind = T_NUM;
    }

    void scanName() {
        int32_t b = i;
        for (;;) {
            while (i < n && isNameChar(s[i])) i++;
            /* a dot joins name parts, but never after a reserved word ("x eq.A") */
            if (i + 1 < n && s[i] == '.' && isNameStart(s[i + 1])) {
                OpCode op;
                // The test covers everything scanned since the start of the name. "eq.A" stops
                // before the dot and leaves .A as a missing value, while "a.eq.b" stays one name,
                // because "a.eq" is not a reserved word.
                if (keywordOf(s + b, (size_t)(i - b), &op)) break;
                i++;
                continue;
            }
            break;
        }
        tok.text.assign(s + b, (size_t)(i - b));
        // The limit counts the full dotted spelling, dots included.
        if (tok.text.size() > (size_t)kMaxName) { fail(XPR_S_SYNTAX, "name too long", tok.pos); tok.kind = T_BAD; return; }
        tok.kind = T_NAME;
        // A dotted name contains a dot and so cannot match a reserved word; "t.and" is an ordinary
        // name.
        tok.keyword = keywordOf(s + b, (size_t)(i - b), &tok.op);
    }

    // Completes an operator token and steps over its len bytes; tok.pos has already been set by
    // next().
    void op(OpCode o, int32_t len) {
        tok.kind = T_OP;
        tok.op = o;
        i += len;
    }

    // Advances to the next token and overwrites tok in place. Callers that still need the old text
    // or position must copy them first.
    void next() {
        if (failed) { tok.kind = T_BAD; return; }
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' ||
                         s[i] == '\v'))
            i++;
        tok.pos = i;
        tok.text.clear();
        tok.num = 0;
        tok.keyword = false;
        if (i >= n) { tok.kind = T_END; tok.len = 0; return; }
        char c = s[i];
        // The lookahead byte is 0 at the end of the clause, so the two-character operator tests
        // below do not read past the text.
        char d = i + 1 < n ? s[i + 1] : '\0';
        if (isNameStart(c)) {
            scanName();
        } else if (isDigit(c) || (c == '.' && isDigit(d))) {
            scanNumber();
        } else if (c == '.') {
            i++;
            if (i < n && (s[i] == '_' || isAlpha(s[i]))) {
                // A missing value is a dot and at most one letter or underscore. ".ab" and ".a.b"
                // are errors, not a missing value followed by a name.
                if (i + 1 < n && (isNameChar(s[i + 1]) || s[i + 1] == '.')) {
                    fail(XPR_S_SYNTAX, "malformed missing value", tok.pos);
                    tok.kind = T_BAD;
                    return;
                }
                tok.num = missingOf(s[i]);
                i++;
            } else {
                tok.num = fromBits(kStandardMissing);
            }
            tok.kind = T_MISS;
        } else if (c == '\'' || c == '"') {
            scanText(c);
        } else {
            switch (c) {
            case '(': tok.kind = T_LP; i++; break;
            case ')': tok.kind = T_RP; i++; break;
            case ',': tok.kind = T_COMMA; i++; break;
            case '=': op(O_EQ, 1); break;
            case '<': d == '=' ? op(O_LE, 2) : d == '>' ? op(O_NE, 2) : op(O_LT, 1); break;
            case '>': d == '=' ? op(O_GE, 2) : op(O_GT, 1); break;
            // Each of the three signs means "not equal" before '=' and NOT otherwise, so "x ^in
            // (1)" reads like "x not in (1)".
            case '^': case '~': case '!': d == '=' ? op(O_NE, 2) : op(O_NOT, 1); break;
            // One character is one operator here. "a && b" therefore gives two ANDs, and the
            // second fails where an operand is expected.
            case '&': op(O_AND, 1); break;
            case '|': op(O_OR, 1); break;
            case '+': op(O_PLUS, 1); break;
            case '-': op(O_MINUS, 1); break;
            case '*': d == '*' ? op(O_POW, 2) : op(O_STAR, 1); break;
            case '/': op(O_SLASH, 1); break;
            default: {
                char what[64];
                unsigned char u = (unsigned char)c;
                // Only printable ASCII is echoed; control bytes and bytes above 126 are shown in
                // hex, which keeps the message plain text.
                if (u > 32 && u < 127) std::snprintf(what, sizeof what, "unexpected character '%c'", c);
                else std::snprintf(what, sizeof what, "unexpected byte 0x%02X", (unsigned)u);
                fail(XPR_S_SYNTAX, what, tok.pos);
                tok.kind = T_BAD;
                return;
            }
            }
        }
        tok.len = i - tok.pos;
    }

    /* The current token is the operator or reserved word o. */
    bool isOp(OpCode o) const {
        // The kind must be tested as well, since tok.op can still hold the operator of an earlier
        // token.
        return (tok.kind == T_OP || (tok.kind == T_NAME && tok.keyword)) && tok.op == o;
    }

    /* ---- tree building ---- */

    int32_t make(NodeKind k, uint8_t o, int32_t pos, int32_t a, int32_t b) {
        // Does nothing after a failure, so callers test the returned index before they touch the
        // node.
        if (failed) return -1;
        int32_t h = 1;
        // A leaf has height 1 and a parent is one higher than its taller operand. Keeping the
        // height in the node avoids walking the tree again.
        if (a >= 0 && tree->nodes[(size_t)a].height + 1 > h) h = tree->nodes[(size_t)a].height + 1;
        if (b >= 0 && tree->nodes[(size_t)b].height + 1 > h) h = tree->nodes[(size_t)b].height + 1;
        if (h > kMaxHeight) { fail(XPR_S_SYNTAX, "clause nested too deeply", pos); return -1; }
        // Zero-initialized, so num, str and the list fields are 0 until the caller fills in those
        // its kind uses.
        Node nd{};
        nd.kind = k;
        nd.op = o;
        nd.pos = pos;
        nd.a = a;
        nd.b = b;
        nd.height = h;
        tree->nodes.push_back(nd);
        return (int32_t)tree->nodes.size() - 1;
    }

    int32_t makeList(NodeKind k, uint8_t o, int32_t pos, int32_t a, const std::vector<int32_t>& items) {
        // make() sees only operand a here; the list entries are added to the height afterwards.
        int32_t nd = make(k, o, pos, a, -1);
        if (nd < 0) return -1;
        int32_t h = tree->nodes[(size_t)nd].height;
        for (int32_t it : items) {
            int32_t ih = tree->nodes[(size_t)it].height + 1;
            if (ih > h) h = ih;
        }
        if (h > kMaxHeight) { fail(XPR_S_SYNTAX, "clause nested too deeply", pos); return -1; }
        // The reference is taken after make() has appended the node, and nothing below adds to
        // nodes while it is in use.
        Node& r = tree->nodes[(size_t)nd];
        r.height = h;
        r.listStart = (int32_t)tree->lists.size();
        r.listCount = (int32_t)items.size();
        // Entries are copied in one go after all operands have been parsed. Nested lists append
        // their own entries during that time, so writing each operand straight to lists would
        // break up the contiguous range that listStart and listCount describe.
        tree->lists.insert(tree->lists.end(), items.begin(), items.end());
        return nd;
    }

    // Finds a name regardless of case or adds it. "Age gt 1 and AGE lt 9" gives one entry, spelled
    // Age and positioned at its first use, so the resolver is asked for it once.
    int32_t nameIndex(const std::string& spelling, int32_t pos) {
        for (size_t k = 0; k < tree->names.size(); k++) {
            const NameRef& r = tree->names[k];
            if ((size_t)r.len != spelling.size()) continue;
            size_t j = 0;
            while (j < spelling.size() && upper(tree->strings[(size_t)r.off + j]) == upper(spelling[j])) j++;
            if (j == spelling.size()) return (int32_t)k;
        }
        NameRef r{(int32_t)tree->strings.size(), (int32_t)spelling.size(), pos};
        tree->strings += spelling;
        tree->names.push_back(r);
        return (int32_t)tree->names.size() - 1;
    }

    // Counts open parentheses, upcase calls, signs and NOTs. Callers lower depth again once the
    // nested part returns; after a failure the count no longer matters.
    bool enter() {
        if (++depth > XPR_MAX_DEPTH) { fail(XPR_S_SYNTAX, "clause nested too deeply", tok.pos); return false; }
        return true;
    }

    /* ---- grammar ---- */

    /* A literal of an IN list: [+|-] number, missing value or text. */
    int32_t listItem() {
        int32_t pos = tok.pos;
        // sign is kept apart from neg because a plus also demands a number: "+5" is fine, while
        // "-.A" and "+'x'" are errors.
        bool neg = false, sign = false;
        if (tok.kind == T_OP && (tok.op == O_MINUS || tok.op == O_PLUS)) {
            neg = tok.op == O_MINUS;
            sign = true;
            next();
        }
        if (tok.kind == T_NUM) {
            int32_t nd = make(K_NUM, 0, pos, -1, -1);
            // The sign is folded into the constant, with no K_NEG node, because the binder copies
            // num directly from list entries.
            if (nd >= 0) tree->nodes[(size_t)nd].num = neg ? -tok.num : tok.num;
            next();
            return nd;
        }
        if (!sign && tok.kind == T_MISS) {
            int32_t nd = make(K_NUM, 0, pos, -1, -1);
            if (nd >= 0) tree->nodes[(size_t)nd].num = tok.num;
            next();
            return nd;
        }
        if (!sign && tok.kind == T_STR) return textLiteral();
        fail(XPR_S_SYNTAX, sign ? "number expected" : "constant expected in IN list", tok.pos);
        return -1;
    }

    int32_t textLiteral() {
        int32_t nd = make(K_STR, 0, tok.pos, -1, -1);
        if (nd >= 0) {
            // The token's text must be copied before next() clears it. The offset is taken before
            // the append, so it points at the first byte of this literal.
            tree->nodes[(size_t)nd].str = (int32_t)tree->strings.size();
            tree->nodes[(size_t)nd].strLen = (int32_t)tok.text.size();
            tree->strings += tok.text;
        }
        next();
        return nd;
    }

    int32_t primary() {
        if (failed) return -1;
        switch (tok.kind) {
        case T_NUM:
        // A missing value is an ordinary numeric constant from here on; its NaN pattern travels in
        // num.
        case T_MISS: {
            int32_t nd = make(K_NUM, 0, tok.pos, -1, -1);
            if (nd >= 0) tree->nodes[(size_t)nd].num = tok.num;
            next();
            return nd;
        }
        case T_STR:
            return textLiteral();
        case T_LP: {
            // Kept for the error message: "(a eq 1" reports the opening parenthesis at column 1,
            // not the end of the clause.
            int32_t open = tok.pos;
            if (!enter()) return -1;
            next();
            int32_t r = orExpr();
            depth--;
            if (r < 0) return -1;
            if (tok.kind != T_RP) {
                fail(XPR_S_SYNTAX, tok.kind == T_END ? "')' missing for '(' opened earlier" : "')' expected",
                     tok.kind == T_END ? open : tok.pos);
                return -1;
            }
            next();
            return r;
        }
        case T_NAME: {
            if (tok.keyword) { fail(XPR_S_SYNTAX, "operand expected", tok.pos); return -1; }
            // Copied because next() overwrites tok, and only the following token shows whether
            // this is a column or a function call.
            std::string spelling = tok.text;
            int32_t pos = tok.pos;
            next();
            if (tok.kind != T_LP) {
                int32_t nd = make(K_COL, 0, pos, -1, -1);
                if (nd >= 0) tree->nodes[(size_t)nd].str = nameIndex(spelling, pos);
                return nd;
            }
            std::string up;
            for (char c : spelling) up += upper(c);
            // upcase is the one function known here. Without a parenthesis after it, the same word
            // is a plain column name.
            if (up != "UPCASE") { fail(XPR_S_SYNTAX, "unknown function", pos); return -1; }
            if (!enter()) return -1;
            next();
            int32_t arg = orExpr();
            depth--;
            if (arg < 0) return -1;
            if (tok.kind != T_RP) { fail(XPR_S_SYNTAX, "')' expected after the argument of upcase", tok.pos); return -1; }
            next();
            return make(K_UPCASE, 0, pos, arg, -1);
        }
        case T_END:
            fail(XPR_S_SYNTAX, "clause ends where an operand is expected", tok.pos);
            return -1;
        // The scanner has already reported the failure.
        case T_BAD:
            return -1;
        default:
            fail(XPR_S_SYNTAX, "operand expected", tok.pos);
            return -1;
        }
    }

    /* primary [ ** unary ]: right to left, and unary minus binds looser than ** */
    int32_t power() {
        int32_t left = primary();
        if (left < 0 || !isOp(O_POW)) return left;
        int32_t pos = tok.pos;
        next();
        // The right operand goes through unary(), so 2**-1 is accepted and 2**3**2 is 2**9 = 512.
        // Since unary() calls power() for its operand, -2**2 is -(2**2) = -4.
        int32_t right = unary();
        if (right < 0) return -1;
        return make(K_ARITH, A_POW, pos, left, right);
    }

    int32_t unary() {
        if (tok.kind == T_OP && (tok.op == O_MINUS || tok.op == O_PLUS)) {
            bool neg = tok.op == O_MINUS;
            int32_t pos = tok.pos;
            if (!enter()) return -1;
            next();
            int32_t a = unary();
            depth--;
            if (a < 0) return -1;
            // A plus sign makes no node; the operand is returned as it is.
            return neg ? make(K_NEG, 0, pos, a, -1) : a;
        }
        return power();
    }

    int32_t mul() {
        int32_t left = unary();
        while (left >= 0 && tok.kind == T_OP && (tok.op == O_STAR || tok.op == O_SLASH)) {
            uint8_t o = tok.op == O_STAR ? A_MUL : A_DIV;
            int32_t pos = tok.pos;
            next();
            int32_t right = unary();
            if (right < 0) return -1;
            // The result becomes the left operand of the next round, so the operators group from
            // the left: 8/4/2 is (8/4)/2 = 1.
            left = make(K_ARITH, o, pos, left, right);
        }
        return left;
    }

    int32_t add() {
        int32_t left = mul();
        while (left >= 0 && tok.kind == T_OP && (tok.op == O_PLUS || tok.op == O_MINUS)) {
            uint8_t o = tok.op == O_PLUS ? A_ADD : A_SUB;
            int32_t pos = tok.pos;
            next();
            int32_t right = mul();
            if (right < 0) return -1;
            // Groups from the left as in mul(): 10-4-3 is (10-4)-3 = 3.
            left = make(K_ARITH, o, pos, left, right);
        }
        return left;
    }

    bool isCmp() const {
        // Works because the six comparisons come first in OpCode; a new operator must be added
        // after O_GE.
        return (tok.kind == T_OP || (tok.kind == T_NAME && tok.keyword)) && tok.op <= O_GE;
    }

    int32_t comparison() {
        int32_t left = add();
        if (left < 0) return -1;
        if (isCmp()) {
            // Copied as a CmpOp: O_LE and C_LE are both 3, for example.
            uint8_t o = tok.op;
            int32_t pos = tok.pos;
            next();
            int32_t right = add();
            if (right < 0) return -1;
            // "a lt b lt c" is refused here, but "(a lt b) lt c" is allowed, since the
            // parenthesized part is a primary with value 0 or 1.
            if (isCmp() || isOp(O_IN)) { fail(XPR_S_SYNTAX, "comparisons cannot be chained", tok.pos); return -1; }
            return make(K_CMP, o, pos, left, right);
        }
        bool negated = false;
        int32_t pos = tok.pos;
        if (isOp(O_NOT)) {
            /* "x not in (...)": look one token ahead */
            int32_t save = i;
            Token t = tok;
            next();
            // Restoring both the scan position and the token undoes the lookahead. The NOT is left
            // for the caller, which reports it as an unexpected operator. A scan failure during
            // the lookahead is kept, since failed is not restored.
            if (!isOp(O_IN)) { i = save; tok = t; return left; }
            negated = true;
        }
        if (!isOp(O_IN)) return left;
        next();
        if (tok.kind != T_LP) { fail(XPR_S_SYNTAX, "'(' expected after IN", tok.pos); return -1; }
        next();
        std::vector<int32_t> items;
        // The comma is optional and may also trail: "(1 -2, 3,)" gives the three items 1, -2 and
        // 3. A comma in first place fails in listItem().
        while (tok.kind != T_RP) {
            if (tok.kind == T_END) { fail(XPR_S_SYNTAX, "')' missing at the end of the IN list", tok.pos); return -1; }
            int32_t it = listItem();
            if (it < 0) return -1;
            items.push_back(it);
            if (tok.kind == T_COMMA) next();
        }
        if (items.empty()) { fail(XPR_S_SYNTAX, "empty IN list", tok.pos); return -1; }
        next();
        int32_t r = makeList(K_IN, negated ? 1 : 0, pos, left, items);
        if (r >= 0 && (isCmp() || isOp(O_IN))) { fail(XPR_S_SYNTAX, "comparisons cannot be chained", tok.pos); return -1; }
        return r;
    }

    // NOT binds looser than comparisons, so "not a eq 1" means not (a eq 1); it binds tighter than
    // AND.
    int32_t notExpr() {
        if (isOp(O_NOT)) {
            int32_t pos = tok.pos;
            if (!enter()) return -1;
            next();
            int32_t a = notExpr();
            depth--;
            if (a < 0) return -1;
            return make(K_NOT, 0, pos, a, -1);
        }
        return comparison();
    }

    // Gathers operands joined by the same word into one node. "a and b and c" is one K_AND with
    // three entries, so long chains do not add height. A single operand is returned without a
    // wrapper.
    int32_t chain(NodeKind k, OpCode word, int32_t (Parser::*sub)()) {
        int32_t first = (this->*sub)();
        if (first < 0 || !isOp(word)) return first;
        int32_t pos = tok.pos;
        std::vector<int32_t> items{first};
        while (isOp(word)) {
            next();
            int32_t right = (this->*sub)();
            if (right < 0) return -1;
            items.push_back(right);
        }
        return makeList(k, 0, pos, -1, items);
    }
    // AND is the operand level of OR, so "a or b and c" means a or (b and c).
    int32_t andExpr() { return chain(K_AND, O_AND, &Parser::notExpr); }
    int32_t orExpr() { return chain(K_OR, O_OR, &Parser::andExpr); }
};

void clearError(XprError* err) {
    if (err == nullptr) return;
    err->status = XPR_OK;
    err->column = 0;
    err->message[0] = '\0';
}

// A negative pos marks a failure with no place in the clause: the column is 0 and the message has
// no column suffix.
void setError(XprError* err, int32_t status, int32_t pos, const char* text) {
    if (err == nullptr) return;
    err->status = status;
    err->column = pos < 0 ? 0 : pos + 1;
    if (pos < 0) std::snprintf(err->message, sizeof err->message, "%.180s", text);
    else std::snprintf(err->message, sizeof err->message, "%.160s at column %d", text, (int)(pos + 1));
}

}  // namespace

/* ------------------------------------------------------------ Parsing */

int32_t xprParse(const char* text, size_t len, XprTree** out, XprError* err) {
    clearError(err);
    // A null text is accepted with length 0; it then fails as an empty clause, like a clause of
    // blanks.
    if (out == nullptr || (text == nullptr && len != 0)) {
        setError(err, XPR_S_BADARG, -1, "no clause text");
        return XPR_S_BADARG;
    }
    *out = nullptr;
    // Checked before len is narrowed to int32_t, the type of all offsets in the tree.
    if (len > (size_t)XPR_MAX_TEXT) {
        setError(err, XPR_S_SYNTAX, -1, "clause longer than 1 MiB");
        return XPR_S_SYNTAX;
    }
    XprTree* t = new (std::nothrow) XprTree();
    if (t == nullptr) {
        setError(err, XPR_S_NOMEM, -1, "no memory for the clause");
        return XPR_S_NOMEM;
    }
    /* a token makes at most one node and one list entry */
    t->nodes.reserve(len + 1);
    t->lists.reserve(len + 1);
    t->strings.reserve(len + 1);
    // Filled by position as s, n, i, tok, tree, err; failed and depth keep their defaults.
    Parser p{text, (int32_t)len, 0, Token{}, t, err};
    // The grammar methods expect the current token to be loaded already, so the first one is read
    // before orExpr() starts.
    p.next();
    if (p.tok.kind == T_END) p.fail(XPR_S_SYNTAX, "empty clause", 0);
    int32_t root = p.failed ? -1 : p.orExpr();
    // orExpr() stops at the first token it cannot use. Anything left over is an error, so "a eq 1
    // b" is not silently cut to "a eq 1".
    if (root >= 0 && p.tok.kind != T_END) {
        p.fail(XPR_S_SYNTAX, p.tok.kind == T_RP ? "')' without '('" : "operator or end of clause expected",
               p.tok.pos);
    }
    if (p.failed || root < 0) {
        if (!p.failed) setError(err, XPR_S_SYNTAX, p.tok.pos, "clause does not parse");
        delete t;
        return XPR_S_SYNTAX;
    }
    t->root = root;
    *out = t;
    return XPR_OK;
}

int32_t xprNameCount(const XprTree* tree) { return tree == nullptr ? 0 : (int32_t)tree->names.size(); }

// The bytes are not zero-terminated, so the caller needs *len. The pointer goes into the tree and
// is valid until xprFreeTree. A bad index gives null and length 0.
const char* xprName(const XprTree* tree, int32_t i, int32_t* len) {
    if (tree == nullptr || i < 0 || (size_t)i >= tree->names.size()) {
        if (len) *len = 0;
        return nullptr;
    }
    const NameRef& r = tree->names[(size_t)i];
    if (len) *len = r.len;
    return tree->strings.data() + r.off;
}

// A bound program copies its constants and offsets, so the tree may be freed once xprBind has
// returned.
void xprFreeTree(XprTree* tree) { delete tree; }

/* ------------------------------------------------------------ Program */

namespace {

enum InsOp : uint8_t {
    I_NUM,     /* push d */
    I_STR,     /* push text at b (program strings), length a */
    I_LDN,     /* push the double at row + b */
    I_LDS,     /* push the a bytes at row + b */
    I_UPC,     /* top text upper-cased into scratch + b */
    I_NEG,     /* top = -top */
    I_ARITH,   /* top-1 = top-1 (sub) top */
    I_CMPN,    /* numbers: top-1 = top-1 (sub) top as 0/1 */
    I_CMPS,    /* texts: likewise */
    I_INN,     /* top in numbers[b .. b+a); sub 1 negates */
    I_INS,     /* top in texts of list entries [b .. b+a); sub 1 negates */
    I_TRUTHN,  /* top = 1 when neither 0 nor missing, else 0 */
    I_TRUTHS,  /* top text = 1 when not blank, else 0 */
    I_NOT,     /* top = 1 - top (top is 0/1) */
    I_JF,      /* top 0: jump to a keeping it; else pop */
    I_JT,      /* top 1: jump to a keeping it; else pop */
};

// The meaning of a and b depends on op, as listed in InsOp. Texts are held as offsets because the
// program's strings may still move while it is being built.
struct Ins {
    InsOp   op;       /* what to do */
    uint8_t sub;      /* ArithOp, CmpOp or the NOT IN flag */
    int32_t a;        /* length, count or jump target */
    int64_t b;        /* row offset, string, list or scratch offset */
    double  d;        /* I_NUM constant */
};

// Carries no type tag. The binder's type checks decide which member an instruction reads, so a
// wrong check there would make xprTest read a stale pointer or number.
struct Slot {
    double         num;   /* numbers and truth values */
    const uint8_t* s;     /* texts */
    int32_t        n;     /* text length */
};

struct TextRef {
    int64_t off;          /* in XprProgram::strings */
    int32_t len;
};

}  // namespace

// Holds the working memory as well as the code: xprTest writes to scratch and stack, so one
// program must not test rows on two threads at the same time.
struct XprProgram {
    std::vector<Ins>     code;      /* postfix program */
    std::vector<double>  numbers;   /* numeric IN lists */
    std::vector<TextRef> texts;     /* text IN lists */
    std::string          strings;   /* text constants */
    // Separate regions let two results be live at once, as in upcase(a) eq upcase(b).
    std::vector<uint8_t> scratch;   /* results of upcase, one region per instruction */
    std::vector<Slot>    stack;     /* value stack, as deep as the program needs */
};

namespace {

struct Binder {
    const XprTree*         t;
    XprProgram*            p;
    std::vector<XprColumn> cols;     /* one per tree name */
    XprError*              err;
    // Follows the value stack at compile time. Each gen() call that succeeds leaves it one higher
    // than before, and maxDepth then sizes the run-time stack.
    int32_t                depth = 0;
    int32_t                maxDepth = 0;

    void push() { if (++depth > maxDepth) maxDepth = depth; }
    void emit(InsOp op, uint8_t sub, int32_t a, int64_t b, double d = 0) {
        p->code.push_back(Ins{op, sub, a, b, d});
    }

    /* Emit node nd; *type gets its value type and *width the longest text it gives. */
    int32_t gen(int32_t nd, int32_t* type, int32_t* width) {
        // The tree is const, so this reference stays valid through the recursion; the recursion
        // depth is bounded by the node height checked in make().
        const Node& x = t->nodes[(size_t)nd];
        // The widths start at 0 because a numeric operand leaves *width untouched.
        int32_t ta = 0, tb = 0, wa = 0, wb = 0, st;
        switch (x.kind) {
        case K_NUM:
            emit(I_NUM, 0, 0, 0, x.num);
            push();
            *type = XPR_NUMERIC;
            return XPR_OK;
        case K_STR:
            // The offset is read before the append below; in the other order it would point past
            // the text.
            emit(I_STR, 0, x.strLen, (int64_t)p->strings.size());
            p->strings.append(t->strings, (size_t)x.str, (size_t)x.strLen);
            push();
            *type = XPR_CHAR;
            *width = x.strLen;
            return XPR_OK;
        case K_COL: {
            const XprColumn& c = cols[(size_t)x.str];
            emit(c.type == XPR_NUMERIC ? I_LDN : I_LDS, 0, c.length, c.offset);
            push();
            *type = c.type;
            *width = c.length;
            return XPR_OK;
        }
        case K_UPCASE:
            if ((st = gen(x.a, &ta, &wa)) != XPR_OK) return st;
            if (ta != XPR_CHAR) { setError(err, XPR_S_TYPE, x.pos, "upcase needs a text"); return XPR_S_TYPE; }
            // Reserves wa bytes, the exact run-time length of the operand, because columns,
            // literals and upcase results all have fixed widths. xprTest writes there without
            // checking.
            emit(I_UPC, 0, wa, (int64_t)p->scratch.size());
            p->scratch.resize(p->scratch.size() + (size_t)wa);
            *type = XPR_CHAR;
            *width = wa;
            return XPR_OK;
        case K_NEG:
            if ((st = gen(x.a, &ta, &wa)) != XPR_OK) return st;
            if (ta != XPR_NUMERIC) { setError(err, XPR_S_TYPE, x.pos, "minus sign before a text"); return XPR_S_TYPE; }
            emit(I_NEG, 0, 0, 0);
            *type = XPR_NUMERIC;
            return XPR_OK;
        case K_ARITH:
            if ((st = gen(x.a, &ta, &wa)) != XPR_OK) return st;
            if ((st = gen(x.b, &tb, &wb)) != XPR_OK) return st;
            if (ta != XPR_NUMERIC || tb != XPR_NUMERIC) {
                setError(err, XPR_S_TYPE, x.pos, "arithmetic needs numbers, not texts");
                return XPR_S_TYPE;
            }
            emit(I_ARITH, x.op, 0, 0);
            // Two operands were pushed and one result remains.
            depth--;
            *type = XPR_NUMERIC;
            return XPR_OK;
        case K_CMP:
            if ((st = gen(x.a, &ta, &wa)) != XPR_OK) return st;
            if ((st = gen(x.b, &tb, &wb)) != XPR_OK) return st;
            // No conversion takes place between texts and numbers: name eq 5 on a text column is a
            // bind error.
            if (ta != tb) { setError(err, XPR_S_TYPE, x.pos, "a text is compared with a number"); return XPR_S_TYPE; }
            emit(ta == XPR_NUMERIC ? I_CMPN : I_CMPS, x.op, 0, 0);
            depth--;
            *type = XPR_NUMERIC;
            return XPR_OK;
        case K_IN: {
            if ((st = gen(x.a, &ta, &wa)) != XPR_OK) return st;
            // Marks where this list begins in the shared array, before its items are appended.
            int64_t start = ta == XPR_NUMERIC ? (int64_t)p->numbers.size() : (int64_t)p->texts.size();
            for (int32_t k = 0; k < x.listCount; k++) {
                const Node& it = t->nodes[(size_t)t->lists[(size_t)(x.listStart + k)]];
                // listItem() makes only K_STR and K_NUM nodes, so everything that is not a text is
                // a number.
                int32_t itType = it.kind == K_STR ? XPR_CHAR : XPR_NUMERIC;
                if (itType != ta) {
                    setError(err, XPR_S_TYPE, it.pos,
                             ta == XPR_NUMERIC ? "a text in the IN list of a number" : "a number in the IN list of a text");
                    return XPR_S_TYPE;
                }
                if (ta == XPR_NUMERIC) {
                    p->numbers.push_back(it.num);
                } else {
                    p->texts.push_back(TextRef{(int64_t)p->strings.size(), it.strLen});
                    p->strings.append(t->strings, (size_t)it.str, (size_t)it.strLen);
                }
            }
            emit(ta == XPR_NUMERIC ? I_INN : I_INS, x.op, x.listCount, start);
            *type = XPR_NUMERIC;
            return XPR_OK;
        }
        case K_NOT:
            if ((st = gen(x.a, &ta, &wa)) != XPR_OK) return st;
            // The operand is reduced to 0 or 1 first, because I_NOT expects a truth value: "not 5"
            // becomes 1 and then 0, and "not ." becomes 1.
            emit(ta == XPR_NUMERIC ? I_TRUTHN : I_TRUTHS, 0, 0, 0);
            emit(I_NOT, 0, 0, 0);
            *type = XPR_NUMERIC;
            return XPR_OK;
        case K_AND:
        case K_OR: {
            std::vector<size_t> jumps;
            for (int32_t k = 0; k < x.listCount; k++) {
                if ((st = gen(t->lists[(size_t)(x.listStart + k)], &ta, &wa)) != XPR_OK) return st;
                emit(ta == XPR_NUMERIC ? I_TRUTHN : I_TRUTHS, 0, 0, 0);
                if (k + 1 < x.listCount) {
                    // The target is unknown until the remaining operands are emitted, so the
                    // position is noted and patched after the loop.
                    jumps.push_back(p->code.size());
                    emit(x.kind == K_AND ? I_JF : I_JT, 0, 0, 0);
                    // Models the path that does not jump, where the tested value is popped. On the
                    // jump the value stays as the result, so both paths reach the target with the
                    // same stack height.
                    depth--;
                }
            }
            // The target is the instruction after the last operand and may equal the code size.
            // For "x eq 1 and y eq 2" the jump is at 4 and its target is 9, the end of the
            // program.
            for (size_t j : jumps) p->code[j].a = (int32_t)p->code.size();
            *type = XPR_NUMERIC;
            return XPR_OK;
        }
        }
        setError(err, XPR_S_SYNTAX, x.pos, "unknown node");
        return XPR_S_SYNTAX;
    }
};

/* The row column a resolver described, checked; XPR_OK or XPR_S_BADARG with the reason. */
int32_t checkColumn(const XprColumn& c, const char** why) {
    // The row length is not known here. Rows given to xprTest must cover offset plus length of
    // each column, since the loads there do no range check.
    if (c.type != XPR_NUMERIC && c.type != XPR_CHAR) { *why = "has a type other than numeric or character"; return XPR_S_BADARG; }
    if (c.offset < 0) { *why = "has a negative offset"; return XPR_S_BADARG; }
    // I_LDN copies exactly 8 bytes.
    if (c.type == XPR_NUMERIC && c.length != 8) { *why = "is numeric with a width other than 8"; return XPR_S_BADARG; }
    if (c.type == XPR_CHAR && (c.length < 1 || c.length > XPR_MAX_CHAR)) { *why = "has a width outside 1..32767"; return XPR_S_BADARG; }
    return XPR_OK;
}

}  // namespace

/* ------------------------------------------------------------ Binding */

int32_t xprBind(const XprTree* tree, XprResolver resolve, void* ctx, XprProgram** out, XprError* err) {
    clearError(err);
    // A resolver is needed only if the clause has names; "1 eq 1" binds without one.
    if (out == nullptr || tree == nullptr || tree->root < 0 || (resolve == nullptr && !tree->names.empty())) {
        setError(err, XPR_S_BADARG, -1, "no clause or no resolver");
        if (out) *out = nullptr;
        return XPR_S_BADARG;
    }
    *out = nullptr;
    XprProgram* p = new (std::nothrow) XprProgram();
    if (p == nullptr) { setError(err, XPR_S_NOMEM, -1, "no memory for the clause"); return XPR_S_NOMEM; }
    Binder b{tree, p, {}, err};
    /* the program's containers are sized from the tree once */
    size_t nn = tree->nodes.size();
    b.cols.reserve(tree->names.size());
    // An operand of AND or OR costs its own instruction, a truth test and a jump; the extra one is
    // for the closing text test.
    p->code.reserve(3 * nn + 1);
    p->numbers.reserve(tree->lists.size());
    p->texts.reserve(tree->lists.size());
    p->strings.reserve(tree->strings.size());
    for (const NameRef& r : tree->names) {
        // Starts with zeros. If the resolver reports success but leaves them, checkColumn refuses
        // the column, because a length of 0 is invalid for either type.
        XprColumn c{0, 0, 0};
        const char* name = tree->strings.data() + r.off;
        // Any nonzero result means not found. Names are resolved in order of first use, so cols
        // ends up in the order that K_COL indexes.
        if (resolve(ctx, name, r.len, &c) != 0) {
            char what[160];
            // The name is cut to 100 bytes so that the message fits the buffer; the precision also
            // matters because the name is not zero-terminated.
            std::snprintf(what, sizeof what, "unknown column %.*s", (int)(r.len > 100 ? 100 : r.len), name);
            setError(err, XPR_S_NOCOL, r.pos, what);
            delete p;
            return XPR_S_NOCOL;
        }
        const char* why = nullptr;
        if (checkColumn(c, &why) != XPR_OK) {
            char what[160];
            std::snprintf(what, sizeof what, "column %.*s %.50s", (int)(r.len > 100 ? 100 : r.len), name, why);
            setError(err, XPR_S_BADARG, r.pos, what);
            delete p;
            return XPR_S_BADARG;
        }
        b.cols.push_back(c);
    }
    int32_t type = 0, width = 0;
    int32_t st = b.gen(tree->root, &type, &width);
    if (st != XPR_OK) { delete p; return st; }
    // A clause that is just a text, such as a column name alone, selects the rows where it is not
    // blank. A numeric result needs no such step, as xprTest tests it itself.
    if (type == XPR_CHAR) p->code.push_back(Ins{I_TRUTHS, 0, 0, 0, 0});
    // Sized once here. xprTest never grows it and does not check for overflow, so push() and the
    // depth changes in gen() must match what each instruction does.
    p->stack.resize((size_t)b.maxDepth + 1);
    *out = p;
    return XPR_OK;
}

void xprFreeProgram(XprProgram* prog) { delete prog; }

/* ------------------------------------------------------------ Testing rows */

int32_t xprCompareNumbers(double a, double b) {
    // Gives a total order in which missing values come before all numbers, so a missing value is
    // less than -1e300.
    bool ma = isMissing(a), mb = isMissing(b);
    if (ma || mb) {
        if (!(ma && mb)) return ma ? -1 : 1;
        /* the patterns run down from ._ through . and .A to .Z: the complement orders them */
        uint64_t x = ~bitsOf(a), y = ~bitsOf(b);
        // Complemented, ._ starts with 0x000000, . with 0x000001 and .A with 0x000002, so they
        // ascend in that order. Two missing values are equal only if all 64 bits agree.
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Neither operand is a NaN here, so 0 means truly equal; 0 and -0 compare equal.
    return a < b ? -1 : (a > b ? 1 : 0);
}

namespace {

inline bool cmpHolds(int c, uint8_t op) {
    switch (op) {
    case C_EQ: return c == 0;
    case C_NE: return c != 0;
    case C_LT: return c < 0;
    case C_LE: return c <= 0;
    case C_GT: return c > 0;
    default:   return c >= 0;
    }
}

/* Arithmetic on the host's numbers: a missing operand gives itself, a result that is no finite number gives . */
inline double arith(uint8_t op, double a, double b) {
    // The left operand wins when both are missing: .A + .B gives .A.
    if (isMissing(a)) return a;
    if (isMissing(b)) return b;
    double r;
    switch (op) {
    case A_ADD: r = a + b; break;
    case A_SUB: r = a - b; break;
    case A_MUL: r = a * b; break;
    // Division by zero is turned into NaN here and becomes the standard missing value below, for
    // 5/0 as well as 0/0.
    case A_DIV: r = b == 0 ? NAN : a / b; break;
    default:    r = std::pow(a, b); break;
    }
    // Also catches overflow and undefined powers: 1e308*10 and (-1)**0.5 both give the plain dot.
    // The exact pattern matters, because xprCompareNumbers compares the bits of missing values.
    return std::isfinite(r) ? r : fromBits(kStandardMissing);
}

}  // namespace

int32_t xprTest(XprProgram* prog, const uint8_t* row) {
    if (prog == nullptr || row == nullptr) return 0;
    // Points one before the first slot, meaning an empty stack; pushes increment first, so the
    // first value lands in slot 0.
    Slot* sp = prog->stack.data() - 1;   /* top of stack */
    const Ins* code = prog->code.data();
    const int32_t n = (int32_t)prog->code.size();
    const uint8_t* strings = reinterpret_cast<const uint8_t*>(prog->strings.data());
    for (int32_t pc = 0; pc < n; pc++) {
        const Ins& in = code[pc];
        switch (in.op) {
        case I_NUM: (++sp)->num = in.d; break;
        case I_STR: ++sp; sp->s = strings + in.b; sp->n = in.a; break;
        // memcpy is used because a column may start at an offset that is not aligned for a double.
        case I_LDN: std::memcpy(&(++sp)->num, row + in.b, 8); break;
        case I_LDS: ++sp; sp->s = row + in.b; sp->n = in.a; break;
        case I_UPC: {
            // The result goes to the program's own memory, so the row is left unchanged.
            uint8_t* dst = prog->scratch.data() + in.b;
            for (int32_t k = 0; k < sp->n; k++) {
                uint8_t c = sp->s[k];
                dst[k] = (c >= 'a' && c <= 'z') ? (uint8_t)(c - 32) : c;
            }
            sp->s = dst;
            break;
        }
        // Negating a NaN would flip its sign bit and turn the missing value into a different
        // pattern, so missing values are left alone.
        case I_NEG: if (!isMissing(sp->num)) sp->num = -sp->num; break;
        case I_ARITH: sp[-1].num = arith(in.sub, sp[-1].num, sp[0].num); sp--; break;
        case I_CMPN: sp[-1].num = cmpHolds(xprCompareNumbers(sp[-1].num, sp[0].num), in.sub) ? 1 : 0; sp--; break;
        case I_CMPS: sp[-1].num = cmpHolds(compareText(sp[-1].s, sp[-1].n, sp[0].s, sp[0].n), in.sub) ? 1 : 0; sp--; break;
        case I_INN: {
            bool found = false;
            const double* v = prog->numbers.data() + in.b;
            // Uses the ordering function and not ==, so that a missing value in the list matches
            // the same missing value in the row.
            for (int32_t k = 0; k < in.a && !found; k++) found = xprCompareNumbers(sp->num, v[k]) == 0;
            // Comparing with the flag inverts the result for NOT IN: for 5 in the list 1, 5, 9,
            // found is true, so IN gives 1 and NOT IN gives 0.
            sp->num = found != (in.sub != 0) ? 1 : 0;
            break;
        }
        case I_INS: {
            bool found = false;
            const TextRef* v = prog->texts.data() + in.b;
            for (int32_t k = 0; k < in.a && !found; k++)
                found = compareText(sp->s, sp->n, strings + v[k].off, v[k].len) == 0;
            sp->num = found != (in.sub != 0) ? 1 : 0;
            break;
        }
        case I_TRUTHN: sp->num = numTrue(sp->num) ? 1 : 0; break;
        // Reads the text members and writes num of the same slot; from here on the slot holds a
        // number.
        case I_TRUTHS: sp->num = textTrue(sp->s, sp->n) ? 1 : 0; break;
        case I_NOT: sp->num = sp->num != 0 ? 0 : 1; break;
        // The target is reduced by one because the loop adds one: target 9 sets pc to 8, and the
        // next round is at 9 or ends the program.
        case I_JF: if (sp->num == 0) pc = in.a - 1; else sp--; break;
        case I_JT: if (sp->num != 0) pc = in.a - 1; else sp--; break;
        }
    }
    // The root need not be a comparison: for a numeric column alone, 30 selects the row, while 0
    // and missing values do not.
    return numTrue(sp->num) ? 1 : 0;
}

}  // namespace qovx
