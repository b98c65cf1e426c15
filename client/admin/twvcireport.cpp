/*
** The cube information report: a stored cube described as rows of
** properties (kind, join, stress and distribution states, time stamps,
** variables, schemas, hierarchies, result sets, nodes, files and sizes,
** user files) in the five-column information table and, with the log
** switch, as messages of group 975; the manifest of the cube's files is
** written alongside. A joined cube prints its own block, one block per
** named sub-cube made of several leaves, then one block per leaf.
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgridstate.h"
#include "client/grid/twvschema.h"
#include "client/query/twvccfilt.h"
#include "client/scenario/versionlabels.h"
#include "client/tables/twvtables.h"
#include "qov/tables.h"
#include "twvadmin.h"
#include "twvcireport.h"

namespace {

// Message group of the report's notes. In the flag tests below, kMaskNames, kJoined and
// kDistributed are bits of options.runFlags, while kNotStressable is tested in options.modeFlags,
// so the words must not be swapped.
constexpr int32_t kGroup = TWV_MSG_GROUP;
constexpr uint32_t kMaskNames = 0x8u;
constexpr uint32_t kJoined = 0x80u;
constexpr uint32_t kDistributed = 0x8000u;
constexpr uint32_t kNotStressable = 0x200u;
constexpr int32_t kPortfolioStore = 2;
// Compared both with the run's joinKind and with the aggregate field of a named cube's record; in
// that field 0 means no join.
constexpr int32_t kComparison = 2;
// These widths serve twice: as column lengths in CUBEI_RecordInfo and as fill widths when the row
// image is written. They must stay in step with the TWV_CI_..._AT offsets, or one field would
// overwrite the next.
constexpr int32_t kNameBytes = 128;
constexpr int32_t kVersionBytes = 16;
constexpr int32_t kPropertyBytes = 64;

/* The columns of the information table: name, length, type, label, offset in the row image. */
struct CiColumn {
    const char* name;
    int32_t length;
    int32_t type;
    const char* label;
    int32_t offset;
};
// The rows are written from one image by offset, so each offset here must be the place where
// writePrintRow and setCProperty put that field. declare() passes the column count 5 to the host
// separately; a column added here needs that number changed too.
constexpr CiColumn CUBEI_RecordInfo[5] = {
    {"Name", kNameBytes, XO_CHAR, "Cube Name", TWV_CI_NAME_AT},
    {"CubeNumber", 8, XO_NUMERIC, "Cube Number", TWV_CI_NUMBER_AT},
    {"Version", kVersionBytes, XO_CHAR, "Cube Version", TWV_CI_VERSION_AT},
    {"PropertyName", kPropertyBytes, XO_CHAR, "Property Name", TWV_CI_PROPERTY_AT},
    {"PropertyValue", TWV_CI_VALUE_BYTES, XO_CHAR, "Property Value", TWV_CI_VALUE_AT},
};

/* Block kinds. */
constexpr int32_t kMain = 0;
// A logical sub-cube taken from items.parents, which covers a run of neighbouring leaves.
constexpr int32_t kNamed = 1;
// One stored sub-cube from items.subCubes, the only kind of block in a joined cube that prints
// node rows.
constexpr int32_t kLeaf = 2;

// Fills a fixed-width character field without a terminating NUL: text beyond the width is cut, a
// null text or a length of 0 leaves the field blank. With width 16 and a 2-character text, 14
// blanks follow it.
void blankFill(uint8_t* field, int32_t width, const char* text, int32_t length) {
    std::memset(field, ' ', static_cast<size_t>(width));
    if (length > width) length = width;
    if (length > 0 && text != nullptr) std::memcpy(field, text, static_cast<size_t>(length));
}

int32_t measured(const char* text) { return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0; }

/* Length of a fixed field without its trailing blanks and NULs. */
int32_t trimmed(const char* text, int32_t cap) {
    // The search for the NUL is bounded by cap because a full field may hold none. "ABC  " in an
    // 8-byte field first gives 5, then 3 once the blanks are dropped.
    int32_t n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(cap)));
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

// The explicit length lets callers log text that has no terminating NUL, such as fixed fields and
// list buffers. Nothing is logged when the log switch is off.
void logText(const TwvCiReport& r, int32_t message, const char* text, int32_t length) {
    if (r.log != 0) xpmlog(kGroup, message, "%.*s", static_cast<int>(length), text != nullptr ? text : "");
}

/* Flush a list's text: a row, and to the log its message the first time, the text alone after. */
void flushList(TwvCiReport& r, TwvCiList& l, bool last) {
    if (l.buffer == nullptr) return;
    if (r.log != 0) {
        // A logLast list logs its final piece under its message number even when earlier pieces
        // were logged, and logs nothing for an empty final piece. Other lists log their message
        // even when empty, so that the reader sees the property.
        if (last && l.logLast) {
            if (l.length > 0) xpmlog(kGroup, l.message, "%.*s", static_cast<int>(l.length), l.buffer);
        } else if (!l.continued) {
            xpmlog(kGroup, l.message, "%.*s", static_cast<int>(l.length), l.buffer);
            l.continued = true;
        } else if (l.length > 0) {
            xpslog("%.*s", static_cast<int>(l.length), l.buffer);
        }
    }
    // The table gets one row per flush, so a long list becomes several rows with the same property
    // name. Resetting the length afterwards lets the same buffer be filled again.
    setCProperty(r, l.property, l.buffer, l.length);
    l.length = 0;
}

void putBytes(TwvCiList& l, const char* text, int32_t length) {
    // One byte of the buffer is left unused, and an item that does not fit is cut here, so no call
    // can write past the end. The text carries no NUL; its end is known only from l.length.
    const int32_t room = TWV_CI_LIST_BYTES - 1 - l.length;
    const int32_t n = length < room ? length : room;
    if (n <= 0) return;
    std::memcpy(l.buffer + l.length, text, static_cast<size_t>(n));
    l.length += n;
}

