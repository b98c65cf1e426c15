/*
** Symbols of the compiler object: declaring, finding and placing symbols,
** the chunks their storage is sealed in, array records, and the symbol
** operations of the operation table (declarations, aliases, dimensions,
** links and the caller's data). Called through the table (dvx_compiler.cpp)
** and by code generation.
*/
#include "dvx_compiler_internal.h"

namespace dvx {

namespace {

/* Bytes of a symbol's own storage. */
uint64_t storageBytes(const Symbol* s) {
    // An object symbol takes one 8-byte word whatever its type and count say, so this test comes
    // before both.
    if (s->objClass != nullptr) return 8;
    uint64_t one = s->type == 'n' ? 8 : round8(sizeof(DvxText) + uint64_t(s->charLen));
    if (s->shape == 'v') return one;
    // An array or matrix whose count is still 0 gets room for one element, so the next symbol of
    // the chunk never shares its offset.
    uint64_t n = s->count > 0 ? uint64_t(s->count) : 1;
    return one * n;
}

/*
** The element count of a symbol of the shape ('m' matrix, 'a' array) behind ps,
** refused once its storage is placed; *changed is the symbol when the count
** changed, else null.
*/
QovStatus setElementCount(DvxSymbol* ps, char shape, int64_t count, Symbol** changed) {
    *changed = nullptr;
    // The count goes to the symbol an alias stands for, so dimensioning an alias dimensions its
    // target.
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->shape != shape || count < 0 || count > 100000000) return QOV_S_BADARG;
    // Tested before the placed test, so repeating the same dimension after a compilation succeeds
    // instead of answering DVX_S_ORDER.
    if (s->count == count) return QOV_OK;
    if (s->placed) return DVX_S_ORDER;
    s->count = count;
    *changed = s;
    return QOV_OK;
}

}  // namespace

/* ------------------------------------------------------- Symbols */

Symbol* symFind(Compiler* c, const std::string& key) {
    // The key must be upcased already, as symDeclare stores it. The symbol found is not resolved:
    // an alias comes back as itself.
    auto it = c->symIndex.find(key);
    return it == c->symIndex.end() ? nullptr : it->second;
}

// Does not look for an existing symbol: a second one under the same key would take over the index
// entry, so the callers here run symFind first. Null means out of memory.
Symbol* symDeclare(Compiler* c, const std::string& name, char type, char shape) {
    auto s = std::unique_ptr<Symbol>(new (std::nothrow) Symbol);
    if (!s) return nullptr;
    s->owner = c;
    s->name = name;
    s->key = name;
    upcase(&s->key);
    s->type = type;
    s->shape = shape;
    s->id = int32_t(c->symbols.size());
    // The vector owns pointers, not symbols, so this address stays good when the vector grows; the
    // index and the handles given to callers rely on that.
    Symbol* raw = s.get();
    c->symbols.push_back(std::move(s));
    c->symIndex[raw->key] = raw;
    return raw;
}

// Gives layout numbers that no two compiler objects of the process share. They start at 1, so 0
// can stand for no layout. Relaxed order is enough because only the uniqueness of the number
// counts.
uint64_t freshLayout() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Gives the symbol its segment and offset in the last open chunk, once; later calls keep the
// place. The caller must have fixed type, length and count, since the size is taken from them
// here.
bool symPlace(Compiler* c, Symbol* s) {
    if (s->placed) return true;
    // A sealed chunk may already have storage on the slots, so it can't grow; the next symbol
    // opens a new chunk with a segment of its own.
    if (c->chunks.empty() || c->chunks.back().sealed) {
        if (c->segCount == 0xFFFE) return false;
        Chunk ch;
        ch.seg = c->segCount++;
        c->chunks.push_back(ch);
    }
    Chunk& ch = c->chunks.back();
    uint64_t bytes = storageBytes(s);
    // Keeps a chunk below 2 GiB. Numeric arrays of 100000000 elements take 800000000 bytes each:
    // two fit in one chunk, the third would reach 2400000000 and is refused before its place is
    // set.
    if (uint64_t(ch.size) + bytes > 0x7FFFFFFFull) return false;
    s->ref = Ref{ch.seg, ch.size};
    ch.size += round8(bytes);
    ch.syms.push_back(s);
    s->placed = true;
    // Places kept under the old layout number are no longer taken as current once a symbol has
    // been added.
    layoutChanged(c);
    return true;
}

