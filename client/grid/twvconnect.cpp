/*
** Grid mode and the connection to the grid: the grid-mode test of the two
** host variables, the grid's machine names, the node list reconciled with
** the node count, checked for duplicates and against the machines, the
** tables handed to the host bridge, ostrel started through the bridge or
** in this process, the character map and the handshake with the protocol
** version. Called by the run driver and the send sequences, once per run.
*/
#include <cstring>
#include <vector>
#include <cwchar>
#include <string>

#include "client/front/morvane.h"
#include "client/front/twvgridchk.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "client/scenario/versionlabels.h"
#include "qov/sup.h"
#include "qovext.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kRcFailed = 1012;
constexpr int32_t kRcNoMemory = 1016;
constexpr int64_t kHostVarBytes = 1024;
constexpr int32_t kLocaleChars = 60;
constexpr uint32_t kStoredCubeKinds = 0x9696u;   /* QUERY, CLEAN, STRESS, JOIN, REPAIR, PORTQUERY, REBALANCE, UPDATECUBE */
constexpr uint32_t kRunSubCubes = 0x80u;         /* run flag: several sub-cubes per node */
constexpr int32_t kTaskPrice = 0;
constexpr int32_t kTaskDistribute = 6;
constexpr int32_t kTaskRebalance = 12;
constexpr int32_t kTaskLoadValues = 13;
constexpr uint8_t kCharClassMulti = 2;
const char kTask[] = "TWV_CONNECT_TO_GRID";
constexpr int32_t kDefaultLimitSeconds = 3600; /* the grid job's time limit without "OSENV.QOVMPI_MAXRUNTIME" */

/* The grid job's time limit in seconds as the setting gives it to the job, before the grid reports it. */
int32_t settingLimit() {
    QOVHandle* h = Exported_QOVHandle;
    static const QOVChar kName[] = L"OSENV.QOVMPI_MAXRUNTIME";
    QOVChar text[33] = {};
    int64_t bytes = sizeof text - sizeof(QOVChar);
    if (h == nullptr || h->qovNameValueGet == nullptr ||
        h->qovNameValueGet(h, kName, static_cast<int64_t>(std::wcslen(kName)), QOV_NV_TEXT, text, &bytes) != QOV_OK)
        return kDefaultLimitSeconds;
    int64_t seconds = 0;
    for (int64_t i = 0; i < bytes / static_cast<int64_t>(sizeof(QOVChar)); ++i) {
        if (text[i] < '0' || text[i] > '9' || seconds > INT32_MAX / 10) return kDefaultLimitSeconds;
        seconds = seconds * 10 + (text[i] - '0');
    }
    return seconds > 0 ? static_cast<int32_t>(seconds) : kDefaultLimitSeconds;
}
const uint32_t kCharMap[2] = {0x06000000u, 0};

/* The output tables the bridge can take, in the order they are handed over, with their types. */
constexpr int32_t kOutputTypes[TWV_BRIDGE_OUTPUTS] = {TWV_DS_INSTVALS, TWV_DS_CASHFLOW, TWV_DS_ALLMIT,
                                                      TWV_DS_ALLPRICE, TWV_DS_ALLSCORE, TWV_DS_SCENTRANS,
                                                      TWV_DS_SIMVAL2, TWV_DS_OBJMSGDS};
/* The input kinds of the four lists. */
constexpr int32_t kInputKinds[TWV_BRIDGE_INPUT_LISTS] = {TWV_DS_SCHEMADS, TWV_DS_BENCHDS, TWV_DS_ECONDS,
                                                         TWV_DS_PMX};

bool storedCubeKind(int32_t taskKind) {
    return taskKind >= 0 && taskKind < 32 && ((kStoredCubeKinds >> taskKind) & 1u) != 0;
}

/* True when host variable name is set: found, and not empty without one quote at either end. */
bool hostVariableSet(const char* name) {
    char buf[kHostVarBytes];
    int64_t len = 0;
    if (wzosvar(name, -1, buf, sizeof buf, &len) != QOV_OK || len <= 0) return false;
    int64_t b = 0, e = len;
    if (e > b && (buf[e - 1] == '\'' || buf[e - 1] == '"')) --e;
    if (e > b && (buf[b] == '\'' || buf[b] == '"')) ++b;
    return e - b > 0;
}

