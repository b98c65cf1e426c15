/*
** The bridge to the host's server component (the extension factory's init
** entry, the component's binding and abort request) and the data-set
** controller of a node: output instances, their column descriptors and
** buffers, and the pricing threads' line contexts with their utility
** files. Called by the mains, the data-set steps and the pricing threads.
*/
#include "grid/datasets/datasets.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "grid/node/qovrskext.h"
#include "grid/node/qovtwvdebugscentrans.h"
#include "grid/pricing/qovrsk.h"
#include "qovext.h"
#include "zqovvar.h"
#include "qovjnl.h"

ExtensionRec* QovTwvBridgeInit(QOVHandle* h, QOVJournal* j, void* hostArgs) {
    return SetupOstrelExt(h, j, hostArgs);
}

// Loads the extension by name and starts it with the function slots of the ostrel table. Both
// failures end in ostrel_MPI_Abort, and the code after each call relies on that call not
// returning: with no record, the test of v->start would read through a null pointer.
QovVeosExt* QovTwvBridgeMain(void* hostArg, int32_t rankOrCount) {
    QOVHandle* h = Exported_QOVHandle;
    GridFunctionSlots* t = ostrelTable();
    static const QOVChar kName[] = L"qovveos";
    // The 7 is the length of kName in characters without its terminator, so the two must change
    // together. With no handle, rec stays null and takes the same path as a failed load.
    ExtensionRec* rec = h != nullptr ? h->qovExtensionLoad(h, kName, 7, nullptr, nullptr) : nullptr;
    if (rec == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
    QovVeosExt* v = reinterpret_cast<QovVeosExt*>(rec);
    if (v->start == nullptr || v->start(v, hostArg, rankOrCount, t) != QOV_OK) {
        // The record is released while h is still usable, because the abort that follows ends the
        // run.
        h->qovExtensionRelease(h, rec);
        ostrel_MPI_Abort(t->commWorld, -1);
    }
    return v;
}

// Sends the abort code as a one-entry array of pointers. The code lives on this stack frame, so
// the entry is valid just for the length of the request. A bridge that is absent or has no request
// entry counts as success, so callers can use this during a shutdown in which no bridge was set
// up.
QovStatus QovTwvBridgeSetAbort(QovVeosExt* bridge) {
    if (bridge == nullptr || bridge->request == nullptr) return QOV_OK;
    int32_t code = QOVVEOS_ABORT_CODE;
    int32_t* entry[1] = {&code};
    return bridge->request(bridge, QOVVEOS_REQ_ABORT, entry);
}

/* ========================================================== Controller */


/*
** The scenario-transfer data set's steps each leave a trace record when
** the trace is on, after the common entry with the call stack.
*/
#define SCENTRANS_RECORD(type, call)                                                \
    do {                                                                            \
        if ((type) == OSTREL_DS_SCENTRANS && qovTwvDebugScenTrans != nullptr) {     \
            qovtwvDebugScenTrans_helper(__FILE__, __LINE__, nullptr);               \
            call;                                                                   \
        }                                                                           \
    } while (0)

namespace {

constexpr QovStatus kBad = 0x803FC009u;
constexpr int32_t kDefaultBuffer = 2097152;
constexpr int32_t kFirstLines = 100;

/* Display names of the types in messages. */
constexpr const char* kDisplay[OSTREL_DS_TYPES] = {
    "AllPrice", "InstVals", "NOT_USED", "CashFlow", "AllMitigation", "AllScore", "CUBEPOS", "CUBESCENCF",
    "SCHEMADS", "BENCHDS",  "STATESDS", "ECONDS",   "ScenTrans",     "PMX",      "ObjMsgDs", "SimVals2",
};

// Zero bytes or no pool give null, which callers report as a lack of memory. The zero fill
// matters: the column, instance and context code below reads a zero length, a null pointer or a
// cleared flag as "not set up yet".
void* zalloc(QOVPool* pool, uint64_t bytes) {
    return pool != nullptr && bytes > 0 ? pool->alloc(pool, bytes, QOV_ALLOC_ZERO) : nullptr;
}

void release(QOVPool* pool, void* block) {
    if (pool != nullptr && block != nullptr) pool->free(pool, block);
}

/* A name without trailing blanks and NULs, at most 32 characters. */
int32_t nameLength(const char* name) {
    // strnlen stops at 32, so a name that fills its field without a terminator is not read past.
    // "PRICE" followed by three blanks gives 5, and a name of blanks gives 0.
    int32_t n = static_cast<int32_t>(strnlen(name, 32));
    while (n > 0 && name[n - 1] == ' ') --n;
    return n;
}

// The lengths are compared first, so a prefix is no match: with n = 7, "INSTIDX" is not "INSTID".
// Case is ignored. The word must be terminated, while the name needs just n readable characters.
bool sameWord(const char* name, int32_t n, const char* word) {
    return n == static_cast<int32_t>(std::strlen(word)) && strncasecmp(name, word, static_cast<size_t>(n)) == 0;
}

/* Whether the group's filter flags leave the record out. */
bool leftOut(const NameInfo& v, int32_t F) {
    const uint32_t W = static_cast<uint32_t>(v.attr[3]);
    const uint32_t kind = W & 0xFFu;
    if ((F & 0x20) != 0 && kind == 1) return true;
    if ((F & 0x40) != 0 && kind == 8) return true;
    if ((F & 0x200) != 0 && kind == 5) return true;
    // The chosen bits are gathered first and tested once. F = 0x9 gives the mask 0x220000, so a
    // record with either of those two bits is left out. With none of the three flags the mask is 0
    // and the test cannot hold.
    uint32_t mask = 0;
    if ((F & 0x1) != 0) mask |= 0x20000u;
    if ((F & 0x8) != 0) mask |= 0x200000u;
    if ((F & 0x10) != 0) mask |= 0x40000000u;
    if ((W & mask) != 0) return true;
    if ((F & 0x8) != 0 && (kind == 16 || kind == 6)) return true;
    if ((F & 0x80) != 0 && (kind == 9 || kind == 16 || kind == 17)) return true;
    // This test works the other way round from the mask above: the record is left out when it has
    // none of the three bits, so a single one of them keeps it.
    if ((F & 0x100) != 0 && (W & (0x8000u | 0x8000000u | 0x10000000u)) == 0) return true;
    return (F & 0x4) != 0 && sameWord(v.name, nameLength(v.name), "INSTID");
}

/* The label code a column name gets when it has none (value only in SIMVAL2). */
int32_t automaticLabel(const char* name, int32_t type) {
    const int32_t n = nameLength(name);
    struct Entry {
        const char* word;
        uint32_t code;
    };
    static constexpr Entry kLabels[] = {
        {"INSTID", 0x84BFF9F6u},   {"INSTTYPE", 0x84BFF9FDu},       {"PRODUCT", 0x84BFF9FDu},
        {"COUNTERPARTYID", 0x84BFF9F9u}, {"CPTYID", 0x84BFF9F9u},   {"Holding", 0x84BFF9FCu},
        {"BASEDATE", 0x84BFF9FFu}, {"InstSource", 0x84BFF9FEu},     {"Currency", 0x84BFFA00u},
    };
    for (const Entry& e : kLabels)
        if (sameWord(name, n, e.word)) return static_cast<int32_t>(e.code);
    if (type == OSTREL_DS_SIMVAL2 && sameWord(name, n, "Value")) return static_cast<int32_t>(0x84BFFA0Bu);
    return 0;
}

// Also works on a half-built set of groups: groups without columns hold a null pointer, which
// release skips. Pointer and count are cleared together, so a second call does nothing.
void freeGroups(QOVPool* pool, DSInstance& d) {
    for (int32_t g = 0; d.groups != nullptr && g < d.groupCount; ++g) release(pool, d.groups[g].columns);
    release(pool, d.groups);
    d.groups = nullptr;
    d.groupCount = 0;
}

}  // namespace

// Lets a run refuse an output type it does not write: an inactive type passes with QOV_OK, an
// active one gets a message in the node's log and QOV_S_BADARG. Instance 0 stands for the whole
// type in this test.
QovStatus QovDSRefuseForRun(NodeState* ns, int32_t type) {
    if (type < 0 || type >= OSTREL_DS_TYPES) return QOV_S_BADARG;
    if (!QovDSTypeIsActive(static_cast<DSController*>(ns->dsController), type, 0)) return QOV_OK;
    nodeError(ns, L"The %hs output data set is not written by a run of type %d.", OSTREL_DS_TYPE_NAMES[type],
              ns->options.runType);
    return QOV_S_BADARG;
}

const char* QovDSGetNameFromType(int32_t type) {
    return type >= 0 && type < OSTREL_DS_TYPES ? kDisplay[type] : "NOSPEC";
}

// The output pointer is cleared before the first allocation, so a caller sees null after a later
// failure. The block comes zeroed, so the type slots start without instances and inactive, and
// just the five settings need storing.
QovStatus QovDSCtrlInit(DSController** out, QovVeosExt* bridge, QOVPool* pool, QOVJournal* journal, int32_t bufferSize,
                        int32_t nodeNumber) {
    if (out == nullptr) return 0x803FC009u;
    *out = nullptr;
    if (pool == nullptr) return QOV_S_NOMEM;
    auto* ctl = static_cast<DSController*>(zalloc(pool, sizeof(DSController)));
    if (ctl == nullptr) return QOV_S_NOMEM;
    ctl->pool = pool;
    ctl->journal = journal;
    ctl->bufferSize = bufferSize;
    ctl->bridge = bridge;
    ctl->nodeNumber = nodeNumber;
    *out = ctl;
    return QOV_OK;
}

// Creates the controller on first use and keeps it in the node state, where later calls find it.
// The node number is 0 for the general and rank + 1 for the others, so rank 0 that is not the
// general gets 1. Null means there is no node state or the creation failed; a failed creation is
// tried again on the next call.
DSController* QovDSCtrlOf(NodeState* ns) {
    if (ns == nullptr) return nullptr;
    if (ns->dsController == nullptr) {
        DSController* ctl = nullptr;
        if (QovDSCtrlInit(&ctl, reinterpret_cast<QovVeosExt*>(ns->bridge), ns->base.pool,
                          ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, kDefaultBuffer,
                          ns->isGeneral != 0 ? 0 : ns->ownRank + 1) != QOV_OK)
            return nullptr;
        ns->dsController = ctl;
    }
    return static_cast<DSController*>(ns->dsController);
}

// Frees what the instances own before the array that holds them, and each output buffer before the
// record that points to it. The slot is then reset to its empty state, so a repeated call is
// harmless and QovDSTypeSetActive can fill the type again.
void QovDSTypeCleanup(DSController* ctl, int32_t type) {
    if (ctl == nullptr || type < 0 || type >= OSTREL_DS_TYPES) return;
    DSTypeSlot& slot = ctl->types[type];
    for (int32_t i = 0; slot.instances != nullptr && i < slot.count; ++i) {
        DSInstance& d = slot.instances[i];
        if (d.out != nullptr) release(ctl->pool, d.out->buffer);
        release(ctl->pool, d.out);
        release(ctl->pool, d.setup);
        freeGroups(ctl->pool, d);
        // The read data goes through its own release call and needs the instance, so this must
        // come before the array is freed.
        QovDSReleaseReadData(ctl, &d);
    }
    release(ctl->pool, slot.instances);
    slot = DSTypeSlot{};
}

// Bit t stands for type t, so types 0 and 3 active give 9. The slot flag is what counts here, and
// QovDSTypeFinish leaves it set: a finished type stays in the mask until it is cleaned up.
uint32_t QovDSActiveTypes(const DSController* ctl) {
    uint32_t mask = 0;
    for (int32_t t = 0; ctl != nullptr && t < OSTREL_DS_TYPES; ++t)
        if (ctl->types[t].active != 0) mask |= 1u << t;
    return mask;
}

// Undoes the activations made after the caller took its mask from QovDSActiveTypes. With before =
// 1 and now 5, the added part is 4 and type 2 is cleaned up. With a null controller the mask is 0,
// so nothing is touched.
void QovDSDropTypesSince(DSController* ctl, uint32_t before) {
    const uint32_t added = QovDSActiveTypes(ctl) & ~before;
    for (int32_t t = 0; t < OSTREL_DS_TYPES; ++t)
        if ((added & (1u << t)) != 0) QovDSTypeCleanup(ctl, t);
}

void QovDSCtrlCleanup(NodeState* ns) {
    auto* ctl = ns != nullptr ? static_cast<DSController*>(ns->dsController) : nullptr;
    if (ctl == nullptr) return;
    // The types come first because their cleanup takes the pool from the controller; the
    // controller itself is released last. Clearing the node's pointer lets QovDSCtrlOf make a new
    // one later.
    for (int32_t t = 0; t < OSTREL_DS_TYPES; ++t) QovDSTypeCleanup(ctl, t);
    release(ctl->pool, ctl->classList);
    release(ctl->pool, ctl->stateList);
    release(ctl->pool, ctl);
    ns->dsController = nullptr;
}

// The common bounds check for the functions below: a bad type, a type not set up and an index out
// of range all give null. The pointer leads into the slot's array and ends its life with
// QovDSTypeCleanup.
DSInstance* QovDSInstance(DSController* ctl, int32_t type, int32_t index) {
    if (ctl == nullptr || type < 0 || type >= OSTREL_DS_TYPES) return nullptr;
    DSTypeSlot& slot = ctl->types[type];
    if (slot.instances == nullptr || index < 0 || index >= slot.count) return nullptr;
    return &slot.instances[index];
}

bool QovDSTypeIsActive(DSController* ctl, int32_t type, int32_t index) {
    const DSInstance* d = QovDSInstance(ctl, type, index);
    // Both flags must be set. The slot flag says that the type was activated, the instance flag
    // that this instance is still open; QovDSTypeFinish clears the second one and leaves the
    // first.
    return d != nullptr && ctl->types[type].active != 0 && d->active != 0;
}

bool QovDSTypeFromClient(DSController* ctl, int32_t type, int32_t index) {
    if (!QovDSTypeIsActive(ctl, type, index)) return false;
    const int32_t kind = QovDSInstance(ctl, type, index)->kind;
    return kind == 2 || kind == 3;
}

// Gives the size as the result and the buffer through the pointer, which may be null if the caller
// wants just the size. An instance without an output record, or one that writes directly, gives 0
// and a null buffer.
int64_t QovDSTypeGetBuf(DSController* ctl, int32_t type, int32_t index, uint8_t** buffer) {
    const DSInstance* d = QovDSInstance(ctl, type, index);
    const DSOutBuffer* o = d != nullptr ? d->out : nullptr;
    if (buffer != nullptr) *buffer = o != nullptr ? o->buffer : nullptr;
    return o != nullptr ? o->size : 0;
}

namespace {

/* The loaders of an input instance's kind: the server component's, a stored table's or the client's. */
void takeLoaders(DSInstance& d) {
    // Kinds 1 and 5 have loaders of their own and the remaining kinds fall to the client's. Both
    // assignments must agree on the kind, since the two loaders work on the same instance.
    d.varsLoad = d.kind == 1 ? qovDSVeosVarsLoad : d.kind == 5 ? qovDSHdfsVarsLoad : qovDSClientVarsLoad;
    d.dataLoad = d.kind == 1 ? qovDSVeosDataLoad : d.kind == 5 ? qovDSHdfsDataRead : qovDSClientDataLoad;
}

}  // namespace

QovStatus QovDSTypeSetInputKind(DSController* ctl, int32_t type, int32_t index, int32_t kind) {
    DSInstance* d = QovDSInstance(ctl, type, index);
    // Leaves 1, 2, 3 and 5 as accepted kinds. An unknown kind must be stopped here, because
    // takeLoaders would give it the client's loaders.
    if (d == nullptr || kind < 1 || kind > 5 || kind == 4) return kBad;
    d->kind = kind;
    takeLoaders(*d);
    return QOV_OK;
}

// Sets up the instances of a type, as inputs from a list or as an output without one. The list
// holds two numbers per entry, the kind and then the instance index: {1, 0, 2, 1} makes instance 0
// of kind 1 and instance 1 of kind 2. A type already active is left as it is and reported as
// success.
QovStatus QovDSTypeSetActive(DSController* ctl, int32_t type, int32_t kind, int32_t requestFlag, int32_t hasList,
                             int32_t count, const int32_t* pairs) {
    if (ctl == nullptr || type < 0 || type >= OSTREL_DS_TYPES) return kBad;
    DSTypeSlot& slot = ctl->types[type];
    if (slot.active != 0) return QOV_OK;
    if (count <= 0) return kBad;
    const bool listed = hasList != 0;
    if (listed && pairs == nullptr) return kBad;
    // The indexes are checked before anything is freed or allocated, so a bad list leaves the slot
    // unchanged and the loop below can index the new array without a check.
    for (int32_t i = 0; listed && i < count; ++i)
        if (pairs[2 * i + 1] < 0 || pairs[2 * i + 1] >= count) return kBad;
    // Instances in an inactive slot come from an earlier call, for example one whose select
    // failed. They are freed here, since the new array overwrites the pointer.
    if (slot.instances != nullptr) QovDSTypeCleanup(ctl, type);
    slot.instances = static_cast<DSInstance*>(zalloc(ctl->pool, sizeof(DSInstance) * static_cast<uint64_t>(count)));
    if (slot.instances == nullptr) return QOV_S_NOMEM;
    slot.count = count;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < count && st == QOV_OK; ++i) {
        /* a listed pair of kind 0 is a place left empty: it names no instance */
        if (listed && pairs[2 * i] == 0) continue;
        const int32_t index = listed ? pairs[2 * i + 1] : 0;
        DSInstance& d = slot.instances[index];
        d.requestFlag = requestFlag != 0 ? 1 : 0;
        d.inputFlag = listed ? 1 : 0;
        d.kind = listed ? pairs[2 * i] : kind;
        if (listed) takeLoaders(d);
        QovVeosExt* v = ctl->bridge;
        if (d.kind == 1 && v != nullptr) {
            const int32_t code = listed ? QOVVEOS_SEL_INPUT : QOVVEOS_SEL_OUTPUT;
            if (!listed)
                SCENTRANS_RECORD(type, qovtwvDebugScenTransOutput_helper(__FILE__, __LINE__, 0, ctl->nodeNumber, type,
                                                                         qovVeosId(type, index)));
            // Kind 1 instances are announced to the server component at once, as input or as
            // output according to the list. A component without a select entry is treated as gone,
            // and the status ends the loop.
            st = v->select != nullptr ? v->select(v, code, qovVeosId(type, index)) : QOVVEOS_S_GONE;
            if (!listed)
                SCENTRANS_RECORD(type, qovtwvDebugScenTransOutputSt_helper(__FILE__, __LINE__, 0, ctl->nodeNumber, type,
                                                                           qovVeosId(type, index), st));
            if (st != QOV_OK) break;
        }
        if (listed || d.kind == 1 || d.kind == 2 || d.kind == 3) {
            // Without a list, kinds 1 to 3 become active. Kind 4 is accepted but stays inactive,
            // so the data-set calls treat it as not requested, and another kind fails the call.
            d.active = 1;
        } else if (d.kind != 4) {
            st = kBad;
        }
    }
    // The slot counts as active once every entry succeeded and at least one instance is active. A
    // list whose pairs all have kind 0 therefore returns QOV_OK with the type inactive. After a
    // failure the instances stay allocated until the next activation or the cleanup.
    slot.active = 0;
    for (int32_t i = 0; st == QOV_OK && i < count; ++i)
        if (slot.instances[i].active != 0) slot.active = 1;
    return st;
}

