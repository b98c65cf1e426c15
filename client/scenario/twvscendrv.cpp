/*
** Driver instrument-variable lists: the client sends the grid the
** instrument variables of the drivers a stress run needs, reads back what
** each expands to, and builds the driver tables from it. Called by the
** stress pricing sequence.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/grid/twvgridcli.h"
#include "client/tables/twvtables.h"
#include "client/scenario/twvscenario.h"
#include "client/scenario/twvscenint.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kSetHint = 100;
// Stride of one name in the grid's answer: one byte more than the 32-byte fields writeIndex sends,
// so the two directions must not share a size.
constexpr int32_t kExpansionName = 33;

using twvscen::poolBytes;
using twvscen::poolFree;

int32_t cut(int32_t n) { return n > SCEN_NAME_MAX ? SCEN_NAME_MAX : n; }

/* A fresh index of instrument-variable names (the previous one dropped). */
void newIndex(RGRDStr* state) {
    // Goes by the old ivCount, so the strings are freed before the arrays that hold them and
    // before the count is reset. Both send functions start here, so a pointer handed out by
    // TwvDriverExpansion is good only until the next send.
    ScenarioState* s = TwvScenState(state);
    for (int32_t i = 0; i < s->ivCount; ++i) {
        poolFree(state, s->ivNames[i]);
        if (s->expansions != nullptr) poolFree(state, s->expansions[i]);
    }
    poolFree(state, s->ivNames);
    poolFree(state, s->expansions);
    poolFree(state, s->expansionCounts);
    s->ivNames = nullptr;
    s->expansions = nullptr;
    s->expansionCounts = nullptr;
    s->ivCount = s->ivCapacity = 0;
    if (s->ivIndex != nullptr) qovrsk_hashdelete(s->ivIndex);
    s->ivIndex = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(kSetHint), 0, state->options.nameEncoding);
    if (s->ivIndex == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
}

/* Add an instrument-variable name (cut to 32) when absent; indexes follow the order of first addition. */
void addName(RGRDStr* state, const char* name, int32_t n) {
    ScenarioState* s = state->scenState;
    n = cut(n);
    while (n > 0 && name[n - 1] == ' ') --n;
    if (n <= 0) return;
    char key[SCEN_NAME_MAX + 1] = {};
    std::memcpy(key, name, static_cast<size_t>(n));
    if (qovrsk_hashfind(s->ivIndex, key) != nullptr) return;
    if (s->ivCount == s->ivCapacity) {
        const int32_t cap = s->ivCapacity > 0 ? s->ivCapacity * 2 : 16;
        auto** names = static_cast<char**>(poolBytes(state, int64_t{8} * cap));
        if (s->ivCount > 0) std::memcpy(names, s->ivNames, sizeof(char*) * static_cast<size_t>(s->ivCount));
        poolFree(state, s->ivNames);
        s->ivNames = names;
        s->ivCapacity = cap;
    }
    char* copy = static_cast<char*>(poolBytes(state, SCEN_NAME_MAX + 1));
    std::memcpy(copy, key, sizeof key);
    s->ivNames[s->ivCount] = copy;
    ++s->ivCount;
    // The stored value is the count after the increment, so it starts at 1: the first name is
    // stored as 1 and sits in ivNames[0]. A stored 0 would look like the null that qovrsk_hashfind
    // gives for an absent name.
    if (qovrsk_hashinsert2(s->ivIndex, reinterpret_cast<void*>(static_cast<intptr_t>(s->ivCount)), copy, nullptr) != 0)
        HandleXexit(state, TWV_RC_RESOURCE, 0);
}

void addDriverNames(RGRDStr* state, const twvrec::DriverSpec* d) {
    for (int32_t j = 0; j < d->ivCount; ++j)
        addName(state, d->entries[j].ivName, static_cast<int32_t>(strnlen(d->entries[j].ivName, sizeof d->entries[j].ivName)));
}

/* N, then the names as 32-byte fields in index order (write results are the later status words' business). */
void writeIndex(RGRDStr* state) {
    const ScenarioState* s = state->scenState;
    const TwvChannelWriter w{state->gridChannel};
    w.i32(s->ivCount);
    for (int32_t i = 0; i < s->ivCount; ++i) {
        // Zeroed for each name: Coupon goes out as 6 letters and 26 zero bytes. A name of the full
        // 32 bytes fills the field and has no terminator.
        char field[SCEN_NAME_MAX] = {};
        std::memcpy(field, s->ivNames[i], strnlen(s->ivNames[i], SCEN_NAME_MAX));
        w.bytes(field, SCEN_NAME_MAX);
    }
}

