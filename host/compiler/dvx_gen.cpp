/*
** Code generation of the method compiler: resolves every name of the
** parsed units to symbols and per-slot storage, checks types and shapes,
** runs the compile-time checks of registered functions, and emits the
** register bytecode of each method block, function and program piece.
** Called by the compiler object's generate, submit and run-init paths.
*/
#include <algorithm>
#include <cstdio>
#include <map>

#include "dvx_impl.h"

namespace dvx {

namespace {

// Marks a reference whose offset counts from the start of the temporaries. Their real place is
// unknown while code is being emitted, because a function body can still add locals below them;
// Gen::finish turns the mark into SEG_FRAME and adds the base.
inline constexpr uint16_t SEG_TEMP = 0xFFFF;  /* temporaries, moved after the locals at the end */

// Rounds up to a multiple of 8, so that frame items start on 8-byte steps: 8 stays 8, and 9
// becomes (9 + 7) with the low three bits cleared, which is 16.
uint32_t round8(uint64_t n) { return uint32_t((n + 7) & ~uint64_t(7)); }

/* True when every WHEN value of a SELECT is a text literal. */
bool literalWhens(const Stmt* s) {
    // A SELECT without WHEN values passes as well. The answer lets stmtBody compare a character
    // variable in place instead of copying it first.
    for (const auto& values : s->whenValues)
        for (const auto& v : values)
            if (v->kind != E_STR) return false;
    return true;
}

/* A value produced by an expression. */
struct Val {
    // Where the value is at run time. The remaining fields are known only during generation and
    // steer which instructions are chosen.
    Ref     ref{};
    char    type = 'n';
    int32_t cap = 0;          /* character: most bytes the value can hold */
    bool    isLit = false;    /* a literal (numeric or text) */
    bool    isMissLit = false;
    double  num = 0;
    // Set by genName for a variable of a method, and left null for constants, function locals and
    // computed values. Subroutine calls use it to decide on writing back, and SELECT to decide on
    // a copy.
    Symbol* sym = nullptr;    /* a variable read directly */
    // Stays false until the value is complete, so a Val returned early after an error is
    // recognised by its caller.
    bool    ok = false;
};

// A name inside a FUNCTION or SUBROUTINE. The type is 'n' for numeric, 'c' for character or 'a'
// for an array parameter; for the last, the reference is the place in the frame where the array's
// own reference is kept.
struct Local {
    std::string name;
    Ref         ref;
    char        type;
    int32_t     cap;
};

// Jumps emitted before their targets are known. The loop statement that pushed the entry patches
// them once its end and its continuation point have been reached.
struct LoopCtx {
    std::vector<size_t> leaves;     /* jumps to the loop's end */
    std::vector<size_t> continues;  /* jumps to the loop's continuation */
};

// Generates one unit: a method block, a function or a list of program statements. The caller sets
// numConsts, runs stmts over the parsed statements, adds the closing instructions and calls
// finish, after which u can be moved out. Statements call gen for their expressions, which returns
// a Val telling where the result lies. Sites and lists go straight into the compiler and are found
// again by index.
struct Gen {
    Compiler* c;
    Unit      u;
    Function* fn = nullptr;             /* set inside FUNCTION / SUBROUTINE */
    std::vector<Local> locals;
    uint32_t  localTop = 0;             /* frame bytes of result, parameters and locals */
    uint32_t  tempTop = 0;
    uint32_t  tempMax = 0;
    std::vector<LoopCtx> loops;
    // Once set it stays set: gen and stmt then return at once, so one mistake in the text leads to
    // one reported error.
    bool      failed = false;
    int32_t   line = 0, col = 0;
    std::map<uint64_t, uint32_t>* numConsts = nullptr;

    size_t    firstSite;                /* sites and lists made by this unit */
    size_t    firstList;

    // Remembers how many sites and lists exist already. finish relocates whatever lies beyond
    // these marks, so a unit must be finished before generation of the next one begins; otherwise
    // temporaries of two units would be moved by one base.
    Gen(Compiler* cc, Function* f)
        : c(cc), fn(f), firstSite(cc->sites.size()), firstList(cc->lists.size()) {}

    /* ------------------------------------------------------- Emission */

    size_t emit(uint16_t op, Ref a = {}, Ref b = {}, Ref cc = {}, uint32_t x = 0) {
        // The operands a, b and c are segment and offset pairs, and x is a plain number: a jump
        // target, a capacity, or an index of a site, list or array. Callers also pass bare numbers
        // as Ref{0, n}; finish leaves those alone because their segment is not SEG_TEMP.
        Ins in{};
        in.op = op;
        in.sa = a.seg;
        in.a = a.off;
        in.sb = b.seg;
        in.b = b.off;
        in.sc = cc.seg;
        in.c = cc.off;
        in.x = x;
        u.code.push_back(in);
        u.pos.push_back(uint32_t(line) << 12 | uint32_t(col & 0xFFF));
        return u.code.size() - 1;
    }
    size_t here() const { return u.code.size(); }
    // Fills in the target of a forward jump. Targets are indexes into u.code, which finish
    // translates separately for the copy without trace instructions.
    void patch(size_t at, size_t target) { u.code[at].x = uint32_t(target); }

    bool error(int32_t l, int32_t cl, const std::string& msg) {
        // Reports the first error only. The result is false in either case, so that a bool method
        // can write "return error(...)".
        if (!failed) {
            failed = true;
            compileError(c, l, cl, msg);
        }
        return false;
    }
    bool error(const Expr* e, const std::string& msg) { return error(e->line, e->col, msg); }

    Ref temp(uint32_t bytes) {
        // Temporaries are handed out like a stack: tempTop rises here and is set back by whoever
        // saved it, mainly stmt. tempMax keeps the highest level reached, which is the room the
        // frame has to provide.
        Ref r{SEG_TEMP, tempTop};
        tempTop += round8(bytes);
        if (tempTop > tempMax) tempMax = tempTop;
        return r;
    }
    Ref textTemp(int32_t cap) {
        // A text value needs its header plus at least one byte, so the capacity of an empty
        // literal is raised to 1. The TINIT is emitted at the point of use and therefore runs
        // again each time this code is reached, for instance in a loop.
        if (cap < 1) cap = 1;
        Ref r = temp(sizeof(DvxText) + uint32_t(cap));
        emit(OP_TINIT, r, {}, {}, uint32_t(cap));
        return r;
    }

    Ref numConst(double v) {
        // Looks constants up by bit pattern, not by value. Comparing doubles would merge 0.0 with
        // -0.0, and a NaN could not serve as a map key at all.
        uint64_t b = bitsOf(v);
        auto it = numConsts->find(b);
        if (it != numConsts->end()) return Ref{SEG_CONST, it->second};
        uint32_t off = uint32_t(c->consts.size());
        // The pool may move when it grows, so references hold an offset into it instead of a
        // pointer.
        c->consts.resize(off + 8);
        std::memcpy(c->consts.data() + off, &v, 8);
        (*numConsts)[b] = off;
        return Ref{SEG_CONST, off};
    }
    Ref textConst(const std::string& s) { return addTextConst(c, s); }

    /* --------------------------------------------------------- Names */

    Local* findLocal(const std::string& key) {
        for (Local& l : locals)
            if (l.name == key) return &l;
        return nullptr;
    }
    // Gives the name room at the end of the locals, and temporaries follow only after finish. A
    // local keeps its room for the whole function. The start value is not set here: generateUnits
    // does that in the prologue, for every local added after the parameters.
    Local* addLocal(const std::string& key, char type, int32_t cap) {
        Local l;
        l.name = key;
        l.type = type;
        l.cap = cap;
        uint32_t size = type == 'n' ? 8 : uint32_t(sizeof(DvxText)) + uint32_t(cap);
        l.ref = Ref{SEG_FRAME, localTop};
        localTop += round8(size);
        locals.push_back(l);
        return &locals.back();
    }

    /*
    ** The symbol of a name read or written in a method: found, or made as
    ** a numeric (or, for an assignment of a text, character) variable.
    */
    Symbol* symbolFor(const Expr* e, char typeIfNew, int32_t capIfNew) {
        // The given type and length count only when the name is new. For a known symbol they are
        // ignored, so callers have to check the type of what comes back.
        Symbol* s = symFind(c, e->str);
        if (s == nullptr) {
            s = symDeclare(c, e->raw, typeIfNew, 'v');
            if (s == nullptr) {
                error(e, "No memory for the symbol " + e->raw + ".");
                return nullptr;
            }
            s->implicit = true;
            if (typeIfNew == 'c') s->charLen = capIfNew < 1 ? 1 : capIfNew;
        }
        // Follows an alias to the symbol that owns the storage, then gives it a place if this is
        // its first use. Until then LENGTH and ARRAY may still change its type and length.
        s = symResolve(s);
        if (!s->placed && !symPlace(c, s)) {
            error(e, "No storage for the symbol " + e->raw + ".");
            return nullptr;
        }
        s->used = true;
        return s;
    }

    /* ---------------------------------------------------- Expressions */

    Val lit(double v) {
        Val r;
        r.ref = numConst(v);
        r.isLit = true;
        r.num = v;
        r.ok = true;
        return r;
    }

    // Inside a function only locals are visible. An unknown name becomes a numeric local, which
    // the prologue sets to missing, and is no error. In a method the name is looked up among the
    // compiler's symbols and created there if it is new.
    Val genName(const Expr* e) {
        Val r;
        if (fn != nullptr) {
            Local* l = findLocal(e->str);
            if (l == nullptr) l = addLocal(e->str, 'n', 0);
            if (l->type == 'a') {
                error(e, "The array parameter " + e->raw + " is used as a value.");
                return r;
            }
            r.ref = l->ref;
            r.type = l->type;
            r.cap = l->cap;
            r.ok = true;
            return r;
        }
        Symbol* s0 = symFind(c, e->str);
        // A constant is replaced by its value and needs no storage. The result counts as a literal
        // with no symbol behind it, so a subroutine called with it has nothing to write back to.
        if (s0 != nullptr && symResolve(s0)->isConst) return lit(symResolve(s0)->constValue);
        Symbol* s = symbolFor(e, 'n', 0);
        if (s == nullptr) return r;
        if (s->shape != 'v' || s->objClass != nullptr) {
            error(e, "The array or object " + e->raw + " is used as a value.");
            return r;
        }
        r.ref = s->ref;
        r.type = s->type;
        r.cap = s->charLen;
        r.sym = s;
        r.ok = true;
        return r;
    }

    /* Array and index of name[i]; false after an error. */
    bool arrayOf(const Expr* e, int32_t* arrayId, Symbol** sym) {
        // Method arrays are reached through symbols, which a function cannot see; it gets arrays
        // through its parameters instead, which callers handle before they come here.
        if (fn != nullptr) return error(e, "Arrays cannot be used inside a FUNCTION or SUBROUTINE.");
        Symbol* s = symFind(c, e->str);
        if (s == nullptr) return error(e, "The array " + e->raw + " is not declared.");
        s = symResolve(s);
        if (s->shape != 'a' && s->shape != 'm')
            return error(e, "The variable " + e->raw + " is not an array.");
        if (!s->placed && !symPlace(c, s)) return error(e, "No storage for the array " + e->raw + ".");
        s->used = true;
        *arrayId = arrayFor(c, s);
        if (*arrayId < 0) return error(e, "The elements of the array " + e->raw + " cannot be resolved.");
        *sym = s;
        return true;
    }