/* The shown name of an output variable: its name, or the built-in kind's name. */
const char* outVarName(const TwvOutVarSet& set, int32_t i, int32_t* length) {
    // Only the low byte of the type word selects a built-in name; higher bits are ignored. A set
    // without a type array falls to the default and shows its own names.
    switch (set.outVarTypes != nullptr ? set.outVarTypes[i] & 0xFFu : 0u) {
        case 1: *length = 13; return "ReturnedValue";
        case 3: *length = 5; return "Value";
        case 5: *length = 2; return "PL";
        case 6: *length = 8; return "Exposure";
        case 7: *length = 6; return "Return";
        case 11: *length = 6; return "_cash_";
        case 13: *length = 6; return "NegExp";
        default: break;
    }
    *length = set.outVarLengths != nullptr ? set.outVarLengths[i] : 0;
    return set.outVarStrings != nullptr && set.outVarStrings[i] != nullptr ? set.outVarStrings[i] : "";
}

/* A state row: 1 "Yes", 0 "No", -1 "Unknown/HDFS". */
void stateRow(TwvCiReport& r, const char* property, int32_t message, int32_t value) {
    const char* text = value > 0 ? "Yes" : value == 0 ? "No" : "Unknown/HDFS";
    twvCiText(r, property, message, text, measured(text));
}

/* The report's view of one block. */
struct Block {
    const TwvCubeRecord* record;
    // Also the key into the sub-cube output-variable lists, except for the leaves of a comparison.
    int32_t index;       /* -1 the main block, else the record's place */
    int32_t number;      /* CubeNumber */
    // The range includes both ends. A named cube without leaves gets last = first - 1, which the
    // loops over it treat as empty.
    int32_t first, last; /* a named block's leaves, else -1 */
    int32_t kind;
};

/* Everything one report reads of the state once. */
struct Source {
    // Not owned; it must outlive the report, as must the arrays below, which are borrowed from the
    // state.
    RGRDStr* state;
    const TwvCubeMachine* machines; /* node table, node-major, L per node */
    // Does not count node 0, whose records come first in the node table.
    int32_t workers;                /* w */
    int32_t leaves;                 /* L, at least 1 */
    int32_t named;                  /* N */
    bool joined;
    const int32_t* stress; /* the stress array, or null */
    int32_t stressCount;
};

const TwvCubeMachine* leafRecord(const Source& s, int32_t node, int32_t leaf) {
    if (s.machines == nullptr || leaf < 0 || leaf >= s.leaves) return nullptr;
    // Records lie node by node, with one per leaf within each node. With 3 leaves, node 2 and leaf
    // 1 the index is 2 * 3 + 1 = 7. The 64-bit product avoids overflow; the node itself is not
    // checked, so callers must pass one that the table holds.
    return &s.machines[static_cast<int64_t>(node) * s.leaves + leaf];
}

/* The stress entry of leaf j: its own when the array has it, else its logical cube's. */
int32_t stressEntry(const Source& s, int32_t leaf) {
    if (s.stress == nullptr) return 0;
    if (leaf >= 0 && leaf < s.stressCount) return s.stress[leaf];
    const TwvCubeRecord* subs = s.state->gridClient.items.subCubes;
    const int32_t logical = subs != nullptr && leaf >= 0 && leaf < s.leaves ? subs[leaf].parentIndex - 1 : -1;
    return logical >= 0 && logical < s.stressCount ? s.stress[logical] : 0;
}

// A missing node table or a leaf outside the range counts as no prices, which makes a joined block
// show as PORTFOLIO.
bool pricesOnNode0(const Source& s, int32_t leaf) {
    const TwvCubeMachine* m = leafRecord(s, 0, leaf);
    return m != nullptr && m->sizes[1] > 0;
}

/* The Cube Type row; true in *byStore when "PORTFOLIO" came from the store type. */
void cubeTypeRow(TwvCiReport& r, const Source& s, const Block& b, bool* byStore) {
    RGRDStr* state = r.state;
    const int32_t store = state->cubeKind;
    *byStore = false;
    const char* text = nullptr;
    if (b.kind == kNamed || (b.kind == kMain && s.joined)) {
        // Where the parts are not aggregated, the stored kind decides. An aggregate is judged by
        // its data instead: by the prices on node 0 of the named cube's first leaf, or of leaf 0
        // for the main block.
        const bool plain = (b.kind == kNamed && b.record->aggregate == 0) ||
                           (b.kind == kMain && state->gridClient.items.joinKind == kComparison);
        if (plain) {
            text = store == kPortfolioStore ? "PORTFOLIO" : "PRICE";
            *byStore = store == kPortfolioStore;
        } else {
            text = pricesOnNode0(s, b.kind == kNamed ? b.first : 0) ? "PRICE" : "PORTFOLIO";
        }
    } else {
        // An unjoined cube and a leaf tell the two price kinds apart, which the joined blocks show
        // as plain PRICE.
        text = store == 1 ? "PRICE_BYSTATE" : store == 2 ? "PORTFOLIO" : store == 3 ? "PRICE_BYPOS" : "UNKNOWN";
        *byStore = store == kPortfolioStore;
    }
    twvCiText(r, "Cube Type", 769, text, measured(text));
}

/* The distribution state of a leaf's node-0 record: 1 positions, -1 stored elsewhere, 0 none. */
int32_t leafDistributed(const Source& s, int32_t leaf) {
    const TwvCubeMachine* m = leafRecord(s, 0, leaf);
    if (m == nullptr) return 0;
    // Sizes are looked at before the mark, so a leaf with positions on node 0 shows "Yes" even
    // when its mark is set.
    if (m->sizes[5] > 0) return 1;
    return m->hdfsMark > 0 ? -1 : 0;
}

