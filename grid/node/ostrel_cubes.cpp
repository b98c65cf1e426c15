/*
** The stored cubes' side of the grid node: the rebalance of a run's stored
** cubes (step 35), the General's levels of the cross-classification
** variables (the cube information of a run's end) and the name loop of a
** CLEAN run, which removes the cube files the nodes wrote.
*/
#include "grid/node/ostrel_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "grid/cube/qovrbalance.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvstat.h"

using namespace ostrelnode;

/* ------------------------------------------------------------- Step 35 */

namespace {

/* The run's stored cubes in cube order, null where one was not opened. */
std::vector<HdfsCubeEntry*> runCubes(const NodeState* ns) {
    std::vector<HdfsCubeEntry*> cubes;
    const int32_t n = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    for (int32_t i = 0; ns->cubes != nullptr && i < n; ++i) cubes.push_back(ns->cubes[i].hdfs);
    return cubes;
}

}  // namespace

namespace ostrelnode {

/*
** Step 35 on the General: the client's node list (count, the word on it,
** the entries), the rebalance of the run's stored cubes, the replaced
** tables removed, the number of new cubes and each one's index to the
** client, then the journals and the word of the step.
*/
QovStatus genRebalance(GeneralNode* g) {
    NodeState* ns = g->node;
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st == QOV_OK && n < 0) st = QOV_S_BADARG;
    int32_t* list = nullptr;
    if (st == QOV_OK && n > 0) {
        list = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        if (list == nullptr) st = QOV_S_NOMEM;
    }
    /* the Captains' entry into the rebalance */
    const int32_t entry = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    ostrelWriteInt(ns, entry == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
    QovStatus reb = entry == 0 ? QOV_OK : st != QOV_OK ? st : TWVS1_CONTROLLED_STOP;
    if (entry == 0) {
        for (int32_t i = 0; i < n && reb == QOV_OK; ++i) reb = ostrelReadInt(g, &list[i]);
        const std::vector<HdfsCubeEntry*> cubes = runCubes(ns);
        std::vector<std::string> fresh, replaced;
        int32_t copied = 0;
        /* the Captains wait for commands: a list that could not be read still ends them (a node count of -1) */
        const QovStatus done = GeneralRebalanceHdfsCube(g, cubes, reb == QOV_OK ? n : -1, n > 0 ? list : nullptr,
                                                        &fresh, &replaced, &copied);
        if (reb == QOV_OK) reb = done;
        if (copied < 1 || reb != QOV_OK) {
            ostrelWriteInt(ns, reb != QOV_OK ? -1 : 0);
        } else {
            GeneralRebalanceDeleteCubeFiles(g, cubes, replaced);
            ostrelWriteInt(ns, copied);
            for (size_t i = 0; i < fresh.size(); ++i) {
                if (fresh[i].empty()) continue;
                ostrelWriteInt(ns, static_cast<int32_t>(i));
                if (!generic(ns) && ns->taskJnl != nullptr)
                    qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, ostrelMsg(604), fresh[i].c_str());
            }
        }
    }
    if (journalsToClient(g, 0) != QOV_OK && reb == QOV_OK) reb = QOV_S_BADARG;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, reb != QOV_OK ? 1 : 0);
    ostrelWriteInt(ns, sum == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (sum == 0) return QOV_OK;
    return reb == QOV_S_NOMEM ? QOV_S_NOMEM : TWVS1_CONTROLLED_STOP;
}

/* Step 35 on a Captain: the General's commands until the end, its journals, the word of the step. */
QovStatus cpnRebalance(CaptainNode* c) {
    const QovStatus st = CaptainRebalanceHdfsCube(c, runCubes(c->node));
    journalToGeneral(c, JNL_NODE);
    return ostrelCapAndGenSync(c->node->ownRank, st != QOV_OK ? 1 : 0) == 0 ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

}  // namespace ostrelnode

/* ====================================================== Cube information */

/* The General's levels of one cross-classification variable: its place in the row and its distinct values. */
struct GenClassVar {
    int32_t offset; /* byte offset in a position row */
    int32_t length; /* bytes of the value */
    bool numeric;   /* an 8-byte double */
    std::unordered_set<std::string> values;
};

