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
struct RuntimeCtx;

/* One character variable of the pricing program as a method run sees it: both lengths and its bytes in the row. */
typedef DvxText XString;

/*
** Runs block of method m on thread t's execution slot with the thread's
** method-run record; the pricing set-up installs the runtime's entry.
*/
typedef QovStatus (*QovrskMethodRun)(ThreadCtx* t, MethodSpec* m, int32_t block);

/*
** A position's main block run straight on the slot's compiled code: what
** the runtime's run does for a method that is neither traced nor nested,
** made once per position. run null: the states go through the method run.
*/
struct QovrskDirectRun {
    QovStatus (*run)(DvxExec* e, DvxMethod* m, int32_t block);
    DvxExec* exec;       /* the slot it was made for */
    DvxMethod* compiled; /* the method's compiled code */
    RuntimeCtx* ctx;     /* the slot's runtime context: the running method, block and handle */
    MethodSpec* method;
};
/* Fills *out for method m on t's slot, or leaves out->run null when m must go through the method run. */
typedef void (*QovrskDirectPrep)(ThreadCtx* t, MethodSpec* m, QovrskDirectRun* out);
