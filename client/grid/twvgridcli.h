/*
** The grid client's channel utilities, connection, host bridge requests
** and progress table: the conventions every sender of the client follows
** on the grid channel, the name-info record, the handshake, and the rows an
** outside monitor reads. Implemented in twvgridutil.cpp, twvconnect.cpp,
** twvbridge.cpp and rskprgds.cpp; called by the run driver and every send
** sequence.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/front/rgrdstr.h"
#include "environment/cmpdsx.h"
#include "qov/extension.h"
#include "qov/grid.h"

/* ------------------------------------------------------------ Channel words */

inline constexpr int32_t TWV_WORD_JOURNAL   = 8802;  /* journal lines follow */
inline constexpr int32_t TWV_WORD_OK        = 8806;  /* accepted */
inline constexpr int32_t TWV_WORD_FAILED    = 8807;  /* failed (client cannot take the data) */
inline constexpr int32_t TWV_WORD_FILE      = 8808;  /* a file follows */
inline constexpr int32_t TWV_WORD_NOMEM     = 8810;  /* out of memory */
inline constexpr int32_t TWV_WORD_HELLO     = 8811;  /* handshake */
inline constexpr int32_t TWV_WORD_MISMATCH  = 8812;  /* protocol versions differ */
inline constexpr int32_t TWV_WORD_END_DATA  = 8912;  /* end of data (nothing to send) */
inline constexpr int32_t TWV_WORD_END       = 0;     /* end of session */

/* The client's protocol version. */
inline constexpr int32_t TWV_PROTOCOL_VERSION = 724;
/* From this General version on, a protocol mismatch is followed by a journal block. */
inline constexpr int32_t TWV_MISMATCH_JOURNAL_VERSION = 387;

/* Statuses of the channel utilities. */
inline constexpr QovStatus TWV_S_NOSTATE = 0x803FC002u;   /* no state record */
inline constexpr QovStatus TWV_S_FAILED  = 0x803FC009u;   /* the transfer or request failed */

/* Piece sizes fixed by the protocol. */
inline constexpr int64_t TWV_MEM_PIECE     = 1048576;  /* memory blocks */
inline constexpr int64_t TWV_FILE_PIECE    = 8096;     /* files sent to the grid */
inline constexpr int32_t TWV_RECV_PIECE    = 1024;     /* file pieces received from the grid */
inline constexpr int32_t TWV_JOURNAL_PIECE = 8095;     /* journal line pieces */

/* Type maps of every read: one int32, doubles, characters. */
extern const uint32_t intmap[2];
extern const uint32_t dblmap[2];
extern const uint32_t chrmap[2];

/* --------------------------------------------------------------- Name info */

/*
** NameInfo (grid/control/ostreltypes.h) is the shared record of one named
** variable or column: attr[0] is the storage width, attr[1..4] the four
** attributes the sender's list gives.
*/
inline constexpr int32_t TWV_NAME_CHARS = 32;

/* Kinds of a name-info record. */
inline constexpr uint8_t TWV_NAMEINFO_CHAR    = 0;
inline constexpr uint8_t TWV_NAMEINFO_NUMERIC = 1;
inline constexpr uint8_t TWV_NAMEINFO_ARRAY   = 2;

/* ------------------------------------------------------- Channel utilities */

/* Read length bytes by map; a failure also prints 975/295. Returns the read's status. */
QovStatus TwvSafeGridRead(QovGridChannel* channel, void* buffer, int64_t length, const uint32_t* map);
/*
** Read length bytes and drop them as they come (nothing converted), so that
** the channel stays in step past what a reader cannot take. A failed read
** prints 975/295 and ends the drain; returns its status (the caller decides
** whether the run goes on).
*/
QovStatus TwvGridDrain(QovGridChannel* channel, int64_t length);
/* Write length bytes; a failure also prints 975/298. Returns the write's status. */
QovStatus TwvSafeGridWrite(QovGridChannel* channel, const void* buffer, int64_t length);

/*
** Write a counted memory block: int32 length (0 without a pointer), then
** pieces of at most 1048576 bytes. 0, or the status of the first write
** that failed (nothing more is written after it). name serves the trace
** notes only.
*/
QovStatus TwvSendMemPtr(RGRDStr* state, const void* pointer, int64_t length, const char* name);

/*
** Send a file of this machine: int32 size, then pieces of 8096 bytes. 0;
** -1 when the file gave fewer bytes than its size (the rest of the
** announced size is sent as zero bytes, so the General stays in step);
** 0x803FC009 when it cannot be opened or is 2 GiB or larger (then the size
** written is -1). No path or an empty one writes int32 0.
*/
QovStatus TwvSendFile(RGRDStr* state, const char* path);

