/*
** The LAGDATA item of the data store: the history of every risk variable
** that the time-series table of a project's history market data holds as
** a numeric column, with the table's dates. The method runtime reads it
** back as its lag data. Called by the export procedure's data-store step.
*/
#include <cstring>

#include "expitem.h"
#include "pellicor.h"
#include "qov/sup.h"
#include "rskeds.h"
#include "zoutfil.h"

namespace {

constexpr int32_t kProjectType = 30;
constexpr int32_t kHistory = 1;           /* market-data type of a history */
constexpr int32_t kNameField = 40;        /* bytes of a variable's name field */
constexpr int32_t kOpenMode = 0x4000001;  /* sequential reading */

/* The market data named, loaded; null when the session does not know it. */
RiskObjectHeader* marketData(RiskSession* s, const NameValue& name) {
    RiskObjectHeader* o = rskids(s, &name);
    return o != nullptr ? rssofiq(s, o) : nullptr;
}

bool isHistory(const RiskObjectHeader* o) {
    const auto* d = static_cast<const RiskMarketData*>(o->payload);
    return d != nullptr && d->type == kHistory;
}

/* The first history market data of a project's list; with last, else the last entry's (null: none). */
RiskObjectHeader* projectHistory(RiskSession* s, const RiskProject* p, bool last) {
    RiskObjectHeader* tail = nullptr;
    for (const RiskDataSetRef* r = p != nullptr ? p->marketData : nullptr; r != nullptr; r = r->next) {
        tail = marketData(s, r->name);
        if (tail != nullptr && isHistory(tail)) return tail;
    }
    return last ? tail : nullptr;
}

/*
** The market data LAGDATA reads: of the named project (its first history,
** else its last entry's), or the first history of the first project that
** has one. Null with *rc: -1 unknown project (976/163), 1 none (976/164).
*/
RiskObjectHeader* chooseMarketData(RiskSession* s, const char* project, int32_t projectLen, int32_t* rc) {
    RiskSymTable* projects = rsp_get_rsksymtbl(s, kProjectType, 0);
    RiskObjectHeader* md = nullptr;
    *rc = 1;
    if (projectLen > 0) {
        NameValue name{projectLen, projectLen, const_cast<char*>(project)};
        RiskObjectHeader* p = rskprj(s, &name);
        if (p == nullptr) {
            xpmlog(EXP_MSG_GROUP, 163, "%.*s", projectLen, project);
            *rc = -1;
            return nullptr;
        }
        p = rssofiq(s, p);
        if (p != nullptr) md = projectHistory(s, static_cast<const RiskProject*>(p->payload), true);
    } else {
        const void* cursor = nullptr;
        for (RiskObjectHeader* p = rsksymNext(projects, &cursor); p != nullptr && md == nullptr;
             p = rsksymNext(projects, &cursor)) {
            RiskObjectHeader* loaded = rssofiq(s, p);
            if (loaded != nullptr) md = projectHistory(s, static_cast<const RiskProject*>(loaded->payload), false);
        }
    }
    if (md == nullptr) xpmlog(EXP_MSG_GROUP, 164, nullptr);
    return md;
}

/*
** Open the market data's table for sequential reading, its reference
** resolved for reading (a library, a directory or the search list); null
** after its messages.
*/
XoTable* openHistory(RiskSession* s, const RiskObjectHeader* md) {
    const auto* d = static_cast<const RiskMarketData*>(md->payload);
    XoOpenBlock b{};
    NameRecord member{};
    char path[ZOUTFIL_PATH_MAX] = {};
    const NameValue ref{d->tableLen, d->tableLen, d->table};
    if (d->table == nullptr || d->tableLen <= 0 || rskpthg(s, &ref, "DATA    ", 1, b.libref, &member, path, 1) != 0 ||
        member.length <= 0 || member.length > XO_MEMBER_MAX) {
        xpmlog(EXP_MSG_GROUP, 164, nullptr);
        return nullptr;
    }
    std::memset(b.memtype, ' ', sizeof b.memtype);
    std::memcpy(b.memtype, "DATA", 4);
    b.memberLen = member.length;
    std::memcpy(b.member, member.text, static_cast<size_t>(member.length));
    b.mode = kOpenMode;
    b.limit = -1;
    b.one = 1;
    XoTable* t = nullptr;
    const XoStatus st = xoopen(&t, &b);
    if (st != XO_OK || t == nullptr) {
        xprrlog(static_cast<QovStatus>(st));
        xpmlog(EXP_MSG_GROUP, 164, nullptr);
        return nullptr;
    }
    return t;
}

/* A matched variable: its object and its column's place in the host record. */
struct LagColumn {
    RiskObjectHeader* var;
    int32_t offset;
};

/*
** The rows of the table read into dates and the columns' values (n each,
** variable by variable); rows with a missing date are left out. The
** number of rows kept.
*/
int64_t readRows(XoTable* t, int32_t dateOffset, const LagColumn* cols, int64_t k, int64_t n, double* dates,
                 double* values) {
    int64_t kept = 0;
    for (int64_t row = 0; row < n; ++row) {
        XoRow r{};
        r.table = t;
        r.op = XO_OP_NEXT;
        if (t->read(&r) != XO_OK || r.buffer == nullptr) break;
        double date = 0;
        std::memcpy(&date, r.buffer + dateOffset, 8);
        if (date != date) continue;
        dates[kept] = date;
        for (int64_t v = 0; v < k; ++v) std::memcpy(&values[v * n + kept], r.buffer + cols[v].offset, 8);
        ++kept;
    }
    return kept;
}

/* LAGDATA: k, n, the dates, then per variable its 40-byte name and n values; false after 130 or 115. */
bool writeLagData(ExportContext* ctx, const LagColumn* cols, int64_t k, int64_t n, int64_t stride,
                  const double* dates, const double* values) {
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(ctx->items, ctx->dataStore, L"LAGDATA", -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_ITEMNOTOPEN, "%d", st);
        return false;
    }
    bool ok = expLeafI32(&leaf, static_cast<int32_t>(k)) && expLeafI32(&leaf, static_cast<int32_t>(n)) &&
              expLeafWrite(&leaf, dates, n * 8);
    for (int64_t v = 0; ok && v < k; ++v) {
        const RiskObjectHeader* o = cols[v].var;
        ok = expLeafFixed(&leaf, o->name.text, o->name.length, kNameField) &&
             expLeafWrite(&leaf, values + v * stride, n * 8);
    }
    expLeafClose(&leaf);
    return ok;
}

}  // namespace

