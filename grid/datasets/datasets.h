/*
** The output data-set subsystem of the nodes: the bridge to the host's
** server component, the host-name exchange of a grid start, the data-set
** controller and the pricing threads' line contexts, the Captains' and
** the General's sides of requests, column agreement and the client stream.
*/
#pragma once

#include <vector>

#include "grid/cube/hdfs/hdfstable.h"
#include "grid/datasets/ostreldsstream.h"
#include "grid/node/ostrel.h"
#include "qov/ext/qovveos.h"

/* The factory's work: the extension record of ostrel. */
ExtensionRec* QovTwvBridgeInit(QOVHandle* h, QOVJournal* j, void* hostArgs);

/*
** Bind the server component for this node (grid mode): load "qovveos" and
** start it with the main's two arguments and the grid table. When either
** fails the grid job is aborted (code -1); the result is the record.
*/
QovVeosExt* QovTwvBridgeMain(void* hostArg, int32_t rankOrCount);

/* Ask the server component to abort the job (request 35 with 12); null does nothing. */
QovStatus QovTwvBridgeSetAbort(QovVeosExt* bridge);

/*
** General: tell the client every node's host name (N, the client's
** answer, 512 bytes per node, a second answer); each answer's verdict is
** broadcast. 0, or 0x84BFF90E when the client refuses.
*/
QovStatus GenSyncHostNames(GeneralNode* g);

/* Captain: its side of the exchange (the verdict, its 512-byte host name, the verdict). */
QovStatus CpnSyncHostNames(CaptainNode* c);

/* ================================================= Position data */

/*
** Where a position record keeps its instrument number and its quadratic
** flag: in a table-form record (a third field present) a double and the
** character "y", else an int32 and a non-zero byte. 32 bytes from pool.
*/
struct QOVPosData {
    int32_t recordLength; /* bytes of a position record */
    int32_t reserved;
    int32_t tableForm;       /* 1 when the third field is present */
    int32_t instNumOffset;   /* the instrument number, -1 none */
    int32_t quadraticOffset; /* the quadratic flag, -1 none */
    int32_t thirdOffset;     /* -1 none */
    QOVPool* pool;           /* the descriptor's pool */
};
/*
** *out a descriptor from pool with its three offsets -1, or *out (when not
** null) reset so. 0, 0x803FC009 for a null out or pool, 0x803FC002 without
** memory.
*/
QovStatus QOVPosInitData(QOVPosData** out, QOVPool* pool);
/* Every field; the record is in table form when the third offset is not -1. 0, or 0x803FC009 for null. */
QovStatus QOVPosSetData(QOVPosData* d, int32_t recordLength, int32_t instNumOffset, int32_t quadraticOffset,
                        int32_t thirdOffset);
/*
** The record's instrument number: -1 for a null descriptor or record or an
** offset of -1; in table form the double truncated (-1 for a missing value
** or one outside the int32 range).
*/
int32_t QOVPosInstNum(const QOVPosData* d, const uint8_t* record);
/* Whether the record is quadratic: false for null or an offset of -1; in table form its byte is "y", else not 0. */
bool QOVPosIsQuadratic(const QOVPosData* d, const uint8_t* record);
/* The instrument number's offset (-1 for a null descriptor). */
int32_t QOVPosInstNumOffset(const QOVPosData* d);
/* The descriptor back to its pool (null: nothing). */
void QOVPosReleaseData(QOVPosData* d);

/* ================================================= Output data sets */

struct ThreadCtx;
struct DSController;
struct CaptainCubes;
struct OSTREL_HEADERROW;
struct QovCFDSCtx;
struct SimTimeRecord;

/* The write operation of an output instance: bytes to its destination; length 0 ends the data set. */
typedef QovStatus (*DSWriteFn)(DSController* ctl, int32_t type, int32_t index, const void* bytes, int64_t length);

/* One column group as a layout hands it over (its records, optional override descriptors, flags). */
struct DSColumnGroupIn {
    int32_t count;                      /* columns n */
    const NameInfo* vars;               /* n records: name, numeric byte (kind), attr[0] length, attr[3] kind word */
    const OSTREL_DS_COLUMN* overrides;  /* n descriptors giving formats and labels, or null */
    int32_t allNumeric;                 /* every column numeric, 8 bytes */
    int32_t filter;                     /* filter flags: which records are left out */
};

/* A configured column group: n descriptors, all-zero for a column left out. */
struct DSColumnGroup {
    int32_t count;                      /* n */
    OSTREL_DS_COLUMN* columns;          /* n descriptors */
};

/* The output side of an instance. */
struct DSOutBuffer {
    DSWriteFn write;                    /* to the General, or nothing on the General's relay */
    uint8_t*  buffer;                   /* null when there is none */
    int64_t   size;                     /* bytes of the buffer */
    int64_t   filled;                   /* bytes waiting in it */
};

struct HdfsTableHandle;
struct HdfsRootHandle;

/* One block of rows an input instance holds (a mapped block of a stored table). */
struct DSReadBlock {
    const uint8_t* data;
    int64_t length;                     /* bytes: whole rows */
    int64_t number = -1;                /* a stored table's block: its number in the table; else -1 */
    uint8_t* owned = nullptr;           /* rows inflated or deciphered from a stored block, freed with the read data */
};

