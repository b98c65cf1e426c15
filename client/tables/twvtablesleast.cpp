/*
** Least form of the result-table services: transposed statistics cannot be
** prepared in this build, so a request for them is invalid for the run.
*/
#include "twvtables.h"

#include "client/front/morvane.h"

int32_t TwvHandleTransposeOptions(RGRDStr*) {
    twvReportNotBuilt("TRANSPOSE");
    return 1;
}

/* No output table is ever opened in this build: there is nothing to close. */
void TwvCloseDSNoNotes(void** table) {
    if (table != nullptr) *table = nullptr;
}
