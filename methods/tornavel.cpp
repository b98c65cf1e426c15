/*
** The two registrations that exist so that method programs naming them
** compile and run: _DGVAL, called by the built-in _QUAD_VALUE_ pricing
** method, and the bridge function __Tornavel with its per-slot records.
** cmpeInstallFuncs calls both for every kind but the query stages.
*/
#include <cstring>

#include "cmpexecutor.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "rskfnlib.h"

namespace {

/* Run body of _DGVAL: the call's result keeps the compiler's value. */
int32_t qovrskDGVAL(DvxCall*) { return 0; }

/* Run body of __Tornavel. */
int32_t qovExtBridge(DvxCall*) { return 0; }

/* The compiler's operation table of the node, or null. */
const DvxApi* nodeApi(void** inst) {
    ExtensionRec* c = rskNodeCompiler(inst);
    return c != nullptr ? reinterpret_cast<DorvexExt*>(c)->api : nullptr;
}

}  // namespace

extern "C" {

QovStatus qovrskDGVAL_Install(void** inst, DvxCompiler* c) {
    const DvxApi* api = nodeApi(inst);
    static constexpr char kName[] = "_DGVAL";
    if (api == nullptr || rskEngineFunctionKnown(kName) == 0) return QOV_S_BADARG;
    FunctionDesc d{};
    d.run = qovrskDGVAL;
    d.name = kName;
    d.fnClass = DVX_CLASS_NUMERIC;
    d.flags = DVX_FN_SELFCHECK;
    return api->registerFunction(c, &d);
}

/*
** The bridge records (one per execution slot, made by the first install
** only, carrying the node's one-process flag) and the registration of
** __Tornavel with them as context; 1 when the records cannot be made.
*/
QovStatus rskextlib_install(void** inst, DvxCompiler* c) {
    const DvxApi* api = nodeApi(inst);
    static constexpr char kName[] = "__TORNAVEL";
    if (api == nullptr || rskEngineFunctionKnown(kName) == 0) return QOV_S_BADARG;
    if (inst[QRI_W_BRIDGE] == nullptr) {
        int32_t n = api->slotCount(c);
        auto* b = static_cast<TornavelBridge*>(qovmAllocTracker(__FILE__, __LINE__, static_cast<QOVPool*>(inst[QRI_W_POOL]),
                                                                sizeof(TornavelBridge) * static_cast<uint64_t>(n),
                                                                QOV_ALLOC_ZERO));
        if (b == nullptr) return 1;
        int32_t oneProcess = rskNodeOneProcess(inst);
        for (int32_t i = 0; i < n; ++i) {
            b[i].slot = i;
            b[i].oneProcess = oneProcess;
        }
        inst[QRI_W_BRIDGE] = b;
    }
    static constexpr DvxArgShape kNoShapes[1] = {};
    FunctionDesc d{};
    d.run = qovExtBridge;
    d.name = kName;
    d.shapes = kNoShapes;
    d.fnClass = DVX_CLASS_ROUTINE;
    d.flags = DVX_FN_SELFCHECK;
    d.context = inst[QRI_W_BRIDGE];
    return api->registerFunction(c, &d);
}

}  // extern "C"
