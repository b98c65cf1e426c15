/*
** The statement records: HIERARCHY (levels checked without regard to case,
** a roll-up table), COMPUTEDCOL (type, length and the query values its
** expression calls), CUBE (the results cube of a STRESS run), REGISTER
** (tables registered with the metadata repository), UIDEFAULTS and
** STATISTICS (statement items). Called by Parse.
*/
#include "twvstmtrec.h"

#include <cstring>

#include "client/cube/twvcube.h"
#include "client/grid/twvgrid.h"
#include "client/gui/twvgui.h"
#include "client/scenario/versionlabels.h"
#include "morvane.h"
#include "twvpool.h"
#include "qovcmp.h"
#include "qovrskhash.h"
#include "qovtwvutil.h"
#include "twvccstmt.h"
#include "twvparse.h"
#include "twvslots.h"
#include "twvstmtsvc.h"
#include "twvstore.h"
#include "twvtavrel.h"
#include "zthreads.h"

namespace {

/* Bytes of the input-table record a roll-up table resolves into. */
constexpr uint64_t kInputRecordBytes = 192;
constexpr uint64_t kLabelRecordBytes = sizeof(TwvHorizonLabelReader);
// The allocation follows the type's own size; a reader that outgrows 208 bytes stops the build.
static_assert(kLabelRecordBytes <= 208);

// Null counts as length 0, so callers can measure an optional text without a test of their own.
int32_t textLen(const char* t) { return t != nullptr ? static_cast<int32_t>(std::strlen(t)) : 0; }

// Ends the step, logging note first unless it is 0. Callers rely on it not returning: they use the
// pointers they have just tested without a further check.
[[noreturn]] void endWith(RGRDStr* state, int32_t note, int32_t code) {
    if (note != 0) xpmlog(TWV_MSG_GROUP, note, nullptr);
    HandleXexit(state, code, 0);
}

// Copies exactly len bytes, because a name block hands out a pointer with a length. The terminator
// is the spare last byte, which is not written here, so the pool array has to arrive zeroed.
char* poolText(RGRDStr* state, const char* text, int32_t len) {
    auto* p = twvPoolArray<char>(state, len + 1);
    if (p != nullptr) std::memcpy(p, text, static_cast<size_t>(len));
    return p;
}

/*
** A list of slot k as NUL-terminated pool copies (names) or int32 values:
** count 0 when not given, -1 when given with nothing in it. false when
** memory ran out.
*/
bool readNames(RGRDStr* state, const QovpStmtNode* node, int32_t k, TwvNameList* out) {
    *out = TwvNameList{};
    const QovpSlot* s = qovp_node_slot(node, k);
    if (s == nullptr || s->mark == 0) return true;
    // A slot of any other kind counts as given but empty and ends up as -1.
    const int32_t n = s->kind == QOVP_SLOT_TEXTLIST || s->kind == QOVP_SLOT_VARLIST ? s->v.count : 0;
    if (n <= 0) {
        out->count = -1;
        return true;
    }
    out->names = twvPoolArray<char*>(state, n);
    if (out->names == nullptr) return false;
    // The two kinds are laid out differently. A text list is a run of NUL-terminated strings
    // walked with p: in "PL", NUL, "ES", NUL the first step moves p by 3 to "ES". A variable list
    // is a name block read by position through zgetnmr, and p stays null for it.
    const char* p = s->kind == QOVP_SLOT_TEXTLIST ? static_cast<const char*>(s->ptr) : nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const char* name = nullptr;
        int32_t len = 0;
        if (p != nullptr) {
            name = p;
            len = textLen(p);
            p += len + 1;
        } else if (zgetnmr(static_cast<const QovpNameBlock*>(s->ptr), i, &name, &len) != 0) {
            break;
        }
        out->names[i] = poolText(state, name, len);
        if (out->names[i] == nullptr) return false;
    }
    // The count is set last, so a caller that gets false finds it still 0.
    out->count = n;
    return true;
}

