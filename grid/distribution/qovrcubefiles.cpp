/*
** Step 13 of a run that writes its cube: every Captain's file record (host
** name, work-file names, sizes and write errors, level keys, cube texts)
** relayed by the General to the client in rank order with the General's
** own record last, and the FX spot rates the pricing used. The node step
** tables call the four halves.
*/
#include <algorithm>
#include <cstring>
#include <new>

#include "grid/cube/qovrhadoop.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrpos.h"
#include "grid/distribution/qovrstepkit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qovjnl.h"

namespace {

constexpr int32_t kText = 512;   /* every text of the record */

/* The fields of one node's file record as they travel. */
struct FileRecord {
    char     host[kText];                       /* 1 */
    char     names[OSTREL_WORK_KINDS][kText];   /* 2-10 */
    uint64_t sizes[OSTREL_WORK_KINDS];          /* 11-19 */
    int64_t  errors[OSTREL_WORK_KINDS];         /* 20-28 */
    int32_t  levelKeys;                         /* 29 */
    char     cubeName[kText];                   /* 30 */
    char     secondText[kText];                 /* 31 */
    int32_t  hdfsParts;                         /* 32 */
    char     statesName[kText];                 /* 33 */
};

/* A work-file name in the session encoding; 498 and zeros when it cannot be transcoded. */
void narrowName(NodeState* ns, const QovIoeFile* f, char* out) {
    if (qovrNarrowFileName(ns, f, out, kText)) return;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    qovlStatusToJnl(j, QOV_LVL_WARN, ostrelMsg(498), static_cast<int32_t>(f->nameLength), f->name);
}

/* This node's record: its open work files with their sizes, its write errors and level keys. */
void fillRecord(NodeState* ns, int32_t levelKeys, bool captain, FileRecord* r) {
    memset(r, 0, sizeof *r);
    GridFunctionSlots* t = ostrelTable();
    if (!ostrelSoloMode() && t->hostName != nullptr) t->hostName(r->host, kText);
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
        QovIoeFile* f = files != nullptr ? files[k] : nullptr;
        if (f == nullptr) {
            /* a file moved into the distributed store keeps only its size */
            r->sizes[k] = ns->storedSizes[k];
            continue;
        }
        narrowName(ns, f, r->names[k]);
        int64_t size = 0;
        if (f->flush != nullptr) f->flush(f);
        if (f->size(f, &size) == QOV_OK && size > 0) r->sizes[k] = static_cast<uint64_t>(size);
        if (captain) {
            ns->cubeBytes += r->sizes[k];
        } else {
            /* the General's own files are closed once their size is taken */
            f->close(f);
            files[k] = nullptr;
        }
    }
    if (captain) {
        memcpy(r->errors, ns->workWriteErrors, sizeof r->errors);
        r->levelKeys = levelKeys;
    }
    const HdfsCubeEntry* e = ns->cubes != nullptr ? ns->cubes[0].hdfs : nullptr;
    if (e != nullptr && e->info != nullptr) {
        memcpy(r->cubeName, e->names[0], HDFS_NAME_BYTES - 1);
        memcpy(r->secondText, e->names[1], HDFS_NAME_BYTES - 1);
        memcpy(r->statesName, e->statesName, HDFS_NAME_BYTES - 1);
        r->hdfsParts = ns->hdfsParts;
    }
}

/* The cube's record of the distributed store, made on first use (null without memory). */
HdfsCubeEntry* hdfsEntry(NodeState* ns) {
    if (ns->cubes == nullptr) return nullptr;
    if (ns->cubes[0].hdfs == nullptr) ns->cubes[0].hdfs = new (std::nothrow) HdfsCubeEntry{};
    return ns->cubes[0].hdfs;
}

/* The layout of this Captain's part: its pricing threads, switches and variable records. */
StoredPartExtension partLayout(const CaptainNode* c) {
    const NodeState* ns = c->node;
    StoredPartExtension x{};
    x.lists[0] = ns->nameInfoCount;
    x.lists[1] = ns->outVarCount;
    x.layout = ns->horizonSlices;
    x.lastHorizonThread = -1;
    x.separateStates = HdfsSeparateStates(ns) ? 1 : 0;
    if (c->pricer != nullptr) {
        const QovrskPrivate& q = c->pricer->compute;
        for (int32_t i = 0; q.threads != nullptr && i < q.threadCount; ++i) {
            x.stateCounts.push_back(q.threads[i]->stateCount);
            if (q.threads[i]->keepsHorizons != 0) x.lastHorizonThread = i;
        }
        if (q.threads != nullptr && q.threadCount > 0) x.firstState = q.threads[0]->absFirstState;
        x.baseCells = q.shape.baseCells;
        x.flagArea = c->pricer->priced;
    }
    for (int32_t i = 0; ns->posVars != nullptr && i < ns->posVarCount; ++i) {
        x.posWords36.push_back(ns->posVars[i].attr[0]);
        x.posWords40.push_back(ns->posVars[i].attr[1]);
        x.posKinds.push_back(ns->posVars[i].kind);
    }
    return x;
}

