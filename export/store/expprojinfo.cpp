/*
** The project groups of the project store: PROJSTORE_<n> per exported
** project, each holding PROJECT (name, portfolio, market data, numeraire,
** run date, analysis options, cash-flow note format, analyses and flags),
** the method-name lists written while PROJECT is open, and the project's
** cash-flow information. Called by the project-store driver.
*/
#include <cwchar>

#include "expwriters.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kProjectType = 30;
constexpr int32_t kMarketDataType = 40;
constexpr int32_t kRftSetType = 38;

/* Options of the analysis options of PROJECT (the project's option block; the kernel the session's). */
enum : int32_t {
    kOptAlpha = 101, kOptBandwidth = 104, kOptNdens = 105, kOptKernel = 106, kOptPctldef = 108, kOptPca = 117,
    kOptCompress = 118, kOptFixed = 256,
};

/* Object types an entry of a project's input data names when it is no market data. */
constexpr int32_t kOtherInputTypes[] = {RSK_TYPE_PORTFOLIO, RSK_TYPE_SOURCE, 13, RSK_TYPE_CPTY_DATA, RSK_TYPE_MIT_DATA};

/* The method-name lists after RFT_METHNAMES, in writing order, with the word of their failure message. */
struct NameList {
    const QOVChar* item;                 /* item name */
    RiskNameChain RiskProject::*list;    /* the project's list */
    const char*    word;                 /* argument of 976/197 */
};
const NameList kNameLists[] = {
    {L"COMP_METHNAMES", &RiskProject::computedMethods, "COMPUTED"},
    {L"PARY_METHNAMES", &RiskProject::preQueryMethods, "PREQUERY"},
    {L"ROLLUP_METHNAMES", &RiskProject::rollupMethods, "ROLLUP"},
    {L"INPUT_METHNAMES", &RiskProject::inputMethods, "INPUT"},
    {L"CINPUT_METHNAMES", &RiskProject::cptyInputMethods, "INPUT"},
    {L"PROJ_METHNAMES", &RiskProject::projectMethods, "PROJECT"},
    {L"PVAR_METHNAMES", &RiskProject::postVarMethods, "POSTVAR"},
};

/* How a group ended: its PROJECT item and the group must be closed by the caller as far as still open. */
struct Group {
    QoveitemExt*   x;
    QoveitemStore* store;        /* the group, null once closed */
    ExpLeaf        project;      /* PROJECT */
};

void closeGroup(Group* g) {
    expLeafClose(&g->project);
    if (g->store != nullptr) g->x->closeStore(g->x, g->store);
    g->store = nullptr;
}

/* A failure of a field of PROJECT: message (0 none) after the write's own 115; the group is closed. */
int32_t fieldFailed(Group* g, int32_t message) {
    if (message != 0) xpmlog(EXP_MSG_GROUP, message, nullptr);
    closeGroup(g);
    return 1;
}

/*
** RFT_METHNAMES: the project's transformation sets (loaded first) resolved
** into the session's list, then its count and the name of each entry.
** 0, or 1 after 198 and 197, or the open's 130 or the write's 115 and 197.
*/
int32_t exportRftNames(RiskSession* s, QoveitemExt* x, QoveitemStore* group, RiskObjectHeader* project) {
    const auto* p = static_cast<const RiskProject*>(project->payload);
    RiskSymTable* sets = rsp_get_rsksymtbl(s, kRftSetType, 0);
    for (const RiskNameNode* n = p->rftSets.head; n != nullptr; n = n->next) {
        RiskObjectHeader* o = rsksym(s, sets, &n->name);
        if (o != nullptr) rssofiq(s, o);
    }
    if (rskresveorft(s, project) != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_RESOLVE, "RFT");
        xpmlog(EXP_MSG_GROUP, EXP_M_METHNAMES, "RFT");
        return 1;
    }
    ExpLeaf leaf;
    bool ok = expLeafOpenLogged(x, group, L"RFT_METHNAMES", -1, &leaf) == 0 && expLeafI32(&leaf, s->rftCount);
    for (int32_t i = 0; ok && i < s->rftCount; ++i) {
        const NameValue& n = s->rftEntries[i].name;
        ok = expLeafText(&leaf, n.text, static_cast<int32_t>(n.length < RSK_NAME_MAX ? n.length : RSK_NAME_MAX));
    }
    expLeafClose(&leaf);
    if (!ok) xpmlog(EXP_MSG_GROUP, EXP_M_METHNAMES, "RFT");
    return ok ? 0 : 1;
}

/* The object an entry of the project's input data names when it is no market data, else null. */
RiskObjectHeader* otherInput(RiskSession* s, const NameValue* name, int32_t* type) {
    for (int32_t t : kOtherInputTypes) {
        RiskObjectHeader* o = rsksym(s, rsp_get_rsksymtbl(s, t, 0), name);
        if (o != nullptr) {
            *type = t;
            return o;
        }
    }
    return nullptr;
}

