/*
** Steps 3 and 24 of the market states: X'X accumulated from the history
** rows on the General and the Captains (step 3), the Captain-only
** elimination and factor phases over the rows each Captain owns, and the
** covariance sent by the client with its Cholesky factor (step 24). The
** node's step table and the Captain main call the step halves.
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

/* ======================================================= Step 3 */

QovStatus GenMakeXpX(GeneralNode* g) {
    // Reads length-prefixed rows from the client until a length of 0 and hands them to Captain 0,
    // which starts the chain in CovMakeXpX. A bad row ends the reading but not the sending,
    // because the Captains still expect m vectors.
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = riskFactors(ns), m = ns->options.historyRows;
    double* vec = static_cast<double*>(ostrelAlloc(ns, (static_cast<uint64_t>(n) + 1) * 8));
    if (vec == nullptr) return QOV_S_NOMEM;
    // The constant column: with a leading 1, row 0 of X'X collects the column sums that covScale
    // later turns into means.
    vec[0] = 1.0;
    QovStatus st = QOV_OK;
    int32_t sent = 0;
    for (;;) {
        int32_t len = 0;
        if ((st = ostrelReadInt(g, &len)) != QOV_OK) break;
        if (len == 0) break;
        if (static_cast<int64_t>(len) != 8LL * n || sent >= m) {
            nodeError(ns,
                      sent >= m ? L"History row %d is beyond the %d rows announced."
                                : L"History row %d has %d bytes instead of %d.",
                      sent + 1, sent >= m ? m : len, 8 * n);
            st = QOV_S_BADARG;
            break;
        }
        // Read behind the leading 1, which stays in place from row to row.
        if ((st = QOVReadFromClient(ns->client, vec + 1, len, g->doubleMap)) != QOV_OK) break;
        ostrel_MPI_Send(vec, n + 1, t->typeDouble, 0, 0, t->commWorld);
        ++sent;
    }
    /* the Captains count m rows: the rows not sent add nothing */
    for (int32_t k = 0; k <= n; ++k) vec[k] = kNaN;
    // With 100 rows announced and 97 sent, three vectors of NaN follow. CovMakeXpX turns them into
    // zeros with an empty mask, so neither the sums nor the column counts change, the constant
    // column included.
    for (; sent < m; ++sent) ostrel_MPI_Send(vec, n + 1, t->typeDouble, 0, 0, t->commWorld);
    release(ns, vec);
    return st;
}

// The rows run down a chain: Captain 0 receives from the General, and the others receive from the
// rank before them. Every Captain sees each row and adds it to the bands its own threads hold, so
// X'X is never gathered here.
QovStatus CovMakeXpX(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int64_t start = t->clockMs();
    const int32_t n = riskFactors(ns), m = ns->options.historyRows;
    const int32_t source = ns->ownRank == 0 ? ns->generalRank : ns->ownRank - 1;
    // -1 marks the end of the chain.
    const int32_t next = ns->ownRank + 1 < ns->captains ? ns->ownRank + 1 : -1;
    double* vec = static_cast<double*>(ostrelAlloc(ns, (static_cast<uint64_t>(n) + 1) * 8));
    uint8_t* present = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) + 1));
    QovStatus st = vec == nullptr || present == nullptr ? QOV_S_NOMEM : QOV_OK;
    for (int32_t k = 0; k < m && st == QOV_OK; ++k) {
        ostrel_MPI_Recv(vec, n + 1, t->typeDouble, source, 0, t->commWorld, nullptr);
        // Passed on before the missing values are replaced: the next Captain needs the NaNs to
        // build its own mask, and it can start while this one accumulates.
        if (next >= 0) ostrel_MPI_Send(vec, n + 1, t->typeDouble, next, 0, t->commWorld);
        /* missing values become 0 here, before the threads read the shared vector */
        for (int32_t j = 0; j <= n; ++j) {
            present[j] = std::isnan(vec[j]) ? 0 : 1;
            if (present[j] == 0) vec[j] = 0;
        }
        // The task carries the addresses of vec and present, which the next row overwrites, so the
        // threads must be done with both when PerformTask returns.
        ThreadTask task{};
        task.kind = TASK_COV_ACCUMULATE;
        task.index = k;
        task.data = vec;
        task.extra = present;
        if (PerformTask(computeOf(c), &task) != QOV_OK) {
            nodeError(ns, L"X'X accumulation failed for row %d.", k);
            st = QOV_S_BADARG;
        }
    }
    release(ns, vec);
    release(ns, present);
    if (st != QOV_OK) return st;
    note(ns, L"All timings apply to the last Worker (rank %d).", ns->ownRank);
    // The time includes waiting for rows from the rank before.
    note(ns, L"X'X accumulation (%d rows, %d columns): %d ms.", m, n, static_cast<int32_t>(t->clockMs() - start));
    return QOV_OK;
}

