/*
** The host method compiler's environment face (vector 148 "YXUCMPA "): the
** compiler record, one statement parse of method source over the grammar
** the environment supplies (rsksmpg) on the host LL(1) engine, the host
** statements, labels, symbols and token-stream levels of a compilation, and
** the front end that reads each method's statements and has the names it
** does not know declared. The environment's method store calls it and is
** called back through the record's entry points.
*/
#include "qov/cmpa.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dvx_impl.h"
#include "qov/risk.h"

namespace {

// Turns method source into chains of statements and symbols on a CmpRecord, allocated from the
// record's pool. cmpcomp loads the text as level 0 and runs the parse engine, which calls back
// cmpToken for tokens and cmpSemantic for grammar actions; these go to the environment's action
// entry or to cmphact. Statement texts are collected as the parse goes, and at a method's end they
// are parsed again as a whole so that unknown names can be declared. cmpinit has to come first,
// since it creates the Priv whose pointer sits in hostState, and cmprelease ends the pool and
// everything in it.
constexpr uint16_t kTokenCapacity = 256;     /* bytes of each token-record buffer at least */
constexpr int64_t kLevelShift = 40;          /* token offsets: level << 40 | byte offset */
// Level numbers below 2^20 shifted by 40 bits stay below 2^60, so a packed token offset remains a
// positive int64_t.
constexpr int32_t kMaxLevels = 1 << 20;      /* source levels of one compilation */

/* One source level of the token stream. */
struct Level {
    // src.text points into this buffer, so whoever appends has to set src.text and src.length
    // again, as xttpshb does. The Level is held through a unique_ptr, which keeps its address
    // fixed while the list of levels grows.
    std::string text;
    QovpSource  src{};
};

/* The pending matrix of an RSKMTRX statement. */
struct Matrix {
    // An empty name means that no matrix is pending, and matrixEnd then does nothing.
    std::string         name;
    std::vector<int64_t> dims;
    std::vector<double> values;
    uint8_t             symmetry = 0;
};

}  // namespace

/* The token stream and the compiler's own state behind a record. */
struct CmpTokenStream {
    CmpRecord*                          record = nullptr;
    // Levels are kept after they have been read, until the next cmpcomp, because token offsets and
    // the two index lists below refer to them by position.
    std::deque<std::unique_ptr<Level>>  levels;     /* every level of the compilation, 0 the text */
    // Level 0 is not entered here: an empty list means that the text itself is being read.
    std::vector<size_t>                 active;     /* levels being read, the last on top */
    std::vector<size_t>                 pending;    /* pushed, read from the next statement */
    bool                                atStatement = true;  /* the last token was a ";" */
    // Backs the text pointer of the token handed out, so that pointer holds only until cmpToken
    // runs again.
    std::string                         tokenText;  /* text of the last token handed out */
};

