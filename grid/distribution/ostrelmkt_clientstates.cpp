/*
** Step 18 of the market states: the client's states received on the General
** and dealt to the Captains, and the Captains' half that takes its share.
** The node's step table calls both halves.
*/
#include "grid/distribution/ostrelmkt.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "grid/node/rskvarindex.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/stats/qovrskvec.h"
#include "grid/pricing/qovrsaoutv.h"
#include "qov/ext/qoveavl.h"
#include "qovext.h"
#include "qovjnl.h"

#include "grid/distribution/ostrelmkt_internal.h"

using namespace ostrelmkt_internal;

/* ======================================================= Step 18 */

namespace {

// Without an active table a Captain counts as active.
bool isActive(const GeneralNode* g, int32_t r) { return g->active == nullptr || g->active[r] != 0; }

/* An int32 to every Captain: one broadcast when every Captain holds every state, else one send each. */
void toCaptains(NodeState* ns, int32_t v) {
    // Sender and receiver must take the same branch: fromGeneral chooses its call by the same
    // flag, and a broadcast does not pair with a point-to-point receive.
    if (ns->allStates) {
        ostrelBcastInt(&v, ns->ownRank);
        return;
    }
    for (int32_t r = 0; r < ns->captains; ++r) ostrelSendInt(v, r);
}

/* The Captain's mirror of toCaptains. */
int32_t fromGeneral(NodeState* ns) {
    int32_t v = 0;
    if (ns->allStates) ostrelBcastInt(&v, ns->generalRank);
    else ostrelRecvInt(&v, ns->generalRank);
    return v;
}

}  // namespace

// Sends the Captains the mode, then per record a count of doubles and the values, then a closing
// number of 0 or less that ends the loop in CpnReceiveMarketStates. Read failures and refused
// records still lead to that closing number, since a Captain waiting for its next count would
// otherwise block.
QovStatus GeneralReceiveMarketStates(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t V = ns->options.userStates != 0 ? ns->options.marketRowWidth : riskFactors(ns);
    double* buf = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(V > 0 ? V : 1) * 8));
    const int32_t A = ns->activeCount > 0 ? ns->activeCount : 1, S = ns->stateCount, H = ns->horizons;
    // The first S % A active Captains take one state more: 10 states over 3 Captains give 4, 3 and
    // 3. With allStates a single pass broadcasts S states.
    int32_t q = ns->allStates ? S : S / A, r = ns->allStates ? 0 : S % A;
    int32_t mode = 0;
    QovStatus st = ostrelReadInt(g, &mode);
    // The Captains are already waiting for the mode, so a failed read sends 0 in its place.
    toCaptains(ns, st == QOV_OK ? mode : 0);
    /* a record that cannot be taken: the client's rest is drained and every node stops */
    bool refused = st != QOV_OK || buf == nullptr;
    bool ended = st != QOV_OK;
    int32_t term = 0, record = 0;
    for (int32_t i = 0; i < ns->captains && !ended; ++i) {
        if (!isActive(g, i)) continue;
        const int32_t count = q + (r > 0 ? 1 : 0);
        if (r > 0) --r;
        // A state is H records, one per horizon; the product is taken in 64 bits.
        for (int64_t k = 0; k < static_cast<int64_t>(count) * H && !ended; ++k) {
            int32_t len = 0;
            if (ostrelReadInt(g, &len) != QOV_OK) {
                refused = ended = true;
                term = -1;
                break;
            }
            // A length of 0 closes the list early and is no error by itself; a negative one
            // becomes the closing number and leads to the controlled stop.
            if (len <= 0) {
                term = len;
                ended = true;
                break;
            }
            ++record;
            if (refused || static_cast<int64_t>(len) != 8LL * V) {
                // Reported for the first bad record alone, because refused is set right after it.
                if (!refused) nodeError(ns, L"Market state record %d has %d bytes instead of %d.", record, len, 8 * V);
                refused = true;
                QOVReadFromClient(ns->client, nullptr, len, nullptr);
                continue;
            }
            if (QOVReadFromClient(ns->client, buf, len, g->doubleMap) != QOV_OK) {
                refused = ended = true;
                term = -1;
                break;
            }
            // The client's length is in bytes, the one sent on is in doubles: 5 values arrive as
            // 40 and go on as 5.
            int32_t v = V;
            if (ns->allStates) {
                ostrelBcastInt(&v, ns->ownRank);
                ostrel_MPI_Bcast(buf, V, t->typeDouble, ns->ownRank, t->commWorld);
            } else {
                ostrelSendInt(v, i);
                ostrel_MPI_Send(buf, V, t->typeDouble, i, 0, t->commWorld);
            }
        }
        /* every Captain holds every state: one pass deals them all */
        if (ns->allStates) break;
    }
    // The expected number of records was read, so the client's end mark is still due. Here 0 is
    // expected, and a negative number is passed on as the closing number.
    if (!ended) {
        int32_t after = 0;
        if (ostrelReadInt(g, &after) != QOV_OK) after = -1;
        if (after != 0) {
            if (after > 0) nodeError(ns, L"The market states end with %d instead of 0.", after);
            refused = true;
        }
        if (after < 0) term = after;
    }
    // A refusal must reach the Captains as a negative number, or they would carry on while the
    // General stops.
    if (refused && term >= 0) term = -1;
    toCaptains(ns, term);
    release(ns, buf);
    if (term < 0) {
        qovlStatusToJnl(ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_ERROR, TWVS1_CONTROLLED_STOP);
        return TWVS1_CONTROLLED_STOP;
    }
    return QOV_OK;
}

