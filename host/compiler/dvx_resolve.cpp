/*
** Call sites of the method compiler at parse: walks the statements of the
** freshly declared units in the order code generation will, gives every
** call of a registered function or object method its site (argument
** texts, forms, types, symbols, literal values) and runs the function's
** compile-time check there. What checks mark, declare and attach then
** exists for the host's post-parse steps; code generation takes the
** checked sites over (adoptCheckedSite). Called by the compiler object's
** parse paths (dvx_compiler.cpp).
*/
#include <cstdlib>
#include "dvx_impl.h"

namespace dvx {

namespace {

/* What the walk knows of a value: its type ('n', 'c'; 0 when code generation would refuse it). */
struct Kind {
    char    type = 0;
    int32_t cap = 0;         /* character: most bytes the value can hold, as code generation counts them */
    bool    lit = false;     /* a literal: number, missing value, text, constant, DIM of an array */
    double  num = 0;         /* numeric literal */
    Symbol* sym = nullptr;   /* a variable read directly */
    bool    uncertain = false; /* type or capacity taken from a variable a later declaration may change */
};

/* The capacity of a value made text (a number takes 32 bytes, as CATS makes it). */
int32_t textCap(const Kind& k) { return k.type == 'c' ? k.cap : 32; }

struct Walk {
    Compiler* c = nullptr;
    const Function* fn = nullptr;                 /* inside a FUNCTION or SUBROUTINE */
    /* its parameters and locals: type ('n', 'c', 'a') and character capacity */
    std::unordered_map<std::string, std::pair<char, int32_t>> locals;
    std::vector<const Expr*> checked;             /* sites this walk stored */
    bool refused = false;

    /* ------------------------------------------------------- Constants */

    Ref numConst(double v) {
        uint32_t off = uint32_t(c->consts.size());
        c->consts.resize(off + 8);
        std::memcpy(c->consts.data() + off, &v, 8);
        return Ref{SEG_CONST, off};
    }

    /* ----------------------------------------------------------- Names */

    bool arrayParam(const Expr* e) {
        if (fn == nullptr) return false;
        auto it = locals.find(e->str);
        return it != locals.end() && it->second.first == 'a';
    }

    /* The variable code generation makes at the first use of a name, made now (in the same
    ** order) so that checks find it; a declaration after parse takes it over. */
    Symbol* implicitSymbol(const Expr* e, char type, int32_t cap) {
        Symbol* s = symDeclare(c, e->raw, type, 'v');
        if (s == nullptr) return nullptr;
        s->implicit = true;
        if (type == 'c') s->charLen = cap < 1 ? 1 : cap;
        return s;
    }

    /* A name read as a value. */
    Kind name(const Expr* e) {
        Kind k;
        if (fn != nullptr) {
            auto it = locals.find(e->str);
            if (it == locals.end()) it = locals.emplace(e->str, std::make_pair('n', 0)).first;
            if (it->second.first != 'a') {
                k.type = it->second.first;
                k.cap = it->second.second;
            }
            return k;
        }
        Symbol* s0 = symFind(c, e->str);
        if (s0 == nullptr) s0 = implicitSymbol(e, 'n', 0);
        if (s0 == nullptr) return k;
        Symbol* s = symResolve(s0);
        if (s->isConst) {
            k.type = 'n';
            k.lit = true;
            k.num = s->constValue;
        } else if (s->shape == 'v' && s->objClass == nullptr) {
            k.type = s->type;
            k.cap = s->charLen;
            k.sym = s;
            k.uncertain = s->implicit;
        }
        return k;
    }

    /* ----------------------------------------------------- Expressions */

    Kind kids(const Expr* e, char type) {
        for (const auto& k : e->kids) expr(k.get());
        Kind r;
        r.type = type;
        return r;
    }

