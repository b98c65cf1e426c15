/*
** The environment steps of the grid node: the environment's images from
** the client to every node (step 7) with the Captain's run environment,
** and the metadata override (step 25). GeneralTask and CaptainTask call
** the two halves of each.
*/
#include "grid/node/ostrel_internal.h"

#include <cmath>
#include <cwchar>

#include "grid/pricing-setup/ostrel_setup.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qovext.h"
#include "qovjnl.h"

using namespace ostrelnode;

/* ------------------------------------------------------------- Step 7 */

namespace {

/* The end of step 7 on the General: the sync point, the journals (the Captains' only after a failure), the word. */
QovStatus imagesClosing(GeneralNode* g, QovStatus st) {
    const QovStatus sync = genSyncPoint(g, st);
    QovStatus out = sync == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
    if (journalsToClient(g, sync == QOV_OK ? 1 : 0) != QOV_OK) out = QOV_S_BADARG;
    ostrelWriteInt(g->node, sync == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return out;
}

}  // namespace

namespace ostrelnode {

QovStatus genImages(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    QovStatus st = QOV_OK;
    /* a PORTQUERY run loads no images, but the client still reads the journals and the word after its positions */
    if (ns->options.runType == OSTREL_TASK_PORTQUERY) return imagesClosing(g, QOV_OK);
    if (ns->options.filesPrefixLength != 0 && ns->fileRecord == nullptr) {
        ns->fileRecord = ostrelAlloc(ns, 9 * sizeof(void*));
        if (ns->fileRecord == nullptr) st = QOV_S_BADARG;
    }
    char** keep[2] = {&ns->metadata, &ns->staticData};
    int32_t* lens[2] = {&ns->metadataLength, &ns->staticLength};
    for (int32_t k = 0; k < 2; ++k) {
        int32_t len = 0;
        QovStatus rd = ostrelReadInt(g, &len);
        if (rd != QOV_OK || len < 0 || len == INT32_MAX) {
            if (st == QOV_OK) st = rd != QOV_OK ? rd : QOV_S_BADARG;
            len = len == -2 && k == 1 ? -2 : 0;
        }
        ostrelBcastInt(&len, t->generalRank);
        *lens[k] = len;
        if (len <= 0) continue;
        char* image = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len) + 1));
        rd = relayBytes(g, image, len, nullptr, t->typeChar);
        if (image == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        if (rd != QOV_OK && st == QOV_OK) st = rd;
        if (image != nullptr) image[len] = 0;
        *keep[k] = image;
    }
    return imagesClosing(g, st);
}

}  // namespace ostrelnode

/*
** After the environment's import: the run's project by the run label, its
** numeraire currency, the run date and, when the run has one, the
** evaluation date, so that the methods price as of the client's dates.
*/
void CaptainRunEnvironment(CaptainNode* c) {
    NodeState* ns = c->node;
    void** inst = ns->methodInstance;
    if (inst == nullptr) return;
    const OSTREL_OPTIONS& o = ns->options;
    auto byName = reinterpret_cast<int32_t (*)(void**, const char*)>(inst[RSKU_SETPROJECTBYNAME]);
    auto numeraire = reinterpret_cast<int32_t (*)(void**, const char*)>(inst[RSKU_SETPROJECTNUMERAIRE]);
    auto runDate = reinterpret_cast<void (*)(void**, double)>(inst[RSKU_SETRUNDATE]);
    auto evalDate = reinterpret_cast<void (*)(void**, double)>(inst[RSKU_SETEVALDATE]);
    if (c->runLabel[0] != 0 && byName != nullptr) byName(inst, c->runLabel);
    if (c->numeraire[0] != 0 && numeraire != nullptr) numeraire(inst, c->numeraire);
    if (runDate != nullptr) runDate(inst, o.baseDate);
    if (evalDate != nullptr && !std::isnan(o.evalDate)) evalDate(inst, o.evalDate);
}

namespace {

/*
** Whether the Captain still needs the environment image once it is
** imported: the pricing runs build programs from it; a QUERY run only for
** post-pricing variables, user statistics, computed roll-up units priced
** by position, or the environment's roll-up methods.
*/
bool keepsMetadataImage(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.runType != OSTREL_TASK_QUERY) return true;
    if (ns->queryStage != 0 || c->userStatistics != 0 || (ns->cruCount != 0 && ns->allStates != 0)) return true;
    auto rollups = reinterpret_cast<int32_t (*)(void**, MethodSpec**)>(
        ns->methodInstance != nullptr ? ns->methodInstance[RSKU_GETROLLUPMETHODS] : nullptr);
    MethodSpec* first = nullptr;
    return rollups != nullptr && rollups(ns->methodInstance, &first) == 0 && first != nullptr;
}

