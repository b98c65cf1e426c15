/*
** The market-state steps of the grid node: the horizons (step 1), the deal
** of the states over the Captains (2), the normal draws (4), the base row
** (20) and its way back to the client (21), and the state-generation
** variables (23). GeneralTask and CaptainTask call the two halves of each.
*/
#include "grid/node/ostrel_internal.h"

#include <climits>
#include <cstring>

#include "grid/node/rskvarindex.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovnr.h"
#include "zmrs.h"
#include "grid/stats/qovrsknum.h"

using namespace ostrelnode;

namespace ostrelnode {

/* ------------------------------------------------------------- Step 1 */

QovStatus genHorizons(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    // A failed read is broadcast as 0, so no arrays follow and the General still returns its read
    // error at the end. A negative count from the client is broadcast as -1 and ends the step
    // here.
    if (st != QOV_OK || n < 0) n = st != QOV_OK ? 0 : -1;
    ostrelBcastInt(&n, t->generalRank);
    if (n < 0) return QOV_S_BADARG;
    if (n > 0) {
        ostrelFree(ns, ns->horizonDays);
        ostrelFree(ns, ns->horizonValues);
        ns->horizonDays = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        // The relay is called even when the allocation gave null, because the Captains have been
        // told the count and take part in both array transfers. The missing memory then takes the
        // place of the relay's own status.
        QovStatus got = relayBytes(g, reinterpret_cast<char*>(ns->horizonDays), static_cast<int64_t>(n) * 4, g->intMap,
                                   t->typeInt32);
        if (st == QOV_OK) st = ns->horizonDays == nullptr ? QOV_S_NOMEM : got;
        // The last entry of the list becomes the last horizon, which genDraws later multiplies by
        // the number of factors.
        if (ns->horizonDays != nullptr) g->lastHorizon = ns->horizonDays[n - 1];
        ns->horizonValues = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
        got = relayBytes(g, reinterpret_cast<char*>(ns->horizonValues), static_cast<int64_t>(n) * 8, g->doubleMap,
                         t->typeDouble);
        if (st == QOV_OK) st = ns->horizonValues == nullptr ? QOV_S_NOMEM : got;
    }
    // There is at least one horizon: counts of 0 and 1 both give 1, a count of 5 gives 5.
    ns->horizons = n > 1 ? n : 1;
    return st;
}

// Takes the count, the days and the values in the order in which genHorizons sends them. The two
// transfers are made even when an allocation failed, so that this rank stays in step with the
// others.
QovStatus cpnHorizons(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    if (cpnStepCount(&n) != QOV_OK) return QOV_S_BADARG;
    QovStatus st = QOV_OK;
    if (n > 0) {
        ostrelFree(ns, ns->horizonDays);
        ostrelFree(ns, ns->horizonValues);
        ns->horizonDays = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        ns->horizonValues = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
        qovrSendRecvBcast(ns->horizonDays, n, t->typeInt32, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
        qovrSendRecvBcast(ns->horizonValues, n, t->typeDouble, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
        // A null receive buffer can only come from the allocations above, so its status is turned
        // into the out-of-memory one.
        if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
    }
    ns->horizons = n > 1 ? n : 1;
    return st;
}

}  // namespace ostrelnode

/* ------------------------------------------------------------- Step 2 */

void ostrelStateShare(const GeneralNode* g, int32_t r, int32_t total, int32_t* count, int32_t* first) {
    // Splits the total as evenly as possible over the active Captains, the first total % groups
    // slots taking one state more. For 10 states and 3 Captains, the counts are 4, 3 and 3 and the
    // first states, counted from 1, are 1, 5 and 8.
    const NodeState* ns = g->node;
    const int32_t groups = ns->activeCount > 0 ? ns->activeCount : 1;
    // Without a slot table the rank itself is the slot. A negative slot or an inactive Captain
    // gets count 0 and first state 0.
    const int32_t slot = g->slots != nullptr ? g->slots[r] : r;
    int32_t n = 0, from = 0;
    if (slot >= 0 && (g->active == nullptr || g->active[r] != 0)) {
        if (ns->allStates) {
            n = total;
            from = 1;
        } else {
            n = total / groups + (slot < total % groups ? 1 : 0);
            // Slots before this one hold slot * (total / groups) states plus one extra for each of
            // them that took part of the remainder. Slot 2 of the example gets 1 + 2 * 3 + 1 = 8.
            from = 1 + slot * (total / groups) + (slot < total % groups ? slot : total % groups);
        }
    }
    *count = n;
    if (first != nullptr) *first = from;
}

// Sends three integers: the count, the second count and the first state. cpnDealStates receives
// them in this order with nothing to tell them apart, so both sides must change together. The
// first state belongs to the main total; that of the second total is not sent.
void ostrelSendStateShare(const GeneralNode* g, int32_t r, int32_t total, int32_t secondTotal, int32_t* count,
                          int32_t* second) {
    int32_t first = 0;
    ostrelStateShare(g, r, total, count, &first);
    ostrelStateShare(g, r, secondTotal, second, nullptr);
    ostrelSendInt(*count, r);
    ostrelSendInt(*second, r);
    ostrelSendInt(first, r);
}

namespace ostrelnode {

QovStatus genDealStates(GeneralNode* g) {
    NodeState* ns = g->node;
    ostrelFree(ns, g->dealtStates);
    ostrelFree(ns, g->dealtSecond);
    g->dealtStates = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    g->dealtSecond = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    // An allocation failure is only remembered here. The loop below still sends to every Captain,
    // since each one waits for its three integers.
    QovStatus st = g->dealtStates == nullptr || g->dealtSecond == nullptr ? QOV_S_NOMEM : QOV_OK;
    const int32_t S = ns->stateCount, T = ns->secondTotal;
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t count = 0, second = 0;
        ostrelSendStateShare(g, r, S, T, &count, &second);
        // The counts are kept for genDraws, which sizes each Captain's draws from dealtStates.
        if (st == QOV_OK) {
            g->dealtStates[r] = count;
            g->dealtSecond[r] = second;
        }
    }
    return st;
}

// None of the three receives depends on the status, so a failure in between leaves no integer
// behind that a later receive would take for its own.
QovStatus cpnDealStates(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t G = ostrelTable()->generalRank;
    ostrelRecvInt(&c->dealtStates, G);
    QovStatus st = ValueSet(c, VALUESET_STATE_COUNT, c->dealtStates, nullptr);
    ostrelRecvInt(&c->dealtSecond, G);
    // The risk factors are allocated only after the state count was accepted, and only for a
    // pricing run or a load of values with user states. The allocation is the last condition, so
    // it is not attempted in other runs.
    if (st == QOV_OK &&
        (ns->options.runType == OSTREL_TASK_PRICE ||
         (ns->options.runType == OSTREL_TASK_LOAD_VALUES && ns->options.userStates != 0)) &&
        PerformTaskAllocateRfac(c, c->dealtStates) != QOV_OK) {
        printf("Allocate Risk Factors failed on Captain %d\n", ns->ownRank);
        st = QOV_S_BADARG;
    }
    ostrelRecvInt(&c->firstState, G);
    if (st == QOV_OK) st = ValueSet(c, VALUESET_STATE_OFFSET, c->firstState, nullptr);
    return st;
}

}  // namespace ostrelnode

namespace {

/* ------------------------------------------------------------- Step 4 */

/* Draws per market state of the state-generation method (0: no draws). */
int64_t drawsPerState(NodeState* ns, int32_t lastHorizon, int32_t factorRows, bool gbm) {
    // The General and the Captains each compute this number themselves, as only the state count k
    // travels with the draws. Both must use the same inputs, or the lengths of the transfer would
    // differ.
    const CubeRecord* c0 = ns->cubes;
    const int32_t m = c0 != nullptr ? c0->StateGenMethod : 0;
    if (m == 7) {
        // A count of Monte Carlo variables in the options takes precedence over the risk factors
        // of the first cube.
        const int32_t f =
            ns->options.monteVarCount >= 1 ? ns->options.monteVarCount : (c0 != nullptr ? c0->riskFactors : 0);
        return static_cast<int64_t>(f) * lastHorizon;
    }
    // With 4 factor rows and horizons at days 5 and 10, the GBM mode needs 4 * 10 = 40 draws per
    // state and the other mode 4 * 2 = 8. The widening before the product keeps it from
    // overflowing 32 bits.
    if (m == 6) return static_cast<int64_t>(factorRows) * (gbm ? lastHorizon : ns->horizons);
    return 0;
}

}  // namespace

namespace ostrelnode {

/*
** The General's normal draws, per Captain its k states times v draws: from
** the sampler (draw scheme 5) or from the uniform generator turned normal
** pairwise (one spare draw when v is odd, overwritten by the next state).
*/
QovStatus genDraws(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t m = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0;
    /* the factor rows: from the base Captain after the history path, the General's own after the client's matrix */
    int32_t rows = ns->factorRows;
    // This receive pairs with the send at the start of cpnDraws, which tests the same method and
    // the same flag. A change to one condition without the other would leave one side waiting or a
    // message untaken.
    if (m == 6 && (o.runFlags & OSTREL_RUN_COVARIANCE) == 0) ostrelRecvInt(&rows, ns->baseCaptain);
    ns->factorRows = rows;
    const int64_t v = drawsPerState(ns, g->lastHorizon, rows, (o.modeFlags & OSTREL_MODE_GBM) != 0);
    if (v < 0 || v > INT32_MAX) return QOV_S_BADARG;
    const bool sampler = o.drawScheme == 5;
    ZmrsSampler* zs = nullptr;
    ZranState uni;
    QovStatus st = QOV_OK;
    if (sampler) {
        zs = static_cast<ZmrsSampler*>(ostrelAlloc(ns, sizeof(ZmrsSampler)));
        if (zs == nullptr) st = QOV_S_NOMEM;
        else {
            zs->stream.seed_request = static_cast<double>(o.seed);
            if (zmrsrnd(zs) != 0) st = QOV_S_BADARG;
        }
    } else {
        zranui(&uni, o.seed);
    }
    double* buf = nullptr;
    int64_t room = 0;
    bool drawn = false;
    for (int32_t r = 0; r < ns->captains; ++r) {
        const int32_t k = g->dealtStates != nullptr ? g->dealtStates[r] : 0;
        const int64_t w = v * k;
        // When every Captain works on all states, the draws are made once and the same buffer is
        // sent to each of them. When the states are dealt, each Captain gets fresh draws that
        // continue the stream, so the order of the ranks is part of the result.
        if (k > 0 && st == QOV_OK && !(ns->allStates && drawn)) {
            // Room for the spare draw of the last state. With v = 3 and k = 2, the result has 6
            // draws but 7 are written: the first state fills 0 to 3, the second 3 to 6.
            const int64_t need = w + (!sampler && (v % 2) != 0 ? 1 : 0);
            // The buffer grows only when a Captain needs more than it holds. Its old content is
            // not copied, as it is refilled in full for this Captain.
            if (need > room) {
                ostrelFree(ns, buf);
                buf = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(need) * 8));
                room = buf != nullptr ? need : 0;
                if (buf == nullptr) st = QOV_S_NOMEM;
            }
            if (buf != nullptr && sampler) {
                zs->stream.buffer = buf;
                zs->stream.buffer_count = w;
                // The sampler fills the draws of all k states in one call and delivers normals, so
                // it needs neither pairs nor a spare draw.
                if (w > 0 && zs->fill.NORMAL(zs) != 0) st = QOV_S_BADARG;
            } else if (buf != nullptr && (m == 6 || m == 7)) {
                // The pairwise transformation needs an even number of uniforms, so an odd v is
                // raised by one: 3 becomes 4.
                const int64_t vv = v + (v % 2);
                for (int64_t s = 0; s < k && st == QOV_OK; ++s) {
                    double* at = buf + s * v;
                    if (zranu(&uni, vv, at) != 0) st = QOV_S_BADARG;
                    // The state's uniforms are turned normal before the next state is drawn. The
                    // next state then starts at its own offset and overwrites only the spare.
                    for (int64_t i = 0; i + 1 < vv && st == QOV_OK; i += 2) qovrskBoxMuller(at, i);
                }
            }
            drawn = true;
        }
        /* every Captain takes its count and its draws, also after a failure here */
        ostrelSendInt(k, r);
        // A Captain that was sent a count of 0 does not enter the transfer in cpnDraws, so none is
        // started for it.
        if (k != 0) {
            QovStatus moved = QOV_OK;
            qovrSendRecvBcast(buf, w, t->typeDouble, ns->ownRank, r, t->commWorld, ns->ownRank, &moved);
        }
    }
    ostrelFree(ns, buf);
    ostrelFree(ns, zs);
    return st;
}

