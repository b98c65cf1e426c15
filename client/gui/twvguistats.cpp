/*
** The statistics the GUI may show: the full list (the built-in statistics,
** then the environment's distortion measures and user statistics), the
** session's list that STATSLIST builds from the cube's statistics
** selection and analyses, the lists' look-ups the query handlers name and
** format values by, the switching of user statistics and the statistics
** the cube restricts to some output variables and horizons.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/front/twvstats.h"
#include "client/front/twvuidflt.h"
#include "client/query/twvquery.h"
#include "grid/control/ostrelstatnames.h"
#include "twvgui.h"
#include "twvguiconn.h"
#include "twvguiquery.h"

namespace {

// Two lists hang off the GUI connection. The full list is built once, on first need, and numbers
// the built-in statistics first and the user ones after them; the session list is a selection from
// it, whose statMap turns a session position back into a full-list number. processStats rebuilds
// the session list outside STRESS tasks, and processUserStats and twvGuiSendStatValues then read
// it, so the GUI has to ask for STATSLIST before USERSTATSLIST names anything. The look-ups prefer
// the session list and fall back on the full one. The process handlers and the value sender write
// to the socket or, when given a null socket, log the same fields instead.
constexpr int32_t kRowStats = 3;
// The cap keeps the full list at 255 entries or fewer, so its highest number is 254 and still fits
// the uint8_t entries of statMap. Widening the cap means widening the map too.
constexpr int32_t kMaxUserStats = 255 - TWV_BUILTIN_STATS; /* the index map holds full-list numbers in a byte */
constexpr int32_t kSetDistortionActive = 128;              /* the loader's switch of a distortion measure */
constexpr int32_t kSetUserStatActive = 131;                /* and of a user statistic */

// Display codes are negative for all numbers, including unknown ones, which get -1. Zero is left
// free to mean that there is no format: TwvQueryGetStatFormat returns it for a position it cannot
// resolve and processStats counts it as a fault.
int32_t builtInFormat(int32_t number) {
    switch (number) {
        case ST_NINST:
        case ST_NUMPRICE: return -10;
        case ST_EXPIREDATETIME:
        case ST_ALERTDATETIME: return -5;
        case ST_SKEWNESS:
        case ST_KURTOSIS:
        case ST_TAILINDEX: return -2;
        case ST_VARPCT:
        case ST_VARPCT_L:
        case ST_VARPCT_U: return -3;
        default: return -1;
    }
}

// The count is clamped at both ends, so callers can use it directly as an array size and loop
// bound; a negative count from the environment becomes 0.
int32_t userCount(RGRDStr* state) {
    const int32_t u = TwvGetNumUserStats(state);
    if (u > kMaxUserStats) {
        xpslog("Only the first %d of %d user statistics are offered to the GUI", kMaxUserStats, u);
        return kMaxUserStats;
    }
    return u > 0 ? u : 0;
}

