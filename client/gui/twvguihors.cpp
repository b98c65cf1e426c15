/*
** The horizons a connected GUI may choose: per cube of the session (a
** comparison's members in order) each horizon's label from the cube's
** label table, the name of its interval, its date and number, then the
** default horizons' positions in the list.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/query/twvquery.h"
#include "client/grid/twvgridstate.h"
#include "support/ostrelopts.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

constexpr int32_t kComparisonJoin = 2;
constexpr int32_t kDeltaNormal = 10;

/* The label of horizon number h from the reader (loaded on first use): its text and length, empty when none. */
void horizonLabel(RGRDStr* state, RgrdCubeHeader* header, int32_t h, const char** text, int32_t* len) {
    *text = "";
    *len = 0;
    auto* r = static_cast<TwvHorizonLabelReader*>(header->horizonLabelsTable.table);
    if (r == nullptr) return;
    // If the entries are still null after loading, the loop below does not run and the label stays
    // empty.
    if (r->entries == nullptr) TwvReadHorizonLabelsDS(state, header, 1);
    for (int32_t i = 0; r->entries != nullptr && i < r->count; ++i) {
        if (r->entries[i].horizon != h) continue;
        // The label is a fixed-width field padded with blanks, so its length is found by trimming
        // from the end; an all-blank label has length 0. The text points into the reader's table
        // and need not be terminated, so it must be used together with its length.
        int32_t n = static_cast<int32_t>(sizeof r->entries[i].label);
        while (n > 0 && r->entries[i].label[n - 1] == ' ') --n;
        *text = r->entries[i].label;
        *len = n;
        return;
    }
}

}  // namespace

// With a socket the reply is the acknowledgement, the horizon count, the horizon records, an
// optional flag and the defaults, in that fixed order. Without one the horizons and defaults go to
// the log instead.
int32_t processHorizons(RGRDStr* state, QovitcpSocket* s) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return TWV_GUI_NO_MEMORY;
    const RgrdHorizons& h = state->queryResults.horizons;
    const bool query = state->taskKind == TWV_TASK_QUERY;
    // Tasks other than QUERY report no horizons, and the record loop is then skipped entirely.
    const int32_t n = query && h.values != nullptr ? h.count : 0;
    if (s == nullptr) {
        xpslog("processHorizons:[nHorizons: %d]", n);
    } else if (twvGuiAck(s) != 0 || twvGuiPutI16(s, static_cast<int16_t>(n)) != 0) {
        return TWV_GUI_SOCKET_FAILED;
    }
    const TwvRunItems& it = state->gridClient.items;
    const bool comparison = (state->options.runFlags & OSTREL_RUN_SUBCUBES) != 0 && it.joinKind == kComparisonJoin &&
                            it.parents != nullptr && it.parentCount > 0;
    const int32_t cubes = comparison ? it.parentCount : 1;
    const char* interval = getIntervalString(&h.interval);
    const auto intervalLen = static_cast<int32_t>(std::strlen(interval));
    const double missing = twvQueryMissing();
    int32_t first = 0;
    for (int32_t c = 0; c < cubes && first < n; ++c) {
        // The members' horizons lie back to back in h.values, and first is where member c begins.
        // With counts 2 and 3, member 0 takes positions 0 and 1, member 1 takes 2 to 4. The bound
        // j < n keeps larger member counts from reading past the list.
        const int32_t count = comparison ? it.parents[c].horizonCount : n;
        const int32_t method = comparison ? it.parents[c].stateMethod : state->cubeHeader.stateGenMethod;
        const double dnDate = state->analysisItem.horizonDate;
        // Comparing dnDate with itself is false for NaN, so neither NaN nor the missing value
        // overrides the horizon's own date.
        const bool dnDated = method == kDeltaNormal && dnDate == dnDate && dnDate != missing;
        for (int32_t j = first; j < first + count && j < n; ++j) {
            const char* label = "";
            int32_t labelLen = 0;
            /* the members of a comparison keep no label tables of their own: only the session's cube has labels */
            if (c == 0) horizonLabel(state, &state->cubeHeader, h.values[j], &label, &labelLen);
            // A dated delta-normal cube shows the analysis item's date for all its horizons;
            // otherwise the horizon's own date is used, or the missing value when there are no
            // dates.
            const double date = dnDated ? dnDate : h.dates != nullptr ? h.dates[j] : missing;
            if (s == nullptr) {
                xpslog("processHorizons:[label: %.*s]", labelLen, label);
                xpslog("processHorizons:[interval: %.*s]", intervalLen, interval);
                xpslog("processHorizons:[date: %.99f]", date);
                xpslog("processHorizons:[horNumber: %d]", h.values[j]);
                xpslog("processHorizons: [cube: %d]", c);
                continue;
            }
            if (twvGuiPutText(s, label, labelLen) != 0 || twvGuiPutText(s, interval, intervalLen) != 0 ||
                twvGuiPutF64(s, date) != 0 || twvGuiPutI32(s, h.values[j]) != 0 || twvGuiPutI32(s, c) != 0)
                return TWV_GUI_SOCKET_FAILED;
        }
        first += count;
    }
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    // This field sits between the records and the defaults, so sending or omitting it shifts
    // everything after it; the connection's apiVersion decides.
    if (s != nullptr && g->apiVersion >= 200 && twvGuiPutI32(s, ui != nullptr ? ui->hideMtmFlag : 0) != 0)
        return TWV_GUI_SOCKET_FAILED;
    // The connection keeps the defaults between calls, so the earlier array is released first.
    // Clearing pointer and count at once leaves no stale array behind if the refill fails.
    if (g->dfltHorizons != nullptr) state->procPool->free(state->procPool, g->dfltHorizons);
    g->dfltHorizons = nullptr;
    g->dfltHorizonCount = 0;
    // A failure here does not end the request: it is noted as message 687 and the reply closes
    // with a count of 0.
    if (TwvGetUIDfltHorizons(state, state->procPool, &g->dfltHorizonCount, &g->dfltHorizons) != 0) {
        xpmlog(TWV_MSG_GROUP, 687, nullptr);
        g->dfltHorizonCount = 0;
        g->dfltHorizons = nullptr;
    }
    const int32_t d = g->dfltHorizonCount;
    if (s == nullptr) {
        xpslog("processHorizons: [numDefaults: %d]", d);
        for (int32_t k = 0; k < d; ++k) xpslog("processHorizons: [idx: %d][defaultHorNum: %d]", k, g->dfltHorizons[k]);
        return 0;
    }
    // Each position takes 4 bytes after the 16-bit count, so three defaults make 2 + 12 bytes.
    // With none, only the count is sent and the null array is not touched.
    if (twvGuiPutI16(s, static_cast<int16_t>(d)) != 0 ||
        (d > 0 && twvGuiPut(s, g->dfltHorizons, 4 * static_cast<int64_t>(d)) != 0))
        return TWV_GUI_SOCKET_FAILED;
    return 0;
}