    /* True when e gives the array s as many subscripts as it has dimensions. */
    bool subscriptCount(const Expr* e, const Symbol* s) {
        // A column count of zero marks a one-dimensional array. A matrix therefore cannot be read
        // with a single running index.
        size_t want = s->cols > 0 ? 2 : 1;
        if (e->kids.size() == want) return true;
        return error(e, "The array " + e->raw + (want == 2 ? " takes two subscripts." : " takes one subscript."));
    }

    /* The subscript of name[i + k]: i's value and the whole-number offset k (0 if none). */
    Val subscript(const Expr* ix, int32_t* offset) {
        *offset = 0;
        // Folds a constant step into the access instruction: a[i + 2] yields the value of i with
        // offset 2, and a[i - 1] yields i with offset -1, saving one addition. The number must
        // stand on the right; a[2 + i] takes the general path.
        if (ix->kind == E_BINARY && (ix->op == T_PLUS || ix->op == T_MINUS) &&
            ix->kids[1]->kind == E_NUM) {
            double k = ix->kids[1]->num;
            // Only whole steps below a million in size are folded. Anything else, such as a[i +
            // 0.5], is computed as an ordinary expression with offset 0.
            if (k == std::floor(k) && std::fabs(k) < 1e6) {
                Val v = genNum(ix->kids[0].get());
                if (v.ok) *offset = int32_t(ix->op == T_PLUS ? k : -k);
                return v;
            }
        }
        return genNum(ix);
    }

    /* The array parameter of a FUNCTION or SUBROUTINE that e names, else null. */
    Local* arrayParam(const Expr* e) {
        if (fn == nullptr) return nullptr;
        Local* l = findLocal(e->str);
        return l != nullptr && l->type == 'a' ? l : nullptr;
    }

    // Reads an array element. A numeric result can go straight to the place in "into"; a text
    // element is copied to a temporary of the array's element length, and "into" is not used for
    // it.
    Val genIndex(const Expr* e, const Ref* into = nullptr) {
        Val r;
        if (Local* l = arrayParam(e)) {
            if (e->kids.size() != 1) {
                error(e, "The array parameter " + e->raw + " takes one subscript.");
                return r;
            }
            int32_t off;
            Val ix = subscript(e->kids[0].get(), &off);
            if (!ix.ok) return r;
            r.ref = into ? *into : temp(8);
            // The offset travels as a bare number in the third operand, so a negative one is
            // stored in its 32-bit unsigned form. x is the place in the frame that holds the
            // parameter's array reference, not an array index.
            emit(OP_RAGET, r.ref, ix.ref, Ref{0, uint32_t(off)}, l->ref.off);
            r.ok = true;
            return r;
        }
        int32_t id;
        Symbol* s;
        if (!arrayOf(e, &id, &s)) return r;
        if (!subscriptCount(e, s)) return r;
        // With two subscripts nothing is folded: row and column are both evaluated in full, row
        // first, and both are instruction operands.
        if (e->kids.size() == 2) {
            Val i = genNum(e->kids[0].get());
            if (!i.ok) return r;
            Val j = genNum(e->kids[1].get());
            if (!j.ok) return r;
            if (s->type == 'n') {
                r.ref = into ? *into : temp(8);
                emit(OP_AGET2, r.ref, i.ref, j.ref, uint32_t(id));
            } else {
                r.ref = textTemp(s->charLen);
                r.cap = s->charLen;
                emit(OP_TAGET2, r.ref, i.ref, j.ref, uint32_t(id));
            }
            r.type = s->type;
            r.ok = true;
            return r;
        }
        int32_t off;
        Val ix = subscript(e->kids[0].get(), &off);
        if (!ix.ok) return r;
        Ref k{0, uint32_t(off)};
        if (s->type == 'n') {
            r.ref = into ? *into : temp(8);
            emit(OP_AGET, r.ref, ix.ref, k, uint32_t(id));
        } else {
            r.ref = textTemp(s->charLen);
            r.cap = s->charLen;
            emit(OP_TAGET, r.ref, ix.ref, k, uint32_t(id));
        }
        r.type = s->type;
        r.ok = true;
        return r;
    }

    // Generates an expression that has to be numeric. On a text value it reports the error and
    // clears ok, so callers need to test only that flag.
    Val genNum(const Expr* e) {
        Val v = gen(e, nullptr);
        if (v.ok && v.type != 'n') {
            error(e, "A numeric value is needed here: " + e->src() + ".");
            v.ok = false;
        }
        return v;
    }
    /* Text of a value; numbers are converted as by CATS. */
    Val asText(const Expr* e, Val v) {
        // Failed values and texts pass through unchanged. A number goes through a list with one
        // entry into a 32-byte text, and so counts as 32 bytes when the capacity of a larger text
        // is worked out.
        if (!v.ok || v.type == 'c') return v;
        RefList l;
        l.refs.push_back(v.ref);
        l.types.push_back('n');
        c->lists.push_back(l);
        Val r;
        r.ref = textTemp(32);
        r.type = 'c';
        r.cap = 32;
        r.ok = true;
        emit(OP_TVAR, r.ref, Ref{0, TV_NUMTEXT}, {}, uint32_t(c->lists.size() - 1));
        (void)e;
        return r;
    }

    // The default branch stands for >=, so a caller must have made sure that the token is one of
    // the six comparisons.
    static uint16_t cmpOp(int32_t tok, bool text) {
        switch (tok) {
            case T_EQ: return text ? OP_TEQ : OP_EQ;
            case T_NE: return text ? OP_TNE : OP_NE;
            case T_LT: return text ? OP_TLT : OP_LT;
            case T_LE: return text ? OP_TLE : OP_LE;
            case T_GT: return text ? OP_TGT : OP_GT;
            default: return text ? OP_TGE : OP_GE;
        }
    }

    /*
    ** A binary operation. The left operands of a chain (a + b + c ...) are
    ** walked in a loop, not by recursion, so a chain of any length compiles
    ** in time and stack linear in its terms.
    */
    Val genBinary(const Expr* e, const Ref* into) {
        // Collects the operators from the outermost to the innermost left one, then applies them
        // backwards. For a + b + c the spine holds the second + and then the first; a is
        // generated, the first + adds b, and the second adds c.
        std::vector<const Expr*> spine;
        const Expr* x = e;
        while (x->kind == E_BINARY) {
            spine.push_back(x);
            x = x->kids[0].get();
        }
        Val acc = gen(x, nullptr);
        for (size_t i = spine.size(); acc.ok && i-- > 0;) {
            /* a step's numeric result that is the newest temporary takes the next step's result,
            ** so the frame does not grow with the chain */
            uint32_t mark = tempTop;
            // True when the running result is the topmost temporary. Everything the next right
            // operand needs then lies above it and can be dropped after the step. The last step is
            // left out because its result goes to "into".
            bool reuse = i > 0 && acc.type == 'n' && acc.ref.seg == SEG_TEMP && acc.ref.off + 8 == mark;
            Ref keep = acc.ref;
            // Only the outermost operation writes to the caller's target. In x = x * 2 + x the
            // product goes to a temporary, so the second read of x still finds the old value.
            acc = binaryStep(spine[i], acc, i == 0 ? into : reuse ? &keep : nullptr);
            if (reuse && acc.ok && acc.ref.seg == SEG_TEMP && acc.ref.off == keep.off) tempTop = mark;
        }
        return acc;
    }

    /* Binary operation e on its left operand's value a, already made. */
    Val binaryStep(const Expr* e, Val a, const Ref* into) {
        Val r;
        int32_t op = e->op;
        // Concatenation turns both sides into text. The result can hold the sum of the two
        // capacities, limited to 32767 bytes: a 4-byte variable joined with 'big' gets 7.
        if (op == T_CONCAT) {
            a = asText(e, a);
            if (!a.ok) return r;
            Val b = asText(e, gen(e->kids[1].get(), nullptr));
            if (!b.ok) return r;
            // Added in 64 bits, so that the sum cannot overflow before the limit is applied.
            int64_t cap = int64_t(a.cap) + b.cap;
            if (cap > 32767) cap = 32767;
            r.ref = textTemp(int32_t(cap));
            r.cap = int32_t(cap);
            r.type = 'c';
            emit(OP_TCAT, r.ref, a.ref, b.ref);
            r.ok = true;
            return r;
        }
        Val b = gen(e->kids[1].get(), nullptr);
        if (!b.ok) return r;
        bool cmp = op == T_EQ || op == T_NE || op == T_LT || op == T_LE || op == T_GT || op == T_GE;
        // Comparisons take two values of one type and give a number, even for texts. No conversion
        // is made between text and number, unlike in a concatenation.
        if (cmp) {
            if (a.type != b.type) {
                error(e, "A comparison needs two numeric or two character values: " + e->src() + ".");
                return r;
            }
            r.ref = into ? *into : temp(8);
            emit(cmpOp(op, a.type == 'c'), r.ref, a.ref, b.ref);
            r.ok = true;
            return r;
        }
        if (a.type != 'n' || b.type != 'n') {
            error(e, "Arithmetic and logic need numeric values: " + e->src() + ".");
            return r;
        }
        uint16_t code = OP_ADD;
        switch (op) {
            case T_PLUS: code = OP_ADD; break;
            case T_MINUS: code = OP_SUB; break;
            case T_STAR: code = OP_MUL; break;
            case T_SLASH: code = OP_DIV; break;
            case T_POW: code = OP_POW; break;
            case T_AND: code = OP_AND; break;
            case T_OR: code = OP_OR; break;
            default: break;
        }
        r.ref = into ? *into : temp(8);
        emit(code, r.ref, a.ref, b.ref);
        r.ok = true;
        return r;
    }

    // Tests the list from the left and stops at the first match. For x in (6, 7) the code compares
    // with 6 and jumps on a hit, compares with 7 and jumps on a hit, then stores 0 and skips the
    // line that stores 1.
    Val genIn(const Expr* e, const Ref* into) {
        Val r;
        Val x = gen(e->kids[0].get(), nullptr);
        if (!x.ok) return r;
        // Nothing is written to the result until all comparisons are done. It may therefore be a
        // variable that the tested value or the list still reads, as in x = x in (1, 2).
        Ref res = into ? *into : temp(8);
        Ref t = temp(8);
        std::vector<size_t> hits;
        for (size_t k = 1; k < e->kids.size(); ++k) {
            Val v = gen(e->kids[k].get(), nullptr);
            if (!v.ok) return r;
            if (v.type != x.type) {
                error(e->kids[k].get(), "The IN list must have the type of the value tested.");
                return r;
            }
            emit(x.type == 'c' ? OP_TEQ : OP_EQ, t, x.ref, v.ref);
            hits.push_back(emit(OP_JT, t));
        }
        // An op of 1 marks the negated form, which uses the same tests with the two stored values
        // exchanged.
        bool notIn = e->op == 1;
        emit(OP_MOV, res, numConst(notIn ? 1 : 0));
        size_t toEnd = emit(OP_JMP);
        for (size_t h : hits) patch(h, here());
        emit(OP_MOV, res, numConst(notIn ? 0 : 1));
        patch(toEnd, here());
        r.ref = res;
        r.ok = true;
        return r;
    }

