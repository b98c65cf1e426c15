/*
** RUN groups and QUIT of the client procedure: the callbacks the host parser
** calls at every RUN and at QUIT, the tokens of "TAVREL_OVERRIDES" and the
** common options of the procedure statement (HandleCommonOverrides), which
** the interpreter and the PRICE and STRESS handlers call.
*/
#include "rgrdrun.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "client/admin/twvadmin.h"
#include "client/cube/twvcube.h"
#include "client/front/twvstmtsvc.h"
#include "client/front/twvuserfiles.h"
#include "client/grid/twvgrid.h"
#include "client/gui/twvgui.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscen.h"
#include "client/tables/twvtables.h"
#include "morvane.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "twvparse.h"
#include "twvpostparse.h"
#include "twvslots.h"
#include "zthreads.h"

namespace {

// Longest value read without touching the pool; readOverrides goes to procMemPool when the host
// reports that more room is needed.
constexpr int64_t kOverrideBuffer = 2048;

/* Statements a first RUN group accepts, compared over each keyword's length. */
constexpr const char* kFirstGroup[] = {
    "TAVREL", "CROSSCLASSVARS", "PERFO", "OUTPUT", "INPUT", "SCENARIOANALYSISDATA", "QUERY", "VNL",
    "PORTFILTER", "PORTDETAILSFILTER", "DETAILSFILTER", "FILTERDUPCHK", "COMPUTEDCOL", "CCFILTER",
    "CROSSCLASSFILTER", "CUBETOTABLE", "CUBEINFO", "CUBE", "NODEINFO", "BENCHMARKS", "SCHEMA",
    "REGISTER", "TESTUI", "HIERARCHY", "STATISTICS", "HORIZONS", "COMPVARS", "UIDEFAULTS",
    "UIEXTLINK", "PARAMETER", "TRACE", "TRACE_DEBUG", "HORIZON"};
/* Statements a later RUN group accepts. */
constexpr const char* kLaterGroup[] = {
    "QUERY", "CROSSCLASSVARS", "SCENARIOANALYSISDATA", "OUTPUT", "INPUT", "PORTFILTER",
    "PORTDETAILSFILTER", "DETAILSFILTER", "FILTERDUPCHK", "COMPUTEDCOL", "CCFILTER",
    "CROSSCLASSFILTER", "TESTUI", "CUBE", "HIERARCHY"};

/* True when name begins with prefix. */
bool startsWith(const char* name, const char* prefix) {
    // Only the prefix's length is compared, so "CUBE" in a list also lets "CUBEINFO" through and
    // "TRACE" lets "TRACE_DEBUG" through. The order of entries in a list therefore does not
    // matter.
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The list is taken by reference to its array, so N follows from the initializer and a keyword can
// be added without keeping a count.
template <size_t N>
bool accepted(const char* name, const char* const (&list)[N]) {
    for (const char* k : list) {
        if (startsWith(name, k)) return true;
    }
    return false;
}

/* The parse state of the running step, or null. */
QovpParseTask* parseTask() {
    void* tb = xytgblk(xytcur());
    return tb != nullptr ? qovp_task(tb) : nullptr;
}

/* Case-blind compare of the first n bytes. */
bool sameNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The casts matter: toupper is undefined for a negative char. Both sides must have n
        // readable bytes, since no terminator is looked for.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

/* Read "TAVREL_OVERRIDES" and hand each blank-separated token to parse_one_override. */
void readOverrides(RGRDStr* state) {
    char local[kOverrideBuffer];
    char* buf = local;
    int64_t len = 0;
    // The first read tries the stack buffer. On QOV_S_TOOSMALL len tells how much is needed, and a
    // second read goes into a pool block one byte larger than that.
    QovStatus st = wzosvar("TAVREL_OVERRIDES", -1, local, kOverrideBuffer, &len);
    uint64_t heapBytes = 0;
    if (st == QOV_S_TOOSMALL) {
        heapBytes = static_cast<uint64_t>(len) + 1;
        buf = static_cast<char*>(state->procMemPool->alloc(state->procMemPool, heapBytes, 0));
        if (buf == nullptr) {
            xpmlog(TWV_MSG_GROUP, 974, nullptr);
            // HandleXexit does not come back, so the null buf is never passed to the second read.
            HandleXexit(state, TWV_RC_IO, 0);
        }
        st = wzosvar("TAVREL_OVERRIDES", -1, buf, static_cast<int64_t>(heapBytes), &len);
    }
    // When the variable is not set, is empty or cannot be read, no token is handled, but a pool
    // block already taken is still freed below.
    if (st == QOV_OK && len > 0) {
        int64_t i = 0;
        while (i < len) {
            while (i < len && buf[i] == ' ') ++i;
            int64_t start = i;
            while (i < len && buf[i] != ' ') ++i;
            // For "NODES=4  BASECELL" (17 bytes) this passes start 0 with length 7, then start 9
            // with length 8. Trailing blanks leave i equal to start and pass nothing. Tokens are
            // not NUL-terminated, so the length has to travel with them.
            if (i > start) parse_one_override(state, buf + start, static_cast<int32_t>(i - start));
        }
    }
    // heapBytes is still 0 when the stack buffer was enough; otherwise it is the very size given
    // to alloc.
    if (heapBytes != 0) state->procMemPool->free(state->procMemPool, buf, heapBytes, 0);
}

/*
** An output of the run is open or pending (QUERY, STRESS and PORTQUERY
** drive the grid then): any table the OUTPUT statement opened, whatever its
** slot, so a run asking only for SIMSTATTRANS, SIMDENS, SIMRFIM or ALGAPS
** is carried out too.
*/
bool outputPending(const RGRDStr* state) {
    for (const void* table : state->openOutputTables) {
        if (table != nullptr) return true;
    }
    /* a table the grid writes itself is pending too, also before the run opens it */
    for (const TwvBridgeOutputRef& o : state->gridClient.outputs)
        if (o.table != nullptr) return true;
    // These requests count as soon as the statement's reference is there, whether or not the table
    // is open yet.
    const RgrdOutputRequests& r = state->outputRequests;
    if (r.allPrice.ref != nullptr || r.msgDs.ref != nullptr || r.instVals.ref != nullptr) return true;
    return state->scenOutput.outputSwitch != 0 || state->scenOutput.request.ref != nullptr ||
           (state->resultsCube.scenStorePath != nullptr && state->resultsCube.scenStorePath[0] != '\0');
}

/* True when the RUN group holds queries or bound a scenario-analysis table: work a grid run would do. */
bool askedForWork(const RGRDStr* state) {
    return state->queryStmtsHead != nullptr || state->queryChainHead != nullptr ||
           state->scenOutput.analysisTable != nullptr;
}

/* The end of the procedure after a complete run, or at QUIT. */
[[noreturn]] void endRun(RGRDStr* state, int32_t parserStatus) {
    int32_t kind = state->taskKind;
    TwvPrintCubeInfo(state, kind == TWV_TASK_STRESS || kind == TWV_TASK_CUBEINFO ? 1 : 0);
    TwvRunCubeToTable(state);
    // Journals are fetched while the grid job still exists, before TwvEndGridJob. A failure here
    // is only logged and leaves the return code alone.
    if (state->gridConnected && TwvReadJournalsFromGrid(state) != 0) xpmlog(TWV_MSG_GROUP, 151, nullptr);
    /* the grid job's end is part of the run's result: a node that ended abnormally fails it */
    const int32_t jobEnd = TwvEndGridJob(state);
    // The code can only rise here: with 4 already set, a job end of 8 gives 8 and a job end of 0
    // keeps 4.
    if (jobEnd > state->returnCode) state->returnCode = jobEnd;
    /* a return code the run raised (warnings) is kept when the parser reports nothing */
    HandleXexit(state, parserStatus != 0 ? parserStatus : state->returnCode, 0);
}

/* One RUN group (quit false) or QUIT (quit true). */
int32_t runGroup(bool quit) {
    QovpParseTask* pt = parseTask();
    int32_t parserStatus = pt != nullptr ? pt->status : 0;
    RGRDStr* state = rgrdCurrent();
    // Everything below needs a parse without errors and a state record. Without a record
    // HandleXexit has nothing to work on, so the step ends through xexit directly.
    if (parserStatus != 0 || state == nullptr) xexit(parserStatus, 0);

    state->quitSeen = quit ? 1 : 0;
    state->outputOptions.statementCount = 0;
    // The whole list is scanned once, before any Parse call, so traceLevel already knows of a
    // TRACE statement that stands further down than the statement being handled.
    if (state->runInfo.stmtCount == 0 && pt != nullptr) {
        for (QovpStmtNode* n = pt->head; n != nullptr; n = n->next) {
            ++state->runInfo.stmtCount;
            if (std::strcmp(n->keyword, "CUBEINFO") == 0) state->runInfo.cubeInfoStmt = 1;
            if (startsWith(n->keyword, "TRACE")) state->runInfo.traceStmt = 1;
        }
    }
    int32_t generic = 0;
    xoptbgt("GENERIC", -1, &generic);
    // Has to be set before statements are parsed: traceLevel and diskCaches hold back their notes
    // when this flag is on.
    if (generic != 0) state->options.runFlags |= OSTREL_RUN_GENERIC;
    // Overrides are read at every RUN group and ahead of Parse, because HandleCommonOverrides
    // takes the memory cap and base-cell switch from overrideValues.
    readOverrides(state);

    /* Statements not walked yet: after the resume statement, else from the head. */
    QovpStmtNode* first = nullptr;
    if (state->resumeStmt != nullptr) {
        first = state->resumeStmt->next;
    } else if (pt != nullptr) {
        first = pt->head;
        state->stmtListStarted = 1;
    }
    // Stays -1 for a group that does not begin with the procedure statement, so the runMode == 0
    // test further down can hold only for the group that does.
    int32_t runMode = -1;
    if (first != nullptr && std::strcmp(first->keyword, "TAVREL") == 0) {
        runMode = twvSlotInt(first, 9, -1);
        if (runMode == 0) {
            TwvSetWebHostPort(state, twvSlotInt(first, 49, -1), twvSlotText(first, 38),
                              twvSlotInt(first, 39, -1));
        }
    }
    if (state->gui != nullptr) {
        state->options.interactiveMode = 1;
        TwvInitForGuiRequests(state);
    }
    TwvRemoveCCFilterStmts(state);

    QovpStmtNode* last = nullptr;
    for (QovpStmtNode* n = first; n != nullptr; n = n->next) {
        bool ok = state->firstRunGroup ? accepted(n->keyword, kFirstGroup) : accepted(n->keyword, kLaterGroup);
        if (ok) Parse(state, n);
        // A statement that is not accepted is passed over but still becomes last, so the next
        // group does not meet it again.
        last = n;
    }
    // An empty group keeps the earlier position. Storing null here would make the next group start
    // again from the head of the list.
    if (last != nullptr) state->resumeStmt = last;
    ++state->runGroupCount;
    // Saved now because the flag in the state is cleared right after TwvPostParse, while the
    // thread set-up below still needs it.
    const bool firstGroup = state->firstRunGroup != 0;
    TwvPostParse(state);
    state->firstRunGroup = 0;

    int32_t kind = state->taskKind;
    // A join is finished in this one call: it ends the procedure with code 0 and goes through
    // neither runGrid nor endRun.
    if (kind == TWV_TASK_JOIN) {
        TwvHandleJoinCubes(state);
        HandleXexit(state, 0, 0);
    }
    if (runMode == 0 || state->options.interactiveMode != 0) TwvSetUIDensityOptions(state);
    // Default node and thread settings for a run without a PERFORMANCE statement, made once in the
    // first group. Nodes become -1 with a grid and 1 without; threads come from the host, or 1
    // when threading is off.
    if (firstGroup && !state->gridSetup.perfStmtSeen && twvKindIn(kind, TWV_KINDS_THREADS)) {
        state->nodesRequested = ActuallyUsingGrid(state) ? -1 : 1;
        state->nodesInUse = state->nodesRequested;
        ZThreading threading{};
        zperform(nullptr, &threading);
        state->options.threadsPerNode = threading.threadsOn ? threading.threads : 1;
        xpmlog(TWV_MSG_GROUP, 630, "%d", state->options.threadsPerNode);
    }
    if (state->simStatOptions.transposeRequested) {
        int32_t rc = TwvHandleTransposeOptions(state);
        // The sign tells the two failures apart: negative ends with the resource code, positive
        // with the invalid-input code, and 0 goes on.
        if (rc < 0) HandleXexit(state, TWV_RC_RESOURCE, 0);
        if (rc > 0) HandleXexit(state, TWV_RC_INVALID, 0);
    }
    if (state->runOptions.scenCombSimData && TwvScenCombSimDataSetup(state) > 0) {
        HandleXexit(state, TWV_RC_INVALID, 0);
    }

    int32_t complete = 0;
    switch (kind) {
        case TWV_TASK_QUERY:
        case TWV_TASK_STRESS:
        case TWV_TASK_PORTQUERY:
            /* a TESTUI replay needs the grid as a served GUI does */
            if (state->gridConnected || state->gui != nullptr || state->options.interactiveMode == -1 ||
                state->tmxBalance.pending != 0 || outputPending(state)) {
                // A nonzero result ends the procedure below. With 0 the procedure stays open for
                // the next RUN group, unless this is QUIT.
                complete = runGrid(state);
            } else if (!quit && askedForWork(state)) {
                /* a RUN group whose queries have no table to write runs nothing: the step says so in its code */
                xpmlog(TWV_MSG_GROUP, 3947, "%s", TwvGetTaskName(state));
                TwvRaiseToWarning(state);
            }
            break;
        case TWV_TASK_CUBEINFO:
            // An interactive CUBEINFO run closes the descriptor first, then either serves the GUI
            // (mode 1) or replays the TESTUI statements, and ends with code 0 without passing
            // through endRun.
            if (state->gui != nullptr || state->options.interactiveMode == -1) {
                TwvCloseCubeDesc(state, 0, 0);
                if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 500, nullptr);
                if (state->options.interactiveMode == 1) {
                    TwvProcessGuiRequests(state);
                } else {
                    TwvTestUI(state);
                }
                HandleXexit(state, 0, 0);
            }
            break;
        // These kinds start no grid run here. complete stays 0, so the procedure ends only at
        // QUIT.
        case TWV_TASK_REPAIR:
        case TWV_TASK_REGISTER:
            break;
        default:
            complete = runGrid(state);
            break;
    }
    // Cleared after each group; otherwise an old balance request alone would make the next RUN
    // start the grid again.
    state->tmxBalance.pending = 0;
    if (complete != 0 || quit) endRun(state, parserStatus);
    return 0;
}

/* Override keyword token: "KEY" exactly (value false) or "KEY" followed by a value. */
bool overrideKey(const char* token, int32_t len, const char* key, bool value, const char** rest,
                 int32_t* restLen) {
    auto n = static_cast<int32_t>(std::strlen(key));
    if (len < n || !sameNoCase(token, key, static_cast<size_t>(n))) return false;
    // A switch must match in full length, so "HDFS_CUBE" does not take "HDFS_CUBE_COPIES=1". A key
    // with a value needs at least one byte after it: "NODES=4" leaves a rest of length 1, while
    // "NODES=" alone is refused.
    if (!value) return len == n;
    if (len == n) return false;
    *rest = token + n;
    *restLen = len - n;
    return true;
}

}  // namespace