// Brings each slot's segment table up to the number of segments and points its constants entry at
// the pool's present address, which may change when the pool grows.
void refreshBases(Compiler* c) {
    for (auto& e : c->execs) {
        if (e->bases.size() < c->segCount) growSlotTable(e.get(), c->segCount);
        /* written only when it changes: slots read their tables from their own threads */
        if (e->bases[SEG_CONST] != c->consts.data()) e->bases[SEG_CONST] = c->consts.data();
    }
}

// Each listed offset holds a text header with its characters right behind it. The header stores an
// absolute address, so it must be set again after the pool has moved; the slots' constants entry
// goes stale by the same move.
void fixTextConsts(Compiler* c) {
    for (uint32_t off : c->textConsts) {
        auto* t = reinterpret_cast<DvxText*>(c->consts.data() + off);
        t->text = c->consts.data() + off + sizeof(DvxText);
    }
    refreshBases(c);
}

// Closes the open chunks and allocates them on the slots already prepared. The tables are grown
// first, so the chunk's segment has its entry in them.
bool sealChunks(Compiler* c) {
    refreshBases(c);
    for (Chunk& ch : c->chunks) {
        if (ch.sealed) continue;
        ch.sealed = true;
        for (auto& e : c->execs)
            if (e->prepared && !allocChunkFor(e.get(), ch)) return false;
    }
    c->sealedCount = c->chunks.size();
    return true;
}

// Makes the array's record on first use and fills it anew on each call, so it follows later
// changes of the symbol and its elements. Answers the record's index, or -1 when an element has
// the wrong type or shape or can't be placed.
int32_t arrayFor(Compiler* c, Symbol* s) {
    if (s->arrayId < 0) {
        ArrayInfo a{};
        c->arrays.push_back(a);
        s->arrayId = int32_t(c->arrays.size() - 1);
    }
    ArrayInfo& a = c->arrays[size_t(s->arrayId)];
    // The old state is copied before the fields are overwritten; the comparison at the end decides
    // from it whether code must be lowered again.
    const ArrayInfo before = a;
    a.sym = s;
    a.type = s->type;
    a.count = s->count;
    a.cols = s->cols;
    // One past the last one-based subscript: 4 for an array of 3.
    a.limit = double(s->count) + 1;
    a.base = s->ref;
    a.stride = s->type == 'n' ? 8 : round8(sizeof(DvxText) + uint64_t(s->charLen));
    bool bound = false;
    for (Symbol* e : s->elements)
        if (e != nullptr) bound = true;
    // A single named element is enough to make the array non-contiguous, since that element lives
    // at its own symbol's place.
    a.contiguous = !bound;
    a.elems.clear();
    if (bound) {
        for (int64_t i = 0; i < s->count; ++i) {
            Symbol* e = size_t(i) < s->elements.size() ? s->elements[size_t(i)] : nullptr;
            if (e == nullptr) {
                // An unnamed element stays in the array's own storage. With three numeric elements
                // of which the first and third are named, the second lies at the array's offset
                // plus 8.
                a.elems.push_back(Ref{s->ref.seg, uint32_t(s->ref.off + a.stride * uint64_t(i))});
                continue;
            }
            e = symResolve(e);
            if (e->type != s->type || e->shape != 'v') return -1;
            // Placing an element may open a new chunk, so its segment can differ from the array's,
            // and the caller has to seal afterwards.
            if (!e->placed && !symPlace(c, e)) return -1;
            // Marked used so that opAliasSymbol refuses to redirect the element now that its place
            // is in the record.
            e->used = true;
            a.elems.push_back(e->ref);
        }
    }
    /* run forms carry contiguous arrays' places and native code the elements' places: made
    ** again when those change */
    bool elemsMoved = before.elems.size() != a.elems.size();
    for (size_t i = 0; !elemsMoved && i < a.elems.size(); ++i)
        elemsMoved = before.elems[i].seg != a.elems[i].seg || before.elems[i].off != a.elems[i].off;
    // A record made by this call has no earlier symbol, so it never counts as moved.
    bool moved =
        before.sym != nullptr && (before.contiguous != a.contiguous || before.count != a.count ||
                                  before.cols != a.cols || before.stride != a.stride || before.base.seg != a.base.seg ||
                                  before.base.off != a.base.off || before.type != a.type || elemsMoved);
    if (moved) lowerAll(c);
    return s->arrayId;
}

