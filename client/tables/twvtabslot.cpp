/*
** The output-table framework: where each slot's table lives, the column
** conventions every writer shares (labels, formats, class-variable
** columns), declaring a slot on its first row, writing rows, closing with
** registration, and sorting in place. Called by the table writers, the
** query loop and the end of the run (CloseDataSets).
*/
#include "twvtables.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvpool.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "qov/sup.h"
#include "support/qovtsconn.h"
#include "support/qovtwvutil.h"

namespace {

constexpr int32_t kNoMemory = TWV_RC_RESOURCE;
// Tested in options.runFlags by twvComparisonJoin, which also asks for join kind 2 before it
// treats the run as a comparison.
constexpr uint32_t kJoinedCube = 0x80;   /* first option flag word: the cube is a joined cube */

/* Slots with a variable list and row-output record. */
constexpr int32_t kListSlots[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 14, 16, 17, 18, 23, 26, 27, 28, 29, 31};

/* The data-set slots, their entry in the grid client's output references and their data-set type. */
struct DataSetSlot {
    int32_t slot;
    // Index into gridClient.outputs, where the handle of such a slot is kept in place of
    // openOutputTables.
    int32_t output;
    int32_t type;
};
constexpr DataSetSlot kDataSetSlots[] = {
    {TWV_OUT_INSTVALS, 0, TWV_DS_INSTVALS},    {TWV_OUT_CASHFLOW, 1, TWV_DS_CASHFLOW},
    {TWV_OUT_ALLMITIGATION, 2, TWV_DS_ALLMIT}, {TWV_OUT_ALLPRICE, 3, TWV_DS_ALLPRICE},
    {TWV_OUT_ALLSCORE, 4, TWV_DS_ALLSCORE},    {TWV_OUT_SCENTRANS, 5, TWV_DS_SCENTRANS},
    {TWV_OUT_SIMVAL2, 6, TWV_DS_SIMVAL2},      {TWV_OUT_OBJMSGDS, 7, TWV_DS_OBJMSGDS},
};
// Fails the build when an output is added without its row here. It compares counts only; the
// numbers inside the rows still have to be right.
static_assert(sizeof kDataSetSlots / sizeof kDataSetSlots[0] == TWV_BRIDGE_OUTPUTS);

// Returns -1 for a slot that is not a data-set slot, which sends twvSlotHandle to
// openOutputTables.
int32_t outputIndex(int32_t slot) {
    for (const DataSetSlot& d : kDataSetSlots)
        if (d.slot == slot) return d.output;
    return -1;
}

/* Run fn with the host's NOTES option off when it is on, restored after. */
template <typename Fn>
void withoutNotes(Fn fn) {
    int32_t on = 0;
    // If the option cannot be read it is left alone, and fn still runs. The restore simply follows
    // the call, so fn has to return normally or the notes stay off.
    const bool known = xoptbgt("NOTES", 5, &on) == QOV_OK;
    if (known && on != 0) xoptbst("NOTES", 5, 0);
    fn();
    if (known && on != 0) xoptbst("NOTES", 5, 1);
}

/* A NUL-terminated pool copy of the text of message group/number, or null (none, empty or no memory). */
const char* labelCopy(QOVPool* pool, int32_t group, int32_t number, int32_t* length) {
    *length = 0;
    // Number 0 is the callers' way to ask for no label. The length is already 0 here, so a null
    // result goes with a zero length.
    if (pool == nullptr || number < 1) return nullptr;
    char text[257];
    int64_t n = 0;
    if (xpmstr(group, number, text, 256, &n) != QOV_OK || n <= 0) return nullptr;
    auto* copy = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, 0));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, static_cast<size_t>(n));
    // The message text is copied by its length, so the end mark is written here, in the extra byte
    // asked for above.
    copy[n] = '\0';
    *length = static_cast<int32_t>(n);
    return copy;
}

}  // namespace

// The range test also guards the array index in twvSlotHandle, which asks here first; the four
// excepted numbers have no handle at all.
bool twvSlotNamesTable(int32_t slot) {
    return slot >= 0 && slot < TWV_OUT_SLOTS && slot != 19 && slot != 20 && slot != 24 && slot != 25;
}

bool twvSlotHasList(int32_t slot) {
    for (int32_t s : kListSlots)
        if (s == slot) return true;
    return false;
}