int32_t rgrdruna(void) { return runGroup(false); }

int32_t rgrdquit(void) { return runGroup(true); }

int32_t rgrdrunb(void) { return 0; }

void parse_one_override(RGRDStr* state, const char* token, int32_t len) {
    RgrdOverrideValues& ov = state->overrideValues;
    const char* v = nullptr;
    int32_t vl = 0;
    // Each token matches at most one branch, and an unknown token is dropped without a message.
    // When a key is repeated, the later valid value replaces the earlier one.
    if (overrideKey(token, len, "PRICEBY=", true, &v, &vl)) {
        if (vl == 9 && sameNoCase(v, "POSITIONS", 9)) ov.priceBy = 3;
        if (vl == 6 && sameNoCase(v, "STATES", 6)) ov.priceBy = 1;
    } else if (overrideKey(token, len, "NODES=", true, &v, &vl)) {
        // Without a grid the token is recognized but has no effect, as with the thread and HDFS
        // tokens below.
        if (ActuallyUsingGrid(state)) ov.nodes = qovtwvChar2int(v, vl);
    } else if (overrideKey(token, len, "NTHREADS=", true, &v, &vl)) {
        if (ActuallyUsingGrid(state)) ov.threads = qovtwvChar2int(v, vl);
    } else if (overrideKey(token, len, "HDFS_CUBE_COPIES=", true, &v, &vl)) {
        int32_t n = qovtwvChar2int(v, vl);
        // Stored one higher so that 0 can keep meaning "not given": a value of 0 becomes 1 and a
        // value of 2 becomes 3. Values outside 0 to 2 are ignored.
        if (ActuallyUsingGrid(state) && n >= 0 && n <= 2) ov.hdfsCubeCopies = n + 1;
    } else if (overrideKey(token, len, "HDFS_CUBE", false, &v, &vl)) {
        if (ActuallyUsingGrid(state)) ov.hdfsCube = 1;
    } else if (overrideKey(token, len, "CAP_MEM_MAX=", true, &v, &vl)) {
        // strtod needs a terminated string and the token is a slice of a longer one, hence the
        // copy. A value of 64 or more characters is ignored.
        char text[64];
        if (vl < static_cast<int32_t>(sizeof text)) {
            std::memcpy(text, v, static_cast<size_t>(vl));
            text[vl] = '\0';
            char* end = nullptr;
            double value = std::strtod(text, &end);
            // The number must use up the whole text, so "100M" is refused while "1e3" gives 1000.
            // The range is tested before the cast because converting an out-of-range double to
            // int32_t is undefined.
            if (end == text + vl && value >= -2147483648.0 && value <= 2147483647.0) {
                // Zero is stored as the sentinel, since memCap 0 means that no cap was given.
                ov.memCap = value == 0 ? RGRD_MEMLIMIT_ZERO : static_cast<int32_t>(value);
            }
        }
    } else if (overrideKey(token, len, "BASECELL", false, &v, &vl)) {
        ov.baseCell = 1;
    }
}

