/*
** Registration and calls of the compiler object: registered functions,
** object classes and their methods, the call sites code generation makes
** for them, and the call object a registered function reads its
** arguments from and gives its results through. Called through the
** operation table (dvx_compiler.cpp), by code generation and at run time.
*/
#include "dvx_compiler_internal.h"

namespace dvx {

/* ---------------------------------------------------- Registration */

bool fillReg(FnReg* f, const FunctionDesc* d) {
    // Everything is checked before the first write to f, so a refused descriptor leaves an
    // existing entry as it was.
    if (d == nullptr || d->name == nullptr || d->run == nullptr) return false;
    if (d->fnClass < DVX_CLASS_ROUTINE || d->fnClass > DVX_CLASS_TEXT) return false;
    // Between 0 and 256 shapes are accepted, and a null shape list passes when the count is 0.
    if (d->shapeCount < 0 || d->shapeCount > 256 || (d->shapeCount > 0 && d->shapes == nullptr)) return false;
    size_t n = std::strlen(d->name);
    if (!validName(d->name, int64_t(n))) return false;
    f->desc = *d;
    f->name.assign(d->name, n);
    // Names are stored in upper case and later compared by plain string equality, so a lookup key
    // has to be in the same form.
    upcase(&f->name);
    f->shapes.assign(d->shapes, d->shapes + d->shapeCount);
    // The structure copy above still holds the caller's pointers. They are turned to the entry's
    // own strings and shapes here, so the caller may release its descriptor after registering.
    // This has to follow the assignments, which can move the storage.
    f->desc.name = f->name.c_str();
    f->desc.shapes = f->shapes.data();
    return true;
}

QovStatus opRegisterFunction(DvxCompiler* cc, const FunctionDesc* d) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    // A scratch entry validates the descriptor and yields the upper-case name to search for,
    // before any registered entry is touched.
    FnReg tmp;
    if (!fillReg(&tmp, d)) return QOV_S_BADARG;
    for (auto& f : c->fns)
        if (f->name == tmp.name) {
            /* a repeated registration replaces the entry; compiled call sites see the new bodies */
            fillReg(f.get(), d);
            return QOV_OK;
        }
    auto f = std::unique_ptr<FnReg>(new (std::nothrow) FnReg);
    // The same descriptor has already passed into tmp, so a failure at this point is reported as
    // lack of memory.
    if (!f || !fillReg(f.get(), d)) return QOV_S_NOMEM;
    c->fns.push_back(std::move(f));
    return QOV_OK;
}

// The first registration of a name wins: a repeat returns the existing class and ignores the new
// create, destroy and context. The handle is the address of the ObjClass itself, which stays put
// when the list grows because the list holds owning pointers.
DvxClass* opRegisterClass(DvxCompiler* cc, const char* name, DvxObjCreate create, DvxObjDestroy destroy,
                          void* context) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || name == nullptr || !validName(name, int64_t(std::strlen(name)))) return nullptr;
    std::string k = keyOf(name, int64_t(std::strlen(name)));
    for (auto& cl : c->classes)
        if (cl->name == k) return reinterpret_cast<DvxClass*>(cl.get());
    auto k2 = std::unique_ptr<ObjClass>(new (std::nothrow) ObjClass);
    if (!k2) return nullptr;
    k2->owner = c;
    k2->name = k;
    k2->create = create;
    k2->destroy = destroy;
    k2->context = context;
    ObjClass* raw = k2.get();
    c->classes.push_back(std::move(k2));
    return reinterpret_cast<DvxClass*>(raw);
}