/*
** Receive a file the grid sends back into path. 0 (also when the grid has
** nothing to send, or when the path is a generated-code file whose switch
** is off: then nothing is read), or 0x803FC009. A file that cannot be
** written never stops the transfer: its data are read and dropped.
*/
QovStatus TwvReadFileFromGrid(RGRDStr* state, const char* path);

/*
** Relay one journal block to the log: 0 when it was read to its end, 1 when
** none came. A node's warning that positions could not be priced raises the
** return code to at least 4: the step's result then leaves them out.
*/
int32_t TwvReadJournalsFromGrid(RGRDStr* state);

/* The procedure's return code raised to at least the warning code 4. */
void TwvRaiseToWarning(RGRDStr* state);

/* Seconds now: from the performance extension when given, else the host date-time (zdattim). */
double TwvCurrentTime(ExtensionRec* perfExt);

/* Timing trace: take a stamp (run flag 0x1000000), and report a finished step. */
void TwvDebugTimingMessage0(RGRDStr* state);
void TwvDebugTimingMessage(RGRDStr* state, const char* name, int32_t nameLength);

/*
** One value per channel write, statuses unchecked (the sender learns of a
** broken channel from its next status read); nothing without a channel.
*/
struct TwvChannelWriter {
    QovGridChannel* ch;           /* the grid channel, or null */
    void bytes(const void* p, int64_t n) const {
        if (ch != nullptr && n > 0) ch->write(ch, p, n);
    }
    void i32(int32_t v) const { bytes(&v, 4); }
    void f64(double v) const { bytes(&v, 8); }
    void flag(uint8_t b) const { i32(b == 1 ? 1 : 0); }   /* a switch byte as int32 1 or 0 */
};

/* Write count name-info records in array order (nine or ten writes each). */
void TwvGridWriteNameInfo(RGRDStr* state, const NameInfo* records, int32_t count);

/* ---------------------------------------------------------- Progress table */

inline constexpr int32_t RSK_PRG_COLUMNS    = 8;
inline constexpr int32_t RSK_PRG_NAME_BYTES = 40;    /* TASK_NM, ACTION_NM */
inline constexpr int32_t RSK_PRG_DESC_BYTES = 500;   /* DESCRIPTION_TXT */

/* The row buffer of the progress table, one field per column. */
struct RskPrgRow {
    char   task[RSK_PRG_NAME_BYTES];          /* TASK_NM, blank-padded */
    char   action[RSK_PRG_NAME_BYTES];        /* ACTION_NM, blank-padded */
    double stepDttm;                          /* STEP_DTTM: host date-time of the row */
    char   description[RSK_PRG_DESC_BYTES];   /* DESCRIPTION_TXT, blank-padded */
    double step;                              /* STEP_CNT */
    double total;                             /* TOTAL_CNT */
    double failure;                           /* FAILURE_FLG: 1 on error rows */
    double importance;                        /* IMPORTANCE_VAL */
};

/* The progress writer, from the procedure pool; owned by the state record. */
struct RskPrgDs {
    RGRDStr*       state;                     /* back pointer */
    cmpdsx_request req;                       /* library, lower-case member, the eight columns */
    RskPrgRow      row;                       /* the columns are bound here */
};

/* Timer of a timed writer, kept by the caller. */
struct RskPrgTimer {
    double  lastRow;                          /* time of the last row written */
    double  now;                              /* time of the last call */
    double  interval;                         /* seconds between rows; starts at the caller's value */
    int32_t rowCount;                         /* rows counted for widening */
};

RskPrgDs* rskPrgDsInit(RGRDStr* state, const char* libref, const char* name, int32_t nameLen);
int32_t rskPrgDsWrite(RskPrgDs* w, const char* task, int32_t taskLen, const char* action, int32_t actionLen,
                      int32_t msgNumber, double step, double total, double failure, double importance,
                      const char* description, int32_t descLen);
int32_t rskprg_write(RskPrgDs* w, double dateTime, const char* task, int32_t taskLen, const char* action,
                     int32_t actionLen, int32_t msgNumber, double step, double total, double failure,
                     double importance, const char* description, int32_t descLen);
int32_t rskPrgDsWriteTimed(RskPrgDs* w, RskPrgTimer* timer, const char* task, const char* action,
                           int32_t msgNumber, int32_t step, int32_t total);
void rskPrgDsFini(RskPrgDs* w);

/* A row of the grid client (importance 1) through the state record's writer, when there is one. */
void TwvProgressRow(RGRDStr* state, const char* task, const char* action, int32_t msgNumber, int32_t step,
                    int32_t total, int32_t failure);

/* ------------------------------------------------------------- Host bridge */

