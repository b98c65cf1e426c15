/*
** The UI defaults a cube keeps for the interactive client: the UIDEFAULTS
** statement checked against what the cube holds and made the state's
** record, and the look-ups with which the GUI handlers turn the stored
** horizon numbers, class-variable names and statistic names into positions
** of the lists they send; and the cube's horizon-label table.
*/
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/front/twvpostparse.h"
#include "client/front/twvrecords.h"
#include "client/front/twvenv.h"
#include "client/front/twvstmtrec.h"
#include "client/front/twvuidflt.h"
#include "client/grid/twvcolinfo.h"
#include "client/grid/twvinputds.h"
#include "grid/control/ostrelstatnames.h"
#include "qov/tables.h"
#include "qovtwvutil.h"
#include "twvgui.h"

namespace {

// Accepted beside the grid's own columns in checkColumns, which tells these two arrays from pool
// copies by address, so the same objects have to be used for adding and for comparing.
constexpr char kQuads1[] = "_TWV_QUADS_1_";
constexpr char kQuads2[] = "_TWV_QUADS_2_";

// Stops at the first UIDEFAULTS item, so a later one in the list has no effect. The result points
// into the state's own list and is not the caller's to free.
TwvUiDefaults* uiStatement(RGRDStr* state) {
    for (TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next)
        if (i->kind == TWV_ITEM_UIDEFAULTS) return &i->ui;
    return nullptr;
}

/* Bytes of a name-info record's name without trailing blanks. */
int32_t infoNameLength(const NameInfo& v) {
    // The name field holds up to 32 bytes and may lack a NUL, hence the bound. An all-blank name
    // gives 0, and "AGE  " gives 3.
    int32_t n = 0;
    while (n < 32 && v.name[n] != '\0') ++n;
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

/* A pool copy of the record's name, NUL-terminated; null without memory. */
char* infoName(RGRDStr* state, const NameInfo& v) {
    const int32_t n = infoNameLength(v);
    char* copy = twvPoolArray<char>(state, n + 1);
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, v.name, static_cast<size_t>(n));
    copy[n] = '\0';
    return copy;
}

// Reports without changing the list: 865 for each number the cube lacks, then one listing of the
// horizons it has. An unknown number therefore stays in the statement, and TwvGetUIDfltHorizons
// passes over it later.
void checkHorizons(RGRDStr* state, const TwvIntList& list) {
    const RgrdHorizons& h = state->queryResults.horizons;
    bool unknown = false;
    for (int32_t i = 0; list.values != nullptr && i < list.count; ++i) {
        bool known = false;
        for (int32_t k = 0; h.values != nullptr && k < h.count && !known; ++k) known = h.values[k] == list.values[i];
        if (known) continue;
        xpmlog(TWV_MSG_GROUP, 865, "%d", list.values[i]);
        unknown = true;
    }
    if (!unknown) return;
    char text[TWV_JOIN_BYTES] = {};
    int32_t len = 0;
    for (int32_t k = 0; h.values != nullptr && k < h.count; ++k) {
        // snprintf returns the length it wanted, which may be more than it stored, so len is
        // tested before each further write. That keeps the size passed below from wrapping round.
        // Horizons 10 and 250 give "10, 250", with len going from 2 to 7.
        if (k > 0 && len + 10 >= TWV_JOIN_BYTES) break;
        const int written =
            std::snprintf(text + len, sizeof text - static_cast<size_t>(len), k == 0 ? "%d" : ", %d", h.values[k]);
        if (written < 0) break;
        len += written;
    }
    xpmlog(TWV_MSG_GROUP, 866, nullptr);
    if (len > 0) xpmlog(TWV_MSG_GROUP, 867, "%s", text);
}

void checkOutVars(RGRDStr* state, TwvNameList& list) {
    int32_t count = 0;
    char** names = nullptr;
    // A nonzero status drops the check without a message from here, and the names array is then
    // left alone.
    if (getValidUIOutvars(state, &count, &names) != 0) return;
    int32_t valid = 0;
    // Closes the gaps in place: A, empty, B becomes A, B with valid 2. valid cannot run ahead of
    // i, so no unread entry is overwritten.
    for (int32_t i = 0; i < count; ++i)
        if (names[i] != nullptr && names[i][0] != '\0') names[valid++] = names[i];
    // The result is not taken over into list.count, unlike in checkColumns.
    TwvValidateListNames(state, list.count, list.names, valid, names, 868, 869, 870, 0);
    twvPoolFree(state, names);
}

// Compares with the cube's key variables when there are any, else with the cross class variables.
// The candidates are pool copies that live just for this check.
void checkClassVars(RGRDStr* state, TwvNameList& list) {
    const RgrdClassVars& c = state->classVars;
    const bool cube = c.keyCount > 0 && c.keyNameInfo != nullptr;
    const int32_t n = cube ? c.keyCount : c.crossCount;
    // Asks for at least one slot, so that having no class variables still gives a usable array and
    // the list is checked against zero names.
    char** names = twvPoolArray<char*>(state, n > 0 ? n : 1);
    if (names == nullptr) return;
    int32_t valid = 0;
    for (int32_t i = 0; i < n; ++i) {
        char* name = nullptr;
        if (cube) {
            name = infoName(state, c.keyNameInfo[i]);
        } else if (c.crossVars != nullptr && c.crossVars[i] != nullptr && c.crossVars[i]->nameLength > 0) {
            const TwvCrossClassVar& v = *c.crossVars[i];
            name = twvPoolArray<char>(state, v.nameLength + 1);
            if (name != nullptr) std::memcpy(name, v.name, static_cast<size_t>(v.nameLength));
        }
        // Only non-empty copies enter names, so the clean-up loop can free exactly the first valid
        // entries.
        if (name != nullptr && name[0] != '\0') names[valid++] = name;
        else twvPoolFree(state, name);
    }
    TwvValidateListNames(state, list.count, list.names, valid, names, 871, 872, 873, 0);
    for (int32_t i = 0; i < valid; ++i) twvPoolFree(state, names[i]);
    twvPoolFree(state, names);
}

// The one check here that stores a new count in the statement's list. TwvValidateUIDefaults reads
// that count afterwards, so a list brought down to 0 no longer asks for a record by itself.
void checkColumns(RGRDStr* state, TwvNameList& list) {
    // Has to come before the columns are read, since the candidates and the array size are taken
    // from g.
    TwvInitGlbCols(state);
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    // Two slots more than the columns, for the fixed names added after them.
    char** names = twvPoolArray<char*>(state, g.count + 2);
    if (names == nullptr) return;
    int32_t n = 0;
    for (int32_t j = 0; g.info != nullptr && j < g.count; ++j)
        if (g.info[j] != nullptr) names[n++] = infoName(state, *g.info[j]);
    names[n++] = const_cast<char*>(kQuads1);
    names[n++] = const_cast<char*>(kQuads2);
    int32_t valid = 0;
    // A column whose name could not be copied left a null entry. Dropping it here means the
    // remaining columns can still be checked.
    for (int32_t i = 0; i < n; ++i)
        if (names[i] != nullptr) names[valid++] = names[i];
    list.count = TwvValidateListNames(state, list.count, list.names, valid, names, 2163, 2164, 2165, 1);
    // Compares addresses, not text: the two constants are not pool memory and must not be freed,
    // while a column that happened to bear the same name would still be a copy to free.
    for (int32_t i = 0; i < valid; ++i)
        if (names[i] != kQuads1 && names[i] != kQuads2) twvPoolFree(state, names[i]);
    twvPoolFree(state, names);
}

// Reports only. The list of valid statistics is logged once, after the number of unknown names,
// and not at all when every name is known.
void checkStats(RGRDStr* state, const TwvNameList& list) {
    const int32_t unknown = validateStatisticNames(state, list.count, list.names, 805);
    if (unknown == 0) return;
    xpmlog(TWV_MSG_GROUP, 876, "%d", unknown);
    logValidStatNames(state);
}

// The lists go first because their heads are stored in the record itself. After this the pointer
// is dead, so anything to be kept must be copied out before the call.
void releaseRecord(RGRDStr* state, UIDefaults* ui) {
    QOVPool* pool = state->procPool;
    TwvReleaseUIDfltValues(pool, &ui->horizons.count, &ui->horizons.first, &ui->horizons.last);
    for (TwvUIDfltNameList* l : {&ui->outVars, &ui->classVars, &ui->portColumns, &ui->stats})
        TwvReleaseUIDfltNames(pool, &l->count, &l->first, &l->last);
    pool->free(pool, ui);
}

// Both names must be non-null and NUL-terminated, since their lengths come from strlen.
bool sameFold(const char* a, const char* b) {
    return twvSameNameFold(a, static_cast<int32_t>(std::strlen(a)), b, static_cast<int32_t>(std::strlen(b)));
}

/* The n entries found into *count and *found, or none (out given back to the pool): 0. */
int32_t handOver(QOVPool* pool, int32_t* out, int32_t n, int32_t* count, int32_t** found) {
    // With nothing found, *count and *found keep what the caller set, so the callers clear them
    // beforehand. Otherwise the array now belongs to whoever receives it and goes back to the same
    // pool.
    if (n == 0) {
        pool->free(pool, out);
        return 0;
    }
    *count = n;
    *found = out;
    return 0;
}

}  // namespace

