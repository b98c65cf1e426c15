/*
** The grid layer as the system sees it: the message-passing table that a
** grid launcher hands every node through gridsetup (GridFunctionSlots), the
** type-map words of client reads, the client's grid channel made by the
** host extension "qovempiclient", and the host bridge record the client
** uses to start the grid extension on a grid. Back ends: one process on two
** threads (host/grid/gridlocal.cpp) and several processes on MPI.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

struct GridFunctionSlots;
struct QovGridChannel;

/*
** An opaque 8-byte value standing for a data type, communicator, group or
** reduction operation of the back end. MPI handles are integers in some
** libraries and pointers in others; the back end converts them back.
*/
typedef uint64_t QovGridHandle;

/* Receive status record (the back end fills it when one is given). */
struct QovGridRecvStatus {
    int32_t source;     /* rank the data came from */
    int32_t tag;        /* tag it carried */
    int32_t error;      /* back end's error code, 0 none */
    int32_t reserved;
    int64_t bytes;      /* bytes received */
};
static_assert(sizeof(QovGridRecvStatus) == 24);

/*
** Data representation of one end of the client channel (32 bytes). The
** General reads byte 12 (character-set class) and bytes 17-18 (encoding
** number, high byte first).
*/
struct QovGridDataRep {
    uint8_t byteOrder;       /* 0: QOVG_ORDER_* */
    uint8_t intWidth;        /* 1: bytes of an int (4) */
    uint8_t longWidth;       /* 2: bytes of a long (8) */
    uint8_t wcharWidth;      /* 3: bytes of a host wide character (4 Linux, 2 Windows) */
    uint8_t floatFormat;     /* 4: 1 IEEE 754 */
    uint8_t reserved5[7];    /* 5 */
    uint8_t charClass;       /* 12: QOVG_CHARCLASS_* */
    uint8_t reserved13[4];   /* 13 */
    uint8_t encodingHigh;    /* 17: encoding number (QovEncoding), high byte */
    uint8_t encodingLow;     /* 18: low byte */
    uint8_t reserved19[13];  /* 19 */
};
static_assert(offsetof(QovGridDataRep, charClass) == 12);
static_assert(offsetof(QovGridDataRep, encodingHigh) == 17);
static_assert(offsetof(QovGridDataRep, encodingLow) == 18);
static_assert(sizeof(QovGridDataRep) == 32);

inline constexpr uint8_t QOVG_ORDER_LITTLE = 1;
inline constexpr uint8_t QOVG_ORDER_BIG    = 2;
inline constexpr uint8_t QOVG_CHARCLASS_SINGLE = 1;  /* one byte per character */
inline constexpr uint8_t QOVG_CHARCLASS_MULTI  = 2;  /* several bytes per character (UTF-8, DBCS) */

/* ---------------------------------------------------------- Type maps */

/*
** A type map is an array of 32-bit words, ended by a 0 word: kind in bits
** 24-31, flags in 16-23, count in 0-15. A record map is kind 9, one word
** per field (count = elements, natural alignment, the record rounded up to
** its widest member), kind 10. A scalar map is one word of count 0: the
** byte length decides how many elements follow. Any other run of words
** is a column map, packed, where a word of count 0 stands for one element.
*/
inline constexpr uint32_t QOVG_KIND_INT64   = 1;   /* 8-byte integer */
inline constexpr uint32_t QOVG_KIND_INT32   = 3;   /* int32 */
inline constexpr uint32_t QOVG_KIND_DOUBLE  = 5;   /* double */
inline constexpr uint32_t QOVG_KIND_CHAR    = 6;   /* characters (flag 0x40 in records) */
inline constexpr uint32_t QOVG_KIND_FIELD8  = 8;   /* 8-byte field inside a record */
inline constexpr uint32_t QOVG_KIND_BEGIN   = 9;   /* record begins */
inline constexpr uint32_t QOVG_KIND_END     = 10;  /* record ends */
inline constexpr uint32_t QOVG_KIND_WORD64  = 25;  /* 64-bit value, scalar map (the client reads doubles so) */
inline constexpr uint32_t QOVG_KIND_INT     = 27;  /* int, scalar map */
inline constexpr uint32_t QOVG_KIND_SIZE    = 30;  /* size value, scalar map */
inline constexpr uint32_t QOVG_KIND_WCHAR   = 31;  /* host wide character, scalar map */
inline constexpr uint32_t QOVG_FLAG_CHARS   = 0x40; /* count is a number of characters */

