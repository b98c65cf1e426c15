/*
** Cubes kept in the distributed file store: the record of one stored
** cube, its status agreed by every node, the load of its market states, and
** the stored cubes of a run. The pieces of the module: the script channel
** (qovrhadoop_script), the blocks (qovrhadoop_blocks, qovrhadoop_service),
** the stored format (qovrhadoop_format), the store (qovrhadoop_store), the
** removal (qovrhadoop_remove), the open (qovrhadoop_open) and the part
** selection (qovrhadoop_parts). The file-name step of a run and the
** clean-up call it; the store's stand-in is in host/services.
*/
#include "grid/cube/qovrhadoop.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "grid/cube/qovrcubefile.h"
#include "grid/cube/qovrhadoop_internal.h"
#include "qovjnl.h"

namespace {

constexpr int32_t kCubeWidth = 1048576;

}  // namespace

using namespace qovrhadoop;

/* ============================================================ The cube record */

QovStatus InitCubeForHdfs(QOVPool* pool, QOVJournal* journal, int32_t onGeneral, int32_t rank, int32_t partNumber,
                          const char* cubeName, HdfsCubeInfo** out, int32_t rowWidth) {
    if (pool == nullptr || out == nullptr || cubeName == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    const size_t n = strnlen(cubeName, HDFS_NAME_BYTES);
    if (n >= static_cast<size_t>(HDFS_NAME_BYTES)) return QOV_S_BADARG;
    if (n == 0) return QOV_OK;
    HdfsCubeInfo* info = new (std::nothrow) HdfsCubeInfo{};
    if (info == nullptr) {
        journalStatus(journal, QOV_LVL_ERROR, TWVS1_NOMEM1);
        return QOV_S_NOMEM;
    }
    info->pool = pool;
    info->journal = journal;
    info->onGeneral = onGeneral != 0 ? 1 : 0;
    info->rank = rank;
    memcpy(info->cubeName, cubeName, n);
    info->slot.partNumber = partNumber;
    info->rowWidth = rowWidth;
    *out = info;
    return QOV_OK;
}

void ReleaseHadoopInfo(HdfsCubeInfo* info) {
    if (info == nullptr) return;
    /* the General holds the root of the collective open, a Captain its table handle */
    closeHadoop(info->handle);
    termRootHadoop(info->root);
    info->handle = nullptr;
    info->root = nullptr;
}

void ReleaseHdfsCube(HdfsCubeInfo** info) {
    if (info == nullptr || *info == nullptr) return;
    ReleaseHadoopInfo(*info);
    delete *info;
    *info = nullptr;
}

QovStatus SyncStatus(int32_t /*onGeneral*/, QovStatus st) {
    GridFunctionSlots* t = grid();
    int64_t mine = static_cast<int32_t>(st), low = mine;
    if (ostrel_MPI_Reduce(&mine, &low, 1, t->typeInt64, t->opMin, t->generalRank, t->commWorld) != QOV_OK)
        low = static_cast<int32_t>(OSTREL_S_MPI);
    ostrel_MPI_Bcast(&low, 1, t->typeInt64, t->generalRank, t->commWorld);
    return static_cast<QovStatus>(static_cast<uint64_t>(low) & 0xFFFFFFFFu);
}

QovStatus getHdfsCubeVarList(HdfsCubeInfo* info) {
    if (info == nullptr || info->pool == nullptr) return QOV_S_BADARG;
    info->columns = {HdfsColumn{"Raw_Cube_Data", "", 2, 0, kCubeWidth, 0, "", 0, 0, kCubeWidth}};
    return QOV_OK;
}

/* ============================================================ Market states */

QovStatus LoadStatesFileFromHdfs(const HdfsDataSetLoader* loader, HdfsCubeInfo* info, const char* statesName,
                                 int32_t cube) {
    const int32_t general = info != nullptr && info->onGeneral != 0 ? 1 : 0;
    QovStatus st = QOV_OK;
    if (loader == nullptr || info == nullptr) {
        st = QOV_S_BADARG;
        if (info != nullptr && info->journal != nullptr)
            qovlMessageToJnl(info->journal, QOV_LVL_ERROR,
                             L"The market states of a stored cube cannot be loaded on this grid.", 0);
    } else if (!loader->isLoaded(loader->ctx, cube, HDFS_DS_MARKET_STATES)) {
        st = loader->varsLoad(loader->ctx, cube, HDFS_DS_MARKET_STATES, general != 0 ? statesName : nullptr);
        if (st == QOV_OK) st = loader->dataLoad(loader->ctx, cube, HDFS_DS_MARKET_STATES);
    }
    return SyncStatus(general, st);
}

/* ==================================================== The stored cubes of a run */

HdfsCubeEntry* HdfsRunCubeEntry(NodeState* ns, int32_t i) {
    if (ns == nullptr || ns->cubes == nullptr || i < 0 || i >= std::max(1, ns->base.cubeCount)) return nullptr;
    if (ns->cubes[i].hdfs == nullptr) ns->cubes[i].hdfs = new (std::nothrow) HdfsCubeEntry{};
    return ns->cubes[i].hdfs;
}

HdfsCubeInfo* HdfsCubeOfRun(const NodeState* ns, int32_t i) {
    if (ns == nullptr || ns->cubes == nullptr || i < 0 || i >= std::max(1, ns->base.cubeCount)) return nullptr;
    const HdfsCubeEntry* e = ns->cubes[i].hdfs;
    return e != nullptr ? e->info : nullptr;
}

int32_t HdfsRunCubeVersion(const NodeState* ns, int32_t i) {
    if (ns == nullptr || ns->cubes == nullptr || i < 0 || i >= std::max(1, ns->base.cubeCount))
        return CBF_FORMAT_VERSION;
    const int32_t v = ns->cubes[i].firstSetting;
    return v > 0 ? v : CBF_FORMAT_VERSION;
}

QovStatus OpenRunCubeFromHdfs(NodeState* ns, HdfsCubeEntry* e, QovStatus own, QOVJournal* journal) {
    const int32_t rank = ns->ownRank;
    const int32_t onGeneral = ns->isGeneral != 0 ? 1 : 0;
    QovStatus st = own;
    e->current = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            /* the alternative name, when there is one: every node knows it, so every node comes here or none */
            if (e->names[1][0] == 0) break;
            ReleaseHdfsCube(&e->info);
            e->current = 1;
        }
        QovStatus made = own;
        if (made == QOV_OK)
            made = InitCubeForHdfs(ns->base.pool, journal, onGeneral, rank, -1, e->names[e->current], &e->info,
                                   static_cast<int32_t>(HDFS_BLOCK_SIZE));
        /* an empty name makes no record: nothing could be read */
        if (made == QOV_OK && e->info == nullptr) made = QOV_S_BADARG;
        if (ostrelCapAndGenSync(rank, made != QOV_OK ? 1 : 0) != 0) {
            st = made != QOV_OK ? made : TWVS1_HDFS_LOAD_FAIL;
            ReleaseHdfsCube(&e->info);
            continue;
        }
        st = LoadCubeFileFromHdfs(e->info, journal);
        /* a table the store does not list opens without parts: nothing of the cube was read */
        const bool empty = st == QOV_OK && onGeneral != 0 && e->info->partTable.empty();
        if (st == QOV_OK && ostrelCapAndGenSync(rank, empty ? 1 : 0) != 0) st = TWVS1_HDFS_LOAD_FAIL;
        if (st == QOV_OK) return QOV_OK;
    }
    ReleaseHdfsCube(&e->info);
    e->current = 0;
    return st != QOV_OK ? st : TWVS1_HDFS_LOAD_FAIL;
}
