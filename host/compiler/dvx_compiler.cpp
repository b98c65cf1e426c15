/*
** The compiler object of dorvex and the extension record that hands out
** its operation table: program text, symbols and their per-slot storage,
** program data vectors, execution slots, registration of functions and
** object classes, the call object and the run and execution interfaces.
** Loaded by name through the kernel's registry of built-in extensions.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>
#include <mutex>

#include "dvx_impl.h"
#include "hostutil.h"

namespace dvx {

namespace {

uint32_t round8(uint64_t n) { return uint32_t((n + 7) & ~uint64_t(7)); }

std::wstring widen(const std::string& s) {
    std::wstring w;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t cp = b;
        size_t n = 1;
        if (b >= 0xF0 && i + 3 < s.size()) {
            cp = (b & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
            n = 4;
        } else if (b >= 0xE0 && i + 2 < s.size()) {
            cp = (b & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
            n = 3;
        } else if (b >= 0xC0 && i + 1 < s.size()) {
            cp = (b & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu);
            n = 2;
        } else if (b >= 0x80) {
            cp = 0xFFFD;
        }
        w.push_back(static_cast<QOVChar>(cp));
        i += n;
    }
    return w;
}

std::string keyOf(const char* name, int64_t len) {
    std::string k(name, size_t(len));
    upcase(&k);
    return k;
}

bool validName(const char* name, int64_t len) {
    if (name == nullptr || len <= 0 || len > 256) return false;
    for (int64_t i = 0; i < len; ++i)
        if (name[i] == 0 || name[i] == ' ' || name[i] == ';') return false;
    return true;
}

/* Bytes of a symbol's own storage. */
uint64_t storageBytes(const Symbol* s) {
    if (s->objClass != nullptr) return 8;
    uint64_t one = s->type == 'n' ? 8 : round8(sizeof(DvxText) + uint64_t(s->charLen));
    if (s->shape == 'v') return one;
    uint64_t n = s->count > 0 ? uint64_t(s->count) : 1;
    return one * n;
}

}  // namespace

/* ------------------------------------------------------ Journals */

void journalLine(QOVJournal* j, int32_t level, const std::string& text) {
    if (j == nullptr || j->writeLine == nullptr) return;
    std::wstring w = widen(text);
    j->writeLine(j, level, w.c_str(), int64_t(w.size()));
}

void compileError(Compiler* c, int32_t line, int32_t col, const std::string& msg) {
    c->hasErr = true;
    c->lastErr.line = line;
    c->lastErr.col = col;
    c->lastErr.message = msg;
    journalLine(c->cjournal, QOV_LVL_ERROR,
                "Line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + msg);
}

/* ------------------------------------------------------- Symbols */

Symbol* symFind(Compiler* c, const std::string& key) {
    auto it = c->symIndex.find(key);
    return it == c->symIndex.end() ? nullptr : it->second;
}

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
    Symbol* raw = s.get();
    c->symbols.push_back(std::move(s));
    c->symIndex[raw->key] = raw;
    return raw;
}

uint64_t freshLayout() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool symPlace(Compiler* c, Symbol* s) {
    if (s->placed) return true;
    if (c->chunks.empty() || c->chunks.back().sealed) {
        if (c->segCount == 0xFFFE) return false;
        Chunk ch;
        ch.seg = c->segCount++;
        c->chunks.push_back(ch);
    }
    Chunk& ch = c->chunks.back();
    uint64_t bytes = storageBytes(s);
    if (uint64_t(ch.size) + bytes > 0x7FFFFFFFull) return false;
    s->ref = Ref{ch.seg, ch.size};
    ch.size += round8(bytes);
    ch.syms.push_back(s);
    s->placed = true;
    layoutChanged(c);
    return true;
}

void refreshBases(Compiler* c) {
    for (auto& e : c->execs) {
        if (e->bases.size() < c->segCount) {
            /* room for 16 at least: each slot writes its table on every run, and the tables of
            ** two slots must not share a cache line */
            if (e->bases.capacity() < 16) e->bases.reserve(16);
            e->bases.resize(c->segCount, nullptr);
            e->own.resize(c->segCount, nullptr);
        }
        /* written only when it changes: slots read their tables from their own threads */
        if (e->bases[SEG_CONST] != c->consts.data()) e->bases[SEG_CONST] = c->consts.data();
    }
}

void fixTextConsts(Compiler* c) {
    for (uint32_t off : c->textConsts) {
        auto* t = reinterpret_cast<DvxText*>(c->consts.data() + off);
        t->text = c->consts.data() + off + sizeof(DvxText);
    }
    refreshBases(c);
}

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

int32_t arrayFor(Compiler* c, Symbol* s) {
    if (s->arrayId < 0) {
        ArrayInfo a{};
        c->arrays.push_back(a);
        s->arrayId = int32_t(c->arrays.size() - 1);
    }
    ArrayInfo& a = c->arrays[size_t(s->arrayId)];
    const ArrayInfo before = a;
    a.sym = s;
    a.type = s->type;
    a.count = s->count;
    a.cols = s->cols;
    a.limit = double(s->count) + 1;
    a.base = s->ref;
    a.stride = s->type == 'n' ? 8 : round8(sizeof(DvxText) + uint64_t(s->charLen));
    bool bound = false;
    for (Symbol* e : s->elements)
        if (e != nullptr) bound = true;
    a.contiguous = !bound;
    a.elems.clear();
    if (bound) {
        for (int64_t i = 0; i < s->count; ++i) {
            Symbol* e = size_t(i) < s->elements.size() ? s->elements[size_t(i)] : nullptr;
            if (e == nullptr) {
                a.elems.push_back(Ref{s->ref.seg, uint32_t(s->ref.off + a.stride * uint64_t(i))});
                continue;
            }
            e = symResolve(e);
            if (e->type != s->type || e->shape != 'v') return -1;
            if (!e->placed && !symPlace(c, e)) return -1;
            e->used = true;
            a.elems.push_back(e->ref);
        }
    }
    /* run forms carry contiguous arrays' places and native code the elements' places: made
    ** again when those change */
    bool elemsMoved = before.elems.size() != a.elems.size();
    for (size_t i = 0; !elemsMoved && i < a.elems.size(); ++i)
        elemsMoved = before.elems[i].seg != a.elems[i].seg || before.elems[i].off != a.elems[i].off;
    bool moved = before.sym != nullptr &&
                 (before.contiguous != a.contiguous || before.count != a.count || before.cols != a.cols || before.stride != a.stride ||
                  before.base.seg != a.base.seg || before.base.off != a.base.off || before.type != a.type || elemsMoved);
    if (moved) lowerAll(c);
    return s->arrayId;
}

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

/* ------------------------------------------------ Per-slot storage */

