/*
** The run's stored cubes on a Captain: the market-state rows it stores
** as the states table, and the stored cubes opened at the start of a run,
** this Captain's parts of them mapped. Called by the store of a cube and
** the Captain's main.
*/
#include "grid/datasets/datasets.h"

#include <vector>

#include "grid/cube/qovrhadoop.h"
#include "grid/datasets/ostrelcds_internal.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qovext.h"
#include "qovjnl.h"

using namespace ostrelcds;

/* ---------------------------------------- Market-state rows for storing */

namespace {

/* Doubles of one state of thread 0, the width every thread shares; 0 without threads. */
int32_t stateDoubles(const QovrskPrivate* q) {
    return q != nullptr && q->threadCount > 0 && q->threads != nullptr && q->threads[0] != nullptr
               ? q->threads[0]->stateWidth
               : 0;
}

/* Whether rows of R bytes can be taken from q's states. */
bool rowsFit(const QovrskPrivate* q, int32_t R) {
    return R > 0 && R % 8 == 0 && R / 8 <= stateDoubles(q) && q->threads[0]->baseState != nullptr;
}

/* States in thread j's block, or -1 when the thread or its states are missing. */
int64_t blockStates(const QovrskPrivate* q, int32_t j) {
    const ThreadCtx* t = q->threads[j];
    if (t == nullptr) return -1;
    const int64_t n = static_cast<int64_t>(q->shape.horizons) * t->stateCount;
    return n > 0 && t->stateBlock == nullptr ? -1 : n;
}

}  // namespace

int64_t CpnStatesGetSize(const QovrskPrivate* q, int32_t R) {
    if (!rowsFit(q, R)) return 0;
    int64_t rows = 1;
    for (int32_t j = 0; j < q->threadCount; ++j) {
        const int64_t n = blockStates(q, j);
        if (n < 0) break;
        rows += n;
    }
    return rows * R;
}

const double* CpnStatesIterInit(CpnStatesIter* it, QovrskPrivate* q, int32_t R) {
    *it = CpnStatesIter{};
    it->q = q;
    if (!rowsFit(q, R)) return nullptr;
    it->doubles = R / 8;
    it->atBase = 1;
    it->thread = -1;
    it->current = q->threads[0]->baseState;
    return it->current;
}

const double* CpnStatesIterStep(CpnStatesIter* it) {
    if (it->current == nullptr) return nullptr;
    QovrskPrivate* q = it->q;
    it->atBase = 0;
    if (it->thread >= 0 && it->row + 1 < it->rowsInBlock) {
        ++it->row;
        it->current += q->threads[it->thread]->stateWidth;
        return it->current;
    }
    /* the next thread whose block holds states; a missing one ends the walk */
    for (int32_t j = it->thread + 1; j < q->threadCount; ++j) {
        const int64_t n = blockStates(q, j);
        if (n < 0) break;
        if (n == 0) continue;
        it->thread = j;
        it->row = 0;
        it->rowsInBlock = static_cast<int32_t>(n);
        it->current = q->threads[j]->stateBlock;
        return it->current;
    }
    it->thread = q->threadCount;
    it->current = nullptr;
    return nullptr;
}

/* ============================================================ Stored cubes */

namespace {

/* A task journal this load made for itself, destroyed when the load ends unless the node keeps it. */
struct LoadJournal {
    NodeState* ns;
    bool created = false;
    explicit LoadJournal(NodeState* n) : ns(n) {
        if (ns->taskJnl != nullptr) return;
        QOVHandle* h = Exported_QOVHandle;
        QOVJournalParams jp{};
        jp.pool = ns->base.pool;
        created = h->qovJnlCreate(h, &jp, L"CaptainTaskJnl", &ns->taskJnl) == QOV_OK && ns->taskJnl != nullptr;
    }
    /* A message, unless the journal is this load's own (it is destroyed unread). */
    QOVJournal* own() const { return created ? nullptr : ns->taskJnl; }
    void drop() {
        if (!created) return;
        ns->taskJnl->destroy(ns->taskJnl);
        ns->taskJnl = nullptr;
        created = false;
    }
};

/* Leave after a failure that every node saw: the load's journal goes, the journals are shipped. */
QovStatus leaveFailed(CaptainNode* c, LoadJournal* jnl) {
    jnl->drop();
    journalToGeneral(c, JNL_NODE);
    return TWVS1_CONTROLLED_STOP;
}

/* The active-Captain flags of M entries as the General sent them: the map, the list, this Captain's slot. */
void takeActiveFlags(CaptainNode* c, const int32_t* flags, int32_t M) {
    for (int32_t r = 0; r < M; ++r) {
        c->activeMap[r] = flags[r] != 0 ? 1 : 0;
        c->activeList[r] = -1;
    }
    ProcessActiveCpnMap(c, M);
}

/* Fresh map and list arrays of M entries in place of the options' ones: 0, or 0x803FC002. */
QovStatus newActiveArrays(CaptainNode* c, int32_t M) {
    NodeState* ns = c->node;
    if (M <= 0) return QOV_S_BADARG;
    int32_t* map = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(M) * 4));
    int32_t* list = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(M) * 4));
    if (map == nullptr || list == nullptr) {
        ostrelFree(ns, map);
        ostrelFree(ns, list);
        return QOV_S_NOMEM;
    }
    ostrelFree(ns, c->activeMap);
    ostrelFree(ns, c->activeList);
    c->activeMap = map;
    c->activeList = list;
    return QOV_OK;
}

}  // namespace