/* ======================================================= Captain-only phases */

QovStatus CovGetRowAssignments(CaptainNode* c) {
    // Leaves the same table of row ranges on every Captain. The later phases take their bounds
    // from it, so it has to come first.
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    OstrelRowAssignment& own = c->rows[ns->ownRank];
    // A Captain without a compute object publishes the empty range 0..0.
    own.firstRow = own.endRow = 0;
    QovrskPrivate* q = computeOf(c);
    if (q != nullptr) {
        ValueGet(q, CV_BAND_START, &own.firstRow, nullptr);
        ValueGet(q, CV_BAND_END, &own.endRow, nullptr);
    }
    // Each rank is the root for its own entry, so the Captains must run through the ranks in the
    // same order.
    for (int32_t k = 0; k < ns->captains; ++k)
        ostrel_MPI_Bcast(&c->rows[k], sizeof(OstrelRowAssignment), t->typeByte, k, ns->workers);
    return QOV_OK;
}

// Gaussian elimination as a pipeline over the ranks. Pivot rows before F come from the rank
// before, rows F..E-1 from this Captain's own bands. The loop ends at E because a row of the upper
// triangle is changed only by pivots up to its own number. Scaling follows once the elimination is
// finished.
QovStatus CovAdjustRows(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int64_t start = t->clockMs();
    const int32_t n = riskFactors(ns), m = ns->options.historyRows, rank = ns->ownRank;
    const int32_t F = c->rows[rank].firstRow, E = c->rows[rank].endRow;
    /* R counts row 0: n + 1 pivots at most, so that the last row is decided as well */
    const int32_t limit = m < n + 1 ? m : n + 1;
    // The last rank has nobody to pass rows or counts to.
    const bool last = rank == ns->captains - 1;
    double* p = static_cast<double*>(ostrelAlloc(ns, (static_cast<uint64_t>(n) + 1) * 8));
    if (p == nullptr) return QOV_S_NOMEM;
    ns->pivotCount = 0;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < E && st == QOV_OK; ++i) {
        // Row i holds columns i..n: with n = 4, row 1 has 4 doubles.
        const int32_t len = n + 1 - i;
        if (i < F) {
            ostrel_MPI_Recv(p, len, t->typeDouble, rank - 1, 0, ns->workers, nullptr);
        } else {
            /* the row as it is before its owner decides: every thread and the next Captain use this copy */
            const double* own = GetRow(computeOf(c), i, 0);
            if (own == nullptr) {
                st = QOV_S_BADARG;
                break;
            }
            memcpy(p, own, static_cast<size_t>(len) * 8);
        }
        // Sent before the local elimination, so that the next Captain works on the same pivot at
        // the same time.
        if (!last) ostrel_MPI_Send(p, len, t->typeDouble, rank + 1, 0, ns->workers);
        ThreadTask task{};
        task.kind = TASK_COV_ELIMINATE;
        task.index = i;
        task.data = p;
        const QovStatus res = PerformTask(computeOf(c), &task);
        // COV_S_ACCEPTED is a normal outcome here: a thread of this Captain took the row as a
        // pivot.
        if (res != QOV_OK && res != COV_S_ACCEPTED) st = QOV_S_BADARG;
        const int32_t owner = rowOwner(c, i);
        // The running count follows the row down the chain: the owner raises it, and the ranks
        // after it receive it from the rank before. Row and count share tag 0, so both sides must
        // keep the order of row first, then count.
        if (res == COV_S_ACCEPTED && owner == rank) ++ns->pivotCount;
        else if (owner < rank) ostrel_MPI_Recv(&ns->pivotCount, 1, t->typeInt32, rank - 1, 0, ns->workers, nullptr);
        if (!last) ostrel_MPI_Send(&ns->pivotCount, 1, t->typeInt32, rank + 1, 0, ns->workers);
        // The count was sent on just before, so the Captains still in the loop stop after the same
        // row. With 50 history rows and 200 factors the limit is 50; with 500 rows it is 201.
        if (ns->pivotCount >= limit) break;
    }
    if (st == QOV_OK) {
        ThreadTask task{};
        // Dividing by sqrt((c - 1) d) makes the products of the rows add up to covariances. With d
        // = 36 and c = 10 the root is 18, the diagonal becomes 2, and its square 4 is 36 / 9.
        task.kind = TASK_SCALE_ROWS;
        if (PerformTask(computeOf(c), &task) != QOV_OK) {
            nodeError(ns, L"The scaling of rows failed.");
            st = QOV_S_BADARG;
        }
    }
    release(ns, p);
    if (st == QOV_OK) note(ns, L"Row adjustment: %d ms.", static_cast<int32_t>(t->clockMs() - start));
    return st;
}