int32_t distributedState(const Source& s, const Block& b, bool byStore) {
    const RGRDStr* state = s.state;
    // A type taken from the portfolio store settles the answer, so neither the flags nor the node
    // records are looked at.
    if (byStore) return 1;
    if (b.kind == kMain) return state->cubeKind == kPortfolioStore || (state->options.runFlags & kDistributed) != 0;
    if (b.kind == kLeaf) return leafDistributed(s, b.index);
    // The first leaf whose state is not 1 decides for the whole named cube. States 1, -1, 0 give
    // -1 and so "Unknown/HDFS"; only when no leaf differs, or the range is empty, is the result 1.
    for (int32_t j = b.first; j >= 0 && j <= b.last; ++j) {
        const int32_t d = leafDistributed(s, j);
        if (d != 1) return d;
    }
    return 1;
}

int32_t stressableState(const Source& s, const Block& b) {
    const RGRDStr* state = s.state;
    const bool portfolio = state->cubeKind == kPortfolioStore;
    const bool byBit = (state->options.modeFlags & kNotStressable) == 0;
    const bool bySwitch = state->cubeDesc.stored56 != 0;
    // For a cube without a join the mode bit wins over everything; a portfolio then also needs its
    // stored switch, while a price cube needs nothing more.
    if (b.kind == kMain && !s.joined)
        return (state->options.modeFlags & kNotStressable) != 0 ? 0 : portfolio ? bySwitch : 1;
    if (b.kind == kMain) {
        // A comparison is never shown as stressable, whatever its parts say.
        if (state->gridClient.items.joinKind == kComparison) return 0;
        if (portfolio) return bySwitch;
        if (s.stress == nullptr) return byBit;
        // One non-zero entry is enough to make the whole joined cube not stressable. The mode bit
        // is used only when there is no stress array.
        for (int32_t i = 0; i < s.stressCount; ++i)
            if (s.stress[i] != 0) return 0;
        return 1;
    }
    if (b.kind == kNamed) {
        if (b.record->aggregate == kComparison) return 0;
        if (s.stress == nullptr) return byBit;
        for (int32_t j = b.first; j >= 0 && j <= b.last; ++j)
            if (stressEntry(s, j) != 0) return 0;
        return 1;
    }
    // With a stress array the leaf's entry is asked first, and a portfolio must also pass its
    // stored switch. Without the array a portfolio rests on that switch alone and other kinds on
    // the mode bit.
    if (s.stress != nullptr) {
        if (stressEntry(s, b.index) != 0) return 0;
        return portfolio ? bySwitch : 1;
    }
    return portfolio ? bySwitch : byBit;
}

/* The output-variable list of a block. */
const TwvOutVarSet& blockOutVars(const Source& s, const Block& b) {
    const TwvGridClient& g = s.state->gridClient;
    if (b.kind == kMain || g.subCubeOutVarLists == nullptr) return s.state->outVars;
    // The lists are found by the record's own place, but the leaves of a comparison use the list
    // of their logical cube, whose parentIndex counts from 1. An index outside the lists falls
    // back to the variables of the run.
    int32_t at = b.index;
    if (g.items.joinKind == kComparison && b.kind == kLeaf) at = b.record->parentIndex - 1;
    return at >= 0 && at < g.subCubeOutVarCount ? g.subCubeOutVarLists[at] : s.state->outVars;
}

void timeRow(TwvCiReport& r, const char* property, int32_t message, double value) {
    // With the mask flag a fixed text stands in for the time, so the row and the message appear
    // but do not vary with the cube.
    if (r.masked) {
        twvCiText(r, property, message, "<timestamp>", 11);
        return;
    }
    char text[33];
    twvCubeTimeText(value, text);
    twvCiText(r, property, message, text, measured(text));
}

void asOfRow(TwvCiReport& r, double value) {
    if (r.masked) {
        twvCiText(r, "As of Date", 774, "<date>", 6);
        return;
    }
    char text[11] = {};
    int32_t start = 0;
    int32_t n = 0;
    // A missing date or a failed format leaves n at 0, which writes the row with a blank value.
    // Otherwise the 10 characters are taken by length and their leading blanks skipped, so a date
    // padded with 2 blanks is passed on with length 8.
    if (!std::isnan(value) && xpfs(&r.state->dateFormat, 10, value, text) == XO_OK) {
        n = 10;
        while (start < n && text[start] == ' ') ++start;
    }
    twvCiText(r, "As of Date", 774, text + start, n - start);
}

/* A list of names, a single blank (and the message for none) when there are none. */
template <typename Each>
void nameList(TwvCiReport& r, const char* property, int32_t message, int32_t noneMessage, int32_t count, Each each) {
    // An empty list still gets its row, holding one blank, so that the property is present for
    // each block that asks for it. The log gets the separate message for none instead of an empty
    // list.
    if (count < 1) {
        if (r.log != 0) xpmlog(kGroup, noneMessage, nullptr);
        setCProperty(r, property, " ", 1);
        return;
    }
    TwvCiList l = twvCiListBegin(r, property, message, false);
    // The callback is called exactly count times in order. Callers that walk a linked list advance
    // their own pointer in it, so the count must come from the same list, or the pointer would run
    // off its end.
    for (int32_t i = 0; i < count; ++i) each(l, i);
    twvCiListEnd(r, l);
}

