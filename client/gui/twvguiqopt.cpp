/*
** The GUI's query options: GETQRYOPTIONS sends every setting of the option
** table with its type and the results that depend on it, SETQRYOPTIONS
** changes settings by name. A change takes effect with the next query;
** nothing goes to the grid here.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvccstmt.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

constexpr int32_t kTypeDouble = -2;
constexpr int32_t kTypeInt = -1;
constexpr int32_t kTypeText = 0;
constexpr int32_t kMaxOptionName = 32;
constexpr int32_t kNoPowerOfTwo = 11; /* a point count none of 8, 16, ..., 1024 */

struct QryOption {
    const char* name;
    int32_t queryType;   /* the value's type: kType* */
    int32_t needRequery; /* results to ask for again: 1 values, 2 densities, 4 importance, 8 position details */
};

enum : int32_t {
    OPT_ALPHA,
    OPT_PCTLDEF,
    OPT_NDENSITY,
    OPT_KERNEL,
    OPT_NRFIM,
    OPT_NROWS,
    OPT_NDETAILS,
    OPT_MKTCACHE,
    OPT_POSCACHE,
    OPT_HIERARCHY,
    OPT_COUNT
};

const QryOption RGRID_QRYOPTS[] = {
    {"ALPHA", kTypeDouble, 3}, {"PCTLDEF", kTypeInt, 3},    {"NDENSITY", kTypeInt, 2}, {"KERNEL", kTypeInt, 2},
    {"NRFIM", kTypeInt, 4},    {"NROWS", kTypeInt, 1},      {"NDETAILS", kTypeInt, 8}, {"MKTCACHE", kTypeInt, 0},
    {"POSCACHE", kTypeInt, 0}, {"HIERARCHY", kTypeText, 1},
};
static_assert(sizeof RGRID_QRYOPTS / sizeof RGRID_QRYOPTS[0] == OPT_COUNT);

/* The exponent k (3 to 10) with 2^k points, else 11. */
int32_t densityExponent(int32_t points) {
    for (int32_t c = 3; c <= 10; ++c)
        if (points == (1 << c)) return c;
    return kNoPowerOfTwo;
}

/* The int32 value of an option of type -1. */
int32_t intValue(RGRDStr* state, const GuiConnection* g, int32_t option) {
    const TwvQuerySession& q = state->querySession;
    switch (option) {
        case OPT_PCTLDEF: return q.pctldef;
        case OPT_NDENSITY: return densityExponent(g->densityPoints);
        case OPT_KERNEL: return g->densityKernel;
        case OPT_NRFIM: return q.nrfim;
        case OPT_NROWS: return g->rowLimit;
        case OPT_NDETAILS: return g->detailLimit;
        case OPT_MKTCACHE: return q.mktCache;
        case OPT_POSCACHE: return q.posCache;
        default: return 0;
    }
}

/* Apply an accepted int32 value; one outside the option's range changes nothing. */
void setIntValue(RGRDStr* state, GuiConnection* g, int32_t option, int32_t v) {
    TwvQuerySession& q = state->querySession;
    switch (option) {
        case OPT_PCTLDEF:
            if (v >= 1 && v <= 5) q.pctldef = v;
            break;
        case OPT_NDENSITY:
            if (v >= 3 && v <= 10) g->densityPoints = 1 << v;
            break;
        case OPT_KERNEL:
            if (v >= 0 && v <= 2) g->densityKernel = v;
            break;
        case OPT_NRFIM:
            if (v > 0) q.nrfim = v;
            break;
        case OPT_NROWS:
            if (v > 0) g->rowLimit = v;
            break;
        case OPT_NDETAILS:
            if (v > 0) g->detailLimit = v;
            break;
        case OPT_MKTCACHE: q.mktCache = v != 0 ? 1 : 0; break;
        case OPT_POSCACHE: q.posCache = v != 0 ? 1 : 0; break;
        default: break;
    }
}

const char* hierarchyName(RGRDStr* state, int32_t* length) {
    const TwvHierarchy* h = state->outputOptions.outputHierarchy;
    *length = h != nullptr ? static_cast<int32_t>(strnlen(h->name, sizeof h->name)) : 0;
    return h != nullptr ? h->name : "";
}

/* The replay's account of the table: its trace lines, nothing on a socket. */
int32_t traceOptions(RGRDStr* state, const GuiConnection* g, int32_t m) {
    xpslog("processQryOptions: [nOptions:%d]", m);
    for (int32_t i = 0; i < m; ++i) {
        const QryOption& o = RGRID_QRYOPTS[i];
        xpslog("processQryOptions: [Name:%.*s]", static_cast<int>(std::strlen(o.name)), o.name);
        xpslog("processQryOptions: [NeedRequery:%d, QueryType:%d]", o.needRequery, o.queryType);
        if (o.queryType == kTypeInt) {
            xpslog("processQryOptions: [Value:%d]", intValue(state, g, i));
        } else if (o.queryType == kTypeDouble) {
            xpslog("processQryOptions: [value: %.99f]", state->querySession.alpha);
        } else {
            int32_t len = 0;
            const char* name = hierarchyName(state, &len);
            xpslog("processQryOptions: [value: %.*s]", len, name);
        }
    }
    return 0;
}

