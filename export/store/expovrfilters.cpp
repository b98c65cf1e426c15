/*
** The "FILTER" item of the override store, read from the override
** environment's filter table row by row: a filter's text arrives in pieces
** of up to 1024 characters, piece k at character k x 1024, and the rows of
** one filter follow one another. Each filter is built as a risk-engine
** filter record, its whole text attached, then written with the project
** store's record layout. Called by the override store's writer.
*/
#include <cmath>
#include <cstring>

#include "cmpdsx.h"
#include "expstore.h"
#include "qov/risk_filterdef.h"
#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"

namespace {

constexpr int32_t kPiece = 1024;
constexpr int32_t kFiltersFailed = 151;  /* the override filters could not be exported */
constexpr int32_t kTableNotOpened = 232; /* the filter table could not be opened */
constexpr int32_t kTableFailed = 1012;

/* The column of that name (exact length, case ignored), -1 when the table has none. */
int32_t column(const cmpdsx_handle* h, const char* name) {
    const cmpdsx_column* cols = cmpdsx_getRecInfo(h);
    const int32_t n = cmpdsx_getRecInfoL(h);
    const int32_t len = static_cast<int32_t>(std::strlen(name));
    for (int32_t i = 0; i < n; ++i)
        if (static_cast<int32_t>(std::strlen(cols[i].name)) == len && wzbcup(cols[i].name, name, len) == 0) return i;
    return -1;
}

double number(const cmpdsx_handle* h, int32_t col) {
    double v;
    std::memcpy(&v, cmpdsx_getAddr(h, col), 8);
    return v;
}

/* A filter being read: its record and the text buffer of its total length. */
struct Building {
    RiskFilter* filter = nullptr;
    char* text = nullptr;
    int64_t length = 0;
};

/* The filters read, in table order. */
struct FilterList {
    RiskFilter** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

bool append(QOVPool* pool, FilterList* l, RiskFilter* f) {
    if (l->count == l->capacity) {
        const int32_t cap = l->capacity > 0 ? 2 * l->capacity : 20;
        auto* more = static_cast<RiskFilter**>(pool->alloc(pool, sizeof(RiskFilter*) * static_cast<uint64_t>(cap), 0));
        if (more == nullptr) return false;
        if (l->count > 0) std::memcpy(more, l->items, sizeof(RiskFilter*) * static_cast<size_t>(l->count));
        pool->free(pool, l->items);
        l->items = more;
        l->capacity = cap;
    }
    l->items[l->count++] = f;
    return true;
}

/* Hand the assembled text to the filter record. */
void define(RiskSession* s, Building* b) {
    NameValue whole{b->length, b->length, b->text};
    rskwhru(s, b->filter, &whole, b->length, 1);
    b->text = nullptr;
}

/*
** Read the table's rows into filters. 0; 1012 a column is missing; 1 no
** memory (598/2797 given for records). A piece that would end beyond its
** filter's total length is cut at that length; a negative or fractional
** total or piece number keeps the piece out.
*/
int32_t readFilters(RiskSession* s, cmpdsx_handle* h, FilterList* out) {
    const int32_t nameCol = column(h, "FILTER_NM"), seqCol = column(h, "SEQUENCE_NO"),
                  totalCol = column(h, "TOTAL_FILTER_TXT_AMT"), textCol = column(h, "FILTER_TXT");
    if (nameCol < 0 || seqCol < 0 || totalCol < 0 || textCol < 0) return kTableFailed;
    Building b;
    char prevName[64];
    int32_t prevLen = 0;
    int32_t rc = 0;
    while (rc == 0 && cmpdsx_readRecord(h) == 0) {
        cmpdsx_varstring n;
        cmpdsx_getVarstringAddr(h, nameCol, &n);
        int32_t nl = static_cast<int32_t>(n.length);
        while (nl > 0 && n.text[nl - 1] == ' ') --nl;
        if (nl > static_cast<int32_t>(sizeof prevName)) nl = static_cast<int32_t>(sizeof prevName);
        const bool same = b.filter != nullptr && prevLen == nl && wzbcup(prevName, n.text, nl) == 0;
        if (!same) {
            if (b.filter != nullptr) define(s, &b);
            RiskFilter* f = nullptr;
            if (rskwhrd(s, n.text, nl, &f) != 0 || !append(s->pool, out, f)) {
                /* no record for the filter: only when the engine has no memory left */
                if (f == nullptr) xebug("filter_stmt: Cannot get WHERE clause structure.");
                if (f != nullptr) rskwhrf(s, f);
                rc = 1;
                break;
            }
            const double total = number(h, totalCol);
            b = Building{f, nullptr, 0};
            if (std::isfinite(total) && total > 0 && total == std::floor(total) && total < 2147483647.0) {
                b.length = static_cast<int64_t>(total);
                b.text = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(b.length), 0));
                if (b.text == nullptr) {
                    rc = 1;
                    break;
                }
                std::memset(b.text, ' ', static_cast<size_t>(b.length));
            }
            std::memcpy(prevName, n.text, static_cast<size_t>(nl));
            prevLen = nl;
        }
        const double seq = number(h, seqCol);
        if (b.text == nullptr || !std::isfinite(seq) || seq < 0 || seq != std::floor(seq) ||
            seq * kPiece >= static_cast<double>(b.length))
            continue;
        const int64_t at = static_cast<int64_t>(seq) * kPiece;
        cmpdsx_varstring piece;
        cmpdsx_getVarstringAddr(h, textCol, &piece);
        int64_t len = piece.length < kPiece ? piece.length : kPiece;
        if (len > b.length - at) len = b.length - at;
        if (len > 0) std::memcpy(b.text + at, piece.text, static_cast<size_t>(len));
    }
    if (b.filter != nullptr) {
        if (rc == 0) define(s, &b);
        else s->pool->free(s->pool, b.text);
    }
    return rc;
}

}  // namespace

