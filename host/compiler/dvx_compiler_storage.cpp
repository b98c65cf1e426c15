/*
** Per-slot storage of the compiler object: the storage of symbols and
** program data vectors on each execution slot, the slot's set-up, the
** value operations of the operation table (addresses, texts, matrices,
** arrays, write-back) and the program data vectors with their bindings.
** Called through the table (dvx_compiler.cpp) and by the interpreter.
*/
#include "dvx_compiler_internal.h"

namespace dvx {

/* ------------------------------------------------ Per-slot storage */

namespace {

// Writes a symbol's first value into its place in a new chunk. The place holds one of three
// things: an object pointer, a run of doubles, or DvxText records each followed by its characters.
// allocChunkFor calls this only when it has just made the memory, so preparing a slot again does
// not reset values.
void initSymbolValue(Exec* e, Symbol* s, char* mem) {
    Compiler* c = e->owner;
    if (s->objClass != nullptr) {
        // A class without a create function gets a null pointer in its cell, and only a real
        // instance joins the slot's list of instances.
        void* inst = s->objClass->create ? s->objClass->create(s->objClass->context, reinterpret_cast<DvxExec*>(e),
                                                               reinterpret_cast<DvxSymbol*>(s))
                                         : nullptr;
        *reinterpret_cast<void**>(mem) = inst;
        if (inst != nullptr) e->instances.push_back(inst);
        (void)c;
        return;
    }
    // A scalar has one element whatever count says; an array with no positive count has none, and
    // the loops below do not run.
    int64_t n = s->shape == 'v' ? 1 : (s->count > 0 ? s->count : 0);
    if (s->type == 'n') {
        auto* d = reinterpret_cast<double*>(mem);
        for (int64_t i = 0; i < n; ++i) {
            // A constant's value wins over the others, a retained value counts only for scalars
            // and the initial list only for arrays. What the list does not reach stays missing:
            // with five elements and three initial values, elements 3 and 4 are missing.
            double v = missing();
            if (s->isConst) v = s->constValue;
            else if (s->shape == 'v' && s->hasRetain) v = s->retainNum;
            else if (s->shape != 'v' && size_t(i) < s->initValues.size()) v = s->initValues[size_t(i)];
            d[i] = v;
        }
        return;
    }
    // Each element is a record plus its characters, rounded up so that the next record starts on a
    // multiple of 8. If the record took 16 bytes, a length of 10 would give 26 and a stride of 32.
    uint32_t stride = round8(sizeof(DvxText) + uint64_t(s->charLen));
    for (int64_t i = 0; i < n; ++i) {
        auto* t = reinterpret_cast<DvxText*>(mem + uint64_t(stride) * uint64_t(i));
        std::memset(t, 0, sizeof *t);
        t->capacity = s->charLen;
        t->length = s->charLen;
        // The record points just past itself, so a byte copy of it made elsewhere would still
        // refer to the characters here.
        t->text = reinterpret_cast<char*>(t) + sizeof(DvxText);
        std::memset(t->text, ' ', size_t(s->charLen));
        if (s->shape == 'v' && s->hasRetain) textSet(t, s->retainText.data(), int64_t(s->retainText.size()));
        // Elements beyond the initial list keep the blanks written above.
        if (s->shape != 'v' && size_t(i) < s->initTexts.size())
            textSet(t, s->initTexts[size_t(i)].data(), int64_t(s->initTexts[size_t(i)].size()));
    }
}

/* Backing bytes for a character element of a strings vector the slot owns. */
bool initPdvChar(Exec* e, const Pdv& p, int64_t off, int32_t len) {
    // The slot's own memory is used, not bases, which may point at a caller's row. Without own
    // memory there is nothing to set up yet: allocPdvFor goes through charElems once it has made
    // it.
    char* mem = e->own[p.seg];
    if (mem == nullptr) return true;
    auto* t = reinterpret_cast<DvxText*>(mem + off);
    // Only the record lies in the vector; its characters are a block of the slot's pool, one byte
    // longer than the capacity. The block is requested before the record is touched, so a failed
    // request leaves the record as it was.
    char* bytes = static_cast<char*>(e->pool->alloc(e->pool, uint64_t(len) + 1, 0));
    if (bytes == nullptr) return false;
    std::memset(t, 0, sizeof *t);
    t->capacity = len;
    t->length = len;
    t->text = bytes;
    std::memset(bytes, ' ', size_t(len));
    return true;
}

}  // namespace

// Gives a chunk its memory on one slot. An entry already present in own ends the call early, so
// repeated calls neither allocate again nor overwrite values; false means that the pool gave no
// memory.
bool allocChunkFor(Exec* e, const Chunk& ch) {
    // own and bases share the segment number as index, so both must reach it: segment 5 needs six
    // entries.
    if (e->own.size() <= ch.seg || e->bases.size() <= ch.seg) growSlotTable(e, size_t(ch.seg) + 1);
    if (e->own[ch.seg] != nullptr) return true;
    // An empty chunk still gets 8 bytes, because a non-null entry in own is what marks it as made.
    char* mem = static_cast<char*>(e->pool->alloc(e->pool, ch.size ? ch.size : 8, QOV_ALLOC_ZERO));
    if (mem == nullptr) return false;
    e->own[ch.seg] = mem;
    e->bases[ch.seg] = mem;
    // A symbol bound to a data vector, or placed in another segment, may still be listed here. Its
    // offset belongs to other memory, so it is passed over.
    for (Symbol* s : ch.syms)
        if (s->pdvIndex < 0 && s->ref.seg == ch.seg) initSymbolValue(e, s, mem + s->ref.off);
    return true;
}

// The counterpart of allocChunkFor for a data vector, with one difference: its entry in bases may
// already point at a caller's row.
bool allocPdvFor(Exec* e, const Pdv& p) {
    if (e->own.size() <= p.seg || e->bases.size() <= p.seg) growSlotTable(e, size_t(p.seg) + 1);
    if (e->own[p.seg] != nullptr) return true;
    uint64_t bytes = p.bytes > 0 ? uint64_t(p.bytes) : 8;
    char* mem = static_cast<char*>(e->pool->alloc(e->pool, bytes, QOV_ALLOC_ZERO));
    if (mem == nullptr) return false;
    e->own[p.seg] = mem;
    // A row bound earlier stays bound; only an empty entry is pointed at the slot's own memory.
    if (e->bases[p.seg] == nullptr) e->bases[p.seg] = mem;
    // Moving the mark makes opSetDataVectorsKept give up bindings kept before this vector had
    // memory here.
    ++e->bindMark;
    for (Symbol* s : p.syms) {
        // Zeroed memory would read as the number 0, so numeric elements are set to missing.
        // Character elements need blocks of their own and are handled through charElems below.
        if (s->type != 'n') continue;
        int64_t n = s->shape == 'v' ? 1 : s->count;
        for (int64_t i = 0; i < n; ++i) reinterpret_cast<double*>(mem + s->ref.off)[i] = missing();
    }
    for (const auto& ce : p.charElems)
        if (!initPdvChar(e, p, ce.first, ce.second)) return false;
    return true;
}

/*
** Sets up a slot: pool, journal, stack, the address table and the memory
** of every sealed chunk and PDV. Safe to call again; only what is missing
** is made.
*/
QovStatus prepareExec(Exec* e) {
    Compiler* c = e->owner;
    QOVHandle* h = c->h;
    std::wstring wl;
    // The name serves both the pool and the journal and is built only if one of them is still to
    // be made.
    if (e->pool == nullptr || e->journal == nullptr) wl = widen("Dorvex Slot " + std::to_string(e->slot));
    // The pool comes first because the stack, the chunks and the data vectors take their memory
    // from it.
    if (e->pool == nullptr) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        e->pool = h->qovPoolCreate(h, &pp, wl.c_str(), c->cjournal);
        if (e->pool == nullptr) return QOV_S_NOMEM;
    }
    if (e->journal == nullptr) {
        QOVJournalParams jp{};
        // An own journal made earlier is used again instead of creating a second one.
        if (e->ownJournal == nullptr && h->qovJnlCreate(h, &jp, wl.c_str(), &e->ownJournal) != QOV_OK)
            return QOV_S_NOMEM;
        e->journal = e->ownJournal;
    }
    if (e->stack == nullptr) {
        uint32_t biggest = 0;
        for (const Unit& u : c->units) biggest = u.frameSize > biggest ? u.frameSize : biggest;
        // Room for 64 frames of the largest unit, held between 256 KiB and 64 MiB. Frames of 1000
        // bytes ask for 64000 and get 262144; frames of 8192 get 524288; frames of 2 MiB ask for
        // 128 MiB and are cut to 64. The upper bound also lets the size fit stackSize.
        uint64_t size = uint64_t(biggest) * 64;
        if (size < (1u << 18)) size = 1u << 18;
        if (size > (1u << 26)) size = 1u << 26;
        e->stack = static_cast<char*>(e->pool->alloc(e->pool, size, QOV_ALLOC_ZERO));
        if (e->stack == nullptr) return QOV_S_NOMEM;
        e->stackSize = uint32_t(size);
        e->sp = 0;
    }
    refreshBases(c);
    // Unsealed chunks get no memory here, which is why valueAddr seals the chunks before it
    // prepares a slot.
    for (const Chunk& ch : c->chunks)
        if (ch.sealed && !allocChunkFor(e, ch)) return QOV_S_NOMEM;
    for (const auto& p : c->pdvs)
        if (!allocPdvFor(e, *p)) return QOV_S_NOMEM;
    // An epoch of 0 counts as not set; a stream that already has one keeps it when the slot is
    // prepared again.
    if (e->stream.epoch == 0) e->stream.epoch = e->epoch;
    // Set last, so a failure above leaves the slot unprepared and the next call goes on from what
    // is already made.
    e->prepared = true;
    return QOV_OK;
}

