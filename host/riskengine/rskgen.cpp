/*
** The methods of the session and the generation pass: method objects by
** name, the default pricing method, the compiler's function libraries, the
** program lists with their 136-byte entries, the prepared methods and the
** generators of the generic and the pricing program. The export's program
** writers call them, the environment loads the methods' source.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "qov/cmpa.h"
#include "qov/risk.h"
#include "qov/sup.h"
#include "rskpool.h"

namespace {

using rskpool::zalloc;

/* The session's generation state, made on first need; null without memory. */
RiskGenState* state(RiskSession* s) {
    if (s == nullptr) return nullptr;
    if (s->gen == nullptr) s->gen = static_cast<RiskGenState*>(zalloc(s, sizeof(RiskGenState)));
    return s->gen;
}

bool sameName(const char* a, int64_t an, const char* b, int64_t bn) {
    if (an != bn) return false;
    for (int64_t i = 0; i < an; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

/* A copy of n bytes from the session pool, NUL-terminated; null without memory. */
char* copyText(RiskSession* s, const char* text, int64_t n) {
    auto* c = static_cast<char*>(zalloc(s, static_cast<uint64_t>(n) + 1));
    if (c != nullptr && n > 0) std::memcpy(c, text, static_cast<size_t>(n));
    return c;
}

/*
** The arguments of a method, from the names its source uses: a name whose
** first part (up to its first '.') is a variable of the session is an
** argument bound to that variable, read or (when the method assigns it)
** written. A last part naming a system-variable suffix is its cast text;
** on a reference variable the node is a reference node, on "_cashflow_" a
** cash-flow variable whose type code follows the suffix, on any other
** variable a cast node. Names that are no variable (the method's own
** intermediates, the pricing program's system variables) are no arguments.
*/
constexpr int32_t kVariableObject = 12;
constexpr int32_t kReferenceKind = 6;
constexpr int32_t kReferenceNode = 6;
constexpr int32_t kCastNode = 10;

constexpr const char* kSuffixes[] = {
    "MAT", "DIM", "LGRID", "NLAG", "LAGS", "NROWS", "NCOLS", "DER", "DER2", "VOL", "SVOL", "MAXDIM",
    "MATDATE", "MATAMT", "REPDATE", "REPAMT", "CFINT", "CFNOTE", "NUM", "OVERLAP", "MTM", "MEAN", "MAX", "MIN",
    "VAR", "VALUE", "VAR_L", "VAR_U", "STD", "MEDIAN", "SECAMT", "MARGVAR", "COMPVAR", "NDIMS", "CONTVAR",
    "CONTES", "ES", "VARWO", "ESWO", "INCVAR", "INCES", "CE", "PE", "EE", "EEE", "EPE", "EEPE",
    "SKEWNESS", "KURTOSIS", "Q1", "Q3", "TAILINDEX", "VAREVT", "CONDEL", "VARPCT", "VARPCT_L", "VARPCT_U", "PFE",
};

/* The type codes of the cash-flow variables by suffix; 0 for any other suffix. */
struct CashflowType {
    const char* suffix;
    int32_t     code;
};
constexpr CashflowType kCashflowTypes[] = {
    {"MATDATE", 250}, {"MATAMT", 251}, {"REPDATE", 252}, {"REPAMT", 253}, {"CFINT", 254},
    {"CFNOTE", 255},  {"NUM", 256},    {"OVERLAP", 257}, {"SECAMT", 258},
};

bool knownSuffix(const char* text, int64_t n) {
    for (const char* k : kSuffixes)
        if (sameName(k, static_cast<int64_t>(std::strlen(k)), text, n)) return true;
    return false;
}

int32_t cashflowType(const char* text, int64_t n) {
    for (const CashflowType& t : kCashflowTypes)
        if (sameName(t.suffix, static_cast<int64_t>(std::strlen(t.suffix)), text, n)) return t.code;
    return 0;
}

/* The session variable named by the first base bytes of a name, or null. */
const RiskVariable* baseVariable(RiskSession* s, RiskSymTable* variables, const char* name, int32_t base) {
    if (variables == nullptr || base <= 0 || base > RSK_NAME_MAX) return nullptr;
    char up[RSK_NAME_MAX];
    for (int32_t k = 0; k < base; ++k) up[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[k])));
    NameValue key{RSK_NAME_MAX, base, up};
    const RiskObjectHeader* h = rsksym(s, variables, &key);
    return h != nullptr && h->type == kVariableObject ? reinterpret_cast<const RiskVariable*>(h) : nullptr;
}

