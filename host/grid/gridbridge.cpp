/*
** The host bridge module: the client's way to start the grid extension on
** a grid. Its entry fills the session's 48-byte bridge record; the record's
** operations keep the performance settings (request 10), the node list
** (request 22) and the host variables (post 13), start the job through the
** installed grid launcher and abort it (post 35, or abort).
*/
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gridhost.h"

namespace {

constexpr int32_t kNodesMax     = 4096;   /* entries of a node list */
constexpr size_t  kNodeNameMax  = 255;    /* characters of one host name */
constexpr int32_t kAbortArgument = 12;    /* argument of request 35 */

/* The bridge's state behind a record. */
struct BridgeState {
    QovBridgePerformance     perf;           /* request 10 record */
    QovBridgeNodeList        nodeRec;        /* request 22 record handed to the client */
    std::vector<std::string> nodes;          /* node list taken from the last post of 22 */
    bool                     nodesPosted;    /* a list was posted */
    void*                    variables;      /* last post of 13 (the caller keeps it) */
    bool                     started;        /* a job was started */
};

/* The installed launcher and the kernel the bridge works for. */
std::mutex   gMu;
QovgLauncher gLauncher;
bool         gHaveLauncher = false;
std::atomic<QOVHandle*> gHandle{nullptr};

void bridgeMessage(QOVJournal* j, const std::wstring& text) {
    if (j == nullptr) {
        QOVHandle* h = gHandle.load();
        j = h == nullptr ? nullptr : h->defaultJournal;
    }
    if (j != nullptr && j->writeLine != nullptr)
        j->writeLine(j, QOV_LVL_ERROR, text.c_str(), static_cast<int64_t>(text.size()));
}

BridgeState* stateOf(QovBridgeRec* b) {
    if (b == nullptr || b->eyeCatcher != QOVG_BRIDGE_EYECATCHER) return nullptr;
    return static_cast<BridgeState*>(b->host);
}

/* A host name that may go into a launcher's argument vector. */
bool plainHostName(const std::string& s) {
    if (s.empty() || s.size() > kNodeNameMax || s[0] == '-' || s[0] == '.') return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

/*
** request(b, code, out record, 0): 10 gives the performance record, 22 the
** node-list record; 13 and 35 are post-only (QOV_S_UNSUPPORTED, *out null).
*/
QovStatus bridgeRequest(QovBridgeRec* b, int32_t code, void** out, int64_t) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    BridgeState* s = stateOf(b);
    if (s == nullptr) return QOV_S_BADARG;
    switch (code) {
    case QOVG_BRQ_PERFORMANCE:
        *out = &s->perf;
        return QOV_OK;
    case QOVG_BRQ_NODELIST:
        *out = &s->nodeRec;
        return QOV_OK;
    case QOVG_BRQ_VARIABLES:
    case QOVG_BRQ_ABORT:
        return QOV_S_UNSUPPORTED;
    default:
        return QOV_S_BADARG;
    }
}

/* Copy a posted node list (wide names) after checking every entry. */
QovStatus takeNodeList(BridgeState* s, const QovBridgeNodeList* r) {
    if (r->count < 0 || r->count > kNodesMax || (r->count > 0 && r->nodes == nullptr)) {
        bridgeMessage(nullptr, L"The grid node list has " + std::to_wstring(r->count) +
                                   L" entries, which is not a valid count.");
        return QOV_S_BADARG;
    }
    std::vector<std::string> nodes;
    for (int32_t i = 0; i < r->count; ++i) {
        const QOVChar* w = r->nodes[i];
        std::string name;
        for (size_t k = 0; w != nullptr && w[k] != 0 && k <= kNodeNameMax; ++k)
            name += w[k] > 0 && w[k] < 0x80 ? static_cast<char>(w[k]) : '?';
        /* the head entry may be empty: the bridge places the General */
        if (!(name.empty() && i == r->count - 1) && !plainHostName(name)) {
            bridgeMessage(nullptr, L"The grid node list entry " + std::to_wstring(i + 1) +
                                       L" is not a host name.");
            return QOV_S_BADARG;
        }
        nodes.push_back(name);
    }
    s->nodes = nodes;
    s->nodesPosted = true;
    return QOV_OK;
}

QovStatus launcherAbort(int32_t code) {
    std::lock_guard<std::mutex> g(gMu);
    if (!gHaveLauncher || gLauncher.abort == nullptr) return QOVG_S_NOLAUNCHER;
    return gLauncher.abort(gLauncher.self, code);
}

/*
** post(b, code, address of record pointer): 10 copies the settings, 22
** takes the node list, 13 keeps the variable list, 35 with argument 12
** aborts the started job.
*/
QovStatus bridgePost(QovBridgeRec* b, int32_t code, void** recordAddr) {
    BridgeState* s = stateOf(b);
    if (s == nullptr || recordAddr == nullptr) return QOV_S_BADARG;
    switch (code) {
    case QOVG_BRQ_PERFORMANCE:
        if (*recordAddr == nullptr) return QOV_S_BADARG;
        if (*recordAddr != &s->perf) s->perf = *static_cast<const QovBridgePerformance*>(*recordAddr);
        return QOV_OK;
    case QOVG_BRQ_NODELIST:
        if (*recordAddr == nullptr) return QOV_S_BADARG;
        return takeNodeList(s, static_cast<const QovBridgeNodeList*>(*recordAddr));
    case QOVG_BRQ_VARIABLES:
        s->variables = *recordAddr;
        return QOV_OK;
    case QOVG_BRQ_ABORT: {
        const int32_t arg = static_cast<int32_t>(reinterpret_cast<intptr_t>(*recordAddr));
        if (arg != kAbortArgument) return QOV_S_BADARG;
        return launcherAbort(-1);
    }
    default:
        return QOV_S_BADARG;
    }
}

/*
** The nodes to start: the posted list (Captains, then the head) unless the
** placement bit is set or none was posted; otherwise the machines of
** GRIDHOST: the Captains (the performance record's count, else one less
** than the machines, at least one) dealt over them in turn, and the head on
** the machine after the last Captain's when the list has one to spare, else
** on the first. Every node of a grid needs a machine of its own (the client
** refuses a grid that names one twice), so a list of m machines gives m - 1
** Captains and the General one each.
*/
QovStatus chooseNodes(QovBridgeRec* b, BridgeState* s, std::vector<std::string>* nodes) {
    if ((b->flags & QOVG_BRIDGE_PLACEMENT) == 0 && s->nodesPosted && s->nodes.size() >= 2) {
        *nodes = s->nodes;
        if (nodes->back().empty()) nodes->back() = (*nodes)[0];
        return QOV_OK;
    }
    std::vector<std::string> machines(kNodesMax);
    int32_t m = 0;
    if (qovg::gridHostNames(qovg::gridHostValue(gHandle.load()), machines.data(), kNodesMax, &m) != QOV_OK)
        return QOV_S_BADARG;
    for (int32_t i = 0; i < m; ++i) {
        if (!plainHostName(machines[i])) {
            bridgeMessage(nullptr, L"GRIDHOST names something that is not a host name.");
            return QOV_S_BADARG;
        }
    }
    if (m == 0) {
        bridgeMessage(nullptr, L"No grid nodes are known: GRIDHOST is not set and no node list was given.");
        return QOV_S_BADARG;
    }
    const int32_t captains = s->perf.nodeCount > 0 ? s->perf.nodeCount : (m > 1 ? m - 1 : 1);
    if (captains > kNodesMax - 1) return QOV_S_BADARG;
    nodes->clear();
    for (int32_t i = 0; i < captains; ++i) nodes->push_back(machines[i % m]);
    nodes->push_back(machines[captains < m ? captains : 0]);
    return QOV_OK;
}

/* start extension(b, wide name, length, 48-byte parameters, journal, out channel). */
QovStatus bridgeStart(QovBridgeRec* b, const QOVChar* name, int32_t nameLen, void*, QOVJournal* j,
                      QovGridChannel** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    BridgeState* s = stateOf(b);
    if (s == nullptr || name == nullptr || nameLen <= 0 || nameLen > 64) return QOV_S_BADARG;
    std::string ext;
    for (int32_t i = 0; i < nameLen; ++i) {
        const QOVChar c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return QOV_S_BADARG;
        ext += static_cast<char>(c);
    }
    std::vector<std::string> nodes;
    QovStatus st = chooseNodes(b, s, &nodes);
    if (st != QOV_OK) return st;
    std::vector<const char*> argv;
    for (const std::string& n : nodes) argv.push_back(n.c_str());
    QovgLaunchRequest req{};
    req.extension = ext.c_str();
    req.captains = static_cast<int32_t>(nodes.size()) - 1;
    req.threadsPerNode = s->perf.threadsPerNode;
    req.nodes = argv.data();
    req.nodeCount = static_cast<int32_t>(nodes.size());
    req.journal = j;
    QovgLauncher l{};
    {
        std::lock_guard<std::mutex> g(gMu);
        if (gHaveLauncher) l = gLauncher;
    }
    if (l.start == nullptr) {
        bridgeMessage(j, L"No grid launcher is available on this host.");
        return QOVG_S_NOLAUNCHER;
    }
    QOVHandle* h = gHandle.load();
    if (h == nullptr) return QOV_S_BADARG;
    st = l.start(l.self, h, &req, out);
    if (st == QOV_OK && *out == nullptr) st = QOV_S_FAILED;
    if (st == QOV_OK) s->started = true;
    /* the count the grid started with, which the performance record gives from now on */
    if (st == QOV_OK) s->perf.nodeCount = req.captains;
    return st;
}

/* There is no in-memory analytic server here: no table can be handed over. */
QovStatus bridgeTable(QovBridgeRec* b, void*, void*, int32_t, int32_t identifier, int32_t) {
    if (stateOf(b) == nullptr) return QOV_S_BADARG;
    bridgeMessage(nullptr, L"Table " + std::to_wstring(identifier) +
                               L" cannot go to an in-memory analytic server: none is available.");
    return QOV_S_UNSUPPORTED;
}

/* No table was handed over, so no output waits for the bridge. */
QovStatus bridgeReceiveOutput(QovBridgeRec* b, int32_t) {
    return stateOf(b) == nullptr ? QOV_S_BADARG : QOV_OK;
}

QovStatus bridgeAbort(QovBridgeRec* b, int32_t code) {
    if (stateOf(b) == nullptr) return QOV_S_BADARG;
    return launcherAbort(code);
}

const QovBridgeOps kOps = {bridgeRequest, bridgePost, bridgeStart, bridgeTable,
                           bridgeReceiveOutput, bridgeAbort};

}  // namespace