/* ---------------------------------------------- Values per slot */

/* The storage of a symbol on a slot: placed, sealed and prepared on demand. */
char* valueAddr(Symbol* s, Exec* e) {
    // A symbol's segment and offset mean something only in the tables of its own compiler's slots,
    // so a slot of another compiler is refused.
    if (s == nullptr || e == nullptr || s->owner != e->owner) return nullptr;
    Compiler* c = s->owner;
    /* Storage in place: read from the slot's own table only, so that slots running on their
    ** threads do not touch each other's tables. */
    if (s->placed && e->prepared && c->sealedCount == c->chunks.size() && s->ref.seg != SEG_CONST &&
        s->ref.seg < e->bases.size() && e->bases[s->ref.seg] != nullptr)
        return e->bases[s->ref.seg] + s->ref.off;
    // The order matters: placing gives the symbol its segment and offset, sealing closes the
    // chunks, and preparing allocates the sealed ones. Symbols in the constants segment also come
    // this way, since the short path above leaves them out.
    if (!s->placed && !symPlace(c, s)) return nullptr;
    if (!sealChunks(c)) return nullptr;
    if (!e->prepared && prepareExec(e) != QOV_OK) return nullptr;
    // The steps above may have grown the table, so size and entry are read afresh.
    if (e->bases.size() <= s->ref.seg || e->bases[s->ref.seg] == nullptr) return nullptr;
    return e->bases[s->ref.seg] + s->ref.off;
}

