/*
** PORTFILTER: position filters from the GUI installed on the grid, which
** answers how many positions pass them. The filters stay on the grid and
** narrow every later query of the session.
*/
#include <cstdint>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridstate.h"
#include "qov/sup.h"
#include "twvgui.h"
#include "twvguiposrf.h"

namespace {

constexpr int32_t kApiReference = 500;
constexpr int32_t kMaxFilters = 4096;

/* The wire's kind 2 names a stored filter; every other kind is the filter's own text. */
int32_t itemKind(int32_t wire) { return wire == TWV_PORTF_NAME ? TWV_PORTF_NAME : TWV_PORTF_TEXT; }

void release(RGRDStr* state, TwvPortfItem* items, int32_t n) {
    for (int32_t i = 0; items != nullptr && i < n; ++i) twvPoolFree(state, items[i].text);
    twvPoolFree(state, items);
}

/* Filters the server does not keep: read past to stay in step. */
int32_t dropFilters(QovitcpSocket* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        int32_t kind = 0;
        int16_t len = 0;
        if (twvGuiGetI32(s, &kind) != 0 || twvGuiGetI16(s, &len) != 0 ||
            (len > 0 && twvGuiGetKeep(s, nullptr, 0, len) != 0))
            return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

}  // namespace

int32_t processPortFilter(RGRDStr* state, QovitcpSocket* s, const char* text, int32_t kind) {
    if (s == nullptr) {
        TwvPortfItem one{const_cast<char*>(text != nullptr ? text : ""),
                         text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0, itemKind(kind)};
        const int32_t passed = TwvPortfFromUI(state, &one, 1);
        xpslog("***ProcessPortFilter*** (%s) returned num positions: %d", one.text, passed);
        return 0;
    }
    if (twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    const GuiConnection* g = twvGui(state);
    int32_t reference = 0, n = 0;
    if (g != nullptr && g->apiVersion >= kApiReference && twvGuiGetI32(s, &reference) != 0)
        return TWV_GUI_SOCKET_FAILED;
    if (twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
    if (n < 0 || n > kMaxFilters) {
        if (n > 0 && dropFilters(s, n) != 0) return TWV_GUI_SOCKET_FAILED;
        xpmlog(TWV_MSG_GROUP, 415, "%s %d", "PORTFILTER", n);
        return twvGuiPutI32(s, 0);
    }
    TwvPortfItem* items = nullptr;
    if (n > 0) {
        items = twvPoolArray<TwvPortfItem>(state, n);
        if (items == nullptr) return TWV_GUI_NO_MEMORY;
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t k = 0;
        int16_t len = 0;
        if (twvGuiGetI32(s, &k) != 0 || twvGuiGetI16(s, &len) != 0) {
            release(state, items, n);
            return TWV_GUI_SOCKET_FAILED;
        }
        /* a negative length carries no bytes; an empty text goes to the grid as such */
        const int32_t l = len > 0 ? len : 0;
        items[i].text = twvPoolArray<char>(state, l + 1);
        if (items[i].text == nullptr) {
            release(state, items, n);
            return TWV_GUI_NO_MEMORY;
        }
        items[i].length = l;
        items[i].kind = itemKind(k);
        if (l > 0 && twvGuiGet(s, items[i].text, l) != 0) {
            release(state, items, n);
            return TWV_GUI_SOCKET_FAILED;
        }
    }
    const int32_t passed = TwvPortfFromUI(state, items, n);
    release(state, items, n);
    return twvGuiPutI32(s, passed);
}
