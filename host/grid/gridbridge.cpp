/*
** The host bridge module: the client's way to start the grid extension on
** a grid. Its entry fills the session's 48-byte bridge record; the record's
** operations keep the performance settings (request 10), the node list
** (request 22) and the host variables (post 13), start the job through the
** installed grid launcher and abort it (post 35, or abort).
*/
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "gridhost.h"
#include "qov/ext/qovveos.h"
#include "qov/tables.h"

namespace {

constexpr int32_t kNodesMax     = 4096;   /* entries of a node list */
constexpr size_t  kNodeNameMax  = 255;    /* characters of one host name */
constexpr int32_t kAbortArgument = 12;    /* argument of request 35 */
constexpr int32_t kDirectionOut = 6;      /* a table handed over for output */
constexpr int32_t kDirectionIn = 1;       /* and for input */

/* An output table handed over: its rows come from the nodes' members of its id. */
struct HandedOutput {
    int32_t id;
    XoTable* table; /* the client's table, open for output; the bridge closes it */
};

/* The bridge's state behind a record. */
struct BridgeState {
    QovBridgePerformance     perf;           /* request 10 record */
    QovBridgeNodeList        nodeRec;        /* request 22 record handed to the client */
    std::vector<std::string> nodes;          /* node list taken from the last post of 22 */
    bool                     nodesPosted;    /* a list was posted */
    void*                    variables;      /* last post of 13 (the caller keeps it) */
    bool                     started;        /* a job was started */
    int32_t captains;                        /* of the started job */
    std::vector<HandedOutput> outputs;       /* not yet received */
    /* the outputs a receive dealt with: taken or left */
    std::vector<std::pair<XoTable*, int32_t>> received;
    std::string library;                    /* the directory of the handed input tables */
    std::map<int32_t, std::string> members; /* the handed input tables' members by instance id */
    std::string spool;                      /* the job's private directory of output members, or empty */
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

/* A text setting of h, plain characters only; empty when unset. */
std::string textSetting(QOVHandle* h, const wchar_t* name) {
    if (h == nullptr || h->qovNameValueGet == nullptr) return std::string();
    QOVChar buf[256];
    int64_t size = sizeof(buf);
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf, &size) != QOV_OK || size <= 0)
        return std::string();
    std::string out;
    for (int64_t i = 0; i < size / static_cast<int64_t>(sizeof(QOVChar)); ++i) {
        if (buf[i] < 0x20 || buf[i] > 0x7E) return std::string();
        out.push_back(static_cast<char>(buf[i]));
    }
    return out;
}

BridgeState* stateOf(QovBridgeRec* b) {
    if (b == nullptr || b->eyeCatcher != QOVG_BRIDGE_EYECATCHER) return nullptr;
    return static_cast<BridgeState*>(b->host);
}

void dropSpool(BridgeState* s);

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

/* Whether the launcher knows the started job is gone. */
bool launcherGone() {
    QovgLauncher l{};
    {
        std::lock_guard<std::mutex> g(gMu);
        if (gHaveLauncher) l = gLauncher;
    }
    return l.gone != nullptr && l.gone(l.self) != 0;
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
    /* the nodes' server component: the library of the handed inputs, a private place for the outputs */
    dropSpool(s);
    std::vector<std::string> settings;
    if (!s->library.empty()) settings.push_back(std::string(QOVVEOS_LIBRARY_ENV) + "=" + s->library);
    if (!s->members.empty()) {
        std::string list;
        for (const auto& [id, member] : s->members)
            list += (list.empty() ? "" : ";") + std::to_string(id) + "=" + member;
        settings.push_back(std::string(QOVVEOS_MEMBERS_ENV) + "=" + list);
    }
    if (!s->outputs.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quvirel-veos-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            bridgeMessage(j, L"No directory can be made for the tables the grid nodes write.");
            return QOV_S_FAILED;
        }
        s->spool = tmpl;
        settings.push_back(std::string(QOVVEOS_SPOOL_ENV) + "=" + s->spool);
    }
    std::vector<const char*> env;
    for (const std::string& e : settings) env.push_back(e.c_str());
    env.push_back(nullptr);
    QovgLaunchRequest req{};
    req.env = env.data();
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
    if (st == QOV_OK) s->captains = req.captains;
    return st;
}