/*
** The filter rows: outside a STRESS run the first CCFILTER statement for
** all cubes, else (and always in a STRESS run) the cube's stored filter.
*/
void filterRows(TwvCiReport& r) {
    RGRDStr* state = r.state;
    const CCFilterData* f = state->taskKind != TWV_TASK_STRESS ? TwvFirstAllCubesCCFilterStmt(state) : nullptr;
    if (f == nullptr) f = TwvStoredCCFilter(state);
    if (f == nullptr) return;
    if (f->where != nullptr && f->whereLength > 0)
        twvCiText(r, "Cross Classification Filter Where Clause", 1131, f->where, f->whereLength);
    if (f->nameCount <= 0 || f->names == nullptr) return;
    twvCiNumber(r, "Number of Filtered Class Vars", 1132, f->nameCount);
    TwvCiList names = twvCiListBegin(r, "Filtered Class Vars", 1133, true);
    for (int32_t i = 0; i < f->nameCount; ++i)
        if (f->names[i] != nullptr) bufferedSetCProperty(r, names, f->names[i], measured(f->names[i]));
    twvCiListEnd(r, names);
    // Each filtered variable gets a list and message of its own, built as: REGION IN ( "A" "B" ).
    // The opening quote and the value go in through twvCiListPut, which adds no blank; the closing
    // quote goes through bufferedSetCProperty, which adds the blank between values.
    for (int32_t i = 0; i < f->nameCount; ++i) {
        if (f->names[i] == nullptr) continue;
        TwvCiList l = twvCiListBegin(r, "Filtered Class Values", 1134, true);
        bufferedSetCProperty(r, l, f->names[i], measured(f->names[i]));
        const bool in = f->modes != nullptr && f->modes[i] == TWV_CCF_IN;
        bufferedSetCProperty(r, l, in ? "IN" : "NOTIN", in ? 2 : 5);
        bufferedSetCProperty(r, l, "(", 1);
        const int32_t first = f->first != nullptr ? f->first[i] : 0;
        const int32_t count = f->perName != nullptr ? f->perName[i] : 0;
        // The values of all variables lie in one array, and first and perName cut out this
        // variable's share. The test against valueCount keeps a share that is too long from
        // reading past the array.
        for (int32_t v = first; v < first + count && v < f->valueCount && f->values != nullptr; ++v) {
            if (v < 0 || f->values[v] == nullptr) continue;
            twvCiListPut(r, l, "\"", 1);
            twvCiListPut(r, l, f->values[v], measured(f->values[v]));
            bufferedSetCProperty(r, l, "\"", 1);
        }
        bufferedSetCProperty(r, l, ")", 1);
        twvCiListEnd(r, l);
    }
}

void variableRows(TwvCiReport& r, const Source& s, const Block& b) {
    RGRDStr* state = r.state;
    const TwvOutVarSet& vars = blockOutVars(s, b);
    twvCiNumber(r, "Number of Output Variables", 776, vars.outVarCount);
    TwvCiList l = twvCiListBegin(r, "Output Variables", 798, false);
    for (int32_t i = 0; i < vars.outVarCount; ++i) {
        int32_t n = 0;
        const char* name = outVarName(vars, i, &n);
        bufferedSetCProperty(r, l, name, n);
    }
    twvCiListEnd(r, l);
    const RgrdClassVars& cv = state->classVars;
    // A count without its array is taken as 0, so the loop below cannot reach through a null
    // pointer.
    const int32_t cross = cv.crossVars != nullptr ? cv.crossCount : 0;
    twvCiNumber(r, "Number of Cross Classification Variables", 835, cross);
    TwvCiList c = twvCiListBegin(r, "Cross Classification Variables", 834, false);
    for (int32_t i = 0; i < cross; ++i)
        if (cv.crossVars[i] != nullptr) bufferedSetCProperty(r, c, cv.crossVars[i]->name, cv.crossVars[i]->nameLength);
    twvCiListEnd(r, c);
    filterRows(r);
}

void schemaRows(TwvCiReport& r) {
    const RGRDStr* state = r.state;
    int32_t count = 0;
    // Counted ahead of the list because the number is its own row and nameList must know whether
    // there is anything to show.
    for (auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next) ++count;
    twvCiNumber(r, "Number of Schemas", 837, count);
    auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head);
    nameList(r, "Schemas", 836, 886, count, [&](TwvCiList& l, int32_t) {
        char item[160];
        const int32_t n = std::snprintf(item, sizeof item, "%.*s (%.*s.%.*s)", static_cast<int>(trimmed(e->name, 33)),
                                        e->name, static_cast<int>(trimmed(e->table.libref, 8)), e->table.libref,
                                        static_cast<int>(trimmed(e->table.member, 33)), e->table.member);
        bufferedSetCProperty(r, l, item, n > 0 && n < static_cast<int32_t>(sizeof item) ? n : 0);
        e = e->next;
    });
}

void setRows(TwvCiReport& r) {
    const RGRDStr* state = r.state;
    int32_t hierarchies = 0;
    for (const TwvHierarchy* h = state->hierarchiesHead; h != nullptr; h = h->next) ++hierarchies;
    twvCiNumber(r, "Number of Hierarchies", 839, hierarchies);
    const TwvHierarchy* h = state->hierarchiesHead;
    nameList(r, "Hierarchies", 838, 887, hierarchies, [&](TwvCiList& l, int32_t) {
        bufferedSetCProperty(r, l, h->name, trimmed(h->name, sizeof h->name));
        h = h->next;
    });
    int32_t sets = 0;
    for (const TwvResultSet* s = state->resultsCube.resultSet; s != nullptr; s = s->next) ++sets;
    twvCiNumber(r, "Number of Result Sets", 2161, sets);
    const TwvResultSet* s = state->resultsCube.resultSet;
    nameList(r, "Result Sets", 2160, 2162, sets, [&](TwvCiList& l, int32_t) {
        bufferedSetCProperty(r, l, s->name, trimmed(s->name, sizeof s->name));
        s = s->next;
    });
}

/* The loaded environment: its library, name and their locations, each when not empty. */
void environmentRows(TwvCiReport& r) {
    // Without a loaded environment all four rows are left out rather than written blank.
    const twvrec::EnvInfo* e = twvenv::rskEnvInfo(r.state);
    if (e == nullptr) return;
    const int32_t library = trimmed(e->libraryName, sizeof e->libraryName);
    if (library > 0) twvCiText(r, "Risk Environment Library", 1125, e->libraryName, library);
    // The stored lengths are 64-bit; they are limited to the width of the value column before
    // being narrowed. Null text or a length of 0 or less gives 0, which drops the row.
    const auto length = [](const char* text, int64_t n) {
        return text == nullptr || n <= 0 ? 0 : static_cast<int32_t>(n < TWV_CI_VALUE_BYTES ? n : TWV_CI_VALUE_BYTES);
    };
    const int32_t name = length(e->text2, e->text2Len);
    if (name > 0) twvCiText(r, "Risk Environment", 1129, e->text2, name);
    static constexpr char kMasked[] = "<system_pathname>";
    const int32_t libraryPath = length(e->text1, e->text1Len);
    // The row is still written only when a location exists; masking replaces its text alone. The
    // masked length is sizeof less 1, to leave out the NUL.
    if (libraryPath > 0)
        twvCiText(r, "Risk Environment Library Location", 1127, r.masked ? kMasked : e->text1,
                  r.masked ? static_cast<int32_t>(sizeof kMasked) - 1 : libraryPath);
    const int32_t path = length(e->text3, e->text3Len);
    if (path > 0)
        twvCiText(r, "Risk Environment Location", 1130, r.masked ? kMasked : e->text3,
                  r.masked ? static_cast<int32_t>(sizeof kMasked) - 1 : path);
}