// Adds a method to a class, or refills the entry of the same name in place. The new entry f is
// filled first, so a bad descriptor is refused before an existing method changes; on a repeat f is
// dropped and the old entry keeps its address and its cls.
QovStatus opRegisterMethod(DvxClass* pk, const FunctionDesc* d) noexcept {
    auto* k = reinterpret_cast<ObjClass*>(pk);
    if (k == nullptr) return QOV_S_BADARG;
    auto f = std::unique_ptr<FnReg>(new (std::nothrow) FnReg);
    if (!f) return QOV_S_NOMEM;
    if (!fillReg(f.get(), d)) return QOV_S_BADARG;
    f->cls = k;
    for (auto& m : k->methods)
        if (m->name == f->name) {
            fillReg(m.get(), d);
            return QOV_OK;
        }
    k->methods.push_back(std::move(f));
    return QOV_OK;
}

/* ------------------------------------------------------ Call sites */

Function* findUserFunction(Compiler* c, const std::string& key) {
    for (auto& f : c->functions)
        if (f->key == key) return f.get();
    return nullptr;
}

FnReg* findRegistered(Compiler* c, const std::string& key) {
    for (auto& f : c->fns)
        if (f->name == key) return f.get();
    return nullptr;
}

// Splits the key at its last dot, so A.B.C is looked up as object A.B and method C. Null means the
// left part is no object; a symbol returned with *method null means the object exists but its
// class has no such method. Callers need both results to tell the two cases apart.
Symbol* findObjectCall(Compiler* c, const std::string& key, FnReg** method) {
    *method = nullptr;
    size_t dot = key.rfind('.');
    if (dot == std::string::npos) return nullptr;
    Symbol* s = symFind(c, key.substr(0, dot));
    if (s != nullptr) s = symResolve(s);
    if (s == nullptr || s->objClass == nullptr) return nullptr;
    std::string m = key.substr(dot + 1);
    for (auto& f : s->objClass->methods)
        if (f->name == m) {
            *method = f.get();
            break;
        }
    return s;
}

// Sets the form by which a registered function sees a scalar argument. The literal flag is tested
// first, so it wins over the kind of the expression, and the symbol is recorded for a plain name
// alone.
void scalarArgForm(DvxArgDesc* d, bool literal, const Expr* a, Symbol* sym) {
    if (literal) {
        d->form = DVX_FORM_LITERAL;
        if (a->kind == E_MISS) d->flags |= DVX_ARG_MISSLIT;
    } else if (a->kind == E_NAME) {
        d->form = DVX_FORM_VARIABLE;
        d->symbol = reinterpret_cast<DvxSymbol*>(sym);
    } else {
        d->form = DVX_FORM_EXPR;
    }
}

// Appends a text constant: a DvxText header, then the characters and a zero byte, padded to 8. For
// a 5-character text the part after the header takes round8(6) = 8 bytes.
Ref addTextConst(Compiler* c, const std::string& s) {
    uint32_t off = round8(c->consts.size());
    c->consts.resize(off + sizeof(DvxText) + round8(s.size() + 1));
    DvxText t{};
    t.capacity = int64_t(s.size());
    t.length = int64_t(s.size());
    t.reserved[0] = 'T';
    std::memcpy(c->consts.data() + off, &t, sizeof t);
    std::memcpy(c->consts.data() + off + sizeof(DvxText), s.data(), s.size());
    // The header's text pointer is left null, since consts may move when it grows. The offset is
    // noted instead, and argAddr calls fixTextConsts before it hands out an address in this
    // segment.
    c->textConsts.push_back(off);
    return Ref{SEG_CONST, off};
}

void beginSite(Site* st, const Expr* e, FnReg* f, Symbol* instance) {
    st->fn = f;
    st->name = e->raw;
    st->line = e->line;
    st->col = e->col;
    if (instance != nullptr) {
        st->instance = instance->ref;
        st->hasInstance = true;
        st->instanceSym = instance;
    }
    // Entry 0 of args is the result, so the first written argument is entry 1 and the argument
    // count is args.size() - 1. Code that indexes args or shapes relies on this shift.
    SiteArg res;
    res.text = e->raw;
    res.desc.textLen = int32_t(e->raw.size());
    res.desc.marks = DVX_MARK_RESULT;
    res.desc.count = 1;
    st->args.push_back(res);
}