/* The directory of the library of an open table, or empty. */
std::string libraryOf(XoTable* t) {
    XoLibInfo info{};
    if (xoinfo(t, XO_INFO_LIBREF, info.libref) != XO_OK || xhlinf2(&info) != XO_OK || info.path == nullptr ||
        info.pathLen <= 0 || info.path[0] == '(')
        return std::string();
    return std::string(info.path, static_cast<size_t>(info.pathLen));
}

/*
** table(b, table, parameters, direction, identifier, first): an output
** (6) is kept with its id until its rows are received; an input (1) names
** the library the nodes read by data name: every input of a job comes
** from one library.
*/
QovStatus bridgeTable(QovBridgeRec* b, void* table, void*, int32_t direction, int32_t identifier, int32_t) {
    BridgeState* s = stateOf(b);
    auto* t = static_cast<XoTable*>(table);
    if (s == nullptr || t == nullptr || identifier < 1) return QOV_S_BADARG;
    if (direction == kDirectionOut) {
        for (const HandedOutput& o : s->outputs)
            if (o.id == identifier) return QOV_S_BADARG;
        s->outputs.push_back({identifier, t});
        /* a table made where an earlier one was closed is not that one */
        for (size_t i = s->received.size(); i-- > 0;)
            if (s->received[i].first == t) s->received.erase(s->received.begin() + static_cast<long>(i));
        return QOV_OK;
    }
    if (direction != kDirectionIn) return QOV_S_BADARG;
    const std::string dir = libraryOf(t);
    if (dir.empty() || (!s->library.empty() && s->library != dir)) {
        bridgeMessage(nullptr, L"Table " + std::to_wstring(identifier) +
                                   L" cannot go to the server component: the nodes read every table of a run from one "
                                   L"library directory.");
        return QOV_S_UNSUPPORTED;
    }
    /* the member the nodes bind the instance to when they name none; only plain member names go */
    struct {
        int16_t length;
        char name[32];
    } member{};
    if (xoinfo(t, XO_INFO_MEMBER, &member) != XO_OK || member.length <= 0 || member.length > 32) return QOV_S_BADARG;
    std::string name(member.name, static_cast<size_t>(member.length));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return QOV_S_BADARG;
    if (name.empty()) return QOV_S_BADARG;
    s->library = dir;
    s->members[identifier] = name;
    return QOV_OK;
}