/* The full names, labels and formats, built once: 0, or -1 without memory. */
int32_t fullLists(RGRDStr* state, GuiConnection* g) {
    // The names pointer doubles as the built flag. Once it is set, the environment is not asked
    // again, so a later change in the number of user statistics does not show in this connection's
    // full list.
    if (g->allStatNames != nullptr) return 0;
    const int32_t u = userCount(state);
    const int32_t n = TWV_BUILTIN_STATS + u;
    auto** names = twvPoolArray<const char*>(state, n);
    auto** labels = twvPoolArray<const char*>(state, n);
    auto* formats = twvPoolArray<int32_t>(state, n);
    const char** userNames = u > 0 ? TwvGetUserStatNames(state) : nullptr;
    const char** userLabels = u > 0 ? TwvGetUserStatLabels(state) : nullptr;
    // Missing names for existing user statistics are fatal, while missing labels are not and
    // become empty strings below. Nothing has been stored in the connection yet, so after a
    // failure a later call starts afresh.
    if (names == nullptr || labels == nullptr || formats == nullptr || (u > 0 && userNames == nullptr)) {
        twvPoolFree(state, names);
        twvPoolFree(state, labels);
        twvPoolFree(state, formats);
        TwvReleaseUserStatNames(state, userNames);
        TwvReleaseUserStatLabels(state, userLabels);
        return -1;
    }
    for (int32_t i = 0; i < TWV_BUILTIN_STATS; ++i) {
        names[i] = labels[i] = builtInStats[i];
        formats[i] = builtInFormat(i);
    }
    // User entries are shifted by the built-in count: user statistic 0 gets the full-list number
    // TWV_BUILTIN_STATS. Validity checks, the session map and the row values all rely on this
    // numbering.
    for (int32_t i = 0; i < u; ++i) {
        names[TWV_BUILTIN_STATS + i] = userNames[i];
        labels[TWV_BUILTIN_STATS + i] = userLabels != nullptr && userLabels[i] != nullptr ? userLabels[i] : "";
        formats[TWV_BUILTIN_STATS + i] = -1;
    }
    // Only the pointers were copied, so the strings they point to have to outlive the release of
    // these two arrays.
    TwvReleaseUserStatNames(state, userNames);
    TwvReleaseUserStatLabels(state, userLabels);
    g->allStatNames = names;
    g->allStatLabels = labels;
    g->allStatFormats = formats;
    g->allStatCount = n;
    return 0;
}

// A session list of zero entries still counts as a list; what matters is the array, not statCount.
// TwvGuiDropStatList resets the pointer, which sends the look-ups back to the full list.
bool haveList(const GuiConnection* g) { return g != nullptr && g->statNames != nullptr; }

int32_t allowedList(RGRDStr* state, GuiConnection* g, int32_t message);

/* The session list from the cube's selection, or every statistic the analyses allow: 0, or TWV_GUI_NO_MEMORY. */
int32_t buildList(RGRDStr* state, GuiConnection* g) {
    if (fullLists(state, g) != 0) {
        xpmlog(TWV_MSG_GROUP, 804, nullptr);
        return TWV_GUI_NO_MEMORY;
    }
    // The old list goes first, so a failed rebuild cannot leave the look-ups on entries from an
    // earlier selection.
    TwvGuiDropStatList(state, g);
    const TwvStatSelection* sel = state->statSelection;
    const int32_t n = g->allStatCount;
    // A selection that carries only restrictions has empty keep and drop lists and takes the other
    // branch: restrictions limit where a statistic applies, not whether it is listed.
    if (sel != nullptr && (sel->keep.count > 0 || sel->drop.count > 0)) {
        const TwvStatName* keep = sel->keep.count > 0 ? sel->keep.head : nullptr;
        const TwvStatName* drop = sel->drop.count > 0 ? sel->drop.head : nullptr;
        const char** labels = nullptr;
        int32_t* formats = nullptr;
        g->statNames =
            TwvSetupStatsList(state, g->allStatNames, n, g->allStatLabels, g->allStatFormats, keep, sel->keep.count,
                              drop, sel->drop.count, &g->statCount, &g->statMap, &labels, &formats);
        if (g->statNames == nullptr) {
            xpmlog(TWV_MSG_GROUP, 804, nullptr);
            return TWV_GUI_NO_MEMORY;
        }
        g->statLabels = labels;
        g->statFormats = formats;
        return 0;
    }
    return allowedList(state, g, 804);
}

