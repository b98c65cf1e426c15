/*
** The option step (step 0) of the grid node: the options block and the
** option stream, read by the General from the client and broadcast item by
** item, taken alike by every Captain. GeneralTask and CaptainTask call it;
** the stream's int and double items serve the other steps too.
*/
#include "grid/node/ostrel_internal.h"

#include <cstring>
#include <cwchar>

#include "grid/cube/qovrhadoop.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"
#include "support/zfolder.h"

using namespace ostrelnode;

/* ========================================================= The option step */

namespace {

/* Rooms of the option texts. */
constexpr int32_t kAnalysisNameMax = 35;
constexpr int32_t kGridPathMax = 512;
constexpr int32_t kStreamTextMax = 4096;

}  // namespace

namespace ostrelnode {

// Once s->st holds an error the client is not read again, but the broadcast still goes out, with
// 0. The Captains cannot know of the failure and wait for one value per item; a skipped broadcast
// would shift all that follows. A failed count item thus arrives as 0 and its loop does not run on
// either side.
int32_t streamInt(Stream* s) {
    int32_t v = 0;
    if (s->st == QOV_OK) s->st = ostrelReadInt(s->g, &v);
    if (s->st != QOV_OK) v = 0;
    ostrelBcastInt(&v, ostrelTable()->generalRank);
    return v;
}

double streamDouble(Stream* s) {
    GridFunctionSlots* t = ostrelTable();
    double v = 0;
    if (s->st == QOV_OK) s->st = QOVReadFromClient(s->g->node->client, &v, 8, s->g->doubleMap);
    if (s->st != QOV_OK) v = 0;
    ostrel_MPI_Bcast(&v, 1, t->typeDouble, t->generalRank, t->commWorld);
    return v;
}

}  // namespace ostrelnode

namespace {

/* The run label of step 0 (32 characters) kept in the node without its trailing blanks. */
void keepRunLabel(NodeState* ns, const char* label) {
    // The 32 characters may fill the field with no terminator, hence the bounded length. 'RUN1'
    // and 28 blanks give n = 4; a label of blanks gives an empty string. runLabel needs 33 bytes.
    size_t n = strnlen(label, 32);
    while (n > 0 && label[n - 1] == ' ') --n;
    memcpy(ns->runLabel, label, n);
    ns->runLabel[n] = 0;
}

/* Fixed-width characters read with the character map and broadcast as bytes. */
void streamChars(Stream* s, char* out, int32_t n) {
    GridFunctionSlots* t = ostrelTable();
    if (s->st == QOV_OK) s->st = QOVReadFromClient(s->g->node->client, out, n, s->g->charMap);
    if (s->st != QOV_OK) memset(out, 0, static_cast<size_t>(n));
    ostrel_MPI_Bcast(out, n, t->typeByte, t->generalRank, t->commWorld);
}

/*
** A text: int32 L and L characters. A text longer than max (or than the
** room of out, cap bytes with its terminator) is read and dropped and
** fails the step; the length broadcast is -1 whenever no text follows.
*/
int32_t streamText(Stream* s, char* out, int32_t cap, int32_t max) {
    // Two broadcasts at most: the length, then, when it is positive, the characters. takeText
    // branches on the same length, so a positive value sent first binds this side to send the
    // second. out is left untouched when the result is 0 or -1, so a caller must go by the
    // returned length.
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = s->g->node;
    int32_t len = -1;
    if (s->st == QOV_OK) s->st = ostrelReadInt(s->g, &len);
    // With a max of 35, a length of 40 is drained from the client, told in the journal and sent on
    // as -1. s->st then holds the error, so later items are no longer read but go out as zeros.
    if (s->st == QOV_OK && len > max) {
        QOVReadFromClient(ns->client, nullptr, len, nullptr);
        nodeError(ns, L"An option text of %d characters is longer than the %d the grid takes.", len, max);
        s->st = QOV_S_BADARG;
    }
    if (s->st != QOV_OK || len < 0) len = -1;
    if (len > 0 && (out == nullptr || len >= cap)) {
        QOVReadFromClient(ns->client, nullptr, len, nullptr);
        s->st = out == nullptr ? QOV_S_NOMEM : QOV_S_BADARG;
        len = -1;
    }
    ostrelBcastInt(&len, t->generalRank);
    if (len <= 0) return len;
    // The length is out by now, so the characters must be broadcast even if this read fails. The
    // terminator fits because len < cap was checked above.
    if (s->st == QOV_OK) s->st = QOVReadFromClient(ns->client, out, len, s->g->charMap);
    out[len] = 0;
    ostrel_MPI_Bcast(out, len, t->typeChar, t->generalRank, t->commWorld);
    return len;
}

}  // namespace