int32_t sendOptions(RGRDStr* state, QovitcpSocket* s, const GuiConnection* g, int32_t m) {
    if (twvGuiAck(s) != 0 || twvGuiPutI32(s, m) != 0) return TWV_GUI_SOCKET_FAILED;
    for (int32_t i = 0; i < m; ++i) {
        const QryOption& o = RGRID_QRYOPTS[i];
        if (twvGuiPutText(s, o.name, static_cast<int32_t>(std::strlen(o.name))) != 0 ||
            twvGuiPutI32(s, o.needRequery) != 0 || twvGuiPutI32(s, o.queryType) != 0)
            return TWV_GUI_SOCKET_FAILED;
        int32_t rc = 0;
        if (o.queryType == kTypeInt) {
            rc = twvGuiPutI32(s, intValue(state, g, i));
        } else if (o.queryType == kTypeDouble) {
            rc = twvGuiPutF64(s, state->querySession.alpha);
        } else {
            int32_t len = 0;
            const char* name = hierarchyName(state, &len);
            rc = twvGuiPutText(s, name, len);
        }
        if (rc != 0) return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

/* The option whose name the bytes are (same length, case ignored), or -1. */
int32_t findOption(const char* name, int32_t len) {
    for (int32_t i = 0; i < OPT_COUNT; ++i)
        if (twvSameNameFold(RGRID_QRYOPTS[i].name, static_cast<int32_t>(std::strlen(RGRID_QRYOPTS[i].name)), name, len))
            return i;
    return -1;
}

/* HIERARCHY: a short text naming the hierarchy; empty for none, an unknown name clears it too (2042). */
int32_t setHierarchy(RGRDStr* state, QovitcpSocket* s) {
    int16_t len = 0;
    if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
    if (len <= 0) {
        state->outputOptions.outputHierarchy = nullptr;
        return 0;
    }
    auto* text =
        static_cast<char*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(len) + 1, QOV_ALLOC_ZERO));
    if (text == nullptr) return TWV_GUI_NO_MEMORY;
    if (twvGuiGet(s, text, len) != 0) {
        state->procPool->free(state->procPool, text);
        return TWV_GUI_SOCKET_FAILED;
    }
    QovpSlot slot{};
    slot.v.length = len;
    slot.ptr = text;
    TwvHierarchy* h = TwvFindHierarchy(state, &slot);
    state->outputOptions.outputHierarchy = h;
    if (h == nullptr) xpmlog(TWV_MSG_GROUP, 2042, "%d %.*s", static_cast<int32_t>(len), static_cast<int>(len), text);
    state->procPool->free(state->procPool, text);
    return 0;
}

int32_t readChanges(RGRDStr* state, QovitcpSocket* s, GuiConnection* g) {
    int32_t n = 0;
    if (twvGuiAck(s) != 0 || twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
    for (int32_t e = 0; e < n; ++e) {
        int16_t len = 0;
        char name[kMaxOptionName] = {};
        if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
        if (len < 0) len = 0;
        /* a name longer than any option's is read to its end and matches none */
        if (twvGuiGetKeep(s, name, kMaxOptionName, len) != 0) return TWV_GUI_SOCKET_FAILED;
        const int32_t option = len <= kMaxOptionName ? findOption(name, len) : -1;
        if (option < 0) {
            const int32_t shown = len < kMaxOptionName ? len : kMaxOptionName;
            xpmlog(TWV_MSG_GROUP, 761, "%d %.*s", static_cast<int32_t>(len), static_cast<int>(shown), name);
            continue; /* no value follows an unknown name */
        }
        const QryOption& o = RGRID_QRYOPTS[option];
        if (o.queryType == kTypeDouble) {
            double x = 0.0;
            if (twvGuiGetF64(s, &x) != 0) return TWV_GUI_SOCKET_FAILED;
            if (x > 0.0 && x < 1.0) state->querySession.alpha = x; /* a missing value fails both tests */
        } else if (o.queryType == kTypeInt) {
            int32_t v = 0;
            if (twvGuiGetI32(s, &v) != 0) return TWV_GUI_SOCKET_FAILED;
            setIntValue(state, g, option, v);
        } else {
            const int32_t rc = setHierarchy(state, s);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

}  // namespace

int32_t processQryOptions(RGRDStr* state, QovitcpSocket* s, int32_t mode) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return 1;
    const int32_t m = g->apiVersion >= 400 ? OPT_COUNT : OPT_COUNT - 1;
    if (s == nullptr) return mode == 1 ? traceOptions(state, g, m) : 0;
    return mode == 1 ? sendOptions(state, s, g, m) : readChanges(state, s, g);
}