struct GenClassLevels {
    std::vector<GenClassVar> vars; /* in class-variable order */
};

QovStatus genClassLevelsAdd(GeneralNode* g, const uint8_t* row, int32_t length) {
    NodeState* ns = g->node;
    if (ns->classVars <= 0 || row == nullptr) return QOV_OK;
    if (g->classLevelSets == nullptr) {
        auto* sets = new (std::nothrow) GenClassLevels;
        if (sets == nullptr) return QOV_S_NOMEM;
        sets->vars.resize(static_cast<size_t>(ns->classVars));
        for (GenClassVar& v : sets->vars) v.length = 0;
        for (int32_t i = 0; i < ns->posVarCount; ++i) {
            const NameInfo& d = ns->posVars[i];
            if ((static_cast<uint32_t>(d.attr[3]) & kClassVarFlag) == 0 || d.attr[2] < 0 || d.attr[2] >= ns->classVars)
                continue;
            GenClassVar& v = sets->vars[static_cast<size_t>(d.attr[2])];
            v.offset = d.attr[1];
            v.numeric = d.kind != 0;
            v.length = v.numeric ? 8 : d.attr[0];
        }
        g->classLevelSets = sets;
    }
    for (GenClassVar& v : g->classLevelSets->vars) {
        if (v.length <= 0 || v.offset < 0 || static_cast<int64_t>(v.offset) + v.length > length) continue;
        std::string key(reinterpret_cast<const char*>(row) + v.offset, static_cast<size_t>(v.length));
        if (v.numeric) {
            double x = 0;
            memcpy(&x, key.data(), 8);
            if (x == 0.0) x = 0.0; /* -0.0 is the level of +0.0 */
            memcpy(key.data(), &x, 8);
        }
        v.values.insert(std::move(key));
    }
    return QOV_OK;
}

void genClassLevelsFree(GeneralNode* g) {
    delete g->classLevelSets;
    g->classLevelSets = nullptr;
}

QovStatus GeneralSendClassInfo(GeneralNode* g) {
    NodeState* ns = g->node;
    QovStatus st = QOV_OK;
    const GenClassLevels* sets = g->classLevelSets;
    for (int32_t v = 0; v < ns->classVars && st == QOV_OK; ++v)
        st = ostrelWriteInt(
            ns, sets != nullptr ? static_cast<int32_t>(sets->vars[static_cast<size_t>(v)].values.size()) : 0);
    return st;
}

namespace {

/* ------------------------------------------------- Step 16 of a CLEAN run */

/*
** Whether a name is one the nodes write: a work file ("_G" or "_C", six
** digits, "_", ten digits, "_" and a stem of the tables) or a schema file
** of an update ("_C", six digits, "_", ten digits, "_", a name, "_schema").
*/
bool cubeFileForm(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (size_t at = base.find('_'); at != std::string::npos; at = base.find('_', at + 1)) {
        const std::string rest = base.substr(at);
        if (rest.size() < 21 || (rest[1] != 'G' && rest[1] != 'C') || rest[8] != '_' || rest[19] != '_') continue;
        bool digits = true;
        for (size_t i = 2; i < 19; ++i)
            if (i != 8 && (rest[i] < '0' || rest[i] > '9')) digits = false;
        if (!digits) continue;
        const std::string stem = rest.substr(20);
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k)
            if (stem == CAPT_FILENAMES[k]) return true;
        if (rest[1] == 'C' && stem.size() > 7 && stem.compare(stem.size() - 7, 7, "_schema") == 0) return true;
    }
    return false;
}

