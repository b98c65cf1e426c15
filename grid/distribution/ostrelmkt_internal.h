/*
** Internal declarations of the market-state module (ostrelmkt*.cpp): the
** small helpers every step half of the module shares. Not for includers
** outside the module; ostrelmkt.h is their header.
*/
#pragma once

#include "grid/distribution/ostrelmkt.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "grid/node/rskvarindex.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/objrollup.h"
#include "methods/qovrskinst.h"
#include "grid/stats/qovstuser.h"
#include "grid/stats/qovrskvec.h"
#include "grid/pricing/qovrsaoutv.h"
#include "qov/ext/qoveavl.h"
#include "qovext.h"
#include "qovjnl.h"

namespace ostrelmkt_internal {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline void release(NodeState* ns, void* block) {
    if (block != nullptr) ns->base.pool->free(ns->base.pool, block);
}

inline bool generic(const NodeState* ns) { return (ns->options.runFlags & OSTREL_RUN_GENERIC) != 0; }

inline int32_t riskFactors(const NodeState* ns) { return ns->cubes != nullptr ? ns->cubes[0].riskFactors : 0; }
inline int32_t stateMethod(const NodeState* ns) { return ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0; }

/* A note of the node journal, skipped when "GENERIC" is in force. */
inline void note(NodeState* ns, const QOVChar* fmt, int32_t a, int32_t b = 0, int32_t c = 0) {
    if (generic(ns) || ns->errJnl == nullptr) return;
    qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE, fmt, 0, a, b, c);
}

/* Doubles of one state record of the compute object. */
inline int32_t stateWidth(const QovrskPrivate* q) {
    return q != nullptr && q->threads != nullptr && q->threadCount > 0 ? q->threads[0]->stateWidth : 0;
}

/* Start of row i of a packed upper triangle over rows 0..n (row i holds n + 1 - i doubles). */
inline int64_t rowStart(int64_t n, int64_t i) { return i * (n + 1) - i * (i - 1) / 2; }

/* An int32 broadcast from root on the communicator of all nodes. */
inline int32_t takeIntFrom(int32_t root) {
    int32_t v = 0;
    ostrelBcastInt(&v, root);
    return v;
}

/* One int32 to dest on comm, tag 0. */
inline void sendIntOn(int32_t v, int32_t dest, QovGridHandle comm) {
    ostrel_MPI_Send(&v, 1, ostrelTable()->typeInt32, dest, 0, comm);
}

/* The Captain owning X'X row i: the lowest rank whose rows hold it (-1: none). */
inline int32_t rowOwner(const CaptainNode* c, int32_t i) {
    for (int32_t r = 0; r < c->node->captains; ++r)
        if (i >= c->rows[r].firstRow && i < c->rows[r].endRow) return r;
    return -1;
}

}  // namespace ostrelmkt_internal
