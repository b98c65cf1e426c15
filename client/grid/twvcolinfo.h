/*
** Column information of the grid client: one numbering of the position
** columns over the position variables and the quadratic position
** variables, the column-information record (the selected columns and
** four settings) and the list block that the query options carry to the
** grid after tag -17. The OUTPUT statement sets the record; the query
** options sender sends it; the PORTCOLINFO writer names the columns.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"

struct RGRDStr;

/* The global position columns: position variables in list order, then the quadratic ones not among them. */
struct TwvGlobalColumns {
    int32_t count;                  /* G */
    int32_t widest;                 /* the largest length of a column (grows, never shrinks) */
    int32_t* listIndex[2];          /* per column its index among the position (0) and quadratic (1) variables, -1 */
    const NameInfo** info;          /* per column its record (the position variable's when in both); null before the build */
    const NameInfo** perList[2];    /* per column the record of each list, or null */
};

/* The column-information record: the selected columns as global indexes and the four settings. */
struct TwvColInfoRecord {
    int32_t  count;                 /* selected columns; 0 every column */
    int32_t* indexes;               /* count global indexes */
    int32_t  limit;                 /* COLINFOLIMIT, 0 when not given */
    int32_t  dropFiltered;          /* DROPFILTERED: 1 counts over the kept positions only */
    int32_t  cube;                  /* the logical cube, -1 every cube */
    int32_t  mode;                  /* 0 from the OUTPUT statement */
};

/* The grid client's part: the global columns and the record (null until set). */
struct TwvColumns {
    TwvGlobalColumns global;
    TwvColInfoRecord* record;
};

/* One name of a column list: its length and its text (not terminated). */
struct TwvColName {
    int64_t reserved;
    int64_t length;
    const char* name;
};

/* Build the global columns when they do not exist yet; memory ends the procedure with 1016. 0. */
int32_t TwvInitGlbCols(RGRDStr* state);
/*
** The global index of each listed name (same length, case ignored) into
** *out, made anew for count entries; a name that is no column writes
** 975/610 with it and ends the procedure with 3000. 0.
*/
int32_t TwvGetGlbColIdxForColList(RGRDStr* state, int32_t count, const TwvColName* list, int32_t** out);
/*
** Set the record (made on first use): the four settings always, the
** selection only for a list of at least one name. 0.
*/
int32_t TwvSetColInfoWithVarList(RGRDStr* state, int32_t count, const TwvColName* list, int32_t limit, int32_t dropFiltered,
                                 int32_t cube, int32_t mode);
/* The same from count NUL-terminated names (the "COLNAMES" list of a statement, or none). */
int32_t TwvInitColInfo(RGRDStr* state, const char* const* names, int32_t count, int32_t limit, int32_t dropFiltered,
                       int32_t cube, int32_t mode);
/*
** The list block after tag -17: G, the two index lists, the selected count
** and indexes, the four settings (a record made with none selected and 0,
** 0, -1, 0 when the run has none). 0.
*/
int32_t TwvSendColInfoListToGrid(RGRDStr* state);
