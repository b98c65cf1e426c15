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

struct ScenCfObject;

/* One entry per object name (32 bytes, instance pool). */
struct ScenCfEntry {
    ScenCfObject** perSet;            /* 0: one object per result set of the node */
    ScenCfObject*  all;               /* 8: the object for all result sets, or null */
    uint8_t        keyLookupWanted;   /* 16: set by the reading functions' checks */
    uint8_t        reserved[7];
    ScenCfDesc*    info;              /* 24: the environment's record of that name, or null */
};
static_assert(sizeof(ScenCfEntry) == 32);

/* A scenario cash-flow object, built and owned by the grid node. */
struct ScenCfObject {
    char             name[40];        /* NUL-terminated, up to 39 characters */
    ScenCfEntry*     entry;           /* written by SetScenCfData */
    int32_t          groupCount;      /* key groups */
    int32_t          journalSelector; /* duplicate keys: 1 the node's journal, 2 the loader's */
    int32_t          keyLength;       /* bytes of a key */
    char*            keys;            /* groupCount keys of keyLength bytes */
    int32_t          horizonMode;     /* 0 by scenario, 1 by scenario and horizon, 2 horizon key 0 */
    void**           groups;          /* group records in key order */
    ScenHorizLookup* states;          /* scenario and horizon to state index, or null */
    int32_t          extraNumber;     /* older stores: the environment record's name count */
    char**           extraValue;      /* older stores: the environment record's names */
    QovRskHash*      keyLookup;       /* written by the key-lookup set-up: key -> group record */
};

QovStatus SetScenCfData(void** inst, int32_t count, ScenCfObject* objects, int32_t resultSet);
QovStatus SetupScenCfKeyIdLkup(void** inst);
QovStatus SetupScenCfKeyIdLookupOneObj(void** inst, ScenCfObject* o);
ScenCfObject* GetScenCfObject(void** inst, int32_t slot, ScenCfEntry* e);
ScenCfEntry* LookupScenCfName(void** inst, const DvxText* name);
int32_t GetNumScenCfObjects(void** inst);
QovStatus GetScenCfObjects(void** inst, int32_t* count, ScenCfObject** out);
int32_t GetHorizStateIdx(void** inst, ScenCfObject* o, double horizon);
int32_t GetScenStateIdx(void** inst, ScenCfObject* o, int32_t scenario, double horizon);

}  // extern "C"
