/*
** Fixture of the tests that run whole procedure steps in this process: a
** kernel that finds the tests' build of the procedure and loader first, a
** temporary directory, the tests' libmorvane.so with its recording grid
** driver, a quiet session logging to a file, and the host messages of a
** run as lines "[group-number]<text>".
*/
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qov/hostapi.h"
#include "qov/sup.h"
#include "supstate.h"
#include "testkit.h"
#include "testlib/recordgrid.h"

/* The session's kernel finds the tests' procedure and loader first. */
inline QovhKernelConfig searchConfig() {
    static const std::string path = std::string(TESTLIB_MORVANE) + ":" + TESTLIB_SEFRANE + ":" + BUILD_LIB_DIR;
    QovhKernelConfig cfg{};
    cfg.extensionPath = path.c_str();
    return cfg;
}

/* A fresh temporary directory, removed with the object. */
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/procstep.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

class ProcedureStepTest : public ::testing::Test {
protected:
    qovt::Kernel k{searchConfig()};
    TempDir dir;
    QovsSession* session = nullptr;
    void* lib = nullptr;
    RecgridFixtureFn fixture = nullptr;
    RecgridRecordFn record = nullptr;
    std::string logText;   /* the host messages of the last run */
    std::string logPath;   /* the session's log file */

    void SetUp() override {
        lib = dlopen((std::string(TESTLIB_MORVANE) + "/libmorvane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        fixture = reinterpret_cast<RecgridFixtureFn>(dlsym(lib, "recgrid_fixture"));
        record = reinterpret_cast<RecgridRecordFn>(dlsym(lib, "recgrid_record"));
        ASSERT_NE(fixture, nullptr);
        ASSERT_NE(record, nullptr);
        fixture(0, 0, 0);
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        logPath = (dir.path / "session.log").string();
        cfg.logPath = logPath.c_str();
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        qovs_set_clock(nullptr);
        qovs_session_destroy(session);
        dlclose(lib);
    }
    /*
    ** Run a program text; logText receives its host messages, one a line:
    ** "[group-number]", then prefix and the arguments when there are any.
    */
    int32_t runText(const std::string& text, const char* before, const char* prefix) {
        int32_t rc = -1;
        std::vector<qovs::MessageRec>& m = qovs::current()->messages;
        m.clear();
        qovs_session_run(session, text.data(), static_cast<int64_t>(text.size()), &rc);
        logText.clear();
        for (const qovs::MessageRec& r : m) {
            logText += "[" + std::to_string(r.group) + "-" + std::to_string(r.number) + "]" + before;
            if (!r.args.empty()) logText += prefix + r.args;
            logText += "\n";
        }
        return rc;
    }
};
