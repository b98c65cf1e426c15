/*
** Transition-matrix balances: what the pricing threads accumulated per
** matrix, scenario, from-state and to-state, summed over the threads and
** the Captains and sent to the client as row fractions. Step 12 calls
** these after the positions when the run asks for the balance table.
*/
#pragma once

#include "grid/node/ostrel.h"

inline constexpr int32_t TMXBAL_NAME_MAX = 32;     /* characters of a matrix or state name */

/*
** Captain: the balances of every matrix summed over the pricing threads
** (into the longest thread array), the largest object count, array length
** and state count over the Captains, which the last active Captain sends
** with the scenario count to the General; then per matrix the last active
** Captain's name and state names, and every active Captain's sums (a count
** of 0 without an array). The threads' arrays are let go. 0, or the
** status of a failed exchange.
*/
QovStatus CaptSendTmxBalanceData(CaptainNode* c);

/*
** General: M, A and K' to the client (M = 0 ends it); per matrix its name,
** K and state names as the last active Captain sends them, then int32 n
** and n doubles: the Captains' sums, each row (scenario, from-state)
** divided by its sum when that sum exceeds the smallest normal double,
** missing values left out. A peer's count outside M, A or K', or a name
** of more than 32 characters, fails the exchange (0x803FC009); out of
** memory on any node, 0x803FC002.
*/
QovStatus GenSendTmxBalanceData(GeneralNode* g);