/*
** The argument nodes of the uses, linked in order, after prefix bytes of
** one allocation from pool (*block), their texts after them; *out and
** *block null when no use is an argument. false without memory.
*/
bool argumentsOf(RiskSession* s, QOVPool* pool, const CmpNameUse* uses, int32_t n, uint64_t prefix, void** block,
                 RiskMethodArg** out) {
    *out = nullptr;
    *block = nullptr;
    RiskSymTable* variables = rsp_get_rsksymtbl(s, kVariableObject, 0);
    struct Found {
        const RiskVariable* v;
        int32_t             base;
        int32_t             suffixAt;   /* first byte of the suffix, -1 none */
    };
    Found* found = n > 0 ? static_cast<Found*>(s->pool->alloc(s->pool, sizeof(Found) * static_cast<uint64_t>(n), 0)) : nullptr;
    if (n > 0 && found == nullptr) return false;
    int32_t count = 0;
    uint64_t bytes = 0;
    for (int32_t i = 0; i < n; ++i) {
        const CmpNameUse& u = uses[i];
        int32_t base = 0, last = -1;
        for (int32_t k = 0; k < u.length; ++k)
            if (u.name[k] == '.') {
                if (last < 0) base = k;
                last = k;
            }
        if (last < 0) base = u.length;
        found[i] = Found{baseVariable(s, variables, u.name, base), base, -1};
        const bool cashflow = base == 10 && sameName(u.name, 10, "_cashflow_", 10);
        if (last > 0 && knownSuffix(u.name + last + 1, u.length - last - 1)) found[i].suffixAt = last + 1;
        if (found[i].v == nullptr && !(cashflow && found[i].suffixAt > 0)) continue;
        ++count;
        bytes += static_cast<uint64_t>(u.length) + 1;
    }
    if (count == 0) {
        if (found != nullptr) s->pool->free(s->pool, found);
        return true;
    }
    auto* at = static_cast<uint8_t*>(
        pool->alloc(pool, prefix + sizeof(RiskMethodArg) * static_cast<uint64_t>(count) + bytes, QOV_ALLOC_ZERO));
    if (at == nullptr) {
        s->pool->free(s->pool, found);
        return false;
    }
    *block = at;
    auto* nodes = reinterpret_cast<RiskMethodArg*>(at + prefix);
    char* texts = reinterpret_cast<char*>(nodes + count);
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        const CmpNameUse& u = uses[i];
        const Found& f = found[i];
        const bool cashflow = f.base == 10 && sameName(u.name, 10, "_cashflow_", 10);
        if (f.v == nullptr && !(cashflow && f.suffixAt > 0)) continue;
        RiskMethodArg& a = nodes[k];
        std::memcpy(texts, u.name, static_cast<size_t>(u.length));
        texts[u.length] = '\0';
        a.name = NameValue{u.length, u.length, texts};
        if (f.suffixAt > 0) {
            const int32_t len = u.length - f.suffixAt;
            a.castText = NameValue{len, len, texts + f.suffixAt};
        }
        texts += u.length + 1;
        a.direction = u.assigned ? RSK_ARG_OUT : RSK_ARG_IN;
        a.bound = f.v != nullptr ? &f.v->h : nullptr;
        a.descType = f.v != nullptr && f.v->hostType == 2 && f.suffixAt < 0 ? 'c' : 'n';
        a.declaredLength = a.descType == 'c' ? f.v->valueLength : 8;
        if (cashflow) {
            a.typeCode = f.suffixAt > 0 ? cashflowType(a.castText.text, a.castText.length) : 0;
        } else {
            a.typeCode = f.v->kind >= 250 && f.v->kind <= 258 ? 1 : f.v->kind;
            if (f.v->kind == kReferenceKind) a.nodeKind = kReferenceNode;
            else if (f.suffixAt > 0) a.nodeKind = kCastNode;
        }
        if (k > 0) nodes[k - 1].next = &a;
        ++k;
    }
    s->pool->free(s->pool, found);
    *out = nodes;
    return true;
}

/* A method object of that name (header and an empty payload) from the object pool; null without memory. */
RiskObjectHeader* newMethod(RiskSession* s, const char* name, int64_t len) {
    QOVPool* pool = s->objectPool != nullptr ? s->objectPool : s->pool;
    auto* o = static_cast<RiskObjectHeader*>(pool->alloc(pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
    auto* m = static_cast<RiskMethod*>(pool->alloc(pool, sizeof(RiskMethod), QOV_ALLOC_ZERO));
    if (o == nullptr || m == nullptr) {
        if (o != nullptr) pool->free(pool, o);
        if (m != nullptr) pool->free(pool, m);
        return nullptr;
    }
    rsk_object_names(o);
    const int64_t n = len < RSK_NAME_MAX ? len : RSK_NAME_MAX;
    std::memcpy(o->nameBuf, name, static_cast<size_t>(n));
    std::memcpy(o->usnBuf, name, static_cast<size_t>(n));
    o->name.length = o->usn.length = n;
    o->type = RSK_TYPE_METHOD;
    o->env = s->working;
    o->origin = RSK_ORIGIN_OWN;
    o->payload = m;
    return o;
}

/* Return the pass's program entries to the free list and free the prepared methods. */
void emptyLists(RiskSession* s, RiskGenState* g) {
    if (g->entries != nullptr) {
        g->entriesTail->next = g->freeEntries;
        g->freeEntries = g->entries;
    }
    g->entries = g->entriesTail = nullptr;
    rskpool::freeChain(s, g->prepared);
    g->prepared = g->preparedTail = nullptr;
    g->pass = g->pass + 1 != 0 ? g->pass + 1 : 1;
}

void emptyProgram(RiskSession* s, RiskGenState* g) {
    rskpool::freeChain(s, g->program.functions);
    rskpool::freeChain(s, g->program.protoRefs);
    g->program = RiskGenProgram{};
}

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '#'; }

/* Where a scan of source lines stands at the end of a line. */
struct CallScan {
    bool        comment;         /* inside a comment that goes on */
    const char* pending;         /* a name that ended its line: a call when the next line opens with "(" */
    int64_t     pendingLen;
};

/* Case-blind FNV-1a hash of a name. */
uint64_t nameHash(const char* text, int64_t len) {
    uint64_t h = 1469598103934665603ull;
    for (int64_t i = 0; i < len; ++i) {
        h ^= static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(text[i])));
        h *= 1099511628211ull;
    }
    return h;
}