    /* One argument of a registered call: its descriptor and value reference. */
    bool siteArg(Site* site, const Expr* a, SiteArg* out) {
        out->text = a->src();
        out->desc.textLen = int32_t(a->srcLen);
        // A bare name of an array or object is passed as a whole, through its symbol. Scalar
        // variables and constants leave this branch and are evaluated like other expressions
        // below.
        if (a->kind == E_NAME && fn == nullptr) {
            Symbol* s0 = symFind(c, a->str);
            Symbol* s = s0 ? symResolve(s0) : nullptr;
            if (s != nullptr && !s->isConst && (s->shape != 'v' || s->objClass != nullptr)) {
                // A registered function receives the array itself and not a copy, so arrays marked
                // read only are not accepted as arguments.
                if (s->readOnly) return error(a, "The array " + a->raw + " is read only.");
                if (!s->placed && !symPlace(c, s)) return error(a, "No storage for " + a->raw + ".");
                s->used = true;
                if (s->objClass != nullptr) {
                    out->ref = s->ref;
                    out->desc.form = DVX_FORM_VARIABLE;
                    out->desc.type = 'n';
                } else {
                    out->arrayId = arrayFor(c, s);
                    if (out->arrayId < 0) return error(a, "The array " + a->raw + " cannot be resolved.");
                    out->ref = s->ref;
                    // Matrices, and arrays whose reference is set only at run time, are announced
                    // in the matrix form; other arrays use the array form.
                    bool refLike = s->shape == 'm' || s->runtimeRef;
                    out->desc.form = refLike ? DVX_FORM_MATRIX : DVX_FORM_ARRAY;
                    out->desc.type = s->type;
                    out->desc.count = s->count;
                }
                out->desc.symbol = reinterpret_cast<DvxSymbol*>(s);
                return true;
            }
        }
        Val v = gen(a, nullptr);
        if (!v.ok) return false;
        out->ref = v.ref;
        out->desc.type = v.type;
        out->desc.count = 1;
        scalarArgForm(&out->desc, v.isLit || a->kind == E_MISS || a->kind == E_STR, a, v.sym);
        (void)site;
        return true;
    }

    /* Checks the argument list against the shape entries of a function. */
    bool checkShapes(const FnReg* f, const Expr* e, const Site* site) {
        std::string msg = shapeMismatch(f, site);
        return msg.empty() || error(e, msg);
    }

    /* A call of a registered function or object method; resultCap for a text result. */
    Val genRegistered(const Expr* e, FnReg* f, Symbol* instance, bool asRoutine, const Ref* into) {
        // Entry 0 of the argument list is the result and the written arguments follow from 1. The
        // site enters the compiler's list only after its arguments and shapes are accepted. Calls
        // nested in the arguments add their sites and emit their instructions first, so inner
        // calls run before outer ones.
        Val r;
        auto site = std::make_unique<Site>();
        Site* st = site.get();
        beginSite(st, e, f, instance);
        SiteArg& res = st->args[0];
        if (f->desc.fnClass == DVX_CLASS_TEXT) {
            // A text result has a fixed capacity of 256 bytes, and the same figure is given to the
            // caller as the capacity of the value.
            res.ref = textTemp(256);
            res.desc.type = 'c';
            res.desc.form = DVX_FORM_EXPR;
        } else if (f->desc.fnClass == DVX_CLASS_NUMERIC) {
            res.ref = temp(8);  /* never the target: the body may still read it as an argument */
            res.desc.type = 'n';
            res.desc.form = DVX_FORM_EXPR;
        } else {
            // What is neither a text nor a numeric function is a routine and has no value to use,
            // so it is accepted only from a CALL statement.
            if (!asRoutine) {
                error(e, "The routine " + e->raw + " has no value; call it with CALL.");
                return r;
            }
            res.desc.type = 'n';
            res.desc.form = DVX_FORM_EXPR;
        }
        for (const auto& a : e->kids) {
            SiteArg sa;
            if (!siteArg(st, a.get(), &sa)) return r;
            st->args.push_back(sa);
        }
        if (!checkShapes(f, e, st)) return r;
        // Moving the owner does not move the site itself, so st stays valid below.
        c->sites.push_back(std::move(site));
        uint32_t index = uint32_t(c->sites.size() - 1);
        /* checked at parse, or (a site the parse could not see) here */
        if (!adoptCheckedSite(c, e, st) && runSiteCheck(c, st) != 0) {
            // Makes generateUnits return DVX_S_REFUSED instead of DVX_S_SEMANTIC for the error
            // that follows.
            c->refused = true;
            error(e, "The function " + f->name + " refused the call " + e->src() + ".");
            return r;
        }
        emit(OP_RCALL, {}, {}, {}, index);
        r.ref = st->args[0].ref;
        r.type = st->args[0].desc.type;
        r.cap = 256;
        r.ok = true;
        return r;
    }

    /* The argument of an array parameter: a numeric array of the method or an array parameter. */
    bool arrayArgument(const Expr* a, SiteArg* out) {
        out->desc.type = 'n';
        out->desc.form = DVX_FORM_ARRAY;
        if (a->kind != E_NAME) return error(a, "An array parameter takes the name of a numeric array.");
        // A function may hand its own array parameter on. passRef says that the frame place holds
        // a reference to pass along, not an array of the method, so no array index is set.
        if (Local* l = arrayParam(a)) {
            out->ref = l->ref;
            out->passRef = true;
            return true;
        }
        Symbol* s = fn == nullptr ? symFind(c, a->str) : nullptr;
        if (s != nullptr) s = symResolve(s);
        // Checked against the resolved symbol, so an alias of a numeric array is accepted too.
        // Inside a function s is null here, because method arrays are out of reach there.
        if (s == nullptr || (s->shape != 'a' && s->shape != 'm') || s->type != 'n')
            return error(a, "An array parameter takes the name of a numeric array: " + a->raw + ".");
        if (s->readOnly) return error(a, "The array " + a->raw + " is read only.");
        if (!s->placed && !symPlace(c, s)) return error(a, "No storage for the array " + a->raw + ".");
        s->used = true;
        out->arrayId = arrayFor(c, s);
        if (out->arrayId < 0) return error(a, "The array " + a->raw + " cannot be resolved.");
        out->ref = s->ref;
        out->desc.count = s->count;
        out->desc.symbol = reinterpret_cast<DvxSymbol*>(s);
        return true;
    }

    // Generates a call of a function or subroutine from the text. Each argument records both where
    // its value lies in the caller and where the parameter lies in the callee's frame, which
    // declareUnits laid out. The count must match exactly, and neither type is converted to the
    // other.
    Val genUserCall(const Expr* e, Function* f, bool asRoutine, const Ref* into) {
        Val r;
        if (f->kind == U_SUBROUTINE && !asRoutine) {
            error(e, "The subroutine " + e->raw + " has no value; call it with CALL.");
            return r;
        }
        if (e->kids.size() != f->params.size()) {
            error(e, "The number of arguments of " + e->raw + " is not correct.");
            return r;
        }
        auto site = std::make_unique<Site>();
        Site* st = site.get();
        st->name = e->raw;
        st->line = e->line;
        st->col = e->col;
        for (size_t k = 0; k < e->kids.size(); ++k) {
            const Expr* a = e->kids[k].get();
            SiteArg sa;
            const Param& p = f->params[k];
            if (p.isArray) {
                if (!arrayArgument(a, &sa)) return r;
                sa.param = f->paramRefs[k];
                st->args.push_back(sa);
                continue;
            }
            Val v = gen(a, nullptr);
            if (!v.ok) return r;
            if ((v.type == 'c') != p.isChar) {
                error(a, "Argument " + std::to_string(k + 1) + " of " + e->raw + " has the wrong type.");
                return r;
            }
            sa.ref = v.ref;
            sa.desc.type = v.type;
            sa.param = f->paramRefs[k];
            sa.desc.textLen = int32_t(p.isChar ? p.charLen : 0);
            // Only a subroutine hands values back, and only to arguments that are plain names. In
            // call s(3, z) the 3 is left alone while z receives the final value of its parameter.
            if (f->kind == U_SUBROUTINE) {
                bool variable = (a->kind == E_NAME) && (fn != nullptr || (v.sym != nullptr));
                sa.writeBack = variable;
            }
            st->args.push_back(sa);
        }
        st->resultChar = f->retChar;
        if (f->kind == U_FUNCTION) {
            if (f->retChar) {
                // A text result needs a buffer of the declared length. A numeric one may go
                // directly to the target of an assignment.
                st->result = textTemp(f->retLen);
            } else {
                st->result = into ? *into : temp(8);
            }
        }
        // The site stores the position in the function list and not the code unit. Functions are
        // entered there at their declaration, so a call can be generated before the body of the
        // function it names.
        int32_t fi = -1;
        for (size_t k = 0; k < c->functions.size(); ++k)
            if (c->functions[k].get() == f) fi = int32_t(k);
        st->unit = fi;
        c->sites.push_back(std::move(site));
        emit(OP_UCALL, {}, {}, {}, uint32_t(c->sites.size() - 1));
        r.ref = st->result;
        r.type = f->retChar ? 'c' : 'n';
        r.cap = f->retLen;
        r.ok = true;
        return r;
    }

    Function* userFunction(const std::string& key) { return findUserFunction(c, key); }
    FnReg* registered(const std::string& key) { return findRegistered(c, key); }