/* The session list of every statistic the cube's analyses allow: 0, or TWV_GUI_NO_MEMORY after message. */
int32_t allowedList(RGRDStr* state, GuiConnection* g, int32_t message) {
    // Needs the full list in place already, because it copies from allStatNames and its companions
    // without building them. Both callers run fullLists first.
    TwvGuiDropStatList(state, g);
    const int32_t n = g->allStatCount;
    // Each array is sized for the full list, since the number of allowed statistics is known only
    // after the filter has run; statCount then says how many entries are filled.
    g->statNames = twvPoolArray<const char*>(state, n);
    g->statLabels = twvPoolArray<const char*>(state, n);
    g->statFormats = twvPoolArray<int32_t>(state, n);
    g->statMap = twvPoolArray<uint8_t>(state, n);
    if (g->statNames == nullptr || g->statLabels == nullptr || g->statFormats == nullptr || g->statMap == nullptr) {
        // Some of the four arrays may exist and others not, so the common drop routine clears them
        // all and the connection is left without a session list.
        TwvGuiDropStatList(state, g);
        xpmlog(TWV_MSG_GROUP, message, nullptr);
        return TWV_GUI_NO_MEMORY;
    }
    int32_t all = 0, none = 0, noStates = 0;
    TwvEvaluateAnalysisTypes(state, &all, &none, &noStates);
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        // The analyses judge the full-list number i, while k counts only what is kept. If numbers
        // 0 to 3 are allowed, 4 is refused and 5 is allowed, then position 4 holds number 5 and
        // statMap[4] is 5.
        if (TwvIsValidStatByAnalysis(i, all, none, noStates) == 0) continue;
        g->statNames[k] = g->allStatNames[i];
        g->statLabels[k] = g->allStatLabels[i];
        g->statFormats[k] = g->allStatFormats[i];
        g->statMap[k] = static_cast<uint8_t>(i);
        ++k;
    }
    g->statCount = k;
    return 0;
}

/* The full-list number of session position p (p itself without a list). */
int32_t numberAt(const GuiConnection* g, int32_t p) { return haveList(g) ? g->statMap[p] : p; }

int32_t textLen(const char* t) { return t != nullptr ? static_cast<int32_t>(std::strlen(t)) : 0; }

/* The defaults of the kind among the session list's entries: ack already sent; d and the ordinals. */
int32_t sendDefaults(RGRDStr* state, QovitcpSocket* s, const GuiConnection* g, bool user, const char* who) {
    TwvUIDfltPicks builtIn{}, users{};
    // Without a session list there is nothing for a default to refer to, so n stays 0, both pick
    // lists stay empty and the reply is a count of 0.
    const int32_t n = haveList(g) ? g->statCount : 0;
    int32_t* ids = n > 0 ? twvPoolArray<int32_t>(state, n) : nullptr;
    for (int32_t p = 0; p < n && ids != nullptr; ++p) ids[p] = g->statMap[p];
    // Failures here are logged but do not end the reply: the entries have already gone out and the
    // GUI still expects a count of defaults after them. Only a socket failure reaches the caller.
    if (n > 0 && ids == nullptr) {
        xpmlog(TWV_MSG_GROUP, 878, nullptr);
    } else if (n > 0 && TwvGetUIDfltStats(state->cubeDesc.uiDefaults, state->procPool, n, g->statNames, ids, &builtIn,
                                          &users) != 0) {
        xpmlog(TWV_MSG_GROUP, 689, nullptr);
    }
    twvPoolFree(state, ids);
    // The look-up fills both kinds in one call and the flag picks the one to send. For a session
    // list NINST, EXPIREDATETIME, ALERTDATETIME, VALUE, NUMPRICE and the defaults numprice,
    // NOSUCH, Value, the built-in ranks are 4 and 3; the unknown name adds none.
    const TwvUIDfltPicks& d = user ? users : builtIn;
    int32_t rc = 0;
    if (s == nullptr) {
        xpslog("%s: numDefaults=%d msize=%d", who, d.count, 2);
        for (int32_t i = 0; i < d.count; ++i)
            xpslog("%s: stat idx=%d defaults=%d msize=%d name=%s", who, i, d.ranks[i], 4, g->statNames[d.positions[i]]);
    } else if (twvGuiPutI16(s, static_cast<int16_t>(d.count)) != 0 ||
               (d.count > 0 && twvGuiPut(s, d.ranks, 4 * static_cast<int64_t>(d.count)) != 0)) {
        rc = TWV_GUI_SOCKET_FAILED;
    }
    // Both kinds are freed although only one was sent, because the look-up may have allocated
    // arrays for each.
    for (TwvUIDfltPicks* p : {&builtIn, &users}) {
        twvPoolFree(state, p->ranks);
        twvPoolFree(state, p->positions);
    }
    return rc;
}

