/*
** Queries under the hierarchy of the outputs: the chain of a _TREE_ or
** _ALL_ query level by level, the value positions of a plain query whose
** names include levels, and the hierarchy option of a query batch (tag
** -39) with the hierarchy's method table read row by row from its
** ROLLUP_DATA table. Called by the QUERY statement parser and the
** query-option sender.
*/
#include <strings.h>

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvinputds.h"
#include "client/front/twvccstmt.h"
#include "twvquery.h"

namespace {

/* The level of the hierarchy whose key variable is index, or -1. */
int32_t levelOf(const TwvHierarchy* h, int32_t index) {
    for (int32_t l = 0; l < h->levelCount; ++l)
        if (h->levelNumbers[l] == index) return l;
    return -1;
}

}  // namespace

TwvHierarchy* twvQueryHierarchy(RGRDStr* state) {
    TwvHierarchy* h = state->outputOptions.outputHierarchy;
    return h != nullptr && h->levelCount > 0 ? h : nullptr;
}

void TwvHierarchyTreeOrAllQuery(RGRDStr* state, QovpStmtNode* node) {
    TwvHierarchy* h = twvQueryHierarchy(state);
    if (h == nullptr) return;
    CrossClass templ{};
    TwvQueryOrderByParms(state, node, &templ);
    CrossClass* last = nullptr;
    int32_t u = 0;
    for (;; ++u) {
        CrossClass* r = TwvInitCrossClass(state, node, nullptr, &templ);
        if (r == nullptr) twvQueryNoMemory(state);
        r->rec.word0 = u;
        r->rec.word4 = u;
        for (int32_t l = 0; l < u; ++l) r->keyFlags[h->levelNumbers[l]] = TWV_SEL_GROUPED;
        r->chainPos = u == 0 ? TWV_CHAIN_FIRST : TWV_CHAIN_MIDDLE;
        twvQueryAppend(state, r);
        last = r;
        const bool deeper = u + 1 <= h->levelCount && h->levelNumbers[u] >= 0 &&
                            h->levelNumbers[u] < state->classVars.crossCount;
        if (!deeper) break;
    }
    last->chainPos = u > 0 ? TWV_CHAIN_LAST : TWV_CHAIN_ONLY;
    TwvQueryFirstNumSets(state, node, last, 1);
}

int32_t* TwvSetupQueryForHierarchy(RGRDStr* state, QovpStmtNode* node, int32_t* count, int32_t* plain,
                                   int32_t** keys) {
    TwvHierarchy* h = twvQueryHierarchy(state);
    const int32_t named = *count;
    const int32_t levels = h != nullptr ? h->levelCount : 0;
    int32_t* levelMap = twvPoolArray<int32_t>(state, levels);
    int32_t* levelKeys = twvPoolArray<int32_t>(state, levels);
    int32_t* result = twvPoolArray<int32_t>(state, int64_t{levels} - 1 + named);
    int32_t* resultKeys = twvPoolArray<int32_t>(state, int64_t{levels} - 1 + named);
    if (levelMap == nullptr || levelKeys == nullptr || result == nullptr || resultKeys == nullptr)
        twvQueryNoMemory(state);
    for (int32_t l = 0; l < levels; ++l) {
        levelMap[l] = -1;
        levelKeys[l] = h->levelNumbers[l];
    }
    for (int32_t i = 0; i < levels - 1 + named; ++i) result[i] = -1;
    int32_t running = 0, deepest = -1, nonLevel = 0;
    std::string_view firstLevel;
    for (int32_t k = 0; k < named; ++k) {
        const std::string_view name = twvQueryStmtName(node, k);
        const int32_t index = twvQueryKeyIndex(state, name);
        const bool values = twvQueryStmtHasValue(node, k);
        const int32_t j = h != nullptr ? levelOf(h, index) : -1;
        if (j >= 0) {
            if (firstLevel.empty()) firstLevel = name;
            if (values) levelMap[j] = running;
            if (j > deepest) deepest = j;
        } else if (!firstLevel.empty()) {
            xpmlog(TWV_MSG_GROUP, 5007, "%s %.*s %.*s", h->name, static_cast<int32_t>(name.size()), name.data(),
                   static_cast<int32_t>(firstLevel.size()), firstLevel.data());
        } else {
            resultKeys[nonLevel] = index;
            result[nonLevel++] = values ? running : -1;
        }
        if (values) ++running;
    }
    for (int32_t l = 0; l <= deepest; ++l) {
        result[nonLevel + l] = levelMap[l];
        resultKeys[nonLevel + l] = levelKeys[l];
    }
    *count = nonLevel + deepest + 1;
    *plain = nonLevel;
    twvPoolFree(state, levelMap);
    twvPoolFree(state, levelKeys);
    if (keys != nullptr) {
        *keys = resultKeys;
    } else {
        twvPoolFree(state, resultKeys);
    }
    return result;
}

