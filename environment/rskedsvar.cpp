/*
** Variables in the environment: the variable row with its coded columns
** and inverted position bytes, and its five item kinds (dimensions, array
** elements, reference-map pairs, categories, time grids), written from and
** loaded into the host risk engine's variable. Callers: the kind tables
** (kinds 11 to 16).
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

/* Row offsets of JQX_VARIABLE. */
constexpr int32_t kKind = 841;
constexpr int32_t kGroup = 851;
// Data type and role, like the kind, take 10 bytes: one letter and up to nine digits. That is why
// the load reads nine characters from the second byte.
constexpr int32_t kDataType = 883;
constexpr int32_t kRole = 893;
constexpr int32_t kFormat = 903;
constexpr int32_t kLength = 936;
constexpr int32_t kVolScale = 944;
constexpr int32_t kCurrency = 952;
constexpr int32_t kCurrencyFrom = 955;
// The codes with two letters take 3 bytes, which leaves one digit: values from 0 to 9 fit.
constexpr int32_t kInterp = 958;
constexpr int32_t kLowerType = 961;
constexpr int32_t kLowerValue = 968;
constexpr int32_t kUpperType = 976;
constexpr int32_t kUpperValue = 984;
constexpr int32_t kExtrap = 992;
constexpr int32_t kBaseVar = 995;
constexpr int32_t kCurrencyVar = 1027;
// One byte, '1' when set. The four flags from 1072 to 1075 are stored the other way round, with
// '0' when set.
constexpr int32_t kDrop = 1059;
constexpr int32_t kLevel = 1060;
constexpr int32_t kComputation = 1063;
constexpr int32_t kRollup = 1066;
constexpr int32_t kSetting = 1069;
constexpr int32_t kFx = 1072;
constexpr int32_t kHolding = 1073;
constexpr int32_t kShort = 1074;
constexpr int32_t kAlpos = 1075;
constexpr int32_t kVersion = 1076;

/* Item rows: parent at 0, item name at 32, time at 64, further columns from 73 or 80. */
constexpr int32_t kItemName = 32;
constexpr int32_t kItemTime = 64;

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

/* Letters then the decimal text of v. */
void code(KindTable* t, int32_t off, const char* letters, int32_t v) {
    // The number follows the letters directly: "K" with 12 gives K12. The letters are copied
    // without their NUL.
    const int32_t n = static_cast<int32_t>(std::strlen(letters));
    std::memcpy(col(t, off), letters, static_cast<size_t>(n));
    wzcichr(v, col(t, off + n));
}

/* The number in len characters at off; false when it is not a whole number. */
bool number(KindTable* t, int32_t off, int32_t len, int32_t* out) {
    const double v = wzrlchr(col(t, off), len);
    // The range is checked before the conversion, which would be undefined for a larger value. On
    // false the target is not touched, so the caller's earlier value stays.
    if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 2147483647.0) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

int32_t stripped(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

// Blank means made up of blanks and NULs alone, so a cleared column counts whichever of the two
// filled it.
bool blank(const char* p, int32_t n) { return stripped(p, n) == 0; }

// Clips to the column width but does not pad, so callers rely on the row having been reset or
// filled beforehand.
void put(KindTable* t, int32_t off, const NameValue& nv, int32_t width) {
    if (nv.text == nullptr || nv.length <= 0) return;
    std::memcpy(col(t, off), nv.text, static_cast<size_t>(nv.length > width ? width : nv.length));
}

/* The common item columns of a row of parent's item; the item name at 32. */
void itemRow(KindTable* t, RiskObjectHeader* parent, const NameValue* item, int32_t versionOff, int32_t upcase) {
    // The reset wipes the whole row, so callers must write their own columns after this call.
    // versionOff differs by item kind because the kind's own columns come before it: 73, 91, 105
    // or 137.
    rskedsResetDS(t);
    addFP_SimpleList(t, parent, item, col(t, 0), col(t, kItemName), reinterpret_cast<double*>(t->row + kItemTime),
                     col(t, versionOff), upcase);
}

// The object is itself the variable, with the header at its start, and not a payload hanging off
// the header.
RiskVariable* var(RiskObjectHeader* o) { return reinterpret_cast<RiskVariable*>(o); }

}  // namespace

