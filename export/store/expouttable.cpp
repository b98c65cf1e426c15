/*
** The output-table helpers: column declarations from a results table and
** the copy of its rows, from memory or from a utility file.
*/
#include "expouttable.h"

#include <cstring>

#include "qov/sup.h"

namespace {

/* One row out: the first value decreased, the values to the bound places, the record written. */
void writeRow(QovResultsTable* t, double* row, XoVarList* put, XoRow* rec) {
    // The change is made in place, so copying the same in-memory table twice subtracts twice: 3
    // becomes 2, then 1.
    row[0] -= 1.0;
    if (put != nullptr) {
        // Columns without a bound place are skipped, as are those bound to this very row, which
        // already hold the value.
        for (int32_t c = 0; c < t->columnCount; ++c)
            if (t->columns[c].value != nullptr && t->columns[c].value != &row[c]) *t->columns[c].value = row[c];
        xyvput(put, nullptr);
    }
    XoTable* out = rec != nullptr ? rec->table : nullptr;
    if (out == nullptr || out->write == nullptr) return;
    // A row image kept in a separate buffer is moved into the table's record before the write;
    // when both are the same buffer there is nothing to copy.
    if (rec->image != nullptr && out->record != nullptr && rec->image != out->record)
        std::memcpy(out->record, rec->image, static_cast<size_t>(out->recordLength));
    const XoStatus st = out->write(rec);
    out->status = st;
    if (st != XO_OK) xofprc(rec, st, 4);
}

}  // namespace

extern "C" {

int32_t setupQOVOutputFile(QovResultsTable* t, XoTable* out, XoVarList** put) {
    XoVarList* l = nullptr;
    if (t == nullptr || put == nullptr || xvputi(out, t->columnCount, 32, &l) != XO_OK || l == nullptr) {
        xpslog("%1zFailed to set outxvp for writing results table.");
        return 1;
    }
    XoVarDesc d{};
    for (int32_t c = 0; c < t->columnCount; ++c) {
        xvnamei(&d);
        const QovResultsColumn& col = t->columns[c];
        // The index counts from 0, so this is the second column; its label is kept.
        d.name = c == 1 ? "DATE" : col.name;
        d.nameLen = static_cast<int32_t>(std::strlen(d.name));
        d.label = col.label;
        d.labelLen = col.label != nullptr ? static_cast<int32_t>(std::strlen(col.label)) : 0;
        d.type = XO_NUMERIC;
        d.length = 8;
        // Binds the column to the place writeRow fills, which must stay valid as long as the list
        // is used.
        if (xvputd(l, &d, 0, col.value, 0, 0, 0) != XO_OK) {
            xvputt(l);
            xpslog("%1zFailed to set outxvp for writing results table.");
            return 1;
        }
    }
    if (xvpute(l) != XO_OK) {
        // On failure the list is freed here and *put stays untouched, so the caller owns a list
        // only after a 0.
        xvputt(l);
        xpslog("%1zFailed to set outxvp for writing results table.");
        return 1;
    }
    *put = l;
    return 0;
}

int32_t createOutputFromTable(QovResultsTable* t, XoVarList* put, XoRow* rec) {
    if (t == nullptr) return 1;
    if (t->storage == 0) {
        for (QovResultsRow* r = t->rows; r != nullptr; r = r->next)
            if (r->values != nullptr) writeRow(t, r->values, put, rec);
        return 0;
    }
    if (t->prepare != nullptr) t->prepare(t);
    QovUtilFile* f = t->utilityFile != nullptr ? t->utilityFile(t, 3) : nullptr;
    if (f == nullptr) {
        xpslog("%1zFailed to get utility file from results table.");
        return 1;
    }
    uint8_t* buffer = nullptr;
    int64_t stride = 0;
    // Rows are read as doubles straight from the buffer, so it must be aligned and the stride a
    // multiple of 8 that holds all columns: with three columns 24 and 32 pass, 16 and 28 are
    // refused.
    if (f->info(f, QOV_UTIL_ROWBUFFER, &buffer) != 0 || f->info(f, QOV_UTIL_ROWSTRIDE, &stride) != 0 ||
        buffer == nullptr || stride < static_cast<int64_t>(sizeof(double)) * t->columnCount ||
        reinterpret_cast<uintptr_t>(buffer) % alignof(double) != 0 ||
        stride % static_cast<int64_t>(sizeof(double)) != 0) {
        xpslog("%1zFailed to get utility file from results table.");
        return 1;
    }
    int64_t delivered = 0;
    // Each load may overwrite the buffer, so its rows are written out before the next one. Five
    // rows loaded two at a time give calls with 0, 2, 4 and 5 delivered, the last returning 0.
    for (int64_t n = f->load(f, delivered); n > 0; n = f->load(f, delivered)) {
        for (int64_t i = 0; i < n; ++i) writeRow(t, reinterpret_cast<double*>(buffer + i * stride), put, rec);
        delivered += n;
    }
    return 0;
}

}  // extern "C"