namespace {

void initSymbolValue(Exec* e, Symbol* s, char* mem) {
    Compiler* c = e->owner;
    if (s->objClass != nullptr) {
        void* inst = s->objClass->create ? s->objClass->create(s->objClass->context,
                                                              reinterpret_cast<DvxExec*>(e),
                                                              reinterpret_cast<DvxSymbol*>(s))
                                         : nullptr;
        *reinterpret_cast<void**>(mem) = inst;
        if (inst != nullptr) e->instances.push_back(inst);
        (void)c;
        return;
    }
    int64_t n = s->shape == 'v' ? 1 : (s->count > 0 ? s->count : 0);
    if (s->type == 'n') {
        auto* d = reinterpret_cast<double*>(mem);
        for (int64_t i = 0; i < n; ++i) {
            double v = missing();
            if (s->isConst) v = s->constValue;
            else if (s->shape == 'v' && s->hasRetain) v = s->retainNum;
            else if (s->shape != 'v' && size_t(i) < s->initValues.size()) v = s->initValues[size_t(i)];
            d[i] = v;
        }
        return;
    }
    uint32_t stride = round8(sizeof(DvxText) + uint64_t(s->charLen));
    for (int64_t i = 0; i < n; ++i) {
        auto* t = reinterpret_cast<DvxText*>(mem + uint64_t(stride) * uint64_t(i));
        std::memset(t, 0, sizeof *t);
        t->capacity = s->charLen;
        t->length = s->charLen;
        t->text = reinterpret_cast<char*>(t) + sizeof(DvxText);
        std::memset(t->text, ' ', size_t(s->charLen));
        if (s->shape == 'v' && s->hasRetain) textSet(t, s->retainText.data(), int64_t(s->retainText.size()));
        if (s->shape != 'v' && size_t(i) < s->initTexts.size())
            textSet(t, s->initTexts[size_t(i)].data(), int64_t(s->initTexts[size_t(i)].size()));
    }
}

/* Backing bytes for a character element of a strings vector the slot owns. */
bool initPdvChar(Exec* e, const Pdv& p, int64_t off, int32_t len) {
    char* mem = e->own[p.seg];
    if (mem == nullptr) return true;
    auto* t = reinterpret_cast<DvxText*>(mem + off);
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

bool allocChunkFor(Exec* e, const Chunk& ch) {
    if (e->own.size() <= ch.seg) {
        e->own.resize(size_t(ch.seg) + 1, nullptr);
        e->bases.resize(size_t(ch.seg) + 1, nullptr);
    }
    if (e->own[ch.seg] != nullptr) return true;
    char* mem = static_cast<char*>(e->pool->alloc(e->pool, ch.size ? ch.size : 8, QOV_ALLOC_ZERO));
    if (mem == nullptr) return false;
    e->own[ch.seg] = mem;
    e->bases[ch.seg] = mem;
    for (Symbol* s : ch.syms)
        if (s->pdvIndex < 0 && s->ref.seg == ch.seg) initSymbolValue(e, s, mem + s->ref.off);
    return true;
}

bool allocPdvFor(Exec* e, const Pdv& p) {
    if (e->own.size() <= p.seg) {
        e->own.resize(size_t(p.seg) + 1, nullptr);
        e->bases.resize(size_t(p.seg) + 1, nullptr);
    }
    if (e->own[p.seg] != nullptr) return true;
    uint64_t bytes = p.bytes > 0 ? uint64_t(p.bytes) : 8;
    char* mem = static_cast<char*>(e->pool->alloc(e->pool, bytes, QOV_ALLOC_ZERO));
    if (mem == nullptr) return false;
    e->own[p.seg] = mem;
    if (e->bases[p.seg] == nullptr) e->bases[p.seg] = mem;
    for (Symbol* s : p.syms) {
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
    if (e->pool == nullptr || e->journal == nullptr) wl = widen("Dorvex Slot " + std::to_string(e->slot));
    if (e->pool == nullptr) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        e->pool = h->qovPoolCreate(h, &pp, wl.c_str(), c->cjournal);
        if (e->pool == nullptr) return QOV_S_NOMEM;
    }
    if (e->journal == nullptr) {
        QOVJournalParams jp{};
        if (e->ownJournal == nullptr && h->qovJnlCreate(h, &jp, wl.c_str(), &e->ownJournal) != QOV_OK)
            return QOV_S_NOMEM;
        e->journal = e->ownJournal;
    }
    if (e->stack == nullptr) {
        uint32_t biggest = 0;
        for (const Unit& u : c->units) biggest = u.frameSize > biggest ? u.frameSize : biggest;
        uint64_t size = uint64_t(biggest) * 64;
        if (size < (1u << 18)) size = 1u << 18;
        if (size > (1u << 26)) size = 1u << 26;
        e->stack = static_cast<char*>(e->pool->alloc(e->pool, size, QOV_ALLOC_ZERO));
        if (e->stack == nullptr) return QOV_S_NOMEM;
        e->stackSize = uint32_t(size);
        e->sp = 0;
    }
    refreshBases(c);
    for (const Chunk& ch : c->chunks)
        if (ch.sealed && !allocChunkFor(e, ch)) return QOV_S_NOMEM;
    for (const auto& p : c->pdvs)
        if (!allocPdvFor(e, *p)) return QOV_S_NOMEM;
    if (e->stream.epoch == 0) e->stream.epoch = e->epoch;
    e->prepared = true;
    return QOV_OK;
}

/* ===================================================== Operations */

namespace {

Compiler* C(DvxCompiler* c) { return reinterpret_cast<Compiler*>(c); }
Symbol* S(DvxSymbol* s) { return reinterpret_cast<Symbol*>(s); }
Exec* E(DvxExec* e) { return reinterpret_cast<Exec*>(e); }
DvxSymbol* pub(Symbol* s) { return reinterpret_cast<DvxSymbol*>(s); }

struct DorvexPriv {
    DorvexExt  pub;   /* first: what callers see */
    QOVHandle* h;     /* the kernel handle the extension was loaded with */
};

extern const DvxApi kApi;

/* ------------------------------------------------ Compilers per host task */

/* Compiler objects not yet destroyed, linked through Compiler::liveNext; one list per process. */
std::mutex gLiveMu;
Compiler*  gLive = nullptr;

void liveEnter(Compiler* c) {
    std::lock_guard<std::mutex> g(gLiveMu);
    c->liveNext = gLive;
    gLive = c;
}
void liveLeave(Compiler* c) {
    std::lock_guard<std::mutex> g(gLiveMu);
    for (Compiler** p = &gLive; *p != nullptr; p = &(*p)->liveNext)
        if (*p == c) {
            *p = c->liveNext;
            break;
        }
}
int32_t taskInUse(ExtensionRec* ext, void* task) {
    if (ext == nullptr || task == nullptr) return 0;
    std::lock_guard<std::mutex> g(gLiveMu);
    for (const Compiler* c = gLive; c != nullptr; c = c->liveNext)
        if (c->params.task == task) return 1;
    return 0;
}

/* ---------------------------------------------------- Compiler object */

/* Whether native code is on: the setting "OSENV.DORVEX_JIT" turns it off with 0, OFF or NO. */
bool jitSetting(QOVHandle* h) {
    static const QOVChar kName[] = L"OSENV.DORVEX_JIT";
    QOVChar buf[8];
    int64_t size = sizeof buf;
    if (h->qovNameValueGet == nullptr ||
        h->qovNameValueGet(h, kName, int64_t(wcslen(kName)), QOV_NV_TEXT, buf, &size) != QOV_OK)
        return true;
    std::string v;
    for (int64_t i = 0; i < size / int64_t(sizeof(QOVChar)); ++i) {
        QOVChar ch = buf[i];
        if (ch == L' ') continue;
        v += ch >= L'a' && ch <= L'z' ? char(ch - 32) : char(ch < 128 ? ch : '?');
    }
    return !(v == "0" || v == "OFF" || v == "NO");
}

DvxCompiler* opCreate(ExtensionRec* ext, const DvxCreateParams* p, void* executor) noexcept {
    if (ext == nullptr || p == nullptr) return nullptr;
    auto* x = reinterpret_cast<DorvexPriv*>(ext);
    if (x->pub.api != &kApi || x->h == nullptr) return nullptr;
    if (p->slotCount < 1 || p->slotCount > 4096) return nullptr;
    auto* c = new (std::nothrow) Compiler;
    if (c == nullptr) return nullptr;
    c->api = &kApi;
    c->h = x->h;
    c->ext = ext;
    c->executor = executor;
    c->params = *p;
    c->cjournal = p->compileJournal ? p->compileJournal : x->h->defaultJournal;
    c->slotCount = p->slotCount;
    c->jit = jitSetting(x->h);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    c->pool = x->h->qovPoolCreate(x->h, &pp, L"Dorvex Compiler Pool", c->cjournal);
    if (c->pool == nullptr) {
        delete c;
        return nullptr;
    }
    c->consts.reserve(4096);
    c->consts.resize(8, 0);  /* offset 0 stays unused */
    c->scopeWord = c;
    for (int32_t i = 0; i < p->slotCount; ++i) {
        auto e = std::unique_ptr<Exec>(new (std::nothrow) Exec);
        if (!e) {
            kApi.destroy(reinterpret_cast<DvxCompiler*>(c));
            return nullptr;
        }
        e->owner = c;
        e->slot = i;
        c->execs.push_back(std::move(e));
    }
    refreshBases(c);
    liveEnter(c);
    return reinterpret_cast<DvxCompiler*>(c);
}

QovStatus opDestroy(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || c->api != &kApi) return QOV_S_BADARG;
    for (auto& e : c->execs) {
        for (const Chunk& ch : c->chunks)
            for (Symbol* s : ch.syms)
                if (s->objClass != nullptr && e->own.size() > ch.seg && e->own[ch.seg] != nullptr) {
                    void* inst = *reinterpret_cast<void**>(e->own[ch.seg] + s->ref.off);
                    if (inst != nullptr && s->objClass->destroy) s->objClass->destroy(s->objClass->context, inst);
                }
        if (e->ownJournal) e->ownJournal->destroy(e->ownJournal);
        if (e->pool) e->pool->destroy(e->pool);
    }
    if (c->pool) c->pool->destroy(c->pool);
    liveLeave(c);
    c->api = nullptr;
    delete c;
    return QOV_OK;
}

QovStatus opSetupLibrary(DvxCompiler* cc) noexcept {
    return C(cc) == nullptr ? QOV_S_BADARG : QOV_OK;  /* the built-in library is static */
}

QovStatus opSetupSlots(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    for (auto& e : c->execs) {
        QovStatus st = prepareExec(e.get());
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

QovStatus opSetMode(DvxCompiler* cc, int32_t mode, int32_t on) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || mode != DVX_MODE_REPEATS) return QOV_S_BADARG;
    c->repeatsOk = on != 0;
    return QOV_OK;
}

/* --------------------------------------------------------- Program */

QovStatus opPushText(DvxCompiler* cc, const char* text, int64_t len) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || text == nullptr || len < 0) return QOV_S_BADARG;
    c->pending.append(text, size_t(len));
    c->pending.push_back('\n');
    return QOV_OK;
}

