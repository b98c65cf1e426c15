/*
** The method code for the analytics server: every method the exported
** project or projects use, section by section (pricing, mitigation,
** post-valuation, computed variables, pre-query, roll-up, input,
** transformations, distortion measures, user statistics), each section's
** generated calling code deciding which user functions follow it, sent
** as one text to the server through the bridge. Each method occurs once
** in the text, whatever number of routes reach it. A text that could not
** be built whole is never sent.
*/
#include <cstring>
#include <initializer_list>

#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"
#include "ukxrun.h"

namespace {

constexpr int32_t kKey = RSK_NAME_MAX;
constexpr int32_t kNotExportable = 274;
constexpr int32_t kMitigationFailed = 279;
constexpr int32_t kLineBytes = 256;
constexpr int32_t kRftSetType = 38; /* object type of transformation sets */

/* A stage section gathered from the projects' lists. */
struct Stage {
    const char* word;
    RiskNameChain RiskProject::*list;
    RiskNameChain RiskProject::*second; /* walked after list with the same name table, or null */
    int32_t (*generate)(RiskSession*);
};

const Stage kStages[] = {
    {"postvar", &RiskProject::postVarMethods, nullptr, rskgenveopv},
    {"computed variable", &RiskProject::computedMethods, nullptr, rskgenveoc},
    {"prequery", &RiskProject::preQueryMethods, nullptr, rskgenveoq},
    {"rollup", &RiskProject::rollupMethods, nullptr, rskgenveor},
    {"input", &RiskProject::inputMethods, &RiskProject::cptyInputMethods, rskgenveor},
};

/* The generator list of a method's kind letter (0: none). */
int32_t listOfKind(char kind) {
    switch (kind) {
        case 'I': return RSK_LIST_INPUT;
        case 'J': return RSK_LIST_PRICING;
        case 'V': return RSK_LIST_POSTVAR;
        case 'C': return RSK_LIST_COMPUTED;
        case 'Q': return RSK_LIST_PREQUERY;
        case 'K': return RSK_LIST_COMPROLLUP;
        case 'B': return RSK_LIST_ROLLUP;
        default: return 0;
    }
}

/*
** A stage list's method: its source appended once (its exported mark) and
** the method entered in its kind's generator list. 0, or 1 when its name
** cannot be entered.
*/
int32_t exportSingleMethod(UkxRun& r, const NameValue* name) {
    int32_t failed = 0;
    RiskObjectHeader* o = ukxResolve(r.s, name);
    if (!ukxAppendOnce(r, o, nullptr, &failed)) return failed;
    const int32_t list = listOfKind(static_cast<RiskMethod*>(o->payload)->kind);
    if (list != 0 && rskprogadd(r.s, o, list) != 0 && r.s->oomReported == 0) {
        xpmlog(598, 2797, "%lld %s", static_cast<long long>(RSK_PROG_BLOCK_BYTES), "add elements to a list");
        r.s->oomReported = 1;
    }
    return 0;
}

const RiskProject* projectOf(RiskObjectHeader* o) {
    return o != nullptr ? static_cast<const RiskProject*>(o->payload) : nullptr;
}

/* The projects of the run: the selected one, or every one in the session's order. */
template <class Fn>
int32_t eachProject(UkxRun& r, Fn fn) {
    if (r.project != nullptr) return fn(r.project);
    RiskSymTable* t = rsksymKindTable(r.s, RSK_KIND_PROJECTS);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor))
        if (int32_t st = fn(rssofiq(r.s, o)); st != 0) return st;
    return 0;
}

/* A section's end: a buffer that failed here is reported with the section's word once. */
void reportBuffer(UkxRun& r, const char* word, bool* reported) {
    if (r.code.failed != 0 && !*reported) {
        xpmlog(EXP_MSG_GROUP, EXP_M_FUNCLIST, "%d %s", static_cast<int32_t>(std::strlen(word)), word);
        *reported = true;
    }
}

int32_t stage(UkxRun& r, const Stage& k) {
    if (!ukxGate(r, k.word)) return 1;
    QovRskHash* names = ukxNameTable(r, 10);
    if (names == nullptr) return 1;
    const int32_t st = eachProject(r, [&](RiskObjectHeader* o) -> int32_t {
        const RiskProject* p = projectOf(o);
        if (p == nullptr) return 0;
        for (RiskNameChain RiskProject::*list : {k.list, k.second}) {
            if (list == nullptr) continue;
            for (const RiskNameNode* n = (p->*list).head; n != nullptr; n = n->next) {
                const int32_t entered = ukxEnter(r, names, n->name);
                if (entered < 0) return 1;
                if (entered > 0 && exportSingleMethod(r, &n->name) != 0) return 1;
            }
        }
        return 0;
    });
    ukxDropTable(r, names);
    if (st != 0) return st;
    rskgen0(r.s);
    k.generate(r.s);
    ukxFunctions(r, k.word); /* a failure is reported and the sections go on; the text is not sent */
    return 0;
}