// Turns the parsed method units into methods and passes over the other kinds. Each one is added
// before the next is compared, so two equal names within the same list are found too.
bool registerParsedMethods(Compiler* c, std::vector<std::unique_ptr<ParsedUnit>>& units) {
    for (auto& pu : units) {
        if (pu->kind != U_METHOD) continue;
        for (auto& m : c->methods)
            if (m->key == pu->name) {
                compileError(c, pu->line, pu->col, "The method " + pu->raw + " is defined twice.");
                return false;
            }
        auto m = std::unique_ptr<Method>(new (std::nothrow) Method);
        if (!m) return false;
        m->owner = c;
        m->name = pu->raw;
        m->key = pu->name;
        m->kind = pu->methodKind;
        for (int32_t& b : m->blocks) b = -1;
        c->methods.push_back(std::move(m));
    }
    return true;
}

/* --------------------------------------------------------- Symbols */

void* opScope(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    return c ? c->scopeWord : nullptr;
}

DvxSymbol* opFindSymbol(DvxCompiler* cc, const char* name, int64_t len, void* scope) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || !validName(name, len)) return nullptr;
    // The compiler has a single scope: null or the word opScope gave finds the symbol, another
    // pointer finds nothing.
    if (scope != nullptr && scope != c->scopeWord) return nullptr;
    return pub(symFind(c, keyOf(name, len)));
}

DvxSymbol* opDeclareSymbol(DvxCompiler* cc, const char* name, int64_t len, char type, char shape) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || !validName(name, len)) return nullptr;
    if ((type != 'n' && type != 'c') || (shape != 'v' && shape != 'a' && shape != 'm')) return nullptr;
    if (shape == 'm' && type != 'n') return nullptr;
    Symbol* s = symFind(c, keyOf(name, len));
    if (s != nullptr) {
        Symbol* r = symResolve(s);
        // Type and shape are compared on the alias's target, but the caller gets the handle of the
        // name it asked for.
        if (r->type == type && r->shape == shape) {
            r->implicit = false; /* a declaration takes over an implicit use of the name */
            return pub(s);
        }
        // Type and shape may change only while no code uses the symbol and it has no place. An
        // alias is refused, because the change would fall on its target.
        if (r->placed || r->used || r != s) return nullptr;
        r->type = type;
        r->shape = shape;
        layoutChanged(c);
        r->implicit = false;
        return pub(s);
    }
    return pub(symDeclare(c, std::string(name, size_t(len)), type, shape));
}

DvxSymbol* opDeclareConstant(DvxCompiler* cc, const char* name, int64_t len, double value) noexcept {
    DvxSymbol* ps = opDeclareSymbol(cc, name, len, 'n', 'v');
    Symbol* s = S(ps);
    // A name already used as a variable can't become a constant, since code was made to read its
    // storage.
    if (s == nullptr || (s->used && !s->isConst)) return nullptr;
    s->isConst = true;
    s->constValue = value;
    return ps;
}

QovStatus opSetCharLength(DvxSymbol* ps, int32_t length) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->type != 'c' || length < 1 || length > 32767) return QOV_S_BADARG;
    if (s->charLen == length) return QOV_OK;
    // The storage was sized from the old length and other symbols may lie right behind it.
    if (s->placed) return DVX_S_ORDER;
    s->charLen = length;
    return QOV_OK;
}

QovStatus opAliasSymbol(DvxSymbol* pa, DvxSymbol* pt) noexcept {
    Symbol* a = S(pa);
    Symbol* t = S(pt);
    if (a == nullptr || t == nullptr || a->owner != t->owner) return QOV_S_BADARG;
    // Also catches a symbol aliased to itself. With A already standing for V, making V an alias of
    // A resolves A to V and is refused.
    if (symResolve(t) == a) return QOV_S_BADARG; /* would make a cycle */
    if (a->used) return DVX_S_ORDER;
    a->alias = t;
    layoutChanged(a->owner);
    return QOV_OK;
}

