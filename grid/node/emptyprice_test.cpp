/*
** An empty PRICE run end to end: the scripted client drives the General
** of ostrel, loaded by name, in one-process mode; the transcript must
** equal its golden file, both mains must end with 0 and the protocol
** trace of the two nodes must pair. Every read of the client is bounded.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gridhost.h"
#include "grid/node/emptyprice.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace {

constexpr int64_t kReadMs = 30000;   /* bound on each client read */

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* A private directory for the nodes' protocol traces. */
struct TraceDir {
    std::string path;
    TraceDir() {
        char tmpl[] = "/tmp/ostrel-trace-XXXXXX";
        path = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~TraceDir() {
        for (int r = 0; r < 8; ++r) unlink((path + "/trace_" + std::to_string(r) + ".txt").c_str());
        rmdir(path.c_str());
    }
};

QovhKernelConfig extConfig() {
    QovhKernelConfig cfg{};
    cfg.extensionPath = OSTREL_TEST_EXTDIR;
    return cfg;
}

/* A one-process run of ostrel on a client channel of kernel k. */
struct SoloRun {
    qovt::Kernel& k;
    ExtensionRec* rec = nullptr;
    QovGridChannel* ch = nullptr;
    explicit SoloRun(qovt::Kernel& kernel) : k(kernel) {
        rec = k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, k.h->defaultJournal, nullptr);
        if (rec == nullptr) return;
        ch = reinterpret_cast<QovEmpiClientExt*>(rec)->create(reinterpret_cast<QovEmpiClientExt*>(rec));
        if (ch == nullptr) return;
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, kReadMs);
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

TEST(EmptyPrice, OneProcessRunMatchesItsTranscriptAndEveryTransferPairs) {
    qovt::Kernel k(extConfig());
    TraceDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.OSTREL_PROTOCOL_TRACE", dir.path.c_str()), QOV_OK);
    SoloRun run(k);
    ASSERT_NE(run.ch, nullptr);
    ASSERT_EQ(run.start(), QOV_OK);
    ostrelt::ScriptedClient client(run.ch);
    ostrelt::runEmptyPrice(client, 1, false);
    int32_t general = -1, captain = -1;
    run.finish(&general, &captain);
    EXPECT_EQ(client.transcript(), readFile(OSTREL_TEST_DATA "/emptyprice_solo.txt"));
    EXPECT_EQ(general, 0);
    EXPECT_EQ(captain, 0);
    EXPECT_EQ(ostrelt::checkTracePairs(dir.path, 2), "");
}

}  // namespace
