/*
** Sensitivity queries (see the header): the value store, one position's
** central differences, the addition of stores and the transfer of their
** records to the General.
*/
#include "grid/query/ostrelsens.h"

#include <cmath>
#include <cstring>

#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskq.h"
#include "grid/stats/qovstvar.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "support/qovjnl.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kBadMatrix = 0x803FC003u;

// Relies on a missing value being a NaN, the one value that differs from itself. A plain
// comparison with qovstatsMissing() would never be true, so missing values must be tested here.
bool isMissing(double x) { return x != x; }

/* t += v, a missing side making t missing. */
void addInto(double& t, double v) { t = isMissing(t) || isMissing(v) ? qovstatsMissing() : t + v; }

/* |g| relative to |base|, or |g| itself when the quotient cannot be formed. */
double relativeSize(double g, double base) {
    const double ag = std::fabs(g), ab = std::fabs(base);
    // Covers bases whose quotient could overflow or divide by zero. With base 0 the second test
    // holds even for g = 0, so the result is |g| and no division happens. An ordinary case: base
    // 200 and g 0.5 give 0.0025.
    if (ab < 1.0 && ag >= ab * SENS_QUOTIENT_BOUND) return ag;
    return ag / ab;
}

// The matrix goes through its own destroy because it may have been made in a different pool from
// the two arrays. The record is then cleared so that no stale pointer remains in it.
void freeRecord(QOVPool* pool, SensRecord& r) {
    pool->free(pool, r.deltas);
    pool->free(pool, r.gammas);
    if (r.cross != nullptr) r.cross->destroy(r.cross);
    r = SensRecord{};
}

/* The output values of the requested outputs (cash included) into out. */
void pick(const SensRequest* r, const SensPosition* x, const double* outputs, double* out) {
    // Without an output row each value becomes missing rather than an error, so the missing marks
    // flow into the deltas and gammas. The entries of r->outputs index the pricer's row; the
    // result is packed in request order.
    for (int32_t k = 0; k < r->outputCount; ++k) {
        double v = outputs != nullptr ? outputs[r->outputs[k]] : qovstatsMissing();
        if (outputs != nullptr) addCash(x->outputKinds != nullptr ? x->outputKinds[k] : 0, x->cashIndex, outputs, &v);
        out[k] = v;
    }
}

// Prices the vector as it stands in x->rf and copies the requested values at once, since the
// thread pricer hands out the same row for each valuation and the next one overwrites it. On
// failure out keeps its old contents, so callers must stop on the status.
QovStatus priceInto(const SensRequest* r, const SensPricer* p, const SensPosition* x, int32_t moveDate, double evalDate,
                    int32_t refreshLags, double* out) {
    const double* outputs = nullptr;
    const QovStatus st = p->price(p->ctx, moveDate, evalDate, refreshLags, &outputs);
    if (st != QOV_OK) return st;
    pick(r, x, outputs, out);
    return QOV_OK;
}

// Copies the whole vector back instead of one factor, because a valuation that refreshes the lags
// may have changed lag slots besides the bumped factor.
void restoreVector(const SensPosition* x) { memcpy(x->rf, x->baseRf, static_cast<size_t>(x->rfCount) * 8); }

/* Slot i of output k missing: delta, gamma and the per-position gamma. */
void slotMissing(const SensRequest* r, const SensPosition* x, SensRecord* cell, int32_t i, int32_t c) {
    // The per-position gammas are marked as well, so that crossGammas finds the slot missing and
    // does not use the value left by an earlier position.
    for (int32_t k = 0; k < r->outputCount; ++k) {
        cell[k].deltas[i] = qovstatsMissing();
        cell[k].gammas[i] = qovstatsMissing();
        if (x->positionGammas != nullptr) x->positionGammas[static_cast<int64_t>(k) * c + i] = qovstatsMissing();
    }
}

/* The difference quotients of slot i for output k from base, up and down with step h. */
void addDifference(SensRecord& rec, double* pg, int32_t i, double base, double up, double down, double h) {
    // One missing price out of the three spoils both quotients. The sums are set to missing
    // outright, and addInto keeps them so whatever later positions add.
    if (isMissing(base) || isMissing(up) || isMissing(down)) {
        rec.deltas[i] = qovstatsMissing();
        rec.gammas[i] = qovstatsMissing();
        if (pg != nullptr) *pg = qovstatsMissing();
        return;
    }
    // Central difference, added to the sum over positions. For a price of x * x at x = 3 with h =
    // 0.1, up is 9.61 and down 8.41, so the delta is 1.2 / 0.2 = 6 and g below is 0.02, giving a
    // gamma of 2.
    addInto(rec.deltas[i], (up - down) / (2.0 * h));
    const double g = up - 2.0 * base + down;
    double gamma = 0.0;
    // A second difference that is tiny beside the base price is rounding noise, and dividing it by
    // h * h would blow it up. It counts as a gamma of 0 and leaves the sum alone.
    if (relativeSize(g, base) >= SENS_RELATIVE_ZERO) {
        gamma = g / (h * h);
        addInto(rec.gammas[i], gamma);
    }
    // Overwritten, not added: this array describes the current position alone, while rec holds
    // sums over positions.
    if (pg != nullptr) *pg = gamma;
}

