/*
** WHERE clauses of host tables on the host's expression engine: the
** interface of host/tables/where.h (parse, bind to a table's columns,
** test a record) implemented by expr.h. Called by the xow* routines and
** by opens that carry a parsed clause.
*/
#include "../tables/where.h"

#include <new>

#include "expr.h"

namespace qovtab {

struct WhereAst {
    qovx::XprTree* tree;          /* the parsed clause */
};

struct WhereEval {
    qovx::XprProgram* prog;       /* the clause bound to one table */
};

namespace {

struct ColumnSet {
    const WhereColumn* cols;      /* the table's columns */
    size_t             n;         /* how many */
};

/* First column whose name has the length and equals the name without regard to ASCII case. */
int32_t resolveColumn(void* ctx, const char* name, int32_t len, qovx::XprColumn* out) {
    const ColumnSet* set = static_cast<const ColumnSet*>(ctx);
    for (size_t c = 0; c < set->n; c++) {
        const WhereColumn& col = set->cols[c];
        if (col.nameLen != len || col.name == nullptr) continue;
        int32_t k = 0;
        for (; k < len; k++) {
            char x = col.name[k], y = name[k];
            if (x >= 'a' && x <= 'z') x = (char)(x - 32);
            if (y >= 'a' && y <= 'z') y = (char)(y - 32);
            if (x != y) break;
        }
        if (k < len) continue;
        out->offset = col.offset;
        out->length = col.length;
        out->type = col.type == XO_CHAR ? qovx::XPR_CHAR : qovx::XPR_NUMERIC;
        return 0;
    }
    return 1;
}

XoStatus tableStatus(int32_t xs) {
    switch (xs) {
    case qovx::XPR_OK:       return XO_OK;
    case qovx::XPR_S_NOCOL:  return XO_S_NOCOLUMN;
    case qovx::XPR_S_NOMEM:  return XO_S_NOMEM;
    case qovx::XPR_S_BADARG: return XO_S_BADARG;
    default:                 return XO_S_SYNTAX;   /* syntax, and a text compared with a number */
    }
}

}  // namespace

XoStatus whereParse(const char* text, size_t len, WhereAst** out, std::string* message) {
    if (out == nullptr || (text == nullptr && len != 0)) return XO_S_BADARG;
    *out = nullptr;
    qovx::XprError err{};
    qovx::XprTree* t = nullptr;
    int32_t xs = qovx::xprParse(text, len, &t, &err);
    if (xs != qovx::XPR_OK) {
        if (message) *message = err.message;
        return tableStatus(xs);
    }
    WhereAst* a = new (std::nothrow) WhereAst{t};
    if (a == nullptr) {
        qovx::xprFreeTree(t);
        return XO_S_NOMEM;
    }
    *out = a;
    return XO_OK;
}

XoStatus whereBind(const WhereAst* ast, const WhereColumn* cols, size_t n, WhereEval** out,
                   std::string* message) {
    if (ast == nullptr || out == nullptr || (cols == nullptr && n != 0)) return XO_S_BADARG;
    *out = nullptr;
    ColumnSet set{cols, n};
    qovx::XprError err{};
    qovx::XprProgram* p = nullptr;
    int32_t xs = qovx::xprBind(ast->tree, resolveColumn, &set, &p, &err);
    if (xs != qovx::XPR_OK) {
        if (message) *message = err.message;
        return tableStatus(xs);
    }
    WhereEval* e = new (std::nothrow) WhereEval{p};
    if (e == nullptr) {
        qovx::xprFreeProgram(p);
        return XO_S_NOMEM;
    }
    *out = e;
    return XO_OK;
}

int whereTest(WhereEval* ev, const uint8_t* record) {
    if (ev == nullptr) return 0;
    return qovx::xprTest(ev->prog, record);
}

void whereFreeAst(WhereAst* ast) {
    if (ast == nullptr) return;
    qovx::xprFreeTree(ast->tree);
    delete ast;
}

void whereFreeEval(WhereEval* ev) {
    if (ev == nullptr) return;
    qovx::xprFreeProgram(ev->prog);
    delete ev;
}

}  // namespace qovtab