QovStatus CpnLoadHdfsCubeFiles(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t cubes = 0;
    ostrelBcastInt(&cubes, t->generalRank);
    if (cubes <= 0) return QOV_OK;
    const int32_t rt = ns->options.runType;
    if (rt == OSTREL_TASK_CLEAN) {
        journalToGeneral(c, JNL_NODE);
        return QOV_OK;
    }
    LoadJournal jnl(ns);
    std::vector<HdfsCubeInfo*> opened(static_cast<size_t>(cubes), nullptr);
    bool any = false;
    for (int32_t i = 0; i < cubes; ++i) {
        HdfsCubeEntry scratch{};
        HdfsCubeEntry* e = HdfsRunCubeEntry(ns, i);
        QovStatus own = QOV_OK;
        if (e == nullptr) {
            own = QOV_S_BADARG;
            e = &scratch;
        }
        ReleaseHdfsCube(&e->info);
        int32_t parts = 0;
        ostrel_MPI_Bcast(&e->names[0][0], 2 * HDFS_NAME_BYTES - 1, t->typeChar, t->generalRank, t->commWorld);
        e->names[0][HDFS_NAME_BYTES - 1] = 0;
        e->names[1][HDFS_NAME_BYTES - 1] = 0;
        ostrelBcastInt(&parts, t->generalRank);
        ostrel_MPI_Bcast(e->statesName, HDFS_NAME_BYTES, t->typeChar, t->generalRank, t->commWorld);
        e->statesName[HDFS_NAME_BYTES - 1] = 0;
        e->formatVersion = HdfsRunCubeVersion(ns, i);
        e->current = 0;
        QovStatus read = own;
        if (parts > 0) read = OpenRunCubeFromHdfs(ns, e, own, ns->taskJnl);
        const bool failed = ostrelCapAndGenSync(ns->ownRank, read != QOV_OK ? 1 : 0) != 0;
        if (e == &scratch) ReleaseHdfsCube(&scratch.info);
        if (failed) {
            if (QOVJournal* j = jnl.own()) qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_HCUBE_LOAD);
            return leaveFailed(c, &jnl);
        }
        opened[static_cast<size_t>(i)] = e != &scratch ? e->info : nullptr;
        if (opened[static_cast<size_t>(i)] != nullptr) any = true;
    }
    if (!any) {
        jnl.drop();
        journalToGeneral(c, JNL_NODE);
        return QOV_OK;
    }
    if (rt == OSTREL_TASK_REBALANCE) {
        /* every Captain takes part in the plans and maps nothing; all of them are active */
        for (int32_t i = 0; i < cubes; ++i) CaptainSelectHdfsCubeFileParts(c, nullptr, nullptr);
        QovStatus st = newActiveArrays(c, ns->captains);
        if (st == QOV_OK) {
            std::vector<int32_t> all(static_cast<size_t>(ns->captains), 1);
            takeActiveFlags(c, all.data(), ns->captains);
        }
        if (ns->ownRank != ns->leadCaptain) jnl.drop();
        journalToGeneral(c, JNL_NODE);
        return st == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
    }
    /* this Captain's parts of every cube, mapped in plan order */
    QovStatus first = QOV_OK;
    int32_t held = 0;
    for (int32_t i = 0; i < cubes; ++i) {
        HdfsCubeInfo* info = opened[static_cast<size_t>(i)];
        std::vector<int32_t> parts;
        const QovStatus sel = CaptainSelectHdfsCubeFileParts(c, info, &parts);
        if (sel != QOV_OK) {
            if (first == QOV_OK) {
                first = sel;
                if (QOVJournal* j = jnl.own()) qovlStatusToJnl(j, QOV_LVL_ERROR, sel);
            }
            continue;
        }
        for (size_t l = 0; l < parts.size() && first == QOV_OK; ++l) {
            const QovStatus m = MapCubeFileFromHdfs(info, parts[l], static_cast<int32_t>(l));
            if (m != QOV_OK) {
                first = m;
                if (QOVJournal* j = jnl.own()) qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_HCUBE_LOAD);
            }
        }
        for (size_t l = 0; l < parts.size(); ++l)
            if (HasHdfsCubeFile(info, static_cast<int32_t>(l))) ++held;
    }
    if (ostrelCapAndGenSync(ns->ownRank, first != QOV_OK ? 1 : 0) != 0) return leaveFailed(c, &jnl);
    ostrelSendInt(held, t->generalRank);
    c->isActive = held > 0 ? 1 : 0;
    int32_t lead = 0;
    ostrelBcastInt(&lead, t->generalRank);
    ns->leadCaptain = lead;
    /* the journal this load made stays only with the lead Captain */
    if (ns->ownRank != lead) jnl.drop();
    int32_t M = 0;
    ostrelBcastInt(&M, t->generalRank);
    const QovStatus mine = M == ns->captains ? newActiveArrays(c, M) : QOV_S_BADARG;
    if (ostrelCapAndGenSync(ns->ownRank, mine != QOV_OK ? 1 : 0) != 0) return leaveFailed(c, &jnl);
    std::vector<int32_t> flags(static_cast<size_t>(M), 0);
    ostrel_MPI_Bcast(flags.data(), M, t->typeInt32, t->generalRank, t->commWorld);
    takeActiveFlags(c, flags.data(), M);
    journalToGeneral(c, JNL_NODE);
    return QOV_OK;
}