QovStatus opPushBody(DvxCompiler* cc, const char* name, int64_t nameLen, int32_t kind,
                     const char* body, int64_t bodyLen) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || !validName(name, nameLen) || body == nullptr || bodyLen < 0 || kind < 0 ||
        kind > 20)
        return QOV_S_BADARG;
    std::string header(name, size_t(nameLen));
    header.push_back(char('0' + kind / 10));
    header.push_back(char('0' + kind % 10));
    c->pendingBodies.emplace_back(header, std::string(body, size_t(bodyLen)));
    return QOV_OK;
}

QovStatus opPushPrototype(DvxCompiler* cc, QoveitemItem* item) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || item == nullptr || item->read == nullptr) return QOV_S_BADARG;
    std::string text;
    char buf[16384];
    while (item->position < item->size) {
        int64_t left = item->size - item->position;
        int32_t want = int32_t(left < int64_t(sizeof buf) ? left : int64_t(sizeof buf));
        int32_t status = 0;
        int32_t got = item->read(item, buf, want, nullptr, &status);
        if (status != 0 || got <= 0) return QOV_S_FAILED;
        text.append(buf, size_t(got));
    }
    return opPushText(cc, text.data(), int64_t(text.size()));
}

/* Parses every pending text and body into units; methods get their records. */
QovStatus parsePending(Compiler* c) {
    std::vector<std::unique_ptr<ParsedUnit>> units;
    if (!c->pending.empty()) {
        ParseError err;
        std::string text;
        text.swap(c->pending);
        if (!parseText(text, false, &units, &err)) {
            compileError(c, err.line, err.col, err.message);
            c->pendingBodies.clear();
            return DVX_S_SYNTAX;
        }
    }
    for (auto& b : c->pendingBodies) {
        ParseError err;
        std::vector<std::unique_ptr<ParsedUnit>> one;
        if (!parseText(b.second, true, &one, &err)) {
            compileError(c, err.line, err.col, err.message);
            c->pendingBodies.clear();
            return DVX_S_SYNTAX;
        }
        ParsedUnit* u = one[0].get();
        const std::string& h = b.first;
        u->raw = h.substr(0, h.size() - 2);
        u->name = u->raw;
        upcase(&u->name);
        u->methodKind = (h[h.size() - 2] - '0') * 10 + (h[h.size() - 1] - '0');
        u->line = 1;
        u->col = 1;
        units.push_back(std::move(one[0]));
    }
    c->pendingBodies.clear();
    if (!registerParsedMethods(c, units)) return DVX_S_SEMANTIC;
    /* declarations, then the call sites and their checks: what they mark, declare and attach
    ** exists before the host's post-parse steps */
    QovStatus st = declareUnits(c, units);
    if (st == QOV_OK) {
        c->refused = false;
        st = resolveSites(c, units);
    }
    if (st != QOV_OK) return st;
    for (auto& u : units) c->parsedUnits.push_back(std::move(u));
    return QOV_OK;
}

/* Compiles what has been parsed and makes its storage; used after code was generated once. */
QovStatus compileNow(Compiler* c) {
    c->refused = false;
    QovStatus st = generateUnits(c);
    c->checkedSites.clear();  /* their units are compiled or dropped */
    fixTextConsts(c);
    if (st != QOV_OK) return st;
    if (!sealChunks(c)) return QOV_S_NOMEM;
    return QOV_OK;
}

QovStatus opParse(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    c->hasErr = false;
    QovStatus st = parsePending(c);
    if (st != QOV_OK) return st;
    c->parsed = true;
    return QOV_OK;
}

QovStatus opSubmit(DvxCompiler* cc, const QOVChar* text, int64_t len) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || text == nullptr || len < 0) return QOV_S_BADARG;
    std::string u8;
    if (!qovh_wide_to_utf8(text, len, &u8)) return QOV_S_BADARG;
    QovStatus st = opPushText(cc, u8.data(), int64_t(u8.size()));
    if (st != QOV_OK || !c->parsed) return st;
    st = parsePending(c);
    if (st != QOV_OK) return st;
    if (c->generatedOnce) return compileNow(c);
    return QOV_OK;
}

QovStatus opAllocate(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    for (auto& s : c->symbols)
        if (s->alias == nullptr && !s->placed && !symPlace(c, s.get())) return QOV_S_NOMEM;
    if (!sealChunks(c)) return QOV_S_NOMEM;
    for (auto& e : c->execs) {
        QovStatus st = prepareExec(e.get());
        if (st != QOV_OK) return st;
    }
    c->allocated = true;
    return QOV_OK;
}

QovStatus opGenerate(DvxCompiler* cc, const char* listFile, int32_t write, int32_t keep) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    if (!c->parsed) return DVX_S_ORDER;
    c->hasErr = false;
    QovStatus st = parsePending(c);
    if (st != QOV_OK) return st;
    st = compileNow(c);
    if (st != QOV_OK) return st;
    /* every numeric array gets its layout now: the slots' threads only read layouts from here on */
    for (const auto& sym : c->symbols)
        if (sym->alias == nullptr && sym->type == 'n' && sym->shape == 'a' && sym->placed && sym->arrayId < 0 &&
            arrayFor(c, sym.get()) < 0)
            return DVX_S_SEMANTIC;
    if (!sealChunks(c)) return QOV_S_NOMEM;
    nativeCompile(c);
    c->generatedOnce = true;
    if (listFile != nullptr && write != 0) {
        /* the listing is the host user's alone (0600, never through a link); hidden methods stay out */
        const int fd = open(listFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return QOV_S_FAILED;
        FILE* f = fchmod(fd, 0600) == 0 ? fdopen(fd, "w") : nullptr;
        if (f == nullptr) {
            close(fd);
            return QOV_S_FAILED;
        }
        std::vector<bool> hidden(c->units.size(), false);
        for (const auto& m : c->methods)
            if (m->hidden)
                for (int32_t b : m->blocks)
                    if (b >= 0 && size_t(b) < hidden.size()) hidden[size_t(b)] = true;
        bool ok = true;
        for (size_t i = 0; i < c->units.size(); ++i) {
            if (hidden[i]) continue;
            std::string t = disassemble(c, c->units[i]);
            ok = ok && std::fwrite(t.data(), 1, t.size(), f) == t.size();
        }
        ok = std::fclose(f) == 0 && ok;
        if (!ok) return QOV_S_FAILED;
    }
    if (keep == 0) c->keptUnits.clear();
    return QOV_OK;
}