/*
** The marking of a generation pass: the program's functions by name (an
** open-addressed table, a name of several libraries in several slots) and
** the work list of functions marked and not yet scanned.
*/
struct Marker {
    RiskGenFunction** slots;     /* mask + 1 slots, null empty */
    uint64_t          mask;
    RiskGenFunction** work;      /* one entry per function at most: it enters when first marked */
    int32_t           count;
};

/* Mark every unmarked function of that name and push it onto the work list. */
void markName(Marker* k, const char* name, int64_t len) {
    for (uint64_t i = nameHash(name, len) & k->mask; k->slots[i] != nullptr; i = (i + 1) & k->mask) {
        RiskGenFunction* f = k->slots[i];
        if ((f->flags1 & 0x40) != 0 || !sameName(f->name.text, f->name.length, name, len)) continue;
        f->flags1 |= 0x40;
        k->work[k->count++] = f;
    }
}

/*
** Mark every program function that one line calls: a name followed by "("
** (also on the next line), outside quoted texts and comments and not after
** a dot. Newly marked functions are pushed onto the work list.
*/
void markCalls(Marker* k, const char* text, int64_t len, CallScan* scan) {
    int64_t i = 0;
    if (scan->pending != nullptr) {
        while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i < len && text[i] == '(') markName(k, scan->pending, scan->pendingLen);
        if (i < len) scan->pending = nullptr;
    }
    while (i < len) {
        const char c = text[i];
        if (scan->comment) {
            if (c == '*' && i + 1 < len && text[i + 1] == '/') {
                scan->comment = false;
                ++i;
            }
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < len && text[i + 1] == '*') {
            scan->comment = true;
            i += 2;
            continue;
        }
        if (c == '\'' || c == '"') {
            ++i;
            while (i < len && text[i] != c) ++i;
            ++i;
            continue;
        }
        if (!identStart(c) || (i > 0 && (identChar(text[i - 1]) || text[i - 1] == '.'))) {
            ++i;
            continue;
        }
        const int64_t start = i;
        while (i < len && identChar(text[i])) ++i;
        int64_t j = i;
        while (j < len && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j >= len) {
            scan->pending = text + start;
            scan->pendingLen = i - start;
        } else if (text[j] == '(') {
            markName(k, text + start, i - start);
        }
    }
}

/* Mark the calls of a method's source lines; comment statements ('*' first) are passed over. */
void markMethod(Marker* k, const RiskObjectHeader* o) {
    const auto* m = o != nullptr ? static_cast<const RiskMethod*>(o->payload) : nullptr;
    if (m == nullptr) return;
    CallScan scan{};
    for (int32_t l = 0; l < m->lineCount; ++l) {
        const RiskMethodLine& line = m->lines[l];
        if (line.text == nullptr || line.length <= 0) continue;
        int32_t b = 0;
        while (b < line.length && line.text[b] == ' ') ++b;
        if (!scan.comment && b < line.length && line.text[b] == '*') continue;
        markCalls(k, line.text, line.length, &scan);
    }
}

}  // namespace

