/*
** The QueryValue object of computed and computed roll-up methods
** (executor kinds 1 and 8): the results of the query being answered read
** by statistic, variable, cube and horizon, and the stress scenarios of a
** cube walked and named.
*/
#pragma once

#include "cmpexecutor.h"

extern "C" {

/*
** Registers the class "QueryValue" and its 23 methods with executor x:
** 0, the first failing status of a method's registration, or 0x803FC009
** when the class cannot be registered.
*/
QovStatus qovrskInstallQueryValObject(CmpExecutor* x);

}  // extern "C"
