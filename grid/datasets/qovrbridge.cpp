/*
** The bridge to the host's server component: the extension factory's init
** entry, the binding of the component at a node's start and the abort
** request of a node's failure exit. Called by the factory and the mains.
*/
#include "grid/datasets/datasets.h"
#include "grid/node/qovrskext.h"
#include "qovext.h"

ExtensionRec* QovTwvBridgeInit(QOVHandle* h, QOVJournal* j, void* hostArgs) {
    return SetupOstrelExt(h, j, hostArgs);
}

QovVeosExt* QovTwvBridgeMain(void* hostArg, int32_t rankOrCount) {
    QOVHandle* h = Exported_QOVHandle;
    GridFunctionSlots* t = ostrelTable();
    static const QOVChar kName[] = L"qovveos";
    ExtensionRec* rec = h != nullptr ? h->qovExtensionLoad(h, kName, 7, nullptr, nullptr) : nullptr;
    if (rec == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
    QovVeosExt* v = reinterpret_cast<QovVeosExt*>(rec);
    if (v->start == nullptr || v->start(v, hostArg, rankOrCount, t) != QOV_OK) {
        h->qovExtensionRelease(h, rec);
        ostrel_MPI_Abort(t->commWorld, -1);
    }
    return v;
}

QovStatus QovTwvBridgeSetAbort(QovVeosExt* bridge) {
    if (bridge == nullptr || bridge->request == nullptr) return QOV_OK;
    int32_t code = QOVVEOS_ABORT_CODE;
    int32_t* entry[1] = {&code};
    return bridge->request(bridge, QOVVEOS_REQ_ABORT, entry);
}