// Resolves an alias first, then accepts only a numeric scalar. An object symbol is refused because
// its cell holds a pointer to the instance and not a double.
double* opNumAddress(DvxSymbol* ps, DvxExec* pe) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->type != 'n' || s->shape != 'v' || s->objClass != nullptr) return nullptr;
    return reinterpret_cast<double*>(valueAddr(s, E(pe)));
}

QovStatus opNumAddresses(DvxSymbol* const* ps, int32_t n, DvxExec* pe, double** out) noexcept {
    if (ps == nullptr || out == nullptr || n < 0) return QOV_S_BADARG;
    for (int32_t k = 0; k < n; ++k) out[k] = opNumAddress(ps[k], pe);
    return QOV_OK;
}

// Marks a place whose kept answer is null. Data vector segments are 16-bit numbers, so none of
// them equals it.
constexpr uint32_t kNoPlace = 0xFFFFFFFFu;

/*
** Place p made for ps after its look-up gave at on slot e: kept when the
** answer holds for the layout (no variable, not a numeric scalar, or in
** place in a sealed layout outside the constants), else left empty so
** that the next call looks it up again.
*/
void makePlace(DvxPlace& p, DvxSymbol* ps, Exec* e, const char* at) {
    Compiler* c = e->owner;
    Symbol* s = symResolve(S(ps));
    p.symbol = ps;
    p.layout = 0;
    p.segment = kNoPlace;
    p.offset = 0;
    const uint64_t layout = c->layout.load(std::memory_order_relaxed);
    if (s == nullptr) {
        // A null handle gives null under any layout, so that answer can be kept. A handle that
        // resolves to nothing leaves the place empty.
        if (ps == nullptr) p.layout = layout;
        return;
    }
    // The place is checked against this compiler's layout word, which says nothing about changes
    // in another compiler.
    if (s->owner != c) return;
    if (s->type != 'n' || s->shape != 'v' || s->objClass != nullptr) {
        p.layout = layout;
        return;
    }
    // The last test rebuilds the address from segment and offset and keeps the place only if that
    // gives the very pointer the look-up returned.
    if (at == nullptr || !s->placed || !e->prepared || c->sealedCount != c->chunks.size() || s->ref.seg == SEG_CONST ||
        s->ref.seg >= e->bases.size() || e->bases[s->ref.seg] + s->ref.off != at)
        return;
    p.segment = s->ref.seg;
    p.offset = s->ref.off;
    p.layout = layout;
}

