/*
** The tests' harness of one-process runs of ostrel: a kernel that finds
** the built extensions, and a client channel of the one-process back end
** on which the General starts; every read of the client is bounded.
*/
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "gridhost.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace ostrelt {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline QovhKernelConfig extConfig() {
    QovhKernelConfig cfg{};
    cfg.extensionPath = OSTREL_TEST_EXTDIR;
    return cfg;
}

/* A one-process run of ostrel on a client channel of kernel k. */
struct SoloRun {
    qovt::Kernel& k;
    ExtensionRec* rec = nullptr;
    QovGridChannel* ch = nullptr;
    explicit SoloRun(qovt::Kernel& kernel, int64_t readMs = 30000) : k(kernel) {
        rec = k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, k.h->defaultJournal, nullptr);
        if (rec == nullptr) return;
        ch = reinterpret_cast<QovEmpiClientExt*>(rec)->create(reinterpret_cast<QovEmpiClientExt*>(rec));
        if (ch == nullptr) return;
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, readMs);
    }
    QovStatus start() { return ch->startExtension(ch, L"ostrel", 6, 1); }
    /* Close the client's end; the two mains' results once both have ended. */
    void finish(int32_t* general, int32_t* captain) {
        ch->shutdown(ch);
        *general = *captain = -1;
        qovg_channel_results(ch, general, captain);
    }
    ~SoloRun() {
        if (ch != nullptr) ch->destroy(ch);
        if (rec != nullptr) k.h->qovExtensionRelease(k.h, rec);
    }
};

}  // namespace ostrelt