/* Output data-set types and input kinds handed to the bridge. */
inline constexpr int32_t TWV_DS_ALLPRICE  = 0;
inline constexpr int32_t TWV_DS_INSTVALS  = 1;
inline constexpr int32_t TWV_DS_CASHFLOW  = 3;
inline constexpr int32_t TWV_DS_ALLMIT    = 4;
inline constexpr int32_t TWV_DS_ALLSCORE  = 5;
inline constexpr int32_t TWV_DS_SCHEMADS  = 8;
inline constexpr int32_t TWV_DS_BENCHDS   = 9;
inline constexpr int32_t TWV_DS_ECONDS    = 11;
inline constexpr int32_t TWV_DS_SCENTRANS = 12;
inline constexpr int32_t TWV_DS_PMX       = 13;
inline constexpr int32_t TWV_DS_OBJMSGDS  = 14;
inline constexpr int32_t TWV_DS_SIMVAL2   = 15;

/* One pair of a data-set request; the calling sender gives its meaning. */
struct TwvDSPair {
    int32_t first;            /* e.g. the access code */
    int32_t second;           /* e.g. the number it applies to */
};

/* A data-set request: where an output table goes, or how an input table is read. */
struct TwvDSRequest {
    int32_t    type;          /* output data-set type or input kind */
    int32_t    mode;          /* outputs: 1 rows go to the bridge, 2 rows come back to the client */
    int32_t    value;         /* meaning given by the sender */
    int32_t    pairsSwitch;   /* the pairs go when non-zero */
    TwvDSPair* pairs;         /* pairCount pairs, or null */
    int32_t    pairCount;     /* pairs announced */
    int32_t    reserved;      /* 0 */
};

/* Find or load the bridge and initialise it; a bridge that cannot be loaded ends the procedure (1012). */
QovStatus TwvBridgeInit(void* unused, QovBridgeInit* init);
/* Request 10: node count (-1 with HDFS in use) and threads per node. 0 or 0x803FC009. */
QovStatus TwvBridgePerformance(int32_t nodeCount, int32_t threadsPerNode, int32_t hdfsInUse);
/* The node count of request 10. 0 or 0x803FC009. */
QovStatus TwvBridgeGetNumNodes(int32_t* nodeCount);
/* Post the host variable list under code 13. 0 or 0x803FC009. */
QovStatus TwvBridgeVariables(void* variables);
/* Start ostrel on the nodes; *channel receives the General's channel. 0 or 0x803FC009. */
QovStatus TwvBridgeLoadGrid(QovGridChannel** channel, QOVChar** nodes, int32_t nodeCount, int32_t hdfsInUse);
/* Hand an output or input table over as type x 100 + subIndex + 1. 0 or 0x803FC009. */
QovStatus TwvBridgeOutput(void* table, int32_t type, int32_t subIndex);
QovStatus TwvBridgeInput(QOVPool* pool, void* table, int32_t type, int32_t subIndex, int32_t firstTable);
/* Ask the bridge to take the nodes' rows of the output handed as type and subIndex, and only those. 0 or 0x803FC009. */
QovStatus TwvBridgeReceiveOutput(int32_t type, int32_t subIndex);
/* Take back a handed output whose rows are not to be taken; the table stays the client's. 0 or 0x803FC009. */
QovStatus TwvBridgeDropOutput(void* table);
/* What became of a handed output after a receive (QOVG_BRIDGE_OUT_*). 0 or 0x803FC009. */
QovStatus TwvBridgeOutputState(void* table, int32_t* state);
/* True when the library of table uses the in-memory analytic server's engine, or the Hadoop engine. */
int32_t TwvBridgeIsUsingPEMBEngine(QOVPool* pool, void* table);
int32_t TwvBridgeIsUsingHadoopEngine(QOVPool* pool, void* table);
/* 0 when the engine of table's library is known (*engine receives it); strict also refuses -1. */
QovStatus TwvBridgeEngineSupported(QOVPool* pool, void* table, int32_t* engine, int32_t strict);
/* Write count requests in their wire form; 0, or 0x803FC002 without a state record. */
QovStatus TwvSendDSRequest(RGRDStr* state, int32_t count, const TwvDSRequest* requests);

/* ---------------------------------------------------- Grid mode, connection */