QovStatus opSetFormatXml(DvxCompiler* cc, const QOVChar* text, int64_t len) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || text == nullptr || len < 0) return QOV_S_BADARG;
    std::string u8;
    if (!qovh_wide_to_utf8(text, len, &u8)) return QOV_S_BADARG;
    c->formatXml = u8;
    return QOV_OK;
}

DvxMethod* opMethodByName(DvxCompiler* cc, const char* name, int64_t len) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || !validName(name, len)) return nullptr;
    std::string k = keyOf(name, len);
    for (auto& m : c->methods)
        if (m->key == k) return reinterpret_cast<DvxMethod*>(m.get());
    return nullptr;
}

DvxMethod* opFirstMethod(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || c->methods.empty()) return nullptr;
    return reinterpret_cast<DvxMethod*>(c->methods.front().get());
}

DvxMethod* opNextMethod(DvxCompiler* cc, DvxMethod* mm) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || mm == nullptr) return nullptr;
    for (size_t i = 0; i + 1 < c->methods.size(); ++i)
        if (reinterpret_cast<DvxMethod*>(c->methods[i].get()) == mm)
            return reinterpret_cast<DvxMethod*>(c->methods[i + 1].get());
    return nullptr;
}

const char* opMethodName(DvxMethod* mm, int32_t* len) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    if (m == nullptr) return nullptr;
    if (len) *len = int32_t(m->name.size());
    return m->name.c_str();
}

int32_t opMethodKind(DvxMethod* mm) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    return m ? m->kind : -1;
}

int32_t opMethodHidden(DvxMethod* mm) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    return m && m->hidden ? 1 : 0;
}

QovStatus opSetMethodHidden(DvxMethod* mm, int32_t hidden) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    if (m == nullptr) return QOV_S_BADARG;
    m->hidden = hidden != 0;
    return QOV_OK;
}

const char* opCompilingMethod(DvxCompiler* cc, int32_t* len) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || c->compiling.empty()) return nullptr;
    if (len) *len = int32_t(c->compiling.size());
    return c->compiling.c_str();
}

QovStatus opLastError(DvxCompiler* cc, int32_t* line, int32_t* column, char* buf, int64_t cap) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    if (!c->hasErr) return DVX_S_NOTFOUND;
    if (line) *line = c->lastErr.line;
    if (column) *column = c->lastErr.col;
    if (buf != nullptr && cap > 0) {
        size_t n = c->lastErr.message.size() < size_t(cap - 1) ? c->lastErr.message.size() : size_t(cap - 1);
        std::memcpy(buf, c->lastErr.message.data(), n);
        buf[n] = 0;
    }
    return QOV_OK;
}

/* --------------------------------------------------------- Symbols */

void* opScope(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    return c ? c->scopeWord : nullptr;
}

DvxSymbol* opFindSymbol(DvxCompiler* cc, const char* name, int64_t len, void* scope) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || !validName(name, len)) return nullptr;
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
        if (r->type == type && r->shape == shape) {
            r->implicit = false;  /* a declaration takes over an implicit use of the name */
            return pub(s);
        }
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
    if (s == nullptr || (s->used && !s->isConst)) return nullptr;
    s->isConst = true;
    s->constValue = value;
    return ps;
}

QovStatus opSetCharLength(DvxSymbol* ps, int32_t length) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->type != 'c' || length < 1 || length > 32767) return QOV_S_BADARG;
    if (s->charLen == length) return QOV_OK;
    if (s->placed) return DVX_S_ORDER;
    s->charLen = length;
    return QOV_OK;
}

QovStatus opAliasSymbol(DvxSymbol* pa, DvxSymbol* pt) noexcept {
    Symbol* a = S(pa);
    Symbol* t = S(pt);
    if (a == nullptr || t == nullptr || a->owner != t->owner) return QOV_S_BADARG;
    if (symResolve(t) == a) return QOV_S_BADARG;  /* would make a cycle */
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
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->shape != 'm' || count < 0 || count > 100000000) return QOV_S_BADARG;
    if (s->count == count) return QOV_OK;
    if (s->placed) return DVX_S_ORDER;
    s->count = count;
    return QOV_OK;
}

QovStatus opSetArrayDimension(DvxSymbol* ps, int64_t count) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->shape != 'a' || count < 0 || count > 100000000) return QOV_S_BADARG;
    if (s->count == count) return QOV_OK;
    if (s->placed) return DVX_S_ORDER;
    s->count = count;
    s->elements.resize(size_t(count), nullptr);
    return QOV_OK;
}

QovStatus opSetArrayDimensions(DvxSymbol* ps, int64_t rows, int64_t cols) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->shape != 'a' || rows < 1 || cols < 1 || rows > 10000000 || cols > 10000000 ||
        rows * cols > 10000000)
        return QOV_S_BADARG;
    if (s->count == rows * cols && s->cols == cols) return QOV_OK;
    if (s->placed) return DVX_S_ORDER;
    s->count = rows * cols;
    s->cols = cols;
    s->elements.resize(size_t(s->count), nullptr);
    return QOV_OK;
}

QovStatus opDeclareArrayElement(DvxSymbol* pa, const char* name, int64_t len, int64_t index) noexcept {
    Symbol* a = symResolve(S(pa));
    if (a == nullptr) return QOV_S_BADARG;
    if (name == nullptr && index == -1) return QOV_OK;  /* end of the list (optional) */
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
    a->elements[size_t(index)] = e;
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

QovStatus opSetArrayRef(DvxSymbol* ps, int64_t size) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->type != 'n' || size < 0 || size > 100000000) return QOV_S_BADARG;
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
    if (s != nullptr) return s->objClass == k ? pub(s) : nullptr;
    s = symDeclare(c, std::string(name, size_t(len)), 'n', 'v');
    if (s != nullptr) s->objClass = k;
    layoutChanged(c);
    return pub(s);
}

