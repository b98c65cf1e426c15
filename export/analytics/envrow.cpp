/*
** The environment table's row: preparing the table's five columns over one
** row buffer, beginning, filling and appending rows, every copy bounded by
** its column.
*/
#include "envrow.h"

#include <cstring>

#include "qov/sup.h"

namespace {

// Must keep the order of EnvColumn, since one index picks a column's name, width, offset and place
// in the row.
constexpr const char* kColumnName[ENV_COLUMNS] = {"NAME", "CATEGORY", "SUBCATEGORY", "ATTRIBUTES", "TABLEREF"};

void* poolZero(QOVPool* pool, uint64_t bytes) { return pool->alloc(pool, bytes, QOV_ALLOC_ZERO); }

// Takes the caller's pointer by address and nulls it, so the caller can see that the table is
// already closed.
void closeTable(XoTable** table) {
    xoclose(*table, 0);
    *table = nullptr;
}

/* 976/265 with the row's section word; 1. */
int32_t rowFailed(const EnvTable* e) {
    // Relies on EnvRowBegin having stored a terminated section word.
    xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", e->section);
    return 1;
}

}  // namespace

extern "C" {

int32_t envTablePrepare(ExportContext* ctx, XoTable** table) {
    auto* e = static_cast<EnvTable*>(poolZero(ctx->pool, sizeof(EnvTable)));
    // Each allocation is tried only if the one before succeeded, so the single test of record
    // covers all three.
    uint8_t* row = e != nullptr ? static_cast<uint8_t*>(poolZero(ctx->pool, ENV_ROW_BYTES)) : nullptr;
    auto* record = row != nullptr ? static_cast<XoRow*>(poolZero(ctx->pool, sizeof(XoRow))) : nullptr;
    if (record == nullptr) {
        xpmlog(EXP_MSG_GROUP, ENV_M_NOMEMORY, "%d", ENV_ROW_BYTES);
        closeTable(table);
        return EXP_RC_RESOURCE;
    }
    e->table = *table;
    e->row = row;
    e->record = record;
    record->table = *table;
    for (int32_t c = 0; c < ENV_COLUMNS; ++c) e->column[c] = row + kEnvColumnOffset[c];
    XoStatus st = xvputi(*table, ENV_COLUMNS, 0x21, &e->columns);
    // The first failing step ends the loop, and its status reaches the common check below.
    for (int32_t c = 0; c < ENV_COLUMNS && st == XO_OK; ++c) {
        XoVarDesc d;
        xvnamei(&d);
        d.name = kColumnName[c];
        d.nameLen = static_cast<int32_t>(std::strlen(kColumnName[c]));
        d.type = XO_CHAR;
        d.length = kEnvColumnWidth[c];
        d.charLength = kEnvColumnWidth[c];
        // Each column is bound to a fixed address in the row, so the buffer must stay where it is
        // until the binding ends.
        st = xvputd(e->columns, &d, 0, e->column[c], 0, 0, 0);
    }
    if (st == XO_OK) st = xvpute(e->columns);
    if (st != XO_OK) {
        xprrlog(st);
        // The list may still be null when xvputi itself failed.
        if (e->columns != nullptr) xvputt(e->columns);
        closeTable(table);
        return ENV_RC_COLUMNS;
    }
    // Set only after full success, so a failed preparation leaves the context's pointer as it was.
    ctx->envTable = e;
    return EXP_RC_OK;
}

// A second call does nothing, because the context's pointer is nulled. The counters can't be
// reached through the context afterwards.
void envTableRelease(ExportContext* ctx) {
    EnvTable* e = ctx->envTable;
    if (e == nullptr) return;
    if (e->columns != nullptr) xvputt(e->columns);
    e->columns = nullptr;
    ctx->envTable = nullptr;
}

int32_t EnvRowBegin(ExportContext* ctx, const char* category, const char* subcategory, const char* name,
                    int64_t nameLen) {
    EnvTable* e = ctx->envTable;
    std::memset(e->row, ' ', ENV_ROW_BYTES);
    const size_t catLen = category != nullptr ? std::strlen(category) : 0;
    // A category of 33 bytes is cut to 32 here, so the message can name the row even when its
    // category is what fails.
    const size_t keep = catLen < ENV_WORD_BYTES ? catLen : ENV_WORD_BYTES;
    std::memcpy(e->section, category != nullptr ? category : "", keep);
    e->section[keep] = '\0';
    const size_t subLen = subcategory != nullptr ? std::strlen(subcategory) : 0;
    if (name == nullptr || nameLen < 0) nameLen = 0;
    // All lengths are checked before the first copy, so a refused row stays blank.
    if (catLen > ENV_WORD_BYTES || subLen > ENV_WORD_BYTES || nameLen > ENV_NAME_BYTES) return rowFailed(e);
    std::memcpy(e->column[ENV_CATEGORY], category, catLen);
    if (subLen > 0) std::memcpy(e->column[ENV_SUBCATEGORY], subcategory, subLen);
    if (nameLen > 0) std::memcpy(e->column[ENV_NAME], name, static_cast<size_t>(nameLen));
    return 0;
}

int32_t envRowText(ExportContext* ctx, EnvColumn column, const char* text, int64_t len) {
    EnvTable* e = ctx->envTable;
    // The other three columns are written by EnvRowBegin alone.
    if (column != ENV_ATTRIBUTES && column != ENV_TABLEREF) return rowFailed(e);
    const int32_t width = kEnvColumnWidth[column];
    if (len < 0 || len > width || (text == nullptr && len > 0)) return rowFailed(e);
    // Blanked again so that a second, shorter text leaves nothing of the first.
    std::memset(e->column[column], ' ', static_cast<size_t>(width));
    if (len > 0) std::memcpy(e->column[column], text, static_cast<size_t>(len));
    return 0;
}

XoStatus EnvRowPut(ExportContext* ctx) {
    EnvTable* e = ctx->envTable;
    XoStatus st = xyvput(e->columns, nullptr);
    if (st == XO_OK) st = e->table->write(e->record);
    // Flag bit 2 sends even a successful write through xofprc. The status it returns decides which
    // counter moves and what the caller gets.
    if (st != XO_OK || (e->table->reportFlags & 2) != 0) st = xofprc(e->record, st, 4);
    if (st != XO_OK) ++e->failedAppends;
    else ++e->rowsPut;
    return st;
}

}  // extern "C"
