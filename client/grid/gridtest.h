/*
** Fixture of the grid client's tests: a kernel that loads the scripted
** General as "ostrel", a quiet host session, a zero-filled state record
** with its pool and journal, and a one-process channel started on a script.
*/
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/grid/twvgridcli.h"
#include "hostsession.h"
#include "qovext.h"
#include "scriptgeneral.h"
#include "testkit.h"

extern "C" QovStatus qovg_install(QOVHandle* h);

class GridClientTest : public ::testing::Test {
protected:
    qovt::Kernel k{qovt::scriptedKernelConfig()};
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    std::unique_ptr<qovt::ScriptedGeneral> general;
    ExtensionRec* empi = nullptr;

    void SetUp() override {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        Exported_QOVHandle = k.h;
        ASSERT_EQ(qovg_install(k.h), QOV_OK);
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"GridClientTestPool", nullptr);
        ASSERT_NE(pool, nullptr);
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
    }

    void TearDown() override {
        closeChannel();
        if (pool != nullptr) pool->destroy(pool);
        qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
    }

    /* Start the scripted General on a one-process channel of the state record. */
    void start(const std::string& script, int64_t readMs = 10000) {
        general = std::make_unique<qovt::ScriptedGeneral>(script);
        general->install(k.h, readMs);
        empi = k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, k.h->defaultJournal, nullptr);
        ASSERT_NE(empi, nullptr);
        QovEmpiClientExt* ext = reinterpret_cast<QovEmpiClientExt*>(empi);
        QovGridChannel* ch = ext->create(ext);
        ASSERT_NE(ch, nullptr);
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, 10000);
        ASSERT_EQ(ch->startExtension(ch, L"ostrel", 6, 1), QOV_OK);
        state->gridChannel = ch;
    }

    /* Shut the channel down (the General's run ends with it) and give the transcript. */
    std::string finish() {
        closeChannel();
        return general != nullptr ? general->transcript() : std::string();
    }

    void closeChannel() {
        if (state->gridChannel != nullptr) {
            state->gridChannel->shutdown(state->gridChannel);
            state->gridChannel->destroy(state->gridChannel);
            state->gridChannel = nullptr;
        }
        if (empi != nullptr) k.h->qovExtensionRelease(k.h, empi);
        empi = nullptr;
    }

    QovStatus put(int32_t v) { return state->gridChannel->write(state->gridChannel, &v, 4); }
};