inline constexpr uint32_t qovgMapWord(uint32_t kind, uint32_t flags, uint32_t count) {
    return (kind << 24) | ((flags & 0xFFu) << 16) | (count & 0xFFFFu);
}
inline constexpr uint32_t qovgMapKind(uint32_t w) { return w >> 24; }
inline constexpr uint32_t qovgMapFlags(uint32_t w) { return (w >> 16) & 0xFFu; }
inline constexpr uint32_t qovgMapCount(uint32_t w) { return w & 0xFFFFu; }

/* ------------------------------------------------------ The grid table */

typedef QovStatus (*QovGridBcastFn)(void* buf, int32_t count, QovGridHandle type, int32_t root,
                                    QovGridHandle comm);
typedef QovStatus (*QovGridSendFn)(const void* buf, int32_t count, QovGridHandle type,
                                   int32_t dest, int32_t tag, QovGridHandle comm);
typedef QovStatus (*QovGridRecvFn)(void* buf, int32_t count, QovGridHandle type, int32_t source,
                                   int32_t tag, QovGridHandle comm, QovGridRecvStatus* status);
typedef QovStatus (*QovGridReduceFn)(const void* sendBuf, void* recvBuf, int32_t count,
                                     QovGridHandle type, QovGridHandle op, int32_t root,
                                     QovGridHandle comm);
typedef QovStatus (*QovGridAllreduceFn)(const void* sendBuf, void* recvBuf, int32_t count,
                                        QovGridHandle type, QovGridHandle op, QovGridHandle comm);
typedef QovStatus (*QovGridAllgatherFn)(const void* sendBuf, int32_t sendCount,
                                        QovGridHandle sendType, void* recvBuf, int32_t recvCount,
                                        QovGridHandle recvType, QovGridHandle comm);
typedef QovStatus (*QovGridClientReadFn)(QovGridChannel* ch, void* buf, int64_t bytes,
                                         const uint32_t* map, GridFunctionSlots* table);
typedef QovStatus (*QovGridClientWriteFn)(QovGridChannel* ch, const void* buf, int64_t bytes);