// Replaces the instance's columns and lays out the line. Columns follow one another across the
// groups, each starting on a multiple of 8. The result is the offset in each kept column and the
// line length, which later sizes the buffers. It must therefore run before QovDSTypeSetVars and
// before the threads' contexts are made.
QovStatus QovDSTypeSetVariablesCfg(DSController* ctl, int32_t type, int32_t index, int32_t groups,
                                   const DSColumnGroupIn* in) {
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (d == nullptr || groups <= 0 || in == nullptr) return kBad;
    freeGroups(ctl->pool, *d);
    d->groups = static_cast<DSColumnGroup*>(zalloc(ctl->pool, sizeof(DSColumnGroup) * static_cast<uint64_t>(groups)));
    if (d->groups == nullptr) return QOV_S_NOMEM;
    // The count is stored before the columns are allocated, so that freeGroups finds the finished
    // groups if a later allocation fails.
    d->groupCount = groups;
    int64_t line = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const DSColumnGroupIn& gi = in[g];
        DSColumnGroup& out = d->groups[g];
        if (gi.count <= 0) continue;
        out.columns = static_cast<OSTREL_DS_COLUMN*>(zalloc(ctl->pool, sizeof(OSTREL_DS_COLUMN) * static_cast<uint64_t>(gi.count)));
        if (out.columns == nullptr) return QOV_S_NOMEM;
        out.count = gi.count;
        for (int32_t j = 0; j < gi.count; ++j) {
            const NameInfo& v = gi.vars[j];
            // A record left out keeps its zeroed place in the array, so index j still matches the
            // input and the overrides. Its length of 0 marks it as unused for buildColumnList, and
            // it takes no room in the line.
            if (leftOut(v, gi.filter)) continue;
            OSTREL_DS_COLUMN& c = out.columns[j];
            const bool numeric = v.kind != 0 || gi.allNumeric != 0;
            c.numeric = numeric ? 1 : 0;
            // Numbers take 8 bytes, the size of a double. A text with no positive length gets 1,
            // since 0 would mark the column as left out.
            c.length = numeric ? 8 : (v.attr[0] > 0 ? v.attr[0] : 1);
            const int32_t n = nameLength(v.name);
            std::memcpy(c.name, v.name, static_cast<size_t>(n));
            if (gi.overrides != nullptr) {
                // The overrides run parallel to vars, one per input record, so they are indexed
                // with j and not with the number of kept columns.
                const OSTREL_DS_COLUMN& o = gi.overrides[j];
                std::memcpy(c.format, o.format, sizeof c.format);
                // Forces a terminator, because the copied format may fill its whole field.
                c.format[sizeof c.format - 1] = 0;
                c.formatWidth = o.formatWidth;
                c.formatDecimals = o.formatDecimals;
                c.labelCode = o.labelCode;
                std::memcpy(c.labelArg, o.labelArg, sizeof c.labelArg);
                c.labelArgLength = o.labelArgLength;
            }
            // A label given by an override, whether as a code or as an argument, takes precedence
            // over the automatic one. The lookup uses the input's name, so it has to happen before
            // the renaming below.
            if (c.labelCode == 0 && c.labelArgLength == 0) c.labelCode = automaticLabel(c.name, type);
            if (sameWord(c.name, n, "_value_")) {
                std::memset(c.name, 0, sizeof c.name);
                // Copies 13 characters without a terminator; the zero fill just before supplies
                // the end of the name.
                std::memcpy(c.name, "ReturnedValue", 13);
            }
            c.offset = static_cast<int32_t>(line);
            line += (c.length + 7) / 8 * 8;
        }
    }
    d->lineLength = line;
    return QOV_OK;
}

