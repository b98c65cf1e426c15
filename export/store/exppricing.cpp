/*
** The pricing program of the project store: the METHOD_ items of every
** method the pricing program uses (project methods, the instrument types'
** and the counterparties' methods, each once), the generated program with
** its transition matrices' CDF functions, and PRICING_FUNCTIONS. Called by
** the project-store writer first, and markTMXCDFs by the analytics-server
** export too.
*/
#include <cstring>

#include "expitem.h"
#include "pellicor.h"
#include "qov/sup.h"
#include "qovrskhash.h"
#include "rskeds.h"

namespace {

constexpr int32_t kTransitionMatrixType = 28;
constexpr int32_t kProjectType = 30;
constexpr int32_t kKey = RSK_NAME_MAX;   /* name-table keys: the 32-byte name field, zero-padded */
constexpr char kKind[] = "pricing";

/* The table value of a name whose method the environment does not have. */
char kMissing;

/* One run of the member: its arguments and its name tables. */
struct PricingRun {
    ExportContext* ctx;
    RiskSession*   s;
    QoveitemExt*   x;
    QoveitemStore* parent;
    QovRskHash*    models;    /* model and model-override names: the method the first entry resolved */
    QovRskHash*    projects;  /* project method names handled (no project named) */
};

/* A case-blind table of 32-byte keys for about n names, or null (976/168 written). */
QovRskHash* nameTable(PricingRun& r, int32_t n) {
    QovRskHash* t = qovrsk_hashcreateIgnoreCase(r.ctx->pool, qovrsk_hashsize(n), kKey, r.ctx->encoding);
    if (t == nullptr) xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
    return t;
}

/* Free a name table and the keys it holds (null is ignored). */
void dropTable(PricingRun& r, QovRskHash* t) {
    if (t == nullptr) return;
    for (QovRskEntry* e = t->first; e != nullptr; e = e->next) r.ctx->pool->free(r.ctx->pool, const_cast<void*>(e->key));
    qovrsk_hashdelete(t);
}

/* A zero-padded 32-byte key of a name from the run's pool; null without memory. */
char* keyOf(PricingRun& r, const char* text, int64_t len) {
    auto* k = static_cast<char*>(r.ctx->pool->alloc(r.ctx->pool, kKey, QOV_ALLOC_ZERO));
    if (k != nullptr && text != nullptr && len > 0) std::memcpy(k, text, static_cast<size_t>(len < kKey ? len : kKey));
    return k;
}

/* The method of that name, its source loaded; null when the environment has none. */
RiskObjectHeader* resolve(RiskSession* s, const NameValue* name) {
    RiskObjectHeader* o = rsktrn(s, name);
    return o != nullptr ? rssofiq(s, o) : nullptr;
}

RiskMethod* method(RiskObjectHeader* o) { return o != nullptr ? static_cast<RiskMethod*>(o->payload) : nullptr; }

/*
** A method a type reaches: unless this run wrote it already (marked 'N',
** or chosen from a project's list: its item would be written twice),
** prepared with its owner, written and marked 'N'. A failed item is
** reported by exportMethod and the run goes on.
*/
void writeReached(PricingRun& r, RiskObjectHeader* o, RiskObjectHeader* owner) {
    RiskMethod* m = method(o);
    if (m == nullptr || m->kind == 'N' || m->chosen != 0) return;
    rskrsvt(r.s, o, owner);
    exportMethod(r.ctx, r.s, o, r.x, r.parent);
    m->kind = 'N';
}

/*
** A model or model-override name of an entry: a name an earlier entry
** carried takes that entry's resolution and writes nothing; otherwise the
** method is resolved and written, and the name remembered (also when the
** method is missing). 0, or 1 when the table cannot take the name.
*/
int32_t modelName(PricingRun& r, const NameValue* name, RiskObjectHeader* owner) {
    if (name->text == nullptr || name->length <= 0) return 0;
    char* key = keyOf(r, name->text, name->length);
    if (key == nullptr) return 1;
    if (qovrsk_hashfind(r.models, key) != nullptr) {
        r.ctx->pool->free(r.ctx->pool, key);
        return 0;
    }
    RiskObjectHeader* o = resolve(r.s, name);
    if (o != nullptr) writeReached(r, o, owner);
    return qovrsk_hashinsert2(r.models, o != nullptr ? static_cast<void*>(o) : &kMissing, key, nullptr) == 0 ? 0 : 1;
}

/*
** A method of a project's list: passed over when missing or chosen
** already; else chosen, prepared, written and added to the pricing
** program's list (left out, with 598/2797 once per session, when no
** block of entries can be had).
*/
void projectMethod(PricingRun& r, const NameValue* name) {
    RiskObjectHeader* o = resolve(r.s, name);
    RiskMethod* m = method(o);
    if (m == nullptr || m->chosen != 0) return;
    m->chosen = 1;
    rskrsvt(r.s, o, nullptr);
    exportMethod(r.ctx, r.s, o, r.x, r.parent);
    if (rskprogadd(r.s, o, RSK_LIST_PRICING) != 0 && r.s->oomReported == 0) {
        xpmlog(598, 2797, "%lld %s", static_cast<long long>(RSK_PROG_BLOCK_BYTES), "add elements to a list");
        r.s->oomReported = 1;
    }
}

/*
** The project methods: the named project's list, or every project's
** with a name two projects list handled once. 0, or 1 when the name
** table cannot be had (976/168).
*/
int32_t projectMethods(PricingRun& r, RiskObjectHeader* project) {
    if (project != nullptr) {
        const auto* p = static_cast<const RiskProject*>(project->payload);
        for (const RiskNameNode* n = p != nullptr ? p->projectMethods.head : nullptr; n != nullptr; n = n->next)
            projectMethod(r, &n->name);
        return 0;
    }
    if ((r.projects = nameTable(r, 10)) == nullptr) return 1;
    RiskSymTable* t = rsp_get_rsksymtbl(r.s, kProjectType, 0);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* loaded = rssofiq(r.s, o);
        const auto* p = loaded != nullptr ? static_cast<const RiskProject*>(loaded->payload) : nullptr;
        for (const RiskNameNode* n = p != nullptr ? p->projectMethods.head : nullptr; n != nullptr; n = n->next) {
            char* key = keyOf(r, n->name.text, n->name.length);
            if (key == nullptr) return 1;
            if (qovrsk_hashfind(r.projects, key) != nullptr) {
                r.ctx->pool->free(r.ctx->pool, key);
                continue;
            }
            projectMethod(r, &n->name);
            if (qovrsk_hashinsert2(r.projects, key, key, nullptr) != 0) {
                r.ctx->pool->free(r.ctx->pool, key);
                xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
                return 1;
            }
        }
    }
    dropTable(r, r.projects);
    r.projects = nullptr;
    return 0;
}