/* The read side of an input instance: its columns and its rows in blocks. */
struct DSReadData {
    int32_t  columnCount;               /* read columns */
    NameInfo* columns;                  /* columnCount records: name, numeric kind, attr[0] length, attr[1] offset */
    int64_t  rowLength;                 /* bytes of one row */
    int32_t  loaded;                    /* the data load ran */
    int32_t  blockCount;
    int32_t  blockRoom;
    DSReadBlock* blocks;
    HdfsTableHandle* handle;            /* Captain: the open stored table */
    HdfsRootHandle* root;               /* General: its root */
    uint8_t* owned;                     /* Captain: rows received from the General, freed with the read data */
    char     name[1024];                /* the data name the columns were loaded from (General) */
};

/*
** The loaders an input instance gets at its activation, chosen by its
** kind: the column loader (name: the data name, on the General) and the
** data loader, which hands back the instance's read data in *out.
*/
typedef QovStatus (*DSVarsLoadFn)(NodeState* ns, DSController* ctl, int32_t type, int32_t index, const char* name);
typedef QovStatus (*DSDataLoadFn)(NodeState* ns, DSController* ctl, int32_t type, int32_t index, DSReadData** out);

/* One instance of a data-set type. */
struct DSInstance {
    uint8_t  active;                    /* activated and not yet finished */
    uint8_t  synced;                    /* columns agreed between the General and the Captains */
    uint8_t  requestFlag;               /* the request's third integer, as 0 or 1 */
    uint8_t  inputFlag;                 /* the request listed its instances */
    int32_t kind; /* 1 the server component, 2 the client, 3 the client through the General, 4 off, 5 a stored table */
    int64_t  lineLength;                /* bytes of one line */
    DSOutBuffer* out;                   /* output side, null before the set-up */
    void*    setup;                     /* line set-up record of the type's layout, or null */
    DSColumnGroup* groups;              /* column groups, groupCount of them */
    int32_t  groupCount;
    DSReadData* read;                   /* input instances: what was read, null before */
    DSVarsLoadFn varsLoad;              /* input instances: the loaders of their kind, null for an output */
    DSDataLoadFn dataLoad;
};

/* One data-set type of the controller. */
struct DSTypeSlot {
    uint8_t  active;                    /* some instance is active */
    int32_t  count;                     /* instances */
    DSInstance* instances;
};

/*
** The cash-flow items of the data-set requests as the Captains keep them:
** the CASHFLOW_LEGS names (duplicates dropped), the date window, the
** scenario name, the horizon list and the closing flag (the base case
** asked for by name).
*/
struct DSCashFlowRequest {
    int32_t  legCount;
    char   (*legNames)[33];             /* legCount names, NUL-terminated */
    const char** legs;                  /* legCount pointers into legNames, for the leg helpers */
    double   start, end;                /* the first and last date; missing: no bound */
    char     scenario[33];              /* NUL-terminated, empty when none */
    int32_t  scenarioLength;
    int32_t  horizonCount;
    int32_t* horizons;                  /* horizon numbers from 1 */
    int32_t  flag;
};

/* The data-set controller of a node (one per node, in NodeState::dsController). */
struct DSController {
    DSTypeSlot types[OSTREL_DS_TYPES];  /* by type number */
    QOVPool* pool;                      /* the node pool; every allocation of the controller */
    QOVJournal* journal;                /* the node's journal for data-set messages */
    QovVeosExt* bridge;                 /* the server component (grid mode), null in one process */
    int32_t  bufferSize;                /* output buffer size; rounded up to each line length in turn */
    int32_t  nodeNumber;                /* 0 on the General, rank + 1 on a Captain */
    GeneralNode* general;               /* General: its role record, whose maps the client loaders read through */
    DSCashFlowRequest cashFlow;         /* Captain: the cash-flow items of the last requests */
    int32_t  classListCount;            /* Captain: the requests' class-variable index list (0: none) */
    int32_t* classList;                 /* its indexes, from the controller's pool */
    int32_t  stateListCount;            /* Captain: the requests' state selection (0: every state) */
    double*  stateList;                 /* sorted state numbers within a scenario, -1 the base case */
};

/* Line set-up record of ALLPRICE and INSTVALS (one per type, copied into every pricing thread). */
struct DSPriceLineSetup {
    int32_t instNumber;                 /* the current position's instrument number, -1 before one */
    int32_t instNumberOffset;           /* offset of the instrument number in a position row */
    int32_t instIdOffset;               /* offset of the InstID value in a position row, -1 none */
    int32_t instIdLength;               /* its length */
    int32_t additiveIndex;              /* -1 for ALLPRICE */
    int32_t reserved;
    double  baseDate;                   /* the options' base date */
    uint8_t skip;                       /* no lines for the current position */
    uint8_t pad[3];
    /* INSTVALS: the foreign keys of the procedure schema variables, in their columns' order (none: 0 and nulls) */
    int32_t fkCount;
    struct SchemaForeignKey** fkKeys;
    int32_t* fkPosVars;              /* per key: the position variable holding its primary key, -1 none */
    struct ForeignKeyNode** fkNodes; /* per key and pricing thread (key x fkThreads + thread): its look-up node */
    int32_t fkThreads;
    int32_t reserved2;
    const struct QOVPosData* position; /* the Captain's position-data descriptor the number is read through, or null */
};

