/*
** First WHERE evaluator of host tables: comparisons (EQ NE LT LE GT GE and
** their symbols), IN, AND, OR, NOT, upcase(), numeric and quoted-text
** literals and the missing value ".". Called through where.h by the table
** routines; a clause is a tree of data, never text that is run.
*/
#include "where.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "tables_impl.h"

namespace qovtab {

/* ------------------------------------------------------------ Trees */

enum NodeKind : int32_t { N_NUM, N_STR, N_COL, N_UPCASE, N_CMP, N_IN, N_AND, N_OR, N_NOT };
// The order must match the ops table in cmpOp(), whose index is stored as the operator: "LE" is
// found at index 3, which is C_LE.
enum CmpOp : int32_t { C_EQ, C_NE, C_LT, C_LE, C_GT, C_GE };

// A node owns its kids through plain pointers, so freeing the root with whereFreeAst() frees the
// whole tree and a kid must hang under one parent only.
struct WhereAst {
    NodeKind kind;                 /* what the node is */
    int32_t op = 0;                /* CmpOp for N_CMP; 1 = NOT IN for N_IN */
    double num = 0;                /* N_NUM value */
    std::string text;              /* N_STR value or N_COL name */
    std::vector<WhereAst*> kids;   /* operands; N_IN: operand then the list */
};

// Bound copy of a WhereAst node. It holds its own text and the column's type, width and offset,
// and points neither into the parsed tree nor into the column list, so both may be freed while the
// bound clause stays in use.
struct WhereEval {
    NodeKind kind;                 /* as in the tree */
    int32_t op = 0;
    double num = 0;
    std::string text;              /* N_STR value */
    int32_t type = 0;              /* N_COL: column type */
    int32_t length = 0;            /* N_COL: width */
    int64_t offset = 0;            /* N_COL: place in the record */
    // Each upcase node has its own buffer, so upcase(a) = upcase(b) can hold both results at once.
    // Since a test writes here, one bound clause must not be tested by two threads at the same
    // time.
    std::string scratch;           /* N_UPCASE result */
    std::vector<WhereEval*> kids;
};

// Frees the kids before the node and accepts null, so the parser's error paths can hand over
// whatever they have built.
void whereFreeAst(WhereAst* a) {
    if (!a) return;
    for (WhereAst* k : a->kids) whereFreeAst(k);
    delete a;
}

void whereFreeEval(WhereEval* e) {
    if (!e) return;
    for (WhereEval* k : e->kids) whereFreeEval(k);
    delete e;
}

/* ------------------------------------------------------------ Scanner */

namespace {

enum TokKind { T_END, T_NAME, T_NUM, T_STR, T_MISSING, T_OP, T_LP, T_RP, T_COMMA, T_BAD };

struct Token {
    TokKind kind;        /* token class */
    std::string text;    /* name (upper case), text value, or operator spelling */
    double num;          /* number value */
    size_t pos;          /* offset in the clause */
};

constexpr int kMaxDepth = 200;   /* nesting limit: deeper clauses are refused, not recursed */

// Recursive descent with one token of lookahead in tok. Precedence from loosest to tightest is
// orExpr, andExpr, notExpr, comparison, operand, so a OR b AND c groups as a OR (b AND c). A
// parsing method returns a tree the caller owns, or null after a failure.
struct Parser {
    const char* s;
    size_t n;
    // Offset of the first character after tok, not of tok itself, which is in tok.pos.
    size_t i = 0;
    Token tok;
    std::string* message;
    bool failed = false;
    // Levels of operand() and notExpr() now open. They share one count: ((NOT x)) reaches 4, for
    // two parentheses, the NOT and the name.
    int depth = 0;

    // Only the first failure is kept, because the callers go on to report follow-on errors. For x
    // = 'abc the scanner reports unterminated text at position 5, and the "literal expected" that
    // literal() adds is dropped. Offsets count from 0, positions in the message from 1.
    void fail(const char* what, size_t pos) {
        if (failed) return;
        failed = true;
        if (message) {
            *message = std::string(what) + " at position " + std::to_string(pos + 1);
        }
    }

