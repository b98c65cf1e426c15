/*
** qovcmpewh: expressions over a caller's row for the position filters and
** the query WHERE clauses. Texts are collected, parsed and prepared through
** the engine of expr.h; the caller's resolver places each name. Registered
** in the kernel's built-in registry by name.
*/
#include "qov/ext/qovcmpewh.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "expr.h"
#include "exprjournal.h"
#include "hostutil.h"

using namespace qovx;

namespace {

constexpr uint32_t kExprTag = 0x78706d63u;   /* bytes "cmpx" */

/* One declaration of a name. */
struct Declared {
    std::string name;      /* spelling as declared */
    int32_t     type;      /* QOVCMPEWH_CHAR or QOVCMPEWH_NUMERIC */
};

/* An expression; the public record comes first. */
struct Expr {
    QovcmpewhExpr         pub;        /* what the caller sees */
    QovcmpewhDecl         decl;       /* its declaration sub-object */
    QOVJournal*           journal;    /* failures go here; may be null */
    QovcmpewhResolver     resolve;    /* the caller's resolver */
    void*                 ctx;        /* and its context */
    int32_t               encoding;   /* encoding number of the texts (names fold by ASCII case) */
    std::string           text;       /* collected text */
    std::vector<Declared> declared;   /* declarations, in order */
    XprTree*              tree;       /* after a successful parse */
    XprProgram*           prog;       /* after a successful prepare */
    int32_t               failedVar;  /* prepare: the resolver refused a name */
    int32_t               typeClash;  /* prepare: a declaration contradicts the resolver */
    std::string           clashName;  /* the name of that clash */
};

Expr* exprOf(QovcmpewhExpr* e) {
    return (e != nullptr && e->tag == kExprTag) ? reinterpret_cast<Expr*>(e) : nullptr;
}

bool sameName(const char* a, size_t an, const char* b, size_t bn) {
    if (an != bn) return false;
    for (size_t k = 0; k < an; k++) {
        char x = a[k], y = b[k];
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
    }
    return true;
}

int32_t statusOf(int32_t xs) {
    switch (xs) {
    case XPR_OK:       return 0;
    case XPR_S_SYNTAX: return QOVCMPEWH_S_SYNTAX;
    case XPR_S_NOCOL:  return QOVCMPEWH_S_NOVAR;
    case XPR_S_TYPE:   return QOVCMPEWH_S_TYPE;
    case XPR_S_NOMEM:  return QOVCMPEWH_S_NOMEM;
    default:           return QOVCMPEWH_S_BADARG;
    }
}

int32_t fail(Expr* x, int32_t st, const XprError& err) {
    x->pub.lastStatus = st;
    x->pub.errorColumn = err.column;
    xprJournal(x->journal, "WHERE clause", err);
    return st;
}

/* Drops the parse and the program; the text and declarations stay. */
void forget(Expr* x) {
    xprFreeProgram(x->prog);
    x->prog = nullptr;
    xprFreeTree(x->tree);
    x->tree = nullptr;
}

int32_t exprDeclare(QovcmpewhExpr* e, const char* name, int32_t len, int32_t typeCode, int32_t useCode) {
    Expr* x = exprOf(e);
    if (x == nullptr || name == nullptr || len <= 0 || useCode != QOVCMPEWH_DECL_VARIABLE ||
        (typeCode != QOVCMPEWH_DECL_CHAR && typeCode != QOVCMPEWH_DECL_NUMERIC))
        return QOVCMPEWH_S_BADARG;
    int32_t type = typeCode == QOVCMPEWH_DECL_CHAR ? QOVCMPEWH_CHAR : QOVCMPEWH_NUMERIC;
    for (Declared& d : x->declared) {
        if (sameName(d.name.data(), d.name.size(), name, (size_t)len)) { d.type = type; return 0; }
    }
    x->declared.push_back(Declared{std::string(name, (size_t)len), type});
    xprFreeProgram(x->prog);
    x->prog = nullptr;
    return 0;
}

int32_t exprSetText(QovcmpewhExpr* e, const char* text, int32_t len, int32_t flags) {
    Expr* x = exprOf(e);
    if (x == nullptr || len < 0 || (text == nullptr && len > 0) || flags != 0) return QOVCMPEWH_S_BADARG;
    if (!x->text.empty() && len > 0) x->text += ' ';
    x->text.append(text == nullptr ? "" : text, (size_t)len);
    forget(x);
    return 0;
}

int32_t exprParse(QovcmpewhExpr* e, const char* text, int32_t len, int32_t flags) {
    Expr* x = exprOf(e);
    if (x == nullptr) return QOVCMPEWH_S_BADARG;
    if (text != nullptr || len != 0) {
        int32_t st = exprSetText(e, text, len, flags);
        if (st != 0) return st;
    } else if (flags != 0) {
        return QOVCMPEWH_S_BADARG;
    }
    forget(x);
    XprError err{};
    int32_t xs = xprParse(x->text.data(), x->text.size(), &x->tree, &err);
    if (xs != XPR_OK) return fail(x, statusOf(xs), err);
    x->pub.lastStatus = 0;
    x->pub.errorColumn = 0;
    return 0;
}

/* The engine's resolver: the caller's, checked against the declarations. */
int32_t resolveThrough(void* ctx, const char* name, int32_t len, XprColumn* out) {
    Expr* x = static_cast<Expr*>(ctx);
    QovcmpewhVar v{0, 0, 0};
    if (x->resolve(x->ctx, name, len, &v) != 0) { x->failedVar = 1; return 1; }
    for (const Declared& d : x->declared) {
        if (sameName(d.name.data(), d.name.size(), name, (size_t)len) && d.type != v.type) {
            x->typeClash = 1;
            x->clashName.assign(name, (size_t)len);
            return 1;
        }
    }
    out->offset = v.offset;
    out->length = v.length;
    out->type = v.type;
    return 0;
}

int32_t exprPrepare(QovcmpewhExpr* e) {
    Expr* x = exprOf(e);
    if (x == nullptr) return QOVCMPEWH_S_BADARG;
    xprFreeProgram(x->prog);
    x->prog = nullptr;
    if (x->tree == nullptr) {
        XprError err{XPR_S_BADARG, 0, "the clause was not parsed"};
        return fail(x, QOVCMPEWH_S_STATE, err);
    }
    x->failedVar = 0;
    x->typeClash = 0;
    XprError err{};
    int32_t xs = xprBind(x->tree, resolveThrough, x, &x->prog, &err);
    if (xs == XPR_OK) {
        x->pub.lastStatus = 0;
        x->pub.errorColumn = 0;
        return 0;
    }
    if (x->typeClash) {
        int32_t col = err.column;
        std::snprintf(err.message, sizeof err.message,
                      "variable %.*s is declared with another type than its row gives at column %d",
                      (int)(x->clashName.size() > 100 ? 100 : x->clashName.size()), x->clashName.c_str(), (int)col);
        return fail(x, QOVCMPEWH_S_TYPE, err);
    }
    return fail(x, statusOf(xs), err);
}

int32_t exprEvaluate(QovcmpewhExpr* e, const void* row, int32_t flags) {
    (void)flags;
    Expr* x = exprOf(e);
    if (x == nullptr || x->prog == nullptr) return 0;
    return xprTest(x->prog, static_cast<const uint8_t*>(row));
}

QovcmpewhExpr* extCreate(QovcmpewhExt* ext, QOVJournal* j, int32_t mode, QovcmpewhResolver resolve,
                         void* ctx, int32_t encoding) {
    if (ext == nullptr || resolve == nullptr || mode != 1) return nullptr;
    Expr* x = new (std::nothrow) Expr{};
    if (x == nullptr) return nullptr;
    x->pub.tag = kExprTag;
    x->pub.decl = &x->decl;
    x->pub.setText = exprSetText;
    x->pub.parse = exprParse;
    x->pub.prepare = exprPrepare;
    x->pub.evaluate = exprEvaluate;
    x->decl.declare = exprDeclare;
    x->journal = j;
    x->resolve = resolve;
    x->ctx = ctx;
    x->encoding = encoding;
    return &x->pub;
}

int32_t extDestroyExpr(QovcmpewhExt* ext, QovcmpewhExpr* e) {
    Expr* x = exprOf(e);
    if (ext == nullptr || x == nullptr) return QOVCMPEWH_S_BADARG;
    forget(x);
    x->pub.tag = 0;
    delete x;
    return 0;
}

}  // namespace

/* The factory of the built-in "qovcmpewh": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovcmpewh_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    auto* x = reinterpret_cast<QovcmpewhExt*>(qovh_ext_record_new(h, j, L"QovCmpEwh Pool", sizeof(QovcmpewhExt)));
    if (x == nullptr) return nullptr;
    x->create = extCreate;
    x->destroyExpr = extDestroyExpr;
    return &x->base;
}
