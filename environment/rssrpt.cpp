/*
** The report registry: the reports that the environments of the
** inheritance list name in their registry tables, as registry entries
** (object type 1) under their labels, with the report type of each, and
** the report type of every report object of the session. Callers: the
** environment load (rssofli), the host risk engine by name.
*/
#include <cstring>

#include "qov/sup.h"
#include "qov/tables.h"
#include "rskmlog.h"
#include "rssenv.h"
#include "rssobj.h"
#include "zlibpath.h"

namespace {

constexpr int32_t kRegistryType = 1;
constexpr int32_t kReportType = 17;

int32_t trimmed(const char* t, int32_t n) {
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
    return n;
}

/* The number of a report type name, added when the session does not know it yet; 0 for none. */
int32_t reportTypeNumber(RiskSession* s, const char* name, int32_t len) {
    len = trimmed(name, len);
    if (len == 0) return 0;
    if (len > 32) len = 32;
    int32_t n = rskgtys(s, name, len);
    if (n == 0 && rskgtya(s, name, len, &n) != 0) n = 0;
    return n;
}

/* The catalogue library that holds an environment's members: the permanent environment's for the working one. */
const EnvironmentRecord* home(const RiskSession* s, const EnvironmentRecord* e) {
    return e == s->working && s->permanent != nullptr ? s->permanent : e;
}

/* One row of a registry table as bound. */
struct RegistryRow {
    char applName[8];
    char applType[8];
    char descript[84];
    char repType[32];
};

/* The label of a row: its description (at most 32 characters), else "APPLNAME.APPLTYPE"; its length. */
int32_t rowLabel(const RegistryRow& r, char* out) {
    int32_t n = trimmed(r.descript, 84);
    if (n > 32) n = trimmed(r.descript, 32);
    if (n > 0) {
        std::memcpy(out, r.descript, static_cast<size_t>(n));
        return n;
    }
    const int32_t a = trimmed(r.applName, 8), t = trimmed(r.applType, 8);
    std::memcpy(out, r.applName, static_cast<size_t>(a));
    out[a] = '.';
    std::memcpy(out + a + 1, r.applType, static_cast<size_t>(t));
    return a + 1 + t;
}

/* The registry table of env into the registry: 0, or 1 when an entry could not be made. */
int32_t loadRegistry(RiskSession* s, EnvironmentRecord* env, RiskSymTable* registry) {
    const EnvironmentRecord* lib = home(s, env);
    if (zdfxst(lib->libref, lib->name, lib->nameLen, "INDEX   ") != 0) return 0;
    XoOpenBlock ob{};
    std::memcpy(ob.libref, lib->libref, 8);
    ob.memberLen = lib->nameLen;
    std::memcpy(ob.member, lib->name, static_cast<size_t>(lib->nameLen));
    std::memcpy(ob.memtype, "DATA    ", 8);
    ob.mode = XO_MODE_READ;
    ob.limit = -1;
    ob.one = 1;
    XoTable* t = nullptr;
    if (xoopen(&t, &ob) != XO_OK || t == nullptr) return 0;
    int32_t cols[4] = {0, 0, 0, 0};
    static const char* const kNames[4] = {"APPLNAME", "APPLTYPE", "DESCRIPT", "REPTYPE"};
    for (int32_t i = 0; i < 4; ++i)
        if (xvfind(t, kNames[i], static_cast<int32_t>(std::strlen(kNames[i])), &cols[i], 0) != XO_OK) cols[i] = 0;
    if (cols[0] <= 0 || cols[1] <= 0 || cols[2] <= 0) {
        xoclose(t, 0);
        return 0;
    }
    RegistryRow row{};
    XoVarList* l = nullptr;
    XoStatus st = xvgeti(t, 4, &l);
    if (st == XO_OK) st = xvgetd(l, cols[0], 0, row.applName, 8, 8, 0, 0);
    if (st == XO_OK) st = xvgetd(l, cols[1], 0, row.applType, 8, 8, 0, 0);
    if (st == XO_OK) st = xvgetd(l, cols[2], 0, row.descript, 84, 8, 0, 0);
    if (st == XO_OK && cols[3] > 0) st = xvgetd(l, cols[3], 0, row.repType, 32, 8, 0, 0);
    if (st == XO_OK) st = xvgete(l);
    const bool working = env == s->working;
    int32_t rc = 0;
    while (st == XO_OK) {
        std::memset(&row, ' ', sizeof row);
        st = xybyget(t);
        if (st == XO_S_EOF) break;
        if (st != XO_OK || (st = xyvget(l, nullptr)) != XO_OK) {
            xprrlog(st);
            break;
        }
        char label[72];
        const NameValue name{72, rowLabel(row, label), label};
        const NameValue appl{8, trimmed(row.applName, 8), row.applName};
        RiskObjectHeader* o = rsksym(s, registry, &name);
        if (o != nullptr) {
            o->env = env;
            rskname(s, &o->name2, appl.text, appl.length);
            o->type = kRegistryType;
            o->origin = working ? RSK_ORIGIN_OVER : RSK_ORIGIN_OTHER;
        } else if (rskof_rskobjf_init(s, env, &o, registry, kRegistryType, &name, &appl, 20,
                                      working ? RSK_ORIGIN_OWN : RSK_ORIGIN_OTHER) != 0) {
            rc = 1;
            break;
        }
        o->loadOrigin = cols[3] > 0 ? reportTypeNumber(s, row.repType, 32) : 0;
    }
    if (l != nullptr) xvgett(l);
    xoclose(t, 0);
    return rc;
}

}  // namespace

