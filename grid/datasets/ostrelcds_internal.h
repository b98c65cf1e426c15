/*
** The pieces of the Captain's data sets share these: the status of a bad
** layout, the missing value, the CASHFLOW set-up record, the fixed columns
** and default formats of a layout, and the agreement of a type's columns
** with the General. Only the ostrelcds*.cpp files include it.
*/
#pragma once

#include <cstdint>

#include "grid/datasets/datasets.h"
#include "grid/pricing/qovrsacf.h"
#include "skmem.h"

struct ComputedColumns;

namespace ostrelcds {

constexpr QovStatus kBad = 0x803FC009u;
/* A node failed the closing sync of a bridge write (message 449). */
constexpr QovStatus TWVS1_VEOSBR_WRITE_FAIL = 0x84BFF9C1u;

/* Double of the standard missing value. */
inline double missing() { return skMissVal('.'); }

/*
** The CASHFLOW line set-up record on instance 0: the line record every
** thread copies (the InstID width, the user legs' output columns), where
** the number and the InstID lie in a position row, and the selection of
** the requests (scenario name, horizon map, base case, date window).
*/
struct DSCashFlowSetup {
    QovCFLineRecord record;
    int32_t instIdOffset;
    int32_t instNumberOffset;
    const QOVPosData* position; /* the Captain's position-data descriptor the number is read through, or null */
    QovCFSelection selection;
    int32_t* horizonMap; /* per horizon of the run its place in the list, -1 not listed */
    int32_t horizonSlots;
};

/*
** The computed-column group g of a SCENTRANS line (ostrelcds_lines.cpp):
** column k of the run's computed columns t from its place in row, the
** set's computed part of a result row; a column of one value per scenario
** takes its slice of scenario (from 0). Missing or blank without a row, in
** a base-case line for a column per scenario, and for a place outside the
** row.
*/
void putComputedColumns(uint8_t* line, const DSColumnGroup& g, const ComputedColumns* t, const uint8_t* row,
                        int32_t scenario, bool baseCase);

/* The layouts' columns (ostrelcds_layouts.cpp). */
void setColAndFmt(NameInfo* v, OSTREL_DS_COLUMN* d, const char* name, bool numeric, int32_t length, const char* format,
                  int32_t width, int32_t decimals, int32_t labelCode);
OSTREL_DS_COLUMN* listFormats(NodeState* ns, int32_t count, const char* format, int32_t width, int32_t decimals);

/* The agreement of a type's columns with the General (ostrelcds.cpp). */
QovStatus CpnSyncDSVars(CaptainNode* c, int32_t type, int32_t index, const DSColumnGroupIn* groups, int32_t count);
QovStatus CpnSyncDSVarsFailed(CaptainNode* c, int32_t type, int32_t index, QovStatus failure);

}  // namespace ostrelcds