// TwvCloseDataset passes this on when it registers the table, so a slot added here changes how it
// is registered and not how it is written.
bool twvSlotPreAggregated(int32_t slot) {
    return slot == TWV_OUT_SUMMARY || slot == TWV_OUT_SIMSTAT || slot == TWV_OUT_SIMSTATTRANS ||
           slot == TWV_OUT_EXPMEAS || slot == TWV_OUT_DVAR;
}

// Gives the address of the handle so that closing code can clear it in place. Null means the slot
// has no table by its number; a non-null result may still point to a null handle, so callers test
// both.
void** twvSlotHandle(RGRDStr* state, int32_t slot) {
    if (!twvSlotNamesTable(slot)) return nullptr;
    const int32_t o = outputIndex(slot);
    return o >= 0 ? &state->gridClient.outputs[o].table : &state->openOutputTables[slot];
}

int32_t twvSlotDataSetType(int32_t slot) {
    for (const DataSetSlot& d : kDataSetSlots)
        if (d.slot == slot) return d.type;
    return -1;
}

// A slot outside the data-set list is not for the bridge, whatever the state holds.
bool twvSlotForBridge(const RGRDStr* state, int32_t slot) {
    const int32_t o = outputIndex(slot);
    return o >= 0 && state->gridClient.outputs[o].forBridge != 0;
}

// Made on first use and kept in the state, so all later calls share one record. On no memory the
// code goes on to use the pointer, which relies on HandleXexit not coming back.
TwvTableWork* twvTableWork(RGRDStr* state) {
    auto* w = static_cast<TwvTableWork*>(state->queryTableState);
    if (w != nullptr) return w;
    w = twvPoolArray<TwvTableWork>(state, 1);
    if (w == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, kNoMemory, 0);
    }
    // Zero is a usable index, so an empty entry is marked with -1.
    for (int32_t& d : w->statToDesc) d = -1;
    std::memset(w->lastInstId, ' ', sizeof w->lastInstId);
    std::memset(w->resultName, ' ', sizeof w->resultName);
    std::memset(w->cubeName, ' ', sizeof w->cubeName);
    std::memset(w->analysisName, ' ', sizeof w->analysisName);
    std::memset(w->resultSetName, ' ', sizeof w->resultSetName);
    w->alTypeOffset = -1;
    state->queryTableState = w;
    return w;
}

/* ------------------------------------------------------------ Conventions */

void setupNamestr(RGRDStr* state, QOVPool* pool, XoVarDesc* d, int32_t labelGroup, int32_t labelNumber,
                  const char* name, int32_t nameLength, const char* format, int32_t formatLength, int32_t length,
                  int32_t charLength, int32_t type, int32_t width, int32_t decimals, int32_t defaultFlag) {
    // Resets the descriptor first; fields skipped below, such as a width of -1, keep the values
    // set here.
    xvnamei(d);
    d->name = name;
    d->nameLen = nameLength;
    int32_t labelLength = 0;
    // Group 1 means the program's own message group and any other value means 598. With a null
    // pool there is no label, which addClassVarsToXV uses to supply its own.
    d->label = labelCopy(pool, labelGroup == 1 ? TWV_MSG_GROUP : 598, labelNumber, &labelLength);
    d->labelLen = labelLength;
    d->type = type;
    d->length = length;
    d->charLength = charLength;
    // A format found for this column name wins over the caller's, and the early return drops the
    // caller's width, decimals and default flag too. A caller's F 8.0 gives way to an entry of
    // width 12 with 2 decimals.
    const twvrec::VarFormat* env = state != nullptr ? twvenv::findVarFmt(state, name, nameLength) : nullptr;
    if (env != nullptr && env->formatName[0] != '\0') {
        d->format = env->formatName;
        // The name may fill its field without a terminator, hence the bounded length. The
        // descriptor keeps a pointer into the entry, not a copy.
        d->formatLen = static_cast<int32_t>(strnlen(env->formatName, sizeof env->formatName));
        d->formatWidth = env->width;
        d->formatDecimals = env->decimals;
        return;
    }
    if (format == nullptr) return;
    d->format = format;
    d->formatLen = formatLength;
    if (width != -1) d->formatWidth = width;
    if (decimals != -1) d->formatDecimals = decimals;
    if (defaultFlag != -1) d->defaultFormat = defaultFlag;
}