namespace ostrelnode {

/* The Captain's mirrors. */
int32_t takeInt() {
    // The General must be at the matching broadcast: takes and broadcasts pair by order alone, and
    // nothing in the message says which item it is.
    int32_t v = 0;
    ostrelBcastInt(&v, ostrelTable()->generalRank);
    return v;
}

double takeDouble() {
    GridFunctionSlots* t = ostrelTable();
    double v = 0;
    ostrel_MPI_Bcast(&v, 1, t->typeDouble, t->generalRank, t->commWorld);
    return v;
}

}  // namespace ostrelnode

namespace {

void takeBytes(void* out, int32_t n) {
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Bcast(out, n, t->typeByte, t->generalRank, t->commWorld);
}

/* A text into out (cap bytes); a longer one is taken whole and dropped (st 0x803FC009). */
int32_t takeText(NodeState* ns, char* out, int32_t cap, QovStatus* st) {
    GridFunctionSlots* t = ostrelTable();
    int32_t len = takeInt();
    if (len <= 0) return len;
    if (len >= cap || out == nullptr) {
        // The characters are on their way whether there is room or not, so they are taken with no
        // buffer, in the sender's pieces; otherwise the next take would meet this text.
        qovrSendRecvBcast(nullptr, len, t->typeChar, t->generalRank, -1, t->commWorld, ns->ownRank, st);
        // The transfer without a buffer reports OSTREL_S_NULLBUF, which here becomes the
        // bad-argument status. Any other error, an earlier one included, stays.
        if (*st == QOV_OK || *st == OSTREL_S_NULLBUF) *st = QOV_S_BADARG;
        return -1;
    }
    ostrel_MPI_Bcast(out, len, t->typeChar, t->generalRank, t->commWorld);
    out[len] = 0;
    return len;
}

/* Transcoders of the client's session encoding, from the host language service. */
void makeTranscoders(NodeState* ns) {
    // Call this only after the options block has arrived, as the encoding comes from it. Without
    // the service, or without one of its two entries, the transcoder concerned keeps the value it
    // had.
    QOVLangService* ls = Exported_QOVHandle->languageService;
    if (ls == nullptr) return;
    const int32_t enc = ns->options.nameEncoding;
    if (ls->toKernelCreate != nullptr) ns->toWide = ls->toKernelCreate(ls, enc, 0, 0);
    if (ls->fromKernelCreate != nullptr) ns->toNarrow = ls->fromKernelCreate(ls, enc, 0, 0);
}

/*
** Items 26 and 27 of the option stream: whether the distortion measures
** (26) and the user statistics (27) are asked for (positive) or their
** active marks are to be cleared (negative).
*/
void statListRequest(NodeState* ns, int32_t item, int32_t v) {
    uint8_t& flags = item == 26 ? ns->statsDesc.distortionFlags : ns->statsDesc.userStatFlags;
    if (v > 0) flags |= STATLIST_REQUESTED;
    if (v < 0) flags |= STATLIST_RESET;
}

/* Settings both roles derive from the block and the stream. */
void deriveSettings(NodeState* ns, int32_t postVarsItem, int32_t cubeCount, int32_t statesDiffer) {
    // Both roles run this on the same broadcast values, so they reach the same settings without
    // another message. It has to follow AllocateCubes and the items of cube 0; cubes is null when
    // that allocation failed, hence the test.
    const OSTREL_OPTIONS& o = ns->options;
    const CubeRecord* c0 = ns->cubes;
    ns->deltaNormal = c0 != nullptr && c0->StateGenMethod == 10;
    ns->skipStep2 = (o.runType == OSTREL_TASK_QUERY || o.runType == OSTREL_TASK_STRESS) &&
                    (o.runFlags & OSTREL_RUN_SUBCUBES) != 0 && cubeCount > 0 && statesDiffer != 0;
    // This turns queryStage into a plain yes or no. In genOptions it held the raw item 14 until
    // now, which is why that value is handed in separately.
    ns->queryStage =
        (o.runFlags & OSTREL_RUN_POSTVARS) != 0 || (o.modeFlags & OSTREL_MODE_POSTVARS2) != 0 || postVarsItem != 0;
    ns->allStates = (o.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 || ostrelTaskIn(o.runType, OSTREL_TASKS_BYPOS);
    ns->statsOnGeneral = !ns->allStates;
    ns->benchmarks = o.benchmarksPresent;
}

/* The state-count setting of the statistics (item 37). */
int32_t stateSetting(const NodeState* ns, int32_t states) {
    // For 1000 states the setting is 1 in a STRESS run, 1001 when the run goes by positions and
    // 1000 otherwise; STRESS is tested first and wins over the positions flag.
    if (ns->options.runType == OSTREL_TASK_STRESS) return 1;
    return (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 ? states + 1 : states;
}

/* The cube records: max(1, count), cube 0 taking the first-analysis items. */
QovStatus AllocateCubes(NodeState* ns, int32_t count) {
    // Cube 0 exists even for a count of 0 or less, since the first-analysis items need a home. On
    // a failed allocation cubes is null and base.cubeCount is not touched; both callers then carry
    // on with a scratch record.
    const int32_t n = count > 0 ? count : 1;
    ns->cubes = static_cast<CubeRecord*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(CubeRecord)));
    if (ns->cubes == nullptr) return QOV_S_NOMEM;
    ns->base.cubeCount = n;
    for (int32_t i = 0; i < n; ++i) {
        ns->cubes[i].index = i;
        ns->cubes[i].flag200 = (ns->options.modeFlags & OSTREL_MODE_LOAD_VALUES) != 0;
        ns->cubes[i].noStateSlice = (ns->options.modeFlags & OSTREL_MODE_NO_MKTSTATES) != 0;
    }
    return QOV_OK;
}

}  // namespace

