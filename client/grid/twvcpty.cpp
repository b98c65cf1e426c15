/*
** Counterparty data: the counterparty columns of the run settled once per
** procedure run (from the table given with the statement, or merged from
** the portfolio's counterparty sources), the counterparty output
** variables, and the description and data blocks written on the grid
** channel. Called by the front end's post-parse step and the send
** sequences.
*/
#include "client/grid/twvcpty.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvstore.h"
#include "client/grid/twvcolsrc.h"
#include "client/grid/twvgrid.h"
#include "client/gui/twvgui.h"
#include "qov/sup.h"

namespace {

using namespace twvcol;   /* the column-list helpers both senders share */

constexpr int32_t kGroup = 975;
constexpr uint32_t kQuietRun = 0x8u;           /* run flag: no notes */
constexpr int32_t kSlotGetVars = 59;           /* the environment's variable list */
constexpr int32_t kSlotGetCptyMethods = 142;   /* the counterparty methods */
constexpr int32_t kCptyRole = 11;              /* role code of a counterparty variable */
constexpr int32_t kCptyOutType = 902;          /* type code of a counterparty output variable */
// Held as an integer and copied byte for byte: read as a double this pattern is a NaN, which does
// not compare equal even to itself.
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
constexpr int32_t kKindCharacter = 2;

// The state is made on first use. The fresh block must read as zeros, because copier and head are
// tested, and count and rowLength added to, before anything sets them.
TwvCptyState& cptyOf(RGRDStr* state) {
    if (state->cptyState == nullptr) state->cptyState = static_cast<TwvCptyState*>(poolBytes(state, sizeof(TwvCptyState)));
    return *state->cptyState;
}

bool notes(const RGRDStr* state) {
    return state->debugFlag != 0 && (state->options.runFlags & kQuietRun) == 0;
}

bool isId(const char* n, int32_t len) {
    return twvSameNameFold(n, len, "COUNTERPARTYID", 14) || twvSameNameFold(n, len, "CPTYID", 6);
}
bool isType(const char* n, int32_t len) {
    return twvSameNameFold(n, len, "COUNTERPARTYTYPE", 16) || twvSameNameFold(n, len, "CPTYTYPE", 8);
}

/* Bytes of a name-info record's name: up to its NUL, trailing blanks removed. */
int32_t infoNameLength(const NameInfo& r) {
    // The bound comes before the NUL test, so a name that fills the whole field needs no
    // terminator. "AB" followed by two blanks gives 2, an all-blank name 0.
    int32_t n = 0;
    while (n < kNameMax && r.name[n] != '\0') ++n;
    while (n > 0 && r.name[n - 1] == ' ') --n;
    return n;
}

/*
** A column that is not a key column must be a counterparty variable of the
** environment: false (and 975/33 or 975/34 naming it) when it is not.
*/
bool acceptedVariable(RGRDStr* state, const char* name, int32_t len) {
    // Callers test for the key columns first. An identifier or type column the environment does
    // not list would otherwise be refused here with message 33.
    const RfVarSpec* v = twvenv::findVar(state, name, len);
    if (v == nullptr) {
        xpmlog(kGroup, 33, "%.*s", len, name);
        return false;
    }
    if (v->roleCode != kCptyRole) {
        xpmlog(kGroup, 34, "%.*s", len, name);
        return false;
    }
    return true;
}


/* A column name and the other spelling that stands for it. */
struct CptyAlias {
    const char* name;
    int32_t     length;
    const char* other;
    int32_t     otherLength;
};
// Merging joins only the two type spellings, so a source's COUNTERPARTYTYPE lands in the CPTYTYPE
// column that heads the list. The identifier's spellings are not joined at this stage.
constexpr CptyAlias kMergedAliases[] = {{"CPTYTYPE", 8, "COUNTERPARTYTYPE", 16}, {"COUNTERPARTYTYPE", 16, "CPTYTYPE", 8}};
/* for the sender the identifier's spellings also stand for each other */
constexpr CptyAlias kSentAliases[] = {{"COUNTERPARTYTYPE", 16, "CPTYTYPE", 8},
                                      {"CPTYID", 6, "COUNTERPARTYID", 14},
                                      {"COUNTERPARTYID", 14, "CPTYID", 6}};

/* The column, trying the other spelling of an aliased name on a miss. */
template <size_t N>
TwvCptyColumn* findAliased(TwvCptyState& c, const char* name, int32_t len, const CptyAlias (&aliases)[N]) {
    // The exact name wins, and the other spelling is tried only on a miss. With only CPTYTYPE in
    // the list, COUNTERPARTYTYPE misses, matches its alias entry and returns the CPTYTYPE column.
    if (TwvCptyColumn* k = findColumn(c, name, len)) return k;
    for (const CptyAlias& a : aliases)
        if (twvSameNameFold(name, len, a.name, a.length)) return findColumn(c, a.other, a.otherLength);
    return nullptr;
}
TwvCptyColumn* findMerged(TwvCptyState& c, const char* name, int32_t len) { return findAliased(c, name, len, kMergedAliases); }
// CPTYTYPE heads the merged list and is found by its own name, which is why the sender's aliases
// have no entry for it.
TwvCptyColumn* findSent(TwvCptyState& c, const char* name, int32_t len) { return findAliased(c, name, len, kSentAliases); }







/* Merge one source's columns into the list, adding its rows to the count. */
void mergeSource(RGRDStr* state, TwvCptyState& c, const twvrec::PortSource* src) {
    // A source's type text is stored in the type column of its rows, so that column must be wide
    // enough: "FUND" asks for at least 5. This relies on the head being CPTYTYPE, and has to
    // happen before PrepareCptyData turns widths into offsets.
    const int32_t typeLen = textLen(src->typeName, static_cast<int32_t>(sizeof src->typeName));
    if (typeLen > 0 && c.head->width < typeLen + 1) c.head->width = typeLen + 1;
    if (notes(state)) xpmlog(kGroup, 557, "%s.%s", src->libraryName, src->memberName);
    XoTable* t = nullptr;
    if (openSource(src, &t) != 0 || t == nullptr) return;   /* no columns; sending fails on it later */
    // Key columns pass the filter without a look at the environment; other columns must be
    // counterparty variables. 484 is the message given when a name is numeric in one source and
    // character in another, which ends the run.
    mergeColumns(
        state, c, src, t, findMerged,
        [state](const char* name, int32_t len) {
            return isId(name, len) || isType(name, len) || acceptedVariable(state, name, len);
        },
        484);
    const int64_t rows = rowCount(t);
    state->options.cptyCount += static_cast<int32_t>(rows > 2147483647 ? 2147483647 : rows);
    if (notes(state)) xpmlog(kGroup, 595, "%d", state->options.cptyCount);
    // Only columns and the row count are taken here. The rows are read from the sources again when
    // the data block is sent.
    xoclose(t, 0);
}

/* The variables the counterparty input methods name, as columns of the list. */
void inputMethodColumns(RGRDStr* state, TwvCptyState& c) {
    using twvrec::MethodName;
    using twvrec::MethodSpec;
    // One entry lists the method names, the other returns a method by its name. If either is
    // absent, or the listing fails, no columns are added and the run goes on.
    auto names = twvenv::entry<int32_t (*)(void**, MethodName**)>(state, 123);
    auto method = twvenv::entry<int32_t (*)(void**, const char*, MethodSpec**)>(state, 125);
    MethodName* list = nullptr;
    if (names == nullptr || method == nullptr || names(twvenv::inst(state), &list) != 0) return;
    for (const MethodName* m = list; m != nullptr; m = m->next) {
        MethodSpec* spec = nullptr;
        if (method(twvenv::inst(state), m->name, &spec) != 0 || spec == nullptr) continue;
        for (const twvrec::MethodArg* a = spec->argList; a != nullptr; a = a->next) {
            const int32_t len = textLen(a->name, kNameMax);
            // A column some source already supplies keeps its kind and width; the lookup also
            // finds the type column under its other spelling.
            if (len == 0 || findMerged(c, a->name, len) != nullptr) continue;
            const RfVarSpec* v = twvenv::findVar(state, a->name, len);
            if (v == nullptr && (isId(a->name, len) || isType(a->name, len))) continue;   /* nothing to type it by */
            if (!isId(a->name, len) && !isType(a->name, len) && !acceptedVariable(state, a->name, len)) continue;
            const bool character = v != nullptr && v->valueType == 2;
            // No source supplied this column, so its cells keep the template's missing number or
            // blanks. Width 1 is enough for a character column, which still takes 8 bytes once
            // rounded.
            appendColumn(state, c, a->name, len, character ? kKindCharacter : kKindNumeric, 1);
        }
    }
}

/* The template row: missing numbers and blank texts at each column of the records. */
void fillTemplate(TwvCptyState& c, const NameInfo* info, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        // attr[1] is the field's offset in the row and attr[0] its width, so the records must
        // carry the final layout.
        uint8_t* cell = c.templateRow + info[i].attr[1];
        if (info[i].kind == 1) std::memcpy(cell, &kMissingBits, 8);
        else std::memset(cell, ' ', static_cast<size_t>(round8(info[i].attr[0])));   /* the whole field */
    }
}




}  // namespace