/* One thread's lines of one instance: a growable line buffer and the thread's utility file. */
struct DSLineCtx {
    QOVPool* pool;                      /* the thread's pool */
    uint8_t* lines;                     /* line buffer */
    uint8_t* current;                   /* start of the set being built */
    int32_t  completed;                 /* lines completed since the last flush */
    int32_t  inSet;                     /* lines of the current set */
    int32_t  largest;                   /* largest set seen */
    int32_t  capacity;                  /* lines the buffer holds (first 100) */
    int32_t  lineLength;                /* bytes of one line */
    int32_t  pieceSize;                 /* largest write to the utility file */
    DSPriceLineSetup* setup;            /* the thread's copy of the line set-up record, or null */
    struct QovCFDSCtx* cashFlow;        /* CASHFLOW: the thread's copy of the line record and the selection */
    QovIoeFile* file;                   /* the utility file, null before the first set */
    int64_t  fileBytes;                 /* bytes written to it */
    int64_t  failedWrites;              /* failed writes; the thread's lines are then left out */
    QOVChar  fileName[OSTREL_WORK_NAME_MAX + 1];
    int64_t  fileNameLength;
};

/* The line contexts of one thread and type (one per instance). */
struct DSCtxGroup {
    QOVPool* pool;
    int32_t  count;
    DSLineCtx* contexts;
};

/*
** A requested output type that this run type writes no lines of (the
** CASHFLOW lines come from PRICE and STRESS runs, the ALLMIT lines from
** PRICE, LOAD_VALUES and STRESS runs): the node's message naming the type and the run type,
** and QOV_S_BADARG; both roles refuse at the same place of the same step.
** 0 when the type is not requested.
*/
QovStatus QovDSRefuseForRun(NodeState* ns, int32_t type);
/* The type's display name in messages ("AllPrice", ...), "NOSPEC" outside 0..15. */
const char* QovDSGetNameFromType(int32_t type);
/*
** A data-set controller in *out from pool: the server component (null in
** one process), the journal of its messages, the output buffer size (0
** the default, negative no buffer) and the node number (0 the General,
** rank + 1 a Captain). 0, or 0x803FC002 (*out null) when the pool has no room.
*/
QovStatus QovDSCtrlInit(DSController** out, QovVeosExt* bridge, QOVPool* pool, QOVJournal* journal, int32_t bufferSize,
                        int32_t nodeNumber);
/* The node's controller, made on first use from the node pool (null when that fails). */
DSController* QovDSCtrlOf(NodeState* ns);
/* Free every type's instances and the controller; the slot is cleared. */
void QovDSCtrlCleanup(NodeState* ns);
/* Free the instances of one type; the slot becomes inactive and activatable again. */
void QovDSTypeCleanup(DSController* ctl, int32_t type);
/* The types whose slot is active, bit t for type t (0 without a controller). */
uint32_t QovDSActiveTypes(const DSController* ctl);
/* Free every type active now that was not in before (a mask of QovDSActiveTypes). */
void QovDSDropTypesSince(DSController* ctl, uint32_t before);
/*
** Activate count instances of type (kind, request flag, has-list, pairs);
** a type already active is left as it is. Without a list only instance 0
** is set: kind 1 (the server component, which selects it for output when
** the node has one), 2 and 3 activate it, 4 leaves it off. With a list,
** pairs holds count (kind, index) pairs and each listed instance becomes
** an input of its kind (kind 1 selected for input when there is a
** component); a pair of kind 0 is an empty place and names none. A failed select ends the activation with its status and the
** slot inactive; another kind, a count of 0 or less or a listed index
** outside 0 .. count - 1 give 0x803FC009; 0x803FC002 without memory.
*/
QovStatus QovDSTypeSetActive(DSController* ctl, int32_t type, int32_t kind, int32_t requestFlag, int32_t hasList,
                             int32_t count, const int32_t* pairs);
/*
** An activated input instance read from another source than its request
** named (a stored table instead of the client's): its kind and the
** loaders of that kind. 0x803FC009 for no instance or a kind other than
** 1, 2, 3 and 5.
*/
QovStatus QovDSTypeSetInputKind(DSController* ctl, int32_t type, int32_t index, int32_t kind);
/* The instance, or null when type or index lies outside the controller's. */
DSInstance* QovDSInstance(DSController* ctl, int32_t type, int32_t index);
/* True when the type's slot and the instance are active. */
bool QovDSTypeIsActive(DSController* ctl, int32_t type, int32_t index);
/* True when the instance is active and its lines go to the client (kind 2, or 3 through the General). */
bool QovDSTypeFromClient(DSController* ctl, int32_t type, int32_t index);
/* The instance's output buffer and its size; null and 0 before the output side is set up. */
int64_t QovDSTypeGetBuf(DSController* ctl, int32_t type, int32_t index, uint8_t** buffer);
/* The descriptors and the line length of groups (filters, kept columns, automatic labels). */
QovStatus QovDSTypeSetVariablesCfg(DSController* ctl, int32_t type, int32_t index, int32_t groups,
                                   const DSColumnGroupIn* in);