/* ===================================================== Common options */

namespace {

/* Quiet-flag group from slot k (YES 1, NO 0, FIRST 2) into bits yes, no, first. */
void quietGroup(RGRDStr* state, const QovpStmtNode* node, int32_t k, uint32_t yes, uint32_t no,
                uint32_t firstBit) {
    uint32_t& q = state->options.quietFlags;
    if (twvSlotGiven(node, k)) {
        // The three bits exclude each other, so all are cleared before one is set. A value other
        // than 0, 1 or 2 leaves the group empty.
        q &= ~(yes | no | firstBit);
        int32_t v = twvSlotInt(node, k, -1);
        q |= v == 1 ? yes : v == 0 ? no : v == 2 ? firstBit : 0;
    } else if (twvKindIn(state->taskKind, TWV_KINDS_QUIET)) {
        q |= yes;
    }
}

/* STRESS batch size from PROGRESS_STEP and STRESS_BATCH_SIZE. */
void stressBatchSize(RGRDStr* state, const QovpStmtNode* node) {
    int32_t& e = state->runOptions.stressBatchSize;
    // The result is never left at 0: each path below turns 0 into -1 or into the second option's
    // size. options.baseCell must already hold its value when this runs.
    e = twvSlotInt(node, 85, -1);
    if (!twvSlotGiven(node, 118)) {
        if (e == 0) e = -1;
        return;
    }
    int32_t f = twvSlotInt(node, 118, 0);
    if (state->options.baseCell == 0) {
        // Without the base cell the second option is not used; the message tells the user so,
        // unless the value was -1.
        if (f != -1) xpmlog(TWV_MSG_GROUP, 2550, "%d", f);
        if (e == 0) e = -1;
    } else if (f == 0) {
        if (e == 0) e = -1;
    } else if (e == 0) {
        e = -1;
        if (f > 0) e = f;
    } else if (f > 0) {
        if (e > 0 && e != f) xpmlog(TWV_MSG_GROUP, 2128, "%d %d", e, f);
        // The smaller positive size wins: 10 and 4 give 4, 3 and 4 give 3, and -1 with 4 gives 4.
        // Two different positive sizes are also reported.
        if (e < 0 || e > f) e = f;
    }
}

/* Trace level from TRACELOG, its notes, and the second journal. */
void traceLevel(RGRDStr* state, const QovpStmtNode* node) {
    uint8_t& level = state->runInfo.traceLevel;
    const bool generic = (state->options.runFlags & OSTREL_RUN_GENERIC) != 0;
    if (!twvSlotGiven(node, 28)) {
        level = 1;
    } else {
        // Slot values 0 to 4 become bit sets 0, 1, 3, 5 and 7, so bit 0x1 is part of each level
        // above 0. An unlisted value keeps the level already in the state.
        switch (twvSlotInt(node, 28, -1)) {
            case 0: level = 0; break;
            case 1: level = 1; break;
            case 2: level = 3; break;
            case 3: level = 5; break;
            case 4: level = 7; break;
            default: break;
        }
    }
    if (!generic) {
        if (level & 0x1) xpmlog(TWV_MSG_GROUP, 2273, nullptr);
        if (level & 0x2) xpmlog(TWV_MSG_GROUP, 2274, nullptr);
        if (level & 0x4) xpmlog(TWV_MSG_GROUP, 2275, nullptr);
    }
    // A TRACE statement forces bit 0x2 on, turning level 0 into 2 or 5 into 7. Its note is written
    // here because the block above wrote it only if the bit was already set.
    if (state->runInfo.traceStmt && (level & 0x2) == 0) {
        level |= 0x2;
        if (!generic) xpmlog(TWV_MSG_GROUP, 2274, nullptr);
    }
    QOVHandle* h = Exported_QOVHandle;
    // Created only when none is open, so repeated calls share one journal.
    if (level != 0 && state->traceJournal == nullptr && h != nullptr) {
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"TAVRELJnlTrace", &state->traceJournal);
    } else if (level == 0 && state->traceJournal != nullptr) {
        state->traceJournal->destroy(state->traceJournal);
        // Reset to null so that a later call with a nonzero level creates a new journal instead of
        // using the destroyed one.
        state->traceJournal = nullptr;
    }
}