namespace {

/* A text of n narrow characters as kernel text in out (room for n + 1). */
int64_t widen(const char* text, int64_t n, QOVChar* out) {
    // The cast to unsigned char keeps characters above 127 positive: 0xE9 becomes 0xE9 and not a
    // sign-extended negative value.
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
    out[n] = 0;
    return n;
}

/*
** The column list of a kind-1 instance in the host's variable-list form:
** every kept descriptor with its name, format, type, length, place in the
** line and its label text (the catalogue's text of its label code).
*/
QovStatus buildColumnList(DSController* ctl, const DSInstance& d, ZqovVarList** out) {
    *out = nullptr;
    ZqovVarList* list = nullptr;
    if (zqovvarl(ctl->pool, &list) != 0 || list == nullptr) return QOV_S_NOMEM;
    int32_t number = 0;
    for (int32_t g = 0; g < d.groupCount; ++g) {
        for (int32_t j = 0; j < d.groups[g].count; ++j) {
            const OSTREL_DS_COLUMN& c = d.groups[g].columns[j];
            // Skips the places of records left out by QovDSTypeSetVariablesCfg. Numbers go to kept
            // columns alone: with the second of three left out, the others become 1 and 2.
            if (c.length == 0) continue;
            QOVChar name[OSTREL_DS_TEXT_BYTES], format[OSTREL_DS_TEXT_BYTES], label[256] = {};
            ZqovVar t{};
            t.kind = c.numeric != 0 ? 1 : 0;
            t.host12 = c.offset;
            t.host16 = c.length;
            t.number = ++number;
            t.name = name;
            t.nameLen = widen(c.name, nameLength(c.name), name);
            t.format = format;
            t.formatLen = widen(c.format, static_cast<int64_t>(strnlen(c.format, 32)), format);
            t.host80 = c.formatWidth;
            t.host84 = c.formatDecimals;
            // The label is optional: without a journal there is no catalogue to ask, and a failed
            // lookup leaves the column without a label instead of failing the list. The message
            // call takes an argument just when the column has one.
            if (c.labelCode != 0 && ctl->journal != nullptr) {
                int64_t made = 0;
                const QovStatus ls =
                    c.labelArgLength > 0
                        ? qovlStatusToBuf(ctl->journal, static_cast<QovStatus>(c.labelCode), label, 255, &made,
                                          c.labelArg)
                        : qovlStatusToBuf(ctl->journal, static_cast<QovStatus>(c.labelCode), label, 255, &made);
                if (ls == QOV_OK && made > 0) {
                    t.label = label;
                    // The buffer has 256 places and the call was given 255, so the length is held
                    // to 255 to stay inside the array.
                    t.labelLen = made < 255 ? made : 255;
                }
            }
            if (AddVar(list, &t) == nullptr) {
                // A list that could not be completed is destroyed here, so the caller receives
                // either a full list or null and has nothing to free after an error.
                DestroyList(&list, 1);
                return QOV_S_NOMEM;
            }
        }
    }
    *out = list;
    return QOV_OK;
}

/* Kind 1: the columns and the line length handed to the server component for the instance's output. */
QovStatus registerOutput(DSController* ctl, int32_t type, int32_t index, const DSInstance& d) {
    SCENTRANS_RECORD(
        type, qovtwvDebugScenTransNumDSVars_helper(__FILE__, __LINE__, 0, ctl->nodeNumber, type, d.kind, d.groupCount));
    QovVeosExt* v = ctl->bridge;
    if (v == nullptr) return QOV_OK;
    ZqovVarList* list = nullptr;
    // The list is built before the component is called, so a lack of memory leaves the component's
    // selection unchanged.
    QovStatus st = buildColumnList(ctl, d, &list);
    if (st != QOV_OK) return st;
    SCENTRANS_RECORD(
        type, qovtwvDebugScenTransOutput_helper(__FILE__, __LINE__, 0, ctl->nodeNumber, type, qovVeosId(type, index)));
    // The column request carries no type or index, so the output must be selected first; the
    // columns would otherwise be handed over without saying which output they belong to.
    st = v->select != nullptr ? v->select(v, QOVVEOS_SEL_OUTPUT, qovVeosId(type, index)) : QOVVEOS_S_GONE;
    SCENTRANS_RECORD(type, qovtwvDebugScenTransOutputSt_helper(__FILE__, __LINE__, 0, ctl->nodeNumber, type,
                                                               qovVeosId(type, index), st));
    if (st == QOV_OK) {
        QovVeosColumnList rec{};
        rec.vars = list;
        rec.lineLength = static_cast<int32_t>(d.lineLength);
        // The request takes an array of pointers to its arguments, here a single one. The record
        // is local and the list is destroyed after the call, on success and failure alike.
        QovVeosColumnList* p = &rec;
        st = v->request != nullptr ? v->request(v, QOVVEOS_REQ_COLUMNS, &p) : QOVVEOS_S_GONE;
        SCENTRANS_RECORD(type, qovtwvDebugScenTransNumDSVarsSt_helper(__FILE__, __LINE__, 0, ctl->nodeNumber, type,
                                                                      d.kind, d.groupCount, st));
    }
    DestroyList(&list, 1);
    return st;
}

}  // namespace