    Val genBuiltin(const Expr* e, const Builtin* b, bool asRoutine, const Ref* into) {
        Val r;
        int32_t n = int32_t(e->kids.size());
        // A negative maximum means that the number of arguments has no upper limit.
        if (n < b->minArgs || (b->maxArgs >= 0 && n > b->maxArgs)) {
            error(e, "The number of arguments of " + e->raw + " is not correct.");
            return r;
        }
        // These entries do not map to one instruction with evaluated arguments: SETOP and RAND
        // need a quoted word at compile time, which is turned into a number here, so the running
        // code never looks at the text.
        if (b->op == OPX_SPECIAL) {
            if (b->id == SP_SETOP) {
                const Expr* a = e->kids[0].get();
                if (a->kind != E_STR) {
                    error(a, "SETOP takes a quoted word: PRINT, NOPRINT, PRINTALL or NOPRINTALL.");
                    return r;
                }
                std::string w = a->str;
                // Case and trailing blanks do not matter: 'printall ' is taken as PRINTALL, which
                // gives code 2.
                upcase(&w);
                while (!w.empty() && w.back() == ' ') w.pop_back();
                uint32_t code;
                if (w == "NOPRINT") code = 0;
                else if (w == "PRINT") code = 1;
                else if (w == "PRINTALL") code = 2;
                else if (w == "NOPRINTALL") code = 3;
                else {
                    error(a, "SETOP does not know the word " + a->str + ".");
                    return r;
                }
                emit(OP_SETOP, {}, {}, {}, code);
                // The call has no real result. The constant 0 stands in, so that the returned Val
                // is complete.
                r.ref = numConst(0);
                r.ok = true;
                return r;
            }
            if (b->id == SP_STREAMINIT) {
                Val s = genNum(e->kids[0].get());
                if (!s.ok) return r;
                emit(OP_STREAMINIT, s.ref);
                r.ref = numConst(0);
                r.ok = true;
                return r;
            }
            /* RAND('distribution', parameters...) */
            const Expr* d = e->kids[0].get();
            if (d->kind != E_STR) {
                error(d, "The first argument of RAND must be a quoted distribution name.");
                return r;
            }
            std::string w = d->str;
            upcase(&w);
            // The position in this list is the code put into the instruction and also the index
            // into the two tables of limits below. The three must stay in step, and a new name
            // belongs at the end so that existing codes keep their meaning.
            static const char* kDist[] = {"UNIFORM", "NORMAL", "EXPONENTIAL", "CAUCHY", "T",
                                          "LOGNORMAL", "BERNOULLI", "RESETSEED", "REWIND", "GAMMA"};
            static const int32_t kMinP[] = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1};
            static const int32_t kMaxP[] = {2, 2, 1, 2, 1, 2, 1, 2, 1, 2};
            uint32_t code = 0xFFFF;
            for (uint32_t k = 0; k < sizeof kDist / sizeof kDist[0]; ++k)
                if (w == kDist[k]) code = k;
            if (code == 0xFFFF) {
                error(d, "RAND does not know the distribution " + d->str + ".");
                return r;
            }
            // The name itself does not count as a parameter. T allows exactly one, so RAND('T', 5)
            // has np = 1 and passes, while RAND('T') has np = 0 and is an error.
            int32_t np = n - 1;
            if (np < kMinP[code] || np > kMaxP[code]) {
                error(e, "The number of parameters of RAND('" + d->str + "') is not correct.");
                return r;
            }
            RefList l;
            for (int32_t k = 1; k < n; ++k) {
                Val p = genNum(e->kids[size_t(k)].get());
                if (!p.ok) return r;
                l.refs.push_back(p.ref);
                l.types.push_back('n');
            }
            c->lists.push_back(l);
            r.ref = into ? *into : temp(8);
            emit(OP_RAND, r.ref, Ref{0, code}, {}, uint32_t(c->lists.size() - 1));
            r.ok = true;
            return r;
        }
        (void)asRoutine;
        switch (b->op) {
            case OP_MATH1: {
                Val a = gen(e->kids[0].get(), nullptr);
                if (!a.ok) return r;
                // The missing test is the one function of this group that also takes a text, and
                // it then uses the text instruction instead. The others need a number.
                if (b->id == M_MISSING && a.type == 'c') {
                    r.ref = into ? *into : temp(8);
                    emit(OP_TNUM, r.ref, a.ref, a.ref, TN_MISSING);
                    r.ok = true;
                    return r;
                }
                if (a.type != 'n') {
                    error(e, "The function " + e->raw + " needs a numeric argument.");
                    return r;
                }
                r.ref = into ? *into : temp(8);
                emit(OP_MATH1, r.ref, a.ref, {}, b->id);
                r.ok = true;
                return r;
            }
            case OP_MATH2: {
                Val a = genNum(e->kids[0].get());
                if (!a.ok) return r;
                // A call with a single argument gets the constant 1 as its second, so that the
                // instruction has two operands in either case.
                Val bb = n > 1 ? genNum(e->kids[1].get()) : lit(1);
                if (!bb.ok) return r;
                r.ref = into ? *into : temp(8);
                emit(OP_MATH2, r.ref, a.ref, bb.ref, b->id);
                r.ok = true;
                return r;
            }
            case OP_VARF: {
                // All arguments are evaluated in order before the instruction is emitted. The list
                // holds only the references, so their temporaries must stay in place until the
                // statement ends.
                RefList l;
                for (const auto& a : e->kids) {
                    Val v = genNum(a.get());
                    if (!v.ok) return r;
                    l.refs.push_back(v.ref);
                    l.types.push_back('n');
                }
                c->lists.push_back(l);
                r.ref = into ? *into : temp(8);
                emit(OP_VARF, r.ref, Ref{0, b->id}, {}, uint32_t(c->lists.size() - 1));
                r.ok = true;
                return r;
            }
            case OP_TFN: {
                Val a = asText(e, gen(e->kids[0].get(), nullptr));
                if (!a.ok) return r;
                // The result gets the capacity of the argument, a number having been turned into a
                // 32-byte text first.
                r.ref = textTemp(a.cap);
                r.cap = a.cap;
                r.type = 'c';
                emit(OP_TFN, r.ref, a.ref, {}, b->id);
                r.ok = true;
                return r;
            }
            case OP_TNUM: {
                Val a = asText(e, gen(e->kids[0].get(), nullptr));
                if (!a.ok) return r;
                // With one argument the same reference is given twice, so the second operand of
                // the instruction is never left unset.
                Val bb = a;
                if (n > 1) {
                    bb = asText(e, gen(e->kids[1].get(), nullptr));
                    if (!bb.ok) return r;
                }
                r.ref = into ? *into : temp(8);
                emit(OP_TNUM, r.ref, a.ref, bb.ref, b->id);
                r.ok = true;
                return r;
            }
            case OP_TVAR: {
                RefList l;
                int64_t cap = 0;
                for (size_t k = 0; k < e->kids.size(); ++k) {
                    Val v = gen(e->kids[k].get(), nullptr);
                    if (!v.ok) return r;
                    if (b->id == TV_SUBSTR) {
                        if (k == 0 && v.type != 'c') v = asText(e, v);
                        if (k > 0 && v.type != 'n') {
                            error(e->kids[k].get(), "SUBSTR takes numeric positions.");
                            return r;
                        }
                    }
                    l.refs.push_back(v.ref);
                    l.types.push_back(v.type);
                    // The capacity is the sum over the arguments, with 32 bytes for a number:
                    // cats(t, 'x') with a numeric t gives 32 + 1 = 33.
                    cap += v.type == 'c' ? v.cap : 32;
                    // The result of SUBSTR has the capacity of its first argument, since positions
                    // add no text. The loop ends after that argument, and the positions are
                    // generated as numbers below.
                    if (b->id == TV_SUBSTR) {
                        cap = v.cap;
                        if (k == 0) break;
                    }
                }
                if (b->id == TV_SUBSTR) {
                    for (size_t k = 1; k < e->kids.size(); ++k) {
                        Val v = genNum(e->kids[k].get());
                        if (!v.ok) return r;
                        l.refs.push_back(v.ref);
                        l.types.push_back('n');
                    }
                }
                if (b->id == TV_CATX) cap += cap;  /* room for the separators */
                // Keeps the capacity between 1 and 32767. The total is a 64-bit number, so many
                // long arguments cannot wrap it around before this point.
                if (cap > 32767) cap = 32767;
                if (cap < 1) cap = 1;
                c->lists.push_back(l);
                r.ref = textTemp(int32_t(cap));
                r.cap = int32_t(cap);
                r.type = 'c';
                emit(OP_TVAR, r.ref, Ref{0, b->id}, {}, uint32_t(c->lists.size() - 1));
                r.ok = true;
                return r;
            }
            default: break;
        }
        error(e, "The function " + e->raw + " cannot be used here.");
        return r;
    }

    /* DIM(a): elements of an array; DIM(a, 1) and DIM(a, 2): rows and columns. */
    Val genDim(const Expr* e, const Ref* into) {
        Val r;
        if (e->kids.empty() || e->kids.size() > 2 || e->kids[0]->kind != E_NAME)
            {
                error(e, "DIM takes an array name and optionally 1 or 2.");
                return r;
            }
        // 0 stands for a call without a dimension, which asks for the number of elements.
        double which = 0;
        if (e->kids.size() == 2) {
            const Expr* d = e->kids[1].get();
            if (d->kind != E_NUM || (d->num != 1 && d->num != 2))
                {
                error(d, "The dimension of DIM is 1 or 2.");
                return r;
            }
            which = d->num;
        }
        const Expr* a = e->kids[0].get();
        // The size of an array parameter depends on the call, so it is read at run time. Such a
        // parameter takes one subscript, which is why its second dimension is simply 1.
        if (Local* l = arrayParam(a)) {
            if (which == 2) return lit(1);
            r.ref = into ? *into : temp(8);
            emit(OP_RADIM, r.ref, {}, {}, l->ref.off);
            r.ok = true;
            return r;
        }
        Symbol* s = fn == nullptr ? symFind(c, a->str) : nullptr;
        if (s != nullptr) s = symResolve(s);
        if (s == nullptr || (s->shape != 'a' && s->shape != 'm'))
            {
                error(a, "DIM needs an array: " + a->raw + ".");
                return r;
            }
        // A one-dimensional array counts as having one column, which also avoids a division by
        // zero. With 12 elements in 4 columns, DIM(a) is 12, DIM(a, 1) is 12 / 4 = 3 and DIM(a, 2)
        // is 4; all are settled at compile time.
        int64_t cols = s->cols > 0 ? s->cols : 1;
        if (which == 0) return lit(double(s->count));
        return lit(which == 1 ? double(s->count / cols) : double(cols));
    }

    /* A call in an expression (asRoutine false) or a CALL statement. */
    Val genCall(const Expr* e, bool asRoutine, const Ref* into) {
        Val r;
        // The order of these tests decides what a name means: functions of the text first, then
        // registered ones, object methods, DIM and the built-in functions, and arrays last. A
        // function of the text therefore hides a built-in one of the same name, and any of them
        // hides an array read with parentheses.
        if (Function* f = userFunction(e->str)) return genUserCall(e, f, asRoutine, into);
        if (FnReg* f = registered(e->str)) return genRegistered(e, f, nullptr, asRoutine, into);
        FnReg* om = nullptr;
        // Objects are symbols of the method side and are not looked up inside a function.
        if (Symbol* obj = fn == nullptr ? findObjectCall(c, e->str, &om) : nullptr) {
            if (om == nullptr) {
                error(e, "The class " + obj->objClass->name + " has no method " + e->str.substr(e->str.rfind('.') + 1) +
                             ".");
                return r;
            }
            if (!obj->placed && !symPlace(c, obj)) {
                error(e, "No storage for the object " + obj->name + ".");
                return r;
            }
            return genRegistered(e, om, obj, asRoutine, into);
        }
        if (e->str == "DIM") return genDim(e, into);
        if (const Builtin* b = findBuiltin(e->str)) return genBuiltin(e, b, asRoutine, into);
        if (arrayParam(e) != nullptr) return genIndex(e, into);  /* name(i) on an array reads an element */
        Symbol* s = fn == nullptr ? symFind(c, e->str) : nullptr;
        if (s != nullptr && (e->kids.size() == 1 || e->kids.size() == 2)) {
            Symbol* t = symResolve(s);
            if (t->shape == 'a' || t->shape == 'm') {
                return genIndex(e, into);
            }
        }
        error(e, "Unknown function " + e->raw + ".");
        return r;
    }