/* The time slot T: the date factor moved by N and back, once with N = 1 and again with 3 where that vanished. */
QovStatus timeSlot(const SensRequest* r, const SensPricer* p, const SensPosition* x, SensRecord* cell, int32_t c) {
    const int32_t T = r->factorCount, O = r->outputCount;
    // The date factor sits at index 1 of the vector. A vector too short to have one, or a missing
    // date, makes the time slot missing without any valuation and without an error.
    const double d = x->rfCount > 1 ? x->baseRf[1] : qovstatsMissing();
    if (isMissing(d)) {
        slotMissing(r, x, cell, T, c);
        return QOV_OK;
    }
    // work is three runs of outputCount values: base, up, down. The base run must already be
    // filled by computePositionSens.
    const double* base = x->work;
    double* up = x->work + O;
    double* down = x->work + 2 * O;
    // A mark of 1 means the output still needs its time difference. Pass 0 clears the marks of the
    // outputs it settles, and pass 1 is skipped when none is left.
    for (int32_t k = 0; k < O; ++k) x->marks[k] = 1;
    for (int32_t pass = 0; pass < 2; ++pass) {
        const double N = pass == 0 ? 1.0 : 3.0;
        bool any = false;
        for (int32_t k = 0; k < O; ++k) any = any || x->marks[k] != 0;
        if (!any) break;
        // The date factor and the evaluation date move by the same N, and the lags are refreshed
        // to match, so the valuation sees one consistent date.
        x->rf[1] = d + N;
        QovStatus st = priceInto(r, p, x, 1, x->evalDate + N, 1, up);
        restoreVector(x);
        if (st == QOV_OK) {
            x->rf[1] = d - N;
            st = priceInto(r, p, x, 1, x->evalDate - N, 1, down);
            restoreVector(x);
        }
        if (st != QOV_OK) return st;
        for (int32_t k = 0; k < O; ++k) {
            if (x->marks[k] == 0) continue;
            x->marks[k] = 0;
            // An output that did not react to a step of 1 is tried again with 3. If the second
            // pass gives 10.3 and 9.7, the delta is 0.6 / 6 = 0.1. Missing prices are not retried;
            // they go on to addDifference, which marks the slot.
            if (pass == 0 && !isMissing(up[k]) && !isMissing(down[k]) && std::fabs(up[k] - down[k]) <= SENS_MIN_TIME_DIFFERENCE) {
                x->marks[k] = 1;
                continue;
            }
            double* pg = x->positionGammas != nullptr ? x->positionGammas + static_cast<int64_t>(k) * c + T : nullptr;
            addDifference(cell[k], pg, T, base[k], up[k], down[k], N);
        }
    }
    return QOV_OK;
}

/* Entry (j, i) of a record's matrix: missing, or num / (2 h_j h_i) added (a missing entry stays missing). */
QovStatus crossEntry(SensRecord& rec, int32_t j, int32_t i, double value) {
    // A record without a matrix accepts the entry and drops it, so callers need no test of their
    // own.
    SparseMatrix* m = rec.cross;
    if (m == nullptr) return QOV_OK;
    if (isMissing(value)) return m->setValue(m, j, i, qovstatsMissing());
    double now = 0.0;
    m->getValue(m, j, i, &now);
    // Once an entry is missing, later positions cannot bring it back to a number.
    if (isMissing(now)) return QOV_OK;
    return m->setValue(m, j, i, now + value);
}

// Needs the base prices in work and this position's own gammas in positionGammas, so it has to run
// after the factor loop and the time slot. Each pair of slots costs two valuations, both steps up
// and both down, instead of the four of a full cross difference.
QovStatus crossGammas(const SensRequest* r, const SensPricer* p, const SensPosition* x, SensRecord* cell, int32_t c) {
    const int32_t F = r->factorCount, O = r->outputCount;
    const double* base = x->work;
    double* uu = x->work + O;
    double* dd = x->work + 2 * O;
    const double* G = x->positionGammas;
    // Slot F, past the requested factors, is the time slot and stands for the date factor at index
    // 1.
    auto factorOf = [&](int32_t s) { return s < F ? r->factors[s] : 1; };
    // Just the lower triangle, row j above column i, is filled. Three slots make three pairs and
    // so six valuations per position.
    for (int32_t j = 1; j < c; ++j) {
        const int32_t fj = factorOf(j);
        const double xj = fj < x->rfCount ? x->baseRf[fj] : qovstatsMissing();
        const double hj = x->bumps[j];
        const bool moveEval = (j == F || fj == 1) && x->evalDateFlag != 0;
        for (int32_t i = 0; i < j; ++i) {
            const int32_t fi = factorOf(i);
            const double xi = fi < x->rfCount ? x->baseRf[fi] : qovstatsMissing();
            if (isMissing(xj) || isMissing(xi)) {
                for (int32_t k = 0; k < O; ++k)
                    if (QovStatus st = crossEntry(cell[k], j, i, qovstatsMissing()); st != QOV_OK) return st;
                continue;
            }
            const double hi = x->bumps[i];
            // Moving the date factor in either slot makes the lag slots of the vector stale, so
            // they are recomputed for this pair.
            const int32_t lags = fi == 1 || fj == 1 ? 1 : 0;
            for (int32_t sign = 1; sign >= -1; sign -= 2) {
                x->rf[fj] += sign * hj;
                x->rf[fi] += sign * hi;
                const QovStatus st = priceInto(r, p, x, moveEval ? 1 : x->evalDateFlag,
                                               moveEval ? x->evalDate + sign * hj : x->evalDate, lags, sign > 0 ? uu : dd);
                // Restored before the status is looked at, so that the next sign and the next pair
                // start from the base vector, and a failure does not leave a bumped one behind.
                restoreVector(x);
                if (st != QOV_OK) return st;
            }
            for (int32_t k = 0; k < O; ++k) {
                const double gj = G[static_cast<int64_t>(k) * c + j], gi = G[static_cast<int64_t>(k) * c + i];
                double entry = qovstatsMissing();
                if (!isMissing(base[k]) && !isMissing(uu[k]) && !isMissing(dd[k]) && !isMissing(gj) && !isMissing(gi)) {
                    // Up-up plus down-down minus twice the base holds both pure gammas and twice
                    // the cross term, so the gammas are taken out first. For x * y at (2, 3) with
                    // steps 0.1 and 0.2: 6.72 + 5.32 - 12 = 0.04, the gammas are 0, and 0.04 / (2
                    // * 0.1 * 0.2) = 1.
                    const double num = uu[k] + dd[k] - 2.0 * base[k] - gj * hj * hj - gi * hi * hi;
                    // A negligible numerator writes nothing, which keeps rounding noise out and
                    // the matrix sparse.
                    if (relativeSize(num, base[k]) < SENS_RELATIVE_ZERO) continue;
                    entry = num / (2.0 * hj * hi);
                }
                if (QovStatus st = crossEntry(cell[k], j, i, entry); st != QOV_OK) return st;
            }
        }
    }
    return QOV_OK;
}