// The writer for kinds other than 1 and 3: it accepts the bytes and drops them, so the buffering
// code needs no special case for an instance without a receiver here.
QovStatus QovTwvNoWriteDSBuffer(DSController*, int32_t, int32_t, const void*, int64_t) { return QOV_OK; }

// The writer of kind 1 instances. The component's write entry takes just bytes and a length, so
// the target output is selected before each write; writes for different types can then alternate.
// Null with length 0 is passed on as well: that is how QovDSTypeFinish marks the end.
QovStatus QovTwvWriteDSBuffer(DSController* ctl, int32_t type, int32_t index, const void* bytes, int64_t length) {
    if (ctl == nullptr || ctl->bridge == nullptr) return kBad;
    QovVeosExt* v = ctl->bridge;
    const DSInstance* d = QovDSInstance(ctl, type, index);
    if (QovDSTypeIsActive(ctl, type, index) && d->kind == 1) {
        SCENTRANS_RECORD(type, qovtwvDebugScenTransOutput_helper(__FILE__, __LINE__, 0, ctl->nodeNumber, type,
                                                                 qovVeosId(type, index)));
        const QovStatus st =
            v->select != nullptr ? v->select(v, QOVVEOS_SEL_OUTPUT, qovVeosId(type, index)) : QOVVEOS_S_GONE;
        SCENTRANS_RECORD(type, qovtwvDebugScenTransOutputSt_helper(__FILE__, __LINE__, 0, ctl->nodeNumber, type,
                                                                   qovVeosId(type, index), st));
        if (st != QOV_OK) return st;
    }
    if (v->write == nullptr) return QOVVEOS_S_GONE;
    SCENTRANS_RECORD(type,
                     qovtwvDebugScenTransWriteBuffer_helper(__FILE__, __LINE__, 0, ctl->nodeNumber, type, length));
    const QovStatus st = v->write(v, bytes, length);
    SCENTRANS_RECORD(
        type, qovtwvDebugScenTransWriteBufferSt_helper(__FILE__, __LINE__, 0, ctl->nodeNumber, type, length, st));
    return st;
}