/* Set the kind letter of a method the walk reached to the letter of its role (the generator reads the kind from it). */
void setBack(RiskSession* s, const NameValue* name, char letter) {
    if (name->text == nullptr || name->length <= 0) return;
    RiskSymTable* t = rsp_get_rsksymtbl(s, RSK_TYPE_METHOD, 0);
    if (RiskMethod* m = method(rsksym(s, t, name))) m->kind = letter;
}

/* A counted name and a NUL-terminated text equal but for case. */
bool sameName(const NameValue& n, const char* text) {
    const int64_t len = static_cast<int64_t>(std::strlen(text));
    if (n.length != len || n.text == nullptr) return false;
    for (int64_t i = 0; i < len; ++i)
        if ((n.text[i] | 0x20) != (text[i] | 0x20)) return false;
    return true;
}

/* A name field of 32 bytes, blank- or zero-padded, as a counted name. */
NameValue fieldName(const char* field) {
    int64_t n = kKey;
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
    return NameValue{kKey, n, const_cast<char*>(field)};
}

/* The reference type of an instrument type's pricing method: the default's name (or none) is the session's default pricing method. */
int32_t pricingRef(const RiskInstMethod& m) {
    return m.name.length <= 0 || sameName(m.name, RSK_DEFAULT_PRICING_METHOD) ? RSK_REF_DEFAULT_PRICING : RSK_REF_METHOD;
}

