/*
** The pieces of a query answer the GUI handlers share: the GUI's numbering
** of the output variables, the class-variable key values in and out, the
** values of benchmark and computed variables of a set, and the statistics
** of one output variable of a result row.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"
#include "twvgui.h"
#include "twvguiconn.h"
#include "twvguiquery.h"

namespace {

// Both markers travel in each direction: readClassStringsFromUI matches them at the start of a
// text, and sendClassStringsToUI sends them in place of a key value.
constexpr char kAllMarker[] = "_yxu_ALL_";
constexpr char kNoneMarker[] = "_yxu_NONE_";
// Class texts up to this many bytes are read into a stack buffer; longer ones take a pool buffer
// for the length of one loop pass.
constexpr int32_t kLocalText = 256;
// Only the low byte of an outVarTypes entry is compared as the kind; higher bits are masked off
// before each test.
constexpr uint32_t kKindMask = 0xFFu;
constexpr uint32_t kNeverListedKind = 1;
constexpr uint8_t kByScenario = 0x08; /* a computed column with one value per scenario */

bool numericKey(const NameInfo& v) { return v.kind == TWV_NAMEINFO_NUMERIC; }

/* Bytes a class variable takes in a set's key block. */
int64_t keyBytes(const NameInfo& v) {
    // Character keys are padded to whole 8-byte units, so a length of 10 takes 16 bytes, 8 takes
    // 8, and a zero or negative length takes none. sendClassStringsToUI walks the key block by
    // these sizes, so a change here shifts every later key.
    if (numericKey(v)) return 8;
    const int64_t len = v.attr[0] > 0 ? v.attr[0] : 0;
    return (len + 7) / 8 * 8;
}

// The length is tested before the compare, so memcmp stays within the len bytes received and the
// text needs no terminating NUL.
bool startsWith(const char* text, int32_t len, const char* marker) {
    const auto m = static_cast<int32_t>(std::strlen(marker));
    return len >= m && std::memcmp(text, marker, static_cast<size_t>(m)) == 0;
}

bool queryOrStress(const RGRDStr* state) {
    return state->taskKind == TWV_TASK_QUERY || state->taskKind == TWV_TASK_STRESS;
}

/* An output variable the GUI never lists (its number -1). */
bool neverListed(const TwvOutVarSet& o, int32_t i) {
    if ((o.outVarTypes[i] & kKindMask) == kNeverListedKind) return true;
    // The caller's i starts at 0, so an index field holding a negative value matches no variable.
    // The two exposure variables below are hidden only when their adjusted counterpart exists;
    // otherwise they stay listable.
    if (i == o.collateralIndex || i == o.mitigantAdjIndex) return true;
    if (i == o.exposureIndex && o.adjExposureIndex >= 0) return true;
    return i == o.negExposureIndex && o.adjNegExposureIndex >= 0;
}

}  // namespace

// Builds the connection's numbering once: while ovListable is set, later calls return 0 without
// touching it. The result is -1 without a connection or without memory.
int32_t createOutVarRezu(RGRDStr* state) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return -1;
    if (g->ovListable != nullptr) return 0;
    checkMitigationVars(state);
    const TwvOutVarSet& o = state->outVars;
    const int32_t n = o.outVarCount > 0 && o.outVarTypes != nullptr ? o.outVarCount : 0;
    // At least one element is asked for even with no variables, so the arrays are real and a
    // non-null ovListable can mark the numbering as built.
    const uint64_t bytes = 4 * static_cast<uint64_t>(n > 0 ? n : 1);
    QOVPool* p = state->procPool;
    auto* listable = static_cast<int32_t*>(p->alloc(p, bytes, QOV_ALLOC_ZERO));
    auto* shown = static_cast<int32_t*>(p->alloc(p, bytes, QOV_ALLOC_ZERO));
    auto* order = static_cast<int32_t*>(p->alloc(p, bytes, QOV_ALLOC_ZERO));
    if (listable == nullptr || shown == nullptr || order == nullptr) {
        // The connection has not been touched yet, so after a failed allocation a later call
        // starts again from nothing.
        for (int32_t* a : {listable, shown, order})
            if (a != nullptr) p->free(p, a);
        return -1;
    }
    // counter hands out dense GUI numbers. With four variables of which the second is never
    // listed, listable becomes 0, -1, 1, 2, shown becomes 1, 0, 1, 1, order starts 0, 2, 3, and
    // counter ends at 3. The unused tail of order stays zero, so only ovShownCount tells how much
    // of it counts.
    int32_t counter = 0;
    // Stays -1 when no variable has kind 3; if several do, the last one wins, whether or not it is
    // listable.
    g->ovValueIndex = -1;
    for (int32_t i = 0; i < n; ++i) {
        if ((o.outVarTypes[i] & kKindMask) == 3) g->ovValueIndex = i;
        listable[i] = neverListed(o, i) ? -1 : counter++;
        /* until the GUI chooses, it shows every listable variable, in set order */
        shown[i] = listable[i] >= 0 ? 1 : 0;
        if (shown[i] != 0) order[listable[i]] = i;
    }
    g->ovListable = listable;
    g->ovShown = shown;
    g->ovOrder = order;
    g->ovShownCount = counter;
    g->ovCount = n;
    return 0;
}