size_t wideLength(const QOVChar* s) { return s == nullptr ? 0 : std::wcslen(s); }

/* Length of a name up to its first dot (the whole name without one). */
/* True when s is an IPv4 address in dotted form (four numbers of 1 to 3 digits). */
bool ipv4Literal(const QOVChar* s, size_t n) {
    int32_t parts = 1, digits = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == L'.') {
            if (digits == 0 || ++parts > 4) return false;
            digits = 0;
        } else if (s[i] >= L'0' && s[i] <= L'9') {
            if (++digits > 3) return false;
        } else {
            return false;
        }
    }
    return parts == 4 && digits > 0;
}

/*
** Length of a name's short form, up to its first dot. An IPv4 address is
** its own short form: 10.0.0.2 and 10.0.0.3 are two machines, not the
** machine "10".
*/
size_t shortLength(const QOVChar* s, size_t n) {
    if (ipv4Literal(s, n)) return n;
    for (size_t i = 0; i < n; ++i)
        if (s[i] == L'.') return i;
    return n;
}

bool sameText(const QOVChar* a, size_t an, const QOVChar* b, size_t bn) {
    return an == bn && std::wmemcmp(a, b, an) == 0;
}

/* A name for messages: its part before the first dot, in narrow characters. */
std::string shownName(const QOVChar* s) {
    const size_t n = shortLength(s, wideLength(s));
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s[i] > 0 && s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

/* A zero-filled block from the state's pool. */
void* poolAlloc(RGRDStr* state, size_t bytes) {
    QOVPool* p = state->procPool;
    return p != nullptr ? p->alloc(p, bytes, QOV_ALLOC_ZERO) : nullptr;
}

/* A wide copy of a narrow name, widened byte by byte, from the state's pool. */
QOVChar* widenedCopy(RGRDStr* state, const char* s) {
    const size_t n = s != nullptr ? std::strlen(s) : 0;
    QOVChar* w = static_cast<QOVChar*>(poolAlloc(state, (n + 1) * sizeof(QOVChar)));
    if (w == nullptr) return nullptr;
    for (size_t i = 0; i < n; ++i) w[i] = static_cast<unsigned char>(s[i]);
    return w;
}

[[noreturn]] void failWithRow(RGRDStr* state, int32_t code) {
    TwvProgressRow(state, kTask, "TWV_CONNECT_TO_GRID_ERR", 4017, 2, 2, 1);
    HandleXexit(state, code, 0);
}

/* The NODEINFO names become the node list when none is built yet (room for the head entry). */
void takeNodeInfoNames(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    const int32_t n = state->gridSetup.workerCount;
    if (g.nodeList != nullptr || n <= 0 || state->gridSetup.workers == nullptr) return;
    g.nodeList = static_cast<QOVChar**>(poolAlloc(state, (static_cast<size_t>(n) + 1) * sizeof(QOVChar*)));
    if (g.nodeList == nullptr) {
        xpmlog(kGroup, 296, nullptr);
        HandleXexit(state, kRcNoMemory, 0);
    }
    for (int32_t i = 0; i < n; ++i) g.nodeList[i] = state->gridSetup.workers[i];
    g.nodeInfoCount = n;
}

/* Step c: reconcile the node-information count with the node count and append the head entry. */
void reconcileNodeList(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    if (g.nodeInfoCount <= 0) return;
    int32_t& nodes = state->nodesRequested;
    if (nodes == -1) {
        xpmlog(kGroup, 497, "%d", g.nodeInfoCount);
        nodes = g.nodeInfoCount;
    } else if (nodes < 1 || nodes > g.nodeInfoCount) {
        xpmlog(kGroup, 458, "%d %d", nodes, g.nodeInfoCount);
        HandleXexit(state, kRcFailed, 0);
    } else if (nodes < g.nodeInfoCount) {
        xpmlog(kGroup, 496, "%d %d", nodes, g.nodeInfoCount);
        g.nodeInfoCount = nodes;
    }
    const char* head = g.headNode != nullptr ? g.headNode : state->gridSetup.nodeInfoRootNode;
    QOVChar* entry = nullptr;
    if (head != nullptr) {
        entry = widenedCopy(state, head);
    } else if (g.hdfsInUse || g.pembInput) {
        entry = widenedCopy(state, "");
    } else {
        xpmlog(kGroup, 677, nullptr);
        HandleXexit(state, kRcFailed, 0);
    }
    if (entry == nullptr) {
        xpmlog(kGroup, 296, nullptr);
        HandleXexit(state, kRcNoMemory, 0);
    }
    g.nodeList[g.nodeInfoCount] = entry;
    g.nodeListCount = g.nodeInfoCount + 1;
}

/* Step d: duplicate Captains; an error for a stored cube, else the later ones are dropped. */
void dropDuplicateNodes(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    const int32_t captains = g.nodeListCount - 1;
    if (captains < 1) return;
    const bool stored = storedCubeKind(state->taskKind);
    int32_t distinct = 0;
    for (int32_t i = 0; i < captains; ++i) {
        bool duplicate = false;
        for (int32_t k = 0; k < distinct && !duplicate; ++k) {
            if (!TwvNodeNamesDuplicate(g.nodeList[k], g.nodeList[i])) continue;
            duplicate = true;
            if (stored) {
                if (wideLength(g.nodeList[k]) == 0 && wideLength(g.nodeList[i]) == 0)
                    xpmlog(kGroup, 2166, "%s", g.cubeName != nullptr ? g.cubeName : "");
                else
                    xpmlog(kGroup, 680, "%s", shownName(g.nodeList[i]).c_str());
                failWithRow(state, kRcFailed);
            }
        }
        if (!duplicate) g.nodeList[distinct++] = g.nodeList[i];
    }
    if (distinct == captains) return;
    if (distinct == 0) {
        xpmlog(kGroup, 679, nullptr);
        failWithRow(state, kRcFailed);
    }
    xpmlog(kGroup, 676, "%d %d", state->nodesRequested, distinct);
    g.nodeList[distinct] = g.nodeList[captains];
    for (int32_t i = distinct + 1; i <= captains; ++i) g.nodeList[i] = nullptr;
    state->nodesRequested = distinct;
    g.nodeInfoCount = distinct;
    g.nodeListCount = distinct + 1;
}

/* Steps e and k: the node list against the grid's machines; false when the check failed. */
bool checkNodesAgainstGrid(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    QOVChar** machines = nullptr;
    int32_t count = 0;
    if (getEnumMachineList(state, &machines, &count, nullptr) != 0) return true;
    return compareNodeListToGrid(state, g.nodeList, g.nodeListCount, count, machines, nullptr, 0) == 0;
}

/* Step i: the output tables whose bridge switch is set. */
void handOutputs(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    for (int32_t i = 0; i < TWV_BRIDGE_OUTPUTS; ++i) {
        TwvBridgeOutputRef& o = g.outputs[i];
        const bool wanted = kOutputTypes[i] == TWV_DS_INSTVALS ? o.table != nullptr && g.instValsMode == 1
                                                               : o.table != nullptr && o.forBridge;
        if (!wanted) continue;
        if (TwvBridgeOutput(o.table, kOutputTypes[i], 0) != QOV_OK) {
            xoclose(static_cast<XoTable*>(o.table), 0);
            o.table = nullptr;
            xpmlog(kGroup, 464, "%d", kOutputTypes[i]);
            HandleXexit(state, kRcFailed, 0);
        }
        if (!g.usesPembEngine && TwvBridgeIsUsingPEMBEngine(state->procPool, o.table)) g.usesPembEngine = 1;
    }
}

/* Step j: the input tables marked for the bridge and not yet handed over. */
void handInputs(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    bool any = false, first = true;
    for (int32_t l = 0; l < TWV_BRIDGE_INPUT_LISTS; ++l) {
        for (TwvBridgeInputRef* e = g.inputs[l]; e != nullptr; e = e->next) {
            any = true;
            if (!e->forBridge || e->handedOver) continue;
            const int32_t number = e->number != nullptr ? *e->number : 0;
            if (TwvBridgeInput(state->procPool, e->table, kInputKinds[l], number, first ? 1 : 0) != QOV_OK) {
                xpmlog(kGroup, 471, "%.8s %.32s", e->libref, e->member);
                xoclose(static_cast<XoTable*>(e->table), 0);
                e->table = nullptr;
                HandleXexit(state, kRcFailed, 0);
            }
            e->handedOver = 1;
            first = false;
            /* a table opened only for the hand-over goes again: the nodes read it themselves */
            if (e->reserved[0] != 0) {
                xoclose(static_cast<XoTable*>(e->table), 0);
                e->table = nullptr;
            }
        }
    }
    if (!any) g.inputsPending = 0;
}

/* Step 2: the grid connection, when none exists yet. */
void connectOnGrid(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    QovsSessionBlock* block = wsesblk();
    if (block != nullptr) block->gridValue = 0;
    const bool stored = storedCubeKind(state->taskKind);
    if (stored) {
        const int32_t per = g.subCubeCount > 0 ? g.subCubeCount : 1;
        const int32_t take = (state->options.runFlags & kRunSubCubes) != 0 ? per : 1;
        for (int32_t node = 0; node <= state->nodesInUse && g.cubeMachines != nullptr; ++node)
            for (int32_t s = 0; s < take; ++s) {
                const int32_t at = node * per + s;
                if (at < g.cubeMachineCount && g.cubeMachines[at].hdfsMark > 0) g.hdfsInUse = 1;
            }
    } else {
        takeNodeInfoNames(state);
        reconcileNodeList(state);
    }
    dropDuplicateNodes(state);
    if (!stored && !g.hdfsInUse && !g.pembInput && g.nodeListCount > 0 && !checkNodesAgainstGrid(state))
        HandleXexit(state, kRcFailed, 0);
    state->nodesInUse = state->nodesRequested;

    TwvBridgeInit(nullptr, nullptr);
    xytexit(EndofTask2);
    state->endOfTask2 = EndofTask2;
    if (TwvBridgePerformance(state->nodesRequested, state->options.threadsPerNode, g.hdfsInUse) != QOV_OK) {
        xpmlog(kGroup, 465, nullptr);
        failWithRow(state, kRcFailed);
    }
    handOutputs(state);
    if (g.inputsPending) handInputs(state);

    QovGridChannel* ch = nullptr;
    QovStatus started;
    if (g.pembInput) {
        started = TwvBridgeLoadGrid(&ch, nullptr, -1, g.hdfsInUse);
    } else if (g.nodeListCount == 0) {
        started = TwvBridgeLoadGrid(&ch, nullptr, 0, g.hdfsInUse);
    } else {
        if (g.usesPembEngine && !stored) xpmlog(kGroup, 463, nullptr);
        started = TwvBridgeLoadGrid(&ch, g.nodeList, g.nodeListCount, g.hdfsInUse);
        if (started != QOV_OK) checkNodesAgainstGrid(state);
    }
    /* the machine check of CHECK_GRIDIO_FILENAME: a failure is only reported, and the run goes on */
    const char* checkPath = state->stmtTexts.codegenFile[5];
    if (checkPath != nullptr && checkPath[0] != '\0') {
        const size_t n = std::strlen(checkPath);
        std::vector<QOVChar> wide(checkPath, checkPath + n);
        if (TwvCheckGridIO(wide.data(), static_cast<int64_t>(n)) != 0) xpmlog(kGroup, 466, "%s", checkPath);
    }
    if (started != QOV_OK) {
        if (started == QOVG_S_TIMEOUT) xpmlog(kGroup, 2191, "%s %d", TwvGetTaskName(state), settingLimit());
        xpmlog(kGroup, 466, nullptr);
        failWithRow(state, kRcFailed);
    }
    /* the count the grid started with: without a node list or NODES= only its start decides it */
    int32_t startedNodes = state->nodesRequested;
    if (TwvBridgeGetNumNodes(&startedNodes) != QOV_OK || startedNodes < 1) startedNodes = state->nodesRequested;
    xpmlog(kGroup, 854, "%d", startedNodes);
    state->runInfo.gridStartTime = wttinfo();
    state->gridChannel = ch;
    if (ch != nullptr) state->gridConnected = 1;
}

/* Step 3: ostrel in this process on the run's channel, with one node. */
void startInProcess(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    int32_t* index = static_cast<int32_t*>(poolAlloc(state, 8));
    if (index == nullptr) {
        xpmlog(kGroup, 3005, nullptr);
        failWithRow(state, kRcNoMemory);
    }
    index[0] = 1;
    g.machineIndex = index;
    state->nodesRequested = 1;
    state->nodesInUse = 1;
    /* one of the two grid variables alone looks like a grid run that silently is not one: say why */
    const bool host = hostVariableSet("GRIDHOST"), install = hostVariableSet("GRIDINSTALLLOC");
    if (host != install) xpmlog(kGroup, 5081, "%s", host ? "GRIDINSTALLLOC" : "GRIDHOST");
    xpmlog(kGroup, 89, "%d", state->options.threadsPerNode);
    QovGridChannel* ch = state->gridChannel;
    const QovStatus st = ch != nullptr ? ch->startExtension(ch, L"ostrel", 6, 1) : TWV_S_FAILED;
    if (st != QOV_OK) {
        xpmlog(kGroup, 10, "0x%08X", st);
        failWithRow(state, kRcFailed);
    }
    state->gridConnected = 1;
}

/* Step 5: the handshake. Only 8806 goes on; the locale's name follows it. */
void handshake(RGRDStr* state) {
    QovGridChannel* ch = state->gridChannel;
    const int32_t hello[2] = {TWV_WORD_HELLO, TWV_PROTOCOL_VERSION};
    ch->write(ch, &hello[0], 4);
    ch->write(ch, &hello[1], 4);
    int32_t answer = 0;
    if (TwvSafeGridRead(ch, &answer, 4, intmap) != QOV_OK) {
        xpmlog(kGroup, 138, nullptr);
        failWithRow(state, kRcFailed);
    }
    if (answer == TWV_WORD_OK) {
        if (TwvReadJournalsFromGrid(state) != 0) {
            xpmlog(kGroup, 180, nullptr);
            failWithRow(state, kRcFailed);
        }
        const QOVLocale* loc = nullptr;
        int32_t n = 0;
        uint32_t name[kLocaleChars] = {};
        if (wztxgrlh(&loc) == QOV_OK && loc != nullptr && loc->name != nullptr) {
            for (; n < kLocaleChars && loc->name[n] != 0; ++n) name[n] = static_cast<uint32_t>(loc->name[n]);
        }
        ch->write(ch, &n, 4);
        if (n > 0) ch->write(ch, name, static_cast<int64_t>(n) * 4);
        return;
    }
    if (answer == TWV_WORD_MISMATCH) {
        int32_t version = 0;
        TwvSafeGridRead(ch, &version, 4, intmap);
        xpmlog(kGroup, 124, "%s %d %s %d", GetProtocolVersionName(version), version,
               GetProtocolVersionName(TWV_PROTOCOL_VERSION), TWV_PROTOCOL_VERSION);
        if (version >= TWV_MISMATCH_JOURNAL_VERSION && TwvReadJournalsFromGrid(state) != 0) xpmlog(kGroup, 180, nullptr);
        failWithRow(state, kRcFailed);
    }
    xpmlog(kGroup, 138, "%d", answer);
    if (TwvReadJournalsFromGrid(state) != 0) xpmlog(kGroup, 180, nullptr);
    failWithRow(state, kRcFailed);
}

}  // namespace