/*
** The instrument types, in session order: their model entries (through
** the model table, the type as owner), their pricing method (a named one
** written, the default one pointed at and not written) and their
** post-load method, each setting the type's uses-methods flag (the
** default pricing method clears it); the letters set back after the walk. 0, or 1 when the
** model table cannot take a name (976/168).
*/
int32_t instrumentTypes(PricingRun& r) {
    RiskSymTable* t = rsp_get_rsksymtbl(r.s, RSK_TYPE_INSTRUMENT, 0);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        if (rssofiq(r.s, o) == nullptr) continue;
        auto* in = reinterpret_cast<RiskInstrument*>(o);
        for (const RiskInstRole* e = in->roles; e != nullptr; e = e->next) {
            in->usesMethods = 1;
            const NameValue over = fieldName(e->overrideName);
            if (modelName(r, &e->name, o) != 0 || modelName(r, &over, o) != 0) {
                xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
                return 1;
            }
        }
        RiskInstMethod& price = in->singles[RSK_INST_ACTION_PRICE - 1];
        if (price.inUse != 0 && pricingRef(price) == RSK_REF_METHOD) {
            in->usesMethods = 1;
            if (RiskObjectHeader* m = resolve(r.s, &price.name)) writeReached(r, m, o);
        } else if (price.inUse != 0) {
            in->usesMethods = 0;
            const RiskObjectHeader* d = rskdfltpm(r.s);
            if (d != nullptr) rskname(r.s, &price.name, d->name.text, d->name.length);
        }
        const RiskInstMethod& post = in->singles[RSK_INST_ACTION_POSTLOAD - 1];
        if (post.inUse != 0) {
            in->usesMethods = 1;
            if (RiskObjectHeader* m = resolve(r.s, &post.name)) writeReached(r, m, o);
        }
    }
    cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        if (o->loadState != RSK_LOAD_COMPLETE) continue;
        const auto* in = reinterpret_cast<const RiskInstrument*>(o);
        const RiskInstMethod& price = in->singles[RSK_INST_ACTION_PRICE - 1];
        const RiskInstMethod& post = in->singles[RSK_INST_ACTION_POSTLOAD - 1];
        if (price.inUse != 0 && pricingRef(price) == RSK_REF_METHOD) setBack(r.s, &price.name, 'P');
        if (post.inUse != 0) setBack(r.s, &post.name, 'L');
        for (const RiskInstRole* e = in->roles; e != nullptr; e = e->next) {
            const NameValue over = fieldName(e->overrideName);
            setBack(r.s, &e->name, 'G');
            setBack(r.s, &over, 'O');
        }
    }
    return 0;
}

/* A counterparty type's action that names a model: one with a role. */
bool modelAction(const RiskCptyMethod* a) { return fieldName(a->role).length > 0; }

/*
** The counterparties: each loaded when it is not yet, then its model
** entries (through the model table, no owner) and its scoring method; the
** letters set back after the walk. 0, or the status of a failed load.
*/
int32_t counterparties(PricingRun& r) {
    RiskSymTable* t = rsp_get_rsksymtbl(r.s, RSK_TYPE_CPTY_TYPE, 0);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        if (o->loadState != RSK_LOAD_COMPLETE) {
            const int32_t st = rskedsLoadRiskObject(r.s, o);
            if (st != 0) {
                xpmlog(EXP_MSG_GROUP, EXP_M_CPTYLOAD, "%.*s", static_cast<int32_t>(o->name.length), o->name.text);
                return st;
            }
        }
        const auto* c = static_cast<const RiskCptyType*>(o->payload);
        if (c == nullptr) continue;
        for (const RiskCptyMethod* a = c->methods; a != nullptr; a = a->next) {
            if (!modelAction(a)) continue;
            const NameValue over = fieldName(a->overrideName);
            if (modelName(r, &a->name, nullptr) != 0 || modelName(r, &over, nullptr) != 0) {
                xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
                return 1;
            }
        }
        for (const RiskCptyMethod* a = c->methods; a != nullptr; a = a->next) {
            if (modelAction(a) || a->action != RSK_CPTY_ACTION_SCORING) continue;
            if (RiskObjectHeader* m = resolve(r.s, &a->name)) writeReached(r, m, nullptr);
        }
    }
    cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        const auto* c = static_cast<const RiskCptyType*>(o->payload);
        for (const RiskCptyMethod* a = c != nullptr ? c->methods : nullptr; a != nullptr; a = a->next) {
            if (modelAction(a)) {
                const NameValue over = fieldName(a->overrideName);
                setBack(r.s, &a->name, 'G');
                setBack(r.s, &over, 'O');
            } else if (a->action == RSK_CPTY_ACTION_SCORING) {
                setBack(r.s, &a->name, 'S');
            }
        }
    }
    return 0;
}