// Walks the expression tree with its own stack instead of recursion, so a deeply nested expression
// does not use up the native stack. Stops at the first function or method call.
bool callFree(const Expr* e) {
    std::vector<const Expr*> pending{e};
    while (!pending.empty()) {
        const Expr* x = pending.back();
        pending.pop_back();
        if (x->kind == E_CALL || x->kind == E_METHODCALL) return false;
        for (const auto& k : x->kids) pending.push_back(k.get());
    }
    return true;
}

// Judges by the form of the expression alone. False for a name or a call means that the form does
// not settle the type, not that the value is character.
bool numericForm(const Expr* e) {
    if (e->kind == E_NUM || e->kind == E_MISS || e->kind == E_UNARY || e->kind == E_IN) return true;
    return e->kind == E_BINARY && e->op != T_CONCAT;
}

// Returns the message for the first mismatch, or an empty string when the arguments fit. Functions
// flagged DVX_FN_SELFCHECK are passed without a look at their shapes.
std::string shapeMismatch(const FnReg* f, const Site* site) {
    if (f->desc.flags & DVX_FN_SELFCHECK) return std::string();
    size_t n = site->args.size() - 1;
    size_t shapes = f->shapes.size();
    bool varargs = shapes > 0 && (f->shapes.back().flags0 & DVX_SHAPE_VARARGS);
    // With varargs the last shape needs at least one argument and then repeats. Given two shapes
    // and five arguments, argument 1 uses shape 0 and arguments 2 to 5 use shape 1; a single
    // argument is refused.
    if (varargs ? n < shapes : n != shapes) return "The number of arguments of " + f->name + " is not correct.";
    for (size_t k = 0; k < n; ++k) {
        const DvxArgShape& sh = f->shapes[k < shapes ? k : shapes - 1];
        char t = site->args[k + 1].desc.type;
        if (sh.kind == DVX_SHAPE_NUMERIC && t != 'n')
            return "Argument " + std::to_string(k + 1) + " of " + f->name + " must be numeric.";
        if (sh.kind == DVX_SHAPE_CHARACTER && t != 'c')
            return "Argument " + std::to_string(k + 1) + " of " + f->name + " must be character.";
    }
    return std::string();
}

// Runs the function's own check on a call object without storage: bases and exec stay null and the
// slot is -1. The accessors recognise a check by the null bases, which limits argAddr to constants
// and allows opMakeArray. Without a check function the answer is 0.
int32_t runSiteCheck(Compiler* c, Site* site) {
    if (site->fn->desc.check == nullptr) return 0;
    DvxCall call{};
    call.compiler = reinterpret_cast<DvxCompiler*>(c);
    call.site = site;
    call.context = site->fn->desc.context;
    call.slot = -1;
    call.argc = int32_t(site->args.size() - 1);
    return site->fn->desc.check(&call);
}

// Carries the result of an earlier check of expression e over to this site: the data pointer and
// the argument marks. Marks are added to those already set, so the result mark from beginSite
// survives.
bool adoptCheckedSite(Compiler* c, const Expr* e, Site* site) {
    auto it = c->checkedSites.find(e);
    if (it == c->checkedSites.end()) return false;
    const Site& checked = *it->second;
    site->data = checked.data;
    for (size_t k = 0; k < site->args.size() && k < checked.args.size(); ++k)
        site->args[k].desc.marks |= checked.args[k].desc.marks;
    // The entry is used up by one adoption. The erase comes last because checked refers into it.
    c->checkedSites.erase(it);
    return true;
}

/* ----------------------------------------------------- Call object */

Site* siteOf(DvxCall* call, int32_t k) {
    if (call == nullptr || call->site == nullptr) return nullptr;
    Site* st = static_cast<Site*>(call->site);
    if (st->fn == nullptr || k < 0 || size_t(k) >= st->args.size()) return nullptr;
    return st;
}

