/*
** TIMEGRID, TABLE_REF / CFDATA and HIERARCHY rows of the analytics-server
** export.
*/
#include "envgrids.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "envdoc.h"
#include "envtables.h"
#include "rskeds.h"

namespace {

// Writes environment rows for three kinds of risk object. Time grids and scenario cash flows are
// found by walking a symbol table with a cursor, the hierarchies by following the name of the
// project's cross-classification. A row takes shape in a fixed order: EnvRowBegin opens it, an
// EnvDoc is filled and finished, a cash flow adds its table reference, and EnvRowPut comes last. A
// failed begin or finish returns before EnvRowPut; the exported function then logs its own message
// and returns 1, leaving the later objects unwritten.
constexpr int32_t kCrossClassType = 37;
// Compared with a cash flow's valueFlag; a match skips the cash flow before its legs or market
// data are looked at.
constexpr char kValueData = '2';

// Lets null through, so the result of a failed lookup can be passed in directly; callers test the
// result for null again before they read the payload.
RiskObjectHeader* loaded(RiskSession* s, RiskObjectHeader* o) { return o != nullptr ? rssofiq(s, o) : nullptr; }

// Unit 2 has no case of its own: it and every unlisted code come out as WEEK, so a new unit
// without a case here would be exported as weeks.
const char* unitWord(int32_t unit) {
    switch (unit) {
        case 1: return "DAY";
        case 3: return "MONTH";
        case 4: return "YEAR";
        case 5: return "HOUR";
        default: return "WEEK";
    }
}

/* A point's number toward zero, within int64 (a missing or infinite number as 0). */
int64_t whole(double v) {
    if (!std::isfinite(v)) return 0;
    const double t = std::trunc(v);
    // The bounds are tested before the cast because converting a double outside the int64 range is
    // undefined. 9.2e18 lies just under 2^63 (about 9.223e18), so 9.21e18 already gives INT64_MAX.
    if (t >= 9.2e18) return INT64_MAX;
    if (t <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(t);
}

// Walks the points twice because the document holds two parallel arrays: entry i of intervals and
// entry i of numbers describe the same point, so both loops must visit the same points in the same
// order.
int32_t gridRow(ExportContext* c, const RiskObjectHeader* o, const RiskTimeGrid& g) {
    if (EnvRowBegin(c, "TIMEGRID", nullptr, o->name.text, o->name.length) != 0) return 1;
    EnvDoc d;
    envDocStart(c, d, "timeGrid");
    d.label("intervals");
    d.array();
    for (const RiskGridPoint* p = g.points; p != nullptr; p = p->next) {
        const char* w = unitWord(p->unit);
        d.text(w, static_cast<int64_t>(std::strlen(w)));
    }
    d.close();
    d.label("numbers");
    d.array();
    for (const RiskGridPoint* p = g.points; p != nullptr; p = p->next) d.integer(whole(p->amount));
    d.close();
    if (envDocFinish(c, d) != 0) return 1;
    EnvRowPut(c);
    return 0;
}

// md must not be null: exportCFDataRows passes over a cash flow whose market data cannot be
// resolved before it calls this.
int32_t cfRow(ExportContext* c, const RiskObjectHeader* o, const RiskScenarioCf& f, const RiskMarketData* md,
              uint8_t all) {
    if (EnvRowBegin(c, "TABLE_REF", "CFDATA", o->name.text, o->name.length) != 0) return 1;
    EnvDoc d;
    envDocStart(c, d, "dataAttr");
    const bool sensitive = f.keyCase == 'S';
    if (sensitive || all) d.boolean("isCaseSensitive", sensitive);
    // Without legs the legNames key is left out altogether, even when all is set.
    if (f.legs != nullptr) {
        d.label("legNames");
        d.array();
        for (const RiskNameNode* n = f.legs; n != nullptr; n = n->next) d.text(n->name.text, n->name.length);
        d.close();
    }
    if (envDocFinish(c, d) != 0) return 1;
    if (md->table != nullptr && md->tableLen > 0) {
        const NameValue ref{md->tableLen, md->tableLen, md->table};
        InsertTableRefUkx(c, &ref, nullptr, nullptr);
    }
    EnvRowPut(c);
    return 0;
}

}  // namespace

extern "C" {

int32_t exportTimeGridRows(ExportContext* c) {
    RiskSymTable* t = rsksymKindTable(c->session, RSK_KIND_TIMEGRIDS);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* l = loaded(c->session, o);
        const auto* g = l != nullptr ? static_cast<const RiskTimeGrid*>(l->payload) : nullptr;
        if (g == nullptr) continue;
        if (gridRow(c, o, *g) != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_GRIDFAILED, nullptr);
            return 1;
        }
    }
    return 0;
}

int32_t exportCFDataRows(ExportContext* c, uint8_t all) {
    RiskSession* s = c->session;
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_SCENCFS);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* l = loaded(s, o);
        const auto* f = l != nullptr ? static_cast<const RiskScenarioCf*>(l->payload) : nullptr;
        if (f == nullptr) continue;
        const int32_t len = static_cast<int32_t>(o->name.length);
        if (f->valueFlag == kValueData) {
            xpmlog(EXP_MSG_GROUP, ENV_M_CFVALUES, "%.*s", len, o->name.text);
            continue;
        }
        // Only a note: the cash flow goes on to the market data test, so it may be logged here and
        // still get no row.
        if (f->legs == nullptr) xpmlog(EXP_MSG_GROUP, ENV_M_CFNOLEGS, "%.*s", len, o->name.text);
        const RiskObjectHeader* m = f->marketData.length > 0 ? loaded(s, rskids(s, &f->marketData)) : nullptr;
        const auto* md = m != nullptr ? static_cast<const RiskMarketData*>(m->payload) : nullptr;
        if (md == nullptr) continue;
        if (cfRow(c, o, *f, md, all) != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_CFFAILED, nullptr);
            return 1;
        }
    }
    return 0;
}

int32_t exportHierarchyRows(ExportContext* c, RiskObjectHeader* project, uint8_t all) {
    RiskSession* s = c->session;
    const auto* p = project != nullptr ? static_cast<const RiskProject*>(project->payload) : nullptr;
    if (p == nullptr || p->crossClass.text == nullptr || p->crossClass.length <= 0) return 0;
    RiskObjectHeader* o = loaded(s, rsksym(s, rsp_get_rsksymtbl(s, kCrossClassType, 0), &p->crossClass));
    const auto* cc = o != nullptr ? static_cast<const RiskCrossClass*>(o->payload) : nullptr;
    if (cc == nullptr) return 0;
    int32_t place = 0;
    for (const RiskHierarchy* h = cc->head; h != nullptr; h = h->next, ++place) {
        // Twelve bytes hold the longest int32_t in decimal, the 11 characters of -2147483648, and
        // the terminator.
        char name[12];
        const int n = std::snprintf(name, sizeof name, "%d", place);
        int32_t rc = EnvRowBegin(c, "HIERARCHY", nullptr, name, n);
        if (rc == 0) {
            EnvDoc d;
            envDocStart(c, d, "hierarchy");
            if (all) d.str("label", "", 0);
            if (place == 0 || all) d.boolean("default", place == 0);
            d.label("classVars");
            d.array();
            for (const RiskHierVar* v = h->vars; v != nullptr; v = v->next) d.text(v->name.text, v->name.length);
            d.close();
            rc = envDocFinish(c, d);
        }
        if (rc != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_HIERFAILED, nullptr);
            return 1;
        }
        EnvRowPut(c);
    }
    return 0;
}

}  // extern "C"