/* The output side: buffer mode 1 (Captains) or 3 (the General's relay) makes a buffer, 0 none. */
QovStatus QovDSTypeSetVars(DSController* ctl, int32_t type, int32_t index, int32_t bufferMode);
/*
** The write operation of a kind-1 instance: selected for output, then the
** bytes (length 0: the end mark) to the server component. 0x803FC009
** without a controller or component, 0x843FE802 when the component has no
** write, else the component's status.
*/
QovStatus QovTwvWriteDSBuffer(DSController* ctl, int32_t type, int32_t index, const void* bytes, int64_t length);
/* The General's write operation of its relayed instances: nothing to do. */
QovStatus QovTwvNoWriteDSBuffer(DSController* ctl, int32_t type, int32_t index, const void* bytes, int64_t length);
/*
** The loaders of an input instance of the server component (kind 1). The
** columns: selected for input, request 13 with the data name; the list's
** variables become the read columns and its line length the row length
** (0 and no columns when the component answers no list). The rows: on a
** Captain blocks of whole rows (the row length times 2097152 / row length
** bytes) until the component answers none or the end; the General reads
** and keeps none. 0, the component's status, or 0x803FC002.
*/
QovStatus qovDSVeosVarsLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, const char* name);
QovStatus qovDSVeosDataLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, DSReadData** out);
/* Write length bytes of lines through the instance's buffer; a full buffer goes on at once. */
QovStatus QovDSTypeSendPartLine(DSController* ctl, int32_t type, int32_t index, const void* bytes, int64_t length);
/* Write one line of the instance's line length the same way. */
QovStatus QovDSTypeSendLine(DSController* ctl, int32_t type, int32_t index, const void* line);
/* Hand on what the buffer holds, then the end mark; the instance is no longer active. */
QovStatus QovDSTypeFinish(DSController* ctl, int32_t type, int32_t index);

/*
** A pricing thread's line context of an active instance: made (or reset
** for a new position) with its line buffer and a copy of the type's line
** set-up record. 0 and nothing when the instance is not active.
*/
QovStatus InitDataSetCtx(ThreadCtx* t, int32_t type, int32_t index);
/*
** The line context of instance index in a thread's table (16 slots, one
** per type): the type's group of count contexts made from pool when the
** slot is empty, the context's line buffer of 100 lines of lineLength
** bytes made when it has none, and its set started again at the buffer's
** start (the message lines, type 14, keep their place). 0x803FC009 for a
** type outside 0..15, an index outside the group or a null pool (the slot
** is then cleared), 0x803FC002 without memory (the slot left empty).
*/
QovStatus QovDSTypeCtxInit(QOVPool* pool, int32_t type, int32_t count, int32_t index, int64_t lineLength, void** table);
/* The thread's line context of type and instance 0, or null. */
DSLineCtx* QovDSThreadCtx(ThreadCtx* t, int32_t type);
/* Start a set of k lines (room made by doubling); 0x803FC009 without a buffer or room. */
QovStatus QovDSTypeCtxAddSet(DSLineCtx* c, int32_t k);
/* Close the set and append it to the thread's utility file (opened on first use). */
QovStatus QovDSTypeCtxCompleteSet(ThreadCtx* t, DSLineCtx* c, int32_t type, int32_t index);
/* Ship the thread's utility file through the instance's write operation (not the end mark). */
QovStatus QovDSTypeCtxFinish(DSController* ctl, DSLineCtx* c, int32_t type, int32_t index);
/* Close and remove the thread's utility file. */
void QovDSTypeCtxCleanUtilityFile(ThreadCtx* t, DSLineCtx* c);
/* Free a thread's context groups of every type (the utility files closed and removed). */
void QovDSTypeCtxClean(ThreadCtx* t);

/* ------------------------------------------------------ Captain side */

/* The requests the General broadcasts (steps 28 and 31): registered with the controller. */
QovStatus CpnReceiveDSReqs(CaptainNode* c);
/*
** The layouts of the requested output types in their fixed order, each
** agreed with the General: object messages, then unless messageSetOnly
** cash flows, mitigation, instrument values and all prices, and with the
** query types scenario transfers and simulated values. INSTVALS and
** ALLPRICE have their layouts on this grid, CASHFLOW in a PRICE run and
** ALLMIT in a PRICE or LOAD_VALUES run; any other requested type is
** refused. OBJMSGDS has its layout too, and every pricing thread gets its
** context for it here, unless thread 0 has one.
** 0 or 0x84BFF90E.
*/
QovStatus CpnInitDSReqs(CaptainNode* c, const QOVPosData* position, int32_t withQueryTypes, int32_t messageSetOnly);
/*
** One ALLPRICE line for the thread's current position: the base case
** (state -1) or state s of horizon j, its price values, the unpriced
** output values (second; null: missing), native value, FX rate and the
** yield of its cash flows (missing outside a cash-flow project).
** Nothing when the type is not active or the position is skipped.
*/
QovStatus SetAllPriceDS(ThreadCtx* t, int32_t state, int32_t horizon, const double* prices, const double* second,
                        double nativeValue, double fxRate, double yield);
/*
** One ALLPRICE line of a scenario step of stress pricing: the scenario's
** name, the step's state number and simulation time from its record r
** (time -2: missing), the step's date, no yield.
*/
QovStatus SetScenarioPriceDS(ThreadCtx* t, const char* scenario, int32_t nameLength, const SimTimeRecord* r,
                             const double* prices, const double* second, double nativeValue, double fxRate,
                             double date);
/*
** One INSTVALS line for the thread's current position: its number, the
** base date, its position variables, its base-case values and the
** unpriced output values (second; null: missing).
*/
QovStatus SetInstValsDS(ThreadCtx* t, const double* values, const double* second);
/*
** One OBJMSGDS line of a pricing thread (the compute object's message-line
** operation, ObjMsgDsLineFn): worker, slot and record number as doubles,
** the four 256-byte texts and the parameter type each over its column,
** the numeric value. 0 when the type is not requested or has no columns,
** 0x80BFE80E when the thread has no context for it.
*/
QovStatus SetObjMsgDsDSLine(ThreadCtx* t, int32_t worker, int32_t slot, int64_t record, const char* parameter,
                            char parameterType, double nval, const char* cval, const char* message, const char* extra);