// Runs the checks, builds a complete new record and only then replaces the installed one. The new
// statement replaces the old lists rather than adding to them; just the column count can carry
// over.
void TwvValidateUIDefaults(RGRDStr* state) {
    TwvUiDefaults* s = uiStatement(state);
    if (s == nullptr) return;
    if (s->horizons.count > 0) checkHorizons(state, s->horizons);
    if (s->outVars.count > 0) checkOutVars(state, s->outVars);
    if (s->classVars.count > 0) checkClassVars(state, s->classVars);
    if (s->portColumns.count > 0) checkColumns(state, s->portColumns);
    if (s->stats.count > 0) checkStats(state, s->stats);
    const TwvNameList* lists[] = {&s->outVars, &s->classVars, &s->portColumns, &s->stats};
    // Tests for nonzero, not for positive, because a negative maxQuads is a setting too: it resets
    // the column count. The list counts are read after the checks, as checkColumns may have
    // changed one.
    bool any = s->horizons.count != 0 || s->mtm != 0 || s->maxQuads != 0;
    for (const TwvNameList* l : lists) any = any || l->count != 0;
    // An empty statement leaves the installed record as it is.
    if (!any) return;
    QOVPool* pool = state->procPool;
    // The zero fill matters: the update calls below start from counts of 0 and null list heads.
    auto* ui = static_cast<UIDefaults*>(pool->alloc(pool, sizeof(UIDefaults), QOV_ALLOC_ZERO));
    if (ui == nullptr) {
        xpmlog(TWV_MSG_GROUP, 809, nullptr);
        // The lines below use ui without another test, so they depend on HandleXexit not
        // returning.
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    TwvUpdateUIDfltValues(pool, &ui->horizons.count, &ui->horizons.first, &ui->horizons.last, s->horizons.count,
                          s->horizons.values, 806);
    TwvUpdateUIDfltNames(pool, &ui->outVars.count, &ui->outVars.first, &ui->outVars.last, s->outVars.count,
                         s->outVars.names, 807);
    TwvUpdateUIDfltNames(pool, &ui->classVars.count, &ui->classVars.first, &ui->classVars.last, s->classVars.count,
                         s->classVars.names, 808);
    TwvUpdateUIDfltNames(pool, &ui->portColumns.count, &ui->portColumns.first, &ui->portColumns.last,
                         s->portColumns.count, s->portColumns.names, 5015);
    TwvUpdateUIDfltNames(pool, &ui->stats.count, &ui->stats.first, &ui->stats.last, s->stats.count, s->stats.names,
                         804);
    // A reference to the cube's pointer, so the assignment at the end installs the new record.
    UIDefaults*& installed = state->cubeDesc.uiDefaults;
    if (installed != nullptr) {
        // Must be read before the old record is released. With 4 installed, a maxQuads of 0 keeps
        // 4, 6 stores 6 and -1 stores 0.
        ui->rfColumnCount = installed->rfColumnCount;
        releaseRecord(state, installed);
    }
    ui->hideMtmFlag = s->mtm;
    if (s->maxQuads > 0) ui->rfColumnCount = s->maxQuads;
    else if (s->maxQuads < 0) ui->rfColumnCount = 0;
    installed = ui;
}

// Gives the first match in list order, or null for an empty list, a null name or no match. The
// entry still belongs to the list.
TwvUIDfltName* TwvFindUIDfltStr(TwvUIDfltName* head, const char* name) {
    for (TwvUIDfltName* n = head; n != nullptr && name != nullptr; n = n->next)
        if (n->name != nullptr && sameFold(n->name, name)) return n;
    return nullptr;
}

// Gives the first entry with this value, or null when there is none or the list is empty.
TwvUIDfltValue* TwvFindUIDfltInt(TwvUIDfltValue* head, int32_t value) {
    for (TwvUIDfltValue* n = head; n != nullptr; n = n->next)
        if (n->value == value) return n;
    return nullptr;
}

// Positions are 0-based and follow the order of the defaults, not of the cube: horizons 1, 10, 20
// with defaults 20, 1 give 2, 0. Defaults the cube lacks are left out. Returns 1 only when memory
// runs out; having no result is 0 with a count of 0.
int32_t TwvGetUIDfltHorizons(RGRDStr* state, QOVPool* pool, int32_t* count, int32_t** positions) {
    if (count == nullptr || positions == nullptr) return 0;
    *count = 0;
    *positions = nullptr;
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    const RgrdHorizons& h = state->queryResults.horizons;
    if (ui == nullptr || ui->horizons.count <= 0 || h.values == nullptr || h.count <= 0) return 0;
    auto* out = static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<size_t>(ui->horizons.count), 0));
    if (out == nullptr) {
        xpmlog(TWV_MSG_GROUP, 879, nullptr);
        return 1;
    }
    int32_t n = 0;
    // The array has horizons.count entries, so n is bounded by that count as well as by the end of
    // the list. Leaving the inner loop at the first match gives each default at most one entry.
    for (const TwvUIDfltValue* v = ui->horizons.first; v != nullptr && n < ui->horizons.count; v = v->next)
        for (int32_t k = 0; k < h.count; ++k)
            if (h.values[k] == v->value) {
                out[n++] = k;
                break;
            }
    return handOver(pool, out, n, count, positions);
}

