/*
** Fixture of the pricing set-up's tests and benchmark: a Captain's node
** state with the method extension, a store imported into it and the
** program record of step 5 with the descriptions the General would send
** (an instrument type of 5 characters, a notional, a fixed amount; RATE
** and SPOT; the value), built on the real loader, runtime and compiler.
*/
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrskcap.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "methods/objrollup.h"
#include "methods/qovrskinst.h"
#include "grid/stats/qovstuser.h"
#include "methods/qovrskrec.h"
#include "methods/sefraneslots.h"
#include "qovext.h"

namespace pricingsetup {

inline NameInfo var(const char* name, uint8_t kind, int32_t length, int32_t offset, int32_t flags = 0) {
    NameInfo v{};
    memcpy(v.name, name, strnlen(name, 32));
    v.kind = kind;
    v.attr[0] = length;
    v.attr[1] = offset;
    v.attr[3] = flags;
    return v;
}

/* A Captain's node state with the loader, a store imported and an empty program record. */
struct Captain {
    qovt::Kernel k{ostrelt::extConfig()};
    QOVHandle* previous = Exported_QOVHandle;
    NodeState ns{};
    CaptainNode c{};
    PricingProgram p{};
    std::vector<uint8_t> image;
    NameInfo posVars[3] = {var("INSTTYPE", 0, 5, 0), var("NOTIONAL", 1, 8, 8), var("FIXED", 1, 8, 16)};
    NameInfo marketVars[2] = {var("RATE", 1, 8, 0), var("SPOT", 1, 8, 8)};
    NameInfo outVars[1] = {var("_VALUE_", 1, 8, 0, 0x8000001)};
    char types[2][33] = {"BOND", "SWAP"};
    MethodSpec* used[2] = {};
    int32_t rftFlag = 0;         /* the build takes the environment's transformation methods */

    explicit Captain(int32_t threads) {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"CaptainTaskJnl", &ns.taskJnl);
        k.h->qovJnlCreate(k.h, &jp, L"CaptainTaskCmpJnl", &c.compilerJnl);
        ns.options.runType = OSTREL_TASK_PRICE;
        ns.options.threadsPerNode = threads;
        ns.options.marketRowWidth = 2;
        ns.options.userStates = 1;
        ns.options.maxHorizon = 360;
        c.node = &ns;
        c.isActive = 1;
        p.slots = threads;
        p.posVars = posVars;
        p.posCount = 3;
        p.marketVars = marketVars;
        p.marketCount = 2;
        p.outVars = outVars;
        p.outCount = 1;
        p.typeNames = types[0];
        p.typeCount = 2;
        p.used = used;
        ns.program = &p;
    }
    /*
    ** Import the store (the pricing store when none is given) and build,
    ** generate and link the program: the first failing status. phase gets
    ** called after each phase with its number (0 import, 1 compiler set-up,
    ** 2 descriptions, 3 program build, 4 code and links).
    */
    template <typename F>
    QovStatus build(const qovt::StoreNode* store, F phase) {
        if (GenLoadQovrskUtil(&ns) != QOV_OK || CaptainComputeCreate(&c) != QOV_OK) return QOV_S_FAILED;
        image = qovt::storeImage(k.h, store != nullptr ? *store : ostrelt::pricingStore(k.h));
        QovStatus st = rsku_importMetadataFromMemory(&c, reinterpret_cast<const char*>(image.data()),
                                                     static_cast<int32_t>(image.size()), 0);
        phase(0);
        if (st == QOV_OK && setupCMP(&c, &p) != 0) st = QOV_S_FAILED;
        phase(1);
        if (st == QOV_OK) st = SetupPositionStrings(&ns, &p);
        if (st == QOV_OK) st = PricingInstrumentTypes(&c, &p);
        phase(2);
        const PricingBuildParams b{0, p.rowLength, rftFlag, 0, 1};
        if (st == QOV_OK) st = BuildPricingProgram(&c, &p, &b);
        phase(3);
        if (st == QOV_OK) st = LinkPricingProgram(&c, &p, rftFlag);
        phase(4);
        return st;
    }
    QovStatus build() {
        return build(nullptr, [](int32_t) {});
    }
    std::string taskLines() {
        std::string out;
        for (int64_t i = 0; i < ns.taskJnl->lineCount(ns.taskJnl); ++i) {
            int32_t level = 0;
            const QOVChar* t = nullptr;
            int64_t len = 0;
            ns.taskJnl->lineAt(ns.taskJnl, i, &level, &t, &len);
            for (int64_t j = 0; j < len; ++j) out += static_cast<char>(t[j]);
            out += "\n";
        }
        return out;
    }
    ~Captain() {
        Exported_QOVHandle = k.h;
        CaptainComputeDestroy(&c);
        UserStatProgramsRelease(&ns);
        QueryStageProgramDestroy(&ns);
        PricingProgramDestroy(&ns);
        if (ns.methodInstance != nullptr) {
            auto* rec = reinterpret_cast<SefraneExtRec*>(ns.methodExtension);
            rec->DestroyInstance(ns.methodExtension, ns.methodInstance);
        }
        if (ns.methodExtension != nullptr) k.h->qovExtensionRelease(k.h, ns.methodExtension);
        if (ns.compiler != nullptr) k.h->qovExtensionRelease(k.h, ns.compiler);
        if (c.compilerJnl != nullptr) c.compilerJnl->destroy(c.compilerJnl);
        if (ns.taskJnl != nullptr) ns.taskJnl->destroy(ns.taskJnl);
        ns.base.pool->destroy(ns.base.pool);
        Exported_QOVHandle = previous;
    }
};

}  // namespace pricingsetup