/*
** The CASHFLOW lines of a pricing thread's current position: its context
** (the record with the position's number and id), or null when the type
** is not requested. Its lines are written by the cash-flow processing,
** weighted by the output-variable processing, then completed.
*/
QovCFDSCtx* QovDSCashFlowCtx(ThreadCtx* t);
/* A thread's CASHFLOW context made on its line context from the type's set-up record (its own id buffer). */
QovStatus QovDSCashFlowCtxInit(DSLineCtx* lc, QOVPool* pool, const void* setupRecord);
/* Complete the current set of CASHFLOW lines (nothing when it holds none); 0 or the write's failure. */
QovStatus QovDSCashFlowComplete(ThreadCtx* t);
/* CASHFLOW finished on a Captain as ALLPRICE is, before the other types. */
QovStatus QOVCompleteCFToDS(CaptainNode* c);

/*
** Line set-up record of ALLMIT on instance 0: the current mitigation
** row's two identifiers (blank-filled buffers of the mitigation data's
** identifier lengths, filled by the Captain before the row's lines are
** written, read by every pricing thread), the selection of the Captain
** output variables that get columns, and where the exposure and mitigant
** values lie in a price slice.
*/
struct DSAllMitSetup {
    char*    exposureId;                /* exposureIdLength bytes */
    int32_t  exposureIdLength;
    int32_t  exposureIdOffset;          /* in a mitigation row, -1 none */
    char*    mitigantId;                /* mitigantIdLength bytes */
    int32_t  mitigantIdLength;
    int32_t  mitigantIdOffset;          /* in a mitigation row, -1 none */
    int32_t* selected;                  /* per Captain output variable: 1 when it has a column */
    int32_t  selectedCount;             /* Captain output variables */
    int32_t  exposureAt;                /* value index of EXPOSURE in a slice, -1 none */
    int32_t  adjExposureAt;             /* _ADJEXPOSURE_ */
    int32_t  mitigantAt;                /* COLLATERALVALUE */
    int32_t  adjMitigantAt;             /* _MITIGANT_ADJVAL_ */
    int32_t  mitValues;                 /* SET_MIT_VAL was called: a MIT_ column after each selected one */
};
/*
** The ALLMIT layout (PRICE and LOAD_VALUES runs): ExposureId, MitigantId,
** StateNumber, Exposure, AdjExposure, Mitigant_Val, Mitigant_AdjVal,
** SimulationReplication, SimulationTime, then per selected output variable
** its exposure column (and its MIT_ column when the methods set mitigant
** values); the set-up record hangs on instance 0. 0 or 0x84BFF90E.
*/
QovStatus QOVInitAllMitigationDS(CaptainNode* c);
/* The identifiers of a mitigation row into the ALLMIT set-up record (nothing when ALLMIT is not requested). */
void QOVSetAllMitigationIds(CaptainNode* c, const uint8_t* row);
/*
** One ALLMIT line of a pricing thread: the record's identifiers (or the
** set-up record's when null), the state number, replication and time of
** the line's state (sim: its stateNumber, replication, time; the base case
** 0, missing, missing), the exposure and mitigant values of the slices
** exposure and mitigant. Nothing when the type is not requested.
*/
QovStatus SetAllMitigantDSLine2(ThreadCtx* t, const double* exposure, const double* mitigant, const SimTimeRecord* sim,
                                const char* exposureId, const char* mitigantId);
QovStatus SetAllMitigantDSLine(ThreadCtx* t, const double* exposure, const double* mitigant, const SimTimeRecord* sim);
/*
** The class variables a SIMVAL2 or SCENTRANS line carries: the requests'
** class-variable index list, or every class variable of the node when it
** gave none. *count gets their number; the result is the index list, or
** null for all of them in order.
*/
const int32_t* QovDSRequestedClassVars(const NodeState* ns, int32_t* count);
/* The state selection of the last requests (null and 0 when every state is written). */
const double* QovDSRequestedStates(const NodeState* ns, int32_t* count);
/*
** The SIMVAL2 layout (values queries by position): the requested class
** variables, NInst, ResultNumber, ResultName, SimulationTime,
** SimulationReplication, _date_ and, when the query covers several
** logical cubes (a comparison's sub-cubes), CubeNumber and CubeName (the
** longest of their names, 1 to 256 characters), then the client output variables (kinds 1, 8, 9, 16 and 17
** and the unpriced ones left out); pricing thread 0 gets its line
** context. 0, 0x803FC002, 0x803FC009 for a listed index outside the class
** variables, or the column sync's 0x84BFF90E.
*/
QovStatus QOVInitSimVal2DS(CaptainNode* c);
/*
** The SIMVAL2 lines of one sub-portfolio and result set on pricing thread
** t: one line per state i (0 .. lines - 1) with the class-variable block
** (each value at its width rounded up to 8), the first row's NInst, the
** result number, its name and its time (resultIndex + 1), the
** replication i + 1, the date, the cube's number and name when the layout
** has them, and per client output variable the i-th value of its row's
** vector (rows[k] names its variable), missing when the row lacks every
** instrument's value. Nothing when the type is not active; the first
** failure of a line.
*/
QovStatus SetSimVal2DS(ThreadCtx* t, const uint8_t* classBlock, const OSTREL_HEADERROW* const* rows,
                       const double* const* vectors, int32_t rowCount, int32_t resultIndex, const char* resultName,
                       double date, int32_t lines, int32_t cubeNumber = 0, const char* cubeName = nullptr);

