/*
** Scenario cash-flow and value-data objects on the grid: their descriptions
** from the client to every node (step 10), their data key by key (the data
** step inside the descriptions of step 5), filed per key as per-state
** blocks in utility files and mapped back, and the blocks that travel with
** each position (step 12). The method runtime gets one data record per
** object (methods/rskscencf.h), which points into what is kept here.
*/
#pragma once

#include <cstdint>

#include "client/scenario/qovrscen.h"
#include "client/scenario/scencfkey.h"
#include "grid/node/ostrel.h"
#include "methods/rskscencf.h"

struct CubeFileContext;
struct CbfScenCfRec;

/* Object kinds and key kinds of the descriptions. */
inline constexpr int32_t SCENCF_KIND_CASHFLOW  = 1;
inline constexpr int32_t SCENCF_KIND_VALUEDATA = 2;
inline constexpr int32_t SCENCF_KEYS_POSITION  = 1;
inline constexpr int32_t SCENCF_KEYS_CPTY      = 2;

/* Limits of the records. */
inline constexpr int32_t SCENCF_NAME_BYTES     = 48;   /* object name with its terminator */
inline constexpr int32_t SCENCF_SCEN_BYTES     = 68;   /* scenario name */
inline constexpr int32_t SCENCF_KEY_MAX        = 32767; /* bytes of a key */

/* A scenario of an object: its name, its slice of the object's horizons, its lookup number. */
struct ScenCfScenario {
    char     name[SCENCF_SCEN_BYTES];   /* the first scenario-name-width bytes as received */
    int32_t  horizonCount;
    int32_t* intHorizons;       /* first of its horizons (horizon kind 1), else null */
    double*  dateHorizons;      /* first of its horizons (horizon kind 2), else null */
    int32_t  index;             /* the number the lookup gave it */
    void*    lookupEntry;       /* its entry in the lookup's layout (name, then the lookup's fields) */
};

/* One utility file of an object: its handle while written, its path, and its mapping once read back. */
struct ScenCfUtilFile {
    QovIoeFile* handle;
    char*    path;              /* narrow text, NUL-terminated */
    const uint8_t* mapping;
    uint64_t mappingSize;
    int32_t  opened;            /* the mapping's file was opened (a size-0 file is not mapped) */
};

/* A scenario cash-flow object (the Captain fills every field, the General those it checks its relays by). */
struct ScenCfObject {
    char     name[SCENCF_NAME_BYTES];
    int32_t  kind;              /* SCENCF_KIND_* */
    int32_t  dataFlag;          /* 1 once its data step began */
    int32_t  keptKeys;          /* keys whose data this Captain keeps */
    int32_t  keyKind;           /* SCENCF_KEYS_* */
    int32_t  hasStates;         /* the description carries states, value types, horizons, scenarios */
    int32_t  doublesPerObs;     /* objects without state information */
    int32_t  keyWidth;
    char*    keptKeyStore;      /* keyWidth bytes per kept key */
    char*    keyBuffer;         /* keyWidth bytes: the key being received */
    int32_t  keyCapacity;       /* kept keys the store holds */
    int32_t  stateCount;
    int32_t  stateIndexFlag;    /* observations carry a state number */
    int32_t  scenarioFlag;      /* observations carry a scenario number */
    int32_t  horizonKind;       /* 0 none, 1 integer horizons, 2 date horizons */
    ScenCfPosData* block;       /* the per-position block (refilled per position) */
    int32_t  batchCapacity;     /* observations the batch buffer holds */
    double*  batch;
    ScenHorizLookup* lookup;
    int32_t  scenarioCount;
    int32_t  scenarioWidth;
    int32_t  horizonCount;
    int32_t* intHorizons;
    double*  dateHorizons;
    ScenCfScenario* scenarios;
    int32_t  valueTypeCount;
    char**   valueTypes;        /* NUL-terminated */
    int32_t  posFlag;           /* a block came with the current position */
    ScenCfUtilFile compressed;
    ScenCfUtilFile uncompressed;
    double   compressedPos;     /* next byte of the compressed file */
    ScenCfPosData* keyBlocks;   /* after the data step: one block per kept key, into the mapping */
    void**   groups;            /* the same as pointers, for the runtime's data record */
    ScenCfDataRecord record;    /* what the method runtime reads */
};

/* The objects of a node, with the General's relay scratch. */
struct ScenCfSet {
    int32_t  count;
    ScenCfObject* objects;
    int32_t  obsCapacity;       /* m: observations of the largest per-position block */
    /* General: the per-position relay */
    int32_t  maxStates;
    int32_t* relayStates;       /* 2 x maxStates */
    int32_t* relayTypes;        /* m */
    double*  relayValues;       /* 2 x m */
    char*    relayKey;
    int32_t  relayKeyCapacity;
    double*  relayBatch;        /* the data step's rows of one key */
    int64_t  relayBatchCapacity;
    /* Captain */
    int32_t  keepAll;           /* keep every position's blocks (cube output by position) */
    int32_t  handedOver;        /* the runtime holds the objects' records */
    /* Captain of a DISTRIBUTE run: the instrument ids of the positions it received */
    QoveavlExt*    avl;         /* "qoveavl" */
    QoveavlTree*   posLookup;   /* "ScencfPosLookup": one key node per position */
    ScencfKeyNode* posSearch;   /* the search key, of the instrument-id width */
    int32_t        idWidth;     /* key width of the tree's keys */
};

