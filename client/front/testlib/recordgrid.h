/*
** What the recording grid run driver of the client's tests keeps of its
** last call, and its two entries (found by name in the tests' build).
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"

struct RecordedGrid {
    int32_t calls;              /* runGrid calls since the fixture was set */
    int32_t closes;             /* kept at the cube store's close instead (the driver was not called) */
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
    uint8_t analysisItem[104];  /* the analysis item sent after the options block */
    int32_t returnCode;
    int32_t horizonCount;
    int32_t horizons[8];        /* the first horizon numbers */
    char    horizonLabels[8][11];
    char    baseDateText[19];
    int32_t cubeKind;
    int32_t priceBy;
    int32_t hdfsCube;
    int32_t hdfsCubeCopies;
    int32_t statesTable;        /* a states table is kept */
    int32_t maxRfimVars;
    int32_t partitionMode;
    int32_t outVarCount;        /* the actual output-variable set */
    int32_t trailingCount;
    char    outVarNames[16][33];
    uint32_t outVarTypes[16];
    char    cumulTargets[16][33]; /* the cumulative definition's target per variable, empty for none */
    int32_t crossCount;         /* the cross-class variables */
    char    crossNames[8][33];
    int32_t crossKinds[8];
    int32_t crossLengths[8];
    int32_t selectedCount;
    int32_t replications;       /* the run's market states per horizon */
    int32_t stateVarCount;      /* the market variables of a state */
    /* what the statements of the step left: OUTPUT, HORIZON, COMPVARS and UIEXTLINK */
    int32_t kernelCode;         /* the density kernel */
    int32_t userStatsKeep;      /* KEEP count of the user-statistics selection, 0 without one */
    int32_t transposeOn;        /* the transposed statistics switch */
    int32_t transposeHorizonCount;
    int32_t transposeHorizons[8];
    char    transposeVars[4][33];
    int32_t resultSetCount;     /* HORIZON RESULTSET= */
    int32_t resultSet[8];
    int32_t compvarsKeep;       /* the COMPVARS selection's KEEP count and first names */
    char    compvarsNames[4][33];
    int32_t linkCount;          /* the external links, in list order */
    char    linkNames[4][33];
    char    linkUrls[4][65];
    int32_t linkParams[4];
};

/*
** The descriptor writes the fake cube store saw (the cube update's last
** step): in order, "env" for the environment rewrite, "price" or "stress"
** for a bundle (with "+machines" when records were given), and at a
** bundle each schema of the run as "name:mode:first node file".
*/
struct FakeCubeWrites {
    char calls[64];
    char schemas[512];
};
FakeCubeWrites* fakeCubeWrites(void);

struct RGRDStr;
/* Keep the state at the cube store's close when the driver was not called (the fake cube store calls it). */
void recgridKeepAtClose(RGRDStr* state);

typedef void (*RecgridFixtureFn)(int32_t complete, int32_t maxRunTime, int64_t startMs);
typedef const RecordedGrid* (*RecgridRecordFn)(void);