// Prepares the record and, when there is a socket, reads one text per class variable in keyCount
// order, each as a 16-bit length and its bytes. A null socket gives just the initialised record,
// which is how the RFVALUES handler uses it. After a failure the record can already hold some key
// copies, so the caller still has to release it.
int32_t readClassStringsFromUI(RGRDStr* state, QovitcpSocket* s, CrossClass* record) {
    const int32_t n = state->classVars.keyCount;
    if (TwvInitCrossClass(state, nullptr, record, nullptr) == nullptr) {
        /* a cube without class variables: only the window is set; its sets need no keys */
        *record = CrossClass{};
        twvCq(record, OSTREL_CQ_FIRST_SET) = 1;
        twvCq(record, OSTREL_CQ_NUM_SETS) = -1;
        // A null from the initialiser is accepted only when there are no class variables; with
        // keys expected it is reported as lack of memory.
        return n > 0 ? TWV_GUI_NO_MEMORY : 0;
    }
    // Marked before the loop, so a return halfway through leaves the copies made so far flagged as
    // the record's own.
    record->ownsCopies = 1;
    for (int32_t i = 0; i < n && s != nullptr; ++i) {
        int16_t len = 0;
        if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
        // A negative length is treated as an empty text: no bytes are read, neither marker
        // matches, and the variable is selected by an empty value.
        if (len < 0) len = 0;
        char local[kLocalText];
        char* text = local;
        // The buffer holds bytes without a NUL, so a text of exactly 256 still fits on the stack
        // and 257 is the first to go to the pool.
        if (len > kLocalText) {
            text = static_cast<char*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(len) + 1, 0));
            if (text == nullptr) return TWV_GUI_NO_MEMORY;
        }
        if (twvGuiGet(s, text, len) != 0) return TWV_GUI_SOCKET_FAILED;
        if (startsWith(text, len, kAllMarker)) {
            record->keyFlags[i] = TWV_SEL_GROUPED;
        } else if (startsWith(text, len, kNoneMarker)) {
            record->keyFlags[i] = TWV_SEL_ABSENT;
        } else {
            record->keyFlags[i] = TWV_SEL_VALUE;
            if (record->keyCopies[i] == nullptr) {
                auto* copy =
                    static_cast<char*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(len) + 1, 0));
                if (copy == nullptr) return TWV_GUI_NO_MEMORY;
                // The bytes from the socket carry no terminator, so the copy is one byte longer
                // and gets its own.
                std::memcpy(copy, text, static_cast<size_t>(len));
                copy[len] = '\0';
                record->keyCopies[i] = copy;
            }
        }
        if (text != local) state->procPool->free(state->procPool, text);
    }
    return 0;
}

