/*
** Tests of qovmonte's read operation: a store written by the test kit read
** back, and stores it must refuse (missing, without an item, names out of
** range).
*/
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "montestore.h"
#include "qov/ext/qoveitem.h"
#include "qov/ext/qovmonte.h"
#include "testkit.h"

namespace {

// Each test gets its own kernel, extension and scratch directory. A test writes a store with the
// kit, reads it back through read(), then checks the status, the information value and the linked
// list of variables.
struct MonteFixture : ::testing::Test {
    qovt::Kernel k;
    QovmonteExt* x = nullptr;
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/qovmonte_test.XXXXXX";
        // mkdtemp fills in the X's in place, so the template must be a writable array.
        dir = mkdtemp(tmpl);
        x = reinterpret_cast<QovmonteExt*>(k.h->qovExtensionLoad(k.h, L"qovmonte", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when x may still be null.
        if (x != nullptr) x->base.release(&x->base);
        std::string cmd = "rm -rf " + dir;
        (void)!system(cmd.c_str());
    }
    int32_t read(const std::string& path, int32_t* info, QovmonteVar** vars) {
        // Widens byte by byte, which suits only ASCII paths.
        std::wstring w(path.begin(), path.end());
        return x->read(x, w.c_str(), static_cast<int32_t>(w.size()), nullptr, info, vars);
    }
};

TEST_F(MonteFixture, ReadsTheInformationValueAndTheVariablesInOrder) {
    std::string path = dir + "/_tavrel_monte.qoveitem";
    // The 32-character name is the longest accepted; 33 is refused in the next test.
    ASSERT_EQ(qovt::writeMonteStore(k.h, path, 42, {"RATE_USD", "FX_EURUSD", std::string(32, 'V')}), 0);
    int32_t info = 0;
    QovmonteVar* vars = nullptr;
    ASSERT_EQ(read(path, &info, &vars), 0);
    EXPECT_EQ(info, 42);
    std::vector<std::string> got;
    for (QovmonteVar* v = vars; v != nullptr; v = v->next) got.emplace_back(v->name, v->nameLen);
    EXPECT_EQ(got, (std::vector<std::string>{"RATE_USD", "FX_EURUSD", std::string(32, 'V')}));
    // Freed here because the next read overwrites vars.
    x->freeVars(x, vars);

    ASSERT_EQ(qovt::writeMonteStore(k.h, dir + "/empty.qoveitem", -7, {}), 0);
    ASSERT_EQ(read(dir + "/empty.qoveitem", &info, &vars), 0);
    EXPECT_EQ(info, -7);
    EXPECT_EQ(vars, nullptr);
}

TEST_F(MonteFixture, RefusesMissingStoresAndNamesOutOfRange) {
    int32_t info = 0;
    // A non-null start value, never dereferenced, so the null check below shows that a failed read
    // clears the pointer.
    QovmonteVar* vars = reinterpret_cast<QovmonteVar*>(this);
    EXPECT_NE(read(dir + "/none.qoveitem", &info, &vars), 0);
    EXPECT_EQ(vars, nullptr);
    struct Case {
        const char* file;
        std::vector<std::string> names;
    } cases[] = {
        {"/long.qoveitem", {"A", std::string(33, 'B')}},
        {"/blank.qoveitem", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(qovt::writeMonteStore(k.h, dir + c.file, 1, c.names), 0);
        EXPECT_EQ(read(dir + c.file, &info, &vars), QOVEITEM_S_INVALID);
        EXPECT_EQ(vars, nullptr);
    }
    // Calls the extension directly, since the fixture's read() cannot pass a null path.
    EXPECT_EQ(x->read(x, nullptr, 3, nullptr, &info, &vars), QOV_S_BADARG);
}

}  // namespace