twvrec::DriverSpec* findDriver(RGRDStr* state, const char* name, int32_t n) {
    auto f = twvenv::entry<twvrec::DriverSpec* (*)(void**, const char*, int32_t)>(state, SCEN_SLOT_FIND_DRIVER);
    return f != nullptr ? f(twvenv::inst(state), name, n) : nullptr;
}

/* The drivers the pending table's rows name, and the drivers they name, into set (in order of addition). */
bool collectDrivers(RGRDStr* state, XoTable* t, QovRskHash* set, twvrec::DriverSpec*** order, int32_t* count) {
    // _name_ is tried first and variable_name only when that fails. On false nothing has been
    // collected, and the caller sends an empty index.
    int32_t varnum = 0;
    if ((xvfind(t, "_name_", 6, &varnum, 0) != XO_OK || varnum <= 0) &&
        (xvfind(t, "variable_name", 13, &varnum, 0) != XO_OK || varnum <= 0)) {
        xpmlog(kGroup, 246, "%s", "_name_");
        return false;
    }
    XoVarDesc d{};
    if (xvname(t, varnum, &d) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
    if (d.type == XO_NUMERIC) {
        xpmlog(kGroup, 333, "%s", "_name_");
        return false;
    }
    auto* buf = static_cast<char*>(poolBytes(state, d.length + 1));
    XoVarList* l = nullptr;
    if (xvgeti(t, 1, &l) != XO_OK || xvgetd(l, varnum, 0, nullptr, d.length, 0, 0, 0) != XO_OK || xvgete(l) != XO_OK)
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    int32_t cap = 0;
    // The set decides whether a driver is new and the array keeps the sequence in which drivers
    // were added. Keys ignore case and are cut to 32, so D2 and d2 leave one entry.
    auto add = [&](twvrec::DriverSpec* drv, const char* name, int32_t n) {
        char key[SCEN_NAME_MAX + 1] = {};
        std::memcpy(key, name, static_cast<size_t>(cut(n)));
        if (qovrsk_hashfind(set, key) != nullptr) return;
        if (*count == cap) {
            cap = cap > 0 ? cap * 2 : 16;
            auto** grown = static_cast<twvrec::DriverSpec**>(poolBytes(state, int64_t{8} * cap));
            if (*count > 0) std::memcpy(grown, *order, sizeof(void*) * static_cast<size_t>(*count));
            poolFree(state, *order);
            *order = grown;
        }
        (*order)[(*count)++] = drv;
        char* k = static_cast<char*>(poolBytes(state, SCEN_NAME_MAX + 1));
        std::memcpy(k, key, sizeof key);
        if (qovrsk_hashinsert2(set, drv, k, nullptr) != 0) HandleXexit(state, TWV_RC_RESOURCE, 0);
    };
    xbyrwnd(t, 66);
    while (xybyget(t) == XO_OK) {
        if (xyvget(l, buf) != XO_OK) break;
        int32_t n = d.length;
        while (n > 0 && (buf[n - 1] == ' ' || buf[n - 1] == '\0')) --n;
        twvrec::DriverSpec* drv = n > 0 ? findDriver(state, buf, n) : nullptr;
        // A row may name a market variable instead of a driver; such a row is passed over without
        // a message.
        if (drv == nullptr) continue;
        // The drivers that a row's driver names go in ahead of it: D1 naming D2 gives D2, D1. This
        // goes one level down only; drivers that D2 names are not followed unless a row names D2
        // itself.
        for (int32_t j = 0; j < drv->driverCount; ++j) {
            const int32_t un = cut(static_cast<int32_t>(strnlen(drv->driverNames[j], sizeof drv->driverNames[j])));
            if (twvrec::DriverSpec* used = findDriver(state, drv->driverNames[j], un)) add(used, drv->driverNames[j], un);
        }
        add(drv, drv->name, static_cast<int32_t>(strnlen(drv->name, sizeof drv->name)));
    }
    // Back to the first row, because the scenarios are read from this same open table later;
    // without this, that read would start at the end.
    xbyrwnd(t, 66);
    xvgett(l);
    poolFree(state, buf);
    return true;
}

}  // namespace

