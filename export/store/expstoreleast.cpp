/*
** The project-store writers of project information and formats in their
** least form: each writes 976/900 naming what it would write and fails, so
** that the driver's message follows and no store is left. Called by the
** project-store driver.
*/
#include "expstore.h"
#include "qov/sup.h"

extern "C" {

int32_t exportProjectInfo(RiskSession*, QoveitemExt*, QoveitemStore*, RiskObjectHeader*, int32_t*, int32_t) {
    expNotBuilt("PROJSTORE");
    return 1;
}

int32_t exportFormats(RiskSession*, QoveitemExt*, QoveitemStore*, int32_t) {
    expNotBuilt("VARFORMATS");
    return 1;
}

}  // extern "C"
