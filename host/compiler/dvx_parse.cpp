/*
** Front end of the method compiler: the lexer and a recursive-descent
** parser from method text to syntax trees (ParsedUnit). Called by the
** compiler object's parse and submit operations. Errors stop the parse
** with the line and column of the offending token; nothing here throws.
*/
#include <cstdlib>

#include "dvx_impl.h"

namespace dvx {

void upcase(std::string* s) {
    for (char& ch : *s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
}

int32_t methodKindCode(const std::string& w) {
    static const struct { const char* word; int32_t code; } kKinds[] = {
        {"INPUT", 1}, {"TRANS", 2}, {"PRICE", 3}, {"PRICING", 3}, {"EVALUATION", 3},
        {"PROJECT", 4}, {"POSTVAR", 5}, {"POSTPROCESS", 5}, {"POSTPRICE", 6},
        {"SCORE", 7}, {"SCORING", 7}, {"MITIGATE", 8}, {"MITIGATING", 8}, {"TRADE", 9},
        {"ALLOCATION", 10}, {"COMPUTED", 11}, {"POSTLOAD", 12}, {"MODEL", 13},
        {"MODEL_OVERRIDE", 14}, {"PREQUERY", 15}, {"COMPUTED_ROLLUP", 16}, {"ROLLUP", 17},
        {"MORPH", 20},
    };
    for (const auto& k : kKinds)
        if (w == k.word) return k.code;
    return 0;
}

int32_t blockCode(const std::string& w) {
    static const struct { const char* word; int32_t code; } kBlocks[] = {
        {"INIT", 0}, {"INST_INIT", 1}, {"LOAN_INIT", 1}, {"THREAD_INIT", 1}, {"STATIC_INIT", 1},
        {"MAIN", 2}, {"INST_TERM", 3}, {"LOAN_TERM", 3}, {"THREAD_TERM", 3}, {"TERM", 4},
        {"AGE_INDEX", 5},
    };
    for (const auto& b : kBlocks)
        if (w == b.word) return b.code;
    return -1;
}

namespace {

/* ---------------------------------------------------------------- Lexer */

bool nameStart(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || ch == '#';
}
bool nameChar(char ch) { return nameStart(ch) || (ch >= '0' && ch <= '9'); }
bool digit(char ch) { return ch >= '0' && ch <= '9'; }

struct Lexer {
    const std::string& s;
    size_t  i = 0;
    int32_t line = 1;
    size_t  lineStart = 0;
    std::string error;
    int32_t errLine = 0, errCol = 0;

    const LineMap* map = nullptr; /* the text's lines in their method file; null: none */

    explicit Lexer(const std::string& src) : s(src) {}

    /* The token's position in the method file when its line has one there. */
    void place(Token* t) const {
        if (map == nullptr || t->line < 1 || size_t(t->line) > map->size()) return;
        const FileSpot& f = (*map)[size_t(t->line - 1)];
        if (f.line <= 0) return;
        t->line = f.line;
        t->col += f.shift;
        t->inFile = true;
    }
    Token next() {
        Token t = scan();
        place(&t);
        return t;
    }

    /* Moves to byte pos, keeping the line count. */
    void seek(size_t pos) {
        if (pos < i) {
            i = 0;
            line = 1;
            lineStart = 0;
        }
        advance(pos - i);
    }
    void advance(size_t n) {
        for (size_t k = 0; k < n && i < s.size(); ++k, ++i)
            if (s[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
    }
    /* Skips blanks and block comments; false on an unclosed comment. */
    bool skip() {
        for (;;) {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                                    s[i] == '\f' || s[i] == '\v'))
                advance(1);
            if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '*') {
                int32_t l = line, c = int32_t(i - lineStart) + 1;
                size_t e = s.find("*/", i + 2);
                if (e == std::string::npos) {
                    error = "The comment is not closed.";
                    errLine = l;
                    errCol = c;
                    return false;
                }
                advance(e + 2 - i);
                continue;
            }
            return true;
        }
    }
    /* The next token, at its place in the text; T_BAD with error set on a lexical error. */
    Token scan() {
        Token t{};
        if (!skip()) {
            t.kind = T_BAD;
            t.line = errLine;
            t.col = errCol;
            return t;
        }
        t.line = line;
        t.col = int32_t(i - lineStart) + 1;
        t.start = i;
        if (i >= s.size()) {
            t.kind = T_END;
            t.end = i;
            return t;
        }
        char ch = s[i];
        auto two = [&](char a, char b) { return ch == a && i + 1 < s.size() && s[i + 1] == b; };
        if (nameStart(ch)) {
            size_t j = i + 1;
            for (;;) {
                while (j < s.size() && nameChar(s[j])) ++j;
                if (j + 1 < s.size() && s[j] == '.' && nameStart(s[j + 1])) {
                    ++j;
                    continue;
                }
                break;
            }
            t.kind = T_NAME;
            t.raw = s.substr(i, j - i);
            t.text = t.raw;
            upcase(&t.text);
            advance(j - i);
        } else if (digit(ch) || (ch == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
            size_t j = i;
            while (j < s.size() && digit(s[j])) ++j;
            if (j < s.size() && s[j] == '.') {
                ++j;
                while (j < s.size() && digit(s[j])) ++j;
            }
            if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                size_t k = j + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && digit(s[k])) {
                    j = k;
                    while (j < s.size() && digit(s[j])) ++j;
                }
            }
            if (j < s.size() && nameStart(s[j])) {
                t.kind = T_BAD;
                error = "A number is followed by a name character.";
                return t;
            }
            t.kind = T_NUM;
            t.text = s.substr(i, j - i);
            t.num = std::strtod(t.text.c_str(), nullptr);
            advance(j - i);
        } else if (ch == '\'') {
            std::string v;
            size_t j = i + 1;
            for (;;) {
                if (j >= s.size() || s[j] == '\n') {
                    t.kind = T_BAD;
                    error = "The quoted text is not closed.";
                    return t;
                }
                if (s[j] == '\'') {
                    if (j + 1 < s.size() && s[j + 1] == '\'') {
                        v.push_back('\'');
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                v.push_back(s[j++]);
            }
            t.kind = T_STR;
            t.text = v;
            advance(j - i);
        } else if (ch == '.') {
            /* missing literal: ".", "._", ".A" .. ".Z" not followed by a name character */
            t.kind = T_MISS;
            t.num = missing();
            size_t n = 1;
            if (i + 1 < s.size() && (nameStart(s[i + 1]) && s[i + 1] != '#') &&
                !(i + 2 < s.size() && nameChar(s[i + 2]))) {
                char l = s[i + 1];
                if (l >= 'a' && l <= 'z') l = char(l - 'a' + 'A');
                t.num = missingOf(l);
                n = 2;
            }
            advance(n);
        } else {
            struct { char a, b; Tok k; } kTwo[] = {
                {'*', '*', T_POW}, {'|', '|', T_CONCAT}, {'!', '!', T_CONCAT}, {'<', '=', T_LE},
                {'>', '=', T_GE}, {'^', '=', T_NE}, {'~', '=', T_NE}, {'<', '>', T_NE},
                {'=', '=', T_EQ},
            };
            for (const auto& k2 : kTwo)
                if (two(k2.a, k2.b)) {
                    t.kind = k2.k;
                    advance(2);
                    t.end = i;
                    return t;
                }
            switch (ch) {
                case ';': t.kind = T_SEMI; break;
                case '(': t.kind = T_LPAREN; break;
                case ')': t.kind = T_RPAREN; break;
                case '[': t.kind = T_LBRACK; break;
                case ']': t.kind = T_RBRACK; break;
                case '{': t.kind = T_LBRACE; break;
                case '}': t.kind = T_RBRACE; break;
                case ',': t.kind = T_COMMA; break;
                case '+': t.kind = T_PLUS; break;
                case '-': t.kind = T_MINUS; break;
                case '*': t.kind = T_STAR; break;
                case '/': t.kind = T_SLASH; break;
                case '$': t.kind = T_DOLLAR; break;
                case '=': t.kind = T_EQ; break;
                case '<': t.kind = T_LT; break;
                case '>': t.kind = T_GT; break;
                case '&': t.kind = T_AND; break;
                case '|': t.kind = T_OR; break;
                case '^': case '~': t.kind = T_NOT; break;
                default:
                    t.kind = T_BAD;
                    error = "The character is not part of the language.";
                    return t;
            }
            advance(1);
        }
        t.end = i;
        return t;
    }
};

/* --------------------------------------------------------------- Parser */

struct Parser {
    const std::string& src;
    Lexer lex;
    Token tok;        /* current token */
    Token peekTok;    /* one token of lookahead */
    bool  hasPeek = false;
    bool  wrapped;
    bool  failed = false;
    ParseError err;
    bool  inMethod = false;
    bool  inFunction = false;
    int32_t loopDepth = 0;

    Parser(const std::string& s, bool w, const LineMap* lines) : src(s), lex(s), wrapped(w) {
        lex.map = lines;
        tok = fetch();
    }

    Token fetch() {
        Token t = lex.next();
        if (t.kind == T_BAD && !failed) {
            fail(t.line ? t.line : lex.line, t.col ? t.col : int32_t(lex.i - lex.lineStart) + 1,
                 lex.error);
        }
        return t;
    }
    void next() {
        if (hasPeek) {
            tok = peekTok;
            hasPeek = false;
        } else {
            tok = fetch();
        }
    }
    const Token& peek() {
        if (!hasPeek) {
            peekTok = fetch();
            hasPeek = true;
        }
        return peekTok;
    }
    bool fail(int32_t line, int32_t col, const std::string& msg) {
        if (!failed) {
            failed = true;
            err.line = line;
            err.col = col;
            err.message = msg;
        }
        return false;
    }
    bool failHere(const std::string& msg) { return fail(tok.line, tok.col, msg); }
    bool isWord(const char* w) const { return tok.kind == T_NAME && tok.text == w; }
    bool expect(Tok k, const char* what) {
        if (failed) return false;
        if (tok.kind != k) return failHere(std::string("Expected ") + what + ".");
        next();
        return true;
    }
    bool expectSemi() { return expect(T_SEMI, "\";\""); }

    /* ----------------------------------------------------- Expressions */

    std::unique_ptr<Expr> node(ExprKind k, const Token& at) {
        auto e = std::make_unique<Expr>();
        e->kind = k;
        e->line = at.line;
        e->col = at.col;
        return e;
    }
    void setSrc(Expr* e, size_t start) {
        size_t end = tok.start;
        while (end > start && (src[end - 1] == ' ' || src[end - 1] == '\n' ||
                               src[end - 1] == '\t' || src[end - 1] == '\r'))
            --end;
        e->srcText = src.data() + start;
        e->srcLen = uint32_t(end > start ? end - start : 0);
    }

    /* Word operators of expressions. */
    Tok wordOp() const {
        if (tok.kind != T_NAME) return tok.kind;
        static const struct { const char* w; Tok k; } kWords[] = {
            {"EQ", T_EQ}, {"NE", T_NE}, {"LT", T_LT}, {"LE", T_LE}, {"GT", T_GT}, {"GE", T_GE},
            {"AND", T_AND}, {"OR", T_OR}, {"NOT", T_NOT},
        };
        for (const auto& w : kWords)
            if (tok.text == w.w) return w.k;
        return T_NAME;
    }

    /* Nesting of the expression and of the statement being read; deeper texts are refused. */
    int32_t depth = 0;
    int32_t stmtDepth = 0;
    struct Nest {
        int32_t* level;
        bool     ok;
        Nest(Parser* p, int32_t* l, const char* what) : level(l), ok(++*l <= kMaxNesting) {
            if (!ok) p->failHere(std::string(what) + " nested too deeply (more than " +
                                 std::to_string(kMaxNesting) + " levels).");
        }
        ~Nest() { --*level; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;
    };
    std::unique_ptr<Expr> expr() {
        Nest n(this, &depth, "The expression is");
        if (!n.ok) return nullptr;
        return orExpr();
    }
    std::unique_ptr<Expr> binary(Tok op, const Token& at, std::unique_ptr<Expr> l,
                                 std::unique_ptr<Expr> r, size_t start) {
        auto e = node(E_BINARY, at);
        e->op = op;
        e->kids.push_back(std::move(l));
        e->kids.push_back(std::move(r));
        setSrc(e.get(), start);
        return e;
    }
    std::unique_ptr<Expr> orExpr() {
        size_t start = tok.start;
        auto l = andExpr();
        while (!failed && wordOp() == T_OR) {
            Token at = tok;
            next();
            auto r = andExpr();
            if (!r) return nullptr;
            l = binary(T_OR, at, std::move(l), std::move(r), start);
        }
        return failed ? nullptr : std::move(l);
    }
    std::unique_ptr<Expr> andExpr() {
        size_t start = tok.start;
        auto l = notExpr();
        while (!failed && wordOp() == T_AND) {
            Token at = tok;
            next();
            auto r = notExpr();
            if (!r) return nullptr;
            l = binary(T_AND, at, std::move(l), std::move(r), start);
        }
        return failed ? nullptr : std::move(l);
    }
    std::unique_ptr<Expr> notExpr() {
        if (wordOp() == T_NOT) {
            Nest n(this, &depth, "The expression is");
            if (!n.ok) return nullptr;
            size_t start = tok.start;
            Token at = tok;
            next();
            auto k = notExpr();
            if (!k) return nullptr;
            auto e = node(E_UNARY, at);
            e->op = T_NOT;
            e->kids.push_back(std::move(k));
            setSrc(e.get(), start);
            return e;
        }
        return cmpExpr();
    }
    std::unique_ptr<Expr> cmpExpr() {
        size_t start = tok.start;
        auto l = catExpr();
        for (;;) {
            if (failed || !l) return nullptr;
            Tok op = wordOp();
            bool notIn = false;
            if (op == T_NOT && peek().kind == T_NAME && peek().text == "IN") {
                next();
                notIn = true;
                op = T_NAME;
            }
            if (notIn || isWord("IN")) {
                Token at = tok;
                next();
                if (!expect(T_LPAREN, "\"(\" after IN")) return nullptr;
                auto e = node(E_IN, at);
                e->op = notIn ? 1 : 0;
                e->kids.push_back(std::move(l));
                for (;;) {
                    auto v = catExpr();
                    if (!v) return nullptr;
                    e->kids.push_back(std::move(v));
                    if (tok.kind == T_COMMA) {
                        next();
                        continue;
                    }
                    break;
                }
                if (!expect(T_RPAREN, "\")\" to end the IN list")) return nullptr;
                setSrc(e.get(), start);
                l = std::move(e);
                continue;
            }
            if (op == T_EQ || op == T_NE || op == T_LT || op == T_LE || op == T_GT || op == T_GE) {
                Token at = tok;
                next();
                auto r = catExpr();
                if (!r) return nullptr;
                l = binary(op, at, std::move(l), std::move(r), start);
                continue;
            }
            return l;
        }
    }
    std::unique_ptr<Expr> catExpr() {
        size_t start = tok.start;
        auto l = addExpr();
        while (!failed && l && tok.kind == T_CONCAT) {
            Token at = tok;
            next();
            auto r = addExpr();
            if (!r) return nullptr;
            l = binary(T_CONCAT, at, std::move(l), std::move(r), start);
        }
        return failed ? nullptr : std::move(l);
    }
    std::unique_ptr<Expr> addExpr() {
        size_t start = tok.start;
        auto l = mulExpr();
        while (!failed && l && (tok.kind == T_PLUS || tok.kind == T_MINUS)) {
            Token at = tok;
            Tok op = tok.kind;
            next();
            auto r = mulExpr();
            if (!r) return nullptr;
            l = binary(op, at, std::move(l), std::move(r), start);
        }
        return failed ? nullptr : std::move(l);
    }
    std::unique_ptr<Expr> mulExpr() {
        size_t start = tok.start;
        auto l = unaryExpr();
        while (!failed && l && (tok.kind == T_STAR || tok.kind == T_SLASH)) {
            Token at = tok;
            Tok op = tok.kind;
            next();
            auto r = unaryExpr();
            if (!r) return nullptr;
            l = binary(op, at, std::move(l), std::move(r), start);
        }
        return failed ? nullptr : std::move(l);
    }
    std::unique_ptr<Expr> unaryExpr() {
        if (tok.kind == T_MINUS || tok.kind == T_PLUS) {
            Nest n(this, &depth, "The expression is");
            if (!n.ok) return nullptr;
            size_t start = tok.start;
            Token at = tok;
            Tok op = tok.kind;
            next();
            auto k = unaryExpr();
            if (!k) return nullptr;
            if (op == T_PLUS) return k;
            auto e = node(E_UNARY, at);
            e->op = T_MINUS;
            e->kids.push_back(std::move(k));
            setSrc(e.get(), start);
            return e;
        }
        return powExpr();
    }
    std::unique_ptr<Expr> powExpr() {
        size_t start = tok.start;
        auto l = primary();
        if (!l) return nullptr;
        if (tok.kind == T_POW) {
            Nest n(this, &depth, "The expression is");
            if (!n.ok) return nullptr;
            Token at = tok;
            next();
            auto r = unaryExpr();  /* right-associative; 2 ** -1 allowed */
            if (!r) return nullptr;
            return binary(T_POW, at, std::move(l), std::move(r), start);
        }
        return l;
    }
    bool args(Expr* e, Tok close) {
        if (tok.kind == close) {
            next();
            return true;
        }
        for (;;) {
            auto a = expr();
            if (!a) return false;
            e->kids.push_back(std::move(a));
            if (tok.kind == T_COMMA) {
                next();
                continue;
            }
            return expect(close, close == T_RPAREN ? "\")\"" : "a closing bracket");
        }
    }
    std::unique_ptr<Expr> primary() {
        if (failed) return nullptr;
        size_t start = tok.start;
        Token at = tok;
        switch (tok.kind) {
            case T_NUM: {
                auto e = node(E_NUM, at);
                e->num = tok.num;
                next();
                setSrc(e.get(), start);
                return e;
            }
            case T_STR: {
                auto e = node(E_STR, at);
                e->str = tok.text;
                next();
                setSrc(e.get(), start);
                return e;
            }
            case T_MISS: {
                auto e = node(E_MISS, at);
                e->num = tok.num;
                next();
                setSrc(e.get(), start);
                return e;
            }
            case T_LPAREN: {
                next();
                auto e = expr();
                if (!e) return nullptr;
                if (!expect(T_RPAREN, "\")\"")) return nullptr;
                return e;
            }
            case T_NAME: {
                if (wordOp() != T_NAME) break;
                std::string name = tok.text, raw = tok.raw;
                next();
                if (tok.kind == T_LPAREN) {
                    next();
                    auto e = node(E_CALL, at);
                    e->str = name;
                    e->raw = raw;
                    if (!args(e.get(), T_RPAREN)) return nullptr;
                    setSrc(e.get(), start);
                    return e;
                }
                if (tok.kind == T_LBRACK || tok.kind == T_LBRACE) {
                    Tok close = tok.kind == T_LBRACK ? T_RBRACK : T_RBRACE;
                    next();
                    auto e = node(E_INDEX, at);
                    e->str = name;
                    e->raw = raw;
                    if (!args(e.get(), close)) return nullptr;
                    if (e->kids.size() != 1 && e->kids.size() != 2) {
                        fail(at.line, at.col, "An array takes one or two subscripts.");
                        return nullptr;
                    }
                    setSrc(e.get(), start);
                    return e;
                }
                auto e = node(E_NAME, at);
                e->str = name;
                e->raw = raw;
                setSrc(e.get(), start);
                return e;
            }
            default: break;
        }
        failHere("Expected an expression.");
        return nullptr;
    }

    /* ------------------------------------------------------ Statements */

    std::unique_ptr<Stmt> stmtNode(StmtKind k, const Token& at) {
        auto s = std::make_unique<Stmt>();
        s->kind = k;
        s->line = at.line;
        s->col = at.col;
        return s;
    }

    /* Statements that end a block: END, ENDMETHOD and the like. */
    bool atBlockEnd() const {
        return isWord("END") || isWord("ENDMETHOD") || isWord("ENDFUNC") || isWord("ENDSUB") ||
               isWord("ENDBLOCK") || isWord("ENDB") || isWord("WHEN") || isWord("OTHERWISE") ||
               isWord("BEGINBLOCK") || isWord("BEGIN") || isWord("BEGINB") || isWord("METHOD") ||
               isWord("STARTMETHOD") || isWord("FUNCTION") || isWord("SUBROUTINE");
    }

    bool statementList(std::vector<std::unique_ptr<Stmt>>* out) {
        while (!failed && tok.kind != T_END && !atBlockEnd()) {
            auto s = statement();
            if (failed) return false;
            if (s) out->push_back(std::move(s));
        }
        return !failed;
    }

    /* Skips a "* ... ;" comment statement: its text is not read as tokens. */
    void skipStarComment() {
        size_t semi = src.find(';', tok.end);
        hasPeek = false;
        lex.seek(semi == std::string::npos ? src.size() : semi + 1);
        next();
    }

    std::unique_ptr<Stmt> statement() {
        Nest n(this, &stmtDepth, "Statements are");
        if (!n.ok) return nullptr;
        if (tok.kind == T_SEMI) {
            next();
            return nullptr;
        }
        if (tok.kind == T_STAR) {
            skipStarComment();
            return nullptr;
        }
        if (tok.kind != T_NAME) {
            failHere("Expected a statement.");
            return nullptr;
        }
        Token at = tok;
        const Token& nx = peek();
        bool assignLike = nx.kind == T_EQ || nx.kind == T_LBRACK || nx.kind == T_LBRACE;
        if (!assignLike) {
            const std::string w = tok.text;
            if (w == "IF") return ifStmt();
            if (w == "DO") return doStmt();
            if (w == "SELECT") return selectStmt();
            if (w == "CALL") return callStmt();
            if (w == "RETURN") return returnStmt();
            if (w == "LEAVE" || w == "CONTINUE") {
                if (loopDepth == 0) {
                    failHere(w + " is used outside a DO loop.");
                    return nullptr;
                }
                next();
                auto s = stmtNode(w == "LEAVE" ? S_LEAVE : S_CONTINUE, at);
                if (!expectSemi()) return nullptr;
                return s;
            }
            if (w == "ARRAY") return arrayStmt();
            if (w == "LENGTH") return lengthStmt();
            if (w == "RETAIN") return retainStmt();
            if (w == "DECLARE") return declareStmt();
            if (w == "RUNMETHOD") return runmethodStmt();
            if (w == "OUTARGS") return outargsStmt();
            if (w == "ELSE") {
                failHere("ELSE without IF.");
                return nullptr;
            }
            if (w == "THEN") {
                failHere("THEN without IF.");
                return nullptr;
            }
            static const char* kRefused[] = {"PUT", "FILE", "INFILE", "INPUT", "SUBMIT", "GOTO",
                                             "GO", "LINK", "ABORT", "STOP", "HASH", "STRUCT",
                                             "DELETEMETHOD", "COPYMETHOD", "CONVERTMETHOD"};
            for (const char* r : kRefused)
                if (w == r) {
                    failHere("The statement " + w + " is not available in methods.");
                    return nullptr;
                }
        }
        /* assignment, or a method call statement obj.m(...) */
        size_t start = tok.start;
        auto target = primary();
        if (!target) return nullptr;
        if (target->kind == E_CALL && tok.kind == T_SEMI) {
            next();
            auto s = stmtNode(S_EXPRCALL, at);
            s->e1 = std::move(target);
            return s;
        }
        if (target->kind != E_NAME && target->kind != E_INDEX) {
            fail(at.line, at.col, "Expected a variable to assign to.");
            return nullptr;
        }
        (void)start;
        if (!expect(T_EQ, "\"=\"")) return nullptr;
        auto v = expr();
        if (!v) return nullptr;
        auto s = stmtNode(S_ASSIGN, at);
        s->target = std::move(target);
        s->e1 = std::move(v);
        if (!expectSemi()) return nullptr;
        return s;
    }

    /* A single statement or a DO group as the branch of IF/WHEN/OTHERWISE. */
    bool branch(std::vector<std::unique_ptr<Stmt>>* out) {
        if (tok.kind == T_SEMI) {
            next();
            return true;
        }
        if (atBlockEnd() && !isWord("END")) return failHere("Expected a statement.");
        if (isWord("END")) return failHere("Expected a statement.");
        auto s = statement();
        if (failed) return false;
        if (s) out->push_back(std::move(s));
        return true;
    }

    std::unique_ptr<Stmt> ifStmt() {
        Token at = tok;
        next();
        auto s = stmtNode(S_IF, at);
        s->e1 = expr();
        if (!s->e1) return nullptr;
        if (!isWord("THEN")) {
            failHere("Expected THEN.");
            return nullptr;
        }
        next();
        if (!branch(&s->body)) return nullptr;
        if (isWord("ELSE")) {
            next();
            if (!branch(&s->other)) return nullptr;
        }
        return s;
    }

    bool endOfGroup() {
        if (!isWord("END")) return failHere("Expected END.");
        next();
        return expectSemi();
    }

    std::unique_ptr<Stmt> doStmt() {
        Token at = tok;
        next();
        std::unique_ptr<Stmt> s;
        if (tok.kind == T_SEMI) {
            next();
            s = stmtNode(S_DO, at);
        } else if (isWord("WHILE") || isWord("UNTIL")) {
            bool w = isWord("WHILE");
            next();
            s = stmtNode(w ? S_DOWHILE : S_DOUNTIL, at);
            if (!expect(T_LPAREN, "\"(\"")) return nullptr;
            s->e1 = expr();
            if (!s->e1 || !expect(T_RPAREN, "\")\"") || !expectSemi()) return nullptr;
        } else if (tok.kind == T_NAME) {
            s = stmtNode(S_DOITER, at);
            s->target = primary();
            if (!s->target) return nullptr;
            if (s->target->kind != E_NAME && s->target->kind != E_INDEX) {
                failHere("Expected the variable of the DO loop.");
                return nullptr;
            }
            if (!expect(T_EQ, "\"=\"")) return nullptr;
            s->e1 = expr();
            if (!s->e1) return nullptr;
            if (!isWord("TO")) {
                failHere("Expected TO.");
                return nullptr;
            }
            next();
            s->e2 = expr();
            if (!s->e2) return nullptr;
            if (isWord("BY")) {
                next();
                s->e3 = expr();
                if (!s->e3) return nullptr;
            }
            if (isWord("WHILE") || isWord("UNTIL")) {
                bool w = isWord("WHILE");
                next();
                if (!expect(T_LPAREN, "\"(\"")) return nullptr;
                auto c = expr();
                if (!c || !expect(T_RPAREN, "\")\"")) return nullptr;
                (w ? s->whileCond : s->untilCond) = std::move(c);
            }
            if (!expectSemi()) return nullptr;
        } else {
            failHere("Expected \";\", WHILE, UNTIL or a loop variable after DO.");
            return nullptr;
        }
        bool loop = s->kind != S_DO;
        if (loop) ++loopDepth;
        bool ok = statementList(&s->body);
        if (loop) --loopDepth;
        if (!ok || !endOfGroup()) return nullptr;
        return s;
    }

    std::unique_ptr<Stmt> selectStmt() {
        Token at = tok;
        next();
        auto s = stmtNode(S_SELECT, at);
        if (tok.kind == T_LPAREN) {
            next();
            s->e1 = expr();
            if (!s->e1 || !expect(T_RPAREN, "\")\"")) return nullptr;
        }
        if (!expectSemi()) return nullptr;
        while (isWord("WHEN")) {
            next();
            if (!expect(T_LPAREN, "\"(\" after WHEN")) return nullptr;
            std::vector<std::unique_ptr<Expr>> vals;
            for (;;) {
                auto v = expr();
                if (!v) return nullptr;
                vals.push_back(std::move(v));
                if (tok.kind == T_COMMA) {
                    next();
                    continue;
                }
                break;
            }
            if (!expect(T_RPAREN, "\")\"")) return nullptr;
            s->whenValues.push_back(std::move(vals));
            /* each WHEN body is one statement, kept as a DO group */
            auto group = stmtNode(S_DO, tok);
            if (!branch(&group->body)) return nullptr;
            s->body.push_back(std::move(group));
        }
        if (isWord("OTHERWISE")) {
            next();
            if (!branch(&s->other)) return nullptr;
        }
        if (s->whenValues.empty()) {
            failHere("SELECT needs at least one WHEN.");
            return nullptr;
        }
        if (!endOfGroup()) return nullptr;
        return s;
    }

    std::unique_ptr<Stmt> callStmt() {
        Token at = tok;
        next();
        if (tok.kind != T_NAME) {
            failHere("Expected the name of a routine after CALL.");
            return nullptr;
        }
        size_t start = tok.start;
        Token nt = tok;
        auto e = node(E_CALL, nt);
        e->str = tok.text;
        e->raw = tok.raw;
        next();
        if (tok.kind == T_LPAREN) {
            next();
            if (!args(e.get(), T_RPAREN)) return nullptr;
        }
        setSrc(e.get(), start);
        if (!expectSemi()) return nullptr;
        auto s = stmtNode(S_CALL, at);
        s->e1 = std::move(e);
        return s;
    }

    std::unique_ptr<Stmt> returnStmt() {
        Token at = tok;
        next();
        auto s = stmtNode(S_RETURN, at);
        if (tok.kind != T_SEMI) {
            if (!inFunction) {
                failHere("RETURN with a value is only allowed in a FUNCTION.");
                return nullptr;
            }
            s->e1 = expr();
            if (!s->e1) return nullptr;
        }
        if (!expectSemi()) return nullptr;
        return s;
    }

    std::unique_ptr<Stmt> arrayStmt() {
        Token at = tok;
        next();
        auto s = stmtNode(S_ARRAY, at);
        if (tok.kind != T_NAME) {
            failHere("Expected the name of the array.");
            return nullptr;
        }
        s->name = tok.text;
        s->raw = tok.raw;
        next();
        Tok close;
        if (tok.kind == T_LBRACK) close = T_RBRACK;
        else if (tok.kind == T_LBRACE) close = T_RBRACE;
        else if (tok.kind == T_LPAREN) close = T_RPAREN;
        else {
            failHere("Expected the dimension of the array in brackets.");
            return nullptr;
        }
        next();
        if (tok.kind == T_STAR) {
            s->dim = -1;
            next();
        } else if (tok.kind == T_NUM && tok.num >= 1 && tok.num <= 1e7 &&
                   tok.num == std::floor(tok.num)) {
            s->dim = int64_t(tok.num);
            next();
            if (tok.kind == T_COMMA) {  /* [rows, columns] */
                next();
                if (!(tok.kind == T_NUM && tok.num >= 1 && tok.num <= 1e7 && tok.num == std::floor(tok.num) &&
                      double(s->dim) * tok.num <= 1e7)) {
                    failHere("The columns must be a whole number, with at most 10000000 elements in all.");
                    return nullptr;
                }
                s->cols = int64_t(tok.num);
                s->dim *= s->cols;
                next();
            }
        } else {
            failHere("The dimension must be a whole number from 1 to 10000000, or *.");
            return nullptr;
        }
        if (!expect(close, "the closing bracket of the dimension")) return nullptr;
        if (tok.kind == T_DOLLAR) {
            s->isChar = true;
            s->charLen = 8;
            next();
            if (tok.kind == T_NUM) {
                if (tok.num < 1 || tok.num > 32767 || tok.num != std::floor(tok.num)) {
                    failHere("A character length must be from 1 to 32767.");
                    return nullptr;
                }
                s->charLen = int32_t(tok.num);
                next();
            }
        }
        while (tok.kind == T_NAME) {
            s->names.push_back(tok.text);
            s->rawNames.push_back(tok.raw);
            next();
        }
        if (tok.kind == T_LPAREN) {
            next();
            for (;;) {
                auto v = unaryExpr();
                if (!v) return nullptr;
                if (v->kind != E_NUM && v->kind != E_MISS && v->kind != E_STR &&
                    !(v->kind == E_UNARY && v->kids[0]->kind == E_NUM)) {
                    fail(v->line, v->col, "Initial values of an array must be literals.");
                    return nullptr;
                }
                s->values.push_back(std::move(v));
                if (tok.kind == T_COMMA) next();
                if (tok.kind == T_RPAREN || failed) break;
            }
            if (!expect(T_RPAREN, "\")\"")) return nullptr;
        }
        if (s->dim < 0) {
            s->dim = int64_t(s->names.empty() ? s->values.size() : s->names.size());
            if (s->dim == 0) {
                fail(at.line, at.col, "An array with dimension * needs elements or values.");
                return nullptr;
            }
        }
        if (!s->names.empty() && int64_t(s->names.size()) != s->dim) {
            fail(at.line, at.col, "The number of elements does not match the dimension.");
            return nullptr;
        }
        if (int64_t(s->values.size()) > s->dim) {
            fail(at.line, at.col, "More initial values than elements.");
            return nullptr;
        }
        if (!expectSemi()) return nullptr;
        return s;
    }

    std::unique_ptr<Stmt> lengthStmt() {
        Token at = tok;
        next();
        auto s = stmtNode(S_LENGTH, at);
        while (tok.kind == T_NAME) {
            s->names.push_back(tok.text);
            s->rawNames.push_back(tok.raw);
            next();
            bool ch = false;
            if (tok.kind == T_DOLLAR) {
                ch = true;
                next();
            }
            if (tok.kind != T_NUM || tok.num != std::floor(tok.num)) {
                failHere("Expected a length.");
                return nullptr;
            }
            if (ch && (tok.num < 1 || tok.num > 32767)) {
                failHere("A character length must be from 1 to 32767.");
                return nullptr;
            }
            if (!ch && tok.num != 8) {
                failHere("A numeric length must be 8.");
                return nullptr;
            }
            s->lengths.push_back(ch ? int32_t(tok.num) : -1);
            next();
        }
        if (s->names.empty()) {
            failHere("Expected a variable name after LENGTH.");
            return nullptr;
        }
        if (!expectSemi()) return nullptr;
        return s;
    }

    std::unique_ptr<Stmt> retainStmt() {
        Token at = tok;
        next();
        auto s = stmtNode(S_RETAIN, at);
        while (tok.kind == T_NAME) {
            s->names.push_back(tok.text);
            s->rawNames.push_back(tok.raw);
            next();
            if (tok.kind == T_NUM || tok.kind == T_STR || tok.kind == T_MISS ||
                tok.kind == T_MINUS) {
                auto v = unaryExpr();
                if (!v) return nullptr;
                s->values.push_back(std::move(v));
            } else {
                s->values.push_back(nullptr);
            }
        }
        if (s->names.empty()) {
            failHere("Expected a variable name after RETAIN.");
            return nullptr;
        }
        if (!expectSemi()) return nullptr;
        return s;
    }

    std::unique_ptr<Stmt> declareStmt() {
        Token at = tok;
        next();
        auto s = stmtNode(S_DECLARE, at);
        if (tok.kind != T_NAME) {
            failHere("Expected the class of the object.");
            return nullptr;
        }
        s->className = tok.text;
        next();
        if (tok.kind != T_NAME) {
            failHere("Expected the name of the object.");
            return nullptr;
        }
        s->name = tok.text;
        s->raw = tok.raw;
        next();
        if (!expectSemi()) return nullptr;
        return s;
    }

    std::unique_ptr<Stmt> runmethodStmt() {
        Token at = tok;
        next();
        if (tok.kind != T_NAME) {
            failHere("Expected the name of a method after RUNMETHOD.");
            return nullptr;
        }
        auto s = stmtNode(S_RUNMETHOD, at);
        s->name = tok.text;
        s->raw = tok.raw;
        next();
        s->block = DVX_BLOCK_MAIN;
        if (tok.kind == T_NAME) {
            int32_t b = blockCode(tok.text);
            if (b < 0) {
                failHere("Unknown method section " + tok.raw + ".");
                return nullptr;
            }
            s->block = b;
            next();
        }
        if (!expectSemi()) return nullptr;
        return s;
    }

    std::unique_ptr<Stmt> outargsStmt() {
        Token at = tok;
        next();
        auto s = stmtNode(S_OUTARGS, at);
        while (tok.kind == T_NAME) {
            s->names.push_back(tok.text);
            next();
            if (tok.kind == T_COMMA) next();
        }
        if (!expectSemi()) return nullptr;
        return s;
    }

    /* ---------------------------------------------------------- Units */

    bool methodUnit(std::vector<std::unique_ptr<ParsedUnit>>* out, size_t unitStart) {
        Token at = tok;
        next();
        if (tok.kind != T_NAME) return failHere("Expected the name of the method.");
        auto u = std::make_unique<ParsedUnit>();
        u->kind = U_METHOD;
        u->name = tok.text;
        u->raw = tok.raw;
        u->line = at.line;
        u->col = at.col;
        u->fileLines = at.inFile;
        next();
        while (tok.kind == T_NAME) {
            std::string opt = tok.text;
            if (opt == "KIND" || opt == "TYPE" || opt == "GROUP") {
                next();
                if (!expect(T_EQ, "\"=\"")) return false;
                if (tok.kind != T_NAME) return failHere("Expected a method kind.");
                u->methodKind = methodKindCode(tok.text);
                if (u->methodKind == 0) return failHere("Unknown method kind " + tok.raw + ".");
                next();
            } else if (opt == "DESC" || opt == "LABEL") {
                next();
                if (!expect(T_EQ, "\"=\"")) return false;
                if (tok.kind != T_STR) return failHere("Expected a quoted description.");
                u->desc = tok.text;
                next();
            } else {
                return failHere("Unknown method option " + tok.raw + ".");
            }
        }
        if (!expectSemi()) return false;
        inMethod = true;
        for (;;) {
            if (failed) return false;
            if (!statementList(&u->blocks[DVX_BLOCK_MAIN])) return false;
            if (isWord("BEGINBLOCK") || isWord("BEGIN") || isWord("BEGINB")) {
                next();
                if (tok.kind != T_NAME) return failHere("Expected a block section.");
                int32_t b = blockCode(tok.text);
                if (b < 0) return failHere("Unknown block section " + tok.raw + ".");
                if (u->hasBlock[b]) return failHere("The block " + tok.raw + " is defined twice.");
                u->hasBlock[b] = true;
                next();
                if (!expectSemi()) return false;
                if (!statementList(&u->blocks[b])) return false;
                if (!(isWord("ENDBLOCK") || isWord("ENDB"))) return failHere("Expected ENDBLOCK.");
                next();
                if (!expectSemi()) return false;
                continue;
            }
            if (isWord("ENDMETHOD")) {
                next();
                if (!expectSemi()) return false;
                break;
            }
            if (tok.kind == T_END)
                return fail(at.line, at.col, "The method " + u->raw + " has no ENDMETHOD.");
            if (isWord("METHOD") || isWord("STARTMETHOD"))
                return failHere("A method cannot be defined inside another method.");
            if (isWord("FUNCTION") || isWord("SUBROUTINE"))
                return failHere("A function cannot be defined inside a method.");
            if (isWord("END")) return failHere("END without DO or SELECT.");
            if (isWord("ENDBLOCK") || isWord("ENDB")) return failHere("ENDBLOCK without BEGINBLOCK.");
            if (isWord("WHEN") || isWord("OTHERWISE")) return failHere("WHEN without SELECT.");
            return failHere("Unexpected " + tok.raw + ".");
        }
        if (!u->blocks[DVX_BLOCK_MAIN].empty()) u->hasBlock[DVX_BLOCK_MAIN] = true;
        inMethod = false;
        u->sourceText = src.substr(unitStart, tok.start - unitStart);
        out->push_back(std::move(u));
        return true;
    }

    bool functionUnit(std::vector<std::unique_ptr<ParsedUnit>>* out, size_t unitStart) {
        bool sub = isWord("SUBROUTINE");
        Token at = tok;
        next();
        if (tok.kind != T_NAME) return failHere("Expected the name of the function.");
        auto u = std::make_unique<ParsedUnit>();
        u->kind = sub ? U_SUBROUTINE : U_FUNCTION;
        u->name = tok.text;
        u->raw = tok.raw;
        u->line = at.line;
        u->col = at.col;
        u->fileLines = at.inFile;
        next();
        if (!expect(T_LPAREN, "\"(\"")) return false;
        while (tok.kind == T_NAME) {
            Param p{tok.text, false, 0};
            next();
            if (tok.kind == T_LBRACK || tok.kind == T_LBRACE) {
                Tok close = tok.kind == T_LBRACK ? T_RBRACK : T_RBRACE;
                next();
                if (tok.kind != T_STAR) return failHere("An array parameter is written name[*].");
                next();
                if (!expect(close, "the closing bracket of the array parameter")) return false;
                if (tok.kind == T_DOLLAR) return failHere("An array parameter is numeric.");
                p.isArray = true;
            }
            if (tok.kind == T_DOLLAR) {
                p.isChar = true;
                p.charLen = 200;
                next();
                if (tok.kind == T_NUM) {
                    if (tok.num < 1 || tok.num > 32767 || tok.num != std::floor(tok.num))
                        return failHere("A character length must be from 1 to 32767.");
                    p.charLen = int32_t(tok.num);
                    next();
                }
            }
            for (const Param& q : u->params)
                if (q.name == p.name) return failHere("The parameter " + p.name + " is repeated.");
            u->params.push_back(p);
            if (tok.kind == T_COMMA) {
                next();
                if (tok.kind != T_NAME) return failHere("Expected a parameter name.");
            }
        }
        if (!expect(T_RPAREN, "\")\"")) return false;
        if (tok.kind == T_DOLLAR) {
            if (sub) return failHere("A subroutine has no result.");
            u->retChar = true;
            u->retLen = 200;
            next();
            if (tok.kind == T_NUM) {
                if (tok.num < 1 || tok.num > 32767 || tok.num != std::floor(tok.num))
                    return failHere("A character length must be from 1 to 32767.");
                u->retLen = int32_t(tok.num);
                next();
            }
        }
        if (!expectSemi()) return false;
        inFunction = !sub;
        if (!statementList(&u->body)) return false;
        inFunction = false;
        const char* endWord = sub ? "ENDSUB" : "ENDFUNC";
        if (!isWord(endWord)) {
            if (tok.kind == T_END)
                return fail(at.line, at.col, std::string("Expected ") + endWord + ".");
            return failHere(std::string("Expected ") + endWord + ".");
        }
        next();
        if (!expectSemi()) return false;
        u->sourceText = src.substr(unitStart, tok.start - unitStart);
        out->push_back(std::move(u));
        return true;
    }

    bool program(std::vector<std::unique_ptr<ParsedUnit>>* out) {
        if (wrapped) {
            auto u = std::make_unique<ParsedUnit>();
            u->kind = U_METHOD;
            inMethod = true;
            if (!statementList(&u->blocks[DVX_BLOCK_MAIN])) return false;
            if (tok.kind != T_END) {
                if (isWord("ENDMETHOD") || isWord("METHOD") || isWord("STARTMETHOD"))
                    return failHere("A method body cannot end its method or define another method.");
                if (isWord("FUNCTION") || isWord("SUBROUTINE"))
                    return failHere("A method body cannot define a function.");
                if (isWord("BEGINBLOCK") || isWord("BEGIN") || isWord("BEGINB") ||
                    isWord("ENDBLOCK") || isWord("ENDB"))
                    return failHere("A method body cannot hold blocks.");
                return failHere("Unexpected " + tok.raw + ".");
            }
            u->hasBlock[DVX_BLOCK_MAIN] = true;
            out->push_back(std::move(u));
            return true;
        }
        std::unique_ptr<ParsedUnit> prog;
        while (!failed && tok.kind != T_END) {
            size_t start = tok.start;
            if (isWord("METHOD") || isWord("STARTMETHOD")) {
                if (peek().kind == T_EQ) goto plain;
                if (prog) out->push_back(std::move(prog));
                if (!methodUnit(out, start)) return false;
                continue;
            }
            if (isWord("FUNCTION") || isWord("SUBROUTINE")) {
                if (peek().kind == T_EQ) goto plain;
                if (prog) out->push_back(std::move(prog));
                if (!functionUnit(out, start)) return false;
                continue;
            }
            if (atBlockEnd() && peek().kind != T_EQ) {
                if (isWord("ENDMETHOD")) return failHere("ENDMETHOD without METHOD.");
                if (isWord("END")) return failHere("END without DO or SELECT.");
                return failHere(tok.raw + " outside a method.");
            }
        plain:
            if (!prog) {
                prog = std::make_unique<ParsedUnit>();
                prog->kind = U_PROGRAM;
                prog->line = tok.line;
                prog->col = tok.col;
                prog->fileLines = tok.inFile;
            }
            auto s = statement();
            if (failed) return false;
            if (s) prog->body.push_back(std::move(s));
        }
        if (prog) out->push_back(std::move(prog));
        return !failed;
    }
};

}  // namespace

bool parseText(const std::string& text, bool wrapped, std::vector<std::unique_ptr<ParsedUnit>>* out, ParseError* err,
               std::shared_ptr<const LineMap> lines) {
    if (text.size() >= (size_t(1) << 31)) {
        err->line = 1;
        err->col = 1;
        err->message = "The text is too long.";
        return false;
    }
    auto shared = std::make_shared<const std::string>(text);
    Parser p(*shared, wrapped, lines.get());
    std::vector<std::unique_ptr<ParsedUnit>> units;
    bool ok = !p.failed && p.program(&units) && !p.failed;
    if (!ok) {
        *err = p.err;
        return false;
    }
    for (auto& u : units) {
        u->text = shared;
        u->lines = lines;
        out->push_back(std::move(u));
    }
    return true;
}

}  // namespace dvx
