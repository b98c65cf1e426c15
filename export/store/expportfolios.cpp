/*
** "PORTFOLIOS" of the project store: where each portfolio of the session
** is stored (location/_JQX_PORTS/name) and the counterparty and mitigation
** data sets of its position data, with their libraries, members, types
** and column mappings. Called by the project-store driver.
*/
#include <strings.h>

#include <cstring>

#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"
#include "rssenv.h"
#include "zlibpath.h"
#include "zoutfil.h"

namespace {

constexpr int32_t kSourceType = 9;    /* position data of a portfolio */
constexpr int32_t kPathMissing = 159; /* the portfolio's path does not exist (path, portfolio) */
constexpr int32_t kLibrefWidth = 8;
constexpr int32_t kCounterpartyList = 1; /* a source's lists: 1 counterparty, 2 mitigation data sets */
constexpr int32_t kMitigationList = 2;
constexpr int32_t kNetTarget = 2; /* a mitigation data set whose target is the net amount */

bool counted(ExpLeaf* leaf, const char* text, int64_t len) {
    return expLeafI32(leaf, static_cast<int32_t>(len)) && expLeafWrite(leaf, text, len);
}

/* The portfolio of a symbol, loaded on first use; null when it has none. */
RiskObjectHeader* portfolioOf(RiskSession* s, RiskObjectHeader* sym) {
    RiskObjectHeader* o = sym != nullptr ? rssofiq(s, sym) : nullptr;
    return o != nullptr && o->payload != nullptr ? o : nullptr;
}

/* The library directory of an environment record without its trailing '/'. */
int32_t directoryOf(const EnvironmentRecord* r) {
    int32_t n = static_cast<int32_t>(r->memberPath.length);
    while (n > 1 && r->memberPath.buf[n - 1] == '/') --n;
    return n;
}

/*
** One data-set record: library path, libref, member, type, the mappings
** whose column and variable differ, the end mark. false when it cannot be
** had, its name or library does not resolve, or a write failed.
*/
bool writeDataSet(RiskSession* s, ExpLeaf* leaf, const RiskDataSetRef& ref, int32_t list) {
    RiskObjectHeader* o = list == kCounterpartyList ? rskcptydataset(s, &ref.name) : rskmitdataset(s, &ref.name);
    if (o != nullptr && o->loadState != RSK_LOAD_COMPLETE) rskedsLoadRiskObject(s, o);
    const auto* d = o != nullptr ? static_cast<const RiskCptyData*>(o->payload) : nullptr;
    if (d == nullptr) return false;
    char libref[kLibrefWidth];
    NameRecord member{};
    if (zoutfil(d->table, d->tableLen, "DATASET ", libref, &member, nullptr, nullptr, 0) != 0) return false;
    char pathBuf[EXP_PATH_MAX];
    NameValue path{EXP_PATH_MAX, 0, pathBuf};
    if (!expLibraryPath(s, libref, &path)) return false;
    bool ok = counted(leaf, path.text, path.length) && expLeafI32(leaf, kLibrefWidth) &&
              expLeafWrite(leaf, libref, kLibrefWidth) && counted(leaf, member.text, member.length) &&
              counted(leaf, d->typeName.text, d->typeName.text != nullptr ? d->typeName.length : 0);
    for (const RiskDataMapItem* m = d->map != nullptr ? d->map->head : nullptr; ok && m != nullptr; m = m->next) {
        if (m->columnLen == m->name.length &&
            strncasecmp(m->column, m->name.text, static_cast<size_t>(m->columnLen)) == 0)
            continue;
        ok = counted(leaf, m->column, m->columnLen) && counted(leaf, m->name.text, m->name.length);
    }
    return ok && expLeafI32(leaf, list == kMitigationList && d->target == kNetTarget ? -2 : -1);
}

/* The counted list of a source's data sets (none without a source). */
bool writeDataSets(RiskSession* s, ExpLeaf* leaf, const RiskSource* src, int32_t list) {
    if (src == nullptr) return expLeafI32(leaf, 0);
    bool ok = expLeafI32(leaf, src->count[list]);
    for (const RiskDataSetRef* r = src->lists[list]; ok && r != nullptr; r = r->next)
        ok = writeDataSet(s, leaf, *r, list);
    return ok;
}

/* One portfolio record; false when its name is no plain name or a data set or write fails. */
bool writePortfolio(RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* o, int32_t generic) {
    const auto* p = static_cast<const RiskPortfolio*>(o->payload);
    const int32_t nameLen = static_cast<int32_t>(o->name.length);
    if (rskedsValidName(o->name.text, nameLen) == 0) return false;
    const EnvironmentRecord* env = o->env != nullptr ? o->env : s->permanent != nullptr ? s->permanent : s->working;
    char path[ZPATH_MAX];
    int32_t pathLen = 0;
    if (env != nullptr)
        pathLen = rssen_mk_port_path(s, path, env->memberPath.buf, directoryOf(env), o->name.text, nameLen);
    if (pathLen > 0 && zfexist(path, pathLen) != 0) {
        const char* shown = generic != 0 ? "<System-specific pathname>" : path;
        const int32_t shownLen = generic != 0 ? static_cast<int32_t>(std::strlen(shown)) : pathLen;
        xpmlog(EXP_MSG_GROUP, kPathMissing, "%d %.*s %d %.*s", shownLen, shownLen, shown, nameLen, nameLen,
               o->name.text);
    }
    RiskObjectHeader* so =
        p->position.length > 0 ? rsksym(s, rsp_get_rsksymtbl(s, kSourceType, 0), &p->position) : nullptr;
    RiskObjectHeader* loaded = so != nullptr ? rssofiq(s, so) : nullptr;
    const auto* src = loaded != nullptr ? static_cast<const RiskSource*>(loaded->payload) : nullptr;
    return counted(leaf, o->name.text, nameLen) && counted(leaf, path, pathLen) &&
           writeDataSets(s, leaf, src, kCounterpartyList) && writeDataSets(s, leaf, src, kMitigationList);
}

}  // namespace

extern "C" {

/*
** "PORTFOLIOS": the count of the portfolio symbols that have an object and
** one record each in symbol order. A missing path is only noted
** (976/159); a portfolio name that is no plain name, a data set that
** cannot be had or whose library does not resolve fail the item. 0, or 1
** with the item closed once (the driver writes 976/148).
*/
int32_t exportPortfolios(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    int32_t generic = 0;
    xoptbgt("GENERIC", -1, &generic);
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_PORTFOLIOS].name, -1, &leaf) != 0) return 1;
    const int32_t rc = expWriteCounted(
        &leaf, rsksymKindTable(s, RSK_KIND_PORTFOLIOS), [s](RiskObjectHeader* o) { return portfolioOf(s, o); },
        [s, &leaf, generic](RiskObjectHeader*, RiskObjectHeader* o) {
            return writePortfolio(s, &leaf, o, generic) ? 0 : 1;
        });
    expLeafClose(&leaf);
    return rc;
}

}  // extern "C"