QovStatus opNumAddressesAt(DvxSymbol* const* ps, int32_t n, DvxExec* pe, DvxPlace* places, double** out) noexcept {
    if (ps == nullptr || out == nullptr || places == nullptr || n < 0) return QOV_S_BADARG;
    Exec* e = E(pe);
    // Without a slot there are no addresses: the entries become null and the call still succeeds.
    if (e == nullptr) {
        for (int32_t k = 0; k < n; ++k) out[k] = nullptr;
        return QOV_OK;
    }
    Compiler* c = e->owner;
    const uint64_t layout = c->layout.load(std::memory_order_relaxed);
    // Taken once before the loop. On a slot not yet ready, the whole list goes through the look-up
    // in this call, and the places filled now serve the next one.
    const bool ready = e->prepared && c->sealedCount == c->chunks.size();
    /* the slot's segment table, read again after a look-up (which may prepare the slot) */
    char* const* bases = e->bases.data();
    size_t segments = e->bases.size();
    for (int32_t k = 0; k < n; ++k) {
        DvxPlace& p = places[k];
        // The symbol is compared as well as the layout, since the caller may pass a different
        // list: a place filled for one handle must not answer for another at the same position.
        if (ready && p.layout == layout && p.symbol == ps[k]) {
            const uint32_t seg = p.segment;
            // Has to be tested before seg is used as an index.
            if (seg == kNoPlace) {
                out[k] = nullptr;
                continue;
            }
            if (seg < segments && bases[seg] != nullptr) {
                out[k] = reinterpret_cast<double*>(bases[seg] + p.offset);
                continue;
            }
        }
        out[k] = opNumAddress(ps[k], pe);
        makePlace(p, ps[k], e, reinterpret_cast<const char*>(out[k]));
        bases = e->bases.data();
        segments = e->bases.size();
    }
    return QOV_OK;
}

// Adds one stamp over a whole list to what opNumAddressesAt does per place, so that an unchanged
// list costs one check up front and then a compare and an addition per symbol.
QovStatus opNumAddressesKept(DvxSymbol* const* ps, int32_t n, DvxExec* pe, DvxPlaceList* list, double** out) noexcept {
    if (ps == nullptr || out == nullptr || list == nullptr || n < 0 || n > DVX_PLACE_LIST) return QOV_S_BADARG;
    Exec* e = E(pe);
    if (e == nullptr) {
        for (int32_t k = 0; k < n; ++k) out[k] = nullptr;
        return QOV_OK;
    }
    Compiler* c = e->owner;
    // A list layout of 0 means that the list cannot be used as a whole. The one test of segments
    // replaces a bound check per place: places in segments 2 and 5 set it to 6, so a table of six
    // entries covers them.
    if (list->layout != 0 && list->layout == c->layout.load(std::memory_order_relaxed) && list->count == n &&
        e->prepared && c->sealedCount == c->chunks.size() && list->segments <= e->bases.size()) {
        char* const* bases = e->bases.data();
        int32_t k = 0;
        for (; k < n; ++k) {
            const DvxPlace& p = list->places[k];
            // Leaving the loop early is harmless to out, because the full path below writes every
            // entry again.
            if (p.symbol != ps[k]) break;
            if (p.segment == kNoPlace) {
                out[k] = nullptr;
                continue;
            }
            char* base = bases[p.segment];
            if (base == nullptr) break;
            out[k] = reinterpret_cast<double*>(base + p.offset);
        }
        if (k == n) return QOV_OK;
    }
    const QovStatus st = opNumAddressesAt(ps, n, pe, list->places, out);
    /* the layout after the look-ups, which may have placed a variable */
    const uint64_t layout = c->layout.load(std::memory_order_relaxed);
    list->layout = layout;
    list->segments = 0;
    list->count = n;
    for (int32_t k = 0; k < n; ++k) {
        const DvxPlace& p = list->places[k];
        // A look-up late in the list may change the layout after earlier places were stamped. With
        // places at 7, 7 and 8 and the layout now 8, the list gets 0; the next call then goes
        // through opNumAddressesAt, which looks the first two up again.
        if (p.layout != layout) list->layout = 0;
        else if (p.segment != kNoPlace && p.segment + 1 > list->segments) list->segments = p.segment + 1;
    }
    return st;
}