/* The Captain's market states as the rows of the states table. */
struct StatesRows {
    QovrskPrivate* q;
    QOVJournal* journal;
    CpnStatesIter it;
    const double* pending;   /* the base state, handed out by the first step */
};

int64_t statesSize(void* ctx, int32_t width) { return CpnStatesGetSize(static_cast<StatesRows*>(ctx)->q, width); }

QovStatus statesInit(void* ctx, int32_t width) {
    auto* r = static_cast<StatesRows*>(ctx);
    r->pending = CpnStatesIterInit(&r->it, r->q, width);
    if (r->pending != nullptr) return QOV_OK;
    qovlMessageToJnl(r->journal, QOV_LVL_ERROR,
                     L"The market states of this node do not fill the rows of the states table.", 0);
    return QOV_S_BADARG;
}

const void* statesStep(void* ctx) {
    auto* r = static_cast<StatesRows*>(ctx);
    const double* row = r->pending != nullptr ? r->pending : CpnStatesIterStep(&r->it);
    r->pending = nullptr;
    return row;
}

/* Whether this run keeps its cube in the distributed store (never in one process). */
bool storesInHdfs(const NodeState* ns) { return ns->hdfsCube != 0 && !ostrelSoloMode(); }

/* The record field by field: Captain to General, or General to client. */
template <typename Put>
void eachField(FileRecord* r, Put put) {
    GridFunctionSlots* t = ostrelTable();
    put(r->host, kText, 1, t->typeChar);
    for (auto& n : r->names) put(n, kText, 1, t->typeChar);
    put(r->sizes, 8 * OSTREL_WORK_KINDS, 8, t->typeUint64);
    put(r->errors, 8 * OSTREL_WORK_KINDS, 8, t->typeInt64);
    put(&r->levelKeys, 4, 4, t->typeInt32);
    put(r->cubeName, kText, 1, t->typeChar);
    put(r->secondText, kText, 1, t->typeChar);
    put(&r->hdfsParts, 4, 4, t->typeInt32);
    put(r->statesName, kText, 1, t->typeChar);
}

/* A Captain's record, field by field, to the General. */
void sendRecord(FileRecord* r) {
    GridFunctionSlots* t = ostrelTable();
    eachField(r, [&](void* p, int32_t bytes, int32_t width, QovGridHandle type) {
        ostrel_MPI_Send(p, bytes / width, type, t->generalRank, 0, t->commWorld);
    });
}

/* Every Captain's record, in rank order, on to the client (texts terminated); the first failed write. */
QovStatus relayCaptainRecords(NodeState* ns) {
    GridFunctionSlots* t = ostrelTable();
    QovStatus st = QOV_OK;
    FileRecord r;
    for (int32_t rank = 0; rank < ns->captains; ++rank) {
        memset(&r, 0, sizeof r);
        eachField(&r, [&](void* p, int32_t bytes, int32_t width, QovGridHandle type) {
            ostrel_MPI_Recv(p, bytes / width, type, rank, 0, t->commWorld, nullptr);
            if (width == 1) static_cast<char*>(p)[bytes - 1] = 0;
            if (st == QOV_OK) st = QOVWriteToClient(ns->client, p, bytes);
        });
    }
    return st;
}

/* The General's own record to the client, unless an earlier write failed. */
QovStatus writeOwnRecord(NodeState* ns, FileRecord* r, QovStatus st) {
    eachField(r, [&](void* p, int32_t bytes, int32_t, QovGridHandle) {
        if (st == QOV_OK) st = QOVWriteToClient(ns->client, p, bytes);
    });
    return st;
}

}  // namespace

