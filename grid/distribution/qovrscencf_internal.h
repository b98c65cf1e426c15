/*
** Internal declarations of the scenario cash-flow module (qovrscencf*.cpp):
** the wire of the objects' exchange and what its steps and the cube's SCEN_CF
** block share. Not for
** includers outside the module; qovrscencf.h is their header.
*/
#pragma once

#include <cstdint>

#include "grid/distribution/qovrscencf.h"
#include "grid/node/ostrel.h"
#include "qovext.h"

namespace qovrscencf_internal {

inline constexpr QovStatus kBad = 0x803FC009u;

constexpr QovStatus kWriteFailed = 0x84BFFAAAu;
constexpr int32_t kObjectsMax = 1 << 16;
constexpr int32_t kStatesMax = 1 << 28;
constexpr int32_t kListMax = 1 << 24;
constexpr int32_t kNameMax = 1024;
constexpr int32_t kDefaultKeys = 10000;

/* Stages of message 413. */
enum Stage : int32_t {
    STAGE_VALUE_TYPES = 1,
    STAGE_HORIZONS = 2,
    STAGE_SCENARIOS = 3,
    STAGE_LOOKUPS = 4,
    STAGE_BLOCKS = 5,
    STAGE_MAP = 6,
    STAGE_INDEX = 7
};

/* One node's side of an exchange: the General reads and broadcasts, a Captain receives. */
struct Wire {
    NodeState* ns;
    GeneralNode* g; /* null on a Captain */
    CaptainNode* c; /* null on the General */
    QovStatus st;   /* this node's first failure */
    int32_t stage;  /* Captain: stage of its first failure in the data step */
};

void fail(Wire& w, QovStatus s, int32_t stage = 0);

QOVJournal* errJnl(const NodeState* ns);

void* zalloc(Wire& w, uint64_t bytes, int32_t stage = 0);

/*
** An int32 through the step: the General reads it and broadcasts it when
** it lies within lo..hi; a value outside is written to the journal,
** fails the step and goes out as refused. *raw gets what was read (the
** General) or received.
*/
int32_t wInt(Wire& w, int32_t lo, int32_t hi, const QOVChar* what, int32_t refused = 0, int32_t* raw = nullptr);

/* count elements of elem bytes through the step (buf null: taken and dropped). */
void wBytes(Wire& w, void* buf, int64_t count, int32_t elem, QovGridHandle type, const uint32_t* map);

/*
** The step's exchange: with full the journals travel first (General to
** the client, Captains to the General); every node votes its failure and
** the General answers 8806 or 8807. 0, or the controlled stop.
*/
QovStatus exchange(Wire& w, bool full);

const uint32_t* intMap(const Wire& w);

const uint32_t* charMap(const Wire& w);

const uint32_t* doubleMap(const Wire& w);

int32_t valuesPerObs(const ScenCfObject* o);

int32_t blockStates(const ScenCfObject* o);

/*
** States, value types, horizons and (with the scenario flag) scenarios of
** an object: the description's state information, or the data step's
** tail. Scenario horizon counts must fit the horizons left.
*/
void relayStateInfo(Wire& w, ScenCfObject* o);

/* Close the file's handle and map it read-only: 0, 0x84BFF904 or 0x84BFF905 (messages 260, 261 written). */
QovStatus mapUtil(NodeState* ns, ScenCfUtilFile* f);

void freeSetFiles(NodeState* ns, ScenCfSet* set);

/* The record the method runtime reads, from the object as it stands (the runtime's own fields kept). */
void fillRecord(ScenCfObject* o);

/* The scenario-by-horizon lookup of an object that has none yet: 0, 0x803FC002 or 0x803FC009. */
QovStatus buildLookup(NodeState* ns, ScenCfObject* o);

/* One object's description; a Captain also sets it up (keep false: received into a scratch object only). */
void relayObject(Wire& w, ScenCfObject* o, int32_t index, bool keep);

/* The two debug records of a scenario cash-flow step on this node: the run type, then the object count. */
void debugRecords(const NodeState* ns, int32_t objects);

/* The instrument id among the node's position variables: its offset in a full row and its width, or false. */
bool instrumentIdVar(const NodeState* ns, int32_t* offset, int32_t* width);

}  // namespace qovrscencf_internal
