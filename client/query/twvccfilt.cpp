/*
** Cross-class filters: the CCFILTER (CROSSCLASSFILTER) statement kept
** pending for its RUN group, the filter records and the stored filter of a
** cube, the validation of a statement against the cube's class variables
** into a secondary filter and a where clause, their installation in the
** procedure's filter set and the per-run pass that validates, installs and
** sends them before the queries.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvccstmt.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/front/twvslots.h"
#include "client/query/twvccfilt.h"
#include "client/query/twvquery.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
// TwvAllocateCCFilterData also returns this status for negative counts, so it does not always mean
// that the pool ran out.
constexpr QovStatus kNoMemory = 0x803FC002u;

/* Slot roles of the statement, in the order of the parser's slot map. */
enum : int32_t { kWhere = 0, kNames = 2, kValues = 4, kModes = 6, kSeparators = 8, kCube = 9 };

// A request for 0 bytes is raised to 1, so an empty text or buffer still asks for real storage and
// a null result can be read as a lack of memory. The zero fill matters to poolCopy, which writes
// no terminator itself.
void* poolBytes(RGRDStr* state, uint64_t n) {
    return state->procPool->alloc(state->procPool, n > 0 ? n : 1, QOV_ALLOC_ZERO);
}

// Allocates n + 1 zeroed bytes and copies n of them, so the last byte is the terminator. For n = 0
// the source is not read and the result is an empty string.
char* poolCopy(RGRDStr* state, const char* text, int64_t n) {
    auto* c = static_cast<char*>(poolBytes(state, static_cast<uint64_t>(n) + 1));
    if (c != nullptr && n > 0) std::memcpy(c, text, static_cast<size_t>(n));
    return c;
}

