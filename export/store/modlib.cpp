/*
** The model library and the compiled-model routines the Monte Carlo store
** writer calls: the models' parameter tables read from their catalogue
** entries, their variables and covariance set up, and each compiled model
** written as an item of the store (layout in docs/monte-carlo-store.md).
*/
#include "modlib.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "qov/tables.h"
#include "qovcmp.h"
#include "rskeds.h"

namespace {

constexpr uint32_t kTag = 0x6C646F6Du; /* "modl" */
// Checked before the buffer is allocated, so an entry reporting a larger size is answered as
// unreadable and no memory is asked for.
constexpr int64_t kTableBytesMax = 16 * 1024 * 1024;

// These numbers leave modmung through *status and are listed with its declaration in modlib.h, so
// a changed value must be changed there too. Zero stands for success throughout.
enum MungStatus : int32_t {
    kUnreadable = 1,
    kBadLine = 2,
    kNoVariable = 3,
    kTooMany = 4,
    kTwice = 5,
    kBadCorrelation = 6,
    kNoMemory = 7,
};

/* A variable while the tables are read. */
struct PendingVar {
    // Room for 32 characters and a NUL; readLine refuses longer names before it copies.
    char name[33];
    int32_t nameLen;
    double mean;
    double sd;
};

/* A correlation while the tables are read: positions in the set-up's list. */
struct PendingCorr {
    int32_t a, b;
    double rho;
};

// What the models read so far have added up to. vars has fixed room for MODL_VARS_MAX entries,
// while corrs starts null and grows; both come from malloc and are freed by modmung on success and
// failure alike.
struct Reading {
    PendingVar* vars;
    int32_t n;
    PendingCorr* corrs;
    int32_t corrCount;
    int32_t corrCap;
    int32_t warning;
};

bool sameName(const char* a, int32_t al, const char* b, int32_t bl) { return al == bl && wzbcup(a, b, al) == 0; }

/* The text's dot-separated parts into parts/lens; their number. */
int32_t splitDots(const char* t, int32_t len, const char** parts, int32_t* lens, int32_t max) {
    int32_t n = 0, from = 0;
    // The end of the text counts as a last dot, so the final part is closed by the same code.
    // Empty parts count: "a..b" gives 3 with a middle length of 0, and an empty text gives 1.
    for (int32_t i = 0; i <= len; ++i) {
        if (i < len && t[i] != '.') continue;
        if (n < max) {
            parts[n] = t + from;
            lens[n] = i - from;
        }
        // Counted even when there is no room to store the part, so a caller that compares the
        // result with max also refuses names with too many levels.
        ++n;
        from = i + 1;
    }
    return n;
}

/* The catalogue entry a table name "lib.catalogue.entry.MODPARMS" names, read whole into text (malloc). */
int32_t readTable(const char* table, int32_t len, char** text, int64_t* size) {
    const char* parts[4];
    int32_t lens[4];
    // Four stored parts are certain only once the count has matched, which is why that test comes
    // before the uses of lens.
    if (splitDots(table, len, parts, lens, 4) != 4 || lens[0] < 1 || lens[0] > 8 || lens[1] < 1 || lens[2] < 1 ||
        !sameName(parts[3], lens[3], "MODPARMS", 8))
        return kUnreadable;
    // Eight blanks and a NUL: a shorter library name stays blank-padded, so "work" becomes "WORK"
    // and four blanks.
    char libref[9] = "        ";
    qovcmp_upcase(parts[0], libref, lens[0]);
    XoCatalog* c = nullptr;
    if (xlopen(libref, parts[1], lens[1], 1, &c) != XO_OK || c == nullptr) return kUnreadable;
    XoCatEntry* e = nullptr;
    int32_t rc = kUnreadable;
    if (xlmopen(c, parts[2], lens[2], "MODPARMS", 1, &e) == XO_OK && e != nullptr) {
        int64_t n = 0;
        XoMemberAttr attr{};
        if (xlminfo(e, &n, &attr) == XO_OK && n >= 0 && n <= kTableBytesMax) {
            *text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
            int64_t got = 0;
            if (*text == nullptr) rc = kNoMemory;
            else if (xlmread(e, *text, n, &got) == XO_OK && got == n) rc = 0;
            *size = n;
        }
        xlmclose(e, 1, nullptr);
    }
    xlclose(c);
    return rc;
}

/* The next blank-separated word of [*p, end) into w/wl; false at the end. */
bool word(const char** p, const char* end, const char** w, int32_t* wl) {
    while (*p < end && (**p == ' ' || **p == '\t')) ++*p;
    if (*p >= end) return false;
    *w = *p;
    while (*p < end && **p != ' ' && **p != '\t') ++*p;
    *wl = static_cast<int32_t>(*p - *w);
    return true;
}

// The word is copied because strtod needs a terminated string and the table text has none. The
// whole word must be consumed and the value finite, so "1.5x", "inf" and words of 64 or more
// characters are refused.
bool number(const char* w, int32_t wl, double* v) {
    char buf[64];
    if (wl <= 0 || wl >= static_cast<int32_t>(sizeof buf)) return false;
    std::memcpy(buf, w, static_cast<size_t>(wl));
    buf[wl] = '\0';
    char* endp = nullptr;
    *v = std::strtod(buf, &endp);
    return endp == buf + wl && std::isfinite(*v);
}

// from sets the scope of the search: 0 looks through the variables of all models read so far, a
// model's first position looks through that model alone.
int32_t findVar(const Reading& r, int32_t from, const char* w, int32_t wl) {
    for (int32_t i = from; i < r.n; ++i)
        if (sameName(r.vars[i].name, r.vars[i].nameLen, w, wl)) return i;
    return -1;
}

/* One line of a model whose variables start at first. */
int32_t readLine(Reading& r, int32_t first, const char* p, const char* end) {
    const char* w = nullptr;
    int32_t wl = 0;
    // A blank line has no first word. A word that merely starts with '*' makes the line a comment
    // too, so "*VAR x 0 1" is skipped.
    if (!word(&p, end, &w, &wl) || w[0] == '*') return 0;
    const char* a[4];
    int32_t al[4];
    int32_t k = 0;
    while (k < 4 && word(&p, end, &a[k], &al[k])) ++k;
    const char* extra = nullptr;
    int32_t extraLen = 0;
    if (word(&p, end, &extra, &extraLen)) return kBadLine;
    if (sameName(w, wl, "VAR", 3)) {
        PendingVar v{};
        if (k != 3 || al[0] > 32 || !number(a[1], al[1], &v.mean) || !number(a[2], al[2], &v.sd) || v.sd < 0)
            return kBadLine;
        // Names must be unique across models, not just within one, because the set-up joins them
        // into a single list.
        if (findVar(r, 0, a[0], al[0]) >= 0) return kTwice;
        if (r.n >= MODL_VARS_MAX) return kTooMany;
        qovcmp_upcase(a[0], v.name, al[0]);
        v.nameLen = al[0];
        r.vars[r.n++] = v;
        return 0;
    }
    if (sameName(w, wl, "CORR", 4)) {
        double rho = 0;
        if (k != 3 || !number(a[2], al[2], &rho)) return kBadLine;
        // Searching from first keeps a correlation inside its own model. Both variables must
        // already have been read, so a CORR line placed before one of its VAR lines ends in
        // kBadCorrelation.
        const int32_t i = findVar(r, first, a[0], al[0]), j = findVar(r, first, a[1], al[1]);
        if (i < 0 || j < 0 || i == j || rho < -1.0 || rho > 1.0) return kBadCorrelation;
        for (int32_t c = 0; c < r.corrCount; ++c) {
            PendingCorr& pc = r.corrs[c];
            // The pair matches in either order, so "CORR a b 0.2" followed by "CORR b a 0.5"
            // leaves one entry with 0.5 and sets the warning.
            if ((pc.a == i && pc.b == j) || (pc.a == j && pc.b == i)) {
                pc.rho = rho;
                r.warning = 1;
                return 0;
            }
        }
        if (r.corrCount == r.corrCap) {
            // Capacity goes 16, 32, 64 and so on. r.corrs is replaced only after realloc succeeds,
            // so on failure the old block is still there for modmung to free.
            const int32_t cap = r.corrCap > 0 ? r.corrCap * 2 : 16;
            auto* grown = static_cast<PendingCorr*>(std::realloc(r.corrs, sizeof(PendingCorr) * cap));
            if (grown == nullptr) return kNoMemory;
            r.corrs = grown;
            r.corrCap = cap;
        }
        r.corrs[r.corrCount++] = PendingCorr{i, j, rho};
        return 0;
    }
    return kBadLine;
}

/* Every line of one table. */
int32_t readModel(Reading& r, const char* text, int64_t size, ModCompiled* m) {
    // Models share one variable list: if the first model has 3 variables, the second starts at
    // position 3.
    m->first = r.n;
    const char* p = text;
    const char* end = text + size;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* stop = eol != nullptr ? eol : end;
        const char* last = stop;
        // Drops the carriage return of a CR LF line end, which would otherwise become part of the
        // last word and spoil its number.
        if (last > p && last[-1] == '\r') --last;
        const int32_t rc = readLine(r, m->first, p, last);
        if (rc != 0) return rc;
        p = eol != nullptr ? eol + 1 : end;
    }
    m->count = r.n - m->first;
    return m->count > 0 ? 0 : kNoVariable;
}

