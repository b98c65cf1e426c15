/*
** qovegraph, the host's graph extension, loaded by name ("qovegraph"): a
** graph object, a network on it with numbered properties, and arc sets
** whose arcs carry numbered properties (60: the cost). The solver extension
** qovgror solves an arc set as an assignment. Used by the selection of
** stored cube parts.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

struct QovegArcSet;
struct QovegNetwork;

/* An arc set: arcs in insertion order (their numbers from 0). */
struct QovegArcSet {
    uint32_t tag;                                                       /* 0: QOVEG_ARCSET_TAG */
    int32_t  reserved;
    void*    host;                                                      /* 8 */
    /* 16: a new arc (from, to): its number, or -1 without memory or for a negative node */
    int64_t   (*addArc)(QovegArcSet* a, int64_t from, int64_t to);
    /* 24: set a property of an arc (60: its cost): 0, or QOV_S_BADARG for an arc that does not exist */
    QovStatus (*setArcProperty)(QovegArcSet* a, int64_t arc, int32_t property, double value);
    /* 32: read it back (0 when never set) */
    QovStatus (*arcProperty)(QovegArcSet* a, int64_t arc, int32_t property, double* out);
    /* 40: the arc's two end nodes */
    QovStatus (*arcEnds)(QovegArcSet* a, int64_t arc, int64_t* from, int64_t* to);
    int64_t   (*arcCount)(QovegArcSet* a);                              /* 48 */
    void      (*destroy)(QovegArcSet* a);                               /* 56 */
};
static_assert(offsetof(QovegArcSet, addArc) == 16);
static_assert(offsetof(QovegArcSet, destroy) == 56);

struct QovegNetwork {
    uint32_t tag;                                                       /* 0: QOVEG_NETWORK_TAG */
    int32_t  reserved;
    void*    host;                                                      /* 8 */
    /* 16: set a network property (60 and 3: switches, 2: the number of arcs to expect) */
    QovStatus (*setProperty)(QovegNetwork* n, int32_t property, int64_t value);
    /* 24: an arc set, sized for about sources x fanout arcs; null without memory */
    QovegArcSet* (*createArcSet)(QovegNetwork* n, int64_t sources, int64_t fanout);
    void (*destroy)(QovegNetwork* n);                                   /* 32 */
};
static_assert(offsetof(QovegNetwork, createArcSet) == 24);

struct QovegGraph {
    uint32_t tag;                                                       /* 0: QOVEG_GRAPH_TAG */
    int32_t  reserved;
    void*    host;                                                      /* 8 */
    void (*setJournal)(QovegGraph* g, QOVJournal* j);                   /* 16 */
    QovegNetwork* (*createNetwork)(QovegGraph* g);                      /* 24: null without memory */
    void (*destroy)(QovegGraph* g);                                     /* 32 */
};
static_assert(offsetof(QovegGraph, createNetwork) == 24);

inline constexpr uint32_t QOVEG_GRAPH_TAG   = 0x68707267u; /* "grph" */
inline constexpr uint32_t QOVEG_NETWORK_TAG = 0x6b74656eu; /* "netk" */
inline constexpr uint32_t QOVEG_ARCSET_TAG  = 0x73637261u; /* "arcs" */
inline constexpr int32_t  QOVEG_PROP_COST   = 60;

struct QovegraphExt {
    ExtensionRec base;                                                  /* 0 */
    QovegGraph* (*createGraph)(QovegraphExt* x);                        /* 80: null without memory */
};
static_assert(offsetof(QovegraphExt, createGraph) == 80);

/* ------------------------------------------------------------ The solver */

struct QovgrSolver {
    uint32_t tag;                                                       /* 0: QOVGR_SOLVER_TAG */
    int32_t  reserved;
    void*    host;                                                      /* 8 */
    void (*setJournal)(QovgrSolver* s, QOVJournal* j);                  /* 16 */
    QovStatus (*setOption)(QovgrSolver* s, int32_t option, int64_t value); /* 24: 100: 0 */
    /*
    ** 32: solve the arc set as an assignment: every node that starts an arc
    ** is the start of exactly one solution arc, no other node ends two, and
    ** the total cost is the least possible. Among assignments of least cost
    ** the one whose arc numbers, source by source in ascending order, are
    ** lexicographically smallest (so a source takes the first free arc in
    ** insertion order). QOV_S_FAILED when no such assignment exists.
    */
    QovStatus (*solve)(QovgrSolver* s, QovegArcSet* arcs);
    /* 40: the solution (kind 1102): the number of arcs and their numbers, valid until the next solve */
    QovStatus (*result)(QovgrSolver* s, int32_t kind, int64_t* count, const int64_t** arcs);
    void (*destroy)(QovgrSolver* s);                                    /* 48 */
};
static_assert(offsetof(QovgrSolver, solve) == 32);

inline constexpr uint32_t QOVGR_SOLVER_TAG = 0x766c6f73u; /* "solv" */
inline constexpr int32_t  QOVGR_RESULT_ARCS = 1102;

struct QovgrorExt {
    ExtensionRec base;                                                  /* 0 */
    QovgrSolver* (*createSolver)(QovgrorExt* x, int32_t kind);          /* 80: kind 1; null without memory */
};
static_assert(offsetof(QovgrorExt, createSolver) == 80);

}  // extern "C"
