/*
** Sensitivity rows on the client, the answer of the query loop of kind 6
** (QueryLoopSens): the factors' base values once, then per row its value
** row, the key part at each set's first row, the first-order values with
** the row's value and the second-order values, and with cross gammas the
** pairs of the row; each row becomes a VALUE, a DELTA and a GAMMA row of
** the SENS table, and with cross gammas one more GAMMA row per factor.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvgridstate.h"
#include "client/query/twvqueryloop.h"
#include "support/skmem.h"

namespace {

constexpr int32_t kNoMemory = static_cast<int32_t>(TWV_S_NOSTATE);
constexpr int32_t kBadAnswer = static_cast<int32_t>(TWV_S_FAILED);

bool read(RGRDStr* state, void* buffer, int64_t bytes, const uint32_t* map) {
    if (bytes <= 0) return true;
    QovGridChannel* ch = state->gridChannel;
    return ch != nullptr && ch->read(ch, buffer, bytes, map) == QOV_OK;
}

void blankCopy(char (&to)[32], const char* text) {
    std::memset(to, ' ', 32);
    const size_t n = std::strlen(text);
    std::memcpy(to, text, n < 32 ? n : 32);
}

/* The rows' analysis name: the project's sensitivity analysis, or "Sensitivity" without a named specification. */
const char* analysisName(const RGRDStr* state) {
    const Project* p = twvenv::sensSpec(state) != nullptr ? twvenv::project(state) : nullptr;
    return p != nullptr && p->analysis != nullptr && p->analysis->name[0] != '\0' ? p->analysis->name : "Sensitivity";
}

/* The handler's arrays, freed whatever happens. */
struct SensArrays {
    RGRDStr* state;
    double* saved = nullptr;      /* n: the row's first-order values, then its gammas */
    double* factors = nullptr;    /* n: the factors' base values */
    uint8_t* keys = nullptr;
    uint8_t* pairs = nullptr;     /* the cross-gamma pair indexes of the row (4 or 8 bytes each) */
    double* pairValues = nullptr;
    int32_t capacity = 0;
    ~SensArrays() {
        twvPoolFree(state, saved);
        twvPoolFree(state, factors);
        twvPoolFree(state, keys);
        twvPoolFree(state, pairs);
        twvPoolFree(state, pairValues);
    }
};

/* The pair (a, b) of a packed index: two 16-bit halves below 65536 factors, else two 32-bit halves. */
void pairOf(const uint8_t* pairs, int32_t k, bool wide, int64_t* a, int64_t* b) {
    if (wide) {
        uint64_t x = 0;
        std::memcpy(&x, pairs + 8 * static_cast<int64_t>(k), 8);
        *a = static_cast<int64_t>(x >> 32);
        *b = static_cast<int64_t>(x & 0xFFFFFFFFull);
    } else {
        uint32_t x = 0;
        std::memcpy(&x, pairs + 4 * static_cast<int64_t>(k), 4);
        *a = x >> 16;
        *b = x & 0xFFFFu;
    }
}

}  // namespace

int32_t QueryLoopSens(RGRDStr* state, CrossClass* rec, int32_t rows, double*) {
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    const TwvQueryWriters* w = twvQueryWriters(state);
    const TwvSensRequest* r = q.sens;
    TwvSensRow& row = q.sensRow;
    if (r == nullptr || row.values == nullptr || r->outVarCount <= 0) return kBadAnswer;
    const int32_t n = r->factorCount + (r->theta != 0 ? 1 : 0), o = r->outVarCount;
    const bool wide = n >= 65536;
    row.count = n;
    blankCopy(row.analysis, analysisName(state));
    SensArrays a{state};
    a.saved = twvPoolArray<double>(state, n > 0 ? n : 1);
    a.factors = twvPoolArray<double>(state, n > 0 ? n : 1);
    if (a.saved == nullptr || a.factors == nullptr) return kNoMemory;
    if (!read(state, a.factors, 8 * static_cast<int64_t>(n), dblmap)) return kBadAnswer;
    const double missing = skmissv_struct[SKMISS_STANDARD];
    for (int32_t i = 0; i < rows; ++i) {
        if (!read(state, &row.row, sizeof row.row, OSTREL_VALUEROW_map)) return kBadAnswer;
        if (i % o == 0) {
            QovStatus st = QOV_OK;
            void* k = TwvReceiveHeaderKeys(state, rec, a.keys, &st);
            if (st != QOV_OK) return st == TWV_S_NOSTATE ? kNoMemory : kBadAnswer;
            if (k != nullptr) a.keys = static_cast<uint8_t*>(k);
        }
        TwvFillClassColumns(state, rec, a.keys);
        setupOutVarsBuffer(state, &q.outVarBuffer, &row.row.header, TWV_QK_SENS, i + 1, rows);
        row.nInst = row.row.header.instCount;
        row.nMissing = row.row.header.missingCount;
        row.factor = -1;
        /* VALUE: the factors' values and the row's own value */
        if (!read(state, row.values, 8 * static_cast<int64_t>(n + 1), dblmap)) return kBadAnswer;
        std::memcpy(a.saved, row.values, 8 * static_cast<size_t>(n));
        std::memcpy(row.values, a.factors, 8 * static_cast<size_t>(n));
        blankCopy(row.type, "VALUE");
        if (w->sens != nullptr) w->sens(state, &row, rec);
        /* DELTA: the first-order values */
        std::memcpy(row.values, a.saved, 8 * static_cast<size_t>(n));
        row.values[n] = missing;
        blankCopy(row.type, "DELTA");
        if (w->sens != nullptr) w->sens(state, &row, rec);
        /* GAMMA: the second-order values */
        if (!read(state, row.values, 8 * static_cast<int64_t>(n), dblmap)) return kBadAnswer;
        blankCopy(row.type, "GAMMA");
        if (w->sens != nullptr) w->sens(state, &row, rec);
        if (r->crossGammas == 0) continue;
        int32_t pairs = 0;
        if (!read(state, &pairs, 4, intmap) || pairs < 0) return kBadAnswer;
        std::memcpy(a.saved, row.values, 8 * static_cast<size_t>(n));
        if (pairs > a.capacity) {
            twvPoolFree(state, a.pairs);
            twvPoolFree(state, a.pairValues);
            a.pairs = twvPoolArray<uint8_t>(state, static_cast<int64_t>(pairs) * (wide ? 8 : 4));
            a.pairValues = twvPoolArray<double>(state, pairs);
            a.capacity = a.pairs != nullptr && a.pairValues != nullptr ? pairs : 0;
            if (a.capacity == 0) return kNoMemory;
        }
        if (!read(state, a.pairs, static_cast<int64_t>(pairs) * (wide ? 8 : 4), wide ? dblmap : intmap) ||
            !read(state, a.pairValues, 8 * static_cast<int64_t>(pairs), dblmap))
            return kBadAnswer;
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t k = 0; k < n; ++k) row.values[k] = 0.0;
            for (int32_t k = 0; k < pairs; ++k) {
                int64_t x = 0, y = 0;
                pairOf(a.pairs, k, wide, &x, &y);
                if (x >= n || y >= n) return kBadAnswer;
                if (x == j || y == j) row.values[x + y - j] = a.pairValues[k];
            }
            row.values[j] = a.saved[j];
            row.factor = j;
            if (w->sens != nullptr) w->sens(state, &row, rec);
        }
    }
    return 0;
}