/* "0", "1" or another first character of host variable name; -1 when it is not set. */
int32_t hostSwitch(const char* name) {
    char buf[8];
    int64_t len = 0;
    QovStatus st = wzosvar(name, -1, buf, sizeof buf, &len);
    if ((st != QOV_OK && st != QOV_S_TOOSMALL) || len <= 0) return -1;
    // A value too long for the buffer counts as "other", even when it starts with 0 or 1.
    if (st == QOV_S_TOOSMALL) return 2;
    return buf[0] == '0' ? 0 : buf[0] == '1' ? 1 : 2;
}

/* USE_DISK_CACHE and the two host variables of the disk caches. */
void diskCaches(RGRDStr* state, const QovpStmtNode* node) {
    const bool notes = state->debugFlag != 0 && (state->options.runFlags & OSTREL_RUN_GENERIC) == 0;
    uint8_t& disk = state->runInfo.diskCache;
    if (twvSlotGiven(node, 140)) {
        disk = twvSlotInt(node, 140, 1) != 0 ? 1 : 0;
    } else {
        int32_t sw = hostSwitch("TWVNODISKCACHE");
        if (notes && sw >= 0) xpmlog(TWV_MSG_GROUP, sw == 0 ? 5041 : sw == 1 ? 5042 : 5043, nullptr);
        // The statement's option wins over this variable, which works in the negative: only "1"
        // turns the cache off, while "0", another value or no variable leaves it on.
        disk = sw == 1 ? 0 : 1;
    }
    state->runInfo.netDiskCache = 0;
    // The network cache depends on the disk cache and is off by default; its variable is read only
    // when the disk cache is on, and only "1" enables it.
    if (disk) {
        int32_t sw = hostSwitch("TWVNETDISKCACHE");
        if (notes && sw >= 0) xpmlog(TWV_MSG_GROUP, sw == 0 ? 5038 : sw == 1 ? 5039 : 5040, nullptr);
        state->runInfo.netDiskCache = sw == 1 ? 1 : 0;
    }
}

}  // namespace

