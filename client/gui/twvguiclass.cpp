/*
** The class variables a connected GUI groups and filters by: CLASSLIST
** (each variable's label, value count, type and position column, the
** hierarchies and the default ones) and CLASSINFO (a page of one
** variable's distinct values with their tallies, relayed from the grid).
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

constexpr int32_t kClassInfoTag = -31;

bool numericVar(const NameInfo& v) { return v.kind == TWV_NAMEINFO_NUMERIC; }

int32_t nameLen(const NameInfo& v) {
    auto n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

/* The type code of a class variable: an instrument variable's date (-4) and date-time (-5), else numeric -1 or the length. */
int32_t classTypeCode(RGRDStr* state, const NameInfo& v) {
    const InstVar* iv = state->riskEnv != nullptr ? twvenv::instVarForName(state, v.name, nameLen(v)) : nullptr;
    if (iv != nullptr && iv->typeCode == 3) return -4;
    if (iv != nullptr && iv->typeCode == 4) return -5;
    return numericVar(v) ? -1 : v.attr[0];
}

/*
** One value of the page from the grid to the GUI: a text without trailing
** blanks (one blank at least), or a double. A GUI that is gone gets
** nothing; its value is still read.
*/
int32_t relayValue(RGRDStr* state, QovitcpSocket* s, const NameInfo& v, char* buffer, bool* gone) {
    if (numericVar(v)) {
        double d = 0;
        if (TwvSafeGridRead(state->gridChannel, &d, 8, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
        if (!*gone && twvGuiPutF64(s, d) != 0) *gone = true;
        return 0;
    }
    const int32_t len = v.attr[0] > 0 ? v.attr[0] : 0;
    if (len > 0 && TwvSafeGridRead(state->gridChannel, buffer, len, chrmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
    int32_t n = len;
    while (n > 0 && buffer[n - 1] == ' ') --n;
    if (!*gone && (n == 0 ? twvGuiPutText(s, " ", 1) : twvGuiPutText(s, buffer, n)) != 0) *gone = true;
    return 0;
}

}  // namespace

int32_t processClassList(RGRDStr* state, QovitcpSocket* s) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return TWV_GUI_NO_MEMORY;
    if (state->taskKind == TWV_TASK_CUBEINFO) TwvSchemaFinalizeKeys(state);
    const RgrdClassVars& cv = state->classVars;
    const int32_t n = cv.keyNameInfo != nullptr ? cv.keyCount : 0;
    const int32_t declared = cv.crossCount < n ? cv.crossCount : n;
    const NameInfo* pos = state->gridClient.positions.pos.info;
    const int32_t posCount = pos != nullptr ? state->gridClient.positions.pos.count : 0;
    if (s == nullptr) {
        xpslog("ProcessClassList: Num Classification Vars=%d", n);
    } else if (twvGuiAck(s) != 0 || twvGuiPutI16(s, static_cast<int16_t>(n)) != 0) {
        return TWV_GUI_SOCKET_FAILED;
    }
    for (int32_t i = 0; i < n; ++i) {
        const NameInfo& v = cv.keyNameInfo[i];
        const char* label = nullptr;
        int32_t labelLen = 0;
        if (i < declared && cv.crossVars != nullptr && cv.crossVars[i] != nullptr) {
            label = cv.crossVars[i]->label;
            labelLen = label != nullptr ? cv.crossVars[i]->labelLength : 0;
        } else if (v.text != nullptr && v.textLength > 0) {
            label = v.text;
            labelLen = v.textLength;
        }
        /* the run keeps no count of a variable's distinct values: the GUI asks CLASSINFO for them */
        const int32_t values = -1;
        const int32_t at = i < declared ? TwvFindPositionNamInfo(pos, posCount, v.name, nameLen(v)) : -1;
        if (s == nullptr) {
            if (labelLen > 0)
                xpslog("  %4d : NAME=%.*s NUMVALS=%4d POSIDX=%3d LABEL='%.*s'", i, nameLen(v), v.name, values, at,
                       labelLen, label);
            else xpslog("  %4d : NAME=%.*s NUMVALS=%4d POSIDX=%3d LABEL=''", i, nameLen(v), v.name, values, at);
            continue;
        }
        if (twvGuiPutText(s, v.name, nameLen(v)) != 0 || twvGuiPutText(s, label, labelLen) != 0 ||
            twvGuiPutI32(s, values) != 0 || twvGuiPutI32(s, classTypeCode(state, v)) != 0 || twvGuiPutI32(s, at) != 0)
            return TWV_GUI_SOCKET_FAILED;
    }
    int32_t h = 0;
    for (const TwvHierarchy* x = state->hierarchiesHead; x != nullptr; x = x->next) ++h;
    if (s == nullptr) {
        xpslog("ProcessClassList: Num Hierarchies=%d", h);
    } else if (twvGuiPutI16(s, static_cast<int16_t>(h)) != 0) {
        return TWV_GUI_SOCKET_FAILED;
    }
    for (const TwvHierarchy* x = state->hierarchiesHead; x != nullptr; x = x->next) {
        const int32_t levels = x->levelCount > 0 ? x->levelCount : 0;
        if (s == nullptr) {
            xpslog("ProcessClassList: Hierarchy=%s num Vars=%d", x->name, levels);
        } else {
            const auto len = static_cast<int32_t>(strnlen(x->name, sizeof x->name));
            const int32_t table = x->rollup != nullptr && state->taskKind != TWV_TASK_STRESS ? 1 : 0;
            if (twvGuiPutText(s, x->name, len) != 0 || twvGuiPutI16(s, 0) != 0 ||
                (g->apiVersion > 399 && twvGuiPutI32(s, table) != 0) ||
                twvGuiPutI16(s, static_cast<int16_t>(levels)) != 0)
                return TWV_GUI_SOCKET_FAILED;
        }
        for (int32_t l = 0; l < levels; ++l) {
            const int32_t k = x->levelNumbers != nullptr ? x->levelNumbers[l] : -1;
            const char* name =
                k >= 0 && k < n ? cv.keyNameInfo[k].name : (x->levelNames != nullptr ? x->levelNames[l] : "");
            const int32_t len = k >= 0 && k < n ? nameLen(cv.keyNameInfo[k]) : static_cast<int32_t>(std::strlen(name));
            if (s == nullptr) xpslog("ProcessClassList: Hierarchy Var=%.*s", len, name);
            else twvGuiPutText(s, name, len); /* a failed level name is noted and the next one still tried */
        }
    }
    int32_t d = 0;
    int32_t* idx = nullptr;
    if (TwvGetUIDfltCCVars(state, state->procPool, &d, &idx) != 0) {
        xpmlog(TWV_MSG_GROUP, 688, nullptr);
        d = 0;
        idx = nullptr;
    }
    int32_t rc = 0;
    if (s == nullptr) {
        xpslog("ProcessClassList: Num Default CC Vars=%d", d);
        for (int32_t k = 0; k < d; ++k) xpslog("ProcessClassList: CC Var idx=%d defaults=%d", k, idx[k]);
    } else if (twvGuiPutI16(s, static_cast<int16_t>(d)) != 0 ||
               (d > 0 && twvGuiPut(s, idx, 4 * static_cast<int64_t>(d)) != 0)) {
        rc = TWV_GUI_SOCKET_FAILED;
    }
    if (idx != nullptr) state->procPool->free(state->procPool, idx);
    return rc;
}

namespace {

/* CLASSINFO's request fields, from the GUI or from the replay. */
struct ClassInfoRequest {
    int32_t sel = -1, c = 0, countsOnly = 0, page = -1, first = 1, noRange = 0, match = 0, other = 0;
    int32_t hasHigh = 0;
    double low = 0, high = 0;
    char* pattern = nullptr;
    int16_t patternLen = 0;
};

/* The replay's request: the record's fields, the pattern copied from its text. */
int32_t replayRequest(RGRDStr* state, const TwvClassInfoReplay& r, ClassInfoRequest& q, bool* noMemory) {
    q.sel = r.selector;
    q.c = r.var;
    q.countsOnly = r.countsOnly;
    q.page = r.page;
    q.first = r.first;
    q.noRange = r.noRange;
    q.match = r.match < 1 || r.match > 8 ? 0 : r.match;
    q.other = r.other;
    q.low = r.low;
    q.hasHigh = r.hasHigh;
    q.high = r.high;
    const RgrdClassVars& cv = state->classVars;
    const bool known = cv.keyNameInfo != nullptr && q.c >= 0 && q.c < cv.keyCount;
    if (!known || q.match == 0 || numericVar(cv.keyNameInfo[q.c]) || r.text == nullptr) return 0;
    const size_t len = std::strlen(r.text);
    q.patternLen = static_cast<int16_t>(len < INT16_MAX ? len : INT16_MAX);
    if (q.patternLen == 0) return 0;
    q.pattern = static_cast<char*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(q.patternLen), 0));
    if (q.pattern == nullptr) *noMemory = true;
    else std::memcpy(q.pattern, r.text, static_cast<size_t>(q.patternLen));
    return 0;
}

/* The GUI's request, read in its order for the session's API version. */
int32_t readRequest(RGRDStr* state, QovitcpSocket* s, int32_t api, ClassInfoRequest& q, bool* noMemory) {
    if (api > 499 && twvGuiGetI32(s, &q.sel) != 0) return TWV_GUI_SOCKET_FAILED;
    if (twvGuiGetI32(s, &q.c) != 0 || twvGuiGetI32(s, &q.countsOnly) != 0) return TWV_GUI_SOCKET_FAILED;
    if (api > 199 && (twvGuiGetI32(s, &q.page) != 0 || twvGuiGetI32(s, &q.first) != 0 ||
                      twvGuiGetI32(s, &q.noRange) != 0 || twvGuiGetI32(s, &q.match) != 0))
        return TWV_GUI_SOCKET_FAILED;
    if (q.match < 1 || q.match > 8) q.match = 0;
    const RgrdClassVars& cv = state->classVars;
    const bool known = cv.keyNameInfo != nullptr && q.c >= 0 && q.c < cv.keyCount;
    if (!known && q.match != 0) {
        /* the pattern's form follows the variable's kind: without a variable the stream cannot be kept in step */
        xpmlog(TWV_MSG_GROUP, 415, "%s %d", "CLASSINFO", q.c);
        return 1;
    }
    if (q.match != 0 && !numericVar(cv.keyNameInfo[q.c])) {
        if (twvGuiGetI16(s, &q.patternLen) != 0) return TWV_GUI_SOCKET_FAILED;
        if (q.patternLen < 0) {
            q.match = 0;
            q.patternLen = 0;
        } else if (q.patternLen > 0) {
            q.pattern =
                static_cast<char*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(q.patternLen), 0));
            *noMemory = q.pattern == nullptr;
            if (twvGuiGetKeep(s, q.pattern, q.pattern != nullptr ? q.patternLen : 0, q.patternLen) != 0)
                return TWV_GUI_SOCKET_FAILED;
        }
    } else if (q.match != 0 && api < 500) {
        int16_t len = 0;
        if (twvGuiGetI16(s, &len) != 0 || twvGuiGetKeep(s, nullptr, 0, len > 0 ? len : 0) != 0)
            return TWV_GUI_SOCKET_FAILED;
        q.match = 0;
    } else if (q.match != 0) {
        if (twvGuiGetF64(s, &q.low) != 0 || twvGuiGetI32(s, &q.hasHigh) != 0 ||
            (q.hasHigh != 0 && twvGuiGetF64(s, &q.high) != 0))
            return TWV_GUI_SOCKET_FAILED;
    }
    if (api > 499 && twvGuiGetI32(s, &q.other) != 0) return TWV_GUI_SOCKET_FAILED;
    return twvGuiAck(s) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
}

