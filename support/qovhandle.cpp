/*
** The deliverable's global kernel handle (see qovext.h).
*/
#include "qovext.h"

QovHandleSlot Exported_QOVHandle;
