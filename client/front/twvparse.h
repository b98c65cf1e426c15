/*
** The statement interpreter of the client procedure: the task kinds of a
** run with their names and sets, and Parse, which hands each accepted
** statement of a RUN group to its handler. Implemented in twvparse.cpp;
** called by the RUN and QUIT callbacks.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/* Task kinds ("TASK"). */
enum TaskKind : int32_t {
    TWV_TASK_NONE        = -1,   /* "TASK" not given */
    TWV_TASK_PRICE       = 0,
    TWV_TASK_QUERY       = 1,
    TWV_TASK_CLEAN       = 2,
    TWV_TASK_RUNPROJECT  = 3,
    TWV_TASK_STRESS      = 4,
    TWV_TASK_SIMULATE    = 5,
    TWV_TASK_DISTRIBUTE  = 6,
    TWV_TASK_JOIN        = 7,
    TWV_TASK_MTM         = 8,
    TWV_TASK_REPAIR      = 9,
    TWV_TASK_PORTQUERY   = 10,
    TWV_TASK_REGISTER    = 11,
    TWV_TASK_REBALANCE   = 12,
    TWV_TASK_LOAD_VALUES = 13,
    TWV_TASK_CUBEINFO    = 14,
    TWV_TASK_UPDATECUBE  = 15
};

/* A set of task kinds: kind k is bit 1 << k; a kind outside 0..63 is in no set. */
typedef uint64_t TaskKindMask;
inline constexpr bool twvKindIn(int32_t kind, TaskKindMask mask) {
    return kind >= 0 && kind < 64 && ((mask >> kind) & 1u) != 0;
}
inline constexpr TaskKindMask TWV_KINDS_HIERARCHY   = 0x21d9;  /* HIERARCHY */
inline constexpr TaskKindMask TWV_KINDS_SCHEMA      = 0xa1c9;  /* SCHEMA */
inline constexpr TaskKindMask TWV_KINDS_PARAMETER   = 0x2149;  /* PARAMETER */
inline constexpr TaskKindMask TWV_KINDS_HORIZON_IDX = 0x2019;  /* horizon indexes of OUTALLPRICE */
inline constexpr TaskKindMask TWV_KINDS_THREADS     = 0x2041;  /* threads default of the RUN driver */
inline constexpr TaskKindMask TWV_KINDS_QUIET       = 0x2049;  /* quiet-flag defaults */
inline constexpr TaskKindMask TWV_KINDS_OUTVARS     = 0x2179;  /* OUTVARS lists */
/* PERFORMANCE and NODEINFO: PRICE, DISTRIBUTE, REBALANCE, LOAD_VALUES. */
inline constexpr TaskKindMask TWV_KINDS_GRID_SIZE   = 0x3041;

/* The constant name of the state's task kind ("UNKNOWN" above 15 and below 0). */
const char* TwvGetTaskName(const RGRDStr* state);

/*
** Interpret one accepted statement of a RUN group: recognise it by the
** leading characters of its name, check it against the task kind, and
** handle it or hand it on. Refusals write their notes and either drop the
** statement or end the procedure through HandleXexit.
*/
void Parse(RGRDStr* state, QovpStmtNode* node);

/* The PERFORMANCE, NODEINFO and TRACE handlers (also called directly by tests). */
void TwvPerformanceStmt(RGRDStr* state, QovpStmtNode* node);
void TwvNodeInfoStmt(RGRDStr* state, QovpStmtNode* node);
void TwvTraceStmt(RGRDStr* state, QovpStmtNode* node);