namespace {

struct Priv {
    CmpTokenStream                               stream;
    std::unordered_map<std::string, CmpSymbol*>  index;   /* upper-case name -> symbol */
    // Set by the first beginStmt after a statement's text was taken and cleared by statementText;
    // this is how the text finds the host statements made for it.
    CmpStmt*                                     firstOfStatement = nullptr;
    // Next number for a host statement that receives text. cmpcomp does not reset it, so the
    // numbering runs on over the compiles of one record until cmpinit builds a new Priv.
    int32_t                                      ordinals = 0;
    // Non-null only from the first semantic action of a parse until the parse returns; cmphact and
    // xtrakst refuse to work without it.
    QovpEngine*                                  engine = nullptr;
    Matrix                                       matrix;
    // Noted while parsing and acted on by cmpcomp only after the parse has ended.
    bool                                         copyGiven = false, convertGiven = false, deleteGiven = false;
    bool                                         unknownReported = false;
    // Three renderings of the lookahead, shared by the actions of a record: the next tokenRecord
    // call overwrites them.
    char                                         tokenBuf[3][65536];
};
static_assert(sizeof(Priv*) <= sizeof(CmpRecord::hostState));

// The record compiling on this thread, through which cmpcurpool finds a pool without being given a
// record.
thread_local CmpRecord* tRunning = nullptr;

// hostState is plain storage, so the pointer is copied out bytewise. cmpinit reads it before it
// writes it, which means a new record has to arrive with hostState zeroed.
Priv* priv(const CmpRecord* r) {
    Priv* p = nullptr;
    std::memcpy(&p, r->hostState, sizeof p);
    return p;
}

std::string upper(const char* s, size_t n) {
    std::string u(s, n);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Reserves a byte for the terminator but does not write it, so the pool has to hand out zeroed
// blocks. beginStmt and cmpsymd lean on the same for the fields they leave unset, such as next and
// text.
char* poolText(CmpRecord* r, const char* s, size_t n) {
    auto* t = static_cast<char*>(cmpalloc(r, n + 1));
    if (t != nullptr) std::memcpy(t, s, n);
    return t;
}

/* A compile error: the error callback with its position, the session's error status. */
void compileError(CmpRecord* r, int32_t line, int32_t column, const char* text) {
    // The first failure wins: a status that is already set is kept, while the callback still hears
    // of each error.
    if (r->errorStatus == 0) r->errorStatus = 3000;
    if (r->errorCallback != nullptr) {
        CmpErrorContext ctx{};
        ctx.position = static_cast<int64_t>(line) * 256 + (column > 255 ? 255 : column);
        ctx.code = 1;
        ctx.text = text;
        r->errorCallback(&ctx, nullptr, r->errorContext);
    }
}

/* The level and byte offset of a token's offset. */
void splitOffset(int64_t off, size_t* level, int64_t* at) {
    *level = static_cast<size_t>(off >> kLevelShift);
    *at = off & ((int64_t{1} << kLevelShift) - 1);
}

/* ------------------------------------------------------------------ */
/* Token routine                                                       */
/* ------------------------------------------------------------------ */

bool nameStart(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool nameChar(unsigned char c) { return std::isalnum(c) || c == '_'; }

/*
** The next token from the top source level: pushed levels begin at a
** statement boundary; a level that ends gives way to the one below; a
** two-level name goes on through further ".name" parts (three-level
** catalogue names). Offsets carry their level.
*/
int32_t cmpToken(QovParseControl* pcb, QovpEngine* e, QovpToken* out) {
    auto* r = static_cast<CmpRecord*>(pcb->anchor);
    CmpTokenStream& s = priv(r)->stream;
    QovpParseTask* task = qovp_engine_task(e);
    // Pending levels are activated in reverse so that the first one pushed ends on top: pending
    // {1, 2} gives active {2, 1}, level 1 is read first, then 2, then whatever was being read
    // before.
    if (s.atStatement && !s.pending.empty()) {
        for (size_t i = s.pending.size(); i-- > 0;) s.active.push_back(s.pending[i]);
        s.pending.clear();
    }
    size_t lv = 0;
    while (true) {
        lv = s.active.empty() ? 0 : s.active.back();
        // The task is pointed at the chosen level on each round, since a level may have been
        // popped or activated since the last token.
        task->source = &s.levels[lv]->src;
        int32_t rc = xttk(pcb, e, out);
        if (rc != 0) return rc;
        // A terminal equal to terminalCount marks the end of a source. For a pushed level it is
        // swallowed and reading goes on below; only the end of level 0 reaches the parser.
        if (out->terminal == pcb->terminalCount && !s.active.empty()) {
            s.active.pop_back();
            continue;
        }
        break;
    }
    QovpSource& src = s.levels[lv]->src;
    s.tokenText.assign(out->text != nullptr ? out->text : "", out->text != nullptr ? static_cast<size_t>(out->length) : 0);
    if (out->tokenClass == QOVP_COMPOUND) {
        const std::string& t = s.levels[lv]->text;
        // A period is taken only when a name start follows it directly, so a closing period is
        // left for the next token. For "A.B.C" the scanner's "A.B" grows by ".C", and the source's
        // offset and column move along so that the part is not read twice.
        while (src.offset + 1 < static_cast<int64_t>(t.size()) && t[static_cast<size_t>(src.offset)] == '.' &&
               nameStart(static_cast<unsigned char>(t[static_cast<size_t>(src.offset) + 1]))) {
            s.tokenText.push_back('.');
            ++src.offset;
            ++src.column;
            while (src.offset < static_cast<int64_t>(t.size()) && nameChar(static_cast<unsigned char>(t[static_cast<size_t>(src.offset)]))) {
                s.tokenText.push_back(t[static_cast<size_t>(src.offset)]);
                ++src.offset;
                ++src.column;
            }
        }
    }
    // The token is redirected to the stream's own copy, which may be longer than what the scanner
    // returned.
    out->text = s.tokenText.c_str();
    out->length = static_cast<int32_t>(s.tokenText.size());
    // With the level packed in, statementText can tell whether two tokens come from the same
    // source: byte 5 of level 2 becomes 2 << 40 | 5.
    out->offset = static_cast<int64_t>(lv) << kLevelShift | out->offset;
    s.atStatement = out->terminal == QOVP_ENDJB;
    return 0;
}

/* ------------------------------------------------------------------ */
/* Host statements                                                     */
/* ------------------------------------------------------------------ */

CmpStmt* beginStmt(CmpRecord* r, int32_t kind, const QovpToken* at) {
    auto* st = static_cast<CmpStmt*>(cmpalloc(r, sizeof(CmpStmt)));
    if (st == nullptr) return nullptr;
    st->kind = kind;
    std::memset(st->keyword, ' ', sizeof st->keyword);
    // Stays -1 unless statementText gives the statement a text, so ordinals count only statements
    // that own source.
    st->ordinal = -1;
    if (at != nullptr) {
        size_t lv = 0;
        int64_t off = 0;
        splitOffset(at->offset, &lv, &off);
        st->line = at->line;
        st->level = static_cast<int32_t>(lv);
    }
    if (r->stmtsTail != nullptr) r->stmtsTail->next = st;
    else r->stmts = st;
    r->stmtsTail = st;
    r->current = st;
    Priv* p = priv(r);
    // One source statement may make several host statements; only the first is remembered, and
    // statementText walks on from it through next.
    if (p->firstOfStatement == nullptr) p->firstOfStatement = st;
    return st;
}

/* Counts the constructs a METHOD may not begin in: DO and SELECT groups, functions, subroutines. */
void countConstructs(CmpRecord* r, const char* text, size_t n) {
    // True until the first word or other non-blank character has been passed. DO and SELECT count
    // anywhere, as in "if x then do;", but the closing words only at the front of a statement.
    bool first = true;
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Quoted text is skipped so that a word such as DO inside it is not counted. A doubled
        // quote works as the end of one string and the start of another.
        if (c == '\'' || c == '"') {
            for (++i; i < n && static_cast<unsigned char>(text[i]) != c; ++i) {}
            ++i;
            first = false;
            continue;
        }
        if (!nameStart(c)) { if (!std::isspace(c)) first = false; ++i; continue; }
        size_t j = i;
        while (j < n && nameChar(static_cast<unsigned char>(text[j]))) ++j;
        std::string w = upper(text + i, j - i);
        // "do i = 1 to 3;" raises the depth by one and "end;" lowers it again. It does not go
        // below zero, so a stray END cannot cancel a later DO; cmpmthok answers 1 only at zero.
        if (w == "DO" || w == "SELECT" || (first && (w == "FUNCTION" || w == "SUBROUTINE"))) ++r->constructDepth;
        else if (first && (w == "END" || w == "ENDFUNC" || w == "ENDSUB") && r->constructDepth > 0) --r->constructDepth;
        first = false;
        i = j;
    }
}

/* Action 46 / 47: the statement's text goes to the first host statement it made that is no jump. */
int32_t statementText(CmpRecord* r, QovpEngine* e, bool language) {
    Priv* p = priv(r);
    const QovpToken* first = qovp_engine_first(e);
    // The lookahead is the token that closes the statement; its offset marks where the text ends.
    const QovpToken* end = qovp_engine_peek(e);
    size_t lf = 0, le = 0;
    int64_t of = 0, oe = 0;
    splitOffset(first->offset, &lf, &of);
    splitOffset(end->offset, &le, &oe);
    CmpStmt* owner = p->firstOfStatement;
    while (owner != nullptr && owner->kind == CMPA_STMT_JUMP) owner = owner->next;
    int32_t rc = 0;
    // Text is taken only when both ends are real tokens of the same level. A statement that starts
    // in one level and ends in another keeps no text, since no single buffer holds it.
    if (!first->synthetic && !end->synthetic && lf == le && lf < p->stream.levels.size() && oe >= of) {
        const std::string& t = p->stream.levels[lf]->text;
        // One byte is added to include the first character of the closing token: for "x = 1;" at
        // offset 0 the semicolon stands at 5, so bytes 0 to 5 are copied.
        size_t from = static_cast<size_t>(of), to = std::min(t.size(), static_cast<size_t>(oe) + 1);
        if (owner == nullptr) owner = beginStmt(r, CMPA_STMT_TEXT, first);
        if (owner == nullptr) rc = static_cast<int32_t>(QOV_S_NOMEM);
        else if (to > from) {
            owner->text = poolText(r, t.data() + from, to - from);
            if (owner->text == nullptr) rc = static_cast<int32_t>(QOV_S_NOMEM);
            owner->textLength = static_cast<int32_t>(to - from);
            owner->ordinal = p->ordinals++;
            if (language) countConstructs(r, t.data() + from, to - from);
        }
    }
    // Cleared whether or not a text was taken, so that the next statement does not hand its text
    // to this one's host statements.
    p->firstOfStatement = nullptr;
    r->current = nullptr;
    return rc;
}

/* ------------------------------------------------------------------ */
/* Front end                                                           */
/* ------------------------------------------------------------------ */

/* Names an expression reads, in order of first appearance. */
void exprNames(const dvx::Expr* x, std::vector<std::string>* out) {
    // An explicit stack replaces recursion, so deep expressions do not use up the call stack.
    // Children are pushed last to first and therefore visited left to right. Null expressions are
    // skipped, and repeated names are kept for the caller to sort out.
    std::vector<const dvx::Expr*> todo{x};
    while (!todo.empty()) {
        const dvx::Expr* e = todo.back();
        todo.pop_back();
        if (e == nullptr) continue;
        if (e->kind == dvx::E_NAME || e->kind == dvx::E_INDEX) out->push_back(e->raw);
        for (size_t i = e->kids.size(); i-- > 0;) todo.push_back(e->kids[i].get());
    }
}

// Walks the statements and their nested lists in source order. An ARRAY statement only adds its
// name to local; what it is made of is not reported here, unlike in NameUses. LENGTH and RETAIN
// carry their names in rawNames rather than in expressions.
void stmtNames(const std::vector<std::unique_ptr<dvx::Stmt>>& list, std::vector<std::string>* out,
               std::set<std::string>* local) {
    for (const auto& s : list) {
        if (s->kind == dvx::S_ARRAY) { local->insert(s->name); continue; }
        exprNames(s->target.get(), out);
        for (const dvx::Expr* x : {s->e1.get(), s->e2.get(), s->e3.get(), s->whileCond.get(), s->untilCond.get()})
            exprNames(x, out);
        for (const auto& v : s->values) exprNames(v.get(), out);
        for (const auto& w : s->whenValues)
            for (const auto& v : w) exprNames(v.get(), out);
        if (s->kind == dvx::S_LENGTH || s->kind == dvx::S_RETAIN)
            for (const std::string& n : s->rawNames) out->push_back(n);
        stmtNames(s->body, out, local);
        stmtNames(s->other, out, local);
    }
}

/*
** Action 48: the statements of the open method (from the one after its
** jump) go to the front end; a refusal is a compile error at the line it
** names, and every name the method uses that is neither known nor its own
** array is declared through the environment (or with "v" "n").
*/
int32_t methodEnd(CmpRecord* r, QovpEngine* e) {
    CmpStmt* from = nullptr;
    // There is no early exit, so the last jump wins: earlier methods of the same record are passed
    // over and only the open one is compiled.
    for (CmpStmt* s = r->stmts; s != nullptr; s = s->next)
        if (s->kind == CMPA_STMT_JUMP) from = s->next;
    std::string text;
    /* where each line of text stands in its source level: a statement's first line at the column its text
    ** starts at there, its further lines from their first column */
    auto lineOf = std::make_shared<dvx::LineMap>();
    Priv* p = priv(r);
    std::vector<size_t> used;   /* per line of the compiled text: bytes taken by the statements found on it */
    std::vector<size_t> starts; /* offsets of the compiled text's lines */
    // The start of each line of level 0 is recorded once, so a statement's line number leads
    // straight to its bytes.
    if (!p->stream.levels.empty()) {
        const std::string& t0 = p->stream.levels[0]->text;
        starts.push_back(0);
        for (size_t i = 0; i < t0.size(); ++i)
            if (t0[i] == '\n') starts.push_back(i + 1);
        used.assign(starts.size(), 0);
    }
    for (CmpStmt* s = from; s != nullptr; s = s->next) {
        // Statements of kind CMPA_STMT_TEXT are outside the method language, so they are kept from
        // the front end.
        if (s->text == nullptr || s->kind == CMPA_STMT_TEXT) continue;
        int32_t line = s->line;
        int32_t shift = 0;
        // Only level 0 is searched for the column; a statement from a pushed level keeps its line
        // with a shift of 0.
        if (s->level == 0 && line >= 1 && static_cast<size_t>(line) <= starts.size()) {
            const std::string& t0 = p->stream.levels[0]->text;
            const size_t k = static_cast<size_t>(line - 1);
            const size_t end = k + 1 < starts.size() ? starts[k + 1] : t0.size();
            const void* nl = std::memchr(s->text, '\n', static_cast<size_t>(s->textLength));
            const size_t headLength = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - s->text)
                                                    : static_cast<size_t>(s->textLength);
            // The search begins after the bytes already claimed on this line, so equal statements
            // get their own columns. In "x=1; x=1;" the first is found at 0 and claims 4 bytes,
            // and the second, searched from 4, is found at 5.
            const size_t found = t0.find(std::string(s->text, headLength), starts[k] + used[k]);
            if (found != std::string::npos && found < end) {
                shift = static_cast<int32_t>(found - starts[k]);
                used[k] = found - starts[k] + headLength;
            }
        }
        // The map needs one entry for each line of the text being built: one per statement here,
        // one more for each newline inside it, and one for the closing endmethod. A missing entry
        // would shift the position of all later errors.
        lineOf->push_back(dvx::FileSpot{line, shift});
        for (int32_t i = 0; i < s->textLength; ++i) {
            if (s->text[i] == '\n') lineOf->push_back(dvx::FileSpot{++line, 0});
            text.push_back(s->text[i]);
        }
        text.push_back('\n');
    }
    text += "endmethod;\n";
    lineOf->push_back(dvx::FileSpot{qovp_engine_peek(e)->line, 0});
    std::vector<std::unique_ptr<dvx::ParsedUnit>> units;
    dvx::ParseError err;
    // A refusal still returns 0, because compileError has recorded it; the outer parse goes on and
    // can report errors in later methods.
    if (!dvx::parseText(text, false, &units, &err, lineOf)) {
        compileError(r, err.line, err.col, err.message.c_str());
        return 0;
    }
    std::vector<std::string> names;
    std::set<std::string> local;
    // Arrays are gathered from the whole method before any name is checked, so a name used ahead
    // of its ARRAY statement still counts as the method's own.
    for (const auto& u : units) {
        for (const auto& b : u->blocks) stmtNames(b, &names, &local);
        stmtNames(u->body, &names, &local);
    }
    std::set<std::string> seen;
    for (const std::string& n : names) {
        std::string up = upper(n.data(), n.size());
        if (local.count(up) != 0 || !seen.insert(up).second) continue;
        auto len = static_cast<int32_t>(n.size());
        if (cmpsyms(r, n.data(), len) != nullptr) continue;
        // The environment's declare entry has precedence, and cmpsymd is the fallback for a record
        // without one. Names already in the index were passed over above and are not declared a
        // second time.
        CmpSymbol* sym = (r->entries != nullptr && r->entries->declare != nullptr)
                             ? r->entries->declare(n.data(), len, 'v', 'n', r)
                             : cmpsymd(r, n.data(), len, 'v', 'n');
        // A name that could not be declared sets 1016 only if nothing else has failed, so an
        // earlier cause stays visible.
        if (sym == nullptr && r->errorStatus == 0 && r->returnCode == 0) r->returnCode = 1016;
    }
    return 0;
}

/* The names a method's statements read and assign, in order of first use (upper-cased key). */
struct NameUses {
    std::vector<std::string>                names;     /* as first written */
    std::vector<uint8_t>                    assigned;
    std::unordered_map<std::string, size_t> at;        /* upper-cased name: its entry */
    std::set<std::string>                   local;     /* the method's own arrays */