extern "C" int32_t exportLAGData(ExportContext* ctx, const char* project, int32_t projectLen) {
    RiskSession* s = ctx->session;
    if (s == nullptr || s->variables.head == nullptr) return 0;
    int32_t rc = 1;
    RiskObjectHeader* md = chooseMarketData(s, project, projectLen, &rc);
    if (md == nullptr) return rc;
    XoTable* t = openHistory(s, md);
    if (t == nullptr) return 1;

    rc = 1;
    int64_t n = 0;
    if (xoinfo(t, XO_INFO_NOBS, &n) != XO_OK || n < 0) xoinfo(t, XO_INFO_NOBS2, &n);
    int32_t dateNum = 0;
    XoVarDesc dateDesc{};
    LagColumn* cols = nullptr;
    double* block = nullptr;
    int64_t k = 0, vars = 0;
    if (n <= 0) {
        xpmlog(EXP_MSG_GROUP, 214, "%s", t->name);
    } else if (xvfind(t, "DATE", 4, &dateNum, 0) != XO_OK || xvname(t, dateNum, &dateDesc) != XO_OK) {
        xpmlog(EXP_MSG_GROUP, 164, nullptr);
    } else if (dateDesc.type != XO_NUMERIC) {
        xpmlog(EXP_MSG_GROUP, 215, "%s", t->name);
    } else {
        for (const RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) ++vars;
        cols = static_cast<LagColumn*>(ctx->pool->alloc(ctx->pool, sizeof(LagColumn) * static_cast<uint64_t>(vars), 0));
        rc = cols != nullptr ? 0 : 1;
        if (cols == nullptr) xpmlog(EXP_MSG_GROUP, 217, nullptr);
    }
    /* the variables with a numeric column of their name, in list order */
    for (RiskObjectHeader* o = rc == 0 ? s->variables.head : nullptr; o != nullptr && rc == 0; o = o->next) {
        int32_t num = 0;
        const XoStatus st = xvfind(t, o->name.text, static_cast<int32_t>(o->name.length), &num, 0);
        if (st == XO_S_NOCOLUMN) continue;
        XoVarDesc d{};
        if (st != XO_OK || xvname(t, num, &d) != XO_OK) {
            xpmlog(EXP_MSG_GROUP, 213, "%s", t->name);
            xprrlog(static_cast<QovStatus>(st));
            rc = 1;
        } else if (d.type != XO_NUMERIC) {
            xpmlog(EXP_MSG_GROUP, 218, "%.*s %s", static_cast<int32_t>(o->name.length), o->name.text, t->name);
        } else {
            cols[k++] = LagColumn{o, d.offset};
        }
    }
    if (rc == 0 && k == 0) {
        xpmlog(EXP_MSG_GROUP, 211, "%s", t->name);
        xoclose(t, 0);
        return 0;
    }
    if (rc == 0) {
        /* one block of n dates and k columns of n values: k x n x 8 must not overflow */
        const int64_t limit = INT64_MAX / 8 / n;
        if (k + 1 > limit || n > INT32_MAX) {
            xpmlog(EXP_MSG_GROUP, 217, nullptr);
            rc = 1;
        } else {
            block = static_cast<double*>(ctx->pool->alloc(ctx->pool, static_cast<uint64_t>((k + 1) * n) * 8, 0));
            if (block == nullptr) {
                xpmlog(EXP_MSG_GROUP, 217, nullptr);
                rc = 1;
            }
        }
    }
    int64_t kept = 0;
    if (rc == 0) kept = readRows(t, dateDesc.offset, cols, k, n, block, block + n);
    xoclose(t, 0);
    if (rc == 0 && k < vars) {
        for (const RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
            bool matched = false;
            for (int64_t v = 0; v < k && !matched; ++v) matched = cols[v].var == o;
            if (!matched) xpmlog(EXP_MSG_GROUP, 212, "%.*s", static_cast<int32_t>(o->name.length), o->name.text);
        }
    }
    if (rc == 0) {
        rc = writeLagData(ctx, cols, k, kept, n, block, block + n) ? 0 : 1;
        if (rc == 0) ctx->historyMarketData = md;
    }
    ctx->pool->free(ctx->pool, block);
    ctx->pool->free(ctx->pool, cols);
    return rc;
}
