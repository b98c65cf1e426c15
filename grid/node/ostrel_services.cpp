/*
** Node services for pricing and statistics: the method extension and its
** instance, the project's initialisation on a Captain's threads, the
** statistics record of a query and the initial image of a position. The
** steps, the pricing set-up and the query service call them.
*/
#include "grid/node/ostrel_internal.h"

#include <cstring>

#include "grid/pricing-setup/ostrel_setup.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qovext.h"
#include "qovjnl.h"
#include "methods/qovrskinst.h"
#include "grid/pricing/qovrskcap.h"

using namespace ostrelnode;

/* ============================================ Node services for pricing and statistics */

QovStatus GenLoadQovrskUtil(NodeState* ns) {
    // An existing instance ends the call at once, so the images are imported and the project is
    // set by the call that creates the instance, not by later ones.
    if (ns->methodInstance != nullptr) return QOV_OK;
    QOVHandle* h = Exported_QOVHandle;
    if (ns->methodExtension == nullptr)
        ns->methodExtension = h->qovExtensionLoad(h, L"sefrane", 7, ns->taskJnl, nullptr);
    if (ns->methodExtension == nullptr) {
        nodeError(ns, L"The Quvirel extension SEFRANE failed to load.");
        return QOV_S_BADARG;
    }
    SefraneExtRec* rec = reinterpret_cast<SefraneExtRec*>(ns->methodExtension);
    ns->methodInstance = rec->CreateInstance != nullptr ? rec->CreateInstance(ns->methodExtension, nullptr) : nullptr;
    if (ns->methodInstance == nullptr) {
        nodeError(ns, L"An instance of QOVRSKUTIL cannot be created.");
        return QOV_S_BADARG;
    }
    // The instance is an array of pointers indexed by slot number. Function slots hold untyped
    // pointers, so each is cast to its signature before the call, and the cast has to match the
    // slot.
    void** inst = ns->methodInstance;
    inst[SEFRANE_SLOT_JOURNAL] = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    /* the method runtime behind it works for this node */
    auto runtimeOf = reinterpret_cast<void** (*)(void**)>(inst[RSKU_GETQOVRSKINSTHDL]);
    // The runtime keeps the address of this node, so the node must stay in place as long as the
    // instance is in use.
    if (void** runtime = runtimeOf != nullptr ? runtimeOf(inst) : nullptr) runtime[QRI_W_NODE] = ns;
    /* a node that holds the environment's images (the General after step 7) imports them */
    if (ns->staticData != nullptr && ns->staticLength > 0) {
        auto meta = reinterpret_cast<int32_t (*)(void**, const void*, int32_t, const char*, int32_t)>(
            inst[RSKU_IMPORTMETADATAFROMMEMORY]);
        auto data = reinterpret_cast<int32_t (*)(void**, const void*, int32_t, int32_t, int32_t)>(
            inst[RSKU_IMPORTDATAFROMMEMORY]);
        // Metadata goes in before the data, and metadata without static data is not imported at
        // all.
        if (meta != nullptr && ns->metadata != nullptr && ns->metadataLength > 0)
            meta(inst, ns->metadata, ns->metadataLength, nullptr, 1);
        // An empty import slot counts as a failure just like a nonzero result, because a node that
        // holds static data needs it loaded.
        if (data == nullptr || data(inst, ns->staticData, ns->staticLength, 0, 0) != 0) {
            nodeError(ns, L"The risk static data cannot be loaded from the item store.");
            return 0x803FC009u;
        }
    }
    auto byName = reinterpret_cast<int32_t (*)(void**, const char*)>(inst[RSKU_SETPROJECTBYNAME]);
    if (ns->runLabel[0] != 0 && byName != nullptr) byName(inst, ns->runLabel);
    return QOV_OK;
}

// Runs the initialisation task on the Captain's pricing threads. Negative position counts are
// taken as zero, so they cannot cancel the positions of another cube: counts of -1 and 5 give 5. A
// Captain that takes no part, holds no positions or has no compute object succeeds without
// starting the task.
QovStatus RunProjectInit(CaptainNode* c) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    const CaptainCubes* k = c->cubeInfo;
    int64_t positions = 0;
    for (int32_t i = 0; k != nullptr && i < k->cubes; ++i)
        positions += k->data[i].positionCount > 0 ? k->data[i].positionCount : 0;
    if (c->isActive == 0 || positions == 0 || q == nullptr) return QOV_OK;
    ThreadTask task{};
    task.kind = TASK_PROJECT_INIT;
    task.executor = ns->program != nullptr ? ns->program->executor : nullptr;
    const QovStatus st = PerformTask(q, &task);
    if (st == QOV_OK) return QOV_OK;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    if (j != nullptr) {
        // The abort code, if there is one, is journaled before the task's status. The caller gets
        // the same failure code for any task failure, so the actual status is found in the journal
        // alone.
        if (const int32_t code = GetProjectAbortRC(q); code != 0)
            qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(269), code);
        qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(535), static_cast<int32_t>(st));
    }
    return 0x803FC009u;
}