/* ================================================================ Names */

bool TwvNodeNamesDuplicate(const QOVChar* a, const QOVChar* b) {
    const size_t an = wideLength(a), bn = wideLength(b);
    if (sameText(a, an, b, bn)) return true;
    const size_t as = shortLength(a, an), bs = shortLength(b, bn);
    if (as == an && bs == bn) return false;
    return sameText(a, as, b, bs);
}

bool TwvNodeMatchesMachine(const QOVChar* node, const QOVChar* machine) {
    const size_t nn = wideLength(node), mn = wideLength(machine);
    const size_t ns = shortLength(node, nn), ms = shortLength(machine, mn);
    if (sameText(node, ns, machine, mn)) return true;
    if (ns < nn) return sameText(node, nn, machine, mn);
    return sameText(node, nn, machine, ms);
}

/* ============================================================== Grid mode */

int32_t ActuallyUsingGrid(RGRDStr*) {
    return hostVariableSet("GRIDINSTALLLOC") && hostVariableSet("GRIDHOST") ? 1 : 0;
}

/*
** The grid's machine names into *list and *count, kept in the state record
** after the first call. 0, or 1 (with a message) when the grid is not in
** use or gives none.
*/
int32_t getEnumMachineList(RGRDStr* state, QOVChar*** list, int32_t* count, void*) {
    if (list == nullptr || count == nullptr) return 1;
    *list = nullptr;
    *count = 0;
    if (state == nullptr || !ActuallyUsingGrid(state)) return 1;
    TwvGridClient& g = state->gridClient;
    if (g.machines != nullptr && g.machineCount > 0) {
        *list = g.machines;
        *count = g.machineCount;
        return 0;
    }
    QOVHandle* h = Exported_QOVHandle;
    QovGridChannel* ch = state->gridChannel;
    ExtensionRec* ext = nullptr;
    bool temporary = false;
    if (ch == nullptr) {
        /* the extension's name has 13 characters: a length of 12 would name another one */
        ext = h != nullptr ? h->qovExtensionLoad(h, L"qovempiclient", 13, state->procJournal, nullptr) : nullptr;
        if (ext == nullptr) {
            xpmlog(kGroup, 278, "%s", "QOVEMPICLIENT");
            return 1;
        }
        QovEmpiClientExt* e = reinterpret_cast<QovEmpiClientExt*>(ext);
        ch = e->create != nullptr ? e->create(e) : nullptr;
        if (ch == nullptr) {
            xpmlog(kGroup, 4, nullptr);
            h->qovExtensionRelease(h, ext);
            return 1;
        }
        temporary = true;
    }
    QOVChar** names = nullptr;
    int32_t n = 0;
    int32_t rc = 0;
    if (ch->enumMachines == nullptr || ch->enumMachines(ch, &names, &n) != QOV_OK || names == nullptr || n < 1) {
        xpmlog(kGroup, 456, nullptr);
        rc = 1;
    } else {
        QOVChar** copy = static_cast<QOVChar**>(poolAlloc(state, static_cast<size_t>(n) * sizeof(QOVChar*)));
        for (int32_t i = 0; copy != nullptr && i < n; ++i) {
            const size_t len = wideLength(names[i]);
            copy[i] = static_cast<QOVChar*>(poolAlloc(state, (len + 1) * sizeof(QOVChar)));
            if (copy[i] == nullptr) copy = nullptr;
            else std::wmemcpy(copy[i], names[i], len);
        }
        if (copy == nullptr) {
            xpmlog(kGroup, 296, nullptr);
            rc = 1;
        } else {
            g.machines = copy;
            g.machineCount = n;
            *list = copy;
            *count = n;
        }
    }
    if (temporary) {
        ch->destroy(ch);
        h->qovExtensionRelease(h, ext);
    }
    return rc;
}