int32_t mitigation(UkxRun& r) {
    constexpr char kWord[] = "mitigation";
    if (!ukxGate(r, kWord)) return 1;
    /* a mitigant type of this host names no method: the generator runs over none */
    int32_t st = rskgen0(r.s);
    if (st == 0) st = rskgenveomit(r.s);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, kMitigationFailed, nullptr);
        return st;
    }
    return ukxFunctions(r, kWord) ? 0 : UKX_CODE_NOMEM;
}

/* A linear transformation as the one-line method that calls the matrix. */
int32_t linearMethod(UkxRun& r, const RiskRftEntry& e) {
    const NameValue key = e.name;
    const int32_t entered = ukxEnter(r, r.appended, key);
    if (entered <= 0) return entered < 0 ? 1 : 0;
    char line[kLineBytes];
    int64_t len = 0;
    const auto n = static_cast<int32_t>(e.name.length);
    if (xpsstr(line, sizeof line, &len, "method %.*s kind=trans; call _LINTRANS('%.*s'); endmethod;", n, e.name.text, n,
               e.name.text) != QOV_OK)
        return 1;
    ukxCodeAppendLine(&r.code, line, len);
    return 0;
}

/*
** One resolved item of a project's transformation chains: a method's
** source appended once, a linear transformation as the one-line method
** that calls its matrix; other items give nothing. 0, or 1 when a name
** cannot be entered or the line made.
*/
int32_t exportSinglePRS(UkxRun& r, const RiskRftEntry& e) {
    int32_t failed = 0;
    if (e.type == RSK_RFT_METHOD && e.object != nullptr) ukxAppendOnce(r, rssofiq(r.s, e.object), nullptr, &failed);
    else if (e.type == RSK_RFT_LINEAR) failed = linearMethod(r, e);
    return failed;
}

int32_t transformations(UkxRun& r) {
    constexpr char kWord[] = "transformation";
    if (!ukxGate(r, kWord)) return 1;
    RiskSymTable* sets = rsp_get_rsksymtbl(r.s, kRftSetType, 0);
    const int32_t st = eachProject(r, [&](RiskObjectHeader* project) -> int32_t {
        const RiskProject* p = projectOf(project);
        if (p == nullptr || p->rftSets.count == 0) return 0;
        for (const RiskNameNode* n = p->rftSets.head; n != nullptr && sets != nullptr; n = n->next)
            if (RiskObjectHeader* o = rsksym(r.s, sets, &n->name)) rssofiq(r.s, o);
        int32_t rc = rskresveorft(r.s, project);
        if (rc == 0) rc = rskgenveorft(r.s, project);
        if (rc != 0) {
            xpmlog(EXP_MSG_GROUP, EXP_M_GENERATOR, "%s", kWord);
            return rc;
        }
        for (int32_t i = 0; i < r.s->rftCount; ++i)
            if (exportSinglePRS(r, r.s->rftEntries[i]) != 0) return 1;
        return 0;
    });
    if (st != 0) return st;
    return ukxFunctions(r, kWord) ? 0 : UKX_CODE_NOMEM;
}

/* Sections 9 and 10: functions a mark routine picks (count < 0: it failed and wrote why). */
int32_t markedFunctions(UkxRun& r, const char* word, int32_t (*mark)(UkxRun&)) {
    if (!ukxGate(r, word)) return 1;
    if (int32_t st = rskgen0(r.s); st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_GENERATOR, "%s", word);
        return st;
    }
    const int32_t count = mark(r);
    if (count < 0) return 1;
    if (count == 0) return 0;
    /* the compiler's input ends here: what it still held is read before the functions are */
    if (RiskGenCompiler* c = rskgencmp(r.s); c != nullptr) {
        *rskgeneoi(c) = 1;
        if (rskpush(c, RSK_END_OF_INPUT, 0, RSK_PUSH_LINE) != 0) {
            xpmlog(EXP_MSG_GROUP, EXP_M_GENERATOR, "%s", word);
            return 1;
        }
    }
    return ukxFunctions(r, word) ? 0 : UKX_CODE_NOMEM;
}

int32_t runSections(UkxRun& r) {
    bool reported = false;
    if (int32_t st = exportPricingProgUkx(r); st != 0) return st;
    reportBuffer(r, "pricing", &reported);
    if (int32_t st = mitigation(r); st != 0) return st;
    reportBuffer(r, "mitigation", &reported);
    for (const Stage& k : kStages) {
        if (int32_t st = stage(r, k); st != 0) return st;
        reportBuffer(r, k.word, &reported);
    }
    if (int32_t st = transformations(r); st != 0) return st;
    reportBuffer(r, "transformation", &reported);
    if (rsksymNumSymbols(r.s, RSK_KIND_DISTMEASURES) > 0) {
        const int32_t st =
            markedFunctions(r, "distortion measure", [](UkxRun& u) { return markDMSRFuncs(u.s, rskgenprog(u.s)); });
        if (st != 0) return st;
        reportBuffer(r, "distortion measure", &reported);
    }
    if (r.ctx->statsHead != nullptr) {
        const int32_t st = markedFunctions(r, "user-defined statistic", [](UkxRun& u) {
            return markUserStatFuncs(u.s, rskgenprog(u.s), u.ctx->statsHead);
        });
        if (st != 0) return st;
        reportBuffer(r, "user-defined statistic", &reported);
    }
    return 0;
}

}  // namespace

