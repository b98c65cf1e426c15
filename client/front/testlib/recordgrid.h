/*
** What the recording grid run driver of the client's tests keeps of its
** last call, and its two entries (found by name in the tests' build).
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"

struct RecordedGrid {
    int32_t calls;              /* runGrid calls since the fixture was set */
    OSTREL_OPTIONS options;     /* the options block of the last call */
    int32_t taskKind;           /* state members at the last call */
    int32_t nodesRequested;
    int32_t nodesInUse;
    int32_t traceWindow[4];
    int32_t traceLevel;
    int32_t runGroupCount;
    int32_t workerCount;
    int32_t pendingQueries;     /* QUERY statements kept for the query stage */
    int32_t traceOn;
    int32_t forcedCodePath;
    int32_t startWorker;
    int32_t endWorker;
    char    currency[3];
    int32_t workerMemLimit;
};

typedef void (*RecgridFixtureFn)(int32_t complete, int32_t maxRunTime, int64_t startMs);
typedef const RecordedGrid* (*RecgridRecordFn)(void);
