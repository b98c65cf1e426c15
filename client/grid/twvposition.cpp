/*
** Position descriptions and transfer: the position row laid out from the
** position table's columns, the loader's common and instrument-type
** variables, the description block, the type map and the row stream in
** batches with journal relays, notes and progress rows. The send
** sequences of the grid client call it.
*/
#include "client/grid/twvposition.h"

#include <cstring>

#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvloader.h"
#include "client/grid/twvpds.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscen.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
// With this bit in the run flags the set-up accepts a position count of 0, which otherwise ends
// the run.
constexpr uint32_t kRunMarketStatesOnly = 0x1000u;
// Goes into attr[3] of a record whose variable matches a cross-class variable; attr[2] then holds
// the index of that variable.
constexpr uint32_t kCrossClassMark = 0x20000000u;
// A type-map word has its type in the high byte and a size below it: the padded width for text,
// the number of elements for an array, nothing for a single number.
constexpr uint32_t kMapNumeric = 0x05000000u;
constexpr uint32_t kMapChar = 0x06000000u;
// Returned by sendPositions when the filter or the base perturbations could not be set up.
constexpr QovStatus kSetupFailed = 0x803FC009u;

// Index of InstSource in COMMON_COLS; the two must change together.
constexpr int32_t kCommonInstSource = 2;

