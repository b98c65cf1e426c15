/*
** The pricing core's names declared ahead: its records, which qovrsk.h
** defines, the text of a character variable and the method-run entry. The
** core's header and each pricing module's header include it.
*/
#pragma once

#include <cstdint>

#include "qov/dorvex.h"
#include "qov/kernel.h"

struct QovrskPrivate;
struct ThreadCtx;
struct QovRsaOutV;
struct MethodSpec;
struct CubeFileContext;
struct RowsContainer;
struct RowIter;
struct BaseCell;
struct AddendIter;
struct CCVarLevels;
struct LevKeyTable;
struct CbfResultRec;
struct PriceStream;

/* One character variable of the pricing program as a method run sees it: both lengths and its bytes in the row. */
typedef DvxText XString;

/*
** Runs block of method m on thread t's execution slot with the thread's
** method-run record; the pricing set-up installs the runtime's entry.
*/
typedef QovStatus (*QovrskMethodRun)(ThreadCtx* t, MethodSpec* m, int32_t block);