/*
** The SCENTRANS layout (values queries by position): the requested class
** variables, NInst, NMissing, Scenario (65 characters), Horizon,
** EvalDate and, when the query covers several logical cubes (a
** comparison's sub-cubes), CubeNumber and CubeName (the longest of their
** names, 1 to 256 characters), then the client
** output variables (kinds 1, 5, 8, 9, 16 and 17 and the unpriced ones left
** out) and a fourth group for the run's computed columns, which stays
** empty: a run with computed columns is refused with a journal line, as
** the merged rows carry no computed values. Pricing thread 0 gets its
** line context. 0, 0x803FC002, 0x803FC009 for a listed index outside the
** class variables or the refusal, or the column sync's 0x84BFF90E.
*/
QovStatus QOVInitScenTransDS(CaptainNode* c);
/*
** The name of logical cube logical of the query, as the client named it
** (a comparison's sub-cube), else the analysis name of the node's first
** cube; "" when there is neither.
*/
const char* QovDSLogicalCubeName(const NodeState* ns, const CaptainCubes* k, int32_t logical);
/* The analysis name of logical cube logical of the query (a comparison's sub-cube's), else of the node's first cube. */
const char* QovDSLogicalCubeAnalysis(const NodeState* ns, const CaptainCubes* k, int32_t logical);
/* The Scenario field of a SCENTRANS line: 65 characters, blank-filled. */
inline constexpr int32_t OSTREL_DS_SCENARIO_FIELD = 65;
/*
** One SCENTRANS line on pricing thread t: the class-variable block (each
** value at its width rounded up to 8), NInst, NMissing, the scenario
** field, the horizon (missing when negative), the evaluation date, the
** cube's number and name when the layout has their columns, and per
** client output variable j values[j] (count of them); with zeroMissing
** (a base-case line) a missing value becomes 0 unless its variable keeps
** missing values (kind word 0x20000 or 0x1000). No line when the first
** value is the skip pattern or the type is not active; a failure is
** journalled with the node's rank and "ScenTrans". The run's computed
** columns, when the layout has them, come from computedRow (the set's
** computed part of a result row) at each column's offset; a column of one
** value per scenario takes that of scenario (from 0), and is missing or
** blank in a base-case line, for a scenario the row has no value of, or
** without a row.
*/
QovStatus SetScenTransDS(ThreadCtx* t, const uint8_t* classBlock, const char* scenario, int32_t instCount,
                         int32_t missingCount, double evalDate, int32_t horizon, const char* cubeName,
                         int32_t cubeNumber, const double* values, int32_t count, bool zeroMissing,
                         const uint8_t* computedRow = nullptr, int32_t scenarioIndex = -1);

/* ALLMIT finished on an active Captain as ALLPRICE is, its set-up record's buffers given back; 0 or 0x84BFF90E. */
QovStatus QOVSendAllMitigantToDS(CaptainNode* c);
/*
** ALLSCORE on a Captain after OBJMSGDS: its columns (the score variables,
** then SimulationTime, SimulationReplication, CPTYID, StateNumber,
** AnalysisNumber, AnalysisName) agreed with the General, a first sync
** point, then per scored counterparty its base-case line (lead Captain)
** and one line per horizon, thread and state, the end mark and the final
** sync point. 0, or 0x84BFF90E.
*/
QovStatus QOVSendAllscoreToDS(CaptainNode* c);
/* OBJMSGDS finished on a Captain as ALLPRICE is, after it. */
QovStatus QOVSendObjMsgDsToDS(CaptainNode* c);
/* SCENTRANS and SIMVAL2, the query's lines, finished on a Captain as ALLPRICE is. */
QovStatus QOVSendScenTransDS(CaptainNode* c);
QovStatus QOVSendSimVal2DS(CaptainNode* c);
/* INSTVALS finished on a Captain as ALLPRICE is, with the journals shipped before the sync point. */
QovStatus QOVSendInstValsDS(CaptainNode* c);
/* A pricing thread's new position: its INSTVALS and ALLPRICE contexts reset, the instrument number taken from the row. */
QovStatus QovDSPositionStart(ThreadCtx* t);
/* The Captains' write operation: int32 byte count, then the bytes, to the General (count 0 ends). */
QovStatus CpnSendDSDataToGen(DSController* ctl, int32_t type, int32_t index, const void* bytes, int64_t length);
/*
** ALLPRICE finished on a Captain after the position step: every thread's
** utility file shipped to the General, the end mark, the type freed, then
** the sync point. 0 at once when the type is not requested; 0x84BFF90E
** when the sync point fails.
*/
QovStatus QOVSendAllpriceToDS(CaptainNode* c);

/* ---------------------------------------- Input data sets */