QovStatus opSetState(DvxSymbol* ps, uint8_t state) noexcept {
    Symbol* s = S(ps);
    if (s == nullptr) return QOV_S_BADARG;
    s->state = state;
    return QOV_OK;
}

int32_t opStateTest(DvxSymbol* ps, uint8_t mask) noexcept {
    Symbol* s = S(ps);
    return s != nullptr && (s->state & mask) != 0 ? 1 : 0;
}

QovStatus opSetMatrixCount(DvxSymbol* ps, int64_t count) noexcept {
    Symbol* s;
    return setElementCount(ps, 'm', count, &s);
}

QovStatus opSetArrayDimension(DvxSymbol* ps, int64_t count) noexcept {
    Symbol* s;
    QovStatus st = setElementCount(ps, 'a', count, &s);
    // Null entries are elements without a symbol of their own. The symbol is null when the count
    // was refused or unchanged, so the list is then left alone.
    if (s != nullptr) s->elements.resize(size_t(count), nullptr);
    return st;
}

QovStatus opSetArrayDimensions(DvxSymbol* ps, int64_t rows, int64_t cols) noexcept {
    Symbol* s = symResolve(S(ps));
    // Each factor is bounded before the product is formed, so it stays within 10^14 and can't
    // overflow.
    if (s == nullptr || s->shape != 'a' || rows < 1 || cols < 1 || rows > 10000000 || cols > 10000000 ||
        rows * cols > 10000000)
        return QOV_S_BADARG;
    // The columns are compared too: 2 by 6 and 3 by 4 both hold 12 elements but find them by
    // different subscripts.
    if (s->count == rows * cols && s->cols == cols) return QOV_OK;
    if (s->placed) return DVX_S_ORDER;
    s->count = rows * cols;
    s->cols = cols;
    s->elements.resize(size_t(s->count), nullptr);
    return QOV_OK;
}

// Binds a named scalar to a zero-based element, declaring it with the array's type and length if
// the name is new.
QovStatus opDeclareArrayElement(DvxSymbol* pa, const char* name, int64_t len, int64_t index) noexcept {
    Symbol* a = symResolve(S(pa));
    if (a == nullptr) return QOV_S_BADARG;
    if (name == nullptr && index == -1) return QOV_OK; /* end of the list (optional) */
    if (a->shape != 'a' || !validName(name, len) || index < 0 || index >= a->count) return QOV_S_BADARG;
    Compiler* c = a->owner;
    Symbol* e = symFind(c, keyOf(name, len));
    if (e == nullptr) {
        e = symDeclare(c, std::string(name, size_t(len)), a->type, 'v');
        if (e == nullptr) return QOV_S_NOMEM;
        if (a->type == 'c') e->charLen = a->charLen;
    }
    Symbol* r = symResolve(e);
    if (r->type != a->type || r->shape != 'v' || r == a) return DVX_S_SEMANTIC;
    if (a->elements.size() < size_t(a->count)) a->elements.resize(size_t(a->count), nullptr);
    // The name's own symbol is stored, not its target; arrayFor follows the alias each time it
    // builds the record.
    a->elements[size_t(index)] = e;
    // A record means code may already address the array, so it is rebuilt now, and a chunk opened
    // for the new element is sealed to give it storage.
    if (a->arrayId >= 0) {
        if (arrayFor(c, a) < 0) return DVX_S_SEMANTIC;
        if (!sealChunks(c)) return QOV_S_NOMEM;
    }
    return QOV_OK;
}

QovStatus opSetRuntimeRef(DvxSymbol* ps) noexcept {
    Symbol* s = S(ps);
    if (s == nullptr) return QOV_S_BADARG;
    s->runtimeRef = true;
    return QOV_OK;
}

QovStatus opSetReadOnly(DvxSymbol* ps) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->shape != 'a' || s->objClass != nullptr) return QOV_S_BADARG;
    if (s->used) return DVX_S_ORDER;
    s->readOnly = true;
    return QOV_OK;
}

QovStatus opSetArrayRef(DvxSymbol* ps, int64_t size) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->type != 'n' || size < 0 || size > 100000000) return QOV_S_BADARG;
    // A placed scalar has no room for a matrix, so after placing only the same matrix with the
    // same count is accepted.
    if (s->placed && (s->shape != 'm' || s->count != size)) return DVX_S_ORDER;
    s->shape = 'm';
    s->count = size;
    layoutChanged(s->owner);
    s->runtimeRef = true;
    return QOV_OK;
}

