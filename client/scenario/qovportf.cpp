/*
** Position filters over the host's WHERE compiler: the filter object, the
** resolution of a variable name to its place in the position row, and the
** expression's life from reset to clean.
*/
#include "qovportf.h"

#include <cstring>

#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovtwvutil.h"

namespace {

constexpr QovStatus kBadVariable = QOV_FAMILY_CATALOGUE + 451;   /* TWVS1_PFILT_BADVAR */

/* A name's length without its trailing blanks and NULs. */
int32_t nameLength(const NameInfo& v) {
    // A name may fill all 32 bytes without a NUL, so the scan is bounded. Blank padding is then
    // stripped: "Ccy" followed by 29 blanks gives 3, an all-blank name gives 0.
    int32_t n = 0;
    while (n < 32 && v.name[n] != '\0') ++n;
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

// The expression is destroyed through the extension that made it, so this has to run before that
// extension is released. Clearing the pointer makes a second call do nothing.
void dropExpression(PortfolioFilter* f) {
    if (f->expression != nullptr && f->extension != nullptr) f->extension->destroyExpr(f->extension, f->expression);
    f->expression = nullptr;
}

}  // namespace

extern "C" PortfolioFilter* portfReset(PortfolioFilter* filter, QOVPool* pool, QOVJournal* journal, int32_t encoding,
                                       const NameInfo* vars, int32_t varCount) {
    QOVHandle* h = Exported_QOVHandle;
    if (varCount < 0 || (varCount > 0 && vars == nullptr)) return nullptr;
    PortfolioFilter* f = filter;
    // A filter passed in keeps its extension and case folder and loses only its expression;
    // loading happens just for a new one.
    if (f != nullptr) {
        dropExpression(f);
    } else {
        if (pool == nullptr || h == nullptr) return nullptr;
        f = static_cast<PortfolioFilter*>(qovmAllocTracker("qovportf", 74, pool, sizeof(PortfolioFilter), QOV_ALLOC_ZERO));
        if (f == nullptr) return nullptr;
        f->extension = reinterpret_cast<QovcmpewhExt*>(h->qovExtensionLoad(h, L"qovcmpewh", 9, journal, nullptr));
        if (f->extension == nullptr) {
            pool->free(pool, f);
            return nullptr;
        }
        QOVLangService* ls = h->languageService;
        QOVCollator* fold = nullptr;
        // A failure here is tolerated: caseFolder stays null from the zeroed allocation, and names
        // are still compared.
        if (ls != nullptr && ls->caseFoldCreate != nullptr && ls->caseFoldCreate(ls, encoding, 0, &fold, h) == QOV_OK)
            f->caseFolder = fold;
    }
    // A filter that went through portfClean has no extension left, so it cannot be revived by a
    // reset.
    if (f->extension == nullptr) return nullptr;
    // The array is not copied and must outlive the filter's use. These fields are set before
    // create because the resolver receives f as its context and reads them.
    f->variables = vars;
    f->varCount = varCount;
    f->journal = journal;
    f->expression = f->extension->create(f->extension, journal, 1, resolvePortfVar, f, encoding);
    if (f->expression == nullptr) return nullptr;
    for (int32_t i = 0; i < varCount; ++i)
        if (vars[i].kind == 0)
            f->expression->decl->declare(f->expression, vars[i].name, nameLength(vars[i]), QOVCMPEWH_DECL_CHAR,
                                         QOVCMPEWH_DECL_VARIABLE);
    return f;
}

extern "C" int32_t portfSetFilter(PortfolioFilter* f, const char* text, int32_t length) {
    if (f == nullptr || f->expression == nullptr) return QOVCMPEWH_S_STATE;
    return f->expression->setText(f->expression, text, length, 0);
}

extern "C" int32_t portfParse(PortfolioFilter* f) {
    if (f == nullptr || f->expression == nullptr) return QOVCMPEWH_S_STATE;
    // The text is prepared only after a parse that returned 0; otherwise the parse status goes
    // back unchanged.
    const int32_t st = f->expression->parse(f->expression, nullptr, 0, 0);
    if (st != 0) return st;
    return f->expression->prepare(f->expression);
}

extern "C" int32_t portfEvaluate(PortfolioFilter* f, const void* row) {
    if (f == nullptr || f->expression == nullptr || row == nullptr) return 0;
    // Only the low byte of the result counts: 0x01 gives 1, while 0x100 gives 0.
    return (f->expression->evaluate(f->expression, row, 0) & 0xFF) != 0 ? 1 : 0;
}

extern "C" void portfClean(PortfolioFilter* f) {
    if (f == nullptr) return;
    if (f->caseFolder != nullptr && f->caseFolder->destroy != nullptr) f->caseFolder->destroy(f->caseFolder);
    f->caseFolder = nullptr;
    // The expression goes while the extension is still held, since dropExpression calls into it.
    dropExpression(f);
    if (f->extension != nullptr) f->extension->base.release(&f->extension->base);
    f->extension = nullptr;
}

extern "C" int32_t resolvePortfVar(void* ctx, const char* name, int32_t len, QovcmpewhVar* out) {
    auto* f = static_cast<PortfolioFilter*>(ctx);
    if (f == nullptr || name == nullptr || out == nullptr || len <= 0) return 1;
    for (int32_t i = 0; i < f->varCount; ++i) {
        const NameInfo& v = f->variables[i];
        // Comparing lengths first keeps prefixes apart: "InstI" has 5 characters and InstID 6, so
        // the name comparison is not even tried.
        if (nameLength(v) != len || qovtwvCompup(f->caseFolder, v.name, name, len) != 0) continue;
        // A number is reported 8 bytes wide whatever attr[0] says. A text variable with attr {3,
        // 16} gives offset 16, length 3.
        const bool numeric = v.kind != 0;
        *out = QovcmpewhVar{v.attr[1], numeric ? 8 : v.attr[0], numeric ? QOVCMPEWH_NUMERIC : QOVCMPEWH_CHAR};
        return 0;
    }
    if (f->journal != nullptr) qovlStatusToJnl(f->journal, QOV_LVL_ERROR, kBadVariable, len, name);
    return 1;
}