namespace {

/* Every Captain's accepted pivots, summed into the node's pivot counter. */
void sumPivots(CaptainNode* c) {
    // The count left by CovAdjustRows can differ between ranks, since a Captain leaves that loop
    // at its own last row. Summing the bands' own counts gives the Captains one common value,
    // which the loops of the next phases rely on to end together.
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t own = 0;
    if (computeOf(c) != nullptr) ValueGet(computeOf(c), CV_RANK, &own, nullptr);
    c->rows[ns->ownRank].pivots = own;
    ns->pivotCount = 0;
    for (int32_t k = 0; k < ns->captains; ++k) {
        ostrel_MPI_Bcast(&c->rows[k].pivots, 1, t->typeInt32, k, ns->workers);
        ns->pivotCount += c->rows[k].pivots;
    }
}

/* The status of a distribution of Lprime started at start (ms), its time noted when it succeeded. */
QovStatus lprimeNoted(NodeState* ns, QovStatus st, int64_t start) {
    // A failed distribution passes its status through without a note.
    if (st == QOV_OK)
        note(ns, L"Distributed Lprime to Workers (%d rows):  %d ms.", ns->options.historyRows,
             static_cast<int32_t>(ostrelTable()->clockMs() - start));
    return st;
}

}  // namespace

// For method 6: each Captain ends up with the whole factor in its own packed triangle. Rows keep
// their natural positions, so a rejected row leaves a gap and is marked in absent. The ranks go
// through the rows together, with one broadcast of the length and, for a kept row, one of its
// values.
QovStatus CovDistributeLPrime(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int64_t start = t->clockMs();
    const int32_t n = riskFactors(ns);
    sumPivots(c);
    const int32_t R = ns->pivotCount;
    double* P = nullptr;
    if (ValueGet(computeOf(c), CV_XPX, &P, nullptr) != QOV_OK || P == nullptr) return QOV_S_NOMEM;
    // One flag per risk factor. Only the 1s are written below, so the code relies on the block
    // starting out as zeros.
    int32_t* absent = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
    QovStatus st = absent == nullptr ? QOV_S_NOMEM : QOV_OK;
    int32_t counted = 0;
    ns->factorRows = 0;
    for (int32_t i = 0; i <= n; ++i) {
        const int32_t owner = rowOwner(c, i);
        int32_t len = 0;
        double* at = P + rowStart(n, i);
        if (owner == ns->ownRank) {
            // Asking to skip rejected rows gives null for them, and the length then stays 0.
            const double* row = GetRow(computeOf(c), i, 1);
            if (row != nullptr) {
                len = n + 1 - i;
                memcpy(at, row, static_cast<size_t>(len) * 8);
            }
        }
        // The length tells the other Captains whether a broadcast of values follows.
        ostrel_MPI_Bcast(&len, 1, t->typeInt32, owner, ns->workers);
        if (len <= 0) {
            // Row 0 holds the means and belongs to no factor, so row i maps to flag i - 1.
            if (i > 0 && absent != nullptr) absent[i - 1] = 1;
            continue;
        }
        /* a length that does not fit its row is taken and dropped */
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(len <= n + 1 - i ? at : nullptr, len, t->typeDouble, owner, -1, ns->workers, ns->ownRank,
                          &moved);
        if (len > n + 1 - i && st == QOV_OK) st = QOV_S_BADARG;
        if (i > 0) ++ns->factorRows;
        // Once R rows after row 0 are in place, the rest are marked absent. With n = 5, R = 3 and
        // rows 1, 2 and 4 kept, the flags end as 0, 0, 1, 0, 1. The ranks share both numbers and
        // so leave at the same row.
        if (i > 0 && ++counted == R) {
            for (int32_t r = i + 1; r <= n && absent != nullptr; ++r) absent[r - 1] = 1;
            break;
        }
    }
    const int32_t* flags = absent;
    // Hands the flags to the compute object; they are not released here.
    if (absent != nullptr) ValueSet(computeOf(c), CV_RF_MAP, &flags);
    return lprimeNoted(ns, st, start);
}

