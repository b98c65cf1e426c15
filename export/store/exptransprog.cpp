/*
** The transformation program of the project store: the generator picks
** the project's transformations (rskgenveorft), each method's enciphered
** source is written as its METHOD_ item, each linear transformation
** through a parameter matrix as a one-line method calling _LINTRANS, and
** the program's referenced functions as RFTRANS_FUNCTIONS. Called by the
** project-store driver.
*/
#include <cstring>

#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr const char* kKind = "transformation";
constexpr int32_t kRftSetType = 38;     /* object type of transformation sets */
constexpr int32_t kResolveFailed = 198; /* the methods of a project could not be resolved (kind) */
constexpr int32_t kFunctionsFailed = 199;
constexpr int32_t kLineBytes = 256;   /* the one-line method of a linear transformation */
constexpr int32_t kUnknownType = 160; /* a transformation of another type than 3 or 5 (type) */

/*
** The method source item of a linear transformation: its one line,
** enciphered. 0, or 1 (976/115) when the name is over 32 bytes or the line
** cannot be made (no matrix has such a name).
*/
int32_t linearMethod(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent, const RiskRftEntry& e) {
    char line[kLineBytes];
    int64_t len = 0;
    const int32_t n = static_cast<int32_t>(e.name.length);
    if (n <= 0 || n > RSK_NAME_MAX ||
        xpsstr(line, sizeof line, &len, "method %.*s kind=trans; call _LINTRANS('%.*s'); endmethod;", n, e.name.text, n,
               e.name.text) != QOV_OK) {
        xpmlog(EXP_MSG_GROUP, EXP_M_WRITE, "%d", 1);
        return 1;
    }
    /* a method of one line, named like the transformation, written as any method is */
    RiskMethodLine one{static_cast<int32_t>(len), line};
    RiskMethod m{};
    m.lines = &one;
    m.lineCount = 1;
    RiskObjectHeader named{};
    named.name = e.name;
    named.payload = &m;
    return exportMethod(ctx, s, &named, x, parent);
}

/* The transformations of one project: resolved, their methods loaded, generated, their items written. */
int32_t projectTransformations(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent,
                               const RiskObjectHeader* project) {
    const auto* p = static_cast<const RiskProject*>(project->payload);
    RiskSymTable* sets = rsp_get_rsksymtbl(s, kRftSetType, 0);
    for (const RiskNameNode* n = p != nullptr ? p->rftSets.head : nullptr; n != nullptr; n = n->next) {
        RiskObjectHeader* o = rsksym(s, sets, &n->name);
        if (o != nullptr) rssofiq(s, o);
    }
    int32_t st = rskresveorft(s, project);
    for (int32_t i = 0; st == 0 && i < s->rftCount; ++i)
        if (s->rftEntries[i].type == RSK_RFT_METHOD && s->rftEntries[i].object != nullptr)
            rssofiq(s, s->rftEntries[i].object);
    if (st == 0) st = rskgenveorft(s, project);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, kResolveFailed, "%s", kKind);
        return st;
    }
    for (int32_t i = 0; i < s->rftCount; ++i) {
        const RiskRftEntry& e = s->rftEntries[i];
        if (e.type == RSK_RFT_METHOD) {
            RiskObjectHeader* m = e.object != nullptr ? rssofiq(s, e.object) : nullptr;
            if (m != nullptr) exportMethod(ctx, s, m, x, parent);
        } else if (e.type == RSK_RFT_LINEAR) {
            linearMethod(ctx, s, x, parent, e);
        } else {
            xpmlog(EXP_MSG_GROUP, kUnknownType, "%d", e.type);
        }
    }
    return 0;
}

}  // namespace

extern "C" {

/*
** The METHOD_ items of the transformations of the project (null: of every
** project of the session, one after another) and RFTRANS_FUNCTIONS. A
** method item that cannot be written is reported (976/115) and the others
** go on. 0; 1 or the generator's status after 976/196, 976/198, 976/132
** or 976/199.
*/
int32_t exportRFTransProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                             RiskObjectHeader* project, int32_t* prototypes, int32_t) {
    *prototypes = 0;
    if (rskicmp(nullptr, nullptr, s, 1) + rskmem0(s) != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_GENPASS, "%s", kKind);
        return 1;
    }
    if (project != nullptr) {
        const int32_t st = projectTransformations(ctx, s, x, store, project);
        if (st != 0) return st;
    } else {
        RiskSymTable* t = rsksymKindTable(s, RSK_KIND_PROJECTS);
        const void* cursor = nullptr;
        for (RiskObjectHeader* p = rsksymNext(t, &cursor); p != nullptr; p = rsksymNext(t, &cursor)) {
            RiskObjectHeader* o = rssofiq(s, p);
            const auto* pr = o != nullptr ? static_cast<const RiskProject*>(o->payload) : nullptr;
            if (pr == nullptr || pr->rftSets.count == 0) continue;
            const int32_t st = projectTransformations(ctx, s, x, store, o);
            if (st != 0) return st;
        }
    }
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(x, store, kExpStoreItems[EXP_I_RFTRANS_FUNCTIONS].name, -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_STORENOTMADE, "%d %s %d", 17, "RFTRANS_FUNCTIONS", st);
        return 1;
    }
    const int32_t rc = exportReferencedFunctions(rskgenprog(s), &leaf, prototypes);
    expLeafClose(&leaf);
    if (rc != 0) xpmlog(EXP_MSG_GROUP, kFunctionsFailed, nullptr);
    return rc;
}

}  // extern "C"