/*
** The pricing threads of this node: the options block's count when the
** client gave one, else the count the launcher handed every node
** ("OSENV.QOVMPI_THREADS_PER_NODE", from the bridge's performance request);
** 0 when neither says.
*/
static int32_t pricingThreads(int32_t fromOptions) {
    if (fromOptions > 0) return fromOptions;
    QOVHandle* h = Exported_QOVHandle;
    static const QOVChar kName[] = L"OSENV.QOVMPI_THREADS_PER_NODE";
    QOVChar text[16];
    int64_t size = sizeof text;
    // size goes in as the room in bytes and is read back as the length in bytes, hence the
    // division below. Any status but QOV_OK counts as no setting.
    if (h == nullptr ||
        h->qovNameValueGet(h, kName, static_cast<int64_t>(wcslen(kName)), QOV_NV_TEXT, text, &size) != QOV_OK)
        return 0;
    int64_t v = 0;
    const int64_t chars = size / static_cast<int64_t>(sizeof(QOVChar));
    for (int64_t i = 0; i < chars; ++i) {
        // The bound is tested before the multiplication, so v never gets beyond 655359 and cannot
        // overflow however long the digits run. '16' gives 16; '65536' gets through the loop and
        // is turned to 0 at the return; '8x' gives 0 at the x.
        if (text[i] < L'0' || text[i] > L'9' || v > 65535) return 0;
        v = v * 10 + (text[i] - L'0');
    }
    return chars > 0 && v <= 65535 ? static_cast<int32_t>(v) : 0;
}