// The number counterpart of readNames, with the same meaning of count: 0 not given, -1 given but
// empty or of another kind, otherwise the number of values.
bool readInts(RGRDStr* state, const QovpStmtNode* node, int32_t k, TwvIntList* out) {
    *out = TwvIntList{};
    const QovpSlot* s = qovp_node_slot(node, k);
    if (s == nullptr || s->mark == 0) return true;
    const int32_t n = s->kind == QOVP_SLOT_NUMLIST ? s->v.count : 0;
    if (n <= 0) {
        out->count = -1;
        return true;
    }
    out->values = twvPoolArray<int32_t>(state, n);
    if (out->values == nullptr) return false;
    const auto* v = static_cast<const double*>(s->ptr);
    // The slot holds doubles; the cast cuts the fraction, so 2.9 becomes 2.
    for (int32_t i = 0; i < n; ++i) out->values[i] = static_cast<int32_t>(v[i]);
    out->count = n;
    return true;
}

// Lets the item statements accept one item of their kind. It must be asked before the new item is
// appended, or the item would find itself.
bool hasItem(const RGRDStr* state, uint8_t kind) {
    for (const TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next)
        if (i->kind == kind) return true;
    return false;
}

// Head and tail are set together for the first item, so a null tail means an empty list. Items
// stay in statement order.
void appendItem(RGRDStr* state, TwvStmtItem* item) {
    if (state->stmtItemsTail != nullptr) {
        state->stmtItemsTail->next = item;
    } else {
        state->stmtItemsHead = item;
    }
    state->stmtItemsTail = item;
}

/* The position of pat in the upper-cased text of len bytes, or -1. */
int32_t findUpper(QOVCollator* coll, const char* text, int32_t len, const char* pat) {
    return qovtwvStrndx(coll, text, len, pat, textLen(pat), 1);
}

}  // namespace

