/*
** Least form of REBALANCE: refused at its set-up.
*/
#include "twvadmin.h"

#include "client/front/morvane.h"
#include "client/front/twvparse.h"

int32_t HandleRebalanceParms(RGRDStr*, QovpStmtNode*) {
    twvReportNotBuilt("REBALANCE_CUBE");
    return 1;
}
