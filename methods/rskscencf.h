/*
** Scenario cash-flow and value-data objects as the runtime keeps them:
** entries by object name, objects per result set, key lookups inside an
** object and state indexes by scenario and horizon (andrith slots 13 to
** 20). The grid node builds the objects and hands them over before pricing.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/scenario/qovrscen.h"
#include "qov/dorvex.h"
#include "qovrskhash.h"
#include "qovrskrec.h"

extern "C" {

struct ScenCfDataRecord;

/* One entry per object name (32 bytes, instance pool). */
struct ScenCfEntry {
    ScenCfDataRecord** perSet;            /* 0: one object per result set of the node */
    ScenCfDataRecord*  all;               /* 8: the object for all result sets, or null */
    uint8_t        keyLookupWanted;   /* 16: set by the reading functions' checks */
    uint8_t        reserved[7];
    ScenCfDesc*    info;              /* 24: the environment's record of that name, or null */
};
static_assert(sizeof(ScenCfEntry) == 32);

/*
** The observations of one key (or of the current position) by market
** state, as the grid node builds them and the reading functions walk them:
** per state the first observation and the observation count, then per
** observation its value type and its values (two doubles for scenario
** cash flows, the extra double first; one for value data).
*/
struct ScenCfPosData {
    int32_t* firstObs;                /* per state: index of its first observation */
    int32_t* stateObs;                /* per state: its observations */
    int32_t  count;                   /* observations */
    int32_t  reserved;
    int32_t* valueTypes;              /* per observation */
    double*  values;                  /* per observation: 2 doubles (scenario cash flows) or 1 */
};

/* How the observations of a record are numbered by state. */
inline constexpr int32_t SCENCF_STATES_NONE     = 0;   /* one state */
inline constexpr int32_t SCENCF_STATES_BY_INDEX = 1;   /* by replication and time */
inline constexpr int32_t SCENCF_STATES_BY_SCEN  = 2;   /* by scenario (and horizon) */
inline constexpr int32_t SCENCF_STATES_BY_HORIZ = 3;   /* by horizon only */

/*
** The runtime's data record of one scenario cash-flow object, one per
** object or per result set, made by the grid node from its own object
** record and handed over by slot 13. Keyed records hold one block per key
** in key order (groups, with the keys beside them); an unkeyed record
** (the blocks that travel with each position) holds the block of the
** current position, valid while *hasData is non-zero.
*/
struct ScenCfDataRecord {
    char             name[40];        /* NUL-terminated, up to 39 characters */
    ScenCfEntry*     entry;           /* written by SetScenCfData */
    int32_t          groupCount;      /* key groups */
    int32_t          journalSelector; /* duplicate keys: 1 the node's journal, 2 the loader's */
    int32_t          keyLength;       /* bytes of a key */
    char*            keys;            /* groupCount keys of keyLength bytes */
    int32_t          horizonMode;     /* 0 by scenario, 1 by scenario and horizon, 2 horizon key 0 */
    void**           groups;          /* group records (ScenCfPosData) in key order */
    ScenHorizLookup* states;          /* scenario and horizon to state index, or null */
    int32_t          extraNumber;     /* older stores: the environment record's name count */
    char**           extraValue;      /* older stores: the environment record's names */
    QovRskHash*      keyLookup;       /* written by the key-lookup set-up: key -> group record */
    /* read by the reading functions */
    int32_t          objectKind;      /* 1 scenario cash flows, 2 value data */
    int32_t          keyKind;         /* 1 instrument key, 2 counterparty key */
    int32_t          keyed;           /* 1: blocks by key (groups); 0: the current position's block */
    int32_t          stateBy;         /* SCENCF_STATES_* */
    int32_t          horizonKind;     /* 0 none, 1 horizon numbers, 2 dates */
    int32_t          stateCount;      /* market states of the blocks' per-state arrays */
    int32_t          longestScenario; /* bytes of the longest scenario name the lookup knows */
    int32_t          nameCount;       /* legs (scenario cash flows) or value names (value data) */
    char**           names;           /* their NUL-terminated names, by value-type number */
    ScenCfPosData*   single;          /* unkeyed: the current position's block */
    const int32_t*   hasData;         /* unkeyed: non-zero while single holds the current position's */
    void*            variables;       /* the reading functions' variable handles, null until made */
};

QovStatus SetScenCfData(void** inst, int32_t count, ScenCfDataRecord* objects, int32_t resultSet);
QovStatus SetupScenCfKeyIdLkup(void** inst);
QovStatus SetupScenCfKeyIdLookupOneObj(void** inst, ScenCfDataRecord* o);
ScenCfDataRecord* GetScenCfObject(void** inst, int32_t slot, ScenCfEntry* e);
ScenCfEntry* LookupScenCfName(void** inst, const DvxText* name);
int32_t GetNumScenCfObjects(void** inst);
QovStatus GetScenCfObjects(void** inst, int32_t* count, ScenCfDataRecord** out);
int32_t GetHorizStateIdx(void** inst, ScenCfDataRecord* o, double horizon);
int32_t GetScenStateIdx(void** inst, ScenCfDataRecord* o, int32_t scenario, double horizon);

}  // extern "C"