// Gathers the factor on the base Captain alone, packed without gaps for rejected rows. Per row the
// base Captain asks the owner, gets a length and then the values; the remaining ranks only join
// the closing broadcast.
QovStatus CovSendLPrimeToBaseCpn(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int64_t start = t->clockMs();
    const int32_t n = riskFactors(ns), B = ns->baseCaptain, rank = ns->ownRank;
    sumPivots(c);
    const int32_t R = ns->pivotCount;
    double* P = nullptr;
    QovStatus st = QOV_OK;
    // Without the triangle the base Captain still goes through the exchanges, because the owners
    // wait for its requests.
    if (rank == B && (ValueGet(computeOf(c), CV_XPX, &P, nullptr) != QOV_OK || P == nullptr)) st = QOV_S_NOMEM;
    int32_t stored = 0;
    int64_t write = 0;
    for (int32_t j = 0; j <= n; ++j) {
        const int32_t owner = rowOwner(c, j);
        const int32_t full = n + 1 - j;
        if (rank == B) {
            int32_t len = 0;
            // The row goes into the next free slot, shifted so that its columns line up. With n =
            // 4 and row 1 rejected, row 2 lands at 5 + (2 - 1) = 6: slot 1 covers columns 1..4 at
            // 5..8, and columns 2..4 fill 6..8.
            double* at = P != nullptr ? P + write + (j - stored) : nullptr;
            if (owner == B) {
                const double* row = GetRow(computeOf(c), j, 1);
                if (row != nullptr && at != nullptr) {
                    len = full;
                    memcpy(at, row, static_cast<size_t>(len) * 8);
                }
            } else {
                sendIntOn(1, owner, ns->workers);
                ostrel_MPI_Recv(&len, 1, t->typeInt32, owner, 0, ns->workers, nullptr);
                if (len > 0) {
                    QovStatus moved = QOV_OK;
                    qovrSendRecvBcast(len == full ? at : nullptr, len, t->typeDouble, owner, B, ns->workers, rank,
                                      &moved);
                    // The first failure is kept, a wrong length before a failed transfer.
                    if ((len != full || moved != QOV_OK) && st == QOV_OK) st = len != full ? QOV_S_BADARG : QOV_S_NOMEM;
                }
            }
            if (len == full) {
                // The slot's full length is added, not the row's: a slot starts at column stored,
                // which may lie before column j.
                write += n + 1 - stored;
                ++stored;
            }
        } else if (rank == owner) {
            // The owner's half must mirror the base Captain's order: request in, length out, then
            // the values if there are some.
            int32_t ask = 0;
            ostrel_MPI_Recv(&ask, 1, t->typeInt32, B, 0, ns->workers, nullptr);
            const double* row = GetRow(computeOf(c), j, 1);
            const int32_t len = row != nullptr ? full : 0;
            sendIntOn(len, B, ns->workers);
            if (len > 0) ostrel_MPI_Send(row, len, t->typeDouble, B, 0, ns->workers);
        }
        // Only the base Captain knows how many rows are stored; the others need the number to
        // leave the loop at the same row.
        ostrel_MPI_Bcast(&stored, 1, t->typeInt32, B, ns->workers);
        // Row 0 is counted in stored, hence R + 1.
        if (stored == R + 1) break;
    }
    return lprimeNoted(ns, st, start);
}

