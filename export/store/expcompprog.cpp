/*
** The computed-variable program of the project store, and the two-pass run
** the query-stage and input programs share: the METHOD_ items of the methods
** a project list names (each once), the generated program in the kind's
** function list item, then a fresh pass that lists the methods again as
** program entries for the kind's method list items. Called by the
** project-store writer after the post-valuation program.
*/
#include <cstring>
#include <initializer_list>

#include "expstore.h"
#include "pellicor.h"
#include "qov/sup.h"
#include "qovrskhash.h"
#include "rskeds.h"

namespace {

constexpr int32_t kProjectType = 30;
constexpr int32_t kKey = RSK_NAME_MAX;   /* name-table keys: the 32-byte name field, zero-padded */
constexpr int32_t kGeneratorFailed = 201;

RiskMethod* methodOf(RiskObjectHeader* o) { return o != nullptr ? static_cast<RiskMethod*>(o->payload) : nullptr; }

/* The method of that name, its source loaded; null when the environment has none. */
RiskObjectHeader* resolve(RiskSession* s, const NameValue* name) {
    RiskObjectHeader* o = rsktrn(s, name);
    return o != nullptr ? rssofiq(s, o) : nullptr;
}

/* One run of a member. */
struct TwoPassRun {
    ExportContext*      ctx;
    RiskSession*        s;
    QoveitemExt*        x;
    QoveitemStore*      parent;
    const ExpTwoPassKind* k;
    bool                choosing;   /* the pass that writes items (else the re-listing pass) */
};

/* The list code of a method's program entry. */
int32_t listCode(const TwoPassRun& r, const RiskMethod* m) {
    if (r.k->listCode != 0) return r.k->listCode;
    return m->kind == 'C' ? RSK_LIST_COMPUTED : RSK_LIST_COMPROLLUP;
}

/*
** One list element: passed over when its method is missing or already
** taken in this pass (chosen, or listed); else marked, prepared, written
** (choosing pass only) and appended to the program list (left out, with
** 598/2797 once per session, when no block of entries can be had).
*/
void element(TwoPassRun& r, const NameValue* name) {
    RiskObjectHeader* o = resolve(r.s, name);
    RiskMethod* m = methodOf(o);
    if (m == nullptr) return;
    uint8_t& mark = r.choosing ? m->chosen : m->listed;
    if (mark != 0) return;
    mark = 1;
    rskrsvt(r.s, o, nullptr);
    if (r.choosing) exportMethod(r.ctx, r.s, o, r.x, r.parent);
    if (rskprogadd(r.s, o, listCode(r, m)) != 0 && r.s->oomReported == 0) {
        xpmlog(598, 2797, "%lld %s", static_cast<long long>(RSK_PROG_BLOCK_BYTES), "add elements to a list");
        r.s->oomReported = 1;
    }
}

const RiskProject* projectOf(RiskObjectHeader* o) {
    return o != nullptr ? static_cast<const RiskProject*>(o->payload) : nullptr;
}

/* Free a name table and the keys it holds (null is ignored). */
void dropTable(ExportContext* ctx, QovRskHash* t) {
    if (t == nullptr) return;
    for (QovRskEntry* e = t->first; e != nullptr; e = e->next) ctx->pool->free(ctx->pool, const_cast<void*>(e->key));
    qovrsk_hashdelete(t);
}

/* A name table of 32-byte keys (23 buckets), or null after 976/168. */
QovRskHash* nameTable(const TwoPassRun& r) {
    QovRskHash* t = qovrsk_hashcreateIgnoreCase(r.ctx->pool, qovrsk_hashsize(10), kKey, r.ctx->encoding);
    if (t == nullptr) xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
    return t;
}

/*
** A project's lists (the kind's list, then its second list), each element
** handled once per name when there is a table: a name in it is passed
** over; in the choosing pass the name is entered after the element is
** handled, in the re-listing pass before. 0, or 1 after 976/168.
*/
int32_t walkProject(TwoPassRun& r, const RiskProject* p, QovRskHash* names) {
    for (RiskNameChain RiskProject::*list : {r.k->list, r.k->second}) {
        if (list == nullptr || p == nullptr) continue;
        for (const RiskNameNode* n = (p->*list).head; n != nullptr; n = n->next) {
            if (names == nullptr) {
                element(r, &n->name);
                continue;
            }
            auto* key = static_cast<char*>(r.ctx->pool->alloc(r.ctx->pool, kKey, QOV_ALLOC_ZERO));
            if (key == nullptr) {
                xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
                return 1;
            }
            if (n->name.text != nullptr && n->name.length > 0)
                std::memcpy(key, n->name.text, static_cast<size_t>(n->name.length < kKey ? n->name.length : kKey));
            if (qovrsk_hashfind(names, key) != nullptr) {
                r.ctx->pool->free(r.ctx->pool, key);
                continue;
            }
            if (r.choosing) element(r, &n->name);
            if (qovrsk_hashinsert2(names, const_cast<RiskNameNode*>(n), key, nullptr) != 0) {
                r.ctx->pool->free(r.ctx->pool, key);
                xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
                return 1;
            }
            if (!r.choosing) element(r, &n->name);
        }
    }
    return 0;
}

/*
** One pass: over the named project, or every project in the session's
** order. The choosing pass over every project and the re-listing pass of
** a named project with two lists share one name table; 0, or 1 (976/168).
*/
int32_t pass(TwoPassRun& r, RiskObjectHeader* project) {
    const bool table = project == nullptr ? r.choosing : !r.choosing && r.k->second != nullptr;
    QovRskHash* names = nullptr;
    if (table && (names = nameTable(r)) == nullptr) return 1;
    int32_t rc = 0;
    if (project != nullptr) {
        rc = walkProject(r, projectOf(project), names);
    } else {
        RiskSymTable* t = rsp_get_rsksymtbl(r.s, kProjectType, 0);
        const void* cursor = nullptr;
        for (RiskObjectHeader* o = rsksymNext(t, &cursor); rc == 0 && o != nullptr; o = rsksymNext(t, &cursor))
            rc = walkProject(r, projectOf(rssofiq(r.s, o)), names);
    }
    dropTable(r.ctx, names);
    return rc;
}

/* A new generation pass: true, or false after 976/196 with the kind word. */
bool openPass(const TwoPassRun& r) {
    if (rskicmp(nullptr, nullptr, r.s, 1) + rskmem0(r.s) == 0) return true;
    xpmlog(EXP_MSG_GROUP, EXP_M_GENPASS, "%s", r.k->word);
    return false;
}

/*
** The function list item from the generated program: empty after 976/201
** when a generator failed; a failed write ends it with 976/115 and 234.
** 0, or 1 after 976/132 when the item cannot be opened.
*/
int32_t functions(const TwoPassRun& r, int32_t generated) {
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(r.x, r.parent, r.k->item, -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_STORENOTMADE, "%d %s %d", static_cast<int32_t>(std::strlen(r.k->itemName)),
               r.k->itemName, st);
        return 1;
    }
    int32_t prototypes = 0;
    if (generated != 0) {
        xpmlog(EXP_MSG_GROUP, kGeneratorFailed, "%s", r.k->word);
    } else if (exportReferencedFunctions(rskgenprog(r.s), &leaf, &prototypes) != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_WRITE, "%d", 1);
        xpmlog(EXP_MSG_GROUP, EXP_M_FUNCLIST, "%d %s", static_cast<int32_t>(std::strlen(r.k->word)), r.k->word);
    }
    expLeafClose(&leaf);
    return 0;
}

}  // namespace