// The counterpart of genDraws for a pricing run: the base Captain first reports its factor rows
// where the General waits for them, then each Captain takes its state count and, if that is not 0,
// its draws.
QovStatus cpnDraws(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    if (o.runType != OSTREL_TASK_PRICE) return QOV_OK;
    const int32_t m = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0;
    // The last day of the list, the same entry that genHorizons keeps as the General's last
    // horizon. Without a list it is 0.
    const int32_t last = ns->horizonDays != nullptr && ns->horizons > 0 ? ns->horizonDays[ns->horizons - 1] : 0;
    const int32_t rows = ns->factorRows;
    if (m == 6 && (o.runFlags & OSTREL_RUN_COVARIANCE) == 0 && ns->ownRank == ns->baseCaptain)
        ostrelSendInt(rows, t->generalRank);
    const int64_t v = drawsPerState(ns, last, rows, (o.modeFlags & OSTREL_MODE_GBM) != 0);
    if (ns->timerMark == 0) ns->timerMark = t->clockMs();
    int32_t k = 0;
    ostrelRecvInt(&k, t->generalRank);
    QovStatus st = QOV_OK;
    // The earlier draws are released only when new ones are coming. The length is computed here as
    // v * k and has to equal the one the General sends.
    if (k != 0) {
        ostrelFree(ns, c->draws);
        const int64_t n = v * k;
        c->draws = n > 0 ? static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8)) : nullptr;
        qovrSendRecvBcast(c->draws, n, t->typeDouble, t->generalRank, ns->ownRank, t->commWorld, ns->ownRank, &st);
        // The General still sends after a failed allocation here, so the transfer is entered with
        // a null buffer and its status is translated afterwards.
        if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
        if (st == QOV_OK) st = ValueSet(c, VALUESET_DRAWS, n, c->draws);
    }
    if (!generic(ns)) {
        const int64_t now = t->clockMs();
        qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE, L"Received random vectors from root node: %d ms.", 0,
                         static_cast<int32_t>(now - ns->timerMark));
        // The mark moves to the present so that the next timing does not include this step.
        ns->timerMark = now;
    }
    return st;
}

