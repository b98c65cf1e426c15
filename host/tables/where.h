/*
** WHERE clauses of host tables: parse a clause, bind it to a table's
** columns, test it on a record. Used by the xow* routines and by opens that
** carry a parsed clause. Values in a clause are data: nothing is run.
*/
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qov/tables.h"

namespace qovtab {

/* One column a clause may name. */
struct WhereColumn {
    const char* name;    /* column name */
    int32_t nameLen;     /* its length */
    int32_t type;        /* XO_NUMERIC or XO_CHAR */
    int32_t length;      /* width in the record */
    int64_t offset;      /* place in the record */
};

struct WhereAst;     /* a parsed clause, independent of any table */
struct WhereEval;    /* a clause bound to one table's columns */

/*
** Parse text[0..len). XO_S_SYNTAX with a message naming the position when
** it does not parse; XO_S_NOMEM when memory runs out.
*/
XoStatus whereParse(const char* text, size_t len, WhereAst** out, std::string* message);

/*
** Bind a parsed clause to columns (names compared without regard to case).
** XO_S_NOCOLUMN for an unknown name, XO_S_SYNTAX for a text compared
** with a number.
*/
XoStatus whereBind(const WhereAst* ast, const WhereColumn* cols, size_t n, WhereEval** out,
                   std::string* message);

/* 1 when the record satisfies the clause, else 0. */
int whereTest(WhereEval* ev, const uint8_t* record);

void whereFreeAst(WhereAst* ast);
void whereFreeEval(WhereEval* ev);

}  // namespace qovtab