/* One block of the report. */
void writePrintRow(TwvCiReport& r, const Source& s, const Block& b) {
    RGRDStr* state = r.state;
    const TwvCubeRecord& rec = *b.record;
    if (r.table != nullptr) {
        // The image is prepared once per block. Name, number and version then stay in it while
        // setCProperty replaces only property and value, so each row of the block carries the same
        // identity.
        blankFill(r.image, TWV_CI_ROW_BYTES, nullptr, 0);
        // NaN marks the number as missing until the block's number is put in below; blanks would
        // not be a meaningful double.
        const double missing = std::nan("");
        std::memcpy(r.image + TWV_CI_NUMBER_AT, &missing, 8);
    }
    const char* name = nullptr;
    if (b.kind == kMain || !s.joined) {
        name = state->cubeHeader.shortName;
    } else {
        name = rec.cubeName;
    }
    int32_t nameLength = measured(name);
    // The log takes the full name, before it is cut to the column's width.
    logText(r, 767, name, nameLength);
    // Only the table has the 128-byte limit. A name of 140 bytes gives a note with 140, the name,
    // 12 bytes too many and the limit 128, and its first 128 bytes go into the row.
    if (r.table != nullptr && nameLength > kNameBytes) {
        xpmlog(kGroup, 843, "%d %.*s %d %d", nameLength, static_cast<int>(nameLength), name, nameLength - kNameBytes,
               kNameBytes);
        nameLength = kNameBytes;
    }
    if (r.table != nullptr) blankFill(r.image + TWV_CI_NAME_AT, kNameBytes, name, nameLength);
    const int32_t version = state->cubeDesc.version;
    const char* label = GetCubeDescVersionName(version);
    if (r.log != 0) xpmlog(kGroup, 768, "%s %d", label, version);
    char versionText[64];
    // vn is the length the whole text would need and can exceed the buffer, but blankFill copies
    // at most the column's 16 bytes of it, so the read stays inside versionText.
    const int32_t vn = std::snprintf(versionText, sizeof versionText, "%s (CD:%d)", label, version);
    if (r.table != nullptr) {
        blankFill(r.image + TWV_CI_VERSION_AT, kVersionBytes, versionText, vn > 0 ? vn : 0);
        const double number = b.number;
        std::memcpy(r.image + TWV_CI_NUMBER_AT, &number, 8);
    }
    if (r.log != 0) xpmlog(kGroup, 2234, "%d", b.number);

    if (b.kind != kMain) {
        // Block numbers are 1 for the main block, then the named cubes, then the leaves. With 2
        // named cubes and 3 leaves the numbers are 1, 2 to 3 and 4 to 6, so a leaf with
        // parentIndex 2 has parent 3. When there are as many named cubes as leaves no named blocks
        // are printed, and the leaves hang directly under 1.
        const int32_t parent = b.kind == kNamed || s.named == s.leaves ? 1 : rec.parentIndex + 1;
        if (parent != 0) twvCiNumber(r, "Parent Cube", 2236, parent);
    }
    // cubeTypeRow must run before distributedState, which takes its byStore result as an input.
    bool byStore = false;
    cubeTypeRow(r, s, b, &byStore);
    const char* join = "NONE";
    if (b.kind == kNamed) {
        join = rec.aggregate != 0 ? "AGGREGATE" : "NONE";
    } else if (b.kind == kMain && s.joined) {
        join = state->gridClient.items.joinKind == kComparison ? "COMPARISON" : "AGGREGATE";
    }
    twvCiText(r, "Join Type", 2235, join, measured(join));
    stateRow(r, "Portfolio Is Distributed", 2232, distributedState(s, b, byStore));
    stateRow(r, "Stressable", 2233, stressableState(s, b));
    // The short form ends here, after the identity and state rows; none of the rows below are
    // needed to keep the image consistent.
    if ((r.mode & TWV_CI_SHORT) != 0) return;

    if (b.kind == kMain && state->options.intervalAlign != 0) {
        const char align = static_cast<char>(state->options.intervalAlign);
        twvCiText(r, "Alignment Override", 5032, &align, 1);
    }
    environmentRows(r);
    const int32_t labelLength = b.kind == kMain ? trimmed(state->cubeHeader.label, sizeof state->cubeHeader.label)
                                                : trimmed(rec.analysisName, sizeof rec.analysisName);
    twvCiText(r, "Label", 770, b.kind == kMain ? state->cubeHeader.label : rec.analysisName, labelLength);
    timeRow(r, "Creation Time Stamp", 771, rec.cubeDateTime);
    timeRow(r, "Staleness Level2 Time Stamp", 772, rec.alertDateTime);
    timeRow(r, "Staleness Level1 Time Stamp", 773, rec.expireDateTime);
    asOfRow(r, rec.asOfDate);
    // The sub-cubes of a comparison may differ in horizons, so their records' counts are shown. In
    // other cases the run's horizon count holds for the block.
    const bool ownHorizons = b.kind != kMain && s.joined && state->gridClient.items.joinKind == kComparison;
    twvCiNumber(r, "Number of Horizons", 775, ownHorizons ? rec.horizonCount : state->queryResults.horizons.count);
    variableRows(r, s, b);
    if (b.kind == kMain || !s.joined) schemaRows(r);
    setRows(r);
    twvCiNumber(r, "Number of Replications", 778, rec.replications);
    twvCiNumber(r, "Number of Positions", 779, rec.positionCount);
    // A currency that is empty or starts with a blank is passed with length 0, which gives a blank
    // value; otherwise exactly 3 characters are used.
    const bool currency = state->currency[0] != '\0' && state->currency[0] != ' ';
    twvCiText(r, "Currency", 780, state->currency, currency ? 3 : 0);
    twvCiNumber(r, "Number of Nodes", 781, s.workers);
    twvCiNumber(r, "Number of Threads", 782, state->options.threadsPerNode);
    const char* gf = GetGridFileVersionName(rec.formatNumber);
    if (r.log != 0) xpmlog(kGroup, 842, "%s %d", gf, rec.formatNumber);
    char gfText[64];
    const int32_t gn = std::snprintf(gfText, sizeof gfText, "%s (GF:%d)", gf, rec.formatNumber);
    setCProperty(r, "Cube Data File Version", gfText, gn > 0 ? gn : 0);

    // The stride between two nodes' records is 1 for a cube without a join and the number of
    // leaves for a leaf, starting from its node-0 record. Joined main and named blocks have no
    // node rows of their own, as their files are listed under the leaves.
    if (b.kind == kMain && !s.joined) {
        twvCiNodeRows(r, s.machines, 1, s.workers);
    } else if (b.kind == kLeaf) {
        const TwvCubeMachine* first = leafRecord(s, 0, b.index);
        if (first != nullptr) twvCiNodeRows(r, first, s.leaves, s.workers);
    }
    writeUserFileNames(r);
}