// Multiplies the gathered factor with its transpose to get the covariance matrix and puts it into
// the first cube record. Captains other than the base one have nothing to do.
QovStatus CovAssembleFromLPrime(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->ownRank != ns->baseCaptain || ns->cubes == nullptr) return QOV_OK;
    const int64_t n = riskFactors(ns);
    // Below row 0 the triangle has n rows, so a larger pivot count is cut to n.
    const int64_t R = ns->pivotCount < n ? ns->pivotCount : n;
    double* P = nullptr;
    if (ValueGet(computeOf(c), CV_XPX, &P, nullptr) != QOV_OK || P == nullptr) return QOV_S_NOMEM;
    // Skips row 0, the n + 1 doubles of the means.
    const double* U = P + (n + 1);
    // Doubles in the first R rows: with n = 4 and R = 2 that is 8 - 1 = 7, rows of 4 and 3.
    const int64_t scan = R * n - R * (R - 1) / 2;
    for (int64_t e = 0; e < scan; ++e)
        if (std::isnan(U[e])) {
            nodeError(ns,
                      L"Generating a covariance matrix from the input historical data failed. The analysis "
                      L"cannot continue.");
            return QOV_S_BADARG;
        }
    CubeRecord& cube = ns->cubes[0];
    release(ns, cube.covariance);
    // Cleared before the allocation, so that a failure leaves the cube without a matrix and not
    // with a released pointer.
    cube.covariance = nullptr;
    cube.covCount = 0;
    cube.covPresent = 0;
    double* V =
        static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n * (n + 1) / 2 > 0 ? n * (n + 1) / 2 : 1) * 8));
    if (V == nullptr) return QOV_S_NOMEM;
    cube.covariance = V;
    cube.covCount = n * (n + 1) / 2;
    // Element (s, k) of the packed upper triangle, valid for k >= s. With n = 4, u(1, 1) is entry
    // 1 + 1 * 6 / 2 = 4, right after the four of row 0.
    auto u = [&](int64_t s, int64_t k) { return U[k + s * (2 * n - s - 1) / 2]; };
    for (int64_t j = 0; j < n; ++j)
        for (int64_t k = 0; k <= j; ++k) {
            double sum = 0;
            // Rows after k have no entry in column k, so the sum ends at k or at the last stored
            // row, whichever comes first.
            const int64_t top = R - 1 < k ? R - 1 : k;
            for (int64_t s = 0; s <= top; ++s) sum += u(s, j) * u(s, k);
            V[zisub(j, k)] = sum;
        }
    // U points into this storage, so it may go only after the last sum.
    FreeXpX(computeOf(c));
    if (cube.StateGenMethod == 10) cube.covPresent = 1;
    return QOV_OK;
}

// The phases talk to the other Captains, so all of them must come through here with the same
// method. Method 6 spreads the factor to each Captain; otherwise the base Captain gathers it and
// builds the matrix.
QovStatus CovCaptainPhases(CaptainNode* c) {
    QovStatus st = CovGetRowAssignments(c);
    if (st == QOV_OK) st = CovAdjustRows(c);
    if (st != QOV_OK) return st;
    if (stateMethod(c->node) == 6) return CovDistributeLPrime(c);
    st = CovSendLPrimeToBaseCpn(c);
    return st == QOV_OK ? CovAssembleFromLPrime(c) : st;
}

