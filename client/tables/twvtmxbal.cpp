/*
** The transition-matrix balance table TRANSMATBALANCEDATA: the balances
** the grid summed over its pricing threads and Captains, per matrix,
** from-state and to-state (and scenario of a STRESS run), as row
** fractions. The PRICE sequence calls it once, after the journals that
** follow the positions' prices, a STRESS run once its scenarios were
** priced; the table is closed when the stream has been read.
*/
#include <cmath>
#include <cstring>

#include "twvtables.h"

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/scenario/twvscenario.h"

namespace {

constexpr int32_t kNameBytes = 32;
constexpr double kTiny = 1.110223024625157e-16; /* 2^-53: a smaller balance is rounding, written as 0 */

/* The bound places of a row: the names side by side (the scenario's in a STRESS run), then the balance. */
struct BalanceRow {
    char scenario[kNameBytes];
    char matrix[kNameBytes];
    char from[kNameBytes];
    char to[kNameBytes];
};

bool declare(RGRDStr* state) {
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_TMXBALANCE];
    double* v = twvSlotValues(state, slot, 1);
    twvPoolFree(state, slot.bytes);
    slot.bytes = twvPoolArray<uint8_t>(state, sizeof(BalanceRow));
    if (slot.bytes == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    const auto* row = reinterpret_cast<const BalanceRow*>(slot.bytes);
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    XoVarList* list = twvBeginDeclaration(state, TWV_OUT_TMXBALANCE, stress ? 5 : 4);
    if (list == nullptr) return false;
    int32_t c = 0;
    if (stress) twvTextColumn(state, list, "Scenario_Name", 0, row->scenario, kNameBytes, false, &c);
    twvTextColumn(state, list, "Transmat", 0, row->matrix, kNameBytes, false, &c);
    twvTextColumn(state, list, "From_State", 0, row->from, kNameBytes, false, &c);
    twvTextColumn(state, list, "To_State", 0, row->to, kNameBytes, false, &c);
    twvNumberColumn(state, list, "Balance", 0, "NLNUM", 12, 5, 1, &v[0], &c);
    return twvEndDeclaration(state, TWV_OUT_TMXBALANCE, "TRANSMATBALANCEDATA");
}

void readOrEnd(RGRDStr* state, void* into, int64_t bytes, const uint32_t* map) {
    if (bytes > 0 && TwvSafeGridRead(state->gridChannel, into, bytes, map) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
}

int32_t readInt(RGRDStr* state) {
    int32_t v = 0;
    readOrEnd(state, &v, 4, intmap);
    return v;
}

/* A count of the stream outside [0, limit]: the rest cannot be read in step, so the step ends with 1012. */
void checkCount(RGRDStr* state, const char* what, int64_t count, int64_t limit) {
    if (count >= 0 && count <= limit) return;
    xpmlog(TWV_MSG_GROUP, 5214, "%s %lld %lld", what, static_cast<long long>(count), static_cast<long long>(limit));
    HandleXexit(state, TWV_RC_IO, 0);
}

/* A counted name of at most 32 characters into to, blank-padded. */
void readName(RGRDStr* state, char* to, const char* what) {
    const int32_t n = readInt(state);
    checkCount(state, what, n, kNameBytes);
    std::memset(to, ' ', kNameBytes);
    readOrEnd(state, to, n, state->gridClient.charMap);
}

}  // namespace

void TwvTmxBalDS(RGRDStr* state) {
    void** handle = twvSlotHandle(state, TWV_OUT_TMXBALANCE);
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_TMXBALANCE];
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    const bool open = handle != nullptr && *handle != nullptr && (slot.vars != nullptr || declare(state));
    const int32_t matrices = readInt(state), capacity = readInt(state), names = readInt(state);
    checkCount(state, "matrices", matrices, INT32_MAX);
    if (matrices > 0) {
        checkCount(state, "values", capacity, INT32_MAX);
        checkCount(state, "states", names, INT32_MAX);
        double* values = twvPoolArray<double>(state, capacity > 0 ? capacity : 1);
        char* states = twvPoolArray<char>(state, int64_t{names > 0 ? names : 1} * kNameBytes);
        if (values == nullptr || states == nullptr) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        BalanceRow scratch{};
        BalanceRow* row = open ? reinterpret_cast<BalanceRow*>(slot.bytes) : &scratch;
        for (int32_t m = 0; m < matrices; ++m) {
            readName(state, row->matrix, "name");
            const int32_t K = readInt(state);
            checkCount(state, "states", K, names);
            for (int32_t k = 0; k < K; ++k) readName(state, states + int64_t{k} * kNameBytes, "name");
            const int32_t V = readInt(state);
            checkCount(state, "values", V, capacity);
            readOrEnd(state, values, int64_t{V} * 8, dblmap);
            /* a matrix no Captain kept balances for has none to write */
            if (!open || V == 0) continue;
            /* a STRESS run's active scenarios each have a block of K x K balances, in list order; other runs one */
            const Scenario* sc = stress && state->scenState != nullptr ? state->scenState->scenarios : nullptr;
            int64_t block = 0;
            for (bool more = !stress || sc != nullptr; more; block += int64_t{K} * K) {
                while (sc != nullptr && sc->active == 0) sc = sc->next;
                if (stress && sc == nullptr) break;
                checkCount(state, "values", block + int64_t{K} * K, V);
                if (sc != nullptr) {
                    std::memset(row->scenario, ' ', kNameBytes);
                    std::memcpy(row->scenario, sc->name, strnlen(sc->name, kNameBytes));
                    sc = sc->next;
                }
                for (int32_t i = 0; i < K; ++i) {
                    std::memcpy(row->from, states + int64_t{i} * kNameBytes, kNameBytes);
                    for (int32_t j = 0; j < K; ++j) {
                        std::memcpy(row->to, states + int64_t{j} * kNameBytes, kNameBytes);
                        const double b = values[block + int64_t{i} * K + j];
                        slot.values[0] = !std::isnan(b) && b < kTiny ? 0 : b;
                        twvWriteRow(state, TWV_OUT_TMXBALANCE);
                    }
                }
                more = stress;
            }
        }
        twvPoolFree(state, states);
        twvPoolFree(state, values);
    }
    TwvCloseDataset(state, TWV_OUT_TMXBALANCE, 1, 1);
}