extern "C" {

/* Write a variable's row, then its five item kinds in order; the first failing status. */
int32_t addFP_VARIABLE(KindTable* t, RiskObjectHeader* o) {
    // Columns are filled from the keys outward, and the row is added before any item kind is
    // saved. A failure at any stage skips all that follow.
    if (t == nullptr || o == nullptr) return 1;
    RiskVariable* v = var(o);
    int32_t rc = rskedsDefCopyKeysToBuf(t, o);
    if (rc == 0)
        rc = fillRowBufFromObj_POBJF(t, o, col(t, 0), col(t, 32), col(t, 64), col(t, 320),
                                     reinterpret_cast<double*>(t->row + 832), col(t, kVersion));
    if (rc != 0) return rc;
    code(t, kKind, "K", v->kind);
    // The group has a length of its own and is clipped to the 32 bytes of its column.
    if (v->groupLen > 0) std::memcpy(col(t, kGroup), v->group, static_cast<size_t>(v->groupLen > 32 ? 32 : v->groupLen));
    code(t, kDataType, "D", v->dataType);
    code(t, kRole, "R", v->role);
    put(t, kFormat, v->format, 32);
    rskRowSetNum(t->row, kLength, v->valueLength);
    rskRowSetNum(t->row, kVolScale, v->volTimescale);
    // Currencies are exactly three bytes wide; an empty one leaves its column as it was.
    if (v->currency[0] != '\0') std::memcpy(col(t, kCurrency), v->currency, 3);
    if (v->currencyFrom[0] != '\0') std::memcpy(col(t, kCurrencyFrom), v->currencyFrom, 3);
    code(t, kInterp, "IT", v->interpolation);
    code(t, kLowerType, "ET", v->lowerType);
    rskRowSetNum(t->row, kLowerValue, v->lowerValue);
    code(t, kUpperType, "ET", v->upperType);
    rskRowSetNum(t->row, kUpperValue, v->upperValue);
    code(t, kExtrap, "XT", v->extrapolation);
    put(t, kBaseVar, v->baseVariable, 32);
    put(t, kCurrencyVar, v->currencyVariable, 32);
    *col(t, kDrop) = v->drop ? '1' : '0';
    code(t, kLevel, "ML", v->measurementLevel);
    code(t, kComputation, "CT", v->computation);
    code(t, kRollup, "RU", v->rollup);
    code(t, kSetting, "SM", v->settingMethod);
    *col(t, kFx) = v->fx ? '0' : '1';
    *col(t, kHolding) = v->holding ? '0' : '1';
    *col(t, kShort) = v->shortPosition ? '0' : '1';
    *col(t, kAlpos) = v->alpos ? '0' : '1';
    rc = rskedsDefAdd(t, o);
    // Kinds 12 to 16 are dimensions, array elements, reference pairs, categories and time grids.
    for (int32_t child = 12; rc == 0 && child <= 16; ++child) rc = rskedsSaveChildTable(t, child, o);
    return rc;
}

/*
** Load a variable from its row (and, completely, its item kinds): coded
** columns that are not numbers, kind or data type 999, role 999 outside
** kind 12, a format or currency refused or a missing counterparty or
** mitigation context give 8.
*/
int32_t loadFP_VARIABLE(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    RiskVariable* v = var(o);
    if (!headerOnly) {
        rskvafc(s, v);
        o->loadState = RSK_LOAD_HEADER;
    }
    const char* r = col(t, 0);
    int32_t rc = loadFP_POBJF(t, o, headerOnly, r, r + 32, r + 64, rskRowNum(t->row, 832), r + 320);
    if (rc != 0) return rc;
    // A row with D in byte 840 ends the load with success before any coded column is read, so
    // kind, data type and role are left alone.
    if (*col(t, 840) == 'D') return 0;
    int32_t kind = 0, dataType = 0, role = 0;
    // Starting one byte in skips the letter: K12 is read as 12.
    if (!number(t, kKind + 1, 9, &kind)) return 8;
    if (kind == 999) {
        rskmlog(&s->msgContext, 667, 3140, 10, col(t, kKind), static_cast<int32_t>(o->name.length), o->name.text);
        return 8;
    }
    if (!number(t, kDataType + 1, 9, &dataType)) return 8;
    if (dataType == 999) {
        rskmlog(&s->msgContext, 667, 3141, 10, col(t, kDataType), static_cast<int32_t>(o->name.length), o->name.text);
        return 8;
    }
    // Kind and data type are stored together once both have passed, so a refused row changes
    // neither.
    v->kind = kind;
    v->dataType = dataType;
    rskcdst(dataType, &v->typeDesc);
    rskvar_get_yxutype(dataType, v);
    // The group is blank-padded to 32 bytes, while groupLen keeps the length without the padding.
    std::memset(v->group, ' ', 32);
    v->groupLen = static_cast<int16_t>(stripped(col(t, kGroup), 32));
    std::memcpy(v->group, col(t, kGroup), static_cast<size_t>(v->groupLen));
    if (!number(t, kRole + 1, 9, &role)) return 8;
    if (role == 999) {
        // The test uses the kind as read from the row. For kind 12 the role 999 is replaced by
        // 910; for other kinds it is refused.
        if (kind != 12) {
            rskmlog(&s->msgContext, 667, 3141, 10, col(t, kRole), static_cast<int32_t>(o->name.length), o->name.text);
            return 8;
        }
        role = 910;
    }
    // Role 204 forces kind 7 whatever the row says. The later tests for kinds 11 and 12 look at
    // v->kind, so such a variable skips both contexts.
    if (role == 204) v->kind = 7;
    v->role = role;
    // A header load ends with kind, data type, group and role set, but without lengths, format,
    // currencies or items.
    if (headerOnly) return 0;
    const double len = rskRowNum(t->row, kLength);
    // A missing length counts as 0, since a non-finite double must not be converted to an integer.
    const int32_t valueLength = std::isfinite(len) ? static_cast<int32_t>(len) : 0;
    rskvar_get_sizes(dataType, valueLength, v, RiskSizeRec{7, {0, 0, 0, 0, 0}});
    rskvar_set_flags_role(s, v);
    if (rskvar_get_format(s, col(t, kFormat), stripped(col(t, kFormat), 32), v) != 0) return 8;
    v->volTimescale = rskRowNum(t->row, kVolScale);
    NameValue cur{3, 3, col(t, kCurrency)}, from{3, 3, col(t, kCurrencyFrom)};
    if (rskvar_get_currency(s, &cur, v, v->currency) != 0) return 8;
    if (rskvar_get_currency(s, &from, v, v->currencyFrom) != 0) return 8;
    // The interpolation code must be present, while the bound types and the extrapolation below
    // may be blank.
    if (!number(t, kInterp + 2, 1, &v->interpolation)) return 8;
    v->lowerType = 0;
    if (!blank(col(t, kLowerType), 3) && !number(t, kLowerType + 2, 1, &v->lowerType)) return 8;
    v->lowerValue = rskRowNum(t->row, kLowerValue);
    if (!blank(col(t, kUpperType), 3) && !number(t, kUpperType + 2, 1, &v->upperType)) return 8;
    v->upperValue = rskRowNum(t->row, kUpperValue);
    if (!blank(col(t, kExtrap), 3) && !number(t, kExtrap + 2, 1, &v->extrapolation)) return 8;
    // The names are pointed at the variable's own buffers before rskname fills them, because the
    // row's text does not last beyond this row.
    v->baseVariable = NameValue{32, 0, v->baseBuf};
    v->currencyVariable = NameValue{32, 0, v->currencyVarBuf};
    rskname(s, &v->baseVariable, col(t, kBaseVar), stripped(col(t, kBaseVar), 32));
    rskname(s, &v->currencyVariable, col(t, kCurrencyVar), stripped(col(t, kCurrencyVar), 32));
    v->drop = *col(t, kDrop) == '1';
    // Each of these is a single digit after two letters; the first one that is not a number stops
    // the chain and refuses the row.
    if (!number(t, kLevel + 2, 1, &v->measurementLevel) || !number(t, kComputation + 2, 1, &v->computation) ||
        !number(t, kRollup + 2, 1, &v->rollup) || !number(t, kSetting + 2, 1, &v->settingMethod))
        return 8;
    // A byte that is neither '0' nor '1', such as a blank, turns these three on but leaves alpos
    // off, because alpos asks for an exact '0'.
    v->fx = *col(t, kFx) != '1';
    v->holding = *col(t, kHolding) != '1';
    v->shortPosition = *col(t, kShort) != '1';
    v->alpos = *col(t, kAlpos) == '0';
    // loadFP_VARIABLE_TG refuses a second grid without a dimension by this flag, so it must be
    // cleared before the grids load, or loading the same variable again would fail.
    v->flags = static_cast<uint8_t>(v->flags & ~RSK_VAR_SINGLE_GRID);
    if (v->kind == 11) {
        if (!initialize_cptycon(s)) {
            rskmlog(&s->msgContext, 598, 7720);
            return 8;
        }
        // -1 stands for no slot. Role 902 takes the next free offset and moves it on by its value
        // size: with the offset at 16 and a size of 8, the slot is 16 and the next one starts at
        // 24. The slots therefore depend on the order in which variables load.
        v->cptySlot = -1;
        if (role == 902) {
            v->cptySlot = s->cptyOffset;
            s->cptyOffset += v->valueSize;
            s->cptyTotal += v->valueSize;
        }
    }
    if (v->kind == 12 && !initialize_mitcon(s)) {
        rskmlog(&s->msgContext, 598, 321);
        return 8;
    }
    // The time grids of kind 16 wait until singleGrid has its buffer. Coming last also decides
    // arrayByGrid: the array loader sets it to 0 and the grid loader then sets it to 1.
    for (int32_t child = 12; child <= 15; ++child) {
        rc = rskedsLoadChildTable(t, child, o);
        if (rc != 0) return rc;
    }
    v->singleGrid = NameValue{32, 0, v->singleGridBuf};
    rc = rskedsLoadChildTable(t, 16, o);
    if (rc != 0) return rc;
    // Runs after all the items are in, and any failure becomes status 8.
    return rskvar_set_flags(s, v, v->rollup, v->computation) != 0 ? 8 : 0;
}

/* Dimensions: one row per dimension of the point in order; -1 without a point or dimensions. */
int32_t addFP_VARIABLE_DIM(KindTable* t, RiskObjectHeader* o) {
    RiskVariable* v = var(o);
    // The next call takes the point alone, so the point itself remembers how far the walk has
    // come; a second walk over the same point must not start inside this loop.
    RiskDimension* d = get_first_dimension_in_point(v->point);
    if (d == nullptr) return -1;
    int32_t sum = 0;
    for (; d != nullptr; d = get_next_dimension_in_point(v->point)) {
        // The name is clipped to 32 characters here, before it is placed in the row.
        NameValue n{d->nameLen, d->nameLen > 32 ? 32 : d->nameLen, d->name};
        itemRow(t, o, &n, 91, 0);
        rskRowSetNum(t->row, 80, d->value);
        // Writes TG and the unit digit from byte 88, so the digit lands at 90, where the load
        // reads it.
        code(t, 88, "TG", d->unit);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

// Runs once per row. The first row allocates the point and later rows add to it, so the dimensions
// build up in row order.
int32_t loadFP_VARIABLE_DIM(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskSession* s = t->store->session;
    RiskVariable* v = var(o);
    if (v->point == nullptr && allocate_point(s, &v->point) != 0) return 1;
    int32_t unit = 0;
    if (!number(t, 90, 1, &unit)) return 8;
    // The units accepted are 0 to 5; any other digit is reported and refused.
    if (unit < 0 || unit > 5) {
        rskmlog(&s->msgContext, 667, 5000, unit);
        return 8;
    }
    return insert_dimension_into_point(s, v->point, col(t, kItemName), stripped(col(t, kItemName), 32), unit, &o->name,
                                       rskRowNum(t->row, 80));
}

/* Array elements, upper-cased, in list order; -1 when they come from a time grid. */
int32_t addFP_VARIABLE_ARR(KindTable* t, RiskObjectHeader* o) {
    RiskVariable* v = var(o);
    // The test looks at the first slot alone, since slots are filled from 0 upwards.
    if (v->slots[0].grid != nullptr) return -1;
    int32_t sum = 0;
    for (RiskNameNode* n = v->elements; n != nullptr; n = n->next) {
        itemRow(t, o, &n->name, 73, 1);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

// Adds one element per row and marks the array as not coming from a grid; a grid row loaded
// afterwards reverses that mark.
int32_t loadFP_VARIABLE_ARR(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskVariable* v = var(o);
    NameValue n{32, stripped(col(t, kItemName), 32), col(t, kItemName)};
    const int32_t rc = rskarya(t->store->session, v, &n);
    v->arrayByGrid = 0;
    return rc;
}

/* Reference-map pairs numbered from 1; -1 without pairs. */
int32_t addFP_VARIABLE_REF(KindTable* t, RiskObjectHeader* o) {
    RiskVariable* v = var(o);
    if (v->pairCount <= 0) return -1;
    int32_t sum = 0;
    // The map is a flat list with two nodes per pair, so the walk moves two nodes at a time: A, B,
    // C, D gives row 1 with A and B and row 2 with C and D. A last node without a partner ends the
    // loop.
    RiskNameNode* n = v->refMap;
    for (int32_t i = 1; i <= v->pairCount && n != nullptr && n->next != nullptr; ++i, n = n->next->next) {
        // Twelve characters hold any 32-bit number with its sign and a closing NUL.
        char num[12];
        const int32_t nl = wzcichr(i, num);
        // The pair's number serves as the item name. The load does not read it; it takes just the
        // two names at 73 and 105.
        NameValue pair{nl, nl, num};
        itemRow(t, o, &pair, 137, 0);
        put(t, 73, n->name, 32);
        put(t, 105, n->next->name, 32);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

// Pairs are added in the order the rows arrive, since the number in the name column plays no part.
int32_t loadFP_VARIABLE_REF(KindTable* t, RiskObjectHeader* o, int32_t) {
    NameValue a{32, stripped(col(t, 73), 32), col(t, 73)}, b{32, stripped(col(t, 105), 32), col(t, 105)};
    return rskvara(t->store->session, var(o), &a, &b);
}

/* Categories as stored, in list order; -1 without categories. */
int32_t addFP_VARIABLE_CAT(KindTable* t, RiskObjectHeader* o) {
    RiskVariable* v = var(o);
    if (v->categoryCount <= 0) return -1;
    int32_t sum = 0;
    RiskNameNode* n = v->categories;
    // Stops at the count or at the end of the list, whichever comes first, so a count larger than
    // the list cannot run past it.
    for (int32_t i = 0; i < v->categoryCount && n != nullptr; ++i, n = n->next) {
        itemRow(t, o, &n->name, 73, 0);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

// Passes a view of the row's name column, with its trailing blanks left out of the length.
int32_t loadFP_VARIABLE_CAT(KindTable* t, RiskObjectHeader* o, int32_t) {
    NameValue n{32, stripped(col(t, kItemName), 32), col(t, kItemName)};
    return rskvarb(t->store->session, var(o), &n);
}

/* The single time grid (blank dimension) and the grids of dimensions; -1 without any. 0 once written. */
int32_t addFP_VARIABLE_TG(KindTable* t, RiskObjectHeader* o) {
    RiskVariable* v = var(o);
    const bool single = v->singleGrid.text != nullptr && v->singleGrid.length > 0;
    // With neither kind of grid there is nothing to write. A variable may also have both, and then
    // the single grid's row comes first.
    if (v->slots[0].grid == nullptr && !single) return -1;
    RiskSession* s = t->store->session;
    char up[32];
    if (single) {
        // n starts again at length 0 for each name, so the buffer up can be shared by all the
        // rows.
        NameValue n{32, 0, up};
        rskname(s, &n, v->singleGrid.text, v->singleGrid.length);
        itemRow(t, o, &n, 105, 1);
        rskedsDefAdd(t, o);
    }
    // Writes at most two grids, the same limit the load applies. The dimension at 73 is what tells
    // these rows from the single grid's, where it stays blank.
    for (int32_t i = 0; v->slots[0].grid != nullptr && i < v->slotCount && i < 2; ++i) {
        const RiskGridSlot& g = v->slots[i];
        NameValue n{32, 0, up};
        rskname(s, &n, g.grid->name.text, g.grid->name.length);
        itemRow(t, o, &n, 105, 1);
        put(t, 73, g.dimension, 32);
        rskedsDefAdd(t, o);
    }
    return 0;
}

int32_t loadFP_VARIABLE_TG(KindTable* t, RiskObjectHeader* o, int32_t) {
    // A row without a grid name is skipped as a success and leaves arrayByGrid unchanged.
    if (blank(col(t, kItemName), 32)) return 0;
    RiskSession* s = t->store->session;
    RiskVariable* v = var(o);
    v->arrayByGrid = 1;
    NameValue name{32, stripped(col(t, kItemName), 32), col(t, kItemName)};
    RiskObjectHeader* g = rsktgd(s, &name);
    // A null from either call ends the load with 1, before a slot is taken.
    if (g == nullptr || rssofiq(s, g) == nullptr) return 1;
    // The dimension column decides where the grid goes: a name puts it in the next free slot, a
    // blank makes it the single grid.
    const int32_t dl = stripped(col(t, 73), 32);
    if (dl > 0) {
        // There are two slots, so a third grid with a dimension is refused before the index could
        // run past them.
        if (v->slotCount >= 2) return 1;
        RiskGridSlot& slot = v->slots[v->slotCount++];
        slot.grid = g;
        // The dimension name is copied into the slot's own buffer, since the row is reused for the
        // next item.
        slot.dimension = NameValue{32, dl, slot.dimensionBuf};
        std::memcpy(slot.dimensionBuf, col(t, 73), static_cast<size_t>(dl));
        return 0;
    }
    // One grid without a dimension is allowed per load; the flag marks it as taken.
    if (v->flags & RSK_VAR_SINGLE_GRID) return 1;
    v->flags = static_cast<uint8_t>(v->flags | RSK_VAR_SINGLE_GRID);
    v->singleGridObject = g;
    // Copies the name into the buffer that loadFP_VARIABLE attached just before this item kind was
    // loaded.
    return rskname(s, &v->singleGrid, name.text, name.length) == 0 ? 0 : 1;
}

}  // extern "C"