// Works like TwvGetUIDfltHorizons, but on the cube's key variables. Cross class variables, which
// checkClassVars accepts when there are no keys, yield no positions here.
int32_t TwvGetUIDfltCCVars(RGRDStr* state, QOVPool* pool, int32_t* count, int32_t** indexes) {
    if (count == nullptr || indexes == nullptr) return 0;
    *count = 0;
    *indexes = nullptr;
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    const RgrdClassVars& c = state->classVars;
    if (ui == nullptr || ui->classVars.count <= 0 || c.keyNameInfo == nullptr || c.keyCount <= 0) return 0;
    auto* out = static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<size_t>(ui->classVars.count), 0));
    if (out == nullptr) {
        xpmlog(TWV_MSG_GROUP, 880, nullptr);
        return 1;
    }
    int32_t n = 0;
    for (const TwvUIDfltName* v = ui->classVars.first; v != nullptr && n < ui->classVars.count; v = v->next) {
        const auto len = static_cast<int32_t>(std::strlen(v->name));
        // The key's name is a blank-padded field, so its length comes from infoNameLength while
        // the default's comes from strlen.
        for (int32_t k = 0; k < c.keyCount; ++k)
            if (twvSameNameFold(c.keyNameInfo[k].name, infoNameLength(c.keyNameInfo[k]), v->name, len)) {
                out[n++] = k;
                break;
            }
    }
    return handOver(pool, out, n, count, indexes);
}