int32_t twvClassValueLength(const RGRDStr* state, int32_t k) {
    const RgrdClassVars& cv = state->classVars;
    if (cv.keyNameInfo == nullptr || k < 0 || k >= cv.keyCount) return 0;
    const NameInfo& d = cv.keyNameInfo[k];
    if (d.kind == 1) return 8;
    // The cross variables may be fewer than the keys and may have null entries; then the length
    // falls back to the key's own attribute.
    if (cv.crossVars != nullptr && k < cv.crossCount && cv.crossVars[k] != nullptr) return cv.crossVars[k]->length;
    return d.attr[0];
}

// Adds up the lengths before k. With lengths 8, 12 and 4, key 2 starts at 20, and k equal to the
// key count gives the total, 24. Numeric keys take their 8 bytes here too, though their column
// values come from elsewhere.
int32_t twvClassValueOffset(const RGRDStr* state, int32_t k) {
    int32_t at = 0;
    for (int32_t i = 0; i < k; ++i) at += twvClassValueLength(state, i);
    return at;
}

// One buffer for the values of all keys, made once and sized from the lengths at that moment. The
// columns hold addresses inside it, so neither buffer nor lengths may change while a list is in
// use.
char* twvClassValueText(RGRDStr* state) {
    RgrdClassVars& cv = state->classVars;
    if (cv.valueText != nullptr) return cv.valueText;
    const int32_t n = cv.keyNameInfo != nullptr ? cv.keyCount : 0;
    const int32_t total = twvClassValueOffset(state, n);
    cv.valueText = twvPoolArray<char>(state, total);
    if (cv.valueText == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, kNoMemory, 0);
    }
    std::memset(cv.valueText, ' ', static_cast<size_t>(total > 0 ? total : 1));
    cv.valueTextLength = total;
    return cv.valueText;
}

// Adds one column per selected key, in the order of the selection, and raises the counter only for
// columns really added. The list gets addresses, so later rows change the values in place.
void addClassVarsToXV(RGRDStr* state, XoVarList* vars, const double* numericValues, int32_t* counter) {
    RgrdClassVars& cv = state->classVars;
    if (cv.selection == nullptr || cv.selectedCount <= 0 || cv.keyNameInfo == nullptr) return;
    TwvTableWork& w = *twvTableWork(state);
    char* text = twvClassValueText(state);
    for (int32_t s = 0; s < cv.selectedCount; ++s) {
        const int32_t k = cv.selection[s];
        if (k < 0 || k >= cv.keyCount) continue;
        const NameInfo& info = cv.keyNameInfo[k];
        const int32_t nameLength = static_cast<int32_t>(strnlen(info.name, sizeof info.name));
        const TwvCrossClassVar* var = cv.crossVars != nullptr && k < cv.crossCount ? cv.crossVars[k] : nullptr;
        XoVarDesc d;
        const void* place = nullptr;
        if (info.kind == 1) {
            setupNamestr(state, nullptr, &d, 1, 0, info.name, nameLength, "NLNUM", 5, 8, 0, XO_NUMERIC, 12, 5, 1);
            // Indexed by the key number k, not by the position in the selection. Without numeric
            // values the place stays null and the column is left out further down.
            place = numericValues != nullptr ? &numericValues[k] : nullptr;
        } else {
            const int32_t len = twvClassValueLength(state, k);
            setupNamestr(state, nullptr, &d, 1, 0, info.name, nameLength, nullptr, 0, len, len, XO_CHAR, -1, -1, -1);
            place = text + twvClassValueOffset(state, k);
            const bool instId = twvSameNameFold(info.name, nameLength, "InstID", 6) ||
                                twvSameNameFold(info.name, nameLength, "Id", 2);
            // The instrument column gets its own label, and the work record keeps a pointer to its
            // text. As this points into the shared buffer, it shows the current row's value;
            // lastInstId is blanked for the new declaration.
            if (instId) {
                int32_t labelLength = 0;
                d.label = labelCopy(state->procPool, TWV_MSG_GROUP, 1021, &labelLength);
                d.labelLen = labelLength;
                w.instIdValue = static_cast<const char*>(place);
                w.instIdLength = len;
                std::memset(w.lastInstId, ' ', sizeof w.lastInstId);
            }
        }
        // Fills in a label only where none was set, so the instrument label above takes
        // precedence.
        if (d.label == nullptr && var != nullptr && var->label != nullptr && var->labelLength > 0) {
            d.label = var->label;
            d.labelLen = var->labelLength;
        }
        if (place == nullptr) continue;
        xvputd(vars, &d, 0, place, 0, 0, 0);
        ++*counter;
    }
}

