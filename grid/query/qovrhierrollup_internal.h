/*
** What the files of the hierarchical roll-up (module qovrhierrollup) share
** among themselves: the statuses, the per-query state of the level passes
** and the task record of the children's sums, and the routines the option,
** the level passes, the roll-up methods and the gathering of parents call
** across. Not for includers outside the module.
*/
#pragma once

#include <cstdint>
#include <cstring>

#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/query/qovrskq.h"

namespace qovrhierrollup_internal {

constexpr QovStatus kNoMem = 0x803FC002u;
constexpr QovStatus kRefused = 0x803FC009u;

inline GridFunctionSlots* tb() { return ostrelTable(); }

inline double missingValue() {
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double d;
    memcpy(&d, &bits, 8);
    return d;
}
inline bool isMissing(double x) { return x != x; }

/* The per-query state of the passes on one Captain. */
struct Passes {
    NodeState* ns;
    QueryCubes* q;
    QOVPool* pool;
    const HierRollup* h;
    int32_t K;
    int32_t* sel;     /* the running selection (levels below the current one grouped) */
    int32_t grouped;  /* its grouping count */
    int32_t A;        /* code rows: the active cubes */
    int32_t W;        /* code columns: the query's values and extra values */
    bool spread;      /* by position over several Captains: a sub-portfolio's children lie on several */
    bool takesPart;   /* this Captain's sums are the query's */
    int32_t instVar;  /* the instrument class variable the leaves are summed by as well, -1 none */
    int32_t childVar; /* the children's class variable of the level being rolled when it is not a level's, -1 */
};

/* The children of a level added into their parents by the codes (the task record of kind 24). */
struct AddRun {
    const Passes* p;
    const ClTree* old;
    const int32_t* parentOf;
    ThreadQuerySamples* const* from;
    ThreadQuerySamples* const* to;
    const int32_t* codes;
    int32_t mode; /* HIER_MODE_OWN or HIER_MODE_SPREAD */
    int32_t threads;
};

/* The level passes' codes and sums (qovrhierrollup_passes.cpp). */
bool sumsEverything(const Passes& p);
void codesOf(const Passes& p, int32_t L, int32_t* codes);
bool anyMethod(const Passes& p, const int32_t* codes);
void mergeStats(InstStats& d, const InstStats& s);
ThreadQuerySamples* parentSamples(QOVPool* pool, const ThreadQuerySamples* s, int32_t nodes, int32_t A);
QovStatus HierRollupSkipLevels(ThreadCtx* tc);
QovStatus taskFailed(const Passes& p);
QovStatus addOnThreads(const Passes& p, const AddRun& add);

/* The levels computed by roll-up methods (qovrhierrollup_methods.cpp). */
QovStatus buildProgram(const Passes& p);
QovStatus levelCodes(const Passes& p, int32_t L, int32_t* codes);
bool tablesNameMethods(const Passes& p, int32_t* codes);
QovStatus computeByMethods(const Passes& p, int32_t x, const ClTree* old, const ClTree* nt, const int32_t* parentOf,
                           ThreadQuerySamples* const* from, ThreadQuerySamples* const* fresh, const int32_t* codes);

/* A level's parents gathered on their owners (qovrhierrollup_gather.cpp). */
bool levelNamesMethod(const HierRollup* h, int32_t x);
void addCells(ClCell* to, const ClCell* from, int32_t n);
ClNode* findOrAppend(ClTree* t, const int32_t* key, ClNode** last, bool* made);
QovStatus shareLevel(Passes& p, int32_t x, ClTree* old, const ClTree* nt, const int32_t* parentOf, const int32_t* keep,
                     int32_t kept, const int32_t* codes, int32_t netColumn, QovStatus st);

}  // namespace qovrhierrollup_internal