    // Generates any expression and tells where its value lies. "into" is an offer, not an order:
    // literals, names and texts ignore it, so a caller that needs the value in a certain place has
    // to compare the returned reference, as storeInto does.
    Val gen(const Expr* e, const Ref* into) {
        Val r;
        if (failed) return r;
        // emit stamps these on the instructions that follow, so run-time positions point at the
        // innermost expression entered last.
        line = e->line;
        col = e->col;
        switch (e->kind) {
            case E_NUM: return lit(e->num);
            case E_MISS: {
                Val v = lit(e->num);
                v.isMissLit = true;
                return v;
            }
            case E_STR: {
                r.ref = textConst(e->str);
                r.type = 'c';
                r.cap = int32_t(e->str.size());
                r.isLit = true;
                r.ok = true;
                return r;
            }
            case E_NAME: return genName(e);
            case E_INDEX: return genIndex(e, into);
            case E_CALL: return genCall(e, false, into);
            case E_UNARY: {
                const Expr* k = e->kids[0].get();
                // Folds a minus sign before a number into the literal, so that -5 needs no
                // instruction and still counts as a literal for DO limits and argument forms.
                if (e->op == T_MINUS && k->kind == E_NUM) return lit(-k->num);
                Val a = genNum(k);
                if (!a.ok) return r;
                r.ref = into ? *into : temp(8);
                emit(e->op == T_MINUS ? OP_NEG : OP_NOT, r.ref, a.ref);
                r.ok = true;
                return r;
            }
            case E_BINARY: return genBinary(e, into);
            case E_IN: return genIn(e, into);
            default: break;
        }
        error(e, "Unexpected expression.");
        return r;
    }

    /*
    ** Code that jumps when the condition is false; the jumps to patch are
    ** added to falseJumps.
    */
    bool genCond(const Expr* e, std::vector<size_t>* falseJumps) {
        // In a condition AND stops at the first false operand, and the code of the remaining ones
        // is then jumped over. AND used as a value goes through binaryStep instead, where both
        // operands are evaluated.
        if (e->kind == E_BINARY && e->op == T_AND) {
            /* a AND b AND c ...: the operands from the left, the chain walked in a loop */
            std::vector<const Expr*> rights;
            const Expr* x = e;
            for (; x->kind == E_BINARY && x->op == T_AND; x = x->kids[0].get()) rights.push_back(x->kids[1].get());
            if (!genCond(x, falseJumps)) return false;
            // The right operands were collected from the outside in, so walking backwards restores
            // the order of the text.
            for (size_t i = rights.size(); i-- > 0;)
                if (!genCond(rights[i], falseJumps)) return false;
            return true;
        }
        if (e->kind == E_BINARY && (e->op == T_EQ || e->op == T_NE || e->op == T_LT ||
                                    e->op == T_LE || e->op == T_GT || e->op == T_GE)) {
            uint32_t mark = tempTop;
            Val a = gen(e->kids[0].get(), nullptr);
            if (!a.ok) return false;
            Val b = gen(e->kids[1].get(), nullptr);
            if (!b.ok) return false;
            if (a.type == 'n' && b.type == 'n') {
                // The order must match the numbering of k below. These instructions jump when the
                // comparison does not hold, so a true condition falls through into the guarded
                // code without a separate result.
                static const uint16_t kJ[] = {OP_JNEQ, OP_JNNE, OP_JNLT, OP_JNLE, OP_JNGT, OP_JNGE};
                int32_t k = e->op == T_EQ ? 0 : e->op == T_NE ? 1 : e->op == T_LT ? 2
                          : e->op == T_LE ? 3 : e->op == T_GT ? 4 : 5;
                falseJumps->push_back(emit(kJ[k], a.ref, b.ref));
                tempTop = mark;
                return true;
            }
            if (a.type != b.type)
                return error(e, "A comparison needs two numeric or two character values: " + e->src() + ".");
            // Texts have no combined compare and jump here: the comparison writes a temporary, and
            // a second instruction tests it.
            Ref t = temp(8);
            emit(cmpOp(e->op, true), t, a.ref, b.ref);
            falseJumps->push_back(emit(OP_JF, t));
            // The temporaries are free again once the jump has been emitted, because nothing after
            // it reads the operands.
            tempTop = mark;
            return true;
        }
        uint32_t mark = tempTop;
        Val v = gen(e, nullptr);
        if (!v.ok) return false;
        if (v.type != 'n') return error(e, "A condition must be numeric: " + e->src() + ".");
        falseJumps->push_back(emit(OP_JF, v.ref));
        tempTop = mark;
        return true;
    }

    /* ----------------------------------------------------- Statements */

    bool stmts(const std::vector<std::unique_ptr<Stmt>>& list) {
        for (const auto& s : list)
            if (!stmt(s.get())) return false;
        return true;
    }

    /* Stores value v into a target variable or array element. */
    bool store(const Expr* target, const Expr* valueExpr) {
        // The subscripts are generated before the value, so side effects of calls in them come
        // first. Storing into an element emits no trace instruction, unlike storing into a named
        // variable of a method.
        if (target->kind == E_INDEX) {
            if (Local* l = arrayParam(target)) {
                if (target->kids.size() != 1)
                    return error(target, "The array parameter " + target->raw + " takes one subscript.");
                int32_t off;
                Val ix = subscript(target->kids[0].get(), &off);
                if (!ix.ok) return false;
                Val v = genNum(valueExpr);
                if (!v.ok) return false;
                emit(OP_RASET, v.ref, ix.ref, Ref{0, uint32_t(off)}, l->ref.off);
                return true;
            }
            int32_t id;
            Symbol* s;
            if (!arrayOf(target, &id, &s)) return false;
            if (s->readOnly) return error(target, "The array " + target->raw + " is read only.");
            if (!subscriptCount(target, s)) return false;
            if (target->kids.size() == 2) {
                Val i = genNum(target->kids[0].get());
                if (!i.ok) return false;
                Val j = genNum(target->kids[1].get());
                if (!j.ok) return false;
                Val v = gen(valueExpr, nullptr);
                if (!v.ok) return false;
                if (v.type != s->type)
                    return error(valueExpr, "The value has the wrong type for the array " + target->raw + ".");
                emit(s->type == 'n' ? OP_ASET2 : OP_TASET2, v.ref, i.ref, j.ref, uint32_t(id));
                return true;
            }
            int32_t off;
            Val ix = subscript(target->kids[0].get(), &off);
            if (!ix.ok) return false;
            Val v = gen(valueExpr, nullptr);
            if (!v.ok) return false;
            if (v.type != s->type)
                return error(valueExpr, "The value has the wrong type for the array " + target->raw + ".");
            emit(s->type == 'n' ? OP_ASET : OP_TASET, v.ref, ix.ref, Ref{0, uint32_t(off)}, uint32_t(id));
            return true;
        }
        /* a name: local of a function, or a symbol */
        if (fn != nullptr) {
            Local* l = findLocal(target->str);
            if (l == nullptr) {
                // The value is generated first because its type and capacity decide what the new
                // local will be. A text of capacity 0 still gives a local of one byte.
                uint32_t mark = tempTop;
                Val probe = gen(valueExpr, nullptr);
                if (!probe.ok) return false;
                l = addLocal(target->str, probe.type, probe.type == 'c' ? (probe.cap < 1 ? 1 : probe.cap) : 0);
                if (l->type == 'c') {
                    emit(OP_TMOV, l->ref, probe.ref);
                } else {
                    emit(OP_MOV, l->ref, probe.ref);
                }
                tempTop = mark;
                return true;
            }
            if (l->type == 'a') return error(target, "The array parameter " + target->raw + " cannot be assigned.");
            // Copied out of the local before the value is generated: that step may add locals,
            // which can move the vector and leave l pointing at freed memory.
            Ref dst = l->ref;
            char type = l->type;
            return storeInto(dst, type, valueExpr, nullptr);
        }
        Symbol* s0 = symFind(c, target->str);
        if (s0 != nullptr && symResolve(s0)->isConst)
            return error(target, "The constant " + target->raw + " cannot be assigned.");
        // When the form of the expression already shows that it is numeric, the variable is
        // created first and the expression can write straight into it, without a temporary and a
        // move.
        if (s0 == nullptr && numericForm(valueExpr)) {
            Symbol* s = symbolFor(target, 'n', 0);
            if (s == nullptr || !storeInto(s->ref, 'n', valueExpr, target)) return false;
            emit(OP_TRACE, s->ref, {}, {}, uint32_t(s->id));
            return true;
        }
        if (s0 == nullptr) {
            /* the first assignment decides the type of a new variable */
            Val v = gen(valueExpr, nullptr);
            if (!v.ok) return false;
            Symbol* s = symbolFor(target, v.type, v.cap);
            if (s == nullptr) return false;
            // The temporary is known only to the instruction that fills it, so that instruction
            // can be redirected to the variable in place of adding a move. writesDest makes sure
            // that the last instruction really is the one producing the value.
            if (v.type == 'n' && v.ref.seg == SEG_TEMP && writesDest(v.ref)) {
                u.code.back().sa = s->ref.seg;  /* the value's last instruction writes the variable */
                u.code.back().a = s->ref.off;
            } else {
                emit(v.type == 'c' ? OP_TMOV : OP_MOV, s->ref, v.ref);
            }
            emit(OP_TRACE, s->ref, {}, {}, uint32_t(s->id));
            return true;
        }
        Symbol* s = symbolFor(target, 'n', 0);
        if (s == nullptr) return false;
        if (s->shape != 'v' || s->objClass != nullptr)
            return error(target, "The array or object " + target->raw + " cannot be assigned.");
        if (!storeInto(s->ref, s->type, valueExpr, target)) return false;
        emit(OP_TRACE, s->ref, {}, {}, uint32_t(s->id));
        return true;
    }
    /* True when the last instruction is a numeric operation whose result goes to r alone. */
    bool writesDest(Ref r) const {
        // Calls and IN are not in the list below. A call's result place is kept in its site and
        // not in the instruction, and IN ends with two alternative moves, of which changing the
        // last would redirect only one path.
        if (u.code.empty()) return false;
        const Ins& in = u.code.back();
        switch (in.op) {
            case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_POW: case OP_NEG:
            case OP_NOT: case OP_AND: case OP_OR: case OP_EQ: case OP_NE: case OP_LT: case OP_LE:
            case OP_GT: case OP_GE: case OP_MATH1: case OP_MATH2: case OP_AGET:
                return in.sa == r.seg && in.a == r.off;
            default: return false;
        }
    }