/*
** The table a grid launcher hands every node through gridsetup. Members are
** 8-byte words at fixed offsets; reserved words are 0. Every operation
** returns 0 on success; a failure is a status of the back end's family.
** Thread-safe members (both threads of one-process mode may call them):
** clock, host name, last error text, barrier and the client members.
*/
struct GridFunctionSlots {
    int32_t       generalRank;        /* 0: rank of the General = number of Captains */
    int32_t       reserved4;          /* 4 */
    QovGridHandle typeByte;           /* 8: data type byte (1 byte) */
    QovGridHandle reserved16;         /* 16 */
    QovGridHandle typeInt32;          /* 24: data type int32 (4 bytes) */
    QovGridHandle typeInt64;          /* 32: data type 8-byte integer */
    QovGridHandle reserved40;         /* 40 */
    QovGridHandle typeChar;           /* 48: data type character (1 byte) */
    QovGridHandle typeDouble;         /* 56: data type double */
    QovGridHandle commWorld;          /* 64: communicator of all nodes */
    QovGridHandle reserved72;         /* 72 */
    int64_t (*clockMs)(void);         /* 80: wall clock, milliseconds since 1970 */
    QovStatus (*joinCaptain)(int64_t timeoutMs); /* 88: one process, General only: post its give-up events, wait for the Captain thread to end (0 ms: no limit); null on other back ends */
    int32_t (*gaveUp)(void);          /* 96: one process, Captain only: 1 once the General has given up (or ended); null on other back ends */
    void*   reserved104[4];           /* 104 */
    QovGridBcastFn bcast;             /* 136: (buf, count, type, root, comm) */
    QovStatus (*commGroup)(QovGridHandle comm, QovGridHandle* outGroup);  /* 144 */
    QovStatus (*groupIncl)(QovGridHandle group, int32_t n, const int32_t* ranks,
                           QovGridHandle* outGroup);                      /* 152: the listed ranks, in list order */
    QovStatus (*commCreate)(QovGridHandle comm, QovGridHandle group,
                            QovGridHandle* outComm);                      /* 160: collective; a non-member gets QOVG_COMM_NULL */
    QovStatus (*commFree)(QovGridHandle comm);                            /* 168: releases a communicator commCreate made */
    void*   reserved176[2];           /* 176 */
    QovStatus (*commRank)(QovGridHandle comm, int32_t* outRank);          /* 192 */
    QovGridSendFn send;               /* 200: (buf, count, type, dest, tag, comm) */
    QovGridRecvFn recv;               /* 208: (buf, count, type, source, tag, comm, status or null) */
    QovStatus (*abort)(QovGridHandle comm, int32_t code);                 /* 216: ends the job; does not return */
    QovStatus (*barrier)(QovGridHandle comm);                             /* 224 */
    void*   reserved232[3];           /* 232 */
    QovGridHandle typeUint64;         /* 256: data type unsigned 8-byte integer */
    QovStatus (*groupExcl)(QovGridHandle group, int32_t n, const int32_t* ranks,
                           QovGridHandle* outGroup);                      /* 264 */
    QovGridReduceFn reduce;           /* 272: (send, recv, count, type, op, root, comm) */
    QovGridAllreduceFn allreduce;     /* 280: (send, recv, count, type, op, comm) */
    void*   reserved288;              /* 288 */
    QovGridHandle opMax;              /* 296: reduction maximum */
    const void*   inPlace;            /* 304: in-place marker, passed as the send buffer */
    QovGridHandle opSum;              /* 312: reduction sum */
    /* 320: several processes only: what this node does before its job is
    ** ended from within (async-signal-safe; null clears it); null on the
    ** other back ends */
    void (*setEndHook)(void (*hook)(void));
    void* reserved328[6];             /* 328 */
    QovGridClientReadFn clientRead;   /* 376: (channel, buf, bytes, type map, table) converting read */
    QovGridClientWriteFn clientWrite; /* 384: (channel, buf, bytes) raw write */
    void*   reserved392;              /* 392 */
    QovGridClientWriteFn clientWrite2; /* 400: second write entry, same contract */
    QovStatus (*clientEndSet)(QovGridChannel* ch); /* 408: end of one set's writes of an answer: the buffered bytes go out */
    void*   reserved416[8];           /* 416 */
    QovGridAllgatherFn allgather;     /* 480: (send, scount, stype, recv, rcount, rtype, comm) */
    void*   reserved488[7];           /* 488 */
    QovGridHandle opMin;              /* 544: reduction minimum */
    void*   reserved552[3];           /* 552 */
    QovStatus (*hostName)(char* buf, int32_t cap);                        /* 576: NUL-terminated; cap 256 */
    void*   reserved584[19];          /* 584 */
    QovStatus (*dataReps)(QovGridChannel* ch, QovGridDataRep* first,
                          QovGridDataRep* second);                        /* 736: the client's, this node's */
    QovStatus (*lastErrorText)(char* buf, int32_t cap);                   /* 744: OS text of the last system error */
    int32_t       backEnd;            /* 752: QOVG_BACKEND_* */
    int32_t       reserved756;        /* 756 */
    void*         host;               /* 760: back end's private state */
};
static_assert(offsetof(GridFunctionSlots, generalRank) == 0);
static_assert(offsetof(GridFunctionSlots, typeByte) == 8);
static_assert(offsetof(GridFunctionSlots, typeInt32) == 24);
static_assert(offsetof(GridFunctionSlots, typeInt64) == 32);
static_assert(offsetof(GridFunctionSlots, typeChar) == 48);
static_assert(offsetof(GridFunctionSlots, typeDouble) == 56);
static_assert(offsetof(GridFunctionSlots, commWorld) == 64);
static_assert(offsetof(GridFunctionSlots, clockMs) == 80);
static_assert(offsetof(GridFunctionSlots, joinCaptain) == 88);
static_assert(offsetof(GridFunctionSlots, gaveUp) == 96);
static_assert(offsetof(GridFunctionSlots, bcast) == 136);
static_assert(offsetof(GridFunctionSlots, commGroup) == 144);
static_assert(offsetof(GridFunctionSlots, groupIncl) == 152);
static_assert(offsetof(GridFunctionSlots, commCreate) == 160);
static_assert(offsetof(GridFunctionSlots, commFree) == 168);
static_assert(offsetof(GridFunctionSlots, commRank) == 192);
static_assert(offsetof(GridFunctionSlots, send) == 200);
static_assert(offsetof(GridFunctionSlots, recv) == 208);
static_assert(offsetof(GridFunctionSlots, abort) == 216);
static_assert(offsetof(GridFunctionSlots, barrier) == 224);
static_assert(offsetof(GridFunctionSlots, typeUint64) == 256);
static_assert(offsetof(GridFunctionSlots, groupExcl) == 264);
static_assert(offsetof(GridFunctionSlots, reduce) == 272);
static_assert(offsetof(GridFunctionSlots, allreduce) == 280);
static_assert(offsetof(GridFunctionSlots, opMax) == 296);
static_assert(offsetof(GridFunctionSlots, inPlace) == 304);
static_assert(offsetof(GridFunctionSlots, opSum) == 312);
static_assert(offsetof(GridFunctionSlots, clientRead) == 376);
static_assert(offsetof(GridFunctionSlots, clientWrite) == 384);
static_assert(offsetof(GridFunctionSlots, clientWrite2) == 400);
static_assert(offsetof(GridFunctionSlots, clientEndSet) == 408);
static_assert(offsetof(GridFunctionSlots, allgather) == 480);
static_assert(offsetof(GridFunctionSlots, opMin) == 544);
static_assert(offsetof(GridFunctionSlots, hostName) == 576);
static_assert(offsetof(GridFunctionSlots, dataReps) == 736);
static_assert(offsetof(GridFunctionSlots, lastErrorText) == 744);
static_assert(offsetof(GridFunctionSlots, backEnd) == 752);
static_assert(sizeof(GridFunctionSlots) == 768);

