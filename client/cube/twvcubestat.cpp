/*
** The STATISTICS object: the statistics selection of the run that made a
** cube (two name lists and the restricted statistics). Reading merges the
** stored selection into the current run's: the run's names stay, stored
** names are added. Called through TwvReadWriteObject.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/gui/twvgui.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kRestrictionsFrom = 59;

// A null name has length 0, so it is written as an empty text and compares equal to one.
int32_t textLength(const char* p) { return p != nullptr ? static_cast<int32_t>(std::strlen(p)) : 0; }

// The lengths are compared first, so one length serves for both sides and a name never matches a
// longer one that merely starts with it.
bool sameName(const char* a, const char* b) {
    const int32_t la = textLength(a);
    return la == textLength(b) && twvSameNameFold(a, la, b, la);
}

/* Write a list's names: message 691 and the end with 1012 when it holds fewer nodes than its count. */
void writeNames(TwvCubeItem& it, RGRDStr* s, const TwvStatNames& l) {
    // The count goes out as it stands, even when negative: no names follow it then, and the reader
    // carries the negative value over.
    it.i32(l.count);
    const TwvStatName* n = l.head;
    for (int32_t i = 0; i < l.count; ++i, n = n->next) {
        if (n == nullptr) {
            xpmlog(TWV_MSG_GROUP, 691, nullptr);
            HandleXexit(s, TWV_RC_IO, 0);
        }
        it.text(n->name, textLength(n->name));
    }
}

// The flag must fit the list: output variables are stored as texts, horizons as integers, and
// nothing in the item tells them apart.
void writeValues(TwvCubeItem& it, RGRDStr* s, const TwvRestrictValues& l, bool names) {
    it.i32(l.count);
    const TwvRestrictValue* v = l.head;
    for (int32_t i = 0; i < l.count; ++i, v = v->next) {
        if (v == nullptr) {
            xpmlog(TWV_MSG_GROUP, 691, nullptr);
            HandleXexit(s, TWV_RC_IO, 0);
        }
        if (names) {
            it.text(v->name, textLength(v->name));
        } else {
            it.i32(v->horizon);
        }
    }
}

// Follows the links and ignores the count, so a list with a negative count and no nodes simply
// holds nothing.
bool listed(const TwvStatNames& l, const char* name) {
    for (const TwvStatName* n = l.head; n != nullptr; n = n->next)
        if (sameName(n->name, name)) return true;
    return false;
}

// Created on first need, because a run whose selection is still null writes no STATISTICS object
// at all.
TwvStatSelection* selection(RGRDStr* s) {
    if (s->statSelection == nullptr)
        s->statSelection = static_cast<TwvStatSelection*>(twvCubeAlloc(s, sizeof(TwvStatSelection)));
    return s->statSelection;
}

void append(RGRDStr* s, TwvStatNames& l, char* name) {
    auto* n = static_cast<TwvStatName*>(twvCubeAlloc(s, sizeof(TwvStatName)));
    n->name = name;
    if (l.tail != nullptr) l.tail->next = n;
    else l.head = n;
    l.tail = n;
    // A negative count is no number of nodes, so the first name added to such a list makes it 1:
    // -1 becomes 1, not 0.
    l.count = l.count < 0 ? 1 : l.count + 1;
}

/* Read one counted list into the run's list (drop: names of a list the name must not be in); the stored count. */
int32_t readNames(TwvCubeItem& it, RGRDStr* s, bool second) {
    int32_t count = 0;
    it.getI32(&count);
    for (int32_t i = 0; i < count; ++i) {
        char* name = nullptr;
        int32_t len = 0;
        if (!twvCubeGetPoolText(it, &name, &len, "STATISTICS") || name == nullptr) continue;
        TwvStatSelection* sel = s->statSelection;
        // A name already kept is not added to the drop list either. Names appended earlier in this
        // loop count as listed, so duplicates within the stored list go too.
        if (sel != nullptr && (listed(sel->keep, name) || (second && listed(sel->drop, name)))) continue;
        sel = selection(s);
        append(s, second ? sel->drop : sel->keep, name);
    }
    // This is the stored count, not the number of names added; the caller needs it to recognise a
    // negative one.
    return count;
}

/* Append the stored values of a restriction that the list does not hold yet. */
void readValues(TwvCubeItem& it, RGRDStr* s, TwvRestrictValues& l, bool names) {
    int32_t count = 0;
    it.getI32(&count);
    for (int32_t i = 0; i < count; ++i) {
        auto* v = static_cast<TwvRestrictValue*>(twvCubeAlloc(s, sizeof(TwvRestrictValue)));
        int32_t len = 0;
        if (names ? !twvCubeGetPoolText(it, &v->name, &len, "STATISTICS") : !it.getI32(&v->horizon)) return;
        v->tag = names ? 'n' : 'v';
        bool known = false;
        // The value is read straight into its new node, so a duplicate is known only afterwards
        // and its node stays unlinked. With 10, 20 in the list and 20, 30 stored, the result is
        // 10, 20, 30.
        for (const TwvRestrictValue* o = l.head; o != nullptr && !known; o = o->next)
            known = names ? sameName(o->name, v->name) : o->horizon == v->horizon;
        if (known) continue;
        if (l.tail != nullptr) l.tail->next = v;
        else l.head = v;
        l.tail = v;
        ++l.count;
    }
}