namespace {

constexpr uint32_t kReplyMap[2] = {0x03000000u, 0};
constexpr int32_t kCellChars = 32;

/* The grid's reply to a table's counts: 0, or how many nodes could not take it (a failed read counts as one). */
int32_t gridReply(RGRDStr* state) {
    int32_t v = 1;
    if (TwvSafeGridRead(state->gridChannel, &v, 4, kReplyMap) != QOV_OK) return 1;
    return v;
}

/* A text's length without trailing blanks, cut to a cell. */
int32_t cellLength(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n < kCellChars ? n : kCellChars;
}

/* A value column of a hierarchy table: its place in the row and the output variable it fills. */
struct ValueColumn {
    int64_t offset;
    int32_t length;
    int32_t outVar;
};

/* The output variable named like the column (case aside), or -1. */
int32_t outVarNamed(const RGRDStr* state, const char* name, int32_t len) {
    const TwvOutVarSet& o = state->outVars;
    for (int32_t k = 0; k < o.outVarCount; ++k)
        if (o.outVarLengths != nullptr && o.outVarLengths[k] == len && strncasecmp(o.outVarStrings[k], name, static_cast<size_t>(len)) == 0)
            return k;
    return -1;
}

int32_t firstOfType(const RGRDStr* state, uint32_t type) {
    const TwvOutVarSet& o = state->outVars;
    for (int32_t k = 0; k < o.outVarCount; ++k)
        if ((o.outVarTypes[k] & 0xFFu) == type) return k;
    return -1;
}

/* The position of the level whose key variable the text names; -1 for "_TOP_"; -2 for a row to skip (noted). */
int32_t rowLevel(RGRDStr* state, const TwvHierarchy* h, const InputTableRef* ref, const char* text, int32_t n) {
    if (n == 5 && strncasecmp(text, "_TOP_", 5) == 0) return -1;
    NameInfo* record = nullptr;
    int32_t index = -1;
    if (TwvFindKeyVar(state, text, n, &record, &index) == 0) {
        xpmlog(TWV_MSG_GROUP, 5009, "%.*s %s %s", n, text, ref->member, h->name);
        return -2;
    }
    for (int32_t l = 0; l < h->levelCount; ++l)
        if (h->levelNumbers[l] == index) return l;
    xpmlog(TWV_MSG_GROUP, 5010, "%.*s %s %s", n, text, ref->member, h->name);
    return -2;
}

/*
** One cube's hierarchy table: -1 without a level column (or a table that
** cannot be read), else 0, the value columns, and the rows, ended by -2.
** 0x803FC009 when the grid refused the table; *sent is set when it went.
*/
QovStatus sendTable(RGRDStr* state, TwvHierarchy* h, InputTableRef* ref, bool* sent) {
    const TwvChannelWriter w{state->gridChannel};
    *sent = false;
    XoOpenBlock b{};
    std::memcpy(b.libref, ref->libref, 8);
    const auto member = static_cast<int16_t>(strnlen(ref->member, 32));
    b.memberLen = member;
    std::memcpy(b.member, ref->member, static_cast<size_t>(member));
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = XO_MODE_READ;
    b.limit = -1;
    b.one = 1;
    if (xoopen(&ref->table, &b) < 0 || ref->table == nullptr || twvds_setupXV(state, ref, 0) != 0 || ref->reader == nullptr) {
        ref->table = nullptr;
        xpmlog(TWV_MSG_GROUP, 2027, "%.8s %s", ref->libref, ref->member);
        w.i32(-1);
        return QOV_OK;
    }
    const InputTableReader* r = ref->reader;
    ValueColumn* cols = twvPoolArray<ValueColumn>(state, r->columnCount > 0 ? r->columnCount : 1);
    if (cols == nullptr) twvQueryNoMemory(state);
    int32_t count = 0, once = -1;
    int64_t levelAt = -1;
    int32_t levelLength = 0;
    for (int32_t j = 1; j <= r->columnCount; ++j) {
        XoVarDesc d{};
        if (xvname(ref->table, j, &d) != XO_OK || d.type != XO_CHAR) continue;
        const int32_t n = d.nameLen;
        if (n == 5 && strncasecmp(d.name, "CCVAR", 5) == 0) {
            levelAt = r->offsets[j - 1];
            levelLength = d.length;
            continue;
        }
        int32_t k = outVarNamed(state, d.name, n);
        if (k < 0) {
            xpmlog(TWV_MSG_GROUP, 5013, "%.*s %s %s", n, d.name, ref->member, h->name);
            continue;
        }
        const uint32_t type = state->outVars.outVarTypes[k];
        if ((type & 0x10000000u) != 0) {
            xpmlog(TWV_MSG_GROUP, 5011, "%.*s %s %s", n, d.name, ref->member, h->name);
            continue;
        }
        if ((type & 0xFFu) == 1 || (type & 0xFFu) == 3) {
            /* the mark-to-market value stands once a table, on the first variable of type 3 */
            if (once >= 0) {
                xpmlog(TWV_MSG_GROUP, 5012, "%.*s %s %s", n, d.name, ref->member, h->name);
                continue;
            }
            if ((type & 0xFFu) == 1) k = firstOfType(state, 3) >= 0 ? firstOfType(state, 3) : k;
            once = k;
        }
        cols[count++] = ValueColumn{r->offsets[j - 1], d.length, k};
    }
    QovStatus st = QOV_OK;
    if (levelAt < 0) {
        xpmlog(TWV_MSG_GROUP, 5008, "%.8s %s %s", ref->libref, ref->member, h->name);
        w.i32(-1);
    } else {
        w.i32(0);
        w.i32(count);
        if (gridReply(state) != 0) st = TWV_S_FAILED;
        for (int32_t c = 0; st == QOV_OK && c < count; ++c) w.i32(cols[c].outVar);
        if (st == QOV_OK && gridReply(state) != 0) st = TWV_S_FAILED;
        while (st == QOV_OK && xybyget(ref->table) == XO_OK) {
            xyvget(r->columns, r->rowBuffer);
            const char* row = reinterpret_cast<const char*>(r->rowBuffer);
            const int32_t level = rowLevel(state, h, ref, row + levelAt, cellLength(row + levelAt, levelLength));
            if (level == -2) continue;
            w.i32(level);
            for (int32_t c = 0; c < count; ++c) {
                const char* text = row + cols[c].offset;
                const int32_t n = cellLength(text, cols[c].length);
                w.i32(n);
                w.bytes(text, n);
            }
        }
        if (st == QOV_OK) {
            w.i32(-2);
            *sent = true;
        }
    }
    twvPoolFree(state, cols);
    TwvCloseInputDataset(ref);
    return st;
}

}  // namespace