QovStatus CaptainSendFileNames(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.filesPrefixLength <= 0) return QOV_OK;
    if (storesInHdfs(ns)) {
        HdfsCubeEntry* e = hdfsEntry(ns);
        HdfsCubeEntry scratch{};
        /* the store's status reaches the client through the General's journal and the run's closing sync */
        StatesRows rows{computeOf(c), ns->taskJnl, {}, nullptr};
        const HdfsStatesSource source{&rows, statesSize, statesInit, statesStep};
        CaptainStoreCubeToHdfs(c, e != nullptr ? e : &scratch, partLayout(c), rows.q != nullptr ? &source : nullptr);
        ReleaseHdfsCube(&scratch.info);
    }
    FileRecord r;
    fillRecord(ns, c->pricer != nullptr ? c->pricer->keys.filled : 0, true, &r);
    sendRecord(&r);
    return QOV_OK;
}

QovStatus GeneralSendFileNames(GeneralNode* g) {
    NodeState* ns = g->node;
    if (ns->options.filesPrefixLength <= 0) return QOV_OK;
    QovStatus stored = QOV_OK;
    if (storesInHdfs(ns)) {
        HdfsCubeEntry* e = hdfsEntry(ns);
        HdfsCubeEntry scratch{};
        const OSTREL_OPTIONS& o = ns->options;
        stored = GeneralStoreCubeToHdfs(g, e != nullptr ? e : &scratch, o.filesPrefix,
                                    std::min(o.filesPrefixLength, static_cast<int32_t>(sizeof o.filesPrefix)));
        ReleaseHdfsCube(&scratch.info);
    }
    const QovStatus relayed = relayCaptainRecords(ns);
    FileRecord r;
    fillRecord(ns, 0, false, &r);
    const QovStatus st = writeOwnRecord(ns, &r, relayed);
    /* a failed store still reports every record: the Captains' local files stay the cube */
    return st != QOV_OK ? st : stored;
}

QovStatus CaptainSendFileTable(CaptainNode* c, QovIoeFile** files, int32_t levelKeys) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    FileRecord r;
    memset(&r, 0, sizeof r);
    if (!ostrelSoloMode() && t->hostName != nullptr) t->hostName(r.host, kText);
    for (int32_t k = 0; files != nullptr && k < OSTREL_WORK_KINDS; ++k) {
        QovIoeFile* f = files[k];
        if (f == nullptr) continue;
        narrowName(ns, f, r.names[k]);
        int64_t size = 0;
        if (f->flush != nullptr) f->flush(f);
        if (f->size(f, &size) == QOV_OK && size > 0) r.sizes[k] = static_cast<uint64_t>(size);
    }
    if (files != nullptr) r.levelKeys = levelKeys;
    sendRecord(&r);
    return QOV_OK;
}

QovStatus GeneralRelayFileTables(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    QovStatus st = relayCaptainRecords(ns);
    /* the General keeps no file of such a cube: its record names none */
    FileRecord r;
    memset(&r, 0, sizeof r);
    if (!ostrelSoloMode() && t->hostName != nullptr) t->hostName(r.host, kText);
    return writeOwnRecord(ns, &r, st);
}

/* ------------------------------------------------------------ FX spots */

namespace {

/* Slots of the method runtime's FX-spot store. */
constexpr int32_t kRtInitFxLookup = 49;
constexpr int32_t kRtStoredFx = 51;
constexpr int32_t kRtSetFxLookup = 53;
typedef void** (*RuntimeOfFn)(void**);
typedef QovStatus (*InitFxFn)(void**, int32_t);
typedef void (*StoredFxFn)(void**, int32_t*, StoredFxSpot**);
typedef QovStatus (*SetFxFn)(void**, int32_t, int32_t, const char*, const double*);

/* The method runtime of the node's loader instance, or null without one. */
void** nodeRuntime(const NodeState* ns) {
    if (ns->methodInstance == nullptr) return nullptr;
    auto of = reinterpret_cast<RuntimeOfFn>(ns->methodInstance[RSKU_GETQOVRSKINSTHDL]);
    return of != nullptr ? of(ns->methodInstance) : nullptr;
}

}  // namespace