/* Declare the information table's columns bound by offset; false after the host's text. */
bool declare(TwvCiReport& r) {
    XoVarList* vars = nullptr;
    // The first number is the column count and must match CUBEI_RecordInfo. The descriptor handle
    // belongs to this function until it is stored in r.vars; a failure to complete it gives it
    // back here.
    XoStatus st = xvputi(r.table, 5, 32, &vars);
    if (st != XO_OK || vars == nullptr) {
        xprrlog(st);
        return false;
    }
    for (const CiColumn& c : CUBEI_RecordInfo) {
        XoVarDesc d;
        xvnamei(&d);
        d.name = c.name;
        d.nameLen = measured(c.name);
        d.label = c.label;
        d.labelLen = measured(c.label);
        d.type = c.type;
        d.length = c.length;
        // Character columns state their length a second time in characters; numeric ones state 0.
        d.charLength = c.type == XO_CHAR ? c.length : 0;
        xvputd(vars, &d, c.offset, nullptr, 0, 0, 0);
    }
    st = xvpute(vars);
    if (st != XO_OK) {
        xvputt(vars);
        xprrlog(st);
        return false;
    }
    // Set only after the declaration succeeded, so a non-null r.vars means that setCProperty may
    // write rows.
    r.vars = vars;
    r.row = XoRow{};
    r.row.table = r.table;
    return true;
}

/* The node table of the cube: read from the descriptor when the run holds none. */
void loadNodeTable(RGRDStr* state, bool joined) {
    TwvGridClient& g = state->gridClient;
    // A table already held by the run is kept, and without an open descriptor store nothing can be
    // read. In both cases cubeMachines may be used only after a null test.
    if (g.cubeMachines != nullptr || state->cubeDescStore.store == nullptr) return;
    if (joined) {
        TwvReadWriteObject(state, TWV_CUBEOBJ_CUBENAMES, TWV_CUBEOBJ_READ);
    } else {
        TwvReadWriteMachineNames(state, TWV_CUBEOBJ_READ, 0);
    }
}

// In the UPDATECUBE and REPAIR tasks a manifest request counts as not made for this report.
// endReport asks the same question, so there the request is left in place instead of being
// cleared.
bool manifestOutput(const RGRDStr* state) {
    return state->outputRequests.manifest.ref != nullptr && state->taskKind != TWV_TASK_UPDATECUBE &&
           state->taskKind != TWV_TASK_REPAIR;
}

/* Close the manifest (its declaration given back first) and forget it. */
void closeManifest(RGRDStr* state, TwvManifestOut*& manifest) {
    if (manifest == nullptr) return;
    if (manifest->vars != nullptr) xvputt(manifest->vars);
    manifest->vars = nullptr;
    TwvCloseDataset(state, TWV_OUT_MANIFEST, 1, 0);
    manifest = nullptr;
}