inline constexpr int32_t QOVG_BACKEND_LOCAL = 1;  /* one process, General and one Captain on two threads */
inline constexpr int32_t QOVG_BACKEND_MPI   = 2;  /* one process per node */

inline constexpr QovGridHandle QOVG_COMM_NULL = 0; /* no communicator (not a member) */

/* Host grid status family (0x84BFD000 + k). */
inline constexpr QovStatus QOVG_S_GAVEUP     = 0x84BFD001u; /* the other side gave up (posted -1 or aborted) */
inline constexpr QovStatus QOVG_S_BADTYPE    = 0x84BFD002u; /* unknown data type, operation or communicator */
inline constexpr QovStatus QOVG_S_BADRANK    = 0x84BFD003u; /* rank outside the communicator */
inline constexpr QovStatus QOVG_S_MISMATCH   = 0x84BFD004u; /* sizes of the two ends differ (truncation) */
inline constexpr QovStatus QOVG_S_CLOSED     = 0x84BFD005u; /* the channel's other end is closed */
inline constexpr QovStatus QOVG_S_BADMAP     = 0x84BFD006u; /* type map malformed or not matching the length */
inline constexpr QovStatus QOVG_S_NOTCONVERT = 0x84BFD007u; /* the two ends' representations cannot be converted */
inline constexpr QovStatus QOVG_S_TIMEOUT    = 0x84BFD008u; /* a bounded channel wait ran out */
inline constexpr QovStatus QOVG_S_NOTSIDE    = 0x84BFD009u; /* called from a thread that is not a node's */
inline constexpr QovStatus QOVG_S_REFUSED    = 0x84BFD00Au; /* peer refused (not authenticated) */
inline constexpr QovStatus QOVG_S_NOLAUNCHER = 0x84BFD00Bu; /* no grid launcher available */
inline constexpr QovStatus QOVG_S_NODEFAILED = 0x84BFD00Cu; /* a node of the grid job ended abnormally */
inline constexpr QovStatus QOVG_S_SILENT = 0x84BFD00Du;     /* a node stopped answering; the job was ended */

/* --------------------------------------------- The grid channel (client) */

/* Channel options (set option). */
inline constexpr int32_t QOVG_OPT_JOURNAL      = 3;    /* value: QOVJournal* for the channel's own messages */
inline constexpr int32_t QOVG_OPT_EIGHT        = 8;    /* value 1 (the client always sets it); kept, no effect */
inline constexpr int32_t QOVG_OPT_READ_TIMEOUT = 100;  /* value: ms a read waits at most, 0 no limit (default) */
inline constexpr int32_t QOVG_OPT_REMOTE_REP   = 101;  /* value: const QovGridDataRep* of the other end */
/*
** value: QovStatus* that shutdown sets, once, to how the grid ended: 0 when
** it ended well. A grid job: its end as its launcher saw it
** (QOVG_S_NODEFAILED, QOVG_S_SILENT or QOVG_S_TIMEOUT). The grid in this
** process: QOVG_S_TIMEOUT when its reads ran into the run's time limit
** (said by the read), QOVG_S_NODEFAILED when its General or a Captain
** ended with a failure. Shutdown's reason goes to option 3's journal
** unless option 105 keeps it back.
*/
inline constexpr int32_t QOVG_OPT_END_STATUS   = 102;
/* value: seconds of the run's time limit: no read waits past it (and a margin); 0 or less: no limit (default) */
inline constexpr int32_t QOVG_OPT_TIME_LIMIT = 103;
/* value: char* of 256 bytes that shutdown sets to the machine that stopped answering (QOVG_S_SILENT), else empty */
inline constexpr int32_t QOVG_OPT_END_MACHINE = 104;
/* value 1: shutdown judges the grid job's end without writing its messages (a failed step has said why); 0 default */
inline constexpr int32_t QOVG_OPT_END_QUIET = 105;