/*
** Check each node of the list against the grid's machines (a short name
** matches its fully qualified form either way). A node that is no machine
** fails the check for the kinds that build a cube; a rebalance goes on
** without it; a stored cube goes on when parts of it live in HDFS.
** index (may be null) receives, per machine, the last node that matched it.
*/
int32_t compareNodeListToGrid(RGRDStr* state, QOVChar** nodes, int32_t nodeCount, int32_t machineCount,
                              QOVChar** machines, int32_t* index, int32_t headFirst) {
    if (nodes == nullptr || nodeCount < 1 || machines == nullptr || machineCount < 1) return 0;
    TwvGridClient& g = state->gridClient;
    if (headFirst && !TwvNodeMatchesMachine(nodes[nodeCount - 1], machines[0])) {
        xpmlog(kGroup, 914, "%s", shownName(nodes[nodeCount - 1]).c_str());
        return -1;
    }
    for (int32_t i = 0; i < nodeCount; ++i) {
        int32_t hit = -1;
        for (int32_t j = 0; j < machineCount && hit < 0; ++j)
            if (TwvNodeMatchesMachine(nodes[i], machines[j])) hit = j;
        if (hit >= 0) {
            if (index != nullptr) index[hit] = i;
            continue;
        }
        const std::string name = shownName(nodes[i]);
        const int32_t kind = state->taskKind;
        if (kind == kTaskPrice || kind == kTaskDistribute || kind == kTaskLoadValues) {
            xpmlog(kGroup, 411, "%s", name.c_str());
            if (g.pembInput) xpmlog(kGroup, 995, nullptr);
            return -1;
        }
        if (kind == kTaskRebalance) {
            xpmlog(kGroup, 3007, "%s", name.c_str());
            continue;
        }
        bool inHdfs = false;
        for (int32_t k = 0; k < g.cubeMachineCount && g.cubeMachines != nullptr; ++k)
            inHdfs = inHdfs || g.cubeMachines[k].hdfsMark > 0;
        if (!inHdfs) {
            xpmlog(kGroup, 715, "%s", name.c_str());
            return -1;
        }
        g.hdfsInUse = 1;
        xpmlog(kGroup, 671, "%s", name.c_str());
    }
    return 0;
}

