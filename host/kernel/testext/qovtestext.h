/*
** The loader tests' own extension (libqovtestext.so): what its entry
** points record, so a test can check how the loader called them.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* Filled by the factory and destroy; the test passes it as caller data. */
struct QovTestextProbe {
    QOVHandle*  factoryHandle;    /* handle the factory was given */
    QOVJournal* factoryJournal;   /* journal the factory was given */
    void*       factoryCaller;    /* caller data the factory was given (the probe) */
    QOVHandle*  boundHandle;      /* handle bound by qovextver/qovextent before the factory ran */
    int32_t     factoryCalls;     /* factory calls that returned a record */
    int32_t     destroyCalls;     /* records destroyed */
    int32_t     refuse;           /* set by the test: 1 = the factory returns null */
    int32_t     reserved;
};

/* Counters of the library's own entry points, read with dlsym while it is loaded. */
struct QovTestextCounters {
    int32_t extverCalls;          /* qovextver calls */
    int32_t extentCalls;          /* qovextent calls */
};

/* The extension's record: the convention's 80 bytes, then the probe. */
struct QovTestextRec {
    ExtensionRec     base;        /* 0 */
    QovTestextProbe* probe;       /* 80: caller data given to the factory */
};

typedef QovTestextCounters* (*QovTestextCountersFn)(void);

}  // extern "C"