QovRskHash* ukxNameTable(UkxRun& r, int32_t n) {
    QovRskHash* t = qovrsk_hashcreateIgnoreCase(r.ctx->pool, qovrsk_hashsize(n), kKey, r.ctx->encoding);
    if (t == nullptr) xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
    return t;
}

void ukxDropTable(UkxRun& r, QovRskHash* t) {
    if (t == nullptr) return;
    for (QovRskEntry* e = t->first; e != nullptr; e = e->next)
        r.ctx->pool->free(r.ctx->pool, const_cast<void*>(e->key));
    qovrsk_hashdelete(t);
}

int32_t ukxEnter(UkxRun& r, QovRskHash* t, const NameValue& name) {
    auto* key = static_cast<char*>(r.ctx->pool->alloc(r.ctx->pool, kKey, QOV_ALLOC_ZERO));
    if (key == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
        return -1;
    }
    if (name.text != nullptr && name.length > 0)
        std::memcpy(key, name.text, static_cast<size_t>(name.length < kKey ? name.length : kKey));
    if (qovrsk_hashfind(t, key) != nullptr) {
        r.ctx->pool->free(r.ctx->pool, key);
        return 0;
    }
    if (qovrsk_hashinsert2(t, key, key, nullptr) != 0) {
        r.ctx->pool->free(r.ctx->pool, key);
        xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
        return -1;
    }
    return 1;
}

RiskObjectHeader* ukxResolve(RiskSession* s, const NameValue* name) {
    if (name == nullptr || name->text == nullptr || name->length <= 0) return nullptr;
    RiskObjectHeader* o = rsktrn(s, name);
    return o != nullptr ? rssofiq(s, o) : nullptr;
}

bool ukxAppendOnce(UkxRun& r, RiskObjectHeader* o, RiskObjectHeader* owner, int32_t* failed) {
    if (o == nullptr || o->payload == nullptr) return false;
    const int32_t entered = ukxEnter(r, r.appended, o->name);
    if (entered < 0) *failed = 1;
    if (entered <= 0) return false;
    rskrsvt(r.s, o, owner);
    ukxCodeAppendMethod(&r.code, static_cast<const RiskMethod*>(o->payload));
    return true;
}

bool ukxGate(UkxRun& r, const char* word) {
    if (rskicmp(nullptr, nullptr, r.s, 1) + rskmem0(r.s) == 0) return true;
    xpmlog(EXP_MSG_GROUP, EXP_M_GENPASS, "%s", word);
    return false;
}

bool ukxFunctions(UkxRun& r, const char* word) {
    if (exportReferencedFunctionsUkx(rskgenprog(r.s), &r.code, &r.notExportable) == 0 && r.code.failed == 0)
        return true;
    xpmlog(EXP_MSG_GROUP, EXP_M_FUNCLIST, "%d %s", static_cast<int32_t>(std::strlen(word)), word);
    return false;
}

extern "C" int32_t ExportMethodCodeUkx(ExportContext* ctx, void* handOver) {
    if (ctx == nullptr || ctx->server.methodTable == nullptr) return 0;
    if (ctx->session == nullptr || ctx->pool == nullptr) return 1;
    UkxBridgeInstance* bridge = nullptr;
    if (int32_t st = ukxConnectBridge(&bridge); st != 0) return st;
    UkxRun r{ctx, ctx->session, static_cast<RiskObjectHeader*>(handOver), MethodCodeBuffer{}, 0, nullptr};
    r.code.pool = ctx->pool;
    if ((r.appended = ukxNameTable(r, 1000)) == nullptr) return 1;
    int32_t st = runSections(r);
    ukxDropTable(r, r.appended);
    if (st != 0) return st;
    if (r.code.failed != 0) return UKX_CODE_NOMEM;
    if (r.notExportable != 0) xpmlog(EXP_MSG_GROUP, kNotExportable, nullptr);
    /* DEBUG_NODE= names the ranks of the debug display; its default "-1" is kept in the options */
    UkxMethodSend send{bridge,
                       ctx->pool,
                       ctx->server.methodLib,
                       ctx->server.methodMember,
                       ctx->server.envLib,
                       ctx->server.envMember,
                       ctx->server.debugDisplay,
                       &ctx->server.debugNode};
    return ukxSendMethodCode(&send, &r.code);
}
