/*
** The clean-up of the grid node: what each role holds outside its pool,
** then the pool. The node mains call it at the end of a run and after a
** failure; a second call finds nothing and does nothing.
*/
#include "grid/node/ostrel_internal.h"

#include <algorithm>

#include "client/scenario/qovportf.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovbench.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovrpmxtbl.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/node/qovtwvdebugscentrans.h"
#include "grid/node/qovtwvdebugthread.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/qovrhierprog.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/stats/qovstuser.h"
#include "qovext.h"
#include "qovmtrack.h"
#include "qovtwvutil.h"
#include "grid/distribution/qovrdataref.h"
#include "methods/sefraneslots.h"
#include "grid/distribution/ostrelmkt.h"
#include "grid/query/qovrskcru.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing/qovrskcap.h"

using namespace ostrelnode;

/* ============================================================ Clean-up */

namespace {

void releaseExtension(ExtensionRec** rec) {
    QOVHandle* h = Exported_QOVHandle;
    if (*rec != nullptr && h != nullptr) h->qovExtensionRelease(h, *rec);
    *rec = nullptr;
}

void destroyJournal(QOVJournal** j) {
    if (*j != nullptr) (*j)->destroy(*j);
    *j = nullptr;
}

void destroyTranscoders(NodeState* ns) {
    if (ns->toWide != nullptr) ns->toWide->destroy(ns->toWide);
    if (ns->toNarrow != nullptr) ns->toNarrow->destroy(ns->toNarrow);
    ns->toWide = ns->toNarrow = nullptr;
}

/* Every cube's record of the distributed store, with its info. */
void releaseHdfsEntries(NodeState* ns) {
    for (int32_t i = 0; ns->cubes != nullptr && i < std::max(1, ns->base.cubeCount); ++i) {
        HdfsCubeEntry* e = ns->cubes[i].hdfs;
        if (e == nullptr) continue;
        ReleaseHdfsCube(&e->info);
        delete e;
        ns->cubes[i].hdfs = nullptr;
    }
}

/* What both roles hold outside the pool, then the pool. */
void releaseNode(NodeState* ns) {
    ns->benchStore = nullptr;
    cleanupBenchmarks(&ns->benchRoot);
    CruProgramRelease(ns);       /* the executors before the compiler and the method extension */
    ComputedColumnsRelease(ns);  /* the compute executor before the compiler and the method extension */
    UserStatProgramsRelease(ns); /* and the executors of the user statistics and distortion measures */
    QovVeosExt* bridge = reinterpret_cast<QovVeosExt*>(ns->bridge);
    ExtensionRec* b = bridge != nullptr ? &bridge->rec : nullptr;
    releaseExtension(&b);
    ns->bridge = nullptr;
    releaseExtension(&ns->compiler);
    if (ns->methodInstance != nullptr) {
        SefraneExtRec* rec = reinterpret_cast<SefraneExtRec*>(ns->methodExtension);
        if (rec->DestroyInstance != nullptr) rec->DestroyInstance(ns->methodExtension, ns->methodInstance);
        ns->methodInstance = nullptr;
    }
    releaseExtension(&ns->methodExtension);
    ExtensionRec* ioe = reinterpret_cast<ExtensionRec*>(ns->ioe);
    releaseExtension(&ioe);
    ns->ioe = nullptr;
    releaseExtension(&ns->utilExt);
    QovDSCtrlCleanup(ns);
    PmxTablesRelease(ns);
    QOVPool* pool = ns->base.pool;
    pool->destroy(pool);
}

}  // namespace

void CleanupGeneral(GeneralNode** gp) {
    if (gp == nullptr) return;
    /* one process: the process-wide services end after the Captain thread (endOneProcess) */
    if (!ostrelSoloMode()) qovtwvTraceBackTerm();
    GeneralNode* g = *gp;
    if (g == nullptr) return;
    NodeState* ns = g->node;
    if (ns->debugScenTrans != 0) qovtwvDebugScenTransTerm();
    ns->debugScenTrans = 0;
    mitRelease(ns);
    genClassLevelsFree(g);
    releaseHdfsEntries(ns);
    destroyTranscoders(ns);
    destroyJournal(&ns->taskJnl);
    ns->errJnl = nullptr;
    releaseNode(ns);
    *gp = nullptr;
}

void CleanupCaptain(CaptainNode** cp) {
    if (cp == nullptr) return;
    /* the process-wide services end once, on the General, in one-process mode */
    if (!ostrelSoloMode()) qovtwvTraceBackTerm();
    CaptainNode* c = *cp;
    if (c == nullptr) return;
    NodeState* ns = c->node;
    CapShutdownMonteStateGeneration(c);
    mitRelease(ns);
    CaptainCubesRelease(c);    /* the mapped cube files, before the compute object that points at them */
    CleanupScenCf(ns);         /* the scenario cash-flow utility files are removed */
    ReleaseCptyStore(c);       /* the score files and the rows container, before the threads' pools */
    CaptainComputeDestroy(c);  /* the pricing threads end before the node's pool goes */
    portfClean(c->portFilter); /* its compiler; the object is the node pool's */
    c->portFilter = nullptr;
    QOVPosReleaseData(c->posData);
    c->posData = nullptr;
    if (ns->debugThreadLogs != 0) qovtwvDebugThreadTerm();
    ns->debugThreadLogs = 0;
    if (ns->debugScenTrans != 0) qovtwvDebugScenTransTerm();
    ns->debugScenTrans = 0;
    RollupProgramDestroy(ns); /* the roll-up methods' executor, like the query stage's */
    CruProgramRelease(ns);    /* the roll-up units' and the computed columns' executors too */
    ComputedColumnsRelease(ns);
    QueryStageProgramDestroy(ns); /* its executor reads the compiler through the node the pricing program lets go */
    PricingProgramDestroy(ns);    /* and before the method extension's instance */
    closeWorkFiles(ns, false);
    releaseHdfsEntries(ns);
    destroyTranscoders(ns);
    destroyJournal(&ns->taskJnl);
    destroyJournal(&ns->errJnl);
    destroyJournal(&c->compilerJnl);
    releaseNode(ns);
    *cp = nullptr;
}
