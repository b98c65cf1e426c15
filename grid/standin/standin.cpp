/*
** The refusal shared by the least forms: a message naming what is missing,
** in the node's task journal and in the host's default journal.
*/
#include "grid/standin/standin.h"

#include "qovext.h"
#include "qovjnl.h"

QovStatus standinRefuse(NodeState* ns, const QOVChar* what) {
    static const QOVChar kText[] = L"The %ls is not available on this grid yet.";
    if (ns != nullptr && ns->taskJnl != nullptr) qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, kText, 0, what);
    QOVHandle* h = Exported_QOVHandle;
    if (h != nullptr && h->defaultJournal != nullptr) {
        qovlMessageToJnl(h->defaultJournal, QOV_LVL_ERROR, kText, 0, what);
        h->defaultJournal->flush(h->defaultJournal);
    }
    return QOV_S_UNSUPPORTED;
}
