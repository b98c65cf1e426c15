/*
** Test support for the General's query service (module ostrelgq): a
** General with scripted Captains' settings, the Captains' and client's side
** of the set-up, a reader of what the General wrote to the client, and a
** query record and request. The ostrelgq tests call it.
*/
#pragma once

#include "grid/query/ostrelgq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "density/dunmor.h"
#include "grid/datasets/datasets.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/query/scripted_captains.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qov/hostapi.h"
#include "support/qovext.h"
#include "testkit.h"

namespace gqtest {

using gqt::outVar;
using gqt::ScriptedGrid;

inline constexpr uint32_t kClassVarFlag = 0x20000000u;

/* A General with `captains` Captains, states per Captain, one numeric class variable and its output variables. */
struct General {
    qovt::Kernel k;
    NodeState ns{};
    GeneralNode g{};
    qovt::CaptureSink sink;
    int32_t channel = 0;
    std::vector<int32_t> active, activeList, dealt;
    std::vector<NameInfo> vars;
    NameInfo classVar{};

    General(int32_t captains, const std::vector<int32_t>& states) {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &ns.taskJnl);
        ns.taskJnl->attachSink(ns.taskJnl, &sink.sink, QOV_SINK_KIND_LINES);
        ns.client = reinterpret_cast<QovGridChannel*>(&channel);
        ns.captains = captains;
        ns.generalRank = captains;
        ns.ownRank = captains;
        ns.isGeneral = 1;
        ns.baseCaptain = captains - 1;
        ns.activeCount = captains;
        ns.horizons = 1;
        ns.base.cubeCount = 1;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = 2;
        for (int32_t c = 0; c < captains; ++c) {
            active.push_back(1);
            activeList.push_back(c);
            dealt.push_back(states[static_cast<size_t>(c)]);
        }
        g.node = &ns;
        g.active = active.data();
        g.activeList = activeList.data();
        g.dealtStates = dealt.data();
        /* VALUE from the Captains, PL derived from it on the General */
        vars = {outVar("VALUE", 0x8000000u | 3u), outVar("PL", 0x10000000u | 0x100000u | 5u)};
        ns.outVars = vars.data();
        ns.outVarCount = 2;
        classVar = outVar("REGION", kClassVarFlag);
        classVar.kind = 1;
        classVar.attr[0] = 8;
        classVar.attr[2] = 0;
        ns.posVars = &classVar;
        ns.posVarCount = 1;
        ns.classVars = 1;
        /* what the General loaded at its description step: the method runtime, the utilities, the compiler */
        EXPECT_EQ(InitStatsStructForQuery(&ns), QOV_OK);
    }
    ~General() {
        if (ns.methodInstance != nullptr)
            reinterpret_cast<SefraneExtRec*>(ns.methodExtension)
                ->DestroyInstance(ns.methodExtension, ns.methodInstance);
        for (ExtensionRec* x : {ns.methodExtension, ns.compiler, ns.utilExt})
            if (x != nullptr) k.h->qovExtensionRelease(k.h, x);
        ns.taskJnl->destroy(ns.taskJnl);
        ns.base.pool->destroy(ns.base.pool);
        Exported_QOVHandle = nullptr;
    }
    std::wstring journal() {
        ns.taskJnl->flush(ns.taskJnl);
        std::wstring all;
        for (const qovt::Line& l : sink.lines) all += l.text + L"\n";
        return all;
    }
};

/* The Captains' and client's side of the set-up. */
inline void scriptSetUp(ScriptedGrid& s, int32_t base, int32_t topVals = 0) {
    s.journalRelay();
    s.captainInt(base, topVals);
    s.journalRelay();
}

/* A reader of what the General wrote to the client. */
struct ClientReader {
    const std::string& b;
    size_t at = 0;
    int32_t i32() {
        int32_t v = 0;
        if (at + 4 <= b.size()) memcpy(&v, b.data() + at, 4);
        at += 4;
        return v;
    }
    double f64() {
        double v = 0;
        if (at + 8 <= b.size()) memcpy(&v, b.data() + at, 8);
        at += 8;
        return v;
    }
    std::string bytes(size_t n) {
        std::string s = at + n <= b.size() ? b.substr(at, n) : std::string();
        at += n;
        return s;
    }
    /* A journal frame without lines: 8802, 0. */
    bool emptyJournal() { return i32() == OSTREL_W_JOURNAL && i32() == 0; }
    bool done() const { return at == b.size(); }
};

/* A query record of a kind with the key count set (the class variable groups). */
inline OSTREL_CROSINFO record(int32_t kind) {
    OSTREL_CROSINFO r{};
    r.queryKind = kind;
    crosSetInt(&r, CROS_KEYCOUNT, 1);
    return r;
}

/* The client's request: 120, the record, N = 1, the flag and its key item. */
inline void scriptRequest(ScriptedGrid& s, const OSTREL_CROSINFO& r, int32_t flag, const OSTREL_DENSINFO* d = nullptr) {
    s.clientInt(GQ_QUERY_FOLLOWS);
    s.clientBytes(&r, sizeof r);
    s.clientInt(1);
    s.clientInt(flag);
    if (flag >= 0) {
        s.clientInt(-8);
        s.clientDouble(7.0);
    } else {
        s.clientInt(0);
    }
    if (d != nullptr) s.clientBytes(d, sizeof *d);
}

}  // namespace gqtest
