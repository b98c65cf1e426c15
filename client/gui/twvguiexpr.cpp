/*
** The GUI's own query-time variables: ADDEXPR defines columns by method
** expressions, VALIDATEEXPR only has them checked. Each expression goes to
** the General, whose status is the GUI's answer. The columns the General
** accepted join the query rows' computed columns after the cube's own.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

constexpr int32_t kMaxExprName = 32;
constexpr int32_t kTagAddExpr = -26;

/* One expression as the handler sends it: the column's name and type and the expression text. */
struct ExprEntry {
    const char* name;
    int32_t type; /* below 0 numeric, else character of that length */
    const char* text;
};

/* The replay's expressions: the first three for every task, all eight for STRESS. */
const ExprEntry kReplayExprs[] = {
    {"testui_foo_char", 32, "testui_foo_char = 'foo'"},
    {"testui_foo_num", -1, "testui_foo_num = 23 / 3.4;"},
    {"testui_expr_1", -1, "testui_expr1 = get_queryval('VALUE','MtM',.,1) + 100;"},
    {"testui_value_val1", -1, "testui_value_val1 = get_queryval_scen('VALUE', ., 1, 'scen1', .) + 100;"},
    {"testui_value_val2", -1, "testui_value_val2 = get_queryval_scen('VALUE', ., ., 'scen1', .) + 100;"},
    {"testui_value_val3", -1, "testui_value_val3 = get_queryval_scen('VALUE', ., 1, 'scen1', ., 'set1') + 100;"},
    {"testui_value_val4", -1, "testui_value_val4 = get_queryval_scen('VALUE', 'NInst', 1, 'scen1', ., 'set1') + 100;"},
    {"testui_value_val5", -1, "testui_value_val5 = get_queryval_scen('VALUE', 'MtM', ., 'scen1', ., 'set1') + 100;"},
};
constexpr char kReplayStressExpr1[] = "testui_expr1 = get_queryval_scen('VALUE','MtM',.,.) + 100;";

/* The column's name-info record: numeric of width 8, or character of the given length. */
NameInfo columnRecord(const char* name, int32_t nameLength, int32_t type) {
    NameInfo rec{};
    std::memcpy(rec.name, name, static_cast<size_t>(nameLength));
    rec.kind = type < 0 ? TWV_NAMEINFO_NUMERIC : TWV_NAMEINFO_CHAR;
    rec.attr[0] = type < 0 ? 8 : type;
    return rec;
}

/* The column and its expression to the General, and the General's status. */
int32_t sendToGrid(RGRDStr* state, const NameInfo& rec, const char* text, int32_t length, int32_t* status) {
    const uint8_t flag = 0;
    TwvGridWriteNameInfo(state, &rec, 1);
    if (twvGuiGridPut(state, &flag, 1) != 0 || twvGuiGridPutI32(state, length) != 0 ||
        twvGuiGridPut(state, text, length) != 0 || twvGuiGridGetI32(state, status) != 0)
        return TWV_GUI_GRID_FAILED;
    return 0;
}

/*
** The GUI's accepted columns, grown to room for more: a pool array of
** have + more records with the first have copied. Null without memory.
*/
NameInfo* grown(RGRDStr* state, const TwvComputedLayout& c, int32_t more) {
    const int32_t have = c.ownInfo != nullptr ? c.ownCount : 0;
    const uint64_t bytes = sizeof(NameInfo) * (static_cast<uint64_t>(have) + static_cast<uint64_t>(more));
    auto* list = static_cast<NameInfo*>(state->procPool->alloc(state->procPool, bytes, QOV_ALLOC_ZERO));
    if (list != nullptr && have > 0) std::memcpy(list, c.ownInfo, sizeof(NameInfo) * static_cast<size_t>(have));
    return list;
}

/* Make list of count records the accepted columns and lay the computed columns out again. */
void keepColumns(RGRDStr* state, NameInfo* list, int32_t count) {
    TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    if (list != c.ownInfo) {
        if (c.ownInfo != nullptr) state->procPool->free(state->procPool, c.ownInfo);
        c.ownInfo = list;
    }
    c.ownCount = count;
    ResetComputedColumns(state);
}