// Gives an active instance its writer and, if wanted, its buffer. It works once per activation, as
// an existing output record is refused. If the registration fails, the record stays without a
// writer, and QovDSTypeSendPartLine and QovDSTypeFinish then return kBad.
QovStatus QovDSTypeSetVars(DSController* ctl, int32_t type, int32_t index, int32_t bufferMode) {
    if (!QovDSTypeIsActive(ctl, type, index)) return kBad;
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (d->out != nullptr) return kBad;
    d->out = static_cast<DSOutBuffer*>(zalloc(ctl->pool, sizeof(DSOutBuffer)));
    if (d->out == nullptr) return QOV_S_NOMEM;
    if (d->kind == 1) {
        const QovStatus st = registerOutput(ctl, type, index, *d);
        if (st != QOV_OK) return st;
        d->out->write = QovTwvWriteDSBuffer;
    } else {
        d->out->write = d->kind == 3 ? CpnSendDSDataToGen : QovTwvNoWriteDSBuffer;
    }
    // Without a buffer the lines go straight to the writer. That happens when the caller asks for
    // it with mode 0 or when the controller was made with a negative size.
    if (bufferMode == 0 || ctl->bufferSize < 0) return QOV_OK;
    /* the size rounds up to a whole number of lines; a later type rounds up from it */
    int64_t size = ctl->bufferSize == 0 ? kDefaultBuffer : ctl->bufferSize;
    // With the default of 2097152 and lines of 24 bytes this gives 87382 lines, or 2097168 bytes,
    // so a full buffer ends at the end of a line.
    if (d->lineLength > 0) size = (size + d->lineLength - 1) / d->lineLength * d->lineLength;
    // A size beyond INT32_MAX or a failed allocation is no error: the buffer stays null with size
    // 0, and QovDSTypeSendPartLine writes directly.
    d->out->buffer = size > 0 && size <= INT32_MAX ? static_cast<uint8_t*>(zalloc(ctl->pool, static_cast<uint64_t>(size))) : nullptr;
    d->out->size = d->out->buffer != nullptr ? size : 0;
    // The controller keeps the size really used. InitDataSetCtx takes it as the piece size of the
    // threads' file writes, and 0 makes it and the next type fall back to the default.
    ctl->bufferSize = static_cast<int32_t>(d->out->size);
    return QOV_OK;
}

