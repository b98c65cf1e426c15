/*
** The host risk engine: the risk session, the common header of in-memory
** risk objects, case-blind symbol tables per object type with their
** deltas chains, names, the error state, the counterparty and mitigation
** set-up and the filter records. Implemented in host/riskengine (part of
** libquvirel); the environment store of the procedure libraries calls it.
** The declarations live in one header per concern, all included here.
*/
#pragma once

#include "qov/risk_cpty.h"
#include "qov/risk_filters.h"
#include "qov/risk_methods.h"
#include "qov/risk_objects.h"
#include "qov/risk_session.h"
#include "qov/risk_symbols.h"
#include "qov/risk_typeops.h"
