/*
** The identity filter: the procedure statement's IDENTITY= names, each of
** which must be the run's user or one of the user's groups, and the
** IDENTITYDATA= table whose rows grant an identity (or, with "*", every
** identity) one value of one class variable. Before the first query the
** table is read once into one IN filter per class variable, sent with tag
** -8 on every grid connection of the procedure. A filter that cannot be
** built or that the grid refuses ends the run before any query.
*/
#include <strings.h>

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/front/twvslots.h"
#include "client/front/twvstore.h"
#include "client/query/twvccfilt.h"
#include "client/query/twvquery.h"
#include "qov/sup.h"
#include "qov/tables.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
constexpr int32_t kIdentitySlot = 40;
constexpr int32_t kTableSlot = 41;
/* Message: an IDENTITY= name the run's user cannot act for (the name). */
constexpr int32_t kNotUsersIdentity = 259;
// The order must match the enum below, because TwvInitFilters copies these names into the set's
// columns by position and TwvComputeIdentityFilter picks the columns by enum value.
const char* const kColumns[3] = {"IDENTITY", "DIMENSION", "VALUE"};
enum : int32_t { kIdentity = 0, kDimension = 1, kValue = 2 };

// Takes explicit lengths because the texts come from fixed-width fields and need not end in a NUL.
// Different lengths never match, so callers trim padded fields first.
bool sameFold(const char* a, int32_t an, const char* b, int32_t bn) {
    return an == bn && strncasecmp(a, b, static_cast<size_t>(an)) == 0;
}

