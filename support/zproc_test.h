/*
** Fixture of the procedure-helper tests: a kernel with a captured journal,
** a quiet supervisor session (with the table services and WORK) and a
** host task that a test begins and ends as the supervisor does for a step.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/supervisor/supstate.h"
#include "qov/tables.h"
#include "qovext.h"
#include "testkit.h"

class ProcTest : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovsSession* session = nullptr;
    qovs::Task task;
    bool inStep = false;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        beginStep();
    }
    void TearDown() override {
        endStep();
        qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
    }
    qovs::Session* s() { return qovs::current(); }
    void beginStep() {
        task = qovs::Task{};
        task.thread = std::this_thread::get_id();
        s()->task = &task;
        inStep = true;
    }
    void endStep() {
        if (!inStep) return;
        qovs::finishTask(s(), &task);
        s()->task = nullptr;
        inStep = false;
    }
    /* The WORK directory. */
    std::string work() {
        XoLibInfo info{};
        std::memcpy(info.libref, "WORK    ", 8);
        EXPECT_EQ(xhlinf2(&info), XO_OK);
        return info.path != nullptr ? std::string(info.path, static_cast<size_t>(info.pathLen)) : "/nonexistent";
    }
    /* Arguments of the recorded messages of group and number. */
    std::vector<std::string> messages(int32_t group, int32_t number) {
        std::vector<std::string> out;
        for (const qovs::MessageRec& m : s()->messages)
            if (m.group == group && m.number == number) out.push_back(m.args);
        return out;
    }
    /* Texts of the lines written to route (1 log, 2 print, 3 debug). */
    std::vector<std::string> lines(int32_t route) {
        std::vector<std::string> out;
        for (const qovs::LogLine& l : s()->lines)
            if (l.route == route) out.push_back(l.text);
        return out;
    }
    /* Whether any written line contains what. */
    bool anyLineHas(const std::string& what) {
        for (const qovs::LogLine& l : s()->lines)
            if (l.text.find(what) != std::string::npos) return true;
        for (const qovs::MessageRec& m : s()->messages)
            if (m.args.find(what) != std::string::npos) return true;
        return false;
    }
};