/* ============================================================ Connecting */

void ConnectToGrid(RGRDStr* state) {
    TwvProgressRow(state, kTask, "TWV_CONNECT_TO_GRID_INIT", 4004, 1, 2, 0);
    TwvDebugTimingMessage0(state);
    const bool grid = ActuallyUsingGrid(state) != 0;
    if (grid && state->gridChannel == nullptr) connectOnGrid(state);
    else if (!grid && !state->gridConnected) startInProcess(state);
    if (state->gridChannel == nullptr) {
        xpmlog(kGroup, 466, nullptr);
        failWithRow(state, kRcFailed);
    }
    if (grid) {
        QovGridDataRep local{}, remote{};
        state->gridChannel->dataReps(state->gridChannel, &local, &remote);
        const bool one = (local.charClass == kCharClassMulti) != (remote.charClass == kCharClassMulti);
        TwvGridClient& g = state->gridClient;
        if (one && g.charMap == nullptr) {
            uint32_t* map = static_cast<uint32_t*>(poolAlloc(state, sizeof kCharMap));
            if (map != nullptr) std::memcpy(map, kCharMap, sizeof kCharMap);
            g.charMap = map;
        } else if (!one) {
            g.charMap = nullptr;
        }
    }
    handshake(state);
    TwvProgressRow(state, kTask, "TWV_CONNECT_TO_GRID_FINI", 4005, 2, 2, 0);
    TwvDebugTimingMessage(state, "Connecting_to_the_grid", 22);
}