QovStatus InitStatsStructForQuery(NodeState* ns) {
    QOVHandle* h = Exported_QOVHandle;
    /*
    ** The General computes the query's statistics through the method runtime
    ** and the host utilities. A Captain's environment image, when it needs one
    ** later, is the one it kept at the environment step.
    */
    bool loaded = true;
    if (ns->isGeneral) {
        // The method instance must be there before anything else is loaded. Its failure has
        // already been reported, so the status is passed on without another message.
        if (QovStatus st = GenLoadQovrskUtil(ns); st != QOV_OK) return st;
        if (ns->utilExt == nullptr) ns->utilExt = h->qovExtensionLoad(h, L"qoveutil", 8, ns->taskJnl, nullptr);
        loaded = ns->utilExt != nullptr;
    }
    if (loaded && ns->compiler == nullptr) ns->compiler = h->qovExtensionLoad(h, L"dorvex", 6, ns->taskJnl, nullptr);
    if (!loaded || ns->compiler == nullptr) {
        if (QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl)
            qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(3), 6, L"QOVCMP");
        return 0x803FC009u;
    }
    StatsDescription& d = ns->statsDesc;
    // The pointer doubles as the mark that the flags exist. A later call keeps array and count
    // even if the cube count has changed: made for 3 cubes, it stays at 3 when the node then has
    // 5. A cube count of zero still gets one entry.
    if (d.baseCellCubes == nullptr) {
        const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
        d.baseCellCubes = static_cast<int32_t*>(ostrelAlloc(ns, sizeof(int32_t) * static_cast<uint64_t>(cubes)));
        if (d.baseCellCubes == nullptr) return 0x803FC002u;
        d.baseCellCubeCount = cubes;
    }
    return QOV_OK;
}

// Gives 0 where the node works on all states and 1 where the states are dealt out. The Captain's
// record wins over the General's; with neither, the fallback is read as the all-states flag, so a
// fallback of 1 gives 0.
int32_t CalcStatsOnGen(const GeneralNode* g, const CaptainNode* c, int32_t fallback) {
    if (c != nullptr) return c->node->allStates ? 0 : 1;
    if (g != nullptr) return g->node->allStates ? 0 : 1;
    return fallback != 0 ? 0 : 1;
}

// Lays the variables out one after the other in a blank-filled buffer. With lengths 5 (character),
// 8 (numeric), 8 and 24 (arrays) they start at 0, 8, 16 and 24 and end at 48. The output record is
// reset first, and a refused layout can leave it partly filled.
QovStatus SetupPosInitBuffer(NodeState* ns, const NameInfo* vars, int32_t count, int32_t length, OstrelPosImage* out) {
    *out = OstrelPosImage{};
    if (length < 0) return QOV_S_BADARG;
    out->buffer = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(length)));
    if (out->buffer == nullptr) return QOV_S_NOMEM;
    out->length = length;
    memset(out->buffer, ' ', static_cast<size_t>(length));
    const uint64_t missingBits = 0xFFFFFE0000000000ull;
    int32_t chars = 0;
    // This pass counts the character variables so that the descriptor array has exactly one entry
    // for each; the layout loop below relies on that when it advances charCount.
    for (int32_t i = 0; i < count; ++i) chars += vars[i].kind == 0;
    if (chars > 0) {
        // A descriptor is 7 words of 8 bytes, hence 56.
        out->descriptors = static_cast<uint64_t(*)[7]>(ostrelAlloc(ns, static_cast<uint64_t>(chars) * 56));
        if (out->descriptors == nullptr) return QOV_S_NOMEM;
    }
    int64_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const NameInfo& v = vars[i];
        const int64_t len = v.attr[0];
        // The check comes before any write of this variable, so nothing is written past the end of
        // the buffer.
        if (len < 0 || at + len > length) return QOV_S_BADARG;
        if (v.kind == 0) {
            uint64_t* d = out->descriptors[out->charCount++];
            d[0] = d[1] = static_cast<uint64_t>(len);
            // The descriptor holds an absolute address, so the buffer cannot be moved without
            // setting the descriptors again.
            d[2] = reinterpret_cast<uintptr_t>(out->buffer + at);
            // Rounds the next offset up to a multiple of 8: after 5 characters at offset 0, (0 + 5
            // + 7) / 8 * 8 gives 8.
            at = (at + len + 7) / 8 * 8;
        } else if (v.kind == 2) {
            /* values, then their count in the last double */
            if (len < 8) return QOV_S_BADARG;
            // The last double is kept for the count: 24 bytes give two missing values and the
            // count 2.0, and 8 bytes give no value and the count 0.0.
            const int64_t e = len / 8 - 1;
            for (int64_t k = 0; k < e; ++k) memcpy(out->buffer + at + 8 * k, &missingBits, 8);
            const double n = static_cast<double>(e);
            memcpy(out->buffer + at + 8 * e, &n, 8);
            ++out->arrayCount;
            at += len;
        } else {
            if (len < 8) return QOV_S_BADARG;
            memcpy(out->buffer + at, &missingBits, 8);
            at += len;
        }
        // Rounding after a last character variable can step past the end. With a length of 5 and
        // one character(5), the offset becomes 8 and is brought back to 5.
        if (at > length) at = length;
    }
    return QOV_OK;
}