extern "C" {

int32_t rssrptl(RiskSession* s) {
    if (s == nullptr) return 1;
    rskgtyc(s);
    RiskSymTable* registry = rsp_get_rsksymtbl(s, kRegistryType, 1);
    if (registry == nullptr) return 1;
    int32_t rc = 0;
    for (auto* n = static_cast<InheritNode*>(s->inheritTail); n != nullptr; n = n->prev)
        if (n->env != nullptr && loadRegistry(s, n->env, registry) != 0) rc = 1;
    /* the report type of every report object */
    RiskSymTable* reports = rsp_get_rsksymtbl(s, kReportType, 0);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(reports, &cursor); cursor != nullptr; o = rsksymNext(reports, &cursor)) {
        if (o == nullptr) continue;
        if (rssofiq(s, o) == nullptr) {
            rc = 1;
            continue;
        }
        const auto* r = static_cast<const RiskReport*>(o->payload);
        o->loadOrigin = r != nullptr && r->typeName.text != nullptr
                            ? reportTypeNumber(s, r->typeName.text, static_cast<int32_t>(r->typeName.length))
                            : 0;
    }
    return rc;
}

RiskObjectHeader* rssrpt(RiskSession* s, const NameValue* name) {
    if (s == nullptr || name == nullptr) return nullptr;
    RiskSymTable* registry = rsp_get_rsksymtbl(s, kRegistryType, 0);
    return registry != nullptr ? rsksym(s, registry, name) : nullptr;
}

int32_t rssrptc(RiskSession* s) {
    if (s == nullptr) return 0;
    RiskSymTable* registry = rsp_get_rsksymtbl(s, kRegistryType, 0);
    if (registry == nullptr) return 0;
    /* the entries onto the registry's free chain first, then out of the table */
    RiskObjectHeader* emptied = nullptr;
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(registry, &cursor); cursor != nullptr; o = rsksymNext(registry, &cursor)) {
        if (o == nullptr) continue;
        o->next = emptied;
        emptied = o;
    }
    for (RiskObjectHeader* o = emptied; o != nullptr;) {
        RiskObjectHeader* next = o->next;
        rsksymf(s, registry, &o->name);
        o->next = s->freeReports;
        s->freeReports = o;
        o = next;
    }
    return 0;
}

}  // extern "C"