QovStatus CaptainSendFxSpots(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.filesPrefixLength <= 0) return QOV_OK;
    if (ns->allStates == 0 && ns->ownRank != ns->baseCaptain) return QOV_OK;
    GridFunctionSlots* t = ostrelTable();
    /* the spots the method runtime stored, newest first */
    void** rt = nodeRuntime(ns);
    auto stored = rt != nullptr ? reinterpret_cast<StoredFxFn>(rt[kRtStoredFx]) : nullptr;
    int32_t n = 0;
    StoredFxSpot* first = nullptr;
    if (stored != nullptr) stored(rt, &n, &first);
    if (n <= 0) return ostrelSendInt(0, t->generalRank);
    char* codes = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 3));
    double* rates = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
    QovStatus st = QOV_OK;
    if (codes == nullptr || rates == nullptr) {
        ostrelSendInt(0, t->generalRank);
        st = QOV_S_NOMEM;
    } else {
        int32_t i = 0;
        for (const StoredFxSpot* s = first; s != nullptr && i < n; s = s->next, ++i) {
            memcpy(codes + 3 * i, s->currency, 3);
            rates[i] = s->rate;
        }
        ostrelSendInt(n, t->generalRank);
        int32_t answer = 0;
        ostrelRecvInt(&answer, t->generalRank);
        if (answer != 0) {
            st = QOV_S_NOMEM;
        } else {
            ostrel_MPI_Send(codes, 3 * static_cast<int64_t>(n), t->typeChar, t->generalRank, 0, t->commWorld);
            ostrel_MPI_Send(rates, n, t->typeDouble, t->generalRank, 0, t->commWorld);
        }
    }
    QOVPool* pool = ns->base.pool;
    if (codes != nullptr) pool->free(pool, codes);
    if (rates != nullptr) pool->free(pool, rates);
    return st;
}

namespace {

/* The General's merged spots: the first rate of a code is kept. */
struct FxMerge {
    char*   codes;
    double* rates;
    int32_t count;
    int32_t cap;
};

QovStatus fxGrow(NodeState* ns, FxMerge* m, int32_t need) {
    if (need <= m->cap) return QOV_OK;
    QOVPool* pool = ns->base.pool;
    void* c = m->codes == nullptr ? pool->alloc(pool, static_cast<uint64_t>(need) * 3, 0)
                                  : pool->realloc(pool, m->codes, static_cast<uint64_t>(need) * 3, 0);
    if (c == nullptr) return QOV_S_NOMEM;
    m->codes = static_cast<char*>(c);
    void* r = m->rates == nullptr ? pool->alloc(pool, static_cast<uint64_t>(need) * 8, 0)
                                  : pool->realloc(pool, m->rates, static_cast<uint64_t>(need) * 8, 0);
    if (r == nullptr) return QOV_S_NOMEM;
    m->rates = static_cast<double*>(r);
    m->cap = need;
    return QOV_OK;
}

void fxFree(NodeState* ns, FxMerge* m) {
    QOVPool* pool = ns->base.pool;
    if (m->codes != nullptr) pool->free(pool, m->codes);
    if (m->rates != nullptr) pool->free(pool, m->rates);
    *m = FxMerge{};
}

/* One Captain's spots into the merge: its count, the General's answer, its codes and rates. */
QovStatus fxFromCaptain(NodeState* ns, int32_t rank, FxMerge* m, QovStatus st) {
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    ostrelRecvInt(&n, rank);
    if (n <= 0) return st;
    if (st == QOV_OK && (n > INT32_MAX / 8 - m->count || fxGrow(ns, m, m->count + n) != QOV_OK)) st = QOV_S_NOMEM;
    ostrelSendInt(st == QOV_OK ? 0 : static_cast<int32_t>(st), rank);
    if (st != QOV_OK) return st;
    char* codes = m->codes + 3 * m->count;
    double* rates = m->rates + m->count;
    ostrel_MPI_Recv(codes, 3 * static_cast<int64_t>(n), t->typeChar, rank, 0, t->commWorld, nullptr);
    ostrel_MPI_Recv(rates, n, t->typeDouble, rank, 0, t->commWorld, nullptr);
    for (int32_t i = 0; i < n; ++i) {
        bool known = false;
        for (int32_t k = 0; k < m->count && !known; ++k) known = memcmp(m->codes + 3 * k, codes + 3 * i, 3) == 0;
        if (known) continue;
        memmove(m->codes + 3 * m->count, codes + 3 * i, 3);
        m->rates[m->count] = rates[i];
        ++m->count;
    }
    return st;
}

}  // namespace

QovStatus GeneralSendFxSpots(GeneralNode* g) {
    NodeState* ns = g->node;
    if (ns->options.filesPrefixLength <= 0) return QOV_OK;
    FxMerge m{};
    QovStatus st = QOV_OK;
    if (ns->allStates != 0) {
        for (int32_t r = 0; r < ns->captains; ++r) st = fxFromCaptain(ns, r, &m, st);
    } else if (ns->captains > 0) {
        st = fxFromCaptain(ns, ns->baseCaptain, &m, st);
    }
    if (st != QOV_OK) {
        ostrelWriteInt(ns, 0);
    } else {
        st = ostrelWriteInt(ns, m.count);
        int32_t answer = -1;
        if (st == QOV_OK && m.count > 0) st = ostrelReadInt(g, &answer);
        if (st == QOV_OK && answer == 0) {
            st = QOVWriteToClient(ns->client, m.codes, 3 * static_cast<int64_t>(m.count));
            if (st == QOV_OK) st = QOVWriteToClient(ns->client, m.rates, 8 * static_cast<int64_t>(m.count));
        }
    }
    fxFree(ns, &m);
    return st;
}