// Never asks the pool for zero bytes, so a null answer can be treated as a failed allocation. The
// zero fill matters to callers: covariance cells that build does not set must read as 0.
void* take(QovsHostPool* pool, uint64_t bytes) { return pool->alloc(pool, bytes > 0 ? bytes : 1, QOV_ALLOC_ZERO); }

/* The result of a good reading: names, packed covariance, and each model's means and deviations. */
ModSetup* build(ModContext* ctx, const Reading& r, const ModMungArgs* a, QovsHostPool* pool) {
    auto* s = static_cast<ModSetup*>(take(pool, sizeof(ModSetup)));
    const int64_t n = r.n;
    if (s == nullptr) return nullptr;
    s->pool = pool;
    s->n = r.n;
    s->varCount = n;
    s->models = ctx->modelCount;
    s->interval = *a->interval;
    s->vars = static_cast<ModVarName*>(take(pool, sizeof(ModVarName) * static_cast<uint64_t>(n)));
    // Row i of the packed lower triangle starts at i(i+1)/2, so 3 variables need 6 cells and the
    // diagonal cells are 0, 2 and 5.
    s->cov = static_cast<double*>(take(pool, sizeof(double) * static_cast<uint64_t>(n * (n + 1) / 2)));
    if (s->vars == nullptr || s->cov == nullptr) return nullptr;
    for (int32_t i = 0; i < r.n; ++i) {
        auto* name = static_cast<char*>(take(pool, static_cast<uint64_t>(r.vars[i].nameLen) + 1));
        if (name == nullptr) return nullptr;
        std::memcpy(name, r.vars[i].name, static_cast<size_t>(r.vars[i].nameLen));
        s->vars[i] = ModVarName{name, static_cast<int16_t>(r.vars[i].nameLen)};
        s->cov[static_cast<int64_t>(i) * (i + 1) / 2 + i] = r.vars[i].sd * r.vars[i].sd;
    }
    for (int32_t c = 0; c < r.corrCount; ++c) {
        // The larger position becomes the row, as only the lower triangle is stored. For positions
        // 0 and 2 the cell is 2*3/2 + 0 = 3; with rho 0.5 and deviations 2 and 3 it receives 3.0.
        const int32_t i = r.corrs[c].a > r.corrs[c].b ? r.corrs[c].a : r.corrs[c].b;
        const int32_t j = r.corrs[c].a > r.corrs[c].b ? r.corrs[c].b : r.corrs[c].a;
        s->cov[static_cast<int64_t>(i) * (i + 1) / 2 + j] = r.corrs[c].rho * r.vars[i].sd * r.vars[j].sd;
    }
    for (int32_t k = 0; k < ctx->modelCount; ++k) {
        ModCompiled& m = ctx->models[k];
        // Means and deviations come from the context's code pool, not the result's pool, because
        // cmpexport reads them through ctx->models.
        m.means = static_cast<double*>(take(ctx->codePool, sizeof(double) * static_cast<uint64_t>(m.count)));
        m.stddev = static_cast<double*>(take(ctx->codePool, sizeof(double) * static_cast<uint64_t>(m.count)));
        if (m.means == nullptr || m.stddev == nullptr) return nullptr;
        for (int32_t i = 0; i < m.count; ++i) {
            m.means[i] = r.vars[m.first + i].mean;
            m.stddev[i] = r.vars[m.first + i].sd;
        }
    }
    return s;
}