/*
** The column load of an input instance (a stored table: name is the
** table's on the General, unused on a Captain). 0 and nothing when the
** instance is not an active input. Collective for a stored table.
*/
QovStatus QovDSTypeVarsLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, const char* name);
/* The data load of an input instance: *out gets its read data (null when none); the loaded flag is set. */
QovStatus QovDSTypeDataLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, DSReadData** out);
/*
** The loaders of a stored table (kind 5). The columns: the General keeps
** the data name (0x803FC009 without one) and opens the table's root (a
** failure is message 258); every Captain opens the table and maps the
** blocks that lie on its machine; the statuses are agreed over the nodes,
** then the first Captain that has columns gives them to the General, which
** broadcasts them with the row length. The rows were mapped with the
** columns: the data loader only hands back the read data.
*/
QovStatus qovDSHdfsVarsLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, const char* name);
QovStatus qovDSHdfsDataRead(NodeState* ns, DSController* ctl, int32_t type, int32_t index, DSReadData** out);
/*
** The loaders of an input from the client (kinds 2 and 3): the General
** reads the columns or the rows from the client and passes them on
** (GenReceiveDSVarsFromClient, GenReceiveDSDataFromClient), a Captain
** receives them from the General (CpnReceiveDSVarsFromGen,
** CpnReceiveDSDataFromGen); the data loader hands back the read data.
*/
QovStatus qovDSClientVarsLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, const char* name);
QovStatus qovDSClientDataLoad(NodeState* ns, DSController* ctl, int32_t type, int32_t index, DSReadData** out);
/* True when the instance's data load has run. */
bool QovDSTypeIsLoaded(DSController* ctl, int32_t type, int32_t index);
/* The bytes of rows the instance holds on this node. */
int64_t QovDSBufTotalLen(DSController* ctl, int32_t type, int32_t index);
/* Free an instance's read data: its columns and blocks, and the stored table it keeps open. */
void QovDSReleaseReadData(DSController* ctl, DSInstance* d);

/*
** A Captain's blocks of an open stored table: each block mapped once (one
** replica of each number, in number order), its index in the handle's
** records in *mapped and the union of the blocks' header flags in *flags.
** HDFS_S_FAILED when no replica of a block on this machine opens and maps,
** HDFS_S_BADBLOCK when a mapped block has no header of the layout.
*/
QovStatus QovDSMapStoredBlocks(HdfsTableHandle* h, HdfsLayout layout, std::vector<int32_t>* mapped, int32_t* flags);
/*
** The rows of the mapped blocks into the read data, in order: plain rows
** where they lie in the mapping, compressed or enciphered ones restored
** into buffers of the pool; *header a copy of the first block's header
** (to its data offset), *view when given its fields as the decode read
** them from the whole block, and r->rowLength its row length. The first
** block's status that does not decode, with every block decoded so far
** kept for release.
*/
QovStatus QovDSDecodeStoredBlocks(QOVPool* pool, HdfsTableHandle* h, const std::vector<int32_t>& mapped,
                                  HdfsLayout layout, HdfsCodec* codec, DSReadData* r, std::vector<uint8_t>* header,
                                  HdfsHeaderView* view = nullptr);
/* The read columns of an active input instance and their count; null and 0 when it is not one. */
const NameInfo* QovDSTypeGetReadVars(DSController* ctl, int32_t type, int32_t index, int32_t* count);
/* The row length of an input instance's rows on this node (0 when it holds none). */
int64_t QovDSTypeGetLineLength(DSController* ctl, int32_t type, int32_t index);
/* Rows the instance holds on this node: its bytes over its row length (0 when either is 0). */
int64_t QovDSGetNumRows(DSController* ctl, int32_t type, int32_t index);

/*
** A walk over the rows an input instance holds on this node, block by
** block: QOVDSBufIterGet the row at the walk's place (the first one after
** QovDSBufIterInit), QovDSBufIterNext the row after it; null past the last
** block. QOVDSBufIterGetBlock and QOVDSBufIterGetNextBlock give the current
** or the next block whole (its bytes in *bytes; null past the last) and
** put the walk at its first row.
*/
struct DSBufIter {
    const DSReadData* read;
    int32_t block; /* the current block */
    int64_t at;    /* the current row's first byte in it */
};
/* *out a walk from the first row (null for an instance that is not an active input or holds no rows); 0, or 0x803FC002. */
QovStatus QovDSBufIterInit(DSController* ctl, int32_t type, int32_t index, DSBufIter** out);
const uint8_t* QOVDSBufIterGet(DSBufIter* it);
const uint8_t* QovDSBufIterNext(DSBufIter* it);
const uint8_t* QOVDSBufIterGetBlock(DSBufIter* it, int64_t* bytes);
const uint8_t* QOVDSBufIterGetNextBlock(DSBufIter* it, int64_t* bytes);
/* Free a walk of QovDSBufIterInit (null: nothing). */
void QovDSBufIterRelease(DSController* ctl, DSBufIter* it);

/*
** The loaders of an input whose rows come from the client (kind 2 on the
** General, 3 on a Captain). Columns: the General reads the count and the
** records and broadcasts them; a count of 0 ends the load (no rows
** follow). Rows: the General reads the column count, the rows' type map
** and the row count T, deals T / N rows to each Captain (one more to the
** first T mod N; type 13 sends all to the first active Captain) and then
** the rows round-robin from Captain 0, each one block of one row; a final
** 0 goes to every Captain. Every row has the first row's length; a row of
** another length, or one beyond T, is read and dropped and fails the load
** with 0x803FC009. Out of memory, the client's bytes are still read and
** the Captains still take part; 0x803FC002. A Captain keeps its rows as
** one block of R rows.
*/
QovStatus GenReceiveDSVarsFromClient(GeneralNode* g, DSController* ctl, DSReadData* r);
QovStatus GenReceiveDSDataFromClient(GeneralNode* g, DSController* ctl, int32_t type, DSReadData* r);
QovStatus CpnReceiveDSVarsFromGen(NodeState* ns, DSController* ctl, DSReadData* r);
QovStatus CpnReceiveDSDataFromGen(NodeState* ns, DSController* ctl, DSReadData* r);