/* ------------------------------------------------------------- Step 20 */

QovStatus genBaseRow(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t width = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    int32_t b = 0;
    // The client sends the length of the row in bytes, not in values; 0 means that no row follows.
    QovStatus st = ostrelReadInt(g, &b);
    double* row = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(width) * 8));
    if (row == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    /* no row from the client: the base row is all missing values */
    const uint64_t missingBits = 0xFFFFFE0000000000ull;
    // The row is filled before the client's data is read, so the Captains also get missing values
    // when the count cannot be read or the length is refused.
    if (row != nullptr)
        for (int32_t i = 0; i < width; ++i) memcpy(&row[i], &missingBits, 8);
    if (st == QOV_OK && b != 0) {
        // The length must match exactly: a width of 12 needs 96 bytes. The product is formed in 64
        // bits, so a large width cannot wrap round to a matching number.
        if (b < 0 || static_cast<int64_t>(b) != static_cast<int64_t>(width) * 8) {
            // The bytes of a refused row are still read, without a target, so that they are not
            // taken for the data of the next read.
            if (b > 0) QOVReadFromClient(ns->client, nullptr, b, nullptr);
            nodeError(ns, L"The base market state of %d bytes does not have the %d values of a market state.", b,
                      width);
            st = QOV_S_BADARG;
        } else {
            st = QOVReadFromClient(ns->client, row, b, g->doubleMap);
        }
    }
    // The Captains wait for this broadcast in cpnBaseRow whatever happened above. Its status is
    // kept apart so that the first failure is the one returned.
    QovStatus moved = QOV_OK;
    qovrSendRecvBcast(row, width, t->typeDouble, t->generalRank, -1, t->commWorld, ns->ownRank, &moved);
    ostrelFree(ns, row);
    return st;
}

}  // namespace ostrelnode