/* The generators and the CDF functions between them: 0, or the failing step's status. */
int32_t generate(RiskSession* s) {
    int32_t st = rskgen0(s);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_GENERATOR, "%s", kKind);
        return st;
    }
    if ((st = markTMXCDFs(s, rskgenprog(s))) != 0) return st;
    if ((st = rskgenveo(s)) != 0) xpmlog(EXP_MSG_GROUP, EXP_M_GENERATOR, "%s", kKind);
    return st;
}

/* PRICING_FUNCTIONS from the generated program: 0, or 1. */
int32_t functions(PricingRun& r, int32_t* prototypes) {
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(r.x, r.parent, L"PRICING_FUNCTIONS", -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_STORENOTMADE, "%d %s %d", 17, "PRICING_FUNCTIONS", st);
        return 1;
    }
    int32_t rc = 0;
    if (exportReferencedFunctions(rskgenprog(r.s), &leaf, prototypes) != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_FUNCLIST, "%d %s", static_cast<int32_t>(sizeof kKind - 1), kKind);
        rc = 1;
    }
    expLeafClose(&leaf);
    return rc;
}

}  // namespace

extern "C" {

int32_t markTMXCDFs(RiskSession* s, RiskGenProgram* program) {
    RiskSymTable* matrices = rsp_get_rsksymtbl(s, kTransitionMatrixType, 0);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(matrices, &cursor); o != nullptr; o = rsksymNext(matrices, &cursor)) {
        RiskObjectHeader* m = rssofiq(s, o);
        const auto* tm = m != nullptr ? static_cast<const RiskTransMat*>(m->payload) : nullptr;
        if (tm == nullptr || tm->def == nullptr) continue;
        const NameValue* cdfs[] = {&tm->def->cdf, &tm->def->inverseCdf};
        const int32_t messages[] = {EXP_M_CDF1, EXP_M_CDF2};
        for (int i = 0; i < 2; ++i) {
            const NameValue* f = cdfs[i];
            if (f->length <= 0 || f->text == nullptr) continue;
            if (cmpfnc(program, f->text, static_cast<int32_t>(f->length)) != 0) {
                xpmlog(EXP_CLIENT_GROUP, messages[i], "%.*s %.*s", static_cast<int32_t>(f->length), f->text,
                       static_cast<int32_t>(m->name.length), m->name.text);
                return 1;
            }
        }
    }
    return 0;
}

int32_t exportPricingPLProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                               const char* project, int32_t projectLen, int32_t* prototypes, int32_t) {
    PricingRun r{ctx, s, x, store, nullptr, nullptr};
    if ((r.models = nameTable(r, 100)) == nullptr) return 1;
    *prototypes = 0;
    int32_t rc = 1;
    do {
        RiskObjectHeader* named = nullptr;
        if (projectLen > 0) {
            NameValue name{projectLen, projectLen, const_cast<char*>(project)};
            named = rssofiq(s, rskprj(s, &name));
            if (named == nullptr) break;
        }
        if (rskicmp(nullptr, nullptr, s, 1) + rskmem0(s) != 0) {
            xpmlog(EXP_MSG_GROUP, EXP_M_GENPASS, "%s", kKind);
            break;
        }
        if (projectMethods(r, named) != 0) break;
        if ((rc = instrumentTypes(r)) != 0) break;
        if ((rc = counterparties(r)) != 0) break;
        if ((rc = generate(s)) != 0) break;
        rc = functions(r, prototypes);
    } while (false);
    dropTable(r, r.projects);
    dropTable(r, r.models);
    return rc;
}

}  // extern "C"
