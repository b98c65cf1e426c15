/*
** Test helpers of the random library: a kernel bound to Exported_QOVHandle
** with a pool, settings by name and the captured journal lines.
*/
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "qovext.h"
#include "testkit.h"
#include "zrand.h"

namespace rtest {

// The test framework builds a new fixture object for each test, so each has its own kernel k.
// TearDown runs before k is destroyed, so the pool is released while its kernel still exists.
struct Env : ::testing::Test {
    qovt::Kernel k{QovhKernelConfig{0, 1, 1, 0, nullptr, nullptr}};
    QOVPool* pool = nullptr;
    QOVHandle* saved = nullptr;
    void SetUp() override {
        saved = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        QOVPoolParams p{};
        pool = k.h->qovPoolCreate(k.h, &p, L"random tests", nullptr);
        // A failure here skips the test body but not TearDown, which therefore tests pool for
        // null.
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        if (pool != nullptr) pool->destroy(pool);
        Exported_QOVHandle = saved;
    }
    // Goes straight to the host, so a test's setup does not depend on the writers being tested.
    // The size is in bytes and leaves out the terminator.
    void setText(const wchar_t* name, const wchar_t* value) {
        k.h->qovNameValueSet(k.h, name, (int64_t)wcslen(name), QOV_NV_SET, QOV_NV_TEXT, value,
                             (int64_t)(wcslen(value) * sizeof(QOVChar)), nullptr, nullptr);
    }
    void setLong(const wchar_t* name, int64_t v) {
        k.h->qovNameValueSet(k.h, name, (int64_t)wcslen(name), QOV_NV_SET, QOV_NV_INT64, &v,
                             sizeof v, nullptr, nullptr);
    }
    void setDouble(const wchar_t* name, double v) {
        k.h->qovNameValueSet(k.h, name, (int64_t)wcslen(name), QOV_NV_SET, QOV_NV_DOUBLE, &v,
                             sizeof v, nullptr, nullptr);
    }
    bool exists(const wchar_t* name) {
        return k.h->qovNameValueExists(k.h, name, (int64_t)wcslen(name)) == QOV_OK;
    }
    /* Lines of the default journal so far. */
    const std::vector<qovt::Line>& lines() {
        // Flushed first so that lines still held by the journal are included. The result refers to
        // the live list, which clearLines empties.
        k.h->defaultJournal->flush(k.h->defaultJournal);
        return k.captured.lines;
    }
    /* Lines containing text, and at a level (-1: any). */
    int count(const wchar_t* text, int level = -1) {
        int n = 0;
        for (const auto& l : lines())
            if (l.text.find(text) != std::wstring::npos && (level < 0 || l.level == level)) ++n;
        return n;
    }
    void clearLines() {
        // Called for its flush: pending lines would otherwise arrive after the clear and be
        // counted later.
        lines();
        k.captured.lines.clear();
    }
    ZrandStream* stream(const char* method) {
        // Only the method is set here; seeding and the choice of generator are left to the test.
        ZrandStream* s = zrand_alloc_qov(pool);
        s->method = method;
        return s;
    }
};

}  // namespace rtest