/* The image out of the method extension and back to the node pool. */
void releaseMetadataImage(NodeState* ns) {
    if (ns->methodInstance != nullptr && ns->methodInstance[SEFRANE_W_IMAGE] == ns->metadata) {
        ns->methodInstance[SEFRANE_W_IMAGE] = nullptr;
        ns->methodInstance[SEFRANE_W_IMAGELEN] = nullptr;
    }
    ostrelFree(ns, ns->metadata);
    ns->metadata = nullptr;
    ns->metadataLength = 0;
}

}  // namespace

namespace ostrelnode {

QovStatus cpnImages(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    if (ns->options.runType == OSTREL_TASK_PORTQUERY) return capClosingA(c, QOV_OK);
    QovStatus st = SetupQovRskUtil(c);
    char* images[2] = {nullptr, nullptr};
    int32_t lens[2] = {0, 0};
    for (int32_t k = 0; k < 2; ++k) {
        lens[k] = takeInt();
        if (k == 0 && lens[k] < 1) {
            qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"A failure occurred receiving the risk metadata item store.",
                             0);
            if (st == QOV_OK) st = QOV_S_BADARG;
        }
        if (lens[k] <= 0) continue;
        images[k] = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(lens[k]) + 1));
        QovStatus got = QOV_OK;
        qovrSendRecvBcast(images[k], lens[k], t->typeChar, t->generalRank, -1, t->commWorld, ns->ownRank, &got);
        if (got != QOV_OK && st == QOV_OK) st = got == OSTREL_S_NULLBUF ? QOV_S_NOMEM : got;
        if (images[k] != nullptr) images[k][lens[k]] = 0;
        if (k == 0) timerLine(ns, "Time to receive RiskEnv Metadata");
    }
    if (st == QOV_OK && lens[1] >= 1) {
        const int32_t flag = ns->options.runType == OSTREL_TASK_STRESS  ? 1
                             : ns->options.runType == OSTREL_TASK_PRICE ? (ns->options.userStates == 0 ? 1 : 0)
                                                                        : 0;
        if (rsku_importDataFromMemory(c, images[1], lens[1], flag) != QOV_OK) {
            qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"The risk static data cannot be loaded from the item store.",
                             0);
            st = QOV_S_BADARG;
        }
        ostrelFree(ns, images[1]);
    }
    /* -2: a STRESS run's static data is the stored cube's data store, whose path step 16 gave */
    if (st == QOV_OK && lens[1] == -2 && ns->options.runType == OSTREL_TASK_STRESS) {
        const CaptainCubes* k = captainCubesOf(c);
        const QOVChar* path = k != nullptr ? k->dstore : nullptr;
        const int32_t len = path != nullptr ? static_cast<int32_t>(wcsnlen(path, CUBE_TEXT_BYTES)) : 0;
        if (rsku_importData(c, path, len, 1) != QOV_OK) {
            qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"The risk metadata cannot be loaded from the item store.", 0);
            st = QOV_S_BADARG;
        }
        timerLine(ns, "Time to load RiskEnv Staticdata");
    }
    if (st == QOV_OK && rsku_importMetadataFromMemory(c, images[0], lens[0], 0) != QOV_OK) {
        qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"The risk metadata cannot be loaded from the item store.", 0);
        st = QOV_S_BADARG;
    }
    ns->metadata = images[0];
    ns->metadataLength = lens[0];
    if (st != QOV_OK) {
        capSyncPoint(TWVS1_CONTROLLED_STOP);
        journalToGeneral(c, JNL_NODE);
        return TWVS1_CONTROLLED_STOP;
    }
    CaptainRunEnvironment(c);
    if (!keepsMetadataImage(c)) releaseMetadataImage(ns);
    return capClosingA(c, QOV_OK);
}

/* ------------------------------------------------------------- Step 25 */

/* Step 25: the metadata override text; a negative length fails on every node. */
QovStatus genOverride(GeneralNode* g) { return genRelayCounted(g, 1, nullptr, ostrelTable()->typeChar); }

QovStatus cpnOverride(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t len = 0;
    if (cpnStepCount(&len) != QOV_OK) {
        qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"A failure occurred receiving the risk metadata item store.", 0);
        return QOV_S_BADARG;
    }
    if (len == 0) return QOV_OK;
    char* text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len) + 1));
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(text, len, t->typeChar, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
    if (text == nullptr) return QOV_OK;
    text[len] = 0;
    /* the override store gives filters only: the environment image of step 7 stays the loader's */
    auto load = reinterpret_cast<int32_t (*)(void**, const void*, int32_t)>(
        ns->methodInstance != nullptr ? ns->methodInstance[RSKU_IMPORTMETADATAOVERRIDE] : nullptr);
    if (load == nullptr || load(ns->methodInstance, text, len) != 0)
        qovlMessageToJnl(ns->errJnl, QOV_LVL_ERROR, L"The risk metadata cannot be loaded from the item store.", 0);
    ostrelFree(ns, text);
    return QOV_OK;
}

}  // namespace ostrelnode