extern "C" {

int32_t exportOverrideFilters(ExportContext* ctx, const char libref[8], const char* env, int32_t envLen) {
    RiskSession* s = ctx->session;
    cmpdsx_request r;
    cmpdsx_initRequest(&r);
    std::memcpy(r.librefBuf, libref, 8);
    r.memberLen = 10;
    std::memcpy(r.member, "JQX_FILTER", 10);
    r.allColumns = 1;
    int32_t out = 0;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&r, &out, nullptr);
    if (h == nullptr && out == CMPDSX_OPEN_MISSING) return 0;
    FilterList list;
    int32_t status = 0;
    if (h == nullptr) {
        xpmlog(EXP_MSG_GROUP, kTableNotOpened, nullptr);
        status = kTableFailed;
    } else if (cmpdsx_hasLogicalNobs(h, 1) == 0) {
        cmpdsx_close(h);
        return 0;
    } else {
        status = readFilters(s, h, &list);
        cmpdsx_close(h);
    }
    int32_t rc = 0;
    if (status == 1) rc = 1;
    ExpLeaf leaf;
    if (rc == 0 && expLeafOpenLogged(ctx->items, ctx->projectStore, kExpStoreItems[EXP_I_FILTER].name, -1, &leaf) != 0)
        rc = 1;
    if (rc == 0) {
        bool ok = expLeafI32(&leaf, list.count);
        for (int32_t i = 0; ok && i < list.count; ++i) {
            const RiskFilter* f = list.items[i];
            ok = expLeafFixed(&leaf, f->name.text, f->name.length, 32) && expLeafI32(&leaf, f->textLen) &&
                 (f->textLen == 0 || expLeafWrite(&leaf, f->text, f->textLen));
        }
        expLeafClose(&leaf);
        if (!ok || status != 0) rc = 1;
    }
    for (int32_t i = 0; i < list.count; ++i) rskwhrf(s, list.items[i]);
    s->pool->free(s->pool, list.items);
    if (rc != 0) xpmlog(EXP_MSG_GROUP, kFiltersFailed, "%.*s", envLen, env);
    return rc;
}

}  // extern "C"
