/*
** The Captain's pricing set-up: its sync point and journal shipping, the
** description receivers of step 5, the program data vectors, the pricing
** program on the method compiler, and the run of a position's compiled
** method on an execution slot, which the pricing threads call.
*/
#pragma once

#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"

struct MethodSpec;

/* Modes of journalToGeneral. */
inline constexpr int32_t JNL_NODE     = 0;   /* task, error and thread journals */
inline constexpr int32_t JNL_COMPILER = 1;   /* the compiler journal only */
inline constexpr int32_t JNL_BOTH     = 2;   /* compiler journal first, then the node journals */

/*
** Send this Captain's word for st (0 8806, 0x803FC002 8810, 0x803FC064
** 8912, else 8807) to the General and take the broadcast verdict back:
** 8806 0, 8810 0x803FC002, 8912 0x803FC064, any other word 0x803FC009.
*/
QovStatus capSyncPoint(QovStatus st);

/*
** Ship the Captain's journals to the General: wait for the go byte, send
** 8802, the journals of the mode (any other mode ships none), int32 0, and
** wait for the acknowledgement byte.
*/
void journalToGeneral(CaptainNode* c, int32_t mode);

/*
** The environment images of step 7 into the method extension's instance
** (its slots 4 and 6); the metadata image stays the node's and is kept
** with the instance as the method-store image the programs are pushed
** from. 0, or the extension's failure.
*/
QovStatus rsku_importMetadataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag);
QovStatus rsku_importDataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag);

/* ===================================================== The pricing program */

/* Slots of the program's data-vector table. */
enum PdvSlot : int32_t {
    PDVS_POSITION = 0,           /* PositionData: the position row */
    PDVS_POSITION_STRINGS = 1,   /* PositionDataStrings: one 56-byte descriptor per character variable */
    PDVS_MARKET_STATES = 2,      /* MarketStates: the current market state */
    PDVS_OUTVARS = 3,            /* OutVars: the current price slice */
    PDVS_MIT_OUTVARS = 4,
    PDVS_MITIGATION = 5,
    PDVS_MITIGATION_STRINGS = 6,
    PDVS_CPTY_FIRST = 7,         /* 7 to 9: the counterparty vectors */
    PDVS_MTM = 10,               /* MtmOutVars: the mark-to-market slice */
    PDVS_STATISTICS = 11,
    PDVS_LOAD_VALUES = 12,
    PDVS_BC_MTM = 13,
    PDVS_DERIVATIVES = 14,
    PDVS_SLOTS = 16              /* slot 15 stays empty */
};

/* The parameter record of BuildPricingProgram. */
struct PricingBuildParams {
    int32_t arrayCount;         /* numeric-array variables of the position row */
    int64_t rowLength;          /* bytes of the position row */
    int32_t rftFlag;            /* the environment has risk-factor transformation methods */
    int32_t inputFlag;          /* push the input methods */
    int32_t pricingFlag;        /* push the pricing methods */
};

/*
** The Captain's pricing program and what step 5 received for it; held by
** the node state (NodeState::program), made in the node pool by step 5
** and ended with the node's clean-up.
*/
struct PricingProgram {
    CmpExecutor* executor;      /* the pricing executor (andrith) with its compiler object */
    const DvxApi* api;          /* the compiler's operation table */
    void**   runtime;           /* the andrith instance */
    DvxPdv*  pdv[PDVS_SLOTS];    /* the data vectors by PdvSlot */
    int32_t  slots;             /* execution slots: the pricing threads of the node */
    int32_t  built;             /* 1 once the code is generated and every slot linked */
    /* position descriptions (list 0) and their layout */
    NameInfo* posVars;
    int32_t  posCount;
    NameInfo* quadVars;         /* list 1: the quadratic position descriptions */
    int32_t  quadCount;
    int32_t  rowLength;         /* bytes of a position row */
    int32_t  arrayCount;        /* its numeric arrays */
    int32_t  charCount;         /* its character variables */
    int32_t* charOffsets;       /* their offsets in the row */
    int32_t* charLengths;       /* and lengths */
    XStringVar* xstringVars;    /* the character variables as the pricing threads point them at a row */
    OstrelPosImage init;        /* the initial row: blanks, missing values, array counts */
    int32_t  instIdOffset;      /* INSTID: offset in the row, -1 none */
    int32_t  instIdLength;
    int32_t  cptyIdOffset;      /* COUNTERPARTYID or CPTYID: offset, -1 none */
    int32_t  cptyIdLength;
    int32_t  instTypeLength;    /* INSTTYPE or PRODUCT: length, -1 none */
    int32_t  classCount;        /* class variables (flags 0x20000000) */
    NameInfo* classVars;        /* by class index */
    int32_t  instIdClass;       /* class index of INSTID, -1 none */
    int32_t  classBlockLength;  /* bytes the class variables take at the row's start */
    int32_t  groupIndex;        /* the group-by variable among list 0, -1 none */
    int32_t  groupSetting;
    /* instrument types and the pricing methods they use */
    int32_t  typeCount;
    char*    typeNames;         /* typeCount names of 33 bytes */
    MethodSpec** used;          /* pricing methods in first use, each once */
    int32_t  usedCount;
    int32_t  maxReplications;   /* largest averaging replication count */
    /* market-data descriptions (the elements of MarketStates) */
    NameInfo* marketVars;
    int32_t  marketCount;
    /* output variables: the list of OutVars and the one of MtmOutVars */
    const NameInfo* outVars;
    int32_t  outCount;
    const NameInfo* mtmVars;
    int32_t  mtmCount;
    int32_t  secondCount;       /* count of step 19's second list */
    double*  outDefaults;       /* outCount missing values */
    QovRsaOutV* outv;           /* the output-variable processor of the program */
    DvxSymbol* terminateRep;    /* "_TERMINATE_REP_", null when the program has none */
    int32_t  cptyIdLengthN;     /* N of the counterparty-id length statements, 0 none */
    int32_t  rftCount;          /* transformation methods found (none run on this grid) */
    int64_t  runStart;          /* grid clock at the start of step 5 */
    int64_t  mark;              /* clock of the last timing line */
};