namespace {

/*
** STRESS on a Captain with positions: the base case's lags from the
** environment's lag data, then the base case through the project's
** transformation methods (once a run). A project without lagged market
** variables and without transformation methods keeps the base case as it
** came. 0, or the lags' failure after message 203.
*/
QovStatus stressBaseCase(CaptainNode* c) {
    NodeState* ns = c->node;
    PricingProgram* p = ns->program;
    if (p == nullptr) return QOV_OK;
    // The lags come first because the transformation methods work on the base case with its lags
    // in place; if they fail, the methods are not run.
    const QovStatus st = PricingBaseCaseLags(c, p);
    if (st != QOV_OK) {
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(203));
        return st;
    }
    return RunBaseCaseRFTs(c);
}

}  // namespace

namespace ostrelnode {

QovStatus cpnBaseRow(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t width = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(c->stateRow, width, t->typeDouble, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
    if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
    if (st == QOV_OK) st = ValueSet(c, VALUESET_STATE_VECTOR, width, c->stateRow);
    // A base date in the options replaces the second value of the row. The width test keeps the
    // write inside the row.
    if (st == QOV_OK && ns->options.baseDate != 0.0 && width > 1) c->stateRow[1] = ns->options.baseDate;
    // The stress work comes last, on a row that has been received and accepted, and only on a
    // Captain that holds positions.
    if (st == QOV_OK && ns->options.runType == OSTREL_TASK_STRESS && c->holdsPositions != 0) st = stressBaseCase(c);
    return st;
}

/* ------------------------------------------------------------- Step 23 */

QovStatus genStateVars(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    // The value -1 tells the Captains that the count could not be read; they then fail without a
    // message of their own.
    if (st != QOV_OK) n = -1;
    ostrelBcastInt(&n, t->generalRank);
    if (st != QOV_OK) return st;
    // The count is checked after the broadcast. Each Captain makes the same comparison with its
    // own options and leaves too, so neither side enters the record transfers.
    if (n != ns->options.marketVarCount) {
        nodeError(ns, L"The client sent %d state-generation variables for a market-variable table of %d.", n,
                  ns->options.marketVarCount);
        return QOV_S_BADARG;
    }
    if (n <= 0) return QOV_OK;
    NameInfo* list = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    NameInfo one{};
    /* no room: each record is read into one scratch record and still broadcast */
    for (int32_t i = 0; i < n; ++i) {
        NameInfo* r = list != nullptr ? &list[i] : &one;
        // A failed read does not end the loop, since the Captains expect n broadcasts. The first
        // failure is kept and returned after the last record.
        QovStatus rd = ostrel_gridReadNameInfo(g, r, 1);
        if (rd != QOV_OK && st == QOV_OK) st = rd;
        rd = ostrel_bcastNameInfo(ns->base.pool, r, 1, t->generalRank, t->commWorld, ns->ownRank);
        if (rd != QOV_OK && st == QOV_OK) st = rd;
    }
    if (list == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    // The General only passes the records on; the Captains keep them.
    ostrelFree(ns, list);
    return st;
}

}  // namespace ostrelnode

namespace {

/*
** The risk factors of the state-generation variables (the records after
** the first two) looked up in the environment: their measurement levels
** become the compute object's risk-factor codes. Fewer records than
** factors, or a name the environment does not have, fails the step with a
** message naming it.
*/
QovStatus stateVarLevels(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t count = ns->cubes != nullptr ? ns->cubes[0].riskFactors : 0;
    // The first two records are not risk factors, so 3 factors need at least 5 records.
    if (c->stateVarCount < count + 2) {
        nodeError(ns, L"There are %d state-generation variables for %d risk factors.", c->stateVarCount, count);
        return QOV_S_BADARG;
    }
    if (count == 0) return QOV_OK;
    int32_t* index = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * 4));
    if (index == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        const NameInfo& v = c->stateVars[i + 2];
        // Names are fixed fields of 32 bytes without a sure terminator. Trailing blanks and zeros
        // are cut off, so a four-letter name followed by 28 blanks has length 4, and this length
        // also bounds the name in the message below.
        int32_t len = 32;
        while (len > 0 && (v.name[len - 1] == ' ' || v.name[len - 1] == 0)) --len;
        index[i] = rskVarLevel(ns->methodInstance, v.name, len);
        // A negative level means that the name was not found. The array has not been handed over
        // yet, so it is released here.
        if (index[i] < 0) {
            nodeError(ns, L"The state-generation variable %.*hs is not a risk factor of the environment.", len, v.name);
            ostrelFree(ns, index);
            return QOV_S_BADARG;
        }
    }
    // The array goes to the compute object and is not released here, unlike on the failure path
    // above.
    return ValueSet(c, VALUESET_VAR_INDEX, count, index);
}

}  // namespace