namespace {

/* The array of the environment a default output-variable name stands for, or null when it is no array variable. */
const twvrec::ArraySpec* defaultArray(RGRDStr* state, const char* name) {
    // The environment is searched only after the name is found flagged as an array among the
    // method's output variables, so an array that is no output variable is not picked up.
    const TwvOutVarSet& m = state->methodOutVars;
    const auto len = static_cast<int32_t>(std::strlen(name));
    for (int32_t i = 0; m.isArray != nullptr && m.outVarStrings != nullptr && i < m.outVarCount; ++i)
        if (m.isArray[i] != 0 && m.outVarStrings[i] != nullptr &&
            twvSameNameFold(m.outVarStrings[i], m.outVarLengths[i], name, len))
            return twvenv::findArray(state, name, len);
    return nullptr;
}

// Kept apart from defaultArray because null there has two meanings. TwvGetUIDfltOutVars matches a
// plain variable by its own name, but selects nothing for an array variable whose array is not
// found.
bool isArrayVariable(RGRDStr* state, const char* name) {
    const TwvOutVarSet& m = state->methodOutVars;
    const auto len = static_cast<int32_t>(std::strlen(name));
    for (int32_t i = 0; m.isArray != nullptr && m.outVarStrings != nullptr && i < m.outVarCount; ++i)
        if (m.isArray[i] != 0 && m.outVarStrings[i] != nullptr &&
            twvSameNameFold(m.outVarStrings[i], m.outVarLengths[i], name, len))
            return true;
    return false;
}

/* Append to out every offered position whose output variable is named name (len bytes) and is not there yet. */
void selectOffered(RGRDStr* state, int32_t offered, const int32_t* at, const char* name, int32_t len, int32_t* out,
                   int32_t* n) {
    // Two index spaces meet here: at[p] indexes the state's output variables, while out receives
    // p, the place in the offered list. With at holding 7, 3, the name of variable 3 appends 1.
    const TwvOutVarSet& s = state->outVars;
    for (int32_t p = 0; p < offered; ++p) {
        const int32_t v = at[p];
        // An offered index outside the variable table, or one without a name, is passed over and
        // does not shift the positions of the others.
        if (v < 0 || v >= s.outVarCount || s.outVarStrings == nullptr || s.outVarStrings[v] == nullptr) continue;
        if (!twvSameNameFold(s.outVarStrings[v], s.outVarLengths[v], name, len)) continue;
        bool held = false;
        // Two defaults can lead to the same variable, such as an array and one of its elements
        // named separately; the position is then entered once.
        for (int32_t k = 0; k < *n && !held; ++k) held = out[k] == p;
        if (!held) out[(*n)++] = p;
    }
}

}  // namespace