const GridFunctionSlots* grid() { return ostrelTable(); }

// Everything goes to the General under the one tag 0, so the receiver can tell the messages apart
// just by their order. Changing the order of sends means changing the receiver too.
QovStatus sendTo(const void* p, int64_t n, QovGridHandle type) {
    return ostrel_MPI_Send(p, n, type, grid()->generalRank, 0, grid()->commWorld);
}

/* n elements of type in pieces of at most 8096. */
QovStatus sendPieces(const uint8_t* p, int64_t n, QovGridHandle type, int64_t size) {
    QovStatus first = QOV_OK;
    // 20000 elements leave as messages of 8096, 8096 and 3808. A failed piece does not stop the
    // later ones; the first bad status is returned. No elements means no message.
    for (int64_t at = 0; at < n; at += SENS_PIECE) {
        const int64_t m = n - at < SENS_PIECE ? n - at : SENS_PIECE;
        const QovStatus st = sendTo(p + at * size, m, type);
        if (first == QOV_OK) first = st;
    }
    return first;
}

}  // namespace

// Builds a zeroed store of cells by outputs records. *out stays null unless the whole store was
// built; a failure halfway frees what exists and reports no memory.
QovStatus NewSensVals(QOVPool* pool, int32_t cells, int32_t outputs, int32_t slots, bool crossGammas,
                      QOVPool* const* matrixPools, SensVals** out) {
    *out = nullptr;
    auto* v = static_cast<SensVals*>(pool->alloc(pool, sizeof(SensVals), QOV_ALLOC_ZERO));
    if (v == nullptr) return kNoMemory;
    v->pool = pool;
    v->slots = slots;
    v->outputCount = outputs;
    if (cells > 0) {
        v->cells = static_cast<SensRecord**>(pool->alloc(pool, static_cast<uint64_t>(cells) * sizeof(void*), QOV_ALLOC_ZERO));
        if (v->cells == nullptr) {
            FreeSensVals(v);
            return kNoMemory;
        }
    }
    // Set after the cell array exists and before it is filled: the array is zeroed, so
    // FreeSensVals can walk it at any point of the loop and skips cells not reached yet.
    v->cellCount = cells;
    for (int32_t n = 0; n < cells; ++n) {
        auto* recs = outputs > 0 ? static_cast<SensRecord*>(
                                       pool->alloc(pool, static_cast<uint64_t>(outputs) * sizeof(SensRecord), QOV_ALLOC_ZERO))
                                 : nullptr;
        v->cells[n] = recs;
        bool ok = outputs <= 0 || recs != nullptr;
        for (int32_t k = 0; ok && k < outputs; ++k) {
            SensRecord& r = recs[k];
            // One element more than the slots: deltas[slots] holds the sum of the base values,
            // which computePositionSens adds and sendSensToGeneral sends along.
            r.deltas = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(slots + 1) * 8, QOV_ALLOC_ZERO));
            r.gammas = slots > 0 ? static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(slots) * 8, QOV_ALLOC_ZERO))
                                 : nullptr;
            ok = r.deltas != nullptr && (slots <= 0 || r.gammas != nullptr);
            // The matrix may come from a pool of its own per cell, while the arrays stay in the
            // store's pool. A cell without such a pool falls back to the store's.
            QOVPool* mp = matrixPools != nullptr && matrixPools[n] != nullptr ? matrixPools[n] : pool;
            if (ok && crossGammas) ok = smNewSparseMatrix(mp, &r.cross, slots, slots, 16) == QOV_OK;
        }
        if (!ok) {
            FreeSensVals(v);
            return kNoMemory;
        }
    }
    *out = v;
    return QOV_OK;
}

// Accepts null and a store that NewSensVals left half built. The pool is read from the store
// first, because the store itself is freed last.
void FreeSensVals(SensVals* v) {
    if (v == nullptr) return;
    QOVPool* pool = v->pool;
    for (int32_t n = 0; v->cells != nullptr && n < v->cellCount; ++n) {
        SensRecord* recs = v->cells[n];
        if (recs == nullptr) continue;
        for (int32_t k = 0; k < v->outputCount; ++k) freeRecord(pool, recs[k]);
        pool->free(pool, recs);
    }
    pool->free(pool, v->cells);
    pool->free(pool, v);
}