const char* opObjectName(DvxCall* call, int32_t* len) noexcept {
    Site* st = siteOf(call, 0);
    if (st == nullptr || st->instanceSym == nullptr) return nullptr;
    if (len) *len = int32_t(st->instanceSym->name.size());
    return st->instanceSym->name.c_str();
}

// The text pointer leads into the site's own string and is set afresh on each call, so it is good
// only as long as that argument is.
QovStatus opArgDesc(DvxCall* call, int32_t k, DvxArgDesc* out) noexcept {
    Site* st = siteOf(call, k);
    if (st == nullptr || out == nullptr) return QOV_S_BADARG;
    *out = st->args[size_t(k)].desc;
    out->text = st->args[size_t(k)].text.c_str();
    out->textLen = int32_t(st->args[size_t(k)].text.size());
    return QOV_OK;
}

QovStatus opSetArgMark(DvxCall* call, int32_t k, uint8_t mark) noexcept {
    Site* st = siteOf(call, k);
    // A mark with any bit outside these three is refused whole. Accepted marks are added, and
    // nothing here clears one.
    if (st == nullptr || (mark & ~(DVX_MARK_WRITTEN | DVX_MARK_READ | DVX_MARK_RESULT)) != 0) return QOV_S_BADARG;
    st->args[size_t(k)].desc.marks |= mark;
    return QOV_OK;
}

/* Address of argument k's value: on the running slot, or a literal while checking. */
char* argAddr(DvxCall* call, int32_t k) {
    Site* st = siteOf(call, k);
    if (st == nullptr) return nullptr;
    const SiteArg& a = st->args[size_t(k)];
    // An array has no single value address; its elements are reached through opArgArray and
    // opArgArrayText.
    if (a.arrayId >= 0) return nullptr;
    Compiler* c = C(call->compiler);
    // Null bases mean that a check is running, when variables have no storage yet and constants
    // alone can be read. The address returned points into consts, so it must not be kept across
    // the adding of further constants.
    if (call->bases == nullptr) {
        if (a.ref.seg == SEG_CONST && c != nullptr) {
            fixTextConsts(c);
            return c->consts.data() + a.ref.off;
        }
        return nullptr;
    }
    return static_cast<char**>(call->bases)[a.ref.seg] + a.ref.off;
}

double* opArgNum(DvxCall* call, int32_t k) noexcept {
    Site* st = siteOf(call, k);
    if (st == nullptr || st->args[size_t(k)].desc.type != 'n') return nullptr;
    return reinterpret_cast<double*>(argAddr(call, k));
}

DvxText* opArgText(DvxCall* call, int32_t k) noexcept {
    Site* st = siteOf(call, k);
    if (st == nullptr || st->args[size_t(k)].desc.type != 'c') return nullptr;
    return reinterpret_cast<DvxText*>(argAddr(call, k));
}

// Element index counts from 0. Null is returned during a check, for an argument that is not an
// array, for the wrong element type and for an index outside the array, so a caller can loop until
// null.
double* opArgArray(DvxCall* call, int32_t k, int64_t index) noexcept {
    Site* st = siteOf(call, k);
    if (st == nullptr || call->bases == nullptr) return nullptr;
    const SiteArg& a = st->args[size_t(k)];
    if (a.arrayId < 0) return nullptr;
    const ArrayInfo& info = C(call->compiler)->arrays[size_t(a.arrayId)];
    if (info.type != 'n' || index < 0 || index >= info.count) return nullptr;
    return reinterpret_cast<double*>(elemAddr(info, static_cast<char**>(call->bases), index));
}