void readRestrictions(TwvCubeItem& it, RGRDStr* s) {
    int32_t count = 0;
    it.getI32(&count);
    for (int32_t i = 0; i < count; ++i) {
        char* name = nullptr;
        int32_t len = 0;
        twvCubeGetPoolText(it, &name, &len, "STATISTICS");
        TwvStatSelection* sel = s->statSelection;
        TwvRestriction* entry = nullptr;
        for (TwvRestriction* r = sel != nullptr ? sel->head : nullptr; r != nullptr && entry == nullptr; r = r->next)
            if (sameName(r->stat, name)) entry = r;
        // The values follow the name in the item and must be read even when the restriction is
        // then refused, or the next name would be read from the wrong place. They collect here
        // until that is decided.
        TwvRestriction fresh{};
        TwvRestriction* into = entry != nullptr ? entry : &fresh;
        readValues(it, s, into->outVars, true);
        readValues(it, s, into->horizons, false);
        if (entry != nullptr || name == nullptr) continue;
        // Being kept outweighs being dropped. Otherwise a dropped statistic is refused with 2058,
        // and one missing from a non-empty keep list with 2057; with both lists empty every
        // restriction is accepted.
        const bool keepListed = sel != nullptr && sel->keep.head != nullptr && listed(sel->keep, name);
        if (!keepListed && sel != nullptr && listed(sel->drop, name)) {
            xpmlog(TWV_MSG_GROUP, 2058, "%s", name);
            continue;
        }
        if (!keepListed && sel != nullptr && sel->keep.head != nullptr) {
            xpmlog(TWV_MSG_GROUP, 2057, "%s", name);
            continue;
        }
        sel = selection(s);
        // The copy takes over the list heads and tails collected above; the value nodes themselves
        // are not duplicated.
        auto* r = static_cast<TwvRestriction*>(twvCubeAlloc(s, sizeof(TwvRestriction)));
        *r = fresh;
        r->stat = name;
        if (sel->tail != nullptr) sel->tail->next = r;
        else sel->head = r;
        sel->tail = r;
        ++sel->restrictCount;
    }
}

}  // namespace

// Only an item that cannot be opened for writing gives 1. Having no selection to write, or no item
// to read, counts as success.
int32_t ReadWriteStatistics(RGRDStr* state, int32_t mode) {
    if (mode == TWV_CUBEOBJ_WRITE) {
        const TwvStatSelection* sel = state->statSelection;
        if (sel == nullptr) return 0;
        TwvCubeItem it = twvCubeKindItem(state, "Statistics", "STATISTICS", mode, false);
        if (it.item == nullptr) return 1;
        writeNames(it, state, sel->keep);
        // Names to drop are stored only when none are kept; otherwise a zero count holds their
        // place, since the reader always expects two lists.
        if (sel->keep.count < 1) {
            writeNames(it, state, sel->drop);
        } else {
            it.i32(0);
        }
        it.i32(sel->restrictCount);
        const TwvRestriction* r = sel->head;
        for (int32_t i = 0; i < sel->restrictCount; ++i, r = r->next) {
            if (r == nullptr) {
                xpmlog(TWV_MSG_GROUP, 691, nullptr);
                HandleXexit(state, TWV_RC_IO, 0);
            }
            it.text(r->stat, textLength(r->stat));
            writeValues(it, state, r->outVars, true);
            writeValues(it, state, r->horizons, false);
        }
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeItemOpen(state, "Statistics", 10, TWV_ITEM_READ);
    if (it.item == nullptr) return 0;
    // The keep list comes first in the item, and the second call checks its names against it.
    const int32_t keepCount = readNames(it, state, false);
    const int32_t dropCount = readNames(it, state, true);
    /* descriptors from version 59 on keep the restricted statistics */
    const int32_t v = state->cubeDesc.version;
    // A version of zero or below is treated like a recent one, so the restrictions are read then
    // as well.
    if (v <= 0 || v >= kRestrictionsFrom) readRestrictions(it, state);
    twvCubeItemClose(it);
    TwvStatSelection* sel = state->statSelection;
    // A negative stored count is taken over only when the run has no names of its own: a stored -1
    // replaces 0, but a run with 2 names keeps 2.
    if (keepCount < 0 && (sel == nullptr || sel->keep.count < 1)) selection(state)->keep.count = keepCount;
    if (dropCount < 0 && (sel == nullptr || sel->drop.count < 1)) selection(state)->drop.count = dropCount;
    return 0;
}
