/*
** The ROLLUP object of roll-up programs (executor kind 9) and the records
** it shares with the grid's roll-up driver: the per-slot node context, the
** run's shape, the pricing threads' roll-up value stores, and the ranked
** values prepared around each hierarchy node (andrith slots 102, 103).
*/
#pragma once

#include <cstdint>

#include "cmpexecutor.h"

extern "C" {

/* One cross-classification variable of the hierarchy. */
struct RollupClassVar {
    char     name[33];          /* NUL-terminated */
    uint8_t  numeric;           /* 1: an 8-byte double, else text of width bytes */
    int32_t  width;             /* bytes of its value */
};

struct QovRskHash;

/* An entry of a roll-up's variable name table: a value's name and its index among the node context's values. */
struct RollupVarName {
    char     name[33];          /* NUL-terminated */
    int32_t  index;
};

/*
** What a slot's roll-up method sees of the node it computes
** (RuntimeCtx::forcedHier, filled by the roll-up driver per slot).
*/
struct RollupNodeCtx {
    const char (*outVarNames)[33]; /* the run's output variables, in order */
    int32_t  outVarCount;
    int32_t  levelClass;        /* class variable of the current level, -1 at the top */
    int32_t  inputClass;        /* class variable of the inputs, -1 when they have none */
    const int32_t* keyPositions;/* per class variable its byte place in the node key, -1 rolled up here */
    const RollupClassVar* classVars;
    int32_t  classCount;
    const double* inputRows;    /* one row of outVarCount doubles per input */
    int32_t  inputCount;        /* inputs of the current node */
    const uint8_t* inputClassValues; /* per input the inputs' class value, the class variable's width apart */
    int32_t  node;              /* index of the current node */
    const uint8_t* nodeKey;     /* its key bytes */
    double*  nodeValues;        /* its output values (outVarCount) */
    int32_t  outVar;            /* the current output variable */
    const double* baseValues;   /* base-case value of every output variable */
    struct QovRskHash* varNames; /* name -> RollupVarName, ignoring case; null: outVarNames are searched in turn */
};

/* One cube of the run as the ranked values see it. */
struct RollupCube {
    int32_t  horizons;          /* its horizons */
    int32_t  firstHorizon;      /* global index of its first horizon */
    int32_t  states;            /* its market states on this node */
};

/* The run's shape for roll-ups (NodeState::rollupRun, set by the roll-up driver). */
struct RollupRun {
    int32_t  threads;           /* pricing threads of the node */
    const char (*outVarNames)[33]; /* the run's output variables, in order */
    int32_t  outVarCount;
    const RollupCube* cubes;
    int32_t  cubeCount;
    int32_t  totalHorizons;     /* H, over every cube */
    int32_t  maxStates;         /* the most market states of a cube on this node */
    int32_t  worker;            /* the node's worker number, for messages */
};

/*
** A pricing thread's roll-up values: per hierarchy node a block of
** horizons x rowsPerHorizon rows (one per market state of the thread), one
** double per output variable; and the thread's states per cube.
*/
struct RollupThreadStore {
    const int32_t* states;      /* per cube: the thread's market states */
    double* const* nodeValues;  /* per node index: its block */
    int32_t  rowsPerHorizon;
};
/* The threads the driver hands to the ranked-value start. */
struct RollupThreads {
    const RollupThreadStore* threads;
    int32_t  count;
};

/* The index a variable name table gives the name of n characters (trailing blanks aside), -1 when it is not there. */
int32_t RollupVarIndex(struct QovRskHash* names, const char* name, int32_t n);

/* The run's shape of the node of an andrith instance (word 130), or null. */
const RollupRun* rskNodeRollupRun(void** inst);

/* Registers the class "ROLLUP" with its nine methods with the executor's compiler. */
QovStatus InstallRollupObject(CmpExecutor* x);
/* InstallRollupObject, then declares "_rollup_" (message 154 when it cannot be); kind 9's installer. */
QovStatus qovrskInstallRollupObject(CmpExecutor* x);
/*
** Slot 102: gather and sort, for hierarchy node `node`, the values over
** all market states of every output variable method `method` ranks, with
** their ranks. 0, or 1 without memory (message 673); nothing to do without
** ranked values.
*/
int32_t qovrskRUStartRankValsForMethod(CmpExecutor* x, const RollupThreads* threads, int32_t method, int32_t node);
/* Slot 103: the node's ranked values are done (their vectors are kept). */
int32_t qovrskRUFinishRankValsForMethod(CmpExecutor* x);
/* 1 when a roll-up method of the executor ranks values (a getRankedValues call site was accepted). */
int32_t qovrskRollupRanked(CmpExecutor* x);
/* The ranked-value data of an executor goes with it (its destruction). */
void qovrskRollupRelease(CmpExecutor* x);

}  // extern "C"