    Kind expr(const Expr* e) {
        Kind r;
        if (refused) return r;
        switch (e->kind) {
            case E_NUM:
            case E_MISS:
                r.type = 'n';
                r.lit = true;
                r.num = e->num;
                return r;
            case E_STR:
                r.type = 'c';
                r.cap = int32_t(e->str.size());
                r.lit = true;
                return r;
            case E_NAME: return name(e);
            case E_INDEX: return index(e);
            case E_CALL: return call(e, false);
            case E_UNARY:
                if (e->op == T_MINUS && e->kids[0]->kind == E_NUM) {
                    r.type = 'n';
                    r.lit = true;
                    r.num = -e->kids[0]->num;
                    return r;
                }
                return kids(e, 'n');
            case E_BINARY: {
                /* the left operands of a chain first, as code generation walks them */
                std::vector<const Expr*> spine;
                const Expr* x = e;
                while (x->kind == E_BINARY) {
                    spine.push_back(x);
                    x = x->kids[0].get();
                }
                Kind acc = expr(x);
                for (size_t i = spine.size(); i-- > 0;) {
                    Kind b = expr(spine[i]->kids[1].get());
                    if (spine[i]->op == T_CONCAT) {
                        int64_t cap = int64_t(textCap(acc)) + textCap(b);
                        acc.cap = int32_t(cap > 32767 ? 32767 : cap);
                        acc.type = 'c';
                        acc.uncertain = acc.uncertain || b.uncertain;
                    } else {
                        acc.type = acc.type != 0 && b.type != 0 ? 'n' : 0;
                        acc.cap = 0;
                        acc.uncertain = false;
                    }
                    acc.lit = false;
                    acc.sym = nullptr;
                }
                return acc;
            }
            case E_IN: return kids(e, 'n');
            default: return r;
        }
    }

    Kind index(const Expr* e) {
        Kind r = kids(e, 0);
        if (arrayParam(e)) {
            r.type = 'n';
        } else if (Symbol* s = fn == nullptr ? symFind(c, e->str) : nullptr) {
            s = symResolve(s);
            if (s->shape == 'a' || s->shape == 'm') {
                r.type = s->type;
                r.cap = s->charLen;
            }
        }
        return r;
    }

    Kind dim(const Expr* e) {
        Kind r;
        if (e->kids.empty() || e->kids.size() > 2 || e->kids[0]->kind != E_NAME) return r;
        double which = e->kids.size() == 2 ? e->kids[1]->num : 0;
        r.type = 'n';
        if (arrayParam(e->kids[0].get())) {
            r.lit = which == 2;
            r.num = 1;
            return r;
        }
        Symbol* s = fn == nullptr ? symFind(c, e->kids[0]->str) : nullptr;
        if (s != nullptr) s = symResolve(s);
        if (s == nullptr || (s->shape != 'a' && s->shape != 'm')) return Kind{};
        int64_t cols = s->cols > 0 ? s->cols : 1;
        r.lit = true;
        r.num = which == 0 ? double(s->count) : which == 1 ? double(s->count / cols) : double(cols);
        return r;
    }

    Kind builtin(const Expr* e, const Builtin* b) {
        int32_t n = int32_t(e->kids.size());
        if (n < b->minArgs || (b->maxArgs >= 0 && n > b->maxArgs)) return Kind{};
        Kind r;
        if (b->op == OPX_SPECIAL) {
            if (b->id == SP_STREAMINIT) expr(e->kids[0].get());
            if (b->id == SP_RAND)
                for (size_t k = 1; k < e->kids.size(); ++k) expr(e->kids[k].get());
            r.type = 'n';
            return r;
        }
        if (b->op != OP_TFN && b->op != OP_TVAR) return kids(e, 'n');
        /* the capacity of the text result as code generation counts it */
        int64_t cap = 0;
        for (size_t k = 0; k < e->kids.size(); ++k) {
            Kind v = expr(e->kids[k].get());
            r.uncertain = r.uncertain || v.uncertain;
            if (b->op == OP_TFN || b->id == TV_SUBSTR) {  /* one text, or SUBSTR's first argument */
                if (k == 0) cap = textCap(v);
            } else {
                cap += textCap(v);
            }
        }
        if (b->op == OP_TVAR && b->id == TV_CATX) cap += cap;
        r.type = 'c';
        r.cap = int32_t(cap > 32767 ? 32767 : cap);
        if (b->op == OP_TVAR && r.cap < 1) r.cap = 1;
        return r;
    }

    Kind userCall(const Expr* e, const Function* f, bool asRoutine) {
        if ((f->kind == U_SUBROUTINE && !asRoutine) || e->kids.size() != f->params.size()) return Kind{};
        for (size_t k = 0; k < e->kids.size(); ++k)
            if (!f->params[k].isArray) expr(e->kids[k].get());
        Kind r;
        r.type = f->retChar ? 'c' : 'n';
        r.cap = f->retLen;
        return r;
    }