namespace ostrelnode {

QovStatus cpnStateVars(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t n = takeInt();
    if (n != ns->options.marketVarCount) {
        /* -1: the General failed to read the count and reports it */
        if (n >= 0)
            nodeError(ns, L"The General sent %d state-generation variables for a market-variable table of %d.", n,
                      ns->options.marketVarCount);
        return QOV_S_BADARG;
    }
    if (n < 1) return QOV_OK;
    NameInfo* list = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    // The transfer is made even if the list could not be allocated, because the General broadcasts
    // every record regardless.
    QovStatus st = bcastNameInfos(ns, list, n);
    c->stateVars = list;
    // Without a list the count is 0, so code that goes by the count does not read through the null
    // pointer.
    c->stateVarCount = list != nullptr ? n : 0;
    const int32_t m = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0;
    // Only state-generation methods 6, 8 and 9 need the levels of the factors, and a query run
    // needs none.
    if (st == QOV_OK && ns->options.runType != OSTREL_TASK_QUERY && (m == 6 || m == 8 || m == 9))
        st = stateVarLevels(c);
    return st;
}

/* ------------------------------------------------------------- Step 21 */

/* Step 21: the base Captain's transformed base row to the client. */
QovStatus genBaseRowBack(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    ostrelRecvInt(&n, ns->baseCaptain);
    // The base Captain sends its row right after this count, so a count that differs from the
    // expected width would make the two lengths of the transfer disagree. The whole communicator
    // is aborted instead.
    if (n < 0 || n != ns->options.marketRowWidth) {
        nodeError(ns, L"Worker %d sent a market state of %d values where %d were expected.", ns->baseCaptain, n,
                  ns->options.marketRowWidth);
        ostrel_MPI_Abort(t->commWorld, -1);
    }
    double* row = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
    QovStatus st = QOV_OK;
    // The transfer comes before the test for a null row, because the base Captain is already
    // sending and needs its counterpart.
    qovrSendRecvBcast(row, n, t->typeDouble, ns->baseCaptain, ns->ownRank, t->commWorld, ns->ownRank, &st);
    if (row == nullptr) return QOV_S_NOMEM;
    // The client gets the number of values first and then eight bytes for each: a count of 12 is
    // followed by 96 bytes.
    ostrelWriteInt(ns, n);
    QOVWriteToClient(ns->client, row, static_cast<int64_t>(n) * 8);
    ostrelFree(ns, row);
    return st;
}

QovStatus cpnBaseRowBack(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    // One Captain answers for all; the others leave before any transfer, and the General receives
    // from the base Captain alone.
    if (ns->ownRank != ns->baseCaptain) return QOV_OK;
    const int32_t n = ns->options.marketRowWidth;
    ostrelSendInt(n, t->generalRank);
    QovStatus st = QOV_OK;
    // The row sent is the one cpnBaseRow received and completed, so that step has to come before
    // this one.
    qovrSendRecvBcast(c->stateRow, n, t->typeDouble, ns->ownRank, t->generalRank, t->commWorld, ns->ownRank, &st);
    return st == OSTREL_S_NULLBUF ? QOV_S_NOMEM : st;
}

}  // namespace ostrelnode