char* const* opSlotTable(DvxExec* pe, uint64_t* layout, uint32_t* count) noexcept {
    Exec* e = E(pe);
    // The outputs are cleared before the tests so that an early null return does not leave old
    // values in them.
    if (layout != nullptr) *layout = 0;
    if (count != nullptr) *count = 0;
    if (e == nullptr) return nullptr;
    Compiler* c = e->owner;
    if (!e->prepared || c->sealedCount != c->chunks.size()) return nullptr;
    if (layout != nullptr) *layout = c->layout.load(std::memory_order_relaxed);
    if (count != nullptr) *count = uint32_t(e->bases.size());
    return e->bases.data();
}

const uint64_t* opLayoutWord(DvxCompiler* cc) noexcept {
    // The cast below shows the atomic as a plain 64-bit word, which needs it to have the same size
    // and no lock beside it.
    static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && std::atomic<uint64_t>::is_always_lock_free);
    Compiler* c = C(cc);
    return c != nullptr ? reinterpret_cast<const uint64_t*>(&c->layout) : nullptr;
}

DvxText* opCharValue(DvxSymbol* ps, DvxExec* pe) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->type != 'c' || s->shape != 'v') return nullptr;
    return reinterpret_cast<DvxText*>(valueAddr(s, E(pe)));
}

double* opMatrixValue(DvxSymbol* ps, DvxExec* pe, int64_t* count) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->type != 'n' || s->shape == 'v') return nullptr;
    bool bound = false;
    for (Symbol* el : s->elements) bound = bound || el != nullptr;
    if (bound) return nullptr; /* elements live elsewhere: use arrayElement */
    if (count) *count = s->count;
    return reinterpret_cast<double*>(valueAddr(s, E(pe)));
}

/*
** The element layout of array s for an access from slot e. Once code is
** generated the layouts made then are only read, so that slots may ask
** from their own threads at once; before (or for an array made later)
** the layout is made now.
*/
const ArrayInfo* runArray(Symbol* s, Exec* e) {
    Compiler* c = s->owner;
    // A negative arrayId means that no layout has been made for the array yet.
    if (c->generatedOnce && s->arrayId >= 0 && e->prepared && c->sealedCount == c->chunks.size())
        return &c->arrays[size_t(s->arrayId)];
    int32_t id = arrayFor(c, s);
    if (id < 0 || !sealChunks(c) || prepareExec(e) != QOV_OK) return nullptr;
    // The result points into the compiler's vector of layouts, so use it before another layout is
    // added.
    return &c->arrays[size_t(id)];
}

double* opArrayElement(DvxSymbol* ps, DvxExec* pe, int64_t index) noexcept {
    Symbol* s = symResolve(S(ps));
    Exec* e = E(pe);
    if (s == nullptr || s->type != 'n' || s->shape == 'v' || index < 0 || index >= s->count) return nullptr;
    // Called for its effect as much as for the test: it places, seals and prepares before the
    // element layout is asked for.
    if (valueAddr(s, e) == nullptr) return nullptr;
    const ArrayInfo* a = runArray(s, e);
    return a != nullptr ? reinterpret_cast<double*>(elemAddr(*a, e->bases.data(), index)) : nullptr;
}

double* opArrayValue(DvxSymbol* ps, DvxExec* pe, int64_t* rows, int64_t* cols) noexcept {
    Symbol* s = symResolve(S(ps));
    Exec* e = E(pe);
    if (s == nullptr || e == nullptr || s->type != 'n' || s->shape == 'v' || s->count < 1) return nullptr;
    if (valueAddr(s, e) == nullptr) return nullptr;
    const ArrayInfo* layout = runArray(s, e);
    if (layout == nullptr) return nullptr;
    const ArrayInfo& a = *layout;
    // Only doubles lying 8 bytes apart can be handed out as one plain block. For other arrays the
    // caller has to go through opArrayElement.
    if (!a.contiguous || a.stride != 8) return nullptr;
    int64_t c = s->cols > 0 ? s->cols : 1;
    if (rows != nullptr) *rows = s->count / c;
    if (cols != nullptr) *cols = c;
    return reinterpret_cast<double*>(elemAddr(a, e->bases.data(), 0));
}