// c is the slot count, and both records must have been made with it. A value missing on either
// side makes the sum missing.
QovStatus AccumulateSensitivity(SensRecord* target, const SensRecord* source, int32_t c) {
    target->count += source->count;
    for (int32_t i = 0; i < c; ++i) {
        addInto(target->deltas[i], source->deltas[i]);
        addInto(target->gammas[i], source->gammas[i]);
    }
    // The base value sum, in the extra element behind the slots.
    addInto(target->deltas[c], source->deltas[c]);
    if (target->cross != nullptr) return target->cross->addMatrix(target->cross, source->cross);
    return QOV_OK;
}

// Goes on after a failed record and returns the first bad status, so a failure leaves the target
// partly added. Cells and outputs are limited to the smaller store, but the slot count is the
// target's and must hold for both.
QovStatus AccumulateSensitivities(SensVals* target, const SensVals* source) {
    QovStatus first = QOV_OK;
    for (int32_t n = 0; n < target->cellCount && n < source->cellCount; ++n)
        for (int32_t k = 0; k < target->outputCount && k < source->outputCount; ++k) {
            const QovStatus st = AccumulateSensitivity(&target->cells[n][k], &source->cells[n][k], target->slots);
            if (first == QOV_OK) first = st;
        }
    return first;
}

void addCash(int32_t kind, int32_t cashIndex, const double* outputs, double* value) {
    // Cash is added for kind 3 alone, and a negative index means there is no cash output.
    if (kind != 3 || cashIndex < 0) return;
    const double cash = outputs[cashIndex];
    // A missing cash value leaves the output as it is, unlike addInto, where it would make the sum
    // missing.
    if (isMissing(*value) || isMissing(cash)) return;
    // If either side is above the guard the result is pinned to SENS_LARGEST, which avoids an
    // infinite sum.
    if (*value > SENS_OVERFLOW_GUARD || cash > SENS_OVERFLOW_GUARD)
        *value = SENS_LARGEST;
    else
        *value += cash;
}

// One step per slot, taken from the base vector so that the difference quotients of different
// positions share the same h and can be added.
void SensBumpSizes(const SensRequest* r, const double* rf, double relative, double minimum, double* bumps) {
    for (int32_t i = 0; i < r->factorCount; ++i) {
        const double x = rf[r->factors[i]];
        if (isMissing(x)) {
            // The zero is a placeholder, not a step to divide by: a factor missing in the base
            // vector gets missing slots in computePositionSens before its bump is read.
            bumps[i] = 0.0;
            continue;
        }
        // The absolute value keeps the step positive for negative factors. With relative 0.01 and
        // minimum 0.0001, a factor of -50 moves by 0.5 and a factor of 0 by 0.0001.
        const double b = std::fabs(x * relative);
        bumps[i] = b > minimum ? b : minimum;
    }
    // Read by crossGammas. timeSlot picks its own steps of 1 and 3.
    if (r->timeFlag != 0) bumps[r->factorCount] = 1.0;
}

// Values one position at the base case and at the bumped ones and adds the results to cell, one
// record per output. x->rf must equal x->baseRf on entry, since the base price is taken from it as
// it stands.
QovStatus computePositionSens(const SensRequest* r, const SensPricer* p, const SensPosition* x, SensRecord* cell) {
    const int32_t c = SensSlots(r), O = r->outputCount, F = r->factorCount;
    // The count of positions is kept in the first output's record, not in each.
    if (x->countPosition != 0 && O > 0) ++cell[0].count;
    double* base = x->work;
    double* up = x->work + O;
    double* down = x->work + 2 * O;
    QovStatus st = priceInto(r, p, x, x->evalDateFlag, x->evalDate, 0, base);
    for (int32_t k = 0; st == QOV_OK && k < O; ++k) {
        const uint8_t kind = x->outputKinds != nullptr ? x->outputKinds[k] : 0;
        if (kind == 3 && isMissing(base[k]) && x->missingCount != nullptr) ++*x->missingCount;
        // The base value goes into the element behind the slots, so the cell also ends up with its
        // plain total.
        addInto(cell[k].deltas[c], base[k]);
    }
    for (int32_t i = 0; st == QOV_OK && i < F; ++i) {
        const int32_t f = r->factors[i];
        const double xi = f < x->rfCount ? x->baseRf[f] : qovstatsMissing();
        if (isMissing(xi)) {
            slotMissing(r, x, cell, i, c);
            continue;
        }
        const double h = x->bumps[i];
        // Set from xi rather than stepped back and forth, so no rounding error builds up in the
        // vector over the factors.
        x->rf[f] = xi + h;
        st = priceInto(r, p, x, x->evalDateFlag, x->evalDate, 0, up);
        x->rf[f] = xi - h;
        if (st == QOV_OK) st = priceInto(r, p, x, x->evalDateFlag, x->evalDate, 0, down);
        x->rf[f] = xi;
        for (int32_t k = 0; st == QOV_OK && k < O; ++k) {
            double* pg = x->positionGammas != nullptr ? x->positionGammas + static_cast<int64_t>(k) * c + i : nullptr;
            addDifference(cell[k], pg, i, base[k], up[k], down[k], h);
        }
    }
    // The order matters: the time slot writes its per-position gammas, and the cross gammas read
    // those of both the factors and the time slot.
    if (st == QOV_OK && r->timeFlag != 0) st = timeSlot(r, p, x, cell, c);
    if (st == QOV_OK && r->crossGammas != 0 && x->positionGammas != nullptr) st = crossGammas(r, p, x, cell, c);
    restoreVector(x);
    // Reached after a failed valuation too, so the pricer gets its close call for this position in
    // either case. An earlier error takes precedence over the one from close.
    const QovStatus closed = p->close != nullptr ? p->close(p->ctx) : QOV_OK;
    return st != QOV_OK ? st : closed;
}