void twvNumberColumn(RGRDStr* state, XoVarList* vars, const char* name, int32_t label, const char* format,
                     int32_t width, int32_t decimals, int32_t flag, const double* place, int32_t* counter) {
    XoVarDesc d;
    const auto formatLength = format != nullptr ? static_cast<int32_t>(std::strlen(format)) : 0;
    // Only a flag of 1 is passed on; any other value becomes -1, which leaves the descriptor's
    // default as it is instead of setting it to 0.
    setupNamestr(state, state->procPool, &d, 1, label, name, static_cast<int32_t>(std::strlen(name)), format,
                 formatLength, 8, 0, XO_NUMERIC, width, decimals, flag == 1 ? 1 : -1);
    xvputd(vars, &d, 0, place, 0, 0, 0);
    ++*counter;
}

void twvTextColumn(RGRDStr* state, XoVarList* vars, const char* name, int32_t label, const char* text,
                   int32_t length, bool textLength, int32_t* counter) {
    XoVarDesc d;
    // A column is at least one byte wide, so an empty text still gives a column.
    const int32_t len = length > 0 ? length : 1;
    setupNamestr(state, state->procPool, &d, 1, label, name, static_cast<int32_t>(std::strlen(name)), nullptr, 0, len,
                 textLength ? len : 0, XO_CHAR, -1, -1, -1);
    xvputd(vars, &d, 0, text, 0, 0, 0);
    ++*counter;
}

const char* twvPoolName(RGRDStr* state, const char* text, int32_t length) {
    // Room for one more byte than the text. No terminator is stored here, so the copy counts on
    // the pool array coming back zeroed. The sum is made in 64 bits so the largest length cannot
    // overflow.
    char* copy = twvPoolArray<char>(state, int64_t{length} + 1);
    if (copy == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, kNoMemory, 0);
    }
    if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
    return copy;
}

bool twvComparisonJoin(const RGRDStr* state) {
    return (state->options.runFlags & kJoinedCube) != 0 && state->gridClient.items.joinKind == 2;
}

const TwvCubeRecord* TwvComparisonCube(const RGRDStr* state, int32_t cube) {
    const TwvRunItems& it = state->gridClient.items;
    // Null covers both a run that is no comparison and a cube number outside the list; callers
    // cannot tell the two apart from this result.
    if (!twvComparisonJoin(state) || it.parents == nullptr || cube < 0 || cube >= it.parentCount) return nullptr;
    return &it.parents[cube];
}

// Adds the horizons of the cubes before this one, a cube without any counting as one. Counts of 3,
// 0 and 2 put cube 2 at 3 + 1 = 4. Outside a comparison the result is 0.
int32_t TwvComparisonFirstHorizon(const RGRDStr* state, int32_t cube) {
    int32_t first = 0;
    for (int32_t c = 0; c < cube; ++c)
        if (const TwvCubeRecord* r = TwvComparisonCube(state, c)) first += r->horizonCount > 0 ? r->horizonCount : 1;
    return first;
}

// Without a cube record the local number is returned unchanged. Otherwise it is moved by the
// cube's first horizon: first 4 and count 2 turn local 1 into 5, while local 2 is out of range and
// gives -1.
int32_t TwvComparisonStoredHorizon(const RGRDStr* state, int32_t cube, int32_t local) {
    const TwvCubeRecord* r = TwvComparisonCube(state, cube);
    if (r == nullptr) return local;
    if (r->firstHorizon < 0 || local < 0 || local >= r->horizonCount) return -1;
    return r->firstHorizon + local;
}

bool TwvRunHasCube(const RGRDStr* state, int32_t cube) {
    return twvComparisonJoin(state) ? TwvComparisonCube(state, cube) != nullptr : cube == 0;
}

void twvCubeColumnsAt(RGRDStr* state, XoVarList* vars, const double* number, const char* name, int32_t* counter) {
    twvNumberColumn(state, vars, "CubeNumber", 1111, "F", 8, 0, 1, number, counter);
    twvTextColumn(state, vars, "CubeName", 1135, name, TWV_CUBE_NAME, false, counter);
}