/*
** The market states of the run's stored cubes from their states tables
** (by-position cubes keep their states there), in lockstep on every node
** before the queries that read market states: every cube's states-table
** name broadcast by the General, the table opened, its columns agreed and
** its blocks mapped by the Captains on whose machines they lie. 0 at once
** when no cube of the run is stored; a table that cannot be opened is
** passed over (a query that needs its states reports it); else the first
** failure.
*/
QovStatus GenLoadStatesFilesFromHdfs(GeneralNode* g);
/*
** True for the queries by position that read the market states: the
** statistics pre-pass, importance, or any but details, column information
** and risk-factor values (which load them on their own path) in a run
** with a second post-variable list.
*/
bool QueryReadsMarketStates(const NodeState* ns, int32_t kind);
QovStatus CpnLoadStatesFilesFromHdfs(CaptainNode* c);
/*
** The states table of cube i from the Captain that holds it (the highest
** rank of those holding rows) to every active Captain, over the Captains:
** *out gets the buffer (column count, row count, 0, 0, the rows; from the
** node pool) and *length its bytes; an inactive Captain that holds nothing
** gets none. Without a holder every Captain journals the table's name and
** fails with 0x84BFF903. Collective over the Captains.
*/
QovStatus CpnReadHdfsStatesFile(CaptainNode* c, int32_t cube, uint8_t** out, int64_t* length);
/*
** On every Captain, after the states tables are loaded: the rows of each
** stored cube's states table shared (CpnReadHdfsStatesFile) once and kept
** with the cube's entry, where the market-state load of the query takes
** them (some Captains load no market states, yet each takes part). Only
** for cubes priced by position; 0 or the first failure.
*/
QovStatus CpnShareStatesTables(CaptainNode* c);

/* ---------------------------------------- Market-state rows for storing */

struct QovrskPrivate;

/*
** Walks the node's market states as the states table stores them: the
** base state, then each pricing thread's block of horizons x replications
** states, horizon-major. A row is the first R bytes of a state; the next
** one starts a whole state further on (the thread's state width).
*/
struct CpnStatesIter {
    QovrskPrivate* q;
    int32_t       doubles;      /* R / 8: doubles of a row */
    int32_t       rowsInBlock;  /* states of the current thread's block */
    int32_t       atBase;       /* 1 while the base state is the current row */
    int32_t       row;          /* current row within the block */
    int32_t       thread;       /* current pricing thread */
    const double* current;      /* the current row, null at the end */
};

/*
** The bytes of the rows the iterator gives for rows of R bytes:
** R x (1 + T x the threads' replications), T the simulation time points,
** counted up to the first pricing thread without its states; 0 without a
** base state or when a state is narrower than R.
*/
int64_t CpnStatesGetSize(const QovrskPrivate* q, int32_t R);
/* Start at the base state: the row, or null (no base state, R not a positive multiple of 8, states narrower than R). */
const double* CpnStatesIterInit(CpnStatesIter* it, QovrskPrivate* q, int32_t R);
/* The next row, or null after the last thread or at a thread without its states. */
const double* CpnStatesIterStep(CpnStatesIter* it);

/* ---------------------------------------- Stored cubes of a run */

/*
** The start-up load of the cubes a run reads from the distributed store,
** in lockstep on every node right after the options. The General reads the
** client's request (cube count, partition mode, per cube its two names,
** its part count and its states-table name) and broadcasts it; every node
** opens each cube under its name, or its alternative name when that fails;
** the General plans which Captain maps which part, the Captains map theirs
** and report how many they hold, and the General names the lead Captain
** and the active Captains, which every node takes over. A CLEAN run only
** removes the stored tables. 0, or 0x84BFF90E after a failure on any node
** (the client reads 8807 and every node's journals).
*/
QovStatus GenLoadHdfsCubeFiles(GeneralNode* g);
QovStatus CpnLoadHdfsCubeFiles(CaptainNode* c);

/* ------------------------------------------------------ General side */

/* Read the client's data-set requests, activate them and broadcast them (steps 28 and 31). */
QovStatus GenReceiveDSReqs(GeneralNode* g);
/* Take over the columns of the requested output types from the lead Captain, in the Captains' order. */
QovStatus GenInitDSReqs(GeneralNode* g, int32_t all, int32_t onlyObjMsg);
/* Free the instance's column groups (descriptors and group array); its group count becomes 0. */
QovStatus GenReleaseDSVars(GeneralNode* g, int32_t type, int32_t index);
/* The stream of one output instance to the client, its sync point and outcome word. 0 or 0x84BFF90E. */
QovStatus GenSyncDSTypeFromCap(GeneralNode* g, int32_t type, int32_t index);
/*
** ALLSCORE on the General: the word (8805) to the client, then, when the
** type is requested, the columns from the lead Captain, a sync point and
** the Captains' lines. 0 or 0x84BFF90E (8807 written when the columns or
** the first sync point fail).
*/
QovStatus GenSyncAllScoreDSFromCap(GeneralNode* g, int32_t word);
/*
** The columns of an active output instance from the lead Captain, a sync
** point, then its stream to the client (GenSyncDSTypeFromCap); 0 at once
** when the instance is not active. When the columns or the sync point
** fail the client reads 8807 and the result is 0x84BFF90E.
*/
QovStatus GenSyncDSVarsAndDataFromCap(GeneralNode* g, int32_t type, int32_t index);
