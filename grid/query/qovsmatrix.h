/*
** A sparse square-ish matrix of doubles that keeps only its non-zero
** entries, sorted by a packed (row, column) key in two parallel arrays.
** Matrices below 65536 rows and columns pack (row << 16) | column into 32
** bits; larger ones (row << 32) | column into 64. The object answers get,
** set and add-another-matrix through its method slots, so both key forms
** share one interface. The cross gammas of a sensitivity query live in
** these, one per result cell and output variable.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct SparseMatrix {
    QOVPool* pool;          /* the caller's: every array comes from it */
    double*  values;        /* capacity entries */
    void*    keys;          /* capacity uint32 (narrow) or uint64 (wide) keys, ascending */
    int32_t  capacity;
    int32_t  count;         /* entries in use */
    int32_t  wide;          /* 1: 64-bit keys */
    int32_t  reserved;
    /*
    ** The entry's index, its value into *value; an absent entry answers the
    ** one's complement of its insertion place and 0.0.
    */
    int32_t (*getValue)(SparseMatrix* m, int32_t row, int32_t column, double* value);
    /* Sets an entry; 0.0 removes it. 0x803FC002 when the arrays cannot grow (the matrix unchanged). */
    QovStatus (*setValue)(SparseMatrix* m, int32_t row, int32_t column, double value);
    /* Both arrays and the object freed into the pool. */
    void (*destroy)(SparseMatrix* m);
    /* this += other (same key form); a missing side makes an entry missing. 0x803FC002 (unchanged). */
    QovStatus (*addMatrix)(SparseMatrix* m, const SparseMatrix* other);
};

/*
** A matrix of rows x columns with room for capacity entries (zero-filled,
** from pool). 0, or 0x803FC002 when the object or an array cannot be had
** (the object may then already be in *out, with no arrays).
*/
QovStatus smNewSparseMatrix(QOVPool* pool, SparseMatrix** out, int32_t rows, int32_t columns, int32_t capacity);

/* The packed key of (row, column) in the matrix's form. */
inline uint64_t smKey(const SparseMatrix* m, int32_t row, int32_t column) {
    return m->wide != 0 ? (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(column)
                        : static_cast<uint64_t>((static_cast<uint32_t>(row) << 16) | static_cast<uint32_t>(column));
}

/* Key i of the matrix as a 64-bit number. */
inline uint64_t smKeyAt(const SparseMatrix* m, int32_t i) {
    return m->wide != 0 ? static_cast<const uint64_t*>(m->keys)[i] : static_cast<const uint32_t*>(m->keys)[i];
}