// Collects bytes in the instance's buffer and hands it to the writer whenever it is full. The
// bytes need not end at a line end, so a line can be sent in parts. Between successful calls
// filled stays below size, and the rest waits for the next call or for QovDSTypeFinish.
QovStatus QovDSTypeSendPartLine(DSController* ctl, int32_t type, int32_t index, const void* bytes, int64_t length) {
    if (!QovDSTypeIsActive(ctl, type, index) || bytes == nullptr) return kBad;
    DSInstance* d = QovDSInstance(ctl, type, index);
    DSOutBuffer* o = d->out;
    if (o == nullptr || o->write == nullptr || (o->size > 0 && o->buffer == nullptr)) return kBad;
    const int32_t node = ctl->nodeNumber;
    if (length <= 0) {
        SCENTRANS_RECORD(type, qovtwvDebugScenTransBlockWriteNoop_helper(__FILE__, __LINE__, 0, node, type, length));
        return QOV_OK;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (o->buffer == nullptr) {
        SCENTRANS_RECORD(type, qovtwvDebugScenTransBlockWriteDirect_helper(__FILE__, __LINE__, 0, node, type, length));
        return o->write(ctl, type, index, p, length);
    }
    SCENTRANS_RECORD(type, qovtwvDebugScenTransBlockWriteCheck_helper(__FILE__, __LINE__, 0, node, type, length, o->size, o->filled));
    // With size 48, 40 filled and 24 more bytes, 8 are copied, the buffer goes out and 16 are left
    // to start the next one. The comparison includes equality, so a buffer that is exactly full
    // goes out at once.
    while (length >= o->size - o->filled) {
        const int64_t room = o->size - o->filled;
        std::memcpy(o->buffer + o->filled, p, static_cast<size_t>(room));
        p += room;
        length -= room;
        // Cleared before the write, so the buffer counts as empty even if the write fails. In that
        // case the call returns at once and the rest of the caller's bytes is not stored.
        o->filled = 0;
        SCENTRANS_RECORD(type, qovtwvDebugScenTransBlockWriteBuffer_helper(__FILE__, __LINE__, 0, node, type, o->size, room, length));
        const QovStatus st = o->write(ctl, type, index, o->buffer, o->size);
        if (st != QOV_OK) return st;
        SCENTRANS_RECORD(type, qovtwvDebugScenTransBlockWriteCheck_helper(__FILE__, __LINE__, 0, node, type, length, o->size, o->filled));
    }
    std::memcpy(o->buffer + o->filled, p, static_cast<size_t>(length));
    o->filled += length;
    SCENTRANS_RECORD(type, qovtwvDebugScenTransBlockWriteRemain_helper(__FILE__, __LINE__, 0, node, type, o->size - o->filled, o->filled));
    return QOV_OK;
}

QovStatus QovDSTypeSendLine(DSController* ctl, int32_t type, int32_t index, const void* line) {
    if (!QovDSTypeIsActive(ctl, type, index)) return kBad;
    // The line must be laid out as QovDSTypeSetVariablesCfg placed the columns, since exactly
    // lineLength bytes are read from it. A null line is refused by the call.
    return QovDSTypeSendPartLine(ctl, type, index, line, QovDSInstance(ctl, type, index)->lineLength);
}

// Sends what is left in the buffer, then an empty write as the end mark, and closes the instance.
// An instance that is not active gives QOV_OK, so a second call sends no second end mark. The
// buffer itself stays allocated until QovDSTypeCleanup.
QovStatus QovDSTypeFinish(DSController* ctl, int32_t type, int32_t index) {
    if (!QovDSTypeIsActive(ctl, type, index)) return QOV_OK;
    DSInstance* d = QovDSInstance(ctl, type, index);
    DSOutBuffer* o = d->out;
    const int32_t node = ctl->nodeNumber;
    SCENTRANS_RECORD(type, qovtwvDebugScenTransFinish_helper(__FILE__, __LINE__, 0, node, type));
    QovStatus st = kBad;
    if (o != nullptr && o->write != nullptr) {
        st = QOV_OK;
        SCENTRANS_RECORD(type, qovtwvDebugScenTransBlockFinish_helper(__FILE__, __LINE__, 0, node, type, o->filled));
        if (o->buffer != nullptr && o->filled > 0) st = o->write(ctl, type, index, o->buffer, o->filled);
        o->filled = 0;
        SCENTRANS_RECORD(type, qovtwvDebugScenTransBlockFinish_helper(__FILE__, __LINE__, 0, node, type, o->filled));
        // The end mark goes out even after a failed flush, so that the receiver learns of the end.
        // The first error is the one returned.
        const QovStatus end = o->write(ctl, type, index, nullptr, 0);
        if (st == QOV_OK) st = end;
    }
    d->active = 0;
    d->synced = 0;
    SCENTRANS_RECORD(type, qovtwvDebugScenTransFinishSt_helper(__FILE__, __LINE__, 0, node, type, st));
    return st;
}

/* ======================================================= Line contexts */

namespace {

/* The utility file of a thread's context: "dsutil_<type>_<index>_<thread>.utl" in the work directory. */
QovStatus QovDSTypeCtxOpenUtilityFile(ThreadCtx* t, DSLineCtx* c, int32_t type, int32_t index) {
    QovrskPrivate* q = t->owner;
    QovIoeExt* io = q != nullptr ? q->ioExt : nullptr;
    if (io == nullptr) return kBad;
    char tail[64];
    const int n = std::snprintf(tail, sizeof tail, "dsutil_%d_%d_%d.utl", type, index, t->globalIndex);
    const int64_t dir = q->workDirLength;
    if (n < 0 || dir < 0 || dir + n > OSTREL_WORK_NAME_MAX) return kBad;
    // workDirLength counts characters, hence the multiplication by the character size. The length
    // check above has to come first, as it keeps the copy and the tail inside the name field.
    std::memcpy(c->fileName, q->workDir, static_cast<size_t>(dir) * sizeof(QOVChar));
    for (int i = 0; i < n; ++i) c->fileName[dir + i] = static_cast<unsigned char>(tail[i]);
    c->fileName[dir + n] = 0;
    c->fileNameLength = dir + n;
    // Clears away a file of the same name left from earlier, since the open below asks for
    // exclusive use. The result is not looked at, as the file usually does not exist.
    io->remove(io, c->fileName, c->fileNameLength);
    QovIoeOpenParams p{};
    io->defaultParams(io, &p);
    p.access = QOVIOE_ACC_READWRITE;
    p.flags |= QOVIOE_F_EXCLUSIVE;
    p.fixedLength = 1;
    p.recordLength = c->lineLength > 0 ? c->lineLength : 1;
    QovIoeFile* f = nullptr;
    const QovStatus st = io->open(io, c->fileName, c->fileNameLength, nullptr, &p, t->journal, &f);
    if (st != QOV_OK || f == nullptr) {
        if (f != nullptr) f->close(f);
        if (QovTwvCheckIOErrQOV(io, t->journal, c->fileName, static_cast<int32_t>(c->fileNameLength), 0, nullptr) == QOV_OK &&
            t->journal != nullptr)
            qovlStatusToJnl(t->journal, QOV_LVL_ERROR, st != QOV_OK ? st : QOVIOE_S_GENERIC);
        return kBad;
    }
    c->file = f;
    c->fileBytes = 0;
    return QOV_OK;
}

}  // namespace

// Makes the table entry of a type on the first call and the line buffer of one context on each
// index's first call. The count is used just when the group is created; later calls are checked
// against the stored one. Existing lines are kept, so a different line length on a later call has
// no effect.
QovStatus QovDSTypeCtxInit(QOVPool* pool, int32_t type, int32_t count, int32_t index, int64_t lineLength,
                           void** table) {
    if (table == nullptr || type < 0 || type >= OSTREL_DS_TYPES) return kBad;
    auto*& group = reinterpret_cast<DSCtxGroup*&>(table[type]);
    if (pool == nullptr) {
        group = nullptr;
        return kBad;
    }
    if (group == nullptr) {
        if (count <= 0) return kBad;
        group = static_cast<DSCtxGroup*>(zalloc(pool, sizeof(DSCtxGroup)));
        if (group == nullptr) return QOV_S_NOMEM;
        group->pool = pool;
        group->count = count;
        group->contexts = static_cast<DSLineCtx*>(zalloc(pool, sizeof(DSLineCtx) * static_cast<uint64_t>(count)));
        if (group->contexts == nullptr) {
            release(pool, group);
            group = nullptr;
            return QOV_S_NOMEM;
        }
    }
    if (index < 0 || index >= group->count) return kBad;
    DSLineCtx& c = group->contexts[index];
    if (c.lines == nullptr && lineLength >= 1) {
        // Keeps the first 100 lines within an int32: a line may have at most 21474836 bytes.
        if (lineLength > INT32_MAX / kFirstLines) return kBad;
        // These lines are not zeroed, so whoever fills a line must write all of it, including the
        // padding after short texts.
        c.lines = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(kFirstLines) * lineLength, 0));
        if (c.lines == nullptr) return QOV_S_NOMEM;
        c.pool = pool;
        c.capacity = kFirstLines;
        c.lineLength = static_cast<int32_t>(lineLength);
        c.completed = c.inSet = c.largest = 0;
        c.pieceSize = 0;
    }
    /* the message lines keep their place when a thread's context is set up again */
    if (type != OSTREL_DS_OBJMSGDS || c.current == nullptr) {
        c.current = c.lines;
        c.completed = c.inSet = 0;
    }
    return QOV_OK;
}