extern "C" {

RiskFuncLib* cmpglib(RiskSession* s, QOVPool*) { return s != nullptr && s->gen != nullptr ? s->gen->libraries : nullptr; }

int32_t rskfund(RiskSession* s, const char* library, int32_t libraryLen, const char* name, int32_t nameLen,
                const char* const* lines, const int32_t* lens, int32_t lineCount) {
    if (s == nullptr || library == nullptr || libraryLen <= 0 || name == nullptr || nameLen <= 0 || lineCount < 0 ||
        (lineCount > 0 && (lines == nullptr || lens == nullptr)))
        return 1;
    RiskGenState* g = state(s);
    if (g == nullptr) return 2;
    RiskFuncLib* lib = g->libraries;
    while (lib != nullptr && !sameName(lib->name, lib->nameLen, library, libraryLen)) lib = lib->next;
    if (lib == nullptr) {
        lib = static_cast<RiskFuncLib*>(zalloc(s, sizeof(RiskFuncLib)));
        if (lib == nullptr || (lib->name = copyText(s, library, libraryLen)) == nullptr) {
            if (lib != nullptr) s->pool->free(s->pool, lib);
            return 2;
        }
        lib->nameLen = libraryLen;
        if (g->librariesTail != nullptr) g->librariesTail->next = lib;
        else g->libraries = lib;
        g->librariesTail = lib;
    }
    int64_t bytes = 0;
    for (int32_t i = 0; i < lineCount; ++i) {
        if (lens[i] < 0 || (lens[i] > 0 && lines[i] == nullptr)) return 1;
        bytes += lens[i] + 1;
    }
    auto* source = static_cast<char*>(zalloc(s, static_cast<uint64_t>(bytes) + 1));
    char* fname = copyText(s, name, nameLen);
    if (source == nullptr || fname == nullptr) {
        if (source != nullptr) s->pool->free(s->pool, source);
        if (fname != nullptr) s->pool->free(s->pool, fname);
        return 2;
    }
    char* at = source;
    for (int32_t i = 0; i < lineCount; ++i) {
        if (lens[i] > 0) std::memcpy(at, lines[i], static_cast<size_t>(lens[i]));
        at += lens[i] + 1;
    }
    RiskFunction* f = lib->functions;
    while (f != nullptr && !sameName(f->name.text, f->name.length, name, nameLen)) f = f->next;
    if (f != nullptr) {
        s->pool->free(s->pool, const_cast<char*>(f->source));
        s->pool->free(s->pool, f->name.text);
    } else {
        f = static_cast<RiskFunction*>(zalloc(s, sizeof(RiskFunction)));
        if (f == nullptr) {
            s->pool->free(s->pool, source);
            s->pool->free(s->pool, fname);
            return 2;
        }
        if (lib->functionsTail != nullptr) lib->functionsTail->next = f;
        else lib->functions = f;
        lib->functionsTail = f;
    }
    f->name = NameValue{nameLen, nameLen, fname};
    f->source = source;
    f->lineCount = lineCount;
    return 0;
}

RiskObjectHeader* rsktrn(RiskSession* s, const NameValue* method) {
    if (s == nullptr || method == nullptr || method->text == nullptr || method->length <= 0) return nullptr;
    RiskSymTable* t = rsp_get_rsksymtbl(s, RSK_TYPE_METHOD, 0);
    if (t == nullptr) return nullptr;
    if (RiskObjectHeader* o = rsksym(s, t, method)) return o;
    RiskObjectHeader* o = newMethod(s, method->text, method->length);
    if (o == nullptr) return nullptr;
    if (rsksymd(s, t, &o->name, o) != 0) return nullptr;
    return o;
}

int32_t rsktrnd(RiskSession* s, const RiskMethodDetails* d, RiskObjectHeader* entry, RiskObjectHeader** out) {
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || d == nullptr || d->label.length < 0 || (d->label.length > 0 && d->label.text == nullptr))
        return 1;
    RiskObjectHeader* o = entry;
    if (o == nullptr) {
        if (d->name.text == nullptr || d->name.length <= 0) return 1;
        if ((o = rsktrn(s, &d->name)) == nullptr) return 2;
    }
    if (o->type != RSK_TYPE_METHOD || o->payload == nullptr) return 1;
    auto* m = static_cast<RiskMethod*>(o->payload);
    char* label = nullptr;
    if (d->label.length > 0 && (label = copyText(s, d->label.text, d->label.length)) == nullptr) return 2;
    m->kind = d->kind != 0 ? d->kind : 'N';
    if (m->text.text != nullptr) s->pool->free(s->pool, m->text.text);
    m->text = NameValue{d->label.length, d->label.length, label};
    if (out != nullptr) *out = o;
    return 0;
}