QovStatus sendSensBaseRFToGeneral(const SensRequest* r, const double* baseRf, double evalDate, QOVPool* pool) {
    // The time slot adds one value, the evaluation date, behind the factors. With no slots nothing
    // is sent, so the General must not wait for a message then.
    const int32_t n = r->factorCount + (r->timeFlag != 0 ? 1 : 0);
    if (n <= 0) return QOV_OK;
    auto* m = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(n) * 8, 0));
    if (m == nullptr) return kNoMemory;
    for (int32_t i = 0; i < r->factorCount; ++i) m[i] = baseRf[r->factors[i]];
    if (r->timeFlag != 0) m[r->factorCount] = evalDate;
    const QovStatus st = sendTo(m, n, grid()->typeDouble);
    pool->free(pool, m);
    return st;
}

// Sends the record named by each header row: deltas with the base sum, gammas and, if asked for,
// the matrix as entry count, keys and values. Headers are read as raw bytes, the output index at
// offset 4 of a row and the cell at offset 12.
QovStatus sendSensToGeneral(const SensVals* v, bool crossGammas, const void* headers, int32_t count, int32_t stride) {
    QovStatus st = capIsGenContinuing();
    if (st != QOV_OK || count <= 0) return st;
    const int32_t c = v->slots;
    const auto* h = static_cast<const uint8_t*>(headers);
    for (int32_t n = 0; n < count; ++n) {
        // Row 0 and then each SENS_LIVENESS_ROWS-th row repeat the check, so a long transfer ends
        // soon after the General stops continuing.
        if (n % SENS_LIVENESS_ROWS == 0 && (st = capIsGenContinuing()) != QOV_OK) return st;
        int32_t var = 0, cell = 0;
        memcpy(&var, h + static_cast<int64_t>(n) * stride + 4, 4);
        memcpy(&cell, h + static_cast<int64_t>(n) * stride + 12, 4);
        const SensRecord* rec =
            cell >= 0 && cell < v->cellCount && var >= 0 && var < v->outputCount && v->cells[cell] != nullptr ? &v->cells[cell][var]
                                                                                                                : nullptr;
        if (rec == nullptr) return 0x803FC009u;
        sendTo(rec->deltas, c + 1, grid()->typeDouble);
        sendTo(rec->gammas, c, grid()->typeDouble);
        if (!crossGammas) continue;
        const SparseMatrix* m = rec->cross;
        const int32_t entries = m != nullptr ? m->count : 0;
        if (entries > 0 && m->wide != 0 && m->wide != 1) return kBadMatrix;
        // The count is sent even when it is 0, so the receiver knows whether keys and values
        // follow.
        sendTo(&entries, 1, grid()->typeInt32);
        if (entries <= 0) continue;
        if (m->wide != 0)
            sendPieces(static_cast<const uint8_t*>(m->keys), entries, grid()->typeInt64, 8);
        else
            sendPieces(static_cast<const uint8_t*>(m->keys), entries, grid()->typeInt32, 4);
        sendPieces(reinterpret_cast<const uint8_t*>(m->values), entries, grid()->typeDouble, 8);
    }
    return QOV_OK;
}

// Counterpart of sendPieces: cuts count into the same pieces, one receive each. Returns the number
// of elements not received, so 0 is success; a failure in the second piece of 20000 returns 11904.
int64_t smRcvInBlocks(void* buffer, int64_t count, QovGridHandle type, int32_t source, int32_t tag, QovGridHandle comm,
                      QovGridRecvStatus* status, int32_t samePlace) {
    const int64_t size = get_MPI_Length(1, type);
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
        const int64_t m = left < SENS_PIECE ? left : SENS_PIECE;
        if (ostrel_MPI_Recv(p, m, type, source, tag, comm, status) != QOV_OK) return left;
        left -= m;
        // A nonzero low byte of samePlace writes each piece over the one before, so the buffer
        // then needs room for a single piece.
        if ((samePlace & 0xFF) == 0) p += m * (size > 0 ? size : 1);
    }
    return 0;
}

/* ============================================ The query run's sensitivities */