void TwvSendDriverInstvarList(RGRDStr* state) {
    ScenarioState* s = TwvScenState(state);
    XoTable* t = s->tables[SCEN_TABLE_ANALYSIS].table;
    // Done even without a table, so that writeIndex then sends a count of 0 and no names of an
    // earlier send remain.
    newIndex(state);
    if (t != nullptr) {
        QovRskHash* set = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(kSetHint), 0,
                                                      state->options.nameEncoding);
        if (set == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        twvrec::DriverSpec** order = nullptr;
        int32_t count = 0;
        if (collectDrivers(state, t, set, &order, &count))
            for (int32_t i = 0; i < count; ++i) addDriverNames(state, order[i]);
        poolFree(state, order);
        qovrsk_hashdelete(set);
    }
    writeIndex(state);
}

void TwvSendCompleteDriverInstvarList(RGRDStr* state) {
    newIndex(state);
    auto getDrivers = twvenv::entry<int32_t (*)(void**, twvrec::DriverSpec**)>(state, SCEN_SLOT_DRIVERS);
    twvrec::DriverSpec* list = nullptr;
    // With no routine in the slot, or a result other than 0, the index stays empty and a count of
    // 0 is sent.
    if (getDrivers != nullptr && getDrivers(twvenv::inst(state), &list) == 0)
        for (const twvrec::DriverSpec* d = list; d != nullptr; d = d->next) addDriverNames(state, d);
    writeIndex(state);
}

void TwvReceiveDriverExpansion(RGRDStr* state) {
    ScenarioState* s = TwvScenState(state);
    // The answer does not repeat the names sent, it holds just a count and a block for each, so it
    // is matched by position. The index must be unchanged since the send.
    const int32_t n = s->ivCount;
    s->expansions = static_cast<char**>(poolBytes(state, int64_t{8} * (n > 0 ? n : 1)));
    s->expansionCounts = static_cast<int32_t*>(poolBytes(state, int64_t{4} * (n > 0 ? n : 1)));
    QovGridChannel* ch = state->gridChannel;
    const uint32_t* names = state->gridClient.charMap;
    for (int32_t i = 0; i < n; ++i) {
        int32_t count = 0;
        if (ch->read(ch, &count, 4, intmap) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
        /* a negative count cannot be sized: the run ends rather than read out of step */
        if (count < 0) {
            xpmlog(kGroup, 103, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        // One entry more than the answer needs: a count of 2 allocates 99 bytes and reads 66. A
        // count of 0 allocates 33 and reads none, so a name that expands to nothing still has a
        // block, unlike the null TwvDriverExpansion gives for an unknown name.
        const int64_t bytes = int64_t{count} * kExpansionName + kExpansionName;
        s->expansions[i] = static_cast<char*>(poolBytes(state, bytes));
        s->expansionCounts[i] = count;
        if (count > 0 && ch->read(ch, s->expansions[i], bytes - kExpansionName, names) != QOV_OK)
            HandleXexit(state, TWV_RC_IO, 0);
    }
    // Runs after the whole answer is in, because the drivers' members are built from the
    // expansions. The driver expansion table is written only when it is open.
    TwvScenUpdateMktVarTable(state);
    if (state->priceSetup.drvGrpTable != nullptr) TwvDriversGroupsRFDS(state);
}

const char* TwvDriverExpansion(const RGRDStr* state, const char* name, int32_t length, int32_t* n) {
    *n = 0;
    const ScenarioState* s = state->scenState;
    // expansions is still null between a send and the reading of its answer, so a lookup then
    // finds nothing.
    if (s == nullptr || s->ivIndex == nullptr || s->expansions == nullptr) return nullptr;
    // Same cut and trim as in addName; otherwise a blank-padded name would miss its key.
    length = cut(length);
    while (length > 0 && name[length - 1] == ' ') --length;
    char key[SCEN_NAME_MAX + 1] = {};
    std::memcpy(key, name, static_cast<size_t>(length > 0 ? length : 0));
    const auto v = reinterpret_cast<intptr_t>(qovrsk_hashfind(s->ivIndex, key));
    if (v <= 0 || v > s->ivCount) return nullptr;
    *n = s->expansionCounts[v - 1];
    // The block stays owned by the state, and its n names lie 33 bytes apart.
    return s->expansions[v - 1];
}
