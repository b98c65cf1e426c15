/*
** The portfolio-filter check table FILTERDUPCHK: for each position the
** grid's answer to the duplicate check names, how many of the checked
** filters it passes and which. The query sequence calls it right after it
** sent the check, so the answer is always read off the channel.
*/
#include "twvtables.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"

namespace {

constexpr int32_t kIdBytes = 256; /* a position's InstID as the grid sends it */

/* Declare InstID, NFilters and a column per checked filter, named like it; false when the table was closed. */
bool declare(RGRDStr* state, const TwvPortf& kept) {
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_FILTERDUPCHK];
    const int32_t n = kept.dupCheckCount > 0 ? kept.dupCheckCount : 0;
    double* v = twvSlotValues(state, slot, int64_t{n} + 1);
    twvPoolFree(state, slot.bytes);
    slot.bytes = twvPoolArray<uint8_t>(state, kIdBytes);
    if (slot.bytes == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    XoVarList* list = twvBeginDeclaration(state, TWV_OUT_FILTERDUPCHK, n + 2);
    if (list == nullptr) return false;
    int32_t c = 0;
    twvTextColumn(state, list, "InstID", 0, reinterpret_cast<const char*>(slot.bytes), kIdBytes, false, &c);
    twvNumberColumn(state, list, "NFilters", 0, "F", 8, -1, 1, &v[0], &c);
    const char* name = kept.dupCheckNames;
    for (int32_t i = 0; i < n && name != nullptr; ++i, name += std::strlen(name) + 1) {
        XoVarDesc d;
        const auto len = static_cast<int32_t>(std::strlen(name));
        setupNamestr(nullptr, state->procPool, &d, 1, 0, twvPoolName(state, name, len), len, "F", 1, 8, 0, XO_NUMERIC,
                     8, -1, 1);
        xvputd(list, &d, 0, &v[1 + i], 0, 0, 0);
        ++c;
    }
    return twvEndDeclaration(state, TWV_OUT_FILTERDUPCHK, "FILTERDUPCHK");
}

void readOrEnd(RGRDStr* state, void* into, int64_t bytes, const uint32_t* map) {
    if (TwvSafeGridRead(state->gridChannel, into, bytes, map) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
}

}  // namespace

void TwvPortfDupCheckOutDS(RGRDStr* state) {
    const TwvPortf& kept = state->gridClient.portf;
    const int32_t n = kept.dupCheckCount > 0 ? kept.dupCheckCount : 0;
    void** handle = twvSlotHandle(state, TWV_OUT_FILTERDUPCHK);
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_FILTERDUPCHK];
    const bool open = handle != nullptr && *handle != nullptr && (slot.vars != nullptr || declare(state, kept));
    int32_t records = 0;
    readOrEnd(state, &records, 4, intmap);
    if (records < 0) {
        xpmlog(TWV_MSG_GROUP, 832, "%lld", static_cast<long long>(-static_cast<int64_t>(records)));
        return;
    }
    /* one record: the InstID, then a byte per filter */
    const int64_t bytes = kIdBytes + int64_t{n};
    uint8_t* record = twvPoolArray<uint8_t>(state, bytes);
    if (record == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        if (TwvGridDrain(state->gridChannel, bytes * records) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
        return;
    }
    const uint32_t* chars = state->gridClient.charMap;
    for (int32_t r = 0; r < records; ++r) {
        readOrEnd(state, record, kIdBytes, chars);
        if (n > 0) readOrEnd(state, record + kIdBytes, n, chars);
        if (!open) continue;
        std::memcpy(slot.bytes, record, kIdBytes);
        int32_t passed = 0;
        for (int32_t i = 0; i < n; ++i) {
            const bool in = record[kIdBytes + i] != 0;
            slot.values[1 + i] = in ? 1 : 0;
            passed += in ? 1 : 0;
        }
        slot.values[0] = passed;
        twvWriteRow(state, TWV_OUT_FILTERDUPCHK);
    }
    twvPoolFree(state, record);
}