// Runs opposite cpnOptions, which takes the items in the order they are broadcast here; adding,
// moving or dropping one means the same change there. s.st keeps the first failure: from then on
// streamInt and its kin send zeros in place of client data, and the vote at the end tells the
// other nodes.
QovStatus genOptions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    Stream s{g, QOV_OK};
    /* item 0: the block, broadcast raw */
    s.st = QOVReadFromClient(ns->client, &ns->options, sizeof ns->options, OSTREL_OPTIONS_map);
    // A zeroed block gives both roles the same runType and flags, so after a failed read they
    // still choose the same items by them.
    if (s.st != QOV_OK) memset(&ns->options, 0, sizeof ns->options);
    ostrel_MPI_Bcast(&ns->options, sizeof ns->options, t->typeByte, G, t->commWorld);
    const OSTREL_OPTIONS& o = ns->options;
    ns->base.threadsPerNode = pricingThreads(o.threadsPerNode);
    int32_t cubeCount = 0;
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_OPTCUBES) && (o.runFlags & OSTREL_RUN_SUBCUBES) != 0)
        cubeCount = streamInt(&s); /* 1 */
    if (cubeCount < 0 && s.st == QOV_OK) s.st = QOV_S_BADARG;
    ns->cubeCountSent = cubeCount;
    QovStatus cubes = AllocateCubes(ns, cubeCount);
    CubeRecord scratch{};
    // If the cubes could not be allocated, items 2 to 8 still have to be broadcast, and scratch
    // gives them a place to go.
    CubeRecord* c0 = cubes == QOV_OK ? &ns->cubes[0] : &scratch;
    if (cubes != QOV_OK && s.st == QOV_OK) s.st = cubes;
    c0->firstSetting = streamInt(&s);                                                      /* 2 */
    c0->StateGenMethod = streamInt(&s);                                                    /* 3 */
    c0->riskFactors = streamInt(&s);                                                       /* 4 */
    streamText(&s, c0->analysisName, sizeof c0->analysisName, kAnalysisNameMax);           /* 5 */
    if (s.st == QOV_OK) s.st = QOVReadFromClient(ns->client, c0->interval, 48, g->intMap); /* 6 */
    ostrel_MPI_Bcast(c0->interval, 48, t->typeByte, G, t->commWorld);
    c0->analysisValues[0] = streamDouble(&s); /* 7 */
    c0->analysisValues[1] = streamDouble(&s); /* 8 */
    int32_t statesDiffer = 0;
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_STATES)) {
        ns->stateCount = streamInt(&s); /* 9 */
        if (ns->stateCount < 0 && s.st == QOV_OK) {
            nodeError(ns, L"The run cannot have %d market states.", ns->stateCount);
            s.st = QOV_S_BADARG;
        }
        if ((o.runFlags & OSTREL_RUN_SUBCUBES) != 0) { /* 10 */
            int32_t largest = 0;
            // Item 10 comes first from the client but is broadcast last, after 10a and 10b, which
            // is the order of the takes in cpnOptions. It is set to 0 below because its own read
            // may have succeeded before 10a or 10b failed.
            if (s.st == QOV_OK) s.st = ostrelReadInt(g, &largest);
            const int32_t logical = streamInt(&s); /* 10a */
            statesDiffer = streamInt(&s);          /* 10b */
            /* only the logical cubes of a comparison keep states of their own: sub-cubes of one cube share the deal */
            if (logical <= 0) statesDiffer = 0;
            if (s.st != QOV_OK) largest = 0;
            ostrelBcastInt(&largest, G);
            ns->secondTotal = largest;
        } else {
            ns->secondTotal = ns->stateCount;
            ostrelBcastInt(&ns->secondTotal, G);
        }
    }
    char label[33], numeraire[3];
    streamChars(&s, label, 32); /* 11 */
    keepRunLabel(ns, label);
    streamChars(&s, numeraire, 3); /* 12 */
    for (int32_t item = 13; item <= 21; ++item) {
        const int32_t v = streamInt(&s);
        if (item == 13) ns->nettingSetting = v;
        if (item == 14) ns->queryStage = ns->postPricingItem = v;
        if (item == 16) ns->hdfsCube = v;
        if (item == 17) ns->hdfsCopies = v;
        if (item == 16 && v != 0 && !IsHdfsAvailable()) {
            nodeError(ns, L"Failure storing cube to HDFS. The HDFS is not available for cube storage.");
            nodeError(ns,
                      L"One possible reason is that the "
                      L"specified ROOTNODE does not match the HDFS Name Node.");
            if (s.st == QOV_OK) s.st = QOV_S_BADARG;
        }
        if (item == 18) ns->activeCount = v;
        if (item == 19) ns->baseCaptain = v;
        if (item == 20) ns->replicationOverride = v;
        if (item == 21) ns->antithetic = v;
    }
    const int32_t postVars = ns->queryStage;
    streamDouble(&s); /* 22 */
    char text[kStreamTextMax];
    streamText(&s, text, sizeof text, kStreamTextMax - 1); /* 23 */
    if (streamInt(&s) != 0) {                              /* 24 */
        for (int32_t k = 0; k < 4; ++k) streamInt(&s);
        for (int32_t list = 0; list < 2; ++list) {
            const int32_t n = streamInt(&s);
            for (int32_t k = 0; k < n && s.st == QOV_OK; ++k) streamText(&s, text, sizeof text, kStreamTextMax - 1);
        }
        for (int32_t k = 0; k < 4; ++k) streamInt(&s);
    }
    /* 25: the active-Captain map, read here, broadcast as 0 and 1 */
    int32_t n = 0;
    if (s.st == QOV_OK) s.st = ostrelReadInt(g, &n);
    g->active = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    g->slots = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    g->activeList = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    if ((g->active == nullptr || g->slots == nullptr || g->activeList == nullptr) && s.st == QOV_OK) s.st = QOV_S_NOMEM;
    // Five entries for four Captains: the 20 bytes are drained, and with s.st in error the loop
    // below reads nothing and marks nobody active.
    if (s.st == QOV_OK && n != ns->captains) {
        nodeError(ns, L"The active-node map has %d entries for %d worker nodes.", n, ns->captains);
        QOVReadFromClient(ns->client, nullptr, n > 0 ? static_cast<int64_t>(n) * 4 : 0, nullptr);
        s.st = QOV_S_BADARG;
    }
    const bool lists = g->active != nullptr && g->slots != nullptr && g->activeList != nullptr;
    ns->firstActive = ns->captains;
    int32_t slot = 0;
    // Any value of 0 or more marks an active Captain. The values 0, -1, 3 give active 1, 0, 1,
    // slots 0, -1, 1, the list 0, 2, firstActive 0 and a count of 2, which replaces item 18. With
    // nobody active firstActive stays at captains, one past the last rank.
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t v = -1;
        if (s.st == QOV_OK) s.st = ostrelReadInt(g, &v);
        if (!lists) continue;
        g->active[r] = s.st == QOV_OK && v >= 0 ? 1 : 0;
        g->slots[r] = g->active[r] != 0 ? slot : -1;
        if (g->active[r] != 0) {
            g->activeList[slot++] = r;
            if (ns->firstActive == ns->captains) ns->firstActive = r;
        }
    }
    if (lists) ns->activeCount = slot;
    // One broadcast for each Captain, even when the lists are missing, for the Captains take
    // ns->captains flags in any case.
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t flag = lists ? g->active[r] : 0;
        ostrelBcastInt(&flag, G);
    }
    for (int32_t item = 26; item <= 32; ++item) {
        const int32_t v = streamInt(&s);
        if (item == 26 || item == 27) statListRequest(ns, item, v);
        if (item == 29) ns->slotFirst = v;
        if (item == 30) ns->slotLast = v;
        if (item == 31) ns->stressBatch = v;
        if (item == 32) ns->stressAllAtOnce = v;
    }
    /* 33: kept here; the task journal's message settings follow (none are kept) */
    if (s.st == QOV_OK) s.st = ostrelReadInt(g, &g->msgSetting);
    // A count of 0 makes the Captains' loop over the settings take nothing.
    int32_t settings = 0;
    ostrelBcastInt(&settings, G);
    ns->positionTotal = streamInt(&s);  /* 34 */
    ns->positionSecond = streamInt(&s); /* 35 */
    char gridPath[kGridPathMax + 1];
    streamText(&s, gridPath, sizeof gridPath, kGridPathMax); /* 36 */
    makeTranscoders(ns);
    // Worked out on the General and handed over, so the Captains take this number rather than
    // derive it.
    ns->statStateSetting = stateSetting(ns, ns->stateCount);
    ostrelBcastInt(&ns->statStateSetting, G); /* 37 */
    const int32_t extra = streamInt(&s);      /* 38 */
    for (int32_t k = 0; k < extra; ++k) streamDouble(&s);
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_IDVAR)) streamText(&s, text, sizeof text, kStreamTextMax - 1); /* 39 */
    int32_t sw[9];                                                                                          /* 40 */
    for (int32_t k = 0; k < 9; ++k) {
        sw[k] = 0;
        if (s.st == QOV_OK) s.st = ostrelReadInt(g, &sw[k]);
        /* the Captains take the switch as the client sent it; only the General has no logs */
        ostrelBcastInt(&sw[k], G);
        // The reset comes after the broadcast and so changes the General's copy alone; the
        // Captains keep a 1.
        if (k == 1 && sw[k] == 1) {
            if (!generic(ns))
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE,
                                 L"The debug thread capability on the root node is not supported in this release.", 0);
            sw[k] = 0;
        }
    }
    ns->base.diskCache = sw[7] == 1;
    ns->base.netDiskCache = sw[8] == 1;
    if (sw[8] == 1 && s.st == QOV_OK) s.st = qovtwvAllocDiskCacheFilesInit(&ns->base);
    deriveSettings(ns, postVars, cubeCount, statesDiffer);
    if ((o.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0) {
        const QovStatus util = checkUtilIOErr(ns);
        if (util != QOV_OK && s.st == QOV_OK) s.st = util;
    }
    if (sw[5] == 1 && ns->oneProcess != 0 && !generic(ns))
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE,
                         L"The debug scentrans capability is not supported for non-distributed mode in this release.",
                         0);
    if (sw[5] == 1 && ns->oneProcess == 0) NodeDebugScenTransSetup(ns, 1);
    // Journals come before the vote on both sides: cpnOptions calls journalToGeneral and then
    // votes. In this order a failure of the journals can still enter the vote.
    if (journalsToClient(g, 0) != QOV_OK && s.st == QOV_OK) s.st = QOV_S_BADARG;
    // A sum of 0 counts as success on all nodes. Otherwise the General gives up its own status for
    // TWVS1_CONTROLLED_STOP, even if the error was its own, and the failure word is written
    // instead of the good one.
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(s.st));
    QovStatus st = s.st;
    int32_t word = OSTREL_W_OK;
    if (sum != 0) {
        st = TWVS1_CONTROLLED_STOP;
        word = OSTREL_W_FAILED;
    }
    ostrelWriteInt(ns, word);
    return st;
}

