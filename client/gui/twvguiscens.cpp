/*
** The GUI's own stress scenarios: RUNSCENS reads scenario tables the GUI
** names, lists each scenario under the GUI's key and has the grid evaluate
** the active ones; SCENSTATES hands the GUI the market states of the base
** case and of every horizon of every listed scenario.
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/scenario/twvscenint.h"
#include "qov/tables.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

constexpr int32_t kLibraryRoom = 8;
constexpr int32_t kTextRoom = 1024;
constexpr int32_t kStatusOk = 8806;
constexpr int32_t kStatesTag = -2;
constexpr int32_t kActiveTag = -18;
constexpr char kTempLibrary[] = "_SCENDAT";

/*
** One short text of at most room bytes into text (NUL-terminated): 0; 1
** when longer, its bytes read and dropped (415) so the stream stays in
** step; -99 on a socket failure.
*/
int32_t getText(QovitcpSocket* s, char* text, int32_t room, int32_t* length) {
    int16_t n = 0;
    if (twvGuiGetI16(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
    if (n > room) {
        if (twvGuiGetKeep(s, nullptr, 0, n) != 0) return TWV_GUI_SOCKET_FAILED;
        xpmlog(TWV_MSG_GROUP, 415, "%s %d", "RUNSCENS", static_cast<int32_t>(n));
        text[0] = '\0';
        *length = 0;
        return 1;
    }
    if (n < 0) n = 0;
    if (n > 0 && twvGuiGet(s, text, n) != 0) return TWV_GUI_SOCKET_FAILED;
    text[n] = '\0';
    *length = n;
    return 0;
}

/* A name by the host's rules: letters, digits and _, not beginning with a digit, at most room bytes. */
bool hostName(const char* text, int32_t n, int32_t room) {
    if (n < 1 || n > room || (text[0] >= '0' && text[0] <= '9')) return false;
    for (int32_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!(c == '_' || (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z'))) return false;
    }
    return true;
}

Scenario* listedWithKey(ScenarioState* ss, int32_t key) {
    for (Scenario* sc = ss != nullptr ? ss->scenarios : nullptr; sc != nullptr; sc = sc->next)
        if (sc->key == key) return sc;
    return nullptr;
}

/* The 8-character blank-padded libref of a library name (the temporary library for an empty one). */
void libref(const char* name, int32_t n, char out[8]) {
    std::memset(out, ' ', 8);
    if (n == 0) std::memcpy(out, kTempLibrary, 8);
    for (int32_t i = 0; i < n && i < 8; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        out[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
}

/* The new scenario takes over the horizon set of the listed one: its perturbations grow to the set's horizons. */
void takeHorizons(RGRDStr* state, Scenario* sc, Scenario* from) {
    ScenarioBaseline* bl = from->baseline;
    if (bl == nullptr || bl == sc->baseline) return;
    ++bl->users;
    TwvScenReleaseBaseline(state, sc->baseline);
    sc->baseline = bl;
    sc->ownBaseline = 0;
    for (ScenarioPerturbation* p = sc->first; p != nullptr; p = p->next)
        if (p->capacity < bl->capacity) twvscen::remakeArrays(state, p, bl->capacity, 0);
}

}  // namespace

int32_t activateScenario(RGRDStr* state, QovitcpSocket* s, Scenario** out) {
    *out = nullptr;
    GuiConnection* g = twvGui(state);
    int32_t key = 0, source = 0;
    double stamp = 0;
    char library[kLibraryRoom + 1] = {}, path[kTextRoom + 1] = {}, table[kTextRoom + 1] = {};
    int32_t libraryLen = 0, pathLen = 0, tableLen = 0;
    int64_t rows = -1;
    if (twvGuiGetI32(s, &key) != 0 || twvGuiGetI32(s, &source) != 0 || twvGuiGetF64(s, &stamp) != 0)
        return TWV_GUI_SOCKET_FAILED;
    /* every field is read, an over-long one included: the definition then fails, the next one still parses */
    int32_t failed = 0;
    int32_t rc = getText(s, library, kLibraryRoom, &libraryLen);
    if (rc == TWV_GUI_SOCKET_FAILED) return rc;
    failed |= rc;
    if (g != nullptr && g->apiVersion >= 400) {
        rc = getText(s, path, kTextRoom, &pathLen);
        if (rc == TWV_GUI_SOCKET_FAILED) return rc;
        failed |= rc;
    }
    if (twvGuiGet(s, &rows, 8) != 0) return TWV_GUI_SOCKET_FAILED;
    rc = getText(s, table, kTextRoom, &tableLen);
    if (rc == TWV_GUI_SOCKET_FAILED) return rc;
    if ((failed | rc) != 0) return 1;
    /* nothing is opened under a name the host would not give a library or a table */
    if ((libraryLen > 0 && !hostName(library, libraryLen, kLibraryRoom)) || !hostName(table, tableLen, 32)) {
        xpmlog(TWV_MSG_GROUP, 415, "%s %s", "RUNSCENS",
               libraryLen > 0 && !hostName(library, libraryLen, 8) ? library : table);
        return 1;
    }
    ScenarioState* ss = TwvScenState(state);
    /* an unchanged definition is the listed scenario; a changed one replaces it (a missing stamp never matches) */
    if (Scenario* listed = listedWithKey(ss, key); listed != nullptr) {
        if (listed->stamp == stamp) {
            *out = listed;
            return 0;
        }
        const int32_t deleted = TwvScenListDeleteByKey(state, &key, 1);
        if (deleted != 0) return deleted;
    }
    char ref[8];
    libref(library, libraryLen, ref);
    XoTable* t = nullptr;
    const int32_t opened = TwvOpenDataSet2(ref, tableLen, table, &t, pathLen, pathLen > 0 ? path : nullptr, 1, 0);
    if (opened != 0 || t == nullptr) {
        xpmlog(TWV_MSG_GROUP, 245, "%s %s", table, path);
        if (libraryLen == 0) xhldas2(kTempLibrary);
        return opened != 0 ? opened : 1;
    }
    rc = TwvSetupScenAnalXVOpen(state, t, SCEN_TABLE_ANALYSIS);
    Scenario* list = nullptr;
    if (rc == 0) {
        int32_t valid = 0, positions = ss->positionScenarioCount;
        rc = TwvScenGetPerturbs(state, &list, &valid, &positions);
        if (rc != 0) xpmlog(TWV_MSG_GROUP, 437, "%s", table);
    }
    if (libraryLen == 0) xhldas2(kTempLibrary);
    if (rc != 0) return rc;
    if (list == nullptr) return -1;
    /* one definition is one scenario: the table's first */
    while (list->next != nullptr) {
        Scenario* extra = list->next;
        list->next = extra->next;
        extra->next = nullptr;
        TwvDeleteScen(state, extra);
    }
    list->stamp = stamp;
    list->key = key;
    if (source >= 1)
        if (Scenario* from = listedWithKey(ss, source); from != nullptr) takeHorizons(state, list, from);
    TwvScenListAdd(state, list);
    rc = TwvScenSendStresses(state, list);
    if (rc != 0) return rc;
    *out = list;
    return 0;
}

int32_t processRunScens(RGRDStr* state, QovitcpSocket* s) {
    int32_t n = 0;
    if (twvGuiAck(s) != 0 || twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
    if (n < 0) n = 0;
    auto* keys = n > 0 ? static_cast<int32_t*>(
                             state->procPool->alloc(state->procPool, 4 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO))
                       : nullptr;
    if (n > 0 && keys == nullptr) return TWV_GUI_NO_MEMORY;
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        Scenario* sc = nullptr;
        const int32_t rc = activateScenario(state, s, &sc);
        if (rc == TWV_GUI_SOCKET_FAILED) {
            state->procPool->free(state->procPool, keys);
            return rc;
        }
        if (rc == 0 && sc != nullptr) keys[kept++] = sc->key;
    }
    if (kept > 0) {
        bool sent = TwvQuerySendOptions(state) == 0 && twvGuiGridPutI32(state, kActiveTag) == 0 &&
                    twvGuiGridPutI32(state, -1) == 0;
        int32_t status = 0;
        if (sent) {
            ProgressScenSendActiveScens(state);
            sent = twvGuiGridGetI32(state, &status) == 0;
        }
        if (!sent || status != kStatusOk) {
            xpmlog(TWV_MSG_GROUP, 2238, "%d", status);
            TwvReadJournalsFromGrid(state);
        } else {
            TwvScenBalancesAfterPricing(state);
        }
    }
    int32_t rc = twvGuiPutI32(s, kept);
    for (int32_t i = 0; rc == 0 && i < kept; ++i) rc = twvGuiPutI32(s, keys[i]);
    if (keys != nullptr) state->procPool->free(state->procPool, keys);
    return rc != 0 ? TWV_GUI_SOCKET_FAILED : 0;
}

int32_t processScenStates(RGRDStr* state, QovitcpSocket* s) {
    int32_t L = 0, S = 0;
    /* the grid counts its states only when it has a state to send */
    if (twvGuiGridPutI32(state, kStatesTag) != 0 || twvGuiGridGetI32(state, &L) != 0 ||
        (L > 0 && twvGuiGridGetI32(state, &S) != 0))
        return TWV_GUI_GRID_FAILED;
    const ScenarioState* ss = state->scenState;
    const int32_t expected = (ss != nullptr ? ss->stressStateCount : 0) + 1;
    double* buffer =
        L > 0 ? static_cast<double*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(L), 0)) : nullptr;
    if (L <= 0 || buffer == nullptr || S != expected) {
        /* the grid's states are drained and the GUI told there are none */
        if (L > 0 && buffer == nullptr) xpmlog(TWV_MSG_GROUP, 2224, nullptr);
        char piece[4096];
        for (int32_t k = 0; L > 0 && k < S; ++k)
            for (int32_t done = 0; done < L;) {
                const int32_t n =
                    L - done < static_cast<int32_t>(sizeof piece) ? L - done : static_cast<int32_t>(sizeof piece);
                if (TwvSafeGridRead(state->gridChannel, piece, n, dblmap) != QOV_OK) {
                    if (buffer != nullptr) state->procPool->free(state->procPool, buffer);
                    return TWV_GUI_GRID_FAILED;
                }
                done += n;
            }
        if (buffer != nullptr) state->procPool->free(state->procPool, buffer);
        return twvGuiAck(s) != 0 || twvGuiPutI32(s, L) != 0 || twvGuiPutI32(s, 0) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
    }
    auto release = [&](int32_t rc) {
        state->procPool->free(state->procPool, buffer);
        return rc;
    };
    auto relayState = [&]() {
        if (TwvSafeGridRead(state->gridChannel, buffer, L, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
        return twvGuiPut(s, buffer, L) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
    };
    const int32_t listed = ss != nullptr ? ss->scenarioCount : 0;
    if (twvGuiAck(s) != 0 || twvGuiPutI32(s, L) != 0 || twvGuiPutI32(s, listed + 1) != 0 || twvGuiPutI32(s, -1) != 0 ||
        twvGuiPutText(s, "BASECASE", 8) != 0 || twvGuiPutI32(s, 1) != 0 || twvGuiPutI32(s, 0) != 0 ||
        twvGuiPutF64(s, state->options.baseDate) != 0)
        return release(TWV_GUI_SOCKET_FAILED);
    int32_t rc = relayState();
    for (const Scenario* sc = ss != nullptr ? ss->scenarios : nullptr; rc == 0 && sc != nullptr; sc = sc->next) {
        auto n = static_cast<int32_t>(strnlen(sc->name, sizeof sc->name));
        while (n > 0 && sc->name[n - 1] == ' ') --n;
        const ScenarioBaseline* bl = sc->baseline;
        const int32_t states = twvScenHorizons(sc);
        if (twvGuiPutI32(s, sc->key) != 0 || (n > 0 ? twvGuiPutText(s, sc->name, n) : twvGuiPutText(s, " ", 1)) != 0 ||
            twvGuiPutI32(s, states) != 0)
            return release(TWV_GUI_SOCKET_FAILED);
        for (int32_t h = 0; rc == 0 && h < states; ++h) {
            const int32_t number =
                bl->horizonNumbers != nullptr && bl->horizonNumbers[h] >= 0 ? bl->horizonNumbers[h] : 0;
            const double date = bl->horizonDates != nullptr ? bl->horizonDates[h] : twvQueryMissing();
            if (twvGuiPutI32(s, number) != 0 || twvGuiPutF64(s, date) != 0) return release(TWV_GUI_SOCKET_FAILED);
            rc = relayState();
        }
    }
    return release(rc);
}