void twvCubeColumns(RGRDStr* state, XoVarList* vars, int32_t* counter) {
    // These columns read the number and name from the work record, so a writer has to set them
    // there before each row is written.
    TwvTableWork& w = *twvTableWork(state);
    twvCubeColumnsAt(state, vars, &w.cubeNumber, w.cubeName, counter);
}

bool twvAllMissing(const OSTREL_HEADERROW& header) {
    // The first test keeps a header with no instruments, 0 of 0, from counting as all missing.
    return header.missingCount > 0 && header.missingCount == header.instCount;
}

// A NaN is not equal to itself and becomes 0.05; any other value, 0 included, is passed through.
double twvAlphaUsed(double alpha) { return alpha == alpha ? alpha : 0.05; }

// True while rows are still totals, with every level at -2. The first row with another level
// clears the flag, and from then on nothing is skipped: levels -2, -2 skip, then -2, 0 ends it.
// Null levels or no keys count as a total.
bool twvSkipLeadingTotal(const RGRDStr* state, int32_t* flag, const int32_t* levels) {
    if (*flag == 0) return false;
    const int32_t n = state->classVars.keyNameInfo != nullptr ? state->classVars.keyCount : 0;
    for (int32_t k = 0; levels != nullptr && k < n; ++k)
        if (levels[k] != -2) {
            *flag = 0;
            return false;
        }
    return true;
}

bool twvHorizonFiltered(const RGRDStr* state, int32_t h) {
    const RgrdOutputOptions& out = state->outputOptions;
    // Horizons are numbered from 0 here and from 1 in the option list, so h = 0 is looked up as
    // 1.0. The list must be sorted for the search; an empty list filters nothing.
    return out.horizonCount > 0 && qovtwvFindIndexInSortedArray(out.horizons, out.horizonCount, h + 1.0) < 0;
}

/* ------------------------------------------------------------ Declaring, writing */

double* twvSlotValues(RGRDStr* state, TwvSlotDecl& slot, int64_t count) {
    // Frees the slot's old buffer first, so call this before declaring columns: addresses already
    // given to a list would point to freed memory.
    twvPoolFree(state, slot.values);
    slot.values = twvPoolArray<double>(state, count);
    if (slot.values == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    return slot.values;
}

// Starts the sequence begin, add columns, end, then rows. Null means the slot takes no rows: it
// has no open table, has no list, or the list was refused and the table has been closed.
XoVarList* twvBeginDeclaration(RGRDStr* state, int32_t slot, int32_t count) {
    void** handle = twvSlotHandle(state, slot);
    if (handle == nullptr || *handle == nullptr || !twvSlotHasList(slot)) return nullptr;
    TwvSlotDecl& s = twvTableWork(state)->slots[slot];
    if (s.row == nullptr) {
        s.row = twvPoolArray<XoRow>(state, 1);
        if (s.row == nullptr) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, kNoMemory, 0);
        }
    }
    // Set on each declaration, since the row record outlives a table when its list was kept at
    // closing.
    s.row->table = static_cast<XoTable*>(*handle);
    XoVarList* vars = nullptr;
    const XoStatus st = xvputi(s.row->table, count, 33, &vars);
    if (st != XO_OK || vars == nullptr) {
        xprrlog(st);
        TwvCloseDSNoNotes(handle);
        return nullptr;
    }
    s.vars = vars;
    return vars;
}

bool twvEndDeclaration(RGRDStr* state, int32_t slot, const char* tableName) {
    TwvSlotDecl& s = twvTableWork(state)->slots[slot];
    // A missing list is treated as a bad argument and goes down the same failure path as a refused
    // one.
    const XoStatus st = s.vars != nullptr ? xvpute(s.vars) : QOV_S_BADARG;
    if (st == XO_OK) return true;
    if (s.vars != nullptr) xvputt(s.vars);
    // Cleared so that twvWriteRow ignores later rows for this slot, whose table is closed just
    // below.
    s.vars = nullptr;
    xprrlog(st);
    xpmlog(TWV_MSG_GROUP, 3052, "%s", tableName);
    TwvCloseDSNoNotes(twvSlotHandle(state, slot));
    return false;
}