/* ======================================================= Step 24 */

namespace {

/*
** The lower Cholesky factor of the packed matrix a (n x n) in place; a
** diagonal at or below 1e-8 marks its factor singular (flag 1) and zeroes
** its column. Returns the number of factors that are not singular.
*/
int32_t choleskyInPlace(double* a, int32_t n, int32_t* singular) {
    // Works column by column and subtracts each finished column from the rest of the triangle. For
    // the matrix 4; 2, 5 the first diagonal becomes 2, the entry below it 1, the last diagonal 5 -
    // 1 = 4 and then 2.
    int32_t good = n;
    for (int32_t i = 0; i < n; ++i) {
        double& d = a[zisub(i, i)];
        if (d <= 1e-8) {
            singular[i] = 1;
            --good;
            if (d >= -1e-8) d = 0;
            // A zero column takes nothing from the later ones, so the factorization goes on
            // without this factor.
            for (int32_t j = i + 1; j < n; ++j) a[zisub(j, i)] = 0;
            continue;
        }
        singular[i] = 0;
        d = std::sqrt(d);
        for (int32_t j = i + 1; j < n; ++j) a[zisub(j, i)] /= d;
        // Must follow the division above, since it uses the finished column i.
        for (int32_t k = i + 1; k < n; ++k)
            for (int32_t j = k; j < n; ++j) a[zisub(j, k)] -= a[zisub(j, i)] * a[zisub(k, i)];
    }
    return good;
}

}  // namespace

// Receives the packed lower triangle from the client and broadcasts either its factor (method 6)
// or the matrix itself. The order is sync, length, then the data, and CpnCovData has to make the
// same calls in the same order.
QovStatus GeneralCovData(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = riskFactors(ns), G = ns->ownRank;
    // The diagonal is included: 3 factors need 6 entries.
    const int64_t expected = static_cast<int64_t>(n) * (n + 1) / 2;
    int32_t L = 0;
    QovStatus st = ostrelReadInt(g, &L);
    if (st == QOV_OK && (L < 1 || L != expected)) {
        nodeError(ns, L"The covariance matrix has %d entries instead of %d.", L, static_cast<int32_t>(expected));
        st = QOV_S_BADARG;
    }
    double* a = st == QOV_OK ? static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(L) * 8)) : nullptr;
    if (st == QOV_OK && a == nullptr) st = QOV_S_NOMEM;
    // Settles before the rows are read whether the nodes go on; after a failure here no broadcast
    // follows on either side.
    if (ostrelCapAndGenSync(G, st != QOV_OK ? 1 : 0) != 0) {
        release(ns, a);
        return st != QOV_OK ? st : QOV_S_BADARG;
    }
    // Rows come with their number in front, and a negative number ends them. Row r brings r + 1
    // doubles, so row 2 is 24 bytes, stored from zisub(2, 0).
    for (;;) {
        int32_t r = 0;
        if ((st = ostrelReadInt(g, &r)) != QOV_OK || r < 0) break;
        if (r >= n) {
            nodeError(ns, L"Covariance row %d is outside the %d risk factors.", r, n);
            st = QOV_S_BADARG;
            break;
        }
        if ((st = QOVReadFromClient(ns->client, a + zisub(r, 0), (static_cast<int64_t>(r) + 1) * 8, g->doubleMap)) !=
            QOV_OK)
            break;
    }
    bool warned = false;
    for (int64_t e = 0; st == QOV_OK && e < L; ++e)
        if (std::isnan(a[e])) {
            a[e] = 0;
            // One warning covers the whole matrix, however many values were missing.
            if (!warned && ns->errJnl != nullptr)
                qovlMessageToJnl(ns->errJnl, QOV_LVL_WARN,
                                 L"One or more missing values in the covariance matrix were replaced with zero.", 0);
            warned = true;
        }
    /* a refused row: the Captains get -1 in place of the length and fail with the General */
    int32_t sent = st == QOV_OK ? L : -1;
    ostrelBcastInt(&sent, G);
    if (st != QOV_OK) {
        release(ns, a);
        return st;
    }
    if (stateMethod(ns) == 6) {
        int32_t* singular = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        double* lp = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(L) * 8));
        /* without room the Captains still get their broadcasts, of zeros */
        if (singular == nullptr || lp == nullptr) st = QOV_S_NOMEM;
        else {
            ns->pivotCount = ns->factorRows = choleskyInPlace(a, n, singular);
            // Writes the factor column by column, which is its transpose row by row, the layout of
            // the Captains' triangle. For n = 3 the order is (0,0), (1,0), (2,0), (1,1), (2,1),
            // (2,2).
            int64_t at = 0;
            for (int32_t k = 0; k < n; ++k)
                for (int32_t j = k; j < n; ++j) lp[at++] = a[zisub(j, k)];
        }
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(lp, L, t->typeDouble, G, -1, t->commWorld, G, &moved);
        // A count of -1 tells the Captains that the factor they just received is not usable.
        int32_t R = st == QOV_OK ? ns->pivotCount : -1;
        ostrelBcastInt(&R, G);
        qovrSendRecvBcast(singular, n, t->typeInt32, G, -1, t->commWorld, G, &moved);
        release(ns, singular);
        release(ns, lp);
    } else {
        ostrel_MPI_Bcast(a, L, t->typeDouble, G, t->commWorld);
    }
    release(ns, a);
    return st;
}

