/*
** Internal to the host table routines (tables.cpp and tables_columns.cpp):
** the record of a variable list and the reset of a host record.
** Not included elsewhere.
*/
#pragma once

#include <cstdint>
#include <vector>

#include "tables_impl.h"

/* Internal to the library: none of it is exported. */
#pragma GCC visibility push(hidden)

namespace qovtab {

constexpr uint32_t kListTag = 0x6c766f78u; /* 'xovl' */

struct XoVarListImpl {
    uint32_t tag = kListTag;  /* 'xovl' */
    XoTable* table = nullptr; /* owner */
    ListKind kind = L_READ;
    bool final = false; /* xvgete / xvpute done */
    int32_t cap = 0;    /* upper bound of bindings */
    int32_t mode = 0;   /* xvputi mode */
    std::vector<Binding> binds;
    std::vector<Column> decl; /* declared columns (write lists) */
};

/* Reset a record to missing values and blanks. */
void resetRecord(const Layout& lay, uint8_t* rec);

}  // namespace qovtab

#pragma GCC visibility pop