/* The restricted statistic is in force under the cube's keep and drop lists. */
bool inForce(const TwvStatSelection* sel, const char* name) {
    // A non-empty keep list decides alone and the drop list is not consulted. With no keep list, a
    // statistic is in force unless the drop list names it.
    if (sel->keep.count > 0) return TwvFindStatistic(sel->keep.head, name) != nullptr;
    return sel->drop.count <= 0 || TwvFindStatistic(sel->drop.head, name) == nullptr;
}

/* The GUI position of the shown output variable named name, -1 when it is not shown or no order exists yet. */
int32_t guiPosition(RGRDStr* state, const char* name) {
    const GuiConnection* g = twvGui(state);
    const TwvOutVarSet& o = state->outVars;
    if (g == nullptr || g->ovShown == nullptr || g->ovOrder == nullptr || name == nullptr) return -1;
    const auto len = static_cast<int32_t>(std::strlen(name));
    for (int32_t p = 0; p < g->ovShownCount; ++p) {
        // ovOrder leads from a GUI position to an output variable's index, so finding a position
        // by name means walking the positions. With VALUE and PL shown in that order, "pl" gives
        // 1, since the comparison ignores case.
        const int32_t i = g->ovOrder[p];
        if (i >= 0 && i < o.outVarCount && twvSameNameFold(o.outVarStrings[i], o.outVarLengths[i], name, len)) return p;
    }
    return -1;
}

// Gives the index in the query's horizon list, not the horizon itself: with horizons 1, 5 and 10,
// horizon 5 gives 1 and horizon 9 gives -1.
int32_t horizonPosition(const RGRDStr* state, int32_t horizon) {
    const RgrdHorizons& h = state->queryResults.horizons;
    for (int32_t i = 0; i < h.count && h.values != nullptr; ++i)
        if (h.values[i] == horizon) return i;
    return -1;
}

}  // namespace

int32_t TwvGuiStatListForDefaults(RGRDStr* state, GuiConnection* g) {
    if (fullLists(state, g) != 0) {
        xpmlog(TWV_MSG_GROUP, 342, nullptr);
        return TWV_GUI_NO_MEMORY;
    }
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    int32_t n = 0;
    // The chain itself is counted rather than trusting stats.count, because n sizes the keep array
    // that the second walk over the same chain fills.
    for (const TwvUIDfltName* d = ui != nullptr && ui->stats.count > 0 ? ui->stats.first : nullptr; d != nullptr;
         d = d->next)
        ++n;
    if (n == 0 || state->taskKind == TWV_TASK_STRESS) return allowedList(state, g, 342);
    /* the defaults as a keep list */
    auto* keep = twvPoolArray<TwvStatName>(state, n);
    if (keep == nullptr) {
        xpmlog(TWV_MSG_GROUP, 342, nullptr);
        return TWV_GUI_NO_MEMORY;
    }
    int32_t k = 0;
    for (const TwvUIDfltName* d = ui->stats.first; d != nullptr; d = d->next, ++k) {
        // A null name becomes an empty string, so the set-up routine gets a valid pointer for each
        // node. The nodes lie in one array and are linked in the order of the defaults, which the
        // session list follows after its first four entries.
        keep[k].name = d->name != nullptr ? d->name : const_cast<char*>("");
        keep[k].next = k + 1 < n ? &keep[k + 1] : nullptr;
    }
    // Dropped only once the keep array exists, so running out of memory before this point leaves
    // the previous session list standing.
    TwvGuiDropStatList(state, g);
    const char** labels = nullptr;
    int32_t* formats = nullptr;
    g->statNames = TwvSetupStatsList(state, g->allStatNames, g->allStatCount, g->allStatLabels, g->allStatFormats, keep,
                                     n, nullptr, 0, &g->statCount, &g->statMap, &labels, &formats);
    // The keep nodes serve only the call above and are freed whether or not it succeeded.
    twvPoolFree(state, keep);
    if (g->statNames == nullptr) {
        xpmlog(TWV_MSG_GROUP, 342, nullptr);
        return TWV_GUI_NO_MEMORY;
    }
    g->statLabels = labels;
    g->statFormats = formats;
    return 0;
}

