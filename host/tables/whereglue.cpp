/*
** WHERE clauses on open tables: xowpars parses a clause once, xowpush binds
** it to a table's columns and stacks it, xowpop removes it. Reading keeps
** the records that pass every clause in force (and the open's own clause).
*/
#include <algorithm>

#include "tables_impl.h"
#include "where.h"

namespace qovtab {

void whereColumns(const Layout& lay, std::vector<WhereColumn>* out) {
    out->clear();
    for (const Column& c : lay.cols)
        out->push_back(WhereColumn{c.name.c_str(), (int32_t)c.name.size(), c.type, c.length, c.offset});
}

int wherePasses(XoTableState* s, const uint8_t* record) {
    if (s->baseWhere && !whereTest(s->baseWhere, record)) return 0;
    for (const PushedClause& p : s->wheres) if (!whereTest(p.eval, record)) return 0;
    return 1;
}

void wheresFree(XoTableState* s) {
    whereFreeEval(s->baseWhere);
    s->baseWhere = nullptr;
    for (PushedClause& p : s->wheres) whereFreeEval(p.eval);
    s->wheres.clear();
}

namespace {
bool registered(Session* ses, const XoWhere* w) {
    return std::find(ses->clauses.begin(), ses->clauses.end(), (const WhereAst*)w) != ses->clauses.end();
}
}  // namespace

}  // namespace qovtab

using namespace qovtab;

extern "C" {

/*
** Parse a clause (len < 0: NUL-terminated). A failure is written to the
** default journal with the position and gives XO_S_SYNTAX.
*/
XoStatus xowpars(const char* text, int32_t len, XoWhere** out) {
    Session* ses = session();
    if (!ses) return XO_S_NOSESSION;
    if (!text || !out) return XO_S_BADARG;
    *out = nullptr;
    size_t n = len < 0 ? std::strlen(text) : (size_t)len;
    WhereAst* a = nullptr;
    std::string msg;
    XoStatus rc = whereParse(text, n, &a, &msg);
    if (rc != XO_OK) {
        journalLine(QOV_LVL_ERROR, "WHERE clause: " + msg + ".");
        return rc;
    }
    std::lock_guard<std::mutex> g(ses->lock);
    ses->clauses.push_back(a);
    *out = (XoWhere*)a;
    return XO_OK;
}

XoStatus xowfree(XoWhere* w) {
    Session* ses = session();
    if (!ses || !w) return XO_S_BADARG;
    std::lock_guard<std::mutex> g(ses->lock);
    auto it = std::find(ses->clauses.begin(), ses->clauses.end(), (WhereAst*)w);
    if (it == ses->clauses.end()) return XO_S_BADARG;
    ses->clauses.erase(it);
    whereFreeAst((WhereAst*)w);
    return XO_OK;
}

/*
** Bind w to t's columns and put it in force (kind 1 or 2). An unknown
** column or a text compared with a number is written to the journal and
** refused; the clauses in force stay as they were. Rewinds t.
*/
XoStatus xowpush(XoTable* t, XoWhere* w, int32_t kind) {
    Session* ses = session();
    if (!ses) return XO_S_NOSESSION;
    if (!tableOk(t) || !w || (kind != 1 && kind != 2)) return XO_S_BADARG;
    {
        std::lock_guard<std::mutex> g(ses->lock);
        if (!registered(ses, w)) return XO_S_BADARG;
    }
    XoTableState* s = t->state;
    if (s->output) return XO_S_MODE;
    std::vector<WhereColumn> cols;
    whereColumns(s->layout, &cols);
    WhereEval* e = nullptr;
    std::string msg;
    XoStatus rc = whereBind((const WhereAst*)w, cols.data(), cols.size(), &e, &msg);
    if (rc != XO_OK) {
        journalLine(QOV_LVL_ERROR, "WHERE clause of " + std::string(t->name) + ": " + msg + ".");
        return rc;
    }
    s->wheres.push_back(PushedClause{e, kind});
    return xopnt(t, nullptr);
}

/* Remove the last clause of that kind; XO_S_NOCURRENT when none is in force. Rewinds t. */
XoStatus xowpop(XoTable* t, int32_t kind) {
    if (!tableOk(t) || (kind != 1 && kind != 2)) return XO_S_BADARG;
    XoTableState* s = t->state;
    for (size_t k = s->wheres.size(); k-- > 0;) {
        if (s->wheres[k].kind == kind) {
            whereFreeEval(s->wheres[k].eval);
            s->wheres.erase(s->wheres.begin() + (long)k);
            return xopnt(t, nullptr);
        }
    }
    return XO_S_NOCURRENT;
}

}  // extern "C"