// A status already set stops further writes, so calls can be chained and the first failure is the
// one reported.
bool put(QoveitemItem* it, const void* p, int32_t n, int32_t* st) {
    if (*st != 0) return false;
    it->write(it, p, n, st);
    return *st == 0;
}

}  // namespace

extern "C" {

int32_t modinit(ModContext* ctx) {
    if (ctx == nullptr) return 1;
    // This clears codePool and session as well, so the caller must fill those in after modinit,
    // not before; modmung refuses a context without a code pool.
    std::memset(ctx, 0, sizeof *ctx);
    ctx->tag = kTag;
    return 0;
}

ModSetup* modmung(ModContext* ctx, const ModMungArgs* a, QovsHostPool* pool, int32_t* warning, int32_t* status) {
    *warning = 0;
    *status = 0;
    if (ctx == nullptr || ctx->tag != kTag || ctx->codePool == nullptr || a == nullptr || pool == nullptr ||
        a->tableCount <= 0) {
        *status = kUnreadable;
        return nullptr;
    }
    ctx->models = static_cast<ModCompiled*>(take(ctx->codePool, sizeof(ModCompiled) * a->tableCount));
    Reading r{};
    r.vars = static_cast<PendingVar*>(std::malloc(sizeof(PendingVar) * MODL_VARS_MAX));
    int32_t rc = ctx->models == nullptr || r.vars == nullptr ? kNoMemory : 0;
    for (int32_t k = 0; rc == 0 && k < a->tableCount; ++k) {
        const int32_t len = a->tableLens[k];
        // Bounds the copy into the model's table field, which has one byte more than
        // MODL_TABLE_MAX; that byte stays zero from the pool and ends the name.
        if (len <= 0 || len > MODL_TABLE_MAX) {
            rc = kUnreadable;
            break;
        }
        ModCompiled& m = ctx->models[k];
        std::memcpy(m.table, a->tables[k], static_cast<size_t>(len));
        m.tableLen = len;
        char* text = nullptr;
        int64_t size = 0;
        rc = readTable(a->tables[k], len, &text, &size);
        if (rc == 0) rc = readModel(r, text, size, &m);
        // Reached whether reading worked or not: readTable may leave a buffer behind when it
        // fails, and text is null when it never allocated one.
        std::free(text);
        if (rc == 0) ctx->modelCount = k + 1;
    }
    ModSetup* s = rc == 0 ? build(ctx, r, a, pool) : nullptr;
    if (rc == 0 && s == nullptr) rc = kNoMemory;
    *warning = r.warning;
    std::free(r.vars);
    std::free(r.corrs);
    *status = rc;
    // A failed set-up shows no models, so cmpexport answers 1 instead of writing a partly read
    // list.
    if (s == nullptr) ctx->modelCount = 0;
    return s;
}

void modend(ModContext* ctx) {
    if (ctx == nullptr) return;
    // Dropped, not freed: the array and its means and deviations belong to the code pool.
    ctx->models = nullptr;
    ctx->modelCount = 0;
}

void modsime(ModContext* ctx) {
    if (ctx != nullptr) ctx->simulatedCount = 0;
}

void rsxlib(ModContext* ctx, const void* libs, int32_t count) {
    if (ctx == nullptr) return;
    ctx->functionLibs = libs;
    ctx->functionLibCount = count;
}

int32_t cmplstc(ModContext* ctx, const ModSetup* r, ModVarList* out) {
    if (ctx == nullptr || r == nullptr || out == nullptr) return 1;
    // The list borrows the result's own name array, so it is usable only while the result's pool
    // lives.
    out->count = r->varCount;
    out->vars = r->vars;
    ctx->simulatedCount = r->n;
    return 0;
}

void cmpends(ModContext* ctx) {
    if (ctx == nullptr) return;
    ctx->functionLibs = nullptr;
    ctx->functionLibCount = 0;
}

int32_t cmpexport(ModContext* ctx, int32_t, QoveitemExt* x, QoveitemStore* store, int32_t) {
    if (ctx == nullptr || ctx->models == nullptr || ctx->modelCount <= 0) return 1;
    for (int32_t k = 0; k < ctx->modelCount; ++k) {
        const ModCompiled& m = ctx->models[k];
        wchar_t name[24];
        const int n = std::swprintf(name, 24, L"MODEL_%d", k + 1);
        int32_t st = 0;
        QoveitemItem* it = x->openItem(x, store, name, n, QOVEITEM_WRITE, &st);
        if (it == nullptr || st != 0) {
            if (it != nullptr) it->close(it);
            return st != 0 ? st : 1;
        }
        const int32_t head[3] = {m.tableLen, m.first, m.count};
        // The item is the table name's length (4 bytes), the name without its NUL, then first and
        // count written together from head[1] (8 bytes), followed by a mean and deviation pair per
        // variable. A 30-byte name with 2 variables gives 4 + 30 + 8 + 32 = 74 bytes.
        bool ok = put(it, &head[0], 4, &st) && put(it, m.table, m.tableLen, &st) && put(it, &head[1], 8, &st);
        for (int32_t i = 0; ok && i < m.count; ++i) ok = put(it, &m.means[i], 8, &st) && put(it, &m.stddev[i], 8, &st);
        // Closed before the outcome is looked at, so a failed write leaves no item open. Items of
        // earlier models stay in the store.
        it->close(it);
        if (!ok) return st != 0 ? st : 1;
    }
    return 0;
}

int32_t nameLev3(const char* name, int32_t len) {
    const char* parts[3];
    int32_t lens[3];
    // Exactly three levels count, so "lib.catalogue.entry" gives 1, while two or four levels give
    // 0.
    return name != nullptr && len > 0 && splitDots(name, len, parts, lens, 3) == 3 ? 1 : 0;
}

int32_t rskmod(RiskSession* s, const char* name, int32_t len, char* libref) {
    const char* parts[2];
    int32_t lens[2];
    if (s == nullptr || name == nullptr || splitDots(name, len, parts, lens, 2) != 2 || lens[0] < 1 || lens[1] < 1)
        return 1;
    // The permanent environment takes precedence, and the working one is consulted only when there
    // is none; a model missing from the chosen library is not looked for in the other.
    const EnvironmentRecord* env = s->permanent != nullptr ? s->permanent : s->working;
    if (env == nullptr) return 1;
    XoCatalog* c = nullptr;
    if (xlopen(env->libref, parts[0], lens[0], 1, &c) != XO_OK || c == nullptr) return 1;
    const bool found = xlmfind(c, parts[1], lens[1], "MODPARMS") == XO_OK;
    xlclose(c);
    if (!found) return 1;
    // Eight bytes without a NUL; on every failure libref is left as the caller had it.
    std::memcpy(libref, env->libref, 8);
    return 0;
}

}  // extern "C"