QovStatus opSetLink(DvxSymbol* ps, const DvxLink* link) noexcept {
    Symbol* s = S(ps);
    if (s == nullptr || link == nullptr) return QOV_S_BADARG;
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

uint8_t* opSymbolFlags(DvxSymbol* ps) noexcept {
    Symbol* s = S(ps);
    return s ? &s->flags : nullptr;
}

/* ---------------------------------------------- Values per slot */

/* The storage of a symbol on a slot: placed, sealed and prepared on demand. */
char* valueAddr(Symbol* s, Exec* e) {
    if (s == nullptr || e == nullptr || s->owner != e->owner) return nullptr;
    Compiler* c = s->owner;
    /* Storage in place: read from the slot's own table only, so that slots running on their
    ** threads do not touch each other's tables. */
    if (s->placed && e->prepared && c->sealedCount == c->chunks.size() && s->ref.seg != SEG_CONST &&
        s->ref.seg < e->bases.size() && e->bases[s->ref.seg] != nullptr)
        return e->bases[s->ref.seg] + s->ref.off;
    if (!s->placed && !symPlace(c, s)) return nullptr;
    if (!sealChunks(c)) return nullptr;
    if (!e->prepared && prepareExec(e) != QOV_OK) return nullptr;
    if (e->bases.size() <= s->ref.seg || e->bases[s->ref.seg] == nullptr) return nullptr;
    return e->bases[s->ref.seg] + s->ref.off;
}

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
        if (ps == nullptr) p.layout = layout;
        return;
    }
    if (s->owner != c) return;
    if (s->type != 'n' || s->shape != 'v' || s->objClass != nullptr) {
        p.layout = layout;
        return;
    }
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
    if (e == nullptr) {
        for (int32_t k = 0; k < n; ++k) out[k] = nullptr;
        return QOV_OK;
    }
    Compiler* c = e->owner;
    const uint64_t layout = c->layout.load(std::memory_order_relaxed);
    const bool ready = e->prepared && c->sealedCount == c->chunks.size();
    /* the slot's segment table, read again after a look-up (which may prepare the slot) */
    char* const* bases = e->bases.data();
    size_t segments = e->bases.size();
    for (int32_t k = 0; k < n; ++k) {
        DvxPlace& p = places[k];
        if (ready && p.layout == layout && p.symbol == ps[k]) {
            const uint32_t seg = p.segment;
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

QovStatus opNumAddressesKept(DvxSymbol* const* ps, int32_t n, DvxExec* pe, DvxPlaceList* list, double** out) noexcept {
    if (ps == nullptr || out == nullptr || list == nullptr || n < 0 || n > DVX_PLACE_LIST) return QOV_S_BADARG;
    Exec* e = E(pe);
    if (e == nullptr) {
        for (int32_t k = 0; k < n; ++k) out[k] = nullptr;
        return QOV_OK;
    }
    Compiler* c = e->owner;
    if (list->layout != 0 && list->layout == c->layout.load(std::memory_order_relaxed) && list->count == n &&
        e->prepared && c->sealedCount == c->chunks.size() && list->segments <= e->bases.size()) {
        char* const* bases = e->bases.data();
        int32_t k = 0;
        for (; k < n; ++k) {
            const DvxPlace& p = list->places[k];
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
        if (p.layout != layout) list->layout = 0;
        else if (p.segment != kNoPlace && p.segment + 1 > list->segments) list->segments = p.segment + 1;
    }
    return st;
}

char* const* opSlotTable(DvxExec* pe, uint64_t* layout, uint32_t* count) noexcept {
    Exec* e = E(pe);
    if (layout != nullptr) *layout = 0;
    if (count != nullptr) *count = 0;
    if (e == nullptr) return nullptr;
    Compiler* c = e->owner;
    if (!e->prepared || c->sealedCount != c->chunks.size()) return nullptr;
    if (layout != nullptr) *layout = c->layout.load(std::memory_order_relaxed);
    if (count != nullptr) *count = uint32_t(e->bases.size());
    return e->bases.data();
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
    if (bound) return nullptr;  /* elements live elsewhere: use arrayElement */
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
    if (c->generatedOnce && s->arrayId >= 0 && e->prepared && c->sealedCount == c->chunks.size())
        return &c->arrays[size_t(s->arrayId)];
    int32_t id = arrayFor(c, s);
    if (id < 0 || !sealChunks(c) || prepareExec(e) != QOV_OK) return nullptr;
    return &c->arrays[size_t(id)];
}

double* opArrayElement(DvxSymbol* ps, DvxExec* pe, int64_t index) noexcept {
    Symbol* s = symResolve(S(ps));
    Exec* e = E(pe);
    if (s == nullptr || s->type != 'n' || s->shape == 'v' || index < 0 || index >= s->count) return nullptr;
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
    if (!a.contiguous || a.stride != 8) return nullptr;
    int64_t c = s->cols > 0 ? s->cols : 1;
    if (rows != nullptr) *rows = s->count / c;
    if (cols != nullptr) *cols = c;
    return reinterpret_cast<double*>(elemAddr(a, e->bases.data(), 0));
}

QovStatus opFillArray(DvxSymbol* ps, DvxExec* pe, double value) noexcept {
    Symbol* s = symResolve(S(ps));
    if (s == nullptr || s->type != 'n' || s->shape == 'v') return QOV_S_BADARG;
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
    if (t == nullptr || f == nullptr || t->shape == 'v' || f->shape == 'v' || t->type != 'n' ||
        f->type != 'n' || t->count != f->count)
        return QOV_S_BADARG;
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
    if (to->text != nullptr && to->capacity > 0) std::memset(to->text, ' ', size_t(to->capacity));
    textSet(to, text ? text : "", len);
    return QOV_OK;
}

QovStatus opWriteBack(DvxSymbol* ps, DvxExec* pe, const void* value) noexcept {
    Symbol* s = S(ps);
    if (s == nullptr || value == nullptr) return QOV_S_BADARG;
    if (!(s->flags & 0x01)) return DVX_S_SEMANTIC;
    Symbol* r = symResolve(s);
    if (r->shape != 'v') return QOV_S_BADARG;
    char* p = valueAddr(r, E(pe));
    if (p == nullptr) return QOV_S_FAILED;
    if (r->type == 'n') {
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
    if (c == nullptr || bytes < 0 || elements < 0 || bytes > (int64_t(1) << 31)) return nullptr;
    if (c->segCount == 0xFFFE) return nullptr;
    auto p = std::unique_ptr<Pdv>(new (std::nothrow) Pdv);
    if (!p) return nullptr;
    p->owner = c;
    p->name = name ? name : "";
    p->bytes = bytes;
    p->elements = elements;
    p->seg = c->segCount++;
    p->index = int32_t(c->pdvs.size());
    Pdv* raw = p.get();
    c->pdvs.push_back(std::move(p));
    refreshBases(c);
    for (auto& e : c->execs)
        if (e->prepared && !allocPdvFor(e.get(), *raw)) return nullptr;
    return reinterpret_cast<DvxPdv*>(raw);
}

/* The symbol to bind to a PDV: found or declared, not yet with storage. */
Symbol* bindTarget(Compiler* c, const char* name, int64_t len, char type, char shape) {
    Symbol* s = symFind(c, keyOf(name, len));
    if (s == nullptr) return symDeclare(c, std::string(name, size_t(len)), type, shape);
    s = symResolve(s);
    if (s->placed || s->used) return nullptr;
    s->type = type;
    s->shape = shape;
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
    for (auto& e : p->owner->execs)
        if (e->prepared && e->own[p->seg] != nullptr)
            *reinterpret_cast<double*>(e->own[p->seg] + offset) = missing();
    return QOV_OK;
}

QovStatus opBindCharacter(DvxPdv* pp, const char* name, int64_t len, int32_t charLen,
                          int64_t offset) noexcept {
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
    p->charElems.emplace_back(offset, charLen);
    for (auto& e : p->owner->execs)
        if (e->prepared && !initPdvChar(e.get(), *p, offset, charLen)) return QOV_S_NOMEM;
    return QOV_OK;
}

QovStatus opBindArray(DvxPdv* pp, const char* name, int64_t len, int64_t elements, int64_t offset) noexcept {
    auto* p = reinterpret_cast<Pdv*>(pp);
    if (p == nullptr || !validName(name, len) || elements < 0 || offset < 0 ||
        offset + 8 * elements > p->bytes)
        return QOV_S_BADARG;
    Symbol* s = bindTarget(p->owner, name, len, 'n', 'a');
    if (s == nullptr) return DVX_S_ORDER;
    s->pdvIndex = p->index;
    s->count = elements;
    s->elements.assign(size_t(elements), nullptr);
    s->ref = Ref{p->seg, uint32_t(offset)};
    s->placed = true;
    layoutChanged(p->owner);
    p->syms.push_back(s);
    for (auto& e : p->owner->execs)
        if (e->prepared && e->own[p->seg] != nullptr)
            for (int64_t i = 0; i < elements; ++i)
                reinterpret_cast<double*>(e->own[p->seg] + offset)[i] = missing();
    return QOV_OK;
}

QovStatus opSetPdvRow(DvxExec* pe, DvxPdv* pp, void* row) noexcept {
    Exec* e = E(pe);
    auto* p = reinterpret_cast<Pdv*>(pp);
    if (e == nullptr || p == nullptr || p->owner != e->owner) return QOV_S_BADARG;
    if (!e->prepared) {
        QovStatus st = prepareExec(e);
        if (st != QOV_OK) return st;
    }
    e->bases[p->seg] = row ? static_cast<char*>(row) : e->own[p->seg];
    return QOV_OK;
}

QovStatus opSetDataVectors(DvxExec* pe, void* const* rows, int32_t n) noexcept {
    Exec* e = E(pe);
    if (e == nullptr || (rows == nullptr && n > 0) || n < 0) return QOV_S_BADARG;
    Compiler* c = e->owner;
    const size_t count = size_t(n) < c->pdvs.size() ? size_t(n) : c->pdvs.size();
    if (count == 0) return QOV_OK;
    if (!e->prepared) {
        QovStatus st = prepareExec(e);
        if (st != QOV_OK) return st;
    }
    /* each PDV's segment to its row, or back to the slot's own memory (as opSetPdvRow does) */
    char** bases = e->bases.data();
    char* const* own = e->own.data();
    for (size_t i = 0; i < count; ++i) {
        const Pdv* p = c->pdvs[i].get();
        if (p == nullptr || p->owner != c) return QOV_S_BADARG;
        bases[p->seg] = rows[i] != nullptr ? static_cast<char*>(rows[i]) : own[p->seg];
    }
    return QOV_OK;
}

/* --------------------------------------------------------- Slots */

int32_t opSlotCount(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    return c ? c->slotCount : 0;
}

DvxExec* opSlotHandle(DvxCompiler* cc, int32_t n) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || n < 0 || n >= c->slotCount) return nullptr;
    return reinterpret_cast<DvxExec*>(c->execs[size_t(n)].get());
}

int32_t opSlotOf(DvxExec* pe) noexcept {
    Exec* e = E(pe);
    return e ? e->slot : -1;
}

QovStatus opPrepareSlot(DvxExec* pe) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return QOV_S_BADARG;
    if (!sealChunks(e->owner)) return QOV_S_NOMEM;
    return prepareExec(e);
}

QovStatus opInitRunRec(DvxExec* pe, DvxRunRec* out) noexcept {
    Exec* e = E(pe);
    if (e == nullptr || out == nullptr) return QOV_S_BADARG;
    out->exec = pe;
    out->slot = e->slot;
    out->print = e->print;
    return QOV_OK;
}

QOVPool* opSlotPool(DvxExec* pe) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return nullptr;
    if (e->pool == nullptr && prepareExec(e) != QOV_OK) return nullptr;
    return e->pool;
}