// Does not return, which is why callers use the pointer they tested right after this call without
// a branch of their own.
[[noreturn]] void statementNoMemory(RGRDStr* state) {
    xpmlog(kGroup, 338, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

/* A parse list that does not hold what the grammar gives: message 103 and the end with 1012. */
[[noreturn]] void listsDoNotMatch(RGRDStr* state) {
    xpmlog(kGroup, 103, nullptr);
    HandleXexit(state, TWV_RC_IO, 0);
}

/* The packed NUL-terminated texts of a text-list slot. */
const char* packedTexts(const QovpStmtNode* node, int32_t slot, int32_t* count) {
    // A missing node, an unmarked slot and a slot of another kind are treated alike: count 0 and a
    // null pointer. Callers go by the count.
    const QovpSlot* s = node != nullptr ? qovp_node_slot(node, slot) : nullptr;
    *count = s != nullptr && s->mark != 0 && s->kind == QOVP_SLOT_TEXTLIST ? s->v.count : 0;
    return *count > 0 ? static_cast<const char*>(s->ptr) : nullptr;
}
// Same contract as packedTexts for a numeric list: the result points into the node's slot, nothing
// is copied, and it is null whenever the count is 0.
const double* numbers(const QovpStmtNode* node, int32_t slot, int32_t* count) {
    const QovpSlot* s = node != nullptr ? qovp_node_slot(node, slot) : nullptr;
    *count = s != nullptr && s->mark != 0 && s->kind == QOVP_SLOT_NUMLIST ? s->v.count : 0;
    return *count > 0 ? static_cast<const double*>(s->ptr) : nullptr;
}

/* Copy n packed texts into pool strings; false without memory. */
bool copyTexts(RGRDStr* state, const char* packed, int32_t n, char** out) {
    for (int32_t i = 0; i < n; ++i) {
        const size_t len = std::strlen(packed);
        out[i] = poolCopy(state, packed, static_cast<int64_t>(len));
        if (out[i] == nullptr) return false;
        // Steps over the text and its terminator. With "AB" and "C" packed together, the first
        // pass has length 2 and moves 3 bytes on to "C".
        packed += len + 1;
    }
    return true;
}

/* The cubes of the run: the named sub-cubes of a joined cube, else 1. */
int32_t cubesOfRun(const RGRDStr* state) {
    const TwvRunItems& r = state->gridClient.items;
    // A parent list with a single entry counts as a plain cube. Three parents give 3, and a cube
    // number in a statement is then checked against that.
    return r.parents != nullptr && r.parentCount > 1 ? r.parentCount : 1;
}

/* Drop a statement's name and value lists (its WHERE text stays). */
void dropLists(RGRDStr* state, CCFilterData* d) {
    // The counts bound these loops, so they must never exceed the entries of the arrays. The array
    // pointer is tested as well because a partly built record can lack it.
    for (int32_t i = 0; d->names != nullptr && i < d->nameCount; ++i) twvPoolFree(state, d->names[i]);
    for (int32_t i = 0; d->values != nullptr && i < d->valueCount; ++i) twvPoolFree(state, d->values[i]);
    for (void* p : {static_cast<void*>(d->names), static_cast<void*>(d->values), static_cast<void*>(d->modes),
                    static_cast<void*>(d->perName), static_cast<void*>(d->first)})
        twvPoolFree(state, p);
    // Pointers and counts are cleared together, so the record can be filled again by takeLists or
    // released a second time without touching freed memory.
    d->names = d->values = nullptr;
    d->modes = d->perName = d->first = nullptr;
    d->nameCount = d->valueCount = 0;
}

/* The statement's lists into d: names, modes, values and each name's group; ends the run when they do not match. */
void takeLists(RGRDStr* state, const QovpStmtNode* node, const int32_t* slotMap, CCFilterData* d) {
    int32_t n = 0, m = 0, modeCount = 0, sepCount = 0;
    const char* names = packedTexts(node, slotMap[kNames], &n);
    const char* values = packedTexts(node, slotMap[kValues], &m);
    const double* modes = numbers(node, slotMap[kModes], &modeCount);
    // The separator list has one entry per value and a -1 that closes each name's group. A with
    // two values and B with one give v, v, -1, v, -1: n = 2, m = 3 and five entries.
    const double* seps = numbers(node, slotMap[kSeparators], &sepCount);
    /* one mode and one group per name; every value belongs to exactly one group */
    if (modeCount != n || int64_t{sepCount} != int64_t{n} + m) listsDoNotMatch(state);
    // Counts the closing marks and the values since the last one. A correct list closes n groups
    // and ends on a -1, so inGroup is 0 at the end; a trailing value without a mark is refused.
    int32_t closed = 0, inGroup = 0;
    for (int32_t i = 0; i < sepCount; ++i) {
        if (seps[i] == -1) {
            ++closed;
            inGroup = 0;
        } else {
            ++inGroup;
        }
    }
    if (closed != n || inGroup != 0) listsDoNotMatch(state);
    // The new lists replace those of an earlier statement for the same cube; they are not
    // appended. This comes after the checks, so the old lists are intact until the new ones are
    // known to fit.
    dropLists(state, d);
    // A statement without names leaves the record with counts of 0, which validation treats as
    // having no lists.
    if (n == 0) return;
    d->names = twvPoolArray<char*>(state, n);
    d->modes = twvPoolArray<int32_t>(state, n);
    d->perName = twvPoolArray<int32_t>(state, n);
    d->first = twvPoolArray<int32_t>(state, n);
    d->values = twvPoolArray<char*>(state, m);
    if (d->names == nullptr || d->modes == nullptr || d->perName == nullptr || d->first == nullptr ||
        d->values == nullptr)
        statementNoMemory(state);
    d->nameCount = n;
    d->valueCount = m;
    if (!copyTexts(state, names, n, d->names) || !copyTexts(state, values, m, d->values)) statementNoMemory(state);
    // The parser's mode is a number; 0 becomes NOTIN and anything else IN.
    for (int32_t i = 0; i < n; ++i) d->modes[i] = modes[i] != 0 ? TWV_CCF_IN : TWV_CCF_NOTIN;
    // Turns the marks into ranges of values: at counts values seen, start is where the open group
    // began. For v, v, -1, v, -1 this yields first = 0, 2 and perName = 2, 1.
    int32_t name = 0, at = 0, start = 0;
    for (int32_t i = 0; i < sepCount; ++i) {
        if (seps[i] != -1) {
            ++at;
            continue;
        }
        d->first[name] = start;
        d->perName[name] = at - start;
        start = at;
        ++name;
    }
}

/* Blank-trimmed length. */
int32_t trimmed(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

/* The host's BEST reading of a value text into a double. */
double readBest(const char* text, int32_t len) { return wzrlchr(text, len); }

}  // namespace

int32_t twvCCFilterSlotWidth(const RGRDStr* state, int32_t k) {
    const RgrdClassVars& cv = state->classVars;
    const NameInfo& key = cv.keyNameInfo[k];
    // A numeric slot holds a double whatever length is recorded, and TwvValidateCCFilter copies
    // exactly 8 bytes into it.
    if (key.kind == 1) return 8;
    const auto* cross = static_cast<const NameInfo*>(cv.crossNameInfo);
    // The cross record is used just for indexes below crossCount and with a positive width. If it
    // says 5 where the key record says 8, the slot is 5 bytes; otherwise the key record decides.
    if (cross != nullptr && k < cv.crossCount && cross[k].attr[0] > 0) return cross[k].attr[0];
    return key.attr[0];
}

// A failed allocation leaves the identity pointer null, so the next call tries again. Readers that
// must not create the state cast state->filters.identity directly instead.
TwvFilterState* twvFilterState(RGRDStr* state) {
    auto* f = static_cast<TwvFilterState*>(state->filters.identity);
    if (f == nullptr) {
        f = twvPoolArray<TwvFilterState>(state, 1);
        state->filters.identity = f;
    }
    return f;
}

/* --------------------------------------------------------------------- records */

QovStatus TwvAllocateCCFilter(RGRDStr* state, int32_t capacity, CCFilter** out) {
    *out = nullptr;
    // count stays 0 until all five arrays exist, so the release on the failure path frees the
    // arrays without walking value buffers that were never made.
    auto* f = twvPoolArray<CCFilter>(state, 1);
    if (f == nullptr) return kNoMemory;
    if (capacity > 0) {
        f->vars = twvPoolArray<int32_t>(state, capacity);
        f->counts = twvPoolArray<int32_t>(state, capacity);
        f->bytes = twvPoolArray<int32_t>(state, capacity);
        f->values = twvPoolArray<uint8_t*>(state, capacity);
        f->modes = twvPoolArray<int32_t>(state, capacity);
        if (f->vars == nullptr || f->counts == nullptr || f->bytes == nullptr || f->values == nullptr ||
            f->modes == nullptr) {
            TwvReleaseCCFilter(state, f);
            return kNoMemory;
        }
        f->count = f->capacity = capacity;
    }
    *out = f;
    return QOV_OK;
}

// Buffers are freed for the first count entries, so count must cover each entry that owns one. The
// record is then zeroed, which makes a second release find nothing.
void TwvReleaseCCFilter(RGRDStr* state, CCFilter* f) {
    if (f == nullptr) return;
    for (int32_t i = 0; f->values != nullptr && i < f->count; ++i) twvPoolFree(state, f->values[i]);
    for (void* p : {static_cast<void*>(f->vars), static_cast<void*>(f->counts), static_cast<void*>(f->bytes),
                    static_cast<void*>(f->values), static_cast<void*>(f->modes)})
        twvPoolFree(state, p);
    *f = CCFilter{};
}

QovStatus TwvAllocateCCFilterData(RGRDStr* state, int32_t nameCount, int32_t valueCount, CCFilterData** out) {
    *out = nullptr;
    if (nameCount < 0 || valueCount < 0) return kNoMemory;
    auto* d = twvPoolArray<CCFilterData>(state, 1);
    if (d == nullptr) return kNoMemory;
    // Set explicitly because a zero-filled cube field would address the first cube instead of all
    // of them.
    d->cube = -1;
    d->names = twvPoolArray<char*>(state, nameCount);
    d->values = twvPoolArray<char*>(state, valueCount);
    d->modes = twvPoolArray<int32_t>(state, nameCount);
    d->perName = twvPoolArray<int32_t>(state, nameCount);
    d->first = twvPoolArray<int32_t>(state, nameCount);
    if (d->names == nullptr || d->values == nullptr || d->modes == nullptr || d->perName == nullptr ||
        d->first == nullptr) {
        TwvReleaseCCFilterData(state, d);
        return kNoMemory;
    }
    // The counts are set last, so the release above, on a partly allocated record, does not walk
    // the text entries.
    d->nameCount = nameCount;
    d->valueCount = valueCount;
    *out = d;
    return QOV_OK;
}

void TwvReleaseCCFilterData(RGRDStr* state, CCFilterData* d) {
    if (d == nullptr) return;
    // whereLength tells whether the record owns a text, so the two fields have to be changed
    // together. The cube number and the next link are left alone, and a list walk may still read
    // them.
    if (d->whereLength > 0) twvPoolFree(state, d->where);
    d->where = nullptr;
    d->whereLength = 0;
    dropLists(state, d);
}

// The state takes over data. Passing the pointer already stored keeps it unreleased, and passing
// null just drops the stored filter.
void TwvSetCCFilterData(RGRDStr* state, CCFilterData* data) {
    TwvFilterState* f = twvFilterState(state);
    if (f == nullptr) {
        xpmlog(kGroup, 441, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    if (f->stored != nullptr && f->stored != data) TwvReleaseCCFilterData(state, f->stored);
    f->stored = data;
}

const CCFilterData* TwvFirstAllCubesCCFilterStmt(RGRDStr* state) {
    const auto* f = static_cast<const TwvFilterState*>(state->filters.identity);
    for (const CCFilterData* d = f != nullptr ? f->pendingHead : nullptr; d != nullptr; d = d->next)
        if (d->cube == -1) return d;
    return nullptr;
}

const CCFilterData* TwvStoredCCFilter(RGRDStr* state) {
    const auto* f = static_cast<const TwvFilterState*>(state->filters.identity);
    return f != nullptr ? f->stored : nullptr;
}

/* ------------------------------------------------------------------- statement */

void TwvHandleCCFilterStmt(RGRDStr* state, QovpStmtNode* node, const int32_t* slotMap) {
    // Here c is the cube number as written, counted from 1, with -1 when the statement names none.
    int32_t c = twvSlotGiven(node, slotMap[kCube]) ? twvSlotInt(node, slotMap[kCube], -1) : -1;
    const int32_t k = cubesOfRun(state);
    if (state->taskKind == TWV_TASK_JOIN && c != -1) xpmlog(kGroup, 3059, "%d", c);
    // With 3 sub-cubes, cube 4 is reported and the whole statement is dropped before any state is
    // created or changed.
    if (k > 1 && c > k) {
        xpmlog(kGroup, 3061, "%d %d", c, k);
        return;
    }
    // With a single cube a cube number has no use: after the message the statement continues as
    // one for all cubes, so it also sets allCubesStmt below.
    if (k == 1 && c != -1) {
        xpmlog(kGroup, 3060, nullptr);
        c = -1;
    }
    TwvFilterState* f = twvFilterState(state);
    if (f == nullptr) statementNoMemory(state);
    // Records count cubes from 0: cube 2 of the statement becomes target 1, while -1 stays -1.
    const int32_t target = c == -1 ? -1 : c - 1;
    // There is at most one pending record per target, so a later statement for the same cube
    // updates the record found here. A WHERE statement followed by a list statement leaves both
    // parts in one record.
    CCFilterData* d = f->pendingHead;
    while (d != nullptr && d->cube != target) d = d->next;
    const bool merged = d != nullptr;
    const char* where = twvSlotText(node, slotMap[kWhere]);
    /* a merged statement is reported when the part it gives replaces one already there */
    const bool replaces = merged && (where != nullptr ? d->whereLength > 0 : d->nameCount > 0);
    if (!merged) {
        d = twvPoolArray<CCFilterData>(state, 1);
        if (d == nullptr) statementNoMemory(state);
        d->cube = target;
        const int32_t kind = state->taskKind;
        if (c != -1 && (kind == TWV_TASK_PRICE || kind == TWV_TASK_DISTRIBUTE || kind == TWV_TASK_LOAD_VALUES))
            xpmlog(kGroup, 3059, "%d", c);
    }
    // A statement supplies either a WHERE text or lists. When the text is present the list slots
    // are not read, and lists from an earlier statement stay in the record.
    if (where != nullptr) {
        const auto len = static_cast<int32_t>(std::strlen(where));
        char* copy = poolCopy(state, where, len);
        if (copy == nullptr) statementNoMemory(state);
        // The old text is freed only after the copy has succeeded, so the record never holds a
        // freed pointer.
        if (d->whereLength > 0) twvPoolFree(state, d->where);
        d->where = copy;
        d->whereLength = len;
    } else {
        takeLists(state, node, slotMap, d);
    }
    // A new record is linked once its parts are complete. Appending at the tail keeps the order of
    // the statements, which is the order TwvValidateAndSetCCFilter installs them in.
    if (!merged) {
        if (f->pendingTail != nullptr) f->pendingTail->next = d;
        else f->pendingHead = d;
        f->pendingTail = d;
        if (state->debugFlag != 0 && c != -1) xpmlog(kGroup, 514, "%d %d", c, k);
    } else if (replaces) {
        if (c == -1) xpmlog(kGroup, 3062, nullptr);
        else xpmlog(kGroup, 3063, "%d", c);
    }
    // From here on TwvValidateAndSetCCFilter passes over the cube's stored filter, as a statement
    // for all cubes takes its place.
    if (c == -1) f->allCubesStmt = 1;
}

void TwvRemoveCCFilterStmts(RGRDStr* state) {
    auto* f = static_cast<TwvFilterState*>(state->filters.identity);
    if (f == nullptr) return;
    CCFilterData* d = f->pendingHead;
    // The list is emptied before the walk, so the state does not point at records being freed.
    f->pendingHead = f->pendingTail = nullptr;
    while (d != nullptr) {
        // The link is read first, since the record itself is freed before the loop moves on.
        CCFilterData* next = d->next;
        TwvReleaseCCFilterData(state, d);
        twvPoolFree(state, d);
        d = next;
    }
}

/* ------------------------------------------------------------------ filter set */

int32_t twvEnsureFilterSet(RGRDStr* state) {
    TwvFilterState* f = twvFilterState(state);
    if (f != nullptr && f->set == nullptr) {
        f->set = twvPoolArray<FilterSet>(state, 1);
        if (f->set != nullptr) {
            // Zero would mean pending, so a fresh set is marked as sent; the setters put the flags
            // back to 0 when there is something for the grid.
            f->set->secondarySent = f->set->whereSent = 1;
            f->set->cube = -1;
        }
    }
    if (f == nullptr || f->set == nullptr) {
        xpmlog(kGroup, 256, nullptr);
        return TWV_RC_RESOURCE;
    }
    return 0;
}

// The filter set owns filter from here on and releases it at the next installation. A null filter
// is marked pending too, so that removing a filter is a change to send like any other.
int32_t TwvSetSecondaryFilter(RGRDStr* state, CCFilter* filter, int32_t cube, int32_t allCubes) {
    const int32_t rc = twvEnsureFilterSet(state);
    if (rc != 0) return rc;
    FilterSet& s = *twvFilterState(state)->set;
    if (s.secondary != nullptr && s.secondary != filter) TwvReleaseCCFilter(state, s.secondary);
    s.secondary = filter;
    s.cube = cube;
    s.allCubes = allCubes;
    s.secondarySent = 0;
    return 0;
}

// The text must come from the procedure pool, because the next installation frees it there. For a
// null text the length argument is ignored and 0 is stored.
int32_t TwvSetWhereClauseFilter(RGRDStr* state, char* text, int32_t length, int32_t cube, int32_t allCubes) {
    const int32_t rc = twvEnsureFilterSet(state);
    if (rc != 0) return rc;
    FilterSet& s = *twvFilterState(state)->set;
    if (s.where != nullptr && s.where != text) twvPoolFree(state, s.where);
    s.where = text;
    s.whereLength = text != nullptr ? length : 0;
    s.cube = cube;
    s.allCubes = allCubes;
    s.whereSent = 0;
    return 0;
}

/* ------------------------------------------------------------------ validation */

int32_t TwvValidateCCFilter(RGRDStr* state, int32_t install, const CCFilterData* d, CCFilter** outFilter,
                            char** outWhere, int32_t* outWhereLength, int32_t* outCube) {
    if (outFilter != nullptr) *outFilter = nullptr;
    if (outWhere != nullptr) *outWhere = nullptr;
    if (outWhereLength != nullptr) *outWhereLength = 0;
    if (outCube != nullptr) *outCube = -1;
    // A null d selects the stored filter; having none is a success with nothing installed. Message
    // 2102 appears only when installing and before a quit was seen.
    if (d == nullptr) {
        d = TwvStoredCCFilter(state);
        if (d == nullptr) return 0;
        if (install != 0 && state->quitSeen == 0) xpmlog(kGroup, 2102, nullptr);
    }
    // A statement with neither part clears both installed filters, so nothing of an earlier
    // statement remains in the set.
    if (install != 0 && d->whereLength <= 0 && d->nameCount <= 0) {
        const int32_t rc = TwvSetSecondaryFilter(state, nullptr, d->cube, 0);
        return rc != 0 ? rc : TwvSetWhereClauseFilter(state, nullptr, 0, d->cube, 0);
    }
    char* where = nullptr;
    // The set frees its text at the next installation, so it gets a copy; d keeps its own for a
    // later validation.
    if (d->whereLength > 0) {
        where = poolCopy(state, d->where, d->whereLength);
        if (where == nullptr) {
            xpmlog(kGroup, 338, nullptr);
            return TWV_RC_RESOURCE;
        }
    }
    // With install set, this is the same pointer the filter set takes over, so the caller must not
    // free it.
    if (outWhere != nullptr) *outWhere = where;
    if (outWhereLength != nullptr) *outWhereLength = where != nullptr ? d->whereLength : 0;
    if (outCube != nullptr) *outCube = d->cube;
    if (install != 0) {
        const int32_t rc = TwvSetWhereClauseFilter(state, where, where != nullptr ? d->whereLength : 0, d->cube, 0);
        if (rc != 0) return rc;
    }
    // A statement with just a WHERE text installs an empty secondary filter, otherwise lists from
    // the previous installation would still apply.
    if (d->nameCount <= 0) return install != 0 ? TwvSetSecondaryFilter(state, nullptr, d->cube, 0) : 0;

    /* the class variables the statement names; the first naming of one constrains */
    const RgrdClassVars& cv = state->classVars;
    // index gives the class variable of each name, or -1 for a name to be skipped; used marks the
    // variables already taken.
    auto* index = twvPoolArray<int32_t>(state, d->nameCount);
    auto* used = twvPoolArray<uint8_t>(state, cv.keyCount);
    if (index == nullptr || used == nullptr) {
        twvPoolFree(state, index);
        twvPoolFree(state, used);
        xpmlog(kGroup, 338, nullptr);
        return TWV_RC_RESOURCE;
    }
    int32_t distinct = 0;
    for (int32_t i = 0; i < d->nameCount; ++i) {
        const char* name = d->names[i] != nullptr ? d->names[i] : "";
        index[i] = -1;
        // An unknown name is reported and skipped, and the remaining names still build a filter.
        // Only when none is left does the function fail, with 1016.
        if (TwvFindKeyVar(state, name, static_cast<int32_t>(std::strlen(name)), nullptr, &index[i]) == 0) {
            xpmlog(kGroup, 284, "%s", name);
            continue;
        }
        // For names A, B, A the index becomes 0, 1, -1 and distinct is 2, so the values of the
        // second A are ignored.
        if (used[index[i]] != 0) {
            index[i] = -1;
            continue;
        }
        used[index[i]] = 1;
        ++distinct;
    }
    twvPoolFree(state, used);
    // index is needed to the end of the build, so the later exits go through this helper, which
    // frees it and passes the code on.
    auto done = [&](int32_t rc) {
        twvPoolFree(state, index);
        return rc;
    };
    if (distinct == 0) {
        xpmlog(kGroup, 285, nullptr);
        return done(TWV_RC_RESOURCE);
    }
    CCFilter* f = nullptr;
    if (TwvAllocateCCFilter(state, distinct, &f) != QOV_OK) {
        xpmlog(kGroup, 338, nullptr);
        return done(TWV_RC_RESOURCE);
    }
    // The allocation preset count to distinct. It restarts at 0 and grows with the entries,
    // reaching distinct again after the loop.
    f->count = 0;
    for (int32_t i = 0; i < d->nameCount; ++i) {
        if (index[i] < 0) continue;
        const NameInfo& key = cv.keyNameInfo[index[i]];
        const bool numeric = key.kind == 1;
        const int32_t width = twvCCFilterSlotWidth(state, index[i]);
        const int32_t e = f->count++;
        const int32_t n = d->perName[i];
        f->vars[e] = index[i];
        f->modes[e] = d->modes[i];
        f->counts[e] = n;
        // Such an entry keeps its variable and mode but gets no value buffer.
        if (n <= 0 || width <= 0) continue;
        /* counts times widths in 64 bits: a buffer the channel's int32 length cannot carry is refused */
        const int64_t bytes = int64_t{n} * width;
        // The second test keeps the group inside the value array: first = 2 with one value needs a
        // valueCount of at least 3. On the first, 300,000,000 values of width 8 make 2,400,000,000
        // bytes, beyond an int32.
        if (bytes > INT32_MAX || int64_t{d->first[i]} + n > d->valueCount) {
            xpmlog(kGroup, 103, nullptr);
            TwvReleaseCCFilter(state, f);
            return done(TWV_RC_IO);
        }
        auto* buf = static_cast<uint8_t*>(poolBytes(state, static_cast<uint64_t>(bytes)));
        if (buf == nullptr) {
            xpmlog(kGroup, 338, nullptr);
            // Takes the unfinished entry out of the count, so the release frees just the buffers
            // of the entries before it.
            f->count = e;
            TwvReleaseCCFilter(state, f);
            return done(TWV_RC_RESOURCE);
        }
        f->values[e] = buf;
        f->bytes[e] = static_cast<int32_t>(bytes);
        // The blanks pad character values shorter than the slot; numeric slots are overwritten
        // completely by their double.
        std::memset(buf, ' ', static_cast<size_t>(bytes));
        for (int32_t v = 0; v < n; ++v) {
            const char* text = d->values[d->first[i] + v] != nullptr ? d->values[d->first[i] + v] : "";
            auto len = static_cast<int32_t>(std::strlen(text));
            uint8_t* slot = buf + int64_t{v} * width;
            if (numeric) {
                const double x = readBest(text, len);
                std::memcpy(slot, &x, 8);
                continue;
            }
            // A value too long for its slot is reported and cut, not refused: "ABCDEFG" in a width
            // of 5 is stored as "ABCDE". Slots carry no terminator.
            if (len > width) {
                xpmlog(kGroup, 415, "%d %d", len, width);
                len = width;
            }
            std::memcpy(slot, text, static_cast<size_t>(len));
        }
    }
    done(0);
    // If the filter is also installed, the caller's pointer and the filter set share one record,
    // which lives until the next installation releases it.
    if (outFilter != nullptr) *outFilter = f;
    if (install == 0) return 0;
    return TwvSetSecondaryFilter(state, f, d->cube, 0);
}

// The set holds one secondary filter and one where clause, so each statement is sent right after
// its installation; the next installation would release it. The first failing validation ends the
// pass, with earlier statements already handed to the sender.
int32_t TwvValidateAndSetCCFilter(RGRDStr* state) {
    TwvFilterState* f = twvFilterState(state);
    if (f == nullptr) return 0;
    // The stored filter goes first, so the pending statements are installed after it and replace
    // it in the set.
    if (f->stored != nullptr && f->allCubesStmt == 0) {
        const int32_t rc = TwvValidateCCFilter(state, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (rc != 0) return rc;
        TwvSendNonIdentityFiltersToGrid(state);
    }
    for (const CCFilterData* d = f->pendingHead; d != nullptr; d = d->next) {
        const int32_t rc = TwvValidateCCFilter(state, 1, d, nullptr, nullptr, nullptr, nullptr);
        if (rc != 0) return rc;
        TwvSendNonIdentityFiltersToGrid(state);
    }
    return 0;
}

// The length is given by the caller, so the text needs no terminator. Trailing blanks and NULs are
// cut first: "12" padded to 4 bytes is read with length 2.
double twvCCFilterReadBest(const char* text, int32_t len) { return readBest(text, trimmed(text, len)); }
