/*
** The delta-normal parameters on the General (grid step 37): room for
** each delta-normal cube's parameters and their receipt from the Captain
** that holds them.
*/
#pragma once

#include "grid/node/ostrel.h"

/*
** Step 37 on the General (PRICE and QUERY runs; others return 0): 0, or
** 0x84BFF90E when a node failed to make room (the failing node journals
** message 849).
*/
QovStatus GeneralReceiveParameters(GeneralNode* g);