void qovg::bridgeBind(QOVHandle* h) { gHandle.store(h); }

void qovg::bridgeUnbind(QOVHandle* h) { gHandle.compare_exchange_strong(h, nullptr); }

extern "C" QovStatus qovg_set_launcher(const QovgLauncher* l) {
    std::lock_guard<std::mutex> g(gMu);
    if (l == nullptr) {
        gHaveLauncher = false;
        gLauncher = QovgLauncher{};
        return QOV_OK;
    }
    if (l->start == nullptr) return QOV_S_BADARG;
    gLauncher = *l;
    gHaveLauncher = true;
    return QOV_OK;
}

/*
** The entry: (re)initialise rec. A record that already carries our state
** keeps its allocation, but every connection starts afresh: the settings,
** the node list, the variables and the placement bit of the connection
** before are dropped, so that a start never runs on another run's nodes.
** The initialisation record must name the procedure.
*/
extern "C" QovStatus qovgbridge_entry(QovBridgeRec* rec, const QovBridgeInit* init) {
    if (rec == nullptr || init == nullptr || init->procName == nullptr || init->procNameLen <= 0)
        return QOV_S_BADARG;
    BridgeState* s = rec->eyeCatcher == QOVG_BRIDGE_EYECATCHER && rec->ops == &kOps
                         ? static_cast<BridgeState*>(rec->host)
                         : nullptr;
    if (s == nullptr) {
        s = new (std::nothrow) BridgeState{};
        if (s == nullptr) return QOV_S_NOMEM;
        rec->host = s;
    }
    s->perf = QovBridgePerformance{};
    s->nodeRec = QovBridgeNodeList{};
    s->nodes.clear();
    s->nodesPosted = false;
    s->variables = nullptr;
    s->started = false;
    rec->flags &= ~QOVG_BRIDGE_PLACEMENT;
    rec->eyeCatcher = QOVG_BRIDGE_EYECATCHER;
    rec->ops = &kOps;
    return QOV_OK;
}

extern "C" void qovg_bridge_release(QovBridgeRec* rec) {
    if (rec == nullptr || rec->eyeCatcher != QOVG_BRIDGE_EYECATCHER || rec->ops != &kOps) return;
    delete static_cast<BridgeState*>(rec->host);
    rec->host = nullptr;
    rec->ops = nullptr;
    rec->eyeCatcher = 0;
}
