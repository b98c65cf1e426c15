/*
** The client's side of the host bridge module: finding and initialising the
** session's bridge record, the requests by code (performance settings, node
** list, host variables), starting the grid extension on the nodes, handing
** tables over, the engine tests of a table's library, and the data-set
** request list sent to the General. Called by the connection and senders.
*/
#include <cstring>
#include <initializer_list>

#include "client/grid/twvgridcli.h"
#include "qov/sup.h"
#include "qovext.h"
#include "qovtsconn.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kExitCode = 1012;
constexpr int32_t kDirectionOutput = 6;
constexpr int32_t kDirectionInput = 1;
constexpr int32_t kParamsBytes = 48;
constexpr size_t kInputFlagOffset = 16;      /* int32 1 in the parameter record of a later input table */
const QOVChar kOstrel[] = L"ostrel";

/* The bridge record of the session, or null. A record that is not one ends the procedure. */
QovBridgeRec* findBridge() {
    QovsSessionBlock* b = wsesblk();
    if (b == nullptr || b->bridge == nullptr) return nullptr;
    QovBridgeRec* rec = static_cast<QovBridgeRec*>(b->bridge);
    if (rec->eyeCatcher != QOVG_BRIDGE_EYECATCHER) xexit(kExitCode, 0);
    return rec;
}

/* The bridge record with its operations, or null when either is missing. */
QovBridgeRec* bridgeWithOps() {
    QovBridgeRec* rec = findBridge();
    return rec != nullptr && rec->ops != nullptr ? rec : nullptr;
}

[[noreturn]] void bridgeLoadFailed() {
    xpslog("%s", "Failed to load YXU/VEOS bridge.");
    xexit(kExitCode, 0);
}

/* The engine code of table's library, or false when it cannot be read. */
bool engineOf(QOVPool* pool, XoTable* table, int32_t* engine) {
    QOVTSConnectInfo info{};
    info.pool = pool;
    const int32_t filled = GetTheQOVTSConnectInfo(table, &info);
    for (void* owned : {static_cast<void*>(info.libref), static_cast<void*>(info.opt1003),
                        static_cast<void*>(info.member), static_cast<void*>(info.path),
                        static_cast<void*>(info.encodingName), static_cast<void*>(info.clientText)})
        if (owned != nullptr) pool->free(pool, owned);
    if (filled != 1) return false;
    *engine = info.engineCode;
    return true;
}

}  // namespace

/*
** Find or load the bridge and initialise it with the procedure's record.
** A bridge that cannot be loaded or refuses the initialisation ends the
** procedure with 1012 after the log line naming it.
*/
QovStatus TwvBridgeInit(void*, QovBridgeInit* init) {
    QovBridgeInit own{};
    if (init == nullptr) init = &own;
    std::memset(init, 0, sizeof *init);
    init->procName = "TAVREL";
    init->procNameLen = 6;
    init->zero = 0;
    init->value130 = 130;
    QovsSessionBlock* b = wsesblk();
    if (b == nullptr || b->pool == nullptr) bridgeLoadFailed();
    QovBridgeRec* rec = static_cast<QovBridgeRec*>(b->bridge);
    if (rec == nullptr || rec->eyeCatcher != QOVG_BRIDGE_EYECATCHER) {
        rec = static_cast<QovBridgeRec*>(b->pool->alloc(b->pool, sizeof(QovBridgeRec), 0));
        if (rec == nullptr) bridgeLoadFailed();
        std::memset(rec, 0, sizeof *rec);
        b->bridge = rec;
        if (wiloadv(QOVG_BRIDGE_MODULE, -1, &rec->module) != QOV_OK) bridgeLoadFailed();
    }
    void* entry = nullptr;
    if (viidb2g(rec->module, QOVG_BRIDGE_ENTRY, -1, &entry) != QOV_OK || entry == nullptr)
        bridgeLoadFailed();
    if (reinterpret_cast<QovBridgeEntryFn>(entry)(rec, init) != QOV_OK) bridgeLoadFailed();
    return QOV_OK;
}