// Takes two sets of flags: those in the record say which variables have a slot in the key block,
// while the flags argument says how this row shows each one. With a null socket the texts are
// logged instead of sent.
int32_t sendClassStringsToUI(RGRDStr* state, QovitcpSocket* s, const CrossClass* record, const int32_t* flags,
                             const uint8_t* keys) {
    const int32_t n = state->classVars.keyCount;
    const NameInfo* vars = state->classVars.keyNameInfo;
    int64_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        /* the key block holds a slot for every class variable of the query, whatever the row's flag */
        const bool inBlock = record->keyFlags[i] != TWV_SEL_ABSENT;
        const int64_t slot = at;
        // The offset moves on before the row's flag is looked at, since a grouped variable still
        // occupies its slot. For a numeric key, a 10-byte character key and another numeric key
        // the slots start at 0, 8 and 24.
        if (inBlock) at += keyBytes(vars[i]);
        const char* text = nullptr;
        int32_t len = 0;
        char number[64];
        // This test comes first, so without a key block every variable goes out as the none
        // marker, even one flagged as grouped.
        if (flags[i] == TWV_SEL_ABSENT || !inBlock || keys == nullptr) {
            text = kNoneMarker;
            len = static_cast<int32_t>(std::strlen(kNoneMarker));
        } else if (flags[i] == TWV_SEL_GROUPED) {
            text = kAllMarker;
            len = static_cast<int32_t>(std::strlen(kAllMarker));
        } else if (numericKey(vars[i])) {
            double v = 0;
            std::memcpy(&v, keys + slot, 8);
            // Widths 1 to 63 are used as they are, and anything else falls back to 8, which keeps
            // the text inside number[64]. The width is also the length sent, so no NUL is relied
            // on.
            const int32_t width = vars[i].attr[0] > 0 && vars[i].attr[0] < 64 ? vars[i].attr[0] : 8;
            TwvDouble2Char(state, number, width, v);
            text = number;
            len = width;
        } else {
            text = reinterpret_cast<const char*>(keys + slot);
            // Trailing blanks are cut but one byte is kept: "AB" padded to 5 goes as 2 bytes, and
            // an all-blank value as a single blank.
            len = vars[i].attr[0] > 0 ? vars[i].attr[0] : 0;
            while (len > 1 && text[len - 1] == ' ') --len;
            // A variable of zero length also goes as one blank, so the GUI never gets an empty key
            // text.
            if (len == 0) {
                text = " ";
                len = 1;
            }
        }
        if (s == nullptr) {
            xpslog("Class Key: [%.*s]", len, text);
            continue;
        }
        twvGuiPutText(s, text, len); /* a failed write is noted (265) and the next key is still tried */
    }
    return 0;
}

// The plain form: without by-scenario flags each variable that is not excluded sends a single
// value.
int32_t sendVarData(RGRDStr* state, QovitcpSocket* s, int32_t count, const NameInfo* list, int32_t exclusion,
                    const uint8_t* block, int64_t blockBytes, const int32_t* offsets) {
    return sendVarDataByScen(state, s, count, list, exclusion, block, blockBytes, offsets, nullptr, 0);
}

// Sends the number of columns, then the values column by column. A by-scenario variable counts as
// one column although it sends scenValues values, so the reader must know which columns repeat.
int32_t sendVarDataByScen(RGRDStr* state, QovitcpSocket* s, int32_t count, const NameInfo* list, int32_t exclusion,
                          const uint8_t* block, int64_t blockBytes, const int32_t* offsets, const uint8_t* byScen,
                          int32_t scenValues) {
    // The count goes out ahead of the values, so this pass must apply the same exclusion test as
    // the loop below. With attr[3] of 0, 2, 0 and an exclusion of 2, m is 2; an exclusion of -1
    // keeps all. A null list gives 0, which also keeps the loop below from reading it.
    int32_t m = 0;
    for (int32_t i = 0; i < count && list != nullptr; ++i)
        if (exclusion == -1 || list[i].attr[3] != exclusion) ++m;
    if (s == nullptr) xpslog("sendVarData: [nCols:%d]", m);
    if (s != nullptr && twvGuiPutI32(s, m) != 0) return TWV_GUI_SOCKET_FAILED;
    const bool values = queryOrStress(state);
    for (int32_t i = 0; i < count && m > 0; ++i) {
        const NameInfo& v = list[i];
        if (exclusion != -1 && v.attr[3] == exclusion) continue;
        const int64_t off = offsets != nullptr ? offsets[i] : v.attr[1];
        const bool numeric = numericKey(v);
        const int32_t len = numeric ? 8 : (v.attr[0] > 0 ? v.attr[0] : 0);
        // Successive scenario values lie a padded step apart, while only len bytes are sent. For a
        // length of 10 at offset 40, the third value starts at 40 + 16 * 2 = 72.
        const int64_t step = numeric ? 8 : (len + 7) / 8 * 8;
        /* a by-scenario variable has one value per scenario; outside QUERY and STRESS one missing value */
        const int32_t times = !values ? 1 : (byScen != nullptr && (byScen[i] & kByScenario) != 0 ? scenValues : 1);
        for (int32_t t = 0; t < times; ++t) {
            const int64_t at = off + step * t;
            /* a value outside the block the grid sent goes as missing */
            const bool inside = values && block != nullptr && at >= 0 && at + len <= blockBytes;
            if (numeric) {
                // The missing value is the default, so a value that cannot be read still fills its
                // place and the stream stays in step with the count already sent.
                double x = twvQueryMissing();
                if (inside) std::memcpy(&x, block + at, 8);
                if (s == nullptr) {
                    xpslog("sendVarData: numeric [idx:%d][value:%.99f]", i, x);
                } else if (twvGuiPutF64(s, x) != 0) {
                    return TWV_GUI_SOCKET_FAILED;
                }
                continue;
            }
            const char* text = inside ? reinterpret_cast<const char*>(block + at) : " ";
            const int32_t sent = inside ? len : 1;
            if (s == nullptr) {
                xpslog("sendVarData: char [idx:%d][slen:%d][value:%.*s]", i, sent, sent, text);
            } else if (twvGuiPutText(s, text, sent) != 0) {
                return TWV_GUI_SOCKET_FAILED;
            }
        }
    }
    return 0;
}

