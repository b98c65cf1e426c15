/*
** The export writers whose own issues have not been built yet, in their
** least form: each does what its writer does when the environment holds
** none of its objects (no item, an empty group or a count 0) and otherwise
** writes 976/900 and fails, so that the caller's message and code follow.
** Called by the export procedure's run.
*/
#include <cwchar>

#include "expitem.h"
#include "pellicor.h"
#include "qov/sup.h"

extern "C" {

int32_t ExportMethodCodeUkx(ExportContext*, void*) {
    expNotBuilt("method code to the analytics server");
    return 1;
}

}  // extern "C"
