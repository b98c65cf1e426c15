/*
** QUERY statements into query chains: the pending statement list, the two
** parse passes of a query run, and one QUERY statement made into records
** (a plain query, every subset of the cross-class variables for _ALL_,
** nested prefixes for _TREE_, one record per BATCHBY= value asked of the
** General), with the set window and the set ordering of each record.
** Called by the statement interpreter and the grid client's query driver.
*/
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "client/front/morvane.h"
#include "client/front/twvccstmt.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/front/twvslots.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscen.h"
#include "client/tables/twvtables.h"
#include "grid/control/ostrelstatnames.h"
#include "qovext.h"
#include "twvquery.h"

namespace {

/* Slots of the QUERY statement. */
enum : int32_t {
    // Slots 3, 4 and 5 are read together. The values list holds texts only for names whose mark is
    // non-zero, so its index is not the name's index. With names A B C and marks 1 0 1, the two
    // texts belong to A and C.
    kSlotNames = 3,       /* class-variable names */
    kSlotValues = 4,      /* their values, in order */
    kSlotValueMarks = 5,  /* per name 1 when it has a value */
    kSlotFirstSet = 6,
    kSlotNumSets = 7,
    kSlotHorizon = 8,
    // Which list this name is looked up in depends on kSlotVarKind: output variables for 0,
    // instrument variables for 1, computed columns for 2, benchmark variables for 3.
    kSlotOutVar = 9,
    kSlotStat = 10,
    kSlotOrderBy = 11,
    kSlotDirection = 12,
    kSlotAbs = 13,
    kSlotVarKind = 14,
    // CUBE= picks the cube the sets are ordered by, and CUBENUM= goes to a separate record word.
    // Both count from 1 in the statement and from 0 in the record.
    kSlotCube = 15,
    // A column name takes the place of the other ordering slots; when any of them is given as
    // well, message 799 is logged and they are not used.
    kSlotColumn = 16,
    kSlotCubeNum = 17,
    kSlotScenario = 18,
    kSlotResultSet = 19,
    kSlotBatchBy = 20
};

// A STRESS run accepts only the first four entries of builtInStats, so the order of that table
// matters here.
constexpr int32_t kStressStats = 4;        /* orderable statistics of a STRESS run */
constexpr int32_t kMaxListedNames = 101;   /* names listed with an ordering error */
// The number of records doubles with each variable, so 10 variables already give 1024. Above this
// limit allQuery makes a single record with nothing grouped instead of expanding.
constexpr int32_t kMaxAllVars = 32;        /* most cross-class variables _ALL_ expands */
// This is the size of the text put in the record; on the channel the value is an 8-byte double.
// Seventeen significant digits with sign, point and a three-digit exponent need 24 characters, so
// 32 hold any finite double.
constexpr int32_t kNumericBatchWidth = 32; /* text width of a numeric BATCHBY value */

// The length travels with the text, so the view need not end in a NUL; b must.
bool is(std::string_view a, const char* b) {
    return twvSameNameFold(a.data(), static_cast<int32_t>(a.size()), b, static_cast<int32_t>(std::strlen(b)));
}
bool same(std::string_view a, std::string_view b) {
    return twvSameNameFold(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
}

void noMemory(RGRDStr* state) { twvQueryNoMemory(state); }
std::string_view nameAt(const QovpStmtNode* node, int32_t k) { return twvQueryStmtName(node, k); }
bool hasValue(const QovpStmtNode* node, int32_t k) { return twvQueryStmtHasValue(node, k); }
int32_t keyIndexOf(RGRDStr* state, std::string_view name) { return twvQueryKeyIndex(state, name); }

/* The k-th value text of the statement (packed texts of list 4). */
const char* valueAt(const QovpStmtNode* node, int32_t k) {
    // k counts values, not names. The texts lie one after the other, each with its NUL, so
    // reaching the k-th means stepping over k terminators: in "EU\0US\0", k = 1 skips 3 bytes. An
    // ungiven slot, one of another kind, or a k past the list gives null.
    const QovpSlot* s = qovp_node_slot(node, kSlotValues);
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_TEXTLIST || k >= s->v.count) return nullptr;
    const char* p = static_cast<const char*>(s->ptr);
    for (int32_t i = 0; i < k; ++i) p += std::strlen(p) + 1;
    return p;
}


// A slot without text becomes an empty view, so callers can test empty() instead of null. Where an
// empty text and an absent slot must differ, they ask twvSlotGiven too.
std::string_view slotText(const QovpStmtNode* node, int32_t k) {
    const char* t = twvSlotText(node, k);
    return t != nullptr ? std::string_view(t) : std::string_view();
}


/* The value as stored: blanks around it removed, an empty text one blank; a pool copy. */
char* valueCopy(RGRDStr* state, const char* value) {
    // Only blanks are trimmed, not tabs or other white space: "  EU " is stored as "EU" and "   "
    // as " ".
    std::string_view v(value);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (v.empty()) v = " ";
    // The record gets its own text, so it does not depend on the statement's storage.
    char* copy = twvPoolArray<char>(state, static_cast<int64_t>(v.size()) + 1);
    // noMemory ends in HandleXexit, which does not come back, so the code after this and similar
    // checks uses the pointer without another test.
    if (copy == nullptr) noMemory(state);
    std::memcpy(copy, v.data(), v.size());
    return copy;
}

/* A cross-class variable, or a key variable (a schema's foreign key) the query stage's CROSSCLASSVARS selects. */
bool isCrossVar(const RGRDStr* state, int32_t index) {
    // The cross-class variables occupy the first crossCount positions of the key variables, so an
    // index below that count is enough to recognise one.
    const RgrdClassVars& cv = state->classVars;
    if (index >= 0 && index < cv.crossCount) return true;
    // Other key variables count only when their index is in the selection list; with no list the
    // loop does not run.
    for (int32_t i = 0; cv.selection != nullptr && i < cv.selectedCount; ++i)
        if (cv.selection[i] == index) return true;
    return false;
}

/* A record made from templ, or the end with 102 and 1016. */
CrossClass* made(RGRDStr* state, QovpStmtNode* node, const CrossClass* templ) {
    // Callers use the result unchecked, because a null from TwvInitCrossClass ends the run here.
    CrossClass* r = TwvInitCrossClass(state, node, nullptr, templ);
    if (r == nullptr) noMemory(state);
    return r;
}

/* _ALL_: every subset of the cross-class variables, in bit order. */
void allQuery(RGRDStr* state, QovpStmtNode* node) {
    const int32_t n = state->classVars.crossCount;
    // The ordering options are parsed once into this template and handed to TwvInitCrossClass for
    // each record. Parsing them per record would also repeat their messages, such as 366, for
    // every subset.
    CrossClass templ{};
    TwvQueryOrderByParms(state, node, &templ);
    uint64_t count = 1;
    // Past the limit count stays 1, so the loop below still makes one record, the one for j = 0
    // with nothing grouped, and last is never null.
    if (n > kMaxAllVars) {
        xpmlog(TWV_MSG_GROUP, 632, "%d", n);
        xpmlog(TWV_MSG_GROUP, 633, "%d", kMaxAllVars);
    } else {
        // The 64-bit one matters: with n = 32 the shift gives 4294967296, which a 32-bit value
        // could not hold.
        count = uint64_t{1} << n;
    }
    CrossClass* last = nullptr;
    for (uint64_t j = 0; j < count; ++j) {
        CrossClass* r = made(state, node, &templ);
        // Bit k of j decides whether variable k is grouped. For two variables, j = 0 groups none,
        // 1 the first, 2 the second and 3 both. The bound of 64 keeps the shift within the width
        // of j when n is above the limit.
        for (int32_t k = 0; k < n && k < 64; ++k)
            if (((j >> k) & 1u) != 0) r->keyFlags[k] = TWV_SEL_GROUPED;
        // The final record is marked after the loop; until then it carries FIRST or MIDDLE like
        // the others.
        r->chainPos = j == 0 ? TWV_CHAIN_FIRST : TWV_CHAIN_MIDDLE;
        twvQueryAppend(state, r);
        last = r;
    }
    TwvQueryFirstNumSets(state, node, last, 1);
    // This must follow the loop, since it overwrites the position given there. When there is just
    // one record, FIRST becomes ONLY.
    last->chainPos = count > 1 ? TWV_CHAIN_LAST : TWV_CHAIN_ONLY;
}

/* The position of a cross-class variable named ALtype when the project asks for it, else -1. */
int32_t alTypePosition(RGRDStr* state) {
    const Project* p = twvenv::project(state);
    // The search is made only when the project's setting is non-zero; otherwise treeQuery does its
    // single plain pass.
    if (p == nullptr || p->setting == 0) return -1;
    for (int32_t k = 0; k < state->classVars.crossCount && k < state->classVars.keyCount; ++k) {
        const NameInfo& v = state->classVars.keyNameInfo[k];
        // strnlen stops at the field's size, so a name that fills the whole field without a NUL is
        // still read correctly.
        if (is(std::string_view(v.name, strnlen(v.name, sizeof v.name)), "ALtype")) return k;
    }
    return -1;
}

/* _TREE_: the nested prefixes of the cross-class variables, in two passes with an ALtype variable. */
void treeQuery(RGRDStr* state, QovpStmtNode* node) {
    const int32_t n = state->classVars.crossCount;
    const int32_t a = alTypePosition(state);
    CrossClass templ{};
    TwvQueryOrderByParms(state, node, &templ);
    CrossClass* last = nullptr;
    // Without an ALtype variable there is one pass. With one, the first pass makes the prefixes
    // leaving it out and the second makes the same prefixes with it grouped.
    for (int32_t pass = 0; pass < (a >= 0 ? 2 : 1); ++pass) {
        for (int32_t i = 0; i <= n; ++i) {
            // Prefix a + 1 differs from prefix a only by variable a, which the loop below leaves
            // out, so it would repeat the previous record. With n = 3 and a = 1, the first pass
            // gives {}, {0} and {0,2}, the second {1}, {0,1} and {0,1,2}.
            if (a >= 0 && i == a + 1) continue;
            CrossClass* r = made(state, node, &templ);
            for (int32_t k = 0; k < i; ++k)
                if (k != a) r->keyFlags[k] = TWV_SEL_GROUPED;
            // Pass 1 exists only when a is not negative, so this index is valid.
            if (pass == 1) r->keyFlags[a] = TWV_SEL_GROUPED;
            r->chainPos = i == 0 ? TWV_CHAIN_FIRST : TWV_CHAIN_MIDDLE;
            twvQueryAppend(state, r);
            last = r;
        }
    }
    TwvQueryFirstNumSets(state, node, last, 1);
    // The loop runs for i = 0 even when there are no variables, so last is set; that single record
    // is then marked ONLY.
    last->chainPos = n > 0 ? TWV_CHAIN_LAST : TWV_CHAIN_ONLY;
}

/* The text of a numeric BATCHBY value that TwvChar2Double reads back to the same double ("." when missing). */
void numberText(double v, char* out, int32_t width) {
    // Only a NaN differs from itself, and that is how a missing value shows up here.
    if (v != v) {
        out[0] = '.';
        return;
    }
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    int64_t used = 0;
    // The language service is tried first. If there is none, it has no numberFormat, or the call
    // fails, std::to_chars does the work below.
    if (ls != nullptr && ls->numberFormat != nullptr && ls->numberFormat(ls, nullptr, v, width, -17, out, &used) == QOV_OK)
        return;
    // Seventeen significant digits are enough for any finite double to be read back unchanged;
    // fewer could make the restriction miss the value the grid sent.
    const std::to_chars_result r = std::to_chars(out, out + width, v, std::chars_format::general, 17);
    if (r.ec != std::errc{}) out[0] = '.';
}

/* BATCHBY=: one record per value the General gives of variable var, made from pattern. */
void batchQuery(RGRDStr* state, QovpStmtNode* node, CrossClass* pattern, int32_t var) {
    const NameInfo& v = state->classVars.keyNameInfo[var];
    const bool numeric = v.kind == TWV_NAMEINFO_NUMERIC;
    /* a text value comes in the variable's own length, not in its rounded width in the key row */
    const int32_t length = numeric ? 8 : twvClassValueLength(state, var);
    const int32_t width = numeric ? kNumericBatchWidth : length;
    // A variable without a usable length has no value to read, so nothing is asked of the grid and
    // no record is appended.
    if (width <= 0) return;
    // This buffer is reused for each value read; a record needs a copy of its own, made further
    // down.
    char* value = twvPoolArray<char>(state, width);
    if (value == nullptr) noMemory(state);
    QovGridChannel* ch = state->gridChannel;
    const TwvChannelWriter w{ch};
    // The request must go out before the reply is read. Its second word is the index of the batch
    // variable among the key variables.
    for (int32_t word : {-31, var, -1, 0, 1, -1, 0}) w.i32(word);
    // The reply starts with two integers; the second is the number of values that follow, and the
    // loop below reads exactly that many.
    int32_t head[2] = {0, 0};
    if (ch == nullptr || ch->read(ch, head, 8, intmap) != QOV_OK) {
        xpmlog(TWV_MSG_GROUP, 295, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    const int32_t n = head[1];
    /* a numeric variable's lowest and highest value come before its values; the expansion does not use them */
    double bounds[2] = {0, 0};
    // These 16 bytes have to be taken off the channel even though they are not used, or the first
    // value would be read from the wrong place.
    if (numeric && ch->read(ch, bounds, 16, dblmap) != QOV_OK) {
        xpmlog(TWV_MSG_GROUP, 295, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    const auto nameLen = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    xpmlog(TWV_MSG_GROUP, 3925, "%d %.*s", n, nameLen, v.name);
    // A negative batchByNote means the option was not given and logs 2174, a positive one logs
    // 2175, and 0 logs neither.
    if (state->querySession.batchByNote < 0) xpmlog(TWV_MSG_GROUP, 2174, nullptr);
    else if (state->querySession.batchByNote != 0) xpmlog(TWV_MSG_GROUP, 2175, nullptr);
    // Character values are read through the grid client's own character map when it has one,
    // otherwise through the default chrmap.
    const uint32_t* cmap = state->gridClient.charMap != nullptr ? state->gridClient.charMap : chrmap;
    for (int32_t i = 0; i < n; ++i) {
        int32_t tally[2] = {0, 0};
        double number = 0;
        QovStatus st = ch->read(ch, tally, 8, intmap);
        // Each value is two integers followed by either an 8-byte double or width characters. If
        // the first read fails the second is not tried, and the error is handled once below.
        if (st == QOV_OK) st = numeric ? ch->read(ch, &number, 8, dblmap) : ch->read(ch, value, width, cmap);
        if (st != QOV_OK) {
            xpmlog(TWV_MSG_GROUP, 295, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        // A value whose first integer is zero or less gets no record. The test comes after the
        // value has been read, so that the channel stands at the next value when the loop goes on.
        if (tally[0] <= 0) continue;
        CrossClass* r = made(state, node, pattern);
        const int32_t classes = state->classVars.keyCount;
        // The template passed to made() does not stand in for the key arrays, so they are copied
        // here. Only the pointers in keyCopies are duplicated: the new records share the pattern's
        // value texts, and the entry for var is replaced below.
        std::copy(pattern->keyCopies, pattern->keyCopies + classes, r->keyCopies);
        std::copy(pattern->keyTexts, pattern->keyTexts + classes, r->keyTexts);
        std::copy(pattern->keyNumbers, pattern->keyNumbers + classes, r->keyNumbers);
        std::copy(pattern->keyFlags, pattern->keyFlags + classes, r->keyFlags);
        r->chainPos = pattern->chainPos;
        // A fresh copy per record, because value is overwritten by the next read. The extra byte
        // lies beyond the width characters copied.
        char* copy = twvPoolArray<char>(state, int64_t{width} + 1);
        if (copy == nullptr) noMemory(state);
        if (numeric) {
            numberText(number, copy, width);
        } else {
            std::memcpy(copy, value, static_cast<size_t>(width));
        }
        r->keyCopies[var] = copy;
        // The pattern's own flag for var does not matter, as each record is restricted to its one
        // value here. The pattern itself is not put on the chain.
        r->keyFlags[var] = TWV_SEL_VALUE;
        twvQueryAppend(state, r);
    }
    twvPoolFree(state, value);
}

/* A plain query (also one under a hierarchy that is neither _ALL_ nor _TREE_). */
void plainQuery(RGRDStr* state, QovpStmtNode* node, TwvHierarchy* h, int32_t batchVar) {
    CrossClass* r = made(state, node, nullptr);
    const int32_t named = twvSlotListCount(node, kSlotNames);
    int32_t total = named, plain = named;
    int32_t* positions = nullptr;
    int32_t* keys = nullptr;
    if (h != nullptr) {
        // Under a hierarchy the positions and key indexes come from this call, and total may
        // differ from the number of names in the statement.
        positions = TwvSetupQueryForHierarchy(state, node, &total, &plain, &keys);
    } else {
        positions = twvPoolArray<int32_t>(state, named);
        keys = twvPoolArray<int32_t>(state, named);
        if (positions == nullptr || keys == nullptr) noMemory(state);
        int32_t running = 0;
        for (int32_t k = 0; k < named; ++k) {
            // positions[k] is the index into the values list, or -1 for a name without a value.
            // With marks 1 0 1 the result is 0, -1, 1.
            positions[k] = hasValue(node, k) ? running++ : -1;
            // An unknown name ends the run here, so the loop below can index the key arrays
            // without a check.
            keys[k] = keyIndexOf(state, nameAt(node, k));
        }
    }
    TwvQueryFirstNumSets(state, node, r, 0);
    for (int32_t k = 0; k < total; ++k) {
        const int32_t index = keys[k];
        // The BATCHBY= variable is also named in the statement. The named use wins: 3924 is logged
        // and the query goes on as a plain one.
        if (index == batchVar) {
            xpmlog(TWV_MSG_GROUP, 3924, nullptr);
            batchVar = -1;
        }
        if (positions[k] < 0) {
            r->keyFlags[index] = TWV_SEL_GROUPED;
        } else {
            // A missing text is passed on as an empty one, which valueCopy turns into one blank.
            const char* value = valueAt(node, positions[k]);
            r->keyCopies[index] = valueCopy(state, value != nullptr ? value : "");
            r->keyFlags[index] = TWV_SEL_VALUE;
        }
        // A key variable outside the cross-class variables and the selection may be restricted to
        // a value but not grouped by. Message 85 is logged and the variable becomes absent; the
        // query itself continues.
        if (r->keyFlags[index] == TWV_SEL_GROUPED && !isCrossVar(state, index) &&
            state->classVars.crossCount < state->classVars.keyCount) {
            const NameInfo& v = state->classVars.keyNameInfo[index];
            xpmlog(TWV_MSG_GROUP, 85, "%.*s", static_cast<int32_t>(strnlen(v.name, sizeof v.name)), v.name);
            r->keyFlags[index] = TWV_SEL_ABSENT;
        }
    }
    twvPoolFree(state, keys);
    twvPoolFree(state, positions);
    // This runs before batchQuery uses r as a template, so the records made from it can take over
    // its ordering words.
    TwvQueryOrderByParms(state, node, r);
    // Without a batch variable r is the query itself; with one it is only the pattern from which
    // batchQuery makes a record per value.
    if (batchVar < 0) {
        twvQueryAppend(state, r);
        return;
    }
    batchQuery(state, node, r, batchVar);
}

}  // namespace

void twvQueryNoMemory(RGRDStr* state) {
    xpmlog(TWV_MSG_GROUP, 102, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

// An empty view stands for a slot not given, a slot of another kind or a k the list does not have.
std::string_view twvQueryStmtName(const QovpStmtNode* node, int32_t k) {
    const QovpSlot* s = qovp_node_slot(node, kSlotNames);
    const char* name = nullptr;
    int32_t len = 0;
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_VARLIST ||
        qovp_list_name(static_cast<const QovpNameBlock*>(s->ptr), k, &name, &len) != 0)
        return {};
    return {name, static_cast<size_t>(len)};
}

bool twvQueryStmtHasValue(const QovpStmtNode* node, int32_t k) {
    const QovpSlot* s = qovp_node_slot(node, kSlotValueMarks);
    // With no marks, or a k past them, the name counts as having no value and so is grouped.
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_NUMLIST || k >= s->v.count) return false;
    return static_cast<const double*>(s->ptr)[k] != 0;
}

int32_t twvQueryKeyIndex(RGRDStr* state, std::string_view name) {
    int32_t index = -1;
    // TwvFindKeyVar answers non-zero when it finds the name and then sets index.
    if (TwvFindKeyVar(state, name.data(), static_cast<int32_t>(name.size()), nullptr, &index) != 0) return index;
    // The alias is tried only after the name itself was not found, so a variable really called
    // CPTYID takes precedence.
    if ((is(name, "COUNTERPARTYID") || is(name, "CPTYID")) &&
        TwvFindKeyVar(state, "CounterpartyId", 14, nullptr, &index) != 0)
        return index;
    xpmlog(TWV_MSG_GROUP, 23, "%.*s", static_cast<int32_t>(name.size()), name.data());
    // HandleXexit does not return, so there is no result for an unknown name and callers need not
    // test for one.
    HandleXexit(state, TWV_RC_INPUT, 0);
}

// Records are sent in the order they were appended, so callers append as they build. A null tail
// means an empty chain; next is cleared because the record becomes the new end.
void twvQueryAppend(RGRDStr* state, CrossClass* record) {
    record->next = nullptr;
    if (state->queryChainTail != nullptr) {
        static_cast<CrossClass*>(state->queryChainTail)->next = record;
    } else {
        state->queryChainHead = record;
    }
    state->queryChainTail = record;
}

// The statement is only queued here. Parsing waits for TwvParseCurrentQueryStmts, so
// CROSSCLASSVARS statements can be handled before the queries that depend on them, whatever their
// order in the input.
void TwvQueryStmtStore(RGRDStr* state, QovpStmtNode* node) {
    auto* link = twvPoolArray<TwvPendingStmt>(state, 1);
    if (link == nullptr) noMemory(state);
    link->node = node;
    if (state->queryStmtsTail != nullptr) {
        static_cast<TwvPendingStmt*>(state->queryStmtsTail)->next = link;
    } else {
        state->queryStmtsHead = link;
    }
    state->queryStmtsTail = link;
}

// Pass 0 parses the CROSSCLASSVARS statements and any other pass the remaining ones, so pass 0 has
// to come first. From the list Q1, CC, Q2, pass 0 takes out CC and leaves Q1, Q2 for the next
// pass.
void TwvParseCurrentQueryStmts(RGRDStr* state, int32_t pass) {
    TwvPendingStmt* prev = nullptr;
    for (auto* p = static_cast<TwvPendingStmt*>(state->queryStmtsHead); p != nullptr;) {
        // The successor is fetched now because p is freed before the loop moves on.
        TwvPendingStmt* next = p->next;
        const bool cross = std::strncmp(p->node->keyword, "CROSSCLASSVARS", 14) == 0;
        if (cross != (pass == 0)) {
            prev = p;
            p = next;
            continue;
        }
        // The link is taken off the list before its statement is parsed, so the list does not hold
        // it while the parser runs. prev is the last link left in place, or null when p is the
        // head.
        if (prev != nullptr) {
            prev->next = next;
        } else {
            state->queryStmtsHead = next;
        }
        // If the last link goes, the tail moves back to prev; otherwise the next TwvQueryStmtStore
        // would append to a freed link.
        if (state->queryStmtsTail == p) state->queryStmtsTail = prev;
        if (cross) {
            TwvParseCCStmt(state, p->node, 1);
        } else {
            TwvParseQueryStmt(state, p->node);
        }
        twvPoolFree(state, p);
        p = next;
    }
}

void TwvParseQueryStmt(RGRDStr* state, QovpStmtNode* node) {
    const RgrdClassVars& cv = state->classVars;
    // A query needs the key variables' names and either at least one cross-class variable or
    // crossClassDefined set; otherwise the run ends with message 21.
    if ((cv.crossCount <= 0 && !state->crossClassDefined) || cv.keyNameInfo == nullptr || cv.keyCount <= 0) {
        xpmlog(TWV_MSG_GROUP, 21, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    TwvHierarchy* h = twvQueryHierarchy(state);
    // A hierarchy that fails verification is also removed from the output options, so this query
    // and later ones go on as if none had been given.
    if (h != nullptr && TwvVerifyHierarchy(state, h) != 0) {
        state->outputOptions.outputHierarchy = nullptr;
        h = nullptr;
    }
    int32_t batchVar = -1;
    const std::string_view batch = slotText(node, kSlotBatchBy);
    // Here a result of 0 means the name was not found, and a BATCHBY= naming no key variable ends
    // the run. When found, batchVar is its index among the key variables.
    if (!batch.empty() &&
        TwvFindKeyVar(state, batch.data(), static_cast<int32_t>(batch.size()), nullptr, &batchVar) == 0) {
        xpmlog(TWV_MSG_GROUP, 3921, "%.*s", static_cast<int32_t>(batch.size()), batch.data());
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    const std::string_view first = twvSlotListCount(node, kSlotNames) > 0 ? nameAt(node, 0) : std::string_view();
    const bool all = is(first, "_ALL_"), tree = is(first, "_TREE_");
    // Under a hierarchy BATCHBY= is dropped with a message rather than an error, and batchVar is
    // reset so that plainQuery does not expand it.
    if (h != nullptr) {
        if (batchVar >= 0) {
            xpmlog(TWV_MSG_GROUP, all ? 3922 : 3923, nullptr);
            batchVar = -1;
        }
        if (all || tree) {
            TwvHierarchyTreeOrAllQuery(state, node);
            return;
        }
    } else if (all) {
        allQuery(state, node);
        return;
    } else if (tree) {
        treeQuery(state, node);
        return;
    }
    plainQuery(state, node, h, batchVar);
}

// Without a usable first set the window starts at 1, and without a count it is open (-1). First 3
// with count 2 gives 3 and 2; first 0 or -5 gives 1. First -1 is kept and forces a given count to
// 1, so -1 with 5 gives -1 and 1.
void TwvQueryFirstNumSets(RGRDStr*, QovpStmtNode* node, CrossClass* record, int32_t several) {
    const bool firstGiven = twvSlotGiven(node, kSlotFirstSet), numGiven = twvSlotGiven(node, kSlotNumSets);
    if (several != 0 && (firstGiven || numGiven)) {
        xpmlog(TWV_MSG_GROUP, 312, nullptr);
        /* the chain's window stays the whole of every set */
        twvCq(record, OSTREL_CQ_FIRST_SET) = 1;
        twvCq(record, OSTREL_CQ_NUM_SETS) = -1;
        return;
    }
    const int32_t f = twvSlotInt(node, kSlotFirstSet, 0);
    const int32_t first = firstGiven && f != 0 && f >= -1 ? f : 1;
    twvCq(record, OSTREL_CQ_FIRST_SET) = first;
    twvCq(record, OSTREL_CQ_NUM_SETS) = !numGiven ? -1 : first == -1 ? 1 : twvSlotInt(node, kSlotNumSets, -1);
}

namespace {

int32_t horizonsOf(const RGRDStr* state, int32_t cube) {
    const TwvRunItems& it = state->gridClient.items;
    // A cube index within the compared cubes uses that parent's horizon count, anything else the
    // count of the run's own cube. The result is at least 1, so each cube takes up a column.
    const int32_t h = cube >= 0 && cube < TwvComparedCubes(state) ? it.parents[cube].horizonCount : it.cube.horizonCount;
    return h > 0 ? h : 1;
}

[[noreturn]] void badRange(RGRDStr* state, const char* option) {
    xpmlog(TWV_MSG_GROUP, 755, "%s", option);
    HandleXexit(state, TWV_RC_IO, 0);
}

/* An output variable that may order sets: neither of type 1 nor HOLDINGADJUSTMENT. */
bool orderableOutVar(const TwvOutVarSet& s, int32_t i) {
    return (s.outVarTypes[i] & TWV_OV_CODE_MASK) != TWV_OVC_VALUE_COPY &&
           !is(std::string_view(s.outVarStrings[i], static_cast<size_t>(s.outVarLengths[i])), "HOLDINGADJUSTMENT");
}

/*
** Benchmark variables of the run (name-info records): those the run keeps,
** else the columns of the benchmark rows the grid answered for the cube's
** tables when it loaded them (their key columns are of type 1).
*/
const NameInfo* benchmarks(const RGRDStr* state, int32_t* count) {
    if (state->benchmarks.nameInfo != nullptr) {
        *count = state->benchmarks.count;
        // The name-info records kept by the run take precedence over the rows answered by the
        // grid.
        return static_cast<const NameInfo*>(state->benchmarks.nameInfo);
    }
    *count = state->benchmarks.resultDescs != nullptr ? state->benchmarks.resultColumns : 0;
    return state->benchmarks.resultDescs;
}

std::string_view nameOf(const NameInfo& v) { return {v.name, strnlen(v.name, sizeof v.name)}; }

/* The position-variable name of a query instrument variable. */
std::string_view instVarName(const RGRDStr* state, int32_t position) {
    const TwvPosVarSet& p = state->gridClient.positions.pos;
    // A position outside the variable list gives an empty name instead of reading past it.
    return position >= 0 && position < p.count && p.info != nullptr ? nameOf(p.info[position]) : std::string_view();
}

/* The ordering variable of kind 0 to 3 named name: its index in that list, or -1. */
int32_t orderVarOf(RGRDStr* state, int32_t kind, std::string_view name) {
    // The result is a position in the list of that kind, so it means nothing without the kind
    // stored beside it in the record.
    switch (kind) {
        case 0: {
            TwvOutVarSet& s = state->outVars;
            for (int32_t i = 0; s.outVarStrings != nullptr && i < s.outVarCount; ++i) {
                if (!same(std::string_view(s.outVarStrings[i], static_cast<size_t>(s.outVarLengths[i])), name) ||
                    !orderableOutVar(s, i))
                    continue;
                checkMitigationVars(state);
                // Ordering by the exposure variable is redirected when an adjusted one exists:
                // with exposureIndex 2 and adjExposureIndex 5, the name at 2 gives 5.
                return i == s.exposureIndex && s.adjExposureIndex >= 0 ? s.adjExposureIndex : i;
            }
            return -1;
        }
        case 1: {
            const TwvQryInstVars* q = state->querySession.instVars;
            if (q == nullptr) {
                xpmlog(TWV_MSG_GROUP, 766, nullptr);
                HandleXexit(state, TWV_RC_IO, 0);
            }
            // The result is the place in the active list, not the position-variable index: with
            // active {4, 9}, the name of variable 9 gives 1.
            for (int32_t i = 0; i < q->activeCount; ++i)
                if (same(instVarName(state, q->active[i]), name)) return i;
            return -1;
        }
        case 2: {
            int32_t i = 0;
            for (const TwvComputedCol* c = state->queryOptions.computedHead; c != nullptr; c = c->next, ++i)
                if (same(std::string_view(c->name, strnlen(c->name, sizeof c->name)), name)) return i;
            return -1;
        }
        case 3: {
            int32_t n = 0;
            const NameInfo* b = benchmarks(state, &n);
            for (int32_t i = 0, counted = 0; i < n; ++i) {
                // Key columns are passed over without being counted, so the index numbers only the
                // benchmark variables: for columns key, B1, B2, the name B2 gives 1.
                if ((b[i].attr[3] & 0xFF) == 1) continue;
                if (same(nameOf(b[i]), name)) return counted;
                ++counted;
            }
            return -1;
        }
        default: return -1;
    }
}

/* COLUMN=: the global index of the portfolio column named name (never HOLDINGADJUSTMENT), or -1. */
int32_t orderColumnOf(const RGRDStr* state, std::string_view name) {
    const TwvPortColumnSet* c = state->querySession.portColumns;
    if (c == nullptr || is(name, "HOLDINGADJUSTMENT")) return -1;
    // When columns were selected for the query, only those can order it; otherwise all portfolio
    // columns can.
    const int32_t n = c->selectedCount > 0 ? c->selectedCount : c->count;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t global = c->selectedCount > 0 ? c->selected[i] : i;
        // The global index is returned, not the place in the selection: with selected {5, 2}, the
        // name of column 2 gives 2.
        if (global >= 0 && global < c->count && same(c->names[global], name)) return global;
    }
    return -1;
}

/* STATISTIC=: the ordering statistic of the run (363 with the valid names and 1012 when unknown). */
int32_t orderStatOf(RGRDStr* state, QovpStmtNode* node, std::string_view stat) {
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    // In a STRESS run a scenario or result set leaves no statistic to choose, so message 2241 is
    // logged and -1 returned before the name is looked at.
    if (stress && (twvSlotGiven(node, kSlotScenario) || twvSlotGiven(node, kSlotResultSet))) {
        xpmlog(TWV_MSG_GROUP, 2241, nullptr);
        return -1;
    }
    const int32_t n = stress ? kStressStats : TWV_BUILTIN_STATS;
    for (int32_t i = 0; i < n; ++i)
        if (is(stat, builtInStats[i])) return i;
    xpmlog(TWV_MSG_GROUP, 363, "%.*s", static_cast<int32_t>(stat.size()), stat.data());
    // The list is sorted in a copy, because the place of a name in builtInStats is the value sent
    // as the statistic.
    const char* names[TWV_BUILTIN_STATS];
    std::copy(builtInStats, builtInStats + n, names);
    if (!stress) std::sort(names, names + n, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    for (int32_t i = 0; i < n; ++i) xpslog("%s", names[i]);
    HandleXexit(state, TWV_RC_IO, 0);
}

/* The ordering horizon's column of a run that is not STRESS (364 and 1012 outside the query's horizons). */
void orderHorizon(RGRDStr* state, CrossClass* r, int32_t h) {
    // Columns are numbered across the cubes, so the horizons of the cubes before the ordering one
    // are added up. With 3 and 2 horizons in the first two cubes, ORDER_CUBE 2 starts at column 5.
    int32_t base = 0;
    for (int32_t c = 0; c < twvCq(r, OSTREL_CQ_ORDER_CUBE) && c < TwvComparedCubes(state); ++c) base += horizonsOf(state, c);
    twvCq(r, OSTREL_CQ_ORDER_HORIZON_COL) = base;
    const TwvQuerySession& q = state->querySession;
    // With no horizon list, or with h at -1 or -2 (the latter when HORIZON= is absent), nothing is
    // looked up and the column stays at base.
    if (q.horizonIndexCount <= 0 || h == -2 || h == -1) return;
    for (int32_t p = 0; p < q.horizonIndexCount; ++p) {
        if (q.horizonIndexes[p] == h) {
            // The column follows the place in the query's list, not the horizon number: with the
            // list {1, 5}, base 0 and h = 5, the column is 1.
            twvCq(r, OSTREL_CQ_ORDER_HORIZON_COL) = base + p;
            return;
        }
    }
    xpmlog(TWV_MSG_GROUP, 364, "%d", h);
    for (int32_t p = 0; p < q.horizonIndexCount; ++p) xpslog("%d", q.horizonIndexes[p]);
    HandleXexit(state, TWV_RC_IO, 0);
}

}  // namespace

// The order of steps matters: the variable kind must be in the record before an error is printed,
// because it picks the list of valid names, and the cube must be there before the horizon is
// worked out. Both ways of ordering end with a key count of 1.
void TwvQueryOrderByParms(RGRDStr* state, QovpStmtNode* node, CrossClass* r) {
    twvCq(r, OSTREL_CQ_ORDER_KEY_COUNT) = 0;
    const int32_t cubes = TwvComparedCubes(state);
    if (cubes > 0 && twvSlotGiven(node, kSlotCubeNum)) {
        const int32_t c = twvSlotInt(node, kSlotCubeNum, 0);
        if (c < 1 || c > cubes) badRange(state, "CUBENUM=");
        // The range check comes before the subtraction, so the stored number lies between 0 and
        // cubes - 1.
        twvCq(r, OSTREL_CQ_CUBE_NUM) = c - 1;
    }
    // Without ORDERBY the function stops here, leaving the ordering variable, statistic, direction
    // and absolute words of the record as they were.
    if (twvSlotInt(node, kSlotOrderBy, 0) == 0) {
        twvCq(r, OSTREL_CQ_ORDER_SETS) = 0;
        twvCq(r, OSTREL_CQ_ORDER_KEY_COUNT) = 1;
        return;
    }
    twvCq(r, OSTREL_CQ_ORDER_SETS) = 1;
    const std::string_view column = slotText(node, kSlotColumn);
    if (twvSlotGiven(node, kSlotColumn)) {
        twvCq(r, OSTREL_CQ_ORDER_VAR_KIND) = 4;
        twvCq(r, OSTREL_CQ_ORDER_VAR) = -1;
        const int32_t found = orderColumnOf(state, column);
        if (found < 0) {
            printOrderOutvarParmError(state, r, column.data(), static_cast<int32_t>(column.size()));
            HandleXexit(state, TWV_RC_IO, 0);
        }
        twvCq(r, OSTREL_CQ_ORDER_VAR) = found;
        twvCq(r, OSTREL_CQ_ORDER_KEY_COUNT) += 1;
        for (int32_t k : {kSlotCube, kSlotHorizon, kSlotVarKind, kSlotOutVar, kSlotStat, kSlotResultSet, kSlotScenario}) {
            if (twvSlotGiven(node, k)) {
                xpmlog(TWV_MSG_GROUP, 799, nullptr);
                // One message is enough, however many of the unused options were given.
                break;
            }
        }
    } else {
        const int32_t h = twvSlotGiven(node, kSlotHorizon) ? twvSlotInt(node, kSlotHorizon, -2) : -2;
        if (cubes > 0 && twvSlotGiven(node, kSlotCube)) {
            const int32_t c = twvSlotInt(node, kSlotCube, 0);
            if (c < 1 || c > cubes) badRange(state, "CUBE=");
            // This has to precede both horizon branches below, since each reads ORDER_CUBE back
            // from the record.
            twvCq(r, OSTREL_CQ_ORDER_CUBE) = c - 1;
        }
        const int32_t kind = twvSlotInt(node, kSlotVarKind, 0);
        twvCq(r, OSTREL_CQ_ORDER_VAR_KIND) = kind;
        if (state->taskKind == TWV_TASK_STRESS) {
            const int32_t index = TwvScenGetHorizIdxByName(state, twvSlotText(node, kSlotScenario),
                                                           twvSlotText(node, kSlotResultSet), h,
                                                           twvCq(r, OSTREL_CQ_ORDER_CUBE), kind);
            // A negative answer from the scenario lookup is stored as 0.
            twvCq(r, OSTREL_CQ_ORDER_HORIZON) = index >= 0 ? index : 0;
            // A STRESS run uses the cube index itself as the column, where other runs add up the
            // horizons of the earlier cubes.
            twvCq(r, OSTREL_CQ_ORDER_HORIZON_COL) = cubes > 0 ? twvCq(r, OSTREL_CQ_ORDER_CUBE) : 0;
        } else {
            orderHorizon(state, r, h);
        }
        const std::string_view outVar = slotText(node, kSlotOutVar);
        if (twvSlotGiven(node, kSlotOutVar)) {
            const int32_t found = orderVarOf(state, kind, outVar);
            if (found < 0) {
                twvCq(r, OSTREL_CQ_ORDER_VAR) = -1;
                printOrderOutvarParmError(state, r, outVar.data(), static_cast<int32_t>(outVar.size()));
                HandleXexit(state, TWV_RC_IO, 0);
            }
            twvCq(r, OSTREL_CQ_ORDER_VAR) = found;
        } else {
            const TwvOutVarSet& s = state->outVars;
            int32_t pl = -1;
            // With no variable named, the output variable PL is used if there is one, otherwise
            // the first in the list. Message 366 tells the user which was taken.
            for (int32_t i = 0; s.outVarStrings != nullptr && i < s.outVarCount && pl < 0; ++i)
                if (is(std::string_view(s.outVarStrings[i], static_cast<size_t>(s.outVarLengths[i])), "PL")) pl = i;
            xpmlog(TWV_MSG_GROUP, 366, "%s", pl >= 0 ? "PL" : "VALUE");
            twvCq(r, OSTREL_CQ_ORDER_VAR) = pl >= 0 ? pl : 0;
        }
        twvCq(r, OSTREL_CQ_ORDER_KEY_COUNT) += 1;
        const std::string_view stat = slotText(node, kSlotStat);
        if (twvSlotGiven(node, kSlotStat)) {
            twvCq(r, OSTREL_CQ_ORDER_STAT) = orderStatOf(state, node, stat);
        } else {
            // Outside STRESS the default is position 4 of builtInStats, the same numbering
            // orderStatOf returns.
            twvCq(r, OSTREL_CQ_ORDER_STAT) = state->taskKind == TWV_TASK_STRESS ? -1 : 4;
        }
    }
    // Direction and absolute value apply to both kinds of ordering, by column and by variable.
    twvCq(r, OSTREL_CQ_ORDER_DIRECTION) = twvSlotInt(node, kSlotDirection, 0);
    twvCq(r, OSTREL_CQ_ORDER_ABSOLUTE) = twvSlotInt(node, kSlotAbs, 0);
}

// This only prints; ending the run is left to the caller. It reads the kind from the record, so
// ORDER_VAR_KIND must be set beforehand.
void printOrderOutvarParmError(RGRDStr* state, CrossClass* record, const char* name, int32_t length) {
    const int32_t kind = twvCq(record, OSTREL_CQ_ORDER_VAR_KIND);
    int32_t listed = 0;
    auto line = [&](std::string_view n) {
        // The counter keeps rising past the limit, so the dots appear once: names 1 to 101 are
        // printed, the 102nd prints "..." and later ones print nothing.
        if (listed == kMaxListedNames) xpslog("%s", "...");
        // The string copy supplies the NUL that a view may lack, and since the width equals the
        // name's length no padding is added.
        if (listed++ < kMaxListedNames) xpslog("%*s", static_cast<int32_t>(n.size()), std::string(n).c_str());
    };
    if (kind < 0 || kind > 4) {
        xpmlog(TWV_MSG_GROUP, 365, "%.*s", length, name);
        xpslog("%s", "An invalid outvartype was specified.  How?");
        return;
    }
    xpmlog(TWV_MSG_GROUP, kind == 4 ? 800 : 365, "%.*s", length, name);
    switch (kind) {
        case 0: {
            const TwvOutVarSet& s = state->outVars;
            for (int32_t i = 0; s.outVarStrings != nullptr && i < s.outVarCount; ++i)
                if (orderableOutVar(s, i)) line(std::string_view(s.outVarStrings[i], static_cast<size_t>(s.outVarLengths[i])));
            break;
        }
        case 1: {
            const TwvQryInstVars* q = state->querySession.instVars;
            // Missing instrument variables simply list nothing here, whereas orderVarOf ends the
            // run for them.
            for (int32_t i = 0; q != nullptr && i < q->activeCount; ++i) line(instVarName(state, q->active[i]));
            break;
        }
        case 2:
            for (const TwvComputedCol* c = state->queryOptions.computedHead; c != nullptr; c = c->next)
                line(std::string_view(c->name, strnlen(c->name, sizeof c->name)));
            break;
        case 3: {
            int32_t n = 0;
            const NameInfo* b = benchmarks(state, &n);
            // Key columns are left out, as in orderVarOf, so the names shown are ones it would
            // accept.
            for (int32_t i = 0; i < n; ++i)
                if ((b[i].attr[3] & 0xFF) != 1) line(nameOf(b[i]));
            break;
        }
        default: {
            const TwvPortColumnSet* c = state->querySession.portColumns;
            const int32_t n = c == nullptr ? 0 : c->selectedCount > 0 ? c->selectedCount : c->count;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t global = c->selectedCount > 0 ? c->selected[i] : i;
                // An index outside the column set is skipped, the same check orderColumnOf makes
                // before using a name.
                if (global >= 0 && global < c->count) line(c->names[global]);
            }
            break;
        }
    }
}