int32_t rsktrni(RiskSession* s, RiskObjectHeader* method, const RiskMethodItems* it, int32_t mode) {
    if (s == nullptr || method == nullptr || method->type != RSK_TYPE_METHOD || method->payload == nullptr ||
        it == nullptr || (mode != RSK_TRNI_LOAD && mode != RSK_TRNI_CHECK))
        return 1;
    if (it->size < 0 || it->lineCount < 0 || it->blockCount < 0 || (it->size > 0 && it->text == nullptr) ||
        (it->blockCount > 0 && it->blocks == nullptr))
        return 1;
    /* every counted line ends inside the text */
    int64_t at = 0;
    for (int32_t i = 0; i < it->lineCount; ++i) {
        const void* nul = at < it->size ? std::memchr(it->text + at, '\0', static_cast<size_t>(it->size - at)) : nullptr;
        if (nul == nullptr) return 1;
        at = static_cast<const char*>(nul) - it->text + 1;
    }
    auto* m = static_cast<RiskMethod*>(method->payload);
    QOVPool* pool = s->objectPool != nullptr ? s->objectPool : s->pool;

    RiskMethodVar* vars = nullptr;
    int32_t varCount = 0;
    /* the names the source uses: a check refuses a source that does not compile; a load (of a
       source checked when it was stored) installs one the front end cannot read without arguments */
    CmpNameUse* uses = nullptr;
    int32_t n = 0;
    {
        CmpErrorContext err{};
        const QovStatus rc = cmpmnames(it->text, it->size, it->lineCount, s->pool, &uses, &n, &err);
        if (rc == CMPA_S_FRONTEND && mode == RSK_TRNI_CHECK) {
            xpslog("%1zThe method %.*s does not compile: line %d, column %d: %s", static_cast<int32_t>(method->name.length),
                   method->name.text, static_cast<int32_t>(err.position / 256), static_cast<int32_t>(err.position % 256),
                   err.text != nullptr ? err.text : "");
            return 1;
        }
        if (rc == QOV_S_NOMEM) return 2;
        if (rc != 0 && (rc != CMPA_S_FRONTEND || mode == RSK_TRNI_CHECK)) return 1;
        if (rc != 0) uses = nullptr, n = 0;
    }
    /* the argument nodes share the allocation of the line table, after its entries */
    const uint64_t lineBytes = sizeof(RiskMethodLine) * static_cast<uint64_t>(it->lineCount);
    void* lineBlock = nullptr;
    RiskMethodArg* args = nullptr;
    if (!argumentsOf(s, pool, uses, n, lineBytes, &lineBlock, &args)) {
        if (uses != nullptr) s->pool->free(s->pool, uses);
        return 2;
    }
    if (mode == RSK_TRNI_CHECK) {
        uint64_t bytes = 0;
        for (int32_t i = 0; i < n; ++i) bytes += static_cast<uint64_t>(uses[i].length) + 1;
        if (n > 0) {
            vars = static_cast<RiskMethodVar*>(
                pool->alloc(pool, sizeof(RiskMethodVar) * static_cast<uint64_t>(n) + bytes, QOV_ALLOC_ZERO));
            if (vars == nullptr) {
                s->pool->free(s->pool, uses);
                if (lineBlock != nullptr) pool->free(pool, lineBlock);
                return 2;
            }
        }
        const RiskGenState* g = s->gen;
        char* texts = reinterpret_cast<char*>(vars + n);
        RiskSymTable* variables = rsp_get_rsksymtbl(s, 12, 0);
        for (int32_t i = 0; i < n; ++i) {
            const CmpNameUse& u = uses[i];
            RiskMethodVar& v = vars[i];
            std::memcpy(texts, u.name, static_cast<size_t>(u.length) + 1);
            v.name = NameValue{u.length, u.length, texts};
            texts += u.length + 1;
            v.typeCode = 1;
            v.category = RSK_MVAR_INTERMEDIATE;
            /* a session variable: the name up to its suffix */
            int32_t base = 0;
            while (base < u.length && u.name[base] != '.') ++base;
            char up[RSK_NAME_MAX];
            const RiskObjectHeader* h = nullptr;
            if (variables != nullptr && base > 0 && base <= RSK_NAME_MAX) {
                for (int32_t k = 0; k < base; ++k) up[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(u.name[k])));
                NameValue key{RSK_NAME_MAX, base, up};
                h = rsksym(s, variables, &key);
            }
            if (h != nullptr && h->type == 12) {
                const auto* rv = reinterpret_cast<const RiskVariable*>(h);
                v.typeCode = rv->kind > 0 ? rv->kind : rv->hostType == 2 ? 2 : 1;
                v.category = u.assigned ? RSK_MVAR_OUTPUT : RSK_MVAR_INPUT;
                continue;
            }
            for (auto* sym = g != nullptr ? static_cast<const CmpSymbol*>(g->offered) : nullptr; sym != nullptr;
                 sym = sym->next) {
                if (!sameName(sym->name, sym->length, u.name, u.length)) continue;
                if (sym->typeCode > 0) v.typeCode = sym->typeCode;
                if ((sym->flags & CMPA_SYM_INTERMEDIATE) == 0 && ((sym->flags & CMPA_SYM_INPUT) != 0 || sym->type1 == 'm'))
                    v.category = u.assigned ? RSK_MVAR_OUTPUT : RSK_MVAR_INPUT;
                break;
            }
        }
        varCount = n;
    }
    if (uses != nullptr) s->pool->free(s->pool, uses);

    auto* source = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(it->size) + 1, 0));
    auto* lines = lineBlock != nullptr   ? static_cast<RiskMethodLine*>(lineBlock)
                  : it->lineCount > 0 ? static_cast<RiskMethodLine*>(pool->alloc(pool, lineBytes, 0))
                                      : nullptr;
    auto* blocks = it->blockCount > 0 ? static_cast<int32_t*>(pool->alloc(
                                            pool, 12 * static_cast<uint64_t>(it->blockCount), 0))
                                      : nullptr;
    if (source == nullptr || (it->lineCount > 0 && lines == nullptr) || (it->blockCount > 0 && blocks == nullptr)) {
        for (void* p : {static_cast<void*>(source), static_cast<void*>(lines), static_cast<void*>(blocks),
                        static_cast<void*>(vars)})
            if (p != nullptr) pool->free(pool, p);
        return 2;
    }
    if (it->size > 0) std::memcpy(source, it->text, static_cast<size_t>(it->size));
    source[it->size] = '\0';
    at = 0;
    for (int32_t i = 0; i < it->lineCount; ++i) {
        const auto len = static_cast<int32_t>(std::strlen(source + at));
        lines[i] = RiskMethodLine{len, source + at};
        at += len + 1;
    }
    if (it->blockCount > 0) std::memcpy(blocks, it->blocks, 12 * static_cast<size_t>(it->blockCount));
    /* what an earlier install left (lines made elsewhere stay their maker's, and so does an
       argument list): an install's own arguments follow its line entries */
    const bool ownArgs = m->args == nullptr || (m->source != nullptr && m->lines != nullptr &&
                                                m->args == reinterpret_cast<RiskMethodArg*>(m->lines + m->lineCount));
    if (m->source != nullptr) {
        pool->free(pool, m->source);
        if (m->lines != nullptr) pool->free(pool, m->lines);
    }
    if (m->blocks != nullptr) pool->free(pool, m->blocks);
    if (m->vars != nullptr) pool->free(pool, m->vars);
    m->source = source;
    m->lines = lines;
    m->lineCount = it->lineCount;
    m->blocks = blocks;
    m->blockCount = it->blockCount;
    m->vars = vars;
    m->varCount = varCount;
    if (ownArgs) m->args = args;
    return 0;
}