/*
** Step 5 of PRICE and STRESS on a Captain: receives every description of
** the General's half in its order (a failure before the first sync point
** still takes every later broadcast, dropped), builds, parses and
** generates the pricing program on active Captains, links every slot and
** runs the project's INIT and MAIN blocks; two sync points close it. 0,
** or 0x84BFF90E after a sync point that reported the failure.
*/
QovStatus PricingVarDescriptions(CaptainNode* c);

/* The data vectors of the position row by the layout rule; 0 or 0x803FC002. */
QovStatus SetupPositionStrings(NodeState* ns, PricingProgram* p);
/* OutVars (pricing) with its default vector; 0 or 0x803FC002 for the vector. */
QovStatus DefineOutVarsPDV(NodeState* ns, PricingProgram* p);
/* MitOutVars, MitigationData and MitigationDataStrings of a run without mitigation rows. */
QovStatus DefineMitVarsPDV(PricingProgram* p);
/* StatisticsData of the pricing program (8 bytes, one element). */
QovStatus DefineOutStatsPDV(PricingProgram* p);
/*
** Load "dorvex" into the node when it is not there and create the pricing
** executor with one slot per pricing thread; the format XML goes to the
** compiler when the environment has one. 0, or 1.
*/
int32_t setupCMP(CaptainNode* c, PricingProgram* p);
/*
** Define the data vectors, submit the counterparty-id lengths, register
** the metadata for the run type's executor kind, alias, push the method
** texts, parse and post-parse, allocate. 0 (an inactive Captain builds
** nothing), 0x803FC009 with the failing step's message, 0x803FC002.
*/
QovStatus BuildPricingProgram(CaptainNode* c, PricingProgram* p, const PricingBuildParams* b);

/*
** The pricing methods of the instrument types received in step 5, each
** once (its in-use mark set); a type without a method record gives warning
** 450, one whose method is blank or the quadratic method is skipped.
*/
QovStatus PricingInstrumentTypes(CaptainNode* c, PricingProgram* p);
/*
** After the first sync point on an active Captain: generate the code,
** bind the method records, link every slot, start the output-variable
** processing and hand the program to the compute object (when the
** Captain has one and the instrument types use a pricing method) as the
** work of position pricing, run the project's
** INIT and MAIN blocks (TERM after a failure). 0 or 0x803FC009 with the message of the failing phase; a
** run with transformation methods is refused (not run on this grid).
*/
QovStatus LinkPricingProgram(CaptainNode* c, PricingProgram* p, int32_t rft);

/* The Captain's pricing program (null before step 5 made it). */
PricingProgram* pricingProgramOf(const NodeState* ns);
/* End the executor with its compiler object; the records go with the node pool. */
void PricingProgramDestroy(NodeState* ns);

/* ============================ Running a position's compiled method on a slot */

/*
** Run block `block` of method m on the execution slot of pricing thread t
** (t->exec, the slot of the thread's index) through the executor of the
** thread's compute object (andrith slot 39). The pricing threads call it
** for every block of a position's method once the thread has bound the
** position's data vectors; the set-up installs it in the compute object
** (qovrskPricingProgram). The run's status; QOV_S_BADARG without an
** executor, slot or compiled method.
*/
QovStatus ostrelRunMethodOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block);
