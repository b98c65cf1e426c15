/*
** What a connected GUI asks about the session before its first query: the
** external links it may offer and the grid job the session runs under.
*/
#include <cstring>

#include "qov/sup.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

/* A count sent as int16: the list as walked, never more than the field holds. */
int16_t shortCount(int32_t n) { return static_cast<int16_t>(n < INT16_MAX ? n : INT16_MAX); }

// A null text counts as length 0, so callers can hand over an unset name or id without testing it
// first. The length leaves out the terminator.
int32_t textLength(const char* text) { return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0; }

/* The replay's trace of the links: each text printed as exactly its length. */
int32_t traceExternalLinks(const TwvLink* head) {
    // The links are walked once for the count and again for the texts, because the total is logged
    // before the first link.
    int32_t links = 0;
    for (const TwvLink* l = head; l != nullptr; l = l->next) ++links;
    xpslog("processExtLinks: Number of links is: %i", links);
    int32_t i = 1;
    for (const TwvLink* l = head; l != nullptr; l = l->next, ++i) {
        int32_t params = 0;
        for (const TwvLinkParam* p = l->params; p != nullptr; p = p->next) ++params;
        xpslog("\nLink %i", i);
        xpslog(" Name:   '%.*s'", textLength(l->name), l->name != nullptr ? l->name : "");
        xpslog(" Url:    '%.*s'", textLength(l->url), l->url != nullptr ? l->url : "");
        xpslog(" Params: %i", params);
        for (const TwvLinkParam* p = l->params; p != nullptr; p = p->next) {
            // The parameter texts carry their own lengths, and the precision stops the print
            // there, so no terminator is relied on. A null text prints as an empty pair of quotes.
            xpslog("      Source:   '%.*s'", p->source != nullptr ? p->sourceLength : 0,
                   p->source != nullptr ? p->source : "");
            xpslog("      Target:   '%.*s'", p->target != nullptr ? p->targetLength : 0,
                   p->target != nullptr ? p->target : "");
            xpslog("      Required: %s", p->required != 0 ? "Yes" : "No");
        }
    }
    return 0;
}

}  // namespace

int32_t TwvGuiSendExternalLinks(RGRDStr* state, QovitcpSocket* s) {
    // Without a socket the same list goes to the log and nothing is sent.
    if (s == nullptr) return traceExternalLinks(state->runOptions.links);
    if (twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    const TwvLink* head = state->runOptions.links;
    int32_t links = 0;
    for (const TwvLink* l = head; l != nullptr; l = l->next) ++links;
    // The clamped count drives both the number sent and the loop below, so the two agree: with
    // 40000 links the field says 32767 and 32767 links follow. The parameters of a link are
    // handled the same way.
    const int16_t n = shortCount(links);
    if (twvGuiPutI16(s, n) != 0) return TWV_GUI_SOCKET_FAILED;
    const TwvLink* l = head;
    for (int16_t i = 0; i < n; ++i, l = l->next) {
        int32_t params = 0;
        for (const TwvLinkParam* p = l->params; p != nullptr; p = p->next) ++params;
        const int16_t m = shortCount(params);
        if (twvGuiPutText(s, l->name, textLength(l->name)) != 0 || twvGuiPutText(s, l->url, textLength(l->url)) != 0 ||
            twvGuiPutI16(s, m) != 0)
            return TWV_GUI_SOCKET_FAILED;
        const TwvLinkParam* p = l->params;
        for (int16_t k = 0; k < m; ++k, p = p->next) {
            // A null pointer forces the length to 0 whatever the stored length says, so the record
            // never announces bytes that do not exist.
            const int32_t sourceLength = p->source != nullptr ? p->sourceLength : 0;
            const int32_t targetLength = p->target != nullptr ? p->targetLength : 0;
            if (twvGuiPutText(s, p->source, sourceLength) != 0 || twvGuiPutText(s, p->target, targetLength) != 0 ||
                twvGuiPutI32(s, p->required) != 0)
                return TWV_GUI_SOCKET_FAILED;
        }
    }
    return 0;
}

int32_t TwvGuiSendGridJobId(RGRDStr* state, QovitcpSocket* s) {
    const char* id = state->runInfo.gridJobId;
    if (s == nullptr) {
        const int32_t len = textLength(id);
        // The log form prints only under the debug flag, and an empty id shows its length line
        // alone.
        if (state->debugFlag != 0) {
            xpslog("Grid Job Id Len: [%d]", len);
            if (len > 0) xpslog("Grid Job Id: [%.*s]", len, id);
        }
        return 0;
    }
    // The tests run left to right and stop at the first failure, so the id is not sent after a
    // failed acknowledgement. An unset id goes out as an empty text.
    return twvGuiAck(s) != 0 || twvGuiPutText(s, id, textLength(id)) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
}