/*
** The client's grid channel: strictly ordered, reliable and blocking, no
** framing. Writes are buffered and flushed before every read, at shutdown
** and when the buffer is full. read converts by the type map where the two
** ends' representations differ. Each operation takes the channel first.
*/
struct QovGridChannel {
    uint32_t tag;                                                   /* 0: QOVG_CHANNEL_TAG */
    uint32_t reserved;
    void*    host;                                                  /* 8: channel state */
    void      (*setOption)(QovGridChannel* ch, int32_t option, int64_t value);   /* 16 */
    QovStatus (*enumMachines)(QovGridChannel* ch, QOVChar*** outNames,
                              int32_t* outCount);                  /* 24: names kept by the channel */
    void      (*dataReps)(QovGridChannel* ch, QovGridDataRep* local,
                          QovGridDataRep* remote);                 /* 32: fills two 32-byte records */
    QovStatus (*startExtension)(QovGridChannel* ch, const QOVChar* name, int32_t nameLen,
                                int32_t nodeCount);                /* 40: one-process start */
    QovStatus (*write)(QovGridChannel* ch, const void* buf, int64_t bytes);      /* 48 */
    QovStatus (*read)(QovGridChannel* ch, void* buf, int64_t bytes,
                      const uint32_t* map);                        /* 56: map null = raw */
    void      (*shutdown)(QovGridChannel* ch);                     /* 64: flush, close, wait for the run */
    void      (*destroy)(QovGridChannel* ch);                      /* 72 */
};
static_assert(offsetof(QovGridChannel, setOption) == 16);
static_assert(offsetof(QovGridChannel, read) == 56);
static_assert(offsetof(QovGridChannel, destroy) == 72);

inline constexpr uint32_t QOVG_CHANNEL_TAG = 0x6e686367u; /* bytes "gchn" */

/* The record of extension "qovempiclient": ExtensionRec, then create. */
struct QovEmpiClientExt {
    ExtensionRec rec;                                               /* 0 */
    QovGridChannel* (*create)(QovEmpiClientExt* ext);               /* 80: null when it cannot be made */
};
static_assert(offsetof(QovEmpiClientExt, create) == 80);

/* ------------------------------------------------------ The host bridge */

inline constexpr int16_t  QOVG_BRIDGE_EYECATCHER = 31365;
inline constexpr uint32_t QOVG_BRIDGE_PLACEMENT  = 0x8u;   /* placement by the bridge, no node list */

/* Request codes. */
inline constexpr int32_t QOVG_BRQ_PERFORMANCE = 10;   /* record: int32 node count at 8, threads at 12 */
inline constexpr int32_t QOVG_BRQ_VARIABLES   = 13;   /* post only: host variable list */
inline constexpr int32_t QOVG_BRQ_NODELIST    = 22;   /* record: node list pointer at 24, count at 56 */
inline constexpr int32_t QOVG_BRQ_ABORT       = 35;   /* post: abort the started job (argument 12) */

/* Request 10 record. */
struct QovBridgePerformance {
    uint8_t reserved0[8];     /* 0 */
    int32_t nodeCount;        /* 8: Captains; -1 when the bridge places the nodes */
    int32_t threadsPerNode;   /* 12 */
    uint8_t reserved16[16];   /* 16 */
};
static_assert(offsetof(QovBridgePerformance, nodeCount) == 8);
static_assert(offsetof(QovBridgePerformance, threadsPerNode) == 12);

