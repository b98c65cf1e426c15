/*
** Schemas on the grid: the extended class-variable list of step 33 (the
** cross-class variables followed by the schema foreign keys), which level
** keys and benchmark keys index. Called by the step dispatchers.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"
#include "grid/node/ostrel.h"

struct SchemaForeignKey;

/*
** The cross-class variables of the node, in class order: the step-17 list
** of a run over stored cubes (its class-variable count of them), else the
** position variables flagged as class variables, each at its class index.
** *out gets a list from the node pool (null with none); 0x803FC002.
*/
QovStatus crossClassVars(NodeState* ns, int32_t* count, NameInfo** out);
/*
** The extended class-variable list: the cross-class variables followed by
** the foreign-key variables in list order (copies in a new array from
** pool when there is at least one foreign key, else the cross-class list
** itself). 0x803FC002 without memory.
*/
QovStatus FinalizeKeys4Schemas(const OSTREL_OPTIONS* options, QOVPool* pool, int32_t crossCount,
                               NameInfo* crossVars, int32_t fkCount, const SchemaForeignKey* fkList,
                               int32_t* extendedCount, NameInfo** extended);
/* Step 33 on either role: the node's extended class-variable list. */
QovStatus ostrelSchemaKeys(NodeState* ns);