DvxText* opArgArrayText(DvxCall* call, int32_t k, int64_t index) noexcept {
    Site* st = siteOf(call, k);
    if (st == nullptr || call->bases == nullptr) return nullptr;
    const SiteArg& a = st->args[size_t(k)];
    if (a.arrayId < 0) return nullptr;
    const ArrayInfo& info = C(call->compiler)->arrays[size_t(a.arrayId)];
    if (info.type != 'c' || index < 0 || index >= info.count) return nullptr;
    return reinterpret_cast<DvxText*>(elemAddr(info, static_cast<char**>(call->bases), index));
}

/*
** The storage of plain argument k of type t on the running slot, for a
** bound result: a variable's own; null with the status otherwise.
*/
char* boundResult(DvxCall* call, int32_t k, char t, int64_t rows, int64_t cols, QovStatus* st) {
    *st = QOV_S_BADARG;
    Site* site = siteOf(call, k);
    if (site == nullptr || call->bases == nullptr || rows < 0 || cols < 0) return nullptr;
    const SiteArg& a = site->args[size_t(k)];
    if (a.desc.type != t || a.arrayId >= 0 || a.desc.form == DVX_FORM_ARRAY || a.desc.form == DVX_FORM_MATRIX)
        return nullptr;
    *st = DVX_S_SEMANTIC;
    /* a variable of the program, or a variable of the function being run (which has no symbol) */
    const Symbol* s = a.desc.symbol != nullptr ? symResolve(S(a.desc.symbol)) : nullptr;
    // Refuses expressions and literals, objects, constants, names that resolve to nothing and
    // anything stored in the constant segment. A variable form with no symbol at all passes, being
    // a variable of the running function.
    if (a.desc.form != DVX_FORM_VARIABLE || (s != nullptr && (s->objClass != nullptr || s->isConst)) ||
        (s == nullptr && a.desc.symbol != nullptr) || a.ref.seg == SEG_CONST)
        return nullptr;
    char* p = argAddr(call, k);
    *st = p != nullptr ? QOV_OK : QOV_S_FAILED;
    return p;
}

QovStatus opBindResult(DvxCall* call, int32_t k, int64_t rows, int64_t cols, const double* values) noexcept {
    QovStatus st;
    char* p = boundResult(call, k, 'n', rows, cols, &st);
    if (p == nullptr) return st;
    // Zero cols means a plain list of rows values: 5 by 0 gives 5, and 2 by 3 gives 6. The target
    // is a scalar, so the first value is stored, or missing when the result is empty.
    const int64_t n = cols == 0 ? rows : rows * cols;
    if (n > 0 && values == nullptr) return QOV_S_BADARG;
    *reinterpret_cast<double*>(p) = n > 0 ? values[0] : missing();
    return QOV_OK;
}

QovStatus opBindResultText(DvxCall* call, int32_t k, int64_t rows, int64_t cols, const DvxText* values,
                           const DvxText* missingText) noexcept {
    QovStatus st;
    char* p = boundResult(call, k, 'c', rows, cols, &st);
    if (p == nullptr) return st;
    const int64_t n = cols == 0 ? rows : rows * cols;
    if (n > 0 && values == nullptr) return QOV_S_BADARG;
    // An empty result takes missingText; when that is null too, the variable is set to empty text.
    const DvxText* from = n > 0 ? &values[0] : missingText;
    const char* text = "";
    int64_t len = 0;
    if (from != nullptr) textView(from, &text, &len);
    return opAssignText(reinterpret_cast<DvxText*>(p), text, len);
}

