/*
** Fixture of the cube descriptor store's tests: a kernel and a quiet host
** session, a zero-filled state record with its pools and journal, a
** directory of its own for the descriptors, the test kit's item store with
** chosen statuses, and readers of what a descriptor holds.
*/
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "hostsession.h"
#include "itemfaults.h"
#include "qov/ext/qoveitem.h"
#include "qovext.h"
#include "skmem.h"
#include "testkit.h"

namespace cubetest {

constexpr int32_t kGroup = 975;

/* The numbers of the group-975 messages recorded so far. */
inline std::vector<int32_t> notes() { return qovt::hostMessageNumbers(kGroup); }
inline bool noted(int32_t number) {
    for (int32_t n : notes())
        if (n == number) return true;
    return false;
}
/* The arguments of the last recorded message of number, or "". */
inline std::string argsOf(int32_t number) {
    std::string out;
    for (const qovt::HostMessage& m : qovt::hostMessages())
        if (m.group == kGroup && m.number == number) out = m.args;
    return out;
}

/* A wide copy of an ASCII text. */
inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class CubeStoreTest : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    QovsHostPool* hostPool = nullptr;
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    std::filesystem::path dir;
    std::string cubePath;
    qovt::ItemStoreFaults faults;

    void SetUp() override {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"CubeStoreTestPool", nullptr);
        ASSERT_NE(pool, nullptr);
        hostPool = xmpoolc(16384, 16384, 6);
        dir = std::filesystem::temp_directory_path() /
              ("cubestore_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        cubePath = (dir / "x.rskcdesc").string();
        reset(*state);
        qovt::installItemStoreFaults(k.h, &faults);
    }

    void TearDown() override {
        qovt::removeItemStoreFaults(k.h);
        closeStore(*state);
        xmpoold(hostPool);
        if (pool != nullptr) pool->destroy(pool);
        qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
        std::filesystem::remove_all(dir);
    }

    /* A fresh state record of a run on the cube path. */
    void reset(RGRDStr& s, int32_t task = TWV_TASK_QUERY) {
        closeStore(s);
        s.~RGRDStr();
        new (&s) RGRDStr{};
        s.procPool = pool;
        s.procMemPool = hostPool;
        s.procJournal = k.h->defaultJournal;
        s.taskKind = task;
        s.options.runType = task;
        s.options.filesPrefixLength = 1;
        s.stmtTexts.cubeName = const_cast<char*>(cubePath.c_str());
        s.cubeHeader.cubeDateTime = s.cubeHeader.alertDateTime = s.cubeHeader.expireDateTime = std::nan("");
        s.cubeHeader.version = 113;
        s.baseDates.base = std::nan("");
    }

    void closeStore(RGRDStr& s) {
        /* a store this run created is discarded, one it opened is kept */
        if (s.cubeDescStore.store != nullptr || s.cubeDescStore.itemExt != nullptr)
            TwvCloseCubeDesc(&s, s.cubeDesc.createdHere != 0 ? 4 : 0, 1);
    }

    /* Run body as a procedure step; its exit code (-1 when it returned). */
    int32_t step(const std::function<void()>& body) {
        qovt::clearHostRecords();
        return qovt::runAsStep(body);
    }

    /* Create the descriptor of a PRICE run on the state (asserting success). */
    void create(RGRDStr& s) {
        s.taskKind = TWV_TASK_PRICE;
        ASSERT_EQ(TwvOpenCubeDesc(&s), 0);
    }

    /* The members of the descriptor at path, in creation order. */
    std::vector<std::string> members(const std::string& path) {
        std::vector<std::string> out;
        auto* x = loadItemExt();
        int32_t st = 0;
        const std::wstring w = wide(path);
        QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), 1, &st);
        if (s == nullptr) {
            x->unload(x);
            return out;
        }
        std::wstring prev;
        for (;;) {
            QOVChar buf[QOVEITEM_NAME_MAX];
            int32_t len = 0;
            int32_t type = 0;
            if (x->nextMember(x, s, prev.c_str(), static_cast<int32_t>(prev.size()), buf, &len, &type) != 0) break;
            prev.assign(buf, static_cast<size_t>(len));
            out.emplace_back(prev.begin(), prev.end());
        }
        x->closeStore(x, s);
        x->unload(x);
        return out;
    }

    /* The bytes of one item of the descriptor at path ("" when absent). */
    std::string item(const std::string& path, const std::string& key) {
        auto* x = loadItemExt();
        int32_t st = 0;
        const std::wstring w = wide(path);
        QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), 1, &st);
        std::string out;
        if (s != nullptr) {
            const std::wstring kw = wide(key);
            QoveitemItem* it = x->openItem(x, s, kw.c_str(), static_cast<int32_t>(kw.size()), 1, &st);
            if (it != nullptr) {
                out.resize(static_cast<size_t>(it->size));
                if (!out.empty()) it->read(it, out.data(), static_cast<int32_t>(out.size()), nullptr, &st);
                it->close(it);
            }
            x->closeStore(x, s);
        }
        x->unload(x);
        return out;
    }

    /* Write a descriptor at path whose items are given (key, bytes), in order. */
    void writeStore(const std::string& path, const std::vector<std::pair<std::string, std::string>>& items) {
        auto* x = loadItemExt();
        int32_t st = 0;
        const std::wstring w = wide(path);
        QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), 14, &st);
        ASSERT_NE(s, nullptr);
        for (const auto& [key, bytes] : items) {
            const std::wstring kw = wide(key);
            QoveitemItem* it = x->openItem(x, s, kw.c_str(), static_cast<int32_t>(kw.size()), 6, &st);
            ASSERT_NE(it, nullptr);
            if (!bytes.empty()) it->write(it, bytes.data(), static_cast<int32_t>(bytes.size()), &st);
            it->close(it);
        }
        x->closeStore(x, s);
        x->unload(x);
    }

    QoveitemExt* loadItemExt() {
        return reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    }
};

/* Little-endian byte builders of item fixtures. */
inline std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
inline std::string i64(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
inline std::string f64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
inline std::string text(const std::string& s) { return i32(static_cast<int32_t>(s.size())) + s; }
inline int32_t i32At(const std::string& b, size_t at) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
inline double f64At(const std::string& b, size_t at) {
    double v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

}  // namespace cubetest