QovStatus opFillArray(DvxSymbol* ps, DvxExec* pe, double value) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->type != 'n' || s->shape == 'v') return QOV_S_BADARG;
    // Goes element by element because the elements may lie apart. If one has no address, those
    // before it already hold the new value.
    for (int64_t i = 0; i < s->count; ++i) {
        double* p = opArrayElement(ps, pe, i);
        if (p == nullptr) return QOV_S_FAILED;
        *p = value;
    }
    return QOV_OK;
}

QovStatus opCopyArray(DvxSymbol* pto, DvxSymbol* pfrom, DvxExec* pe) noexcept {
    Symbol* t = symResolve(S(pto));
    Symbol* f = symResolve(S(pfrom));
    if (t == nullptr || f == nullptr || t->shape == 'v' || f->shape == 'v' || t->type != 'n' || f->type != 'n' ||
        t->count != f->count)
        return QOV_S_BADARG;
    // Either array may have scattered elements, so both sides are looked up per index. A failure
    // at index i leaves elements 0 to i-1 copied.
    for (int64_t i = 0; i < t->count; ++i) {
        double* a = opArrayElement(pfrom, pe, i);
        double* b = opArrayElement(pto, pe, i);
        if (a == nullptr || b == nullptr) return QOV_S_FAILED;
        *b = *a;
    }
    return QOV_OK;
}

QovStatus opAssignText(DvxText* to, const char* text, int64_t len) noexcept {
    if (to == nullptr || (text == nullptr && len > 0) || len < 0) return QOV_S_BADARG;
    // Blanks the whole capacity before the new text goes in, so that nothing of a longer earlier
    // text remains: ROME over LONDON leaves no ON behind it.
    if (to->text != nullptr && to->capacity > 0) std::memset(to->text, ' ', size_t(to->capacity));
    textSet(to, text ? text : "", len);
    return QOV_OK;
}

QovStatus opWriteBack(DvxSymbol* ps, DvxExec* pe, const void* value) noexcept {
    Symbol* s = S(ps);
    if (s == nullptr || value == nullptr) return QOV_S_BADARG;
    // The flag is read on the symbol as named, before its alias is resolved, while the value goes
    // to the resolved one. An alias therefore needs the bit itself.
    if (!(s->flags & 0x01)) return DVX_S_SEMANTIC;
    Symbol* r = symResolve(s);
    if (r->shape != 'v') return QOV_S_BADARG;
    char* p = valueAddr(r, E(pe));
    if (p == nullptr) return QOV_S_FAILED;
    if (r->type == 'n') {
        // A byte copy, so value need not be aligned as a double.
        std::memcpy(p, value, 8);
    } else {
        const char* t;
        int64_t n;
        textView(static_cast<const DvxText*>(value), &t, &n);
        textSet(reinterpret_cast<DvxText*>(p), t, n);
    }
    return QOV_OK;
}

/* --------------------------------------------------------- PDVs */

DvxPdv* opDefinePdv(DvxCompiler* cc, int64_t bytes, int64_t elements, const char* name) noexcept {
    Compiler* c = C(cc);
    // Offsets into the vector are kept in 32 bits, which the limit of 2^31 bytes respects.
    if (c == nullptr || bytes < 0 || elements < 0 || bytes > (int64_t(1) << 31)) return nullptr;
    if (c->segCount == 0xFFFE) return nullptr;
    auto p = std::unique_ptr<Pdv>(new (std::nothrow) Pdv);
    if (!p) return nullptr;
    p->owner = c;
    p->name = name ? name : "";
    p->bytes = bytes;
    p->elements = elements;
    // seg is drawn from the count shared with the chunks, while index counts data vectors alone.
    // If segments 0 to 2 are taken, the first vector gets segment 3 and index 0.
    p->seg = c->segCount++;
    p->index = int32_t(c->pdvs.size());
    // Taken before the move below empties p.
    Pdv* raw = p.get();
    c->pdvSegs.push_back(raw->seg);
    c->pdvs.push_back(std::move(p));
    refreshBases(c);
    for (auto& e : c->execs) {
        // The mark moves on unprepared slots too, so a binding kept with fewer vectors is not
        // taken for the current one.
        ++e->bindMark;
        if (e->prepared && !allocPdvFor(e.get(), *raw)) return nullptr;
    }
    return reinterpret_cast<DvxPdv*>(raw);
}

