/*
** The delta-normal parameters on a Captain (grid step 37): each
** delta-normal cube's covariance matrix, perturbation steps, multipliers
** and horizon scale, loaded from the cube files (QUERY) or taken from the
** Captain's pricing (PRICE), shared among the Captains when the run is by
** position, else sent to the General.
*/
#pragma once

#include "grid/node/ostrel.h"

/*
** Step 37 on a Captain. 0; 0x803FC009 when the parameters could not be
** loaded; 0x803FC002 when the Captains could not make room for them; or
** 0x84BFF90E when a node failed at the sync point.
*/
QovStatus CpnShareParameters(CaptainNode* c);

/*
** The PRICE run's parameters of cube 0 from this Captain's pricing: its
** covariance matrix (step 24) and the delta-normal preparation of its
** base case (shift sizes, multipliers, time scale). Nothing without them;
** 0x803FC002 when the copies cannot be made.
*/
QovStatus DnParametersFromPricing(CaptainNode* c);