// Slots count the active ranks in rising order, as on the General, so the two agree. The map 1, 0,
// 1 with own rank 2 gives the list 0, 2, slot 1, isActive 1, firstActive 0 and activeCount 2; with
// own rank 1 the slot stays -1 and isActive is 0. If either array is null, nobody counts as
// active.
void ProcessActiveCpnMap(CaptainNode* c, int32_t n) {
    NodeState* ns = c->node;
    int32_t slot = 0;
    ns->firstActive = ns->captains;
    c->slot = -1;
    for (int32_t r = 0; c->activeMap != nullptr && c->activeList != nullptr && r < n; ++r) {
        if (c->activeMap[r] == 0) continue;
        if (r == ns->ownRank) c->slot = slot;
        c->activeList[slot++] = r;
        if (ns->firstActive == ns->captains) ns->firstActive = r;
    }
    c->isActive = c->slot >= 0 ? 1 : 0;
    ns->activeCount = slot;
}

// Takes what genOptions broadcasts, in its order. A local failure is kept in st and the takes go
// on, because leaving early would strand the General's next broadcast. The work on folders,
// extensions and paths waits until the stream is through; the vote then joins the results.
QovStatus cpnOptions(CaptainNode* c) {
    NodeState* ns = c->node;
    QovStatus st = QOV_OK;
    /* the error journal first, so that every failure of the step is told */
    QOVHandle* h = Exported_QOVHandle;
    QOVJournalParams jp{};
    jp.pool = ns->base.pool;
    if (ns->errJnl == nullptr) h->qovJnlCreate(h, &jp, L"CaptainErrJnl", &ns->errJnl);
    takeBytes(&ns->options, sizeof ns->options);
    const OSTREL_OPTIONS& o = ns->options;
    ns->base.threadsPerNode = pricingThreads(o.threadsPerNode);
    int32_t cubeCount = 0;
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_OPTCUBES) && (o.runFlags & OSTREL_RUN_SUBCUBES) != 0)
        cubeCount = takeInt();
    ns->cubeCountSent = cubeCount;
    st = AllocateCubes(ns, cubeCount > 0 ? cubeCount : 0);
    CubeRecord scratch{};
    CubeRecord* c0 = st == QOV_OK ? &ns->cubes[0] : &scratch;
    c0->firstSetting = takeInt();
    c0->StateGenMethod = takeInt();
    c0->riskFactors = takeInt();
    takeText(ns, c0->analysisName, sizeof c0->analysisName, &st);
    takeBytes(c0->interval, 48);
    c0->analysisValues[0] = takeDouble();
    c0->analysisValues[1] = takeDouble();
    int32_t statesDiffer = 0;
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_STATES)) {
        ns->stateCount = takeInt();
        if ((o.runFlags & OSTREL_RUN_SUBCUBES) != 0) {
            // 10a and 10b arrive as the client sent them, so the rule for logical <= 0 has to be
            // repeated here. It bears on skipStep2 in deriveSettings, which must come out alike on
            // both sides.
            const int32_t logical = takeInt();
            statesDiffer = takeInt();
            if (logical <= 0) statesDiffer = 0;
        }
        ns->secondTotal = takeInt();
    }
    char label[33] = {}, numeraire[3];
    takeBytes(label, 32);
    takeBytes(numeraire, 3);
    memcpy(c->numeraire, numeraire, 3);
    keepRunLabel(ns, label);
    memcpy(c->runLabel, ns->runLabel, sizeof c->runLabel);
    int32_t postVars = 0;
    for (int32_t item = 13; item <= 21; ++item) {
        const int32_t v = takeInt();
        if (item == 14) postVars = ns->postPricingItem = v;
        if (item == 16) ns->hdfsCube = v;
        if (item == 17) ns->hdfsCopies = v;
        if (item == 18) ns->activeCount = v;
        if (item == 19) ns->baseCaptain = v;
        if (item == 20) ns->replicationOverride = v;
        if (item == 21) ns->antithetic = v;
    }
    takeDouble();
    char text[kStreamTextMax];
    takeText(ns, text, sizeof text, &st);
    if (takeInt() != 0) {
        for (int32_t k = 0; k < 4; ++k) takeInt();
        for (int32_t list = 0; list < 2; ++list) {
            const int32_t n = takeInt();
            for (int32_t k = 0; k < n; ++k) takeText(ns, text, sizeof text, &st);
        }
        for (int32_t k = 0; k < 4; ++k) takeInt();
    }
    c->activeMap = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    c->activeList = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
    if ((c->activeMap == nullptr || c->activeList == nullptr) && st == QOV_OK) st = QOV_S_NOMEM;
    for (int32_t r = 0; r < ns->captains; ++r) {
        const int32_t v = takeInt();
        if (c->activeMap != nullptr) c->activeMap[r] = v;
    }
    ProcessActiveCpnMap(c, ns->captains);
    for (int32_t item = 26; item <= 32; ++item) {
        const int32_t v = takeInt();
        if ((item == 26 || item == 27) && v > 0) c->userStatistics = 1;
        if (item == 26 || item == 27) statListRequest(ns, item, v);
        if (item == 29) ns->slotFirst = v;
        if (item == 30) ns->slotLast = v;
        /* the stress batch size (-1 adaptive) and whether one batch prices every position */
        if (item == 31) ns->stressBatch = v;
        if (item == 32) ns->stressAllAtOnce = v;
    }
    const int32_t settings = takeInt();
    for (int32_t k = 0; k < settings; ++k) takeInt();
    ns->positionTotal = takeInt();
    ns->positionSecond = takeInt();
    char gridPath[kGridPathMax + 1];
    const int32_t gridPathLen = takeText(ns, gridPath, sizeof gridPath, &st);
    makeTranscoders(ns);
    ns->statStateSetting = takeInt();
    const int32_t extra = takeInt();
    for (int32_t k = 0; k < extra; ++k) takeDouble();
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_IDVAR)) takeText(ns, text, sizeof text, &st);
    int32_t sw[9];
    for (int32_t k = 0; k < 9; ++k) sw[k] = takeInt();
    // sw[1] to sw[5] become entries 0 to 4. Unlike the General, the Captain keeps sw[1] as the
    // client sent it.
    for (int32_t k = 0; k < 5; ++k) ns->debugSwitches[k] = sw[k + 1];
    ns->base.diskCache = sw[7] == 1;
    ns->base.netDiskCache = sw[8] == 1;
    if (sw[8] == 1 && st == QOV_OK) st = qovtwvAllocDiskCacheFilesInit(&ns->base);
    if (o.marketRowWidth > 0) {
        c->stateRow = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(o.marketRowWidth) * 8));
        if (c->stateRow == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    }
    deriveSettings(ns, postVars, cubeCount, statesDiffer);
    /* the journals: the task journal on the base Captain only */
    if (ns->ownRank == ns->baseCaptain && ns->taskJnl == nullptr)
        h->qovJnlCreate(h, &jp, L"CaptainTaskJnl", &ns->taskJnl);
    if (c->compilerJnl == nullptr) h->qovJnlCreate(h, &jp, L"CaptainTaskCmpJnl", &c->compilerJnl);
    // Loaded once and kept in the node; without either extension the step fails, and without ioe
    // the path check below is passed over.
    if (ns->utilExt == nullptr) ns->utilExt = h->qovExtensionLoad(h, L"qoveutil", 8, ns->errJnl, nullptr);
    if (ns->ioe == nullptr)
        ns->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, ns->errJnl, nullptr));
    if ((ns->utilExt == nullptr || ns->ioe == nullptr) && st == QOV_OK) st = QOV_S_NOMEM;
    /* the work-file path must be there */
    const char* path = gridPathLen > 0 ? gridPath : o.filesPrefixLength > 0 ? o.filesPrefix : nullptr;
    const int32_t pathLen = gridPathLen > 0 ? gridPathLen : o.filesPrefixLength;
    if (path != nullptr && pathLen > 0 && pathLen <= kGridPathMax && ns->ioe != nullptr) {
        QOVChar wide[kGridPathMax + 1];
        // Through unsigned char, so that a byte such as 0xE9 becomes 233 and not a negative value
        // where char is signed.
        for (int32_t i = 0; i < pathLen; ++i) wide[i] = static_cast<unsigned char>(path[i]);
        wide[pathLen] = 0;
        /*
        ** The file information decides for the other run types; a run that
        ** writes there (and PRICE where the path exists) probes it as well.
        */
        const int32_t rt = o.runType;
        /*
        ** A run that writes a cube makes the folder of its FILESPREFIX= when it
        ** is missing ('cube/files', whose files go beside it), with every
        ** parent, so that a program runs from any folder.
        */
        bool made = true;
        // gridPathLen is 0 when no grid path was given; it is -1 once the General's step has
        // failed, and then no folder is made.
        if (gridPathLen == 0 &&
            (rt == OSTREL_TASK_PRICE || rt == OSTREL_TASK_DISTRIBUTE || rt == OSTREL_TASK_LOAD_VALUES)) {
            char folder[kGridPathMax + 2];
            std::memcpy(folder, path, static_cast<size_t>(pathLen));
            // 'cube/files' goes in as 'cube/files/' with a length of 11. No terminator is written,
            // so the length must be passed along.
            folder[pathLen] = '/';
            char failed[kGridPathMax + 2];
            const int32_t e = zmkfolderof(folder, pathLen + 1, failed, sizeof failed);
            if (e != 0) {
                made = false;
                if (generic(ns))
                    nodeError(ns, L"The folder '%ls' cannot be made: %hs.", QOVTWV_HIDDEN_PATH, std::strerror(e));
                else nodeError(ns, L"The folder '%hs' cannot be made: %hs.", failed, std::strerror(e));
            }
        }
        int64_t what = 0;
        // After a failed folder the path is not asked about. PRICE then skips the probe too, while
        // DISTRIBUTE and LOAD_VALUES still run it and take its answer in place of this one.
        QovStatus usable = made ? ns->ioe->pathInfo(ns->ioe, wide, pathLen, QOVIOE_INFO_KIND, &what) : QOV_S_BADARG;
        if (rt == OSTREL_TASK_DISTRIBUTE || rt == OSTREL_TASK_LOAD_VALUES ||
            (rt == OSTREL_TASK_STRESS && gridPathLen > 0) || (rt == OSTREL_TASK_PRICE && usable == QOV_OK))
            usable = CheckIOErrQOV(ns, wide, pathLen, usable == QOV_OK && what == QOVIOE_KIND_DIR ? 1 : 0);
        if (usable != QOV_OK) {
            if (generic(ns)) nodeError(ns, L"The user-specified grid path '%ls' is not available.", QOVTWV_HIDDEN_PATH);
            else nodeError(ns, L"The user-specified grid path '%.*hs' is not available.", pathLen, path);
            if (st == QOV_OK) st = QOV_S_BADARG;
        }
    }
    if ((o.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && checkUtilIOErr(ns) != QOV_OK) {
        char host[256] = {};
        ostrelTable()->hostName(host, sizeof host);
        qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR,
                         L"There was a problem with the utility file location on the machine '%.*hs'.", 0,
                         static_cast<int32_t>(strlen(host)), host);
    }
    journalToGeneral(c, JNL_NODE);
    // A failure on another node stops this one as well, and a Captain's own status gives way to
    // the controlled stop; its cause has to be in the journal by now.
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    if (sum != 0) return TWVS1_CONTROLLED_STOP;
    return st;
}
