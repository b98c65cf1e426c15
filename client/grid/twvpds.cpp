/*
** The position-table reader: the sources (a portfolio library reference or
** PORTFOLIO= names assigned in turn to "_PORTRD_"), the merged instrument
** types, the regular and quadratic row layouts with their variable entries,
** and the two-pass stream of rows to the General. The position set-up and
** sender call it when the run names no position table.
*/
#include "client/grid/twvpds.h"

#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvloader.h"
#include "client/grid/twvposition.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscen.h"
#include "qov/sup.h"

namespace {

// Reads positions from portfolio libraries and streams them to the grid. twvpdsSetupPdv comes
// first: it merges the instrument types of the sources and builds from their variables a regular
// and, with risk factors, a quadratic row layout, kept in the positions block of the run state.
// Layout entries point into the row buffers of their set, which ties the reader to the rows.
// twvpdsSendPositions then reads the sources again with these requests and entries, and
// twvpdsReadPositionForValDS fetches single rows through the reader held in the state. Sources are
// open one at a time, because portfolio names share one library reference.
constexpr int32_t kGroup = TWV_MSG_GROUP;
constexpr char kPortLibref[] = "_PORTRD_";
constexpr uint32_t kRunGeneric = 0x8u;
constexpr uint32_t kRunKeepAllTypes = 0x400000u;
constexpr uint32_t kModePortfolios = 0x4u;
constexpr uint32_t kModeQuadOnly = 0x200000u;
constexpr int32_t kBasePertKind = 301;
constexpr int32_t kGenNameSlot = 33;
constexpr uint8_t kRegularSet = 1; /* marks of the loader's instrument variables in the extra sets */
constexpr uint8_t kQuadSet = 2;

// Rounds a non-negative size up to a multiple of 8: 32 stays 32, 33 becomes 40.
int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

// Gives zeroed memory, or null without a pool or for a size below 1, so a caller with an empty set
// asks for at least one element to tell it from a failure. The memory stays with the pool, which
// is why the error returns in the set-up free nothing.
void* poolBytes(RGRDStr* state, int64_t bytes) {
    QOVPool* pool = state->procPool;
    return bytes > 0 && pool != nullptr ? pool->alloc(pool, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO) : nullptr;
}

TwvCrossClassVar* const* crossVars(RGRDStr* state) { return state->classVars.crossVars; }

int32_t crossCount(RGRDStr* state) { return crossVars(state) != nullptr ? state->classVars.crossCount : 0; }

RskPdsHandle* reader(RGRDStr* state) { return static_cast<RskPdsHandle*>(state->positionReader); }

// The new reader may be null; the twvpds wrappers then answer with kNoReader instead of using it.
void replaceReader(RGRDStr* state, const char* libref) {
    twvpdsFini(state->positionReader);
    state->positionReader = twvpdsIni(libref);
}

/* The failure form of a library assignment: negative, or the "assigned elsewhere" code. */
bool assignFailed(XoStatus st) {
    return st < 0 || (static_cast<uint32_t>(st) & XO_CODE_MASK) == 0x3808u;
}

/*
** Assign "_PORTRD_" to the path of the portfolio named name: the run ends
** with 3000 for an unknown name and with 1008 when the path cannot be
** assigned. note131 writes the assignment's note.
*/
void assignPortfolio(RGRDStr* state, const char* name, bool note131) {
    TwvPositions& p = state->gridClient.positions;
    const int32_t len = static_cast<int32_t>(std::strlen(name));
    const char* path = twvLoaderPortfolioPath(state->riskEnv, name, len);
    if (path == nullptr) {
        xpmlog(kGroup, 126, "%s", name);
        // The lines below use path without another test, so they depend on this call not
        // returning.
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    state->options.modeFlags |= kModePortfolios;
    const XoStatus st = xhlasn2(kPortLibref, nullptr, path, static_cast<int32_t>(std::strlen(path)), 0, nullptr);
    if (assignFailed(st)) {
        xprrlog(static_cast<QovStatus>(st));
        xpmlog(kGroup, 130, "%s", path);
    } else {
        // The name fills all eight characters, so the terminator is set separately.
        std::memcpy(p.libref, kPortLibref, 8);
        p.libref[8] = '\0';
        if (note131)
            xpmlog(kGroup, 131, "%s", (state->options.runFlags & kRunGeneric) != 0 ? "<System-specific pathname>" : path);
    }
    // A failed assignment shows only as a libref that is still empty. This works because
    // releasePortfolio clears the field after each portfolio; a name left from the one before
    // would hide the failure.
    if (p.libref[0] == '\0') {
        xpmlog(kGroup, 14, nullptr);
        HandleXexit(state, TWV_RC_INPUT, 0);
    }
}

void releasePortfolio(RGRDStr* state) {
    xhldas2(kPortLibref);
    state->gridClient.positions.libref[0] = '\0';
}

/* The sources of the run: the library reference, or the PORTFOLIO= names. */
int32_t sourceCount(RGRDStr* state) {
    const RgrdPriceStmtValues& v = state->priceStmtValues;
    if (v.portfolioLibref != nullptr && v.portfolioLibref[0] != '\0' && v.portfolioLibref[0] != ' ') return 1;
    return v.portfolioName != nullptr ? v.portfolioCount : 0;
}

// Must stay the same test as in sourceCount. If the two disagreed, openSource could index
// portfolioName for a run that has no names.
bool byLibref(RGRDStr* state) {
    const char* l = state->priceStmtValues.portfolioLibref;
    return l != nullptr && l[0] != '\0' && l[0] != ' ';
}

/* Open source k: the library reference, or name k assigned to "_PORTRD_". */
void openSource(RGRDStr* state, int32_t k, bool note131) {
    TwvPositions& p = state->gridClient.positions;
    if (byLibref(state)) {
        // Eight characters are copied wherever the name ends, so the statement's field has to be
        // at least that long.
        std::memcpy(p.libref, state->priceStmtValues.portfolioLibref, 8);
        p.libref[8] = '\0';
        return;
    }
    assignPortfolio(state, state->priceStmtValues.portfolioName[k], note131);
}

// Only the assignment made here is undone; a library reference named by the run stays assigned.
void closeSource(RGRDStr* state) {
    if (!byLibref(state)) releasePortfolio(state);
}

const TwvLoaderType* typeOf(const RskPdsRequest& r) { return static_cast<const TwvLoaderType*>(r.type); }

/* Index of name among the loader's instrument variables, or -1. */
int32_t instVarIndex(const TwvLoaderInstVar* vars, int32_t count, const char* name, int32_t len) {
    // The first match wins, and its index is also the position of the variable in the inSet marks.
    for (int32_t i = 0; i < count; ++i) {
        if (twvSameNameFold(vars[i].name, static_cast<int32_t>(std::strlen(vars[i].name)), name, len)) return i;
    }
    return -1;
}

/* One variable of a layout under construction: its entry and its description. */
struct Layout {
    RskPdsEntry*      entries;
    TwvLoaderVarDesc* descs;
    int32_t           count;
    // Fixed by whoever allocates the two arrays; they do not grow.
    int32_t           capacity;
};

// Fills entry and description at the same index, so the two arrays stay parallel. The name pointer
// is kept, not copied, and must outlive the layout; a nameLength of -1 means the name ends at its
// zero byte.
void addEntry(Layout& l, const char* name, int32_t nameLength, int32_t isChar, int32_t length) {
    // A full layout drops the variable without a message, so the capacity has to be worked out
    // correctly beforehand.
    if (l.count >= l.capacity) return;
    RskPdsEntry& e = l.entries[l.count];
    e.name = name;
    e.nameLength = nameLength;
    e.isChar = isChar;
    e.length = length;
    l.descs[l.count] = {name, nameLength, isChar, length};
    // Chains the entries into a list as well as an array. The last link stays null because the
    // memory came zeroed.
    if (l.count > 0) l.entries[l.count - 1].next = &e;
    ++l.count;
}

/* The next entries: each common variable that is not a cross-class variable and that the loader knows, in order. */
void register_common_vars(RGRDStr* state, Layout& l) {
    for (const char* common : COMMON_COLS) {
        const int32_t len = static_cast<int32_t>(std::strlen(common));
        int32_t kind = 0, length = 0;
        // addLeading has already entered the cross-class variables, so a common name among them
        // would appear twice.
        if (twvIsClassVar(state, common, len) != 0) continue;
        if (twvLoaderInstVar(state->riskEnv, common, len, &kind, &length, nullptr) == 0) continue;
        // Kinds 2 and 10 are entered as character with their length. Kind 60 is numeric but keeps
        // its length, and other numerics pass 0.
        const bool character = kind == 2 || kind == 10;
        addEntry(l, common, -1, character ? 1 : 0, character ? length : (kind == 60 ? length : 0));
    }
}

/*
** The next entries: the loader's instrument variables, in its order, that
** the set holds (inSet, by the variable's index, equal to mark).
*/
void register_pos_hashed_vars(const uint8_t* inSet, uint8_t mark, const TwvLoaderInstVar* ivars, int32_t ivCount,
                              Layout& l) {
    // Walking the loader's index rather than the types gives each variable one entry and the same
    // order in both layouts.
    for (int32_t iv = 0; iv < ivCount; ++iv) {
        if (inSet[iv] != mark) continue;
        const bool character = ivars[iv].kind == 2 || ivars[iv].kind == 10;
        addEntry(l, ivars[iv].name, -1, character ? 1 : 0, character || ivars[iv].kind == 60 ? ivars[iv].length : 0);
    }
}

/* The cross-class and common variables that start both layouts. */
void addLeading(RGRDStr* state, Layout& l) {
    // Both layouts start with this same run of variables. That is what lets leadingCount of the
    // regular layout serve the quadratic one, and lets the leading bytes be copied from one row to
    // the other.
    TwvCrossClassVar* const* cv = crossVars(state);
    for (int32_t i = 0; i < crossCount(state); ++i)
        addEntry(l, cv[i]->name, cv[i]->nameLength, cv[i]->kind == 1 ? 0 : 1, cv[i]->kind == 1 ? 0 : cv[i]->length);
    register_common_vars(state, l);
}

/* Offsets, row, value pointers and the SOURCE name of a built set. */
bool placeRow(RGRDStr* state, TwvPosVarSet& set, RskPdsEntry* entries, int32_t leadingCount, int64_t* leading) {
    // An empty set still asks for one offset, since a size of 0 would come back as null and look
    // like a failure.
    set.offsets = static_cast<int64_t*>(poolBytes(state, int64_t{8} * (set.count > 0 ? set.count : 1)));
    if (set.offsets == nullptr) return false;
    set.rowLength = 0;
    for (int32_t i = 0; i < set.count; ++i) {
        // The offset of the first variable behind the leading ones is the byte length of the
        // leading part. If nothing follows them, the test after the loop stores the full row
        // length instead.
        if (i == leadingCount && leading != nullptr) *leading = set.rowLength;
        set.offsets[i] = set.rowLength;
        // Character fields are padded so that the next variable starts on an 8-byte boundary: a
        // 33-byte text followed by an 8-byte number gives offsets 0 and 40 and a row of 48.
        set.rowLength += set.info[i].kind == TWV_NAMEINFO_CHAR ? round8(set.info[i].attr[0]) : set.info[i].attr[0];
    }
    if (leading != nullptr && leadingCount >= set.count) *leading = set.rowLength;
    if (set.rowLength > 0) {
        set.row = static_cast<uint8_t*>(poolBytes(state, set.rowLength));
        if (set.row == nullptr) return false;
    }
    for (int32_t i = 0; i < set.count; ++i) {
        RskPdsEntry& e = entries[i];
        // Relies on entries and info listing the same variables in the same order.
        e.value = set.row + set.offsets[i];
        const int32_t len = e.nameLength >= 0 ? e.nameLength : static_cast<int32_t>(std::strlen(e.name));
        // The rename touches only the reader's entry. The name record was filled earlier, so the
        // reader looks for SOURCE while the layout still shows the former name.
        if (twvSameNameFold(e.name, len, "InstSource", 10)) {
            e.name = "SOURCE";
            e.nameLength = 6;
        }
    }
    return true;
}

QovStatus writeI32(QovGridChannel* ch, int32_t v) { return ch->write(ch, &v, 4); }

}  // namespace

/* ============================================================ Wrappers */

RskPdsHandle* twvpdsIni(const char* libref) {
    // The checks run left to right: the functions are loaded only once the module test has
    // returned 0. The libref is merely tested for null here; the calls that read take it again.
    if (libref == nullptr || wiinstl(RSK_MODULE_ID, RSK_MODULE_NAME, 1) != 0 || rskaloadfuncs() != 0) return nullptr;
    return rskpdsIni(0);
}

void twvpdsFini(void* r) { rskpdsFini(static_cast<RskPdsHandle*>(r)); }

namespace {
/* The reader's status when there is no reader. */
constexpr int32_t kNoReader = 3;

bool usable(const RskPdsHandle* r) { return r != nullptr && r->state != nullptr; }
}  // namespace

int32_t twvpdsGetInstTypes(RskPdsHandle* reader, const char* libref, const RskPdsRequest* requests,
                           RskPdsRequest** found, int32_t* positions, int32_t* maxRiskFactors, int32_t keepAll) {
    if (!usable(reader)) return kNoReader;
    double n = 0, rf = 0;
    const int32_t st = rskpdsGetInstTypes(reader, libref, requests, found, &n, &rf, keepAll);
    // On failure the outputs are left alone and keep what the caller preset.
    if (st == 0) {
        *positions = static_cast<int32_t>(n);
        *maxRiskFactors = static_cast<int32_t>(rf);
    }
    return st;
}

int32_t twvpdsOpenForRead(RskPdsHandle* reader, const char* libref, const RskPdsRequest* requests,
                          const RskPdsEntry* regular, const RskPdsEntry* quadratic, int32_t flags) {
    return usable(reader) ? rskpdsOpenForRead(reader, libref, requests, regular, quadratic, flags) : kNoReader;
}

int32_t twvpdsRead(RskPdsHandle* reader, int32_t flags, int32_t first, int32_t pass) {
    return usable(reader) ? rskpdsRead(reader, flags, first, pass) : kNoReader;
}

int32_t twvpdsRewind(RskPdsHandle* reader) { return usable(reader) ? rskpdsRewind(reader) : kNoReader; }

void twvpdsClose(RskPdsHandle* reader) {
    if (usable(reader)) rskpdsClose(reader);
}

int32_t twvIsClassVar(RGRDStr* state, const char* name, int32_t nameLength) {
    return TwvFindClassVar(state, name, nameLength) >= 0 ? 1 : 0;
}

// Puts both rows back to their initial values when the reader reports RSKPDS_RESET, so values of
// earlier rows do not linger in variables the next read leaves unset. A set without an initial row
// is not touched.
void twvpdsInitPosBuffers(RGRDStr* state) {
    TwvPositions& p = state->gridClient.positions;
    if (p.pos.rowLength != 0 && p.pos.initRow != nullptr)
        std::memcpy(p.pos.row, p.pos.initRow, static_cast<size_t>(p.pos.rowLength));
    if (p.quad.rowLength != 0 && p.quad.initRow != nullptr)
        std::memcpy(p.quad.row, p.quad.initRow, static_cast<size_t>(p.quad.rowLength));
}

/* ============================================================== Set-up */

/*
** Sources in turn give their instrument types, merged in order of first
** appearance; omitted types are taken out; the variables of quadratic
** types come before those of ordinary types; the quadratic layout follows
** when a source has risk factors.
*/
int32_t twvpdsSetupPdv(RGRDStr* state) {
    // Returns 0 when the layouts are built, 1 when there are no types or a source's types cannot
    // be read, and 2 when memory or a loader call fails.
    TwvPositions& p = state->gridClient.positions;
    void* env = state->riskEnv;
    p.positionCount = 0;
    // A type list already in the state is used again.
    if (p.types == nullptr && twvLoaderInstTypes(env, state->procPool, &p.types, &p.typeCount) != 0) return 2;
    if (p.typeCount == 0) return 1;
    const int32_t t = p.typeCount;
    auto* requests = static_cast<RskPdsRequest*>(poolBytes(state, int64_t{sizeof(RskPdsRequest)} * t));
    auto* merged = static_cast<RskPdsRequest*>(poolBytes(state, int64_t{sizeof(RskPdsRequest)} * t));
    if (requests == nullptr || merged == nullptr) return 2;
    for (int32_t i = 0; i < t; ++i) {
        // One request for each loader type, chained in array order. The same list is put to every
        // source.
        requests[i] = {&p.types[i], -1, 0, p.types[i].quadFlag, p.types[i].omitted, 0, 0,
                       i + 1 < t ? &requests[i + 1] : nullptr};
    }
    int32_t mergedCount = 0;
    int32_t f = 0;
    const int32_t sources = sourceCount(state);
    const int32_t keepAll = (state->options.runFlags & kRunKeepAllTypes) != 0 ? 1 : 0;
    for (int32_t k = 0; k < sources; ++k) {
        openSource(state, k, true);
        replaceReader(state, p.libref);
        RskPdsRequest* found = nullptr;
        int32_t positions = 0, rf = 0;
        if (twvpdsGetInstTypes(reader(state), p.libref, requests, &found, &positions, &rf, keepAll) != 0) {
            // The early return must release the portfolio as well, or its assignment and libref
            // would outlast the call.
            closeSource(state);
            return 1;
        }
        p.positionCount += positions;
        // The quadratic layout is shared by the sources, so it needs room for the largest: sources
        // with 2 and 5 factors give 5.
        if (rf > f) f = rf;
        for (const RskPdsRequest* r = found; r != nullptr; r = r->next) {
            bool seen = false;
            // Comparing pointers is enough if the reader hands back the type pointers it was
            // given, which point into p.types.
            for (int32_t m = 0; m < mergedCount && !seen; ++m) seen = merged[m].type == r->type;
            if (seen || mergedCount >= t) continue;
            // Copied by value with the link cut, because the next round ends the reader that
            // supplied this list.
            merged[mergedCount] = *r;
            merged[mergedCount].next = nullptr;
            // Omitted types are numbered too, so with the second of three omitted the final list
            // carries 0 and 2.
            merged[mergedCount].index = mergedCount;
            ++mergedCount;
        }
        closeSource(state);
    }
    /* the merged list in order, omitted types taken out */
    int64_t omittedPositions = 0;
    int32_t omittedTypes = 0;
    RskPdsRequest* last = nullptr;
    p.requests = nullptr;
    for (int32_t m = 0; m < mergedCount; ++m) {
        if (merged[m].omitted != 0) {
            omittedPositions += merged[m].positionCount;
            ++omittedTypes;
            continue;
        }
        if (last != nullptr) last->next = &merged[m];
        else p.requests = &merged[m];
        last = &merged[m];
    }
    /* the instrument types present: the loader's order when all occur, else the reverse of it */
    if (mergedCount > 0) {
        p.instTypes = static_cast<char*>(poolBytes(state, int64_t{33} * mergedCount));
        if (p.instTypes == nullptr) return 2;
        p.instTypeCount = 0;
        for (int32_t i = 0; i < t; ++i) {
            const int32_t slot = mergedCount == t ? i : mergedCount - 1 - i;
            bool present = false;
            for (int32_t m = 0; m < mergedCount && !present; ++m) present = merged[m].type == &p.types[i];
            if (!present) continue;
            // Partial lists are filled from the back. If the first and third of three loader types
            // occur, mergedCount is 2, and the first goes to slot 1 and the third to slot 0.
            const int32_t at = mergedCount == t ? slot : mergedCount - 1 - p.instTypeCount;
            char* e = p.instTypes + 33 * at;
            // Names are padded with blanks to 32; byte 33 keeps the zero from the pool. The name
            // itself must not be longer than 32.
            std::memset(e, ' ', 32);
            std::memcpy(e, p.types[i].name, static_cast<size_t>(p.types[i].nameLength));
            ++p.instTypeCount;
        }
    }
    /* the extra sets, by the loader's instrument-variable index */
    TwvLoaderInstVar* ivars = nullptr;
    int32_t ivCount = 0;
    if (twvLoaderInstVars(env, state->procPool, &ivars, &ivCount) != 0) return 2;
    auto* inSet = static_cast<uint8_t*>(poolBytes(state, ivCount > 0 ? ivCount : 1));   /* 1 regular, 2 quadratic */
    if (inSet == nullptr) return 2;
    int32_t regular = 0, quadExtras = 0;
    for (const RskPdsRequest* r = p.requests; r != nullptr; r = r->next) {
        const TwvLoaderType* type = typeOf(*r);
        for (int32_t v = 0; v < type->varCount; ++v) {
            const char* name = type->vars[v].name;
            const int32_t len = static_cast<int32_t>(std::strlen(name));
            // These variables are placed by addLeading and would otherwise be entered a second
            // time.
            if (twvIsClassVar(state, name, len) != 0 || twvGetCommonVarIdx(state, name, len) >= 0) continue;
            const int32_t iv = instVarIndex(ivars, ivCount, name, len);
            if (iv < 0) continue;
            if (r->quadFlag == 0) {
                if (inSet[iv] == 0) {
                    inSet[iv] = kRegularSet;
                    ++regular;
                }
            } else if (inSet[iv] != kQuadSet) {
                // A variable used by both sorts of type belongs to the quadratic set alone. When a
                // regular one moves over, counts of 1 and 0 become 0 and 1, so the capacity counts
                // it once and the types' order does not matter.
                if (inSet[iv] == kRegularSet) --regular;
                inSet[iv] = kQuadSet;
                ++quadExtras;
            }
        }
    }
    /* the regular layout */
    const int32_t capacity = crossCount(state) + 7 + regular + quadExtras;
    Layout l{static_cast<RskPdsEntry*>(poolBytes(state, int64_t{sizeof(RskPdsEntry)} * capacity)),
             static_cast<TwvLoaderVarDesc*>(poolBytes(state, int64_t{sizeof(TwvLoaderVarDesc)} * capacity)), 0,
             capacity};
    if (l.entries == nullptr || l.descs == nullptr) return 2;
    addLeading(state, l);
    // Taken before the extras are added, as it marks where the shared beginning ends.
    const int32_t leadingCount = l.count;
    register_pos_hashed_vars(inSet, kQuadSet, ivars, ivCount, l);
    register_pos_hashed_vars(inSet, kRegularSet, ivars, ivCount, l);
    void* records = nullptr;
    // The loader sets the count of the regular set, and placeRow later walks the entries by that
    // count.
    if (twvLoaderNameInfo(env, state->procPool, l.descs, l.count, &records, &p.pos.count) != 0 || records == nullptr)
        return 2;
    p.pos.info = static_cast<NameInfo*>(records);
    if (!placeRow(state, p.pos, l.entries, leadingCount, &p.leadingLength)) return 2;
    p.entries = l.entries;
    /* the quadratic layout */
    p.quad = TwvPosVarSet{};
    // Without risk factors this stays null, and the open call in the sending step receives no
    // quadratic entries.
    p.quadEntries = nullptr;
    if (f >= 1) {
        // Three single variables, three lists of f, and the lower triangle of the gammas: f = 2
        // gives 3 + 6 + 3 = 12. It must match the gen calls below, which write their name slots
        // without a bound check.
        const int32_t generated = 3 + 3 * f + f * (f + 1) / 2;
        const int32_t qcap = leadingCount + quadExtras + generated;
        Layout q{static_cast<RskPdsEntry*>(poolBytes(state, int64_t{sizeof(RskPdsEntry)} * qcap)),
                 static_cast<TwvLoaderVarDesc*>(poolBytes(state, int64_t{sizeof(TwvLoaderVarDesc)} * qcap)), 0, qcap};
        // The generated names need memory that lasts as long as the entries, which store only the
        // pointer.
        auto* slots = static_cast<char*>(poolBytes(state, int64_t{kGenNameSlot} * generated));
        if (q.entries == nullptr || q.descs == nullptr || slots == nullptr) return 2;
        addLeading(state, q);
        register_pos_hashed_vars(inSet, kQuadSet, ivars, ivCount, q);
        int32_t g = 0;
        // Formats the next name slot and enters it. Formats with fewer than two placeholders
        // ignore the spare arguments.
        auto gen = [&](int32_t isChar, int32_t length, const char* fmt, int32_t a, int32_t b) {
            char* slot = slots + kGenNameSlot * g++;
            std::snprintf(slot, kGenNameSlot, fmt, a, b);
            addEntry(q, slot, -1, isChar, length);
        };
        gen(0, 0, "_GAMMATYPE", 0, 0);
        gen(0, 0, "_RFNUM", 0, 0);
        gen(0, 0, "_BASEVALUE", 0, 0);
        for (int32_t i = 1; i <= f; ++i) gen(1, 32, "_RFNAME_%i", i, 0);
        for (int32_t i = 1; i <= f; ++i) gen(0, 0, "_RFVALUE_%i", i, 0);
        for (int32_t i = 1; i <= f; ++i) gen(0, 0, "_DELTA_%i", i, 0);
        // Only pairs with k up to j are made: for f = 2 these are _GAMMA_1_1, _GAMMA_2_1 and
        // _GAMMA_2_2.
        for (int32_t j = 1; j <= f; ++j)
            for (int32_t k = 1; k <= j; ++k) gen(0, 0, "_GAMMA_%i_%i", j, k);
        p.quad.count = q.count;
        p.quad.info = static_cast<NameInfo*>(poolBytes(state, int64_t{sizeof(NameInfo)} * q.count));
        if (p.quad.info == nullptr) return 2;
        // These records are filled by hand, unlike the regular ones from the loader: characters
        // take their declared size, numbers 8 bytes.
        for (int32_t i = 0; i < q.count; ++i) {
            NameInfo& r = p.quad.info[i];
            const TwvLoaderVarDesc& d = q.descs[i];
            const size_t len = d.nameLength >= 0 ? static_cast<size_t>(d.nameLength) : std::strlen(d.name);
            std::memcpy(r.name, d.name, len > 32 ? 32 : len);
            r.kind = d.isChar != 0 ? TWV_NAMEINFO_CHAR : TWV_NAMEINFO_NUMERIC;
            r.attr[0] = d.isChar != 0 ? d.size : 8;
        }
        if (!placeRow(state, p.quad, q.entries, leadingCount, nullptr)) return 2;
        p.quadEntries = q.entries;
    }
    if (omittedTypes > 0) xpmlog(kGroup, 460, "%lld %d", static_cast<long long>(omittedPositions), omittedTypes);
    return 0;
}

/* ============================================================== Sending */

/*
** Two passes over the sources, a fresh reader for each; the rows go as the
** table path's do (notes, batch marks with journal relays, progress rows),
** the quadratic pass skipped once every counted position was handled.
*/
int32_t twvpdsSendPositions(RGRDStr* state) {
    // Returns 0 on success, the reader's own status when a source cannot be opened, 1 for a failed
    // perturbation or a fatal read, and 18 for a failed send or a read error.
    TwvPositions& p = state->gridClient.positions;
    QovGridChannel* ch = state->gridChannel;
    p.sent = 0;
    p.filteredOut = 0;
    const int32_t n = p.positionCount;
    int32_t handled = 0;
    // Starts as the normal end, so a run without sources raises no message 142.
    int32_t lastCode = RSKPDS_END;
    int32_t result = 0;
    bool early = false;
    // Progress notes come about every tenth: 250 positions give 25, and 7 give 7. With no
    // positions this is 0, and the raise to 1 below keeps the remainder tests from dividing by
    // zero.
    int32_t s = n / 10 == 0 ? n : n / 10;
    int32_t b = s;
    if ((state->runInfo.traceLevel & 0x1u) != 0 && state->runOptions.stressBatchSize > 0)
        b = state->runOptions.stressBatchSize;
    if (s < 1) s = 1;
    if (b < 1) b = 1;
    const int32_t r = state->nodesInUse > 1 ? state->nodesInUse : 1;
    auto* progress = static_cast<RskPrgDs*>(state->progressTable);
    const int32_t sources = sourceCount(state);
    bool quadSkipped = false;
    for (int32_t pass = 1; pass <= 2 && !early && !quadSkipped; ++pass) {
        for (int32_t k = 0; k < sources && !early; ++k) {
            openSource(state, k, false);
            replaceReader(state, p.libref);
            const int32_t st = twvpdsOpenForRead(reader(state), p.libref, p.requests, p.entries, p.quadEntries, 1);
            if (st != 0) {
                closeSource(state);
                result = st;
                early = true;
                break;
            }
            lastCode = 0;
            if (pass == 2) {
                // handled includes filtered positions, so n is reached even if some were not sent.
                // The test is repeated at each source, which also stops the pass once the
                // remaining positions are done.
                if (handled >= n) {
                    closeSource(state);
                    quadSkipped = true;
                    break;
                }
                twvpdsRewind(reader(state));
            }
            RskPrgTimer timer{};
            int64_t cashFlows = 0;
            bool prepared = false;
            int32_t code = 0;
            for (;;) {
                code = twvpdsRead(reader(state), 0, 1, pass);
                // The reset is answered by restoring the rows and reading again with first set to
                // 0; only this second read can yield the row. The preparation note is written once
                // for each source and pass.
                if (code == RSKPDS_RESET) {
                    twvpdsInitPosBuffers(state);
                    code = twvpdsRead(reader(state), 0, 0, pass);
                    if (!prepared) TwvDebugTimingMessage(state, "Portfolio_read_preparation", 26);
                    prepared = true;
                }
                if (code != RSKPDS_ROW) break;
                // Such a row is neither sent nor counted, so it does not move handled towards n.
                if (reader(state)->currentPosition == nullptr) continue;
                if (TwvRunBasePortPerts(state, kBasePertKind) != 0) {
                    result = 1;
                    early = true;
                    break;
                }
                if (TwvPortfProcFiltered(state) != 0) {
                    ++p.filteredOut;
                } else {
                    int32_t cf = 0;
                    // handled is raised only after the send, so the running number passed on is
                    // one ahead: the first position goes out as 1.
                    if (sendOnePositionAndScenCf(state, pass == 2 ? 1 : 0, &cf, handled + 1, n) != QOV_OK) {
                        xpmlog(kGroup, 160, nullptr);
                        result = 18;
                        early = true;
                        break;
                    }
                    cashFlows += cf;
                    ++p.sent;
                }
                ++handled;
                // The second test adds the closing note when n is no multiple of s: with n = 25
                // and s = 2, notes come at 24 and at 25.
                if (handled % s == 0 || handled == n) {
                    if (state->filters.procFilter > 0) xpmlog(kGroup, 611, "%d %d", handled, n);
                    else if (cashFlows != 0) xpmlog(kGroup, 2513, "%d %d %lld", handled, n, static_cast<long long>(cashFlows));
                    else xpmlog(kGroup, 141, "%d %d", handled, n);
                }
                // The batch mark is -1, distinct from the 0 that ends a pass.
                if (handled % b == 0) {
                    writeI32(ch, -1);
                    TwvReadJournalsFromGrid(state);
                }
                // With a total of n + 1 the row does not look finished at the last position; it
                // then shows n of n + 1.
                if (handled % r == 0 && progress != nullptr)
                    rskPrgDsWriteTimed(progress, &timer, "TWV_SENDING_POSITIONS", "TWV_SEND_POS_SENT", 4019, handled, n + 1);
            }
            // Failures inside the read loop also come through here, so the table and the
            // assignment are closed before early ends the source loop.
            twvpdsClose(reader(state));
            closeSource(state);
            if (early) break;
            if (code == RSKPDS_FATAL) {
                result = 1;
                early = true;
            } else if (code == RSKPDS_ERROR) {
                xpmlog(kGroup, 160, nullptr);
                result = 18;
                early = true;
            } else {
                lastCode = code;
            }
        }
        // Together with the zero after the loops, a successful run ends both passes on the
        // channel, even when the quadratic one was skipped. After a failure no further zero is
        // written.
        if (pass == 1 && !early) writeI32(ch, 0);
    }
    if (!early) {
        // Starting from a non-null list keeps a run without requests from counting as all
        // quadratic.
        bool allQuad = p.requests != nullptr;
        for (const RskPdsRequest* q = p.requests; q != nullptr; q = q->next) allQuad = allQuad && q->quadFlag != 0;
        if (allQuad) state->options.modeFlags |= kModeQuadOnly;
        writeI32(ch, 0);
        if (p.filteredOut > 0) {
            if (p.sent > 0) xpmlog(kGroup, 603, "%d %lld", n, static_cast<long long>(p.sent));
            else xpmlog(kGroup, 612, "%d %d", 0, n);
        }
        // From here on the count means positions sent, not positions found. Sending again needs a
        // new set-up, or the smaller number would be taken as n.
        p.positionCount = static_cast<int32_t>(p.sent);
        if (lastCode != 0 && lastCode != RSKPDS_END) xpmlog(kGroup, 142, nullptr);
    }
    // Done on failure too. The cleared pointer makes later reads report kNoReader until a new
    // reader is stored in the state.
    twvpdsFini(state->positionReader);
    state->positionReader = nullptr;
    return result;
}

/* ========================================== Re-reading for the value table */

/*
** The rewind between the passes closes the open table; the reader itself
** stays open until the quadratic pass ends, since a closed reader reads
** nothing more.
*/
int32_t twvpdsReadPositionForValDS(RGRDStr* state, int32_t* pass, int32_t* count) {
    TwvPositions& p = state->gridClient.positions;
    // The caller keeps pass and count between calls and passes them back unchanged; a count of 0
    // starts over at the regular pass.
    if (*count == 0) *pass = 1;
    for (;;) {
        int32_t code = twvpdsRead(reader(state), 0, 1, *pass);
        if (code == RSKPDS_RESET) {
            twvpdsInitPosBuffers(state);
            code = twvpdsRead(reader(state), 0, 0, *pass);
        }
        if (code == RSKPDS_ROW) {
            ++*count;
            // Quadratic reads fill the quadratic row, so its leading part is copied over. The
            // caller then finds the cross-class and common variables in the regular row in both
            // passes.
            if (*pass == 2 && p.leadingLength > 0 && p.pos.row != nullptr && p.quad.row != nullptr)
                std::memcpy(p.pos.row, p.quad.row, static_cast<size_t>(p.leadingLength));
            return 0;
        }
        // The switch to the quadratic pass happens within the same call, so the caller gets either
        // a row with 0 or, once the second pass is over, the reader's final code with count
        // unchanged.
        if (*pass != 1) {
            twvpdsClose(reader(state));
            return code;
        }
        *pass = 2;
        twvpdsRewind(reader(state));
    }
}