extern "C" {

int32_t exportTwoPassProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent,
                             const char* project, int32_t projectLen, const ExpTwoPassKind* kind) {
    TwoPassRun r{ctx, s, x, parent, kind, true};
    RiskObjectHeader* named = nullptr;
    if (projectLen > 0) {
        NameValue name{projectLen, projectLen, const_cast<char*>(project)};
        named = rssofiq(s, rskprj(s, &name));
        if (named == nullptr) return 1;
        const RiskProject* p = projectOf(named);
        if (p == nullptr || ((p->*(kind->list)).count == 0 && (kind->second == nullptr || (p->*(kind->second)).count == 0)))
            return 0;
    }
    if (!openPass(r)) return 1;
    if (pass(r, named) != 0) return 1;
    const int32_t generated = rskgen0(s) + kind->generate(s);
    if (functions(r, generated) != 0) return 1;
    if (kind->onePass != 0) return 0;
    if (!openPass(r)) return 1;
    r.choosing = false;
    return pass(r, named);
}

int32_t exportComputedVarsProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                                  const char* project, int32_t projectLen, int32_t) {
    static constexpr ExpTwoPassKind kComputed{&RiskProject::computedMethods, nullptr, rskgenveoc, "computed variable",
                                              L"COMPUTED_FUNCTIONS", "COMPUTED_FUNCTIONS", 0, 0};
    return exportTwoPassProgram(ctx, s, x, store, project, projectLen, &kComputed);
}

}  // extern "C"