namespace {

/* One position on a pricing thread: the base case through the stress pricing, then the bumped valuations. */
struct ThreadPricer {
    ThreadCtx*    t;
    double*       row;          /* the thread's price row of the task */
    double*       rf;           /* the bumped vector */
    int32_t       fresh;        /* the next valuation is the position's first */
    SimTimeRecord rec;
    LagCtx*       lags;         /* the node's lagged factors, or null without any */
};

/*
** The lag slots of the bumped vector after its date factor moved: the
** vector is the first point of a path from the base case, so each lag
** reads the base case's lag points (or the path) at the moved date.
*/
QovStatus refreshLagsOf(ThreadPricer* p) {
    if (p->lags == nullptr) return QOV_OK;
    p->lags->state = p->rf;
    p->lags->horizonNumber = 1.0;
    p->lags->stepNumber = 1;
    return qovrsklagSetSimLags(p->lags);
}

QovStatus threadPrice(void* ctx, int32_t moveDate, double evalDate, int32_t refreshLags, const double** outputs) {
    auto* p = static_cast<ThreadPricer*>(ctx);
    ThreadCtx* t = p->t;
    t->curPriceRow = p->row;
    QovStatus st = QOV_OK;
    // The position's first valuation goes through PriceScenario and fills rec, which the later
    // PriceSensState calls reuse. It must come before the state word is switched to the bumped
    // vector.
    if (p->fresh != 0) {
        p->fresh = 0;
        st = PriceScenario(t, -1, 0, -1, 1, nullptr, nullptr, &p->rec);
        /* every later valuation reads the bumped vector, which holds the base values now */
        t->vectors.words[PDVW_STATE] = p->rf;
        // PriceScenario is not given the evaluation date, so when one applies the base case is
        // priced again at that date into the same row.
        if (st == QOV_OK && moveDate != 0) {
            if (refreshLags != 0) st = refreshLagsOf(p);
            if (st == QOV_OK) st = PriceSensState(t, &p->rec, nullptr, 0, 1, evalDate);
        }
    } else {
        if (refreshLags != 0) st = refreshLagsOf(p);
        if (st == QOV_OK) st = PriceSensState(t, &p->rec, nullptr, 0, moveDate, evalDate);
    }
    *outputs = p->row;
    return st;
}

QovStatus threadClose(void* ctx) {
    ThreadCtx* t = static_cast<ThreadPricer*>(ctx)->t;
    // The method's termination block is run unless the position was priced by delta-gamma or from
    // the cache. A project abort also comes back as an error, which ends the position loop in
    // SensQuery.
    if (t->method != nullptr && t->deltaGamma == 0 && t->cacheHit == 0 && qovrskRunBlock(t, DVX_BLOCK_INST_TERM) != QOV_OK)
        return 0x803FC009u;
    return ThreadCheckProjectAbort(t) != 0 ? 0x803FC009u : QOV_OK;
}

/* Missing counts per cell: one per active cube when there are several (the header rows read them so). */
int32_t missingBlocks(const QueryCubes* q) { return q->activeCubes > 1 ? q->activeCubes : 1; }

template <typename T>
T* take(QOVPool* pool, int64_t n) {
    // Null means either no elements or no memory, so callers test the size along with the pointer.
    // The memory is zeroed, which the counters and sums rely on.
    return n > 0 ? static_cast<T*>(pool->alloc(pool, static_cast<uint64_t>(n) * sizeof(T), QOV_ALLOC_ZERO)) : nullptr;
}

}  // namespace