/*
** The project's portfolio: the first entry of its input data that names a
** portfolio; its name as spelled, or length 0 when there is none.
*/
bool writePortfolio(RiskSession* s, ExpLeaf* leaf, const RiskProject* p) {
    RiskSymTable* md = rsp_get_rsksymtbl(s, kMarketDataType, 0);
    for (const RiskDataSetRef* r = p->marketData; r != nullptr; r = r->next) {
        int32_t type = 0;
        RiskObjectHeader* o = rsksym(s, md, &r->name) == nullptr ? otherInput(s, &r->name, &type) : nullptr;
        if (o == nullptr || type != RSK_TYPE_PORTFOLIO) continue;
        o = rssofiq(s, o);
        if (o != nullptr) return expLeafText(leaf, o->usn.text, static_cast<int32_t>(o->usn.length));
    }
    return expLeafI32(leaf, 0);
}

/* Whether an entry of the input data is market data (a name no other data object has counts as one). */
bool isMarketData(RiskSession* s, const RiskDataSetRef* r) {
    int32_t type = 0;
    return rsksym(s, rsp_get_rsksymtbl(s, kMarketDataType, 0), &r->name) != nullptr ||
           otherInput(s, &r->name, &type) == nullptr;
}

/* The numeraire: the currency upper-cased, "USD" when it has none. */
bool writeNumeraire(ExpLeaf* leaf, const RiskProject* p) {
    char cur[3] = {'U', 'S', 'D'};
    if (p->currency[0] != ' ' && p->currency[0] != '\0') {
        for (int i = 0; i < 3; ++i) {
            const char c = p->currency[i];
            cur[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
    }
    return expLeafWrite(leaf, cur, 3);
}

/*
** The kernel byte from the session's option 106: 1, 2, 3 give 0, 1, 2;
** an option never set gives 0; any other value 976/203 and 0.
*/
uint8_t kernel(RiskSession* s) {
    int32_t v = 0;
    rskoptg(s, kOptKernel, &v, nullptr);
    if (v >= 1 && v <= 3) return static_cast<uint8_t>(v - 1);
    if (v != 0) xpmlog(EXP_MSG_GROUP, EXP_M_KERNEL, "%d", v);
    return 0;
}

/* The option block of a project's analysis options: its own, else the session's. */
RiskOptionBlock* projectOptions(RiskSession* s, const RiskProject* p) {
    return p->options != nullptr ? p->options : rskoptb(s);
}

/*
** The analysis options, from the project's option block, in table order;
** a pca request is cleared in that block (976/190) and written 0. The
** kernel comes from the session's option 106 and is kept in the project's
** block as the code it was written as.
*/
bool writeOptions(RiskSession* s, ExpLeaf* leaf, const RiskProject* p) {
    RiskOptionBlock* b = projectOptions(s, p);
    const uint8_t fix = static_cast<uint8_t>(rskoptInt(b, kOptFixed));
    if (rskoptInt(b, kOptPca) != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_PCA, nullptr);
        rskopts(s, kOptPca, b, 0, nullptr, 0, 0);
    }
    const uint8_t pca = 0;
    const uint8_t k = kernel(s);
    if (p->options != nullptr) rskopts(s, kOptKernel, p->options, k + 1, nullptr, 0, 0);
    const uint8_t pctldef = static_cast<uint8_t>(rskoptInt(b, kOptPctldef));
    return expLeafWrite(leaf, &fix, 1) && expLeafWrite(leaf, &pca, 1) &&
           expLeafF64(leaf, rskoptDouble(b, kOptCompress)) && expLeafF64(leaf, rskoptDouble(b, kOptAlpha)) &&
           expLeafF64(leaf, rskoptDouble(b, kOptBandwidth)) && expLeafI32(leaf, rskoptInt(b, kOptNdens)) &&
           expLeafWrite(leaf, &k, 1) && expLeafWrite(leaf, &pctldef, 1);
}

/* The cash-flow note format: the entry "_CFNOTE_FMT_" of the project's option 247, or int32 0 when it has none. */
bool writeNoteFormat(RiskSession* s, ExpLeaf* leaf, const RiskProject* p) {
    int64_t len = 0;
    const char* text = rskoptFormat(projectOptions(s, p), 247, &len);
    ExpFormat f;
    if (expSplitFormat(text, len, &f) != 0 || f.nameLen == 0) return expLeafI32(leaf, 0);
    writeFormatInfo(leaf, "_CFNOTE_FMT_", 12, f.name, f.nameLen, f.width, f.decimals);
    return true;
}

/* One group PROJSTORE_<n> for project o; 0, or 1 with the group and its items closed. */
int32_t exportOneProject(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, int32_t n, RiskObjectHeader* o) {
    auto* p = static_cast<RiskProject*>(o->payload);
    QOVChar name[32];
    std::swprintf(name, 32, L"PROJSTORE_%d", n);
    int32_t st = 0;
    QoveitemStore* store = x->openStore(x, parent, name, static_cast<int32_t>(std::wcslen(name)), QOVEITEM_CREATE, &st);
    if (store == nullptr || st != 0) {
        if (store != nullptr) x->closeStore(x, store);
        xpmlog(EXP_MSG_GROUP, EXP_M_ITEMNOTOPEN, "%d", st != 0 ? st : -1);
        return 1;
    }
    Group g{x, store, ExpLeaf{}};
    if (expLeafOpenLogged(x, store, L"PROJECT", 7, &g.project) != 0) return fieldFailed(&g, 0);
    ExpLeaf* leaf = &g.project;
    if (p->postPriceMethods.count > 0)
        xpmlog(EXP_MSG_GROUP, EXP_M_POSTPRICE, "%.*s", static_cast<int32_t>(o->usn.length), o->usn.text);
    if (!expLeafFixed(leaf, o->usn.text, o->usn.length, RSK_NAME_MAX)) return fieldFailed(&g, 0);
    if (exportRftNames(s, x, store, o) != 0) return fieldFailed(&g, 0);
    for (const NameList& l : kNameLists) {
        if (exportMethNames(s, x, store, (p->*l.list).head, l.item, static_cast<int32_t>(std::wcslen(l.item))) != 0) {
            xpmlog(EXP_MSG_GROUP, EXP_M_METHNAMES, "%s", l.word);
            return fieldFailed(&g, 0);
        }
    }
    if (!writePortfolio(s, leaf, p)) return fieldFailed(&g, 0);
    int32_t count = 0;
    for (const RiskDataSetRef* r = p->marketData; r != nullptr; r = r->next) count += isMarketData(s, r) ? 1 : 0;
    if (!expLeafI32(leaf, count)) return fieldFailed(&g, EXP_M_MDFAILED);
    RiskSymTable* md = rsp_get_rsksymtbl(s, kMarketDataType, 0);
    for (const RiskDataSetRef* r = p->marketData; r != nullptr; r = r->next) {
        if (!isMarketData(s, r)) continue;
        RiskObjectHeader* sym = rsksym(s, md, &r->name);
        const int32_t rc = sym != nullptr ? exportOneMarketData(s, sym, leaf) : 2;
        /* A failed write has closed PROJECT already (closing it again does nothing); the group is closed here. */
        if (rc != 0) return fieldFailed(&g, EXP_M_MDFAILED);
    }
    if (!writeNumeraire(leaf, p)) return fieldFailed(&g, EXP_M_NUMERAIRE);
    if (!expLeafF64(leaf, p->runDate > 0 ? p->runDate : 0)) return fieldFailed(&g, EXP_M_RUNDATE);
    if (!writeOptions(s, leaf, p) || !writeNoteFormat(s, leaf, p)) return fieldFailed(&g, EXP_M_OPTIONS);
    bool ok = expLeafI32(leaf, p->analyses.count);
    for (const RiskNameNode* a = p->analyses.head; ok && a != nullptr; a = a->next)
        ok = expLeafText(leaf, a->name.text, static_cast<int32_t>(a->name.length));
    if (!ok) return fieldFailed(&g, EXP_M_ANALYSESW);
    if (!expLeafI32(leaf, p->addAssetLiabilityTypes != 0 ? 1 : 0) || !expLeafI32(leaf, p->nettingSet != 0 ? 1 : 0))
        return fieldFailed(&g, 0);
    if (p->nettingSet != 0 && p->nettingType == 0) xpmlog(EXP_MSG_GROUP, EXP_M_NETTYPE, nullptr);
    if (exportProjCFINFO(s, x, store, o) != 0) return fieldFailed(&g, EXP_M_CFFAILED);
    closeGroup(&g);
    return 0;
}

}  // namespace