    // Evaluates an expression into a given place of a given type, and is used for locals, symbols
    // and the result of RETURN. The target only supplies a name for the message and may be null.
    bool storeInto(Ref dst, char type, const Expr* valueExpr, const Expr* target) {
        if (type == 'n') {
            // These forms can make use of a given target. Names and literals already have a place
            // of their own and are moved from it below.
            bool direct = valueExpr->kind == E_BINARY || valueExpr->kind == E_UNARY ||
                          valueExpr->kind == E_CALL || valueExpr->kind == E_IN ||
                          valueExpr->kind == E_INDEX;
            Val v = gen(valueExpr, direct ? &dst : nullptr);
            if (!v.ok) return false;
            if (v.type != 'n')
                return error(valueExpr, "A character value cannot be assigned to the numeric variable" +
                                            std::string(target ? " " + target->raw : "") + ".");
            // A move is needed only if the value ended up elsewhere. For x = x the two places are
            // the same and nothing is emitted.
            if (v.ref.seg != dst.seg || v.ref.off != dst.off) emit(OP_MOV, dst, v.ref);
            return true;
        }
        Val v = gen(valueExpr, nullptr);
        if (!v.ok) return false;
        if (v.type != 'c')
            return error(valueExpr, "A numeric value cannot be assigned to the character variable" +
                                        std::string(target ? " " + target->raw : "") + ".");
        emit(OP_TMOV, dst, v.ref);
        return true;
    }

    // Delivers the place of the loop variable, creating the variable if it is new. A constant has
    // its value in the constant pool, whereas the loop needs a place it can step.
    bool loopVar(const Expr* t, Ref* out) {
        if (t->kind != E_NAME) return error(t, "The variable of a DO loop must be a plain name.");
        Val v = genName(t);
        if (!v.ok) return false;
        if (v.type != 'n') return error(t, "The variable of a DO loop must be numeric.");
        *out = v.ref;
        return true;
    }

    // Releases the temporaries of a statement when it ends, so the frame holds the needs of the
    // deepest statement and not the sum of them all. A compound statement keeps its own while its
    // body runs, since the body's start above them.
    bool stmt(const Stmt* s) {
        if (failed) return false;
        line = s->line;
        col = s->col;
        uint32_t mark = tempTop;
        bool ok = stmtBody(s);
        tempTop = mark;
        return ok && !failed;
    }

    bool stmtBody(const Stmt* s) {
        switch (s->kind) {
            case S_EMPTY: return true;
            case S_ASSIGN: return store(s->target.get(), s->e1.get());
            case S_IF: {
                // These jumps skip the THEN part. With an ELSE part they lead to its first
                // instruction, and the THEN part ends with a jump over it; without one both ways
                // meet right after the body.
                std::vector<size_t> f;
                if (!genCond(s->e1.get(), &f)) return false;
                if (!stmts(s->body)) return false;
                if (s->other.empty()) {
                    for (size_t j : f) patch(j, here());
                    return true;
                }
                size_t skip = emit(OP_JMP);
                for (size_t j : f) patch(j, here());
                if (!stmts(s->other)) return false;
                patch(skip, here());
                return true;
            }
            // A plain DO group does not count as a loop, so LEAVE or CONTINUE inside it acts on
            // the loop around it.
            case S_DO: return stmts(s->body);
            case S_DOWHILE: {
                /* The test sits below the body, so that an iteration runs one
                ** conditional jump back; a test free of calls is also copied
                ** above the loop, otherwise the loop is entered by a jump to it. */
                std::vector<size_t> f;
                size_t enter = SIZE_MAX;
                // Generating the test twice would also generate its calls twice, so only a test
                // without calls is copied. Both copies add their exit jumps to f and leave at the
                // same point.
                if (callFree(s->e1.get())) {
                    if (!genCond(s->e1.get(), &f)) return false;
                } else {
                    enter = emit(OP_JMP);
                }
                size_t top = here();
                loops.emplace_back();
                if (!stmts(s->body)) return false;
                size_t test = here();
                if (enter != SIZE_MAX) patch(enter, test);
                if (!genCond(s->e1.get(), &f)) return false;
                emit(OP_JMP, {}, {}, {}, uint32_t(top));
                LoopCtx lc = loops.back();
                loops.pop_back();
                for (size_t j : f) patch(j, here());
                for (size_t j : lc.leaves) patch(j, here());
                // CONTINUE goes to the test below the body, so the condition is checked again
                // before the next pass.
                for (size_t j : lc.continues) patch(j, test);
                return true;
            }
            case S_DOUNTIL: {
                size_t top = here();
                loops.emplace_back();
                if (!stmts(s->body)) return false;
                size_t cont = here();
                std::vector<size_t> f;
                if (!genCond(s->e1.get(), &f)) return false;
                // The test runs after the body and a false condition leads back to the top, so the
                // body runs at least once. CONTINUE goes to the test and not past it.
                for (size_t j : f) patch(j, top);
                LoopCtx lc = loops.back();
                loops.pop_back();
                for (size_t j : lc.leaves) patch(j, here());
                for (size_t j : lc.continues) patch(j, cont);
                return true;
            }
            case S_DOITER: {
                Ref var{};
                Val from = genNum(s->e1.get());
                if (!from.ok) return false;
                // Start, limit and step are evaluated once, before the loop variable is touched.
                // In do i = i to i + 3 the limit uses the old i, and a body that changes the
                // variables behind these values does not change the number of passes.
                Ref fromT = temp(8);
                emit(OP_MOV, fromT, from.ref);
                Val to = genNum(s->e2.get());
                if (!to.ok) return false;
                // A literal lives in the constant pool and cannot change, so it is used where it
                // is instead of being copied.
                Ref toT = to.isLit ? to.ref : temp(8);
                if (!to.isLit) emit(OP_MOV, toT, to.ref);
                Ref byT = numConst(1);
                if (s->e3) {
                    Val by = genNum(s->e3.get());
                    if (!by.ok) return false;
                    byT = by.isLit ? by.ref : temp(8);
                    if (!by.isLit) emit(OP_MOV, byT, by.ref);
                }
                if (!loopVar(s->target.get(), &var)) return false;
                emit(OP_MOV, var, fromT);
                // Tested before the first pass, so a loop whose start is already beyond its limit
                // never enters the body.
                size_t test = emit(OP_DOTEST, var, toT, byT);
                size_t top = here();
                std::vector<size_t> f;
                // Lies after the label "top", to which the step instruction returns, so WHILE is
                // tested before every pass.
                if (s->whileCond && !genCond(s->whileCond.get(), &f)) return false;
                loops.emplace_back();
                if (!stmts(s->body)) return false;
                // UNTIL is checked after the body and before the step: when it ends the loop, the
                // variable keeps the value of the pass just done. CONTINUE arrives here too, so it
                // does not skip the UNTIL test or the step.
                size_t cont = here();
                std::vector<size_t> exitsUntil;
                if (s->untilCond) {
                    std::vector<size_t> notYet;
                    if (!genCond(s->untilCond.get(), &notYet)) return false;
                    exitsUntil.push_back(emit(OP_JMP));
                    for (size_t j : notYet) patch(j, here());
                }
                emit(OP_DOSTEP, var, toT, byT, uint32_t(top));  /* step, test, back to the top */
                LoopCtx lc = loops.back();
                loops.pop_back();
                patch(test, here());
                for (size_t j : f) patch(j, here());
                for (size_t j : exitsUntil) patch(j, here());
                for (size_t j : lc.leaves) patch(j, here());
                for (size_t j : lc.continues) patch(j, cont);
                return true;
            }
            case S_SELECT: {
                Val subj;
                Ref subjRef{};
                if (s->e1) {
                    subj = gen(s->e1.get(), nullptr);
                    if (!subj.ok) return false;
                    // A numeric variable is copied because the WHEN values are evaluated between
                    // the comparisons and may contain calls that change it. A literal needs no
                    // copy.
                    if (subj.type == 'n' && !subj.isLit) {
                        subjRef = temp(8);
                        emit(OP_MOV, subjRef, subj.ref);
                    } else if (subj.type == 'c' && subj.sym != nullptr && literalWhens(s)) {
                        /* a character variable compared in place: between its compares only
                        ** text literals are evaluated, which cannot change it, and a compare
                        ** counts no trailing blanks, as the copy's would not */
                        subjRef = subj.ref;
                    } else if (subj.type == 'c') {
                        subjRef = textTemp(subj.cap);
                        emit(OP_TMOV, subjRef, subj.ref);
                    } else {
                        subjRef = subj.ref;
                    }
                }
                std::vector<size_t> toEnd;
                // One temporary serves all the comparisons, since each result is used up by the
                // jump right behind it.
                Ref t = temp(8);
                for (size_t w = 0; w < s->whenValues.size(); ++w) {
                    std::vector<size_t> hits;
                    for (const auto& v : s->whenValues[w]) {
                        if (s->e1) {
                            Val x = gen(v.get(), nullptr);
                            if (!x.ok) return false;
                            if (x.type != subj.type)
                                return error(v.get(), "A WHEN value must have the type of the SELECT value.");
                            emit(x.type == 'c' ? OP_TEQ : OP_EQ, t, subjRef, x.ref);
                            hits.push_back(emit(OP_JT, t));
                        } else {
                            Val x = genNum(v.get());
                            if (!x.ok) return false;
                            hits.push_back(emit(OP_JT, x.ref));
                        }
                    }
                    // Reached when none of this WHEN's values matched; it leads to the next WHEN.
                    // A match jumps to the body, whose closing jump leaves the SELECT, so at most
                    // one body runs.
                    size_t next = emit(OP_JMP);
                    for (size_t h : hits) patch(h, here());
                    if (!stmt(s->body[w].get())) return false;
                    toEnd.push_back(emit(OP_JMP));
                    patch(next, here());
                }
                // The OTHERWISE part. It follows the last WHEN and is reached by falling through
                // its "next" jump; when empty, the SELECT simply ends.
                if (!stmts(s->other)) return false;
                for (size_t j : toEnd) patch(j, here());
                return true;
            }
            case S_CALL:
            case S_EXPRCALL: {
                Val v = genCall(s->e1.get(), true, nullptr);
                return v.ok;
            }
            case S_RETURN: {
                if (s->e1) {
                    if (fn == nullptr || fn->kind != U_FUNCTION)
                        return error(s->line, s->col, "RETURN with a value is only allowed in a FUNCTION.");
                    // The result of a function sits at offset 0 of its frame, before the
                    // parameters, as declareUnits lays it out. A bare RETURN leaves whatever was
                    // stored there, which is missing or blank if nothing was.
                    if (!storeInto(Ref{SEG_FRAME, 0}, fn->retChar ? 'c' : 'n', s->e1.get(), nullptr))
                        return false;
                }
                emit(OP_RET);
                return true;
            }
            case S_LEAVE:
            case S_CONTINUE: {
                // The innermost loop is the one affected. Its statement patches this jump when the
                // whole loop has been generated.
                if (loops.empty()) return error(s->line, s->col, "LEAVE or CONTINUE outside a DO loop.");
                size_t j = emit(OP_JMP);
                (s->kind == S_LEAVE ? loops.back().leaves : loops.back().continues).push_back(j);
                return true;
            }
            case S_RUNMETHOD: {
                if (fn != nullptr) return error(s->line, s->col, "RUNMETHOD cannot be used in a FUNCTION.");
                // The instruction carries the method's position in the method list and not a code
                // unit, so the method run may still be waiting for its own code. If a key occurs
                // more than once, the last one is taken.
                int32_t mi = -1;
                for (size_t k = 0; k < c->methods.size(); ++k)
                    if (c->methods[k]->key == s->name) mi = int32_t(k);
                if (mi < 0) return error(s->line, s->col, "Unknown method " + s->raw + ".");
                emit(OP_RUNM, {}, Ref{0, uint32_t(s->block)}, {}, uint32_t(mi));
                return true;
            }
            case S_OUTARGS:
            case S_ARRAY:
            case S_LENGTH:
            case S_RETAIN:
            case S_DECLARE:
                if (fn != nullptr && s->kind != S_OUTARGS && s->kind != S_LENGTH)
                    return error(s->line, s->col, "This declaration cannot be used in a FUNCTION.");
                // In a function LENGTH has to come before the first use, because a local gets its
                // frame room when it is created and keeps it. A negative length stands for a
                // numeric variable.
                if (fn != nullptr && s->kind == S_LENGTH) {
                    for (size_t k = 0; k < s->names.size(); ++k) {
                        if (findLocal(s->names[k]) != nullptr)
                            return error(s->line, s->col, "LENGTH of " + s->rawNames[k] + " comes after its first use.");
                        addLocal(s->names[k], s->lengths[k] < 0 ? 'n' : 'c', s->lengths[k] < 0 ? 0 : s->lengths[k]);
                    }
                }
                return true;  /* handled by the declaration pass */
        }
        return error(s->line, s->col, "Unexpected statement.");
    }