// Task body run by each thread for the cube in q->currentCube. It reads the positions of its
// share, prices them through computePositionSens and adds to a store that no other thread writes
// in the same cells.
QovStatus SensQuery(ThreadCtx* t) {
    QovrskPrivate* c = t != nullptr ? t->owner : nullptr;
    QueryCubes* q = c != nullptr ? c->query : nullptr;
    SensRun* s = q != nullptr ? q->sens : nullptr;
    if (s == nullptr || s->vals == nullptr) return 0x803FC009u;
    const int32_t j = q->currentCube;
    if (j < 0 || j >= q->cubeCount || c->cubes == nullptr) return QOV_OK;
    CubeQueryCtx& x = q->cubes[j];
    CubeCtx& cube = c->cubes[j];
    const int32_t n = qovrrcGetNumRows(x.positionRows);
    const int32_t T = c->threadCount, ti = t->threadIndex, N = s->cells;
    /* the thread's share: its cells of every position, or every cell of its positions */
    int32_t lo = 0, hi = N, first = 0, count = n;
    // With a shared store every thread walks all positions but handles just the cells from lo up
    // to hi, so no locks are needed. Otherwise the positions are divided and each thread fills all
    // cells of its own store.
    if (s->shared != 0) {
        CalcDefaultBucketNumRows(T, N, ti, &count, &lo);
        hi = lo + count;
        count = n;
        if (hi <= lo) return QOV_OK;
    } else {
        CalcDefaultBucketNumRows(T, n, ti, &count, &first);
    }
    if (count <= 0 || n <= 0) return QOV_OK;
    SensVals* vals = s->vals[s->shared != 0 ? 0 : ti];
    int32_t* missing = s->missing[s->shared != 0 ? 0 : ti];
    /* with several active cubes every cell counts its missing base values per cube */
    const int32_t A = missingBlocks(q);
    // Position of the cube within a cell's block of missing counts. With three active cubes, cell
    // 2 and active position 1 count at 2 * 3 + 1 = 7.
    const int32_t at = A > 1 && x.activePos >= 0 && x.activePos < A ? x.activePos : 0;
    const int32_t O = s->request.outputCount, C = SensSlots(&s->request), W = t->stateWidth;
    QOVPool* pool = t->pool;
    double* rf = take<double>(pool, W);
    double* row = take<double>(pool, static_cast<int64_t>(cube.valuesPerHorizon) + cube.mtmValues + 1);
    double* work = take<double>(pool, 3 * static_cast<int64_t>(O));
    auto* marks = take<uint8_t>(pool, O);
    double* pg = s->request.crossGammas != 0 ? take<double>(pool, static_cast<int64_t>(C) * O) : nullptr;
    QovStatus st = QOV_OK;
    if ((W > 0 && rf == nullptr) || row == nullptr || (O > 0 && (work == nullptr || marks == nullptr)) ||
        (s->request.crossGammas != 0 && C * O > 0 && pg == nullptr) || t->baseState == nullptr)
        st = t->baseState == nullptr ? 0x803FC009u : QOV_S_NOMEM;
    if (st == QOV_OK && PosReadInit(t) != QOV_OK) st = QOV_S_NOMEM;
    /* a moved date factor moves the lags of the node's lagged factors too */
    LagCtx lagCtx{};
    LagCtx* lags = nullptr;
    if (st == QOV_OK && s->request.timeFlag != 0 && c->lagVarCount > 0) {
        st = qovrsklagInitStress(t, &lagCtx);
        lags = st == QOV_OK ? &lagCtx : nullptr;
    }
    if (st == QOV_OK) {
        memcpy(rf, t->baseState, static_cast<size_t>(W) * 8);
        t->stressCell[0] = t->stressCell[1] = nullptr;
        t->stressCachePos = nullptr;
        t->currentCube = j;
        PosCubeReadInit(t, &cube, first, count);
        do {
            const int32_t r = t->posCurRow;
            // Inside this do loop, continue jumps to the condition below, so a skipped row still
            // advances the read pointer.
            if (r < 0 || r >= n) continue;
            if (x.filterMarks != nullptr && x.filterMarks[r] != 0) continue;
            // A row without a level belongs to cell 0 in shape 0 and is left out (-1) in the other
            // shapes.
            const int32_t level = x.posLevels != nullptr && r < x.levelCount ? x.posLevels[r] : (s->shape == 0 ? 0 : -1);
            if (level < 0) continue;
            // Shape 2 gives each level its own cell; the other shapes gather the rows in cell 0
            // and also count the positions.
            const int32_t cell = s->shape == 2 ? level : 0;
            if (cell < lo || cell >= hi || cell >= vals->cellCount) continue;
            t->positionRow = PosReadGetFull(t, &cube, 0);
            if (t->positionRow == nullptr) continue;
            t->positionRowLength = t->task != nullptr ? t->task->length : 0;
            // A new pricer per position: fresh = 1 makes its first valuation run through
            // PriceScenario again.
            ThreadPricer tp{t, row, rf, 1, SimTimeRecord{}, lags};
            const SensPricer pricer{&tp, threadPrice, threadClose};
            const SensPosition px{rf, t->baseState, W, s->bumps, s->outputKinds, s->cashIndex, s->evalDateFlag, s->evalDate,
                                  pg, &missing[static_cast<int64_t>(cell) * A + at], s->shape != 2 ? 1 : 0, work, marks};
            st = computePositionSens(&s->request, &pricer, &px, vals->cells[cell]);
            // Points the thread back to the base state before the next position's first valuation,
            // and before rf is freed below.
            t->vectors.words[PDVW_STATE] = t->baseState;
        } while (st == QOV_OK && PosAdvancePtr(t) != QOV_S_EOD);
        PosReadRelease(t);
    }
    if (lagCtx.horizonDates != nullptr) pool->free(pool, lagCtx.horizonDates);
    pool->free(pool, rf);
    pool->free(pool, row);
    pool->free(pool, work);
    pool->free(pool, marks);
    pool->free(pool, pg);
    return st;
}