/* True when GRIDINSTALLLOC and GRIDHOST are both set (one quote at either end dropped); asked anew each time. */
int32_t ActuallyUsingGrid(RGRDStr* state);
/* Connect and do the handshake; a failure ends the procedure (1012, or 1016 without memory). */
void ConnectToGrid(RGRDStr* state);
/*
** The end of a session's grid, on the grid or in this process: the end
** code written, the channel shut down and released, waiting (bounded) for
** the grid job or the in-process General and Captain to end. 0 when every
** node ended well or there is no grid channel; 1012 when a node ended
** abnormally (the channel's journal has the message naming it).
*/
int32_t TwvEndGridJob(RGRDStr* state);
/*
** The same at a failed step's end, before the session goes on or exits:
** the job's end is judged without its own messages (the step has said why
** it failed); one ended at its time limit (2191) or by a machine that
** stopped answering (5100) is still told.
*/
int32_t TwvEndFailedGridJob(RGRDStr* state);
/* The grid's machine names (kept in the state record); 0, or 1 when there are none or no grid. */
int32_t getEnumMachineList(RGRDStr* state, QOVChar*** list, int32_t* count, void* unused);
/* Check the node list against the machines; 0 or -1 (with its message). */
int32_t compareNodeListToGrid(RGRDStr* state, QOVChar** nodes, int32_t nodeCount, int32_t machineCount,
                              QOVChar** machines, int32_t* index, int32_t headFirst);
/* Two node names are duplicates: identical, or one has a dot and the parts before the first dot agree. */
bool TwvNodeNamesDuplicate(const QOVChar* a, const QOVChar* b);
/* A node name matches a machine name: short and fully qualified forms match either way. */
bool TwvNodeMatchesMachine(const QOVChar* node, const QOVChar* machine);

/* The host's text of message number of group (not NUL-terminated) and its length; 0, or non-zero without one. */
int32_t Myxkread(int32_t group, int32_t number, const char** text, int64_t* len);
/*
** The host's line of message number of group with its arguments (argFormat
** printf style over the arguments that follow, or null), as the log would
** show it, formatted through the host's capture instead of the log: a text
** valid until the next call on the thread; "" when the message has no text.
** For outside callers; the system does not call it.
*/
extern "C" QOV_EXPORT const char* Myodsmsgs(int32_t group, int32_t number, const char* argFormat, ...);

/* ------------------------------------------------------------ Options block */

/* The first user-statistics selection (statement item of kind 5) from item on, or null. */
TwvStmtItem* TwvGetParsedOutputUserStats(TwvStmtItem* item);
/*
** Items 29 and 30 of the options block, what the run asks of the grid for
** the loader's distortion measures (slot SEFRANE_GET_DISTORTIONS) or user
** statistics (SEFRANE_GET_USER_STATISTICS): 0 without entries, else the
** sign of the OUTPUT selection (1 without one): 1 compile them, -1 clear
** their marks. Only a list asked for (1) has its generated code sent back.
*/
int32_t TwvStatListSwitch(RGRDStr* state, int32_t slot);

/*
** Write the options block and what follows it (compiler options, node map,
** trace and debug settings), read the General's acknowledgement, then the
** HDFS parts of a stored cube and the data-set requests. 1 when everything
** was accepted and sent, 0 otherwise (the caller fails the run).
*/
int32_t sendOptions(RGRDStr* state, OSTREL_OPTIONS* options);
/* The largest state count of the run's sub-cubes (their first record without a count), 0 without records. */
int32_t TwvLargestSubCubeStates(const TwvGridClient& g);

/* The output-variable descriptions, marked names, cumulative definitions and computed columns; 0. */
int32_t sendOutvarDescs(RGRDStr* state);
/* The data-set write requests of the open output tables and the write options. */
void sendDSWriteRequests(RGRDStr* state);
/* The write options in their empty form (40 bytes); also the end record after the read requests. */
void TwvSendEmptyWriteOptions(RGRDStr* state);

/* ------------------------------------------ Host names, file names, cube info */

/*
** Synchronise the node names with the General (every run that connects):
** node count, the n + 1 machine names, duplicates, the per-machine node
** index, the worker range, the final status word. 0, 0x803FC002 (no
** memory), 0x803FC009 (duplicates, an unusable node list, a bad worker
** range) or the status of the failed read.
*/
int32_t syncHostNames(RGRDStr* state, int32_t firstRun);
/* Read the n + 1 file-name records after a cube was written, keeping the flagged ones. 0, or 1 on a failed read. */
int32_t TwvReceiveFileNames(RGRDStr* state);
/* The file names of a stored plain cube (remapped onto a larger grid); 0. */
int32_t sendFileNames(RGRDStr* state);
/* The file names of every sub-cube of a stored joined cube; 0. */
int32_t sendCubeFileNames(RGRDStr* state);
/* The cube information of a joined cube; 0. */
int32_t sendCubeInfo(RGRDStr* state);
/* A cube record's analysis: name length and characters, the 48-byte interval, the two doubles. */
void TwvSendCubeAnalysis(const TwvChannelWriter& w, const TwvCubeRecord& c);
/* Free both in-memory environment images and clear their pointers and lengths. */
void FreeRiskEnvBufs(RGRDStr* state);
