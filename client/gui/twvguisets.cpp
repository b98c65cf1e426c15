/*
** The stored result sets of a reused stress cube as the GUI lists them,
** and the interval names the GUI shows for a horizon set.
*/
#include <cmath>
#include <cstring>

#include "client/scenario/twvscenario.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

// Streams the result sets to a GUI socket, with each count written ahead of the items it covers.
// TwvGuiSendResultSets acknowledges, sends the number of sets, then for each set a header ending
// in its scenario count. sendScenario follows with one scenario's header, including its horizon
// count, and a date and number per horizon. The order and number of puts form the wire layout, so
// a change here must be matched by the reader. A failed put ends the send at once with
// TWV_GUI_SOCKET_FAILED, leaving the stream cut short.
int32_t textLength(const char* t, size_t cap) { return t != nullptr ? static_cast<int32_t>(strnlen(t, cap)) : 0; }

bool present(double d) { return !std::isnan(d); }

/* The date of horizon i: the set's own when it has valid dates, else the result set's evaluation or as-of date. */
double horizonDate(const ScenResultSet& r, const ScenarioBaseline* h, int32_t i) {
    // The first entry decides for the whole set. With horizonSetting 0 and a first date of 0 the
    // set's dates are ignored; with a nonzero setting that same 0 counts as a real date.
    const bool own = h->horizonDates != nullptr && present(h->horizonDates[0]) &&
                     (h->horizonSetting != 0 || h->horizonDates[0] != 0);
    if (own) return h->horizonDates[i];
    return present(r.date2) && r.date2 > 0 ? r.date2 : r.date1;
}

int32_t sendScenario(QovitcpSocket* s, const ScenResultSet& r, const Scenario& sc) {
    const ScenarioBaseline* h = sc.baseline;
    // A null baseline or negative count becomes 0, which keeps the loop and horizonDate from
    // dereferencing a null h.
    const int32_t c = h != nullptr && h->horizonCount > 0 ? h->horizonCount : 0;
    const char* interval = getIntervalString(h != nullptr && h->hasInterval != 0 ? &h->interval : nullptr);
    // Testing c > 0 first also guards h against null.
    const bool baseDate =
        std::strcmp(interval, "UNDEF") == 0 && c > 0 && h->horizonNumbers != nullptr && h->horizonNumbers[0] == 0;
    if (twvGuiPutText(s, sc.name, textLength(sc.name, sizeof sc.name)) != 0 ||
        twvGuiPutText(s, sc.label, textLength(sc.label, INT16_MAX)) != 0 ||
        twvGuiPutText(s, sc.version, textLength(sc.version, sizeof sc.version)) != 0 || twvGuiPutI32(s, sc.key) != 0 ||
        twvGuiPutI32(s, c) != 0 || twvGuiPutText(s, interval, static_cast<int32_t>(std::strlen(interval))) != 0 ||
        twvGuiPutI32(s, baseDate ? 1 : 0) != 0)
        return TWV_GUI_SOCKET_FAILED;
    for (int32_t i = 0; i < c; ++i) {
        const int32_t number = h->horizonNumbers != nullptr ? h->horizonNumbers[i] : 0;
        if (twvGuiPutF64(s, horizonDate(r, h, i)) != 0 || twvGuiPutI32(s, number) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

}  // namespace

// Returns string literals, so callers must not free them. Unlisted codes fall to UNDEF like a null
// interval: 43 gives MONTH, 44 gives UNDEF.
const char* getIntervalString(const IntervalDesc* interval) {
    if (interval == nullptr) return "UNDEF";
    switch (interval->code) {
        case 0:
        case 1:
        case 58:
        case 60: return "YEAR";
        case 10:
        case 15:
        case 20:
        case 25:
        case 27:
        case 28: return "DAY";
        case 29:
        case 30: return "WEEK";
        case 35: return "TENDAY";
        case 38:
        case 40:
        case 43:
        case 45: return "MONTH";
        case 49:
        case 50: return "QUARTER";
        case 54:
        case 55: return "HALFYEAR";
        default: return "UNDEF";
    }
}

int32_t TwvGuiSendResultSets(RGRDStr* state, QovitcpSocket* s) {
    const ScenarioState* ss = TwvScenState(state);
    // Without a scenario state the GUI still gets an acknowledgement and a count of 0.
    const ScenResultSet* head = ss != nullptr ? ss->resultSets : nullptr;
    int32_t sets = 0;
    for (const ScenResultSet* r = head; r != nullptr; r = r->next) ++sets;
    if (twvGuiAck(s) != 0 || twvGuiPutI32(s, sets) != 0) return TWV_GUI_SOCKET_FAILED;
    for (const ScenResultSet* r = head; r != nullptr; r = r->next) {
        int32_t scenarios = 0;
        for (const Scenario* sc = r->scenarios; sc != nullptr; sc = sc->next) ++scenarios;
        /* a stored result set keeps no label of its own */
        if (twvGuiPutText(s, r->name, textLength(r->name, sizeof r->name)) != 0 || twvGuiPutText(s, "", 0) != 0 ||
            twvGuiPutI32(s, r->value) != 0 || twvGuiPutF64(s, r->date1) != 0 || twvGuiPutI32(s, scenarios) != 0)
            return TWV_GUI_SOCKET_FAILED;
        for (const Scenario* sc = r->scenarios; sc != nullptr; sc = sc->next)
            if (sendScenario(s, *r, *sc) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}
