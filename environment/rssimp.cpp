/*
** Importing objects from another environment into the open one: the
** session's environment state is put aside, the source environment opened
** into a fresh state, named (or all) objects of a type handed over to the
** target's state, and the target's state put back at the end; the source's
** state is kept for the next import of the session. Callers: the host risk
** engine by exported name (rssimp0, rssimpv, rssimpi, rssimpr, rssimpo,
** rssimpx) and the library services while an import runs (rssimpGetEnv).
*/
#include <cstring>
#include <vector>

#include "qov/sup.h"
#include "rskmlog.h"
#include "rssenv.h"
#include "rssobj.h"
#include "zlibpath.h"

namespace {

constexpr int32_t kTable = 598;
constexpr int32_t kVariable = 12;
constexpr int32_t kInstrument = 8;
constexpr int32_t kReport = 17;
constexpr int32_t kParameterMatrix = 21;
constexpr int32_t kPortfolio = 39;
constexpr int32_t kOutput = 41;
constexpr int32_t kTableBits = 6; /* the source's object tables start with 64 buckets */

/*
** One side's environment state: every session field that belongs to the
** open environments but the display-currency table, which the record keeps
** for the target alone (the source gets an empty one, and no display
** currencies are read during an import).
*/
struct EnvState {
    EnvironmentRecord* working;                    /* working environment */
    EnvironmentRecord* permanent;                  /* permanent environment */
    void*    inheritTail;                          /* inheritance list */
    void*    inheritHead;
    void*    inheritRequests;                      /* requests the open applied */
    void*    inheritedEnvs;                        /* inherit table's list */
    RiskSymTable* symtabs[RSK_MAX_TYPE + 1];       /* the symbol-table set */
    RiskObjectHeader* freeObjects[RSK_FREE_GROUPS];/* free-list block */
    RiskFilter* freeFilters;
    RiskObjectList variables;                      /* variable list */
    RiskObjectList instruments;                    /* instrument list */
    void*    libraries;                            /* the session's library list */
    RiskOptionBlock* options;                      /* option block */
    int32_t  idLength[4];                          /* identifier lengths */
    int32_t  cptyConReady;                         /* counterparty and mitigation containers */
    int32_t  mitConReady;
    int64_t  cptyOffset;
    int64_t  cptyTotal;
    uint8_t  changed;                              /* unsaved changes */
};

/* A library an imported object uses, to be known to the target at the end of the import. */
struct ImportLibrary {
    ImportLibrary* next;
    char libref[8];
};

/* The import record: the other side's state and what this import transferred. */

struct ImportRecord {
    EnvState state;              /* while importing: the target's; after rssimpx: the source's */
    RiskCurrencyEntry* currencies; /* the target's display-currency table, put back by rssimpx */
    int32_t currencyCount;
    ImportLibrary* libraries;    /* the libraries of the imported outputs */
    uint8_t  stateValid;         /* the state may be put back (a full open since makes it stale) */
    int32_t  transferred;        /* objects transferred */
    uint8_t  variablesDone;      /* variables, instruments, parameter matrices were transferred */
    uint8_t  instrumentsDone;
    uint8_t  matricesDone;
};

/* Move the state between the session and st: into the session (intoSession) or out of it. */
void exchange(RiskSession* s, EnvState* st, bool intoSession) {
    auto mv = [intoSession](auto& field, auto& kept) {
        static_assert(sizeof field == sizeof kept);
        if (intoSession) std::memcpy(&field, &kept, sizeof field);
        else std::memcpy(&kept, &field, sizeof field);
    };
    mv(s->working, st->working);
    mv(s->permanent, st->permanent);
    mv(s->inheritTail, st->inheritTail);
    mv(s->inheritHead, st->inheritHead);
    mv(s->inheritRequests, st->inheritRequests);
    mv(s->inheritedEnvs, st->inheritedEnvs);
    mv(s->symtabs, st->symtabs);
    mv(s->freeObjects, st->freeObjects);
    mv(s->freeFilters, st->freeFilters);
    mv(s->variables, st->variables);
    mv(s->instruments, st->instruments);
    mv(s->libraries, st->libraries);
    mv(s->options, st->options);
    mv(s->idLength, st->idLength);
    mv(s->cptyConReady, st->cptyConReady);
    mv(s->mitConReady, st->mitConReady);
    mv(s->cptyOffset, st->cptyOffset);
    mv(s->cptyTotal, st->cptyTotal);
    mv(s->changed, st->changed);
}

void save(RiskSession* s, EnvState* st) { exchange(s, st, false); }

void load(RiskSession* s, const EnvState* st) {
    EnvState copy = *st;
    exchange(s, &copy, true);
}

ImportRecord* newRecord(RiskSession* s) {
    auto* r = static_cast<ImportRecord*>(s->importPool->alloc(s->importPool, sizeof(ImportRecord), QOV_ALLOC_ZERO));
    if (r == nullptr) {
        rskmlog(&s->msgContext, kTable, 500);
        s->oomReported = 1;
    }
    return r;
}

/*
** A begin that cannot go on: the target's state back in the session, the
** record no state to start a later import from; note 500, 1.
*/
int32_t abandon(RiskSession* s, ImportRecord* rec) {
    load(s, &rec->state);
    rec->stateValid = 0;
    s->importActive = 0;
    s->importWorking = s->importPermanent = nullptr;
    rskmlog(&s->msgContext, kTable, 500);
    s->oomReported = 1;
    return 1;
}

/* The session's display-currency table copied into the record; false without memory. */
bool keepCurrencies(RiskSession* s, ImportRecord* rec) {
    rec->currencyCount = 0;
    if (s->currencyCount <= 0 || s->currencies == nullptr) return true;
    const uint64_t bytes = sizeof(RiskCurrencyEntry) * static_cast<uint64_t>(s->currencyCount);
    rec->currencies = static_cast<RiskCurrencyEntry*>(s->importPool->alloc(s->importPool, bytes, 0));
    if (rec->currencies == nullptr) return false;
    std::memcpy(rec->currencies, s->currencies, bytes);
    rec->currencyCount = s->currencyCount;
    return true;
}

/* The display-currency table kept by keepCurrencies back in the session, entry for entry; 0, or 1 without memory. */
int32_t restoreCurrencies(RiskSession* s, const ImportRecord* rec) {
    rskcurm(s, nullptr, -2);
    for (int32_t i = 0; i < rec->currencyCount; ++i) {
        if (rskcurm(s, rec->currencies[i].code, 1) != 0) return 1;
        s->currencies[s->currencyCount - 1].unused = rec->currencies[i].unused;
    }
    return 0;
}

/* The import under way, or null with note 3861. */
ImportRecord* active(RiskSession* s) {
    if (s->importState != 1 || !s->importActive || s->importRecord == nullptr) {
        rskmlog(&s->msgContext, kTable, 3861);
        return nullptr;
    }
    return static_cast<ImportRecord*>(s->importRecord);
}

void logObject(RiskSession* s, int32_t number, int32_t type, const NameValue* name) {
    char desc[48];
    const int32_t dl = rssobds(s, type, desc);
    const int32_t nl = name != nullptr ? static_cast<int32_t>(name->length) : 0;
    const EnvironmentRecord* src = s->working;
    rskmlog(&s->msgContext, kTable, number, dl > 0 ? dl : 0, dl > 0 ? desc : "", nl, nl > 0 ? name->text : "",
            src != nullptr ? static_cast<int32_t>(src->nameLen) : 0, src != nullptr ? src->name : "");
}

/*
** Hand object o (loaded complete in the source, the session's current
** state) over to the target: in the target's state it is owned by the
** target's working environment, registered in its table of o's type and
** noted as a change there; it leaves the source's table. 0, or 1 with
** note 3852.
*/
int32_t transfer(RiskSession* s, ImportRecord* rec, RiskObjectHeader* o) {
    EnvState source;
    save(s, &source);
    load(s, &rec->state);
    int32_t rc = 1;
    if (s->working != nullptr) {
        o->env = s->working;
        o->origin = RSK_ORIGIN_OVER;
        o->deleted = 0;
        RiskSymTable* t = rsp_get_rsksymtbl(s, o->type, 1);
        rc = t != nullptr && rsksymd_obj(s, t, &o->name, o, 0, 0) < 2 ? 0 : 1;
        if (rc == 0) s->changed = 1;
    }
    save(s, &rec->state);
    load(s, &source);
    if (rc != 0) {
        logObject(s, 3852, o->type, &o->name);
        return 1;
    }
    /* the object is the target's now: the source's next open loads its own again instead of reloading over it */
    rsksymf(s, rsp_get_rsksymtbl(s, o->type, 0), &o->name);
    return 0;
}

/* The portfolio's directory copied from the source library into the target's (_JQX_PORTS/<name>). */
int32_t copyPortfolio(RiskSession* s, ImportRecord* rec, RiskObjectHeader* o) {
    auto* p = static_cast<RiskPortfolio*>(o->payload);
    if (p != nullptr) std::memset(p->outLibref, ' ', sizeof p->outLibref);
    const EnvironmentRecord* from = s->working;
    const EnvironmentRecord* to = rec->state.working;
    if (from == nullptr || to == nullptr) return 1;
    auto dirOf = [](const EnvironmentRecord* r) {
        int32_t n = static_cast<int32_t>(r->memberPath.length);
        while (n > 1 && r->memberPath.buf[n - 1] == '/') --n;
        return n;
    };
    const EnvironmentRecord* fromPerm = s->permanent != nullptr ? s->permanent : from;
    const EnvironmentRecord* toPerm = rec->state.permanent != nullptr ? rec->state.permanent : to;
    char src[ZPATH_MAX], dst[ZPATH_MAX];
    const int32_t sl = rssen_mk_port_path(s, src, fromPerm->memberPath.buf, dirOf(fromPerm), o->name.text,
                                          static_cast<int32_t>(o->name.length));
    const int32_t dl = rssen_mk_port_path(s, dst, toPerm->memberPath.buf, dirOf(toPerm), o->name.text,
                                          static_cast<int32_t>(o->name.length));
    if (sl <= 0 || dl <= 0) return 1;
    if (zfexist(src, sl) != 0) return 0;   /* a portfolio without files of its own */
    if (zmkdirs(dst, dl, 0) != 0) return 1;
    return rssen_copy_dir(s, src, sl, dst, dl, 1);
}

/*
** The libraries an output writes to (its output, output-directory and
** sequence librefs), as the source knows them, noted for the target; 0, or
** 1 with note 3852 when the source does not know one or memory runs out.
*/
int32_t noteOutputLibraries(RiskSession* s, ImportRecord* rec, RiskObjectHeader* o) {
    const auto* out = static_cast<const RiskOutput*>(o->payload);
    if (out == nullptr) return 0;
    for (const char* lib : {out->outLibref, out->outDirLibref, out->sequenceLibref}) {
        bool blank = true;
        for (int i = 0; i < 8; ++i) blank = blank && (lib[i] == ' ' || lib[i] == '\0');
        if (blank) continue;
        bool noted = false;
        for (const ImportLibrary* l = rec->libraries; l != nullptr && !noted; l = l->next)
            noted = std::memcmp(l->libref, lib, 8) == 0;
        if (noted) continue;
        const LibraryNode* n = rskpthGetLib2(s, s->working, lib, 0);
        auto* l = n != nullptr ? static_cast<ImportLibrary*>(s->importPool->alloc(s->importPool, sizeof(ImportLibrary), 0))
                               : nullptr;
        if (l == nullptr) {
            logObject(s, 3852, o->type, &o->name);
            return 1;
        }
        std::memcpy(l->libref, n->libref, 8);
        l->next = rec->libraries;
        rec->libraries = l;
    }
    return 0;
}

/* The object transfer: loaded in the source, the type's extra step, then handed over. */
int32_t importObject(RiskSession* s, ImportRecord* rec, RiskObjectHeader* o) {
    if (rssofiq(s, o) == nullptr) {
        logObject(s, 3853, o->type, &o->name);
        return 1;
    }
    if (o->type == kOutput && noteOutputLibraries(s, rec, o) != 0) return 1;
    if (o->type == kPortfolio && copyPortfolio(s, rec, o) != 0) return 1;
    return transfer(s, rec, o);
}

/* How a requested name is looked up in the source. */
typedef RiskObjectHeader* (*ByName)(RiskSession* s, RiskSymTable* table, const NameValue* name);

RiskObjectHeader* instrumentByName(RiskSession* s, RiskSymTable*, const NameValue* name) { return rskcls(s, name); }
RiskObjectHeader* reportByName(RiskSession* s, RiskSymTable*, const NameValue* name) { return rskrep(s, name); }

/*
** Call one for each requested name: every object of table (all), the
** NUL-terminated names of the buffer (each found by byName), or the
** character items of the list. The largest result.
*/
template <typename Fn>
int32_t eachRequest(RiskSession* s, int32_t all, const char* names, int64_t namesLen, SlList* list, RiskSymTable* table,
                    ByName byName, Fn one) {
    int32_t rc = 0;
    if (all) {
        /* taken first: a transfer removes the object from the table being walked */
        std::vector<RiskObjectHeader*> objects;
        const void* cursor = nullptr;
        for (RiskObjectHeader* o = rsksymNext(table, &cursor); cursor != nullptr; o = rsksymNext(table, &cursor))
            if (o != nullptr) objects.push_back(o);
        for (RiskObjectHeader* o : objects) {
            const int32_t r = one(o, &o->name);
            if (r > rc) rc = r;
        }
        return rc;
    }
    if (names != nullptr && namesLen > 0) {
        for (int64_t at = 0; at < namesLen;) {
            const char* n = names + at;
            int64_t l = 0;
            while (at + l < namesLen && n[l] != '\0') ++l;
            if (l > 0) {
                NameValue nv{l, l, const_cast<char*>(n)};
                const int32_t r = one(byName(s, table, &nv), &nv);
                if (r > rc) rc = r;
            }
            at += l + 1;
        }
        return rc;
    }
    const int32_t count = slcount(list);
    for (int32_t i = 1; i <= count; ++i) {
        const char* t = nullptr;
        int16_t tl = 0;
        if (slitmc(list, i, &t, &tl, nullptr, nullptr) != 0 || t == nullptr) {
            rc = 1;
            continue;
        }
        NameValue nv{tl, tl, const_cast<char*>(t)};
        const int32_t r = one(byName(s, table, &nv), &nv);
        if (r > rc) rc = r;
    }
    return rc;
}

}  // namespace

