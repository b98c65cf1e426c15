/*
** Test fixture of the collateral mitigation of netting sets: a mitigation
** method compiled on the real method compiler with its data vectors in
** word order (position, strings, market state, the set's mitigated value
** as its price, the set's netted value as its second price, the
** mitigation row), the method loader's two look-ups of a mitigant type's
** method, the cube's mitigation rows (NETTINGSETID, MITIGATIONTYPE,
** AMOUNT) and the node's mitigation descriptions of them.
*/
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrmit.h"
#include "grid/pricing/qovrsk.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qov/dorvex.h"
#include "qov/extension.h"
#include "qovext.h"

namespace netmit {

/* One mitigation row as the cube keeps it: the set's id, the mitigant type and the amount. */
constexpr int32_t kIdBytes = 8, kTypeBytes = 8;
constexpr int32_t kRowBytes = kIdBytes + kTypeBytes + 8;
struct Row {
    std::string set;            /* NETTINGSETID */
    std::string type;           /* MITIGATIONTYPE: "COLL" has the method, any other type none */
    double amount;              /* AMOUNT */
};

/*
** The method of type COLL: the collateral takes its amount off the
** mitigated value, or half of it while the set's netted value is at most
** 20. The result floored at 0 is the set's new mitigated value.
*/
inline double mitigated(double value, double netted, double amount) {
    const double out = value - (netted > 20 ? amount : amount / 2);
    return out > 0 ? out : 0;
}

struct Program {
    QOVHandle*    h = nullptr;
    ExtensionRec* dvx = nullptr;
    const DvxApi* api = nullptr;
    DvxCompiler*  c = nullptr;
    CmpExecutor   x{};
    void*         runtime[174]{};
    void*         loader[202]{};
    MethodSpec    method{};
    MitStore      store{};
    std::vector<uint8_t> bytes;
    CbfMitigationRec rec{};
    bool          ok = false;

    /* A program of slots execution slots whose price vectors carry width values, the set's at index. */
    Program(QOVHandle* kernel, int32_t slots, int32_t width, int32_t index) : h(kernel) {
        dvx = h->qovExtensionLoad(h, L"dorvex", 6, nullptr, nullptr);
        if (dvx == nullptr) return;
        api = reinterpret_cast<DorvexExt*>(dvx)->api;
        DvxCreateParams p{};
        p.slotCount = slots;
        c = api->create(dvx, &p, nullptr);
        if (c == nullptr) return;
        const int64_t w = width;
        api->definePdv(c, 8, 1, "PositionData");
        api->definePdv(c, 8, 1, "XStrings");
        api->definePdv(c, 8, 1, "MarketState");
        DvxPdv* prices = api->definePdv(c, 8 * w, w, "Prices");
        DvxPdv* netted = api->definePdv(c, 8 * w, w, "Prices2");
        DvxPdv* row = api->definePdv(c, kRowBytes, 1, "MitigationData");
        bool bound = prices != nullptr && netted != nullptr && row != nullptr;
        bound = bound && api->bindNumeric(prices, "Exposure", 8, 8 * static_cast<int64_t>(index)) == QOV_OK;
        bound = bound && api->bindNumeric(netted, "Netted", 6, 8 * static_cast<int64_t>(index)) == QOV_OK;
        bound = bound && api->bindNumeric(row, "Amount", 6, kIdBytes + kTypeBytes) == QOV_OK;
        const std::string text =
            "method coll kind=mitigate;\n"
            "  if Netted > 20 then Exposure = Exposure - Amount; else Exposure = Exposure - Amount / 2;\n"
            "endmethod;\n";
        QovStatus st = bound ? api->pushText(c, text.data(), static_cast<int64_t>(text.size())) : QOV_S_BADARG;
        if (st == QOV_OK) st = api->parse(c);
        if (st == QOV_OK) st = api->allocate(c);
        if (st == QOV_OK) st = api->generate(c, nullptr, 0, 0);
        x.compiler = c;
        x.instance = runtime;
        std::snprintf(method.name, sizeof method.name, "coll");
        method.compiled = api->methodByName(c, "coll", 4);
        loader[RSKU_GETMITIGANTMETHOD] = reinterpret_cast<void*>(&typeMethod);
        loader[RSKU_GETMITMETHOD] = reinterpret_cast<void*>(&methodNamed);
        loader[kSelfSlot] = this;
        store.rowLength = kRowBytes;
        store.exposureOffset = 0;
        store.exposureLength = kIdBytes;
        store.typeOffset = kIdBytes;
        store.typeLength = kTypeBytes;
        store.mitigantOffset = -1;
        ok = st == QOV_OK && method.compiled != nullptr;
    }
    ~Program() {
        if (c != nullptr) api->destroy(c);
        if (dvx != nullptr) h->qovExtensionRelease(h, dvx);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /* The cube's mitigation rows. */
    const CbfMitigationRec* rows(const std::vector<Row>& list) {
        bytes.assign(list.size() * kRowBytes, ' ');
        for (size_t i = 0; i < list.size(); ++i) {
            uint8_t* r = bytes.data() + i * kRowBytes;
            memcpy(r, list[i].set.data(), std::min<size_t>(list[i].set.size(), kIdBytes));
            memcpy(r + kIdBytes, list[i].type.data(), std::min<size_t>(list[i].type.size(), kTypeBytes));
            memcpy(r + kIdBytes + kTypeBytes, &list[i].amount, 8);
        }
        rec = CbfMitigationRec{};
        rec.A = rec.M = static_cast<int32_t>(list.size());
        rec.Z = kRowBytes;
        rec.rows = bytes.empty() ? nullptr : bytes.data();
        return &rec;
    }

    /* The compute object runs the program on its threads; the node looks the methods up through the loader. */
    void attach(QovrskPrivate* q, NodeState* ns) {
        ns->compiler = dvx;
        ns->methodInstance = loader;
        ns->mit = &store;
        q->executor = &x;
        q->runMethod = &run;
    }

    /* A slot past the loader's operations: the program the table belongs to. */
    static constexpr int32_t kSelfSlot = 200;
    /* The loader's look-ups: type COLL names the method "COLL", which is the compiled one. */
    static int32_t typeMethod(void**, void*, void*, const char* type, int32_t n, char* name) {
        if (n == 4 && memcmp(type, "COLL", 4) == 0) memcpy(name, "COLL", 5);
        return 0;
    }
    static int32_t methodNamed(void** inst, const char* name, MethodSpec** out) {
        auto* p = static_cast<Program*>(inst[kSelfSlot]);
        if (strcmp(name, "COLL") != 0 || p == nullptr) return 1;
        *out = &p->method;
        return 0;
    }
    /* The runtime's method run on the thread's slot; a row of amount 99 fails as a method would. */
    static QovStatus run(ThreadCtx* t, MethodSpec* m, int32_t block) {
        const DvxApi* api = qovrskCompilerApi(t->owner->node);
        auto* dm = static_cast<DvxMethod*>(m->compiled);
        const auto* row = static_cast<const uint8_t*>(t->vectors.words[PDVW_TASK_DATA]);
        double amount = 0;
        if (row != nullptr) memcpy(&amount, row + kIdBytes + kTypeBytes, 8);
        if (amount == 99) return QOV_S_BADARG;
        if (api == nullptr || api->nativeCode(dm, block) < 0) return QOV_OK;
        return api->run(t->exec, dm, block);
    }
};

}  // namespace netmit