// Takes records until a count of 0 or less arrives, filling states 0..share-1 horizon by horizon.
// A local failure is remembered but does not end the loop, because the General keeps sending up to
// its closing number.
QovStatus CpnReceiveMarketStates(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    c->changeMode = fromGeneral(ns);
    const int32_t share = c->isActive != 0 ? c->dealtStates : 0, H = ns->horizons;
    // Dealt factor values go behind the two leading doubles of a state; user states fill the row
    // from its start.
    const int32_t lead = ns->options.userStates != 0 ? 0 : 2;
    QovrskPrivate* q = computeOf(c);
    const int32_t width = stateWidth(q);
    const int32_t scratchWidth = ns->options.userStates != 0 ? ns->options.marketRowWidth : riskFactors(ns) + 2;
    double* scratch = nullptr;
    QovStatus st = QOV_OK;
    int32_t term = 0;
    for (int32_t s = 0;;) {
        bool done = false;
        for (int32_t h = 0; h < H; ++h) {
            const int32_t len = fromGeneral(ns);
            if (len <= 0) {
                term = len;
                done = true;
                break;
            }
            double* target = share > 0 ? GetMarketState(q, 0, s, h) : nullptr;
            int32_t room = target != nullptr ? width - lead : 0;
            if (target == nullptr) {
                // A Captain with no share still takes part in the broadcasts and needs somewhere
                // to receive; the buffer is made at the first such record.
                if (scratch == nullptr)
                    scratch = static_cast<double*>(
                        ostrelAlloc(ns, static_cast<uint64_t>(scratchWidth > 0 ? scratchWidth : 1) * 8));
                target = scratch;
                room = scratch != nullptr ? scratchWidth - lead : 0;
            }
            /* a record that does not fit is taken and dropped */
            QovStatus moved = QOV_OK;
            // The receive is issued even when the record does not fit, which keeps counts and
            // values in step with the sender.
            double* into = len <= room && target != nullptr ? target + lead : nullptr;
            if (ns->allStates)
                qovrSendRecvBcast(into, len, t->typeDouble, ns->generalRank, -1, t->commWorld, ns->ownRank, &moved);
            else
                qovrSendRecvBcast(into, len, t->typeDouble, ns->generalRank, ns->ownRank, t->commWorld, ns->ownRank,
                                  &moved);
            // The first failure is kept: no memory when there was no target, a bad argument when
            // the record was longer than its room.
            if (into == nullptr && st == QOV_OK) st = target == nullptr ? QOV_S_NOMEM : QOV_S_BADARG;
        }
        if (done) break;
        // Wrapping keeps s within this Captain's share; with a share of 0 it stays 0.
        if (++s >= share) s = 0;
    }
    release(ns, scratch);
    // A stop ordered by the General outranks a local failure.
    if (term < 0) return TWVS1_CONTROLLED_STOP;
    return st;
}