// Drops trailing blanks and NULs only: "EUR  " with n = 5 gives 3, and a blank field gives 0.
int32_t trimmed(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

/* The identities the run's user holds: the user's name and group names, NUL-separated (pool); null on failure. */
char* userIdentities(RGRDStr* state, int64_t* length, int32_t* count) {
    int64_t need = 0;
    int32_t n = 0;
    char probe[1];
    // The first call offers no room and only asks for the length needed, so a "too small" status
    // is the expected answer here. The second call fills the buffer and sets the caller's length
    // and count.
    QovStatus st = qovs_user_identity(probe, 0, &need, &n);
    if (st != QOV_S_TOOSMALL && st != QOV_OK) return nullptr;
    auto* buf = twvPoolArray<char>(state, need + 1);
    if (buf == nullptr || qovs_user_identity(buf, need, length, count) != QOV_OK) {
        twvPoolFree(state, buf);
        return nullptr;
    }
    return buf;
}

/* Each IDENTITY= name must be held by the run's user: a run narrows what it sees, never widens it. */
int32_t checkIdentities(RGRDStr* state, const FilterSet& s) {
    int64_t length = 0;
    int32_t held = 0;
    char* own = userIdentities(state, &length, &held);
    // Without a list of held identities no name can be confirmed, so the run is refused with the
    // first name in the message. This reads identities[0], so the set must hold at least one name;
    // TwvInitFilters makes sure of that.
    if (own == nullptr) {
        xpmlog(kGroup, kNotUsersIdentity, "%.*s", static_cast<int>(s.identities[0].length), s.identities[0].text);
        return TWV_RC_IO;
    }
    int32_t rc = 0;
    for (int32_t i = 0; i < s.identityCount && rc == 0; ++i) {
        const TwvIdentityName& id = s.identities[i];
        bool found = false;
        // The held names lie one after another, each ended by a NUL, and n + 1 steps to the next.
        // With "AB" and "C" held, p moves from offset 0 to 3.
        const char* p = own;
        for (int32_t k = 0; k < held && !found; ++k) {
            const auto n = static_cast<int32_t>(std::strlen(p));
            found = sameFold(p, n, id.text, id.length);
            p += n + 1;
        }
        if (!found) {
            xpmlog(kGroup, kNotUsersIdentity, "%.*s", static_cast<int>(id.length), id.text);
            rc = TWV_RC_IO;
        }
    }
    twvPoolFree(state, own);
    return rc;
}

/* The table's read failure reported by the host, the table closed: 1012. */
int32_t tableFails(FilterSet& s, XoStatus st) {
    // XO_OK means that the caller has already written its own message, so the table is only
    // closed. Clearing both pointers afterwards keeps a later call from closing them twice and
    // makes TwvComputeIdentityFilter return at once.
    if (st != XO_OK) xprrlog(static_cast<QovStatus>(st));
    if (s.identityReader != nullptr) xvgett(static_cast<XoVarList*>(s.identityReader));
    if (s.identityTable != nullptr) xoclose(static_cast<XoTable*>(s.identityTable), 0);
    s.identityReader = nullptr;
    s.identityTable = nullptr;
    return TWV_RC_IO;
}

/* Open the table and bind its three columns to the row buffer; 0 or the code after its message. */
int32_t bindTable(RGRDStr* state, FilterSet& s, const QovpTableRef* ref) {
    XoOpenBlock ob{};
    TwvReadBlock(ref, &ob);
    XoTable* t = nullptr;
    const XoStatus opened = xoopen(&t, &ob);
    if (opened < 0 || t == nullptr) return tableFails(s, opened < 0 ? opened : XO_S_BADARG);
    // Stored as soon as the table is open, so that every later tableFails call can close it.
    s.identityTable = t;
    int32_t vars = 0;
    XoStatus st = xvallvr(t, &vars);
    if (st != XO_OK) return tableFails(s, st);
    int32_t rowLength = 0;
    for (int32_t v = 1; v <= vars; ++v) {
        XoVarDesc d{};
        st = xvname(t, v, &d);
        if (st != XO_OK || d.name == nullptr) {
            // The table is closed first, because HandleXexit ends the run and does not come back
            // here.
            tableFails(s, st);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        for (int32_t c = 0; c < 3; ++c) {
            TwvIdentityColumn& col = s.columns[c];
            // Only the first variable with a matching name is bound; a column that already has its
            // number is passed over.
            if (col.number != 0 || !sameFold(d.name, d.nameLen, col.name, static_cast<int32_t>(std::strlen(col.name))))
                continue;
            if (d.type != XO_CHAR) {
                xpmlog(kGroup, 262, "%s", col.name);
                return tableFails(s, XO_OK);
            }
            col.number = v;
            col.width = d.length;
            // Offsets follow the order of the variables in the table, not the order of kColumns.
            // If VALUE (16) comes first, then IDENTITY (8) and DIMENSION (32), the offsets are 0,
            // 16 and 24, and the row buffer needs 56 bytes.
            col.offset = rowLength;
            rowLength += d.length;
        }
    }
    for (const TwvIdentityColumn& col : s.columns) {
        // Table variables are numbered from 1, so 0 still means that no variable was found for
        // this column.
        if (col.number == 0) {
            xpmlog(kGroup, 257, "%s %s", col.name, "IDENTITYDATA");
            return tableFails(s, XO_OK);
        }
    }
    s.rowBuffer = twvPoolArray<char>(state, rowLength);
    if (s.rowBuffer == nullptr) {
        xpmlog(kGroup, 256, nullptr);
        tableFails(s, XO_OK);
        // tableFails gives the I/O code, so its result is dropped here in favour of the resource
        // code.
        return TWV_RC_RESOURCE;
    }
    XoVarList* get = nullptr;
    st = xvgeti(t, 3, &get);
    // Kept in the set before the status is looked at, so that tableFails can release the list if
    // one of the following calls fails.
    s.identityReader = get;
    for (int32_t c = 0; c < 3 && st == XO_OK; ++c)
        st = xvgetd(get, s.columns[c].number, 0, s.rowBuffer + s.columns[c].offset, s.columns[c].width, 8, 0, 0);
    if (st == XO_OK) st = xvgete(get);
    return st == XO_OK ? 0 : tableFails(s, st);
}

/* The class variable a DIMENSION text names (same length, case-blind, no aliases), or -1. */
int32_t dimensionOf(const RGRDStr* state, const char* text, int32_t len) {
    const RgrdClassVars& cv = state->classVars;
    for (int32_t k = 0; cv.keyNameInfo != nullptr && k < cv.keyCount; ++k) {
        const NameInfo& key = cv.keyNameInfo[k];
        // A key name may fill its whole field without a NUL, so its length is bounded by the field
        // size before the padding is trimmed.
        if (sameFold(key.name, trimmed(key.name, static_cast<int32_t>(strnlen(key.name, sizeof key.name))), text, len))
            return k;
    }
    return -1;
}

/* Room for one more slot in entry e (capacities doubled); false without memory. */
bool growEntry(RGRDStr* state, CCFilter& f, int64_t* room, int32_t e, int32_t width) {
    // The sum is made in 64 bits because the entry's byte count must stay within INT32_MAX. With a
    // width of 8 the first block holds 32 bytes, and the fifth value needs 40 and doubles it to
    // 64. When false is returned the entry is unchanged.
    const int64_t need = int64_t{f.bytes[e]} + width;
    if (need > INT32_MAX) return false;
    if (need <= room[e]) return true;
    int64_t cap = room[e] > 0 ? room[e] * 2 : int64_t{width} * 4;
    if (cap < need) cap = need;
    if (cap > INT32_MAX) cap = INT32_MAX;
    auto* grown = twvPoolArray<uint8_t>(state, cap);
    if (grown == nullptr) return false;
    if (f.bytes[e] > 0) std::memcpy(grown, f.values[e], static_cast<size_t>(f.bytes[e]));
    twvPoolFree(state, f.values[e]);
    f.values[e] = grown;
    room[e] = cap;
    return true;
}

// Ends the run, so callers use their pointers after it without another check.
[[noreturn]] void buildNoMemory(RGRDStr* state) {
    xpmlog(kGroup, 256, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

FilterSet* filterSet(RGRDStr* state) {
    auto* f = static_cast<TwvFilterState*>(state->filters.identity);
    return f != nullptr ? f->set : nullptr;
}

}  // namespace

// Both options must be given or neither: names without a table give message 255, a table without
// names gives 254, and with neither no table is opened. A null node only gets the filter set made.
// The names are checked before the table is opened.
int32_t TwvInitFilters(RGRDStr* state, QovpStmtNode* node) {
    const int32_t made = twvEnsureFilterSet(state);
    if (made != 0 || node == nullptr) return made;
    FilterSet& s = *filterSet(state);
    const QovpSlot* names = qovp_node_slot(node, kIdentitySlot);
    const int32_t given = names != nullptr && names->mark != 0 && names->kind == QOVP_SLOT_TEXTLIST ? names->v.count
                          : names != nullptr && names->mark != 0 && names->kind == QOVP_SLOT_TEXT   ? 1
                                                                                                    : 0;
    const QovpTableRef* table = twvSlotTable(node, kTableSlot);
    if (table == nullptr) {
        if (given == 0) return 0;
        xpmlog(kGroup, 255, nullptr);
        return TWV_RC_INVALID;
    }
    if (given == 0) {
        xpmlog(kGroup, 254, nullptr);
        return TWV_RC_INVALID;
    }
    s.identities = twvPoolArray<TwvIdentityName>(state, given);
    if (s.identities == nullptr) {
        xpmlog(kGroup, 256, nullptr);
        return TWV_RC_RESOURCE;
    }
    const auto* p = static_cast<const char*>(names->ptr);
    for (int32_t i = 0; i < given; ++i) {
        const auto n = static_cast<int32_t>(std::strlen(p));
        // The identities point into the statement's own text and are not copied, so the statement
        // node must live until TwvComputeIdentityFilter has compared the rows with them.
        s.identities[i] = {n, p};
        p += n + 1;
    }
    s.identityCount = given;
    const int32_t rc = checkIdentities(state, s);
    if (rc != 0) return rc;
    for (int32_t c = 0; c < 3; ++c) s.columns[c] = {kColumns[c], 0, 0, 0};
    return bindTable(state, s, table);
}

int32_t TwvComputeIdentityFilter(RGRDStr* state) {
    FilterSet* s = filterSet(state);
    // A filter already built, or no open table, makes this a call without effect, so it may be
    // repeated before each query.
    if (s == nullptr || s->identityTable == nullptr || s->identity != nullptr) return 0;
    const RgrdClassVars& cv = state->classVars;
    const int32_t classCount = cv.keyNameInfo != nullptr ? cv.keyCount : 0;
    CCFilter* f = nullptr;
    if (TwvAllocateCCFilter(state, classCount, &f) != QOV_OK) buildNoMemory(state);
    f->count = 0;
    for (int32_t i = 0; i < f->capacity; ++i) f->modes[i] = TWV_CCF_IN;
    // Holds the byte capacity of each entry's value block. growEntry takes 0 to mean that nothing
    // is allocated yet, so this relies on the pool array starting zero-filled.
    auto* room = twvPoolArray<int64_t>(state, classCount);
    if (room == nullptr) buildNoMemory(state);
    auto* t = static_cast<XoTable*>(s->identityTable);
    auto* get = static_cast<XoVarList*>(s->identityReader);
    const TwvIdentityColumn& idc = s->columns[kIdentity];
    const TwvIdentityColumn& dimc = s->columns[kDimension];
    const TwvIdentityColumn& valc = s->columns[kValue];
    bool applied = false;
    XoStatus read = XO_OK;
    for (;;) {
        read = xybyget(t);
        if (read != XO_OK) break;
        // Moves the three bound columns of the current row into rowBuffer, so the texts below are
        // valid only until the next row is read.
        xyvget(get, nullptr);
        const char* id = s->rowBuffer + idc.offset;
        const int32_t idLen = trimmed(id, idc.width);
        bool applies = idLen == 1 && id[0] == '*';
        for (int32_t i = 0; i < s->identityCount && !applies; ++i)
            applies = sameFold(id, idLen, s->identities[i].text, s->identities[i].length);
        const char* dim = s->rowBuffer + dimc.offset;
        const int32_t dimLen = trimmed(dim, dimc.width);
        const int32_t var = dimensionOf(state, dim, dimLen);
        if (var < 0) {
            xpmlog(kGroup, 292, "%d %.*s", dimLen, static_cast<int>(dimLen), dim);
            continue;
        }
        const char* value = s->rowBuffer + valc.offset;
        int32_t valueLen = trimmed(value, valc.width);
        int32_t e = 0;
        while (e < f->count && f->vars[e] != var) ++e;
        // The entry is made before it is known whether the row applies to this run. A variable
        // that the table restricts for other identities only thus still gets an entry, one without
        // values, instead of being left out of the filter. Each variable has at most one entry, so
        // the count cannot pass classCount.
        if (e == f->count) f->vars[f->count++] = var;
        if (!applies) continue;
        applied = true;
        const NameInfo& key = cv.keyNameInfo[var];
        const bool numeric = key.kind == 1;
        const int32_t width = twvCCFilterSlotWidth(state, var);
        if (width <= 0) continue;
        if (!growEntry(state, *f, room, e, width)) buildNoMemory(state);
        // Taken only after growEntry, which may have moved the entry's values to a new block.
        uint8_t* slot = f->values[e] + f->bytes[e];
        if (numeric) {
            /* the grid reads a numeric class variable's values as doubles */
            const double x = twvCCFilterReadBest(value, valueLen);
            std::memcpy(slot, &x, 8);
        } else {
            // Character values are blank-padded to the slot width. A longer one is cut with
            // message 415: "EURO12" in a slot of 4 is logged as 6 and 4 and stored as "EURO".
            std::memset(slot, ' ', static_cast<size_t>(width));
            if (valueLen > width) {
                xpmlog(kGroup, 415, "%d %d", valueLen, width);
                valueLen = width;
            }
            std::memcpy(slot, value, static_cast<size_t>(valueLen));
        }
        // Bytes and count advance together, so the next value goes right behind this one. A value
        // granted twice takes two slots.
        f->bytes[e] += width;
        f->counts[e] += 1;
    }
    twvPoolFree(state, room);
    if (read != XO_S_EOF) {
        /* a table read only in part would leave the dimensions not yet seen unrestricted */
        XoRow row{};
        // The host's message is written through this row block, so tableFails is then called with
        // XO_OK and only closes the table. The set's identity filter stays null.
        row.table = t;
        xofprc(&row, read, 1);
        TwvReleaseCCFilter(state, f);
        return tableFails(*s, XO_OK);
    }
    xvgett(get);
    xoclose(t, 0);
    s->identityReader = nullptr;
    s->identityTable = nullptr;
    if (applied) {
        // At least one row applied, but a variable named only in other identities' rows still has
        // an empty entry. It stays in the filter, and message 268 names the variable.
        for (int32_t e = 0; e < f->count; ++e) {
            if (f->counts[e] != 0) continue;
            const NameInfo& key = cv.keyNameInfo[f->vars[e]];
            const int32_t n = trimmed(key.name, static_cast<int32_t>(strnlen(key.name, sizeof key.name)));
            xpmlog(kGroup, 268, "%d %.*s", n, static_cast<int>(n), key.name);
        }
    } else if (classCount > 0) {
        /* nothing granted: one IN entry without values admits no position */
        if (f->count == 0) f->vars[0] = 0;
        // No row applied, so no entry has values. The single entry at index 0 is enough, and the
        // others are dropped.
        for (int32_t e = 1; e < f->count; ++e) {
            twvPoolFree(state, f->values[e]);
            f->values[e] = nullptr;
        }
        f->count = 1;
        xpmlog(kGroup, 258, nullptr);
    }
    s->identity = f;
    return 0;
}

int32_t TwvSendIdentityFilterToGrid(RGRDStr* state) {
    FilterSet* s = filterSet(state);
    if (s == nullptr) return 0;
    /* every grid connection of the procedure gets the filter once */
    const void* connection = state->gridChannel;
    const int64_t started = state->runInfo.gridStartTime;
    // The start time is compared as well as the pointer, so a new connection whose channel has the
    // same address still gets the filter.
    const bool sent = s->identitySent != 0 && s->identityChannel == connection && s->identityStarted == started;
    int32_t reply = 0;
    if (!sent && s->identity != nullptr) reply = twvSendLevelFilter(state, TWV_TAG_IDENTITY_FILTER, s->identity);
    // The connection is noted even when there is no filter or the reply is negative. A refused
    // filter is not sent again on the same connection, so the caller must act on the negative
    // result at once.
    s->identitySent = 1;
    s->identityChannel = connection;
    s->identityStarted = started;
    return reply < 0 ? reply : 0;
}

// The filter has to be built before it is sent. A failure of either step logs message 103 and ends
// the run, so returning from here means that neither step reported an error.
void TwvIdentityFilterForRun(RGRDStr* state) {
    const int32_t rc = TwvComputeIdentityFilter(state);
    if (rc != 0) {
        xpmlog(kGroup, 103, nullptr);
        HandleXexit(state, rc, 0);
    }
    if (TwvSendIdentityFilterToGrid(state) < 0) {
        xpmlog(kGroup, 103, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
}