void twvWriteRow(RGRDStr* state, int32_t slot) {
    TwvSlotDecl& s = twvTableWork(state)->slots[slot];
    // A slot whose declaration failed drops its rows silently; the failure has been logged once
    // already.
    if (s.vars == nullptr || s.row == nullptr || s.row->table == nullptr) return;
    // Collects the current values from the declared addresses, so the caller fills its buffers
    // first and calls this after.
    xyvput(s.vars, nullptr);
    XoTable* t = s.row->table;
    const XoStatus st = t->write(s.row);
    t->status = st;
    // Also reached after a good write when reportFlags is 2, so this call does not by itself mean
    // an error.
    if (st != XO_OK || t->reportFlags == 2) xofprc(s.row, st, 4);
}

/* ------------------------------------------------------------ Closing, sorting */

void TwvCloseDSNoNotes(void** table) {
    if (table == nullptr || *table == nullptr) return;
    XoTable* t = static_cast<XoTable*>(*table);
    withoutNotes([t] { xoclose(t, 0); });
    *table = nullptr;
}

void TwvReleaseSlotDecl(RGRDStr* state, TwvSlotDecl& d) {
    // The list goes before the value buffers, because its columns hold addresses in them. The
    // pointers are cleared after release, so a second call finds nothing to give back.
    if (d.vars != nullptr) xvputt(d.vars);
    d.vars = nullptr;
    if (d.row != nullptr) twvPoolFree(state, d.row);
    d.row = nullptr;
    twvPoolFree(state, d.values);
    twvPoolFree(state, d.bytes);
    d.values = nullptr;
    d.bytes = nullptr;
}

void TwvCloseDataset(RGRDStr* state, int32_t slot, int32_t forgetHandle, int32_t forgetList) {
    void** handle = twvSlotHandle(state, slot);
    if (handle == nullptr || *handle == nullptr) return;
    auto* t = static_cast<XoTable*>(*handle);
    const bool connected = state->vzqConnection != nullptr;
    const int32_t preAggregated = twvSlotPreAggregated(slot) ? 1 : 0;
    // The object-message slot has its messages handled before registration and every other slot
    // after it. In both cases the table is still open.
    if (slot == TWV_OUT_OBJMSGDS) xomsg(t);
    if (connected) TwvRegisterTable(state, &state->vzqConnection, t, preAggregated);
    if (slot != TWV_OUT_OBJMSGDS) xomsg(t);
    /* the variable list belongs to the table: it is given back while the table is open */
    if (forgetList != 0 && twvSlotHasList(slot) && state->queryTableState != nullptr) {
        // Reached only when the work record exists, so closing a table does not create one just to
        // release an empty entry.
        TwvReleaseSlotDecl(state, twvTableWork(state)->slots[slot]);
    }
    const XoStatus st = xoclose(t, 0);
    if (st != XO_OK) xprrlog(st);
    // Cleared even if the close failed. With forgetHandle at 0 the slot still holds the closed
    // table's pointer, and the caller has to replace or clear it before using the slot again.
    if (forgetHandle != 0) *handle = nullptr;
}

void TwvSortDataset(RGRDStr* state, XoTable* table) {
    if (table == nullptr) return;
    QOVTSConnectInfo info{};
    info.pool = state->procPool;
    // Tables of any other engine code, and those whose connection data cannot be had, are left
    // unsorted without a message.
    if (GetTheQOVTSConnectInfo(table, &info) != 1 || info.engineCode != QOVTS_ENGINE_OTHER) return;
    TwvTableWork& w = *twvTableWork(state);
    XoSortRequest req{};
    req.input = table;
    req.output = nullptr;
    // Count and keys come from the shared work record, so they must describe this table before the
    // call.
    req.count = w.sortCount;
    req.vars = w.sortKeys;
    // Rows with equal keys stay in the order they were written.
    req.stable = 1;
    withoutNotes([&] {
        XoStatus st = xoreopn(table, 1);
        // The sort runs only on a table that could be reopened; st then holds the first failure,
        // and one log call serves both steps.
        if (st == XO_OK) st = zsortxo(&req);
        if (st != XO_OK) xprrlog(st);
    });
}

int32_t TwvGetLabelNo(uint32_t type) {
    // Bits above the low byte are ignored. The default of 0 means no label, since labelCopy
    // refuses numbers below 1.
    switch (type & 0xFFu) {
        case 3: return 1001;
        case 5: return 1002;
        case 6: return 1003;
        case 7: return 1004;
        default: return 0;
    }
}
