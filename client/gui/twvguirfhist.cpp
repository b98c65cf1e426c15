/*
** RFHISTORY: the observed history of named risk factors up to the base
** date, read from the session's history table and cached by name. Names
** reach the table only as column names it has (its column list resolves
** them); the observations are chosen once per table.
*/
#include "twvguirfhist.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvinputds.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "twvgui.h"
#include "twvguiposrf.h"

namespace {

// Answers a request for the histories of named risk factors, from a socket or, without one, from a
// replay that writes the answer to the log. processRFHistoryData gathers the names and hands them
// to answer, which loads the table if needed, has readHistories fetch the names the cache lacks,
// and lets reply write flags, count and observations. The steps share one TwvRfHistory per
// session: its row selection is made during the first pass and reused by later ones, so cached
// values and dates stay aligned by index. A table or memory failure while loading or reading marks
// the history unavailable, and requests are then answered empty.
constexpr int32_t kMaxNames = 65536;
constexpr int32_t kFirstSlots = 64;

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// 32-bit FNV-1a over the folded bytes, so "usd" and "USD" start probing at the same slot. The
// folding must agree with twvSameNameFold: names it calls equal have to hash alike, or lookup
// would miss them.
uint32_t foldHash(const char* p, int32_t n) {
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(fold(p[i]))) * 16777619u;
    return h;
}

TwvRfHistoryEntry* lookup(const TwvRfHistory& h, const char* name, int32_t n) {
    if (h.slotCount == 0) return nullptr;
    const uint32_t mask = static_cast<uint32_t>(h.slotCount) - 1;
    // The probe ends only at a match or a null slot. insert keeps at least half the slots null,
    // which is what stops this loop for an absent name. Masking works because slotCount is a power
    // of two: 64 slots give mask 63.
    for (uint32_t at = foldHash(name, n) & mask;; at = (at + 1) & mask) {
        TwvRfHistoryEntry* e = h.slots[at];
        if (e == nullptr) return nullptr;
        if (twvSameNameFold(e->name, e->length, name, n)) return e;
    }
}

// Does not look for an equal name, so the caller must know that e is not in the table yet, and
// there must be a free slot.
void place(TwvRfHistoryEntry** slots, int32_t count, TwvRfHistoryEntry* e) {
    const uint32_t mask = static_cast<uint32_t>(count) - 1;
    uint32_t at = foldHash(e->name, e->length) & mask;
    while (slots[at] != nullptr) at = (at + 1) & mask;
    slots[at] = e;
}

/* Keep e in the hash, grown to stay at most half full: false without memory. */
bool insert(RGRDStr* state, TwvRfHistory& h, TwvRfHistoryEntry* e) {
    // The first entry makes 64 slots. Entry 32 still fits (64 > 64 is false); entry 33 gives 66 >
    // 64 and doubles the table to 128.
    if (int64_t{h.entryCount + 1} * 2 > h.slotCount) {
        const int32_t count = h.slotCount == 0 ? kFirstSlots : 2 * h.slotCount;
        auto** slots = twvPoolArray<TwvRfHistoryEntry*>(state, count);
        if (slots == nullptr) return false;
        // The mask changes with the size, so the entries are placed anew rather than copied slot
        // by slot. The entries themselves do not move, and pointers to them stay valid.
        for (int32_t i = 0; i < h.slotCount; ++i)
            if (h.slots[i] != nullptr) place(slots, count, h.slots[i]);
        twvPoolFree(state, h.slots);
        h.slots = slots;
        h.slotCount = count;
    }
    place(h.slots, h.slotCount, e);
    ++h.entryCount;
    return true;
}

void freeEntry(RGRDStr* state, TwvRfHistoryEntry* e) {
    if (e == nullptr) return;
    twvPoolFree(state, e->name);
    twvPoolFree(state, e->values);
    twvPoolFree(state, e);
}

/* The request's names (procedure pool). */
struct Names {
    int32_t count;
    char** text;
    int32_t* length;
};