    // Scans one token into tok and leaves i just behind it. Symbols get the same spelling as their
    // words, so <= and le both end up as "LE" and the parser need not tell them apart.
    void next() {
        while (i < n && std::isspace((unsigned char)s[i])) i++;
        tok.pos = i;
        tok.text.clear();
        tok.num = 0;
        if (i >= n) { tok.kind = T_END; return; }
        char c = s[i];
        if (std::isalpha((unsigned char)c) || c == '_') {
            size_t b = i;
            while (i < n && (std::isalnum((unsigned char)s[i]) || s[i] == '_')) i++;
            // Names are folded to upper case here, which is why keywords and UPCASE can be matched
            // by plain equality later.
            for (size_t k = b; k < i; k++) tok.text += (char)std::toupper((unsigned char)s[k]);
            tok.kind = T_NAME;
            return;
        }
        // A point starts a number only when a digit follows: .5 is a number, while a lone point
        // falls through to the missing value below.
        if (std::isdigit((unsigned char)c) || (c == '.' && i + 1 < n && std::isdigit((unsigned char)s[i + 1]))) {
            size_t b = i;
            while (i < n && std::isdigit((unsigned char)s[i])) i++;
            if (i < n && s[i] == '.') { i++; while (i < n && std::isdigit((unsigned char)s[i])) i++; }
            // The exponent is taken only when a digit really follows. In 5eq x the e is followed
            // by q, so the number ends at 5 and eq is scanned next as an operator word.
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                size_t e = i + 1;
                if (e < n && (s[e] == '+' || s[e] == '-')) e++;
                if (e < n && std::isdigit((unsigned char)s[e])) {
                    i = e;
                    while (i < n && std::isdigit((unsigned char)s[i])) i++;
                }
            }
            // The digits are copied first because strtod needs a terminating NUL, and the clause
            // is given by length and may have none.
            tok.text.assign(s + b, i - b);
            tok.num = std::strtod(tok.text.c_str(), nullptr);
            tok.kind = T_NUM;
            return;
        }
        if (c == '.') { i++; tok.kind = T_MISSING; return; }
        if (c == '\'' || c == '"') {
            char q = c;
            i++;
            for (;;) {
                // The position reported is that of the opening quote, not the end of the clause.
                if (i >= n) { tok.kind = T_BAD; fail("unterminated text", tok.pos); return; }
                char d = s[i++];
                // A backslash takes the next character as it stands, even a quote, so 'it\'s'
                // gives it's. As the very last character of the clause it is kept as plain text
                // and the loop then ends in the failure above.
                if (d == '\\' && i < n) { tok.text += s[i++]; continue; }
                if (d == q) {
                    if (i < n && s[i] == q) { tok.text += q; i++; continue; }   /* doubled quote */
                    break;
                }
                tok.text += d;
            }
            tok.kind = T_STR;
            return;
        }
        i++;
        switch (c) {
        case '(': tok.kind = T_LP; return;
        case ')': tok.kind = T_RP; return;
        case ',': tok.kind = T_COMMA; return;
        case '=': tok.kind = T_OP; tok.text = "EQ"; return;
        case '<':
            tok.kind = T_OP;
            // The second character must be tried before settling for LT, otherwise <= would split
            // into two operators.
            if (i < n && s[i] == '=') { i++; tok.text = "LE"; }
            else if (i < n && s[i] == '>') { i++; tok.text = "NE"; }
            else tok.text = "LT";
            return;
        case '>':
            tok.kind = T_OP;
            if (i < n && s[i] == '=') { i++; tok.text = "GE"; } else tok.text = "GT";
            return;
        case '^': case '~': case '!':
            tok.kind = T_OP;
            // Without a following = the symbol means NOT, so ^(a = 1) negates, and x ^in (1, 2)
            // reads as NOT IN.
            if (i < n && s[i] == '=') { i++; tok.text = "NE"; } else tok.text = "NOT";
            return;
        case '&': tok.kind = T_OP; tok.text = "AND"; return;
        case '|': tok.kind = T_OP; tok.text = "OR"; return;
        case '-': tok.kind = T_OP; tok.text = "-"; return;
        default:
            tok.kind = T_BAD;
            fail("unexpected character", tok.pos);
            return;
        }
    }

