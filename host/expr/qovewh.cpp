/*
** qovewh: WHERE tests of the rows of stored and CSV tables. A clause is
** compiled by the engine of expr.h, its variables are placed by the
** caller's resolver through variable descriptors, and rows or WHERE
** buffers are tested in place. Registered in the kernel's built-in
** registry by name.
*/
#include "qov/ext/qovewh.h"

#include <cstdio>
#include <new>

#include "expr.h"
#include "exprjournal.h"
#include "hostutil.h"

using namespace qovx;

namespace {

/* An evaluator. */
struct Eval {
    QovewhOptions   opt;        /* the options as given at creation */
    QovewhInMemory  inMemory;   /* copy of the in-memory option record, when one was given */
    QOVJournal*     journal;    /* journal given at creation; may be null */
    XprTree*        tree;       /* after a successful compile */
    XprProgram*     prog;       /* after a successful resolve */
    QovewhResolver  resolver;   /* during resolve: the caller's resolver */
    void*           ctx;        /* and its context */
    int32_t         answer;     /* during resolve: the resolver's first nonzero answer */
    bool            badVar;     /* during resolve: a descriptor came back filled badly */
};

QOVJournal* pick(Eval* e, QOVJournal* j) { return j != nullptr ? j : e->journal; }

void forget(Eval* e) {
    xprFreeProgram(e->prog);
    e->prog = nullptr;
    xprFreeTree(e->tree);
    e->tree = nullptr;
}

QovewhEval* evCreate(QovewhExt* x, const QovewhOptions* opt, QOVJournal* j) {
    if (x == nullptr || opt == nullptr) return nullptr;
    static const char kWord[8] = {'I', 'N', 'M', 'E', 'M', 'O', 'R', 'Y'};
    if (opt->inMemory != nullptr) {
        for (int k = 0; k < 8; k++) {
            if (opt->inMemory->word[k] != (uint32_t)kWord[k]) {
                XprError err{XPR_S_BADARG, 0, "the in-memory option record does not begin with INMEMORY"};
                xprJournal(j, "WHERE evaluator", err);
                return nullptr;
            }
        }
    }
    Eval* e = new (std::nothrow) Eval{};
    if (e == nullptr) return nullptr;
    e->opt = *opt;
    if (opt->inMemory != nullptr) {
        e->inMemory = *opt->inMemory;
        e->opt.inMemory = &e->inMemory;
    }
    e->journal = j;
    return reinterpret_cast<QovewhEval*>(e);
}

int32_t evCompile(QovewhEval* ev, const char* text, int32_t len, QOVJournal* j) {
    Eval* e = reinterpret_cast<Eval*>(ev);
    if (e == nullptr || len < 0 || (text == nullptr && len > 0)) return QOVEWH_S_BADARG;
    forget(e);
    XprError err{};
    int32_t xs = xprParse(text, (size_t)len, &e->tree, &err);
    if (xs == XPR_OK) return 0;
    xprJournal(pick(e, j), "WHERE clause", err);
    return xs == XPR_S_NOMEM ? QOVEWH_S_NOMEM : xs == XPR_S_SYNTAX ? QOVEWH_S_SYNTAX : QOVEWH_S_BADARG;
}

/* The engine's resolver: a descriptor per name, handed to the caller's resolver. */
int32_t resolveThrough(void* ctx, const char* name, int32_t len, XprColumn* out) {
    Eval* e = static_cast<Eval*>(ctx);
    QovewhVar v{};
    v.kind = QOVEWH_KIND_VARIABLE;
    v.name = name;
    v.nameLength = (int16_t)len;   /* names are at most 256 bytes */
    int32_t a = e->resolver(e->ctx, &v);
    if (a != QOVEWH_RESOLVED) { e->answer = a; return 1; }
    if (v.signedLength == 0 || v.valueLength <= 0 || v.valueOffset < 0 ||
        (v.signedLength > 0 && v.signedLength != v.valueLength)) {
        e->badVar = true;
        return 1;
    }
    out->offset = v.valueOffset;
    out->length = v.valueLength;
    out->type = v.signedLength > 0 ? XPR_CHAR : XPR_NUMERIC;
    return 0;
}

int32_t evResolve(QovewhEval* ev, QOVJournal* j, QovewhResolver resolver, void* ctx) {
    Eval* e = reinterpret_cast<Eval*>(ev);
    if (e == nullptr || resolver == nullptr) return QOVEWH_S_BADARG;
    xprFreeProgram(e->prog);
    e->prog = nullptr;
    if (e->tree == nullptr) {
        XprError err{XPR_S_BADARG, 0, "the clause was not compiled"};
        xprJournal(pick(e, j), "WHERE clause", err);
        return QOVEWH_S_STATE;
    }
    e->resolver = resolver;
    e->ctx = ctx;
    e->answer = 0;
    e->badVar = false;
    XprError err{};
    int32_t xs = xprBind(e->tree, resolveThrough, e, &e->prog, &err);
    e->resolver = nullptr;
    e->ctx = nullptr;
    if (xs == XPR_OK) return 0;
    if (e->badVar) {
        std::snprintf(err.message, sizeof err.message,
                      "the resolver described a variable badly (length or offset) at column %d", (int)err.column);
        xprJournal(pick(e, j), "WHERE clause", err);
        return QOVEWH_S_BADARG;
    }
    xprJournal(pick(e, j), "WHERE clause", err);
    if (e->answer != 0) return e->answer;
    return xs == XPR_S_TYPE ? QOVEWH_S_TYPE : xs == XPR_S_NOMEM ? QOVEWH_S_NOMEM : QOVEWH_S_BADARG;
}

int32_t evTest(QovewhEval* ev, const void* row) {
    Eval* e = reinterpret_cast<Eval*>(ev);
    if (e == nullptr || e->prog == nullptr) return 0;
    return xprTest(e->prog, static_cast<const uint8_t*>(row));
}

int32_t evDestroy(QovewhEval* ev) {
    Eval* e = reinterpret_cast<Eval*>(ev);
    if (e == nullptr) return QOVEWH_S_BADARG;
    forget(e);
    delete e;
    return 0;
}

}  // namespace

/* The factory of the built-in "qovewh": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovewh_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    auto* x = reinterpret_cast<QovewhExt*>(qovh_ext_record_new(h, j, L"QovEwh Pool", sizeof(QovewhExt)));
    if (x == nullptr) return nullptr;
    x->create = evCreate;
    x->compile = evCompile;
    x->resolve = evResolve;
    x->test = evTest;
    x->destroyEval = evDestroy;
    return &x->base;
}
