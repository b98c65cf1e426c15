/*
** The Captain's side of the query step: SetupCCRezu, the class-variable
** levels of the run made once on the compute object. Called by the Captain
** query loop.
*/
#include "grid/merge/ostrelcq.h"

#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "qovjnl.h"

QovStatus SetupCCRezu(NodeState* ns, QovrskPrivate* q, QOVPool* pool, const NameInfo* vars, int32_t cubeK, int32_t queryK,
                      int64_t sendAll) {
    if (q == nullptr || ns == nullptr) return 0x803FC009u;
    if (q->ccvars != nullptr) return QOV_OK;
    const bool byPosition = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
    QOVJournal* j = byPosition && ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    q->ccvars = qovrskccInit(q->host, pool, cubeK, queryK, vars, q, &ns->options, sendAll, j);
    if (q->ccvars != nullptr) return QOV_OK;
    if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, ostrelMsg(494));
    return 0x803FC009u;
}