int32_t rsktrnf(RiskSession* s, void* payload) {
    auto* m = static_cast<RiskMethod*>(payload);
    if (s == nullptr || m == nullptr) return 1;
    QOVPool* pool = s->objectPool != nullptr ? s->objectPool : s->pool;
    /* an install's line table carries its argument nodes; lines and arguments made elsewhere are their maker's */
    if (m->source != nullptr) {
        pool->free(pool, m->source);
        if (m->lines != nullptr) pool->free(pool, m->lines);
    }
    if (m->blocks != nullptr) pool->free(pool, m->blocks);
    if (m->vars != nullptr) pool->free(pool, m->vars);
    if (m->text.text != nullptr) s->pool->free(s->pool, m->text.text);
    *m = RiskMethod{};
    pool->free(pool, m);
    return 0;
}

int32_t rsktrndel(RiskSession* s, RiskObjectHeader* method) {
    if (s == nullptr || method == nullptr || method->type != RSK_TYPE_METHOD) return 1;
    const auto* compiler = static_cast<const CmpRecord*>(s->compiler);
    if (compiler == nullptr || compiler->entries == nullptr || compiler->entries->deleteMethod == nullptr) return 1;
    /* without a compiler record the delete takes the object's name and environment */
    compiler->entries->deleteMethod(nullptr, method);
    if (RiskGenState* g = s->gen; g != nullptr) {
        RiskPrepared* keptTail = nullptr;
        for (RiskPrepared** at = &g->prepared; *at != nullptr;) {
            RiskPrepared* p = *at;
            if (p->method != method) {
                keptTail = p;
                at = &p->next;
                continue;
            }
            *at = p->next;
            s->pool->free(s->pool, p);
        }
        g->preparedTail = keptTail;
        RiskProgEntry* entriesTail = nullptr;
        for (RiskProgEntry** at = &g->entries; *at != nullptr;) {
            RiskProgEntry* e = *at;
            if (e->method != method) {
                entriesTail = e;
                at = &e->next;
                continue;
            }
            *at = e->next;
            e->next = g->freeEntries;
            g->freeEntries = e;
        }
        g->entriesTail = entriesTail;
        if (g->defaultPricing == method) g->defaultPricing = nullptr;
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < s->rftCount; ++i)
        if (s->rftEntries[i].object != method) s->rftEntries[kept++] = s->rftEntries[i];
    s->rftCount = kept;
    method->deleted = 1;
    method->loadState = RSK_LOAD_HEADER;
    return 0;
}

int32_t rskcmp0(RiskSession* s, const char* model) {
    RiskGenState* g = state(s);
    if (g == nullptr) return 1;
    std::snprintf(g->checkModel, sizeof g->checkModel, "%s", model != nullptr ? model : "");
    g->offered = nullptr;
    g->checksPrepared = 1;
    return 0;
}

int32_t rskcmpof(RiskSession* s, const void* symbols) {
    RiskGenState* g = state(s);
    if (g == nullptr) return 1;
    g->offered = symbols;
    return 0;
}

RiskObjectHeader* rskdfltpm(RiskSession* s) {
    RiskGenState* g = state(s);
    if (g == nullptr) return nullptr;
    if (g->defaultPricing == nullptr) {
        g->defaultPricing = newMethod(s, RSK_DEFAULT_PRICING_METHOD, sizeof RSK_DEFAULT_PRICING_METHOD - 1);
        if (g->defaultPricing == nullptr) return nullptr;
        g->defaultPricing->loadState = RSK_LOAD_COMPLETE;
        static_cast<RiskMethod*>(g->defaultPricing->payload)->kind = 'P';
    }
    return g->defaultPricing;
}

int32_t rskicmp(void*, void*, RiskSession* s, int32_t) {
    RiskGenState* g = state(s);
    if (g == nullptr || rskcmpnew(s) != 0) return 1;
    if (g->compiler == nullptr) {
        g->compiler = static_cast<RiskGenCompiler*>(zalloc(s, sizeof(RiskGenCompiler)));
        if (g->compiler == nullptr) return 1;
        g->compiler->session = s;
    }
    emptyLists(s, g);
    g->passOpen = 0;
    return 0;
}

