/*
** Least form of the result-table services: transposed statistics cannot be
** prepared in this build, so a request for them is invalid for the run.
** The label numbers of the output variables are the tables' own.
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

int32_t TwvGetLabelNo(uint32_t type) {
    switch (type & 0xFFu) {
        case 3: return 1001;
        case 5: return 1002;
        case 6: return 1003;
        case 7: return 1004;
        default: return 0;
    }
}