QovStatus GeneralReceiveFxSpots(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t k = 1;
    QovStatus st = QOV_OK;
    if ((ns->options.runFlags & OSTREL_RUN_SUBCUBES) != 0) {
        st = ostrelReadInt(g, &k);
        if (st != QOV_OK) k = -1;   /* the Captains leave the step with the General */
        ostrelBcastInt(&k, G);
        if (k < 1) return st;
    }
    FxMerge m{};
    bool left = false;   /* a failed vote: the Captains have left the step */
    for (int32_t i = 0; i < k && st == QOV_OK; ++i) {
        int32_t n = 0;
        st = ostrelReadInt(g, &n);
        if (st == QOV_OK && n < 0) st = QOV_S_BADARG;
        if (left) {
            /* the client hears of the failure in place of the next set's answer, and sends no spots */
            if (st == QOV_OK && n > 0) {
                ostrelWriteInt(ns, static_cast<int32_t>(QOV_S_BADARG));
                st = TWVS1_CONTROLLED_STOP;
            }
            continue;
        }
        if (st != QOV_OK) {
            int32_t none = -1;
            ostrelBcastInt(&none, G);
            break;
        }
        QovStatus own = QOV_OK;
        if (n > 0) {
            if (n > INT32_MAX / 8 || fxGrow(ns, &m, n) != QOV_OK) own = QOV_S_NOMEM;
            const QovStatus w = ostrelWriteInt(ns, static_cast<int32_t>(own));
            if (own == QOV_OK) own = w;
            if (own == QOV_OK) own = QOVReadFromClient(ns->client, m.codes, 3 * static_cast<int64_t>(n), nullptr);
            if (own == QOV_OK) own = QOVReadFromClient(ns->client, m.rates, 8 * static_cast<int64_t>(n), g->doubleMap);
        }
        ostrelBcastInt(&n, G);
        if (n == 0) continue;
        const int32_t sum = ostrelCapAndGenSync(ns->ownRank, own != QOV_OK ? 1 : 0);
        if (own != QOV_OK) {
            st = own;
        } else if (sum != 0) {
            left = true;
        } else {
            ostrel_MPI_Bcast(m.codes, 3 * n, t->typeChar, G, t->commWorld);
            ostrel_MPI_Bcast(m.rates, n, t->typeDouble, G, t->commWorld);
        }
    }
    fxFree(ns, &m);
    if (st == QOV_OK && left) st = TWVS1_CONTROLLED_STOP;
    return st;
}

QovStatus CaptainReceiveFxSpots(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t k = 1;
    if ((ns->options.runFlags & OSTREL_RUN_SUBCUBES) != 0) ostrelBcastInt(&k, G);
    if (k < 0) return QOV_S_BADARG;
    /* the sets go to the runtime's lookups; without the method extension they are taken and dropped */
    void** rt = SetupQovRskUtil(c) == QOV_OK ? nodeRuntime(ns) : nullptr;
    auto init = rt != nullptr ? reinterpret_cast<InitFxFn>(rt[kRtInitFxLookup]) : nullptr;
    auto set = rt != nullptr ? reinterpret_cast<SetFxFn>(rt[kRtSetFxLookup]) : nullptr;
    bool keep = init != nullptr && set != nullptr && k >= 1 && init(rt, k) == QOV_OK;
    FxMerge m{};
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < k; ++i) {
        int32_t n = 0;
        ostrelBcastInt(&n, G);
        if (n < 0) {
            st = QOV_S_BADARG;
            break;
        }
        if (n == 0) continue;
        const bool room = n <= INT32_MAX / 8 && fxGrow(ns, &m, n) == QOV_OK;
        if (ostrelCapAndGenSync(ns->ownRank, room ? 0 : 1) != 0) {
            st = QOV_S_BADARG;
            break;
        }
        ostrel_MPI_Bcast(m.codes, 3 * n, t->typeChar, G, t->commWorld);
        ostrel_MPI_Bcast(m.rates, n, t->typeDouble, G, t->commWorld);
        if (keep && set(rt, i, n, m.codes, m.rates) != QOV_OK) keep = false;
    }
    fxFree(ns, &m);
    return st;
}