/* The symbol to bind to a PDV: found or declared, not yet with storage. */
Symbol* bindTarget(Compiler* c, const char* name, int64_t len, char type, char shape) {
    Symbol* s = symFind(c, keyOf(name, len));
    // The search uses the upper-case key, but a new symbol is declared with the spelling given.
    if (s == nullptr) return symDeclare(c, std::string(name, size_t(len)), type, shape);
    s = symResolve(s);
    // Once a symbol has storage or is in use, moving it into a vector would leave earlier users
    // with the old place. The callers turn this null into DVX_S_ORDER.
    if (s->placed || s->used) return nullptr;
    s->type = type;
    s->shape = shape;
    // Places may have kept the answer that this symbol is no numeric scalar; the new type and
    // shape can make that wrong.
    layoutChanged(c);
    return s;
}

QovStatus opBindNumeric(DvxPdv* pp, const char* name, int64_t len, int64_t offset) noexcept {
    auto* p = reinterpret_cast<Pdv*>(pp);
    if (p == nullptr || !validName(name, len) || offset < 0 || offset + 8 > p->bytes) return QOV_S_BADARG;
    Symbol* s = bindTarget(p->owner, name, len, 'n', 'v');
    if (s == nullptr) return DVX_S_ORDER;
    s->pdvIndex = p->index;
    s->ref = Ref{p->seg, uint32_t(offset)};
    s->placed = true;
    layoutChanged(p->owner);
    p->syms.push_back(s);
    // Slots prepared earlier made the vector's memory before this symbol was listed, so its first
    // value is written now. It goes to the slot's own memory and leaves a bound row alone.
    for (auto& e : p->owner->execs)
        if (e->prepared && e->own[p->seg] != nullptr) *reinterpret_cast<double*>(e->own[p->seg] + offset) = missing();
    return QOV_OK;
}

QovStatus opBindCharacter(DvxPdv* pp, const char* name, int64_t len, int32_t charLen, int64_t offset) noexcept {
    auto* p = reinterpret_cast<Pdv*>(pp);
    if (p == nullptr || !validName(name, len) || charLen < 1 || charLen > 32767 || offset < 0 ||
        offset + int64_t(sizeof(DvxText)) > p->bytes)
        return QOV_S_BADARG;
    Symbol* s = bindTarget(p->owner, name, len, 'c', 'v');
    if (s == nullptr) return DVX_S_ORDER;
    s->pdvIndex = p->index;
    s->charLen = charLen;
    s->ref = Ref{p->seg, uint32_t(offset)};
    s->placed = true;
    layoutChanged(p->owner);
    p->syms.push_back(s);
    // Recorded for slots prepared later, whose character blocks allocPdvFor makes from this list;
    // the loop below serves those already prepared.
    p->charElems.emplace_back(offset, charLen);
    for (auto& e : p->owner->execs)
        if (e->prepared && !initPdvChar(e.get(), *p, offset, charLen)) return QOV_S_NOMEM;
    return QOV_OK;
}

QovStatus opBindArray(DvxPdv* pp, const char* name, int64_t len, int64_t elements, int64_t offset) noexcept {
    auto* p = reinterpret_cast<Pdv*>(pp);
    // The end of the array may touch the end of the vector: with 80 bytes and an offset of 40,
    // five elements fit exactly.
    if (p == nullptr || !validName(name, len) || elements < 0 || offset < 0 || offset + 8 * elements > p->bytes)
        return QOV_S_BADARG;
    Symbol* s = bindTarget(p->owner, name, len, 'n', 'a');
    if (s == nullptr) return DVX_S_ORDER;
    s->pdvIndex = p->index;
    s->count = elements;
    // Null entries say that no element is a separate symbol, which lets opMatrixValue hand the
    // array out as one block.
    s->elements.assign(size_t(elements), nullptr);
    s->ref = Ref{p->seg, uint32_t(offset)};
    s->placed = true;
    layoutChanged(p->owner);
    p->syms.push_back(s);
    for (auto& e : p->owner->execs)
        if (e->prepared && e->own[p->seg] != nullptr)
            for (int64_t i = 0; i < elements; ++i) reinterpret_cast<double*>(e->own[p->seg] + offset)[i] = missing();
    return QOV_OK;
}

/* A data vector's segment to its row, or back to the slot's own memory for a null row. */
inline void bindSegment(char** bases, char* const* own, uint16_t seg, void* row) {
    bases[seg] = row != nullptr ? static_cast<char*>(row) : own[seg];
}

