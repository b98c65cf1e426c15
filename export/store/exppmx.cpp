/*
** STATICPMXDATA of the data store: one element per parameter matrix of the
** session, in the session's order, telling the grid nodes where the
** matrix's table lives (library, member, engine and the path that fits the
** engine) and its row and column names; the values stay in the table and
** reach the nodes as its rows. Called by the export procedure's data-store
** step.
*/
#include <cstdio>
#include <cstring>

#include "expitem.h"
#include "pellicor.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "rskeds.h"
#include "zlibpath.h"
#include "zoutfil.h"

namespace {

constexpr int32_t kParameterMatrixType = 21;
/* The environments hold one kind of matrix, its values in a table: stored as the kind the nodes read as used. */
constexpr int32_t kTableValues = 1;
constexpr int32_t kDefaultWidth = 32;
constexpr int32_t kNameMax = 1024;
/* Engines whose tables live in the distributed store: that path is the second location, the first stays empty. */
constexpr const char* kDistributed[] = {"YXUHDAT ", "HADOOP  ", "YXUIOLA "};

/* Where the matrix's table lives; known is false when the matrix names no table the session can resolve. */
struct Location {
    bool known;
    char libref[8];
    char member[XO_MEMBER_MAX + 1];
    int32_t memberLen;
    char engine[8];
    const char* path;
    int32_t pathLen;
    bool distributed;
};

bool sameEngine(const char* a, const char* b) {
    for (int32_t i = 0; i < 8; ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

/*
** The location of the matrix's market data: the table resolved for reading
** and its library's engine and path. 0 (known or not), or 1 after 976/103
** when the library's information is not available.
*/
int32_t locate(RiskSession* s, const RiskParamMatrix* m, Location* out) {
    *out = Location{};
    std::memset(out->libref, ' ', 8);
    std::memset(out->engine, ' ', 8);
    if (m->marketData.text == nullptr || m->marketData.length <= 0) return 0;
    RiskObjectHeader* md = rskids(s, &m->marketData);
    md = md != nullptr ? rssofiq(s, md) : nullptr;
    const auto* d = md != nullptr ? static_cast<const RiskMarketData*>(md->payload) : nullptr;
    if (d == nullptr || d->table == nullptr || d->tableLen <= 0) return 0;
    const NameValue ref{d->tableLen, d->tableLen, d->table};
    char libref[9] = {};
    NameRecord member{};
    char path[ZOUTFIL_PATH_MAX] = {};
    if (rskpthg(s, &ref, "DATA    ", 1, libref, &member, path, 0) != 0 || member.length <= 0 ||
        member.length > XO_MEMBER_MAX)
        return 0;
    XoLibInfo info{};
    std::memset(info.libref, ' ', 8);
    const size_t n = strnlen(libref, 8);
    std::memcpy(info.libref, libref, n);
    if (zpthlinfo(&info) != XO_OK) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NOLIBINFO, nullptr);
        return 1;
    }
    out->known = true;
    std::memcpy(out->libref, info.libref, 8);
    out->memberLen = member.length;
    std::memcpy(out->member, member.text, static_cast<size_t>(member.length));
    std::memcpy(out->engine, info.engine, 8);
    out->path = info.path;
    out->pathLen = info.path != nullptr && info.pathLen > 0 ? info.pathLen : 0;
    for (const char* e : kDistributed) out->distributed = out->distributed || sameEngine(out->engine, e);
    return 0;
}

/* One name of a list, upper-cased into width bytes (cut, zero-padded); a row without a name is its number. */
bool writeName(ExpLeaf* leaf, const RiskNameList& list, int32_t i, int32_t width, bool numbered) {
    char name[kNameMax];
    int32_t len = 0;
    const RiskNameEntry* e = list.entries != nullptr ? &list.entries[i] : nullptr;
    if (e != nullptr && e->text != nullptr && e->length > 0) {
        len = e->length < kNameMax ? e->length : kNameMax;
        for (int32_t k = 0; k < len; ++k) {
            const char c = e->text[k];
            name[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
    } else if (numbered) {
        len = std::snprintf(name, sizeof name, "%i", i);
    }
    return expLeafFixed(leaf, name, len, width);
}

/* The element of one matrix: kind, location, counts, then the row and the column names. */
bool writeElement(ExpLeaf* leaf, const RiskParamMatrix* m, const Location& at) {
    const char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    bool ok = expLeafI32(leaf, kTableValues);
    if (at.known) {
        ok = ok && expLeafWrite(leaf, at.libref, 8) && expLeafText(leaf, at.member, at.memberLen) &&
             expLeafWrite(leaf, at.engine, 8) && expLeafText(leaf, at.path, at.distributed ? 0 : at.pathLen) &&
             expLeafText(leaf, at.path, at.distributed ? at.pathLen : 0);
    } else {
        ok = ok && expLeafWrite(leaf, blanks, 8) && expLeafI32(leaf, 0) && expLeafWrite(leaf, blanks, 8) &&
             expLeafI32(leaf, 0) && expLeafI32(leaf, 0);
    }
    ok = ok && expLeafI32(leaf, 1);
    const int32_t rows = m->rows.count > 0 ? m->rows.count : 0;
    const int32_t cols = m->columns.count > 0 ? m->columns.count : 0;
    const double w = m->maxNameLen;
    const int32_t width = w >= 1 && w <= kNameMax ? static_cast<int32_t>(w) : kDefaultWidth;
    ok = ok && expLeafI32(leaf, rows) && expLeafI32(leaf, cols) && expLeafI32(leaf, width);
    for (int32_t i = 0; ok && i < rows; ++i) ok = writeName(leaf, m->rows, i, width, true);
    for (int32_t i = 0; ok && i < cols; ++i) ok = writeName(leaf, m->columns, i, width, false);
    return ok;
}

/* The element item's wide name: the matrix's name, each character widened. */
int32_t wideName(const RiskObjectHeader* o, QOVChar* out, int32_t cap) {
    const int32_t n = o->name.length > 0 && o->name.length < cap ? static_cast<int32_t>(o->name.length) : 0;
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(o->name.text[i]);
    return n;
}

}  // namespace

extern "C" int32_t exportPMXData(ExportContext* ctx, const char*, int32_t) {
    RiskSession* s = ctx->session;
    RiskSymTable* matrices = s != nullptr ? rsp_get_rsksymtbl(s, kParameterMatrixType, 0) : nullptr;
    if (matrices == nullptr || rsksymCount(matrices) == 0) return 0;
    int32_t st = 0;
    QoveitemStore* group = expGroupOpen(ctx->items, ctx->dataStore, L"STATICPMXDATA", &st);
    if (group == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_VERSIONITEM, "STATICPMXDATA %d", st);
        return 1;
    }
    int32_t rc = 0;
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(matrices, &cursor); o != nullptr && rc == 0;
         o = rsksymNext(matrices, &cursor)) {
        RiskObjectHeader* loaded = rssofiq(s, o);
        const auto* m = loaded != nullptr ? static_cast<const RiskParamMatrix*>(loaded->payload) : nullptr;
        if (m == nullptr) {
            rc = 1;
            break;
        }
        Location at{};
        if (locate(s, m, &at) != 0) {
            rc = 1;
            break;
        }
        QOVChar name[kNameMax];
        const int32_t len = wideName(loaded, name, kNameMax);
        ExpLeaf leaf;
        st = len > 0 ? expLeafOpen(ctx->items, group, name, len, &leaf) : -1;
        if (st != 0) {
            xpmlog(EXP_MSG_GROUP, EXP_M_VERSIONITEM, "ELEMENTITEM %d", st);
            rc = 1;
            break;
        }
        if (!writeElement(&leaf, m, at)) rc = 1;
        expLeafClose(&leaf);
    }
    ctx->items->closeStore(ctx->items, group);
    return rc;
}
