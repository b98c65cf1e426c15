/*
** DEFAULTCCFILTER: the cross-class filter the procedure was started with,
** validated against the cube's class variables but not installed. The
** value lists and WHERE text built for the answer are released before the
** command ends.
*/
#include <cstdint>
#include <cstring>

#include "client/front/twvpool.h"
#include "client/query/twvccfilt.h"
#include "qov/sup.h"
#include "twvguiposrf.h"

namespace {

constexpr int32_t kApiCube = 600;

int32_t strippedLength(const uint8_t* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

/* One condition's values; a character value's failed write is skipped (265 written), any other ends the command. */
int32_t sendValues(RGRDStr* state, QovitcpSocket* s, const CCFilter& f, int32_t e) {
    const int32_t k = f.vars[e];
    const bool numeric = state->classVars.keyNameInfo[k].kind == 1;
    const int32_t width = twvCCFilterSlotWidth(state, k);
    const int32_t n = f.counts[e];
    const int64_t held = f.values[e] != nullptr && width > 0 ? f.bytes[e] / width : 0;
    for (int32_t v = 0; v < n; ++v) {
        /* a condition whose buffer holds fewer slots than values sends the missing ones empty */
        const uint8_t* slot = v < held ? f.values[e] + int64_t{v} * width : nullptr;
        if (numeric) {
            double x = 0;
            if (slot != nullptr) std::memcpy(&x, slot, 8);
            if (s == nullptr) {
                xpslog("processDefaultFilter: [ccVal: %.99f]", x);
            } else if (twvGuiPutF64(s, x) != 0) {
                return TWV_GUI_SOCKET_FAILED;
            }
            continue;
        }
        const int32_t len = slot != nullptr ? strippedLength(slot, width) : 0;
        if (s == nullptr) {
            xpslog("processDefaultFilter: [ccVal: %.*s]", len,
                   slot != nullptr ? reinterpret_cast<const char*>(slot) : "");
            continue;
        }
        if (twvGuiPutI16(s, static_cast<int16_t>(len)) == 0 && len > 0) twvGuiPut(s, slot, len);
    }
    return 0;
}

int32_t sendFilter(RGRDStr* state, QovitcpSocket* s, int32_t api, const CCFilter* f, const char* where,
                   int32_t whereLength, int32_t cube) {
    const int32_t has = (f != nullptr && f->count > 0) || whereLength > 0 ? 1 : 0;
    if (api >= kApiCube) {
        if (s == nullptr) xpslog("processDefaultFilter: [numFilters: %d]", has);
        else if (twvGuiPutI32(s, has) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    if (has == 0) return 0;
    const int32_t conditions = f != nullptr ? f->count : 0;
    if (s == nullptr) {
        if (api >= kApiCube) xpslog("processDefaultFilter: [cubeID: %d]", cube);
        if (whereLength > 0) xpslog("processDefaultFilter: [whereClause: %.*s]", whereLength, where);
        xpslog("processDefaultFilter: [numCCVars: %d]", conditions);
    } else {
        if (api >= kApiCube && twvGuiPutI32(s, cube) != 0) return TWV_GUI_SOCKET_FAILED;
        if (twvGuiPutText(s, where, whereLength > 0 ? whereLength : 0) != 0 || twvGuiPutI32(s, conditions) != 0)
            return TWV_GUI_SOCKET_FAILED;
    }
    for (int32_t e = 0; e < conditions; ++e) {
        if (s == nullptr) {
            xpslog("processDefaultFilter: [clsIdx: %d]", f->vars[e]);
            xpslog("processDefaultFilter: [inType: %d] (0=NOTIN,1=IN)", f->modes[e]);
            xpslog("processDefaultFilter: [ccIdNumVals: %d]", f->counts[e]);
        } else if (twvGuiPutI32(s, f->vars[e]) != 0 || twvGuiPutI32(s, f->modes[e]) != 0 ||
                   twvGuiPutI32(s, f->counts[e]) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
        const int32_t rc = sendValues(state, s, *f, e);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int32_t processDefaultFilter(RGRDStr* state, QovitcpSocket* s) {
    if (s != nullptr && twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    const GuiConnection* g = twvGui(state);
    const int32_t api = g != nullptr ? g->apiVersion : 0;
    CCFilter* f = nullptr;
    char* where = nullptr;
    int32_t whereLength = 0, cube = -1;
    /* a definition that does not validate answers as none: its outs are what it got to */
    TwvValidateCCFilter(state, 0, nullptr, &f, &where, &whereLength, &cube);
    const int32_t rc = sendFilter(state, s, api, f, where, whereLength, cube);
    if (f != nullptr) TwvReleaseCCFilter(state, f);
    twvPoolFree(state, f);
    twvPoolFree(state, where);
    return rc;
}
