/*
** The sessions the environment benchmarks run in: one kernel and a quiet
** supervisor session, and libraries on new directories of the WORK
** library's directory. Included by the environment benchmarks only.
*/
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qov/hostapi.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "qovext.h"

struct EnvBenchSessions {
    QOVHandle* h = nullptr;
    QovsSession* session = nullptr;

    EnvBenchSessions() {
        QovhKernelConfig cfg{};
        cfg.noCatalogue = 1;
        h = qovh_kernel_create(&cfg);
        Exported_QOVHandle = h;
        QovsSessionConfig sc{};
        sc.quiet = 1;
        session = qovs_session_create(h, &sc);
    }
    /* libref (up to 8 characters) assigned to a new directory sub of WORK's directory; its path. */
    std::string library(const char* libref, const char* sub) {
        XoLibInfo w{};
        std::memcpy(w.libref, "WORK    ", 8);
        xhlinf2(&w);
        const std::string d = std::string(w.path, static_cast<size_t>(w.pathLen)) + "/" + sub;
        ::mkdir(d.c_str(), 0700);
        char lr[9];
        std::snprintf(lr, sizeof lr, "%-8s", libref);
        xhlasn2(lr, nullptr, d.c_str(), static_cast<int32_t>(d.size()), 0, nullptr);
        return d;
    }
};