QovStatus InitDataSetCtx(ThreadCtx* t, int32_t type, int32_t index) {
    QovrskPrivate* q = t != nullptr ? t->owner : nullptr;
    DSController* ctl =
        q != nullptr && q->node != nullptr ? static_cast<DSController*>(q->node->dsController) : nullptr;
    // A type not requested is no error: the thread simply gets no context, and QovDSThreadCtx then
    // returns null for it.
    if (!QovDSTypeIsActive(ctl, type, index)) return QOV_OK;
    const DSInstance* d = QovDSInstance(ctl, type, index);
    QovStatus st = QovDSTypeCtxInit(t->pool, type, ctl->types[type].count, index, d->lineLength, t->dataSets);
    if (st != QOV_OK) return st;
    DSLineCtx& c = static_cast<DSCtxGroup*>(t->dataSets[type])->contexts[index];
    // The piece size must be positive, because the loop in QovDSTypeCtxCompleteSet advances by it
    // and would not end with 0.
    if (c.pieceSize == 0) c.pieceSize = ctl->bufferSize > 0 ? ctl->bufferSize : kDefaultBuffer;
    if (type == OSTREL_DS_CASHFLOW) return QovDSCashFlowCtxInit(&c, t->pool, d->setup);
    /* ALLMIT's record is read in place: the Captain fills its identifiers before each row's lines */
    if (type != OSTREL_DS_ALLMIT && c.setup == nullptr && d->setup != nullptr) {
        // The thread gets its own copy of the setup, so that it can change the record without
        // disturbing other threads. QovDSTypeCtxClean frees the copy, while the original belongs
        // to the instance.
        c.setup = static_cast<DSPriceLineSetup*>(zalloc(t->pool, sizeof(DSPriceLineSetup)));
        if (c.setup == nullptr) return QOV_S_NOMEM;
        *c.setup = *static_cast<const DSPriceLineSetup*>(d->setup);
    }
    return QOV_OK;
}

// Gives the context of instance 0; contexts of higher indexes have to be reached through the
// group.
DSLineCtx* QovDSThreadCtx(ThreadCtx* t, int32_t type) {
    auto* group = t != nullptr && type >= 0 && type < OSTREL_DS_TYPES ? static_cast<DSCtxGroup*>(t->dataSets[type]) : nullptr;
    return group != nullptr && group->count > 0 ? &group->contexts[0] : nullptr;
}

// Makes room for k lines from the current position, which the caller then fills and closes with
// QovDSTypeCtxCompleteSet. Growing may move the buffer, so pointers taken before this call must be
// read again from current. A failed growth leaves the context as it was.
QovStatus QovDSTypeCtxAddSet(DSLineCtx* c, int32_t k) {
    if (c == nullptr || c->lines == nullptr) return kBad;
    if (k <= 0) return QOV_OK;
    // The position is kept as an offset, because the old pointer is worthless once realloc has
    // moved the block.
    const int64_t at = c->current - c->lines;
    // The capacity doubles until the lines fit: 100 lines with 90 completed and 150 wanted need
    // 240, so it goes to 200 and then 400. The sums are 64 bits wide, which lets the check against
    // INT32_MAX come after the doubling.
    if (static_cast<int64_t>(c->completed) + k > c->capacity) {
        int64_t cap = c->capacity;
        while (cap < static_cast<int64_t>(c->completed) + k) cap *= 2;
        if (cap > INT32_MAX) return kBad;
        void* grown = c->pool->realloc(c->pool, c->lines, static_cast<uint64_t>(cap) * c->lineLength, QOV_ALLOC_ZERO);
        if (grown == nullptr) return kBad;
        c->lines = static_cast<uint8_t*>(grown);
        c->current = c->lines + at;
        c->capacity = static_cast<int32_t>(cap);
    }
    c->inSet = k;
    if (k > c->largest) c->largest = k;
    return QOV_OK;
}

// Closes the set opened by QovDSTypeCtxAddSet, appends the buffered lines to the utility file and
// empties the buffer. The file is opened with the first set, so a thread that produces no lines
// has none. The buffer is emptied after a failure too, and those lines are lost to the output.
QovStatus QovDSTypeCtxCompleteSet(ThreadCtx* t, DSLineCtx* c, int32_t type, int32_t index) {
    if (c == nullptr || c->lines == nullptr || c->current == nullptr) return QOV_OK;
    c->completed += c->inSet;
    c->current += static_cast<int64_t>(c->inSet) * c->lineLength;
    QovStatus st = c->file == nullptr ? QovDSTypeCtxOpenUtilityFile(t, c, type, index) : QOV_OK;
    int64_t bytes = c->current - c->lines;
    const uint8_t* p = c->lines;
    while (st == QOV_OK && bytes > 0) {
        // 5000 bytes with a piece size of 2048 go out as 2048, 2048 and 904. fileBytes grows just
        // after a successful write, so it is both the next write position and the length
        // QovDSTypeCtxFinish reads back.
        const int64_t piece = bytes < c->pieceSize ? bytes : c->pieceSize;
        st = c->file->writeAt(c->file, c->fileBytes, p, piece);
        if (st != QOV_OK) {
            ++c->failedWrites;
            st = kBad;
            break;
        }
        c->fileBytes += piece;
        p += piece;
        bytes -= piece;
    }
    // Counts a failed open. The write loop did not run in that case, and a failed write has been
    // counted there already, so neither is counted twice.
    if (st != QOV_OK && c->file == nullptr) ++c->failedWrites;
    c->current = c->lines;
    c->completed = c->inSet = 0;
    return st;
}