// manifest is a copy of the caller's pointer: closeManifest sets this copy to null, which stops
// further writing, while the caller keeps its own and frees the memory.
void printBlocks(TwvCiReport& r, TwvManifestOut* manifest) {
    RGRDStr* state = r.state;
    TwvGridClient& g = state->gridClient;
    Source s{};
    s.state = state;
    s.joined = (state->options.runFlags & kJoined) != 0;
    // Must come before the machine table and the counts are copied into s, because reading the
    // table is what fills them.
    loadNodeTable(state, s.joined);
    s.machines = g.cubeMachines;
    s.leaves = g.subCubeCount > 0 ? g.subCubeCount : 1;
    // Node 0 is taken off the count. With 12 records and 3 leaves there are 4 nodes, so 3 workers.
    // Without a table -1 stands for unknown, and the descriptor's node count is used when it has
    // one.
    s.workers = g.cubeMachines != nullptr ? g.cubeMachineCount / s.leaves - 1 : -1;
    if (s.workers < 0 && state->cubeDesc.nodeCount >= 0) s.workers = state->cubeDesc.nodeCount;
    if (g.cubeMachines == nullptr) s.workers = s.workers < 0 ? 0 : s.workers;
    s.named = g.items.parents != nullptr ? g.items.parentCount : 0;
    s.stress = g.items.parentLoadValues;
    s.stressCount = g.items.parentLoadValues != nullptr ? g.items.parentCount : 0;

    const TwvCubeRecord own = TwvCiMainRecord(state);
    // The block points at the local record own, so it is valid only within this function.
    const Block main{&own, -1, 1, -1, -1, kMain};
    writePrintRow(r, s, main);
    const bool withNodes = g.cubeMachines != nullptr;
    if (manifest != nullptr && withNodes &&
        TwvWriteManifestRows(state, manifest, s.machines, s.leaves, s.workers, -1, 0) != 0)
        closeManifest(state, manifest);
    const TwvCubeRecord* leaves = g.items.subCubes;
    if (s.joined && (r.mode & TWV_CI_TOP_ONLY) == 0) {
        int32_t number = 2;
        if (s.named != s.leaves && s.named > 0 && leaves != nullptr) {
            int32_t t = 0;
            for (int32_t i = 0; i < s.named; ++i) {
                // Starts one before t, so a named cube without leaves yields an empty range and
                // the next one starts at the same t. This relies on the leaves being grouped in
                // the order of their parents: parentIndex 1, 1, 2 gives the ranges 0 to 1 and 2 to
                // 2.
                int32_t last = t - 1;
                while (last + 1 < s.leaves && leaves[last + 1].parentIndex == i + 1) ++last;
                writePrintRow(r, s, Block{&g.items.parents[i], i, number++, t, last, kNamed});
                t = last + 1;
            }
        }
        for (int32_t j = 0; j < s.leaves; ++j) {
            // A failed write closes the manifest and makes it null, so later leaves skip it while
            // their report blocks go on. The rows are written even when the leaf records for the
            // blocks are not there.
            if (manifest != nullptr && withNodes &&
                TwvWriteManifestRows(state, manifest, s.machines, s.leaves, s.workers, j, 0) != 0) {
                xpmlog(kGroup, 423, "%d", 1);
                closeManifest(state, manifest);
            }
            if (leaves != nullptr) writePrintRow(r, s, Block{&leaves[j], j, number++, -1, -1, kLeaf});
        }
    }
    if (manifest != nullptr) {
        // The last call, with 1 as its final argument, comes after the rows of the main cube and
        // the leaves. Without a node table there was nothing to write, so status 1 is used and the
        // failure note follows.
        const int32_t rc =
            withNodes ? TwvWriteManifestRows(state, manifest, s.machines, s.leaves, s.workers, -1, 1) : 1;
        if (rc != 0) {
            xpmlog(kGroup, 423, "%d", rc);
        } else {
            xpmlog(kGroup, 446, nullptr);
        }
        closeManifest(state, manifest);
    }
}

/* Clear what the report keeps: switches, requests and the buffers. */
void endReport(TwvCiReport& r, bool closeNoNotes) {
    RGRDStr* state = r.state;
    RgrdOutputRequests& o = state->outputRequests;
    if (closeNoNotes) {
        TwvCloseDSNoNotes(&state->openOutputTables[TWV_OUT_CUBEINFO]);
        TwvCloseDSNoNotes(&state->openOutputTables[TWV_OUT_MANIFEST]);
    }
    if (r.vars != nullptr && state->openOutputTables[TWV_OUT_CUBEINFO] != nullptr) xvputt(r.vars);
    r.vars = nullptr;
    twvPoolFree(state, r.image);
    r.image = nullptr;
    // The requests are cleared on the early exits too, so that a later call does not print the
    // same report again.
    o.cubePrintSwitch = 0;
    o.cubePrint.ref = nullptr;
    if (manifestOutput(state)) o.manifest.ref = nullptr;
}

}  // namespace

/*
** The cube's own record: the one of the run when the grid gave it (its
** file version set), else the stored cube's values as its descriptor was
** read into the state.
*/
TwvCubeRecord TwvCiMainRecord(const RGRDStr* state) {
    // Works on a copy, so filling it in does not touch the state. Fields that are not replaced
    // below keep what the run's record holds.
    TwvCubeRecord c = state->gridClient.items.cube;
    if (c.formatNumber != 0) return c;
    const RgrdCubeHeader& h = state->cubeHeader;
    c.formatNumber = h.version;
    c.cubeDateTime = h.cubeDateTime;
    c.alertDateTime = h.alertDateTime;
    c.expireDateTime = h.expireDateTime;
    c.positionCount = state->priceSetup.positionCount;
    c.replications = state->runInfo.numReplications;
    c.horizonCount = state->cubeInfo.horizonCount;
    c.asOfDate = state->options.baseDate;
    return c;
}

void setCProperty(TwvCiReport& r, const char* property, const char* value, int32_t length) {
    // Without a table this does nothing, so callers need not ask whether rows or only log messages
    // are wanted.
    if (r.table == nullptr || r.image == nullptr) return;
    blankFill(r.image + TWV_CI_PROPERTY_AT, kPropertyBytes, property, measured(property));
    blankFill(r.image + TWV_CI_VALUE_AT, TWV_CI_VALUE_BYTES, value, length);
    if (r.vars == nullptr) return;
    xyvput(r.vars, r.image);
    // The status is kept in the table and handed to the host's reporting; the report does not
    // stop, and the next row is tried as well.
    const XoStatus st = r.table->write(&r.row);
    r.table->status = st;
    if (st != XO_OK || r.table->reportFlags == 2) xofprc(&r.row, st, 4);
}

void twvCiText(TwvCiReport& r, const char* property, int32_t message, const char* value, int32_t length) {
    logText(r, message, value, length);
    setCProperty(r, property, value, length);
}

void setIProperty(TwvCiReport& r, const char* property, int32_t value) {
    char text[16];
    // 16 bytes hold any 32-bit value: the longest, -2147483648, takes 11 characters and the NUL.
    const int32_t n = std::snprintf(text, sizeof text, "%d", value);
    setCProperty(r, property, text, n);
}

void twvCiNumber(TwvCiReport& r, const char* property, int32_t message, int32_t value) {
    if (r.log != 0) xpmlog(kGroup, message, "%d", value);
    setIProperty(r, property, value);
}