/* ============================================================ Set-up */

void SetupCounterpartyXV(RGRDStr* state, XoTable* table) {
    TwvCptyState& c = cptyOf(state);
    // The copier doubles as the mark that the table is already set up; a second call would append
    // the same columns again and lengthen the row.
    if (c.copier != nullptr) return;
    c.table = table;
    int32_t n = 0;
    if (xvallvr(table, &n) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
    if (xvgeti(table, n, &c.copier) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);
    c.info = static_cast<NameInfo*>(poolBytes(state, int64_t{sizeof(NameInfo)} * (n > 0 ? n : 1)));
    bool hasId = false, hasType = false;
    for (int32_t j = 1; j <= n; ++j) {
        XoVarDesc d{};
        if (xvname(table, j, &d) != XO_OK) continue;   /* not available: skipped */
        // The name is copied into a fixed field below, so a longer one must end the run before the
        // copy.
        if (d.nameLen > kNameMax) HandleXexit(state, TWV_RC_IO, 0);
        const bool id = isId(d.name, d.nameLen), type = isType(d.name, d.nameLen);
        if (!id && !type && !acceptedVariable(state, d.name, d.nameLen)) continue;
        hasId = hasId || id;
        hasType = hasType || type;
        NameInfo& r = c.info[c.count++];
        std::memcpy(r.name, d.name, static_cast<size_t>(d.nameLen));
        const bool numeric = d.type == XO_NUMERIC;
        // The records use 0 for character, while the merged column list uses 2 (kKindCharacter).
        r.kind = numeric ? 1 : 0;
        // Fields are rounded up to 8 bytes to keep numbers aligned. Lengths 6 and 5 followed by
        // two numbers give offsets 0, 8, 16 and 24 and a row of 32; a dropped column takes no
        // space.
        r.attr[0] = numeric ? 8 : round8(d.length);
        r.attr[1] = static_cast<int32_t>(c.rowLength);
        // The copier gets the declared length, not the rounded one. For a text of 6 in a field of
        // 8, the last two bytes keep the blanks that came from the template row.
        if (xvgetd(c.copier, d.varnum, c.rowLength, nullptr, numeric ? 8 : d.length, 8, 0, 0) != XO_OK)
            HandleXexit(state, TWV_RC_IO, 0);
        c.rowLength += r.attr[0];
    }
    if (!hasId) {
        xpmlog(kGroup, 31, nullptr);
        HandleXexit(state, TWV_RC_INPUT, 0);
    }
    if (!hasType) {
        xpmlog(kGroup, 32, nullptr);
        HandleXexit(state, TWV_RC_INPUT, 0);
    }
    if (xvgete(c.copier) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
    // The buffers can be allocated only now, when the accepted columns have fixed the row length.
    c.row = static_cast<uint8_t*>(poolBytes(state, c.rowLength));
    c.templateRow = static_cast<uint8_t*>(poolBytes(state, c.rowLength));
    state->counterpartyData.varCount = c.count;
}

void SetupCounterpartyOutVars(RGRDStr* state) {
    TwvCptyState& c = cptyOf(state);
    const int32_t task = state->taskKind;
    if (task == 0 || task == 3 || task == 4) {
        // The list is fetched only to see whether there is one; without methods the run is noted
        // with 97 and continues.
        twvrec::MethodSpec* methods = twvenv::listOf<twvrec::MethodSpec>(state, kSlotGetCptyMethods);
        if (methods == nullptr) xpmlog(kGroup, 97, nullptr);
    }
    int32_t n = 0;
    // The first pass counts and the second fills, so both must select by the same test or the
    // records would overrun the block.
    for (const RfVarSpec* v = twvenv::listOf<RfVarSpec>(state, kSlotGetVars); v != nullptr; v = v->next)
        n += v->typeCode == kCptyOutType ? 1 : 0;
    c.outCount = 0;
    c.outVars = n > 0 ? static_cast<NameInfo*>(poolBytes(state, int64_t{sizeof(NameInfo)} * n)) : nullptr;
    int32_t offset = 0;
    for (const RfVarSpec* v = twvenv::listOf<RfVarSpec>(state, kSlotGetVars); v != nullptr; v = v->next) {
        if (v->typeCode != kCptyOutType) continue;
        const int32_t len = textLen(v->name, kNameMax);
        NameInfo& r = c.outVars[c.outCount++];
        std::memcpy(r.name, v->name, static_cast<size_t>(len));
        r.kind = 1;
        // An array variable takes 8 bytes an element. A scalar followed by an array of 3 gives
        // width 8 at offset 0, then width 24 at offset 8.
        const twvrec::ArraySpec* a = twvenv::findArray(state, v->name, len);
        r.attr[0] = a != nullptr ? 8 * a->elementCount : 8;
        r.attr[1] = offset;
        offset += r.attr[0];
    }
    state->counterpartyData.outVars = c.outVars;
}

int32_t PrepareCptyData(RGRDStr* state, const void* portfolioArg) {
    TwvCptyState& c = cptyOf(state);
    // A given table leaves a copier and merged sources leave a list head, so either one shows that
    // the work is done. When there was neither table nor source, both stay null and a later call
    // looks again.
    if (c.copier != nullptr || c.head != nullptr) return 0;   /* prepared once per procedure run */
    RgrdTableRequest& req = state->counterpartyData.request;
    // A table given with the statement takes precedence; the portfolio's sources are then not
    // looked at.
    if (req.ref != nullptr) {
        XoTable* t = requestTable(state, req);
        SetupCounterpartyXV(state, t);
        const int64_t rows = rowCount(t);
        if (notes(state)) xpmlog(kGroup, 595, "%lld", static_cast<long long>(rows));
        state->options.cptyCount = static_cast<int32_t>(rows > 2147483647 ? 2147483647 : rows);
    } else {
        const auto* portfolio = static_cast<const twvrec::Portfolio*>(portfolioArg);
        if (portfolio == nullptr) portfolio = twvenv::portfolioDefault(state);
        if (portfolio == nullptr || portfolio->cptyHead == nullptr) return 0;
        // mergeSource adds each source's rows to this count, so it must start from 0.
        state->options.cptyCount = 0;
        // The type column must exist before the first source is merged, since mergeSource widens
        // the head of the list. It starts at width 1 and grows with the sources.
        appendColumn(state, c, "CPTYTYPE", 8, kKindCharacter, 1);
        for (const twvrec::PortSource* src = portfolio->cptyHead; src != nullptr; src = src->next)
            mergeSource(state, c, src);
        inputMethodColumns(state, c);
        // Offsets wait until all sources and input methods are in, because a later source can
        // still widen an earlier column. Type 12, identifier 6, two numbers and a text of 5 give
        // offsets 0, 16, 24, 32 and 40, and a row of 48.
        for (TwvCptyColumn* k = c.head; k != nullptr; k = k->next) {
            k->offset = static_cast<int32_t>(c.rowLength);
            c.rowLength += k->kind == kKindNumeric ? 8 : round8(k->width);
        }
        c.row = static_cast<uint8_t*>(poolBytes(state, c.rowLength));
        c.templateRow = static_cast<uint8_t*>(poolBytes(state, c.rowLength));
    }
    // Without rows the output variables are not set up, and outCount stays 0.
    if (state->options.cptyCount != 0) SetupCounterpartyOutVars(state);
    return 0;
}

/* ============================================================ Senders */

void sendCptyDataDescs(RGRDStr* state) {
    TwvCptyState& c = cptyOf(state);
    if (state->debugFlag != 0) xpmlog(kGroup, 522, nullptr);
    TwvDebugTimingMessage0(state);
    const bool stored = state->taskKind == 4 || state->taskKind == 1;   /* STRESS and QUERY send what the cube keeps */
    int32_t n = 0;
    NameInfo* info = twvcol::describedColumns(state, cptyOf(state), &n);
    TwvChannelWriter{state->gridChannel}.i32(n);
    for (int32_t i = 0; i < n; ++i) {
        NameInfo& r = info[i];
        const int32_t len = infoNameLength(r);
        r.attr[2] = r.attr[3] = 0;
        r.attr[4] = -1;
        // attr[4] links a column to the output variable of the same name by its index, or holds
        // -1. If LIMIT is the first output variable, the LIMIT column gets 0.
        for (int32_t v = 0; v < c.outCount; ++v)
            if (twvSameNameFold(c.outVars[v].name, infoNameLength(c.outVars[v]), r.name, len)) {
                r.attr[4] = v;
                break;
            }
        if (!stored && isId(r.name, len)) c.idWidth = r.attr[0];
        TwvGridWriteNameInfo(state, &r, 1);
    }
    // The template is filled here and nowhere else, so the descriptions must be sent before the
    // data: sendCptyData starts its rows from it.
    if (c.templateRow != nullptr) fillTemplate(c, info, n);
    // The count is written even when it is 0, so the block keeps its shape for the reader.
    TwvChannelWriter{state->gridChannel}.i32(c.outCount);
    if (c.outCount > 0) TwvGridWriteNameInfo(state, c.outVars, c.outCount);
    TwvDebugTimingMessage(state, "Sending_cpty_descs", 18);
}

int32_t sendCptyData(RGRDStr* state) {
    TwvCptyState& c = cptyOf(state);
    QovGridChannel* ch = state->gridChannel;
    if (state->debugFlag != 0) xpmlog(kGroup, 523, nullptr);
    TwvDebugTimingMessage0(state);
    int32_t n = 0;
    const NameInfo* info = twvcol::describedColumns(state, cptyOf(state), &n);
    bool ok = writeTypeMap(state, ch, info, n);
    const int64_t total = state->options.cptyCount;
    const int32_t rowLength = static_cast<int32_t>(c.rowLength);
    int64_t sent = 0;
    // Each row goes as its length, then its bytes. The shared ok flag stops the reading loop after
    // a failed write, and progress counts only rows that were written.
    auto sendRow = [&]() {
        ok = writeAll(ch, &rowLength, 4) && writeAll(ch, c.row, c.rowLength);
        if (ok) twvcol::progress(157, ++sent, total);
    };
    if (c.copier != nullptr) {
        // One copy serves all rows: the copier overwrites the same fields each time, and the
        // padding behind short texts stays blank.
        std::memcpy(c.row, c.templateRow, static_cast<size_t>(c.rowLength));
        xbyrwnd(c.table, 66);
        while (ok && xybyget(c.table) == XO_OK) {
            xyvget(c.copier, c.row);
            sendRow();
        }
    } else {
        // Merged rows come from several sources, so the template is passed along to supply what a
        // source lacks. Without a portfolio there are no rows to read.
        const auto* portfolio = twvenv::portfolioDefault(state);
        readSourceRows(state, c, portfolio != nullptr ? portfolio->cptyHead : nullptr, findSent, c.templateRow, ok,
                       sendRow);
    }
    const int32_t end = 0;
    // A length of 0 ends the block, which no row can be mistaken for since its length is at least
    // that of the type column. After a failed write the end mark is not attempted.
    ok = ok && writeAll(ch, &end, 4);
    if (!ok) {
        xpmlog(kGroup, 159, nullptr);
        return 1;
    }
    TwvDebugTimingMessage(state, "Sending_cpty_data", 17);
    return 0;
}

void TwvCptyCleanup(RGRDStr* state) { releaseTable(state->cptyState, state->counterpartyData.request); }