// Turns the default names into positions in the offered list at, in the order of the defaults. An
// array stands for all its elements. Returns 1 only when memory runs out.
int32_t TwvGetUIDfltOutVars(RGRDStr* state, QOVPool* pool, int32_t offered, const int32_t* at, int32_t* count,
                            int32_t** positions) {
    if (count == nullptr || positions == nullptr) return 0;
    *count = 0;
    *positions = nullptr;
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    if (ui == nullptr || ui->outVars.count <= 0 || offered <= 0 || at == nullptr) return 0;
    /* room for every result: one per plain name, one per element of each array found */
    int64_t room = 0;
    for (const TwvUIDfltName* v = ui->outVars.first; v != nullptr; v = v->next) {
        if (!isArrayVariable(state, v->name)) ++room;
        else if (const twvrec::ArraySpec* a = defaultArray(state, v->name)) room += a->elementCount;
    }
    /* a position is selected once, so no more than the offered ones */
    if (room > offered) room = offered;
    // When the defaults name only arrays that are not found, room is 0. One entry is requested all
    // the same, and handOver gives it back because n stays 0.
    auto* out = static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<size_t>(room > 0 ? room : 1), 0));
    if (out == nullptr) {
        xpmlog(TWV_MSG_GROUP, 881, nullptr);
        return 1;
    }
    int32_t n = 0;
    for (const TwvUIDfltName* v = ui->outVars.first; v != nullptr; v = v->next) {
        if (!isArrayVariable(state, v->name)) {
            selectOffered(state, offered, at, v->name, static_cast<int32_t>(std::strlen(v->name)), out, &n);
            continue;
        }
        const twvrec::ArraySpec* a = defaultArray(state, v->name);
        // Elements are numbered from 1, while the stored names start at index 0, hence k - 1. An
        // array of 3 is matched as three separate names.
        for (int32_t k = 1; a != nullptr && k <= a->elementCount; ++k) {
            char element[40] = {};
            int32_t len = 0;
            if (a->elements != nullptr) {
                // strnlen stops at the end of the field, so a name that fills it needs no NUL; the
                // length is passed along with the text.
                len = static_cast<int32_t>(strnlen(a->elements[k - 1].name, sizeof a->elements[k - 1].name));
                std::memcpy(element, a->elements[k - 1].name, static_cast<size_t>(len));
            } else {
                // Without stored element names, the name is made from the array's name and the
                // element number.
                len = qovtwvElementName(element, v->name, -1, k);
            }
            if (len > 0) selectOffered(state, offered, at, element, len, out, &n);
        }
    }
    return handOver(pool, out, n, count, positions);
}

