/*
** Fixture of the store writers' tests: a risk session of the test kit and
** a new project store in the step's work directory, read back item by item
** once closed, with the method items deciphered.
*/
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "environment/risktest.h"
#include "expitem.h"
#include "hostsession.h"
#include "pellicor.h"

/* A kernel configuration that loads the extensions and procedures of this build. */
inline QovhKernelConfig builtLibraries() {
    QovhKernelConfig cfg{};
    cfg.extensionPath = BUILD_LIB_DIR;
    return cfg;
}

/* The bytes of a leaf of the store file at path, or "<none>" ("<no store>" when the file does not open). */
inline std::string storeLeaf(QoveitemExt* x, const std::wstring& path, const std::wstring& name) {
    int32_t st = 0;
    QoveitemStore* s = x->openStore(x, nullptr, path.c_str(), static_cast<int32_t>(path.size()), QOVEITEM_READ, &st);
    if (s == nullptr) return "<no store>";
    QoveitemItem* it = x->openItem(x, s, name.c_str(), static_cast<int32_t>(name.size()), QOVEITEM_READ, &st);
    std::string out = "<none>";
    if (it != nullptr) {
        out.assign(static_cast<size_t>(it->size), '\0');
        it->read(it, out.data(), static_cast<int32_t>(out.size()), nullptr, &st);
        it->close(it);
    }
    x->closeStore(x, s);
    return out;
}

/*
** A risk session with the item-store extension loaded and an export context
** on a pool of its own; the store file is storeFile in the work directory's
** "stores". Stores the context still holds are given up at the end.
*/
class ExportContextTest : public RiskSessionTest {
protected:
    ExportContext ctx{};
    QoveitemExt* x = nullptr;
    std::string path;
    const wchar_t* poolName = L"store test";
    const char* storeFile = "_tavrel_proj.qoveitem";

    void SetUp() override {
        RiskSessionTest::SetUp();
        x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        QOVPoolParams pp{};
        ctx.pool = k.h->qovPoolCreate(k.h, &pp, poolName, nullptr);
        ctx.session = rs;
        ctx.items = x;
        path = dir("stores") + "/" + storeFile;
    }
    void TearDown() override {
        if (ctx.projectStore != nullptr) x->discardStore(x, ctx.projectStore);
        if (ctx.dataStore != nullptr) x->discardStore(x, ctx.dataStore);
        if (x != nullptr) x->unload(x);
        if (ctx.pool != nullptr) ctx.pool->destroy(ctx.pool);
        RiskSessionTest::TearDown();
    }
    std::wstring wide() const { return std::wstring(path.begin(), path.end()); }
};

class ExportStoreTest : public RiskSessionTest {
protected:
    ExportContext ctx{};
    QoveitemExt* x = nullptr;
    QoveitemStore* store = nullptr;
    std::wstring path;

    void SetUp() override {
        RiskSessionTest::SetUp();
        x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        const std::string p = dir("stores") + "/_tavrel_proj.qoveitem";
        path.assign(p.begin(), p.end());
        int32_t st = 0;
        store = x->openStore(x, nullptr, path.c_str(), static_cast<int32_t>(path.size()), QOVEITEM_CREATE, &st);
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override {
        if (store != nullptr) x->discardStore(x, store);
        x->unload(x);
        RiskSessionTest::TearDown();
    }
    /* The bytes of a leaf of the closed store, or "<none>". */
    std::string item(const std::wstring& name) {
        if (store != nullptr) x->closeStore(x, store);
        store = nullptr;
        return storeLeaf(x, path, name);
    }
    /* The records of an item of int64 lengths and bytes ("<damaged>" ends a cut one). */
    static std::vector<std::string> records(const std::string& bytes) {
        std::vector<std::string> out;
        size_t at = 0;
        while (at + 8 <= bytes.size()) {
            int64_t len = 0;
            std::memcpy(&len, bytes.data() + at, 8);
            at += 8;
            if (len < 0 || at + static_cast<size_t>(len) > bytes.size()) {
                out.push_back("<damaged>");
                break;
            }
            out.emplace_back(bytes.data() + at, static_cast<size_t>(len));
            at += static_cast<size_t>(len);
        }
        return out;
    }
    /* The records of a method item deciphered. */
    std::vector<std::string> deciphered(const std::string& bytes) {
        std::vector<std::string> out;
        ZscodeKeySet keys{};
        EXPECT_EQ(qovcmpMethodKeys(&keys), 0);
        CipherLineBuffer b{};
        b.pool = rs->pool;
        for (const std::string& r : records(bytes)) {
            if (r == "<damaged>") {
                out.push_back(r);
                break;
            }
            EXPECT_EQ(qovcmpDeobfuscateLine(&b, &keys, reinterpret_cast<const uint8_t*>(r.data()),
                                            static_cast<int64_t>(r.size())),
                      0);
            out.emplace_back(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.length));
        }
        qovcmpLineBufferFree(&b);
        return out;
    }
};