    // Keeps one entry per name regardless of case. The first spelling is kept and the assigned
    // mark is never taken back: reading "Px" and later assigning "PX" leaves one entry "Px" with
    // assigned = 1.
    void use(const std::string& raw, bool assigns) {
        std::string up = upper(raw.data(), raw.size());
        auto [it, fresh] = at.emplace(up, names.size());
        if (fresh) {
            names.push_back(raw);
            assigned.push_back(0);
        }
        if (assigns) assigned[it->second] = 1;
    }
    void reads(const dvx::Expr* x) {
        std::vector<std::string> read;
        exprNames(x, &read);
        for (const std::string& n : read) use(n, false);
    }
    // Only the outermost name is assigned and the parts below it are read: "a[i] = 1" marks a as
    // assigned and i as read.
    void target(const dvx::Expr* t) {
        if (t == nullptr) return;
        if (t->kind == dvx::E_NAME || t->kind == dvx::E_INDEX) use(t->raw, true);
        for (const auto& k : t->kids) reads(k.get());
    }
    // Collects array names in local without filtering. cmpmnames drops them afterwards, so it does
    // not matter whether an ARRAY stands before or after the first use.
    void statements(const std::vector<std::unique_ptr<dvx::Stmt>>& list) {
        for (const auto& s : list) {
            if (s->kind == dvx::S_ARRAY) {
                local.insert(s->name);
                /* the variables an array is made of are read through it */
                for (const std::string& n : s->rawNames) use(n, false);
                for (const auto& v : s->values) reads(v.get());
                continue;
            }
            target(s->target.get());
            for (const dvx::Expr* x : {s->e1.get(), s->e2.get(), s->e3.get(), s->whileCond.get(), s->untilCond.get()})
                reads(x);
            for (const auto& v : s->values) reads(v.get());
            for (const auto& w : s->whenValues)
                for (const auto& v : w) reads(v.get());
            if (s->kind == dvx::S_LENGTH || s->kind == dvx::S_RETAIN)
                for (const std::string& n : s->rawNames) use(n, false);
            // Names listed in such a statement receive values, so they are marked as assigned
            // although no target expression exists.
            if (s->kind == dvx::S_OUTARGS)
                for (const std::string& n : s->names) use(n, true);
            statements(s->body);
            statements(s->other);
        }
    }
};

/* The calls of a method's statements at their first use, and the method's own arrays. */
struct CallUses {
    struct Use {
        std::string raw;
        int32_t line;
        int32_t col;
    };
    std::vector<Use> uses;
    std::set<std::string> seen;  /* upper-cased */
    std::set<std::string> local; /* the method's own arrays */

