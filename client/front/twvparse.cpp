/*
** The statement interpreter Parse: dispatch of each accepted statement by
** the leading characters of its name (the statement records and the
** cross-class variables to their own modules), the task-kind checks, and
** the handlers of PERFORMANCE, NODEINFO, TRACE, CROSSCLASSVARS, SCHEMA,
** PARAMETER, SCENARIOANALYSISDATA, INPUT, QUERY, the filters, CUBEINFO,
** TESTUI, VNL, COMPVARS and UIEXTLINK. Called by the RUN and QUIT callbacks.
*/
#include "twvparse.h"

#include <cstring>

#include "client/admin/twvadmin.h"
#include "client/front/twvstmtsvc.h"
#include "client/grid/twvgrid.h"
#include "client/gui/twvgui.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscen.h"
#include "morvane.h"
#include "qovcmp.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "twvccstmt.h"
#include "twvstmtrec.h"
#include "twvslots.h"
#include "twvstore.h"
#include "twvtask.h"
#include "zthreads.h"

namespace {

// The index is the task kind, so the order is fixed. The UNKNOWN entries at 11 and 14 hold the
// places of kinds without a name; removing one would shift the names behind it.
constexpr const char* kTaskNames[] = {
    "PRICE", "QUERY", "CLEAN", "RUNPROJECT", "STRESS", "SIMULATE", "DISTRIBUTE", "JOIN",
    "MTM", "REPAIR", "PORTQUERY", "UNKNOWN", "REBALANCE", "LOAD_VALUES", "UNKNOWN", "UPDATECUBE"};

/* Longest host name of a NODEINFO worker list. */
constexpr int32_t kMaxHostName = 1024;

// The name may be longer than the prefix, so PERFORMANCE matches PERFORM, but a name shorter than
// the prefix never matches. Where one prefix begins another, the longer one has to be tested
// first.
bool startsWith(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

/* A zero-filled block of the procedure pool, or the end of the run with code. */
void* poolBlock(RGRDStr* state, uint64_t bytes, int32_t note, int32_t code) {
    // Callers rely on the zero fill: it supplies the terminator of copied text and the null entry
    // behind the worker pointers.
    void* p = state->procPool->alloc(state->procPool, bytes, QOV_ALLOC_ZERO);
    if (p == nullptr) {
        if (note != 0) xpmlog(TWV_MSG_GROUP, note, nullptr);
        // The run ends here, which is why callers use the returned block without testing it. A
        // note of 0 ends it without a message.
        HandleXexit(state, code, 0);
    }
    return p;
}

/* A pool copy of len bytes of text, NUL-terminated. */
char* poolText(RGRDStr* state, const char* text, size_t len, int32_t note) {
    // The byte beyond len is never written and stays zero from the pool, which terminates the
    // copy.
    auto* p = static_cast<char*>(poolBlock(state, len + 1, note, TWV_RC_RESOURCE));
    std::memcpy(p, text, len);
    return p;
}

/* A wide copy of len bytes, one character per byte. */
QOVChar* widenBytes(RGRDStr* state, const char* text, size_t len) {
    auto* w = static_cast<QOVChar*>(poolBlock(state, (len + 1) * sizeof(QOVChar), 0, TWV_RC_RESOURCE));
    // Without the cast a byte above 0x7F could be sign-extended where char is signed; 0xE9 has to
    // become 233.
    for (size_t i = 0; i < len; ++i) w[i] = static_cast<unsigned char>(text[i]);
    return w;
}

/*
** A host name in the kernel's wide text: converted from the session
** encoding through the language service, byte by byte without one.
*/
QOVChar* hostNameToWide(RGRDStr* state, const char* text, size_t len) {
    // The handle, its language service and the transcoder may each be missing, and each gap leads
    // to the plain byte-by-byte copy.
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    QOVTranscoder* t = ls != nullptr ? ls->toKernelCreate(ls, ls->sessionEncoding(ls), 0, 0) : nullptr;
    if (t == nullptr) return widenBytes(state, text, len);
    auto* wide = static_cast<QOVChar*>(poolBlock(state, (len + 1) * sizeof(QOVChar), 0, TWV_RC_RESOURCE));
    // The capacity passed is one less than the characters allocated, so the last one stays zero as
    // the terminator.
    int32_t cap = static_cast<int32_t>(len);
    int32_t n = qovtwvToQOVChar(t, nullptr, text, static_cast<int32_t>(len), &wide, &cap);
    // Destroyed before the result is looked at, so that both returns below leave no transcoder
    // behind.
    t->destroy(t);
    // A count of zero or less for a nonempty name means that nothing usable was converted, and the
    // name is widened byte by byte instead. An empty name is no failure and keeps the zero-filled
    // block.
    if (n <= 0 && len > 0) return widenBytes(state, text, len);
    return wide;
}

/* Length of text without trailing blanks. */
size_t trimmedLength(const char* text, size_t len) {
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
    // Text that is all blanks gives 0, and "AB" padded to eight characters gives 2. NUL bytes at
    // the end are dropped like blanks.
    return len;
}

/* ---------------------------------------------------------------- NODEINFO */

/* Workers of the "WORKERLIST" lists: names of list 3 widened, quoted names of list 2 translated. */
void workersFromLists(RGRDStr* state, QovpStmtNode* node, int32_t count) {
    // The number of workers requested is the count alone; a root node given beside the lists is
    // not added, unlike in the node table.
    RgrdGridSetup& g = state->gridSetup;
    g.workers = static_cast<QOVChar**>(
        poolBlock(state, sizeof(QOVChar*) * (static_cast<size_t>(count) + 1), 0, TWV_RC_RESOURCE));
    g.workerCount = count;
    state->nodesRequested = count;
    const QovpSlot* names = qovp_node_slot(node, 3);
    // List 3 wins when it has names; the quoted names of list 2 are read only when it is empty.
    if (twvSlotListCount(node, 3) > 0) {
        const auto* chain = static_cast<const QovpNameBlock*>(names->ptr);
        for (int32_t i = 0; i < count; ++i) {
            const char* name = nullptr;
            int32_t len = 0;
            if (zgetnmr(chain, i, &name, &len) != 0) break;
            g.workers[i] = widenBytes(state, name, static_cast<size_t>(len));
        }
        return;
    }
    const QovpSlot* quoted = qovp_node_slot(node, 2);
    const char* p = quoted != nullptr ? static_cast<const char*>(quoted->ptr) : nullptr;
    for (int32_t i = 0; i < count && p != nullptr; ++i) {
        // The quoted names lie back to back, each with its own NUL, so the next one starts at len
        // + 1. For "n1" followed by "n22" the pointer moves on by 3.
        size_t len = std::strlen(p);
        // The test has to come before the copy into host, which holds 1024 bytes; the longest name
        // let through has 1023. The copy is not terminated, so its length is passed along with it.
        if (len >= static_cast<size_t>(kMaxHostName)) {
            xpmlog(TWV_MSG_GROUP, 763, "%d", kMaxHostName);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        char host[kMaxHostName];
        // When the translation fails, the name is used with its bytes unchanged.
        if (wztxxlt(WZ_XLT_TOHOST, p, host, static_cast<int32_t>(len)) != 0) std::memcpy(host, p, len);
        QOVChar* wide = hostNameToWide(state, host, len);
        g.workers[i] = wide;
        p += len + 1;
    }
}

/* Workers and root node from the node table ("NODE", optional "ROLE"). */
void workersFromTable(RGRDStr* state, QovpTableRef* ref) {
    XoOpenBlock ob;
    TwvReadBlock(ref, &ob);
    XoTable* t = nullptr;
    XoStatus st = xoopen(&t, &ob);
    int32_t nodeVar = 0;
    // The column is looked for only in a table that opened, so st keeps the first failure and one
    // branch serves both. The table pointer can still be null there and is tested before the
    // close.
    if (st == 0) st = xvfind(t, "NODE", 4, &nodeVar, 0);
    if (st != 0) {
        xprrlog(static_cast<QovStatus>(st));
        xpmlog(TWV_MSG_GROUP, 412, nullptr);
        if (t != nullptr) xoclose(t, 0);
        // A table that cannot be read does not end the run. The worker array is not allocated on
        // this path, and TwvNodeInfoStmt tests for that before it copies the array.
        return;
    }
    XoVarDesc nodeDesc{};
    xvname(t, nodeVar, &nodeDesc);
    int32_t roleVar = 0;
    XoVarDesc roleDesc{};
    // Both the column and its description are needed, as the offset and length are used on every
    // row. Without them each row counts as a worker.
    bool hasRole = xvfind(t, "ROLE", 4, &roleVar, 0) == 0 && xvname(t, roleVar, &roleDesc) == 0;
    if (!hasRole) xpmlog(TWV_MSG_GROUP, 374, nullptr);
    int64_t rows = 0;
    xoinfo(t, XO_INFO_NOBS, &rows);
    RgrdGridSetup& g = state->gridSetup;
    // Sized by the row count of the table, the most workers it can name, with one null entry
    // behind them.
    g.workers = static_cast<QOVChar**>(
        poolBlock(state, sizeof(QOVChar*) * (static_cast<size_t>(rows) + 1), 0, TWV_RC_RESOURCE));
    int32_t workers = 0;
    bool root = false;
    // The row number starts at 1 and serves only the messages about a bad row.
    for (int64_t row = 1; xybyget(t) == 0; ++row) {
        // The value is a fixed-width field inside the current record without a terminator, so its
        // length comes from the column and is then trimmed.
        const char* node = reinterpret_cast<const char*>(t->record) + nodeDesc.offset;
        size_t nodeLen = trimmedLength(node, static_cast<size_t>(nodeDesc.length));
        char role = 'W';
        if (hasRole) {
            const char* r = reinterpret_cast<const char*>(t->record) + roleDesc.offset;
            size_t rl = static_cast<size_t>(roleDesc.length);
            size_t at = 0;
            while (at < rl && r[at] == ' ') ++at;
            size_t end = trimmedLength(r, rl);
            // A row with a blank ROLE is passed over entirely and is neither a worker nor an
            // error.
            if (end <= at) continue;
            // Only a single character is a valid role. "R" with blanks around it is taken, but a
            // longer word such as "WORKER" becomes '?' and ends the run with message 372.
            role = end - at == 1 ? r[at] : '?';
        }
        // The second test keeps the writes inside the array if more rows arrive than the table
        // reported; such a row ends in the last branch.
        if (role == 'W' && workers < rows) {
            g.workers[workers++] = widenBytes(state, node, nodeLen);
        } else if (role == 'R') {
            // At most one root row is allowed. The table is closed first, because control does not
            // come back from HandleXexit.
            if (root) {
                xpmlog(TWV_MSG_GROUP, 373, "%lld", static_cast<long long>(row));
                xoclose(t, 0);
                HandleXexit(state, TWV_RC_IO, 0);
            }
            root = true;
            g.nodeInfoRootNode = poolText(state, node, nodeLen, 0);
            g.rootNodeGiven = 1;
        } else {
            xpmlog(TWV_MSG_GROUP, 372, "%lld", static_cast<long long>(row));
            xoclose(t, 0);
            HandleXexit(state, TWV_RC_IO, 0);
        }
    }
    xoclose(t, 0);
    // A table with only a root row or only blank roles names no worker, and the run cannot go on
    // without one.
    if (workers == 0) {
        xpmlog(TWV_MSG_GROUP, 376, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    g.workerCount = workers;
    // The root counts as a node of its own here: three W rows and one R row give 3 workers and 4
    // requested nodes.
    state->nodesRequested = workers + (root ? 1 : 0);
}

/* ------------------------------------------------------------------- TRACE */

/* Copies of the items of text list k into a pool array; count in *count. */
char** copyTextList(RGRDStr* state, QovpStmtNode* node, int32_t k, int32_t* count) {
    const QovpSlot* s = qovp_node_slot(node, k);
    int32_t n = twvSlotListCount(node, k);
    *count = 0;
    // A list that is missing or empty gives null with a count of 0, so the count alone tells
    // whether there is anything to read.
    if (n <= 0) return nullptr;
    auto** out = static_cast<char**>(poolBlock(state, sizeof(char*) * static_cast<size_t>(n), 977, TWV_RC_RESOURCE));
    const char* p = static_cast<const char*>(s->ptr);
    // The items are packed one after another with a NUL behind each, so they can only be walked in
    // order.
    for (int32_t i = 0; i < n; ++i) {
        size_t len = std::strlen(p);
        out[i] = poolText(state, p, len, 977);
        p += len + 1;
    }
    *count = n;
    return out;
}

/* A trace-window value from slot k: below low it becomes -1 with note. */
void traceWindowValue(const QovpStmtNode* node, int32_t k, int32_t low, int32_t note, int32_t* out) {
    // A slot that was not given leaves the stored value as it was.
    if (!twvSlotGiven(node, k)) return;
    int32_t v = twvSlotInt(node, k, -1);
    // With low 1 a value of 0 is reported and stored as -1; with low 0 the same 0 is kept.
    if (v < low) {
        xpmlog(TWV_MSG_GROUP, note, "%d", v);
        v = -1;
    }
    *out = v;
}

/* --------------------------------------------------------- Other statements */

void crossClassVarsStmt(RGRDStr* state, QovpStmtNode* node) {
    switch (state->taskKind) {
        case TWV_TASK_PRICE:
        case TWV_TASK_STRESS:
        case TWV_TASK_DISTRIBUTE:
        case TWV_TASK_LOAD_VALUES:
            // Once the cross classes are defined, a further statement is stored with the query
            // statements and no longer parsed as a definition.
            if (state->crossClassDefined) {
                TwvQueryStmtStore(state, node);
            } else {
                TwvParseCCStmt(state, node, 0);
            }
            break;
        case TWV_TASK_QUERY:
        case TWV_TASK_PORTQUERY: TwvQueryStmtStore(state, node); break;
        case TWV_TASK_REGISTER: TwvParseCCStmt(state, node, 0); break;
        default: xpmlog(TWV_MSG_GROUP, 44, "%s", "CROSSCLASSVARS"); break;
    }
}

void scenarioAnalysisDataStmt(RGRDStr* state, QovpStmtNode* node) {
    const int32_t kind = state->taskKind;
    const bool stressLike = kind == TWV_TASK_STRESS || kind == TWV_TASK_DISTRIBUTE;
    // Two ways let the statement through: a STRESS or DISTRIBUTE run without the states-table
    // flag, or scenCombSimData in a run of any kind.
    if (!((stressLike && (state->options.runFlags & OSTREL_RUN_STATES_TABLE) == 0) ||
          state->runOptions.scenCombSimData)) {
        xpmlog(TWV_MSG_GROUP, 44, "%s", "SCENARIOANALYSISDATA");
        return;
    }
    QovpTableRef* data = twvSlotTable(node, 15);
    if (data != nullptr) {
        if (stressLike || state->cubeHeader.stateGenMethod == 9) {
            // At this cube level kind the table is dropped with a message, but the run goes on and
            // the other options of the statement still take effect.
            if (state->cubeLevels.kind == 2) {
                state->scenOutput.analysisTable = nullptr;
                xpmlog(TWV_MSG_GROUP, 2178, nullptr);
            } else if (!state->runOptions.scenCombSimData) {
                if (TwvSetupScenAnalXV(state, data, 0) != 0) {
                    xpmlog(TWV_MSG_GROUP, 336, "%s", "SCENARIOANALYSISDATA");
                    HandleXexit(state, TWV_RC_IO, 0);
                }
                // The table is recorded only after its setup has succeeded, and the scenario
                // selection is reset along with it.
                state->scenOutput.analysisTable = data;
                state->scenSelection.first = -1;
                state->scenSelection.step = 1;
            }
        } else {
            xpmlog(TWV_MSG_GROUP, 247, "%s", "SCENARIOANALYSISDATA");
        }
    }
    // Reached without a table too, and also after a table was turned down with 2178 or 247, so the
    // parameters are loaded for every accepted statement.
    HandleLoadDataParms(state, node);
}

void queryStmt(RGRDStr* state, QovpStmtNode* node) {
    // The refusals are tested in a fixed order and the first that applies gives the only message.
    // This one is written once per run however many QUERY statements follow; the others repeat for
    // each.
    if ((state->options.runFlags & OSTREL_RUN_STATES_ONLY) != 0) {
        if (!state->note224Written) {
            xpmlog(TWV_MSG_GROUP, 224, nullptr);
            state->note224Written = 1;
        }
    } else if ((state->engineFlags & 0x2000) != 0) {
        xpmlog(TWV_MSG_GROUP, 287, nullptr);
    } else if (state->options.runType == TWV_TASK_LOAD_VALUES) {
        xpmlog(TWV_MSG_GROUP, 413, nullptr);
    } else if ((state->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0) {
        xpmlog(TWV_MSG_GROUP, 2050, nullptr);
    } else {
        TwvQueryStmtStore(state, node);
    }
}

void cubeInfoStmt(RGRDStr* state, QovpStmtNode* node) {
    const int32_t rt = state->options.runType;
    if (rt != TWV_TASK_QUERY && rt != TWV_TASK_STRESS && rt != TWV_TASK_PORTQUERY && rt != TWV_TASK_CUBEINFO) {
        xpmlog(TWV_MSG_GROUP, 313, nullptr);
        return;
    }
    // The cube name must be known by the time this statement is handled, so the order of the
    // statements matters.
    if (state->stmtTexts.cubeName == nullptr) {
        xpmlog(TWV_MSG_GROUP, 314, nullptr);
        return;
    }
    RgrdOutputRequests& r = state->outputRequests;
    r.cubePrint.ref = twvSlotTable(node, 1);
    r.cubePrintSwitch = twvSlotInt(node, 2, 0);
    // A nonzero slot 3 switches on the lowest bit on top of slot 4: 6 with the switch gives 7, and
    // without it stays 6.
    r.cubePrintDetail = twvSlotInt(node, 4, 0) | (twvSlotInt(node, 3, 0) != 0 ? 0x1 : 0);
}

}  // namespace

const char* TwvGetTaskName(const RGRDStr* state) {
    // The cast turns a negative kind into a large number, so the one comparison below catches
    // values on both sides of the table.
    auto kind = static_cast<uint32_t>(state->taskKind);
    return kind <= 15 ? kTaskNames[kind] : "UNKNOWN";
}

// The first PERFORMANCE statement of a run wins; later ones only get a message. The node count is
// settled before the threads, and both depend on whether a grid is in use.
void TwvPerformanceStmt(RGRDStr* state, QovpStmtNode* node) {
    if (!twvKindIn(state->taskKind, TWV_KINDS_GRID_SIZE)) {
        xpmlog(TWV_MSG_GROUP, 44, "%s", "PERFORMANCE");
        return;
    }
    RgrdGridSetup& g = state->gridSetup;
    if (g.perfStmtSeen) {
        xpmlog(TWV_MSG_GROUP, 631, nullptr);
        return;
    }
    g.perfStmtSeen = 1;
    const bool grid = ActuallyUsingGrid(state) != 0;
    // The value -5 marks a missing node count, apart from -1, which is what nodesRequested
    // receives in that case on a grid.
    const int32_t nodes = twvSlotInt(node, 3, -5);
    if (grid) {
        if (nodes == -5) {
            state->nodesRequested = -1;
            xpmlog(TWV_MSG_GROUP, 628, nullptr);
        } else {
            // An override replaces a count that the statement gave: 4 with an override of 8 runs
            // on 8. With no count in the statement the override is not consulted.
            state->nodesRequested = state->overrideValues.nodes != 0 ? state->overrideValues.nodes : nodes;
        }
    } else {
        if (nodes != 1 && nodes != -5) xpmlog(TWV_MSG_GROUP, 629, "%d", state->options.threadsPerNode);
        // Without a grid the run has one node whatever the statement asked for; a count other than
        // 1 has only caused a message.
        state->nodesRequested = 1;
    }
    state->nodesInUse = state->nodesRequested;

    ZThreading threading{};
    zperform(nullptr, &threading);
    const int32_t threads = twvSlotInt(node, 4, -1);
    int32_t count = 1;
    // With neither a grid nor threading the count stays 1, even if the statement asks for more.
    if (grid || threading.threadsOn) {
        if (threads == -1) {
            count = threading.threadsOn ? threading.threads : 1;
        } else {
            count = state->overrideValues.threads != 0 ? state->overrideValues.threads : threads;
        }
    }
    state->options.threadsPerNode = count;
    if (threads == -1) xpmlog(TWV_MSG_GROUP, 627, "%d", count);

    const char* root = twvSlotText(node, 8);
    if (root != nullptr) {
        // This root node is kept apart from the one NODEINFO names; the two statements share only
        // the flag that a root was given.
        state->stmtTexts.perfRootNode = poolText(state, root, std::strlen(root), 0);
        g.rootNodeGiven = 1;
    }
}

// Workers come either from lists or from a table, never from both. The conflicts are sorted out
// before anything is allocated, and for REBALANCE the result is copied at the end.
void TwvNodeInfoStmt(RGRDStr* state, QovpStmtNode* node) {
    if (!twvKindIn(state->taskKind, TWV_KINDS_GRID_SIZE)) {
        xpmlog(TWV_MSG_GROUP, 44, "%s", "NODEINFO");
        return;
    }
    RgrdGridSetup& g = state->gridSetup;
    QovpTableRef* table = twvSlotTable(node, 4);
    int32_t workers = twvSlotListCount(node, 3);
    // List 3 gives its own count. When it is empty, slot 1 holds the number of quoted names that
    // workersFromLists then reads from list 2.
    if (workers == 0 && twvSlotGiven(node, 1)) {
        const QovpSlot* c = qovp_node_slot(node, 1);
        workers = c->ptr != nullptr ? *static_cast<const int32_t*>(c->ptr) : 0;
    }
    const char* root = twvSlotText(node, 5);
    // Without a grid the statement is not an error: its values are ignored with one message and
    // the settings are cleared, including the root flag that PERFORMANCE may have set.
    if (!ActuallyUsingGrid(state)) {
        if (table != nullptr || workers > 0 || root != nullptr) xpmlog(TWV_MSG_GROUP, 416, nullptr);
        g.nodeTable = nullptr;
        g.workerCount = 0;
        g.nodeInfoRootNode = nullptr;
        g.rootNodeGiven = 0;
        return;
    }
    // The table names its own root in a ROLE row, so a root or a worker list beside it would be
    // ambiguous.
    if (table != nullptr && (workers > 0 || root != nullptr)) {
        xpmlog(TWV_MSG_GROUP, 371, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    // A root node alone is refused, since there would be no workers for it.
    if (root != nullptr && workers == 0 && table == nullptr) {
        xpmlog(TWV_MSG_GROUP, 358, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    if (root != nullptr) {
        g.nodeInfoRootNode = poolText(state, root, std::strlen(root), 0);
        g.rootNodeGiven = 1;
    }
    if (workers > 0) {
        workersFromLists(state, node, workers);
    } else if (table != nullptr) {
        g.nodeTable = table;
        workersFromTable(state, table);
    }
    // The worker array is still null when no workers were named or the table could not be read,
    // and then there is nothing to copy.
    if (state->taskKind == TWV_TASK_REBALANCE && g.workers != nullptr) {
        g.rebalanceWorkers = static_cast<QOVChar**>(
            poolBlock(state, sizeof(QOVChar*) * (static_cast<size_t>(g.workerCount) + 1), 0, TWV_RC_RESOURCE));
        // Only the pointers are copied; both arrays refer to the same host names in the pool.
        std::memcpy(g.rebalanceWorkers, g.workers, sizeof(QOVChar*) * static_cast<size_t>(g.workerCount));
        g.rebalanceWorkerCount = g.workerCount;
    }
}

void TwvTraceStmt(RGRDStr* state, QovpStmtNode* node) {
    RgrdTraceSettings& t = state->runOptions.trace;
    t.on = 1;
    // An option left out gets its default here, so a second TRACE statement replaces these values
    // completely. The window values further down keep what they had unless given.
    t.level = twvSlotInt(node, 1, 0);
    t.node = twvSlotInt(node, 3, -1);
    t.maxPrint = twvSlotInt(node, 4, -1);
    t.subordinate = twvSlotInt(node, 6, 0);
    t.methods = copyTextList(state, node, 2, &t.methodCount);
    t.instIds = copyTextList(state, node, 7, &t.instIdCount);
    int32_t* w = state->runOptions.traceWindow;
    traceWindowValue(node, 9, 0, 3933, &w[RGRD_TRACE_START_HOR]);
    traceWindowValue(node, 10, 0, 3933, &w[RGRD_TRACE_STOP_HOR]);
    traceWindowValue(node, 11, 1, 3932, &w[RGRD_TRACE_START_REP]);
    traceWindowValue(node, 12, 1, 3932, &w[RGRD_TRACE_STOP_REP]);
}

// The tests run from top to bottom and the first matching prefix takes the statement, so their
// order is part of the logic. A name that matches none is passed over without a message.
void Parse(RGRDStr* state, QovpStmtNode* node) {
    const char* name = node->keyword;
    const int32_t kind = state->taskKind;
    if (startsWith(name, "TAVREL")) {
        TwvTavrelStmt(state, node);
    } else if (startsWith(name, "PERFORM")) {
        TwvPerformanceStmt(state, node);
    } else if (startsWith(name, "NODEINFO")) {
        TwvNodeInfoStmt(state, node);
    } else if (startsWith(name, "TRACE_DEBUG") || startsWith(name, "TRACE")) {
        TwvTraceStmt(state, node);
    } else if (startsWith(name, "HIERARCHY")) {
        TwvHierarchyStmt(state, node);
    } else if (startsWith(name, "CROSSCLASSVARS")) {
        crossClassVarsStmt(state, node);
    } else if (startsWith(name, "SCHEMA")) {
        // In a task kind that does not take it, SCHEMA ends the run, while PARAMETER and INPUT are
        // skipped with a message.
        if (!twvKindIn(kind, TWV_KINDS_SCHEMA)) {
            xpmlog(TWV_MSG_GROUP, 3019, "%s", TwvGetTaskName(state));
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        TwvSchemaStmt(state, node);
    } else if (startsWith(name, "BENCHMARKS")) {
        TwvBenchStmt(state, node, 0);
    } else if (startsWith(name, "PARAMETER")) {
        if (twvKindIn(kind, TWV_KINDS_PARAMETER)) {
            TwvParametersStmt(state, node);
        } else {
            xpmlog(TWV_MSG_GROUP, 2114, "%s", TwvGetTaskName(state));
        }
    } else if (startsWith(name, "SCENARIOANALYSISDATA")) {
        scenarioAnalysisDataStmt(state, node);
    } else if (startsWith(name, "OUTPUT")) {
        TwvOutputStmt(state, node);
    } else if (startsWith(name, "INPUT")) {
        if (kind == TWV_TASK_LOAD_VALUES) {
            TwvHandleInputStmt(state, node);
        } else {
            xpmlog(TWV_MSG_GROUP, 44, "%s", "INPUT");
        }
    } else if (startsWith(name, "QUERY")) {
        queryStmt(state, node);
    } else if (startsWith(name, "CCFILTER") || startsWith(name, "CROSSCLASSFILTER")) {
        static const int32_t kSlotMap[10] = {9, 1, 2, 3, 4, 5, 6, 7, 8, 10};
        TwvHandleCCFilterStmt(state, node, kSlotMap);
    } else if (startsWith(name, "PORTFILTER") || startsWith(name, "PORTDETAILSFILTER") ||
               startsWith(name, "DETAILSFILTER")) {
        // The statement node itself is kept and not a copy, so it has to stay valid for as long as
        // the filter is used. A later filter statement of any of these names replaces it.
        state->filters.portfolioStmt = node;
    } else if (startsWith(name, "FILTERDUPCHK")) {
        state->filters.dupCheckStmt = node;
    } else if (startsWith(name, "COMPUTEDCOL")) {
        TwvComputedColStmt(state, node);
    } else if (startsWith(name, "CUBETOTABLE")) {
        TwvHandleCubeToTableStmt(state, node);
    } else if (startsWith(name, "CUBEINFO")) {
        cubeInfoStmt(state, node);
    } else if (startsWith(name, "CUBE")) {
        // CUBE is also the start of CUBETOTABLE and CUBEINFO, so it must be tested after them or
        // it would take their statements.
        TwvCubeStmt(state, node);
    } else if (startsWith(name, "TESTUI")) {
        TwvTestUIStmtStore(state, node);
        state->testUi = 1;
        state->options.interactiveMode = -1;
    } else if (startsWith(name, "VNL")) {
        xpmlog(TWV_MSG_GROUP, 289, nullptr);
    } else if (startsWith(name, "REGISTER")) {
        TwvRegisterStmt(state, node);
    } else if (startsWith(name, "HORIZON")) {
        handleHorizonStmt(state, node);
    } else if (startsWith(name, "STATISTICS")) {
        TwvStatisticsStmt(state, node);
    } else if (startsWith(name, "COMPVARS")) {
        // COMPVARS and UIEXTLINK both work on a cube that is already named; without one they are
        // skipped with a message and the run goes on.
        if (state->stmtTexts.cubeName != nullptr) {
            TwvHandleCompvarsStmt(state, node);
        } else {
            xpmlog(TWV_MSG_GROUP, 824, nullptr);
        }
    } else if (startsWith(name, "UIDEFAULTS")) {
        TwvUiDefaultsStmt(state, node);
    } else if (startsWith(name, "UIEXTLINK")) {
        if (state->stmtTexts.cubeName != nullptr) {
            TwvLinkHandleStmt(state, node);
        } else {
            xpmlog(TWV_MSG_GROUP, 811, nullptr);
        }
    }
}