extern "C" {

int32_t rssimpGetEnv(RiskSession* s, EnvironmentRecord** first, EnvironmentRecord** second) {
    if (first != nullptr) *first = nullptr;
    if (second != nullptr) *second = nullptr;
    if (s == nullptr) return 1;
    if (!s->importActive) {
        if (s->importState == 0) rskmlog(&s->msgContext, kTable, 3861);
        return 1;
    }
    if (first != nullptr) *first = s->importWorking;
    if (second != nullptr) *second = s->importPermanent;
    return 0;
}

int32_t rssimp0(RiskSession* s, const NameValue* source) {
    if (s == nullptr) return 1;
    ImportRecord* kept = nullptr;
    if (s->importPool != nullptr) {
        if (s->importState != 1 || s->importActive) {
            rskmlog(&s->msgContext, kTable, 3861);
            return 1;
        }
        kept = static_cast<ImportRecord*>(s->importRecord);
    } else {
        QOVPoolParams p{};
        s->importPool = s->h->qovPoolCreate(s->h, &p, L"RiskImport", nullptr);
        if (s->importPool == nullptr) {
            rskmlog(&s->msgContext, kTable, 500);
            s->oomReported = 1;
            return 1;
        }
    }
    if (s->importState != 0 && s->importState != 1) {
        rskmlog(&s->msgContext, kTable, 3860);
        return 1;
    }
    ImportRecord* rec = newRecord(s);
    if (rec == nullptr) return 1;
    s->importRecord = rec;
    s->importState = 1;
    save(s, &rec->state);
    rec->stateValid = 1;
    if (kept != nullptr && kept->stateValid) {
        load(s, &kept->state);
    } else {
        /* the source starts from nothing: fresh object tables and containers */
        EnvState empty{};
        load(s, &empty);
        if (rskaltb(s, kTableBits) != 0 || initialize_cptycon(s) == 0 || initialize_mitcon(s) == 0)
            return abandon(s, rec);
    }
    s->importActive = 1;
    s->importWorking = rec->state.working;
    s->importPermanent = rec->state.permanent;
    /* the target's display currencies wait in the record; the source has a table of its own meanwhile */
    if (!keepCurrencies(s, rec) || fill_currency_table(s) != 0) return abandon(s, rec);
    return rssenvl(s, source, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE);
}

int32_t rssimpv(RiskSession* s, int32_t all, const char* names, int64_t namesLen, SlList* list) {
    if (s == nullptr) return 1;
    ImportRecord* rec = active(s);
    if (rec == nullptr) return 1;
    const int32_t before = rec->transferred;
    RiskSymTable* table = rsp_get_rsksymtbl(s, kVariable, 0);
    const int32_t rc =
        eachRequest(s, all, names, namesLen, list, table, rsksym, [&](RiskObjectHeader* o, const NameValue* n) {
            if (o == nullptr) {
                logObject(s, 3850, kVariable, n);
                return 1;
            }
            const int32_t r = importObject(s, rec, o);
            if (r == 0) ++rec->transferred;
            return r;
        });
    if (rec->transferred > before) rec->variablesDone = 1;
    return rc;
}

int32_t rssimpi(RiskSession* s, int32_t all, const char* names, int64_t namesLen, SlList* list) {
    if (s == nullptr) return 1;
    ImportRecord* rec = active(s);
    if (rec == nullptr) return 1;
    const int32_t before = rec->transferred;
    RiskSymTable* table = rsp_get_rsksymtbl(s, kInstrument, 0);
    const int32_t kind = s->msgContext.kind;
    bool loaded = false;
    const int32_t rc = eachRequest(
        s, all, names, namesLen, list, table, instrumentByName, [&](RiskObjectHeader* o, const NameValue* n) {
            if (o == nullptr) {
                logObject(s, 3850, kInstrument, n);
                return 1;
            }
            if (all) s->msgContext.kind = 41;
            if (o->loadState != RSK_LOAD_COMPLETE && !loaded && s->working != nullptr) {
                /* every instrument of the source, once */
                loaded = true;
                const int32_t st = rskedsLoadAllRiskObjects(s, s->working, 1, table, kInstrument, 0);
                if (st >= 1 && st <= 15)
                    rsslog(s, "Failed to load instruments for import.  Return from load was: %d", st);
            }
            const int32_t r = importObject(s, rec, o);
            if (r == 0) ++rec->transferred;
            return r;
        });
    s->msgContext.kind = kind;
    if (rec->transferred > before) rec->instrumentsDone = 1;
    return rc;
}

int32_t rssimpo(RiskSession* s, int32_t all, const char* names, int64_t namesLen, SlList* list, RiskSymTable* table,
                int32_t type) {
    if (s == nullptr) return 1;
    ImportRecord* rec = active(s);
    if (rec == nullptr) return 1;
    /* the session's reports are found by the report lookup, any other table by its symbols */
    const ByName byName = table == nullptr && type == kReport ? reportByName : rsksym;
    if (table == nullptr) table = rsp_get_rsksymtbl(s, type, 0);
    const int32_t before = rec->transferred;
    const int32_t rc =
        eachRequest(s, all, names, namesLen, list, table, byName, [&](RiskObjectHeader* o, const NameValue* n) {
            if (o == nullptr) {
                logObject(s, 3850, type, n);
                return 1;
            }
            const int32_t r = importObject(s, rec, o);
            if (r == 0) ++rec->transferred;
            return r;
        });
    if (type == kParameterMatrix && rec->transferred > before) rec->matricesDone = 1;
    return rc;
}

int32_t rssimpr(RiskSession* s, int32_t all, const char* names, int64_t namesLen, SlList* list) {
    return rssimpo(s, all, names, namesLen, list, nullptr, kReport);
}

int32_t rssimpx(RiskSession* s) {
    if (s == nullptr) return 1;
    ImportRecord* old = active(s);
    if (old == nullptr) return 1;
    ImportRecord* next = newRecord(s);
    if (next == nullptr) return 1;
    /* the source's stores are closed; its records and objects stay for the next import */
    rssenvCloseStores(s);
    save(s, &next->state);
    next->stateValid = 1;
    load(s, &old->state);
    s->importRecord = next;
    s->importActive = 0;
    s->importWorking = s->importPermanent = nullptr;
    int32_t rc = restoreCurrencies(s, old);
    if (rc != 0) {
        rskmlog(&s->msgContext, kTable, 500);
        s->oomReported = 1;
    }
    /* the imported outputs' libraries become the target's, saved with it */
    for (const ImportLibrary* l = old->libraries; l != nullptr; l = l->next)
        if (rskpths2(s, s->working, l->libref, LIB_NAMED) != 0) rc = 1;
    old->libraries = nullptr;
    return rc;
}

void rssimpDiscard(RiskSession* s) {
    if (s == nullptr || s->importRecord == nullptr || s->importActive) return;
    static_cast<ImportRecord*>(s->importRecord)->stateValid = 0;
}

}  // extern "C"
