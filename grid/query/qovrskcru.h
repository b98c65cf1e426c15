/*
** Computed roll-up units: computed output variables evaluated on a
** sub-portfolio rather than on a position. A node counts them (the first
** entries of its computed-column table), sizes the values a sub-portfolio
** reserves for them and knows whether they must be computed again; a
** Captain of a stress run compiles their methods once into a program of
** their own, which its pricing threads run per cube.
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"

struct CmpExecutor;
struct MethodSpec;
struct DvxPdv;

/* Bits of a unit's flag byte. */
inline constexpr uint8_t CRU_PER_SCENARIO = 0x08;   /* one value per stress scenario, else one */

/* The CRU program of a node (node pool, kept from its build to the node's end). */
struct CruProgram {
    MethodSpec** methods;       /* per unit its computed method, its compiled method set by the build */
    CmpExecutor* executor;      /* the program's executor */
    void**   runtime;           /* the method runtime instance */
    DvxPdv*  groups[3];         /* "PositionData", "PositionDataStrings", "ComputedRollupVars" */
    OstrelPosImage posImage;    /* the position variables' initial row */
    int32_t* charOffsets;       /* per character position variable: its offset in the position row */
    int32_t* charLengths;       /* and its length */
    int32_t  charCount;         /* entries of both, one per "PositionDataStrings" slot */
    int32_t  units;             /* entries of methods */
    int32_t  cubes;             /* entries of the work slots */
    void***  work8;             /* per loaded cube: one 8-byte slot per pricing thread */
    int32_t** work4;            /* per loaded cube: one int32 slot per pricing thread */
    char     utilFile[1024];    /* the code-generation utility file, empty without */
};

/* Unit count := count; a count above 0 marks the units to be computed. */
void      qovrskSetNumCrus(NodeState* ns, int32_t count);
/* The node's unit count (at most its computed columns), 0 without units. */
int32_t   qovrskGetNumCrus(const NodeState* ns);
void      qovrskSetCruSize(NodeState* ns, int32_t size);
/* Doubles one sub-portfolio reserves for all units together. */
int32_t   qovrskGetCruSize(const NodeState* ns);
/* 0 always clears; anything else sets the flag only when the node has units. */
void      qovrskSetCrusNeedToRun(NodeState* ns, int32_t flag);
int32_t   qovrskGetCrusNeedToRun(const NodeState* ns);
/*
** The unit size of a stress run with scenarios stress scenarios: one
** value per unit, scenarios per unit whose flag byte has
** CRU_PER_SCENARIO. No effect without units; 0.
*/
QovStatus CalcCruSizeStress(NodeState* ns, int32_t scenarios);
/*
** Builds and compiles the CRU program of a Captain once (a second call,
** or a node without units, returns 0 at once): the units' methods, a new
** executor on the method compiler, the position symbols, the units'
** symbols, the run's computed methods, the listing file when asked for,
** the code, every slot linked and the per-cube work slots. 0x803FC002
** (memory) or 0x803FC009, each with its journal line.
*/
QovStatus GenerateComputeRUProgram(NodeState* ns);
/* Destroys the program's executor and frees the program; the counters stay. */
void      CruProgramRelease(NodeState* ns);
/*
** The units' block of one position that thread of a loaded cube computed
** (task kind 22), row its row within the thread's share: B doubles
** (qovrskGetCruSize), or null when the thread has none for that row.
*/
const double* qovrskCruValues(const NodeState* ns, int32_t cube, int32_t thread, int32_t row);