    bool isWord(const char* w) const {
        return (tok.kind == T_NAME || tok.kind == T_OP) && tok.text == w;
    }

    WhereAst* make(NodeKind k) {
        WhereAst* a = new (std::nothrow) WhereAst();
        if (!a) { fail("no memory", tok.pos); return nullptr; }
        a->kind = k;
        return a;
    }

    WhereAst* literal() {
        bool neg = false;
        // A minus sign belongs to a number literal only. There is no arithmetic, so -x and a minus
        // before a missing value are both refused with "number expected".
        if (tok.kind == T_OP && tok.text == "-") { neg = true; next(); }
        if (tok.kind == T_NUM) {
            WhereAst* a = make(N_NUM);
            if (a) a->num = neg ? -tok.num : tok.num;
            next();
            return a;
        }
        if (neg) { fail("number expected", tok.pos); return nullptr; }
        if (tok.kind == T_MISSING) {
            WhereAst* a = make(N_NUM);
            if (a) a->num = missingValue();
            next();
            return a;
        }
        if (tok.kind == T_STR) {
            WhereAst* a = make(N_STR);
            if (a) a->text = tok.text;
            next();
            return a;
        }
        fail("literal expected", tok.pos);
        return nullptr;
    }

    // Parses a parenthesised clause, upcase(), a column name or a literal. Parentheses go back to
    // orExpr(), so a whole condition can stand as an operand and its truth value can be compared.
    WhereAst* operand() {
        if (++depth > kMaxDepth) { fail("clause nested too deeply", tok.pos); return nullptr; }
        WhereAst* r = nullptr;
        if (tok.kind == T_LP) {
            next();
            r = orExpr();
            if (r && tok.kind != T_RP) { fail("')' expected", tok.pos); whereFreeAst(r); r = nullptr; }
            if (r) next();
        } else if (tok.kind == T_NAME && tok.text == "UPCASE") {
            next();
            if (tok.kind != T_LP) { fail("'(' expected", tok.pos); depth--; return nullptr; }
            next();
            // The argument is again an operand, so upcase may be nested. Whether it is a text is
            // settled only at binding, when the column types are known.
            WhereAst* in = operand();
            if (in && tok.kind != T_RP) { fail("')' expected", tok.pos); whereFreeAst(in); in = nullptr; }
            if (in) {
                next();
                r = make(N_UPCASE);
                if (r) r->kids.push_back(in); else whereFreeAst(in);
            }
        } else if (tok.kind == T_NAME && !isKeyword(tok.text)) {
            // Any name that is not a keyword is taken as a column; an unknown one is reported by
            // whereBind(), since the parser knows no table.
            r = make(N_COL);
            if (r) r->text = tok.text;
            next();
        } else {
            r = literal();
        }
        depth--;
        return r;
    }

    static bool isKeyword(const std::string& w) {
        static const char* const kw[] = {"AND", "OR", "NOT", "IN", "EQ", "NE", "LT", "LE", "GT", "GE"};
        for (const char* k : kw) if (w == k) return true;
        return false;
    }

    int cmpOp() const {
        static const char* const ops[] = {"EQ", "NE", "LT", "LE", "GT", "GE"};
        if (tok.kind != T_NAME && tok.kind != T_OP) return -1;
        for (int k = 0; k < 6; k++) if (tok.text == ops[k]) return k;
        return -1;
    }