// The Captain's half of GeneralCovData: with method 6 the factor, its count and the singular flags
// go to the compute object, otherwise the matrix goes into the first cube record.
QovStatus CpnCovData(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = riskFactors(ns), G = ns->generalRank;
    if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) return QOV_S_BADARG;
    int32_t L = 0;
    ostrelBcastInt(&L, G);
    // The General refused the data and sends nothing more, so no further receive may be posted.
    if (L < 0) return QOV_S_BADARG;
    if (static_cast<int64_t>(L) != static_cast<int64_t>(n) * (n + 1) / 2) {
        nodeError(ns, L"The covariance matrix has %d entries where the %d risk factors need %lld.", L, n,
                  static_cast<long long>(static_cast<int64_t>(n) * (n + 1) / 2));
        return QOV_S_BADARG;
    }
    QovStatus st = QOV_OK;
    if (stateMethod(ns) == 6) {
        /* row 0 stays zero; the factor fills rows 1..n */
        double* P = nullptr;
        if (computeOf(c) != nullptr) ValueGet(computeOf(c), CV_XPX, &P, nullptr);
        int32_t* absent = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
        // Called even without a buffer, because the broadcast needs every rank; the null-buffer
        // status is turned into a memory failure further down.
        qovrSendRecvBcast(P != nullptr ? P + n + 1 : nullptr, L, t->typeDouble, G, -1, t->commWorld, ns->ownRank, &st);
        int32_t R = 0;
        ostrelBcastInt(&R, G);
        qovrSendRecvBcast(absent, n, t->typeInt32, G, -1, t->commWorld, ns->ownRank, &st);
        if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
        // A negative count reports the General's failure, unless a local one was found first.
        if (R < 0 && st == QOV_OK) st = QOV_S_BADARG;
        ns->pivotCount = ns->factorRows = R;
        const int32_t* flags = absent;
        if (absent != nullptr && computeOf(c) != nullptr) ValueSet(computeOf(c), CV_RF_MAP, &flags);
        return st;
    }
    double* V = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(L > 0 ? L : 1) * 8));
    qovrSendRecvBcast(V, L, t->typeDouble, G, -1, t->commWorld, ns->ownRank, &st);
    if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
    // The cube takes over V and its old matrix is released. Without memory for V the cube stays as
    // it was.
    if (ns->cubes != nullptr && V != nullptr) {
        CubeRecord& cube = ns->cubes[0];
        release(ns, cube.covariance);
        cube.covariance = V;
        cube.covCount = L;
        cube.covPresent = 1;
    }
    return st;
}