QovStatus TwvBridgePerformance(int32_t nodeCount, int32_t threadsPerNode, int32_t hdfsInUse) {
    QovBridgeRec* rec = bridgeWithOps();
    if (rec == nullptr || threadsPerNode < 1 || rec->ops->request == nullptr) return TWV_S_FAILED;
    void* r = nullptr;
    if (rec->ops->request(rec, QOVG_BRQ_PERFORMANCE, &r, 0) != QOV_OK || r == nullptr) return TWV_S_FAILED;
    QovBridgePerformance* p = static_cast<QovBridgePerformance*>(r);
    p->nodeCount = hdfsInUse ? -1 : nodeCount;
    p->threadsPerNode = threadsPerNode;
    return QOV_OK;
}

QovStatus TwvBridgeGetNumNodes(int32_t* nodeCount) {
    QovBridgeRec* rec = bridgeWithOps();
    if (nodeCount == nullptr || rec == nullptr || rec->ops->request == nullptr) return TWV_S_FAILED;
    void* r = nullptr;
    if (rec->ops->request(rec, QOVG_BRQ_PERFORMANCE, &r, 0) != QOV_OK || r == nullptr) return TWV_S_FAILED;
    *nodeCount = static_cast<QovBridgePerformance*>(r)->nodeCount;
    return QOV_OK;
}

QovStatus TwvBridgeVariables(void* variables) {
    QovBridgeRec* rec = bridgeWithOps();
    if (rec == nullptr || rec->ops->post == nullptr) return TWV_S_FAILED;
    void* v = variables;
    return rec->ops->post(rec, QOVG_BRQ_VARIABLES, &v) == QOV_OK ? QOV_OK : TWV_S_FAILED;
}

/*
** Start the grid extension on the nodes. With nodes to name (count above
** 0, HDFS not in use) the list goes with request 22 (in a record of our own
** when the bridge gives none); without, the placement is the bridge's.
*/
QovStatus TwvBridgeLoadGrid(QovGridChannel** channel, QOVChar** nodes, int32_t nodeCount, int32_t hdfsInUse) {
    QovBridgeRec* rec = bridgeWithOps();
    if (channel == nullptr || rec == nullptr || rec->ops->startExtension == nullptr) return TWV_S_FAILED;
    QovBridgeNodeList ownList{};
    if (nodeCount > 0) {
        if (hdfsInUse) {
            rec->flags |= QOVG_BRIDGE_PLACEMENT;
        } else if (rec->ops->request != nullptr && rec->ops->post != nullptr) {
            void* r = nullptr;
            if (rec->ops->request(rec, QOVG_BRQ_NODELIST, &r, 0) == QOV_OK) {
                if (r == nullptr) r = &ownList;
                QovBridgeNodeList* list = static_cast<QovBridgeNodeList*>(r);
                list->nodes = nodes;
                list->count = nodeCount;
                /* a list the bridge refuses (a name that is no host name) fails the start */
                if (rec->ops->post(rec, QOVG_BRQ_NODELIST, &r) != QOV_OK) return TWV_S_FAILED;
            }
        }
    } else if (nodeCount == 0 || hdfsInUse) {
        rec->flags |= QOVG_BRIDGE_PLACEMENT;
    }
    uint8_t params[kParamsBytes] = {};
    QOVHandle* h = Exported_QOVHandle;
    QOVJournal* j = h != nullptr ? h->defaultJournal : nullptr;
    /* a grid that did not connect within the job's time limit says so; every other failure is the start's */
    const QovStatus st = rec->ops->startExtension(rec, kOstrel, 6, params, j, channel);
    if (st == QOV_OK || st == QOVG_S_TIMEOUT) return st;
    return TWV_S_FAILED;
}

QovStatus TwvBridgeOutput(void* table, int32_t type, int32_t subIndex) {
    QovBridgeRec* rec = bridgeWithOps();
    if (table == nullptr || rec == nullptr || rec->ops->table == nullptr) return TWV_S_FAILED;
    const int32_t id = type * 100 + subIndex + 1;
    return rec->ops->table(rec, table, nullptr, kDirectionOutput, id, 0) == QOV_OK ? QOV_OK : TWV_S_FAILED;
}