    // Takes one comparison at most. In 1 < x < 5 it stops after 1 < x, and whereParse() reports
    // the second < as "end of clause expected" at position 7. An operand without an operator is
    // returned alone and later judged by truthOf().
    WhereAst* comparison() {
        WhereAst* left = operand();
        if (!left) return nullptr;
        int op = cmpOp();
        if (op >= 0) {
            next();
            WhereAst* right = operand();
            if (!right) { whereFreeAst(left); return nullptr; }
            WhereAst* c = make(N_CMP);
            if (!c) { whereFreeAst(left); whereFreeAst(right); return nullptr; }
            c->op = op;
            c->kids = {left, right};
            return c;
        }
        bool notIn = false;
        if (isWord("NOT")) {
            // After an operand, NOT is valid only before IN, which takes a second token to find
            // out. The scan offset and the token are both saved, because next() overwrites them,
            // and are put back when no IN follows.
            size_t save = i;
            Token t = tok;
            next();
            if (!isWord("IN")) { i = save; tok = t; return left; }
            notIn = true;
        }
        if (!isWord("IN")) return left;
        next();
        if (tok.kind != T_LP) { fail("'(' expected after IN", tok.pos); whereFreeAst(left); return nullptr; }
        next();
        WhereAst* in = make(N_IN);
        if (!in) { whereFreeAst(left); return nullptr; }
        in->op = notIn ? 1 : 0;
        // From here the IN node owns the operand, so the failure paths below free just the node.
        // The operand must stay kid 0, since binding and evaluation take the list from kid 1 on.
        in->kids.push_back(left);
        while (tok.kind != T_RP) {
            // List members are literals, not columns or expressions. A clause that ends inside the
            // list fails here, which also ends the loop.
            WhereAst* lit = literal();
            if (!lit) { whereFreeAst(in); return nullptr; }
            in->kids.push_back(lit);
            // The comma is optional: (1 2 3) and (1, 2, 3) give the same list, and a comma before
            // the closing parenthesis is accepted.
            if (tok.kind == T_COMMA) next();
        }
        if (in->kids.size() < 2) { fail("empty IN list", tok.pos); whereFreeAst(in); return nullptr; }
        next();
        return in;
    }

    // NOT takes in the whole comparison after it: NOT a = 1 means NOT (a = 1). Repeated NOTs
    // recurse, hence the depth check.
    WhereAst* notExpr() {
        if (isWord("NOT")) {
            if (++depth > kMaxDepth) { fail("clause nested too deeply", tok.pos); return nullptr; }
            next();
            WhereAst* in = notExpr();
            depth--;
            if (!in) return nullptr;
            WhereAst* a = make(N_NOT);
            if (!a) { whereFreeAst(in); return nullptr; }
            a->kids.push_back(in);
            return a;
        }
        return comparison();
    }

    // Shared loop for AND and OR; sub parses the next tighter level. The tree grows to the left,
    // so a AND b AND c becomes (a AND b) AND c and is tested in written order.
    WhereAst* chain(NodeKind k, const char* word, WhereAst* (Parser::*sub)()) {
        WhereAst* left = (this->*sub)();
        while (left && isWord(word)) {
            next();
            WhereAst* right = (this->*sub)();
            if (!right) { whereFreeAst(left); return nullptr; }
            WhereAst* a = make(k);
            if (!a) { whereFreeAst(left); whereFreeAst(right); return nullptr; }
            a->kids = {left, right};
            left = a;
        }
        return left;
    }
    WhereAst* andExpr() { return chain(N_AND, "AND", &Parser::notExpr); }
    WhereAst* orExpr() { return chain(N_OR, "OR", &Parser::andExpr); }
};

}  // namespace

XoStatus whereParse(const char* text, size_t len, WhereAst** out, std::string* message) {
    if (!out || (!text && len)) return XO_S_BADARG;
    *out = nullptr;
    Parser p{text, len, 0, Token{T_END, std::string(), 0, 0}, message};

    p.next();
    if (p.tok.kind == T_END) { p.fail("empty clause", 0); return XO_S_SYNTAX; }
    WhereAst* a = p.orExpr();
    // A valid start is not enough: leftover tokens, as in a = 1 b, refuse the clause and the tree
    // built so far is freed.
    if (a && p.tok.kind != T_END) { p.fail("end of clause expected", p.tok.pos); whereFreeAst(a); a = nullptr; }
    if (!a) return XO_S_SYNTAX;
    *out = a;
    return XO_OK;
}

/* ------------------------------------------------------------ Binding */