// Frees the arrays but not the strings in them, which the full list may still point to. Pointers
// and count are reset together, so haveList turns false and a repeated call finds nothing left to
// free. The full list is untouched.
void TwvGuiDropStatList(RGRDStr* state, GuiConnection* g) {
    twvPoolFree(state, g->statNames);
    twvPoolFree(state, g->statLabels);
    twvPoolFree(state, g->statFormats);
    twvPoolFree(state, g->statMap);
    g->statNames = g->statLabels = nullptr;
    g->statFormats = nullptr;
    g->statMap = nullptr;
    g->statCount = 0;
}

int32_t TwvQueryGetNumStats(RGRDStr* state) {
    GuiConnection* g = twvGui(state);
    if (haveList(g)) return g->statCount;
    // Outside QUERY tasks, and without a session list, just the first four statistics are offered.
    // This is where processStats gets its four entries for a STRESS task.
    if (state->taskKind != TWV_TASK_QUERY) return 4;
    if (g == nullptr) return TWV_BUILTIN_STATS + userCount(state);
    return fullLists(state, g) == 0 ? g->allStatCount : 0;
}

const char* TwvQueryGetStatName(RGRDStr* state, int32_t position) {
    GuiConnection* g = twvGui(state);
    // A position beyond the session list is not refused here but looked up in the full list, where
    // the same number may mean another statistic. Callers walking the session list should
    // therefore stop at statCount.
    if (haveList(g) && position >= 0 && position < g->statCount) return g->statNames[position];
    if (g == nullptr) return position >= 0 && position < TWV_BUILTIN_STATS ? builtInStats[position] : nullptr;
    return fullLists(state, g) == 0 && position >= 0 && position < g->allStatCount ? g->allStatNames[position]
                                                                                   : nullptr;
}

int32_t TwvQueryGetStatFormat(RGRDStr* state, int32_t position) {
    GuiConnection* g = twvGui(state);
    if (haveList(g) && position >= 0 && position < g->statCount) return g->statFormats[position];
    if (g == nullptr) return position >= 0 && position < TWV_BUILTIN_STATS ? builtInFormat(position) : 0;
    return fullLists(state, g) == 0 && position >= 0 && position < g->allStatCount ? g->allStatFormats[position] : 0;
}

// A built-in statistic has its own name as label; user statistics carry the environment's text, or
// an empty string where it has none.
const char* TwvQueryGetStatLabel(RGRDStr* state, int32_t position) {
    GuiConnection* g = twvGui(state);
    if (haveList(g) && position >= 0 && position < g->statCount) return g->statLabels[position];
    if (g == nullptr) return position >= 0 && position < TWV_BUILTIN_STATS ? builtInStats[position] : nullptr;
    return fullLists(state, g) == 0 && position >= 0 && position < g->allStatCount ? g->allStatLabels[position]
                                                                                   : nullptr;
}

// Hands out the connection's cached arrays themselves, not copies, so the caller must not free
// them. Both outputs are cleared before the list is built, so a failure there leaves null and 0.
QovStatus getStatNameList(RGRDStr* state, const char*** names, int32_t* count) {
    if (names == nullptr || count == nullptr) return 0x803FC009;
    GuiConnection* g = twvGui(state);
    *names = nullptr;
    *count = 0;
    if (g == nullptr || fullLists(state, g) != 0) return 0x803FC002;
    *names = g->allStatNames;
    *count = g->allStatCount;
    return QOV_OK;
}

QovStatus getStatLabelList(RGRDStr* state, const char*** labels, int32_t* count) {
    const char** names = nullptr;
    const QovStatus st = getStatNameList(state, &names, count);
    if (labels == nullptr) return 0x803FC009;
    *labels = st == QOV_OK ? twvGui(state)->allStatLabels : nullptr;
    return st;
}

