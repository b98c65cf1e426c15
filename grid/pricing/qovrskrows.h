/*
** The operations of the row shares of the pricing threads
** (qovrskrows.cpp). The pricing core's header qovrsk.h includes it after
** its records, so that every module of the pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

void CalcDefaultBucketNumRows(int32_t T, int32_t n, int32_t t, int32_t* count, int32_t* first);
QovStatus InitCtxNumPriceRows(ThreadCtx* t);
int32_t ThreadCheckProjectAbort(ThreadCtx* t);