// Decides whether the row's output variable is wanted, then hands the statistics from first to end
// to twvGuiSendStatValues. A variable that is not wanted returns 0 with nothing written.
int32_t sendOVStats(RGRDStr* state, QovitcpSocket* s, const OSTREL_HEADERROW* row, int32_t kind,
                    const TwvGuiCfSelection* picked, int32_t first, int32_t end, const double* values) {
    const GuiConnection* g = twvGui(state);
    const TwvOutVarSet& o = state->outVars;
    const int32_t ov = row->outVar;
    // Trailing variables follow the ordinary ones: with 10 in all and 3 trailing the boundary is
    // 7, so variable 8 is checked against picked->flags[1]. Kind 0 accepts only those below the
    // boundary that the GUI shows, kind 1 only picked trailing ones, and another kind sends
    // nothing.
    const int32_t boundary = o.outVarCount - o.trailingCount;
    if (s != nullptr) {
        bool send = false;
        if (kind == 0)
            send = ov >= 0 && ov < boundary && g != nullptr && g->ovShown != nullptr && ov < g->ovCount &&
                   g->ovShown[ov] != 0;
        else if (kind == 1)
            send = ov >= boundary && ov < o.outVarCount && picked != nullptr && picked->flags != nullptr &&
                   ov - boundary < picked->flagCount && picked->flags[ov - boundary] != 0;
        if (!send) return 0;
        return twvGuiSendStatValues(state, s, first, end, values);
    }
    // Without a socket the row is logged whatever the kind or the selection, so the name is looked
    // up only for an index within the set; otherwise an empty name is printed.
    const bool named = ov >= 0 && ov < o.outVarCount && o.outVarStrings != nullptr;
    xpslog("processQueryPrice: [ovi:%d][rgrd->outVars.outVarStrings:%.*s]", ov, named ? o.outVarLengths[ov] : 0,
           named ? o.outVarStrings[ov] : "");
    return twvGuiSendStatValues(state, nullptr, first, end, values);
}

const char* TwvGuiStatName(int32_t number) {
    // A statistic's number is its position here, so 0 gives NINST and 4 gives VAR; inserting or
    // reordering entries would rename those after it.
    static const char* const kBuiltIn[TWV_BUILTIN_STATS] = {"NINST",
                                                            "EXPIREDATETIME",
                                                            "ALERTDATETIME",
                                                            "VALUE",
                                                            "VAR",
                                                            "NUMPRICE",
                                                            "MIN",
                                                            "MEAN",
                                                            "MEDIAN",
                                                            "MAX",
                                                            "SKEWNESS",
                                                            "KURTOSIS",
                                                            "STD",
                                                            "ES",
                                                            "Q1",
                                                            "Q3",
                                                            "TAILINDEX",
                                                            "VAREVT",
                                                            "CONDEL",
                                                            "VAR_L",
                                                            "VAR_U",
                                                            "CONTVAR",
                                                            "CONTES",
                                                            "INCVAR",
                                                            "VARWO",
                                                            "ESWO",
                                                            "INCES",
                                                            "VARPCT",
                                                            "VARPCT_L",
                                                            "VARPCT_U",
                                                            "MARGVAR",
                                                            "COMPVAR",
                                                            "CE",
                                                            "PFE",
                                                            "EE",
                                                            "EPE",
                                                            "EEE",
                                                            "EEPE"};
    // A number outside the table gives an empty string rather than null, so the result can be
    // printed directly.
    return number >= 0 && number < TWV_BUILTIN_STATS ? kBuiltIn[number] : "";
}