extern "C" {

int32_t exportMethNames(RiskSession*, QoveitemExt* x, QoveitemStore* group, const RiskNameNode* names,
                        const QOVChar* item, int32_t itemLen) {
    if (names == nullptr) return 0;
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, group, item, itemLen, &leaf) != 0) return 1;
    int32_t count = 0;
    for (const RiskNameNode* n = names; n != nullptr; n = n->next) ++count;
    bool ok = expLeafI32(&leaf, count);
    for (const RiskNameNode* n = names; ok && n != nullptr; n = n->next)
        ok = expLeafFixed(&leaf, n->name.text, n->name.length, RSK_NAME_MAX);
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

int32_t exportProjectInfo(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, RiskObjectHeader* project,
                          int32_t*, int32_t) {
    if (project != nullptr) {
        RiskObjectHeader* o = rssofiq(s, project);
        return o != nullptr && o->payload != nullptr ? exportOneProject(s, x, parent, 0, o) : 1;
    }
    RiskSymTable* projects = rsp_get_rsksymtbl(s, kProjectType, 0);
    if (rsksymCount(projects) == 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NOPROJECTS, nullptr);
        return 1;
    }
    const void* cursor = nullptr;
    int32_t n = 0;
    for (RiskObjectHeader* o = rsksymNext(projects, &cursor); o != nullptr; o = rsksymNext(projects, &cursor)) {
        RiskObjectHeader* loaded = rssofiq(s, o);
        if (loaded == nullptr || loaded->payload == nullptr) return 1;
        if (exportOneProject(s, x, parent, n++, loaded) != 0) return 1;
    }
    return 0;
}

}  // extern "C"