// names and ids are parallel and hold offered entries each. Matches are split by id into built-in
// and user statistics, and every match is recorded twice: by its place among its own kind and by
// its place in the whole offered list.
int32_t TwvGetUIDfltStats(const UIDefaults* ui, QOVPool* pool, int32_t offered, const char* const* names,
                          const int32_t* ids, TwvUIDfltPicks* builtIn, TwvUIDfltPicks* user) {
    // Cleared before any return, so a caller finds empty picks both when there are no defaults and
    // when memory runs out.
    for (TwvUIDfltPicks* p : {builtIn, user})
        if (p != nullptr) *p = TwvUIDfltPicks{};
    if (ui == nullptr || ui->stats.count <= 0) return 0;
    const auto bytes = sizeof(int32_t) * static_cast<size_t>(ui->stats.count);
    // Two arrays per kind: 2 * kind holds places within the kind, 2 * kind + 1 places in the whole
    // list. Starting from null lets the failure path free just those already obtained.
    int32_t* arrays[4] = {};
    for (int32_t*& a : arrays) {
        a = static_cast<int32_t*>(pool->alloc(pool, bytes, 0));
        if (a == nullptr) {
            for (int32_t* b : arrays)
                if (b != nullptr) pool->free(pool, b);
            xpmlog(TWV_MSG_GROUP, 878, nullptr);
            return 1;
        }
    }
    int32_t counts[2] = {};
    // A default adds at most one entry, because the search ends at its first match. The array size
    // therefore relies on stats.count agreeing with the length of the list.
    for (const TwvUIDfltName* v = ui->stats.first; v != nullptr; v = v->next) {
        int32_t passed[2] = {};
        for (int32_t p = 0; p < offered; ++p) {
            const int32_t kind = ids[p] < TWV_BUILTIN_STATS ? 0 : 1;
            // Counted before the name is compared, so entries that do not match still take up a
            // place. With kinds built-in, user, built-in, user, a match at p = 3 has passed[1] = 2
            // and records 1 within its kind and 3 overall.
            ++passed[kind];
            if (names[p] == nullptr || !sameFold(names[p], v->name)) continue;
            arrays[2 * kind][counts[kind]] = passed[kind] - 1;
            arrays[2 * kind + 1][counts[kind]] = p;
            ++counts[kind];
            break;
        }
    }
    TwvUIDfltPicks* out[2] = {builtIn, user};
    for (int32_t k = 0; k < 2; ++k) {
        // Arrays without a match, or of a kind the caller did not ask for, go back to the pool;
        // the others pass to the caller.
        if (out[k] == nullptr || counts[k] == 0) {
            pool->free(pool, arrays[2 * k]);
            pool->free(pool, arrays[2 * k + 1]);
            continue;
        }
        *out[k] = TwvUIDfltPicks{counts[k], arrays[2 * k], arrays[2 * k + 1]};
    }
    return 0;
}