QovStatus opSetPdvRow(DvxExec* pe, DvxPdv* pp, void* row) noexcept {
    Exec* e = E(pe);
    auto* p = reinterpret_cast<Pdv*>(pp);
    // A vector of another compiler would carry a segment number that means something else in this
    // slot's table.
    if (e == nullptr || p == nullptr || p->owner != e->owner) return QOV_S_BADARG;
    if (!e->prepared) {
        QovStatus st = prepareExec(e);
        if (st != QOV_OK) return st;
    }
    bindSegment(e->bases.data(), e->own.data(), p->seg, row);
    ++e->bindMark;
    return QOV_OK;
}

QovStatus opSetDataVectors(DvxExec* pe, void* const* rows, int32_t n) noexcept {
    Exec* e = E(pe);
    if (e == nullptr || (rows == nullptr && n > 0) || n < 0) return QOV_S_BADARG;
    Compiler* c = e->owner;
    // The smaller count wins: with three vectors defined, five rows bind three, and two rows leave
    // the third vector as it is.
    const size_t count = size_t(n) < c->pdvs.size() ? size_t(n) : c->pdvs.size();
    // Returns before the slot is prepared, so a list that binds nothing has no effect on it.
    if (count == 0) return QOV_OK;
    if (!e->prepared) {
        QovStatus st = prepareExec(e);
        if (st != QOV_OK) return st;
    }
    /* each PDV's segment to its row, or back to the slot's own memory (as opSetPdvRow does); the
    ** PDVs' segments are not contiguous (chunks placed between definitions have theirs between) */
    char** bases = e->bases.data();
    // Read only after prepareExec, which may grow the tables and move their memory.
    char* const* own = e->own.data();
    const uint16_t* segs = c->pdvSegs.data();
    for (size_t i = 0; i < count; ++i) bindSegment(bases, own, segs[i], rows[i]);
    ++e->bindMark;
    return QOV_OK;
}

QovStatus opSetDataVectorsKept(DvxExec* pe, void* const* rows, int32_t n, uint64_t changed, DvxBinding* kept) noexcept {
    Exec* e = E(pe);
    /* the slot holds the kept binding (a data vector defined since moved the slot's mark; a binding kept
    ** was made on a prepared slot, and slots stay prepared): only the changed rows move */
    if (kept != nullptr && kept->slot == pe && e != nullptr && kept->mark == e->bindMark && kept->rows == n &&
        rows != nullptr && kept->layout == e->owner->layout.load(std::memory_order_relaxed)) {
        char** bases = e->bases.data();
        char* const* own = e->own.data();
        const uint16_t* segs = e->owner->pdvSegs.data();
        const int32_t vectors = kept->vectors;
        // Keeps the bits that name a vector and visits them from the lowest up. With three vectors
        // the mask is 7, so changed 1101 becomes 0101 and rows 0 and 2 are bound; m &= m - 1 drops
        // the bit just done. At 64 vectors the shift would be undefined, so changed is used as it
        // is.
        for (uint64_t m = vectors < 64 ? changed & ((uint64_t(1) << vectors) - 1) : changed; m != 0; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            bindSegment(bases, own, segs[i], rows[i]);
        }
        // Slot and binding move on together. Another binding kept for the same slot now has an old
        // mark and will bind its whole list next time.
        kept->mark = ++e->bindMark;
        return QOV_OK;
    }
    if (kept == nullptr) return QOV_S_BADARG;
    // Cleared before the attempt, so a failure or an early return below leaves no binding that
    // could match later.
    kept->slot = nullptr;
    const QovStatus st = opSetDataVectors(pe, rows, n);
    if (st != QOV_OK) return st;
    const size_t count = size_t(n) < e->owner->pdvs.size() ? size_t(n) : e->owner->pdvs.size();
    /* a list binding no data vector leaves the slot as it was, not prepared perhaps: nothing to keep; nor is
    ** a list binding more than the changed bits can name */
    if (count == 0 || count > 64) return QOV_OK;
    kept->slot = pe;
    kept->layout = e->owner->layout.load(std::memory_order_relaxed);
    // Read after opSetDataVectors, which has moved the mark itself.
    kept->mark = e->bindMark;
    kept->rows = n;
    // May be smaller than rows: five rows over three vectors keep 5 for comparing the next call
    // and 3 for masking the changed bits.
    kept->vectors = int32_t(count);
    return QOV_OK;
}

}  // namespace dvx