int32_t rskmem0(RiskSession* s) {
    RiskGenState* g = state(s);
    if (g == nullptr) return 1;
    emptyProgram(s, g);
    g->passOpen = 1;
    return 0;
}

int32_t rskrsvt(RiskSession* s, RiskObjectHeader* method, RiskObjectHeader* owner) {
    RiskGenState* g = state(s);
    if (g == nullptr || method == nullptr) return g == nullptr ? 2 : 1;
    /* a method with its payload carries the list it is on, so that preparing many stays linear */
    auto* m = static_cast<RiskMethod*>(method->payload);
    if (g->pass == 0) g->pass = 1;
    if (m != nullptr && m->preparedIn == g->pass) return 0;
    for (RiskPrepared* p = g->prepared; m == nullptr && p != nullptr; p = p->next)
        if (p->method == method) return 0;
    auto* p = static_cast<RiskPrepared*>(zalloc(s, sizeof(RiskPrepared)));
    if (p == nullptr) return 2;
    if (m != nullptr) m->preparedIn = g->pass;
    p->method = method;
    p->owner = owner;
    if (g->preparedTail != nullptr) g->preparedTail->next = p;
    else g->prepared = p;
    g->preparedTail = p;
    return 0;
}

int32_t rskprogadd(RiskSession* s, RiskObjectHeader* method, int32_t list) {
    RiskGenState* g = state(s);
    if (g == nullptr) return 2;
    if (g->freeEntries == nullptr) {
        auto* block = static_cast<RiskProgEntry*>(zalloc(s, static_cast<uint64_t>(RSK_PROG_BLOCK_BYTES)));
        if (block == nullptr) return 2;
        for (int32_t i = 0; i + 1 < RSK_PROG_BLOCK_ENTRIES; ++i) block[i].next = &block[i + 1];
        g->freeEntries = block;
    }
    RiskProgEntry* e = g->freeEntries;
    g->freeEntries = e->next;
    *e = RiskProgEntry{};
    e->type = RSK_PROG_METHOD;
    e->list = list;
    e->method = method;
    if (g->entriesTail != nullptr) g->entriesTail->next = e;
    else g->entries = e;
    g->entriesTail = e;
    return 0;
}

int32_t rskgen0(RiskSession* s) {
    RiskGenState* g = state(s);
    if (g == nullptr || g->passOpen == 0) return 1;
    emptyProgram(s, g);
    RiskGenFunction* tail = nullptr;
    for (RiskFuncLib* lib = g->libraries; lib != nullptr; lib = lib->next) {
        for (RiskFunction* f = lib->functions; f != nullptr; f = f->next) {
            auto* gf = static_cast<RiskGenFunction*>(zalloc(s, sizeof(RiskGenFunction)));
            if (gf == nullptr) return 2;
            gf->context = f;
            gf->source = f->source;
            gf->lineCount = f->lineCount;
            gf->name = f->name;
            if (tail != nullptr) tail->next = gf;
            else g->program.functions = gf;
            tail = gf;
        }
    }
    return 0;
}

}  // extern "C"