QovStatus TwvBridgeInput(QOVPool*, void* table, int32_t type, int32_t subIndex, int32_t firstTable) {
    QovBridgeRec* rec = bridgeWithOps();
    if (table == nullptr || rec == nullptr || rec->ops->table == nullptr) return TWV_S_FAILED;
    const int32_t id = type * 100 + subIndex + 1;
    QovStatus st;
    if (firstTable) {
        st = rec->ops->table(rec, table, nullptr, kDirectionInput, id, 1);
    } else {
        uint8_t params[kParamsBytes] = {};
        const int32_t one = 1;
        std::memcpy(params + kInputFlagOffset, &one, 4);
        st = rec->ops->table(rec, table, params, kDirectionInput, id, 0);
    }
    return st == QOV_OK ? QOV_OK : TWV_S_FAILED;
}

QovStatus TwvBridgeReceiveOutput(int32_t type, int32_t subIndex) {
    QovBridgeRec* rec = bridgeWithOps();
    if (rec == nullptr || rec->ops->receiveOutput == nullptr || type < 0 || subIndex < 0) return TWV_S_FAILED;
    const int32_t id = type * 100 + subIndex + 1;
    return rec->ops->receiveOutput(rec, id) == QOV_OK ? QOV_OK : TWV_S_FAILED;
}

QovStatus TwvBridgeDropOutput(void* table) {
    QovBridgeRec* rec = bridgeWithOps();
    if (table == nullptr || rec == nullptr || rec->ops->dropOutput == nullptr) return TWV_S_FAILED;
    return rec->ops->dropOutput(rec, table) == QOV_OK ? QOV_OK : TWV_S_FAILED;
}

QovStatus TwvBridgeOutputState(void* table, int32_t* state) {
    if (state == nullptr) return TWV_S_FAILED;
    *state = QOVG_BRIDGE_OUT_UNKNOWN;
    QovBridgeRec* rec = bridgeWithOps();
    if (table == nullptr || rec == nullptr || rec->ops->outputState == nullptr) return TWV_S_FAILED;
    return rec->ops->outputState(rec, table, state) == QOV_OK ? QOV_OK : TWV_S_FAILED;
}

int32_t TwvBridgeIsUsingPEMBEngine(QOVPool* pool, void* table) {
    int32_t engine = 0;
    return pool != nullptr && table != nullptr && engineOf(pool, static_cast<XoTable*>(table), &engine) &&
           engine == QOVTS_ENGINE_LASR;
}

int32_t TwvBridgeIsUsingHadoopEngine(QOVPool* pool, void* table) {
    int32_t engine = 0;
    return pool != nullptr && table != nullptr && engineOf(pool, static_cast<XoTable*>(table), &engine) &&
           engine == QOVTS_ENGINE_HDAT;
}

/* 0 when the engine of table's library is known (*engine receives it); strict also refuses -1. */
QovStatus TwvBridgeEngineSupported(QOVPool* pool, void* table, int32_t* engine, int32_t strict) {
    if (pool == nullptr || table == nullptr || engine == nullptr) return TWV_S_FAILED;
    if (!engineOf(pool, static_cast<XoTable*>(table), engine)) return TWV_S_FAILED;
    if (strict && *engine == QOVTS_ENGINE_OTHER) return TWV_S_FAILED;
    return QOV_OK;
}

/* The request list: its count, then per request mode, type, value, pairs switch, pair count and the pairs. */
QovStatus TwvSendDSRequest(RGRDStr* state, int32_t count, const TwvDSRequest* requests) {
    if (state == nullptr) return TWV_S_NOSTATE;
    if (state->debugFlag) xpmlog(kGroup, 565, "%d", count);
    QovGridChannel* ch = state->gridChannel;
    if (ch == nullptr) return TWV_S_FAILED;
    auto put = [ch](int32_t v) { ch->write(ch, &v, 4); };
    if (requests == nullptr || count < 0) count = 0;
    put(count);
    for (int32_t i = 0; i < count; ++i) {
        const TwvDSRequest& r = requests[i];
        put(r.mode);
        put(r.type);
        put(r.value);
        put(r.pairsSwitch);
        /* pairs announced without their array would put the General out of step: none go */
        const int32_t pairCount = r.pairsSwitch != 0 && r.pairs == nullptr ? 0 : r.pairCount;
        put(pairCount);
        if (r.pairsSwitch != 0 && pairCount > 0) {
            for (int32_t k = 0; k < pairCount; ++k) {
                put(r.pairs[k].first);
                put(r.pairs[k].second);
            }
        }
    }
    return QOV_OK;
}
