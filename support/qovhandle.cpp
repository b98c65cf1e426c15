/*
** The deliverable's global kernel handle (see qovext.h).
*/
#include "qovext.h"

QOVHandle* Exported_QOVHandle = nullptr;
