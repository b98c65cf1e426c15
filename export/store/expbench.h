/*
** The sessions the export benchmarks run in: one kernel, a supervisor and
** a risk session, the item-store extension and an export context on a pool
** of its own, and a store file in /tmp named by the benchmark and the
** process. Included by the export benchmarks only.
*/
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "pellicor.h"
#include "qov/hostapi.h"
#include "qov/sup.h"
#include "qovext.h"

struct ExportBenchSessions {
    QOVHandle* h = nullptr;
    QovsSession* session = nullptr;
    RiskSession* rs = nullptr;
    QoveitemExt* x = nullptr;
    ExportContext ctx{};
    std::string narrowPath;   /* the store file */
    std::wstring path;

    ExportBenchSessions(const QOVChar* poolName, const std::string& stem) {
        QovhKernelConfig cfg{};
        cfg.noCatalogue = 1;
        h = qovh_kernel_create(&cfg);
        Exported_QOVHandle = h;
        QovsSessionConfig sc{};
        sc.quiet = 1;
        session = qovs_session_create(h, &sc);
        rs = rsk_session_create(h, nullptr);
        x = reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, nullptr, nullptr));
        QOVPoolParams pp{};
        ctx.pool = h->qovPoolCreate(h, &pp, poolName, nullptr);
        ctx.session = rs;
        ctx.items = x;
        narrowPath = "/tmp/" + stem + "." + std::to_string(getpid()) + ".qoveitem";
        path.assign(narrowPath.begin(), narrowPath.end());
    }
    ~ExportBenchSessions() {
        std::remove(narrowPath.c_str());
        ctx.pool->destroy(ctx.pool);
        x->unload(x);
        rsk_session_destroy(rs);
        qovs_session_destroy(session);
        qovh_kernel_destroy(h);
    }
    ExportBenchSessions(const ExportBenchSessions&) = delete;
    ExportBenchSessions& operator=(const ExportBenchSessions&) = delete;

    /* o named name (the user's spelling the same), of type, complete. */
    void named(RiskObjectHeader* o, const std::string& name, int32_t type) {
        rsk_object_names(o);
        rskname(rs, &o->name, name.data(), static_cast<int64_t>(name.size()));
        rskname(rs, &o->usn, name.data(), static_cast<int64_t>(name.size()));
        o->type = type;
        o->loadState = RSK_LOAD_COMPLETE;
    }
    /* The store file created anew (an earlier one removed first); null when it cannot be. */
    QoveitemStore* create() {
        std::remove(narrowPath.c_str());
        int32_t st = 0;
        return x->openStore(x, nullptr, path.c_str(), static_cast<int32_t>(path.size()), QOVEITEM_CREATE, &st);
    }
};