/* A zero-filled set from the node pool, or null. */
ScenCfSet* AllocScenCf(NodeState* ns);
/* The set that receives data on a Captain (the STRESS set when there is one), made on first use; null without memory. */
ScenCfSet* GetScenCfForReceive(CaptainNode* c);
/* The node's set (the General's; a Captain's receiving set), or null before one. */
ScenCfSet* scenCfSetOf(const NodeState* ns);

/* Step 10: the descriptions, read from the client and broadcast (General) or received (Captain). */
QovStatus GeneralReceiveScenCfInfo(GeneralNode* g);
QovStatus CpnReceiveScenCfInfo(CaptainNode* c);

/*
** The objects to the method runtime (PRICE and STRESS runs): one data
** record per object, the STRESS set's for every result set (-1), then
** cube 0's; a run without a runtime instance has nothing to hand over.
*/
QovStatus UpdateQovrskinstScenCf(CaptainNode* c);
/* The scenario-by-horizon lookups of a set's objects that have none yet (STRESS runs). */
QovStatus SetupScenCfScenLookup(CaptainNode* c, ScenCfSet* set);
/* Message 426 for every run scenario longer than an object's scenario-name width (needs a task journal). */
void CheckScenCfScenarios(CaptainNode* c, const char* const* scenarios, int32_t count);
/* Unmap, close and remove every utility file of the node's sets, and free their lookups (the loaded cubes' sets too). */
void CleanupScenCf(NodeState* ns);

/* The data step: objects key by key, broadcast to every Captain, which keeps its keys' rows. */
QovStatus GeneralReceiveSendScenCfData(GeneralNode* g);
QovStatus CpnReceiveScenCfData(CaptainNode* c);

/*
** One position's blocks from the client to Captain dest (General, PRICE
** runs, after a first-section row). The General reads each block whole,
** checks it against the description and only then sends it; a block that
** does not fit ends the Captain's list and gives 0x803FC009.
*/
QovStatus GeneralReceiveSendScenCfPos(GeneralNode* g, int32_t dest);
/*
** One position's blocks from source into each object's per-position block;
** with the cube's positions kept (options flag 0x8000), the Captains a and
** b (or every one marked to keep all) also file them in the compressed
** utility files.
*/
QovStatus CpnReceiveScenCfPos(CaptainNode* c, int32_t source, int32_t a, int32_t b);
/* The blocks received for the current position on to Captain dest, then -1. */
QovStatus CpnForwardScenCfPos(CaptainNode* c, int32_t dest);

/*
** The position lookup of a DISTRIBUTE run's receiving set, made before its
** positions come: the tree "ScencfPosLookup" and its search key, of the
** instrument-id width. 0 at once without objects; 0x803FC009 without the
** tree service, 0x803FC002 without memory.
*/
QovStatus CreateScenCfPosLookup(CaptainNode* c);
/*
** The instrument id of a received position row, upper-cased, into the
** lookup (an id already there is kept once). 0 without objects or without
** an id variable; 0x803FC002 without memory.
*/
QovStatus ScenCfPosLkupInsert(CaptainNode* c, const uint8_t* row);
/* Whether the lookup holds key (its first width bytes, compared blank-padded and without regard to case). */
bool ScenCfPosLkupFind(ScenCfSet* set, const char* key, int32_t width);

/*
** Append one block to f at *pos (advanced past it): int32 n, the two
** per-state arrays, the n value types, zero bytes to a multiple of 8 and
** the values (two doubles per observation for kinds below 2). Failed
** writes are added to *errors (null: not counted); 0 or 0x84BFFAAA.
*/
QovStatus WriteScenCfPos(QovIoeFile* f, const ScenCfObject* o, const ScenCfPosData* d, double* pos, int64_t* errors);

/*
** The objects of a set for the cube's SCEN_CF block, one record per object:
** its kind, key kind and key width, its states (the per-state arrays of a
** block), value-type names, horizons and scenarios (with their horizon
** counts), and, for the keys this Captain kept, their blocks (mapped, or
** the compressed utility file copied whole) with the keys as trailing
** data. Without a set the block holds no object.
*/
QovStatus SetScenCfCubeDetails(NodeState* ns, const ScenCfSet* set, CubeFileContext* cube);
/*
** A set rebuilt from a loaded SCEN_CF block (null for a block without
** objects): the descriptions, the kept keys and one block per key, the
** blocks copied out of the image. 0, 0x803FC002, or 0x803FC009 for records
** that do not fit together (scenario horizons past the list, a scenario name
** wider than 68 bytes, a value size other than the object kind's).
*/
QovStatus ScenCfSetFromCube(NodeState* ns, const CbfScenCfRec* rec, ScenCfSet** out);
/*
** The set of loaded cube `cube` (of cubes) from its SCEN_CF block, kept in
** the node's per-cube sets unless it has one (a cube loaded again keeps it).
*/
QovStatus LoadCubeScenCf(NodeState* ns, int32_t cube, int32_t cubes, const CbfScenCfRec* rec);
