/*
** What the procedure state record keeps of its cube descriptor beyond the
** store handles: the cube path used in messages, the version read, the
** sticky write-failure mark, the output settings and the objects a stored
** cube brings back. Embedded in RGRDStr (cubeDesc); filled by client/cube.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"

struct UIDefaults;

/* Longest cube path a descriptor is created or opened with. */
inline constexpr int32_t TWV_CUBE_PATH_MAX = 1024;

/* One market-variable description of a stored cube (72 bytes). */
struct TwvMktVarDesc {
    char    name[33];             /* 0: NUL-terminated */
    uint8_t mark;                 /* 33: 1 once read */
    uint8_t pad34[2];
    int32_t width;                /* 36: bytes; 8 for a numeric variable */
    int32_t offset;               /* 40: offset in the market-state row */
    int32_t index;                /* 44: position in the description array */
    int32_t lagCount;             /* 48: stored lags of the risk factor */
    uint8_t pad52[20];
};
static_assert(sizeof(TwvMktVarDesc) == 72);

/* The eight output settings of the OUTPUT object, in stored order. */
struct TwvOutputSettings {
    double  level1;               /* default 0.05 */
    int32_t setting1;             /* default 1 */
    int32_t setting2;             /* default 0 */
    int32_t setting3;             /* default 5 */
    int32_t setting4;             /* default 32 */
    int32_t setting5;             /* default 0 */
    int32_t reserved;
    double  level2;               /* default 0.5 */
    int32_t setting6;             /* default 0 */
    int32_t reserved2;
};

/* The run's market-data source: the first source of the loaded environment whose use flag is set. */
struct TwvRunMarketSource {
    int32_t set;                  /* 1 once a source was taken */
    char    value[8];             /* its 8-byte value, blank-padded */
    char    name[256];            /* its name, NUL-terminated; empty when 256 characters or longer */
    char*   text;                 /* copy of its text (procedure pool), or null */
};

/* The cube descriptor part of the state record. */
struct TwvCubeDesc {
    char*    path;                /* copy of the cube path (procedure pool), for messages; null: none */
    int32_t  pathLength;          /* bytes of path, at most TWV_CUBE_PATH_MAX */
    int32_t  version;             /* descriptor version read from VERSION; 0 until read */
    int32_t  protocol;            /* server version recorded with it */
    int32_t  unfinished;          /* the stored mark: non-zero for a descriptor never finished */
    int32_t  failed;              /* sticky: a write of this run failed; the close then writes no finished mark */
    void*    openItems[8];        /* items of the store open now: a step that ends early leaves them to the close */
    int32_t  openItemCount;       /* entries of openItems */
    int32_t  createdHere;         /* the open store was created by this run (also a stored cube's replacement) */
    int32_t  storedRunType;       /* the task kind the stored OPTIONS name (the run that wrote the cube) */
    int32_t  nodeCount;           /* NNODES: the cube's node count; -1 none */
    int32_t  envFlags;            /* 0x1 the metadata store is loaded, 0x2 the data store */
    int32_t  stored56;            /* the stored options' int32 at byte 56 */
    int32_t  runSetting[9];       /* run settings 1..8 of the OPTIONS object ([0] unused) */
    int32_t  hdfsCopies;          /* HDFS cube copies of the OPTIONS object */
    int32_t* methodPairs;         /* OPTIONS 59 and 60: each cube's method and name count, or null */
    int32_t methodPairCount;      /* int32 values of methodPairs */
    int32_t oldBaseHorizon[3];    /* OPTIONS before 136: base horizon kind, parameter (< 59), first value */
    int32_t oldBaseHorizonRef
        [2]; /* MKTVARDESCS before 73, a base horizon of kind 10: the description it refers to (-1 none), that reference's parameter */
    char     outTableName[32];    /* the output-table writers' 32-byte name */
    char     loadedCubeName[32];  /* the 32-byte name of the loaded cube */
    char*    textSetting;         /* the run's text setting, or null */
    int64_t  loadedAsOf;          /* the loaded cube's 64-bit option at byte 104 */
    TwvOutputSettings output;     /* OUTPUT */
    NameInfo* simRfNames;         /* CUBEINFO: the delta-normal risk-factor names read */
    int32_t  simRfCount;
    int32_t  simRfNameCount;      /* CUBEINFO: the risk-factor name count of the cube's own block as read (a join sets it) */
    TwvMktVarDesc* mktDescs;      /* MKTVARDESCS, from the procedure pool */
    int32_t  mktDescCount;
    int32_t  mktNumericCount;     /* the numeric ones among them (they come first) */
    uint8_t  horizonInterval[71]; /* HORIZONS: the stored interval record as read (a rewrite stores it again) */
    uint8_t  horizonIntervalRead; /* 1 once one was read */
    uint8_t* horizonIntervals;    /* HORIZONS: every interval record (71 bytes each) as read or as a comparison join made them */
    int32_t  horizonIntervalCount;
    int32_t  classVarCount;       /* CLASSVARS read */
    int64_t  keyLength;           /* total class key length */
    int32_t* keyOffsets;          /* one per class variable */
    int32_t* keyOrder;            /* 0, 1, ..., n - 1 */
    uint8_t* keyBuffer;           /* zero-filled, keyLength bytes */
    double*  baseCase;            /* BASECASE values read */
    int32_t  baseCaseCount;
    int32_t  machineCount;        /* node records read (w + 1) */
    void*    machines;            /* TwvCubeMachine records read, or null */
    TwvRunMarketSource marketSource; /* taken after the environment was loaded */
    UIDefaults*
        uiDefaults; /* the UI defaults the cube keeps (client/front/twvuidflt.h): the run's, or read; null: none */
};