// The early checks only log and return, so a statement ignored there leaves the state unchanged.
// Later failures end the step. The record joins the list of hierarchies only after its levels and
// roll-up table have been accepted.
void TwvHierarchyStmt(RGRDStr* state, QovpStmtNode* node) {
    if (!twvKindIn(state->taskKind, TWV_KINDS_HIERARCHY)) {
        xpmlog(TWV_MSG_GROUP, 44, "%s", "HIERARCHY");
        return;
    }
    const QovpSlot* nameSlot = qovp_node_slot(node, 2);
    const char* name = twvSlotText(node, 2);
    const QovpSlot* levels = qovp_node_slot(node, 1);
    const int32_t n = levels != nullptr && levels->mark != 0 && levels->kind == QOVP_SLOT_VARLIST ? levels->v.count : 0;
    if (n <= 0) {
        xpmlog(TWV_MSG_GROUP, 3057, "%s", name != nullptr ? name : "");
        return;
    }
    // Only a named hierarchy is checked against the existing ones, so several unnamed ones can
    // stand side by side.
    if (nameSlot != nullptr && nameSlot->mark != 0 && TwvFindHierarchy(state, nameSlot) != nullptr) {
        xpmlog(TWV_MSG_GROUP, 651, "%s", name);
        return;
    }
    // Serves this statement only, to catch a level named twice. It ignores case, so "Region" and
    // "REGION" clash, and it is deleted once the levels and the roll-up table are done.
    QovRskHash* seen = qovrsk_hashcreateIgnoreCase(nullptr, qovrsk_hashsize(n), 0, state->options.nameEncoding);
    auto* h = twvPoolArray<TwvHierarchy>(state, 1);
    if (seen == nullptr || h == nullptr) endWith(state, 652, TWV_RC_RESOURCE);
    h->levelCount = n;
    h->levelNames = twvPoolArray<char*>(state, n);
    h->levelNumbers = twvPoolArray<int32_t>(state, n);
    if (h->levelNames == nullptr || h->levelNumbers == nullptr) endWith(state, 652, TWV_RC_RESOURCE);
    // A longer name is cut to leave room for the terminator.
    if (name != nullptr) std::strncpy(h->name, name, sizeof h->name - 1);
    const auto* chain = static_cast<const QovpNameBlock*>(levels->ptr);
    for (int32_t i = 0; i < n; ++i) {
        const char* level = nullptr;
        int32_t len = 0;
        if (zgetnmr(chain, i, &level, &len) != 0) break;
        h->levelNames[i] = poolText(state, level, len);
        if (h->levelNames[i] == nullptr) endWith(state, 652, TWV_RC_RESOURCE);
        // The search comes before the insert, otherwise each level would find itself. Unlike a
        // repeated hierarchy name, a repeated level ends the step.
        if (qovrsk_hashfind(seen, h->levelNames[i]) != nullptr) {
            xpmlog(TWV_MSG_GROUP, 3056, "%s %s", h->levelNames[i], h->name);
            qovrsk_hashdelete(seen);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        if (qovrsk_hashinsert2(seen, h->levelNames[i], h->levelNames[i], nullptr) != 0)
            endWith(state, 652, TWV_RC_RESOURCE);
    }
    if (QovpTableRef* rollup = twvSlotTable(node, 3)) {
        /* the input-table record holds the table reference first */
        auto* record = static_cast<void**>(state->procPool->alloc(state->procPool, kInputRecordBytes, QOV_ALLOC_ZERO));
        // The hierarchy holds a cell that points to the record, not the record itself. The cell is
        // filled only after the table has been processed and closed.
        h->rollup = twvPoolArray<void*>(state, 1);
        if (record == nullptr || h->rollup == nullptr) endWith(state, 652, TWV_RC_RESOURCE);
        // Must be in place before TwvProcessInputDataset, which is given nothing but the state and
        // this record.
        record[0] = rollup;
        if (TwvProcessInputDataset(state, record) != 0) {
            qovrsk_hashdelete(seen);
            endWith(state, 2129, TWV_RC_IO);
        }
        TwvCloseInputDataset(reinterpret_cast<RgrdInputTable*>(record));
        *h->rollup = record;
    }
    // Appending at the tail keeps the hierarchies in the order of their statements.
    if (state->hierarchiesTail != nullptr) {
        state->hierarchiesTail->next = h;
    } else {
        state->hierarchiesHead = h;
    }
    state->hierarchiesTail = h;
    qovrsk_hashdelete(seen);
}

// Builds the record, scans its expression, and links it to the query options only if the task
// accepts the functions found.
void TwvComputedColStmt(RGRDStr* state, QovpStmtNode* node) {
    auto* c = twvPoolArray<TwvComputedCol>(state, 1);
    if (c == nullptr) endWith(state, 25, TWV_RC_RESOURCE);
    // A column is numeric when slot 3 is not given, holds 1, or holds something that is not a
    // number, since the fallback is 1. Any other number makes it a character column.
    c->numeric = !twvSlotGiven(node, 3) || twvSlotInt(node, 3, 1) == 1 ? 1 : 0;
    // A numeric column is 8 bytes long whatever slot 4 says. A character column without a length
    // gets 0.
    c->length = c->numeric != 0 ? 8 : twvSlotInt(node, 4, 0);
    // The record points at the slot's own text and makes no copy, so that text has to live as long
    // as the record.
    c->expr = twvSlotText(node, 2);
    c->exprLength = textLen(c->expr);
    const char* name = twvSlotText(node, 1);
    if (c->exprLength > 0) {
        /* an upper-cased copy of the whole expression, whatever its length, so that lower case is found too */
        auto* coll = static_cast<QOVCollator*>(state->runOptions.foldingObject);
        char* upper = twvPoolArray<char>(state, c->exprLength + 1);
        if (upper == nullptr) endWith(state, 25, TWV_RC_RESOURCE);
        qovtwvUpcase(coll, c->expr, upper, c->exprLength);
        static const char kPlain[] = "GET_QUERYVAL";
        static const char kScen[] = "GET_QUERYVAL_SCEN";
        int32_t at = 0;
        while (at < c->exprLength) {
            const int32_t p = findUpper(coll, upper + at, c->exprLength - at, kPlain);
            if (p < 0) break;
            const int32_t from = at + p;
            const int32_t q = findUpper(coll, upper + from, c->exprLength - from, kScen);
            if (q < 0) {
                c->queryUse |= TWV_CC_QUERYVAL;
                break;
            }
            c->queryUse |= TWV_CC_QUERYVAL_SCEN;
            at = from + q + static_cast<int32_t>(sizeof kScen - 1);
        }
        // The folded copy serves the scan alone; the record keeps the expression as it was
        // written.
        twvPoolFree(state, upper);
    }
    const char* shown = name != nullptr ? name : "";
    // The task decides which flag is refused: TWV_CC_QUERYVAL for STRESS, TWV_CC_QUERYVAL_SCEN for
    // the others. A refused record is freed before it is linked, so the list and its count stay as
    // they were.
    if (state->taskKind == TWV_TASK_STRESS) {
        if ((c->queryUse & TWV_CC_QUERYVAL) != 0) {
            xpmlog(TWV_MSG_GROUP, 891, "%s %s", shown, "GET_QUERYVAL");
            twvPoolFree(state, c);
            return;
        }
    } else if ((c->queryUse & TWV_CC_QUERYVAL_SCEN) != 0) {
        xpmlog(TWV_MSG_GROUP, 892, "%s %s", shown, "GET_QUERYVAL_SCEN");
        twvPoolFree(state, c);
        return;
    }
    if (name != nullptr) std::strncpy(c->name, name, sizeof c->name - 1);
    RgrdQueryOptions& q = state->queryOptions;
    if (q.computedTail != nullptr) {
        q.computedTail->next = c;
    } else {
        q.computedHead = c;
    }
    q.computedTail = c;
    ++q.computedCount;
    // The list has changed, so an earlier preparation of the computed columns no longer covers it.
    q.computedPrepared = 0;
}

// Only the first test ignores the statement; the later refusals end the step. A statement that
// passes fills state->resultsCube with the descriptor path, the descriptor store, the grid file
// path and one more result set.
void TwvCubeStmt(RGRDStr* state, QovpStmtNode* node) {
    if (!state->firstRunGroup) {
        xpmlog(TWV_MSG_GROUP, 954, nullptr);
        return;
    }
    if (state->taskKind != TWV_TASK_STRESS || (state->options.runFlags & 0x800u) != 0) {
        /* the step ends here: a refusal, not the warning of an ignored statement */
        xpmlog(TWV_MSG_GROUP, 5080, "%s", "CUBE");
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    const int32_t version = state->cubeVersion;
    // The order of the checks decides the message: version 20 ends here with note 952, while
    // version 100 passes this test and, if the two checks in between let it through, ends with
    // note 3900. Only 170 to 175 go on.
    if (version < 29) endWith(state, 952, TWV_RC_INVALID);
    if ((state->options.runFlags & OSTREL_RUN_SUBCUBES) != 0) endWith(state, 947, TWV_RC_INVALID);
    if (state->cubeKind != 2) endWith(state, 973, TWV_RC_INVALID);
    if (version < 170 || version > 175) {
        xpmlog(TWV_MSG_GROUP, 3900, "%s %d", GetCubeDescVersionName(version), version);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    RgrdResultsCube& rc = state->resultsCube;
    // A name already set is dropped with a message and the statement goes on.
    if (rc.name != nullptr) {
        xpmlog(TWV_MSG_GROUP, 948, nullptr);
        rc.name = nullptr;
    }
    const char* descriptor = twvSlotText(node, 1);
    if (descriptor == nullptr) {
        xpmlog(TWV_MSG_GROUP, 927, "%s", "DESCRIPTOR=");
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    rc.descriptorPath = poolText(state, descriptor, textLen(descriptor));
    if (rc.descriptorPath == nullptr) endWith(state, 310, TWV_RC_RESOURCE);
    const int32_t gridVersion = state->cubeHeader.version;
    // An older grid version is refused only when the cube has levels; with none it passes.
    if (gridVersion < 113 && state->cubeLevels.count > 0) {
        xpmlog(TWV_MSG_GROUP, 2130, "%s %d", GetGridFileVersionName(gridVersion), gridVersion);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    /* the results cube's descriptor, made under the descriptor path with the run's own store set aside */
    RgrdCubeDescStore own = state->cubeDescStore;
    // TwvInitializeResultsCube is given only the state, so the results cube has to take the place
    // of the run's own cube there. The store and the cube name are both saved, and both must be
    // put back.
    char* ownName = state->stmtTexts.cubeName;
    state->cubeDescStore = RgrdCubeDescStore{};
    // The item extension is the one part of the run's store that the fresh store takes over.
    state->cubeDescStore.itemExt = own.itemExt;
    state->stmtTexts.cubeName = rc.descriptorPath;
    const int32_t made = TwvInitializeResultsCube(state);
    // The new store has to be picked up before the run's own is restored over it.
    rc.descStore = state->cubeDescStore;
    state->cubeDescStore = own;
    state->stmtTexts.cubeName = ownName;
    // Tested only after the restore, so the state describes the run's own cube again when the step
    // is ended.
    if (made != 0) HandleXexit(state, TWV_RC_INVALID, 0);
    const char* prefix = twvSlotText(node, 2);
    if (prefix == nullptr) {
        xpmlog(TWV_MSG_GROUP, 927, "%s", "FILESPREFIX=");
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    // The length limit passed here, 512, goes with the buffer rc.gridFilePath.
    if (TwvSetGridFilePath(prefix, textLen(prefix), rc.gridFilePath, 512) != 0) HandleXexit(state, TWV_RC_INVALID, 0);
    TwvNameList sets{};
    if (!readNames(state, node, 3, &sets)) endWith(state, 310, TWV_RC_RESOURCE);
    // Covers a slot not given (0), an empty list (-1) and an empty first name. Further names in
    // the list are not used.
    if (sets.count <= 0 || sets.names[0] == nullptr || sets.names[0][0] == '\0') {
        xpmlog(TWV_MSG_GROUP, 927, "%s", "RESULTSET=");
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    const char* setName = sets.names[0];
    auto* r = twvPoolArray<TwvResultSet>(state, 1);
    if (r == nullptr) endWith(state, 310, TWV_RC_RESOURCE);
    // The lengths must agree before the bytes are compared, so "RS1" does not clash with "RS10".
    for (const TwvResultSet* e = rc.resultSet; e != nullptr; e = e->next) {
        const int32_t len = textLen(e->name);
        if (len == textLen(setName) && wzbcup(e->name, setName, len) == 0) {
            xpmlog(TWV_MSG_GROUP, 949, "%s", setName);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
    }
    std::strncpy(r->name, setName, sizeof r->name - 1);
    r->positionCache = (state->options.runFlags & OSTREL_RUN_POSITION_CACHE) != 0 ? 1 : 0;
    r->stateCache = (state->options.runFlags & OSTREL_RUN_STATE_CACHE) != 0 ? 1 : 0;
    // The header flags are only ever switched on here; a result set without a cache does not clear
    // them.
    if (r->positionCache != 0) state->cubeHeader.cacheFlags.positions = 1;
    if (r->stateCache != 0) state->cubeHeader.cacheFlags.states = 1;
    // New result sets go in front, so the list runs from newest to oldest.
    r->next = rc.resultSet;
    rc.resultSet = r;
}

// Each table is checked, opened, registered and closed by itself. A bad name or a table that does
// not open skips that table only, while a connection lost during registration ends the loop.
void TwvRegisterStmt(RGRDStr* state, QovpStmtNode* node) {
    TwvNameList tables{};
    if (!readNames(state, node, 2, &tables)) endWith(state, 25, TWV_RC_RESOURCE);
    // Three answers are kept apart: -1 when the option is not given, 0 when it is given as 0, and
    // 1 for any other number.
    const int32_t preagg = twvSlotGiven(node, 3) ? (twvSlotInt(node, 3, 0) != 0 ? 1 : 0) : -1;
    // An existing connection is reused. If none can be made, the loop still checks and opens the
    // tables but registers nothing.
    if (state->vzqConnection == nullptr) TwvVzqInitialize(state->procPool, &state->vzqConnection);
    for (int32_t i = 0; i < tables.count; ++i) {
        const char* name = tables.names[i];
        const int32_t len = textLen(name);
        // 41 is the longest full name: 8 for the library, the dot, and 32 for the member.
        if (len > 41) {
            xpmlog(TWV_MSG_GROUP, 757, "%s", name);
            continue;
        }
        const char* dot = std::strchr(name, '.');
        // For "work.positions" the library is 4 bytes and the member "positions". Without a dot
        // the whole name is the library and the member is empty; ".x" gives length 0 and is
        // refused.
        const int32_t libLen = dot != nullptr ? static_cast<int32_t>(dot - name) : len;
        if (libLen < 1 || libLen > 8) {
            xpmlog(TWV_MSG_GROUP, 747, "%s", name);
            continue;
        }
        const char* member = dot != nullptr ? dot + 1 : "";
        if (textLen(member) > 32) {
            xpmlog(TWV_MSG_GROUP, 756, "%s", name);
            continue;
        }
        // The copy overwrites only the first libLen bytes, so a shorter library name stays padded
        // with blanks to 8.
        char libref[9] = "        ";
        std::memcpy(libref, name, static_cast<size_t>(libLen));
        XoTable* table = nullptr;
        if (TwvOpenDataSet(libref, member, &table, nullptr) != 0 || table == nullptr) continue;
        bool stop = false;
        if (state->vzqConnection != nullptr) {
            // Gets the address of the connection because the call can leave it null. The message
            // appears only when further tables would go unregistered.
            TwvRegisterTable(state, &state->vzqConnection, table, preagg);
            if (state->vzqConnection == nullptr && i + 1 < tables.count) {
                xpmlog(TWV_MSG_GROUP, 754, nullptr);
                stop = true;
            }
        }
        xomsg(table);
        xoclose(table, 0);
        // The stop is delayed to this point so that the current table is closed first.
        if (stop) break;
    }
    if (state->vzqConnection != nullptr) TwvVzqRelease(&state->vzqConnection);
}

// Needs a cube name and accepts one item per run. The label table in slot 13 is handled apart from
// the item, so it is read even when the item is empty and freed.
void TwvUiDefaultsStmt(RGRDStr* state, QovpStmtNode* node) {
    if (state->stmtTexts.cubeName == nullptr) {
        xpmlog(TWV_MSG_GROUP, 811, nullptr);
        return;
    }
    if (hasItem(state, TWV_ITEM_UIDEFAULTS)) {
        xpmlog(TWV_MSG_GROUP, 827, "%s", "UIDEFAULTS");
        return;
    }
    auto* item = twvPoolArray<TwvStmtItem>(state, 1);
    if (item == nullptr) endWith(state, 809, TWV_RC_RESOURCE);
    item->kind = TWV_ITEM_UIDEFAULTS;
    TwvUiDefaults& ui = item->ui;
    if (!readInts(state, node, 2, &ui.horizons)) endWith(state, 806, TWV_RC_RESOURCE);
    if (!readNames(state, node, 5, &ui.outVars)) endWith(state, 807, TWV_RC_RESOURCE);
    if (!readNames(state, node, 8, &ui.classVars)) endWith(state, 808, TWV_RC_RESOURCE);
    if (!readNames(state, node, 16, &ui.portColumns)) endWith(state, 5015, TWV_RC_RESOURCE);
    if (!readNames(state, node, 11, &ui.stats)) endWith(state, 813, TWV_RC_RESOURCE);
    ui.maxQuads = twvSlotInt(node, 17, 0);
    ui.mtm = static_cast<uint8_t>(twvSlotInt(node, 12, 0));
    // The statistics are cleared before the test below, so a statement that gave nothing else
    // leaves no item behind.
    if (state->taskKind == TWV_TASK_DISTRIBUTE && ui.stats.count > 0) {
        xpmlog(TWV_MSG_GROUP, 874, nullptr);
        ui.stats = TwvNameList{};
    }
    // A count of -1 also passes this test, so a list given empty is recorded and stays distinct
    // from one not given. An item with nothing in it is freed unlinked, and a later UIDEFAULTS is
    // then still accepted.
    if (ui.horizons.count != 0 || ui.outVars.count != 0 || ui.classVars.count != 0 || ui.portColumns.count != 0 ||
        ui.stats.count != 0 || ui.mtm != 0 || ui.maxQuads != 0) {
        appendItem(state, item);
    } else {
        twvPoolFree(state, item);
    }
    if (QovpTableRef* labels = twvSlotTable(node, 13)) {
        auto* record = static_cast<void**>(state->procPool->alloc(state->procPool, kLabelRecordBytes, QOV_ALLOC_ZERO));
        if (record == nullptr) return;
        record[0] = labels;
        if (TwvProcessInputDataset(state, record) != 0) return;
        // The header must point at the reference and the record before TwvReadHorizonLabelsDS is
        // called, as that call receives the header and not the record.
        state->cubeHeader.horizonLabelsTable.ref = labels;
        state->cubeHeader.horizonLabelsTable.table = record;
        TwvReadHorizonLabelsDS(state, &state->cubeHeader, 0);
        TwvCloseInputDataset(static_cast<InputTableRef*>(static_cast<void*>(record)));
    }
}

// The checks run from the cube name through the task to an existing item, so each refusal logs its
// own message before anything is allocated.
void TwvStatisticsStmt(RGRDStr* state, QovpStmtNode* node) {
    if (state->stmtTexts.cubeName == nullptr) {
        xpmlog(TWV_MSG_GROUP, 810, nullptr);
        return;
    }
    switch (state->taskKind) {
        case TWV_TASK_DISTRIBUTE: xpmlog(TWV_MSG_GROUP, 828, nullptr); return;
        case TWV_TASK_JOIN:
            // A JOIN goes on only for cube kinds 1 and 3.
            if (state->cubeKind != 1 && state->cubeKind != 3) {
                xpmlog(TWV_MSG_GROUP, 2047, nullptr);
                return;
            }
            break;
        case TWV_TASK_PRICE:
        case TWV_TASK_LOAD_VALUES: break;
        default: xpmlog(TWV_MSG_GROUP, 2046, "%s", TwvGetTaskName(state)); return;
    }
    if (hasItem(state, TWV_ITEM_STATISTICS)) {
        xpmlog(TWV_MSG_GROUP, 827, "%s", "STATISTICS");
        return;
    }
    auto* item = twvPoolArray<TwvStmtItem>(state, 1);
    if (item == nullptr) endWith(state, 812, TWV_RC_RESOURCE);
    item->kind = TWV_ITEM_STATISTICS;
    TwvStatsItem& st = item->stats;
    if (!readNames(state, node, 2, &st.keep) || !readNames(state, node, 5, &st.drop))
        endWith(state, 804, TWV_RC_RESOURCE);
    // Only two lists with names in them exclude each other. One name to keep and an empty drop
    // list give 1 and -1 and pass.
    if (st.keep.count > 0 && st.drop.count > 0) {
        xpmlog(TWV_MSG_GROUP, 2056, nullptr);
        twvPoolFree(state, item);
        return;
    }
    if (!readNames(state, node, 8, &st.restricted) || !readNames(state, node, 12, &st.outVars))
        endWith(state, 804, TWV_RC_RESOURCE);
    if (!readInts(state, node, 10, &st.outVarSeparators) || !readInts(state, node, 14, &st.horizonSeparators) ||
        !readInts(state, node, 16, &st.horizons))
        endWith(state, 806, TWV_RC_RESOURCE);
    // Output variables, horizons and separators do not make an item by themselves; without a keep,
    // drop or restricted list the item is freed. As -1 counts here too, a list given empty is
    // enough to record it.
    if (st.keep.count != 0 || st.drop.count != 0 || st.restricted.count != 0) {
        appendItem(state, item);
    } else {
        twvPoolFree(state, item);
    }
}

// Opens the file's own list reader to other sources, with the same meaning of count and of a false
// result.
bool twvReadNameList(RGRDStr* state, const QovpStmtNode* node, int32_t slot, TwvNameList* out) {
    return readNames(state, node, slot, out);
}

// Goes through the same append as the statements here, so head and tail stay in step. It does not
// look for an item of the same kind.
void twvAppendStmtItem(RGRDStr* state, TwvStmtItem* item) { appendItem(state, item); }