namespace {

/* The int32 horizon number of a table value: truncated; missing or outside the int32 range gives 0 (no horizon). */
int32_t labelHorizon(double v) {
    // Written as a negated range so that NaN, which fails both comparisons, also gives 0. The
    // limits lie one beyond int32 because truncation comes after: -2147483648.5 is still accepted
    // and becomes -2147483648, and 12.9 becomes 12.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
    return static_cast<int32_t>(v);
}

/* Find column name on the open table into desc: true when it has type; false after 964 when missing. */
bool labelColumn(RGRDStr* state, TwvHorizonLabelReader& r, const char* name, int32_t type, XoVarDesc* desc) {
    // On false, desc->type tells the cases apart: a missing column leaves the value the caller
    // preset, a column of the other type leaves 0. The table stays open then, and closing it is up
    // to the caller.
    XoTable* t = r.table.table;
    int32_t num = 0;
    if (xvfind(t, name, static_cast<int32_t>(std::strlen(name)), &num, 0) != 0) {
        xpmlog(TWV_MSG_GROUP, 964, "%s %s", name, r.table.member);
        return false;
    }
    if (xvname(t, num, desc) != 0) {
        // The table is closed first, as HandleXexit is not expected to come back to the caller's
        // own close.
        TwvCloseInputDataset(&r.table);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    if (desc->type == type) return true;
    desc->type = 0; /* found, of the other type */
    return false;
}

}  // namespace

// Takes the number of labels from the table and, when load is nonzero, the labels too. Once the
// table is open, each way out closes it, whether it was opened here or before the call.
void TwvReadHorizonLabelsDS(RGRDStr* state, RgrdCubeHeader* header, int32_t load) {
    if (header == nullptr || header->horizonLabelsTable.table == nullptr) return;
    auto& r = *static_cast<TwvHorizonLabelReader*>(header->horizonLabelsTable.table);
    // Neither an open table nor a member name to open: there is nothing to read.
    if (r.table.table == nullptr && r.table.member[0] == '\0') return;
    if (r.table.table == nullptr && TwvOpenInputDsForLoad(state, &r.table) != 0) return;
    if (r.table.table == nullptr) return;
    XoTable* t = r.table.table;
    int64_t rows = 0;
    xoinfo(t, XO_INFO_NOBS, &rows);
    XoVarDesc horizon{}, label{};
    // Must differ from 0, which labelColumn uses for a column of the wrong type. A type still at
    // -1 means the column is missing and 964 has already been logged.
    horizon.type = label.type = -1;
    bool ok = labelColumn(state, r, "HORIZON", XO_NUMERIC, &horizon);
    if (!ok && horizon.type == 0) xpmlog(TWV_MSG_GROUP, 2076, "%s %s", "HORIZON", r.table.member);
    if (ok) {
        // LABEL is looked up only once HORIZON is in order, so one call reports at most one of the
        // two columns.
        ok = labelColumn(state, r, "LABEL", XO_CHAR, &label);
        if (!ok && label.type == 0) xpmlog(TWV_MSG_GROUP, 2077, "%s %s", "LABEL", r.table.member);
    }
    if (!ok) {
        TwvCloseInputDataset(&r.table);
        return;
    }
    /* a table of more rows than an int32 counts keeps as many labels as an int32 counts */
    const int32_t count = rows > 0 ? static_cast<int32_t>(rows < INT32_MAX ? rows : INT32_MAX) : 0;
    // With load 0 this is the whole result, and entries already held are not touched.
    r.count = count;
    if (load != 0 && count > 0) {
        // Gives back the labels of an earlier load before the pointer is overwritten.
        twvPoolFree(state, r.entries);
        r.entries = twvPoolArray<TwvHorizonLabel>(state, count);
        if (r.entries == nullptr) {
            // Resets the count, so that it does not announce entries that are not there.
            r.count = 0;
            TwvCloseInputDataset(&r.table);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        int32_t stored = 0;
        // The room is tested before the read, so no row is fetched that could not be stored. A
        // nonzero status from xybyget ends the loop early.
        while (stored < count && xybyget(t) == 0) {
            TwvHorizonLabel& e = r.entries[stored++];
            double v = 0;
            // Copied bytewise because the column's offset in the record need not be aligned for a
            // double.
            std::memcpy(&v, t->record + horizon.offset, sizeof v);
            e.horizon = labelHorizon(v);
            const auto* text = reinterpret_cast<const char*>(t->record + label.offset);
            // Uses at most 64 bytes of the column. Trailing blanks and NULs are dropped and the
            // field is filled with blanks instead, so a stored label is blank-padded: "One year"
            // followed by NULs copies 8 bytes.
            int32_t n = label.length < 64 ? label.length : 64;
            while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
            std::memset(e.label, ' ', sizeof e.label);
            std::memcpy(e.label, text, static_cast<size_t>(n));
        }
        // Fewer rows may arrive than xoinfo announced: with 10 announced and 8 read, the count
        // becomes 8.
        if (stored > 0) r.count = stored;
    }
    TwvCloseInputDataset(&r.table);
}