QOVJournal* opSlotJournal(DvxExec* pe) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return nullptr;
    if (e->journal == nullptr && prepareExec(e) != QOV_OK) return nullptr;
    return e->journal;
}

QovStatus opSetSlotJournal(DvxExec* pe, QOVJournal* j) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return QOV_S_BADARG;
    e->journal = j != nullptr ? j : e->ownJournal;
    return QOV_OK;
}

QOVJournal* opCompileJournal(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    return c ? c->cjournal : nullptr;
}

QovStatus opSetDrawKey(DvxExec* pe, uint64_t position, uint64_t state) noexcept {
    Exec* e = E(pe);
    if (e == nullptr) return QOV_S_BADARG;
    e->keyPos = position;
    e->keyState = state;
    ++e->epoch;
    return QOV_OK;
}

/* ---------------------------------------------------- Registration */

bool fillReg(FnReg* f, const FunctionDesc* d) {
    if (d == nullptr || d->name == nullptr || d->run == nullptr) return false;
    if (d->fnClass < DVX_CLASS_ROUTINE || d->fnClass > DVX_CLASS_TEXT) return false;
    if (d->shapeCount < 0 || d->shapeCount > 256 || (d->shapeCount > 0 && d->shapes == nullptr)) return false;
    size_t n = std::strlen(d->name);
    if (!validName(d->name, int64_t(n))) return false;
    f->desc = *d;
    f->name.assign(d->name, n);
    upcase(&f->name);
    f->shapes.assign(d->shapes, d->shapes + d->shapeCount);
    f->desc.name = f->name.c_str();
    f->desc.shapes = f->shapes.data();
    return true;
}

QovStatus opRegisterFunction(DvxCompiler* cc, const FunctionDesc* d) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    FnReg tmp;
    if (!fillReg(&tmp, d)) return QOV_S_BADARG;
    for (auto& f : c->fns)
        if (f->name == tmp.name) {
            /* a repeated registration replaces the entry; compiled call sites see the new bodies */
            fillReg(f.get(), d);
            return QOV_OK;
        }
    auto f = std::unique_ptr<FnReg>(new (std::nothrow) FnReg);
    if (!f || !fillReg(f.get(), d)) return QOV_S_NOMEM;
    c->fns.push_back(std::move(f));
    return QOV_OK;
}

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

}  // namespace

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

Ref addTextConst(Compiler* c, const std::string& s) {
    uint32_t off = round8(c->consts.size());
    c->consts.resize(off + sizeof(DvxText) + round8(s.size() + 1));
    DvxText t{};
    t.capacity = int64_t(s.size());
    t.length = int64_t(s.size());
    t.reserved[0] = 'T';
    std::memcpy(c->consts.data() + off, &t, sizeof t);
    std::memcpy(c->consts.data() + off + sizeof(DvxText), s.data(), s.size());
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
    SiteArg res;
    res.text = e->raw;
    res.desc.textLen = int32_t(e->raw.size());
    res.desc.marks = DVX_MARK_RESULT;
    res.desc.count = 1;
    st->args.push_back(res);
}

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

bool numericForm(const Expr* e) {
    if (e->kind == E_NUM || e->kind == E_MISS || e->kind == E_UNARY || e->kind == E_IN) return true;
    return e->kind == E_BINARY && e->op != T_CONCAT;
}

std::string shapeMismatch(const FnReg* f, const Site* site) {
    if (f->desc.flags & DVX_FN_SELFCHECK) return std::string();
    size_t n = site->args.size() - 1;
    size_t shapes = f->shapes.size();
    bool varargs = shapes > 0 && (f->shapes.back().flags0 & DVX_SHAPE_VARARGS);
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

bool adoptCheckedSite(Compiler* c, const Expr* e, Site* site) {
    auto it = c->checkedSites.find(e);
    if (it == c->checkedSites.end()) return false;
    const Site& checked = *it->second;
    site->data = checked.data;
    for (size_t k = 0; k < site->args.size() && k < checked.args.size(); ++k)
        site->args[k].desc.marks |= checked.args[k].desc.marks;
    c->checkedSites.erase(it);
    return true;
}

namespace {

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
    if (st == nullptr || (mark & ~(DVX_MARK_WRITTEN | DVX_MARK_READ | DVX_MARK_RESULT)) != 0) return QOV_S_BADARG;
    st->args[size_t(k)].desc.marks |= mark;
    return QOV_OK;
}

/* Address of argument k's value: on the running slot, or a literal while checking. */
char* argAddr(DvxCall* call, int32_t k) {
    Site* st = siteOf(call, k);
    if (st == nullptr) return nullptr;
    const SiteArg& a = st->args[size_t(k)];
    if (a.arrayId >= 0) return nullptr;
    Compiler* c = C(call->compiler);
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
    const DvxText* from = n > 0 ? &values[0] : missingText;
    const char* text = "";
    int64_t len = 0;
    if (from != nullptr) textView(from, &text, &len);
    return opAssignText(reinterpret_cast<DvxText*>(p), text, len);
}

QovStatus opMakeArray(DvxCall* call, int32_t k) noexcept {
    Site* st = siteOf(call, k);
    if (st == nullptr || call->bases != nullptr || k == 0) return QOV_S_BADARG;
    SiteArg& a = st->args[size_t(k)];
    if (a.desc.form == DVX_FORM_ARRAY) return QOV_OK;
    const FnReg* f = st->fn;
    size_t si = size_t(k - 1) < f->shapes.size() ? size_t(k - 1) : f->shapes.size() - 1;
    if (f->shapes.empty() || !(f->shapes[si].flags1 & DVX_SHAPE_ARRAYOK)) return DVX_S_SEMANTIC;
    Symbol* s = symResolve(S(a.desc.symbol));
    if (a.desc.form != DVX_FORM_VARIABLE || s == nullptr || !s->implicit || s->type != 'n' ||
        s->pdvIndex >= 0)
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
        s->placed = false;
    }
    s->shape = 'a';
    if (s->count < 1) s->count = 1;
    s->elements.assign(size_t(s->count), nullptr);
    layoutChanged(c);
    if (!symPlace(c, s)) return QOV_S_NOMEM;
    a.arrayId = arrayFor(c, s);
    if (a.arrayId < 0) return DVX_S_SEMANTIC;
    a.ref = s->ref;
    a.desc.form = DVX_FORM_ARRAY;
    a.desc.count = s->count;
    return QOV_OK;
}