int32_t textLen(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

// Rounds up to a multiple of 8: 0 stays 0, 1 gives 8, 8 stays 8 and 10 gives 16. Text cells are
// padded this way so that the numbers behind them stay on 8-byte offsets.
int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

bool isCharKind(int32_t k) { return k == 2 || k == 10 || k == 102 || k == 104 || k == 105; }

// Kinds 60, 70 and 80 count as non-numeric but not as character, so layoutFromTable refuses a
// column of such a kind whatever its type: 998 for a numeric column, 997 for a text one.
bool isNonNumericKind(int32_t k) { return isCharKind(k) || k == 60 || k == 70 || k == 80; }

// SOURCE and InstSource are two spellings of one variable, which is why a table may not hold both.
bool isSourceName(const char* n, int32_t len) {
    return twvSameNameFold(n, len, "SOURCE", 6) || twvSameNameFold(n, len, "InstSource", 10);
}

/* Zero-filled bytes from the procedure pool; the run ends with 1016 without memory. */
void* poolBytes(RGRDStr* state, int64_t bytes) {
    QOVPool* pool = state->procPool;
    // A size of 0 is handled like a failed allocation, so callers with a possibly empty list must
    // ask for at least one element or return first.
    void* p = bytes > 0 && pool != nullptr ? pool->alloc(pool, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO) : nullptr;
    if (p == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    return p;
}

/* Bytes of a record's name: up to its NUL, trailing blanks removed. */
int32_t infoNameLength(const NameInfo& r) {
    int32_t n = 0;
    while (n < 32 && r.name[n] != '\0') ++n;
    while (n > 0 && r.name[n - 1] == ' ') --n;
    return n;
}

int32_t findVar(const TwvPosVarSet& set, const char* name) {
    return TwvFindPositionNamInfo(set.info, set.count, name, textLen(name));
}

/* Append a variable to the layout; its offset is the row length so far. */
int32_t appendVar(TwvPosVarSet& set, const char* name, int32_t nameLength, uint8_t kind, int32_t width) {
    const int32_t i = set.count++;
    NameInfo& r = set.info[i];
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.name, name, static_cast<size_t>(nameLength > 32 ? 32 : nameLength));
    r.kind = kind;
    r.attr[0] = width;
    set.offsets[i] = set.rowLength;
    set.rowLength += kind == TWV_NAMEINFO_CHAR ? round8(width) : width;
    return i;
}

/* One column of the position table as the set-up passes see it. */
struct Column {
    XoVarDesc desc;
    // For text this is the width of the variable, which can differ from the column's own length
    // when a cross-class variable sets it.
    int32_t   readLength;     /* bytes read into the row */
    bool      placed;
    bool      dropped;
    bool      common;
};

/* Place column c: a variable of the layout bound to the column at its offset. */
void placeColumn(RGRDStr* state, TwvPosVarSet& set, Column& c, const char* name, int32_t nameLength,
                 int32_t width) {
    TwvPositions& p = state->gridClient.positions;
    const bool numeric = c.desc.type == XO_NUMERIC;
    const int32_t i = appendVar(set, name, nameLength, numeric ? TWV_NAMEINFO_NUMERIC : TWV_NAMEINFO_CHAR,
                                numeric ? 8 : width);
    c.readLength = numeric ? 8 : width;
    c.placed = true;
    // The column is bound to an offset and not to an address; the row pointer is first given at
    // xyvget. The row can therefore be allocated later, when its full length is known.
    if (xvgetd(p.columnGet, c.desc.varnum, set.offsets[i], nullptr, c.readLength, 8, 0, 0) != XO_OK) {
        xpmlog(kGroup, 3020, "%.*s", nameLength, name);
        HandleXexit(state, TWV_RC_IO, 0);
    }
}

TwvCrossClassVar* const* crossVars(RGRDStr* state) { return state->classVars.crossVars; }

/* The table has a column of that name (case-blind). */
bool tableHas(XoTable* t, const char* name) {
    int32_t varnum = 0;
    return xvfind(t, name, textLen(name), &varnum, 0) == XO_OK;
}

/*
** Once per position table: a note for each position variable the engine
** applies to every value a method gives that is a column of the table,
** saying how (a method that applies it too gets its effect twice). The
** layout carries them all, missing where the table has no such column,
** and a missing value changes nothing.
*/
void noteEngineVariables(XoTable* t) {
    if (tableHas(t, "Holding")) xpmlog(kGroup, 5180, "%s", "Holding");
    if (tableHas(t, "ShortPosition")) xpmlog(kGroup, 5181, "%s", "ShortPosition");
    if (tableHas(t, "ALPosition")) xpmlog(kGroup, 5182, "%s", "ALPosition");
    if (tableHas(t, "Collateral")) xpmlog(kGroup, 5183, "%s", "Collateral");
}

/* Open the INSTDATA= table for reading; the run ends with 1008 when it cannot be opened. */
XoTable* openPositionTable(RGRDStr* state, const QovpTableRef* ref) {
    XoOpenBlock ob;
    TwvReadBlock(ref, &ob);
    XoTable* t = nullptr;
    const XoStatus st = xoopen(&t, &ob);
    if (st != XO_OK) {
        // The reason for the failed open is logged before the exit, which itself carries just the
        // general input code.
        xprrlog(static_cast<QovStatus>(st));
        HandleXexit(state, TWV_RC_INPUT, 0);
    }
    return t;
}

/* The table's columns through the four passes into the layout and the column-get binding. */
void layoutFromTable(RGRDStr* state, int32_t varCount, int32_t typeVars) {
    TwvPositions& p = state->gridClient.positions;
    TwvPosVarSet& set = p.pos;
    const int32_t cross = state->classVars.crossCount > 0 ? state->classVars.crossCount : 0;
    // Upper bound for all that may be appended, including the type variables that
    // layoutTypeVariables adds afterwards. With 20 columns, 2 cross-class and 5 type variables it
    // is 20 + 2 + 7 + 5 = 34.
    set.capacity = varCount + cross + 7 + typeVars;
    set.offsets = static_cast<int64_t*>(poolBytes(state, int64_t{8} * set.capacity));
    set.info = static_cast<NameInfo*>(poolBytes(state, int64_t{sizeof(NameInfo)} * set.capacity));
    if (xvgeti(p.table, varCount, &p.columnGet) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);
    // The zero fill starts placed, dropped and common as false. At least one element is requested
    // because poolBytes ends the run on a size of 0.
    auto* cols = static_cast<Column*>(poolBytes(state, int64_t{sizeof(Column)} * (varCount > 0 ? varCount : 1)));
    int32_t dummy = 0;
    // Looked up before the loop because COUNTERPARTYID may stand ahead of CPTYID in the table.
    const bool hasCptyId = xvfind(p.table, "CPTYID", 6, &dummy, 0) == XO_OK;
    int32_t sources = 0;
    void* env = state->riskEnv;
    /* first pass: information, checks, and the cross-class variables */
    for (int32_t j = 0; j < varCount; ++j) {
        Column& c = cols[j];
        // The engine numbers columns from 1, the array from 0.
        if (xvname(p.table, j + 1, &c.desc) != XO_OK) {
            xpmlog(kGroup, 3020, "%d", j + 1);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        const char* name = c.desc.name;
        const int32_t len = c.desc.nameLen;
        // NameInfo has 32 bytes for a name, and a longer one would be cut silently by appendVar.
        if (len > 32) {
            xpmlog(kGroup, 3021, "%.*s", len, name);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        // The counter moves on source names alone, so the message comes at the second of them and
        // names that column.
        if (isSourceName(name, len) && ++sources == 2) {
            xpmlog(kGroup, 3013, "%.*s", len, name);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        if (hasCptyId && twvSameNameFold(name, len, "COUNTERPARTYID", 14)) {
            xpmlog(kGroup, 3023, nullptr);
            // Later passes skip a dropped column, so it gets neither a place in the row nor a
            // binding.
            c.dropped = true;
            continue;
        }
        // A negative kind means the loader does not know the name. Such a column is kept and its
        // type is not checked.
        const int32_t kind = twvLoaderVarKind(env, name, len);
        if (kind >= 0) {
            if (c.desc.type == XO_NUMERIC && isNonNumericKind(kind)) {
                xpmlog(kGroup, 998, "%.*s", len, name);
                HandleXexit(state, TWV_RC_INVALID, 0);
            }
            if (c.desc.type != XO_NUMERIC && !isCharKind(kind)) {
                xpmlog(kGroup, 997, "%.*s", len, name);
                HandleXexit(state, TWV_RC_INVALID, 0);
            }
        }
        // Noted before the cross-class check, since a column can be both; if it is placed below,
        // the second pass passes it by.
        c.common = twvGetCommonVarIdx(state, name, len) >= 0;
        const int32_t x = TwvFindClassVar(state, name, len);
        if (x >= 0) {
            const TwvCrossClassVar& cv = *crossVars(state)[x];
            int32_t width = c.desc.length;
            // A text takes the width of the cross-class variable in either case. With a variable
            // of 32, a column of 40 is cut to 32 with a note, and a column of 8 is widened to 32
            // without one.
            if (c.desc.type != XO_NUMERIC && c.desc.length > cv.length) {
                xpmlog(kGroup, 731, "%.*s %d %d", len, name, c.desc.length, cv.length);
                width = cv.length;
            } else if (c.desc.type != XO_NUMERIC) {
                width = cv.length;
            }
            placeColumn(state, set, c, cv.name, cv.nameLength, width);
        }
    }
    /* second pass: the common variables the table holds */
    for (int32_t j = 0; j < varCount; ++j) {
        Column& c = cols[j];
        if (!c.placed && !c.dropped && c.common) placeColumn(state, set, c, c.desc.name, c.desc.nameLen, c.desc.length);
    }
    /* third pass: the common variables no column supplied, when the loader knows them */
    for (const char* common : COMMON_COLS) {
        // Already in the layout through a column or a cross-class variable; adding it again would
        // give the row two cells of that name.
        if (findVar(set, common) >= 0) continue;
        int32_t kind = 0, length = 0;
        char spelled[33];
        if (twvLoaderInstVar(env, common, textLen(common), &kind, &length, spelled) == 0) continue;
        const bool character = kind == 2 || kind == 10;
        // Nothing is bound to this cell, so it keeps its initial blank or missing value after a
        // row is fetched, unless a copy or a type default fills it.
        appendVar(set, spelled, textLen(spelled), character ? TWV_NAMEINFO_CHAR : TWV_NAMEINFO_NUMERIC,
                  character ? length : 8);
    }
    /* fourth pass: every other column in table order */
    for (int32_t j = 0; j < varCount; ++j) {
        Column& c = cols[j];
        if (!c.placed && !c.dropped) placeColumn(state, set, c, c.desc.name, c.desc.nameLen, c.desc.length);
    }
    // Completes the binding, so it has to follow the last placeColumn; the rows are fetched
    // through it afterwards.
    if (xvgete(p.columnGet) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
    state->procPool->free(state->procPool, cols);
}

// FNV-1a over the upper-cased ASCII letters. Names that differ in case must share a hash, because
// typeOfRow compares them without case and starts its probe from this value.
uint32_t foldHash(const char* s, int32_t n) {
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return h;
}

/* The instrument-type variables not in the layout appended; each type variable learns its index. */
void layoutTypeVariables(RGRDStr* state) {
    TwvPositions& p = state->gridClient.positions;
    bool anyVars = false;
    for (int32_t t = 0; t < p.typeCount; ++t) {
        TwvLoaderType& type = p.types[t];
        for (int32_t v = 0; v < type.varCount; ++v) {
            TwvLoaderVar& var = type.vars[v];
            const int32_t len = textLen(var.name);
            // The search covers what this loop has appended so far, so a variable shared by two
            // types gets one cell. On a repeated set-up the variables are found here and nothing
            // is appended.
            int32_t idx = TwvFindPositionNamInfo(p.pos.info, p.pos.count, var.name, len);
            if (idx < 0) {
                idx = appendVar(p.pos, var.name, len, var.isChar != 0 ? TWV_NAMEINFO_CHAR : TWV_NAMEINFO_NUMERIC,
                                var.isChar != 0 ? var.length : 8);
            }
            // applyTypeDefaults reaches the cell through this index and needs no search by name
            // for each row.
            var.posIndex = idx;
            anyVars = true;
        }
    }
    if (p.typeCount > 0) {
        // A power of two, so that slots - 1 works as a mask, and at least twice the number of
        // types: 3 types take 8 slots. The empty slots this leaves are what end a probe for an
        // unknown name.
        int32_t slots = 4;
        while (slots < 2 * p.typeCount) slots *= 2;
        p.typeHash = static_cast<int32_t*>(poolBytes(state, int64_t{4} * slots));
        p.typeSlots = slots;
        for (int32_t t = 0; t < p.typeCount; ++t) {
            uint32_t h = foldHash(p.types[t].name, p.types[t].nameLength) & static_cast<uint32_t>(slots - 1);
            while (p.typeHash[h] != 0) h = (h + 1) & static_cast<uint32_t>(slots - 1);
            // Stored as index plus one because 0 marks an empty slot.
            p.typeHash[h] = t + 1;
        }
    }
    p.idxTypeDefaults = p.idxInstType;
    // Defaults are looked up by the text in InstType, so they are switched off when that variable
    // is absent or when no type has variables.
    p.typeDefaults = anyVars && p.idxInstType >= 0 ? 1 : 0;
}

/* The loader type named by the row's text (trailing blanks removed), or null. */
const TwvLoaderType* typeOfRow(const TwvPositions& p, const char* text, int32_t width) {
    while (width > 0 && (text[width - 1] == ' ' || text[width - 1] == '\0')) --width;
    // A blank type matches nothing, and without a hash table there is no array to probe.
    if (p.typeSlots == 0 || width == 0) return nullptr;
    const uint32_t mask = static_cast<uint32_t>(p.typeSlots - 1);
    // Follows the same steps as the insertion, one slot at a time with wrap-around, and stops at
    // the first empty one.
    for (uint32_t h = foldHash(text, width) & mask; p.typeHash[h] != 0; h = (h + 1) & mask) {
        const TwvLoaderType& t = p.types[p.typeHash[h] - 1];
        // Different names can meet in a slot, so the name itself is compared before the type is
        // accepted.
        if (twvSameNameFold(t.name, t.nameLength, text, width)) return &t;
    }
    return nullptr;
}

/* Copy the text variable from into to: to blank-filled, then the first min(widths) bytes. */
void copyText(TwvPosVarSet& set, int32_t from, int32_t to) {
    uint8_t* dst = set.row + set.offsets[to];
    const int32_t wt = set.info[to].attr[0];
    const int32_t wf = set.info[from].attr[0];
    // Blanks first, so that a shorter source leaves no tail of the old value. From width 12 to
    // width 8 the first 8 bytes are copied; from 4 to 8 the last 4 stay blank.
    std::memset(dst, ' ', static_cast<size_t>(wt));
    std::memcpy(dst, set.row + set.offsets[from], static_cast<size_t>(wf < wt ? wf : wt));
}

/* The type defaults into the missing numbers and blank texts of the row. */
void applyTypeDefaults(TwvPositions& p) {
    TwvPosVarSet& set = p.pos;
    const int32_t it = p.idxTypeDefaults;
    const TwvLoaderType* type = typeOfRow(p, reinterpret_cast<const char*>(set.row + set.offsets[it]),
                                          set.info[it].attr[0]);
    if (type == nullptr) return;
    for (int32_t v = 0; v < type->varCount; ++v) {
        const TwvLoaderVar& var = type->vars[v];
        if (var.hasDefault == 0 || var.posIndex < 0) continue;
        uint8_t* cell = set.row + set.offsets[var.posIndex];
        const NameInfo& r = set.info[var.posIndex];
        if (r.kind == TWV_NAMEINFO_NUMERIC) {
            uint64_t bits;
            std::memcpy(&bits, cell, 8);
            // Compared as bits, so that just this one missing pattern is replaced; a number that
            // was read, 0 included, stays.
            if (bits == TWV_MISSING_BITS) std::memcpy(cell, &var.number, 8);
        } else if (r.kind == TWV_NAMEINFO_CHAR && cell[0] == ' ' && var.text != nullptr) {
            // The default is cut to the cell: 6 characters into a width of 4 store the first 4. A
            // shorter default leaves the blanks behind it.
            const int32_t n = var.textLength < r.attr[0] ? var.textLength : r.attr[0];
            std::memcpy(cell, var.text, static_cast<size_t>(n));
        }
    }
}

void initImage(RGRDStr* state, TwvPosVarSet& set) {
    // An empty set, as the quadratic one often is for a table, has to return here, because
    // poolBytes would end the run on a size of 0.
    if (set.rowLength <= 0) return;
    if (set.initRow == nullptr) set.initRow = static_cast<uint8_t*>(poolBytes(state, set.rowLength));
    for (int32_t i = 0; i < set.count; ++i) {
        uint8_t* cell = set.initRow + set.offsets[i];
        const NameInfo& r = set.info[i];
        if (r.kind == TWV_NAMEINFO_CHAR) {
            std::memset(cell, ' ', static_cast<size_t>(round8(r.attr[0])));
        } else {
            // One missing number for each 8 bytes, so a single number gets one and an array of 24
            // bytes gets three.
            for (int32_t k = 0; k + 8 <= r.attr[0]; k += 8) std::memcpy(cell + k, &TWV_MISSING_BITS, 8);
        }
    }
}

/* Offsets and row length of a set whose records came with a stored cube. */
void layoutFromRecords(RGRDStr* state, TwvPosVarSet& set) {
    if (set.count <= 0) return;
    if (set.offsets == nullptr) set.offsets = static_cast<int64_t*>(poolBytes(state, int64_t{8} * set.count));
    // attr[1] is the field in which writeSet puts the offset when a set is sent; reading it back
    // gives the stored rows the layout they were written with.
    for (int32_t i = 0; i < set.count; ++i) set.offsets[i] = set.info[i].attr[1];
    const NameInfo& last = set.info[set.count - 1];
    set.rowLength = set.offsets[set.count - 1] + last.attr[0];
    if (set.row == nullptr) set.row = static_cast<uint8_t*>(poolBytes(state, set.rowLength));
}

QovStatus writeI32(QovGridChannel* ch, int32_t v) { return ch->write(ch, &v, 4); }

/* Write the records of a set with their offsets and cross-class marks. */
void writeSet(RGRDStr* state, TwvPosVarSet& set, NameInfo* crossInfo) {
    for (int32_t i = 0; i < set.count; ++i) {
        NameInfo& r = set.info[i];
        const int32_t len = infoNameLength(r);
        if (twvSameNameFold(r.name, len, "Product", 7)) xpmlog(kGroup, 37, nullptr);
        r.attr[1] = static_cast<int32_t>(set.offsets[i] & 0xFFFFFFFF);
        // Cleared on each call because the records stay in the set, and a mark from an earlier
        // send would otherwise remain.
        r.attr[2] = 0;
        r.attr[3] = 0;
        const int32_t x = TwvFindClassVar(state, r.name, len);
        if (x >= 0) {
            r.attr[2] = x;
            r.attr[3] = static_cast<int32_t>(static_cast<uint32_t>(r.attr[3]) + kCrossClassMark);
            // Copied after offset, index and mark are in place, so the kept record equals the one
            // that is sent.
            if (crossInfo != nullptr) crossInfo[x] = r;
        }
        TwvGridWriteNameInfo(state, &r, 1);
    }
}

/* The type map of a set: count + 1 entries ending in 0, one write. */
void writeMap(RGRDStr* state, const TwvPosVarSet& set, uint32_t* map) {
    QovGridChannel* ch = state->gridChannel;
    writeI32(ch, set.count);
    // For an empty set the count 0 goes out alone, without even the closing word.
    if (set.count <= 0) return;
    for (int32_t i = 0; i < set.count; ++i) {
        const NameInfo& r = set.info[i];
        if (r.kind == TWV_NAMEINFO_CHAR) map[i] = kMapChar | static_cast<uint32_t>(round8(r.attr[0]));
        else if (r.kind == TWV_NAMEINFO_ARRAY) map[i] = kMapNumeric | static_cast<uint32_t>(r.attr[0] / 8);
        else map[i] = kMapNumeric;
    }
    // The closing 0 is part of the write, so three variables send 16 bytes.
    map[set.count] = 0;
    ch->write(ch, map, int64_t{4} * (set.count + 1));
}

}  // namespace

/* =============================================================== Names */

int32_t TwvFindClassVar(RGRDStr* state, const char* name, int32_t nameLength) {
    TwvCrossClassVar* const* v = crossVars(state);
    if (v == nullptr || name == nullptr) return -1;
    const bool source = isSourceName(name, nameLength);
    for (int32_t i = 0; i < state->classVars.crossCount; ++i) {
        if (twvSameNameFold(v[i]->name, v[i]->nameLength, name, nameLength)) return i;
        // Lets a column called SOURCE match a cross-class variable called InstSource, and the
        // reverse.
        if (source && isSourceName(v[i]->name, v[i]->nameLength)) return i;
    }
    return -1;
}

int32_t twvGetCommonVarIdx(RGRDStr*, const char* name, int32_t nameLength) {
    if (name == nullptr) return -1;
    // Tested ahead of the loop because COMMON_COLS has just the InstSource spelling and would miss
    // SOURCE.
    if (isSourceName(name, nameLength)) return kCommonInstSource;
    for (int32_t i = 0; i < 7; ++i) {
        if (twvSameNameFold(COMMON_COLS[i], textLen(COMMON_COLS[i]), name, nameLength)) return i;
    }
    return -1;
}

/* ============================================================== Set-up */

void TwvSetupPositionInitBuf(RGRDStr* state) {
    initImage(state, state->gridClient.positions.pos);
    initImage(state, state->gridClient.positions.quad);
}

// The column binding is freed before the table it was made on. Both pointers are cleared, so a
// second call does nothing.
void TwvClosePositionTable(RGRDStr* state) {
    TwvPositions& p = state->gridClient.positions;
    if (p.columnGet != nullptr) xvgett(p.columnGet);
    p.columnGet = nullptr;
    if (p.table != nullptr) xoclose(p.table, 0);
    p.table = nullptr;
}

/*
** The table path lays the row out from the columns (four passes), checks
** that a type and an identifier variable exist, appends the loader's instrument-type variables
** and reads the count. Without a table, the stored cube's records give the
** layout for the query kinds, and the position-table reader lays out the
** portfolios' rows for the other kinds.
*/
void setupPositionXV(RGRDStr* state) {
    TwvPositions& p = state->gridClient.positions;
    // Reset on each call, since the later branches may leave them unset and the row code takes a
    // negative index to mean an absent variable.
    p.idxInstId = p.idxId = p.idxInstType = p.idxProduct = -1;
    const QovpTableRef* ref = state->priceStmtValues.instData;
    if (p.table == nullptr && ref != nullptr) p.table = openPositionTable(state, ref);
    if (p.table != nullptr) {
        // A null binding means the columns have not been laid out yet. While the table stays open,
        // a repeated call keeps the layout and just looks up the indexes and the row count again.
        const bool firstLayout = p.columnGet == nullptr;
        if (firstLayout) {
            int32_t varCount = 0;
            if (xvallvr(p.table, &varCount) != XO_OK) {
                xpmlog(kGroup, 3020, "%d", 0);
                HandleXexit(state, TWV_RC_IO, 0);
            }
            // The types are loaded ahead of the layout because the number of their variables
            // enters its capacity.
            if (twvLoaderInstTypes(state->riskEnv, state->procPool, &p.types, &p.typeCount) != 0)
                HandleXexit(state, TWV_RC_RESOURCE, 0);
            int32_t typeVars = 0;
            for (int32_t t = 0; t < p.typeCount; ++t) typeVars += p.types[t].varCount;
            layoutFromTable(state, varCount, typeVars);
        }
        p.idxInstType = findVar(p.pos, "InstType");
        p.idxProduct = findVar(p.pos, "Product");
        p.idxInstId = findVar(p.pos, "InstID");
        p.idxId = findVar(p.pos, "Id");
        // Either name will do: the send loop copies Product into InstType when the row has both.
        // The identifier check below treats InstID and Id the same way.
        if (p.idxInstType < 0 && p.idxProduct < 0) {
            xpmlog(kGroup, 18, nullptr);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        if (p.idxInstId < 0 && p.idxId < 0) {
            xpmlog(kGroup, 999, nullptr);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        // Must come after the index look-ups, as it takes idxInstType for the defaults, and before
        // the row is allocated, as it can lengthen the row.
        layoutTypeVariables(state);
        if (firstLayout) noteEngineVariables(p.table);
        int64_t rows = -1;
        xoinfo(p.table, XO_INFO_NOBS, &rows);
        // A second count is asked for when the first is unknown. If that fails too, -1 stays and
        // passes the check for an empty table; the send loop stops at the table's end, not at this
        // count.
        if (rows == -1) xoinfo(p.table, XO_INFO_NOBS2, &rows);
        p.positionCount = rows > 2147483647 ? 2147483647 : static_cast<int32_t>(rows);
        if (rows == 0 && (state->options.runFlags & kRunMarketStatesOnly) == 0) {
            xpmlog(kGroup, 17, "%s", p.table->name);
            HandleXexit(state, TWV_RC_INPUT, 0);
        }
        if (p.pos.row == nullptr) p.pos.row = static_cast<uint8_t*>(poolBytes(state, p.pos.rowLength));
    } else if (state->taskKind >= 0 && state->taskKind < 32 && ((0x412u >> state->taskKind) & 1u) != 0) {
        // These task kinds have no table to read, so the records of a stored cube must already be
        // in the set.
        if (p.pos.count <= 0) HandleXexit(state, TWV_RC_INPUT, 0);
        layoutFromRecords(state, p.pos);
        layoutFromRecords(state, p.quad);
    } else {
        const int32_t rc = twvpdsSetupPdv(state);
        // Result 2 is lack of memory and has its own message and exit code; any other non-zero
        // result is reported as a read failure.
        if (rc == 2) {
            xpmlog(kGroup, 407, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        if (rc != 0) {
            xpmlog(kGroup, 408, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        if (p.positionCount == 0 && (state->options.runFlags & kRunMarketStatesOnly) == 0) {
            xpmlog(kGroup, 367, nullptr);
            HandleXexit(state, TWV_RC_INPUT, 0);
        }
    }
    // Comes last because the images need the final offsets and row lengths of whichever branch
    // ran.
    TwvSetupPositionInitBuf(state);
}

/* ========================================================= Descriptions */

void sendPositionDescs(RGRDStr* state, int32_t keep) {
    TwvPositions& p = state->gridClient.positions;
    QovGridChannel* ch = state->gridChannel;
    if (state->debugFlag != 0) xpmlog(kGroup, 506, nullptr);
    writeI32(ch, p.pos.count);
    const int32_t cross = state->classVars.crossCount;
    if (cross > 0 && state->classVars.crossNameInfo == nullptr)
        state->classVars.crossNameInfo = poolBytes(state, int64_t{sizeof(NameInfo)} * cross);
    auto* crossInfo = static_cast<NameInfo*>(state->classVars.crossNameInfo);
    writeSet(state, p.pos, crossInfo);
    if (keep != 0 && p.pos.count > 0) TwvReadWritePositionInfo(state, 8);
    /* group-by */
    int32_t g = 0;
    if (state->groupBy != nullptr) {
        const int32_t len = textLen(state->groupBy);
        // A group-by variable missing from the row is reported and cleared in the state as well,
        // so later code does not group by it; the grid then gets length 0 and no name.
        if (TwvFindPositionNamInfo(p.pos.info, p.pos.count, state->groupBy, len) < 0) {
            xpmlog(kGroup, 985, "%s", state->groupBy);
            state->groupBy = nullptr;
            state->groupByThread = 0;
        } else {
            xpmlog(kGroup, 987, "%s", state->groupBy);
            g = len > 32 ? 32 : len;
        }
    }
    p.groupByLength = g;
    writeI32(ch, g);
    if (g > 0) ch->write(ch, state->groupBy, g);
    // Sent even without a group-by, as the 0 set above, so the stream has the same shape in both
    // cases.
    writeI32(ch, state->groupByThread);
    if (state->taskKind == TWV_TASK_LOAD_VALUES) {
        /* the load-value variables, laid out by the load-values set-up */
        writeI32(ch, p.values.count);
        if (state->debugFlag != 0 && p.values.count > 0) xpmlog(kGroup, 542, nullptr);
        writeSet(state, p.values, nullptr);
    } else {
        if (p.instTypes == nullptr && p.typeCount > 0) {
            p.instTypes = static_cast<char*>(poolBytes(state, int64_t{33} * p.typeCount));
            for (int32_t t = 0; t < p.typeCount; ++t) {
                char* e = p.instTypes + 33 * t;
                // Entries are 33 bytes, blank-padded to 32 and closed by a NUL, so entry t starts
                // at 33 * t and the whole list can go out in one write.
                std::memset(e, ' ', 32);
                std::memcpy(e, p.types[t].name, static_cast<size_t>(p.types[t].nameLength));
                e[32] = 0;
                if (state->debugFlag != 0) xpmlog(kGroup, 561, "%.32s", e);
            }
            p.instTypeCount = p.typeCount;
        }
        // For a distribute task neither the count nor the names are written, not even a 0.
        if (state->taskKind != TWV_TASK_DISTRIBUTE) {
            writeI32(ch, p.instTypeCount);
            if (p.instTypeCount > 0) ch->write(ch, p.instTypes, int64_t{33} * p.instTypeCount);
        }
        TwvDebugTimingMessage(state, "Sent_instrument_types_to_grid", 29);
        writeI32(ch, p.quad.count);
        if (state->debugFlag != 0 && p.quad.count > 0) xpmlog(kGroup, 542, nullptr);
        // The null keeps quadratic records from replacing the cross-class copies taken from the
        // position row, whose offsets differ.
        writeSet(state, p.quad, nullptr);
    }
    if (keep != 0) TwvReadWriteQuadPositionInfo(state, 8);
    TwvDebugTimingMessage(state, "Sent_position_descriptions_to_grid", 34);
}

int32_t sendPositionMap(RGRDStr* state) {
    TwvPositions& p = state->gridClient.positions;
    QovGridChannel* ch = state->gridChannel;
    int32_t status = 0;
    // The grid first has to accept the descriptions. If it does not, its journals are relayed and
    // 1 is returned before any part of the map has been written.
    if (ch->read(ch, &status, 4, intmap) != QOV_OK || status != TWV_WORD_OK) {
        xpmlog(kGroup, 197, "%d", status);
        TwvReadJournalsFromGrid(state);
        return 1;
    }
    /* the second set: the quadratic rows, or the leading part of a LOAD_VALUES run's value rows */
    TwvPosVarSet second = p.quad;
    if (state->taskKind == TWV_TASK_LOAD_VALUES) {
        second = p.values;
        // Changes the count in the local copy alone; p.values keeps all its variables.
        second.count = p.valueKeyCount;
    }
    // One buffer serves both maps, sized for the longer one plus its closing word.
    const int32_t most = p.pos.count > second.count ? p.pos.count : second.count;
    auto* map = static_cast<uint32_t*>(poolBytes(state, int64_t{4} * (most + 1)));
    writeMap(state, p.pos, map);
    writeMap(state, second, map);
    state->procPool->free(state->procPool, map);
    const int64_t longest = p.pos.rowLength > p.quad.rowLength ? p.pos.rowLength : p.quad.rowLength;
    writeI32(ch, static_cast<int32_t>(longest));
    TwvDebugTimingMessage(state, "Sent_position_map_to_grid", 25);
    return 0;
}

/* =============================================================== Rows */

QovStatus sendOnePositionAndScenCf(RGRDStr* state, int32_t quad, int32_t* cashFlows, int32_t rowNumber,
                                   int32_t rowTotal) {
    TwvPositions& p = state->gridClient.positions;
    QovGridChannel* ch = state->gridChannel;
    *cashFlows = 0;
    const TwvPosVarSet& set = quad != 0 ? p.quad : p.pos;
    const int32_t length = static_cast<int32_t>(set.rowLength);
    // A row goes out as its length and then its bytes. sendPositions puts -1 or 0 in the place of
    // the length for a batch mark or the end, so a real row needs a positive length.
    QovStatus st = writeI32(ch, length);
    if (st == QOV_OK) st = ch->write(ch, set.row, length);
    if (st != QOV_OK) return st;
    // Scenario cash flows follow the row directly and are tied to it by its InstID text; quadratic
    // rows have none.
    if (quad == 0 && state->options.runType == TWV_TASK_PRICE) {
        if (state->debugFlag != 0 && rowTotal > 0) {
            // About ten debug lines for a run and no more than one for every second row: 100 rows
            // log each 10th, 25 rows each 2nd.
            const int32_t every = rowTotal / 10 > 2 ? rowTotal / 10 : 2;
            if (rowNumber % every == 0 || rowNumber == rowTotal) {
                xpslog("DEBUG:[sendOnePositionAndScenCf][calling TwvSendScenCfDataForOnePos][rowIdx:%d][nRows:%d]"
                       "[isQuad:%d]",
                       rowNumber, rowTotal, 0);
            }
        }
        const int32_t id = p.idxInstId;
        const char* key = id >= 0 ? reinterpret_cast<const char*>(set.row + set.offsets[id]) : nullptr;
        *cashFlows = TwvSendScenCfDataForOnePos(state, key, id >= 0 ? set.info[id].attr[0] : 0);
    }
    return QOV_OK;
}

/*
** The table loop: each row copied into the reset row, the Product and Id
** copies, the type defaults, the filter, the send; notes every s rows and
** at the last, a batch mark and a journal relay every b rows, a timed
** progress row every r rows; then the two end zeros.
*/
int32_t TwvCheckPositionTypes(RGRDStr* state) {
    TwvPositions& p = state->gridClient.positions;
    TwvPosVarSet& set = p.pos;
    // Without a table, a type variable or known types there is nothing to compare with, and the
    // result is 0.
    if (p.table == nullptr || p.columnGet == nullptr || p.idxInstType < 0 || p.typeSlots == 0) return 0;
    const int32_t typeWidth = set.info[p.idxInstType].attr[0];
    int32_t bad = 0;
    xbyrwnd(p.table, 66);
    for (int32_t v = 1; bad == 0; ++v) {
        if (xybyget(p.table) != XO_OK) break;
        std::memcpy(set.row, set.initRow, static_cast<size_t>(set.rowLength));
        xyvget(p.columnGet, set.row);
        // The same copies as in sendPositions, so the type checked here is the one that would be
        // sent.
        if (p.idxProduct >= 0) copyText(set, p.idxProduct, p.idxInstType);
        if (p.idxId >= 0 && p.idxInstId >= 0) copyText(set, p.idxId, p.idxInstId);
        const char* type = reinterpret_cast<const char*>(set.row + set.offsets[p.idxInstType]);
        if (typeOfRow(p, type, typeWidth) != nullptr) continue;
        int32_t tl = typeWidth;
        while (tl > 0 && (type[tl - 1] == ' ' || type[tl - 1] == '\0')) --tl;
        const int32_t idIndex = p.idxInstId >= 0 ? p.idxInstId : p.idxId;
        const char* id = idIndex >= 0 ? reinterpret_cast<const char*>(set.row + set.offsets[idIndex]) : "";
        // A numeric identifier gets length 0 and is printed as empty, because its cell holds a
        // binary number and not text.
        int32_t il = idIndex >= 0 && set.info[idIndex].kind == TWV_NAMEINFO_CHAR ? set.info[idIndex].attr[0] : 0;
        while (il > 0 && (id[il - 1] == ' ' || id[il - 1] == '\0')) --il;
        xpmlog(QOVS_GROUP_HOST, QOVS_MSG_POSTYPE, "row %d, InstID '%.*s', instrument type '%.*s'", v, static_cast<int>(il),
               id, static_cast<int>(tl), type);
        bad = 1;
    }
    // Leaves the table at its start again for the next reader, also after a bad row.
    xbyrwnd(p.table, 66);
    return bad;
}

QovStatus sendPositions(RGRDStr* state) {
    TwvPositions& p = state->gridClient.positions;
    QovGridChannel* ch = state->gridChannel;
    QovStatus result = QOV_OK;
    // The perturbations are compiled only after the filter is set up. If either step fails no row
    // is sent, but the two closing zeros still go out before the failure status is returned.
    const bool setUp = TwvPortfSetupProcFilter(state) == 0 && TwvCompileBasePortPerts(state) == 0;
    const int32_t n = p.positionCount;
    // About ten notes for a run: 95 rows give a note each 9 rows, 5 rows a single one at the end.
    // The limits below keep 0 from reaching the remainder operations in the loop.
    int32_t s = n / 10 == 0 ? n : n / 10;
    int32_t b = s;
    // This option changes the distance of the batch marks alone; the notes keep their own step.
    if ((state->runInfo.traceLevel & 0x1u) != 0 && state->runOptions.stressBatchSize > 0)
        b = state->runOptions.stressBatchSize;
    /* a count of 0 or -1 must not stop the notes or the marks from coming */
    if (s < 1) s = 1;
    if (b < 1) b = 1;
    const int32_t r = state->nodesInUse > 1 ? state->nodesInUse : 1;
    auto* progress = static_cast<RskPrgDs*>(state->progressTable);
    TwvProgressRow(state, "TWV_SENDING_POSITIONS", "TWV_SEND_POS_INIT", 4018, 1, n + 1, 0);
    if (!setUp) {
        result = kSetupFailed;
    } else if (p.table == nullptr) {
        // The reader sends all its rows itself and this branch returns in both cases, so neither
        // the closing zeros nor the new count below apply to it.
        const int32_t rc = twvpdsSendPositions(state);
        if (rc != 0) {
            TwvProgressRow(state, "TWV_SENDING_POSITIONS", "TWV_SEND_POS_ERR", 4021, 0, n + 1, 1);
            xpmlog(kGroup, 160, nullptr);
            return static_cast<QovStatus>(rc);
        }
        TwvProgressRow(state, "TWV_SENDING_POSITIONS", "TWV_SEND_POS_FINI", 4020, n + 1, n + 1, 0);
        return QOV_OK;
    } else {
        p.sent = 0;
        p.filteredOut = 0;
        int64_t cashFlows = 0;
        RskPrgTimer timer{};
        TwvPosVarSet& set = p.pos;
        xbyrwnd(p.table, 66);
        // v counts the rows read, including those the filter drops, and the loop ends when the
        // table does; n serves for notes and progress.
        for (int32_t v = 1;; ++v) {
            if (xybyget(p.table) != XO_OK) break;
            // A cell without a column, or one filled by a copy or default, would otherwise carry
            // its value over from the row before.
            std::memcpy(set.row, set.initRow, static_cast<size_t>(set.rowLength));
            xyvget(p.columnGet, set.row);
            // The order matters: the copies settle type and identifier, the defaults are chosen by
            // that type, and the filter then judges the row with its defaults filled in.
            if (p.idxProduct >= 0 && p.idxInstType >= 0) copyText(set, p.idxProduct, p.idxInstType);
            if (p.idxId >= 0 && p.idxInstId >= 0) copyText(set, p.idxId, p.idxInstId);
            if (p.typeDefaults != 0) applyTypeDefaults(p);
            if (TwvPortfProcFiltered(state) != 0) {
                ++p.filteredOut;
            } else {
                int32_t cf = 0;
                const QovStatus st = sendOnePositionAndScenCf(state, 0, &cf, v, n);
                if (st != QOV_OK) {
                    TwvProgressRow(state, "TWV_SENDING_POSITIONS", "TWV_SEND_POS_ERR", 4021, v, n + 1, 1);
                    xpmlog(kGroup, 160, nullptr);
                    // Returns without the closing zeros, since the channel itself has failed.
                    return st;
                }
                cashFlows += cf;
                ++p.sent;
            }
            if (v % s == 0 || v == n) {
                if (cashFlows != 0) xpmlog(kGroup, 2513, "%d %d %lld", v, n, static_cast<long long>(cashFlows));
                else xpmlog(kGroup, 141, "%d %d", v, n);
            }
            // Counted on rows read, so a mark can come after rows that were all filtered out. The
            // -1 stands where a row length would, and the journals are read right after it.
            if (v % b == 0) {
                writeI32(ch, -1);
                TwvReadJournalsFromGrid(state);
            }
            if (v % r == 0 && progress != nullptr)
                rskPrgDsWriteTimed(progress, &timer, "TWV_SENDING_POSITIONS", "TWV_SEND_POS_SENT", 4019, v, n + 1);
        }
    }
    // A 0 in the place of a row length ends the rows.
    writeI32(ch, 0);
    writeI32(ch, 0);
    // Gives the rows in the table and the rows sent: with 100 rows and 30 dropped the note says
    // 100 and 70.
    if (setUp && p.filteredOut > 0) xpmlog(kGroup, 603, "%d %lld", n, static_cast<long long>(p.sent));
    // From here on the position count is the number of rows sent, 70 in that example, and no
    // longer the size of the table.
    p.positionCount = static_cast<int32_t>(p.sent);
    TwvProgressRow(state, "TWV_SENDING_POSITIONS", "TWV_SEND_POS_FINI", 4020, n + 1, n + 1, 0);
    return result;
}