QovStatus SensRunQuery(QueryCubes* q, QOVPool* pool, int32_t cells, int32_t shape) {
    QovrskPrivate* c = q != nullptr ? q->compute : nullptr;
    SensRun* s = q != nullptr ? q->sens : nullptr;
    if (c == nullptr || s == nullptr || c->threadCount <= 0 || c->threads == nullptr) return 0x803FC009u;
    const int32_t T = c->threadCount, O = s->request.outputCount, C = SensSlots(&s->request);
    ThreadCtx* t0 = c->threads[0];
    const int32_t W = t0->stateWidth;
    /* the request's factors must lie in the node's risk-factor vector, and its outputs in a position's values */
    bool fits = t0->baseState != nullptr && O > 0 && s->request.factors != nullptr && s->request.outputs != nullptr;
    for (int32_t i = 0; fits && i < s->request.factorCount; ++i) fits = s->request.factors[i] >= 0 && s->request.factors[i] < W;
    for (int32_t j = 0; fits && j < q->cubeCount; ++j)
        for (int32_t k = 0; k < O; ++k)
            fits = fits && s->request.outputs[k] >= 0 && s->request.outputs[k] < c->cubes[j].valuesPerHorizon;
    // The time slot moves the factor at index 1, so the vector needs at least two elements.
    if (s->request.timeFlag != 0 && W < 2) fits = false;
    if (!fits) {
        if (q->journal != nullptr)
            qovlMessageToJnl(q->journal, QOV_LVL_ERROR,
                             L"The sensitivity request names a risk factor or an output variable this node does not have.", 0);
        return 0x803FC009u;
    }
    s->shape = shape;
    s->cells = cells;
    s->threads = T;
    // Eight cells on four threads share one store, each thread filling its own cells. Two cells on
    // four threads would leave threads idle, so there are four stores, added together at the end.
    s->shared = cells >= T ? 1 : 0;
    s->bumps = take<double>(pool, C);
    s->vals = take<SensVals*>(pool, T);
    s->missing = take<int32_t*>(pool, T);
    if ((C > 0 && s->bumps == nullptr) || s->vals == nullptr || s->missing == nullptr) return QOV_S_NOMEM;
    SensBumpSizes(&s->request, t0->baseState, s->relative, s->minimum, s->bumps);
    /* the cross-gamma matrices grow on the thread that fills them, in that thread's pool */
    QOVPool** owners = cells > 0 ? take<QOVPool*>(pool, cells) : nullptr;
    if (cells > 0 && owners == nullptr) return QOV_S_NOMEM;
    for (int32_t t = 0; t < T; ++t) {
        s->missing[t] = take<int32_t>(pool, cells > 0 ? static_cast<int64_t>(cells) * missingBlocks(q) : 1);
        if (s->missing[t] == nullptr) return QOV_S_NOMEM;
        if (t > 0 && s->shared != 0) {
            s->vals[t] = s->vals[0];
            continue;
        }
        for (int32_t n = 0; n < cells; ++n) {
            int32_t owner = t;
            if (s->shared != 0) {
                // Must be the same split as in SensQuery, so that the owner found here is the
                // thread that later fills cell n.
                int32_t count = 0, from = 0;
                owner = 0;
                for (int32_t u = 0; u < T; ++u) {
                    CalcDefaultBucketNumRows(T, cells, u, &count, &from);
                    if (n >= from && n < from + count) owner = u;
                }
            }
            owners[n] = c->threads[owner]->pool;
        }
        const QovStatus st = NewSensVals(pool, cells, O, C, s->request.crossGammas != 0, owners, &s->vals[t]);
        if (st != QOV_OK) return st;
    }
    pool->free(pool, owners);
    /* the positions are valued in the base state alone: no added scenario, no cached prices */
    CpnScenario* scenarios = c->addedScenarios;
    // Saved here and put back after the loop, which a failed task leaves through its condition and
    // not by a return, so the node's settings come back in that case too.
    const int32_t caching = c->priceCaching;
    c->addedScenarios = nullptr;
    c->priceCaching = 0;
    c->query = q;
    c->taskBodies[TASK_SENS_QUERY] = SensQuery;
    ThreadTask task{};
    task.kind = TASK_SENS_QUERY;
    task.executor = c->executor;
    QovStatus st = QOV_OK;
    for (int32_t j = 0; st == QOV_OK && j < q->cubeCount && cells > 0; ++j) {
        if (q->cubes[j].positions <= 0) continue;
        q->currentCube = j;
        task.cube = j;
        task.length = c->classAreaLength + c->cubes[j].storedRowLength;
        st = PerformTask(c, &task);
    }
    c->addedScenarios = scenarios;
    c->priceCaching = caching;
    /* the threads' stores and counts into the first thread's */
    for (int32_t t = 1; t < T; ++t) {
        // Separate stores are freed even after an error, but added only while the run is good.
        // Shared entries merely point to the first store and must not be freed here. Afterwards
        // vals[0] is the one store left.
        if (s->shared == 0 && s->vals[t] != nullptr) {
            if (st == QOV_OK) st = AccumulateSensitivities(s->vals[0], s->vals[t]);
            FreeSensVals(s->vals[t]);
        }
        s->vals[t] = nullptr;
        // With a shared store the threads counted straight into missing[0], and the other arrays
        // are still zero, so this adds nothing twice.
        for (int64_t n = 0; n < static_cast<int64_t>(cells) * missingBlocks(q); ++n) s->missing[0][n] += s->missing[t][n];
    }
    return st;
}

void FreeSensRun(SensRun* run) {
    if (run == nullptr || run->vals == nullptr) return;
    const bool shared = run->shared != 0;
    for (int32_t t = 0; t < run->threads; ++t) {
        // All entries point to the same store in shared mode, so going on would free it again.
        if (t > 0 && shared) break;
        FreeSensVals(run->vals[t]);
        run->vals[t] = nullptr;
    }
    run->vals = nullptr;
}

// Settles the date the positions are valued at. Without an instance, or without its run-date slot,
// the state date is kept and the flag stays 0.
void SensRunEvalDate(void** inst, double stateDate, SensRun* run) {
    run->evalDate = stateDate;
    run->evalDateFlag = 0;
    void* const* slots = inst;
    auto runDateOf = reinterpret_cast<double (*)(void**, int32_t)>(slots != nullptr ? slots[RSKU_GETRUNDATE] : nullptr);
    if (runDateOf == nullptr) return;
    auto evalDateOf = reinterpret_cast<double (*)(void**)>(slots[RSKU_GETEVALDATE]);
    auto setEvalDate = reinterpret_cast<void (*)(void**, double)>(slots[RSKU_SETEVALDATE]);
    auto specOf = reinterpret_cast<const SensSpec* (*)(void**)>(slots[RSKU_GETSENSSPEC]);
    const double runDate = runDateOf(inst, 0);
    double date = evalDateOf != nullptr ? evalDateOf(inst) : qovstatsMissing();
    // Missing or 0 counts as no evaluation date set, and the run date stands in.
    if (isMissing(date) || date == 0) date = runDate;
    const SensSpec* spec = specOf != nullptr ? specOf(inst) : nullptr;
    // The sensitivity spec's date applies just when the instance has no differing date of its own.
    // With run date 22000, none set and 22030 in the spec, the date becomes 22030, is stored in
    // the instance and the flag is 1. A date of 22010 set on the instance would win.
    if (date == runDate && spec != nullptr && !isMissing(spec->evalDate) && spec->evalDate > 0) {
        date = spec->evalDate;
        if (setEvalDate != nullptr) setEvalDate(inst, date);
    }
    run->evalDate = date;
    run->evalDateFlag = date != runDate ? 1 : 0;
}