QovStatus TwvSendNoHierarchyOption(RGRDStr* state) {
    const TwvChannelWriter w{state->gridChannel};
    w.i32(-39);
    w.i32(0);
    return QOV_OK;
}

QovStatus TwvSendHierarchyOption(RGRDStr* state) {
    const TwvChannelWriter w{state->gridChannel};
    TwvHierarchy* h = twvQueryHierarchy(state);
    auto* ref = h != nullptr && h->rollup != nullptr ? static_cast<InputTableRef*>(*h->rollup) : nullptr;
    int32_t L = ref != nullptr ? static_cast<int32_t>(strnlen(h->name, sizeof h->name)) : 0;
    if (L > 0 && TwvVerifyHierarchy(state, h) != 0) L = 0;
    w.i32(-39);
    w.i32(L);
    if (L == 0) {
        state->outputOptions.outputHierarchy = nullptr;
        return QOV_OK;
    }
    w.bytes(h->name, L);
    w.i32(h->levelCount);
    for (int32_t l = 0; l < h->levelCount; ++l) w.i32(h->levelNumbers[l]);
    /* one logical cube (a comparison join is not part of this build) reads the hierarchy's table */
    bool sent = false;
    const QovStatus st = sendTable(state, h, ref, &sent);
    if (st == QOV_OK && !sent) state->outputOptions.outputHierarchy = nullptr;
    return st;
}
