/*
** Least forms of the grid client routines the procedure front end calls,
** until the grid client modules replace them: the clean-up routines
** (nothing of theirs is ever made in this build), the UPDATECUBE set-up
** of schemas, which refuses it.
*/
#include "twvgrid.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvccstmt.h"
#include "client/front/twvenv.h"
#include "qov/sup.h"

int32_t TwvStoreSchemaParms(RGRDStr*) {
    twvReportNotBuilt("SCHEMA");
    return 1;
}