/*
** Remove one named cube file of a CLEAN run: only a regular file of the
** nodes' own form, never a link (unlink does not follow one); any other
** name is warned about and left.
*/
void removeCubeFile(NodeState* ns, const char* name, int32_t cap) {
    int32_t len = 0;
    while (len < cap && name[len] != 0) ++len;
    while (len > 0 && name[len - 1] == ' ') --len;
    if (len == 0) return;
    const std::string path(name, static_cast<size_t>(len));
    struct stat sb {};
    if (!cubeFileForm(path) || lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        if (generic(ns))
            qovlMessageToJnl(ns->errJnl, QOV_LVL_WARN,
                             L"The file '%ls' is not a cube file of the grid and is not removed.", 0,
                             QOVTWV_HIDDEN_PATH);
        else
            qovlMessageToJnl(ns->errJnl, QOV_LVL_WARN,
                             L"The file '%hs' is not a cube file of the grid and is not removed.", 0, path.c_str());
        return;
    }
    if (unlink(path.c_str()) != 0)
        qovlMessageToJnl(ns->errJnl, QOV_LVL_WARN, L"The cube file '%hs' cannot be removed.", 0,
                         generic(ns) ? "<System-specific pathname>" : path.c_str());
}

}  // namespace

namespace ostrelnode {

/* The General's side of step 16 and the name loop of a CLEAN run. */
QovStatus genClean(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    char name[OSTREL_CLEAN_NAME_BYTES + 1] = {};
    QovStatus st = QOV_OK;
    auto readName = [&]() {
        if (st == QOV_OK) st = QOVReadFromClient(ns->client, name, OSTREL_CLEAN_NAME_BYTES, g->charMap);
        if (st != QOV_OK) memset(name, 0, sizeof name);
        name[OSTREL_CLEAN_NAME_BYTES] = 0;
    };
    auto sendName = [&](int32_t r) { ostrel_MPI_Send(name, OSTREL_CLEAN_NAME_BYTES, t->typeChar, r, 0, t->commWorld); };
    if ((ns->options.runFlags & OSTREL_RUN_SUBCUBES) != 0) {
        for (int32_t r = 0; r < ns->captains; ++r) {
            readName();
            sendName(r);
        }
        readName();
        removeCubeFile(ns, name, OSTREL_CLEAN_NAME_BYTES);
    } else {
        double d[2] = {0, 0};
        for (double& v : d) {
            if (st == QOV_OK) st = QOVReadFromClient(ns->client, &v, 8, g->doubleMap);
            ostrel_MPI_Bcast(&v, 1, t->typeDouble, G, t->commWorld);
        }
        for (int32_t r = 0; r < ns->captains; ++r) {
            for (int32_t k = 0; k < 11; ++k) {
                readName();
                sendName(r);
            }
            int32_t v = 0;
            if (st == QOV_OK) st = ostrelReadInt(g, &v);
            ostrelSendInt(v, r);
            readName();
            sendName(r);
        }
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
            readName();
            removeCubeFile(ns, name, OSTREL_CLEAN_NAME_BYTES);
        }
        for (int32_t k = 0; k < 2; ++k) readName();
        int32_t v = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &v);
        readName();
    }
    int32_t n = 0;
    if (st == QOV_OK) st = ostrelReadInt(g, &n);
    if (st != QOV_OK || n < 0) n = 0;
    ostrelBcastInt(&n, G);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t r = 0; r < ns->captains; ++r) {
            readName();
            sendName(r);
        }
    return st;
}

QovStatus cpnClean(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    char name[OSTREL_CLEAN_NAME_BYTES + 1] = {};
    auto recvName = [&]() {
        ostrel_MPI_Recv(name, OSTREL_CLEAN_NAME_BYTES, t->typeChar, G, 0, t->commWorld, nullptr);
        name[OSTREL_CLEAN_NAME_BYTES] = 0;
    };
    if ((ns->options.runFlags & OSTREL_RUN_SUBCUBES) != 0) {
        recvName();
        removeCubeFile(ns, name, OSTREL_CLEAN_NAME_BYTES);
    } else {
        takeDouble();
        takeDouble();
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
            recvName();
            removeCubeFile(ns, name, OSTREL_CLEAN_NAME_BYTES);
        }
        recvName();
        recvName();
        int32_t v = 0;
        ostrelRecvInt(&v, G);
        recvName();
    }
    const int32_t n = takeInt();
    for (int32_t i = 0; i < n; ++i) {
        recvName();
        if (name[0] != '0') removeCubeFile(ns, name, OSTREL_CLEAN_NAME_BYTES);
    }
    return QOV_OK;
}

}  // namespace ostrelnode