/* One tallied value from the grid to the GUI (nothing once it is gone), or to the replay's log. */
int32_t processTallyStringValue(RGRDStr* state, QovitcpSocket* s, const NameInfo& v, char* buffer, int32_t k,
                                const int32_t tallies[2], int32_t countsOnly, bool* gone) {
    if (s != nullptr) {
        if (!*gone && (twvGuiPutI32(s, tallies[0]) != 0 || twvGuiPutI32(s, tallies[1]) != 0)) *gone = true;
        return countsOnly == 0 ? relayValue(state, s, v, buffer, gone) : 0;
    }
    if (countsOnly != 0) {
        xpslog(" %4d : Tallies(filtered=%4d, total=%4d)", k, tallies[0], tallies[1]);
        return 0;
    }
    if (numericVar(v)) {
        double d = 0;
        if (TwvSafeGridRead(state->gridChannel, &d, 8, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
        xpslog(" %4d : Tallies(filtered=%4d, total=%4d) val=%.99f", k, tallies[0], tallies[1], d);
        return 0;
    }
    const int32_t len = v.attr[0] > 0 ? v.attr[0] : 0;
    if (len > 0 && TwvSafeGridRead(state->gridChannel, buffer, len, chrmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
    int32_t n = len;
    while (n > 0 && buffer[n - 1] == ' ') --n;
    xpslog(" %4d : Tallies(filtered=%4d, total=%4d) val=%.*s", k, tallies[0], tallies[1], n, buffer);
    return 0;
}

}  // namespace

int32_t processClassInfo(RGRDStr* state, QovitcpSocket* s, const TwvClassInfoReplay* replay) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr || (s == nullptr && replay == nullptr)) return 0;
    const int32_t api = g->apiVersion;
    ClassInfoRequest q;
    bool noMemory = false;
    int32_t rc = s != nullptr ? readRequest(state, s, api, q, &noMemory) : replayRequest(state, *replay, q, &noMemory);
    if (rc != 0) {
        if (q.pattern != nullptr) state->procPool->free(state->procPool, q.pattern);
        return rc;
    }
    const RgrdClassVars& cv = state->classVars;
    const bool known = cv.keyNameInfo != nullptr && q.c >= 0 && q.c < cv.keyCount;
    /*
    ** The grid sends a text value at the length of the class variable it
    ** was given (the cross-class name information), which for a text whose
    ** length is not a multiple of 8 is shorter than its width in the key row
    */
    NameInfo sent = known ? cv.keyNameInfo[q.c] : NameInfo{};
    const auto* cross = static_cast<const NameInfo*>(cv.crossNameInfo);
    if (known && !numericVar(sent) && cross != nullptr && q.c < cv.crossCount && cross[q.c].attr[0] > 0)
        sent.attr[0] = cross[q.c].attr[0];
    const NameInfo* v = known ? &sent : nullptr;
    char* buffer = nullptr;
    if (known && !numericVar(*v)) {
        const int32_t len = v->attr[0] > 0 ? v->attr[0] : 0;
        buffer = static_cast<char*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(len) + 1, 0));
        noMemory = noMemory || buffer == nullptr;
    }
    auto release = [&] {
        if (buffer != nullptr) state->procPool->free(state->procPool, buffer);
        if (q.pattern != nullptr) state->procPool->free(state->procPool, q.pattern);
    };
    if (!known || noMemory) {
        /* no variable of that index, or no room for its values: an empty page */
        if (noMemory) xpmlog(TWV_MSG_GROUP, 2224, nullptr);
        release();
        if (s == nullptr) return 0;
        return (api >= 200 && twvGuiPutI32(s, 0) != 0) || twvGuiPutI32(s, 0) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
    }
    const int32_t vl = nameLen(*v);
    /* an all-blank pattern goes with length 0 */
    int32_t sentLen = q.patternLen;
    bool blank = true;
    for (int32_t i = 0; i < q.patternLen && blank; ++i) blank = q.pattern[i] == ' ';
    if (blank) sentLen = 0;
    const int32_t bits = (q.other != 0 ? 4 : 0) | (q.noRange != 0 ? 2 : 0) | (q.countsOnly != 0 ? 1 : 0);
    const int32_t head[7] = {kClassInfoTag, q.c, q.sel, bits, q.first, q.page, q.match};
    rc = twvGuiGridPut(state, head, sizeof head);
    if (rc == 0 && q.match != 0 && !numericVar(*v)) {
        rc = twvGuiGridPutI32(state, sentLen);
        if (rc == 0 && sentLen > 0) rc = twvGuiGridPut(state, q.pattern, sentLen);
    } else if (rc == 0 && q.match != 0) {
        rc = twvGuiGridPut(state, &q.low, 8);
        if (rc == 0) rc = twvGuiGridPutI32(state, q.hasHigh);
        if (rc == 0 && q.hasHigh != 0) rc = twvGuiGridPut(state, &q.high, 8);
    }
    /* once a write to the GUI fails it gets nothing more, but the page is still read: the grid sends it whole */
    bool gone = false;
    int32_t total = 0, onPage = 0;
    if (rc == 0) rc = twvGuiGridGetI32(state, &total);
    if (rc == 0) rc = twvGuiGridGetI32(state, &onPage);
    if (rc == 0 && s == nullptr) {
        xpslog("ProcessClassInfo: totalNumValues=%d for clsIdx=%d (%.*s)", total, q.c, vl, v->name);
        xpslog("ProcessClassInfo: pageNumValues=%d for clsIdx=%d (%.*s)", onPage, q.c, vl, v->name);
    } else if (rc == 0 && ((api >= 200 && twvGuiPutI32(s, total) != 0) || twvGuiPutI32(s, onPage) != 0)) {
        gone = true;
    }
    if (q.noRange != 0) {
        /* the same bit clears the General's tallies: its whole answer is those two words, even for a match */
        release();
        return rc == 0 && gone ? TWV_GUI_SOCKET_FAILED : rc;
    }
    if (rc == 0 && numericVar(*v)) {
        double range[2] = {};
        if (TwvSafeGridRead(state->gridChannel, range, sizeof range, dblmap) != QOV_OK) {
            rc = TWV_GUI_GRID_FAILED;
        } else if (s == nullptr) {
            xpslog("ProcessClassInfo: numeric min=%.99f", range[0]);
            xpslog("ProcessClassInfo: numeric max=%.99f", range[1]);
        } else if (!gone && api >= 500 && twvGuiPut(s, range, sizeof range) != 0) {
            gone = true;
        }
    }
    for (int32_t k = 0; rc == 0 && q.match == 0 && k < onPage; ++k) {
        int32_t tallies[2] = {};
        rc = twvGuiGridGetI32(state, &tallies[0]);
        if (rc == 0) rc = twvGuiGridGetI32(state, &tallies[1]);
        if (rc == 0) rc = processTallyStringValue(state, s, *v, buffer, k, tallies, q.countsOnly, &gone);
    }
    for (int32_t k = 0; rc == 0 && q.match != 0; ++k) {
        int32_t t = 0;
        rc = twvGuiGridGetI32(state, &t);
        if (rc == 0 && s != nullptr && !gone && twvGuiPutI32(s, t) != 0) gone = true;
        if (rc == 0 && t < 0 && s == nullptr) {
            /* the end of the matches: -1 when none is left, else more stand beyond the page */
            if (t == -1) xpslog("ProcessClassInfo: No more matches were found for (%.*s)", vl, v->name);
            else xpslog("ProcessClassInfo: There are more matches for (%.*s)", vl, v->name);
        }
        if (rc != 0 || t < 0) break;
        int32_t tallies[2] = {t, 0};
        rc = twvGuiGridGetI32(state, &tallies[1]);
        if (rc != 0) break;
        if (s == nullptr) {
            rc = processTallyStringValue(state, s, *v, buffer, k, tallies, q.countsOnly, &gone);
        } else {
            if (!gone && twvGuiPutI32(s, tallies[1]) != 0) gone = true;
            if (q.countsOnly == 0) rc = relayValue(state, s, *v, buffer, &gone);
        }
    }
    release();
    return rc == 0 && gone ? TWV_GUI_SOCKET_FAILED : rc;
}