    /* A call in an expression (asRoutine false) or a CALL statement. */
    Kind call(const Expr* e, bool asRoutine) {
        if (Function* f = findUserFunction(c, e->str)) return userCall(e, f, asRoutine);
        if (FnReg* f = findRegistered(c, e->str)) return site(e, f, nullptr, asRoutine);
        FnReg* om = nullptr;
        if (Symbol* obj = fn == nullptr ? findObjectCall(c, e->str, &om) : nullptr)
            return om != nullptr ? site(e, om, obj, asRoutine) : Kind{};
        if (e->str == "DIM") return dim(e);
        if (const Builtin* b = findBuiltin(e->str)) return builtin(e, b);
        return index(e);
    }

    /* One argument of a registered call, as code generation gives it; false when it cannot
    ** be known before code generation. */
    bool siteArg(const Expr* a, SiteArg* out) {
        out->text = a->src();
        out->desc.textLen = int32_t(a->srcLen);
        out->desc.count = 1;
        if (a->kind == E_NAME && fn == nullptr) {
            Symbol* s0 = symFind(c, a->str);
            Symbol* s = s0 ? symResolve(s0) : nullptr;
            if (s != nullptr && !s->isConst && (s->shape != 'v' || s->objClass != nullptr)) {
                out->desc.symbol = reinterpret_cast<DvxSymbol*>(s);
                if (s->objClass != nullptr) {
                    out->desc.form = DVX_FORM_VARIABLE;
                    out->desc.type = 'n';
                    return true;
                }
                out->desc.form = s->shape == 'm' || s->runtimeRef ? DVX_FORM_MATRIX : DVX_FORM_ARRAY;
                out->desc.type = s->type;
                out->desc.count = s->count;
                return true;
            }
        }
        Kind v = expr(a);
        if (v.type == 0) return false;
        out->desc.type = v.type;
        if (v.lit) out->ref = v.type == 'c' ? addTextConst(c, a->str) : numConst(v.num);
        scalarArgForm(&out->desc, v.lit, a, v.sym);
        return true;
    }

    /* A call of a registered function or object method: its site, checked. */
    Kind site(const Expr* e, FnReg* f, Symbol* instance, bool asRoutine) {
        Kind r;
        if (f->desc.fnClass != DVX_CLASS_TEXT && f->desc.fnClass != DVX_CLASS_NUMERIC && !asRoutine) return r;
        r.type = f->desc.fnClass == DVX_CLASS_TEXT ? 'c' : 'n';
        r.cap = 256;
        auto st = std::unique_ptr<Site>(new (std::nothrow) Site);
        if (!st) return r;
        beginSite(st.get(), e, f, instance);
        st->args[0].desc.type = r.type;
        st->args[0].desc.form = DVX_FORM_EXPR;
        for (const auto& a : e->kids) {
            SiteArg sa;
            if (!siteArg(a.get(), &sa) || refused) return r;  /* code generation checks it */
            st->args.push_back(sa);
        }
        if (f->desc.check == nullptr || !shapeMismatch(f, st.get()).empty()) return r;
        c->resolving = true;
        int32_t verdict = runSiteCheck(c, st.get());
        c->resolving = false;
        if (verdict != 0) {
            refused = true;
            c->refused = true;
            compileError(c, e->line, e->col, "The function " + f->name + " refused the call " + e->src() + ".");
            return r;
        }
        c->checkedSites[e] = st.get();
        c->parseSites.push_back(std::move(st));
        checked.push_back(e);
        return r;
    }

    /* ------------------------------------------------------ Statements */

    void stmts(const std::vector<std::unique_ptr<Stmt>>& list) {
        for (const auto& s : list) {
            if (refused) return;
            stmt(s.get());
        }
    }

