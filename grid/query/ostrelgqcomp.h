/*
** The computed-column options on the General (module ostrelgq): -26 add,
** -28 validate, -27 delete and -29 update, read from the client, applied
** to the General's column table, relayed to the Captains in STRESS runs
** and on cubes held by position (elsewhere the General alone evaluates
** computed columns), and answered with one int32 per change.
*/
#pragma once

#include <cstdint>

#include "grid/query/ostrelgq.h"

/*
** One computed-column option of tag -26, -27, -28 or -29 (the tag word is
** broadcast already). Every change answers the client with its status (0
** done, 2 name in use, -1 no such column, else the failure of its
** generation); such an answer does not fail the option. *failed is set
** when the client's stream broke or a count or text is out of bounds (the
** Captains still receive the option's shape whole); GQ_S_NOMEM when a text
** or the classification buffer cannot be had. Every tag forces a new query.
*/
QovStatus GqOptComputedColumns(GenStepContext* ctx, int32_t tag, int32_t* failed, int32_t* force);