namespace {

/* A line that is the end marker, blanks around it allowed. */
bool endMarker(const char* text, int64_t len) {
    int64_t b = 0;
    while (b < len && text[b] == ' ') ++b;
    while (len > b && text[len - 1] == ' ') --len;
    constexpr int64_t n = sizeof RSK_END_OF_INPUT - 1;
    return len - b == n && std::memcmp(text + b, RSK_END_OF_INPUT, n) == 0;
}

/*
** Read the compiler session's input through its next end marker (or to
** its last line): every line read leaves the input, and the calls of the
** lines before the marker are marked (k null: read without marking).
*/
void readInput(RiskSession* s, RiskGenCompiler* c, Marker* k) {
    if (c == nullptr || c->input == nullptr) return;
    RiskGenInput* first = c->input;
    RiskGenInput* last = nullptr;
    CallScan scan{};
    for (RiskGenInput* in = first; in != nullptr; in = in->next) {
        last = in;
        if (endMarker(in->text, in->length)) {
            ++c->endsRead;
            break;
        }
        if (k == nullptr) continue;
        int32_t b = 0;
        while (b < in->length && in->text[b] == ' ') ++b;
        if (scan.comment || b >= in->length || in->text[b] != '*') markCalls(k, in->text, in->length, &scan);
    }
    /* the lines read leave the input (freed only now: a scan may hold a name of an earlier line) */
    c->input = last->next;
    if (c->input == nullptr) c->inputTail = nullptr;
    last->next = nullptr;
    for (RiskGenInput* in = first; in != nullptr;) {
        RiskGenInput* next = in->next;
        s->pool->free(s->pool, in->text);
        s->pool->free(s->pool, in);
        in = next;
    }
}

/*
** Mark the program's functions that the pass's prepared and listed
** methods call (with methods) and the lines of the compiler session's
** input call, and what those functions call in turn: 0, or 1 without an
** open pass or memory.
*/
int32_t markProgram(RiskSession* s, bool transformations = false, bool methods = true) {
    RiskGenState* g = state(s);
    if (g == nullptr || g->passOpen == 0) return 1;
    RiskGenProgram* p = &g->program;
    int32_t total = 0;
    for (RiskGenFunction* f = p->functions; f != nullptr; f = f->next) ++total;
    if (total == 0) {
        readInput(s, g->compiler, nullptr);
        return 0;
    }
    uint64_t size = 16;
    while (size < 2 * static_cast<uint64_t>(total)) size *= 2;
    Marker k{};
    k.mask = size - 1;
    k.slots = static_cast<RiskGenFunction**>(zalloc(s, sizeof(RiskGenFunction*) * size));
    k.work = static_cast<RiskGenFunction**>(zalloc(s, sizeof(RiskGenFunction*) * static_cast<uint64_t>(total)));
    if (k.slots == nullptr || k.work == nullptr) {
        if (k.slots != nullptr) s->pool->free(s->pool, k.slots);
        if (k.work != nullptr) s->pool->free(s->pool, k.work);
        return 1;
    }
    for (RiskGenFunction* f = p->functions; f != nullptr; f = f->next) {
        uint64_t i = nameHash(f->name.text, f->name.length) & k.mask;
        while (k.slots[i] != nullptr) i = (i + 1) & k.mask;
        k.slots[i] = f;
        if ((f->flags1 & 0x40) != 0) k.work[k.count++] = f;
    }
    for (RiskPrepared* m = g->prepared; methods && m != nullptr; m = m->next) markMethod(&k, m->method);
    for (RiskProgEntry* e = g->entries; methods && e != nullptr; e = e->next) markMethod(&k, e->method);
    for (int32_t i = 0; methods && transformations && i < s->rftCount; ++i)
        if (s->rftEntries[i].type == RSK_RFT_METHOD) markMethod(&k, s->rftEntries[i].object);
    readInput(s, g->compiler, &k);
    for (int32_t next = 0; next < k.count; ++next) {
        const RiskGenFunction* f = k.work[next];
        RiskGenLines it{};
        CallScan scan{};
        for (const char* line = cmpgfsrc(&it, f); line != nullptr; line = cmpgsrc(&it))
            markCalls(&k, line, static_cast<int64_t>(std::strlen(line)), &scan);
    }
    s->pool->free(s->pool, k.slots);
    s->pool->free(s->pool, k.work);
    return 0;
}

}  // namespace

extern "C" {

int32_t rskgenveo(RiskSession* s) { return markProgram(s); }
int32_t rskgenveoc(RiskSession* s) { return markProgram(s); }
int32_t rskgenveoq(RiskSession* s) { return markProgram(s); }
int32_t rskgenveor(RiskSession* s) { return markProgram(s); }
int32_t rskgenveomit(RiskSession* s) { return markProgram(s); }
int32_t rskgenveopv(RiskSession* s) { return markProgram(s); }

int32_t rskgenveorft(RiskSession* s, const RiskObjectHeader* project) {
    int32_t st = rskgen0(s);
    if (st == 0) st = rskresveorft(s, project);
    return st != 0 ? st : markProgram(s, true);
}

RiskGenProgram* rskgenprog(RiskSession* s) { return s != nullptr && s->gen != nullptr ? &s->gen->program : nullptr; }

RiskGenCompiler* rskgencmp(RiskSession* s) { return s != nullptr && s->gen != nullptr ? s->gen->compiler : nullptr; }

uint8_t* rskgeneoi(RiskGenCompiler* c) {
    if (c == nullptr) return nullptr;
    const RiskGenState* g = c->session != nullptr ? c->session->gen : nullptr;
    if (g != nullptr && g->program.currentFunction != nullptr) {
        /* the current function is a library function of this session's compiler */
        for (RiskFuncLib* lib = g->libraries; lib != nullptr; lib = lib->next)
            for (RiskFunction* f = lib->functions; f != nullptr; f = f->next)
                if (f == g->program.currentFunction) return &f->endOfInput;
    }
    return &c->endOfInput;
}

int32_t rskpush(RiskGenCompiler* c, const char* text, int32_t length, int32_t mode) {
    if (c == nullptr || c->session == nullptr || text == nullptr || length < 0 || mode != RSK_PUSH_LINE) return 1;
    RiskSession* s = c->session;
    const int64_t n = length > 0 ? length : static_cast<int64_t>(std::strlen(text));
    if (n > INT32_MAX - 1) return 1;
    auto* in = static_cast<RiskGenInput*>(zalloc(s, sizeof(RiskGenInput)));
    char* copy = in != nullptr ? copyText(s, text, n) : nullptr;
    if (copy == nullptr) {
        if (in != nullptr) s->pool->free(s->pool, in);
        return 2;
    }
    in->text = copy;
    in->length = static_cast<int32_t>(n);
    if (c->inputTail != nullptr) c->inputTail->next = in;
    else c->input = in;
    c->inputTail = in;
    if (!endMarker(copy, n) || *rskgeneoi(c) == 0) return 0;
    /* the input has ended: read it now, into the pass's program when one is open */
    const RiskGenState* g = s->gen;
    if (g == nullptr || g->passOpen == 0) {
        readInput(s, c, nullptr);
        return 0;
    }
    return markProgram(s, false, false) == 0 ? 0 : 2;
}

}  // extern "C"
