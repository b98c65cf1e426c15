/*
** Test fixture of the supervisor tests: a kernel with a captured journal and
** a quiet session on it, with the test procedure mapped to TESTPROC.
*/
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qov/tables.h"
#include "supstate.h"
#include "testkit.h"

/* The directory of the running test binary (the programs are built beside it). */
inline std::string binDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

/* The physical name of an assigned libref (xhlinf2), "" when it is not assigned. */
inline std::string librefPath(const char* libref) {
    XoLibInfo info{};
    std::memset(info.libref, ' ', 8);
    std::memcpy(info.libref, libref, std::min<size_t>(8, std::strlen(libref)));
    if (xhlinf2(&info) != XO_OK) return std::string();
    return std::string(info.path, static_cast<size_t>(info.pathLen));
}

class SupervisorTest : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovsSession* session = nullptr;

    void SetUp() override {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(qovs_session_map_procedure(session, "TESTPROC", "qovtestproc"), 0u);
    }
    void TearDown() override { qovs_session_destroy(session); }

    qovs::Session* s() { return qovs::current(); }

    /* Run a program; returns the highest return code. */
    int32_t run(const std::string& program, QovStatus* status = nullptr) {
        int32_t rc = -1;
        QovStatus st = qovs_session_run(session, program.data(),
                                        static_cast<int64_t>(program.size()), &rc);
        if (status != nullptr) *status = st;
        return rc;
    }

    /* The messages recorded with group and number, in order. */
    std::vector<std::string> messages(int32_t group, int32_t number) {
        std::vector<std::string> out;
        for (const qovs::MessageRec& m : s()->messages) {
            if (m.group == group && m.number == number) out.push_back(m.args);
        }
        return out;
    }
    /* Index of the first message of group and number, -1 when none. */
    int indexOf(int32_t group, int32_t number) {
        for (size_t i = 0; i < s()->messages.size(); ++i) {
            if (s()->messages[i].group == group && s()->messages[i].number == number) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};