int32_t opArgMissingLiteral(DvxCall* call, int32_t k) noexcept {
    Site* st = siteOf(call, k);
    return st != nullptr && (st->args[size_t(k)].desc.flags & DVX_ARG_MISSLIT) ? 1 : 0;
}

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
    if (call->exec != nullptr) return opSlotJournal(call->exec);
    Compiler* c = C(call->compiler);
    return c ? c->cjournal : nullptr;
}

/* ---------------------------------------------------------- Runs */

QovStatus opRun(DvxExec* pe, DvxMethod* mm, int32_t block) noexcept {
    Exec* e = E(pe);
    auto* m = reinterpret_cast<Method*>(mm);
    if (e == nullptr || m == nullptr || m->owner != e->owner || block < 0 || block >= DVX_BLOCK_COUNT)
        return QOV_S_BADARG;
    return runMethodBlock(e, m, block);
}

QovStatus opQuickRun(DvxExec* pe, DvxMethod* mm, int32_t block) noexcept {
    Exec* e = E(pe);
    auto* m = reinterpret_cast<Method*>(mm);
    if (e == nullptr || m == nullptr || m->owner != e->owner || block < 0 || block >= DVX_BLOCK_COUNT)
        return QOV_S_BADARG;
    return runMethodBlock(e, m, block, true);
}

/* The object instances of slot e: made where missing (make) or destroyed, their words cleared. */
void slotInstances(Exec* e, bool make) {
    Compiler* c = e->owner;
    for (const Chunk& ch : c->chunks) {
        if (e->own.size() <= ch.seg || e->own[ch.seg] == nullptr) continue;
        for (Symbol* s : ch.syms) {
            if (s->objClass == nullptr) continue;
            void** word = reinterpret_cast<void**>(e->own[ch.seg] + s->ref.off);
            if (make && *word == nullptr && s->objClass->create != nullptr) {
                *word = s->objClass->create(s->objClass->context, reinterpret_cast<DvxExec*>(e),
                                            reinterpret_cast<DvxSymbol*>(s));
            } else if (!make && *word != nullptr) {
                if (s->objClass->destroy) s->objClass->destroy(s->objClass->context, *word);
                *word = nullptr;
            }
        }
    }
    e->instances.clear();
}

/* The slots a run record names: its own, or every slot for a null record; false when it is bad. */
bool slotsOf(Compiler* c, const DvxRunRec* rec, std::vector<Exec*>* out) {
    if (rec == nullptr) {
        for (auto& e : c->execs) out->push_back(e.get());
        return true;
    }
    Exec* e = E(rec->exec);
    if (e == nullptr || e->owner != c || e->slot != rec->slot) return false;
    out->push_back(e);
    return true;
}

/*
** Starts the program's run on the record's slot (null record: on every
** slot): prepares the slot, makes object instances an earlier end
** destroyed, and runs the program statements.
*/
QovStatus opRunInit(DvxCompiler* cc, const DvxRunRec* rec) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    if (!c->generatedOnce) return DVX_S_ORDER;
    std::vector<Exec*> slots;
    if (!slotsOf(c, rec, &slots)) return QOV_S_BADARG;
    for (Exec* e : slots) {
        if (!e->prepared) {
            QovStatus st = prepareExec(e);
            if (st != QOV_OK) return st;
        }
        if (e->ended) {
            slotInstances(e, true);
            e->ended = false;
        }
        for (int32_t u : c->programUnits) {
            QovStatus st = runUnit(e, u, e->stack + e->sp);
            if (st != QOV_OK) return st;
        }
    }
    return QOV_OK;
}

/*
** Ends the program's run on the record's slot (null record: every slot):
** destroys the slot's object instances, flushes its journal and refuses
** further runs (DVX_S_ORDER) until the next runInit. Refused with
** DVX_S_ORDER while a run is in progress on the slot.
*/
QovStatus opRunTerm(DvxCompiler* cc, const DvxRunRec* rec) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    std::vector<Exec*> slots;
    if (!slotsOf(c, rec, &slots)) return QOV_S_BADARG;
    for (Exec* e : slots)
        if (e->depth > 0) return DVX_S_ORDER;
    for (Exec* e : slots) {
        slotInstances(e, false);
        if (e->journal != nullptr) e->journal->flush(e->journal);
        e->ended = true;
    }
    return QOV_OK;
}

/* ---------------------------------------------- Execution interface */

DvxFunction* opFindFunction(DvxCompiler* cc, const char* name, int64_t len) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || !validName(name, len)) return nullptr;
    std::string k = keyOf(name, len);
    for (auto& f : c->functions)
        if (f->key == k && f->kind == U_FUNCTION) return reinterpret_cast<DvxFunction*>(f.get());
    return nullptr;
}

/* Frame of a native call of f on slot e, or null (status in *st) when it does not fit. */
char* nativeFrame(Function* f, Exec* e, QovStatus* st) {
    *st = QOV_OK;
    if (!f->generated) {
        *st = DVX_S_ORDER;  /* known at parse, no code yet */
        return nullptr;
    }
    if (!e->prepared) {
        *st = prepareExec(e);
        if (*st != QOV_OK) return nullptr;
    }
    char* frame = e->stack + e->sp;
    if (frame + e->owner->units[size_t(f->unit)].frameSize > e->stack + e->stackSize) {
        *st = DVX_S_NESTING;
        return nullptr;
    }
    return frame;
}

/* Sets array parameter k (from 0) in a native call's frame: given elements, else the bound ones. */
bool setArrayParam(Function* f, Exec* e, char* frame, size_t k, double* elements, int64_t count) {
    ArrayRef r{elements, count};
    if (elements == nullptr) r = f->bound[size_t(e->slot) * f->params.size() + k];
    if (r.base == nullptr && r.count > 0) return false;
    if (r.base == nullptr) r.count = 0;
    *reinterpret_cast<ArrayRef*>(frame + f->paramRefs[k].off) = r;
    return true;
}

QovStatus opRunFunction(DvxFunction* pf, DvxExec* pe, const double* args, int32_t n, double* result) noexcept {
    auto* f = reinterpret_cast<Function*>(pf);
    Exec* e = E(pe);
    if (f == nullptr || e == nullptr || result == nullptr || f->owner != e->owner || f->retChar ||
        n != int32_t(f->params.size()) || (n > 0 && args == nullptr))
        return QOV_S_BADARG;
    for (const Param& p : f->params)
        if (p.isChar) return QOV_S_BADARG;
    QovStatus st;
    char* frame = nativeFrame(f, e, &st);
    if (frame == nullptr) return st;
    for (int32_t i = 0; i < n; ++i) {
        if (f->params[size_t(i)].isArray) {
            ArrayRef r = f->bound[size_t(e->slot) * f->params.size() + size_t(i)];
            if (r.base == nullptr) return DVX_S_ORDER;
            *reinterpret_cast<ArrayRef*>(frame + f->paramRefs[size_t(i)].off) = r;
        } else {
            *reinterpret_cast<double*>(frame + f->paramRefs[size_t(i)].off) = args[i];
        }
    }
    st = runUnit(e, f->unit, frame);
    *result = st == QOV_OK ? *reinterpret_cast<double*>(frame) : missing();
    return st;
}

