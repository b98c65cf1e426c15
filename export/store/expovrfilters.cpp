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

/* A filter being read: its record and the zero-filled text buffer of its total length. */
struct Building {
    RiskFilter* filter = nullptr;
    char* text = nullptr;
    int64_t length = 0;
};

/* Hand the assembled text to the filter record. */
void define(RiskSession* s, Building* b) {
    NameValue whole{b->length, b->length, b->text};
    rskwhru(s, b->filter, &whole, b->length, 1);
    b->text = nullptr;
}

/* A whole number from 0 below 2^31 into *out; false for anything else (missing, negative, fractional). */
bool wholeNumber(double v, int64_t* out) {
    if (!std::isfinite(v) || v < 0 || v != std::floor(v) || v >= 2147483648.0) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

/*
** Copy a row's piece into the text at piece x 1024. The piece must start
** within the text and end by its end; blanks past the end are the column's
** padding and are dropped. false when the piece does not fit.
*/
bool placePiece(Building* b, double seq, const cmpdsx_varstring& piece) {
    int64_t k = 0;
    if (!wholeNumber(seq, &k)) return false;
    const int64_t at = k * kPiece;
    int64_t len = piece.length < kPiece ? piece.length : kPiece;
    const int64_t room = at < b->length ? b->length - at : 0;
    for (int64_t i = room; i < len; ++i)
        if (piece.text[i] != ' ') return false;
    if (len > room) len = room;
    if (len > 0) std::memcpy(b->text + at, piece.text, static_cast<size_t>(len));
    return true;
}

/*
** Read the table's rows into filters, each collected on the session's list
** nodes. 0; 1012 a column is missing, or a row's total length or piece
** does not fit (the first such row ends the read); 1 no memory (598/2797
** once per session for the records and the nodes).
*/
int32_t readFilters(RiskSession* s, cmpdsx_handle* h, RskCollector* out) {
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
            b = Building{};
            RiskFilter* f = nullptr;
            if (rskwhrd(s, n.text, nl, &f) != 0 || rskedsCollect(s, out, f, 0) != 0) {
                /* no record for the filter: only when the engine has no memory left */
                if (f == nullptr) xebug("filter_stmt: Cannot get WHERE clause structure.");
                if (f != nullptr) rskwhrf(s, f);
                rc = 1;
                break;
            }
            b.filter = f;
            if (!wholeNumber(number(h, totalCol), &b.length)) {
                rc = kTableFailed;
                break;
            }
            if (b.length > 0) {
                b.text = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(b.length), QOV_ALLOC_ZERO));
                if (b.text == nullptr) {
                    rc = 1;
                    break;
                }
            }
            std::memcpy(prevName, n.text, static_cast<size_t>(nl));
            prevLen = nl;
        }
        cmpdsx_varstring piece;
        cmpdsx_getVarstringAddr(h, textCol, &piece);
        if (!placePiece(&b, number(h, seqCol), piece)) rc = kTableFailed;
    }
    if (rc == 0 && b.filter != nullptr) define(s, &b);
    else if (b.text != nullptr) s->pool->free(s->pool, b.text);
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
    RskCollector list{};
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
        /* a table that could not be read whole gives no filters */
        bool ok = expLeafI32(&leaf, status == 0 ? static_cast<int32_t>(list.count) : 0);
        for (const RskListNode* n = status == 0 ? list.head : nullptr; ok && n != nullptr; n = n->next) {
            const auto* f = static_cast<const RiskFilter*>(n->item);
            ok = expLeafFixed(&leaf, f->name.text, f->name.length, 32) && expLeafI32(&leaf, f->textLen) &&
                 (f->textLen == 0 || expLeafWrite(&leaf, f->text, f->textLen));
        }
        expLeafClose(&leaf);
        if (!ok || status != 0) rc = 1;
    }
    for (const RskListNode* n = list.head; n != nullptr; n = n->next) rskwhrf(s, n->item);
    rskedsReleaseCollector(s, &list);
    if (rc != 0) xpmlog(EXP_MSG_GROUP, kFiltersFailed, "%.*s", envLen, env);
    return rc;
}

}  // extern "C"