/* Request 22 record (64 bytes). */
struct QovBridgeNodeList {
    uint8_t   reserved0[24];  /* 0 */
    QOVChar** nodes;          /* 24: wide host names: Captains, then the head node */
    uint8_t   reserved32[24]; /* 32 */
    int32_t   count;          /* 56: entries */
    int32_t   reserved60;     /* 60 */
};
static_assert(offsetof(QovBridgeNodeList, nodes) == 24);
static_assert(offsetof(QovBridgeNodeList, count) == 56);
static_assert(sizeof(QovBridgeNodeList) == 64);

/* Initialisation record given to the bridge's entry (40 bytes). */
struct QovBridgeInit {
    const char* procName;     /* 0: "TAVREL" */
    int32_t     procNameLen;  /* 8: 6 */
    int32_t     zero;         /* 12: 0 */
    int32_t     value130;     /* 16: 130 */
    int32_t     reserved20;   /* 20 */
    void*       none;         /* 24: null */
    uint8_t     zeros[8];     /* 32 */
};
static_assert(sizeof(QovBridgeInit) == 40);

struct QovBridgeRec;

/* Bridge operations; each takes the bridge record first and returns 0 on success. */
struct QovBridgeOps {
    QovStatus (*request)(QovBridgeRec* b, int32_t code, void** outRecord, int64_t zero);   /* 0 */
    QovStatus (*post)(QovBridgeRec* b, int32_t code, void** recordAddr);                 /* 8 */
    QovStatus (*startExtension)(QovBridgeRec* b, const QOVChar* name, int32_t nameLen,
                                void* params48, QOVJournal* j, QovGridChannel** outChannel); /* 16 */
    QovStatus (*table)(QovBridgeRec* b, void* table, void* params, int32_t direction,
                       int32_t identifier, int32_t first);                               /* 24 */
    /* 32: take the nodes' rows of the output of that table identifier (0: of every output that is complete) */
    QovStatus (*receiveOutput)(QovBridgeRec* b, int32_t identifier);
    QovStatus (*abort)(QovBridgeRec* b, int32_t code);                                   /* 40: ends the started job */
    /* 48: forget an output handed over and not received; the table stays the caller's to close */
    QovStatus (*dropOutput)(QovBridgeRec* b, void* table);
    /* 56: what became of an output table handed over (QOVG_BRIDGE_OUT_*) */
    QovStatus (*outputState)(QovBridgeRec* b, void* table, int32_t* state);
};

static_assert(offsetof(QovBridgeOps, table) == 24);
static_assert(offsetof(QovBridgeOps, receiveOutput) == 32);
static_assert(offsetof(QovBridgeOps, outputState) == 56);

/* States of a handed output table after a receive. */
inline constexpr int32_t QOVG_BRIDGE_OUT_UNKNOWN = 0; /* never handed over, or dropped */
inline constexpr int32_t QOVG_BRIDGE_OUT_HANDED = 1;  /* still waits for the nodes' rows */
inline constexpr int32_t QOVG_BRIDGE_OUT_TAKEN = 2;   /* its rows were taken and the bridge closed it */
inline constexpr int32_t QOVG_BRIDGE_OUT_LEFT = 3;    /* its rows could not be taken: the caller closes it */

/* The bridge record (48 bytes), one per host session. */
struct QovBridgeRec {
    int16_t  eyeCatcher;            /* 0: QOVG_BRIDGE_EYECATCHER; anything else is corrupt */
    int16_t  reserved2;             /* 2 */
    uint32_t flags;                 /* 4: QOVG_BRIDGE_PLACEMENT */
    void*    module;                /* 8: module handle from the host's module loader */
    const QovBridgeOps* ops;        /* 16: set by the entry */
    void*    host;                  /* 24: the bridge's state */
    void*    gridValue;             /* 32: the session's grid value (cleared by the client) */
    void*    reserved40;            /* 40 */
};
static_assert(offsetof(QovBridgeRec, flags) == 4);
static_assert(offsetof(QovBridgeRec, module) == 8);
static_assert(offsetof(QovBridgeRec, ops) == 16);
static_assert(sizeof(QovBridgeRec) == 48);

/* Entry of the bridge module: initialises rec (eye-catcher, ops, state). */
typedef QovStatus (*QovBridgeEntryFn)(QovBridgeRec* rec, const QovBridgeInit* init);

/* Name of the bridge module for the host's module loader, and its entry symbol. */
#define QOVG_BRIDGE_MODULE "qovgbridge"
#define QOVG_BRIDGE_ENTRY  "qovgbridge_entry"

}  // extern "C"