namespace {

enum ValKind { V_NUM, V_STR, V_BOOL };

/* The value class of a node, or -1 after a binding error. */
XoStatus bindNode(const WhereAst* a, const WhereColumn* cols, size_t n, WhereEval** out, ValKind* vk,
                  std::string* message) {
    // The new node is handed to the caller before anything below can fail, so a partly bound tree
    // can still be freed from its root.
    WhereEval* e = new (std::nothrow) WhereEval();
    if (!e) return XO_S_NOMEM;
    e->kind = a->kind;
    e->op = a->op;
    e->num = a->num;
    e->text = a->text;
    *out = e;
    std::vector<ValKind> kk;
    for (const WhereAst* k : a->kids) {
        WhereEval* ke = nullptr;
        ValKind v;
        XoStatus st = bindNode(k, cols, n, &ke, &v, message);
        // The kid is attached before its status is checked. Even a failed kid may own nodes, and
        // whereBind() frees them all through the root.
        if (ke) e->kids.push_back(ke);
        if (st != XO_OK) return st;
        kk.push_back(v);
    }
    switch (a->kind) {
    case N_NUM: *vk = V_NUM; return XO_OK;
    case N_STR: *vk = V_STR; return XO_OK;
    case N_COL: {
        for (size_t c = 0; c < n; c++) {
            // The lengths are compared first, so a name never matches a longer one it begins. With
            // duplicate names the first column wins.
            if ((size_t)cols[c].nameLen == a->text.size() &&
                nameEqualNoCase(cols[c].name, a->text.c_str(), a->text.size())) {
                e->type = cols[c].type;
                e->length = cols[c].length;
                e->offset = cols[c].offset;
                *vk = cols[c].type == XO_CHAR ? V_STR : V_NUM;
                return XO_OK;
            }
        }
        if (message) *message = "no column " + a->text;
        return XO_S_NOCOLUMN;
    }
    case N_UPCASE:
        if (kk[0] != V_STR) { if (message) *message = "upcase needs a text"; return XO_S_SYNTAX; }
        *vk = V_STR;
        return XO_OK;
    case N_CMP:
    case N_IN: {
        // Truth values are evaluated as 0 or 1, so they count as numbers here: (a > 1) = (b > 1)
        // binds, while (a > 1) = 'Y' does not.
        ValKind first = kk[0] == V_BOOL ? V_NUM : kk[0];
        // Every further kid must have the class of the first, so x IN (1, 'A') is refused.
        // compareVals() relies on this, as it looks only at the class of its left value.
        for (size_t k = 1; k < kk.size(); k++) {
            ValKind v = kk[k] == V_BOOL ? V_NUM : kk[k];
            if (v != first) {
                if (message) *message = "a text is compared with a number";
                return XO_S_SYNTAX;
            }
        }
        *vk = V_BOOL;
        return XO_OK;
    }
    // Operands of any class are accepted, because truthOf() gives both texts and numbers a truth
    // value.
    case N_AND: case N_OR: case N_NOT:
        *vk = V_BOOL;
        return XO_OK;
    }
    return XO_S_SYNTAX;
}

}  // namespace

XoStatus whereBind(const WhereAst* ast, const WhereColumn* cols, size_t n, WhereEval** out,
                   std::string* message) {
    if (!ast || !out) return XO_S_BADARG;
    *out = nullptr;
    WhereEval* e = nullptr;
    ValKind vk;
    XoStatus st = bindNode(ast, cols, n, &e, &vk, message);
    if (st != XO_OK) { whereFreeEval(e); return st; }
    *out = e;
    return XO_OK;
}

/* ------------------------------------------------------------ Evaluation */