namespace {

/*
** The grid job ended: quiet after a failed step, which has said why, so
** only a limit or a stopped machine is told. The grid in this process
** ends here too, so that its General's or Captain's failure fails the
** step as a node's failure does on the grid.
*/
int32_t endGridJob(RGRDStr* state, bool quiet) {
    if (state == nullptr || state->gridChannel == nullptr) return 0;
    /* what the exit handler would write at the end of the step, written now */
    TwvSendGridEndCode(state);
    QovGridChannel* ch = state->gridChannel;
    QovStatus end = QOV_OK;
    char machine[256] = {};
    ch->setOption(ch, QOVG_OPT_END_STATUS, reinterpret_cast<int64_t>(&end));
    ch->setOption(ch, QOVG_OPT_END_MACHINE, reinterpret_cast<int64_t>(machine));
    if (quiet) ch->setOption(ch, QOVG_OPT_END_QUIET, 1);
    ch->shutdown(ch);
    ch->destroy(ch);
    state->gridChannel = nullptr;
    /* nodes that stopped answering were ended at the job's time limit: the step says so */
    if (end == QOVG_S_TIMEOUT) xpmlog(kGroup, 2191, "%s %d", TwvGetTaskName(state), state->runInfo.maxRunTime);
    /* a machine that stopped answering its peers was noticed by them, and the job ended */
    if (end == QOVG_S_SILENT) xpmlog(kGroup, 5100, "%s %s", TwvGetTaskName(state), machine);
    return end == QOV_OK ? 0 : kRcFailed;
}

}  // namespace

int32_t TwvEndGridJob(RGRDStr* state) { return endGridJob(state, false); }

int32_t TwvEndFailedGridJob(RGRDStr* state) { return endGridJob(state, true); }