/* The job's private directory of output members, removed with what it holds. */
void dropSpool(BridgeState* s) {
    if (s->spool.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(s->spool, ec);
    s->spool.clear();
}

/*
** Forget the tables handed over and not received. They stay the client's
** until their rows are taken: a run that ends before that closes them with
** the step's other tables, so closing them here as well would close them
** twice.
*/
void dropOutputs(BridgeState* s) {
    s->outputs.clear();
    s->received.clear();
}

constexpr char kSpoolref[] = "QVEOSBRG";

/* Whether member is in the spool's library now. */
bool memberThere(const char* member) {
    XoTable* t = nullptr;
    const XoOpenBlock ob = xoDataOpenBlock(kSpoolref, 8, member, std::strlen(member), XO_MODE_READ);
    if (xoopen(&t, &ob) != XO_OK || t == nullptr) return false;
    xoclose(t, 0);
    return true;
}

/*
** The rows of one output: every node's member in rank order appended to
** the client's table with the columns of the first, each member removed
** after it was read; the table is closed. False with a message when a
** member cannot be read or the table does not take its columns.
*/
bool collect(BridgeState* s, const HandedOutput& o) {
    XoTable* out = o.table;
    XoVarList* binding = nullptr;
    XoRow row{};
    row.table = out;
    bool ok = true;
    for (int32_t r = 0; ok && r <= s->captains; ++r) {
        char member[XO_MEMBER_MAX + 1];
        std::snprintf(member, sizeof member, QOVVEOS_OUTPUT_MEMBER, o.id, r);
        XoTable* part = nullptr;
        const XoOpenBlock ob = xoDataOpenBlock(kSpoolref, 8, member, std::strlen(member), XO_MODE_READ);
        if (xoopen(&part, &ob) != XO_OK || part == nullptr) {
            ok = false;
            break;
        }
        int32_t count = 0;
        ok = xvallvr(part, &count) == XO_OK && count > 0;
        if (ok && binding == nullptr) {
            ok = xvputi(out, count, 32, &binding) == XO_OK;
            for (int32_t k = 1; ok && k <= count; ++k) {
                XoVarDesc d{};
                ok = xvname(part, k, &d) == XO_OK && xvputd(binding, &d, d.offset, nullptr, 0, 0, 0) == XO_OK;
            }
            ok = ok && xvpute(binding) == XO_OK;
        }
        while (ok && xybyget(part) == XO_OK) {
            xyvput(binding, part->record);
            ok = out->write(&row) == XO_OK;
        }
        xoclose(part, 1);
    }
    if (binding != nullptr) xvputt(binding);
    /* a table whose rows are all taken is closed here; one that failed stays the client's to close */
    const XoStatus closed = ok ? xoclose(out, 0) : XO_OK;
    if (!ok || closed != XO_OK)
        bridgeMessage(nullptr,
                      L"The rows of table " + std::to_wstring(o.id) + L" could not be taken from the grid nodes.");
    return ok && closed == XO_OK;
}

/* Seconds the bridge waits for the nodes' members of an output: the job's limit, else 600. */
int64_t waitLimitMs() {
    const std::string v = textSetting(gHandle.load(), L"OSENV.QOVMPI_MAXRUNTIME");
    const long long sec = v.empty() ? 0 : std::atoll(v.c_str());
    return (sec > 0 ? sec : 600) * 1000;
}

/*
** receive output(b, identifier): wait until every node of the job has
** ended the output of that identifier (each node's member is there), then
** take its rows into its table; no other output is touched, so one whose
** closing word the caller has not read yet keeps its rows out of its
** table. Identifier 0 waits for any output and takes every one that is
** complete. A node that went without ending an output, a job that is gone
** (its connection closed: a node killed outright leaves no mark), or a
** wait past the job's limit, fails; so does an identifier never handed
** over, or one already received or given back.
** 0 when no output was handed over and none is named.
*/
QovStatus bridgeReceiveOutput(QovBridgeRec* b, int32_t identifier) {
    BridgeState* s = stateOf(b);
    if (s == nullptr || identifier < 0) return QOV_S_BADARG;
    if (s->outputs.empty() && identifier == 0) return QOV_OK;
    bool named = identifier == 0;
    for (const HandedOutput& o : s->outputs) named = named || o.id == identifier;
    if (!named) {
        bridgeMessage(nullptr, L"Table " + std::to_wstring(identifier) +
                                   L" is not waiting for the grid nodes' rows; nothing is taken.");
        return QOV_S_BADARG;
    }
    if (s->spool.empty() ||
        xhlasn2(kSpoolref, nullptr, s->spool.c_str(), static_cast<int32_t>(s->spool.size()), 0, nullptr) != XO_OK)
        return QOV_S_FAILED;
    const std::string mark = s->spool + "/" + QOVVEOS_UNENDED_MARK;
    const int64_t deadline = qovg_clock_ms() + waitLimitMs();
    QovStatus st = QOV_S_FAILED;
    for (;;) {
        /* asked before the members are looked for: what a node wrote before the job went is still seen */
        const bool gone = launcherGone();
        std::vector<size_t> complete;
        for (size_t i = 0; i < s->outputs.size(); ++i) {
            if (identifier != 0 && s->outputs[i].id != identifier) continue;
            bool all = true;
            for (int32_t r = 0; all && r <= s->captains; ++r) {
                char member[XO_MEMBER_MAX + 1];
                std::snprintf(member, sizeof member, QOVVEOS_OUTPUT_MEMBER, s->outputs[i].id, r);
                all = memberThere(member);
            }
            if (all) complete.push_back(i);
        }
        if (!complete.empty()) {
            st = QOV_OK;
            for (size_t k = complete.size(); k-- > 0;) {
                const bool taken = collect(s, s->outputs[complete[k]]);
                if (!taken) st = QOV_S_FAILED;
                s->received.emplace_back(s->outputs[complete[k]].table,
                                         taken ? QOVG_BRIDGE_OUT_TAKEN : QOVG_BRIDGE_OUT_LEFT);
                s->outputs.erase(s->outputs.begin() + static_cast<long>(complete[k]));
            }
            break;
        }
        if (::access(mark.c_str(), F_OK) == 0) {
            bridgeMessage(nullptr,
                          L"A grid node ended without finishing a table it was writing; its rows are not taken.");
            break;
        }
        if (gone) {
            bridgeMessage(nullptr,
                          L"The grid job ended before its nodes finished the tables they were writing; their "
                          L"rows are not taken.");
            break;
        }
        if (qovg_clock_ms() > deadline) {
            bridgeMessage(nullptr, L"The grid nodes did not finish the tables they were writing in time.");
            break;
        }
        ::usleep(10000);
    }
    xhldas2(kSpoolref);
    return st;
}

QovStatus bridgeAbort(QovBridgeRec* b, int32_t code) {
    if (stateOf(b) == nullptr) return QOV_S_BADARG;
    return launcherAbort(code);
}

/*
** drop output(b, table): forget an output handed over whose rows are not
** to be taken (the grid's closing word said it is not whole); the nodes'
** members of its id are left to the spool's removal. The table stays the
** caller's.
*/
QovStatus bridgeDropOutput(QovBridgeRec* b, void* table) {
    BridgeState* s = stateOf(b);
    if (s == nullptr || table == nullptr) return QOV_S_BADARG;
    for (size_t i = 0; i < s->outputs.size(); ++i) {
        if (s->outputs[i].table != table) continue;
        s->outputs.erase(s->outputs.begin() + static_cast<long>(i));
        return QOV_OK;
    }
    return QOV_S_BADARG;
}

/*
** output state(b, table, out state): whether a table handed over still
** waits (a receive took other outputs only), was taken and closed, or was
** left to the caller because its rows could not be taken.
*/
QovStatus bridgeOutputState(QovBridgeRec* b, void* table, int32_t* state) {
    BridgeState* s = stateOf(b);
    if (s == nullptr || table == nullptr || state == nullptr) return QOV_S_BADARG;
    *state = QOVG_BRIDGE_OUT_UNKNOWN;
    for (const HandedOutput& o : s->outputs)
        if (o.table == table) *state = QOVG_BRIDGE_OUT_HANDED;
    for (const auto& [t, what] : s->received)
        if (t == table) *state = what;
    return QOV_OK;
}

const QovBridgeOps kOps = {bridgeRequest,       bridgePost,  bridgeStart,      bridgeTable,
                           bridgeReceiveOutput, bridgeAbort, bridgeDropOutput, bridgeOutputState};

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
    dropOutputs(s);
    dropSpool(s);
    s->library.clear();
    s->members.clear();
    s->captains = 0;
    rec->flags &= ~QOVG_BRIDGE_PLACEMENT;
    rec->eyeCatcher = QOVG_BRIDGE_EYECATCHER;
    rec->ops = &kOps;
    return QOV_OK;
}

extern "C" void qovg_bridge_release(QovBridgeRec* rec) {
    if (rec == nullptr || rec->eyeCatcher != QOVG_BRIDGE_EYECATCHER || rec->ops != &kOps) return;
    auto* s = static_cast<BridgeState*>(rec->host);
    dropOutputs(s);
    dropSpool(s);
    delete s;
    rec->host = nullptr;
    rec->ops = nullptr;
    rec->eyeCatcher = 0;
}