    void assign(const Expr* target, const Expr* value) {
        if (target->kind == E_INDEX) {
            for (const auto& k : target->kids) expr(k.get());
            expr(value);
            return;
        }
        if (fn != nullptr) {
            if (locals.count(target->str) != 0) {
                expr(value);
                return;
            }
            Kind v = expr(value);
            if (v.type != 0)
                locals.emplace(target->str, std::make_pair(v.type, v.type == 'c' ? (v.cap < 1 ? 1 : v.cap) : 0));
            return;
        }
        if (symFind(c, target->str) != nullptr) {
            expr(value);
            return;
        }
        /* the first assignment gives a new variable its type */
        if (numericForm(value)) {
            implicitSymbol(target, 'n', 0);
            expr(value);
            return;
        }
        Kind v = expr(value);
        if (v.type != 0 && !v.uncertain && symFind(c, target->str) == nullptr) implicitSymbol(target, v.type, v.cap);
    }

    void stmt(const Stmt* s) {
        switch (s->kind) {
            case S_ASSIGN: assign(s->target.get(), s->e1.get()); return;
            case S_IF:
                expr(s->e1.get());
                stmts(s->body);
                stmts(s->other);
                return;
            case S_DO: stmts(s->body); return;
            case S_DOWHILE:
                if (callFree(s->e1.get())) {
                    expr(s->e1.get());
                    stmts(s->body);
                } else {
                    stmts(s->body);
                    expr(s->e1.get());
                }
                return;
            case S_DOUNTIL:
                stmts(s->body);
                expr(s->e1.get());
                return;
            case S_DOITER:
                expr(s->e1.get());
                expr(s->e2.get());
                if (s->e3) expr(s->e3.get());
                if (s->target && s->target->kind == E_NAME) name(s->target.get());
                if (s->whileCond) expr(s->whileCond.get());
                stmts(s->body);
                if (s->untilCond) expr(s->untilCond.get());
                return;
            case S_SELECT:
                if (s->e1) expr(s->e1.get());
                for (size_t w = 0; w < s->whenValues.size() && !refused; ++w) {
                    for (const auto& v : s->whenValues[w]) expr(v.get());
                    if (w < s->body.size()) stmt(s->body[w].get());
                }
                stmts(s->other);
                return;
            case S_CALL:
            case S_EXPRCALL: call(s->e1.get(), true); return;
            case S_RETURN:
                if (s->e1) expr(s->e1.get());
                return;
            case S_LENGTH:
                if (fn != nullptr)
                    for (size_t k = 0; k < s->names.size(); ++k)
                        locals.emplace(s->names[k], std::make_pair(s->lengths[k] < 0 ? 'n' : 'c',
                                                                   s->lengths[k] < 0 ? 0 : s->lengths[k]));
                return;
            default: return;
        }
    }
};

}  // namespace

/*
** The call sites of freshly declared units, in text order: methods with
** the method being compiled set, functions with their parameters as
** locals, program statements. A refused check ends the walk after its
** messages and the compiler's line; its units' checked sites are dropped.
*/
QovStatus resolveSites(Compiler* c, const std::vector<std::unique_ptr<ParsedUnit>>& units) {
    if (getenv("DVX_NORESOLVE")) return QOV_OK;
    Walk w;
    w.c = c;
    for (const auto& up : units) {
        const ParsedUnit* pu = up.get();
        if (pu->kind == U_METHOD) {
            if (pu->method == nullptr) continue;
            c->compiling = pu->method->name;
            for (int32_t b = 0; b < DVX_BLOCK_COUNT && !w.refused; ++b)
                if (pu->hasBlock[b]) w.stmts(pu->blocks[b]);
            c->compiling.clear();
        } else if (pu->kind == U_FUNCTION || pu->kind == U_SUBROUTINE) {
            if (pu->function == nullptr) continue;  /* a tolerated repeat */
            Walk fw;
            fw.c = c;
            fw.fn = pu->function;
            for (const Param& p : pu->function->params)
                fw.locals.emplace(p.name, std::make_pair(p.isArray ? 'a' : p.isChar ? 'c' : 'n', p.isChar ? p.charLen : 0));
            fw.stmts(pu->body);
            w.checked.insert(w.checked.end(), fw.checked.begin(), fw.checked.end());
            w.refused = fw.refused;
        } else {
            w.stmts(pu->body);
        }
        if (w.refused) break;
    }
    if (!w.refused) return QOV_OK;
    for (const Expr* e : w.checked) c->checkedSites.erase(e);
    return DVX_S_REFUSED;
}

}  // namespace dvx
