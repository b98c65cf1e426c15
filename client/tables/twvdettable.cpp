/*
** The position detail tables DETAILS and QUADS: per detail row of a
** details answer one row with the position columns of the table's list,
** each named like its variable, numbers as NLNUM12.5 and texts at their
** length. DETAILS lists the ordinary position columns (the quadratic ones
** when the run asks for quadratic positions only), QUADS always the
** quadratic ones. The row's kind says which list it belongs to: with QUADS
** open each table takes the rows of its own list, else DETAILS takes every
** row. The query loop calls TwvDetailsDS and TwvQuadsDetailsDS once per
** answer with its columns.
*/
#include <cstring>
#include <strings.h>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridstate.h"
#include "client/query/twvquery.h"
#include "client/tables/twvtables.h"

namespace {

constexpr int32_t kInstIdLabel = 1021;

/* The bytes a variable takes in the row: 8 for a number or an unknown type, its length for a text. */
int32_t slotBytes(const NameInfo& v) { return v.kind == 0 ? (v.attr[0] > 0 ? v.attr[0] : 1) : 8; }

int32_t nameLength(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

/* The list of the table: the quadratic list when the run asks for quadratic positions only. */
int32_t listKind(const RGRDStr* state) { return (state->options.modeFlags & OSTREL_MODE_QUADRATIC_ONLY) != 0 ? 1 : 0; }

/* The variable of global column g in list k, or null. */
const NameInfo* variableOf(const TwvGlobalColumns& g, int32_t k, int32_t column) {
    return g.perList[k] != nullptr && column >= 0 && column < g.count ? g.perList[k][column] : nullptr;
}

/* The bytes of list k's row: one slot per column of the list, one after the other. */
int64_t listRowBytes(const TwvGlobalColumns& g, int32_t k) {
    int64_t bytes = 0;
    for (int32_t c = 0; c < g.count; ++c)
        if (const NameInfo* v = variableOf(g, k, c)) bytes += slotBytes(*v);
    return bytes;
}

}  // namespace

/*
** Declares the columns of list k, each bound to its slot of row, and fills
** the template that follows the row (bytes on) with missing numbers and
** blank texts.
*/
void addAllToXV(RGRDStr* state, XoVarList* vars, int32_t k, uint8_t* row, int64_t bytes) {
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    uint8_t* blank = row + bytes;
    const double miss = twvQueryMissing();
    int32_t n = 0;
    int64_t at = 0;
    for (int32_t c = 0; c < g.count; ++c) {
        const NameInfo* v = variableOf(g, k, c);
        if (v == nullptr) continue;
        const int32_t len = nameLength(*v);
        const char* name = twvPoolName(state, v->name, len);
        const int32_t label = len == 6 && strncasecmp(v->name, "InstID", 6) == 0 ? kInstIdLabel : 0;
        if (v->kind == 1 || v->kind == 2) {
            std::memcpy(blank + at, &miss, 8);
            twvNumberColumn(state, vars, name, label, "NLNUM", 12, 5, 1, reinterpret_cast<const double*>(row + at), &n);
        } else {
            std::memset(blank + at, v->kind == 0 ? ' ' : 0, static_cast<size_t>(slotBytes(*v)));
            twvTextColumn(state, vars, name, label, reinterpret_cast<const char*>(row + at), slotBytes(*v), false, &n);
        }
        at += slotBytes(*v);
    }
}

/*
** Writes the rows of one answer that belong to list k into table through
** its declared columns: with QUADS open only the rows of kind k, else
** every row; each row starts from the template.
*/
void dumpDetailsToDS(RGRDStr* state, int32_t rows, int32_t table, XoVarList* vars, int32_t k,
                     const uint8_t* const* columns, const int32_t* kinds) {
    if (vars == nullptr || columns == nullptr) return;
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    const int64_t bytes = listRowBytes(g, k);
    void** quadTable = twvSlotHandle(state, TWV_OUT_QUADS);
    const bool quads = quadTable != nullptr && *quadTable != nullptr;
    uint8_t* row = twvTableWork(state)->slots[table].bytes;
    const uint8_t* blank = row + bytes;
    for (int32_t r = 0; r < rows; ++r) {
        if (quads && kinds != nullptr && kinds[r] != k) continue;
        std::memcpy(row, blank, static_cast<size_t>(bytes));
        int64_t at = 0;
        for (int32_t c = 0; c < g.count; ++c) {
            const NameInfo* v = variableOf(g, k, c);
            if (v == nullptr) continue;
            const int32_t width = v->kind == 0 ? slotBytes(*v) : 8;
            /* a column block holds the column's values one after the other, numbers as doubles */
            if (columns[c] != nullptr)
                std::memcpy(row + at, columns[c] + static_cast<int64_t>(r) * width, static_cast<size_t>(width));
            at += slotBytes(*v);
        }
        twvWriteRow(state, table);
    }
}

namespace {

/*
** The declaration: the row buffer (one slot per column of the list) and
** its template kept after it, then the columns of list k.
*/
bool declare(RGRDStr* state, int32_t table, const char* tableName, int32_t k) {
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    const int64_t bytes = listRowBytes(g, k);
    int32_t columns = 0;
    for (int32_t c = 0; c < g.count; ++c)
        if (variableOf(g, k, c) != nullptr) ++columns;
    TwvSlotDecl& slot = twvTableWork(state)->slots[table];
    twvPoolFree(state, slot.bytes);
    slot.bytes = twvPoolArray<uint8_t>(state, 2 * (bytes > 0 ? bytes : 1));
    if (slot.bytes == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    XoVarList* vars = twvBeginDeclaration(state, table, columns);
    if (vars == nullptr) return false;
    addAllToXV(state, vars, k, slot.bytes, bytes);
    return twvEndDeclaration(state, table, tableName);
}

/* The rows of one answer into table (DETAILS or QUADS) from the columns of list k. */
void writeDetails(RGRDStr* state, int32_t table, const char* tableName, int32_t k, int32_t rows,
                  const uint8_t* const* columns, const int32_t* kinds) {
    void** handle = twvSlotHandle(state, table);
    if (handle == nullptr || *handle == nullptr || columns == nullptr) return;
    TwvSlotDecl& slot = twvTableWork(state)->slots[table];
    if (slot.vars == nullptr && !declare(state, table, tableName, k)) return;
    if (*handle == nullptr) return;
    dumpDetailsToDS(state, rows, table, slot.vars, k, columns, kinds);
}

}  // namespace

void TwvDetailsDS(RGRDStr* state, int32_t rows, const uint8_t* const* columns, const int32_t* kinds) {
    writeDetails(state, TWV_OUT_DETAILS, "DETAILS", listKind(state), rows, columns, kinds);
}

void TwvQuadsDetailsDS(RGRDStr* state, int32_t rows, const uint8_t* const* columns, const int32_t* kinds) {
    writeDetails(state, TWV_OUT_QUADS, "QUADS", 1, rows, columns, kinds);
}
