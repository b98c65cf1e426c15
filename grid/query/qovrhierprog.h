/*
** The program of the roll-up methods of a Captain (executor kind 9),
** built once from the loader's list of roll-up methods, and the binding
** of a hierarchy level's method names to method codes and compiled
** methods for the cubes of a query. The level passes of a query under a
** hierarchy (qovrhierrollup) call both.
*/
#pragma once

#include <cstdint>

#include "methods/objrollup.h"
#include "qov/kernel.h"

struct NodeState;
struct MethodSpec;
struct DvxApi;
struct NameInfo;

/* The roll-up program of a Captain (HierRollup::program, node pool). */
struct RollupProgram {
    int32_t  state;             /* 0 not built, 1 built, -1 failed (later builds fail at once) */
    int32_t  methodCount;       /* roll-up methods of the loader's list */
    MethodSpec* methods;        /* the loader's list; list order is the methods' sequence */
    CmpExecutor* executor;      /* made by the method runtime */
    void**   runtime;           /* the method runtime's operations */
    const DvxApi* api;
    int32_t  slots;             /* execution slots: one per pricing thread */
    int32_t  traceLength;       /* of traceFile, 0: the generated code is not traced */
    char     traceFile[1024];   /* the utility file the generated code goes to, NUL-terminated */
    /* the run's shape as the ranked values see it (NodeState::rollupRun while the program lives) */
    RollupRun run;
    RollupCube* cubes;
    char (*outVarNames)[33];
};

/*
** Build the roll-up program of the Captain for threads pricing threads:
** the loader's roll-up methods are compiled into one executor and every
** method gets its compiled entry. shape gives the query's cubes (horizons,
** first horizon, states on this node), names its outVarCount output
** variables: ranked values are laid out by them. When the options ask
** for it, the generated code goes to a utility file (noted by name when
** the options ask for details). Built once: a built
** program gives 0 at once, a failed one 0x803FC009 at once. 0;
** 0x803FC009 (message "Unable to create the rollup method program ..."
** after the step's own); 0x803FC002 when the executor cannot be made.
*/
QovStatus fhGenerateRollupProgram(NodeState* ns, int32_t threads, const RollupCube* cubes, int32_t cubeCount,
                                  const char (*outVarNames)[33], int32_t outVarCount);
/*
** Bind the method names of hierarchy level (-1 the top) for cubes active
** cubes and V + X values (the query's V output values, then its X extra
** values): per cube and value a code (0 sum: empty or a name that is not a
** compiled roll-up method, with a note for the latter; 1 a roll-up method;
** 2 "_NONE_"; 3 "_MISSING_") in HierRollup::kinds and the method in
** HierRollup::handles; HierRollup::rollupFlag is set when a code 1 was
** bound. The first binding of a code 1 makes the variable name table
** (HierRollup::varNames): the Captain-side output variables by name with
** indexes 0 .. V - 1 in order, then the mark-to-market-only ones with
** V onwards, as the methods see the values. 0, or 0x803FC002 without
** memory.
*/
QovStatus fhSetupMethodsForQuery(NodeState* ns, int32_t level, int32_t cubes, int32_t V, int32_t X);
/*
** The place of output variable v among a query's V output values and X
** extra values, the Captain's output variables taken in order: the
** Captain-side ones 0 .. V - 1, then the mark-to-market-only ones V
** onwards; -1 for one past either count or of neither kind. side and mtm
** count the variables of each kind seen so far (both 0 before the first).
*/
int32_t   HierValuePlace(const NameInfo& v, int32_t V, int32_t X, int32_t* side, int32_t* mtm);
/* The hierarchy's variable name table goes (the end of a query under the hierarchy; the program's end). */
void      HierReleaseVarNames(NodeState* ns);
/* The sequence number of a method of the program's list, -1 when it is not on it. */
int32_t   RollupMethodSequence(const RollupProgram* p, const MethodSpec* m);
/* The executor of the roll-up program goes, and the node's roll-up shape with it. */
void      RollupProgramDestroy(NodeState* ns);