QovStatus opBindArrayArg(DvxFunction* pf, DvxExec* pe, int32_t k, double* elements, int64_t count) noexcept {
    auto* f = reinterpret_cast<Function*>(pf);
    Exec* e = E(pe);
    if (f == nullptr || e == nullptr || f->owner != e->owner || k < 1 || k > int32_t(f->params.size()) ||
        !f->params[size_t(k - 1)].isArray || count < 0 || (elements == nullptr && count > 0))
        return QOV_S_BADARG;
    f->bound[size_t(e->slot) * f->params.size() + size_t(k - 1)] = ArrayRef{elements, count};
    return QOV_OK;
}

QovStatus opCallFunction(DvxFunction* pf, DvxExec* pe, const DvxValue* args, int32_t n, DvxValue* result) noexcept {
    auto* f = reinterpret_cast<Function*>(pf);
    Exec* e = E(pe);
    if (f == nullptr || e == nullptr || result == nullptr || f->owner != e->owner || f->kind != U_FUNCTION ||
        n != int32_t(f->params.size()) || (n > 0 && args == nullptr))
        return QOV_S_BADARG;
    for (int32_t i = 0; i < n; ++i)
        if (f->params[size_t(i)].isChar && args[i].text == nullptr && args[i].length > 0) return QOV_S_BADARG;
    QovStatus st;
    char* frame = nativeFrame(f, e, &st);
    if (frame == nullptr) return st;
    for (int32_t i = 0; i < n; ++i) {
        const Param& p = f->params[size_t(i)];
        char* at = frame + f->paramRefs[size_t(i)].off;
        if (p.isArray) {
            if (!setArrayParam(f, e, frame, size_t(i), args[i].elements, args[i].count)) return DVX_S_ORDER;
        } else if (p.isChar) {
            auto* t = reinterpret_cast<DvxText*>(at);
            std::memset(t, 0, sizeof *t);
            t->capacity = p.charLen;
            t->length = p.charLen;
            t->text = at + sizeof(DvxText);
            textSet(t, args[i].text, args[i].length < 0 ? 0 : args[i].length);
        } else {
            *reinterpret_cast<double*>(at) = args[i].num;
        }
    }
    st = runUnit(e, f->unit, frame);
    *result = DvxValue{};
    if (st != QOV_OK) {
        result->num = missing();
        return st;
    }
    if (!f->retChar) {
        result->num = *reinterpret_cast<double*>(frame);
        return QOV_OK;
    }
    const char* s;
    int64_t len;
    textView(reinterpret_cast<DvxText*>(frame), &s, &len);
    if (len > e->resultCap) {
        char* buf = new (std::nothrow) char[size_t(len)];
        if (buf == nullptr) return QOV_S_NOMEM;
        delete[] e->resultText;
        e->resultText = buf;
        e->resultCap = len;
    }
    if (len > 0) std::memcpy(e->resultText, s, size_t(len));
    result->text = e->resultText;
    result->length = len;
    result->num = missing();
    return QOV_OK;
}

QovStatus opLangFunction(DvxCompiler* cc, const char* name, int64_t len, void** handle,
                         DvxLangEntry* entry) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || !validName(name, len) || entry == nullptr) return QOV_S_BADARG;
    std::string k = keyOf(name, len);
    if (k == "RAND") *entry = langRand;
    else if (k == "STREAMINIT") *entry = langStreaminit;
    else return DVX_S_NOTFOUND;
    if (handle) *handle = c;
    return QOV_OK;
}

int32_t opNativeCode(DvxMethod* mm, int32_t block) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    if (m == nullptr || block < 0 || block >= DVX_BLOCK_COUNT || !m->generated) return -1;
    int32_t unit = m->blocks[block];
    if (unit < 0) return -1;
    return m->owner->units[size_t(unit)].native != nullptr ? 1 : 0;
}

int32_t opFunctionParam(DvxFunction* pf, int32_t k, char* type, int32_t* isArray) noexcept {
    auto* f = reinterpret_cast<Function*>(pf);
    if (f == nullptr) return -1;
    const auto count = static_cast<int32_t>(f->params.size());
    if (k >= 1 && k <= count) {
        const Param& p = f->params[size_t(k - 1)];
        if (type != nullptr) *type = p.isChar ? 'c' : 'n';
        if (isArray != nullptr) *isArray = p.isArray ? 1 : 0;
    }
    return count;
}

QovStatus opStopRuns(DvxExec* ee, int32_t on) noexcept {
    Exec* e = reinterpret_cast<Exec*>(ee);
    if (e == nullptr) return QOV_S_BADARG;
    e->stop.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
    return QOV_OK;
}

const DvxApi kApi = {
    opCreate, opDestroy, opSetupLibrary, opSetupSlots, opSetMode,
    opPushText, opPushBody, opPushPrototype, opSubmit, opParse, opAllocate, opGenerate,
    opSetFormatXml, opMethodByName, opFirstMethod, opNextMethod, opMethodName, opMethodKind,
    opMethodHidden, opSetMethodHidden, opCompilingMethod, opLastError,
    opScope, opFindSymbol, opDeclareSymbol, opDeclareConstant, opSetCharLength, opAliasSymbol,
    opSetState, opStateTest, opSetMatrixCount, opSetArrayDimension, opDeclareArrayElement,
    opSetRuntimeRef, opSetArrayRef, opObjectInstance, opSetLink, opGetLink, opSetData, opGetData,
    opSymbolName, opSymbolType, opSymbolShape, opSymbolFlags,
    opNumAddress, opCharValue, opMatrixValue, opArrayElement, opFillArray, opCopyArray,
    opAssignText, opWriteBack,
    opDefinePdv, opBindNumeric, opBindCharacter, opBindArray, opSetPdvRow, opSetDataVectors,
    opSlotCount, opSlotHandle, opSlotOf, opPrepareSlot, opInitRunRec, opSlotPool, opSlotJournal,
    opCompileJournal, opSetDrawKey,
    opRegisterFunction, opRegisterClass, opRegisterMethod, opObjectName,
    opArgDesc, opSetArgMark, opArgNum, opArgText, opArgArray, opMakeArray, opArgMissingLiteral,
    opSetSiteData, opGetSiteData, opAssignResult, opCallName, opCallJournal,
    opRun, opQuickRun, opRunInit, opRunTerm,
    opFindFunction, opRunFunction, opLangFunction, opBindArrayArg, opCallFunction,
    opSetArrayDimensions, opArrayValue, opStopRuns, opNativeCode,
    opSetSlotLink, opSlotLink,
    opArrayElementSymbol,
    opFunctionParam,
    opNumAddresses,
    opSetSlotJournal,
    opArgArrayText,
    opBindResult,
    opBindResultText,
    opNumAddressesAt,
    opNumAddressesKept,
    opSlotTable,
};

QovStatus versionOneZeroOne(ExtensionRec* rec, int64_t* major, int64_t* minor, int64_t* patch) {
    if (rec == nullptr || major == nullptr || minor == nullptr || patch == nullptr) return QOV_S_BADARG;
    *major = 1;
    *minor = 0;
    *patch = 1;
    return QOV_OK;
}

}  // namespace
}  // namespace dvx

/* The factory of the built-in "dorvex": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_dorvex_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    auto* x = reinterpret_cast<dvx::DorvexPriv*>(
        qovh_ext_record_new(h, j, L"Dorvex Pool", sizeof(dvx::DorvexPriv)));
    if (x == nullptr) return nullptr;
    x->pub.api = &dvx::kApi;
    x->pub.taskInUse = dvx::taskInUse;
    x->pub.base.GetVersion = dvx::versionOneZeroOne;
    x->h = h;
    return &x->pub.base;
}