int32_t processStats(RGRDStr* state, QovitcpSocket* s) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return TWV_GUI_NO_MEMORY;
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    if (!stress) {
        // The list is built before the acknowledgement goes out, so running out of memory returns
        // with nothing written to the socket.
        const int32_t rc = buildList(state, g);
        if (rc != 0) return rc;
    }
    /* the built-in entries: a session list's first ones, else the first of the full list */
    int32_t n = 0;
    if (haveList(g)) {
        // The count sent has to equal the number of entries the loop below sends, so user
        // statistics are left out here and skipped there by the same test on the full-list number.
        for (int32_t p = 0; p < g->statCount; ++p) n += g->statMap[p] < TWV_BUILTIN_STATS;
    } else {
        n = TwvQueryGetNumStats(state);
        if (n > TWV_BUILTIN_STATS) n = TWV_BUILTIN_STATS;
    }
    // With a session list the loop must visit every position, because user statistics can stand
    // between built-in ones; stopping after n positions could miss a built-in entry.
    const int32_t entries = haveList(g) ? g->statCount : n;
    if (s == nullptr) {
        xpslog("processStats: nStatsToUI=%d", n);
        xpslog("processStats: number of row stats msize=%d slen=%d", 2, kRowStats);
        xpslog("processStats: number of outputs msize=%d slen=%d", 2, n);
    } else if (twvGuiAck(s) != 0 || twvGuiPutI16(s, kRowStats) != 0 || twvGuiPutI16(s, static_cast<int16_t>(n)) != 0) {
        return TWV_GUI_SOCKET_FAILED;
    }
    int32_t faults = 0;
    for (int32_t p = 0; p < entries; ++p) {
        const int32_t number = numberAt(g, p);
        if (number >= TWV_BUILTIN_STATS) continue;
        const char* name = TwvQueryGetStatName(state, p);
        const int32_t format = haveList(g) ? g->statFormats[p] : TwvQueryGetStatFormat(state, p);
        if (name == nullptr) {
            ++faults;
            continue;
        }
        if (s == nullptr) {
            xpslog("processStats: output name msize=%d slen=%d", 2, textLen(name));
            xpslog("processStats: output name msize=%d idx=%d statidx=%d sval=%s", textLen(name), p, number, name);
        } else if (twvGuiPutText(s, name, textLen(name)) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
        if (format == 0) {
            ++faults;
            continue;
        }
        if (s == nullptr) {
            xpslog("processStats: output format msize=%d ftype=%d", 4, format);
        } else if (twvGuiPutI32(s, format) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
    }
    // Faults are gathered over the whole loop and reported as one number; the reply then ends
    // without the defaults and the caller gets -1.
    if (faults != 0) {
        xpmlog(TWV_MSG_GROUP, 686, "%d", faults);
        return -1;
    }
    return sendDefaults(state, s, g, false, "processStats");
}

int32_t processUserStats(RGRDStr* state, QovitcpSocket* s, int32_t mode) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return TWV_GUI_NO_MEMORY;
    // Modes 1 and 2 switch statistics on and off and share one exchange: acknowledge, read a
    // count, then read that many numbers. Any other mode lists the session's user statistics.
    if (mode == 1 || mode == 2) {
        if (s != nullptr && twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
        int32_t k = 0;
        if (s != nullptr && twvGuiGetI32(s, &k) != 0) return TWV_GUI_SOCKET_FAILED;
        const auto flag = static_cast<uint8_t>(mode == 1 ? 1 : 0);
        DistortionMeasure* dm = nullptr;
        int32_t measures = 0;
        if (twvenv::distortionMeasures(state, &dm) == 0)
            for (; dm != nullptr; dm = dm->next) ++measures;
        const int32_t u = TwvGetNumUserStats(state);
        auto setMeasure = twvenv::entry<void (*)(void**, int32_t, uint8_t)>(state, kSetDistortionActive);
        auto setUser = twvenv::entry<void (*)(void**, int32_t, uint8_t)>(state, kSetUserStatActive);
        // A count of 0 switches all distortion measures and leaves the user statistics as they
        // are. A null socket also ends here, since k keeps its initial 0, so the loop below always
        // has a socket to read from.
        if (k <= 0) {
            for (int32_t i = 0; i < measures && setMeasure != nullptr; ++i) setMeasure(twvenv::inst(state), i, flag);
            return 0;
        }
        for (int32_t j = 0; j < k; ++j) {
            int32_t i = -1;
            // Each number is read even if it is then ignored, otherwise the rest would be taken
            // for the next command.
            if (twvGuiGetI32(s, &i) != 0) return TWV_GUI_SOCKET_FAILED;
            if (i >= 0 && i < measures && setMeasure != nullptr) {
                setMeasure(twvenv::inst(state), i, flag);
            } else if (i >= measures && i < u && setUser != nullptr) {
                setUser(twvenv::inst(state), i - measures, flag);
            }
        }
        return 0;
    }
    const bool query = state->taskKind == TWV_TASK_QUERY;
    int32_t n = 0;
    // Before STATSLIST has built a session list, or outside QUERY tasks, the count stays 0 and the
    // reply holds no entries, even if the environment has user statistics.
    for (int32_t p = 0; query && haveList(g) && p < g->statCount; ++p) n += g->statMap[p] >= TWV_BUILTIN_STATS;
    if (s == nullptr) {
        if (query) xpslog("processUserStats: number of outputs msize=%d slen=%d", 2, n);
        else xpslog("processUserStats: nUserStatsToUI=%d", n);
    } else if (twvGuiAck(s) != 0 || twvGuiPutI16(s, static_cast<int16_t>(n)) != 0) {
        return TWV_GUI_SOCKET_FAILED;
    }
    // A positive n proves that a session list exists, which is why the map can be read here
    // without asking haveList again.
    for (int32_t p = 0; n > 0 && p < g->statCount; ++p) {
        const int32_t number = g->statMap[p];
        if (number < TWV_BUILTIN_STATS) continue;
        const char* name = g->statNames[p] != nullptr ? g->statNames[p] : "";
        const char* label = g->statLabels[p] != nullptr ? g->statLabels[p] : "";
        if (s == nullptr) {
            xpslog("processUserStats: output name msize=%d slen=%d", 2, textLen(name));
            xpslog("processUserStats: output name msize=%d idx=%d statIdx=%d sval=%s", textLen(name), p, number, name);
            xpslog("processUserStats: output label msize=%d slen=%d", 2, textLen(label));
            xpslog("processUserStats: output label msize=%d sval=%s", textLen(label), label);
            xpslog("processUserStats: output format msize=%d ftype=%d", 4, -1);
        } else if (twvGuiPutText(s, name, textLen(name)) != 0 || twvGuiPutText(s, label, textLen(label)) != 0 ||
                   twvGuiPutI32(s, -1) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
    }
    return sendDefaults(state, s, g, true, "processUserStats");
}

int32_t processRestrictedStats(RGRDStr* state, QovitcpSocket* s) {
    const TwvStatSelection* sel = state->statSelection;
    int32_t r = 0;
    // The count goes out ahead of the entries, so this pass and the sending pass must apply the
    // same inForce test. With VAR on the drop list and restrictions on VAR and es, r is 1 and only
    // es follows.
    for (const TwvRestriction* t = sel != nullptr ? sel->head : nullptr; t != nullptr; t = t->next)
        r += inForce(sel, t->stat);
    if (s == nullptr) {
        xpslog("processRestrictedStats: nStats=%d", r);
    } else if (twvGuiAck(s) != 0 || twvGuiPutI32(s, r) != 0) {
        return TWV_GUI_SOCKET_FAILED;
    }
    for (const TwvRestriction* t = r > 0 ? sel->head : nullptr; t != nullptr; t = t->next) {
        if (!inForce(sel, t->stat)) continue;
        const int32_t len = textLen(t->stat);
        if (s == nullptr) {
            xpslog("processRestrictedStats: stat name msize=%d slen=%d", 2, len);
            xpslog("processRestrictedStats: stat name msize=%d sval=%s", len, t->stat);
            xpslog("processRestrictedStats: nOutVars=%d", t->outVars.count);
        } else if (twvGuiPutText(s, t->stat, len) != 0 || twvGuiPutI32(s, t->outVars.count) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
        int32_t k = 0;
        for (const TwvRestrictValue* v = t->outVars.head; v != nullptr && k < t->outVars.count; v = v->next, ++k) {
            // A variable that is not shown is sent as -1 rather than left out, because the count
            // already sent promises one index per value. The horizons below follow the same rule.
            const int32_t at = guiPosition(state, v->name);
            if (s == nullptr) xpslog("processRestrictedStats: outvar index msize=%d index=%d", 4, at);
            else if (twvGuiPutI32(s, at) != 0) return TWV_GUI_SOCKET_FAILED;
        }
        if (s == nullptr) xpslog("processRestrictedStats: nHorizons=%d", t->horizons.count);
        else if (twvGuiPutI32(s, t->horizons.count) != 0) return TWV_GUI_SOCKET_FAILED;
        k = 0;
        for (const TwvRestrictValue* v = t->horizons.head; v != nullptr && k < t->horizons.count; v = v->next, ++k) {
            const int32_t at = horizonPosition(state, v->horizon);
            if (s == nullptr) xpslog("processRestrictedStats: horizon index msize=%d index=%d", 4, at);
            else if (twvGuiPutI32(s, at) != 0) return TWV_GUI_SOCKET_FAILED;
        }
    }
    return 0;
}

// Takes a full-list number, not a session position, so it gives the same answer whichever session
// list is in force.
const char* twvGuiStatNumberName(RGRDStr* state, int32_t number) {
    GuiConnection* g = twvGui(state);
    if (g != nullptr && fullLists(state, g) == 0 && number >= 0 && number < g->allStatCount)
        return g->allStatNames[number];
    return TwvGuiStatName(number);
}

// The values are indexed by full-list number, with first included and end excluded. Without a
// session list the range goes out as one block; with one, each value is picked through the map.
int32_t twvGuiSendStatValues(RGRDStr* state, QovitcpSocket* s, int32_t first, int32_t end, const double* values) {
    const GuiConnection* g = twvGui(state);
    if (!haveList(g)) {
        if (s == nullptr) {
            for (int32_t m = first; m < end; ++m) {
                const char* name = twvGuiStatNumberName(state, m);
                xpslog("processQueryPrice: [idx:%.*s][statsPtr:%.99f]", textLen(name), name, values[m]);
            }
            return 0;
        }
        return end > first && twvGuiPut(s, values + first, 8 * static_cast<int64_t>(end - first)) != 0
                   ? TWV_GUI_SOCKET_FAILED
                   : 0;
    }
    /* built-in values first, then the user statistics', each group in the list's order */
    const int32_t builtInEnd = end < TWV_BUILTIN_STATS ? end : TWV_BUILTIN_STATS;
    for (int32_t pass = 0; pass < 2; ++pass) {
        // The first three list positions are the row statistics announced by processStats and are
        // passed over. For a list of 36 built-in and 3 user statistics with first 4 and end 41,
        // VALUE (number 3) falls below first as well, leaving 32 built-in values and then 3 user
        // values.
        for (int32_t p = kRowStats; p < g->statCount; ++p) {
            const int32_t m = g->statMap[p];
            // Two passes give the order in which STATSLIST and USERSTATSLIST named the entries,
            // even if the session list mixes the two kinds. The lower bound first applies to
            // built-in values only.
            const bool take = pass == 0 ? m >= first && m < builtInEnd : m >= TWV_BUILTIN_STATS && m < end;
            if (!take) continue;
            if (s == nullptr) {
                xpslog("processQueryPrice: [idx:%.*s][statsPtr:%.99f]", textLen(g->statNames[p]), g->statNames[p],
                       values[m]);
            } else if (twvGuiPutF64(s, values[m]) != 0) {
                return TWV_GUI_SOCKET_FAILED;
            }
        }
    }
    return 0;
}