void HandleCommonOverrides(RGRDStr* state, QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    const int32_t kind = state->taskKind;
    quietGroup(state, node, 20, OSTREL_QUIET_PRC_YES, OSTREL_QUIET_PRC_NO, OSTREL_QUIET_PRC_FIRST);
    if (kind == TWV_TASK_STRESS) stressBatchSize(state, node);
    quietGroup(state, node, 37, OSTREL_QUIET_RFT_YES, OSTREL_QUIET_RFT_NO, OSTREL_QUIET_RFT_FIRST);
    quietGroup(state, node, 96, OSTREL_QUIET_SCORE_YES, OSTREL_QUIET_SCORE_NO, OSTREL_QUIET_SCORE_FIRST);
    traceLevel(state, node);

    int32_t size = twvSlotInt(node, 109, 0);
    // A size of 0 or below leaves the earlier trace-log size as it is.
    if (size > 0) {
        switch (twvSlotInt(node, 108, 1)) {
            // 0x1FFFFF is the largest count whose product with 1024 still fits an int32_t: 2097151
            // x 1024 is 2147482624, and one more would overflow. The next case keeps its unit
            // apart by storing the size as a negative number.
            case 2: o.traceLogSize = (size > 0x1FFFFF ? 0x1FFFFF : size) * 1024; break;
            case 3: o.traceLogSize = -size; break;
            default: o.traceLogSize = size; break;
        }
    }

    if (twvSlotGiven(node, 35)) {
        bool on = twvSlotInt(node, 35, 0) != 0;
        o.runFlags = on ? (o.runFlags | OSTREL_RUN_POSITION_CACHE) : (o.runFlags & ~OSTREL_RUN_POSITION_CACHE);
    }
    // Copied even when the option is absent, so the cube header agrees with a run flag that was
    // set earlier. The state cache below works the same way.
    state->cubeHeader.cacheFlags.positions = (o.runFlags & OSTREL_RUN_POSITION_CACHE) != 0;
    if (twvSlotGiven(node, 86)) {
        bool on = twvSlotInt(node, 86, 0) != 0;
        o.runFlags = on ? (o.runFlags | OSTREL_RUN_STATE_CACHE) : (o.runFlags & ~OSTREL_RUN_STATE_CACHE);
    }
    state->cubeHeader.cacheFlags.states = (o.runFlags & OSTREL_RUN_STATE_CACHE) != 0;

    // The override comes first, then the statement's value, then what an earlier call left, then
    // the "unset" sentinel. A plain 0 here means nothing was decided yet, which is why a given 0
    // is stored as RGRD_MEMLIMIT_ZERO.
    int32_t& memLimit = state->runOptions.workerMemLimit;
    if (twvSlotGiven(node, 97)) {
        int32_t v = twvSlotInt(node, 97, 0);
        memLimit = v == 0 ? RGRD_MEMLIMIT_ZERO : v;
    } else if (memLimit == 0) {
        memLimit = RGRD_MEMLIMIT_UNSET;
    }
    if (state->overrideValues.memCap != 0) memLimit = state->overrideValues.memCap;

    if (state->overrideValues.baseCell != 0 && kind == TWV_TASK_DISTRIBUTE) o.baseCell = 1;

    if (twvSlotGiven(node, 87)) {
        int32_t v = twvSlotInt(node, 87, 0);
        // For a stress cube repricing is switched off whatever was asked, with a message if it was
        // asked for.
        if (state->cubeInfo.cubeKind == 2 && state->cubeLevels.kind == 2) {
            state->runOptions.repriceMtm = 0;
            if (v != 0) xpmlog(TWV_MSG_GROUP, 2177, nullptr);
        } else {
            state->runOptions.repriceMtm = v;
        }
        // Must come after the assignment above: a STRESS run with a market table and the base cell
        // needs repricing, so a 0 from either branch is raised to 1 and reported.
        if (kind == TWV_TASK_STRESS && state->marketData.marketTable != nullptr && o.baseCell != 0 &&
            state->runOptions.repriceMtm == 0) {
            state->runOptions.repriceMtm = 1;
            xpmlog(TWV_MSG_GROUP, 2549, nullptr);
        }
    }

    if (twvSlotGiven(node, 94)) {
        if (kind != TWV_TASK_PRICE) {
            xpmlog(TWV_MSG_GROUP, 2045, nullptr);
        } else if ((o.runFlags & OSTREL_RUN_STATES_TABLE) == 0) {
            // The option needs a PRICE run and a named cube, and each miss has its own message.
            // With a states table it is passed over silently.
            if (state->stmtTexts.cubeName == nullptr) {
                xpmlog(TWV_MSG_GROUP, 2044, nullptr);
            } else if (twvSlotInt(node, 94, 1) == 0) {
                o.modeFlags |= OSTREL_MODE_NO_MKTSTATES;
            }
        }
    }

    // The first two file names mark runFlags and the next three modeFlags. The array's sixth entry
    // has no flag here.
    const char* const* cg = state->stmtTexts.codegenFile;
    if (cg[0] != nullptr) o.runFlags |= OSTREL_RUN_CODEGEN_FILE;
    if (cg[1] != nullptr) o.runFlags |= OSTREL_RUN_CODEGEN2_FILE;
    if (cg[2] != nullptr) o.modeFlags |= OSTREL_MODE_CODEGEN3_FILE;
    if (cg[3] != nullptr) o.modeFlags |= OSTREL_MODE_CODEGEN4_FILE;
    if (cg[4] != nullptr) o.modeFlags |= OSTREL_MODE_CODEGEN5_FILE;

    o.maxHorizon = twvSlotInt(node, 105, 0);
    if (o.maxHorizon <= 0) o.maxHorizon = OSTREL_DEFAULT_MAX_HORIZON;

    RgrdRunInfo& ri = state->runInfo;
    ri.traceback = twvSlotInt(node, 119, 0) != 0;
    ri.debugThread = twvSlotInt(node, 141, 0) != 0;
    ri.debugThreadLog = twvSlotInt(node, 143, 0) != 0;
    ri.debugThreadLock = twvSlotInt(node, 144, 0) != 0;
    ri.debugScenTrans = twvSlotInt(node, 145, 0) != 0;
    ri.debugThreadThreshold = twvSlotInt(node, 142, 1);

    TwvParseUserFilesArg(state, node);
    o.intervalAlign = twvSlotInt(node, 120, 0);

    int32_t batch = twvSlotInt(node, 139, 0);
    // 0 is the value when the option is absent and is accepted; a negative count ends the
    // procedure, so the disk-cache settings below are not reached.
    if (batch < 0) {
        xpmlog(TWV_MSG_GROUP, 2554, "%d", batch);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    state->runOptions.cfObsInBatch = batch;
    diskCaches(state, node);
}
