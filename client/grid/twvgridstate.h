/*
** The grid client's part of the procedure state record: the character map
** of the channel, the timing stamp, the node list and machine names, the
** switches of the connection and the tables handed to the host bridge.
** Embedded in RGRDStr as `gridClient`; the grid client modules own it.
*/
#pragma once

#include <cstdint>

#include "client/grid/twvposstate.h"
#include "qov/kernel.h"

/* Output tables that can go to the host bridge, in the order they are handed over. */
inline constexpr int32_t TWV_BRIDGE_OUTPUTS = 8;
/* Lists of input tables that can go to the host bridge: schemas, benchmarks, economic data, parameter matrices. */
inline constexpr int32_t TWV_BRIDGE_INPUT_LISTS = 4;

/* An input table marked for the bridge, in one of the four lists. */
struct TwvBridgeInputRef {
    TwvBridgeInputRef* next;      /* next entry of the list, or null */
    void*   table;                /* the open host table */
    char    libref[8];            /* its library, blank-padded */
    char    member[32];           /* its member name, blank-padded */
    uint8_t forBridge;            /* 1: the table goes to the bridge */
    uint8_t handedOver;           /* 1: already handed over */
    uint8_t reserved[6];
};

/* An output table that can go to the bridge. */
struct TwvBridgeOutputRef {
    void*   table;                /* the open output table, or null */
    uint8_t forBridge;            /* the table's bridge switch */
    uint8_t reserved[7];
};

/* One machine record of a stored cube, as far as the connection reads it. */
struct TwvCubeMachine {
    int32_t hdfsMark;             /* positive: this part of the cube lives in HDFS */
    int32_t reserved;             /* 0 */
};

struct TwvGridClient {
    const uint32_t* charMap;      /* character map of every text read; null: no conversion */
    double   lastStamp;           /* host date-time of the last timing stamp */
    int32_t  nodeInfoCount;       /* Captain names given by NODEINFO */
    int32_t  nodeListCount;       /* entries of nodeList (Captains, then the head) */
    QOVChar** nodeList;           /* wide host names, from the procedure pool */
    char*    headNode;            /* head-node name (narrow), or null */
    int32_t* machineIndex;        /* per grid machine: its position in the node list */
    QOVChar** machines;           /* enumerated machine names, cached; from the procedure pool */
    int32_t  machineCount;        /* entries of machines */
    int32_t  hdfsInUse;           /* some part of the cube lives in HDFS */
    int32_t  pembInput;           /* input tables come from an in-memory analytic server */
    int32_t  inputsPending;       /* input tables wait to be handed to the bridge */
    int32_t  usesPembEngine;      /* a handed output table's library uses that server's engine */
    int32_t  reserved;
    TwvBridgeOutputRef outputs[TWV_BRIDGE_OUTPUTS];        /* INSTVALS, CASHFLOW, ALLMIT, ALLPRICE,
                                                              ALLSCORE, SCENTRANS, SIMVAL2, OBJMSGDS */
    int32_t  instValsMode;        /* output mode of INSTVALS (1: to the bridge) */
    int32_t  cubeMachineCount;    /* records in cubeMachines */
    TwvBridgeInputRef* inputs[TWV_BRIDGE_INPUT_LISTS];     /* list heads */
    TwvCubeMachine* cubeMachines; /* per node and sub-cube, node-major; null when no stored cube */
    int32_t  subCubeCount;        /* sub-cubes per node of the stored cube (at least 1) */
    int32_t  reserved2;
    const char* cubeName;         /* name of the stored cube, for messages */
    TwvPositions positions;       /* position variables, rows and counters (twvposition.cpp) */
};