// Copies one context's utility file to the instance's writer. The instance buffer serves as the
// read area and is shared by the contexts, so they must be finished one after another, with no
// lines from QovDSTypeSendPartLine waiting in it. The end mark is left to QovDSTypeFinish.
QovStatus QovDSTypeCtxFinish(DSController* ctl, DSLineCtx* c, int32_t type, int32_t index) {
    if (!QovDSTypeIsActive(ctl, type, index)) return kBad;
    if (c == nullptr || c->file == nullptr) return QOV_OK;
    DSInstance* d = QovDSInstance(ctl, type, index);
    DSOutBuffer* o = d->out;
    const int32_t node = ctl->nodeNumber;
    // With a failed write the file has a gap, so none of it is sent. The error itself was already
    // returned by QovDSTypeCtxCompleteSet.
    if (c->failedWrites != 0) {
        SCENTRANS_RECORD(type, qovtwvDebugScenTransCtxFinishError_helper(__FILE__, __LINE__, 0, node, type, c->failedWrites));
        if (o != nullptr) o->filled = 0;
        return QOV_OK;
    }
    SCENTRANS_RECORD(type, qovtwvDebugScenTransCtxFinishNoError_helper(__FILE__, __LINE__, 0, node, type));
    if (o == nullptr || o->write == nullptr) {
        SCENTRANS_RECORD(type, qovtwvDebugScenTransCtxFinishNoErrorSt_helper(__FILE__, __LINE__, 0, node, type, kBad));
        return kBad;
    }
    /* the file goes out in pieces of the instance buffer, or of the thread's line buffer without one */
    uint8_t* piece = o->buffer != nullptr ? o->buffer : c->lines;
    // The line buffer can be reused here because QovDSTypeCtxCompleteSet has already written its
    // lines to the file.
    const int64_t room = o->buffer != nullptr ? o->size : static_cast<int64_t>(c->capacity) * c->lineLength;
    QovStatus st = QOV_OK;
    SCENTRANS_RECORD(type, qovtwvDebugScenTransFromFileTotalLen_helper(__FILE__, __LINE__, 0, node, type, c->fileBytes));
    for (int64_t at = 0; st == QOV_OK && at < c->fileBytes;) {
        int64_t want = c->fileBytes - at < room ? c->fileBytes - at : room;
        int64_t got = 0;
        st = c->file->readAt(c->file, at, piece, want, &got);
        SCENTRANS_RECORD(type, qovtwvDebugScenTransFromFileReadLen_helper(__FILE__, __LINE__, 0, node, type, c->fileBytes - at - got));
        // The wanted length never goes past the bytes written, so a shorter read means that data
        // is missing and counts as a failure.
        if (st == QOV_OK && got != want) st = kBad;
        if (st == QOV_OK) st = o->write(ctl, type, index, piece, got);
        at += want;
        SCENTRANS_RECORD(type, qovtwvDebugScenTransFromFileTotalLen_helper(__FILE__, __LINE__, 0, node, type, c->fileBytes - at));
    }
    o->filled = 0;
    SCENTRANS_RECORD(type, qovtwvDebugScenTransCtxFinishNoErrorSt_helper(__FILE__, __LINE__, 0, node, type, st));
    return st;
}

// Closes the file before removing it by the name kept in the context. With file null and fileBytes
// 0 the context can be used again: its next completed set opens a new file at position 0.
void QovDSTypeCtxCleanUtilityFile(ThreadCtx* t, DSLineCtx* c) {
    if (c == nullptr || c->file == nullptr) return;
    c->file->close(c->file);
    c->file = nullptr;
    QovIoeExt* io = t != nullptr && t->owner != nullptr ? t->owner->ioExt : nullptr;
    if (io != nullptr) io->remove(io, c->fileName, c->fileNameLength);
    c->fileBytes = 0;
}

void QovDSTypeCtxClean(ThreadCtx* t) {
    if (t == nullptr) return;
    for (int32_t type = 0; type < OSTREL_DS_TYPES; ++type) {
        auto*& group = reinterpret_cast<DSCtxGroup*&>(t->dataSets[type]);
        if (group == nullptr) continue;
        for (int32_t i = 0; i < group->count; ++i) {
            DSLineCtx& c = group->contexts[i];
            // The file comes first, as its name and handle lie in the context. The contexts are
            // freed before the group, whose pool is needed until the end.
            QovDSTypeCtxCleanUtilityFile(t, &c);
            release(group->pool, c.lines);
            release(group->pool, c.setup);
            release(group->pool, c.cashFlow);
        }
        release(group->pool, group->contexts);
        release(group->pool, group);
        // Clears the thread's table entry, so a second call skips the type and QovDSTypeCtxInit
        // can build it anew.
        group = nullptr;
    }
}

/* ================================================= Position data */

QovStatus QOVPosInitData(QOVPosData** out, QOVPool* pool) {
    // The pool is needed just for a new record. An existing one is reset in place and keeps the
    // pool it came from.
    if (out == nullptr || (pool == nullptr && *out == nullptr)) return kBad;
    if (*out == nullptr) {
        *out = static_cast<QOVPosData*>(zalloc(pool, sizeof(QOVPosData)));
        if (*out == nullptr) return QOV_S_NOMEM;
        (*out)->pool = pool;
    }
    QOVPosData* d = *out;
    d->recordLength = d->reserved = d->tableForm = 0;
    // An offset of -1 means that the field is absent; the readers below test for a negative offset
    // before they touch a record.
    d->instNumOffset = d->quadraticOffset = d->thirdOffset = -1;
    return QOV_OK;
}

QovStatus QOVPosSetData(QOVPosData* d, int32_t recordLength, int32_t instNumOffset, int32_t quadraticOffset,
                        int32_t thirdOffset) {
    if (d == nullptr) return kBad;
    d->recordLength = recordLength;
    d->reserved = 0;
    d->instNumOffset = instNumOffset;
    d->quadraticOffset = quadraticOffset;
    d->thirdOffset = thirdOffset;
    // The third offset also decides the record form: if there is one, the record is in table form,
    // and QOVPosInstNum and QOVPosIsQuadratic read their fields differently.
    d->tableForm = thirdOffset != -1 ? 1 : 0;
    return QOV_OK;
}

// Reads a 4-byte integer, or in table form an 8-byte double cut to an integer. The fields are
// copied with memcpy because the offset need not be aligned. The record length is not consulted,
// so the caller must pass a full record. -1 stands for no number.
int32_t QOVPosInstNum(const QOVPosData* d, const uint8_t* record) {
    if (d == nullptr || record == nullptr || d->instNumOffset < 0) return -1;
    if (d->tableForm == 0) {
        int32_t n = -1;
        std::memcpy(&n, record + d->instNumOffset, 4);
        return n;
    }
    double v = 0;
    std::memcpy(&v, record + d->instNumOffset, 8);
    /* a missing number, or one no int32 holds, is none */
    if (!(v > -2147483649.0 && v < 2147483648.0)) return -1;
    // The range check must come first, since converting a double that does not fit is undefined in
    // C++. It is written as a negated test so that a NaN, which fails both comparisons, also gives
    // -1. A value such as 12.9 becomes 12.
    return static_cast<int32_t>(v);
}

bool QOVPosIsQuadratic(const QOVPosData* d, const uint8_t* record) {
    if (d == nullptr || record == nullptr || d->quadraticOffset < 0) return false;
    const uint8_t flag = record[d->quadraticOffset];
    // In table form the flag is a letter and just a lower-case 'y' counts; otherwise a non-zero
    // byte does.
    return d->tableForm != 0 ? flag == 'y' : flag != 0;
}

int32_t QOVPosInstNumOffset(const QOVPosData* d) { return d != nullptr ? d->instNumOffset : -1; }

void QOVPosReleaseData(QOVPosData* d) {
    // The record is released to the pool it remembers, so the caller needs no pool of its own and
    // must drop its pointer afterwards.
    if (d != nullptr) release(d->pool, d);
}