DvxSymbol* opObjectInstance(DvxCompiler* cc, const char* name, int64_t len, const char* className,
                            int64_t classLen) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || !validName(name, len) || !validName(className, classLen)) return nullptr;
    std::string ck = keyOf(className, classLen);
    ObjClass* k = nullptr;
    for (auto& cl : c->classes)
        if (cl->name == ck) k = cl.get();
    if (k == nullptr) return nullptr;
    Symbol* s = symFind(c, keyOf(name, len));
    // Repeating the declaration gives the same object; a plain variable or an object of another
    // class under the name gives null.
    if (s != nullptr) return s->objClass == k ? pub(s) : nullptr;
    s = symDeclare(c, std::string(name, size_t(len)), 'n', 'v');
    if (s != nullptr) s->objClass = k;
    layoutChanged(c);
    return pub(s);
}

QovStatus opSetLink(DvxSymbol* ps, const DvxLink* link) noexcept {
    Symbol* s = S(ps);
    if (s == nullptr || link == nullptr) return QOV_S_BADARG;
    // The link is copied, so the caller's record may go away. It belongs to the name itself, not
    // to an alias's target, unlike the slot links.
    s->link = *link;
    s->hasLink = true;
    return QOV_OK;
}

QovStatus opGetLink(DvxSymbol* ps, DvxLink* out) noexcept {
    Symbol* s = S(ps);
    if (s == nullptr || out == nullptr) return QOV_S_BADARG;
    if (!s->hasLink) return DVX_S_NOTFOUND;
    *out = s->link;
    return QOV_OK;
}

QovStatus opSetSlotLink(DvxSymbol* ps, DvxExec* pe, DvxLink* link) noexcept {
    Symbol* s = symResolve(S(ps));
    Exec* e = E(pe);
    if (s == nullptr || e == nullptr || s->owner != e->owner) return QOV_S_BADARG;
    // The table gets one entry per slot when the first link is set. It holds the caller's
    // pointers, which must stay valid as long as they are read.
    if (s->slotLinks.empty()) s->slotLinks.assign(size_t(s->owner->slotCount), nullptr);
    s->slotLinks[size_t(e->slot)] = link;
    return QOV_OK;
}

DvxLink* opSlotLink(DvxSymbol* ps, DvxExec* pe) noexcept {
    Symbol* s = symResolve(S(ps));
    Exec* e = E(pe);
    if (s == nullptr || e == nullptr || s->owner != e->owner || s->slotLinks.empty()) return nullptr;
    return s->slotLinks[size_t(e->slot)];
}

QovStatus opSetData(DvxSymbol* ps, void* data) noexcept {
    Symbol* s = S(ps);
    if (s == nullptr) return QOV_S_BADARG;
    s->data = data;
    return QOV_OK;
}

void* opGetData(DvxSymbol* ps) noexcept {
    Symbol* s = S(ps);
    return s ? s->data : nullptr;
}

DvxSymbol* opArrayElementSymbol(DvxSymbol* ps, int64_t index) noexcept {
    Symbol* a = symResolve(S(ps));
    if (a == nullptr || (a->shape != 'a' && a->shape != 'm') || index < 0 || index >= int64_t(a->elements.size()))
        return nullptr;
    // Null for an element without a name of its own, as for an index outside the list.
    return reinterpret_cast<DvxSymbol*>(a->elements[size_t(index)]);
}

const char* opSymbolName(DvxSymbol* ps, int16_t* len) noexcept {
    Symbol* s = S(ps);
    if (s == nullptr) return nullptr;
    if (len) *len = int16_t(s->name.size());
    return s->name.c_str();
}

char opSymbolType(DvxSymbol* ps) noexcept {
    Symbol* s = symResolve(S(ps));
    return s ? s->type : 0;
}

char opSymbolShape(DvxSymbol* ps) noexcept {
    Symbol* s = symResolve(S(ps));
    return s ? s->shape : 0;
}

// Gives the address of the live byte, so the caller changes the flags in place.
uint8_t* opSymbolFlags(DvxSymbol* ps) noexcept {
    Symbol* s = S(ps);
    return s ? &s->flags : nullptr;
}

}  // namespace dvx