// The buffer comes from the state's pool and is given back by twvCiListEnd, which also writes the
// last piece; a list that is begun must therefore be ended.
TwvCiList twvCiListBegin(TwvCiReport& r, const char* property, int32_t message, bool logLast) {
    TwvCiList l{property, message, twvPoolArray<char>(r.state, TWV_CI_LIST_BYTES), 0, false, logLast};
    /* without its buffer the list is left out, said once */
    if (l.buffer == nullptr) xpmlog(kGroup, 315, nullptr);
    return l;
}

void twvCiListPut(TwvCiReport& r, TwvCiList& l, const char* item, int32_t length) {
    if (l.buffer == nullptr) return;
    if (length == 0) length = measured(item);
    // The limit keeps room for the item and one blank after it. The whole item moves to the next
    // row instead of being split; one longer than the buffer is cut by putBytes.
    if (l.length + length >= TWV_CI_LIST_BYTES - 1) flushList(r, l, false);
    putBytes(l, item, length);
}

int32_t bufferedSetCProperty(TwvCiReport& r, TwvCiList& l, const char* item, int32_t length) {
    if (l.buffer == nullptr) return l.length;
    if (length == 0) length = measured(item);
    // The flush has to come before the start is taken, since it sets the length back to 0.
    if (l.length + length >= TWV_CI_LIST_BYTES - 1) flushList(r, l, false);
    /* where the item starts: a caller may take its trailing blank back from there */
    const int32_t before = l.length;
    putBytes(l, item, length);
    putBytes(l, " ", 1);
    return before;
}

void twvCiListEnd(TwvCiReport& r, TwvCiList& l) {
    if (l.buffer == nullptr) return;
    flushList(r, l, true);
    twvPoolFree(r.state, l.buffer);
    l.buffer = nullptr;
}

void TwvPrintCubeInfo(RGRDStr* state, int32_t loaded) {
    RgrdOutputRequests& o = state->outputRequests;
    const bool manifestAsked = manifestOutput(state);
    // A manifest request in a task that does not serve it here is no reason to run. This return
    // leaves the requests as they are.
    if (o.cubePrint.ref == nullptr && !manifestAsked && o.cubePrintSwitch == 0) return;
    TwvCiReport r{};
    r.state = state;
    r.log = o.cubePrintSwitch;
    r.mode = o.cubePrintDetail;
    r.masked = (state->options.runFlags & kMaskNames) != 0;
    if (r.log != 0) {
        xpmlog(kGroup, 3916, "%s %d", GetCubeDescVersionName(175), 175);
        xpmlog(kGroup, 3917, "%s %d", GetGridFileVersionName(113), 113);
        xpmlog(kGroup, 3918, "%s %d", GetExportVersionName(131), 131);
        xpmlog(kGroup, 3919, "%s %d", GetProtocolVersionName(724), 724);
    }
    // Without a cube name there is nothing to describe, but the version messages are already out
    // and the requests are still cleared.
    if (state->stmtTexts.cubeName == nullptr) {
        endReport(r, true);
        return;
    }
    if (o.cubePrint.ref != nullptr) {
        TwvKeepOutputTable(state, o.cubePrint.ref, TWV_OUT_CUBEINFO);
        r.table = static_cast<XoTable*>(state->openOutputTables[TWV_OUT_CUBEINFO]);
        r.image = twvPoolArray<uint8_t>(state, TWV_CI_ROW_BYTES);
        if (r.image == nullptr) {
            xpmlog(kGroup, 315, nullptr);
            endReport(r, true);
            return;
        }
        // A failed declaration costs only the table: with r.table null the row writers do nothing,
        // and the log and the manifest go on.
        if (!declare(r)) {
            TwvCloseDSNoNotes(&state->openOutputTables[TWV_OUT_CUBEINFO]);
            r.table = nullptr;
        }
    }
    // The descriptor is read only when the run has not done so: the caller says it is not loaded,
    // the version is still 0 and a store is open. The version is read first, then the options and
    // the environment, whose failure ends the report.
    if (loaded == 0 && state->cubeDesc.version == 0 && state->cubeDescStore.store != nullptr) {
        TwvReadWriteObject(state, TWV_CUBEOBJ_VERSION, TWV_CUBEOBJ_READ);
        TwvReadWriteObject(state, TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ);
        if (TwvReadEnvObject(state) != 0) {
            xpmlog(kGroup, 432, nullptr);
            endReport(r, true);
            return;
        }
        TwvReadWriteObject(state, TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_READ);
        TwvReadWriteObject(state, TWV_CUBEOBJ_NNODES, TWV_CUBEOBJ_READ);
    }
    if (state->cubeHeader.shortName == nullptr)
        TwvFixCubeName(state->procPool, state->stmtTexts.cubeName, measured(state->stmtTexts.cubeName),
                       &state->cubeHeader);
    TwvManifestOut* manifest = nullptr;
    if (manifestAsked) {
        TwvKeepOutputTable(state, o.manifest.ref, TWV_OUT_MANIFEST);
        manifest = twvPoolArray<TwvManifestOut>(state, 1);
        // A single schema entry of mode 1 is enough for the manifest to be set up with its schema
        // switch on.
        bool schemas = false;
        for (auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next)
            schemas = schemas || e->mode == 1;
        if (manifest != nullptr) manifest->table = static_cast<XoTable*>(state->openOutputTables[TWV_OUT_MANIFEST]);
        // A manifest that cannot be set up is noted and dropped; the information report is printed
        // without it.
        if (manifest == nullptr || TwvSetupManifestDS(state, manifest, schemas ? 1 : 0) != 0) {
            xpmlog(kGroup, 430, nullptr);
            TwvCloseDSNoNotes(&state->openOutputTables[TWV_OUT_MANIFEST]);
            manifest = nullptr;
        }
    }
    printBlocks(r, manifest);
    twvPoolFree(state, manifest);
    // The column declaration is given back before its table is closed, and r.vars is set to null
    // so that endReport does not give it back a second time.
    if (r.vars != nullptr) xvputt(r.vars);
    r.vars = nullptr;
    if (r.table != nullptr) TwvCloseDataset(state, TWV_OUT_CUBEINFO, 1, 0);
    endReport(r, false);
    o.cubePrintDetail = 0;
}