    void reads(const dvx::Expr* x) {
        std::vector<const dvx::Expr*> todo{x};
        while (!todo.empty()) {
            const dvx::Expr* e = todo.back();
            todo.pop_back();
            if (e == nullptr) continue;
            // Names with a period, DIM and built-in functions are not reported. The insert into
            // seen comes last in the condition, so a name is marked only once it has passed the
            // other tests, and only its first position is kept.
            if (e->kind == dvx::E_CALL && e->str.find('.') == std::string::npos && e->str != "DIM" &&
                dvx::findBuiltin(e->str) == nullptr && seen.insert(e->str).second)
                uses.push_back(Use{e->raw, e->line, e->col});
            for (size_t i = e->kids.size(); i-- > 0;) todo.push_back(e->kids[i].get());
        }
    }
    void statements(const std::vector<std::unique_ptr<dvx::Stmt>>& list) {
        for (const auto& s : list) {
            // An array reference can look like a call, so array names are remembered here and
            // cmpmcalls filters against them once the whole method has been walked.
            if (s->kind == dvx::S_ARRAY) local.insert(s->name);
            for (const dvx::Expr* x :
                 {s->target.get(), s->e1.get(), s->e2.get(), s->e3.get(), s->whileCond.get(), s->untilCond.get()})
                reads(x);
            for (const auto& v : s->values) reads(v.get());
            for (const auto& w : s->whenValues)
                for (const auto& v : w) reads(v.get());
            statements(s->body);
            statements(s->other);
        }
    }
};

/* ------------------------------------------------------------------ */
/* Matrices of RSKMTRX                                                 */
/* ------------------------------------------------------------------ */

int32_t matrixEnd(CmpRecord* r) {
    Matrix& m = priv(r)->matrix;
    if (m.name.empty()) return 0;
    int64_t rows = 1, cols = 1;
    int32_t dims = m.dims.size() >= 2 ? 2 : 1;
    // Without dimensions the matrix becomes one column as long as the list of values, with at
    // least one row.
    if (m.dims.empty()) rows = static_cast<int64_t>(m.values.size());
    else rows = m.dims[0];
    if (m.dims.size() >= 2) cols = m.dims[1];
    if (rows < 1) rows = 1;
    int64_t count = rows * cols;
    CmpSymbol* sym = cmpsymd(r, m.name.data(), static_cast<int32_t>(m.name.size()), 'm', 'n');
    // Counts of 2^28 or more are not allocated and come back as QOV_S_NOMEM, the same as a pool
    // that has run out.
    auto* el = count > 0 && count < (int64_t{1} << 28) ? static_cast<double*>(cmpalloc(r, static_cast<uint64_t>(count) * 8)) : nullptr;
    if (sym == nullptr || el == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
    // Elements without a value are set to missing and surplus values are ignored: 2 by 3 with four
    // values gives six elements, the last two missing.
    for (int64_t i = 0; i < count; ++i)
        el[i] = i < static_cast<int64_t>(m.values.size()) ? m.values[static_cast<size_t>(i)] : dvx::missing();
    QovStatus st = cmpmtrx(r, sym, dims, rows, cols, count, el);
    if (st == 0) sym->matrix->symmetry = m.symmetry;
    // Emptied after use so that the next matrix does not inherit its name, dimensions, values or
    // symmetry.
    m = Matrix{};
    return static_cast<int32_t>(st);
}

/* ------------------------------------------------------------------ */
/* Engine callbacks                                                    */
/* ------------------------------------------------------------------ */

/* The lookahead as a token record (a quoted text with its quotes), in the record's buffers. */
void tokenRecord(CmpRecord* r, const QovpToken* t, CmpTokenRecord* out) {
    Priv* p = priv(r);
    std::string text(t->text != nullptr ? t->text : "", t->text != nullptr ? static_cast<size_t>(t->length) : 0);
    if (t->tokenClass == QOVP_QS) text = "\"" + text + "\"";
    // The buffer counts as 256 bytes or as many as the text needs, up to 65536. Longer text is cut
    // to 65535 bytes, which is also the largest length the uint16_t field can hold.
    size_t cap = std::max<size_t>(kTokenCapacity, text.size() + 1);
    if (cap > sizeof p->tokenBuf[0]) cap = sizeof p->tokenBuf[0];
    if (text.size() >= cap) text.resize(cap - 1);
    for (int i = 0; i < 3; ++i) {
        std::memcpy(p->tokenBuf[i], text.data(), text.size());
        p->tokenBuf[i][text.size()] = '\0';
        out->text[i] = p->tokenBuf[i];
    }
    // Only the third rendering is upper-cased; the first two keep the text as written.
    for (size_t i = 0; i < text.size(); ++i)
        p->tokenBuf[2][i] = static_cast<char>(std::toupper(static_cast<unsigned char>(p->tokenBuf[2][i])));
    out->capacity = static_cast<uint16_t>(cap > 65535 ? 65535 : cap);
    out->length = static_cast<uint16_t>(text.size());
    out->terminal = t->terminal;
}

int32_t cmpSemantic(QovParseControl* pcb, QovpEngine* e, const QovpAction* act) {
    auto* r = static_cast<CmpRecord*>(pcb->anchor);
    // Stored before the action runs, because cmphact receives only the record and takes the engine
    // from here.
    priv(r)->engine = e;
    CmpActionRecord rec{};
    rec.kind = static_cast<int16_t>(act->routine);
    // The action record carries at most 8 arguments, and further ones are dropped.
    rec.count = static_cast<int16_t>(std::min<int32_t>(act->argCount, 8));
    for (int16_t i = 0; i < rec.count; ++i) rec.args[i] = act->args[i];
    const QovpToken* la = qovp_engine_peek(e);
    CmpTokenRecord tok{};
    tokenRecord(r, la, &tok);
    std::string before(tok.text[0], tok.length);
    CmpActionFn fn = (r->entries != nullptr && r->entries->action != nullptr) ? r->entries->action : cmphact;
    int32_t rc = fn(nullptr, &tok, &rec, r);
    // An action may rewrite the token in place. The change is noticed by comparing with the copy
    // taken before the call, and the new text is handed to the engine; its length is measured up
    // to the NUL, so changing tok.length alone has no effect.
    if (std::strcmp(tok.text[0], before.c_str()) != 0)
        qovp_engine_set_text(e, tok.text[0], static_cast<int32_t>(std::strlen(tok.text[0])));
    return rc;
}

/* Syntax errors of the parse. */
void cmpReport(void* user, int32_t severity, int32_t line, int32_t column, const char* text) {
    if (severity == QOVP_REPORT_ERROR) compileError(static_cast<CmpRecord*>(user), line, column, text);
}

}  // namespace

extern "C" {

QovStatus cmpinit(CmpRecord* r, const CmpInitParams* params, int32_t mode) {
    // The parameters have to point at this record's own returnCode and errorStatus; pointers to
    // any other fields are refused.
    if (r == nullptr || params == nullptr || params->returnCode != &r->returnCode ||
        params->errorStatus != &r->errorStatus)
        return QOV_S_BADARG;
    // Initialising a live record releases it first, which invalidates all statements, symbols and
    // texts obtained from it.
    if (priv(r) != nullptr) cmprelease(r);
    r->pool = xmpoolc(16384, 16384, 6);
    auto* p = new (std::nothrow) Priv;
    // Either allocation may fail alone, so both are undone together. hostState has not been
    // written at this point and stays null.
    if (r->pool == nullptr || p == nullptr) {
        if (r->pool != nullptr) xmpoold(r->pool);
        r->pool = nullptr;
        delete p;
        return QOV_S_NOMEM;
    }
    p->stream.record = r;
    std::memcpy(r->hostState, &p, sizeof p);
    r->mode = mode;
    r->errorCallback = params->errorCallback;
    r->errorContext = params->errorContext;
    r->format = CMPA_RECORD_FORMAT;
    return 0;
}

// Forgets the symbols and arrays but not the statements. The symbols' memory stays in the pool
// until cmprelease, yet cmpsyms no longer finds them and a later cmpsymd makes new ones.
QovStatus cmppy(CmpRecord* r) {
    if (r == nullptr || r->format != CMPA_RECORD_FORMAT) return CMPA_S_NOTINIT;
    r->symbols = r->symbolsTail = r->arrays = r->arraysTail = nullptr;
    priv(r)->index.clear();
    return 0;
}

// Symbols, statements and texts live in the pool, so none of their pointers may be used
// afterwards. Clearing hostState makes a second release harmless, and the zeroed format makes
// cmpcomp and cmppy refuse the record until cmpinit runs again.
void cmprelease(CmpRecord* r) {
    if (r == nullptr) return;
    delete priv(r);
    Priv* none = nullptr;
    std::memcpy(r->hostState, &none, sizeof none);
    if (r->pool != nullptr) xmpoold(r->pool);
    r->pool = nullptr;
    r->symbols = r->symbolsTail = r->arrays = r->arraysTail = nullptr;
    r->stmts = r->stmtsTail = r->current = nullptr;
    r->format = 0;
}

// Returns null for zero bytes as well as for failure, so callers that may need nothing, such as
// cmplsta with a count of 0, test for that before they call.
void* cmpalloc(CmpRecord* r, uint64_t bytes) {
    if (r == nullptr || r->pool == nullptr || bytes == 0) return nullptr;
    return r->pool->alloc(r->pool, bytes, 0);
}

QovsHostPool* cmpcurpool(void) { return tRunning != nullptr ? tRunning->pool : nullptr; }

int32_t cmpmthok(const CmpRecord* r) { return r != nullptr && r->constructDepth == 0 ? 1 : 0; }

// Resets the token stream and the construct depth, while the record's statements and symbols carry
// over from earlier compiles. The result is only that of the engine; errors found in a method's
// statements show in errorStatus.
QovStatus cmpcomp(CmpRecord* r, const char* text, int64_t length) {
    if (r == nullptr || r->format != CMPA_RECORD_FORMAT) return CMPA_S_NOTINIT;
    if (text == nullptr || length < 0) return QOV_S_BADARG;
    if (r->entries == nullptr || r->entries->grammar == nullptr) return CMPA_S_NOTINIT;
    Priv* p = priv(r);
    p->stream.levels.clear();
    p->stream.active.clear();
    p->stream.pending.clear();
    p->stream.atStatement = true;
    auto base = std::make_unique<Level>();
    base->text.assign(text, static_cast<size_t>(length));
    base->src.text = base->text.data();
    base->src.length = length;
    base->src.line = 1;
    base->src.column = 1;
    p->stream.levels.push_back(std::move(base));
    p->firstOfStatement = nullptr;
    p->copyGiven = p->convertGiven = p->deleteGiven = false;
    r->constructDepth = 0;

    // The previous record is put back at the end, so a compile started from inside another one on
    // the same thread leaves cmpcurpool right for the outer one.
    CmpRecord* outer = tRunning;
    tRunning = r;
    if (r->entries != nullptr && r->entries->liblist != nullptr) r->entries->liblist(nullptr, nullptr, nullptr, r);
    QovParseControl* pcb = r->entries->grammar();
    alignas(16) uint8_t taskBlock[QOVP_TASK_BLOCK_SIZE] = {};
    QovpParseTask* task = qovp_task(taskBlock);
    task->source = &p->stream.levels[0]->src;
    task->report = cmpReport;
    task->reportUser = r;
    pcb->tokenCallback = cmpToken;
    pcb->semanticCallback = cmpSemantic;
    pcb->anchor = r;
    int32_t rc = xsproc(pcb, taskBlock, 0, nullptr, 0, 0);
    qovp_task_release(task);
    // The engine's work is over, so later calls to cmphact and xtrakst have to find no engine.
    p->engine = nullptr;
    if (r->entries != nullptr && r->entries->endCheck != nullptr) r->entries->endCheck(r);
    // The conversions, copies and deletions asked for in the source run after the end check, in
    // this order, whatever their order in the text.
    if (r->entries != nullptr) {
        if (p->convertGiven && r->entries->convertMethods != nullptr) r->entries->convertMethods(r);
        if (p->copyGiven && r->entries->copyMethods != nullptr) r->entries->copyMethods(r);
        if (p->deleteGiven && r->entries->deleteMethod != nullptr) r->entries->deleteMethod(r, nullptr);
    }
    tRunning = outer;
    return static_cast<QovStatus>(rc);
}

// The built-in handler for grammar actions, which an environment's own action entry may also call.
// It works only during a parse, as it takes the lookahead and the statement's first token from the
// engine. Label and call names come from the token record when there is one, while other actions
// read the lookahead directly.
int32_t cmphact(void*, CmpTokenRecord* token, CmpActionRecord* act, CmpRecord* r) {
    if (r == nullptr || act == nullptr || priv(r) == nullptr) return static_cast<int32_t>(QOV_S_BADARG);
    Priv* p = priv(r);
    QovpEngine* e = p->engine;
    if (e == nullptr) return static_cast<int32_t>(QOV_S_BADARG);
    const QovpToken* la = qovp_engine_peek(e);
    auto arg = [&](int i) { return i < act->count ? act->args[i] : int16_t{0}; };
    const char* text = token != nullptr ? token->text[0] : la->text;
    size_t len = token != nullptr ? token->length : static_cast<size_t>(la->length);
    switch (act->kind) {
        case CMPA_ACT_BEGIN:
            return beginStmt(r, arg(0), la) != nullptr ? 0 : static_cast<int32_t>(QOV_S_NOMEM);
        case CMPA_ACT_END:
            r->current = nullptr;
            return 0;
        case CMPA_ACT_LABEL:
            // Without an open statement the label is ignored and the action still succeeds.
            if (r->current != nullptr && (r->current->label = poolText(r, text, len)) == nullptr)
                return static_cast<int32_t>(QOV_S_NOMEM);
            return 0;
        case CMPA_ACT_CALL:
            if (r->current != nullptr && (r->current->target = poolText(r, text, len)) == nullptr)
                return static_cast<int32_t>(QOV_S_NOMEM);
            return 0;
        case CMPA_ACT_SOURCE:
        case CMPA_ACT_LANGUAGE:
            return statementText(r, e, act->kind == CMPA_ACT_LANGUAGE);
        case CMPA_ACT_METHODEND:
            return methodEnd(r, e);
        case CMPA_ACT_OPTIONS:
            return beginStmt(r, CMPA_STMT_TEXT, la) != nullptr ? 0 : static_cast<int32_t>(QOV_S_NOMEM);
        case CMPA_ACT_SLOTS:
            std::memset(r->slots, 0, sizeof r->slots);
            return 0;
        case CMPA_ACT_SLOTS_END: {
            // The statement's first word decides which follow-up cmpcomp runs after the parse.
            std::string w = upper(qovp_engine_first(e)->text, static_cast<size_t>(qovp_engine_first(e)->length));
            if (w == "COPYMETHOD") p->copyGiven = true;
            else if (w == "CONVERTMETHOD") p->convertGiven = true;
            else if (w == "DELETEMETHOD") p->deleteGiven = true;
            return 0;
        }
        case CMPA_ACT_VALUE: {
            int16_t k = arg(0);
            // Slot 0 is not written, and numbers other than 1 and 2 are ignored without an error.
            if (k < 1 || k > 2) return 0;
            CmpSlot& s = r->slots[k];
            s = CmpSlot{};
            s.set = 1;
            if (arg(1) == 1) { s.number = la->value; s.levels = 1; return 0; }
            std::string t(la->text, static_cast<size_t>(la->length));
            size_t at = 0;
            while (true) {
                size_t dot = t.find('.', at);
                std::string part = t.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
                // Only three parts are stored, each cut to 32 characters at most, but levels
                // counts them all: "a.b.c.d" stores a, b and c and leaves levels at 4, which shows
                // that the name was too long.
                if (s.levels < 3) std::snprintf(s.level[s.levels], sizeof s.level[0], "%.*s", 32, part.c_str());
                ++s.levels;
                if (dot == std::string::npos) break;
                at = dot + 1;
            }
            return 0;
        }
        case CMPA_ACT_APPEND:
            // The first catalogue named is kept and later ones are ignored.
            if (r->modelCatalog == nullptr && (r->modelCatalog = poolText(r, la->text, static_cast<size_t>(la->length))) == nullptr)
                return static_cast<int32_t>(QOV_S_NOMEM);
            return 0;
        case CMPA_ACT_LISTFLAG:
            if (arg(0) >= 0 && arg(0) < 32) r->listFlags |= 1u << arg(0);
            return 0;
        case CMPA_ACT_OPTION:
            // A first argument of 0 with a second one present clears all options. Otherwise n from
            // 1 to 31 sets bit n, and 100 + n clears it: 3 sets bit 3 and 103 clears it.
            if (act->count >= 2 && arg(0) == 0) r->options = 0;
            else if (arg(0) > 100 && arg(0) < 132) r->options &= ~(1u << (arg(0) - 100));
            else if (arg(0) > 0 && arg(0) < 32) r->options |= 1u << arg(0);
            return 0;
        case CMPA_ACT_MODE:
            return 0;
        case CMPA_ACT_MATRIX:
        case CMPA_ACT_MTRXBEGIN:
            p->matrix = Matrix{};
            return 0;
        case CMPA_ACT_MTRXNAME:
            p->matrix.name.assign(la->text, static_cast<size_t>(la->length));
            return 0;
        case CMPA_ACT_RANGE:
            // The upper limit applies only when it is given and exceeds the lower one: arguments
            // (1, 12) reject 13, while (5, 0) only reject values below 5. The error is recorded
            // and the parse goes on.
            if (la->value < arg(0) || (act->count >= 2 && arg(1) > arg(0) && la->value > arg(1)))
                compileError(r, la->line, la->column, "value out of range");
            return 0;
        case CMPA_ACT_CONSTANT:
            p->matrix.values.push_back(la->tokenClass == QOVP_MISSING ? dvx::missing() : la->value);
            return 0;
        case CMPA_ACT_MTRXPART:
            // Part 6 adds a dimension. Part 8 has two uses, told apart by the argument count: with
            // a second argument it notes the symmetry, alone it completes the matrix, so the
            // two-argument test has to come first.
            if (arg(0) == 6) p->matrix.dims.push_back(static_cast<int64_t>(la->value));
            else if (arg(0) == 8 && act->count >= 2) p->matrix.symmetry = static_cast<uint8_t>(arg(1));
            else if (arg(0) == 8) return matrixEnd(r);
            return 0;
        default:
            // Reported once per initialised record, since a statement of this sort may raise many
            // actions and would otherwise repeat the message.
            if (!p->unknownReported) {
                p->unknownReported = true;
                compileError(r, la->line, la->column, "METHOD and BLOCK statements need the method store");
            }
            return 0;
    }
}

CmpSymbol* cmpsyms(CmpRecord* r, const char* name, int32_t length) {
    if (r == nullptr || priv(r) == nullptr || name == nullptr || length <= 0) return nullptr;
    auto f = priv(r)->index.find(upper(name, static_cast<size_t>(length)));
    return f == priv(r)->index.end() ? nullptr : f->second;
}

// A name that already exists is returned as it stands, whatever types are asked for, so a caller
// that depends on the type has to check it. Scalars and arrays go on separate chains but share one
// index, so one name cannot stand on both.
CmpSymbol* cmpsymd(CmpRecord* r, const char* name, int32_t length, char type1, char type2) {
    if (r == nullptr || priv(r) == nullptr || name == nullptr || length <= 0) return nullptr;
    if (CmpSymbol* s = cmpsyms(r, name, length)) return s;
    auto* s = static_cast<CmpSymbol*>(cmpalloc(r, sizeof(CmpSymbol)));
    if (s == nullptr || (s->name = poolText(r, name, static_cast<size_t>(length))) == nullptr) return nullptr;
    s->length = length;
    s->type1 = type1;
    s->type2 = type2;
    // Types 'm' and 'a' decide the code by themselves; for the others the second type does, so
    // ('v', 'c') gives 2 and ('v', 'n') gives 1.
    s->typeCode = type1 == 'm' ? 70 : type1 == 'a' ? 60 : type2 == 'c' ? 2 : 1;
    bool array = type1 == 'm' || type1 == 'a';
    CmpSymbol*& head = array ? r->arrays : r->symbols;
    CmpSymbol*& tail = array ? r->arraysTail : r->symbolsTail;
    if (tail != nullptr) tail->next = s;
    else head = s;
    tail = s;
    priv(r)->index.emplace(upper(name, static_cast<size_t>(length)), s);
    return s;
}

// The elements are taken over by pointer and not copied, so they have to live as long as the
// symbol; matrixEnd allocates them from the same pool. A matrix already attached to the symbol is
// replaced.
QovStatus cmpmtrx(CmpRecord* r, CmpSymbol* s, int32_t dims, int64_t rows, int64_t cols, int64_t count,
                  double* elements) {
    if (r == nullptr || s == nullptr || dims < 1 || dims > 2 || rows < 0 || cols < 0 || count < 0) return QOV_S_BADARG;
    auto* m = static_cast<CmpMatrix*>(cmpalloc(r, sizeof(CmpMatrix)));
    if (m == nullptr) return QOV_S_NOMEM;
    m->dims = dims;
    m->rows = rows;
    m->cols = cols;
    m->count = count;
    m->elements = elements;
    m->elementType = 'n';
    m->owner = dims == 2 ? s : nullptr;
    s->matrix = m;
    return 0;
}

CmpSymbol* cmpsymk(CmpRecord* r, const char* name, int32_t length, char kind) {
    if (kind == 'l') return nullptr;   /* literals are never looked up by name */
    return cmpsyms(r, name, length);
}

// The subtype is set only on a symbol made by this call. An existing one keeps its own, which is
// why its presence is checked before cmpsymd.
CmpSymbol* cmpsymdx(CmpRecord* r, const char* name, int32_t length, char kind, char type, int16_t subtype) {
    bool existed = cmpsyms(r, name, length) != nullptr;
    CmpSymbol* s = cmpsymd(r, name, length, kind, type);
    if (s != nullptr && !existed) s->subtype = subtype;
    return s;
}

CmpSymDetails* cmpsymi(CmpRecord* r, CmpSymbol* s) {
    if (s == nullptr) return nullptr;
    if (s->details == nullptr) s->details = static_cast<CmpSymDetails*>(cmpalloc(r, sizeof(CmpSymDetails)));
    return s->details;
}

// The details and the estimate are created on first request and reused afterwards, so the starting
// date and the blank type are written once and do not wipe values set later.
CmpEstimate* cmpsyme(CmpRecord* r, CmpSymbol* s) {
    CmpSymDetails* d = cmpsymi(r, s);
    if (d == nullptr) return nullptr;
    if (d->estimate == nullptr) {
        d->estimate = static_cast<CmpEstimate*>(cmpalloc(r, sizeof(CmpEstimate)));
        if (d->estimate != nullptr) {
            d->estimate->date = INT64_MIN;
            std::memset(d->estimate->type, ' ', sizeof d->estimate->type);
        }
    }
    return d->estimate;
}

namespace {
// Literals stay off the chains and out of the index, so cmpsyms cannot find them and two equal
// literals are two symbols.
CmpSymbol* literal(CmpRecord* r, char type, const char* text, size_t n) {
    auto* s = static_cast<CmpSymbol*>(cmpalloc(r, sizeof(CmpSymbol)));
    if (s == nullptr || (s->name = poolText(r, text, n)) == nullptr) return nullptr;
    s->length = static_cast<int32_t>(n);
    s->type1 = 'l';
    s->type2 = type;
    s->typeCode = type == 'c' ? 2 : 1;
    return s;
}
}  // namespace

CmpSymbol* cmplit(CmpRecord* r, double value) {
    char text[32];
    // 17 significant digits are enough to read the same double back: 0.1 becomes
    // "0.10000000000000001". The longest result has 24 characters, so it fits the buffer.
    int n = std::snprintf(text, sizeof text, "%.17g", value);
    CmpSymbol* s = literal(r, 'n', text, static_cast<size_t>(n));
    if (s != nullptr) s->literal = value;
    return s;
}

CmpSymbol* cmplitc(CmpRecord* r, const char* text, int32_t length) {
    if (text == nullptr || length < 0) return nullptr;
    return literal(r, 'c', text, static_cast<size_t>(length));
}

// The capacity is fixed here, and cmplst answers QOV_S_NOMEM once the list is full instead of
// growing it. A capacity of 0 is valid.
CmpSymList* cmplsta(CmpRecord* r, int32_t count) {
    if (count < 0) return nullptr;
    auto* l = static_cast<CmpSymList*>(cmpalloc(r, sizeof(CmpSymList)));
    if (l == nullptr) return nullptr;
    if (count > 0 && (l->symbols = static_cast<CmpSymbol**>(cmpalloc(r, sizeof(CmpSymbol*) * static_cast<uint64_t>(count)))) == nullptr)
        return nullptr;
    l->capacity = count;
    return l;
}

QovStatus cmplst(CmpRecord*, CmpSymList* l, CmpSymbol* s) {
    if (l == nullptr || s == nullptr) return QOV_S_BADARG;
    if (l->count >= l->capacity) return QOV_S_NOMEM;
    l->symbols[l->count++] = s;
    return 0;
}

CmpSymbol* cmpsymp(CmpRecord* r, const char* prefix, const char* name, int32_t length) {
    if (prefix == nullptr || name == nullptr || length <= 0) return nullptr;
    std::string full = std::string(prefix) + std::string(name, static_cast<size_t>(length));
    return cmpsyms(r, full.data(), static_cast<int32_t>(full.size()));
}

// Creates the shape on first request. A symbol of type 'm' also gets a matrix of one dimension
// without elements, so callers find both.
CmpArrayInfo* cmparay(CmpRecord* r, CmpSymbol* s) {
    if (s == nullptr) return nullptr;
    if (s->shape == nullptr) s->shape = static_cast<CmpArrayInfo*>(cmpalloc(r, sizeof(CmpArrayInfo)));
    if (s->shape != nullptr && s->type1 == 'm' && s->matrix == nullptr && cmpmtrx(r, s, 1, 0, 0, 0, nullptr) != 0)
        return nullptr;
    return s->shape;
}

QovStatus cmpdnary(CmpRecord*, CmpSymbol*) { return CMPA_S_NOOBJECT; }

void cmpfree(CmpRecord* r, void* block, uint64_t bytes) {
    if (r != nullptr && r->pool != nullptr && block != nullptr && r->pool->free != nullptr)
        r->pool->free(r->pool, block, bytes, 0);
}

namespace {
/* Row and column bounds of a matrix (its first two stored dimensions). */
bool inMatrix(const CmpSymbol* m, int64_t row, int64_t col) {
    // A matrix without shape or values counts as having no elements, and a single dimension is
    // treated as one column.
    const CmpArrayInfo* a = m != nullptr ? m->shape : nullptr;
    if (a == nullptr || m->value == nullptr || row < 0 || col < 0) return false;
    int64_t rows = a->dims[0], cols = a->nDim > 1 ? a->dims[1] : 1;
    return row < rows && col < cols;
}
}  // namespace

// Both halves of a symmetric matrix lead to the same element: (2, 1) is at 2 * 3 / 2 + 1 = 4, and
// (1, 2) is swapped to it. The bounds are checked on the indexes as given, before the swap.
void* cmpmats(const CmpSymbol* m, int64_t row, int64_t col) {
    if (!inMatrix(m, row, col)) return nullptr;
    if (col > row) std::swap(row, col);   /* lower triangle, row by row */
    return reinterpret_cast<double*>(m->value) + row * (row + 1) / 2 + col;
}

void* cmpmatn(const CmpSymbol* m, int64_t row, int64_t col) {
    if (!inMatrix(m, row, col)) return nullptr;
    int64_t cols = m->shape->nDim > 1 ? m->shape->dims[1] : 1;
    return reinterpret_cast<double*>(m->value) + row * cols + col;
}

// Steps in bytes, because character elements have the length stored in the shape: with 3 columns
// and length 8, element (1, 2) begins at (3 + 2) * 8 = 40.
void* cmpmatc(const CmpSymbol* m, int64_t row, int64_t col) {
    if (!inMatrix(m, row, col)) return nullptr;
    int64_t cols = m->shape->nDim > 1 ? m->shape->dims[1] : 1;
    return reinterpret_cast<char*>(m->value) + (row * cols + col) * m->shape->length;
}

// The member is created off the chains and the index, so it serves as a pattern for cmpstri and is
// not found by name.
CmpSymbol* cmpinss(CmpRecord* r, const char* name, int32_t length, const char* member, int32_t memberLength) {
    CmpSymbol* type = cmpsymd(r, name, length, 'v', 'n');
    if (type == nullptr || member == nullptr || memberLength <= 0) return nullptr;
    type->typeCode = 80;
    auto* m = static_cast<CmpSymbol*>(cmpalloc(r, sizeof(CmpSymbol)));
    if (m == nullptr || (m->name = poolText(r, member, static_cast<size_t>(memberLength))) == nullptr) return nullptr;
    m->length = memberLength;
    m->type1 = 'v';
    m->type2 = 'n';
    m->typeCode = 1;
    type->owner = m;   /* a type's owner field holds its member */
    return type;
}

// Accepts only a type prepared by cmpinss. The instance is declared under the given name and the
// member under the pattern's name; the result is the member, whose owner leads to the instance.
CmpSymbol* cmpstri(CmpRecord* r, CmpSymbol* type, const char* name, int32_t length) {
    if (type == nullptr || type->typeCode != 80 || type->owner == nullptr) return nullptr;
    CmpSymbol* inst = cmpsymd(r, name, length, 'v', 'n');
    if (inst == nullptr) return nullptr;
    inst->typeCode = 80;
    const CmpSymbol* proto = type->owner;
    CmpSymbol* member = cmpsymd(r, proto->name, proto->length, proto->type1, proto->type2);
    if (member != nullptr) member->owner = inst;
    return member;
}

// The end label is also tested on the statement where the range begins, so equal labels give a
// range of one statement. Labels are compared with case, and when the end is not found first is
// set back to null.
QovStatus cmplsrc(const CmpRecord* r, const char* begin, const char* end, CmpStmt** first, CmpStmt** last) {
    if (r == nullptr || begin == nullptr || end == nullptr || first == nullptr || last == nullptr) return QOV_S_BADARG;
    *first = *last = nullptr;
    for (CmpStmt* s = r->stmts; s != nullptr; s = s->next) {
        if (*first == nullptr && s->label != nullptr && std::strcmp(s->label, begin) == 0) *first = s;
        if (*first != nullptr && s->label != nullptr && std::strcmp(s->label, end) == 0) { *last = s; return 0; }
    }
    *first = nullptr;
    return QOV_S_EOD;
}

QovStatus cmpmnames(const char* text, int64_t size, int32_t lineCount, QOVPool* pool, CmpNameUse** names,
                    int32_t* count, CmpErrorContext* error) {
    if (names != nullptr) *names = nullptr;
    if (count != nullptr) *count = 0;
    if (text == nullptr || size < 0 || lineCount < 0 || pool == nullptr || names == nullptr || count == nullptr)
        return QOV_S_BADARG;
    std::string source;
    int64_t at = 0;
    for (int32_t i = 0; i < lineCount; ++i) {
        const void* nul = at < size ? std::memchr(text + at, '\0', static_cast<size_t>(size - at)) : nullptr;
        // Each line has to be closed by a NUL within size; bytes after the last counted line are
        // ignored.
        if (nul == nullptr) return QOV_S_BADARG;   /* fewer lines than counted */
        const int64_t end = static_cast<const char*>(nul) - text;
        source.append(text + at, static_cast<size_t>(end - at));
        source.push_back('\n');
        at = end + 1;
    }
    std::vector<std::unique_ptr<dvx::ParsedUnit>> units;
    dvx::ParseError err;
    if (!dvx::parseText(source, false, &units, &err)) {
        if (error != nullptr) {
            // The message has to outlive err, so it is kept per thread; error->text holds until
            // the next refusal in this function on the same thread.
            static thread_local std::string message;
            message = err.message;
            error->position = static_cast<int64_t>(err.line) * 256 + err.col;
            error->code = 1;
            error->text = message.c_str();
        }
        return CMPA_S_FRONTEND;
    }
    NameUses uses;
    for (const auto& u : units) {
        for (const auto& b : u->blocks) uses.statements(b);
        uses.statements(u->body);
    }
    // Sizes the single block that holds both the entries and their texts. The filter here has to
    // match the one in the filling loop, or the texts would run past the block: "x" and "rate"
    // need two entries and 2 + 5 = 7 bytes.
    uint64_t bytes = 0;
    int32_t n = 0;
    for (size_t i = 0; i < uses.names.size(); ++i) {
        if (uses.local.count(upper(uses.names[i].data(), uses.names[i].size())) != 0) continue;
        bytes += uses.names[i].size() + 1;
        ++n;
    }
    // Finding nothing is a success: the caller gets status 0, a null list and a count of 0.
    if (n == 0) return 0;
    auto* out = static_cast<CmpNameUse*>(pool->alloc(pool, sizeof(CmpNameUse) * static_cast<uint64_t>(n) + bytes, 0));
    if (out == nullptr) return QOV_S_NOMEM;
    char* texts = reinterpret_cast<char*>(out + n);
    int32_t k = 0;
    for (size_t i = 0; i < uses.names.size(); ++i) {
        const std::string& name = uses.names[i];
        if (uses.local.count(upper(name.data(), name.size())) != 0) continue;
        std::memcpy(texts, name.c_str(), name.size() + 1);
        out[k++] = CmpNameUse{texts, static_cast<int32_t>(name.size()), uses.assigned[i], {0, 0, 0}};
        texts += name.size() + 1;
    }
    *names = out;
    *count = n;
    return 0;
}

namespace {
/* The method's lines (ended by NULs) as one text of lines ended by newlines; false when fewer than lineCount. */
bool joinedLines(const char* text, int64_t size, int32_t lineCount, std::string* source) {
    int64_t at = 0;
    for (int32_t i = 0; i < lineCount; ++i) {
        const void* nul = at < size ? std::memchr(text + at, '\0', static_cast<size_t>(size - at)) : nullptr;
        if (nul == nullptr) return false;
        const int64_t end = static_cast<const char*>(nul) - text;
        source->append(text + at, static_cast<size_t>(end - at));
        source->push_back('\n');
        at = end + 1;
    }
    return true;
}
}  // namespace

// Works like cmpmnames, but reports each called function with the position of its first use. The
// result is one block from the caller's pool, with the texts behind the entries, so it is given
// back as a whole.
QovStatus cmpmcalls(const char* text, int64_t size, int32_t lineCount, QOVPool* pool, CmpCallUse** calls,
                    int32_t* count, CmpErrorContext* error) {
    if (calls != nullptr) *calls = nullptr;
    if (count != nullptr) *count = 0;
    if (text == nullptr || size < 0 || lineCount < 0 || pool == nullptr || calls == nullptr || count == nullptr)
        return QOV_S_BADARG;
    std::string source;
    if (!joinedLines(text, size, lineCount, &source)) return QOV_S_BADARG;
    std::vector<std::unique_ptr<dvx::ParsedUnit>> units;
    dvx::ParseError err;
    if (!dvx::parseText(source, false, &units, &err)) {
        if (error != nullptr) {
            static thread_local std::string message;
            message = err.message;
            error->position = static_cast<int64_t>(err.line) * 256 + err.col;
            error->code = 1;
            error->text = message.c_str();
        }
        return CMPA_S_FRONTEND;
    }
    CallUses uses;
    for (const auto& u : units) {
        for (const auto& b : u->blocks) uses.statements(b);
        uses.statements(u->body);
    }
    uint64_t bytes = 0;
    int32_t n = 0;
    for (const CallUses::Use& c : uses.uses) {
        // The same filter is applied in both passes, because the first fixes the size that the
        // second fills.
        if (uses.local.count(upper(c.raw.data(), c.raw.size())) != 0) continue;
        bytes += c.raw.size() + 1;
        ++n;
    }
    if (n == 0) return 0;
    auto* out = static_cast<CmpCallUse*>(pool->alloc(pool, sizeof(CmpCallUse) * static_cast<uint64_t>(n) + bytes, 0));
    if (out == nullptr) return QOV_S_NOMEM;
    char* texts = reinterpret_cast<char*>(out + n);
    int32_t k = 0;
    for (const CallUses::Use& c : uses.uses) {
        if (uses.local.count(upper(c.raw.data(), c.raw.size())) != 0) continue;
        std::memcpy(texts, c.raw.c_str(), c.raw.size() + 1);
        out[k++] = CmpCallUse{texts, static_cast<int32_t>(c.raw.size()), c.line, c.col};
        texts += c.raw.size() + 1;
    }
    *calls = out;
    *count = n;
    return 0;
}

// Only the scalar chain is passed on; matrices and arrays are on r->arrays. Any nonzero result
// becomes QOV_S_BADARG.
QovStatus cmpomrl2(CmpRecord* r, RiskSession* session) {
    if (r == nullptr || session == nullptr) return QOV_S_BADARG;
    return rskcmpof(session, r->symbols) == 0 ? 0 : QOV_S_BADARG;
}

QovStatus cmpisl(CmpRecord*, const char*, const char*, const char*, const char*, const char*) {
    return CMPA_S_NOENTRY;
}

// Usable only from within an action, since the engine is set by cmpSemantic and cleared when the
// parse ends.
CmpTokenStream* xtrakst(CmpRecord* r) {
    if (r == nullptr || priv(r) == nullptr || priv(r)->engine == nullptr) return nullptr;
    return &priv(r)->stream;
}

// Opens an empty level that waits in pending; cmpToken starts reading it after the next statement
// end. Its text is added by xttpshb.
QovStatus xttpshx(CmpTokenStream* s) {
    if (s == nullptr) return QOV_S_BADARG;
    if (s->levels.size() >= static_cast<size_t>(kMaxLevels)) return QOV_S_NOMEM;
    auto lv = std::make_unique<Level>();
    lv->src.line = 1;
    lv->src.column = 1;
    s->levels.push_back(std::move(lv));
    s->pending.push_back(s->levels.size() - 1);
    return 0;
}

// Appends to the level opened last, and only while it is still pending: once cmpToken has begun to
// read it, the call is refused unless a new level has been opened.
QovStatus xttpshb(CmpTokenStream* s, const char* text, int64_t length) {
    if (s == nullptr || text == nullptr || length < 0 || s->pending.empty()) return QOV_S_BADARG;
    Level& lv = *s->levels[s->pending.back()];
    /* a NUL ends a pushed line: the next line starts on a line of its own */
    for (int64_t i = 0; i < length; ++i) lv.text.push_back(text[i] == '\0' ? '\n' : text[i]);
    // Appending may have moved the buffer, so the source is pointed at it again after each call.
    lv.src.text = lv.text.data();
    lv.src.length = static_cast<int64_t>(lv.text.size());
    return 0;
}

}  // extern "C"