void freeNames(RGRDStr* state, Names& n) {
    for (int32_t i = 0; n.text != nullptr && i < n.count; ++i) twvPoolFree(state, n.text[i]);
    twvPoolFree(state, n.text);
    twvPoolFree(state, n.length);
    // Cleared so that a second call finds no names to free.
    n = Names{};
}

/* Names kept for the request; a request too long to keep is read past. */
int32_t readNames(RGRDStr* state, QovitcpSocket* s, int32_t n, Names& out, bool* dropped) {
    if (n > kMaxNames) {
        *dropped = true;
        // The names are still consumed, length and bytes, because the next request follows them on
        // the same stream. out stays empty.
        for (int32_t i = 0; i < n; ++i) {
            int16_t len = 0;
            if (twvGuiGetI16(s, &len) != 0 || (len > 0 && twvGuiGetKeep(s, nullptr, 0, len) != 0))
                return TWV_GUI_SOCKET_FAILED;
        }
        return 0;
    }
    // The count is set before the names are read, so that after a socket failure halfway freeNames
    // covers those already held. Entries not reached must be null by then.
    out.count = n;
    out.text = twvPoolArray<char*>(state, n);
    out.length = twvPoolArray<int32_t>(state, n);
    if (out.text == nullptr || out.length == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    for (int32_t i = 0; i < n; ++i) {
        int16_t len = 0;
        if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
        // A zero or negative length stands for an empty name with no bytes after it.
        const int32_t l = len > 0 ? len : 0;
        out.text[i] = twvPoolArray<char>(state, l + 1);
        if (out.text[i] == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        out.length[i] = l;
        if (l > 0 && twvGuiGet(s, out.text[i], l) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

/* n names of no history, then no observations. */
int32_t answerEmpty(QovitcpSocket* s, int32_t n) {
    if (s == nullptr) return 0;
    // The shape matches a normal answer with no good name: 2 names give three int32 zeros, two
    // flags and the count.
    for (int32_t i = 0; i < n; ++i)
        if (twvGuiPutI32(s, 0) != 0) return TWV_GUI_SOCKET_FAILED;
    return twvGuiPutI32(s, 0);
}

bool openTable(RGRDStr* state, TwvRfHistory& h) {
    TwvCloseInputDataset(&h.table);
    h.table.present = 1;
    return TwvOpenInputDsForLoad(state, &h.table) == 0 && h.table.table != nullptr;
}

/* The numeric column of a name: its description's offset in the record, or -1 (2086 missing, 2087 not numeric). */
int32_t numericColumn(XoTable* t, const char* name, int32_t n, bool quiet) {
    int32_t num = 0;
    XoVarDesc d{};
    // The length is tested first, so an empty name or one above 32 bytes never reaches the column
    // search.
    if (n < 1 || n > 32 || xvfind(t, name, n, &num, 0) != 0 || xvname(t, num, &d) != 0) {
        if (!quiet) xpmlog(TWV_MSG_GROUP, 2086, "%.*s", static_cast<int>(n), name);
        return -1;
    }
    if (d.type != XO_NUMERIC) {
        if (!quiet) xpmlog(TWV_MSG_GROUP, 2087, "%.*s", static_cast<int>(n), name);
        // Kept apart from -1 so that loadTable can tell a column of the wrong type from one that
        // is absent.
        return -2;
    }
    return d.offset;
}

/*
** The first load of a table: open it, find its date column, keep its row
** count. False (the table closed) when it cannot be read.
*/
bool loadTable(RGRDStr* state, TwvRfHistory& h) {
    // The old selection goes before the table is opened, so a failed load leaves no rows or dates
    // from an earlier table. On success the table stays open for the first pass of readHistories,
    // and loaded stays 0 until that pass has made the selection.
    h.loaded = 0;
    h.reloadRequested = 0;
    twvPoolFree(state, h.rowSelected);
    twvPoolFree(state, h.dates);
    h.rowSelected = nullptr;
    h.dates = nullptr;
    h.rowCount = 0;
    h.selectedCount = 0;
    if (!openTable(state, h)) return false;
    XoTable* t = h.table.table;
    int64_t rows = 0;
    xoinfo(t, XO_INFO_NOBS, &rows);
    int32_t at = -1;
    const char* found = nullptr;
    for (const char* name : {"_DATE_", "DATE"}) {
        at = numericColumn(t, name, static_cast<int32_t>(std::strlen(name)), true);
        // Only an absent column moves on to the next name. A _DATE_ that is not numeric gives -2
        // and ends the search, so DATE is not tried and the load fails with 2076.
        if (at != -1) {
            found = name;
            break;
        }
    }
    if (found == nullptr) {
        xpmlog(TWV_MSG_GROUP, 2088, "%s %s %s", "_DATE_", "DATE", h.table.member);
        TwvCloseInputDataset(&h.table);
        return false;
    }
    if (at < 0) {
        xpmlog(TWV_MSG_GROUP, 2076, "%s %s", found, h.table.member);
        TwvCloseInputDataset(&h.table);
        return false;
    }
    std::memset(h.dateName, 0, sizeof h.dateName);
    std::memcpy(h.dateName, found, std::strlen(found));
    // This is the byte offset of the date within a record, as numericColumn returns it;
    // readHistories adds it to the record address.
    h.dateColumn = at;
    h.rowCount = rows > 0 ? rows : 0;
    if (h.rowCount > INT32_MAX) h.rowCount = INT32_MAX; /* observations count in an int32 */
    // The number of observations is not known yet, so dates gets room for every row. With no rows
    // both arrays stay null and the read loop does not run.
    if (h.rowCount > 0) {
        h.rowSelected = twvPoolArray<uint8_t>(state, h.rowCount);
        h.dates = twvPoolArray<double>(state, h.rowCount);
        if (h.rowSelected == nullptr || h.dates == nullptr) {
            TwvCloseInputDataset(&h.table);
            return false;
        }
    }
    return true;
}

/*
** The histories of the names not cached yet (each name once): one pass
** over the table, selecting the observations at the first load. False
** when the table cannot be read.
*/
bool readHistories(RGRDStr* state, TwvRfHistory& h, const Names& names, const bool* missing) {
    const bool first = h.loaded == 0;
    if (!first && !openTable(state, h)) return false;
    XoTable* t = h.table.table;
    // The first pass does not know how many rows will be selected and reserves one cell per row;
    // later passes know the exact count.
    const int64_t cells = first ? h.rowCount : h.selectedCount;
    TwvRfHistoryEntry** fresh = twvPoolArray<TwvRfHistoryEntry*>(state, names.count);
    int32_t* offsets = twvPoolArray<int32_t>(state, names.count);
    int32_t g = 0;
    bool ok = fresh != nullptr && offsets != nullptr;
    for (int32_t i = 0; ok && i < names.count; ++i) {
        if (!missing[i] || lookup(h, names.text[i], names.length[i]) != nullptr) continue;
        bool again = false;
        // New entries enter the cache only after the pass, so lookup cannot see them here. Without
        // this check "usd" and "USD" in one request would make two entries.
        for (int32_t k = 0; k < g && !again; ++k)
            again = twvSameNameFold(fresh[k]->name, fresh[k]->length, names.text[i], names.length[i]);
        if (again) continue;
        auto* e = twvPoolArray<TwvRfHistoryEntry>(state, 1);
        ok = e != nullptr;
        if (!ok) break;
        e->name = twvPoolArray<char>(state, names.length[i] + 1);
        ok = e->name != nullptr;
        if (!ok) {
            twvPoolFree(state, e);
            break;
        }
        std::memcpy(e->name, names.text[i], static_cast<size_t>(names.length[i]));
        e->length = names.length[i];
        // A name without a usable column still becomes an entry, with good 0 and no values. Once
        // cached, it is answered with flag 0 without reading the table or logging the message
        // again.
        offsets[g] = numericColumn(t, e->name, e->length, false);
        if (offsets[g] >= 0) {
            e->good = 1;
            e->values = twvPoolArray<double>(state, cells);
            ok = e->values != nullptr;
        }
        // Listed even when its values could not be allocated, so that the closing loop frees it.
        fresh[g++] = e;
    }
    int64_t row = 0;
    int32_t selected = 0;
    // The row bound comes first because rowSelected has exactly rowCount cells, even if the table
    // yields more records.
    while (ok && row < h.rowCount && xybyget(t) == 0) {
        const uint8_t* rec = t->record;
        if (first) {
            double date = 0;
            std::memcpy(&date, rec + h.dateColumn, 8);
            // With base date 5, the dates 1, missing, 3, 10, 2 mark rows 0, 2 and 4. selected ends
            // at 3 and dates holds 1, 3, 2: table order, not sorted.
            if (!std::isnan(date) && date <= state->options.baseDate) {
                h.rowSelected[row] = 1;
                h.dates[selected] = date;
            }
        }
        // Later passes skip the date test and trust these marks, so value r of a newly read name
        // belongs to the same row as dates[r].
        if (h.rowSelected[row] != 0) {
            // memcpy is used because a column's offset need not be aligned for a double.
            for (int32_t k = 0; k < g; ++k)
                if (fresh[k]->good != 0) std::memcpy(&fresh[k]->values[selected], rec + offsets[k], 8);
            ++selected;
        }
        ++row;
    }
    TwvCloseInputDataset(&h.table);
    if (first && ok) {
        h.selectedCount = selected;
        h.loaded = 1;
    }
    for (int32_t k = 0; k < g; ++k) {
        fresh[k]->loaded = ok ? 1 : 0;
        // insert takes ownership on success. After the first failure the remaining entries are
        // freed, while those already inserted stay in the cache.
        if (!ok || !insert(state, h, fresh[k])) {
            ok = false;
            freeEntry(state, fresh[k]);
        }
    }
    twvPoolFree(state, fresh);
    twvPoolFree(state, offsets);
    return ok;
}

int32_t reply(QovitcpSocket* s, const TwvRfHistory& h, const Names& names, TwvRfHistoryEntry** at) {
    int32_t good = 0;
    for (int32_t i = 0; i < names.count; ++i) {
        const int32_t flag = at[i] != nullptr ? at[i]->good : 0;
        // Counts requested names, not distinct entries: a good name asked twice adds 2. Only
        // whether the sum is zero matters below.
        good += flag;
        if (s == nullptr) {
            xpslog("processRFHistoryData: [rfId:%.*s]", static_cast<int>(names.length[i]), names.text[i]);
            xpslog("processRFHistoryData: [goodRf:%d]", flag);
        } else if (twvGuiPutI32(s, flag) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
    }
    if (s == nullptr) {
        xpslog("processRFHistoryData: [numOfObs:%lld]", static_cast<long long>(h.rowCount));
        xpslog("processRFHistoryData: [numOfObsHist:%d]", good > 0 ? h.selectedCount : 0);
    } else if (twvGuiPutI32(s, good > 0 ? h.selectedCount : 0) != 0) {
        return TWV_GUI_SOCKET_FAILED;
    }
    // Without a good name the answer ends at the count 0, and no dates are sent.
    if (good == 0) return 0;
    for (int32_t r = 0; r < h.selectedCount; ++r) {
        if (s == nullptr) {
            xpslog("processRFHistoryData: [date:%.99f]", h.dates[r]);
        } else if (twvGuiPutF64(s, h.dates[r]) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
        // Values follow request order and skip names flagged 0. For usd, NOPE, CCY, eur, USD the
        // flags are 1, 0, 0, 1, 1, and each row is its date followed by USD, EUR, USD.
        for (int32_t i = 0; i < names.count; ++i) {
            if (at[i] == nullptr || at[i]->good == 0) continue;
            if (s == nullptr) {
                xpslog("processRFHistoryData: [data:%.99f]", at[i]->values[r]);
            } else if (twvGuiPutF64(s, at[i]->values[r]) != 0) {
                return TWV_GUI_SOCKET_FAILED;
            }
        }
    }
    return 0;
}

/* The request answered from the cache, the table read for the names it lacks. */
int32_t answer(RGRDStr* state, QovitcpSocket* s, TwvRfHistory* h, const Names& names) {
    // The unavailable mark outranks the cache: names already cached are answered empty too.
    if (names.count == 0 || h == nullptr || h->unavailable != 0 || h->tableSet == 0) return answerEmpty(s, names.count);
    if (h->loaded == 0 || h->reloadRequested != 0) {
        // Cached values are indexed by the old selection, so they must go before a new one is
        // made.
        if (h->reloadRequested != 0) twvGuiRfHistoryClear(state, h);
        if (!loadTable(state, *h)) {
            h->unavailable = 1;
            return answerEmpty(s, names.count);
        }
    }
    auto** at = twvPoolArray<TwvRfHistoryEntry*>(state, names.count);
    bool* missing = twvPoolArray<bool>(state, names.count);
    if (at == nullptr || missing == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    bool any = false;
    for (int32_t i = 0; i < names.count; ++i) {
        missing[i] = lookup(*h, names.text[i], names.length[i]) == nullptr;
        any = any || missing[i];
    }
    if (any && !readHistories(state, *h, names, missing)) {
        h->unavailable = 1;
        twvPoolFree(state, at);
        twvPoolFree(state, missing);
        return answerEmpty(s, names.count);
    }
    // Looked up again because names read just now were absent the first time; repeated names get
    // the same entry.
    for (int32_t i = 0; i < names.count; ++i) at[i] = lookup(*h, names.text[i], names.length[i]);
    const int32_t rc = reply(s, *h, names, at);
    twvPoolFree(state, at);
    twvPoolFree(state, missing);
    return rc;
}

}  // namespace

TwvRfHistory* twvGuiRfHistory(RGRDStr* state) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return nullptr;
    // The cache starts from the array as allocated, so tableSet, loaded and slotCount must come
    // zeroed. If allocation fails the result is null, which answer treats as no history.
    if (g->rfHistory == nullptr) g->rfHistory = twvPoolArray<TwvRfHistory>(state, 1);
    return static_cast<TwvRfHistory*>(g->rfHistory);
}

// h must not be null. Resetting loaded makes the next request load the table again; rowSelected
// and dates are left for loadTable to free.
void twvGuiRfHistoryClear(RGRDStr* state, TwvRfHistory* h) {
    for (int32_t i = 0; i < h->slotCount; ++i) freeEntry(state, h->slots[i]);
    twvPoolFree(state, h->slots);
    h->slots = nullptr;
    h->slotCount = 0;
    h->entryCount = 0;
    h->loaded = 0;
}

int32_t processRFHistoryData(RGRDStr* state, QovitcpSocket* s, int32_t count, const char* const* names) {
    Names asked{};
    int32_t rc = 0;
    if (s != nullptr) {
        int32_t n = 0;
        bool dropped = false;
        if (twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
        if (n < 0) n = 0; /* no names follow a negative count */
        if ((rc = readNames(state, s, n, asked, &dropped)) != 0) {
            freeNames(state, asked);
            return rc;
        }
        // The acknowledgement goes out after the last name is read and before any part of the
        // answer.
        if (twvGuiAck(s) != 0) {
            freeNames(state, asked);
            return TWV_GUI_SOCKET_FAILED;
        }
        // No names were kept, so nothing needs freeing, but the answer still carries one zero for
        // each of the n names asked.
        if (dropped) {
            xpmlog(TWV_MSG_GROUP, 415, "%s %d", "RFHISTORY", n);
            return answerEmpty(s, n);
        }
    } else {
        if (count <= 0 || names == nullptr) return 0;
        asked.count = count;
        asked.text = twvPoolArray<char*>(state, count);
        asked.length = twvPoolArray<int32_t>(state, count);
        if (asked.text == nullptr || asked.length == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        for (int32_t i = 0; i < count; ++i) {
            // A null name is taken as empty, which numericColumn refuses, so it keeps its place in
            // the answer with flag 0.
            const char* name = names[i] != nullptr ? names[i] : "";
            asked.length[i] = static_cast<int32_t>(std::strlen(name));
            asked.text[i] = twvPoolArray<char>(state, asked.length[i] + 1);
            if (asked.text[i] == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
            std::memcpy(asked.text[i], name, static_cast<size_t>(asked.length[i]));
        }
    }
    rc = answer(state, s, twvGuiRfHistory(state), asked);
    freeNames(state, asked);
    return rc;
}