namespace {

// A text value is only a view into the record, a literal or a scratch buffer. It owns nothing and
// must be used before any of these changes.
struct Val {
    bool text;          /* text or number */
    double num;         /* number (truth values as 0/1) */
    const char* s;      /* text */
    size_t n;           /* its length */
};

int compareText(const char* a, size_t an, const char* b, size_t bn) {
    /* Blank-padded comparison: trailing blanks never decide. */
    size_t m = an > bn ? an : bn;
    // The shorter text is read as if filled with blanks: "AB" equals "AB  ", and "AB" sorts before
    // "ABC" because a blank is less than C. Bytes are compared unsigned, so those above 127 sort
    // after ASCII.
    for (size_t k = 0; k < m; k++) {
        unsigned char x = k < an ? (unsigned char)a[k] : ' ';
        unsigned char y = k < bn ? (unsigned char)b[k] : ' ';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Compares integer keys rather than the doubles. With plain < and >, a NaN would be neither less
// nor greater and so come out equal to every number.
int compareNum(double a, double b) {
    uint64_t x = numericKey(a), y = numericKey(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A text is true when it holds a nonblank character, so '0' is true. A number is true unless it is
// zero or NaN.
bool truthOf(const Val& v) {
    if (v.text) {
        for (size_t k = 0; k < v.n; k++) if (v.s[k] != ' ') return true;
        return false;
    }
    return !std::isnan(v.num) && v.num != 0;
}

Val evalNode(WhereEval* e, const uint8_t* rec);

bool cmpResult(int c, int op) {
    switch (op) {
    case C_EQ: return c == 0;
    case C_NE: return c != 0;
    case C_LT: return c < 0;
    case C_LE: return c <= 0;
    case C_GT: return c > 0;
    default:   return c >= 0;
    }
}

int compareVals(const Val& a, const Val& b) {
    if (a.text) return compareText(a.s, a.n, b.s, b.n);
    return compareNum(a.num, b.num);
}

Val boolVal(bool b) { return Val{false, b ? 1.0 : 0.0, nullptr, 0}; }

Val evalNode(WhereEval* e, const uint8_t* rec) {
    switch (e->kind) {
    case N_NUM: return Val{false, e->num, nullptr, 0};
    case N_STR: return Val{true, 0, e->text.data(), e->text.size()};
    case N_COL:
        // Gives the full column width without trimming or copying; compareText() takes care of the
        // trailing blanks.
        if (e->type == XO_CHAR) return Val{true, 0, (const char*)rec + e->offset, (size_t)e->length};
        {
            double d;
            // Copied bytewise because the offset in the record need not be aligned for a double.
            std::memcpy(&d, rec + e->offset, 8);
            return Val{false, d, nullptr, 0};
        }
    case N_UPCASE: {
        Val v = evalNode(e->kids[0], rec);
        e->scratch.assign(v.s, v.n);
        for (char& c : e->scratch) c = (char)std::toupper((unsigned char)c);
        return Val{true, 0, e->scratch.data(), e->scratch.size()};
    }
    case N_CMP: {
        Val a = evalNode(e->kids[0], rec);
        Val b = evalNode(e->kids[1], rec);
        return boolVal(cmpResult(compareVals(a, b), e->op));
    }
    case N_IN: {
        Val a = evalNode(e->kids[0], rec);
        bool found = false;
        for (size_t k = 1; k < e->kids.size() && !found; k++) {
            // Equality is that of compareVals(), so 'A' in the list matches a column value padded
            // with blanks. The loop stops at the first match.
            found = compareVals(a, evalNode(e->kids[k], rec)) == 0;
        }
        return boolVal(e->op ? !found : found);
    }
    case N_AND:
        // The right side is evaluated only when the left one is true; N_OR skips it when the left
        // one is true.
        return boolVal(truthOf(evalNode(e->kids[0], rec)) && truthOf(evalNode(e->kids[1], rec)));
    case N_OR:
        return boolVal(truthOf(evalNode(e->kids[0], rec)) || truthOf(evalNode(e->kids[1], rec)));
    case N_NOT:
        // Since NaN counts as false, its negation is true.
        return boolVal(!truthOf(evalNode(e->kids[0], rec)));
    }
    return boolVal(false);
}

}  // namespace

// A null clause or record counts as not satisfied. The result need not come from a comparison: a
// clause that is just a column name passes the records where truthOf() finds its value true.
int whereTest(WhereEval* ev, const uint8_t* record) {
    if (!ev || !record) return 0;
    return truthOf(evalNode(ev, record)) ? 1 : 0;
}

}  // namespace qovtab