// Turns an implicit numeric scalar passed as argument k into an array, on request of the
// function's check. It is refused at run time and for the result, and repeating it for an argument
// already turned is harmless.
QovStatus opMakeArray(DvxCall* call, int32_t k) noexcept {
    Site* st = siteOf(call, k);
    if (st == nullptr || call->bases != nullptr || k == 0) return QOV_S_BADARG;
    SiteArg& a = st->args[size_t(k)];
    if (a.desc.form == DVX_FORM_ARRAY) return QOV_OK;
    const FnReg* f = st->fn;
    // Arguments past the last shape use that last shape: with two shapes, argument 4 uses index 1.
    // With no shapes the subtraction wraps, but the empty test on the next line comes before the
    // index is used.
    size_t si = size_t(k - 1) < f->shapes.size() ? size_t(k - 1) : f->shapes.size() - 1;
    if (f->shapes.empty() || !(f->shapes[si].flags1 & DVX_SHAPE_ARRAYOK)) return DVX_S_SEMANTIC;
    Symbol* s = symResolve(S(a.desc.symbol));
    if (a.desc.form != DVX_FORM_VARIABLE || s == nullptr || !s->implicit || s->type != 'n' || s->pdvIndex >= 0)
        return DVX_S_SEMANTIC;
    Compiler* c = C(call->compiler);
    if (c->resolving) {
        /* at parse: code generation gives the array its storage and layout */
        s->shape = 'a';
        if (s->count < 1) s->count = 1;
        s->elements.assign(size_t(s->count), nullptr);
        layoutChanged(c);
        a.desc.form = DVX_FORM_ARRAY;
        a.desc.count = s->count;
        return QOV_OK;
    }
    if (s->placed) {
        /* an implicit scalar first met in this compilation: its chunk has no memory yet */
        for (const Chunk& ch : c->chunks)
            if (ch.seg == s->ref.seg && ch.sealed) return DVX_S_SEMANTIC;
        // Clearing the flag gives up the scalar's place so that symPlace below can lay the symbol
        // out again as an array. This is allowed only while no sealed chunk holds its segment.
        s->placed = false;
    }
    s->shape = 'a';
    if (s->count < 1) s->count = 1;
    s->elements.assign(size_t(s->count), nullptr);
    layoutChanged(c);
    if (!symPlace(c, s)) return QOV_S_NOMEM;
    a.arrayId = arrayFor(c, s);
    if (a.arrayId < 0) return DVX_S_SEMANTIC;
    // The argument still refers to the scalar's old place, so it takes the new one after symPlace
    // has set it.
    a.ref = s->ref;
    a.desc.form = DVX_FORM_ARRAY;
    a.desc.count = s->count;
    return QOV_OK;
}

int32_t opArgMissingLiteral(DvxCall* call, int32_t k) noexcept {
    Site* st = siteOf(call, k);
    return st != nullptr && (st->args[size_t(k)].desc.flags & DVX_ARG_MISSLIT) ? 1 : 0;
}

// The pointer is kept on the site, not on the call object, so what a check stores here is found
// again by later calls from the same site. adoptCheckedSite moves it along when code generation
// builds a new site.
QovStatus opSetSiteData(DvxCall* call, void* data) noexcept {
    Site* st = siteOf(call, 0);
    if (st == nullptr) return QOV_S_BADARG;
    st->data = data;
    return QOV_OK;
}

void* opGetSiteData(DvxCall* call) noexcept {
    Site* st = siteOf(call, 0);
    return st ? st->data : nullptr;
}

// Goes through opArgText on entry 0, so a call whose result is numeric is refused.
QovStatus opAssignResult(DvxCall* call, const char* text, int64_t len) noexcept {
    DvxText* t = opArgText(call, 0);
    if (t == nullptr) return QOV_S_BADARG;
    return opAssignText(t, text, len);
}

const char* opCallName(DvxCall* call, int32_t* len) noexcept {
    Site* st = siteOf(call, 0);
    if (st == nullptr) return nullptr;
    if (len) *len = int32_t(st->name.size());
    return st->name.c_str();
}

QOVJournal* opCallJournal(DvxCall* call) noexcept {
    if (call == nullptr) return nullptr;
    // A call with a slot writes to that slot's journal; a check has none and uses the compile
    // journal.
    if (call->exec != nullptr) return opSlotJournal(call->exec);
    Compiler* c = C(call->compiler);
    return c ? c->cjournal : nullptr;
}

}  // namespace dvx