/* The replay: the built-in expressions, each traced with the General's status. */
int32_t replay(RGRDStr* state, int32_t tag) {
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    const int32_t n = stress ? 8 : 3;
    if (twvGuiGridPutI32(state, tag) != 0 || twvGuiGridPutI32(state, n) != 0) return TWV_GUI_GRID_FAILED;
    TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    NameInfo* list = tag == kTagAddExpr ? grown(state, c, n) : nullptr;
    if (tag == kTagAddExpr && list == nullptr) return TWV_GUI_NO_MEMORY;
    int32_t kept = c.ownInfo != nullptr ? c.ownCount : 0;
    int32_t rc = 0;
    for (int32_t i = 0; i < n && rc == 0; ++i) {
        const ExprEntry& e = kReplayExprs[i];
        const char* text = i == 2 && stress ? kReplayStressExpr1 : e.text;
        const auto nameLength = static_cast<int32_t>(std::strlen(e.name));
        const NameInfo rec = columnRecord(e.name, nameLength, e.type);
        int32_t status = 0;
        rc = sendToGrid(state, rec, text, static_cast<int32_t>(std::strlen(text)), &status);
        if (rc != 0) break;
        xpslog("Expression %.*s sent to grid, rc=%d", nameLength, e.name, status);
        if (list != nullptr && status == 0) list[kept++] = rec;
    }
    if (list != nullptr) keepColumns(state, list, kept);
    return rc;
}

}  // namespace

int32_t processSendExpressions(RGRDStr* state, QovitcpSocket* s, int32_t tag) {
    if (s == nullptr) return replay(state, tag);
    int32_t n = 0;
    if (twvGuiAck(s) != 0 || twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
    if (n <= 0) {
        /* nothing follows a count of 0 or less, and nothing goes to the grid */
        if (n < 0) xpmlog(TWV_MSG_GROUP, 415, "%s %d", tag == kTagAddExpr ? "ADDEXPR" : "VALIDATEEXPR", n);
        return 0;
    }
    if (twvGuiGridPutI32(state, tag) != 0 || twvGuiGridPutI32(state, n) != 0) return TWV_GUI_GRID_FAILED;
    TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    NameInfo* list = tag == kTagAddExpr ? grown(state, c, n) : nullptr;
    if (tag == kTagAddExpr && list == nullptr) return TWV_GUI_NO_MEMORY;
    int32_t kept = c.ownInfo != nullptr ? c.ownCount : 0;
    int32_t rc = 0;
    for (int32_t i = 0; i < n && rc == 0; ++i) {
        int16_t len = 0, exprLen = 0;
        int32_t type = 0;
        char name[kMaxExprName] = {};
        if (twvGuiGetI16(s, &len) != 0) {
            rc = TWV_GUI_SOCKET_FAILED;
            break;
        }
        if (len <= 0 || len > kMaxExprName) {
            /*
            ** The name is read to its end, but the General holds half a
            ** request: the session ends without another word to it.
            */
            if (len > 0 && twvGuiGetKeep(s, nullptr, 0, len) != 0) {
                rc = TWV_GUI_SOCKET_FAILED;
                break;
            }
            xpmlog(TWV_MSG_GROUP, 415, "%s %d", tag == kTagAddExpr ? "ADDEXPR" : "VALIDATEEXPR",
                   static_cast<int32_t>(len));
            rc = TWV_GUI_GRID_FAILED;
            break;
        }
        if (twvGuiGet(s, name, len) != 0 || twvGuiGetI32(s, &type) != 0 || twvGuiGetI16(s, &exprLen) != 0) {
            rc = TWV_GUI_SOCKET_FAILED;
            break;
        }
        if (exprLen < 0) exprLen = 0; /* a negative length carries no bytes: an empty expression */
        char* text =
            exprLen > 0 ? static_cast<char*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(exprLen), 0))
                        : nullptr;
        if (exprLen > 0 && text == nullptr) {
            rc = TWV_GUI_NO_MEMORY;
            break;
        }
        if (exprLen > 0 && twvGuiGet(s, text, exprLen) != 0) rc = TWV_GUI_SOCKET_FAILED;
        const NameInfo rec = columnRecord(name, len, type);
        int32_t status = 0;
        if (rc == 0) rc = sendToGrid(state, rec, text, exprLen, &status);
        if (text != nullptr) state->procPool->free(state->procPool, text);
        if (rc == 0 && twvGuiPutI32(s, status) != 0) rc = TWV_GUI_SOCKET_FAILED;
        /* the General keeps only the columns it accepted; so does the list */
        if (rc == 0 && list != nullptr && status == 0) list[kept++] = rec;
    }
    if (list != nullptr) keepColumns(state, list, kept);
    return rc;
}

void twvGuiDropOwnColumn(RGRDStr* state, const char* name, int32_t length) {
    TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    const int32_t have = c.ownInfo != nullptr ? c.ownCount : 0;
    if (name == nullptr) {
        c.ownCount = 0;
        return;
    }
    for (int32_t i = 0; i < have; ++i) {
        if (!twvSameNameFold(c.ownInfo[i].name, static_cast<int32_t>(strnlen(c.ownInfo[i].name, kMaxExprName)), name,
                             length))
            continue;
        std::memmove(&c.ownInfo[i], &c.ownInfo[i + 1], sizeof(NameInfo) * static_cast<size_t>(have - i - 1));
        c.ownCount = have - 1;
        return;
    }
}
