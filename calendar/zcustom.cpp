/*
** Custom intervals of the narrow build: the task's custom-interval
** manager (task resource "_ZQOVECINTC_" holding the "qovecintc" service),
** the option "INTERVALDS", loading a definition through the service with
** our own row reader, and reading an interval table directly when no
** definition can be had. The narrow parser and the custom arithmetic call
** these; the host runs CleanMGR when the resource goes.
*/
#include "calbuild.h"

#include <cstdlib>

#include "qov/sup.h"
#include "qov/tables.h"
#include "qovext.h"

#if !ZCAL_IS_WIDE
namespace caln {

static const char kResource[] = "_ZQOVECINTC_";
static constexpr int64_t kResourceLen = 12;
static constexpr int32_t kResourceKind = 1;
static constexpr uint32_t kManagerFlags = 0x2006;   /* procedure memory of the task */

/* ----------------------------------------------------------- Texts */

/* Widens n narrow characters into out (the names are ASCII; other bytes keep their value). */
static void widen(const char* s, int32_t n, QOVChar* out) {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<QOVChar>(static_cast<unsigned char>(s[i]));
}

/* Narrows n wide characters into out; false when one is not a byte. */
static bool narrowText(const QOVChar* s, int32_t n, char* out) {
    for (int32_t i = 0; i < n; ++i) {
        if (s[i] <= 0 || s[i] > 255) return false;
        out[i] = static_cast<char>(s[i]);
    }
    return true;
}

static int upperChar(char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

/* The status a journal records for a failed service, as the manager reads it. */
static QovStatus journalStatus(QOVJournal* j) {
    QovStatus st = ZCUST_S_NOEXT;
    if (j != nullptr && j->mark == QOV_JOURNAL_MARK && j->lastStatus != nullptr) st = j->lastStatus(j);
    return st == 0 ? ZCUST_S_REFUSED : st;
}

static bool failed(QovStatus st) { return (st & 0x80000000u) != 0; }

/* ---------------------------------------------------- "INTERVALDS" */

static bool isSeparator(char c) { return c == ' ' || c == '(' || c == ')' || c == ',' || c == '='; }

/* Copies a token into a 32-character blank-padded field (upper case); returns the characters kept. */
static int16_t field(const char* p, int64_t n, char* out) {
    std::memset(out, ' ', 32);
    int64_t k = n < 32 ? n : 32;
    for (int64_t i = 0; i < k; ++i) out[i] = static_cast<char>(upperChar(p[i]));
    return static_cast<int16_t>(k);
}

/*
** The next pair of the option text. A member token longer than 32
** characters is reported with member length 0, so that it is refused
** rather than shortened into the name of another table.
*/
extern "C" int32_t parseIntervalDS(const char* text, int64_t len, IntervalDsEntry* e,
                                   const char** cursor) {
    if (text == nullptr || e == nullptr || cursor == nullptr || len < 0) return 1;
    const char* end = text + len;
    const char* p = *cursor != nullptr ? *cursor : text;
    std::memset(e, 0, sizeof *e);
    auto skip = [&]() { while (p < end && isSeparator(*p)) ++p; };
    auto token = [&](const char** start) {
        *start = p;
        while (p < end && !isSeparator(*p)) ++p;
        return static_cast<int64_t>(p - *start);
    };
    skip();
    if (p >= end) { *cursor = nullptr; return 1; }
    const char* name;
    int64_t nl = token(&name);
    skip();
    if (p >= end) { *cursor = nullptr; return 1; }
    const char* table;
    int64_t tl = token(&table);
    e->nameLen = field(name, nl, e->name);
    const char* dot = static_cast<const char*>(std::memchr(table, '.', static_cast<size_t>(tl)));
    std::memset(e->libref, ' ', 32);
    if (dot != nullptr) {
        int64_t ll = dot - table;
        field(table, ll, e->libref);
        e->librefLen = static_cast<int16_t>(ll > 32 ? 32 : ll);
        while (e->librefLen > 0 && e->libref[e->librefLen - 1] == ' ') --e->librefLen;
        table = dot + 1;
        tl -= ll + 1;
    }
    field(table, tl, e->member);
    e->memberLen = static_cast<int16_t>(tl > 32 ? 0 : tl);
    *cursor = p;
    return 0;
}

extern "C" void parseIntervalOptions(IntervalDsEntry* entries, int32_t* count) {
    if (count == nullptr) return;
    int32_t room = *count;
    *count = 0;
    const char* v = nullptr;
    int64_t vl = 0;
    if (entries == nullptr || xoptcgt("INTERVALDS", 10, &v, &vl) != 0 || v == nullptr) return;
    const char* cur = nullptr;
    while (*count < room && parseIntervalDS(v, vl, &entries[*count], &cur) == 0) ++*count;
}

/* The decimal digits of v into out; returns their number. */
static int32_t digits(int64_t v, char* out) {
    char t[24];
    int32_t n = 0;
    do { t[n++] = static_cast<char>('0' + v % 10); v /= 10; } while (v > 0 && n < 20);
    for (int32_t i = 0; i < n; ++i) out[i] = t[n - 1 - i];
    return n;
}

/*
** The "INTERVALDS" pair of an interval: the pair named exactly like it
** (multiplier 1, shift 0), else a pair that the name extends by the
** descriptor's multiplier digits, and a period and the shift digits. An
** entry of blanks with lengths 0 when there is none (multiplier and shift
** -1). The descriptor is not changed: the name is compared upper-cased.
*/
extern "C" IntervalDsEntry* getCustomIntervalDSRef(IntervalDsEntry* entry,
                                                   const NarrowIntervalDesc* d,
                                                   int32_t* multiplier, int32_t* shift) {
    *multiplier = -1;
    *shift = -1;
    std::memset(entry, 0, sizeof *entry);
    std::memset(entry->name, ' ', 32);
    std::memset(entry->libref, ' ', 32);
    std::memset(entry->member, ' ', 32);
    if (d == nullptr || d->nameLen <= 0 || d->nameLen > ZINT_NAME_MAX) return entry;
    IntervalDsEntry pairs[ZCUST_MAX_PAIRS];
    int32_t count = ZCUST_MAX_PAIRS;
    parseIntervalOptions(pairs, &count);
    char name[ZINT_NAME_MAX];
    const int32_t n = d->nameLen;
    for (int32_t i = 0; i < n; ++i) name[i] = static_cast<char>(upperChar(d->name[i]));
    for (int32_t k = 0; k < count; ++k) {
        if (pairs[k].nameLen == n && std::memcmp(pairs[k].name, name, n) == 0) {
            *entry = pairs[k];
            *multiplier = 1;
            *shift = 0;
            return entry;
        }
    }
    char m[24], s[24];
    int32_t ml = digits(d->multiplier, m), sl = digits(static_cast<int64_t>(d->shift) + 1, s);
    for (int32_t k = 0; k < count; ++k) {
        const IntervalDsEntry& p = pairs[k];
        if (p.nameLen >= n || std::memcmp(p.name, name, p.nameLen) != 0) continue;
        const char* rest = name + p.nameLen;
        const int32_t rl = n - p.nameLen;
        if (rl == ml && std::memcmp(rest, m, ml) == 0) {
            *entry = p; *multiplier = d->multiplier; *shift = 0;
            return entry;
        }
        if (rl == ml + 1 + sl && std::memcmp(rest, m, ml) == 0 && rest[ml] == '.' &&
            std::memcmp(rest + ml + 1, s, sl) == 0) {
            *entry = p; *multiplier = d->multiplier; *shift = d->shift;
            return entry;
        }
        if (d->multiplier == 1 && d->shift == 0 && rl == 2 && rest[0] == '.' && rest[1] == '1') {
            *entry = p; *multiplier = 1; *shift = 0;
            return entry;
        }
    }
    return entry;
}

/* ------------------------------------------------------- The manager */

extern "C" void CleanMGR(void* value) {
    CustomIntervalManager* m = static_cast<CustomIntervalManager*>(value);
    if (m == nullptr) return;
    if (m->service != nullptr) { m->service->destroy(m->service); m->service = nullptr; }
    if (m->extension != nullptr) {
        if (m->extension->release != nullptr) m->extension->release(m->extension);
        m->extension = nullptr;
    }
    if (m->journal != nullptr) { m->journal->destroy(m->journal); m->journal = nullptr; }
    xmtafre(m);
}

/* Registers every "INTERVALDS" pair with the manager's service; 0 or 0x8001C80B. */
static QovStatus registerPairs(CustomIntervalManager* m) {
    const char* v = nullptr;
    int64_t vl = 0;
    if (xoptcgt("INTERVALDS", 10, &v, &vl) != 0 || v == nullptr || vl == 0) return 0;
    const char* cur = nullptr;
    IntervalDsEntry e;
    while (parseIntervalDS(v, vl, &e, &cur) == 0) {
        if (e.nameLen == 0 || e.memberLen == 0 || e.librefLen > 8) return ZCUST_S_REFUSED;
        QOVChar name[32], lib[8], mem[32];
        widen(e.name, e.nameLen, name);
        widen(e.libref, e.librefLen, lib);
        widen(e.member, e.memberLen, mem);
        IntervalDsRegistration r{name, e.nameLen, lib, e.librefLen, mem, e.memberLen};
        if (m->service->registerTable(m->service, &r) != 0) return ZCUST_S_REFUSED;
    }
    return 0;
}

/*
** The custom-interval manager of the running host task, made on first
** use: a task resource with CleanMGR as its clean-up, a journal, the
** service of "qovecintc" and the tables of "INTERVALDS" registered. On a
** failure after the resource exists, the resource is deleted (which runs
** CleanMGR) and the status returned.
*/
extern "C" QovStatus zcintcInit(CustomIntervalManager** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    QovsTask* task = xytcur();
    void* res = nullptr;
    void* value = nullptr;
    QovStatus st = xytngl(task, kResource, kResourceLen, kResourceKind, &res, &value);
    if (st == 0 && value != nullptr) {
        *out = static_cast<CustomIntervalManager*>(value);
        return 0;
    }
    if (st != 0 && st != QOVS_S_NONAME) return st;
    auto* m = static_cast<CustomIntervalManager*>(xmtaloc(sizeof(CustomIntervalManager), kManagerFlags));
    if (m == nullptr) return ZCUST_S_NOMEM;
    if (st == QOVS_S_NONAME) {
        void* cleanup = nullptr;
        st = vir2g(reinterpret_cast<void*>(&CleanMGR), &cleanup, task, nullptr);
        if (st == 0) st = wtrscrt(task, reinterpret_cast<QovsCleanup>(cleanup), &res);
        if (st == 0) st = xytnsl(task, res, kResource, kResourceLen, kResourceKind);
        if (st != 0) {
            if (res != nullptr) wtrsdel(res);
            xmtafre(m);
            return st;
        }
    }
    st = wtrsset(res, m);
    if (st != 0) {
        xmtafre(m);
        return st;
    }
    QOVHandle* h = Exported_QOVHandle;
    if (wrjnlc("qovecintc", 9, &m->journal) != 0 || m->journal == nullptr) {
        st = ZCUST_S_NOMEM;
    } else {
        static const QOVChar kName[] = L"qovecintc";
        m->extension = h != nullptr && h->qovExtensionLoad != nullptr
                           ? h->qovExtensionLoad(h, kName, 9, m->journal, nullptr) : nullptr;
        if (m->extension != nullptr)
            m->service = reinterpret_cast<QovecintcExt*>(m->extension)->createService(
                reinterpret_cast<QovecintcExt*>(m->extension), m->journal);
        st = m->service == nullptr ? journalStatus(m->journal) : registerPairs(m);
        if (st == ZCUST_S_REFUSED) xprrlog(st);
    }
    if (st != 0) {
        if (wtrsdel(res) != 0) xprrlog(ZCUST_S_REFUSED);
        return st;
    }
    *out = m;
    return 0;
}

/* 65 when the task's service knows the name as a custom interval, else 0; a failed set-up's status. */
extern "C" int32_t getcustomname(const char* name, int32_t length) {
    CustomIntervalManager* m = nullptr;
    QovStatus st = zcintcInit(&m);
    if (failed(st)) return static_cast<int32_t>(st);
    if (m == nullptr || name == nullptr) return 0;
    if (length < 0) length = static_cast<int32_t>(std::strlen(name));
    if (length <= 0) return 0;
    if (length > 32) length = 32;
    QOVChar w[32];
    widen(name, length, w);
    unsigned char scratch[ZCUST_SCRATCH] = {};
    return m->service->nameCheck(m->service, w, length, scratch, 0, 0) == 0 ? ZINT_CUSTOM : 0;
}

extern "C" void zcintcReleaseRef(CustomIntervalDef* def) {
    if (def != nullptr && def->release != nullptr) def->release(def);
}

/* ------------------------------------------------------- Loading */

/* The open table and bound buffers the row reader works with. */
struct RowContext {
    XoTable* table;                      /* open for input; null: none */
    XoVarList* vars;                     /* the read binding */
    double begin, end, season;           /* bound buffers */
    XoStatus stop;                       /* the reader's stop status */
};

/*
** The row reader: reads observations into the definition the service
** allocated (at most the request's rows), sets its count and keeps the
** stop status. 0x803FC009 after a negative read status.
*/
extern "C" QovStatus loadCustom(void* ctx, const CustomLoadRequest* rq, CustomIntervalDef* def) {
    RowContext* c = static_cast<RowContext*>(ctx);
    if (c == nullptr || rq == nullptr || def == nullptr) return QOVECINTC_S_READ;
    int32_t i = 0;
    XoStatus stop = 0;
    double* b = const_cast<double*>(def->begin);
    double* e = const_cast<double*>(def->end);
    double* s = const_cast<double*>(def->season);
    XoRow row{};
    row.table = c->table;
    row.op = XO_OP_NEXT;
    row.flags = XO_ROW_COUNT;
    while (c->table != nullptr) {
        XoStatus r = xofprc(&row, c->table->read(&row), 1);
        if (r > 0) break;
        if (r < 0) { stop = r; break; }
        c->begin = c->end = c->season = calMiss();
        xyvget(c->vars, nullptr);
        if (i == rq->rows) break;
        b[i] = c->begin;
        if ((rq->flags & QOVECINTC_LOAD_END) && e != nullptr) e[i] = c->end;
        if ((rq->flags & QOVECINTC_LOAD_SEASON) && s != nullptr) s[i] = c->season;
        ++i;
    }
    def->count = i;
    c->stop = stop;
    return stop < 0 ? QOVECINTC_S_READ : 0;
}

/* An open block for input of libref (blank-padded to 8) and member. */
static void openBlock(XoOpenBlock* b, const char* lib, int32_t libLen, const char* mem,
                      int32_t memLen) {
    std::memset(b, 0, sizeof *b);
    std::memset(b->libref, ' ', sizeof b->libref);
    std::memcpy(b->libref, lib, static_cast<size_t>(libLen));
    b->memberLen = static_cast<int16_t>(memLen);
    std::memcpy(b->member, mem, static_cast<size_t>(memLen));
    std::memcpy(b->memtype, "DATA    ", 8);
    b->mode = XO_MODE_READ;
    b->limit = -1;
    b->one = 1;
}

/* Finds a numeric column; 0 when there is none of that name and type. */
static int32_t numericColumn(XoTable* t, const char* name) {
    int32_t v = 0;
    if (xvfind(t, name, static_cast<int32_t>(std::strlen(name)), &v, 0) != 0) return 0;
    XoVarDesc vd{};
    if (xvname(t, v, &vd) != 0 || vd.type != XO_NUMERIC) return 0;
    return v;
}

/*
** Loads the definition of a narrow interval through the task's service:
** look-up, the service's own definition, else the table opened here and
** read by loadCustom into a definition the service builds. 0 with a null
** definition when the service has no table for the name.
*/
extern "C" QovStatus zcustLoad(NarrowIntervalDesc* d, CustomIntervalDef** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (d == nullptr || d->nameLen <= 0 || d->nameLen > ZINT_NAME_MAX) return QOV_S_BADARG;
    CustomIntervalManager* m = nullptr;
    QovStatus st = zcintcInit(&m);
    if (failed(st)) return st;
    CustomIntervalService* svc = m->service;
    QOVChar name[22], key[32], lib[8], mem[32];
    widen(d->name, d->nameLen, name);
    CustomDefRef ref{key, -1, lib, 0, mem, 0};
    int32_t u1 = 0, u2 = 0;
    st = svc->lookUp(svc, name, d->nameLen, d->multiplier, d->shift, &ref, &u1, &u2);
    if (st == 0 && ref.keyLen == 0) return 0;
    if (st != 0 || ref.keyLen < 0 || ref.keyLen > 32) return ZCUST_S_REFUSED;
    CustomIntervalDef* def = nullptr;
    if (svc->getDefinition(svc, key, ref.keyLen, &def) != 0) return ZCUST_S_REFUSED;
    if (def != nullptr) {
        *out = def;
        return 0;
    }
    char nlib[8], nmem[32];
    int32_t ll = ref.librefLen > 8 ? 0 : ref.librefLen, ml = ref.memberLen > 32 ? 0 : ref.memberLen;
    if (!narrowText(lib, ll, nlib) || !narrowText(mem, ml, nmem) || ml == 0) return ZCUST_S_REFUSED;
    XoOpenBlock b;
    openBlock(&b, nlib, ll, nmem, ml);
    RowContext c{};
    XoStatus xs = xoopen(&c.table, &b);
    if (xs != 0) return static_cast<QovStatus>(xs);
    int64_t rows = 0;
    if (xoinfo(c.table, XO_INFO_NOBS, &rows) != 0 || rows <= 0) {
        rows = 0;
        xoinfo(c.table, XO_INFO_SLOTS, &rows);
    }
    CustomLoadRequest rq{};
    QOVChar fmt[32];
    int32_t vb = 0, ve = 0, vs = 0;
    if (rows <= 0 || rows > INT32_MAX) {
        st = ZCUST_S_EMPTY;
    } else if ((vb = numericColumn(c.table, "BEGIN")) == 0) {
        st = static_cast<QovStatus>(XO_S_NOCOLUMN);
    } else {
        ve = numericColumn(c.table, "END");
        vs = numericColumn(c.table, "SEASON");
        xs = xvgeti(c.table, 3, &c.vars);
        if (xs == 0) xs = xvgetd(c.vars, vb, 0, &c.begin, 8, 8, 0, 0);
        if (xs == 0 && ve > 0) xs = xvgetd(c.vars, ve, 0, &c.end, 8, 8, 0, 0);
        if (xs == 0 && vs > 0) xs = xvgetd(c.vars, vs, 0, &c.season, 8, 8, 0, 0);
        if (xs == 0) xs = xvgete(c.vars);
        st = static_cast<QovStatus>(xs);
    }
    if (st == 0) {
        XoVarDesc vd{};
        rq.flags = (ve > 0 ? QOVECINTC_LOAD_END : 0) | (vs > 0 ? QOVECINTC_LOAD_SEASON : 0);
        rq.rows = static_cast<int32_t>(rows);
        rq.libref = lib;
        rq.librefLen = ll;
        rq.member = mem;
        rq.memberLen = ml;
        if (xvname(c.table, vb, &vd) == 0 && vd.format != nullptr && vd.formatLen > 0) {
            rq.fmtLen = vd.formatLen > 32 ? 32 : vd.formatLen;
            widen(vd.format, rq.fmtLen, fmt);
            rq.fmtName = fmt;
            rq.defaultWidth = rq.minWidth = vd.formatWidth > 0 ? vd.formatWidth : -1;
        }
        st = svc->load(svc, &rq, loadCustom, &c, m->journal);
        if (st != 0) st = journalStatus(m->journal);
        if (c.stop < 0) st = static_cast<QovStatus>(c.stop);
        if (!failed(st)) {
            st = svc->getDefinition(svc, key, ref.keyLen, &def) != 0 || def == nullptr
                     ? ZCUST_S_REFUSED : 0;
        }
    }
    if (failed(st)) xprrlog(st);
    else *out = def;
    if (c.vars != nullptr) xvgett(c.vars);
    xoclose(c.table, 0);
    return failed(st) ? st : 0;
}

/* ------------------------------------------------------- Direct reading */

/*
** Opens the table that "INTERVALDS" names for the interval and binds
** BEGIN (required), END and SEASON to the context's buffers. 0, or -1
** with nothing left open.
*/
int32_t calOpenCustomTable(const NarrowIntervalDesc* d, OpenCustomTable* t) {
    std::memset(t, 0, sizeof *t);
    IntervalDsEntry e;
    int32_t m = 0, s = 0;
    getCustomIntervalDSRef(&e, d, &m, &s);
    if (e.memberLen <= 0 || e.librefLen > 8) return -1;
    XoOpenBlock b;
    openBlock(&b, e.libref, e.librefLen, e.member, e.memberLen);
    if (xoopen(&t->table, &b) != 0) {
        t->table = nullptr;
        return -1;
    }
    int32_t vb = numericColumn(t->table, "BEGIN"), ve = numericColumn(t->table, "END"),
            vs = numericColumn(t->table, "SEASON");
    bool ok = vb > 0 && xvgeti(t->table, 3, &t->vars) == 0 &&
              xvgetd(t->vars, vb, 0, &t->value[0], 8, 8, 0, 0) == 0 &&
              (ve == 0 || xvgetd(t->vars, ve, 0, &t->value[1], 8, 8, 0, 0) == 0) &&
              (vs == 0 || xvgetd(t->vars, vs, 0, &t->value[2], 8, 8, 0, 0) == 0) &&
              xvgete(t->vars) == 0;
    if (!ok) {
        calCloseCustomTable(t);
        return -1;
    }
    t->beginVar = vb;
    t->hasEnd = ve > 0;
    t->hasSeason = vs > 0;
    t->value[0] = t->value[1] = t->value[2] = calMiss();
    return 0;
}

void calCloseCustomTable(OpenCustomTable* t) {
    if (t->vars != nullptr) xvgett(t->vars);
    if (t->table != nullptr) xoclose(t->table, 0);
    t->vars = nullptr;
    t->table = nullptr;
}

/*
** Positions the table (XO_OP_NUMBER with obs, or XO_OP_LAST) and reads
** that observation into the buffers; *number is its observation number.
** 0, or -1 when there is no such observation.
*/
static int32_t readAt(OpenCustomTable* t, int32_t op, int64_t obs, int64_t* number) {
    t->value[0] = t->value[1] = t->value[2] = calMiss();
    XoRow row{};
    row.table = t->table;
    row.op = op;
    row.obs = obs;
    if (xopnt(t->table, &row) != 0 || xyvget(t->vars, nullptr) != 0) return -1;
    if (number != nullptr) *number = row.obs;
    return 0;
}

/* Reads the next observation: 0, 1 at the end of the table, -1 on failure. */
static int32_t readNext(OpenCustomTable* t) {
    t->value[0] = t->value[1] = t->value[2] = calMiss();
    XoRow row{};
    row.table = t->table;
    row.op = XO_OP_NEXT;
    row.flags = XO_ROW_COUNT;
    XoStatus r = xofprc(&row, t->table->read(&row), 1);
    if (r == XO_S_EOF) return 1;
    if (r != 0) return -1;
    return xyvget(t->vars, nullptr) == 0 ? 0 : -1;
}

static double B(const OpenCustomTable* t) { return t->value[0]; }
static double E(const OpenCustomTable* t) { return t->value[1]; }
static double S(const OpenCustomTable* t) { return t->hasSeason ? t->value[2] : calMiss(); }
static double less1(double x) { return calIsMiss(x) ? x : x - 1; }

static void missing3(double* a, double* b, double* c) {
    if (a) *a = calMiss();
    if (b) *b = calMiss();
    if (c) *c = calMiss();
}

/* A table for one direct operation: the caller's open one, or one opened and closed here. */
struct TableUse {
    OpenCustomTable own{};
    OpenCustomTable* t = nullptr;
    bool opened = false;
    TableUse(const NarrowIntervalDesc* d, OpenCustomTable* given) {
        if (given != nullptr && given->table != nullptr) {
            t = given;
        } else if (calOpenCustomTable(d, &own) == 0) {
            t = &own;
            opened = true;
        }
    }
    ~TableUse() {
        if (opened) calCloseCustomTable(&own);
    }
};

int32_t customGetObs(const NarrowIntervalDesc* d, double* begin, double* end, double* season,
                     OpenCustomTable* table, double k) {
    missing3(begin, end, season);
    char mk = calMissKind(k);
    if (mk != 0 && mk != 'L') return -1;
    TableUse u(d, table);
    if (u.t == nullptr) return -1;
    OpenCustomTable* t = u.t;
    if (mk != 'L' && !(k >= 1 && k < 9.2e18)) return -1;
    if (readAt(t, mk == 'L' ? XO_OP_LAST : XO_OP_NUMBER, mk == 'L' ? 0 : static_cast<int64_t>(k),
               nullptr) != 0)
        return -1;
    *begin = B(t);
    *season = S(t);
    if (t->hasEnd) {
        *end = E(t);
        return 0;
    }
    int32_t r = readNext(t);
    if (r < 0) return -1;
    *end = r == 1 ? calSpecial('I') : less1(B(t));
    return 0;
}

static int64_t groupOf(const NarrowIntervalDesc* d) { return d->multiplier > 1 ? d->multiplier : 1; }

/* Period k of an open table (see getIndex). */
static int32_t periodByReading(const NarrowIntervalDesc* d, OpenCustomTable* t, double* begin,
                               double* end, double* season, double k) {
    missing3(begin, end, season);
    const int64_t m = groupOf(d), s = d->shift;
    if (s < 0 || s >= m) return -1;
    char mk = calMissKind(k);
    int64_t P;
    if (mk == 'L') {
        /* The period that holds the last observation. */
        int64_t n = 0;
        if (readAt(t, XO_OP_LAST, 0, &n) != 0) return -1;
        P = m == 1 ? n : -calFloorDiv(-(n - s), m);
    } else if (mk == 0 && std::fabs(k) < 4e18) {
        P = static_cast<int64_t>(k);
    } else {
        return -1;
    }
    const int64_t F = m * (P - 1) + s + 1;
    if (F <= s - m) return -1;
    if (F <= s) {
        /* Period 0: from .M to the row before the first whole period. */
        int64_t obs = t->hasEnd ? (s == 0 ? 1 : s) : s + 1;
        if (readAt(t, XO_OP_NUMBER, obs, nullptr) != 0) return -1;
        *begin = calSpecial('M');
        *end = s >= 1 && t->hasEnd ? E(t) : less1(B(t));
        return 0;
    }
    if (readAt(t, XO_OP_NUMBER, F, nullptr) == 0) {
        *begin = B(t);
        if (m == 1) *season = S(t);
        double last = E(t);
        for (int64_t i = 1; i < m; ++i) {
            int32_t r = readNext(t);
            if (r < 0) { missing3(begin, end, season); return -1; }
            if (r == 1) { *end = calSpecial('I'); return 0; }
            last = E(t);
        }
        if (t->hasEnd) {
            *end = last;
            return 0;
        }
        int32_t r = readNext(t);
        if (r < 0) { missing3(begin, end, season); return -1; }
        *end = r == 1 ? calSpecial('I') : less1(B(t));
        return 0;
    }
    /* F lies beyond the table: only the open period after the data answers. */
    int64_t n = 0;
    if (readAt(t, XO_OP_LAST, 0, &n) != 0 || F <= n) return -1;
    const int64_t LB = t->hasEnd ? n - (n - s) % m + 1 : n - (n - s - 1) % m;
    if (F > LB) return -1;
    if (readAt(t, XO_OP_NUMBER, t->hasEnd ? LB - 1 : LB, nullptr) != 0) return -1;
    *begin = t->hasEnd ? (calIsMiss(E(t)) ? E(t) : E(t) + 1) : B(t);
    *end = calSpecial('I');
    return 0;
}

int32_t getIndex(const NarrowIntervalDesc* d, double* begin, double* end, double* season, double k) {
    missing3(begin, end, season);
    char mk = calMissKind(k);
    if (mk != 0 && mk != 'L') return -1;
    TableUse u(d, nullptr);
    if (u.t == nullptr) return -1;
    return periodByReading(d, u.t, begin, end, season, k);
}

int32_t calFindByReading(const NarrowIntervalDesc* d, double* index, double* begin, double* end,
                         double* season, double x) {
    missing3(index, begin, end);
    if (season) *season = calMiss();
    double ignore;
    if (season == nullptr) season = &ignore;
    TableUse u(d, nullptr);
    if (u.t == nullptr) return -1;
    OpenCustomTable* t = u.t;
    char mk = calMissKind(x);
    if (mk == 'F' || mk == 'M') {
        double k = mk == 'F' ? 1 : 0;
        if (periodByReading(d, t, begin, end, season, k) != 0) return -1;
        *index = k;
        return 0;
    }
    if (mk == 'L') {
        double b, e, s;
        if (periodByReading(d, t, &b, &e, &s, x) != 0 || calIsMiss(b)) return -1;
        x = b;
    } else if (mk != 0) {
        return -1;
    }
    const int64_t m = groupOf(d), s = d->shift;
    if (s < 0 || s >= m) return -1;
    if (xopnt(t->table, nullptr) != 0) return -1;
    int64_t row = -1, count = 0;
    double b = calMiss(), e = calMiss(), se = calMiss();
    double firstB = calMiss(), prevB = calMiss(), prevS = calMiss(), lastE = calMiss();
    for (;;) {
        int32_t r = readNext(t);
        if (r < 0) return -1;
        if (r == 1) break;
        ++count;
        const double bi = B(t);
        if (calIsMiss(firstB) && !calIsMiss(bi)) firstB = bi;
        if (t->hasEnd) {
            const double ei = E(t);
            lastE = ei;
            if (!calIsMiss(bi) && !calIsMiss(ei) && bi <= x && x <= ei) {
                row = count; b = bi; e = ei; se = S(t);
                break;
            }
        } else {
            /* The period of the observation before closes where this one begins. */
            if (count > 1 && !calIsMiss(prevB) && !calIsMiss(bi) && prevB <= x && x <= bi - 1) {
                row = count - 1; b = prevB; e = bi - 1; se = prevS;
                break;
            }
            prevB = bi;
            prevS = S(t);
        }
    }
    if (row < 0) {
        if (t->hasEnd && count > 0 && !calIsMiss(lastE) && lastE < x) {
            row = count + 1; b = lastE + 1; e = calSpecial('I'); se = calMiss();
        } else if (!t->hasEnd && count > 0 && !calIsMiss(prevB) && prevB <= x) {
            row = count; b = prevB; e = calSpecial('I'); se = prevS;
        } else if (!calIsMiss(firstB) && firstB > x) {
            row = 0; b = calSpecial('M'); e = firstB - 1; se = calMiss();
        } else {
            return -1;
        }
    }
    if (m == 1) {
        *index = static_cast<double>(row);
        *begin = b;
        *end = e;
        *season = se;
        return 0;
    }
    const int64_t P = -calFloorDiv(-(row - s), m);
    *index = static_cast<double>(P);
    return periodByReading(d, t, begin, end, season, static_cast<double>(P));
}

double calSeasonsByReading(const NarrowIntervalDesc* d) {
    TableUse u(d, nullptr);
    if (u.t == nullptr || !u.t->hasSeason) return calMiss();
    double best = calMiss();
    for (;;) {
        int32_t r = readNext(u.t);
        if (r != 0) break;
        double v = S(u.t);
        if (!calIsMiss(v) && (calIsMiss(best) || v > best)) best = v;
    }
    return best;
}

int32_t calBoundsByReading(OpenCustomTable* t, double* first, double* last) {
    *first = *last = calMiss();
    if (xopnt(t->table, nullptr) != 0) return -1;
    for (;;) {
        int32_t r = readNext(t);
        if (r != 0) break;
        if (!calIsMiss(B(t)) || !calIsMiss(E(t))) {
            *first = !calIsMiss(B(t)) ? B(t) : E(t);
            break;
        }
    }
    int64_t n = 0;
    if (readAt(t, XO_OP_LAST, 0, &n) != 0) return -1;
    for (int64_t i = n; i >= 1; --i) {
        if (i < n && readAt(t, XO_OP_NUMBER, i, nullptr) != 0) continue;
        double e = t->hasEnd ? E(t) : calMiss();
        if (!calIsMiss(e) || !calIsMiss(B(t))) {
            *last = !calIsMiss(e) ? e : B(t);
            break;
        }
    }
    return calIsMiss(*first) ? -1 : 0;
}

int32_t calBeginFormat(OpenCustomTable* t, char* name, int32_t room, int32_t* width) {
    XoVarDesc vd{};
    if (xvname(t->table, t->beginVar, &vd) != 0 || vd.format == nullptr || vd.formatLen <= 0)
        return 0;
    int32_t n = vd.formatLen < room ? vd.formatLen : room;
    std::memcpy(name, vd.format, static_cast<size_t>(n));
    *width = vd.formatWidth > 0 ? vd.formatWidth : 0;
    return n;
}

}  // namespace caln
#endif