    /* Moves the temporaries after the locals and sets the frame size. */
    void finish() {
        // Temporary offsets start from 0, so adding this base puts them behind the locals. With 24
        // bytes of locals, the temporary at offset 8 ends up at frame offset 32.
        uint32_t base = round8(localTop);
        auto fix = [base](Ref& r) {
            if (r.seg == SEG_TEMP) {
                r.seg = SEG_FRAME;
                r.off += base;
            }
        };
        for (Ins& in : u.code) {
            if (in.sa == SEG_TEMP) { in.sa = SEG_FRAME; in.a += base; }
            if (in.sb == SEG_TEMP) { in.sb = SEG_FRAME; in.b += base; }
            if (in.sc == SEG_TEMP) { in.sc = SEG_FRAME; in.c += base; }
        }
        // Sites and lists hold references of their own outside the instructions, so they need the
        // same move. Starting at this unit's first ones leaves those of finished units alone.
        for (size_t i = firstSite; i < c->sites.size(); ++i) {
            for (SiteArg& a : c->sites[i]->args) fix(a.ref);
            fix(c->sites[i]->result);
        }
        for (size_t i = firstList; i < c->lists.size(); ++i)
            for (Ref& r : c->lists[i].refs) fix(r);
        u.frameSize = round8(base + tempMax);
        /* the copy run while printing is off: trace instructions dropped, jumps moved */
        std::vector<uint32_t> map(u.code.size() + 1);
        uint32_t n = 0;
        for (size_t i = 0; i < u.code.size(); ++i) {
            // A jump to a trace instruction is led to the next instruction that is kept. For the
            // codes ADD, TRACE, RET the map is 0, 1, 1, so a jump to 1 or to 2 arrives at the RET
            // in the copy.
            map[i] = n;
            if (u.code[i].op != OP_TRACE) ++n;
        }
        map[u.code.size()] = n;
        u.fast.clear();
        u.fastPos.clear();
        for (size_t i = 0; i < u.code.size(); ++i) {
            Ins in = u.code[i];
            if (in.op == OP_TRACE) continue;
            if (isJump(in.op)) in.x = map[in.x];
            u.fast.push_back(in);
            // The positions are copied along with the instructions, so the shorter code still
            // leads to the right source lines.
            u.fastPos.push_back(u.pos[i]);
        }
        u.tempBase = base;
        // Comes last because it receives the unit with both code lists, the frame size and the
        // temporary base filled in.
        lowerUnit(c, &u);
    }
};

/* ---------------------------------------------------- Declarations */

bool literalValue(const Expr* v, double* num, std::string* text, bool* isText) {
    *isText = false;
    // Accepts numbers, missing values, quoted texts and a minus sign before a number. For other
    // expressions it returns false and leaves the number and the text as the caller set them.
    if (v->kind == E_NUM || v->kind == E_MISS) {
        *num = v->num;
        return true;
    }
    if (v->kind == E_UNARY && v->op == T_MINUS && v->kids[0]->kind == E_NUM) {
        *num = -v->kids[0]->num;
        return true;
    }
    if (v->kind == E_STR) {
        *text = v->str;
        *isText = true;
        return true;
    }
    return false;
}

/* LENGTH, ARRAY, RETAIN and DECLARE of one statement list (recursively). */
bool declare(Compiler* c, const std::vector<std::unique_ptr<Stmt>>& list) {
    for (const auto& sp : list) {
        const Stmt* s = sp.get();
        switch (s->kind) {
            case S_LENGTH:
                for (size_t k = 0; k < s->names.size(); ++k) {
                    char type = s->lengths[k] < 0 ? 'n' : 'c';
                    Symbol* sym = symFind(c, s->names[k]);
                    if (sym != nullptr) {
                        sym = symResolve(sym);
                        // Type and length can change only while the symbol has no storage. Once
                        // placed, code may already refer to its room, so a different LENGTH is an
                        // error, while repeating the same one is accepted.
                        if (sym->type != type || sym->shape != 'v') {
                            if (sym->placed) {
                                compileError(c, s->line, s->col, "LENGTH changes the type of " + s->rawNames[k] + ", which is in use.");
                                return false;
                            }
                            sym->type = type;
                            sym->shape = 'v';
                        }
                        if (type == 'c' && sym->charLen != s->lengths[k]) {
                            if (sym->placed) {
                                compileError(c, s->line, s->col, "LENGTH of " + s->rawNames[k] + " comes after its storage was laid out.");
                                return false;
                            }
                            sym->charLen = s->lengths[k];
                        }
                        continue;
                    }
                    sym = symDeclare(c, s->rawNames[k], type, 'v');
                    if (sym == nullptr) return false;
                    if (type == 'c') sym->charLen = s->lengths[k];
                }
                break;
            case S_ARRAY: {
                Symbol* a = symFind(c, s->name);
                if (a != nullptr && symResolve(a)->readOnly) {
                    compileError(c, s->line, s->col, "The array " + s->raw + " is read only.");
                    return false;
                }
                // An array that already has storage, or a name of another shape, is accepted only
                // if size, columns and type are the same as before; nothing is then changed, and
                // the initial values of the repeat are not applied.
                if (a != nullptr && (a->placed || a->shape != 'a')) {
                    Symbol* r = symResolve(a);
                    if (!(r->shape == 'a' && r->count == s->dim && r->cols == s->cols &&
                          r->type == (s->isChar ? 'c' : 'n'))) {
                        compileError(c, s->line, s->col, "The array " + s->raw + " is already defined differently.");
                        return false;
                    }
                    break;  /* the same array again */
                }
                if (a == nullptr) a = symDeclare(c, s->raw, s->isChar ? 'c' : 'n', 'a');
                if (a == nullptr) return false;
                a->type = s->isChar ? 'c' : 'n';
                a->shape = 'a';
                a->count = s->dim;
                a->cols = s->cols;
                if (s->isChar) a->charLen = s->charLen;
                // One entry per element, null until a variable is named for it. With names the
                // elements are ordinary variables that can also be used on their own.
                a->elements.assign(size_t(s->dim), nullptr);
                for (size_t k = 0; k < s->names.size(); ++k) {
                    Symbol* e = symFind(c, s->names[k]);
                    if (e == nullptr) {
                        e = symDeclare(c, s->rawNames[k], a->type, 'v');
                        if (e == nullptr) return false;
                        if (a->type == 'c') e->charLen = a->charLen;
                    }
                    // The entry points at the resolved symbol, so an element that is an alias
                    // leads to the variable holding the storage.
                    e = symResolve(e);
                    if (e->type != a->type || e->shape != 'v') {
                        compileError(c, s->line, s->col, "The element " + s->rawNames[k] + " does not have the type of the array.");
                        return false;
                    }
                    a->elements[k] = e;
                }
                for (size_t k = 0; k < s->values.size(); ++k) {
                    double num = 0;
                    std::string text;
                    bool isText;
                    literalValue(s->values[k].get(), &num, &text, &isText);
                    if (isText != (a->type == 'c')) {
                        compileError(c, s->line, s->col, "An initial value of " + s->raw + " has the wrong type.");
                        return false;
                    }
                    // The start value of a named element belongs to its variable, as if given by
                    // RETAIN. Elements without a variable get theirs from the array's own list.
                    Symbol* e = a->elements.empty() ? nullptr : a->elements[k];
                    if (e != nullptr) {
                        e->hasRetain = true;
                        e->retainNum = num;
                        e->retainText = text;
                    } else if (!isText) {
                        // The list is filled to the full dimension with missing values at the
                        // first number, so with three elements and the values 1 and 2 the third
                        // one starts missing.
                        if (a->initValues.size() < size_t(s->dim)) a->initValues.resize(size_t(s->dim), missing());
                        a->initValues[k] = num;
                    } else {
                        if (a->initTexts.size() < size_t(s->dim)) a->initTexts.resize(size_t(s->dim));
                        a->initTexts[k] = text;
                    }
                }
                break;
            }
            case S_RETAIN:
                for (size_t k = 0; k < s->names.size(); ++k) {
                    Symbol* sym = symFind(c, s->names[k]);
                    const Expr* v = s->values[k].get();
                    // A name without a value is only declared, as numeric if it is new. An
                    // existing variable then keeps its type and any start value it already has.
                    double num = missing();
                    std::string text;
                    bool isText = false;
                    if (v != nullptr) literalValue(v, &num, &text, &isText);
                    if (sym == nullptr) {
                        sym = symDeclare(c, s->rawNames[k], isText ? 'c' : 'n', 'v');
                        if (sym == nullptr) return false;
                        // A new character variable takes the length of its first text, and at
                        // least 1 for an empty one.
                        if (isText) sym->charLen = int32_t(text.size() < 1 ? 1 : text.size());
                    }
                    sym = symResolve(sym);
                    if (v != nullptr && isText != (sym->type == 'c')) {
                        compileError(c, s->line, s->col, "The initial value of " + s->rawNames[k] + " has the wrong type.");
                        return false;
                    }
                    if (v != nullptr) {
                        sym->hasRetain = true;
                        sym->retainNum = num;
                        sym->retainText = text;
                    }
                }
                break;
            case S_DECLARE: {
                // An object is entered as a numeric scalar with a class attached. The class is
                // what keeps it from being read or assigned as a plain number in genName and
                // store.
                ObjClass* k = nullptr;
                for (auto& cl : c->classes)
                    if (cl->name == s->className) k = cl.get();
                if (k == nullptr) {
                    compileError(c, s->line, s->col, "Unknown object class " + s->className + ".");
                    return false;
                }
                Symbol* sym = symFind(c, s->name);
                if (sym != nullptr) {
                    // Declaring the same object with the same class again is accepted and changes
                    // nothing.
                    if (sym->objClass == k) break;
                    compileError(c, s->line, s->col, "The name " + s->raw + " is already used.");
                    return false;
                }
                sym = symDeclare(c, s->raw, 'n', 'v');
                if (sym == nullptr) return false;
                sym->objClass = k;
                break;
            }
            case S_IF:
                if (!declare(c, s->body) || !declare(c, s->other)) return false;
                break;
            case S_DO: case S_DOITER: case S_DOWHILE: case S_DOUNTIL: case S_SELECT:
                if (!declare(c, s->body) || !declare(c, s->other)) return false;
                break;
            default: break;
        }
    }
    return true;
}

}  // namespace

