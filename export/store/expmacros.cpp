/*
** The MACROVARDATA item of the data store: the session's macro variables
** (all but the automatic ones), listed by the host into WORK._macros_ and
** written one record per variable: name and value as counted texts, the
** value joined from the table's pieces. Values are stored as they are, in
** the clear. Called by the export procedure's data-store step.
*/
#include <cmath>
#include <cstring>

#include "environment/cmpdsx.h"
#include "expitem.h"
#include "pellicor.h"
#include "qov/sup.h"
#include "qovcmp.h"

namespace {

constexpr char kListQuery[] = "create table work._macros_ as select * from host.variables where scope ne 'AUTOMATIC';";
constexpr int32_t kTableFailed = 1012;
constexpr int32_t kNoMemory = 1016;
constexpr int32_t kTableNotOpened = 134;

/* The column of that name (case ignored), -1 when the table has none. */
int32_t column(const cmpdsx_handle* h, const char* name) {
    const cmpdsx_column* cols = cmpdsx_getRecInfo(h);
    const int32_t n = cmpdsx_getRecInfoL(h);
    const int32_t len = static_cast<int32_t>(std::strlen(name));
    for (int32_t i = 0; i < n; ++i)
        if (static_cast<int32_t>(std::strlen(cols[i].name)) == len && wzbcup(cols[i].name, name, len) == 0) return i;
    return -1;
}

/* A text held in pool memory that grows as pieces are added. */
struct Held {
    char* text = nullptr;
    int64_t length = 0;
    int64_t capacity = 0;
};

bool reserve(QOVPool* pool, Held* h, int64_t need) {
    if (need <= h->capacity) return true;
    int64_t cap = h->capacity > 0 ? h->capacity : 256;
    while (cap < need) cap *= 2;
    void* grown = h->text == nullptr ? pool->alloc(pool, static_cast<uint64_t>(cap), 0)
                                     : pool->realloc(pool, h->text, static_cast<uint64_t>(cap), 0);
    if (grown == nullptr) return false;
    h->text = static_cast<char*>(grown);
    h->capacity = cap;
    return true;
}

/*
** Add a piece of the value. A piece whose offset lies beyond the text held
** (by no more than one piece width: the blanks its predecessor lost at the
** end of its row) is placed at its offset, so that blanks inside a value
** that fell on a row's end are kept; any other piece is appended.
*/
bool addPiece(QOVPool* pool, Held* h, const cmpdsx_varstring& piece, double offset) {
    int64_t at = h->length;
    if (std::isfinite(offset) && offset > static_cast<double>(at) &&
        offset - static_cast<double>(at) <= static_cast<double>(piece.capacity) && offset == std::floor(offset))
        at = static_cast<int64_t>(offset);
    if (!reserve(pool, h, at + piece.length)) return false;
    if (at > h->length) std::memset(h->text + h->length, ' ', static_cast<size_t>(at - h->length));
    if (piece.length > 0) std::memcpy(h->text + at, piece.text, static_cast<size_t>(piece.length));
    h->length = at + piece.length;
    return true;
}

bool writeRecord(ExpLeaf* leaf, const Held& name, const Held& value) {
    return expLeafText(leaf, name.text, static_cast<int32_t>(name.length)) &&
           expLeafText(leaf, value.text, static_cast<int32_t>(value.length));
}

}  // namespace

extern "C" {

int32_t exportMacroTable(ExportContext* ctx, ExpLeaf* leaf) {
    cmpdsx_request r;
    cmpdsx_initRequest(&r);
    if (cmpdsx_setDSName(&r, "work._macros_", -1) != 0) return kTableFailed;
    r.allColumns = 1;
    int32_t out = 0;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&r, &out, nullptr);
    if (h == nullptr) {
        xpmlog(EXP_MSG_GROUP, kTableNotOpened, nullptr);
        return kTableFailed;
    }
    const int32_t nameCol = column(h, "NAME"), valueCol = column(h, "VALUE"), offsetCol = column(h, "OFFSET");
    int32_t rc = 0;
    if (nameCol < 0 || valueCol < 0 || offsetCol < 0) rc = kTableFailed;
    Held name, value;
    if (rc == 0) {
        const cmpdsx_column* cols = cmpdsx_getRecInfo(h);
        if (!reserve(ctx->pool, &name, cols[nameCol].length) || !reserve(ctx->pool, &value, cols[valueCol].length))
            rc = kNoMemory;
    }
    bool holding = false;
    while (rc == 0 && cmpdsx_readRecord(h) == 0) {
        cmpdsx_varstring n, v;
        cmpdsx_getVarstringAddr(h, nameCol, &n);
        cmpdsx_getVarstringAddr(h, valueCol, &v);
        double offset;
        std::memcpy(&offset, cmpdsx_getAddr(h, offsetCol), 8);
        if (!holding || offset == 0.0) {
            if (holding && !writeRecord(leaf, name, value)) rc = 1;
            name.length = value.length = 0;
            if (rc == 0 && !addPiece(ctx->pool, &name, n, 0)) rc = kNoMemory;
            offset = 0;
            holding = true;
        }
        if (rc == 0 && !addPiece(ctx->pool, &value, v, offset)) rc = kNoMemory;
    }
    if (rc == 0 && holding && !writeRecord(leaf, name, value)) rc = 1;
    ctx->pool->free(ctx->pool, name.text);
    ctx->pool->free(ctx->pool, value.text);
    cmpdsx_close(h);
    return rc;
}

int32_t exportMacroData(ExportContext* ctx) {
    /* a listing that did not run must not let an older list table pass for the session's */
    const int32_t listed =
        rsk_zsubmit(kListQuery, static_cast<int32_t>(sizeof kListQuery - 1), rsk_zsubmit_env(ctx->session), 1);
    ExpLeaf leaf;
    if (expLeafOpenLogged(ctx->items, ctx->dataStore, L"MACROVARDATA", 12, &leaf) != 0) return 1;
    int32_t rc = kTableFailed;
    if (listed == 0) rc = exportMacroTable(ctx, &leaf);
    else xpmlog(EXP_MSG_GROUP, kTableNotOpened, nullptr);
    expLeafClose(&leaf);
    return rc;
}

}  // extern "C"