/* The variables the statements of list may assign, into m (every nested statement's too). */
void collectAssigns(const std::vector<std::unique_ptr<Stmt>>& list, Method* m) {
    // Names are gathered without checking that they exist or are variables, so the result may
    // contain more than is really written. An element assignment is listed under the name of its
    // array.
    for (const auto& s : list) {
        const Stmt* x = s.get();
        if (x == nullptr) continue;
        switch (x->kind) {
            case S_ASSIGN:
            case S_DOITER:
                if (x->target != nullptr && (x->target->kind == E_NAME || x->target->kind == E_INDEX))
                    m->assigns.push_back(x->target->str);
                break;
            case S_CALL:
            case S_EXPRCALL:
                /* a routine may write any variable it is given */
                if (x->e1 != nullptr)
                    for (const auto& a : x->e1->kids)
                        if (a != nullptr && (a->kind == E_NAME || a->kind == E_INDEX)) m->assigns.push_back(a->str);
                break;
            case S_OUTARGS:
                for (const std::string& n : x->names) m->assigns.push_back(n);
                break;
            // The variables written by the other method are not known from these statements, so
            // the method is marked as able to assign anything.
            case S_RUNMETHOD: m->assignsAny = true; break;
            default: break;
        }
        collectAssigns(x->body, m);
        collectAssigns(x->other, m);
    }
}

/*
** The declarations of freshly parsed units, in text order: methods find
** their records, functions get theirs with their frames, and LENGTH,
** ARRAY, RETAIN and DECLARE make their symbols. Run at parse, so that the
** checks of the call sites and the host's post-parse steps see them.
** DVX_S_SEMANTIC after the first error.
*/
QovStatus declareUnits(Compiler* c, std::vector<std::unique_ptr<ParsedUnit>>& units) {
    layoutChanged(c);
    for (size_t i = 0; i < units.size(); ++i) {
        ParsedUnit* pu = units[i].get();
        if (pu->kind == U_METHOD) {
            Method* m = nullptr;
            // Only a record whose code has not been generated can take this text. If the name
            // exists solely with generated code, or not at all, m stays null and the text is
            // reported as a second definition.
            for (auto& old : c->methods)
                if (old->key == pu->name && !old->generated) m = old.get();
            if (m == nullptr) {
                compileError(c, pu->line, pu->col, "The method " + pu->raw + " is defined twice.");
                return DVX_S_SEMANTIC;
            }
            pu->method = m;
            m->assigns.clear();
            m->assignsAny = false;
            for (int b = 0; b < DVX_BLOCK_COUNT; ++b) collectAssigns(pu->blocks[b], m);
            // Sorting brings equal names together, which unique needs in order to remove the
            // repeats.
            std::sort(m->assigns.begin(), m->assigns.end());
            m->assigns.erase(std::unique(m->assigns.begin(), m->assigns.end()), m->assigns.end());
            for (int b = 0; b < DVX_BLOCK_COUNT; ++b)
                if (!declare(c, pu->blocks[b])) return DVX_S_SEMANTIC;
        } else if (pu->kind == U_FUNCTION || pu->kind == U_SUBROUTINE) {
            Function* old = nullptr;
            for (auto& f : c->functions)
                if (f->key == pu->name) old = f.get();
            if (old != nullptr) {
                // When repeats are allowed, a function with exactly the same source text is
                // skipped. Its unit keeps a null function, by which generateUnits recognises it
                // later.
                if (c->repeatsOk && old->sourceText == pu->sourceText) continue;
                compileError(c, pu->line, pu->col, "The function " + pu->raw + " is defined twice.");
                return DVX_S_SEMANTIC;
            }
            auto f = std::make_unique<Function>();
            f->owner = c;
            f->key = pu->name;
            f->kind = pu->kind;
            f->params = pu->params;
            f->retChar = pu->retChar;
            f->retLen = pu->retLen;
            f->sourceText = pu->sourceText;
            // Frame layout of a function: the result at offset 0, then the parameters in order. A
            // subroutine has no result and starts with its parameters. With a numeric result, the
            // first parameter lies at offset 8.
            uint32_t off = pu->kind == U_FUNCTION
                               ? round8(pu->retChar ? sizeof(DvxText) + uint32_t(pu->retLen) : 8)
                               : 0;
            for (const Param& p : f->params) {
                f->paramRefs.push_back(Ref{SEG_FRAME, off});
                off += paramBytes(p);
            }
            // One array reference for each parameter in each slot, empty at first, so that slots
            // do not share what an array parameter is bound to.
            f->bound.assign(size_t(c->slotCount) * f->params.size(), ArrayRef{nullptr, 0});
            pu->function = f.get();
            c->functions.push_back(std::move(f));
        } else {
            if (!declare(c, pu->body)) return DVX_S_SEMANTIC;
        }
    }
    return QOV_OK;
}

/*
** Compiles every parsed unit, declared at its parse: the code of each
** method block, function and program piece in text order. The first
** error ends the generation with its status.
*/
QovStatus generateUnits(Compiler* c) {
    layoutChanged(c);
    // Shared by all units of this call, so an equal number is stored once. The map is not kept, so
    // a later call may store the same number again.
    std::map<uint64_t, uint32_t> numConsts;
    std::vector<std::unique_ptr<ParsedUnit>> units;
    // Takes the units out of the compiler before any work is done. After an error the ones not yet
    // finished are released on return and are not tried again.
    units.swap(c->parsedUnits);
    for (size_t i = 0; i < units.size(); ++i) {
        ParsedUnit* pu = units[i].get();
        if (pu->kind == U_METHOD) {
            Method* m = pu->method;
            // Names the method being worked on while its blocks are generated; it is cleared on
            // the error path as well, so no stale name remains.
            c->compiling = m->name;
            for (int b = 0; b < DVX_BLOCK_COUNT; ++b) {
                if (!pu->hasBlock[b]) continue;
                Gen g(c, nullptr);
                g.numConsts = &numConsts;
                g.u.label = m->name + " block " + std::to_string(b);
                g.u.source = pu->text;
                g.u.lines = pu->lines;
                g.u.fileLines = pu->fileLines;
                if (!g.stmts(pu->blocks[b])) {
                    c->compiling.clear();
                    return c->refused ? DVX_S_REFUSED : DVX_S_SEMANTIC;
                }
                // The code of a block ends in its own return, and jumps past the last statement
                // land on it.
                g.emit(OP_RET);
                g.finish();
                c->units.push_back(std::move(g.u));
                // Methods refer to their blocks by position in the unit list. A block absent from
                // the text is skipped above and its entry is not touched.
                m->blocks[b] = int32_t(c->units.size() - 1);
            }
            m->generated = true;
            c->compiling.clear();
        } else if (pu->kind == U_FUNCTION || pu->kind == U_SUBROUTINE) {
            Function* f = pu->function;
            if (f == nullptr) continue;  /* a tolerated repeat */
            Gen g(c, f);
            g.numConsts = &numConsts;
            g.u.label = "function " + f->key;
            g.u.source = pu->text;
            g.u.lines = pu->lines;
            g.u.fileLines = pu->fileLines;
            // Locals begin right after the last parameter or, without parameters, after the
            // result. The sum has to agree with the layout made in declareUnits, because callers
            // copy arguments to those offsets.
            g.localTop = f->paramRefs.empty()
                             ? (f->kind == U_FUNCTION ? round8(f->retChar ? sizeof(DvxText) + uint32_t(f->retLen) : 8) : 0)
                             : f->paramRefs.back().off + paramBytes(f->params.back());
            for (size_t k = 0; k < f->params.size(); ++k) {
                const Param& p = f->params[k];
                Local l{p.name, f->paramRefs[k], p.isArray ? 'a' : p.isChar ? 'c' : 'n', p.charLen};
                g.locals.push_back(l);
                // Lists the frame place and the name of each array parameter for the finished
                // unit.
                if (p.isArray) g.u.arrayParams.emplace_back(f->paramRefs[k].off, p.name);
            }
            size_t paramCount = g.locals.size();
            // The first instruction jumps to the prologue at the end. Which locals exist is known
            // only after the body has been generated, so their start values cannot be written in
            // front of it.
            size_t jumpToPrologue = g.emit(OP_JMP);
            if (!g.stmts(pu->body)) return c->refused ? DVX_S_REFUSED : DVX_S_SEMANTIC;
            g.emit(OP_RET);
            /* prologue: the result and every local start missing or blank */
            g.patch(jumpToPrologue, g.here());
            if (f->kind == U_FUNCTION) {
                if (f->retChar) g.emit(OP_TINIT, Ref{SEG_FRAME, 0}, Ref{0, 1}, {}, uint32_t(f->retLen));
                else g.emit(OP_FILLM, Ref{SEG_FRAME, 0}, {}, {}, 1);
            }
            // Parameters are left out because the call fills them before the code runs; clearing
            // them here would destroy the arguments.
            for (size_t k = paramCount; k < g.locals.size(); ++k) {
                const Local& l = g.locals[k];
                if (l.type == 'n') g.emit(OP_FILLM, l.ref, {}, {}, 1);
                else g.emit(OP_TINIT, l.ref, Ref{0, 1}, {}, uint32_t(l.cap));
            }
            // Back to instruction 1, the first of the body; instruction 0 is the jump that led
            // here.
            g.emit(OP_JMP, {}, {}, {}, 1);
            g.finish();
            c->units.push_back(std::move(g.u));
            f->unit = int32_t(c->units.size() - 1);
            f->generated = true;
        } else {
            Gen g(c, nullptr);
            g.numConsts = &numConsts;
            g.u.label = "program statements";
            if (!g.stmts(pu->body)) return c->refused ? DVX_S_REFUSED : DVX_S_SEMANTIC;
            g.emit(OP_RET);
            g.finish();
            c->units.push_back(std::move(g.u));
            // Statements outside methods and functions become units of their own, recorded in the
            // order of the text.
            c->programUnits.push_back(int32_t(c->units.size() - 1));
        }
        // The finished unit passes to the compiler's list, so its parsed statements outlive this
        // call.
        c->keptUnits.push_back(std::move(units[i]));
    }
    return QOV_OK;
}

}  // namespace dvx
